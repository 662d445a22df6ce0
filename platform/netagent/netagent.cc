/*
 * netagent.cc - the "netagent" extension: its instance and slot table, and
 * SHA-256 and HMAC-SHA-256 over OpenSSL (the HTTP side lives in the other
 * files, netagent_impl.h maps them).
 *
 * The digest and MAC algorithms are fetched once when the instance is made
 * and only read afterwards, so every engine and thread sharing the instance
 * uses them without a lock; each call has its own OpenSSL context.
 */
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>

#include "netagent_impl.h"
#include "xuext.h"
#include "xum.h"
#include "xuversion.h"

// Builds the extension instance and supplies its hashing functions. The entry point netagent
// creates the instance, fetches the algorithms, fills the slot table and last of all publishes the
// instance in gInstance, where currentInstance reads it. The hashing functions take their
// algorithm from the context they are given and place results in the caller's pool. realDestroy
// undoes the setup and also cleans up when a fetch fails halfway.
XU_VERSION_COMPONENTS("xucore", "netagent");

namespace nagent {

namespace {
// Holds the instance stored last and does not own it. If A and then B are created, it points to B,
// and destroying A leaves it so.
std::atomic<Instance *> gInstance{nullptr};
} // namespace

Instance *currentInstance() { return gInstance.load(); }

} // namespace nagent

namespace {

using namespace nagent;

// A cast from void * adjusts no address, so ctx must be the start of the Instance itself.
Instance *asInstance(void *ctx) { return static_cast<Instance *>(ctx); }

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

/* ------------------------------------------------------------ digests */

void *sha256(void *ctx, XUPoolh pool, int, const void *bytes, size_t len, size_t *digestLen,
             XUStatus *status)
{
    XUStatus local = XU_OK;
    // Binding st to a local when the caller passes no status lets the later steps report without
    // testing for null.
    XUStatus &st = status != nullptr ? *status : local;
    if (digestLen != nullptr)
        *digestLen = 0;
    if (ctx == nullptr || pool == nullptr || digestLen == nullptr ||
        (bytes == nullptr && len > 0)) {
        st = XU_ARGERROR;
        return nullptr;
    }
    // The digest belongs to the caller's pool. On failure it is released again, and digestLen
    // keeps the zero set above.
    auto *out = static_cast<unsigned char *>(xumAlloc(pool, NETAGENT_SHA256_BYTES, 0));
    if (out == nullptr) {
        st = XU_NOMEM;
        return nullptr;
    }
    static const unsigned char kNothing = 0;
    unsigned int n = 0;
    // Empty input may come with a null pointer. kNothing then supplies a valid address while len
    // stays 0, so the result is the digest of the empty message and not of a zero byte.
    if (EVP_Digest(bytes != nullptr ? bytes : &kNothing, len, out, &n, asInstance(ctx)->sha256,
                   nullptr) != 1 ||
        n != NETAGENT_SHA256_BYTES) {
        xumRelease(pool, out);
        st = XU_FAILED;
        return nullptr;
    }
    *digestLen = n;
    st = XU_OK;
    return out;
}

XUStatus macDestroy(void *self)
{
    auto *mac = static_cast<HTMac *>(self);
    if (mac == nullptr)
        return XU_ARGERROR;
    // The pool is read from the object that is about to be released, and the bytes go first
    // because their pointer is stored in it. Null bytes are accepted, so hmacSha256 can pass an
    // object it has only half built.
    XUPoolh pool = mac->pool;
    if (mac->bytes != nullptr)
        xumRelease(pool, mac->bytes);
    xumRelease(pool, mac);
    return XU_OK;
}

/* One HMAC-SHA-256 pass into out (32 bytes). A key shorter than the block
 * is zero-padded, so the empty key is the same as a single zero byte, which
 * keeps OpenSSL from reading a zero length as "no key". */
bool hmacInto(EVP_MAC *algorithm, const XUNarrowString *key, const XUNarrowString *data,
              unsigned char *out)
{
    EVP_MAC_CTX *mctx = EVP_MAC_CTX_new(algorithm);
    if (mctx == nullptr)
        return false;
    // OSSL_PARAM_construct_utf8_string takes a non-const char *, hence a local array instead of a
    // literal. Its size argument of 0 makes OpenSSL measure the string, and the end element closes
    // the list.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    static const unsigned char kZero = 0;
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key->stg);
    size_t keyLen = static_cast<size_t>(key->len);
    // SHA-256 has a 64-byte block, so a key of length 0 and a key of one zero byte both become 64
    // zero bytes and give the same MAC.
    if (keyLen == 0 || keyBytes == nullptr) {
        keyBytes = &kZero;
        keyLen = 1;
    }
    size_t written = 0;
    // The chain stops at the first failing step, and the context is freed below either way. Empty
    // data skips the update, so a null data pointer never reaches OpenSSL.
    bool ok = EVP_MAC_init(mctx, keyBytes, keyLen, params) == 1 &&
              (data->len == 0 ||
               EVP_MAC_update(mctx, reinterpret_cast<const unsigned char *>(data->stg),
                              static_cast<size_t>(data->len)) == 1) &&
              EVP_MAC_final(mctx, out, &written, NETAGENT_SHA256_BYTES) == 1 &&
              written == NETAGENT_SHA256_BYTES;
    EVP_MAC_CTX_free(mctx);
    return ok;
}

bool validNarrow(const XUNarrowString *n)
{
    // Null text is accepted only with length 0; a negative length is refused because hmacInto
    // casts it to size_t.
    return n != nullptr && n->len >= 0 && (n->stg != nullptr || n->len == 0);
}

XUStatus hmacSha256(void *ctx1, void *ctx2, XUPoolh pool, int, XUNarrowString *key,
                    XUNarrowString *data, HTMac **mac)
{
    if (mac != nullptr)
        *mac = nullptr;
    if (ctx1 == nullptr || pool == nullptr || mac == nullptr || !validNarrow(key) ||
        !validNarrow(data))
        return XU_ARGERROR;
    // A non-null ctx2 is used directly as the EVP_MAC, the same type that netagent puts in
    // digestContext. Without it the instance's own algorithm is used.
    auto *algorithm = static_cast<EVP_MAC *>(ctx2 != nullptr ? ctx2 : asInstance(ctx1)->hmac);
    // Zeroed memory leaves bytes null, and pool is set before the next allocation, so macDestroy
    // can clean up after either failure below.
    auto *made = static_cast<HTMac *>(xumAlloc(pool, sizeof(HTMac), XU_MEM_ZERO));
    if (made == nullptr)
        return XU_NOMEM;
    made->generic.oven = XU_GENERIC_TAG;
    made->generic.name = "HMAC-SHA-256";
    made->generic.destroy = macDestroy;
    made->pool = pool;
    made->bytes = xumAlloc(pool, NETAGENT_SHA256_BYTES, 0);
    if (made->bytes == nullptr) {
        macDestroy(made);
        return XU_NOMEM;
    }
    if (!hmacInto(algorithm, key, data, static_cast<unsigned char *>(made->bytes))) {
        macDestroy(made);
        return XU_FAILED;
    }
    // The length is set only after the MAC has been computed, and the object reaches the caller
    // after that.
    made->length = NETAGENT_SHA256_BYTES;
    *mac = made;
    return XU_OK;
}

/* ---------------------------------------------------------- instance */

XUStatus realDestroy(void *ext);

const XUExtDependency kDependencies[] = {
    {u"xuitcp", offsetof(Instance, tcp)},
};

// The descriptor names realDestroy, which in turn passes the descriptor to xuExtRelease, hence the
// forward declaration above. The count at the end has to match the entries in kDependencies.
const XUExtDescriptor kDescriptor = {
    "netagent pool", sizeof(Instance), getVersion, realDestroy, kDependencies, 1,
};

XUStatus realDestroy(void *ext)
{
    if (ext != nullptr) {
        Instance *inst = asInstance(ext);
        // A failed compare_exchange_strong writes the current value of gInstance into its first
        // argument. Using a copy keeps inst pointing at the instance being destroyed when another
        // one is published.
        Instance *self = inst;
        gInstance.compare_exchange_strong(self, nullptr);
        // Both free functions accept null, so an instance whose fetch failed can take this path
        // too.
        EVP_MAC_free(inst->hmac);
        EVP_MD_free(inst->sha256);
        inst->hmac = nullptr;
        inst->sha256 = nullptr;
    }
    return xuExtRelease(ext, &kDescriptor);
}

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh netagent(XUHndlp handle,
                                                                        XUJnlh journal)
{
    auto *inst = static_cast<Instance *>(xuExtCreate(handle, journal, &kDescriptor));
    if (inst == nullptr)
        return nullptr;
    inst->sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    inst->hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // One algorithm may have been fetched when the other failed, so realDestroy frees whatever is
    // there and releases the instance. gInstance has not been set to it yet.
    if (inst->sha256 == nullptr || inst->hmac == nullptr) {
        realDestroy(inst);
        return nullptr;
    }
    NetAgentExt *ext = &inst->ext;
    ext->htCreateOptions = optionsCreate;
    ext->htSetOptionW = optionsSetW;
    ext->htSetOption = optionsSet;
    ext->htFreeOptions = optionsFree;
    ext->htConnectHost = connectHost;
    ext->htConnect = connectEndpoint;
    ext->htConnectURL = connectURL;
    ext->htOpen = openConnection;
    ext->htGetState = getState;
    ext->htSendRequest = sendRequest;
    ext->htSendData = sendData;
    ext->htReadResponse = readResponse;
    ext->htReadBody = readBody;
    ext->htReadData = readData;
    ext->htSetCancelEvent = setCancelEvent;
    ext->htSetProxy = setProxy;
    ext->htClearProxy = clearProxy;
    ext->htClose = closeConnection;
    ext->htCreateHeaders = headersCreate;
    ext->htHeadersGet = headersGet;
    ext->htHeadersSet = headersSet;
    ext->htHeadersNames = headersNames;
    ext->htHeadersGetItem = headersGetItem;
    ext->htHeadersSetItem = headersSetItem;
    ext->htHeadersSetText = headersSetText;
    ext->htHeadersSetWide = headersSetWide;
    ext->htHeadersClone = headersClone;
    ext->htHeadersDestroy = headersDestroy;
    ext->htSha256 = sha256;
    ext->htHmacSha256 = hmacSha256;
    // Callers can pass this pointer as ctx2 of hmacSha256. It is borrowed from inst->hmac and ends
    // with the instance.
    ext->digestContext = inst->hmac;
    // The store comes after all slots are filled, so a thread that gets the instance from
    // currentInstance sees it fully set up.
    gInstance.store(inst);
    return ext;
}

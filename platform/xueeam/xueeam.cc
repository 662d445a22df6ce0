/*
 * xueeam.cc - the "xueeam" extension: the "SSL" security context, which
 * lists the TLS settings of the socket extension, and the "aes" encryption
 * method.
 *
 * "aes" is AES in counter mode over OpenSSL: the key (16, 24 or 32 bytes)
 * picks AES-128/192/256, the vector (1 to 16 bytes, zero-padded) is the
 * first counter block. Encrypting and decrypting are the same keystream
 * XOR, so the output is as long as the input and encrypting twice with the
 * same parameters gives the input back. A counter mode with a vector fixed
 * per key gives the same keystream for every message under that key: the
 * callers keep this byte format for stored data and peers.
 *
 * "QELProprietary" is AES-256-GCM over OpenSSL, keyed by the 12-byte key
 * record: the record's two words (little-endian, k1 then k2) are the input
 * of HKDF-SHA256 (no salt, info "QELProprietary") for the 32-byte key; its
 * kind word must be 3. A sealed text is the format byte 1, a random 12-byte
 * nonce, the ciphertext and the 16-byte tag; decrypting checks the tag and
 * refuses (XU_BADINPUT) anything that was not sealed under the same key.
 */
#include <cstring>
#include <new>
#include <vector>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "gvnothrow.hh"
#include "xueeam.h"
#include "xuext.h"
#include "xuitcp.h"
#include "xuversion.h"

// Supplies one kind of security context and two encryption methods through tables of function
// pointers. The exported entry point at the end fills the extension's slots; createContext and
// methodCreate match a name, allocate an object and fill its slots in turn. A method has to be
// given its parameters before it encrypts or decrypts, and until then it answers XU_ARGERROR. Each
// result lives in a buffer owned by its method and lasts until that method's next operation or its
// release.
XU_VERSION_COMPONENTS("xucore", "xueeam");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// N counts the terminator of the literal, so N - 1 is the length in units: u"abc" has N = 4 and
// gives 3. The entry points at the literal itself, which lives as long as the extension is loaded.
template <size_t N> constexpr XUEamParmName parm(const XUChar (&text)[N]) { return {text, N - 1}; }

/* The settings xuitcp's TLS start accepts, in the order of xuitcp.h. */
#define XUEAM_PARM(name_) parm(name_),
const XUEamParmName kSslParms[] = {TCP_TLS_SETTING_NAMES(XUEAM_PARM)};
#undef XUEAM_PARM

XUStatus contextDestroy(void *self)
{
    delete static_cast<XUEamContext *>(self);
    return XU_OK;
}

// Hands out the static table itself, not a copy: the caller must not free it, and it does not
// depend on the life of ctx.
XUStatus sslParmNames(XUEamContext *ctx, const XUEamParmName **names, size_t *count)
{
    if (ctx == nullptr || names == nullptr || count == nullptr)
        return XU_ARGERROR;
    *names = kSslParms;
    *count = sizeof kSslParms / sizeof kSslParms[0];
    return XU_OK;
}

// Compares exactly three units with "ssl", ignoring the case of ASCII letters.
bool isSsl(const XUChar *name, size_t units)
{
    static const char kSsl[] = "ssl";
    if (name == nullptr || units != 3)
        return false;
    for (size_t i = 0; i < 3; ++i) {
        // Adding 32 takes a capital to its small letter, so 'S' (0x53) becomes 's' (0x73). Units
        // outside A to Z are compared as they are.
        XUChar c = name[i] >= u'A' && name[i] <= u'Z' ? XUChar(name[i] + 32) : name[i];
        if (c != XUChar(kSsl[i]))
            return false;
    }
    return true;
}

// Creates the one known kind of context. An unknown name or failed allocation is reported to jnl
// if there is one; a null ext gives null without a report. The context is released through its
// generic.destroy, which pairs with the new below.
XUEamContext *createContext(XUEamExt *ext, const XUChar *name, size_t units, XUJnlh jnl)
{
    if (ext == nullptr)
        return nullptr;
    if (!isSsl(name, units)) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOTFOUND);
        return nullptr;
    }
    auto *ctx = new (std::nothrow) XUEamContext{};
    if (ctx == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return nullptr;
    }
    ctx->generic.oven = XU_GENERIC_TAG;
    ctx->generic.name = "SSL";
    ctx->generic.destroy = contextDestroy;
    ctx->listParmNames = sslParmNames;
    return ctx;
}

/* ---------------------------------------------------------------- aes */

struct AesMethod {
    XUEamMethod method; /* first: callers hold the XUEamMethod */
    // A private copy, whose length also selects the cipher in cipherFor.
    std::vector<uint8_t> key;
    uint8_t iv[16] = {};
    // Set once a full set of parameters has been accepted; aesRun refuses to work before that.
    bool ready = false;
    std::vector<uint8_t> output; /* the last result, owned until the next call */
};

// Valid only for methods made by the "aes" branch of methodCreate, where method is the first
// member and so shares the address of the whole object.
AesMethod *asAes(XUEamMethod *m) { return reinterpret_cast<AesMethod *>(m); }

XUStatus aesDestroy(void *self)
{
    auto *aes = static_cast<AesMethod *>(self);
    // The vector would free its memory without clearing it, so the key bytes are wiped first.
    if (!aes->key.empty())
        OPENSSL_cleanse(aes->key.data(), aes->key.size());
    delete aes;
    return XU_OK;
}

// Makes every check before the first change, so a refused block leaves earlier parameters usable.
// Key and vector are copied, so the caller's buffers need not outlive the call.
XUStatus aesSetParameters(XUEamMethod *m, const void *block, size_t size)
{
    if (m == nullptr || block == nullptr || size != sizeof(XUEamKeyBlock))
        return XU_ARGERROR;
    XUEamKeyBlock parms;
    // Copying the block out avoids any demand on the alignment of the caller's pointer.
    std::memcpy(&parms, block, sizeof parms);
    if (parms.key == nullptr ||
        (parms.keyBytes != 16 && parms.keyBytes != 24 && parms.keyBytes != 32))
        return XU_ARGERROR;
    if (parms.iv == nullptr || parms.ivBytes == 0 || parms.ivBytes > 16)
        return XU_ARGERROR;
    AesMethod *aes = asAes(m);
    const auto *key = static_cast<const uint8_t *>(parms.key);
    aes->key.assign(key, key + parms.keyBytes);
    // Clearing all 16 bytes first gives the zero padding, and keeps the end of an earlier, longer
    // vector out: after a 16-byte vector, a new 8-byte one must leave bytes 8 to 15 zero.
    std::memset(aes->iv, 0, sizeof aes->iv);
    std::memcpy(aes->iv, parms.iv, parms.ivBytes);
    aes->ready = true;
    return XU_OK;
}

const EVP_CIPHER *cipherFor(size_t keyBytes)
{
    switch (keyBytes) {
    case 16:
        return EVP_aes_128_ctr();
    case 24:
        return EVP_aes_192_ctr();
    // Stands for 32 bytes, the only other size aesSetParameters lets through.
    default:
        return EVP_aes_256_ctr();
    }
}

/* One pass of the keystream over the bytes; decrypt flags only what
 * OpenSSL is told, the result is the same XOR. */
XUStatus aesRun(AesMethod *aes, const void *data, size_t len, void **out, size_t *outLen,
                bool decrypt)
{
    // A null data pointer is fine for an empty message. Once the out pointers are known to be good
    // they are cleared, so later failures leave null and 0 behind.
    if (out == nullptr || outLen == nullptr || (data == nullptr && len > 0))
        return XU_ARGERROR;
    *out = nullptr;
    *outLen = 0;
    if (!aes->ready)
        return XU_ARGERROR;
    // OpenSSL takes the length as an int, so anything larger could not survive the cast below.
    if (len > static_cast<size_t>(INT32_MAX))
        return XU_ARGERROR;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return XU_NOMEM;
    XUStatus status = XU_FAILED;
    try {
        // At least one byte is allocated so that an empty message still yields a non-null result
        // pointer. This overwrites the previous result, so data must not point into it.
        aes->output.assign(len > 0 ? len : 1, 0);
    } catch (...) {
        EVP_CIPHER_CTX_free(ctx);
        return XU_NOMEM;
    }
    int written = 0;
    int tail = 0;
    // The stored vector is passed in afresh on each call and is not advanced, so every message
    // starts at the same counter block. That is what lets a decryption follow an encryption
    // without new parameters.
    if (EVP_CipherInit_ex(ctx, cipherFor(aes->key.size()), nullptr, aes->key.data(), aes->iv,
                          decrypt ? 0 : 1) == 1 &&
        (len == 0 || EVP_CipherUpdate(ctx, aes->output.data(), &written,
                                      static_cast<const unsigned char *>(data),
                                      static_cast<int>(len)) == 1) &&
        EVP_CipherFinal_ex(ctx, aes->output.data() + written, &tail) == 1) {
        *out = aes->output.data();
        *outLen = static_cast<size_t>(written + tail);
        status = XU_OK;
    }
    EVP_CIPHER_CTX_free(ctx);
    return status;
}

XUStatus aesEncrypt(XUEamMethod *m, const void *data, size_t len, void **out, size_t *outLen)
{
    return m == nullptr ? XU_ARGERROR : aesRun(asAes(m), data, len, out, outLen, false);
}

// The two trailing pointers belong to the slot's signature and are neither read nor written.
XUStatus aesDecrypt(XUEamMethod *m, const void *data, size_t len, void **out, size_t *outLen,
                    uint64_t *, uint64_t *)
{
    return m == nullptr ? XU_ARGERROR : aesRun(asAes(m), data, len, out, outLen, true);
}

/* ------------------------------------------------------- QELProprietary */

constexpr uint8_t kSealFormat = 1;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// 1 + 12 + 16 = 29 bytes added to each text, and so also the length of a sealed empty text.
constexpr size_t kSealOverhead = 1 + kNonceBytes + kTagBytes;
// Serves as the method's name and as the HKDF info. Changing it changes the derived keys, and
// texts already sealed would no longer open.
const char kSealLabel[] = "QELProprietary";

struct SealMethod {
    XUEamMethod method; /* first: callers hold the XUEamMethod */
    // The key derived from the record; the record itself is not kept.
    uint8_t key[32] = {};
    bool ready = false;
    std::vector<uint8_t> output; /* the last result, owned until the next call */
};

// Valid only for methods made by sealCreate, for the same reason as asAes.
SealMethod *asSeal(XUEamMethod *m) { return reinterpret_cast<SealMethod *>(m); }

XUStatus sealDestroy(void *self)
{
    auto *seal = static_cast<SealMethod *>(self);
    OPENSSL_cleanse(seal->key, sizeof seal->key);
    delete seal;
    return XU_OK;
}

// Derives the AES key from a key record. A record of the wrong size or kind is refused before
// anything changes, so an earlier key stays in use; a failure after that point leaves the method
// unkeyed.
XUStatus sealSetKey(XUEamMethod *m, const void *block, size_t size)
{
    if (m == nullptr || block == nullptr || size != sizeof(XUEamKeyRecord))
        return XU_ARGERROR;
    XUEamKeyRecord record;
    std::memcpy(&record, block, sizeof record);
    if (record.kind != 3)
        return XU_ARGERROR;
    uint8_t words[8];
    // Shifting out the bytes makes the derivation independent of the host's byte order: k1 = 1
    // gives 01 00 00 00.
    for (int i = 0; i < 4; ++i) {
        words[i] = static_cast<uint8_t>(record.k1 >> (8 * i));
        words[4 + i] = static_cast<uint8_t>(record.k2 >> (8 * i));
    }
    SealMethod *seal = asSeal(m);
    // The derivation writes straight into seal->key, so the method must not count as keyed until
    // all of it has succeeded.
    seal->ready = false;
    EVP_PKEY_CTX *kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (kdf == nullptr)
        return XU_NOMEM;
    // Goes in as the room available and comes back as the bytes written, which is why it is
    // compared again afterwards.
    size_t keyBytes = sizeof seal->key;
    const bool ok =
        EVP_PKEY_derive_init(kdf) == 1 && EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_key(kdf, words, sizeof words) == 1 &&
        EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const unsigned char *>(kSealLabel),
                                    sizeof kSealLabel - 1) == 1 &&
        EVP_PKEY_derive(kdf, seal->key, &keyBytes) == 1 && keyBytes == sizeof seal->key;
    EVP_PKEY_CTX_free(kdf);
    // The words determine the key completely, so they are wiped from the stack whether or not the
    // derivation worked.
    OPENSSL_cleanse(words, sizeof words);
    seal->ready = ok;
    return ok ? XU_OK : XU_FAILED;
}

/* Room for len plus extra bytes as the method's output; false when memory fails. */
bool outputRoom(std::vector<uint8_t> &output, size_t bytes)
{
    try {
        // Never asks for zero bytes, so data() is non-null for an empty plaintext too.
        output.assign(bytes > 0 ? bytes : 1, 0);
        return true;
    } catch (...) {
        return false;
    }
}

XUStatus sealEncrypt(XUEamMethod *m, const void *data, size_t len, void **out, size_t *outLen)
{
    if (m == nullptr || out == nullptr || outLen == nullptr || (data == nullptr && len > 0))
        return XU_ARGERROR;
    *out = nullptr;
    *outLen = 0;
    SealMethod *seal = asSeal(m);
    // Leaving room for the overhead keeps the whole sealed text within INT32_MAX, the largest that
    // sealDecrypt accepts.
    if (!seal->ready || len > static_cast<size_t>(INT32_MAX) - kSealOverhead)
        return XU_ARGERROR;
    if (!outputRoom(seal->output, len + kSealOverhead))
        return XU_NOMEM;
    uint8_t *p = seal->output.data();
    p[0] = kSealFormat;
    // For a 5-byte text the nonce fills bytes 1 to 12, the ciphertext 13 to 17 and the tag 18 to
    // 33.
    uint8_t *nonce = p + 1, *body = nonce + kNonceBytes, *tag = body + len;
    // GCM must not see the same nonce twice under one key, so each call draws a new one, and a
    // failure of the generator ends the call.
    if (RAND_bytes(nonce, kNonceBytes) != 1)
        return XU_FAILED;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return XU_NOMEM;
    int written = 0, tail = 0;
    // The order matters: cipher, nonce length, key and nonce, format byte, text, final, and only
    // then the tag. For an empty text the update is skipped and written still holds 1 from the
    // format byte, so the offset for the final call is taken as 0 instead.
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, seal->key, nonce) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &written, p, 1) == 1 && /* the format byte is bound too */
        (len == 0 || EVP_EncryptUpdate(ctx, body, &written, static_cast<const unsigned char *>(data),
                                       static_cast<int>(len)) == 1) &&
        EVP_EncryptFinal_ex(ctx, body + (len == 0 ? 0 : written), &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return XU_FAILED;
    *out = p;
    *outLen = len + kSealOverhead;
    return XU_OK;
}

// Checks for a key first, then the shape of the text, then the tag. Bad arguments or a missing key
// give XU_ARGERROR; a text that does not fit gives XU_BADINPUT.
XUStatus sealDecrypt(XUEamMethod *m, const void *data, size_t len, void **out, size_t *outLen,
                     uint64_t *, uint64_t *)
{
    if (m == nullptr || out == nullptr || outLen == nullptr || (data == nullptr && len > 0))
        return XU_ARGERROR;
    *out = nullptr;
    *outLen = 0;
    SealMethod *seal = asSeal(m);
    if (!seal->ready)
        return XU_ARGERROR;
    const auto *in = static_cast<const uint8_t *>(data);
    // The length is tested before in[0] is read, so an empty or null input is never dereferenced.
    // It also keeps the subtraction below from wrapping.
    if (len < kSealOverhead || in[0] != kSealFormat || len > static_cast<size_t>(INT32_MAX))
        return XU_BADINPUT;
    const size_t bodyLen = len - kSealOverhead;
    const uint8_t *nonce = in + 1, *body = nonce + kNonceBytes, *tag = body + bodyLen;
    if (!outputRoom(seal->output, bodyLen))
        return XU_NOMEM;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return XU_NOMEM;
    uint8_t tagCopy[kTagBytes];
    // The control call takes a non-const pointer, while the tag lies in the caller's const input.
    std::memcpy(tagCopy, tag, kTagBytes);
    int written = 0, tail = 0;
    // Mirrors the steps of sealEncrypt, with the tag supplied before the final call, which does
    // the comparison. The plaintext is already in the output buffer by then, but it counts only if
    // that call succeeds.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, seal->key, nonce) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &written, in, 1) == 1 &&
        (bodyLen == 0 || EVP_DecryptUpdate(ctx, seal->output.data(), &written, body,
                                           static_cast<int>(bodyLen)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tagCopy) == 1 &&
        EVP_DecryptFinal_ex(ctx, seal->output.data() + (bodyLen == 0 ? 0 : written), &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        /* Nothing of a text that fails its tag is handed out. */
        OPENSSL_cleanse(seal->output.data(), seal->output.size());
        return XU_BADINPUT;
    }
    *out = seal->output.data();
    *outLen = bodyLen;
    return XU_OK;
}

// Matches the 14 units exactly, case included.
bool isSeal(const XUEamName *name)
{
    constexpr size_t n = sizeof kSealLabel - 1;
    if (name == nullptr || name->name == nullptr || name->units != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (name->name[i] != static_cast<XUChar>(kSealLabel[i]))
            return false;
    return true;
}

// The new method has no key yet: ready starts false, and sealSetKey has to succeed before the
// other slots do any work.
XUEamMethod *sealCreate(XUJnlh jnl)
{
    auto *seal = new (std::nothrow) SealMethod{};
    if (seal == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return nullptr;
    }
    seal->method.generic.oven = XU_GENERIC_TAG;
    seal->method.generic.name = kSealLabel;
    seal->method.generic.destroy = sealDestroy;
    seal->method.eeamSetParameters = gvNoThrowSlot<sealSetKey>;
    seal->method.eeamEncrypt = sealEncrypt;
    seal->method.eamDecrypt = sealDecrypt;
    return &seal->method;
}

bool isAes(const XUEamName *name)
{
    return name != nullptr && name->name != nullptr && name->units == 3 && name->name[0] == u'a' &&
           name->name[1] == u'e' && name->name[2] == u's';
}

// Picks the method by name. A null name matches neither check and is reported as XU_NOTSUPPORTED
// like an unknown one; a null ext returns null without a report.
XUEamMethod *methodCreate(XUEamExt *ext, const XUEamName *name, XUJnlh jnl)
{
    if (ext == nullptr)
        return nullptr;
    if (isSeal(name))
        return sealCreate(jnl);
    if (!isAes(name)) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOTSUPPORTED);
        return nullptr;
    }
    auto *aes = new (std::nothrow) AesMethod{};
    if (aes == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return nullptr;
    }
    aes->method.generic.oven = XU_GENERIC_TAG;
    aes->method.generic.name = "aes";
    aes->method.generic.destroy = aesDestroy;
    // Copying the key into its vector can throw when memory runs out, and this slot goes through
    // the wrapper. The encrypt and decrypt slots can be set directly because they catch allocation
    // failure themselves.
    aes->method.eeamSetParameters = gvNoThrowSlot<aesSetParameters>;
    aes->method.eeamEncrypt = aesEncrypt;
    aes->method.eamDecrypt = aesDecrypt;
    return &aes->method;
}

// Works for both methods, since each brings its own destroy function, which also wipes its key.
// The extension argument is not used.
XUStatus methodRelease(XUEamExt *, XUEamMethod *method)
{
    return method != nullptr ? method->generic.destroy(method) : XU_ARGERROR;
}

// Declared ahead because the descriptor holds this function's address while its body needs the
// descriptor.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xueeam pool", sizeof(XUEamExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

// Entry point, exported under the extension's own name. Creates the extension object from the
// descriptor and fills in the three slots through which callers reach the code above; if creation
// fails, null is passed on.
extern "C" __attribute__((visibility("default"))) XUExtensionh xueeam(XUHndlp handle,
                                                                      XUJnlh journal)
{
    auto *ext = static_cast<XUEamExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->eeamMethodCreate = methodCreate;
    ext->eeamMethodRelease = methodRelease;
    ext->eamCreateContext = createContext;
    return ext;
}

/*
 * data.cc - the Data class of xuscript.lang: the byte buffer that files,
 * sockets, UUIDs and Strings hand to scripts. Byte access, ranges, search,
 * Base64 text, growth by append and insert, signing (dataSign, through the
 * netagent extension) and AES encryption through the xueeam extension; and
 * the language package's dataWithBytes slot.
 *
 * A Data owns its buffer only when `release` is set; replacing the buffer
 * frees the old one only then, and the Data owns the new one afterwards.
 */
#include "engine.h"
#include "objects.h"
#include "scstring.h"
#include "system_classes.h"
#include "../lang/lang_util.h"
#include "netagent.h"
#include "packages.h"
#include "xueeam.h"

#include <cstring>

#include "gvmisc.h"
#include "gvtext.h"
#include "gvunicode.h"

namespace {

// What runAes returns when xueeam yields no method for the name "aes".
constexpr XUStatus kNoAesMethod = static_cast<XUStatus>(0x80bfcc2c);

// A bare cast without a check: the class must be known from the method table or from isA before
// the fields are touched.
XUScriptData *asData(XUScriptObject *object) { return reinterpret_cast<XUScriptData *>(object); }

using xusclang::langClass;
using xusclang::languageOf;

// True when the object is an instance of the language class at that index (an XUSC_CLASS_
// constant). A null object gives false, so callers that must accept null test for it first.
bool isA(XUScriptContext *context, XUScriptObject *object, int index)
{
    return object != nullptr && instanceOf(object, langClass(context, index)) != FALSE;
}

// Accepts null, so dataSign can pass all four of its narrow strings whatever step it stopped at.
void destroyNarrow(XUNarrowString *n)
{
    if (n != nullptr)
        n->hdr.release(n);
}

// Puts the object in the autorelease pool and stores it without a further reference: the caller
// must not release it afterwards. The result must not be null.
XUStatus objectResult(XUScriptContext *context, XUScriptObject *object, cVal *result)
{
    autorelObject(context, object);
    result->objectValue = object;
    return XU_OK;
}

/* A new autoreleased Data holding a copy of the bytes. */
XUStatus copyResult(XUScriptContext *context, const void *bytes, XUMemSize count, cVal *result)
{
    XUStatus status = XU_OK;
    // The const_cast only fits the signature: with copy TRUE dataWithBytes reads the bytes and
    // keeps no pointer to them. A count of 0 gives an empty Data without a buffer.
    XUScriptObject *data = dataWithBytes(context, const_cast<void *>(bytes), count, TRUE, &status);
    if (data == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    return objectResult(context, data, result);
}

/* ------------------------------------------------------------ life */

XUStatus dataCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *)
{
    // Constructor row (u)v. A length of 0 allocates nothing, and dataWithBytes builds on that to
    // get an empty object which it then fills itself.
    auto *data = asData(object);
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUMemSize length = args[0].uintValue;
    data->length = length;
    data->data = nullptr;
    data->release = FALSE;
    if (length > 0) {
        data->data = xumAlloc(context->pool, length, XU_MEM_ZERO);
        if (data->data == nullptr) {
            // Resets the length, so that the offset checks of the other methods never admit bytes
            // that are not there.
            data->length = 0;
            return XU_NOMEM;
        }
        // Set only once the block exists, because dataDestroy and splice free the buffer on the
        // strength of this flag.
        data->release = TRUE;
    }
    return XU_OK;
}

// Frees only an owned buffer; a borrowed one is left to its owner. Clearing the pointer and the
// flag makes a second run free nothing.
XUStatus dataDestroy(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    auto *data = asData(object);
    if (data->release && data->data != nullptr)
        xumRelease(object->pool, data->data);
    data->data = nullptr;
    data->release = FALSE;
    return XU_OK;
}

XUStatus dataLength(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->uintValue = asData(object)->length;
    return XU_OK;
}

/* ------------------------------------------------------ byte access */

XUStatus dataToArray(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    result->objectValue = nullptr;
    auto *data = asData(object);
    uint64_t start = 0;
    uint64_t count = data->length;
    if (numargs == 1) {
        XUScriptObject *r = args[0].objectValue;
        // A Range marked notFound has no usable position and is refused like a missing one.
        if (r == nullptr || !instanceOf(r, &rangeClass) ||
            reinterpret_cast<XUScriptRange *>(r)->notFound)
            return XU_ARGERROR;
        start = static_cast<uint32_t>(reinterpret_cast<XUScriptRange *>(r)->position);
        count = static_cast<uint32_t>(reinterpret_cast<XUScriptRange *>(r)->length);
    } else if (numargs >= 2) {
        start = static_cast<uint32_t>(args[0].uintValue);
        count = static_cast<uint32_t>(args[1].uintValue);
    }
    // The order matters: once start is known to be within the length, data->length - start cannot
    // wrap. With length 10 and start 4, a count of 6 passes and 7 fails. A count of 0 is an error
    // too, so toArray() on an empty Data gives XU_ARGERROR. The last test keeps count within the
    // 32 bits that newValueArray and items->count take.
    if (start > data->length || count == 0 || count > data->length - start ||
        count > UINT32_MAX)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *array =
        languageOf(context)->newValueArray(context, static_cast<uint32_t>(count), &status);
    if (array == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    auto *items = reinterpret_cast<XUScriptObjectArray *>(array);
    auto *values = reinterpret_cast<uint64_t *>(items->theArray);
    const auto *bytes = static_cast<const uint8_t *>(data->data);
    // Each byte is widened to a 64-bit slot of its own, so a plain memcpy would not do.
    for (uint64_t i = 0; i < count; ++i)
        values[i] = bytes[start + i];
    // The count is set here by hand, after the slots it covers have been filled.
    items->count = static_cast<uint32_t>(count);
    return objectResult(context, array, result);
}

XUStatus dataByteAtOffset(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                          cVal *result)
{
    auto *data = asData(object);
    // Offsets are unsigned and must lie below the length, so an empty Data refuses every offset
    // and the null buffer is never read.
    if (args == nullptr || numargs < 1 || args[0].uintValue >= data->length)
        return XU_ARGERROR;
    // Read through uint8_t, so the result is 0 to 255: a byte 0xff comes back as 255, not -1.
    result->intValue = static_cast<const uint8_t *>(data->data)[args[0].uintValue];
    return XU_OK;
}

XUStatus dataSetByteAtOffset(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                             cVal *)
{
    auto *data = asData(object);
    // The value comes first and the offset second, as in the signature (iu)v; the bounds check is
    // therefore on args[1].
    if (args == nullptr || numargs < 2 || args[1].uintValue >= data->length)
        return XU_ARGERROR;
    // Keeps only the low byte: 256 stores 0 and -1 stores 255. The write goes straight to the
    // buffer, so on a Data that borrows its bytes the owner sees the change as well.
    static_cast<uint8_t *>(data->data)[args[1].uintValue] =
        static_cast<uint8_t>(args[0].uintValue & 0xff);
    return XU_OK;
}

/* (start, end) with an exclusive end: end equal to the length takes the
 * tail, end equal to start an empty Data. */
XUStatus dataGetRange(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    result->objectValue = nullptr;
    auto *data = asData(object);
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    uint64_t start = args[0].uintValue;
    uint64_t end = args[1].uintValue;
    // The first test refuses start equal to the length, even for an empty range. With length 5,
    // (2, 5) copies three bytes, (2, 2) gives an empty Data and (5, 5) is XU_ARGERROR. Since end
    // is not below start, the subtraction in the call cannot wrap.
    if (start >= data->length || end < start || end > data->length)
        return XU_ARGERROR;
    return copyResult(context, static_cast<const uint8_t *>(data->data) + start, end - start,
                      result);
}

XUStatus dataIndexOf(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    auto *data = asData(object);
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // With two arguments the start comes first and the byte second; with one, the only argument is
    // the byte and the search begins at 0.
    uint64_t start = numargs >= 2 ? args[0].uintValue : 0;
    uint8_t wanted = static_cast<uint8_t>((numargs >= 2 ? args[1] : args[0]).uintValue & 0xff);
    // A start equal to the length is allowed: the loop then does not run and the result is the
    // length.
    if (start > data->length)
        return XU_ARGERROR;
    const auto *bytes = static_cast<const uint8_t *>(data->data);
    uint64_t at = start;
    while (at < data->length && bytes[at] != wanted)
        ++at;
    // A byte that does not occur gives the length, not an error. In the bytes 10 20 30 a search
    // for 20 gives 1 and one for 99 gives 3, so callers compare the result with length().
    result->uintValue = at;
    return XU_OK;
}

/* --------------------------------------------------------- Base64 */

using Encoder = XUStatus (*)(XUNarrowString *, XUNarrowString **, XUBoolean, XUBoolean);

// Wraps the bytes in a narrow string, encodes that into a second one and turns the second into a
// script String. Each intermediate is released as soon as the next step has run, before that
// step's status is looked at, so the early returns leak neither.
XUStatus base64(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                cVal *result, bool url)
{
    result->objectValue = nullptr;
    XUBoolean noPad = FALSE;
    XUBoolean lines = FALSE;
    // The form without arguments leaves both flags FALSE. The mask takes the low byte of the
    // argument slot, where the script's boolean is read from.
    if (args != nullptr && numargs >= 2) {
        noPad = static_cast<XUBoolean>(args[0].uintValue & 0xff);
        lines = static_cast<XUBoolean>(args[1].uintValue & 0xff);
    }
    auto *data = asData(object);
    XUStringHandle ext = context->xustring;
    XUStatus status = XU_OK;
    XUNarrowString *raw =
        ext->narrowFromBytes(context->pool, data->data, data->length, 0, 0, &status);
    if (raw == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    Encoder encode = url ? ext->narrowBase64URLEncode : ext->narrowBase64Encode;
    XUNarrowString *encoded = nullptr;
    status = encode(raw, &encoded, noPad, lines);
    destroyNarrow(raw);
    if (status != XU_OK)
        return status;
    XUScriptObject *string = stringFromUTF8(context, encoded->stg, encoded->len, &status);
    destroyNarrow(encoded);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    return objectResult(context, string, result);
}

XUStatus dataBase64Encode(XUScriptContext *context, XUScriptObject *object, cVal *args,
                          int numargs, cVal *result)
{
    return base64(context, object, args, numargs, result, false);
}

XUStatus dataBase64URLEncode(XUScriptContext *context, XUScriptObject *object, cVal *args,
                             int numargs, cVal *result)
{
    return base64(context, object, args, numargs, result, true);
}

/* ------------------------------------------------- append, insert */

XUStatus splice(XUScriptContext *context, XUScriptObject *object, XUScriptObject *other,
                uint64_t position)
{
    auto *data = asData(object);
    // Nothing to add is a success and comes before the position check, so an empty or null Data is
    // accepted at any position.
    if (other == nullptr || asData(other)->length == 0)
        return XU_OK;
    if (position > data->length)
        return scriptThrow(context, u"ParameterOutOfRange");
    auto *add = asData(other);
    // Written as a subtraction because the sum itself could wrap around and pass for a small size.
    if (add->length > UINT64_MAX - data->length)
        return scriptThrow(context, u"InsufficientMemory");
    uint64_t total = data->length + add->length;
    auto *fresh = static_cast<uint8_t *>(xumAlloc(object->pool, total, 0));
    if (fresh == nullptr)
        return scriptThrow(context, u"InsufficientMemory");
    const auto *old = static_cast<const uint8_t *>(data->data);
    // Head, inserted bytes, tail. Putting 3 bytes at position 2 of a 5-byte Data gives 8: two old
    // bytes, the three new ones at 2, and the last three old ones at 5. The two conditions avoid a
    // memcpy from the null buffer of an empty Data.
    if (position > 0)
        std::memcpy(fresh, old, position);
    std::memcpy(fresh + position, add->data, add->length);
    if (data->length > position)
        std::memcpy(fresh + position + add->length, old + position, data->length - position);
    // The old buffer may go only after all copies: when a Data is appended to itself, add->data is
    // this same buffer.
    if (data->release && data->data != nullptr)
        xumRelease(object->pool, data->data);
    data->data = fresh;
    data->length = total;
    // From here on the Data owns its buffer, even when it borrowed the previous one, which stays
    // with its owner.
    data->release = TRUE;
    return XU_OK;
}

XUStatus dataAppend(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *)
{
    XUScriptObject *other = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    // The class is checked here because splice casts without looking. Null passes and ends as a
    // no-op there.
    if (other != nullptr && !isA(context, other, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    // The current length as position makes the insert an append and can never be out of range.
    return splice(context, object, other, asData(object)->length);
}

XUStatus dataInsert(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUScriptObject *other = args[0].objectValue;
    if (other != nullptr && !isA(context, other, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    // The position is checked by splice, which throws ParameterOutOfRange to the script where the
    // checks here return XU_ARGERROR.
    return splice(context, object, other, args[1].uintValue);
}

/* ------------------------------------------------------------ sign */

XUStatus dataSignRow(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    result->objectValue = nullptr;
    // Only the algorithm is checked here. The key may be null or of a wrong class: dataSign
    // decides, since a null key matters only to hs256.
    if (args == nullptr || numargs < 2 || args[1].objectValue == nullptr ||
        !isA(context, args[1].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUScriptObject *made = nullptr;
    XUStatus status =
        dataSign(context, object, args[0].objectValue,
                 &reinterpret_cast<XUScriptString *>(args[1].objectValue)->string, &made);
    // dataSign leaves made null on failure, so the script's result is null then as well.
    result->objectValue = made;
    return status;
}

/* --------------------------------------------------------- encrypt */

/* The context's xueeam, loaded on first use. */
XUExtensionh encryptionOf(XUScriptContext *context)
{
    // Kept on the context, so later calls skip the load. A failed load leaves the field null and
    // the next call tries again.
    if (context->xueeam == nullptr) {
        XUHndlp kernel = contextKernel(context);
        if (kernel != nullptr)
            context->xueeam = xuExtensionLoad(kernel, u"xueeam", 6, nullptr);
    }
    return context->xueeam;
}

// Lets encrypt and decrypt share all of the argument, key and parameter handling; runAes branches
// on it only for the actual call.
enum class Direction { Encrypt, Decrypt };

// One complete AES run with a method of its own: create, set parameters, process, copy the output,
// release. Key and data are borrowed for the duration of the call, and keyBytes must be at least
// 1, which cipher ensures.
XUStatus runAes(XUScriptContext *context, XUExtensionh eeam, XUScriptData *data,
                const uint8_t *key, size_t keyBytes, Direction direction, cVal *result)
{
    static const XUEamName kAes = {u"aes", 3};
    XUEamMethod *method = eeamMethodCreate(eeam, &kAes, nullptr);
    if (method == nullptr)
        return kNoAesMethod;
    /* The vector is the head of the key: 16 bytes of a longer key, else
     * half of it (at least one), zero-padded to a block. */
    size_t n = keyBytes > 16 ? 16 : keyBytes / 2;
    if (n == 0)
        n = 1;
    uint8_t iv[16] = {};
    std::memcpy(iv, key, n < keyBytes ? n : keyBytes);
    XUEamKeyBlock block{};
    // The block holds pointers to the key and to the local vector, so both must stay valid until
    // the method has finished; cipher frees a converted key only after this function returns.
    block.key = key;
    block.keyBytes = keyBytes;
    block.iv = iv;
    block.ivBytes = n;
    block.one = 1;
    XUStatus status = eeamSetParameters(method, &block, sizeof block);
    void *out = nullptr;
    size_t outBytes = 0;
    if (status == XU_OK && direction == Direction::Encrypt) {
        status = eeamEncrypt(method, data->data, data->length, &out, &outBytes);
    } else if (status == XU_OK) {
        uint64_t reserved1 = 0, reserved2 = 0;
        status = eam_decrypt(method, data->data, data->length, &out, &outBytes, &reserved1,
                             &reserved2);
    }
    // The output is copied into a Data before the method is released, so the result depends on
    // nothing the method holds. The release follows on success and failure alike.
    if (status == XU_OK)
        status = copyResult(context, out, outBytes, result);
    eeamMethodRelease(eeam, method);
    return status;
}

/* encrypt and decrypt alike: the algorithm a String, the key a String (its
 * UTF-8 bytes) or a Data. */
XUStatus cipher(XUScriptContext *context, XUScriptObject *object, XUScriptObject *algorithmObject,
                XUScriptObject *keyObject, Direction direction, cVal *result)
{
    result->objectValue = nullptr;
    // The class of object is not checked here: dataEncrypt gets it as the receiver of a Data
    // method, and dataDecrypt tests it before the call.
    if (object == nullptr || algorithmObject == nullptr || keyObject == nullptr ||
        !isA(context, algorithmObject, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    bool stringKey = isA(context, keyObject, XUSC_CLASS_STRING);
    if (!stringKey && !isA(context, keyObject, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    // The extension is fetched before the algorithm is compared, so without xueeam even an
    // unsupported name gives XU_NOTFOUND instead of XU_NOTSUPPORTED.
    XUExtensionh eeam = encryptionOf(context);
    if (eeam == nullptr)
        return XU_NOTFOUND;
    XUString *algorithm = &reinterpret_cast<XUScriptString *>(algorithmObject)->string;
    if (algorithm->len != 3 || !gvStrTEq(algorithm->stg, 3, u"aes", 3))
        return XU_NOTSUPPORTED;

    const uint8_t *key = nullptr;
    size_t keyBytes = 0;
    // Set only for a String key, whose UTF-8 bytes are a new block of the context pool. A Data key
    // is used in place and must not be freed here.
    void *owned = nullptr;
    if (stringKey) {
        XUString *s = &reinterpret_cast<XUScriptString *>(keyObject)->string;
        XUStatus status = s->extHandle->stringToUTF8Bytes(s, context->pool, &owned, &keyBytes);
        if (status != XU_OK)
            return status;
        key = static_cast<const uint8_t *>(owned);
    } else {
        key = static_cast<const uint8_t *>(asData(keyObject)->data);
        keyBytes = asData(keyObject)->length;
    }
    // An empty key is refused at this point, not by an early return, so that the block of a
    // converted String is still released below.
    XUStatus status = keyBytes == 0 ? XU_ARGERROR
                                    : runAes(context, eeam, asData(object), key, keyBytes,
                                             direction, result);
    if (owned != nullptr)
        xumRelease(context->pool, owned);
    if (status != XU_OK)
        result->objectValue = nullptr;
    return status;
}

XUStatus dataEncrypt(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    result->objectValue = nullptr;
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    // The receiver is the plaintext. The result is a new autoreleased Data; the receiver's buffer
    // is not changed.
    return cipher(context, object, args[0].objectValue, args[1].objectValue, Direction::Encrypt,
                  result);
}

/* ----------------------------------------------------------- rows */

constexpr const XUChar *kSignStringKey =
    u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;";
constexpr const XUChar *kSignDataKey =
    u"(lxuscript.lang.Data;lxuscript.lang.String;)lxuscript.lang.Data;";

// Several rows share a function: toArray and indexOf tell their forms apart by numargs, sign and
// encrypt by the class of the key object. A new signature on an existing function therefore needs
// a case there.
XUScriptFunction dataMethods[] = {
    {XUScriptDestructorName, u"()v", dataDestroy},
    {u"length", u"()u", dataLength},
    {u"toArray", u"()lxuscript.lang.ValueArray;", dataToArray},
    {u"toArray", u"(uu)lxuscript.lang.ValueArray;", dataToArray},
    {u"toArray", u"(lxuscript.lang.Range;)lxuscript.lang.ValueArray;", dataToArray},
    {u"byteAtOffset", u"(u)i", dataByteAtOffset},
    {u"setByteAtOffset", u"(iu)v", dataSetByteAtOffset},
    {u"sign", kSignStringKey, dataSignRow},
    {u"sign", kSignDataKey, dataSignRow},
    {u"base64URLEncode", u"()lxuscript.lang.String;", dataBase64URLEncode},
    {u"base64Encode", u"()lxuscript.lang.String;", dataBase64Encode},
    {u"base64URLEncode", u"(bb)lxuscript.lang.String;", dataBase64URLEncode},
    {u"base64Encode", u"(bb)lxuscript.lang.String;", dataBase64Encode},
    {u"getRange", u"(uu)lxuscript.lang.Data;", dataGetRange},
    {u"indexOf", u"(ui)u", dataIndexOf},
    {u"indexOf", u"(i)u", dataIndexOf},
    {u"encrypt", u"(lxuscript.lang.String;lxuscript.lang.Data;)lxuscript.lang.Data;", dataEncrypt},
    {u"encrypt", u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;",
     dataEncrypt},
    {u"insert", u"(lxuscript.lang.Data;u)v", dataInsert},
    {u"append", u"(lxuscript.lang.Data;)v", dataAppend},
};

// dataWithBytes names the constructor by this same "(u)v" text, so the two must change together.
XUScriptFunction dataStatics[] = {
    {XUScriptConstructorName, u"(u)v", dataCreate},
};

// Describes the native fields of XUScriptData by name; the all-null row ends the list.
XUScriptClassNativeMember dataMembers[] = {
    {u"XUMemPtr", u"data", C_NATIVE, nullptr},
    {u"XUMemSize", u"length", C_NATIVE, nullptr},
    {u"XUBoolean", u"release", C_BOOLEAN, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

/* The bytes of a Data, or of a String's narrow text (made into *narrow,
 * which the caller destroys). */
XUStatus bytesOf(XUScriptContext *context, XUScriptObject *object, const void **bytes,
                 size_t *count, XUNarrowString **narrow)
{
    // For a Data *narrow stays as the caller set it, and dataSign starts it as null. That null is
    // how narrowOf later knows that the object was a Data.
    if (isA(context, object, XUSC_CLASS_DATA)) {
        *bytes = asData(object)->data;
        *count = asData(object)->length;
        return XU_OK;
    }
    if (!isA(context, object, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    // The bytes point into *narrow, so the caller must keep that string until it has finished with
    // them.
    XUString *s = &reinterpret_cast<XUScriptString *>(object)->string;
    XUStatus status = s->extHandle->stringToNarrow(s, narrow, context->pool);
    if (status != XU_OK)
        return status;
    *bytes = (*narrow)->stg;
    *count = static_cast<size_t>((*narrow)->len);
    return XU_OK;
}

// The value 0 stands for a name that was not recognised; dataSign turns it into XU_NOTSUPPORTED.
enum Digest { kNoDigest, kSha256, kHs256 };

/* "sha256" or "hs256", case ignored; any other name: kNoDigest. */
Digest digestNamed(const XUString *algorithm)
{
    const XUChar *name = algorithm->stg;
    // A length of zero or less counts as no units, because the cast would turn a negative one into
    // a huge size.
    size_t units = algorithm->len > 0 ? static_cast<size_t>(algorithm->len) : 0;
    if (name == nullptr)
        return kNoDigest;
    if (gvStrTCaseEq(name, units, u"sha256", 6))
        return kSha256;
    if (gvStrTCaseEq(name, units, u"hs256", 5))
        return kHs256;
    return kNoDigest;
}

/* The engine's netagent (released with the engine). */
XUExtensionh signerOf(XUScriptContext *context, XUStatus *status)
{
    CEngineInfo *info = context->scriptEngine.engineData;
    if (info == nullptr) {
        *status = XU_NOTFOUND;
        return nullptr;
    }
    // Held in the engine's record and so shared by its contexts, unlike xueeam, which each context
    // keeps for itself.
    return engineSharedExtension(context, &info->netagent, u"netagent", 8, status);
}

/* A new autoreleased Data that takes over a block of the context pool. */
XUStatus adoptResult(XUScriptContext *context, void *block, size_t length,
                     XUScriptObject **result)
{
    XUStatus status = XU_OK;
    // Made with copy FALSE, so the Data first merely borrows the block. Ownership passes at
    // release = TRUE: when this function fails, the block is still the caller's to free.
    XUScriptObject *made = dataWithBytes(context, block, length, FALSE, &status);
    if (made == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    asData(made)->release = TRUE;
    autorelObject(context, made);
    *result = made;
    return XU_OK;
}

/* The object's bytes as a narrow string: a String's from bytesOf, or one
 * made over a Data's bytes into *made. */
XUStatus narrowOf(XUScriptContext *context, XUScriptObject *object, XUNarrowString *converted,
                  XUNarrowString **made, XUNarrowString **out)
{
    // A String was already converted by bytesOf and that string is reused. Either way *out is only
    // an alias: the caller destroys converted and *made, never *out.
    if (converted != nullptr) {
        *out = converted;
        return XU_OK;
    }
    auto *data = asData(object);
    XUStatus status = XU_OK;
    *made = context->xustring->narrowFromBytes(context->pool, data->data, data->length, 0, 0,
                                               &status);
    if (*made == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    *out = *made;
    return XU_OK;
}

// The digest comes as a block of the context pool, which the resulting Data takes over without
// copying. If no Data can be made, the block is freed here.
XUStatus runSha256(XUScriptContext *context, XUExtensionh signer, const void *bytes,
                   size_t count, XUScriptObject **result)
{
    size_t digestBytes = 0;
    XUStatus status = XU_OK;
    void *digest = htSha256(signer, context->pool, 0, bytes, count, &digestBytes, &status);
    if (digest == nullptr)
        return status != XU_OK ? status : XU_FAILED;
    status = adoptResult(context, digest, digestBytes, result);
    if (status != XU_OK)
        xumRelease(context->pool, digest);
    return status;
}

// Both texts stay the caller's. A success status without a mac record is treated as XU_FAILED, so
// the record can be used below without further tests.
XUStatus runHs256(XUScriptContext *context, XUExtensionh signer, XUNarrowString *key,
                  XUNarrowString *message, XUScriptObject **result)
{
    HTMac *mac = nullptr;
    XUStatus status = htHmacSha256(signer, static_cast<NetAgentExt *>(signer)->digestContext,
                                   context->pool, 0, key, message, &mac);
    if (status != XU_OK)
        return status;
    if (mac == nullptr)
        return XU_FAILED;
    /* The Data takes the bytes; the mac record goes on every path. */
    status = adoptResult(context, mac->bytes, mac->length, result);
    // The Data now owns the bytes, so the record must let go of them before it is destroyed. After
    // a failure they stay in the record.
    if (status == XU_OK)
        mac->bytes = nullptr;
    htMacDestroy(mac);
    return status;
}

} // namespace

// The class record that newObject and the script engine work from: the rows above, and the size of
// XUScriptData as instance size.
XUScriptClass dataClass = {
    u"Data",
    nullptr,
    nullptr,
    0,
    dataMethods,
    XUSC_ROW_COUNT(dataMethods),
    dataStatics,
    XUSC_ROW_COUNT(dataStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptData)),
    u"XUScriptData",
    dataMembers,
};

// Makes a Data in two steps: an empty one through the constructor, then the buffer put in by hand.
// With copy set the Data gets its own block; otherwise it refers to the caller's, which must
// outlive it unless the caller hands it over as adoptResult does.
extern "C" XUScriptObject *dataWithBytes(XUScriptContext *context, void *bytes, XUMemSize count,
                                         XUBoolean copy, XUStatus *status)
{
    XUStatus local = XU_OK;
    // The status pointer is optional; the local stands in so that the code below can write to it
    // without testing.
    XUStatus *st = status != nullptr ? status : &local;
    if (context == nullptr) {
        *st = XU_ARGERROR;
        return nullptr;
    }
    cVal length;
    length.uintValue = 0;
    XUScriptObject *object = newObject(context, &dataClass, &length, 1, u"(u)v", FALSE, st);
    if (object == nullptr)
        return nullptr;
    auto *data = asData(object);
    if (copy) {
        if (count > 0) {
            data->data = xumAlloc(context->pool, count, 0);
            if (data->data == nullptr) {
                // The object is still in its empty state, with release FALSE and a null buffer, so
                // its destructor frees nothing.
                releaseObject(context, object);
                *st = XU_NOMEM;
                return nullptr;
            }
            // Null bytes with a count above 0 are allowed and give a buffer of that size for the
            // caller to fill. It is allocated without XU_MEM_ZERO, so it must be filled before it
            // is read.
            if (bytes != nullptr)
                std::memcpy(data->data, bytes, count);
            data->release = TRUE;
        }
    } else {
        data->data = bytes;
        data->release = FALSE;
    }
    // Set last, since the constructor ran with length 0 and the failure path above must not leave
    // a length without a buffer.
    data->length = count;
    *st = XU_OK;
    return object;
}

extern "C" XUStatus dataSign(XUScriptContext *context, XUScriptObject *object, XUScriptObject *key,
                             XUString *algorithm, XUScriptObject **result)
{
    // Cleared before the argument check, so that a caller who ignores the status finds null there
    // and no stale pointer.
    if (result != nullptr)
        *result = nullptr;
    if (context == nullptr || object == nullptr || algorithm == nullptr || result == nullptr)
        return XU_ARGERROR;
    const void *bytes = nullptr;
    size_t count = 0;
    const void *keyBytes = nullptr;
    size_t keyCount = 0;
    XUNarrowString *objectNarrow = nullptr; /* from a String */
    XUNarrowString *keyNarrow = nullptr;
    XUNarrowString *objectMade = nullptr; /* over a Data's bytes */
    XUNarrowString *keyMade = nullptr;
    // Every step from here runs only while status is XU_OK, and there is no early return, so the
    // cleanup at the end is reached on every path.
    XUStatus status = bytesOf(context, object, &bytes, &count, &objectNarrow);
    // A key that is given is converted for either algorithm, so one that is neither String nor
    // Data fails even for sha256, which makes no other use of it.
    if (status == XU_OK && key != nullptr)
        status = bytesOf(context, key, &keyBytes, &keyCount, &keyNarrow);
    Digest digest = kNoDigest;
    if (status == XU_OK) {
        // The name is settled before netagent is fetched: an unknown algorithm gives
        // XU_NOTSUPPORTED without loading anything.
        digest = digestNamed(algorithm);
        if (digest == kNoDigest)
            status = XU_NOTSUPPORTED;
    }
    XUExtensionh signer = nullptr;
    if (status == XU_OK)
        signer = signerOf(context, &status);
    if (status == XU_OK && digest == kSha256)
        status = runSha256(context, signer, bytes, count, result);
    // hs256 works on narrow strings, not on the raw pointers from bytesOf, so a Data message or
    // key is wrapped first. This is also where a missing key becomes an error.
    if (status == XU_OK && digest == kHs256) {
        XUNarrowString *keyText = nullptr;
        XUNarrowString *messageText = nullptr;
        if (key == nullptr)
            status = XU_ARGERROR;
        if (status == XU_OK)
            status = narrowOf(context, object, objectNarrow, &objectMade, &messageText);
        if (status == XU_OK)
            status = narrowOf(context, key, keyNarrow, &keyMade, &keyText);
        if (status == XU_OK)
            status = runHs256(context, signer, keyText, messageText, result);
    }
    // At most one of each pair is set: the first for a String, the second for a Data. The result
    // does not refer to any of them, so they can go on success as well.
    destroyNarrow(objectNarrow);
    destroyNarrow(keyNarrow);
    destroyNarrow(objectMade);
    destroyNarrow(keyMade);
    if (status != XU_OK)
        *result = nullptr;
    return status;
}

// The counterpart of dataEncrypt for native callers; dataMethods has no row for it. It takes any
// object, hence the class check that the script method does not need. Null algorithm or key
// objects are refused by cipher.
extern "C" XUStatus dataDecrypt(XUScriptContext *context, XUScriptObject *data,
                                XUScriptObject *algorithm, XUScriptObject *key,
                                XUScriptObject **result)
{
    if (result != nullptr)
        *result = nullptr;
    if (context == nullptr || data == nullptr || result == nullptr ||
        !isA(context, data, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    // cipher writes to a local value, and the caller's pointer is set only on success. The Data is
    // autoreleased, so the caller must not release it.
    cVal out{};
    XUStatus status = cipher(context, data, algorithm, key, Direction::Decrypt, &out);
    if (status == XU_OK)
        *result = out.objectValue;
    return status;
}

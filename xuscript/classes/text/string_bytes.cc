/*
 * string_bytes.cc - the String rows that turn text into bytes, tokens or
 * another class: decoding into an encoding, Base64 both ways, splitting
 * into an ObjectArray of Strings, and the bridges to the Data class for
 * signing, encryption and decryption.
 *
 * Signing and encryption belong to the Data class: this String's bytes go
 * into a temporary Data, and Data's own method does the work with this
 * method's arguments; decryption is Data's decrypt routine. Arrays come from the language package's runtime
 * slots (newObjArray, arrayAddObj), whose failures are returned as they
 * are.
 */
#include "string_rows.h"

#include "../system/system_classes.h"

#include <climits>
#include <cstring>

using namespace xuscstr;

namespace {

// Turns a String's units into another form and gives the outcome back in the result cell, which
// each row sets to null before its work, so an early error leaves no object there. The encoding
// and Base64 rows convert the units and pass the bytes on to dataResult or stringResult; the
// splitting rows fill an ObjectArray with Strings, three of them through tokenize. Signing and
// encryption build a temporary Data, call its method by name and signature, and release it
// whatever the call returned. The decrypt rows work from their arguments alone and share one
// helper. Intermediate buffers come from the context's pool, and each helper settles who frees
// them before it returns.
constexpr XUChar kEncryptName[] = u"encrypt";
constexpr XUChar kSignName[] = u"sign";
// The four signatures pair a key class with an argument order: encrypt takes (algorithm, key) and
// sign takes (key, algorithm). The first encrypt signature and the first sign signature therefore
// have the same text, while the Data-key ones differ in which place holds the Data.
constexpr XUChar kStringKeySignature[] =
    u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;";
constexpr XUChar kDataKeySignature[] =
    u"(lxuscript.lang.String;lxuscript.lang.Data;)lxuscript.lang.Data;";
constexpr XUChar kSignStringKey[] =
    u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;";
constexpr XUChar kSignDataKey[] =
    u"(lxuscript.lang.Data;lxuscript.lang.String;)lxuscript.lang.Data;";
constexpr XUChar kNotUtf8[] = u"Decrypted bytes not UTF-8";

bool isString(XUScriptContext *context, XUScriptObject *object)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    // A null object counts as "not a String", so callers that must tell null from another class
    // test for null themselves.
    return object != nullptr && lang->instanceOf(object, lang->package.classes[XUSC_CLASS_STRING]);
}

/* Pool bytes of the context: at least one byte, so that an empty text
 * still gets a block. */
void *poolBytes(XUScriptContext *context, size_t count)
{
    return xumAlloc(context->pool, count > 0 ? count : 1, 0);
}

/* The text in encoding target: converted by the language service, or the
 * units' own bytes when no conversion is needed. */
XUStatus encodedBytes(XUScriptContext *context, XUString *s, NLScei target, void **bytes,
                      size_t *count)
{
    // Sizes here are in bytes, not units: a text of 3 UTF-16 units has size 6, and the ending zero
    // unit is not counted.
    size_t size = unitsOf(s) * sizeof(XUChar);
    NLScei source = s->encoding;
    XUNls *nls = nlsOf(context);
    // The language service is required only when the encodings differ; a request for the String's
    // own encoding works without it and falls through to the plain copy below.
    if (target != source && nls == nullptr)
        return XU_NOSERVICE;
    if (target != source && nls->nlsTranscodeNeeded(nls, source, target, 0)) {
        size_t needed = 0;
        // Measuring comes first because the converted length can't be told from the unit count:
        // "é" is 2 bytes in UTF-16 and 1 in Latin-1.
        XUStatus status = nls->nlsMeasure(nls, source, s->stg, size, target, &needed);
        if (status != XU_OK)
            return status;
        void *buffer = poolBytes(context, needed);
        if (buffer == nullptr)
            return XU_NOMEM;
        XUTranscoder *tc = nls->nlsTranscoderPair(nls, source, target);
        if (tc == nullptr) {
            xumRelease(context->pool, buffer);
            return XU_FAILED;
        }
        size_t written = 0;
        status = tc->tcTranscode(tc, s->stg, size, buffer, needed, &written, nullptr);
        // The transcoder is destroyed before its status is looked at, so success and failure both
        // let it go.
        tc->generic.destroy(tc);
        if (status != XU_OK) {
            // On failure the buffer is freed here and the caller's pointers stay untouched; on
            // success the block belongs to the caller.
            xumRelease(context->pool, buffer);
            return status;
        }
        *bytes = buffer;
        *count = written;
        return XU_OK;
    }
    // A copy is made even when nothing is converted, so that the caller gets a pool block of its
    // own on both paths and never a pointer into the String's text.
    void *buffer = poolBytes(context, size);
    if (buffer == nullptr)
        return XU_NOMEM;
    // An empty text skips the copy, since its text pointer need not be valid, and still yields a
    // one-byte block with count 0.
    if (size > 0)
        std::memcpy(buffer, s->stg, size);
    *bytes = buffer;
    *count = size;
    return XU_OK;
}

/* ------------------------------------------------------------- tokens */

enum class Tokens {
    Units,     /* runs of any delimiter unit separate tokens */
    Text,      /* each occurrence of the delimiter text ends a token */
    TextSized, /* the same, the array sized from the delimiter's length */
};

/* The String's tokens as Strings of a new ObjectArray, autoreleased. */
XUStatus tokenize(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  Tokens kind, cVal *result)
{
    result->objectValue = nullptr;
    XUString *delimiter = nullptr;
    if (!hasArguments(args, numargs, 1))
        return XU_ARGERROR;
    XUStatus status = stringArgument(context, args, 0, &delimiter);
    if (status != XU_OK)
        return status;
    // An empty delimiter is refused for TextSized because its length is the divisor in the
    // capacity below. For the other kinds it goes on to the tokenizer.
    if (delimiter == nullptr || (kind == Tokens::TextSized && unitsOf(delimiter) == 0))
        return XU_ARGERROR;

    XUScriptLanguagePackage *lang = languageOf(context);
    XUString *s = textOf(object);
    // The capacity only sizes the new array and is not the number of tokens: "a,b,c" split at ","
    // gives 5 / 1 = 5 for three tokens, and a text shorter than the delimiter gives 0, the value
    // the other kinds pass.
    XUScriptUnsigned capacity = kind == Tokens::TextSized ? unitsOf(s) / unitsOf(delimiter) : 0;
    XUScriptObject *array = lang->newObjArray(context, capacity, &status);
    // The fallback status keeps a missing array from being reported as success.
    if (array == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    result->objectValue = array;

    XUString token{};
    // One token string serves every pass of the loop; each pass makes a String object from what it
    // holds at that moment, and it is released once after the loop.
    context->xustring->stringInitStatic(context->xustring, &token, context->pool, nullptr, 0);
    XUStringTokenizer tokenizer{};
    status = s->extHandle->stringTokenizerInit(s, &tokenizer);
    // Both tokenizer functions are called the same way, so the kind matters only here and the loop
    // below serves all three.
    auto next = kind == Tokens::Units ? tokenizer.nextToken : tokenizer.nextTokenLong;
    while (status == XU_OK && next(&tokenizer, delimiter, &token)) {
        XUScriptObject *item = makeString(context, token.stg, token.len, NLSCEI_UTF16, &status);
        if (item == nullptr)
            break;
        status = lang->arrayAddObj(context, array, item);
        // Drops the reference makeString gave. After a successful add the array keeps the item
        // alive; after a failed one this lets the item go.
        lang->releaseObject(context, item);
    }
    if (status == XU_OK)
        status = tokenizer.status;
    if (token.hdr.release != nullptr)
        token.hdr.release(&token);
    if (status != XU_OK) {
        // The array is not yet on the autorelease list, so a failure must release it directly and
        // clear the result, which would otherwise point to a freed object. Only a complete array
        // reaches autorelObject.
        lang->releaseObject(context, array);
        result->objectValue = nullptr;
        return status;
    }
    lang->autorelObject(context, array);
    return XU_OK;
}

/* -------------------------------------------------------------- Base64 */

using Base64Encoder = XUStatus (*)(XUExtensionh, const void *, size_t, XUPoolh, XUNarrowString **,
                                   XUBoolean, XUBoolean);
using Base64Decoder = XUStatus (*)(XUNarrowString *, XUPoolh, void **, size_t *);

void destroyNarrow(XUNarrowString *n)
{
    // Null is accepted, so callers can clean up before checking whether the string was ever made.
    if (n != nullptr)
        n->hdr.release(n);
}

/* The text's UTF-8 bytes, Base64-encoded, as a new String. */
XUStatus base64Encode(XUScriptContext *context, XUScriptObject *object, bool url, cVal *result)
{
    result->objectValue = nullptr;
    XUStringHandle ext = context->xustring;
    XUString *s = textOf(object);
    XUNarrowString *utf8 = nullptr;
    // Base64 works on bytes, so the units become UTF-8 first: "é" is one unit but two bytes, C3
    // A9, whose encoded text starts with "w6k".
    XUStatus status = ext->narrowFromT(ext, &utf8, context->pool, s->stg, s->len);
    if (status != XU_OK)
        return status;
    // The URL form uses '-' and '_' where the plain form has '+' and '/'; both functions share one
    // signature, so the rest of the path is common.
    Base64Encoder encode = url ? ext->bytesBase64URLEncode : ext->bytesBase64Encode;
    XUNarrowString *encoded = nullptr;
    status = encode(ext, utf8->stg, static_cast<size_t>(utf8->len), context->pool, &encoded, FALSE,
                    FALSE);
    // The UTF-8 copy is no longer needed once encoding has run, and freeing it before the status
    // check covers the failure path too.
    destroyNarrow(utf8);
    if (status != XU_OK)
        return status;
    status = stringResult(context, encoded->stg, encoded->len, U_UTF8_CE, result);
    destroyNarrow(encoded);
    return status;
}

/* The bytes a Base64 text stands for, as a new Data. */
XUStatus base64Decode(XUScriptContext *context, XUScriptObject *object, bool url, cVal *result)
{
    result->objectValue = nullptr;
    XUStringHandle ext = context->xustring;
    XUString *s = textOf(object);
    XUNarrowString *utf8 = nullptr;
    XUStatus status = ext->narrowFromT(ext, &utf8, context->pool, s->stg, s->len);
    if (status != XU_OK)
        return status;
    Base64Decoder decode = url ? ext->narrowBase64URLDecode : ext->narrowBase64Decode;
    void *bytes = nullptr;
    size_t count = 0;
    // The decoder allocates the output from the context's pool and reports its length in count,
    // which is needed because decoded bytes may contain zeros.
    status = decode(utf8, context->pool, &bytes, &count);
    destroyNarrow(utf8);
    if (status != XU_OK)
        return status;
    return dataResult(context, bytes, count, result);
}

/* ---------------------------------------------------------------- Data */

/* A temporary Data (one reference) over pool bytes it frees. */
XUScriptObject *temporaryData(XUScriptContext *context, void *bytes, size_t count, XUStatus *status)
{
    XUScriptObject *data = languageOf(context)->dataWithBytes(
        context, bytes, static_cast<XUMemSize>(count), FALSE, status);
    if (data == nullptr) {
        // Ownership of bytes passes to this function in every case: if no Data can be made they
        // are freed here, so the caller must not free them again.
        xumRelease(context->pool, bytes);
        if (*status == XU_OK)
            *status = XU_NOMEM;
        return nullptr;
    }
    // Set only once the Data exists, this makes the Data free the block when its last reference
    // goes. Without it the block would outlive the Data.
    reinterpret_cast<XUScriptData *>(data)->release = TRUE;
    return data;
}

/* Data's encrypt with (algorithm, key): the key's class picks the row. */
XUStatus callEncrypt(XUScriptContext *context, XUScriptObject *data, cVal *args, cVal *result)
{
    const XUChar *signature =
        isString(context, args[1].objectValue) ? kStringKeySignature : kDataKeySignature;
    return context->scriptEngine.findAndCall(context, kEncryptName, signature, nullptr, data, args,
                                             2, result);
}

/* decrypt: the cipher's own decrypt call over the encrypted bytes. */
XUStatus decrypt(XUScriptContext *context, cVal *args, int numargs, XUScriptObject **plain)
{
    *plain = nullptr;
    if (!hasArguments(args, numargs, 3))
        return XU_ARGERROR;
    XUScriptObject *data = nullptr;
    XUString *algorithm = nullptr;
    XUStatus status = objectArgument(context, args, 0, XUSC_CLASS_DATA, &data);
    if (status == XU_OK)
        status = stringArgument(context, args, 1, &algorithm);
    if (status != XU_OK)
        return status;
    // The argument helpers can report success for a null object, so null is ruled out separately.
    // The key is checked for null only; its class is left to dataDecrypt.
    if (data == nullptr || algorithm == nullptr || args[2].objectValue == nullptr)
        return XU_ARGERROR;
    // The algorithm was fetched as text just to prove it is a String; the object itself is what is
    // passed on.
    return dataDecrypt(context, data, args[1].objectValue, args[2].objectValue, plain);
}

} // namespace

namespace xuscstr {

XUStatus rowDecode(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   cVal *result)
{
    result->objectValue = nullptr;
    if (!hasArguments(args, numargs, 1))
        return XU_ARGERROR;
    /* An encoding number no encoding has cannot be converted to. */
    if (args[0].uintValue > static_cast<XUScriptUnsigned>(INT_MAX))
        return XU_UNDECODABLE;
    void *bytes = nullptr;
    size_t count = 0;
    XUStatus status = encodedBytes(context, textOf(object), static_cast<NLScei>(args[0].uintValue),
                                   &bytes, &count);
    if (status != XU_OK)
        return status;
    return dataResult(context, bytes, count, result);
}

XUStatus rowComponents(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *result)
{
    // With the delimiter ", " the text "a,b c" gives "a", "b" and "c", since each unit of the
    // delimiter separates by itself.
    return tokenize(context, object, args, numargs, Tokens::Units, result);
}

XUStatus rowComponentsLong(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *result)
{
    // The delimiter counts only as a whole: ", " does not occur in "a,b c", which stays one token.
    return tokenize(context, object, args, numargs, Tokens::Text, result);
}

XUStatus rowSplit(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result)
{
    // Differs from rowComponentsLong in the array's starting capacity and in refusing an empty
    // delimiter.
    return tokenize(context, object, args, numargs, Tokens::TextSized, result);
}

/* The runs of units that are not white space, as an ObjectArray. The array
 * is the result from the start and keeps what was added before a failure. */
XUStatus rowSplitWhiteSpace(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                            cVal *result)
{
    result->objectValue = nullptr;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *array = lang->newObjArray(context, 0, &status);
    if (array == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // From here the result owns the array's reference, so the failure returns below must not
    // release it.
    giveResult(context, array, result);
    XUString *s = textOf(object);
    size_t len = unitsOf(s);
    size_t i = 0;
    for (;;) {
        // Skipping white space before each run means no empty item is ever added. "  ab c " (7
        // units) gives "ab" from 2 to 4 and "c" from 5 to 6, then the index reaches 7 and the loop
        // returns; an empty or blank text gives an empty array.
        while (i < len && gvIsSpaceT(s->stg[i]))
            ++i;
        if (i >= len)
            return XU_OK;
        size_t start = i;
        while (i < len && !gvIsSpaceT(s->stg[i]))
            ++i;
        XUScriptObject *item = makeString(context, s->stg + start,
                                          static_cast<XUStrSize>(i - start), NLSCEI_UTF16, &status);
        if (item == nullptr)
            return status;
        status = lang->arrayAddObj(context, array, item);
        lang->releaseObject(context, item);
        if (status != XU_OK)
            return status;
    }
}

XUStatus rowBase64URLEncode(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                            cVal *result)
{
    return base64Encode(context, object, true, result);
}

XUStatus rowBase64Encode(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                         cVal *result)
{
    return base64Encode(context, object, false, result);
}

XUStatus rowBase64URLDecode(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                            cVal *result)
{
    return base64Decode(context, object, true, result);
}

XUStatus rowBase64Decode(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                         cVal *result)
{
    return base64Decode(context, object, false, result);
}

/* (key, algorithm): the String's bytes in the session encoding are signed
 * by Data's sign with the same arguments. */
XUStatus rowSign(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                 cVal *result)
{
    result->objectValue = nullptr;
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    // The arguments are checked before anything is allocated, so these early returns have nothing
    // to free.
    XUString *algorithm = nullptr;
    XUStatus status = stringArgument(context, args, 1, &algorithm);
    if (status != XU_OK)
        return status;
    if (algorithm == nullptr)
        return XU_ARGERROR;
    XUScriptObject *key = args[0].objectValue;
    XUScriptObject *dataKey = nullptr;
    // A null key passes unchecked and later selects the String-key signature; a key that is
    // neither null nor a String must be a Data.
    if (key != nullptr && !isString(context, key)) {
        status = objectArgument(context, args, 0, XUSC_CLASS_DATA, &dataKey);
        if (status != XU_OK)
            return status;
    }

    XUString *s = textOf(object);
    XUNarrowString *narrow = nullptr;
    // These are session-encoding bytes, whereas rowEncrypt uses UTF-8, so the two rows can hand
    // Data different bytes for the same non-ASCII text.
    status = s->extHandle->stringToNarrow(s, &narrow, context->pool);
    if (status != XU_OK)
        return status;
    // TRUE asks for a copy of the bytes, which the next step relies on: the narrow string is
    // destroyed while the Data is still to be signed.
    XUScriptObject *data = languageOf(context)->dataWithBytes(
        context, narrow->stg, static_cast<XUMemSize>(narrow->len), TRUE, &status);
    destroyNarrow(narrow);
    if (data == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    const XUChar *signature = dataKey != nullptr ? kSignDataKey : kSignStringKey;
    status = context->scriptEngine.findAndCall(context, kSignName, signature, nullptr, data, args,
                                               2, result);
    languageOf(context)->releaseObject(context, data);
    return status;
}

/* (algorithm, key): Data's encrypt over the text's UTF-8 bytes. */
XUStatus rowEncrypt(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *result)
{
    result->objectValue = nullptr;
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUString *s = textOf(object);
    void *bytes = nullptr;
    size_t count = 0;
    XUStatus status = s->extHandle->stringToUTF8Bytes(s, context->pool, &bytes, &count);
    if (status != XU_OK)
        return status;
    // The Data takes over the UTF-8 block, so neither this row nor its error return frees it.
    XUScriptObject *data = temporaryData(context, bytes, count, &status);
    if (data == nullptr)
        return status;
    // The algorithm and key go on unchanged and are not checked for null here; Data's method gives
    // the verdict.
    status = callEncrypt(context, data, args, result);
    languageOf(context)->releaseObject(context, data);
    return status;
}

XUStatus rowDecryptText(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    result->objectValue = nullptr;
    XUScriptObject *plain = nullptr;
    // The String the row is called on plays no part: data, algorithm and key all come from the
    // arguments.
    XUStatus status = decrypt(context, args, numargs, &plain);
    if (status != XU_OK || plain == nullptr)
        return status;
    auto *bytes = reinterpret_cast<XUScriptData *>(plain);
    // The length is unsigned and the String's is signed, so a length above INT64_MAX would turn
    // negative in the cast below.
    if (bytes->length > static_cast<XUMemSize>(INT64_MAX))
        return scriptThrow(context, kNotUtf8);
    status = stringResult(context, bytes->data, static_cast<XUStrSize>(bytes->length), U_UTF8_CE,
                          result);
    // A failed conversion reaches the script as an exception with a readable message instead of a
    // bare status.
    return status == XU_OK ? XU_OK : scriptThrow(context, kNotUtf8);
}

XUStatus rowDecryptBytes(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                         cVal *result)
{
    result->objectValue = nullptr;
    XUScriptObject *plain = nullptr;
    XUStatus status = decrypt(context, args, numargs, &plain);
    // The Data is handed out as it is, with no check of its bytes, so this row also suits content
    // that is not text.
    if (status == XU_OK)
        result->objectValue = plain;
    return status;
}

} // namespace xuscstr

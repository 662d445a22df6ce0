/*
 * zip_entry.cc - the ArchiveEntry class of xuscript.lang: one archive
 * entry's name, raw bytes, modification Date and lengths, and its inflation
 * through zlib (zlib format first, then raw deflate). Inflated bytes are
 * only handed out when the stream ended at exactly the announced length and,
 * for entries read from an archive, their CRC-32 matches.
 */
#include "zip_classes.h"

#include "objects.h"
#include "scstring.h"

#include "../lang/lang_util.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace {

using xusclang::isA;

XUScriptArchiveEntry *asEntry(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptArchiveEntry *>(object);
}
XUScriptData *asData(XUScriptObject *object) { return reinterpret_cast<XUScriptData *>(object); }

/* ------------------------------------------------------------ zlib */

voidpf poolAlloc(voidpf opaque, uInt items, uInt size)
{
    // The product must fit size_t before it is used as a size. Where size_t has 32 bits, 65536
    // items of 65536 bytes would wrap to 0 and zlib would receive a block far too small.
    if (size != 0 && items > std::numeric_limits<size_t>::max() / size)
        return Z_NULL;
    return xumAlloc(static_cast<XUPoolh>(opaque), static_cast<XUMemSize>(items) * size, 0);
}

void poolFree(voidpf opaque, voidpf address)
{
    if (address != Z_NULL)
        xumRelease(static_cast<XUPoolh>(opaque), address);
}

/* One inflation attempt: raw selects raw deflate over the zlib format.
 * True when the stream ended having written exactly count bytes. */
bool inflateOnce(XUPoolh pool, const uint8_t *input, size_t inputLength, uint8_t *output,
                 size_t count, bool raw)
{
    z_stream stream;
    // zlib reads next_in, avail_in and the allocator fields during initialization, so they must be
    // defined before inflateInit. The opaque pointer carries the pool to poolAlloc and poolFree.
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = poolAlloc;
    stream.zfree = poolFree;
    stream.opaque = pool;
    // Negative window bits tell zlib to expect raw deflate, with no zlib header and no trailing
    // checksum; MAX_WBITS accepts every window size.
    int answer = raw ? inflateInit2(&stream, -MAX_WBITS) : inflateInit(&stream);
    if (answer != Z_OK)
        return false;
    /* zlib refuses NULL buffers even when nothing is to be read or written. */
    static uint8_t none[1];
    stream.next_in = const_cast<Bytef *>(input != nullptr ? input : none);
    stream.avail_in = static_cast<uInt>(input != nullptr ? inputLength : 0);
    stream.next_out = output != nullptr ? output : none;
    stream.avail_out = static_cast<uInt>(output != nullptr ? count : 0);
    do {
        uInt inBefore = stream.avail_in;
        uInt outBefore = stream.avail_out;
        // All input and the whole output buffer are supplied at once, hence Z_FINISH. Any answer
        // other than Z_OK ends the loop, errors included.
        answer = inflate(&stream, Z_FINISH);
        if (answer == Z_OK && inBefore == stream.avail_in && outBefore == stream.avail_out)
            break; /* no progress: never spin */
    } while (answer == Z_OK);
    // For a count of 100, a stream that ends after 80 bytes fails on total_out, and one that holds
    // 120 runs out of output space before Z_STREAM_END. inflateEnd then frees zlib's state on
    // success and failure alike.
    bool ended = answer == Z_STREAM_END && stream.total_out == count;
    inflateEnd(&stream);
    return ended;
}

/* Inflates the entry's bytes into output (count bytes): XU_OK, or XU_FAILED
 * when neither format ends the stream at the right length, or the CRC-32
 * differs. */
XUStatus inflateEntry(XUScriptArchiveEntry *entry, uint8_t *output, size_t count)
{
    XUScriptData *data = entry->data;
    const auto *input = data != nullptr ? static_cast<const uint8_t *>(data->data) : nullptr;
    size_t inputLength = input != nullptr ? data->length : 0;
    /* zlib counts in 32 bits; the lengths here are 32-bit header values. */
    if (inputLength > std::numeric_limits<uInt>::max())
        return XU_FAILED;
    // zlib's working memory comes from the entry's own pool.
    XUPoolh pool = entry->object.pool;
    /* An empty entry whose header gave no bytes of its (empty) stream. */
    if (inputLength == 0 && count == 0)
        return entry->hasCrc && entry->expectedCrc != 0 ? XU_FAILED : XU_OK;
    // Each attempt starts again at the beginning of input and output, so the second overwrites
    // whatever the first wrote. The CRC-32 is tested once, after an attempt has succeeded; a
    // mismatch there does not lead to another attempt.
    if (!inflateOnce(pool, input, inputLength, output, count, false) &&
        !inflateOnce(pool, input, inputLength, output, count, true))
        return XU_FAILED;
    if (entry->hasCrc && zipCrc32(output, count) != entry->expectedCrc)
        return XU_FAILED;
    return XU_OK;
}

/* ------------------------------------------------------------- rows */

/* Both constructors: the name copied, Data and Date retained. */
XUStatus construct(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   bool flagGiven)
{
    if (args == nullptr || numargs < (flagGiven ? 5 : 4) ||
        !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUScriptObject *data = args[1].objectValue;
    XUScriptObject *date = args[2].objectValue;
    if ((data != nullptr && !isA(context, data, XUSC_CLASS_DATA)) ||
        (date != nullptr && !isA(context, date, XUSC_CLASS_DATE)))
        return XU_ARGERROR;
    /* The length is a 32-bit header value. */
    if (args[3].uintValue > std::numeric_limits<uint32_t>::max())
        return XU_ARGERROR;
    // Everything that can fail comes before the first change to the entry, so an error leaves no
    // field set and no reference taken.
    XUStatus status = XU_OK;
    XUScriptObject *name = createString(context, xusclang::textOf(args[0].objectValue), &status);
    if (name == nullptr)
        return status != XU_OK ? status : XU_NOMEM;

    XUScriptArchiveEntry *entry = asEntry(object);
    entry->name = reinterpret_cast<XUScriptString *>(name);
    retainObject(data);
    entry->data = data != nullptr ? asData(data) : nullptr;
    retainObject(date);
    entry->modTime = reinterpret_cast<XUScriptDate *>(date);
    entry->uncompressLen = static_cast<uint32_t>(args[3].uintValue);
    if (flagGiven) {
        entry->dataIsCompressed = args[4].boolValue != 0 ? TRUE : FALSE;
    } else {
        // Without a flag the lengths decide: 120 bytes of data with an announced length of 300
        // count as compressed, 300 with 300 as stored. A missing Data has length 0.
        XUMemSize have = entry->data != nullptr ? entry->data->length : 0;
        entry->dataIsCompressed = have != entry->uncompressLen ? TRUE : FALSE;
    }
    // An entry built by a script has no checksum to compare with; zipGetEntry sets both fields
    // after construction.
    entry->hasCrc = FALSE;
    entry->expectedCrc = 0;
    return XU_OK;
}

XUStatus entryCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *)
{
    return construct(context, object, args, numargs, false);
}

XUStatus entryCreateFlagged(XUScriptContext *context, XUScriptObject *object, cVal *args,
                            int numargs, cVal *)
{
    return construct(context, object, args, numargs, true);
}

XUStatus entryDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptArchiveEntry *entry = asEntry(object);
    // The references are collected first and the fields cleared, so the entry no longer points to
    // any of the objects while they are being released.
    XUScriptObject *held[] = {entry->name != nullptr ? &entry->name->object : nullptr,
                              entry->data != nullptr ? &entry->data->object : nullptr,
                              entry->modTime != nullptr ? &entry->modTime->object : nullptr};
    entry->name = nullptr;
    entry->data = nullptr;
    entry->modTime = nullptr;
    for (XUScriptObject *o : held)
        releaseObject(context, o);
    return XU_OK;
}

/* uncompress(): a new Data of the inflated bytes; nothing is handed out
 * when the inflation or its check fails. */
XUStatus entryUncompress(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                         cVal *result)
{
    if (result != nullptr)
        result->objectValue = nullptr;
    XUScriptArchiveEntry *entry = asEntry(object);
    // The announced length comes from an archive header or from a script, so it is held against
    // the limit before that much memory is requested.
    if (entry->uncompressLen > zipEntryLimit(context))
        return XU_NOMEM;
    XUStatus status = XU_OK;
    XUScriptObject *out = dataWithBytes(context, nullptr, entry->uncompressLen, TRUE, &status);
    if (out == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // dataIsCompressed is not consulted: the bytes are always treated as a deflate stream. On
    // failure the new Data is released and result stays null.
    status = inflateEntry(entry, static_cast<uint8_t *>(asData(out)->data), entry->uncompressLen);
    if (status != XU_OK) {
        releaseObject(context, out);
        return status;
    }
    autorelObject(context, out);
    if (result != nullptr)
        result->objectValue = out;
    return XU_OK;
}

/* uncompress(target): into the target's bytes, which grow from the
 * target's own pool when too short. */
XUStatus entryUncompressInto(XUScriptContext *context, XUScriptObject *object, cVal *args,
                             int numargs, cVal *)
{
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    XUScriptArchiveEntry *entry = asEntry(object);
    XUScriptData *target = asData(args[0].objectValue);
    if (entry->uncompressLen > zipEntryLimit(context))
        return XU_NOMEM;
    // A buffer that is long enough is reused: a target of 500 bytes receiving 300 keeps its memory
    // and only its length drops to 300.
    if (target->data == nullptr || target->length < entry->uncompressLen) {
        XUPoolh pool = target->object.pool;
        void *bytes = nullptr;
        if (entry->uncompressLen > 0) {
            // The new block is obtained before the old one is given up, so a failed allocation
            // leaves the target as it was.
            bytes = xumAlloc(pool, entry->uncompressLen, 0);
            if (bytes == nullptr)
                return XU_NOMEM;
        }
        // Only memory the target owns is released. The replacement is owned by the target, and
        // with an announced length of 0 there is no block and nothing to own.
        if (target->release && target->data != nullptr)
            xumRelease(pool, target->data);
        target->data = bytes;
        target->release = bytes != nullptr ? TRUE : FALSE;
    }
    target->length = entry->uncompressLen;
    XUStatus status =
        inflateEntry(entry, static_cast<uint8_t *>(target->data), entry->uncompressLen);
    /* What a failed attempt wrote is no entry text: the target does not
     * keep it. */
    if (status != XU_OK && target->data != nullptr)
        std::memset(target->data, 0, target->length);
    return status;
}

// Hands out the entry's own Data, not a copy, so changes made through it are seen by a later
// uncompress(). A missing Data gives a null result.
XUStatus entryData(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr) {
        XUScriptData *data = asEntry(object)->data;
        result->objectValue = data != nullptr ? &data->object : nullptr;
    }
    return XU_OK;
}

XUStatus entryIsCompressed(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    xusclang::setBoolean(result, asEntry(object)->dataIsCompressed != FALSE);
    return XU_OK;
}

XUStatus entryModificationTime(XUScriptContext *, XUScriptObject *object, cVal *, int,
                               cVal *result)
{
    if (result != nullptr) {
        XUScriptDate *date = asEntry(object)->modTime;
        result->objectValue = date != nullptr ? &date->object : nullptr;
    }
    return XU_OK;
}

/* name(): a copy; a copy that cannot be made is a NULL result. */
XUStatus entryName(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result == nullptr)
        return XU_OK;
    result->objectValue = nullptr;
    XUScriptString *name = asEntry(object)->name;
    if (name == nullptr)
        return XU_OK;
    XUStatus status = XU_OK;
    XUScriptObject *copy = createString(context, &name->string, &status);
    if (copy != nullptr) {
        autorelObject(context, copy);
        result->objectValue = copy;
    }
    return XU_OK;
}

// The announced length as given to the constructor; nothing is inflated to find it.
XUStatus entryUncompressedLength(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                 cVal *result)
{
    if (result != nullptr)
        result->uintValue = asEntry(object)->uncompressLen;
    return XU_OK;
}

// The number of raw bytes held, compressed or not; 0 without a Data.
XUStatus entryLength(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr) {
        XUScriptData *data = asEntry(object)->data;
        result->uintValue = data != nullptr ? data->length : 0;
    }
    return XU_OK;
}

// The two uncompress rows share a name and differ only in their signature, which selects between a
// new Data and a given target.
XUScriptFunction entryMethods[] = {
    {XUScriptDestructorName, u"()v", entryDestroy},
    {u"uncompress", u"()lxuscript.lang.Data;", entryUncompress},
    {u"uncompress", u"(lxuscript.lang.Data;)v", entryUncompressInto},
    {u"data", u"()lxuscript.lang.Data;", entryData},
    {u"isCompressed", u"()b", entryIsCompressed},
    {u"modificationTime", u"()lxuscript.lang.Date;", entryModificationTime},
    {u"name", u"()lxuscript.lang.String;", entryName},
    {u"uncompressedLength", u"()u", entryUncompressedLength},
    {u"length", u"()u", entryLength},
};

// zipGetEntry picks the second constructor by its exact signature string, so a change here has to
// be made there too.
XUScriptFunction entryStatics[] = {
    {XUScriptConstructorName,
     u"(lxuscript.lang.String;lxuscript.lang.Data;lxuscript.lang.Date;u)v", entryCreate},
    {XUScriptConstructorName,
     u"(lxuscript.lang.String;lxuscript.lang.Data;lxuscript.lang.Date;ub)v", entryCreateFlagged},
};

XUScriptClassNativeMember entryMembers[] = {
    {u"XUBoolean", u"dataIsCompressed", C_BOOLEAN, nullptr},
    {u"XUScriptData *", u"data", C_OBJECT, u"xuscript.lang.Data"},
    {u"XUScriptDate *", u"modTime", C_OBJECT, u"xuscript.lang.Date"},
    {u"XUScriptString *", u"name", C_OBJECT, u"xuscript.lang.String"},
    {u"unsigned long", u"uncompressLen", C_NATIVE, nullptr},
    {u"uint32_t", u"expectedCrc", C_NATIVE, nullptr},
    {u"XUBoolean", u"hasCrc", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass archiveEntryClass = {
    u"ArchiveEntry",
    nullptr,
    nullptr,
    0,
    entryMethods,
    XUSC_ROW_COUNT(entryMethods),
    entryStatics,
    XUSC_ROW_COUNT(entryStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptArchiveEntry)),
    u"XUScriptArchiveEntry",
    entryMembers,
};

extern "C" uint64_t zipEntryLimit(XUScriptContext *context)
{
    // The kernel of the script's own handle takes precedence; the global one serves when the
    // context or its handle is missing.
    XUHndlp kernel = xuKernel;
    if (context != nullptr && context->scriptHandle != nullptr &&
        context->scriptHandle->exth.hndl != nullptr)
        kernel = context->scriptHandle->exth.hndl;
    if (kernel == nullptr)
        return XUSC_ZIP_DEFAULT_LIMIT;
    int64_t value = 0;
    size_t bytes = sizeof value;
    // An option that cannot be read and a value of 0 or below both fall back to the default,
    // 268435456 bytes. The limit therefore cannot be switched off by setting it to 0.
    if (xuOptionGet(kernel, XUSC_ZIP_LIMIT_OPTION, XUSC_ZIP_LIMIT_OPTION_UNITS, XU_OPT_INT, &value,
                    &bytes) != XU_OK ||
        value <= 0)
        return XUSC_ZIP_DEFAULT_LIMIT;
    return static_cast<uint64_t>(value);
}

extern "C" uint32_t zipCrc32(const void *bytes, size_t count)
{
    // This call returns zlib's starting value, which is also the result for a count of 0; bytes is
    // not read then.
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto *at = static_cast<const Bytef *>(bytes);
    /* crc32 takes 32-bit counts. */
    while (count > 0) {
        // Pieces are at most 1 GiB: a count of 2.5 GiB is taken as 1, 1 and 0.5 GiB. Passing the
        // running value back in gives the same result as a single pass.
        uInt piece = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
        crc = crc32(crc, at, piece);
        at += piece;
        count -= piece;
    }
    return static_cast<uint32_t>(crc);
}

/*
 * zip_archive.cc - the ArchiveFile and ZipArchive classes of xuscript.lang:
 * an archive's path, and a ZIP file indexed by walking its local headers
 * through the context's file engine, with entry data read on demand into
 * ArchiveEntry objects. Archives are only read; entry names are data and
 * never become paths.
 *
 * Sizes in the headers are not trusted: an entry whose data would run past
 * the end of the file fails the open, entry reads are capped, a short read
 * is a failure, and stored bytes must match their CRC-32.
 */
#include "zip_classes.h"

#include "io_engine.h"
#include "gvnothrow.hh"
#include "objects.h"
#include "scstring.h"

#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace xuscio;
using xusclang::isA;

// The signatures as le32 yields them: the bytes 'P', 'K', 3, 4 read as 0x04034b50. indexArchive
// switches on these four values, and any other value where a record should begin fails the whole
// open, so a file with something in front of its first local header is refused.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kDescriptor = 0x08074b50;

/* The streamed-entry scan reads this much at a time. */
constexpr size_t kScanPiece = 2048;

// The instance structures begin with their XUScriptObject, which makes these casts work.
// XUScriptZipArchive also repeats path directly after the object, as XUScriptArchiveFile has it,
// so archiveFilePath can read a ZipArchive through the other structure. A field placed before path
// in one of them would break that.
XUScriptZipArchive *asArchive(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptZipArchive *>(object);
}
XUScriptData *asData(XUScriptObject *object) { return reinterpret_cast<XUScriptData *>(object); }

// Assembled byte by byte, so the result does not depend on the host's byte order and p needs no
// alignment.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p)
{
    // Each byte is widened before its shift: p[3] promoted to a plain int and shifted by 24 would
    // run into the sign bit for values of 0x80 and above.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The records that may directly follow an entry without data. kDescriptor is left out because
// scanStreamed accepts a descriptor only together with its size field.
bool isHeaderSignature(uint32_t value)
{
    return value == kLocalHeader || value == kCentralHeader || value == kEndRecord;
}

/* --------------------------------------------------- reading the file */

/* Byte reads and positioning on an open file, in byte offsets. */
class Reader {
public:
    // The Reader borrows the file and never closes it; closeArchive does that. The size bounds
    // skip alone, since the reads find the end of the file by themselves.
    Reader(XUIoeFile *file, uint64_t size) : file_(file), size_(size) {}

    enum class Read { Complete, EndAtStart, Failed };

    /* count bytes, all of them; EndAtStart when the file ended before the
     * first byte. */
    Read exact(void *buffer, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            size_t n = count - done;
            void *at = static_cast<uint8_t *>(buffer) + done;
            // n goes in as the count wanted and comes back as the count delivered, which may be
            // smaller, so the loop asks again for the rest until count is reached.
            XUStatus status = ioeRead(file_, &at, &n, 0, 0, nullptr);
            done += n;
            if (status == XU_OK || status == IOE_PARTIAL) {
                // A successful read of no bytes counts as the end of the file; without this test
                // the loop would never finish.
                if (n == 0 && status == XU_OK)
                    break;
                continue;
            }
            if (status == IOE_EOF)
                break;
            return Read::Failed;
        }
        if (done == count)
            return Read::Complete;
        // Only an end on a record boundary is a regular end. With count 4, no bytes at all give
        // EndAtStart, while 2 bytes and then the end give Failed.
        return done == 0 ? Read::EndAtStart : Read::Failed;
    }

    /* Up to count bytes; false on a read error. */
    bool some(void *buffer, size_t count, size_t *got)
    {
        *got = 0;
        while (*got < count) {
            size_t n = count - *got;
            void *at = static_cast<uint8_t *>(buffer) + *got;
            XUStatus status = ioeRead(file_, &at, &n, 0, 0, nullptr);
            *got += n;
            // Unlike in exact, the end of the file is no failure here: got tells how much arrived,
            // and 0 means that nothing is left.
            if (status == IOE_EOF || (status == XU_OK && n == 0))
                return true;
            if (status != XU_OK && status != IOE_PARTIAL)
                return false;
        }
        return true;
    }

    // The engine's position is a token, not a byte offset, so it is converted before any
    // arithmetic; seek converts the other way.
    XUStatus position(uint64_t *offset)
    {
        uint64_t token = 0;
        XUStatus status = ioeGetPosition(file_, &token);
        if (status == XU_OK)
            status = ioePositionToOffset(file_, token, offset);
        return status;
    }

    XUStatus seek(uint64_t offset)
    {
        uint64_t token = 0;
        XUStatus status = ioeOffsetToPosition(file_, offset, &token);
        if (status == XU_OK)
            status = ioeSetPosition(file_, token);
        return status;
    }

    /* Moves count bytes on; a move past the end of the file is a truncated
     * archive. */
    bool skip(uint64_t count)
    {
        // The test subtracts from size_ because at + count could wrap, and count > size_ is
        // checked first so that the subtraction cannot. With size 1000 at offset 900, a skip of
        // 100 is allowed and lands on the end, while 101 is refused.
        uint64_t at = 0;
        if (position(&at) != XU_OK || count > size_ || at > size_ - count)
            return false;
        return seek(at + count) == XU_OK;
    }

    uint64_t size() const { return size_; }

private:
    XUIoeFile *file_;
    uint64_t size_;
};

/* ------------------------------------------------------- the index */

void releaseEntries(XUScriptContext *context, XUScriptZipArchive *archive)
{
    // The list is detached first and each next pointer is read before its entry is released. The
    // name is an object and is given up by reference; the entry itself goes back to the pool it
    // was allocated from.
    ZipEntry *entry = archive->entries;
    archive->entries = nullptr;
    while (entry != nullptr) {
        ZipEntry *next = entry->next;
        if (entry->name != nullptr)
            releaseObject(context, &entry->name->object);
        xumRelease(archive->object.pool, entry);
        entry = next;
    }
}

// Shared by open, close, the destructor and the failure path of open. Both fields are null
// afterwards, so a second call does nothing, and a null theFile is how the other methods recognize
// a closed archive.
void closeArchive(XUScriptContext *context, XUScriptZipArchive *archive)
{
    releaseEntries(context, archive);
    if (archive->theFile != nullptr)
        ioeClose(archive->theFile);
    archive->theFile = nullptr;
}

/* A streamed entry (no sizes in its header): its data ends at a data
 * descriptor whose compressed size matches the distance from the data's
 * start, which tells a real descriptor from its signature appearing by
 * chance inside the data. The scan starts after the name. */
bool scanStreamed(Reader &reader, ZipEntry *entry)
{
    // This is the position after the name, while dataOffset lies beyond the extra field as well.
    // The two differ by the extra length, and sizes must be measured from dataOffset.
    uint64_t start = 0;
    if (reader.position(&start) != XU_OK)
        return false;
    std::vector<uint8_t> buffer(kScanPiece);
    size_t have = 0;
    if (!reader.some(buffer.data(), buffer.size(), &have) || have < 4)
        return false;
    /* A header right away: the entry has no data. */
    if (isHeaderSignature(le32(buffer.data())))
        return reader.seek(start) == XU_OK;

    uint64_t bufferAt = start; /* file offset of buffer[0] */
    for (;;) {
        size_t i = 0;
        // A descriptor takes 16 bytes: signature, CRC-32, compressed size and uncompressed size. A
        // candidate is examined only when all 16 are in the buffer. The test for 'P', the first
        // byte of the signature, saves decoding four bytes at most positions.
        for (; i + 16 <= have; ++i) {
            if (buffer[i] != 'P' || le32(&buffer[i]) != kDescriptor)
                continue;
            uint64_t signatureAt = bufferAt + i;
            uint32_t compressedSize = le32(&buffer[i + 8]);
            // With data starting at offset 100, a signature at 350 is accepted only if its
            // compressed size says 250; the walk then goes on at 366. A signature lying in the
            // extra field, before the data, is passed over.
            if (signatureAt < entry->dataOffset ||
                signatureAt - entry->dataOffset != compressedSize)
                continue;
            entry->crc32 = le32(&buffer[i + 4]);
            entry->compressedSize = compressedSize;
            entry->uncompressedSize = le32(&buffer[i + 12]);
            return reader.seek(signatureAt + 16) == XU_OK;
        }
        /* Keep the unexamined tail: a descriptor may straddle the refill. */
        size_t keep = have - i;
        // After a full piece of 2048 bytes without a match, i is 2033 and the last 15 bytes move
        // to the front. bufferAt advances by the same 2033, so that bufferAt + i remains a true
        // file offset.
        std::memmove(buffer.data(), buffer.data() + i, keep);
        bufferAt += i;
        size_t got = 0;
        if (!reader.some(buffer.data() + keep, buffer.size() - keep, &got))
            return false;
        if (got == 0)
            return false; /* the file ended without a descriptor */
        have = keep + got;
    }
}

/* A local header, its signature read: the entry is indexed and the position
 * left at the next record. */
bool readLocalHeader(XUScriptContext *context, XUScriptZipArchive *archive, Reader &reader,
                     double modTime)
{
    // The four signature bytes are already consumed, so each offset below is 4 less than its
    // offset counted from the start of the record. The 26 bytes end just before the name.
    uint8_t header[26];
    if (reader.exact(header, sizeof header) != Reader::Read::Complete)
        return false;
    uint16_t version = le16(header + 0);
    uint16_t flags = le16(header + 2);
    uint16_t method = le16(header + 4);
    uint32_t crc = le32(header + 10);
    uint32_t compressedSize = le32(header + 14);
    uint32_t uncompressedSize = le32(header + 18);
    uint16_t nameLength = le16(header + 22);
    uint16_t extraLength = le16(header + 24);

    // The length is a 16-bit field, so a name claims at most 65535 bytes before the file has to
    // deliver them.
    std::vector<uint8_t> nameBytes(nameLength);
    if (nameLength > 0 && reader.exact(nameBytes.data(), nameLength) != Reader::Read::Complete)
        return false;
    /* "/" and the name bytes as Latin-1 characters. */
    std::vector<XUChar> nameText(static_cast<size_t>(nameLength) + 1);
    // The name "a.txt" is indexed as "/a.txt", and findEntry compares whole names, so lookups must
    // include the leading slash.
    nameText[0] = u'/';
    for (size_t i = 0; i < nameLength; ++i)
        nameText[i + 1] = nameBytes[i];

    uint64_t afterName = 0;
    if (reader.position(&afterName) != XU_OK)
        return false;
    auto *entry =
        static_cast<ZipEntry *>(xumAlloc(archive->object.pool, sizeof(ZipEntry), XU_MEM_ZERO));
    if (entry == nullptr)
        return false;
    XUStatus status = XU_OK;
    XUScriptObject *name = stringFromText(context, nameText.data(),
                                          static_cast<XUStrSize>(nameText.size()), &status);
    // The entry is not in the list yet and must be released here. Once linked below it belongs to
    // the archive, and a later failure leaves it to the closeArchive call in zipOpen.
    if (name == nullptr) {
        xumRelease(archive->object.pool, entry);
        return false;
    }
    entry->name = reinterpret_cast<XUScriptString *>(name);
    entry->compressed = method != 0 ? 1 : 0;
    entry->modTime = modTime;
    entry->compressedSize = compressedSize;
    entry->uncompressedSize = uncompressedSize;
    entry->crc32 = crc;
    entry->crcFollows = (flags & 0x0008) != 0 ? TRUE : FALSE;
    // For a record at offset 0 with a 5-byte name, afterName is 4 + 26 + 5 = 35; an extra field of
    // 28 bytes puts the data at 63. The extra field itself has not been read or skipped at this
    // point.
    entry->dataOffset = afterName + extraLength;
    entry->next = archive->entries;
    archive->entries = entry;

    // The usual case: the header gives the size, and one move passes the extra field and the data.
    // The sum is made in 64 bits, so large 32-bit sizes cannot wrap, and skip refuses to go past
    // the end of the file.
    if (compressedSize != 0)
        return reader.skip(static_cast<uint64_t>(extraLength) + compressedSize);
    if (uncompressedSize != 0 || (extraLength != 0 && extraLength != 16)) {
        /* Such a header from a streaming writer is followed by the two
         * bytes of an empty deflate stream before its data descriptor. */
        uint64_t extra = extraLength;
        // For version 20, an extra field of 28 bytes and no uncompressed size, the move is 28 + 2
        // = 30 bytes.
        if (version >= 20 && version <= 29 && extraLength != 0)
            extra += 2;
        return reader.skip(extra + uncompressedSize);
    }
    // Reached when both sizes are 0 and the extra field is 0 or 16 bytes long. The scan fills in
    // the sizes and the CRC-32 and consumes the descriptor, so indexArchive does not meet that
    // one.
    return scanStreamed(reader, entry);
}

/* The walk over the records; false when the archive is not one this reads. */
bool indexArchive(XUScriptContext *context, XUScriptZipArchive *archive, Reader &reader,
                  double modTime)
{
    // Each pass must start exactly on a signature, so every case has to consume its record
    // completely. The walk ends only with the file; an end record is stepped over like the others.
    for (;;) {
        uint8_t signature[4];
        Reader::Read read = reader.exact(signature, sizeof signature);
        if (read == Reader::Read::EndAtStart)
            return true;
        if (read == Reader::Read::Failed)
            return false;
        uint8_t record[42];
        switch (le32(signature)) {
        case kDescriptor: {
            if (reader.exact(record, 12) != Reader::Read::Complete)
                return false;
            /* The CRC-32 of an entry whose writer sent it after the data. */
            ZipEntry *last = archive->entries;
            // New entries are put at the head of the list, so the head is the entry just walked. A
            // CRC-32 that is already known is kept, and the descriptor's two sizes are read but
            // not used.
            if (last != nullptr && last->crcFollows && last->crc32 == 0)
                last->crc32 = le32(record);
            break;
        }
        case kCentralHeader:
            // These are the remaining 42 bytes of the fixed part. The lengths of the name, the
            // extra field and the comment stand at 24, 26 and 28, and all three parts are skipped:
            // the index is built from local headers alone.
            if (reader.exact(record, 42) != Reader::Read::Complete ||
                !reader.skip(static_cast<uint64_t>(le16(record + 24)) + le16(record + 26) +
                             le16(record + 28)))
                return false;
            break;
        case kEndRecord:
            // The remaining 18 bytes end with the length of the archive comment, which is skipped
            // too.
            if (reader.exact(record, 18) != Reader::Read::Complete ||
                !reader.skip(le16(record + 16)))
                return false;
            break;
        case kLocalHeader:
            if (!readLocalHeader(context, archive, reader, modTime))
                return false;
            break;
        default:
            return false;
        }
    }
}

// Matching is exact, case included. If a name occurs twice in the archive, the entry later in the
// file wins, because it is nearer the head of the list. len counts characters, hence the
// multiplication for memcmp.
ZipEntry *findEntry(XUScriptZipArchive *archive, XUScriptObject *name)
{
    const XUString *wanted = xusclang::textOf(name);
    for (ZipEntry *entry = archive->entries; entry != nullptr; entry = entry->next) {
        const XUString *have = &entry->name->string;
        if (have->len == wanted->len &&
            (have->len == 0 ||
             std::memcmp(have->stg, wanted->stg, static_cast<size_t>(have->len) * sizeof(XUChar)) ==
                 0))
            return entry;
    }
    return nullptr;
}

/* The entry's modification Date. */
XUScriptObject *entryDate(XUScriptContext *context, double datetime, XUStatus *status)
{
    cVal value;
    value.doubleValue = datetime;
    return newObject(context, &dateClass, &value, 1, u"(d)v", TRUE, status);
}

/* ------------------------------------------------- ArchiveFile rows */

XUStatus archiveFileCreate(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *)
{
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *copy = createString(context, xusclang::textOf(args[0].objectValue), &status);
    if (copy == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // The instance owns this copy until archiveFileDestroy releases it.
    reinterpret_cast<XUScriptArchiveFile *>(object)->path = reinterpret_cast<XUScriptString *>(copy);
    return XU_OK;
}

XUStatus archiveFileDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    auto *file = reinterpret_cast<XUScriptArchiveFile *>(object);
    XUScriptString *path = file->path;
    // The field is cleared before the release, so the instance never points to a string it no
    // longer holds.
    file->path = nullptr;
    if (path != nullptr)
        releaseObject(context, &path->object);
    return XU_OK;
}

XUStatus archiveFilePath(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                         cVal *result)
{
    XUScriptString *path = reinterpret_cast<XUScriptArchiveFile *>(object)->path;
    if (path == nullptr)
        return XU_ARGERROR;
    return xusclang::stringResult(context, path->string.stg,
                                  static_cast<size_t>(path->string.len), result);
}

/* -------------------------------------------------- ZipArchive rows */

XUStatus zipCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   cVal *)
{
    // These fields are set before the superclass constructor runs, so that closeArchive finds
    // nothing to release if that constructor fails.
    XUScriptZipArchive *archive = asArchive(object);
    archive->theFile = nullptr;
    archive->entries = nullptr;
    return constructSuperclass(context, object, u"(lxuscript.lang.String;)v", args, numargs);
}

// Covers only what ZipArchive adds; the path was stored by archiveFileCreate and is not touched
// here.
XUStatus zipDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    closeArchive(context, asArchive(object));
    return XU_OK;
}

/* open(): TRUE when the archive was indexed; every failure answers FALSE
 * with nothing left open. */
XUStatus zipOpen(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    xusclang::setBoolean(result, false);
    XUScriptZipArchive *archive = asArchive(object);
    XUExtensionh engine = fileEngine(context);
    PathText path = pathOf(archive->path != nullptr ? &archive->path->object : nullptr);
    if (engine == nullptr || path.text == nullptr)
        return XU_OK;
    /* A second open starts from scratch. */
    closeArchive(context, archive);

    XUIoeOpenBlock block;
    ioeOpenBlockInit(&block, IOE_ACCESS_READ, 0);
    XUStatus status = XU_FAILED;
    archive->theFile =
        ioeOpen(engine, path.text, path.units, &block, 0, nullptr, "zipFile", &status, nullptr);
    if (archive->theFile == nullptr)
        return XU_OK;

    double modTime = 0;
    // The starting value puts no bound on skip; FILESIZE, when the attributes deliver it, replaces
    // it with the real one. The inner block ends the life of the attributes object before the walk
    // begins.
    uint64_t size = std::numeric_limits<uint64_t>::max();
    {
        PathAttributes attributes(context, path);
        if (!attributes.doubleValue(u"MODTIME", &modTime))
            modTime = 0;
        attributes.value(u"FILESIZE", &size);
    }
    Reader reader(archive->theFile, size);
    bool indexed = false;
    // The walk uses std::vector, whose allocation can throw. The call runs inside gvNoThrow, and
    // indexed stays false unless indexArchive returned normally.
    status = gvNoThrow([&] { indexed = indexArchive(context, archive, reader, modTime); });
    if (!indexed) {
        // A failed walk may already have linked entries, so the partial index is dropped together
        // with the file.
        closeArchive(context, archive);
        return status == XU_NOMEM ? status : XU_OK;
    }
    xusclang::setBoolean(result, true);
    return XU_OK;
}

XUStatus zipClose(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    closeArchive(context, asArchive(object));
    return XU_OK;
}

XUStatus zipEntryExists(XUScriptContext *context, XUScriptObject *object, cVal *args,
                        int numargs, cVal *result)
{
    XUScriptZipArchive *archive = asArchive(object);
    if (archive->theFile == nullptr || args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObject *name = args[0].objectValue;
    if (name != nullptr && !isA(context, name, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    // A null or empty name is a valid question answered with FALSE, whereas a closed archive or an
    // argument that is no String is an error.
    bool found = name != nullptr && xusclang::textOf(name)->len > 0 &&
                 findEntry(archive, name) != nullptr;
    xusclang::setBoolean(result, found);
    return XU_OK;
}

/* getEntry(name): the entry's bytes read now; NULL for no such entry. */
XUStatus zipGetEntry(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    XUScriptZipArchive *archive = asArchive(object);
    if (archive->theFile == nullptr || args == nullptr || numargs < 1)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    XUScriptObject *name = args[0].objectValue;
    if (name != nullptr && !isA(context, name, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    if (name == nullptr || xusclang::textOf(name)->len == 0)
        return XU_OK;
    ZipEntry *entry = findEntry(archive, name);
    if (entry == nullptr)
        return XU_OK;
    // Checked before the allocation, on the number of bytes about to be read. The inflated size is
    // held against the same limit later, when the entry is uncompressed.
    if (entry->compressedSize > zipEntryLimit(context))
        return XU_NOMEM;

    XUStatus status = XU_OK;
    XUScriptObject *data = dataWithBytes(context, nullptr, entry->compressedSize, TRUE, &status);
    if (data == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // Only seek and exact are used here and neither looks at the size, so no real file size is
    // needed.
    Reader reader(archive->theFile, std::numeric_limits<uint64_t>::max());
    status = reader.seek(entry->dataOffset);
    if (status == XU_OK && entry->compressedSize > 0 &&
        reader.exact(asData(data)->data, entry->compressedSize) != Reader::Read::Complete)
        status = XU_FAILED;
    /* Stored bytes are the entry's text: they must be whole and intact. */
    if (status == XU_OK && !entry->compressed &&
        (entry->compressedSize != entry->uncompressedSize ||
         zipCrc32(asData(data)->data, entry->compressedSize) != entry->crc32))
        status = XU_FAILED;
    XUScriptObject *date = nullptr;
    if (status == XU_OK)
        date = entryDate(context, entry->modTime, &status);
    if (status != XU_OK) {
        releaseObject(context, data);
        return status;
    }

    // The order has to match the signature passed below and the argument positions that construct
    // reads in zip_entry.cc: name, data, date, uncompressed length, compressed flag.
    cVal params[5];
    params[0].objectValue = &entry->name->object;
    params[1].objectValue = data;
    params[2].objectValue = date;
    params[3].uintValue = entry->uncompressedSize;
    params[4].uintValue = 0;
    params[4].boolValue = entry->compressed == 1 ? TRUE : FALSE;
    XUScriptObject *made = newObject(
        context, &archiveEntryClass, params, 5,
        u"(lxuscript.lang.String;lxuscript.lang.Data;lxuscript.lang.Date;ub)v", TRUE, &status);
    // The new entry has retained the Data in its constructor, so the local reference is dropped
    // whether or not the entry was made.
    releaseObject(context, data);
    if (made == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // This must follow the construction, because construct resets both fields. With hasCrc set,
    // inflateEntry compares the inflated bytes with this value.
    auto *archiveEntry = reinterpret_cast<XUScriptArchiveEntry *>(made);
    archiveEntry->expectedCrc = entry->crc32;
    archiveEntry->hasCrc = TRUE;
    if (result != nullptr)
        result->objectValue = made;
    return XU_OK;
}

/* entries(): copies of the names, newest entry first. */
XUStatus zipEntries(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptZipArchive *archive = asArchive(object);
    if (archive->theFile == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    XUScriptLanguagePackage *lang = xusclang::languageOf(context);
    if (lang == nullptr || lang->newObjArray == nullptr || lang->arrayAddObj == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *array = lang->newObjArray(context, 20, &status);
    if (array == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // The local reference to each copy is released right after the add, on success and on failure
    // alike. A name that occurs twice in the archive is listed twice.
    for (ZipEntry *entry = archive->entries; entry != nullptr; entry = entry->next) {
        XUScriptObject *copy = createString(context, &entry->name->string, &status);
        if (copy == nullptr) {
            releaseObject(context, array);
            return status != XU_OK ? status : XU_NOMEM;
        }
        status = lang->arrayAddObj(context, array, copy);
        releaseObject(context, copy);
        if (status != XU_OK) {
            releaseObject(context, array);
            return status;
        }
    }
    autorelObject(context, array);
    if (result != nullptr)
        result->objectValue = array;
    return XU_OK;
}

/* fileHasEntry and entryInFile: an archive of the path, opened, asked and
 * released. */
XUStatus askArchive(XUScriptContext *context, cVal *args, int numargs, const XUChar *method,
                    const XUChar *signature, cVal *result)
{
    if (args == nullptr || numargs < 2 || args[0].objectValue == nullptr ||
        args[1].objectValue == nullptr)
        return XU_ARGERROR;
    XUScriptClass *zipClass = xusclang::langClass(context, XUSC_CLASS_ZIPARCHIVE);
    if (zipClass == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    // The types of the arguments are not checked here: the constructor rejects a path that is no
    // String, and the method called below does the same for the name.
    XUScriptObject *archive =
        newObject(context, zipClass, &args[0], 1, u"(lxuscript.lang.String;)v", FALSE, &status);
    if (archive == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    cVal opened{};
    // The Boolean in opened is not examined. If open() answered FALSE, theFile is null and the
    // next call returns XU_ARGERROR, so a file that cannot be opened is an error here and not a
    // FALSE answer.
    status = findAndCall(context, u"open", u"()b", nullptr, archive, nullptr, 0, &opened);
    if (status == XU_OK) {
        /* A closed archive refuses the question. */
        cVal answer{};
        status = findAndCall(context, method, signature, nullptr, archive, &args[1], 1, &answer);
        if (status == XU_OK && result != nullptr)
            *result = answer;
    }
    // An ArchiveEntry in the answer outlives the archive, because getEntry read its bytes into a
    // separate Data and its constructor copied the name.
    releaseObject(context, archive);
    return status;
}

XUStatus zipFileHasEntry(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                         cVal *result)
{
    return askArchive(context, args, numargs, u"entryExists", u"(lxuscript.lang.String;)b",
                      result);
}

XUStatus zipEntryInFile(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    return askArchive(context, args, numargs, u"getEntry",
                      u"(lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;", result);
}

/* ------------------------------------------------------------ tables */

XUScriptFunction archiveFileMethods[] = {
    {XUScriptDestructorName, u"()v", archiveFileDestroy},
    {u"getEntry", u"(lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;", nullptr},
    {u"entryExists", u"(lxuscript.lang.String;)b", nullptr},
    {u"open", u"()b", nullptr},
    {u"close", u"()v", nullptr},
    {u"path", u"()lxuscript.lang.String;", archiveFilePath},
};

// The rows with a null function declare names and signatures that have no native code in
// ArchiveFile. zipMethods and zipStatics list the same pairs with functions, so the strings must
// stay identical in both places.
XUScriptFunction archiveFileStatics[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.String;)v", archiveFileCreate},
    {u"fileHasEntry", u"(lxuscript.lang.String;lxuscript.lang.String;)b", nullptr},
    {u"entryInFile",
     u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;", nullptr},
};

// Member tables are passed without a count and end with a null row, unlike the function tables,
// whose lengths come from XUSC_ROW_COUNT.
XUScriptClassNativeMember archiveFileMembers[] = {
    {u"XUScriptString *", u"path", C_OBJECT, u"xuscript.lang.String"},
    {nullptr, nullptr, 0, nullptr},
};

XUScriptFunction zipMethods[] = {
    {XUScriptDestructorName, u"()v", zipDestroy},
    {u"getEntry", u"(lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;", zipGetEntry},
    {u"entryExists", u"(lxuscript.lang.String;)b", zipEntryExists},
    {u"open", u"()b", zipOpen},
    {u"close", u"()v", zipClose},
    {u"entries", u"()lxuscript.lang.ObjectArray;", zipEntries},
};

XUScriptFunction zipStatics[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.String;)v", zipCreate},
    {u"fileHasEntry", u"(lxuscript.lang.String;lxuscript.lang.String;)b", zipFileHasEntry},
    {u"entryInFile",
     u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;",
     zipEntryInFile},
};

// Only the fields ZipArchive adds; path is declared by archiveFileMembers.
XUScriptClassNativeMember zipMembers[] = {
    {u"XUIOEh", u"theFile", C_NATIVE, nullptr},
    {u"ZipEntry", u"entries", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass archiveFileClass = {
    u"ArchiveFile",
    nullptr,
    nullptr,
    0,
    archiveFileMethods,
    XUSC_ROW_COUNT(archiveFileMethods),
    archiveFileStatics,
    XUSC_ROW_COUNT(archiveFileStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptArchiveFile)),
    u"XUScriptArchiveFile",
    archiveFileMembers,
};

// The zeroed allocation leaves each field not assigned below null or 0. Only the record lives in
// the pool: the tables, the names and the superclass record are static. The result is null when
// there is no pool or no memory.
extern "C" XUScriptClass *zipArchiveClassCreate(XUPoolh pool)
{
    if (pool == nullptr)
        return nullptr;
    auto *record = static_cast<XUScriptClass *>(xumAlloc(pool, sizeof(XUScriptClass), XU_MEM_ZERO));
    if (record == nullptr)
        return nullptr;
    record->name = u"ZipArchive";
    record->superClass = &archiveFileClass;
    record->methods = zipMethods;
    record->methodCount = XUSC_ROW_COUNT(zipMethods);
    record->staticFunctions = zipStatics;
    record->staticFunctionCount = XUSC_ROW_COUNT(zipStatics);
    record->instanceSize = static_cast<int32_t>(sizeof(XUScriptZipArchive));
    record->instanceStructureName = u"XUScriptZipArchive";
    record->instanceMemberDeclarations = zipMembers;
    return record;
}

// Gives a block back to the pool it came from; a null pool or address makes the call do nothing.
extern "C" void archivePoolFree(XUPoolh pool, void *address)
{
    if (pool != nullptr && address != nullptr)
        xumRelease(pool, address);
}

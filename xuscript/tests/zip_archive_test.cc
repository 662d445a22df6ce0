/*
 * zip_archive_test.cc - ZipArchive and ArchiveEntry over archives built
 * here with zlib: stored, raw-deflated, zlib-wrapped and streamed entries
 * read back intact; damaged archives (bad bytes, bad CRC-32, truncation,
 * lying sizes) give a status or a refused open, never wrong bytes.
 */
#include "classes_fixture.h"
#include "temp_dir.h"

#include "../classes/io/zip_classes.h"

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace classtest;
using xusctest::TempDir;

/* ---------------------------------------------------- archive maker */

enum class Kind { Stored, Raw, Zlib };

// One entry to be written by buildZip. The content is the plain text; kind decides how its bytes
// are stored.
struct Item {
    std::string name;
    std::string content;
    Kind kind = Kind::Stored;
    bool streamed = false;  /* sizes and CRC in a data descriptor */
};

// Writes the low byte first, as ZIP records require, and drops bits above the sixteenth.
void put16(std::string &out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04, which begin with "PK".
void put32(std::string &out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::string deflateRaw(const std::string &text)
{
    z_stream z{};
    // Negative window bits make zlib write a bare deflate stream without its header and checksum,
    // which is what ZIP entries normally hold.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest possible output, so the single Z_FINISH call below has room
    // to reach the end of the stream.
    std::string out(deflateBound(&z, text.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused rest of the buffer; total_out is the real length.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Makes a stream with the zlib header and trailer. buildZip marks it with the same method number
// as a raw one, so the reader has to tell the two apart from the bytes.
std::string deflateZlib(const std::string &text)
{
    // Holds the capacity going into compress2 and the written length coming out.
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                        reinterpret_cast<const Bytef *>(text.data()), text.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

uint32_t crcOf(const std::string &s)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(s.data()), static_cast<uInt>(s.size())));
}

// The offsets let a test damage a chosen field. Within a local header the CRC is at 14, the
// compressed size at 18, the uncompressed size at 22 and the name at 30.
struct Built {
    std::string bytes;
    std::vector<size_t> dataAt;  /* offset of each item's data */
    std::vector<size_t> headerAt;
};

/* Local headers (with descriptors for streamed items), then a central
 * directory and an end record with a comment, as archivers write them. */
Built buildZip(const std::vector<Item> &items)
{
    Built b;
    std::string central;
    for (const Item &item : items) {
        std::string data = item.kind == Kind::Stored ? item.content
                           : item.kind == Kind::Raw  ? deflateRaw(item.content)
                                                     : deflateZlib(item.content);
        // The checksum covers the plain content, not the stored bytes, so it can be checked after
        // inflation.
        uint32_t crc = crcOf(item.content);
        // Bit 3 announces that CRC and sizes follow the data in a descriptor.
        uint32_t flags = item.streamed ? 8 : 0;
        uint32_t method = item.kind == Kind::Stored ? 0 : 8;
        size_t at = b.bytes.size();
        b.headerAt.push_back(at);
        put32(b.bytes, 0x04034b50);
        put16(b.bytes, 20);
        put16(b.bytes, flags);
        put16(b.bytes, method);
        put32(b.bytes, 0); /* time, date */
        // A streamed item leaves this and both sizes zero, as a writer must that does not yet know
        // them. A reader cannot skip such data by the header alone.
        put32(b.bytes, item.streamed ? 0 : crc);
        put32(b.bytes, item.streamed ? 0 : static_cast<uint32_t>(data.size()));
        put32(b.bytes, item.streamed ? 0 : static_cast<uint32_t>(item.content.size()));
        put16(b.bytes, static_cast<uint32_t>(item.name.size()));
        put16(b.bytes, 0);
        b.bytes += item.name;
        // Taken after header and name: a first item called a.txt has its data at 30 + 5 = 35.
        b.dataAt.push_back(b.bytes.size());
        b.bytes += data;
        // The descriptor is 16 bytes: signature, CRC, compressed size, uncompressed size.
        if (item.streamed) {
            put32(b.bytes, 0x08074b50);
            put32(b.bytes, crc);
            put32(b.bytes, static_cast<uint32_t>(data.size()));
            put32(b.bytes, static_cast<uint32_t>(item.content.size()));
        }
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put32(central, 0);
        // The central directory gets the real CRC and sizes even for streamed items. Tests that
        // damage a local header or descriptor therefore leave a correct copy here.
        put32(central, crc);
        put32(central, static_cast<uint32_t>(data.size()));
        put32(central, static_cast<uint32_t>(item.content.size()));
        put16(central, static_cast<uint32_t>(item.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, static_cast<uint32_t>(at));
        central += item.name;
    }
    // Noted before the directory is appended, because the end record has to point to its start.
    size_t centralAt = b.bytes.size();
    b.bytes += central;
    put32(b.bytes, 0x06054b50);
    put32(b.bytes, 0);
    // The count is written twice: entries on this disk and entries in total.
    put16(b.bytes, static_cast<uint32_t>(items.size()));
    put16(b.bytes, static_cast<uint32_t>(items.size()));
    put32(b.bytes, static_cast<uint32_t>(central.size()));
    put32(b.bytes, static_cast<uint32_t>(centralAt));
    // Length of the archive comment; it must match the text appended next.
    put16(b.bytes, 7);
    b.bytes += "comment";
    return b;
}

/* Long enough that deflate really compresses it. */
const std::string kPoem =
    "Over the hills and far away, the river runs to the sea; over the hills "
    "and far away, the river runs to the sea. Nothing repeats quite like a poem.\n";

class ZipArchiveTest : public ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        ASSERT_FALSE(tmp.path.empty());
    }

    /* A ZipArchive of the file, owned by the context's list. */
    XUScriptObject *archive(const std::string &name)
    {
        XUStatus status = XU_OK;
        cVal arg = O(string(tmp.wide(name)));
        XUScriptObject *a = newObject(context, langClass(XUSC_CLASS_ZIPARCHIVE), &arg, 1,
                                      u"(lxuscript.lang.String;)v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return a;
    }
    // A refused archive is a FALSE result with status XU_OK; an error status would be a test
    // failure.
    bool open(XUScriptObject *a)
    {
        cVal r{};
        EXPECT_EQ(call(a, u"open", u"()b", {}, &r), XU_OK);
        return r.boolValue != 0;
    }
    /* An archive of the bytes, opened. */
    XUScriptObject *opened(const std::string &bytes, bool expectOpen = true)
    {
        // Every archive gets the same file name, so a test has to be done with one before it makes
        // the next.
        tmp.put("a.zip", bytes);
        XUScriptObject *a = archive("a.zip");
        EXPECT_EQ(open(a), expectOpen);
        return a;
    }

    XUStatus getEntry(XUScriptObject *a, const std::u16string &name, XUScriptObject **entry)
    {
        cVal r{};
        // Filled with a value that is not null, so that a null entry proves the method wrote its
        // answer. After a failure the pointer may still hold this value and must not be used.
        r.objectValue = reinterpret_cast<XUScriptObject *>(0x1);
        XUStatus status = call(a, u"getEntry",
                               u"(lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;",
                               {O(string(name))}, &r);
        *entry = r.objectValue;
        return status;
    }
    // Sets the text on success alone; on failure it checks instead that no Data came back.
    XUStatus uncompress(XUScriptObject *entry, std::string *text)
    {
        cVal r{};
        XUStatus status = call(entry, u"uncompress", u"()lxuscript.lang.Data;", {}, &r);
        if (status == XU_OK)
            *text = bytesOf(r.objectValue);
        else
            EXPECT_EQ(r.objectValue, nullptr) << "a failed inflation hands out no bytes";
        return status;
    }
    /* The entry's text whichever way it is kept, or "<status>". */
    std::string textOfEntry(XUScriptObject *a, const std::u16string &name)
    {
        XUScriptObject *entry = nullptr;
        XUStatus status = getEntry(a, name, &entry);
        if (status != XU_OK)
            return "<" + std::to_string(status) + ">";
        if (entry == nullptr)
            return "<none>";
        // Stored entries are read with data, compressed ones with uncompress, as a script would do
        // after asking isCompressed.
        if (!boolOf(entry, u"isCompressed")) {
            cVal data{};
            EXPECT_EQ(call(entry, u"data", u"()lxuscript.lang.Data;", {}, &data), XU_OK);
            return bytesOf(data.objectValue);
        }
        std::string text;
        status = uncompress(entry, &text);
        return status == XU_OK ? text : "<" + std::to_string(status) + ">";
    }
    bool boolOf(XUScriptObject *o, const char16_t *method)
    {
        cVal r{};
        EXPECT_EQ(call(o, method, u"()b", {}, &r), XU_OK);
        return r.boolValue != 0;
    }
    uint64_t unsignedOf(XUScriptObject *o, const char16_t *method)
    {
        cVal r{};
        EXPECT_EQ(call(o, method, u"()u", {}, &r), XU_OK);
        return r.uintValue;
    }
    std::vector<std::u16string> names(XUScriptObject *a)
    {
        cVal r{};
        EXPECT_EQ(call(a, u"entries", u"()lxuscript.lang.ObjectArray;", {}, &r), XU_OK);
        std::vector<std::u16string> out;
        auto *array = reinterpret_cast<XUScriptObjectArray *>(r.objectValue);
        // A null array gives an empty list, so a size check fails cleanly instead of crashing.
        for (int64_t i = 0; array != nullptr && i < static_cast<int64_t>(array->count); ++i)
            out.push_back(textOf(static_cast<XUScriptObject **>(array->theArray)[i]));
        return out;
    }
    // Same form as the failures from textOfEntry, so the two can be compared directly.
    static std::string status(XUStatus s) { return "<" + std::to_string(s) + ">"; }

    TempDir tmp{"ziptest"};
};

/* --------------------------------------------------------- intact */

TEST_F(ZipArchiveTest, EveryWayOfStoringAnEntryReadsBackItsText)
{
    const std::string stored = "stored text\n";
    /* Stored data that holds a descriptor signature by chance: the real
     * descriptor is the one whose size matches. */
    const std::string decoy = std::string("abcPK\x07\x08", 7) + "zzzzzzzzzzzzzzzz tail";
    // The streamed entries stand in the middle, so the ones after them can be found only if the
    // end of the streamed data was located correctly. In decoy.bin the false signature sits at
    // offset 3 and is followed by a run of z, so its would-be size reads 0x7a7a7a7a and not 3.
    Built b = buildZip({{"plain.txt", stored, Kind::Stored},
                        {"raw.txt", kPoem, Kind::Raw},
                        {"wrapped.txt", kPoem + "wrapped", Kind::Zlib},
                        {"streamed.txt", kPoem + "streamed", Kind::Raw, true},
                        {"decoy.bin", decoy, Kind::Stored, true},
                        {"empty.txt", "", Kind::Stored},
                        {"after.txt", "last", Kind::Stored}});
    XUScriptObject *a = opened(b.bytes);
    const struct {
        const char16_t *name;
        std::string want;
        bool compressed;
    } cases[] = {
        {u"/plain.txt", stored, false},
        {u"/raw.txt", kPoem, true},
        {u"/wrapped.txt", kPoem + "wrapped", true},
        {u"/streamed.txt", kPoem + "streamed", true},
        {u"/decoy.bin", decoy, false},
        {u"/empty.txt", "", false},
        {u"/after.txt", "last", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        XUScriptObject *entry = nullptr;
        ASSERT_EQ(getEntry(a, c.name, &entry), XU_OK);
        ASSERT_NE(entry, nullptr);
        // Both deflate forms count as compressed, while a stored entry does not, even when it is
        // streamed or empty.
        EXPECT_EQ(boolOf(entry, u"isCompressed"), c.compressed);
        EXPECT_EQ(unsignedOf(entry, u"uncompressedLength"), c.want.size());
        EXPECT_EQ(textOfEntry(a, c.name), c.want);
    }
    /* Names are found only with their leading "/". */
    XUScriptObject *entry = nullptr;
    // A name that is not found is not an error: the status is XU_OK and the entry null.
    EXPECT_EQ(getEntry(a, u"plain.txt", &entry), XU_OK);
    EXPECT_EQ(entry, nullptr);
}

TEST_F(ZipArchiveTest, IndexListsNewestFirstAndTheLaterDuplicateWins)
{
    Built b = buildZip({{"same", "first", Kind::Stored},
                        {std::string("caf\xe9"), "latin", Kind::Stored},
                        {"same", "second", Kind::Raw}});
    XUScriptObject *a = opened(b.bytes);
    EXPECT_EQ(names(a), (std::vector<std::u16string>{u"/same", u"/caf\u00e9", u"/same"}));
    // The index lists the last entry first and a lookup takes the first match, so the second
    // "same" hides the older one, though both stay listed.
    EXPECT_EQ(textOfEntry(a, u"/same"), "second");
    EXPECT_EQ(textOfEntry(a, u"/caf\u00e9"), "latin");

    const struct {
        const char16_t *name;
        bool exists;
    } asks[] = {{u"/same", true}, {u"/caf\u00e9", true}, {u"/nope", false}, {u"", false}};
    for (const auto &ask : asks) {
        cVal r{};
        ASSERT_EQ(call(a, u"entryExists", u"(lxuscript.lang.String;)b", {O(string(ask.name))}, &r),
                  XU_OK);
        EXPECT_EQ(r.boolValue != 0, ask.exists);
    }
    cVal r{};
    // A null name is answered with FALSE like an unknown one, not with an error.
    EXPECT_EQ(call(a, u"entryExists", u"(lxuscript.lang.String;)b", {O(nullptr)}, &r), XU_OK);
    EXPECT_EQ(r.boolValue, 0);

    /* close then open builds the index again; a closed archive refuses. */
    ASSERT_EQ(call(a, u"close", u"()v"), XU_OK);
    XUScriptObject *entry = nullptr;
    // After close the three readers give XU_ARGERROR, which keeps a closed archive apart from an
    // archive that lacks the name.
    EXPECT_EQ(getEntry(a, u"/same", &entry), XU_ARGERROR);
    EXPECT_EQ(call(a, u"entryExists", u"(lxuscript.lang.String;)b", {O(string(u"/same"))}),
              XU_ARGERROR);
    EXPECT_EQ(call(a, u"entries", u"()lxuscript.lang.ObjectArray;"), XU_ARGERROR);
    EXPECT_TRUE(open(a));
    EXPECT_EQ(names(a).size(), 3u);
    EXPECT_TRUE(open(a)) << "a second open replaces the first";
    EXPECT_EQ(names(a).size(), 3u);
    EXPECT_EQ(callText(a, u"path", u"()lxuscript.lang.String;"), tmp.wide("a.zip"));

    /* The base class only holds the path; its readers are ZipArchive's. */
    XUStatus st = XU_OK;
    cVal arg = O(string(tmp.wide("a.zip")));
    XUScriptObject *base = newObject(context, langClass(XUSC_CLASS_ARCHIVEFILE), &arg, 1,
                                     u"(lxuscript.lang.String;)v", TRUE, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(callText(base, u"path", u"()lxuscript.lang.String;"), tmp.wide("a.zip"));
    // The inherited open has no body of its own on the base class and reports a virtual call.
    EXPECT_EQ(call(base, u"open", u"()b"), SCRIPT_VIRTUALCALL);
}

TEST_F(ZipArchiveTest, EntryKeepsItsDataDateAndNameAfterTheArchiveGoes)
{
    Built b = buildZip({{"doc.txt", kPoem, Kind::Raw}});
    tmp.put("a.zip", b.bytes);
    // The time is taken from the file itself, since the entries built here carry zero for date and
    // time.
    struct stat st {};
    ASSERT_EQ(::stat(tmp.at("a.zip").c_str(), &st), 0);

    cVal r{};
    // The static method opens the file, finds the entry and returns it without giving the test an
    // archive object. The entry therefore has to carry its own data, as the calls below need.
    ASSERT_EQ(callStatic(u"ZipArchive", u"entryInFile",
                         u"(lxuscript.lang.String;lxuscript.lang.String;)"
                         u"lxuscript.lang.ArchiveEntry;",
                         {O(string(tmp.wide("a.zip"))), O(string(u"/doc.txt"))}, &r),
              XU_OK);
    XUScriptObject *entry = r.objectValue;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(callText(entry, u"name", u"()lxuscript.lang.String;"), u"/doc.txt");
    // length counts the stored, compressed bytes; uncompressedLength counts the text.
    EXPECT_EQ(unsignedOf(entry, u"length"), deflateRaw(kPoem).size());
    std::string text;
    EXPECT_EQ(uncompress(entry, &text), XU_OK);
    EXPECT_EQ(text, kPoem);

    /* The archive file's modification time, on the 1960 epoch. */
    cVal date{};
    ASSERT_EQ(call(entry, u"modificationTime", u"()lxuscript.lang.Date;", {}, &date), XU_OK);
    ASSERT_NE(date.objectValue, nullptr);
    EXPECT_EQ(date.objectValue->classDefinition, langClass(XUSC_CLASS_DATE));
    // 315619200 is 3653 days of 86400 seconds, the distance from 1960 to 1970 with its three leap
    // days. The tolerance of one second allows for fractions.
    EXPECT_NEAR(reinterpret_cast<XUScriptDate *>(date.objectValue)->datetime,
                static_cast<double>(st.st_mtime) + 315619200.0, 1.0);

    // An absent entry in a readable archive is a plain FALSE, while an archive that cannot be
    // opened is an error, so a caller can tell the two apart.
    const struct {
        std::u16string archive, entry;
        XUStatus status;
        bool answer;
    } asks[] = {
        {tmp.wide("a.zip"), u"/doc.txt", XU_OK, true},
        {tmp.wide("a.zip"), u"/other", XU_OK, false},
        {tmp.wide("missing.zip"), u"/doc.txt", XU_ARGERROR, false},
    };
    for (const auto &ask : asks) {
        cVal answer{};
        EXPECT_EQ(callStatic(u"ZipArchive", u"fileHasEntry",
                             u"(lxuscript.lang.String;lxuscript.lang.String;)b",
                             {O(string(ask.archive)), O(string(ask.entry))}, &answer),
                  ask.status);
        EXPECT_EQ(answer.boolValue != 0, ask.answer);
    }
    EXPECT_EQ(callStatic(u"ZipArchive", u"fileHasEntry",
                         u"(lxuscript.lang.String;lxuscript.lang.String;)b",
                         {O(nullptr), O(string(u"/doc.txt"))}),
              XU_ARGERROR);
}

/* A writer that streams an empty deflated entry puts no sizes in its
 * header, an extra field, the two bytes of an empty stream and a
 * descriptor; the entries after it must still be found. */
TEST_F(ZipArchiveTest, StreamedEmptyEntryWithExtraFieldIsSkipped)
{
    // Written by hand because buildZip makes no extra fields and leaves an empty item's sizes to
    // its own rules. The header takes 30 bytes, the name 9 and the extra field 4, so the data
    // starts at 43 and the descriptor at 45.
    std::string bytes;
    put32(bytes, 0x04034b50);
    put16(bytes, 20);
    put16(bytes, 8);
    put16(bytes, 8);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put16(bytes, 9);
    // The extra field's length must be added when the data is located; without it the walk would
    // start 4 bytes early.
    put16(bytes, 4);
    bytes += "META-INF/";
    put32(bytes, 0x0000cafe); /* extra field */
    // The explicit length keeps the zero byte, at which a plain C string would end.
    bytes += std::string("\x03\x00", 2);
    put32(bytes, 0x08074b50);
    put32(bytes, 0);
    // Compressed size 2 with an uncompressed size of 0: the stream takes room although the text is
    // empty.
    put32(bytes, 2);
    put32(bytes, 0);
    Built rest = buildZip({{"x.txt", kPoem, Kind::Raw}});
    // The second archive was built as if it began at offset 0 but now begins at 61, so the offset
    // in its central directory points to the wrong header.
    XUScriptObject *a = opened(bytes + rest.bytes);
    EXPECT_EQ(names(a), (std::vector<std::u16string>{u"/x.txt", u"/META-INF/"}));
    EXPECT_EQ(textOfEntry(a, u"/META-INF/"), "");
    /* The later entry's offsets are relative to its own header; the walk
     * does not use the central directory's. */
    EXPECT_EQ(textOfEntry(a, u"/x.txt"), kPoem);
}

/* --------------------------------------------------------- damaged */

TEST_F(ZipArchiveTest, DamagedEntriesGiveAStatusNeverWrongBytes)
{
    // In these cases the damage leaves the layout of the archive readable, so open still succeeds
    // and the fault has to come out when the entry is read.
    const std::string stored = "the stored entry's text";
    struct Case {
        const char *what;
        Item item;
        /* damage to the built archive, given the item's data offset */
        void (*damage)(std::string &bytes, size_t dataAt, size_t headerAt);
        XUStatus status;
    };
    const Case cases[] = {
        {"deflated bytes flipped", {"d.txt", kPoem, Kind::Raw},
         [](std::string &s, size_t at, size_t) {
             // Leaves the first four bytes alone and changes the next eight, so the stream begins
             // properly and breaks inside.
             for (size_t i = at + 4; i < at + 12; ++i)
                 s[i] = static_cast<char>(s[i] ^ 0x5a);
         },
         XU_FAILED},
        {"stored byte changed", {"s.txt", stored, Kind::Stored},
         [](std::string &s, size_t at, size_t) { s[at + 3] = 'X'; }, XU_FAILED},
        {"deflated CRC wrong", {"c.txt", kPoem, Kind::Raw},
         [](std::string &s, size_t, size_t h) { s[h + 14] = static_cast<char>(s[h + 14] ^ 1); },
         XU_FAILED},
        {"streamed CRC wrong", {"t.txt", kPoem, Kind::Raw, true},
         [](std::string &s, size_t at, size_t) {
             // Finds the descriptor behind the data; its CRC follows the 4-byte signature. The
             // central directory still has the right value, so the failure shows that the
             // descriptor is what counts.
             size_t descriptor = s.find(std::string("PK\x07\x08", 4), at);
             s[descriptor + 4] = static_cast<char>(s[descriptor + 4] ^ 1);
         },
         XU_FAILED},
        {"inflated size short of the header's", {"u.txt", kPoem, Kind::Raw},
         [](std::string &s, size_t, size_t h) { s[h + 22] = static_cast<char>(s[h + 22] + 1); },
         XU_FAILED},
        {"huge uncompressed size", {"h.txt", kPoem, Kind::Raw},
         [](std::string &s, size_t, size_t h) {
             // Makes the size 0xf0f0f0f0, close to 4 GB. The claim has to be refused as too large,
             // hence XU_NOMEM and not XU_FAILED.
             for (size_t i = h + 22; i < h + 26; ++i)
                 s[i] = '\xf0';
         },
         XU_NOMEM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Built b = buildZip({c.item});
        c.damage(b.bytes, b.dataAt[0], b.headerAt[0]);
        XUScriptObject *a = opened(b.bytes);
        std::u16string name = u"/" + std::u16string(c.item.name.begin(), c.item.name.end());
        EXPECT_EQ(textOfEntry(a, name), status(c.status));
        // Closed before the next round writes a new a.zip.
        ASSERT_EQ(call(a, u"close", u"()v"), XU_OK);
    }
}

/* Whatever byte is cut off or changed, an entry that can still be named
 * gives its own text or a status. */
TEST_F(ZipArchiveTest, EveryCutOrChangedByteGivesTheTextOrAStatus)
{
    // One item of each kind that the walk treats differently: stored, deflated with sizes in the
    // header, and deflated with a descriptor.
    const std::vector<Item> items = {{"one.txt", "plain words", Kind::Stored},
                                     {"poem.txt", kPoem, Kind::Raw},
                                     {"tail.txt", kPoem + "!", Kind::Raw, true}};
    const std::string good = buildZip(items).bytes;
    auto check = [&](const std::string &bytes, const std::string &what) {
        SCOPED_TRACE(what);
        tmp.put("a.zip", bytes);
        XUScriptObject *a = archive("a.zip");
        // A refused open is a valid outcome for a damaged archive, so there is nothing more to
        // check.
        if (!open(a))
            return;
        for (const Item &item : items) {
            std::u16string name = u"/" + std::u16string(item.name.begin(), item.name.end());
            std::string got = textOfEntry(a, name);
            // Three outcomes pass: the exact content, no such entry (the damage may have hit the
            // name), or a status in angle brackets. Other text means that changed bytes were
            // handed out as content.
            if (got != item.content && got != "<none>") {
                EXPECT_EQ(got.front(), '<') << item.name << " gave wrong bytes";
            }
        }
        EXPECT_EQ(call(a, u"close", u"()v"), XU_OK);
    };
    // Covers each length from an empty file to one byte short of the whole.
    for (size_t cut = 0; cut < good.size(); ++cut)
        check(good.substr(0, cut), "cut at " + std::to_string(cut));
    for (size_t at = 0; at < good.size(); ++at) {
        std::string changed = good;
        // Flipping two bits guarantees that the byte differs from the original, whatever it was.
        changed[at] = static_cast<char>(changed[at] ^ 0x21);
        check(changed, "byte " + std::to_string(at) + " changed");
    }
}

TEST_F(ZipArchiveTest, ArchivesThatCannotBeWalkedAreNotOpened)
{
    Built good = buildZip({{"a.txt", kPoem, Kind::Raw}, {"b.txt", "bee", Kind::Stored}});
    std::string hugeCompressed = good.bytes;
    // Bytes 18 to 21 of the second header are its compressed size, which becomes 0x7f7f7f7f and
    // reaches far beyond the file.
    for (size_t i = good.headerAt[1] + 18; i < good.headerAt[1] + 22; ++i)
        hugeCompressed[i] = '\x7f';
    std::string unknown = good.bytes;
    // Changes the last byte of the signature from 04 to 09, so the record still begins with "PK"
    // but is of no known type.
    unknown[good.headerAt[1] + 3] = '\x09';
    // Opening walks from record to record, so damage to the layout refuses the whole archive. An
    // empty file is a valid archive of no entries, and one that stops right after the data of its
    // last entry is valid as well, since the central directory is not needed. The last case keeps
    // the 30-byte header and 5-byte name and then puts the data without a descriptor, so its end
    // cannot be found.
    const struct {
        const char *what;
        std::string bytes;
        bool opens;
        size_t entries;
    } cases[] = {
        {"empty file", "", true, 0},
        {"not an archive", "hello, this is text", false, 0},
        {"cut inside the entry data", good.bytes.substr(0, good.dataAt[0] + 5), false, 0},
        {"cut inside a local header", good.bytes.substr(0, good.headerAt[1] + 10), false, 0},
        {"cut inside a signature", good.bytes.substr(0, good.headerAt[1] + 2), false, 0},
        {"local headers only", good.bytes.substr(0, good.dataAt[1] + 3), true, 2},
        {"compressed size past the end", hugeCompressed, false, 0},
        {"unknown record", unknown, false, 0},
        {"streamed entry without a descriptor",
         buildZip({{"s.txt", kPoem, Kind::Raw, true}}).bytes.substr(0, 30 + 5) + deflateRaw(kPoem),
         false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XUScriptObject *a = opened(c.bytes, c.opens);
        auto *zip = reinterpret_cast<XUScriptZipArchive *>(a);
        if (c.opens) {
            EXPECT_EQ(names(a).size(), c.entries);
        } else {
            // A refused open leaves neither an open file nor a half-built index behind, even
            // though the first entry may already have been read.
            EXPECT_EQ(zip->theFile, nullptr);
            EXPECT_EQ(zip->entries, nullptr);
        }
    }
    // The constructor takes a path that does not exist; the failure shows up at open, as FALSE.
    XUScriptObject *missing = archive("missing.zip");
    EXPECT_FALSE(open(missing));
}

TEST_F(ZipArchiveTest, EntrySizeCapIsAKernelOption)
{
    Built b = buildZip({{"big.txt", kPoem, Kind::Raw}, {"big.bin", kPoem, Kind::Stored}});
    XUScriptObject *a = opened(b.bytes);
    // Below the length of kPoem, so both entries exceed it. The archive is already open, so the
    // limit has to be looked up when an entry is read.
    int64_t limit = 64;
    ASSERT_EQ(xuOptionSet(h, XUSC_ZIP_LIMIT_OPTION, XUSC_ZIP_LIMIT_OPTION_UNITS,
                          XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &limit, sizeof limit, 0, 0),
              XU_OK);
    EXPECT_EQ(textOfEntry(a, u"/big.txt"), status(XU_NOMEM)) << "inflated size over the cap";
    // textOfEntry expects data to succeed for stored entries, so this status has to come from
    // getEntry already.
    EXPECT_EQ(textOfEntry(a, u"/big.bin"), status(XU_NOMEM)) << "stored size over the cap";
    // The option is set for the whole process; left in place it would make later tests fail on the
    // same text.
    ASSERT_EQ(xuOptionDelete(h, XUSC_ZIP_LIMIT_OPTION, XUSC_ZIP_LIMIT_OPTION_UNITS), XU_OK);
    EXPECT_EQ(textOfEntry(a, u"/big.txt"), kPoem);
}

/* ------------------------------------------------ script-made entries */

TEST_F(ZipArchiveTest, ConstructedEntryInflatesIntoATargetData)
{
    // The entry is made from Data alone, without an archive, so there is no CRC to check the
    // result against.
    std::string deflated = deflateRaw(kPoem);
    XUStatus st = XU_OK;
    XUScriptObject *data = dataOf(deflated);
    ASSERT_NE(data, nullptr);
    // The four-argument constructor gets no compression flag and concludes it from the sizes: the
    // Data is shorter than the given uncompressed length. A null date is accepted.
    cVal args[] = {O(string(u"/made")), O(data), O(nullptr), U(kPoem.size())};
    XUScriptObject *entry = newObject(
        context, langClass(XUSC_CLASS_ARCHIVEENTRY), args, 4,
        u"(lxuscript.lang.String;lxuscript.lang.Data;lxuscript.lang.Date;u)v", TRUE, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_TRUE(boolOf(entry, u"isCompressed")) << "lengths differ";

    /* A short target grows; a long one keeps its buffer and takes the length. */
    for (size_t start : {size_t{3}, kPoem.size() + 50}) {
        // Makes a Data of the given size without initial content. The two sizes lie on either side
        // of the result, one forcing growth and the other leaving 50 bytes over.
        XUScriptObject *target = dataWithBytes(context, nullptr, start, TRUE, &st);
        ASSERT_NE(target, nullptr);
        autorelObject(context, target);
        // The same entry is inflated in both rounds, so inflation must leave the entry's own Data
        // unchanged.
        ASSERT_EQ(call(entry, u"uncompress", u"(lxuscript.lang.Data;)v", {O(target)}), XU_OK);
        EXPECT_EQ(bytesOf(target), kPoem);
    }
    EXPECT_EQ(call(entry, u"uncompress", u"(lxuscript.lang.Data;)v", {O(nullptr)}), XU_ARGERROR);

    /* Bytes that are no deflate stream in either format. */
    XUScriptObject *plain = dataOf("not deflated");
    // "not deflated" is 12 characters long and the stated length is 12 too, so the sizes alone
    // would mark the entry as stored. The explicit TRUE overrides that and sends the bytes to the
    // inflater.
    cVal flagged[] = {O(string(u"/p")), O(plain), O(nullptr), U(12), B(TRUE)};
    XUScriptObject *bogus = newObject(
        context, langClass(XUSC_CLASS_ARCHIVEENTRY), flagged, 5,
        u"(lxuscript.lang.String;lxuscript.lang.Data;lxuscript.lang.Date;ub)v", TRUE, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_TRUE(boolOf(bogus, u"isCompressed"));
    std::string text;
    EXPECT_EQ(uncompress(bogus, &text), XU_FAILED);

    // The name is the one argument here that may not be null; the null date was accepted above.
    cVal noName[] = {O(nullptr), O(data), O(nullptr), U(1)};
    EXPECT_EQ(newObject(context, langClass(XUSC_CLASS_ARCHIVEENTRY), noName, 4,
                        u"(lxuscript.lang.String;lxuscript.lang.Data;lxuscript.lang.Date;u)v",
                        TRUE, &st),
              nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
}

} // namespace

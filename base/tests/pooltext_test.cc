/* Conversions into pooled strings through the kernel's codecs (real ones,
 * and wrappers that bend the sizing protocol), pooled copies and appends,
 * and every routine again with each of its allocations failing in turn. */
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fwd_fixture.h"
#include "gvpooltext.h"

namespace {

using xutest::narrow;

/* A pool that forwards to a real one, records the sizes asked for, and fails
 * every allocation from the failFrom'th on (counting from 0). */
struct TestPool {
    // Must stay the first member: TP turns the pool handle the routines pass back into a TestPool
    // by a cast.
    XU_POOL_S pub;
    XUPoolh real;
    // Counts allocations and reallocations together; frees are neither counted nor refused.
    size_t calls = 0;
    size_t failFrom = SIZE_MAX;
    std::vector<size_t> sizes;
};

TestPool *TP(XUPoolh p) { return reinterpret_cast<TestPool *>(p); }

// The size is recorded before the decision, so refused requests are listed too. The count is
// compared before it grows: with failFrom 1, request 0 passes (0 < 1) and request 1 is refused.
bool admit(XUPoolh p, XUMemSize size)
{
    TestPool *tp = TP(p);
    tp->sizes.push_back(size);
    return tp->calls++ < tp->failFrom;
}
XUMemPtr tpAlloc(XUPoolh p, XUMemSize size, XUFlags flags)
{
    return admit(p, size) ? TP(p)->real->memAlloc(TP(p)->real, size, flags) : nullptr;
}
XUMemPtr tpRealloc(XUPoolh p, XUMemPtr block, XUMemSize size, XUFlags flags)
{
    // A refusal never reaches the real pool, so the old block stays valid with its content, as
    // after a failed realloc.
    return admit(p, size) ? TP(p)->real->memRealloc(TP(p)->real, block, size, flags) : nullptr;
}
XUStatus tpFree(XUPoolh p, XUMemPtr block) { return TP(p)->real->memFree(TP(p)->real, block); }

/* A codec that forwards to a real one and bends what it reports. */
/* Bends, combined as bits. */
enum Bend : unsigned { None = 0, MeasureShort = 1, NoNeededSize = 2, MeasureFails = 4 };
// pub must stay first, as TC casts the codec pointer back to this struct. rooms lists the output
// room given in each call, which shows how a routine went about sizing its buffer.
struct TestCodec {
    XUTranscoder pub;
    XUTranscoder *real;
    unsigned bend;
    std::vector<size_t> rooms;
};
// A value made up for the tests, so that seeing it come back shows the codec's own status was
// handed on.
constexpr XUStatus kMeasureStatus = static_cast<XUStatus>(0x80001111);

TestCodec *TC(XUTranscoder *t) { return reinterpret_cast<TestCodec *>(t); }

XUStatus tcTranscode(XUTranscoder *t, const void *in, size_t inBytes, void *out, size_t room,
                     size_t *written, XUTcInfo *info)
{
    TestCodec *c = TC(t);
    c->rooms.push_back(room);
    // The conversion is the real codec's; only the report in info is bent afterwards.
    XUStatus st = c->real->tcTranscode(c->real, in, inBytes, out, room, written, info);
    // With the flags cleared, needed no longer counts as reported. The 12345 left in it would
    // mislead a routine that read the size without looking at the flags.
    if ((c->bend & NoNeededSize) && info != nullptr) {
        info->flags = 0;
        info->needed = 12345;
    }
    return st;
}
XUStatus tcMeasure(XUTranscoder *t, const void *in, size_t inBytes, size_t *needed)
{
    TestCodec *c = TC(t);
    // Returns before the real codec is asked, with a size of 0.
    if ((c->bend & MeasureFails)) {
        *needed = 0;
        return kMeasureStatus;
    }
    XUStatus st = c->real->tcMeasure(c->real, in, inBytes, needed);
    // Three bytes short, so 9 becomes 6. The test for small values keeps the unsigned subtraction
    // from wrapping.
    if ((c->bend & MeasureShort))
        *needed = *needed > 3 ? *needed - 3 : 0;
    return st;
}

class PoolTextTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        XUPoolCreateParms parms{};
        pool = xuPoolCreate(h, &parms, nullptr, "pooltext test");
        ASSERT_NE(pool, nullptr);
        // The wrapper starts as a copy of the real pool's entries, and only the three memory
        // functions are then replaced.
        std::memcpy(&counted.pub, pool, sizeof(XU_POOL_S));
        counted.real = pool;
        counted.pub.memAlloc = tpAlloc;
        counted.pub.memRealloc = tpRealloc;
        counted.pub.memFree = tpFree;
        // The tests work on a copy of the eight codec slots, so bending or clearing one leaves the
        // kernel's own table as it was.
        std::copy(h->transcoders, h->transcoders + 8, table);
        savedTable = h->transcoders;
        h->transcoders = table;
    }
    void TearDown() override
    {
        // The table in use is a member of this fixture, so the kernel must get its own back before
        // the fixture goes away.
        h->transcoders = savedTable;
        // Takes the remaining blocks with it, which is why the tests do not free their texts.
        pool->poolDestroy(pool);
        TableTest::TearDown();
    }
    XUPoolh cp() { return &counted.pub; }
    XUTranscoder *slot(int i) { return static_cast<XUTranscoder *>(table[i]); }
    /* Put a bending wrapper of slot i's codec in its place. */
    TestCodec *bendSlot(int i, unsigned bend)
    {
        // The wrapper holds whatever is in the slot now. The slot is read again for the copy
        // below, so it must not be overwritten before both reads are done.
        codecs.push_back(TestCodec{XUTranscoder{}, slot(i), bend, {}});
        TestCodec &c = codecs.back();
        c.pub = *slot(i);
        c.pub.tcTranscode = tcTranscode;
        c.pub.tcMeasure = tcMeasure;
        table[i] = &c.pub;
        return &c;
    }
    // Asks the real pool, so blocks taken through the counting pool are included.
    size_t blocks()
    {
        XU_POOL_INFO_S info{};
        pool->poolGetInfo(pool, &info);
        return info.containers;
    }

    XUPoolh pool = nullptr;
    TestPool counted{};
    void *table[8] = {};
    void **savedTable = nullptr;
    std::deque<TestCodec> codecs; /* addresses stay put */
};

// Takes an explicit length, so NUL bytes inside the text are kept.
std::string bytesOf(const char *p, size_t n) { return std::string(p, n); }

/* ---------------------------------------------------------------- encoding */

struct TextCase {
    const char *name;
    std::u16string text;
    std::string utf8;
};

// Some literals are split because a hex escape takes every hex digit that follows: "\x9f" directly
// before "e" would read as one escape. The last text is four units and six bytes, so the two
// counts cannot be confused.
const TextCase kTexts[] = {
    {"ascii", u"abc", "abc"},
    {"latin", u"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e"},
    {"cjk", u"\u65e5\u672c\u8a9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    {"pair", u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b"},
};

TEST_F(PoolTextTest, EncodersAndDecodersRoundTrip)
{
    using Enc = XUStatus (*)(XUPoolh, char **, size_t *, const XUChar *, size_t);
    using Dec = XUStatus (*)(XUPoolh, XUChar **, size_t *, const char *, size_t);
    // Both routes give UTF-8 with the codec table as it stands, so one column of expected bytes
    // serves both.
    struct Pair {
        const char *name;
        Enc enc;
        Dec dec;
    } pairs[] = {{"session", xuTToSession, xuSessionToT}, {"narrow", xuTToNarrow, xuNarrowToT}};
    for (const Pair &p : pairs) {
        for (const TextCase &c : kTexts) {
            SCOPED_TRACE(std::string(p.name) + " " + c.name);
            char *out = nullptr;
            // Starts at a wrong value, so a routine that forgot to set the count would fail the
            // check.
            size_t bytes = 99;
            ASSERT_EQ(p.enc(pool, &out, &bytes, c.text.data(), c.text.size()), XU_OK);
            EXPECT_EQ(bytesOf(out, bytes), c.utf8);
            // The terminator lies behind the counted bytes and is not part of the count.
            EXPECT_EQ(out[bytes], '\0');

            XUChar *back = nullptr;
            size_t units = 99;
            // Decodes what the encoder just made, so both directions must agree and not only match
            // the table.
            ASSERT_EQ(p.dec(pool, &back, &units, out, bytes), XU_OK);
            EXPECT_EQ(std::u16string(back, units), c.text);
            EXPECT_EQ(back[units], 0);
        }
    }
}

TEST_F(PoolTextTest, EmptyTexts)
{
    /* An encoder's result is terminated even when empty. */
    char *out = nullptr;
    size_t bytes = 99;
    ASSERT_EQ(xuTToSession(pool, &out, &bytes, u"", 0), XU_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(out[0], '\0');

    /* A decoder leaves *text as it was. */
    XUChar keep[] = u"old";
    XUChar *text = keep;
    size_t units = 99;
    // The old text is a local array and no pool block. With nothing to decode, the routine must
    // neither free nor replace it, only set the count to 0.
    EXPECT_EQ(xuSessionToT(pool, &text, &units, "", 0), XU_OK);
    EXPECT_EQ(text, keep);
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(blocks(), 1u); /* only the encoder's block */
}

TEST_F(PoolTextTest, NarrowWithZeroUnitsReadsToTheNul)
{
    char *out = nullptr;
    size_t bytes = 0;
    // A count of 0 here means up to the first NUL: five units, six bytes, and "rest" stays out.
    // xuTToSession takes the same 0 as an empty text.
    ASSERT_EQ(xuTToNarrow(pool, &out, &bytes, u"h\u00e9llo\0rest", 0), XU_OK);
    EXPECT_EQ(bytesOf(out, bytes), "h\xc3\xa9llo");
}

TEST_F(PoolTextTest, DamagedTextKeepsTheCodecStatusAndItsText)
{
    // FF cannot begin a character and becomes U+FFFD. E6 97 cut short by "b" gives one U+FFFD for
    // both bytes and keeps the "b". The same two bytes at the very end count as truncated input
    // and are dropped without a replacement.
    struct {
        const char *source;
        XUStatus status;
        std::u16string text;
    } decodes[] = {
        {"\xff", XU_BADINPUT, u"\ufffd"},
        {"a\xe6\x97" "b", XU_BADINPUT, u"a\ufffd" "b"},
        {"a\xe6\x97", XU_TRUNCINPUT, u"a"},
    };
    for (auto &c : decodes) {
        SCOPED_TRACE(c.source);
        XUChar *text = nullptr;
        size_t units = 0;
        EXPECT_EQ(xuNarrowToT(pool, &text, &units, c.source, std::strlen(c.source)), c.status);
        // A status other than XU_OK does not mean there is no result: the text is allocated,
        // counted and terminated all the same.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text, units), c.text);
        EXPECT_EQ(text[units], 0);
    }
    // The encoder draws the same line: a lone surrogate in the middle becomes EF BF BD, the UTF-8
    // form of U+FFFD, while a high half at the end is dropped as truncated.
    struct {
        std::u16string source;
        XUStatus status;
        std::string text;
    } encodes[] = {
        {u"a\xD800" u"b", XU_BADINPUT, "a\xef\xbf\xbd" "b"},
        {u"ab\xD83D", XU_TRUNCINPUT, "ab"},
    };
    for (auto &c : encodes) {
        SCOPED_TRACE(c.text);
        char *out = nullptr;
        size_t bytes = 0;
        EXPECT_EQ(xuTToNarrow(pool, &out, &bytes, c.source.data(), c.source.size()), c.status);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(bytesOf(out, bytes), c.text);
        EXPECT_EQ(out[bytes], '\0');
    }
}

TEST_F(PoolTextTest, NarrowCodecsFallBackInOrder)
{
    void *original[8];
    std::copy(table, table + 8, original);
    // The encoder looks in slot 5, then 6, then 7. Slot 5 writes UTF-8 and slot 6 Latin-1, so the
    // bytes show which one ran. For the second fallback slot 7 is lent the UTF-8 codec, which can
    // only be reached once 5 and 6 are empty.
    struct {
        const char *name;
        std::vector<int> cleared;
        void *slot7;
        std::string narrowOfEAcute; /* "" means XU_NOSERVICE */
    } cases[] = {
        {"first choice", {}, nullptr, "\xc3\xa9"},
        {"first fallback", {5}, nullptr, "\xe9"},
        {"second fallback", {5, 6}, original[5], "\xc3\xa9"},
        {"none", {5, 6}, nullptr, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the full table, since the one before may have cleared slots.
        std::copy(original, original + 8, table);
        for (int i : c.cleared)
            table[i] = nullptr;
        table[7] = c.slot7;
        char *out = nullptr;
        size_t bytes = 0;
        XUStatus st = xuTToNarrow(pool, &out, &bytes, u"\u00e9", 1);
        if (c.narrowOfEAcute.empty()) {
            EXPECT_EQ(st, XU_NOSERVICE);
        } else {
            EXPECT_EQ(st, XU_OK);
            EXPECT_EQ(bytesOf(out, bytes), c.narrowOfEAcute);
        }
        char buf[8];
        size_t size = sizeof buf;
        // The buffer version must pick its codec in the same order. Without a codec it also sets
        // the size to 0, so nothing is compared as text.
        st = xuTToNarrowBuf(buf, &size, u"\u00e9", 1);
        EXPECT_EQ(st, c.narrowOfEAcute.empty() ? XU_NOSERVICE : XU_OK);
        EXPECT_EQ(bytesOf(buf, size), c.narrowOfEAcute);
    }

    /* The decoder's fallback reads Latin-1. */
    std::copy(original, original + 8, table);
    XUChar *text = nullptr;
    size_t units = 0;
    // Slot 3 reads UTF-8, where E9 opens a three-byte character that "x" cannot continue. With
    // slot 3 empty, slot 4 takes the same byte as a whole Latin-1 character, and with both empty
    // there is no decoder left.
    EXPECT_EQ(xuNarrowToT(pool, &text, &units, "\xe9x", 2), XU_BADINPUT);
    table[3] = nullptr;
    EXPECT_EQ(xuNarrowToT(pool, &text, &units, "\xe9x", 2), XU_OK);
    EXPECT_EQ(std::u16string(text, units), u"\u00e9x");
    table[4] = nullptr;
    EXPECT_EQ(xuNarrowToT(pool, &text, &units, "\xe9x", 2), XU_NOSERVICE);

    /* A kernel without a table. */
    h->transcoders = nullptr;
    EXPECT_EQ(xuSessionToT(pool, &text, &units, "a", 1), XU_NOSERVICE);
    char *out = nullptr;
    // The count is optional: a null pointer is passed for it here.
    EXPECT_EQ(xuTToSession(pool, &out, nullptr, u"a", 1), XU_NOSERVICE);
    h->transcoders = table;
}

TEST_F(PoolTextTest, DecoderAllocatesTheAnnouncedSizePlusATerminator)
{
    // No bend, only a record of the rooms the decoder offers.
    TestCodec *c = bendSlot(2, None);
    const std::string source = "\xe6\x97\xa5\xe6\x9c\xac"; /* two units: 4 bytes */
    XUChar *text = nullptr;
    size_t units = 0;
    ASSERT_EQ(xuSessionToT(cp(), &text, &units, source.data(), source.size()), XU_OK);
    EXPECT_EQ(std::u16string(text, units), u"\u65e5\u672c");
    EXPECT_EQ(text[2], 0);
    ASSERT_EQ(c->rooms.size(), 2u);
    EXPECT_EQ(c->rooms[0], 0u); /* first asked with no room */
    EXPECT_EQ(c->rooms[1], 4u); /* then with exactly the announced size */
    // One allocation: the 4 announced bytes plus 2 for a terminating unit.
    EXPECT_EQ(counted.sizes, std::vector<size_t>({6}));
}

TEST_F(PoolTextTest, EncoderRetriesOnceWithTheReportedSize)
{
    // The three characters take 9 bytes, but the measurement says 6.
    TestCodec *c = bendSlot(1, MeasureShort);
    const std::u16string text = u"\u65e5\u672c\u8a9e";
    char *out = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(xuTToSession(cp(), &out, &bytes, text.data(), text.size()), XU_OK);
    EXPECT_EQ(bytesOf(out, bytes), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    EXPECT_EQ(out[bytes], '\0');
    // The first try has room 6 in a block of 7, one byte being kept for the terminator. The codec
    // reports 9 as needed, and the second try has room 9 in a block of 10.
    EXPECT_EQ(c->rooms, std::vector<size_t>({6, 9}));
    EXPECT_EQ(counted.sizes, std::vector<size_t>({7, 10}));
    // The short first block must not stay behind next to the final one.
    EXPECT_EQ(blocks(), 1u);
}

TEST_F(PoolTextTest, CodecReportsComeBackUnchanged)
{
    /* Without a needed size the retry cannot succeed: XU_OUTFULL, still terminated. */
    bendSlot(1, MeasureShort | NoNeededSize);
    char *out = nullptr;
    size_t bytes = 99;
    // Six bytes are measured as three, so the first try runs out of room, and no reported size
    // helps the second.
    EXPECT_EQ(xuTToSession(pool, &out, &bytes, u"abcdef", 6), XU_OUTFULL);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[bytes], '\0');

    // The decoder learns its size from the codec's first report. With that withdrawn it hands on
    // XU_OUTFULL and an empty text, which is still allocated and terminated.
    bendSlot(2, NoNeededSize);
    XUChar *text = nullptr;
    size_t units = 99;
    EXPECT_EQ(xuSessionToT(pool, &text, &units, "abc", 3), XU_OUTFULL);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(text[0], 0);

    /* A failed measurement ends the routine before anything is allocated. */
    bendSlot(5, MeasureFails);
    // The results of the earlier parts are still in the pool, so the count is compared with this
    // one and not with zero.
    size_t before = blocks();
    out = nullptr;
    EXPECT_EQ(xuTToNarrow(pool, &out, &bytes, u"abc", 3), kMeasureStatus);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(blocks(), before);
}

TEST_F(PoolTextTest, TranscodeWithAnyPair)
{
    // The "damaged" case ends in "?" because Latin-1 has no U+FFFD to write as a replacement. The
    // sources and results with NUL bytes carry their lengths, as the literals would otherwise end
    // early.
    struct {
        const char *name;
        int from, to;
        std::string source;
        XUStatus status;
        std::string result;
    } cases[] = {
        {"utf-8 to XUChar", 20, 25, "a\xc3\xa9", XU_OK, std::string("a\0\xe9\0", 4)},
        {"XUChar to utf-8", 25, 20, std::string("a\0\xe9\0", 4), XU_OK, "a\xc3\xa9"},
        {"utf-8 to latin-1", 20, 29, "a\xc3\xa9", XU_OK, "a\xe9"},
        {"damaged utf-8", 20, 29, "a\xff", XU_BADINPUT, "a?"},
        {"unknown encoding", 20, 99999, "a", XU_NOTSUPPORTED, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        char *out = nullptr;
        size_t bytes = 99;
        EXPECT_EQ(xuTranscodeWith(pool, c.from, c.to, &out, &bytes, c.source.data(),
                                  c.source.size()),
                  c.status);
        // No converter, no result: the pointer keeps its null, and the checks on the text would
        // read through it.
        if (c.status == XU_NOTSUPPORTED) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(bytesOf(out, bytes), c.result);
        EXPECT_EQ(out[bytes], '\0'); /* one NUL byte, whatever the target */
    }

    // These converters depend on the language service: with it off the call fails, although the
    // table of codec slots is still in place.
    xuKernelSetNls(h, FALSE);
    char *out = nullptr;
    EXPECT_EQ(xuTranscodeWith(pool, 20, 25, &out, nullptr, "a", 1), XU_NOSERVICE);
    xuKernelSetNls(h, TRUE);
}

TEST_F(PoolTextTest, NarrowIntoACallersBuffer)
{
    // The size goes in as the room and comes back as the bytes written. With room 5 only the first
    // three-byte character fits, as both need 6, so 3 comes back and two bytes stay unused. ASCII
    // fills its room to the last byte.
    struct {
        const char *name;
        std::u16string text;
        size_t room;
        XUStatus status;
        std::string written;
    } cases[] = {
        {"fits", u"\u65e5\u672c", 8, XU_OK, "\xe6\x97\xa5\xe6\x9c\xac"},
        {"fits exactly", u"\u65e5\u672c", 6, XU_OK, "\xe6\x97\xa5\xe6\x9c\xac"},
        {"whole characters only", u"\u65e5\u672c", 5, XU_OUTFULL, "\xe6\x97\xa5"},
        {"no room", u"a", 0, XU_OUTFULL, ""},
        {"empty", u"", 4, XU_OK, ""},
        {"ascii", u"-12.5e+03", 16, XU_OK, "-12.5e+03"},
        {"ascii cut", u"abcdef", 4, XU_OUTFULL, "abcd"},
        {"ascii then wider", u"abc\u00e9", 16, XU_OK, "abc\xc3\xa9"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[16];
        // The filler shows where writing stopped. The longest result is 9 bytes, so the byte
        // looked at behind it is still inside the buffer.
        std::memset(buf, '#', sizeof buf);
        size_t size = c.room;
        EXPECT_EQ(xuTToNarrowBuf(buf, &size, c.text.data(), c.text.size()), c.status);
        EXPECT_EQ(bytesOf(buf, size), c.written);
        EXPECT_EQ(buf[size], '#'); /* nothing is added after the text */
    }
    EXPECT_EQ(xuTToNarrowBuf(nullptr, nullptr, u"a", 1), XU_ARGERROR);
}

/* ------------------------------------------------------ copies and appends */

TEST_F(PoolTextTest, DupReplacesTheOldCopy)
{
    char *text = nullptr;
    size_t bytes = 99;
    // Copies 5 of the 11 characters; the count decides, not the terminator.
    ASSERT_EQ(gvPoolStrDup(pool, &text, &bytes, "hello world", 5), XU_OK);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(bytes, 5u);
    /* A source inside the text it replaces. */
    ASSERT_EQ(gvPoolStrDup(pool, &text, &bytes, text + 1, 3), XU_OK);
    // The source began one character into the old copy, so it has to be read before the old text
    // is overwritten or given up.
    EXPECT_STREQ(text, "ell");
    EXPECT_EQ(blocks(), 1u);
    /* An empty source gives an empty text, a NULL one no text. */
    ASSERT_EQ(gvPoolStrDup(pool, &text, &bytes, "", 0), XU_OK);
    EXPECT_STREQ(text, "");
    // The count of 7 is ignored when there is no source, and the reported size is 0.
    ASSERT_EQ(gvPoolStrDup(pool, &text, &bytes, nullptr, 7), XU_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(blocks(), 1u); /* the old block stays in the pool */

    XUChar *t = nullptr;
    size_t units = 99;
    ASSERT_EQ(gvPoolStrTDup(pool, &t, &units, u"\u65e5\u672c\u8a9e", 2), XU_OK);
    EXPECT_EQ(std::u16string(t), u"\u65e5\u672c");
    EXPECT_EQ(units, 2u);
    // Again a source inside the old text, this time in two-byte units and with no count asked for.
    ASSERT_EQ(gvPoolStrTDup(pool, &t, nullptr, t + 1, 1), XU_OK);
    EXPECT_EQ(std::u16string(t), u"\u672c");
    ASSERT_EQ(gvPoolStrTDup(pool, &t, &units, nullptr, 0), XU_OK);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(units, 0u);
}

TEST_F(PoolTextTest, CatAppendsAndMeasures)
{
    char *text = nullptr;
    size_t length = 0;
    // A count of 0 means the source is measured up to its terminator.
    EXPECT_STREQ(gvPoolStrCat(pool, &text, &length, "abc", 0), "abc"); /* NULL starts a text */
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(gvPoolStrCat(pool, &text, &length, "defgh", 2), "abcde");
    EXPECT_EQ(length, 5u);
    length = 0; /* measured again */
    EXPECT_STREQ(gvPoolStrCat(pool, &text, &length, "!", 1), "abcde!");
    EXPECT_EQ(length, 6u);
    // The text is "abcde!" at this point. With a length of 2 the append starts at index 2, so the
    // rest is overwritten and the result is "abX".
    length = 2; /* a given length wins over the terminator */
    EXPECT_STREQ(gvPoolStrCat(pool, &text, &length, "X", 0), "abX");
    EXPECT_EQ(length, 3u);
    // The source is the text being extended. If the block moves while growing, the source must be
    // followed to its new place, or the copy would read a block that is gone.
    EXPECT_STREQ(gvPoolStrCat(pool, &text, nullptr, text, 0), "abXabX"); /* its own text */
    // Index 4 of "abXabX" is the second "b".
    EXPECT_STREQ(gvPoolStrCat(pool, &text, nullptr, text + 4, 1), "abXabXb");
    // A null source with count 0 leaves the text as it is and returns it; with a count of 3 the
    // call returns null.
    EXPECT_STREQ(gvPoolStrCat(pool, &text, nullptr, nullptr, 0), "abXabXb");
    EXPECT_EQ(gvPoolStrCat(pool, &text, nullptr, nullptr, 3), nullptr);
    EXPECT_EQ(blocks(), 1u);

    XUChar *t = nullptr;
    size_t units = 0;
    EXPECT_EQ(std::u16string(gvPoolStrTCat(pool, &t, &units, u"\u65e5", 0)), u"\u65e5");
    EXPECT_EQ(std::u16string(gvPoolStrTCat(pool, &t, &units, u"\u672c\u8a9e", 1)),
              u"\u65e5\u672c");
    EXPECT_EQ(units, 2u);
    // Source and count both come from the text itself: the two units are appended to themselves,
    // giving four.
    EXPECT_EQ(std::u16string(gvPoolStrTCat(pool, &t, &units, t, units)), u"\u65e5\u672c\u65e5\u672c");
    EXPECT_EQ(units, 4u);
}

TEST_F(PoolTextTest, CatListAppendsEveryEntry)
{
    char *text = nullptr;
    // The wrong start value must not matter, as there is no text yet that it could describe.
    size_t length = 99;
    // The null entry adds nothing but still uses up one of the three.
    EXPECT_STREQ(gvPoolStrCatList(pool, &text, &length, 3, "a", nullptr, "bc"), "abc");
    EXPECT_EQ(length, 3u);
    length = 0;
    /* Only the low 16 bits count; an entry may come from the text itself. */
    EXPECT_STREQ(gvPoolStrCatList(pool, &text, &length, 0x10002, "-", text), "abc-abc");
    EXPECT_EQ(length, 7u);
    EXPECT_STREQ(gvPoolStrCatList(pool, &text, nullptr, 0), "abc-abc");
    EXPECT_EQ(blocks(), 1u);
}

/* ------------------------------------------------------ failing allocations */

TEST_F(PoolTextTest, EachAllocationFailingInTurn)
{
    bendSlot(1, MeasureShort); /* so the encoder also takes its retry path */
    const XUChar *cjk = u"\u65e5\u672c\u8a9e";

    /* Routines returning a status: XU_NOMEM with *text NULL. */
    struct StatusCase {
        const char *name;
        // A common signature, so that one loop can drive routines with char and XUChar results.
        std::function<XUStatus(void **)> run;
    } statusCases[] = {
        {"xuTToSession", [&](void **t) { return xuTToSession(cp(), (char **)t, nullptr, cjk, 3); }},
        {"xuTToNarrow", [&](void **t) { return xuTToNarrow(cp(), (char **)t, nullptr, cjk, 3); }},
        {"xuSessionToT", [&](void **t) { return xuSessionToT(cp(), (XUChar **)t, nullptr, "ab", 2); }},
        {"xuNarrowToT", [&](void **t) { return xuNarrowToT(cp(), (XUChar **)t, nullptr, "ab", 2); }},
        {"xuTranscodeWith",
         [&](void **t) { return xuTranscodeWith(cp(), 20, 25, (char **)t, nullptr, "ab", 2); }},
        {"gvPoolStrDup", [&](void **t) { return gvPoolStrDup(cp(), (char **)t, nullptr, "ab", 2); }},
        {"gvPoolStrTDup",
         [&](void **t) { return gvPoolStrTDup(cp(), (XUChar **)t, nullptr, cjk, 3); }},
    };
    for (auto &c : statusCases) {
        // Refuses all requests from number failAt on and moves on until a run needs no more than
        // were allowed. The encoder with its retry makes two requests: failAt 0 and 1 must give
        // XU_NOMEM, and 2 succeeds and ends the loop.
        for (size_t failAt = 0;; ++failAt) {
            SCOPED_TRACE(std::string(c.name) + " failing allocation " + std::to_string(failAt));
            // admit compares with this count, so it has to start again for each run.
            counted.calls = 0;
            counted.failFrom = failAt;
            void *text = nullptr;
            XUStatus st = c.run(&text);
            // No request was refused in this run, so it must succeed, and larger values of failAt
            // would only repeat it.
            if (counted.calls <= failAt) {
                EXPECT_EQ(st, XU_OK);
                EXPECT_NE(text, nullptr);
                break;
            }
            EXPECT_EQ(st, XU_NOMEM);
            // Also holds when a later request fails, after a first buffer had already been taken.
            EXPECT_EQ(text, nullptr);
        }
    }

    /* Appends: NULL, and the text untouched. */
    struct CatCase {
        const char *name;
        std::function<void *(char **)> run;
    } catCases[] = {
        {"gvPoolStrCat", [&](char **t) { return (void *)gvPoolStrCat(cp(), t, nullptr, "xyz", 0); }},
        {"gvPoolStrCatList",
         [&](char **t) { return (void *)gvPoolStrCatList(cp(), t, nullptr, 2, "x", "yz"); }},
    };
    for (auto &c : catCases) {
        // The starting text comes from the counting pool too, so refusals must be off while it is
        // made.
        counted.failFrom = SIZE_MAX;
        char *text = nullptr;
        ASSERT_EQ(gvPoolStrDup(cp(), &text, nullptr, "abc", 3), XU_OK);
        counted.failFrom = 0;
        char *before = text;
        EXPECT_EQ(c.run(&text), nullptr) << c.name;
        // Neither moved nor changed: a caller can go on using the text after a failed append.
        EXPECT_EQ(text, before);
        EXPECT_STREQ(text, "abc");
        counted.failFrom = SIZE_MAX;
        // The same append once more, now allowed, shows that the failure left the text fit for
        // further use.
        EXPECT_STREQ(static_cast<char *>(c.run(&text)), "abcxyz") << c.name;
    }
    counted.failFrom = 0;
    XUChar *t = nullptr;
    // Starting from no text at all, a refused append must leave the pointer null.
    EXPECT_EQ(gvPoolStrTCat(cp(), &t, nullptr, u"x", 1), nullptr);
    EXPECT_EQ(t, nullptr);
}

} // namespace

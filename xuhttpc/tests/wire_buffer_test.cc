/* The growable buffer: its growth rule, the zero bytes after the contents,
 * formatted, Base64 and transcoded appends, and failed growth. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gvbuffer.h"
#include "httpcbuffer.h"
#include "wire_support.h"

using wiretest::CountingPool;
using wiretest::text;

namespace {

// Exercises HttpcBuffer, a pool record that owns one block: used counts bytes, capacity is the
// limit, and two further zero bytes lie behind it. Appends add at used and move to a larger block
// when the present one is too small, while clear and the replacing calls start again from zero.
// The tests read data, used and capacity directly, so they pin the numbers as well as the text.
// CountingPool makes growth countable: a live count of 2 is the record plus its block.
// CopyTranscoder stands in for a kernel transcoder to steer the retry path.
class BufferTest : public wiretest::WireTest {
protected:
    // A null argument picks the fixture's pool. EXPECT is used because a gtest ASSERT needs a void
    // function, so a failed creation does not stop the test here.
    HttpcBuffer *make(XUPoolh p = nullptr)
    {
        HttpcBuffer *b = httpcBufCreate(p != nullptr ? p : pool);
        EXPECT_NE(b, nullptr);
        return b;
    }
    static std::u16string contents(const HttpcBuffer *b)
    {
        return text(httpcBufText(b), size_t(httpcBufUnits(b)));
    }
    /* The two bytes after the contents are zero: the text is terminated. */
    static void expectTerminated(const HttpcBuffer *b)
    {
        ASSERT_NE(b->data, nullptr);
        EXPECT_EQ(b->data[b->used], 0);
        EXPECT_EQ(b->data[b->used + 1], 0);
    }
};

TEST_F(BufferTest, GrowthFollowsTheRule)
{
    /* Each step: bytes appended, then the expected used and capacity. */
    struct Step {
        // An append stays in place while used + add + 1 <= capacity. Otherwise the capacity
        // becomes a multiple of the old one, and the dividends 13, 32 and 133 below equal 2 * used
        // + add + 3, taken with the old used: 2 * 15 + 100 + 3 = 133.
        uint64_t add, used, capacity;
    } steps[] = {
        {0, 0, 3},   /* the first growth: used + a + 3 */
        {10, 10, 15}, /* 3 * (floor(13 / 3) + 1) */
        {4, 14, 15},  /* 10 + 4 + 1 <= 15: in place */
        {1, 15, 45},  /* 15 * (floor(32 / 15) + 1) */
        {100, 115, 135}, /* 45 * (floor(133 / 45) + 1) */
    };
    HttpcBuffer *b = make();
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->used, 0u);
    EXPECT_EQ(b->capacity, 0u);
    std::string expected;
    for (const Step &s : steps) {
        std::string add(s.add, 'x');
        // Letters follow the absolute position, so the second step writes a to j and the third k
        // to n; a chunk put at the wrong offset would show.
        for (size_t i = 0; i < add.size(); ++i)
            add[i] = char('a' + (expected.size() + i) % 26);
        ASSERT_EQ(httpcBufAppend(b, add.data(), add.size()), XU_OK);
        expected += add;
        EXPECT_EQ(b->used, s.used);
        EXPECT_EQ(b->capacity, s.capacity);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->used), expected);
        expectTerminated(b);
    }
    httpcBufDestroy(b);
}

TEST_F(BufferTest, TheExamplesOfTheRule)
{
    HttpcBuffer *b = make();
    // From empty, 0 + 10 + 3 = 13. Four more bytes need 10 + 4 + 1 = 15, so the buffer grows to 13
    // * (floor(27 / 13) + 1) = 39.
    ASSERT_EQ(httpcBufAppend(b, "0123456789", 10), XU_OK);
    EXPECT_EQ(b->capacity, 13u);
    ASSERT_EQ(httpcBufAppend(b, "abcd", 4), XU_OK);
    EXPECT_EQ(b->capacity, 39u);
    httpcBufDestroy(b);

    b = make();
    ASSERT_EQ(httpcBufAppendT(b, u"Host", 4), XU_OK);
    EXPECT_EQ(b->used, 8u);
    EXPECT_EQ(b->capacity, 11u);
    EXPECT_EQ(contents(b), u"Host");
    expectTerminated(b);
    httpcBufDestroy(b);
}

TEST_F(BufferTest, ClearKeepsStorageAndZeroesTheOldBytes)
{
    HttpcBuffer *b = make();
    ASSERT_EQ(httpcBufAppendT(b, u"Content-Length: 10", 18), XU_OK);
    // 18 units take 36 bytes, so the capacity is 39. The saved pointer and capacity let the test
    // see that clear neither moves nor shrinks the block.
    uint8_t *data = b->data;
    uint64_t capacity = b->capacity;
    ASSERT_EQ(httpcBufClear(b), XU_OK);
    EXPECT_EQ(b->data, data);
    EXPECT_EQ(b->capacity, capacity);
    EXPECT_EQ(b->used, 0u);
    // Covers the whole block, 39 + 2 = 41 bytes, and not just the 36 that were used.
    for (uint64_t i = 0; i < capacity + 2; ++i)
        ASSERT_EQ(data[i], 0) << "byte " << i;
    ASSERT_EQ(httpcBufAppendT(b, u"ab", 2), XU_OK);
    EXPECT_EQ(b->data, data);
    EXPECT_EQ(contents(b), u"ab");
    expectTerminated(b);
    httpcBufDestroy(b);
}

TEST_F(BufferTest, ReserveGivesExactlyTheCapacity)
{
    CountingPool cp(pool);
    HttpcBuffer *b = make(cp.handle());
    ASSERT_EQ(httpcBufReserve(b, 32768), XU_OK);
    EXPECT_EQ(b->capacity, 32768u);
    EXPECT_EQ(b->used, 0u);
    EXPECT_EQ(b->data[32769], 0); /* 32770 bytes of storage, zero-filled */

    ASSERT_EQ(httpcBufAppend(b, "keep", 4), XU_OK);
    // The contents move to a larger block here; the first one must go back to the pool, or the
    // live count below would be 3.
    ASSERT_EQ(httpcBufReserve(b, 40000), XU_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->used), "keep");
    EXPECT_EQ(httpcBufReserve(b, 3), XU_ARGERROR) << "below used would cut the contents";
    EXPECT_EQ(b->used, 4u);
    EXPECT_EQ(cp.live, 2) << "old storage released";
    httpcBufDestroy(b);
    EXPECT_EQ(cp.live, 0);
}

TEST_F(BufferTest, FailedGrowthChangesNothing)
{
    CountingPool cp(pool);
    HttpcBuffer *b = make(cp.handle());
    // Three units fill 6 of 9 bytes, so each attempt below has to allocate and meets the failure.
    ASSERT_EQ(httpcBufAppendT(b, u"abc", 3), XU_OK);
    const uint8_t *data = b->data;
    const uint64_t used = b->used, capacity = b->capacity;

    struct Attempt {
        const char *what;
        XUStatus (*call)(HttpcBuffer *);
    } attempts[] = {
        {"bytes", [](HttpcBuffer *x) { return httpcBufAppend(x, "0123456789", 10); }},
        {"text", [](HttpcBuffer *x) { return httpcBufAppendT(x, u"0123456789", 10); }},
        {"format", [](HttpcBuffer *x) { return httpcBufAppendF(x, u"%s-%d", u"long text", 12345); }},
        {"reserve", [](HttpcBuffer *x) { return httpcBufReserve(x, 100); }},
        {"base64", [](HttpcBuffer *x) {
             return httpcBufAppendBase64(x, reinterpret_cast<const uint8_t *>("foobar"), 6);
         }},
    };
    for (const Attempt &a : attempts) {
        // Armed again for each attempt. The unchanged pointer and sizes show that the old block is
        // given up only once a new one exists.
        cp.failIn(0);
        EXPECT_EQ(a.call(b), XU_NOMEM) << a.what;
        EXPECT_EQ(b->data, data) << a.what;
        EXPECT_EQ(b->used, used) << a.what;
        EXPECT_EQ(b->capacity, capacity) << a.what;
        EXPECT_EQ(contents(b), u"abc") << a.what;
    }
    /* The Base64 text is made, then the growth fails: the text is released. */
    cp.failIn(1);
    EXPECT_EQ(httpcBufAppendBase64(b, reinterpret_cast<const uint8_t *>("foobar"), 6), XU_NOMEM);
    EXPECT_EQ(cp.live, 2);
    httpcBufDestroy(b);
    EXPECT_EQ(cp.live, 0);
}

TEST_F(BufferTest, FormattedAppendGrowsOnceAndGivesTheSameText)
{
    const std::u16string longValue(300, u'v');
    /* Room enough from the start... */
    HttpcBuffer *roomy = make();
    ASSERT_EQ(httpcBufReserve(roomy, 4096), XU_OK);
    ASSERT_EQ(httpcBufAppendF(roomy, u"%s: %s (%d)", u"X-Long", longValue.c_str(), 42), XU_OK);
    EXPECT_EQ(roomy->capacity, 4096u) << "a text that fits does not grow the buffer";

    /* ...and none: the same text after one growth. */
    CountingPool cp(pool);
    HttpcBuffer *tight = make(cp.handle());
    ASSERT_EQ(httpcBufAppendT(tight, u"", 0), XU_OK); /* capacity 3 */
    // The empty append has already created the first block, so the difference in allocs counts
    // just the growth for the format.
    int before = cp.allocs;
    ASSERT_EQ(httpcBufAppendF(tight, u"%s: %s (%d)", u"X-Long", longValue.c_str(), 42), XU_OK);
    EXPECT_EQ(cp.allocs - before, 1) << "one growth";
    EXPECT_EQ(contents(tight), contents(roomy));
    EXPECT_EQ(contents(tight), u"X-Long: " + longValue + u" (42)");
    expectTerminated(tight);

    /* Appends go on at the end. */
    ASSERT_EQ(httpcBufAppendF(tight, u"%s", u"\r\n"), XU_OK);
    EXPECT_EQ(contents(tight), u"X-Long: " + longValue + u" (42)\r\n");
    expectTerminated(tight);

    /* A fresh buffer formats its first text without storage to start from. */
    HttpcBuffer *fresh = make();
    ASSERT_EQ(httpcBufAppendF(fresh, u"%hs=%d", "n", 7), XU_OK);
    EXPECT_EQ(contents(fresh), u"n=7");
    expectTerminated(fresh);

    httpcBufDestroy(roomy);
    httpcBufDestroy(tight);
    httpcBufDestroy(fresh);
}

// Turns variadic arguments into the va_list that httpcBufAppendNV takes. va_start must name the
// last fixed parameter, here units, and va_end must run before the return, so the status is kept
// in st.
XUStatus appendNV(HttpcBuffer *b, const XUChar *fmt, uint64_t units, ...)
{
    va_list args;
    va_start(args, units);
    XUStatus st = httpcBufAppendNV(b, fmt, units, args);
    va_end(args);
    return st;
}

XUStatus appendV(HttpcBuffer *b, const XUChar *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    XUStatus st = httpcBufAppendV(b, fmt, args);
    va_end(args);
    return st;
}

TEST_F(BufferTest, FormatLengthBoundsTheFormat)
{
    HttpcBuffer *b = make();
    /* Only the first four units of the format are read. */
    ASSERT_EQ(appendNV(b, u"%d; and more", 4, 12), XU_OK);
    EXPECT_EQ(contents(b), u"12; ");
    EXPECT_EQ(appendV(b, nullptr), XU_OK) << "a NULL format appends nothing";
    EXPECT_EQ(contents(b), u"12; ");
    httpcBufDestroy(b);
}

TEST_F(BufferTest, Base64AppendsReleaseTheirText)
{
    CountingPool cp(pool);
    HttpcBuffer *b = make(cp.handle());
    ASSERT_EQ(httpcBufAppendT(b, u"Basic ", 6), XU_OK);
    ASSERT_EQ(httpcBufAppendBase64T(b, u"user:pass", 9), XU_OK);
    EXPECT_EQ(contents(b), u"Basic dXNlcjpwYXNz");
    // Each call encodes and pads its own bytes: 01 02 becomes AQI= and does not join the group
    // before it.
    ASSERT_EQ(httpcBufAppendBase64(b, reinterpret_cast<const uint8_t *>("\x01\x02"), 2), XU_OK);
    EXPECT_EQ(contents(b), u"Basic dXNlcjpwYXNzAQI=");
    EXPECT_EQ(cp.live, 2) << "only the record and its storage remain";

    // U+0141 is too wide for the encoder that takes one byte per unit. As UTF-8 the three units
    // become the four bytes 75 3A C5 81, hence the eight units dTrFgQ==.
    const std::u16string polish = u"u:\u0141";
    EXPECT_EQ(httpcBufAppendBase64T(b, polish.data(), int32_t(polish.size())), XU_ARGERROR);
    EXPECT_EQ(contents(b), u"Basic dXNlcjpwYXNzAQI=") << "nothing appended";
    httpcBufClear(b);
    ASSERT_EQ(httpcBufAppendBase64Utf8(b, polish.data(), int32_t(polish.size())), XU_OK);
    EXPECT_EQ(contents(b), u"dTrFgQ==");
    EXPECT_EQ(cp.live, 2);
    httpcBufDestroy(b);
}

TEST_F(BufferTest, SharesTheLayoutOfTheBaseBuffer)
{
    HttpcBuffer *b = make();
    ASSERT_EQ(httpcBufAppend(b, "ab", 2), XU_OK);
    // The cast works only while HttpcBuffer keeps the fields of gvBuf in the same places. The
    // release below goes through the base type as well.
    ASSERT_EQ(gvBufAppend(reinterpret_cast<gvBuf *>(b), "cd", 2), XU_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->used), "abcd");
    gvPoolObjRelease(reinterpret_cast<gvBuf *>(b));
}

/* A transcoder that copies bytes and reports a full area without saying
 * what it needs, unless told to. */
struct CopyTranscoder {
    // Must stay the first member: run receives a pointer to tc and casts it back to the whole
    // object.
    XUTranscoder tc{};
    bool reportsNeed = false;
    int calls = 0;
    static XUStatus run(XUTranscoder *t, const void *in, size_t inBytes, void *out, size_t room,
                        size_t *written, XUTcInfo *info)
    {
        auto *self = reinterpret_cast<CopyTranscoder *>(t);
        ++self->calls;
        // Copies what fits. The partial count goes into written even when the status is
        // XU_OUTFULL.
        size_t n = inBytes < room ? inBytes : room;
        // With n at 0 a pointer may be null, which memcpy does not allow even for no bytes.
        if (n > 0)
            memcpy(out, in, n);
        *written = n;
        if (n < inBytes) {
            // The need equals the input size, since a copy makes one byte of output for each byte
            // of input.
            if (self->reportsNeed && info != nullptr) {
                info->flags |= XU_TCINFO_NEEDED_ALT;
                info->needed = inBytes;
            }
            return XU_OUTFULL;
        }
        return XU_OK;
    }
    CopyTranscoder() { tc.tcTranscode = run; }
};

TEST_F(BufferTest, TranscodingGrowsEvenWithoutAReportedSize)
{
    std::string input(1000, 'q');
    for (bool reports : {true, false}) {
        CopyTranscoder ct;
        ct.reportsNeed = reports;
        HttpcBuffer *b = make();
        // 64 bytes with 5 in use cannot take 1000 more, so the first call reports a full area.
        // Told the size, the buffer succeeds on the second call; untold, it must pick the sizes
        // itself, and the contents have to come out the same.
        ASSERT_EQ(httpcBufReserve(b, 64), XU_OK);
        ASSERT_EQ(httpcBufAppend(b, "head:", 5), XU_OK);
        ASSERT_EQ(httpcBufAppendTranscoded(b, &ct.tc, input.data(), input.size()), XU_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->used), "head:" + input);
        if (reports) {
            EXPECT_EQ(ct.calls, 2) << "one retry when the size is known";
        }
        httpcBufDestroy(b);
    }
}

TEST_F(BufferTest, TranscodingThatNeverFitsEndsWithAStatus)
{
    CountingPool cp(pool);
    // A block is capped at 65536 bytes and the input has 131072, so growth must end in a refusal.
    // This transcoder keeps reporting a full area, so the failed allocation is what ends the
    // retries.
    cp.maxBlock = 1 << 16;
    CopyTranscoder ct;
    HttpcBuffer *b = make(cp.handle());
    std::string input(1 << 17, 'z');
    EXPECT_EQ(httpcBufAppendTranscoded(b, &ct.tc, input.data(), input.size()), XU_NOMEM);
    EXPECT_EQ(b->used, 0u);
    httpcBufDestroy(b);
    EXPECT_EQ(cp.live, 0);
}

TEST_F(BufferTest, TranscodeReplacesTheContentsWithTheKernelDecoder)
{
    ASSERT_NE(h->nls, nullptr);
    XUTranscoder *dec = h->nls->nlsTranscoderPair(h->nls, NLSCEI_UTF8, NLSCEI_UTF16);
    ASSERT_NE(dec, nullptr);
    HttpcBuffer *b = make();
    ASSERT_EQ(httpcBufAppendT(b, u"old contents", 12), XU_OK);
    std::string line = "Content-Type: text/plain; charset=\xc3\xa9t\xc3\xa9 ";
    for (int i = 0; i < 6; ++i)
        line += line; /* long enough to need growth */
    ASSERT_EQ(httpcBufTranscode(b, dec, line.data(), line.size()), XU_OK);
    std::u16string expected;
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = line[i];
        // C3 is the one lead byte in the line, and ++i consumes its partner: C3 A9 gives C0 | 29 =
        // E9.
        if (c == 0xc3) {
            expected.push_back(char16_t(0xc0 | (line[++i] & 0x3f)));
        } else {
            expected.push_back(c);
        }
    }
    EXPECT_EQ(contents(b), expected);
    ASSERT_EQ(httpcBufAppendTranscoded(b, dec, "!", 1), XU_OK);
    EXPECT_EQ(contents(b), expected + u"!");
    httpcBufDestroy(b);
    dec->generic.destroy(dec);
}

TEST_F(BufferTest, AsciiCopiesGiveWhatTheTranscodersGive)
{
    ASSERT_NE(h->nls, nullptr);
    XUTranscoder *dec = h->nls->nlsTranscoderPair(h->nls, NLSCEI_UTF8, NLSCEI_UTF16);
    XUTranscoder *enc = h->nls->nlsTranscoderPair(h->nls, NLSCEI_UTF16, NLSCEI_UTF8);
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(enc, nullptr);
    // Includes the NUL at 0, so the copies must go by length and not stop at a zero.
    std::string every;
    for (int i = 0; i < 0x80; ++i)
        every.push_back(char(i));
    for (const std::string &ascii : {std::string(), std::string("Host: a\r\n"), every,
                                     std::string(300, '~')}) {
        std::u16string wide(ascii.begin(), ascii.end());
        HttpcBuffer *fast = make(), *slow = make();
        ASSERT_EQ(httpcBufAppend(fast, "GET ", 4), XU_OK);
        ASSERT_EQ(httpcBufAppend(slow, "GET ", 4), XU_OK);
        // The narrow copy appends after GET, whereas the widening below replaces the whole
        // contents; that is why the last comparison expects wide alone.
        ASSERT_EQ(httpcBufAppendNarrowAscii(fast, wide.data(), wide.size()), XU_OK);
        ASSERT_EQ(httpcBufAppendTranscoded(slow, enc, wide.data(), wide.size() * 2), XU_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(fast->data), fast->used),
                  std::string(reinterpret_cast<char *>(slow->data), slow->used));
        expectTerminated(fast);
        ASSERT_EQ(httpcBufWidenAscii(fast, reinterpret_cast<const uint8_t *>(ascii.data()),
                                     ascii.size()), XU_OK);
        ASSERT_EQ(httpcBufTranscode(slow, dec, ascii.data(), ascii.size()), XU_OK);
        EXPECT_EQ(contents(fast), contents(slow));
        EXPECT_EQ(contents(fast), wide);
        httpcBufDestroy(fast);
        httpcBufDestroy(slow);
    }
    /* Beyond ASCII the caller takes the transcoder: the narrow copy leaves
     * the contents (and the zeroes after them) as they were. */
    HttpcBuffer *b = make();
    ASSERT_EQ(httpcBufAppend(b, "keep", 4), XU_OK);
    const std::u16string mixed = u"caf\u00e9 and more";
    EXPECT_EQ(httpcBufAppendNarrowAscii(b, mixed.data(), mixed.size()), XU_BADINPUT);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->used), "keep");
    // Three ASCII letters come before the bad unit. If they were copied before the refusal they
    // must be cleared again, and the check runs to the two bytes behind the capacity.
    for (uint64_t i = b->used; i < b->capacity + 2; ++i)
        ASSERT_EQ(b->data[i], 0) << i;
    const std::string utf8 = "caf\xc3\xa9";
    EXPECT_EQ(httpcBufWidenAscii(b, reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size()),
              XU_BADINPUT);
    // Widening replaces, so its refusal leaves the buffer empty and the earlier keep is gone.
    EXPECT_EQ(b->used, 0u);
    httpcBufDestroy(b);
    dec->generic.destroy(dec);
    enc->generic.destroy(enc);
}

} // namespace

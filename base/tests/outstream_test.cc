/* The transcoding output stream through the real kernel: chunking and its
 * byte counts, long non-Latin text and surrogate pairs across chunk
 * boundaries, labels turned into prefixes, pass-through, the encoding
 * option, failures while creating, a journal writing to the stream, and
 * writers on two threads. */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fwd_fixture.h"
#include "gvpooltext.h"
#include "xuoutstream.h"

namespace {

using xutest::utf8;

// One sink call as the sink saw it. The text is copied into bytes, so checks made after the write
// do not depend on the chunk still being there; chunk keeps only the address, for the pass-through
// test to compare.
struct Call {
    void *sinkData;
    std::string prefix; /* "(null)" for none */
    std::string bytes;
    const void *chunk;
    // Bytes of this chunk, while unitsLeft counts UTF-16 units of the same write still to come:
    // after the first chunk of a 20000-unit ASCII text they read 8100 and 11900.
    size_t textBytes;
    XUStrSize unitsLeft;
    int messageType;
    bool terminated;
};
// Global because the sink is a plain function. It has no lock of its own, so the two-thread test
// relies on the stream letting one write at a time reach the sink.
std::vector<Call> g_calls;

XUStatus recordSink(XUOutSinkRecord *r)
{
    Call c{};
    c.sinkData = r->sinkData;
    // A std::string cannot be built from a null pointer, so a missing prefix is stored as a word
    // the tests can compare with.
    c.prefix = r->prefixFormat != nullptr ? r->prefixFormat : "(null)";
    c.bytes.assign(static_cast<const char *>(r->chunkText), r->textBytes);
    c.chunk = r->chunkText;
    c.textBytes = r->textBytes;
    c.unitsLeft = r->unitsLeft;
    c.messageType = r->messageType;
    // Reads one byte past the counted text, so each chunk needs a readable byte there. In
    // pass-through that byte belongs to the terminator of the caller's u16string.
    c.terminated = static_cast<const char *>(r->chunkText)[r->textBytes] == '\0';
    g_calls.push_back(c);
    // Writes through this sink are still expected to return XU_OK, which shows that the sink's
    // status does not reach the writer.
    return static_cast<XUStatus>(0x80009999); /* ignored */
}

std::string joined()
{
    std::string all;
    for (const Call &c : g_calls)
        all += c.bytes;
    return all;
}

/* "" when equal, else where the texts part: long texts stay readable. */
std::string difference(const std::string &got, const std::string &want)
{
    if (got == want)
        return "";
    // If one text is the start of the other, the walk stops at the shorter length: "abc" against
    // "ab" gives "differ at byte 2 of 3/2".
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "differ at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + "/" +
           std::to_string(want.size());
}

std::string rawBytes(const std::u16string &s)
{
    return std::string(reinterpret_cast<const char *>(s.data()), s.size() * sizeof(XUChar));
}

// One character in two UTF-16 units, D83D DE00, and four bytes in UTF-8.
const std::u16string kPair = u"\U0001F600";

class OutStreamTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        g_calls.clear();
    }
    void TearDown() override
    {
        // The streams go before the base fixture is torn down. A test that destroys a stream
        // itself must first take it out of this list, or it would be destroyed twice.
        for (XUOutStream *s : streams)
            outStreamDestroy(s);
        TableTest::TearDown();
    }
    XUOutStream *make(int flags, int encoding)
    {
        XUOutStream *s = xuOutStreamCreate(&sinkData, recordSink, flags, encoding);
        if (s != nullptr)
            streams.push_back(s);
        return s;
    }
    // The length passed on is in units, not bytes. Type 1 is the default because its text is not
    // cut for a label.
    XUStatus write(XUOutStream *s, const std::u16string &text, int type = 1)
    {
        return s->output.outWrite(&s->output, text.data(), static_cast<XUStrSize>(text.size()),
                                  type);
    }

    int sinkData = 0;
    std::vector<XUOutStream *> streams;
};

TEST_F(OutStreamTest, AsciiGoesInChunksOf8100Units)
{
    XUOutStream *s = make(0, NLSCEI_UTF8);
    ASSERT_NE(s, nullptr);
    std::u16string text(20000, u'x');
    // 8100 is not a multiple of 26, so the chunks start with different letters (a, o, c), and a
    // swapped or repeated chunk would show in the joined text.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(u'a' + i % 26);
    EXPECT_EQ(write(s, text, 1), XU_OK);
    ASSERT_EQ(g_calls.size(), 3u);
    // 20000 = 8100 + 8100 + 3800. ASCII takes one byte a unit in UTF-8, so the byte counts equal
    // the unit counts here.
    const size_t sizes[] = {8100, 8100, 3800};
    const XUStrSize left[] = {11900, 3800, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_calls[i].textBytes, sizes[i]);
        EXPECT_EQ(g_calls[i].unitsLeft, left[i]);
        EXPECT_TRUE(g_calls[i].terminated);
        EXPECT_EQ(g_calls[i].sinkData, &sinkData);
        EXPECT_EQ(g_calls[i].messageType, 1);
        EXPECT_EQ(g_calls[i].prefix, "(null)");
    }
    EXPECT_EQ(difference(joined(), utf8(text)), "");
}

/* Texts whose bytes do not fit the area unit for unit, or that place a
 * surrogate pair (or a lone surrogate) on a chunk boundary: they arrive
 * whole, each chunk within the area, no pair split. */
TEST_F(OutStreamTest, LongAndTrickyTextsArriveIntact)
{
    // 20000 different characters, as 0x5000 is 20480 and the remainder does not wrap. At three
    // bytes each they make 60000 bytes of UTF-8.
    std::u16string cjk;
    for (int i = 0; i < 20000; ++i)
        cjk += static_cast<char16_t>(0x4E00 + i % 0x5000);
    // Every third step adds a pair, which gives 3000 pairs and 6000 single units: 12000 units,
    // 30000 bytes in UTF-8.
    std::u16string pairs;
    for (int i = 0; i < 9000; ++i)
        pairs += (i % 3 == 0) ? kPair : std::u16string(1, u'\u65e5');
    // The high half is unit 8099, the last of the first 8100, and the low half is unit 8100. A
    // plain cut at 8100 would turn one character into two damaged halves.
    const std::u16string at8099 = std::u16string(8099, u'a') + kPair + u"tail";
    // The same trap at 4050, half of 8100: the high half is unit 4049 and its partner comes right
    // after the cut.
    const std::u16string cjkAt4049 = std::u16string(4049, u'\u672c') + kPair +
                                     std::u16string(5000, u'\u8a9e');
    // Looks like a pair about to be split, but the unit after the boundary is no low half, so
    // waiting for one must not lose or reorder anything.
    const std::u16string loneAt8099 = std::u16string(8099, u'a') + u"\xD83D" + u"b";
    // Here the high half is the last unit of the text and no partner can follow; the write must
    // still finish with nothing left.
    const std::u16string loneAtEnd = std::u16string(8100, u'a') + u"\xD83D";
    struct {
        const char *name;
        std::u16string text;
    } cases[] = {
        {"cjk", cjk},
        {"pairs and cjk", pairs},
        {"pair across 8100", at8099},
        {"pair across a halved chunk", cjkAt4049},
        {"lone high surrogate at 8100", loneAt8099},
        {"lone high surrogate ending the text", loneAtEnd},
        {"short", u"\u00e9t\u00e9" + kPair},
    };
    // One stream serves all cases, so a half character kept back from one write would turn up as
    // extra bytes in the next.
    XUOutStream *s = make(0, NLSCEI_UTF8);
    ASSERT_NE(s, nullptr);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        EXPECT_EQ(write(s, c.text), XU_OK);
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(difference(joined(), utf8(c.text)), "");
        for (const Call &call : g_calls) {
            // 16200 bytes is two for each of 8100 units. Three-byte characters would need 24300
            // for that many, so their chunks must hold fewer units.
            EXPECT_LE(call.textBytes, 16200u);
            EXPECT_TRUE(call.terminated);
        }
        EXPECT_EQ(g_calls.back().unitsLeft, 0);
    }

    /* Four bytes a unit: chunks shrink, the text stays whole. */
    XUOutStream *wide = make(0, NLSCEI_UTF32);
    ASSERT_NE(wide, nullptr);
    g_calls.clear();
    // In UTF-32 a chunk of 8100 units would take 32400 bytes, twice the limit checked above.
    const std::u16string text(20000, u'\u00e9');
    EXPECT_EQ(write(wide, text), XU_OK);
    // The length 4 is given outright because the bytes contain NULs, which would otherwise end the
    // literal after E9.
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i)
        expected += std::string("\xe9\0\0\0", 4);
    EXPECT_EQ(difference(joined(), expected), "");
}

TEST_F(OutStreamTest, LabelsBecomePrefixes)
{
    // With flag 0x10, types 2, 3 and 4 lose their label and gain a prefix that goes with the type.
    // Type 7 gets a bare "%s" and keeps its text, and types 0 and 1 get no prefix. A text no
    // longer than its label leaves nothing to send.
    struct {
        const char *name;
        int flags;
        int type;
        std::u16string text;
        const char *prefix; /* nullptr: no sink call */
        std::string bytes;
    } cases[] = {
        {"error", 0x10, 4, u"ERROR: abc", "%1z%s", "abc"},
        {"note", 0x10, 2, u"NOTE: n", "%3z%s", "n"},
        {"warning", 0x10, 3, u"WARNING: w", "%2z%s", "w"},
        {"label alone", 0x10, 4, u"ERROR: ", nullptr, ""},
        {"shorter than the label", 0x10, 3, u"WARN", nullptr, ""},
        {"other type", 0x10, 7, u"abc", "%s", "abc"},
        {"type 1 never cut", 0x10, 1, u"ERROR: abc", "(null)", "ERROR: abc"},
        {"type 0 never cut", 0x10, 0, u"ERROR: abc", "(null)", "ERROR: abc"},
        {"without the flag", 0, 4, u"ERROR: abc", "(null)", "ERROR: abc"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Flags are given at creation, so each case needs a stream of its own.
        XUOutStream *s = make(c.flags, NLSCEI_UTF8);
        ASSERT_NE(s, nullptr);
        g_calls.clear();
        EXPECT_EQ(write(s, c.text, c.type), XU_OK);
        // The write has succeeded without a sink call. The loop must go on here, since there is no
        // first call to look at.
        if (c.prefix == nullptr) {
            EXPECT_TRUE(g_calls.empty());
            continue;
        }
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].prefix, c.prefix);
        EXPECT_EQ(g_calls[0].bytes, c.bytes);
        EXPECT_EQ(g_calls[0].messageType, c.type);
    }
}

TEST_F(OutStreamTest, EmptyWritesMakeNoCall)
{
    XUOutStream *s = make(0, NLSCEI_UTF8);
    ASSERT_NE(s, nullptr);
    // Neither 0 nor -1 means "up to the terminator": the text "abc" is not sent. A null pointer is
    // accepted along with a count of 0.
    EXPECT_EQ(s->output.outWrite(&s->output, u"abc", 0, 1), XU_OK);
    EXPECT_EQ(s->output.outWrite(&s->output, u"abc", -1, 1), XU_OK);
    EXPECT_EQ(s->output.outWrite(&s->output, nullptr, 0, 1), XU_OK);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(OutStreamTest, PassThroughWithoutATranscoder)
{
    // 20001 units would need three chunks if transcoded, and the last character would change its
    // bytes, so one untouched call rules out both chunking and conversion.
    const std::u16string text = std::u16string(20000, u'a') + u"\u65e5";
    struct {
        const char *name;
        bool nls;
        int flags;
        int encoding;
    } cases[] = {
        {"encoding -1", true, 0, -1},
        {"no language service", false, 0, NLSCEI_UTF8},
        {"unknown encoding", true, 0, 99999},
        {"encoding 0 kept by flag 2", true, 0x2, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The service is switched only around the creation and is back on before the write, so the
        // choice between transcoding and pass-through is made when the stream is created.
        // Restoring it before the ASSERT also covers an early return.
        xuKernelSetNls(h, c.nls ? TRUE : FALSE);
        // Flag 0x10 together with the type 4 write below would cut a label and set a prefix on a
        // transcoding stream; here neither may happen.
        XUOutStream *s = make(c.flags | 0x10, c.encoding);
        xuKernelSetNls(h, TRUE);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->transcoder, nullptr);
        g_calls.clear();
        /* Passed through whole, labels included. */
        EXPECT_EQ(write(s, text, 4), XU_OK);
        ASSERT_EQ(g_calls.size(), 1u);
        // The sink gets the caller's own pointer, so no copy is made on the way.
        EXPECT_EQ(g_calls[0].chunk, static_cast<const void *>(text.data()));
        EXPECT_EQ(g_calls[0].textBytes, text.size() * 2);
        EXPECT_EQ(difference(g_calls[0].bytes, rawBytes(text)), "");
        EXPECT_EQ(g_calls[0].unitsLeft, 0);
        EXPECT_EQ(g_calls[0].prefix, "(null)");
    }
}

TEST_F(OutStreamTest, EncodingComesFromTheCallerOrTheSessionOption)
{
    const XUChar name[] = u"XUNLS.BRQ_SESSION_CEI";
    // sizeof counts the terminator too: 22 units less one gives the 21 of the name.
    const size_t units = sizeof(name) / sizeof(XUChar) - 1;
    // A failed ASSERT in here returns from the lambda only; the test itself goes on.
    auto setOption = [&](int64_t v) {
        ASSERT_EQ(xuOptionSet(h, name, units, XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &v, sizeof v, 0, 0),
                  XU_OK);
    };
    // A caller's encoding other than 0 is taken as it is. Encoding 0 asks for the option, and an
    // option that is unset or 0 ends in UTF-8. Flag 2 leaves the 0 in place, which means
    // pass-through.
    struct {
        const char *name;
        int64_t option; /* -2: unset */
        int flags;
        int encoding;
        int streamEncoding;
        std::string bytes;
    } cases[] = {
        {"no option", -2, 0, 0, NLSCEI_UTF8, "\xc3\xa9"},
        {"option latin-1", NLSCEI_LATIN1, 0, 0, NLSCEI_LATIN1, "\xe9"},
        {"option 0", 0, 0, 0, NLSCEI_UTF8, "\xc3\xa9"},
        {"caller wins", NLSCEI_LATIN1, 0, NLSCEI_UTF8, NLSCEI_UTF8, "\xc3\xa9"},
        {"flag 2 skips the option", NLSCEI_LATIN1, 0x2, 0, 0, std::string("\xe9\0", 2)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.option == -2)
            xuOptionDelete(h, name, units);
        else
            setOption(c.option);
        XUOutStream *s = make(c.flags, c.encoding);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->encoding, c.streamEncoding);
        g_calls.clear();
        // This character tells the outcomes apart: C3 A9 in UTF-8, E9 in Latin-1, and E9 00 when
        // passed through.
        write(s, u"\u00e9");
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].bytes, c.bytes);
    }
}

TEST_F(OutStreamTest, TheObjectAndItsResources)
{
    // The arguments come in another order than in xuOutStreamCreate: sink before its data,
    // encoding before flags.
    XUOutStream *s = xuTranscodeStreamCreate(recordSink, &sinkData, NLSCEI_UTF8, 0x14);
    ASSERT_NE(s, nullptr);
    streams.push_back(s);
    EXPECT_EQ(s->output.generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(s->output.generic.destroy, outStreamDestroy);
    EXPECT_EQ(s->output.outWrite, outStreamWrite);
    // The two nop entries must be callable and report XU_OK, while the two empty ones stay null.
    ASSERT_NE(s->output.outNop1, nullptr);
    ASSERT_NE(s->output.outNop2, nullptr);
    EXPECT_EQ(s->output.outNop1(&s->output), XU_OK);
    EXPECT_EQ(s->output.outNop2(&s->output), XU_OK);
    EXPECT_EQ(s->output.outEmpty1, nullptr);
    EXPECT_EQ(s->output.outEmpty2, nullptr);
    EXPECT_EQ(s->sink.sinkData, &sinkData);
    EXPECT_EQ(s->flags, 0x14);
    EXPECT_EQ(s->encoding, NLSCEI_UTF8);
    EXPECT_EQ(s->lock, nullptr); /* flag 4 */
    EXPECT_STREQ(s->pool->poolName(s->pool), "callback ioh");

    XUOutStream *locked = make(0, NLSCEI_UTF8);
    ASSERT_NE(locked, nullptr);
    EXPECT_NE(locked->lock, nullptr);
    // Each stream owns one pool, so the count also tells whether destroying a stream gives its
    // pool back.
    EXPECT_EQ(xuKernelLivePools(h), 2u);
    /* Destroyed through its header, like any kernel object. */
    streams.pop_back();
    // The stream has just left the list, so this is its only destruction.
    EXPECT_EQ(xuObjectDestroy(locked), XU_OK);
    EXPECT_EQ(xuKernelLivePools(h), 1u);

    EXPECT_EQ(xuOutStreamCreate(&sinkData, nullptr, 0, NLSCEI_UTF8), nullptr);
}

XUPoolh noPool(XUHndlp, const XUPoolCreateParms *, XUJnlh, const char *) { return nullptr; }
XULockh noLock(XUHndlp, const XULockCreateParms *, XUJnlh, const char *) { return nullptr; }
XUMemPtr noMemory(XUPoolh, XUMemSize, XUFlags) { return nullptr; }

// Kept in a global because barrenPool must match the kernel's function type and cannot carry data.
// It has to be set before barrenPool is installed.
XUPoolh (*g_realPoolCreate)(XUHndlp, const XUPoolCreateParms *, XUJnlh, const char *);
/* A real pool that gives no memory. */
XUPoolh barrenPool(XUHndlp h, const XUPoolCreateParms *p, XUJnlh j, const char *name)
{
    // Goes through the saved pointer: the kernel's own entry now leads to barrenPool, and calling
    // that would recurse without end.
    XUPoolh pool = g_realPoolCreate(h, p, j, name);
    if (pool != nullptr)
        pool->memAlloc = noMemory;
    return pool;
}

TEST_F(OutStreamTest, CreationFailuresLeaveNothingBehind)
{
    g_realPoolCreate = h->xuPoolCreate;
    struct {
        const char *name;
        // The kernel is put back from saved before each bend, so one case does not add to the
        // next.
        void (*bend)(XUHndlp);
    } cases[] = {
        {"no pool", [](XUHndlp k) { k->xuPoolCreate = noPool; }},
        {"no memory", [](XUHndlp k) { k->xuPoolCreate = barrenPool; }},
        {"no lock", [](XUHndlp k) { k->xuLockCreate = noLock; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        *h = saved;
        c.bend(h);
        // Flags 0 ask for a lock; with flag 4 the "no lock" case would not fail.
        EXPECT_EQ(xuOutStreamCreate(&sinkData, recordSink, 0, NLSCEI_UTF8), nullptr);
        // In the last two cases the pool exists before the failure, so zero live pools means the
        // failed creation destroyed it.
        EXPECT_EQ(xuKernelLivePools(h), 0u);
    }
    *h = saved;
    xuKernel = nullptr;
    EXPECT_EQ(xuOutStreamCreate(&sinkData, recordSink, 0, NLSCEI_UTF8), nullptr);
}

TEST_F(OutStreamTest, AJournalWritesToTheStream)
{
    XUOutStream *s = xuTranscodeStreamCreate(recordSink, &sinkData, NLSCEI_UTF8, 0x14);
    ASSERT_NE(s, nullptr);
    streams.push_back(s);
    XUJnlCreateParms parms{};
    XUJnlh jnl = xuJnlCreate(h, &parms, nullptr, "stream test");
    ASSERT_NE(jnl, nullptr);
    ASSERT_EQ(jnl->jnlAttachOutput(jnl, &s->output, 0), XU_OK);

    const std::u16string warning = u"disk \u00e9 full";
    // Printed without a label, the text arrives whole, with the warning's prefix and the severity
    // as its message type.
    xuJnlPrint(jnl, XU_SEV_WARNING, warning.data(), warning.size());
    xuJnlPrint(jnl, XU_SEV_OUTPUT, u"plain", 5);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].bytes, "disk \xc3\xa9 full");
    EXPECT_EQ(g_calls[0].prefix, "%2z%s");
    EXPECT_EQ(g_calls[0].messageType, XU_SEV_WARNING);
    EXPECT_EQ(g_calls[1].bytes, "plain");
    EXPECT_EQ(g_calls[1].prefix, "(null)");

    // The journal lets go of the stream before it is destroyed; the stream stays with the fixture
    // until TearDown.
    EXPECT_EQ(jnl->jnlDetachOutput(jnl, &s->output), XU_OK);
    xuObjectDestroy(jnl);
}

/* Writers on two threads: the chunks of one write are never interleaved
 * with another's. */
TEST_F(OutStreamTest, LockedWritesAreWhole)
{
    XUOutStream *s = make(0, NLSCEI_UTF8);
    ASSERT_NE(s, nullptr);
    auto writer = [&](char16_t letter) {
        std::u16string text(20000, letter);
        for (int i = 0; i < 20; ++i)
            write(s, text);
    };
    std::thread a(writer, u'a');
    std::thread b(writer, u'b');
    a.join();
    b.join();
    // Two threads, 20 writes each, three chunks a write: 120 calls. They are read only after both
    // joins.
    ASSERT_EQ(g_calls.size(), 120u);
    // Whole writes start at multiples of three, so each group must be one letter in sizes 8100,
    // 8100 and 3800. An interleaved chunk would break the letter or the size.
    for (size_t i = 0; i < g_calls.size(); i += 3) {
        char letter = g_calls[i].bytes[0];
        for (size_t j = i; j < i + 3; ++j)
            EXPECT_EQ(difference(g_calls[j].bytes, std::string(j % 3 == 2 ? 3800 : 8100, letter)),
                      "")
                << j;
    }
}

} // namespace

/* The buffer dump formatter: line splitting, message ids and arguments of
 * each header form, the level test, and the two journal orders. The
 * catalogue texts of the dump ids are replaced in these tests by texts that
 * show the form, the byte count and every argument. */
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "xudump.h"
#include "xutest.h"

using xutest::narrow;

namespace {

constexpr XUStatus S(uint32_t id) { return static_cast<XUStatus>(id); }

// The values index kBase and kTag, and SetUp loops from Plain to Label, so all three must keep the
// same order.
enum Form { Plain, Labeled, Offset, Label };
constexpr XUStatus kBase[] = {XUDUMPBUF_LINE_PLAIN, XUDUMPBUF_LINE_LABELED, XUDUMPBUF_LINE_OFFSET,
                              XUDUMPBUF_LINE_LABEL};
constexpr char kTag[] = {'P', 'B', 'O', 'L'};

// Copies each char into one UTF-16 unit, which is right for ASCII text only.
std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

/* The test catalogue text of one id: "P3|%p|%llX %llX %llX |%llc%llc%llc". */
std::u16string testFormat(Form f, int n)
{
    std::string t = std::string(1, kTag[f]) + std::to_string(n) + "|";
    if (f == Labeled || f == Label)
        t += "%s|";
    if (f == Labeled || f == Offset)
        t += "%llX|";
    t += "%p|";
    for (int i = 0; i < n; ++i)
        t += "%llX ";
    t += "|";
    // The characters follow the n byte values directly in the argument list, so a text with the
    // wrong n would print bytes as characters or the reverse.
    for (int i = 0; i < n; ++i)
        t += "%llc";
    return widen(t);
}

// Runs each dump against a logger whose records are captured, with the 64 line ids given texts
// that spell out form, byte count and arguments. A wrong id or a shifted argument therefore shows
// up as a text difference.
class DumpTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        xuKernel = h;
        logger = logGetLogger(h->logFacility, kLogger, 13);
        ASSERT_NE(logger, nullptr);
        // The lowest threshold the tests use, so that debug dumps pass the level test; single
        // tests raise it later.
        ASSERT_EQ(logger->logSetLevel(logger, XU_LOG_TRACE), XU_OK);
        // The appender must be given the same name as the logger above; 13 is that name's length
        // in characters.
        app = xuKernelCaptureAppender(h, kLogger, 13);
        ASSERT_NE(app, nullptr);
        for (int f = Plain; f <= Label; ++f) {
            for (int n = 1; n <= 16; ++n) {
                std::u16string fmt = testFormat(Form(f), n);
                // The id is the form's base plus n - 1: a labeled line of 3 bytes is 0x807fc210 +
                // 2 = 0x807fc212.
                ASSERT_EQ(xuKernelCatalogAdd(h, kBase[f] + n - 1, fmt.data(), fmt.size()), XU_OK);
            }
        }
    }
    void TearDown() override
    {
        // Cleared before the base fixture tears down, so the global does not go on pointing at
        // this test's kernel.
        xuKernel = nullptr;
        KernelTest::TearDown();
    }

    /* The text a line of the dump should show. */
    std::u16string expected(Form f, const XUChar *label, uint64_t offset, const uint8_t *line,
                            int n)
    {
        XUChar address[40];
        size_t units = 0;
        // The address goes through the kernel's own formatter, since the C library may write a
        // pointer differently from the captured text.
        EXPECT_EQ(xuFormatToBuffer(nullptr, u"%p", 2, address, 40, &units, (const void *)line),
                  XU_OK);
        std::u16string t = widen(std::string(1, kTag[f]) + std::to_string(n) + "|");
        if (label != nullptr)
            t += std::u16string(label) + u"|";
        if (f == Labeled || f == Offset) {
            char hex[20];
            snprintf(hex, sizeof hex, "%llX|", (unsigned long long)offset);
            t += widen(hex);
        }
        t += std::u16string(address, units) + u"|";
        for (int i = 0; i < n; ++i) {
            char hex[8];
            // No zero padding, to match the %llX of the test texts: 0x0a gives "A ", not "0A ".
            snprintf(hex, sizeof hex, "%X ", line[i]);
            t += widen(hex);
        }
        t += u"|";
        for (int i = 0; i < n; ++i)
            t += (line[i] >= 32 && line[i] <= 126) ? char16_t(line[i]) : u'.';
        return t;
    }

    // Returns everything captured since SetUp, so a test that dumps several times has to cut off
    // the earlier records itself.
    std::vector<std::u16string> records()
    {
        std::vector<std::u16string> out;
        for (size_t i = 0; i < xuKernelRecordCount(app); ++i)
            out.emplace_back(xuKernelRecord(app, i)->text);
        return out;
    }

    static constexpr const XUChar *kLogger = u"App.test.dump";
    Loggerp logger = nullptr;
    XULogAppender *app = nullptr;
};

// Successive bytes differ by 7 and wrap at 256, mixing printable and other values: byte 0 is 0x30,
// byte 12 is 0x84 and byte 30 is 258 - 256 = 0x02.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 0x30);
    return v;
}

TEST_F(DumpTest, LinesOfEveryFormThroughTheEntryPoint)
{
    const XUChar *label = u"<<<<<<";
    struct Case {
        const XUChar *label;
        uint64_t offset;
        Form form;
    } forms[] = {
        {label, 0x1234, Labeled},
        {label, 0, Label}, /* offset 0 chooses the label form */
        {nullptr, 0x40, Offset},
        {nullptr, 0, Plain},
    };
    for (const Case &c : forms) {
        // Covers no line, the shortest line, both sides of the 16-byte border, and 40 bytes, which
        // split into 16, 16 and 8.
        for (size_t length : {0, 1, 15, 16, 17, 40}) {
            // The capture is not emptied between rounds; this count marks where the records of
            // this dump begin.
            size_t before = xuKernelRecordCount(app);
            std::vector<uint8_t> bytes = pattern(length);
            ASSERT_EQ(xuDumpBufLog(logger, XU_LOG_DEBUG, c.label, c.offset, bytes.data(), length),
                      XU_OK);
            std::vector<std::u16string> want;
            // Works out the split independently of the dump code: length 17 gives n = 16 at 0 and
            // n = 1 at 16, and length 0 gives no line.
            for (size_t at = 0; at < length; at += 16) {
                int n = int(length - at < 16 ? length - at : 16);
                want.push_back(expected(c.form, c.label, c.offset, bytes.data() + at, n));
            }
            std::vector<std::u16string> got = records();
            got.erase(got.begin(), got.begin() + long(before));
            // Stops the test on a mismatch, because the loop below indexes got by the size of
            // want.
            ASSERT_EQ(got.size(), want.size()) << kTag[c.form] << " length " << length;
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(narrow(got[i]), narrow(want[i])) << kTag[c.form] << " length " << length;
        }
    }
}

TEST_F(DumpTest, CharactersStandForPrintableBytesOnly)
{
    // Both borders of the printable range are here: 0x20 and 0x7e stand for themselves, while 0x1f
    // and 0x7f become dots.
    const uint8_t bytes[] = {0x41, 0x0a, 0x7f, 0x20, 0x7e, 0x1f, 0xff, 0x00};
    xuDumpBufPlainLevel(logger, XU_LOG_INFO, bytes, sizeof bytes);
    ASSERT_EQ(xuKernelRecordCount(app), 1u);
    std::u16string text = xuKernelRecord(app, 0)->text;
    // The characters follow the last bar; this works because none of the dumped bytes is itself a
    // bar (0x7c).
    EXPECT_EQ(text.substr(text.rfind(u'|') + 1), u"A.. ~...");
}

TEST_F(DumpTest, LevelTestBeforeEachLine)
{
    std::vector<uint8_t> bytes = pattern(40);
    ASSERT_EQ(logger->logSetLevel(logger, XU_LOG_WARN), XU_OK);
    xuDumpBufLabelLevel(logger, XU_LOG_DEBUG, u"x", bytes.data(), bytes.size());
    EXPECT_EQ(xuKernelRecordCount(app), 0u) << "below the logger's level nothing is rendered";
    xuDumpBufLabelLevel(logger, XU_LOG_ERROR, u"x", bytes.data(), bytes.size());
    // 40 bytes make three lines, each its own record; the eight records expected further down
    // include these three.
    ASSERT_EQ(xuKernelRecordCount(app), 3u);
    const XUCapturedRecord *r = xuKernelRecord(app, 0);
    EXPECT_EQ(r->level, XU_LOG_ERROR);
    EXPECT_STREQ(r->sourceFile, "xucommon/src/xudumpbuf");
    EXPECT_NE(r->lineText, nullptr);

    /* The level-9 routines skip the test and emit at 9. */
    ASSERT_EQ(logger->logSetLevel(logger, XU_LOG_OFF), XU_OK);
    // 17 bytes make two records and the three calls after it one each, so the count goes from 3 to
    // 8 although the logger is off.
    EXPECT_EQ(xuDumpBufPlainLog9(logger, bytes.data(), 17), XU_OK);
    EXPECT_EQ(xuDumpBufOffsetLog9(logger, 5, bytes.data(), 1), XU_OK);
    EXPECT_EQ(xuDumpBufLabelLog9(logger, u"l", bytes.data(), 1), XU_OK);
    EXPECT_EQ(xuDumpBufLabeledLog9(logger, u"l", 5, bytes.data(), 1), XU_OK);
    ASSERT_EQ(xuKernelRecordCount(app), 8u);
    for (size_t i = 3; i < 8; ++i)
        EXPECT_EQ(xuKernelRecord(app, i)->level, XU_LOG_ALWAYS);
    // Record 4 is the second line of the 17-byte dump, holding the single byte at position 16.
    EXPECT_EQ(narrow(xuKernelRecord(app, 4)->text),
              narrow(expected(Plain, nullptr, 0, bytes.data() + 16, 1)));
    EXPECT_EQ(narrow(xuKernelRecord(app, 7)->text),
              narrow(expected(Labeled, u"l", 5, bytes.data(), 1)));

    EXPECT_EQ(xuDumpBufLog(nullptr, XU_LOG_ERROR, nullptr, 0, bytes.data(), 16), XU_OK)
        << "no logger: nothing to do";
}

/* A journal that records what it is asked to post and refuses one post. */
struct FakeJournal {
    // Must stay the first member: message() receives a pointer to it and casts that back to the
    // whole FakeJournal.
    XUJnl jnl{};
    std::vector<XUStatus> ids;
    std::vector<int> severities;
    std::vector<const void *> addresses;
    int refuseAt = -1; /* 0-based post that answers a failure */
    static XUStatus message(XUJnlh j, int severity, XUStatus id, va_list args)
    {
        auto *self = reinterpret_cast<FakeJournal *>(j);
        // Only the plain form starts with the address. With a label or an offset in front, this
        // would read the wrong argument, so the fake serves plain dumps only.
        const void *address = va_arg(args, const void *); /* plain form: the address first */
        // Taken before the push, so it is the 0-based position of this post. A refused post is
        // recorded too, which is why the counts in the tests include it.
        int index = int(self->ids.size());
        self->ids.push_back(id);
        self->severities.push_back(severity);
        self->addresses.push_back(address);
        return index == self->refuseAt ? XU_WRITEFAILED : XU_OK;
    }
    FakeJournal() { jnl.jnlMessage = message; }
    XUJnlh handle() { return &jnl; }
};

TEST_F(DumpTest, JournalInOrder)
{
    std::vector<uint8_t> bytes = pattern(40);
    FakeJournal fj;
    EXPECT_EQ(xuDumpBufPlainJnl(fj.handle(), bytes.data(), bytes.size()), XU_OK);
    // A full line is base + 15 = 0x807fc20f, and the 8 bytes left over give base + 7 = 0x807fc207.
    EXPECT_EQ(fj.ids, (std::vector<XUStatus>{S(0x807fc20f), S(0x807fc20f), S(0x807fc207)}));
    EXPECT_EQ(fj.severities, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(fj.addresses, (std::vector<const void *>{bytes.data(), bytes.data() + 16,
                                                         bytes.data() + 32}));

    FakeJournal refusing;
    // Refuses the second full line, so of the three posts only two are made and the refusal's
    // status comes back to the caller.
    refusing.refuseAt = 1;
    EXPECT_EQ(xuDumpBufPlainJnl(refusing.handle(), bytes.data(), bytes.size()), XU_WRITEFAILED);
    EXPECT_EQ(refusing.ids.size(), 2u) << "the partial line is not posted after a refusal";

    FakeJournal empty;
    EXPECT_EQ(xuDumpBufPlainJnl(empty.handle(), bytes.data(), 0), XU_OK);
    EXPECT_TRUE(empty.ids.empty());
}

TEST_F(DumpTest, JournalLastLineFirst)
{
    std::vector<uint8_t> bytes = pattern(40);
    FakeJournal fj;
    EXPECT_EQ(xuDumpBufPlainJnlBack(fj.handle(), bytes.data(), bytes.size()), XU_OK);
    // The partial line goes first, then the full lines from the highest address down, so the ids
    // and addresses are those of the forward dump reversed.
    EXPECT_EQ(fj.ids, (std::vector<XUStatus>{S(0x807fc207), S(0x807fc20f), S(0x807fc20f)}));
    EXPECT_EQ(fj.addresses, (std::vector<const void *>{bytes.data() + 32, bytes.data() + 16,
                                                         bytes.data()}));

    /* The partial line's refusal does not stop the dump... */
    FakeJournal first;
    // Post 0 is the partial line. Its failure status is overwritten by the full lines posted after
    // it, so the result is XU_OK.
    first.refuseAt = 0;
    EXPECT_EQ(xuDumpBufPlainJnlBack(first.handle(), bytes.data(), bytes.size()), XU_OK);
    EXPECT_EQ(first.ids.size(), 3u);
    /* ...a full line's does. */
    FakeJournal second;
    // Post 1 is the full line at byte 16; its refusal leaves the line at byte 0 unposted.
    second.refuseAt = 1;
    EXPECT_EQ(xuDumpBufPlainJnlBack(second.handle(), bytes.data(), bytes.size()), XU_WRITEFAILED);
    EXPECT_EQ(second.ids.size(), 2u);
    /* With only a partial line its status is the result. */
    FakeJournal only;
    // Five bytes make no full line, so nothing follows that could overwrite the refused status.
    only.refuseAt = 0;
    EXPECT_EQ(xuDumpBufPlainJnlBack(only.handle(), bytes.data(), 5), XU_WRITEFAILED);
}

TEST_F(DumpTest, JournalFormsPostTheirIdsAndArguments)
{
    // This journal renders each message, unlike the fake above, so labels and offsets can be
    // checked as text.
    XUJnlh capture = xuKernelCaptureJournal(h);
    ASSERT_NE(capture, nullptr);
    std::vector<uint8_t> bytes = pattern(18);
    EXPECT_EQ(xuDumpBufLabeledJnl(capture, u"in", 0x99, bytes.data(), 18), XU_OK);
    EXPECT_EQ(xuDumpBufLabelJnl(capture, u"in", bytes.data(), 2), XU_OK);
    // Run backwards, 17 bytes post their one-byte line before the full one; hence 0x807fc220
    // stands ahead of 0x807fc22f in the table below.
    EXPECT_EQ(xuDumpBufOffsetJnlBack(capture, 7, bytes.data(), 17), XU_OK);
    EXPECT_EQ(xuDumpBufLabeledJnlBack(capture, u"in", 1, bytes.data(), 3), XU_OK);
    EXPECT_EQ(xuDumpBufLabelJnlBack(capture, u"in", bytes.data(), 16), XU_OK);
    EXPECT_EQ(xuDumpBufOffsetJnl(capture, 7, bytes.data(), 1), XU_OK);
    struct Want {
        XUStatus id;
        std::u16string text;
    } want[] = {
        {S(0x807fc21f), expected(Labeled, u"in", 0x99, bytes.data(), 16)},
        {S(0x807fc211), expected(Labeled, u"in", 0x99, bytes.data() + 16, 2)},
        {S(0x807fc231), expected(Label, u"in", 0, bytes.data(), 2)},
        {S(0x807fc220), expected(Offset, nullptr, 7, bytes.data() + 16, 1)},
        {S(0x807fc22f), expected(Offset, nullptr, 7, bytes.data(), 16)},
        {S(0x807fc212), expected(Labeled, u"in", 1, bytes.data(), 3)},
        {S(0x807fc23f), expected(Label, u"in", 0, bytes.data(), 16)},
        {S(0x807fc220), expected(Offset, nullptr, 7, bytes.data(), 1)},
    };
    // The six calls post 2, 1, 2, 1, 1 and 1 lines, eight in all, and the table lists them in
    // posting order.
    ASSERT_EQ(xuKernelCapturedCount(capture), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const XUCapturedMessage *m = xuKernelCaptured(capture, i);
        EXPECT_EQ(m->id, want[i].id) << i;
        EXPECT_EQ(m->severity, 1) << i;
        EXPECT_EQ(narrow(m->text, m->units), narrow(want[i].text)) << i;
    }
    // A null journal is an argument error, whereas the logger routines return XU_OK for a null
    // logger.
    EXPECT_EQ(xuDumpBufPlainJnl(nullptr, bytes.data(), 1), XU_ARGERROR);
    xuObjectDestroy(capture);
}

/* With the host's own catalogue texts a line reads as a hex dump. */
TEST(DumpCatalogue, ShipsALineTextForEveryId)
{
    // Makes its own kernel instead of using the fixture, whose SetUp would replace the texts under
    // test. The global must therefore be set and cleared by hand.
    XUHndlp h = xutest::makeKernel();
    ASSERT_NE(h, nullptr);
    xuKernel = h;
    XUJnlh capture = xuKernelCaptureJournal(h);
    const uint8_t bytes[] = {0x41, 0x0a, 0x7f};
    EXPECT_EQ(xuDumpBufLabeledJnl(capture, u"<<<<<<", 0x10, bytes, 3), XU_OK);
    ASSERT_EQ(xuKernelCapturedCount(capture), 1u);
    const XUCapturedMessage *m = xuKernelCaptured(capture, 0);
    std::string text = narrow(m->text, m->units);
    // The shipped text pads the offset to eight digits and bytes to two, unlike the test texts.
    // The line address that follows the offset differs from run to run and is not compared.
    EXPECT_EQ(text.rfind("<<<<<< 00000010 ", 0), 0u) << text;
    EXPECT_NE(text.find("  41 0A 7F "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "A..") << text;
    xuObjectDestroy(capture);
    xuKernel = nullptr;
    xuKernelDestroy(h);
}

} // namespace

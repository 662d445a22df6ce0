/* Journal and logger forwarders: each hands its variable arguments on as a
 * list to the object's operation and returns what the operation returns. */
#include <cstdarg>
#include <string>
#include <vector>

#include "fwd_fixture.h"

namespace {

/* What the last operation of a fake received. */
struct Seen {
    // Empty means no operation has run since the last reset, which is how the tests show that a
    // call was stopped early.
    std::string op;
    int severity = -1;
    XUStatus id = 0;
    const XUChar *fmt = nullptr;
    // Starts at 99 because 0 is a length the tests pass on purpose; a default of 0 would hide a
    // call that never set it.
    size_t units = 99;
    // The pointers are kept to compare addresses; the fakes neither read nor write through them.
    XUChar *buf = nullptr;
    size_t size = 0;
    size_t *written = nullptr;
    int firstArg = 0; /* the first variadic argument, read as an int */
    int secondArg = 0;
    int reserved = -1;
};
Seen g_seen;

// The journal fakes all return this, so a forwarder that made up its own status would be noticed.
constexpr XUStatus kAnswer = static_cast<XUStatus>(0x80001234);
const XUChar kText[] = u"rendered";

void takeArgs(va_list args)
{
    // Each va_arg takes the next argument, so these two reads must stay in this order for firstArg
    // to be the one right after the forwarder's named parameters.
    g_seen.firstArg = va_arg(args, int);
    g_seen.secondArg = va_arg(args, int);
}

/* ---- a fake journal */

XUStatus jFormat(XUJnlh, const XUChar *fmt, size_t units, XUChar *buf, size_t size, size_t *written,
                 va_list args)
{
    g_seen.op = "format";
    g_seen.fmt = fmt;
    g_seen.units = units;
    g_seen.buf = buf;
    g_seen.size = size;
    g_seen.written = written;
    takeArgs(args);
    return kAnswer;
}
XUStatus jPrint(XUJnlh, int severity, const XUChar *fmt, size_t units, va_list args)
{
    g_seen.op = "print";
    g_seen.severity = severity;
    g_seen.fmt = fmt;
    g_seen.units = units;
    takeArgs(args);
    return kAnswer;
}
XUStatus jMessageText(XUJnlh, XUStatus id, XUChar *buf, size_t size, size_t *written, va_list args)
{
    g_seen.op = "messageText";
    // Messages are chosen by id, so fmt and units are not touched here and keep what an earlier
    // operation left.
    g_seen.id = id;
    g_seen.buf = buf;
    g_seen.size = size;
    g_seen.written = written;
    takeArgs(args);
    return kAnswer;
}
XUStatus jMessage(XUJnlh, int severity, XUStatus id, va_list args)
{
    g_seen.op = "message";
    g_seen.severity = severity;
    g_seen.id = id;
    takeArgs(args);
    return kAnswer;
}

XUJnl makeJournal()
{
    // Empty braces clear the whole object first, so an operation not set below is null rather than
    // garbage.
    XUJnl j{};
    j.jnlFormat = jFormat;
    j.jnlPrint = jPrint;
    j.jnlMessageText = jMessageText;
    j.jnlMessage = jMessage;
    return j;
}

class JournalForwarders : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        g_seen = Seen{};
    }
    // Built anew for each test, because googletest creates a fresh fixture object every time.
    XUJnl journal = makeJournal();
};

// g_seen is not cleared between the four calls. The operation name and a new pair of numbers for
// each call (11 and 12, 21 and 22, and so on) tell a fresh record from a stale one.
TEST_F(JournalForwarders, EachPassesItsArgumentsToItsOperation)
{
    const XUChar *fmt = u"%d %d";
    XUChar buf[8];
    size_t written = 0;

    EXPECT_EQ(xuJnlPrint(&journal, XU_SEV_WARNING, fmt, 0, 11, 12), kAnswer);
    EXPECT_EQ(g_seen.op, "print");
    EXPECT_EQ(g_seen.severity, XU_SEV_WARNING);
    EXPECT_EQ(g_seen.fmt, fmt);
    // The 0 arrives as 0: the forwarder does not measure the text itself. The 5 given to
    // xuJnlFormat below is likewise handed on as it is.
    EXPECT_EQ(g_seen.units, 0u);
    EXPECT_EQ(g_seen.firstArg, 11);
    EXPECT_EQ(g_seen.secondArg, 12);

    EXPECT_EQ(xuJnlMessage(&journal, XU_SEV_ERROR, XU_NOTFOUND, 21, 22), kAnswer);
    EXPECT_EQ(g_seen.op, "message");
    EXPECT_EQ(g_seen.severity, XU_SEV_ERROR);
    // XU_NOTFOUND is here the message to print, not an outcome; the outcome is still kAnswer.
    EXPECT_EQ(g_seen.id, XU_NOTFOUND);
    EXPECT_EQ(g_seen.firstArg, 21);
    EXPECT_EQ(g_seen.secondArg, 22);

    EXPECT_EQ(xuJnlMessageText(&journal, XU_NOMEM, buf, 8, &written, 31, 32), kAnswer);
    EXPECT_EQ(g_seen.op, "messageText");
    EXPECT_EQ(g_seen.id, XU_NOMEM);
    EXPECT_EQ(g_seen.buf, buf);
    EXPECT_EQ(g_seen.size, 8u);
    EXPECT_EQ(g_seen.written, &written);
    EXPECT_EQ(g_seen.firstArg, 31);
    EXPECT_EQ(g_seen.secondArg, 32);

    EXPECT_EQ(xuJnlFormat(&journal, fmt, 5, buf, 8, &written, 41, 42), kAnswer);
    EXPECT_EQ(g_seen.op, "format");
    EXPECT_EQ(g_seen.fmt, fmt);
    EXPECT_EQ(g_seen.units, 5u);
    EXPECT_EQ(g_seen.buf, buf);
    EXPECT_EQ(g_seen.firstArg, 41);
    EXPECT_EQ(g_seen.secondArg, 42);
}

TEST_F(JournalForwarders, NullJournalMeansTheDefaultOne)
{
    // The forwarder finds this through xuKernel, which the base fixture has set to h; the pointer
    // to the fixture's journal is undone when the table is restored.
    h->defaultJnl = &journal;
    EXPECT_EQ(xuJnlPrint(nullptr, XU_SEV_NOTE, u"x", 1, 5, 6), kAnswer);
    EXPECT_EQ(g_seen.firstArg, 5);

    // With neither a journal nor a default, each forwarder must refuse before touching its
    // arguments; the empty op at the end proves that no fake ran.
    h->defaultJnl = nullptr;
    g_seen = Seen{};
    EXPECT_EQ(xuJnlPrint(nullptr, XU_SEV_NOTE, u"x", 1), XU_ARGERROR);
    EXPECT_EQ(xuJnlMessage(nullptr, XU_SEV_NOTE, XU_NOMEM), XU_ARGERROR);
    EXPECT_EQ(xuJnlMessageText(nullptr, XU_NOMEM, nullptr, 0, nullptr), XU_ARGERROR);
    EXPECT_EQ(xuJnlFormat(nullptr, u"x", 1, nullptr, 0, nullptr), XU_ARGERROR);
    EXPECT_EQ(g_seen.op, "");
}

/* ---- a fake logger */

struct FakeLogger {
    // Must stay the first member: self() turns a Loggerp back into a FakeLogger, which works only
    // while both begin at the same address.
    XULogger logger{};
    XUBoolean answer = FALSE;   /* of logIsEnabled */
    // -1 means the logger was not asked for its level.
    int askedLevel = -1;
    std::vector<std::string> emitted;
    std::string lastLine, lastFile;
    int lastEncoding = -1;
    // Set to null to act out a text that cannot be rendered.
    const XUChar *renderResult = kText;
};

// Valid only for a logger that sits inside a FakeLogger; with any other, the cast would reach
// memory beyond the object.
FakeLogger *self(Loggerp l) { return reinterpret_cast<FakeLogger *>(l); }

const XUChar *lRenderMessage(Loggerp l, XUStatus id, va_list args)
{
    g_seen.op = "renderMessage";
    g_seen.id = id;
    takeArgs(args);
    return self(l)->renderResult;
}
XUBoolean lIsEnabled(Loggerp l, int level)
{
    self(l)->askedLevel = level;
    return self(l)->answer;
}
const XUChar *lRenderFormat(Loggerp l, int reserved, const XUChar *fmt, size_t units, va_list args)
{
    g_seen.op = "renderFormat";
    g_seen.reserved = reserved;
    g_seen.fmt = fmt;
    g_seen.units = units;
    takeArgs(args);
    return self(l)->renderResult;
}
XUStatus lEmit(Loggerp l, int level, int, int, void *, const char *lineText, const char *sourceFile,
               NLScei encoding, const XUChar *text, int)
{
    // 8 is the length of "rendered", the only text the render fakes supply. A record becomes, for
    // example, "6:rendered".
    self(l)->emitted.push_back(std::to_string(level) + ":" + xutest::narrow(text, 8));
    // The line number arrives as text, which is why the test compares it with std::to_string.
    self(l)->lastLine = lineText;
    self(l)->lastFile = sourceFile;
    self(l)->lastEncoding = encoding;
    return XU_OK;
}

// Needs no kernel table, unlike the journal fixture: each call is given its logger, and a null
// logger yields null or FALSE instead of falling back to a default.
class LoggerForwarders : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        fake.logger.logRenderMessage = lRenderMessage;
        fake.logger.logIsEnabled = lIsEnabled;
        fake.logger.logRenderFormat = lRenderFormat;
        fake.logger.logEmit = lEmit;
    }
    Loggerp logger() { return &fake.logger; }
    FakeLogger fake;
};

TEST_F(LoggerForwarders, RenderCallsPassTheirArguments)
{
    const XUChar *fmt = u"%d";
    // Compares addresses, so the forwarder must return the logger's own text and not a copy.
    EXPECT_EQ(xuLogFormat(logger(), fmt, 0, 7, 8), kText);
    EXPECT_EQ(g_seen.op, "renderFormat");
    // The caller does not supply this argument; the forwarder fills in 0.
    EXPECT_EQ(g_seen.reserved, 0);
    EXPECT_EQ(g_seen.fmt, fmt);
    EXPECT_EQ(g_seen.units, 0u);
    EXPECT_EQ(g_seen.firstArg, 7);
    EXPECT_EQ(g_seen.secondArg, 8);

    EXPECT_EQ(xuLogMessageText(logger(), XU_TIMEOUT, 9, 10), kText);
    EXPECT_EQ(g_seen.op, "renderMessage");
    EXPECT_EQ(g_seen.id, XU_TIMEOUT);
    EXPECT_EQ(g_seen.firstArg, 9);

    EXPECT_EQ(xuLogFormat(nullptr, fmt, 0), nullptr);
    EXPECT_EQ(xuLogMessageText(nullptr, XU_TIMEOUT), nullptr);
}

TEST_F(LoggerForwarders, LevelTest)
{
    struct Case {
        int level, inherited;
        XUBoolean serviceAnswer;
        int asked;
        XUBoolean enabled;
        bool serviceAsked;
    };
    // A nonzero level decides, then a nonzero inherited level, and only when both are 0 is the
    // logger asked. A record passes when its level is at or above the threshold: with ERROR
    // inherited, WARN is off and FATAL is on. In the rows where the logger must not be asked, its
    // answer is the opposite of the expected result, so a forwarder that used it would fail.
    const Case cases[] = {
        {XU_LOG_INFO, 0, FALSE, XU_LOG_INFO, TRUE, false},           /* at the threshold */
        {XU_LOG_INFO, 0, TRUE, XU_LOG_DEBUG, FALSE, false},          /* below it */
        {XU_LOG_INFO, XU_LOG_FATAL, FALSE, XU_LOG_ERROR, TRUE, false}, /* explicit level wins */
        {0, XU_LOG_ERROR, TRUE, XU_LOG_WARN, FALSE, false},          /* inherited level */
        {0, XU_LOG_ERROR, FALSE, XU_LOG_FATAL, TRUE, false},
        {XU_LOG_OFF, 0, TRUE, XU_LOG_FATAL, FALSE, false},
        {0, 0, TRUE, XU_LOG_TRACE, TRUE, true},                      /* neither: ask */
        {0, 0, FALSE, XU_LOG_FATAL, FALSE, true},
    };
    for (const auto &c : cases) {
        fake.logger.level = c.level;
        fake.logger.inheritedLevel = c.inherited;
        fake.answer = c.serviceAnswer;
        // Cleared for each row, or the level asked in an earlier row could pass for a new
        // question.
        fake.askedLevel = -1;
        EXPECT_EQ(xuLogEnabled(logger(), c.asked), c.enabled)
            << c.level << "/" << c.inherited << " at " << c.asked;
        EXPECT_EQ(fake.askedLevel, c.serviceAsked ? c.asked : -1);
    }
    EXPECT_EQ(xuLogEnabled(nullptr, XU_LOG_FATAL), FALSE);
}

TEST_F(LoggerForwarders, MacrosEmitOnlyEnabledRenderedRecords)
{
    fake.logger.level = XU_LOG_WARN;
    // INFO is below the WARN threshold, so the level test must come before the rendering.
    LogInfo(logger(), 0, u"skipped %d", 1);
    EXPECT_EQ(g_seen.op, ""); /* not even rendered */

    LogError(logger(), 0, u"kept %d", 2);
    // Has to stay directly below the LogError call, since it works out that call's line by
    // subtracting 1.
    int line = __LINE__ - 1;
    ASSERT_EQ(fake.emitted.size(), 1u);
    EXPECT_EQ(fake.emitted[0], "6:rendered");
    EXPECT_EQ(g_seen.firstArg, 2);
    EXPECT_EQ(fake.lastLine, std::to_string(line));
    EXPECT_NE(fake.lastFile.find("fwd_journal_test.cc"), std::string::npos);
    EXPECT_EQ(fake.lastEncoding, NLSCEI_UTF16);

    fake.renderResult = nullptr; /* a text that cannot be rendered skips the record */
    XU_LOG_MSG(logger(), XU_LOG_FATAL, XU_NOMEM);
    // Still the one record from LogError: FATAL passes the level test, but the null text stops it
    // before logEmit.
    EXPECT_EQ(fake.emitted.size(), 1u);
}

} // namespace

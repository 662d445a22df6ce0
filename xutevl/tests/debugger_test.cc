/*
 * The remote debugger against the test IDE (tests/debugger/test_ide.py):
 * the IDE listens on loopback, the program starts the session with the
 * builtin debugger and the IDE drives it, comparing every reply byte for
 * byte. Also the reading of command lines and the reply escaping, which
 * need no connection.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "debugger/debugger.h"
#include "tevl_fixture.h"
#include "test_ide.h"

extern char **environ;

namespace {

using tevltest::TestIde;
using tevltest::TevlTest;

class DebuggerTest : public TevlTest {
protected:
    /* The session's settings as a list with named members. */
    static std::string settings(const TestIde &ide)
    {
        return "dbg = {host='127.0.0.1', port=" + std::to_string(ide.port()) + "};\n";
    }
    /* Starts the session from a program, as a user would. */
    void attach(const TestIde &ide)
    {
        ASSERT_NE(ide.port(), 0);
        ASSERT_EQ(run(settings(ide) + "print debugger(dbg);"), XU_OK);
    }
};

TEST_F(DebuggerTest, BreakGoQuitAnsweredByteForByte)
{
    TestIde ide("basic");
    attach(ide);
    ASSERT_EQ(printed(), "0\n");
    EXPECT_EQ(run("x = 1;\ny = 2;\nprint 'not reached';"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(static_cast<uint32_t>(ctx->exitStatus), 0x8afff157u);
    EXPECT_EQ(printed(), "0\n");
    /* The session's only credential is written nowhere. */
    const size_t at = ide.output().find("uuid=");
    ASSERT_NE(at, std::string::npos);
    const std::string uuid = ide.output().substr(at + 5, 36);
    EXPECT_EQ(journalText().find(uuid), std::string::npos);
    EXPECT_EQ(journalText().find(uuid.substr(0, 8)), std::string::npos);
    /* The session ended with the run: the context runs on undebugged. */
    EXPECT_EQ(run("print 'after';"), XU_OK);
    EXPECT_EQ(printed(), "0\nafter\n");
}

TEST_F(DebuggerTest, BreakpointsConditionsAndEscapedValues)
{
    setenv("TEVLDBG_TEXT", "say \"hi\"\nyou", 1);
    TestIde ide("breaks");
    attach(ide);
    EXPECT_EQ(run("x = 1;\ny = x + 1;\ns = getenv('TEVLDBG_TEXT');\nz = 3;\nprint 'end';"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(printed(), "0\n");
}

TEST_F(DebuggerTest, StepsOverAndIntoWithTheShortUuid)
{
    TestIde ide("step");
    attach(ide);
    EXPECT_EQ(run("a = 1;\nb = 2;\nc = 3;\nprint 'end';"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(static_cast<uint32_t>(ctx->exitStatus), 0x8afff157u);
}

TEST_F(DebuggerTest, ConsoleLinesStandForTheirCommands)
{
    TestIde ide("slash");
    attach(ide);
    EXPECT_EQ(run("x = 1;\ny = 2;\nprint 'not reached';"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(static_cast<uint32_t>(ctx->exitStatus), 0x8afff157u);
}

TEST_F(DebuggerTest, WrongUuidFailsAndTheProgramRunsUndebugged)
{
    TestIde ide("wronguuid");
    ASSERT_NE(ide.port(), 0);
    EXPECT_EQ(run(settings(ide) + "rc = debugger(dbg);\nprint rc;\nprint 'end';"),
              XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(printed(), "-2143305719\nend\n");
}

TEST_F(DebuggerTest, ClosedConnectionActsAsQuit)
{
    TestIde ide("close");
    /* Started by the host this time, without a program statement. */
    ASSERT_NE(ide.port(), 0);
    ASSERT_EQ(ctx->tevl_debugger_configure(ctx, "127.0.0.1", ide.port(), nullptr, nullptr, 0),
              XU_OK);
    EXPECT_EQ(ctx->tevl_debugger_configure(ctx, nullptr, 0, nullptr, nullptr, 0), XU_OK);
    EXPECT_EQ(run("x = 1;\nprint 'not reached';"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(static_cast<uint32_t>(ctx->exitStatus), 0x8afff157u);
    EXPECT_EQ(printed(), "");
}

/* Ending the session while the program waits at a stop: the call returns,
 * the program runs on, and nothing the threads use is freed under them
 * (the sanitizers watch this run). */
TEST_F(DebuggerTest, SessionStopWhileStoppedReleasesTheProgram)
{
    TestIde ide("hold");
    attach(ide);
    XUStatus st = XU_FAILED;
    std::thread program([&] { st = run("x = 1;\nprint 'ran on';"); });
    /* Give the program time to reach its first stop. */
    for (int i = 0; i < 100 && !(__atomic_load_n(&ctx->flagWord, __ATOMIC_RELAXED) & TEVL_DBG_STOPPED); ++i)
        usleep(10000);
    usleep(100000);
    EXPECT_EQ(tevl_debugger_stop(ctx), XU_OK);
    program.join();
    EXPECT_EQ(st, XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(printed(), "0\nran on\n");
    EXPECT_EQ(tevl_debugger_stop(ctx), XU_OK);
}

/* Destroying the context while the program waits at a stop on another
 * thread: the run is ended and awaited before anything is freed (the
 * sanitizers watch this run), and it does not end as a success. */
TEST_F(DebuggerTest, DestroyWhileStoppedEndsTheRunFirst)
{
    TestIde ide("hold");
    attach(ide);
    XUStatus st = XU_OK;
    std::thread program([&] { st = run("x = 1;\nprint 'not reached';"); });
    for (int i = 0; i < 200 && __atomic_load_n(&ctx->runsActive, __ATOMIC_ACQUIRE) == 0; ++i)
        usleep(10000);
    usleep(100000);
    TevlContext *gone = ctx;
    ctx = nullptr; /* the fixture destroys nothing more */
    EXPECT_EQ(gone->tevl_context_destroy(gone), XU_OK);
    program.join();
    EXPECT_EQ(st, TEVL_RUN_CANCELLED);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(printed(), "0\n");
}

/* A counting loop whose body is one plain number assignment runs its turns
 * in one call; a breakpoint in the body still stops it, at every turn. */
TEST_F(DebuggerTest, BreakpointInsideAFastLoopStopsThere)
{
    TestIde ide("loopbreak");
    attach(ide);
    EXPECT_EQ(run("x = 0;\ndo i = 1 to 5;\n  x = x + i;\nend;\nprint 'end';"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(printed(), "0\n");
}

/* A breakpoint set while the loop runs the short way is seen at its next
 * statement: the loop stops inside, long before its end. */
TEST_F(DebuggerTest, CommandArrivingMidLoopIsSeen)
{
    TestIde ide("midloop");
    attach(ide);
    EXPECT_EQ(run("x = 0;\ndo i = 1 to 2000000000;\n  x = x + i;\nend;\nprint 'end';"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    EXPECT_EQ(static_cast<uint32_t>(ctx->exitStatus), 0x8afff157u);
    EXPECT_EQ(printed(), "0\n");
}


TEST(DebuggerProtocol, CommandLinesReadIntoCommands)
{
    using tevldbg::ParsedCommand;
    ParsedCommand c;
    ASSERT_EQ(tevldbg::parseCommand("break -i 7 -f main -n 2", 23, c), XU_OK);
    EXPECT_STREQ(tevldbg::commandWord(c.row), "break");
    EXPECT_EQ(c.transaction, 7);
    EXPECT_EQ(c.name, "main");
    EXPECT_EQ(c.line, 2);
    const std::string range = "breakclear -l 3 -l : 5";
    ASSERT_EQ(tevldbg::parseCommand(range.data(), range.size(), c), XU_OK);
    ASSERT_EQ(c.numberCount, 3);
    EXPECT_EQ(c.numbers[0], 3);
    EXPECT_EQ(c.numbers[2], 5);
    const std::string cond = "break -f f -n 3 --  a > 'x y' ";
    ASSERT_EQ(tevldbg::parseCommand(cond.data(), cond.size(), c), XU_OK);
    EXPECT_EQ(c.expression, "a > 'x y' ");
    EXPECT_EQ(tevldbg::parseCommand("", 0, c), XU_ENDOFDATA);
    EXPECT_EQ(tevldbg::parseCommand("nonsense -i 1", 13, c), TEVL_DBG_BAD_COMMAND);
    EXPECT_EQ(c.status, 404);
    EXPECT_EQ(tevldbg::parseCommand("-i 1", 4, c), TEVL_DBG_BAD_COMMAND);
    ASSERT_EQ(tevldbg::parseCommand("step -q", 7, c), XU_OK);
    EXPECT_EQ(c.status, 403);
    EXPECT_TRUE(c.bits & 0x80000000u);
}

TEST(DebuggerProtocol, InterpolatedTextsAreEscaped)
{
    std::string out;
    const char text[] = "a'b\"c\\d\ne\x01";
    tevldbg::appendEscaped(out, text, sizeof text - 1);
    EXPECT_EQ(out, "a\\u0027b\\\"c\\\\d\\ne\\u0001");
    out.clear();
    tevldbg::appendTemplate(out, "{'a':'");
    EXPECT_EQ(out, "{\"a\":\"");
}

TEST(DebuggerProtocol, UuidFormsAndComparison)
{
    char u[37];
    ASSERT_TRUE(tevldbg::uuidMake(u));
    char v[37];
    ASSERT_TRUE(tevldbg::uuidMake(v));
    EXPECT_STRNE(u, v);
    EXPECT_EQ(u[14], '4');
    EXPECT_TRUE(tevldbg::uuidMatches(u, u, 36));
    EXPECT_TRUE(tevldbg::uuidMatches(u, u, 32)); /* the 32-character form IDEs send */
    EXPECT_FALSE(tevldbg::uuidMatches(u, u, 35));
    EXPECT_FALSE(tevldbg::uuidMatches(u, v, 36));
    EXPECT_FALSE(tevldbg::uuidMatches(u, "", 0));
}

TEST(DebuggerProtocol, ErrorTexts)
{
    struct Case {
        int32_t code;
        const char *text;
    } cases[] = {{998, "Unknown error"}, {999, "Out of Memory"}, {210, "Out of Memory"},
                 {-5, "Out of Memory"},  {5, "Unknown error"},  {0, ""},
                 {206, "The line number is invalid"}};
    for (const Case &c : cases)
        EXPECT_STREQ(tevl_error_text(nullptr, c.code), c.text) << c.code;
}

} // namespace

namespace {

using DebugSourceTest = tevltest::TevlTest;

TEST_F(DebugSourceTest, DebugsrcListsWithNumberedGapsAndHeaders)
{
    ASSERT_EQ(run("function f();\n"
                  "  a = 1;\n"
                  "  return a;\n"
                  "end;\n"
                  "function g(p, q);\n"
                  "  b = 1;\n"
                  "\n"
                  "\n"
                  "\n"
                  "  return p;\n"
                  "end;\n"
                  "x = debugsrc('f', 1);\n"
                  "y = debugsrc('g', 1);\n"),
              XU_OK);
    const std::string out = printed();
    EXPECT_EQ(out.find("Function f();\n"), 0u) << out;
    ASSERT_NE(out.find("Function g(p,q);\n"), std::string::npos) << out;
    const std::string g = out.substr(out.find("Function g(p,q);\n"));
    /* Statements on the body's lines 2 and 6: lines 3 to 5 come out empty. */
    for (int line : {3, 4, 5}) {
        char numbered[32];
        snprintf(numbered, sizeof numbered, "[    0] [    %d] \n", line);
        EXPECT_NE(g.find(numbered), std::string::npos) << line << "\n" << g;
    }
    EXPECT_NE(g.find("] [    2]    b = 1 ;\n"), std::string::npos) << g;
    const size_t at6 = g.find("] [    6] ");
    ASSERT_NE(at6, std::string::npos) << g;
    EXPECT_EQ(g.find("return p ;\n", at6), g.find('\n', at6) - 10) << g;
}

TEST_F(DebugSourceTest, JsonsrcAndMisuse)
{
    ASSERT_EQ(run("function f(n);\n  m = n + 1;\n  return m;\nend;\n"
                  "s = jsonsrc('f'); print s;\n"
                  "print jsonsrc('nosuch');\n"
                  "print jsonsrc();\n"),
              XU_OK);
    EXPECT_EQ(printed(),
              "{\"response\": {\"command\":\"getfuncsrc\", \"transactionid\":0, \"currentline\": 0, "
              "\"currentfunc\":\"<None>\",\"package\":\"main\",\"funcsource\":{\"function\":\"f\","
              "\"package\":\"main\",\"funcsource\":[{\"st\":\"Function f(n);\", \"stnum\":1},"
              "{\"stnum\":2,\"st\":\"   m = n + 1 ;\"},{\"stnum\":3,\"st\":\"   return m ;\"}]}}}\n"
              "0\n2\n");
}

} // namespace

namespace {

/* Code loaded from a code store is protected: its source is never shown. */
TEST_F(DebugSourceTest, StoredFunctionsAreNotListed)
{
    ASSERT_EQ(run("function f();\n  a = 1;\nend;\n"), XU_OK);
    TevlFunction *f = ctx->userFunctions;
    ASSERT_NE(f, nullptr);
    f->flags |= TEVL_FN_PROTECTED;
    EXPECT_EQ(tevl_debugsrc(ctx, 0, 0, 1, "f"), TEVL_DBG_CODESTORE);
    EXPECT_EQ(run("print debugsrc('f', 1);\nprint jsonsrc('f');\n"), XU_OK);
    EXPECT_EQ(printed(), "0\n0\n");
    EXPECT_TRUE(posted(TEVL_DBG_CODESTORE));
    EXPECT_EQ(tevl_debugsrc(ctx, 0, 0, 1, "nosuch"), (XUStatus)0x8afff1e0);
}

} // namespace


/*
 * Results that must hold whatever the program does: literals stay
 * constant, labels belong to their function body, NaN has no order, loops
 * end at the integer limits, max and min are exact, and a source that fails
 * to compile leaves the context as it was. Several tests run more than one
 * source on one context, as a host does.
 */
#include <string>

#include "runtime/runtime.h"
#include "tevl_fixture.h"

namespace tevltest {
namespace {

struct Printed {
    const char *source;
    const char *expected;
};

class ResultsTest : public TevlTest, public ::testing::WithParamInterface<Printed> {};

TEST_P(ResultsTest, Prints)
{
    const Printed &c = GetParam();
    EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), c.expected) << c.source;
}

const Printed kConstants[] = {
    /* a literal argument is bound as a copy, whatever the body does to it */
    {"function greet(who); who = 'Hello ' || who; return who; end;"
     "do i = 1 to 2; print greet('Bob'); end;",
     "Hello Bob\nHello Bob\n"},
    {"function inc(in_out k); k = k + 1; return k; end;"
     "do i = 1 to 2; print inc(5); end; x = 5; print inc(x) x;",
     "6\n6\n6 6\n"},
    {"function setl(in_out l); l[1] = 9; return l; end;"
     "do i = 1 to 2; print setl({1, 2}); end;",
     "{9,2}\n{9,2}\n"},
    /* a where filter's value is no position: the positions are new cells */
    {"a = {1, 2, 3}; do i = 1 to 2; print a[where(1.5)]; end; x = 2; print a[where(x)] x;",
     "{1,2,3}\n{1,2,3}\n{1,2,3} 2\n"},
    /* positions a comparison gives are the list's own cells: a selection of
     * them shares, never takes them */
    {"s = (1 < {4, 1.5}); b.x = s[where(_x > 1)]; print b s; s = 3; print b;",
     "{x={2}} {1,2}\n{x={2}}\n"},
};

INSTANTIATE_TEST_SUITE_P(Constants, ResultsTest, ::testing::ValuesIn(kConstants));

const Printed kExact[] = {
    /* a NaN (not a missing value) is unordered: only "not equal" holds */
    {"n = 10 ** 400; n = n - n; print (n < 1) (n > 1) (n = n) (n != n) (n >= n) (n in {n})"
     " ({n} = {n}) ({n} != {n}) ({n, 1} = 1); select (n); when (n) put 'eq'; otherwise put 'no'; end;",
     "FALSE FALSE FALSE TRUE FALSE FALSE FALSE TRUE {2}\nno\n"},
    /* loops whose last step would pass the integer limits end there */
    {"s = 922337203685477 * 10000 + 5807; c = 0; do i = s - 1 to s; c = c + 1; end;"
     "print c (i = s); do i = -s to -s - 1 by -1; c = c + 1; end; print c;",
     "2 TRUE\n4\n"},
    /* max and min compare integers exactly and keep the winner's type */
    {"a = 922337203685477 * 10000 + 5807; b = a - 1;"
     "print (max(a, b) = a) (min({a, b}) = b) (max(b, 1.5) = b) isInteger(max(a, 2.5))"
     " max(1, 2.5) min(3, 2.5) isDouble(min(3, 2.5)) max('a', 3);",
     "TRUE TRUE TRUE TRUE 2.5 2.5 TRUE 3\n"},
    /* casts to time and datetime read the number a blob holds, of a list none */
    {"b = (blob) 'abcdefgh'; print ((int64) (time) b = (int64) b) ((int64) (datetime) b = (int64) b)"
     " ((int64) (datetime) {1, 2}) ((int64) (time) {1});",
     "TRUE TRUE 0 0\n"},
    /* characters picked from an empty text: none, and nothing read past it */
    {"s = ''; print dim(s[{1, 2}]) 'x';", "0 x\n"},
};

INSTANTIATE_TEST_SUITE_P(Exact, ResultsTest, ::testing::ValuesIn(kExact));

const Printed kNames[] = {
    /* delete finds what a lookup finds: the parameter before the global */
    {"g = 'global'; function dp(g); delete g; return exists('g'); end; x = dp(1); print g;"
     "function dq(g); delete g; end; inline.dq(2); print g;",
     "global\nglobal\n"},
    /* an over loop's variable may be a member: it keeps its name */
    {"L = {1, 2}; do d.x over L; end; print d; do k, e.y over {5}; end; print e k;",
     "{x=2}\n{y=5} 1\n"},
    /* leave and continue act on the loop through a plain do group */
    {"do i = 1 to 3; if i = 2 then do; leave; end; put i; end;"
     "do i = 1 to 3; if i = 2 then do; continue; end; put i; end;"
     "i = 0; do while (i < 5); i = i + 1; do; if i = 3 then leave; end; end; print i;",
     "1\n1\n3\n3\n"},
    /* "$(...)" and "${...}" are elements: a "," may follow */
    {"y = 5; x = {$(y), 2}; print x dim({${y}, 3});", "{{5},2} 2\n"},
    /* a jump from inside an execute reaches a point of a frame around it */
    {"function g(); y = execute('z = longjmp(''p'');'); put 'not here'; end;"
     "function f(); n = 0; r = setjmp('p'); n = n + 1; if n < 3 then g(); return n; end;"
     "print f();",
     "3\n"},
    /* executed loops never take the slot of a loop in progress */
    {"do x over {1, 2, 3}; y = execute('do i = 1 to 2; z = i; end; do j = . to 2; end;'); put x; end;",
     "1\n2\n3\n"},
    /* a jump between points of one inline call stays in it */
    {"function f0(); do; r = setjmp('p'); n = n + 1; if n < 4 then q = longjmp('p'); end; end;"
     "n = 0; inline.f0(); inline.f0(); print n;",
     "5\n"},
};

INSTANTIATE_TEST_SUITE_P(Names, ResultsTest, ::testing::ValuesIn(kNames));

using JumpsTest = TevlTest;

TEST_F(JumpsTest, NoJumpLeavesOrEntersAnInlineCall)
{
    /* out of an inline call to its caller's point: refused, the call fails */
    EXPECT_EQ(run("function h(); x = longjmp('t'); end; m = 0; r = setjmp('t'); m = m + 1;"
                  "if m < 3 then inline.h(); print m;"),
              XU_OK)
        << journalText();
    /* into an inline call that has ended: refused */
    EXPECT_EQ(run("function k(); r = setjmp('u'); return 1; end; y = inline.k(); z = longjmp('u');"
                  "print 'not reached';"),
              XU_FAILED);
    EXPECT_EQ(printed(), "1\n");
    EXPECT_EQ(ctx->inlineFrames.prev, &ctx->inlineFrames);
}

/* ------------------------------------------------------------ labels */

using LabelsTest = TevlTest;

TEST_F(LabelsTest, EachBodyHasItsOwnLabelsAndTheSourceRunsTwice)
{
    const std::string source =
        "function a(); n = 0; top: n = n + 1; if n < 3 then goto top; return n; end;"
        "function b(); m = 10; top: m = m + 1; if m < 12 then goto top; return m; end;"
        "print a() b();";
    ASSERT_EQ(run(source), XU_OK) << journalText();
    ASSERT_EQ(run(source), XU_OK) << journalText();
    EXPECT_EQ(printed(), "3 12\n3 12\n");
}

TEST_F(LabelsTest, ALabelAtTheEndOfABodyLandsOnItsOwnReturn)
{
    /* without its own return the jump would run the next function's code */
    ASSERT_EQ(run("function c(n); if n then goto done; return 'body'; done: end;"
                  "function d(); return 'next'; end; print c(1) c(0);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), ". body\n");
}

/* ---------------------------------------------------- failed sources */

using FailedSourceTest = TevlTest;

TEST_F(FailedSourceTest, LeavesNoLabelsOrGotosBehind)
{
    EXPECT_NE(run("x = 1; top: y = (;"), XU_OK);
    /* the failed source's label is gone: no jump into its stale entries */
    EXPECT_EQ(run("goto top;"), TEVL_E_NOT_COMPLETE);
    EXPECT_TRUE(posted(TEVL_W_LABEL_MISSING));
    /* a goto to nowhere is refused once, not for good */
    EXPECT_EQ(run("goto nowhere;"), TEVL_E_NOT_COMPLETE);
    EXPECT_EQ(run("print 'after';"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "after\n");
}

TEST_F(FailedSourceTest, KeepsWhatTheSourcesBeforeCompiled)
{
    ASSERT_EQ(ctx->tevl_compile_source(ctx, "a = 7; goto later; put 'skipped';"), XU_OK);
    EXPECT_NE(ctx->tevl_compile_source(ctx, "later: b = (;"), XU_OK);
    /* the goto waits again; a later source gives it its label */
    ASSERT_EQ(ctx->tevl_compile_source(ctx, "later: print a;"), XU_OK) << journalText();
    EXPECT_EQ(ctx->tevl_finish_and_run(ctx), XU_OK) << journalText();
    EXPECT_EQ(printed(), "7\n");
    /* a program the host cannot finish goes: the context stays usable */
    ASSERT_EQ(ctx->tevl_compile_source(ctx, "goto nowhere;"), XU_OK);
    EXPECT_EQ(ctx->tevl_finish_and_run(ctx), TEVL_E_NOT_COMPLETE);
    EXPECT_EQ(run("print 'clean';"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "7\nclean\n");
}

/* ------------------------------------------------------------- exits */

using ExitTest = TevlTest;

TEST_F(ExitTest, KeepsSixtyFourBitsWithSeverityAndReason)
{
    ASSERT_EQ(run("exit 4294967296;"), XU_OK);
    EXPECT_EQ(ctx->exitStatus, INT32_MAX) << "the host's word is no code of 1..255";
    ASSERT_EQ(run("print (_status.statusCode = 4294967296) _status.severity _status.reason;"),
              XU_OK);
    EXPECT_EQ(printed(), "TRUE 2 6\n");
    ASSERT_EQ(run("exit 'a';"), XU_OK);
    EXPECT_EQ(ctx->exitStatus, static_cast<int32_t>(TEVL_E_EXPR));
    ASSERT_EQ(run("exit -1;"), XU_OK);
    EXPECT_EQ(ctx->exitStatus, INT32_MIN) << "never the -1 of a run without exit";
}

/* ----------------------------------------------- listings and messages */

using ReportsTest = TevlTest;

TEST_F(ReportsTest, FlistNamesClasses)
{
    ASSERT_EQ(run("class C; function get(); return 1; end; endclass; function f(a); return a; end;"
                  "flist user; x = C;"),
              XU_OK)
        << journalText();
    const std::string j = journalText();
    EXPECT_NE(j.find("C( ); (class)"), std::string::npos) << j;
    EXPECT_NE(j.find("f( a);"), std::string::npos) << j;
}

TEST_F(ReportsTest, ScanErrorInAMacroIsThatError)
{
    ctx->runMode |= TEVL_RUN_MACROS;
    ASSERT_EQ(run("x = symput('m', '''abc');"), XU_OK) << journalText();
    const XUStatus st = run("y = &m;");
    EXPECT_EQ(st, TEVL_E_OPEN_SQUOTE) << std::hex << st;
    EXPECT_FALSE(posted(XU_NOMEM)) << journalText();
}

TEST_F(ReportsTest, TracebackOfExecutedCodeCountsItsLines)
{
    ASSERT_EQ(run("function inner(x);\ny = nosuch(x);\nreturn y;\nend;\nfunction outer();\n\n"
                  "r = execute('q = 1;\nw = inner(5);');\nreturn r;\nend;\nz = outer();"),
              XU_OK)
        << journalText();
    const std::string j = journalText();
    EXPECT_NE(j.find("[  2]  inner(x=5 )  3\n[  1]  outer()  3\n"), std::string::npos) << j;
}

} // namespace
} // namespace tevltest

namespace tevltest {
namespace {

/* ------------------------------------------------- stopped by the host */

int stepsLeft = 0;
int countDown(TevlContext *) { return --stepsLeft < 0; }

using StoppedTest = TevlTest;

TEST_F(StoppedTest, AStopAtAnyStatementOfNestedLoopsReleasesTheirStates)
{
    /* three loops: their states outgrow the frame's own two slots */
    const char *source = "do i = 1 to 2; do s over {1, 2}; do k, s over {s, 2}; s = 1; end; end; end;"
                         "print 'done';";
    for (int stop = 0; stop < 40; ++stop) {
        stepsLeft = stop;
        ctx->tevl_set_step_hook(ctx, countDown);
        run(source);
        ctx->tevl_set_step_hook(ctx, nullptr);
        ASSERT_EQ(run("s = 0; print 'next';"), XU_OK) << stop << "\n" << journalText();
    }
}

} // namespace
} // namespace tevltest

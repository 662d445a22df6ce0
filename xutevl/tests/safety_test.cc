/*
 * Programs that must not crash or corrupt their host: collection by clear,
 * on-conditions across programs of one context, huge positions, deep
 * calls and deep lists, imports of extensions without function rows,
 * macros that would grow a statement without end, and the version record.
 */
#include <algorithm>
#include <string>

#include "builtins/builtins.h"
#include "runtime/runtime.h"
#include "tevl_fixture.h"
#include "xukernel_host.h"
#include "xuversion.h"

namespace tevltest {
namespace {

using SafetyTest = TevlTest;

constexpr XUStatus S(uint32_t v) { return static_cast<XUStatus>(v); }

int64_t liveCells(TevlContext *ctx)
{
    int64_t n = 0;
    for (TevlValue *v = ctx->valueRing.next; v != &ctx->valueRing; v = v->next)
        ++n;
    return n;
}

int count(const std::vector<XUStatus> &ids, XUStatus id)
{
    int n = 0;
    for (XUStatus i : ids)
        n += i == id;
    return n;
}

/* ------------------------------------------------------------ clear */

TEST_F(SafetyTest, ClearCallsInsideStatementsFreeNothingStillHeld)
{
    /* The call's own argument list, a function's parameters, a loop's
     * collection and a list's slots all outlive the collection, which waits
     * for the statement to end. */
    const char *source = R"(
        function keep(l);
          r = clear();
          return l;
        end;
        a = {1, {2, 3}, 'x'};
        b = a;
        print keep({4, {5, 6}}) a;
        do v over {10, {20, 30}};
          print v (clear());
        end;
        print (clear() + 1);
        x = clear();
    )";
    ASSERT_EQ(run(source), XU_OK) << journalText();
    /* The loop goes on over its collection; its variable's name went. */
    EXPECT_EQ(printed(), "{4,{5,6}} {1,{2,3},x}\n10 0\n. 0\n1\n");
    /* The collection drops the program's variables: a later program of the
     * context finds them unset. */
    const TwoRuns r = runTwo("w = {7, {8}}; print w;", "q = clear(); print a w;");
    EXPECT_EQ(r.first, XU_OK);
    EXPECT_EQ(r.second, XU_OK);
    EXPECT_EQ(printed(), "{4,{5,6}} {1,{2,3},x}\n10 0\n. 0\n1\n{7,{8}}\n. .\n");
    EXPECT_TRUE(posted(TEVL_W_UNSET)) << journalText();
}

TEST_F(SafetyTest, ClearFreesWhatNothingReaches)
{
    const char *source = "a = {1, {2, 3}, {x = 4}}; b = a; c = 'text'; print dim(a);";
    /* The first run makes the shared small-number constants it uses. */
    ASSERT_EQ(runTwo(source, "x = clear();").second, XU_OK);
    const int64_t before = liveCells(ctx);
    ASSERT_EQ(run(source), XU_OK);
    EXPECT_GT(liveCells(ctx), before);
    ASSERT_EQ(run("x = clear();"), XU_OK) << journalText();
    EXPECT_EQ(liveCells(ctx), before);
    /* Predefined variables and their formats survive. */
    ASSERT_EQ(run("_status.severity = 1; print _status.severity 3.5 put(2, best12.);"), XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "3\n3\n1 3.5            2\n");
}

TEST_F(SafetyTest, ClearStatementInterruptsAndCollects)
{
    /* From a function called inside an expression: the run ends there. */
    const char *source = "a = {1, {2}}; function g(l); clear; end; y = 1 + g(a); print 'no';";
    EXPECT_EQ(run(source), TEVL_N_INTERRUPTED);
    const int64_t before = liveCells(ctx);
    EXPECT_EQ(run(source), TEVL_N_INTERRUPTED);
    EXPECT_EQ(liveCells(ctx), before);
    EXPECT_EQ(run("l = {1, {2}}; print l;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "{1,{2}}\n");
    /* From an inline call (which shares the caller's frame): the inline
     * body ends, its caller's inline frames and evaluation stay whole, and
     * the collection waits for the statement. */
    lines.clear();
    EXPECT_EQ(run("function g(n); clear; end; function h(); return {inline.g(1), 2}; end;"
                  "print 'x' inline.h() 'y'; print 'z';"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "x{.,2} y\nz\n");
}

/* ---------------------------------------------------- on-conditions */

TEST_F(SafetyTest, OnConditionsEndWithTheirProgram)
{
    const TwoRuns r = runTwo("on user1 replace flag = 'raised'; raise user1; print flag;",
                             "x = 'some other code'; raise user1; print 'after';");
    EXPECT_EQ(r.first, XU_OK) << journalText();
    EXPECT_NE(r.second, XU_OK);
    EXPECT_EQ(printed(), "raised\n");
}

/* ---------------------------------------------------------- positions */

TEST_F(SafetyTest, PositionsPastTheBoundAreRefused)
{
    /* 2**61, 2**63 - 1 and 2**62 made as integers. */
    const std::string big = "g = 1073741824 * 1073741824; ";
    for (const std::string &source :
         {big + "a = {1}; a[g * 2] = 7;", big + "a = {1}; a[g * 8 - 1] = 7;",
          big + "a = {1}; a[g * 4, 1] = 7;", big + "a = {1}; a[g * 2] = {7, 8};",
          big + "a = 'abc'; a[g * 2] = 'x';", std::string("a = {1}; a[67108865] = 7;")}) {
        SCOPED_TRACE(source);
        messages.clear();
        EXPECT_NE(run(source + " print 'no';"), XU_OK);
        EXPECT_TRUE(posted(TEVL_E_POSITION_RANGE)) << journalText();
    }
    EXPECT_EQ(printed(), "");
    ASSERT_EQ(run("a = {1}; a[5] = 7; a[{2, 3}] = 0; print a;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "{1,0,0,,7}\n");
}

/* -------------------------------------------------------------- depth */

TEST_F(SafetyTest, InlineCallsCountAgainstTheCallLimit)
{
    for (const char *source :
         {"function r(n); if n > 0 then return inline.r(n - 1); return 0; end;"
          "print inline.r(100000);",
          "function a(n); if n > 0 then return b(n - 1); return 0; end;"
          "function b(n); return inline.a(n); end; print a(100000);"}) {
        SCOPED_TRACE(source);
        run(source);
        EXPECT_TRUE(posted(TEVL_E_CALL_DEPTH)) << journalText();
    }
    lines.clear();
    ASSERT_EQ(run("function r(n); if n > 0 then return inline.r(n - 1) + 1; return 0; end;"
                  "print inline.r(300);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "300\n");
}

/* Functions that call themselves twice per level without end: were a call
 * past the limit only to fail, each level would go on and call again, and
 * the run would take time exponential in the limit. */
TEST_F(SafetyTest, PassingTheCallLimitEndsTheProgram)
{
    const std::string twice = "function f(n); return f(n + 1) + f(n + 1); end;";
    for (const std::string &source :
         {twice + "x = f(1); print 'no';",
          std::string("function f(n); return inline.f(n + 1) + inline.f(n + 1); end;"
                      "x = f(1); print 'no';"),
          std::string("function f(n); return inline.f(n + 1) + f(n + 1); end;"
                      "x = inline.f(1); print 'no';"),
          twice + "y = execute('x = f(1); print ''inner'';'); print 'no';",
          twice + "userformat u(w, d, v); return f(v); end; print put(3, u.); print 'no';",
          std::string("class C; function m(n); return self.m(n + 1) + self.m(n + 1); end;"
                      "endclass; c = C(); print c.m(1); print 'no';"),
          twice + "do i = 1 to 3; x = f(i); end; print 'no';"}) {
        SCOPED_TRACE(source);
        recreate();
        lines.clear();
        const int earlier = count(messageIds(), TEVL_E_CALL_DEPTH);
        EXPECT_EQ(run(source), TEVL_E_CALL_DEPTH) << journalText();
        EXPECT_EQ(count(messageIds(), TEVL_E_CALL_DEPTH), earlier + 1) << journalText();
        EXPECT_EQ(printed(), "");
        EXPECT_EQ(ctx->frame, &ctx->baseFrame);
        EXPECT_EQ(ctx->inlineFrames.prev, &ctx->inlineFrames);
        EXPECT_EQ(ctx->baseFrame.evalStack, nullptr);
        /* The context goes on: deep calls short of the limit still run. */
        ASSERT_EQ(run("function g(n); if n > 0 then return g(n - 1) + 1; return 0; end;"
                      "print g(350);"),
                  XU_OK)
            << journalText();
        EXPECT_EQ(printed(), "350\n");
        lines.clear();
    }
}

/* A call from the host with no program around it cannot end one: the call
 * fails, and every call made until it is back fails at once. */
TEST_F(SafetyTest, PassingTheCallLimitOutsideAProgramFailsTheCall)
{
    ASSERT_EQ(run("function f(n); x = f(n + 1) + f(n + 1); y = f(n + 2); return 1; end;"),
              XU_OK);
    TevlFunction *fn = tevl_function_find(ctx, "f", 1);
    ASSERT_NE(fn, nullptr);
    TevlValue *args = tevl_list_value_new(ctx);
    ASSERT_NE(args, nullptr);
    TevlValue *r = tevl_call_function(ctx, fn, args, nullptr, 0);
    tevl_value_release(ctx, r, 0);
    tevl_value_release(ctx, args, 0);
    EXPECT_EQ(count(messageIds(), TEVL_E_CALL_DEPTH), 1) << journalText();
    EXPECT_EQ(ctx->frame, &ctx->baseFrame);
    ASSERT_EQ(run("function g(n); if n > 0 then return g(n - 1) + 1; return 0; end; print g(350);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "350\n");
}

/* A jump out of a call (exit, longjmp, a stop by the host's hook, the call
 * limit) leaves the call's argument list to the evaluation it came from,
 * which lets it go, and the targets of the assignments it passed are let
 * go: a context that runs such programs again and again keeps no more
 * cells. */
TEST_F(SafetyTest, JumpsOutOfCallsLeaveNoArgumentListsBehind)
{
    static int budget;
    const struct {
        const char *source;
        int steps; /* for the host's hook; 0: no hook */
    } cases[] = {
        {"function f(a, b); exit 0; end; l = {7}; x = f({1, {2, 'x'}}, l);", 0},
        {"l = {7}; x = exit({l, {3}});", 0},
        {"function f(a); if a[1] < 20 then print longjmp('p'); return 0; end;"
         "n = 0; r = setjmp('p'); n = n + 1; x = f({n, {n}});",
         0},
        {"function f(a, b); return f({a, 1}, b) + f(a, b); end; l = {7}; x = f({1}, l);", 0},
        {"function f(a); do while (1); end; end; x = f({1, {2}});", 20},
        {"function f(a); print execute('exit 0;'); end; x = 1 + f({1, {2}});", 0},
        /* the target a function's assignment held while its value was
         * evaluated is let go too */
        {"function f(a); if a[1] < 20 then y = longjmp('p'); return 0; end;"
         "n = 0; r = setjmp('p'); n = n + 1; x = f({n, {n}});",
         0},
        {"function f(a); z = execute('exit 0;'); end; x = 1 + f({1, {2}});", 0},
        {"function f(a); z = inline.g(a); end; function g(b); w = f(b); end; x = f({1});", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        recreate();
        if (c.steps > 0)
            ctx->tevl_set_step_hook(ctx, [](TevlContext *) { return --budget < 0 ? 1 : 0; });
        budget = c.steps;
        run(c.source);
        budget = c.steps;
        run(c.source);
        const int64_t before = liveCells(ctx);
        for (int i = 0; i < 3; ++i) {
            budget = c.steps;
            run(c.source);
        }
        EXPECT_EQ(liveCells(ctx), before) << journalText();
        ctx->tevl_set_step_hook(ctx, nullptr);
    }
}

TEST_F(SafetyTest, ListsNestOnlySoDeep)
{
    /* Each copy walks the nesting: past the bound it is refused. */
    EXPECT_EQ(run("L = {1}; do i = 1 to 5000; L = {L}; end; print 'no';"), TEVL_E_LIST_NESTING);
    EXPECT_EQ(count(messageIds(), TEVL_E_LIST_NESTING), 1);
    EXPECT_EQ(ctx->listDepth, 0);
    EXPECT_EQ(printed(), "");
    /* Deep lists short of the bound copy, compare and print; one made
     * past it by moves is refused by the walks, and released. */
    const std::string braces(40, '{'), closing(40, '}');
    ASSERT_EQ(run("L = {1}; do i = 1 to 990; L = {L}; end; M = L; print (M = L) dim(M);"
                  "put L; N = " + braces + "L" + closing + "; print (N = N);"),
              XU_OK)
        << journalText();
    /* put writes the deep list over several lines of the line size. */
    std::string text = printed();
    ASSERT_EQ(text.rfind("TRUE 1\n", 0), 0u) << text.substr(0, 80);
    ASSERT_EQ(text.substr(text.size() - 7), "\nFALSE\n");
    text = text.substr(7, text.size() - 14);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    EXPECT_EQ(text, std::string(991, '{') + "1" + std::string(991, '}'));
    for (const char *source : {"put N;", "describe N;", "P = N;", "Q = {N};"})
        EXPECT_EQ(run(source), TEVL_E_LIST_NESTING) << source;
}

/* ----------------------------------------------------------- imports */

TEST_F(SafetyTest, ImportTakesRowsOnlyFromExtensionsThatDeclareThem)
{
    EXPECT_EQ(run("import xustring; print nosuchfunction(1);"), TEVL_E_IMPORT);
    EXPECT_TRUE(posted(TEVL_E_NOT_PROVIDER)) << journalText();
    const TwoRuns r = runTwo("import xutevlrows; print tripled(14);", "print tripled(5);");
    EXPECT_EQ(r.first, XU_OK) << journalText();
    EXPECT_EQ(r.second, XU_OK) << journalText();
    EXPECT_EQ(printed(), "42\n15\n");
}

/* ------------------------------------------------------------ macros */

/* Macros m1 to m14 each twice the next one, m15 a few tokens: no macro
 * names itself, but m1 grows to some 180,000 tokens. */
std::string doublingMacros()
{
    std::string out = "x = symput('m', '&m1');";
    for (int i = 1; i < 15; ++i)
        out += "x = symput('m" + std::to_string(i) + "', '&m" + std::to_string(i + 1) + " + &m" +
               std::to_string(i + 1) + "');";
    return out + "x = symput('m15', '1 + 1 + 1 + 1 + 1 + 1');";
}

TEST_F(SafetyTest, MacrosThatGrowWithoutEndAreRefused)
{
    ctx->runMode |= TEVL_RUN_MACROS;
    struct Case {
        std::string define;
        XUStatus posted;
    } const cases[] = {
        {"x = symput('m', '1 + &m');", TEVL_E_MACRO_RECURSES},
        {"x = symput('m', '&n'); x = symput('n', '1 + &o'); x = symput('o', '&M');",
         TEVL_E_MACRO_RECURSES},
        {doublingMacros(), TEVL_E_STATEMENT_TOKENS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.define);
        const TwoRuns r = runTwo(c.define, "y = &m; print 'no';");
        EXPECT_EQ(r.first, XU_OK) << journalText();
        EXPECT_NE(r.second, XU_OK);
        EXPECT_TRUE(posted(c.posted)) << journalText();
        recreate();
        ctx->runMode |= TEVL_RUN_MACROS;
    }
    EXPECT_EQ(printed(), "");
    /* A cancel stops a long substitution before it reaches the cap. */
    ASSERT_EQ(run(doublingMacros()), XU_OK) << journalText();
    const int capped = count(messageIds(), TEVL_E_STATEMENT_TOKENS);
    ctx->flagWord = ctx->flagWord | TEVL_FLAG_CANCEL;
    EXPECT_NE(run("y = &m; print 'no';"), XU_OK);
    ctx->flagWord = ctx->flagWord & ~static_cast<uint64_t>(TEVL_FLAG_CANCEL);
    EXPECT_EQ(count(messageIds(), TEVL_E_STATEMENT_TOKENS), capped) << journalText();
    recreate();
    ctx->runMode |= TEVL_RUN_MACROS;
    /* A macro used many times in one statement is no recursion. */
    ASSERT_EQ(runTwo("x = symput('one', '1');", "y = &one + &one + &one; print y;").second, XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "3\n");
}

/* ---------------------------------------------------- smaller edges */

TEST_F(SafetyTest, LiteralsAndNamesThatDoNotFitAreRefusedWithTheirStatus)
{
    EXPECT_EQ(run("x = 'zz'x; print x;"), TEVL_W_LITERAL);
    EXPECT_TRUE(posted(TEVL_W_LITERAL)) << journalText();
    EXPECT_FALSE(posted(XU_NOMEM));
    /* A joined name past its room is refused, not cut to another name. */
    EXPECT_EQ(run("x = .a" + std::string(1100, 'b') + "; print x;"), TEVL_E_NAME_LENGTH);
    EXPECT_EQ(run("print '414243'x;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "ABC\n");
}

TEST_F(SafetyTest, HostEntriesLeaveNothingBehind)
{
    /* Reading a list gives element cells of the context, and nothing more. */
    ASSERT_EQ(run("l = {1, 'two'};"), XU_OK);
    TevlValue *out = nullptr;
    ASSERT_EQ(ctx->tevl_get_variable(ctx, "l", &out, pool), XU_OK);
    const int64_t before = liveCells(ctx);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(ctx->tevl_get_variable(ctx, "l", &out, pool), XU_OK);
    EXPECT_EQ(liveCells(ctx), before + 10 * 2);

    /* The type word comes with flag 1 and unless 0x1000 turns it off. */
    TevlValue five{};
    five.type = TEVL_INT64;
    five.payload.i64 = 5;
    lines.clear();
    ASSERT_EQ(ctx->tevl_print_value(ctx, &five, 0), XU_OK);
    ASSERT_EQ(ctx->tevl_print_value(ctx, &five, 0x1000), XU_OK);
    ASSERT_EQ(ctx->tevl_print_value(ctx, &five, 0x1001), XU_OK);
    EXPECT_EQ(printed(), "(int64_t) 5\n5\n(int64_t) 5\n");

    /* Macros from a list stop at the first value that is no text. */
    TevlValue a{}, b{}, c{}, list{};
    a.name = const_cast<char *>("ma");
    a.type = TEVL_STRING;
    a.payload.text = const_cast<char *>("1");
    b.name = const_cast<char *>("mb");
    b.type = TEVL_INT64;
    c.name = const_cast<char *>("mc");
    c.type = TEVL_STRING;
    c.payload.text = const_cast<char *>("3");
    TevlValue *slots[] = {&a, &b, &c};
    list.type = TEVL_LIST;
    list.payload.slots = slots;
    list.length = 3;
    EXPECT_EQ(ctx->tevl_set_macros(ctx, &list), TEVL_E_ARGTYPE);
    TevlValue *nothing[] = {nullptr, &a};
    list.payload.slots = nothing;
    list.length = 2;
    EXPECT_EQ(ctx->tevl_set_macros(ctx, &list), TEVL_E_NOT_LIST);
    lines.clear();
    ASSERT_EQ(run("print symget('ma'); print symget('mc');"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "1\n.\n");
}

TEST_F(SafetyTest, BlockRecordsAreKeptAcrossPrograms)
{
    const char *source = "if 1 then do; x = 1; end; do i = 1 to 2; end;";
    ASSERT_EQ(run(source), XU_OK) << journalText();
    TevlBlock *kept = ctx->streams[0]->freeBlocks;
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(run(source), XU_OK) << journalText();
    EXPECT_EQ(ctx->streams[0]->freeBlocks, kept);
}

/* ---------------------------------------------------- version record */

TEST_F(SafetyTest, VersionRecordNamesTheKernelAndSourceComponents)
{
    XUVersionRecord record;
    ASSERT_EQ(xuKernelVersionRecord(h, "xutevl", &record), XU_OK);
    xutest::expectVersionRecord(&record, "xutev3rdclnt", "xutevl");
}

} // namespace
} // namespace tevltest

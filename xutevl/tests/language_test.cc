/*
 * The language beyond straight-line code, through the context's entries:
 * control flow and the entries it compiles to, user functions, frames and
 * classes, on and raise, lists, comparisons, membership, indexes and
 * deletion, and the statuses of what is refused.
 */
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tevl_fixture.h"

namespace tevltest {
namespace {

struct Printed {
    const char *source;
    const char *expected;
};

class LanguageTest : public TevlTest, public ::testing::WithParamInterface<Printed> {};

TEST_P(LanguageTest, Prints)
{
    const Printed &c = GetParam();
    EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), c.expected) << c.source;
}

const Printed kControl[] = {
    {"x = 0; if x then y = 1; else y = 2; print y; if 1 then; print 'n';", "2\nn\n"},
    /* an else binds to the nearest if; an if without else ends with its statement */
    {"a = 1; b = 0; if a then if b then print 'ab'; else print 'a'; print 'z';", "a\nz\n"},
    {"a = 0; if a then if 1 then print 'x'; print 'y';", "y\n"},
    {"do i = 1 to 3; put i; end; do i = 3 to 1 by -1; put i; end; do i = 1 to 0; put 'n'; end;",
     "1\n2\n3\n3\n2\n1\n"},
    {"do i = 1 to 2 by 0.5; put i; end;", "1\n1.5\n2\n"},
    /* the until test runs before each increment, after the first pass */
    {"do i = 1 to 10 until (i >= 2); put i; end; print i;", "1\n2\n2\n"},
    /* the while and until parts test truth, not the first byte of a value */
    {"n = 256; do i = 1 to 5 while (n); put i; leave; end; do while (n); put 'w'; leave; end;",
     "1\nw\n"},
    {"i = 0; do until (i >= 3); i = i + 1; if i = 2 then continue; put i; end;", "1\n3\n"},
    {"i = 0; do while (i < 3); i = i + 1; end; print i;", "3\n"},
    {"do; put 'in'; end; do while = 1 to 2; put while; end;", "in\n1\n2\n"},
    {"L = {10, 20}; do k, x over L; print k x; end; d.a = 1; d.b = 2;"
     "do k, x over d; print k x; end; do x over 5; print x; end;",
     "1 10\n2 20\na1\nb2\n5\n"},
    {"do i = 1 to 3; do j = 1 to 3; if j = 2 then leave; put i || j; end; end;", "11\n21\n31\n"},
    /* a leave under an if in a do while reaches the entry after the loop */
    {"i = 0; do while (i < 5); i = i + 1; if i = 3 then leave; end; put i;", "3\n"},
    {"select (2); when (1, 2) put 'a'; when (2) put 'b'; otherwise put 'c'; end;", "a\n"},
    {"select (2.7); when (2) put 'two'; end; select ('x'); when ('y') put 'y';"
     "otherwise put 'none'; end;", "two\nnone\n"},
    {"a = 3; select; when (a > 5) put 'big'; when (a > 1) put 'mid'; end;", "mid\n"},
    /* a when as the statement of a when: both must match; a matched clause leaves */
    {"select (1); when (1) when (1) put 'both'; end; select (1); when (1) when (2) put 'x';"
     "when (1) put 'not reached'; end;", "both\n"},
    /* a when of the outer select, reached by goto out of an inner one */
    {"select (5); when (5) do; select (1); when (1) goto out; end; end; end;"
     "out: select (7); when (7) put 'outer'; end;"
     "do i = 1 to 3; select (i); when (9) put 'x'; otherwise leave; end; end; put i;",
     "outer\n1\n"},
    {"goto b; a: put 'a'; goto c; b: put 'b'; goto a; c: put 'c';", "b\na\nc\n"},
    /* the body may move the loop variable or make it a double */
    {"do i = 1 to 10; i = i + 3; put i; end; print i;", "4\n8\n12\n13\n"},
    {"do i = 1 to 3; if i = 1 then i = 1.5; put i; end;", "1.5\n2.5\n"},
    {"do i = 5 to 1 by -2; put i; end; print i;", "5\n3\n1\n-1\n"},
};

INSTANTIATE_TEST_SUITE_P(Control, LanguageTest, ::testing::ValuesIn(kControl));

const Printed kFunctions[] = {
    {"function f(a, in_out b); b = a + b; a = 0; return a * 2 + b; end;"
     "x = 10; y = 3; print f(y, x) x y;", "13 13 3\n"},
    /* texts and lists are shared; a missing argument is the missing value */
    {"function g(s, l, m); s = 'changed'; l[1] = 9; return m; end;"
     "t = 'orig'; L = {1}; print g(t, L) t L;", ". changed{9}\n"},
    {"function fact(n); if n <= 1 then return 1; return n * fact(n - 1); end; print fact(10);",
     "3628800\n"},
    {"function f(); return 1; end; function f(); return 2; end; print f();", "2\n"},
    {"function noret(); x = 1; end; print noret();", ".\n"},
    /* a variable made inside a function is its own; globals are seen */
    {"g = 1; function f(); g2 = g + 1; return g2; end; print f() g2;", "2 .\n"},
    {"function setz(v); zz = v; end; inline.setz(7); print zz;", "7\n"},
    {"function twice(x); return x * 2; end; h = twice; print h(4);", "8\n"},
    {"class C; function one(); return 1; end; function two(); return 2; end;"
     "function me(); return self; end; endclass;"
     "print dim(C) dim(C.__methods); do k, v over C.__methods; put k; end;",
     "1 3\nme\ntwo\none\n"},
    {"class P; function P(n); self.n = n; return 'ignored'; end; function get(); return self.n; end;"
     "endclass; p = P(42); print p.get() p.n dim(p.__methods);", "42 42 1\n"},
    {"on user1 replace x = 1; raise user1; print x;", "1\n"},
    /* an on in a function leaves its caller's handlers alone */
    {"on user1 replace x = 1; function f(); on user1; end; f(); raise user1; print x;", "1\n"},
    {"userformat stars(w, d, v); return '*' || v || '*'; end; print put(3, stars.);", "*3*\n"},
    {"functions pair(a, b); return a || b; end; print pair('x', 'y');", "xy\n"},
};

INSTANTIATE_TEST_SUITE_P(Functions, LanguageTest, ::testing::ValuesIn(kFunctions));

const Printed kOperators[] = {
    {"print (3:3) (1:4) (4:1);", "{3} {1,2,3,4} {4,3,2,1}\n"},
    {"x = 2; print (x > 1) ? 'a' : 'b'; x = 0; print (x > 1) ? 'a' : 'b';", "a\nb\n"},
    {"print (2 in {}) ('b' in {'a', 'b'}) ('abc' contains 'b') ('abc' like 'a%');",
     "FALSE TRUE TRUE TRUE\n"},
    {"print (5 between 1 and 10) (5.5 between 1 and 10.5) ('x' between 1 and 2);",
     "TRUE TRUE FALSE\n"},
    {"print (1 != .) (. < 1) (. = .) (.a > .) (._ < .) ('10' < 9);",
     "TRUE TRUE TRUE TRUE TRUE FALSE\n"},
    {"print ('ab  ' = 'ab') ('ab  ' == 'ab') ('ab  ' > 'ab') ('ab  ' != 'ab') ('abc' ==: 'ab')"
     " ('abc' >: 'ab');", "TRUE TRUE TRUE TRUE TRUE FALSE\n"},
    {"print ({5, 1, 7} > 3);", "{1,3}\n"},
    {"a.x = 1; a.y = 2; b.Y = 2; b.X = 1; print (a = b) ({1, 2} = {1, 2}) ({1} < {1, 2});",
     "TRUE TRUE TRUE\n"},
    {"print ({1, 2} + 3) ({1, 2, 2, 3} - {2}) ({1, 2} / {2, 3}) ({1, 2, 3} & {3, 1}) ({1, 1} / {2});",
     "{1,2,3} {1,2,3} {1,2,3} {3,1} {1,2}\n"},
    /* ":" of anything but two integers is no list */
    {"print (1:2.5);", "\n"},
    {"l = {1, 2}; print (l || {3}) (l | {4}) (l & 0);", "{1,2,3} {1,2,4} FALSE\n"},
    /* integers joined to a text in decimal, at every digit count and sign */
    {"put 'a' || 0; put 'a' || -7; put 'a' || 10; put 'a' || 99; put 'a' || 100;"
     "put 1234567 || 'b'; put 'a' || -123456789012;",
     "a0\na-7\na10\na99\na100\n1234567b\na-123456789012\n"},
};

INSTANTIATE_TEST_SUITE_P(Operators, LanguageTest, ::testing::ValuesIn(kOperators));

const Printed kIndexes[] = {
    {"a = {10, 20, 30}; print a[2] a[{1, 3}] a[!{2}] a[where(_x > 15)];",
     "20 {10,30} {10,30} {20,30}\n"},
    {"d.x = 1; d.y = 2; d.z = 3; print d['!x'] d.Y d[{'z', 'x'}] d[2];",
     "{y=2,z=3} 2 {z=3,x=1} 2\n"},
    {"s = 'aéc'; print s[2] s[{3, 1}] s[!{2}];", "écaac\n"},
    {"a = {1, 2, 3}; a[2] = 9; print a; b.k = 1; b['K'] = 2; print b;", "{1,9,3}\n{k=2}\n"},
    {"t = 'abcdef'; t[2] = 'XYZ'; print t; u = 'abcdef'; u[{2, 4}] = 'XY'; print u;",
     "aXYZcdef\naXcYef\n"},
    /* more source than target stays inside the text */
    {"s = 'ab'; s[1] = 'abcdefgh'; print s dim(s);", "abcdefghb9\n"},
    {"e = {}; e[{1, 2, 3, 4}] = {1, 2}; print e;", "{1,2,1,2}\n"},
    {"a = {1, 2, 3}; delete a[2]; print a dim(a); delete a[3]; print dim(a);"
     "d.x = 1; d.y = 2; delete d.x; print d; delete d; print exists('d');",
     "{1,,3} 3\n2\n{y=2}\n0\n"},
    /* a deleted variable's binding may be reused for another name: a
     * statement run again finds the name anew */
    {"do i = 1 to 2; v = i; put v; delete v; if i = 1 then w = 5; put w; end;",
     "1\n5\n2\n5\n"},
};

INSTANTIATE_TEST_SUITE_P(Indexes, LanguageTest, ::testing::ValuesIn(kIndexes));

/* Appends at dim + 1 and walks over lists, with the cases that must take
 * the general way: another list, another position, a body that may
 * change the collection, elements that are more than numbers. */
const Printed kListLoops[] = {
    {"L = {}; do i = 1 to 5; L[dim(L) + 1] = i * i; end; print dim(L) L;",
     "5 {1,4,9,16,25}\n"},
    {"l = {1}; L[DIM(l) + 1] = 'b'; L[Dim(L)+1] = 2.5; print L;", "{1,b,2.5}\n"},
    {"L = {1}; M = {}; M[dim(L) + 1] = 3; M[dim(M) + 2] = 4; print M;", "{,3,,4}\n"},
    {"a = {1, 2, 3}; delete a[3]; a[dim(a) + 1] = 4; print a dim(a);", "{1,2,4} 3\n"},
    {"d.x = 1; d[dim(d) + 1] = 2; print d;", "{x=1,2}\n"},
    {"L = {1, 2.5, 3}; s = 0; do v over L; s = s + v; end; print s v;", "6.5 3\n"},
    /* the loop walks the list as it was when the loop began */
    {"L = {1, 2}; do v over L; L[dim(L) + 1] = v * 10; end; print L;", "{1,2,10,20}\n"},
    {"L = {1, 2, 3}; s = 0; do v over L; s = s + v; L = 0; end; print s L;", "6 0\n"},
    {"function grow(); L[dim(L) + 1] = 0; return 1; end; L = {1, 2}; n = 0;"
     "do v over L; n = n + grow(); end; print n L;",
     "2 {1,2,0,0}\n"},
    {"n = 0; L = {1, 2}; do L over L; n = n + L; end; print n L;", "3 2\n"},
    {"L = {5, 6}; s = 0; do k, v over L; s = s + k * v; end; print s k;", "17 2\n"},
    {"d.a = 1; d.b = 2; s = 0; do k, v over d; s = s + v; end; print s k;", "3 b\n"},
    {"L = {1, 2, 3, 4}; s = 0; do v over L; if v > 2 then leave; s = s + v; end; print s;",
     "3\n"},
    {"L = {1, 2}; delete L[1]; n = 0; do v over L; n = n + 1; end; print n v;", "1 2\n"},
    /* elements that are texts or lists: the loop goes on over a copy */
    {"L = {1, 'x', {2, 3}, 4}; n = 0; do v over L; n = n + 1; end; print n v; print L;",
     "4 4\n{1,x,{2,3},4}\n"},
    {"L = {1, {2, 3}}; n = 0; do v over L; n = n + 1; end; print dim(v) v;", "2 {2,3}\n"},
    /* enough cells that they come in big blocks */
    {"L = {}; do i = 1 to 100000; L[dim(L) + 1] = i; end; s = 0; do v over L; s = s + v; end;"
     "L = 0; print s dim(L);",
     "5000050000 1\n"},
    /* a variable's number assigned to a variable or an element */
    {"L = {}; do i = 1 to 3; j = i; L[dim(L) + 1] = j; end; x = 1.5; y = x; y = y; m = .; n = m;"
     "print L y n;",
     "{1,2,3} 1.5 .\n"},
    /* each index is recognised as its own list's end, or not, once */
    {"L = {}; M = {}; do i = 1 to 3; L[dim(L) + 1] = i; M[dim(L) + 1] = i; L[dim(L) + 2 - 1] = 0;"
     "end; print L M;",
     "{1,0,2,0,3,0} {,1,,2,,3}\n"},
    {"do i = 1 to 3; L = i; if i = 2 then L = {7}; L[dim(L) + 1] = i; print L; end;",
     "{,1}\n{7,2}\n{,3}\n"},
    /* slots past a few megabytes move to a new block, the elements with them */
    {"L = {1, 2, 3}; L[600000] = 4; L[dim(L) + 1] = 5; delete L[2];"
     "print dim(L) L[1] L[2] L[3] L[4] L[600000] L[600001];",
     "600001 1 . 3 . 4 5\n"},
    /* after the loop the list is the variable's as before */
    {"L = {1, 2}; s = 0; do v over L; s = s + v; end; L[dim(L) + 1] = s; delete L[1];"
     "print L; L = 7; print L;",
     "{,2,3}\n7\n"},
};

INSTANTIATE_TEST_SUITE_P(ListLoops, LanguageTest, ::testing::ValuesIn(kListLoops));

/* -------------------------------------------------- what compiles to what */

std::vector<uint32_t> codes(TevlContext *ctx)
{
    std::vector<uint32_t> out;
    TevlCodeStream *s = ctx->streams[0];
    for (uint64_t i = 1; i < s->count; ++i)
        out.push_back(tevl_entry(s, static_cast<int64_t>(i))->code);
    return out;
}

using EntriesTest = TevlTest;

TEST_F(EntriesTest, IfElseBecomesIfAssignGotoAssign)
{
    ASSERT_EQ(ctx->tevl_compile_source(ctx, "if x then y = 1; else y = 2;"), XU_OK) << journalText();
    EXPECT_EQ(codes(ctx), (std::vector<uint32_t>{TS_IF, TS_ASSIGN, TS_GOTO, TS_ASSIGN}));
    TevlCodeStream *s = ctx->streams[0];
    EXPECT_EQ(tevl_entry(s, 1)->jump->target, 4) << "the if skips the then-part and its goto";
    EXPECT_EQ(tevl_entry(s, 3)->jump->target, 5) << "the goto lands after the else-part";
    ctx->tevl_code_stream_reset(ctx);
}

TEST_F(EntriesTest, LoopShapes)
{
    ASSERT_EQ(ctx->tevl_compile_source(ctx, "do i = 1 to 3; x = i; end;"), XU_OK);
    EXPECT_EQ(codes(ctx), (std::vector<uint32_t>{TS_DOINIT, TS_DOINCREMENT, TS_DOLOOP, TS_ASSIGN,
                                                  TS_END, TS_GOTO, TS_DOCLEAN}));
    ctx->tevl_code_stream_reset(ctx);
    ASSERT_EQ(ctx->tevl_compile_source(ctx, "do until (x); leave; end;"), XU_OK);
    EXPECT_EQ(codes(ctx), (std::vector<uint32_t>{TS_GOTO, TS_DOUNTIL, TS_LEAVE, TS_GOTO}));
    TevlCodeStream *s = ctx->streams[0];
    EXPECT_EQ(tevl_entry(s, 1)->jump->target, 3) << "the first pass skips the test";
    EXPECT_EQ(tevl_entry(s, 3)->jump->target, 5) << "leave reaches the entry after the loop";
    ctx->tevl_code_stream_reset(ctx);
}

/* -------------------------------------------------------------- refusals */

struct Refused {
    const char *source;
    XUStatus posted; /* the message the journal gets */
    bool runs;       /* the program itself still ends with 0 */
};

class RefusedTest : public TevlTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedTest, PostsItsStatus)
{
    const Refused &c = GetParam();
    const XUStatus st = run(c.source);
    EXPECT_EQ(st == XU_OK, c.runs) << c.source << " " << std::hex << st << "\n" << journalText();
    EXPECT_TRUE(posted(c.posted)) << c.source << "\n" << journalText();
}

const Refused kRefused[] = {
    {"select (1); x = 1; end;", static_cast<XUStatus>(0x8afff02d), false},
    {"function f(a,); end;", static_cast<XUStatus>(0x8afff01e), false},
    {"function f(a b); end;", static_cast<XUStatus>(0x8afff01e), false},
    {"function f(,a); end;", static_cast<XUStatus>(0x8afff00b), false},
    {"userformat u(a, b); end;", static_cast<XUStatus>(0x8afff01e), false},
    {"function f(); return 1; end; function f(); return 2; end;",
     static_cast<XUStatus>(0x8afff0a2), true},
    {"function f(); function g(); end;", static_cast<XUStatus>(0x8afff01d), false},
    {"on funx;", static_cast<XUStatus>(0x8afff030), false},
    {"raise unknown;", static_cast<XUStatus>(0x8afff030), false},
    {"a: x = 1; a: y = 2;", static_cast<XUStatus>(0x8afff11c), false},
    {"goto nowhere;", static_cast<XUStatus>(0x8afff0b4), false},
    {"leave;", static_cast<XUStatus>(0x8afff0a6), false},
    {"else x = 1;", static_cast<XUStatus>(0x8afff148), false},
    {"do i = 1 to 3 by 0; end;", static_cast<XUStatus>(0x8afff010), false},
    {"do i = 1 to 3 by 'a'; end;", static_cast<XUStatus>(0x8afff011), false},
    {"do i = . to 3; end;", static_cast<XUStatus>(0x8afff171), false},
    {"x = nosuchfunction(1);", static_cast<XUStatus>(0x8afff111), false},
    {"a = {1}; print a[5];", static_cast<XUStatus>(0x8afff03c), true},
    {"a = {1}; print a.name;", static_cast<XUStatus>(0x8afff03e), true},
    {"d.x = 1; print d.nosuch;", static_cast<XUStatus>(0x8afff110), true},
    {"x = 5; print x.y;", static_cast<XUStatus>(0x8afff18b), true},
    {"class C; endclass; class C; endclass;", static_cast<XUStatus>(0x8afff1cb), true},
    {"function f(n); return f(n + 1); end; x = f(1);", static_cast<XUStatus>(0x8afff0a7), false},
};

INSTANTIATE_TEST_SUITE_P(Statements, RefusedTest, ::testing::ValuesIn(kRefused));

using CallsTest = TevlTest;

TEST_F(CallsTest, RaiseWithoutHandlerAndUnknownNamesFail)
{
    EXPECT_EQ(run("raise user2;"), static_cast<XUStatus>(0x8afff00c));
    EXPECT_EQ(run("goto a b;"), static_cast<XUStatus>(0x8afff02c));
    EXPECT_EQ(run("x = nosuch(1);"), static_cast<XUStatus>(0x8afff034));
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff111)));
    ctx->runMode |= TEVL_RUN_SERVER;
    EXPECT_EQ(run("x = readfile('/dev/null');"), static_cast<XUStatus>(0x8afff1ea));
}

TEST_F(CallsTest, GotoNeverLeavesItsFunctionBody)
{
    /* the label is the main program's: the definition is refused */
    EXPECT_EQ(run("function f(); put 'in'; goto elsewhere; put 'not'; end; x = f();"
                  "elsewhere: put 'out';"),
              TEVL_E_NOT_COMPLETE);
    EXPECT_TRUE(posted(TEVL_W_LABEL_MISSING)) << journalText();
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(run("print exists('f');"), XU_OK) << journalText();
    ASSERT_EQ(run("x = f();"), TEVL_E_DECLINED) << "the refused body was never filed";
}

TEST_F(CallsTest, FunctionWithoutParametersListsAfterItsStart)
{
    ctx->tevl_mode_set(ctx, TEVL_OPT_LIST);
    ASSERT_EQ(run("function f(); return 1; end; x = f();"), XU_OK) << journalText();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[    1] Function f();");
    EXPECT_EQ(lines[1], "[    1][    1] return (1); ");
}

TEST_F(CallsTest, FunctionDefinedAgainListsItsNewBody)
{
    /* the second definition goes into the first record and its own is freed */
    ctx->tevl_mode_set(ctx, TEVL_OPT_LIST);
    ASSERT_EQ(run("function f(); return 1; end; function f(); return 2; end; print f();"), XU_OK)
        << journalText();
    EXPECT_NE(printed().find("[    2] Function f();\n[    2][    1] return (2); \n"),
              std::string::npos)
        << printed();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "2");
}

TEST_F(CallsTest, CallInALoopSeesWhatTheNameMeansEachTime)
{
    /* the call keeps the function it found, but a variable of the name
     * that appears later and a new definition of it still count */
    ASSERT_EQ(run("function f(); return 1; end; function g(); return 2; end;"
                  "do i = 1 to 3; print f(); if i = 1 then f = g; if i = 2 then delete f; end;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "1\n2\n1\n");
    ASSERT_EQ(run("function f(); return 3; end; print f();"), XU_OK) << journalText();
    EXPECT_EQ(lines.back(), "3");
}

TEST_F(CallsTest, CallInAFunctionSeesItsOwnVariableOfTheName)
{
    /* a variable of the function's frame named like the called function
     * answers the call; the next call of the frame's function starts
     * without it */
    ASSERT_EQ(run("function f(a); return a + 1; end; function g(a); return a * 10; end;"
                  "function h(n); r = f(n); f = g; return r + f(n); end;"
                  "print h(1) h(2); print f(1);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "12 23\n2\n");
}

TEST_F(CallsTest, ParametersOfRepeatedCallsStartAfresh)
{
    /* a frame keeps its parameter cells for the next call of the function:
     * nothing of one call may show in the next */
    const Printed cases[] = {
        {"function f(a); a = a + 1; return a; end; print f(1) f(1) f(5);", "2 2 6\n"},
        {"function f(a); if a = 1 then a = 'txt'; return a; end; print f(1) f(2) f(1) f(3);",
         "txt2 txt3\n"},
        {"function f(a, b); delete a; return b; end; print f(1, 2) f(3, 4) f(5, 6);", "2 4 6\n"},
        {"function inc(in_out n); n = n + 1; end; x = 1; inc(x); inc(x); inc(1); print x;",
         "3\n"},
        {"function t(a); return a; end; print t(1) t('s') t(2.5) t({1}) t(3) t(.);",
         "1 s2.5 {1} 3 .\n"},
        {"function m(a, b); return b; end; print m(1, 2) m(1) m(3, 4);", "2 . 4\n"},
        {"L = {}; function k(a); L[dim(L) + 1] = a; a = 0; return a; end;"
         "x = k(1); x = k(2); print L x;", "{1,2} 0\n"},
        {"function fib(n); if n < 2 then return n; return fib(n - 1) + fib(n - 2); end;"
         "print fib(15) fib(1.5);", "610 1.5\n"},
        /* argument lists past the room of a new one, nested calls, builtins */
        {"function s(a, b); return a + b; end;"
         "print s(1, 2) s(s(1, 1), s(2, 2)) dim({s(1, 1), 2, 3});", "3 6 3\n"},
        {"function many(a, b, c, d, e, f, g, h, i, j, k, l); return a + l; end;"
         "print many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12) many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);",
         "13 13\n"},
    };
    for (const Printed &c : cases) {
        recreate();
        lines.clear();
        EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
        EXPECT_EQ(printed(), c.expected) << c.source;
    }
}

TEST_F(CallsTest, FunctionDefinedAgainTakesItsNewParameters)
{
    /* a frame kept the parameters of the first definition's calls */
    const TwoRuns r = runTwo("function f(a); return a; end; x = f(1); x = f(2); print x;",
                             "function f(b); return b * 3; end; print f(5) f(6);");
    EXPECT_EQ(r.first, XU_OK) << journalText();
    EXPECT_EQ(r.second, XU_OK) << journalText();
    ASSERT_EQ(run("function f(c, d); return c + d; end; print f(1, 2) f(3, 4);"), XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "2\n15 18\n3 7\n");
}

TEST_F(CallsTest, CellsKeptForTheNextCallAreNotCounted)
{
    /* what a call made is gone when it is back, as far as a program sees */
    ASSERT_EQ(run("function g(a, b); return a + b; end; y = 0; v0 = 0; v1 = 0;"
                  "y = g(1, 2); v0 = vcount(); y = g(2, 3); y = g(y, 4); v1 = vcount();"
                  "print v1 - v0 y;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "0 9\n");
}

TEST_F(CallsTest, CallsThatNestKeepNoCellsAProgramCounts)
{
    /* calls in the arguments of calls: each level's argument list and
     * parameters are gone when it is back */
    ASSERT_EQ(run("function fib(n); if n < 2 then return n; return fib(n - 1) + fib(n - 2); end;"
                  "function s(a, b); return a + b; end; r = 0; t = 0; v0 = 0; v1 = 0;"
                  "r = fib(8); t = s(s(1, s(2, 3)), s(s(4, 5), 6)); v0 = vcount();"
                  "r = fib(12); t = s(s(1, s(2, 3)), s(s(4, 5), 6)); v1 = vcount();"
                  "print v1 - v0 r t;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "0 144 21\n");
}

TEST_F(CallsTest, CallByNameInAFunctionMeetsItsVariablesOfThatNameOnly)
{
    /* Each call is made twice, so that the second goes by what the first
     * found. A parameter of the name in another letter case holding a
     * function answers; names that only begin or end alike do not. */
    ASSERT_EQ(run("function one(x); return x + 1; end; function g(x); return x * 100; end;"
                  "function h(G); return g(10); end; function k(gg, ag); return g(gg); end;"
                  "f1 = one; print h(f1) h(f1) k(2, 3) k(3, 4) g(1) g(1);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "11 11 200 300 100 100\n");
}

TEST_F(CallsTest, ConditionsOfPlainNumbersDecideAsTheComparisonDoes)
{
    /* integers, doubles, mixed pairs, arithmetic on either side, NaN and
     * missing values (which take the comparison's own path) */
    struct Case {
        const char *condition;
        const char *truth;
    } cases[] = {
        {"1 < 2", "y"},        {"2 <= 2", "y"},          {"3 > 3", "n"},
        {"3 >= 3.0", "y"},     {"i = 2", "y"},           {"i != 2", "n"},
        {"i + 0.5 > 2", "y"},  {"i * 2 < 2.5 - 1", "n"}, {". < 1", "y"},
        {"i == 2", "y"},       {"0.1 + 0.2 = 0.3", "n"}, {"-i < i - 5", "n"},
    };
    for (const Case &c : cases) {
        lines.clear();
        const std::string program = std::string("i = 2; if ") + c.condition +
                                    " then print 'y'; else print 'n'; n = 0; do while (" +
                                    c.condition + ") and n < 1; n = n + 1; end; print n;";
        ASSERT_EQ(run(program), XU_OK) << c.condition << "\n" << journalText();
        EXPECT_EQ(printed(), std::string(c.truth) + "\n" + (c.truth[0] == 'y' ? "1" : "0") + "\n")
            << c.condition;
    }
}

TEST_F(CallsTest, ParametersAreFoundInTheirOrderInAnyLetterCase)
{
    ASSERT_EQ(run("function f(N, n); return n * 10 + N; end; function g(Abc); return abc + 1; end;"
                  "print f(1, 2) g(4);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "11 5\n");
}

TEST_F(CallsTest, TracebackNamesTheFunctionsAndTheirLines)
{
    ASSERT_EQ(run("function inner(x);\ny = nosuch(x);\nreturn y;\nend;\n"
                  "function outer();\nreturn inner(5);\nend;\nz = outer();"),
              XU_OK)
        << journalText();
    const std::string j = journalText();
    const size_t caret = j.find("y = nosuch ( x ) ;\n");
    ASSERT_NE(caret, std::string::npos) << j;
    const size_t trace = j.find("Traceback:\n", caret);
    ASSERT_NE(trace, std::string::npos) << j;
    /* The lines being run, counted in each function, plus one. */
    EXPECT_NE(j.find("[  2]  inner(x=5 )  3\n[  1]  outer()  3\n", trace), std::string::npos) << j;
    bool traceAtNote = false;
    for (size_t i = 0, n = xuKernelCapturedCount(capture); i < n; ++i) {
        const XUCapturedMessage *m = xuKernelCaptured(capture, i);
        if (xutest::narrow(m->text, m->units) == "Traceback:")
            traceAtNote = m->severity == XU_SEV_NOTE;
    }
    EXPECT_TRUE(traceAtNote);
    /* The failed function gives the missing value and the program goes on. */
    EXPECT_EQ(run("print z;"), XU_OK);
    EXPECT_EQ(printed(), ".\n");
}

TEST_F(CallsTest, ExitAndClearLeaveEveryFrame)
{
    ASSERT_EQ(run("function f(n); do i = 1 to 3; select (i); when (2) exit 4; end; end; end;"
                  "x = f(1); print 'not here';"),
              XU_OK);
    EXPECT_EQ(ctx->exitStatus, 4);
    EXPECT_EQ(ctx->frame, &ctx->baseFrame);
    EXPECT_EQ(run("function g(); clear; end; g(); print 'no';"), static_cast<XUStatus>(0x8afff13e));
    EXPECT_EQ(ctx->frame, &ctx->baseFrame);
    EXPECT_EQ(ctx->baseFrame.selectStack, nullptr);
    EXPECT_EQ(run("print 'again';"), XU_OK);
    EXPECT_EQ(printed(), "again\n");
}

} // namespace
} // namespace tevltest

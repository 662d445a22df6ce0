/*
 * The compiler's quick ways against its general ones: tokens next to what
 * changes their meaning (no blanks, dots, suffixes, comments, line ends),
 * and long programs compiled again and again on memory that earlier ones
 * gave back.
 */
#include <string>

#include "tevl_fixture.h"

namespace tevltest {
namespace {

class CompileTokensTest : public TevlTest, public ::testing::WithParamInterface<Program> {};

TEST_P(CompileTokensTest, Prints)
{
    const Program &c = GetParam();
    EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), c.expected) << c.source;
}

const Program kTokens[] = {
    /* without blanks two characters make one operator */
    {"x=2;y=x*3;z=y**2;print y z;", "6 36\n", 0},
    {"a = 10; b = a>=10; c = a<=9; d = a!=10; e = a==10; print b c d e;", "TRUE FALSE FALSE TRUE\n", 0},
    {"a = 1; b = 2; print a<>b a><b;", "2 1\n", 0},
    /* digits followed by letters or a dot are no plain integers */
    {"print 10x 0101b 2k 1.5 + 2 .5;", "16 5 2048 3.5 0.5\n", 0},
    /* comments: at a statement's start, inside a line and to its end */
    {"* a comment; x = 1; /* inside */ y = x + 1; # to the end\nprint y;", "2\n", 0},
    {"x = 4; y = x */* c */ 2; print y;", "8\n", 0},
    /* line ends of either kind, and tabs */
    {"x = 1;\r\ny\t=\tx + 2;\r\nprint y;\r\n", "3\n", 0},
    {"x = 12\r\n;print x;", "12\n", 0},
    /* names: underscores, digits, TRUE and FALSE, word operators, dots */
    {"_a1 = 5; b_2 = _a1 * 2; print b_2 TRUE FALSE;", "10 TRUE FALSE\n", 0},
    {"a = 1; b = 2; c = a lt b and b gt a; d = a eq b or a ge b; print c d;", "TRUE FALSE\n", 0},
    {"r = {x = 1, y = 2}; print r.x + r.y;", "3\n", 0},
    /* a statement's ";" ends it where a comment may start the next */
    {"x = 1;* note; y = x + 1;# rest\nz = y * 2;print z;", "4\n", 0},
    /* small integers take their shared constants, larger ones their own */
    {"print 007 + 0 999 1000 1001 2 * -3 - -1;", "7 999 1000 1001 -5\n", 0},
    /* names, integers and + - * inside lists, calls, groups and indexes */
    {"L = {1 2 3}; M = {a, b}; n = 2; print L M L[n] dim(L) + n * (n - 1) -n;",
     "{1,2,3} {.,.} 2 3\n", 0},
    /* inside ${ } names are texts and a name range is spelled out */
    {"L = ${a1-a3}; M = ${x y}; print L M;", "{a1,a2,a3}{x,y}\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Compile, CompileTokensTest, ::testing::ValuesIn(kTokens));

using CompileMemoryTest = TevlTest;

std::string longProgram(int statements)
{
    std::string text = "x = 0;\n";
    for (int i = 0; i < statements; ++i)
        text += "x = x + " + std::to_string(i % 9 + 1) + " * " + std::to_string(i % 7 + 2) + ";\n";
    return text;
}

int64_t sumOf(int statements)
{
    int64_t x = 0;
    for (int i = 0; i < statements; ++i)
        x += (i % 9 + 1) * (i % 7 + 2);
    return x;
}

TEST_F(CompileMemoryTest, LongProgramsRunAgainOnMemoryEarlierOnesGaveBack)
{
    /* Long enough for the large pieces of the arena and of the entries; each
     * round runs one, fails one at its end (which drops it) and starts a new
     * context, so later rounds compile on pieces earlier ones gave back. */
    constexpr int kStatements = 40000;
    const std::string text = longProgram(kStatements);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(run(text), XU_OK) << round << "\n" << journalText();
        TevlValue *x = nullptr;
        ASSERT_EQ(ctx->tevl_get_variable(ctx, "x", &x, pool), XU_OK);
        EXPECT_EQ(x->type, static_cast<uint32_t>(TEVL_INT64));
        EXPECT_EQ(x->payload.i64, sumOf(kStatements)) << round;
        EXPECT_EQ(run(text + "y = 1 + * 2;"), static_cast<XUStatus>(0x8afff009));
        EXPECT_NE(journalText().find("y = 1 + * 2 ;\n       ^\n"), std::string::npos) << journalText();
        ASSERT_EQ(run(text + "z = x;"), XU_OK) << round << "\n" << journalText();
        recreate();
    }
}

TEST_F(CompileMemoryTest, NameRangeTooLongForMemoryFailsAtOnce)
{
    /* a name per number would take hundreds of gigabytes */
    EXPECT_EQ(run("L = ${x1-x99999999999}; print dim(L);"), XU_NOMEM) << journalText();
    EXPECT_EQ(printed(), "");
    ASSERT_EQ(run("L = ${x99998-x100001}; print L;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "{x99998,x99999,x100000,x100001}\n");
}

} // namespace
} // namespace tevltest

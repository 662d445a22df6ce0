/*
 * Programs run end to end through the context's entries: what they print,
 * the values they leave and the messages they post.
 */
#include <filesystem>
#include <fstream>

#include "tevl_fixture.h"

namespace tevltest {
namespace {

using RunTest = TevlTest;

TEST_F(RunTest, AssignsAndPrints)
{
    ASSERT_EQ(run("x = 1 + 2; print x;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "3\n");

    TevlValue *x = nullptr;
    ASSERT_EQ(ctx->tevl_get_variable(ctx, "x", &x, pool), XU_OK);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type, static_cast<uint32_t>(TEVL_INT64));
    EXPECT_EQ(x->payload.i64, 3);
    EXPECT_EQ(ctx->tevl_get_variable(ctx, "nosuch", &x, pool), XU_FAILED);
}

} // namespace
} // namespace tevltest

namespace tevltest {
namespace {

struct Printed {
    const char *source;
    const char *expected;
};

class PrintsTest : public TevlTest, public ::testing::WithParamInterface<Printed> {};

TEST_P(PrintsTest, Prints)
{
    const Printed &c = GetParam();
    EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), c.expected) << c.source;
}

const Printed kPrinted[] = {
    {"print 1 2;", "1 2\n"},
    {"put 1 2;", "12\n"},
    {"a = 'a'; put a 1;", "a1\n"},
    {"print 1 + 2 * 3;", "7\n"},
    {"print 2 ** 3 ** 2;", "64\n"},
    {"print -2 ** 2;", "4\n"},
    {"print 7 / 2;", "3.5\n"},
    {"print . + 1;", ".\n"},
    /* sums and products of names and constants: integers wrap, a double
     * makes a double, missing values and texts take the general path */
    {"a = 3; b = 2.5; c = 2147483648; print a * b + 1 (a - 5) * a (c * c * 2)"
     " (a + .) ('4' + a) (a + b * a - b);", "8.5 -6 -9.22337E+18 . 7 8\n"},
    {"d = 1.5; format d f6.2; e = d * 1; print e; print d;", "1.5\n  1.50\n"},
    {"print isInteger(5); print isInteger(5.0); print isType('double', 2.5);"
     "print isType('boolean', 2.5); print input_format('12'); print input_format('1.5');"
     "print input_format('abc'); print input_format(12); print input_format();",
     "TRUE\nFALSE\nTRUE\nFALSE\n12\n1.5\n-1\n-5\n0\n"},
    {"print isType('datetime', 2.5);", "\n"},
    {"print put(3, best12.); print 3;", "           3\n3\n"},
    {"* a comment, 1 + ; a = 2 * 3; print a;", "6\n"},
    {"s = \"a\"\"b\"; put s '|';", "a\"b|\n"},
    /* builtins are found by their own length, in any letter case */
    {"print ISARRAY({1}) isDictionary({1}) dim('abc') dim();", "TRUE FALSE 3 0\n"},
    {"l = {1, 2}; print addunique(l, 3) l addunique(l, 3) unique(l, 2.0);",
     "1 {1,2,3} FALSE TRUE\n"},
    {"d.abc = 1; print exists(d, 'ab') exists('d') exists('nosuch');", "1 1 0\n"},
    /* statements of the variables and the run */
    {"global g; g = 2; show g; resume r; insert i; set logs; unset logs; print g;", "2\n"},
    /* raw lines are the text as written, joined by their line ends: comment
     * marks, quotes and ";" in them are text */
    {"source t;\nline  one\nendsource;\nput '[' t ']';", "[line  one]\n"},
    {"source t;\n* a; # b /* c\n  'q\n  endsource  ;put '[' t ']';", "[* a; # b /* c\n  'q]\n"},
    {"d = 1.5; format d f6.2; print d; format d; print d;", "  1.50\n1.5\n"},
    /* a name the statement before found is found again in any letter case,
     * and after a delete the next statement makes it anew */
    {"x = 1; y = X + 1; x = x * 5; delete x; z = x; x = 10; w = x + y; print y z w X;",
     "2 . 12 10\n"},
    {"a = 2; b = a; delete a; a = 'text'; c = a || b; print c;", "text2\n"},
};

INSTANTIATE_TEST_SUITE_P(Programs, PrintsTest, ::testing::ValuesIn(kPrinted));

} // namespace
} // namespace tevltest

namespace tevltest {
namespace {

using MessagesTest = TevlTest;

TEST_F(MessagesTest, DivisionByZeroWarnsAndGivesMissing)
{
    EXPECT_EQ(run("print 7 / 0;"), XU_OK);
    EXPECT_EQ(printed(), ".\n");
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff1cd))) << journalText();
}

TEST_F(MessagesTest, SyntaxErrorShowsStatementAndCaretAndRunsNothing)
{
    EXPECT_EQ(run("print 'before'; x = 1 + * 2; print 'after';"), static_cast<XUStatus>(0x8afff009));
    EXPECT_EQ(printed(), "");
    EXPECT_NE(journalText().find("x = 1 + * 2 ;\n       ^\n"), std::string::npos) << journalText();
    TevlValue *x = nullptr;
    EXPECT_NE(ctx->tevl_get_variable(ctx, "x", &x, pool), XU_OK);
}

TEST_F(MessagesTest, UnknownDestinationKeepsTheReport)
{
    EXPECT_EQ(run("output nosuch; print 1;"), XU_OK);
    EXPECT_EQ(printed(), "1\n");
    ASSERT_TRUE(posted(static_cast<XUStatus>(0x8afff08c))) << journalText();
    EXPECT_NE(journalText().find("nosuch"), std::string::npos);
}

} // namespace
} // namespace tevltest

namespace tevltest {
namespace {

class FileOutputTest : public TevlTest {
protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        char pattern[] = "/tmp/tevl_outXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        TevlTest::TearDown();
    }
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

TEST_F(FileOutputTest, FileDestinationTakesThePrintLines)
{
    const std::string path = dir + "/out.txt";
    ASSERT_EQ(run("file f '" + path + "'; print 1; output rpt; print 2;"), XU_OK) << journalText();
    recreate(); /* closes the file */
    EXPECT_EQ(slurp(path), "1\n");
    EXPECT_EQ(printed(), "2\n");
}

TEST_F(FileOutputTest, LocationWithoutFileWarnsOnceAndFallsBack)
{
    ASSERT_EQ(run("fileloc f '" + dir + "/never.txt'; output f; print 1; print 2;"), XU_OK)
        << journalText();
    int warnings = 0;
    for (XUStatus id : messageIds())
        warnings += id == static_cast<XUStatus>(0x8afff08d);
    EXPECT_EQ(warnings, 1) << journalText();
    EXPECT_EQ(printed(), "1\n2\n") << "lines reach the host instead of vanishing";
}

} // namespace
} // namespace tevltest

namespace tevltest {
namespace {

struct Refused {
    const char *source;
    XUStatus posted; /* the message the journal must hold */
};

class CompileErrorsTest : public TevlTest, public ::testing::WithParamInterface<Refused> {};

/* A statement that does not compile stops the whole program before it runs. */
TEST_P(CompileErrorsTest, RefusedBeforeAnythingRuns)
{
    const Refused &c = GetParam();
    EXPECT_NE(run(std::string("print 'ran';\n") + c.source), XU_OK) << c.source;
    EXPECT_EQ(printed(), "") << c.source;
    EXPECT_TRUE(posted(c.posted)) << c.source << "\n" << journalText();
}

const Refused kRefused[] = {
    {"x = 1 + * 2;", static_cast<XUStatus>(0x8afff009)},
    {"output , ;", static_cast<XUStatus>(0x8afff00b)},
    {"print (1;", static_cast<XUStatus>(0x8afff001)},
    {"print a[1;", static_cast<XUStatus>(0x8afff002)},
    {"print {1, 2;", static_cast<XUStatus>(0x8afff004)},
    {"x = 'abc;", static_cast<XUStatus>(0x8afff167)},
    {"print 1 \xea", static_cast<XUStatus>(0x8afff00b)}, /* a character cut by the end */
    {"print put(1, nosuch9.);", static_cast<XUStatus>(0x8afff0fb)},
};

INSTANTIATE_TEST_SUITE_P(Statements, CompileErrorsTest, ::testing::ValuesIn(kRefused));

} // namespace
} // namespace tevltest

/*
 * Result tables through programs: building, describing, searching,
 * subsetting and printing.
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tevl.h"
#include "tevl_fixture.h"
#include "xuctb.h"

namespace tevltest {
namespace {

struct Program {
    const char *source;
    const char *expected;
    uint32_t posted; /* a message the journal must hold, or 0 */
};

class TableProgramsTest : public TevlTest, public ::testing::WithParamInterface<Program> {};

TEST_P(TableProgramsTest, Prints)
{
    const Program &c = GetParam();
    EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), c.expected) << c.source << "\n" << journalText();
    if (c.posted != 0) {
        EXPECT_TRUE(posted(static_cast<XUStatus>(c.posted))) << c.source << "\n" << journalText();
    }
}

const Program kPrograms[] = {
    /* newtable, and what describes its columns */
    {"c1.a = 'A'; t = newtable('t', c1, {'varchar'}); print tabtypes(t); print tabcolumns(t);",
     "{a=varchar}\n{a=A}\n", 0x8afff13c},
    {"c1.a = 'A'; c1.b = 'B'; t = newtable('t', c1, {'double','string'}); print tabcolumns(t, 1); print tabtypes(t);",
     "{a,b}\n{a=double,b=string}\n", 0},
    {"print newtable(1);", "-1\n", 0},
    {"c1.a = 'A'; t = newtable('t', c1, {'varchar'}); print result_by_type(t, 'varbinary');", "0\n", 0x8afff0db},
    /* a short row gets defaults by column type */
    {"c1.a = 'A'; c1.b = 'B'; c1.c = 'C'; t = newtable('t', c1, {'int64','double','varchar'}, {}); "
     "print loc(t, 'a', 0) loc(t, 'c', '');",
     "1 1\n", 0},
    /* loc: trailing blanks and case do not count on a varchar column */
    {"c1.a = 'A'; t = newtable('t', c1, {'varchar'}, {'x'}, {'Abc  '}); print loc(t, 'a', 'aBC') loc(t, 1, 'no');",
     "2 -1\n", 0},
    {"c1.a = 'A'; t = newtable('t', c1, {'int64'}, {5}); print loc(t, 'zz', 5);", "0\n", 0x8afff0d6},
    /* addrow returns the table one row longer */
    {"c1.a = 'A'; t = newtable('t', c1, {'int64'}, {1}); u = addrow(t, {2}, {3}); print loc(u, 1, 3) loc(t, 1, 3);",
     "3 3\n", 0},
    /* combine_tables: another column count gives 2 */
    {"c1.x = 'X'; c1.y = 'Y'; c1.z = 'Z'; a = newtable('a', c1, {'int64','int64','int64'}); "
     "c2.x = 'X'; c2.y = 'Y'; c2.z = 'Z'; c2.w = 'W'; b = newtable('b', c2, {'int64','int64','int64','int64'}); "
     "print combine_tables({a, b});",
     "2\n", 0},
    {"c1.x = 'X'; c2.x = 'X'; a = newtable('a', c1, {'int64'}, {1}); b = newtable('b', c2, {'int64'}, {2}, {3}); "
     "c = combine_tables({a, b}); print loc(c, 'x', 3) tabcolumns(c);",
     "3 {x=X}\n", 0},
    /* vc2string makes identifiers of column names */
    {"t = newtable('t', {'1st total'}, {'varchar'}, {'abc'}); print tabtypes(vc2string(t));",
     "{_st_total=string}\n", 0x8afff147},
    /* result_by_type keeps the columns of the selected types, in order */
    {"c1.a = 'A'; c1.b = 'B'; c1.c = 'C'; t = newtable('t', c1, {'int64','varchar','double'}, {1,'x',2.5}); "
     "print tabtypes(result_by_type(t, 'number'));",
     "{a=int64,c=double}\n", 0},
    /* result_by_col takes columns in the order asked */
    {"c.a = 'A'; c.b = 'B'; t = newtable('t', c, {'int64','varchar'}); print tabcolumns(result_by_col(t, 'b', 1));",
     "{b=B,a=A}\n", 0},
    /* printing: a table without rows prints no line */
    {"c1.a = 'A'; t = newtable('t', c1, {'int64'}); print t;", "", 0},
    {"c1.a = 'Label'; c1.b = 'V'; t = newtable('t', c1, {'int64','varchar'}, {42, 'abc'}); print t;",
     "             Label  V                   \n"
     "                42  abc                 \n\n",
     0},
    {"c1.a = 'A'; c1.b = 'B'; c1.c = 'C'; c1.d = 'D'; c1.e = 'E'; t = newtable('t', c1, {'int64','int64','int64','int64','int64'}, "
     "{1,2,3,4,5}); print t;",
     "                 A                   B                   C                   D  \n"
     "                 1                   2                   3                   4  \n\n"
     "                 E  \n"
     "                 5  \n\n",
     0},
    /* sorting by a double column: missing values first ascending, last descending */
    {"c.a = 'A'; t = newtable('t', c, {'double'}, {2}, {}, {1}); print sort(t, 'a'); print sort_rev(t, 1);",
     "                 A  \n                 .  \n                 1  \n                 2  \n\n"
     "                 A  \n                 2  \n                 1  \n                 .  \n\n",
     0},
    {"c.a = 'A'; t = newtable('t', c, {'double'}); print sort(t, 'b');", "0\n", 0x8afff0d6},
    /* findtable: the first table of a list */
    {"c1.x = 'X'; a = newtable('a', c1, {'int64'}); print tabcolumns(findtable({1, a})); print findtable({1});",
     "{x=X}\nFALSE\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Tables, TableProgramsTest, ::testing::ValuesIn(kPrograms));

} // namespace
} // namespace tevltest

namespace tevltest {
namespace {

/* A folder of its own per test, gone with it. */
class TableFilesTest : public TevlTest {
protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        char pattern[] = "/tmp/tevltablesXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        TevlTest::TearDown();
    }
    std::string slurp(const std::string &path)
    {
        std::string out;
        FILE *f = fopen(path.c_str(), "rb");
        if (f == nullptr)
            return "<none>";
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0)
            out.append(b, n);
        fclose(f);
        return out;
    }
    /* What Python's csv module reads from the file: one repr per row. */
    std::string pythonRows(const std::string &path)
    {
        std::string cmd = "python3 -c 'import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline=\"\")): "
                          "print(repr(r))' '" + path + "'";
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr)
            return "<no python>";
        std::string out;
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0)
            out.append(b, n);
        EXPECT_EQ(pclose(p), 0);
        return out;
    }
    std::string dir;
};

/* Cells and column names holding commas, quotes and line breaks come back
 * from a CSV reader unchanged; a column name cannot lead a binary cell's
 * file out of the export folder. */
TEST_F(TableFilesTest, CsvReadsBackThroughPython)
{
    std::string src = "t = newtable('t', {'a,b', 'q\"x', '../x', 'n'}, {'varchar','varchar','varbinary','int64'}, "
                      "{'x,y', 'say \"hi\"', 'zz', 7}, {'two\nlines', '', 'zz', -3}); "
                      "saveresult t csv='" + dir + "/t.csv';";
    ASSERT_EQ(run(src), XU_OK) << journalText();
    EXPECT_EQ(pythonRows(dir + "/t.csv"),
              "['a,b', 'q\"x', '../x', 'n']\n"
              "['x,y', 'say \"hi\"', '" + dir + "/t_1____x.bin', '7']\n"
              "['two\\nlines', '', '" + dir + "/t_2____x.bin', '-3']\n");
    /* a text in a varbinary column is stored as one zero byte */
    EXPECT_EQ(slurp(dir + "/t_1____x.bin"), std::string(1, '\0'));
    EXPECT_EQ(slurp(dir + "/../x.bin"), "<none>");
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff19f))) << journalText();
}

TEST_F(TableFilesTest, DataSetReplacedUnlessNoreplace)
{
    std::string head = "dirloc work '" + dir + "'; c.a = 'A'; ";
    ASSERT_EQ(run(head + "t = newtable('t', c, {'int64'}, {1}); saveresult t;"), XU_OK) << journalText();
    std::string first = slurp(dir + "/t.qel7bdat");
    ASSERT_EQ(first.substr(0, 8), "QEL7BDAT");
    /* noreplace fails and keeps the file */
    EXPECT_NE(run(head + "t = newtable('t', c, {'int64'}, {1}, {2}); saveresult t noreplace;"), XU_OK);
    EXPECT_EQ(slurp(dir + "/t.qel7bdat"), first);
    /* a plain save replaces it */
    ASSERT_EQ(run(head + "t = newtable('t', c, {'int64'}, {1}, {2}); saveresult t;"), XU_OK) << journalText();
    EXPECT_GT(slurp(dir + "/t.qel7bdat").size(), first.size());
}

TEST_F(TableFilesTest, BinaryImageOpensAgain)
{
    ASSERT_EQ(run("c.a = 'A'; t = newtable('t', c, {'varchar'}, {'v'}); saveresult t bin='" + dir + "/t.img';"),
              XU_OK)
        << journalText();
    std::string image = slurp(dir + "/t.img");
    auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
    TevlResultTable *t = f->ctb_table_open_sized(f, image.data(), int64_t(image.size()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount, 1);
    f->ctb_table_drop(f, nullptr, nullptr, &t);
}

} // namespace
} // namespace tevltest

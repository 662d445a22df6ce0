/*
 * Result tables through programs: building, describing, searching,
 * subsetting and printing.
 */
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tevl.h"
#include "tevl_fixture.h"
#include "xuctb.h"

namespace tevltest {
namespace {

class TableProgramsTest : public ProgramsTest {};

TEST_P(TableProgramsTest, Prints) { check(); }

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
    /* printing: a table without rows prints no line of its own; the
     * statement's line follows every table */
    {"c1.a = 'A'; t = newtable('t', c1, {'int64'}); print t;", "\n", 0},
    {"c1.a = 'Label'; c1.b = 'V'; t = newtable('t', c1, {'int64','varchar'}, {42, 'abc'}); print t;",
     "             Label  V                   \n"
     "                42  abc                 \n\n\n",
     0},
    {"c1.a = 'A'; c1.b = 'B'; c1.c = 'C'; c1.d = 'D'; c1.e = 'E'; t = newtable('t', c1, {'int64','int64','int64','int64','int64'}, "
     "{1,2,3,4,5}); print t;",
     "                 A                   B                   C                   D  \n"
     "                 1                   2                   3                   4  \n\n"
     "                 E  \n"
     "                 5  \n\n\n",
     0},
    /* sorting by a double column: missing values first ascending, last descending */
    {"c.a = 'A'; t = newtable('t', c, {'double'}, {2}, {}, {1}); print sort(t, 'a'); print sort_rev(t, 1);",
     "                 A  \n                 .  \n                 1  \n                 2  \n\n\n"
     "                 A  \n                 2  \n                 1  \n                 .  \n\n\n",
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


/* sort and sort_rev order every key type as a plain stable sort with the
 * documented comparisons does: missing values (as the list sort orders
 * them: "._", ".", ".A" to ".Z") before the
 * numbers before NaN, with -0 equal to 0; texts by their bytes, then the
 * shorter first; equal keys in their original order. The keys repeat a lot
 * and share long prefixes, so ties and prefix ties are the common case. */
class TableSortTest : public TevlTest {
protected:
    struct Source {
        int64_t id;
        double d;
        int32_t i;
        int64_t n;
        std::string v;
        std::string c; /* of a char(10) column */
    };
    static double missing(uint64_t code)
    {
        const uint64_t bits = 0xffff000000000000ull | code << 40;
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::vector<Source> rows()
    {
        const double doubles[] = {missing(0), missing(0xa5), missing(0xbe), missing(0xd2), std::nan(""),
                                  -std::nan(""), 0.0, -0.0, INFINITY, -INFINITY, 1, -1, 2.5, 1e-300,
                                  -1e300, std::nextafter(1.0, 2.0), DBL_MIN, -DBL_MIN};
        const int32_t ints[] = {-3, -1, 0, 1, 2, INT32_MIN, INT32_MAX};
        const int64_t longs[] = {INT64_MIN, INT64_MAX, -1, 0, 1, int64_t(1) << 40};
        const std::string texts[] = {"", "a", "ab", "abcdefgh", "abcdefghi", std::string("abcdefgh\0x", 10),
                                     std::string("abc\0", 4), "abcdefgh\xff", "\xff", "b", "abcdefgg",
                                     "abcdefgh ", "abcdefghij"};
        std::mt19937 random(5);
        std::vector<Source> v;
        for (int64_t k = 0; k < 3000; ++k) {
            const std::string &text = texts[random() % std::size(texts)];
            std::string c = text.substr(0, 10);
            c.resize(10, ' ');
            v.push_back({k, doubles[random() % std::size(doubles)], ints[random() % std::size(ints)],
                         longs[random() % std::size(longs)], text, c});
        }
        return v;
    }
    static int compareDouble(double a, double b)
    {
        uint64_t x, y;
        memcpy(&x, &a, 8);
        memcpy(&y, &b, 8);
        const bool ma = (x >> 48) == 0xffff, mb = (y >> 48) == 0xffff;
        /* "._", ".", ".A" ... ".Z": the codes fall from 0xd2 */
        const uint64_t rx = (0xff - ((x >> 40) & 0xff)) << 40 | (x & 0xffffffffff);
        const uint64_t ry = (0xff - ((y >> 40) & 0xff)) << 40 | (y & 0xffffffffff);
        if (ma || mb)
            return ma && mb ? (rx < ry ? -1 : rx > ry) : ma ? -1 : 1;
        if (a != a || b != b)
            return (a != a) == (b != b) ? 0 : a != a ? 1 : -1;
        return a < b ? -1 : a > b;
    }
    static int compareText(const std::string &a, const std::string &b)
    {
        const int c = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c != 0 ? (c < 0 ? -1 : 1) : a.size() < b.size() ? -1 : a.size() > b.size();
    }
    static int compare(const Source &a, const Source &b, const std::string &column)
    {
        if (column == "d")
            return compareDouble(a.d, b.d);
        if (column == "i")
            return a.i < b.i ? -1 : a.i > b.i;
        if (column == "n")
            return a.n < b.n ? -1 : a.n > b.n;
        return column == "v" ? compareText(a.v, b.v) : compareText(a.c, b.c);
    }
    /* The image of a table of these rows made through the column operations,
     * with a label, a format name and attributes; with descext, a column of
     * that type holding 7 in every row. */
    std::string image(const std::vector<Source> &data, bool descext = false)
    {
        auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
        TevlTableDesc desc{};
        desc.name = "t";
        desc.nameLength = 1;
        TevlResultTable *t = f->ctb_table_create(f, &desc, 0);
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return "";
        const struct {
            const char *name;
            uint32_t type;
            uint32_t width;
        } columns[] = {{"id", TEVL_CT_INT64, 0},   {"d", TEVL_CT_DOUBLE, 0}, {"i", TEVL_CT_INT32, 0},
                       {"n", TEVL_CT_INT64, 0},    {"v", TEVL_CT_VARCHAR, 0}, {"c", TEVL_CT_CHAR, 10},
                       {"x", TEVL_CT_DESCEXT, 0}};
        for (const auto &c : columns) {
            if (c.type == TEVL_CT_DESCEXT && !descext)
                continue;
            TevlColumnDesc d{};
            d.name = c.name;
            d.nameLength = strlen(c.name);
            d.type = c.type;
            d.cellSize = c.width;
            if (c.type == TEVL_CT_DOUBLE)
                d.label = "Value", d.labelLength = 5;
            if (c.type == TEVL_CT_INT32)
                d.formatName = "best5.", d.formatLength = 6;
            EXPECT_TRUE(t->ops->table_add_column(t, &d, 0));
        }
        EXPECT_EQ(t->ops->table_attr_set(t, "source", 6, "test", 4, 1), XU_OK);
        EXPECT_EQ(t->ops->table_attr_set(t, "rows", 4, "many", 4, 1), XU_OK);
        const int64_t seven = 7;
        for (const Source &r : data) {
            TevlResultColumn *c = t->firstColumn;
            c->ops->column_set_value(c, &r.id, 1), c = c->next;
            c->ops->column_set_value(c, &r.d, 1), c = c->next;
            c->ops->column_set_value(c, &r.i, 1), c = c->next;
            c->ops->column_set_value(c, &r.n, 1), c = c->next;
            c->ops->column_set_bytes(c, r.v.data(), r.v.size()), c = c->next;
            c->ops->column_set_bytes(c, r.c.data(), r.c.size()), c = c->next;
            if (c != nullptr)
                c->ops->column_set_value(c, &seven, 1);
            EXPECT_NE(t->ops->table_add_row(t), nullptr);
        }
        void *bytes = t->ops->table_image(t);
        std::string out(static_cast<char *>(bytes), size_t(f->ctb_image_size(f, bytes)));
        xuMemFree(bytes);
        f->ctb_table_drop(f, nullptr, nullptr, &t);
        return out;
    }
    void setTable(const std::string &bytes)
    {
        TevlValue cell{};
        cell.type = TEVL_TABLE;
        cell.payload.bytes = const_cast<char *>(bytes.data());
        cell.length = int64_t(bytes.size());
        EXPECT_EQ(ctx->tevl_set_variable(ctx, "t", &cell), XU_OK);
    }
    std::string imageOf(const char *name)
    {
        TevlValue *v = nullptr;
        EXPECT_EQ(ctx->tevl_get_variable(ctx, name, &v, pool), XU_OK) << name;
        if (v == nullptr || v->type != TEVL_TABLE)
            return "";
        return std::string(static_cast<char *>(v->payload.bytes), size_t(v->length));
    }
    /* The ids of a table variable's rows, in order. */
    std::vector<int64_t> ids(const char *name)
    {
        std::vector<int64_t> out;
        TevlValue *v = nullptr;
        EXPECT_EQ(ctx->tevl_get_variable(ctx, name, &v, pool), XU_OK) << name;
        if (v == nullptr || v->type != TEVL_TABLE)
            return out;
        auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
        TevlResultTable *t = f->ctb_table_open_sized(f, v->payload.bytes, v->length);
        EXPECT_NE(t, nullptr);
        for (TevlResultRow *r = t != nullptr ? t->firstRow : nullptr; r != nullptr; r = r->next) {
            int64_t id;
            memcpy(&id, r->data + t->firstColumn->rowOffset, 8);
            out.push_back(id);
        }
        if (t != nullptr)
            f->ctb_table_drop(f, nullptr, nullptr, &t);
        return out;
    }
};

TEST_F(TableSortTest, EveryKeyTypeSortsAsAStableSortWithTheDocumentedOrder)
{
    const std::vector<Source> data = rows();
    setTable(image(data));
    for (const std::string column : {"d", "i", "n", "v", "c"}) {
        ASSERT_EQ(run("s = sort(t, '" + column + "'); r = sort_rev(t, '" + column + "');"), XU_OK)
            << journalText();
        std::vector<Source> up = data, down = data;
        std::stable_sort(up.begin(), up.end(),
                         [&](const Source &a, const Source &b) { return compare(a, b, column) < 0; });
        std::stable_sort(down.begin(), down.end(),
                         [&](const Source &a, const Source &b) { return compare(b, a, column) < 0; });
        std::vector<int64_t> wantUp, wantDown;
        for (size_t k = 0; k < data.size(); ++k)
            wantUp.push_back(up[k].id), wantDown.push_back(down[k].id);
        EXPECT_TRUE(ids("s") == wantUp) << "ascending by " << column;
        EXPECT_TRUE(ids("r") == wantDown) << "descending by " << column;
        /* byte for byte the image of a table made of the rows in that order */
        EXPECT_TRUE(imageOf("s") == image(up)) << "ascending by " << column;
        EXPECT_TRUE(imageOf("r") == image(down)) << "descending by " << column;
    }
}

/* A descext cell is not copied: the sorted table holds zero there, as a
 * copy of the rows through the column operations does. */
TEST_F(TableSortTest, DescextCellsComeBackZero)
{
    std::vector<Source> data = rows();
    data.resize(50);
    setTable(image(data, true));
    ASSERT_EQ(run("s = sort_rev(t, 'id');"), XU_OK) << journalText();
    std::vector<int64_t> want;
    for (auto r = data.rbegin(); r != data.rend(); ++r)
        want.push_back(r->id);
    EXPECT_TRUE(ids("s") == want);
    const std::string sorted = imageOf("s");
    auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
    TevlResultTable *t = f->ctb_table_open_sized(f, sorted.data(), int64_t(sorted.size()));
    ASSERT_NE(t, nullptr);
    const TevlResultColumn *x = t->firstColumn;
    while (x->next != nullptr)
        x = x->next;
    ASSERT_EQ(x->type, uint32_t(TEVL_CT_DESCEXT));
    for (TevlResultRow *r = t->firstRow; r != nullptr; r = r->next) {
        int64_t cell;
        memcpy(&cell, r->data + x->rowOffset, 8);
        EXPECT_EQ(cell, 0);
    }
    f->ctb_table_drop(f, nullptr, nullptr, &t);
}

} // namespace
} // namespace tevltest

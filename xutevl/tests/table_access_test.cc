/*
 * Reaching into result tables from programs: dictionary literals that
 * describe columns, rows and cells by number and name, the where and
 * compute forms, the describing members, relabelling by a list, column
 * selection, column formats and loops over the rows.
 */
#include <string.h>

#include <string>

#include "tevl.h"
#include "tevl_fixture.h"
#include "xuctb.h"

namespace tevltest {
namespace {

class TableAccessTest : public ProgramsTest {};

TEST_P(TableAccessTest, Prints) { check(); }

/* Five rows of an integer and a text column. */
#define FIVE                                                                                     \
    "t = newtable('t', {a='A', b='B'}, {'int64','varchar'}, {1,'p'}, {2,'q'}, {3,'r'}, {4,'s'}, " \
    "{5,'u'}); "

const Program kBuilding[] = {
    /* a dictionary literal names the columns and labels them */
    {"t = newtable('t', {a='A'}, {'varchar'}); print tabtypes(t); print tabcolumns(t);",
     "{a=varchar}\n{a=A}\n", 0x8afff13c},
    {"t = newtable('t', {a='A'}, {'varchar'}); print result_by_type(t, 'varbinary');", "0\n",
     0x8afff0db},
    {"print newtable(1);", "-1\n", 0},
    {"a = newtable('a', {x='X', y='Y', z='Z'}, {'int64','int64','int64'});"
     "b = newtable('b', {x='X', y='Y', z='Z', w='W'}, {'int64','int64','int64','int64'});"
     "print combine_tables({a, b});",
     "2\n", 0},
    {"t = newtable('t', {'1st total'}, {'varchar'}, {'abc'}); print tabtypes(vc2string(t));",
     "{_st_total=string}\n", 0x8afff147},
    /* names and texts as keys, values of any expression, nesting */
    {"d = {a = 1 + 2, 'b c'='x', e={f=2}}; print d d.e.f dim(d); print {x=1}.x;",
     "{a=3,b c=x,e={f=2}} 2 3\n1\n", 0},
    /* "==" and a name not at the start of an element still compare */
    {"a = 1; print {a == 1, 2 = a, a};", "{TRUE,FALSE,1}\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Building, TableAccessTest, ::testing::ValuesIn(kBuilding));

const Program kRows[] = {
    /* a short row list gets defaults by column type */
    {"t = newtable('t', {a='A', b='B', c='C', d='D'}, {'int64','double','varchar','varbinary'}, {});"
     "r = t[1]; print r.a r.b ('[' || r.c || ']') dim(r.d) (r.d = (blob) '');",
     "0 . []1 FALSE\n", 0},
    /* loc ignores trailing blanks and case on a varchar column */
    {"t = newtable('t', {a='A'}, {'varchar'}, {'x'}, {'Abc  '}); print loc(t, 'a', 'aBC') loc(t, 1, 'no');",
     "2 -1\n", 0},
    /* addrow: the same table one row longer, and its nrows follows */
    {"t = newtable('t', {a='A'}, {'int64'}, {1}); n = t.nrows; u = addrow(t, {2});"
     "print n u.nrows t.nrows dim(u) u[2].a;",
     "1 2 2 2 2\n", 0},
    /* a row by number, a cell by name or number, and a row as a dictionary */
    {FIVE "print t[2].b t[3][1] t[4]['B'] t[5]; r = t[1]; print r isDictionary(r);",
     "q3 s{a=5,b=u}\n{a=1,b=p}TRUE\n", 0},
    {FIVE "print t[9].a;", ".\n", 0x8afff0d8},
    {FIVE "print t[1].zz;", ".\n", 0x8afff0d6},
    /* cells of one row picked by a list of columns */
    {FIVE "print t[2][{'b', 1, 'nope'}];", "{q,2,.}\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, TableAccessTest, ::testing::ValuesIn(kRows));

const Program kMembers[] = {
    /* the describing members, any letter case, attr for attrs */
    {FIVE "print t.nrows t.NCOLS t.name; x = add_table_attr(t, {k='v', n=3}); print t.ATTR t.attrs.k;",
     "5 2 t\n{k=v,n=3} v\n", 0},
    /* the where form keeps the rows for which the condition holds */
    {FIVE "w = t[where(a = 2 | a = 4)]; print w.nrows w.ncols tabcolumns(w); print w;",
     "2 2 {a=A,b=B}\n"
     "                 A  B                   \n"
     "                 2  q                   \n"
     "                 4  s                   \n\n\n",
     0},
    /* the condition may change the table it runs over */
    {FIVE "w = t[where(dim(addrow(t, {9, 'x'})) > 0 & a > 3)]; print w.nrows t.nrows;", "2 10\n", 0},
    {FIVE "e = t[where(a > 9)]; print isTable(e) e.nrows e.ncols;", "TRUE 0 2\n", 0},
    /* a column shadows a variable of the same name while rows are seen */
    {FIVE "a = 100; print t[where(a < 3)].nrows a;", "2 100\n", 0},
    /* the compute forms */
    {"t = newtable('t', {a='A'}, {'int64'}); c = t[compute('c', a * 2)]; print isInteger(c) c;",
     "TRUE 0\n", 0},
    {FIVE "c = t[compute('c', a * 2)]; print tabtypes(c) c[5].c c.nrows;", "{a=int64,b=varchar,c=int64}10 5\n",
     0},
    {FIVE "c = t[compute({'s', 'Sum'}, a + 0.5)]; print tabcolumns(c) c[1].s;",
     "{a=A,b=B,s=Sum}1.5\n", 0},
    {FIVE "c = t[compute({'v', 'V', 'varchar'}, b || b)]; print tabtypes(c) c[2].v;",
     "{a=int64,b=varchar,v=varchar}qq\n", 0},
    {FIVE "print t[compute(a * 10)];", "{10,20,30,40,50}\n", 0},
    /* compute forms on what is not a table */
    {"l = {1, 2}; print l[compute(a)] l[compute('c', a)];", "0 .\n", 0x8afff110},
    /* a bound format in the description is the column's format, not its
     * label; each row's value is cast to the column's type */
    {FIVE "c = t[compute({'f', f6.2}, a / 2)]; print tabcolumns(c); print c;",
     "{a=A,b=B,f=f}\n"
     "                 A  B                                    f  \n"
     "                 1  p                                 0.50  \n"
     "                 2  q                                 1.00  \n"
     "                 3  r                                 1.50  \n"
     "                 4  s                                 2.00  \n"
     "                 5  u                                 2.50  \n\n\n",
     0},
    {FIVE "c = t[compute({'n', 'N', 'int64'}, a / 2)]; d = t[compute({'x', 'X', 'double'}, b)];"
     "print c[compute(n)] d[compute(x)];",
     "{0,1,1,2,2} {.,.,.,.,.}\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Members, TableAccessTest, ::testing::ValuesIn(kMembers));

const Program kReshaping[] = {
    /* a table times a list of texts: new labels for the first columns */
    {"t = newtable('t', {a='A', b='B', c='C'}, {'int64','int64','int64'}, {1,2,3});"
     "u = t * {'X', 'Y'}; print tabcolumns(u) u[1];",
     "{a=X,b=Y,c=C}{a=1,b=2,c=3}\n", 0},
    {"t = newtable('t', {a='A'}, {'int64'}, {1}); print t * {'X', 2};", "0\n", 0x8afff076},
    /* columns selected in the order asked */
    {"t = newtable('t', {a='A', b='B'}, {'int64','varchar'}, {1,'x'});"
     "print tabcolumns(result_by_col(t, 'b', 1)) tabcolumns(t[, {'b', 1}]);",
     "{b=B,a=A}{b=B,a=A}\n", 0},
    /* rows and selections handed to functions arrive as dictionaries and tables */
    {FIVE "print isDictionary(t[2]) tabcolumns(t[{1, 2}]) dim(t[{1, 2}]) {t[3]};",
     "TRUE {a=A,b=B}2 {{a=3,b=r}}\n", 0},
    /* a where form inside the condition of another over the same table */
    {FIVE "print t[where(a < t[where(a > 3)].nrows)].nrows;", "1\n", 0},
    /* rows kept by a list, in its order, then columns of them */
    {FIVE "s = t[{3, 1}]; print s.nrows s[1].a s[2].a; print tabcolumns(t[{5, 2}, 'b']) t[{5, 2}, 'b'][2].b;",
     "2 3 1\n{b=B}q\n", 0},
    {FIVE "s = t[{9, 2}]; print s.nrows;", "1\n", 0x8afff11b},
    /* "/" names a table after a text */
    {FIVE "u = t / 'renamed'; print u.attrs.RESULTNAME;", "renamed\n", 0},
    /* column formats: the named columns print in the format, others not */
    {"t = newtable('t', {a='A', b='B'}, {'double','double'}, {1.5, 2.25}); format t a nope f8.3;"
     "print t; print t[1].a t[1].b;",
     "                 A                   B  \n"
     "             1.500                2.25  \n\n"
     "\n   1.5002.25\n",
     0x8afff156},
    /* t._title = text names the table and leaves it a table */
    {FIVE "t._title = 'named'; print isTable(t) t.attrs.RESULTNAME t.nrows;", "TRUE named5\n", 0},
    /* BY variables become leading columns carrying each group's values */
    {"t = newtable('t', {v='V'}, {'int64'}, {1}, {2});"
     "x = add_table_attr(t, {ByVars=2, ByVar1='region', ByVar1Value='east', ByVar2='year', ByVar2Value=2020});"
     "g = addbygroup(t); print tabtypes(g) g[2] g.attrs.BYADDED;"
     "x = add_table_attr(t, {ByVars=3}); print addbygroup(t) addbygroup(1);",
     "{region=string,year=int64,v=int64}{region=east,year=2020,v=2} 1\n0 0\n", 0},
    /* cells written by row and column, values converted to the column's
     * type and used again from the first when they run out */
    {FIVE "t[2, 'a'] = 20; t[{1, 3}, {'b'}] = 'z'; t[4, 1] = '42'; print t[compute(a)] t[compute(b)];",
     "{1,20,3,42,5} {z,q,z,s,u}\n", 0},
    {FIVE "t[3].b = 'm'; t[{1, 2}].a = 0; print t[compute(a)] t[3].b;", "{0,0,3,4,5} m\n", 0},
    {FIVE "t[, 'a'] = {7, 8}; t[5, {'a', 'b'}] = {9.9, 10}; print t[compute(a)] t[5].b;",
     "{7,8,7,8,9} 10\n", 0},
    /* dictionary() on a table: whether it has the column */
    {FIVE "print dictionary(t, 'B') dictionary(t, 'z');", "TRUE FALSE\n", 0},
    /* describe: counts, then a line per column with its label, type and format */
    {"t = newtable('t', {a='A', long_column_name='B'}, {'int64','varchar'}, {1,'x'}); format t a f5.1;"
     "describe t; describe {t};",
     "[t] Table ( [1] Rows [2] columns\n"
     "Column Names:\n"
     "[1] a                [A               ] (int64) [f5.1] \n"
     "[2] long_column_name [B               ] (varchar)\n"
     "array ( 1 entries, 1 used);\n"
     " [1] Table[t]  ( [1] Rows [2] columns\n"
     "Column Names:\n"
     " [1] a                [A               ] (int64) [f5.1] \n"
     " [2] long_column_name [B               ] (varchar)\n",
     0},
    /* combined tables carry each table's own BY values in leading columns */
    {"a = newtable('a', {v='V'}, {'int64'}, {1});"
     "x = add_table_attr(a, {ByVars=1, ByVar1='g', ByVar1Value='east'});"
     "b = newtable('b', {v='V'}, {'int64'}, {2}, {3});"
     "x = add_table_attr(b, {ByVars=1, ByVar1='g', ByVar1Value='west'});"
     "c = combine_tables({a, b}); print tabtypes(c) c[compute(v)] c.attrs.BYADDED; do r over c; put r.g; end;",
     "{g=string,v=int64}{1,2,3} 1\n"
     "east                                                            \n"
     "west                                                            \n"
     "west                                                            \n",
     0},
    /* loops over the rows */
    {FIVE "do r over t; put r.a || r.b; end; do k, r over t[{2, 4}]; put k r.b; end;",
     "1p\n2q\n3r\n4s\n5u\n1q\n2s\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Reshaping, TableAccessTest, ::testing::ValuesIn(kReshaping));

/* Members a table does not have end the statement with a status. */
struct Refused {
    const char *source;
    uint32_t posted;
};

class TableRefusedTest : public TevlTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(TableRefusedTest, Fails)
{
    const Refused &c = GetParam();
    EXPECT_NE(run(c.source), XU_OK) << c.source;
    EXPECT_TRUE(posted(static_cast<XUStatus>(c.posted))) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), "") << c.source;
}

const Refused kRefused[] = {
    {FIVE "print t.nosuch;", 0x8afff03f},
    {FIVE "print t[1.5];", 0x8afff040},
    {FIVE "print t[, 1.5];", 0x8afff040},
    {FIVE "print t[1][2.5];", 0x8afff040},
    {FIVE "print t[{1}][1.5];", 0x8afff040},
    {FIVE "print t[compute(5, a)];", 0x803fc009},
};

INSTANTIATE_TEST_SUITE_P(Tables, TableRefusedTest, ::testing::ValuesIn(kRefused));

#undef FIVE

using TableCellsTest = TevlTest;

/* An int32 array cell shows its elements in braces, right-aligned in the
 * column's 18 characters, and reads back as an array. */
TEST_F(TableCellsTest, ArrayCellPrintsAndReads)
{
    auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
    ASSERT_NE(f, nullptr);
    TevlTableDesc d;
    memset(&d, 0, sizeof d);
    d.name = "arr";
    d.nameLength = 3;
    TevlResultTable *t = f->ctb_table_create(f, &d, 0);
    ASSERT_NE(t, nullptr);
    TevlColumnDesc c;
    memset(&c, 0, sizeof c);
    c.name = "v";
    c.nameLength = 1;
    c.type = TEVL_CT_INT32;
    c.elementCount = 3;
    ASSERT_TRUE(t->ops->table_add_column(t, &c, 0));
    const int32_t cells[3] = {1, 2, 3};
    ASSERT_EQ(t->firstColumn->ops->column_set_value(t->firstColumn, cells, 1), XU_OK);
    ASSERT_NE(t->ops->table_add_row(t), nullptr);
    void *image = t->ops->table_image(t);
    ASSERT_NE(image, nullptr);
    TevlValue cell;
    memset(&cell, 0, sizeof cell);
    cell.type = TEVL_TABLE;
    cell.payload.bytes = image;
    cell.length = f->ctb_image_size(f, image);
    ASSERT_EQ(ctx->tevl_set_variable(ctx, "arr", &cell), XU_OK);
    xuMemFree(image);
    f->ctb_table_drop(f, nullptr, nullptr, &t);
    ASSERT_EQ(run("print arr; x = arr[1].v; print x isArray(x) x[3];"
                  "print arr[where(v[2] = 2)].nrows arr[where(v[2] = 3)].nrows arr[compute(v[3] * 10)];"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "                 v  \n           {1,2,3}  \n\n\n{1,2,3} TRUE 3\n1 0 {30}\n");
}

} // namespace
} // namespace tevltest

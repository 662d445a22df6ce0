/*
 * Reaching into result tables from programs: dictionary literals that
 * describe columns, rows and cells by number and name, the where and
 * compute forms, the describing members, relabelling by a list, column
 * selection, column formats and loops over the rows.
 */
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

class TableAccessTest : public TevlTest, public ::testing::WithParamInterface<Program> {};

TEST_P(TableAccessTest, Prints)
{
    const Program &c = GetParam();
    EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), c.expected) << c.source << "\n" << journalText();
    if (c.posted != 0) {
        EXPECT_TRUE(posted(static_cast<XUStatus>(c.posted))) << c.source << "\n" << journalText();
    }
}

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

#undef FIVE

} // namespace
} // namespace tevltest

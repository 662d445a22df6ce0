/*
 * The help listings of the fnc, fmt and flist statements, as they reach
 * the journal.
 */
#include <sstream>
#include <string>
#include <vector>

#include "output/help.h"
#include "tevl_fixture.h"

namespace tevltest {
namespace {

// Runs help statements in the interpreter and compares, line by line, what they leave in the
// captured journal. The listing helper empties the capture before it runs a statement, so the
// returned lines, and checks on the journal made right after it, belong to that statement alone.
// It also expects the statement to succeed, so every test that uses it checks the status as well.
// The counting helper matches line beginnings, which is enough because rows start with the name
// they describe. One test reads the row tables directly instead, and its totals must change
// together with the tables.
class HelpTest : public TevlTest {
protected:
    /* The journal's lines after the statement ran. */
    std::vector<std::string> listing(const std::string &statement)
    {
        capture->jnlClear(capture);
        EXPECT_EQ(run(statement), XU_OK) << statement << "\n" << journalText();
        std::vector<std::string> out;
        std::istringstream in(journalText());
        // An empty journal gives an empty vector, and a closing newline adds no extra element, so
        // the sizes the tests expect are numbers of real lines.
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    static int count(const std::vector<std::string> &lines, const std::string &prefix)
    {
        int n = 0;
        // A line shorter than the prefix compares unequal, so blank lines are not counted. A
        // longer name that starts with the prefix is counted too.
        for (const auto &l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

TEST_F(HelpTest, TablesHaveTheirRowsAndCategories)
{
    int functions = 0, formats = 0, date = 0, numb = 0, chars = 0;
    // The tables carry no length; a row whose name is NULL ends them.
    for (const TevlFncHelpRow *r = tevl_fnc_help_table; r->name != NULL; ++r)
        ++functions;
    for (const TevlFmtHelpRow *r = tevl_fmt_help_table; r->name != NULL; ++r) {
        ++formats;
        const std::string c = r->category;
        date += c == "date";
        numb += c == "numb";
        chars += c == "char";
        // Both texts have a fixed length whatever numbers they hold, so a new row must fill them
        // up to 4 and 11 bytes.
        EXPECT_EQ(std::string(r->defaultWidth).size(), 4u) << r->name;
        EXPECT_EQ(std::string(r->widthRange).size(), 11u) << r->name;
    }
    EXPECT_EQ(functions, 293);
    EXPECT_EQ(formats, 120);
    // 77 + 34 + 9 = 120, so these three categories account for every format row; a row of another
    // category would break the sum.
    EXPECT_EQ(date, 77);
    EXPECT_EQ(numb, 34);
    EXPECT_EQ(chars, 9);
}

TEST_F(HelpTest, FncCategoryListsMatchingRowsThenTheCategories)
{
    auto lines = listing("fnc cate;");
    ASSERT_EQ(lines.size(), 14u) << "no row's name or category begins with cate";
    EXPECT_EQ(lines.front(), "bitwise");
    EXPECT_EQ(lines.back(), "truncation");
    lines = listing("fnc category;");
    EXPECT_EQ(lines.size(), 14u);
    // None of the three names begins with quant, so these rows are found through their category.
    lines = listing("fnc quant;");
    EXPECT_EQ(count(lines, "betainv"), 1);
    EXPECT_EQ(count(lines, "gaminv"), 1);
    EXPECT_EQ(count(lines, "tinv"), 1);
}

TEST_F(HelpTest, FncByNameLooksTheFunctionUp)
{
    auto lines = listing("fnc ab;");
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "abs           (math)       Returns the absolute value of a numeric value.");
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0b9))) << "the library does not offer abs";
    capture->jnlClear(capture);
    lines = listing("fnc median;");
    EXPECT_EQ(count(lines, "median"), 1);
    EXPECT_FALSE(posted(static_cast<XUStatus>(0x8afff0b9))) << "the library offers median";
}

TEST_F(HelpTest, DescriptionsWrapAfterSixtyBytes)
{
    /* cmiss: 60 bytes, one line; hms: 61 bytes, two (quoted texts are
     * searched in the descriptions, without a look-up in the library) */
    auto lines = listing("fnc \"missing values among\";");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 6), "cmiss ");
    // The text is cut after a blank, which stays at the end of the first line. The rest is
    // indented by 27 bytes, the 14 of the name column and the 13 of the category column.
    lines = listing("fnc \"time of hours\";");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "hms           (datetime)   Returns the time of hours, minutes and seconds. (not ");
    EXPECT_EQ(lines[1], std::string(27, ' ') + "offered)");
    lines = listing("fnc \"suspends the execution\";");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sleep         (special)    For a specified period of time, suspends the execution of a ");
}

TEST_F(HelpTest, FncWithAQuotedTextSearchesTheDescriptions)
{
    auto lines = listing("fnc \"INTEREST paid\";");
    EXPECT_EQ(count(lines, "cumipmt"), 1);
    EXPECT_EQ(count(lines, "abs"), 0);
}

TEST_F(HelpTest, FmtDateListsTheCategoryThenTheNames)
{
    auto lines = listing("fmt date;");
    std::vector<std::string> heads;
    // Continuation pieces start with a blank and are skipped; a head is the row's name up to its
    // first blank.
    for (const auto &l : lines)
        if (!l.empty() && l[0] != ' ')
            heads.push_back(l.substr(0, l.find(' ')));
    // Indexes 0 to 76 are the 77 rows of the category, and 77 to 79 are the three found by name:
    // 80 in all.
    ASSERT_EQ(heads.size(), 80u);
    EXPECT_EQ(heads[0], "$N8601Bw.d");
    EXPECT_EQ(heads[76], "YYQRxw.");
    EXPECT_EQ(heads[77], "DATEw.");
    EXPECT_EQ(heads[78], "DATEAMPMw.d");
    EXPECT_EQ(heads[79], "DATETIMEw.d");
}

TEST_F(HelpTest, FmtRowsArePrintedInPieces)
{
    auto lines = listing("fmt $CHAR;");
    /* pieces of whole words up to at least 60 bytes, the next ones indented */
    ASSERT_EQ(lines.size(), 3u);
    // This piece is 62 bytes long: it ends with the word that carries it past 60. The following
    // piece is indented by the 14 bytes of the name column.
    EXPECT_EQ(lines[0], "$CHARw.       char    8    1-32767  Writes standard character ");
    EXPECT_EQ(lines[1], "              data. ");
    EXPECT_EQ(lines[2], " ");
    lines = listing("fmt cate;");
    EXPECT_EQ(lines, (std::vector<std::string>{"char", "date", "numb"}));
    lines = listing("fmt \"roman\";");
    EXPECT_EQ(count(lines, "QTRRw."), 1);
    EXPECT_EQ(count(lines, "ROMANw."), 1);
    EXPECT_TRUE(listing("fmt;").empty());
}

TEST_F(HelpTest, FlistListsTheBuiltinsOfTheRunMode)
{
    auto lines = listing("flist;");
    int rows = 0;
    // The colon stands after a name column of 16 or 21 bytes, so the search finds its leading
    // blank at 15 or 20. Each match adds one.
    for (const auto &l : lines)
        rows += l.find(" : ") == 15 || l.find(" : ") == 20;
    /* 56 rows are listed; 4 of them only in the server */
    EXPECT_EQ(rows, 52) << journalText();
    EXPECT_EQ(count(lines, "getenv"), 1);
    EXPECT_EQ(count(lines, "send_response"), 0);
    ctx->runMode |= TEVL_RUN_SERVER;
    lines = listing("flist bi;");
    EXPECT_EQ(count(lines, "getenv"), 0);
    EXPECT_EQ(count(lines, "send_response"), 1);
}

TEST_F(HelpTest, FlistByNameShowsTheUsageAndByTextTheDescriptions)
{
    auto lines = listing("flist sort;");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sort            : sorted list/table in ascending order");
    EXPECT_EQ(lines[1], "                :     sort(list); sort(table,'column');");
    lines = listing("flist \"macro\";");
    EXPECT_EQ(count(lines, "sym"), 4);
    EXPECT_EQ(count(lines, "                :"), 0) << "no usage lines when searching texts";
    EXPECT_EQ(lines.size(), count(lines, "sym") + 1u) << "only the closing line of the code stores";
}

TEST_F(HelpTest, FlistUserShowsFunctionsShortAndLong)
{
    ASSERT_EQ(run("function area(w, h); return w * h; end; function none(); return 1; end;"),
              XU_OK)
        << journalText();
    auto lines = listing("flist user;");
    EXPECT_EQ(count(lines, "area( w, h); "), 1) << journalText();
    EXPECT_EQ(count(lines, "none( ); "), 1) << journalText();
    lines = listing("flist user area;");
    EXPECT_EQ(count(lines, "area( w, h); "), 1) << journalText();
    EXPECT_EQ(count(lines, "none"), 0);
}

TEST_F(HelpTest, FlistWarnsOfAnUnexpectedSecondToken)
{
    // The returned lines are not needed, but the helper still expects XU_OK: the extra token
    // brings a warning and does not fail the statement.
    listing("flist user 3;");
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff185)));
}

} // namespace
} // namespace tevltest

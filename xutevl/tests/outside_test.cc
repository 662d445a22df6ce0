/*
 * What a program reaches outside the interpreter: functions of the
 * function library (numbers and texts marshalled, arguments copied back,
 * the one-argument forms, text results, argument counts and kinds) and
 * plots handed to the host with their tables.
 */
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tevl_fixture.h"
#include "xuctb.h"
#include "xuefnc.h"

namespace tevltest {
namespace {

using ExternalTest = TevlTest;

/* A TABLE variable t holding a few bytes, as a host hands one over. */
void setTable(TevlContext *ctx)
{
    // Static storage keeps these bytes in place after the function returns, since the cell carries
    // only a pointer to them.
    static const char bytes[] = "image";
    TevlValue cell;
    std::memset(&cell, 0, sizeof cell);
    cell.type = TEVL_TABLE;
    cell.payload.bytes = const_cast<char *>(bytes);
    // The length counts the five letters of "image" and leaves out the array's terminating zero.
    cell.length = 5;
    ASSERT_EQ(ctx->tevl_set_variable(ctx, "t", &cell), XU_OK);
}

// Counts the occupied slots among the first 100 of the context's table of external functions, so a
// test can tell a reused handle from a new one.
int handles(TevlContext *ctx)
{
    int n = 0;
    for (int i = 0; i < 100; ++i)
        n += ctx->externalFunctions[i] != nullptr;
    return n;
}

TEST_F(ExternalTest, NumbersTextsAndResults)
{
    /* A list argument is spread into its elements. */
    ASSERT_EQ(run("print hypot(3, 4) cbrt(27) cbrt({27}) hypot({3, 4}) pathlen(0, 0, 3, 4) "
                  "interpol(1.5, 1, 10, 2, 20);"),
              XU_OK)
        << journalText();
    /* A text result, the one-text form, a surrogate pair read as UTF-16. */
    ASSERT_EQ(run("put hexfloat(3) '|' normnum('1.50') '|' codepoint('\xf0\x9d\x84\x9e');"), XU_OK)
        << journalText();
    // By hand: interpol at 1.5 lies halfway between the points (1, 10) and (2, 20), hence 15; 3 is
    // 1.5 times 2, hence 0x1.8p+1; the four UTF-8 bytes encode U+1D11E, which is 119070.
    EXPECT_EQ(printed(), "5 3 3 5 5 15\n0x1.8p+1|1.5|119070\n");
}

TEST_F(ExternalTest, ChangedArgumentsComeBack)
{
    /* FREXP writes its second number; STRTOD (UTF-8 texts) leaves the rest of
     * its text, one multi-byte character included. */
    ASSERT_EQ(run("e = 0; m = frexp(8, e); t = '12.5\xc3\xa9x'; v = strtod(t); put m e '|' v t;"),
              XU_OK)
        << journalText();
    // 8 is 0.5 times 2 to the 4th, so m is 0.5 and e is 4. PUT sets no blank between items, so
    // they read "0.54", and 12.5 is followed directly by what is left of t.
    EXPECT_EQ(printed(), "0.54|12.5\xc3\xa9x\n");
    /* A constant argument of the program is never written. */
    ASSERT_EQ(run("m = frexp(8, 0); print m;"), XU_OK);
    EXPECT_EQ(lines.back(), "0.5");
}

TEST_F(ExternalTest, OtherLetterCaseReusesTheHandle)
{
    ASSERT_EQ(run("a = HYPOT(3, 4); b = hypot(6, 8); c = HyPoT(1, 0);"), XU_OK);
    // Three spellings of one name fill a single slot; the different function below takes the
    // second.
    EXPECT_EQ(handles(ctx), 1);
    ASSERT_EQ(run("a = cbrt(8);"), XU_OK);
    EXPECT_EQ(handles(ctx), 2);
}

TEST_F(ExternalTest, WrongArgumentsGiveTheMissingValueAndAWarning)
{
    struct Case {
        const char *source;
        XUStatus warning;
    } cases[] = {
        {"x = hypot(3, 4, 5);", static_cast<XUStatus>(0x8afff0f1)},
        {"x = hypot(3);", static_cast<XUStatus>(0x8afff0f0)},
        {"x = hypot(TRUE, 1);", static_cast<XUStatus>(0x8afff0be)},
        {"x = hypot('3', 1);", static_cast<XUStatus>(0x8afff0be)},
        {"x = normnum(5);", static_cast<XUStatus>(0x8afff0be)},
        /* the library refuses argument 2 and says so */
        {"x = inputn('15JAN2024', 'DATE9.');", static_cast<XUStatus>(0x8afff0e6)},
    };
    for (const Case &c : cases) {
        lines.clear();
        // Several cases expect the same warning, so a message left from the case before would
        // satisfy the check; the journal is emptied each time.
        capture->jnlClear(capture);
        // The print is part of the same run: it shows that a refused call only warns and the
        // program goes on with x missing.
        ASSERT_EQ(run(std::string(c.source) + " print x;"), XU_OK) << c.source;
        EXPECT_EQ(printed(), ".\n") << c.source;
        EXPECT_TRUE(posted(c.warning)) << c.source << "\n" << journalText();
    }
    // This reads the journal of the last case run, so the inputn case has to stay at the end of
    // the table.
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0db))) << "the refused argument is named";
    /* An odd count where an even one is due fails the call. */
    EXPECT_EQ(run("x = pathlen(1, 2, 3);"), XU_FAILED);
    // The first argument is the point to evaluate and the rest are pairs, so two arguments leave
    // one number without its partner.
    EXPECT_EQ(run("x = interpol(1, 2);"), XU_FAILED);
}

TEST_F(ExternalTest, TableArgumentsGiveTheMissingValue)
{
    setTable(ctx);
    ASSERT_EQ(run("x = hypot(t, 1); print x;"), XU_OK);
    EXPECT_EQ(printed(), ".\n");
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0be)));
}

TEST_F(ExternalTest, PrototypesOfLibraryFunctions)
{
    struct Case {
        const char *name;
        const char *prototype;
    } cases[] = {
        {"hypot", "    double  hypot(double,double);"},
        {"MEAN", "    double  MEAN(double,...);"},
        {"hexfloat", "    char * hexfloat(double);"},
        {"pctl", "    double  pctl(double,double,...);"},
        {"inputn", "    double  inputn(char * ,char * );"},
    };
    for (const Case &c : cases) {
        void *fn = tevl_efnc_lookup(ctx, c.name);
        ASSERT_NE(fn, nullptr) << c.name;
        // A successful lookup hands over a reference that the caller releases. The prototype is
        // checked afterwards from the journal, which does not need the handle.
        xuefncFunctionRelease(static_cast<XUEfncFunction *>(fn));
        // The added newline makes the match run to the end of the line, so extra text after the
        // prototype would fail. The name appears in the caller's spelling, as MEAN shows.
        EXPECT_NE(journalText().find(std::string(c.prototype) + "\n"), std::string::npos)
            << c.name << "\n" << journalText();
    }
    EXPECT_EQ(tevl_efnc_lookup(ctx, "nosuchfunction"), nullptr);
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0b9)));
}

/* ------------------------------------------------------------- plots */

struct Seen {
    int calls = 0;
    std::vector<std::string> names, texts;
    // Number of tables that arrived with a handle, as opposed to a text only.
    int handles = 0;
    std::string plotText, description;
    uint8_t noborder = 0;
    uint32_t uniform = 0, pctLevel = 0;
    double aspect = 0;
};
// Shared by the handler and the tests, because the handler is a plain function that ignores its
// last argument. It must be reset wherever counts or lists should start afresh.
Seen seen;

// Copies what the record holds into strings and numbers of its own, so the tests can look at them
// after the run has returned.
XUStatus plotHandler(TevlContext *, void *plot, void *)
{
    auto *r = static_cast<TevlPlotRecord *>(plot);
    ++seen.calls;
    for (uint64_t i = 0; i < r->tableCount; ++i) {
        seen.names.emplace_back(r->tables[i].name);
        // A table without a text adds an empty string, which keeps names and texts aligned by
        // index.
        seen.texts.emplace_back(r->tables[i].text != nullptr ? r->tables[i].text : "");
        seen.handles += r->tables[i].handle != nullptr;
    }
    seen.plotText.assign(r->plotText != nullptr ? r->plotText : "", r->plotTextLength);
    seen.description = r->description != nullptr ? r->description : "";
    seen.noborder = r->noborder;
    seen.uniform = r->uniform;
    seen.pctLevel = r->pctLevel;
    seen.aspect = r->aspect;
    return XU_OK;
}

class PlotTest : public TevlTest {
protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        // Calls, handles and the two lists accumulate, so each test starts from an empty record.
        seen = Seen();
        ctx->tevl_set_plot_handler(ctx, plotHandler);
    }
};

TEST_F(PlotTest, TheHandlerGetsTablesSwitchesAndLines)
{
    ASSERT_EQ(run("t = 'sales';\nbeginplot table=t;\nscatter x=a y=b;\nline two;\nendplot;"), XU_OK)
        << journalText();
    ASSERT_EQ(seen.calls, 1);
    // A table given without a name reaches the handler as __TABLE__, and the text variable t
    // arrives as its value, "sales".
    EXPECT_EQ(seen.names, std::vector<std::string>{"__TABLE__"});
    EXPECT_EQ(seen.texts, std::vector<std::string>{"sales"});
    EXPECT_NE(seen.plotText.find("scatter"), std::string::npos) << seen.plotText;
    EXPECT_NE(seen.plotText.find("line two"), std::string::npos) << seen.plotText;

    // Without this the names and texts of the second plot would be appended to those of the first.
    seen = Seen();
    ASSERT_EQ(run("beginplot table=(a='t1' b='t2') noborder DISABLEuniform=xscale pctlevel=by "
                  "aspect=0.5 des='d';\nendplot;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(seen.noborder, 1);
    EXPECT_EQ(seen.uniform, 3u);
    EXPECT_EQ(seen.pctLevel, 2u);
    EXPECT_EQ(seen.aspect, 0.5);
    EXPECT_EQ(seen.description, "d");
}

TEST_F(PlotTest, TablesAreLookedUpAndGivenBack)
{
    setTable(ctx);
    ASSERT_EQ(run("beginplot table=t;\nendplot;"), XU_OK) << journalText();
    // Here t is a TABLE variable, so the handler gets a handle, which text variables are not
    // expected to need.
    EXPECT_EQ(seen.handles, 1);
    auto *facility = static_cast<XUCtbFacility *>(ctx->tableFacility);
    // The facility's count of tables still out is back at 0 once the run ends, so the handle was
    // lent for the call only.
    EXPECT_EQ(facility->tablesOut, 0);
    /* Without a handler the run fails, and still gives the table back. */
    ctx->tevl_set_plot_handler(ctx, nullptr);
    EXPECT_EQ(run("beginplot table=t;\nendplot;"), static_cast<XUStatus>(0x8afff067));
    EXPECT_EQ(facility->tablesOut, 0);
}

TEST_F(PlotTest, RefusedOptions)
{
    struct Case {
        const char *source;
        XUStatus status;
    } cases[] = {
        {"beginplot uniform=all;\nendplot;", static_cast<XUStatus>(0x8afff061)},
        {"beginplot pctlevel=left;\nendplot;", static_cast<XUStatus>(0x8afff053)},
        {"beginplot aspect 2;\nendplot;", static_cast<XUStatus>(0x8afff055)},
        {"beginplot table=(1='a');\nendplot;", static_cast<XUStatus>(0x8afff194)},
        {"beginplot aspect='x';\nendplot;", static_cast<XUStatus>(0x8afff068)},
        {"launch;", static_cast<XUStatus>(0x8afff007)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.source), c.status) << c.source << "\n" << journalText();
    // No refused program got as far as the handler. SetUp installed one, so the count of 0 is not
    // due to a missing handler.
    EXPECT_EQ(seen.calls, 0);
    // By contrast with the bare launch above, a host is accepted as a word or a quoted text, and
    // also when given twice.
    EXPECT_EQ(run("launch host=abc; launch host='def' host=ghi;"), XU_OK) << journalText();
}

} // namespace
} // namespace tevltest

/*
 * efmt_test.cc - the formats of the loaded "xuefmt" extension, as the
 * rules in xuefmt.h give them: numbers, missing values, texts, dates and
 * times, limits, and the facility's two forms.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "xuefmt.h"
#include "xutest.h"

namespace {

using xutest::ExtensionTest;

// Builds a missing value the way missingText in xuefmt.cc reads it: the top 16 bits all ones,
// which makes the double a NaN, and the code in the next byte. Code 0xd1 gives 0xffffd10000000000.
double missing(unsigned code)
{
    // The code is widened to 64 bits before the shift, since shifting a 32-bit value by 40 is
    // undefined.
    uint64_t bits = 0xffff000000000000ull | (uint64_t(code) << 40);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Holds one facility per test, made from the loaded extension and released before it goes. The
// helpers hand back the formatted text, so that a test can compare plain strings.
class EfmtTest : public ExtensionTest {
protected:
    EfmtTest() : ExtensionTest(u"xuefmt") {}
    void SetUp() override
    {
        // The base set-up runs first because the next line already works through ext.
        ExtensionTest::SetUp();
        facility = static_cast<XUEfmtExt *>(ext)->efmtFacilityCreate(static_cast<XUEfmtExt *>(ext));
        ASSERT_NE(facility, nullptr);
    }
    void TearDown() override
    {
        // Reverses SetUp: the facility's memory came from the extension's pool, so it is given
        // back before the base class tears down.
        efmtOps(facility)->release(facility);
        ExtensionTest::TearDown();
    }

    // The caller owns the format returned and must release it; an unknown name gives nullptr.
    XUFmtFormat *load(const std::u16string &name)
    {
        return efmtOps(facility)->load(facility, name.data(), name.size(), nullptr, 5, 0);
    }
    /* The text of one call, or "!status" when it fails. */
    std::string run(XUFmtFormat *f, int64_t w, int64_t d, const void *in, size_t size,
                    uint32_t kind)
    {
        // The buffer lives for this call alone, so f->output dangles afterwards and must be set
        // again before f->format is called directly.
        XUChar out[512];
        f->width = w;
        f->decimals = d;
        f->input = in;
        f->inputSize = size;
        f->inputKind = kind;
        f->output = out;
        f->outputRoom = 512;
        XUStatus st = f->format(f);
        if (st != XU_OK)
            return "!" + std::to_string(st);
        // The text is taken by outputUnits, as the format writes no terminator.
        return xutest::utf8(std::u16string(out, f->outputUnits));
    }
    std::string number(const char16_t *name, int64_t w, int64_t d, double v)
    {
        XUFmtFormat *f = load(name);
        // EXPECT_NE lets the test go on, so the null check after it is what keeps run from
        // following a null format.
        EXPECT_NE(f, nullptr) << xutest::narrow(name);
        if (f == nullptr)
            return "";
        std::string s = run(f, w, d, &v, sizeof v, XUFMT_INPUT_NUMBER);
        f->release(f);
        return s;
    }
    // The size passed is in UTF-16 units, not bytes, unlike the sizeof used for numbers.
    std::string text(const char16_t *name, int64_t w, const std::u16string &t)
    {
        XUFmtFormat *f = load(name);
        EXPECT_NE(f, nullptr);
        if (f == nullptr)
            return "";
        std::string s = run(f, w, 0, t.data(), t.size(), XUFMT_INPUT_TEXT);
        f->release(f);
        return s;
    }

    XUFmtFacility *facility = nullptr;
};

TEST_F(EfmtTest, NumbersFollowTheWrittenRules)
{
    // A width of 0 asks for the format's default, so best with 3.5 comes back 12 wide. DATE counts
    // days from 1 January 1960, which makes 22280 the last day of 2020; TIME and DATETIME count
    // seconds.
    struct Case {
        const char16_t *name;
        int64_t w, d;
        double v;
        const char *want;
    } cases[] = {
        {u"BEST", 12, 0, 3, "           3"},
        {u"best", 0, 0, 3.5, "         3.5"},
        {u"BEST", 12, 0, -0.25, "       -0.25"},
        {u"BEST", 12, 0, 1.0 / 3, "0.3333333333"},
        {u"BEST", 12, 0, 123456789012345.0, "1.234568E+14"},
        {u"BEST", 5, 0, 1e-30, "1E-30"},
        {u"BEST", 3, 0, 123456.0, "***"},
        {u"BEST", 8, 0, missing(0xd1), "       ."},
        {u"BEST", 3, 0, missing(0xbe), "  A"},
        {u"BEST", 3, 0, missing(0xd2), "  _"},
        {u"F", 8, 2, 3.14159, "    3.14"},
        {u"F", 4, 2, 123.456, " 123"},
        {u"$", 6, 1, 2.25, "   2.3"},
        {u"DATE", 9, 0, 0, "01JAN1960"},
        {u"DATE", 7, 0, 22280, "31DEC20"},
        {u"DATE", 11, 0, -1, "31-DEC-1959"},
        {u"DATE", 5, 0, 59, "29FEB"},
        {u"TIME", 8, 0, 3661, " 1:01:01"},
        {u"TIME", 10, 2, 59.5, "0:00:59.50"},
        {u"TIME", 11, 2, 59.125, " 0:00:59.13"},
        {u"TIME", 7, 2, 59.5, "0:00:59"},
        {u"TIME", 4, 0, 3661, "1:01"},
        {u"DATETIME", 19, 0, 86400 + 3600, " 02JAN1960:01:00:00"},
        {u"DATETIME", 16, 0, 0, "01JAN60:00:00:00"},
        {u"DATETIME", 7, 0, 0, "01JAN60"},
        {u"NLDATE", 20, 0, 0, "     January 1, 1960"},
        {u"NLDATMAP", 27, 0, 13 * 3600, "January 1, 1960 01:00:00 PM"},
        {u"NLDATMTM", 10, 0, 86400 + 61, "  00:01:01"},
        {u"NLTIMAP", 11, 0, 0, "12:00:00 AM"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(number(c.name, c.w, c.d, c.v), c.want) << xutest::narrow(c.name) << c.w;
}

TEST_F(EfmtTest, CharacterFormatsTakeTextAndNumbers)
{
    // Character formats align left: "abc" at width 5 gains two spaces and at width 2 loses its
    // last letter, while width 0 keeps the whole text.
    EXPECT_EQ(text(u"$CHAR", 5, u"abc"), "abc  ");
    EXPECT_EQ(text(u"$char", 2, u"abc"), "ab");
    EXPECT_EQ(text(u"$CHAR", 0, u"whole text"), "whole text");
    EXPECT_EQ(text(u"$HEX", 0, u"A\u00e9"), "41C3A9");
    EXPECT_EQ(text(u"$HEX", 4, u"ABC"), "4142");
    EXPECT_EQ(number(u"$CHAR", 4, 0, 42), "42  ");
    EXPECT_EQ(text(u"BEST", 12, u"12").substr(0, 1), "!") << "a numeric format refuses text";
}

TEST_F(EfmtTest, LimitsAndUnknownNames)
{
    XUFmtFormat *best = load(u"BEST");
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->minWidth, 1);
    EXPECT_EQ(best->maxWidth, 32);
    EXPECT_EQ(best->defaultWidth, 12);
    EXPECT_FALSE(best->character);
    double v = 1;
    // Width 33 is one above the maximum, so the call fails before it writes. run has still stored
    // the input, its size and its kind in the format.
    EXPECT_EQ(run(best, 33, 0, &v, sizeof v, XUFMT_INPUT_NUMBER), "!" + std::to_string(XU_ARGERROR));
    // Reuses the input left by run, which is valid because v is still in scope. BEST at width 12
    // makes 12 units, more than the room of 2, hence XU_OUTFULL.
    XUChar small[2];
    best->width = 12;
    best->output = small;
    best->outputRoom = 2;
    EXPECT_EQ(best->format(best), XU_OUTFULL);
    best->release(best);
    XUFmtFormat *date = load(u"date");
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->minWidth, 5);
    EXPECT_EQ(date->maxWidth, 11);
    date->release(date);
    EXPECT_EQ(load(u"NOSUCH"), nullptr);
    // A known name with a letter added must not match, as names are compared over their full
    // length.
    EXPECT_EQ(load(u"BESTX"), nullptr);
}

TEST_F(EfmtTest, TheOperationTableServesAsTheFacilityToo)
{
    // efmtOps accepts either a facility or a bare operation table and tells them apart by the
    // eyecatcher.
    const XUFmtOps *ops = efmtOps(facility);
    EXPECT_EQ(efmtOps(ops), ops) << "a table without the eyecatcher is the table itself";
    EXPECT_EQ(ops->setCreateParms(facility, nullptr), XU_OK);
}

} // namespace

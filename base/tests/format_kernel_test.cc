/* The formatter's conversions that reach the kernel: floating numbers
 * through the number formatter (with a language service, without one, and
 * without a kernel), XUChar text through the narrow codec, and formatting
 * into pool memory. */
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "gvformat.h"
#include "xutest.h"

namespace {

std::string fmtStatus(XUStatus expected, const char *format, ...)
{
    std::vector<char> buf(4096, '#');
    size_t needed = 99999;
    va_list ap;
    va_start(ap, format);
    XUStatus st = gvFormatV(format, buf.data(), buf.size(), &needed, ap);
    va_end(ap);
    EXPECT_EQ(st, expected) << format;
    if (needed >= buf.size())
        return "(needed " + std::to_string(needed) + ")";
    EXPECT_EQ(buf[needed], '#') << format << ": written past the reported size";
    return std::string(buf.data(), needed);
}

#define fmt(...) fmtStatus(XU_OK, __VA_ARGS__)

/* The three setups a deliverable can meet. */
enum class Setup { Service, NoService, NoKernel };

class FormatKernelTest : public xutest::KernelTest, public ::testing::WithParamInterface<Setup> {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        if (GetParam() == Setup::NoService)
            xuKernelSetNls(h, FALSE);
        xuKernel = GetParam() == Setup::NoKernel ? nullptr : h;
    }
    void TearDown() override
    {
        xuKernel = nullptr;
        xuKernelSetNls(h, TRUE);
        KernelTest::TearDown();
    }
};

struct FloatCase {
    const char *format;
    double value;
    const char *expected;
};

TEST_P(FormatKernelTest, FloatingConversions)
{
    const FloatCase cases[] = {
        {"%f", 1.5, "1.500000"},
        {"%.3f", 3.14159, "3.142"},
        {"%.0f", 2.5, "2"},
        {"%g", 1.5, "1.5"}, /* no width asked for: none added */
        {"%g", 100000.0, "100000"},
        {"%g", 1e-5, "1e-05"},
        {"%G", 1e-10, "1E-10"},
        {"%#g", 1.0, "1.00000"},
        {"%e", 12345.678, "1.234568e+04"},
        {"%.2E", 12345.678, "1.23E+04"},
        {"%10.2f|", 3.14159, "      3.14|"},
        {"%-10.2f|", 3.14159, "3.14      |"},
        {"%010.2f", -3.14159, "-000003.14"},
        {"%+f", 2.0, "+2.000000"},
        {"% .1f", 2.0, " 2.0"},
        {"%a", 1.0, "0x1.000000p+0"}, /* precision 6 when none is given */
        {"%.1A", 1.5, "0X1.8P+0"},
        {"%.0e", 5e-324, "5e-324"},
        {"%f", INFINITY, "inf"},
        {"%5.1f", -INFINITY, " -inf"},
        {"%f", NAN, "NaN"},
        {"%8f|", NAN, "NaN|"},
    };
    for (const FloatCase &c : cases)
        EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
    EXPECT_EQ(fmt("%*.*f|", 7, 2, 0.25), "   0.25|");
    EXPECT_EQ(fmt("%Lf", static_cast<long double>(2.5)), "2.500000");
    EXPECT_EQ(fmt("%Lg", static_cast<long double>(1e300)), "1e+300");
    EXPECT_EQ(fmt("[%d %.2f %s]", 7, 0.5, "x"), "[7 0.50 x]");
}

/* Texts longer than the formatter's first area, and their sizes. */
TEST_P(FormatKernelTest, LongFloatingTexts)
{
    char expected[512];
    std::snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_EQ(fmt("%f", 1e300), expected);
    std::snprintf(expected, sizeof expected, "%-40.3e|", -1.25);
    EXPECT_EQ(fmt("%-40.3e|", -1.25), expected);

    std::vector<char> small(40, '#');
    size_t size = 10;
    EXPECT_EQ(gvFormat("ab%f", small.data(), &size, 1e300), XU_BUFTOOSMALL);
    EXPECT_EQ(size, 2 + static_cast<size_t>(std::snprintf(nullptr, 0, "%f", 1e300)));
    EXPECT_EQ(std::string(small.data(), 11), "ab#########");
    EXPECT_EQ(xuKernelLivePools(h), 0u) << "the scratch pool went back";
}

/* A kernel without the scratch pool's slots: short numbers still come out,
 * a long one leaves its directive as text instead of calling nothing. */
TEST_P(FormatKernelTest, LongFloatingTextsWithoutAScratchPool)
{
    if (GetParam() != Setup::Service)
        return;
    XUHndl other = *h;
    other.xuScratchPoolGet = nullptr;
    xuKernel = &other;
    EXPECT_EQ(fmt("%.1f|", 2.5), "2.5|");
    EXPECT_EQ(fmt("%f|%d", 1e300, 5), "%f|5");
    other = *h;
    other.xuScratchPoolPut = nullptr;
    EXPECT_EQ(fmt("%f|", 1e300), "%f|");
    xuKernel = h;
}

/* Widths and precisions the number formatter refuses leave the
 * directive as text. */
TEST_P(FormatKernelTest, RefusedFloatingFields)
{
    EXPECT_EQ(fmt("%100000f|", 1.0), "%100000f|");
    EXPECT_EQ(fmt("%.100000f|%d", 1.0, 5), "%.100000f|5");
}

TEST_P(FormatKernelTest, XUCharTextIsNarrowed)
{
    if (GetParam() == Setup::NoKernel) {
        /* no codec: the directive stays text */
        EXPECT_EQ(fmt("%ls|%d", u"abc", 5), "%ls|5");
        EXPECT_EQ(fmt("%lc|", u'a'), "%lc|");
        return;
    }
    EXPECT_EQ(fmt("%ls", u"abc"), "abc");
    EXPECT_EQ(fmt("%ls", u"h\u00e9llo"), "h\xc3\xa9llo");
    EXPECT_EQ(fmt("%.2ls", u"abc"), "ab");
    EXPECT_EQ(fmt("%.10ls", u"ab"), "ab");
    EXPECT_EQ(fmt("%5ls|", u"\u00e9"), "   \xc3\xa9|"); /* the width counts bytes */
    EXPECT_EQ(fmt("%-5ls|", u"ab"), "ab   |");
    EXPECT_EQ(fmt("%ls|", static_cast<const XUChar *>(nullptr)), "|");
    EXPECT_EQ(fmt("%ls", u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(fmt("%ls", u"a\xd800z"), "a\xef\xbf\xbdz"); /* a lone surrogate is replaced */
    EXPECT_EQ(fmt("%lc", u'x'), "x");
    EXPECT_EQ(fmt("%lc", u'\u00e9'), "\xc3\xa9");
    EXPECT_EQ(fmt("%3lc|", u'\u00e9'), " \xc3\xa9|");
    EXPECT_EQ(fmt("%-3lc|", u'\u00e9'), "\xc3\xa9 |");
}

/* The size reported for narrowed text is its narrowed size, short or long,
 * so a retry of that size succeeds. */
TEST_P(FormatKernelTest, NarrowedSizesAreExact)
{
    if (GetParam() == Setup::NoKernel)
        return;
    for (size_t units : {3u, 127u, 128u, 129u, 300u}) {
        std::u16string text(units, u'\u00e9');
        text[units / 2] = u'\xd83d'; /* a pair across the middle, some cut at 128 */
        text[units / 2 + 1] = u'\xde00';
        std::string whole = fmt("<%ls>", text.c_str());
        ASSERT_EQ(whole.size(), 2 + (units - 2) * 2 + 4) << units;
        std::vector<char> buf(whole.size() + 8, '#');
        size_t size = units; /* never enough */
        EXPECT_EQ(gvFormat("<%ls>", buf.data(), &size, text.c_str()), XU_BUFTOOSMALL);
        EXPECT_EQ(size, whole.size()) << units;
        EXPECT_EQ(gvFormat("<%ls>", buf.data(), &size, text.c_str()), XU_OK);
        EXPECT_EQ(std::string(buf.data(), size), whole);
        EXPECT_EQ(buf[size], '#');
    }
}

TEST_P(FormatKernelTest, PoolFormat)
{
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(h, &parms, nullptr, "format test");
    ASSERT_NE(pool, nullptr);

    char *text = nullptr;
    size_t length = 0;
    EXPECT_EQ(gvPoolFormat(pool, "%s=%d", &text, &length, "answer", 42), XU_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "answer=42");
    EXPECT_EQ(length, 9u);

    /* beyond the first area: formatted a second time into the block */
    std::string longText(300, 'x');
    EXPECT_EQ(gvPoolFormat(pool, "[%s|%5d]", &text, &length, longText.c_str(), 7), XU_OK);
    EXPECT_EQ(std::string(text), "[" + longText + "|    7]");
    EXPECT_EQ(length, 308u);

    if (GetParam() != Setup::NoKernel) {
        std::u16string wide(200, u'\u00e9');
        EXPECT_EQ(gvPoolFormat(pool, "%ls", &text, nullptr, wide.c_str()), XU_OK);
        EXPECT_EQ(std::string(text).size(), 400u);
    }

    EXPECT_EQ(gvPoolFormat(pool, "", &text, &length), XU_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0u);

    /* a size no pool can give */
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(gvPoolFormat(pool, "%99999999999999999999999d", &text, &length, 1), XU_NOMEM);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(gvPoolFormat(nullptr, "x", &text, &length), XU_ARGERROR);
    EXPECT_EQ(gvPoolFormat(pool, nullptr, &text, &length), XU_ARGERROR);
    EXPECT_EQ(gvPoolFormat(pool, "x", nullptr, &length), XU_ARGERROR);
    xumPoolDestroy(pool);
}

INSTANTIATE_TEST_SUITE_P(Setups, FormatKernelTest,
                         ::testing::Values(Setup::Service, Setup::NoService, Setup::NoKernel),
                         [](const ::testing::TestParamInfo<Setup> &info) {
                             switch (info.param) {
                             case Setup::Service: return std::string("Service");
                             case Setup::NoService: return std::string("NoService");
                             default: return std::string("NoKernel");
                             }
                         });

} // namespace

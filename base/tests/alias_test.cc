/* The other names of base routines, through the real kernel's default
 * locale. */
#include "gvbase.h"
#include "xutest.h"

namespace {

// Checks number scanning and case-blind comparison through a live kernel and its default locale.
// The fixture sets the global xuKernel after the base SetUp, since h is needed first, and clears
// it before the base TearDown, so the global doesn't outlast the test's kernel. Each test then
// passes the locale, the kernel handle or null to the routines and checks status, value and units
// consumed.
class AliasTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ASSERT_NE(h, nullptr);
        xuKernel = h;
        locale = h->nls->nlsDefaultLocale(h->nls);
        ASSERT_NE(locale, nullptr);
    }
    void TearDown() override
    {
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
    XUNlsLocale *locale = nullptr;
};

TEST_F(AliasTest, LocaleScanners)
{
    const XUChar dbl[] = u"2.5x";
    double d = 0;
    size_t end = 0;
    EXPECT_EQ(extCallSlot1C0(locale, dbl, 4, &d, &end), XU_OK);
    EXPECT_EQ(d, 2.5);
    // The end offset counts units consumed: scanning stops at the x, after the three units of 2.5.
    EXPECT_EQ(end, 3u);

    const XUChar num[] = u"1234;";
    int64_t v = 0;
    EXPECT_EQ(extCallSlot208(locale, num, 5, XU_SCAN_GROUPING, &v, &end), XU_OK);
    EXPECT_EQ(v, 1234);
    EXPECT_EQ(end, 4u);
}

/* The host handle stands for the default locale; a locale is used as it is;
 * an int takes what fits. */
TEST_F(AliasTest, IntegerScannerOnHostHandle)
{
    // The last two rows fail for different reasons: 2147483648 is one past the largest int, while
    // x has no digits.
    struct Case {
        void *handle;
        const char16_t *digits;
        XUStatus status;
        int value;
    } cases[] = {
        {nullptr, u"42", XU_OK, 42},
        {h, u"2147483647", XU_OK, 2147483647},
        {locale, u"-17", XU_OK, -17},
        {h, u"2147483648", XU_ARGERROR, 0},
        {h, u"x", XU_ARGERROR, 0},
    };
    for (const Case &c : cases) {
        int value = 0;
        size_t end = 0;
        size_t n = std::char_traits<char16_t>::length(c.digits);
        EXPECT_EQ(extCallSlot230(c.handle, c.digits, n, XU_SCAN_GROUPING, &value, &end), c.status)
            << xutest::narrow(c.digits, n);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(AliasTest, CaseBlindEquality)
{
    EXPECT_TRUE(xuzseqn(u"Abc", 3, u"aBC", 3));
    EXPECT_FALSE(xuzseqn(u"Abc", 3, u"aBCd", 4));
}

} // namespace

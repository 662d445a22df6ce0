/* Unsigned integers to XUChar digits, and decimal numbers from XUChar text. */
#include <gtest/gtest.h>

#include <string>

#include "gvtext.h"

namespace {

// Checks both directions between numbers and XUChar text. The digit writers get a value, a base
// and a buffer size, and report the digit count separately because they write no NUL; a size that
// is too small must leave the buffer alone and still give the count. The parser reads a
// NUL-terminated text, stops at the first unit that is no digit and wraps on overflow.
struct DigitsCase {
    uint64_t value;
    size_t base;
    XUBoolean upper;
    std::u16string want;
};

TEST(TextNumbers, DigitsInEveryBase)
{
    const DigitsCase cases[] = {
        {255, 16, TRUE, u"FF"},
        {255, 16, FALSE, u"ff"},
        {255, 10, TRUE, u"255"},
        {255, 1, TRUE, u"255"},   /* below 2: decimal */
        {255, 0, TRUE, u"255"},
        {255, 17, TRUE, u"FF"},   /* above 16: hexadecimal */
        {255, 1000, FALSE, u"ff"},
        {0, 10, TRUE, u"0"},
        {0, 2, TRUE, u"0"},
        {5, 2, TRUE, u"101"},
        {35, 7, TRUE, u"50"},
        {UINT64_MAX, 16, FALSE, u"ffffffffffffffff"},
        {UINT64_MAX, 10, TRUE, u"18446744073709551615"},
        {UINT64_MAX, 2, TRUE, std::u16string(64, u'1')},
    };
    for (const auto &c : cases) {
        // 64 units are just enough for the longest case, UINT64_MAX in base 2.
        XUChar buf[64];
        // A count of -1 cannot be right for any case, so a call that leaves it unset fails the
        // comparison below.
        XUStrSize n = -1;
        ASSERT_EQ(gvUInt64ToTextT(c.value, c.base, c.upper, buf, 64, &n), XU_OK);
        EXPECT_EQ(std::u16string(buf, static_cast<size_t>(n)), c.want)
            << c.value << " in base " << c.base;
        // The 32-bit form is tried only with values that survive the cast; a larger one would lose
        // its high bits and no longer match the expected text.
        if (c.value <= UINT32_MAX) {
            n = -1;
            ASSERT_EQ(gvUInt32ToTextT(static_cast<uint32_t>(c.value), c.base, c.upper, buf, 64, &n),
                      XU_OK);
            EXPECT_EQ(std::u16string(buf, static_cast<size_t>(n)), c.want);
        }
    }
    // UINT32_MAX has ten decimal digits, so this is an exact fit, and the count pointer may be
    // NULL.
    XUChar buf[10];
    ASSERT_EQ(gvUInt32ToTextT(UINT32_MAX, 10, TRUE, buf, 10, nullptr), XU_OK);
    EXPECT_EQ(std::u16string(buf, 10), u"4294967295");
}

TEST(TextNumbers, TooSmallBufferReportsTheCountAndStaysUntouched)
{
    XUChar buf[4] = {u'#', u'#', u'#', u'#'};
    XUStrSize n = 0;
    EXPECT_EQ(gvUInt64ToTextT(255, 10, TRUE, buf, 1, &n), XU_BUFTOOSMALL);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::u16string(buf, 4), u"####");

    EXPECT_EQ(gvUInt32ToTextT(255, 10, TRUE, buf, 2, nullptr), XU_BUFTOOSMALL);
    // A negative size is treated as too small, not converted to a huge unsigned room.
    EXPECT_EQ(gvUInt32ToTextT(255, 10, TRUE, buf, -5, &n), XU_BUFTOOSMALL);
    EXPECT_EQ(std::u16string(buf, 4), u"####");

    EXPECT_EQ(gvUInt32ToTextT(255, 10, TRUE, nullptr, 0, &n), XU_BUFTOOSMALL)
        << "a NULL buffer asks for the count";
    EXPECT_EQ(n, 3);

    EXPECT_EQ(gvUInt32ToTextT(255, 10, TRUE, buf, 3, &n), XU_OK) << "an exact fit";
    EXPECT_EQ(std::u16string(buf, 4), u"255#") << "no NUL is written";
}

struct ParseCase {
    std::u16string text;
    int64_t want;
};

TEST(TextNumbers, DecimalAtTheStart)
{
    const ParseCase cases[] = {
        {u"  -12x", -12},
        {u"+7", 7},
        {u"-", 0},
        {u"+", 0},
        {u"\t5", 0},        /* only U+0020 is skipped */
        {u"\u00A05", 0},
        {u"", 0},
        {u"- 5", 0},
        {u"+-5", 0},
        {u"007", 7},
        {u"12 34", 12},
        {u"\uFF15", 0},     /* a fullwidth digit is no digit here */
        {u"9223372036854775807", INT64_MAX},
        {u"-9223372036854775808", INT64_MIN},
        {u"9223372036854775808", INT64_MIN}, /* wraps */
        {u"18446744073709551617", 1},
    };
    // Overflow is modulo 2^64: 18446744073709551617 is 2^64 + 1 and therefore gives 1.
    for (const auto &c : cases)
        EXPECT_EQ(gvStrTToInt(c.text.c_str()), c.want) << "text of " << c.text.size() << " units";
    EXPECT_EQ(gvStrTToInt(nullptr), 0);
}

} // namespace

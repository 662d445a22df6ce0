/* Three-way compares, equality tests and the missing-value test. */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "gvtext.h"

namespace {

// The expected result is matched exactly, so a compare that returns a byte difference instead of
// -1, 0 or 1 fails.
struct ByteCompare {
    const char *a;
    const char *b;
    int want;
};

TEST(TextCompare, ByteTextsCompareUnsignedAndShorterFirst)
{
    const ByteCompare cases[] = {
        {"ab", "abc", -1},   {"abc", "ab", 1},     {"", "", 0},        {"abc", "abc", 0},
        {"\x01", "\xFF", -1}, {"\xFF", "\x01", 1}, {"a\x80", "a\x7F", 1}, {"", "a", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gvStrCmp(c.a, c.b), c.want) << "gvStrCmp \"" << c.a << "\", \"" << c.b << "\"";
        // The NUL has to be inside the count for the shorter text to sort first: "ab" and "abc"
        // give n = 3, and NUL against 'c' yields -1. With n = 2 the result would be 0. Taking the
        // smaller length keeps the read inside both literals.
        const size_t n = std::min(std::strlen(c.a), std::strlen(c.b)) + 1; /* NUL included */
        EXPECT_EQ(gvMemCmp(c.a, c.b, n), c.want) << "gvMemCmp \"" << c.a << "\", \"" << c.b << "\"";
    }
    EXPECT_EQ(gvMemCmp("x", "y", 0), 0);
    EXPECT_EQ(gvMemCmp("abcX", "abcY", 3), 0);
}

struct UnitCompare {
    std::u16string a;
    std::u16string b;
    int want;
};

TEST(TextCompare, UnitTextsCompareUnsignedAndShorterFirst)
{
    const UnitCompare cases[] = {
        {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},
        {u"", u"", 0},
        {u"\u0001", u"\uFFFF", -1}, /* would be 1 if units compared signed */
        {u"\u00FF", u"\u0100", -1}, /* would be 1 if bytes compared little-endian */
        {u"a\u8000", u"a\u7FFF", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gvStrTCmp(c.a.c_str(), c.b.c_str()), c.want);
        EXPECT_EQ(gvMemTCmp(c.a.c_str(), c.b.c_str(), std::min(c.a.size(), c.b.size()) + 1),
                  c.want);
    }
    EXPECT_EQ(gvMemTCmp(u"a", u"b", 0), 0);
}

TEST(TextCompare, UnitEqualityNeedsEqualLengths)
{
    EXPECT_TRUE(gvStrTEq(u"", 0, u"", 0));
    EXPECT_TRUE(gvStrTEq(nullptr, 0, u"x", 0));
    // The lengths decide, not the terminators: the first 3 units of "abcd" equal "abc" although
    // the text goes on.
    EXPECT_TRUE(gvStrTEq(u"abc", 3, u"abcd", 3));
    EXPECT_FALSE(gvStrTEq(u"abc", 3, u"abcd", 4));
    EXPECT_FALSE(gvStrTEq(u"abc", 3, u"abd", 3));
    EXPECT_FALSE(gvStrTEq(u"\u0100", 1, u"\u0001", 1));
}

TEST(TextCompare, AllEqualTests)
{
    const uint8_t blanks[40] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_TRUE(gvMemAllEq(' ', blanks, sizeof blanks));
    EXPECT_TRUE(gvMemAllEq('x', blanks, 0));
    EXPECT_FALSE(gvMemAllEq('x', blanks, 1));
    uint8_t last[40];
    std::memcpy(last, blanks, 40);
    // 0xA0 is a blank with its top bit set, placed in the last of 40 bytes. A count of 40 must see
    // it and a count of 39 must not.
    last[39] = 0xA0;
    EXPECT_FALSE(gvMemAllEq(' ', last, 40));
    EXPECT_TRUE(gvMemAllEq(' ', last, 39));

    std::vector<XUChar> units(33, 0x3000);
    EXPECT_TRUE(gvMemTAllEq(0x3000, units.data(), units.size()));
    EXPECT_TRUE(gvMemTAllEq(1, units.data(), 0));
    // With 33 units the changed one is left over after blocks of 8, 16 or 32 units, so the tail of
    // the scan has to find it.
    units[32] = 0x3001;
    EXPECT_FALSE(gvMemTAllEq(0x3000, units.data(), units.size()));
}

// Bytes are given in memory order, so on a little-endian machine b[7] holds the sign and the upper
// exponent bits.
double fromBytes(const uint8_t (&b)[8])
{
    double d;
    std::memcpy(&d, b, sizeof d);
    return d;
}

TEST(TextCompare, MissingValueIsFoundAtAnyPosition)
{
    // Both values have 0xFFFF as their top 16 bits and differ below, so the lower bits must not
    // matter. The ordinary quiet NaNs have 0x7FF8 or 0xFFF8 there and must not be reported.
    const double missing = fromBytes({0, 0, 0, 0, 0, 0xD1, 0xFF, 0xFF});
    const double otherMissing = fromBytes({1, 2, 3, 4, 5, 6, 0xFF, 0xFF});
    const double ordinary[] = {0.0, -1.5, 1e300, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN()};
    const size_t n = sizeof ordinary / sizeof ordinary[0];
    EXPECT_EQ(gvAnyMissing(ordinary, n), 0) << "NaNs whose top bits are not all ones count";
    EXPECT_EQ(gvAnyMissing(ordinary, 0), 0);
    // The bound is inclusive, so the last round appends the missing value after the ordinary ones.
    // Odd positions use the second bit pattern. A count equal to pos covers just the ordinary
    // values in front of it.
    for (size_t pos = 0; pos <= n; ++pos) {
        std::vector<double> v(ordinary, ordinary + n);
        v.insert(v.begin() + static_cast<long>(pos), pos % 2 ? otherMissing : missing);
        EXPECT_EQ(gvAnyMissing(v.data(), v.size()), 1) << "missing value at " << pos;
        EXPECT_EQ(gvAnyMissing(v.data(), pos), 0) << "count stops before the missing value";
    }
}

} // namespace

/* Searches in byte and XUChar buffers. */
#include <gtest/gtest.h>

#include <string>

#include "gvtext.h"

namespace {

// Checks forward, backward and pattern searches over counted buffers. Most of them return a
// position or -1, while the backward search returns a pointer or NULL. The cases concentrate on
// the limits: counts of zero or below, NULL buffers, matches lying just outside the count, and
// values that agree in only one of their two bytes.
TEST(TextSearch, ByteSearches)
{
    const char *text = "  x\xE4 ";
    EXPECT_EQ(gvMemChr(text, 5, 'x'), 2);
    EXPECT_EQ(gvMemChr(text, 5, 0x1E4), 3) << "only the low byte of value counts";
    EXPECT_EQ(gvMemChr(text, 5, -0x1C), 3) << "-0x1C has the low byte 0xE4";
    // The 'x' sits at position 2, just outside a count of 2.
    EXPECT_EQ(gvMemChr(text, 2, 'x'), -1);
    EXPECT_EQ(gvMemChr(nullptr, 5, 'x'), -1);
    EXPECT_EQ(gvMemChr(text, 0, ' '), -1);

    EXPECT_EQ(gvMemNotChr("   ", 3, 0x20), -1);
    EXPECT_EQ(gvMemNotChr("  x", 3, 0x20), 2);
    EXPECT_EQ(gvMemNotChr("\xFF\xFF\xFE", 3, 0xFF), 2);
    EXPECT_EQ(gvMemNotChr(nullptr, 3, 0x20), -1);
    EXPECT_EQ(gvMemNotChr("x", 0, 0x20), -1);

    EXPECT_EQ(gvMemTNotChr(u"   ", 3, u' '), -1);
    // U+0120 has the low byte 0x20, the same as a blank, so a compare of low bytes alone would
    // wrongly return -1.
    EXPECT_EQ(gvMemTNotChr(u"  \u0120", 3, u' '), 2);
    EXPECT_EQ(gvMemTNotChr(nullptr, 3, u' '), -1);
    EXPECT_EQ(gvMemTNotChr(u"x", 0, u' '), -1);
}

TEST(TextSearch, UnitSearchNeedsAPositiveCount)
{
    const std::u16string text = u"ab\u4E00cb";
    EXPECT_EQ(gvStrTChr(text.data(), 5, u'b'), 1);
    EXPECT_EQ(gvStrTChr(text.data(), 5, 0x4E00), 2);
    // 0x004E is the high byte of U+4E00; a match here would mean that bytes are searched instead
    // of units.
    EXPECT_EQ(gvStrTChr(text.data(), 5, 0x004E), -1);
    EXPECT_EQ(gvStrTChr(text.data(), 1, u'b'), -1);
    EXPECT_EQ(gvStrTChr(text.data(), 0, u'a'), -1);
    EXPECT_EQ(gvStrTChr(text.data(), -1, u'a'), -1);
    // The most negative count must also end the search at once, without wrapping into a large
    // positive one.
    EXPECT_EQ(gvStrTChr(text.data(), INT64_MIN, u'a'), -1);
    EXPECT_EQ(gvStrTChr(nullptr, 5, u'a'), -1);
    const std::u16string longText = std::u16string(500, u'.') + u"=";
    EXPECT_EQ(gvStrTChr(longText.data(), 501, u'='), 500);
}

TEST(TextSearch, BackwardSearchNeverExaminesPositionZero)
{
    const XUChar *path = u"/a/b";
    EXPECT_EQ(gvStrTRChr(path, 4, u'/'), path + 2);
    // With index 2 only position 1, the 'a', is examined. The slash at position 0 is not reported,
    // so a caller cannot tell a leading slash from none.
    EXPECT_EQ(gvStrTRChr(path, 2, u'/'), nullptr);
    EXPECT_EQ(gvStrTRChr(u"/ab", 3, u'/'), nullptr);
    const XUChar *slashes = u"//x/";
    EXPECT_EQ(gvStrTRChr(slashes, 4, u'/'), slashes + 3) << "the search starts at index - 1";
    // The result is the nearest match below the index: from 3 the walk passes 'x' at position 2
    // and finds the slash at 1.
    EXPECT_EQ(gvStrTRChr(slashes, 3, u'/'), slashes + 1);
    EXPECT_EQ(gvStrTRChr(slashes, 1, u'/'), nullptr);
    EXPECT_EQ(gvStrTRChr(slashes, 0, u'/'), nullptr) << "index 0 is not walked below position 0";
    EXPECT_EQ(gvStrTRChr(nullptr, 3, u'/'), nullptr);
}

struct FindCase {
    const XUChar *text;
    XUStrSize textLen;
    const XUChar *pattern;
    XUStrSize patternLen;
    XUStrSize want;
};

TEST(TextSearch, PatternSearch)
{
    const FindCase cases[] = {
        {u"abab", 4, u"ab", 2, 0},
        {u"abab", 4, u"ba", 2, 1},
        {u"abab", 4, u"b", 1, 1},
        {u"abab", 4, u"bab", 3, 1},
        {u"abab", 4, u"abb", 3, -1},
        {u"abab", 3, u"bab", 3, -1},   /* only inside textLen */
        {u"ab", 2, u"abc", 3, -1},     /* longer than the text */
        {u"", 0, u"", 0, 0},           /* empty pattern, even in an empty text */
        {u"abc", 3, u"", 0, 0},
        {u"", 0, nullptr, -1, 0},      /* NULL pattern of negative length */
        {u"", 0, u"a", 1, -1},
        {u"xxabc", 5, u"abc", -1, 2},  /* negative length: up to the NUL */
        {u"abc", 3, u"", -1, 0},
        {nullptr, 3, u"a", 1, -1},
        {nullptr, 0, u"", 0, 0},
        {u"aaab", 4, u"aab", 3, 1},
        {u"\u0100\u0001", 2, u"\u0001", 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(xuzsndx(c.text, c.textLen, c.pattern, c.patternLen), c.want)
            << "text of " << c.textLen << " units, pattern of " << c.patternLen;
    }
    // Every start before 298 matches "aa" and then fails on the third unit. The match takes the
    // last two 'a' at 298 and 299 and the 'b' at 300, so the search must step on by one after a
    // partial match.
    const std::u16string hay = std::u16string(300, u'a') + u"b" + std::u16string(10, u'a');
    EXPECT_EQ(xuzsndx(hay.data(), static_cast<XUStrSize>(hay.size()), u"aab", 3), 298);
}

} // namespace

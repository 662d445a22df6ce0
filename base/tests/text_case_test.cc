/* ASCII case of byte buffers, and trailing-blank trims of XUChar texts. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gvtext.h"

namespace {

TEST(TextCase, OnlyAsciiLettersChange)
{
    // Each end of both letter ranges sits beside its nearest non-letter: '{' follows 'z', '@'
    // precedes 'A', '[' follows 'Z' and '`' precedes 'a'. A range check that is off by one changes
    // one of them.
    char up[] = "az{\xE4@[`AZ\0m";
    gvStrUpper(up, sizeof up - 1);
    // The inner NUL is why this is memcmp: a string compare would stop there and miss the 'm'
    // behind it.
    EXPECT_EQ(std::memcmp(up, "AZ{\xE4@[`AZ\0M", sizeof up), 0) << "NUL is passed over, not an end";

    char low[] = "AZ[\xC4@`{az\0M";
    gvStrLower(low, sizeof low - 1);
    EXPECT_EQ(std::memcmp(low, "az[\xC4@`{az\0m", sizeof low), 0);

    char part[] = "abcdef";
    gvStrUpper(part + 1, 3);
    EXPECT_STREQ(part, "aBCDef");
    gvStrLower(part, 0);
    EXPECT_STREQ(part, "aBCDef");
}

struct TrimCase {
    std::u16string text;
    int mode;
    size_t want;
};

TEST(TextCase, TrimModes)
{
    // Mode 0 cuts blanks alone. Mode 2 cuts separators such as U+3000 and U+2028 but no control
    // characters, while mode 1 also takes TAB, CR, LF and U+0085.
    const TrimCase cases[] = {
        {u"ab \t", 0, 4},
        {u"ab \t", 2, 4},   /* TAB is no separator */
        {u"ab \t", 1, 2},
        {u"ab \t", 7, 2},   /* any other mode trims white space */
        {u"ab\u3000", 0, 3},
        {u"ab\u3000", 1, 2},
        {u"ab\u3000", 2, 2},
        {u"a\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F", 2, 1},
        {u"a\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F", 1, 1},
        {u"a\u200B", 1, 2},  /* zero width space is no white space */
        {u"a\u2009\u200B", 2, 3},
        {u"a\u000B\u000C\r\n\u0085", 1, 1},
        {u"a\u0085", 2, 2},
        {u"a\u001F", 1, 2},
        {u"   ", 0, 0},
        {u"  x  ", 0, 3},
        {u"", 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gvStrTTrimLen(c.text.data(), c.text.size(), c.mode), c.want)
            << "mode " << c.mode << ", text of " << c.text.size() << " units";
        if (c.mode == 0) {
            EXPECT_EQ(gvStrTRTrim(c.text.data(), c.text.size()), c.want);
        }
    }
    // The last blank goes, then U+3000 stops the trim, which leaves 3 of the 4 units.
    EXPECT_EQ(gvStrTRTrim(u"x \u3000 ", 4), 3u);
    EXPECT_EQ(gvStrTTrimLen(u"x  ", 2, 0), 1u) << "only count units are looked at";
}

} // namespace

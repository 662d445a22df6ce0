/* Lengths and copies of NUL-terminated byte and XUChar texts. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gvtext.h"

namespace {

// Calls the length and copy helpers for NUL-terminated texts directly, with no kernel or pool
// behind them. Lengths are compared with known counts, and a NULL text counts as length 0. The
// copy tests first fill the destination with '#', so one look at the buffer shows both the copied
// text and that nothing was written after its single NUL.
TEST(TextLength, LengthsStopAtTheNulAndTakeNull)
{
    EXPECT_EQ(gvStrLen(nullptr), 0u);
    EXPECT_EQ(gvStrTLen(nullptr), 0u);
    EXPECT_EQ(gvStrLen(""), 0u);
    EXPECT_EQ(gvStrTLen(u""), 0u);
    EXPECT_EQ(gvStrLen("a\xFF\x80z"), 4u);
    EXPECT_EQ(gvStrTLen(u"a\u0100\xFF00z"), 4u); /* units with a zero byte are no NUL */
    const std::string longText(1000, 'q');
    EXPECT_EQ(gvStrLen(longText.c_str()), 1000u);
    const std::u16string longUnits(1000, u'\u4E00');
    EXPECT_EQ(gvStrTLen(longUnits.c_str()), 1000u);
}

TEST(TextLength, ByteCopyWritesTheTextAndOneNul)
{
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    gvStrCpy("abc", dst);
    EXPECT_EQ(std::memcmp(dst, "abc\0####", 8), 0);

    std::memset(dst, '#', sizeof dst);
    gvStrCpy(nullptr, dst);
    EXPECT_EQ(std::memcmp(dst, "\0#######", 8), 0) << "a NULL source gives the empty string";

    gvStrCpy("abc", nullptr); /* nothing to write to */
}

TEST(TextLength, UnitCopyWritesTheTextAndOneNul)
{
    XUChar dst[6];
    std::fill(dst, dst + 6, u'#');
    gvStrTCpy(u"x\u00E9z", dst);
    // Three units and the NUL take positions 0 to 3, and the last two must keep their fill.
    const XUChar want[6] = {u'x', 0xE9, u'z', 0, u'#', u'#'};
    EXPECT_EQ(std::memcmp(dst, want, sizeof dst), 0);

    std::fill(dst, dst + 6, u'#');
    gvStrTCpy(nullptr, dst);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], u'#');

    gvStrTCpy(u"abc", nullptr);
}

} // namespace

/* UUIDs to and from their 36-unit text. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gvmisc.h"
#include "xutest.h"

namespace {

// The five text groups come from data1, data2, data3, data4[0..1] and data4[2..7]: the first two
// bytes of data4, 01 23, are the fourth group and the other six the fifth. The sample holds the
// digits A to F, so a change of case shows in its text.
const XUUuid kSample = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// The string is built from an explicit count of 36 units, so the helper does not rely on a
// terminator after the text.
std::u16string text(const XUUuid &u)
{
    XUChar out[XU_UUID_TEXT_UNITS];
    EXPECT_EQ(gvUuidToText(&u, out), XU_OK);
    return std::u16string(out, XU_UUID_TEXT_UNITS);
}

// A start value of 0xEE bytes, which does not occur in kSample, tells a byte the reader stored
// from one it left alone.
XUUuid filled()
{
    XUUuid u;
    std::memset(&u, 0xEE, sizeof u);
    return u;
}

TEST(UuidText, WritesUpperCaseGroups)
{
    EXPECT_EQ(text(kSample), u"0123ABCD-4567-89EF-0123-456789ABCDEF");
    XUUuid zero{};
    EXPECT_EQ(text(zero), u"00000000-0000-0000-0000-000000000000");
}

TEST(UuidText, LowerCaseReadsBackAndIsWrittenInUpperCase)
{
    XUUuid u = filled();
    EXPECT_EQ(gvUuidFromText(u"0123abcd-4567-89ef-0123-456789abcdef", &u), XU_OK);
    EXPECT_EQ(std::memcmp(&u, &kSample, sizeof u), 0);
    EXPECT_EQ(text(u), u"0123ABCD-4567-89EF-0123-456789ABCDEF");
}

TEST(UuidText, DashPositionsAreNotLookedAt)
{
    XUUuid u = filled();
    // Units 8, 13, 18 and 23 hold x, G, a space and an exclamation mark; none is a hex digit, yet
    // the text is accepted and gives kSample.
    EXPECT_EQ(gvUuidFromText(u"0123ABCDx4567G89EF 0123!456789ABCDEF", &u), XU_OK);
    EXPECT_EQ(std::memcmp(&u, &kSample, sizeof u), 0);
}

TEST(UuidText, BadDigitKeepsTheGroupsAlreadyRead)
{
    struct Case {
        size_t at;    /* unit replaced by 'G' */
        int groups;   /* groups read before it: data1, data2, data3, data4[0..1] */
    };
    // For {22, 3}, unit 22 ends the fourth group (19 to 22), so data1 to data3 are stored and
    // data4 stays 0xEE. For {24, 4}, the last group fails at its first digit, after data4[0..1]
    // became 01 23.
    const Case cases[] = {{0, 0}, {7, 0}, {9, 1}, {17, 2}, {19, 3}, {22, 3}, {24, 4}, {30, 4}, {35, 4}};
    for (const auto &c : cases) {
        std::u16string t = u"0123ABCD-4567-89EF-0123-456789ABCDEF";
        t[c.at] = u'G';
        XUUuid u = filled();
        const XUUuid untouched = filled();
        EXPECT_EQ(gvUuidFromText(t.data(), &u), XU_ARGERROR) << c.at;
        /* A bad digit in the first group clears data1. */
        EXPECT_EQ(u.uuidData1, c.groups >= 1 ? kSample.uuidData1 : 0u) << c.at;
        EXPECT_EQ(u.uuidData2, c.groups >= 2 ? kSample.uuidData2 : untouched.uuidData2) << c.at;
        EXPECT_EQ(u.uuidData3, c.groups >= 3 ? kSample.uuidData3 : untouched.uuidData3) << c.at;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(u.uuidData4[i], c.groups >= 4 ? kSample.uuidData4[i] : 0xEE) << c.at;
        for (int i = 2; i < 8; ++i)
            EXPECT_EQ(u.uuidData4[i], 0xEE) << c.at; /* the failing group is not stored */
    }
}

TEST(UuidText, NullArguments)
{
    XUChar out[XU_UUID_TEXT_UNITS];
    XUUuid u{};
    EXPECT_EQ(gvUuidToText(nullptr, out), XU_ARGERROR);
    EXPECT_EQ(gvUuidToText(&u, nullptr), XU_ARGERROR);
    EXPECT_EQ(gvUuidFromText(nullptr, &u), XU_ARGERROR);
    EXPECT_EQ(gvUuidFromText(u"0123abcd-4567-89ef-0123-456789abcdef", nullptr), XU_ARGERROR);
}

} // namespace

/*
 * etz_test.cc - zone offsets through the loaded "xuetz" extension: the
 * direction of the offset (seconds to add to reach UTC), the name forms,
 * and names it must not guess.
 */
#include <string>

#include "xuetz.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

class EtzTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = h->xuExtensionLoad(h, u"xuetz", 5, nullptr);
        ASSERT_NE(ext, nullptr);
    }
    void TearDown() override
    {
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }
    XUStatus offset(const std::u16string &zone, double *seconds)
    {
        return xuetzZoneOffset(ext, zone.data(), uint32_t(zone.size()), seconds);
    }
    XUExtensionh ext = nullptr;
};

TEST_F(EtzTest, KnownNamesGiveTheSecondsToReachUtc)
{
    struct Case {
        std::u16string zone;
        double seconds;
    } cases[] = {
        {u"GMT", 0},        {u"utc", 0},         {u"EST", 18000},   {u"PDT", 25200},
        {u"CET", -3600},    {u"JST", -32400},    {u"+0100", -3600}, {u"-05:30", 19800},
        {u"UTC+2", -7200},  {u"GMT-0800", 28800}, {u"Etc/GMT+3", 10800}, {u"NPT", -20700},
        {u"brt", 10800},    {u"SAST", -7200},
    };
    for (const Case &c : cases) {
        double s = 1234;
        EXPECT_EQ(offset(c.zone, &s), XU_OK) << xutest::narrow(c.zone);
        EXPECT_EQ(s, c.seconds) << xutest::narrow(c.zone);
    }
}

TEST_F(EtzTest, RegionNamesUseTheZoneDatabase)
{
    double s = 1;
    ASSERT_EQ(offset(u"Asia/Tokyo", &s), XU_OK);
    EXPECT_EQ(s, -32400); /* no daylight saving there */
    /* with daylight saving: the offset of the current date */
    ASSERT_EQ(offset(u"Europe/Berlin", &s), XU_OK);
    EXPECT_TRUE(s == -3600 || s == -7200) << s;
}

TEST_F(EtzTest, UnknownOrMalformedNamesAreNotFound)
{
    for (std::u16string zone : {u"XYZ", u"Mars/Olympus", u"+25", u"+01:5", u"", u"G MT"}) {
        double s = 42;
        EXPECT_EQ(offset(zone, &s), XU_NOTFOUND) << xutest::narrow(zone);
        EXPECT_EQ(s, 42);
    }
    EXPECT_EQ(xuetzZoneOffset(ext, nullptr, 3, nullptr), XU_ARGERROR);
}

} // namespace

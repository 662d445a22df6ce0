/*
 * perf_test.cc - the "xuperf" clock through the loaded extension: it moves
 * forward in step with real time and agrees with itself in its units.
 */
#include <chrono>
#include <thread>

#include "xuperf.h"
#include "xutest.h"

namespace {

class PerfTest : public xutest::ExtensionTest {
protected:
    PerfTest() : ExtensionTest(u"xuperf") {}
};

TEST_F(PerfTest, MonotonicMicrosecondsFollowRealTime)
{
    XUPerfTime a{}, b{};
    ASSERT_EQ(perfTimeQuery(ext, &a), XU_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(perfTimeQuery(ext, &b), XU_OK);
    EXPECT_EQ(a.micros, a.nanos / 1000);
    uint64_t elapsedMs = (b.micros - a.micros) / 1000;
    EXPECT_GE(elapsedMs, 29u);
    EXPECT_LT(elapsedMs, 2000u);
    /* Wall time is on the 1960 base: well past 2020-01-01. */
    EXPECT_GT(a.wallSeconds, 1893456000.0);
}

TEST_F(PerfTest, NullRecordIsRefused)
{
    EXPECT_EQ(perfTimeQuery(ext, nullptr), XU_ARGERROR);
}

} // namespace

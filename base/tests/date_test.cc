/* Seconds since 1960-01-01 to calendar dates. */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "gvmisc.h"

namespace {

// Checks gvSecondsToDate against fixed dates, dates before the epoch, the C++ calendar library and
// inputs no calendar can hold. The table tests walk DateCase rows, pass each row's seconds in and
// compare the four outputs. Weekdays count from 0 for Sunday, so the epoch, a Friday, is 5. The
// tests share no state.
struct DateCase {
    double seconds;
    int year, month, day;
    unsigned weekday;
};

constexpr double kDay = 86400.0;

TEST(SecondsToDate, KnownDates)
{
    // Day counts start at 0: January has 31 days, so day 59 is 31 + 28, which is February 29 in
    // the leap year 1960. Its weekday is (5 + 59) mod 7 = 1, a Monday.
    const DateCase cases[] = {
        {0, 1960, 1, 1, 5},
        {kDay - 0.5, 1960, 1, 1, 5},
        {kDay * 59, 1960, 2, 29, 1},
        {kDay * 60, 1960, 3, 1, 2},
        {kDay * 365, 1960, 12, 31, 6},
        {kDay * 366, 1961, 1, 1, 0},
        {kDay * 3653, 1970, 1, 1, 4},
        {kDay * 14669, 2000, 2, 29, 2}, /* 2000 is divisible by 400 */
        {kDay * 51194, 2100, 3, 1, 1},  /* 2100 is not a leap year */
    };
    for (const auto &c : cases) {
        // No valid date has these starting values, so an output that is never stored fails its
        // check.
        int m = -1, d = -1, y = -1;
        unsigned w = 99;
        gvSecondsToDate(c.seconds, &m, &d, &y, &w);
        EXPECT_EQ(y, c.year) << c.seconds;
        EXPECT_EQ(m, c.month) << c.seconds;
        EXPECT_EQ(d, c.day) << c.seconds;
        EXPECT_EQ(w, c.weekday) << c.seconds;
    }
}

TEST(SecondsToDate, NegativeSecondsStayInJanuary1960)
{
    /* Truncation toward zero: the last second of 1959 still reads as day 0. */
    const DateCase cases[] = {
        {-1, 1960, 1, 1, 5},
        {-kDay, 1960, 1, 0, 4},       /* 1959-12-31, a Thursday */
        {-kDay * 6, 1960, 1, -5, 6},  /* 1959-12-26, a Saturday */
        {-kDay * 40, 1960, 1, -39, 0},   /* 1959-11-22, a Sunday */
    };
    // The month stays 1 and the day runs down through zero: 40 days back gives 1 - 40 = -39. The
    // weekday still wraps correctly, (5 - 40) mod 7 = 0.
    for (const auto &c : cases) {
        int m = -1, d = -1, y = -1;
        unsigned w = 99;
        gvSecondsToDate(c.seconds, &m, &d, &y, &w);
        EXPECT_EQ(y, c.year) << c.seconds;
        EXPECT_EQ(m, c.month) << c.seconds;
        EXPECT_EQ(d, c.day) << c.seconds;
        EXPECT_EQ(w, c.weekday) << c.seconds;
    }
}

TEST(SecondsToDate, AgreesWithTheCivilCalendarOverSixCenturies)
{
    using namespace std::chrono;
    const sys_days epoch = year{1960} / January / 1;
    for (int n = 0; n < 220000; ++n) { /* past one 400-year cycle */
        year_month_day ymd{epoch + days{n}};
        int m, d, y;
        unsigned w;
        // The extra hour puts the time inside the day, so the result does not hang on an exact
        // midnight.
        gvSecondsToDate(n * kDay + 3600.0, &m, &d, &y, &w);
        // ASSERT stops at the first wrong day; EXPECT could report up to 220000 of them.
        ASSERT_EQ(y, int(ymd.year())) << n;
        ASSERT_EQ(m, int(unsigned(ymd.month()))) << n;
        ASSERT_EQ(d, int(unsigned(ymd.day()))) << n;
        ASSERT_EQ(w, weekday{sys_days{ymd}}.c_encoding()) << n;
    }
}

TEST(SecondsToDate, OutsNeedNotBeGivenAndExtremesStayDefined)
{
    gvSecondsToDate(kDay * 59, nullptr, nullptr, nullptr, nullptr);
    int y = 0;
    gvSecondsToDate(kDay * 366, nullptr, nullptr, &y, nullptr);
    EXPECT_EQ(y, 1961);

    /* Pinned at the ends of the range instead of overflowing or spinning. */
    for (double s : {1e300, -1e300, HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        int m = -1, d = -1;
        unsigned w = 99;
        // y still holds 1961 from the call above, which would pass the check below even if nothing
        // were stored.
        y = -1;
        gvSecondsToDate(s, &m, &d, &y, &w);
        EXPECT_GE(y, 1960) << s;
        EXPECT_GE(m, 1) << s;
        EXPECT_LE(m, 12) << s;
        EXPECT_LT(w, 7u) << s;
    }
}

} // namespace

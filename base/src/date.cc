/*
 * date.cc - seconds since 1960-01-01 to a calendar date.
 */
#include <cmath>

#include "gvmisc.h"

namespace {

constexpr int kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDaysPer400Years = 146097;
/* Keeps the year and a negative day inside an int (about 4.9 million years). */
constexpr int64_t kDayLimit = 1800000000;

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

} // namespace

extern "C" void gvSecondsToDate(double seconds, int *month, int *day, int *year, unsigned *weekday)
{
    /* Truncated toward zero; NaN and far-out values are pinned so the
     * conversion below stays defined. */
    double whole = std::trunc(seconds / static_cast<double>(kSecondsPerDay));
    int64_t days;
    if (std::isnan(whole))
        days = 0;
    else if (whole > static_cast<double>(kDayLimit))
        days = kDayLimit;
    else if (whole < -static_cast<double>(kDayLimit))
        days = -kDayLimit;
    else
        days = static_cast<int64_t>(whole);

    int64_t y = 1960;
    int64_t rest = days;
    /* Whole 400-year cycles first (the leap pattern repeats every 400 years):
     * the same result as the year walk without walking millions of years. */
    if (rest >= kDaysPer400Years) {
        int64_t cycles = rest / kDaysPer400Years;
        y += cycles * 400;
        rest -= cycles * kDaysPer400Years;
    }
    for (;;) {
        int64_t length = isLeap(y) ? 366 : 365;
        if (rest < length)
            break;
        rest -= length;
        ++y;
    }

    const int *starts = kMonthStart[isLeap(y) ? 1 : 0];
    int m = 1;
    for (int i = 1; i < 12; ++i)
        if (starts[i] <= rest)
            m = i + 1;

    if (month != nullptr)
        *month = m;
    if (day != nullptr)
        *day = static_cast<int>(rest - starts[m - 1] + 1);
    if (year != nullptr)
        *year = static_cast<int>(y);
    if (weekday != nullptr) {
        /* Floored remainder: equal to the truncated one for days >= 0, and it
         * keeps dates just before 1960 inside 0..6. */
        int64_t w = ((days % 7) + 7) % 7;
        *weekday = static_cast<unsigned>(w < 2 ? w + 5 : w - 2);
    }
}

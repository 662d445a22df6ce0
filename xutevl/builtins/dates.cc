/*
 * dates.cc - the server's integer forms of dates, times and datetimes. The
 * server keeps dates from 1582-01-01 on, so values outside its range are
 * clamped instead of wrapping, and a missing value becomes its marker.
 */
#include <math.h>

#include "builtins/builtins.h"
#include "runtime/runtime.h"

namespace {

constexpr int32_t kDateMissing = INT32_MIN;
constexpr int64_t kMicroMissing = INT64_MIN;
constexpr double kDateLow = -138061.0;
constexpr double kDateHigh = 6589335.0;
constexpr double kDatetimeLow = kDateLow * 86400.0;
constexpr double kDatetimeHigh = kDateHigh * 86400.0;
constexpr double kTimeSpan = (kDateHigh - kDateLow) * 86400.0;

int64_t toMicros(double x, double low, double high)
{
    if (tevl_double_missing(x) || isnan(x))
        return kMicroMissing;
    if (x < low)
        return (int64_t)low * 1000000;
    if (x > high)
        return (int64_t)high * 1000000;
    return (int64_t)(x * 1000000.0);
}

} // namespace

int32_t tevl_date_to_server(double x)
{
    if (tevl_double_missing(x) || isnan(x))
        return kDateMissing;
    if (x < kDateLow)
        return (int32_t)kDateLow;
    if (x > kDateHigh)
        return (int32_t)kDateHigh;
    return (int32_t)x;
}

int64_t tevl_datetime_to_server(double x)
{
    return toMicros(x, kDatetimeLow, kDatetimeHigh);
}

int64_t tevl_time_to_server(double x)
{
    return toMicros(x, -kTimeSpan, kTimeSpan);
}

int64_t tevl_clock_to_server(void)
{
    return tevl_datetime_to_server(xuClockRead(NULL));
}

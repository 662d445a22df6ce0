/*
 * fwd_sys.cc - system queries through the kernel: process usage, the clock
 * pair, system information, the local date and memory figures.
 */
#include <cmath>

#include "xu.h"

namespace {

/* A memory figure as a size: negative or NaN reads as 0, too large as the
 * largest size, so the conversion is always defined. */
size_t sizeOf(double v)
{
    // The negated test is what catches NaN: each comparison with NaN is false, so "v <= 0.0" would
    // let it through to the cast.
    if (!(v > 0.0))
        return 0;
    // The bound is 2^64, one above SIZE_MAX; SIZE_MAX itself has no exact double, so the test is
    // >= on the power of two.
    if (v >= 18446744073709551616.0)
        return SIZE_MAX;
    return static_cast<size_t>(v);
}

XUClockPair clockPair()
{
    XUClockPair pair{0.0, 0.0};
    // Both halves are reset together, so a failed query can't leave a half-filled pair behind.
    if (xuSysQuery(XU_SQ_CLOCK, &pair, XU_SQ_CLOCK_FLAGS) != XU_OK)
        pair = XUClockPair{0.0, 0.0};
    return pair;
}

// Stores a value on failure too, namely 0, so callers may use *value before looking at the status.
// The pointer itself must not be null.
XUStatus memoryFigure(int selector, size_t *value)
{
    XUMemQuery q{};
    q.value = 0.0;
    q.selector = selector;
    XUStatus st = xuSysQuery(XU_SQ_MEMORY, &q, XU_SQ_MEMORY_FLAGS);
    *value = st == XU_OK ? sizeOf(q.value) : 0;
    return st;
}

} // namespace

extern "C" XUStatus xuSysQuery(int code, void *record, uint32_t flags)
{
    if (xuKernel == nullptr || xuKernel->xuSysQuery == nullptr)
        return XU_FAILED;
    return xuKernel->xuSysQuery(code, record, flags);
}

extern "C" XUStatus xuProcessUsage(XU_PROCUSAGE_S *record)
{
    return xuSysQuery(XU_SQ_PROCUSAGE, record, XU_SQ_PROCUSAGE_FLAGS);
}

// A failed query has no status here: it reads as time 0. With gmt 100 and gmtMinusLocal 40 the
// result is 100 and the offset -40; xuClockDelta returns their sum, 60.
extern "C" double xuClockRead(double *offset)
{
    XUClockPair pair = clockPair();
    if (offset != nullptr)
        *offset = -pair.gmtMinusLocal; /* what to add to GMT for local time */
    return pair.gmt;
}

extern "C" double xuClockDelta(void)
{
    XUClockPair pair = clockPair();
    return pair.gmt - pair.gmtMinusLocal;
}

extern "C" XUStatus xuClockSample(XU_SYSINFO_S *record)
{
    return xuSysQuery(XU_SQ_SYSINFO, record, XU_SQ_SYSINFO_FLAGS);
}

// On failure the three outputs keep their old contents, unlike the memory calls below, which store
// 0.
extern "C" XUStatus xuCurrentDate(int *month, int *day, int *year)
{
    if (xuKernel == nullptr || xuKernel->hostServices == nullptr ||
        xuKernel->hostServices->hostLocalDate == nullptr)
        return XU_FAILED;
    XUHostDate date{};
    XUStatus st = xuKernel->hostServices->hostLocalDate(xuKernel, &date);
    if (st != XU_OK)
        return st;
    if (month != nullptr)
        *month = date.month;
    if (day != nullptr)
        *day = date.day;
    if (year != nullptr)
        *year = date.year;
    return XU_OK;
}

extern "C" XUStatus xuMemLimit(size_t *out, int selector)
{
    size_t value = 0;
    XUStatus st = memoryFigure(selector, &value);
    if (out != nullptr)
        *out = value;
    return st;
}

extern "C" XUStatus getRLMem(size_t *out) { return xuMemLimit(out, 0); }

extern "C" XUStatus xuMemAvailClamped(size_t *out, int selector, size_t minimum, size_t maximum)
{
    size_t value = 0;
    XUStatus st = memoryFigure(selector, &value);
    // The cap comes before the minimum test, and a limit of 0 switches its test off. A figure of
    // 500 with maximum 300 and minimum 400 is first cut to 300, then falls short of 400 and is
    // reported as 0.
    if (maximum != 0 && value > maximum)
        value = maximum;
    if (minimum != 0 && minimum > value)
        value = 0;
    if (out != nullptr)
        *out = value;
    return st;
}

extern "C" XUStatus guessHostFriendlyMemAvail(size_t *out, size_t minimum, size_t maximum)
{
    return xuMemAvailClamped(out, 0, minimum, maximum);
}

/*
 * order.cc - functions of the sorted values: median, percentiles, the
 * interquartile range, the median absolute deviation and ranks.
 *
 * x(1) <= ... <= x(n) are the values that are not missing, sorted (a NaN
 * value sorts after every number).
 *   PCTL(p, ...)   0 <= p <= 100; with j = floor(n p / 100) and
 *                  g = n p / 100 - j: x(j + 1) when g > 0, else
 *                  (x(j) + x(j + 1)) / 2, where x(0) is x(1) and x(n + 1)
 *                  is x(n)
 *   MEDIAN         PCTL(50)
 *   IQR            PCTL(75) - PCTL(25)
 *   MAD            the MEDIAN of |xi - MEDIAN|
 *   SMALLEST(k, ...) x(k) for a whole k >= 1; missing with
 *                  XUEFNC_NO_RESULT when k > n
 *   ORDINAL(k, ...) the k-th smallest of all values after the first
 *                  argument, missing values counted smaller than any
 *                  number; whole k from 1 to the number of values
 * A rank or percentile outside its range, missing or not whole where it
 * must be is refused as argument 1. With no value left the result is
 * missing with XUEFNC_NO_RESULT.
 */
#include "library.h"

#include <algorithm>

namespace efnc {

namespace {

/* NaN after every number; all NaNs alike. */
bool before(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

/* The values from first on that are not missing, sorted, in the call's
 * scratch memory; NULL (code set) when there is no memory or no value. */
double *sortedValues(Call &call, int first, size_t *n, int32_t *code)
{
    size_t count = 0;
    call.eachValue(first, [&](double) { ++count; });
    if (count == 0) {
        *code = call.fail(XUEFNC_NO_RESULT);
        return nullptr;
    }
    double *values = call.scratch(count);
    if (values == nullptr) {
        *code = call.fail(XUEFNC_NOMEM);
        return nullptr;
    }
    size_t i = 0;
    call.eachValue(first, [&](double x) { values[i++] = x; });
    std::sort(values, values + count, before);
    *n = count;
    return values;
}

double percentile(const double *x, size_t n, double p)
{
    double position = static_cast<double>(n) * p / 100.0;
    double j = std::floor(position);
    if (position > j)
        return x[static_cast<size_t>(j)]; /* x(j + 1), zero-based */
    size_t low = j < 1 ? 0 : static_cast<size_t>(j) - 1;
    size_t high = static_cast<size_t>(j) >= n ? n - 1 : static_cast<size_t>(j);
    return (x[low] + x[high]) / 2.0;
}

/* The sorted values of a call whose arguments are all values. */
double *allValuesSorted(Call &call, size_t *n, int32_t *code)
{
    if (!call.numbersOnly(1)) {
        *code = call.fail(XUEFNC_ARGS_ILLEGAL);
        return nullptr;
    }
    return sortedValues(call, 1, n, code);
}

/* The first argument as a rank: a whole number from 1 on. */
bool wholeRank(const Call &call, double *k)
{
    *k = call.number(1);
    return !isMissing(*k) && isWhole(*k) && *k >= 1;
}

/* Missing values first, then numbers, then NaN. */
bool ordinalBefore(double a, double b)
{
    bool am = isMissing(a), bm = isMissing(b);
    if (am || bm)
        return am && !bm;
    return before(a, b);
}

} // namespace

int32_t fnMedian(Call &call)
{
    size_t n = 0;
    int32_t code = XUEFNC_OK;
    const double *x = allValuesSorted(call, &n, &code);
    return x != nullptr ? call.answer(percentile(x, n, 50.0)) : code;
}

int32_t fnPctl(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    double p = call.number(1);
    if (isMissing(p) || !(p >= 0.0 && p <= 100.0))
        return call.refuse(1);
    size_t n = 0;
    int32_t code = XUEFNC_OK;
    const double *x = sortedValues(call, 2, &n, &code);
    return x != nullptr ? call.answer(percentile(x, n, p)) : code;
}

int32_t fnIqr(Call &call)
{
    size_t n = 0;
    int32_t code = XUEFNC_OK;
    const double *x = allValuesSorted(call, &n, &code);
    return x != nullptr ? call.answer(percentile(x, n, 75.0) - percentile(x, n, 25.0)) : code;
}

int32_t fnMad(Call &call)
{
    size_t n = 0;
    int32_t code = XUEFNC_OK;
    double *x = allValuesSorted(call, &n, &code);
    if (x == nullptr)
        return code;
    double median = percentile(x, n, 50.0);
    for (size_t i = 0; i < n; ++i)
        x[i] = std::fabs(x[i] - median);
    std::sort(x, x + n, before);
    return call.answer(percentile(x, n, 50.0));
}

int32_t fnSmallest(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    double k = 0;
    if (!wholeRank(call, &k))
        return call.refuse(1);
    size_t n = 0;
    int32_t code = XUEFNC_OK;
    const double *x = sortedValues(call, 2, &n, &code);
    if (x == nullptr)
        return code;
    if (k > static_cast<double>(n))
        return call.fail(XUEFNC_NO_RESULT);
    return call.answer(x[static_cast<size_t>(k) - 1]);
}

int32_t fnOrdinal(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    double k = 0;
    size_t n = static_cast<size_t>(call.count() - 1);
    if (!wholeRank(call, &k) || k > static_cast<double>(n))
        return call.refuse(1);
    double *x = call.scratch(n);
    if (x == nullptr)
        return call.fail(XUEFNC_NOMEM);
    for (size_t i = 0; i < n; ++i)
        x[i] = call.number(static_cast<int>(i) + 2);
    std::sort(x, x + n, ordinalBefore);
    return call.answer(x[static_cast<size_t>(k) - 1]);
}

} // namespace efnc

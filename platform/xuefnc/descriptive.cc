/*
 * descriptive.cc - functions over a list of values: counts, sums, means,
 * extremes, moments and the geometric and harmonic means.
 *
 * Over the values x1..xn that are not missing (n of them):
 *   N        n                          NMISS     number of missing values
 *   MISSING  1 when any argument is missing (a number that is missing, a
 *            text that is empty or blank), else 0; texts allowed
 *   COALESCE the first value that is not missing; missing when none is
 *   SUM      x1 + ... + xn               MEAN      SUM / n
 *   MIN, MAX the least and greatest (a NaN value gives NaN)
 *   RANGE    MAX - MIN
 *   USS      sum of xi^2                 CSS       sum of (xi - MEAN)^2
 *   VAR      CSS / (n - 1)               STD       sqrt(VAR)
 *   STDERR   STD / sqrt(n)               CV        100 * STD / MEAN
 *   RMS      sqrt(USS / n)
 *   SKEWNESS n / ((n-1)(n-2)) * sum of ((xi - MEAN) / STD)^3
 *   KURTOSIS n(n+1) / ((n-1)(n-2)(n-3)) * sum of ((xi - MEAN) / STD)^4
 *            - 3 (n-1)^2 / ((n-2)(n-3))
 *   GEOMEAN  exp((log x1 + ... + log xn) / n); 0 when a value is 0
 *   HARMEAN  n / (1/x1 + ... + 1/xn); 0 when a value is 0
 * Least n: 1 for most, 2 for VAR, STD, STDERR and CV, 3 for SKEWNESS, 4 for
 * KURTOSIS; below it, and for STD 0 in SKEWNESS and KURTOSIS or MEAN 0 in
 * CV, the result is missing with XUEFNC_NO_RESULT. N, NMISS, MISSING and
 * COALESCE always answer.
 *
 * GEOMEAN and HARMEAN take a value within 1e-12 of zero as zero; a negative
 * value beyond that is refused. GEOMEANZ and HARMEANZ take only 0 as zero
 * and refuse every negative value. Sums are compensated (Neumaier), and
 * the centred sums are taken in a second pass over the values.
 */
#include "library.h"

namespace efnc {

namespace {

constexpr double kZeroFuzz = 1e-12;

/* n, MEAN and the centred sums of powers 2 to 4 of the values. */
struct Moments {
    int64_t n = 0;
    double mean = 0.0;
    double m2 = 0.0;
    double m3 = 0.0;
    double m4 = 0.0;
};

Moments momentsOf(const Call &call)
{
    Moments m;
    Sum total;
    call.eachValue(1, [&](double x) {
        ++m.n;
        total.add(x);
    });
    if (m.n == 0)
        return m;
    m.mean = total.value() / static_cast<double>(m.n);
    Sum s2, s3, s4;
    call.eachValue(1, [&](double x) {
        double d = x - m.mean;
        s2.add(d * d);
        s3.add(d * d * d);
        s4.add(d * d * d * d);
    });
    m.m2 = s2.value();
    m.m3 = s3.value();
    m.m4 = s4.value();
    return m;
}

/* The moments of a call whose arguments must all be numbers; false (with
 * the code in *code) when one is not or fewer than least values remain. */
bool moments(Call &call, int64_t least, Moments &m, int32_t *code)
{
    if (!call.numbersOnly(1)) {
        *code = call.fail(XUEFNC_ARGS_ILLEGAL);
        return false;
    }
    m = momentsOf(call);
    if (m.n < least) {
        *code = call.fail(XUEFNC_NO_RESULT);
        return false;
    }
    return true;
}

double variance(const Moments &m) { return m.m2 / static_cast<double>(m.n - 1); }

/* The least and greatest value; a NaN value makes both NaN. False when
 * there is none. */
bool bounds(const Call &call, double *low, double *high)
{
    bool any = false;
    call.eachValue(1, [&](double x) {
        if (!any || std::isnan(x)) {
            *low = *high = x;
        } else if (!std::isnan(*low)) {
            *low = x < *low ? x : *low;
            *high = x > *high ? x : *high;
        }
        any = true;
    });
    return any;
}

/* n, and the sum of the squares of the values. */
int64_t sumOfSquares(const Call &call, double *sum)
{
    int64_t n = 0;
    Sum squares;
    call.eachValue(1, [&](double x) {
        ++n;
        squares.add(x * x);
    });
    *sum = squares.value();
    return n;
}

/* Zero under the function's rule, or refused: the values must be zero or
 * positive. */
enum class Sign { Positive, Zero, Negative };

Sign classify(double x, bool fuzz)
{
    double limit = fuzz ? kZeroFuzz : 0.0;
    if (std::fabs(x) <= limit)
        return Sign::Zero;
    return x < 0 ? Sign::Negative : Sign::Positive;
}

/* Refuses every negative value; counts the values and whether one is zero. */
bool positiveValues(Call &call, bool fuzz, int64_t *n, bool *zero)
{
    if (!call.numbersOnly(1))
        return false;
    bool clean = true;
    *n = 0;
    *zero = false;
    for (int k = 1; k <= call.count(); ++k) {
        double x = call.number(k);
        if (isMissing(x))
            continue;
        ++*n;
        switch (classify(x, fuzz)) {
        case Sign::Negative:
            call.reject(k);
            clean = false;
            break;
        case Sign::Zero:
            *zero = true;
            break;
        case Sign::Positive:
            break;
        }
    }
    return clean;
}

/* A mean of values that must not be negative: 0 when one is zero, else
 * finish(sum of term(x), n). */
template <class Term, class Finish>
int32_t positiveMean(Call &call, bool fuzz, Term term, Finish finish)
{
    int64_t n = 0;
    bool zero = false;
    if (!positiveValues(call, fuzz, &n, &zero))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    if (n == 0)
        return call.fail(XUEFNC_NO_RESULT);
    if (zero)
        return call.answer(0.0);
    Sum terms;
    call.eachValue(1, [&](double x) { terms.add(term(x)); });
    return call.answer(finish(terms.value(), static_cast<double>(n)));
}

int32_t geomean(Call &call, bool fuzz)
{
    return positiveMean(
        call, fuzz, [](double x) { return std::log(x); },
        [](double logs, double n) { return std::exp(logs / n); });
}

int32_t harmean(Call &call, bool fuzz)
{
    return positiveMean(
        call, fuzz, [](double x) { return 1.0 / x; },
        [](double reciprocals, double n) { return n / reciprocals; });
}

} // namespace

int32_t fnN(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    int64_t n = 0;
    call.eachValue(1, [&](double) { ++n; });
    return call.answer(static_cast<double>(n));
}

int32_t fnNmiss(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    int64_t missing = 0;
    for (int k = 1; k <= call.count(); ++k)
        if (isMissing(call.number(k)))
            ++missing;
    return call.answer(static_cast<double>(missing));
}

int32_t fnMissing(Call &call)
{
    for (int k = 1; k <= call.count(); ++k) {
        bool missing = call.isText(k) ? call.blankText(k) : isMissing(call.number(k));
        if (missing)
            return call.answer(1.0);
    }
    return call.answer(0.0);
}

int32_t fnCoalesce(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    for (int k = 1; k <= call.count(); ++k)
        if (!isMissing(call.number(k)))
            return call.answer(call.number(k));
    return call.answer(missingValue());
}

int32_t fnSum(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    int64_t n = 0;
    Sum total;
    call.eachValue(1, [&](double x) {
        ++n;
        total.add(x);
    });
    return n > 0 ? call.answer(total.value()) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnMean(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    return moments(call, 1, m, &code) ? call.answer(m.mean) : code;
}

int32_t fnMin(Call &call)
{
    double low = 0.0, high = 0.0;
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    return bounds(call, &low, &high) ? call.answer(low) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnMax(Call &call)
{
    double low = 0.0, high = 0.0;
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    return bounds(call, &low, &high) ? call.answer(high) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnRange(Call &call)
{
    double low = 0.0, high = 0.0;
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    return bounds(call, &low, &high) ? call.answer(high - low) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnUss(Call &call)
{
    double squares = 0.0;
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    return sumOfSquares(call, &squares) > 0 ? call.answer(squares) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnRms(Call &call)
{
    double squares = 0.0;
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    int64_t n = sumOfSquares(call, &squares);
    return n > 0 ? call.answer(std::sqrt(squares / static_cast<double>(n)))
                 : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnCss(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    return moments(call, 1, m, &code) ? call.answer(m.m2) : code;
}

int32_t fnVar(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    return moments(call, 2, m, &code) ? call.answer(variance(m)) : code;
}

int32_t fnStd(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    return moments(call, 2, m, &code) ? call.answer(std::sqrt(variance(m))) : code;
}

int32_t fnStderr(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    if (!moments(call, 2, m, &code))
        return code;
    return call.answer(std::sqrt(variance(m)) / std::sqrt(static_cast<double>(m.n)));
}

int32_t fnCv(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    if (!moments(call, 2, m, &code))
        return code;
    if (m.mean == 0.0)
        return call.fail(XUEFNC_NO_RESULT);
    return call.answer(100.0 * std::sqrt(variance(m)) / m.mean);
}

int32_t fnSkewness(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    if (!moments(call, 3, m, &code))
        return code;
    double s = std::sqrt(variance(m));
    if (s == 0.0)
        return call.fail(XUEFNC_NO_RESULT);
    double n = static_cast<double>(m.n);
    return call.answer(n / ((n - 1) * (n - 2)) * (m.m3 / (s * s * s)));
}

int32_t fnKurtosis(Call &call)
{
    int32_t code = XUEFNC_OK;
    Moments m;
    if (!moments(call, 4, m, &code))
        return code;
    double v = variance(m);
    if (v == 0.0)
        return call.fail(XUEFNC_NO_RESULT);
    double n = static_cast<double>(m.n);
    double lead = n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * (m.m4 / (v * v));
    double correction = 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
    return call.answer(lead - correction);
}

int32_t fnGeomean(Call &call) { return geomean(call, true); }
int32_t fnGeomeanz(Call &call) { return geomean(call, false); }
int32_t fnHarmean(Call &call) { return harmean(call, true); }
int32_t fnHarmeanz(Call &call) { return harmean(call, false); }

} // namespace efnc

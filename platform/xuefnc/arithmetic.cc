/*
 * arithmetic.cc - functions of whole numbers and of fixed positions:
 * factorials, permutations, combinations, divisors, remainders, rounding
 * and truncation.
 *
 *   FACT(n)      n! for a whole n >= 0
 *   PERM(n)      n!;  PERM(n, r) n! / (n - r)! for whole 0 <= r <= n
 *   COMB(n, r)   n! / (r! (n - r)!) for whole 0 <= r <= n
 *   GCD(...)     the greatest common divisor of the whole values (their
 *                magnitudes; GCD of zeros is 0); missing values skipped
 *   LCM(...)     the least common multiple; 0 when a value is 0
 *   MODZ(a, b)   a - b * trunc(a / b), the sign of a (fmod); b must not be 0
 *   MOD(a, b)    MODZ, but 0 when a / b is within 1e-12 (relative, at
 *                least 1e-12 absolute) of a whole number
 *   ROUND(x [, u])  x to the nearest multiple of u (default 1; a negative
 *                u counts as |u|, 0 is refused), halves away from zero; a
 *                quotient x / u within 1e-12 (relative, at least absolute)
 *                of a half counts as that half
 *   ROUNDE(x [, u]) ROUND with halves to the even multiple
 *   ROUNDZ(x [, u]) ROUND without the 1e-12 allowance
 *   TRUNC(x, d)  x cut toward zero to d decimals (a negative d cuts whole
 *                digits: TRUNC(1234, -2) is 1200), for whole d in
 *                -308..308; a product within 1e-12 of a whole number
 *                counts as that number
 * A result beyond what a double holds exactly (n! for n > 170, an LCM or
 * combination beyond 2^53 that overflows) is missing with XUEFNC_NO_RESULT.
 * When u is 1 / w for a whole w, the quotient is x w and the multiple r / w,
 * so that ROUND(2.675, 0.01) is the double nearest 2.68 and ROUNDZ sees
 * that the double 2.675 lies below the half.
 * Refused positions: a number that is negative, not whole, or out of range
 * where the function needs otherwise, and a zero divisor or unit (the
 * position's own code). A missing number at a fixed position makes the
 * result missing with code 0.
 */
#include "library.h"

namespace efnc {

namespace {

constexpr double kFuzz = 1e-12;
constexpr double kExactLimit = 9007199254740992.0; /* 2^53 */

double tolerance(double q) { return kFuzz * std::fmax(1.0, std::fabs(q)); }

/* The fixed numbers of positions 1..count, or false when one is missing
 * (the call then answers missing). */
bool fixedNumbers(Call &call, double *x, int count)
{
    for (int k = 1; k <= count; ++k) {
        x[k - 1] = k <= call.count() ? call.number(k) : missingValue();
        if (isMissing(x[k - 1]))
            return false;
    }
    return true;
}

bool wholeNonNegative(double x) { return isWhole(x) && x >= 0; }

/* n (n-1) ... (n - r + 1) as a double; infinite when it overflows. */
double fallingProduct(double n, double r)
{
    double product = 1.0;
    for (double i = 0; i < r && std::isfinite(product); ++i)
        product *= n - i;
    return product;
}

enum class Halves { AwayFromZero, ToEven };

/* r, the rounded quotient, by the function's rule for halves. The true
 * quotient is q + residual; without an allowance the residual decides a
 * quotient that rounded onto a half. */
double roundQuotient(double q, double residual, Halves halves, double allowance)
{
    double a = std::fabs(q);
    double below = q < 0 ? -residual : residual; /* residual toward larger a */
    double whole = std::floor(a);
    double fraction = a - whole;
    bool half = allowance > 0 ? std::fabs(fraction - 0.5) <= allowance
                              : fraction == 0.5 && below == 0.0;
    double r;
    if (half)
        r = halves == Halves::ToEven && std::fmod(whole, 2.0) == 0.0 ? whole : whole + 1;
    else
        r = fraction > 0.5 || (fraction == 0.5 && below > 0) ? whole + 1 : whole;
    return q < 0 ? -r : r;
}

/* A rounding unit u, kept as its whole reciprocal w when u is 1 / w, so
 * that quotients and multiples of decimal units are formed exactly once. */
struct Unit {
    double u;
    double w = 0.0; /* 0: no whole reciprocal */

    explicit Unit(double unit) : u(unit)
    {
        if (u < 1.0) {
            double reciprocal = std::round(1.0 / u);
            if (reciprocal > 0 && std::fabs(1.0 / u - reciprocal) <= 1e-9 * reciprocal)
                w = reciprocal;
        }
    }
    /* x / u rounded, and what the rounding left out (exact, by fma). */
    double quotient(double x, double *residual) const
    {
        if (w > 0) {
            double q = x * w;
            *residual = std::fma(x, w, -q);
            return q;
        }
        double q = x / u;
        *residual = -std::fma(q, u, -x) / u;
        return q;
    }
    double multiple(double r) const
    {
        if (r == 0.0)
            return 0.0;
        return w > 0 ? r / w : r * u;
    }
};

int32_t rounding(Call &call, Halves halves, bool fuzz)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    double x = call.number(1);
    double u = call.count() >= 2 ? call.number(2) : 1.0;
    if (isMissing(x) || isMissing(u))
        return call.answer(missingValue());
    u = std::fabs(u);
    if (u == 0.0 || !std::isfinite(u))
        return call.refuse(2);
    if (!std::isfinite(x))
        return call.answer(x);
    Unit unit(u);
    double residual = 0.0;
    double q = unit.quotient(x, &residual);
    return call.answer(
        unit.multiple(roundQuotient(q, residual, halves, fuzz ? tolerance(q) : 0.0)));
}

double gcdOf(double a, double b)
{
    while (b != 0.0) {
        double t = std::fmod(a, b);
        a = b;
        b = t;
    }
    return a;
}

/* The magnitudes of the whole values; false (values refused) when one is
 * not whole. */
bool wholeValues(Call &call)
{
    bool clean = call.numbersOnly(1);
    for (int k = 1; k <= call.count(); ++k) {
        double x = call.number(k);
        if (call.isNumber(k) && !isMissing(x) && !isWhole(x)) {
            call.reject(k);
            clean = false;
        }
    }
    return clean;
}

/* Dividend and divisor of MOD and MODZ; false when the call already has
 * its answer (a missing number, a zero divisor), its code in *code. */
bool division(Call &call, double x[2], int32_t *code)
{
    if (!call.numbersOnly(1)) {
        *code = call.fail(XUEFNC_ARGS_ILLEGAL);
        return false;
    }
    if (!fixedNumbers(call, x, 2)) {
        *code = call.answer(missingValue());
        return false;
    }
    if (x[1] == 0.0) {
        *code = call.refuse(2);
        return false;
    }
    return true;
}

} // namespace

int32_t fnFact(Call &call)
{
    double n = 0;
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    if (!fixedNumbers(call, &n, 1))
        return call.answer(missingValue());
    if (!wholeNonNegative(n))
        return call.refuse(1);
    double product = fallingProduct(n, n);
    return std::isfinite(product) ? call.answer(product) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnPerm(Call &call)
{
    double x[2] = {0, 0};
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    bool pair = call.count() >= 2;
    if (!fixedNumbers(call, x, pair ? 2 : 1))
        return call.answer(missingValue());
    if (!wholeNonNegative(x[0]))
        return call.refuse(1);
    double r = pair ? x[1] : x[0];
    if (!wholeNonNegative(r) || r > x[0])
        return call.refuse(2);
    double product = fallingProduct(x[0], r);
    return std::isfinite(product) ? call.answer(product) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnComb(Call &call)
{
    double x[2] = {0, 0};
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    if (!fixedNumbers(call, x, 2))
        return call.answer(missingValue());
    if (!wholeNonNegative(x[0]))
        return call.refuse(1);
    if (!wholeNonNegative(x[1]) || x[1] > x[0])
        return call.refuse(2);
    /* C(n, r) = prod (n - r + i) / i, i = 1..r with r the smaller side;
     * every partial product is itself a binomial coefficient. */
    double r = std::fmin(x[1], x[0] - x[1]);
    long double c = 1.0L;
    for (double i = 1; i <= r && std::isfinite(static_cast<double>(c)); ++i)
        c = c * static_cast<long double>(x[0] - r + i) / static_cast<long double>(i);
    double value = static_cast<double>(c);
    if (!std::isfinite(value))
        return call.fail(XUEFNC_NO_RESULT);
    return call.answer(value <= kExactLimit ? std::round(value) : value);
}

int32_t fnGcd(Call &call)
{
    if (!wholeValues(call))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    bool any = false;
    double g = 0.0;
    call.eachValue(1, [&](double x) {
        g = gcdOf(g, std::fabs(x));
        any = true;
    });
    return any ? call.answer(g) : call.fail(XUEFNC_NO_RESULT);
}

int32_t fnLcm(Call &call)
{
    if (!wholeValues(call))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    bool any = false;
    bool overflow = false;
    double l = 1.0;
    call.eachValue(1, [&](double x) {
        any = true;
        x = std::fabs(x);
        if (l == 0.0 || x == 0.0) {
            l = 0.0;
            return;
        }
        l = l / gcdOf(l, x) * x;
        overflow = overflow || l > kExactLimit;
    });
    if (!any || (overflow && l != 0.0))
        return call.fail(XUEFNC_NO_RESULT);
    return call.answer(l);
}

int32_t fnModz(Call &call)
{
    double x[2] = {0, 0};
    int32_t code = XUEFNC_OK;
    return division(call, x, &code) ? call.answer(std::fmod(x[0], x[1])) : code;
}

int32_t fnMod(Call &call)
{
    double x[2] = {0, 0};
    int32_t code = XUEFNC_OK;
    if (!division(call, x, &code))
        return code;
    double q = x[0] / x[1];
    if (std::isfinite(q) && std::fabs(q - std::round(q)) <= tolerance(q))
        return call.answer(0.0);
    return call.answer(std::fmod(x[0], x[1]));
}

int32_t fnRound(Call &call) { return rounding(call, Halves::AwayFromZero, true); }
int32_t fnRounde(Call &call) { return rounding(call, Halves::ToEven, true); }
int32_t fnRoundz(Call &call) { return rounding(call, Halves::AwayFromZero, false); }

int32_t fnTrunc(Call &call)
{
    double x[2] = {0, 0};
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    if (!fixedNumbers(call, x, 2))
        return call.answer(missingValue());
    double d = x[1];
    if (!isWhole(d) || d < -308 || d > 308)
        return call.refuse(2);
    if (!std::isfinite(x[0]))
        return call.answer(x[0]);
    double scale = std::pow(10.0, std::fabs(d));
    double q = d >= 0 ? x[0] * scale : x[0] / scale;
    if (!std::isfinite(q))
        return call.answer(x[0]); /* so large that no decimal is left to cut */
    double nearest = std::round(q);
    double cut = std::fabs(q - nearest) <= tolerance(q) ? nearest : std::trunc(q);
    double value = d >= 0 ? cut / scale : cut * scale;
    return call.answer(value == 0.0 ? 0.0 : value);
}

} // namespace efnc

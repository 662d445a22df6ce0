/*
 * math_routines.cc - the engine's own math routines (see math_routines.h).
 *
 * acos and tanh are rational approximations on the argument's magnitude:
 * below 2.3e-10 the argument itself; acos of |x| <= 0.5 through the arc
 * sine series pi/2 - asin(x), above 0.5 as 2 asin(sqrt((1 - |x|) / 2));
 * tanh below ln 3 / 2 by the series, above it as 1 - 2 / (1 + e^2a), and 1
 * beyond 25.3. Both start from |x|, so a NaN comes back with its sign bit
 * cleared.
 */
#include "math_routines.h"

#include "gvmath.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

constexpr double kSmall = 2.3e-10;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTanhOne = 25.3;
constexpr double kTanhSeries = 0.5493061443340549; /* ln 3 / 2 */
constexpr double kInvLn2 = 1.4426950408889634;
constexpr uint64_t kOverflowOperand = 0x5ff0000000000087ULL; /* 1.3407807929943e+154 */

double fromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/* z P(z) / Q(z) of the arc sine series. */
double acosRatio(double z)
{
    double p = (((-0.6967457344735065 * z + 10.152522233806463) * z - 39.68886299750488) * z +
                57.20822787789173) *
                   z -
               27.368494524164255;
    double q = ((((z - 23.823859153670238) * z + 150.95270841030606) * z - 381.8630336175015) * z +
                417.14430248260413) *
                   z -
               164.2109671449856;
    return z * p / q;
}

/* z P(z) / Q(z) of the tanh series. */
double tanhRatio(double z)
{
    double p = (-0.9643749277722548 * z - 99.22592967223608) * z - 1613.4119023996227;
    double q = ((z + 112.74474380534949) * z + 2233.7720718962314) * z + 4840.235707198869;
    return z * p / q;
}

} // namespace

extern "C" double mathAcos(double x)
{
    const double offsetsNegative[2] = {kHalfPi, kQuarterPi};
    const double offsetsPositive[2] = {0.0, kQuarterPi};
    double a = std::fabs(x);
    double s;
    int index = 1;
    if (a < kSmall) {
        s = a;
    } else {
        double z;
        if (a > 0.5) {
            if (a > 1.0)
                return mathError(MATH_ERR_DOMAIN, "acos", x, 0.0, 0.0);
            z = std::ldexp(1.0 - a, -1);
            s = -2.0 * std::sqrt(z);
            index = 0;
        } else {
            z = a * a; /* NaN takes this path and stays NaN */
            s = a;
        }
        s = s + s * acosRatio(z);
    }
    if (x < 0)
        return 2.0 * offsetsNegative[index] + s;
    return 2.0 * offsetsPositive[index] - s;
}

extern "C" double mathAsin(double x)
{
    if (!(x >= -1.0 && x <= 1.0)) /* NaN compares unordered */
        return mathErrorValue(10);
    return std::asin(x);
}

extern "C" double mathTanh(double x)
{
    double a = std::fabs(x);
    double r;
    if (a > kTanhOne)
        r = 1.0;
    else if (a > kTanhSeries)
        r = 2.0 * (0.5 - 1.0 / (1.0 + mathExp(2.0 * a)));
    else if (!(a < kSmall))
        r = a + a * tanhRatio(a * a);
    else
        r = a;
    return x < 0 ? -r : r;
}

extern "C" double mathLog2(double x)
{
    int exponent = 0;
    double fraction = std::frexp(x, &exponent);
    if (fraction == 0.5)
        return static_cast<double>(exponent) - 1.0;
    return std::log(x) * kInvLn2;
}

extern "C" double mathErrorValue(int)
{
    volatile double v = fromBits(kOverflowOperand);
    volatile double t = (v * 0.1) * v;
    volatile double overflow = t * v; /* +inf: sets the overflow flag */
    (void)overflow;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return fromBits(XU_MISSING_BITS);
}

extern "C" int mathErrorRaise(MathErrorRecord *record)
{
    switch (record->type) {
    case MATH_ERR_SING:
        xuRaise(XU_EXC_FLT_OVERFLOW, 0, 0, nullptr);
        break;
    case MATH_ERR_OVERFLOW:
        break;
    default: {
        const uint64_t tag = MATH_DOMAIN_TAG;
        xuRaise(XU_EXC_FLT_INVALID, 0, 1, &tag);
        break;
    }
    }
    return 0;
}

extern "C" double mathError(int type, const char *name, double arg1, double arg2, double retval)
{
    MathErrorRecord record{type, name, arg1, arg2, retval};
    mathErrorRaise(&record);
    return record.retval;
}

extern "C" XUStatus mathDivide(int64_t dividend, int64_t divisor, MathDivision *result)
{
    if (divisor == 0 || (dividend == INT64_MIN && divisor == -1))
        return XU_ARGERROR;
    result->quotient = dividend / divisor;
    result->remainder = dividend % divisor;
    return XU_OK;
}

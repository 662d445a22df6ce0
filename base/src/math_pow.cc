/*
 * math_pow.cc - mathPow: integral exponents by repeated squaring, others
 * through a logarithm carried in extra precision (two-word log2 from a
 * two-entry table, then a polynomial exponential), and exponents beyond the
 * 32-bit range through mathExp. Results that are too large or not real raise
 * through the kernel's host services instead of returning an infinity or NaN.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gvmath.h"

namespace {

constexpr double kPowOverflow = 709.782712893384;
constexpr double kPowUnderflow = -708.3964185;
constexpr double kIntLimit = 2147483647.0;

/* ---- words of a double */

int32_t highWord(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return static_cast<int32_t>(b >> 32);
}

uint32_t lowWord(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return static_cast<uint32_t>(b);
}

double fromWords(int32_t hi, uint32_t lo)
{
    uint64_t b = (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | lo;
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

double withHighWord(double d, int32_t hi) { return fromWords(hi, lowWord(d)); }
double clearLowWord(double d) { return fromWords(highWord(d), 0); }

/* ---- the real-exponent power */

const double kBp[] = {1.0, 1.5};
const double kDpHigh[] = {0.0, 5.84962487220764160156e-01};
const double kDpLow[] = {0.0, 1.35003920212974897128e-08};
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kHuge = 1.0e300;
constexpr double kTiny = 1.0e-300;
/* log polynomial: (3/2)(log(x) - 2s - 2/3 s^3) */
constexpr double kL1 = 5.99999999999994648725e-01;
constexpr double kL2 = 4.28571428578550184252e-01;
constexpr double kL3 = 3.33333329818377432918e-01;
constexpr double kL4 = 2.72728123808534006489e-01;
constexpr double kL5 = 2.30660745775561754067e-01;
constexpr double kL6 = 2.06975017800338417784e-01;
/* exponential polynomial */
constexpr double kP1 = 1.66666666666666019037e-01;
constexpr double kP2 = -2.77777777770155933842e-03;
constexpr double kP3 = 6.61375632143793436117e-05;
constexpr double kP4 = -1.65339022054652515390e-06;
constexpr double kP5 = 4.13813679705723846039e-08;
constexpr double kLg2 = 6.93147180559945286227e-01;
constexpr double kLg2High = 6.93147182464599609375e-01;
constexpr double kLg2Low = -1.90465429995776804525e-09;
constexpr double kOvt = 8.0085662595372944372e-17; /* overflow slack of the last bit */
constexpr double kCp = 9.61796693925975554329e-01;     /* 2/(3 ln 2) */
constexpr double kCpHigh = 9.61796700954437255859e-01; /* its first 24 bits */
constexpr double kCpLow = -7.02846165095275826516e-09;

/*
 * x to the power y for x > 0 (or +inf, or NaN) and a y that is not an
 * integer of the 32-bit range. A negative base never gets here: the caller
 * has raised for it.
 */
double powReal(double x, double y)
{
    if (std::isnan(x) || std::isnan(y))
        return x + y;
    if (x == 1.0)
        return 1.0;
    if (std::isinf(x))
        return y > 0 ? x : 0.0;
    if (y == 0.5)
        return std::sqrt(x);

    /* log2(x) = t1 + t2, t1 with its low word clear. */
    double ax = x;
    int32_t ix = highWord(ax) & 0x7fffffff;
    int32_t n = 0;
    if (ix < 0x00100000) { /* subnormal: scale up first */
        ax *= kTwo53;
        n -= 53;
        ix = highWord(ax);
    }
    n += (ix >> 20) - 0x3ff;
    int32_t j = ix & 0x000fffff;
    ix = j | 0x3ff00000; /* mantissa in [1, 2) */
    int k;
    if (j <= 0x3988E) {
        k = 0; /* below sqrt(3/2) */
    } else if (j < 0xBB67A) {
        k = 1; /* below sqrt(3) */
    } else {
        k = 0;
        n += 1;
        ix -= 0x00100000;
    }
    ax = withHighWord(ax, ix);

    /* ss = (ax - bp) / (ax + bp) as sHigh + sLow */
    double u = ax - kBp[k];
    double v = 1.0 / (ax + kBp[k]);
    double ss = u * v;
    double sHigh = clearLowWord(ss);
    double tHigh = fromWords(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18), 0);
    double tLow = ax - (tHigh - kBp[k]);
    double sLow = v * ((u - sHigh * tHigh) - sHigh * tLow);

    double s2 = ss * ss;
    double r = s2 * s2 * (kL1 + s2 * (kL2 + s2 * (kL3 + s2 * (kL4 + s2 * (kL5 + s2 * kL6)))));
    r += sLow * (sHigh + ss);
    s2 = sHigh * sHigh;
    tHigh = clearLowWord(3.0 + s2 + r);
    tLow = r - ((tHigh - 3.0) - s2);
    u = sHigh * tHigh;
    v = sLow * tHigh + tLow * ss;
    double pHigh = clearLowWord(u + v);
    double pLow = v - (pHigh - u);
    double zHigh = kCpHigh * pHigh;
    double zLow = kCpLow * pHigh + pLow * kCp + kDpLow[k];
    double t = static_cast<double>(n);
    double t1 = clearLowWord(((zHigh + zLow) + kDpHigh[k]) + t);
    double t2 = zLow - (((t1 - t) - kDpHigh[k]) - zHigh);

    /* y * log2(x) = pHigh + pLow, y split the same way. */
    double y1 = clearLowWord(y);
    pLow = (y - y1) * t1 + y * t2;
    pHigh = y1 * t1;
    double z = pLow + pHigh;
    int32_t zj = highWord(z);
    uint32_t zi = lowWord(z);
    if (zj >= 0x40900000) { /* z >= 1024 */
        if (((zj - 0x40900000) | static_cast<int32_t>(zi)) != 0 || pLow + kOvt > z - pHigh)
            return kHuge * kHuge;
    } else if ((zj & 0x7fffffff) >= 0x4090cc00) { /* z <= -1075 */
        if (((zj - static_cast<int32_t>(0xc090cc00)) | static_cast<int32_t>(zi)) != 0 ||
            pLow <= z - pHigh)
            return kTiny * kTiny;
    }

    /* 2^(pHigh + pLow) = 2^m * exp(rest) */
    int32_t i = zj & 0x7fffffff;
    k = (i >> 20) - 0x3ff;
    int32_t m = 0;
    if (i > 0x3fe00000) { /* |z| > 0.5: m = nearest integer */
        m = zj + (0x00100000 >> (k + 1));
        k = ((m & 0x7fffffff) >> 20) - 0x3ff;
        t = fromWords(m & ~(0x000fffff >> k), 0);
        m = ((m & 0x000fffff) | 0x00100000) >> (20 - k);
        if (zj < 0)
            m = -m;
        pHigh -= t;
    }
    t = clearLowWord(pLow + pHigh);
    u = t * kLg2High;
    v = (pLow - (t - pHigh)) * kLg2 + t * kLg2Low;
    z = u + v;
    double w = v - (z - u);
    t = z * z;
    t1 = z - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
    r = (z * t1) / (t1 - 2.0) - (w + z * w);
    z = 1.0 - (r - z);
    int32_t hz = highWord(z) + static_cast<int32_t>(static_cast<uint32_t>(m) << 20);
    if ((hz >> 20) <= 0)
        return std::ldexp(z, m); /* subnormal result */
    return withHighWord(z, hz);
}

/* Raise, and when the handler continues, answer the largest double. */
double raised(uint32_t code)
{
    xuRaise(code, 0, 0, nullptr);
    return DBL_MAX;
}

} // namespace

extern "C" double mathPow(double x, double y)
{
    if (x == 0.0)
        return y == 0.0 ? 1.0 : 0.0;

    if (y < -kIntLimit || y > kIntLimit) {
        if (x < 0)
            return raised(XU_EXC_NEG_POWER);
        double t = std::log(x) * y;
        if (t > kPowOverflow)
            return raised(XU_EXC_FLT_OVERFLOW);
        if (t < kPowUnderflow)
            return 0.0;
        return mathExp(t);
    }

    /* A NaN y is not integral. */
    if (std::isnan(y) || y != std::trunc(y)) {
        if (x < 0)
            return raised(XU_EXC_NEG_POWER);
        return powReal(x, y);
    }

    int64_t n = static_cast<int32_t>(y);
    double base = x;
    if (n < 0) {
        base = 1.0 / x;
        n = -n;
    }
    double result = 1.0;
    for (;;) {
        if (n & 1)
            result = base * result;
        if (n <= 1)
            break;
        n /= 2;
        base *= base;
    }
    return result;
}

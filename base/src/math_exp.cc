/*
 * math_exp.cc - mathExp: e to the power x by a rational approximation on the
 * reduced argument, with an overflow raise in place of an infinity.
 */
#include <cmath>

#include "gvmath.h"

namespace {

constexpr double kExpOverflow = 709.78271289339;
constexpr double kExpUnderflow = -708.3964185;
constexpr double kExpTiny = 2.710505e-20;
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kLn2 = 0.6931471805599453;

} // namespace

extern "C" double mathExp(double x)
{
    if (x > kExpOverflow)
        xuRaise(XU_EXC_FLT_OVERFLOW, 0, 0, nullptr); /* continued: carry on */
    if (x < kExpUnderflow)
        return 0.0;
    if (std::fabs(x) < kExpTiny)
        return 1.0;

    /* Multiples of ln 2, rounded half away from zero. Kept as a double: a
     * continued overflow may bring x far beyond any int. */
    double n = std::trunc(std::fabs(x) * kInvLn2 + 0.5);
    if (x < 0)
        n = -n;
    double r = std::fma(-n, kLn2, x);
    double z = r * r;
    double p = r * std::fma(z, std::fma(z, 1.6520330026827912e-05, 0.006943600015117929), 0.25);
    double d = std::fma(z, std::fma(z, 0.0004958628849054413, 0.05555386669690012), 0.5 - p);

    /* Beyond +-4000 every scale gives the same infinity or zero. */
    int e = 0;
    if (n > 4000)
        e = 4000;
    else if (n < -4000)
        e = -4000;
    else if (n == n)
        e = static_cast<int>(n);
    return std::ldexp(0.5 + p / d, e + 1);
}

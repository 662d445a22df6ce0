/*
 * gvmath.h - power and exponential with the library's own overflow rules.
 *
 * Neither routine returns an infinity for a result that is too large, nor a
 * NaN for a power of a negative base that has no real value: both raise a
 * continuable exception through the kernel's host services (xuRaise):
 *   XU_EXC_FLT_OVERFLOW (0xC0000091)  a result too large;
 *   XU_EXC_NEG_POWER    (0xE0000001)  a negative base with a non-integral
 *                                     exponent, or one beyond +-2147483647.
 * When the handler returns, mathPow answers the largest double and mathExp
 * whatever its formula yields.
 */
#ifndef GVMATH_H
#define GVMATH_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* e to the power x: 0 below -708.3964185, 1 for |x| < 2.710505e-20. */
double mathExp(double x);

/*
 * x to the power y. A zero x gives 1 for y == 0, else 0 (any y, NaN too).
 * An integral y within +-2147483647 is done by repeated squaring: overflow
 * there gives an infinity without a raise.
 */
double mathPow(double x, double y);

#ifdef __cplusplus
}
#endif

#endif

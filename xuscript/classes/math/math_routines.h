/*
 * math_routines.h - the engine's own math routines: arc cosine, the domain
 * rule of arc sine, hyperbolic tangent, base-2 logarithm, the two ways of
 * reporting a math error, and 64-bit division with remainder.
 *
 * Errors are reported, never thrown: mathErrorRaise raises a continuable
 * exception through the kernel's host services (the host records it and
 * execution resumes), mathErrorValue sets the processor's overflow flag
 * and answers the missing value.
 */
#ifndef XUSC_MATH_ROUTINES_H
#define XUSC_MATH_ROUTINES_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The C library's math exception record. */
typedef struct MathErrorRecord {
    int32_t type;       /* MATH_ERR_ */
    const char *name;   /* the failing function */
    double arg1;
    double arg2;
    double retval;
} MathErrorRecord;

#define MATH_ERR_DOMAIN 1
#define MATH_ERR_SING 2
#define MATH_ERR_OVERFLOW 3

/* The one argument of the domain exception. */
#define MATH_DOMAIN_TAG 0x444f4df1u

/* Quotient rounded toward zero, remainder with the dividend's sign. */
typedef struct MathDivision {
    int64_t quotient;
    int64_t remainder;
} MathDivision;

/* |x| > 1: a domain error report ("acos"), 0.0 when resumed. NaN: NaN. */
double mathAcos(double x);
/* Outside [-1, 1] or NaN: mathErrorValue(10); else the platform's asin. */
double mathAsin(double x);
double mathTanh(double x);
double mathLog2(double x);
/* Raises the overflow flag and answers the missing value; code unused. */
double mathErrorValue(int code);
/* Fills a record, hands it to mathErrorRaise, answers its retval. */
double mathError(int type, const char *name, double arg1, double arg2, double retval);
/* Singularity: 0xc0000091; overflow: nothing; any other: 0xc0000090 with
 * MATH_DOMAIN_TAG. Returns 0. */
int mathErrorRaise(MathErrorRecord *record);
/* XU_ARGERROR for a zero divisor and for INT64_MIN / -1 (no quotient fits);
 * *result is then untouched. */
XUStatus mathDivide(int64_t dividend, int64_t divisor, MathDivision *result);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_MATH_ROUTINES_H */

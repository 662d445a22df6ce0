/*
 * library.h - what the function files of xuefnc share: the view of one
 * call (its arguments, the refusal bits, the result), the missing value, a
 * compensated sum, scratch memory from the function object's "FNCPOOL",
 * and the entry points of every function for the name table.
 *
 * Rules every function keeps:
 *   - A number argument is missing when the top 16 bits of its double are
 *     all ones (the Math class's missing value and its special forms). A
 *     NaN that is not missing is an ordinary value and spreads as NaN.
 *   - Functions over a list of values skip missing values; N counts what is
 *     left. Functions of fixed positions give the missing value, with code
 *     0, when one of their numbers is missing.
 *   - A refused argument gets its status bit; the result is then the
 *     missing value and the code XUEFNC_ARGS_ILLEGAL (list positions) or
 *     XUEFNC_ARG_ILLEGAL(k) (a fixed position k).
 *   - Too few values for a statistic, or a zero scale, give the missing
 *     value and XUEFNC_NO_RESULT.
 */
#ifndef XUEFNC_LIBRARY_H
#define XUEFNC_LIBRARY_H

#include "xuefnc.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace efnc {

inline double missingValue()
{
    uint64_t bits = XU_MISSING_BITS;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline bool isMissing(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits >> 48) == 0xffff;
}

/* A whole number that a double holds exactly (|x| <= 2^53). */
inline bool isWhole(double x)
{
    return std::isfinite(x) && x == std::trunc(x) && std::fabs(x) <= 9007199254740992.0;
}

/* Neumaier's compensated sum; an infinite or NaN term ends compensation
 * (the plain sum then says what the total is). */
class Sum {
public:
    void add(double x)
    {
        double t = sum_ + x;
        if (std::fabs(sum_) >= std::fabs(x))
            carry_ += (sum_ - t) + x;
        else
            carry_ += (x - t) + sum_;
        sum_ = t;
    }
    double value() const { return std::isfinite(sum_) ? sum_ + carry_ : sum_; }

private:
    double sum_ = 0.0;
    double carry_ = 0.0;
};

/* One call of a general-form entry. */
class Call {
public:
    Call(XUEfncArgBlock *block, void *result, XUEfncFunction *fn)
        : block_(block), result_(static_cast<XUEfncResult *>(result)), fn_(fn)
    {
    }

    bool wellFormed() const { return block_ != nullptr && block_->one == 1 && block_->count >= 0; }
    int count() const { return block_->count; }

    bool isText(int k) const
    {
        uint8_t kind = xuefncEntry(block_, k)->kind;
        return kind == XUEFNC_ARG_TEXT || kind == XUEFNC_ARG_TEXT8;
    }
    bool isNumber(int k) const
    {
        return xuefncEntry(block_, k)->kind == XUEFNC_ARG_NUMBER &&
               xuefncEntry(block_, k)->value != nullptr;
    }
    /* The double of a number argument (the missing value for any other). */
    double number(int k) const
    {
        return isNumber(k) ? *static_cast<const double *>(xuefncEntry(block_, k)->value)
                           : missingValue();
    }
    /* A text argument blank or empty; a text object that is not one counts
     * as empty. */
    bool blankText(int k) const;
    /* A text argument as UTF-8 into out (room bytes); false when argument k
     * is no text or its text does not fit. */
    bool narrowText(int k, char *out, size_t room, size_t *bytes) const;

    void reject(int k) { xuefncEntry(block_, k)->status |= XUEFNC_ARG_REJECTED; }

    /* A number argument changed for the caller to copy back. */
    void setNumber(int k, double value)
    {
        if (isNumber(k))
            *static_cast<double *>(xuefncEntry(block_, k)->value) = value;
    }
    /* A text argument keeps what follows its first bytes (of its UTF-8
     * form), for the caller to copy back. */
    void setRestOfText(int k, size_t bytes);
    /* The Unicode scalar value of a text argument's first character. */
    bool firstCharacter(int k, uint32_t *codePoint) const;

    /* Refuses every argument from first on that is not a number; true when
     * none was refused. */
    bool numbersOnly(int first)
    {
        bool clean = true;
        for (int k = first; k <= count(); ++k)
            if (!isNumber(k)) {
                reject(k);
                clean = false;
            }
        return clean;
    }

    /* Calls f(x) for each number from first on that is not missing. */
    template <class F> void eachValue(int first, F f) const
    {
        for (int k = first; k <= count(); ++k) {
            double x = number(k);
            if (!isMissing(x))
                f(x);
        }
    }

    int32_t answer(double value)
    {
        if (result_ != nullptr)
            result_->value = value;
        return XUEFNC_OK;
    }
    /* The missing value with a code. */
    int32_t fail(int32_t code)
    {
        if (result_ != nullptr)
            result_->value = missingValue();
        return code;
    }
    int32_t refuse(int k)
    {
        reject(k);
        return fail(XUEFNC_ARG_ILLEGAL(k));
    }

    /* count doubles of the call's scratch memory ("FNCPOOL", made on first
     * need, given back with the function object); NULL when there is none. */
    double *scratch(size_t count);

private:
    XUEfncArgBlock *block_;
    XUEfncResult *result_;
    XUEfncFunction *fn_;
};

/* A function's body over its call. */
using Body = int32_t (*)(Call &call);

/* ----------------------------------------- bodies, by the file that has them */

/* descriptive.cc */
int32_t fnN(Call &call);
int32_t fnNmiss(Call &call);
int32_t fnMissing(Call &call);
int32_t fnCoalesce(Call &call);
int32_t fnSum(Call &call);
int32_t fnMean(Call &call);
int32_t fnMin(Call &call);
int32_t fnMax(Call &call);
int32_t fnRange(Call &call);
int32_t fnUss(Call &call);
int32_t fnCss(Call &call);
int32_t fnVar(Call &call);
int32_t fnStd(Call &call);
int32_t fnStderr(Call &call);
int32_t fnCv(Call &call);
int32_t fnSkewness(Call &call);
int32_t fnKurtosis(Call &call);
int32_t fnRms(Call &call);
int32_t fnGeomean(Call &call);
int32_t fnGeomeanz(Call &call);
int32_t fnHarmean(Call &call);
int32_t fnHarmeanz(Call &call);

/* order.cc */
int32_t fnMedian(Call &call);
int32_t fnPctl(Call &call);
int32_t fnIqr(Call &call);
int32_t fnMad(Call &call);
int32_t fnOrdinal(Call &call);
int32_t fnSmallest(Call &call);

/* arithmetic.cc */
int32_t fnFact(Call &call);
int32_t fnPerm(Call &call);
int32_t fnComb(Call &call);
int32_t fnGcd(Call &call);
int32_t fnLcm(Call &call);
int32_t fnMod(Call &call);
int32_t fnModz(Call &call);
int32_t fnRound(Call &call);
int32_t fnRounde(Call &call);
int32_t fnRoundz(Call &call);
int32_t fnTrunc(Call &call);

/* inputn.cc */
int32_t fnInputn(Call &call);

/* realmath.cc; CBRT, HEXFLOAT and NORMNUM have entries of their own form */
int32_t fnCbrt(double value, double *result, int64_t count);
int32_t fnHypot(Call &call);
int32_t fnFrexp(Call &call);
int32_t fnPathlen(Call &call);
int32_t fnInterpol(Call &call);
int32_t fnStrtod(Call &call);
int32_t fnCodepoint(Call &call);
int32_t fnHexfloat(XUEfncArgBlock *block, void *result, XUEfncFunction *fn);
int32_t fnNormnum(const XUChar *text, int64_t units, XUEfncTextResult *result);

} // namespace efnc

#endif /* XUEFNC_LIBRARY_H */

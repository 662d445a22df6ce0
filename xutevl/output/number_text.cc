/*
 * number_text.cc - "best12." texts of doubles without the format facility.
 *
 * For a value of 0.001 .. 1e11 the format writes the number rounded to the
 * most decimals that fit twelve characters (the scaled value rounded half
 * away from zero, then unscaled), trailing zeros of the fraction dropped;
 * that fixed form always has at least as many significant digits as the
 * scientific form that would fit, so it is the text. Integers of at most
 * twelve characters are written whole. Near a power of ten the count of
 * digits before the point, or a carry, could go either way, so such values
 * go to the formatter, as do all the others this file does not cover.
 */
#include "output/number_text.h"

#include <math.h>
#include <string.h>

#include <charconv>

#include "output/output.h"

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
constexpr double kPow10Down[] = {1e0, 1e-1, 1e-2, 1e-3};
constexpr double kNear = 1e-9; /* relative distance to a power of ten still treated as near */

bool near(double a, double power) { return fabs(a - power) <= power * kNear; }

} // namespace

size_t tevl_best12_double(double v, char *out)
{
    if (!isfinite(v)) /* missing values are NaNs too */
        return 0;
    if (v == 0) {
        out[0] = '0';
        return 1;
    }
    const double a = fabs(v);
    const int sign = v < 0 ? 1 : 0;
    if (a < 1e15 && floor(a) == a) {
        auto r = std::to_chars(out, out + TEVL_BEST12_ROOM, static_cast<int64_t>(v));
        size_t n = static_cast<size_t>(r.ptr - out);
        return r.ec == std::errc() && n <= 12 ? n : 0;
    }
    int dec;
    if (a >= 1) {
        if (a >= 1e11)
            return 0;
        int intDigits = 1;
        while (a >= kPow10[intDigits])
            ++intDigits;
        if (near(a, kPow10[intDigits - 1]) || near(a, kPow10[intDigits]))
            return 0;
        dec = 11 - sign - intDigits;
        if (dec < 0)
            dec = 0;
    } else {
        if (a < 1e-3 || near(a, 1))
            return 0;
        for (double power : kPow10Down)
            if (near(a, power))
                return 0;
        dec = 10 - sign;
    }
    /* The scaled value stays below 1e11, far inside exact integers. */
    const double scaled = round(v * kPow10[dec]);
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(fabs(scaled)));
    size_t nd = static_cast<size_t>(r.ptr - digits);
    size_t whole = nd > size_t(dec) ? nd - size_t(dec) : 0; /* digits before the point */
    if (sign + (whole != 0 ? whole : 1) + (dec > 0 ? 1 + size_t(dec) : 0) > 12)
        return 0;
    char *p = out;
    if (sign)
        *p++ = '-';
    if (whole == 0)
        *p++ = '0';
    else
        memcpy(p, digits, whole), p += whole;
    /* the fraction: leading zeros the digits lack, then the digits, less
     * trailing zeros */
    size_t fraction = size_t(dec);
    const char *f = digits + whole;
    size_t fd = nd - whole;
    while (fd > 0 && f[fd - 1] == '0')
        --fd, --fraction;
    if (fraction > 0) {
        *p++ = '.';
        for (size_t k = fd; k < fraction; ++k)
            *p++ = '0';
        memcpy(p, f, fd), p += fd;
    }
    return static_cast<size_t>(p - out);
}

bool tevl_default_is_best12(TevlContext *ctx, uint32_t type)
{
    if (type >= TEVL_HOLDERS || ctx->holders[type] == NULL)
        return false;
    TevlValue *f = ctx->holders[type]->format;
    /* bound formats are cached by their text: the same text, the same value */
    if (f == NULL || f != tevl_format_bind(ctx, "best12.", 7))
        return false;
    auto *obj = static_cast<const TevlFormatObj *>(f->tableObject);
    return obj != NULL && obj->width == 12 && obj->decimals == 0 && obj->record != NULL &&
           obj->record->function == NULL && obj->record->facilityFormat != NULL;
}

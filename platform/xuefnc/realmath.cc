/*
 * realmath.cc - functions over the C math library, one for each way a
 * caller can reach the library:
 *   CBRT (x)                 cube root; one-number form only
 *   HYPOT (x, y)             sqrt(x*x + y*y) without overflow
 *   FREXP (x, e)             mantissa in [0.5, 1); e receives the exponent
 *                            (the caller copies it back)
 *   PATHLEN (x1, y1, x2, y2, ...)   length of the polyline through the
 *                            points; an even number of values, at least 4
 *   INTERPOL (x, x1, y1, x2, y2, ...)  y at x on the line through the
 *                            points (x1 < x2 < ...), clamped at both ends;
 *                            an odd number of values, at least 3
 *   STRTOD (text)            the number a text starts with; the text keeps
 *                            what follows it (copied back; UTF-8 texts,
 *                            through "STRTOD#")
 *   CODEPOINT (text)         the Unicode scalar value of the text's first
 *                            character (UTF-16 texts: a surrogate pair is
 *                            one character)
 *   HEXFLOAT (x)             x as a C hexadecimal floating text ("0x1.8p+1")
 *   NORMNUM (text)           the shortest text that reads back as the same
 *                            double ("1.50" gives "1.5"); one-text form
 *
 * Missing numbers give the missing value with code 0; a text where a number
 * belongs, or the reverse, refuses that argument.
 */
#include "library.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace efnc {

namespace {

/* UTF-16 units of an ASCII text into a text result. */
int32_t textAnswer(XUEfncTextResult *out, const char *text)
{
    if (out == nullptr || out->text == nullptr)
        return XUEFNC_INTERNAL;
    int64_t n = 0;
    for (; text[n] != 0 && n < out->room; ++n)
        out->text[n] = static_cast<XUChar>(static_cast<unsigned char>(text[n]));
    out->length = n;
    return XUEFNC_OK;
}

/* The shortest "%.*g" text of d that reads back as d. */
void shortest(double d, char *out, size_t room)
{
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(out, room, "%.*g", digits, d);
        if (std::strtod(out, nullptr) == d)
            return;
    }
}

} // namespace

int32_t fnCbrt(double value, double *result, int64_t count)
{
    if (result == nullptr || count != 1)
        return XUEFNC_ARGS_ILLEGAL;
    *result = isMissing(value) ? missingValue() : std::cbrt(value);
    return XUEFNC_OK;
}

int32_t fnHypot(Call &call)
{
    for (int k = 1; k <= 2; ++k)
        if (!call.isNumber(k))
            return call.refuse(k);
    const double x = call.number(1), y = call.number(2);
    if (isMissing(x) || isMissing(y))
        return call.fail(XUEFNC_OK);
    return call.answer(std::hypot(x, y));
}

int32_t fnFrexp(Call &call)
{
    for (int k = 1; k <= 2; ++k)
        if (!call.isNumber(k))
            return call.refuse(k);
    const double x = call.number(1);
    if (isMissing(x))
        return call.fail(XUEFNC_OK);
    int e = 0;
    const double m = std::frexp(x, &e);
    call.setNumber(2, static_cast<double>(e));
    return call.answer(m);
}

int32_t fnPathlen(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    Sum length;
    for (int k = 3; k + 1 <= call.count(); k += 2) {
        const double x0 = call.number(k - 2), y0 = call.number(k - 1);
        const double x1 = call.number(k), y1 = call.number(k + 1);
        if (isMissing(x0) || isMissing(y0) || isMissing(x1) || isMissing(y1))
            return call.fail(XUEFNC_OK);
        length.add(std::hypot(x1 - x0, y1 - y0));
    }
    return call.answer(length.value());
}

int32_t fnInterpol(Call &call)
{
    if (!call.numbersOnly(1))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    const double x = call.number(1);
    const int points = (call.count() - 1) / 2;
    for (int k = 2; k <= call.count(); ++k)
        if (isMissing(call.number(k)) || isMissing(x))
            return call.fail(XUEFNC_OK);
    for (int p = 1; p < points; ++p)
        if (!(call.number(2 * p) < call.number(2 * p + 2))) {
            call.reject(2 * p + 2);
            return call.fail(XUEFNC_ARGS_ILLEGAL);
        }
    if (x <= call.number(2) || points == 1)
        return call.answer(call.number(3));
    for (int p = 1; p < points; ++p) {
        const double x0 = call.number(2 * p), y0 = call.number(2 * p + 1);
        const double x1 = call.number(2 * p + 2), y1 = call.number(2 * p + 3);
        if (x <= x1)
            return call.answer(std::fma((x - x0) / (x1 - x0), y1 - y0, y0));
    }
    return call.answer(call.number(2 * points + 1));
}

int32_t fnStrtod(Call &call)
{
    char text[512];
    size_t bytes = 0;
    if (!call.isText(1) || !call.narrowText(1, text, sizeof text - 1, &bytes))
        return call.refuse(1);
    text[bytes] = 0;
    char *end = nullptr;
    errno = 0;
    const double d = std::strtod(text, &end);
    if (end == text)
        return call.fail(XUEFNC_OK);
    call.setRestOfText(1, static_cast<size_t>(end - text));
    return call.answer(d);
}

int32_t fnCodepoint(Call &call)
{
    if (!call.isText(1))
        return call.refuse(1);
    uint32_t cp = 0;
    if (!call.firstCharacter(1, &cp))
        return call.fail(XUEFNC_NO_RESULT);
    return call.answer(static_cast<double>(cp));
}

int32_t fnHexfloat(XUEfncArgBlock *block, void *result, XUEfncFunction *fn)
{
    Call call(block, nullptr, fn);
    auto *out = static_cast<XUEfncTextResult *>(result);
    if (!call.wellFormed() || out == nullptr)
        return XUEFNC_INTERNAL;
    if (call.count() != 1)
        return XUEFNC_ARGS_ILLEGAL;
    if (!call.isNumber(1)) {
        call.reject(1);
        return XUEFNC_ARG_ILLEGAL(1);
    }
    const double x = call.number(1);
    char text[64];
    if (isMissing(x))
        std::strcpy(text, ".");
    else
        std::snprintf(text, sizeof text, "%a", x);
    return textAnswer(out, text);
}

int32_t fnNormnum(const XUChar *text, int64_t units, XUEfncTextResult *result)
{
    char narrow[128];
    if (text == nullptr || units < 0 || units >= static_cast<int64_t>(sizeof narrow))
        return textAnswer(result, "");
    for (int64_t i = 0; i < units; ++i)
        narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    narrow[units] = 0;
    char *end = nullptr;
    const double d = std::strtod(narrow, &end);
    if (end == narrow)
        return textAnswer(result, "");
    char out[40];
    shortest(d, out, sizeof out);
    return textAnswer(result, out);
}

} // namespace efnc

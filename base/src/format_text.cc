/*
 * format_text.cc - the conversions whose text is copied or narrowed rather
 * than computed here: characters (c), strings (s) and floating numbers
 * (f F e E g G a A).
 *
 * XUChar text ("%ls", "%lc") and the number formatter's XUChar text pass
 * through the kernel's narrow codec. A narrowed text can take more bytes
 * than it has units, so its size is measured by narrowing before the field
 * is laid out: the size reported for an output that does not fit is the
 * size a retry needs.
 */
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

#include "gvformat.h"
#include "gvpooltext.h"

namespace {

/* Damaged text comes out with replacement characters: still output. */
inline bool narrowed(XUStatus st) { return st == XU_OK || st == XU_BADINPUT; }

constexpr size_t kSliceUnits = 128;                 /* units narrowed per measuring call */
constexpr size_t kSliceBytes = kSliceUnits * 4;     /* room for any narrow encoding of them */

inline bool isHighSurrogate(XUChar u) { return u >= 0xD800 && u <= 0xDBFF; }

/* Units of a slice that keeps surrogate pairs whole. */
inline size_t sliceOf(const XUChar *s, size_t units)
{
    if (units <= kSliceUnits)
        return units;
    return isHighSurrogate(s[kSliceUnits - 1]) ? kSliceUnits - 1 : kSliceUnits;
}

/* The narrowed size of a text too long for one slice. */
XUStatus narrowedSize(const XUChar *s, size_t units, size_t *bytes)
{
    char scratch[kSliceBytes];
    size_t total = 0;
    while (units > 0) {
        size_t take = sliceOf(s, units);
        size_t w = sizeof scratch;
        XUStatus st = xuTToNarrowBuf(scratch, &w, s, take);
        if (!narrowed(st))
            return st;
        total += w;
        s += take;
        units -= take;
    }
    *bytes = total;
    return XU_OK;
}

/* Copy n bytes; short runs with a few fixed-size moves, not a call. */
inline void copyBytes(char *dst, const char *src, size_t n)
{
    if (n >= 8 && n <= 16) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n >= 2 && n < 4) {
        std::memcpy(dst, src, 2);
        std::memcpy(dst + n - 2, src + n - 2, 2);
    } else if (n == 1) {
        *dst = *src;
    } else if (n > 16) {
        std::memcpy(dst, src, n);
    }
}

/* Fill n bytes with c, short runs without a call. */
inline void fillBytes(char *dst, char c, size_t n)
{
    if (n <= 16) {
        const uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
        char run[16];
        std::memcpy(run, &pattern, 8);
        std::memcpy(run + 8, &pattern, 8);
        copyBytes(dst, run, n);
    } else {
        std::memset(dst, c, n);
    }
}

/* Fill a field of total bytes around the length bytes of text at out + at. */
void padField(char *out, size_t total, size_t length, size_t at, char fill)
{
    fillBytes(out, fill, at);
    if (total > at + length)
        fillBytes(out + at + length, fill, total - at - length);
}

inline size_t toSize(uint64_t v) { return v > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(v); }

inline size_t widthOf(const gvFormatSpec *spec)
{
    return (spec->specFlags & GV_FMT_HAS_WIDTH) ? toSize(spec->specWidth) : 0;
}

inline char fillOf(const gvFormatSpec *spec) { return (spec->specFlags & GV_FMT_ZERO) ? '0' : ' '; }

/* ------------------------------------------------------------ floats */

/* Widths and precisions the number formatter is asked for, clamped to int. */
inline int fieldInt(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }

/* The number formatter's style: the flags, then exactly one conversion.
 * a and A carry the exponent flag too, so the hexadecimal form is chosen
 * first. */
uint32_t styleOf(const gvFormatSpec *spec, uint32_t handlerFlags)
{
    const uint32_t f = spec->specFlags;
    const bool upper = (handlerFlags & GV_FMTH_UPPER) != 0;
    uint32_t style = 0;
    if (f & GV_FMT_SPACE)
        style |= XU_NUMFMT_SPACE;
    if (f & GV_FMT_PLUS)
        style |= XU_NUMFMT_PLUS;
    if (f & GV_FMT_LEFT)
        style |= XU_NUMFMT_LEFT;
    if (f & GV_FMT_ZERO)
        style |= XU_NUMFMT_ZERO;
    if (f & GV_FMT_ALT)
        style |= XU_NUMFMT_ALT | ((handlerFlags & GV_FMTH_SHORT) ? XU_NUMFMT_ALT_G : 0);
    if (handlerFlags & GV_FMTH_HEX)
        style |= upper ? XU_NUMFMT_HEX_UPPER : XU_NUMFMT_HEX;
    else if (handlerFlags & GV_FMTH_EXP)
        style |= upper ? XU_NUMFMT_EXP_UPPER : XU_NUMFMT_EXP;
    else if (handlerFlags & GV_FMTH_SHORT)
        style |= upper ? XU_NUMFMT_SHORT_UPPER : XU_NUMFMT_SHORT;
    else
        style |= XU_NUMFMT_FIXED;
    return style;
}

/* The formatter's text, narrowed into out; it fills the width itself. */
XUStatus placeNumber(const XUChar *text, size_t length, size_t width, char *out, size_t room,
                     size_t *written)
{
    const size_t total = width > length ? width : length;
    *written = total;
    if (total > room)
        return XU_BUFTOOSMALL;
    /* The formatter's text is ASCII, which every narrow encoding keeps as it
     * is: a copy, without a trip through the codec. */
    XUChar any = 0;
    for (size_t i = 0; i < length; ++i)
        any |= text[i];
    if (any < 0x80) {
        for (size_t i = 0; i < length; ++i)
            out[i] = static_cast<char>(text[i]);
    } else {
        size_t w = room;
        XUStatus st = xuTToNarrowBuf(out, &w, text, length);
        if (!narrowed(st))
            return st;
        if (w != length) /* anything but ASCII here is a broken formatter or codec */
            return XU_FAILED;
    }
    padField(out, total, length, 0, ' ');
    return XU_OK;
}

XUStatus formatWithService(XUNls *nls, double value, int width, int precision, uint32_t style,
                           char *out, size_t room, size_t *written)
{
    XUNlsNumberFormatter *f = nls->nlsNumberFormatter != nullptr ? nls->nlsNumberFormatter(nls)
                                                                 : nullptr;
    if (f == nullptr)
        return XU_NOSERVICE;
    XUChar area[32];
    size_t length = 0;
    XUStatus st = f->numFormat(f, value, width, precision, style, 0, area, 32, &length, 0, nullptr);
    if (st == XU_OK)
        return placeNumber(area, length, static_cast<size_t>(width), out, room, written);
    if (st != XU_TEXTTOOLONG)
        return st;

    /* A long text needs a scratch block: a kernel without the pool's slots
     * leaves the directive as text, as a missing service does. */
    XUHndlp h = xuKernel;
    if (h == nullptr || h->xuScratchPoolGet == nullptr || h->xuScratchPoolPut == nullptr)
        return XU_NOSERVICE;
    XUPoolh pool = h->xuScratchPoolGet(h);
    if (pool == nullptr)
        return XU_NOMEM;
    auto *big = static_cast<XUChar *>(xumAlloc(pool, length * 2 + 2, 0));
    if (big == nullptr) {
        st = XU_NOMEM;
    } else {
        st = f->numFormat(f, value, width, precision, style, 0, big, length + 1, &length, 0,
                          nullptr);
        if (st == XU_OK)
            st = placeNumber(big, length, static_cast<size_t>(width), out, room, written);
        xumRelease(pool, big);
    }
    h->xuScratchPoolPut(h, pool);
    return st;
}

/* Without a language service the C library writes the same text: printf in
 * the C locale, with the same limits on the field. */
XUStatus formatLocally(double value, int width, int precision, uint32_t style, char *out,
                       size_t room, size_t *written)
{
    constexpr int kMaxField = 1 << 16;
    if (width > kMaxField || precision > kMaxField)
        return XU_ARGERROR;
    char fmt[32];
    char *p = fmt;
    *p++ = '%';
    if (style & XU_NUMFMT_SPACE)
        *p++ = ' ';
    if (style & XU_NUMFMT_PLUS)
        *p++ = '+';
    if (style & XU_NUMFMT_LEFT)
        *p++ = '-';
    if (style & XU_NUMFMT_ZERO)
        *p++ = '0';
    if (style & (XU_NUMFMT_ALT | XU_NUMFMT_ALT_G))
        *p++ = '#';
    *p++ = '*';
    *p++ = '.';
    *p++ = '*';
    *p++ = (style & XU_NUMFMT_HEX_UPPER)     ? 'A'
           : (style & XU_NUMFMT_HEX)         ? 'a'
           : (style & XU_NUMFMT_EXP_UPPER)   ? 'E'
           : (style & XU_NUMFMT_EXP)         ? 'e'
           : (style & XU_NUMFMT_SHORT_UPPER) ? 'G'
           : (style & XU_NUMFMT_SHORT)       ? 'g'
                                             : 'f';
    *p = 0;

    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr))
        return XU_NOSERVICE;
    locale_t previous = uselocale(cLocale);
    char small[64];
    int n = std::snprintf(small, sizeof small, fmt, width, precision, value);
    std::string large;
    if (n >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<size_t>(n) + 1);
        std::snprintf(large.data(), large.size(), fmt, width, precision, value);
    }
    uselocale(previous);
    if (n < 0)
        return XU_FAILED;
    const size_t length = static_cast<size_t>(n);
    *written = length;
    if (length > room)
        return XU_BUFTOOSMALL;
    std::memcpy(out, large.empty() ? small : large.data(), length);
    return XU_OK;
}

} // namespace

extern "C" XUStatus gvFormatFloat(gvFormatSpec *spec, int argType, uint32_t handlerFlags,
                                  char *out, size_t room, size_t *written)
{
    if (spec == nullptr || written == nullptr || spec->argCursor == nullptr)
        return XU_ARGERROR;
    double value;
    if (argType == GV_ARG_DOUBLE)
        value = va_arg(*spec->argCursor, double);
    else if (argType == GV_ARG_LDOUBLE)
        value = static_cast<double>(va_arg(*spec->argCursor, long double));
    else
        return XU_ARGERROR;

    if (std::isnan(value)) {
        *written = 3;
        if (room < 3)
            return XU_BUFTOOSMALL;
        std::memcpy(out, "NaN", 3);
        return XU_OK;
    }
    const uint32_t style = styleOf(spec, handlerFlags);
    /* no width asked for: none passed on, so the text is not padded */
    const int width = (spec->specFlags & GV_FMT_HAS_WIDTH) ? fieldInt(spec->specWidth) : 0;
    const int precision = (spec->specFlags & GV_FMT_HAS_PREC) ? fieldInt(spec->specPrecision) : 6;
    XUNls *nls = xuKernel != nullptr ? xuKernel->nls : nullptr;
    if (nls != nullptr)
        return formatWithService(nls, value, width, precision, style, out, room, written);
    return formatLocally(value, width, precision, style, out, room, written);
}

extern "C" XUStatus gvFormatChar(gvFormatSpec *spec, int argType, uint32_t handlerFlags,
                                 char *out, size_t room, size_t *written)
{
    if (spec == nullptr || written == nullptr || spec->argCursor == nullptr)
        return XU_ARGERROR;
    if (argType != GV_ARG_INT && argType != GV_ARG_XUCHAR)
        return XU_ARGERROR;
    const int arg = va_arg(*spec->argCursor, int);
    char text[8];
    size_t length = 1;
    if (argType == GV_ARG_XUCHAR) {
        const XUChar unit = static_cast<XUChar>(arg);
        length = sizeof text;
        XUStatus st = xuTToNarrowBuf(text, &length, &unit, 1);
        if (!narrowed(st))
            return st;
    } else {
        text[0] = static_cast<char>(arg);
    }
    const size_t width = widthOf(spec);
    const size_t total = width > length ? width : length;
    *written = total;
    if (total > room)
        return XU_BUFTOOSMALL;
    const bool first = (spec->specFlags & GV_FMT_LEFT) || (length == 1 && text[0] == 0);
    const size_t at = first ? 0 : total - length;
    padField(out, total, length, at, fillOf(spec));
    std::memcpy(out + at, text, length);
    return XU_OK;
}

extern "C" XUStatus gvFormatString(gvFormatSpec *spec, int argType, uint32_t handlerFlags,
                                   char *out, size_t room, size_t *written)
{
    if (spec == nullptr || written == nullptr || spec->argCursor == nullptr)
        return XU_ARGERROR;
    if (argType != GV_ARG_TEXT && argType != GV_ARG_TTEXT)
        return XU_ARGERROR;
    const bool bounded = (spec->specFlags & GV_FMT_HAS_PREC) != 0;
    const size_t limit = bounded ? toSize(spec->specPrecision) : SIZE_MAX;
    const size_t width = widthOf(spec);
    const char fill = fillOf(spec);
    const bool left = (spec->specFlags & GV_FMT_LEFT) != 0;

    if (argType == GV_ARG_TEXT) {
        const char *s = va_arg(*spec->argCursor, const char *);
        size_t length = 0;
        if (s == nullptr)
            length = 0;
        else if (!bounded)
            length = std::strlen(s);
        else if (limit <= 16) /* a short bound: cheaper than a call */
            while (length < limit && s[length] != 0)
                ++length;
        else
            length = strnlen(s, limit);
        const size_t total = width > length ? width : length;
        *written = total;
        if (total > room)
            return XU_BUFTOOSMALL;
        const size_t at = left ? 0 : total - length;
        if (total > length)
            padField(out, total, length, at, fill);
        copyBytes(out + at, s, length);
        return XU_OK;
    }

    const XUChar *s = va_arg(*spec->argCursor, const XUChar *);
    size_t units = 0;
    if (s != nullptr)
        while (units < limit && s[units] != 0)
            ++units;
    /* A short text is narrowed once into a local area; a long one is
     * measured first and then narrowed in place. */
    char local[kSliceBytes];
    size_t length = sizeof local;
    const bool small = units <= kSliceUnits;
    XUStatus st = small ? xuTToNarrowBuf(local, &length, s, units) : narrowedSize(s, units, &length);
    if (!narrowed(st))
        return st;
    const size_t total = width > length ? width : length;
    *written = total;
    if (total > room)
        return XU_BUFTOOSMALL;
    const size_t at = left ? 0 : total - length;
    padField(out, total, length, at, fill);
    if (small) {
        if (length > 0)
            std::memcpy(out + at, local, length);
        return XU_OK;
    }
    size_t w = length;
    st = xuTToNarrowBuf(out + at, &w, s, units);
    if (st == XU_OUTFULL)
        return XU_BUFTOOSMALL;
    return narrowed(st) ? XU_OK : st;
}

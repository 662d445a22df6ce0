/*
 * numbers.cc - number texts: the printf-style number formatters (XUChar and
 * UTF-8 output) with their hexadecimal/decimal parse, and the locale texts
 * of doubles and integers that the locale objects use.
 *
 * The formatters follow printf in the C locale whatever locale the host
 * process runs in: the base formatter prints "%f" with them. Being on that
 * hot path, they write finite values in f, e and g on the stack, with exact
 * integer arithmetic for the usual sizes and to_chars beyond; printf itself
 * takes hexadecimal, infinities, NaN, "%#g" and very long fields. Locale
 * texts use the locale's decimal, grouping and minus signs with Western
 * digits.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "nls/nls_internal.h"

namespace xuk::nls {

namespace {

/* Widths and precisions beyond this are refused rather than printed. */
constexpr int kMaxField = 1 << 16;

/* Fields up to this size are written on the stack without printf; the room
 * holds the longest fixed text of a double at that precision. */
constexpr int kFastField = 100;
constexpr size_t kFastRoom = 512;

locale_t cLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

char conversionOf(uint32_t style)
{
    if (style & XU_NUMFMT_EXP_UPPER)
        return 'E';
    if (style & XU_NUMFMT_EXP)
        return 'e';
    if (style & XU_NUMFMT_HEX_UPPER)
        return 'A';
    if (style & XU_NUMFMT_HEX)
        return 'a';
    if (style & XU_NUMFMT_SHORT_UPPER)
        return 'G';
    if (style & XU_NUMFMT_SHORT)
        return 'g';
    return 'f';
}

/* Sign character of a finite value's text, or 0. */
char signOf(double value, uint32_t style)
{
    if (std::signbit(value))
        return '-';
    if (style & XU_NUMFMT_PLUS)
        return '+';
    if (style & XU_NUMFMT_SPACE)
        return ' ';
    return 0;
}

/* Remove trailing fraction zeros, and the point when nothing follows it. */
char *trimFraction(char *first, char *last)
{
    char *dot = static_cast<char *>(std::memchr(first, '.', static_cast<size_t>(last - first)));
    if (dot == nullptr)
        return last;
    while (last > dot + 1 && last[-1] == '0')
        --last;
    return last == dot + 1 ? dot : last;
}

/* Digits of a finite non-negative value for f, e or g (lowercase; g without
 * '#') into [first, last): the end of the text, or nullptr when it does not
 * fit. */
char *digitsOf(double magnitude, char conversion, int precision, bool alt, char *first, char *last)
{
    std::to_chars_result r;
    if (conversion == 'f') {
        r = std::to_chars(first, last, magnitude, std::chars_format::fixed, precision);
        if (r.ec != std::errc())
            return nullptr;
        if (alt && precision == 0) {
            if (r.ptr == last)
                return nullptr;
            *r.ptr++ = '.';
        }
        return r.ptr;
    }
    if (conversion == 'g') {
        /* printf's rule: the exponent of the value rounded to P digits picks
         * the form, then trailing zeros go. */
        const int p = precision == 0 ? 1 : precision;
        r = std::to_chars(first, last, magnitude, std::chars_format::scientific, p - 1);
        if (r.ec != std::errc())
            return nullptr;
        char *e = static_cast<char *>(std::memchr(first, 'e', static_cast<size_t>(r.ptr - first)));
        int x = 0;
        std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, x);
        if (p > x && x >= -4) {
            r = std::to_chars(first, last, magnitude, std::chars_format::fixed, p - 1 - x);
            if (r.ec != std::errc())
                return nullptr;
            return trimFraction(first, r.ptr);
        }
        /* the fraction sits between the first digit and the 'e' */
        char *cut = trimFraction(first, e);
        if (cut == e)
            return r.ptr;
        const size_t tail = static_cast<size_t>(r.ptr - e);
        std::memmove(cut, e, tail);
        return cut + tail;
    }
    r = std::to_chars(first, last, magnitude, std::chars_format::scientific, precision);
    if (r.ec != std::errc())
        return nullptr;
    if (alt && precision == 0) {
        if (r.ptr == last)
            return nullptr;
        std::memmove(first + 2, first + 1, static_cast<size_t>(r.ptr - first - 1));
        first[1] = '.';
        return r.ptr + 1;
    }
    return r.ptr;
}

/* ---- exact decimal digits in 128-bit arithmetic for the common range */

using u128 = unsigned __int128;

constexpr u128 pow10Of(int k)
{
    u128 v = 1;
    for (int i = 0; i < k; ++i)
        v *= 10;
    return v;
}

/* 10^0 .. 10^38, all below 2^127 */
constexpr auto kPow10 = [] {
    std::array<u128, 39> t{};
    for (int i = 0; i < 39; ++i)
        t[static_cast<size_t>(i)] = pow10Of(i);
    return t;
}();

/* Bit lengths of 10^0 .. 10^38. */
constexpr auto kPow10Bits = [] {
    std::array<int, 39> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        int n = 0;
        for (u128 v = kPow10[i]; v != 0; v >>= 1)
            ++n;
        t[i] = n;
    }
    return t;
}();

/* m * 2^e * 10^k rounded to an integer (ties to even, as printf rounds the
 * exact binary value), or false when that does not fit the 128-bit steps or
 * the result does not fit 64 bits. */
bool scaledRound(uint64_t m, int e, int k, uint64_t *q)
{
    constexpr u128 kLimit = u128{1} << 126;
    if (k < -38 || k > 38 || e < -126 || e > 126)
        return false;
    uint64_t small;
    if (k >= 0 && e < 0 && e > -64 &&
        !__builtin_mul_overflow(m, static_cast<uint64_t>(kPow10[static_cast<size_t>(k)]), &small)) {
        /* the common short case in 64 bits */
        const uint64_t half = uint64_t{1} << (-e - 1);
        const uint64_t rest = small & ((half << 1) - 1);
        uint64_t r = small >> -e;
        if (rest > half || (rest == half && (r & 1) != 0))
            ++r;
        *q = r;
        return true;
    }
    u128 num = m;
    if (k > 0) {
        if (m != 0 && 64 - __builtin_clzll(m) + kPow10Bits[static_cast<size_t>(k)] > 126)
            return false;
        num *= kPow10[static_cast<size_t>(k)];
    }
    if (e > 0) {
        if (num >= (kLimit >> e))
            return false;
        num <<= e;
    }
    u128 quotient, rest, den;
    if (k >= 0) {
        if (e >= 0) {
            quotient = num;
            rest = 0;
            den = 1;
        } else {
            den = u128{1} << -e;
            quotient = num >> -e;
            rest = num & (den - 1);
        }
    } else {
        den = kPow10[static_cast<size_t>(-k)];
        if (e < 0) {
            if (den >= (kLimit >> -e))
                return false;
            den <<= -e;
        }
        quotient = num / den;
        rest = num - quotient * den;
    }
    if (quotient >= (u128{1} << 63))
        return false;
    uint64_t r = static_cast<uint64_t>(quotient);
    if (2 * rest > den || (2 * rest == den && (r & 1) != 0))
        ++r;
    *q = r;
    return true;
}

constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                          "25262728293031323334353637383940414243444546474849"
                          "50515253545556575859606162636465666768697071727374"
                          "75767778798081828384858687888990919293949596979899";

/* The number of decimal digits of v. */
int digitCount(uint64_t v)
{
    static constexpr auto kPow10u64 = [] {
        std::array<uint64_t, 20> t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<uint64_t>(kPow10[i]);
        return t;
    }();
    if (v < 10)
        return 1;
    const int bits = 64 - __builtin_clzll(v);
    const int guess = (bits * 1233) >> 12; /* bits * log10(2): the count, or one short */
    return guess + (guess < 20 && v >= kPow10u64[static_cast<size_t>(guess)] ? 1 : 0);
}

/* The last count decimal digits of v (zeros where it has fewer), written in
 * place, two per step, ending just before end; v without them. */
uint64_t putDigits(uint64_t v, int count, char *end)
{
    for (; count >= 2; count -= 2) {
        const size_t pair = static_cast<size_t>(v % 100) * 2;
        v /= 100;
        end -= 2;
        end[0] = kPairs[pair];
        end[1] = kPairs[pair + 1];
    }
    if (count == 1) {
        end[-1] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return v;
}

/* Exponent text of e: 'e', sign, at least two digits. */
char *exponentText(int x, char *p)
{
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    unsigned a = static_cast<unsigned>(x < 0 ? -x : x);
    if (a >= 100)
        *p++ = static_cast<char>('0' + a / 100);
    *p++ = static_cast<char>('0' + a / 10 % 10);
    *p++ = static_cast<char>('0' + a % 10);
    return p;
}

/* The first `count` significant digits of a finite non-negative value,
 * rounded, and the decimal exponent of the first; false outside the range. */
bool significantDigits(uint64_t m, int e, int count, uint64_t *q, int *exponent)
{
    if (m == 0) {
        *q = 0;
        *exponent = 0;
        return true;
    }
    const int bits = 64 - __builtin_clzll(m);
    int x = ((e + bits - 1) * 78913) >> 18; /* floor(log10(2^(e+bits-1))): the value's, or one less */
    const uint64_t low = static_cast<uint64_t>(kPow10[static_cast<size_t>(count - 1)]);
    const uint64_t high = low * 10;
    for (int tries = 0; tries < 3; ++tries) {
        uint64_t r;
        if (!scaledRound(m, e, count - 1 - x, &r))
            return false;
        if (r >= low && r < high) {
            *q = r;
            *exponent = x;
            return true;
        }
        if (r == high) { /* rounded up to the next power of ten */
            *q = low;
            *exponent = x + 1;
            return true;
        }
        x += r < low ? -1 : 1;
    }
    return false;
}

/* Digits of a finite non-negative value for f, e or g (lowercase; g without
 * '#'), exactly as printf writes them, for fields of up to 17 significant or
 * 18 decimal digits and values the 128-bit steps hold; nullptr otherwise
 * (the caller takes the general route). Needs 48 bytes at first. */
char *exactDigits(double magnitude, char conversion, int precision, bool alt, char *first)
{
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0 && (bits & ((uint64_t{1} << 52) - 1)) != 0)
        return nullptr; /* subnormal */
    const uint64_t m = biased == 0 ? 0 : (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int e = m == 0 ? 0 : biased - 1075;
    char *p = first;
    if (conversion == 'f') {
        uint64_t q;
        if (precision > 18 || !scaledRound(m, e, precision, &q))
            return nullptr;
        const int n = std::max(digitCount(q), precision + 1);
        char *point = p + (n - precision);
        char *end = point;
        if (precision > 0 || alt) {
            end = point + 1 + precision;
            q = putDigits(q, precision, end);
            *point = '.';
        }
        putDigits(q, n - precision, point);
        return end;
    }
    const int count = conversion == 'g' ? (precision == 0 ? 1 : precision) : precision + 1;
    uint64_t q;
    int x;
    if (count > 17 || !significantDigits(m, e, count, &q, &x))
        return nullptr;
    if (conversion == 'g' && count > x && x >= -4) {
        if (x >= 0) {
            char *point = p + x + 1;
            char *end = point + 1 + (count - 1 - x);
            putDigits(putDigits(q, count - 1 - x, end), x + 1, point);
            *point = '.';
            return trimFraction(first, end);
        }
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -x - 1; ++i)
            *p++ = '0';
        putDigits(q, count, p + count);
        return trimFraction(first, p + count);
    }
    char *end = p + 1 + count;
    putDigits(putDigits(q, count - 1, end), 1, p + 1);
    p[1] = '.';
    if (conversion == 'g')
        end = trimFraction(first, end);
    else if (count == 1 && !alt)
        --end; /* no point without a fraction */
    return exponentText(x, end);
}

/* The printf text of a finite value for f, e, E, g or G into buf (kFastRoom
 * bytes); 0 when the value, conversion or field takes the printf path. "%#g"
 * stays with printf: the C library drops the zeros of a value that rounds up
 * to the next power of ten there, and its text is the one to keep. */
size_t formatFinite(double value, int width, int precision, uint32_t style, char *buf)
{
    const char conversion = conversionOf(style);
    if (conversion == 'a' || conversion == 'A' || !std::isfinite(value) || width > kFastField ||
        precision > kFastField)
        return 0;
    if (precision < 0)
        precision = 6;
    const bool alt = (style & (XU_NUMFMT_ALT | XU_NUMFMT_ALT_G)) != 0;
    if (alt && (conversion == 'g' || conversion == 'G'))
        return 0;
    char *p = buf;
    if (char sign = signOf(value, style))
        *p++ = sign;
    const char lower = static_cast<char>(conversion | 0x20);
    char *end = exactDigits(std::fabs(value), lower, precision, alt, p);
    if (end == nullptr)
        end = digitsOf(std::fabs(value), lower, precision, alt, p, buf + kFastRoom);
    if (end == nullptr)
        return 0;
    if (conversion == 'E' || conversion == 'G')
        for (char *c = p; c < end; ++c)
            if (*c == 'e')
                *c = 'E';
    size_t n = static_cast<size_t>(end - buf);
    if (width > 0 && static_cast<size_t>(width) > n) {
        const size_t pad = static_cast<size_t>(width) - n;
        if (style & XU_NUMFMT_LEFT) {
            std::memset(end, ' ', pad);
        } else if (style & XU_NUMFMT_ZERO) {
            std::memmove(p + pad, p, static_cast<size_t>(end - p));
            std::memset(p, '0', pad);
        } else {
            std::memmove(buf + pad, buf, n);
            std::memset(buf, ' ', pad);
        }
        n = static_cast<size_t>(width);
    }
    return n;
}

XUStatus formatSlowly(XUNlsNumberFormatter *f, double value, int width, int precision,
                      uint32_t style, void *out, size_t room, size_t *length);
XUStatus deliver(XUNlsNumberFormatter *f, const char *text, size_t n, void *out, size_t room,
                 size_t *length);

XUStatus numFormat(XUNlsNumberFormatter *f, double value, int width, int precision,
                   uint32_t style, int, void *out, size_t room, size_t *length, uint32_t, void *)
{
    if (f == nullptr)
        return XU_ARGERROR;
    char local[kFastRoom];
    size_t n = formatFinite(value, width, precision, style, local);
    if (n == 0)
        return formatSlowly(f, value, width, precision, style, out, room, length);
    return deliver(f, local, n, out, room, length);
}

/* The printf route: values, conversions and fields the stack area does not
 * take. */
[[gnu::noinline]] XUStatus formatSlowly(XUNlsNumberFormatter *f, double value, int width,
                                        int precision, uint32_t style, void *out, size_t room,
                                        size_t *length)
{
    std::string text;
    if (!formatPrintf(value, width, precision, style, text))
        return XU_ARGERROR;
    return deliver(f, text.data(), text.size(), out, room, length);
}

/* The formatter's text in its encoding into the caller's area. */
XUStatus deliver(XUNlsNumberFormatter *f, const char *text, size_t n, void *out, size_t room,
                 size_t *length)
{
    if (length != nullptr)
        *length = n;
    if (n > room)
        return XU_TEXTTOOLONG;
    if (out == nullptr)
        return n == 0 ? XU_OK : XU_ARGERROR;
    if (f->encoding == NLSCEI_UTF16) {
        auto *o = static_cast<XUChar *>(out);
        for (size_t i = 0; i < n; ++i)
            o[i] = static_cast<unsigned char>(text[i]);
    } else {
        std::memcpy(out, text, n);
    }
    return XU_OK;
}

int digitValue(XUChar c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

XUStatus numParse(XUNlsNumberFormatter *, const XUChar *text, size_t units, int base,
                  int64_t *value)
{
    if (text == nullptr || value == nullptr || units == 0 || base < 2 || base > 36)
        return XU_ARGERROR;
    size_t i = 0;
    bool negative = false;
    if (text[0] == u'-' || text[0] == u'+') {
        negative = text[0] == u'-';
        ++i;
    }
    if (i == units)
        return XU_ARGERROR;
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (; i < units; ++i) {
        int d = digitValue(text[i]);
        if (d >= base)
            return XU_ARGERROR;
        if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return XU_ARGERROR;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    *value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return XU_OK;
}

/* Group the integer digits of a plain decimal text in threes. */
std::u16string localize(std::string_view ascii, const NumberSymbols &sym, bool grouping)
{
    std::u16string out;
    size_t i = 0;
    if (!ascii.empty() && ascii[0] == '-') {
        out += sym.minus;
        i = 1;
    }
    size_t intEnd = ascii.find_first_not_of("0123456789", i);
    if (intEnd == std::string_view::npos)
        intEnd = ascii.size();
    bool exponent = ascii.find('e', i) != std::string_view::npos;
    size_t digits = intEnd - i;
    for (size_t k = 0; k < digits; ++k) {
        if (grouping && !exponent && k > 0 && (digits - k) % 3 == 0)
            out += sym.grouping;
        out.push_back(static_cast<char16_t>(ascii[i + k]));
    }
    for (size_t k = intEnd; k < ascii.size(); ++k) {
        if (ascii[k] == '.')
            out += sym.decimal;
        else
            out.push_back(static_cast<char16_t>(ascii[k]));
    }
    return out;
}

} // namespace

bool formatPrintf(double value, int width, int precision, uint32_t style, std::string &out)
{
    if (width > kMaxField || precision > kMaxField)
        return false;
    char fmt[48];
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
    if (width > 0)
        p += std::snprintf(p, 12, "%d", width);
    if (precision >= 0)
        p += std::snprintf(p, 13, ".%d", precision);
    *p++ = conversionOf(style);
    *p = 0;
    locale_t previous = uselocale(cLocale());
    int n = std::snprintf(nullptr, 0, fmt, value);
    if (n >= 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::snprintf(out.data(), out.size(), fmt, value);
        out.resize(static_cast<size_t>(n));
    }
    uselocale(previous);
    return n >= 0;
}

std::u16string formatLocaleDouble(const NumberSymbols &sym, double value, int precision,
                                  bool general, bool grouping)
{
    if (std::isnan(value))
        return u"NaN";
    if (std::isinf(value))
        return value < 0 ? sym.minus + u"\u221E" : std::u16string(u"\u221E");
    int p = precision < 0 ? 6 : std::min(precision, 400);
    std::string buf(800, '\0');
    std::to_chars_result r;
    if (general && precision <= 0)
        r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    else if (general)
        r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general,
                          p);
    else
        r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, p);
    if (r.ec != std::errc())
        return u"NaN";
    return localize(std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())), sym,
                    grouping);
}

std::u16string formatLocaleInteger(const NumberSymbols &sym, int64_t value, int minDigits,
                                   bool grouping)
{
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    size_t want = minDigits > 64 ? 64 : (minDigits < 1 ? 1 : static_cast<size_t>(minDigits));
    if (digits.size() < want)
        digits.insert(0, want - digits.size(), '0');
    if (value < 0)
        digits.insert(0, 1, '-');
    return localize(digits, sym, grouping);
}

void fillNumberSlots(XUNls &nls)
{
    NlsState *st = stateOf(&nls);
    for (XUNlsNumberFormatter *f : {&st->utf16Formatter, &st->utf8Formatter}) {
        f->generic.oven = XU_GENERIC_TAG;
        f->generic.name = "XUNlsNumberFormatter";
        f->generic.destroy = keepObject;
        f->numFormat = numFormat;
        f->numParse = numParse;
    }
    st->utf16Formatter.encoding = NLSCEI_UTF16;
    st->utf8Formatter.encoding = NLSCEI_UTF8;
    nls.nlsNumberFormatter = [](XUNls *n) { return &stateOf(n)->utf16Formatter; };
    nls.nlsFormatterFor = [](XUNls *n, NLScei enc, int, XUNlsNumberFormatter **out) -> XUStatus {
        if (out == nullptr)
            return XU_ARGERROR;
        *out = nullptr;
        NLScei id = canonicalEncoding(enc);
        if (id == NLSCEI_UTF8)
            *out = &stateOf(n)->utf8Formatter;
        else if (id == NLSCEI_UTF16)
            *out = &stateOf(n)->utf16Formatter;
        else
            return XU_NOTSUPPORTED;
        return XU_OK;
    };
}

} // namespace xuk::nls

/*
 * numbers.cc - number texts: the printf-style number formatters (XUChar and
 * UTF-8 output) with their hexadecimal/decimal parse, and the locale texts
 * of doubles and integers that the locale objects use.
 *
 * The formatters follow printf in the C locale whatever locale the host
 * process runs in: the base formatter prints "%f" with them. Locale texts use
 * the locale's decimal, grouping and minus signs with Western digits.
 */
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

#include "nls/nls_internal.h"

namespace xuk::nls {

namespace {

/* Widths and precisions beyond this are refused rather than printed. */
constexpr int kMaxField = 1 << 16;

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

XUStatus numFormat(XUNlsNumberFormatter *f, double value, int width, int precision,
                   uint32_t style, int, void *out, size_t room, size_t *length, uint32_t, void *)
{
    std::string text;
    if (f == nullptr || !formatPrintf(value, width, precision, style, text))
        return XU_ARGERROR;
    if (length != nullptr)
        *length = text.size();
    if (text.size() > room)
        return XU_TEXTTOOLONG;
    if (out == nullptr)
        return text.empty() ? XU_OK : XU_ARGERROR;
    if (f->encoding == NLSCEI_UTF16) {
        auto *o = static_cast<XUChar *>(out);
        for (size_t i = 0; i < text.size(); ++i)
            o[i] = static_cast<unsigned char>(text[i]);
    } else {
        std::copy(text.begin(), text.end(), static_cast<char *>(out));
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

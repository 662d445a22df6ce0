/*
 * locale_scan.cc - what a locale reads: integers and doubles at the start of
 * an XUChar text.
 *
 * Grammar of an integer: blanks, an optional sign ('+', '-' or the locale's
 * minus), then decimal digits (any script's), or with the "number" scanners
 * also "0x" and hexadecimal digits. With XU_SCAN_GROUPING the locale's
 * grouping sign may stand between two digits. A double adds the locale's
 * decimal sign, a fraction and an exponent, or reads "inf", "infinity" or
 * "nan" in any case. consumed counts the units read, leading blanks too.
 */
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "nls/locale_object.h"
#include "gvnothrow.hh"

namespace xuk::nls {

namespace {

struct ScanRules {
    bool hex = false;         /* "0x" prefix accepted */
    bool grouping = false;    /* grouping signs between digits */
    bool whole = false;       /* only trailing blanks may follow */
    bool skipToDigits = false; /* skip whatever stands before the number */
    bool sign = true;         /* a minus sign is accepted */
};

struct Scanned {
    uint64_t magnitude = 0;
    bool negative = false;
    size_t consumed = 0;
};

/* ASCII is answered without the character database: among its characters
 * only the space separates and only 0-9 are digits. */
bool isBlank(XUChar c)
{
    if (c < 0x80)
        return c == u' ' || c == u'\t';
    return u_charType(c) == U_SPACE_SEPARATOR;
}

int decimalDigit(XUChar c)
{
    if (c < 0x80)
        return c >= u'0' && c <= u'9' ? c - u'0' : -1;
    int32_t d = u_charDigitValue(c);
    return (d >= 0 && d <= 9 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) ? d : -1;
}

int hexDigit(XUChar c)
{
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return decimalDigit(c);
}

bool startsWith(const XUChar *text, size_t units, size_t at, const std::u16string &what)
{
    return !what.empty() && at + what.size() <= units &&
           std::equal(what.begin(), what.end(), text + at);
}

/* The length of a minus or plus sign at `at`, 0 when none. */
size_t signAt(const LocaleObject &loc, const XUChar *text, size_t units, size_t at, bool &negative)
{
    if (at >= units)
        return 0;
    if (text[at] == u'+') {
        negative = false;
        return 1;
    }
    if (text[at] == u'-' || text[at] == 0x2212) {
        negative = true;
        return 1;
    }
    if (startsWith(text, units, at, loc.symbols.minus)) {
        negative = true;
        return loc.symbols.minus.size();
    }
    return 0;
}

/* The length of a grouping sign at `at` (a locale whose sign is a kind of
 * space also takes a plain or no-break space). */
size_t groupingAt(const LocaleObject &loc, const XUChar *text, size_t units, size_t at)
{
    if (startsWith(text, units, at, loc.symbols.grouping))
        return loc.symbols.grouping.size();
    bool spaceLike = loc.symbols.grouping.size() == 1 && isBlank(loc.symbols.grouping[0]);
    if (spaceLike && at < units && (text[at] == u' ' || text[at] == 0x00A0))
        return 1;
    return 0;
}

XUStatus scan(const LocaleObject &loc, const XUChar *text, size_t units, const ScanRules &rules,
              Scanned &out)
{
    if (text == nullptr && units != 0)
        return XU_ARGERROR;
    size_t i = 0;
    while (i < units && isBlank(text[i]))
        ++i;
    if (rules.skipToDigits) {
        for (; i < units; ++i) {
            bool neg = false;
            size_t s = rules.sign ? signAt(loc, text, units, i, neg) : 0;
            if (decimalDigit(text[i]) >= 0 || (s > 0 && i + s < units && decimalDigit(text[i + s]) >= 0))
                break;
        }
    }
    bool negative = false;
    size_t s = signAt(loc, text, units, i, negative);
    if (s > 0 && (negative && !rules.sign))
        return XU_ARGERROR;
    i += s;
    unsigned base = 10;
    if (rules.hex && i + 2 < units && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        hexDigit(text[i + 2]) >= 0) {
        base = 16;
        i += 2;
    }
    uint64_t v = 0;
    size_t digits = 0;
    while (i < units) {
        int d = base == 16 ? hexDigit(text[i]) : decimalDigit(text[i]);
        if (d < 0) {
            size_t g = (rules.grouping && digits > 0) ? groupingAt(loc, text, units, i) : 0;
            if (g > 0 && i + g < units && decimalDigit(text[i + g]) >= 0) {
                i += g;
                continue;
            }
            break;
        }
        if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base)
            return XU_ARGERROR; /* beyond 64 bits */
        v = v * base + static_cast<uint64_t>(d);
        ++digits;
        ++i;
    }
    if (digits == 0)
        return XU_ARGERROR;
    if (rules.whole) {
        size_t j = i;
        while (j < units && isBlank(text[j]))
            ++j;
        if (j != units)
            return XU_ARGERROR;
        i = j;
    }
    out.magnitude = v;
    out.negative = negative;
    out.consumed = i;
    return XU_OK;
}

XUStatus scanSigned(XUNlsLocale *pub, const XUChar *text, size_t units, ScanRules rules,
                    int flags, int64_t *value, size_t *consumed)
{
    LocaleObject *loc = localeOf(pub);
    if (loc == nullptr)
        return XU_NOLOCALE;
    if (value == nullptr)
        return XU_ARGERROR;
    rules.grouping = (flags & XU_SCAN_GROUPING) != 0;
    Scanned r;
    XUStatus st = scan(*loc, text, units, rules, r);
    if (st != XU_OK)
        return st;
    uint64_t limit = r.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (r.magnitude > limit)
        return XU_ARGERROR;
    *value = r.negative ? static_cast<int64_t>(0 - r.magnitude) : static_cast<int64_t>(r.magnitude);
    if (consumed != nullptr)
        *consumed = r.consumed;
    return XU_OK;
}

XUStatus scanNumber(XUNlsLocale *l, const XUChar *t, size_t n, int f, int64_t *v, size_t *c)
{
    ScanRules r;
    r.hex = true;
    r.whole = true;
    return scanSigned(l, t, n, r, f, v, c);
}

XUStatus scanNumberOther(XUNlsLocale *l, const XUChar *t, size_t n, int f, int64_t *v, size_t *c)
{
    ScanRules r;
    r.hex = true;
    return scanSigned(l, t, n, r, f, v, c);
}

XUStatus scanInt(XUNlsLocale *l, const XUChar *t, size_t n, int f, int64_t *v, size_t *c)
{
    ScanRules r;
    r.whole = true;
    return scanSigned(l, t, n, r, f, v, c);
}

XUStatus scanIntOther(XUNlsLocale *l, const XUChar *t, size_t n, int f, int64_t *v, size_t *c)
{
    return scanSigned(l, t, n, ScanRules{}, f, v, c);
}

XUStatus scanNext(XUNlsLocale *l, const XUChar *t, size_t n, int f, int64_t *v, size_t *c)
{
    ScanRules r;
    r.skipToDigits = true;
    return scanSigned(l, t, n, r, f, v, c);
}

XUStatus scanUnsigned(XUNlsLocale *pub, const XUChar *text, size_t units, int flags,
                      uint64_t *value, size_t *consumed)
{
    LocaleObject *loc = localeOf(pub);
    if (loc == nullptr)
        return XU_NOLOCALE;
    if (value == nullptr)
        return XU_ARGERROR;
    ScanRules rules;
    rules.sign = false;
    rules.grouping = (flags & XU_SCAN_GROUPING) != 0;
    Scanned r;
    XUStatus st = scan(*loc, text, units, rules, r);
    if (st != XU_OK)
        return st;
    *value = r.magnitude;
    if (consumed != nullptr)
        *consumed = r.consumed;
    return XU_OK;
}

bool matchWord(const XUChar *text, size_t units, size_t at, const char *word)
{
    size_t n = std::char_traits<char>::length(word);
    if (at + n > units)
        return false;
    for (size_t k = 0; k < n; ++k) {
        XUChar c = text[at + k];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<XUChar>(c + 32);
        if (c != static_cast<unsigned char>(word[k]))
            return false;
    }
    return true;
}

XUStatus scanDouble(XUNlsLocale *pub, const XUChar *text, size_t units, double *value,
                    size_t *consumed, int)
{
    LocaleObject *loc = localeOf(pub);
    if (loc == nullptr)
        return XU_NOLOCALE;
    if (value == nullptr || (text == nullptr && units != 0))
        return XU_ARGERROR;
    size_t i = 0;
    while (i < units && isBlank(text[i]))
        ++i;
    bool negative = false;
    i += signAt(*loc, text, units, i, negative);
    std::string ascii = negative ? "-" : "";
    /* Only a text going on with a letter can be one of the words. */
    const XUChar lead = i < units ? text[i] : 0;
    const bool word = lead == u'i' || lead == u'I' || lead == u'n' || lead == u'N';
    if (word && (matchWord(text, units, i, "infinity") || matchWord(text, units, i, "inf"))) {
        i += matchWord(text, units, i, "infinity") ? 8 : 3;
        *value = negative ? -HUGE_VAL : HUGE_VAL;
    } else if (word && matchWord(text, units, i, "nan")) {
        i += 3;
        *value = std::numeric_limits<double>::quiet_NaN();
    } else {
        size_t digits = 0;
        for (; i < units && decimalDigit(text[i]) >= 0; ++i, ++digits)
            ascii.push_back(static_cast<char>('0' + decimalDigit(text[i])));
        if (startsWith(text, units, i, loc->symbols.decimal)) {
            /* The fraction is kept when there is a digit on either side. */
            size_t j = i + loc->symbols.decimal.size();
            size_t mark = ascii.size(), fraction = 0;
            ascii.push_back('.');
            for (; j < units && decimalDigit(text[j]) >= 0; ++j, ++fraction)
                ascii.push_back(static_cast<char>('0' + decimalDigit(text[j])));
            if (digits > 0 || fraction > 0) {
                digits += fraction;
                i = j;
            } else {
                ascii.resize(mark);
            }
        }
        if (digits == 0)
            return XU_ARGERROR;
        if (i < units && (text[i] == u'e' || text[i] == u'E')) {
            /* The exponent is kept when it has a digit. */
            size_t j = i + 1;
            size_t mark = ascii.size(), expDigits = 0;
            ascii.push_back('e');
            if (j < units && (text[j] == u'+' || text[j] == u'-'))
                ascii.push_back(static_cast<char>(text[j++]));
            for (; j < units && decimalDigit(text[j]) >= 0; ++j, ++expDigits)
                ascii.push_back(static_cast<char>('0' + decimalDigit(text[j])));
            if (expDigits > 0)
                i = j;
            else
                ascii.resize(mark);
        }
        double v = 0;
        auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
        if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size())
            return XU_ARGERROR; /* out of the double's range */
        *value = v;
    }
    if (consumed != nullptr)
        *consumed = i;
    return XU_OK;
}

} // namespace

void fillLocaleScanSlots(XUNlsLocale &loc)
{
    loc.scanNumber = gvNoThrowSlot<scanNumber>;
    loc.scanNumberOther = gvNoThrowSlot<scanNumberOther>;
    loc.scanInt = gvNoThrowSlot<scanInt>;
    loc.scanIntOther = gvNoThrowSlot<scanIntOther>;
    loc.localeTextToDouble = gvNoThrowSlot<scanDouble>;
    loc.localeTextToInt64 = gvNoThrowSlot<scanIntOther>;
    loc.localeTextToInt64Next = gvNoThrowSlot<scanNext>;
    loc.localeTextToUInt64 = gvNoThrowSlot<scanUnsigned>;
}

} // namespace xuk::nls

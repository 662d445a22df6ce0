/*
 * msgformat.cc - the kernel's formatter: printf over XUChar format text.
 *
 * Directives: %[flags][width][.precision][length]conversion with
 *   flags      - + blank 0 #, and U (the text argument is UTF-8)
 *   width      digits or * (a negative * width means left-justified)
 *   precision  digits or * (a negative * precision is ignored)
 *   length     hh h l ll z j t L; l is 64-bit as on Linux
 *   conversion d i u o x X c s p f F e E g G a A %, and z: N blanks for %Nz
 * Text arguments: %s and %ls are XUChar, %hs and %Us narrow UTF-8; a precision
 * bounds the units read (bytes for narrow text). A NULL text prints "(null)",
 * except with an explicit precision of 0, which prints nothing. %c takes one
 * XUChar passed as int (%lc and %llc a 64-bit code point). %n writes nothing
 * and only consumes its pointer. Anything else is copied as written.
 *
 * Numbers are laid out by the C library; with a locale the decimal separator
 * of floating-point numbers is the locale's (digits and grouping stay ASCII).
 */
#include <unicode/unum.h>

#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>

#include <sys/types.h>

#include "kernel.h"

namespace xuk {

namespace {

/* Widths and precisions beyond this are clamped: nothing legitimate needs
 * more, and it keeps a hostile format from asking for gigabytes. */
constexpr int kMaxField = 1 << 20;

enum class Len { None, Char, Short, Long, LongLong, Size, Max, Diff, LongDouble };

/* The argument list travels by reference so every helper reads on from
 * where the last one stopped. */
struct Args {
    va_list ap;
};

struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    bool utf8 = false;
    int width = 0;
    int precision = -1;
    Len len = Len::None;
};

/* The decimal separator of a locale, looked up once per formatting call. */
class DecimalSeparator {
public:
    explicit DecimalSeparator(XUNlsLocale *locale) : locale_(locale) {}

    const std::u16string &get()
    {
        if (!resolved_) {
            resolved_ = true;
            lookup();
        }
        return sep_;
    }

private:
    void lookup()
    {
        if (locale_ == nullptr || locale_->localeName == nullptr)
            return;
        XUChar name[64];
        size_t units = 0;
        if (locale_->localeName(locale_, name, 63, &units) != XU_OK || units == 0 || units > 63)
            return;
        std::string narrowName = toUtf8(name, units);
        UErrorCode err = U_ZERO_ERROR;
        UNumberFormat *nf = unum_open(UNUM_DECIMAL, nullptr, 0, narrowName.c_str(), nullptr, &err);
        if (U_FAILURE(err) || nf == nullptr)
            return;
        UChar sym[8];
        int32_t n = unum_getSymbol(nf, UNUM_DECIMAL_SEPARATOR_SYMBOL, sym, 8, &err);
        if (U_SUCCESS(err) && n > 0 && n < 8)
            sep_.assign(reinterpret_cast<const char16_t *>(sym), static_cast<size_t>(n));
        unum_close(nf);
    }

    XUNlsLocale *locale_;
    bool resolved_ = false;
    std::u16string sep_ = u".";
};

void pad(std::u16string &out, size_t n)
{
    out.append(n, u' ');
}

/* Text already converted to XUChar, laid out in its field. */
void putField(std::u16string &out, const char16_t *text, size_t units, const Directive &s)
{
    size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
    size_t fill = width > units ? width - units : 0;
    if (!s.left)
        pad(out, fill);
    out.append(text, units);
    if (s.left)
        pad(out, fill);
}

/* ASCII from the C library, widened unit by unit. */
void putAscii(std::u16string &out, const char *text, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(text[i]));
}

/* The directive re-built for snprintf: flags, resolved width and precision,
 * the given length modifier and conversion. */
std::string cFormat(const Directive &s, const char *length, char conv)
{
    std::string f = "%";
    if (s.left)
        f += '-';
    if (s.plus)
        f += '+';
    if (s.space)
        f += ' ';
    if (s.zero)
        f += '0';
    if (s.alt)
        f += '#';
    if (s.width > 0)
        f += std::to_string(s.width);
    if (s.precision >= 0)
        f += '.' + std::to_string(s.precision);
    f += length;
    f += conv;
    return f;
}

template <typename T>
void putNumber(std::u16string &out, const Directive &s, const char *length, char conv, T value,
               DecimalSeparator *sep = nullptr)
{
    std::string f = cFormat(s, length, conv);
    char small[128];
    int n = std::snprintf(small, sizeof small, f.c_str(), value);
    if (n < 0)
        return;
    std::string big;
    const char *text = small;
    if (static_cast<size_t>(n) >= sizeof small) {
        big.resize(static_cast<size_t>(n) + 1);
        std::snprintf(big.data(), big.size(), f.c_str(), value);
        text = big.data();
    }
    if (sep == nullptr) {
        putAscii(out, text, static_cast<size_t>(n));
        return;
    }
    /* Only the radix point changes; inf and nan have none. */
    const char *dot = static_cast<const char *>(std::memchr(text, '.', static_cast<size_t>(n)));
    if (dot == nullptr) {
        putAscii(out, text, static_cast<size_t>(n));
        return;
    }
    putAscii(out, text, static_cast<size_t>(dot - text));
    out += sep->get();
    putAscii(out, dot + 1, static_cast<size_t>(n) - static_cast<size_t>(dot - text) - 1);
}

int64_t signedArg(Args &a, Len len)
{
    switch (len) {
    case Len::Char:
        return static_cast<signed char>(va_arg(a.ap, int));
    case Len::Short:
        return static_cast<short>(va_arg(a.ap, int));
    case Len::Long:
    case Len::LongLong:
    case Len::Max:
    case Len::LongDouble:
        return va_arg(a.ap, long long);
    case Len::Size:
        return va_arg(a.ap, ssize_t);
    case Len::Diff:
        return va_arg(a.ap, ptrdiff_t);
    case Len::None:
        break;
    }
    return va_arg(a.ap, int);
}

uint64_t unsignedArg(Args &a, Len len)
{
    switch (len) {
    case Len::Char:
        return static_cast<unsigned char>(va_arg(a.ap, unsigned));
    case Len::Short:
        return static_cast<unsigned short>(va_arg(a.ap, unsigned));
    case Len::Long:
    case Len::LongLong:
    case Len::Max:
    case Len::LongDouble:
        return va_arg(a.ap, unsigned long long);
    case Len::Size:
        return va_arg(a.ap, size_t);
    case Len::Diff:
        return static_cast<uint64_t>(va_arg(a.ap, ptrdiff_t));
    case Len::None:
        break;
    }
    return va_arg(a.ap, unsigned);
}

void putText(std::u16string &out, Args &a, const Directive &s)
{
    bool narrow = s.utf8 || s.len == Len::Short || s.len == Len::Char;
    if (narrow) {
        const char *t = va_arg(a.ap, const char *);
        if (t == nullptr) {
            if (s.precision != 0)
                putField(out, u"(null)", 6, s);
            else
                putField(out, u"", 0, s);
            return;
        }
        size_t bytes = s.precision >= 0 ? strnlen(t, static_cast<size_t>(s.precision)) : strlen(t);
        std::u16string wide = toU16(std::string_view(t, bytes));
        putField(out, wide.data(), wide.size(), s);
        return;
    }
    const XUChar *t = va_arg(a.ap, const XUChar *);
    if (t == nullptr) {
        if (s.precision != 0)
            putField(out, u"(null)", 6, s);
        else
            putField(out, u"", 0, s);
        return;
    }
    size_t units = 0;
    if (s.precision >= 0) {
        while (units < static_cast<size_t>(s.precision) && t[units] != 0)
            ++units;
    } else {
        units = u16len(t);
    }
    putField(out, t, units, s);
}

void putChar(std::u16string &out, Args &a, const Directive &s)
{
    uint64_t cp;
    if (s.len == Len::Long || s.len == Len::LongLong)
        cp = va_arg(a.ap, unsigned long long);
    else
        cp = static_cast<uint32_t>(va_arg(a.ap, int));
    char16_t units[2];
    size_t n = 1;
    if (cp < 0x10000) {
        units[0] = static_cast<char16_t>(cp);
    } else if (cp <= 0x10FFFF) {
        cp -= 0x10000;
        units[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        n = 2;
    } else {
        units[0] = 0xFFFD;
    }
    putField(out, units, n, s);
}

/* Digits of a width or precision, clamped. */
int readDigits(const XUChar *fmt, size_t n, size_t &i)
{
    int v = 0;
    while (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
        if (v < kMaxField)
            v = v * 10 + (fmt[i] - u'0');
        ++i;
    }
    return v > kMaxField ? kMaxField : v;
}

int clampField(int v) { return v > kMaxField ? kMaxField : v; }

bool isIntConversion(XUChar c)
{
    return c == u'd' || c == u'i' || c == u'u' || c == u'o' || c == u'x' || c == u'X';
}

/* Parse and perform one directive starting after its '%'. Returns the index
 * after the directive. */
size_t directive(std::u16string &out, const XUChar *fmt, size_t n, size_t start, Args &a,
                 DecimalSeparator &sep, bool haveLocale)
{
    Directive s;
    size_t i = start;
    for (; i < n; ++i) {
        XUChar c = fmt[i];
        if (c == u'-')
            s.left = true;
        else if (c == u'+')
            s.plus = true;
        else if (c == u' ')
            s.space = true;
        else if (c == u'0')
            s.zero = true;
        else if (c == u'#')
            s.alt = true;
        else if (c == u'U')
            s.utf8 = true;
        else
            break;
    }
    if (i < n && fmt[i] == u'*') {
        int w = va_arg(a.ap, int);
        if (w < 0) {
            s.left = true;
            w = w == INT_MIN ? kMaxField : -w;
        }
        s.width = clampField(w);
        ++i;
    } else {
        s.width = readDigits(fmt, n, i);
    }
    if (i < n && fmt[i] == u'.') {
        ++i;
        if (i < n && fmt[i] == u'*') {
            int p = va_arg(a.ap, int);
            s.precision = p < 0 ? -1 : clampField(p);
            ++i;
        } else {
            s.precision = readDigits(fmt, n, i);
        }
    }
    bool blanks = false;
    for (bool more = true; more && i < n;) {
        switch (fmt[i]) {
        case u'h':
            s.len = s.len == Len::Short ? Len::Char : Len::Short;
            ++i;
            break;
        case u'l':
            s.len = s.len == Len::Long ? Len::LongLong : Len::Long;
            ++i;
            break;
        case u'q':
            s.len = Len::LongLong;
            ++i;
            break;
        case u'j':
            s.len = Len::Max;
            ++i;
            break;
        case u't':
            s.len = Len::Diff;
            ++i;
            break;
        case u'L':
            s.len = Len::LongDouble;
            ++i;
            break;
        case u'U':
            s.utf8 = true;
            ++i;
            break;
        case u'z':
            /* %zu is a size; %3z on its own is three blanks. */
            if (i + 1 < n && isIntConversion(fmt[i + 1])) {
                s.len = Len::Size;
                ++i;
            } else {
                blanks = true;
                more = false;
            }
            break;
        default:
            more = false;
        }
    }
    if (i >= n) {
        /* A cut directive is copied as written. */
        out.push_back(u'%');
        out.append(fmt + start, n - start);
        return n;
    }
    XUChar conv = fmt[i++];
    if (blanks) {
        pad(out, static_cast<size_t>(s.width));
        return i;
    }
    const char *ll = "ll";
    switch (conv) {
    case u'%':
        out.push_back(u'%');
        break;
    case u'd':
    case u'i':
        putNumber(out, s, ll, static_cast<char>(conv), static_cast<long long>(signedArg(a, s.len)));
        break;
    case u'u':
    case u'o':
    case u'x':
    case u'X':
        putNumber(out, s, ll, static_cast<char>(conv),
                  static_cast<unsigned long long>(unsignedArg(a, s.len)));
        break;
    case u'c':
        putChar(out, a, s);
        break;
    case u's':
    case u'S':
        putText(out, a, s);
        break;
    case u'p': {
        Directive p = s;
        p.precision = -1;
        p.zero = p.plus = p.space = p.alt = false;
        putNumber(out, p, "", 'p', va_arg(a.ap, void *));
        break;
    }
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        if (s.len == Len::LongDouble)
            putNumber(out, s, "L", static_cast<char>(conv), va_arg(a.ap, long double),
                      haveLocale ? &sep : nullptr);
        else
            putNumber(out, s, "", static_cast<char>(conv), va_arg(a.ap, double),
                      haveLocale ? &sep : nullptr);
        break;
    case u'n':
        (void)va_arg(a.ap, void *);
        break;
    default:
        out.push_back(u'%');
        out.append(fmt + start, i - start);
        break;
    }
    return i;
}

} // namespace

void formatAppend(std::u16string &out, const XUChar *fmt, size_t units, va_list args,
                  XUNlsLocale *locale)
{
    if (fmt == nullptr)
        return;
    size_t n = units != 0 ? units : u16len(fmt);
    Args a;
    va_copy(a.ap, args);
    DecimalSeparator sep(locale);
    size_t i = 0;
    while (i < n) {
        size_t pct = i;
        while (pct < n && fmt[pct] != u'%')
            ++pct;
        out.append(fmt + i, pct - i);
        if (pct >= n)
            break;
        i = directive(out, fmt, n, pct + 1, a, sep, locale != nullptr);
    }
    va_end(a.ap);
}

} // namespace xuk

/*
 * format.cc - the compiler's formatter. Flags, width, precision and one
 * length modifier, then one of d i u o x X c s p P n.
 */
#include "format.h"

#include <cstring>

namespace imc {

// Expands printf-style formats one character at a time. drive copies plain text and hands what
// follows a '%' to formatOne, which reads the whole conversion, takes its arguments and sends the
// result through a PutChar callback. Storing and counting differ only in that callback, so a
// counting pass over the same format and arguments gives the length a storing pass writes. The
// sink's count is at once the write position, the value %n stores and the drivers' result. Storing
// checks no bound, so the buffer must hold that count plus a NUL.
void putStore(char c, FormatSink *sink)
{
    sink->out[sink->count++] = c;
}

// Leaves out untouched, so a counting pass can keep it NULL.
void putCount(char c, FormatSink *sink)
{
    ++sink->count;
}

namespace {

struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    int width = 0;
    int precision = -1; /* -1: none */
    bool half = false;
};

void repeat(char c, int n, PutChar put, FormatSink *sink)
{
    for (; n > 0; --n)
        put(c, sink);
}

void text(const char *s, size_t n, PutChar put, FormatSink *sink)
{
    for (size_t i = 0; i < n; ++i)
        put(s[i], sink);
}

/* Sign, prefix and digits, padded to the width. */
void emitNumber(const Spec &sp, char sign, const char *prefix, const char *digits,
                size_t digitCount, PutChar put, FormatSink *sink)
{
    size_t prefixLen = std::strlen(prefix);
    int body = static_cast<int>((sign != 0 ? 1 : 0) + prefixLen + digitCount);
    int pad = sp.width > body ? sp.width - body : 0;
    // A precision or '-' switches the zero fill off. %08d of -42 has body 3 and pad 5, and the
    // sign goes out before the zeros: -0000042.
    bool zeroPad = sp.zero && !sp.left && sp.precision < 0;
    if (!sp.left && !zeroPad)
        repeat(' ', pad, put, sink);
    if (sign != 0)
        put(sign, sink);
    if (zeroPad)
        repeat('0', pad, put, sink);
    text(prefix, prefixLen, put, sink);
    text(digits, digitCount, put, sink);
    if (sp.left)
        repeat(' ', pad, put, sink);
}

/* The digits of value in base, at least minDigits of them (zero-filled);
 * written right-aligned into buf, the start returned. */
const char *digitsOf(uint64_t value, unsigned base, bool upper, int minDigits, char *end,
                     size_t room, size_t *count)
{
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char *p = end;
    size_t n = 0;
    // Digits come out lowest first, so p moves down from end, one past the buffer. A value of 0
    // writes none here and gets its '0' from the fill below, unless minDigits is 0. 255 in base 16
    // with minDigits 4 gives ff, then 00ff.
    while (value != 0 && n < room) {
        *--p = set[value % base];
        value /= base;
        ++n;
    }
    while (static_cast<int>(n) < minDigits && n < room) {
        *--p = '0';
        ++n;
    }
    *count = n;
    return p;
}

void emitPadded(const Spec &sp, const char *s, size_t n, PutChar put, FormatSink *sink)
{
    int pad = sp.width > static_cast<int>(n) ? sp.width - static_cast<int>(n) : 0;
    char fill = sp.zero && sp.precision < 0 ? '0' : ' ';
    if (!sp.left)
        repeat(fill, pad, put, sink);
    text(s, n, put, sink);
    if (sp.left)
        repeat(' ', pad, put, sink);
}

} // namespace

const char *formatOne(const char *spec, va_list *args, PutChar put, FormatSink *sink)
{
    Spec sp;
    const char *p = spec;
    for (;; ++p) {
        if (*p == '-')
            sp.left = true;
        else if (*p == '0')
            sp.zero = true;
        else if (*p == '+')
            sp.plus = true;
        else if (*p == ' ')
            sp.space = true;
        else if (*p == '#')
            sp.alt = true;
        else
            break;
    }
    /* The text is read whole before any argument is taken, so that an
     * unknown conversion consumes nothing. */
    bool widthStar = false;
    bool precisionStar = false;
    if (*p == '*') {
        widthStar = true;
        ++p;
    } else {
        // Capped at every digit, so the next multiplication by 10 cannot overflow however long the
        // run is.
        for (; *p >= '0' && *p <= '9'; ++p)
            sp.width = sp.width * 10 + (*p - '0') > 100000 ? 100000 : sp.width * 10 + (*p - '0');
    }
    if (*p == '.') {
        ++p;
        // A '.' without digits means precision 0, not none: %.s writes no characters of its text.
        sp.precision = 0;
        if (*p == '*') {
            precisionStar = true;
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p)
                sp.precision = sp.precision * 10 + (*p - '0') > 100000
                                   ? 100000
                                   : sp.precision * 10 + (*p - '0');
        }
    }
    if (*p == 'h') {
        sp.half = true;
        ++p;
    } else if (*p == 'l' || *p == 'L') {
        // l and L change nothing: d, u, o and x still take 32 bits. One letter is read, so in %lld
        // the second l is the conversion and is refused.
        ++p;
    }
    char conv = *p;
    // strchr also finds the terminating NUL, so a spec that ends early needs the test for 0.
    if (std::strchr("diuoxXcspPn", conv) == nullptr || conv == 0)
        return nullptr;

    if (widthStar) {
        int w = va_arg(*args, int);
        // A negative width means '-' and its absolute value; INT32_MIN has none in an int, so it
        // goes to INT32_MAX and then to the cap.
        if (w < 0) {
            sp.left = true;
            w = w == INT32_MIN ? INT32_MAX : -w;
        }
        sp.width = w > 100000 ? 100000 : w;
    }
    if (precisionStar) {
        int pr = va_arg(*args, int);
        sp.precision = pr < 0 ? -1 : (pr > 100000 ? 100000 : pr);
    }

    char buf[80];
    char *end = buf + sizeof buf;
    size_t n = 0;
    const char *digits;
    switch (conv) {
    case 'd':
    case 'i': {
        int32_t v = va_arg(*args, int32_t);
        // Widened before it is negated, so -2147483648 gives 2147483648 instead of overflowing.
        uint64_t mag = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v))
                             : static_cast<uint64_t>(v);
        char sign = v < 0 ? '-' : sp.plus ? '+' : sp.space ? ' ' : 0;
        int minDigits = sp.precision < 0 ? 1 : sp.precision;
        digits = digitsOf(mag, 10, false, minDigits > 64 ? 64 : minDigits, end, sizeof buf, &n);
        emitNumber(sp, sign, "", digits, n, put, sink);
        break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        uint32_t v = va_arg(*args, uint32_t);
        // h keeps the low 16 bits: 0x12345 under %hx prints 2345.
        if (sp.half)
            v = static_cast<uint16_t>(v);
        unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        int minDigits = sp.precision < 0 ? 1 : sp.precision;
        digits = digitsOf(v, base, conv == 'X', minDigits > 64 ? 64 : minDigits, end, sizeof buf,
                          &n);
        const char *prefix = "";
        if (sp.alt)
            prefix = conv == 'o' ? "0" : conv == 'x' ? "0x" : conv == 'X' ? "0X" : "";
        emitNumber(sp, 0, prefix, digits, n, put, sink);
        break;
    }
    case 'p':
    case 'P': {
        uint64_t v = va_arg(*args, uint64_t);
        // At least eight digits by default and no prefix: 0x1234 prints as 00001234.
        int minDigits = sp.precision < 0 ? 8 : sp.precision;
        digits = digitsOf(v, 16, conv == 'P', minDigits > 64 ? 64 : minDigits, end, sizeof buf,
                          &n);
        emitNumber(sp, 0, "", digits, n, put, sink);
        break;
    }
    case 'c': {
        char c = static_cast<char>(va_arg(*args, int));
        emitPadded(sp, &c, 1, put, sink);
        break;
    }
    case 's': {
        const char *s = va_arg(*args, const char *);
        if (s == nullptr) {
            static const char kNull[] = "***NULL POINTER***";
            emitPadded(sp, kNull, sizeof kNull - 1, put, sink);
        } else {
            // With a precision the text needs no NUL, as strnlen looks no further than that many
            // bytes.
            size_t len = sp.precision < 0 ? std::strlen(s)
                                          : strnlen(s, static_cast<size_t>(sp.precision));
            emitPadded(sp, s, len, put, sink);
        }
        break;
    }
    case 'n':
        if (sp.half)
            *va_arg(*args, short *) = static_cast<short>(sink->count);
        else
            *va_arg(*args, int *) = static_cast<int>(sink->count);
        break;
    }
    return p + 1;
}

namespace {

int32_t drive(const char *format, va_list args, PutChar put, FormatSink *sink)
{
    // A real va_list is needed here, because formatOne takes its address to advance it from one
    // conversion to the next. The caller's list stays where it was.
    va_list ap;
    va_copy(ap, args);
    for (const char *p = format; p != nullptr && *p != 0;) {
        if (*p != '%') {
            put(*p++, sink);
            continue;
        }
        if (p[1] == '%') {
            put('%', sink);
            p += 2;
            continue;
        }
        const char *next = p[1] != 0 ? formatOne(p + 1, &ap, put, sink) : nullptr;
        if (next != nullptr) {
            p = next;
        } else {
            // Only the '%' is copied here; the rest of the unknown conversion passes through the
            // loop as plain text.
            put('%', sink);
            ++p;
        }
    }
    va_end(ap);
    return static_cast<int32_t>(sink->count);
}

} // namespace

int32_t vformatInto(char *out, const char *format, va_list args)
{
    FormatSink sink;
    sink.out = out;
    int32_t n = drive(format, args, putStore, &sink);
    out[sink.count] = 0;
    return n;
}

int32_t vformatCount(const char *format, va_list args)
{
    FormatSink sink;
    return drive(format, args, putCount, &sink);
}

int32_t formatCount(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = vformatCount(format, ap);
    va_end(ap);
    return n;
}

} // namespace imc

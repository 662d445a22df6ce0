/*
 * format_engine.cc - the formatter's driver: the conversion tables, the
 * directive parser, and the scan that copies literal text and hands each
 * conversion to its handler.
 *
 * Output goes through one sink that keeps its first overflow: once a piece
 * does not fit whole, the room is 0 and nothing more is written, but every
 * later piece is still measured, so the caller learns the size of the whole
 * output. The status is decided once, at the end.
 */
#include <climits>
#include <cstring>

#include "gvformat.h"

namespace {

/* Argument types of each row, by length modifier: none hh h l ll j z t L. */
constexpr uint8_t kSignedTypes[GV_LEN_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
constexpr uint8_t kUnsignedTypes[GV_LEN_COUNT] = {8, 9, 10, 11, 12, 13, 6, 7, 8};
constexpr uint8_t kFloatTypes[GV_LEN_COUNT] = {14, 14, 14, 14, 14, 14, 14, 14, 15};
constexpr uint8_t kCharTypes[GV_LEN_COUNT] = {0, 0, 0, 16, 0, 0, 0, 0, 0};
constexpr uint8_t kStringTypes[GV_LEN_COUNT] = {17, 17, 17, 18, 17, 17, 17, 17, 17};
constexpr uint8_t kPointerTypes[GV_LEN_COUNT] = {19, 19, 19, 19, 19, 19, 19, 19, 19};
constexpr uint8_t kCountTypes[GV_LEN_COUNT] = {20, 21, 22, 23, 24, 25, 26, 27, 20};

/* The conversion characters of each row of gvFormatHandlers. */
constexpr const char *kRowConversions[GV_FORMAT_ROWS] = {
    "", "di", "u", "o", "x", "X", "f", "F", "e", "E", "g", "G", "a", "A", "c", "s", "p", "P", "n",
};

constexpr uint8_t rowOf(unsigned c)
{
    for (unsigned row = 1; row < GV_FORMAT_ROWS; ++row)
        for (const char *p = kRowConversions[row]; *p != 0; ++p)
            if (static_cast<unsigned char>(*p) == c)
                return static_cast<uint8_t>(row);
    return 0;
}

} // namespace

#define GV_ROW4(b) rowOf(b), rowOf(b + 1), rowOf(b + 2), rowOf(b + 3)
#define GV_ROW16(b) GV_ROW4(b), GV_ROW4(b + 4), GV_ROW4(b + 8), GV_ROW4(b + 12)

extern "C" constinit const uint8_t gvFormatClassOf[256] = {
    GV_ROW16(0),   GV_ROW16(16),  GV_ROW16(32),  GV_ROW16(48),  GV_ROW16(64),  GV_ROW16(80),
    GV_ROW16(96),  GV_ROW16(112), GV_ROW16(128), GV_ROW16(144), GV_ROW16(160), GV_ROW16(176),
    GV_ROW16(192), GV_ROW16(208), GV_ROW16(224), GV_ROW16(240),
};

#undef GV_ROW16
#undef GV_ROW4

extern "C" constinit const gvFormatRow gvFormatHandlers[GV_FORMAT_ROWS] = {
    {nullptr, nullptr, 0},                             /* 0: not a conversion */
    {kSignedTypes, gvFormatInt, GV_FMTH_SIGNED},       /* 1: d i */
    {kUnsignedTypes, gvFormatInt, 0},                  /* 2: u */
    {kUnsignedTypes, gvFormatInt, GV_FMTH_OCTAL},      /* 3: o */
    {kUnsignedTypes, gvFormatInt, GV_FMTH_HEX},        /* 4: x */
    {kUnsignedTypes, gvFormatInt, GV_FMTH_HEX | GV_FMTH_UPPER}, /* 5: X */
    {kFloatTypes, gvFormatFloat, 0},                   /* 6: f */
    {kFloatTypes, gvFormatFloat, GV_FMTH_UPPER},       /* 7: F */
    {kFloatTypes, gvFormatFloat, GV_FMTH_EXP},         /* 8: e */
    {kFloatTypes, gvFormatFloat, GV_FMTH_EXP | GV_FMTH_UPPER},   /* 9: E */
    {kFloatTypes, gvFormatFloat, GV_FMTH_SHORT},                 /* 10: g */
    {kFloatTypes, gvFormatFloat, GV_FMTH_SHORT | GV_FMTH_UPPER}, /* 11: G */
    {kFloatTypes, gvFormatFloat, GV_FMTH_EXP | GV_FMTH_HEX},     /* 12: a */
    {kFloatTypes, gvFormatFloat, GV_FMTH_EXP | GV_FMTH_HEX | GV_FMTH_UPPER}, /* 13: A */
    {kCharTypes, gvFormatChar, 0},                     /* 14: c */
    {kStringTypes, gvFormatString, 0},                 /* 15: s */
    {kPointerTypes, gvFormatInt, GV_FMTH_HEX},         /* 16: p */
    {kPointerTypes, gvFormatInt, GV_FMTH_HEX | GV_FMTH_UPPER}, /* 17: P */
    {kCountTypes, gvFormatCount, 0},                   /* 18: n */
};

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

/* The flag characters and their bits, by character. */
constexpr uint32_t flagBitFor(unsigned c)
{
    switch (c) {
    case ' ': return GV_FMT_SPACE;
    case '-': return GV_FMT_LEFT;
    case '+': return GV_FMT_PLUS;
    case '#': return GV_FMT_ALT;
    case '0': return GV_FMT_ZERO;
    default: return 0;
    }
}

struct FlagTable {
    uint32_t bits[256];
    constexpr FlagTable() : bits{}
    {
        for (unsigned c = 0; c < 256; ++c)
            bits[c] = flagBitFor(c);
    }
};
constexpr FlagTable kFlags{};

inline uint32_t flagBitOf(char c) { return kFlags.bits[static_cast<unsigned char>(c)]; }

/* Where a directive may end: at a length the caller gives, or at the
 * format's NUL (which no part of a directive can be). */
struct Bounded {
    const char *end;
    bool has(const char *p) const { return p < end; }
};
struct Terminated {
    bool has(const char *p) const { return *p != 0; }
};

/* Decimal digits at p, saturating at the largest 64-bit value. */
template <typename Bound> inline uint64_t readNumber(const char *&p, Bound b)
{
    uint64_t v = 0;
    for (; b.has(p) && isDigit(*p); ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (v < UINT64_MAX / 10 - 1)
            v = v * 10 + d;
        else
            v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    return v;
}

/* '*' digits '$' (value in *v) or '*' alone; p is past the '*'. Digits
 * that do not end in '$' make the directive invalid. */
enum class Star { Alone, Positional, Invalid };
template <typename Bound> inline Star readStar(const char *&p, Bound b, uint64_t *v)
{
    if (!b.has(p) || *p < '1' || *p > '9')
        return Star::Alone;
    *v = readNumber(p, b);
    if (!b.has(p) || *p != '$')
        return Star::Invalid;
    ++p;
    return Star::Positional;
}

/* '%' flags* width? ('.' precision?)? length? conversion; start at the '%'. */
template <typename Bound> bool parseSpec(const char *start, Bound b, gvFormatSpec &spec)
{
    const char *p = start + 1;
    uint32_t flags = 0;
    for (uint32_t bit; b.has(p) && (bit = flagBitOf(*p)) != 0; ++p)
        flags |= bit;
    if (flags & GV_FMT_LEFT)
        flags &= ~GV_FMT_ZERO;
    if (flags & GV_FMT_PLUS)
        flags &= ~GV_FMT_SPACE;

    bool valid = true;
    if (b.has(p) && isDigit(*p)) {
        spec.specWidth = readNumber(p, b);
        flags |= GV_FMT_WIDTH;
    } else if (b.has(p) && *p == '*') {
        ++p;
        Star s = readStar(p, b, &spec.specWidth);
        valid = s != Star::Invalid;
        flags |= s == Star::Positional ? GV_FMT_WIDTH_POS : GV_FMT_WIDTH_ARG;
    }
    if (valid && b.has(p) && *p == '.') {
        ++p;
        if (b.has(p) && *p == '*') {
            ++p;
            Star s = readStar(p, b, &spec.specPrecision);
            valid = s != Star::Invalid;
            flags |= s == Star::Positional ? GV_FMT_PREC_POS : GV_FMT_PREC_ARG;
        } else {
            spec.specPrecision = readNumber(p, b);
            flags |= GV_FMT_PREC;
        }
    }
    if (valid && b.has(p) && gvFormatClassOf[static_cast<unsigned char>(*p)] == 0) {
        switch (*p) {
        case 'h':
            ++p;
            spec.lengthModifier = (b.has(p) && *p == 'h') ? (++p, GV_LEN_HH) : GV_LEN_H;
            break;
        case 'l':
            ++p;
            spec.lengthModifier = (b.has(p) && *p == 'l') ? (++p, GV_LEN_LL) : GV_LEN_L;
            break;
        case 'j': ++p; spec.lengthModifier = GV_LEN_J; break;
        case 'z': ++p; spec.lengthModifier = GV_LEN_Z; break;
        case 't': ++p; spec.lengthModifier = GV_LEN_T; break;
        case 'L': ++p; spec.lengthModifier = GV_LEN_BIG_L; break;
        default: break;
        }
    }
    if (valid && b.has(p))
        spec.specConversion = static_cast<unsigned char>(*p++);
    spec.specFlags = flags;
    spec.specLength = static_cast<size_t>(p - start);
    return valid;
}

/* The next '%' or the NUL: short runs inline, long ones by the library. */
inline const char *findPercent(const char *p)
{
    for (int i = 0; i < 16; ++i, ++p)
        if (*p == '%' || *p == 0)
            return p;
    return strchrnul(p, '%');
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

inline size_t addSaturated(size_t a, size_t b) { return a + b < a ? SIZE_MAX : a + b; }

/* The output: a write position, the room left and the count of every
 * character so far, written or not. */
struct Sink {
    char *out;
    size_t room;
    size_t count = 0;
    bool full = false;

    /* Literal text is all or nothing. */
    void literal(const char *text, size_t n)
    {
        count = addSaturated(count, n);
        if (!full && n <= room) {
            copyBytes(out, text, n);
            out += n;
            room -= n;
        } else {
            full = true;
            room = 0;
        }
    }
    void converted(XUStatus st, size_t written)
    {
        count = addSaturated(count, written);
        if (st == XU_OK) {
            out += written;
            room -= written;
        } else {
            full = true;
            room = 0;
        }
    }
};

/* The '*' arguments: an int each, as C callers pass them. A negative width
 * left-aligns; a negative precision counts as none. */
inline void takeStarArguments(gvFormatSpec &spec, va_list *ap)
{
    if (spec.specFlags & GV_FMT_WIDTH_ARG) {
        int w = va_arg(*ap, int);
        if (w < 0) {
            spec.specFlags = (spec.specFlags | GV_FMT_LEFT) & ~GV_FMT_ZERO;
            spec.specWidth = static_cast<uint64_t>(-static_cast<int64_t>(w));
        } else {
            spec.specWidth = static_cast<uint64_t>(w);
        }
        spec.specFlags |= GV_FMT_WIDTH;
    }
    if (spec.specFlags & GV_FMT_PREC_ARG) {
        int prec = va_arg(*ap, int);
        if (prec < 0) {
            spec.specFlags &= ~GV_FMT_PREC_ARG;
        } else {
            spec.specPrecision = static_cast<uint64_t>(prec);
            spec.specFlags |= GV_FMT_PREC;
        }
    }
}

} // namespace

extern "C" XUStatus gvFormatParseSpec(const char *text, size_t length, gvFormatSpec *spec)
{
    if (text == nullptr || spec == nullptr || length == 0 || *text != '%')
        return XU_ARGERROR;
    *spec = gvFormatSpec{};
    if (parseSpec(text, Bounded{text + length}, *spec))
        return XU_OK;
    spec->specConversion = 0;
    return XU_FAILED;
}

namespace {

/* The scan, over a list the caller owns: gvFormat hands its own list in,
 * so the common call copies no list. */
XUStatus formatList(const char *format, char *out, size_t size, size_t *needed, va_list *ap)
{
    if (needed != nullptr)
        *needed = 0;
    if (format == nullptr || (out == nullptr && size > 0))
        return XU_ARGERROR;
    Sink sink{out, size};

    const char *p = format;
    for (;;) {
        const char *pct = p;
        if (*p == 0)
            break; /* the format ended with a directive */
        if (*p != '%') {
            pct = findPercent(p);
            sink.literal(p, static_cast<size_t>(pct - p));
            if (*pct == 0)
                break;
        }
        if (pct[1] == 0) {
            sink.literal(pct, 1); /* a '%' that ends the format */
            break;
        }
        const unsigned char c = static_cast<unsigned char>(pct[1]);
        if (c == '%') {
            sink.literal(pct, 1);
            p = pct + 2;
            continue;
        }
        gvFormatSpec spec{};
        unsigned rowIndex = gvFormatClassOf[c];
        if (rowIndex != 0) {
            /* a bare conversion: nothing more to parse */
            spec.specConversion = c;
            spec.specLength = 2;
        } else {
            bool valid = parseSpec(pct, Terminated{}, spec);
            rowIndex = valid ? gvFormatClassOf[spec.specConversion] : 0;
        }
        const gvFormatRow &row = gvFormatHandlers[rowIndex];
        XUStatus st = XU_FAILED;
        size_t written = 0;
        if (row.handler != nullptr) {
            takeStarArguments(spec, ap);
            if (spec.specConversion == 'n')
                spec.specPrecision = sink.count;
            spec.argCursor = ap;
            st = row.handler(&spec, row.argTypes[spec.lengthModifier], row.handlerFlags, sink.out,
                             sink.room, &written);
        }
        if (st == XU_OK || st == XU_BUFTOOSMALL) {
            sink.converted(st, written);
            p = pct + spec.specLength;
        } else {
            /* not a conversion: the '%' alone, then the rest as literal text */
            sink.literal(pct, 1);
            p = pct + 1;
        }
    }
    if (needed != nullptr)
        *needed = sink.count;
    return sink.full ? XU_BUFTOOSMALL : XU_OK;
}

} // namespace

extern "C" XUStatus gvFormatV(const char *format, char *out, size_t size, size_t *needed,
                              va_list args)
{
    va_list ap;
    va_copy(ap, args);
    XUStatus st = formatList(format, out, size, needed, &ap);
    va_end(ap);
    return st;
}

extern "C" XUStatus gvFormat(const char *format, char *out, size_t *size, ...)
{
    if (size == nullptr)
        return XU_ARGERROR;
    va_list args;
    va_start(args, size);
    XUStatus st = formatList(format, out, *size, size, &args);
    va_end(args);
    return st;
}

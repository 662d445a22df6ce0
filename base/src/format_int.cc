/*
 * format_int.cc - the integer conversions (d i u o x X p P) and the count
 * conversion (n).
 *
 * An integer field is [blanks] prefix [zeros] digits [blanks]. The digits
 * are counted first and then written straight into the output from the
 * lowest, decimal two at a time.
 */
#include <cstring>

#include "gvdigits.hh"
#include "gvformat.h"

namespace {

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

/* The argument as a 64-bit pattern, signed types sign-extended. The 64-bit
 * types are read as the conversion's signedness says, as callers pass them
 * ("%zd" an ssize_t, "%zu" a size_t). */
bool readInteger(va_list *ap, int argType, bool isSigned, uint64_t *raw)
{
    switch (argType) {
    case GV_ARG_INT:
    case GV_ARG_SHORT: *raw = static_cast<uint64_t>(static_cast<int64_t>(va_arg(*ap, int))); return true;
    case GV_ARG_SCHAR:
        *raw = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(va_arg(*ap, int))));
        return true;
    case GV_ARG_LONG: *raw = static_cast<uint64_t>(va_arg(*ap, long)); return true;
    case GV_ARG_LLONG:
    case GV_ARG_INTMAX:
    case GV_ARG_SIZE:
    case GV_ARG_PTRDIFF:
    case GV_ARG_ULLONG:
    case GV_ARG_UINTMAX:
        *raw = isSigned ? static_cast<uint64_t>(va_arg(*ap, int64_t)) : va_arg(*ap, uint64_t);
        return true;
    case GV_ARG_UINT: *raw = va_arg(*ap, unsigned int); return true;
    case GV_ARG_UCHAR: *raw = static_cast<unsigned char>(va_arg(*ap, unsigned int)); return true;
    case GV_ARG_USHORT: *raw = static_cast<uint16_t>(va_arg(*ap, unsigned int)); return true;
    case GV_ARG_ULONG: *raw = va_arg(*ap, unsigned long); return true;
    case GV_ARG_POINTER: *raw = reinterpret_cast<uintptr_t>(va_arg(*ap, void *)); return true;
    default: return false;
    }
}

/* Digits of v in base 2^shift or 10; 0 has none. */
inline size_t digitCountOf(uint64_t v, unsigned shift)
{
    if (v == 0)
        return 0;
    if (shift != 0)
        return (64 - static_cast<unsigned>(__builtin_clzll(v)) + shift - 1) / shift;
    return gvDecimalDigits(v);
}

/* Write the digits of v so that they end at end; 32-bit values take the
 * cheaper 32-bit divisions. */
template <typename U> inline void writeDecimalOf(U v, char *end)
{
    while (v >= 100) {
        const unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        end -= 2;
        end[0] = kDigitPairs[2 * r];
        end[1] = kDigitPairs[2 * r + 1];
    }
    if (v >= 10) {
        end[-2] = kDigitPairs[2 * v];
        end[-1] = kDigitPairs[2 * v + 1];
    } else if (v > 0) {
        end[-1] = static_cast<char>('0' + v);
    }
}

inline void writeDecimal(uint64_t v, char *end)
{
    if (v <= UINT32_MAX)
        writeDecimalOf(static_cast<uint32_t>(v), end);
    else
        writeDecimalOf(v, end);
}

inline void writePowerOfTwo(uint64_t v, char *end, unsigned shift, const char *digits)
{
    if (shift == 4) {
        /* hexadecimal two digits a step */
        for (; v >= 0x10; v >>= 8) {
            end -= 2;
            end[0] = digits[(v >> 4) & 0xf];
            end[1] = digits[v & 0xf];
        }
        if (v != 0)
            *--end = digits[v];
        return;
    }
    const uint64_t mask = (uint64_t{1} << shift) - 1;
    for (; v != 0; v >>= shift)
        *--end = digits[v & mask];
}

/* Fill n bytes with c and return the end; short runs with a few
 * overlapping fixed-size stores, not a call. */
inline char *fill(char *o, char c, size_t n)
{
    const uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    if (n >= 8 && n <= 16) {
        std::memcpy(o, &pattern, 8);
        std::memcpy(o + n - 8, &pattern, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(o, &pattern, 4);
        std::memcpy(o + n - 4, &pattern, 4);
    } else if (n > 16) {
        std::memset(o, c, n);
    } else if (n >= 2) {
        std::memcpy(o, &pattern, 2);
        std::memcpy(o + n - 2, &pattern, 2);
    } else if (n == 1) {
        *o = c;
    }
    return o + n;
}

inline size_t toSize(uint64_t v) { return v > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(v); }

/* The common field: no flags, width or precision. A sign, then the digits
 * (a zero shows as "0"). */
inline XUStatus plainField(uint64_t magnitude, uint32_t handlerFlags, char *out, size_t room,
                           size_t *written)
{
    size_t sign = 0;
    if ((handlerFlags & GV_FMTH_SIGNED) && static_cast<int64_t>(magnitude) < 0) {
        magnitude = 0 - magnitude;
        sign = 1;
    }
    const unsigned shift = (handlerFlags & GV_FMTH_HEX) ? 4 : (handlerFlags & GV_FMTH_OCTAL) ? 3 : 0;
    const size_t digitCount = magnitude == 0 ? 1 : digitCountOf(magnitude, shift);
    const size_t total = sign + digitCount;
    *written = total;
    if (total > room)
        return XU_BUFTOOSMALL;
    out[0] = '-'; /* overwritten by the first digit when there is no sign */
    if (magnitude == 0)
        out[sign] = '0';
    else if (shift == 0)
        writeDecimal(magnitude, out + total);
    else
        writePowerOfTwo(magnitude, out + total, shift,
                        (handlerFlags & GV_FMTH_UPPER) ? kUpperDigits : kLowerDigits);
    return XU_OK;
}

} // namespace

extern "C" XUStatus gvFormatInt(gvFormatSpec *spec, int argType, uint32_t handlerFlags, char *out,
                                size_t room, size_t *written)
{
    if (spec == nullptr || written == nullptr || spec->argCursor == nullptr)
        return XU_ARGERROR;
    uint64_t magnitude = 0;
    if (!readInteger(spec->argCursor, argType, (handlerFlags & GV_FMTH_SIGNED) != 0, &magnitude))
        return XU_ARGERROR;
    const uint32_t flags = spec->specFlags;
    if (flags == 0)
        return plainField(magnitude, handlerFlags, out, room, written);

    char prefix[2] = {0, 0};
    size_t prefixLength = 0;
    if (handlerFlags & GV_FMTH_SIGNED) {
        if (static_cast<int64_t>(magnitude) < 0) {
            magnitude = 0 - magnitude;
            prefix[prefixLength++] = '-';
        } else if (flags & GV_FMT_PLUS) {
            prefix[prefixLength++] = '+';
        } else if (flags & GV_FMT_SPACE) {
            prefix[prefixLength++] = ' ';
        }
    }

    const unsigned shift = (handlerFlags & GV_FMTH_HEX) ? 4 : (handlerFlags & GV_FMTH_OCTAL) ? 3 : 0;
    const size_t digitCount = digitCountOf(magnitude, shift);

    const uint64_t precision =
        (flags & GV_FMT_HAS_PREC) ? spec->specPrecision : (digitCount == 0 ? 1 : 0);
    if (magnitude != 0 && (flags & GV_FMT_ALT) && !(handlerFlags & GV_FMTH_SIGNED)) {
        if (handlerFlags & GV_FMTH_HEX) {
            prefix[0] = '0';
            prefix[1] = (handlerFlags & GV_FMTH_UPPER) ? 'X' : 'x';
            prefixLength = 2;
        } else if ((handlerFlags & GV_FMTH_OCTAL) && precision <= digitCount) {
            prefix[0] = '0';
            prefixLength = 1;
        }
    }

    const uint64_t digitField = precision > digitCount ? precision : digitCount;
    const uint64_t body =
        digitField > UINT64_MAX - prefixLength ? UINT64_MAX : digitField + prefixLength;
    const uint64_t width = (flags & GV_FMT_HAS_WIDTH) ? spec->specWidth : 0;
    const size_t total = toSize(width > body ? width : body);
    *written = total;
    if (total > room)
        return XU_BUFTOOSMALL;

    /* total <= room, so every part below is a real size */
    size_t zeros = static_cast<size_t>(digitField) - digitCount;
    size_t blanks = total - static_cast<size_t>(body);
    if (flags & GV_FMT_ZERO) {
        zeros += blanks;
        blanks = 0;
    }
    char *o = out;
    if (!(flags & GV_FMT_LEFT))
        o = fill(o, ' ', blanks);
    for (size_t i = 0; i < prefixLength; ++i)
        *o++ = prefix[i];
    o = fill(o, '0', zeros);
    o += digitCount;
    if (shift == 0)
        writeDecimal(magnitude, o);
    else
        writePowerOfTwo(magnitude, o, shift,
                        (handlerFlags & GV_FMTH_UPPER) ? kUpperDigits : kLowerDigits);
    if (flags & GV_FMT_LEFT)
        fill(o, ' ', blanks);
    return XU_OK;
}

extern "C" XUStatus gvFormatCount(gvFormatSpec *spec, int argType, uint32_t handlerFlags,
                                  char *out, size_t room, size_t *written)
{
    if (spec == nullptr || written == nullptr || spec->argCursor == nullptr)
        return XU_ARGERROR;
    *written = 0;
    if (argType < GV_ARG_PINT || argType > GV_ARG_PPTRDIFF)
        return XU_ARGERROR;
    const uint64_t count = spec->specPrecision;
    void *target = va_arg(*spec->argCursor, void *);
    if (target == nullptr)
        return XU_OK;
    switch (argType) {
    case GV_ARG_PINT: *static_cast<int *>(target) = static_cast<int>(count); break;
    case GV_ARG_PSCHAR: *static_cast<signed char *>(target) = static_cast<signed char>(count); break;
    case GV_ARG_PSHORT: *static_cast<short *>(target) = static_cast<short>(count); break;
    case GV_ARG_PLONG: *static_cast<long *>(target) = static_cast<long>(count); break;
    default: *static_cast<int64_t *>(target) = static_cast<int64_t>(count); break; /* 64-bit */
    }
    return XU_OK;
}

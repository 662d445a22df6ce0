/*
 * text_compare.cc - three-way compares and equality tests of memory and
 * texts, and the missing-value test of double arrays. Elements always
 * compare as unsigned values.
 */
#include <cstring>

#include "gvtext.h"
#include "text_impl.h"

namespace {

int sign(int d)
{
    // Each comparison yields 0 or 1, so 5 gives 1 - 0 = 1 and -5 gives 0 - 1 = -1.
    return (d > 0) - (d < 0);
}

} // namespace

extern "C" {

int gvMemCmp(const void *a, const void *b, size_t len)
{
    // memcmp promises only the sign of its result, hence the reduction; a zero length never
    // touches the pointers.
    return len == 0 ? 0 : sign(std::memcmp(a, b, len));
}

int gvMemTCmp(const XUChar *a, const XUChar *b, size_t count)
{
    // Compared unit by unit because memcmp would order by bytes: on little-endian, 0x0100 would
    // sort below 0x00FF.
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

int gvStrCmp(const char *a, const char *b)
{
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    // Testing one side for NUL is enough, as both are equal here. "ab" against "abc" stops at 0 -
    // 99 and gives -1.
    while (*x == *y && *x != 0) {
        ++x;
        ++y;
    }
    return sign(static_cast<int>(*x) - static_cast<int>(*y));
}

int gvStrTCmp(const XUChar *a, const XUChar *b)
{
    while (*a == *b && *a != 0) {
        ++a;
        ++b;
    }
    return sign(static_cast<int>(*a) - static_cast<int>(*b));
}

XUBoolean gvStrTEq(const XUChar *a, size_t aLen, const XUChar *b, size_t bLen)
{
    if (aLen != bLen)
        return FALSE;
    // Equality doesn't depend on byte order, so memcmp serves here.
    return aLen == 0 || std::memcmp(a, b, aLen * sizeof(XUChar)) == 0 ? TRUE : FALSE;
}

XUBoolean gvMemAllEq(uint8_t value, const void *buf, size_t len)
{
    if (len == 0)
        return TRUE;
    // A negative index means no byte differs from value.
    return gvtext::forms().memNotChr(static_cast<const uint8_t *>(buf), len, value) < 0 ? TRUE
                                                                                      : FALSE;
}

XUBoolean gvMemTAllEq(XUChar value, const XUChar *buf, size_t count)
{
    if (count == 0)
        return TRUE;
    return gvtext::forms().memTNotChr(buf, count, value) < 0 ? TRUE : FALSE;
}

int gvAnyMissing(const double *values, size_t count)
{
    if (values == nullptr)
        return 0;
    for (size_t i = 0; i < count; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        // Only NaNs with the top 16 bits all set count; negative infinity (0xFFF0) and a plain
        // quiet NaN (0x7FF8) don't.
        if ((bits >> 48) == 0xFFFFu)
            return 1;
    }
    return 0;
}

} // extern "C"

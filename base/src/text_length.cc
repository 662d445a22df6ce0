/*
 * text_length.cc - lengths and copies of NUL-terminated byte and XUChar
 * texts.
 *
 * The vector length forms read whole aligned vectors only: an aligned load
 * never crosses a page boundary, so reading the rest of the vector that
 * holds the NUL (or the part before the text's start) cannot fault. Those
 * extra bytes are outside the text, which is why address checking is off
 * for these loops alone. For the same reason they are not race checked:
 * another thread may own and write the bytes that share the vector, which
 * the loop loads but never uses.
 */
#include <immintrin.h>

#include <cstring>

#include "gvtext.h"
#include "text_impl.h"

#define GV_WHOLE_VECTOR_READS __attribute__((no_sanitize("address", "thread")))

namespace gvtext {

size_t strLenGeneric(const char *s)
{
    const char *p = s;
    while (*p != '\0')
        ++p;
    return static_cast<size_t>(p - s);
}

GV_WHOLE_VECTOR_READS size_t strLenSse2(const char *s)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(s);
    const unsigned skew = addr & 15u;
    const __m128i *p = reinterpret_cast<const __m128i *>(addr - skew);
    const __m128i zero = _mm_setzero_si128();
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(p), zero)));
    mask >>= skew;
    if (mask != 0)
        return static_cast<size_t>(__builtin_ctz(mask));
    for (;;) {
        ++p;
        mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(p), zero)));
        if (mask != 0)
            return static_cast<size_t>(reinterpret_cast<const char *>(p) - s) +
                   static_cast<size_t>(__builtin_ctz(mask));
    }
}

__attribute__((target("avx2"))) GV_WHOLE_VECTOR_READS size_t strLenAvx2(const char *s)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(s);
    const unsigned skew = addr & 31u;
    const __m256i *p = reinterpret_cast<const __m256i *>(addr - skew);
    const __m256i zero = _mm256_setzero_si256();
    unsigned mask =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(p), zero)));
    mask >>= skew;
    if (mask != 0)
        return static_cast<size_t>(__builtin_ctz(mask));
    for (;;) {
        ++p;
        mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(p), zero)));
        if (mask != 0)
            return static_cast<size_t>(reinterpret_cast<const char *>(p) - s) +
                   static_cast<size_t>(__builtin_ctz(mask));
    }
}

size_t strTLenGeneric(const XUChar *s)
{
    const XUChar *p = s;
    while (*p != 0)
        ++p;
    return static_cast<size_t>(p - s);
}

/* A unit text at an odd address would straddle the vector lanes: such
 * texts take the plain loop. Each NUL unit sets two mask bits. */
GV_WHOLE_VECTOR_READS size_t strTLenSse2(const XUChar *s)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(s);
    if ((addr & 1u) != 0)
        return strTLenGeneric(s);
    const unsigned skew = addr & 15u;
    const __m128i *p = reinterpret_cast<const __m128i *>(addr - skew);
    const __m128i zero = _mm_setzero_si128();
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(p), zero)));
    mask >>= skew;
    if (mask != 0)
        return static_cast<size_t>(__builtin_ctz(mask)) / 2;
    for (;;) {
        ++p;
        mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(p), zero)));
        if (mask != 0)
            return (static_cast<size_t>(reinterpret_cast<const char *>(p) -
                                        reinterpret_cast<const char *>(s)) +
                    static_cast<size_t>(__builtin_ctz(mask))) /
                   2;
    }
}

__attribute__((target("avx2"))) GV_WHOLE_VECTOR_READS size_t strTLenAvx2(const XUChar *s)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(s);
    if ((addr & 1u) != 0)
        return strTLenGeneric(s);
    const unsigned skew = addr & 31u;
    const __m256i *p = reinterpret_cast<const __m256i *>(addr - skew);
    const __m256i zero = _mm256_setzero_si256();
    unsigned mask =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_load_si256(p), zero)));
    mask >>= skew;
    if (mask != 0)
        return static_cast<size_t>(__builtin_ctz(mask)) / 2;
    for (;;) {
        ++p;
        mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_load_si256(p), zero)));
        if (mask != 0)
            return (static_cast<size_t>(reinterpret_cast<const char *>(p) -
                                        reinterpret_cast<const char *>(s)) +
                    static_cast<size_t>(__builtin_ctz(mask))) /
                   2;
    }
}

} // namespace gvtext

extern "C" {

size_t gvStrLen(const char *s)
{
    return s == nullptr ? 0 : gvtext::forms().strLen(s);
}

size_t gvStrTLen(const XUChar *s)
{
    return s == nullptr ? 0 : gvtext::forms().strTLen(s);
}

void gvStrCpy(const char *src, char *dst)
{
    if (dst == nullptr)
        return;
    if (src == nullptr) {
        *dst = '\0';
        return;
    }
    std::memmove(dst, src, gvtext::forms().strLen(src) + 1);
}

void gvStrTCpy(const XUChar *src, XUChar *dst)
{
    if (dst == nullptr)
        return;
    if (src == nullptr) {
        *dst = 0;
        return;
    }
    std::memmove(dst, src, (gvtext::forms().strTLen(src) + 1) * sizeof(XUChar));
}

} // extern "C"

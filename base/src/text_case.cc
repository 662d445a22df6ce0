/*
 * text_case.cc - ASCII case change of byte buffers in place. Only the 26
 * ASCII letters change; every other byte, NUL and bytes of 0x80 and above
 * included, stays, so UTF-8 text passes through unharmed.
 *
 * The vector forms compare bytes as signed values: bytes of 0x80 and above
 * are negative and so fall below both letter ranges.
 */
#include <immintrin.h>

#include "gvtext.h"
#include "text_impl.h"

namespace gvtext {

namespace {

/* Add delta to the bytes in (above, below), exclusive bounds. */
void shiftRangeGeneric(char *buf, size_t len, char above, char below, int delta)
{
    for (size_t i = 0; i < len; ++i) {
        if (buf[i] > above && buf[i] < below)
            buf[i] = static_cast<char>(buf[i] + delta);
    }
}

void shiftRangeSse2(char *buf, size_t len, char above, char below, int delta)
{
    const __m128i lo = _mm_set1_epi8(above);
    const __m128i hi = _mm_set1_epi8(below);
    const __m128i d = _mm_set1_epi8(static_cast<char>(delta));
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        __m128i *p = reinterpret_cast<__m128i *>(buf + i);
        const __m128i x = _mm_loadu_si128(p);
        const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(x, lo), _mm_cmplt_epi8(x, hi));
        _mm_storeu_si128(p, _mm_add_epi8(x, _mm_and_si128(in, d)));
    }
    shiftRangeGeneric(buf + i, len - i, above, below, delta);
}

__attribute__((target("avx2"))) void shiftRangeAvx2(char *buf, size_t len, char above,
                                                    char below, int delta)
{
    const __m256i lo = _mm256_set1_epi8(above);
    const __m256i hi = _mm256_set1_epi8(below);
    const __m256i d = _mm256_set1_epi8(static_cast<char>(delta));
    size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        __m256i *p = reinterpret_cast<__m256i *>(buf + i);
        const __m256i x = _mm256_loadu_si256(p);
        const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi8(x, lo), _mm256_cmpgt_epi8(hi, x));
        _mm256_storeu_si256(p, _mm256_add_epi8(x, _mm256_and_si256(in, d)));
    }
    shiftRangeSse2(buf + i, len - i, above, below, delta);
}

} // namespace

void upperGeneric(char *buf, size_t len)
{
    shiftRangeGeneric(buf, len, 0x60, 0x7B, -0x20);
}
void upperSse2(char *buf, size_t len)
{
    shiftRangeSse2(buf, len, 0x60, 0x7B, -0x20);
}
void upperAvx2(char *buf, size_t len)
{
    shiftRangeAvx2(buf, len, 0x60, 0x7B, -0x20);
}
void lowerGeneric(char *buf, size_t len)
{
    shiftRangeGeneric(buf, len, 0x40, 0x5B, 0x20);
}
void lowerSse2(char *buf, size_t len)
{
    shiftRangeSse2(buf, len, 0x40, 0x5B, 0x20);
}
void lowerAvx2(char *buf, size_t len)
{
    shiftRangeAvx2(buf, len, 0x40, 0x5B, 0x20);
}

} // namespace gvtext

extern "C" {

void gvStrUpper(char *buf, size_t len)
{
    if (len != 0)
        gvtext::forms().upper(buf, len);
}

void gvStrLower(char *buf, size_t len)
{
    if (len != 0)
        gvtext::forms().lower(buf, len);
}

} // extern "C"

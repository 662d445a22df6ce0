/*
 * text_memory.cc - copies and fills of memory blocks, and the pool copy.
 *
 * gvMemCpy is defined as an ascending element-by-element copy, and generated
 * code relies on that: where the destination lies inside the source above
 * its start, the first (dst - src) bytes repeat through the destination.
 * The block form reaches the same result with non-overlapping block copies.
 */
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "gvtext.h"
#include "text_impl.h"

namespace gvtext {

void memCpyGeneric(const void *src, void *dst, size_t len)
{
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dst);
    for (size_t i = 0; i < len; ++i)
        d[i] = s[i];
}

void memCpyBlock(const void *src, void *dst, size_t len)
{
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dst);
    if (len == 0 || d == s)
        return;
    if (d < s || d >= s + len) {
        /* Disjoint, or the destination below: an ascending copy is a move. */
        std::memmove(d, s, len);
        return;
    }
    /* The destination starts inside the source: the result is the source's
     * first `period` bytes repeated. Fill by doubling what is already there;
     * each block copy reads only bytes written before it. */
    const size_t period = static_cast<size_t>(d - s);
    std::memcpy(d, s, period);
    size_t done = period;
    while (done < len) {
        const size_t n = std::min(done, len - done);
        std::memcpy(d + done, d, n);
        done += n;
    }
}

void memSetGeneric(void *buf, uint8_t value, size_t len)
{
    uint8_t *b = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i < len; ++i)
        b[i] = value;
}

void memSetBlock(void *buf, uint8_t value, size_t len)
{
    std::memset(buf, value, len);
}

void memTSetGeneric(XUChar *buf, XUChar value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        buf[i] = value;
}

void memTSetSse2(XUChar *buf, XUChar value, size_t count)
{
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + i), v);
    for (; i < count; ++i)
        buf[i] = value;
}

__attribute__((target("avx2"))) void memTSetAvx2(XUChar *buf, XUChar value, size_t count)
{
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i), v);
    for (; i < count; ++i)
        buf[i] = value;
}

} // namespace gvtext

extern "C" {

void gvMemCpy(const void *src, void *dst, size_t len)
{
    if (len != 0)
        gvtext::forms().memCpy(src, dst, len);
}

void gvMemSCpy(const void *src, void *dst, size_t len)
{
    if (len != 0)
        std::memmove(dst, src, len);
}

void gvMemSet(void *buf, int value, size_t len)
{
    if (len != 0)
        gvtext::forms().memSet(buf, static_cast<uint8_t>(value), len);
}

void gvMemTSet(XUChar *buf, XUChar value, size_t count)
{
    if (count != 0)
        gvtext::forms().memTSet(buf, value, count);
}

void *gvPoolMemDup(const void *src, size_t size, XUPoolh pool)
{
    if (src == nullptr || pool == nullptr)
        return nullptr;
    void *copy = pool->memAlloc(pool, size, 0);
    if (copy != nullptr && size != 0)
        std::memcpy(copy, src, size);
    return copy;
}

} // extern "C"

/*
 * text_search.cc - searches in byte and XUChar buffers: for an element, for
 * the first element that differs, backwards for a unit, and for a unit
 * pattern.
 *
 * The vector forms use unaligned loads inside the counted buffer only and
 * finish the tail element by element.
 */
#include <immintrin.h>

#include <cstring>

#include "gvtext.h"
#include "text_impl.h"

namespace gvtext {

namespace {

// Turns a match mask into a buffer index: bit n of the mask stands for byte i + n, so the lowest
// set bit is the first hit. The mask must not be zero, because __builtin_ctz(0) is undefined; the
// callers test for that first.
int64_t at(size_t i, unsigned mask)
{
    return static_cast<int64_t>(i) + __builtin_ctz(mask);
}

} // namespace

/* ---- a byte equal to value */

int64_t memChrGeneric(const uint8_t *buf, size_t len, uint8_t value)
{
    for (size_t i = 0; i < len; ++i) {
        if (buf[i] == value)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// Tests 16 bytes per step and leaves the last 0 to 15 to the plain loop. With len 20 and the only
// match at 18, the block at 0 finds nothing, the tail search over 4 bytes returns 2, and the
// result is 16 + 2 = 18.
int64_t memChrSse2(const uint8_t *buf, size_t len, uint8_t value)
{
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    // Loading only while a full vector remains keeps every read inside the buffer; writing the
    // test as a sum avoids the unsigned wrap that len - 16 would have for short buffers.
    for (; i + 16 <= len; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)));
        if (m != 0)
            return at(i, m);
    }
    const int64_t k = memChrGeneric(buf + i, len - i, value);
    // The tail result counts from buf + i, so i is added back, but -1 has to pass through
    // unchanged or a miss would look like a position.
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

__attribute__((target("avx2"))) int64_t memChrAvx2(const uint8_t *buf, size_t len, uint8_t value)
{
    const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
        const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, v)));
        if (m != 0)
            return at(i, m);
    }
    // Fewer than 32 bytes remain, so the SSE2 form can still take one 16-byte block before the
    // plain loop: 60 bytes split into 32, 16 and 12.
    const int64_t k = memChrSse2(buf + i, len - i, value);
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

/* ---- a byte that differs from value */

int64_t memNotChrGeneric(const uint8_t *buf, size_t len, uint8_t value)
{
    for (size_t i = 0; i < len; ++i) {
        if (buf[i] != value)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// Same walk as memChrSse2 with the mask inverted, so a set bit marks a byte that differs. A result
// of -1 means the whole buffer holds value.
int64_t memNotChrSse2(const uint8_t *buf, size_t len, uint8_t value)
{
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        // The 16-byte movemask fills only the low 16 bits. The XOR flips just those; a plain ~
        // would also set the upper 16, and m would be nonzero even for a block of equal bytes.
        const unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v))) ^ 0xFFFFu;
        if (m != 0)
            return at(i, m);
    }
    const int64_t k = memNotChrGeneric(buf + i, len - i, value);
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

__attribute__((target("avx2"))) int64_t memNotChrAvx2(const uint8_t *buf, size_t len,
                                                      uint8_t value)
{
    const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
        // Here all 32 mask bits carry a byte's result, so the whole word is flipped.
        const unsigned m =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, v))) ^ 0xFFFFFFFFu;
        if (m != 0)
            return at(i, m);
    }
    const int64_t k = memNotChrSse2(buf + i, len - i, value);
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

/* ---- a unit equal to value (each unit sets two mask bits) */

int64_t memTChrGeneric(const XUChar *buf, size_t count, XUChar value)
{
    for (size_t i = 0; i < count; ++i) {
        if (buf[i] == value)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// Counts and results are in units, eight to a vector. The compare works on 16-bit lanes but the
// mask is per byte, so a match in unit 3 sets bits 6 and 7; the lowest set bit, 6, halves to 3.
int64_t memTChrSse2(const XUChar *buf, size_t count, XUChar value)
{
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, v)));
        if (m != 0)
            return static_cast<int64_t>(i) + __builtin_ctz(m) / 2;
    }
    const int64_t k = memTChrGeneric(buf + i, count - i, value);
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

__attribute__((target("avx2"))) int64_t memTChrAvx2(const XUChar *buf, size_t count,
                                                    XUChar value)
{
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    size_t i = 0;
    // The step is 16 units, which is 32 bytes; the 0 to 15 units left over go to the SSE2 form.
    for (; i + 16 <= count; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
        const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(x, v)));
        if (m != 0)
            return static_cast<int64_t>(i) + __builtin_ctz(m) / 2;
    }
    const int64_t k = memTChrSse2(buf + i, count - i, value);
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

/* ---- a unit that differs from value */

int64_t memTNotChrGeneric(const XUChar *buf, size_t count, XUChar value)
{
    for (size_t i = 0; i < count; ++i) {
        if (buf[i] != value)
            return static_cast<int64_t>(i);
    }
    return -1;
}

int64_t memTNotChrSse2(const XUChar *buf, size_t count, XUChar value)
{
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        // An equal unit clears both of its bits and a differing unit sets both, even when only one
        // of its two bytes differs, because the compare is on whole units. The halved bit index is
        // therefore exact.
        const unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, v))) ^ 0xFFFFu;
        if (m != 0)
            return static_cast<int64_t>(i) + __builtin_ctz(m) / 2;
    }
    const int64_t k = memTNotChrGeneric(buf + i, count - i, value);
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

__attribute__((target("avx2"))) int64_t memTNotChrAvx2(const XUChar *buf, size_t count,
                                                       XUChar value)
{
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
        const unsigned m =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(x, v))) ^ 0xFFFFFFFFu;
        if (m != 0)
            return static_cast<int64_t>(i) + __builtin_ctz(m) / 2;
    }
    // The index returned is relative to buf + i and is rebased below, as in the other chained
    // forms.
    const int64_t k = memTNotChrSse2(buf + i, count - i, value);
    return k < 0 ? -1 : static_cast<int64_t>(i) + k;
}

/* ---- a unit pattern: 0 < patternLen <= textLen, both pointers valid */

XUStrSize findGeneric(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                      XUStrSize patternLen)
{
    // The last start at which the pattern still fits: text of 5 and pattern of 2 give 3. Since i
    // never passes it, text[i + j] stays inside the text.
    const XUStrSize last = textLen - patternLen;
    for (XUStrSize i = 0; i <= last; ++i) {
        if (text[i] != pattern[0])
            continue;
        XUStrSize j = 1;
        while (j < patternLen && text[i + j] == pattern[j])
            ++j;
        if (j == patternLen)
            return i;
    }
    return -1;
}

namespace {

/* Candidates by a vector search for the first unit, then a compare. */
template <int64_t (*Chr)(const XUChar *, size_t, XUChar)>
XUStrSize findByFirstUnit(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                          XUStrSize patternLen)
{
    const XUStrSize last = textLen - patternLen;
    // Bytes of the pattern after its first unit, which the vector search has already matched; 0
    // for a pattern of one unit.
    const size_t restBytes = static_cast<size_t>(patternLen - 1) * sizeof(XUChar);
    XUStrSize i = 0;
    while (i <= last) {
        // Searches only the last - i + 1 starts still possible, so a hit always leaves room for
        // the rest of the pattern and the memcmp below cannot read past the text.
        const int64_t k = Chr(text + i, static_cast<size_t>(last - i + 1), pattern[0]);
        if (k < 0)
            return -1;
        i += k;
        if (restBytes == 0 || std::memcmp(text + i + 1, pattern + 1, restBytes) == 0)
            return i;
        // A failed candidate advances by one unit only, so overlapping starts are not lost: for
        // "aab" in "aaab", start 0 fails and start 1 matches.
        ++i;
    }
    return -1;
}

} // namespace

XUStrSize findSse2(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                   XUStrSize patternLen)
{
    return findByFirstUnit<memTChrSse2>(text, textLen, pattern, patternLen);
}

XUStrSize findAvx2(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                   XUStrSize patternLen)
{
    return findByFirstUnit<memTChrAvx2>(text, textLen, pattern, patternLen);
}

} // namespace gvtext

extern "C" {

// Only the low byte of value is used, so -1 and 255 both look for 0xFF. A null or empty buffer
// gives -1, the same as no match.
int64_t gvMemChr(const void *buf, size_t len, int value)
{
    if (buf == nullptr || len == 0)
        return -1;
    return gvtext::forms().memChr(static_cast<const uint8_t *>(buf), len,
                                  static_cast<uint8_t>(value));
}

// Since -1 covers both an empty buffer and one filled with value, callers that must tell them
// apart have to check len themselves.
int64_t gvMemNotChr(const void *buf, size_t len, int value)
{
    if (buf == nullptr || len == 0)
        return -1;
    return gvtext::forms().memNotChr(static_cast<const uint8_t *>(buf), len,
                                     static_cast<uint8_t>(value));
}

int64_t gvMemTNotChr(const XUChar *buf, size_t count, XUChar value)
{
    if (buf == nullptr || count == 0)
        return -1;
    return gvtext::forms().memTNotChr(buf, count, value);
}

XUStrSize gvStrTChr(const XUChar *text, XUStrSize count, XUChar value)
{
    // The sign test has to come before the cast below: a negative count turned into size_t would
    // become a huge length.
    if (text == nullptr || count <= 0)
        return -1;
    return gvtext::forms().memTChr(text, static_cast<size_t>(count), value);
}

/* Callers have already looked at position 0 (the HTTP client's leading
 * "/"), so the walk stops before it. */
const XUChar *gvStrTRChr(const XUChar *text, size_t index, XUChar value)
{
    if (text == nullptr)
        return nullptr;
    // The index is an exclusive upper bound: the step down comes before the read, so index 5
    // examines 4, 3, 2 and 1. With index 0 or 1 nothing is examined and the result is null.
    for (size_t i = index; i > 1;) {
        --i;
        if (text[i] == value)
            return text + i;
    }
    return nullptr;
}

XUStrSize xuzsndx(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                  XUStrSize patternLen)
{
    // A negative patternLen means the pattern is NUL-terminated and gets measured here; a null
    // pattern measures as 0 and so counts as empty. A negative textLen has no such meaning and is
    // rejected below.
    if (patternLen < 0)
        patternLen = static_cast<XUStrSize>(gvStrTLen(pattern));
    // Tested before the text is, so an empty pattern is found at 0 even in a null or empty text.
    if (patternLen == 0)
        return 0;
    // Establishes what the find forms require, 0 < patternLen <= textLen; without it their last
    // start would be negative.
    if (text == nullptr || textLen <= 0 || textLen < patternLen)
        return -1;
    return gvtext::forms().find(text, textLen, pattern, patternLen);
}

} // extern "C"

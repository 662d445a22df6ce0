/*
 * utf_sse2.cc - the SSE2 form of the hot UTF routines, for every x86-64
 * processor: runs of ASCII go 16 bytes (or units) at a time, everything
 * else through the shared one-character steps, a block at a time, so the
 * results are those of the generic form.
 */
#include "utf_impl.h"

#if defined(__x86_64__)

#include <emmintrin.h>

namespace {

using namespace gvutf;

// One vector step covers this many bytes of UTF-8 or units of UTF-16; it also bounds each scalar
// stretch before the vector loop is tried again.
constexpr size_t kBlock = 16;

inline __m128i load16(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

// The mask gathers the top bit of each of the 16 bytes, so zero means every byte is below 0x80.
// The caller must have 16 readable bytes at p.
inline bool asciiBlock(const uint8_t *p)
{
    return _mm_movemask_epi8(load16(p)) == 0;
}

XUStatus utf8ToUtf16(const uint8_t *src, size_t srcBytes, XUChar *dst, size_t dstUnits,
                     size_t *readBytes, size_t *writtenUnits)
{
    const uint8_t *end = src + srcBytes;
    XUChar *dend = dst + dstUnits;
    Utf8To16State s{src, dst, false, false, false};
    const __m128i zero = _mm_setzero_si128();
    while (s.p < end) {
        // Sixteen ASCII bytes become sixteen units, so both sides need a full block. With less
        // output room the scalar steps take over and set outFull at the exact unit.
        while ((size_t)(end - s.p) >= kBlock && (size_t)(dend - s.d) >= kBlock) {
            const __m128i v = load16(s.p);
            if (_mm_movemask_epi8(v) != 0)
                break;
            // Interleaving with zero bytes widens each byte to a little-endian unit: 0x41 becomes
            // 0x0041.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s.d), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s.d + 8), _mm_unpackhi_epi8(v, zero));
            s.p += kBlock;
            s.d += kBlock;
        }
        // stop only limits where a character may start; end is passed too, so one straddling stop
        // is still decoded whole. A 3-byte character at offset 15 leaves s.p at 18.
        const uint8_t *stop = (size_t)(end - s.p) > kBlock ? s.p + kBlock : end;
        utf8To16Checked(s, stop, end, dend);
        if (s.outFull)
            break;
    }
    *readBytes = (size_t)(s.p - src);
    *writtenUnits = (size_t)(s.d - dst);
    return conversionStatus(s.outFull, s.trunc, s.bad);
}

XUStatus utf16ToUtf8(const XUChar *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                     size_t *readUnits, size_t *writtenBytes)
{
    const XUChar *end = src + srcUnits;
    uint8_t *dend = dst + dstBytes;
    Utf16To8State s{src, dst, false, false, false};
    const __m128i high = _mm_set1_epi16((short)0xFF80);
    while (s.p < end) {
        while ((size_t)(end - s.p) >= kBlock && (size_t)(dend - s.d) >= kBlock) {
            const __m128i a = load16(s.p), b = load16(s.p + 8);
            // A unit of 0x80 or more has a bit under 0xFF80, so one OR tests all sixteen units.
            // The compare yields 0xFFFF only if all eight lanes are zero.
            const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF)
                break;
            // Packing saturates to 0-255, which is exact here because the test above left only
            // units up to 0x7F.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s.d), _mm_packus_epi16(a, b));
            s.p += kBlock;
            s.d += kBlock;
        }
        // A surrogate pair split by stop is still joined, as the step looks ahead to end; s.p then
        // lands one unit past stop.
        const XUChar *stop = (size_t)(end - s.p) > kBlock ? s.p + kBlock : end;
        utf16To8Checked(s, stop, end, dend);
        if (s.outFull)
            break;
    }
    *readUnits = (size_t)(s.p - src);
    *writtenBytes = (size_t)(s.d - dst);
    return conversionStatus(s.outFull, s.trunc, s.bad);
}

XUStatus utf8Validate(const uint8_t *src, size_t srcBytes, size_t *validBytes)
{
    const uint8_t *p = src, *end = src + srcBytes;
    while (p < end) {
        // Four blocks share one test in long ASCII runs; on a hit, the 16-byte loop below skips
        // whatever clean blocks come first.
        while ((size_t)(end - p) >= 4 * kBlock) {
            const __m128i v = _mm_or_si128(_mm_or_si128(load16(p), load16(p + 16)),
                                           _mm_or_si128(load16(p + 32), load16(p + 48)));
            if (_mm_movemask_epi8(v) != 0)
                break;
            p += 4 * kBlock;
        }
        while ((size_t)(end - p) >= kBlock && asciiBlock(p))
            p += kBlock;
        const uint8_t *stop = (size_t)(end - p) > kBlock ? p + kBlock : end;
        while (p < stop) {
            if (p[0] < 0x80) {
                ++p;
                continue;
            }
            const Utf8Step st = utf8StepStrict(p, end);
            // p still points at the start of the failing character, so validBytes counts only the
            // well-formed prefix.
            if (st.kind != kStepOk) {
                *validBytes = (size_t)(p - src);
                return st.kind == kStepBad ? XU_BADINPUT : XU_TRUNCINPUT;
            }
            p += st.len;
        }
    }
    *validBytes = srcBytes;
    return XU_OK;
}

size_t utf16LenOfUtf8(const uint8_t *src, size_t srcBytes)
{
    const uint8_t *p = src, *end = src + srcBytes;
    size_t units = 0;
    while (p < end) {
        while ((size_t)(end - p) >= kBlock && asciiBlock(p)) {
            units += kBlock;
            p += kBlock;
        }
        const uint8_t *stop = (size_t)(end - p) > kBlock ? p + kBlock : end;
        // The position returned may pass stop but not end, because a strict step's length never
        // exceeds the bytes left; end - p therefore cannot wrap.
        p = utf16LenChecked(p, stop, end, units);
    }
    return units;
}

/* Sum over units of 1 + [u >= 0x80] + [u >= 0x800], less 2 for every high
 * surrogate directly followed by a low one: the pairs cannot overlap, so
 * this is the sequential count. */
size_t utf8LenOfUtf16(const XUChar *text, size_t units)
{
    const XUChar *p = text, *end = text + units;
    size_t bytes = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i m80 = _mm_set1_epi16((short)0xFF80), m800 = _mm_set1_epi16((short)0xF800);
    const __m128i mSur = _mm_set1_epi16((short)0xFC00);
    const __m128i hiSur = _mm_set1_epi16((short)0xD800), loSur = _mm_set1_epi16((short)0xDC00);
    const __m128i ones = _mm_set1_epi16(1);
    // Nine units, not eight: next is loaded one unit further on, to show each lane its successor.
    while ((size_t)(end - p) >= 9) {
        __m128i acc = zero; /* per lane, at most 2 x 4096 away from 0 */
        for (int i = 0; i < 4096 && (size_t)(end - p) >= 9; ++i, p += 8) {
            const __m128i v = load16(p), next = load16(p + 1);
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, m80), zero);
            const __m128i narrow = _mm_cmpeq_epi16(_mm_and_si128(v, m800), zero);
            // The high half counts 3 - 2 = 1 and the low half 3, giving 4. This also holds when
            // the low half falls in the next block or the scalar tail, which counts it as 3.
            const __m128i pair = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(v, mSur), hiSur),
                                               _mm_cmpeq_epi16(_mm_and_si128(next, mSur), loSur));
            /* each mask is -1 where true: 3 - ascii - narrow - 2 x pair */
            acc = _mm_add_epi16(acc, _mm_add_epi16(ascii, narrow));
            acc = _mm_add_epi16(acc, _mm_add_epi16(pair, pair));
            // Start from 3 per unit and let the masks lower it: 0x41 gives 3 - 1 - 1 = 1, 0xE9
            // gives 2, 0x20AC stays 3.
            bytes += 3 * 8;
        }
        // Multiplying by one adds neighbouring signed 16-bit lanes into 32-bit sums, before acc is
        // reset for the next round.
        const __m128i sum32 = _mm_madd_epi16(acc, ones);
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sum32);
        // The sum is zero or negative; converted to size_t, it wraps and so subtracts from bytes.
        bytes += (size_t)((int64_t)lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    }
    return bytes + utf8LenOfUtf16Scalar(p, end);
}

size_t charCountN(const uint8_t *text, size_t bytes)
{
    size_t off = 0, count = 0;
    while (off < bytes) {
        while (bytes - off >= kBlock && asciiBlock(text + off)) {
            count += kBlock;
            off += kBlock;
        }
        // The table step trusts the lead byte, so off may end past bytes: a final lone 0xE2 counts
        // one and overshoots by two. The loop test must come before bytes - off is computed again.
        off = tableStepsFrom(text, off, bytes - off > kBlock ? off + kBlock : bytes, count);
    }
    return count;
}

size_t charCountSync(const uint8_t *text, size_t bytes)
{
    size_t off = 0, count = 0;
    while (off < bytes) {
        while (bytes - off >= kBlock && asciiBlock(text + off)) {
            count += kBlock;
            off += kBlock;
        }
        // Here bytes also bounds the continuation scan, so off never passes the end of the text.
        off = syncStepsFrom(text, off, bytes - off > kBlock ? off + kBlock : bytes, bytes, count);
    }
    return count;
}

} // namespace

namespace gvutf {
// Entries are positional and must follow the order of Forms; the last two share a signature, so
// swapping them would still compile.
const Forms gvUtfFormsSse2 = {
    "sse2", utf8ToUtf16, utf16ToUtf8, utf8Validate, utf16LenOfUtf8, utf8LenOfUtf16, charCountN, charCountSync,
};
} // namespace gvutf

#else

namespace gvutf {
// The table must exist on other processors too, since gvUtfFormsActive falls back to it when the
// AVX2 form is unusable.
const Forms gvUtfFormsSse2 = {
    "sse2 (generic)",       generic::utf8ToUtf16,    generic::utf16ToUtf8, generic::utf8Validate,
    generic::utf16LenOfUtf8, generic::utf8LenOfUtf16, generic::charCountN,  generic::charCountSync,
};
} // namespace gvutf

#endif

/*
 * utf_avx2.cc - the AVX2 form of the hot UTF routines.
 *
 * Shape: runs of ASCII go 32 bytes at a time. Other text goes in chunks of
 * about 1 KB. A UTF-8 chunk is first checked against the UTF-8 definition
 * with the vector lookup method (three 16-entry tables over the nibbles of
 * each byte and of the byte before it) while its characters are counted; a
 * UTF-16 chunk is first measured. The second pass, taken only when the
 * chunk is well formed (UTF-8) and its whole output fits, converts it with
 * table-driven shuffles and no further checks. A chunk that fails either
 * test goes through the shared one-character steps, so damaged input, full
 * output and every count come out as in the generic form.
 *
 * Vector stores may write a few elements past the characters they convert;
 * the loops stop early enough that later output of the same chunk always
 * overwrites them, so nothing is left past the reported count.
 *
 * Only this file is compiled for AVX2 (the build gives it -mavx2); it
 * shares no inline code with the others (see utf_impl.h), and is only called
 * after the processor test.
 */
#include <cstring>

#include "utf_impl.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

using namespace gvutf;

constexpr size_t kChunk8 = 1024;  /* bytes of UTF-8 per checked chunk */
constexpr size_t kChunk16 = 512;  /* units of UTF-16 per measured chunk */

inline __m256i load32(const void *p)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

inline __m128i load16(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

inline bool isCont(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

/* ------------------------------------------------ UTF-8 block checker */

/* Error bits of the lookup tables: which two-byte pattern each bit flags. */
constexpr uint8_t kTooShort = 1 << 0;    /* 11______ then 0_______ or 11______ */
constexpr uint8_t kTooLong = 1 << 1;     /* 0_______ then 10______ */
constexpr uint8_t kOverlong3 = 1 << 2;   /* 11100000 100_____ */
constexpr uint8_t kTooLarge = 1 << 3;    /* 11110100 1001____, 11110100 101_____, 11110101+ 1001.... */
constexpr uint8_t kSurrogate = 1 << 4;   /* 11101101 101_____ */
constexpr uint8_t kOverlong2 = 1 << 5;   /* 1100000_ 10______ */
constexpr uint8_t kTooLarge1000 = 1 << 6; /* 11110101+ 1000____ */
constexpr uint8_t kOverlong4 = 1 << 6;   /* 11110000 1000____ */
constexpr uint8_t kTwoConts = 1 << 7;    /* 10______ 10______: an error unless a 3rd/4th byte */
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

inline __m256i table16(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4, uint8_t t5,
                       uint8_t t6, uint8_t t7, uint8_t t8, uint8_t t9, uint8_t t10, uint8_t t11,
                       uint8_t t12, uint8_t t13, uint8_t t14, uint8_t t15)
{
    return _mm256_setr_epi8((char)t0, (char)t1, (char)t2, (char)t3, (char)t4, (char)t5, (char)t6,
                            (char)t7, (char)t8, (char)t9, (char)t10, (char)t11, (char)t12,
                            (char)t13, (char)t14, (char)t15, (char)t0, (char)t1, (char)t2,
                            (char)t3, (char)t4, (char)t5, (char)t6, (char)t7, (char)t8, (char)t9,
                            (char)t10, (char)t11, (char)t12, (char)t13, (char)t14, (char)t15);
}

/* The input shifted by n bytes, the first n taken from the previous block. */
template <int N> inline __m256i prevBytes(__m256i input, __m256i prev)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

class Checker {
public:
    /* Written out: an implicit constructor would miss the AVX2 target. */
    Checker() : error_(_mm256_setzero_si256()), prev_(error_), incomplete_(error_) {}

    /* Check the next 32 bytes. */
    inline void block(__m256i input)
    {
        if (_mm256_movemask_epi8(input) == 0) {
            error_ = _mm256_or_si256(error_, incomplete_);
            incomplete_ = _mm256_setzero_si256();
            prev_ = _mm256_setzero_si256(); /* any ASCII byte looks the same */
            return;
        }
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i prev1 = prevBytes<1>(input, prev_);
        const __m256i byte1High = _mm256_shuffle_epi8(
            table16(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                    kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                    kTooShort | kOverlong3 | kSurrogate,
                    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
            _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
        constexpr uint8_t kAbove4 = kCarry | kTooLarge | kTooLarge1000;
        const __m256i byte1Low = _mm256_shuffle_epi8(
            table16(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                    kCarry | kTooLarge, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4,
                    kAbove4, kAbove4 | kSurrogate, kAbove4, kAbove4),
            _mm256_and_si256(prev1, nibble));
        constexpr uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
        const __m256i byte2High = _mm256_shuffle_epi8(
            table16(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                    kTooShort, kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
                    kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
                    kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort),
            _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
        const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
        /* A byte two after a lead of 3+ or three after a lead of 4 must be a
         * continuation: exactly the kTwoConts bit is then expected. */
        const __m256i prev2 = prevBytes<2>(input, prev_);
        const __m256i prev3 = prevBytes<3>(input, prev_);
        const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8((char)(0xE0 - 1)));
        const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8((char)(0xF0 - 1)));
        const __m256i must23 = _mm256_and_si256(
            _mm256_cmpgt_epi8(_mm256_or_si256(third, fourth), _mm256_setzero_si256()),
            _mm256_set1_epi8((char)0x80));
        error_ = _mm256_or_si256(error_, _mm256_xor_si256(must23, special));
        /* A lead in the last three bytes that needs more than it has. */
        const __m256i maxTail = _mm256_setr_epi8(
            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
            -1, -1, -1, -1, -1, -1, -1, (char)(0xF0 - 1), (char)(0xE0 - 1), (char)(0xC0 - 1));
        incomplete_ = _mm256_subs_epu8(input, maxTail);
        prev_ = input;
    }

    /* The caller skipped blocks of ASCII after a block with nothing pending. */
    inline void skippedAscii() { prev_ = _mm256_setzero_si256(); }

    /* No error so far (a sequence cut at the last block still pending). */
    inline bool clean() const { return _mm256_testz_si256(error_, error_); }
    /* Whether a sequence is cut at the end of the last block. */
    inline bool pending() const { return !_mm256_testz_si256(incomplete_, incomplete_); }
    /* No error, the end of the text coming after the last block. */
    inline bool finish()
    {
        error_ = _mm256_or_si256(error_, incomplete_);
        return clean();
    }

private:
    __m256i error_;
    __m256i prev_;
    __m256i incomplete_;
};

/* Horizontal sum of the four 64-bit lanes. */
inline size_t sum64(__m256i v)
{
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return (size_t)(_mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1));
}

struct Scan {
    bool ok;      /* well-formed UTF-8, ending at a character boundary */
    size_t chars; /* characters (bytes that are not continuation bytes) */
    size_t fours; /* four-byte characters */
};

/* Check [p, p + n) as a text of its own and count its characters. */
Scan scanChunk(const uint8_t *p, size_t n)
{
    Checker check;
    const __m256i notContMin = _mm256_set1_epi8(-65); /* bytes above 0xBF or below 0x80, signed */
    const __m256i leadFour = _mm256_set1_epi8((char)0xF0);
    __m256i chars = _mm256_setzero_si256(), fours = _mm256_setzero_si256();
    size_t i = 0;
    while (i < n) {
        __m256i chars8 = _mm256_setzero_si256(), fours8 = _mm256_setzero_si256();
        for (int k = 0; k < 255 && i < n; ++k, i += 32) {
            __m256i v;
            if (n - i >= 32) {
                v = load32(p + i);
            } else {
                alignas(32) uint8_t tail[32] = {};
                memcpy(tail, p + i, n - i);
                v = _mm256_load_si256(reinterpret_cast<const __m256i *>(tail));
                /* the zero padding counts as characters: take them back */
                chars = _mm256_sub_epi64(chars, _mm256_setr_epi64x((long long)(32 - (n - i)), 0, 0, 0));
            }
            check.block(v);
            chars8 = _mm256_sub_epi8(chars8, _mm256_cmpgt_epi8(v, notContMin));
            fours8 = _mm256_sub_epi8(fours8, _mm256_cmpeq_epi8(_mm256_max_epu8(v, leadFour), v));
        }
        chars = _mm256_add_epi64(chars, _mm256_sad_epu8(chars8, _mm256_setzero_si256()));
        fours = _mm256_add_epi64(fours, _mm256_sad_epu8(fours8, _mm256_setzero_si256()));
    }
    const bool ok = check.finish();
    return {ok, sum64(chars), sum64(fours)};
}

/* End of a chunk starting at p: at most limit bytes on, moved back (at most
 * three bytes) so as not to cut a character of well-formed text. */
const uint8_t *chunkEnd8(const uint8_t *p, const uint8_t *end, size_t limit)
{
    if ((size_t)(end - p) <= limit)
        return end;
    const uint8_t *e = p + limit;
    for (int k = 0; k < 3 && isCont(*e); ++k)
        --e;
    return e;
}

/* ------------------------------------------- UTF-8 to UTF-16 decoding */

/* Compaction of eight 16-bit lanes: the shuffle that gathers the lanes a
 * mask keeps to the front, and how many it keeps. */
struct CompactTables {
    uint8_t shuffle[256][16];
    uint8_t count[256];
};

constexpr CompactTables makeCompactTables()
{
    CompactTables t{};
    for (int m = 0; m < 256; ++m) {
        int kept = 0;
        for (int k = 0; k < 16; ++k)
            t.shuffle[m][k] = 0x80;
        for (int i = 0; i < 8; ++i) {
            if (m >> i & 1) {
                t.shuffle[m][2 * kept] = (uint8_t)(2 * i);
                t.shuffle[m][2 * kept + 1] = (uint8_t)(2 * i + 1);
                ++kept;
            }
        }
        t.count[m] = (uint8_t)kept;
    }
    return t;
}

alignas(64) constexpr CompactTables kCompact = makeCompactTables();

/* One character of text known to be well formed. */
inline void decodeOneValid(const uint8_t *&p, XUChar *&d)
{
    const uint32_t b0 = p[0];
    if (b0 < 0x80) {
        *d++ = (XUChar)b0;
        p += 1;
    } else if (b0 < 0xE0) {
        *d++ = (XUChar)(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        p += 2;
    } else if (b0 < 0xF0) {
        *d++ = (XUChar)(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        p += 3;
    } else {
        const uint32_t cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                            (p[3] & 0x3Fu);
        d[0] = (XUChar)(0xD800 + ((cp - 0x10000) >> 10));
        d[1] = (XUChar)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        d += 2;
        p += 4;
    }
}

/* Sequence length of a lead byte of well-formed text. */
inline size_t validLen(uint8_t b0)
{
    return b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
}

/*
 * The characters that end in the 16 bytes v (bytes 0-15 of a window), when
 * none of them has four bytes: each byte's value is worked out as if it
 * ended a character, from itself and the two bytes before it (the last of
 * prev for the first two), then the values of the bytes that do end one
 * (the byte after them, from next, is no continuation byte) are gathered.
 * Writes 16 units, of which the characters ending here count.
 */
inline void decodeWindow(__m128i prev, __m128i v, __m128i next, XUChar *&d)
{
    const __m128i after = _mm_alignr_epi8(next, v, 1);
    const unsigned ends = (unsigned)_mm_movemask_epi8(_mm_cmpgt_epi8(after, _mm_set1_epi8(-65)));
    const __m256i c0 = _mm256_cvtepu8_epi16(v);
    const __m256i c1 = _mm256_cvtepu8_epi16(_mm_alignr_epi8(v, prev, 15));
    const __m256i c2 = _mm256_cvtepu8_epi16(_mm_alignr_epi8(v, prev, 14));
    const __m256i low6 = _mm256_and_si256(c0, _mm256_set1_epi16(0x3F));
    const __m256i lead5 = _mm256_and_si256(c1, _mm256_set1_epi16(0x1F));
    const __m256i two = _mm256_or_si256(_mm256_slli_epi16(lead5, 6), low6);
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi16(c2, 12),
                        _mm256_slli_epi16(_mm256_and_si256(c1, _mm256_set1_epi16(0x3F)), 6)),
        low6);
    const __m256i afterLead = _mm256_cmpgt_epi16(c1, _mm256_set1_epi16(0xBF));
    const __m256i ascii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), c0);
    const __m256i value = _mm256_blendv_epi8(_mm256_blendv_epi8(three, two, afterLead), c0, ascii);
    const unsigned m0 = ends & 0xFF, m1 = ends >> 8;
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(load16(kCompact.shuffle[m0])), load16(kCompact.shuffle[m1]), 1);
    const __m256i packed = _mm256_shuffle_epi8(value, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_castsi256_si128(packed));
    d += kCompact.count[m0];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_extracti128_si256(packed, 1));
    d += kCompact.count[m1];
}

/*
 * Decode a well-formed chunk [start, e) whose whole output fits at d.
 * Windows of 16 bytes at a fixed stride: each emits the characters that end
 * in it, so one that straddles two windows comes out of the second. The
 * vector steps write at most 8 units past what they convert; they leave at
 * least 32 bytes (10 units or more) to the scalar tail, which covers that.
 */
XUChar *decodeValid(const uint8_t *start, const uint8_t *e, XUChar *d)
{
    const uint8_t *p = start;
    if (e - p >= 48) {
        const __m128i lead4 = _mm_set1_epi8((char)0xF0);
        __m128i prev = _mm_setzero_si128(), v = load16(p);
        unsigned prevFours = 0;
        while (e - p >= 48) {
            const __m128i next = load16(p + 16);
            const unsigned fours = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, lead4), v));
            if (_mm_movemask_epi8(v) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm256_cvtepu8_epi16(v));
                d += 16;
            } else if (((fours & 0x1FFF) | (prevFours >> 13)) == 0) {
                decodeWindow(prev, v, next, d);
            } else {
                /* a four-byte character ends here: the characters ending in
                 * this window one at a time, from the first one's lead */
                const uint8_t *q = p, *limit = p + 16;
                while (q > start && isCont(*q))
                    --q;
                while (q + validLen(*q) <= limit)
                    decodeOneValid(q, d);
            }
            prevFours = fours;
            prev = v;
            v = next;
            p += 16;
        }
        while (p > start && isCont(*p))
            --p; /* the character that straddles into the tail */
    }
    while (p < e)
        decodeOneValid(p, d);
    return d;
}

XUStatus utf8ToUtf16(const uint8_t *src, size_t srcBytes, XUChar *dst, size_t dstUnits,
                     size_t *readBytes, size_t *writtenUnits)
{
    const uint8_t *end = src + srcBytes;
    XUChar *dend = dst + dstUnits;
    Utf8To16State s{src, dst, false, false, false};
    while (s.p < end) {
        while ((size_t)(end - s.p) >= 32 && (size_t)(dend - s.d) >= 32) {
            const __m256i v = load32(s.p);
            if (_mm256_movemask_epi8(v) != 0)
                break;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.d),
                                _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.d + 16),
                                _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
            s.p += 32;
            s.d += 32;
        }
        if (s.p == end)
            break;
        const uint8_t *e = chunkEnd8(s.p, end, kChunk8);
        const Scan scan = scanChunk(s.p, (size_t)(e - s.p));
        if (scan.ok && scan.chars + scan.fours <= (size_t)(dend - s.d)) {
            s.d = decodeValid(s.p, e, s.d);
            s.p = e;
            continue;
        }
        utf8To16Checked(s, e, end, dend);
        if (s.outFull)
            break;
    }
    *readBytes = (size_t)(s.p - src);
    *writtenUnits = (size_t)(s.d - dst);
    return conversionStatus(s.outFull, s.trunc, s.bad);
}

/* ------------------------------------------- UTF-16 to UTF-8 encoding */

/* UTF-8 bytes of [p, end): 16 units a step, the pair rule as in the
 * baseline form, the rest one unit at a time. */
size_t utf8LenOfUtf16(const XUChar *text, size_t units)
{
    const XUChar *p = text, *end = text + units;
    size_t bytes = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i m80 = _mm256_set1_epi16((short)0xFF80), m800 = _mm256_set1_epi16((short)0xF800);
    const __m256i mSur = _mm256_set1_epi16((short)0xFC00);
    const __m256i hiSur = _mm256_set1_epi16((short)0xD800), loSur = _mm256_set1_epi16((short)0xDC00);
    const __m256i ones = _mm256_set1_epi16(1);
    while ((size_t)(end - p) >= 17) {
        __m256i acc = zero; /* per lane, at most 2 x 4096 away from 0 */
        for (int i = 0; i < 4096 && (size_t)(end - p) >= 17; ++i, p += 16) {
            const __m256i v = load32(p), next = load32(p + 1);
            const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(v, m80), zero);
            const __m256i narrow = _mm256_cmpeq_epi16(_mm256_and_si256(v, m800), zero);
            const __m256i pair =
                _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_and_si256(v, mSur), hiSur),
                                 _mm256_cmpeq_epi16(_mm256_and_si256(next, mSur), loSur));
            acc = _mm256_add_epi16(acc, _mm256_add_epi16(ascii, narrow));
            acc = _mm256_add_epi16(acc, _mm256_add_epi16(pair, pair));
            bytes += 3 * 16;
        }
        const __m256i sum32 = _mm256_madd_epi16(acc, ones);
        const __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(sum32), _mm256_extracti128_si256(sum32, 1));
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), s4);
        bytes += (size_t)((int64_t)lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    }
    return bytes + utf8LenOfUtf16Scalar(p, end);
}

/*
 * Encoding tables. shuffle12: eight units below U+0800 in 16-bit lanes as
 * (lead or ASCII, continuation), indexed by the mask of ASCII lanes; the
 * shuffle drops the second byte of ASCII lanes. shuffleAny: four 32-bit
 * lanes holding 0 to 4 bytes each, indexed by the lengths as a number in
 * base 5 (lane 0 lowest); weight5: the base-5 weights of a 4-bit lane mask.
 */
struct EncodeTables {
    uint8_t shuffle12[256][16];
    uint8_t len12[256];
    uint8_t shuffleAny[625][16];
    uint8_t lenAny[625];
    int16_t weight5[16];
};

constexpr EncodeTables makeEncodeTables()
{
    EncodeTables t{};
    for (int m = 0; m < 256; ++m) {
        int pos = 0;
        for (int k = 0; k < 16; ++k)
            t.shuffle12[m][k] = 0x80;
        for (int i = 0; i < 8; ++i) {
            t.shuffle12[m][pos++] = (uint8_t)(2 * i);
            if (!(m >> i & 1))
                t.shuffle12[m][pos++] = (uint8_t)(2 * i + 1);
        }
        t.len12[m] = (uint8_t)pos;
    }
    for (int index = 0; index < 625; ++index) {
        int pos = 0, rest = index;
        for (int k = 0; k < 16; ++k)
            t.shuffleAny[index][k] = 0x80;
        for (int i = 0; i < 4; ++i) {
            const int len = rest % 5;
            rest /= 5;
            for (int b = 0; b < len; ++b)
                t.shuffleAny[index][pos++] = (uint8_t)(4 * i + b);
        }
        t.lenAny[index] = (uint8_t)pos;
    }
    for (int m = 0; m < 16; ++m) {
        int w = 0;
        for (int i = 0, p5 = 1; i < 4; ++i, p5 *= 5)
            w += (m >> i & 1) * p5;
        t.weight5[m] = (int16_t)w;
    }
    return t;
}

alignas(64) constexpr EncodeTables kEncode = makeEncodeTables();

/*
 * Any eight units v, given the unit before them (last of prev) and the
 * eight after their first (next): each unit's bytes in a 32-bit lane, a high
 * surrogate taking the whole pair and the low one after it none. Refuses
 * (false, nothing written) a group with an unpaired surrogate. Writes
 * 32 bytes, of which the characters starting here count.
 */
inline bool encodeGroup(__m128i prev, __m128i v, __m128i next, uint8_t *&d)
{
    const __m256i u = _mm256_cvtepu16_epi32(v);
    const __m256i after = _mm256_cvtepu16_epi32(next);
    const __m256i before = _mm256_cvtepu16_epi32(_mm_alignr_epi8(v, prev, 14));
    const __m256i surMask = _mm256_set1_epi32(0xFC00);
    const __m256i hiSur = _mm256_set1_epi32(0xD800), loSur = _mm256_set1_epi32(0xDC00);
    const __m256i high = _mm256_cmpeq_epi32(_mm256_and_si256(u, surMask), hiSur);
    const __m256i low = _mm256_cmpeq_epi32(_mm256_and_si256(u, surMask), loSur);
    const __m256i lone = _mm256_or_si256(
        _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(after, surMask), loSur), high),
        _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(before, surMask), hiSur), low));
    if (!_mm256_testz_si256(lone, lone))
        return false;
    const __m256i c3f = _mm256_set1_epi32(0x3F), c80 = _mm256_set1_epi32(0x80);
    const __m256i twoPlus = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7F));
    const __m256i threePlus = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
    const __m256i last = _mm256_or_si256(_mm256_and_si256(u, c3f), c80);
    const __m256i mid = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(u, 6), c3f), c80);
    const __m256i two = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 6), _mm256_set1_epi32(0xC0)),
                                        _mm256_slli_epi32(last, 8));
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(u, 12), _mm256_set1_epi32(0xE0)),
        _mm256_or_si256(_mm256_slli_epi32(mid, 8), _mm256_slli_epi32(last, 16)));
    const __m256i cp = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(0x3FF)), 10),
                         _mm256_and_si256(after, _mm256_set1_epi32(0x3FF))),
        _mm256_set1_epi32(0x10000));
    const __m256i cont1 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(cp, 12), c3f), c80);
    const __m256i cont2 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(cp, 6), c3f), c80);
    const __m256i cont3 = _mm256_or_si256(_mm256_and_si256(cp, c3f), c80);
    const __m256i four = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(cp, 18), _mm256_set1_epi32(0xF0)),
                        _mm256_slli_epi32(cont1, 8)),
        _mm256_or_si256(_mm256_slli_epi32(cont2, 16), _mm256_slli_epi32(cont3, 24)));
    __m256i word = _mm256_blendv_epi8(u, two, twoPlus);
    word = _mm256_blendv_epi8(word, three, threePlus);
    word = _mm256_blendv_epi8(word, four, high);
    /* length = 1 + [>= 0x80] + [>= 0x800] + [high] - 3 [low]; base 156 is 1 in every lane */
    const unsigned a = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(twoPlus));
    const unsigned b = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(threePlus));
    const unsigned c = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(high));
    const unsigned l = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(low));
    const int16_t *w = kEncode.weight5;
    const int i0 = 156 + w[a & 15] + w[b & 15] + w[c & 15] - 3 * w[l & 15];
    const int i1 = 156 + w[a >> 4] + w[b >> 4] + w[c >> 4] - 3 * w[l >> 4];
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(load16(kEncode.shuffleAny[i0])), load16(kEncode.shuffleAny[i1]), 1);
    const __m256i packed = _mm256_shuffle_epi8(word, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_castsi256_si128(packed));
    d += kEncode.lenAny[i0];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_extracti128_si256(packed, 1));
    d += kEncode.lenAny[i1];
    return true;
}

/* Units up to stop (a pair may take one more) one at a time, pairs and
 * ASCII without the general step. Works on local copies: stores through
 * the byte pointer could alias anything else. */
inline void encodeWithPairs(const XUChar *&pRef, const XUChar *stop, const XUChar *end, uint8_t *&dRef,
                            bool &badRef, bool &truncRef)
{
    const XUChar *p = pRef;
    uint8_t *d = dRef;
    bool bad = false, trunc = false;
    while (p < stop) {
        const uint32_t u = p[0];
        if (u < 0x80) {
            *d++ = (uint8_t)u;
            ++p;
            continue;
        }
        if ((u & 0xFC00) == 0xD800 && end - p >= 2 && (p[1] & 0xFC00) == 0xDC00) {
            const uint32_t cp = 0x10000 + ((u & 0x3FF) << 10) + (p[1] & 0x3FFu);
            const uint32_t bytes = (0xF0 | (cp >> 18)) | ((0x80 | ((cp >> 12) & 0x3F)) << 8) |
                                   ((0x80 | ((cp >> 6) & 0x3F)) << 16) | ((0x80u | (cp & 0x3F)) << 24);
            memcpy(d, &bytes, 4);
            d += 4;
            p += 2;
            continue;
        }
        const Utf16Step st = utf16StepStrict(p, end);
        d += utf8Put(st.cp, d);
        p += st.len;
        bad |= st.kind == kStepBad;
        trunc |= st.kind == kStepTrunc;
    }
    pRef = p;
    dRef = d;
    badRef |= bad;
    truncRef |= trunc;
}

inline bool pairAt(const XUChar *p)
{
    return (p[0] & 0xFC00) == 0xD800 && (p[1] & 0xFC00) == 0xDC00;
}

/*
 * Encode [start, e) whose whole output fits at d, setting bad and trunc
 * like the checked step. Groups of 8 units at a fixed stride: each emits the
 * characters that start in it, so a pair straddling two groups comes out of
 * the first. The vector steps write at most 13 bytes past what they convert
 * and leave at least 24 units to the tail, which covers that.
 */
uint8_t *encodeRoomy(const XUChar *start, const XUChar *e, const XUChar *end, uint8_t *d, bool &bad,
                     bool &trunc)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i m80 = _mm_set1_epi16((short)0xFF80), m800 = _mm_set1_epi16((short)0xF800);
    const __m128i sur = _mm_set1_epi16((short)0xD800);
    const __m128i c3f = _mm_set1_epi16(0x3F), c80 = _mm_set1_epi16(0x80);
    const __m128i pack3 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const XUChar *p = start;
    __m128i prev = zero;
    for (; e - p >= 32; prev = load16(p), p += 8) {
        const __m128i v = load16(p);
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, m80), zero);
        if (_mm_movemask_epi8(ascii) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
            d += 8;
            continue;
        }
        const __m128i narrow = _mm_cmpeq_epi16(_mm_and_si128(v, m800), zero);
        if (_mm_movemask_epi8(narrow) == 0xFFFF) {
            const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
            const __m128i cont = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(v, c3f), c80), 8);
            const __m128i word = _mm_blendv_epi8(_mm_or_si128(lead, cont), v, ascii);
            const unsigned m = (unsigned)_mm_movemask_epi8(_mm_packs_epi16(ascii, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                             _mm_shuffle_epi8(word, load16(kEncode.shuffle12[m])));
            d += kEncode.len12[m];
            continue;
        }
        const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, m800), sur);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(ascii, narrow), surrogate)) == 0) {
            /* all three bytes: (b0, b1) and b2 in 16-bit lanes, then 4 x 3 */
            const __m128i b0 = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
            const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), c3f), c80);
            const __m128i b2 = _mm_or_si128(_mm_and_si128(v, c3f), c80);
            const __m128i w01 = _mm_or_si128(b0, _mm_slli_epi16(b1, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                             _mm_shuffle_epi8(_mm_unpacklo_epi16(w01, b2), pack3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 12),
                             _mm_shuffle_epi8(_mm_unpackhi_epi16(w01, b2), pack3));
            d += 24;
            continue;
        }
        if (encodeGroup(prev, v, load16(p + 1), d))
            continue;
        /* an unpaired surrogate: one at a time, past a pair's second half */
        const XUChar *q = p > start && pairAt(p - 1) ? p + 1 : p;
        encodeWithPairs(q, p + 8, end, d, bad, trunc);
    }
    if (p > start && p < e && pairAt(p - 1))
        ++p; /* its pair came out of the last group */
    encodeWithPairs(p, e, end, d, bad, trunc);
    return d;
}

XUStatus utf16ToUtf8(const XUChar *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                     size_t *readUnits, size_t *writtenBytes)
{
    const XUChar *end = src + srcUnits;
    uint8_t *dend = dst + dstBytes;
    Utf16To8State s{src, dst, false, false, false};
    const __m256i m80 = _mm256_set1_epi16((short)0xFF80);
    while (s.p < end) {
        while ((size_t)(end - s.p) >= 32 && (size_t)(dend - s.d) >= 32) {
            const __m256i a = load32(s.p), b = load32(s.p + 16);
            if (!_mm256_testz_si256(_mm256_or_si256(a, b), m80))
                break;
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.d), packed);
            s.p += 32;
            s.d += 32;
        }
        if (s.p == end)
            break;
        const XUChar *e = end;
        if ((size_t)(end - s.p) > kChunk16) {
            e = s.p + kChunk16;
            if ((e[-1] & 0xFC00) == 0xD800)
                --e; /* keep a pair in one chunk */
        }
        const size_t need = utf8LenOfUtf16(s.p, (size_t)(e - s.p));
        if (need <= (size_t)(dend - s.d)) {
            s.d = encodeRoomy(s.p, e, end, s.d, s.bad, s.trunc);
            s.p = e;
            continue;
        }
        utf16To8Checked(s, e, end, dend);
        if (s.outFull)
            break;
    }
    *readUnits = (size_t)(s.p - src);
    *writtenBytes = (size_t)(s.d - dst);
    return conversionStatus(s.outFull, s.trunc, s.bad);
}

/* ---------------------------------------------- validation and counts */

XUStatus utf8Validate(const uint8_t *src, size_t srcBytes, size_t *validBytes)
{
    Checker check;
    size_t i = 0, group = 0;
    bool ok = true;
    while (srcBytes - i >= 128) {
        group = i;
        const __m256i a = load32(src + i), b = load32(src + i + 32);
        const __m256i c = load32(src + i + 64), d = load32(src + i + 96);
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) == 0 &&
            !check.pending()) {
            check.skippedAscii();
            i += 128;
            continue;
        }
        check.block(a);
        check.block(b);
        check.block(c);
        check.block(d);
        i += 128;
        if (!check.clean()) {
            ok = false;
            break;
        }
    }
    while (ok && i < srcBytes) {
        group = i;
        if (srcBytes - i >= 32) {
            check.block(load32(src + i));
            i += 32;
        } else {
            alignas(32) uint8_t tail[32] = {};
            memcpy(tail, src + i, srcBytes - i);
            check.block(_mm256_load_si256(reinterpret_cast<const __m256i *>(tail)));
            i = srcBytes;
        }
        ok = check.clean();
    }
    if (ok && check.finish()) {
        *validBytes = srcBytes;
        return XU_OK;
    }
    /* Find the exact place from the last character that starts before the
     * failing group: everything before that character is well formed. */
    size_t from = group;
    if (from > 0) {
        --from;
        for (int k = 0; k < 3 && from > 0 && isCont(src[from]); ++k)
            --from;
    }
    return validateFrom(src, from, srcBytes, validBytes);
}

size_t utf16LenOfUtf8(const uint8_t *src, size_t srcBytes)
{
    const uint8_t *p = src, *end = src + srcBytes;
    size_t units = 0;
    while (p < end) {
        while ((size_t)(end - p) >= 32 && _mm256_movemask_epi8(load32(p)) == 0) {
            units += 32;
            p += 32;
        }
        if (p == end)
            break;
        const uint8_t *e = chunkEnd8(p, end, kChunk8);
        const Scan scan = scanChunk(p, (size_t)(e - p));
        if (scan.ok) {
            units += scan.chars + scan.fours;
            p = e;
        } else {
            p = utf16LenChecked(p, e, end, units);
        }
    }
    return units;
}

/* The two walks agree with the count of non-continuation bytes on
 * well-formed text; other chunks are walked as the generic form walks. */
template <bool Sync> size_t charCount(const uint8_t *text, size_t bytes)
{
    size_t off = 0, count = 0;
    while (off < bytes) {
        while (bytes - off >= 32 && _mm256_movemask_epi8(load32(text + off)) == 0) {
            count += 32;
            off += 32;
        }
        if (off >= bytes)
            break;
        const size_t e = (size_t)(chunkEnd8(text + off, text + bytes, kChunk8) - text);
        const Scan scan = scanChunk(text + off, e - off);
        if (scan.ok) {
            count += scan.chars;
            off = e;
        } else if (Sync) {
            off = syncStepsFrom(text, off, e, bytes, count);
        } else {
            off = tableStepsFrom(text, off, e, count);
        }
    }
    return count;
}

size_t charCountN(const uint8_t *text, size_t bytes)
{
    return charCount<false>(text, bytes);
}

size_t charCountSync(const uint8_t *text, size_t bytes)
{
    return charCount<true>(text, bytes);
}

} // namespace

namespace gvutf {
const Forms gvUtfFormsAvx2 = {
    "avx2", utf8ToUtf16, utf16ToUtf8, utf8Validate, utf16LenOfUtf8, utf8LenOfUtf16, charCountN, charCountSync,
};
} // namespace gvutf


#else

namespace gvutf {
const Forms gvUtfFormsAvx2 = {
    "avx2 (generic)",       generic::utf8ToUtf16,    generic::utf16ToUtf8, generic::utf8Validate,
    generic::utf16LenOfUtf8, generic::utf8LenOfUtf16, generic::charCountN,  generic::charCountSync,
};
} // namespace gvutf

#endif

/*
 * u8case_compare.cc - compares of UTF-8 texts: the case-blind padded
 * compare, case-blind equality and the length-aware byte compare.
 *
 * Equal bytes are stepped over before anything is decoded, and ASCII stays
 * on the table path: only characters that differ and lie outside ASCII reach
 * the case data.
 */
#include <string.h>

#include "gvtext.h"
#include "gvunicode.h"
#include "gvutf.h"
#include "gvutf8text.h"

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint32_t kReplacement = 0xFFFD;

constexpr uint8_t asciiLower(uint8_t b)
{
    return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + ('a' - 'A')) : b;
}

struct Decoded {
    uint32_t cp;
    size_t used;
};

/* The character at p; damaged input (a bad lead, or continuation bytes
 * missing) is U+FFFD over its lead and the continuation bytes after it. */
Decoded decodeAt(const uint8_t *p, size_t left)
{
    uint32_t cp = kReplacement;
    size_t used = 0;
    if (gvUtf8Decode(p, left, &cp, &used) == XU_OK) {
        size_t i = 1;
        while (i < used && gvUtf8ContTable[p[i]])
            ++i;
        if (i == used)
            return {cp, used};
    }
    size_t span = 1;
    size_t most = gvUtf8SeqLenTable[p[0]];
    while (span < most && span < left && gvUtf8ContTable[p[span]])
        ++span;
    return {kReplacement, span};
}

/* The lower-case unit of the ordering: beyond U+FFFF everything is U+FFFD. */
XUChar orderingUnit(uint32_t cp)
{
    XUChar unit = cp > 0xFFFF ? static_cast<XUChar>(kReplacement) : static_cast<XUChar>(cp);
    gvStrTLower(&unit, 1);
    return unit;
}

/* The lower-case code point of the equality test. */
uint32_t equalityFold(uint32_t cp)
{
    if (cp <= 0xFFFF) {
        XUChar unit = static_cast<XUChar>(cp);
        gvStrTLower(&unit, 1);
        return unit;
    }
    XUHndlp h = xuKernel;
    XUNls *nls = h != nullptr ? h->nls : nullptr;
    if (nls == nullptr || nls->nlsCaseInfo == nullptr)
        return cp;
    XUNlsCaseInfo info{};
    if (nls->nlsCaseInfo(nls, cp, &info) != XU_OK || info.lowerCase == 0)
        return cp;
    return info.lowerCase;
}

/* The character at a, by its lead's length, lies whole in both texts with
 * the same bytes. */
bool sameSequence(const uint8_t *a, size_t aLeft, const uint8_t *b, size_t bLeft)
{
    size_t n = gvUtf8SeqLenTable[a[0]];
    return n <= aLeft && n <= bLeft && memcmp(a, b, n) == 0;
}

} // namespace

extern "C" {

int gvUtf8CaseCmp(const uint8_t *a, size_t aBytes, const uint8_t *b, size_t bBytes)
{
    if (a == nullptr)
        aBytes = 0;
    if (b == nullptr)
        bBytes = 0;
    int recorded = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < aBytes && j < bBytes) {
        const uint8_t ca = a[i];
        const uint8_t cb = b[j];
        if (ca == cb) {
            if (ca < 0x80) {
                ++i;
                ++j;
                continue;
            }
            if (sameSequence(a + i, aBytes - i, b + j, bBytes - j)) {
                size_t n = gvUtf8SeqLenTable[ca];
                i += n;
                j += n;
                continue;
            }
        } else if (ca < 0x80 && cb < 0x80) {
            const uint8_t la = asciiLower(ca);
            const uint8_t lb = asciiLower(cb);
            if (la != lb)
                return la < lb ? -2 : 2;
            if (recorded == 0)
                recorded = ca < cb ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        const Decoded da = decodeAt(a + i, aBytes - i);
        const Decoded db = decodeAt(b + j, bBytes - j);
        if (recorded == 0) {
            /* Two damaged sequences both read as U+FFFD: their bytes decide,
             * and identical bytes record nothing. */
            recorded = da.cp != db.cp ? (da.cp < db.cp ? -1 : 1)
                                      : gvMemCmpLen(a + i, da.used, b + j, db.used);
        }
        const XUChar ua = orderingUnit(da.cp);
        const XUChar ub = orderingUnit(db.cp);
        if (ua != ub)
            return ua < ub ? -2 : 2;
        i += da.used;
        j += db.used;
    }
    if (i < aBytes)
        return gvMemAllEq(kBlank, a + i, aBytes - i) ? recorded : 2;
    if (j < bBytes)
        return gvMemAllEq(kBlank, b + j, bBytes - j) ? recorded : -2;
    return recorded;
}

int gvUtf8CaseEq(const uint8_t *a, size_t aBytes, const uint8_t *b, size_t bBytes)
{
    if (a == nullptr)
        aBytes = 0;
    if (b == nullptr)
        bBytes = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < aBytes) {
        if (j >= bBytes)
            return 0;
        if (a[i] == b[j] && sameSequence(a + i, aBytes - i, b + j, bBytes - j)) {
            size_t n = gvUtf8SeqLenTable[a[i]];
            i += n;
            j += n;
            continue;
        }
        const Decoded da = decodeAt(a + i, aBytes - i);
        const Decoded db = decodeAt(b + j, bBytes - j);
        /* Whole code points: cutting them to 16 bits would make a
         * supplementary character equal to an unrelated BMP one. */
        if (equalityFold(da.cp) != equalityFold(db.cp))
            return 0;
        i += da.used;
        j += db.used;
    }
    return j >= bBytes ? 1 : 0;
}

int gvMemCmpLen(const uint8_t *a, size_t aBytes, const uint8_t *b, size_t bBytes)
{
    if (a == nullptr)
        aBytes = 0;
    if (b == nullptr)
        bBytes = 0;
    size_t common = aBytes < bBytes ? aBytes : bBytes;
    int c = common != 0 ? gvMemCmp(a, b, common) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (aBytes == bBytes)
        return 0;
    return aBytes < bBytes ? -1 : 1;
}

} // extern "C"

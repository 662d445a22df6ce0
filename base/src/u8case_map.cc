/*
 * u8case_map.cc - lower- and upper-casing of UTF-8 text: in place (keeping
 * the byte length), into a caller's buffer or only measuring, and with the
 * one-to-several mappings of a locale.
 *
 * Every routine maps one character at a time into a small scratch form and
 * then decides where that form goes; so the measure always agrees with what
 * the writing call writes. Bytes below 0x80 use the ASCII tables; other
 * characters ask the language service when the kernel has one and the
 * library's UTF-16 tables otherwise.
 */
#include <string.h>

#include "gvunicode.h"
#include "gvutf.h"
#include "gvutf8text.h"

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint32_t kReplacement = 0xFFFD;
/* The longest form of one character: four code points of four bytes. */
constexpr size_t kFormBytes = 16;

struct AsciiTable {
    uint8_t map[256];
};

constexpr AsciiTable makeTable(uint8_t first, uint8_t last, int delta)
{
    AsciiTable t{};
    for (int b = 0; b < 256; ++b)
        t.map[b] = static_cast<uint8_t>(b >= first && b <= last ? b + delta : b);
    return t;
}

constexpr AsciiTable kLowerTable = makeTable('A', 'Z', 'a' - 'A');
constexpr AsciiTable kUpperTable = makeTable('a', 'z', 'A' - 'a');

XUNls *languageService()
{
    XUHndlp h = xuKernel;
    return h != nullptr ? h->nls : nullptr;
}

struct Decoded {
    uint32_t cp;
    size_t used;
    bool damaged;
};

/*
 * The character at p. The decoder judges a sequence by its lead byte alone;
 * one whose continuation bytes are not all there is damaged too, and then
 * spans only its lead and the continuation bytes directly after it, so a
 * following ASCII byte is never swallowed into a made-up character.
 */
Decoded decodeAt(const uint8_t *p, size_t left)
{
    uint32_t cp = kReplacement;
    size_t used = 0;
    if (gvUtf8Decode(p, left, &cp, &used) == XU_OK) {
        size_t i = 1;
        while (i < used && gvUtf8ContTable[p[i]])
            ++i;
        if (i == used)
            return {cp, used, false};
    }
    size_t span = 1;
    size_t most = gvUtf8SeqLenTable[p[0]];
    while (span < most && span < left && gvUtf8ContTable[p[span]])
        ++span;
    return {kReplacement, span, true};
}

/* The simple case form of cp; cp itself when it has none. */
uint32_t foldCodePoint(XUNls *nls, uint32_t cp, bool upper)
{
    if (nls != nullptr && nls->nlsCaseInfo != nullptr) {
        XUNlsCaseInfo info{};
        if (nls->nlsCaseInfo(nls, cp, &info) != XU_OK)
            return cp;
        uint32_t folded = upper ? info.upperCase : info.lowerCase;
        return folded != 0 ? folded : cp;
    }
    if (cp > 0xFFFF)
        return cp;
    XUChar unit = static_cast<XUChar>(cp);
    if (upper)
        gvStrTUpper(&unit, 1);
    else
        gvStrTLower(&unit, 1);
    return unit;
}

struct Mapper {
    XUNls *nls;
    bool upper;
    bool special; /* ask the locale's special casing first */
    uint32_t localeCode;
};

size_t encodeInto(uint32_t cp, uint8_t *form, size_t at)
{
    size_t written = 0;
    gvUtf8Encode(cp, form + at, kFormBytes - at, &written);
    return written;
}

/* The mapped form of the character at p into form; *used gets the source
 * bytes it stands for. */
size_t mapChar(const Mapper &m, const uint8_t *p, size_t left, uint8_t (&form)[kFormBytes],
               size_t *used)
{
    const uint8_t lead = p[0];
    const AsciiTable &table = m.upper ? kUpperTable : kLowerTable;
    if (!m.special && gvUtf8SeqLenTable[lead] == 1) {
        form[0] = table.map[lead];
        *used = 1;
        return 1;
    }
    Decoded c = decodeAt(p, left);
    *used = c.used;
    if (c.damaged) {
        memcpy(form, p, c.used);
        return c.used;
    }
    if (m.special) {
        uint32_t cps[4] = {};
        int k = m.nls->nlsSpecialCase(m.nls, m.localeCode, c.cp, cps,
                                      m.upper ? XU_NLS_CASE_UPPER : XU_NLS_CASE_LOWER);
        if (k > 0 && k <= 4) {
            size_t len = 0;
            for (int i = 0; i < k; ++i)
                len += encodeInto(cps[i], form, len);
            return len;
        }
        if (c.used == 1) {
            form[0] = table.map[lead];
            return 1;
        }
    }
    uint32_t folded = foldCodePoint(m.nls, c.cp, m.upper);
    if (folded == c.cp) {
        memcpy(form, p, c.used);
        return c.used;
    }
    return encodeInto(folded, form, 0);
}

XUStatus mapToBuffer(const Mapper &m, const uint8_t *src, size_t srcBytes, uint8_t *dst,
                     size_t dstBytes, size_t *outBytes)
{
    const bool measure = dst == nullptr || dstBytes == 0;
    if (measure && outBytes == nullptr)
        return XU_OK;
    if (src == nullptr && srcBytes != 0) {
        if (outBytes != nullptr)
            *outBytes = 0;
        return XU_ARGERROR;
    }
    XUStatus status = XU_OK;
    size_t pos = 0;
    size_t out = 0;
    while (pos < srcBytes) {
        uint8_t form[kFormBytes];
        size_t used = 0;
        size_t len = mapChar(m, src + pos, srcBytes - pos, form, &used);
        if (!measure) {
            if (len > dstBytes - out) {
                status = XU_OUTFULL;
                break;
            }
            memcpy(dst + out, form, len);
        }
        out += len;
        pos += used;
    }
    if (outBytes != nullptr)
        *outBytes = out;
    return status;
}

/*
 * The write position never passes the end of the character being read, so
 * a form may use the character's own bytes and those freed before it. A
 * longer form would overwrite unread text or run past the buffer: that
 * character stays as it is.
 */
void mapInPlace(uint8_t *text, size_t bytes, bool upper)
{
    if (text == nullptr)
        return;
    const Mapper m{languageService(), upper, false, 0};
    size_t r = 0;
    size_t w = 0;
    while (r < bytes) {
        uint8_t form[kFormBytes];
        size_t used = 0;
        size_t len = mapChar(m, text + r, bytes - r, form, &used);
        if (len <= r + used - w) {
            memcpy(text + w, form, len);
            w += len;
        } else {
            memmove(text + w, text + r, used);
            w += used;
        }
        r += used;
    }
    memset(text + w, kBlank, bytes - w);
}

XUStatus mapWithLocale(XUNlsLocale *locale, bool upper, const uint8_t *src, size_t srcBytes,
                       uint8_t *dst, size_t dstBytes, size_t *outBytes)
{
    Mapper m{languageService(), upper, false, 0};
    if (locale != nullptr && m.nls != nullptr && m.nls->nlsHasSpecialCasing != nullptr &&
        m.nls->nlsSpecialCase != nullptr &&
        m.nls->nlsHasSpecialCasing(m.nls, locale->localeCode)) {
        m.special = true;
        m.localeCode = locale->localeCode;
    }
    XUStatus status = mapToBuffer(m, src, srcBytes, dst, dstBytes, outBytes);
    if (locale == nullptr && status == XU_OK)
        status = XU_NOLOCALE;
    return status;
}

} // namespace

extern "C" {

void gvUtf8LowerInPlace(uint8_t *text, size_t bytes) { mapInPlace(text, bytes, false); }
void gvUtf8UpperInPlace(uint8_t *text, size_t bytes) { mapInPlace(text, bytes, true); }

XUStatus gvUtf8Lower(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                     size_t *outBytes)
{
    return mapToBuffer({languageService(), false, false, 0}, src, srcBytes, dst, dstBytes,
                       outBytes);
}

XUStatus gvUtf8Upper(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                     size_t *outBytes)
{
    return mapToBuffer({languageService(), true, false, 0}, src, srcBytes, dst, dstBytes,
                       outBytes);
}

XUStatus gvUtf8LowerLocale(XUNlsLocale *locale, const uint8_t *src, size_t srcBytes,
                           uint8_t *dst, size_t dstBytes, size_t *outBytes)
{
    return mapWithLocale(locale, false, src, srcBytes, dst, dstBytes, outBytes);
}

XUStatus gvUtf8UpperLocale(XUNlsLocale *locale, const uint8_t *src, size_t srcBytes,
                           uint8_t *dst, size_t dstBytes, size_t *outBytes)
{
    return mapWithLocale(locale, true, src, srcBytes, dst, dstBytes, outBytes);
}

} // extern "C"

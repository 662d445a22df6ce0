/*
 * utf_trim.cc - UTF-8 texts under a byte budget: the length up to the last
 * whole character, the length without trailing blanks, copying into a
 * blank-padded field, and justifying a field in place.
 */
#include <cstring>

#include "utf_impl.h"

namespace {

constexpr uint8_t kBlank = 0x20;

/* Whether the bytes [c, c + len) are exactly one of the trimmed characters:
 * U+0020, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
 * U+3000, and with controls also U+0009-U+000D and U+0085. */
bool isTrimmedChar(const uint8_t *c, size_t len, bool controls)
{
    switch (len) {
    case 1:
        return c[0] == 0x20 || (controls && c[0] >= 0x09 && c[0] <= 0x0D);
    case 2:
        return c[0] == 0xC2 && (c[1] == 0xA0 || (controls && c[1] == 0x85));
    case 3:
        if (c[0] == 0xE1)
            return c[1] == 0x9A && c[2] == 0x80;
        if (c[0] == 0xE3)
            return c[1] == 0x80 && c[2] == 0x80;
        if (c[0] != 0xE2)
            return false;
        if (c[1] == 0x80)
            return c[2] <= 0x8A ? c[2] >= 0x80 : (c[2] == 0xA8 || c[2] == 0xA9 || c[2] == 0xAF);
        return c[1] == 0x81 && c[2] == 0x9F;
    default:
        return false;
    }
}

} // namespace

extern "C" size_t gvUtf8TrimPartial(const uint8_t *text, size_t bytes)
{
    if (bytes == 0)
        return 0;
    if (text[bytes - 1] < 0x80)
        return bytes;
    size_t lead = bytes - 1;
    while (lead > 0 && gvUtf8ContTable[text[lead]])
        --lead;
    if (!gvUtf8LeadValidTable[text[lead]])
        return 0; /* also a text made only of continuation bytes */
    const size_t end = lead + gvUtf8SeqLenTable[text[lead]];
    return end <= bytes ? end : lead;
}

extern "C" size_t gvUtf8LenWhole(const uint8_t *text)
{
    if (!text)
        return 0;
    return gvUtf8TrimPartial(text, strlen(reinterpret_cast<const char *>(text)));
}

extern "C" size_t gvUtf8TrimLen(const uint8_t *text, size_t bytes, int mode)
{
    size_t n = bytes;
    if (mode == GV_TRIM_BLANKS) {
        while (n > 0 && text[n - 1] == kBlank)
            --n;
        return n;
    }
    const bool controls = mode != GV_TRIM_SPACES;
    while (n > 0) {
        size_t lead = n - 1;
        while (lead > 0 && gvUtf8ContTable[text[lead]])
            --lead;
        if (gvUtf8ContTable[text[lead]])
            break; /* continuation bytes back to the start of the text */
        const size_t len = n - lead;
        if (gvUtf8SeqLenTable[text[lead]] > len)
            break; /* the lead's bytes would reach past the current end */
        if (!isTrimmedChar(text + lead, len, controls))
            break;
        n = lead;
    }
    return n;
}

extern "C" size_t gvUtf8PadCopy(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes)
{
    if (!src) {
        if (dstBytes)
            memset(dst, kBlank, dstBytes);
        return 0;
    }
    const size_t k = gvUtf8TrimPartial(src, srcBytes < dstBytes ? srcBytes : dstBytes);
    if (k)
        memmove(dst, src, k);
    if (dstBytes > k)
        memset(dst + k, kBlank, dstBytes - k);
    return k;
}

extern "C" XUStatus gvStrJustify(uint8_t *field, int width, char align, size_t *textLen,
                                 size_t *textStart)
{
    const ptrdiff_t w = width > 0 ? width : 0;
    ptrdiff_t s = 0;
    while (s < w && field[s] == kBlank)
        ++s;
    const ptrdiff_t n = w - s;
    if (n == 0) {
        if (textLen)
            *textLen = 0;
        if (textStart)
            *textStart = 0;
        return XU_OK;
    }
    ptrdiff_t e = w;
    while (e > s && field[e - 1] == kBlank)
        --e;
    const ptrdiff_t t = e - s;
    ptrdiff_t d = 0;
    XUStatus status = XU_OK;
    switch (align) {
    case 'L':
    case 'l':
        d = -s;
        break;
    case 'R':
    case 'r':
        d = n - t;
        break;
    case 'C':
    case 'c':
        d = n - (w + t + 1) / 2; /* starts at floor((w - t) / 2) */
        break;
    case 'N':
    case 'n':
        break;
    default:
        status = XU_BADALIGN;
        break;
    }
    if (d != 0) {
        memmove(field + s + d, field + s, (size_t)t);
        if (d < 0)
            memset(field + s + d + t, kBlank, (size_t)-d);
        else
            memset(field + s, kBlank, (size_t)d);
    }
    if (textLen)
        *textLen = (size_t)t;
    if (textStart)
        *textStart = (size_t)(s + d);
    return status;
}

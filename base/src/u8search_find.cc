/*
 * u8search_find.cc - searches in byte and UTF-8 texts: a pattern at any
 * byte, a pattern at character steps, and the first character that is not a
 * given one.
 *
 * The searches skip to candidates with the first-byte scan and compare a
 * pattern only where all of its bytes remain.
 */
#include <string.h>

#include "gvtext.h"
#include "gvutf.h"
#include "gvutf8text.h"

namespace {

/* Bytes of the character at p by its lead, never more than left. */
size_t stepAt(const uint8_t *p, size_t left)
{
    size_t n = gvUtf8SeqLenTable[p[0]];
    return n < left ? n : left;
}

/* -1 for no match at all; otherwise the offset of the first byte of pat in
 * text (the pattern fits the text there or later). */
ptrdiff_t firstCandidate(const uint8_t *text, size_t textBytes, const uint8_t *pat,
                         size_t patBytes)
{
    if (text == nullptr || textBytes == 0 || textBytes < patBytes)
        return -1;
    return static_cast<ptrdiff_t>(gvMemChr(text, textBytes - patBytes + 1, pat[0]));
}

} // namespace

extern "C" {

ptrdiff_t gvMemMem(const uint8_t *text, size_t textBytes, const uint8_t *pat, size_t patBytes)
{
    if (pat == nullptr || patBytes == 0)
        return 0;
    ptrdiff_t at = firstCandidate(text, textBytes, pat, patBytes);
    if (at < 0 || patBytes == 1)
        return at;
    const size_t last = textBytes - patBytes;
    size_t pos = static_cast<size_t>(at);
    for (;;) {
        if (memcmp(text + pos + 1, pat + 1, patBytes - 1) == 0)
            return static_cast<ptrdiff_t>(pos);
        if (pos == last)
            return -1;
        int64_t next = gvMemChr(text + pos + 1, last - pos, pat[0]);
        if (next < 0)
            return -1;
        pos += 1 + static_cast<size_t>(next);
    }
}

ptrdiff_t gvUtf8Find(const uint8_t *text, size_t textBytes, const uint8_t *pat, size_t patBytes)
{
    if (pat == nullptr || patBytes == 0)
        return 0;
    ptrdiff_t at = firstCandidate(text, textBytes, pat, patBytes);
    if (at < 0 || patBytes == 1)
        return at;
    for (size_t pos = static_cast<size_t>(at); textBytes - pos >= patBytes;
         pos += stepAt(text + pos, textBytes - pos)) {
        if (memcmp(text + pos, pat, patBytes) == 0)
            return static_cast<ptrdiff_t>(pos);
    }
    return -1;
}

ptrdiff_t gvUtf8NotChr(const uint8_t *text, size_t textBytes, const uint8_t *ch)
{
    if (text == nullptr || textBytes == 0 || ch == nullptr)
        return 0;
    const size_t n = gvUtf8SeqLenTable[ch[0]];
    if (n == 1)
        return static_cast<ptrdiff_t>(gvMemNotChr(text, textBytes, ch[0]));
    for (size_t pos = 0; pos < textBytes;) {
        const size_t left = textBytes - pos;
        if (text[pos] != ch[0] || left < n || memcmp(text + pos, ch, n) != 0)
            return static_cast<ptrdiff_t>(pos);
        pos += n;
    }
    return -1;
}

} // extern "C"

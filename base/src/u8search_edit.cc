/*
 * u8search_edit.cc - rewriting UTF-8 text: removing a set of characters and
 * reversing in place, translating characters one for one and replacing a
 * pattern into a caller's buffer.
 *
 * A character is as long as its lead byte says, cut at the end of its text;
 * a character is copied only where it fits whole.
 */
#include <string.h>

#include <algorithm>

#include "gvutf.h"
#include "gvutf8text.h"

namespace {

constexpr uint8_t kBlank = 0x20;

size_t stepAt(const uint8_t *p, size_t left)
{
    size_t n = gvUtf8SeqLenTable[p[0]];
    return n < left ? n : left;
}

/* Appends n bytes when they fit; false (nothing written) otherwise. */
struct Output {
    uint8_t *buf;
    size_t room;
    size_t len = 0;

    bool put(const uint8_t *p, size_t n)
    {
        if (n > room - len)
            return false;
        if (n == 0)
            return true;
        memcpy(buf + len, p, n);
        len += n;
        return true;
    }
    bool put(uint8_t b) { return put(&b, 1); }
};

/* The common opening of the buffer routines; XU_OK to go on. */
XUStatus openOutput(const uint8_t *text, size_t textBytes, uint8_t *out, size_t outBytes,
                    size_t *outLen, bool *done)
{
    if (outLen != nullptr)
        *outLen = 0;
    *done = true;
    if (textBytes == 0)
        return XU_OK;
    if (text == nullptr || (out == nullptr && outBytes != 0))
        return XU_ARGERROR;
    if (outBytes == 0)
        return XU_OUTFULL;
    *done = false;
    return XU_OK;
}

XUStatus translateBytes(const uint8_t *text, size_t textBytes, Output &o, const uint8_t *to,
                        const uint8_t *from, size_t pairs)
{
    for (size_t pos = 0; pos < textBytes;) {
        const size_t n = stepAt(text + pos, textBytes - pos);
        bool ok;
        if (n == 1) {
            uint8_t b = text[pos];
            const uint8_t *hit = std::find(from, from + pairs, b);
            ok = o.put(hit != from + pairs ? to[hit - from] : b);
        } else {
            ok = o.put(text + pos, n);
        }
        if (!ok)
            return XU_OUTFULL;
        pos += n;
    }
    return XU_OK;
}

/* The k-th character (from 1) of a text, or false when it has fewer. */
bool nthChar(const uint8_t *text, size_t bytes, size_t k, const uint8_t **at, size_t *len)
{
    for (size_t pos = 0, i = 1; pos < bytes; ++i) {
        const size_t n = stepAt(text + pos, bytes - pos);
        if (i == k) {
            *at = text + pos;
            *len = n;
            return true;
        }
        pos += n;
    }
    return false;
}

/* The number (from 1) of the first character of set equal to ch, or 0. */
size_t charNumber(const uint8_t *set, size_t setBytes, const uint8_t *ch, size_t chLen)
{
    for (size_t pos = 0, i = 1; pos < setBytes; ++i) {
        const size_t n = stepAt(set + pos, setBytes - pos);
        if (n == chLen && memcmp(set + pos, ch, n) == 0)
            return i;
        pos += n;
    }
    return 0;
}

XUStatus translateChars(const uint8_t *text, size_t textBytes, Output &o, const uint8_t *to,
                        size_t toBytes, const uint8_t *from, size_t fromBytes)
{
    XUStatus status = XU_OK;
    for (size_t pos = 0; pos < textBytes;) {
        const uint8_t *ch = text + pos;
        const size_t n = stepAt(ch, textBytes - pos);
        const size_t k = charNumber(from, fromBytes, ch, n);
        const uint8_t *repl = nullptr;
        size_t replLen = 0;
        if (k != 0 && nthChar(to, toBytes, k, &repl, &replLen)) {
            if (!o.put(repl, replLen)) {
                /* The text's own character goes in its place when it fits;
                 * the call still reports the shortage. */
                status = XU_OUTFULL;
                if (!o.put(ch, n))
                    return XU_OUTFULL;
            }
        } else if (!o.put(ch, n)) {
            return XU_OUTFULL;
        }
        pos += n;
    }
    return status;
}

} // namespace

extern "C" {

size_t gvUtf8RemoveChars(uint8_t *text, size_t bytes, const uint8_t *set, size_t setBytes)
{
    if (text == nullptr || bytes == 0)
        return 0;
    if (set == nullptr || setBytes == 0)
        return bytes;
    size_t kept = 0;
    if (std::all_of(set, set + setBytes, [](uint8_t b) { return b < 0x80; })) {
        bool drop[128] = {};
        for (size_t i = 0; i < setBytes; ++i)
            drop[set[i]] = true;
        for (size_t i = 0; i < bytes; ++i) {
            uint8_t b = text[i];
            if (b >= 0x80 || !drop[b])
                text[kept++] = b;
        }
    } else {
        for (size_t pos = 0; pos < bytes;) {
            size_t matched = 0;
            for (size_t s = 0; s < setBytes && matched == 0;) {
                const size_t n = stepAt(set + s, setBytes - s);
                /* Only whole characters of the set take part: a stray
                 * continuation byte or a lead cut off by the set's end would
                 * match inside a text character and tear it apart. */
                const bool whole = (set[s] & 0xC0) != 0x80 && n == gvUtf8SeqLenTable[set[s]];
                if (whole && n <= bytes - pos && memcmp(text + pos, set + s, n) == 0)
                    matched = n;
                s += n;
            }
            if (matched != 0) {
                pos += matched;
            } else {
                text[kept++] = text[pos++];
            }
        }
    }
    memset(text + kept, kBlank, bytes - kept);
    return kept;
}

void gvUtf8Reverse(uint8_t *text, size_t bytes)
{
    if (text == nullptr || bytes < 2)
        return;
    std::reverse(text, text + bytes);
    if (std::all_of(text, text + bytes, [](uint8_t b) { return b < 0x80; }))
        return;
    /* Each lead byte now stands after its continuation bytes: put them back
     * behind it. */
    size_t i = bytes;
    while (i > 0) {
        const size_t lead = i - 1;
        const size_t len = gvUtf8SeqLenTable[text[lead]];
        size_t first = lead;
        if (len > 1) {
            while (first > 0 && lead - first < len - 1 && gvUtf8ContTable[text[first - 1]])
                --first;
            std::reverse(text + first, text + lead + 1);
        }
        i = first;
    }
}

XUStatus gvUtf8Translate(const uint8_t *text, size_t textBytes, uint8_t *out, size_t outBytes,
                         const uint8_t *to, size_t toBytes, const uint8_t *from, size_t fromBytes,
                         size_t *outLen, unsigned flags)
{
    bool done = false;
    XUStatus status = openOutput(text, textBytes, out, outBytes, outLen, &done);
    if (done)
        return status;
    if (to == nullptr)
        toBytes = 0;
    if (from == nullptr)
        fromBytes = 0;
    Output o{out, outBytes};
    if ((flags & GV_TRANSLATE_BYTES) != 0)
        status = translateBytes(text, textBytes, o, to, from, std::min(toBytes, fromBytes));
    else
        status = translateChars(text, textBytes, o, to, toBytes, from, fromBytes);
    if (outLen != nullptr)
        *outLen = o.len;
    return status;
}

XUStatus gvUtf8ReplaceAll(const uint8_t *text, size_t textBytes, const uint8_t *repl,
                          size_t replBytes, const uint8_t *pat, size_t patBytes, uint8_t *out,
                          size_t outBytes, size_t *outLen)
{
    bool done = false;
    XUStatus status = openOutput(text, textBytes, out, outBytes, outLen, &done);
    if (done)
        return status;
    if (pat == nullptr)
        patBytes = 0;
    if (repl == nullptr && replBytes != 0) {
        return XU_ARGERROR;
    }
    Output o{out, outBytes};
    for (size_t pos = 0; pos < textBytes;) {
        const size_t left = textBytes - pos;
        if (patBytes != 0 && patBytes <= left && memcmp(text + pos, pat, patBytes) == 0) {
            if (!o.put(repl, replBytes)) {
                o.put(repl, o.room - o.len);
                status = XU_OUTFULL;
                break;
            }
            pos += patBytes;
            continue;
        }
        const size_t n = stepAt(text + pos, left);
        if (!o.put(text + pos, n)) {
            status = XU_OUTFULL;
            break;
        }
        pos += n;
    }
    if (outLen != nullptr)
        *outLen = o.len;
    return status;
}

} // extern "C"

/*
 * mutf8.cc - conversion between standard UTF-8 and modified UTF-8.
 *
 * Modified form: a character above U+FFFF travels as its UTF-16 surrogate
 * pair, each half a three-byte sequence (ED A0-AF xx for the high half,
 * ED B0-BF xx for the low); with GV_MUTF8_NULFORM the NUL character travels
 * as C0 80, so the text has no zero byte. With GV_MUTF8_NOPAIRS alone the
 * modified text carries no pairs, and characters above U+FFFF cannot be
 * represented.
 *
 * A character is its lead byte plus the continuation bytes its sequence
 * length asks for; when one is missing (or the input ends first) the bytes
 * up to the missing one are a damaged character and become U+FFFD. Output
 * room is tested before each character, and a character is written whole
 * or not at all.
 */
#include <algorithm>
#include <cstring>

#include "gvtext.h"
#include "gvutf.h"

namespace {

const uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};
const uint8_t kNulForm[2] = {0xC0, 0x80};

/* The caller's output buffer: whole chunks or nothing. */
struct Output {
    uint8_t *dst;
    size_t room;
    size_t used = 0;

    bool put(const uint8_t *bytes, size_t n)
    {
        if (room - used < n)
            return false;
        std::memcpy(dst + used, bytes, n);
        used += n;
        return true;
    }
};

/* The character at s, with avail bytes left: its byte count, and whether
 * all the continuation bytes its lead asks for are there. */
struct Char {
    size_t len;
    bool whole;
};

Char charAt(const uint8_t *s, size_t avail)
{
    const size_t n = gvUtf8SeqLenTable[s[0]];
    size_t k = 1;
    while (k < n && k < avail && gvUtf8ContTable[s[k]])
        ++k;
    return {k, k == n};
}

bool isSurrogate(const uint8_t *s, const Char &c)
{
    return c.len == 3 && s[0] == 0xED && (s[1] & 0xA0) == 0xA0;
}

/* A four-byte sequence as a surrogate pair. Only U+10000..U+10FFFF have
 * one: overlong forms and values past U+10FFFF would come out as bytes that
 * are no pair at all (or as another character), so they are damaged input. */
bool encodePair(const uint8_t *s, uint8_t out[6])
{
    const uint32_t cp = (uint32_t(s[0] & 0x07) << 18) | (uint32_t(s[1] & 0x3F) << 12) |
                        (uint32_t(s[2] & 0x3F) << 6) | uint32_t(s[3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF)
        return false;
    const unsigned plane = ((s[0] & 0x07u) << 2) | ((s[1] & 0x30u) >> 4);
    out[0] = 0xED;
    out[1] = static_cast<uint8_t>(((plane + 0x7F) & 0xFF) | 0xA0);
    out[2] = static_cast<uint8_t>(0x80 + (((s[1] & 0x0Fu) << 2) | ((s[2] & 0x30u) >> 4)));
    out[3] = 0xED;
    out[4] = static_cast<uint8_t>(0xB0 + (s[2] & 0x0Fu));
    out[5] = s[3];
    return true;
}

/* A high half h and a low half l as one four-byte character. */
void decodePair(const uint8_t *h, const uint8_t *l, uint8_t out[4])
{
    const unsigned plane = (h[1] & 0x0Fu) + 1;
    out[0] = static_cast<uint8_t>(0xF0 + (plane >> 2));
    out[1] = static_cast<uint8_t>(0x80 + ((plane & 0x03u) << 4) + ((h[2] & 0x3Fu) >> 2));
    out[2] = static_cast<uint8_t>(0x80 + ((h[2] & 0x03u) << 4) + (l[1] & 0x0Fu));
    out[3] = l[2];
}

XUStatus finish(XUStatus status, bool replaced, const Output &out, size_t *written)
{
    if (written != nullptr)
        *written = out.used;
    if (status != XU_OK)
        return status;
    return replaced ? XU_BADINPUT : XU_OK;
}

bool badBuffers(const uint8_t *src, size_t srcBytes, const uint8_t *dst, size_t dstBytes)
{
    return (src == nullptr && srcBytes != 0) || (dst == nullptr && dstBytes != 0);
}

/* Back conversion of a text without pairs: whole characters, then blanks. */
XUStatus copyWhole(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                   size_t *written)
{
    const size_t m = std::min(srcBytes, dstBytes);
    const size_t k = gvUtf8PadCopy(src, m, dst, m);
    if (written != nullptr)
        *written = k;
    return k < srcBytes ? XU_OUTFULL : XU_OK;
}

} // namespace

extern "C" {

XUStatus gvUtf8ToModified(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                          size_t *written, unsigned flags)
{
    Output out{dst, dstBytes};
    if (badBuffers(src, srcBytes, dst, dstBytes))
        return finish(XU_ARGERROR, false, out, written);
    const bool nulForm = (flags & GV_MUTF8_NULFORM) != 0;
    const bool pairs = nulForm || (flags & GV_MUTF8_NOPAIRS) == 0;
    bool replaced = false;

    size_t i = 0;
    while (i < srcBytes) {
        const uint8_t *s = src + i;
        const Char c = charAt(s, srcBytes - i);
        uint8_t pair[6];
        const uint8_t *chunk = s;
        size_t chunkLen = c.len;
        bool bad = false;
        if (!c.whole)
            bad = true;
        else if (c.len == 4) {
            bad = !pairs || !encodePair(s, pair);
            chunk = pair;
            chunkLen = 6;
        } else if (s[0] == 0x00 && nulForm) {
            chunk = kNulForm;
            chunkLen = 2;
        } else if (c.len == 1 && !gvUtf8LeadValidTable[s[0]])
            bad = true; /* a stray continuation byte */
        else if (isSurrogate(s, c))
            bad = true; /* a half pair has no place in standard UTF-8 */
        if (bad) {
            chunk = kReplacement;
            chunkLen = sizeof kReplacement;
        }
        if (!out.put(chunk, chunkLen))
            return finish(XU_OUTFULL, replaced, out, written);
        replaced = replaced || bad;
        i += c.len;
    }
    return finish(XU_OK, replaced, out, written);
}

XUStatus gvModifiedToUtf8(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                          size_t *written, unsigned flags)
{
    Output out{dst, dstBytes};
    if (badBuffers(src, srcBytes, dst, dstBytes))
        return finish(XU_ARGERROR, false, out, written);
    const bool nulForm = (flags & GV_MUTF8_NULFORM) != 0;
    if (!nulForm && (flags & GV_MUTF8_NOPAIRS) != 0)
        return copyWhole(src, srcBytes, dst, dstBytes, written);

    bool replaced = false;
    const uint8_t *pending = nullptr; /* a high half waiting for its low half */
    size_t i = 0;
    while (i < srcBytes) {
        const uint8_t *s = src + i;
        const Char c = charAt(s, srcBytes - i);
        if (!c.whole) {
            /* A damaged character between the halves leaves the high half pending. */
            if (!out.put(kReplacement, sizeof kReplacement))
                return finish(XU_OUTFULL, replaced, out, written);
            replaced = true;
            i += c.len;
            continue;
        }
        if (isSurrogate(s, c)) {
            const bool high = s[1] < 0xB0;
            if (pending != nullptr && !high) {
                uint8_t ch[4];
                decodePair(pending, s, ch);
                if (!out.put(ch, sizeof ch))
                    return finish(XU_OUTFULL, replaced, out, written);
                pending = nullptr;
            } else if (pending == nullptr && high) {
                pending = s;
            } else {
                /* A high half after a high half: the earlier one is unpaired.
                 * A low half with no high half before it is unpaired itself. */
                if (!out.put(kReplacement, sizeof kReplacement))
                    return finish(XU_OUTFULL, replaced, out, written);
                replaced = true;
                pending = high ? s : nullptr;
            }
            i += 3;
            continue;
        }
        if (pending != nullptr) {
            /* The unpaired half stays written even when the character after it
             * no longer fits. */
            if (!out.put(kReplacement, sizeof kReplacement))
                return finish(XU_OUTFULL, replaced, out, written);
            replaced = true;
            pending = nullptr;
        }
        bool ok;
        if (nulForm && c.len == 2 && s[0] == 0xC0 && s[1] == 0x80) {
            const uint8_t nul = 0;
            ok = out.put(&nul, 1);
        } else if (gvUtf8LeadValidTable[s[0]]) {
            ok = out.put(s, c.len);
        } else {
            ok = out.put(kReplacement, sizeof kReplacement);
            replaced = replaced || ok;
        }
        if (!ok)
            return finish(XU_OUTFULL, replaced, out, written);
        i += c.len;
    }
    if (pending != nullptr) {
        if (!out.put(kReplacement, sizeof kReplacement))
            return finish(XU_OUTFULL, replaced, out, written);
        replaced = true;
    }
    return finish(XU_OK, replaced, out, written);
}

} // extern "C"

/*
 * httpcbuffer.cc - the HTTP client's growable buffer.
 *
 * Growth for an append of a known a bytes: in place while used + a + 1 <=
 * capacity; else capacity used + a + 3 for a buffer never grown, or the
 * smallest whole multiple of the old capacity above 2 * used + a + 3. The
 * formatted and transcoding appends learn their size from a first attempt
 * that reports the room it needed, grow by the same multiples, and retry.
 * Storage is always capacity + 2 bytes, zero-filled, so the XUChar text in
 * the buffer stays NUL-terminated.
 */
#include "httpcbuffer.h"

#include <cstring>

#include "base64.h"
#include "gvtext.h"
#include "xum.h"

namespace {

/* More retries than this means a formatter or transcoder that never stops
 * asking for more: give up rather than grow forever. */
constexpr int kMaxRetries = 64;

/* Move the contents into new zero-filled storage of newCapacity + 2 bytes. */
XUStatus regrow(HttpcBuffer *b, uint64_t newCapacity)
{
    if (newCapacity < b->used || newCapacity > UINT64_MAX - 2)
        return XU_NOMEM;
    auto *fresh = static_cast<uint8_t *>(xumAlloc(b->pool, newCapacity + 2, XU_MEM_ZERO));
    if (fresh == nullptr)
        return XU_NOMEM;
    if (b->data != nullptr) {
        if (b->used > 0)
            memcpy(fresh, b->data, b->used);
        xumRelease(b->pool, b->data);
    }
    b->data = fresh;
    b->capacity = newCapacity;
    return XU_OK;
}

/* The smallest whole multiple of capacity above need (capacity > 0). */
uint64_t multipleAbove(uint64_t capacity, uint64_t need)
{
    return capacity * (need / capacity + 1);
}

/* Room for an append of a known a bytes, by the growth rule. */
XUStatus makeRoom(HttpcBuffer *b, uint64_t a)
{
    if (a > UINT64_MAX / 4 || b->used > UINT64_MAX / 4)
        return XU_NOMEM;
    if (b->data == nullptr || b->used + a + 1 > b->capacity) {
        uint64_t cap = b->capacity == 0 ? b->used + a + 3
                                        : multipleAbove(b->capacity, 2 * b->used + a + 3);
        return regrow(b, cap);
    }
    return XU_OK;
}

XUStatus appendKnown(HttpcBuffer *b, const void *bytes, uint64_t a)
{
    if (b == nullptr || (a > 0 && bytes == nullptr))
        return XU_ARGERROR;
    XUStatus st = makeRoom(b, a);
    if (st != XU_OK)
        return st;
    if (a > 0)
        memcpy(b->data + b->used, bytes, a);
    b->used += a;
    return XU_OK;
}

using Encoder = XUStatus (*)(XUPoolh, const XUChar *, int32_t, XUChar **, int32_t *);

XUStatus appendEncoded(HttpcBuffer *b, Encoder enc, const XUChar *text, int32_t count)
{
    if (b == nullptr)
        return XU_ARGERROR;
    XUChar *out = nullptr;
    int32_t units = 0;
    XUStatus st = enc(b->pool, text, count, &out, &units);
    if (st != XU_OK)
        return st;
    st = appendKnown(b, out, static_cast<uint64_t>(units) * 2);
    xumRelease(b->pool, out);
    return st;
}

} // namespace

extern "C" HttpcBuffer *httpcBufCreate(XUPoolh pool)
{
    if (pool == nullptr)
        return nullptr;
    auto *b = static_cast<HttpcBuffer *>(xumAlloc(pool, sizeof(HttpcBuffer), XU_MEM_ZERO));
    if (b != nullptr)
        b->pool = pool;
    return b;
}

extern "C" void httpcBufDestroy(HttpcBuffer *b)
{
    if (b == nullptr)
        return;
    XUPoolh pool = b->pool;
    if (b->data != nullptr)
        xumRelease(pool, b->data);
    memset(b, 0, sizeof *b);
    xumRelease(pool, b);
}

extern "C" XUStatus httpcBufAppend(HttpcBuffer *b, const void *bytes, uint64_t count)
{
    return appendKnown(b, bytes, count);
}

extern "C" XUStatus httpcBufAppendT(HttpcBuffer *b, const XUChar *text, uint64_t count)
{
    if (count > UINT64_MAX / 8)
        return XU_NOMEM;
    return appendKnown(b, text, count * 2);
}

extern "C" XUStatus httpcBufAppendBase64(HttpcBuffer *b, const uint8_t *bytes, uint64_t count)
{
    if (b == nullptr)
        return XU_ARGERROR;
    XUChar *out = nullptr;
    int32_t units = 0;
    XUStatus st = httpcBase64Encode(b->pool, bytes, count, &out, &units);
    if (st != XU_OK)
        return st;
    st = appendKnown(b, out, static_cast<uint64_t>(units) * 2);
    xumRelease(b->pool, out);
    return st;
}

extern "C" XUStatus httpcBufAppendBase64T(HttpcBuffer *b, const XUChar *text, int32_t count)
{
    return appendEncoded(b, httpcBase64EncodeT, text, count);
}

extern "C" XUStatus httpcBufAppendBase64Utf8(HttpcBuffer *b, const XUChar *text, int32_t count)
{
    return appendEncoded(b, httpcBase64EncodeUtf8, text, count);
}

extern "C" XUStatus httpcBufAppendNV(HttpcBuffer *b, const XUChar *format, uint64_t formatLength,
                                     va_list args)
{
    if (b == nullptr)
        return XU_ARGERROR;
    static const XUChar kEmpty[1] = {0};
    if (format == nullptr) {
        format = kEmpty;
        formatLength = 0;
    }
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        uint64_t roomUnits = (b->capacity - b->used) / 2;
        XUChar *area = b->data != nullptr ? reinterpret_cast<XUChar *>(b->data + b->used) : nullptr;
        if (area == nullptr)
            roomUnits = 0;
        size_t units = 0;
        va_list copy;
        va_copy(copy, args);
        XUStatus st = xuFormatToPoolArgs(nullptr, format, formatLength, area, roomUnits, &units,
                                         copy);
        va_end(copy);
        if (st != XU_BUFTOOSMALL) {
            if (units > roomUnits)
                units = roomUnits; /* a formatter may not claim more than it had */
            b->used += 2 * static_cast<uint64_t>(units);
            return st;
        }
        if (units > UINT64_MAX / 8)
            return XU_NOMEM;
        uint64_t need = 2 * static_cast<uint64_t>(units) + 2;
        uint64_t cap;
        if (b->capacity == 0) {
            cap = need;
        } else {
            uint64_t needUsed = need + b->used;
            cap = b->capacity > needUsed ? b->capacity : multipleAbove(b->capacity, needUsed);
        }
        if (cap <= b->capacity && b->data != nullptr)
            cap = multipleAbove(b->capacity, b->capacity); /* never retry in the same room */
        XUStatus grown = regrow(b, cap);
        if (grown != XU_OK)
            return grown;
    }
    return XU_BUFTOOSMALL;
}

extern "C" XUStatus httpcBufAppendV(HttpcBuffer *b, const XUChar *format, va_list args)
{
    return httpcBufAppendNV(b, format, format != nullptr ? gvStrTLen(format) : 0, args);
}

extern "C" XUStatus httpcBufAppendF(HttpcBuffer *b, const XUChar *format, ...)
{
    va_list args;
    va_start(args, format);
    XUStatus st = httpcBufAppendV(b, format, args);
    va_end(args);
    return st;
}

extern "C" XUStatus httpcBufAppendTranscoded(HttpcBuffer *b, XUTranscoder *tc, const void *input,
                                             uint64_t inputBytes)
{
    if (b == nullptr || tc == nullptr || tc->tcTranscode == nullptr ||
        (inputBytes > 0 && input == nullptr))
        return XU_ARGERROR;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        uint64_t room = b->data != nullptr ? b->capacity - b->used : 0;
        void *area = b->data != nullptr ? b->data + b->used : nullptr;
        XUTcInfo info{};
        size_t written = 0;
        XUStatus st = tc->tcTranscode(tc, input, inputBytes, area, room, &written, &info);
        if (st != XU_OUTFULL) {
            if (written > room)
                written = room;
            b->used += written;
            return st;
        }
        uint64_t n = (info.flags & (XU_TCINFO_NEEDED | XU_TCINFO_NEEDED_ALT)) != 0 ? info.needed
                                                                                   : 0;
        if (n > UINT64_MAX / 4)
            return XU_NOMEM;
        uint64_t cap;
        if (b->capacity == 0)
            cap = n + 2;
        else if (b->capacity > b->used + n + 2)
            cap = b->capacity;
        else
            cap = multipleAbove(b->capacity, b->used + n + 2);
        /* A transcoder that does not say what it needs still gets more room
         * on each retry. */
        if (b->data != nullptr && cap <= b->capacity)
            cap = multipleAbove(b->capacity, b->capacity);
        XUStatus grown = regrow(b, cap);
        if (grown != XU_OK)
            return grown;
    }
    return XU_OUTFULL;
}

extern "C" XUStatus httpcBufTranscode(HttpcBuffer *b, XUTranscoder *tc, const void *input,
                                      uint64_t inputBytes)
{
    if (b == nullptr)
        return XU_ARGERROR;
    b->used = 0;
    return httpcBufAppendTranscoded(b, tc, input, inputBytes);
}

extern "C" XUStatus httpcBufAppendNarrowAscii(HttpcBuffer *b, const XUChar *text, uint64_t count)
{
    if (b == nullptr || (count > 0 && text == nullptr))
        return XU_ARGERROR;
    uint64_t from = b->used;
    XUStatus st = makeRoom(b, count);
    if (st != XU_OK)
        return st;
    uint8_t *out = b->data + from;
    XUChar seen = 0;
    for (uint64_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(text[i]);
        seen |= text[i];
    }
    if (seen >= 0x80) {
        memset(out, 0, count); /* the bytes after the contents stay zero */
        return XU_BADINPUT;
    }
    b->used = from + count;
    return XU_OK;
}

extern "C" XUStatus httpcBufWidenAscii(HttpcBuffer *b, const uint8_t *bytes, uint64_t count)
{
    if (b == nullptr || (count > 0 && bytes == nullptr))
        return XU_ARGERROR;
    if (count > UINT64_MAX / 8)
        return XU_NOMEM;
    b->used = 0;
    XUStatus st = makeRoom(b, 2 * count);
    if (st != XU_OK)
        return st;
    /* Widened whole and checked once: what lies past `used` is no text. */
    auto *out = reinterpret_cast<XUChar *>(b->data);
    uint8_t seen = 0;
    for (uint64_t i = 0; i < count; ++i) {
        out[i] = bytes[i];
        seen |= bytes[i];
    }
    if ((seen & 0x80) != 0)
        return XU_BADINPUT;
    b->used = 2 * count;
    return XU_OK;
}

extern "C" XUStatus httpcBufClear(HttpcBuffer *b)
{
    if (b == nullptr)
        return XU_OK;
    if (b->data != nullptr && b->used > 0)
        memset(b->data, 0, b->used);
    b->used = 0;
    return XU_OK;
}

extern "C" XUStatus httpcBufReserve(HttpcBuffer *b, uint64_t capacity)
{
    if (b == nullptr || capacity < b->used)
        return XU_ARGERROR;
    return regrow(b, capacity);
}

/*
 * utf_utf32.cc - UTF-32 in host byte order: whole-buffer conversions to and
 * from UTF-8 and UTF-16, and the 4-byte slot codec for the transcoding
 * drivers. Not on any hot path: one character at a time.
 */
#include <cstring>

#include "utf_impl.h"

namespace {

using gvutf::kReplacement;

/* A code point that UTF-32 text may hold: a scalar value. */
bool isScalar(uint32_t v) { return v <= 0x10FFFF && (v & 0xFFFFF800u) != 0xD800; }

/* Decode with one strict step per character: each ill-formed piece becomes
 * one U+FFFD, as the steps give it. The steps are forced inline, so they
 * come as callables that call them, never as function pointers (which no
 * optimisation level can inline). */
template <typename Unit, typename StepFn>
XUStatus toUtf32(const Unit *src, size_t srcCount, uint32_t *dst, size_t dstUnits, size_t *read,
                 size_t *written, StepFn step)
{
    const Unit *p = src, *end = src + srcCount;
    size_t w = 0;
    bool bad = false, trunc = false, full = false;
    while (p < end) {
        if (w == dstUnits) {
            full = true;
            break;
        }
        const auto st = step(p, end);
        dst[w++] = st.cp;
        p += st.len;
        bad |= st.kind == gvutf::kStepBad;
        trunc |= st.kind == gvutf::kStepTrunc;
    }
    if (read)
        *read = (size_t)(p - src);
    if (written)
        *written = w;
    return gvutf::conversionStatus(full, trunc, bad);
}

/* Encode code points; a value that is no scalar value becomes U+FFFD. */
template <typename Unit, typename WidthFn, typename PutFn>
XUStatus fromUtf32(const uint32_t *src, size_t srcUnits, Unit *dst, size_t room, size_t *read,
                   size_t *written, WidthFn width, PutFn put)
{
    size_t r = 0, w = 0;
    bool bad = false, full = false;
    for (; r < srcUnits; ++r) {
        uint32_t cp = src[r];
        const bool ok = isScalar(cp);
        if (!ok)
            cp = kReplacement;
        if (room - w < width(cp)) {
            full = true;
            break;
        }
        bad |= !ok;
        w += put(cp, dst + w);
    }
    if (read)
        *read = r;
    if (written)
        *written = w;
    return gvutf::conversionStatus(full, false, bad);
}

size_t utf16Width(uint32_t cp) { return cp >= 0x10000 ? 2 : 1; }

} // namespace

extern "C" XUStatus gvUtf8ToUtf32(const uint8_t *src, size_t srcBytes, uint32_t *dst,
                                  size_t dstUnits, size_t *readBytes, size_t *writtenUnits)
{
    return toUtf32(
        src, srcBytes, dst, dstUnits, readBytes, writtenUnits,
        [](const uint8_t *p, const uint8_t *end) { return gvutf::utf8StepStrict(p, end); });
}

extern "C" XUStatus gvUtf32ToUtf8(const uint32_t *src, size_t srcUnits, uint8_t *dst,
                                  size_t dstBytes, size_t *readUnits, size_t *writtenBytes)
{
    return fromUtf32(
        src, srcUnits, dst, dstBytes, readUnits, writtenBytes,
        [](uint32_t cp) { return gvutf::utf8Width(cp); },
        [](uint32_t cp, uint8_t *out) { return gvutf::utf8Put(cp, out); });
}

extern "C" XUStatus gvUtf16ToUtf32(const XUChar *src, size_t srcUnits, uint32_t *dst,
                                   size_t dstUnits, size_t *readUnits, size_t *writtenUnits)
{
    return toUtf32(
        src, srcUnits, dst, dstUnits, readUnits, writtenUnits,
        [](const XUChar *p, const XUChar *end) { return gvutf::utf16StepStrict(p, end); });
}

extern "C" XUStatus gvUtf32ToUtf16(const uint32_t *src, size_t srcUnits, XUChar *dst,
                                   size_t dstUnits, size_t *readUnits, size_t *writtenUnits)
{
    return fromUtf32(src, srcUnits, dst, dstUnits, readUnits, writtenUnits, utf16Width,
                     [](uint32_t cp, XUChar *out) { return gvutf::utf16Put(cp, out); });
}

extern "C" XUStatus gvUtf32SlotDecode(const uint8_t *in, size_t inBytes, uint32_t *codePoint,
                                      size_t *usedBytes)
{
    if (inBytes < 4) {
        *codePoint = kReplacement;
        *usedBytes = inBytes;
        return XU_TRUNCINPUT;
    }
    uint32_t v;
    memcpy(&v, in, 4);
    *usedBytes = 4;
    if (!isScalar(v)) {
        *codePoint = kReplacement;
        return XU_BADINPUT;
    }
    *codePoint = v;
    return XU_OK;
}

extern "C" XUStatus gvUtf32SlotEncode(uint32_t codePoint, uint8_t *out, size_t outBytes,
                                      size_t *writtenBytes)
{
    if (outBytes < 4) {
        *writtenBytes = 0;
        return XU_OUTFULL;
    }
    memcpy(out, &codePoint, 4);
    *writtenBytes = 4;
    return XU_OK;
}

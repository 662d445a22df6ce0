/*
 * utf_convert.cc - whole-buffer conversions between UTF-8 and UTF-16 and
 * their measures: the public routines, which run the form chosen for the
 * processor, and the generic form, one character at a time, that the others
 * must match exactly.
 */
#include "utf_impl.h"

namespace gvutf::generic {

XUStatus utf8ToUtf16(const uint8_t *src, size_t srcBytes, XUChar *dst, size_t dstUnits,
                     size_t *readBytes, size_t *writtenUnits)
{
    const uint8_t *end = src + srcBytes;
    Utf8To16State s{src, dst, false, false, false};
    utf8To16Checked(s, end, end, dst + dstUnits);
    *readBytes = (size_t)(s.p - src);
    *writtenUnits = (size_t)(s.d - dst);
    return conversionStatus(s.outFull, s.trunc, s.bad);
}

XUStatus utf16ToUtf8(const XUChar *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                     size_t *readUnits, size_t *writtenBytes)
{
    const XUChar *end = src + srcUnits;
    Utf16To8State s{src, dst, false, false, false};
    utf16To8Checked(s, end, end, dst + dstBytes);
    *readUnits = (size_t)(s.p - src);
    *writtenBytes = (size_t)(s.d - dst);
    return conversionStatus(s.outFull, s.trunc, s.bad);
}

size_t utf16LenOfUtf8(const uint8_t *src, size_t srcBytes)
{
    size_t units = 0;
    utf16LenChecked(src, src + srcBytes, src + srcBytes, units);
    return units;
}

size_t utf8LenOfUtf16(const XUChar *text, size_t units)
{
    return utf8LenOfUtf16Scalar(text, text + units);
}

} // namespace gvutf::generic

extern "C" XUStatus gvUtf8ToUtf16(const uint8_t *src, size_t srcBytes, XUChar *dst, size_t dstUnits,
                                  size_t *readBytes, size_t *writtenUnits)
{
    /* The ASCII start of a short text is widened here, for less than the
     * vector forms' set-up costs; the form goes on from the first other
     * byte, a character's start. */
    constexpr size_t kShortText = 256;
    size_t ascii = 0;
    if (srcBytes <= kShortText) {
        const size_t limit = srcBytes < dstUnits ? srcBytes : dstUnits;
        while (ascii < limit && src[ascii] < 0x80) {
            dst[ascii] = src[ascii];
            ++ascii;
        }
    }
    size_t r = 0, w = 0;
    XUStatus status = XU_OK;
    if (ascii < srcBytes)
        status = gvutf::gvUtfFormsActive().utf8ToUtf16(src + ascii, srcBytes - ascii, dst + ascii,
                                                      dstUnits - ascii, &r, &w);
    if (readBytes)
        *readBytes = ascii + r;
    if (writtenUnits)
        *writtenUnits = ascii + w;
    return status;
}

extern "C" XUStatus gvUtf16ToUtf8(const XUChar *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                                  size_t *readUnits, size_t *writtenBytes)
{
    size_t r = 0, w = 0;
    const XUStatus status = gvutf::gvUtfFormsActive().utf16ToUtf8(src, srcUnits, dst, dstBytes, &r, &w);
    if (readUnits)
        *readUnits = r;
    if (writtenBytes)
        *writtenBytes = w;
    return status;
}

extern "C" size_t gvUtf16LenOfUtf8(const uint8_t *src, size_t srcBytes)
{
    return gvutf::gvUtfFormsActive().utf16LenOfUtf8(src, srcBytes);
}

extern "C" size_t gvUtf8LenOfUtf16(const XUChar *text, size_t units)
{
    return gvutf::gvUtfFormsActive().utf8LenOfUtf16(text, units);
}

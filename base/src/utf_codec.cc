/*
 * utf_codec.cc - the UTF-8 lead-byte tables and the one-character codecs
 * between UTF-8 bytes, XUChar units and code points, plus the identity
 * transcoder.
 *
 * UTF-8 as these codecs read it:
 *   0xxxxxxx                             U+0000-U+007F
 *   110xxxxx 10xxxxxx                    up to U+07FF   (leads 0xC0/0xC1 refused)
 *   1110xxxx 10xxxxxx 10xxxxxx           up to U+FFFF
 *   11110xxx 10xxxxxx 10xxxxxx 10xxxxxx  up to 0x13FFFF (leads 0xF5-0xFF refused)
 * Only the lead byte is judged; see gvutf.h for why.
 */
#include <cstring>

#include "utf_impl.h"

#define GV_R4(x) x, x, x, x
#define GV_R16(x) GV_R4(x), GV_R4(x), GV_R4(x), GV_R4(x)

extern "C" {

const uint8_t gvUtf8SeqLenTable[256] = {
    GV_R16(1), GV_R16(1), GV_R16(1), GV_R16(1), /* 0x00-0x3F */
    GV_R16(1), GV_R16(1), GV_R16(1), GV_R16(1), /* 0x40-0x7F */
    GV_R16(1), GV_R16(1), GV_R16(1), GV_R16(1), /* 0x80-0xBF */
    GV_R16(2), GV_R16(2),                       /* 0xC0-0xDF */
    GV_R16(3),                                  /* 0xE0-0xEF */
    GV_R4(4), GV_R4(4),                         /* 0xF0-0xF7 */
    GV_R4(5),                                   /* 0xF8-0xFB */
    GV_R4(6),                                   /* 0xFC-0xFF */
};

const uint8_t gvUtf8LeadValidTable[256] = {
    GV_R16(1), GV_R16(1), GV_R16(1), GV_R16(1), /* 0x00-0x3F */
    GV_R16(1), GV_R16(1), GV_R16(1), GV_R16(1), /* 0x40-0x7F */
    GV_R16(0), GV_R16(0), GV_R16(0), GV_R16(0), /* 0x80-0xBF */
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, /* 0xC0-0xCF */
    GV_R16(1),                                      /* 0xD0-0xDF */
    GV_R16(1),                                      /* 0xE0-0xEF */
    1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0xF0-0xFF */
};

const uint8_t gvUtf8ContTable[256] = {
    GV_R16(0), GV_R16(0), GV_R16(0), GV_R16(0), /* 0x00-0x3F */
    GV_R16(0), GV_R16(0), GV_R16(0), GV_R16(0), /* 0x40-0x7F */
    GV_R16(1), GV_R16(1), GV_R16(1), GV_R16(1), /* 0x80-0xBF */
    GV_R16(0), GV_R16(0), GV_R16(0), GV_R16(0), /* 0xC0-0xFF */
};

const uint8_t gvUtf8PayloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

} // extern "C"

#undef GV_R16
#undef GV_R4

namespace {

/* Bytes used by an invalid lead: itself plus the continuation bytes directly
 * after it, at most sequence length - 1, never past the input. */
size_t invalidLeadSpan(const uint8_t *in, size_t inBytes)
{
    const size_t n = gvUtf8SeqLenTable[in[0]];
    size_t used = 1;
    while (used < n && used < inBytes && gvUtf8ContTable[in[used]])
        ++used;
    return used;
}

/* The value of a sequence of n bytes whose lead is valid; bytes after the
 * lead are folded in without a test. */
uint32_t foldSequence(const uint8_t *in, size_t n)
{
    uint32_t value = in[0] & gvUtf8PayloadMask[n];
    for (size_t i = 1; i < n; ++i)
        value = (value << 6) + (in[i] & 0x3Fu);
    return value;
}

} // namespace

extern "C" XUStatus gvUtf8Decode(const uint8_t *in, size_t inBytes, uint32_t *codePoint,
                                 size_t *usedBytes)
{
    if (inBytes == 0) {
        *codePoint = gvutf::kReplacement;
        *usedBytes = 0;
        return XU_TRUNCINPUT;
    }
    const uint8_t b0 = in[0];
    if (b0 < 0x80) {
        *codePoint = b0;
        *usedBytes = 1;
        return XU_OK;
    }
    if (!gvUtf8LeadValidTable[b0]) {
        *codePoint = gvutf::kReplacement;
        *usedBytes = invalidLeadSpan(in, inBytes);
        return XU_BADINPUT;
    }
    const size_t n = gvUtf8SeqLenTable[b0];
    if (inBytes < n) {
        *codePoint = gvutf::kReplacement;
        *usedBytes = inBytes;
        return XU_TRUNCINPUT;
    }
    *codePoint = foldSequence(in, n);
    *usedBytes = n;
    return XU_OK;
}

extern "C" XUStatus gvUtf8Encode(uint32_t codePoint, uint8_t *out, size_t outBytes,
                                 size_t *writtenBytes)
{
    XUStatus status = XU_OK;
    if (codePoint >= 0x200000) {
        /* No lead byte can carry it: write the replacement instead of a
         * sequence that would decode to something else. */
        codePoint = gvutf::kReplacement;
        status = XU_BADINPUT;
    }
    size_t n;
    uint8_t prefix;
    if (codePoint < 0x80) {
        n = 1;
        prefix = 0;
    } else if (codePoint < 0x800) {
        n = 2;
        prefix = 0xC0;
    } else if (codePoint < 0x10000) {
        n = 3;
        prefix = 0xE0;
    } else {
        n = 4;
        prefix = 0xF0;
    }
    if (outBytes < n) {
        *writtenBytes = 0;
        return XU_OUTFULL;
    }
    uint32_t value = codePoint;
    for (size_t i = n - 1; i > 0; --i) {
        out[i] = (uint8_t)(0x80 | (value & 0x3F));
        value >>= 6;
    }
    out[0] = (uint8_t)(prefix | value);
    *writtenBytes = n;
    return status;
}

extern "C" XUStatus gvUtf8ToUtf16Char(const uint8_t *in, size_t inBytes, XUChar out[2],
                                      size_t *usedBytes)
{
    if (inBytes == 0) {
        out[0] = (XUChar)gvutf::kReplacement;
        *usedBytes = 0;
        return XU_BADINPUT;
    }
    const uint8_t b0 = in[0];
    if (b0 < 0x80) {
        out[0] = b0;
        *usedBytes = 1;
        return XU_OK;
    }
    if (!gvUtf8LeadValidTable[b0]) {
        out[0] = (XUChar)gvutf::kReplacement;
        *usedBytes = invalidLeadSpan(in, inBytes);
        return XU_BADINPUT;
    }
    const size_t n = gvUtf8SeqLenTable[b0];
    if (inBytes < n) {
        out[0] = (XUChar)gvutf::kReplacement;
        *usedBytes = inBytes;
        return XU_BADINPUT;
    }
    const uint32_t value = foldSequence(in, n);
    *usedBytes = n;
    if (value < 0x10000) {
        out[0] = (XUChar)value;
        return XU_OK;
    }
    if (value > 0x10FFFF) {
        /* Masking the high half would turn 0x110000 and up into real
         * characters; such values have no UTF-16 form. */
        out[0] = (XUChar)gvutf::kReplacement;
        return XU_BADINPUT;
    }
    out[0] = (XUChar)(0xD800 + (((value - 0x10000) >> 10) & 0x3FF));
    out[1] = (XUChar)(0xDC00 + ((value - 0x10000) & 0x3FF));
    return XU_OK;
}

extern "C" XUStatus gvUtf16CharToUtf8(XUChar unit, uint8_t *out, size_t outBytes,
                                      size_t *writtenBytes)
{
    const uint32_t u = unit;
    const size_t n = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (outBytes < n) {
        *writtenBytes = 0;
        return XU_OUTFULL;
    }
    if (n == 1) {
        out[0] = (uint8_t)u;
    } else if (n == 2) {
        out[0] = (uint8_t)(0xC0 | (u >> 6));
        out[1] = (uint8_t)(0x80 | (u & 0x3F));
    } else {
        out[0] = (uint8_t)(0xE0 | (u >> 12));
        out[1] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (u & 0x3F));
    }
    *writtenBytes = n;
    return XU_OK;
}

extern "C" XUStatus gvByteCopyCodec(const uint8_t *src, size_t srcBytes, uint8_t *dst,
                                    size_t dstBytes, size_t *writtenBytes)
{
    const size_t n = srcBytes < dstBytes ? srcBytes : dstBytes;
    if (n)
        memmove(dst, src, n);
    *writtenBytes = n;
    return srcBytes > dstBytes ? XU_OUTFULL : XU_OK;
}

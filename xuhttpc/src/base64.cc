/*
 * base64.cc - Base64 encoders and decoder over XUChar text (RFC 4648
 * section 4: A-Z a-z 0-9 + /, "=" padding, no line breaks in or out).
 *
 * Encoding: every 3 input bytes give 4 characters, 6 bits each, most
 * significant first; a last group of 2 bytes gives 3 characters and "=",
 * one of 1 byte 2 characters and "==".
 *
 * Decoding, one 4-unit group at a time, each unit classified by its low 8
 * bits: four valid units give 3 bytes; otherwise the group must be the last
 * one and be "xxx=" (2 bytes) or "xx=?" (1 byte, the fourth unit unread).
 */
#include "base64.h"

#include <array>
#include <cstring>

#include "xum.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> makeDecodeTable()
{
    std::array<int8_t, 256> t{};
    for (auto &v : t)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kDecode = makeDecodeTable();
static_assert(kDecode['A'] == 0 && kDecode['/'] == 63 && kDecode['='] == kInvalid);

inline int8_t classify(XUChar unit) { return kDecode[unit & 0xFF]; }

/* Input as a byte sequence: raw bytes, or the low bytes of XUChar units. */
struct ByteSource {
    const uint8_t *bytes;
    const XUChar *units;
    uint8_t operator[](uint64_t i) const
    {
        return bytes != nullptr ? bytes[i] : static_cast<uint8_t>(units[i]);
    }
};

inline void encodeGroup(uint32_t v, XUChar *out)
{
    out[0] = static_cast<XUChar>(kAlphabet[(v >> 18) & 63]);
    out[1] = static_cast<XUChar>(kAlphabet[(v >> 12) & 63]);
    out[2] = static_cast<XUChar>(kAlphabet[(v >> 6) & 63]);
    out[3] = static_cast<XUChar>(kAlphabet[v & 63]);
}

inline uint32_t group3(const ByteSource &in, uint64_t i)
{
    return (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | uint32_t(in[i + 2]);
}

/* Writes HTTPC_BASE64_UNITS(count) units; returns that count. */
uint64_t encodeInto(const ByteSource &in, uint64_t count, XUChar *out)
{
    uint64_t i = 0;
    XUChar *o = out;
    /* 48 bytes to 64 characters per pass, unrolled. */
#define HTTPC_B64_G(k) encodeGroup(group3(in, i + 3 * (k)), o + 4 * (k))
    while (count - i >= 48) {
        HTTPC_B64_G(0);
        HTTPC_B64_G(1);
        HTTPC_B64_G(2);
        HTTPC_B64_G(3);
        HTTPC_B64_G(4);
        HTTPC_B64_G(5);
        HTTPC_B64_G(6);
        HTTPC_B64_G(7);
        HTTPC_B64_G(8);
        HTTPC_B64_G(9);
        HTTPC_B64_G(10);
        HTTPC_B64_G(11);
        HTTPC_B64_G(12);
        HTTPC_B64_G(13);
        HTTPC_B64_G(14);
        HTTPC_B64_G(15);
        i += 48;
        o += 64;
    }
#undef HTTPC_B64_G
    for (; count - i >= 3; i += 3, o += 4)
        encodeGroup(group3(in, i), o);
    uint64_t rest = count - i;
    if (rest == 2) {
        encodeGroup((uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8), o);
        o[3] = u'=';
        o += 4;
    } else if (rest == 1) {
        encodeGroup(uint32_t(in[i]) << 16, o);
        o[2] = u'=';
        o[3] = u'=';
        o += 4;
    }
    return static_cast<uint64_t>(o - out);
}

/* Where the text of bytes encoded bytes goes: *dst when the caller gave a
 * buffer, else a new one from pool with room for the NUL (*allocated). */
XUStatus outputFor(XUPoolh pool, uint64_t bytes, XUChar **dst, bool *allocated)
{
    if (bytes > (uint64_t(INT32_MAX) / 4) * 3)
        return XU_ARGERROR; /* the text's length must fit an i32 */
    if (*dst != nullptr)
        return XU_OK;
    if (pool == nullptr)
        return XU_ARGERROR;
    uint64_t units = HTTPC_BASE64_UNITS(bytes);
    *dst = static_cast<XUChar *>(xumAlloc(pool, (units + 1) * sizeof(XUChar), 0));
    if (*dst == nullptr)
        return XU_NOMEM;
    *allocated = true;
    return XU_OK;
}

/* Shared front of the encoders: checks, output allocation, the length. */
XUStatus encode(XUPoolh pool, const ByteSource &in, uint64_t count, XUChar **out,
                int32_t *outLength)
{
    if (out == nullptr || (count > 0 && in.bytes == nullptr && in.units == nullptr))
        return XU_ARGERROR;
    XUChar *dst = *out;
    bool allocated = false;
    XUStatus st = outputFor(pool, count, &dst, &allocated);
    if (st != XU_OK)
        return st;
    uint64_t written = encodeInto(in, count, dst);
    if (allocated) {
        dst[written] = 0;
        *out = dst;
    }
    if (outLength != nullptr)
        *outLength = static_cast<int32_t>(written);
    return XU_OK;
}

/* UTF-8 bytes of XUChar text, one code point at a time; an unpaired
 * surrogate reads as U+FFFD. */
struct Utf8Reader {
    Utf8Reader(const XUChar *t, int32_t n) : text(t), count(n) {}
    const XUChar *text;
    int32_t count;
    int32_t pos = 0;
    uint8_t pending[4] = {};
    int npending = 0;
    int next = 0;

    bool get(uint8_t &b)
    {
        if (next == npending) {
            if (pos >= count)
                return false;
            load();
        }
        b = pending[next++];
        return true;
    }
    void load()
    {
        uint32_t c = text[pos++];
        if (c >= 0xD800 && c <= 0xDBFF && pos < count && text[pos] >= 0xDC00 &&
            text[pos] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[pos++] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        next = 0;
        if (c < 0x80) {
            pending[0] = static_cast<uint8_t>(c);
            npending = 1;
        } else if (c < 0x800) {
            pending[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
            pending[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            npending = 2;
        } else if (c < 0x10000) {
            pending[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
            pending[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            pending[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            npending = 3;
        } else {
            pending[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
            pending[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            pending[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            pending[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            npending = 4;
        }
    }
};

uint64_t utf8Length(const XUChar *text, int32_t count)
{
    Utf8Reader r(text, count);
    uint64_t n = 0;
    while (r.pos < r.count) {
        r.load();
        n += static_cast<uint64_t>(r.npending);
    }
    return n;
}

} // namespace

extern "C" XUStatus httpcBase64Encode(XUPoolh pool, const uint8_t *bytes, uint64_t count,
                                      XUChar **out, int32_t *outLength)
{
    return encode(pool, ByteSource{bytes, nullptr}, count, out, outLength);
}

extern "C" XUStatus httpcBase64EncodeT(XUPoolh pool, const XUChar *text, int32_t count,
                                       XUChar **out, int32_t *outLength)
{
    if (count < 0 || (count > 0 && text == nullptr))
        return XU_ARGERROR;
    for (int32_t i = 0; i < count; ++i) {
        if (text[i] > 0xFF)
            return XU_ARGERROR; /* would be sent as a different character */
    }
    return encode(pool, ByteSource{nullptr, text}, static_cast<uint64_t>(count), out, outLength);
}

extern "C" XUStatus httpcBase64EncodeUtf8(XUPoolh pool, const XUChar *text, int32_t count,
                                          XUChar **out, int32_t *outLength)
{
    if (out == nullptr || count < 0 || (count > 0 && text == nullptr))
        return XU_ARGERROR;
    uint64_t bytes = utf8Length(text, count);
    XUChar *dst = *out;
    bool allocated = false;
    XUStatus st = outputFor(pool, bytes, &dst, &allocated);
    if (st != XU_OK)
        return st;
    /* Stream the UTF-8 bytes through a 3-byte group: no scratch copy. */
    Utf8Reader r(text, count);
    uint8_t g[3];
    uint64_t o = 0;
    for (;;) {
        int n = 0;
        while (n < 3 && r.get(g[n]))
            ++n;
        if (n == 0)
            break;
        uint32_t v = uint32_t(g[0]) << 16;
        if (n > 1)
            v |= uint32_t(g[1]) << 8;
        if (n > 2)
            v |= g[2];
        encodeGroup(v, dst + o);
        if (n < 3)
            dst[o + 3] = u'=';
        if (n < 2)
            dst[o + 2] = u'=';
        o += 4;
        if (n < 3)
            break;
    }
    if (allocated) {
        dst[o] = 0;
        *out = dst;
    }
    if (outLength != nullptr)
        *outLength = static_cast<int32_t>(o);
    return XU_OK;
}

extern "C" XUStatus httpcBase64Decode(XUPoolh pool, const XUChar *text, int32_t count,
                                      uint8_t **out, uint64_t *outLength)
{
    if (out == nullptr || count < 0 || (count > 0 && text == nullptr))
        return XU_ARGERROR;
    /* A length that is not a multiple of 4 can never decode: refuse it before
     * anything is written or allocated. */
    if (count % 4 != 0) {
        if (*out == nullptr && outLength != nullptr)
            *outLength = 0;
        return XU_ARGERROR;
    }
    uint8_t *dst = *out;
    bool allocated = false;
    if (dst == nullptr) {
        if (pool == nullptr)
            return XU_ARGERROR;
        dst = static_cast<uint8_t *>(
            xumAlloc(pool, static_cast<uint64_t>(count) / 4 * 3 + 5, 0));
        if (dst == nullptr)
            return XU_NOMEM;
        allocated = true;
    }
    uint64_t o = 0;
    bool ended = false; /* a padded group was read: nothing may follow */
    bool bad = false;
    for (int32_t i = 0; i < count; i += 4) {
        if (ended) {
            bad = true;
            break;
        }
        int a = classify(text[i]);
        if (a == kInvalid) {
            bad = true;
            break;
        }
        int b = classify(text[i + 1]);
        int c = classify(text[i + 2]);
        int d = classify(text[i + 3]);
        if (b != kInvalid && c != kInvalid && d != kInvalid) {
            uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
            dst[o++] = static_cast<uint8_t>(v >> 16);
            dst[o++] = static_cast<uint8_t>(v >> 8);
            dst[o++] = static_cast<uint8_t>(v);
            continue;
        }
        if (b != kInvalid && c != kInvalid && (text[i + 3] & 0xFF) == '=') {
            uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
            dst[o++] = static_cast<uint8_t>(v >> 16);
            dst[o++] = static_cast<uint8_t>(v >> 8);
            ended = true;
            continue;
        }
        if (b != kInvalid && (text[i + 2] & 0xFF) == '=') {
            dst[o++] = static_cast<uint8_t>(((uint32_t(a) << 18) | (uint32_t(b) << 12)) >> 16);
            ended = true;
            continue;
        }
        bad = true;
        break;
    }
    if (bad) {
        if (allocated) {
            xumRelease(pool, dst);
            *out = nullptr;
            if (outLength != nullptr)
                *outLength = 0;
        }
        return XU_ARGERROR;
    }
    if (allocated) {
        dst[o] = 0;
        *out = dst;
    }
    if (outLength != nullptr)
        *outLength = o;
    return XU_OK;
}

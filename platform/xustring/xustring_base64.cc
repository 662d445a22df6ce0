/*
 * xustring_base64.cc - Base64 in the two alphabets of RFC 4648 (standard,
 * and URL and file name safe): bytes and narrow strings to encoded narrow
 * strings, and encoded narrow strings or strings back to bytes.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

// Turns bytes into Base64 text and back, with the alphabet passed down as a parameter so that both
// variants share one encoder and one decoder. The entry points check their record, pick alphabet
// and pool, and go through encodeTo or decodeTo, which check the remaining arguments and build the
// result in a std::string before copying it into pool memory. The caller's output is written only
// when the whole operation succeeds. fillBase64 puts the entry points into the extension's
// function table.
const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const size_t kLineLength = 76;

void encode(const uint8_t *in, size_t n, const char *alphabet, bool pad, bool lines,
            std::string &out)
{
    // Four symbols for each started group of three bytes, plus two bytes for each possible line
    // break; a full line of 76 symbols holds 57 input bytes.
    out.reserve((n + 2) / 3 * 4 + (lines ? (n / 57 + 1) * 2 : 0));
    size_t column = 0;
    auto put = [&](char c) {
        // The break is written before the symbol that would overflow the line, so the text never
        // ends in one: 57 bytes give 76 symbols and no break, 58 bytes give 76 symbols, a break
        // and the last group.
        if (lines && column == kLineLength) {
            out += "\r\n";
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top: 1, 2, 3
        // become 0x010203, then 0, 16, 8, 3, which is AQID.
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put(alphabet[v & 63]);
    }
    size_t left = n - i;
    if (left > 0) {
        // The missing low bytes count as zero. One byte left gives two symbols and two pads, two
        // bytes give three symbols and one pad: 1, 2 become AQI=.
        uint32_t v = uint32_t(in[i]) << 16;
        if (left == 2)
            v |= uint32_t(in[i + 1]) << 8;
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        if (left == 2)
            put(alphabet[(v >> 6) & 63]);
        if (pad) {
            if (left == 1)
                put('=');
            put('=');
        }
    }
}

// The search stops at 64 entries, so the zero byte that ends the alphabet array is no match for a
// zero byte in the input.
int valueOf(char c, const char *alphabet)
{
    for (int k = 0; k < 64; ++k)
        if (alphabet[k] == c)
            return k;
    return -1;
}

/* Padding is optional, but where it stands it must complete the last group
 * and end the text; white space is skipped. */
XUStatus decode(const char *in, size_t n, const char *alphabet, std::string &out)
{
    uint32_t acc = 0;
    int bits = 0;
    size_t symbols = 0;
    size_t pads = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = in[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++pads;
            continue;
        }
        if (pads > 0)
            return XU_BADINPUT; /* data after the padding */
        int v = valueOf(c, alphabet);
        if (v < 0)
            return XU_BADINPUT;
        ++symbols;
        // Old bits fall off the top of acc harmlessly, because fewer than eight unread bits are
        // carried from one symbol to the next. For AQID the count goes 6, 12, 10, 8, and a byte is
        // taken at each of the last three.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // White space and padding are not counted in symbols. With rest 2 the padding must be two
    // signs, with rest 3 one, and a full group takes none: AQ and AQ== pass, AQ= is refused.
    size_t rest = symbols % 4;
    if (rest == 1)
        return XU_BADINPUT; /* six bits cannot end a byte */
    if (pads > 0 && (rest == 0 || rest + pads != 4))
        return XU_BADINPUT;
    return XU_OK;
}

XUStatus encodeTo(XUStringExtension *ext, const void *bytes, size_t count, XUPoolh pool,
                  XUNarrowString **out, XUBoolean noPad, XUBoolean lines, const char *alphabet)
{
    if (out == nullptr || pool == nullptr || (bytes == nullptr && count > 0))
        return XU_ARGERROR;
    return guarded([&] {
        std::string text;
        encode(static_cast<const uint8_t *>(bytes), count, alphabet, !noPad, lines != 0, text);
        XUStatus st = XU_OK;
        XUNarrowString *n = newNarrow(ext, pool, NLSCEI_UTF8, text.data(), text.size(), 0, &st);
        if (n != nullptr)
            *out = n;
        return st;
    });
}

XUStatus decodeTo(const char *text, size_t n, XUPoolh pool, void **bytes, size_t *count,
                  const char *alphabet)
{
    if (pool == nullptr || bytes == nullptr || count == nullptr || (text == nullptr && n > 0))
        return XU_ARGERROR;
    return guarded([&] {
        std::string b;
        // A refused text may already have left bytes in b; they are dropped here and the caller's
        // bytes and count stay as they were.
        XUStatus st = decode(text, n, alphabet, b);
        if (st != XU_OK)
            return st;
        return handOutBytes(pool, b, bytes, count);
    });
}

XUStatus narrowEncode(XUNarrowString *n, XUNarrowString **out, XUBoolean noPad, XUBoolean lines)
{
    if (!valid(n))
        return XU_ARGERROR;
    // The stored bytes are encoded as they are, with no conversion from the string's encoding, and
    // the result is made in the string's own pool.
    return encodeTo(n->extHandle, n->stg, static_cast<size_t>(n->len), n->pool, out, noPad, lines,
                    kStandard);
}

XUStatus narrowUrlEncode(XUNarrowString *n, XUNarrowString **out, XUBoolean noPad,
                         XUBoolean lines)
{
    if (!valid(n))
        return XU_ARGERROR;
    return encodeTo(n->extHandle, n->stg, static_cast<size_t>(n->len), n->pool, out, noPad, lines,
                    kUrlSafe);
}

XUStatus bytesEncode(XUExtensionh ext, const void *bytes, size_t count, XUPoolh pool,
                     XUNarrowString **out, XUBoolean noPad, XUBoolean lines)
{
    // A null extension handle falls back to the global one, so the new string still gets an owner
    // in its record.
    auto *e = ext != nullptr ? static_cast<XUStringExtension *>(ext) : gExt;
    return encodeTo(e, bytes, count, pool, out, noPad, lines, kStandard);
}

XUStatus bytesUrlEncode(XUExtensionh ext, const void *bytes, size_t count, XUPoolh pool,
                        XUNarrowString **out, XUBoolean noPad, XUBoolean lines)
{
    auto *e = ext != nullptr ? static_cast<XUStringExtension *>(ext) : gExt;
    return encodeTo(e, bytes, count, pool, out, noPad, lines, kUrlSafe);
}

XUStatus narrowDecode(XUNarrowString *n, XUPoolh pool, void **bytes, size_t *count)
{
    if (!valid(n))
        return XU_ARGERROR;
    // There is no fallback to the string's pool here: a null pool ends in XU_ARGERROR, unlike in
    // stringDecode64.
    return decodeTo(n->stg, static_cast<size_t>(n->len), pool, bytes, count, kStandard);
}

XUStatus narrowUrlDecode(XUNarrowString *n, XUPoolh pool, void **bytes, size_t *count)
{
    if (!valid(n))
        return XU_ARGERROR;
    return decodeTo(n->stg, static_cast<size_t>(n->len), pool, bytes, count, kUrlSafe);
}

XUStatus stringDecode64(XUString *s, XUPoolh pool, void **bytes, size_t *count)
{
    if (!valid(s))
        return XU_ARGERROR;
    return guarded([&] {
        /* Only ASCII units can be Base64; anything else is refused. */
        std::string text;
        text.reserve(static_cast<size_t>(s->len));
        for (XUStrSize i = 0; i < s->len; ++i) {
            // The test has to come before the cast to char, which would cut U+0141 down to 0x41
            // and let it pass as the letter A.
            if (s->stg[i] >= 0x80)
                return XU_BADINPUT;
            text.push_back(static_cast<char>(s->stg[i]));
        }
        return decodeTo(text.data(), text.size(), pool != nullptr ? pool : s->pool, bytes, count,
                        kStandard);
    });
}

} // namespace

void fillBase64(XUStringExtension *e)
{
    e->narrowBase64Encode = narrowEncode;
    e->narrowBase64URLEncode = narrowUrlEncode;
    e->bytesBase64Encode = bytesEncode;
    e->bytesBase64URLEncode = bytesUrlEncode;
    e->narrowBase64Decode = narrowDecode;
    e->narrowBase64URLDecode = narrowUrlDecode;
    e->stringBase64Decode = stringDecode64;
}

} // namespace xus

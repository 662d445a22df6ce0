/*
 * u8search_quote.cc - quoting UTF-8 text with a doubled quote character,
 * and taking such quotes off in place.
 *
 * The quote is one UTF-8 character, one byte or several. Inside the quotes
 * the quote character stands doubled.
 */
#include <string.h>

#include "gvutf.h"
#include "gvutf8text.h"

namespace {

constexpr uint8_t kBlank = 0x20;

size_t stepAt(const uint8_t *p, size_t left)
{
    size_t n = gvUtf8SeqLenTable[p[0]];
    return n < left ? n : left;
}

/* Bytes of the closing quote at the end of text[0, bytes), which opens with
 * a quote of qlen bytes (bytes > qlen): its lead and the continuation bytes
 * after it, never reaching into the opening quote. */
size_t closingLength(const uint8_t *text, size_t bytes, size_t qlen)
{
    size_t s = bytes - 1;
    if (gvUtf8LeadValidTable[text[s]])
        return 1;
    while (s > qlen && gvUtf8ContTable[text[s]])
        --s;
    size_t len = bytes - s;
    size_t most = gvUtf8SeqLenTable[text[s]];
    return len < most ? len : most;
}

struct Output {
    uint8_t *buf;
    size_t room;
    size_t len = 0;

    bool put(const uint8_t *p, size_t n)
    {
        if (n > room - len)
            return false;
        memcpy(buf + len, p, n);
        len += n;
        return true;
    }
};

XUStatus quoteOneByte(const uint8_t *text, size_t textBytes, Output &o, uint8_t q)
{
    o.put(&q, 1);
    for (size_t pos = 0; pos < textBytes;) {
        const size_t n = stepAt(text + pos, textBytes - pos);
        if (n == 1) {
            /* A doubled quote may be cut between its two copies. */
            if (!o.put(text + pos, 1) || (text[pos] == q && !o.put(&q, 1)))
                return XU_OUTFULL;
        } else if (!o.put(text + pos, n)) {
            return XU_OUTFULL;
        }
        pos += n;
    }
    return o.put(&q, 1) ? XU_OK : XU_OUTFULL;
}

XUStatus quoteMultiByte(const uint8_t *text, size_t textBytes, Output &o, const uint8_t *quote,
                        size_t qlen)
{
    if (!o.put(quote, qlen))
        return XU_OUTFULL;
    for (size_t pos = 0; pos < textBytes;) {
        const size_t n = stepAt(text + pos, textBytes - pos);
        if (n == qlen && memcmp(text + pos, quote, qlen) == 0 && !o.put(quote, qlen))
            return XU_OUTFULL;
        if (!o.put(text + pos, n)) {
            /* What fitted still gets its closing quote. */
            o.put(quote, qlen);
            return XU_OUTFULL;
        }
        pos += n;
    }
    return o.put(quote, qlen) ? XU_OK : XU_OUTFULL;
}

} // namespace

extern "C" {

size_t gvUtf8Dequote(uint8_t *text, size_t bytes)
{
    if (text == nullptr || bytes == 0)
        return 0;
    const size_t qlen = gvUtf8SeqLenTable[text[0]];
    if (bytes <= qlen)
        return 0;
    size_t w = 0;
    if (qlen == 1) {
        const uint8_t q = text[0];
        /* The last character closes, whatever it is (a whole character:
         * dropping only its last byte would leave the rest of it torn), but
         * a one-byte closer may also be the second copy of a doubled quote. */
        const size_t end = bytes - closingLength(text, bytes, qlen);
        for (size_t i = 1; i < end;) {
            if (text[i] == q && i + 1 < bytes && text[i + 1] == q) {
                text[w++] = q;
                i += 2;
            } else {
                text[w++] = text[i++];
            }
        }
    } else {
        uint8_t quote[6];
        memcpy(quote, text, qlen);
        const size_t end = bytes - closingLength(text, bytes, qlen);
        for (size_t i = qlen; i < end;) {
            if (end - i >= 2 * qlen && memcmp(text + i, quote, qlen) == 0 &&
                memcmp(text + i + qlen, quote, qlen) == 0) {
                memmove(text + w, quote, qlen);
                w += qlen;
                i += 2 * qlen;
            } else {
                text[w++] = text[i++];
            }
        }
    }
    memset(text + w, kBlank, bytes - w);
    return w;
}

XUStatus gvUtf8Quote(const uint8_t *text, size_t textBytes, uint8_t *out, size_t outBytes,
                     const uint8_t *quote, size_t *outLen)
{
    if (outLen != nullptr)
        *outLen = 0;
    if (quote == nullptr || (text == nullptr && textBytes != 0) ||
        (out == nullptr && outBytes != 0))
        return XU_ARGERROR;
    if (outBytes == 0)
        return XU_OUTFULL;
    Output o{out, outBytes};
    const size_t qlen = gvUtf8SeqLenTable[quote[0]];
    XUStatus status = qlen == 1 ? quoteOneByte(text, textBytes, o, quote[0])
                                : quoteMultiByte(text, textBytes, o, quote, qlen);
    if (outLen != nullptr)
        *outLen = o.len;
    return status;
}

} // extern "C"

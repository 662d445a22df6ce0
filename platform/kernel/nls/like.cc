/*
 * like.cc - the LIKE match over UTF-8 text.
 *
 * Pattern: '%' matches any run of characters (none included), '_' exactly
 * one character, the escape character (when not 0) makes the pattern
 * character after it literal; everything else matches itself, byte for
 * byte. A character is a whole UTF-8 sequence; a byte that starts no valid
 * sequence counts as one character.
 *
 * The matcher walks text and pattern once, remembering only the last '%'
 * seen: on a mismatch it retries one character further in the text from
 * that '%'. Earlier '%'s never need revisiting, so the cost stays within
 * text length x pattern length whatever the pattern.
 */
#include <cstring>

#include "nls/nls_internal.h"

namespace xuk::nls {

namespace {

/* Bytes of the character at s[i] (1 for a damaged sequence). */
size_t charLength(const unsigned char *s, size_t n, size_t i)
{
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > n)
        return 1;
    for (size_t k = 1; k < len; ++k)
        if ((s[i + k] & 0xC0) != 0x80)
            return 1;
    return len;
}

/* The code point at s[i] of a sequence of len bytes. */
uint32_t codePointAt(const unsigned char *s, size_t i, size_t len)
{
    static const unsigned char kLeadMask[] = {0, 0xFF, 0x1F, 0x0F, 0x07};
    uint32_t cp = s[i] & kLeadMask[len];
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (s[i + k] & 0x3F);
    return cp;
}

enum class Token { AnyRun, AnyOne, Literal };

struct PatternItem {
    Token token;
    size_t start; /* the literal's bytes in the pattern */
    size_t length;
    size_t next; /* pattern position after the item */
};

/* The pattern item at p; false for an escape with nothing after it. */
bool itemAt(const unsigned char *pat, size_t pn, size_t p, int escape, PatternItem &item)
{
    size_t len = charLength(pat, pn, p);
    if (escape != 0 && codePointAt(pat, p, len) == static_cast<uint32_t>(escape)) {
        if (p + len >= pn)
            return false;
        size_t litLen = charLength(pat, pn, p + len);
        item = {Token::Literal, p + len, litLen, p + len + litLen};
        return true;
    }
    Token t = pat[p] == '%' ? Token::AnyRun : pat[p] == '_' ? Token::AnyOne : Token::Literal;
    item = {t, p, len, p + len};
    return true;
}

XUStatus likeMatch(XUNls *, const char *textIn, size_t tn, const char *patIn, size_t pn,
                   int escape, int, XUBoolean *match)
{
    if (match == nullptr || (textIn == nullptr && tn != 0) || (patIn == nullptr && pn != 0))
        return XU_ARGERROR;
    *match = FALSE;
    auto *text = reinterpret_cast<const unsigned char *>(textIn);
    auto *pat = reinterpret_cast<const unsigned char *>(patIn);
    PatternItem item{};
    for (size_t p = 0; p < pn; p = item.next)
        if (!itemAt(pat, pn, p, escape, item))
            return XU_ARGERROR; /* an escape that ends the pattern */
    size_t t = 0, p = 0;
    bool haveRun = false;
    size_t runPattern = 0, runText = 0; /* after the last '%': where to retry */
    while (t < tn) {
        if (p < pn) {
            itemAt(pat, pn, p, escape, item);
            if (item.token == Token::AnyRun) {
                haveRun = true;
                runPattern = item.next;
                runText = t;
                p = item.next;
                continue;
            }
            size_t clen = charLength(text, tn, t);
            bool same = item.token == Token::AnyOne ||
                        (item.length == clen && std::memcmp(pat + item.start, text + t, clen) == 0);
            if (same) {
                t += clen;
                p = item.next;
                continue;
            }
        }
        if (!haveRun)
            return XU_OK;
        runText += charLength(text, tn, runText);
        t = runText;
        p = runPattern;
    }
    /* The text is used up: only '%'s may be left in the pattern. */
    while (p < pn) {
        itemAt(pat, pn, p, escape, item);
        if (item.token != Token::AnyRun)
            return XU_OK;
        p = item.next;
    }
    *match = TRUE;
    return XU_OK;
}

} // namespace

void fillLikeSlots(XUNls &nls) { nls.nlsLikeMatch = likeMatch; }

} // namespace xuk::nls

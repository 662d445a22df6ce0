/*
 * scanner.cc - one token per call from the context's scan cursor: its
 * kind, the blanks before it and its text.
 *
 * Blanks are space, tab, line feed and carriage return. Comments are
 * skipped with the blanks: "/" "*" ... "*" "/" anywhere; at the start of a
 * statement a "*" comment up to and including the next ";" and a "#"
 * comment to the end of the line (a backslash makes the next character
 * ordinary in both); elsewhere a "#" comment to the end of the line too.
 * Tokens are names (letters, digits, "_"; a "." followed by a letter
 * continues a dotted name, other dots make a format name such as
 * "best12."), quoted strings (a doubled quote stands for one), integers
 * (with hexadecimal letters and the suffix letters b and x), decimals,
 * "." names (".", ".a", ".5") and single punctuation characters.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "compiler/plain_scan.h"
#include "gvunicode.h"
#include "gvutf.h"

namespace {

using tevl_plain::isAsciiLetter;
using tevl_plain::isAsciiWordChar;
using tevl_plain::isDigit;
using tevl_plain::singleKind;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t seqLen(const char *p)
{
    size_t n = gvUtf8SeqLen(reinterpret_cast<const uint8_t *>(p));
    for (size_t i = 1; i < n; ++i)
        if (p[i] == 0)
            return i;
    return n != 0 ? n : 1;
}

bool isLetterAt(const char *p)
{
    if (*p == '_')
        return true;
    if (static_cast<unsigned char>(*p) < 0x80)
        return (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    /* A character cut by the end of the text is no letter. */
    if (seqLen(p) != gvUtf8SeqLen(reinterpret_cast<const uint8_t *>(p)))
        return false;
    return gvUtf8ClassApply(reinterpret_cast<const uint8_t *>(p), gvIsAlphaT) != 0;
}

struct Scan {
    TevlContext *ctx;
    TevlScanToken *tok;
    const char *p;
    size_t used;
    bool overflow;

    void put(char c)
    {
        if (used + 1 < tok->room)
            tok->text[used++] = c;
        else
            overflow = true;
    }
    void putSeq(const char *s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            put(s[i]);
    }
};

/* Skip blanks and comments; false at the end of the text. */
bool skip(Scan &s)
{
    TevlContext *ctx = s.ctx;
    int64_t blanks = 0;
    const char *p = s.p;
    for (;;) {
        char c = *p;
        if (c == 0) {
            s.p = p;
            s.tok->blanks = blanks;
            return false;
        }
        if (isBlank(c)) {
            if (c == '\n')
                ++ctx->externalLine;
            ++blanks;
            ++p;
            continue;
        }
        const bool lineComment = c == '#';
        if ((ctx->atStatementStart && c == '*') || lineComment) {
            const char end = c == '*' ? ';' : '\n';
            while (*p != 0 && *p != end && !(end == '\n' && *p == '\r')) {
                if (*p == '\\' && p[1] != 0) {
                    if (p[1] == '\n')
                        ++ctx->externalLine;
                    ++p, ++blanks;
                }
                if (*p == '\n')
                    ++ctx->externalLine;
                ++p, ++blanks;
            }
            if (*p == 0)
                continue;
            if (*p == '\n')
                ++ctx->externalLine;
            ++p, ++blanks;
            continue;
        }
        if (c == '/' && p[1] == '*') {
            p += 2, blanks += 2;
            while (*p != 0 && !(p[0] == '*' && p[1] == '/')) {
                if (*p == '\n')
                    ++ctx->externalLine;
                ++p, ++blanks;
            }
            if (*p == 0)
                continue;
            p += 2, blanks += 2;
            continue;
        }
        break;
    }
    s.p = p;
    s.tok->blanks = blanks;
    return true;
}

XUStatus openText(Scan &s, XUStatus code)
{
    s.tok->text[s.used] = 0;
    tevl_post(s.ctx, XU_SEV_ERROR, TEVL_E_OPEN_TEXT, s.tok->text);
    tevl_post(s.ctx, XU_SEV_ERROR, code);
    s.ctx->scanCursor = s.p;
    return code;
}

/* Letters and digits that directly follow a token (after a string's
 * closing quote: name literals "n" and hexadecimal strings "x"). */
void wordTail(Scan &s)
{
    while (*s.p != 0 && (isLetterAt(s.p) || isDigit(*s.p))) {
        size_t n = seqLen(s.p);
        s.putSeq(s.p, n);
        s.p += n;
    }
}

/* A quoted string; false when the text ends inside it. */
bool scanString(Scan &s)
{
    const char quote = *s.p;
    s.put(*s.p++);
    for (;;) {
        char c = *s.p;
        if (c == 0)
            return false;
        if (c == '\n')
            ++s.ctx->externalLine;
        s.put(c);
        ++s.p;
        if (c == quote) {
            if (*s.p == quote) { /* a doubled quote stands for one */
                s.put(*s.p++);
                continue;
            }
            break;
        }
    }
    s.tok->kind = TK_STRING;
    wordTail(s);
    return true;
}

void scanName(Scan &s)
{
    s.tok->kind = TK_NAME;
    for (;;) {
        const char *p = s.p;
        if (*p == 0 || isBlank(*p))
            break;
        if (isAsciiWordChar(*p)) { /* most names are ASCII */
            s.put(*p);
            ++s.p;
            continue;
        }
        if (isLetterAt(p) || isDigit(*p)) {
            size_t n = seqLen(p);
            s.putSeq(p, n);
            s.p += n;
            continue;
        }
        if (*p == '.') {
            if (s.tok->kind == TK_NAME && isLetterAt(p + 1)) {
                s.tok->dotted = 1;
                s.put('.');
                ++s.p;
                continue;
            }
            if (s.tok->kind == TK_NAME) {
                s.tok->kind = TK_DOTDIGITS;
                s.put('.');
                ++s.p;
                while (isDigit(*s.p))
                    s.put(*s.p++);
            }
            break;
        }
        if (*p == '\r') {
            ++s.p;
            continue;
        }
        break;
    }
    if (s.tok->kind == TK_DOTDIGITS)
        s.tok->kind = TK_FORMAT;
}

void scanNumber(Scan &s)
{
    s.tok->kind = TK_INTEGER;
    bool binaryCandidate = false, seenB = false, onlyBits = true;
    for (;;) {
        char c = *s.p;
        if (isDigit(c)) {
            if (c != '0' && c != '1')
                onlyBits = false;
            s.put(c);
            ++s.p;
            continue;
        }
        if (c == '.' && s.tok->kind == TK_INTEGER) {
            s.tok->kind = TK_DECIMAL;
            s.put(c);
            ++s.p;
            continue;
        }
        if (s.tok->kind == TK_INTEGER) {
            const char l = static_cast<char>(c | 0x20);
            if (l == 'a' || l == 'c' || l == 'd' || l == 'f') {
                s.tok->radix = 16;
                onlyBits = false;
                s.put(c);
                ++s.p;
                continue;
            }
            if (l == 'b') {
                s.tok->radix = 16;
                if (!seenB && onlyBits)
                    binaryCandidate = true;
                seenB = true;
                onlyBits = false;
                s.put(c);
                ++s.p;
                continue;
            }
            if (l == 'x') {
                s.tok->radix = 16;
                s.put(c);
                ++s.p;
                return;
            }
        }
        if (c == '\r') {
            ++s.p;
            continue;
        }
        break;
    }
    /* 0101b; : the "b" comes back as a suffix of its own. */
    if (binaryCandidate && *s.p != 0 && !isBlank(*s.p) && s.used > 0 &&
        (s.tok->text[s.used - 1] | 0x20) == 'b') {
        --s.used;
        --s.p;
    }
}

void scanDot(Scan &s)
{
    s.put('.');
    ++s.p;
    if (isDigit(*s.p)) {
        s.tok->kind = TK_DECIMAL;
        while (isDigit(*s.p))
            s.put(*s.p++);
        return;
    }
    s.tok->kind = TK_DOTNAME;
    if (*s.p != 0 && (isLetterAt(s.p))) {
        size_t n = seqLen(s.p);
        s.putSeq(s.p, n);
        s.p += n;
    }
}

} // namespace

bool tevl_scan_plain(TevlContext *ctx, TevlPlainToken *out, size_t room)
{
    int64_t lines = 0;
    const char *p = tevl_plain::scan(ctx->scanCursor, ctx->atStatementStart, room, out, &lines);
    if (p == NULL)
        return false;
    ctx->externalLine += lines;
    if (*p == '\n')
        ctx->newlineSeen = 1;
    ctx->scanCursor = p;
    return true;
}

void tevl_scan_plain_record(const TevlPlainToken *plain, TevlScanToken *tok)
{
    tok->kind = plain->kind;
    tok->blanks = plain->blanks;
    tok->radix = 0;
    tok->dotted = 0;
    if (tok->room >= 8)
        memset(tok->text, 0, 8);
    tevl_copy_short(tok->text, plain->text, plain->length);
    tok->text[plain->length] = 0;
    tok->length = static_cast<uint32_t>(plain->length);
}

XUStatus tevl_scan_token(TevlContext *ctx, TevlScanToken *tok)
{
    TevlPlainToken plain;
    if (tevl_scan_plain(ctx, &plain, tok->room)) {
        tevl_scan_plain_record(&plain, tok);
        return XU_OK;
    }
    Scan s = {ctx, tok, ctx->scanCursor, 0, false};
    tok->text[0] = 0;
    if (!skip(s)) {
        ctx->scanCursor = s.p;
        return XU_ENDOFDATA;
    }
    const char c = *s.p;
    if (c == '"' || c == '\'') {
        if (!scanString(s))
            return openText(s, c == '\'' ? TEVL_E_OPEN_SQUOTE : TEVL_E_OPEN_DQUOTE);
    } else if (c == '\\') {
        ++s.p;
        if (*s.p == 0)
            return openText(s, TEVL_E_OPEN_ESCAPE);
        size_t n = seqLen(s.p);
        s.putSeq(s.p, n);
        s.p += n;
        scanName(s);
    } else if (isLetterAt(s.p)) {
        scanName(s);
    } else if (isDigit(c)) {
        scanNumber(s);
    } else if (c == '.') {
        scanDot(s);
    } else if (uint32_t kind = singleKind(c)) {
        tok->kind = kind;
        s.put(c);
        ++s.p;
    } else {
        /* A character that cannot begin a token: say so rather than drop
         * the rest of the program. */
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TOKEN);
        ctx->scanCursor = s.p;
        return XU_FAILED;
    }
    if (s.overflow) {
        tevl_post(ctx, XU_SEV_ERROR, XU_TEXTTOOLONG);
        ctx->scanCursor = s.p;
        return XU_TEXTTOOLONG;
    }
    tok->text[s.used] = 0;
    tok->length = static_cast<uint32_t>(s.used);
    if (*s.p == '\n')
        ctx->newlineSeen = 1;
    ctx->scanCursor = s.p;
    return XU_OK;
}

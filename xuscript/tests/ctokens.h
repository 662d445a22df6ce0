/*
 * ctokens.h - a token check of generated C: every comment and every string
 * or character literal is closed where it should be, and everything outside
 * them is ASCII C: identifiers of letters, digits and "_", numbers,
 * punctuation, white space, and preprocessor lines.
 *
 * It does not parse C. It tells whether script text could have left the
 * comment or literal it was written into: an unclosed or early-closed
 * literal shows up as a token no C text has, or as a literal running into
 * a line end. Comments must hold no "??" (a trigraph) and no backslash
 * before a line end, which would join lines under other compiler settings.
 */
#ifndef XUSC_CTOKENS_H
#define XUSC_CTOKENS_H

#include <cstddef>
#include <string>

namespace xusctest {

struct TokenCheck {
    bool ok = true;
    size_t position = 0;  /* of the first problem */
    const char *problem = "";
};

inline TokenCheck checkCTokens(const std::u16string &text)
{
    TokenCheck r;
    auto fail = [&r](size_t at, const char *why) {
        r.ok = false;
        r.position = at;
        r.problem = why;
        return r;
    };
    auto letter = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    };
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    const size_t n = text.size();
    size_t i = 0;
    bool lineStart = true;
    while (i < n) {
        char16_t c = text[i];
        if (c == u'\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\r') {
            ++i;
            continue;
        }
        if (lineStart && c == u'#' && text.compare(i, 8, u"#include") == 0) {
            while (i < n && text[i] != u'\n')
                ++i;
            continue;
        }
        lineStart = false;
        if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            size_t end = text.find(u"*/", i + 2);
            if (end == std::u16string::npos)
                return fail(i, "comment not closed");
            for (size_t k = i + 2; k < end; ++k) {
                if (text[k] == u'?' && text[k + 1] == u'?')
                    return fail(k, "trigraph in a comment");
                if (text[k] == u'\\') {
                    size_t m = k + 1;
                    while (m < end && (text[m] == u' ' || text[m] == u'\t'))
                        ++m;
                    if (m < end && (text[m] == u'\n' || text[m] == u'\r'))
                        return fail(k, "line joined in a comment");
                }
            }
            i = end + 2;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            size_t k = i + 1;
            while (k < n && text[k] != c) {
                if (text[k] == u'\n' || text[k] == u'\r')
                    return fail(k, "literal runs into a line end");
                if (text[k] == u'?' && k + 1 < n && text[k + 1] == u'?')
                    return fail(k, "trigraph in a literal");
                if (text[k] >= 0x80 || text[k] < 0x20)
                    return fail(k, "unescaped unit in a literal");
                k += text[k] == u'\\' ? 2 : 1;
            }
            if (k >= n)
                return fail(i, "literal not closed");
            i = k + 1;
            continue;
        }
        if (letter(c)) {
            while (i < n && (letter(text[i]) || digit(text[i])))
                ++i;
            continue;
        }
        if (digit(c) || (c == u'.' && i + 1 < n && digit(text[i + 1]))) {
            while (i < n && (letter(text[i]) || digit(text[i]) || text[i] == u'.' ||
                             ((text[i] == u'+' || text[i] == u'-') &&
                              (text[i - 1] == u'e' || text[i - 1] == u'E'))))
                ++i;
            continue;
        }
        if (c == u'\\') {
            if (i + 1 < n && text[i + 1] == u'\n') {
                i += 2;
                continue;
            }
            return fail(i, "stray backslash");
        }
        if (c >= 0x21 && c < 0x7f && c != u'@' && c != u'`' && c != u'$') {
            ++i;
            continue;
        }
        return fail(i, "not a C token");
    }
    return r;
}

} // namespace xusctest

#endif /* XUSC_CTOKENS_H */

/*
 * plain_scan.h - the scanner's quick way for the tokens most of a program
 * is made of (an ASCII name, an integer of digits alone, a punctuation
 * character), shared by the scanner and the token collector, which takes
 * such tokens straight from the text into the statement.
 */
#ifndef TEVL_PLAIN_SCAN_H
#define TEVL_PLAIN_SCAN_H

#include "compiler/compiler.h"

namespace tevl_plain {

struct Single {
    char c;
    uint32_t kind;
};

inline constexpr Single kSingles[] = {
    {'+', TK_PLUS},    {'-', TK_MINUS},  {'*', TK_STAR},     {'/', TK_SLASH},   {'(', TK_LPAREN},
    {')', TK_RPAREN},  {'{', TK_LBRACE}, {'}', TK_RBRACE},   {'[', TK_LBRACKET}, {']', TK_RBRACKET},
    {'>', TK_GT},      {'<', TK_LT},     {'!', TK_BANG},     {'|', TK_BAR},     {'&', TK_AMP},
    {',', TK_COMMA},   {'~', TK_TILDE},  {'=', TK_EQ},       {':', TK_COLON},   {'?', TK_QUESTION},
    {'$', TK_DOLLAR},  {'%', TK_PERCENT}, {';', TK_SEMI},    {'@', TK_AT},      {'^', TK_CARET},
    {'`', TK_BACKQUOTE},
};

/* The kind of each punctuation character by its byte (0: none), since
 * every operator of a program passes here. */
struct SingleKinds {
    uint8_t kind[256] = {};
    constexpr SingleKinds()
    {
        for (const Single &s : kSingles)
            kind[static_cast<unsigned char>(s.c)] = static_cast<uint8_t>(s.kind);
    }
};
inline constexpr SingleKinds kSingleKinds;

/* Classes of the bytes the plain scanner tells apart, one lookup a byte. */
enum : uint8_t { CBlank = 1, CLineEnd = 2, CLetter = 4, CDigit = 8, CWord = CLetter | CDigit };
struct CharClasses {
    uint8_t of[256] = {};
    constexpr CharClasses()
    {
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] =
            of[static_cast<unsigned char>('\r')] = CBlank;
        of[static_cast<unsigned char>('\n')] = CBlank | CLineEnd;
        for (int c = 'a'; c <= 'z'; ++c)
            of[c] = of[c - 'a' + 'A'] = CLetter;
        of[static_cast<unsigned char>('_')] = CLetter;
        for (int c = '0'; c <= '9'; ++c)
            of[c] = CDigit;
    }
};
inline constexpr CharClasses kCharClasses;

inline uint8_t classOf(char c) { return kCharClasses.of[static_cast<unsigned char>(c)]; }
inline uint32_t singleKind(char c) { return kSingleKinds.kind[static_cast<unsigned char>(c)]; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiLetter(char c) { return (classOf(c) & CLetter) != 0; }
inline bool isAsciiWordChar(char c) { return (classOf(c) & CWord) != 0; }

/* The plain token after the blanks at p into out, and the line ends among
 * those blanks into *lines: the end of the token, or NULL when the text
 * there needs the general rules. atStatementStart: a "*" there starts a
 * comment; room bounds the text as a scan record's does. */
[[gnu::always_inline]] inline const char *scan(const char *p, bool atStatementStart, size_t room,
                                               TevlPlainToken *out, int64_t *lines)
{
    int64_t blanks = 0, ends = 0;
    uint8_t cls;
    while ((cls = classOf(*p)) & CBlank) {
        ++blanks;
        ends += (cls & CLineEnd) >> 1;
        ++p;
    }
    const char *start = p;
    const char c = *p;
    uint32_t kind;
    if (cls & CLetter) {
        do
            ++p;
        while (isAsciiWordChar(*p));
        /* dotted names, letters beyond ASCII and the rest: the general way */
        if (*p == '.' || static_cast<unsigned char>(*p) >= 0x80)
            return NULL;
        kind = TK_NAME;
    } else if (cls & CDigit) {
        do
            ++p;
        while (isDigit(*p));
        if (*p == '.' || *p == '\r' || isAsciiLetter(*p))
            return NULL;
        kind = TK_INTEGER;
    } else {
        kind = singleKind(c);
        /* comments start with some of them */
        if (kind == 0 || c == '#' || (c == '/' && p[1] == '*') || (c == '*' && atStatementStart))
            return NULL;
        ++p;
    }
    const size_t n = static_cast<size_t>(p - start);
    if (n + 1 >= room)
        return NULL;
    out->text = start;
    out->length = n;
    out->kind = kind;
    out->blanks = blanks;
    *lines = ends;
    return p;
}

} // namespace tevl_plain

#endif /* TEVL_PLAIN_SCAN_H */

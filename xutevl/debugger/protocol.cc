/*
 * protocol.cc - the engine's side of the wire text: reply escaping, the
 * UUID and the reading of one command line into a command record. Nothing
 * here touches a context, so it runs on the debug thread and in the fuzz
 * target alike.
 */
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "debugger/debugger.h"
#include "gvutf.h"

namespace tevldbg {

namespace {

void appendEscapedBytes(std::string &out, const char *text, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\u0027"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

} // namespace

/* Replies are UTF-8: what is not (bytes an IDE sent, a program's binary
 * text) goes out as U+FFFD, one for each damaged sequence. */
void appendEscaped(std::string &out, const char *text, size_t length)
{
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    size_t at = 0;
    while (at < length) {
        size_t valid = 0;
        gvUtf8Validate(p + at, length - at, &valid);
        appendEscapedBytes(out, text + at, valid);
        at += valid;
        if (at < length) {
            uint32_t cp = 0;
            size_t used = 0;
            gvUtf8Decode(p + at, length - at, &cp, &used);
            out += "\\ufffd";
            // When the decoder reports no bytes used, the position still moves by one; otherwise
            // the loop would stand still on the same damaged byte.
            at += used > 0 ? used : 1;
        }
    }
}

// Swaps single quotes for double ones, so a template can be written in C source without escaping
// its quotes. A genuine apostrophe in the text would be swapped too.
void appendTemplate(std::string &out, const char *text)
{
    for (; *text != '\0'; ++text)
        out += *text == '\'' ? '"' : *text;
}

bool uuidMatches(const char *uuid36, const char *line, size_t length)
{
    if (uuid36 == NULL || strlen(uuid36) != 36 || (length != 36 && length != 32))
        return false;
    // Differences are gathered over the full length instead of leaving at the first one, so the
    // time taken does not tell how many leading bytes agreed.
    unsigned diff = 0;
    for (size_t i = 0; i < length; ++i)
        diff |= static_cast<unsigned char>(uuid36[i]) ^ static_cast<unsigned char>(line[i]);
    return diff == 0;
}

bool uuidMake(char out[37])
{
    unsigned char b[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // asks for the remainder until sixteen are there. On another error out is left unwritten.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // Sets the version and variant bits of a random (version 4) UUID: a byte 6 of 0xff becomes
    // 0x4f, a byte 8 of 0xff becomes 0xbf. The text is 32 digits, 4 hyphens and a NUL, hence 37.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    snprintf(out, 37,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
             b[14], b[15]);
    return true;
}

namespace {

/* The engine's command words and the option masks that change the parse. */
struct CommandRow {
    const char *word;
    uint32_t mask;
};
// A row's index is what parseCommand stores in cmd.row and commandWord turns back into a word, so
// moving rows renumbers the commands.
const CommandRow kCommands[] = {
    {"args", 0},           {"get", 0x8000000},     {"set", 0x8200000},
    {"go", 0x102800},      {"step", 0x280000},     {"quit", 0},
    {"detach", 0},         {"where", 0x9},         {"env", 0x8},
    {"break", 0x482a020},  {"breaklist", 0x901},   {"breakclear", 0x901},
    {"breakenable", 0x901}, {"breakdisable", 0x901}, {"display", 0x4200000},
    {"whatis", 0x4200000}, {"describe", 0x4200000}, {"stop", 0},
    {"status", 0},         {"source", 0x2020},     {"getfuncsrc", 0x12020},
    {"authenticate", 0x100000}, {"vars", 0x8c0},   {"glob", 0x8c0},
    {"getroutines", 0},
};
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];

struct SignalRow {
    const char *name;
    uint32_t mask;
};
// A name may stand in two rows, because -x collects the masks of the rows that match: segv yields
// 0x1 | 0x80, that is 0x81.
const SignalRow kSignals[] = {
    {"segv", 0x1}, {"null", 0x1}, {"fpe", 0x2},    {"segv", 0x80},   {"expr", 0x100},
    {"user1", 0x4}, {"user2", 0x8}, {"user3", 0x10}, {"user4", 0x20},
};

enum TokKind { T_NONE, T_NAME, T_NUMBER, T_TEXT, T_DASH, T_DASHDASH, T_COMMA, T_COLON, T_OTHER };

struct Tok {
    TokKind kind = T_NONE;
    std::string text;
};

/* Words, numbers, quoted texts and the punctuation of the options. */
class Lexer {
public:
    // Keeps pointers into the caller's line, which must outlive the lexer. A NUL byte ends the
    // line even when n reaches further.
    Lexer(const char *p, size_t n) : p_(p), end_(p + n) {}
    const char *rest() const { return p_; }
    const char *end() const { return end_; }
    Tok next()
    {
        Tok t;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n'))
            ++p_;
        if (p_ >= end_ || *p_ == '\0')
            return t;
        const char c = *p_;
        // Tested before the single dash, or the marker in front of an expression would come out as
        // two T_DASH tokens.
        if (c == '-' && p_ + 1 < end_ && p_[1] == '-') {
            p_ += 2;
            t.kind = T_DASHDASH;
            return t;
        }
        if (c == '-') {
            ++p_;
            t.kind = T_DASH;
            return t;
        }
        if (c == ',' || c == ':') {
            ++p_;
            t.kind = c == ',' ? T_COMMA : T_COLON;
            return t;
        }
        if (c == '\'' || c == '"') {
            ++p_;
            t.kind = T_TEXT;
            while (p_ < end_ && *p_ != c && *p_ != '\0') {
                // A backslash makes the next character literal, so 'it\'s' reads as it's. A quote
                // left open runs to the end of the line and still counts as T_TEXT.
                if (*p_ == '\\' && p_ + 1 < end_ && p_[1] != '\0')
                    ++p_;
                t.text += *p_++;
            }
            if (p_ < end_ && *p_ == c)
                ++p_;
            return t;
        }
        if (isdigit(static_cast<unsigned char>(c)) || c == '.') {
            t.kind = T_NUMBER;
            // Letters are taken too, so 12abc is one token that numberValue refuses, not a number
            // and a name. A sign is no part of it: -5 reads as a dash, then 5.
            while (p_ < end_ && (isalnum(static_cast<unsigned char>(*p_)) || *p_ == '.'))
                t.text += *p_++;
            return t;
        }
        if (isalpha(static_cast<unsigned char>(c)) || c == '_' ||
            static_cast<unsigned char>(c) >= 0x80) {
            t.kind = T_NAME;
            while (p_ < end_ && (isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_' ||
                                 *p_ == '.' || static_cast<unsigned char>(*p_) >= 0x80))
                t.text += *p_++;
            return t;
        }
        t.kind = T_OTHER;
        t.text = std::string(1, c);
        ++p_;
        return t;
    }

private:
    const char *p_;
    const char *end_;
};

bool wordIs(const std::string &a, const char *b)
{
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

/* A number as the interpreter reads one: digits, a fraction truncated.
 * False for anything else, and for a value that does not fit. */
bool numberValue(const Tok &t, int64_t &out)
{
    // Cleared before the first test because numberOf ignores the result and returns this value on
    // failure.
    out = 0;
    if (t.kind != T_NUMBER)
        return false;
    char *endp = NULL;
    errno = 0;
    const double d = strtod(t.text.c_str(), &endp);
    // The limits lie just inside the int64_t range, which keeps the cast below defined. 3.7 gives
    // 3, and 1e3 gives 1000.
    if (endp == t.text.c_str() || *endp != '\0' || errno != 0 || !(d > -9.2e18 && d < 9.2e18))
        return false;
    out = static_cast<int64_t>(d);
    return true;
}

/* As numberValue, 0 when there is none. */
int64_t numberOf(const Tok &t)
{
    int64_t n;
    numberValue(t, n);
    return n;
}

} // namespace

const char *commandWord(int row)
{
    return row >= 0 && row < kCommandCount ? kCommands[row].word : "";
}

// The return value judges the command word; trouble in the options shows up in cmd.status while
// XU_OK is returned, so a caller needs both. What earlier options stored stays in cmd.
XUStatus parseCommand(const char *line, size_t length, ParsedCommand &cmd)
{
    cmd = ParsedCommand();
    Lexer lx(line, length);
    Tok t = lx.next();
    if (t.kind == T_NONE) {
        cmd.status = 409;
        return XU_ENDOFDATA;
    }
    if (t.kind != T_NAME)
        return TEVL_DBG_BAD_COMMAND;
    for (int i = 0; i < kCommandCount; ++i)
        if (wordIs(t.text, kCommands[i].word)) {
            cmd.row = i;
            break;
        }
    if (cmd.row < 0) {
        cmd.status = 404;
        return TEVL_DBG_BAD_COMMAND;
    }
    const uint32_t mask = kCommands[cmd.row].mask;
    for (;;) {
        t = lx.next();
        if (t.kind == T_NONE)
            break;
        if (t.kind == T_DASHDASH) {
            const char *r = lx.rest();
            while (r < lx.end() && (*r == ' ' || *r == '\t'))
                ++r;
            // The rest of the line is copied unlexed, so quotes and dashes inside the expression
            // survive. strnlen stops at a NUL or at the end of the buffer, whichever comes first.
            cmd.expression.assign(r, strnlen(r, static_cast<size_t>(lx.end() - r)));
            break;
        }
        if (t.kind != T_DASH) {
            cmd.status = 405;
            break;
        }
        Tok letter = lx.next();
        // The option letter must be a token of its own: "-n 12" works, while "-n12" lexes as the
        // name n12 and sets 405. A dash with nothing behind it sets 409.
        if (letter.kind != T_NAME || letter.text.size() != 1) {
            cmd.status = letter.kind == T_NONE ? 409 : 405;
            break;
        }
        const char l = letter.text[0];
        bool stop = false;
        switch (l) {
        case 'a': cmd.bits |= 0x1; break;
        case 'c': if (mask & 0x4) cmd.bits |= 0x4; break;
        case 'g': if (mask & 0x40) cmd.bits |= 0x40; break;
        case 'o': cmd.bits |= 0x4000; break;
        case 't': cmd.bits |= 0x80000; break;
        case 'f': {
            Tok v = lx.next();
            if (v.kind == T_NAME || v.kind == T_TEXT || v.kind == T_NUMBER)
                cmd.name = v.text;
            else
                stop = true;
            break;
        }
        case 'p': {
            Tok v = lx.next();
            if (v.kind == T_NAME)
                cmd.package = v.text;
            else
                stop = true;
            break;
        }
        case 'u': {
            Tok v = lx.next();
            if (v.kind == T_NAME || v.kind == T_TEXT || v.kind == T_NUMBER) {
                cmd.value = v.text;
                cmd.bits |= 0x100000;
            } else {
                stop = true;
            }
            break;
        }
        case 'i': {
            Tok v = lx.next();
            if (v.kind == T_NONE) {
                stop = true;
                break;
            }
            // Zero and unreadable numbers look alike here, and both leave the transaction as it
            // was.
            const int64_t n = numberOf(v);
            if (n != 0)
                cmd.transaction = n;
            break;
        }
        case 'n': {
            Tok v = lx.next();
            // For get and set, -n names a feature and takes the token's text as it is; for other
            // commands it is a line number.
            if (mask & 0x8000000) {
                cmd.feature = v.text;
                cmd.bits |= 0x8000000;
            } else if (numberValue(v, cmd.line)) {
                cmd.bits |= 0x2000;
            } else {
                /* a line that does not fit is no line 0 */
                cmd.badLine = true;
                stop = v.kind == T_NONE;
            }
            break;
        }
        case 'r': {
            Tok v = lx.next();
            if ((v.kind == T_NAME && wordIs(v.text, "TRUE")) || numberOf(v) != 0)
                cmd.bits |= 0x20000;
            stop = v.kind == T_NONE;
            break;
        }
        case 'x': {
            Tok v = lx.next();
            if (v.kind != T_NAME) {
                cmd.status = 403;
                stop = true;
                break;
            }
            for (const SignalRow &s : kSignals)
                if (wordIs(v.text, s.name))
                    cmd.signalMask |= s.mask;
            break;
        }
        case 'l': {
            // For vars and glob, -l is a plain flag and must not consume the token after it.
            if (mask & 0x80) {
                cmd.bits |= 0x80;
                break;
            }
            Tok v = lx.next();
            while (v.kind == T_COMMA)
                v = lx.next();
            if (v.kind == T_NAME && wordIs(v.text, "all")) {
                cmd.bits |= 0x40000000;
            } else if (v.kind == T_NUMBER) {
                if (cmd.numberCount < 20)
                    cmd.numbers[cmd.numberCount++] = numberOf(v);
            } else if (v.kind == T_COLON && cmd.numberCount > 0) {
                Tok m = lx.next();
                const int64_t upto = numberOf(m);
                int64_t n = cmd.numbers[cmd.numberCount - 1];
                // Continues from the last stored number: after 3, an upper bound of 6 adds 4, 5
                // and 6. The list stops at 20 entries, and a bound that is not larger adds
                // nothing.
                while (cmd.numberCount < 20 && n < upto)
                    cmd.numbers[cmd.numberCount++] = ++n;
            } else {
                stop = true;
            }
            break;
        }
        default:
            cmd.status = 403;
            cmd.bits |= 0x80000000u;
            stop = true;
        }
        if (stop)
            break;
    }
    return XU_OK;
}

} // namespace tevldbg

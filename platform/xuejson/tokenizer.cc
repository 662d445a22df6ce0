/*
 * tokenizer.cc - the JSON tokenizer of "xuejson".
 *
 * Grammar (RFC 8259), with the options of xuejson.h:
 *   text    = blank value blank [value blank]...   (more values: CONCAT)
 *   value   = object | array | string | number | "true" | "false" | "null"
 *             | ""                                  (BLANK_NULLS, in a container)
 *   object  = "{" [string ":" value *("," string ":" value)] "}"
 *   array   = "[" [value *("," value)] "]"
 *   number  = ["-"] ("0" | digit1-9 *digit) ["." 1*digit] [("e"|"E") ["+"|"-"] 1*digit]
 *   blank   = *(SP | HT | LF | CR | comment)      (comments: COMMENTS)
 *
 * One loop with an explicit stack of open containers, so deep input costs
 * memory up to JSON_MAX_DEPTH and never C stack. Strings without escapes
 * are handed to the callback straight from the input.
 */
#include "tokenizer.h"
#include "xuutf8.hh"

#include <cstring>
#include <new>

namespace xjson {

namespace {

/* What the loop expects next. */
enum class Want {
    Value,        /* a value: document start, after ":" or after "," in an array */
    ValueOrClose, /* just after "[": a value or "]" */
    KeyOrClose,   /* just after "{": a member name or "}" */
    Key,          /* after "," in an object */
    Colon,        /* after a member name */
    After,        /* after a value: "," or the closer, or the end */
};

/* Bytes a string may hold as they are: printable ASCII but '"' and '\'. */
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain()
    {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Length of the UTF-8 character at p (valid, shortest form, no surrogate,
 * at most U+10FFFF), 0 when it is not one; -1 when the text ends inside it. */
int utf8Length(const uint8_t *p, const uint8_t *end)
{
    uint8_t b = p[0];
    int n;
    uint8_t lo = 0x80, hi = 0xbf; /* the second byte's range */
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        if (b == 0xe0)
            lo = 0xa0;
        else if (b == 0xed)
            hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        if (b == 0xf0)
            lo = 0x90;
        else if (b == 0xf4)
            hi = 0x8f;
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        if (p + i >= end)
            return -1;
        uint8_t c = p[i];
        if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xbf))
            return 0;
    }
    return n;
}

/* Four hex digits at p as a code unit, -1 when they are not. */
int32_t hex4(const uint8_t *p)
{
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hexValue(p[i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

} // namespace

XUStatus Tokenizer::failAt(const uint8_t *p, XUStatus status)
{
    errorAt_ = static_cast<size_t>(p - begin_);
    return status;
}

/* blank: spaces and, with the option, comments. False with the status when
 * a comment does not end. */
bool Tokenizer::skipBlank(const uint8_t *&p, const uint8_t *end, XUStatus *status)
{
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
        if (p + 1 >= end || *p != '/' || !(flags_ & JSON_OPT_COMMENTS))
            return true;
        if (p[1] == '/') {
            p += 2;
            while (p < end && *p != '\n')
                ++p;
        } else if (p[1] == '*') {
            const uint8_t *start = p;
            p += 2;
            while (p + 1 < end && !(p[0] == '*' && p[1] == '/'))
                ++p;
            if (p + 1 >= end) {
                *status = failAt(start, JSON_ERR_TRUNCATED);
                return false;
            }
            p += 2;
        } else {
            return true;
        }
    }
}

/* string = '"' *char '"'; p at the opening quote, left after the closing. */
XUStatus Tokenizer::string(const uint8_t *&p, const uint8_t *end, uint32_t flags)
{
    const uint8_t *start = p;
    const uint8_t *q = ++p;
    bool escaped = false;
    for (;;) {
        while (q < end && kPlain.plain[*q])
            ++q;
        if (q >= end)
            return failAt(start, JSON_ERR_TRUNCATED);
        uint8_t c = *q;
        if (c == '"')
            break;
        if (c == '\\') {
            if (!escaped) {
                scratch_.assign(reinterpret_cast<const char *>(p), static_cast<size_t>(q - p));
                escaped = true;
            }
            break;
        }
        if (c < 0x20)
            return failAt(q, JSON_ERR_SYNTAX);
        int n = utf8Length(q, end);
        if (n <= 0)
            return failAt(q, n < 0 ? JSON_ERR_TRUNCATED : JSON_ERR_UTF8);
        q += n;
    }
    if (!escaped) {
        p = q + 1;
        XUStatus st = cb_->jsonString(cb_, reinterpret_cast<const char *>(start + 1),
                                      static_cast<size_t>(q - start - 1), flags);
        return st == XU_OK ? st : failAt(start, st);
    }
    /* The slow road: resolve escapes into scratch_. */
    for (;;) {
        const uint8_t *run = q;
        while (q < end && kPlain.plain[*q])
            ++q;
        scratch_.append(reinterpret_cast<const char *>(run), static_cast<size_t>(q - run));
        if (q >= end)
            return failAt(start, JSON_ERR_TRUNCATED);
        uint8_t c = *q;
        if (c == '"')
            break;
        if (c < 0x20)
            return failAt(q, JSON_ERR_SYNTAX);
        if (c >= 0x80) {
            int n = utf8Length(q, end);
            if (n <= 0)
                return failAt(q, n < 0 ? JSON_ERR_TRUNCATED : JSON_ERR_UTF8);
            scratch_.append(reinterpret_cast<const char *>(q), static_cast<size_t>(n));
            q += n;
            continue;
        }
        /* c == '\\' */
        if (q + 1 >= end)
            return failAt(start, JSON_ERR_TRUNCATED);
        const uint8_t *esc = q;
        switch (q[1]) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
            if (end - q < 6)
                return failAt(start, JSON_ERR_TRUNCATED);
            int32_t unit = hex4(q + 2);
            if (unit < 0)
                return failAt(esc, JSON_ERR_SYNTAX);
            uint32_t cp = static_cast<uint32_t>(unit);
            if (unit >= 0xdc00 && unit <= 0xdfff)
                return failAt(esc, JSON_ERR_SYNTAX); /* a low half alone */
            if (unit >= 0xd800 && unit <= 0xdbff) {
                const uint8_t *next = q + 6; /* the low half's escape */
                if ((next < end && next[0] != '\\') || (next + 1 < end && next[1] != 'u'))
                    return failAt(esc, JSON_ERR_SYNTAX);
                if (end - q < 12)
                    return failAt(start, JSON_ERR_TRUNCATED);
                int32_t low = hex4(q + 8);
                if (low < 0xdc00 || low > 0xdfff)
                    return failAt(esc, JSON_ERR_SYNTAX);
                cp = 0x10000 + ((static_cast<uint32_t>(unit) - 0xd800) << 10) +
                     (static_cast<uint32_t>(low) - 0xdc00);
                q += 6;
            }
            xuplatform::appendCodePoint(scratch_, cp);
            q += 4;
            break;
        }
        default:
            return failAt(esc, JSON_ERR_SYNTAX);
        }
        q += 2;
    }
    p = q + 1;
    XUStatus st = cb_->jsonString(cb_, scratch_.data(), scratch_.size(), flags);
    return st == XU_OK ? st : failAt(start, st);
}

XUStatus Tokenizer::number(const uint8_t *&p, const uint8_t *end)
{
    const uint8_t *start = p;
    bool negative = *p == '-';
    if (negative)
        ++p;
    if (p >= end)
        return failAt(start, JSON_ERR_TRUNCATED);
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && isDigit(*p))
            ++p;
    } else {
        return failAt(p, JSON_ERR_SYNTAX);
    }
    size_t digits = static_cast<size_t>(p - start) - (negative ? 1 : 0);
    bool integral = true;
    if (p < end && *p == '.') {
        integral = false;
        ++p;
        if (p >= end)
            return failAt(start, JSON_ERR_TRUNCATED);
        if (!isDigit(*p))
            return failAt(p, JSON_ERR_SYNTAX);
        while (p < end && isDigit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end)
            return failAt(start, JSON_ERR_TRUNCATED);
        if (!isDigit(*p))
            return failAt(p, JSON_ERR_SYNTAX);
        while (p < end && isDigit(*p))
            ++p;
    }
    if (integral && digits >= 19) {
        const char *limit = negative ? "9223372036854775808" : "9223372036854775807";
        integral = digits == 19 &&
                   std::memcmp(start + (negative ? 1 : 0), limit, 19) <= 0;
    }
    XUStatus st = cb_->jsonNumber(cb_, reinterpret_cast<const char *>(start),
                                  static_cast<size_t>(p - start),
                                  integral ? JSON_NUMBER_INTEGRAL : 0u);
    return st == XU_OK ? st : failAt(start, st);
}

XUStatus Tokenizer::literal(const uint8_t *&p, const uint8_t *end)
{
    static const char *const kWords[] = {"true", "false", "null"};
    const char *word = *p == 't' ? kWords[0] : *p == 'f' ? kWords[1] : kWords[2];
    size_t n = std::strlen(word);
    size_t have = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
    if (std::memcmp(p, word, have) != 0) {
        size_t i = 0;
        while (p[i] == static_cast<uint8_t>(word[i]))
            ++i;
        return failAt(p + i, JSON_ERR_SYNTAX);
    }
    if (have < n)
        return failAt(p, JSON_ERR_TRUNCATED);
    const uint8_t *start = p;
    p += n;
    XUStatus st = word == kWords[2] ? cb_->jsonNull(cb_) : cb_->jsonBoolean(cb_, word == kWords[0]);
    return st == XU_OK ? st : failAt(start, st);
}

/* The closer at p ends the innermost container. */
XUStatus Tokenizer::close(const uint8_t *&p)
{
    const uint8_t *at = p++;
    stack_.pop_back();
    XUStatus st = *at == ']' ? cb_->jsonEndArray(cb_) : cb_->jsonEndObject(cb_);
    return st == XU_OK ? st : failAt(at, st);
}

/* A value that is not a container; p at its first byte. */
XUStatus Tokenizer::value(const uint8_t *&p, const uint8_t *end)
{
    uint8_t c = *p;
    if (c == '"')
        return string(p, end, 0);
    if (c == '-' || isDigit(c))
        return number(p, end);
    if (c == 't' || c == 'f' || c == 'n')
        return literal(p, end);
    return failAt(p, JSON_ERR_SYNTAX);
}

XUStatus Tokenizer::parse(const uint8_t *text, size_t length)
{
    begin_ = text;
    errorAt_ = 0;
    stack_.clear();
    const uint8_t *p = text;
    const uint8_t *end = text + length;
    Want want = Want::Value;
    bool any = false; /* a whole document was read */
    XUStatus st = XU_OK;
    try {
        for (;;) {
            if (!skipBlank(p, end, &st))
                return st;
            if (p >= end) {
                if (stack_.empty() && want == Want::After)
                    return XU_OK;
                if (stack_.empty() && any && want == Want::Value)
                    return XU_OK; /* blank after the last of several documents */
                return failAt(end, JSON_ERR_TRUNCATED);
            }
            uint8_t c = *p;
            switch (want) {
            case Want::KeyOrClose:
                if (c == '}') {
                    if ((st = close(p)) != XU_OK)
                        return st;
                    want = Want::After;
                    break;
                }
                [[fallthrough]];
            case Want::Key:
                if (c != '"')
                    return failAt(p, JSON_ERR_SYNTAX);
                if ((st = string(p, end, JSON_STRING_NAME)) != XU_OK)
                    return st;
                want = Want::Colon;
                break;
            case Want::Colon:
                if (c != ':')
                    return failAt(p, JSON_ERR_SYNTAX);
                ++p;
                want = Want::Value;
                break;
            case Want::ValueOrClose:
                if (c == ']') {
                    if ((st = close(p)) != XU_OK)
                        return st;
                    want = Want::After;
                    break;
                }
                [[fallthrough]];
            case Want::Value:
                if (c == '{' || c == '[') {
                    if (stack_.size() >= JSON_MAX_DEPTH)
                        return failAt(p, JSON_ERR_DEPTH);
                    stack_.push_back(c);
                    const uint8_t *at = p++;
                    st = c == '{' ? cb_->jsonStartObject(cb_) : cb_->jsonStartArray(cb_);
                    if (st != XU_OK)
                        return failAt(at, st);
                    want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
                    break;
                }
                if ((c == ',' || c == ']' || c == '}') && !stack_.empty() &&
                    (flags_ & JSON_OPT_BLANK_NULLS)) {
                    if ((st = cb_->jsonNull(cb_)) != XU_OK)
                        return failAt(p, st);
                    want = Want::After; /* the separator is read next */
                    break;
                }
                if ((st = value(p, end)) != XU_OK)
                    return st;
                want = Want::After;
                break;
            case Want::After:
                if (stack_.empty()) {
                    if (!(flags_ & JSON_OPT_CONCAT))
                        return failAt(p, JSON_ERR_SYNTAX);
                    want = Want::Value; /* the next document */
                    break;
                }
                if (c == ',') {
                    ++p;
                    want = stack_.back() == '[' ? Want::Value : Want::Key;
                    break;
                }
                if ((c == ']' && stack_.back() == '[') || (c == '}' && stack_.back() == '{')) {
                    if ((st = close(p)) != XU_OK)
                        return st;
                    break;
                }
                return failAt(p, JSON_ERR_SYNTAX);
            }
            if (want == Want::After && stack_.empty())
                any = true;
        }
    } catch (const std::bad_alloc &) {
        return failAt(p, XU_NOMEM);
    }
}

void Tokenizer::position(const uint8_t *text, size_t length, size_t offset, int *row,
                         int *column)
{
    if (offset > length)
        offset = length;
    int r = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++r;
            lineStart = i + 1;
        }
    }
    int col = 1;
    for (size_t i = lineStart; i < offset; ++i)
        if ((text[i] & 0xc0) != 0x80)
            ++col;
    *row = r;
    *column = col;
}

} // namespace xjson

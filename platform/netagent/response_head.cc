/*
 * response_head.cc - the parser of HTTP/1.x response heads.
 *
 *   head        = status-line *( header-line ) CRLF
 *   status-line = "HTTP/1." DIGIT SP 3DIGIT [ SP reason ] CRLF
 *   header-line = token ":" OWS value OWS CRLF | (SP | HT) value CRLF  (folded)
 * Lines may end in a bare LF. The reason and values may hold any byte but
 * NUL and a CR that does not end the line.
 */
#include "response_head.h"

#include "netagent.h"

namespace nagent {

namespace {

bool isToken(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }

/* The text of [b, e) with the blanks at both ends removed. */
std::string trimmed(const uint8_t *b, const uint8_t *e)
{
    while (b < e && isBlank(*b))
        ++b;
    while (e > b && isBlank(e[-1]))
        --e;
    return std::string(reinterpret_cast<const char *>(b), static_cast<size_t>(e - b));
}

} // namespace

size_t responseHeadLength(const uint8_t *bytes, size_t length)
{
    /* An empty line: LF followed by LF or by CR LF. */
    for (size_t i = 0; i + 1 < length; ++i) {
        if (bytes[i] != '\n')
            continue;
        if (bytes[i + 1] == '\n')
            return i + 2;
        if (bytes[i + 1] == '\r' && i + 2 < length && bytes[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

XUStatus parseResponseHead(const uint8_t *bytes, size_t length, ResponseHead *out)
{
    if (bytes == nullptr || out == nullptr || length > kMaxHeadBytes)
        return HT_BADRESPONSE;
    *out = ResponseHead{};
    const uint8_t *p = bytes;
    const uint8_t *end = bytes + length;
    bool first = true;
    size_t lines = 0;
    while (p < end) {
        const uint8_t *eol = p;
        while (eol < end && *eol != '\n')
            ++eol;
        if (eol == end)
            return HT_BADRESPONSE; /* the head must end with a line end */
        const uint8_t *lineEnd = eol > p && eol[-1] == '\r' ? eol - 1 : eol;
        for (const uint8_t *q = p; q < lineEnd; ++q)
            if (*q == 0 || *q == '\r')
                return HT_BADRESPONSE;
        size_t n = static_cast<size_t>(lineEnd - p);
        if (first) {
            static const char kVersion[] = "HTTP/1.";
            if (n < 12 || std::string(reinterpret_cast<const char *>(p), 7) != kVersion ||
                p[7] < '0' || p[7] > '9' || p[8] != ' ')
                return HT_BADRESPONSE;
            for (int i = 9; i < 12; ++i)
                if (p[i] < '0' || p[i] > '9')
                    return HT_BADRESPONSE;
            if (n > 12 && p[12] != ' ')
                return HT_BADRESPONSE;
            out->minor = p[7] - '0';
            out->status = (p[9] - '0') * 100 + (p[10] - '0') * 10 + (p[11] - '0');
            out->reason = n > 13 ? trimmed(p + 13, lineEnd) : std::string();
            first = false;
        } else if (n == 0) {
            return eol + 1 == end ? XU_OK : HT_BADRESPONSE;
        } else if (isBlank(*p)) {
            if (out->headers.empty())
                return HT_BADRESPONSE;
            std::string more = trimmed(p, lineEnd);
            std::string &value = out->headers.back().second;
            if (!more.empty())
                value += value.empty() ? more : " " + more;
        } else {
            if (++lines > kMaxHeaderLines)
                return HT_BADRESPONSE;
            const uint8_t *colon = p;
            while (colon < lineEnd && isToken(*colon))
                ++colon;
            if (colon == p || colon == lineEnd || *colon != ':')
                return HT_BADRESPONSE;
            out->headers.emplace_back(
                std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(colon - p)),
                trimmed(colon + 1, lineEnd));
        }
        p = eol + 1;
    }
    return HT_BADRESPONSE; /* no empty line */
}

} // namespace nagent

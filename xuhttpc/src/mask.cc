/*
 * mask.cc - keeping secrets out of the logs: URLs masked whole, and the
 * streaming masker of the wire dump.
 *
 * The wire masker reads lines byte by byte:
 *   Name: value        the value of a secret header (headers.h) is hidden;
 *   Location: url      the url is masked as below;
 *   METHOD url HTTP/.. a request line: its target is masked as below;
 *   anything else      passes.
 * A url loses the password part of its authority and its query: in
 * "http://user:pw@host/p?q=1" both "user:pw" and "q=1" become the mask.
 * Each hidden run shows as one mask per call, so a dump of a later piece of
 * the same line still says something was there.
 */
#include "mask.h"

#include <cstring>

#include "headers.h"

const char kHttpcMask[] = "*******";
const XUChar kHttpcMaskT[] = u"*******";

namespace {

/* ---------------------------------------------------------- whole URLs */

template <typename Ch> size_t findFrom(const Ch *t, size_t n, size_t from, Ch c)
{
    for (size_t i = from; i < n; ++i)
        if (t[i] == c)
            return i;
    return n;
}

} // namespace

std::u16string httpcMaskedUrl(const XUChar *t, uint64_t units)
{
    std::u16string out;
    if (t == nullptr)
        return out;
    size_t n = static_cast<size_t>(units);
    size_t pos = 0;
    /* scheme "://" authority: a password rides before the last '@' */
    for (size_t i = 0; i + 2 < n; ++i) {
        if (t[i] == u':' && t[i + 1] == u'/' && t[i + 2] == u'/') {
            size_t a = i + 3;
            size_t e = a;
            while (e < n && t[e] != u'/' && t[e] != u'?' && t[e] != u'#')
                ++e;
            size_t at = e;
            for (size_t k = a; k < e; ++k)
                if (t[k] == u'@')
                    at = k;
            out.append(t, a);
            if (at < e) {
                out.append(kHttpcMaskT);
                pos = at;
            } else {
                pos = a;
            }
            break;
        }
        if (t[i] == u'/' || t[i] == u'?')
            break;
    }
    size_t q = findFrom<XUChar>(t, n, pos, u'?');
    out.append(t + pos, q - pos);
    if (q + 1 < n) {
        out.push_back(u'?');
        out.append(kHttpcMaskT);
    } else if (q < n) {
        out.push_back(u'?');
    }
    return out;
}

namespace {

/* ------------------------------------------------------- the wire stream */

enum Phase : uint8_t {
    kLineStart = 0, /* nothing of the line yet */
    kToken,         /* the first token: a method or a header name */
    kTokenBlank,    /* a method-like token and blanks: a target or a ':' follows */
    kName,          /* a header name up to its ':' */
    kSecretBlank,   /* after the ':' of a secret header */
    kSecret,        /* its value: hidden */
    kUrlBlank,      /* after "Location:" */
    kUrl,           /* a URL: urlPhase tells where in it */
    kPlain,         /* the rest of the line passes */
};

enum UrlPhase : uint8_t {
    kScheme = 0, /* letters of a scheme, or a path from the start */
    kColon,      /* "scheme:" seen */
    kSlash,      /* "scheme:/" seen */
    kAuthority,  /* held back until it ends */
    kPath,
    kQuery,      /* hidden */
};

bool methodChar(uint8_t b) { return (b >= 'A' && b <= 'Z') || b == '-' || b == '_'; }
bool blank(uint8_t b) { return b == ' ' || b == '\t'; }
bool schemeChar(uint8_t b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           b == '+' || b == '-' || b == '.';
}

/* The header name the line began with (blanks before the ':' dropped). */
int32_t nameId(const HttpcWireMask &m)
{
    size_t n = m.headBytes;
    while (n > 0 && blank(static_cast<uint8_t>(m.head[n - 1])))
        --n;
    if (n == 0 || n >= sizeof m.head)
        return HTTP_HEADER_UNKNOWN;
    XUChar name[sizeof m.head];
    for (size_t i = 0; i < n; ++i)
        name[i] = static_cast<uint8_t>(m.head[i]);
    return httpHeaderLookup(name, n);
}

class Masker {
public:
    Masker(HttpcWireMask &m, std::string &out) : m_(m), out_(out) {}

    void feed(uint8_t b)
    {
        if (m_.crHeld) {
            m_.crHeld = 0;
            if (b == '\n')
                emit('\r');
            else
                hide(); /* a CR inside the value is part of it */
        }
        if (b == '\n') {
            if (m_.phase == kUrl)
                endUrl();
            out_.push_back('\n');
            bool secret = m_.phase == kSecret || m_.phase == kSecretBlank;
            m_ = HttpcWireMask{};
            m_.prevSecret = secret;
            return;
        }
        switch (m_.phase) {
        case kLineStart:
        case kToken:
            token(b);
            return;
        case kTokenBlank:
            if (blank(b)) {
                emit(b);
                keep(b);
            } else if (b == ':') {
                nameEnd();
            } else {
                startUrl(true);
                url(b);
            }
            return;
        case kName:
            if (b == ':') {
                nameEnd();
                return;
            }
            keep(b);
            emit(b);
            return;
        case kSecretBlank:
            if (blank(b) || b == '\r') {
                emit(b);
                return;
            }
            m_.phase = kSecret;
            shown_ = false;
            hide();
            return;
        case kSecret:
            if (b == '\r') {
                m_.crHeld = 1; /* shown only once it proves to end the line */
                changed_ = true;
            } else {
                hide();
            }
            return;
        case kUrlBlank:
            if (blank(b) || b == '\r') {
                emit(b);
                return;
            }
            startUrl(false);
            url(b);
            return;
        case kUrl:
            url(b);
            return;
        default:
            emit(b);
            return;
        }
    }

    bool changed() const { return changed_; }

private:
    void emit(uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void keep(uint8_t b)
    {
        if (m_.headBytes < sizeof m_.head)
            m_.head[m_.headBytes++] = static_cast<char>(b);
    }
    /* One mask for each hidden run of this call. */
    void hide()
    {
        changed_ = true;
        if (!shown_)
            out_.append(kHttpcMask);
        shown_ = true;
    }

    void token(uint8_t b)
    {
        if (m_.phase == kLineStart && blank(b) && m_.prevSecret) {
            m_.phase = kSecretBlank; /* a folded line of a secret value */
            emit(b);
            return;
        }
        m_.phase = kToken;
        if (b == ':') {
            nameEnd();
            return;
        }
        bool methodSoFar = true;
        for (uint8_t i = 0; i < m_.headBytes && methodSoFar; ++i)
            methodSoFar = methodChar(static_cast<uint8_t>(m_.head[i]));
        if (blank(b) && m_.headBytes > 0 && methodSoFar) {
            m_.phase = kTokenBlank;
        } else if (!methodChar(b) || !methodSoFar) {
            m_.phase = kName;
        }
        keep(b);
        emit(b);
    }

    void nameEnd()
    {
        emit(':');
        int32_t id = nameId(m_);
        if (httpSecretHeader(id))
            m_.phase = kSecretBlank;
        else if (id == HTTP_HEADER_LOCATION)
            m_.phase = kUrlBlank;
        else
            m_.phase = kPlain;
    }

    void startUrl(bool endsAtBlank)
    {
        m_.phase = kUrl;
        m_.urlPhase = kScheme;
        m_.urlEndsAtBlank = endsAtBlank;
        m_.holdBytes = 0;
    }

    bool urlEnd(uint8_t b) const { return m_.urlEndsAtBlank ? b == ' ' : b == '\r'; }

    /* The authority held back: its password part hidden. */
    void release()
    {
        size_t at = m_.holdBytes;
        for (size_t i = 0; i < m_.holdBytes; ++i)
            if (m_.hold[i] == '@')
                at = i;
        if (at < m_.holdBytes) {
            changed_ = true;
            out_.append(kHttpcMask);
            out_.append(m_.hold + at, m_.holdBytes - at);
        } else {
            out_.append(m_.hold, m_.holdBytes);
        }
        m_.holdBytes = 0;
        m_.urlPhase = kPath;
    }

    void endUrl()
    {
        if (m_.urlPhase == kAuthority)
            release();
        m_.phase = kPlain;
    }

    void url(uint8_t b)
    {
        if (urlEnd(b)) {
            endUrl();
            emit(b);
            return;
        }
        switch (m_.urlPhase) {
        case kScheme:
            if (b == ':') {
                m_.urlPhase = kColon;
                emit(b);
                return;
            }
            if (!schemeChar(b))
                m_.urlPhase = kPath;
            path(b);
            return;
        case kColon:
        case kSlash:
            emit(b);
            if (b != '/')
                m_.urlPhase = kPath;
            else
                m_.urlPhase = m_.urlPhase == kColon ? kSlash : kAuthority;
            return;
        case kAuthority:
            if (b == '/' || b == '?' || b == '#') {
                release();
                path(b);
                return;
            }
            if (m_.holdBytes == sizeof m_.hold)
                release(); /* too long for a host: what follows passes as a path */
            if (m_.urlPhase == kAuthority) {
                m_.hold[m_.holdBytes++] = static_cast<char>(b);
                changed_ = true; /* held back: the output lacks it for now */
            } else {
                path(b);
            }
            return;
        case kPath:
            path(b);
            return;
        default:
            hide();
            return;
        }
    }

    void path(uint8_t b)
    {
        emit(b);
        if (b == '?') {
            m_.urlPhase = kQuery;
            shown_ = false;
        }
    }

    HttpcWireMask &m_;
    std::string &out_;
    bool shown_ = false;
    bool changed_ = false;
};

} // namespace

bool httpcMaskWire(HttpcWireMask *state, const uint8_t *bytes, size_t length, std::string &out)
{
    Masker m(*state, out);
    for (size_t i = 0; i < length; ++i)
        m.feed(bytes[i]);
    return m.changed();
}

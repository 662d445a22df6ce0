/*
 * uriparse.cc - the URI grammar of RFC 3986 as the extension needs it:
 * absolute URIs with an authority, percent-encoding of what a request line
 * cannot carry, and dot-segment removal.
 */
#include "uriparse.h"

#include <arpa/inet.h>

#include <cctype>
#include <vector>

#include "xueuri.h"

namespace uriparts {

namespace {

// Turns a URI text, or parts given one by one, into a Parts record in normal form and writes such
// records out again. parse cuts the text at its delimiters, compose starts from finished pieces,
// and both use the same host check, escaping and path clean-up. The scheme table links names,
// codes and default ports; a stored port of 0 means the default, which effectivePort fills in and
// text leaves out. Bad input gives an empty optional, never a partly filled record.
struct SchemeRow {
    const char *name;
    int code;
    uint32_t port;
};
// A port of 0, as for "file", means that the scheme has no default. parse accepts schemes outside
// this table under the code XUURI_SCHEME_OTHER, while compose needs a row here.
constexpr SchemeRow kSchemes[] = {
    {"ftp", XUURI_SCHEME_FTP, 21},    {"file", XUURI_SCHEME_FILE, 0},
    {"http", XUURI_SCHEME_HTTP, 80},  {"https", XUURI_SCHEME_HTTPS, 443},
    {"ws", XUURI_SCHEME_WS, 80},      {"wss", XUURI_SCHEME_WSS, 443},
};

bool isUnreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }

/* Characters a part may carry as they are; extra: the part's own extras. */
bool allowed(unsigned char c, const char *extra)
{
    // "%" is in none of these sets, so encode has to deal with escapes before it asks here.
    if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@')
        return true;
    for (const char *e = extra; *e != 0; ++e)
        if (c == static_cast<unsigned char>(*e))
            return true;
    return false;
}

/* Escape what the part may not carry; keep valid escapes; a stray "%"
 * becomes "%25". Control characters were refused before. */
std::string encode(const std::string &in, const char *extra)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // Both digits must lie inside the text: "%7e" is kept as written, while "%zz" becomes
        // "%25zz" and a final "%4" becomes "%254".
        if (c == '%' && i + 2 < in.size() && isHex(in[i + 1]) && isHex(in[i + 2])) {
            out += in.substr(i, 3);
            i += 2;
        } else if (c < 0x80 && allowed(c, extra)) {
            out += char(c);
        } else {
            // Works byte by byte, so a UTF-8 character gives one escape for each byte: 0xC3 0xA9
            // becomes "%C3%A9", with 0xC3 >> 4 = 12 choosing "C" and 0xC3 & 15 = 3 choosing "3".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Controls make the whole URI fail; encode alone would turn a line break in a path into "%0D%0A"
// and accept it. Bytes from 0x80 up pass.
bool hasControl(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

/* A host: "[IPv6]", an IPv4 address or a registered name (ASCII letters,
 * digits, unreserved, sub-delimiters and escapes). Brackets are added to
 * a bare IPv6 address when asked. Empty when invalid. */
std::string checkHost(const std::string &host, bool bracketBareV6)
{
    if (host.empty())
        return {};
    std::string inner = host;
    bool bracketed = host.front() == '[';
    if (bracketed) {
        if (host.size() < 3 || host.back() != ']')
            return {};
        inner = host.substr(1, host.size() - 2);
    }
    // Only compose asks for brackets to be added. In parse a colon outside brackets has already
    // been taken as the start of the port, and any colon left in the host fails the character
    // check below.
    if (bracketed || (bracketBareV6 && inner.find(':') != std::string::npos)) {
        in6_addr a;
        // The binary address is not used; the call only tests the spelling, and the text is
        // returned as it was given.
        if (::inet_pton(AF_INET6, inner.c_str(), &a) != 1)
            return {};
        return "[" + inner + "]";
    }
    for (size_t i = 0; i < host.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (c == '%') {
            if (i + 2 >= host.size() || !isHex(host[i + 1]) || !isHex(host[i + 2]))
                return {};
            i += 2;
        } else if (!(isUnreserved(c) || isSubDelim(c))) {
            return {};
        }
    }
    return host;
}

const SchemeRow *schemeByName(const std::string &name)
{
    for (const SchemeRow &r : kSchemes)
        if (name == r.name)
            return &r;
    return nullptr;
}

const SchemeRow *schemeByCode(int code)
{
    for (const SchemeRow &r : kSchemes)
        if (code == r.code)
            return &r;
    return nullptr;
}

/* Normal form of a path: escaped, absolute, no dot segments. */
std::string normalPath(const std::string &raw, const char *extra)
{
    // An empty path becomes "/". The leading slash must be in place before the dot segments go,
    // because removeDotSegments skips the first character unread.
    std::string p = encode(raw, extra);
    if (p.empty() || p.front() != '/')
        p.insert(p.begin(), '/');
    return removeDotSegments(p);
}

} // namespace

// Keeps a stack of segments. "/a/./b/../c/" pushes "a", skips ".", pushes "b", pops it at "..",
// then pushes "c" and a final empty segment, which gives "/a/c/". Empty segments are kept, so
// double slashes survive.
std::string removeDotSegments(const std::string &path)
{
    std::vector<std::string> out;
    size_t i = 0;
    bool trailingSlash = false;
    while (i < path.size()) {
        size_t j = path.find('/', i + 1);
        std::string seg = path.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
        bool last = j == std::string::npos;
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            // A ".." with nothing left to remove is dropped: "/../a" gives "/a".
            if (!out.empty())
                out.pop_back();
            // A dot segment at the end names a directory, so "/a/b/.." must give "/a/" and not
            // "/a".
            trailingSlash = last;
        } else {
            out.push_back(seg);
            trailingSlash = false;
        }
        if (last)
            break;
        i = j;
    }
    std::string r;
    for (const std::string &s : out)
        r += "/" + s;
    if (trailingSlash || r.empty())
        r += "/";
    return r;
}

uint32_t defaultPort(int code)
{
    const SchemeRow *r = schemeByCode(code);
    return r != nullptr ? r->port : 0;
}

uint32_t effectivePort(const Parts &p) { return p.port != 0 ? p.port : defaultPort(p.code); }

std::string target(const Parts &p)
{
    std::string t = p.path.empty() ? "/" : p.path;
    // A query that is present but empty still writes its "?", unlike an absent one.
    if (p.query)
        t += "?" + *p.query;
    return t;
}

std::string text(const Parts &p)
{
    std::string t = p.scheme + "://" + p.host;
    if (p.port != 0 && p.port != defaultPort(p.code))
        t += ":" + std::to_string(p.port);
    return t + target(p);
}

std::optional<Parts> parse(const std::string &in)
{
    /* Surrounding blanks are dropped; inside, controls are refused. */
    size_t b = in.find_first_not_of(' '), e = in.find_last_not_of(' ');
    if (b == std::string::npos)
        return std::nullopt;
    std::string s = in.substr(b, e - b + 1);
    if (hasControl(s))
        return std::nullopt;

    Parts p;
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
        return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
        p.scheme += char(std::tolower(c));
    }
    if (s.compare(colon + 1, 2, "//") != 0)
        return std::nullopt;
    const SchemeRow *row = schemeByName(p.scheme);
    p.code = row != nullptr ? row->code : XUURI_SCHEME_OTHER;

    size_t authStart = colon + 3;
    // The authority ends at the first of these, so an "@" or ":" further on in the path or query
    // is not mistaken for user info or a port.
    size_t authEnd = s.find_first_of("/?#", authStart);
    if (authEnd == std::string::npos)
        authEnd = s.size();
    std::string auth = s.substr(authStart, authEnd - authStart);
    // The last "@" divides, so "a@b@h" has the user info "a@b" and the host "h".
    size_t at = auth.rfind('@');
    if (at != std::string::npos) {
        p.userInfo = encode(auth.substr(0, at), "");
        auth.erase(0, at + 1);
    }
    std::string host = auth, port;
    size_t close = auth.rfind(']');
    size_t pc = auth.rfind(':');
    // A colon counts as the port mark only after the closing bracket. In "[::1]:8443" the bracket
    // is at 4 and the last colon at 5; in "[::1]" the last colon is at 2, so there is no port.
    if (pc != std::string::npos && (close == std::string::npos || pc > close)) {
        host = auth.substr(0, pc);
        port = auth.substr(pc + 1);
    }
    if (!port.empty()) {
        // Five digits at most keep n below 100000, so the sum cannot overflow before the range
        // check.
        if (port.size() > 5)
            return std::nullopt;
        uint32_t n = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            n = n * 10 + uint32_t(c - '0');
        }
        if (n > 65535)
            return std::nullopt;
        p.port = n;
    }
    if (host.empty()) {
        if (p.code != XUURI_SCHEME_FILE)
            return std::nullopt;
    } else {
        p.host = checkHost(host, false);
        if (p.host.empty())
            return std::nullopt;
    }

    std::string rest = s.substr(authEnd);
    // The fragment must be cut off before the query is looked for: in "/p#a?b" the "?" belongs to
    // the fragment and there is no query.
    size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        p.fragment = encode(rest.substr(hash + 1), "/?");
        rest.erase(hash);
    }
    size_t q = rest.find('?');
    if (q != std::string::npos) {
        p.query = encode(rest.substr(q + 1), "/?");
        rest.erase(q);
    }
    p.path = normalPath(rest, "/");
    return p;
}

std::optional<Parts> compose(int code, uint32_t port, const std::string &host,
                             const std::string &path, const std::optional<std::string> &query,
                             const std::optional<std::string> &fragment)
{
    const SchemeRow *row = schemeByCode(code);
    if (row == nullptr || port > 65535)
        return std::nullopt;
    if (hasControl(host) || hasControl(path) || (query && hasControl(*query)) ||
        (fragment && hasControl(*fragment)))
        return std::nullopt;
    Parts p;
    p.scheme = row->name;
    p.code = code;
    p.port = port;
    // An empty host fails here for every scheme, "file" included, which differs from parse.
    p.host = checkHost(host, true);
    if (p.host.empty())
        return std::nullopt;
    p.path = normalPath(path, "/"); /* "?" and "#" in a path are escaped */
    if (query)
        p.query = encode(*query, "/?");
    if (fragment)
        p.fragment = encode(*fragment, "/?");
    return p;
}

} // namespace uriparts

/*
 * request.cc - the request side of a client: the URI extension as the
 * client uses it, installing a target, resolving a Location and following a
 * redirect, building the request header and putting it on the connection.
 *
 * The header is built as XUChar text in the session's headerText, from the
 * default headers (each only when the caller's list has no line for it),
 * the authentication values, cookies and the caller's lines, and converted
 * to UTF-8 only when it is sent:
 *
 *   GET /path?query HTTP/1.1\r\n
 *   User-Agent: QEL/9\r\n
 *   Host: host[:port]\r\n
 *   Accept: * / *\r\n            (without the blanks)
 *   Connection: Keep-Alive\r\n
 *   ...\r\n
 *   \r\n
 */
#include <string>

#include "connection.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "mask.h"
#include "xueuri.h"

/* ------------------------------------------------------------ URI adapters */

HttpcUri httpcUriParse(HttpClient *c, const XUChar *text, uint64_t units)
{
    // A null result covers both missing text and a client without the URI extension;
    // httpcLocationUri reports it as HTTPC_BAD_LOCATION.
    if (text == nullptr || c->uriExt == nullptr)
        return nullptr;
    return uriParse(c->uriExt, text, units, c->jnl);
}

// Text parts come with their unit counts and need no terminator, so httpcResolveLocation can pass
// slices of a Location directly. An absent query or fragment is a null pointer with a count of 0.
HttpcUri httpcUriCompose(HttpClient *c, int32_t scheme, int32_t port, const XUChar *host,
                         uint64_t hostUnits, const XUChar *path, uint64_t pathUnits,
                         const XUChar *query, uint64_t queryUnits, const XUChar *fragment,
                         uint64_t fragmentUnits)
{
    if (c->uriExt == nullptr)
        return nullptr;
    return uriCompose(c->uriExt, scheme, static_cast<uint32_t>(port), host, hostUnits, path,
                      pathUnits, query, queryUnits, fragment, fragmentUnits, NLSCEI_UTF16, c->jnl);
}

void httpcUriRelease(HttpClient *, HttpcUri uri)
{
    if (uri != nullptr)
        uriDestroy(static_cast<XUUri *>(uri));
}

namespace {

using UriGetter = XUStatus (*)(XUUri *, XUPoolh, NLScei, void **, size_t *);

// Common body of the text, path and host getters. The text comes back as UTF-16 in the client's
// pool and belongs to the caller, who gives it back with xumRelease; the session's copies go
// through freeText.
XUStatus uriPart(HttpClient *c, HttpcUri uri, UriGetter get, XUChar **text, uint64_t *units)
{
    void *p = nullptr;
    // The getter counts bytes while the session counts units of two bytes: 20 bytes become 10
    // units.
    size_t bytes = 0;
    XUStatus st = get(static_cast<XUUri *>(uri), c->pool, NLSCEI_UTF16, &p, &bytes);
    // Both outputs are cleared on failure, because httpcSetRequestUri does not look at the status
    // for the URL and the path and would otherwise keep undefined values.
    if (st != XU_OK) {
        *text = nullptr;
        *units = 0;
        return st;
    }
    *text = static_cast<XUChar *>(p);
    *units = bytes / 2;
    return XU_OK;
}

} // namespace

XUStatus httpcUriText(HttpClient *c, HttpcUri uri, XUChar **text, uint64_t *units)
{
    return uriPart(c, uri, uriGetText, text, units);
}

XUStatus httpcUriPath(HttpClient *c, HttpcUri uri, XUChar **text, uint64_t *units)
{
    return uriPart(c, uri, uriGetPath, text, units);
}

XUStatus httpcUriHost(HttpClient *c, HttpcUri uri, XUChar **text, uint64_t *units)
{
    return uriPart(c, uri, uriGetHost, text, units);
}

int32_t httpcUriPort(HttpClient *, HttpcUri uri)
{
    return static_cast<int32_t>(uriGetPort(static_cast<XUUri *>(uri)));
}

void httpcUriSetPort(HttpClient *, HttpcUri uri, int32_t port)
{
    uriSetPort(static_cast<XUUri *>(uri), static_cast<uint32_t>(port));
}

int32_t httpcUriScheme(HttpClient *, HttpcUri uri)
{
    return uriGetScheme(static_cast<XUUri *>(uri));
}

/* ------------------------------------------------------------- targets */

namespace {

// Takes the addresses of pointer and count so that both are reset together; a text that was never
// set is accepted, and a second call does nothing.
void freeText(HttpClient *c, XUChar **text, uint64_t *units)
{
    if (*text != nullptr)
        xumRelease(c->pool, *text);
    *text = nullptr;
    *units = 0;
}

/* "host:port" in pool memory, sized as the host allows plus the digits. */
XUStatus makeHostPort(HttpClient *c, const XUChar *host, uint64_t hostUnits, int32_t port)
{
    HttpcSession *s = c->session;
    // The size is in bytes: two for each host unit, and 14 for seven more units, namely the colon,
    // five digits and the terminator. That is enough for ports up to 65535.
    auto *hp = static_cast<XUChar *>(xumAlloc(c->pool, hostUnits * 2 + 14, XU_MEM_ZERO));
    if (hp == nullptr)
        return XU_NOMEM;
    uint64_t n = 0;
    for (; n < hostUnits; ++n)
        hp[n] = host[n];
    hp[n++] = u':';
    char digits[12];
    int d = 0;
    // A negative port is written as 0.
    uint32_t v = port < 0 ? 0 : static_cast<uint32_t>(port);
    // The digits come out lowest first and are copied backwards below: 8443 is collected as 3, 4,
    // 4, 8. Testing at the end of the loop gives port 0 its one digit.
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && d < 11);
    while (d > 0)
        hp[n++] = static_cast<XUChar>(digits[--d]);
    hp[n] = 0;
    // The old hostPort is overwritten without a release, so the caller must have freed it first,
    // as httpcSetRequestUri does.
    s->hostPort = hp;
    s->hostPortLength = n;
    return XU_OK;
}

bool isHttpScheme(const XUChar *t, uint64_t n)
{
    return (n == 4 && gvStrTCaseEq(t, 4, u"HTTP", 4)) || (n == 5 && gvStrTCaseEq(t, 5, u"HTTPS", 5));
}

} // namespace

// Makes uri the current target and derives the URL, path, host, host:port, port and secure flag
// from it. Unless it is the caller's own options->uri, the session owns it from here on, even when
// an error is returned. Only a failure to get the host or to build host:port is reported.
XUStatus httpcSetRequestUri(HttpClient *c, HttpcUri uri)
{
    HttpcSession *s = c->session;
    /* Whether the client made a URI is known only now: the caller may name
     * another one of its own before the next request. */
    if (s->requestUri != nullptr && s->requestUri != uri && s->requestUriOwned)
        httpcUriRelease(c, s->requestUri);
    // urlUri stays only while it is the very same object as the target; any other target makes it
    // stale.
    if (uri != s->urlUri)
        s->urlUri = nullptr;
    s->requestUri = uri;
    // Ownership is recorded now, while options->uri still tells whose object this is; the release
    // above and httpcDropSessionUris rely on this flag later.
    s->requestUriOwned = uri != nullptr && uri != c->options->uri;
    // The old texts must go before the getters below overwrite the pointers, or their pool memory
    // would be lost to the session.
    freeText(c, &s->requestUrl, &s->requestUrlLength);
    freeText(c, &s->requestPath, &s->requestPathLength);
    freeText(c, &s->host, &s->hostLength);
    freeText(c, &s->hostPort, &s->hostPortLength);
    httpcUriText(c, uri, &s->requestUrl, &s->requestUrlLength);
    httpcUriPath(c, uri, &s->requestPath, &s->requestPathLength);
    XUStatus st = httpcUriHost(c, uri, &s->host, &s->hostLength);
    s->port = httpcUriPort(c, uri);
    if (st == XU_OK)
        st = makeHostPort(c, s->host, s->hostLength, s->port);
    // The flag later picks the default port for the Host line (443 or 80) and is passed to the
    // cookie jar.
    s->secure = httpcUriScheme(c, uri) == HTTPC_SCHEME_HTTPS;
    return st;
}

// Turns a Location value into a new URI that the caller must release. An absolute http or https
// reference is parsed as it is; anything else is joined to the current target. With the target
// path /a/b?x=1, the location c?y=2 gives the path /a/c and the query y=2.
HttpcUri httpcResolveLocation(HttpClient *c, const XUChar *loc, uint64_t n, const XUChar *host,
                              uint64_t hostUnits)
{
    HttpcSession *s = c->session;
    XUStrSize sep = xuzsndx(loc, static_cast<XUStrSize>(n), u"://", 3);
    if (sep > 0 && isHttpScheme(loc, static_cast<uint64_t>(sep)))
        return httpcUriParse(c, loc, n);
    // A relative reference takes its scheme, port and directory from the current target, so
    // without one it cannot be resolved.
    if (s->requestUri == nullptr)
        return nullptr;

    uint64_t pathUnits = n;
    const XUChar *query = nullptr, *fragment = nullptr;
    uint64_t queryUnits = 0, fragmentUnits = 0;
    // Cuts at the first '?'. For c?y=2#f (7 units) the path is 1 unit and the query is, for now,
    // the 5 units y=2#f.
    XUStrSize q = gvStrTChr(loc, static_cast<XUStrSize>(n), u'?');
    if (q >= 0) {
        query = loc + q + 1;
        queryUnits = n - static_cast<uint64_t>(q) - 1;
        pathUnits = static_cast<uint64_t>(q);
    }
    // Only the part before the '?' is searched here. In p#f?z the '#' is at 1, so the path is p
    // and the fragment is the 3 units f?z.
    XUStrSize f = gvStrTChr(loc, static_cast<XUStrSize>(pathUnits), u'#');
    if (f >= 0) {
        fragment = loc + f + 1;
        fragmentUnits = pathUnits - static_cast<uint64_t>(f) - 1;
        pathUnits = static_cast<uint64_t>(f);
        if (query != nullptr) {
            /* A '#' before the '?' ends the reference: no query. */
            fragmentUnits = n - static_cast<uint64_t>(f) - 1;
            query = nullptr;
            queryUnits = 0;
        }
    } else if (query != nullptr) {
        // The '#' follows the '?', so the query is cut once more: y=2#f has it at 3, leaving the
        // query y=2 and the fragment f.
        XUStrSize qf = gvStrTChr(query, static_cast<XUStrSize>(queryUnits), u'#');
        if (qf >= 0) {
            fragment = query + qf + 1;
            fragmentUnits = queryUnits - static_cast<uint64_t>(qf) - 1;
            queryUnits = static_cast<uint64_t>(qf);
        }
    }

    // Owns the joined path; it has to live until the compose call at the end has read it.
    std::u16string path;
    const XUChar *cur = s->requestPath;
    uint64_t curUnits = s->requestPathLength;
    if (cur != nullptr) {
        /* The directory of the current target, whatever its query holds. */
        XUStrSize cq = gvStrTChr(cur, static_cast<XUStrSize>(curUnits), u'?');
        // Without this cut, a slash inside the query would count as the last one: /a/b?x=/y must
        // yield the directory /a/.
        if (cq >= 0)
            curUnits = static_cast<uint64_t>(cq);
    }
    // -1 means that the current path has no slash or is not known; the location's path is then
    // used alone.
    int64_t slash = -1;
    for (uint64_t i = 0; cur != nullptr && i < curUnits; ++i)
        if (cur[i] == u'/')
            slash = static_cast<int64_t>(i);
    // A path that starts with '/' replaces the current one whole; any other is appended to the
    // directory, including its closing slash.
    if ((pathUnits == 0 || loc[0] != u'/') && slash >= 0) {
        path.assign(cur, static_cast<size_t>(slash) + 1);
        path.append(loc, pathUnits);
    } else {
        path.assign(loc, pathUnits);
    }
    return httpcUriCompose(c, httpcUriScheme(c, s->requestUri), httpcUriPort(c, s->requestUri),
                           host, hostUnits, path.data(), path.size(), query, queryUnits, fragment,
                           fragmentUnits);
}

// Releases only the URIs the session owns and clears all pointers and flags, so a repeated call
// finds nothing to release. urlUri is merely forgotten, not released here.
void httpcDropSessionUris(HttpClient *c)
{
    HttpcSession *s = c->session;
    if (s->requestUri != nullptr && s->requestUriOwned)
        httpcUriRelease(c, s->requestUri);
    if (s->proxyRequestUri != nullptr && s->proxyRequestUriOwned)
        httpcUriRelease(c, s->proxyRequestUri);
    s->requestUri = s->proxyRequestUri = nullptr;
    s->requestUriOwned = s->proxyRequestUriOwned = 0;
    s->urlUri = nullptr;
}

// On XU_OK the caller owns *out; on any error it is null and there is nothing to release.
XUStatus httpcLocationUri(HttpClient *c, HttpcUri *out)
{
    HttpcSession *s = c->session;
    *out = nullptr;
    if (s->location == nullptr) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"No location given for redirect response");
        return HTTPC_NO_LOCATION;
    }
    const XUChar *host = s->host;
    uint64_t hostUnits = s->hostLength;
    // The connection's host, when it has one, takes precedence over the session's for a relative
    // Location, so this must run while the connection is still attached.
    if (c->conn != nullptr && c->conn->host != nullptr) {
        host = c->conn->host;
        hostUnits = c->conn->hostLength;
    }
    *out = httpcResolveLocation(c, s->location, s->locationLength, host, hostUnits);
    return *out == nullptr ? HTTPC_BAD_LOCATION : XU_OK;
}

// Moves the session to the redirect target and lets go of the connection; it sends nothing itself,
// the next request does.
XUStatus httpcFollowRedirect(HttpClient *c)
{
    HttpcSession *s = c->session;
    HttpcOptions *o = c->options;
    HttpcUri uri = nullptr;
    // Must come before httpcReleaseConnection, since resolving reads the host from the connection.
    XUStatus st = httpcLocationUri(c, &uri);
    if (st != XU_OK)
        return st;
    httpcReleaseConnection(c);
    s->redirectCount += 1;
    // The count already includes this redirect: with a maximum of 5, the sixth makes 6 > 5 and is
    // refused. A maximum of -1 means no limit.
    if (s->redirectCount > static_cast<uint32_t>(o->maxRedirects) && o->maxRedirects != -1) {
        // The session has not taken the URI over yet, so it is released here. After
        // httpcSetRequestUri the session owns it, which is why the error return below does not
        // release it.
        httpcUriRelease(c, uri);
        return HTTPC_NO_CLIENT;
    }
    s->redirecting = 1;
    st = httpcSetRequestUri(c, uri);
    if (st != XU_OK)
        return st;
    /* Credentials belong to the origin the caller named. */
    if (!s->crossOrigin &&
        (httpcUriScheme(c, uri) != s->originScheme || s->port != s->originPort ||
         s->originHost == nullptr ||
         !gvStrTCaseEq(s->host, s->hostLength, s->originHost, s->originHostLength))) {
        // Stays set for later redirects, even one that leads back to the first host. A change of
        // scheme or port alone also sets it. httpcBuildRequestHeader then holds back the
        // Authorization and Cookie lines, the option's cookie and the prompted values.
        s->crossOrigin = 1;
        XU_LOG_AT(c->logger, XU_LOG_DEBUG,
                  u"Redirect leaves the original host: credentials and cookies stay behind");
    }
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Issue another request to %s",
              httpcMaskedUrl(s->requestUrl, s->requestUrlLength).c_str());
    return XU_OK;
}

/* ------------------------------------------------------------ the header */

namespace {

bool lineNamed(const XUChar *line, uint64_t n, const XUChar *name, uint64_t units)
{
    // The length test comes first so that line[units] exists. The colon must follow the name at
    // once, so a line "Cookie2: x" does not match "Cookie".
    return n > units && line[units] == u':' && gvStrTCaseEq(line, units, name, units);
}

/* Lines that carry the caller's credentials or cookies for the origin. */
bool originSecret(const XUChar *line, uint64_t n)
{
    return lineNamed(line, n, u"Authorization", 13) || lineNamed(line, n, u"Cookie", 6);
}

// Joins the jar's cookies for the current host and path into one line, such as "a=1; b=2". An
// empty jar adds no line. The list belongs to the jar's allocator and must be handed back on every
// path.
XUStatus addCookieJarLine(HttpClient *c)
{
    HttpcSession *s = c->session;
    HttpCookiePair *list = cookieJarGetCookies(s->cookieJar, s->host, s->requestPath, s->secure);
    if (list == nullptr)
        return XU_OK;
    HttpcBuffer *work = httpcBufCreate(c->pool);
    if (work == nullptr) {
        cookieJarFreeCookies(s->cookieJar, list);
        return XU_NOMEM;
    }
    bool first = true;
    for (HttpCookiePair *p = list; p != nullptr; p = p->next) {
        httpcBufAppendF(work, first ? u"%s=%s" : u"; %s=%s", p->name, p->value);
        first = false;
    }
    XUStatus st = httpcAddKnownHeader(c, HTTP_HEADER_COOKIE, u"%.*s",
                                      static_cast<int>(httpcBufUnits(work)), httpcBufText(work));
    // A cookie line that cannot be added is only logged, and the request goes out without it; only
    // a failure to create the work buffer stops the build.
    if (st != XU_OK)
        httpcLogStatus(c->logger, XU_LOG_WARN, st);
    httpcBufDestroy(work);
    cookieJarFreeCookies(s->cookieJar, list);
    return XU_OK;
}

} // namespace

// Rebuilds headerText from nothing for the present connection and authentication state. Each step
// runs only while st is XU_OK, so the first failure ends the build and is returned, with the
// header left incomplete.
XUStatus httpcBuildRequestHeader(HttpClient *c)
{
    HttpcSession *s = c->session;
    HttpcOptions *o = c->options;
    HttpConnection *conn = c->conn;
    HttpcSecurity *sec = c->security;
    // A session builds a header more than once, for example after a redirect; text or bytes of the
    // earlier one must not stay in front of the new one.
    httpcBufClear(s->headerText);
    httpcBufClear(s->headerBytes);
    sec->host.headerOffset = 0;
    sec->proxy.headerOffset = 0;
    // Has to run before any line is added, because the proxy and origin lines below take their
    // values from the authHeader buffers.
    XUStatus st = httpAuthBuildHeaders(c);
    if (st != XU_OK)
        return st;

    const HttpcAuthState &host = sec->host;
    bool zeroLength = s->tunnelConnect ||
                      (s->expectContinue && host.scheme != 0 && !host.noCredentials &&
                       host.state != HTTPC_AUTH_COMPLETE && !host.bodyNotHeld);
    /* Proxy lines are for the proxy alone, never for the origin at the end
     * of its tunnel. The CONNECT that the proxy reads carries the client's
     * own lines only: the caller's lines and prompted values are meant for
     * the origin, inside the tunnel, and would cross the proxy in clear. */
    bool tunnel = conn != nullptr && conn->proxyHost != nullptr && conn->tunnelEstablished;
    // With a proxy, this is true for the CONNECT and for a forwarded request; once the tunnel
    // stands, only tunnel is true. Without a proxy both are false.
    bool viaProxy = conn != nullptr && conn->proxyHost != nullptr && !tunnel;
    bool connect = s->tunnelConnect != 0;
    bool toOrigin = !connect && !s->crossOrigin;
    const HeaderList *callerLines = connect ? nullptr : o->headerList;
    // For a CONNECT each default counts as missing, since the caller's lines that might replace it
    // are not sent.
    auto missing = [c, connect](int32_t id) {
        return connect || httpcFindKnownHeader(c, id) == nullptr;
    };

    st = httpcAddRequestLine(c);
    if (st == XU_OK && missing(HTTP_HEADER_USER_AGENT))
        st = httpcAddKnownHeader(c, HTTP_HEADER_USER_AGENT, u"QEL/9");
    if (st == XU_OK && missing(HTTP_HEADER_HOST)) {
        // Over https, port 443 gives just the host, while 8443 gives host:8443. A CONNECT names
        // the port in either case.
        bool defaultPort = s->port == (s->secure ? 443 : 80);
        if (connect || !defaultPort)
            st = httpcAddKnownHeader(c, HTTP_HEADER_HOST, u"%s", s->hostPort);
        else
            st = httpcAddKnownHeader(c, HTTP_HEADER_HOST, u"%s", s->host);
    }
    if (st == XU_OK && missing(HTTP_HEADER_ACCEPT))
        st = httpcAddKnownHeader(c, HTTP_HEADER_ACCEPT, u"*/*");
    if (st == XU_OK && viaProxy) {
        /* A caller's own Proxy-Authorization line is for the proxy: it goes
         * with the CONNECT (a forwarded request has it among the caller's
         * lines), never through the tunnel. */
        const XUChar *own = httpcFindKnownHeader(c, HTTP_HEADER_PROXY_AUTHORIZATION);
        // A line of the caller's own also suppresses the generated value, so the proxy does not
        // get two.
        if (own != nullptr) {
            if (connect)
                st = httpcAddHeaderLine(c, own);
        } else if (httpAuthInProgress(c, &sec->proxy)) {
            st = httpcAddKnownHeader(c, HTTP_HEADER_PROXY_AUTHORIZATION, u"%s",
                                     httpcBufText(sec->proxy.authHeader));
        }
    }
    if (st == XU_OK && toOrigin && missing(HTTP_HEADER_AUTHORIZATION) &&
        httpAuthInProgress(c, &sec->host))
        st = httpcAddKnownHeader(c, HTTP_HEADER_AUTHORIZATION, u"%s",
                                 httpcBufText(sec->host.authHeader));
    if (st == XU_OK && missing(HTTP_HEADER_CONNECTION))
        st = httpcAddKnownHeader(c, HTTP_HEADER_CONNECTION, u"Keep-Alive");
    if (st == XU_OK && viaProxy && missing(HTTP_HEADER_PROXY_CONNECTION))
        st = httpcAddKnownHeader(c, HTTP_HEADER_PROXY_CONNECTION, u"Keep-Alive");
    // A negative dataSize means that the length is not known, so no Content-Length line is made
    // from it.
    if (st == XU_OK && s->hasBody && o->dataSize >= 0 && missing(HTTP_HEADER_CONTENT_LENGTH)) {
        if (zeroLength) {
            st = httpcAddKnownHeader(c, HTTP_HEADER_CONTENT_LENGTH, u"0");
            // The 0 stands only for this round of the exchange; the real body length has not been
            // announced yet.
            s->lengthAnnounced = 0;
        } else {
            st = httpcAddKnownHeader(c, HTTP_HEADER_CONTENT_LENGTH, u"%lli",
                                     static_cast<long long>(o->dataSize));
            s->lengthAnnounced = 1;
        }
    }
    if (st == XU_OK && s->chunkedUpload) {
        st = httpcAddKnownHeader(c, HTTP_HEADER_TRANSFER_ENCODING, u"chunked");
        s->lengthAnnounced = 1;
    }
    if (st == XU_OK && o->cookie != nullptr && toOrigin)
        st = httpcAddKnownHeader(c, HTTP_HEADER_COOKIE, u"%s", o->cookie);
    // crossOrigin is not tested here: the jar is asked with the current host, path and secure
    // flag, so it chooses for the redirect target itself.
    if (st == XU_OK && s->cookieJar != nullptr && !connect)
        st = addCookieJarLine(c);
    if (st == XU_OK && s->expectContinue)
        st = httpcAddKnownHeader(c, HTTP_HEADER_EXPECT, u"100-continue");
    for (const HeaderLine *l = callerLines != nullptr ? callerLines->lines : nullptr;
         st == XU_OK && l != nullptr; l = l->next) {
        if (l->text == nullptr || l->length == 0) {
            XU_LOG_AT(c->logger, XU_LOG_WARN,
                      u"Empty Header line was found in user supplied header list. Skipping.");
            continue;
        }
        // After a redirect to another origin, the caller's Authorization and Cookie lines are left
        // out; inside a tunnel, so is Proxy-Authorization.
        if ((!toOrigin && originSecret(l->text, l->length)) ||
            (tunnel && lineNamed(l->text, l->length, u"Proxy-Authorization", 19)))
            continue;
        st = httpcAddHeaderLine(c, l->text);
    }
    /* Prompted values answer for the origin the caller named. */
    if (st == XU_OK && toOrigin && c->headerPromptFunc != nullptr && o->promptHeaders != nullptr) {
        for (const HeaderLine *l = o->promptHeaders->lines; st == XU_OK && l != nullptr;
             l = l->next) {
            const XUChar *value = nullptr;
            size_t valueUnits = 0;
            // The callback is called once for each listed header name; leaving the value null
            // skips that header.
            c->headerPromptFunc(c->headerPromptUserData, l->text, l->length, &value, &valueUnits);
            if (value == nullptr)
                continue;
            /* The answer need not be terminated: take exactly its units. */
            std::u16string v(value, valueUnits);
            st = httpcAddHeaderPair(c, l->text, v.c_str());
        }
    }
    if (st != XU_OK)
        return st;
    // The empty line ends the header, so nothing may be added after it.
    return httpcAddHeaderLine(c, u"");
}

// Logs a copy of the header in which the request target and the values of secret lines are masked;
// headerText itself is not changed.
void httpcLogRequestHeader(HttpClient *c)
{
    // Checked first so that the copy is not built when nobody would see it.
    if (c->logger == nullptr || !xuLogEnabled(c->logger, XU_LOG_DEBUG))
        return;
    const XUChar *t = httpcBufText(c->session->headerText);
    uint64_t n = httpcBufUnits(c->session->headerText);
    std::u16string out;
    out.reserve(n);
    uint64_t pos = 0;
    bool first = true;
    while (pos < n) {
        uint64_t end = pos;
        while (end < n && t[end] != u'\n')
            ++end;
        // The line feed belongs to its line; a last line without one runs to the end of the text.
        uint64_t lineEnd = end < n ? end + 1 : end;
        const XUChar *line = t + pos;
        uint64_t len = lineEnd - pos;
        if (first) {
            /* The target's query and password may carry a token. */
            XUStrSize sp = gvStrTChr(line, static_cast<XUStrSize>(len), u' ');
            XUStrSize v = xuzsndx(line, static_cast<XUStrSize>(len), u" HTTP/", 6);
            // In "GET /p?q HTTP/1.1" the first blank is at 3 and " HTTP/" at 8, so the 4 units
            // from 4 on are masked. If both find the same blank there is no target, and the line
            // is copied whole.
            if (sp >= 0 && v > sp) {
                out.append(line, static_cast<size_t>(sp) + 1);
                out += httpcMaskedUrl(line + sp + 1, static_cast<uint64_t>(v - sp - 1));
                out.append(line + v, len - static_cast<uint64_t>(v));
            } else {
                out.append(line, len);
            }
        } else if (httpSecretHeaderLine(line, len)) {
            XUStrSize colon = gvStrTChr(line, static_cast<XUStrSize>(len), u':');
            out.append(line, static_cast<size_t>(colon) + 1);
            // The fixed text replaces the value and its line end, so not even the length of the
            // value shows.
            out.append(u"*****\r\n");
        } else {
            out.append(line, len);
        }
        first = false;
        pos = lineEnd;
    }
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"%.*s", static_cast<int>(out.size()), out.data());
}

/* -------------------------------------------------------------- sending */

XUStatus httpWrite(HttpClient *c, const void *bytes, uint64_t length, uint64_t *written)
{
    *written = 0;
    HttpConnection *conn = c->conn;
    // A missing connection or write function is reported like a closed connection, so callers need
    // no separate check.
    if (conn == nullptr || conn->writeFn == nullptr)
        return HTTPC_CONNECTION_CLOSED;
    XUStatus st = conn->writeFn(conn, bytes, length, written);
    // Only the bytes that were taken are dumped, whatever the status says; a later call dumps the
    // rest.
    if (*written > 0)
        httpcDumpWire(c, u"<<<<<<", bytes, *written);
    return st;
}

XUStatus httpWriteV(HttpClient *c, uint64_t *written)
{
    *written = 0;
    HttpConnection *conn = c->conn;
    if (conn == nullptr || conn->writeVFn == nullptr)
        return HTTPC_CONNECTION_CLOSED;
    HttpcIoVec vec[4];
    // Clamped to 0 to 4, the size of vec, so that a wrong count cannot run past the array.
    int count = c->writeVectorCount < 0 ? 0 : c->writeVectorCount > 4 ? 4 : c->writeVectorCount;
    for (int i = 0; i < count; ++i) {
        vec[i].length = c->writeVectors[i].length;
        vec[i].data = c->writeVectors[i].data;
    }
    XUStatus st = conn->writeVFn(conn, vec, count, written);
    if (*written > 0)
        for (int i = 0; i < count; ++i)
            httpcDumpWire(c, u"<<<<<<", vec[i].data, vec[i].length);
    return st;
}

// Can be called again until it returns XU_OK: writeData and writeLength hold what is still to be
// sent, and a writeLength of 0 means that a new header begins.
XUStatus httpcSendHeader(HttpClient *c)
{
    HttpcSession *s = c->session;
    if (c->writeLength == 0) {
        httpcWireMaskReset(c->conn);
        httpcLogRequestHeader(c);
        httpcBufClear(s->headerBytes);
        // Tries the plain ASCII copy first; XU_BADINPUT says that the text has other characters,
        // and only then is the encoder used.
        XUStatus st = httpcBufAppendNarrowAscii(s->headerBytes, httpcBufText(s->headerText),
                                                httpcBufUnits(s->headerText));
        if (st == XU_BADINPUT)
            st = httpcBufAppendTranscoded(s->headerBytes, c->headerEncoder, s->headerText->data,
                                          s->headerText->used);
        if (st != XU_OK)
            return st;
        // writeData points into headerBytes, so that buffer must not be changed until the whole
        // header has gone out.
        c->writeData = s->headerBytes->data;
        c->writeLength = s->headerBytes->used;
    }
    uint64_t written = 0;
    XUStatus st = httpWrite(c, c->writeData, c->writeLength, &written);
    if (written > 0)
        httpcDebugNotify(c, HTTPC_DEBUG_HEADER_OUT, c->writeData, written);
    // writeData and writeLength stay as they are, so the next call offers the same bytes again;
    // the pending state is noted on the connection.
    if (st == TCP_WANTWRITE) {
        s->tlsBuffered = c->writeLength;
        c->conn->tlsPending = static_cast<uint32_t>(TCP_WANTWRITE);
        return st;
    }
    if (st != XU_OK)
        return st;
    // Clearing both makes the next call start with a fresh header instead of resuming this one.
    if (written >= c->writeLength) {
        c->writeData = nullptr;
        c->writeLength = 0;
        return XU_OK;
    }
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"httpWrite: %i bytes written of %i",
              static_cast<int>(written), static_cast<int>(c->writeLength));
    // After 500 of 800 bytes, the next call goes on at byte 500 with 300 left. The would-block
    // status tells the caller to come back for them.
    c->writeData += written;
    c->writeLength -= written;
    return HTTPC_TCP_EWOULDBLOCK;
}

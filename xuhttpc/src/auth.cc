/*
 * auth.cc - the authentication records of a client and the values of its
 * Authorization header.
 *
 * For now only a bearer token set by the caller is sent; challenges are
 * recorded in the log but answered by no scheme, so a 401 or 407 is the
 * request's result. A bearer token never follows a redirect to another
 * origin.
 */
#include "connection.h"
#include "httpc.h"
#include "httpcbuffer.h"

void httpAuthReset(HttpClient *c, HttpcAuthState *rec)
{
    rec->state = HTTPC_AUTH_IDLE;
    rec->offeredSchemes = 0;
    rec->scheme = 0;
    rec->noCredentials = 0;
    rec->bodyNotHeld = 0;
    rec->headerOffset = 0;
    rec->schemeWord = nullptr;
    if (rec->serverToken != nullptr)
        xumRelease(c->pool, rec->serverToken);
    rec->serverToken = nullptr;
    rec->serverTokenLength = 0;
    if (rec->authHeader != nullptr)
        httpcBufClear(rec->authHeader);
}

XUStatus httpAuthBuildHeaders(HttpClient *c)
{
    HttpcAuthState &host = c->security->host;
    HttpcOptions *o = c->options;
    httpcBufClear(host.authHeader);
    httpcBufClear(c->security->proxy.authHeader);
    if (o->bearerToken == nullptr || c->session->crossOrigin)
        return XU_OK;
    return httpcBufAppendF(host.authHeader, u"Bearer %.*hs",
                           static_cast<int>(o->bearerTokenLength), o->bearerToken);
}

XUBoolean httpAuthInProgress(HttpClient *c, HttpcAuthState *rec)
{
    return rec == &c->security->host && rec->authHeader != nullptr && rec->authHeader->used != 0;
}

XUStatus httpAuthAuthenticate(HttpClient *c, HttpcAuthState *rec, const XUChar *scheme,
                              uint64_t schemeLength, const XUChar *, uint64_t)
{
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"%s challenge for scheme %.*s: no scheme is available",
              rec == &c->security->host ? u"Host" : u"Proxy", static_cast<int>(schemeLength),
              scheme);
    return XU_OK;
}

namespace {

XUStatus onChallenge(HttpClient *c, HttpcAuthState *rec, const XUChar *value, int64_t length)
{
    int64_t n = 0;
    while (n < length && value[n] != u' ')
        ++n;
    return httpAuthAuthenticate(c, rec, value, static_cast<uint64_t>(n), nullptr, 0);
}

} // namespace

XUStatus httpAuthOnWwwAuthenticate(HttpClient *c, const XUChar *value, int64_t length)
{
    return onChallenge(c, &c->security->host, value, length);
}

XUStatus httpAuthOnProxyAuthenticate(HttpClient *c, const XUChar *value, int64_t length)
{
    return onChallenge(c, &c->security->proxy, value, length);
}

XUStatus httpAuthChooseScheme(HttpClient *, HttpcAuthState *rec)
{
    rec->scheme = 0;
    return XU_OK;
}

/* AUTH: without a scheme to answer with, the challenge is the result. */
XUStatus httpStateAuth(HttpClient *c)
{
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"%i received but no authentication scheme is available.",
              c->session->statusCode);
    return httpStateChange(c, HTTPSTATE_AUTH_FAIL);
}

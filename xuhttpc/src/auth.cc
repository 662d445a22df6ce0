/*
 * auth.cc - the authentication schemes of a client: the values of its
 * Authorization and Proxy-Authorization lines (Bearer, Basic, NTLM and
 * Negotiate) and what the server's challenges do to its two records.
 *
 * NTLM and Negotiate run as token exchanges through security contexts of
 * the xucident extension. Such an exchange belongs to the connection it
 * began on: the server keeps its half of it there, so a token is never
 * answered over another connection.
 *
 * Nothing here logs a password, a token or a header value. Credentials stay
 * with the origin the caller named: after a redirect to another scheme,
 * host or port the host record makes no value at all.
 */
#include <initializer_list>

#include "base64.h"
#include "connection.h"
#include "gvpooltext.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "xucident.h"

namespace {

/* NTLM or Negotiate chosen while the xucident extension is missing. */
constexpr XUStatus kNoIdentExtension = static_cast<XUStatus>(0x933fe002);

struct SchemeWord {
    const XUChar *word;
    size_t units;
    uint32_t bit;
};

const SchemeWord kSchemeWords[] = {
    {u"BASIC", 5, HTTPAUTH_BASIC},         {u"DIGEST", 6, HTTPAUTH_DIGEST},
    {u"KERBEROS", 8, HTTPAUTH_NEGOTIATE},  {u"NEGOTIATE", 9, HTTPAUTH_NEGOTIATE},
    {u"NTLM", 4, HTTPAUTH_NTLM},
};

/* The scheme bit of a challenge word, compared whole ignoring case; 0 for
 * a word of no known scheme. */
uint32_t schemeOfWord(const XUChar *word, uint64_t units)
{
    for (const SchemeWord &w : kSchemeWords)
        if (gvStrTCaseEq(word, static_cast<size_t>(units), w.word, w.units))
            return w.bit;
    return 0;
}

bool isHostRecord(HttpClient *c, const HttpcAuthState *rec) { return rec == &c->security->host; }

bool connectionBound(uint32_t scheme)
{
    return scheme == HTTPAUTH_NTLM || scheme == HTTPAUTH_NEGOTIATE;
}

void freeServerToken(HttpClient *c, HttpcAuthState *rec)
{
    if (rec->serverToken != nullptr)
        xumRelease(c->pool, rec->serverToken);
    rec->serverToken = nullptr;
    rec->serverTokenLength = 0;
}

void destroyContext(HttpcAuthState *rec)
{
    if (rec->securityContext != nullptr)
        secContextDestroy(static_cast<XUSecContext *>(rec->securityContext));
    rec->securityContext = nullptr;
}

/* A context is needed only while the exchange expects the server's next
 * token; a finished or failed exchange gives its context back at once. */
void settle(HttpcAuthState *rec, uint32_t state)
{
    rec->state = state;
    if (state != HTTPC_AUTH_CONTINUING)
        destroyContext(rec);
}

/* The connection's id plus one: 0 stands for none. */
uint32_t connectionTag(HttpClient *c) { return c->conn != nullptr ? c->conn->connId + 1 : 0; }

/* The value "<word> <Base64 of the token>", or nothing for an empty token. */
XUStatus setTokenValue(HttpcAuthState *rec, const void *token, uint64_t length)
{
    httpcBufClear(rec->authHeader);
    if (token == nullptr || length == 0)
        return XU_OK;
    XUStatus st = httpcBufAppendF(rec->authHeader, u"%s ", rec->schemeWord);
    if (st == XU_OK)
        st = httpcBufAppendBase64(rec->authHeader, static_cast<const uint8_t *>(token), length);
    return st;
}

SecContextStepParms stepParms(const HttpcAuthState *rec, const void *token, uint64_t length)
{
    SecContextStepParms p{};
    p.targetName = rec->targetName;
    p.inToken = token;
    p.inTokenLength = length;
    p.outToken = &p.outTokenStore;
    p.outTokenLength = &p.outLengthStore;
    return p;
}

/* First leg of an NTLM or Negotiate exchange: a new context and its first
 * token. */
XUStatus startExchange(HttpClient *c, HttpcAuthState *rec)
{
    destroyContext(rec);
    XUExtensionh ident = c->instance->identExt;
    XUSecContext *ctx = nullptr;
    XUStatus st = xucidentCreateContext(ident, &ctx, 0);
    if (st != XU_OK || ctx == nullptr) {
        if (st == XU_OK)
            st = XU_FAILED;
        settle(rec, HTTPC_AUTH_FAILED);
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"SecurityInitializeContext Failed");
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        return st;
    }
    rec->securityContext = ctx;
    /* The caller's account and password when it gave them; the process's
     * own credentials otherwise. */
    if (rec->password != nullptr && rec->account != nullptr && rec->accountLength != 0) {
        st = secContextSetCredentials(ctx, rec->account, static_cast<size_t>(rec->accountLength),
                                      rec->password, static_cast<size_t>(rec->passwordLength));
        if (st != XU_OK) {
            settle(rec, HTTPC_AUTH_FAILED);
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"SecurityInitializeContext Failed");
            httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
            return st;
        }
    }
    SecContextStepParms p = stepParms(rec, nullptr, 0);
    st = secContextStep(ctx, &p, 0);
    if (st == XUCIDENT_CONTINUE_NEEDED) {
        rec->state = HTTPC_AUTH_CONTINUING;
        st = XU_OK;
    } else if (st == XU_OK) {
        rec->state = HTTPC_AUTH_COMPLETE;
    } else {
        settle(rec, HTTPC_AUTH_FAILED);
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"SecurityInitializeContext Failed");
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        return st;
    }
    rec->exchangeConn = connectionTag(c);
    httpConnBindAuth(c->conn, c);
    st = setTokenValue(rec, p.outTokenStore, p.outLengthStore);
    settle(rec, rec->state);
    return st;
}

/* "<service>@<host>" of the host (or the proxy) in the session encoding. */
XUStatus makeTargetName(HttpClient *c, HttpcAuthState *rec, bool isProxy)
{
    HttpConnection *conn = c->conn;
    const XUChar *host = nullptr;
    if (isProxy)
        host = conn != nullptr ? conn->proxyHost : c->session->proxyHost;
    else
        host = conn != nullptr && conn->host != nullptr ? conn->host : c->session->host;
    if (host == nullptr)
        return XU_ARGERROR;
    XUExtensionh ident = c->instance->identExt;
    size_t units = 0;
    XUStatus st = xucidentServiceName(ident, u"HTTP", host, &units, nullptr, c->jnl);
    if (st != XU_OK && st != XU_OUTFULL)
        return st;
    if (units == 0)
        return st == XU_OUTFULL ? XU_FAILED : st;
    auto *name = static_cast<XUChar *>(xumAlloc(c->pool, (units + 1) * sizeof(XUChar), XU_MEM_ZERO));
    if (name == nullptr)
        return XU_NOMEM;
    size_t room = units + 1;
    st = xucidentServiceName(ident, u"HTTP", host, &room, name, c->jnl);
    if (st == XU_OK) {
        if (rec->targetName != nullptr)
            xumRelease(c->pool, rec->targetName);
        rec->targetName = nullptr;
        rec->targetNameLength = 0;
        size_t bytes = 0;
        st = xuTToSession(c->pool, &rec->targetName, &bytes, name, room);
        rec->targetNameLength = bytes;
    }
    xumRelease(c->pool, name);
    return st;
}

/* The decoder reads only the low byte of a unit: a unit beyond ASCII
 * would pass for another character. */
bool asciiOnly(const XUChar *text, uint64_t units)
{
    for (uint64_t i = 0; i < units; ++i)
        if (text[i] > 0x7f)
            return false;
    return true;
}

bool hasControl(const char *text, uint64_t length)
{
    for (uint64_t i = 0; i < length; ++i) {
        auto ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x20 || ch == 0x7f)
            return true;
    }
    return false;
}

XUStatus buildBasic(HttpClient *c, HttpcAuthState *rec, bool isProxy)
{
    rec->schemeWord = u"BASIC";
    bool present = rec->password != nullptr;
    if (isProxy)
        present = present && c->conn != nullptr && c->conn->proxyHost != nullptr;
    if (!present) {
        rec->noCredentials = 1;
        return XU_OK;
    }
    uint64_t units = rec->accountLength + 1 + rec->passwordLength;
    if (units > INT32_MAX)
        return XU_ARGERROR;
    HttpcBuffer *plain = httpcBufCreate(c->pool);
    if (plain == nullptr)
        return XU_NOMEM;
    XUStatus st = httpcBufAppendF(plain, u"%.*s:%.*s", static_cast<int>(rec->accountLength),
                                  rec->account != nullptr ? rec->account : u"",
                                  static_cast<int>(rec->passwordLength), rec->password);
    if (st == XU_OK) {
        httpcBufClear(rec->authHeader);
        st = httpcBufAppendT(rec->authHeader, u"Basic ", 6);
    }
    if (st == XU_OK) {
        /* The credentials as UTF-8: a character beyond Latin-1 must reach
         * the server as itself, not as the low byte of its code. */
        st = httpcBufAppendBase64Utf8(rec->authHeader, httpcBufText(plain),
                                      static_cast<int32_t>(httpcBufUnits(plain)));
    }
    if (st == XU_OK)
        rec->state = HTTPC_AUTH_COMPLETE;
    else
        httpcBufClear(rec->authHeader);
    httpcBufClear(plain); /* zeroes the password's copy */
    httpcBufDestroy(plain);
    return st;
}

/* A token exchange in progress stays on its connection. */
bool exchangeMoved(HttpClient *c, HttpcAuthState *rec)
{
    if (rec->state == HTTPC_AUTH_IDLE || !connectionBound(rec->scheme) ||
        rec->exchangeConn == 0 || rec->exchangeConn == connectionTag(c))
        return false;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG,
              u"The %s exchange began on connection #%i and cannot go on over connection #%i",
              rec->schemeWord, static_cast<int>(rec->exchangeConn - 1),
              static_cast<int>(connectionTag(c)) - 1);
    httpcBufClear(rec->authHeader);
    freeServerToken(c, rec);
    settle(rec, HTTPC_AUTH_FAILED);
    return true;
}

} // namespace

void httpAuthSplitChallenge(const XUChar *value, int64_t length, const XUChar **scheme,
                            uint64_t *schemeLength, const XUChar **parameters,
                            uint64_t *parametersLength)
{
    uint64_t n = value != nullptr && length > 0 ? static_cast<uint64_t>(length) : 0;
    uint64_t i = 0;
    while (i < n && gvIsSpaceT(value[i]))
        ++i;
    /* A line end the parser left on the value is not part of a token. */
    if (n != 0)
        n = gvStrTTrimLen(value, static_cast<size_t>(n), GV_TRIM_WHITE);
    if (n < i)
        n = i;
    uint64_t blank = i;
    while (blank < n && value[blank] != u' ')
        ++blank;
    *scheme = value != nullptr ? value + i : u"";
    *parameters = nullptr;
    *parametersLength = 0;
    if (blank >= n) {
        *schemeLength = n - i;
        return;
    }
    *schemeLength = blank - i;
    uint64_t p = blank + 1;
    while (p < n && gvIsSpaceT(value[p]))
        ++p;
    if (p < n) {
        *parameters = value + p;
        *parametersLength = n - p;
    }
}

XUStatus httpAuthOnWwwAuthenticate(HttpClient *c, const XUChar *value, int64_t length)
{
    const XUChar *scheme = nullptr, *params = nullptr;
    uint64_t schemeLength = 0, paramsLength = 0;
    httpAuthSplitChallenge(value, length, &scheme, &schemeLength, &params, &paramsLength);
    return httpAuthAuthenticate(c, &c->security->host, scheme, schemeLength, params, paramsLength);
}

XUStatus httpAuthOnProxyAuthenticate(HttpClient *c, const XUChar *value, int64_t length)
{
    const XUChar *scheme = nullptr, *params = nullptr;
    uint64_t schemeLength = 0, paramsLength = 0;
    httpAuthSplitChallenge(value, length, &scheme, &schemeLength, &params, &paramsLength);
    return httpAuthAuthenticate(c, &c->security->proxy, scheme, schemeLength, params,
                                paramsLength);
}

XUStatus httpAuthAuthenticate(HttpClient *c, HttpcAuthState *rec, const XUChar *scheme,
                              uint64_t schemeLength, const XUChar *params, uint64_t paramsLength)
{
    Loggerp lg = c->logger;
    uint32_t word = schemeOfWord(scheme, schemeLength);
    switch (rec->state) {
    case HTTPC_AUTH_IDLE:
        rec->offeredSchemes |= word;
        return XU_OK;

    case HTTPC_AUTH_CONTINUING: {
        if (rec->scheme == HTTPAUTH_NTLM)
            XU_LOG_AT(lg, XU_LOG_TRACE, u"Received NTLM token from server");
        else if (rec->scheme == HTTPAUTH_NEGOTIATE)
            XU_LOG_AT(lg, XU_LOG_TRACE, u"Received Negotiate token from server");
        /* Servers list every scheme they take, one per line: only a line of
         * the scheme being run carries its token. */
        if (!connectionBound(rec->scheme) || word != rec->scheme) {
            XU_LOG_AT(lg, XU_LOG_DEBUG,
                      u"Expecting token for auth type %i but receive header for type %.*s",
                      static_cast<int>(rec->scheme), static_cast<int>(schemeLength), scheme);
            return XU_OK;
        }
        freeServerToken(c, rec);
        if (params == nullptr || paramsLength == 0)
            return XU_OK;
        if (httpcStrNDup(c->pool, &rec->serverToken, &rec->serverTokenLength, params,
                         paramsLength) != XU_OK) {
            settle(rec, HTTPC_AUTH_FAILED);
            httpcLogStatus(lg, XU_LOG_DEBUG, XU_NOMEM);
            return XU_OK;
        }
        uint8_t *bytes = nullptr;
        uint64_t byteCount = 0;
        XUStatus st = paramsLength > INT32_MAX || !asciiOnly(params, paramsLength)
                          ? XU_ARGERROR
                          : httpcBase64Decode(c->pool, rec->serverToken,
                                              static_cast<int32_t>(paramsLength), &bytes,
                                              &byteCount);
        if (st != XU_OK) {
            settle(rec, HTTPC_AUTH_FAILED);
            httpcLogStatus(lg, XU_LOG_DEBUG, st);
            return XU_OK;
        }
        auto *ctx = static_cast<XUSecContext *>(rec->securityContext);
        SecContextStepParms p = stepParms(rec, bytes, byteCount);
        st = ctx != nullptr ? secContextStep(ctx, &p, 0) : XU_FAILED;
        uint32_t next;
        if (st == XU_OK || st == XUCIDENT_CONTINUE_NEEDED) {
            next = HTTPC_AUTH_COMPLETE;
        } else if (st == XUCIDENT_CONTINUING) {
            next = HTTPC_AUTH_CONTINUING;
        } else {
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"ClientConetxtInit failed");
            next = HTTPC_AUTH_FAILED;
        }
        if (next != HTTPC_AUTH_FAILED) {
            XUStatus vst = setTokenValue(rec, p.outTokenStore, p.outLengthStore);
            if (vst != XU_OK) {
                next = HTTPC_AUTH_FAILED;
                st = vst;
            }
        }
        if (next == HTTPC_AUTH_FAILED)
            httpcLogStatus(lg, XU_LOG_DEBUG, st);
        if (bytes != nullptr)
            xumRelease(c->pool, bytes);
        settle(rec, next);
        return XU_OK;
    }

    default:
        if (word != 0 && word == rec->scheme && connectionBound(word)) {
            /* The server answered the exchange with a fresh challenge: it
             * refused it. */
            freeServerToken(c, rec);
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"httpAuthAuthenticate: Unauthorized via %.*s",
                      static_cast<int>(schemeLength), scheme);
        } else {
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"httpAuthAuthenticate: nothing to do with auth header");
        }
        return XU_OK;
    }
}

XUStatus httpAuthChooseScheme(HttpClient *c, HttpcAuthState *rec)
{
    if (isHostRecord(c, rec) && c->session->crossOrigin) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG,
                  u"Credentials stay with the original host: no scheme is chosen");
        return XU_OK;
    }
    uint32_t m = rec->allowedSchemes & rec->offeredSchemes;
    if (c->options->preferBasic && (m & HTTPAUTH_BASIC) != 0)
        rec->scheme = HTTPAUTH_BASIC;
    else if ((m & HTTPAUTH_NTLM) != 0)
        rec->scheme = HTTPAUTH_NTLM;
    else if ((m & HTTPAUTH_NEGOTIATE) != 0)
        rec->scheme = HTTPAUTH_NEGOTIATE;
    else if ((m & HTTPAUTH_BASIC) != 0)
        rec->scheme = HTTPAUTH_BASIC;
    return XU_OK;
}

XUStatus httpAuthBuildValue(HttpClient *c, HttpcAuthState *rec, XUBoolean isProxy)
{
    HttpcOptions *o = c->options;
    bool host = !isProxy;
    if (host && c->session->crossOrigin) {
        /* Neither the bearer token nor any account goes to another origin. */
        httpcBufClear(rec->authHeader);
        rec->scheme = 0;
        rec->bodyNotHeld = 1;
        return XU_OK;
    }
    if (host && o->bearerToken != nullptr) {
        if (hasControl(o->bearerToken, o->bearerTokenLength))
            return XU_ARGERROR;
        httpcBufClear(rec->authHeader);
        rec->state = HTTPC_AUTH_COMPLETE;
        return httpcBufAppendF(rec->authHeader, u"Bearer %.*hs",
                               static_cast<int>(o->bearerTokenLength), o->bearerToken);
    }
    switch (rec->scheme) {
    case HTTPAUTH_BASIC:
        return buildBasic(c, rec, isProxy);
    case HTTPAUTH_NTLM:
        rec->schemeWord = u"NTLM";
        if (exchangeMoved(c, rec) || rec->state != HTTPC_AUTH_IDLE)
            return XU_OK;
        if (c->instance->identExt == nullptr)
            return kNoIdentExtension;
        return startExchange(c, rec);
    case HTTPAUTH_NEGOTIATE: {
        rec->schemeWord = u"Negotiate";
        rec->bodyNotHeld = 1;
        if (exchangeMoved(c, rec) || rec->state != HTTPC_AUTH_IDLE)
            return XU_OK;
        if (c->instance->identExt == nullptr)
            return kNoIdentExtension;
        XUStatus st = makeTargetName(c, rec, isProxy);
        if (st != XU_OK)
            return st;
        return startExchange(c, rec);
    }
    default:
        /* None yet, or several allowed: the server's challenge decides. */
        rec->scheme = 0;
        rec->bodyNotHeld = 1;
        return XU_OK;
    }
}

XUStatus httpAuthBuildHeaders(HttpClient *c)
{
    HttpcSecurity *sec = c->security;
    for (HttpcAuthState *rec : {&sec->host, &sec->proxy})
        if (rec->allowedSchemes != 0 && rec->scheme == 0)
            rec->scheme = rec->allowedSchemes;
    HttpcOptions *o = c->options;
    if (o->bearerToken != nullptr && !c->session->crossOrigin &&
        hasControl(o->bearerToken, o->bearerTokenLength)) {
        /* A line break in the token would end the header line early. */
        XU_LOG_AT(c->logger, XU_LOG_WARN,
                  u"The bearer token holds control characters; the request is not sent");
        return XU_ARGERROR;
    }
    /* A record whose scheme could not start is simply not in progress: the
     * request goes without that line. Only a client out of memory stops it. */
    XUStatus st = httpAuthBuildValue(c, &sec->proxy, TRUE);
    if (st == XU_NOMEM)
        return st;
    st = httpAuthBuildValue(c, &sec->host, FALSE);
    return st == XU_NOMEM ? st : XU_OK;
}

XUBoolean httpAuthInProgress(HttpClient *, HttpcAuthState *rec)
{
    /* An empty value would make an empty header line. */
    return (rec->state == HTTPC_AUTH_CONTINUING || rec->state == HTTPC_AUTH_COMPLETE) &&
           rec->authHeader != nullptr && rec->authHeader->used != 0;
}

void httpAuthReset(HttpClient *c, HttpcAuthState *rec)
{
    rec->state = HTTPC_AUTH_IDLE;
    rec->offeredSchemes = 0;
    rec->scheme = 0;
    rec->noCredentials = 0;
    if (rec->authHeader != nullptr)
        httpcBufClear(rec->authHeader);
    rec->schemeWord = nullptr;
    freeServerToken(c, rec);
    if (rec->targetName != nullptr)
        xumRelease(c->pool, rec->targetName);
    rec->targetName = nullptr;
    rec->targetNameLength = 0;
    destroyContext(rec);
    rec->exchangeConn = 0;
}

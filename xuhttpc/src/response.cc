/*
 * response.cc - one line of a response header block: the caller's header
 * callback, the status line, header fields and what the client does with
 * the ones that matter (connection reuse, body framing, content coding,
 * length, redirect target, challenges, cookies, keep-alive limits).
 *
 * Wire format read here (RFC 9112):
 *   status-line = "HTTP/" major "." minor SP 3DIGIT [SP reason] CRLF
 *   field-line  = name ":" OWS value OWS CRLF
 *   blank line  = CRLF (ends the block)
 *
 * Framing is never guessed: a Content-Length that is negative, unreadable
 * or contradicted, or a last transfer coding other than chunked, fails the
 * request and the connection is not kept, so no later request can read the
 * rest of this body as its own response.
 */
#include <string>

#include "connection.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "mask.h"

namespace {

// Indexed by the debug kind, and not in bit order: kind 1 tests 0x4 and kind 2 tests 0x2, so the
// bit cannot be computed as 1 << kind. A new kind needs an entry here and a wider range check in
// httpcDebugNotify.
const uint32_t kDebugBits[5] = {0x1u, 0x4u, 0x2u, 0x10u, 0x8u};

// The length must match before any text is compared, so "closed" does not pass for "close". The
// callers write the word in lower case, and only the wire text may vary in case.
bool equalsCI(const XUChar *t, uint64_t n, const XUChar *word)
{
    uint64_t w = gvStrTLen(word);
    return n == w && httpCaseEqLower(t, n, word);
}

// Gives -1 for a coding that is not known here. The callers rely on that: both leave contentCoding
// as it was when they get -1.
int32_t codingOf(const XUChar *t, uint64_t n)
{
    if (equalsCI(t, n, u"identity"))
        return HTTPC_CODING_IDENTITY;
    if (equalsCI(t, n, u"deflate"))
        return HTTPC_CODING_DEFLATE;
    if (equalsCI(t, n, u"gzip") || equalsCI(t, n, u"x-gzip"))
        return HTTPC_CODING_GZIP;
    if (equalsCI(t, n, u"compress") || equalsCI(t, n, u"x-compress"))
        return HTTPC_CODING_COMPRESS;
    return -1;
}

// The text points into decodedLine, which the next header line overwrites, so a session field must
// never keep the pointer itself.
XUStatus copyText(HttpClient *c, XUChar **dst, uint64_t *units, const XUChar *t, uint64_t n)
{
    return httpcStrNDup(c->pool, dst, units, t, n);
}

/* Transcode the wire bytes through the callback pipeline into callbackLine. */
XUStatus pipelineLine(HttpClient *c, const uint8_t *bytes, uint64_t n)
{
    HttpcBuffer *b = c->callbackLine;
    b->used = 0;
    // The first guess is four output bytes for each input byte plus 16, so a 10-byte line asks for
    // 56 bytes. If that is too small, the loop doubles the capacity and starts again.
    uint64_t room = n * 4 + 16;
    for (int tries = 0; tries < 8; ++tries) {
        if (b->capacity < room) {
            XUStatus st = httpcBufReserve(b, room);
            if (st != XU_OK)
                return st;
        }
        // Each try transcodes the line from its first byte with a fresh context, because the
        // output of a try that ran out of room is dropped.
        XUNLS_TransContext ctx{};
        size_t written = 0;
        XUStatus st = c->headerPipeline->pipelineTranscode(c->headerPipeline, &ctx, bytes, n,
                                                           b->data, b->capacity, &written);
        if (st == XU_OUTFULL) {
            room = b->capacity * 2;
            continue;
        }
        b->used = written;
        // Undecodable input does not fail the request: the callback gets what was written. On any
        // other error the caller returns before it uses the buffer.
        return st == XU_UNDECODABLE ? XU_OK : st;
    }
    return XU_OUTFULL;
}

/* How a field's value may be shown in a log: a secret not at all, a URL
 * without its query and password. */
std::u16string shownValue(int32_t id, const XUChar *value, uint64_t units)
{
    if (httpSecretHeader(id))
        return kHttpcMaskT;
    if (id == HTTP_HEADER_LOCATION)
        return httpcMaskedUrl(value, units);
    return std::u16string(value, units);
}

// Splits the line a second time, before onField does, so that the raw log can mask a value too.
// The level is tested first to spare that work when debug logging is off.
void logRawLine(HttpClient *c, const XUChar *t, uint64_t n)
{
    if (c->logger == nullptr || !xuLogEnabled(c->logger, XU_LOG_DEBUG))
        return;
    const XUChar *name = nullptr, *value = nullptr;
    int64_t nameUnits = 0, valueUnits = 0;
    if (c->headerLineCount > 1 && n > 0 &&
        httpSplitHeader(t, static_cast<int64_t>(n), &name, &nameUnits, &value, &valueUnits) ==
            XU_OK) {
        int32_t id = httpHeaderLookup(name, static_cast<uint64_t>(nameUnits));
        if (httpSecretHeader(id) || id == HTTP_HEADER_LOCATION) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"<<< %.*s: %s", static_cast<int>(nameUnits), name,
                      shownValue(id, value, static_cast<uint64_t>(valueUnits)).c_str());
            return;
        }
    }
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"<<< %.*s", static_cast<int>(n), t);
}

// Marks the connection dead and hands the status back, so a caller can do both in its return
// statement. httpcReleaseConnection then destroys the connection instead of caching it.
XUStatus framingError(HttpClient *c, XUStatus st)
{
    if (c->conn != nullptr)
        c->conn->dead = 1;
    return st;
}

XUStatus onConnectionField(HttpClient *c, const XUChar *v, uint64_t n)
{
    HttpConnection *conn = c->conn;
    if (conn == nullptr)
        return XU_OK;
    if (equalsCI(v, n, u"close")) {
        XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Marking connection %i for close",
                  static_cast<int>(conn->connId));
        conn->dead = 1;
    } else if (equalsCI(v, n, u"keep-alive")) {
        conn->dead = 0;
        // Read again at the blank line, where an HTTP/1.0 response without this mark makes the
        // connection dead.
        c->session->keepAliveSeen = 1;
    }
    return XU_OK;
}

XUStatus onTransferEncoding(HttpClient *c, const XUChar *v, uint64_t n)
{
    HttpcSession *s = c->session;
    int64_t remaining = static_cast<int64_t>(n);
    uint64_t tokenUnits = 0;
    const XUChar *last = nullptr;
    uint64_t lastUnits = 0;
    // The loop holds one token back, so a coding is treated as an inner one only once another
    // follows it. For "gzip, chunked" the second round stores gzip as the content coding, and the
    // loop ends with "chunked" in last, which then sets chunkedResponse. A lone "gzip" is still in
    // last at the end and fails with HTTPC_BAD_CODING.
    for (const XUChar *tok = httpNextToken(v, &remaining, &tokenUnits); tok != nullptr;
         tok = httpNextToken(tok, &remaining, &tokenUnits)) {
        if (last != nullptr && !equalsCI(last, lastUnits, u"chunked")) {
            int32_t coding = codingOf(last, lastUnits);
            if (coding > 0)
                s->contentCoding = coding;
        }
        last = tok;
        lastUnits = tokenUnits;
    }
    // A value without tokens says nothing about the framing, so the other fields decide.
    if (last == nullptr)
        return XU_OK;
    /* Only the last coding frames the body. */
    if (equalsCI(last, lastUnits, u"chunked")) {
        s->chunkedResponse = 1;
        return XU_OK;
    }
    if (equalsCI(last, lastUnits, u"identity"))
        return XU_OK;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Transfer-Encoding %.*s cannot be read",
              static_cast<int>(lastUnits), last);
    return framingError(c, HTTPC_BAD_CODING);
}

XUStatus onContentLength(HttpClient *c, const XUChar *v, uint64_t n)
{
    HttpcSession *s = c->session;
    // Blanks at the end are cut first, since the check below wants the number to fill the whole
    // text: "42 " becomes two units, and both must be consumed.
    uint64_t units = gvStrTRTrim(v, n);
    size_t consumed = 0;
    int64_t value = 0;
    XUStatus st = httpTextToInt(v, units, 0, &consumed, &value);
    // A number followed by something else is refused rather than cut short; a parse that stops
    // after the 12 of "12abc" consumes 2 of 5 units.
    if (st == XU_OK && consumed != units)
        st = HTTPC_BAD_FRAMING;
    if (st != XU_OK) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Unable to parse out content length %.*s",
                  static_cast<int>(n), v);
        return framingError(c, st);
    }
    if (value < 0) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG,
                  u"Negative content-length: %lld. Should close after transfer",
                  static_cast<long long>(value));
        return framingError(c, HTTPC_BAD_FRAMING);
    }
    // A repeated field is accepted when it gives the same number. After 42, a second 42 passes,
    // while 43 leaves the end of the body in doubt and fails.
    if (s->contentLengthGiven && s->contentLength != value)
        return framingError(c, HTTPC_BAD_FRAMING);
    s->contentLengthGiven = 1;
    s->contentLength = value;
    return XU_OK;
}

/* The first run of digits in the text as a 32-bit number. */
enum class Digits { none, bad, ok };
// *st is written only when digits were found and *out only for Digits::ok, so callers set both
// beforehand.
Digits readDigits(const XUChar *t, uint64_t n, int32_t *out, XUStatus *st)
{
    uint64_t count = n;
    const XUChar *d = httpFindDigits(t, &count);
    if (d == nullptr)
        return Digits::none;
    size_t consumed = 0;
    int64_t value = 0;
    *st = xuTextToInt(d, count, 0, &consumed, &value);
    // The parse yields 64 bits but the callers keep 32, so 3000000000 is reported as bad instead
    // of being cut to a wrong number.
    if (*st == XU_OK && (value > INT32_MAX || value < INT32_MIN))
        *st = XU_ARGERROR;
    if (*st != XU_OK)
        return Digits::bad;
    *out = static_cast<int32_t>(value);
    return Digits::ok;
}

// Takes "timeout" and "max" from a value such as "timeout=5, max=100". Both are hints: a missing
// or unreadable number is logged, leaves that limit of the connection alone and does not fail the
// request.
XUStatus onKeepAlive(HttpClient *c, const XUChar *v, uint64_t n)
{
    HttpConnection *conn = c->conn;
    Loggerp lg = c->logger;
    c->session->keepAliveSeen = 1;
    const XUChar *rest = v;
    uint64_t restUnits = n;
    XUStrSize at = xuzsndx(v, static_cast<XUStrSize>(n), u"timeout", 7);
    if (at >= 0) {
        // Steps past the word, so the digits found belong to what follows it. For "timeout=5,
        // max=100" (18 units) rest becomes "=5, max=100" with 11 units.
        rest = v + at + 7;
        restUnits = n - static_cast<uint64_t>(at) - 7;
        int32_t seconds = 0;
        XUStatus st = XU_OK;
        switch (readDigits(rest, restUnits, &seconds, &st)) {
        case Digits::none:
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Keep-Alive: timeout not used. Numerical value not found");
            break;
        case Digits::bad:
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Keep-Alive: timeout cannot be used because of parse error");
            httpcLogStatus(lg, XU_LOG_DEBUG, st);
            break;
        case Digits::ok:
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Keep-Alive timeout on connection #%i being set to %i",
                      conn != nullptr ? static_cast<int>(conn->connId) : 0, seconds);
            // Stored as a point in time, not a span: with the clock at 20000 ms and a timeout of 5
            // the connection expires at 25000.
            if (conn != nullptr)
                conn->keepAliveExpiry = httpcNowMs(c) + static_cast<uint64_t>(seconds) * 1000u;
            break;
        }
    }
    at = xuzsndx(rest, static_cast<XUStrSize>(restUnits), u"max", 3);
    if (at >= 0) {
        int32_t most = 0;
        XUStatus st = XU_OK;
        // Continuing the example, "max" is found at 4 in the 11 units left, so the digits are
        // sought in the last 11 - 4 - 3 = 4 units, "=100".
        switch (readDigits(rest + at + 3, restUnits - static_cast<uint64_t>(at) - 3, &most, &st)) {
        case Digits::none:
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Keep-Alive: max not used. Numerical value not found");
            break;
        case Digits::bad:
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Keep-Alive: max cannot be used because of parse error");
            httpcLogStatus(lg, XU_LOG_DEBUG, st);
            break;
        case Digits::ok:
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Maximum requests on connection #%i being set to %i",
                      conn != nullptr ? static_cast<int>(conn->connId) : 0, most);
            if (conn != nullptr)
                conn->requestsLeft = static_cast<uint32_t>(most);
            break;
        }
    }
    return XU_OK;
}

// Splits the line into name and value, which point into the line itself, and hands the value to
// the step for that field. A status other than XU_OK from any of them becomes the result of the
// whole header line.
XUStatus onField(HttpClient *c, const XUChar *line, uint64_t units)
{
    HttpcSession *s = c->session;
    const XUChar *name = nullptr, *value = nullptr;
    int64_t nameUnits = 0, valueUnits = 0;
    XUStatus st = httpSplitHeader(line, static_cast<int64_t>(units), &name, &nameUnits, &value,
                                  &valueUnits);
    if (st != XU_OK)
        return st;
    uint64_t vn = static_cast<uint64_t>(valueUnits);
    int32_t id = httpHeaderLookup(name, static_cast<uint64_t>(nameUnits));
    XU_LOG_AT(c->logger, XU_LOG_TRACE, u"%.*s:%s", static_cast<int>(nameUnits), name,
              shownValue(id, value, vn).c_str());
    switch (id) {
    case HTTP_HEADER_CONNECTION:
    case HTTP_HEADER_PROXY_CONNECTION:
        return onConnectionField(c, value, vn);
    case HTTP_HEADER_TRANSFER_ENCODING:
        return onTransferEncoding(c, value, vn);
    case HTTP_HEADER_ACCEPT_RANGES:
        if (!equalsCI(value, vn, u"bytes"))
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Accept-Ranges returned %.*s instead of bytes. What to do?",
                      static_cast<int>(vn), value);
        return XU_OK;
    case HTTP_HEADER_LOCATION:
        // Trailing blanks are cut here because they would otherwise become part of the redirect
        // URL.
        return copyText(c, &s->location, &s->locationLength, value, gvStrTRTrim(value, vn));
    case HTTP_HEADER_PROXY_AUTHENTICATE:
        return httpAuthOnProxyAuthenticate(c, value, valueUnits);
    case HTTP_HEADER_SERVER:
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"HTTP Server is %.*s", static_cast<int>(vn), value);
        return XU_OK;
    case HTTP_HEADER_WWW_AUTHENTICATE:
        return httpAuthOnWwwAuthenticate(c, value, valueUnits);
    case HTTP_HEADER_CONTENT_ENCODING: {
        int64_t remaining = valueUnits;
        uint64_t tokenUnits = 0;
        const XUChar *tok = httpNextToken(value, &remaining, &tokenUnits);
        int32_t coding = tok != nullptr ? codingOf(tok, tokenUnits) : -1;
        // A missing or unknown coding gives -1 and must not wipe out one stored earlier, for
        // example by Transfer-Encoding.
        if (coding >= 0)
            s->contentCoding = coding;
        return XU_OK;
    }
    case HTTP_HEADER_CONTENT_LENGTH:
        return onContentLength(c, value, vn);
    // The number is only checked and then dropped. A value without digits passes; digits that
    // cannot be read fail the line with the parse status.
    case HTTP_HEADER_CONTENT_RANGE: {
        int32_t ignored = 0;
        XUStatus dst = XU_OK;
        return readDigits(value, vn, &ignored, &dst) == Digits::bad ? dst : XU_OK;
    }
    case HTTP_HEADER_CONTENT_TYPE:
        // An empty value keeps the content type already stored.
        if (vn > 0)
            return copyText(c, &s->contentType, &s->contentTypeLength, value, vn);
        return XU_OK;
    case HTTP_HEADER_LAST_MODIFIED:
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"TODO: Handle last Modified");
        return XU_OK;
    case HTTP_HEADER_SET_COOKIE: {
        if (s->cookieJar != nullptr)
            return cookieJarAddSetCookie(s->cookieJar, value, valueUnits,
                                         c->conn != nullptr ? c->conn->host : s->host,
                                         s->requestPath);
        // Without a jar only the cookie's name is logged: "id=abc" is cut at the "=" and shown as
        // "id=*******".
        XUStrSize eq = gvStrTChr(value, valueUnits, u'=');
        XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Ignoring COOKIE %.*s=*******",
                  static_cast<int>(eq < 0 ? valueUnits : eq), value);
        return XU_OK;
    }
    case HTTP_HEADER_KEEP_ALIVE:
        return onKeepAlive(c, value, vn);
    default:
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Nothing special for %.*s:%.*s.",
                  static_cast<int>(nameUnits), name, static_cast<int>(valueUnits), value);
        return XU_OK;
    }
}

XUStatus onStatusLine(HttpClient *c, const XUChar *line, uint64_t units)
{
    HttpcSession *s = c->session;
    int32_t major = 0, minor = 0, status = 0;
    const XUChar *reason = nullptr;
    int64_t reasonUnits = 0;
    XUStatus st = httpParseStatusLine(line, units, &major, &minor, &status, &reason, &reasonUnits);
    if (st != XU_OK)
        return st;
    // The version is kept because the blank line at the end of the block decides from it whether
    // an HTTP/1.0 connection may stay open.
    s->responseVersionMajor = major;
    s->responseVersionMinor = minor;
    s->statusCode = status;
    if (reason != nullptr && reasonUnits > 0)
        return copyText(c, &s->reasonPhrase, &s->reasonPhraseLength, reason,
                        static_cast<uint64_t>(reasonUnits));
    // The session outlives one response, so a phrase left by an earlier one, such as a redirect,
    // must go when this status line has none.
    if (s->reasonPhrase != nullptr)
        xumRelease(c->pool, s->reasonPhrase);
    s->reasonPhrase = nullptr;
    s->reasonPhraseLength = 0;
    return XU_OK;
}

} // namespace

void httpcDebugNotify(HttpClient *c, int kind, const void *bytes, size_t length)
{
    // The range check has to come before the table lookup, since kind is used as the index.
    if (c->debugFunc == nullptr || kind < 0 || kind > 4)
        return;
    if ((c->options->debugMask & kDebugBits[kind]) == 0)
        return;
    c->debugFunc(c->debugUserData, kind, bytes, length);
}

// Handles the one line held in lineBuffer, line end included. headerLineCount must already count
// this line, because 1 selects the status line. The line is decoded, offered to the caller's
// callback, and only then acted on.
XUStatus httpcParseHeaderLine(HttpClient *c)
{
    HttpcOptions *o = c->options;
    HttpcSession *s = c->session;
    const uint8_t *raw = c->lineBuffer->data;
    uint64_t rawLength = c->lineBuffer->used;
    httpcDebugNotify(c, HTTPC_DEBUG_HEADER_IN, raw, rawLength);

    uint64_t wireLength = rawLength;
    // With headerEol set the callback is to see the line end too, so it stays on until the
    // callback has run.
    if (!o->headerEol)
        wireLength = rawLength >= c->lineEndLength ? rawLength - c->lineEndLength : 0;
    // Plain ASCII is widened directly. The header decoder runs only when that meets a byte it
    // cannot widen, and a line the decoder cannot fully read still goes on with what was decoded.
    XUStatus st = httpcBufWidenAscii(c->decodedLine, raw, wireLength);
    if (st == XU_BADINPUT)
        st = httpcBufTranscode(c->decodedLine, c->headerDecoder, raw, wireLength);
    if (st != XU_OK && st != XU_BADINPUT)
        return st;
    const XUChar *text = httpcBufText(c->decodedLine);
    uint64_t units = httpcBufUnits(c->decodedLine);
    if (units == 0)
        text = u"";

    const void *cbText = text;
    // The length counts UTF-16 units in the new form and bytes in the old one: "HTTP/1.1 200 OK"
    // is 15 or 30. The pipeline and raw UTF-8 cases below pass bytes.
    size_t cbLength = c->onHeaderNewForm ? units : units * 2;
    if (c->headerPipeline != nullptr) {
        st = pipelineLine(c, raw, wireLength);
        if (st != XU_OK)
            return st;
        cbText = c->callbackLine->data;
        cbLength = c->callbackLine->used;
    } else if (o->headerEncoding == NLSCEI_UTF8) {
        cbText = raw;
        cbLength = wireLength;
    }

    // Tested before the callback, so a peer that does not speak HTTP is refused before the caller
    // sees any of its text. A first line of one or two bytes is left to the code below.
    if (c->headerLineCount == 1 && wireLength > 2 &&
        (units < 6 || gvMemTCmp(text, u"HTTP/", 5) != 0))
        return HTTPC_NOT_HTTP;

    XUStatus cbStatus = XU_OK;
    if (c->onHeader != nullptr)
        cbStatus = c->onHeader(c->onHeaderUserData, static_cast<const XUChar *>(cbText), cbLength);

    // The line end kept for the callback is taken off now; a bare CRLF shrinks from 2 units to 0
    // and is then seen as the blank line.
    if (o->headerEol)
        units = units >= c->lineEndLength ? units - c->lineEndLength : 0;
    logRawLine(c, text, units);
    if (units == 0) {
        /* The blank line: a server speaking HTTP/1.0 closes unless asked to keep it. */
        if (s->responseVersionMajor == 1 && s->responseVersionMinor == 0 && !s->keepAliveSeen &&
            c->conn != nullptr)
            c->conn->dead = 1;
        /* Both a length and chunked framing: the chunks decide, but whoever
         * sent it (or stands between) may see the body otherwise, so the
         * connection ends with this response. */
        if (s->chunkedResponse && s->contentLengthGiven && c->conn != nullptr)
            c->conn->dead = 1;
        return cbStatus;
    }
    if (c->headerLineCount == 1)
        return onStatusLine(c, text, units);
    return onField(c, text, units);
}

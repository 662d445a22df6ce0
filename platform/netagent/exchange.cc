/*
 * exchange.cc - one HTTP/1.1 exchange of a "netagent" connection: the
 * request head, the body (counted or chunked), the 100-continue wait, the
 * response head and the response body (none, counted, chunked, or up to
 * the end of the stream).
 *
 * The request head waits in `head` until the body's framing is known: the
 * first body bytes without a Content-Length make it chunked, the end of a
 * request without body bytes sends it as it is.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "netagent_impl.h"
#include "xum.h"

namespace nagent {

namespace {

constexpr size_t kMaxLine = 8 * 1024;       /* a chunk-size or trailer line */
constexpr uint32_t kContinueWaitMs = 1000;  /* for the server's go-ahead */

// Setting bit 0x20 folds upper-case letters to lower case, so one range test covers both. strchr
// would also match a NUL, but the characters tested here come from a C string and include none.
bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

/* A decimal count of at most 18 digits, else -1. */
int64_t countOf(const std::string &text)
{
    // 18 digits stay below the limit of int64_t, so stoll cannot overflow. A sign, a blank or an
    // empty text gives -1, which callers treat as an error.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

/* The value's comma-separated elements hold the token (case ignored). */
bool listHas(const std::string &value, const char *token)
{
    size_t n = std::strlen(token);
    size_t at = 0;
    // Each turn takes the text up to the next comma and trims blanks and tabs, so "gzip, chunked"
    // yields "gzip" and "chunked". Whole elements are compared: "xchunked" does not match.
    while (at <= value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string::npos)
            end = value.size();
        size_t b = at, e = end;
        while (b < e && (value[b] == ' ' || value[b] == '\t'))
            ++b;
        while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t'))
            --e;
        if (sameName(value.substr(b, e - b), token, n))
            return true;
        at = end + 1;
    }
    return false;
}

// With a repeated header the last one counts. The result points into h and is valid only as long
// as h is unchanged.
const std::string *findValue(const ResponseHead &h, const char *name)
{
    const std::string *found = nullptr;
    for (const auto &kv : h.headers)
        if (sameName(kv.first, name, std::strlen(name)))
            found = &kv.second;
    return found;
}

XUStatus sendHead(Conn *c, const std::string &extra = std::string())
{
    // Later calls do nothing, so each path that needs the head out first can call this without
    // checking. extra carries the framing header that was decided last, just before the empty line
    // that ends the head.
    if (!c->headPending)
        return XU_OK;
    c->head += extra;
    c->head += "\r\n";
    c->headPending = false;
    return sendAll(c, c->head.data(), c->head.size());
}

/* Waits for the server's go-ahead; a final answer instead is kept for
 * readResponse and the body is not sent. */
XUStatus awaitGoAhead(Conn *c)
{
    // Cleared first, so that only the first piece of the body waits.
    c->awaitContinue = false;
    uint32_t limit = c->transport.pub.timeout;
    // The shorter of the time-out and one second: 300 gives 300, while 5000 or 0 (no limit) gives
    // 1000.
    uint32_t waitMs = limit != 0 && limit < kContinueWaitMs ? limit : kContinueWaitMs;
    for (;;) {
        ResponseHead h;
        XUStatus st;
        size_t avail = c->in.size() - c->inPos;
        if (responseHeadLength(c->in.data() + c->inPos, avail) == 0) {
            bool closed = false;
            st = receive(c, &closed, waitMs);
            // If the go-ahead comes after this, readResponse skips it like other interim answers.
            if (st == HT_TIMEOUT)
                return XU_OK; /* no answer: send the body anyway */
            if (st != XU_OK)
                return st;
            if (closed)
                return HT_CLOSED;
            continue;
        }
        size_t n = responseHeadLength(c->in.data() + c->inPos, avail);
        st = parseResponseHead(c->in.data() + c->inPos, n, &h);
        c->inPos += n;
        if (st != XU_OK)
            return st;
        if (h.status == 100)
            return XU_OK;
        // Interim answers other than 100 are passed over and the wait goes on. A final answer is
        // stored for readResponse, and discardBody makes later sendData calls accept their bytes
        // without sending them.
        if (h.status / 100 != 1) {
            c->early = std::move(h);
            c->haveEarly = true;
            c->discardBody = true;
            return XU_OK;
        }
    }
}

/* Ends the request body; sends what is still pending. */
XUStatus endBody(Conn *c)
{
    if (c->bodyEnded)
        return XU_OK;
    std::string extra;
    // No body bytes came, so no framing is needed. POST, PUT and PATCH still announce a length of
    // 0 through postDefault; other methods send the head as it is.
    if (c->sendFraming == Framing::Undecided) {
        c->sendFraming = Framing::None;
        extra = c->postDefault;
    }
    // The head may still be waiting here, for a request without a body, and has to go out before
    // the last chunk.
    XUStatus st = sendHead(c, extra);
    if (st == XU_OK && c->sendFraming == Framing::Chunked && !c->discardBody)
        st = sendAll(c, "0\r\n\r\n", 5);
    // With a Content-Length of 10 and only 6 bytes sent, the server would take the next request's
    // bytes for the missing 4. The connection is therefore given up through fail().
    if (st == XU_OK && c->sendFraming == Framing::Counted && c->sendLeft > 0 && !c->discardBody)
        st = XU_ARGERROR; /* fewer bytes than announced */
    if (st != XU_OK)
        return fail(c, st);
    c->bodyEnded = true;
    return XU_OK;
}

/* The response is over: keep the connection or close it. */
void finishResponse(Conn *c)
{
    // Either branch also moves the state away from HT_STATE_RESPONSE, so later reads report the
    // end of the body. Dropping the transport clears the input buffer, so body bytes must be
    // copied out before this call.
    c->recvDone = true;
    if (c->keepAlive)
        c->pub.state = HT_STATE_OPEN;
    else
        dropTransport(c, HT_STATE_CLOSED);
}

/* One line of the stream (LF or CR LF, not kept). */
XUStatus nextLine(Conn *c, std::string *line)
{
    for (;;) {
        // Fetched again in each turn, because receive() may move the buffer.
        const uint8_t *b = c->in.data() + c->inPos;
        size_t avail = c->in.size() - c->inPos;
        const void *lf = std::memchr(b, '\n', avail);
        if (lf != nullptr) {
            size_t n = static_cast<size_t>(static_cast<const uint8_t *>(lf) - b);
            c->inPos += n + 1;
            if (n > 0 && b[n - 1] == '\r')
                --n;
            line->assign(reinterpret_cast<const char *>(b), n);
            return XU_OK;
        }
        // Without a line feed the buffer would go on growing; past this limit the response is
        // taken as malformed.
        if (avail > kMaxLine)
            return HT_BADRESPONSE;
        bool closed = false;
        XUStatus st = receive(c, &closed);
        if (st != XU_OK)
            return st;
        if (closed)
            return HT_CLOSED;
    }
}

/* chunk-size [";" extension]: at most 15 hex digits. */
XUStatus chunkSize(const std::string &line, uint64_t *size)
{
    size_t i = 0;
    uint64_t v = 0;
    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
        // 15 hex digits are 60 bits, so v cannot overflow. For "1A;x=y" it goes from 1 to 1 * 16 +
        // 10 = 26, and the extension after the semicolon is ignored.
        if (i >= 15)
            return HT_BADRESPONSE;
        char ch = line[i];
        v = v * 16 + static_cast<uint64_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
        ++i;
    }
    // A line without a leading digit is an error and not a size of 0, which would end the body.
    if (i == 0)
        return HT_BADRESPONSE;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && line[i] != ';')
        return HT_BADRESPONSE;
    *size = v;
    return XU_OK;
}

/* Up to size bytes of the body into out (*count 0 at its end). */
XUStatus bodyBytes(Conn *c, uint8_t *out, size_t size, size_t *count)
{
    *count = 0;
    // Returns after one piece, which may be shorter than size. With "5", "hello", "0" as chunks
    // and a size of 3, the calls give "hel", "lo" and then nothing. Framing::None does not get
    // here, because readResponse finishes such a response itself.
    while (!c->recvDone && size > 0) {
        if (c->recvFraming == Framing::Chunked && !c->inChunk) {
            std::string line;
            XUStatus st = nextLine(c, &line);
            uint64_t n = 0;
            if (st == XU_OK)
                st = chunkSize(line, &n);
            if (st != XU_OK)
                return st;
            // A chunk of size 0 ends the body. The trailer lines are read and dropped, so that on
            // a kept connection the next response starts at the right byte.
            if (n == 0) {
                do { /* trailers up to the empty line */
                    st = nextLine(c, &line);
                } while (st == XU_OK && !line.empty());
                if (st != XU_OK)
                    return st;
                finishResponse(c);
                break;
            }
            c->inChunk = true;
            c->recvLeft = n;
            continue;
        }
        size_t avail = c->in.size() - c->inPos;
        if (avail == 0) {
            bool closed = false;
            XUStatus st = receive(c, &closed);
            if (st != XU_OK)
                return st;
            if (closed) {
                // Only a body without a stated length may end with the stream; for a counted or
                // chunked one this means that bytes are missing.
                if (c->recvFraming != Framing::ToClose)
                    return HT_CLOSED;
                finishResponse(c);
                break;
            }
            continue;
        }
        size_t n = std::min(avail, size);
        // Bytes past recvLeft belong to the chunk framing or to the next response and must stay in
        // the buffer.
        if (c->recvFraming != Framing::ToClose)
            n = static_cast<size_t>(std::min<uint64_t>(n, c->recvLeft));
        std::memcpy(out, c->in.data() + c->inPos, n);
        c->inPos += n;
        *count = n;
        if (c->recvFraming == Framing::ToClose)
            break;
        c->recvLeft -= n;
        if (c->recvLeft == 0) {
            if (c->recvFraming == Framing::Counted) {
                finishResponse(c);
            } else {
                // The line after the chunk data has to be empty. Anything else means that the
                // chunk was longer than its stated size.
                std::string line; /* the CR LF after a chunk */
                XUStatus st = nextLine(c, &line);
                if (st == XU_OK && !line.empty())
                    st = HT_BADRESPONSE;
                if (st != XU_OK)
                    return st;
                c->inChunk = false;
            }
        }
        break;
    }
    return XU_OK;
}

/* How the response body travels, from the head. */
XUStatus recvFramingOf(Conn *c, const ResponseHead &h)
{
    c->recvLeft = 0;
    c->inChunk = false;
    // These responses have no body even if they carry a Content-Length, as the answer to a HEAD
    // request may. Reading one would wait for bytes that do not come.
    if (c->headRequest || h.status / 100 == 1 || h.status == 204 || h.status == 304) {
        c->recvFraming = Framing::None;
        return XU_OK;
    }
    const std::string *te = findValue(h, "Transfer-Encoding");
    const std::string *cl = findValue(h, "Content-Length");
    // Transfer-Encoding goes before Content-Length, which is ignored when both are there. A
    // transfer encoding without "chunked" leaves only the end of the stream as the end of the
    // body.
    if (te != nullptr && listHas(*te, "chunked")) {
        c->recvFraming = Framing::Chunked;
    } else if (te == nullptr && cl != nullptr) {
        int64_t n = countOf(*cl);
        if (n < 0)
            return HT_BADRESPONSE;
        c->recvFraming = Framing::Counted;
        c->recvLeft = static_cast<uint64_t>(n);
    } else {
        c->recvFraming = Framing::ToClose;
    }
    return XU_OK;
}

// The default port is left out: with TLS, port 443 gives just the host, while 8443 gives
// "host:8443". makeConn took the brackets off an IPv6 literal, so they are added here.
std::string hostHeader(const Conn *c)
{
    bool literal6 = c->host.find(':') != std::string::npos;
    std::string h = literal6 ? "[" + c->host + "]" : c->host;
    if (c->port != (c->tls ? 443 : 80))
        h += ":" + std::to_string(c->port);
    return h;
}

XUStatus buildHead(Conn *c, const std::string &method, const std::string &target,
                   HeaderList *list, bool expect)
{
    // Only a proxy that forwards plain HTTP needs the full URL in the request line. Through a
    // tunnel the server itself reads the request, so the target stays a path.
    bool absolute = c->proxied && !c->tls && !c->proxyTunnelAlways;
    std::string &h = c->head;
    h = method + " " + (absolute ? "http://" + hostHeader(c) + target : target) + " HTTP/1.1\r\n";
    bool hasHost = false, hasProxyAuth = false;
    c->sendFraming = Framing::Undecided;
    if (list != nullptr) {
        for (const auto &e : list->entries) {
            // Checked before the entry is added, since a line break would let one entry add
            // further header lines. On an error the head is left half built, and sendRequest
            // clears it.
            if (hasLineBreak(e->name.data(), e->name.size()) ||
                hasLineBreak(e->value.data(), e->value.size()))
                return XU_ARGERROR;
            h += e->name + ": " + e->value + "\r\n";
            if (sameName(e->name, "Host", 4))
                hasHost = true;
            else if (sameName(e->name, "Proxy-Authorization", 19))
                hasProxyAuth = true;
            else if (sameName(e->name, "Content-Length", 14)) {
                int64_t n = countOf(e->value);
                if (n < 0)
                    return XU_ARGERROR;
                c->sendFraming = Framing::Counted;
                c->sendLeft = static_cast<uint64_t>(n);
            } else if (sameName(e->name, "Transfer-Encoding", 17) && listHas(e->value, "chunked"))
                c->sendFraming = Framing::Chunked;
        }
    }
    // Host goes right behind the request line. The first CR LF is the end of that line, because
    // sendRequest has checked the method and the target for line breaks.
    if (!hasHost)
        h.insert(h.find("\r\n") + 2, "Host: " + hostHeader(c) + "\r\n");
    if (absolute && !hasProxyAuth && !c->proxyCredentials.empty())
        h += "Proxy-Authorization: " + c->proxyCredentials + "\r\n";
    if (expect) {
        // With "Expect" the head goes out before any body bytes are seen, so the framing cannot
        // wait for them. Without a Content-Length it has to be chunked.
        if (c->sendFraming == Framing::Undecided) {
            c->sendFraming = Framing::Chunked;
            h += "Transfer-Encoding: chunked\r\n";
        }
        h += "Expect: 100-continue\r\n";
    }
    if (method == "POST" || method == "PUT" || method == "PATCH")
        c->postDefault = "Content-Length: 0\r\n";
    c->headRequest = method == "HEAD";
    c->headPending = true;
    return XU_OK;
}

} // namespace

// Sets the state in which nothing is pending and nothing can be read: recvDone is true, so body
// reads end at once. The input buffer, the connection state and c->reason are not touched.
void resetExchange(Conn *c)
{
    c->head.clear();
    c->headPending = false;
    c->sendFraming = Framing::None;
    c->sendLeft = 0;
    c->awaitContinue = false;
    c->bodyEnded = false;
    c->discardBody = false;
    c->headRequest = false;
    c->postDefault.clear();
    c->haveEarly = false;
    c->recvFraming = Framing::None;
    c->recvLeft = 0;
    c->inChunk = false;
    c->recvDone = true;
    c->keepAlive = false;
}

XUStatus sendRequest(HTConnection *conn, const char *method, const char *path, const char *third,
                     HTHeaderList *headers, int expectContinue)
{
    if (conn == nullptr || method == nullptr || *method == '\0')
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    try {
        std::string m(method);
        for (char ch : m)
            if (!isTokenChar(ch))
                return XU_ARGERROR;
        // A null path stands for the one from connectURL, and an empty target becomes "/". The
        // path "/a" with third "x=1" gives "/a?x=1".
        std::string target = path != nullptr ? path : c->urlPath;
        if (hasLineBreak(target.data(), target.size()) ||
            (third != nullptr && hasLineBreak(third, std::strlen(third))))
            return XU_ARGERROR;
        if (target.empty())
            target = "/";
        if (third != nullptr && *third != '\0')
            target += std::string("?") + third;
        /* A request or response still under way is abandoned with its
         * connection. */
        if (c->pub.state == HT_STATE_REQUEST || c->pub.state == HT_STATE_RESPONSE)
            dropTransport(c, HT_STATE_CLOSED);
        resetExchange(c);
        c->reason.clear();
        std::unique_ptr<HeaderList> fromDictionary;
        HeaderList *list = nullptr;
        XUStatus st = requestHeaders(headers, &fromDictionary, &list);
        // The head is built before the connection is opened, so a bad header is reported without
        // connecting. ensureOpen leaves the waiting head alone when it succeeds and clears it
        // through fail() when it does not.
        if (st == XU_OK)
            st = buildHead(c, m, target, list, expectContinue != 0);
        if (st != XU_OK) {
            resetExchange(c);
            return st;
        }
        st = ensureOpen(c);
        if (st != XU_OK)
            return st;
        c->pub.state = HT_STATE_REQUEST;
        if (expectContinue != 0) {
            // Only here is the head sent at once. In the other case it waits for the first
            // sendData or for readResponse, which settle its framing.
            c->awaitContinue = true;
            st = sendHead(c);
            if (st != XU_OK)
                return fail(c, st);
        }
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return fail(c, XU_NOMEM);
    }
}

XUStatus sendData(HTConnection *conn, const void *bytes, size_t length)
{
    if (conn == nullptr)
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    if (c->pub.state != HT_STATE_REQUEST || c->bodyEnded)
        return XU_ARGERROR;
    try {
        // Null bytes with length 0 are the explicit end of the body; null bytes with a length are
        // an error.
        if (bytes == nullptr)
            return length == 0 ? endBody(c) : XU_ARGERROR;
        // More bytes than announced are refused before anything is sent, so the connection and the
        // remaining count stay as they were and the caller may go on with less.
        if (c->sendFraming == Framing::Counted && length > c->sendLeft)
            return XU_ARGERROR;
        std::string extra;
        if (c->sendFraming == Framing::Undecided) {
            c->sendFraming = Framing::Chunked;
            extra = "Transfer-Encoding: chunked\r\n";
        }
        // The order matters: the head has to be out before the wait for the go-ahead, and the wait
        // has to end before the first body byte.
        XUStatus st = sendHead(c, extra);
        if (st == XU_OK && c->awaitContinue)
            st = awaitGoAhead(c);
        if (st != XU_OK)
            return fail(c, st);
        if (c->sendFraming == Framing::Counted)
            c->sendLeft -= length;
        // An empty piece still sends a waiting head, but must not become a chunk: a chunk of size
        // 0 would end the body.
        if (c->discardBody || length == 0)
            return XU_OK;
        if (c->sendFraming == Framing::Chunked) {
            char size[24];
            // The size goes out in hex, 4096 as "1000". At most 16 digits, CR LF and the NUL make
            // 19 characters, which fit into 24.
            int n = snprintf(size, sizeof size, "%zx\r\n", length);
            st = sendAll(c, size, static_cast<size_t>(n));
            if (st == XU_OK)
                st = sendAll(c, bytes, length);
            if (st == XU_OK)
                st = sendAll(c, "\r\n", 2);
        } else {
            st = sendAll(c, bytes, length);
        }
        return st == XU_OK ? st : fail(c, st);
    } catch (const std::bad_alloc &) {
        return fail(c, XU_NOMEM);
    }
}

XUStatus readResponse(HTConnection *conn, HTHeaderList **headers, HTResponseStatus *status)
{
    if (headers != nullptr)
        *headers = nullptr;
    if (conn == nullptr || headers == nullptr || status == nullptr)
        return XU_ARGERROR;
    *status = HTResponseStatus{};
    Conn *c = asConn(conn);
    if (c->pub.state != HT_STATE_REQUEST)
        return XU_ARGERROR;
    try {
        // Reading the response ends the request body, so a separate ending call to sendData is
        // optional. On a failure endBody has already closed the connection.
        XUStatus st = endBody(c);
        if (st != XU_OK)
            return st;
        ResponseHead h;
        if (c->haveEarly) {
            h = std::move(c->early);
            c->haveEarly = false;
        } else {
            do {
                st = XU_OK;
                size_t avail = c->in.size() - c->inPos;
                size_t n = responseHeadLength(c->in.data() + c->inPos, avail);
                if (n == 0) {
                    if (avail > kMaxHeadBytes)
                        return fail(c, HT_BADRESPONSE);
                    bool closed = false;
                    st = receive(c, &closed);
                    // A close before the first byte of a response is HT_CLOSED; a close within a
                    // head is a malformed response.
                    if (st == XU_OK && closed)
                        st = avail == 0 ? HT_CLOSED : HT_BADRESPONSE;
                    if (st != XU_OK)
                        return fail(c, st);
                    // "continue" in a do-while goes to the condition at the bottom. The status of
                    // 100 makes that condition true, so the loop tries again with the new bytes.
                    h.status = 100; /* read on */
                    continue;
                }
                st = parseResponseHead(c->in.data() + c->inPos, n, &h);
                c->inPos += n;
                if (st != XU_OK)
                    return fail(c, st);
            } while (h.status / 100 == 1 && h.status != 101);
        }
        // Interim answers have been skipped by now, except 101, which is treated as final and has
        // no body.
        st = recvFramingOf(c, h);
        if (st != XU_OK)
            return fail(c, st);
        const std::string *connection = findValue(h, "Connection");
        // The connection is reused only if the end of this response can be found in the stream.
        // After a discarded body the server may still be expecting those bytes, so the connection
        // is closed then too.
        c->keepAlive = h.minor >= 1 && !c->discardBody && c->recvFraming != Framing::ToClose &&
                       !(connection != nullptr && listHas(*connection, "close"));
        HeaderList *list = headerListCreate();
        if (list == nullptr)
            return fail(c, XU_NOMEM);
        for (const auto &kv : h.headers) {
            st = headerPut(list, kv.first, kv.second, true);
            if (st != XU_OK) {
                list->pub.generic.destroy(list);
                // An argument error here comes from a header the server sent and not from the
                // caller, so it is reported as a malformed response.
                return fail(c, st == XU_ARGERROR ? HT_BADRESPONSE : st);
            }
        }
        c->reason = h.reason;
        // Only a 200 gives XU_OK in code; other successes such as 204 also go through
        // HT_HTTP_STATUS. The plain number is in httpStatus.
        status->code = h.status == 200 ? static_cast<uint32_t>(XU_OK)
                                        : static_cast<uint32_t>(HT_HTTP_STATUS(h.status));
        status->httpStatus = static_cast<uint32_t>(h.status);
        // Points into the connection: the text holds until the next request or response on it, or
        // until it is destroyed. Closing the connection leaves it in place.
        status->errorText = c->reason.data();
        c->pub.state = HT_STATE_RESPONSE;
        c->recvDone = false;
        // Without a body the response is over already. The connection may then be closed before
        // the caller sees the headers, which is harmless because list and c->reason do not depend
        // on the socket.
        if (c->recvFraming == Framing::None || (c->recvFraming == Framing::Counted && c->recvLeft == 0))
            finishResponse(c);
        *headers = &list->pub;
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return fail(c, XU_NOMEM);
    }
}

XUStatus readBody(HTConnection *conn, XUPoolh pool, void **bytes, size_t *length)
{
    if (bytes != nullptr)
        *bytes = nullptr;
    if (length != nullptr)
        *length = 0;
    if (conn == nullptr || pool == nullptr || bytes == nullptr || length == nullptr)
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    // Also the answer once the body has been read, since finishResponse has moved the state on by
    // then.
    if (c->pub.state != HT_STATE_RESPONSE || c->recvDone)
        return XU_ENDOFDATA;
    std::vector<uint8_t> all;
    try {
        uint8_t buffer[16 * 1024];
        // Collects whatever readData has not taken yet. The size may be unknown until the end, so
        // the pool block is allocated only once everything is here.
        while (!c->recvDone) {
            size_t n = 0;
            XUStatus st = bodyBytes(c, buffer, sizeof buffer, &n);
            if (st != XU_OK)
                return fail(c, st);
            all.insert(all.end(), buffer, buffer + n);
        }
    } catch (const std::bad_alloc &) {
        return fail(c, XU_NOMEM);
    }
    // An empty body is reported as XU_ENDOFDATA without a block, unlike in readData, where the end
    // is XU_OK with a count of 0.
    if (all.empty())
        return XU_ENDOFDATA;
    // One byte more than the body, set to 0, so that text can be used as a C string. *length does
    // not include it.
    auto *block = static_cast<uint8_t *>(xumAlloc(pool, all.size() + 1, 0));
    if (block == nullptr)
        return XU_NOMEM;
    std::memcpy(block, all.data(), all.size());
    block[all.size()] = 0;
    *bytes = block;
    *length = all.size();
    return XU_OK;
}

XUStatus readData(HTConnection *conn, void *buffer, size_t size, size_t *count)
{
    if (count != nullptr)
        *count = 0;
    if (conn == nullptr || count == nullptr || (buffer == nullptr && size > 0))
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    // XU_OK with a count of 0 means the end of the body, but a call with size 0 or without a
    // response under way returns the same.
    if (c->pub.state != HT_STATE_RESPONSE || c->recvDone || size == 0)
        return XU_OK;
    try {
        // One call gives at most one piece, often less than size, so the caller repeats it until
        // the count is 0. An error closes the connection, because the position in the stream is
        // lost.
        XUStatus st = bodyBytes(c, static_cast<uint8_t *>(buffer), size, count);
        return st == XU_OK ? st : fail(c, st);
    } catch (const std::bad_alloc &) {
        return fail(c, XU_NOMEM);
    }
}

} // namespace nagent

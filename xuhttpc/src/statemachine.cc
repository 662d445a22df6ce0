/*
 * statemachine.cc - the request state machine: one state table, one
 * transition function that alone writes the state, one handler per state.
 *
 * A pass (httpStateRun) runs the current state's handler once. No handler
 * waits: when the socket is not ready it sets the session's waitPending (and
 * waitEvent for reads and writes) and returns 0; the driver (execute or a
 * step handle) waits before the next pass. A non-zero status ends the
 * driver's loop with the state left where it was.
 *
 *   START -> INIT -> BEGIN -> PRE_CONNECT -> CONNECT -> CONNECT_WAIT
 *     -> [CONNECT_HTTPS -> ESTABLISH_SSL -> CONTINUE_SSL] -> CONNECT_DONE
 *     -> BUILD_HEADER -> SEND_HEADER -> [WRITE <-> WRITE_WAIT] -> PRE_READ
 *     -> READ <-> READ_WAIT -> RESPONSE_COMPLETE -> COMPLETE -> DONE
 * with side roads for failed addresses (CONNECT_NEXT, CONNECT_FAIL),
 * redirects (back to BEGIN), 100-continue, authentication and RETRY.
 */
#include <cstring>

#include "connection.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "mask.h"
#include "xuitcp.h"
#include "xuperf.h"

// httpStateName indexes this table by state number and does not look at the number in the row, so
// the rows must stay in state order. The extra last row is the name given for a number out of
// range.
const HttpStateRow httpStateTable[HTTPSTATE_COUNT + 1] = {
    {u"START", u"HTTPSTATE_START", HTTPSTATE_START},
    {u"INIT", u"HTTPSTATE_INIT", HTTPSTATE_INIT},
    {u"BEGIN", u"HTTPSTATE_BEGIN", HTTPSTATE_BEGIN},
    {u"CONNECT_PENDING", u"HTTPSTATE_CONNECT_PENDING", HTTPSTATE_CONNECT_PENDING},
    {u"PRE_CONNECT", u"HTTPSTATE_PRE_CONNECT", HTTPSTATE_PRE_CONNECT},
    {u"CONNECT", u"HTTPSTATE_CONNECT", HTTPSTATE_CONNECT},
    {u"CONNECT_WAIT", u"HTTPSTATE_CONNECT_WAIT", HTTPSTATE_CONNECT_WAIT},
    {u"CONNECT_RETRY", u"HTTPSTATE_CONNECT_RETRY", HTTPSTATE_CONNECT_RETRY},
    {u"CONNECT_NEXT", u"HTTPSTATE_CONNECT_NEXT", HTTPSTATE_CONNECT_NEXT},
    {u"CONNECT_DONE", u"HTTPSTATE_CONNECT_DONE", HTTPSTATE_CONNECT_DONE},
    {u"CONNECT_FAIL", u"HTTPSTATE_CONNECT_FAIL", HTTPSTATE_CONNECT_FAIL},
    {u"RESOLVING", u"HTTPSTATE_RESOLVING", HTTPSTATE_RESOLVING},
    {u"BUILD_HEADER", u"HTTPSTATE_BUILD_HEADER", HTTPSTATE_BUILD_HEADER},
    {u"SEND_HEADER", u"HTTPSTATE_SEND_HEADER", HTTPSTATE_SEND_HEADER},
    {u"SEND_BODY", u"HTTPSTATE_SEND_BODY", HTTPSTATE_SEND_BODY},
    {u"PRE_READ", u"HTTPSTATE_PRE_READ", HTTPSTATE_PRE_READ},
    {u"READ", u"HTTPSTATE_READ", HTTPSTATE_READ},
    {u"READ_WAIT", u"HTTPSTATE_READ_WAIT", HTTPSTATE_READ_WAIT},
    {u"RESPONSE_COMPLETE", u"HTTPSTATE_RESPONSE_COMPLETE", HTTPSTATE_RESPONSE_COMPLETE},
    {u"WRITE", u"HTTPSTATE_WRITE", HTTPSTATE_WRITE},
    {u"EXEC_DONE", u"HTTPSTATE_EXEC_DONE", HTTPSTATE_EXEC_DONE},
    {u"WAIT_PERFORM", u"HTTPSTATE_WAIT_PERFORM", HTTPSTATE_WAIT_PERFORM},
    {u"PERFORM", u"HTTPSTATE_PERFORM", HTTPSTATE_PERFORM},
    {u"CONNECT_HTTPS", u"HTTPSTATE_CONNECT_HTTPS", HTTPSTATE_CONNECT_HTTPS},
    {u"ESTABLISH_SSL", u"HTTPSTATE_ESTABLISH_SSL", HTTPSTATE_ESTABLISH_SSL},
    {u"CONTINUE_SSL", u"HTTPSTATE_CONTINUE_SSL", HTTPSTATE_CONTINUE_SSL},
    {u"TUNNEL_CONNECT", u"HTTPSTATE_TUNNEL_CONNECT", HTTPSTATE_TUNNEL_CONNECT},
    {u"RETRY", u"HTTPSTATE_RETRY", HTTPSTATE_RETRY},
    {u"100CONTINUE", u"HTTPSTATE_100CONTINUE", HTTPSTATE_100CONTINUE},
    {u"EXPECT_100_CONT", u"HTTPSTATE_EXPECT_100_CONT", HTTPSTATE_EXPECT_100_CONT},
    {u"EXPECT_100_CONT_WAIT", u"HTTPSTATE_EXPECT_100_CONT_WAIT", HTTPSTATE_EXPECT_100_CONT_WAIT},
    {u"AUTH", u"HTTPSTATE_AUTH", HTTPSTATE_AUTH},
    {u"AUTH_BEGIN", u"HTTPSTATE_AUTH_BEGIN", HTTPSTATE_AUTH_BEGIN},
    {u"AUTH_CONTINUE", u"HTTPSTATE_AUTH_CONTINUE", HTTPSTATE_AUTH_CONTINUE},
    {u"AUTH_FAIL", u"HTTPSTATE_AUTH_FAIL", HTTPSTATE_AUTH_FAIL},
    {u"COMPLETE", u"HTTPSTATE_COMPLETE", HTTPSTATE_COMPLETE},
    {u"DONE", u"HTTPSTATE_DONE", HTTPSTATE_DONE},
    {u"WRITE_WAIT", u"HTTPSTATE_WRITE_WAIT", HTTPSTATE_WRITE_WAIT},
    {u"HTTPSTATE_UNKNOWN", u"HTTPSTATE_UNKNOWN", HTTPSTATE_UNKNOWN},
};

namespace {

// Ten entries, counted from the latest; remember drops the oldest to make room.
constexpr int kHistoryCapacity = 10;
/* SEND_HEADER, READ and WRITE: where a step caller may hand over data. */
constexpr uint64_t kWaitPoints = 0x92000u;

HttpStateMachine *machineOf(HttpClient *c) { return c->stateMachine; }
int32_t stateOf(HttpClient *c) { return c->stateMachine->state; }

// Null without a connection, so callers test the result before they touch the socket.
XUTcpSocket *socketOf(HttpConnection *conn)
{
    return conn != nullptr ? static_cast<XUTcpSocket *>(conn->socket) : nullptr;
}

/* The history keeps the last states entered. */
void remember(HttpStateMachine *m, int32_t state)
{
    HttpStateHistory *h = m->history;
    // The machine works without a history: httpStateCreate leaves it null when its memory cannot
    // be had.
    if (h == nullptr)
        return;
    // When full, the entries move down by one and the oldest is lost: with 10 held, 9 are moved
    // and the new state takes the last place. The entries therefore stay in the order of entry.
    if (h->count == h->capacity) {
        std::memmove(h->entries, h->entries + 1, sizeof(int32_t) * (h->capacity - 1));
        --h->count;
    }
    h->entries[h->count++] = state;
}

/* ------------------------------------------------------------- handlers */

XUStatus onStart(HttpClient *c)
{
    HttpStateHistory *h = machineOf(c)->history;
    // Clears what the last request left, including the START that httpStateReset recorded, so the
    // history of a request begins with INIT.
    if (h != nullptr) {
        h->count = 0;
        std::memset(h->entries, 0, sizeof(int32_t) * h->capacity);
    }
    return httpStateChange(c, HTTPSTATE_INIT);
}

// Runs once for a request, while BEGIN runs again for each redirect, retry or opened tunnel. Work
// that must not be repeated on those paths belongs in httpcPrepareRequest, not in onBegin.
XUStatus onInit(HttpClient *c)
{
    httpcResetTransfer(c);
    XUStatus st = httpcPrepareRequest(c);
    if (st != XU_OK)
        return st;
    return httpStateChange(c, HTTPSTATE_BEGIN);
}

XUStatus onBegin(HttpClient *c)
{
    // Counts the tries of this request; onRetry reads it. An opened tunnel sets it back to 0
    // first, so the request sent through the tunnel starts at 1.
    c->session->attempts += 1;
    httpcResetTransfer(c);
    httpAuthReset(c, &c->security->host);
    httpAuthReset(c, &c->security->proxy);
    httpChunkReadReset(c->session->chunkDecoder);
    return httpStateChange(c, HTTPSTATE_PRE_CONNECT);
}

// Settles, before connecting, what later states only read: the method name, whether a body
// follows, whether it is chunked, and whether to wait for 100 Continue. A dataSize of -1 means the
// length is not known, which calls for chunked upload.
XUStatus onPreConnect(HttpClient *c)
{
    HttpcOptions *o = c->options;
    HttpcSession *s = c->session;
    s->methodCode = o->method;
    bool bodyAllowed, bodyExpected;
    // A method given as raw text has no table row, so bodies are allowed both ways.
    if (o->method == HTTP_METHOD_UNKNOWN && o->methodRaw != nullptr) {
        s->methodName = o->methodRaw;
        s->methodNameLength = o->methodRawLength;
        bodyAllowed = bodyExpected = true;
    } else {
        /* 0..16 from the table; anything else is "UNKNOWN" without bodies. */
        const HttpMethodRow *row = httpMethodRow(static_cast<uint32_t>(o->method));
        s->methodName = row->name;
        s->methodNameLength = row->length;
        bodyAllowed = row->requestBody != 0;
        bodyExpected = row->responseBody != 0;
    }
    s->expectContinue = 0;
    // 0 derives the body from the method and dataSize, 1 forces a body, and any other value
    // forbids one. With upload 0, expect100 0 and a dataSize of 10, a PUT whose row allows a body
    // gets hasBody 1, chunkedUpload 0 and expectContinue 1.
    if (o->upload == 0) {
        if (bodyAllowed) {
            s->hasBody = o->dataSize == -1 || o->dataSize > 0;
            s->chunkedUpload = o->dataSize == -1;
            if (o->expect100 == 0 && s->methodCode == HTTP_METHOD_PUT)
                s->expectContinue = 1;
        } else {
            s->hasBody = 0;
            s->chunkedUpload = 0;
        }
    } else if (o->upload == 1) {
        if (!bodyAllowed)
            XU_LOG_AT(c->logger, XU_LOG_WARN,
                      u"Method %s should not send a request body, but the upload flag has been set",
                      s->methodName);
        s->chunkedUpload = o->dataSize == -1;
        s->hasBody = 1;
        s->expectContinue = o->expect100 == 0;
    } else {
        s->hasBody = 0;
        s->chunkedUpload = 0;
    }
    if (s->hasBody) {
        // With dataSize already known not to be 0, the last test leaves negative sizes: there is a
        // buffer but no length for it, and no read callback to supply the data, so the body is
        // dropped.
        if (c->readFunc == nullptr && c->readFunc2 == nullptr && o->dataSize != 0 &&
            o->uploadData != nullptr && o->dataSize <= 0) {
            XU_LOG_AT(c->logger, XU_LOG_WARN,
                      u"No Upload will be performed because size was not given for upload data "
                      u"buffer.");
            s->hasBody = 0;
            s->chunkedUpload = 0;
        }
        if (o->expect100 == 1)
            s->expectContinue = 1;
    }
    // Comes last so that it overrides each reason above for waiting.
    if (o->expect100 == -1 || s->noExpect)
        s->expectContinue = 0;
    s->noResponseBody = !bodyExpected;
    return httpStateChange(c, HTTPSTATE_CONNECT);
}

XUStatus onConnect(HttpClient *c)
{
    XUStatus st = httpConnAcquire(c);
    if (st != XU_OK)
        return st;
    HttpConnection *conn = c->conn;
    // Must be noted before connecting, because onConnectWait sets connected for a new connection
    // too. onSendHeader uses it to tell a stale kept-alive connection from a fresh one that
    // failed.
    c->session->connReused = conn->connected;
    if (conn->connected)
        return httpStateChange(c, HTTPSTATE_CONNECT_WAIT);
    st = httpConnConnect(conn);
    // A failed connect is not the request's failure yet: it is logged, and CONNECT_NEXT tries the
    // next address.
    if (st != XU_OK) {
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        return httpStateChange(c, HTTPSTATE_CONNECT_NEXT);
    }
    return httpStateChange(c, HTTPSTATE_CONNECT_WAIT);
}

XUStatus onConnectWait(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    if (!conn->connected) {
        XUBoolean ready = 0;
        XUStatus st = httpConnConnectReady(conn, &ready);
        if (st != XU_OK) {
            httpcLogStatus(c->logger, XU_LOG_ERROR, st);
            // As in onConnect, the error stays in the log and the pass returns XU_OK, since a
            // non-zero status would end the driver's loop before the other addresses were tried.
            httpStateChange(c, HTTPSTATE_CONNECT_NEXT);
            c->session->waitPending = 1;
            return XU_OK;
        }
        if (!ready) {
            c->session->waitPending = 1;
            return XU_OK;
        }
        conn->connected = 1;
    }
    // A reused connection comes through here as well, so the choice between HTTPS and plain is
    // made in one place.
    return httpStateChange(c, c->session->secure ? HTTPSTATE_CONNECT_HTTPS
                                                 : HTTPSTATE_CONNECT_DONE);
}

XUStatus onConnectNext(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    // With three addresses the index runs 0, 1, 2, and the step to 3 ends the search. The
    // connection is not released here, as it holds the index.
    conn->addressIndex += 1;
    if (conn->addressIndex < conn->addressCount)
        return httpStateChange(c, HTTPSTATE_CONNECT);
    XU_LOG_MSG(c->logger, XU_LOG_INFO, HTTPC_MSG_ALL_ADDRESSES);
    return httpStateChange(c, HTTPSTATE_CONNECT_FAIL);
}

// The only outcome is HTTPC_CONNECT_FAILED; the state stays CONNECT_FAIL. Both the log and the
// journal, if there is one, get the message, which also names the proxy when one was used.
XUStatus onConnectFail(HttpClient *c)
{
    HttpcSession *s = c->session;
    const XUChar *host = s->host != nullptr ? s->host : u"";
    if (s->proxyRequestUri == nullptr) {
        XU_LOG_MSG(c->logger, XU_LOG_ERROR, HTTPC_MSG_HOST_FAILED, host);
        if (c->jnl != nullptr)
            xuJnlMessage(c->jnl, XU_SEV_ERROR, HTTPC_MSG_HOST_FAILED, host);
    } else {
        const XUChar *proxy = s->proxyHost != nullptr ? s->proxyHost : u"";
        XU_LOG_MSG(c->logger, XU_LOG_ERROR, HTTPC_MSG_PROXY_FAILED, host, proxy);
        if (c->jnl != nullptr)
            xuJnlMessage(c->jnl, XU_SEV_ERROR, HTTPC_MSG_PROXY_FAILED, host, proxy);
    }
    return HTTPC_CONNECT_FAILED;
}

XUStatus onBuildHeader(HttpClient *c)
{
    XUStatus st = httpcBuildRequestHeader(c);
    if (st != XU_OK)
        return st;
    return httpStateChange(c, HTTPSTATE_SEND_HEADER);
}

/* After the header went out: the body, the wait for 100 Continue, or the
 * response. */
int32_t afterHeader(HttpClient *c)
{
    HttpcSession *s = c->session;
    // expectContinue is looked at before hasBody. If the 100 has already arrived there is nothing
    // to wait for, and the body is written at once.
    if (s->expectContinue)
        return c->continueReceived ? HTTPSTATE_WRITE : HTTPSTATE_EXPECT_100_CONT;
    return s->hasBody ? HTTPSTATE_WRITE : HTTPSTATE_PRE_READ;
}

/* After a readiness check: whether this pass ends here, returning the
 * check's status; a socket that is not ready is waited for. */
bool passEnds(HttpcSession *s, XUStatus st, XUBoolean ready)
{
    if (!ready)
        s->waitPending = 1;
    return st != XU_OK || !ready;
}

// Has two modes. With tlsPending 0 it starts or goes on with the send; otherwise an earlier TLS
// write is unfinished, and the lower half drives the TLS layer until the header is out.
XUStatus onSendHeader(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    HttpcSession *s = c->session;
    if (conn->tlsPending == 0) {
        XUBoolean ready = 0;
        XUStatus st = httpConnCanWrite(conn, &ready);
        if (passEnds(s, st, ready))
            return st;
        // Taken before the send, which may change writeLength. Only when nothing was pending can a
        // failure mean that the request never started.
        bool untouched = c->writeLength == 0;
        st = httpcSendHeader(c);
        // The state stays SEND_HEADER, so the next pass checks the socket and sends again.
        if (st == TCP_WANTWRITE || st == HTTPC_TCP_EWOULDBLOCK)
            return XU_OK;
        if (st != XU_OK && untouched && s->connReused && s->retries < HTTPC_MAX_RETRIES) {
            /* A kept-alive connection the server dropped while it was idle:
             * nothing of this request reached it, so a fresh one may. */
            XU_LOG_AT(c->logger, XU_LOG_DEBUG,
                      u"Reused connection failed before the request was sent. Retrying with new "
                      u"connection");
            // Dead makes the release in onRetry destroy the connection instead of caching it.
            // Clearing savedStatus keeps onRetry from ending the request with it, and clearing
            // writeData drops the old header, since the restart builds a new one.
            conn->dead = 1;
            s->savedStatus = 0;
            c->writeData = nullptr;
            c->writeLength = 0;
            return httpStateChange(c, HTTPSTATE_RETRY);
        }
        if (st != XU_OK)
            return st;
        httpStateChange(c, afterHeader(c));
        return st;
    }
    XUBoolean ready = 0;
    XUStatus st = httpConnSslReady(conn, &ready);
    if (passEnds(s, st, ready))
        return st;
    st = httpConnContinueSSL(conn);
    if (st != XU_OK)
        return st;
    // The TLS layer still has data to write, so the pass ends and the next one comes back to this
    // half.
    if (conn->tlsPending == static_cast<uint32_t>(TCP_WANTWRITE)) {
        s->waitPending = 1;
        return XU_OK;
    }
    // The debug callback needs the header bytes, so it is called before writeData is cleared.
    httpcDebugNotify(c, HTTPC_DEBUG_HEADER_OUT, c->writeData, c->writeLength);
    c->writeData = nullptr;
    c->writeLength = 0;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Completed sending of %i bytes over SSL",
              static_cast<int>(s->tlsBuffered));
    s->tlsBuffered = 0;
    /* The TLS layer sent the whole header: move on as a finished send does. */
    return httpStateChange(c, afterHeader(c));
}

XUStatus onPreRead(HttpClient *c)
{
    c->session->bodyBytesRead = 0;
    httpChunkReadReset(c->session->chunkDecoder);
    c->session->readStart = static_cast<int64_t>(httpcNowMs(c));
    return httpStateChange(c, HTTPSTATE_READ);
}

// Asks the socket to signal the event, leaves the event for the driver, and enters the next state
// at once. The wait itself happens between passes, so the next state's handler runs after it.
XUStatus armWait(HttpClient *c, XUEventh event, uint32_t mask, int32_t next)
{
    HttpcSession *s = c->session;
    s->waitPending = 1;
    XUTcpSocket *sock = socketOf(c->conn);
    if (sock != nullptr && event != nullptr)
        tcpSockEventSelect(sock, event, mask, c->jnl);
    s->waitEvent = event;
    return httpStateChange(c, next);
}

XUStatus onReadWait(HttpClient *c)
{
    // Goes back to whichever state ran before this one, which httpStateRun noted. For READ ->
    // READ_WAIT that is READ.
    return armWait(c, c->conn->readEvent, TCP_MASK_READ, machineOf(c)->previousState);
}

XUStatus onWriteWait(HttpClient *c)
{
    return armWait(c, c->conn->writeEvent, TCP_MASK_WRITE, HTTPSTATE_WRITE);
}

XUStatus onWrite(HttpClient *c)
{
    XUBoolean ready = 0;
    XUStatus st = httpConnWriteReady(c->conn, &ready);
    // The status is returned even when the state moves to WRITE_WAIT, so an error is not hidden by
    // the wait.
    if (st != XU_OK) {
        if (!ready)
            httpStateChange(c, HTTPSTATE_WRITE_WAIT);
        return st;
    }
    if (!ready)
        return httpStateChange(c, HTTPSTATE_WRITE_WAIT);
    XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Write ready");
    st = c->session->chunkedUpload ? httpChunkWrite(c) : httpcSendBody(c);
    // The end of the upload moves the state on whatever st holds; st is still returned to the
    // driver.
    if (c->uploadDone)
        httpStateChange(c, HTTPSTATE_PRE_READ);
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Uploaded %lld bytes", static_cast<long long>(c->bytesSent));
    return st;
}

// The order of the tests matters: answers to CONNECT are sorted out first, so that a 2xx from the
// proxy is not taken for the end of the request and a 3xx from it is not followed. A 407 to
// CONNECT passes both tunnel tests and reaches AUTH below.
XUStatus onResponseComplete(HttpClient *c)
{
    HttpcSession *s = c->session;
    int32_t status = s->statusCode;
    int32_t cls = status / 100;
    if (s->tunnelConnect && cls == 2) {
        // The tunnel is only a means: back to BEGIN, now for the request itself, with the count of
        // tries starting anew.
        s->attempts = 0;
        c->conn->tunnelEstablished = 1;
        return httpStateChange(c, HTTPSTATE_BEGIN);
    }
    /* Any other answer to CONNECT but the proxy's challenge is a refusal:
     * a redirect or a host challenge from the proxy is not followed. */
    if (s->tunnelConnect && status != 407)
        return httpStateChange(c, HTTPSTATE_COMPLETE);
    if (cls == 1) {
        // Only 100 leads on to the body; any other 1xx ends the exchange here.
        if (status == 100) {
            c->continueReceived = 1;
            return httpStateChange(c, HTTPSTATE_100CONTINUE);
        }
        return httpStateChange(c, HTTPSTATE_COMPLETE);
    }
    if (cls == 3) {
        if (!c->options->followLocation)
            return httpStateChange(c, HTTPSTATE_COMPLETE);
        XUStatus st = httpcFollowRedirect(c);
        if (st != XU_OK)
            return st;
        // BEGIN and not INIT: INIT would run httpcPrepareRequest, which goes back to the caller's
        // URL and sets redirectCount to 0.
        return httpStateChange(c, HTTPSTATE_BEGIN);
    }
    if (status == 401 || status == 407)
        return httpStateChange(c, HTTPSTATE_AUTH);
    return httpStateChange(c, HTTPSTATE_COMPLETE);
}

XUStatus onEstablishSsl(HttpClient *c)
{
    XUStatus st = httpConnEstablishSSL(c->conn);
    if (st != XU_OK)
        return st;
    return httpStateChange(c, HTTPSTATE_CONTINUE_SSL);
}

XUStatus onContinueSsl(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    XUBoolean ready = 0;
    XUStatus st = httpConnSslReady(conn, &ready);
    if (passEnds(c->session, st, ready))
        return st;
    st = httpConnContinueSSL(conn);
    if (st != XU_OK)
        return st;
    // Nothing left pending means the handshake is over. Otherwise the state stays CONTINUE_SSL,
    // and the next pass checks readiness again.
    if (conn->tlsPending == 0)
        conn->tlsEstablished = 1;
    if (!conn->tlsEstablished)
        return XU_OK;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"SSL Negotiation is complete.");
    return httpStateChange(c, HTTPSTATE_CONNECT_DONE);
}

XUStatus onRetry(HttpClient *c)
{
    HttpcSession *s = c->session;
    // The old connection goes first, so BEGIN cannot carry on with it.
    httpcReleaseConnection(c);
    // A status saved by whoever asked for the retry ends the request here; without one the request
    // starts over.
    if (s->attempts > 0 && s->savedStatus != 0)
        return s->savedStatus;
    /* Each restart costs a new connection; a server that keeps cutting the
     * response short must not keep the client busy for ever. */
    if (++s->retries > HTTPC_MAX_RETRIES)
        return HTTPC_CONNECTION_CLOSED;
    return httpStateChange(c, HTTPSTATE_BEGIN);
}

XUStatus on100Continue(HttpClient *c)
{
    httpcResetTransfer(c);
    // onResponseComplete has set this already. It is set again so that it holds whatever the reset
    // clears, because afterHeader reads it.
    c->continueReceived = 1;
    return httpStateChange(c, HTTPSTATE_WRITE);
}

XUStatus onExpect100(HttpClient *c)
{
    HttpcSession *s = c->session;
    s->bodyBytesRead = 0;
    // The status of an earlier response must not be taken for the answer to this header.
    s->statusCode = 0;
    httpChunkReadReset(s->chunkDecoder);
    // httpcWaitEvent shortens its wait to this deadline while the state is EXPECT_100_CONT_WAIT,
    // so a server that never sends 100 cannot hold the body back for good.
    s->continueDeadline = static_cast<int64_t>(httpcNowMs(c)) + HTTPC_CONTINUE_WAIT_MS;
    return httpStateChange(c, HTTPSTATE_EXPECT_100_CONT_WAIT);
}

XUStatus onAuthBegin(HttpClient *) { return XU_OK; }

// Does not pass through BEGIN, which would reset the authentication state in the middle of an
// exchange. A live connection is kept and the request header is built again on it; a dead or
// missing one is replaced through CONNECT.
XUStatus onAuthContinue(HttpClient *c)
{
    httpcResetTransfer(c);
    if (c->conn == nullptr)
        return httpStateChange(c, HTTPSTATE_CONNECT);
    if (c->conn->dead) {
        httpcReleaseConnection(c);
        return httpStateChange(c, HTTPSTATE_CONNECT);
    }
    return httpStateChange(c, HTTPSTATE_CONNECT_WAIT);
}

// Failed authentication is not an error of the client: the request completes, and the status code
// tells the caller.
XUStatus onAuthFail(HttpClient *c) { return httpStateChange(c, HTTPSTATE_COMPLETE); }

XUStatus onComplete(HttpClient *c)
{
    // DONE is entered whatever the release returns, so the driver cannot run this state twice.
    XUStatus st = httpcReleaseConnection(c);
    httpStateChange(c, HTTPSTATE_DONE);
    return st;
}

// Ends the request at DONE. When the state is DONE already, httpStateChange sees equal states and
// changes nothing.
XUStatus onUnknown(HttpClient *c)
{
    XU_LOG_AT(machineOf(c)->logger, XU_LOG_DEBUG, u"Unknown State. EXIT");
    httpStateChange(c, HTTPSTATE_DONE);
    return XU_OK;
}

using Handler = XUStatus (*)(HttpClient *);
// Indexed by state number, in the same order as httpStateTable. Two swapped entries would still
// compile and run the wrong handler, so a new state needs its place in both tables.
const Handler kHandlers[HTTPSTATE_COUNT] = {
    onStart,                /* START */
    onInit,                 /* INIT */
    onBegin,                /* BEGIN */
    onUnknown,              /* CONNECT_PENDING: never entered */
    onPreConnect,           /* PRE_CONNECT */
    onConnect,              /* CONNECT */
    onConnectWait,          /* CONNECT_WAIT */
    onUnknown,              /* CONNECT_RETRY: never entered */
    onConnectNext,          /* CONNECT_NEXT */
    httpcConnectDone,       /* CONNECT_DONE */
    onConnectFail,          /* CONNECT_FAIL */
    onUnknown,              /* RESOLVING: never entered */
    onBuildHeader,          /* BUILD_HEADER */
    onSendHeader,           /* SEND_HEADER */
    onUnknown,              /* SEND_BODY: never entered */
    onPreRead,              /* PRE_READ */
    httpStateRead,          /* READ */
    onReadWait,             /* READ_WAIT */
    onResponseComplete,     /* RESPONSE_COMPLETE */
    onWrite,                /* WRITE */
    onUnknown,              /* EXEC_DONE: never entered */
    onUnknown,              /* WAIT_PERFORM: never entered */
    onUnknown,              /* PERFORM: never entered */
    httpStateConnectHttps,  /* CONNECT_HTTPS */
    onEstablishSsl,         /* ESTABLISH_SSL */
    onContinueSsl,          /* CONTINUE_SSL */
    onUnknown,              /* TUNNEL_CONNECT: never entered */
    onRetry,                /* RETRY */
    on100Continue,          /* 100CONTINUE */
    onExpect100,            /* EXPECT_100_CONT */
    httpStateContinueWait,  /* EXPECT_100_CONT_WAIT */
    httpStateAuth,          /* AUTH */
    onAuthBegin,            /* AUTH_BEGIN: never entered */
    onAuthContinue,         /* AUTH_CONTINUE */
    onAuthFail,             /* AUTH_FAIL */
    onComplete,             /* COMPLETE */
    onUnknown,              /* DONE: a pass changes nothing */
    onWriteWait,            /* WRITE_WAIT */
};
static_assert(sizeof kHandlers / sizeof kHandlers[0] == HTTPSTATE_COUNT, "one handler per state");

XUTaskh waitTask(XUHndlp k)
{
    XUTaskh t = k->xuTaskCurrent(k);
    // Falls back to the root handle when no current task is reported; httpcWaitEvent fails with
    // XU_FAILED if that is null too.
    return t != nullptr ? t : k->rootHndl;
}

} // namespace

// Never returns null, so the result can go straight into a log format.
const XUChar *httpStateName(int32_t state)
{
    if (state < 0 || state >= HTTPSTATE_COUNT)
        return httpStateTable[HTTPSTATE_COUNT].shortName;
    return httpStateTable[state].shortName;
}

HttpStateMachine *httpStateCreate(HttpClient *c)
{
    // The memory is zeroed, which leaves the state at 0, the START row. The caller stores the
    // returned machine in the client; this function does not.
    auto *m = static_cast<HttpStateMachine *>(xumAlloc(c->pool, sizeof(HttpStateMachine),
                                                       XU_MEM_ZERO));
    if (m == nullptr)
        return nullptr;
    XULogFacility *f = c->instance->kernel->logFacility;
    if (f != nullptr)
        m->logger = f->logGetLogger(f, u"App.xu.HTTPC.State", 18);
    auto *h = static_cast<HttpStateHistory *>(xumAlloc(c->pool, sizeof(HttpStateHistory),
                                                       XU_MEM_ZERO));
    if (h != nullptr) {
        h->entries = static_cast<int32_t *>(
            xumAlloc(c->pool, sizeof(int32_t) * kHistoryCapacity, XU_MEM_ZERO));
        // The history is either whole or absent. If the entries cannot be had, its header is given
        // back, so no other function meets a history without entries.
        if (h->entries == nullptr) {
            xumRelease(c->pool, h);
            h = nullptr;
        } else {
            h->pool = c->pool;
            h->capacity = kHistoryCapacity;
        }
    }
    m->history = h;
    return m;
}

void httpStateDestroy(HttpClient *c, HttpStateMachine *m)
{
    if (m == nullptr)
        return;
    if (m->history != nullptr) {
        // The entries go before the history that points to them, and the client's pointer is
        // cleared before the machine itself is released.
        xumRelease(c->pool, m->history->entries);
        xumRelease(c->pool, m->history);
    }
    if (c->stateMachine == m)
        c->stateMachine = nullptr;
    xumRelease(c->pool, m);
}

XUStatus httpStateRun(HttpClient *c)
{
    HttpStateMachine *m = machineOf(c);
    // previousState changes only when a different state runs, so repeated passes in one state keep
    // it. For READ -> READ_WAIT, passState is READ when READ_WAIT runs; it moves to previousState,
    // and onReadWait finds its way back.
    if (m->passState != m->state) {
        m->previousState = m->passState;
        m->passState = m->state;
    }
    int32_t state = m->state;
    Handler h = state >= 0 && state < HTTPSTATE_COUNT ? kHandlers[state] : onUnknown;
    return h(c);
}

// Only records the new state; its handler runs in the next pass. It always returns XU_OK, so a
// handler can end with a call to it, and a change to the same state is logged and left out of the
// history.
XUStatus httpStateChange(HttpClient *c, int32_t newState)
{
    HttpStateMachine *m = machineOf(c);
    if (newState == m->state) {
        XU_LOG_AT(m->logger, XU_LOG_DEBUG, u"Invalid state change States are equal: %s",
                  httpStateName(newState));
        return XU_OK;
    }
    XU_LOG_AT(m->logger, XU_LOG_TRACE, u"HTTP State Change. %s ===> %s", httpStateName(m->state),
              httpStateName(newState));
    m->state = newState;
    remember(m, newState);
    return XU_OK;
}

XUBoolean httpStateIsDone(HttpClient *c) { return stateOf(c) == HTTPSTATE_DONE; }

XUBoolean httpStateIsWaitPoint(HttpClient *c)
{
    int32_t s = stateOf(c);
    // 0x92000 has bits 13, 16 and 19 set, the places of SEND_HEADER, READ and WRITE in the state
    // table. For READ the shift by 16 leaves 9, whose lowest bit is 1. Renumbering the states
    // means changing the mask; the range test keeps the shift defined.
    return s >= 0 && s < 64 && ((kWaitPoints >> s) & 1u) != 0;
}

void httpStateReset(HttpClient *c)
{
    HttpStateMachine *m = machineOf(c);
    if (m->state != HTTPSTATE_START)
        httpStateChange(c, HTTPSTATE_START);
    // Without this the first pass of the next request would take the last request's state for its
    // previous one.
    m->passState = HTTPSTATE_START;
    m->previousState = HTTPSTATE_START;
    m->tunnelPhase = 0;
}

void httpStateAbort(HttpClient *c)
{
    if (c->conn != nullptr) {
        // Marked dead before the release, since an aborted exchange may leave part of a response
        // unread and the connection must not reach the cache. COMPLETE then finds no connection
        // and goes on to DONE.
        c->conn->dead = 1;
        httpcReleaseConnection(c);
    }
    httpStateChange(c, HTTPSTATE_COMPLETE);
}

void httpStateLogHistory(HttpClient *c)
{
    HttpStateHistory *h = machineOf(c)->history;
    if (h == nullptr)
        return;
    for (int32_t i = 0; i < h->count; ++i)
        XU_LOG_AT(c->debugLogger, XU_LOG_DEBUG, u"State %i = %s", i, httpStateName(h->entries[i]));
}

uint64_t httpcNowMs(HttpClient *c)
{
    XUPerfTime t{};
    XUStatus st = perfTimeQuery(c->instance->perfExt, &t);
    if (st != XU_OK) {
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        // A clock that cannot be read counts as 0 instead of failing the caller, so a deadline
        // compared with it has not passed yet.
        return 0;
    }
    return t.micros / 1000u;
}

// Works in two ways. Without an event it sleeps for the given milliseconds, and running out of
// time is the normal end. With an event the milliseconds are not used: the session's deadlines set
// the limit, and reaching it gives HTTPC_TIMEOUT.
XUStatus httpcWaitEvent(HttpClient *c, uint32_t milliseconds, XUEventh event)
{
    HttpcSession *s = c->session;
    XUHndlp k = c->instance->kernel;
    XUTaskh task = waitTask(k);
    if (task == nullptr)
        return XU_FAILED;
    uint32_t mode = c->options->waitMode ? XU_WAIT_MODE2 : 0;
    XUTcpSocket *sock = socketOf(c->conn);
    if (event == nullptr) {
        XUStatus st = task->taskWait(task, 0, nullptr, nullptr, mode, milliseconds);
        return st == XU_TIMEOUT ? XU_OK : st;
    }
    int64_t now = static_cast<int64_t>(httpcNowMs(c));
    uint32_t timeout = XU_WAIT_FOREVER;
    // A deadline of 0 means none, and the wait may last for ever. One already passed ends the call
    // without waiting, which also keeps the subtraction below positive.
    if (s->deadline != 0) {
        if (now >= s->deadline) {
            if (sock != nullptr)
                tcpSockEventClear(sock, 0xe0000000u, c->jnl);
            return HTTPC_TIMEOUT;
        }
        timeout = static_cast<uint32_t>(s->deadline - now);
    }
    if (stateOf(c) == HTTPSTATE_EXPECT_100_CONT_WAIT && s->continueDeadline != 0) {
        // The nearer limit wins: with 30000 ms to the deadline and 1000 to the end of the wait for
        // 100 Continue, the timeout is 1000. A passed limit becomes 0 rather than a huge unsigned
        // number.
        int64_t left = s->continueDeadline > now ? s->continueDeadline - now : 0;
        if (static_cast<uint64_t>(left) < timeout)
            timeout = static_cast<uint32_t>(left);
    }
    uint64_t index = 0;
    XUStatus st = task->taskWait(task, 1, &event, &index, mode, timeout);
    if (st == XU_TIMEOUT)
        return HTTPC_TIMEOUT;
    if (st != XU_OK) {
        // Any other failed wait is logged and reported as XU_OK, so the next pass checks the
        // socket itself.
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        if (sock != nullptr)
            tcpSockEventClear(sock, 0xe0000000u, c->jnl);
        return XU_OK;
    }
    // The network bits are taken before the event is cleared and left on the connection for the
    // next pass.
    uint32_t bits = event->eventNetReset(event, 0xffffffffu);
    event->eventClear(event);
    if (c->conn != nullptr)
        c->conn->pendingEvents = bits;
    return XU_OK;
}

XUStatus httpcReleaseConnection(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    if (conn == nullptr)
        return XU_OK;
    // Detached first, so a second call finds nothing to release. COMPLETE relies on this after an
    // abort.
    c->conn = nullptr;
    // Only a live, connected connection goes to the cache, and its client pointer is cleared
    // because it may outlast this client. If the cache does not take it, it is destroyed like the
    // rest.
    if (!conn->dead && conn->connected && c->connCache != nullptr) {
        conn->client = nullptr;
        if (ConnCacheAddConn(c->connCache, conn) == XU_OK)
            return XU_OK;
    }
    httpConnDestroy(conn);
    return XU_OK;
}

XUStatus httpcConnectDone(HttpClient *c)
{
    HttpcOptions *o = c->options;
    HttpcSession *s = c->session;
    HttpConnection *conn = c->conn;
    XUTcpSocket *sock = socketOf(conn);
    // Blocking when the caller asked for it or gave the upload as a buffer.
    bool nonBlocking = o->blocking == 0 && o->uploadData == nullptr;
    if (sock != nullptr) {
        tcpSockSetOption(sock, TCP_OPT_NONBLOCKING, nonBlocking ? 1 : 0);
        if (!nonBlocking && s->deadline != 0) {
            /* A blocking call on a stalled peer must still end at the deadline. */
            int64_t left = s->deadline - static_cast<int64_t>(httpcNowMs(c));
            // Clamped to 1..INT32_MAX: a deadline already passed gives 1 and not 0, because a
            // socket timeout of 0 means no timeout at all.
            int32_t ms = left <= 0 ? 1 : left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
            tcpSockSetOption(sock, TCP_OPT_SNDTIMEO, ms);
            tcpSockSetOption(sock, TCP_OPT_RCVTIMEO, ms);
        }
    }
    // An index above 0 means that earlier addresses failed. The one that worked is noted in the
    // DNS entry as preferred, under the proxy's name when the connection goes to a proxy. The
    // entry must be given back after use.
    if (c->dnsCache != nullptr && o->favorConnectedAddress && conn->addressIndex > 0) {
        const XUChar *name = s->proxyRequestUri != nullptr ? conn->proxyHost : conn->host;
        uint64_t units = s->proxyRequestUri != nullptr ? conn->proxyHostLength : conn->hostLength;
        if (name != nullptr) {
            DnsCacheEntry *e = DNSCacheGet(c->dnsCache, name, units, 0, 1);
            if (e != nullptr) {
                e->preferred = conn->addressIndex;
                DNSCacheRelease(c->dnsCache, e);
            }
        }
    }
    return httpStateChange(c, HTTPSTATE_BUILD_HEADER);
}

namespace {

/* The URI parsed for the last request is the one this URL gives: the same
 * text and port option, and no redirect or other target replaced it. */
bool urlStillParsed(HttpClient *c)
{
    const HttpcOptions *o = c->options;
    const HttpcSession *s = c->session;
    // The url cannot be null here: httpcPrepareRequest asks only when no URI was given, and it has
    // already refused a request with neither. The lengths are compared before the text, so the
    // comparison stays within both.
    return s->urlUri != nullptr && s->requestUri == s->urlUri && s->urlUriPort == o->port &&
           s->urlUriTextLength == o->urlLength && s->urlUriText != nullptr &&
           gvMemTCmp(s->urlUriText, o->url, o->urlLength) == 0;
}

} // namespace

XUStatus httpcPrepareRequest(HttpClient *c)
{
    HttpcOptions *o = c->options;
    HttpcSession *s = c->session;
    if (o->url == nullptr && o->uri == nullptr) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"URL is null");
        return HTTPC_NO_URL;
    }

    // Only a proxy URI parsed here is released; one the caller passed in proxyUri is borrowed, and
    // its owned flag stays 0.
    if (s->proxyRequestUri != nullptr && s->proxyRequestUriOwned)
        httpcUriRelease(c, s->proxyRequestUri);
    s->proxyRequestUri = nullptr;
    s->proxyRequestUriOwned = 0;
    if (s->proxyUrl != nullptr)
        xumRelease(c->pool, s->proxyUrl);
    if (s->proxyHost != nullptr)
        xumRelease(c->pool, s->proxyHost);
    s->proxyUrl = s->proxyHost = nullptr;
    s->proxyUrlLength = s->proxyHostLength = 0;
    if (o->proxyUri != nullptr) {
        s->proxyRequestUri = o->proxyUri;
    } else if (o->proxyUrl != nullptr) {
        s->proxyRequestUri = httpcUriParse(c, o->proxyUrl, o->proxyUrlLength);
        s->proxyRequestUriOwned = s->proxyRequestUri != nullptr;
        if (s->proxyRequestUri == nullptr) {
            if (o->proxyUrlLength < 4 || !gvStrTCaseEq(o->proxyUrl, 4, u"HTTP", 4))
                XU_LOG_MSG(c->logger, XU_LOG_WARN, HTTPC_MSG_PROXY_NOT_HTTP);
            XU_LOG_MSG(c->logger, XU_LOG_ERROR, HTTPC_MSG_PROXY_REJECTED,
                       httpcMaskedUrl(o->proxyUrl, o->proxyUrlLength).c_str());
            return HTTPC_BAD_PROXY_URL;
        }
    }
    if (s->proxyRequestUri != nullptr) {
        httpcUriText(c, s->proxyRequestUri, &s->proxyUrl, &s->proxyUrlLength);
        httpcUriHost(c, s->proxyRequestUri, &s->proxyHost, &s->proxyHostLength);
    }

    HttpcUri uri = o->uri;
    XUStatus st = XU_OK;
    // A URI from the caller wins over the URL text. A URL already parsed for the last request is
    // used as it is, and otherwise the text is parsed anew.
    if (uri != nullptr) {
        st = httpcSetRequestUri(c, uri);
    } else if (!urlStillParsed(c)) {
        uri = httpcUriParse(c, o->url, o->urlLength);
        if (uri == nullptr) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Could not create URI for %i character string %s",
                      static_cast<int>(o->urlLength), httpcMaskedUrl(o->url, o->urlLength).c_str());
            return HTTPC_BAD_URL;
        }
        if (o->port != 0)
            httpcUriSetPort(c, uri, o->port);
        st = httpcSetRequestUri(c, uri);
        if (st == XU_OK)
            st = httpcStrNDup(c->pool, &s->urlUriText, &s->urlUriTextLength, o->url,
                              o->urlLength);
        // Noted as the parsed URL only after both steps above succeeded, so after a failure the
        // next request parses the text again.
        if (st == XU_OK) {
            s->urlUri = uri;
            s->urlUriPort = o->port;
        }
    } else {
        uri = s->requestUri;
    }
    if (st != XU_OK)
        return st;
    /* The origin the caller named: credentials go nowhere else. */
    s->crossOrigin = 0;
    // Must follow the choice of the URI, as host and port are those of the request just set.
    s->originScheme = httpcUriScheme(c, uri);
    s->originPort = s->port;
    st = httpcStrNDup(c->pool, &s->originHost, &s->originHostLength, s->host, s->hostLength);
    if (st != XU_OK)
        return st;

    c->security->host.allowedSchemes = o->hostAuthMask;
    c->security->proxy.allowedSchemes = o->proxyAuthMask;
    httpAuthReset(c, &c->security->host);
    httpAuthReset(c, &c->security->proxy);
    s->versionMajor = 1;
    s->versionMinor = 1;

    // The buffers are made once and serve later requests too. If one fails, those already made
    // stay with the client for the next try.
    if (c->lineBuffer == nullptr && (c->lineBuffer = httpcBufCreate(c->pool)) == nullptr)
        return XU_NOMEM;
    if (c->fieldLine == nullptr && (c->fieldLine = httpcBufCreate(c->pool)) == nullptr)
        return XU_NOMEM;
    if (c->decodedLine == nullptr && (c->decodedLine = httpcBufCreate(c->pool)) == nullptr)
        return XU_NOMEM;
    if (c->callbackLine == nullptr && (c->callbackLine = httpcBufCreate(c->pool)) == nullptr)
        return XU_NOMEM;

    if (c->connCache == nullptr && !o->noConnectionCache) {
        if (o->sharedConnCache != nullptr) {
            c->connCache = o->sharedConnCache;
            // Records who has to destroy the cache: a shared one belongs to the caller, one
            // created here to this client.
            c->ownConnCache = 0;
        } else {
            c->connCache = ConnCacheCreate(c->instance, c->jnl);
            if (c->connCache == nullptr) {
                XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Failed to create connection cache.");
                return XU_NOMEM;
            }
            c->ownConnCache = 1;
        }
    }
    if (o->dnsCacheDisabled) {
        // A cache shared with others is only let go, never destroyed here.
        if (c->dnsCache != nullptr && !c->dnsCache->shared)
            DNSCacheDestroy(c->dnsCache);
        c->dnsCache = nullptr;
    } else if (c->dnsCache == nullptr) {
        c->dnsCache = o->sharedDnsCache != nullptr ? o->sharedDnsCache
                                                   : DNSCacheCreate(c->instance, c->jnl);
        if (c->dnsCache == nullptr) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Failed to create DNS cache.");
            return XU_NOMEM;
        }
    }
    s->attempts = 0;
    s->redirectCount = 0;
    s->tls.ready = 0; /* the caller's TLS settings are asked again for this request */
    /* Every request starts clean: a status saved by an earlier request's
     * RETRY must not end this one. */
    s->savedStatus = 0;
    s->retries = 0;
    s->noExpect = 0;
    return XU_OK;
}

XUStatus httpcBytesSent(HttpClient *c, int64_t *count)
{
    *count = c->bytesSent;
    return XU_OK;
}

XUBoolean httpcUploadFinished(HttpClient *c) { return c->uploadDone; }

/*
 * tunnel.cc - three side roads of the request state machine: the answer to
 * a 401 or 407 challenge (AUTH), the TLS start of a secure request with the
 * CONNECT tunnel through a proxy in front of it (CONNECT_HTTPS), and the
 * wait for an interim 100 Continue before a request body goes out
 * (EXPECT_100_CONT_WAIT).
 */
#include "connection.h"
#include "headers.h"
#include "httpc.h"

namespace {

/* Statuses of the 1xx class that say nothing about the body: the server
 * may send any number of them before it answers the expectation. */
bool interimOnly(int32_t status)
{
    return status / 100 == 1 && status != 100 && status != 101;
}

/* The record a 401 (the host's) or a 407 (the proxy's) challenges. */
HttpcAuthState *challenged(HttpClient *c)
{
    return c->session->statusCode == 407 ? &c->security->proxy : &c->security->host;
}

/* The schemes the client can answer a challenge with. */
constexpr uint32_t kAnswerable = HTTPAUTH_NTLM | HTTPAUTH_NEGOTIATE | HTTPAUTH_BASIC;

} // namespace

/* AUTH: answer the challenge with the next leg of the exchange, or let the
 * 401 or 407 stand as the request's answer. */
XUStatus httpStateAuth(HttpClient *c)
{
    HttpcSession *s = c->session;
    HttpcAuthState *rec = challenged(c);
    if (rec->noCredentials) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"%i received but auth is marked done.", s->statusCode);
        return httpStateChange(c, HTTPSTATE_AUTH_FAIL);
    }
    switch (rec->state) {
    case HTTPC_AUTH_IDLE: {
        /* A scheme chosen before this challenge that still made no value
         * (its security context could not start) would only be chosen
         * again: the exchange cannot get further. */
        uint32_t before = rec->scheme;
        XUStatus st = httpAuthChooseScheme(c, rec);
        bool onward = rec->scheme != 0 && before == 0;
        httpStateChange(c, onward ? HTTPSTATE_AUTH_CONTINUE : HTTPSTATE_AUTH_FAIL);
        return st;
    }
    case HTTPC_AUTH_CONTINUING:
        if (rec->serverToken != nullptr)
            return httpStateChange(c, HTTPSTATE_AUTH_CONTINUE);
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Authentication failed. No token received from server");
        return httpStateChange(c, HTTPSTATE_AUTH_FAIL);
    case HTTPC_AUTH_COMPLETE:
        /* A refused answer cleared the token: the exchange is over. */
        return httpStateChange(c, rec->serverToken != nullptr ? HTTPSTATE_AUTH_CONTINUE
                                                              : HTTPSTATE_AUTH_FAIL);
    default:
        return httpStateChange(c, HTTPSTATE_AUTH_FAIL);
    }
}

XUBoolean httpStateAuthWillAnswer(HttpClient *c)
{
    int32_t status = c->session->statusCode;
    if (status != 401 && status != 407)
        return 0;
    if (c->session->tunnelConnect && status != 407)
        return 0; /* only the proxy's own challenge to CONNECT is answered */
    const HttpcAuthState *rec = challenged(c);
    if (rec->noCredentials)
        return 0;
    /* No credentials go to another origin: its challenge is the answer. */
    if (rec == &c->security->host && c->session->crossOrigin)
        return 0;
    switch (rec->state) {
    case HTTPC_AUTH_IDLE:
        return rec->scheme == 0 && (rec->allowedSchemes & rec->offeredSchemes & kAnswerable) != 0;
    case HTTPC_AUTH_CONTINUING:
    case HTTPC_AUTH_COMPLETE:
        return rec->serverToken != nullptr;
    default:
        return 0;
    }
}

/* CONNECT_HTTPS, entered after the TCP connect of a secure request. */
XUStatus httpStateConnectHttps(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    HttpcSession *s = c->session;
    HttpStateMachine *m = c->stateMachine;
    if (conn->tlsEstablished)
        return httpStateChange(c, HTTPSTATE_CONNECT_DONE);
    if (m->tunnelPhase == 1) {
        if (!conn->tunnelEstablished)
            return httpStateChange(c, HTTPSTATE_CONNECT_DONE); /* send the CONNECT again */
        s->tunnelConnect = 0;
        m->tunnelPhase = 0;
        /* The proxy's answer to CONNECT was its last word on this
         * connection (an HTTP/1.0 proxy marks it for closing); from here
         * on the origin server decides whether it is kept. */
        conn->dead = 0;
    }
    if (s->proxyRequestUri != nullptr && !conn->tunnelEstablished) {
        s->methodName = httpMethodRow(HTTP_METHOD_CONNECT)->name;
        s->methodNameLength = 7;
        s->hasBody = 0;
        /* The CONNECT itself carries no body, chunked or not, and its
         * refusal does; the real request decides both again at BEGIN. */
        s->chunkedUpload = 0;
        s->noResponseBody = 0;
        s->expectContinue = 0;
        s->tunnelConnect = 1;
        m->tunnelPhase = 1;
        return httpStateChange(c, HTTPSTATE_BUILD_HEADER);
    }
    return httpStateChange(c, HTTPSTATE_ESTABLISH_SSL);
}

/* EXPECT_100_CONT_WAIT: read what came; the body goes out on a 100, when
 * the wait is over with no answer at all, or not at all when a final
 * answer came first. */
XUStatus httpStateContinueWait(HttpClient *c)
{
    HttpcSession *s = c->session;
    XUStatus r = httpStateRead(c);
    int32_t state = c->stateMachine->state;
    int32_t status = s->statusCode;
    bool answered = status >= 1 && !interimOnly(status);
    if (state == HTTPSTATE_READ_WAIT && !answered) {
        if (s->continueDeadline != 0 &&
            static_cast<int64_t>(httpcNowMs(c)) > s->continueDeadline) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Wait time exceeded for 100 Continue. Sending body");
            s->continueDeadline = 0;
            httpStateChange(c, HTTPSTATE_WRITE);
        }
        return r;
    }
    /* The read step ended the response or gave up on the connection. */
    if (state != HTTPSTATE_EXPECT_100_CONT_WAIT && state != HTTPSTATE_READ_WAIT)
        return r;
    if (r != XU_OK || !answered)
        return r;
    /* The server answered: from now on the body waits for that answer,
     * never for the clock. */
    s->continueDeadline = 0;
    switch (status) {
    case 100:
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Received 100 response. Proceed to send body.");
        c->continueReceived = 1;
        httpStateChange(c, HTTPSTATE_WRITE);
        return XU_OK;
    case 417:
        c->conn->dead = 1;
        if (!s->noExpect) {
            /* Once more on a new connection, without the expectation. */
            s->noExpect = 1;
            httpcReleaseConnection(c);
            httpStateChange(c, HTTPSTATE_RETRY);
        } else {
            httpStateChange(c, HTTPSTATE_READ);
        }
        return XU_OK;
    case 401:
        if (!c->headerComplete)
            return XU_OK; /* its challenges are still coming */
        if (c->security->host.state != HTTPC_AUTH_IDLE) {
            /* A leg of an exchange: the server reads the announced body
             * before it answers again. */
            httpStateChange(c, s->lengthAnnounced ? HTTPSTATE_WRITE : HTTPSTATE_READ);
            return XU_OK;
        }
        c->conn->dead = 1;
        httpcReleaseConnection(c);
        httpStateChange(c, HTTPSTATE_AUTH);
        return XU_OK;
    default:
        /* A final answer before the body: the body is not sent. The server
         * may still wait for the body it was announced and would read the
         * next request as that body, so the connection goes with this
         * answer. */
        if (s->lengthAnnounced)
            c->conn->dead = 1;
        httpStateChange(c, HTTPSTATE_READ);
        return XU_OK;
    }
}

/*
 * tunnel.cc - two side roads of the request state machine: the TLS start of
 * a secure request, with the CONNECT tunnel through a proxy in front of it,
 * and the wait for an interim 100 Continue before a request body goes out.
 */
#include "connection.h"
#include "headers.h"
#include "httpc.h"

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
    }
    if (s->proxyRequestUri != nullptr && !conn->tunnelEstablished) {
        s->methodName = httpMethodRow(HTTP_METHOD_CONNECT)->name;
        s->methodNameLength = 7;
        s->hasBody = 0;
        s->expectContinue = 0;
        s->tunnelConnect = 1;
        m->tunnelPhase = 1;
        return httpStateChange(c, HTTPSTATE_BUILD_HEADER);
    }
    return httpStateChange(c, HTTPSTATE_ESTABLISH_SSL);
}

/* EXPECT_100_CONT_WAIT: read what came; the body goes out on a 100, when the
 * wait is over, or not at all when a final answer came first. */
XUStatus httpStateContinueWait(HttpClient *c)
{
    HttpcSession *s = c->session;
    XUStatus r = httpStateRead(c);
    if (c->stateMachine->state == HTTPSTATE_READ_WAIT) {
        if (static_cast<int64_t>(httpcNowMs(c)) > s->continueDeadline) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Wait time exceeded for 100 Continue. Sending body");
            s->continueDeadline = 0;
            httpStateChange(c, HTTPSTATE_WRITE);
        }
        return r;
    }
    if ((c->conn != nullptr && c->conn->dead) || r != XU_OK)
        return r;
    if (s->statusCode < 1)
        return XU_OK;
    switch (s->statusCode) {
    case 100:
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Received 100 response. Proceed to send body.");
        c->continueReceived = 1;
        httpStateChange(c, HTTPSTATE_WRITE);
        return XU_OK;
    case 417:
        if (!s->noExpect) {
            s->noExpect = 1;
            c->conn->dead = 1;
            httpcReleaseConnection(c);
            httpStateChange(c, HTTPSTATE_RETRY);
        } else {
            c->conn->dead = 1;
            httpStateChange(c, HTTPSTATE_READ);
        }
        return XU_OK;
    case 401:
        if (!c->headerComplete)
            return XU_OK;
        if (c->security->host.state != HTTPC_AUTH_IDLE) {
            if (s->lengthAnnounced)
                httpStateChange(c, HTTPSTATE_WRITE);
            return XU_OK;
        }
        c->conn->dead = 1;
        httpcReleaseConnection(c);
        httpStateChange(c, HTTPSTATE_AUTH);
        return XU_OK;
    default:
        httpStateChange(c, HTTPSTATE_READ);
        return XU_OK;
    }
}

/*
 * readstep.cc - the read step of the request state machine (state READ,
 * and the wait for 100 Continue): read what the connection has, hand it to
 * the header-line splitter or to body delivery, and decide when the
 * response is complete, when to wait for data, and what a close means.
 */
#include "connection.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "xuitcp.h"

namespace {

/* Is the response body known to be empty now that its header is read? */
void decideBodyKind(HttpClient *c)
{
    HttpcSession *s = c->session;
    Loggerp lg = c->logger;
    int32_t status = s->statusCode;
    if (status == 204 || status == 304) {
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"No Content");
        c->readMore = 0;
    } else if (status == 101) {
        /* The connection now speaks another protocol: no body, no reuse. */
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"No Content");
        c->readMore = 0;
        c->conn->dead = 1;
    } else if (s->tunnelConnect && status / 100 == 2) {
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"TUNNEL established.");
        c->readMore = 0;
    } else if (s->noResponseBody) {
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Body not requested. No more read.");
        c->readMore = 0;
    } else if (s->chunkedResponse) {
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Message body is chunked. Processing.");
    } else if (s->contentLengthGiven && s->contentLength == 0) {
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"No Content to process");
        if (c->readMore)
            httpcDeliverData(c, nullptr, 0);
        c->readMore = 0;
    }
}

/* Nothing of the response has arrived yet. */
bool nothingReceived(HttpClient *c)
{
    return !c->headerComplete && c->headerLineCount == 0 &&
           (c->lineBuffer == nullptr || c->lineBuffer->used == 0);
}

XUStatus onClosed(HttpClient *c)
{
    HttpcSession *s = c->session;
    Loggerp lg = c->logger;
    c->conn->dead = 1;
    if (s->bodyUntilClose) {
        XU_LOG_AT(lg, XU_LOG_DEBUG,
                  u"Connection to the webserver has been closed. Read a total of %i bytes",
                  static_cast<int>(s->bodyBytesRead));
        httpcDeliverData(c, nullptr, 0);
        return httpStateChange(c, HTTPSTATE_RESPONSE_COMPLETE);
    }
    if (c->headerComplete && !s->chunkedResponse && !s->contentLengthGiven) {
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Connection to the webserver has been closed. No body.");
        httpcDeliverData(c, nullptr, 0);
        return httpStateChange(c, HTTPSTATE_RESPONSE_COMPLETE);
    }
    XU_LOG_AT(lg, XU_LOG_DEBUG,
              u"Connection to the webserver has been closed. Retrying with new connection");
    /* A kept-alive connection the server closed before answering anything
     * is tried once more on a fresh one; a body cut short is a failure (and
     * gets no end mark: the caller must not take it for the whole). */
    if (s->connReused && nothingReceived(c) && c->bytesSent == 0)
        s->savedStatus = 0;
    else
        s->savedStatus = HTTPC_CONNECTION_CLOSED;
    return httpStateChange(c, HTTPSTATE_RETRY);
}

XUStatus decide(HttpClient *c, XUStatus st)
{
    if (c->headerComplete) {
        if (c->readMore || st != XU_OK)
            return st;
        XU_LOG_AT(c->logger, XU_LOG_TRACE, u"No more Data. Response Complete.");
        return httpStateChange(c, HTTPSTATE_RESPONSE_COMPLETE);
    }
    if (c->readMore || st != XU_OK)
        return st;
    XU_LOG_MSG(c->logger, XU_LOG_DEBUG, HTTPC_MSG_HEADER_CUT);
    c->conn->dead = 1;
    return httpStateChange(c, HTTPSTATE_RETRY);
}

XUStatus process(HttpClient *c)
{
    if (c->readAvailable != 0 && c->headerComplete) {
        XU_LOG_AT(c->logger, XU_LOG_TRACE, u"%i bytes left to process",
                  static_cast<int>(c->readAvailable));
        XUStatus st = httpProcessData(c, c->readNext, c->readAvailable, &c->readMore);
        c->readAvailable = 0;
        return decide(c, st);
    }
    if (c->readAvailable != 0) {
        XUStatus st = httpcSplitHeaderLines(c);
        if (st != XU_OK)
            return st;
        int32_t status = c->session->statusCode;
        if (c->headerComplete && status / 100 == 1 && status != 101) {
            /* An interim response: the next block is read as a new one. */
            c->headerComplete = 0;
            c->headerLineCount = 0;
            return st;
        }
        if (!c->headerComplete)
            return st;
        if (c->readAvailable == 0)
            return decide(c, st);
        /* More came with the header: whether a body follows decides what it
         * is. After a response that has none it is not its body, and the
         * connection is out of step. */
        decideBodyKind(c);
        if (!c->readMore) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"%i bytes after a response without a body",
                      static_cast<int>(c->readAvailable));
            c->conn->dead = 1;
            c->readAvailable = 0;
            return decide(c, st);
        }
        return st;
    }
    return decide(c, XU_OK);
}

} // namespace

XUStatus httpStateRead(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    bool read = false;
    if (c->readAvailable == 0) {
        if (c->headerComplete)
            decideBodyKind(c);
        read = !c->headerComplete || c->readMore;
    }
    if (read) {
        XU_LOG_AT(conn->logger, XU_LOG_TRACE, u"Checking to see if our connection had read data");
        XUBoolean ready = 0;
        XUStatus st = XU_OK;
        if (conn->pendingEvents == 0) {
            if (!c->readFilled) {
                /* Nothing read yet, or the last read drained the socket: a
                 * poll would only say "not ready", and the wait sees data
                 * that is already there at once. */
                XU_LOG_AT(conn->logger, XU_LOG_TRACE, u"Read not ready. Waiting");
                return httpStateChange(c, HTTPSTATE_READ_WAIT);
            }
            /* The last read filled the buffer, so more is most likely there:
             * the read itself says when it is not (would-block waits), and
             * half the system calls of a long body go. */
            ready = 1;
            conn->readUnpolled = 1;
        } else {
            st = httpConnCanRead(conn, &ready);
        }
        if (!ready) {
            XU_LOG_AT(conn->logger, XU_LOG_TRACE, u"Read not ready. Waiting");
            httpStateChange(c, HTTPSTATE_READ_WAIT);
            return st;
        }
        if (st != XU_OK)
            return st;
        XU_LOG_AT(conn->logger, XU_LOG_TRACE, u"Read Ready");
        st = httpcReadSome(c);
        conn->readUnpolled = 0; /* also when a TLS step took the turn instead of a read */
        if (st == HTTPCONN_READ_POLL_ERROR) {
            /* as the poll's failure */
            httpStateChange(c, HTTPSTATE_READ_WAIT);
            return st;
        }
        if (st == HTTPC_CONNECTION_CLOSED)
            return onClosed(c);
        if (st != XU_OK)
            return st;
    }
    XUStatus rs = static_cast<XUStatus>(c->readStatus);
    if (rs == TCP_WANTREAD || rs == TCP_WOULDBLOCK || rs == HTTPC_READ_AGAIN) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"No data on socket at the moment. Entering Wait State.");
        httpStateChange(c, HTTPSTATE_READ_WAIT);
        return XU_OK;
    }
    if (rs != XU_OK) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Unhandled read status of type %x",
                  static_cast<unsigned>(rs));
        httpcLogStatus(c->logger, XU_LOG_DEBUG, rs);
        return rs;
    }
    return process(c);
}

/*
 * execute.cc - execute, which runs one request on the caller's thread, and
 * the byte-level work the state machine calls: clearing the transfer state,
 * reading from the connection, cutting response header lines, delivering
 * the body to the caller's callbacks and writing an unchunked request body.
 *
 * The receive path works in place: a read fills readBuffer, header lines are
 * assembled in lineBuffer, and body bytes go to the data callback straight
 * from readBuffer.
 */
#include "connection.h"
#include "gvtext.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "xuitcp.h"

namespace {

/* An obsolete folded line (one that begins with a blank) goes on with the
 * field line before it: the line break and the blanks around it become one
 * blank. Right after the status line there is no field to go on with. */
XUStatus foldInto(HttpClient *c)
{
    HttpcBuffer *field = c->fieldLine;
    const HttpcBuffer *line = c->lineBuffer;
    if (field == nullptr || field->used == 0) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Folded response header line without a field");
        return HTTPC_BAD_HEADER_LINE;
    }
    // The held line's own ending is dropped first, then the blanks before it. "A: b \r\n" is 7
    // bytes with an ending of 2, so keep starts at 5 and stops at 4, after "A: b".
    uint64_t keep = field->used - c->fieldLineEndLength;
    while (keep > 0 && (field->data[keep - 1] == ' ' || field->data[keep - 1] == '\t'))
        --keep;
    uint64_t from = 0;
    while (from < line->used && (line->data[from] == ' ' || line->data[from] == '\t'))
        ++from;
    // The sum is the exact length of the joined line, since the folded part brings its own line
    // end: 4 + 1 + 5 - 2 = 8 when "  c\r\n" goes on "A: b". It is tested before the field is cut,
    // so a refused line leaves the held one as it was.
    if (keep + 1 + line->used - from > HTTPC_MAX_HEADER_LINE)
        return HTTPC_BAD_HEADER_LINE;
    field->used = keep;
    XUStatus st = httpcBufAppend(field, " ", 1);
    if (st == XU_OK)
        st = httpcBufAppend(field, line->data + from, line->used - from);
    // The joined line now ends as the folded line did, which may be a bare LF after a CRLF.
    // httpcFlushFieldLine passes this length on to the parser.
    c->fieldLineEndLength = c->lineEndLength;
    return st;
}

XUTcpSocket *socketOf(HttpClient *c)
{
    // NULL without a connection, so callers need one test for both a missing connection and a
    // missing socket.
    return c->conn != nullptr ? static_cast<XUTcpSocket *>(c->conn->socket) : nullptr;
}

void stopEvents(HttpClient *c)
{
    if (XUTcpSocket *sock = socketOf(c))
        tcpSockEventClear(sock, 0xe0000000u, c->jnl);
}

/* The wait execute makes between passes. A kernel time-out is not an error:
 * the next step tests the request's deadline. */
void waitBeforePass(HttpClient *c)
{
    HttpcSession *s = c->session;
    XUHndlp k = c->instance->kernel;
    XUTaskh task = k->xuTaskCurrent(k);
    // A thread without a current task waits on the kernel's root task. With neither, the function
    // returns without waiting and the next pass starts at once.
    if (task == nullptr)
        task = k->rootHndl;
    uint32_t mode = c->options->waitMode ? XU_WAIT_MODE2 : 0;
    XUEventh ev = s->waitEvent;
    // The request to wait is used up before any return below. A step that needs another wait has
    // to set waitPending again, and waitEvent too if it waits for an event.
    s->waitPending = 0;
    s->waitEvent = nullptr;
    if (task == nullptr)
        return;
    // A wait without an event is a plain pause. httpcSendBody asks for one when the upload
    // callback has nothing to give yet.
    if (ev == nullptr) {
        task->taskWait(task, 0, nullptr, nullptr, mode, HTTPC_PAUSE_MS);
        return;
    }
    int64_t now = static_cast<int64_t>(httpcNowMs(c));
    uint32_t timeout = XU_WAIT_FOREVER;
    if (s->deadline != 0) {
        if (now >= s->deadline) {
            stopEvents(c);
            return;
        }
        // The difference is above zero here because a reached deadline has returned already, so
        // the unsigned cast cannot wrap. With a deadline of 10000 and now at 9400 the wait is at
        // most 600 ms.
        timeout = static_cast<uint32_t>(s->deadline - now);
    }
    if (c->stateMachine->state == HTTPSTATE_EXPECT_100_CONT_WAIT && s->continueDeadline != 0) {
        // While a 100 Continue is awaited, the nearer of the two limits counts: 250 ms left here
        // beats 600 ms left for the request. A moment already past gives 0 instead of a negative
        // number that the cast would turn into a huge one.
        int64_t left = s->continueDeadline > now ? s->continueDeadline - now : 0;
        if (static_cast<uint64_t>(left) < timeout)
            timeout = static_cast<uint32_t>(left);
    }
    uint64_t index = 0;
    XUStatus st = task->taskWait(task, 1, &ev, &index, mode, timeout);
    if (st == XU_TIMEOUT)
        return;
    if (st != XU_OK) {
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        stopEvents(c);
        return;
    }
    // The event's bits are handed to the connection for the next step. After a time-out or a
    // failed wait, pendingEvents keeps its former value.
    uint32_t bits = ev->eventNetReset(ev, 0xffffffffu);
    ev->eventClear(ev);
    if (c->conn != nullptr)
        c->conn->pendingEvents = bits;
}

void freeText(HttpClient *c, XUChar **text, uint64_t *units)
{
    // The text must come from the client's pool. Pointer and length are cleared together, so a
    // second call finds nothing to release.
    if (*text != nullptr)
        xumRelease(c->pool, *text);
    *text = nullptr;
    *units = 0;
}

/* The body of a 3xx is withheld when asked, and when the redirect is
 * followed; so is that of a challenge that will be answered: the caller
 * gets the body of the final answer only. */
bool bodyWithheld(HttpClient *c)
{
    HttpcSession *s = c->session;
    // This test comes before the status class, so it withholds the body whatever the status code
    // is.
    if (httpStateAuthWillAnswer(c))
        return true;
    // Integer division picks the class: 302 / 100 is 3, and so is every code from 300 to 399.
    if (s->statusCode / 100 != 3)
        return false;
    /* a proxy's redirect of a CONNECT is not followed (statemachine.cc) */
    bool followed = c->options->followLocation && s->location != nullptr && !s->tunnelConnect;
    // A 3xx without a Location is not followed, so its body reaches the caller unless
    // ignoreBodyOn300 is set.
    return c->options->ignoreBodyOn300 || followed;
}

} // namespace

XUStatus httpcExecute(HttpClient *c)
{
    if (c == nullptr)
        return XU_ARGERROR;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"execute() Enter");
    // The client stays locked for the whole request. Past this point the loop is left by break,
    // not by return, so that the connection is released and the lock given back at the end.
    XUStatus st = httpcLockClient(c);
    if (st != XU_OK)
        return st;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"execute() Starting");
    httpStateReset(c);
    HttpcSession *s = c->session;
    uint32_t timeoutMs = c->options->timeoutMs;
    s->waitPending = 0;
    s->waitEvent = nullptr;
    // The sum is made in 64 bits, so a large 32-bit time-out cannot wrap. A time-out of 0 leaves
    // the deadline at 0, which waitBeforePass and the test in the loop take as no limit.
    s->deadline = timeoutMs != 0 ? static_cast<int64_t>(httpcNowMs(c)) + timeoutMs : 0;
    bool done = false;
    for (;;) {
        if (s->waitPending)
            waitBeforePass(c);
        // Tested after the wait and before the step, so a request whose time ran out while waiting
        // does not start another step.
        if (timeoutMs != 0 && static_cast<int64_t>(httpcNowMs(c)) >= s->deadline) {
            st = HTTPC_TIMEOUT;
            break;
        }
        st = httpStateRun(c);
        // The state machine can be done and still return an error. Such a request counts as failed
        // below, and its connection is not kept as a good one.
        if (httpStateIsDone(c)) {
            done = st == XU_OK;
            break;
        }
        if (st != XU_OK)
            break;
    }
    if (!done) {
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        if (c->conn != nullptr) {
            // A failed request may leave unread or half-sent bytes on the stream. The mark has to
            // be set before the release, while the client still has the connection at hand.
            c->conn->dead = 1;
            httpcReleaseConnection(c);
        }
    } else {
        httpcReleaseConnection(c);
    }
    httpcUnlockClient(c);
    return st;
}

XUStatus httpcResetTransfer(HttpClient *c)
{
    HttpcSession *s = c->session;
    freeText(c, &s->reasonPhrase, &s->reasonPhraseLength);
    freeText(c, &s->contentType, &s->contentTypeLength);
    freeText(c, &s->location, &s->locationLength);

    /* The four buffers stay and are emptied; the upload frame buffer is kept
     * for the next request. */
    if (c->readBuffer != nullptr)
        c->readBuffer->used = 0;
    // The buffers are tested because a client may not have them yet.
    if (c->lineBuffer != nullptr)
        httpcBufClear(c->lineBuffer);
    if (c->fieldLine != nullptr)
        httpcBufClear(c->fieldLine);
    c->fieldLineEndLength = 0;
    if (c->decodedLine != nullptr)
        c->decodedLine->used = 0;
    if (c->callbackLine != nullptr)
        c->callbackLine->used = 0;
    c->writeData = nullptr;
    c->writeLength = 0;
    c->readFuncStatus = 0;
    c->readStatus = 0;
    c->chunkBufUsed = 0;
    for (HttpcWriteVector &v : c->writeVectors)
        v = HttpcWriteVector{};
    c->writeVectorCount = 0;
    for (char &ch : c->chunkSizeText)
        ch = 0;
    c->readMore = 0;
    c->readFilled = 0;
    c->lineStart = nullptr;
    // readNext and lineStart point into readBuffer, which was emptied above, so they go together
    // with the count of available bytes.
    c->readNext = nullptr;
    c->readAvailable = 0;
    c->headerComplete = 0;
    c->lineEndLength = 0;
    // httpcSplitHeaderLines takes the line that brings this count to 1 as the status line. A count
    // left over from the last response would make it hold the new status line back as a field.
    c->headerLineCount = 0;
    c->uploadDone = 0;
    c->bytesSent = 0;
    c->continueReceived = 0;

    s->chunkedResponse = 0;
    s->contentLength = 0;
    s->contentCoding = HTTPC_CODING_IDENTITY;
    s->statusCode = 0;
    s->contentLengthGiven = 0;
    s->bodyUntilClose = 0;
    s->responseVersionMajor = 0;
    s->responseVersionMinor = 0;
    s->keepAliveSeen = 0;
    httpChunkReadReset(s->chunkDecoder);
    return XU_OK;
}

XUStatus httpcReadSome(HttpClient *c)
{
    HttpConnection *conn = c->conn;
    // Assume more will come. Further down, only a successful read of 0 bytes, the end of the
    // stream, clears this again.
    c->readMore = 1;
    c->readFilled = 0;
    // The last read stopped inside the TLS layer, so that work is continued before new data is
    // asked for. If it still wants input, the call returns XU_OK and the caller learns from
    // readStatus that nothing was read.
    if (c->readStatus == static_cast<uint32_t>(TCP_WANTREAD) ||
        c->readStatus == static_cast<uint32_t>(TCP_WOULDBLOCK)) {
        XUStatus st = httpConnContinueSSL(conn);
        if (st != XU_OK)
            return st;
        if (conn->tlsPending == static_cast<uint32_t>(TCP_WANTREAD)) {
            c->readStatus = static_cast<uint32_t>(TCP_WANTREAD);
            return XU_OK;
        }
    }
    HttpcBuffer *buf = c->readBuffer;
    uint64_t room = c->options->readBufferSize;
    // The buffer is not grown here, so the smaller size wins: an option of 16384 with a capacity
    // of 8192 reads at most 8192 bytes.
    if (room > buf->capacity)
        room = buf->capacity;
    uint64_t n = 0;
    XUStatus st = conn->readFn(conn, buf->data, room, &n);
    if (st == TCP_WANTREAD || st == TCP_WOULDBLOCK)
        n = 0;
    if (n > 0)
        httpcDumpWire(c, u">>>>>>", buf->data, n);
    c->readStatus = static_cast<uint32_t>(st);
    // In this case and the next one the buffer's fill and the read pointers are left alone. XU_OK
    // therefore does not mean that new bytes are there; readStatus tells.
    if (st == HTTPC_READ_AGAIN) {
        XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Read must be performed again.");
        return XU_OK;
    }
    if (st == TCP_WANTREAD || st == TCP_WOULDBLOCK)
        return XU_OK;
    if (n == 0 && st == XU_OK)
        c->readMore = 0;
    // A read that used all the room hints that more is waiting: 8192 of 8192 sets the flag, 8191
    // does not. The second test keeps a room of 0 from counting as filled.
    c->readFilled = n == room && n != 0;
    buf->used = n;
    XU_LOG_AT(c->logger, XU_LOG_TRACE, u"read %i bytes of data", static_cast<int>(n));
    // The new bytes are published before st is returned, so bytes that came along with an error
    // status can still be found.
    c->lineStart = buf->data;
    c->readNext = buf->data;
    c->readAvailable = n;
    return st;
}

XUStatus httpcSplitHeaderLines(HttpClient *c)
{
    XUStatus st = XU_OK;
    HttpcBuffer *line = c->lineBuffer;
    while (!c->headerComplete && c->readAvailable != 0 && st == XU_OK) {
        // Without a line feed the rest of the input is added to lineBuffer and the loop ends. The
        // next call goes on with it, so "Ho" and "st: x\r\n" from two reads become one line.
        int64_t lf = gvMemChr(c->readNext, c->readAvailable, '\n');
        uint64_t take = lf < 0 ? c->readAvailable : static_cast<uint64_t>(lf) + 1;
        if (line->used + take > HTTPC_MAX_HEADER_LINE) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Response header line longer than %i bytes",
                      static_cast<int>(HTTPC_MAX_HEADER_LINE));
            return HTTPC_BAD_HEADER_LINE;
        }
        st = httpcBufAppend(line, c->readNext, take);
        if (st != XU_OK)
            return st;
        c->readNext += take;
        c->readAvailable -= take;
        if (lf < 0)
            break;
        // The size test keeps a lone "\n" from being looked at before its first byte.
        c->lineEndLength = line->used >= 2 && line->data[line->used - 2] == '\r' ? 2 : 1;
        /* A CR that does not end the line would let the two ends of the
         * exchange see different lines. */
        if (gvMemChr(line->data, line->used - c->lineEndLength, '\r') >= 0) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Response header line holds a bare CR");
            return HTTPC_BAD_HEADER_LINE;
        }
        if (line->used <= 2) {
            // The last field is still held back and has to be parsed before the end of the header.
            // Body bytes that came in the same read stay in readNext and readAvailable.
            st = httpcFlushFieldLine(c);
            if (st != XU_OK)
                return st;
            XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Processing End Of Header");
            st = httpcParseHeaderLine(c);
            httpcBufClear(line);
            c->headerComplete = 1;
            return st;
        }
        // Folded lines are not counted in headerLineCount; foldInto limits them by the length of
        // the joined line. A failure there ends the loop through its test of st.
        if (c->headerLineCount > 0 && (line->data[0] == ' ' || line->data[0] == '\t')) {
            st = foldInto(c);
            httpcBufClear(line);
            continue;
        }
        // The status line is counted too, so one less than the limit is left for fields.
        if (++c->headerLineCount > HTTPC_MAX_HEADER_LINES) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Response header has more than %i lines",
                      HTTPC_MAX_HEADER_LINES);
            return HTTPC_BAD_HEADER_LINE;
        }
        // The status line is parsed at once and never held, which is why foldInto finds no field
        // right after it.
        if (c->headerLineCount == 1) {
            st = httpcParseHeaderLine(c);
            httpcBufClear(line);
            continue;
        }
        /* A field line waits for the next one: that may go on with it. */
        st = httpcFlushFieldLine(c);
        // The two buffers change places, so no bytes are copied. For "A: 1", "B: 2" and the blank
        // line: A is held, B's arrival has A parsed and B held, and the blank line has B parsed.
        c->lineBuffer = c->fieldLine;
        c->fieldLine = line;
        c->fieldLineEndLength = c->lineEndLength;
        // The local pointer has to follow the exchange, or the next line would be appended to the
        // held field.
        line = c->lineBuffer;
        httpcBufClear(line);
    }
    c->lineStart = c->readNext;
    return st;
}

XUStatus httpcFlushFieldLine(HttpClient *c)
{
    HttpcBuffer *held = c->fieldLine;
    if (held == nullptr || held->used == 0)
        return XU_OK;
    HttpcBuffer *line = c->lineBuffer;
    uint8_t end = c->lineEndLength;
    // The parser is given only the client, so the held line and its own ending take the place of
    // the current ones for the call. The held line may end in CRLF while the newer one ends in a
    // bare LF.
    c->lineBuffer = held;
    c->lineEndLength = c->fieldLineEndLength;
    XUStatus st = httpcParseHeaderLine(c);
    // Put back and emptied whatever the parser returned, so the caller's current line survives and
    // a held field is not parsed twice.
    c->lineBuffer = line;
    c->lineEndLength = end;
    httpcBufClear(held);
    return st;
}

XUStatus httpcDeliverData(HttpClient *c, const void *bytes, uint64_t length)
{
    // The debug callback comes before the tests below, so it sees body bytes that are withheld or
    // that have no data callback to go to.
    if (length != 0)
        httpcDebugNotify(c, HTTPC_DEBUG_DATA_IN, bytes, length);
    if (c->dataFunc == nullptr)
        return XU_OK;
    // A withheld body still returns XU_OK, so httpProcessData goes on counting its bytes and finds
    // its end.
    if (bodyWithheld(c)) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Not sending response body ");
        return XU_OK;
    }
    return c->dataFunc(c->dataUserData, bytes, length);
}

void httpcSignalEndOfBody(HttpClient *c)
{
    if (c->dataFunc == nullptr)
        return;
    if (bodyWithheld(c)) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Not sending response body ");
        return;
    }
    // A null pointer with length 0 marks the end of the body. The callback's return value is not
    // used.
    c->dataFunc(c->dataUserData, nullptr, 0);
}

XUStatus httpProcessData(HttpClient *c, const uint8_t *bytes, uint64_t length, uint8_t *more)
{
    HttpcSession *s = c->session;
    Loggerp lg = c->logger;
    XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - ENTER %i Bytes", static_cast<int>(length));
    // Chunked framing is looked at first, so a content length given as well plays no part. Each
    // way out of the function sets *more, failures included.
    if (s->chunkedResponse) {
        XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - processing chunked data");
        XUStatus st = httpChunkRead(c, bytes, length);
        *more = httpChunkReadMore(c);
        if (st != XU_OK) {
            /* The rest of the body cannot be found on this connection. */
            *more = 0;
            if (c->conn != nullptr)
                c->conn->dead = 1;
            return st;
        }
        if (*more)
            c->readMore = 1;
        else
            httpcSignalEndOfBody(c);
        return st;
    }
    // A part of length 0 passes, so an empty body with a coding named is no error. With rawContent
    // the caller gets the coded bytes as they are.
    if (length != 0 && s->contentCoding != HTTPC_CODING_IDENTITY && !c->options->rawContent) {
        /* A coded body handed over as it came would be taken for the real one. */
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Content coding %i of the response cannot be decoded",
                  s->contentCoding);
        *more = 0;
        if (c->conn != nullptr)
            c->conn->dead = 1;
        return HTTPC_BAD_CODING;
    }
    // With neither chunks nor a length, the body ends when the connection does. That cannot be
    // seen from the data, so *more stays 1 and no end is signalled here.
    if (!s->contentLengthGiven) {
        s->bodyUntilClose = 1;
        XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - Processing %i bytes out of ???",
                  static_cast<int>(length));
        XUStatus st = httpcDeliverData(c, bytes, length);
        s->bodyBytesRead += static_cast<int64_t>(length);
        XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - Total processed bytes is now %i",
                  static_cast<int>(s->bodyBytesRead));
        *more = 1;
        return st;
    }
    // Also true on the first call for a content length of 0, where 0 >= 0 ends the body without
    // delivering data.
    if (s->bodyBytesRead >= s->contentLength) {
        XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - Sending EOB");
        if (length != 0 && c->conn != nullptr)
            c->conn->dead = 1; /* bytes beyond the body: the stream is out of step */
        httpcSignalEndOfBody(c);
        *more = 0;
        return XU_OK;
    }
    // Above zero because of the test before. With a length of 100, 80 bytes read and 50 arriving,
    // 20 are left: 20 are delivered, the connection is marked dead and the count reaches 100.
    uint64_t left = static_cast<uint64_t>(s->contentLength - s->bodyBytesRead);
    uint64_t take = length;
    if (take > left) {
        /* Whatever follows the announced body is not part of it, and the
         * connection cannot be trusted for another response. */
        take = left;
        if (c->conn != nullptr)
            c->conn->dead = 1;
    }
    XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - Processing %llu bytes out of %llu",
              static_cast<unsigned long long>(take), static_cast<unsigned long long>(s->contentLength));
    XUStatus st = httpcDeliverData(c, bytes, take);
    s->bodyBytesRead += static_cast<int64_t>(take);
    XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - Total processed bytes is now %i",
              static_cast<int>(s->bodyBytesRead));
    if (s->bodyBytesRead < s->contentLength) {
        *more = 1;
        XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - More to read");
        return st;
    }
    XU_LOG_AT(lg, XU_LOG_TRACE, u"httpProcessData() - Sending EOB");
    // A callback that refused the last bytes gets no end signal; its status goes back to the
    // caller instead.
    if (st == XU_OK)
        httpcSignalEndOfBody(c);
    *more = 0;
    return st;
}

XUStatus httpcCallOnHeader(HttpClient *c, const XUChar *line, size_t length)
{
    // Without a callback the line counts as accepted.
    if (c->onHeader == nullptr)
        return XU_OK;
    return c->onHeader(c->onHeaderUserData, line, length);
}

XUStatus httpcSendBody(HttpClient *c)
{
    HttpcOptions *o = c->options;
    HttpcSession *s = c->session;
    HttpConnection *conn = c->conn;
    uint64_t written = 0;
    XUStatus st = XU_OK;
    // An earlier TLS write is unfinished. It is completed before anything new is sent, and then
    // the whole block put aside in tlsBuffered counts as written and joins the accounting below.
    if (conn->tlsPending != 0) {
        st = httpConnContinueSSL(conn);
        if (st != XU_OK)
            return st;
        if (conn->tlsPending != 0)
            return XU_OK;
        written = s->tlsBuffered;
        s->tlsBuffered = 0;
    } else {
        if (o->dataSize == 0) {
            c->uploadDone = 1;
            return XU_OK;
        }
        // The source is asked only when the last block is fully sent; otherwise the rest of that
        // block goes out first.
        if (c->writeLength == 0) {
            size_t size = 0;
            XUStatus rs;
            if (c->readFunc != nullptr) {
                // The upload borrows the receive buffer, so the block must stay untouched there
                // until it is written.
                HttpcBuffer *buf = c->readBuffer;
                if (buf->capacity < o->readBufferSize) {
                    rs = httpcBufReserve(buf, o->readBufferSize);
                    if (rs != XU_OK)
                        return rs;
                }
                size = o->readBufferSize;
                rs = c->readFunc(c->readUserData, buf->data, &size);
                // The size comes back from the callback. A larger one than was offered would make
                // the write run past the end of the buffer.
                if (size > o->readBufferSize) {
                    XU_LOG_AT(c->logger, XU_LOG_ERROR,
                              u"Read callback reported %lld bytes for a buffer of %lld",
                              static_cast<long long>(size), static_cast<long long>(o->readBufferSize));
                    return XU_ARGERROR;
                }
                c->writeData = buf->data;
            } else if (c->readFunc2 != nullptr) {
                const void *data = nullptr;
                // Only the pointer is kept, so the callback's memory has to stay valid until the
                // block is sent, which may take several calls.
                rs = c->readFunc2(c->readUserData, &data, &size);
                c->writeData = static_cast<const uint8_t *>(data);
                if (c->writeData == nullptr)
                    size = 0;
            } else if (o->uploadData != nullptr) {
                c->writeData = static_cast<const uint8_t *>(o->uploadData);
                size = static_cast<size_t>(o->dataSize);
                // Memory given in the options goes out as one block, marked as the last, so the
                // upload is done once it is sent.
                rs = HTTPC_END_OF_DATA;
            } else {
                return HTTPC_NO_UPLOAD_SOURCE;
            }
            // Kept in the client because the block may need more than one call; the end of the
            // function reads it when the last byte is out.
            c->readFuncStatus = static_cast<uint32_t>(rs);
            if (rs != XU_OK && rs != HTTPC_END_OF_DATA)
                return rs;
            if (size == 0 && rs == XU_OK && c->bytesSent < o->dataSize) {
                /* Nothing yet, more to come: asked again after a pause,
                 * until the request's time is up. */
                XU_LOG_AT(c->logger, XU_LOG_TRACE, u"The upload callback has nothing yet");
                s->waitPending = 1;
                return XU_OK;
            }
            c->writeLength = size;
        }
        // A source that ends with an empty block skips the write and goes straight to the checks
        // at the end.
        if (c->writeLength != 0) {
            st = httpWrite(c, c->writeData, c->writeLength, &written);
            if (written > 0)
                httpcDebugNotify(c, HTTPC_DEBUG_DATA_OUT, c->writeData, written);
            if (st == TCP_WANTWRITE) {
                XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"ssl incomplete write of %i data. %i buffered",
                          static_cast<int>(c->writeLength), static_cast<int>(written));
                // The whole block is put aside, not just the part reported as written. bytesSent
                // stays unchanged until the TLS write is complete.
                s->tlsBuffered = c->writeLength;
                conn->tlsPending = static_cast<uint32_t>(TCP_WANTWRITE);
                return XU_OK;
            }
            if (st != XU_OK)
                return st;
        }
    }
    c->bytesSent += static_cast<int64_t>(written);
    if (written < c->writeLength) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"httpWrite: %i bytes written of %i",
                  static_cast<int>(written), static_cast<int>(c->writeLength));
        // With 400 of 1000 bytes written, the pointer moves on by 400 and 600 stay for the next
        // call, which then does not ask the source.
        c->writeData += written;
        c->writeLength -= written;
        return st;
    }
    c->writeData = nullptr;
    c->writeLength = 0;
    if (c->readFuncStatus == static_cast<uint32_t>(HTTPC_END_OF_DATA)) {
        c->uploadDone = 1;
        // The source ended before the announced size, say 900 of 1000 bytes, so the server would
        // still wait for the rest. That is an error even though uploadDone is set.
        if (c->bytesSent < o->dataSize) {
            XU_LOG_MSG(c->logger, XU_LOG_ERROR, HTTPC_MSG_UPLOAD_SIZES,
                       static_cast<long long>(o->dataSize), static_cast<long long>(c->bytesSent));
            return HTTPC_UPLOAD_SHORT;
        }
        return XU_OK;
    }
    // The announced size is reached although the source did not report its end. The upload stops
    // here, so the source is not asked for bytes beyond that size.
    if (c->bytesSent >= o->dataSize) {
        XU_LOG_MSG(c->logger, XU_LOG_WARN, HTTPC_MSG_UPLOAD_NO_END);
        c->uploadDone = 1;
    }
    return XU_OK;
}

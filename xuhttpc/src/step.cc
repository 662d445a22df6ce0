/*
 * step.cc - step handles: a caller drives one client's request piece by
 * piece instead of handing it to execute. It starts the request, runs
 * single passes, pulls body bytes into its own buffer, pushes upload bytes
 * from its own memory, and finishes the request.
 *
 * For the length of one read or write call the handle puts its own body
 * sink or upload source in place of the client's callbacks; the client's
 * callbacks are back when the call returns, on every path. Body bytes that
 * do not fit the caller's buffer wait in the handle's overflow buffer for
 * the next read.
 *
 * No lock is taken: every operation, and every callback it causes, runs on
 * the caller's thread, which must not use the client otherwise meanwhile.
 */
#include <cstring>

#include "connection.h"
#include "httpc.h"
#include "httpcbuffer.h"

namespace {

/* Where httpcStepRead's body bytes go during one call. */
struct ReadSink {
    uint8_t *dest;
    uint64_t capacity;
    uint64_t placed;
    HttpcBuffer *overflow;
    uint8_t ended;
};

/* What httpcStepWrite hands to the upload writers during one call. */
struct WriteSource {
    const uint8_t *data;
    uint64_t length;
    uint8_t last;
};

/* A chunk's size line is made from a 32-bit signed value: larger writes go
 * out in slices of this size. */
constexpr uint64_t kSlice = 1u << 30;

XUStatus httpcStepSinkData(void *userData, const void *bytes, size_t n)
{
    auto *sink = static_cast<ReadSink *>(userData);
    if (bytes == nullptr) {
        if (n == 0)
            sink->ended = 1;
        return XU_OK;
    }
    uint64_t room = sink->capacity - sink->placed;
    uint64_t take = n < room ? n : room;
    if (take != 0) {
        std::memcpy(sink->dest + sink->placed, bytes, take);
        sink->placed += take;
    }
    if (n > take) {
        /* A failed append fails the read: no body byte is dropped unnoticed. */
        XUStatus st = gvBufAppend(reinterpret_cast<gvBuf *>(sink->overflow),
                                  static_cast<const uint8_t *>(bytes) + take, n - take);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

XUStatus httpcStepSourceData(void *userData, const void **data, size_t *length)
{
    auto *src = static_cast<WriteSource *>(userData);
    uint64_t take = src->length < kSlice ? src->length : kSlice;
    *data = src->data;
    *length = take;
    src->data += take;
    src->length -= take;
    return src->last && src->length == 0 ? HTTPC_END_OF_DATA : XU_OK;
}

/* Before each pass: the wait the machine asked for, then the deadline. */
XUStatus prePass(HttpClient *c)
{
    HttpcSession *s = c->session;
    if (s->waitPending) {
        /* A deadline met during the wait shows in the test below. */
        httpcWaitEvent(c, HTTPC_PAUSE_MS, s->waitEvent);
        s->waitPending = 0;
        s->waitEvent = nullptr;
    }
    if (c->options->timeoutMs != 0 && static_cast<int64_t>(httpcNowMs(c)) >= s->deadline)
        return HTTPC_TIMEOUT;
    return XU_OK;
}

/* A request that failed or is over gives its connection up: to the cache
 * when it is usable, else closed. */
void tail(HttpClient *c, XUStatus st)
{
    if ((st == XU_OK && !httpStateIsDone(c)) || c->conn == nullptr)
        return;
    if (st != XU_OK)
        c->conn->dead = 1;
    httpcReleaseConnection(c);
}

/* One advance: passes up to the next point where data may flow (or the
 * end); a failure completes the request with the error completion. */
XUStatus executeUntil(HttpClient *c)
{
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"executeUntil Starting");
    XUStatus st;
    for (;;) {
        st = prePass(c);
        if (st != XU_OK)
            break;
        st = httpStateRun(c);
        if (st != XU_OK || httpStateIsWaitPoint(c) || httpStateIsDone(c))
            break;
    }
    if (st != XU_OK) {
        httpStateAbort(c);
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
    }
    tail(c, st);
    return st;
}

XUStatus httpcStepSetClient(StepHandle *step, HttpClient *client)
{
    XU_LOG_AT(step->logger, XU_LOG_DEBUG, u"setting client to %p", static_cast<void *>(client));
    step->client = client;
    return XU_OK;
}

HttpClient *httpcStepGetClient(StepHandle *step) { return step->client; }

XUStatus httpcStepDestroy(void *self)
{
    auto *step = static_cast<StepHandle *>(self);
    if (step == nullptr)
        return XU_OK;
    httpcBufDestroy(step->overflow);
    xumRelease(step->instance->pool, step);
    return XU_OK;
}

XUStatus executeStep(StepHandle *step)
{
    HttpClient *c = step->client;
    if (c == nullptr) {
        XU_LOG_AT(step->logger, XU_LOG_ERROR, u"No client set on step handle");
        return HTTPC_NO_CLIENT;
    }
    XU_LOG_AT(step->logger, XU_LOG_DEBUG, u"executeStep Starting");
    step->bodyEnded = 0;
    /* Bytes held from an earlier request are not this one's body. */
    step->overflow->used = 0;
    step->overflowOffset = 0;
    /* A request abandoned half way leaves its connection in an unknown
     * place of the stream: it is not reused. */
    if (c->conn != nullptr) {
        c->conn->dead = 1;
        httpcReleaseConnection(c);
    }
    httpStateReset(c);
    HttpcSession *s = c->session;
    s->waitPending = 0;
    s->waitEvent = nullptr;
    uint32_t timeoutMs = c->options->timeoutMs;
    s->deadline = timeoutMs != 0 ? static_cast<int64_t>(httpcNowMs(c)) + timeoutMs : 0;
    XUStatus st = httpStateRun(c);
    if (st != XU_OK)
        return st;
    return httpStateRun(c);
}

XUStatus httpcStepRun(StepHandle *step, uint8_t *done)
{
    HttpClient *c = step->client;
    if (c == nullptr) {
        if (done != nullptr)
            *done = 0;
        return HTTPC_NO_CLIENT;
    }
    XUStatus st = prePass(c);
    if (st == XU_OK)
        st = httpStateRun(c);
    if (st != XU_OK)
        httpStateAbort(c);
    if (done != nullptr)
        *done = httpStateIsDone(c);
    return st;
}

XUStatus httpcStepRead(StepHandle *step, void *buffer, size_t *length)
{
    if (length == nullptr)
        return XU_ARGERROR;
    HttpClient *c = step->client;
    uint64_t room = *length;
    *length = 0;
    if (c == nullptr)
        return HTTPC_NO_CLIENT;
    if (buffer == nullptr || room == 0)
        return XU_ARGERROR;
    auto *dest = static_cast<uint8_t *>(buffer);

    /* Held bytes first. */
    uint64_t placed = 0;
    HttpcBuffer *overflow = step->overflow;
    if (overflow->used > step->overflowOffset) {
        uint64_t held = overflow->used - step->overflowOffset;
        if (held >= room) {
            std::memcpy(dest, overflow->data + step->overflowOffset, room);
            step->overflowOffset += room;
            if (step->overflowOffset == overflow->used) {
                overflow->used = 0;
                step->overflowOffset = 0;
            }
            *length = room;
            return step->bodyEnded && overflow->used == 0 ? HTTPC_END_OF_DATA : XU_OK;
        }
        std::memcpy(dest, overflow->data + step->overflowOffset, held);
        overflow->used = 0;
        step->overflowOffset = 0;
        placed = held;
        if (step->bodyEnded) {
            *length = placed;
            return HTTPC_END_OF_DATA;
        }
    }
    /* The body has ended (or none is coming) and nothing is held. */
    if (placed == 0 && (step->bodyEnded || (c->headerComplete && !c->readMore)))
        return HTTPC_END_OF_DATA;
    if (httpStateIsDone(c)) {
        *length = placed;
        return placed != 0 ? XU_OK : HTTPC_NO_CLIENT;
    }

    ReadSink sink{dest, room, placed, overflow, 0};
    httpcDataFunc savedFunc = c->dataFunc;
    void *savedData = c->dataUserData;
    uint64_t savedSize = c->options->readBufferSize;
    c->dataFunc = httpcStepSinkData;
    c->dataUserData = &sink;
    /* Each socket read takes at most what is left of the caller's room,
     * and never more than the read buffer holds. */
    uint64_t readRoom = room - placed;
    if (c->readBuffer != nullptr && readRoom > c->readBuffer->capacity)
        readRoom = c->readBuffer->capacity;
    c->options->readBufferSize = readRoom;

    XUStatus st = executeUntil(c);
    /* Once the body has ended the request runs on to its end, so that the
     * connection is given back. */
    while (st == XU_OK && !httpStateIsDone(c) && (sink.placed == 0 || sink.ended))
        st = executeUntil(c);

    c->dataFunc = savedFunc;
    c->dataUserData = savedData;
    c->options->readBufferSize = savedSize;
    *length = sink.placed;
    if (sink.ended) {
        step->bodyEnded = 1;
        return overflow->used == 0 ? HTTPC_END_OF_DATA : st;
    }
    /* A response without a body (204, 304, HEAD) ends with the request. */
    if (st == XU_OK && sink.placed == 0 && httpStateIsDone(c) && c->headerComplete &&
        !c->readMore)
        return HTTPC_END_OF_DATA;
    return st;
}

XUStatus httpcStepWrite(StepHandle *step, const void *data, size_t length)
{
    HttpClient *c = step->client;
    if (c == nullptr)
        return HTTPC_NO_CLIENT;
    if (httpStateIsDone(c))
        return HTTPC_NO_CLIENT;
    if (data == nullptr && length != 0)
        return XU_ARGERROR;
    if (data != nullptr && length == 0)
        return XU_OK; /* nothing to send; an empty piece would end the body */
    int64_t dataSize = c->options->dataSize;
    int64_t target = c->bytesSent + static_cast<int64_t>(length);
    if (dataSize > 0 && target > dataSize) {
        /* Bytes past the announced length would be read as the next
         * response's start by the server. */
        XU_LOG_AT(c->logger, XU_LOG_ERROR, u"Writing %lld bytes would pass the announced %lld",
                  static_cast<long long>(target), static_cast<long long>(dataSize));
        return XU_ARGERROR;
    }

    WriteSource src{static_cast<const uint8_t *>(data), length, data == nullptr};
    if (dataSize > 0 && target >= dataSize)
        src.last = 1;
    httpcReadFunc savedRead = c->readFunc;
    httpcReadFunc2 savedRead2 = c->readFunc2;
    void *savedData = c->readUserData;
    c->readFunc = nullptr;
    c->readFunc2 = httpcStepSourceData;
    c->readUserData = &src;

    XUStatus st = executeUntil(c);
    while (st == XU_OK && c->bytesSent < target && !httpStateIsDone(c))
        st = executeUntil(c);
    if (src.last)
        while (st == XU_OK && !httpcUploadFinished(c) && !httpStateIsDone(c))
            st = executeUntil(c);

    c->readFunc = savedRead;
    c->readFunc2 = savedRead2;
    c->readUserData = savedData;
    return st;
}

XUStatus httpcStepFinish(StepHandle *step)
{
    HttpClient *c = step->client;
    if (c == nullptr)
        return HTTPC_NO_CLIENT;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"httpcStepFinish Starting");
    XUStatus st = XU_OK;
    while (!httpStateIsDone(c)) {
        st = prePass(c);
        if (st != XU_OK)
            break;
        st = httpStateRun(c);
        if (st != XU_OK)
            break;
    }
    if (st != XU_OK)
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
    tail(c, st);
    return st;
}

} // namespace

StepHandle *httpcCreateStep(HttpcInstance *inst, XUJnlh jnl)
{
    if (inst == nullptr)
        return nullptr;
    if (jnl == nullptr)
        jnl = inst->kernel->defaultJnl;
    auto *step = static_cast<StepHandle *>(xumAlloc(inst->pool, sizeof(StepHandle), XU_MEM_ZERO));
    HttpcBuffer *overflow = step != nullptr ? httpcBufCreate(inst->pool) : nullptr;
    if (overflow == nullptr) {
        if (step != nullptr)
            xumRelease(inst->pool, step);
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return nullptr;
    }
    step->generic.oven = XU_GENERIC_TAG;
    step->generic.destroy = httpcStepDestroy;
    step->httpcStepSetClient = httpcStepSetClient;
    step->httpcStepGetClient = httpcStepGetClient;
    step->executeStep = executeStep;
    step->httpcStepRun = httpcStepRun;
    step->httpcStepRead = httpcStepRead;
    step->httpcStepWrite = httpcStepWrite;
    step->httpcStepFinish = httpcStepFinish;
    step->instance = inst;
    XULogFacility *f = inst->kernel->logFacility;
    if (f != nullptr)
        step->logger = logGetLogger(f, u"App.xu.HTTPC", 12);
    step->overflow = overflow;
    return step;
}

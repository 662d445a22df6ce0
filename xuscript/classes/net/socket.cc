/*
 * socket.cc - the Socket class of xuscript.lang: TCP connections over the
 * socket extension xuitcp, plain or (made with a settings Dictionary) TLS.
 *
 * Bytes move through one transfer loop that asks xuitcp for the rest until
 * none is left; on a TLS socket a TLS status sends it through the readiness
 * wait first. The end of the stream is a failure (xuitcp's mode 0). Most
 * transfer failures answer FALSE or NULL and keep xuitcp's detail in
 * lastError; bad arguments and a missing socket are statuses.
 *
 * A settings Socket runs the TLS client handshake in connect, verifying the
 * server's certificate chain and its name (the host connected to) unless
 * the settings turn that off, and never sends in clear: a failed handshake
 * answers FALSE and closes the connection.
 */
#include "socket.h"

#include "../lang/lang_classes_ext.h"
#include "../system/lock_event.h"
#include "objects.h"
#include "scstring.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace xuscnet {

// Has to run before socketNewHandle, which calls through tcpOf(s). A context without a kernel and
// a failed load both leave s->tcp NULL and answer XU_NOTFOUND.
XUStatus socketLoadTcp(XUScriptContext *context, XUScriptSocket *s)
{
    XUHndlp kernel = contextKernel(context);
    s->tcp = kernel != nullptr ? xuExtensionLoad(kernel, u"xuitcp", 6, nullptr) : nullptr;
    return s->tcp != nullptr ? XU_OK : XU_NOTFOUND;
}

// Needs s->tcp loaded. NULL means xuitcp refused; the detail then goes where errorOf(s) points,
// and the caller chooses the status.
XUTcpSocket *socketNewHandle(XUScriptSocket *s, const char *name)
{
    /* 32 bytes: family, stream, TCP, then zeros (mode 0). */
    struct {
        XUTcpSockCreateParms parms;
        uint8_t zero[16];
    } record{};
    // A version other than 4 or 6 is not rejected: it asks for TCP_AF_UNSPEC. An ipVersion of 0,
    // for example, falls through both tests and leaves the family open.
    record.parms.family = s->ipVersion == 4   ? TCP_AF_INET
                          : s->ipVersion == 6 ? TCP_AF_INET6
                                              : TCP_AF_UNSPEC;
    record.parms.type = 1;
    record.parms.protocol = 6;
    return tcpOf(s)->tcpSockCreate(tcpOf(s), &record.parms, errorOf(s), nullptr, name);
}

namespace {

// The order is tied to XUScriptSocket::events: index i here is the bit for events[i], so 0 is
// error, 1 is read and 2 is write. Changing one order without the other would release the wrong
// event.
constexpr uint32_t kEventMasks[3] = {TCP_MASK_ERROR, TCP_MASK_READ, TCP_MASK_WRITE};

/* How long one slice of a wait lasts when a cancel event is watched. */
constexpr int64_t kWaitSliceMs = 100;

} // namespace

// Ends the registrations named in mask, which may combine several bits, and releases the reference
// s holds on each of those events. Slots outside the mask and empty slots are left alone.
void socketForgetEvents(XUScriptContext *context, XUScriptSocket *s, uint32_t mask)
{
    // xuitcp has to let go of the events before the loop below releases them, or it could still
    // post to an event that is gone. Without a handle there is nothing to unregister, but the
    // references are still released.
    if (s->socket != nullptr && s->tcp != nullptr)
        tcpOf(s)->tcpEventUnregister(tcpOf(s), s->socket, mask, 0);
    for (int i = 0; i < 3; ++i) {
        if ((mask & kEventMasks[i]) == 0 || s->events[i] == nullptr)
            continue;
        // The slot is emptied before the release, so s no longer points at the event while
        // releaseObject runs.
        XUScriptObject *event = s->events[i];
        s->events[i] = nullptr;
        releaseObject(context, event);
    }
}

void socketDropHandle(XUScriptContext *context, XUScriptSocket *s)
{
    // The events go first, because unregistering needs the handle that is destroyed next. Clearing
    // s->socket afterwards makes a second call harmless and lets the script methods see that there
    // is no socket.
    socketForgetEvents(context, s, TCP_MASK_ERROR | TCP_MASK_READ | TCP_MASK_WRITE);
    if (s->socket != nullptr)
        tcpSockDestroy(s->socket);
    s->socket = nullptr;
}

// Waits until the set reports something ready, the thread is cancelled, the budget runs out or
// xuitcp fails. A NULL leftMs means no time limit. Otherwise *leftMs is reduced by the time spent,
// so a caller can pass the same variable to several waits and bound their sum.
XUStatus socketWait(XUScriptContext *context, XUTcpSelect *set, int64_t *leftMs)
{
    using Clock = std::chrono::steady_clock;
    XUEventh cancel = context->threadCancel;
    for (;;) {
        // Tested before the budget, so a cancel wins over a time-out when both hold.
        if (xuscEventPosted(cancel))
            return SCRIPT_CANCELLED;
        if (leftMs != nullptr && *leftMs <= 0)
            return XU_TIMEOUT;
        // The set knows nothing of the cancel event, so with one present the wait is cut into
        // slices and the event is looked at between them. With 250 ms left the slices are about
        // 100, 100 and 50 ms, then XU_TIMEOUT. Without a cancel event one wait takes the whole
        // budget, or -1 when there is none.
        int64_t slice = cancel != nullptr ? kWaitSliceMs : -1;
        if (leftMs != nullptr)
            slice = slice < 0 ? *leftMs : std::min(slice, *leftMs);
        Clock::time_point start = Clock::now();
        uint32_t count = 1;
        XUStatus st = tcpWaitSetWait(set, nullptr, nullptr, &count, static_cast<int32_t>(slice),
                                     nullptr, 0);
        // At least 1 ms is charged per round. A wait that returns in under a millisecond would
        // otherwise round to 0, and the loop could go on without the budget shrinking. The charge
        // is made before the status is looked at, so a successful wait costs time too.
        if (leftMs != nullptr)
            *leftMs -= std::max<int64_t>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                       .count());
        if (st != XU_OK)
            return st;
        // A count of 0 means the slice ended with nothing ready: go round again and look at the
        // cancel event and the budget.
        if (count > 0)
            return XU_OK;
    }
}

void socketFreeSettings(XUScriptSocket *s)
{
    // The texts must go back to the pool they came from; createWithSettings has them made in
    // object->pool, which is this same pool. The fields are cleared afterwards so that a later
    // call has no old pointers to free.
    SettingTexts texts{s->tlsKeys, s->tlsValues, s->tlsCount};
    freeSettings(s->object.pool, &texts);
    s->tlsKeys = nullptr;
    s->tlsValues = nullptr;
    s->tlsCount = 0;
}

// The record borrows its pointers: the names and values stay owned by s, and peer by the caller.
// Both have to stay in place while xuitcp uses the record.
XUTcpTlsParms socketTlsRecord(XUScriptSocket *s, uint32_t role, const XUChar *peer,
                              size_t peerUnits)
{
    XUTcpTlsParms record{};
    record.version = 1;
    record.count = s->tlsCount;
    record.names = s->tlsKeys;
    record.values = s->tlsValues;
    record.role = role;
    record.serverName = peer;
    record.serverNameUnits = peerUnits;
    record.flag48 = 1;
    return record;
}

// Carries a TLS operation that stopped for readiness through to its end. A status other than the
// two TCP_WANT ones is returned as it came, so callers can pass the result of a TLS call without
// testing it first. Needs s->waitSet, which createWithSettings makes.
XUStatus socketTlsWait(XUScriptContext *context, XUScriptSocket *s, XUStatus status,
                       uint32_t *detail, int64_t *leftMs)
{
    uint32_t scratch = 0;
    // One operation can need several rounds in either direction: a handshake may want to write,
    // then read, then write again. All rounds draw on the same leftMs.
    while (status == TCP_WANTWRITE || status == TCP_WANTREAD) {
        // An error event a script registered on this socket is unregistered and released here, so
        // it is no longer in place after a TLS wait. The error condition is watched through the
        // wait set instead.
        socketForgetEvents(context, s, TCP_MASK_ERROR);
        // The set is refilled in each round because the direction can change; a leftover entry for
        // the other direction could end the wait too early.
        tcpWaitSetClear(s->waitSet, 0);
        uint32_t mask = TCP_MASK_ERROR | (status == TCP_WANTWRITE ? TCP_MASK_WRITE : TCP_MASK_READ);
        tcpWaitSetAdd(s->waitSet, s->socket, mask, nullptr);
        XUStatus waited = socketWait(context, s->waitSet, leftMs);
        if (waited != XU_OK)
            return waited;
        // Its status drives the loop: another TCP_WANT value means one more wait, and the rest is
        // the outcome of the operation.
        status = tcpSockContinueTLS(s->socket, detail != nullptr ? detail : &scratch, nullptr);
    }
    return status;
}

} // namespace xuscnet

namespace {

using namespace xuscnet;

/* ------------------------------------------------------- constructors */

XUStatus createPlain(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *)
{
    XUScriptSocket *s = asSocket(object);
    XUStatus st = socketLoadTcp(context, s);
    if (st != XU_OK)
        return st;
    // The row without arguments gives IPv4; the value of the other row is taken unchecked, and
    // socketNewHandle maps it to a family.
    s->ipVersion = numargs >= 1 ? static_cast<int32_t>(args[0].intValue) : 4;
    s->socket = socketNewHandle(s, "XUScriptSocket");
    if (s->socket == nullptr) {
        // The extension is given up here and the pointer cleared, so that socketDestroy, should it
        // run on this object, does not destroy it a second time.
        xuObjectDestroy(s->tcp);
        s->tcp = nullptr;
        return XU_FAILED;
    }
    return XU_OK;
}

XUStatus createWithSettings(XUScriptContext *context, XUScriptObject *object, cVal *args,
                            int numargs, cVal *)
{
    XUScriptSocket *s = asSocket(object);
    if (numargs < 1)
        return XU_ARGERROR;
    // The Dictionary is the last argument in both forms, so the version is present just when there
    // are two: (6, settings) reads 6 from args[0] and the settings from args[1], while (settings)
    // alone means 4.
    s->ipVersion = numargs >= 2 ? static_cast<int32_t>(args[0].intValue) : 4;
    XUStatus st = socketLoadTcp(context, s);
    if (st != XU_OK)
        return st;
    XUScriptObject *dictionary = args[numargs - 1].objectValue;
    SettingTexts texts;
    st = settingsFromDictionary(context, dictionary, object->pool, &texts);
    // Stored before the status is tested: whatever settingsFromDictionary left in texts then
    // belongs to s, where socketFreeSettings finds it even after a failure.
    s->tlsKeys = texts.keys;
    s->tlsValues = texts.values;
    s->tlsCount = texts.count;
    if (st != XU_OK)
        return st;
    s->socket = socketNewHandle(s, "XUScriptSSLSocket");
    if (s->socket == nullptr)
        return XU_FAILED;
    // TLS reads and writes must return rather than block, because the waiting is done in
    // socketTlsWait, where the cancel event and the time budget are seen.
    tcpSockSetOption(s->socket, TCP_OPT_NONBLOCKING, 1);
    static const uint8_t kZeros[24] = {};
    // Besides serving the waits, a non-NULL waitSet is what marks a TLS socket: PlainWait,
    // transfer and socketConnect all test it to choose their path.
    s->waitSet = tcpWaitSetCreate(s->tcp, kZeros, nullptr, nullptr);
    return s->waitSet != nullptr ? XU_OK : XU_FAILED;
}

XUStatus socketDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptSocket *s = asSocket(object);
    // The extension has to go last, since dropping the handle still calls through s->tcp to
    // unregister the events. The tests for NULL let this run on an object whose constructor
    // stopped half-way.
    socketFreeSettings(s);
    socketDropHandle(context, s);
    if (s->waitSet != nullptr)
        tcpSelectDestroy(s->waitSet);
    s->waitSet = nullptr;
    if (s->tcp != nullptr)
        xuObjectDestroy(s->tcp);
    s->tcp = nullptr;
    return XU_OK;
}

/* ------------------------------------------------------ the transfers */

/* The wait of a plain (blocking) socket for readiness, made only when the
 * thread can be cancelled: the read or write it precedes then does not
 * block where the cancel could not reach it. */
class PlainWait {
public:
    PlainWait(XUScriptContext *context, XUScriptSocket *s, uint32_t mask)
        : context_(context), s_(s), mask_(mask)
    {
    }
    // As a destructor it frees the set on each way out of transfer, including failures and a
    // cancel.
    ~PlainWait()
    {
        if (set_ != nullptr)
            tcpSelectDestroy(set_);
    }
    PlainWait(const PlainWait &) = delete;
    PlainWait &operator=(const PlainWait &) = delete;

    // Answers XU_OK at once for a TLS socket, whose waits are in socketTlsWait, and for a thread
    // without a cancel event, where the read or write may simply block.
    XUStatus wait()
    {
        if (s_->waitSet != nullptr || context_->threadCancel == nullptr)
            return XU_OK;
        // Made on the first wait and kept for the later rounds of the same transfer, as socket and
        // direction do not change in between. A transfer of 0 bytes never gets here and so makes
        // no set.
        if (set_ == nullptr) {
            static const uint8_t kZeros[24] = {};
            set_ = tcpWaitSetCreate(s_->tcp, kZeros, nullptr, nullptr);
            if (set_ == nullptr)
                return XU_NOMEM;
            tcpWaitSetAdd(set_, s_->socket, mask_ | TCP_MASK_ERROR, nullptr);
        }
        // No time limit: this ends when the socket is ready, when the thread is cancelled or when
        // the wait itself fails.
        return socketWait(context_, set_, nullptr);
    }

private:
    XUScriptContext *context_;
    XUScriptSocket *s_;
    uint32_t mask_;
    XUTcpSelect *set_ = nullptr;
};

/* Moves count bytes at position (reading or writing) until all moved. */
XUStatus transfer(XUScriptContext *context, XUScriptSocket *s, bool reading, uint8_t *position,
                  uint64_t count)
{
    // Created outside the loop so that its wait set serves all rounds. The loop returns XU_OK with
    // the full count moved; on another status part of the bytes may already have been moved, and
    // the caller is not told how many.
    PlainWait ready(context, s, reading ? TCP_MASK_READ : TCP_MASK_WRITE);
    while (count > 0) {
        XUStatus waited = ready.wait();
        if (waited != XU_OK)
            return waited;
        // n goes in as the room left and comes back as the bytes moved. With count 1000 and a
        // first read of 400, position moves on by 400 and the next round asks for 600.
        uint64_t n = count;
        XUStatus st = reading ? tcpSockRead(s->socket, position, &n, 0, errorOf(s), nullptr)
                              : tcpSockWrite(s->socket, position, &n, 0, errorOf(s), nullptr);
        if (st != XU_OK && st != TCP_WANTWRITE && st != TCP_WANTREAD)
            return st;
        // The two TCP_WANT statuses are not failures. On a TLS socket the pending operation is
        // carried to its end before the bytes are counted.
        if (st != XU_OK && s->waitSet != nullptr) {
            st = socketTlsWait(context, s, st);
            if (st != XU_OK)
                return st;
        }
        // count is unsigned, so an n larger than count would wrap it to a huge value and run
        // position past the buffer.
        if (n > count)
            n = count;
        position += n;
        count -= n;
    }
    return XU_OK;
}

/* ------------------------------------------------------- connecting */

/* How long a client TLS handshake may take without a receive time-out. */
constexpr int64_t kHandshakeMs = 60000;

/* The TLS client handshake of a settings Socket just connected to host:
 * bounded by the receive time-out option when it is set, else by a
 * minute, so a silent peer cannot hold the connect for ever. */
XUStatus clientHandshake(XUScriptContext *context, XUScriptSocket *s, const XUString *host)
{
    XUStatus st = XU_OK;
    uint32_t *err = errorOf(s);
    int32_t receiveMs = 0;
    // One budget covers both the rest of the connect and the handshake. With a receive time-out of
    // 5000 ms and a connect that takes 1200 ms, about 3800 ms are left for TLS. An unset, zero or
    // unreadable option gives kHandshakeMs.
    int64_t leftMs = tcpSockGetOption(s->socket, TCP_OPT_RCVTIMEO, &receiveMs) == XU_OK &&
                             receiveMs > 0
                         ? receiveMs
                         : kHandshakeMs;
    if (*err == TCP_EINPROGRESS || *err == TCP_EWOULDBLOCK) {
        /* Connecting goes on without us: wait until it is done. */
        tcpWaitSetClear(s->waitSet, 0);
        // A connect in progress reports its end as writable; the error bit is there so that a
        // refused one ends the wait as well.
        tcpWaitSetAdd(s->waitSet, s->socket, TCP_MASK_WRITE | TCP_MASK_ERROR, nullptr);
        st = socketWait(context, s->waitSet, &leftMs);
        int32_t pending = 0;
        // Readiness says the connect is over, not that it worked. The socket's pending error tells
        // the two apart; a non-zero one becomes the detail in lastError and the status TCP_FAIL.
        if (st == XU_OK)
            st = tcpSockGetOption(s->socket, TCP_OPT_ERROR, &pending);
        if (st == XU_OK && pending != 0) {
            *err = static_cast<uint32_t>(pending);
            st = TCP_FAIL;
        }
        if (st != XU_OK)
            return st;
    }
    // The name given to TLS is the host text exactly as the script passed it to connect, since
    // that is what the server's certificate is checked against.
    XUTcpTlsParms record = socketTlsRecord(s, TCP_TLS_ROLE_CLIENT, host->stg,
                                           static_cast<size_t>(host->len));
    st = tcpSockStartTLS(s->socket, &record, err, nullptr);
    // Starting TLS on a non-blocking socket normally stops at once for readiness; this finishes
    // the handshake within what is left of leftMs.
    return socketTlsWait(context, s, st, err, &leftMs);
}

XUStatus socketConnect(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    XUScriptObject *host = objectArg(args, numargs, 0);
    // An empty host is refused here together with a missing or non-String one, so the calls below
    // have at least one character to work with.
    if (s->socket == nullptr || host == nullptr || numargs < 2 ||
        !isA(context, host, XUSC_CLASS_STRING) || textOf(host)->len <= 0)
        return XU_ARGERROR;
    XUString *h = textOf(host);
    XUStatus st = tcpSockConnect(s->socket, h->stg, static_cast<size_t>(h->len), nullptr, 0, 0,
                                 static_cast<uint32_t>(args[1].uintValue), errorOf(s));
    bool tls = s->waitSet != nullptr;
    // The settings socket is non-blocking, so connect usually reports TCP_FAIL with an in-progress
    // detail while the connection is still being made. That counts as under way and goes to the
    // handshake; other failures skip it and answer FALSE.
    if (tls && (st == XU_OK || (st == TCP_FAIL && (static_cast<uint32_t>(s->lastError) ==
                                                       TCP_EINPROGRESS ||
                                                   static_cast<uint32_t>(s->lastError) ==
                                                       TCP_EWOULDBLOCK)))) {
        st = clientHandshake(context, s, h);
        // TCP_FAIL comes with its detail already in lastError. Other statuses, such as XU_TIMEOUT
        // or SCRIPT_CANCELLED, have none there, so the status itself is stored as the error.
        if (st != XU_OK) {
            /* Nothing may go out in clear afterwards. */
            if (st != TCP_FAIL)
                s->lastError = static_cast<int32_t>(st);
            tcpSockClose(s->socket);
        }
    }
    setBoolean(result, st == XU_OK);
    // A failed connect is an ordinary FALSE for the script; a cancel has to travel on as a status
    // so that the running script stops. The read and write methods end the same way.
    return st == SCRIPT_CANCELLED ? st : XU_OK;
}

XUStatus socketClose(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr)
        return XU_ARGERROR;
    // Closes the connection but keeps the handle, so s->socket stays non-NULL until
    // socketDropHandle destroys it.
    tcpSockClose(s->socket);
    s->lastError = 0;
    return XU_OK;
}

XUStatus socketDataReady(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr)
        return XU_ARGERROR;
    uint64_t count = 0;
    // A failed query reads as 0 bytes ready, the same as an idle connection; lastError holds the
    // difference.
    if (tcpSockAvailable(s->socket, &count, errorOf(s)) != XU_OK)
        count = 0;
    result->uintValue = count;
    return XU_OK;
}

/* ---------------------------------------------------------- reading */

XUStatus readCount(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    result->objectValue = nullptr;
    if (s->socket == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    XUScriptLanguagePackage *lang = languageOf(context);
    // The Data is made at its full size first and the bytes are read straight into it, so a large
    // count costs its memory before a byte has come.
    XUScriptObject *data = lang->dataWithBytes(context, nullptr, args[0].uintValue, TRUE, &st);
    if (data == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    // Autoreleased before the transfer, so no path below has to release it: after a failed read
    // the object simply goes with the pool.
    lang->autorelObject(context, data);
    auto *d = reinterpret_cast<XUScriptData *>(data);
    st = transfer(context, s, true, static_cast<uint8_t *>(d->data), d->length);
    // The script gets the Data only with all its bytes present. If the stream ends after 60 of 100
    // bytes the answer is NULL and those 60 are lost to the script.
    if (st == XU_OK)
        result->objectValue = data;
    return st == SCRIPT_CANCELLED ? st : XU_OK;
}

XUStatus readInto(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    XUScriptObject *data = objectArg(args, numargs, 0);
    if (s->socket == nullptr || data == nullptr || !isA(context, data, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    auto *d = reinterpret_cast<XUScriptData *>(data);
    // The Data's own length decides how much is read, so an empty Data answers TRUE without
    // touching the socket. After FALSE the front of the Data may already hold new bytes.
    XUStatus st = transfer(context, s, true, static_cast<uint8_t *>(d->data), d->length);
    setBoolean(result, st == XU_OK);
    return st == SCRIPT_CANCELLED ? st : XU_OK;
}

/* Waits up to a second for the socket to turn readable (a pause that ends
 * early when a byte comes); SCRIPT_CANCELLED when the thread is cancelled
 * meanwhile. */
XUStatus pauseForByte(XUScriptContext *context, XUScriptSocket *s, XUTcpSelect *&watch)
{
    static const uint8_t kZeros[24] = {};
    // Made on the first pause and handed back through the reference, so one set serves the whole
    // line; readLineBytes destroys it.
    if (watch == nullptr) {
        watch = tcpWaitSetCreate(s->tcp, kZeros, nullptr, nullptr);
        if (watch != nullptr)
            tcpWaitSetAdd(watch, s->socket, TCP_MASK_READ | TCP_MASK_ERROR, nullptr);
    }
    int64_t leftMs = 1000;
    XUStatus st = watch != nullptr ? socketWait(context, watch, &leftMs) : XU_NOMEM;
    // A time-out is the normal end of a quiet second and answers XU_OK; only a cancel is passed
    // on.
    if (st == SCRIPT_CANCELLED || st != XU_OK)
        return st == SCRIPT_CANCELLED ? st : XU_OK;
    /* Readable at once (an error or the end): keep the second's pace. */
    uint64_t available = 0;
    if (tcpSockAvailable(s->socket, &available, errorOf(s)) != XU_OK || available > 0)
        return XU_OK;
    XUEventh cancel = context->threadCancel;
    uint64_t index = 0;
    // Waits on the cancel event itself for up to 1000 ms, so a cancel ends the pause at once.
    // Without this pause an ended stream, which stays readable, would use up the rounds of
    // readLineBytes in no time.
    xuTaskWaitCurrent(nullptr, cancel != nullptr ? 1 : 0, cancel != nullptr ? &cancel : nullptr,
                      &index, cancel != nullptr ? FALSE : TRUE, 1000);
    return xuscEventPosted(cancel) ? SCRIPT_CANCELLED : XU_OK;
}

/* Reads up to the next LF, waiting up to waitSeconds for each byte. */
XUStatus readLineBytes(XUScriptContext *context, XUScriptSocket *s, int32_t waitSeconds,
                       uint8_t **bytes, size_t *length)
{
    // On XU_OK the buffer passes to the caller, who gives it back to context->pool; on another
    // status it is released here and *bytes is not set.
    XUPoolh pool = context->pool;
    size_t capacity = 1024, used = 0;
    auto *buffer = static_cast<uint8_t *>(xumAlloc(pool, capacity, 0));
    if (buffer == nullptr)
        return XU_NOMEM;
    XUTcpSelect *watch = nullptr;
    bool ok = false;
    XUStatus cancelled = XU_OK;
    for (;;) {
        uint64_t available = 0;
        if (tcpSockAvailable(s->socket, &available, errorOf(s)) != XU_OK)
            break;
        if (available == 0) {
            // A wait of 0 or less means not waiting: the line must already be there up to its LF,
            // or the read fails.
            if (waitSeconds <= 0)
                break;
            int32_t round = 0;
            for (; round < waitSeconds; ++round) {
                if (tcpSockAvailable(s->socket, &available, errorOf(s)) != XU_OK || available > 0)
                    break;
                cancelled = pauseForByte(context, s, watch);
                if (cancelled != XU_OK)
                    break;
            }
            if (cancelled != XU_OK || round == waitSeconds || available == 0)
                break;
        }
        uint8_t byte = 0;
        uint64_t n = 1;
        // One byte at a time, because nothing here could keep what lies beyond the LF: a larger
        // read would take bytes that belong to the next read of the script.
        if (tcpSockRead(s->socket, &byte, &n, 0, errorOf(s), nullptr) != XU_OK || n != 1)
            break;
        if (byte == 0x0a) {
            ok = true;
            break;
        }
        // Grows by half while one place is still free: at 1023 bytes used the 1024 become 1536,
        // later 2304. The new block is filled before the old one is released, and if it cannot be
        // had the old one is still freed below.
        if (used + 1 == capacity) {
            size_t grown = capacity + capacity / 2;
            auto *bigger = static_cast<uint8_t *>(xumAlloc(pool, grown, 0));
            if (bigger == nullptr)
                break;
            std::memcpy(bigger, buffer, used);
            xumRelease(pool, buffer);
            buffer = bigger;
            capacity = grown;
        }
        buffer[used++] = byte;
    }
    if (watch != nullptr)
        tcpSelectDestroy(watch);
    if (!ok) {
        xumRelease(pool, buffer);
        return cancelled != XU_OK ? cancelled : XU_FAILED;
    }
    // Takes off one CR before the LF, so "abc" CR LF gives 3 bytes. A CR elsewhere in the line
    // stays, and a lone CR LF gives an empty line.
    if (used > 0 && buffer[used - 1] == 0x0d)
        --used;
    *bytes = buffer;
    *length = used;
    return XU_OK;
}

XUStatus readLine(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    result->objectValue = nullptr;
    if (s->socket == nullptr || numargs < 1)
        return XU_ARGERROR;
    uint8_t *bytes = nullptr;
    size_t length = 0;
    XUStatus st = readLineBytes(context, s, static_cast<int32_t>(args[0].intValue), &bytes,
                                &length);
    // These two are reported as statuses; the other failures become the NULL below.
    if (st == XU_NOMEM || st == SCRIPT_CANCELLED)
        return st;
    if (st != XU_OK)
        return XU_OK; /* a failed read: NULL, the bytes read so far lost */
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *line = lang->stringFromText(context, u"", 0, &st);
    if (line == nullptr) {
        xumRelease(context->pool, bytes);
        return XU_NOMEM;
    }
    lang->autorelObject(context, line);
    result->objectValue = line;
    // An empty line keeps the empty String made above, which is how a script tells it from the
    // NULL of a failed read.
    if (length > 0) {
        XUString *text = textOf(line);
        st = text->extHandle->stringCopyText(text, bytes, static_cast<XUStrSize>(length), 20);
    }
    xumRelease(context->pool, bytes);
    return st;
}

/* ---------------------------------------------------------- writing */

/* Sends a String's text in the encoding; lineEnd adds one LF byte. */
XUStatus sendText(XUScriptContext *context, XUScriptSocket *s, XUScriptObject *string,
                  NLScei encoding, bool lineEnd, cVal *result)
{
    if (s->socket == nullptr || string == nullptr || !isA(context, string, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUString *text = textOf(string);
    XUStatus moved = XU_OK;
    // Nothing is sent for an empty text, so no transfer would reset lastError; it is cleared here
    // and the answer is TRUE.
    if (text->len <= 0) {
        s->lastError = 0;
    } else {
        XUNarrowString *bytes = nullptr;
        // The encoded bytes are a separate object from context->pool, released after the transfer
        // whatever its outcome. A text that cannot be encoded is a status, not FALSE, and nothing
        // has been sent by then.
        XUStatus st = text->extHandle->stringDecode(text, &bytes, context->pool, encoding);
        if (st != XU_OK)
            return st;
        moved = transfer(context, s, false, reinterpret_cast<uint8_t *>(bytes->stg),
                         static_cast<uint64_t>(bytes->len));
        bytes->hdr.release(bytes);
    }
    // The LF follows in a transfer of its own, and just when the text went out whole. println of
    // an empty String sends this one byte. FALSE can therefore also mean that the text arrived
    // without its line end.
    if (moved == XU_OK && lineEnd) {
        uint8_t lf = 0x0a;
        moved = transfer(context, s, false, &lf, 1);
    }
    setBoolean(result, moved == XU_OK);
    return moved == SCRIPT_CANCELLED ? moved : XU_OK;
}

// LineEnd is a template parameter because the method tables hold plain function pointers: write
// and writeln need two functions, which share this body.
template <bool LineEnd>
XUStatus writeString(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    // Without an encoding argument 20 is used, the same value printValue passes, so print and
    // write give the same bytes for the same String.
    NLScei encoding = numargs >= 2 ? static_cast<NLScei>(args[1].uintValue) : 20;
    return sendText(context, asSocket(object), objectArg(args, numargs, 0), encoding, LineEnd,
                    result);
}

XUStatus writeData(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    XUScriptObject *data = objectArg(args, numargs, 0);
    if (s->socket == nullptr || data == nullptr || !isA(context, data, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    auto *d = reinterpret_cast<XUScriptData *>(data);
    XUStatus st = transfer(context, s, false, static_cast<uint8_t *>(d->data), d->length);
    setBoolean(result, st == XU_OK);
    return st == SCRIPT_CANCELLED ? st : XU_OK;
}

/* The letter of print's "(du)" rows: a double with a count of decimals. */
constexpr char kDecimals = 'D';

/* The text form of a value argument as a String: made by a Number
 * conversion (autoreleased), here (to be released), or by toString. */
XUStatus valueText(XUScriptContext *context, char letter, cVal *args, int numargs,
                   XUScriptObject **text, bool *owned)
{
    *owned = false;
    cVal out{};
    XUStatus st;
    XUScriptLanguagePackage *lang = languageOf(context);
    switch (letter) {
    case C_INTEGER:
        st = numberToString_i(context, nullptr, args, 1, &out);
        break;
    case C_UINTEGER:
        st = numberToString_u(context, nullptr, args, 1, &out);
        break;
    case C_DOUBLE:
        st = numberToString_d(context, nullptr, args, 1, &out);
        break;
    case kDecimals: /* (double, count of decimals) */
        // Passes the real numargs so that the conversion sees the count of decimals; the other
        // number rows pass just their one value.
        st = numberToString_du(context, nullptr, args, numargs, &out);
        break;
    case C_BOOLEAN:
    case C_CHAR: {
        // Lives in this block so that t can point at it; the String has to be made before the
        // block ends.
        XUChar one = args[0].charValue;
        const XUChar *t = letter == C_CHAR ? &one : args[0].boolValue == 1 ? u"TRUE" : u"FALSE";
        XUStrSize n = letter == C_CHAR ? 1 : args[0].boolValue == 1 ? 4 : 5;
        st = XU_OK;
        out.objectValue = lang->stringFromText(context, t, n, &st);
        *owned = true;
        break;
    }
    default: { /* an object */
        XUScriptObject *o = args[0].objectValue;
        if (o == nullptr) {
            st = XU_OK;
            out.objectValue = lang->stringFromText(context, u"(null)", 6, &st);
            if (out.objectValue != nullptr)
                lang->autorelObject(context, out.objectValue);
        } else if (isA(context, o, XUSC_CLASS_STRING)) {
            st = XU_OK;
            out.objectValue = o;
        } else {
            // Runs script code, so a failure inside toString comes back as this status and nothing
            // is sent.
            st = context->scriptEngine.findAndCall(context, u"toString",
                                                   u"()lxuscript.lang.String;", nullptr, o,
                                                   nullptr, 0, &out);
        }
        break;
    }
    }
    // Turns a NULL without a status, for example from a toString that answers NULL, into a
    // failure, so that on XU_OK *text is a real object.
    if (st == XU_OK && out.objectValue == nullptr)
        st = XU_NOMEM;
    *text = out.objectValue;
    return st;
}

template <char Letter, bool LineEnd>
XUStatus printValue(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObject *text = nullptr;
    bool owned = false;
    XUStatus st = valueText(context, Letter, args, numargs, &text, &owned);
    // Nothing is to be released on this path: an owned String exists only when valueText
    // succeeded.
    if (st != XU_OK)
        return st;
    st = sendText(context, s, text, 20, LineEnd, result);
    // Only the Strings made for a boolean or a character belong to this method; releasing one of
    // the others would drop a reference it does not hold.
    if (owned)
        languageOf(context)->releaseObject(context, text);
    return st;
}

/* ----------------------------------------------- peer, port, lastError */

/* The peer's address as a String (capacity 66), NULL with status 0 when
 * xuitcp has no peer. */
XUStatus peerText(XUScriptContext *context, XUScriptSocket *s, XUScriptObject **text,
                  uint16_t *port)
{
    *text = nullptr;
    XUTcpAddress address;
    // Having no peer is not an error for the script: status XU_OK with *text still NULL, which
    // both getPeerAddress forms return as NULL.
    if (tcpSockGetPeer(s->socket, &address, port, errorOf(s)) != XU_OK)
        return XU_OK;
    XUStatus st = XU_OK;
    XUScriptObject *string = languageOf(context)->stringWithLength(context, 66, &st);
    if (string == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    XUString *t = textOf(string);
    // One less than the capacity of 66, which keeps a place for the terminating zero written
    // below. xuitcp changes units to the length it wrote.
    uint32_t units = 65;
    XUTcpAddress copy = address;
    st = tcpOf(s)->tcpAddressToText(tcpOf(s), &copy, t->stg, &units);
    if (st != XU_OK) {
        // Not autoreleased, so a failed conversion has to release the String here; on success the
        // reference goes to the caller.
        languageOf(context)->releaseObject(context, string);
        return st;
    }
    t->len = units;
    t->stg[units] = 0;
    *text = string;
    return XU_OK;
}

XUStatus peerDictionary(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                        cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    result->objectValue = nullptr;
    if (s->socket == nullptr)
        return XU_ARGERROR;
    XUScriptObject *address = nullptr;
    uint16_t port = 0;
    XUStatus st = peerText(context, s, &address, &port);
    // The two cases share this exit: a failure carries its status, and a missing peer gives XU_OK
    // with the NULL set above.
    if (st != XU_OK || address == nullptr)
        return st;
    cVal p{};
    p.uintValue = port;
    return pairResult(context, u"address", address, u"port", C_UINTEGER, p, result);
}

XUStatus peerAddress(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    result->objectValue = nullptr;
    if (s->socket == nullptr)
        return XU_ARGERROR;
    XUScriptObject *address = nullptr;
    uint16_t port = 0;
    XUStatus st = peerText(context, s, &address, &port);
    if (st != XU_OK || address == nullptr)
        return st;
    return objectResult(context, address, result);
}

XUStatus peerPort(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr)
        return XU_ARGERROR;
    uint16_t port = 0;
    // The address is not wanted, so NULL is passed for it. A socket without a peer answers port 0
    // instead of a status.
    if (tcpSockGetPeer(s->socket, nullptr, &port, errorOf(s)) != XU_OK)
        port = 0;
    result->uintValue = port;
    return XU_OK;
}

XUStatus localPort(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr)
        return XU_ARGERROR;
    uint16_t port = 0;
    // Unlike getPeerPort, a failed query is returned as a status here.
    XUStatus st = tcpSockGetLocalPort(s->socket, &port, errorOf(s));
    result->uintValue = port;
    return st;
}

XUStatus lastErrorCode(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    result->intValue = asSocket(object)->lastError; /* sign-extended */
    return XU_OK;
}

XUStatus lastErrorText(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    result->objectValue = nullptr;
    // Does not need s->socket, only the extension, so the last error can be put into words without
    // a handle. The text is allocated in context->pool and released below whether or not the
    // String could be made.
    XUChar *text = tcpOf(s)->tcpErrorText(tcpOf(s), context->pool,
                                          static_cast<uint32_t>(s->lastError), nullptr);
    if (text == nullptr)
        return XU_FAILED;
    XUStatus st = XU_OK;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *string = lang->stringFromText(context, text, -1, &st);
    xumRelease(context->pool, text);
    if (string != nullptr)
        return objectResult(context, string, result);
    return XU_OK;
}

/* ------------------------------------------------------------ records */

#define XS u"lxuscript.lang.String;"
// These are macros rather than constants so that the compiler can join them with the neighbouring
// literals into one signature string.
#define XD u"lxuscript.lang.Data;"
// Takes an Event and returns nothing; shared by the three register methods.
#define XE u"(lxuscript.lang.Event;)v"

/* print and println of the nine argument kinds, in the record's order. */
#define XUSC_PRINT_ROWS(name_, lineEnd_)                                           \
    {name_, u"(i)b", printValue<C_INTEGER, lineEnd_>},                             \
        {name_, u"(u)b", printValue<C_UINTEGER, lineEnd_>},                        \
        {name_, u"(d)b", printValue<C_DOUBLE, lineEnd_>},                          \
        {name_, u"(du)b", printValue<kDecimals, lineEnd_>},                         \
        {name_, u"(b)b", printValue<C_BOOLEAN, lineEnd_>},                         \
        {name_, u"(lxuscript.lang.Number;)b", printValue<C_OBJECT, lineEnd_>},     \
        {name_, u"(lxuscript.lang.Object;)b", printValue<C_OBJECT, lineEnd_>},     \
        {name_, u"(" XS u")b", writeString<lineEnd_>},                             \
        {name_, u"(c)b", printValue<C_CHAR, lineEnd_>}

// Overloads are separate rows under one name, told apart by the signature. Rows that share a
// function leave it to numargs to tell them apart, so the argument order in a signature must match
// what that function reads from args.
XUScriptFunction socketMethods[] = {
    {XUScriptDestructorName, u"()v", socketDestroy},
    {u"lastError", u"()" XS, lastErrorText},
    {u"lastError", u"()u", lastErrorCode},
    {u"connect", u"(" XS u"u)b", socketConnect},
    {u"close", u"()v", socketClose},
    {u"dataReady", u"()u", socketDataReady},
    {u"read", u"(u)" XD, readCount},
    {u"read", u"(" XD u")b", readInto},
    {u"write", u"(" XS u")b", writeString<false>},
    {u"write", u"(" XS u"u)b", writeString<false>},
    {u"write", u"(" XD u")b", writeData},
    {u"writeln", u"(" XS u")b", writeString<true>},
    {u"writeln", u"(" XS u"u)b", writeString<true>},
    {u"readLine", u"(i)" XS, readLine},
    {u"accept", u"(lxuscript.lang.Socket;)v", socketAccept},
    {u"listen", u"()b", socketListen},
    {u"listen", u"(u)b", socketListen},
    {u"listen", u"(iu)b", socketListen},
    {u"listen", u"(uu)u", socketListenRange},
    {u"listen", u"(iuu)u", socketListenRange},
    {u"registerErrorEvent", XE, socketRegisterError},
    {u"registerReadEvent", XE, socketRegisterRead},
    {u"registerWriteEvent", XE, socketRegisterWrite},
    {u"unregisterErrorEvent", u"()v", socketUnregisterError},
    {u"unregisterReadEvent", u"()v", socketUnregisterRead},
    {u"unregisterWriteEvent", u"()v", socketUnregisterWrite},
    XUSC_PRINT_ROWS(u"print", false),
    XUSC_PRINT_ROWS(u"println", true),
    {u"getPeerAddress", u"()lxuscript.lang.Dictionary;", peerDictionary},
    {u"getPeerAddress", u"()" XS, peerAddress},
    {u"getPeerPort", u"()u", peerPort},
    {u"willCloseOnExec", u"()b", socketWillCloseOnExec},
    {u"setCloseOnExec", u"(b)v", socketSetCloseOnExec},
    {u"hasKeepAlive", u"()b", socketHasKeepAlive},
    {u"setKeepAlive", u"(i)v", socketSetKeepAlive},
    {u"setLinger", u"(b)v", socketSetLinger},
    {u"hasLinger", u"()b", socketHasLinger},
    {u"setLingerValue", u"(i)v", socketSetLingerValue},
    {u"lingerValue", u"()i", socketLingerValue},
    {u"hasNoDelay", u"()b", socketHasNoDelay},
    {u"setNoDelay", u"(b)v", socketSetNoDelay},
    {u"receiveBufferSize", u"()i", socketReceiveBufferSize},
    {u"setReceiveBufferSize", u"(i)v", socketSetReceiveBufferSize},
    {u"willReuseAddress", u"()b", socketWillReuseAddress},
    {u"setReuseAddress", u"(b)v", socketSetReuseAddress},
    {u"sendBufferSize", u"()i", socketSendBufferSize},
    {u"setSendBufferSize", u"(i)v", socketSetSendBufferSize},
    {u"getPort", u"()u", localPort},
};
// Catches a row lost or added by accident: 26 rows before the print tables, 2 times 9 from the
// macro and 20 after them make 64. A deliberate change has to adjust the number too.
static_assert(sizeof socketMethods / sizeof socketMethods[0] == 64, "64 instance rows");

// The constructors. The forms with and without a version share a function that looks at numargs,
// and the one taking a Socket makes the object for an accepted connection.
XUScriptFunction socketStatics[] = {
    {XUScriptConstructorName, u"()v", createPlain},
    {XUScriptConstructorName, u"(i)v", createPlain},
    {XUScriptConstructorName, u"(lxuscript.lang.Dictionary;)v", createWithSettings},
    {XUScriptConstructorName, u"(ulxuscript.lang.Dictionary;)v", createWithSettings},
    {XUScriptConstructorName, u"(lxuscript.lang.Socket;)v", socketCreateAccepted},
};

#undef XUSC_PRINT_ROWS
#undef XS
#undef XD
#undef XE

} // namespace

// Ties the tables to the class name. The row counts come from the arrays themselves and the
// instance size from XUScriptSocket, so both follow when a row or a field is added.
XUScriptClass socketClass = {
    u"Socket",
    nullptr,
    nullptr,
    0,
    socketMethods,
    XUSC_ROW_COUNT(socketMethods),
    socketStatics,
    XUSC_ROW_COUNT(socketStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptSocket)),
    u"XUScriptSocket",
    nullptr,
};

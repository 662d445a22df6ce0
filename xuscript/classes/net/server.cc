/*
 * server.cc - the Socket class's options, listening (on a port, or on the
 * first free port of a range), accepting connections (as a constructor and
 * as a method) with the TLS server handshake when the listener holds
 * settings, and the Events xuitcp posts for read, write and error.
 *
 * A range whose first port is above its last tries no port and leaves the
 * object without a handle, as an empty range does: it never listens on a
 * port it did not bind.
 */
#include "socket.h"

#include "../system/lock_event.h"
#include "objects.h"

#include <cstring>

namespace xuscnet {

namespace {

/* Family of an IP version: 2 or 23, 0 for another version. */
int familyOf(int64_t version) { return version == 4 ? TCP_AF_INET : version == 6 ? TCP_AF_INET6 : 0; }

/* Makes sure the object has a handle for the version; false when none
 * could be made. */
bool handleFor(XUScriptContext *context, XUScriptSocket *s, int32_t version)
{
    // An existing handle is reused only for the same IP version. Asking for 6 on an object that
    // holds a version 4 handle drops that handle and makes another.
    if (version == s->ipVersion && s->socket != nullptr)
        return true;
    // Stored before the new handle is made, because socketNewHandle is given just the object and a
    // name, not the version.
    s->ipVersion = version;
    socketDropHandle(context, s);
    s->socket = socketNewHandle(s, "XUScriptSocket");
    return s->socket != nullptr;
}

/* The first local wildcard address of the family; XU_OK with *found false
 * when there is none (lastError then says so). */
XUStatus wildcard(XUScriptSocket *s, int family, XUTcpAddress *address, bool *found)
{
    XUTcpExt *tcp = tcpOf(s);
    // Room for two addresses. count goes in as that capacity and afterwards limits the search,
    // which stops at the first record of the wanted family.
    XUTcpAddress records[2];
    uint32_t count = 2;
    *found = false;
    XUStatus st = tcp->tcpGetAddressByName(tcp, nullptr, 0, 0, nullptr, records, &count, 0);
    if (st != XU_OK)
        return st;
    for (uint32_t i = 0; i < count && !*found; ++i) {
        if (tcp->tcpAddressFamily(tcp, &records[i]) == family) {
            *address = records[i];
            *found = true;
        }
    }
    if (!*found)
        s->lastError = static_cast<int32_t>(XU_FAILED);
    return XU_OK;
}

/* The listener's settings as the object's own copy. */
XUStatus copySettings(XUScriptSocket *from, XUScriptSocket *to)
{
    // The target's old settings go first, so a listener without settings leaves it with none and
    // takeConnection then skips the handshake.
    socketFreeSettings(to);
    if (from->tlsCount <= 0)
        return XU_OK;
    // The copies come from the target's own pool, which makes them independent of how long the
    // listener and its settings live.
    XUPoolh pool = to->object.pool;
    size_t bytes = static_cast<size_t>(from->tlsCount) * sizeof(XUChar *);
    to->tlsKeys = static_cast<XUChar **>(xumAlloc(pool, bytes, XU_MEM_ZERO));
    to->tlsValues = to->tlsKeys != nullptr ? static_cast<XUChar **>(xumAlloc(pool, bytes, XU_MEM_ZERO))
                                           : nullptr;
    // Testing the second array covers both, since it is not even requested when the first one
    // failed.
    if (to->tlsValues == nullptr) {
        socketFreeSettings(to);
        return XU_NOMEM;
    }
    // The count is set before the texts are copied. If a copy fails half way, socketFreeSettings
    // sees the full length, and the zeroed entries mark the texts that were not made.
    to->tlsCount = from->tlsCount;
    auto copy = [pool](const XUChar *text) {
        // The terminator is counted in, so memcpy brings it along: a text of 5 characters is
        // copied as 6 units.
        size_t units = gvStrTLen(text) + 1;
        auto *out = static_cast<XUChar *>(xumAlloc(pool, units * sizeof(XUChar), 0));
        if (out != nullptr)
            std::memcpy(out, text, units * sizeof(XUChar));
        return out;
    };
    for (int32_t i = 0; i < from->tlsCount; ++i) {
        to->tlsKeys[i] = copy(from->tlsKeys[i]);
        // A value is copied only after its key succeeded, so the one test below catches a failure
        // of either. With 3 settings and a failure at the second, the first pair and the second
        // key are freed again.
        to->tlsValues[i] = to->tlsKeys[i] != nullptr ? copy(from->tlsValues[i]) : nullptr;
        if (to->tlsValues[i] == nullptr) {
            socketFreeSettings(to);
            return XU_NOMEM;
        }
    }
    return XU_OK;
}

/* The next connection of the listener. A non-blocking listener (one made
 * with settings), and any listener while the thread can be cancelled,
 * waits for it first, watching the cancel event; SCRIPT_CANCELLED ends
 * that wait. */
XUStatus acceptFrom(XUScriptContext *context, XUScriptSocket *listener, XUScriptSocket *into,
                    XUTcpSocket **accepted)
{
    *accepted = nullptr;
    /* Checked where the accept is made: the listener must still have its
     * handle. */
    if (listener->socket == nullptr)
        return XU_ARGERROR;
    XUTcpSelect *watch = nullptr;
    XUStatus st = XU_OK;
    // With a cancel event the wait has to come before the accept, because a blocking accept could
    // not be ended by that event. Without one, the accept is tried straight away.
    bool waitFirst = context->threadCancel != nullptr;
    for (;;) {
        if (waitFirst) {
            static const uint8_t kZeros[24] = {};
            // The wait set is made on the first wait and reused on later rounds, so a listener
            // that has a connection ready and needs no wait never creates one.
            if (watch == nullptr) {
                watch = tcpWaitSetCreate(listener->tcp, kZeros, nullptr, nullptr);
                if (watch == nullptr) {
                    st = XU_NOMEM;
                    break;
                }
                tcpWaitSetAdd(watch, listener->socket, TCP_MASK_READ | TCP_MASK_ERROR, nullptr);
            }
            st = socketWait(context, watch, nullptr);
            if (st != XU_OK)
                break;
        }
        *accepted = tcpSockAccept(listener->socket, 1, errorOf(into), 0);
        // Only "would block" leads to another round. A connection, or any other error, ends the
        // loop, with the error left in the lastError of the accepting object, not of the listener.
        if (*accepted != nullptr || static_cast<uint32_t>(into->lastError) != TCP_EWOULDBLOCK)
            break;
        // From now on each round waits first, so a non-blocking listener does not spin. Its course
        // is: accept, would block, wait, accept again.
        waitFirst = true;
    }
    if (watch != nullptr)
        tcpSelectDestroy(watch);
    // Only cancellation and lack of memory are passed on. Other wait failures return XU_OK with
    // *accepted still NULL, so callers must test the socket as well as the status.
    return st == SCRIPT_CANCELLED || st == XU_NOMEM ? st : XU_OK;
}

/* Takes a connection of the listener into the object (settings already
 * copied, tcp loaded): the TLS server handshake when it holds settings. */
XUStatus takeConnection(XUScriptContext *context, XUScriptSocket *listener, XUScriptSocket *s)
{
    XUStatus waited = acceptFrom(context, listener, s, &s->socket);
    if (waited == SCRIPT_CANCELLED || waited == XU_ARGERROR)
        return waited;
    // Reached with no socket after an accept error, a failed wait or XU_NOMEM from acceptFrom. All
    // of these become XU_FAILED.
    if (s->socket == nullptr)
        return XU_FAILED;
    if (s->tlsCount <= 0) {
        // Clears what earlier rounds of acceptFrom may have left, such as TCP_EWOULDBLOCK from the
        // try before the wait.
        s->lastError = 0;
        return XU_OK;
    }
    XUTcpTlsParms record = socketTlsRecord(s, TCP_TLS_ROLE_SERVER, nullptr, 0);
    XUStatus st = tcpSockStartTLS(s->socket, &record, errorOf(s), nullptr);
    // The status of the start is handed on to socketTlsWait, and its result alone decides whether
    // the handshake succeeded.
    st = socketTlsWait(context, s, st);
    if (st == XU_OK) {
        s->lastError = 0;
        return XU_OK;
    }
    /* The object stays, without a connection; lastError tells why. */
    socketDropHandle(context, s);
    s->lastError = static_cast<int32_t>(st);
    // A failed handshake is not an error of the call, so scripts have to look at lastError. Only
    // cancellation is passed on, so that the thread can end.
    return st == SCRIPT_CANCELLED ? st : XU_OK;
}

// Gives NULL for a missing argument, for an object that is not a Socket and for a Socket without a
// handle. Both accepting methods turn that into XU_ARGERROR.
XUScriptSocket *listenerArg(XUScriptContext *context, cVal *args, int numargs)
{
    XUScriptObject *l = objectArg(args, numargs, 0);
    if (l == nullptr || !isA(context, l, XUSC_CLASS_SOCKET) ||
        asSocket(l)->socket == nullptr)
        return nullptr;
    return asSocket(l);
}

/* --------------------------------------------------------------- events */

/* The slot of a mask in the Socket's held Events. */
int eventSlot(uint32_t mask) { return mask == TCP_MASK_ERROR ? 0 : mask == TCP_MASK_READ ? 1 : 2; }

/* The Socket keeps a reference to the Event it registers for the mask; an
 * Event registered before for that mask is unregistered and given back. */
XUStatus registerEvent(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       uint32_t mask)
{
    XUScriptSocket *s = asSocket(object);
    XUScriptObject *event = objectArg(args, numargs, 0);
    if (event == nullptr || s->socket == nullptr ||
        !isA(context, event, XUSC_CLASS_EVENT))
        return XU_ARGERROR;
    // The script Event is only a wrapper. The kernel event inside it is what gets registered, and
    // without one there is nothing to post to.
    XUEventh kernelEvent = reinterpret_cast<XUScriptEvent *>(event)->event;
    if (kernelEvent == nullptr)
        return XU_ARGERROR;
    retainObject(event); /* kept through the replacement of itself */
    socketForgetEvents(context, s, mask);
    XUStatus st = tcpOf(s)->tcpEventRegister(tcpOf(s), s->socket, mask, kernelEvent, 0);
    // A failure gives back the reference taken above. The Event registered before is not put back,
    // as it was already forgotten.
    if (st != XU_OK) {
        releaseObject(context, event);
        return st;
    }
    s->events[eventSlot(mask)] = event;
    return XU_OK;
}

XUStatus unregisterEvent(XUScriptContext *context, XUScriptObject *object, uint32_t mask)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr)
        return XU_ARGERROR;
    // The kernel registration is removed before the Socket lets go of its Event. The Event is
    // forgotten whatever this call returns, and its status still goes to the caller.
    XUStatus st = tcpOf(s)->tcpEventUnregister(tcpOf(s), s->socket, mask, 0);
    socketForgetEvents(context, s, mask);
    return st;
}

/* -------------------------------------------------------------- options */

enum class Shape { Flag, Number };

// Shape decides how the number read is stored: as TRUE or FALSE for any non-zero or zero value, or
// as the number itself.
XUStatus getOption(XUScriptObject *object, int option, Shape shape, cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr)
        return XU_ARGERROR;
    int32_t value = 0;
    XUStatus st = tcpSockGetOption(s->socket, option, &value);
    if (st != XU_OK)
        return st;
    if (shape == Shape::Flag) {
        // The whole cell is cleared first, so nothing of an older value stays beside the flag.
        result->uintValue = 0;
        result->boolValue = value != 0 ? TRUE : FALSE;
    } else {
        result->intValue = value; /* sign-extended */
    }
    return XU_OK;
}

XUStatus setOption(XUScriptObject *object, int option, int32_t value)
{
    XUScriptSocket *s = asSocket(object);
    if (s->socket == nullptr)
        return XU_ARGERROR;
    return tcpSockSetOption(s->socket, option, value);
}

// Only a value equal to 1 counts as on; a missing argument counts as off.
int32_t flagArg(cVal *args, int numargs) { return numargs >= 1 && args[0].boolValue == 1 ? 1 : 0; }
int32_t low32(cVal *args, int numargs)
{
    // Keeps the low 32 bits of the script's number, so 4294967301 becomes 5. A missing argument
    // gives 0.
    return numargs >= 1 ? static_cast<int32_t>(args[0].intValue) : 0;
}

} // namespace

/* ------------------------------------------------------------ listening */

XUStatus socketListen(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    result->uintValue = 0;
    // The port is the last argument and the version an optional one before it: (8080) uses the
    // object's own version, while (6, 8080) asks for IPv6. A version other than 4 or 6 is refused
    // before any handle is touched.
    int64_t version = numargs >= 2 ? static_cast<int32_t>(args[0].intValue) : s->ipVersion;
    uint32_t port = numargs >= 1 ? static_cast<uint32_t>(args[numargs - 1].uintValue) : 0;
    int family = familyOf(version);
    if (family == 0)
        return XU_ARGERROR;
    // No handle means a FALSE result with XU_OK, so scripts test the result and not an exception.
    if (!handleFor(context, s, static_cast<int32_t>(version)))
        return XU_OK;
    XUTcpAddress address;
    bool found = false;
    XUStatus st = wildcard(s, family, &address, &found);
    // With no address of the family this returns XU_OK and leaves the result FALSE; wildcard has
    // already set lastError.
    if (st != XU_OK || !found)
        return st;
    // Listening is tried only when the bind succeeded, and the result is TRUE only when both did.
    bool listening = tcpSockBind(s->socket, nullptr, 0, &address, 0, 0, port, 0, errorOf(s)) ==
                         XU_OK &&
                     tcpSockListen(s->socket, 0x7fffffff, errorOf(s)) == XU_OK;
    result->boolValue = listening ? TRUE : FALSE;
    s->lastError = 0;
    return XU_OK;
}

XUStatus socketListenRange(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *result)
{
    XUScriptSocket *s = asSocket(object);
    result->uintValue = 0;
    if (numargs < 2)
        return XU_ARGERROR;
    int64_t version = numargs >= 3 ? static_cast<int32_t>(args[0].intValue) : s->ipVersion;
    // Ports are cut to 16 bits, so 70000 becomes 4464. They are the last two arguments, again with
    // an optional version in front.
    uint32_t first = static_cast<uint32_t>(args[numargs - 2].uintValue) & 0xffffu;
    uint32_t last = static_cast<uint32_t>(args[numargs - 1].uintValue) & 0xffffu;
    int family = familyOf(version);
    if (family == 0)
        return XU_ARGERROR;
    if (!handleFor(context, s, static_cast<int32_t>(version)))
        return XU_OK;
    XUTcpAddress address;
    bool found = false;
    XUStatus st = wildcard(s, family, &address, &found);
    if (st != XU_OK)
        return st;
    if (!found) {
        // All bits set, which reads as -1 when signed, tells a missing local address apart from 0,
        // the result when no port could be used.
        result->uintValue = 0xffffffffffffffffull;
        return XU_OK;
    }
    uint32_t port = first;
    bool bound = false;
    // The last port is not part of the range: 8000 to 8003 tries 8000, 8001 and 8002. Equal ports
    // therefore try nothing.
    for (; port < last && !bound; ++port) {
        // Every try starts with a fresh handle, so nothing of a failed bind is carried over to the
        // next port. The first round also replaces the handle from handleFor.
        socketDropHandle(context, s);
        s->socket = socketNewHandle(s, "XUScriptSocket");
        if (s->socket == nullptr)
            return XU_OK;
        bound = tcpSockBind(s->socket, nullptr, 0, &address, 0, 0, port, 0, errorOf(s)) == XU_OK;
    }
    // Covers a range with no free port, an empty range and a failed listen. The handle is dropped
    // and the result stays 0.
    if (!bound || tcpSockListen(s->socket, 0x7fffffff, errorOf(s)) != XU_OK) {
        socketDropHandle(context, s);
        return XU_OK;
    }
    // The loop steps port once more after the bind that succeeded. If 8000 is taken and 8001 is
    // bound, port ends at 8002 and the result is 8001.
    result->uintValue = port - 1;
    s->lastError = 0;
    return XU_OK;
}

/* ------------------------------------------------------------ accepting */

XUStatus socketCreateAccepted(XUScriptContext *context, XUScriptObject *object, cVal *args,
                              int numargs, cVal *)
{
    XUScriptSocket *s = asSocket(object);
    XUScriptSocket *listener = listenerArg(context, args, numargs);
    if (listener == nullptr)
        return XU_ARGERROR;
    // Settings are copied before the connection is taken, because takeConnection decides on the
    // handshake by the new object's tlsCount.
    XUStatus st = copySettings(listener, s);
    if (st != XU_OK)
        return st;
    s->ipVersion = listener->ipVersion;
    // Has to come before the wait set, which is created from s->tcp.
    st = socketLoadTcp(context, s);
    if (st != XU_OK)
        return st;
    // Only a connection with settings gets a wait set of its own; a plain one goes without.
    if (s->tlsCount > 0) {
        static const uint8_t kZeros[24] = {};
        s->waitSet = tcpWaitSetCreate(s->tcp, kZeros, nullptr, nullptr);
        if (s->waitSet == nullptr)
            return XU_FAILED;
    }
    return takeConnection(context, listener, s);
}

XUStatus socketAccept(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *)
{
    XUScriptSocket *s = asSocket(object);
    XUScriptSocket *listener = listenerArg(context, args, numargs);
    /* A Socket cannot accept into itself: its handle is the listener's. */
    if (listener == nullptr || listener == s)
        return XU_ARGERROR;
    // The old settings and connection are given up only after the listener has been checked, so a
    // wrong argument leaves the object as it was. A failure further down does not bring them back.
    socketFreeSettings(s);
    socketDropHandle(context, s);
    XUStatus st = copySettings(listener, s);
    if (st != XU_OK)
        return st;
    // The object may have been used before, so its wait set is matched to the new settings: made
    // when needed and absent, kept when already there, and destroyed when the new connection has
    // no settings.
    if (s->tlsCount > 0 && s->waitSet == nullptr) {
        static const uint8_t kZeros[24] = {};
        s->waitSet = tcpWaitSetCreate(s->tcp, kZeros, nullptr, nullptr);
        if (s->waitSet == nullptr)
            return XU_FAILED;
    } else if (s->tlsCount <= 0 && s->waitSet != nullptr) {
        tcpSelectDestroy(s->waitSet);
        s->waitSet = nullptr;
    }
    return takeConnection(context, listener, s);
}

/* --------------------------------------------------------------- events */

XUStatus socketRegisterError(XUScriptContext *c, XUScriptObject *o, cVal *a, int n, cVal *)
{
    // The three register methods differ only in the mask, which selects both the condition to
    // watch and the slot that holds the Event. One Event per condition can thus be held at the
    // same time.
    return registerEvent(c, o, a, n, TCP_MASK_ERROR);
}
XUStatus socketRegisterRead(XUScriptContext *c, XUScriptObject *o, cVal *a, int n, cVal *)
{
    return registerEvent(c, o, a, n, TCP_MASK_READ);
}
XUStatus socketRegisterWrite(XUScriptContext *c, XUScriptObject *o, cVal *a, int n, cVal *)
{
    return registerEvent(c, o, a, n, TCP_MASK_WRITE);
}
XUStatus socketUnregisterError(XUScriptContext *c, XUScriptObject *o, cVal *, int, cVal *)
{
    return unregisterEvent(c, o, TCP_MASK_ERROR);
}
XUStatus socketUnregisterRead(XUScriptContext *c, XUScriptObject *o, cVal *, int, cVal *)
{
    return unregisterEvent(c, o, TCP_MASK_READ);
}
XUStatus socketUnregisterWrite(XUScriptContext *c, XUScriptObject *o, cVal *, int, cVal *)
{
    return unregisterEvent(c, o, TCP_MASK_WRITE);
}

/* -------------------------------------------------------------- options */

XUStatus socketWillCloseOnExec(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    return getOption(o, TCP_OPT_CLOEXEC, Shape::Flag, r);
}
XUStatus socketSetCloseOnExec(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    return setOption(o, TCP_OPT_CLOEXEC, flagArg(a, n));
}
XUStatus socketHasKeepAlive(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    return getOption(o, TCP_OPT_KEEPALIVE, Shape::Flag, r);
}
/* On only for an argument whose lowest byte is 1 (2 switches it off). */
XUStatus socketSetKeepAlive(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    return setOption(o, TCP_OPT_KEEPALIVE, n >= 1 && (a[0].intValue & 0xff) == 1 ? 1 : 0);
}
XUStatus socketSetLinger(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    // Switching on sets TCP_OPT_LINGER to 0, the same call that socketSetLingerValue makes for 0,
    // so a time that is wanted must be set afterwards. Switching off goes through a separate
    // option.
    return flagArg(a, n) ? setOption(o, TCP_OPT_LINGER, 0) : setOption(o, TCP_OPT_NOLINGER, 1);
}
XUStatus socketHasLinger(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    return getOption(o, TCP_OPT_LINGER, Shape::Flag, r);
}
XUStatus socketSetLingerValue(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    return setOption(o, TCP_OPT_LINGER, low32(a, n));
}
XUStatus socketLingerValue(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    // The time is written through TCP_OPT_LINGER but read through TCP_OPT_LINGERTIME; reading
    // TCP_OPT_LINGER is what socketHasLinger does for its flag.
    return getOption(o, TCP_OPT_LINGERTIME, Shape::Number, r);
}
XUStatus socketHasNoDelay(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    return getOption(o, TCP_OPT_NODELAY, Shape::Flag, r);
}
XUStatus socketSetNoDelay(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    return setOption(o, TCP_OPT_NODELAY, flagArg(a, n));
}
XUStatus socketReceiveBufferSize(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    return getOption(o, TCP_OPT_RCVBUF, Shape::Number, r);
}
XUStatus socketSetReceiveBufferSize(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    // The size is passed on unchecked, and a call without an argument passes 0. What the system
    // accepts decides the status, so read the size back to learn the one in force.
    return setOption(o, TCP_OPT_RCVBUF, low32(a, n));
}
XUStatus socketWillReuseAddress(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    return getOption(o, TCP_OPT_REUSEADDR, Shape::Flag, r);
}
XUStatus socketSetReuseAddress(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    return setOption(o, TCP_OPT_REUSEADDR, flagArg(a, n));
}
XUStatus socketSendBufferSize(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    return getOption(o, TCP_OPT_SNDBUF, Shape::Number, r);
}
XUStatus socketSetSendBufferSize(XUScriptContext *, XUScriptObject *o, cVal *a, int n, cVal *)
{
    // Like the other setters it needs a handle and gives XU_ARGERROR without one. Options belong
    // to the handle, so one set before a call that replaces the handle has to be set again.
    return setOption(o, TCP_OPT_SNDBUF, low32(a, n));
}

} // namespace xuscnet

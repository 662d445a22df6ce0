/*
 * socket.h - what the two files of the Socket class share: the instance
 * layout, the xuitcp handle and socket handle operations both use, and the
 * rows socket_server.cc contributes to the class record in socket.cc.
 *
 * socket.cc: constructors, connecting (with the TLS client handshake on a
 * settings Socket), the transfer loop and the TLS readiness wait, reading,
 * writing and printing, peer and local addresses, lastError. server.cc:
 * options, listening, accepting with the TLS server handshake, events.
 *
 * C++ only, for the files of this folder.
 */
#ifndef XUSC_NET_SOCKET_H
#define XUSC_NET_SOCKET_H

#include "net_classes.h"
#include "xuitcp.h"

/* Socket instance. */
typedef struct XUScriptSocket {
    XUScriptObject object;
    XUExtensionh tcp;      /* xuitcp, one reference per object */
    XUChar **tlsKeys;      /* settings texts from the object's pool, or NULL */
    XUChar **tlsValues;
    int32_t tlsCount;      /* 0: no settings */
    int32_t ipVersion;     /* 4 or 6 */
    XUTcpSocket *socket;   /* NULL: none */
    XUTcpSelect *waitSet;  /* only on objects that do TLS */
    int32_t lastError;     /* xuitcp's error number, or a status */
    /* The Events registered for error, read and write readiness, one
     * reference each, held until they are unregistered: the watcher never
     * signals a freed Event. */
    XUScriptObject *events[3];
} XUScriptSocket;

namespace xuscnet {

inline XUScriptSocket *asSocket(XUScriptObject *o) { return reinterpret_cast<XUScriptSocket *>(o); }
inline XUTcpExt *tcpOf(XUScriptSocket *s) { return reinterpret_cast<XUTcpExt *>(s->tcp); }
/* xuitcp's error pointer: the lastError field. */
inline uint32_t *errorOf(XUScriptSocket *s) { return reinterpret_cast<uint32_t *>(&s->lastError); }

/* Loads xuitcp into s->tcp: XU_NOTFOUND when it is missing. */
XUStatus socketLoadTcp(XUScriptContext *context, XUScriptSocket *s);
/* A new handle for s->ipVersion with that name, or NULL (lastError set). */
XUTcpSocket *socketNewHandle(XUScriptSocket *s, const char *name);
/* Destroys the handle, when there is one, with its event registrations. */
void socketDropHandle(XUScriptContext *context, XUScriptSocket *s);
/* Unregisters the Events of the mask's bits and gives back the Socket's
 * references to them. */
void socketForgetEvents(XUScriptContext *context, XUScriptSocket *s, uint32_t mask);
/* Waits until a socket of the set meets its mask: XU_OK, XU_TIMEOUT once
 * *leftMs (NULL: no limit) is used up (it is counted down), SCRIPT_CANCELLED
 * once the thread's cancel event is posted, or xuitcp's failure. */
XUStatus socketWait(XUScriptContext *context, XUTcpSelect *set, int64_t *leftMs);
/* Frees the settings texts and arrays and zeroes the three fields. */
void socketFreeSettings(XUScriptSocket *s);
/* The settings as the xuitcp TLS record of the role (names the peer when
 * given, for the client role). */
XUTcpTlsParms socketTlsRecord(XUScriptSocket *s, uint32_t role, const XUChar *peer,
                              size_t peerUnits);
/* Waits for the socket as the interrupted TLS status asks and continues
 * the TLS step, until it no longer asks; its last status (socketWait's
 * XU_TIMEOUT and SCRIPT_CANCELLED among them). The detail of a failure
 * goes to detail when given. */
XUStatus socketTlsWait(XUScriptContext *context, XUScriptSocket *s, XUStatus status,
                       uint32_t *detail = nullptr, int64_t *leftMs = nullptr);

/* Rows of the class record that live in server.cc. */
XUStatus socketAccept(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketCreateAccepted(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketListen(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketListenRange(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketRegisterError(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketRegisterRead(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketRegisterWrite(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketUnregisterError(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketUnregisterRead(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketUnregisterWrite(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
/* The option accessors, in the class record's order. */
XUStatus socketWillCloseOnExec(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetCloseOnExec(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketHasKeepAlive(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetKeepAlive(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetLinger(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketHasLinger(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetLingerValue(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketLingerValue(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketHasNoDelay(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetNoDelay(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketReceiveBufferSize(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetReceiveBufferSize(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketWillReuseAddress(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetReuseAddress(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSendBufferSize(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);
XUStatus socketSetSendBufferSize(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);

} // namespace xuscnet

#endif

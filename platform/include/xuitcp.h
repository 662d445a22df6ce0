/*
 * xuitcp.h - the socket extension "xuitcp": TCP sockets, TLS, name
 * resolution, select sets and readiness events.
 *
 * Three kinds of object, each carrying its operations after the common
 * header (destroy is the third slot), so callers holding only the object
 * reach them; the static inline wrappers below give them the names the
 * callers use (tcpSockRead(sock, ...), tcpSelectAdd(set, ...), ...):
 *   - the extension (XUTcpExt): sockets, select sets, name resolution,
 *     address texts, error texts, persistent event registration;
 *   - a socket (XUTcpSocket): connect, bind/listen/accept, read/write,
 *     options, TLS, event selection;
 *   - a select set (XUTcpSelect): sockets with the events wanted of each,
 *     waited on with a time-out.
 *
 * Statuses and error numbers. A failing socket call returns TCP_FAIL
 * (0x803fd003) and stores an error number in the caller's 32-bit error word
 * (err, may be NULL). Error numbers are those of the Windows socket library
 * (10035 would block, 10036 in progress, 10054 reset, 10061 refused, ...),
 * which the callers test; TLS failures use 12001-12004. tcpErrorText turns a
 * number into text. TLS steps also return TCP_WANTWRITE (0x803fd065) or
 * TCP_WANTREAD (0x803fd066, both in xu.h): the step must be continued with
 * tcpSockContinueSSL once the socket is writable or readable. Bad arguments
 * give XU_ARGERROR, an unknown host name XU_NOTFOUND.
 *
 * Blocking. Sockets start blocking; option TCP_OPT_NONBLOCKING (7) = 1 makes
 * every call return at once: a connect then answers TCP_FAIL with 10036 (in
 * progress; poll for writable), a read or write that would wait TCP_FAIL
 * with 10035. Name resolution always waits.
 *
 * End of stream. A read that finds the peer closed returns, with creation
 * mode 1, status 0 and 0 bytes; with mode 0 TCP_FAIL and TCP_EDISCON (10101),
 * so a transfer loop cannot spin on it. A TLS peer that closes without the
 * closing alert gives TCP_FAIL with TCP_EABORTED (10999) in either mode.
 *
 * TLS (tcpSockEstablishSSL on a connected socket, role 1 client or 2 server)
 * verifies the peer by default: a client checks the server's certificate
 * chain against the trusted CAs (the system store, which OpenSSL's
 * SSL_CERT_FILE and SSL_CERT_DIR environment variables replace, or the
 * "CAFile"/"CAPath" settings; "AddCAFile" adds its CAs to either) and the
 * certificate's name against the server
 * name of the record (or the "ServerName" setting), sends that name as SNI
 * (unless it is an address literal) and refuses protocols below TLS 1.2.
 * A client without a server name fails unless host checking is off. Only
 * the explicit settings "VerifyPeer" = "0" (no checks at all) or
 * "VerifyHost" = "0" (chain still checked) turn checks off. A server needs
 * "CertFile" and "KeyFile" and asks for no client certificate unless
 * "VerifyPeer" = "1". Setting names are compared ignoring case; an unknown
 * name or a bad value fails the start with XU_ARGERROR; a NULL value is
 * skipped. The names are listed by the "SSL" context of xueeam too.
 *   A TLS write that cannot send everything at once takes the rest over and
 * returns TCP_WANTWRITE with the count sent so far; tcpSockContinueSSL
 * sends what is held (TCP_WANTWRITE again while some is left, 0 when all is
 * out), and a later write queues behind it. A TLS read with no data returns
 * TCP_FAIL with 10035 like a plain one; TCP_WOULDBLOCK (0x803fd06b) when TLS
 * must write before it can read (continue, then read again). Bytes TLS has
 * already decrypted count as readable for select sets, event selection and
 * tcpSockAvailable.
 *   Sockets made with mode 0 (the script Socket's) speak only the TLS
 * statuses instead: a non-blocking TLS read without data returns
 * TCP_WANTREAD (0 bytes), one that must write first TCP_WANTWRITE, and a
 * write whose rest was taken over counts it as written (TCP_WANTWRITE with
 * every byte offered): wait for the socket, continue until 0, and go on.
 *
 * Readiness events. tcpSockEventSelect binds a kernel event to a socket for
 * one report: when the socket meets the mask, a thread of the extension
 * sets the event's network bits (eventNetSignal: the mask's bits met, plus
 * TCP_MASK_ERROR after an error or hang-up, whatever the mask) and the
 * binding ends; it reports at once when the socket already meets the mask.
 * tcpEventRegister binds for every readiness edge until tcpEventUnregister
 * (or tcpSockEventClear, or closing the socket). A socket may have several
 * bindings (one per event). Destroy or clear the bindings before the event.
 *
 * Ownership and threads: sockets and sets are the caller's until their
 * destroy; tcpErrorText texts come from the caller's pool. One thread at a
 * time uses a socket or a set; binding and unbinding events is safe from any
 * thread. xuitcp posts nothing to journals: callers report.
 */
#ifndef XUITCP_H
#define XUITCP_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------- statuses */

#define TCP_FAIL ((XUStatus)0x803fd003) /* detail in the error word */

/* Error numbers (the error word). */
#define TCP_EINTR 10004u
#define TCP_EBADF 10009u
#define TCP_EACCES 10013u
#define TCP_EINVAL 10022u
#define TCP_EMFILE 10024u
#define TCP_EWOULDBLOCK 10035u /* would block; also a connect still in progress */
#define TCP_EINPROGRESS 10036u /* non-blocking connect started */
#define TCP_EALREADY 10037u
#define TCP_ENOTSOCK 10038u
#define TCP_EMSGSIZE 10040u
#define TCP_ENOPROTOOPT 10042u
#define TCP_EPROTONOSUPPORT 10043u
#define TCP_ESOCKTNOSUPPORT 10044u
#define TCP_EOPNOTSUPP 10045u
#define TCP_EAFNOSUPPORT 10047u
#define TCP_EADDRINUSE 10048u
#define TCP_EADDRNOTAVAIL 10049u
#define TCP_ENETDOWN 10050u
#define TCP_ENETUNREACH 10051u
#define TCP_ENETRESET 10052u
#define TCP_ECONNABORTED 10053u
#define TCP_ECONNRESET 10054u
#define TCP_ENOBUFS 10055u
#define TCP_EISCONN 10056u
#define TCP_ENOTCONN 10057u
#define TCP_ESHUTDOWN 10058u
#define TCP_ETIMEDOUT 10060u
#define TCP_ECONNREFUSED 10061u
#define TCP_EHOSTDOWN 10064u
#define TCP_EHOSTUNREACH 10065u
#define TCP_EDISCON 10101u   /* the peer closed the connection (mode 0 reads) */
#define TCP_EABORTED 10999u  /* the connection ended without a proper close */
#define TCP_EHOSTNOTFOUND 11001u
#define TCP_ETRYAGAIN 11002u
#define TCP_ENORECOVERY 11003u
#define TCP_ENODATA 11004u
#define TCP_ETLS 12001u          /* TLS protocol failure (handshake, record) */
#define TCP_ECERTUNTRUSTED 12002u /* the peer's certificate chain is not trusted */
#define TCP_ECERTNAME 12003u     /* the certificate does not name the server */
#define TCP_ETLSSETUP 12004u     /* TLS settings unusable (files, ciphers) */

/* Event masks (the kernel's network bits, XU_NET_* in xu.h). */
#define TCP_MASK_WRITE 0x20000000u
#define TCP_MASK_READ 0x40000000u
#define TCP_MASK_ERROR 0x80000000u

/* Address families of the records. */
#define TCP_AF_UNSPEC 0
#define TCP_AF_INET 2
#define TCP_AF_INET6 23

/* Socket options (tcpSockSetOption / tcpSockGetOption). */
#define TCP_OPT_CLOEXEC 1     /* 1 close on exec (the default), 0 inherited */
#define TCP_OPT_KEEPALIVE 3   /* 1 on, 0 off */
#define TCP_OPT_LINGER 4      /* set: linger on with this many seconds; get: 1 when on */
#define TCP_OPT_NOLINGER 5    /* set: linger off; get: 1 when off */
#define TCP_OPT_NODELAY 6     /* 1 no Nagle delay */
#define TCP_OPT_NONBLOCKING 7 /* 1 non-blocking, 0 blocking (the default) */
#define TCP_OPT_RCVBUF 8      /* receive buffer bytes */
#define TCP_OPT_REUSEADDR 9   /* 1 on */
#define TCP_OPT_SNDBUF 10     /* send buffer bytes */
#define TCP_OPT_LINGERTIME 11 /* linger seconds (on/off unchanged) */
#define TCP_OPT_ERROR 12      /* get only: pending error number, cleared; 0 none */
#define TCP_OPT_SNDTIMEO 13   /* blocking writes give up after this many ms (0 never) */
#define TCP_OPT_RCVTIMEO 14   /* blocking reads give up after this many ms (0 never) */

/* TLS setting names (values are texts; booleans "1"/"0", also "yes"/"no",
 * "true"/"false", "on"/"off"). */
#define TCP_TLS_CAFILE u"CAFile"           /* PEM file of trusted CAs, replaces the system store */
#define TCP_TLS_CAPATH u"CAPath"           /* hashed directory of trusted CAs */
#define TCP_TLS_ADDCAFILE u"AddCAFile"     /* PEM file of CAs trusted besides the others */
#define TCP_TLS_CERTFILE u"CertFile"       /* own certificate chain (PEM) */
#define TCP_TLS_KEYFILE u"KeyFile"         /* own private key (PEM, unencrypted) */
#define TCP_TLS_VERIFYPEER u"VerifyPeer"   /* "0": no certificate checks at all */
#define TCP_TLS_VERIFYHOST u"VerifyHost"   /* "0": chain checked, name not */
#define TCP_TLS_SERVERNAME u"ServerName"   /* name to check and send instead of the record's */
#define TCP_TLS_MINPROTOCOL u"MinProtocol" /* "TLSv1.2" (default) or "TLSv1.3" */
#define TCP_TLS_CIPHERS u"Ciphers"         /* OpenSSL cipher list for TLS 1.2 */

/* Every setting name above, in this order: X(name) for each. */
#define TCP_TLS_SETTING_NAMES(X)                                                               \
    X(TCP_TLS_CAFILE) X(TCP_TLS_CAPATH) X(TCP_TLS_ADDCAFILE) X(TCP_TLS_CERTFILE)               \
    X(TCP_TLS_KEYFILE) X(TCP_TLS_VERIFYPEER) X(TCP_TLS_VERIFYHOST) X(TCP_TLS_SERVERNAME)       \
    X(TCP_TLS_MINPROTOCOL) X(TCP_TLS_CIPHERS)

#define TCP_TLS_ROLE_CLIENT 1
#define TCP_TLS_ROLE_SERVER 2

/* ------------------------------------------------------------ records */

/* Socket creation record: {family, type 1 (stream), protocol 6 (TCP),
 * mode}. Only these 16 bytes are read (callers may pass a longer zeroed
 * record). Family 0 takes the family of the first address connected or
 * bound. Mode: see "End of stream" above. */
typedef struct XUTcpSockCreateParms {
    uint32_t family;
    uint32_t type;
    uint32_t protocol;
    uint32_t mode;
} XUTcpSockCreateParms;
XU_STATIC_ASSERT(sizeof(XUTcpSockCreateParms) == 16, "creation record is 16 bytes");

/* An address: 128 bytes, opaque, filled and read only by xuitcp. Copies are
 * plain byte copies. */
typedef struct XUTcpAddress {
    uint64_t opaque[16];
} XUTcpAddress;
XU_STATIC_ASSERT(sizeof(XUTcpAddress) == 128, "address record is 128 bytes");

/* TLS parameter record. Only these 160 bytes are read (callers may pass a
 * longer zeroed record). names[i]/values[i] are NUL-terminated texts. */
typedef struct XUTcpTlsParms {
    uint32_t version;             /* 0: 1 */
    int32_t count;                /* 4: setting pairs */
    const XUChar *const *names;   /* 8 */
    const XUChar *const *values;  /* 16: a NULL value is skipped */
    uint32_t role;                /* 24: TCP_TLS_ROLE_CLIENT or _SERVER */
    uint32_t reserved28;
    const XUChar *serverName;     /* 32: the name the server must prove (client role) */
    uint64_t serverNameUnits;     /* 40 */
    uint8_t flag48;               /* 48: 1 */
    uint8_t reserved49[111];
} XUTcpTlsParms;
XU_STATIC_ASSERT(sizeof(XUTcpTlsParms) == 160, "TLS record is 160 bytes");
XU_STATIC_ASSERT(offsetof(XUTcpTlsParms, role) == 24, "role at 24");
XU_STATIC_ASSERT(offsetof(XUTcpTlsParms, serverName) == 32, "server name at 32");
XU_STATIC_ASSERT(offsetof(XUTcpTlsParms, flag48) == 48, "flag at 48");

/* One entry of a vector write. */
typedef struct XUTcpVec {
    uint64_t len;
    const void *ptr;
} XUTcpVec;
XU_STATIC_ASSERT(sizeof(XUTcpVec) == 16, "vector entry is 16 bytes");

/* ------------------------------------------------------------ sockets */

typedef struct XUTcpSocket XUTcpSocket;
typedef struct XUTcpSelect XUTcpSelect;
typedef struct XUTcpExt XUTcpExt;

/*
 * Socket operations (socket first; r arguments are reserved, pass 0):
 *   tcpSockConnect (s, host, units, addr, r, r, port, err): connect to addr
 *       (a resolved record) or, when addr is NULL, to host (resolved here,
 *       each address tried in turn while blocking). 0 connected; TCP_FAIL
 *       with 10036 when a non-blocking connect is under way (the socket
 *       turns writable when done: then read TCP_OPT_ERROR); TCP_FAIL with
 *       another number when it failed.
 *   tcpSockBind (s, host, units, addr, r, r, port, r, err): bind to addr,
 *       host, or with both NULL the wildcard address of the family; port 0
 *       lets the system choose (tcpSockGetLocalPort tells it).
 *   tcpSockListen (s, backlog, err): backlogs above the system's are cut.
 *   tcpSockAccept (s, r, err, r) -> new socket or NULL: waits on a blocking
 *       listener; on a non-blocking one NULL with 10035 when none is waiting.
 *       The new socket is blocking and has the listener's mode.
 *   tcpSockGetLocalPort (s, &port, err), tcpSockGetPeer (s, &addr or NULL,
 *       &port or NULL, err).
 *   tcpSockAvailable (s, &count, err): bytes readable without waiting.
 *   tcpSockRead (s, buf, &n, r, err, jnl): n in = room, out = bytes read.
 *   tcpSockWrite (s, bytes, &n, r, err, jnl): n in = offered, out = sent
 *       (may be fewer: send the rest later).
 *   tcpSockWriteV (s, vec, count, r, err, &written, jnl): the entries in
 *       order, as one write.
 *   tcpSockSetOption (s, option, value), tcpSockGetOption (s, option,
 *       &value): TCP_OPT_*; XU_ARGERROR for an unknown option, TCP_FAIL
 *       when the system refuses.
 *   tcpSockClose (s): ends the connection and every event binding; the
 *       handle stays (destroy it) and may connect or bind again.
 *   tcpSockEstablishSSL (s, &tls, err, jnl), tcpSockContinueSSL (s, err,
 *       jnl): 0 done, TCP_WANTWRITE / TCP_WANTREAD continue later, TCP_FAIL
 *       with a number, XU_ARGERROR for bad settings. Continue on a socket
 *       with nothing pending returns 0.
 *   tcpSockEventSelect (s, event, mask, jnl): one report (above).
 *   tcpSockEventClear (s, mask, jnl): removes mask's bits from every binding
 *       of the socket (one-report and registered); bindings left with no
 *       bit end.
 *   tcpSockReadyHandle (s, r) -> the descriptor a host can watch, -1 none.
 *   tcpSockTlsDetail (s) -> NUL-terminated text about the last TLS failure
 *       (for logs; owned by the socket), "" when none.
 */
#define XU_TCP_SOCKET_OPS                                                                         \
    XUStatus (*tcpSockConnect)(XUTcpSocket * s, const XUChar *host, size_t units,                 \
                               const XUTcpAddress *addr, int r1, int r2, uint32_t port,           \
                               uint32_t *err);                                                    \
    XUStatus (*tcpSockBind)(XUTcpSocket * s, const XUChar *host, size_t units,                    \
                            const XUTcpAddress *addr, int r1, int r2, uint32_t port, int r3,      \
                            uint32_t *err);                                                       \
    XUStatus (*tcpSockListen)(XUTcpSocket * s, int backlog, uint32_t *err);                       \
    XUTcpSocket *(*tcpSockAccept)(XUTcpSocket * s, int r1, uint32_t *err, int r2);                \
    XUStatus (*tcpSockGetLocalPort)(XUTcpSocket * s, uint16_t * port, uint32_t * err);            \
    XUStatus (*tcpSockGetPeer)(XUTcpSocket * s, XUTcpAddress * addr, uint16_t * port,             \
                               uint32_t * err);                                                   \
    XUStatus (*tcpSockAvailable)(XUTcpSocket * s, uint64_t * count, uint32_t * err);              \
    XUStatus (*tcpSockRead)(XUTcpSocket * s, void *buf, uint64_t *n, int r, uint32_t *err,        \
                            XUJnlh jnl);                                                          \
    XUStatus (*tcpSockWrite)(XUTcpSocket * s, const void *buf, uint64_t *n, int r,                \
                             uint32_t *err, XUJnlh jnl);                                          \
    XUStatus (*tcpSockWriteV)(XUTcpSocket * s, const XUTcpVec *vec, size_t count, int r,          \
                              uint32_t *err, uint64_t *written, XUJnlh jnl);                      \
    XUStatus (*tcpSockSetOption)(XUTcpSocket * s, int option, int32_t value);                     \
    XUStatus (*tcpSockGetOption)(XUTcpSocket * s, int option, int32_t *value);                    \
    XUStatus (*tcpSockClose)(XUTcpSocket * s);                                                    \
    XUStatus (*tcpSockEstablishSSL)(XUTcpSocket * s, const XUTcpTlsParms *tls, uint32_t *err,     \
                                    XUJnlh jnl);                                                  \
    XUStatus (*tcpSockContinueSSL)(XUTcpSocket * s, uint32_t * err, XUJnlh jnl);                  \
    XUStatus (*tcpSockEventSelect)(XUTcpSocket * s, XUEventh event, uint32_t mask, XUJnlh jnl);   \
    XUStatus (*tcpSockEventClear)(XUTcpSocket * s, uint32_t mask, XUJnlh jnl);                    \
    intptr_t (*tcpSockReadyHandle)(XUTcpSocket * s, int r);                                       \
    const char *(*tcpSockTlsDetail)(XUTcpSocket * s)

struct XUTcpSocket {
    XUGeneric generic; /* destroy: close, end every binding, free */
    XU_TCP_SOCKET_OPS;
};

/* ---------------------------------------------------------- select sets */

/*
 * Select-set operations (set first):
 *   tcpSelectAdd (set, s, mask, jnl): wait for mask's events on s (added to
 *       what the set already wants of s). TCP_MASK_ERROR is always watched.
 *   tcpSelectRemove (set, s, mask): stop waiting for mask's events; s leaves
 *       the set when none is left.
 *   tcpSelectClear (set, r): empty the set.
 *   tcpSelectWait (set, &ready or NULL, &events or NULL, &count, timeoutMs,
 *       jnl, r): wait until a socket of the set meets its mask, at most
 *       timeoutMs (-1 no limit, 0 just look). count in: how many reports are
 *       wanted (0 counts as 1); out: how many sockets met their masks, 0 on
 *       time-out. ready and events receive the first of them and the events
 *       it met (TCP_MASK_* bits; the error bit after an error or hang-up).
 *       XU_ARGERROR for an empty set with no time limit (it would never end).
 *   tcpSelectEvents (set, s) -> the events s met in the last wait (0 none).
 */
struct XUTcpSelect {
    XUGeneric generic; /* destroy */
    XUStatus (*tcpSelectAdd)(XUTcpSelect *set, XUTcpSocket *s, uint32_t mask, XUJnlh jnl);
    XUStatus (*tcpSelectRemove)(XUTcpSelect *set, XUTcpSocket *s, uint32_t mask);
    XUStatus (*tcpSelectClear)(XUTcpSelect *set, int r);
    XUStatus (*tcpSelectWait)(XUTcpSelect *set, XUTcpSocket **ready, uint32_t *events,
                              uint32_t *count, int32_t timeoutMs, XUJnlh jnl, int r);
    uint32_t (*tcpSelectEvents)(XUTcpSelect *set, XUTcpSocket *s);
};

/* ---------------------------------------------------------- extension */

/*
 * Extension slots (extension first):
 *   tcpSockCreate (ext, &parms, err, jnl, name) -> socket or NULL (err set).
 *   tcpGetAddressByName (ext, name, units, r, r, addrs, &count, family):
 *       resolve name (NULL: the wildcard addresses for binding) into at
 *       most count records (count in: room; out: filled), family 0 any,
 *       2 IPv4 only, 23 IPv6 only; resolver order kept. XU_NOTFOUND when
 *       the name is unknown, TCP_FAIL when the resolver fails otherwise.
 *   tcpAddressFamily (ext, addr) -> 2 or 23 (0 for a record not ours).
 *   tcpAddressToText (ext, addr, buf, &units): the numeric address text
 *       ("127.0.0.1", "::1"); units in: room, out: length; XU_OUTFULL with
 *       the length needed when it does not fit. No terminator is written
 *       unless there is room for it.
 *   tcpErrorText (ext, pool, error, jnl) -> NUL-terminated text from pool
 *       ("Connection refused (10061)"), NULL only when out of memory.
 *   tcpLocalHostName (ext, buf, units, kind): this host's name,
 *       NUL-terminated; XU_OUTFULL when it does not fit.
 *   tcpObjectByName (ext, name) -> a named object (destroy releases it).
 *   tcpSelectCreate (ext, 24-byte zeroed record or NULL, jnl, name) -> set.
 *   tcpEventRegister (ext, s, mask, event, r): bind event to s for every
 *       readiness edge of mask (until unregistered or the socket closes).
 *   tcpEventUnregister (ext, s, mask, r): remove mask's bits from the
 *       registered bindings of s.
 */
struct XUTcpExt {
    XUExtBase base;
    XUTcpSocket *(*tcpSockCreate)(XUTcpExt *ext, const XUTcpSockCreateParms *parms, uint32_t *err,
                                  XUJnlh jnl, const char *name);
    XUStatus (*tcpGetAddressByName)(XUTcpExt *ext, const XUChar *name, size_t units, int r1,
                                    void *r2, XUTcpAddress *addrs, uint32_t *count, int family);
    int (*tcpAddressFamily)(XUTcpExt *ext, const XUTcpAddress *addr);
    XUStatus (*tcpAddressToText)(XUTcpExt *ext, const XUTcpAddress *addr, XUChar *buf,
                                 uint32_t *units);
    XUChar *(*tcpErrorText)(XUTcpExt *ext, XUPoolh pool, uint32_t error, XUJnlh jnl);
    XUStatus (*tcpLocalHostName)(XUTcpExt *ext, XUChar *buf, size_t units, int kind);
    XUGeneric *(*tcpObjectByName)(XUTcpExt *ext, const char *name);
    XUTcpSelect *(*tcpSelectCreate)(XUTcpExt *ext, const void *parms, XUJnlh jnl,
                                    const char *name);
    XUStatus (*tcpEventRegister)(XUTcpExt *ext, XUTcpSocket *s, uint32_t mask, XUEventh event,
                                 int r);
    XUStatus (*tcpEventUnregister)(XUTcpExt *ext, XUTcpSocket *s, uint32_t mask, int r);
};
XU_STATIC_ASSERT(offsetof(XUTcpExt, tcpSockCreate) == 80, "slots follow the pool");

/* ------------------------------------------- wrappers under the callers' names */

#define XU_TCP_EXT(e) ((XUTcpExt *)(e))

static inline XUTcpSocket *tcpSockCreate(XUExtensionh ext, const XUTcpSockCreateParms *parms,
                                         uint32_t *err, XUJnlh jnl, const char *name)
{
    return XU_TCP_EXT(ext)->tcpSockCreate(XU_TCP_EXT(ext), parms, err, jnl, name);
}
static inline XUStatus tcpGetAddressByName(XUExtensionh ext, const XUChar *name, size_t units,
                                           int r1, void *r2, XUTcpAddress *addrs,
                                           uint32_t *count, int family)
{
    return XU_TCP_EXT(ext)->tcpGetAddressByName(XU_TCP_EXT(ext), name, units, r1, r2, addrs,
                                                count, family);
}
static inline int tcpAddressFamily(XUExtensionh ext, const XUTcpAddress *addr)
{
    return XU_TCP_EXT(ext)->tcpAddressFamily(XU_TCP_EXT(ext), addr);
}
static inline XUStatus tcpAddressToText(XUExtensionh ext, const XUTcpAddress *addr, XUChar *buf,
                                        uint32_t *units)
{
    return XU_TCP_EXT(ext)->tcpAddressToText(XU_TCP_EXT(ext), addr, buf, units);
}
static inline XUChar *tcpErrorText(XUExtensionh ext, XUPoolh pool, uint32_t error, XUJnlh jnl)
{
    return XU_TCP_EXT(ext)->tcpErrorText(XU_TCP_EXT(ext), pool, error, jnl);
}
static inline XUStatus tcpLocalHostName(XUExtensionh ext, XUChar *buf, size_t units, int kind)
{
    return XU_TCP_EXT(ext)->tcpLocalHostName(XU_TCP_EXT(ext), buf, units, kind);
}
static inline XUTcpSelect *tcpSelectCreate(XUExtensionh ext, const void *parms, XUJnlh jnl,
                                           const char *name)
{
    return XU_TCP_EXT(ext)->tcpSelectCreate(XU_TCP_EXT(ext), parms, jnl, name);
}
static inline XUStatus tcpEventRegister(XUExtensionh ext, XUTcpSocket *s, uint32_t mask,
                                        XUEventh event, int r)
{
    return XU_TCP_EXT(ext)->tcpEventRegister(XU_TCP_EXT(ext), s, mask, event, r);
}
static inline XUStatus tcpEventUnregister(XUExtensionh ext, XUTcpSocket *s, uint32_t mask, int r)
{
    return XU_TCP_EXT(ext)->tcpEventUnregister(XU_TCP_EXT(ext), s, mask, r);
}

static inline XUStatus tcpSockConnect(XUTcpSocket *s, const XUChar *host, size_t units,
                                      const XUTcpAddress *addr, int r1, int r2, uint32_t port,
                                      uint32_t *err)
{
    return s->tcpSockConnect(s, host, units, addr, r1, r2, port, err);
}
static inline XUStatus tcpSockBind(XUTcpSocket *s, const XUChar *host, size_t units,
                                   const XUTcpAddress *addr, int r1, int r2, uint32_t port, int r3,
                                   uint32_t *err)
{
    return s->tcpSockBind(s, host, units, addr, r1, r2, port, r3, err);
}
static inline XUStatus tcpSockListen(XUTcpSocket *s, int backlog, uint32_t *err)
{
    return s->tcpSockListen(s, backlog, err);
}
static inline XUTcpSocket *tcpSockAccept(XUTcpSocket *s, int r1, uint32_t *err, int r2)
{
    return s->tcpSockAccept(s, r1, err, r2);
}
static inline XUStatus tcpSockGetLocalPort(XUTcpSocket *s, uint16_t *port, uint32_t *err)
{
    return s->tcpSockGetLocalPort(s, port, err);
}
static inline XUStatus tcpSockGetPeer(XUTcpSocket *s, XUTcpAddress *addr, uint16_t *port,
                                      uint32_t *err)
{
    return s->tcpSockGetPeer(s, addr, port, err);
}
static inline XUStatus tcpSockAvailable(XUTcpSocket *s, uint64_t *count, uint32_t *err)
{
    return s->tcpSockAvailable(s, count, err);
}
static inline XUStatus tcpSockRead(XUTcpSocket *s, void *buf, uint64_t *n, int r, uint32_t *err,
                                   XUJnlh jnl)
{
    return s->tcpSockRead(s, buf, n, r, err, jnl);
}
static inline XUStatus tcpSockWrite(XUTcpSocket *s, const void *buf, uint64_t *n, int r,
                                    uint32_t *err, XUJnlh jnl)
{
    return s->tcpSockWrite(s, buf, n, r, err, jnl);
}
static inline XUStatus tcpSockWriteV(XUTcpSocket *s, const XUTcpVec *vec, size_t count, int r,
                                     uint32_t *err, uint64_t *written, XUJnlh jnl)
{
    return s->tcpSockWriteV(s, vec, count, r, err, written, jnl);
}
static inline XUStatus tcpSockSetOption(XUTcpSocket *s, int option, int32_t value)
{
    return s->tcpSockSetOption(s, option, value);
}
static inline XUStatus tcpSockGetOption(XUTcpSocket *s, int option, int32_t *value)
{
    return s->tcpSockGetOption(s, option, value);
}
static inline XUStatus tcpSockClose(XUTcpSocket *s) { return s->tcpSockClose(s); }
static inline XUStatus tcpSockDestroy(XUTcpSocket *s) { return s->generic.destroy(s); }
static inline XUStatus tcpSockEstablishSSL(XUTcpSocket *s, const void *tls, uint32_t *err,
                                           XUJnlh jnl)
{
    return s->tcpSockEstablishSSL(s, (const XUTcpTlsParms *)tls, err, jnl);
}
static inline XUStatus tcpSockContinueSSL(XUTcpSocket *s, uint32_t *err, XUJnlh jnl)
{
    return s->tcpSockContinueSSL(s, err, jnl);
}
static inline XUStatus tcpSockEventSelect(XUTcpSocket *s, XUEventh event, uint32_t mask,
                                          XUJnlh jnl)
{
    return s->tcpSockEventSelect(s, event, mask, jnl);
}
static inline XUStatus tcpSockEventClear(XUTcpSocket *s, uint32_t mask, XUJnlh jnl)
{
    return s->tcpSockEventClear(s, mask, jnl);
}

static inline XUStatus tcpSelectAdd(XUTcpSelect *set, XUTcpSocket *s, uint32_t mask, XUJnlh jnl)
{
    return set->tcpSelectAdd(set, s, mask, jnl);
}
static inline XUStatus tcpSelectRemove(XUTcpSelect *set, XUTcpSocket *s, uint32_t mask)
{
    return set->tcpSelectRemove(set, s, mask);
}
static inline XUStatus tcpSelectClear(XUTcpSelect *set, int r) { return set->tcpSelectClear(set, r); }
static inline XUStatus tcpSelectWait(XUTcpSelect *set, XUTcpSocket **ready, uint32_t *events,
                                     uint32_t *count, int32_t timeoutMs, XUJnlh jnl, int r)
{
    return set->tcpSelectWait(set, ready, events, count, timeoutMs, jnl, r);
}
static inline XUStatus tcpSelectDestroy(XUTcpSelect *set) { return set->generic.destroy(set); }

/* The Socket class's names for the same operations. */
#define tcpSockStartTLS tcpSockEstablishSSL
#define tcpSockContinueTLS tcpSockContinueSSL
#define tcpWaitSetCreate tcpSelectCreate
#define tcpWaitSetAdd tcpSelectAdd
#define tcpWaitSetRemove tcpSelectRemove
#define tcpWaitSetClear tcpSelectClear
#define tcpWaitSetWait tcpSelectWait

#ifdef __cplusplus
}
#endif

#endif /* XUITCP_H */

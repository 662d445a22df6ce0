/*
 * connection.h - the HTTP client's connections and its two caches.
 *
 * HttpConnection: one TCP connection, optionally carrying TLS, from a client
 * to an origin server or a proxy, over the socket extension xuitcp. Nothing
 * here waits except name resolution: connects are started and polled,
 * readiness is polled with a zero timeout, a write that would block is
 * remembered. The state machine does the waiting on the connection's two
 * kernel events and leaves the network bits it collected in pendingEvents,
 * which the readiness polls consume first.
 *
 * A connection's memory comes from the pool of its own reference to the
 * "xuhttpc" extension (loaded by name again), so a cached connection can
 * outlive the client that opened it.
 *
 * ConnCache: idle connections, filed per host name. A two-level structure of
 * kernel resource trackers: the cache tracker holds one bundle per host (keyed
 * by the name, XUChar text with its byte length), each bundle is a tracker
 * holding that host's connections in the order they were filed. No lock of
 * its own: every access goes through the trackers.
 *
 * DNSCache: per host name, the socket addresses a resolution returned and
 * the index of the address that last accepted a connection. A tracker keyed
 * by the host name; entries are read only while held.
 *
 * Also the helpers shared by the client's modules: pooled text copies and the
 * wire dump (with secrets masked).
 */
#ifndef XUHTTPC_CONNECTION_H
#define XUHTTPC_CONNECTION_H

#include "log4qel.h"
#include "xu.h"
#include "xueeam.h"
#include "xuitcp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HttpClient HttpClient;
typedef struct HttpcInstance HttpcInstance;
typedef struct HttpConnection HttpConnection;
typedef struct ConnCache ConnCache;
typedef struct DNSCache DNSCache;
typedef struct DnsCacheEntry DnsCacheEntry;

/* ------------------------------------------------------------ constants */

/* Size of one opaque socket address record of xuitcp. */
#define HTTPCONN_ADDRESS_BYTES 128
/* Addresses asked of the resolver at once. */
#define HTTPCONN_MAX_ADDRESSES 16
/* Units of an address text, without its NUL. */
#define HTTPCONN_ADDRESS_TEXT_UNITS 65

/* Network event bits, as the kernel events and the select set report them. */
#define HTTPCONN_NET_WRITABLE 0x20000000u
#define HTTPCONN_NET_READABLE 0x40000000u
#define HTTPCONN_NET_ERROR 0x80000000u
#define HTTPCONN_POLL_WRITE 0xa0000000u
#define HTTPCONN_POLL_READ 0xc0000000u
#define HTTPCONN_POLL_CONNECT 0xe0000000u

/* Statuses this module returns (family of the HTTP client). */
#define HTTPCONN_CONN_FAILED ((XUStatus)0x80bfc852)      /* a socket error ended the connect */
#define HTTPCONN_NO_SOCKET ((XUStatus)0x80bfc854)        /* the socket cannot be created */
#define HTTPCONN_READ_FAILED ((XUStatus)0x80bfc899)      /* the read failed */
#define HTTPCONN_READ_POLL_ERROR ((XUStatus)0x80bfcc20)  /* socket error while waiting to read */
#define HTTPCONN_WRITE_POLL_ERROR ((XUStatus)0x80bfcc22) /* socket error while waiting to write */
#define HTTPCONN_TLS_SETUP_FAILED ((XUStatus)0x80bfcc24) /* TLS set-up failed */
#define HTTPCONN_TLS_CONTINUE_FAILED ((XUStatus)0x80bfcc25) /* TLS continuation failed */
#define HTTPCONN_READ_AGAIN ((XUStatus)0x80bfcc26)       /* the read would block; read later */
#define HTTPCONN_CONN_CLOSED ((XUStatus)0x80bfcc27)      /* peer closed, aborted or reset */
#define HTTPCONN_READABLE_BEFORE_CONNECT ((XUStatus)0x80bfcc29)

/* Catalogue messages this module logs or posts, with their arguments. */
#define HTTPCONN_MSG_READ_ERROR ((XUStatus)0x80bfc855)     /* error number, error text */
#define HTTPCONN_MSG_CONNECTING ((XUStatus)0x80bfc8ca)     /* length, address text, port */
#define HTTPCONN_MSG_CONNECT_80 ((XUStatus)0x80bfcc1b)     /* address text, error text */
#define HTTPCONN_MSG_CONNECT_PORT ((XUStatus)0x80bfcc1c)   /* address text, port, error text */
#define HTTPCONN_MSG_READ_POLL ((XUStatus)0x80bfcc1f)      /* address text, error text */
#define HTTPCONN_MSG_WRITE_POLL ((XUStatus)0x80bfcc21)     /* address text, error text */
#define HTTPCONN_MSG_TLS_FAILED ((XUStatus)0x80bfcc23)     /* operation, error number, error text */

/* Wire dump labels: bytes sent and bytes received. */
#define HTTPCONN_WIRE_SENT u"<<<<<<"
#define HTTPCONN_WIRE_RECEIVED u">>>>>>"

/* ---------------------------------------------------------- connection */

/* One entry of a vector write, in xuitcp's layout (XUTcpVec). */
typedef struct HttpcIoVec {
    uint64_t length;
    const void *data;
} HttpcIoVec;
XU_STATIC_ASSERT(sizeof(HttpcIoVec) == sizeof(XUTcpVec), "vector entries as xuitcp's");
XU_STATIC_ASSERT(offsetof(HttpcIoVec, data) == offsetof(XUTcpVec, ptr), "pointer as xuitcp's");

/* Where the wire-dump masking of one direction of a connection stands
 * (mask.h): the phase of the current line, its first bytes and the bytes
 * held back. All zero: at the start of a line. */
typedef struct HttpcWireMask {
    uint8_t phase;
    uint8_t urlPhase;
    uint8_t urlEndsAtBlank; /* a request target, not a Location value */
    uint8_t prevSecret;     /* the line before was a secret one: a folded line goes on with it */
    uint8_t crHeld;         /* a CR in a secret value: the line's end if LF follows */
    uint8_t headBytes;
    uint16_t holdBytes;
    char head[32];          /* the line's first token: enough for every secret name */
    char hold[256];         /* an authority held back until it shows a password or not */
} HttpcWireMask;

/* The connection's I/O, stored in it so the state machine can call through. */
typedef XUStatus (*HttpConnReadFunc)(HttpConnection *conn, void *buffer, uint64_t size,
                                     uint64_t *received);
typedef XUStatus (*HttpConnWriteFunc)(HttpConnection *conn, const void *data, uint64_t length,
                                      uint64_t *written);
typedef XUStatus (*HttpConnWriteVFunc)(HttpConnection *conn, const HttpcIoVec *vector, int count,
                                       uint64_t *written);

/*
 * Zero-filled at creation. Belongs to one client at a time (client set), or
 * to a cache (client NULL). The xuitcp objects (socket, select set) and the
 * xueeam "SSL" object are the connection's own and go with it.
 */
struct HttpConnection {
    HttpClient *client;       /* the client using it; NULL while cached */
    HttpcInstance *instance;  /* own reference to "xuhttpc", released last */
    XUPoolh pool;             /* that instance's pool: the record and its blocks */
    XUExtensionh tcpExt;      /* the instance's xuitcp handle */
    Loggerp logger;           /* "App.xu.HTTPC.Conn" */
    XUJnlh jnl;               /* the kernel's default journal, used while cached */
    uint32_t connId;          /* shown as "#%i" in log texts */
    XUChar *host;             /* host of the request URI as written, NUL-terminated */
    uint64_t hostLength;
    XUChar *hostLower;        /* lower-cased host: the TLS server name */
    uint64_t hostLowerLength;
    XUChar *proxyHost;        /* host of the proxy URI, NULL without a proxy */
    uint64_t proxyHostLength;
    uint16_t connectPort;     /* the socket's port: the proxy's with a proxy */
    uint16_t remotePort;      /* the origin server's port */
    XUTcpSocket *socket;      /* NULL before a connect attempt and after a failed creation */
    int32_t socketType;       /* 1 */
    int32_t socketProtocol;   /* 6 */
    int32_t socketMode;       /* 1 */
    uint32_t connectError;    /* socket error of the last failed creation or connect */
    void *addresses;          /* addressCount records of HTTPCONN_ADDRESS_BYTES */
    int32_t addressCount;
    int32_t addressIndex;     /* the address being tried; the state machine advances it */
    XUChar addressText[68];   /* text of that address, NUL-terminated */
    uint64_t addressTextLength;
    HttpConnReadFunc readFn;  /* httpConnRead */
    HttpConnWriteFunc writeFn;   /* httpConnWrite */
    HttpConnWriteVFunc writeVFn; /* httpConnWriteV */
    XUTcpSelect *selectSet;   /* "httpSocketSelect" */
    uint32_t socketError;     /* socket error of the last failed poll or read */
    uint8_t dead;             /* must not be reused */
    uint8_t connected;        /* TCP established (set by the state machine) */
    uint8_t tunnelEstablished; /* proxy CONNECT tunnel is up */
    uint8_t tlsEstablished;   /* TLS negotiation completed (set by the state machine) */
    uint32_t tlsPending;      /* TCP_WANTWRITE / TCP_WANTREAD of an unfinished TLS step, or 0 */
    XUEventh writeEvent;      /* "http write event" */
    XUEventh readEvent;       /* "http read event" */
    uint8_t writeBlocked;     /* the last write would have blocked */
    uint8_t writeReadyKnown;  /* a probe just found the socket connected (or idle) with no
                               * error: the next write poll takes that instead of polling
                               * again; any write or TLS step clears it */
    uint64_t keepAliveExpiry; /* ms of the client clock after which no reuse; 0 = none */
    uint32_t requestsLeft;    /* Keep-Alive "max" of the last response; 0 = not given */
    uint32_t pendingEvents;   /* network bits collected by the state machine's waits */
    uint8_t readUnpolled;     /* the next read follows a full one without a readability
                               * poll: a socket error it meets is reported as that poll's */
    XUChar *tlsSettings;      /* the TLS settings it was opened with (HttpcTlsSettings.key) */
    uint64_t tlsSettingsUnits;
    uint64_t authOwner;       /* serial of the client whose NTLM/Negotiate exchange it
                               * carried; 0: none */
    uint64_t authEpoch;       /* that client's credentialEpoch then */
    HttpcWireMask sentMask;   /* wire-dump masking of what was written */
    HttpcWireMask receivedMask; /* and of what was read */
};

/*
 * Operations. Every ready flag is set to 0 on entry unless said otherwise.
 *
 * httpConnAcquire: gives the client a connection (client->conn) with its
 *   addresses resolved: the one it has, a reusable one from its ConnCache, or
 *   a new one. 0, XU_NOMEM, or the status of host-name copying or of the name
 *   resolution (the connection then stays attached with no addresses). Never
 *   starts a connect.
 * httpConnResolve: the resolution step of httpConnAcquire, through the
 *   client's DNSCache when it has one; addresses come from the connection's
 *   pool.
 * httpConnConnect: starts a connect to the address at addressIndex (closing
 *   the socket of an earlier attempt). 0 = connected or in progress;
 *   HTTPCONN_NO_SOCKET, TCP_FAIL (connectError set) or another status.
 *   No address left to try: HTTPCONN_CONN_FAILED.
 * httpConnConnectReady: polls the connect; ready = connected.
 * httpConnWriteReady: upload continuation poll; ready at once unless the
 *   last write would have blocked.
 * httpConnCanWrite, httpConnCanRead: writability and readability polls.
 * httpConnSslReady: readiness for the next TLS step (by tlsPending).
 * httpConnRead, httpConnWrite, httpConnWriteV: the I/O behind readFn,
 *   writeFn and writeVFn.
 * httpConnEstablishSSL: starts TLS on the connected socket; tlsPending tells
 *   what the next step waits for.
 * httpConnContinueSSL: continues an unfinished handshake (or a TLS read that
 *   asked for it).
 * httpConnDestroy: closes and frees everything, releasing the extension
 *   reference last; 0. NULL is accepted.
 * httpcTlsSettings: asks the client's sslParms callback for every TLS
 *   setting once per request (session->tls, from the client's pool); 0 or
 *   XU_NOMEM. Nothing is asked without a callback.
 * httpConnBindAuth: marks the connection as carrying the client's
 *   connection-bound exchange.
 */
XUStatus httpConnAcquire(HttpClient *client);
XUStatus httpConnResolve(HttpConnection *conn, void **addresses, int32_t *count);
XUStatus httpConnConnect(HttpConnection *conn);
XUStatus httpConnConnectReady(HttpConnection *conn, XUBoolean *ready);
XUStatus httpConnWriteReady(HttpConnection *conn, XUBoolean *ready);
XUStatus httpConnCanWrite(HttpConnection *conn, XUBoolean *ready);
XUStatus httpConnCanRead(HttpConnection *conn, XUBoolean *ready);
XUStatus httpConnSslReady(HttpConnection *conn, XUBoolean *ready);
XUStatus httpConnRead(HttpConnection *conn, void *buffer, uint64_t size, uint64_t *received);
XUStatus httpConnWrite(HttpConnection *conn, const void *data, uint64_t length,
                       uint64_t *written);
XUStatus httpConnWriteV(HttpConnection *conn, const HttpcIoVec *vector, int count,
                        uint64_t *written);
XUStatus httpConnEstablishSSL(HttpConnection *conn);
XUStatus httpConnContinueSSL(HttpConnection *conn);
XUStatus httpConnDestroy(HttpConnection *conn);
XUStatus httpcTlsSettings(HttpClient *client);
void httpcTlsSettingsReset(HttpClient *client);
void httpConnBindAuth(HttpConnection *conn, HttpClient *client);

/*
 * Used by the cache search: httpConnIsIdle probes a cached connection with a
 * zero-timeout select; an idle connection has nothing to deliver, so a
 * readable or failed socket (or none) gives 0, with the pending socket error
 * in socketError. httpConnUriPort: the port of a parsed URI (-1 without one).
 */
XUBoolean httpConnIsIdle(HttpConnection *conn);
int32_t httpConnUriPort(HttpClient *client, void *uri);

/* ------------------------------------------------------------- helpers */

/*
 * Replace *dst with a pooled NUL-terminated copy of text (count units, or up
 * to its NUL for httpcStrDup), freeing the previous copy; *length (when
 * given) gets the unit count. A NULL text sets *dst to NULL and the length
 * to 0 without freeing the old block (it goes with the pool). XU_NOMEM when
 * the pool cannot give the copy (*dst then unchanged).
 */
XUStatus httpcStrDup(XUPoolh pool, XUChar **dst, uint64_t *length, const XUChar *text);
XUStatus httpcStrNDup(XUPoolh pool, XUChar **dst, uint64_t *length, const XUChar *text,
                      uint64_t count);

/*
 * Hex dump of traffic to the client's wire logger ("App.xu.HTTPC.wire"),
 * only when it is enabled at level 3: up to 64 bytes whole at level 2, a
 * longer buffer as its first 64 bytes at level 3 and the rest at level 2.
 * Label HTTPCONN_WIRE_SENT or HTTPCONN_WIRE_RECEIVED. Secrets never reach the log
 * (mask.h): the values of secret header lines, the query and password of a
 * request target or a Location are shown as "*******", also when a line is
 * split between two dumps of the client's connection.
 */
void httpcDumpWire(HttpClient *client, const XUChar *label, const void *bytes, uint64_t length);

/*
 * The masking behind httpcDumpWire for one whole buffer: a copy of bytes
 * with every secret replaced by "*******". Returns the masked length; *out
 * (from pool, freed by the caller) is NULL when nothing needed masking (the
 * caller uses the original) or on XU_NOMEM.
 */
uint64_t httpcMaskSecrets(XUPoolh pool, const void *bytes, uint64_t length, uint8_t **out);
/* A new request starts its lines afresh in both directions. */
void httpcWireMaskReset(HttpConnection *conn);

/* ------------------------------------------------------ tracked caches */

/* What the connection cache and the DNS cache are both made of: a zeroed
 * record in a pool of its own, a named logger and a resource tracker. The
 * texts are the creator's own: noLogger goes to the journal (%s = the
 * logger's name), noTracker to the logger. */
typedef struct HttpCacheSpec {
    size_t recordSize;
    const XUChar *loggerName;
    uint64_t loggerUnits;
    const XUChar *noLogger;
    const char *trackerName;
    XUTrackerParms trackerParms;
    const XUChar *noTracker;
} HttpCacheSpec;

typedef struct HttpCacheParts {
    XUPoolh pool;
    void *record;
    Loggerp logger;
    XUTrackerh tracker;
} HttpCacheParts;

/*
 * httpCacheOpen (instance, journal or NULL, spec, out): 1 with every part
 *   made, 0 with none left over (failures reported to the journal, the
 *   kernel's default one when NULL).
 * httpCacheClose: destroys the tracker (disposing of what it holds), then
 *   the record and its pool.
 */
int httpCacheOpen(HttpcInstance *instance, XUJnlh jnl, const HttpCacheSpec *spec,
                  HttpCacheParts *out);
void httpCacheClose(XUPoolh pool, XUTrackerh tracker, void *record);

/* ------------------------------------------------------ connection cache */

/* The record a cache is; created by ConnCacheCreate (an instance slot). */
struct ConnCache {
    XUGeneric generic;       /* oven, name NULL, destroy = ConnCacheDestroy */
    XUStatus (*purge)(ConnCache *cache, uint32_t flags, void *arg); /* ConnCachePurge */
    XUPoolh pool;            /* the cache's own pool */
    Loggerp logger;          /* "App.xu.HTTPC.Conn.Cache" */
    XUTrackerh tracker;      /* "HTTP Conn Cache Bundle": one bundle per host */
};

/*
 * ConnCacheCreate (instance, journal or NULL): NULL on failure, reported to
 *   the journal (the kernel's default one when NULL).
 * ConnCacheDestroy: closes every cached connection; 0.
 * ConnCachePurge: hands its arguments to the cache tracker's purge; 0.
 * ConnCacheGetConn: the oldest live, unexpired, not used-up connection
 *   filed for the client's host (its proxy host when it goes through a proxy)
 *   that matches the request's ports, TLS and origin host; it leaves the
 *   cache. Dead, expired and used-up connections met on the way are closed;
 *   non-matching ones go to the end of their bundle. NULL when none.
 * ConnCacheAddConn: files a connection (client already NULL) under its proxy
 *   host or host; 0 (the cache owns it) or XU_NOMEM (the caller keeps it).
 */
ConnCache *ConnCacheCreate(HttpcInstance *instance, XUJnlh jnl);
XUStatus ConnCacheDestroy(ConnCache *cache);
XUStatus ConnCachePurge(ConnCache *cache, uint32_t flags, void *arg);
HttpConnection *ConnCacheGetConn(ConnCache *cache, HttpClient *client);
XUStatus ConnCacheAddConn(ConnCache *cache, HttpConnection *conn);

/* -------------------------------------------------------------- DNS cache */

struct DNSCache {
    XUGeneric generic;       /* oven, name NULL, destroy = DNSCacheDestroy */
    XUPoolh pool;            /* the cache's own pool: entries and address arrays */
    Loggerp logger;          /* "App.xu.HTTPC.DNSCache" */
    XUTrackerh tracker;      /* "HTTP DNS Cache", keyed by host name */
    uint8_t shared;          /* set by httpcCreateSharedDNSCache; clients never destroy it */
};

struct DnsCacheEntry {
    XUGeneric generic;       /* oven, name NULL, destroy = dnsEntryDestroy */
    void *addresses;         /* count records of HTTPCONN_ADDRESS_BYTES, in stored order */
    int32_t count;
    int32_t preferred;       /* index of the address that last accepted a connection */
    double storedAt;         /* xuClockRead seconds when stored */
    XUResource *resource;    /* the tracker resource that holds the entry */
};

/*
 * DNSCacheCreate (instance, journal or NULL): NULL on failure.
 * DNSCacheDestroy: disposes of every entry; 0.
 * DNSCacheGet (cache, name, units, timeout seconds, keepHeld): the entry or
 *   NULL. With timeout > 0 an entry older than timeout seconds is removed and
 *   NULL returned (exactly timeout seconds old is still served). With
 *   keepHeld the entry stays held until DNSCacheRelease and may be read only
 *   until then.
 * DNSCacheAdd: stores a copy of the addresses under the name (replacing an
 *   entry of the same name); the tracker's status or XU_NOMEM.
 * DNSCacheRelease: ends the hold of a DNSCacheGet with keepHeld; 0.
 * dnsEntryDestroy: frees an entry and its addresses (the tracker's disposal).
 */
DNSCache *DNSCacheCreate(HttpcInstance *instance, XUJnlh jnl);
XUStatus DNSCacheDestroy(DNSCache *cache);
DnsCacheEntry *DNSCacheGet(DNSCache *cache, const XUChar *name, uint64_t length, int32_t timeout,
                           uint8_t keepHeld);
XUStatus DNSCacheAdd(DNSCache *cache, const XUChar *name, uint64_t length, const void *addresses,
                     int32_t count);
XUStatus DNSCacheRelease(DNSCache *cache, DnsCacheEntry *entry);
XUStatus dnsEntryDestroy(DnsCacheEntry *entry);

#ifdef __cplusplus
}
#endif

#endif /* XUHTTPC_CONNECTION_H */

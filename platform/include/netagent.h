/*
 * netagent.h - the HTTP extension "netagent": HTTP connections, header
 * lists, and the SHA-256 and HMAC-SHA-256 digests.
 *
 * The instance (NetAgentExt) is the extension header and pool followed by
 * the slots, so callers write ((NetAgentExt *)h)->htSha256(h, ...) or use
 * the static inline wrappers below.
 *
 * Digests.
 *   htSha256 (ctx, pool, flags, bytes, len, &digestLen, &status) -> the
 *       32-byte digest, allocated from the pool (the caller frees it there),
 *       or NULL with the status. ctx is the netagent instance; flags is 0
 *       (other values are ignored); (NULL, 0) digests the empty input.
 *   htHmacSha256 (ctx1, ctx2, pool, flags, key, data, &mac) -> status: the
 *       HMAC-SHA-256 of data's bytes under key's bytes (both narrow strings;
 *       an empty key is allowed). ctx1 is the netagent instance, ctx2 its
 *       digestContext member (NULL: the instance's own). The mac record and
 *       its bytes come from the pool. Its destroy frees the record and the
 *       bytes it still holds: a caller that keeps the bytes (they are a block
 *       of the pool) sets `bytes` to NULL first, and destroys the mac on
 *       every path.
 *   Bad arguments give XU_ARGERROR, an exhausted pool XU_NOMEM, a failure
 *   of the digest library XU_FAILED.
 *
 * HTTP/1.1 over the socket extension xuitcp (loaded by the factory).
 *
 * Options (htCreateOptions (ctx, pool) -> options or NULL; its destroy, or
 * htFreeOptions, frees it). htSetOptionW / htSetOption (options, name,
 * value) record TLS settings for a connection: the names are xuitcp's (see
 * xuitcp.h: CAFile, CAPath, AddCAFile, CertFile, KeyFile, VerifyPeer,
 * VerifyHost, ServerName, MinProtocol, Ciphers; case ignored), and
 * "SSLCALISTLOC" names a PEM file of CAs trusted in addition to the system
 * store (AddCAFile). Another name is XU_ARGERROR. TLS connections verify
 * the server's certificate chain and its name (the connection's host)
 * unless the settings say "VerifyPeer" = "0" or "VerifyHost" = "0".
 *
 * Connections. htConnectHost (ext, pool, host, port, tls, options, &conn),
 * htConnect (pool, &endpoint, tls, options, &conn) and htConnectURL (ext,
 * pool, url, options, &conn) make a connection that is not open yet; the
 * options are copied (the caller destroys its object). A URL is
 * "http://" or "https://" host [":" port] [path ["?" query]]; its path is
 * the request path when a request names none. The connection lives until
 * its destroy (generic.destroy), which closes it.
 *   htOpen (conn, &word): connects (through the proxy when one is set) and
 *       runs the TLS handshake; word receives the state.
 *   htSendRequest (conn, method, path, third, headers, expect): the request
 *       of method for path (NULL: the URL's path, else "/"), with third, when
 *       given, as its query ("?" third). headers is a header list, an
 *       xudictionary of header lines (each name to an "XUU8String" or
 *       "XUString" value, sent in the dictionary's order) or NULL;
 *       Host is added unless the list holds it. Opens the connection first
 *       when it is not open. A body follows through htSendData: counted
 *       when the list holds Content-Length, else chunked. Without expect the
 *       request goes out with the first htSendData, or with htReadResponse
 *       when no body follows; with expect ("Expect: 100-continue") it goes
 *       out at once and the first htSendData waits up to a second (or the
 *       time-out) for the server's go-ahead. Method, path, third and header
 *       names and values holding CR, LF or NUL are XU_ARGERROR before
 *       anything is sent.
 *   htSendData (conn, bytes, len): body bytes; (NULL, 0) ends the body.
 *       More bytes than a Content-Length announced are XU_ARGERROR.
 *   htReadResponse (conn, &headers, &status): ends the body, sends what is
 *       pending and reads the response head (interim 1xx answers skipped).
 *       headers becomes a new header list (the caller destroys it); status
 *       gets the HTTP status, the reason text (owned by the connection, valid
 *       until the next request) and the code word: XU_OK for 200, else
 *       HT_HTTP_STATUS(status).
 *   htReadBody (conn, pool, &bytes, &len): the rest of the body in a block
 *       of the pool (a zero byte follows, uncounted); XU_ENDOFDATA when
 *       nothing of it is left.
 *   htReadData (conn, buf, size, &count): what of the body arrives next,
 *       at most size bytes (waiting for the first); count 0 at its end.
 *   htSetCancelEvent (conn, event): a kernel event whose posting ends every
 *       wait of the connection with HT_CANCELLED (NULL: none). The event
 *       must outlive the connection or be unset first.
 *   htSetProxy (conn, host, port, user, password, tunnel): requests go
 *       through that HTTP proxy, with Basic credentials when a user is given
 *       (the password may be NULL). TLS always goes through a CONNECT
 *       tunnel; plain HTTP too when tunnel is 1, else in the proxy's
 *       absolute form. An open connection is closed first. htClearProxy
 *       (conn, flag) removes it the same way.
 *   htGetState (conn, &state), htClose (conn).
 * Every wait (connecting, sending, reading) lasts at most the time-out in
 * milliseconds (0: no limit), the transport's word while one exists, else
 * the connection's: HT_TIMEOUT. A failure of the connection closes it
 * (state HT_STATE_FAILED) and the next request opens it again. Statuses:
 * XU_ARGERROR for bad arguments, XU_NOTFOUND for an unknown host, TCP_FAIL
 * when the server cannot be reached, xuitcp's TLS failures, HT_BADRESPONSE
 * for an answer that is not HTTP, HT_PROXYREFUSED when the proxy does not
 * open a tunnel, HT_CLOSED when the server closes before the answer ends.
 *
 * Header lists (htCreateHeaders (factory, pool, kind, &list); destroy or
 * htHeadersDestroy). Names are compared ignoring ASCII case and keep their
 * order of first setting.
 *   htHeadersGet (list, name, units, &value): value is the list's own
 *       HTHeaderValue (valid until the entry changes): an XUU8String record
 *       (isA answers "XUU8String"), stg/len its UTF-8 bytes. XU_NOTFOUND
 *       when the header is not set.
 *   htHeadersSet (list, name, units, value): sets (replaces) the header;
 *       a NULL value removes it.
 *   htHeadersSetText (list, name, len, value, len), htHeadersSetWide (list,
 *       name, len, value, units): the same from UTF-8 or XUChar values.
 *   htHeadersNames (list, &names): the names in order (names->items[i]),
 *       a snapshot the caller destroys.
 *   htHeadersGetItem (list, &names->items[i], &value), htHeadersSetItem
 *       (list, item, value): copy entries from one list into another.
 *   htHeadersClone (list, pool, &copy): an independent copy.
 * Names and values must not hold CR, LF or NUL, and a name must not be
 * empty: XU_ARGERROR. A response head that names a header twice keeps one
 * entry whose values are joined by ", ".
 */
#ifndef NETAGENT_H
#define NETAGENT_H

#include "xuext.h"
#include "xustring.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NETAGENT_SHA256_BYTES 32
/* Statuses of the HTTP side. */
#define HT_TIMEOUT ((XUStatus)0x8bbff84b)      /* a wait ran out of time */
#define HT_CANCELLED ((XUStatus)0x8bbff84c)    /* the cancel event was posted */
#define HT_BADRESPONSE ((XUStatus)0x8bbff84d)  /* the answer is not HTTP/1.x */
#define HT_PROXYREFUSED ((XUStatus)0x8bbff84e) /* the proxy refused the tunnel */
#define HT_CLOSED ((XUStatus)0x8bbff84f)       /* the server closed before the end */
/* The code word of a response other than 200. */
#define HT_HTTP_STATUS(status_) ((XUStatus)(0x8bbfc000u | ((uint32_t)(status_) & 0x3ffu)))

/* Connection states (the state word). 0, 6 and 7 are "not open". */
enum {
    HT_STATE_NEW = 0,      /* made, never opened */
    HT_STATE_OPEN = 1,     /* connected, no request under way */
    HT_STATE_REQUEST = 2,  /* a request (and maybe its body) is being sent */
    HT_STATE_RESPONSE = 3, /* the response head was read; its body follows */
    HT_STATE_CLOSED = 6,   /* closed (htClose, or after an answer that ends it) */
    HT_STATE_FAILED = 7    /* the last operation failed and closed it */
};

typedef struct HTOptions HTOptions;
typedef struct HTConnection HTConnection;
typedef struct HTHeaderList HTHeaderList;
typedef struct HTHeaderNames HTHeaderNames;

struct HTOptions {
    XUGeneric generic; /* destroy */
};

/* The socket layer of an open connection. */
typedef struct HTTransport {
    XUGeneric generic; /* owned by the connection: never destroyed by callers */
    uint32_t timeout;  /* 24: milliseconds per wait, 0 no limit */
    uint32_t reserved;
} HTTransport;
XU_STATIC_ASSERT(offsetof(HTTransport, timeout) == 24, "transport time-out at 24");

struct HTConnection {
    XUGeneric generic;      /* destroy: closes and frees */
    uint32_t state;         /* 24: HT_STATE_* */
    uint32_t timeout;       /* 28: milliseconds per wait, 0 no limit */
    HTTransport *transport; /* 32: NULL while not open */
};
XU_STATIC_ASSERT(offsetof(HTConnection, state) == 24, "state word at 24");
XU_STATIC_ASSERT(offsetof(HTConnection, transport) == 32, "transport at 32");

struct HTHeaderList {
    XUGeneric generic; /* destroy */
};

/* A header value: an XUU8String record (see xustring.h) owned by its list. */
typedef XUU8String HTHeaderValue;

typedef struct HTHeaderName {
    const char *bytes; /* UTF-8, NUL-terminated */
    size_t length;
} HTHeaderName;

struct HTHeaderNames {
    XUGeneric generic; /* destroy */
    size_t count;
    HTHeaderName *items;
};

/* The endpoint form of htConnect. */
typedef struct HTEndpoint {
    const char *host;
    uint16_t port;
    uint8_t reserved; /* 0 */
    uint8_t tls;      /* 0 or 1 */
} HTEndpoint;

/* What htReadResponse reports. */
typedef struct HTResponseStatus {
    uint32_t code;      /* XU_OK for 200, else HT_HTTP_STATUS(httpStatus) */
    uint32_t httpStatus;
    char *errorText;    /* the reason phrase */
} HTResponseStatus;
XU_STATIC_ASSERT(sizeof(HTResponseStatus) == 16, "status record is 16 bytes");

/* An HMAC result. */
typedef struct HTMac {
    XUGeneric generic; /* destroy: frees `bytes` when set, and the record */
    void *bytes;       /* a block of the pool given to htHmacSha256 */
    size_t length;
    XUPoolh pool;
} HTMac;

typedef struct NetAgentExt NetAgentExt;
struct NetAgentExt {
    XUExtBase base;

    /* options */
    HTOptions *(*htCreateOptions)(void *ctx, XUPoolh pool);
    XUStatus (*htSetOptionW)(HTOptions *options, const XUChar *name, const XUChar *value);
    XUStatus (*htSetOption)(HTOptions *options, const char *name, const char *value);
    XUStatus (*htFreeOptions)(HTOptions *options);

    /* connections */
    XUStatus (*htConnectHost)(NetAgentExt *ext, XUPoolh pool, const char *host, uint32_t port,
                              int tls, HTOptions *options, HTConnection **conn);
    XUStatus (*htConnect)(XUPoolh pool, const HTEndpoint *endpoint, int tls, HTOptions *options,
                          HTConnection **conn);
    XUStatus (*htConnectURL)(NetAgentExt *ext, XUPoolh pool, const char *url,
                             HTOptions *options, HTConnection **conn);
    XUStatus (*htOpen)(HTConnection *conn, uint64_t *word);
    XUStatus (*htGetState)(HTConnection *conn, uint32_t *state);
    XUStatus (*htSendRequest)(HTConnection *conn, const char *method, const char *path,
                              const char *third, HTHeaderList *headers, int expectContinue);
    XUStatus (*htSendData)(HTConnection *conn, const void *bytes, size_t len);
    XUStatus (*htReadResponse)(HTConnection *conn, HTHeaderList **responseHeaders,
                               HTResponseStatus *status);
    XUStatus (*htReadBody)(HTConnection *conn, XUPoolh pool, void **bytes, size_t *len);
    XUStatus (*htReadData)(HTConnection *conn, void *buf, size_t size, size_t *count);
    XUStatus (*htSetCancelEvent)(HTConnection *conn, XUEventh event);
    XUStatus (*htSetProxy)(HTConnection *conn, const XUChar *host, uint32_t port,
                           const XUChar *user, const XUChar *password, int flag);
    XUStatus (*htClearProxy)(HTConnection *conn, int flag);
    XUStatus (*htClose)(HTConnection *conn);

    /* header lists */
    XUStatus (*htCreateHeaders)(void *factory, XUPoolh pool, int kind, HTHeaderList **list);
    XUStatus (*htHeadersGet)(HTHeaderList *list, const XUChar *name, size_t units,
                            HTHeaderValue **value);
    XUStatus (*htHeadersSet)(HTHeaderList *list, const XUChar *name, size_t units,
                             XUString *value);
    XUStatus (*htHeadersNames)(HTHeaderList *list, HTHeaderNames **names);
    XUStatus (*htHeadersGetItem)(HTHeaderList *list, const HTHeaderName *item,
                                HTHeaderValue **value);
    XUStatus (*htHeadersSetItem)(HTHeaderList *list, const HTHeaderName *item,
                                HTHeaderValue *value);
    XUStatus (*htHeadersSetText)(HTHeaderList *list, const char *name, size_t nameLen,
                                 const char *value, size_t valueLen);
    XUStatus (*htHeadersSetWide)(HTHeaderList *list, const char *name, size_t nameLen,
                                 const XUChar *value, size_t units);
    XUStatus (*htHeadersClone)(HTHeaderList *list, XUPoolh pool, HTHeaderList **copy);
    XUStatus (*htHeadersDestroy)(HTHeaderList *list);

    /* digests */
    void *(*htSha256)(void *ctx, XUPoolh pool, int flags, const void *bytes, size_t len,
                      size_t *digestLen, XUStatus *status);
    XUStatus (*htHmacSha256)(void *ctx1, void *ctx2, XUPoolh pool, int flags,
                             XUNarrowString *key, XUNarrowString *data, HTMac **mac);

    void *digestContext; /* the second context value of htHmacSha256 */
};
XU_STATIC_ASSERT(offsetof(NetAgentExt, htCreateOptions) == 80, "slots follow the pool");

static inline void *htSha256(XUExtensionh ctx, XUPoolh pool, int flags, const void *bytes,
                             size_t len, size_t *digestLen, XUStatus *status)
{
    return ((NetAgentExt *)ctx)->htSha256(ctx, pool, flags, bytes, len, digestLen, status);
}
static inline XUStatus htHmacSha256(XUExtensionh ctx1, void *ctx2, XUPoolh pool, int flags,
                                    XUNarrowString *key, XUNarrowString *data, HTMac **mac)
{
    return ((NetAgentExt *)ctx1)->htHmacSha256(ctx1, ctx2, pool, flags, key, data, mac);
}
static inline XUStatus htMacDestroy(HTMac *mac) { return mac->generic.destroy(mac); }

#ifdef __cplusplus
}
#endif

#endif /* NETAGENT_H */

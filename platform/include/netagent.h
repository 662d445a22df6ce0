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
 * HTTP. The option, connection and header-list slots answer
 * XU_NOTSUPPORTED and clear their out arguments; htCreateOptions answers
 * NULL.
 */
#ifndef NETAGENT_H
#define NETAGENT_H

#include "xuext.h"
#include "xustring.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NETAGENT_SHA256_BYTES 32
/* A connection wait that ran out of time; htReadBody answers XU_ENDOFDATA
 * when the body is read. */
#define HT_TIMEOUT ((XUStatus)0x8bbff84b)

typedef struct HTOptions HTOptions;
typedef struct HTConnection HTConnection;
typedef struct HTHeaderList HTHeaderList;
typedef struct HTHeaderNames HTHeaderNames;

/* The endpoint form of htConnect. */
typedef struct HTEndpoint {
    const char *host;
    uint16_t port;
    uint8_t reserved; /* 0 */
    uint8_t tls;      /* 0 or 1 */
} HTEndpoint;

/* What htReadResponse reports. */
typedef struct HTResponseStatus {
    uint32_t code;      /* the connection's result code word */
    uint32_t httpStatus;
    char *errorText;
} HTResponseStatus;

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
                              const char *third, void *headers, int expectContinue);
    XUStatus (*htSendData)(HTConnection *conn, const void *bytes, size_t len);
    XUStatus (*htReadResponse)(HTConnection *conn, void **responseHeaders,
                               HTResponseStatus *status);
    XUStatus (*htReadBody)(HTConnection *conn, XUPoolh pool, void **bytes, size_t *len);
    XUStatus (*htReadData)(HTConnection *conn, void *buf, size_t size, size_t *count);
    XUStatus (*htSetCancelEvent)(HTConnection *conn, void *eventInstance);
    XUStatus (*htSetProxy)(HTConnection *conn, const XUChar *host, uint32_t port,
                           const XUChar *user, const XUChar *password, int flag);
    XUStatus (*htClearProxy)(HTConnection *conn, int flag);
    XUStatus (*htClose)(HTConnection *conn);

    /* header lists */
    XUStatus (*htCreateHeaders)(void *factory, XUPoolh pool, int kind, HTHeaderList **list);
    XUStatus (*htHeadersGet)(HTHeaderList *list, const XUChar *name, size_t units, void **value);
    XUStatus (*htHeadersSet)(HTHeaderList *list, const XUChar *name, size_t units,
                             XUString *value);
    XUStatus (*htHeadersNames)(HTHeaderList *list, HTHeaderNames **names);
    XUStatus (*htHeadersGetItem)(HTHeaderList *list, void *item, void **value);
    XUStatus (*htHeadersSetItem)(HTHeaderList *list, void *item, void *value);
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

/*
 * xueuri.h - the URI extension "xueuri": parsed URI objects (RFC 3986).
 *
 * uriParse (ext, text, units, jnl) takes an absolute URI with an authority
 * ("https://user@host:8443/a/b?q=1#f"; blanks around it are ignored);
 * relative references, a missing or
 * bad scheme or host, a port above 65535 and control characters anywhere
 * give NULL. Spaces and characters outside ASCII in path, query and
 * fragment are percent-encoded (UTF-8); existing escapes are kept. The path
 * has its dot segments removed; an empty path is "/".
 *
 * uriCompose (ext, scheme, port, host, hostUnits, path, pathUnits, query,
 * queryUnits, fragment, fragmentUnits, encoding, jnl) builds a URI from
 * parts: scheme a code below (not XUURI_SCHEME_OTHER), port 0 for the
 * scheme's default, texts in encoding 25 (XUChar; the only one accepted),
 * NULL or 0 units for an absent part. The path is taken as a path (a "?"
 * or "#" in it is escaped), made absolute, and cleaned as above. An IPv6
 * host gets its brackets. NULL on bad parts.
 *
 * Reading an object: texts come from the caller's pool in encoding 25
 * (XUChar, bytes = 2 x units) or 20 (UTF-8), followed by one zero unit that
 * the byte count leaves out; the caller frees them with the pool. Another
 * encoding: XU_ARGERROR.
 *   uriGetText: the whole URI without user information and fragment
 *       ("https://host:8443/a/b?q=1"): the form a request may name; the port
 *       only when it is not the scheme's default.
 *   uriGetPath: the request target: the path and, when there is one, "?"
 *       and the query ("/a/b?q=1").
 *   uriGetHost: the host as the URI writes it (an IPv6 address in brackets,
 *       which xuitcp's resolver accepts).
 *   uriGetQuery, uriGetFragment, uriGetUserInfo: the part without its
 *       delimiter; XU_NOTFOUND when the URI has none.
 *   uriGetPort: the port: explicit or set, else the scheme's default (0 for
 *       an unknown scheme). uriSetPort: a new port, 0 for the default.
 *   uriGetScheme: the scheme code. uriGetSchemeName: the scheme as written,
 *       lower-cased.
 *   destroy (uriDestroy): frees the object. Objects are independent of the
 *       extension's lifetime and of each other; one thread at a time.
 */
#ifndef XUEURI_H
#define XUEURI_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUURI_SCHEME_OTHER 0
#define XUURI_SCHEME_FTP 1
#define XUURI_SCHEME_FILE 2
#define XUURI_SCHEME_HTTP 3
#define XUURI_SCHEME_HTTPS 4
#define XUURI_SCHEME_WS 5
#define XUURI_SCHEME_WSS 6

typedef struct XUUri XUUri;
struct XUUri {
    XUGeneric generic; /* destroy */
    XUStatus (*uriGetText)(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes);
    XUStatus (*uriGetPath)(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes);
    XUStatus (*uriGetHost)(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes);
    XUStatus (*uriGetQuery)(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes);
    XUStatus (*uriGetFragment)(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes);
    XUStatus (*uriGetUserInfo)(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes);
    XUStatus (*uriGetSchemeName)(XUUri *u, XUPoolh pool, NLScei enc, void **text,
                                 size_t *bytes);
    uint32_t (*uriGetPort)(XUUri *u);
    XUStatus (*uriSetPort)(XUUri *u, uint32_t port);
    int (*uriGetScheme)(XUUri *u);
};

typedef struct XUUriExt {
    XUExtBase base;
    XUUri *(*uriParse)(struct XUUriExt *ext, const XUChar *text, size_t units, XUJnlh jnl);
    XUUri *(*uriCompose)(struct XUUriExt *ext, int scheme, uint32_t port, const XUChar *host,
                         size_t hostUnits, const XUChar *path, size_t pathUnits,
                         const XUChar *query, size_t queryUnits, const XUChar *fragment,
                         size_t fragmentUnits, NLScei encoding, XUJnlh jnl);
} XUUriExt;
XU_STATIC_ASSERT(offsetof(XUUriExt, uriParse) == 80, "slots follow the pool");

static inline XUUri *uriParse(XUExtensionh ext, const XUChar *text, size_t units, XUJnlh jnl)
{
    return ((XUUriExt *)ext)->uriParse((XUUriExt *)ext, text, units, jnl);
}
static inline XUUri *uriCompose(XUExtensionh ext, int scheme, uint32_t port, const XUChar *host,
                                size_t hostUnits, const XUChar *path, size_t pathUnits,
                                const XUChar *query, size_t queryUnits, const XUChar *fragment,
                                size_t fragmentUnits, NLScei encoding, XUJnlh jnl)
{
    return ((XUUriExt *)ext)->uriCompose((XUUriExt *)ext, scheme, port, host, hostUnits, path,
                                         pathUnits, query, queryUnits, fragment, fragmentUnits,
                                         encoding, jnl);
}
static inline XUStatus uriGetText(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u->uriGetText(u, pool, enc, text, bytes);
}
static inline XUStatus uriGetPath(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u->uriGetPath(u, pool, enc, text, bytes);
}
static inline XUStatus uriGetHost(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u->uriGetHost(u, pool, enc, text, bytes);
}
static inline XUStatus uriGetQuery(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u->uriGetQuery(u, pool, enc, text, bytes);
}
static inline XUStatus uriGetFragment(XUUri *u, XUPoolh pool, NLScei enc, void **text,
                                      size_t *bytes)
{
    return u->uriGetFragment(u, pool, enc, text, bytes);
}
static inline uint32_t uriGetPort(XUUri *u) { return u->uriGetPort(u); }
static inline XUStatus uriSetPort(XUUri *u, uint32_t port) { return u->uriSetPort(u, port); }
static inline int uriGetScheme(XUUri *u) { return u->uriGetScheme(u); }
static inline XUStatus uriDestroy(XUUri *u) { return u->generic.destroy(u); }

#ifdef __cplusplus
}
#endif

#endif /* XUEURI_H */

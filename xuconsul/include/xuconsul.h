/*
 * xuconsul.h - the Consul client extension's public interface.
 *
 * The factory xuconsul returns a ConsulInstance; its one operation makes a
 * ConsulContext from an agent URL and an access token. A context registers
 * and deregisters services and checks, reads the catalog, health checks and
 * key-value store, and hands out key watchers and service objects. Every
 * request goes to the agent through the HTTP client extension xuhttpc.
 *
 * Texts are XUChar with a length in units; a length of 0 means the text is
 * NUL-terminated. Names, ids and keys are percent-encoded into the request
 * path (a key keeps its "/" separators; its "." and ".." segments, and any
 * text with a control character, are refused with XU_ARGERROR). The token
 * travels percent-encoded in the "token=" query part; logs never show it.
 *
 * Ownership: contexts, watchers and service objects live in the instance
 * pool and are released through their destroy slot (the third slot), the
 * objects a context handed out before the context itself, and all of them
 * before the instance. Values handed out through a caller's pool belong to
 * the caller.
 *
 * Plain C.
 */
#ifndef XUCONSUL_H
#define XUCONSUL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "log4qel.h"
#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------- status codes */

#define CONSUL_FORBIDDEN ((XUStatus)0x96ffe001)     /* the agent answered 403 */
#define CONSUL_NOT_FOUND ((XUStatus)0x96ffe002)     /* service or catalog entry not found */
#define CONSUL_KEY_NOT_FOUND ((XUStatus)0x96ffe003) /* key-value key not found */
#define CONSUL_HTTP_FAILED ((XUStatus)0x96ffe004)   /* the agent answered 404 or 500 */

/* Catalogue message logged when an extension cannot be loaded (its name). */
#ifndef XU_EXTLOADMSG
#define XU_EXTLOADMSG ((XUStatus)0x803fc193)
#endif

typedef struct ConsulInstance ConsulInstance;
typedef struct ConsulContext ConsulContext;
typedef struct ConsulKeyWatch ConsulKeyWatch;
typedef struct ConsulService ConsulService;

/* ------------------------------------------------------------ records */

typedef struct ConsulContextParms {
    const XUChar *url;          /* agent base URL; NULL: the setting "QEL_CONSUL_URL" */
    uint64_t urlLength;
    const XUChar *token;        /* access token; NULL: none given */
    uint64_t tokenLength;
    const XUChar *tokenPath;    /* file holding the token; NULL: "QEL_CONSUL_TOKEN_PATH" */
    uint64_t tokenPathLength;
    XUBoolean useEnvToken;      /* TRUE: "CONSUL_TOKEN" may give the token */
} ConsulContextParms;

typedef struct ConsulServiceParms {
    const XUChar *id;           /* required */
    uint64_t idLength;
    const XUChar *name;         /* NULL: the id */
    uint64_t nameLength;
    const XUChar *address;      /* required */
    uint64_t addressLength;
    uint16_t port;              /* required; 0 counts as missing */
    XUBoolean ssl;              /* TRUE adds the tag "ssl" */
} ConsulServiceParms;

typedef struct ConsulCheckParms {
    const XUChar *serviceId;    /* required */
    uint64_t serviceIdLength;
    const XUChar *id;           /* required */
    uint64_t idLength;
    const XUChar *name;         /* NULL: the id */
    uint64_t nameLength;
    const XUChar *address;      /* required */
    uint64_t addressLength;
    uint16_t port;              /* required; 0 counts as missing */
    uint32_t intervalSeconds;   /* 0: 60 */
    uint32_t timeoutSeconds;    /* 0: 60 */
} ConsulCheckParms;

/* A watched key changed: value is a counted text without terminator, valid
 * during the call only. Runs on the watcher's thread, which must not stop or
 * destroy its own watcher. */
typedef XUStatus (*consulKeyChangeFunc)(void *userData, const XUChar *value, uint64_t length);

typedef struct ConsulKeyWatchParms {
    uint32_t waitSeconds;       /* longest hold of one query; 0: 10 */
    void *userData;             /* passed to the callback */
    XUBoolean noStart;          /* TRUE: made stopped */
} ConsulKeyWatchParms;

/* Properties of a service object, with their catalog and registration
 * member names. */
typedef enum ConsulServiceProperty {
    CONSUL_SERVICE_ID = 0,      /* "ServiceID" / "id", text */
    CONSUL_SERVICE_NAME = 1,    /* "ServiceName" / "name", text */
    CONSUL_SERVICE_ADDRESS = 2, /* "ServiceAddress" / "address", text */
    CONSUL_SERVICE_PORT = 3,    /* "ServicePort" / "port", 32-bit integer */
    CONSUL_SERVICE_TAGS = 4     /* "ServiceTags" / "tags", array of strings */
} ConsulServiceProperty;

/* ----------------------------------------------------------- instance */

struct ConsulInstance {
    XUExtHeader exth; /* getVersion 1.0.0; realDestroy = consulDestroy */
    XUStatus (*consulCreateContext)(ConsulInstance *inst, const ConsulContextParms *parms,
                                    ConsulContext **context);
    XUPoolh pool;     /* "XUConsul Pool": every object of the client */
    Loggerp logger;   /* "App.xu.Consul" */
    XUExtensionh xuioe;
    XUExtensionh xucjson;
    XUExtensionh xuhttpc;
    XUExtensionh xuinstjson;
    XUExtensionh xudictionary;
    XUExtensionh xuinstance;
    XUExtensionh xuarray;
    XUExtensionh xustring;
};
XU_STATIC_ASSERT(offsetof(ConsulInstance, consulCreateContext) == 72, "own slot after exth");
XU_STATIC_ASSERT(offsetof(ConsulInstance, xuioe) == 96, "extension handles after the logger");

/* The factory export: a ConsulInstance, or NULL. The journal is not used. */
XUExtensionh xuconsul(XUHndlp handle, XUJnlh journal);

/* ------------------------------------------------------------ context */

struct ConsulContext {
    XUGeneric generic; /* destroy = consulContextDestroy */
    /* A copy of the base URL from pool (caller frees); NULL for a NULL pool. */
    XUChar *(*consulGetURL)(ConsulContext *ctx, XUPoolh pool);
    XUBoolean (*consulHasToken)(ConsulContext *ctx);
    XUStatus (*consulRegisterService)(ConsulContext *ctx, const ConsulServiceParms *parms);
    /* *entry (may be NULL): the first catalog entry, a dictionary the caller releases. */
    XUStatus (*consulGetCatalogService)(ConsulContext *ctx, const XUChar *service,
                                        uint64_t length, void **entry);
    XUStatus (*consulDeregisterService)(ConsulContext *ctx, const XUChar *id, uint64_t length);
    XUStatus (*consulRegisterCheck)(ConsulContext *ctx, const ConsulCheckParms *parms);
    /* *checks (may be NULL): the reply, an array of dictionaries the caller releases. */
    XUStatus (*consulGetHealthChecks)(ConsulContext *ctx, const XUChar *service,
                                      uint64_t length, void **checks);
    XUStatus (*consulDeregisterCheck)(ConsulContext *ctx, const XUChar *id, uint64_t length);
    /* *index: the index to wait past on entry (0 or NULL: answer at once),
     * the agent's index on return. The value comes from pool, uncounted
     * and unterminated, and is the caller's. */
    XUStatus (*consulGetKeyValue)(ConsulContext *ctx, const XUChar *key, uint64_t keyLength,
                                  XUPoolh pool, uint32_t waitSeconds, XUChar **value,
                                  uint64_t *valueLength, uint32_t *index);
    XUStatus (*consulCreateKeyWatch)(ConsulContext *ctx, const XUChar *key, uint64_t keyLength,
                                     consulKeyChangeFunc callback,
                                     const ConsulKeyWatchParms *parms, ConsulKeyWatch **watch);
    XUStatus (*consulGetService)(ConsulContext *ctx, const XUChar *name, uint64_t length,
                                 XUBoolean create, ConsulService **service);
    ConsulInstance *instance;
    XUChar *baseUrl; /* without a trailing "/"; NULL after an empty setting */
    XUChar *token;   /* NULL: no token */
    /* From the settings at creation: "QEL_CONSUL_TIMEOUT_MS" (a request
     * that is no blocking query; default 30000), "QEL_CONSUL_WAIT_MARGIN_MS"
     * (added to a blocking query's wait and its sixteenth; default 5000),
     * "QEL_CONSUL_MAX_REPLY_BYTES" (a reply body above it fails the
     * request; default 64 MiB). */
    uint32_t timeoutMs;
    uint32_t waitMarginMs;
    uint64_t maxReplyBytes;
};
XU_STATIC_ASSERT(offsetof(ConsulContext, consulGetURL) == 24, "operations after destroy");
XU_STATIC_ASSERT(offsetof(ConsulContext, consulGetService) == 104, "eleven operations");
XU_STATIC_ASSERT(offsetof(ConsulContext, instance) == 112, "instance after the operations");

/* --------------------------------------------------------- key watch */

struct ConsulKeyWatch {
    XUGeneric generic; /* destroy = consulKeyWatchDestroy */
    XUStatus (*consulKeyWatchStart)(ConsulKeyWatch *watch);
    XUStatus (*consulKeyWatchStop)(ConsulKeyWatch *watch);
    ConsulContext *context;
    XUPoolh pool;
    Loggerp logger;
    XUThreadh thread;       /* while a thread exists */
    XUEventh exitEvent;     /* "XUConsul Key Exit Event", posted at the thread's end */
    void *userData;
    volatile int64_t running;
    int64_t objectTag;      /* 3157 while the watcher exists */
    consulKeyChangeFunc callback;
    uint32_t waitSeconds;
    uint32_t reserved;
    XUChar *key;
    uint64_t keyLength;
    XUChar *value;          /* the answer being handled (watch thread only) */
    uint64_t valueLength;
};
XU_STATIC_ASSERT(offsetof(ConsulKeyWatch, consulKeyWatchStart) == 24, "start after destroy");
XU_STATIC_ASSERT(offsetof(ConsulKeyWatch, context) == 40, "context after the operations");

/* ---------------------------------------------------- service object */

struct ConsulService {
    XUGeneric generic; /* destroy = consulServiceDestroy */
    /* args: one output pointer (XUChar ** for 0-2, uint32_t * for 3, an
     * array pointer's address for 4); text copies come from pool. */
    XUStatus (*consulServiceGet)(ConsulService *svc, ConsulServiceProperty prop, XUPoolh pool,
                                 va_list args);
    XUStatus (*consulServiceGetArgs)(ConsulService *svc, ConsulServiceProperty prop,
                                     XUPoolh pool, ...);
    /* args: text and length (0-2), the port (3), a source array (4). */
    XUStatus (*consulServiceSet)(ConsulService *svc, ConsulServiceProperty prop, va_list args);
    XUStatus (*consulServiceSetArgs)(ConsulService *svc, ConsulServiceProperty prop, ...);
    XUStatus (*consulServiceAddTag)(ConsulService *svc, const XUChar *tag, uint64_t length);
    XUStatus (*consulServiceRefresh)(ConsulService *svc);
    XUStatus (*consulServiceUpdate)(ConsulService *svc, XUBoolean refresh);
    ConsulContext *context;
    XUPoolh pool;
    Loggerp logger;
    void *properties; /* dictionary: the catalog entry, or empty after create */
};
XU_STATIC_ASSERT(offsetof(ConsulService, consulServiceGet) == 24, "get after destroy");
XU_STATIC_ASSERT(offsetof(ConsulService, context) == 80, "context after seven operations");

#ifdef __cplusplus
}
#endif

#endif /* XUCONSUL_H */

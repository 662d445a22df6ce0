/*
 * xuek8s.h - the Kubernetes job client extension "xuek8s".
 *
 * The factory xuek8s (kernel, journal) makes the instance; its slots create
 * contexts. A context binds one API server (host and port, plain HTTP to the
 * loopback host in local mode, else TLS) and one namespace, and carries the
 * operations: create an object from its own document, get and delete any
 * object, read a config map key, and launch a job from a YAML template.
 *
 * Texts come with an encoding: 20 UTF-8, 25 XUChar; another code means the
 * context's default encoding (the encoding it was made with).
 *
 * Service account. Outside local mode the files "namespace", "ca.crt" and
 * "token" are read from the service-account folder, the standard mount
 * unless the option "k8s.serviceAccountDir" names another folder. When
 * "ca.crt" exists the server's chain and host name are checked against it
 * (and the system store), else against the system store alone. "token" is
 * read for each request and sent as "Authorization: Bearer <token>"
 * (trailing blanks and line ends removed; a token holding other control
 * characters fails the request); without the file no header is sent. In
 * local mode neither file is read and no Authorization is sent.
 *
 * Safety rules of the client:
 *   - names, the namespace and the parts of an API path are checked before
 *     any request (DNS-1123 names; group, version and resource of lower-case
 *     letters, digits, "-" and "."): anything else is XU_ARGERROR;
 *   - a reply of 300 or more fails with K8S_REQUEST_FAILED; the status
 *     record is still filled and the parsed reply (the server's Status
 *     object) still handed out;
 *   - placeholder values that hold a line end or another control character
 *     are refused with XU_ARGERROR: a placeholder stands for one scalar of
 *     the YAML template, never for YAML structure;
 *   - replies are logged by their length only; tokens are never logged.
 */
#ifndef XUEK8S_H
#define XUEK8S_H

#include "log4qel.h"
#include "xu.h"
#include "xudictionary.h"
#include "xuejson.h"
#include "xustring.h"

#ifdef __cplusplus
extern "C" {
#endif

#define K8S_REQUEST_FAILED ((XUStatus)0x97bff001)  /* the REST request failed */
#define K8S_BAD_DOCUMENT ((XUStatus)0x97bff002)    /* the document cannot be parsed */
#define K8S_NO_API_VERSION ((XUStatus)0x97bff003)  /* no "$.apiVersion" */
#define K8S_NO_NAME ((XUStatus)0x97bff004)         /* no "$.metadata.name" */
#define K8S_NO_KIND ((XUStatus)0x97bff005)         /* no "$.kind" */
#define K8S_BAD_API_VERSION ((XUStatus)0x97bff006) /* "$.apiVersion" has no "/" */

/* Object type word of a live job. */
#define K8S_JOB_OBJECT_TYPE 3157u

/* The option naming the service-account folder (XUChar text). */
#define K8S_SERVICE_ACCOUNT_OPTION u"k8s.serviceAccountDir"
#define K8S_SERVICE_ACCOUNT_DEFAULT "/var/run/secrets/kubernetes.io/serviceaccount"
/* Bounds of every request (text options, decimal): the longest a request
 * may take in milliseconds, and the longest reply body in bytes. */
#define K8S_TIMEOUT_OPTION u"k8s.timeoutMs"
#define K8S_TIMEOUT_DEFAULT_MS 60000u
#define K8S_MAX_REPLY_OPTION u"k8s.maxReplyBytes"
#define K8S_MAX_REPLY_DEFAULT (64ull << 20)

typedef struct K8sInstance K8sInstance;
typedef struct K8sContext K8sContext;
typedef struct K8sJob K8sJob;

/* Request methods. */
#define K8S_METHOD_POST 0
#define K8S_METHOD_GET 1
#define K8S_METHOD_DELETE 2

typedef struct K8sContextParms {
    const void *host;      /* NULL: $KUBERNETES_SERVICE_HOST */
    int32_t port;          /* 0: $KUBERNETES_SERVICE_PORT */
    const void *nameSpace; /* NULL: the service account's namespace file */
    XUBoolean local;       /* plain HTTP to the loopback host */
    XUJnlh journal;        /* creation failures, or NULL */
    const char *name;      /* NUL-terminated, or NULL */
    uint32_t encoding;     /* of host and namespace; the context default */
} K8sContextParms;

/* An API object: texts are UTF-8, NUL-terminated. */
typedef struct K8sRequest {
    const char *group;       /* NULL or "": the core group */
    const char *version;     /* NULL or "": "v1" */
    const char *resource;    /* NULL or "": "pods" */
    const char *name;        /* NULL: the collection */
    const char *contentType; /* NULL: "application/json", written back */
} K8sRequest;

typedef struct K8sTextChunk {
    struct K8sTextChunk *next;
    const void *bytes; /* NULL: not sent */
    uint64_t length;
    uint32_t kind; /* 0 */
} K8sTextChunk;

typedef struct K8sDocument {
    K8sTextChunk *first;
    K8sTextChunk *last;
    uint64_t length; /* the sum of the chunk lengths */
} K8sDocument;

typedef struct K8sHttpStatus {
    int32_t httpStatus;
    int32_t resultCode; /* netagent's code for the response */
} K8sHttpStatus;

/* Launch types. */
#define JLT_DEF 0u
#define JLT_CFGMAP 1u
#define JLT_FILE 2u

typedef struct JobLaunchParms {
    uint32_t encoding;
    uint32_t JobLaunchType;
    const void *definition;
    size_t definitionLength; /* units; 0: NUL-terminated */
    const void *configMapName;
    const void *configMapKey;
    const void *filePath;
    size_t filePathLength; /* units; 0: NUL-terminated */
} JobLaunchParms;

/* Propagation policies. */
#define K8S_PROPAGATION_ORPHAN 1u
#define K8S_PROPAGATION_BACKGROUND 2u
#define K8S_PROPAGATION_FOREGROUND 3u

typedef struct K8sDeleteParms {
    uint32_t gracePeriodSeconds;
    uint32_t propagationPolicy;
} K8sDeleteParms;

struct K8sInstance {
    XUExtHeader exth;
    XUStatus (*k8sCreateContextUtf8)(K8sInstance *inst, const char *host, int32_t port,
                                     const char *nameSpace, XUBoolean local, XUJnlh journal,
                                     const char *name, K8sContext **ctx);
    XUStatus (*k8sCreateContext)(K8sInstance *inst, const K8sContextParms *parms,
                                 K8sContext **ctx);
    XUPoolh pool;
    Loggerp logger;
    XUJnlh defaultJnl;
    XUNls *nls;
    XUExtensionh xuejson;
    XUExtensionh xustring;
    XUExtensionh xudictionary;
    XUExtensionh netagent;
    XUExtensionh xuioe;
};

struct K8sContext {
    XUGeneric generic; /* oven, name, destroy (k8sContextDestroy) */
    XUStatus (*k8sCreateFromDocument)(K8sContext *ctx, XUPoolh pool, void *unused,
                                      K8sDocument *doc, XUJnlh journal, K8sHttpStatus *status,
                                      XUJsonDocParser **outParser, XUJsonValue **outRoot);
    XUStatus (*k8sDelete)(K8sContext *ctx, XUPoolh pool, K8sRequest *req, XUJnlh journal,
                          K8sHttpStatus *status, XUJsonDocParser **outParser,
                          XUJsonValue **outRoot);
    XUStatus (*k8sGet)(K8sContext *ctx, XUPoolh pool, K8sRequest *req, XUJnlh journal,
                       K8sHttpStatus *status, XUJsonDocParser **outParser,
                       XUJsonValue **outRoot);
    XUStatus (*k8sReadConfigMapKey)(K8sContext *ctx, XUPoolh pool, int encoding,
                                    const void *configMapName, const void *key, void **value,
                                    size_t *length);
    XUStatus (*k8sLaunchJob)(K8sContext *ctx, XUPoolh pool, const JobLaunchParms *parms,
                             XUDictionary *replacements, K8sJob **job);
    K8sInstance *instance;
    XUPoolh pool;
    uint8_t local;
    XUU8String *host;
    int32_t port;
    XUU8String *nameSpace;
    uint32_t encoding;
};

struct K8sJob {
    XUGeneric generic; /* oven and name 0, destroy (k8sJobDestroy) */
    char *name;            /* UTF-8 */
    void *startTime;       /* in the job's encoding, or NULL */
    void *completionTime;  /* in the job's encoding, or NULL */
    int64_t active;
    int64_t succeeded;
    int64_t failed;
    XUStatus (*k8sJobRefresh)(K8sJob *job);
    XUStatus (*k8sJobGetName)(K8sJob *job, XUPoolh pool, int encoding, void **name);
    XUStatus (*k8sJobDelete)(K8sJob *job, const K8sDeleteParms *parms);
    K8sContext *context;
    Loggerp logger;
    XUPoolh pool;
    uint32_t encoding;
    XUJsonDocParser *parser;
    XUJsonValue *root;
    volatile int64_t deleted;
    uint64_t objectType;
};

static inline XUStatus k8sContextDestroy(K8sContext *ctx)
{
    return ctx != NULL ? ctx->generic.destroy(ctx) : XU_OK;
}
static inline XUStatus k8sJobDestroy(K8sJob *job)
{
    return job != NULL ? job->generic.destroy(job) : XU_OK;
}

#ifdef __cplusplus
}
#endif

#endif /* XUEK8S_H */

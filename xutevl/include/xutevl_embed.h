/*
 * xutevl_embed.h - the embedded interpreter (the instance's
 * embeddedFactory) and the server objects it works with.
 *
 * A server process makes an "Embedded TEVL" object to run TEVL source for
 * a client, or, as a worker, to serve the action requests its controller
 * sends over a channel. The controller, its channel and registry, and the
 * worker belong to the server (the worker may be made by xucal); this
 * header fixes what the embedding asks of them.
 *
 * Channel messages: a 16-byte header {u32 type, u32 reserved, u64 length}
 * and `length` bytes. Type 1 carries an encoded request, 2 is "nothing to
 * do", 3 ends the exchange (length 4: an i32 status). A reader never takes
 * more than TEVL_EMBED_MAX_MESSAGE bytes for one message: a longer one
 * ends the exchange with a status.
 */
#ifndef XUTEVL_EMBED_H
#define XUTEVL_EMBED_H

#include "xucal.h"
#include "xutevl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TEVL_EMBED_MAX_MESSAGE (64ull << 20)
#define TEVL_E_EMBED_PARMS ((XUStatus)0x8afff16a)
#define TEVL_E_EMBED_WORKER ((XUStatus)0x8afff16b)
#define TEVL_E_EMBED_STREAM ((XUStatus)0x8afff16c)
#define TEVL_E_EMBED_CONTEXT ((XUStatus)0x8afff16d)
#define TEVL_E_EMBED_VARS ((XUStatus)0x8afff16e)
#define TEVL_E_EMBED_MACVARS ((XUStatus)0x8afff16f)
#define TEVL_E_EMBED_COMPILE ((XUStatus)0x8afff154)

typedef struct TevlChannelHeader {
    uint32_t type;
    uint32_t reserved;
    uint64_t length;
} TevlChannelHeader;

typedef struct TevlChannel {
    uint64_t (*nextMessageId)(struct TevlChannel *channel);
    /* exactly length bytes, or a failure status */
    XUStatus (*read)(struct TevlChannel *channel, void *buffer, uint64_t length);
    XUStatus (*write)(struct TevlChannel *channel, const void *data, uint64_t length);
    void (*recordStatus)(struct TevlChannel *channel, XUStatus status, const char *file, int line);
} TevlChannel;

/* One request parameter as a worker's parameter object takes it. Types:
 * 1 INT32, 2 INT64, 3 DOUBLE, 4 STRING, 5 BOOLEAN (an integer), 7 and 9
 * two words, 11 a nested parameter object, 13 bytes. */
typedef struct TevlEmbedParam {
    uint32_t type;
    uint32_t reserved;
    const char *name; /* NULL: positional */
    union {
        int32_t i32;
        int64_t i64;
        double d;
        const char *text;
        uint64_t words[2];
        struct {
            const void *data;
            uint64_t length;
        } bytes;
        struct {
            void *object;
            int64_t count;
        } list;
    } value;
} TevlEmbedParam;

/* A worker: it decodes requests and runs actions for the controller; its
 * connection is the session "server" of an embedded context. A worker
 * that offers a parameter object (paramsCreate, paramsAdd, runParams) gets
 * a request's parameters in it; otherwise its action entry takes the
 * decoded cells. */
typedef struct TevlWorker {
    TevlConnection *connection;
    XUStatus (*decode)(struct TevlWorker *worker, XUPoolh pool, const void *data, uint64_t length,
                       TevlRequest **out);
    XUStatus (*action)(struct TevlWorker *worker, const char *actionSet, const char *action,
                       TevlValue **params, int64_t count, XUPoolh pool);
    void (*destroy)(struct TevlWorker *worker);
    uint32_t flags; /* 0x4000 while an action runs */
    uint32_t reserved;
    void *user;
    void *(*paramsCreate)(struct TevlWorker *worker, XUPoolh pool, int named);
    XUStatus (*paramsAdd)(struct TevlWorker *worker, void *object, const TevlEmbedParam *param);
    XUStatus (*runParams)(struct TevlWorker *worker, const char *actionSet, const char *action,
                          void *params, XUPoolh pool);
} TevlWorker;

typedef struct TevlController TevlController;

/* An item of a controller object's queue. */
typedef struct TevlQueueItem {
    void *data; /* owned by the item */
    uint64_t length;
    uint32_t kind;    /* 2 an encoded request, 3 a response */
    uint32_t subKind; /* 4 request, 2 response */
    uint64_t reserved[2];
    struct TevlQueueItem *next;
    uint64_t reserved2;
} TevlQueueItem;

/* The controller-side object ("tevl Controller") that xucal makes for an
 * embedding: a worker face (whose connection, made by the controller's
 * session factory when it has one, is the embedded context's session
 * "server"), a queue guarded by its lock whose producers post its event,
 * and the embedding's three callbacks. */
typedef struct TevlControllerObject {
    TevlWorker worker;
    XULockh lock;
    XUEventh event;       /* "ip ready Client ": an item was queued */
    XUEventh secondEvent; /* posted when a forwarded request starts */
    XUPoolh pool;         /* queue items and their data */
    TevlQueueItem *head, *tail;
    uint32_t flags;       /* 0xa000 and 0x1 started */
    uint32_t reserved;
    TevlChannel *channel;
    /* the request's bytes in the pool (the wire of xucal) */
    XUStatus (*encode)(struct TevlControllerObject *self, XUPoolh pool, const TevlRequest *request,
                       void **data, uint64_t *length);
    XUStatus (*sendStatus)(struct TevlControllerObject *self, XUPoolh pool, uint32_t kind,
                           XUStatus status);
    XUStatus (*request)(struct TevlControllerObject *self, TevlRequest *request, uint32_t kind,
                        void *arguments);
    XUStatus (*queuePop)(struct TevlControllerObject *self, void *ignored, TevlQueueItem *out);
    /* The response collector of a forwarded request: while collecting is
     * set, the worker face's action entry keeps each response it reads (a
     * response message's bytes, in the pool) here in order, for the
     * embedding to queue. */
    uint8_t collecting;
    uint8_t reserved3[7];
    TevlQueueItem *collectedHead, *collectedTail;
    /* The status encoder: a response whose disposition carries the
     * server's message number (severity 2 when it is not 0), in the pool. */
    XUStatus (*encodeStatus)(struct TevlControllerObject *self, XUPoolh pool, uint32_t number,
                             void **data, uint64_t *length);
} TevlControllerObject;

typedef struct TevlRegistryOps {
    uint64_t (*add)(TevlController *controller, void *object);
    void (*remove)(TevlController *controller, uint64_t id);
    void (*attach)(TevlController *controller, void *object);
    void (*detach)(TevlController *controller, void *object);
    int (*poll)(TevlController *controller); /* nonzero: the run must stop */
} TevlRegistryOps;

struct TevlController {
    TevlChannel *channel;
    uint8_t mode; /* 0: this process is a worker serving the controller */
    uint8_t reserved[7];
    XUJnlh journal;
    TevlCreateParms *createParms;
    const TevlRegistryOps *registry;
    volatile int32_t *stopWord; /* worker side: nonzero = stop */
    /* server services of parallel sessions and direct responses */
    TevlConnection *(*sessionFactory)(TevlController *controller, const char *name,
                                      const void *parms24, XUJnlh journal);
    int (*responderStatus)(TevlController *controller); /* 2: refuse */
    XUStatus (*responderSend)(TevlController *controller, TevlValue **elements, int64_t count);
    void *user;
};

/* A record the output stream hands to the print sink. */
typedef struct TevlEmbedRecord {
    const char *text;
    uint64_t length;
    int level;
    void *owner; /* the TevlEmbedded */
} TevlEmbedRecord;
typedef void (*TevlEmbedPrintSink)(const TevlEmbedRecord *record);

typedef struct TevlEmbedParms {
    const char *name;
    TevlCreateParms *createParms;
    uint32_t runEnvironment;
    uint32_t reserved;
    TevlWorker *worker;
    TevlController *controller;
    void *unused;
    XUJnlh journal;
    XUStatus status;
    uint32_t reserved2;
    TevlEmbedPrintSink printCallback;
    TevlValue *vars;
} TevlEmbedParms;

typedef struct TevlEmbedded {
    uint32_t oven;
    uint32_t reserved;
    const char *name;
    XUStatus (*destroy)(struct TevlEmbedded *self);
    XUStatus (*run)(struct TevlEmbedded *self, const char *source, int list, void *unused);
    TevlValue *(*fetchVar)(struct TevlEmbedded *self, TevlEmbedParms *parms, const char *name,
                           size_t length);
    XUExtensionh calBinding;
    XUPoolh scratchPool;
    XUJnlh journal;
    TevlEmbedPrintSink printCallback;
    TevlContext *context;
    TevlWorker *worker;
    uint64_t registration;
    char inlineName[256];
    TevlController *controller;
    TevlCreateParms *createParms;
    uint32_t flags; /* 0x1000: the worker was made here */
    uint32_t reserved2;
    TevlInstance *instance;
} TevlEmbedded;

/* The embedding's handlers, exported for hosts that wire them themselves. */
XUStatus tevl_embed_print(TevlContext *ctx, const char *text, int level);
XUStatus tevl_embed_session(TevlContext *ctx, char *name, void **connection);
int tevl_embed_step(TevlContext *ctx);
void tevl_embed_default_print(const TevlEmbedRecord *record);
/* The controller object's callbacks: take the next queued item (25 waits
 * of at most 2000 ms on an empty queue, then 0x803fc009); send the end
 * status (kind 4) as a type-3 message; queue a request (kind 4) or forward
 * it to the worker and queue what it answered. */
XUStatus tevl_embed_queue_pop(TevlControllerObject *object, void *ignored, TevlQueueItem *out);
XUStatus tevl_embed_send_status(TevlControllerObject *object, XUPoolh pool, uint32_t kind,
                                XUStatus status);
XUStatus tevl_embed_request(TevlControllerObject *object, TevlRequest *request, uint32_t kind,
                            void *arguments);
/* Request cells into the worker's parameter object (named when the first
 * cell has a name); a list becomes a nested object. */
XUStatus tevl_embed_params(TevlWorker *worker, XUPoolh pool, TevlValue **params, int64_t count,
                           void **out);
/* The worker's loop: read channel messages until the end of the exchange;
 * bytes of a message that is not used are read and dropped. */
XUStatus tevl_embed_serve(TevlEmbedded *embedded);

#ifdef __cplusplus
}
#endif

#endif /* XUTEVL_EMBED_H */

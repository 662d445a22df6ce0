/*
 * xucal.h - the server connection extension "xucal" of TEVL sessions and
 * actions.
 *
 * The interpreter's factory loads it and keeps the instance for its
 * contexts; the interpreter reaches the server only through connection
 * objects (TevlConnection) that the host's session provider hands it. Of
 * the extension itself it uses batch attachment and, for the embedded
 * interpreter, the worker and controller objects. Hosts and tests make
 * connections with cal_connect: a TCP connection to an action server by
 * host name or address (the wire is described in xucal_wire.h).
 *
 * A connection caps each message either way at CONN_MAX_MESSAGE payload
 * bytes (a longer request or reply is refused before a byte is sent, with
 * CONN_TOO_LARGE), bounds every wait its peer controls but the first byte
 * of an action's response (options "xucal.writeWaitMs" and
 * "xucal.replyWaitMs"), and closes itself when a message it read cannot be
 * decoded, so that no request takes another's answer. conn_cancel and
 * conn_close may come from any thread and never wait for a blocked writer.
 *
 * Cells handed to and received from a connection have the layout of the
 * interpreter's value cell (TevlValue, 160 bytes): type, name, payload and
 * length, and for lists the element array and the list sub-kind.
 */
#ifndef XUCAL_H
#define XUCAL_H

#include "xuext.h"
#include "xutevl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONN_TAGGED_JOBS 0x10000u /* featureFlags: jobs are addressed by tag */
#define CONN_SYNC_ONLY 0x8000u    /* modeFlags: no asynchronous actions, no upload */

/* Response flags. */
#define CONN_RESULTS_RESET 0x100u
#define CONN_TIMED_OUT 0x200u
#define CONN_CANCELED 0x400u

/* Control codes. */
#define CONN_CONTROL_END 4u
#define CONN_CONTROL_STATUS 6u
#define CONN_CONTROL_NEXT_RESULT 18u
#define CONN_CONTROL_QUEUE 20u
#define CONN_CONTROL_CANCEL 21u

/* conn_control 18: the server has no job of this connection at all. */
#define CONN_NO_JOBS XU_ENDOFDATA

/* No message either way carries more than this many payload bytes; a
 * request or reply past it is refused before a byte is sent. */
#define CONN_MAX_MESSAGE (64ull << 20)
#define CONN_TOO_LARGE XU_TEXTTOOLONG

typedef struct TevlConnection TevlConnection;

/* One action request: the name, the named parameter cells, and the words
 * that travel with it. */
typedef struct TevlRequest {
    const char *name;
    int64_t count;
    TevlValue **params;
    void *extension;
    uint64_t *stateWord;
    uint32_t typeWord; /* 3157 */
    uint32_t reserved;
} TevlRequest;

typedef struct TevlServerMessage {
    void *data;
    uint64_t length;
    uint32_t kind;
    uint32_t subKind;
    uint32_t flags;
    uint32_t reserved;
} TevlServerMessage;

typedef struct TevlDisposition {
    int32_t severity; /* 0 normal, 1 warning, 2 error */
    int32_t reason;
    char *message;
    uint32_t statusNumber;
    uint32_t reserved;
} TevlDisposition;

typedef struct TevlLogLine {
    uint32_t level;
    uint32_t reserved;
    char *text;
} TevlLogLine;

typedef struct TevlPerformance {
    double times[4];
    int64_t counts[6];
} TevlPerformance;

typedef struct TevlServerResponse {
    TevlDisposition *disposition; /* NULL: more responses follow */
    uint64_t resultCount;
    TevlValue **results;
    uint64_t logCount;
    TevlLogLine *logs;
    TevlPerformance *performance;
    uint64_t flags;
} TevlServerResponse;

typedef struct TevlServerReply {
    int32_t *status; /* the disposition's severity */
    uint64_t partCount;
    TevlValue **parts;
} TevlServerReply;

/* Uploads. After an "upload" action, conn_send_file reads the server's first
 * answer (a response without disposition while the upload goes on; with a
 * disposition when the server refused it). conn_upload then waits for the
 * server's next data request: parameters gets its TevlRequest (made in the
 * pool); responses without disposition that come meanwhile go to the
 * callback (TevlUploadMessageFunc, context as given); a final response ends
 * the wait with CONN_UPLOAD_DONE and stays for the response reader.
 * conn_send_reply answers a data request. On a connection with an
 * uploadEvent, the event is posted once an action has gone out. */
typedef XUStatus (*TevlUploadMessageFunc)(void *context, TevlServerMessage *message);
#define CONN_UPLOAD_DONE XU_ENDOFDATA
#define CONN_REPLY_FAILED ((XUStatus)0x90bfc0c9)

/* The transport of a connection: number(0) gives its number. */
typedef struct TevlTransport {
    int (*number)(struct TevlTransport *self, int which);
} TevlTransport;

typedef struct TevlConnectionOps {
    XUStatus (*conn_release)(TevlConnection *c);
    XUStatus (*conn_connect)(TevlConnection *c, const uint64_t words[15]);
    XUStatus (*conn_send_action)(TevlConnection *c, TevlRequest *request);
    XUStatus (*conn_decode_request)(TevlConnection *c, XUPoolh pool, const void *data,
                                    uint64_t length, TevlRequest **out);
    XUStatus (*conn_decode_response)(TevlConnection *c, XUPoolh pool, const void *data,
                                     uint64_t length, TevlServerResponse **out);
    TevlTransport *(*conn_transport)(TevlConnection *c);
    XUStatus (*conn_control)(TevlConnection *c, uint32_t code, uint64_t a1, uint64_t a2,
                             uint64_t a3, uint64_t a4, XUPoolh pool, TevlServerReply **reply,
                             XUJnlh journal);
    XUStatus (*conn_close)(TevlConnection *c);
    const char *(*conn_session_uuid)(TevlConnection *c);
    XUStatus (*conn_next_message)(TevlConnection *c, XUPoolh pool, TevlServerMessage *out);
    XUStatus (*conn_send_async)(TevlConnection *c, TevlRequest *request, uint32_t two,
                                uint32_t flags);
    XUStatus (*conn_send_reply)(TevlConnection *c, TevlServerReply *reply, uint32_t four,
                                uint32_t zero);
    XUStatus (*conn_send_file)(TevlConnection *c, XUPoolh pool, TevlServerResponse **out,
                               uint32_t two, uint32_t zero);
    int (*conn_state)(TevlConnection *c); /* 0 not connected, 4 action in progress, else 1 */
    int (*conn_batch_start)(TevlConnection *c, XUJnlh journal); /* 0 = failure */
    XUStatus (*conn_get_session)(TevlConnection *c, TevlConnection **out, XUJnlh journal);
    XUStatus (*conn_upload)(TevlConnection *c, XUPoolh pool, void **parameters, uint32_t four,
                            uint32_t zero, void *callback, void *context);
    XUStatus (*conn_cancel)(TevlConnection *c, XUJnlh journal);
    XUStatus (*conn_read_response)(TevlConnection *c, XUPoolh pool, XUPoolh valuePool,
                                   const void *data, uint64_t length, TevlServerResponse **out);
    XUStatus (*conn_open)(TevlConnection *c, const uint64_t words[15], XUJnlh journal);
    XUStatus (*conn_cancel_list)(TevlConnection *c, TevlConnection **list, XUJnlh journal);
} TevlConnectionOps;

struct TevlConnection {
    const TevlConnectionOps *ops;
    uint32_t featureFlags;
    uint32_t modeFlags;
    uint64_t cellSize;
    uint64_t requestCount;
    const char *actionTag;
    void *uploadEvent;
};

typedef struct XUCalExt {
    XUExtBase base;
    XUStatus (*cal_batch_attach)(void *connection);
    void *(*cal_worker_create)(struct XUCalExt *ext, const void *parms, XUJnlh jnl,
                               const char *name);
    void *(*cal_controller_create)(struct XUCalExt *ext, const void *parms, XUJnlh jnl,
                                   const char *name);
    /* A connection to the action server at host:port for the session name
     * (NULL or empty: "tevl"). open = 0 makes it without connecting: the
     * first conn_open or conn_connect connects. */
    XUStatus (*cal_connect)(struct XUCalExt *ext, const char *host, uint16_t port,
                            const char *session, int open, XUJnlh jnl, TevlConnection **out);
} XUCalExt;
XU_STATIC_ASSERT(offsetof(XUCalExt, cal_batch_attach) == 80, "slots follow the pool");

/* Server status number -> status (0 -> 0). */
static inline XUStatus xucal_status_of(uint32_t n)
{
    if (n == 0)
        return 0;
    uint32_t hi = n / 10000, lo = n % 10000;
    return (XUStatus)(0x803fc000u | ((hi & 0x7f8u) << 19) | ((hi & 7u) << 11) | (lo & 0x7ffu));
}

#define XUCAL_BUSY ((XUStatus)0x883ff5d4)

#ifdef __cplusplus
}
#endif

#endif /* XUCAL_H */

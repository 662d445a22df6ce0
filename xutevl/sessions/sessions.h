/*
 * sessions.h - sessions, actions, asynchronous jobs, parallel sessions and
 * the embedded interpreter: their records and cross-file functions.
 *
 * The context's `sessions` field holds a TevlSessionState (made at the
 * first use): the session list, the default names and variables of the
 * action statements and the open action of a param/submit block.
 */
#ifndef TEVL_SESSIONS_H
#define TEVL_SESSIONS_H

#include "tevl.h"
#include "xucal.h"

struct TevlAction;

typedef struct TevlSession {
    struct TevlSession *next, *prev;
    char *name;
    uint64_t nameLength;
    int32_t nodes;
    uint8_t serverSide;
    uint8_t polled;
    uint8_t reserved[2];
    TevlConnection *connection;
    uint32_t flags; /* bit 0: the connection is synchronous only */
    uint32_t reserved2;
} TevlSession;

/* A parameter of an action statement. */
typedef struct TevlActionParam {
    struct TevlActionParam *next;
    TevlExpr *value;
    TevlValue *slot;
    char *name; /* NULL: a dictionary parameter */
} TevlActionParam;

typedef struct TevlActionStmt {
    void *links[2];
    char *name;
    uint64_t nameLength;
    TevlPathStep *resultPath, *metadataPath, *statusPath;
    uint64_t paramCount;
    TevlActionParam *first, *last;
    uint8_t submit;
    TevlExpr *datacb;
    uint8_t verbose;
    TevlExpr *pathExpr, *asyncExpr, *sessionExpr;
    uint8_t upload;
    TevlPathStep *jobPath;
    uint64_t paramSlots;
    TevlValue *presetResult;
    TevlExpr *tagExpr;
} TevlActionStmt;

typedef struct TevlAction {
    struct TevlAction *next, *prev;
    TevlSession *session;
    TevlValue *response; /* the response dictionary */
    TevlValue *result, *status;
    TevlValue *logs, *loglevels;
    uint64_t logCapacity, logCount;
    char *jobName;
    uint64_t jobNameLength;
    uint32_t state; /* 1 with a response dictionary, 9 without, 3 completed */
    TevlActionStmt *statement;
    TevlConnection *connection;
    uint32_t flags; /* 0x40 quiet */
    TevlRequest request;
    TevlValue **params;
    uint64_t paramCapacity;
    uint64_t stateWord;
    uint64_t printLogLines;
    uint64_t responseFlags;
    TevlValue *timedout, *canceled, *job;
    uint8_t deferred;
    /* uploads: a hook that runs before the responses are read (one that
     * must run once clears itself), and the upload's own record */
    XUStatus (*preRead)(TevlContext *ctx, struct TevlAction *a);
    void *upload;
} TevlAction;

#define TEVL_ACTION_QUIET 0x40u

typedef struct TevlSessionState {
    TevlSession head; /* the list: head.next is the first session */
    char *defaultName;
    uint64_t parallelCounter;
    uint64_t resultCounter;
    TevlValue *defaultResult, *defaultStatus, *defaultMetadata;
    TevlActionStmt *openAction;
    TevlAction *currentAction;
    void *embedded; /* the TevlEmbedded of an embedded context */
    XUThreadh pingThread;    /* the table upload's "PingThread" while it runs */
    TevlAction *pingAction;  /* the action it pumps */
} TevlSessionState;

/* The frame option bits the action code reads. */
#define TEVL_FRAME_PRINT_DISPOSITION 0x1000u
#define TEVL_FRAME_PRINT_LOGS 0x2000u

/* Messages. */
enum {
    TEVL_E_NO_DEFAULT_SESSION = (XUStatus)0x8afff03b,
    TEVL_E_SESSION_UNAVAILABLE = (XUStatus)0x8afff029,
    TEVL_N_SESSION_DEFAULT = (XUStatus)0x8afff062,
    TEVL_E_SESSION_LIBRARY = (XUStatus)0x8afff065,
    TEVL_N_SESSION_LIBRARY = (XUStatus)0x8afff066,
    TEVL_W_STATUS_TARGET = (XUStatus)0x8afff06c,
    TEVL_W_DEFAULT_WORD = (XUStatus)0x8afff099,
    TEVL_W_DEFAULT_TOKEN = (XUStatus)0x8afff09a,
    TEVL_E_RESPONSE_READ = (XUStatus)0x8afff0a4,
    TEVL_W_RESULT_TWICE = (XUStatus)0x8afff0a5,
    TEVL_E_NOT_CONNECTED = (XUStatus)0x8afff0c9,
    TEVL_E_MEMBER_UNNAMED = (XUStatus)0x8afff0c7,
    TEVL_W_CONNECTION_CLOSED = (XUStatus)0x8afff0dc,
    TEVL_E_RECONNECT = (XUStatus)0x8afff0d5,
    TEVL_E_ACTION_SESSION = (XUStatus)0x8afff108,
    TEVL_E_PARAM_EVAL = (XUStatus)0x8afff109,
    TEVL_E_PARAM_TYPE = (XUStatus)0x8afff10b,
    TEVL_E_PARAM_VALUE = (XUStatus)0x8afff10c,
    TEVL_E_PARAM_EXPAND = (XUStatus)0x8afff10d,
    TEVL_E_SEND = (XUStatus)0x8afff10e,
    TEVL_W_RESPONSE_ARG = (XUStatus)0x8afff13a,
    TEVL_E_NOSESSION = (XUStatus)0x8afff141,
    TEVL_E_SESSION_UNUSABLE = (XUStatus)0x8afff142,
    TEVL_E_DECODE = (XUStatus)0x8afff15f,
    TEVL_W_WAIT_ARGS = (XUStatus)0x8afff161,
    TEVL_W_SYNC_ONLY = (XUStatus)0x8afff175,
    TEVL_E_SYNC_UPLOAD = (XUStatus)0x8afff174,
    TEVL_E_CANCELLED_ACTION = (XUStatus)0x8afff1e8,
    TEVL_E_NOT_READY = (XUStatus)0x8afff1e9,
    TEVL_E_NO_ACTION_OPEN = (XUStatus)0x8afff025,
    TEVL_E_ACTION_MEMORY = (XUStatus)0x8afff023,
};

/* session.cc */
TevlSessionState *tevl_session_state(TevlContext *ctx);
TevlConnection *tevl_session_resolve(TevlContext *ctx, char *name);
TevlSession *tevl_session_find(TevlContext *ctx, const char *name, uint64_t length);
TevlSession *tevl_session_create(TevlContext *ctx, const char *name, uint64_t length,
                                 int32_t nodes, TevlConnection *connection, uint8_t serverSide);
TevlSession *tevl_session_create_detached(TevlContext *ctx, const char *name, uint64_t length,
                                          int32_t nodes, TevlConnection *connection,
                                          uint8_t serverSide);
void tevl_session_free(TevlContext *ctx, TevlSession *s);
void tevl_session_unlink(TevlContext *ctx, TevlSession *s);
TevlSession *tevl_session_get(TevlContext *ctx, const char *name);
void tevl_sessions_close(TevlContext *ctx);
void *tevl_default_connection(TevlContext *ctx);
XUStatus tevl_stmt_session_compile(TevlContext *ctx);
XUStatus tevl_stmt_session_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_default_compile(TevlContext *ctx);
XUStatus tevl_stmt_default_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_builtin_list_sessions(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_closeconn(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_reconnect(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_uuid(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_batchmode(TevlContext *ctx, TevlBuiltinArgs *args);

/* action_stmt.cc */
XUStatus tevl_stmt_action_compile(TevlContext *ctx);
XUStatus tevl_stmt_param_compile(TevlContext *ctx);
XUStatus tevl_stmt_submit_compile(TevlContext *ctx);
XUStatus tevl_stmt_loadactionset_compile(TevlContext *ctx);
XUStatus tevl_stmt_loadactionset_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_compile_pending_close(TevlContext *ctx);
/* The open action of param and submit ends with the source that holds it
 * (its finish, or its entries dropped): a later source has none. */
void tevl_compile_action_forget(TevlContext *ctx);
/* An action inside an expression ("[[name options params]]"): the tokens
 * up to "]]" are taken; NULL (the status in lastStatus) on failure. */
TevlActionStmt *tevl_compile_action_expr(TevlContext *ctx, TevlList *list);

/* action_run.cc */
XUStatus tevl_action_run(TevlCodeEntry *entry, TevlContext *ctx);
TevlAction *tevl_action_create(TevlContext *ctx, TevlSession *session, const char *job,
                               TevlActionStmt *stmt, TevlValue *result, TevlValue *status);
void tevl_action_free(TevlContext *ctx, TevlAction *a);
XUStatus tevl_action_send(TevlContext *ctx, TevlAction *a);
XUStatus tevl_action_send_simple(TevlContext *ctx, const char *name, TevlValue **params,
                                 int64_t count, uint32_t flags);
XUStatus tevl_action_response_read(TevlContext *ctx, TevlAction *a);
TevlValue *tevl_getresult(TevlContext *ctx, TevlConnection *connection, int64_t job,
                          const char *tag, const char *sessionName);
XUStatus tevl_op_action(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_action_unary(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_action_abandon(TevlContext *ctx, uint32_t flags);
XUStatus tevl_action_complete(TevlContext *ctx);
XUStatus tevl_action_print_deferred_logs(TevlContext *ctx, TevlAction *a);
XUStatus tevl_builtin_getresult(TevlContext *ctx, TevlBuiltinArgs *args);
/* A copy of source joins the request under name (the request holds it). */
XUStatus tevl_action_param_add(TevlContext *ctx, TevlAction *a, TevlValue *source, const char *name);
XUStatus tevl_action_log_append(TevlContext *ctx, TevlAction *a, const TevlLogLine *line);
/* A server log line written by its level (prefix: ":" before a note
 * without one). */
void tevl_action_log_print(TevlContext *ctx, uint32_t level, const char *text, int prefix);
/* A copy of a cell the connection decoded, in the context's own cells. */
TevlValue *tevl_value_from_wire(TevlContext *ctx, const TevlValue *wire, int depth);
/* A new temporary STRING value. */
TevlValue *tevl_string_value(TevlContext *ctx, const char *text, size_t length);

/* async.cc */
/* The next finished job of the session whose name is one of tags (NULL:
 * any): 0 delivered, 1 not ready, 2 nothing more. */
XUStatus tevl_action_next_result(TevlContext *ctx, TevlSession *s, const char *const *tags,
                                 TevlValue **out);
XUStatus tevl_builtin_cancelaction(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_cancelactions(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_actionq(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_actionstatus(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_wait_for_next_action(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_create_parallel_session(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_term_parallel_session(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_list_parallel_sessions(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_send_response(TevlContext *ctx, TevlBuiltinArgs *args);

/* codestore.cc */
XUStatus tevl_builtin_codestore(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_default_codestore(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_upload_codestore(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_compile_source(TevlContext *ctx, TevlBuiltinArgs *args);
/* A code store description of a dictionary {name=, tevlib=}; NULL with the
 * status in the context. */
TevlValue *tevl_codestore_describe(TevlContext *ctx, TevlValue *desc);
/* The function name of the stores of a code store value, fetched from the
 * server the first time; NULL (lastStatus telling why) when none has it. */
TevlFunction *tevl_codestore_load(TevlContext *ctx, TevlValue *store, const char *name);
/* A function fetched before, from any store; NULL when none was. */
TevlFunction *tevl_codestore_loaded_find(TevlContext *ctx, const char *name);
/* Each store asked so far, with the functions fetched from it. */
void tevl_codestore_each(TevlContext *ctx,
                         void (*visit)(TevlContext *ctx, const char *store,
                                       const TevlFunction *functions, void *data),
                         void *data);
struct TevlCodeStore;
struct TevlResultTable;
/* The six-column table of an upload record (code sealed when encrypt). */
struct TevlResultTable *tevl_codestore_table_build(TevlContext *ctx, struct TevlCodeStore *record,
                                                   int encrypt);
void tevl_codestore_release(TevlContext *ctx);
/* A result table into the server table name of library (NULL: none);
 * flags bit 0: replace it (upload.cc). */
XUStatus tevl_table_addtable(TevlContext *ctx, struct TevlResultTable *table, const char *library,
                             const char *name, uint32_t flags);

/* upload.cc */
struct TevlResultTable;
/* The upload action: the file of its path= goes up in parts while it runs. */
XUStatus tevl_upload_file(TevlContext *ctx, TevlAction *a);
XUStatus tevl_upload_file_pump(TevlContext *ctx, TevlAction *a);
XUStatus tevl_table_pump(TevlContext *ctx, TevlAction *a);
XUStatus tevl_ping_thread_start(TevlContext *ctx, TevlAction *a);

/* embed.cc */
void *tevl_embed_create(TevlInstance *instance, void *parms, XUJnlh journal);

#endif /* TEVL_SESSIONS_H */

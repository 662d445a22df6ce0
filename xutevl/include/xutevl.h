/*
 * xutevl.h - the TEVL interpreter extension as a host sees it.
 *
 * A host loads the extension "xutevl", asks its instance for a context
 * (contextFactory), installs its handlers through the context's setter
 * methods and hands it source text (tevl_run_source, tevl_run_file, or the
 * compile entries followed by tevl_finish_and_run). Every method takes the
 * context first and returns a status; a status is also the id of a message
 * of the host's catalogue (the 0x8afff... family).
 *
 * Records whose layout hosts and extensions share are fixed here: the
 * instance, the head of the context (header, name, the method slots in
 * their fixed order, the public mode words), the value cell, the builtin
 * call frame and the host function row. The rest of the context is the
 * interpreter's own.
 *
 * Texts inside the interpreter are UTF-8 and NUL-terminated.
 */
#ifndef XUTEVL_H
#define XUTEVL_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TevlContext TevlContext;
typedef struct TevlValue TevlValue;
typedef struct TevlInstance TevlInstance;
typedef struct TevlCreateParms TevlCreateParms;

/* --------------------------------------------------------- status words */

#define TEVL_RUN_CANCELLED ((XUStatus)0x8afff157) /* exit status after a cancel or hook stop */
#define TEVL_UNKNOWN_NAME ((XUStatus)0x8afff034)  /* a handler declines a call */

/* ------------------------------------------------------------ values */

/* Value types. */
enum {
    TEVL_NIL = 0,
    TEVL_INT32 = 1,
    TEVL_INT64 = 2,
    TEVL_DOUBLE = 3,
    TEVL_STRING = 4,
    TEVL_BOOLEAN = 5,
    TEVL_TABLE = 7,
    TEVL_ITEMS = 9,
    TEVL_LIST = 11,
    TEVL_BLOB = 13,
    TEVL_DATES = 14,
    TEVL_TIME = 15,
    TEVL_DATETIME = 16
};

/* Storage classes. */
enum {
    TEVL_STORE_NIL = 0,
    TEVL_STORE_TEMP = 1,
    TEVL_STORE_VAR = 2,
    TEVL_STORE_CONST = 3,
    TEVL_STORE_FUNCTION = 4,
    TEVL_STORE_INTERNAL = 5,
    TEVL_STORE_PINNED = 14
};

/* List sub-kinds. */
enum { TEVL_LIST_UNDECIDED = 0, TEVL_LIST_DICT = 5, TEVL_LIST_ARRAY = 6, TEVL_LIST_CODESTORE = 14 };

/* A value cell (160 bytes, the cell size the server connection uses too).
 * Host cells handed to tevl_set_variable and returned by tevl_get_variable
 * have this layout; a LIST cell's payload is an array of `length` pointers
 * to element cells (NULL slots allowed). */
struct TevlValue {
    uint32_t type;
    uint32_t reserved0;
    char *name; /* owned, NUL-terminated, or NULL */
    union {
        int32_t i32;
        int64_t i64;
        double d;
        uint8_t b;
        char *text;
        void *bytes;
        TevlValue **slots;
        void *ptr;
    } payload;
    int64_t length;     /* text or blob bytes, list elements */
    int64_t aux[2];     /* words of the table and item-store operators */
    TevlValue *next;    /* the context's value ring */
    TevlValue *prev;
    uint32_t subKind;
    uint32_t storage;
    uint32_t flags;     /* bit 0 inline callee; 0x10 argument list; 0x2 negated list */
    uint32_t reserved1;
    int64_t capacity;   /* slots of a LIST */
    int64_t useCount;
    void *tableObject;  /* TABLE: its table object; a bound format: its format object */
    TevlValue *format;  /* attached bound format */
    int64_t pending;    /* pending increment, reset with the cell */
    uint32_t staticFlag;
    uint32_t keyed;     /* copied with the cell: a keyed member */
    uint32_t objectMarker;
    uint32_t reserved2;
    TevlValue *boundSelf;
    int64_t sequence;   /* token position of the value's expression node */
    void *itemChain;
};
XU_STATIC_ASSERT(sizeof(struct TevlValue) == 160, "a value cell is 160 bytes");
XU_STATIC_ASSERT(offsetof(struct TevlValue, payload) == 16, "payload at 16");
XU_STATIC_ASSERT(offsetof(struct TevlValue, length) == 24, "length at 24");

/* ---------------------------------------------------- builtin handlers */

/* The frame a builtin, list-method or host-function handler receives. */
typedef struct TevlBuiltinArgs {
    uint64_t data;       /* the row's data word */
    int64_t count;       /* arguments */
    TevlValue **args;    /* the argument values */
    TevlValue *result;   /* a new temporary the handler fills (or replaces) */
    uint64_t rowFlags;   /* the row's flag word */
    XUPoolh scratchPool; /* set by argument flattening only */
    uint64_t reserved;
} TevlBuiltinArgs;
XU_STATIC_ASSERT(sizeof(TevlBuiltinArgs) == 56, "the builtin frame is 56 bytes");

/* A handler returns 0 after filling result, TEVL_UNKNOWN_NAME to decline the
 * name, or another status that ends the expression. */
typedef XUStatus (*TevlBuiltinHandler)(TevlContext *ctx, TevlBuiltinArgs *args);

/* Row flags: refused in server mode, allowed only in server mode; the bits
 * below 0x10000 are a selector that a shared handler reads. */
#define TEVL_ROW_NOT_SERVER 0x10000u
#define TEVL_ROW_SERVER_ONLY 0x20000u

/* A row of the host function table (tevl_register_functions); the list ends
 * at the first row whose name is NULL. */
typedef struct TevlHostFunction {
    const char *name;
    uint64_t nameLength;
    TevlBuiltinHandler handler;
    uint64_t data;
    uint64_t flags;
    const char *description;
    uint64_t further; /* not copied */
} TevlHostFunction;

/* An extension that offers TEVL functions to the import statement says so:
 * the first reserved word of its extension header (exth) holds this tag,
 * and the eleventh pointer-sized slot of its instance (offset 80) its rows,
 * ended by a row whose name is NULL. Import refuses every other extension,
 * whose instance may be shorter or hold anything in that slot. */
#define TEVL_FUNCTION_PROVIDER_TAG ((uintptr_t)0x74766c526f777321ull)

/* Rows the process-wide host function table holds. */
#define TEVL_HOST_FUNCTION_ROWS 41

/* -------------------------------------------------------- host handlers */

/* One output line (UTF-8, no line end); lineClass 0 ordinary output, 1-4
 * server log lines of rising severity. */
typedef int (*TevlPrintHandler)(TevlContext *ctx, const char *line, uint32_t lineClass);
/* One message line (printlst and the message path). */
typedef int (*TevlMessageHandler)(TevlContext *ctx, const char *text, uint64_t reserved);
/* Called after every statement; nonzero stops the run (TEVL_RUN_CANCELLED). */
typedef int (*TevlStepHook)(TevlContext *ctx);
/* Path of a location the interpreter does not know: fill buffer, set *size
 * to its length and return 0. */
typedef int (*TevlLocationHandler)(TevlContext *ctx, const char *name, char *buffer, size_t *size);
/* Macro variables kept by the host. */
typedef const char *(*TevlMacroGetHandler)(TevlContext *ctx, const char *name, size_t length,
                                           void *extra);
typedef int (*TevlMacroPutHandler)(TevlContext *ctx, const char *name, size_t nameLength,
                                   const char *value, size_t valueLength, int scope);
typedef uint8_t (*TevlMacroDelHandler)(TevlContext *ctx, const char *name, size_t length);
/* A record of the host symbol table (tevl_symbol_define): the host's own
 * record begins with its name; the interpreter keeps the record, never a
 * copy, and reads nothing else of it. */
typedef struct TevlSymbolRecord {
    const char *name;
    uint32_t nameLength;
    uint32_t reserved;
} TevlSymbolRecord;
/* Sessions, tables, plots and asynchronous completion. */
typedef XUStatus (*TevlSessionProvider)(TevlContext *ctx, char *name, void **connection);
typedef XUStatus (*TevlSessionChanged)(TevlContext *ctx, void *connection);
typedef XUStatus (*TevlUploadHandler)(TevlContext *ctx, const char *location, const char *table);
typedef XUStatus (*TevlAsyncHandler)(TevlContext *ctx, uint32_t flags);
typedef XUStatus (*TevlTableDisplayHandler)(TevlContext *ctx, void *table, void *reserved);
typedef XUStatus (*TevlPlotHandler)(TevlContext *ctx, void *plot, void *reserved);
typedef XUStatus (*TevlReservedHandler)(TevlContext *ctx, void *arg);

/* ------------------------------------------------------- debugger client */

/* The debugger client's reports to the host: (context, the record of the
 * message being read or NULL (opaque to the host), event, text or NULL,
 * kind). The result is ignored. The host stores it in debug_event_hook;
 * while it is NULL nothing is reported. */
typedef int (*TevlDebugEventHook)(TevlContext *ctx, void *message, uint32_t event,
                                  const char *text, int kind);
/* tevl_debug_cli_command request codes (text is UTF-8; length is the text's
 * byte length for 27, the port for 30, 31 and 39):
 *   27 write the text to the console transcript -> 0
 *   30 connect to the engine at host text -> 0, or 0x803fc009 sign-extended
 *   31 listen on host text and accept the engine's connection -> 0, or 1
 *   32 hand the connection's reader to the host (event 32) -> 0, or a status
 *   36 send one console command line -> its transaction id, or 0
 *   37 a breakpoint at line text of the function shown last -> 0
 *   39 listen, read the engine's init line and authenticate -> 0, or the
 *      failing status sign-extended
 * While 31 and 39 wait for the engine, event 33 gives the port they listen
 * on as decimal text (the port the system chose when 0 was asked for). */
/* Event 32 hands this record to the host (as its text argument): whenever
 * handle (a descriptor) turns readable, the host calls reader(record). It
 * lives as long as the client's connection. */
typedef struct TevlDebugReaderRecord TevlDebugReaderRecord;
struct TevlDebugReaderRecord {
    intptr_t handle;
    void (*reader)(TevlDebugReaderRecord *record);
    TevlContext *ctx;
};

/* ---------------------------------------------------------------- plots */

/* A table of a plot: the facility's handle for a TABLE value, or the text
 * of a STRING value (one of the two), and the name the statement gave. */
typedef struct TevlPlotTable {
    void *handle;     /* XUCtbTable, given back after the handler returns */
    const char *name; /* "__TABLE__" for a single table */
    char *text;
} TevlPlotTable;

#define TEVL_PLOT_PAIRS 20

/* What beginplot hands to the host's plot handler; valid during the call. */
typedef struct TevlPlotRecord {
    uint64_t tableCount;
    TevlPlotTable *tables;
    TevlPlotTable dataMap;  /* name "___DATTRMAP___" when given */
    TevlPlotTable rangeMap; /* name "___RATTRMAP___" when given */
    uint8_t cycleattrs, nocycleattrs, noautolegend, noborder, nowall, noopaque;
    uint8_t reserved[2];
    uint32_t pctLevel;      /* 0 not given, 1 graph, 2 by, 3 group */
    int32_t pctDecimals;    /* -1 not given */
    double aspect;          /* -1 not given */
    uint32_t uniform;       /* 0 not given, 1 group, 2 scale, 3 xscale, 4 xscalegroup,
                               5 yscale, 6 yscalegroup, 7 all */
    uint32_t reserved2;
    const char *plotText;   /* the raw lines up to endplot */
    uint64_t plotTextLength;
    char *description;
    /* the statement's expressions (the interpreter's own) */
    uint64_t pairCount;
    const char *pairNames[TEVL_PLOT_PAIRS];
    void *pairExprs[TEVL_PLOT_PAIRS];
    void *aspectExpr, *dataMapExpr, *rangeMapExpr, *pctExpr, *descriptionExpr;
} TevlPlotRecord;

/* ------------------------------------------------------------ creation */

/* The host's creation record. It is handed to the kernel's journal service
 * as the journal creation record (so it begins with one) and to the format
 * facility; locale goes to the table facility ("en_EN" without a record).
 * hostHandle is the handle the format parser scans numbers with (NULL: the
 * session's default locale). */
struct TevlCreateParms {
    XUJnlCreateParms journal;
    XUChar locale[5];
    uint16_t reserved[3];
    void *hostHandle;
    uint64_t reserved2[4];
};

/* ------------------------------------------------------------- context */

/*
 * The head of a context: the object header, the creation name, the method
 * slots in their fixed order (NULL where the slot is unset), the public mode
 * words and, kept apart, tevl_set_macros. The interpreter's own fields follow.
 */
#define TEVL_CONTEXT_HEAD                                                                        \
    uint32_t oven;                                                                               \
    uint32_t reserved0;                                                                          \
    const char *name;                                                                            \
    XUStatus (*tevl_context_destroy)(TevlContext * ctx);                                         \
    XUStatus (*tevl_block_else_mark)(TevlContext * ctx);                                         \
    struct TevlCodeEntry *(*tevl_code_emit)(TevlContext * ctx, uint32_t code);                   \
    XUStatus (*tevl_code_list)(TevlContext * ctx, int64_t first, int64_t count, int64_t stream,  \
                               const char *function);                                            \
    XUStatus (*tevl_run_program)(TevlContext * ctx);                                             \
    XUStatus (*tevl_code_stream_reset)(TevlContext * ctx);                                       \
    XUStatus (*tevl_token_add)(TevlContext * ctx, int kind, const char *text, int64_t blanks);   \
    XUStatus (*tevl_token_add_dotted)(TevlContext * ctx, int kind, const char *text,             \
                                      int64_t blanks);                                           \
    XUStatus (*tevl_compile_statement)(TevlContext * ctx);                                       \
    XUStatus (*tevl_code_line_reset)(TevlContext * ctx);                                         \
    XUStatus (*tevl_set_statement_kind)(TevlContext * ctx, uint32_t code);                       \
    void *unset12;                                                                               \
    void *unset13;                                                                               \
    XUStatus (*tevl_set_print_handler)(TevlContext * ctx, TevlPrintHandler handler);             \
    XUStatus (*tevl_set_message_handler)(TevlContext * ctx, TevlMessageHandler handler);         \
    XUStatus (*tevl_code_count_advance)(TevlContext * ctx);                                      \
    int64_t (*tevl_token_count)(TevlContext * ctx);                                              \
    XUStatus (*tevl_set_session_provider)(TevlContext * ctx, TevlSessionProvider handler);       \
    XUStatus (*tevl_set_parse_option)(TevlContext * ctx, uint8_t option);                        \
    XUStatus (*tevl_mode_set)(TevlContext * ctx, uint64_t bits);                                 \
    XUStatus (*tevl_mode_clear)(TevlContext * ctx, uint64_t bits);                               \
    void *unset22;                                                                               \
    XUStatus (*tevl_dump_values)(TevlContext * ctx, int selector);                               \
    XUStatus (*tevl_print_banner)(TevlContext * ctx);                                            \
    void *unset25;                                                                               \
    XUStatus (*tevl_set_reserved_handler2)(TevlContext * ctx, TevlReservedHandler handler);      \
    void *unset27;                                                                               \
    XUStatus (*tevl_register_functions)(TevlContext * ctx, const TevlHostFunction *rows);        \
    void *unset29;                                                                               \
    XUStatus (*tevl_compile_source)(TevlContext * ctx, const char *source);                      \
    XUStatus (*tevl_finish_and_run)(TevlContext * ctx);                                          \
    XUStatus (*tevl_set_variable)(TevlContext * ctx, const char *name, const TevlValue *cell);   \
    XUStatus (*tevl_get_variable)(TevlContext * ctx, const char *name, TevlValue **out,          \
                                  XUPoolh pool);                                                 \
    XUStatus (*tevl_run_file)(TevlContext * ctx, const char *path);                              \
    XUStatus (*tevl_compile_file)(TevlContext * ctx, const char *path);                          \
    XUStatus (*tevl_run_source)(TevlContext * ctx, const char *source);                          \
    void *unset37;                                                                               \
    XUStatus (*tevl_set_reserved_handler3)(TevlContext * ctx, TevlReservedHandler handler);      \
    XUStatus (*tevl_set_upload_handler)(TevlContext * ctx, TevlUploadHandler handler);           \
    XUStatus (*tevl_set_table_display_handler)(TevlContext * ctx,                                \
                                               TevlTableDisplayHandler handler);                 \
    XUStatus (*tevl_set_plot_handler)(TevlContext * ctx, TevlPlotHandler handler);               \
    void *unset42;                                                                               \
    XUStatus (*tevl_set_session_changed_handler)(TevlContext * ctx, TevlSessionChanged handler); \
    XUStatus (*tevl_set_location_reader)(TevlContext * ctx, TevlLocationHandler handler);        \
    XUStatus (*tevl_set_location_resolver)(TevlContext * ctx, TevlLocationHandler handler);      \
    TevlValue *(*tevl_value_new)(TevlContext * ctx, uint32_t storage);                           \
    XUStatus (*tevl_compile_finish)(TevlContext * ctx);                                          \
    XUStatus (*tevl_set_reserved_handler1)(TevlContext * ctx, TevlReservedHandler handler);      \
    void *(*tevl_default_connection)(TevlContext * ctx);                                         \
    XUStatus (*tevl_action_abandon)(TevlContext * ctx, uint32_t flags);                          \
    XUStatus (*tevl_set_step_hook)(TevlContext * ctx, TevlStepHook hook);                        \
    XUStatus (*tevl_raw_block_line)(TevlContext * ctx, const char *line, int64_t length,         \
                                    int64_t blanks, int endMark);                                \
    XUStatus (*tevl_print_log_lines)(TevlContext * ctx, const void *record);                     \
    void *unset54;                                                                               \
    XUStatus (*tevl_set_async_handler)(TevlContext * ctx, TevlAsyncHandler handler);             \
    XUStatus (*tevl_set_macro_put_handler)(TevlContext * ctx, TevlMacroPutHandler handler);      \
    XUStatus (*tevl_set_line_size)(TevlContext * ctx, int size);                                 \
    XUStatus (*tevl_action_complete)(TevlContext * ctx);                                         \
    XUStatus (*tevl_on_condition)(TevlContext * ctx, int condition, TevlValue **value,           \
                                  const char *name, void *rowContext);                           \
    XUStatus (*tevl_print_value)(TevlContext * ctx, TevlValue * value, uint32_t flags);          \
    XUStatus (*tevl_adopt_variables)(TevlContext * ctx, TevlValue * list);                       \
    XUStatus (*tevl_set_macro_get_handler)(TevlContext * ctx, TevlMacroGetHandler handler,       \
                                           void *ignored, void *extra);                          \
    XUStatus (*tevl_set_macro_del_handler)(TevlContext * ctx, TevlMacroDelHandler handler);      \
    XUStatus (*Tevl_parse_json)(TevlContext * ctx, const char *text);                            \
    char *(*tevl_debug_feature_text)(TevlContext * ctx, const char *kind, const char *name);     \
    TevlSymbolRecord *(*tevl_symbol_lookup)(TevlContext * ctx, const char *name, size_t length); \
    XUStatus (*tevl_symbol_define)(TevlContext * ctx, TevlSymbolRecord * record);                \
    const char *(*tevl_error_text)(TevlContext * ctx, int32_t code);                             \
    XUStatus (*tevl_debugger_configure)(TevlContext * ctx, const char *host, int32_t port,       \
                                        const char *display, const char *uuid, uint8_t wait);     \
    void *unset70;                                                                               \
    int64_t (*tevl_debug_cli_command)(TevlContext * ctx, uint32_t code, const char *text,        \
                                      uint32_t length);                                          \
    /* public mode words */                                                                      \
    uint32_t runMode;                                                                            \
    int32_t exitStatus;                                                                          \
    uint64_t optionWord;                                                                         \
    volatile uint64_t flagWord;                                                                  \
    XUStatus lastStatus;                                                                         \
    uint32_t reserved1;                                                                          \
    XUStatus (*tevl_set_macros)(TevlContext * ctx, TevlValue * list);                           \
    /* set by the host: the debugger client's events */                                          \
    TevlDebugEventHook debug_event_hook

/* runMode bits. */
#define TEVL_RUN_COMPILE_ONLY 0x1u
#define TEVL_RUN_SERVER 0x20u
#define TEVL_RUN_MACROS 0x10000u /* "&name" is replaced by the macro's text */
/* optionWord bits (tevl_mode_set / tevl_mode_clear). */
#define TEVL_OPT_RUN_EACH 0x10u /* run every statement as soon as it is compiled */
#define TEVL_OPT_LIST 0x40u     /* list the code before it runs */
/* flagWord bits, changed by other threads only through atomic AND and OR. */
#define TEVL_FLAG_CANCEL 0x10000u

#ifndef TEVL_INTERNAL
struct TevlContext {
    TEVL_CONTEXT_HEAD;
};
#endif

/* ------------------------------------------------------------ instance */

struct TevlInstance {
    XUExtHeader header;
    XUPoolh instancePool; /* "xutevl Pool" */
    TevlContext *(*contextFactory)(TevlInstance *instance, const char *name,
                                   TevlCreateParms *parms, XUJnlh journal);
    void *(*embeddedFactory)(TevlInstance *instance, void *parms, XUJnlh journal);
    XUExtensionh calBinding; /* the server connection extension */
};
XU_STATIC_ASSERT(offsetof(struct TevlInstance, instancePool) == 72, "the pool follows the header");

#ifdef __cplusplus
}
#endif

#endif /* XUTEVL_H */

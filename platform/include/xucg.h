/*
 * xucg.h - the in-process C compiler extension "xucg".
 *
 * A session collects C source pieces, structure declarations and symbols in
 * the order they are given, then compiles them into a module that stays
 * loaded in the process until it is destroyed. The stand-in builds the
 * source with the system C compiler (run with an argument list, never a
 * shell) into a shared object in a private temporary folder (mode 0700),
 * loads it with dlopen (RTLD_NOW | RTLD_LOCAL) and removes the folder at
 * once; a failed compile leaves no folder either.
 *
 * Symbols given with xucgAddSymbol never reach the module through the
 * process's global symbols: the module is linked so that nothing stays
 * undefined but the C library, and reads the addresses from a table the
 * session hands it right after loading. A name given as a symbol must be
 * declared (as a function or object) by the source pieces before it.
 *
 * Messages: with a sink record, the compiler's own messages go to the
 * sink's narrow append slot; with option 49 set to 1 the assembled source
 * is listed there first. A failed compile returns NULL, and the session's
 * last error tells why (XUCG_COMPILE_FAILED when the compiler refused the
 * source).
 */
#ifndef XUCG_H
#define XUCG_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUCG_OPTION_LIST_SOURCE 49 /* 1: list the assembled source to the sink */
#define XUCG_OPTION_LEVEL 53       /* accepted and kept; the stand-in always optimises */
#define XUCG_SOURCE_TEXT 1         /* the only source kind: narrow C text */

#define XUCG_COMPILE_FAILED ((XUStatus)0x803fc01aU) /* the compiler refused the source */
#define XUCG_NO_COMPILER ((XUStatus)0x803fc01bU)    /* the compiler could not be run */

/* A field of a declared structure: width and offset in bytes, and its
 * declaration as a printf form whose "%s", if any, takes the field name. */
typedef struct XUCgField {
    const char *name;
    uint32_t width;
    uint32_t offset;
    const char *declaration;
} XUCgField;

/* A structure: name, total size and fields (ended by a NULL name). A table
 * of structures ends with a NULL name, or is counted. */
typedef struct XUCgStruct {
    const char *name;
    int64_t size;
    const XUCgField *fields;
} XUCgStruct;
XU_STATIC_ASSERT(sizeof(XUCgField) == 24, "field row is 24 bytes");
XU_STATIC_ASSERT(sizeof(XUCgStruct) == 24, "structure row is 24 bytes");

/* Where messages go: the slots at 0x18, 0x30, 0x38 and 0x70; the other bytes
 * belong to the caller. */
typedef struct XUCgSink {
    uint8_t reserved0[0x18];
    int (*flush)(struct XUCgSink *sink);                                          /* 0x18 */
    uint8_t reserved1[0x10];
    XUStatus (*appendNarrow)(struct XUCgSink *sink, const char *text, int64_t length); /* 0x30 */
    XUStatus (*appendWide)(struct XUCgSink *sink, const XUChar *text, int64_t length); /* 0x38 */
    uint8_t reserved2[0x30];
    void *output;                                                                 /* 0x70 */
} XUCgSink;
XU_STATIC_ASSERT(offsetof(XUCgSink, flush) == 0x18, "flush at 0x18");
XU_STATIC_ASSERT(offsetof(XUCgSink, appendNarrow) == 0x30, "narrow append at 0x30");
XU_STATIC_ASSERT(offsetof(XUCgSink, appendWide) == 0x38, "wide append at 0x38");
XU_STATIC_ASSERT(offsetof(XUCgSink, output) == 0x70, "output at 0x70");

/* A compiled module: a kernel object (xuObjectDestroy unloads it). */
typedef struct XUCgModule {
    XUGeneric generic;
    void *(*lookup)(struct XUCgModule *module, const char *name); /* 24: NULL when absent */
} XUCgModule;

typedef struct XUCgSession XUCgSession;

typedef struct XUCgExt {
    XUExtBase base;
    XUCgSession *(*createSession)(struct XUCgExt *ext, int flags);                     /* 80 */
    void (*setOption)(XUCgSession *session, int option, int64_t value);                /* 88 */
    XUStatus (*addSource)(XUCgSession *session, int kind, const char *text, int64_t bytes); /* 96 */
    XUStatus (*declareStructures)(XUCgSession *session, const XUCgStruct *table, int64_t count); /* 104 */
    void (*addSymbol)(XUCgSession *session, const char *name, void *address);          /* 112 */
    XUCgModule *(*compile)(XUCgSession *session, XUCgSink *sink, const char *moduleName); /* 120 */
    XUStatus (*lastError)(XUCgSession *session);                                       /* 128 */
    void (*destroySession)(XUCgSession *session);                                      /* 136 */
} XUCgExt;
XU_STATIC_ASSERT(offsetof(XUCgExt, createSession) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUCG_H */

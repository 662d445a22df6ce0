/*
 * xuefnc.h - the function library "xuefnc": functions looked up by name and
 * called through an argument block.
 *
 * lookup (lib, name, units, 0, create record or NULL, 0) -> a function
 * object, or NULL for a name the library does not offer (names are matched
 * ignoring case). A name ending in "#" asks for the form that takes its
 * texts as UTF-8; the plain name takes them as UTF-16. freeFunction (lib,
 * fn) gives an object back.
 *
 * Calling: fn->entry (block, result, fn) -> 0 on success, else a return
 * code. The block lists the arguments: u32 count at 32, then from offset
 * 40 one 16-byte entry per argument {u8 kind (1 number: a double; 2 text,
 * 8 text: an XUFncText), u8 status (bit 0 set by the function when it
 * refuses the argument), six unused bytes, pointer}. result is a record
 * whose first double receives a number result.
 *
 * Offered now: INPUTN (text, informat name) reads a text with an informat;
 * the informat "ANYDTDTE." reads a date in the forms listed in
 * platform/xuefnc/inputn.h. The result is the day count from 1960-01-01,
 * or the missing value "." for a text that is no date; an informat it does
 * not know marks that argument refused and returns 1.
 */
#ifndef XUEFNC_H
#define XUEFNC_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUFNC_ARG_NUMBER 1u
#define XUFNC_ARG_TEXT 2u
#define XUFNC_ARG_TEXT8 8u
#define XUFNC_ARG_REJECTED 0x1u

/* Descriptor flags the callers act on. */
#define XUFNC_FLAG_CHAR_RESULT 0x2u
#define XUFNC_FLAG_ARGS_EVEN 0x20u
#define XUFNC_FLAG_ARGS_ODD 0x40u
#define XUFNC_FLAG_ONE_NUMBER 0x800u
#define XUFNC_FLAG_ONE_TEXT 0x1000u
#define XUFNC_FLAG_COPY_BACK 0x8000u
#define XUFNC_FLAG_TEXT_KIND8 0x200000u

typedef struct XUFncItem {
    uint32_t kind; /* bit 0 a number is accepted, bit 1 a text */
    uint32_t reserved;
    uint64_t reserved2[2];
} XUFncItem;
XU_STATIC_ASSERT(sizeof(XUFncItem) == 24, "a declared item is 24 bytes");

typedef struct XUFncDescriptor {
    int16_t minArgs;
    int16_t maxArgs; /* 0: no limit */
    int32_t flags;
    int32_t itemCount;
    int32_t reserved;
    const XUFncItem *items;
} XUFncDescriptor;
XU_STATIC_ASSERT(offsetof(XUFncDescriptor, flags) == 4, "flags at 4");

typedef struct XUFncArgEntry {
    uint8_t kind;
    uint8_t status;
    uint8_t unused[6];
    void *value; /* double *, or XUFncText * */
} XUFncArgEntry;
XU_STATIC_ASSERT(sizeof(XUFncArgEntry) == 16, "an argument entry is 16 bytes");

typedef struct XUFncArgBlock {
    void *environment; /* the caller's call environment */
    uint8_t one;       /* 1 */
    uint8_t reserved[23];
    uint32_t count;    /* 32 */
    uint32_t reserved2;
    XUFncArgEntry entries[1]; /* 40: count entries */
} XUFncArgBlock;
XU_STATIC_ASSERT(offsetof(XUFncArgBlock, count) == 32, "count at 32");
XU_STATIC_ASSERT(offsetof(XUFncArgBlock, entries) == 40, "entries at 40");

/* A text argument: UTF-8 bytes (kind 8, or "#" functions) or XUChar units. */
typedef struct XUFncText {
    int32_t marker; /* 0x7fffffff */
    int32_t reserved;
    uint64_t length; /* bytes or units */
    void *text;      /* NUL-terminated */
    XUPoolh pool;
    int32_t marker2; /* 0x7fffffff */
    int32_t reserved2;
    uint64_t reserved3[2];
} XUFncText;
XU_STATIC_ASSERT(sizeof(XUFncText) == 56, "a text object is 56 bytes");

#define XUFNC_TEXT_MARKER 0x7fffffff

typedef struct XUFncFunction XUFncFunction;
typedef int32_t (*XUFncEntry)(XUFncArgBlock *block, void *result, XUFncFunction *fn);

struct XUFncFunction {
    XUFncEntry entry;                  /* 0 */
    const XUFncDescriptor *descriptor; /* 8 */
    XUPoolh pool1;                     /* 16 */
    XUPoolh pool2;                     /* 24 */
    int32_t textEncoding;              /* 32 */
    int32_t reserved36;
    XUPoolh fncPool;                   /* 40: destroyed when its name is "FNCPOOL" */
    XUStatus (*release)(XUFncFunction *fn); /* 48 */
    void *library;                     /* 56: the library that frees the object */
    void *numberFormatter;             /* 64 */
    uint64_t reserved72[3];
    void *attached[2];                 /* 96, 104 */
    uint64_t reserved112[3];
    XUPoolh ownPool;                   /* 136 */
    const char *name;                  /* 144 */
};
XU_STATIC_ASSERT(offsetof(struct XUFncFunction, fncPool) == 40, "FNCPOOL pool at 40");
XU_STATIC_ASSERT(offsetof(struct XUFncFunction, release) == 48, "termination at 48");
XU_STATIC_ASSERT(offsetof(struct XUFncFunction, attached) == 96, "attached objects at 96");
XU_STATIC_ASSERT(offsetof(struct XUFncFunction, ownPool) == 136, "own pool at 136");

typedef struct XUEfncExt {
    XUExtBase base;
    XUFncFunction *(*lookup)(struct XUEfncExt *lib, const XUChar *name, size_t units, int r1,
                             const void *createParms, int r2); /* 0x50 */
    XUStatus (*freeFunction)(struct XUEfncExt *lib, XUFncFunction *fn);
} XUEfncExt;
XU_STATIC_ASSERT(offsetof(XUEfncExt, lookup) == 0x50, "lookup at 0x50");

static inline XUFncFunction *efncLookup(XUExtensionh lib, const XUChar *name, size_t units,
                                        const void *createParms)
{
    return ((XUEfncExt *)lib)->lookup((XUEfncExt *)lib, name, units, 0, createParms, 0);
}
static inline XUStatus efncFree(XUExtensionh lib, XUFncFunction *fn)
{
    return ((XUEfncExt *)lib)->freeFunction((XUEfncExt *)lib, fn);
}

#ifdef __cplusplus
}
#endif

#endif /* XUEFNC_H */

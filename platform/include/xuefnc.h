/*
 * xuefnc.h - the function library "xuefnc": numeric and statistics
 * functions looked up by name.
 *
 * One library serves the script engine's Math class and the TEVL
 * interpreter. A caller looks a function up by name (lookup, the slot at
 * offset 0x50), gets a function object, calls its entry point and releases
 * the object (xuefncFunctionRelease) when it is done with it.
 *
 * Lookup: (library, UTF-16 name, units, 0, createParms, 0). Names are
 * compared ignoring ASCII case. A caller that wants its texts as UTF-8 asks
 * first for the name with "#" appended: only functions that take UTF-8 texts
 * answer to that form, and the caller then sets the object's textEncoding to
 * 20 itself. createParms is the caller's creation record; nothing here reads
 * it. NULL: no function of that name.
 *
 * Calls: the entry point takes the general form (argument block, result
 * area, the function object) and returns 0 or one of the codes below. A
 * function whose descriptor carries XUEFNC_ONE_NUMBER has its entry in the
 * one-number form instead (value, address of the result double, argument
 * count): call it in that form only. Likewise a function with
 * XUEFNC_ONE_TEXT and XUEFNC_CHAR_FUNC has only the one-text form. A
 * function with XUEFNC_CHAR_FUNC otherwise writes its text into an
 * XUEfncTextResult given as the result area.
 *
 * Argument block: argument k (1-based) is the 16-byte entry at offset
 * 24 + 16k. A number entry points at its double, a text entry at a text
 * object. A function that refuses an argument sets bit 0 of that entry's
 * status byte and returns XUEFNC_ARGS_ILLEGAL (several or unnamed
 * positions) or XUEFNC_ARG_ILLEGAL(k) (one fixed position); the result is
 * then the missing value.
 *
 * Ownership: the library allocates the function object from its own pool
 * (ownerPool); scratch memory of a call comes from the object's "FNCPOOL",
 * made on first need. xuefncFunctionRelease gives both back; a caller that
 * releases field by field runs terminate (its release callback), destroys
 * the two attached objects and the "FNCPOOL" pool, and hands the object to
 * freeFunction. A function object is used by one thread at a time; the
 * library itself keeps no state between calls and may be shared by every
 * thread.
 *
 * Functions over the C math library (platform/xuefnc/realmath.cc) show
 * each way of calling: CBRT the one-number form, NORMNUM the one-text
 * form, HEXFLOAT a text result, FREXP and STRTOD arguments changed for the
 * caller to copy back, PATHLEN and INTERPOL an even and an odd number of
 * arguments, STRTOD texts as UTF-8 ("STRTOD#") and CODEPOINT as UTF-16.
 *
 * Besides the numbers: INPUTN (text, informat) reads a text with the
 * informat "ANYDTDTE." (the date forms are listed in
 * platform/xuefnc/inputn.cc) and gives the day count from 1960-01-01, or
 * the missing value for a text that is no date; it also answers to
 * "INPUTN#".
 *
 * A new function is a row of the library's name table with its descriptor
 * and entry (platform/xuefnc/xuefnc.cc).
 *
 * Plain C; every offset callers rely on is checked below.
 */
#ifndef XUEFNC_H
#define XUEFNC_H

#include "xuext.h"
#include "xum.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------- return codes */

#define XUEFNC_OK 0
#define XUEFNC_MISSING_OPERANDS ((int32_t)0x0001d801)  /* "Operating on missing values." */
/* The values given determine no result (too few values for the statistic,
 * a zero scale); the result is the missing value. */
#define XUEFNC_NO_RESULT ((int32_t)0x0001d802)
#define XUEFNC_ARGS_ILLEGAL ((int32_t)0x0001d804)       /* see the entries' status bits */
#define XUEFNC_ARG_ILLEGAL(k_) ((int32_t)(0x0001d805 + (k_) - 1)) /* k 1..10 */
#define XUEFNC_ARG_ILLEGAL_LAST ((int32_t)0x0001d80e)
#define XUEFNC_INTERNAL ((int32_t)0x8001d802)            /* "Internal execution error in function." */
#define XUEFNC_NOMEM ((int32_t)0x8001d811)               /* "Insufficient memory." */

/* ------------------------------------------------- descriptor flags */

#define XUEFNC_CHAR_FUNC 0x2u          /* the result is text */
#define XUEFNC_ARGS_EVEN 0x20u         /* takes an even number of arguments */
#define XUEFNC_ARGS_ODD 0x40u          /* takes an odd number of arguments */
#define XUEFNC_ONE_NUMBER 0x800u       /* entry in the one-number form */
#define XUEFNC_ONE_TEXT 0x1000u        /* with XUEFNC_CHAR_FUNC: one-text form */
#define XUEFNC_COPY_BACK 0x8000u       /* changes arguments the caller copies back */
#define XUEFNC_THREAD_SAFE 0x20000u
#define XUEFNC_TEXTS_KIND8 0x200000u   /* texts travel with entry kind 8 */

/* Kinds of a declared item: what its position accepts. */
#define XUEFNC_ITEM_NUMBER 0x1u
#define XUEFNC_ITEM_TEXT 0x2u

/* Kinds of an argument entry. */
#define XUEFNC_ARG_NUMBER 1
#define XUEFNC_ARG_TEXT 2
#define XUEFNC_ARG_TEXT8 8

/* Bit 0 of an entry's status: the function refused this argument. */
#define XUEFNC_ARG_REJECTED 0x1u

/* Tag words of a text object. */
#define XUEFNC_TEXT_TAG 0x7fffffff

/* ---------------------------------------------------------- records */

typedef struct XUEfncItem {
    uint32_t kind;      /* XUEFNC_ITEM_ bits */
    uint32_t reserved;
    const char *name;   /* what the position holds, for listings */
    uint64_t reserved2;
} XUEfncItem;
XU_STATIC_ASSERT(sizeof(XUEfncItem) == 24, "a declared item is 24 bytes");

#define XUEFNC_MAX_ITEMS 10

/* What a function takes. Positions after the declared items repeat the
 * last item's kind. */
typedef struct XUEfncDescriptor {
    int16_t minArgs;   /* 0 */
    int16_t maxArgs;   /* 2: 0 = no limit */
    int32_t flags;     /* 4: XUEFNC_ flags */
    int32_t itemCount; /* 8 */
    int32_t reserved;  /* 12 */
    XUEfncItem items[XUEFNC_MAX_ITEMS]; /* 16 */
} XUEfncDescriptor;
XU_STATIC_ASSERT(offsetof(XUEfncDescriptor, flags) == 4, "descriptor flags at 4");
XU_STATIC_ASSERT(offsetof(XUEfncDescriptor, itemCount) == 8, "item count at 8");
XU_STATIC_ASSERT(offsetof(XUEfncDescriptor, items) == 16, "items at 16");

/* The caller's external-call environment: the first word of an argument
 * block points at it (NULL when the caller has none). */
typedef struct XUEfncEnvironment {
    char tag[4];          /* "AFD1" */
    uint32_t reserved;
    XUJnlh errorJournal;
} XUEfncEnvironment;

typedef struct XUEfncArgEntry {
    uint8_t kind;         /* XUEFNC_ARG_ */
    uint8_t status;       /* XUEFNC_ARG_REJECTED, set by the function */
    uint8_t unused[6];
    void *value;          /* double * or XUEfncText * */
} XUEfncArgEntry;
XU_STATIC_ASSERT(sizeof(XUEfncArgEntry) == 16, "an argument entry is 16 bytes");

typedef struct XUEfncArgBlock {
    XUEfncEnvironment *environment; /* 0 */
    uint8_t one;                    /* 8: always 1 */
    uint8_t reserved[23];
    int32_t count;                  /* 32 */
    int32_t reserved2;
    /* 40: count entries follow */
} XUEfncArgBlock;
XU_STATIC_ASSERT(offsetof(XUEfncArgBlock, one) == 8, "the 1 at 8");
XU_STATIC_ASSERT(offsetof(XUEfncArgBlock, count) == 32, "the count at 32");
XU_STATIC_ASSERT(sizeof(XUEfncArgBlock) == 40, "entries start at 40");

/* Bytes of a block of count entries. */
#define XUEFNC_BLOCK_BYTES(count_) (sizeof(XUEfncArgBlock) + (size_t)(count_) * sizeof(XUEfncArgEntry))

/* Entry k, 1-based (offset 24 + 16k). */
static inline XUEfncArgEntry *xuefncEntry(XUEfncArgBlock *block, int k)
{
    return (XUEfncArgEntry *)((char *)block + 24 + 16 * (size_t)k);
}

/* A text argument: UTF-16 units, or UTF-8 bytes when the function object's
 * textEncoding is 20. The text need not end in a zero unit: length counts. */
typedef struct XUEfncText {
    int32_t tag;          /* 0: XUEFNC_TEXT_TAG */
    int32_t reserved;
    uint64_t length;      /* 8: units or bytes */
    const void *text;     /* 16 */
    XUPoolh pool;         /* 24: where the caller took the text from, or NULL */
    int32_t tag2;         /* 32: XUEFNC_TEXT_TAG */
    int32_t reserved2;
    uint64_t reserved3[2];
} XUEfncText;
XU_STATIC_ASSERT(sizeof(XUEfncText) == 56, "a text object is 56 bytes");
XU_STATIC_ASSERT(offsetof(XUEfncText, length) == 8, "text length at 8");
XU_STATIC_ASSERT(offsetof(XUEfncText, text) == 16, "text pointer at 16");

/* Result area of a number function: the first double is the result. */
typedef struct XUEfncResult {
    double value;
    uint64_t reserved[6];
} XUEfncResult;
XU_STATIC_ASSERT(sizeof(XUEfncResult) == 56, "a result record is 56 bytes");

/* Result area of a text function: UTF-16 text written at text, at most room
 * units; length set by the function. */
typedef struct XUEfncTextResult {
    int64_t room;
    int64_t length;
    XUChar *text;
} XUEfncTextResult;

typedef struct XUEfncFunction XUEfncFunction;

typedef int32_t (*XUEfncEntryPoint)(XUEfncArgBlock *block, void *result, XUEfncFunction *fn);
typedef int32_t (*XUEfncOneNumberEntry)(double value, double *result, int64_t count);
/* The one-text form (XUEFNC_ONE_TEXT with XUEFNC_CHAR_FUNC): a UTF-16 text
 * in, UTF-16 text out. */
typedef int32_t (*XUEfncOneTextEntry)(const XUChar *text, int64_t units, XUEfncTextResult *result);

/* A function object handed out by lookup. */
struct XUEfncFunction {
    void *entry;                        /* 0: XUEfncEntryPoint, or the one-number form */
    const XUEfncDescriptor *descriptor; /* 8 */
    int32_t textEncoding;               /* 16: 25 UTF-16 texts, 20 UTF-8 */
    int32_t reserved0;
    void *numberFormatter;              /* 24: NULL here; a caller may keep its own */
    XUExtensionh library;               /* 32: the library that made it */
    XUPoolh pool;                       /* 40: scratch pool "FNCPOOL", or NULL */
    void (*terminate)(XUEfncFunction *fn); /* 48: run first on release, or NULL */
    const XUChar *name;                 /* 56: the name as the library keeps it */
    int64_t nameUnits;                  /* 64 */
    void *reserved1[3];                 /* 72..95 */
    void *attached[2];                  /* 96, 104: objects with a common header, or NULL */
    void *reserved2[3];                 /* 112..135 */
    XUPoolh ownerPool;                  /* 136: the object was allocated from it */
};
XU_STATIC_ASSERT(offsetof(XUEfncFunction, descriptor) == 8, "descriptor at 8");
XU_STATIC_ASSERT(offsetof(XUEfncFunction, pool) == 40, "pool at 40");
XU_STATIC_ASSERT(offsetof(XUEfncFunction, terminate) == 48, "terminate at 48");
XU_STATIC_ASSERT(offsetof(XUEfncFunction, attached) == 96, "attached objects at 96");
XU_STATIC_ASSERT(offsetof(XUEfncFunction, ownerPool) == 136, "owner pool at 136");
XU_STATIC_ASSERT(sizeof(XUEfncFunction) == 144, "a function object is 144 bytes");

#define XUEFNC_POOL_NAME "FNCPOOL"

/* --------------------------------------------------- the instance */

typedef struct XUEfncExt XUEfncExt;
struct XUEfncExt {
    XUExtBase base;                                                      /* 0 */
    XUEfncFunction *(*lookup)(XUEfncExt *lib, const XUChar *name, XUStrSize units,
                              int64_t reserved1, const void *createParms,
                              int64_t reserved2);                        /* 80 */
    /* Frees the object itself to its owner pool (the last release step). */
    void (*freeFunction)(XUEfncExt *lib, XUEfncFunction *fn);            /* 88 */
};
XU_STATIC_ASSERT(offsetof(XUEfncExt, lookup) == 0x50, "lookup at 0x50");

static inline XUEfncFunction *xuefncLookup(XUExtensionh lib, const XUChar *name, XUStrSize units)
{
    return ((XUEfncExt *)lib)->lookup((XUEfncExt *)lib, name, units, 0, NULL, 0);
}

/* Gives a function object back: its terminate routine, its attached objects
 * (through their own destroy), its scratch pool when that is "FNCPOOL",
 * then the object to its owner pool. Both pools are read first: terminate
 * may clear fields. NULL is ignored. */
static inline void xuefncFunctionRelease(XUEfncFunction *fn)
{
    if (fn == NULL)
        return;
    XUPoolh scratch = fn->pool;
    XUPoolh owner = fn->ownerPool;
    if (fn->terminate != NULL)
        fn->terminate(fn);
    for (int i = 0; i < 2; ++i) {
        XUGeneric *attached = (XUGeneric *)fn->attached[i];
        if (attached != NULL && attached->destroy != NULL)
            attached->destroy(attached);
    }
    if (scratch != NULL && scratch->poolName != NULL) {
        const char *name = scratch->poolName(scratch);
        const char *want = XUEFNC_POOL_NAME;
        int same = name != NULL;
        for (int i = 0; same && (name[i] != 0 || want[i] != 0); ++i)
            same = name[i] == want[i];
        if (same)
            scratch->poolDestroy(scratch);
    }
    if (owner != NULL)
        owner->memFree(owner, fn);
}

#ifdef __cplusplus
}
#endif

#endif /* XUEFNC_H */

/*
 * xu.h - the host kernel interface.
 *
 * Scalar types, the kernel status family, the common object header, the
 * extension header, the kernel table XUHndl with every service slot, the
 * objects the kernel hands out (tasks, locks, events, threads, trackers,
 * journals, modules, output objects) with their creation records, and the
 * base-library forwarders that reach the kernel through the deliverable's one
 * global handle.
 *
 * Plain C: generated modules include this header by name. Every layout that
 * callers or generated code depend on is checked with a static assertion.
 */
#ifndef XU_H
#define XU_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define XU_STATIC_ASSERT(e, m) static_assert(e, m)
#else
#define XU_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif

/* ------------------------------------------------------------------ types */

typedef int32_t XUStatus;
typedef uint8_t XUBoolean;
#ifdef __cplusplus
typedef char16_t XUChar;
#else
typedef uint16_t XUChar;
#endif
typedef int64_t XUStrSize;   /* text length in units; -1 = NUL-terminated where allowed */
typedef uint64_t XUMemSize;
typedef void *XUMemPtr;
typedef int XUFlags;
typedef int NLScei;
typedef void *XUExtensionh;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Encodings the kernel interface names by number. */
#define NLSCEI_UTF8 20
#define NLSCEI_UTF16BE 24
#define NLSCEI_UTF16 25 /* little-endian, the XUChar form */
#define NLSCEI_UCS4BE 26
#define NLSCEI_UTF32 27
#define NLSCEI_ASCII 28
#define NLSCEI_LATIN1 29
#define NLSCEI_CP1252 62
#define NLSCEI_USER 171
#define NLSCEI_SYSTEM 266

/* The missing value: the NaN whose bytes in memory are 00 00 00 00 00 D1 FF FF. */
#define XU_MISSING_BITS 0xFFFFD10000000000ULL

/* --------------------------------------------------------- status codes */

#define XU_OK ((XUStatus)0)
#define XU_NOMEM ((XUStatus)0x803fc002)
#define XU_ARGERROR ((XUStatus)0x803fc003)
#define XU_NOTSUPPORTED ((XUStatus)0x803fc004) /* not available */
#define XU_TIMEOUT ((XUStatus)0x803fc006)
#define XU_LOCKBUSY ((XUStatus)0x803fc007)
#define XU_FAILED ((XUStatus)0x803fc009)
#define XU_ENDOFDATA ((XUStatus)0x803fc064)
#define XU_NOTFOUND ((XUStatus)0x803fc065)
#define XU_WRITEFAILED ((XUStatus)0x803fc069)
#define XU_BUFTOOSMALL ((XUStatus)0x803fc0c9)
#define XU_EXTLOADMSG ((XUStatus)0x803fc193)
#define XU_OPTTOOSMALL ((XUStatus)0x803fc268)
#define XU_OPTUNDEFINED ((XUStatus)0x803fc26a)
#define XU_UUIDNOTUNIQUE ((XUStatus)0x803fc28f) /* a UUID made without a unique node: still usable */
#define XU_NOSERVICE ((XUStatus)0x803fc32b)
#define XU_OUTFULL ((XUStatus)0x803fe807)
#define XU_BADINPUT ((XUStatus)0x803fe808)
#define XU_TEXTTOOLONG ((XUStatus)0x803fe80e)
#define XU_UNDECODABLE ((XUStatus)0x803fe813)
#define XU_TRUNCINPUT ((XUStatus)0x803fe814)
#define XU_BADALIGN ((XUStatus)0x803fe835)
#define XU_NOPIPELINE ((XUStatus)0x803fe83f)
#define XU_NOLOCALE ((XUStatus)0x803fe862)

/* Socket extension statuses, shared by its callers. */
#define TCP_WANTWRITE ((XUStatus)0x803fd065)
#define TCP_WANTREAD ((XUStatus)0x803fd066)
#define TCP_WOULDBLOCK ((XUStatus)0x803fd06b)

#define XU_SUCCEEDED(s) ((s) == XU_OK)
#define XU_FAILURE(s) ((s) != XU_OK)

/* ----------------------------------------------------- object headers */

#define XU_GENERIC_TAG 0x6f76656eU /* "nevo" in memory */

/* Common header of kernel objects and extension instances: destroy is the
 * third pointer-sized slot; an object's other operations follow it. */
typedef struct XUGeneric {
    uint32_t oven;
    uint32_t reserved;
    const void *name;
    XUStatus (*destroy)(void *self);
} XUGeneric;
XU_STATIC_ASSERT(sizeof(XUGeneric) == 24, "XUGeneric is 24 bytes");
XU_STATIC_ASSERT(offsetof(XUGeneric, destroy) == 16, "destroy is the third slot");

/* Header of reference-counted instance values (strings, arrays, dictionaries,
 * typed values, bundles). */
typedef struct XUInstanceHdr {
    uint32_t oven;
    uint32_t reserved;
    const char *typeName;
    XUStatus (*release)(void *self);  /* drop one reference; realDestroy at 0 */
    XUBoolean (*isA)(void *self, const char *typeName);
    int64_t refCount;                 /* raised with gvAtomicAdd by holders */
    uint32_t objectType;
    uint32_t reserved2;
    XUStatus (*realDestroy)(void *self);
} XUInstanceHdr;
XU_STATIC_ASSERT(sizeof(XUInstanceHdr) == 56, "XUInstanceHdr is 56 bytes");
XU_STATIC_ASSERT(offsetof(XUInstanceHdr, refCount) == 32, "refCount at 32");
XU_STATIC_ASSERT(offsetof(XUInstanceHdr, objectType) == 40, "objectType at 40");
XU_STATIC_ASSERT(offsetof(XUInstanceHdr, realDestroy) == 48, "realDestroy at 48");

typedef struct XUHndl XUHndl;
typedef XUHndl *XUHndlp;

/* Kernel version an extension requires, reported by getReqVersion. */
#define XU_BASE_MAJOR 6
#define XU_BASE_MINOR 1
#define XU_BASE_DELTA 1

typedef XUStatus (*XUVersionFunc)(void *ext, size_t *major, size_t *minor, size_t *delta);

/* The extension header: first member of every extension instance. */
typedef struct XUExtHeader {
    XUGeneric generic;             /* destroy is filled by the kernel: release one reference */
    XUVersionFunc getReqVersion;
    XUVersionFunc getVersion;
    XUHndlp hndl;
    XUStatus (*realDestroy)(void *ext);
    void *reserved[2];
} XUExtHeader;
typedef XUExtHeader exth;
XU_STATIC_ASSERT(sizeof(XUExtHeader) == 72, "exth is nine slots");
XU_STATIC_ASSERT(offsetof(XUExtHeader, getReqVersion) == 24, "getReqVersion at 24");
XU_STATIC_ASSERT(offsetof(XUExtHeader, getVersion) == 32, "getVersion at 32");
XU_STATIC_ASSERT(offsetof(XUExtHeader, hndl) == 40, "hndl at 40");
XU_STATIC_ASSERT(offsetof(XUExtHeader, realDestroy) == 48, "realDestroy at 48");

/* Release of any object with the common header. */
static inline XUStatus xuObjectDestroy(void *obj) { return ((XUGeneric *)obj)->destroy(obj); }

/* --------------------------------------------------- forward handles */

struct XU_POOL_S;
typedef struct XU_POOL_S *XUPoolh;
typedef struct XUPoolCreateParms XUPoolCreateParms;
typedef struct XUTask *XUTaskh;
typedef struct XULock *XULockh;
typedef struct XUEvent *XUEventh;
typedef struct XUThread *XUThreadh;
typedef struct XUTracker *XUTrackerh;
typedef struct XUJnl *XUJnlh;
typedef struct XUModule *XUModuleh;
typedef struct XUOutput XUOutput;
typedef struct XULogFacility XULogFacility;
typedef struct XUNls XUNls;
typedef struct XUNlsLocale XUNlsLocale;
typedef struct XUTranscoder XUTranscoder;

/* ------------------------------------------------------------- tasks */

/* Wait flags: bit 0 waits for all events, 2 is the request-state wait mode. */
#define XU_WAIT_ALL 0x1u
#define XU_WAIT_MODE2 0x2u
#define XU_WAIT_FOREVER 0xffffffffu

/* A kernel task. Threads the kernel starts have one; the root handle serves
 * waits made on threads it did not start. */
struct XUTask {
    XUGeneric generic;
    uint64_t id;
    volatile int32_t taskState; /* 1 after a stop request on the task's thread */
    int32_t reserved;
    /* Wait for posted events. count 0 sleeps for the time-out (XU_OK). index
     * gets the position of a posted event. Events stay posted. XU_TIMEOUT.
     * A stop request cuts the thread's blocked (or next) wait: XU_TIMEOUT. */
    XUStatus (*taskWait)(XUTaskh task, size_t count, XUEventh *events, uint64_t *index,
                         uint32_t flags, uint32_t timeoutMs);
};

/* ------------------------------------------------------------- locks */

typedef struct XULockCreateParms {
    uint8_t kind0;
    uint8_t kind1;
    uint8_t reserved[22];
} XULockCreateParms;
XU_STATIC_ASSERT(sizeof(XULockCreateParms) == 24, "lock record is 24 bytes");

#define XU_LOCK_SHARED 0
#define XU_LOCK_EXCLUSIVE 1

/* A shared/exclusive lock, usable from any thread; not recursive. */
struct XULock {
    XUGeneric generic; /* destroy */
    XUStatus (*lockAcquire)(XULockh lock, int mode, XUBoolean wait); /* XU_LOCKBUSY */
    XUStatus (*lockRelease)(XULockh lock);
};

/* ------------------------------------------------------------ events */

/* Kernel record for an event bound to an outside source: with fd >= 0 the
 * event also counts as posted while the descriptor meets mask (XU_NET_READABLE,
 * XU_NET_WRITABLE, XU_NET_ERROR; 0 = readable); a hang-up, an error or a
 * closed descriptor counts with XU_NET_ERROR added. The readiness shows in
 * eventTest (value: the XU_NET_* bits) and eventNetBits and wakes waits; the
 * kernel never reads the descriptor. fd < 0 binds nothing. */
typedef struct XUForeignEvent {
    int32_t fd;
    uint32_t mask;
    uint64_t reserved[2];
} XUForeignEvent;
XU_STATIC_ASSERT(sizeof(XUForeignEvent) == 24, "foreign event record is 24 bytes");

typedef struct XUEventCreateParms {
    XUBoolean posted; /* starts posted */
    uint8_t reserved[7];
    XUForeignEvent *alien;
    uint64_t reserved2[2];
} XUEventCreateParms;
XU_STATIC_ASSERT(sizeof(XUEventCreateParms) == 32, "event record is 32 bytes");
XU_STATIC_ASSERT(offsetof(XUEventCreateParms, alien) == 8, "foreign record at 8");

#define XU_NET_WRITABLE 0x20000000u
#define XU_NET_READABLE 0x40000000u
#define XU_NET_ERROR 0x80000000u

/* A manual-reset event carrying a 32-bit value while posted. */
struct XUEvent {
    XUGeneric generic; /* destroy */
    XUStatus (*eventPost)(XUEventh ev, uint32_t value);
    XUStatus (*eventClear)(XUEventh ev);
    XUBoolean (*eventTest)(XUEventh ev, uint32_t *value);
    uint32_t (*eventNetBits)(XUEventh ev);          /* pending network bits */
    uint32_t (*eventNetReset)(XUEventh ev, uint32_t bits); /* clear bits, give the old */
    XUStatus (*eventNetSignal)(XUEventh ev, uint32_t bits); /* set bits and post */
    /* Watch a descriptor for one report: the first time fd meets mask the
     * event gets the XU_NET_* bits met (XU_NET_ERROR added after an error or
     * hang-up) as network bits and the watch ends. A wait on this event
     * alone polls the descriptor itself. mask 0 ends a watch of fd. An event
     * bound to a descriptor at its creation answers XU_ARGERROR. */
    XUStatus (*eventNetWatch)(XUEventh ev, int32_t fd, uint32_t mask);
};

/* ----------------------------------------------------------- threads */

typedef struct XUThreadCreateParms {
    XUStatus (*entry)(void *arg);
    void *arg;
    XUEventh endEvent; /* posted by the kernel after entry returns */
    uint32_t flags;
    uint32_t reserved;
    uint64_t reserved2[4];
} XUThreadCreateParms;
XU_STATIC_ASSERT(offsetof(XUThreadCreateParms, endEvent) == 16, "end event at 16");

struct XUThread {
    XUGeneric generic; /* destroy: release the handle, never kills */
    XUStatus (*threadStopRequest)(XUThreadh thread); /* task state word becomes 1 */
    XUTaskh (*threadTask)(XUThreadh thread);
};

/* ---------------------------------------------------------- trackers */

/* Creation record of a resource tracker; the meaning of its words is the
 * kernel's. */
typedef struct XUTrackerParms {
    uint32_t kind;
    uint32_t reserved;
    uint64_t count1;
    uint64_t count2;
    uint32_t flags;
    uint32_t reserved2;
    uint64_t reserved3[3];
} XUTrackerParms;
XU_STATIC_ASSERT(sizeof(XUTrackerParms) == 56, "tracker record is 56 bytes");
XU_STATIC_ASSERT(offsetof(XUTrackerParms, count2) == 16, "second count at 16");
XU_STATIC_ASSERT(offsetof(XUTrackerParms, flags) == 24, "flags at 24");

#define XU_TRACK_KEYED 0x4000000u        /* find/add by key */
#define XU_TRACK_ENTRY_ONLY 0x8000000u   /* discard: free the entry record, keep the value */
#define XU_TRACK_REMOVE_HELD 0x800000u   /* discard: remove a held resource, dispose it */

typedef XUStatus (*XUTrackerDispose)(void *value);
/* Disposal through the value's own destroy operation. */
#define XU_TRACK_DISPOSE_SELF ((XUTrackerDispose)(uintptr_t)1)

/* A resource: one value in a tracker, read-only for callers. */
typedef struct XUResource {
    void *value;
    const void *key;
    size_t keyBytes;
} XUResource;

/* A keyed, thread-safe store of resources with hold counts. find and add
 * hold the resource until release; a held resource is never disposed under
 * its holder. take hands the oldest entry to one caller. */
struct XUTracker {
    XUGeneric generic; /* destroy: disposes every resource */
    XUStatus (*trackerSetDisposal)(XUTrackerh t, int reserved, XUTrackerDispose dispose);
    XUResource *(*trackerFind)(XUTrackerh t, uint32_t flags, int reserved, const void *key,
                               size_t keyBytes);
    XUResource *(*trackerAdd)(XUTrackerh t, uint32_t flags, int reserved, void *value,
                              int reserved2, const void *key, size_t keyBytes, XUStatus *status);
    XUStatus (*trackerRelease)(XUTrackerh t, XUResource *res);
    XUResource *(*trackerTake)(XUTrackerh t, int r1, int r2, int r3);
    XUStatus (*trackerDiscard)(XUTrackerh t, uint32_t flags, XUResource *res);
    size_t (*trackerCount)(XUTrackerh t);
    XUStatus (*trackerPurge)(XUTrackerh t, uint32_t flags, void *arg);
    /* Replace a held resource's value; the old value is handed back, not disposed. */
    XUStatus (*trackerReplace)(XUTrackerh t, XUResource *res, void *value, void **old);
    /* Visit every resource in order; a nonzero return of visit stops the walk. */
    XUStatus (*trackerEnumerate)(XUTrackerh t, int (*visit)(XUResource *res, void *ctx), void *ctx);
};

/* ---------------------------------------------------------- journals */

/* Severities: 0 and 1 plain output, 2 note, 3 warning, 4 error. */
#define XU_SEV_OUTPUT 1
#define XU_SEV_NOTE 2
#define XU_SEV_WARNING 3
#define XU_SEV_ERROR 4

typedef struct XUJnlCreateParms {
    XUOutput *output; /* the journal writes its messages here; NULL: to its parent or stderr */
    uint32_t flags;   /* XU_JNL_HIDE collects without showing */
    uint32_t reserved;
    uint64_t reserved2[2];
} XUJnlCreateParms;
#define XU_JNL_HIDE 0x1u
#define XU_JNL_OUTPUT_OPTION 0x20000u

/* A message sink. A status code doubles as a message id of the kernel's
 * message catalogue. Texts are not NUL-terminated. */
struct XUJnl {
    XUGeneric generic; /* destroy */
    XUStatus (*jnlFormat)(XUJnlh jnl, const XUChar *fmt, size_t units, XUChar *buf, size_t size,
                          size_t *written, va_list args);
    XUStatus (*jnlPrint)(XUJnlh jnl, int severity, const XUChar *fmt, size_t units, va_list args);
    /* NULL buffer: XU_BUFTOOSMALL with the text length in written. */
    XUStatus (*jnlMessageText)(XUJnlh jnl, XUStatus id, XUChar *buf, size_t size,
                               size_t *written, va_list args);
    XUStatus (*jnlMessage)(XUJnlh jnl, int severity, XUStatus id, va_list args);
    XUStatus (*jnlAttachOutput)(XUJnlh jnl, XUOutput *out, uint32_t options);
    XUStatus (*jnlDetachOutput)(XUJnlh jnl, XUOutput *out);
    XUStatus (*jnlClear)(XUJnlh jnl); /* forget collected messages */
};

/* The kernel's output-object form: journals write to such objects. */
struct XUOutput {
    XUGeneric generic;                 /* destroy */
    XUStatus (*outNop1)(XUOutput *out);
    void *outEmpty1;
    void *outEmpty2;
    XUStatus (*outNop2)(XUOutput *out);
    XUStatus (*outWrite)(XUOutput *out, const XUChar *text, XUStrSize units, int messageType);
};
XU_STATIC_ASSERT(offsetof(XUOutput, outWrite) == 56, "write is the eighth slot");

/* Call record of the kernel formatter. */
typedef struct XUFormatCall {
    XUNlsLocale *locale; /* numbers go through it when given */
    uint64_t reserved[3];
} XUFormatCall;

/* ----------------------------------------------------------- modules */

struct XUModule {
    XUGeneric generic; /* destroy: release the module */
    void *(*moduleLookup)(XUModuleh mod, const XUChar *name, size_t units, XUJnlh jnl);
};

/* ----------------------------------------------------------- options */

#define XU_OPT_BYTE 0    /* one byte */
#define XU_OPT_INT 3     /* 64-bit integer, 8-byte buffer */
#define XU_OPT_TEXT 4    /* XUChar text, size in bytes, no terminator guaranteed */
#define XU_OPT_BYTES 5   /* bytes (an 8-byte address is stored this way) */
#define XU_OPT_SCOPE_PROCESS 1

/* ---------------------------------------------------- system queries */

#define XU_SQ_PROCUSAGE 8
#define XU_SQ_PROCUSAGE_FLAGS 0x10000000u
#define XU_SQ_CLOCK 16
#define XU_SQ_CLOCK_FLAGS 0x10800000u
#define XU_SQ_SYSINFO 16
#define XU_SQ_SYSINFO_FLAGS 0x10200000u
#define XU_SQ_MEMORY 46
#define XU_SQ_MEMORY_FLAGS 0x10000000u

/* Process usage (200 bytes). Microseconds stand both at 8/16 and 32/40 and
 * the thread count at 88 and 96, so that readers of either layout agree. */
typedef struct XU_PROCUSAGE_S {
    uint64_t userSeconds;       /* 0 */
    uint64_t userMicros;        /* 8 */
    uint64_t userMicros2;       /* 16 */
    uint64_t systemSeconds;     /* 24 */
    uint64_t systemMicros;      /* 32 */
    uint64_t systemMicros2;     /* 40 */
    uint64_t timestamp;         /* 48: seconds since 1960-01-01 GMT */
    uint64_t reserved56;        /* 56 */
    uint64_t reserved64;        /* 64 */
    uint64_t memoryUsed;        /* 72 */
    uint64_t memoryMax;         /* 80 */
    uint64_t threads;           /* 88 */
    uint64_t threads2;          /* 96: the current threads again (also "max threads") */
    uint64_t ioCount;           /* 104 */
    uint64_t reserved112[11];   /* to 200 */
} XU_PROCUSAGE_S;
XU_STATIC_ASSERT(sizeof(XU_PROCUSAGE_S) == 200, "usage record is 200 bytes");
XU_STATIC_ASSERT(offsetof(XU_PROCUSAGE_S, memoryUsed) == 72, "memory at 72");
XU_STATIC_ASSERT(offsetof(XU_PROCUSAGE_S, ioCount) == 104, "I/O count at 104");

/* System information: 16-byte slots {text, units}. */
typedef struct XUSysText {
    XUChar *text;
    uint64_t units;
} XUSysText;
typedef struct XU_SYSINFO_S {
    XUSysText systemType;  /* 0x00 */
    XUSysText unused10;    /* 0x10 */
    XUSysText hostname;    /* 0x20 */
    XUSysText unused30;    /* 0x30 */
    XUSysText osName;      /* 0x40 */
    XUSysText osVersion;   /* 0x50 */
    XUSysText osRelease;   /* 0x60 */
    XUSysText osFamily;    /* 0x70 */
    XUSysText jobId;       /* 0x80 */
    XUSysText username;    /* 0x90 */
    XUSysText unusedA0;    /* 0xA0 */
    XUSysText unusedB0;    /* 0xB0 */
    XUSysText system;      /* 0xC0 */
    XUSysText buildDate;   /* 0xD0 */
    XUSysText buildTime;   /* 0xE0 */
    XUSysText unusedF0;    /* 0xF0 */
    XUSysText version;     /* 0x100 */
    XUSysText release;     /* 0x110 */
} XU_SYSINFO_S;
XU_STATIC_ASSERT(sizeof(XU_SYSINFO_S) == 288, "system information is 288 bytes");
XU_STATIC_ASSERT(offsetof(XU_SYSINFO_S, jobId) == 0x80, "JobId at 0x80");
XU_STATIC_ASSERT(offsetof(XU_SYSINFO_S, release) == 0x110, "Release at 0x110");

/* Clock pair of query 16: GMT seconds since 1960, GMT minus local time. */
typedef struct XUClockPair {
    double gmt;
    double gmtMinusLocal;
} XUClockPair;

/* Memory query 46. */
typedef struct XUMemQuery {
    double value;
    int32_t selector;
    int32_t reserved;
} XUMemQuery;

/* Seconds between 1960-01-01 and 1970-01-01. */
#define XU_EPOCH_1960_OFFSET 315619200.0

/* ------------------------------------------------------ host services */

typedef struct XUHostDate {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
} XUHostDate;

/* Platform exception codes raised through hostRaise. */
#define XU_EXC_FLT_INVALID 0xC0000090u
#define XU_EXC_FLT_OVERFLOW 0xC0000091u
#define XU_EXC_NEG_POWER 0xE0000001u

/* Handler of raised exceptions on the calling thread; returning continues. */
typedef void (*XURaiseHandler)(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *args,
                               void *ctx);

typedef struct XUHostServices {
    XUStatus (*hostLocalDate)(XUHndlp h, XUHostDate *date);
    /* One NUL-terminated text per frame; the walk stops when frame returns nonzero. */
    XUStatus (*hostStackWalk)(XUHndlp h, int depth, int skip,
                              int (*frame)(const char *frameText, void *ctx), void *ctx);
    /* Continuable: calls the thread's handler, then returns. */
    void (*hostRaise)(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *args);
    /* Install this thread's handler (NULL: the default, which records the code). */
    void (*hostSetRaiseHandler)(XURaiseHandler handler, void *ctx);
} XUHostServices;

/* ------------------------------------------------------- kernel table */

#define XU_KERNEL_TAG 0x6e726b78U

/* The kernel handle. Deliverables keep it in one global and call through it;
 * none links the kernel. */
struct XUHndl {
    XUGeneric generic;

    /* extensions and modules */
    XUExtensionh (*xuExtensionLoad)(XUHndlp h, const XUChar *name, size_t units, XUJnlh jnl);
    XUModuleh (*xuModuleLoad)(XUHndlp h, const XUChar *path, size_t units, int flags, XUJnlh jnl);

    /* memory */
    XUPoolh (*xuPoolCreate)(XUHndlp h, const XUPoolCreateParms *parms, XUJnlh jnl,
                            const char *name);
    XUStatus (*xuMemFree)(XUMemPtr block);
    XUMemPtr (*xuMemRealloc)(XUMemPtr block, XUMemSize size, XUFlags flags);
    XUPoolh (*xuScratchPoolGet)(XUHndlp h);
    void (*xuScratchPoolPut)(XUHndlp h, XUPoolh pool);
    XUPoolh globalPool;

    /* tasks and synchronisation */
    XUTaskh (*xuTaskCurrent)(XUHndlp h);
    XUTaskh rootHndl;
    XULockh (*xuLockCreate)(XUHndlp h, const XULockCreateParms *parms, XUJnlh jnl,
                            const char *name);
    XUEventh (*xuEventCreate)(XUHndlp h, const XUEventCreateParms *parms, XUJnlh jnl,
                              const char *name);
    XUThreadh (*xuThreadCreate)(XUHndlp h, const XUThreadCreateParms *parms, XUJnlh jnl,
                                const char *name);
    XUTrackerh (*xuTrackerCreate)(XUHndlp h, const XUTrackerParms *parms, XUJnlh jnl,
                                  const char *name);

    /* options; "OSENV.<name>" is the environment variable <name> */
    XUStatus (*xuOptionGet)(XUHndlp h, const XUChar *name, size_t units, int type, void *buffer,
                            size_t *bytes);
    XUStatus (*xuOptionSet)(XUHndlp h, const XUChar *name, size_t units, int scope, int type,
                            const void *value, size_t bytes, int reserved1, int reserved2);
    XUBoolean (*xuOptionExists)(XUHndlp h, const XUChar *name, size_t units);
    XUStatus (*xuOptionDelete)(XUHndlp h, const XUChar *name, size_t units);

    /* system */
    XUStatus (*xuSysQuery)(int code, void *record, uint32_t flags);
    XUStatus (*xuUuidCreate)(XUHndlp h, uint8_t out[16]);
    XUHostServices *hostServices;

    /* journals and messages */
    XUJnlh defaultJnl;
    XUJnlh (*xuJnlCreate)(XUHndlp h, const XUJnlCreateParms *parms, XUJnlh parent,
                          const char *name);
    /* The kernel's printf over XUChar text. NULL buffer and size 0 ask for the
     * length: XU_BUFTOOSMALL with the units needed in written. */
    XUStatus (*xuMessageFormat)(XUHndlp h, const XUFormatCall *call, const XUChar *fmt,
                                size_t units, XUChar *buf, size_t size, size_t *written,
                                int reserved, va_list args);

    /* logging and national language */
    XULogFacility *logFacility;
    XUNls *nls;            /* NULL when the host has none */
    void **transcoders;    /* [0] session locale, [1] XUChar->session, [2] session->XUChar,
                              [3] narrow decoder, [4] its fallback, [5] narrow encoder,
                              [6], [7] its fallbacks */
    void *reserved[8];
};

/* Slot wrappers, so callers write xuPoolCreate(h, ...) as the kernel names it. */
static inline XUExtensionh xuExtensionLoad(XUHndlp h, const XUChar *name, size_t units, XUJnlh jnl)
{
    return h->xuExtensionLoad(h, name, units, jnl);
}
static inline XUModuleh xuModuleLoad(XUHndlp h, const XUChar *path, size_t units, int flags,
                                     XUJnlh jnl)
{
    return h->xuModuleLoad(h, path, units, flags, jnl);
}
static inline XUPoolh xuPoolCreate(XUHndlp h, const XUPoolCreateParms *parms, XUJnlh jnl,
                                   const char *name)
{
    return h->xuPoolCreate(h, parms, jnl, name);
}
static inline XUTaskh xuTaskCurrent(XUHndlp h) { return h->xuTaskCurrent(h); }
static inline XULockh xuLockCreate(XUHndlp h, const XULockCreateParms *p, XUJnlh jnl,
                                   const char *name)
{
    return h->xuLockCreate(h, p, jnl, name);
}
static inline XUEventh xuEventCreate(XUHndlp h, const XUEventCreateParms *p, XUJnlh jnl,
                                     const char *name)
{
    return h->xuEventCreate(h, p, jnl, name);
}
static inline XUThreadh xuThreadCreate(XUHndlp h, const XUThreadCreateParms *p, XUJnlh jnl,
                                       const char *name)
{
    return h->xuThreadCreate(h, p, jnl, name);
}
static inline XUTrackerh xuTrackerCreate(XUHndlp h, const XUTrackerParms *p, XUJnlh jnl,
                                         const char *name)
{
    return h->xuTrackerCreate(h, p, jnl, name);
}
static inline XUStatus xuOptionGet(XUHndlp h, const XUChar *name, size_t units, int type,
                                   void *buffer, size_t *bytes)
{
    return h->xuOptionGet(h, name, units, type, buffer, bytes);
}
static inline XUStatus xuOptionSet(XUHndlp h, const XUChar *name, size_t units, int scope,
                                   int type, const void *value, size_t bytes, int r1, int r2)
{
    return h->xuOptionSet(h, name, units, scope, type, value, bytes, r1, r2);
}
static inline XUBoolean xuOptionExists(XUHndlp h, const XUChar *name, size_t units)
{
    return h->xuOptionExists(h, name, units);
}
static inline XUStatus xuOptionDelete(XUHndlp h, const XUChar *name, size_t units)
{
    return h->xuOptionDelete(h, name, units);
}
static inline XUStatus xuUuidCreate(XUHndlp h, uint8_t out[16]) { return h->xuUuidCreate(h, out); }
static inline XUJnlh xuJnlCreate(XUHndlp h, const XUJnlCreateParms *p, XUJnlh parent,
                                 const char *name)
{
    return h->xuJnlCreate(h, p, parent, name);
}

/* Object operation wrappers under the names the callers use. */
static inline XUStatus xutTaskWait(XUTaskh t, size_t count, XUEventh *events, uint64_t *index,
                                   XUBoolean waitAll, uint32_t timeoutMs)
{
    return t->taskWait(t, count, events, index, waitAll ? XU_WAIT_ALL : 0, timeoutMs);
}
static inline XUStatus xutLockGet(XULockh l, int mode, XUBoolean wait)
{
    return l->lockAcquire(l, mode, wait);
}
static inline XUStatus xutLockRelease(XULockh l) { return l->lockRelease(l); }
static inline XUStatus xutLockDestroy(XULockh l) { return l->generic.destroy(l); }
static inline XUStatus xutEventPost(XUEventh e, uint32_t value) { return e->eventPost(e, value); }
static inline XUStatus xutEventClear(XUEventh e) { return e->eventClear(e); }
static inline XUBoolean xutEventTest(XUEventh e, uint32_t *value) { return e->eventTest(e, value); }
static inline XUStatus xutEventDestroy(XUEventh e) { return e->generic.destroy(e); }
static inline XUStatus xutThreadDestroy(XUThreadh t) { return t->generic.destroy(t); }

/* -------------------------------------- the deliverable's kernel handle */

/* One per deliverable: written by xuextent/xuextver before the factory runs. */
extern XUHndlp xuKernel;

/* Entry exports of every kernel extension. */
XUStatus xuextent(XUHndlp kernel);
XUStatus xuextver(XUHndlp kernel, size_t *major, size_t *minor);
XUStatus xuvercn1(void *buffer);

/* Header slots shared by every extension: 6, 1, 1. */
XUStatus xuGetReqVersion(void *ext, size_t *major, size_t *minor, size_t *delta);

/* ------------------------------------------------ forwarders (base) */

/* Journals and loggers. */
XUStatus xuJnlPrint(XUJnlh jnl, int severity, const XUChar *fmt, size_t units, ...);
XUStatus xuJnlMessage(XUJnlh jnl, int severity, XUStatus id, ...);
XUStatus xuJnlMessageText(XUJnlh jnl, XUStatus id, XUChar *buf, size_t size, size_t *written, ...);
XUStatus xuJnlFormat(XUJnlh jnl, const XUChar *fmt, size_t units, XUChar *buf, size_t size,
                     size_t *written, ...);

/* The kernel formatter into a caller's buffer. */
XUStatus xuFormatToBuffer(XUNlsLocale *locale, const XUChar *fmt, size_t units, XUChar *buf,
                          size_t size, size_t *written, ...);
XUStatus xuFormatToBufferArgs(XUNlsLocale *locale, const XUChar *fmt, size_t units, XUChar *buf,
                              size_t size, size_t *written, va_list args);
#define xuFormatToPool xuFormatToBuffer
#define xuFormatToPoolArgs xuFormatToBufferArgs

/* Number formatting and scanning through the language service. */
XUStatus xuFormatNumberUtf8(double value, int width, int precision, uint32_t style, char *out,
                            size_t room, size_t *length, uint32_t flags, void *reserved);
XUStatus xuFormatDouble(void *numberObject, double value, int width, int precision, int style,
                        char *buf, size_t size, size_t *length);
XUStatus xuFormatInteger(void *numberObject, int64_t value, int a3, int a4, int a5, char *buf,
                         size_t size, size_t *length);
XUStatus xuTextToInt(const XUChar *text, size_t length, int mode, size_t *consumed, int64_t *value);
XUStatus xuTextToNumber(const XUChar *text, size_t length, int mode, size_t *consumed,
                        int64_t *value);
XUStatus xuLocaleScanDouble(XUNlsLocale *locale, const XUChar *text, size_t length, double *value,
                            size_t *end);
XUStatus xuLocaleScanInteger(XUNlsLocale *locale, const XUChar *text, size_t length, int flags,
                             int64_t *value, size_t *end);
XUStatus xuLocaleScanIntegerNext(XUNlsLocale *locale, const XUChar *text, size_t length,
                                 int flags, int64_t *value, size_t *end);

/* Waiting, time and system queries. */
XUStatus xuWaitForEvents(XUTaskh task, size_t count, XUEventh *events, uint64_t *posted,
                         XUBoolean waitAll, uint32_t timeoutMs);
#define xuTaskWaitCurrent xuWaitForEvents
#define xuWaitEvents xuWaitForEvents
XUStatus xuSysQuery(int code, void *record, uint32_t flags);
XUStatus xuProcessUsage(XU_PROCUSAGE_S *record);
double xuClockRead(double *offset);
double xuClockDelta(void);
XUStatus xuClockSample(XU_SYSINFO_S *record);
#define xuSystemInfoQuery xuClockSample
XUStatus xuCurrentDate(int *month, int *day, int *year);
XUStatus xuMemLimit(size_t *out, int selector);
XUStatus xuMemAvailClamped(size_t *out, int selector, size_t minimum, size_t maximum);
XUStatus getRLMem(size_t *out);
XUStatus guessHostFriendlyMemAvail(size_t *out, size_t minimum, size_t maximum);
XUNlsLocale *xuSessionLocale(void);
#define xuDefaultTranscoder xuSessionLocale

/* Memory by address alone, through the global handle. */
XUStatus xuMemFree(XUMemPtr block);
XUMemPtr xuMemRealloc(XUMemPtr block, XUMemSize size, XUFlags flags);

/* Call stack. */
void xuStackWalk(int depth, int skip, int (*frame)(const char *text, void *ctx), void *ctx);
void xutraceback(int depth, int skip, char *buffer, size_t size, size_t *written,
                 const char *separator, size_t separatorLength);

/* Environment: "OSENV.<name>"; the value comes from pool, NUL-terminated. */
XUStatus xuGetEnv(const XUChar *name, XUPoolh pool, XUChar **value, size_t *units);

/* Exceptions through the host services (continuable). */
void xuRaise(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *args);

#ifdef __cplusplus
}
#endif

#include "xum.h"
#include "xunls.h"

#endif /* XU_H */

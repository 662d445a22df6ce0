/*
 * xuels.h - the launcher extension "xuels": starts a program with its
 * standard output and standard error captured, and reports its end.
 *
 * The command is one text. xuels splits it into the program and its
 * arguments itself and never runs a shell: words are separated by blanks
 * (space, tab, line ends); single quotes keep everything up to the next
 * single quote; double quotes keep everything up to the next double quote,
 * where a backslash before ", \, $ or ` stands for that character; outside
 * quotes a backslash keeps the next character as it is. Nothing else is
 * special: no variables, patterns, redirections or command separators.
 * The program is looked up in the host's PATH unless it names a path.
 *
 * The child gets the host's environment, changed by the value rows: the
 * rows of values, then those of extraValues, each set "name=value" (a later
 * row wins over an earlier one of the same name); a row without value
 * removes the name. Its standard input is /dev/null; stream 0 is its
 * standard output, stream 1 its standard error.
 *
 * One waiter thread per process reaps every child and, once per launched
 * process, either calls exitCallback with its handle (notifyKind 0) or
 * posts exitEvent with the value 0 (notifyKind 1). The exit code is known
 * before either happens. Destroying a handle stops the notice for it; the
 * child itself keeps running and is reaped when it ends.
 *
 * Reads never wait and hand out whole UTF-8 characters: the start of a
 * character that a read cuts is kept for the next read (and handed out
 * as it is at the end of the stream).
 */
#ifndef XUELS_H
#define XUELS_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nothing can be read from that stream of the handle. */
#define LS_NOTREADABLE ((XUStatus)0x80bfd00d)
/* The stream has ended: all its output was read. */
#define LS_ENDOFOUTPUT ((XUStatus)0x80bfd00e)

#define LS_STREAM_OUTPUT 0
#define LS_STREAM_ERROR 1

#define LS_NOTIFY_CALLBACK 0
#define LS_NOTIFY_EVENT 1

/* Launch flag: standard output goes with standard error to stream 1, in
 * the order the program wrote them; stream 0 is then not readable. */
#define LS_LAUNCH_MERGE_OUTPUT 0x2u

typedef struct LSProcess LSProcess;
typedef LSProcess *LSProcessp;

/* Called on the waiter thread once the process has ended. */
typedef XUStatus (*LSExitCallback)(LSProcessp handle);

/* One environment row: name and value as XUChar text with their lengths. */
typedef struct LSLaunchValue {
    const XUChar *nameText;  /* 0 */
    uint32_t nameLength;     /* 8: units */
    uint32_t reserved12;
    const XUChar *valueText; /* 16: NULL: the name is removed */
    uint32_t valueLength;    /* 24: units */
    uint32_t reserved28;
} LSLaunchValue;
XU_STATIC_ASSERT(sizeof(LSLaunchValue) == 32, "a launch value row is 32 bytes");
XU_STATIC_ASSERT(offsetof(LSLaunchValue, valueText) == 16, "value text at 16");

/* The launch request; zero-filled by the caller, then set. */
typedef struct LSLaunchParms {
    uint64_t reserved0;               /* 0 */
    const XUChar *command;            /* 8: NUL-terminated */
    uint32_t extraValueCount;         /* 16 */
    uint32_t reserved20;
    const LSLaunchValue *extraValues; /* 24 */
    uint32_t valueCount;              /* 32 */
    uint32_t reserved36;
    const LSLaunchValue *values;      /* 40 */
    XUEventh exitEvent;               /* 48: posted for LS_NOTIFY_EVENT */
    uint64_t reserved56;              /* 56 */
    void *notifyData;                 /* 64: the caller's, not read */
    uint32_t notifyKind;              /* 72: LS_NOTIFY_CALLBACK or LS_NOTIFY_EVENT */
    uint32_t reserved76;
    LSExitCallback exitCallback;      /* 80: for LS_NOTIFY_CALLBACK; NULL: no notice */
    uint32_t launchFlags;             /* 88: LS_LAUNCH_MERGE_OUTPUT; other bits change nothing */
    uint8_t reserved92[20];           /* to 112 */
} LSLaunchParms;
XU_STATIC_ASSERT(sizeof(LSLaunchParms) == 112, "the launch request is 112 bytes");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, command) == 8, "command at 8");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, extraValueCount) == 16, "extra value count at 16");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, extraValues) == 24, "extra values at 24");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, valueCount) == 32, "value count at 32");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, values) == 40, "values at 40");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, exitEvent) == 48, "exit event at 48");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, notifyData) == 64, "notify data at 64");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, notifyKind) == 72, "notify kind at 72");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, exitCallback) == 80, "exit callback at 80");
XU_STATIC_ASSERT(offsetof(LSLaunchParms, launchFlags) == 88, "launch flags at 88");

/*
 * A launched process. Its operations may be called from any thread, also
 * after the extension instance that launched it is released; destroy (the
 * header's, the same as lsProcessDestroy) gives the handle back.
 *   lsProcessRead (p, stream, buffer, room, &count, journal or NULL)
 *       -> XU_OK with count bytes (at least 1); XU_TIMEOUT when nothing can
 *       be read now; LS_ENDOFOUTPUT once the stream has ended;
 *       LS_NOTREADABLE for another stream number; never waits
 *   lsProcessWait (p, timeoutMs, 0) -> XU_OK when stream 0 (stream 1 for
 *       merged output) can be read
 *       (or has held-back bytes at its end); XU_TIMEOUT when nothing came
 *       in time (0 only tests, 0xffffffff waits without limit);
 *       LS_ENDOFOUTPUT when no more output will come
 *   lsProcessExitCode (p, &code) -> XU_OK with the exit status, or 128 plus
 *       the signal's number for a process a signal ended; XU_NOTSUPPORTED
 *       (not available) while it runs
 *   lsProcessTerminate (p, 0) -> XU_OK; the process is killed (SIGKILL)
 *       unless it has ended
 *   pid: the process's identifier
 */
struct LSProcess {
    XUGeneric generic; /* destroy: lsProcessDestroy */
    XUStatus (*lsProcessRead)(LSProcessp p, int stream, void *buffer, size_t room,
                              uint64_t *count, XUJnlh journal);
    XUStatus (*lsProcessWait)(LSProcessp p, uint32_t timeoutMs, int reserved);
    XUStatus (*lsProcessExitCode)(LSProcessp p, int64_t *code);
    XUStatus (*lsProcessTerminate)(LSProcessp p, int reserved);
    XUStatus (*lsProcessDestroy)(LSProcessp p);
    int64_t pid;
};

/*
 * The "xuels" extension.
 *   lsLaunch (ext, &parms, object name or NULL, journal or NULL, &handle)
 *       -> XU_OK: the program runs and *handle is set; XU_ARGERROR (no
 *       command, an unclosed quote, no word, a value row whose name is
 *       empty or holds "=" or a NUL, a value holding a NUL) or XU_NOMEM:
 *       nothing was started and *handle is NULL; XU_FAILED: the program
 *       could not be started (*handle is NULL). The request and its rows
 *       are not used after the call. The journal, when given, hears why a
 *       program could not be started.
 */
typedef struct XUElsExt {
    XUExtBase base;
    XUStatus (*lsLaunch)(struct XUElsExt *ext, const LSLaunchParms *parms, const char *objectName,
                         XUJnlh journal, LSProcessp *handle);
} XUElsExt;
XU_STATIC_ASSERT(offsetof(XUElsExt, lsLaunch) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUELS_H */

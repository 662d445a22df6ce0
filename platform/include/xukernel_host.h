/*
 * xukernel_host.h - bootstrap and test hooks of the kernel stand-in.
 *
 * Only hosts (xuhost) and tests include this header; deliverables receive the
 * kernel table at run time and never link the kernel library.
 */
#ifndef XUKERNEL_HOST_H
#define XUKERNEL_HOST_H

#include "xu.h"
#include "log4qel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUKernelConfig {
    const char *const *extensionDirs; /* searched first, NULL-terminated list or NULL */
    const char *settingsFile;         /* options file; NULL: $XU_SETTINGS when set */
    XUBoolean noNls;                  /* a host without a language service */
    XUBoolean noLogging;              /* a host without a logging facility */
    XUBoolean noMainTask;             /* the creating thread gets no task */
    XUBoolean quiet;                  /* the default journal shows nothing (still captures) */
} XUKernelConfig;

#define XUK_EXPORT __attribute__((visibility("default")))

/* Create the kernel (NULL config: defaults). One kernel per process. */
XUK_EXPORT XUHndlp xuKernelCreate(const XUKernelConfig *config);
/* Release every extension still loaded, then everything the kernel owns. */
XUK_EXPORT void xuKernelDestroy(XUHndlp h);

/* ---- counters */
XUK_EXPORT size_t xuKernelLivePools(XUHndlp h);  /* pools not destroyed, and scratch pools lent out */
XUK_EXPORT size_t xuKernelLiveBlocks(XUHndlp h); /* blocks in those pools */
/* Allocations that would take the pool past `bytes` fail (0: no limit). */
XUK_EXPORT XUStatus xuKernelPoolSetLimit(XUPoolh pool, size_t bytes);
XUK_EXPORT size_t xuKernelLoadedExtensions(XUHndlp h);
XUK_EXPORT int64_t xuKernelExtensionRefs(XUHndlp h, const char *name); /* -1: not loaded */
/* Copy the 208-byte version record of a loaded extension (its xuvercn1). */
XUK_EXPORT XUStatus xuKernelVersionRecord(XUHndlp h, const char *name, void *record);

/* ---- message catalogue */
/* Add or replace a catalogue text (an XUChar format with kernel directives). */
XUK_EXPORT XUStatus xuKernelCatalogAdd(XUHndlp h, XUStatus id, const XUChar *fmt, size_t units);

/* ---- capture journal */
typedef struct XUCapturedMessage {
    int severity;
    XUStatus id;       /* 0 for jnlPrint texts */
    const XUChar *text; /* rendered, NUL-terminated */
    size_t units;
} XUCapturedMessage;

/* A journal that keeps every message it receives. */
XUK_EXPORT XUJnlh xuKernelCaptureJournal(XUHndlp h);
XUK_EXPORT size_t xuKernelCapturedCount(XUJnlh capture);
XUK_EXPORT const XUCapturedMessage *xuKernelCaptured(XUJnlh capture, size_t index);

/* ---- capture appender */
typedef struct XUCapturedRecord {
    int level;
    const XUChar *logger;  /* NUL-terminated */
    const XUChar *text;    /* NUL-terminated */
    const char *lineText;
    const char *sourceFile;
} XUCapturedRecord;

/* An appender that keeps every record, attached to the named logger. */
XUK_EXPORT XULogAppender *xuKernelCaptureAppender(XUHndlp h, const XUChar *loggerName,
                                                   size_t units);
XUK_EXPORT size_t xuKernelRecordCount(XULogAppender *app);
XUK_EXPORT const XUCapturedRecord *xuKernelRecord(XULogAppender *app, size_t index);

/* ---- raised exceptions: the last code raised on this thread (0 when none) */
XUK_EXPORT uint32_t xuKernelLastRaised(void);
XUK_EXPORT void xuKernelClearRaised(void);

/* ---- language service switch for tests of both paths */
XUK_EXPORT void xuKernelSetNls(XUHndlp h, XUBoolean enabled);

#ifdef __cplusplus
}
#endif

#endif /* XUKERNEL_HOST_H */

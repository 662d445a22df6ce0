/*
 * xuversion.h - the version record of a kernel extension and the macro that
 * names the deliverable in it.
 *
 * The base library is compiled once, but two words of the record differ per
 * deliverable. Each extension therefore writes, in exactly one of its source
 * files (C or C++, at file scope):
 *
 *     XU_VERSION_COMPONENTS("xucore", "xutest");
 *
 * The macro defines the two words and ties the entry exports (xuextent,
 * xuextver, xuvercn1) into the extension. Leaving it out is a link error
 * (undefined hidden symbol), never a silent default.
 */
#ifndef XUVERSION_H
#define XUVERSION_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record xuvercn1 copies: 26 eight-byte slots. Texts are static,
 * NUL-terminated and stay valid while the deliverable is loaded. */
typedef struct XUVersionRecord {
    const char *releaseId;       /* 0: release number, maintenance level, date */
    const char *buildTree;       /* 1 */
    const char *empty2;          /* 2: "" */
    int64_t buildTime;           /* 3: seconds since 1970-01-01 UTC, a number */
    const char *kernelWord;      /* 4: "xucore" */
    const char *token;           /* 5 */
    const char *componentWord;   /* 6: the deliverable's source component */
    const char *buildId;         /* 7: 18 characters, one per build */
    const char *empty8;          /* 8: "" */
    const char *versionWord;     /* 9: "version" */
    const char *separator;       /* 10: "::" */
    const char *empty11;         /* 11: "" */
    const char *hotfixField;     /* 12: 65 characters */
    const char *token13;         /* 13 */
    const char *imageField;      /* 14: 65 characters */
    const char *platform;        /* 15 */
    const char *buildDate;       /* 16: 28 characters */
    const void *unused[9];       /* 17-25: NULL */
} XUVersionRecord;
XU_STATIC_ASSERT(sizeof(XUVersionRecord) == 208, "the version record is 26 slots");
XU_STATIC_ASSERT(offsetof(XUVersionRecord, buildTime) == 24, "build time is slot 3");
XU_STATIC_ASSERT(offsetof(XUVersionRecord, componentWord) == 48, "component word is slot 6");
XU_STATIC_ASSERT(offsetof(XUVersionRecord, buildDate) == 128, "build date is slot 16");

/* What XU_VERSION_COMPONENTS pulls into the extension. */
typedef struct XUVersionEntries {
    XUStatus (*entry)(XUHndlp kernel);
    XUStatus (*version)(XUHndlp kernel, size_t *major, size_t *minor);
    XUStatus (*record)(void *buffer);
} XUVersionEntries;

#define XU_VERSION_HIDDEN __attribute__((visibility("hidden")))
#ifdef __cplusplus
#define XU_VERSION_LINKAGE extern "C" XU_VERSION_HIDDEN
#else
#define XU_VERSION_LINKAGE XU_VERSION_HIDDEN
#endif

/* Defined by XU_VERSION_COMPONENTS in each deliverable. */
extern XU_VERSION_HIDDEN const char xuVersionKernelWord[];
extern XU_VERSION_HIDDEN const char xuVersionComponentWord[];
extern XU_VERSION_HIDDEN const XUVersionEntries xuVersionEntries;

#define XU_VERSION_COMPONENTS(kernelWord_, componentWord_)                                       \
    XU_VERSION_LINKAGE const char xuVersionKernelWord[] = kernelWord_;                           \
    XU_VERSION_LINKAGE const char xuVersionComponentWord[] = componentWord_;                     \
    XU_VERSION_LINKAGE __attribute__((used)) const XUVersionEntries xuVersionEntries = {         \
        xuextent, xuextver, xuvercn1}

#ifdef __cplusplus
}
#endif

#endif /* XUVERSION_H */

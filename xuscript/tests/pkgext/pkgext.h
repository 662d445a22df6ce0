/*
 * pkgext.h - the instance of the engine tests' package extensions, as the
 * tests read it back: the package extension members the engine uses, then
 * counters and the package record with its one class, all per instance so
 * that every kernel starts from a fresh record.
 */
#ifndef XUSC_TEST_PKGEXT_H
#define XUSC_TEST_PKGEXT_H

#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUScTestPackageExt {
    XUScriptPackageExtension base;          /* header, pool, getDefinition, kept record */
    int32_t fetches;                        /* getDefinition calls */
    int32_t staticsRuns;                    /* initStatics calls */
    int32_t releases;                       /* releasePackage calls */
    XUStatus declareStatus;                 /* of the package it declares itself, if any */
    XUScriptPackage record;
    XUScriptClass *classes[2];
    XUScriptClass theClass;
    XUScriptClassMember constant;           /* "ready": 'u', set by initStatics */
    XUScriptSuperclassDependency dependency;
} XUScTestPackageExt;

/* The bundle extension: its third own member is the bundle. */
typedef struct XUScTestBundleExt {
    XUExtHeader header;
    XUPoolh pool;
    void *second;
    const char *bundle;
} XUScTestBundleExt;

#define XUSC_TEST_BUNDLE_TEXT "the test bundle"
#define XUSC_TEST_READY_VALUE 42

#ifdef __cplusplus
}
#endif

#endif

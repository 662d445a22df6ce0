/*
 * xuscpkg.h - script packages and package extensions.
 *
 * Holds the package record XUScriptPackage with its superclass dependency
 * rows, the row of the engine's registered package table, and
 * XUScriptPackageExtension: the instance a package module's factory returns
 * (the extension header, its pool, then getDefinition, which the engine
 * calls once per loaded instance). Also the macros generated package code
 * uses to fill records and register them.
 *
 * Plain C, included by compiled package modules after xuscript.h and
 * xuscengine.h; it includes xuscript.h itself, so it may come first.
 */
#include "xuscript.h" /* outside the guard: xuscript.h pulls this file in mid-way */

#ifndef XUSCPKG_H
#define XUSCPKG_H

#ifdef __cplusplus
extern "C" {
#endif

/* A class whose superclass is named by short name, resolved when the
 * package is registered. A row with length 0 is skipped. */
typedef struct XUScriptSuperclassDependency {
    XUScriptClass *theClass;
    const XUChar *superclass;
    int64_t length;
} XUScriptSuperclassDependency;

typedef void (*XUScriptPackageRelease)(XUScriptContext *packageContext, XUScriptPackage *package);
/* Generated packages hand their initialiser the handle as an extension. */
typedef XUStatus (*XUScriptPackageInitStatics)(XUExtensionh scriptHandle, XUScriptPackage *package);

/* A package: its dotted name and NULL-terminated class list. */
struct XUScriptPackage_S {
    const XUChar *name;                                   /* 0 */
    XUScriptClass **classes;                              /* 8 */
    XUScriptPackageRelease releasePackage;                /* 16: may be NULL */
    XUScriptPackageInitStatics initStatics;               /* 24: may be NULL */
    XUBoolean staticsInitialized;                         /* 32: one byte, whatever type a
                                                             module's own declaration gives it */
    XUScriptSuperclassDependency *superclassDependencies; /* 40: may be NULL */
    int32_t superclassDependencyCount;                    /* 48 */
    void *dependencies;                                   /* 56: array of package names, or NULL */
};

XU_STATIC_ASSERT(sizeof(XUScriptPackage) == 64, "XUScriptPackage_S is 64 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptPackage, classes) == 8, "classes at 8");
XU_STATIC_ASSERT(offsetof(XUScriptPackage, releasePackage) == 16, "releasePackage at 16");
XU_STATIC_ASSERT(offsetof(XUScriptPackage, initStatics) == 24, "initStatics at 24");
XU_STATIC_ASSERT(offsetof(XUScriptPackage, staticsInitialized) == 32, "staticsInitialized at 32");
XU_STATIC_ASSERT(offsetof(XUScriptPackage, superclassDependencies) == 40,
                 "superclassDependencies at 40");
XU_STATIC_ASSERT(offsetof(XUScriptPackage, superclassDependencyCount) == 48,
                 "superclassDependencyCount at 48");
XU_STATIC_ASSERT(sizeof(XUScriptSuperclassDependency) == 24, "dependency row is 24 bytes");

/* Row of the engine's registered package table. The first word is
 * reserved (zero), not the package name: the name is the record's. The
 * fourth field (also called the row's owner) is the shared record of a
 * compiled package (counted), NULL otherwise. */
typedef struct XUScriptPackageRow {
    void *reserved;               /* zero */
    XUExtensionh extension;       /* NULL for packages registered by their module */
    XUScriptPackage *package;
    void *statics;
    void *reserved2;
} XUScriptPackageRow;
#define XUSC_PACKAGE_TABLE_STEP 5 /* first block and growth, in rows */

/* A package extension instance. Modules allocate it zero-filled from their
 * own pool; the engine keeps the fetched record in the last two members. */
typedef struct XUScriptPackageExtension {
    XUExtHeader exth;                                      /* 0 */
    XUPoolh extPool;                                      /* 72 */
    struct {
        XUScriptPackage *(*getDefinition)(XUScriptHandle scriptHandle); /* 80 */
    } functions;
    XUBoolean definitionLoaded;                           /* 88: set by the engine */
    XUScriptPackage *definition;                          /* 96: set by the engine */
} XUScriptPackageExtension;

XU_STATIC_ASSERT(offsetof(XUScriptPackageExtension, extPool) == 72, "extPool at 72");
XU_STATIC_ASSERT(offsetof(XUScriptPackageExtension, functions.getDefinition) == 80,
                 "getDefinition at 80");
XU_STATIC_ASSERT(sizeof(XUScriptPackageExtension) == 104, "package extension is 104 bytes");

#ifndef XUSC_NO_MODULE_MACROS

#define xuScriptSetPackage(package_, name_, classes_, release_) \
    ((package_)->name = (name_), (package_)->classes = (classes_), \
     (package_)->releasePackage = (release_))
#define xuScriptSetPackageStaticInit(package_, init_) ((package_)->initStatics = (init_))

#endif /* XUSC_NO_MODULE_MACROS */

#ifdef __cplusplus
}
#endif

#endif /* XUSCPKG_H */

/*
 * pkgext.c - package extensions for the engine's package tests, built once
 * per kind (XUSC_PKGEXT_KIND) under the extension name the naming rule
 * gives their package:
 *   1 qxbasepkg  "test.qx.base": class Base
 *   2 qxdemopkg  "test.qx.demo": class Demo below Base; declares
 *                test.qx.base while building its record; statics set the
 *                constant "ready"
 *   3 qxbrokpkg  "test.qx.broken": class Broken below a class nobody has
 *   4 qxnullpkg  "test.qx.null": hands out no record
 *   5 qxbundle   a bundle: its third own member is a text
 */
#include "pkgext.h"

#include "xuext.h"
#include "xuversion.h"

#define XU_STR2(x) #x
#define XU_STR(x) XU_STR2(x)

XU_VERSION_COMPONENTS("xucore", XU_STR(XUSC_PKGEXT_NAME));

static XUStatus getVersion(void *ext, size_t *major, size_t *minor, size_t *delta)
{
    (void)ext;
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

static XUStatus realDestroy(void *ext);

#if XUSC_PKGEXT_KIND == 5

static const XUExtDescriptor descriptor = {
    XU_STR(XUSC_PKGEXT_NAME) " pool", sizeof(XUScTestBundleExt), getVersion, realDestroy, NULL, 0,
};

static XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &descriptor); }

__attribute__((visibility("default"))) XUExtensionh XUSC_PKGEXT_NAME(XUHndlp handle,
                                                                      XUJnlh journal)
{
    XUScTestBundleExt *ext = xuExtCreate(handle, journal, &descriptor);
    if (ext != NULL)
        ext->bundle = XUSC_TEST_BUNDLE_TEXT;
    return ext;
}

#else

static const XUExtDescriptor descriptor = {
    XU_STR(XUSC_PKGEXT_NAME) " pool", sizeof(XUScTestPackageExt), getVersion, realDestroy, NULL, 0,
};

static XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &descriptor); }

/* The extension instance: the kernel keeps one per name. */
static XUScTestPackageExt *instance;

#if XUSC_PKGEXT_KIND != 4
static XUStatus initStatics(XUExtensionh scriptHandle, XUScriptPackage *package)
{
    (void)scriptHandle;
    (void)package;
    instance->staticsRuns++;
    instance->constant.value.cValue.uintValue = XUSC_TEST_READY_VALUE;
    return XU_OK;
}

static void releasePackage(XUScriptContext *packageContext, XUScriptPackage *package)
{
    (void)packageContext;
    instance->releases++;
    if (package->dependencies != NULL) {
        xuInstanceRelease(package->dependencies);
        package->dependencies = NULL;
    }
}
#endif

static XUScriptPackage *getDefinition(XUScriptHandle scriptHandle)
{
    XUScTestPackageExt *ext = instance;
    ext->fetches++;
#if XUSC_PKGEXT_KIND == 4
    (void)scriptHandle;
    return NULL;
#else
#if XUSC_PKGEXT_KIND == 1
    static const XUChar packageName[] = XUTEXT("test.qx.base");
    static const XUChar className[] = XUTEXT("Base");
#elif XUSC_PKGEXT_KIND == 2
    static const XUChar packageName[] = XUTEXT("test.qx.demo");
    static const XUChar className[] = XUTEXT("Demo");
    static const XUChar superName[] = XUTEXT("Base");
    /* A package this one builds on, declared as generated packages do. */
    XUScriptContext *packageContext = xuScriptGetPackageContext(scriptHandle);
    XUString base;
    packageContext->xustring->stringInitStatic((XUExtensionh)packageContext->xustring, &base, NULL,
                                               XUTEXT("test.qx.base"), -1);
    ext->declareStatus = packageContext->declarePackage(packageContext, &base);
#else
    static const XUChar packageName[] = XUTEXT("test.qx.broken");
    static const XUChar className[] = XUTEXT("Broken");
    static const XUChar superName[] = XUTEXT("Nowhere");
#endif
    (void)scriptHandle;
    ext->theClass.name = className;
    ext->theClass.instanceSize = (int32_t)sizeof(XUScriptObject);
    ext->constant.name = XUTEXT("ready");
    ext->constant.className = XUTEXT("");
    ext->constant.type = C_UINTEGER;
    ext->constant.isConstant = TRUE;
    ext->theClass.staticConstants = &ext->constant;
    ext->theClass.staticConstantCount = 1;
    ext->classes[0] = &ext->theClass;
    ext->classes[1] = NULL;
    ext->record.name = packageName;
    ext->record.classes = ext->classes;
    ext->record.releasePackage = releasePackage;
    ext->record.initStatics = initStatics;
#if XUSC_PKGEXT_KIND != 1
    ext->dependency.theClass = &ext->theClass;
    ext->dependency.superclass = superName;
    ext->dependency.length = (int64_t)(sizeof superName / sizeof superName[0]) - 1;
    ext->record.superclassDependencies = &ext->dependency;
    ext->record.superclassDependencyCount = 1;
#endif
    return &ext->record;
#endif
}

__attribute__((visibility("default"))) XUExtensionh XUSC_PKGEXT_NAME(XUHndlp handle,
                                                                      XUJnlh journal)
{
    XUScTestPackageExt *ext = xuExtCreate(handle, journal, &descriptor);
    if (ext == NULL)
        return NULL;
    ext->base.functions.getDefinition = getDefinition;
    instance = ext;
    return ext;
}

#endif

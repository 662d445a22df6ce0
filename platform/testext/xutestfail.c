/*
 * xutestfail.c - an extension whose factory always fails: it loads xutest,
 * then an extension that does not exist, and must undo the first load and
 * its pool. Plain C, so the extension boilerplate is also built as C.
 */
#include "xutestext.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xutestfail");

typedef struct XUTestFailExt {
    XUExtBase base;
    XUExtensionh xutest;
    XUExtensionh missing;
} XUTestFailExt;

static const XUChar kXutestName[] = u"xutest";
static const XUChar kMissingName[] = u"xunosuch";

static const XUExtDependency kDependencies[] = {
    {kXutestName, offsetof(XUTestFailExt, xutest)},
    {kMissingName, offsetof(XUTestFailExt, missing)},
};

static XUStatus getVersion(void *ext, size_t *major, size_t *minor, size_t *delta)
{
    (void)ext;
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

static XUStatus realDestroy(void *ext);

static const XUExtDescriptor kDescriptor = {
    "xutestfail pool",
    sizeof(XUTestFailExt),
    getVersion,
    realDestroy,
    kDependencies,
    sizeof kDependencies / sizeof kDependencies[0],
};

static XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

__attribute__((visibility("default"))) XUExtensionh xutestfail(XUHndlp handle, XUJnlh journal)
{
    return xuExtCreate(handle, journal, &kDescriptor);
}

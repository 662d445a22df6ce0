/*
 * xujni.c - the "xujni" extension: loaded and kept by the script engine for
 * its Java contexts, it offers no operations (see xujni.h).
 */
#include "xujni.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xujni");

static XUStatus getVersion(void *ext, size_t *major, size_t *minor, size_t *delta)
{
    (void)ext;
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

static XUStatus realDestroy(void *ext);

static const XUExtDescriptor descriptor = {
    "xujni pool", sizeof(XUJniExt), getVersion, realDestroy, NULL, 0,
};

static XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &descriptor); }

__attribute__((visibility("default"))) XUExtensionh xujni(XUHndlp handle, XUJnlh journal)
{
    return xuExtCreate(handle, journal, &descriptor);
}

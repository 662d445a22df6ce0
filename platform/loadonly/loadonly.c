/*
 * loadonly.c - an extension that can be loaded and released and offers no
 * operations yet. Built once per name (XU_LOADONLY_NAME) for the outside
 * extensions the script engine loads at start but does not call until the
 * classes that use them exist.
 */
#include "xuext.h"
#include "xuversion.h"

#define XU_STR2(x) #x
#define XU_STR(x) XU_STR2(x)

XU_VERSION_COMPONENTS("xucore", XU_STR(XU_LOADONLY_NAME));

static XUStatus getVersion(void *ext, size_t *major, size_t *minor, size_t *delta)
{
    (void)ext;
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

static XUStatus realDestroy(void *ext);

static const XUExtDescriptor descriptor = {
    XU_STR(XU_LOADONLY_NAME) " pool", sizeof(XUExtBase), getVersion, realDestroy, NULL, 0,
};

static XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &descriptor); }

__attribute__((visibility("default"))) XUExtensionh XU_LOADONLY_NAME(XUHndlp handle,
                                                                      XUJnlh journal)
{
    return xuExtCreate(handle, journal, &descriptor);
}

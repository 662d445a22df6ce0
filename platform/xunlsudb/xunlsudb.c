/*
 * xunlsudb - the Unicode character database extension.
 *
 * The base library's class tests load it once, the first time a unit above
 * ASCII is tested, and keep it; they call no operation of it: the kernel's
 * language service answers the class questions itself. So the instance is
 * static and owns nothing: no pool to outlive its users.
 */
#include <string.h>

#include "xu.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xunlsudb");

static XUStatus getVersion(void *ext, size_t *major, size_t *minor, size_t *delta)
{
    (void)ext;
    return xuExtReportVersion(major, minor, delta, 9, 0, 0);
}

static XUStatus realDestroy(void *ext)
{
    (void)ext;
    return XU_OK;
}

static XUExtHeader instance;

__attribute__((visibility("default"))) XUExtensionh xunlsudb(XUHndlp handle, XUJnlh journal)
{
    (void)journal;
    memset(&instance, 0, sizeof instance);
    instance.generic.oven = XU_GENERIC_TAG;
    instance.getReqVersion = xuGetReqVersion;
    instance.getVersion = getVersion;
    instance.hndl = handle;
    instance.realDestroy = realDestroy;
    return &instance;
}

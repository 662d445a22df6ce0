/*
 * xuinstance.c - the "xuinstance" extension: the typed-value operations as
 * instance slots and as one table.
 */
#include <string.h>

#include "values.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuinstance");

static XUStatus getVersion(void *ext, size_t *major, size_t *minor, size_t *delta)
{
    (void)ext;
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

static XUStatus realDestroy(void *ext);

static const XUExtDescriptor descriptor = {
    "xuinstance pool", sizeof(XUInstanceExt), getVersion, realDestroy, NULL, 0,
};

static XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &descriptor); }

__attribute__((visibility("default"))) XUExtensionh xuinstance(XUHndlp handle, XUJnlh journal)
{
    XUInstanceExt *ext = (XUInstanceExt *)xuExtCreate(handle, journal, &descriptor);
    if (ext == NULL)
        return NULL;
    const XUInstanceService *service = xuInstanceServiceTable();
    /* The slots after the pool have the table's layout (checked in the header). */
    memcpy(&ext->instanceNewBoolean, service, sizeof *service);
    ext->instanceService = service;
    return ext;
}

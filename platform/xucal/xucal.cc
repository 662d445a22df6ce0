/*
 * xucal.cc - the "xucal" extension: the instance the TEVL factory loads and
 * keeps. Its connection operations arrive with the sessions and actions.
 */
#include "xucal.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xucal");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xucal pool", sizeof(XUCalExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xucal(XUHndlp handle,
                                                                     XUJnlh journal)
{
    return xuExtCreate(handle, journal, &kDescriptor);
}

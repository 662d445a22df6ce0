/*
 * xutest.cc - a harmless extension for tests of loading and of the entry
 * exports: its factory follows the common pattern and its slots answer
 * without side effects.
 */
#include "xutestext.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xutest");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, XUTEST_MAJOR, XUTEST_MINOR, XUTEST_DELTA);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xutest pool", /* poolName */
    sizeof(XUTestExt),
    getVersion,
    realDestroy,
    nullptr, /* dependencies */
    0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

int64_t ping(XUTestExt *ext, int64_t value)
{
    ++ext->pings;
    return value + 1;
}

XUHndlp kernel(XUTestExt *) { return xuKernel; }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xutest(XUHndlp handle,
                                                                      XUJnlh journal)
{
    auto *ext = static_cast<XUTestExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->ping = ping;
    ext->kernel = kernel;
    return ext;
}

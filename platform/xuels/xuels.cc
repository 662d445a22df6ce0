/*
 * xuels.cc - the "xuels" extension: its instance holds only the launch
 * slot. Process handles and the waiter belong to the library, not to the
 * instance, so a handle stays usable after the instance is released.
 */
#include "els_impl.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuels");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus launchSlot(XUElsExt *ext, const LSLaunchParms *parms, const char *, XUJnlh journal,
                    LSProcessp *handle)
{
    if (ext == nullptr) {
        if (handle != nullptr)
            *handle = nullptr;
        return XU_ARGERROR;
    }
    return els::launchProcess(parms, journal, handle);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuels pool", sizeof(XUElsExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuels(XUHndlp handle,
                                                                     XUJnlh journal)
{
    auto *ext = static_cast<XUElsExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->lsLaunch = launchSlot;
    return ext;
}

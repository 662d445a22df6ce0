/*
 * xustring_ext.cc - the "xustring" extension: its factory, version and
 * teardown. The operations live in the other files of this directory, each
 * filling its own slots of the table.
 */
#include "xustring_impl.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xustring");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xustring pool",
    sizeof(XUStringExtension),
    getVersion,
    realDestroy,
    nullptr,
    0,
};

XUStatus realDestroy(void *ext)
{
    if (xus::gExt == ext)
        xus::gExt = nullptr;
    return xuExtRelease(ext, &kDescriptor);
}

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xustring(XUHndlp handle,
                                                                        XUJnlh journal)
{
    auto *ext = static_cast<XUStringExtension *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    xus::fillCreate(ext);
    xus::fillEdit(ext);
    xus::fillCompare(ext);
    xus::fillEncode(ext);
    xus::fillBase64(ext);
    xus::fillUrl(ext);
    xus::fillTokenizer(ext);
    xus::fillEvent(ext);
    xus::gExt = ext;
    return ext;
}

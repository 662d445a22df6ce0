/*
 * xudictionary.cc - the "xudictionary" extension: creation of dictionaries,
 * their operations as slots, and the typed-value instance service.
 */
#include "dict.h"
#include "values.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xudictionary");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// Declared ahead of its body because kDescriptor stores its address while the body needs the
// address of kDescriptor.
XUStatus realDestroy(void *ext);

// The size given here has to be that of XUDictionaryExt, since the entry point casts the created
// block to that type and writes its slots.
const XUExtDescriptor kDescriptor = {
    "xudictionary pool", sizeof(XUDictionaryExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

// C linkage keeps the exported symbol unmangled. The slots are filled only after creation
// succeeds; otherwise null goes back to the caller.
extern "C" __attribute__((visibility("default"))) XUExtensionh xudictionary(XUHndlp handle,
                                                                            XUJnlh journal)
{
    auto *ext = static_cast<XUDictionaryExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->xudCreate = xudict::dictionaryCreate;
    ext->instanceService = xuInstanceServiceTable();
    xudict::fillExtensionOps(ext);
    return ext;
}

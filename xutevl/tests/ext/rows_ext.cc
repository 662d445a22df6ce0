/*
 * rows_ext.cc - an extension that offers TEVL functions to the import
 * statement: it declares its rows in its header and keeps them in the
 * eleventh slot of its instance.
 */
#include "xuext.h"
#include "xutevl.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xutevlrows");

namespace {

struct RowsExt {
    // The base must stay first and fill 80 bytes, ten slots of 8, so that the rows land in the
    // eleventh; the assertion below stops the build otherwise.
    XUExtBase base;
    const TevlHostFunction *rows;
};
static_assert(offsetof(RowsExt, rows) == 80, "the rows are the eleventh slot");

XUStatus tripled(TevlContext *, TevlBuiltinArgs *a)
{
    // A refused call leaves the result untouched. One integer argument is required, so 14 gives
    // 42, while a double or a null slot is turned away.
    if (a->count != 1 || a->args[0] == nullptr || a->args[0]->type != TEVL_INT64)
        return TEVL_UNKNOWN_NAME;
    a->result->type = TEVL_INT64;
    a->result->payload.i64 = 3 * a->args[0]->payload.i64;
    return XU_OK;
}

// 7 is the length of the name. The instance stores no row count, so the empty row marks the end.
const TevlHostFunction kRows[] = {{"tripled", 7, tripled, 0, 0, "three times", 0}, {}};

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xutevlrows pool", sizeof(RowsExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xutevlrows(XUHndlp handle,
                                                                         XUJnlh journal)
{
    auto *ext = static_cast<RowsExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->base.header.reserved[0] = reinterpret_cast<void *>(TEVL_FUNCTION_PROVIDER_TAG);
    // The table has static storage, so the instance borrows it and owns nothing extra to free.
    ext->rows = kRows;
    return ext;
}

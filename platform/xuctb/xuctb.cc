/*
 * xuctb.cc - the "xuctb" extension: the table facility a TEVL context makes
 * at creation and releases when it is destroyed.
 */
#include <cstring>

#include "ctb_table.h"
#include "xuctb.h"
#include "xum.h"
#include "xuversion.h"

// Fills in the function table through which a context makes, opens, measures and drops result
// tables. facilityCreate allocates one Facility from the extension's pool, and the functions it
// installs cast the public handle back to Facility to reach that pool. Tables come by two paths:
// lookup wraps an opened table in a counted XUCtbTable that goes back through releaseTable, while
// the ctb_table functions hand out bare TevlResultTable pointers that go back through tableDrop.
// The facility itself ends in release, which calls its own destroy slot.
XU_VERSION_COMPONENTS("xucore", "xuctb");

namespace {

struct Facility {
    XUCtbFacility pub; /* first: the handle is the facility */
    XUPoolh pool;
};

XUStatus facilityFree(void *self)
{
    auto *f = static_cast<Facility *>(self);
    // The facility's block came from this pool, so the pool pointer is read out of it before the
    // block is given back.
    return f->pool->memFree(f->pool, f);
}

XUCtbTable *lookup(XUCtbFacility *facility, const void *image, int64_t length)
{
    if (facility == nullptr || image == nullptr || length <= 0)
        return nullptr;
    auto *f = reinterpret_cast<Facility *>(facility);
    auto *t = static_cast<XUCtbTable *>(f->pool->memAlloc(f->pool, sizeof(XUCtbTable), XU_MEM_ZERO));
    if (t == nullptr)
        return nullptr;
    t->generic.oven = XU_GENERIC_TAG;
    t->generic.name = "xuctb table";
    // The record keeps the caller's pointer, not a copy of the bytes, so the image must stay in
    // place while the record's image field is in use.
    t->image = image;
    t->length = length;
    t->table = ctb::tableOpen(f->pool, image, length);
    // Counts only tables given out by lookup; tableCreate and the open functions leave it alone.
    // releaseTable takes the count down again.
    ++facility->tablesOut;
    return t;
}

void releaseTable(XUCtbFacility *facility, XUCtbTable *table)
{
    if (facility == nullptr || table == nullptr)
        return;
    auto *f = reinterpret_cast<Facility *>(facility);
    --facility->tablesOut;
    // The inner table goes first, because the pointer to it lives in the record freed next.
    ctb::tableDrop(table->table);
    f->pool->memFree(f->pool, table);
}

XUPoolh poolOf(XUCtbFacility *facility) { return reinterpret_cast<Facility *>(facility)->pool; }

TevlResultTable *tableCreate(XUCtbFacility *facility, const TevlTableDesc *desc, uint32_t)
{
    return facility != nullptr ? ctb::tableCreate(poolOf(facility), desc) : nullptr;
}

XUStatus tableDrop(XUCtbFacility *, void *, void *, TevlResultTable **field)
{
    if (field == nullptr || *field == nullptr)
        return XU_OK;
    // The caller's field is cleared before the drop, so it never points at a dropped table, and a
    // second call finds NULL and returns XU_OK.
    TevlResultTable *t = *field;
    *field = nullptr;
    ctb::tableDrop(t);
    return XU_OK;
}

int64_t imageSize(XUCtbFacility *, const void *image) { return ctb::imageSize(image); }

TevlResultTable *tableOpenSized(XUCtbFacility *facility, const void *image, int64_t length)
{
    return facility != nullptr ? ctb::tableOpen(poolOf(facility), image, length) : nullptr;
}

TevlResultTable *tableOpen(XUCtbFacility *facility, const void *image)
{
    return tableOpenSized(facility, image, ctb::imageSize(image));
}

XUCtbFacility *facilityCreate(XUCtbExt *ext, const XUCtbOptions *options)
{
    // UTF-8 is the one encoding accepted; another gives NULL before anything is allocated.
    if (ext == nullptr || options == nullptr || options->encoding != NLSCEI_UTF8)
        return nullptr;
    XUPoolh pool = xuExtPool(ext);
    auto *f = static_cast<Facility *>(pool->memAlloc(pool, sizeof(Facility), XU_MEM_ZERO));
    if (f == nullptr)
        return nullptr;
    f->pool = pool;
    f->pub.generic.oven = XU_GENERIC_TAG;
    f->pub.generic.name = "xuctb facility";
    f->pub.generic.destroy = facilityFree;
    f->pub.encoding = options->encoding;
    std::memcpy(f->pub.locale, options->locale, sizeof f->pub.locale);
    f->pub.lookup = lookup;
    f->pub.releaseTable = releaseTable;
    f->pub.ctb_table_create = tableCreate;
    f->pub.ctb_table_drop = tableDrop;
    f->pub.ctb_table_open = tableOpen;
    f->pub.ctb_image_size = imageSize;
    f->pub.ctb_table_open_sized = tableOpenSized;
    return &f->pub;
}

XUStatus release(XUCtbFacility **field)
{
    if (field == nullptr || *field == nullptr)
        return XU_OK;
    XUCtbFacility *f = *field;
    *field = nullptr;
    return f->generic.destroy(f);
}

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// Declared ahead because kDescriptor names realDestroy and realDestroy passes kDescriptor on.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuctb pool", sizeof(XUCtbExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuctb(XUHndlp handle,
                                                                     XUJnlh journal)
{
    auto *ext = static_cast<XUCtbExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext != nullptr) {
        ext->ctb_facility_create = facilityCreate;
        ext->ctb_release = release;
    }
    return ext;
}

/*
 * xuarray.cc - the "xuarray" extension: arrays of instance values in the
 * caller's pool, holding one reference per element.
 */
#include <cstring>

#include "xuarray.h"
#include "xum.h"
#include "xuext.h"
#include "xuversion.h"

// Builds reference-counted arrays whose record and element block both come from the pool the
// caller names. The factory and arrayCreate install the same functions, so a call through the
// extension or through an array reaches the same code. Appends check their input, grow through
// reserve, and only then retain and store, so a failed append leaves the elements and count as
// they were. When the last reference goes, arrayDestroy gives back one reference per element, then
// the block and the record.
XU_VERSION_COMPONENTS("xucore", "xuarray");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

/* A value we can hold: a header with the generic tag and a release slot. */
bool holdable(const void *value)
{
    auto *v = static_cast<const XUInstance *>(value);
    // The null test must come first, as the other two read through the pointer.
    return v != nullptr && v->oven == XU_GENERIC_TAG && v->release != nullptr;
}

/* Room for at least want elements; the array is unchanged on failure. */
XUStatus reserve(XUArray *a, size_t want)
{
    if (want <= a->capacity)
        return XU_OK;
    // Doubling keeps repeated appends cheap. With capacity 4 and want 9, room goes 4, 8, 16.
    size_t room = a->capacity < 4 ? 4 : a->capacity;
    while (room < want) {
        // Checked before doubling, because a wrapped room could stay below want forever.
        if (room > SIZE_MAX / 2)
            return XU_NOMEM;
        room *= 2;
    }
    if (room > SIZE_MAX / sizeof(void *))
        return XU_NOMEM;
    // The first growth has no block to resize; later ones go through the pool's realloc, which
    // carries the elements over.
    void *block = a->elements == nullptr
                      ? xumAlloc(a->pool, room * sizeof(void *), 0)
                      : a->pool->memRealloc(a->pool, a->elements, room * sizeof(void *), 0);
    // The fields are still untouched here, so the array keeps its old block and capacity.
    if (block == nullptr)
        return XU_NOMEM;
    a->elements = static_cast<void **>(block);
    a->capacity = room;
    return XU_OK;
}

XUStatus arrayDestroy(void *self)
{
    auto *a = static_cast<XUArray *>(self);
    /* Take the elements out first: an element's destroy never sees a
     * half-emptied array through a cycle. */
    void **elements = a->elements;
    size_t count = a->count;
    a->elements = nullptr;
    a->count = a->capacity = 0;
    for (size_t i = 0; i < count; ++i)
        xuInstanceRelease(elements[i]);
    // An array that was created without initial room and never appended to has no block.
    if (elements != nullptr)
        xumRelease(a->pool, elements);
    // The record goes last, since a->pool is read from it until here.
    return xumRelease(a->pool, a);
}

XUStatus arrayAppend(XUArray *array, void *value)
{
    // An array holding itself would keep its own count above zero and never be destroyed.
    if (array == nullptr || value == array || !holdable(value))
        return XU_ARGERROR;
    // Room is secured before the retain, so running out of memory leaves no stray reference.
    XUStatus st = reserve(array, array->count + 1);
    if (st != XU_OK)
        return st;
    array->elements[array->count++] = xuInstanceRetain(value);
    return XU_OK;
}

XUStatus arrayAppendAll(XUArray *array, const XUArray *source)
{
    if (array == nullptr || source == nullptr)
        return XU_ARGERROR;
    size_t n = source->count; /* fixed before growing: source may be array */
    if (n == 0)
        return XU_OK;
    // All elements are checked before the first is stored, so the append is all or nothing.
    for (size_t i = 0; i < n; ++i)
        if (source->elements[i] == array || !holdable(source->elements[i]))
            return XU_ARGERROR;
    if (array->count > SIZE_MAX - n)
        return XU_NOMEM;
    XUStatus st = reserve(array, array->count + n);
    if (st != XU_OK)
        return st;
    // source->elements is read anew each time: when source is array, reserve may have moved the
    // block. The first n entries are still the old ones.
    for (size_t i = 0; i < n; ++i)
        array->elements[array->count++] = xuInstanceRetain(source->elements[i]);
    return XU_OK;
}

XUStatus arrayGet(const XUArray *array, size_t index, void **value)
{
    if (array == nullptr || value == nullptr)
        return XU_ARGERROR;
    if (index >= array->count) {
        *value = nullptr;
        return XU_NOTFOUND;
    }
    *value = array->elements[index];
    // The caller borrows the element; no reference is added, so it must retain the value to keep
    // it beyond the array.
    return XU_OK;
}

size_t arrayCount(const XUArray *array) { return array != nullptr ? array->count : 0; }

XUStatus arrayCreate(XUArrayExt *ext, XUPoolh pool, size_t initial, XUArray **out)
{
    if (ext == nullptr || pool == nullptr || out == nullptr)
        return XU_ARGERROR;
    auto *a = static_cast<XUArray *>(xumAlloc(pool, sizeof(XUArray), XU_MEM_ZERO));
    if (a == nullptr)
        return XU_NOMEM;
    std::memset(a, 0, sizeof *a);
    xuInstanceInit(&a->header, XU_TYPE_ARRAY, XU_OBJTYPE_ARRAY, arrayDestroy);
    a->pool = pool;
    a->arrayAppend = arrayAppend;
    a->arrayAppendAll = arrayAppendAll;
    a->arrayGet = arrayGet;
    a->arrayCount = arrayCount;
    // With initial 0 the block waits for the first append. On failure the record has no elements
    // yet, so releasing it alone is enough, and *out stays untouched.
    if (initial > 0 && reserve(a, initial) != XU_OK) {
        xumRelease(pool, a);
        return XU_NOMEM;
    }
    *out = a;
    return XU_OK;
}

// Declared early because kDescriptor names realDestroy and realDestroy passes kDescriptor on.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuarray pool", sizeof(XUArrayExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuarray(XUHndlp handle,
                                                                       XUJnlh journal)
{
    auto *ext = static_cast<XUArrayExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->arrayCreate = arrayCreate;
    ext->arrayAppend = arrayAppend;
    ext->arrayAppendAll = arrayAppendAll;
    ext->arrayGet = arrayGet;
    ext->arrayCount = arrayCount;
    return ext;
}

/*
 * dictionary.cc - dictionary values: creation, the operations by every key
 * form, enumeration, and the destroy that releases what the dictionary held.
 */
#include <cstring>
#include <new>

#include "dict.h"
#include "store.h"
#include "values.h"
#include "xum.h"

namespace xudict {

namespace {

// Implements dictionary values on top of Store. Each entry point checks its arguments and turns
// its key form into a KeyText; get, set and remove then meet in getCore, setCore and removeCore,
// while the contains functions ask the store directly. The store holds one reference per value:
// set takes it, and replace, remove and destroy give it back, while reads hand out a borrowed
// pointer. The walking count makes setCore and removeCore refuse changes during dictEnumerate, and
// d->count follows the store's size after each change.
struct Impl {
    explicit Impl(XUPoolh pool) : store(pool) {}
    Store store;
    int walking = 0; /* enumerations in progress: no changes meanwhile */
};

Impl *implOf(const XUDictionary *d) { return static_cast<Impl *>(d->impl); }
// The result is only a view, so the KeyText must outlive it. Store::put copies the text when it
// makes a new entry.
Key keyOf(const KeyText &k) { return Key(k.text, k.units); }

// Checks that a value can be retained and released before the dictionary takes it. The dictionary
// itself is refused, because a reference to itself would keep its count from reaching zero.
bool holdable(const XUDictionary *d, const void *value)
{
    auto *v = static_cast<const XUInstance *>(value);
    return v != nullptr && value != d && v->oven == XU_GENERIC_TAG && v->release != nullptr;
}

XUStatus destroyDictionary(void *self)
{
    auto *d = static_cast<XUDictionary *>(self);
    Impl *impl = implOf(d);
    // Read now, because both blocks go back to this pool and d is the last of them.
    XUPoolh pool = d->pool;
    // drain empties the store before it releases the first value, so a value's destroy that looks
    // into this dictionary finds no entries.
    impl->store.drain([](void *v) { xuInstanceRelease(v); });
    d->count = 0;
    // Impl was built by placement new in a pool block, so its destructor must be called by hand
    // before the block is released.
    impl->~Impl();
    xumRelease(pool, impl);
    return xumRelease(pool, d);
}

/* ---- the shared cores, on a key already in XUChar form */

XUStatus getCore(XUDictionary *d, const KeyText &k, void **value)
{
    // The value is handed out without a new reference; a caller that keeps it beyond the entry's
    // life must retain it.
    Entry *e = implOf(d)->store.find(keyOf(k));
    *value = e != nullptr ? e->value : nullptr;
    return e != nullptr ? XU_OK : XU_NOTFOUND;
}

XUStatus setCore(XUDictionary *d, const KeyText &k, void *value)
{
    if (!holdable(d, value))
        return XU_ARGERROR;
    Impl *impl = implOf(d);
    // Checked before the retain, so a refused set leaves the value's count as it was.
    if (impl->walking > 0)
        return XU_LOCKBUSY;
    void *old = nullptr;
    // Retained before the store sees it, since put stores the pointer as given. Setting a value
    // the key already holds then works out even: a count of 2 goes to 3 here and back to 2 when
    // old is released.
    xuInstanceRetain(value);
    try {
        impl->store.put(keyOf(k), value, &old);
    } catch (const std::bad_alloc &) {
        // put leaves the store unchanged when it throws, so only the new reference has to be
        // undone.
        xuInstanceRelease(value);
        return XU_NOMEM;
    }
    d->count = impl->store.size();
    /* Last: the old value's destroy may reach back into this dictionary. */
    xuInstanceRelease(old);
    return XU_OK;
}

XUStatus removeCore(XUDictionary *d, const KeyText &k)
{
    Impl *impl = implOf(d);
    if (impl->walking > 0)
        return XU_LOCKBUSY;
    // NULL can stand for an absent key because holdable keeps NULL values out of the store.
    void *old = impl->store.take(keyOf(k)); /* values are never NULL */
    if (old == nullptr)
        return XU_NOTFOUND;
    // Updated before the release, which may run a destroy that reads this dictionary.
    d->count = impl->store.size();
    xuInstanceRelease(old);
    return XU_OK;
}

/* ---- XUChar keys */

XUStatus xudGet(XUDictionary *d, const XUChar *key, size_t units, void **value)
{
    if (d == nullptr || value == nullptr)
        return XU_ARGERROR;
    *value = nullptr;
    KeyText k;
    XUStatus st = keyFromUtf16(key, units, k);
    return st != XU_OK ? st : getCore(d, k, value);
}

XUStatus xudSet(XUDictionary *d, const XUChar *key, size_t units, void *value)
{
    if (d == nullptr)
        return XU_ARGERROR;
    KeyText k;
    XUStatus st = keyFromUtf16(key, units, k);
    return st != XU_OK ? st : setCore(d, k, value);
}

XUStatus xudContains(XUDictionary *d, const XUChar *key, size_t units, XUBoolean *present)
{
    if (d == nullptr || present == nullptr)
        return XU_ARGERROR;
    *present = FALSE;
    KeyText k;
    XUStatus st = keyFromUtf16(key, units, k);
    if (st != XU_OK)
        return st;
    *present = implOf(d)->store.find(keyOf(k)) != nullptr;
    return XU_OK;
}

XUStatus xudRemove(XUDictionary *d, const XUChar *key, size_t units)
{
    if (d == nullptr)
        return XU_ARGERROR;
    KeyText k;
    XUStatus st = keyFromUtf16(key, units, k);
    return st != XU_OK ? st : removeCore(d, k);
}

/* ---- UTF-8 keys */

XUBoolean dictGetU8(XUDictionary *d, const char *key, size_t bytes, void **value)
{
    // Cleared before the other checks, so a caller that ignores the FALSE still sees NULL and not
    // an old pointer.
    if (value != nullptr)
        *value = nullptr;
    KeyText k;
    // A bad key and an absent key both give FALSE; this form has no status to tell them apart.
    if (d == nullptr || value == nullptr || keyFromUtf8(key, bytes, k) != XU_OK)
        return FALSE;
    return getCore(d, k, value) == XU_OK;
}

XUStatus dictSetU8(XUDictionary *d, const char *key, size_t bytes, void *value)
{
    if (d == nullptr)
        return XU_ARGERROR;
    KeyText k;
    XUStatus st = keyFromUtf8(key, bytes, k);
    return st != XU_OK ? st : setCore(d, k, value);
}

XUBoolean dictContainsU8(XUDictionary *d, const char *key, size_t bytes)
{
    KeyText k;
    if (d == nullptr || keyFromUtf8(key, bytes, k) != XU_OK)
        return FALSE;
    return implOf(d)->store.find(keyOf(k)) != nullptr;
}

XUStatus dictRemoveU8(XUDictionary *d, const char *key, size_t bytes)
{
    if (d == nullptr)
        return XU_ARGERROR;
    KeyText k;
    XUStatus st = keyFromUtf8(key, bytes, k);
    if (st == XU_BADINPUT)
        return XU_NOTFOUND; /* no such key can be present */
    // Other failures, such as no memory for the decoded key, are still reported as they are.
    return st != XU_OK ? st : removeCore(d, k);
}

/* ---- string keys */

XUBoolean dictGet(XUDictionary *d, const struct _XUString *key, void **value)
{
    if (value != nullptr)
        *value = nullptr;
    KeyText k;
    if (d == nullptr || value == nullptr || keyFromString(key, k) != XU_OK)
        return FALSE;
    return getCore(d, k, value) == XU_OK;
}

XUStatus dictSet(XUDictionary *d, const struct _XUString *key, void *value)
{
    if (d == nullptr)
        return XU_ARGERROR;
    KeyText k;
    XUStatus st = keyFromString(key, k);
    return st != XU_OK ? st : setCore(d, k, value);
}

XUBoolean dictContains(XUDictionary *d, const struct _XUString *key)
{
    KeyText k;
    if (d == nullptr || keyFromString(key, k) != XU_OK)
        return FALSE;
    return implOf(d)->store.find(keyOf(k)) != nullptr;
}

XUStatus dictRemove(XUDictionary *d, const struct _XUString *key)
{
    if (d == nullptr)
        return XU_ARGERROR;
    KeyText k;
    XUStatus st = keyFromString(key, k);
    if (st == XU_BADINPUT)
        return XU_NOTFOUND;
    return st != XU_OK ? st : removeCore(d, k);
}

/* ---- narrow header lines */

XUStatus dictPutText(XUDictionary *d, const char *name, size_t nameBytes, const char *value,
                     size_t valueBytes)
{
    // Only NULL with a length is refused; NULL with length 0 stores an empty text.
    if (d == nullptr || (value == nullptr && valueBytes != 0))
        return XU_ARGERROR;
    KeyText k;
    XUStatus st = keyFromUtf8(name, nameBytes, k);
    if (st != XU_OK)
        return st;
    void *text = nullptr;
    // The text is made before setCore looks at the walking count, so a put during a walk allocates
    // it and then drops it below.
    st = newNarrowText(d->pool, value, valueBytes, &text);
    if (st != XU_OK)
        return st;
    st = setCore(d, k, text);
    // The new text starts with one reference and setCore adds a second, so this leaves the
    // dictionary's alone. If setCore failed, this drops the last one and frees the text.
    xuInstanceRelease(text); /* the dictionary holds its own reference */
    return st;
}

/* ---- reading in order */

size_t dictCount(const XUDictionary *d) { return d != nullptr ? d->count : 0; }

// Reads the entry at a position in insertion order; removing an earlier entry moves the later ones
// down by one. The key and value pointers are borrowed and last only as long as the entry does.
// Each out pointer may be NULL when the caller does not want that part.
XUStatus dictEntryAt(const XUDictionary *d, size_t index, const XUChar **key, size_t *units,
                     void **value)
{
    if (d == nullptr)
        return XU_ARGERROR;
    const Store &s = implOf(d)->store;
    if (index >= s.size())
        return XU_NOTFOUND;
    const Entry *e = s.at(index);
    if (key != nullptr)
        *key = e->key.data();
    if (units != nullptr)
        *units = e->key.size();
    if (value != nullptr)
        *value = e->value;
    return XU_OK;
}

XUStatus dictEnumerate(XUDictionary *d, XUDictVisitor visit, void *ctx)
{
    if (d == nullptr || visit == nullptr)
        return XU_ARGERROR;
    Impl *impl = implOf(d);
    // A count and not a flag, so a walk started inside another walk does not lift the ban on
    // changes when it ends.
    ++impl->walking;
    for (size_t i = 0; i < impl->store.size(); ++i) {
        const Entry *e = impl->store.at(i);
        // A nonzero answer from the visitor ends the walk early, and the caller still gets XU_OK.
        if (visit(e->key.data(), e->key.size(), e->value, ctx) != 0)
            break;
    }
    --impl->walking;
    return XU_OK;
}

// A template because XUDictionary and XUDictionaryExt are separate types with slots of the same
// names; one list keeps the two tables alike.
template <class T> void fillOps(T *t)
{
    t->xudGet = xudGet;
    t->xudSet = xudSet;
    t->xudContains = xudContains;
    t->xudRemove = xudRemove;
    t->dictGetU8 = dictGetU8;
    t->dictSetU8 = dictSetU8;
    t->dictContainsU8 = dictContainsU8;
    t->dictRemoveU8 = dictRemoveU8;
    t->dictGet = dictGet;
    t->dictSet = dictSet;
    t->dictContains = dictContains;
    t->dictRemove = dictRemove;
    t->dictPutText = dictPutText;
    t->dictCount = dictCount;
    t->dictEntryAt = dictEntryAt;
    t->dictEnumerate = dictEnumerate;
}

} // namespace

void fillDictionaryOps(XUDictionary *d) { fillOps(d); }
void fillExtensionOps(XUDictionaryExt *ext) { fillOps(ext); }

XUStatus dictionaryCreate(XUDictionaryExt *ext, XUPoolh pool, int flags, XUDictionary **out)
{
    if (ext == nullptr || pool == nullptr || out == nullptr ||
        (flags != 0 && flags != XU_DICT_DEFAULT))
        return XU_ARGERROR;
    auto *d = static_cast<XUDictionary *>(xumAlloc(pool, sizeof(XUDictionary), XU_MEM_ZERO));
    if (d == nullptr)
        return XU_NOMEM;
    void *implBlock = xumAlloc(pool, sizeof(Impl), 0);
    if (implBlock == nullptr) {
        // Nothing has been built in d yet, so giving back the raw block is enough.
        xumRelease(pool, d);
        return XU_NOMEM;
    }
    std::memset(d, 0, sizeof *d);
    // Has to follow the memset, which would wipe the header.
    xuInstanceInit(&d->header, XU_TYPE_DICTIONARY, XU_OBJTYPE_DICTIONARY, destroyDictionary);
    d->pool = pool;
    d->instanceService = xuInstanceServiceTable();
    d->flags = static_cast<uint32_t>(flags);
    d->impl = new (implBlock) Impl(pool); /* allocates nothing until the first key */
    fillOps(d);
    *out = d;
    return XU_OK;
}

} // namespace xudict

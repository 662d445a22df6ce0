/*
 * headers.cc - header lists of "netagent": ordered entries of a name and a
 * UTF-8 value, names compared ignoring ASCII case. Each entry's value is
 * handed out as an XUU8String record over the entry's own bytes.
 */
#include <cstring>
#include <new>

#include "netagent_impl.h"

namespace nagent {

namespace {

// Keeps header lists in which a name occurs once, ignoring case: headerPut looks a name up with
// headerFind and appends an entry only when there is none. The functions that set a value turn
// their arguments into std::string and pass them to headerPut, while removal happens in
// headersSet. Any change to a value must be followed by refresh, because the record handed to
// callers points into the entry's own string. Lists and name snapshots come from new and are freed
// through the destroy pointer they carry.
constexpr uint32_t kUtf8 = 20;

// Fills both the release and realDestroy slots of a record, so a caller that releases it like a
// counted string frees nothing. Record and text last as long as their entry.
XUStatus valueRelease(void *) { return XU_OK; } /* the list owns it */

XUBoolean valueIsA(void *, const char *typeName)
{
    return typeName != nullptr && (std::strcmp(typeName, "XUU8String") == 0 ||
                                   std::strcmp(typeName, XU_TYPE_NARROWSTRING) == 0)
               ? TRUE
               : FALSE;
}

/* Points the entry's record at its value. */
void refresh(HeaderEntry *e)
{
    // The whole record is rebuilt because a changed string may have moved its bytes or altered its
    // length. The record keeps its own address, so a caller that fetched it earlier sees the new
    // value.
    HTHeaderValue &r = e->record;
    std::memset(&r, 0, sizeof r);
    r.hdr.oven = XU_GENERIC_TAG;
    r.hdr.typeName = "XUU8String";
    r.hdr.release = valueRelease;
    r.hdr.isA = valueIsA;
    r.hdr.refCount = 1;
    r.hdr.objectType = XU_OBJTYPE_NARROW;
    r.hdr.realDestroy = valueRelease;
    r.isStatic = 1;
    r.stg = e->value.data();
    r.len = static_cast<XUStrSize>(e->value.size());
    r.encoding = kUtf8;
}

XUStatus listDestroy(void *self)
{
    delete static_cast<HeaderList *>(self);
    return XU_OK;
}

// A snapshot of a list's names: items point into store, so both must live and die together.
// Callers hold a pointer to pub, which namesDestroy casts back to the whole object.
struct Names {
    HTHeaderNames pub; /* first */
    std::vector<std::string> store;
    std::vector<HTHeaderName> items;
};

XUStatus namesDestroy(void *self)
{
    delete static_cast<Names *>(self);
    return XU_OK;
}

/* A header list's copy of every entry of another. */
XUStatus copyEntries(HeaderList *from, HeaderList *to)
{
    // Going through headerPut gives the target its own strings and records. A failure stops the
    // loop and leaves the entries copied so far, so the caller has to discard the target.
    for (const auto &e : from->entries) {
        XUStatus st = headerPut(to, e->name, e->value);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

} // namespace

HeaderList *asHeaderList(HTHeaderList *list) { return reinterpret_cast<HeaderList *>(list); }

bool isHeaderList(const HTHeaderList *list)
{
    // The address of listDestroy serves as the type mark: headerListCreate sets it, and
    // requestHeaders relies on this test to tell a list from a dictionary.
    return list != nullptr && list->generic.destroy == listDestroy;
}

HeaderList *headerListCreate()
{
    auto *l = new (std::nothrow) HeaderList();
    if (l == nullptr)
        return nullptr;
    l->pub.generic.oven = XU_GENERIC_TAG;
    l->pub.generic.name = "netagent headers";
    l->pub.generic.destroy = listDestroy;
    return l;
}

// Returns a pointer the list still owns, or null if no name matches. Entries are held by pointer,
// so growth of the list does not move them or their records.
HeaderEntry *headerFind(HeaderList *list, const char *name, size_t length)
{
    for (auto &e : list->entries)
        if (sameName(e->name, name, length))
            return e.get();
    return nullptr;
}

XUStatus headerPut(HeaderList *list, const std::string &name, const std::string &value, bool join)
{
    // In HTTP a line break ends a header line, so a name or value containing one is refused, as is
    // an empty name, before the list is touched.
    if (name.empty() || hasLineBreak(name.data(), name.size()) ||
        hasLineBreak(value.data(), value.size()))
        return XU_ARGERROR;
    try {
        HeaderEntry *e = headerFind(list, name.data(), name.size());
        if (e == nullptr) {
            // The entry is complete before it joins the list. If push_back runs out of memory,
            // made frees it and the list stays as it was.
            auto made = std::make_unique<HeaderEntry>();
            made->name = name;
            made->value = value;
            e = made.get();
            list->entries.push_back(std::move(made));
        } else if (join && !value.empty()) {
            // Joining "b" to "a" gives "a, b", and joining "b" to an empty value gives just "b".
            // Joining an empty value changes nothing, which avoids a dangling comma. The name
            // keeps the spelling it was first stored with.
            e->value += e->value.empty() ? value : ", " + value;
        } else if (!join) {
            e->value = value;
        }
        refresh(e);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    return XU_OK;
}

XUStatus headersCreate(void *, XUPoolh, int, HTHeaderList **list)
{
    if (list == nullptr)
        return XU_ARGERROR;
    // The pool argument is ignored: the list lives on the heap until headersDestroy is called. On
    // lack of memory the caller's pointer is set to null.
    HeaderList *l = headerListCreate();
    *list = l != nullptr ? &l->pub : nullptr;
    return l != nullptr ? XU_OK : XU_NOMEM;
}

XUStatus headersGet(HTHeaderList *list, const XUChar *name, size_t units, HTHeaderValue **value)
{
    if (value != nullptr)
        *value = nullptr;
    std::string n;
    if (list == nullptr || name == nullptr || value == nullptr || !utf8Of(name, units, &n))
        return XU_ARGERROR;
    // The record found is lent, not copied. It is valid until the entry is removed or the list
    // destroyed, and a later set of the same name rewrites it in place.
    HeaderEntry *e = headerFind(asHeaderList(list), n.data(), n.size());
    if (e == nullptr)
        return XU_NOTFOUND;
    *value = &e->record;
    return XU_OK;
}

XUStatus headersSet(HTHeaderList *list, const XUChar *name, size_t units, XUString *value)
{
    std::string n, v;
    try {
        if (list == nullptr || name == nullptr || !utf8Of(name, units, &n))
            return XU_ARGERROR;
        HeaderList *l = asHeaderList(list);
        // A null value means removal. Names are unique, so the first match is the only one, and
        // leaving the loop at once avoids using the iterator that erase made invalid. Removing an
        // absent name still returns XU_OK.
        if (value == nullptr) {
            for (auto it = l->entries.begin(); it != l->entries.end(); ++it) {
                if (sameName((*it)->name, n)) {
                    l->entries.erase(it);
                    break;
                }
            }
            return XU_OK;
        }
        // A negative length counts as zero units, which keeps the cast to size_t from producing a
        // huge number.
        if (!utf8Of(value->stg, value->len > 0 ? static_cast<size_t>(value->len) : 0, &v))
            return XU_ARGERROR;
        return headerPut(l, n, v);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus headersNames(HTHeaderList *list, HTHeaderNames **names)
{
    if (names != nullptr)
        *names = nullptr;
    if (list == nullptr || names == nullptr)
        return XU_ARGERROR;
    auto *made = new (std::nothrow) Names();
    if (made == nullptr)
        return XU_NOMEM;
    try {
        for (const auto &e : asHeaderList(list)->entries)
            made->store.push_back(e->name);
        // The pointers are taken in a second pass, once store has stopped growing. Growth can move
        // the strings, and a short string may keep its bytes inside the object itself, so earlier
        // pointers would dangle.
        for (const std::string &s : made->store)
            made->items.push_back(HTHeaderName{s.c_str(), s.size()});
    } catch (const std::bad_alloc &) {
        delete made;
        return XU_NOMEM;
    }
    made->pub.generic.oven = XU_GENERIC_TAG;
    made->pub.generic.name = "netagent header names";
    made->pub.generic.destroy = namesDestroy;
    made->pub.count = made->items.size();
    made->pub.items = made->items.data();
    *names = &made->pub;
    return XU_OK;
}

XUStatus headersGetItem(HTHeaderList *list, const HTHeaderName *item, HTHeaderValue **value)
{
    if (value != nullptr)
        *value = nullptr;
    if (list == nullptr || item == nullptr || item->bytes == nullptr || value == nullptr)
        return XU_ARGERROR;
    // The item carries its own bytes and length, so names from a headersNames snapshot can be
    // looked up even after the list has changed; one since removed gives XU_NOTFOUND.
    HeaderEntry *e = headerFind(asHeaderList(list), item->bytes, item->length);
    if (e == nullptr)
        return XU_NOTFOUND;
    *value = &e->record;
    return XU_OK;
}

XUStatus headersSetItem(HTHeaderList *list, const HTHeaderName *item, HTHeaderValue *value)
{
    if (list == nullptr || item == nullptr || item->bytes == nullptr || value == nullptr ||
        (value->stg == nullptr && value->len > 0))
        return XU_ARGERROR;
    try {
        // Name and value are copied into temporaries before the list changes, so a record lent by
        // this same list may serve as the value.
        return headerPut(asHeaderList(list), std::string(item->bytes, item->length),
                         std::string(value->stg, static_cast<size_t>(value->len)));
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus headersSetText(HTHeaderList *list, const char *name, size_t nameLen, const char *value,
                        size_t valueLen)
{
    if (list == nullptr || name == nullptr || value == nullptr)
        return XU_ARGERROR;
    try {
        return headerPut(asHeaderList(list), std::string(name, nameLen),
                         std::string(value, valueLen));
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus headersSetWide(HTHeaderList *list, const char *name, size_t nameLen,
                        const XUChar *value, size_t units)
{
    std::string v;
    // Only the value is converted from XUChar units; the name is taken as bytes, with nameLen
    // counting them.
    if (list == nullptr || name == nullptr || value == nullptr || !utf8Of(value, units, &v))
        return XU_ARGERROR;
    try {
        return headerPut(asHeaderList(list), std::string(name, nameLen), v);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus headersClone(HTHeaderList *list, XUPoolh, HTHeaderList **copy)
{
    if (copy != nullptr)
        *copy = nullptr;
    if (list == nullptr || copy == nullptr)
        return XU_ARGERROR;
    HeaderList *made = headerListCreate();
    if (made == nullptr)
        return XU_NOMEM;
    // The copy is handed out only when complete; on failure the partial list is deleted and the
    // caller's pointer stays null.
    XUStatus st = copyEntries(asHeaderList(list), made);
    if (st != XU_OK) {
        delete made;
        return st;
    }
    *copy = &made->pub;
    return XU_OK;
}

XUStatus headersDestroy(HTHeaderList *list)
{
    return list != nullptr ? list->generic.destroy(list) : XU_ARGERROR;
}

} // namespace nagent

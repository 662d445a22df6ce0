/*
 * enumerations.cc - the enumeration classes of xuscript.lang: a snapshot
 * of 8-byte items with a cursor (Enumeration, ValueEnumeration,
 * ObjectEnumeration) and the runtime slots that make and walk them.
 *
 * The items are the enumeration's own copy, so later changes to the source
 * do not show through; an object enumeration keeps its items alive with
 * one reference each until it is destroyed.
 */
#include "collections.h"

#include "engine.h"
#include "objects.h"

#include <cstring>

namespace {

// One size serves all three classes, since they share a single instance layout.
constexpr int32_t kEnumerationSize = static_cast<int32_t>(sizeof(XUScriptEnumeration));

XUScriptEnumeration *asEnumeration(XUScriptObject *object)
{
    // The cast checks nothing. The runtime slots test isEnumeration first, while the method rows
    // rely on being called with an instance of their own class.
    return reinterpret_cast<XUScriptEnumeration *>(object);
}

/* Only our own instances are read as enumerations. */
bool isEnumeration(XUScriptObject *object)
{
    // Value and object enumerations pass too, because both name enumerationClass as their
    // superclass.
    return object != nullptr && instanceOf(object, &enumerationClass) != FALSE;
}

XUStatus destroy(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptEnumeration *e = asEnumeration(self);
    // items is null when this has already run, or when collectionsNewEnumeration got no storage
    // for the object.
    if (e->items == nullptr)
        return XU_OK;
    // The references must be dropped before the block is released, because the pointers to the
    // objects are stored in it. Null cells, as in an object enumeration made without source items,
    // are skipped.
    if (e->isObjectEnum) {
        auto **objects = static_cast<XUScriptObject **>(e->items);
        for (XUScriptUnsigned i = 0; i < e->count; ++i)
            if (objects[i] != nullptr)
                releaseObject(context, objects[i]);
    }
    // The block goes back to the object's own pool, the one it was allocated from.
    xumRelease(self->pool, e->items);
    e->items = nullptr;
    e->count = 0;
    e->position = 0;
    return XU_OK;
}

XUStatus hasMoreItems(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    // Clearing the whole cell first leaves no old bytes beside the boolean for a reader that takes
    // the full value.
    result->uintValue = 0;
    result->boolValue = collectionsEnumerationHasMore(context, self);
    return XU_OK;
}

XUStatus restart(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    return collectionsEnumerationRestart(context, self);
}

/* Every next* row: the next 8 bytes as they are stored, no conversion. */
XUStatus next(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    // The cursor lives in the instance, so mixed calls of different next methods on one
    // enumeration advance the same position.
    return collectionsNextOf(asEnumeration(self), result);
}

XUScriptFunction gEnumerationMethods[] = {
    {XUScriptDestructorName, u"()v", destroy},
    {u"hasMoreItems", u"()b", hasMoreItems},
    {u"restart", u"()v", restart},
};

// All five rows point at the same function. The signature alone says how the caller reads the
// cell, and the stored kind of value is not checked.
XUScriptFunction gValueEnumerationMethods[] = {
    {u"nextInteger", u"()i", next},  {u"nextUnsigned", u"()u", next},
    {u"nextChar", u"()c", next},     {u"nextBoolean", u"()b", next},
    {u"nextDouble", u"()d", next},
};

XUScriptFunction gObjectEnumerationMethods[] = {
    {u"nextObject", u"()lxuscript.lang.Object;", next},
};

// The null row ends the list. enumerationRecord passes no count for it, so the row must stay last.
XUScriptClassNativeMember gMembers[] = {
    {u"void *", u"items", C_NATIVE, nullptr},
    {u"XUScriptUnsigned", u"count", C_UINTEGER, nullptr},
    {u"XUScriptUnsigned", u"position", C_UINTEGER, nullptr},
    {u"XUBoolean", u"isObjectEnum", C_BOOLEAN, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Only the name, superclass, method rows and structure name differ between the three records; size
// and member list are filled in here.
constexpr XUScriptClass enumerationRecord(const XUChar *name, XUScriptClass *superClass,
                                          XUScriptFunction *methods, int32_t methodCount,
                                          const XUChar *structureName)
{
    return XUScriptClass{name,    superClass, nullptr, 0,
                         methods, methodCount, nullptr, 0,
                         nullptr, 0,          kEnumerationSize, structureName,
                         gMembers};
}

} // namespace

// The destructor, hasMoreItems and restart are listed only in this base record; the two subclasses
// add just their next methods.
XUScriptClass enumerationClass =
    enumerationRecord(u"Enumeration", nullptr, gEnumerationMethods,
                      XUSC_ROW_COUNT(gEnumerationMethods), u"XUScriptEnumeration");
XUScriptClass valueEnumerationClass =
    enumerationRecord(u"ValueEnumeration", &enumerationClass, gValueEnumerationMethods,
                      XUSC_ROW_COUNT(gValueEnumerationMethods), u"XUScriptValueEnumeration");
XUScriptClass objectEnumerationClass =
    enumerationRecord(u"ObjectEnumeration", &enumerationClass, gObjectEnumerationMethods,
                      XUSC_ROW_COUNT(gObjectEnumerationMethods), u"XUScriptObjectEnumeration");

/* ------------------------------------------------------ runtime slots */

extern "C" XUScriptObject *collectionsNewEnumeration(XUScriptContext *context, void *items,
                                                     uint32_t start, uint32_t end,
                                                     XUBoolean objects)
{
    /* A wrapped count would mean a huge allocation and a copy past the
     * source: refuse it. */
    if (context == nullptr || end < start)
        return nullptr;
    XUStatus status = XU_OK;
    // The status stays local, so callers learn of a failure only through the null result.
    XUScriptObject *made =
        newObject(context, objects ? &objectEnumerationClass : &valueEnumerationClass, nullptr, 0,
                  u"()v", FALSE, &status);
    if (made == nullptr)
        return nullptr;
    XUScriptEnumeration *e = asEnumeration(made);
    // The range is half open: start 2 and end 5 give a count of 3 and copy cells 2, 3 and 4.
    const uint32_t count = end - start;
    e->count = count;
    e->position = 0;
    e->isObjectEnum = objects ? TRUE : FALSE;
    /* Zero-filled for both kinds: a value enumeration without source items
     * then reads zeros, not leftovers. At least one cell, so that an empty
     * enumeration has storage too. */
    const XUMemSize bytes = static_cast<XUMemSize>(count == 0 ? 1 : count) * sizeof(cVal);
    e->items = xumAlloc(made->pool, bytes, XU_MEM_ZERO);
    if (e->items == nullptr) {
        // count is reset before the release so that the object never claims items it has no
        // storage for.
        e->count = 0;
        releaseObject(context, made);
        return nullptr;
    }
    if (items != nullptr && count > 0) {
        // start counts 8-byte cells, not bytes, hence the cast before the addition.
        std::memcpy(e->items, static_cast<XUScriptUnsigned *>(items) + start,
                    static_cast<size_t>(count) * sizeof(cVal));
        // Each reference taken here is matched by a release in destroy. Value cells must not be
        // retained, since their bits are not object pointers.
        if (e->isObjectEnum) {
            auto **copied = static_cast<XUScriptObject **>(e->items);
            for (uint32_t i = 0; i < count; ++i)
                retainObject(copied[i]);
        }
    }
    return made;
}

extern "C" void *collectionsEnumerationItems(XUScriptObject *enumeration)
{
    // This is the enumeration's own storage, not a copy, so the pointer is good only until the
    // enumeration is destroyed.
    return isEnumeration(enumeration) ? asEnumeration(enumeration)->items : nullptr;
}

extern "C" uint32_t collectionsEnumerationCount(XUScriptObject *enumeration)
{
    // Zero stands both for an empty enumeration and for an object that is not one.
    return isEnumeration(enumeration) ? static_cast<uint32_t>(asEnumeration(enumeration)->count)
                                      : 0;
}

extern "C" uint32_t collectionsEnumerationPosition(XUScriptObject *enumeration)
{
    return isEnumeration(enumeration)
               ? static_cast<uint32_t>(asEnumeration(enumeration)->position)
               : 0;
}

extern "C" void *collectionsEnumerationNext(XUScriptContext *context, XUScriptObject *enumeration,
                                            XUStatus *status)
{
    XUStatus ignored;
    // Pointing status at a local lets the rest of the function write it without further null
    // tests.
    if (status == nullptr)
        status = &ignored;
    if (!isEnumeration(enumeration)) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    cVal result{};
    *status = next(context, enumeration, nullptr, 0, &result);
    // A null result can also be a stored null or zero item, so a caller has to look at the status
    // to tell it from a failure.
    return *status == XU_OK ? reinterpret_cast<void *>(result.uintValue) : nullptr;
}

extern "C" XUBoolean collectionsEnumerationHasMore(XUScriptContext *, XUScriptObject *enumeration)
{
    if (!isEnumeration(enumeration))
        return FALSE;
    return collectionsHasMoreOf(asEnumeration(enumeration));
}

extern "C" XUStatus collectionsEnumerationRestart(XUScriptContext *, XUScriptObject *enumeration)
{
    if (!isEnumeration(enumeration))
        return XU_ARGERROR;
    // Only the cursor moves. The items are kept, so the next walk gives the same snapshot again.
    asEnumeration(enumeration)->position = 0;
    return XU_OK;
}

// Classifies a method row by its function pointer rather than its name, so a method of another
// class that happens to be called hasMoreItems is Other. All the next rows share one function and
// therefore match a single comparison. The method pointer is set to null first and stays null for
// Other, which includes destroy and restart.
EnumerationRow collectionsEnumerationRow(const XUScriptFunction *row, XUScriptFunctionCall *method)
{
    *method = nullptr;
    if (row == nullptr)
        return EnumerationRow::Other;
    if (row->method == hasMoreItems) {
        *method = hasMoreItems;
        return EnumerationRow::HasMore;
    }
    if (row->method == next) {
        *method = next;
        return EnumerationRow::Next;
    }
    return EnumerationRow::Other;
}

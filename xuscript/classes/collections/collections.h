/*
 * collections.h - the array and enumeration classes of xuscript.lang
 * (Array, ValueArray, ObjectArray; Enumeration, ValueEnumeration,
 * ObjectEnumeration): the enumeration instance layout and the runtime
 * slots through which generated code, packages and other classes make and
 * change arrays and walk enumerations.
 *
 * The class records are the engine's class list entries arrayClass ...
 * objectEnumerationClass (declared in engine.h). The array layout is
 * XUScriptObjectArray (xuscript.h).
 *
 * Plain C. Ownership: objects handed out carry one reference and are not
 * autoreleased. An ObjectArray and an object enumeration hold one
 * reference on each non-NULL item.
 */
#ifndef XUSC_COLLECTIONS_H
#define XUSC_COLLECTIONS_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enumeration instance (the three enumeration classes share it): its own
 * copy of count 8-byte items and the index of the next one. */
typedef struct XUScriptEnumeration {
    XUScriptObject object;
    void *items;
    XUScriptUnsigned count;
    XUScriptUnsigned position;
    XUBoolean isObjectEnum;
} XUScriptEnumeration;
typedef XUScriptEnumeration XUScriptValueEnumeration;
typedef XUScriptEnumeration XUScriptObjectEnumeration;

/* ------------------------------------------------------ array slots */

/* A new ObjectArray or ValueArray of that capacity (0: 10). NULL with the
 * status on failure. */
XUScriptObject *collectionsNewObjArray(XUScriptContext *context, XUScriptUnsigned capacity,
                                       XUStatus *status);
XUScriptObject *collectionsNewValueArray(XUScriptContext *context, uint32_t capacity,
                                         XUStatus *status);
/* Appends; the object is retained (NULL is appended as NULL). */
XUStatus collectionsArrayAddObj(XUScriptContext *context, XUScriptObject *array,
                                XUScriptObject *object);
XUStatus collectionsArrayAddValue(XUScriptContext *context, XUScriptObject *array, cVal value);
/* Removes the item at index (released for an object array, not for the
 * value form); XU_ARGERROR when index is not below the count. */
XUStatus collectionsArrayRemoveObj(XUScriptContext *context, XUScriptObject *array,
                                   uint32_t index);
XUStatus collectionsArrayRemoveValue(XUScriptContext *context, XUScriptObject *array,
                                     uint32_t index);
/* Inserts one item at index (index equal to the count appends); retained
 * only when retain is exactly 1. */
XUStatus collectionsArrayInsertItem(XUScriptContext *context, XUScriptObject *array, cVal item,
                                    XUBoolean retain, uint32_t index);
/* Inserts all items of source at index; object items are retained when
 * the target is an object array. flag is not consulted. */
XUStatus collectionsArrayInsertArray(XUScriptContext *context, XUScriptObject *array,
                                     XUScriptObject *source, XUBoolean flag, uint32_t index);
XUStatus collectionsArrayInsertObj(XUScriptContext *context, XUScriptObject *array,
                                   XUScriptObject *object, uint32_t index);

/* ------------------------------------------------ enumeration slots */

/* A new ObjectEnumeration (objects TRUE) or ValueEnumeration over a copy
 * of items start to end - 1 (items NULL: zero-filled storage); object
 * items are retained. NULL when it cannot be made or end is below start. */
XUScriptObject *collectionsNewEnumeration(XUScriptContext *context, void *items, uint32_t start,
                                          uint32_t end, XUBoolean objects);
void *collectionsEnumerationItems(XUScriptObject *enumeration);
uint32_t collectionsEnumerationCount(XUScriptObject *enumeration);
uint32_t collectionsEnumerationPosition(XUScriptObject *enumeration);
/* The next item, advancing; at the end NULL and XU_ARGERROR. */
void *collectionsEnumerationNext(XUScriptContext *context, XUScriptObject *enumeration,
                                 XUStatus *status);
XUBoolean collectionsEnumerationHasMore(XUScriptContext *context, XUScriptObject *enumeration);
XUStatus collectionsEnumerationRestart(XUScriptContext *context, XUScriptObject *enumeration);

#ifdef __cplusplus
}

/* Appends to an ObjectArray, which takes over the caller's reference to the
 * object (none is added; on failure the caller keeps it). */
XUStatus collectionsArrayAdoptObj(XUScriptObject *array, XUScriptObject *object);

/* Enumeration rows the interpreter may run in place, reading the instance
 * itself, when the receiver's class is one of the three built-in ones and
 * the row is still the built-in one (its method below). */
enum class EnumerationRow { Other, HasMore, Next };
EnumerationRow collectionsEnumerationRow(const XUScriptFunction *row, XUScriptFunctionCall *method);

/* hasMoreItems of a built-in enumeration, as its row answers. */
inline XUBoolean collectionsHasMoreOf(const XUScriptEnumeration *e)
{
    return e->position < e->count ? TRUE : FALSE;
}

/* Every next* row of a built-in enumeration: the next 8 bytes as stored,
 * advancing; at the end 0 and XU_ARGERROR. */
inline XUStatus collectionsNextOf(XUScriptEnumeration *e, cVal *result)
{
    if (e->position >= e->count || e->items == nullptr) {
        result->uintValue = 0;
        return XU_ARGERROR;
    }
    result->uintValue = static_cast<XUScriptUnsigned *>(e->items)[e->position++];
    return XU_OK;
}
#endif

#endif /* XUSC_COLLECTIONS_H */

/*
 * instance.c - the shared header of instance values: reference counting and
 * the type test by name.
 */
#include <string.h>

#include "xuinstance.h"

XUStatus xuInstanceReleaseSlot(void *self)
{
    XUInstance *v = (XUInstance *)self;
    if (v == NULL)
        return XU_ARGERROR;
    /* The holder of the only reference shares the value with no one: no
     * locked subtraction. */
    int64_t left = 0;
    if (__atomic_load_n(&v->refCount, __ATOMIC_ACQUIRE) == 1)
        __atomic_store_n(&v->refCount, 0, __ATOMIC_RELAXED);
    else
        left = __atomic_sub_fetch(&v->refCount, 1, __ATOMIC_ACQ_REL);
    if (left > 0)
        return XU_OK;
    if (left < 0)
        return XU_ARGERROR; /* released once too often: leave it alone */
    return v->realDestroy != NULL ? v->realDestroy(v) : XU_OK;
}

XUBoolean xuInstanceIsASlot(void *self, const char *typeName)
{
    const XUInstance *v = (const XUInstance *)self;
    return v != NULL && typeName != NULL && v->typeName != NULL &&
           strcmp(v->typeName, typeName) == 0;
}

void xuInstanceInit(XUInstance *value, const char *typeName, uint32_t objectType,
                    XUStatus (*realDestroy)(void *self))
{
    value->oven = XU_GENERIC_TAG;
    value->reserved = 0;
    value->typeName = typeName;
    value->release = xuInstanceReleaseSlot;
    value->isA = xuInstanceIsASlot;
    value->refCount = 1;
    value->objectType = objectType;
    value->reserved2 = 0;
    value->realDestroy = realDestroy;
}

void *xuInstanceRetain(void *value)
{
    if (value != NULL)
        __atomic_add_fetch(&((XUInstance *)value)->refCount, 1, __ATOMIC_ACQ_REL);
    return value;
}

XUStatus xuInstanceRelease(void *value)
{
    if (value == NULL)
        return XU_OK;
    return ((XUInstance *)value)->release(value);
}

XUBoolean xuInstanceIsA(const void *value, const char *typeName)
{
    if (value == NULL)
        return FALSE;
    const XUInstance *v = (const XUInstance *)value;
    return v->isA((void *)v, typeName);
}

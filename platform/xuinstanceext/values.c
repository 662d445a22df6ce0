/*
 * values.c - typed values: booleans, integers, doubles and characters held
 * in one field after the instance header, each allocated from the caller's
 * pool and given back to it when the last reference goes.
 */
#include "values.h"

#include "xum.h"

/* Builds small reference-counted values and frees them again. A constructor generated by the macro
   has typedAlloc check the pool, take a cleared block and fill in the header, and then stores the
   value and the pool itself. The header carries this destroy function, which finds the pool in the
   value and returns the block to it. That works for all the types only while their pool field sits
   at the same offset as in XUInt64Instance. */
static XUStatus typedDestroy(void *self)
{
    /* Every typed value keeps its pool at the same place. */
    XUPoolh pool = ((XUInt64Instance *)self)->pool;
    return xumRelease(pool, self);
}

/* Writes the status on every path; a caller without a status pointer gets a local one, so the code
   below need not test for it. */
static void *typedAlloc(XUPoolh pool, size_t size, const char *typeName, uint32_t objectType,
                        XUStatus *status)
{
    XUStatus dummy;
    if (status == NULL)
        status = &dummy;
    if (pool == NULL) {
        *status = XU_ARGERROR;
        return NULL;
    }
    XUInstance *v = (XUInstance *)xumAlloc(pool, size, XU_MEM_ZERO);
    if (v == NULL) {
        *status = XU_NOMEM;
        return NULL;
    }
    /* The pool field is still zero after this, so the constructor must set it before the value can
       be released. */
    xuInstanceInit(v, typeName, objectType, typedDestroy);
    *status = XU_OK;
    return v;
}

/* Name must have the fields instanceValue and pool. A failed allocation returns NULL with the
   status typedAlloc set. */
#define XU_TYPED_NEW(fn, Name, Type, typeName, objectType)                                       \
    static void *fn(XUPoolh pool, Type value, XUStatus *status)                                  \
    {                                                                                            \
        Name *v = (Name *)typedAlloc(pool, sizeof(Name), typeName, objectType, status);          \
        if (v != NULL) {                                                                         \
            v->instanceValue = value;                                                            \
            v->pool = pool;                                                                      \
        }                                                                                        \
        return v;                                                                                \
    }

/* The boolean is stored as given, not reduced to 0 or 1; onBoolean in xuinstjson.cc does that
   before it calls. */
XU_TYPED_NEW(newBoolean, XUBooleanInstance, XUBoolean, XU_TYPE_BOOLEAN, XU_OBJTYPE_BOOLEAN)
XU_TYPED_NEW(newInt32, XUInt32Instance, int32_t, XU_TYPE_INT32, XU_OBJTYPE_INT32)
XU_TYPED_NEW(newInt64, XUInt64Instance, int64_t, XU_TYPE_INT64, XU_OBJTYPE_INT64)
XU_TYPED_NEW(newUInt32, XUUInt32Instance, uint32_t, XU_TYPE_UINT32, XU_OBJTYPE_UINT32)
XU_TYPED_NEW(newUInt64, XUUInt64Instance, uint64_t, XU_TYPE_UINT64, XU_OBJTYPE_UINT64)
XU_TYPED_NEW(newDouble, XUDoubleInstance, double, XU_TYPE_DOUBLE, XU_OBJTYPE_DOUBLE)
XU_TYPED_NEW(newChar, XUCharInstance, XUChar, XU_TYPE_CHAR, XU_OBJTYPE_CHAR)

static const XUInstanceService service = {
    .instanceNewBoolean = newBoolean,
    .instanceNewInt32 = newInt32,
    .instanceNewInt64 = newInt64,
    .instanceNewUInt32 = newUInt32,
    .instanceNewUInt64 = newUInt64,
    .instanceNewDouble = newDouble,
    .instanceNewChar = newChar,
    .instanceIsA = xuInstanceIsA,
    .instanceRelease = xuInstanceRelease,
    .instanceRetain = xuInstanceRetain,
    .instanceReleaseSlot = xuInstanceReleaseSlot,
    .instanceIsASlot = xuInstanceIsASlot,
};

const XUInstanceService *xuInstanceServiceTable(void) { return &service; }

/*
 * xuinstanceext.h - the typed-value extension "xuinstance" and the typed
 * values it makes.
 *
 * A typed value is an instance value (xuinstance.h) whose payload sits in
 * one field, instanceValue, right after the 56-byte header: readers test the
 * type by name and read instanceValue directly. The value lives in the pool
 * it was made in and goes back to it when its last reference is released.
 *
 * The constructors take no extension handle: (pool, value, &status) returns
 * the new value with one reference, or NULL with the status set (status may
 * be NULL). The same operations are handed out as one table,
 * XUInstanceService, which the dictionary extension offers too as the
 * "instance service" of every dictionary.
 */
#ifndef XUINSTANCEEXT_H
#define XUINSTANCEEXT_H

#include "xuext.h"
#include "xuinstance.h"

#ifdef __cplusplus
extern "C" {
#endif

/* objectType of the typed values. */
#define XU_OBJTYPE_BOOLEAN 0x101u
#define XU_OBJTYPE_INT32 0x102u
#define XU_OBJTYPE_INT64 0x103u
#define XU_OBJTYPE_UINT32 0x104u
#define XU_OBJTYPE_UINT64 0x105u
#define XU_OBJTYPE_DOUBLE 0x106u
#define XU_OBJTYPE_CHAR 0x107u

#define XU_TYPED_VALUE(Name, Type)                                                               \
    typedef struct Name {                                                                        \
        XUInstanceHdr header;                                                                    \
        Type instanceValue; /* 56 */                                                             \
        XUPoolh pool;       /* where the value lives */                                          \
    } Name;                                                                                      \
    XU_STATIC_ASSERT(offsetof(Name, instanceValue) == 56, #Name " payload follows the header")

XU_TYPED_VALUE(XUBooleanInstance, XUBoolean);
XU_TYPED_VALUE(XUInt32Instance, int32_t);
XU_TYPED_VALUE(XUInt64Instance, int64_t);
XU_TYPED_VALUE(XUUInt32Instance, uint32_t);
XU_TYPED_VALUE(XUUInt64Instance, uint64_t);
XU_TYPED_VALUE(XUDoubleInstance, double);
XU_TYPED_VALUE(XUCharInstance, XUChar);

#undef XU_TYPED_VALUE

/*
 * The typed-value operations, in slot order. Two pairs are one slot under
 * two names: instanceNewInt32 = instanceCreateInt (a 32-bit integer value),
 * instanceIsA = instanceIsType.
 *   instanceNew*      (pool, value, &status) -> new value, one reference;
 *                     NULL pool: NULL with XU_ARGERROR; no memory: XU_NOMEM
 *   instanceIsA       (value, type name) -> TRUE when the value is of that
 *                     type; FALSE for NULL
 *   instanceRelease   (value) -> drop one reference through the value's own
 *                     release slot; NULL: XU_OK
 *   instanceRetain    (value) -> one more reference; returns the value
 *   instanceReleaseSlot, instanceIsASlot: the shared header slots, for
 *                     records whose header is filled by hand (count 1,
 *                     realDestroy at 0; type test by typeName)
 */
#define XU_INSTANCE_SERVICE_SLOTS                                                                \
    void *(*instanceNewBoolean)(XUPoolh pool, XUBoolean value, XUStatus *status);                \
    union {                                                                                      \
        void *(*instanceNewInt32)(XUPoolh pool, int32_t value, XUStatus *status);                \
        void *(*instanceCreateInt)(XUPoolh pool, int32_t value, XUStatus *status);               \
    };                                                                                           \
    void *(*instanceNewInt64)(XUPoolh pool, int64_t value, XUStatus *status);                    \
    void *(*instanceNewUInt32)(XUPoolh pool, uint32_t value, XUStatus *status);                  \
    void *(*instanceNewUInt64)(XUPoolh pool, uint64_t value, XUStatus *status);                  \
    void *(*instanceNewDouble)(XUPoolh pool, double value, XUStatus *status);                    \
    void *(*instanceNewChar)(XUPoolh pool, XUChar value, XUStatus *status);                      \
    union {                                                                                      \
        XUBoolean (*instanceIsA)(const void *value, const char *typeName);                       \
        XUBoolean (*instanceIsType)(const void *value, const char *typeName);                    \
    };                                                                                           \
    XUStatus (*instanceRelease)(void *value);                                                    \
    void *(*instanceRetain)(void *value);                                                        \
    XUStatus (*instanceReleaseSlot)(void *self);                                                 \
    XUBoolean (*instanceIsASlot)(void *self, const char *typeName)

typedef struct XUInstanceService {
    XU_INSTANCE_SERVICE_SLOTS;
} XUInstanceService;

/* The "xuinstance" extension: the operations as slots after the pool, then
 * the same operations as one table to hand on. */
typedef struct XUInstanceExt {
    XUExtBase base;
    XU_INSTANCE_SERVICE_SLOTS;
    const XUInstanceService *instanceService;
} XUInstanceExt;
XU_STATIC_ASSERT(offsetof(XUInstanceExt, instanceNewBoolean) == 80, "slots follow the pool");
XU_STATIC_ASSERT(offsetof(XUInstanceExt, instanceService) ==
                     80 + sizeof(XUInstanceService),
                 "the slots have the table's layout");

#ifdef __cplusplus
}
#endif

#endif /* XUINSTANCEEXT_H */

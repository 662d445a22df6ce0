/*
 * xuinstance.h - instance values: reference-counted objects shared between
 * extensions (strings, arrays, dictionaries, typed values, bundles).
 *
 * Every value begins with XUInstanceHdr (xu.h): a type name answered by isA,
 * a 64-bit reference count that holders raise with gvAtomicAdd or
 * xuInstanceRetain, and release in the third slot, which calls realDestroy
 * when the count reaches 0. The helpers below are one static library linked
 * into each stand-in, so a value made by one is usable by another through
 * its header slots alone.
 */
#ifndef XUINSTANCE_H
#define XUINSTANCE_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef XUInstanceHdr XUInstance;

/* Type names of the typed values. */
#define XU_TYPE_STRING "XUString"
#define XU_TYPE_U8STRING "XUU8String"
#define XU_TYPE_BOOLEAN "XUBooleanInstance"
#define XU_TYPE_INT32 "XUInt32Instance"
#define XU_TYPE_INT64 "XUInt64Instance"
#define XU_TYPE_UINT32 "XUUInt32Instance"
#define XU_TYPE_UINT64 "XUUInt64Instance"
#define XU_TYPE_DOUBLE "XUDoubleInstance"
#define XU_TYPE_CHAR "XUCharInstance"
#define XU_TYPE_ARRAY "XUArray"
#define XU_TYPE_DICTIONARY "XUDictionary"
#define XU_TYPE_EVENT "XUEventInstance"

/* Fill a header: count 1, the shared release and type test. typeName must
 * outlive the value (static text). */
void xuInstanceInit(XUInstance *value, const char *typeName, uint32_t objectType,
                    XUStatus (*realDestroy)(void *self));

/* One more reference; returns the value. NULL is passed through. */
void *xuInstanceRetain(void *value);

/* Drop one reference through the value's own release slot. NULL: XU_OK. */
XUStatus xuInstanceRelease(void *value);

/* The type test through the value's own slot; FALSE for NULL. */
XUBoolean xuInstanceIsA(const void *value, const char *typeName);

/* The shared slots, for values that fill their header by hand. */
XUStatus xuInstanceReleaseSlot(void *self);
XUBoolean xuInstanceIsASlot(void *self, const char *typeName);

#ifdef __cplusplus
}
#endif

#endif /* XUINSTANCE_H */

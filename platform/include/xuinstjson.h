/*
 * xuinstjson.h - the JSON reader "xuinstjson": JSON text to instance values.
 *
 * instjsonParse (ext, pool, bytes, count, f1..f6, &value, NULL, NULL): the
 * UTF-8 text (RFC 8259, one document) becomes one instance value made in
 * pool, owned by the caller (release it through its destroy slot):
 *   object  -> dictionary (xudictionary.h), members in order; a repeated
 *              name keeps its last value
 *   array   -> array (xuarray.h)
 *   string  -> "XUString"
 *   number  -> "XUInt32Instance" when it is an integer that fits 32 bits,
 *              "XUInt64Instance" for a larger integer that fits 64 bits,
 *              else "XUDoubleInstance"
 *   true, false -> "XUBooleanInstance"
 *   null    -> a "XUNullInstance" (a header alone)
 * The six flag bytes are accepted and have no meaning here. Failures: the
 * statuses of xuejson.h for text that is not JSON (with *value untouched),
 * XU_ARGERROR for NULL arguments, XU_NOMEM.
 */
#ifndef XUINSTJSON_H
#define XUINSTJSON_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XU_TYPE_NULL "XUNullInstance"
#define XU_OBJTYPE_NULL 0x120u

typedef struct XUInstJsonExt {
    XUExtBase base;
    XUStatus (*instjsonParse)(struct XUInstJsonExt *ext, XUPoolh pool, const void *bytes,
                              size_t count, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t f4,
                              uint8_t f5, uint8_t f6, void **value, void *reserved1,
                              void *reserved2);
} XUInstJsonExt;
XU_STATIC_ASSERT(offsetof(XUInstJsonExt, instjsonParse) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUINSTJSON_H */

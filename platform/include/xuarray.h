/*
 * xuarray.h - the array extension "xuarray" and its array values.
 *
 * An array is an instance value (type "XUArray") holding other instance
 * values in order. Its elements and count are read directly; changes go
 * through the operations, which the array carries after its fields and the
 * extension offers as slots too (the same functions: callers holding only
 * the array and callers holding the extension reach them alike).
 *
 * Ownership: the array holds one reference to each element. Appending
 * retains the value; the caller keeps its own reference. Releasing the
 * array's last reference releases every element in order, then frees the
 * array to its pool. Reading an element gives no new reference.
 *
 * An array is not locked: callers that share one across threads lock around
 * their changes.
 */
#ifndef XUARRAY_H
#define XUARRAY_H

#include "xuext.h"
#include "xuinstance.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XU_OBJTYPE_ARRAY 0x110u

typedef struct XUArray XUArray;

/*
 * Operations, in slot order (array first in each):
 *   arrayAppend    (array, value) -> XU_OK, the value retained at the end;
 *                  NULL array or value, or the array itself: XU_ARGERROR;
 *                  XU_NOMEM when the array cannot grow (array unchanged)
 *   arrayAppendAll (array, source) -> every element of source appended in
 *                  order, each retained; all or nothing (XU_NOMEM leaves the
 *                  array unchanged); source may be the array itself; an
 *                  element that is the array itself: XU_ARGERROR
 *   arrayGet       (array, index, &value) -> XU_OK and the element (no new
 *                  reference); index at or past the count: XU_NOTFOUND
 *   arrayCount     (array) -> the element count; 0 for NULL
 */
#define XU_ARRAY_OPS                                                                             \
    XUStatus (*arrayAppend)(XUArray * array, void *value);                                       \
    XUStatus (*arrayAppendAll)(XUArray * array, const XUArray *source);                          \
    XUStatus (*arrayGet)(const XUArray *array, size_t index, void **value);                      \
    size_t (*arrayCount)(const XUArray *array)

struct XUArray {
    XUInstanceHdr header; /* "XUArray"; release is the destroy slot */
    void **elements;      /* 56: count values in order */
    size_t count;         /* 64 */
    size_t capacity;      /* 72: room in elements */
    XUPoolh pool;         /* 80: the array and its element block live here */
    XU_ARRAY_OPS;         /* 88 */
};
XU_STATIC_ASSERT(offsetof(XUArray, elements) == 56, "elements follow the header");
XU_STATIC_ASSERT(offsetof(XUArray, count) == 64, "count at 64");
XU_STATIC_ASSERT(offsetof(XUArray, arrayAppend) == 88, "operations at 88");

/* The "xuarray" extension. arrayCreate (ext, pool, initial, &array): a new
 * empty array with room for initial elements, one reference, in pool (NULL
 * ext, pool or out: XU_ARGERROR; XU_NOMEM). *array is set only on success. */
typedef struct XUArrayExt {
    XUExtBase base;
    XUStatus (*arrayCreate)(struct XUArrayExt *ext, XUPoolh pool, size_t initial,
                            XUArray **array);
    XU_ARRAY_OPS;
} XUArrayExt;
XU_STATIC_ASSERT(offsetof(XUArrayExt, arrayCreate) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUARRAY_H */

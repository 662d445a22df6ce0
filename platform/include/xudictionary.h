/*
 * xudictionary.h - the dictionary extension "xudictionary" and its
 * dictionary values.
 *
 * A dictionary is an instance value (type "XUDictionary") mapping keys to
 * instance values, in insertion order. Keys are XUChar texts compared unit
 * by unit (case matters); the UTF-8 and narrow forms are decoded to XUChar
 * first, and a string key is taken as its text (stg, len): XUChar for
 * "XUString", UTF-8 bytes for "XUU8String".
 *
 * Ownership: setting a key retains the value (the caller keeps its own
 * reference); replacing or removing a key, and releasing the dictionary's
 * last reference, release the value the dictionary held. Getting gives no
 * new reference: a reader that keeps the value raises its count itself.
 *
 * Each dictionary carries its pool (where it lives, and where callers make
 * the values they store) and the instance service (typed-value constructors,
 * xuinstanceext.h). Its operations follow its fields; the extension offers
 * the same functions as slots. Several names of one operation share a slot.
 *
 * A dictionary is not locked: callers that share one across threads lock
 * around it. Changing a dictionary from inside its own enumeration answers
 * XU_LOCKBUSY.
 */
#ifndef XUDICTIONARY_H
#define XUDICTIONARY_H

#include "xuext.h"
#include "xuinstance.h"
#include "xuinstanceext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XU_OBJTYPE_DICTIONARY 0x111u

/* Creation flags: 1 is what every caller passes; no other bit is defined. */
#define XU_DICT_DEFAULT 1

struct _XUString;
typedef struct XUDictionary XUDictionary;

/* Enumeration visitor: a nonzero return stops the walk. */
typedef int (*XUDictVisitor)(const XUChar *key, size_t units, void *value, void *ctx);

/*
 * Operations, in slot order (dictionary first in each). Common answers: a
 * NULL dictionary, a NULL key with a nonzero length or a NULL out pointer:
 * XU_ARGERROR (FALSE for the boolean forms); a NULL value to set, a value
 * that is not an instance value, or the dictionary itself: XU_ARGERROR, the
 * dictionary unchanged; XU_NOMEM leaves it unchanged. A lookup that misses
 * sets *value to NULL.
 *
 * By XUChar key (text, length in units):
 *   xudGet = dictGetT = dictGetByName (d, key, units, &value)
 *            -> XU_OK with the value; XU_NOTFOUND (0x803fc065) when absent
 *   xudSet = dictSetByName (d, key, units, value) -> XU_OK; a present key's
 *            value is replaced
 *   xudContains (d, key, units, &present) -> XU_OK, present TRUE/FALSE
 *   xudRemove (d, key, units) -> XU_OK; XU_NOTFOUND when absent
 * By UTF-8 key (bytes, byte count; ill-formed UTF-8 matches nothing and is
 * refused by set with XU_BADINPUT):
 *   dictGetU8 (d, key, bytes, &value) -> TRUE with the value, else FALSE
 *   dictSetU8 (d, key, bytes, value) -> status, as xudSet
 *   dictContainsU8 (d, key, bytes) -> TRUE when present
 *   dictRemoveU8 (d, key, bytes) -> status, as xudRemove
 * By string key ("XUString" or "XUU8String" value; anything else is not a
 * key: FALSE or XU_ARGERROR):
 *   dictGet (d, key, &value) -> TRUE with the value, else FALSE
 *   dictSet (d, key, value) -> status; dictContains (d, key) -> XUBoolean;
 *   dictRemove (d, key) -> status
 * Narrow text:
 *   dictPutText (d, name, nameBytes, value, valueBytes) -> status: stores
 *            the value text (UTF-8 bytes) under the name as a "XUU8String"
 *            value laid out as string values are (bytes at offset 72,
 *            NUL-terminated, byte count at 80), replacing a present name
 * Reading in insertion order:
 *   dictCount (d) -> the number of keys (0 for NULL)
 *   dictEntryAt (d, index, &key, &units, &value) -> XU_OK; XU_NOTFOUND past
 *            the end; the key text stays valid until the key is removed
 *   dictEnumerate (d, visit, ctx) -> XU_OK after visiting every entry (or
 *            until visit returns nonzero)
 */
#define XU_DICTIONARY_OPS                                                                        \
    union {                                                                                      \
        XUStatus (*xudGet)(XUDictionary * d, const XUChar *key, size_t units, void **value);     \
        XUStatus (*dictGetT)(XUDictionary * d, const XUChar *key, size_t units, void **value);   \
        XUStatus (*dictGetByName)(XUDictionary * d, const XUChar *key, size_t units,             \
                                  void **value);                                                 \
    };                                                                                           \
    union {                                                                                      \
        XUStatus (*xudSet)(XUDictionary * d, const XUChar *key, size_t units, void *value);      \
        XUStatus (*dictSetByName)(XUDictionary * d, const XUChar *key, size_t units,             \
                                  void *value);                                                  \
    };                                                                                           \
    XUStatus (*xudContains)(XUDictionary * d, const XUChar *key, size_t units,                   \
                            XUBoolean *present);                                                 \
    XUStatus (*xudRemove)(XUDictionary * d, const XUChar *key, size_t units);                    \
    XUBoolean (*dictGetU8)(XUDictionary * d, const char *key, size_t bytes, void **value);       \
    XUStatus (*dictSetU8)(XUDictionary * d, const char *key, size_t bytes, void *value);         \
    XUBoolean (*dictContainsU8)(XUDictionary * d, const char *key, size_t bytes);                \
    XUStatus (*dictRemoveU8)(XUDictionary * d, const char *key, size_t bytes);                   \
    XUBoolean (*dictGet)(XUDictionary * d, const struct _XUString *key, void **value);           \
    XUStatus (*dictSet)(XUDictionary * d, const struct _XUString *key, void *value);             \
    XUBoolean (*dictContains)(XUDictionary * d, const struct _XUString *key);                    \
    XUStatus (*dictRemove)(XUDictionary * d, const struct _XUString *key);                       \
    XUStatus (*dictPutText)(XUDictionary * d, const char *name, size_t nameBytes,                \
                            const char *value, size_t valueBytes);                               \
    size_t (*dictCount)(const XUDictionary *d);                                                  \
    XUStatus (*dictEntryAt)(const XUDictionary *d, size_t index, const XUChar **key,             \
                            size_t *units, void **value);                                        \
    XUStatus (*dictEnumerate)(XUDictionary * d, XUDictVisitor visit, void *ctx)

struct XUDictionary {
    XUInstanceHdr header;                     /* "XUDictionary"; release is destroy */
    XUPoolh pool;                             /* 56: the dictionary's pool */
    const XUInstanceService *instanceService; /* 64: typed-value constructors */
    size_t count;                             /* 72: keys held */
    uint32_t flags;                           /* 80: creation flags */
    uint32_t reserved;
    XU_DICTIONARY_OPS; /* 88 */
    void *impl;        /* the extension's own */
};
XU_STATIC_ASSERT(offsetof(XUDictionary, pool) == 56, "pool follows the header");
XU_STATIC_ASSERT(offsetof(XUDictionary, instanceService) == 64, "instance service at 64");
XU_STATIC_ASSERT(offsetof(XUDictionary, xudGet) == 88, "operations at 88");

/* The "xudictionary" extension.
 *   xudCreate = dictionaryCreate (ext, pool, flags, &d): a new empty
 *       dictionary with one reference, living in pool; flags 0 or
 *       XU_DICT_DEFAULT (others, NULL ext, pool or out: XU_ARGERROR);
 *       *d is set only on success
 *   instanceService: the typed-value constructors, as every dictionary
 *       carries them; its release and type-test slots are the header slots
 *       for records that callers fill by hand */
typedef struct XUDictionaryExt {
    XUExtBase base;
    union {
        XUStatus (*xudCreate)(struct XUDictionaryExt *ext, XUPoolh pool, int flags,
                              XUDictionary **d);
        XUStatus (*dictionaryCreate)(struct XUDictionaryExt *ext, XUPoolh pool, int flags,
                                     XUDictionary **d);
    };
    const XUInstanceService *instanceService;
    XU_DICTIONARY_OPS;
} XUDictionaryExt;
XU_STATIC_ASSERT(offsetof(XUDictionaryExt, xudCreate) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUDICTIONARY_H */

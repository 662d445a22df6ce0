/*
 * dictionary.h - the Dictionary class of xuscript.lang: its instance and
 * entry layouts, the collated tree's operations table, and the runtime
 * slots through which generated code, packages and other classes use
 * dictionaries.
 *
 * Entries live in a tree of the "xueavl" extension: keyed by code unit
 * without a Collator, by the Collator's collation with one (the walks of
 * collatedTreeOps). Each entry holds one reference to its key String (a
 * private String, never handed out, that entries may share) and one to its
 * value.
 *
 * Plain C. Objects handed out by the slots carry one reference and are not
 * autoreleased.
 */
#ifndef XUSC_DICTIONARY_H
#define XUSC_DICTIONARY_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xueavl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUScriptCollator XUScriptCollator;

/* The declared members, then the tree extension the tree came from (the
 * slots without a context reach the tree through it). */
typedef struct XUScriptDictionary {
    XUScriptObject object;
    void *avlTree;              /* NULL after destruction or a failed reset */
    XUScriptUnsigned count;
    XUScriptCollator *collator; /* retained; NULL for code-unit order */
    XUAvlExt *avl;
} XUScriptDictionary;

/* One key: seven words shared with the tree and with dictionaryNextEntry. */
typedef struct XUScriptDictionaryEntry {
    uintptr_t left;            /* tree-owned links */
    uintptr_t right;
    const XUChar *keyText;     /* the key String's text */
    uint32_t keyUnits;
    void *collation;           /* the Collator's handle, or NULL */
    XUScriptObject *key;       /* String, one reference */
    XUScriptObject *value;     /* one reference, or NULL */
} XUScriptDictionaryEntry;
XU_STATIC_ASSERT(sizeof(XUScriptDictionaryEntry) == 56, "an entry is seven words");
XU_STATIC_ASSERT(offsetof(XUScriptDictionaryEntry, keyText) == 16, "key in the third word");

/* The walks over collated keys, for trees of key kind 0. */
extern const XUAvlOps collatedTreeOps;

/* ------------------------------------------------------ runtime slots */

XUScriptObject *dictionaryNew(XUScriptContext *context, XUStatus *status);
XUScriptObject *dictionaryNewWithCollator(XUScriptContext *context, XUScriptObject *collator,
                                          XUStatus *status);
XUBoolean dictionaryGetObject(XUScriptObject *dictionary, const XUChar *key, XUStrSize length,
                              XUScriptObject **object);
XUStatus dictionarySetObject(XUScriptContext *context, XUScriptObject *dictionary,
                             const XUChar *key, XUStrSize length, XUScriptObject *object);
XUStatus dictionaryRemoveKey(XUScriptContext *context, XUScriptObject *dictionary,
                             const XUChar *key, XUStrSize length);
/* New ObjectArrays of the keys (fresh String copies) or of the values, in
 * key order. */
XUScriptObject *dictionaryKeys(XUScriptContext *context, XUScriptObject *dictionary,
                               XUStatus *status);
XUScriptObject *dictionaryObjects(XUScriptContext *context, XUScriptObject *dictionary,
                                  XUStatus *status);
/* The first entry (entry NULL) or the one after entry; NULL after the last. */
void *dictionaryNextEntry(XUScriptContext *context, XUScriptObject *dictionary, void *entry);

#ifdef __cplusplus
}

/* dictionarySetObject with a key String of the caller's own making that no
 * one changes: a new entry holds a reference to it instead of a copy, so
 * entries of many dictionaries may share one. With adopt the dictionary
 * takes over the caller's reference to the object (on failure the caller
 * keeps it). */
XUStatus dictionarySetObjectKeyed(XUScriptContext *context, XUScriptObject *dictionary,
                                  XUScriptObject *key, XUScriptObject *object, bool adopt);
#endif

#endif /* XUSC_DICTIONARY_H */

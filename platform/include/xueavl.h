/*
 * xueavl.h - the balanced-tree extension "xueavl": threaded AVL trees over
 * entries the caller allocates.
 *
 * An entry starts with two link words (left, right) owned by the tree; the
 * key lies at the descriptor's key offset as {const XUChar *text; uint32_t
 * units; void *collation} (XUAvlKey). A link is an entry pointer with flag
 * bits: XUAVL_TALL (this side one level taller) and XUAVL_THREAD (the
 * pointer is the in-order predecessor (left) or successor (right), 0 at the
 * ends).
 *
 * Key kind XUAVL_KEY_XUCHAR: the tree orders keys by code unit, a shorter
 * key before its extensions. Key kind XUAVL_KEY_OPS: the descriptor's
 * operations table does the walks; the tree calls its first four entries,
 * or the four locked ones when the descriptor asks the tree to serialise
 * (XUAVL_SERIALISE), with the tree's lock in the record.
 *
 * A tree handle starts with its record (xueavlRecord); the walks take the
 * record. avlInsert is for keys avlFind did not find; it returns the entry
 * or an existing equal one. avlTakeAll empties the tree and chains every
 * entry in key order through its second word, NULL-terminated. avlDestroy
 * frees the tree, never the entries.
 */
#ifndef XUEAVL_H
#define XUEAVL_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUAVL_TALL 1u
#define XUAVL_THREAD 2u

#define XUAVL_KEY_OPS 0u
#define XUAVL_KEY_XUCHAR 14u

/* Descriptor word 4: 1 the caller serialises, 2 the tree takes its lock. */
#define XUAVL_CALLER_SERIALISES 1u
#define XUAVL_SERIALISE 2u

typedef struct XUAvlKey {
    const XUChar *text;
    uint32_t units;
    void *collation;
} XUAvlKey;
XU_STATIC_ASSERT(sizeof(XUAvlKey) == 24, "a key is three words");

typedef struct XUAvlTreeRecord {
    void *root;
    int32_t keyOffset;
    XULockh lock; /* NULL unless the tree serialises */
} XUAvlTreeRecord;

typedef struct XUAvlOps {
    void *(*insert)(XUAvlTreeRecord *tree, void *entry);
    void *(*find)(XUAvlTreeRecord *tree, const void *key);
    void *(*findNear)(XUAvlTreeRecord *tree, const void *key, void **pred, void **succ);
    void *(*remove)(XUAvlTreeRecord *tree, const void *key);
    void *(*insertLocked)(XUAvlTreeRecord *tree, void *entry);
    void *(*findLocked)(XUAvlTreeRecord *tree, const void *key);
    void *(*findNearLocked)(XUAvlTreeRecord *tree, const void *key, void **pred, void **succ);
    void *(*removeLocked)(XUAvlTreeRecord *tree, const void *key);
} XUAvlOps;

typedef struct XUAvlDescriptor {
    uint32_t version;   /* 1 */
    uint32_t keyOffset; /* byte offset of the key in an entry */
    uint32_t keyKind;   /* XUAVL_KEY_XUCHAR or XUAVL_KEY_OPS */
    uint32_t serialise; /* XUAVL_CALLER_SERIALISES or XUAVL_SERIALISE */
    const XUAvlOps *ops;
    void *reserved;     /* NULL */
} XUAvlDescriptor;
XU_STATIC_ASSERT(sizeof(XUAvlDescriptor) == 32, "four words then two pointers");

typedef struct XUAvlTree XUAvlTree;

typedef struct XUAvlExt {
    XUExtBase base;
    XUAvlTree *(*avlCreateTree)(struct XUAvlExt *ext, const XUAvlDescriptor *desc, void *reserved,
                                const char *name);
    void *(*avlFind)(XUAvlTreeRecord *tree, const void *key);
    void *(*avlInsert)(XUAvlTreeRecord *tree, void *entry);
    void *(*avlRemove)(XUAvlTreeRecord *tree, const void *key);
    void *(*avlFirst)(XUAvlTreeRecord *tree);
    void *(*avlNext)(void *entry);
    void *(*avlTakeAll)(XUAvlTree *tree, int flags);
    void (*avlDestroy)(XUAvlTree *tree);
} XUAvlExt;
XU_STATIC_ASSERT(offsetof(XUAvlExt, avlCreateTree) == 80, "slots follow the pool");

static inline XUAvlTreeRecord *xueavlRecord(XUAvlTree *tree) { return (XUAvlTreeRecord *)tree; }

#ifdef __cplusplus
}
#endif

#endif /* XUEAVL_H */

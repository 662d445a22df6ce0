/*
 * dictionary_tree.cc - the operations table of collated dictionaries: the
 * threaded AVL walks with the Collator's comparison, plain and under the
 * tree's lock.
 */
#include "dictionary.h"

#include "xueavl_threaded.hh"
#include "xunls.h"

namespace {

/* Code-unit order, also when a collation cannot answer: one order for the
 * whole walk keeps the tree consistent. */
int unitOrder(const XUAvlKey *a, const XUAvlKey *b)
{
    // Only the shared prefix is compared unit by unit, so the loop never reads past the shorter
    // text.
    uint32_t n = a->units < b->units ? a->units : b->units;
    for (uint32_t i = 0; i < n; ++i) {
        if (a->text[i] != b->text[i])
            return a->text[i] < b->text[i] ? -1 : 1;
    }
    // With an equal prefix the shorter key sorts first: for "ab" and "abc" n is 2, both units
    // match, and 2 < 3 gives -1. Zero needs equal length as well as equal units.
    return a->units < b->units ? -1 : a->units > b->units ? 1 : 0;
}

/* The collation of the searching (or new) key decides. */
int collate(const void *key, const void *entryKey)
{
    const auto *a = static_cast<const XUAvlKey *>(key);
    const auto *b = static_cast<const XUAvlKey *>(entryKey);
    auto *collator = static_cast<XUNlsCollator *>(a->collation);
    if (collator != nullptr && collator->compare != nullptr) {
        int32_t result = 0;
        // Lengths go to the collator in bytes, two for each unit, so a key of 3 units passes 6. A
        // result of 0 makes the keys equal to the walk even if their units differ.
        if (collator->compare(collator, a->text, size_t(a->units) * 2, b->text,
                              size_t(b->units) * 2, 0, &result) == XU_OK)
            return result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    return unitOrder(a, b);
}

using Walk = xueavl_threaded::Walk<int (*)(const void *, const void *)>;
Walk walkOf(XUAvlTreeRecord *tree) { return Walk(tree->keyOffset, collate); }

/* The tree's lock for one walk, released on every way out. */
class Held {
public:
    // After construction a null lock_ means there is nothing to release: the tree has no lock, or
    // getting it did not return XU_OK.
    Held(XUAvlTreeRecord *tree, int mode) : lock_(tree->lock)
    {
        if (lock_ != nullptr && xutLockGet(lock_, mode, TRUE) != XU_OK)
            lock_ = nullptr;
    }
    ~Held()
    {
        if (lock_ != nullptr)
            xutLockRelease(lock_);
    }
    // A copy would release the same lock a second time.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    XULockh lock_;
};

void *collatedInsert(XUAvlTreeRecord *tree, void *entry)
{
    return tree == nullptr || entry == nullptr ? nullptr : walkOf(tree).insert(tree->root, entry);
}

void *collatedFind(XUAvlTreeRecord *tree, const void *key)
{
    return tree == nullptr || key == nullptr ? nullptr : walkOf(tree).find(tree->root, key);
}

void *collatedFindNear(XUAvlTreeRecord *tree, const void *key, void **pred, void **succ)
{
    if (tree == nullptr || key == nullptr) {
        // Both neighbours are cleared, so a caller that reads them after a null result finds no
        // stale pointers.
        if (pred != nullptr)
            *pred = nullptr;
        if (succ != nullptr)
            *succ = nullptr;
        return nullptr;
    }
    return walkOf(tree).findNear(tree->root, key, pred, succ);
}

void *collatedRemove(XUAvlTreeRecord *tree, const void *key)
{
    return tree == nullptr || key == nullptr ? nullptr : walkOf(tree).remove(tree->root, key);
}

void *collatedInsertLocked(XUAvlTreeRecord *tree, void *entry)
{
    // This test has to come before Held, whose constructor reads tree->lock.
    if (tree == nullptr)
        return nullptr;
    // The return value is computed before held is destroyed, so the whole walk runs ahead of the
    // release.
    Held held(tree, XU_LOCK_EXCLUSIVE);
    return collatedInsert(tree, entry);
}

void *collatedFindLocked(XUAvlTreeRecord *tree, const void *key)
{
    if (tree == nullptr)
        return nullptr;
    Held held(tree, XU_LOCK_SHARED);
    return collatedFind(tree, key);
}

void *collatedFindNearLocked(XUAvlTreeRecord *tree, const void *key, void **pred, void **succ)
{
    // The null tree still goes through the plain version, which clears pred and succ.
    if (tree == nullptr)
        return collatedFindNear(tree, key, pred, succ);
    Held held(tree, XU_LOCK_SHARED);
    return collatedFindNear(tree, key, pred, succ);
}

void *collatedRemoveLocked(XUAvlTreeRecord *tree, const void *key)
{
    if (tree == nullptr)
        return nullptr;
    Held held(tree, XU_LOCK_EXCLUSIVE);
    return collatedRemove(tree, key);
}

} // namespace

// The rows are positional. Find and remove have the same signature, so swapping them would compile
// without complaint.
extern "C" const XUAvlOps collatedTreeOps = {
    collatedInsert,       collatedFind,       collatedFindNear,       collatedRemove,
    collatedInsertLocked, collatedFindLocked, collatedFindNearLocked, collatedRemoveLocked,
};

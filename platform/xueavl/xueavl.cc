/*
 * xueavl.cc - the "xueavl" extension: threaded AVL trees over caller-owned
 * entries, ordered by code unit or by the caller's operations table.
 */
#include <cstring>
#include <new>

#include "xueavl.h"
#include "xueavl_threaded.hh"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xueavl");

// Callers work with the record, while desc is a private copy that decides how each call is
// dispatched.
struct XUAvlTree {
    XUAvlTreeRecord record; /* first: the handle is the record */
    XUAvlDescriptor desc;
};

namespace {

using namespace xueavl_threaded;

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

/* Code-unit order; a key sorts before its own extensions. */
int compareUnits(const void *a, const void *b)
{
    const auto *ka = static_cast<const XUAvlKey *>(a);
    const auto *kb = static_cast<const XUAvlKey *>(b);
    // Only the common length is compared unit by unit. For "ab" and "abc" n is 2, no unit differs,
    // and the lengths 2 and 3 give -1.
    uint32_t n = ka->units < kb->units ? ka->units : kb->units;
    for (uint32_t i = 0; i < n; ++i) {
        if (ka->text[i] != kb->text[i])
            return ka->text[i] < kb->text[i] ? -1 : 1;
    }
    return ka->units < kb->units ? -1 : ka->units > kb->units ? 1 : 0;
}

// Valid only for records made by avlCreateTree, because the result is used to read desc, which
// lies behind the record.
XUAvlTree *treeOf(XUAvlTreeRecord *record) { return reinterpret_cast<XUAvlTree *>(record); }

Walk<int (*)(const void *, const void *)> unitWalk(XUAvlTreeRecord *record)
{
    return {record->keyOffset, compareUnits};
}

/* Holds the tree's own lock for a code-unit tree that serialises. */
class Guard {
public:
    // A tree that does not serialise has a null lock, and the guard then does nothing.
    Guard(XUAvlTreeRecord *record, int mode) : lock_(record->lock)
    {
        if (lock_ != nullptr && xutLockGet(lock_, mode, TRUE) != XU_OK)
            lock_ = nullptr;
    }
    ~Guard()
    {
        if (lock_ != nullptr)
            xutLockRelease(lock_);
    }
    // A copy would release the same lock a second time.
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    XULockh lock_;
};

bool serialised(XUAvlTree *t) { return t->desc.serialise == XUAVL_SERIALISE; }

void *avlFind(XUAvlTreeRecord *record, const void *key)
{
    if (record == nullptr || key == nullptr)
        return nullptr;
    XUAvlTree *t = treeOf(record);
    // A table is present only for XUAVL_KEY_OPS trees. Their calls bypass Guard, so any locking is
    // left to the table's locked entries.
    if (t->desc.ops != nullptr)
        return serialised(t) ? t->desc.ops->findLocked(record, key) : t->desc.ops->find(record, key);
    // Finds can share the lock since they change no links; insert and remove rewrite links and the
    // root, and so need it exclusively. It is held until the walk has returned.
    Guard g(record, XU_LOCK_SHARED);
    return unitWalk(record).find(record->root, key);
}

void *avlInsert(XUAvlTreeRecord *record, void *entry)
{
    if (record == nullptr || entry == nullptr)
        return nullptr;
    XUAvlTree *t = treeOf(record);
    if (t->desc.ops != nullptr)
        return serialised(t) ? t->desc.ops->insertLocked(record, entry)
                             : t->desc.ops->insert(record, entry);
    Guard g(record, XU_LOCK_EXCLUSIVE);
    return unitWalk(record).insert(record->root, entry);
}

void *avlRemove(XUAvlTreeRecord *record, const void *key)
{
    if (record == nullptr || key == nullptr)
        return nullptr;
    XUAvlTree *t = treeOf(record);
    if (t->desc.ops != nullptr)
        return serialised(t) ? t->desc.ops->removeLocked(record, key)
                             : t->desc.ops->remove(record, key);
    Guard g(record, XU_LOCK_EXCLUSIVE);
    return unitWalk(record).remove(record->root, key);
}

void *avlFirst(XUAvlTreeRecord *record)
{
    return record == nullptr ? nullptr : first(record->root);
}

// Needs no tree, because the successor is reached through the entry's own links. The entry must
// therefore still be in a tree; entries from avlTakeAll are followed through their second word
// instead.
void *avlNext(void *entry) { return entry == nullptr ? nullptr : next(entry); }

void *avlTakeAll(XUAvlTree *tree, int)
{
    if (tree == nullptr)
        return nullptr;
    void *head = first(tree->record.root);
    for (void *e = head; e != nullptr;) {
        // The successor is read before this entry's links are overwritten. Rewriting them does not
        // disturb later steps, since the way to a successor runs only through entries further on
        // in the order.
        void *n = next(e);
        links(e)[0] = 0;
        links(e)[1] = reinterpret_cast<uintptr_t>(n);
        e = n;
    }
    // The tree is left empty but usable, and the entries now belong to the chain.
    tree->record.root = nullptr;
    return head;
}

// Frees the lock and the tree's own memory. Entries are not visited, so the caller may already
// have freed them.
void avlDestroy(XUAvlTree *tree)
{
    if (tree == nullptr)
        return;
    if (tree->record.lock != nullptr)
        xutLockDestroy(tree->record.lock);
    delete tree;
}

XUAvlTree *avlCreateTree(XUAvlExt *ext, const XUAvlDescriptor *desc, void *, const char *name)
{
    // The first two words of an entry are its links, so with 8-byte pointers the key may start at
    // 16 at the earliest. The upper bound keeps the later cast to int32_t from overflowing.
    if (ext == nullptr || desc == nullptr || desc->keyOffset < 2 * sizeof(void *) ||
        desc->keyOffset > INT32_MAX)
        return nullptr;
    if (desc->keyKind == XUAVL_KEY_OPS) {
        const XUAvlOps *ops = desc->ops;
        if (ops == nullptr || ops->insert == nullptr || ops->find == nullptr ||
            ops->remove == nullptr)
            return nullptr;
        // The locked entries are required only when dispatch will use them, so a plain table may
        // leave them null.
        if (desc->serialise == XUAVL_SERIALISE &&
            (ops->insertLocked == nullptr || ops->findLocked == nullptr ||
             ops->removeLocked == nullptr))
            return nullptr;
    } else if (desc->keyKind != XUAVL_KEY_XUCHAR) {
        return nullptr;
    }
    auto *tree = new (std::nothrow) XUAvlTree{};
    if (tree == nullptr)
        return nullptr;
    tree->desc = *desc;
    // Dispatch tests only whether ops is set, so a table passed along with a code-unit key must be
    // dropped here.
    if (desc->keyKind == XUAVL_KEY_XUCHAR)
        tree->desc.ops = nullptr;
    tree->record.keyOffset = static_cast<int32_t>(desc->keyOffset);
    // Both kinds of tree get the lock. Guard uses it for code-unit trees, and a table's locked
    // entries find it in the record.
    if (desc->serialise == XUAVL_SERIALISE) {
        XULockCreateParms parms{};
        XUHndlp h = ext->base.header.hndl;
        tree->record.lock = xuLockCreate(h, &parms, nullptr, name != nullptr ? name : "avl tree");
        if (tree->record.lock == nullptr) {
            delete tree;
            return nullptr;
        }
    }
    return tree;
}

// The descriptor and this function refer to each other, so one has to be declared first.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xueavl pool", sizeof(XUAvlExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

// Exported unmangled under the name the extension is loaded by. All slots are set before the
// extension is returned.
extern "C" __attribute__((visibility("default"))) XUExtensionh xueavl(XUHndlp handle,
                                                                       XUJnlh journal)
{
    auto *ext = static_cast<XUAvlExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->avlCreateTree = avlCreateTree;
    ext->avlFind = avlFind;
    ext->avlInsert = avlInsert;
    ext->avlRemove = avlRemove;
    ext->avlFirst = avlFirst;
    ext->avlNext = avlNext;
    ext->avlTakeAll = avlTakeAll;
    ext->avlDestroy = avlDestroy;
    return ext;
}

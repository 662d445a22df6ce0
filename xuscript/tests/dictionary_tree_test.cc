/*
 * dictionary_tree_test.cc - the collated tree's operations table on its
 * own: the shape after rotations, neighbours of present and absent keys,
 * removal, and the locked entries under a kernel lock.
 */
#include "dictionary_fixture.h"

#include <memory>

#include "xueavl_threaded.hh"

namespace {

using namespace dicttest;
using Entry = XUScriptDictionaryEntry;

// Drives the collated tree's operations table on a bare record, with no Dictionary object around
// it. The helpers make entries and lookup keys that carry the same text, length and collator
// handle, and the tests then compare the returned entries and the raw left and right links. The
// entries vector owns the entries; the tree merely links them.
class CollatedTreeTest : public ScriptDictionaryTest {
protected:
    void SetUp() override
    {
        // Must come first, as collator() below needs the context made there.
        ScriptDictionaryTest::SetUp();
        // The handle is borrowed from a Collator on the context's list and lives no longer than
        // that object.
        handle = reinterpret_cast<XUScriptCollator *>(collator())->collator;
        record.keyOffset = offsetof(Entry, keyText);
    }
    Entry *entry(const char16_t *key)
    {
        // The parentheses zero the new entry, so its links start at 0. The key text is not copied
        // and has to outlive the entry.
        auto e = std::make_unique<Entry>();
        e->keyText = key;
        e->keyUnits = uint32_t(std::char_traits<char16_t>::length(key));
        e->collation = handle;
        // The vector may move its pointers as it grows, but the entries stay where they are, and
        // so do the addresses linked in the tree.
        entries.push_back(std::move(e));
        return entries.back().get();
    }
    XUAvlKey key(const char16_t *text)
    {
        return {text, uint32_t(std::char_traits<char16_t>::length(text)), handle};
    }
    static uintptr_t link(Entry *e, uintptr_t flags = 0)
    {
        // The flag shares the word with the address, in bits that the alignment of an entry leaves
        // at 0.
        return reinterpret_cast<uintptr_t>(e) | flags;
    }
    XUNLSCollatep handle = nullptr;
    XUAvlTreeRecord record{};
    std::vector<std::unique_ptr<Entry>> entries;
};

TEST_F(CollatedTreeTest, AscendingInsertsRotateIntoABalancedThreadedTree)
{
    Entry *one = entry(u"1"), *two = entry(u"2"), *three = entry(u"3");
    for (Entry *e : {one, two, three})
        EXPECT_EQ(collatedTreeOps.insert(&record, e), e);
    // Without a rotation 1 would stay the root with 2 and 3 in a chain to its right; turning it
    // makes 2 the root.
    EXPECT_EQ(record.root, two);
    EXPECT_EQ(two->left, link(one));
    EXPECT_EQ(two->right, link(three));
    // A thread flag without an address marks the end of the order. With an address, as in the next
    // check, it leads to the neighbour in key order.
    EXPECT_EQ(one->left, XUAVL_THREAD);
    EXPECT_EQ(one->right, link(two, XUAVL_THREAD));
    EXPECT_EQ(three->left, link(two, XUAVL_THREAD));
    EXPECT_EQ(three->right, XUAVL_THREAD);

    /* An equal key under the collation links nothing. */
    Entry *again = entry(u"2");
    // The entry already in the tree comes back, so a caller compares the result with its own entry
    // to see whether it was linked.
    EXPECT_EQ(collatedTreeOps.insert(&record, again), two);
    EXPECT_EQ(again->left, 0u);
}

TEST_F(CollatedTreeTest, FindNearAndRemoveFollowTheCollation)
{
    Entry *a = entry(u"apple"), *b = entry(u"Banana"), *c = entry(u"cherry");
    for (Entry *e : {c, a, b})
        collatedTreeOps.insert(&record, e);
    struct Row {
        const char16_t *key;
        Entry *found, *pred, *succ;
    } rows[] = {
        {u"APPLE", a, nullptr, b},   {u"banana", b, a, c},      {u"b", nullptr, a, b},
        {u"zebra", nullptr, c, nullptr}, {u"aardvark", nullptr, nullptr, a},
    };
    for (const Row &r : rows) {
        XUAvlKey k = key(r.key);
        // Preset to their own addresses, so that an expected null must have been written. For b,
        // which is absent, the neighbours are apple and Banana.
        void *p = &p, *s = &s;
        EXPECT_EQ(collatedTreeOps.findNear(&record, &k, &p, &s), r.found) << xutest::narrow(r.key);
        EXPECT_EQ(p, r.pred) << xutest::narrow(r.key);
        EXPECT_EQ(s, r.succ) << xutest::narrow(r.key);
        EXPECT_EQ(collatedTreeOps.find(&record, &k), r.found);
    }
    XUAvlKey k = key(u"BANANA");
    EXPECT_EQ(collatedTreeOps.remove(&record, &k), b);
    // A removed entry comes back with its links cleared and is still owned by the vector.
    EXPECT_EQ(b->left, 0u);
    EXPECT_EQ(b->right, 0u);
    EXPECT_EQ(collatedTreeOps.remove(&record, &k), nullptr);
    void *p = nullptr, *s = nullptr;
    EXPECT_EQ(collatedTreeOps.findNear(&record, &k, &p, &s), nullptr);
    EXPECT_EQ(p, a) << "the neighbours close up";
    EXPECT_EQ(s, c);
    EXPECT_EQ(xueavl_threaded::next(a), c);
}

TEST_F(CollatedTreeTest, LockedEntriesTakeAndReleaseTheTreeLock)
{
    XULockCreateParms parms{};
    // The locked operations use the lock in the record, so it has to be set before the first of
    // them.
    record.lock = xuLockCreate(h, &parms, nullptr, "collated test lock");
    ASSERT_NE(record.lock, nullptr);
    Entry *x = entry(u"x"), *y = entry(u"y");
    EXPECT_EQ(collatedTreeOps.insertLocked(&record, x), x);
    EXPECT_EQ(collatedTreeOps.insertLocked(&record, y), y);
    XUAvlKey k = key(u"X");
    EXPECT_EQ(collatedTreeOps.findLocked(&record, &k), x);
    void *p = nullptr, *s = nullptr;
    EXPECT_EQ(collatedTreeOps.findNearLocked(&record, &k, &p, &s), x);
    EXPECT_EQ(s, y);
    EXPECT_EQ(collatedTreeOps.removeLocked(&record, &k), x);
    /* Every path let the lock go: an exclusive take succeeds at once. */
    EXPECT_EQ(xutLockGet(record.lock, XU_LOCK_EXCLUSIVE, FALSE), XU_OK);
    xutLockRelease(record.lock);
    xutLockDestroy(record.lock);
}

} // namespace

/*
 * avl_test.cc - the "xueavl" trees through the loaded extension: random
 * inserts and removals checked against std::map, with the balance bits,
 * heights and threads verified after every step; trees driven by a
 * caller's operations table; taking every entry out.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "xueavl.h"
#include "xueavl_threaded.hh"
#include "xutest.h"

namespace {

using xutest::KernelTest;

// A caller-owned tree entry. The first two words are the tree's links, and text, units and
// collation sit in the order of an XUAvlKey, so the address at kKeyOffset can be read as a key.
// Moving these fields breaks the comparators.
struct Entry {
    uintptr_t left, right;
    const XUChar *text;
    uint32_t units;
    void *collation;
    void *key;
    void *value;
    // Backs text. A short string may keep its units inside the object itself, so an Entry must not
    // move once text is set; the tests hold entries through unique_ptr for that.
    std::u16string own;
};
constexpr uint32_t kKeyOffset = offsetof(Entry, text);
static_assert(kKeyOffset == 16, "key in the third word");

// Borrows the string's units without copying, so the string must outlive every use of the key.
XUAvlKey keyOf(const std::u16string &s) { return {s.data(), uint32_t(s.size()), nullptr}; }

/* Walks the tree, checking links and balance; returns the height. */
int checkSubtree(void *n, std::vector<void *> &order, std::string &error)
{
    using namespace xueavl_threaded;
    // A link word is a pointer with flag bits. With XUAVL_THREAD set it leads to an in-order
    // neighbour instead of a child, so that side has height 0 and must not be descended.
    uintptr_t l = links(n)[0], r = links(n)[1];
    if ((l & XUAVL_TALL) && (r & XUAVL_TALL))
        error += "both tall bits; ";
    int hl = 0, hr = 0;
    if (!(l & XUAVL_THREAD))
        hl = checkSubtree(pointer(l), order, error);
    order.push_back(n);
    if (!(r & XUAVL_THREAD))
        hr = checkSubtree(pointer(r), order, error);
    // The tall bit marks the deeper side. For a node with only a right child, hl is 0 and hr is 1,
    // so the right link must carry the bit to give b = 1. A difference of 2 can never match, so
    // this test also catches a tree that is out of balance.
    int b = (l & XUAVL_TALL) ? -1 : (r & XUAVL_TALL) ? 1 : 0;
    if (hr - hl != b)
        error += "balance bits wrong; ";
    return 1 + std::max(hl, hr);
}

/* Checks the whole tree against the oracle's keys in order. */
void checkTree(XUAvlTreeRecord *rec, const std::map<std::u16string, Entry *> &oracle)
{
    using namespace xueavl_threaded;
    std::vector<void *> order;
    std::string error;
    if (rec->root != nullptr)
        checkSubtree(rec->root, order, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(order.size(), oracle.size());
    size_t i = 0;
    for (const auto &[k, e] : oracle) {
        // Matching the order first makes order[i - 1] and order[i + 1] the proper neighbours for
        // the thread checks below.
        ASSERT_EQ(order[i], e) << "entry " << i;
        uintptr_t l = links(e)[0], r = links(e)[1];
        // A left thread names the predecessor and a right thread the successor. At the two ends of
        // the order the thread bit stays set over a null pointer.
        if (l & XUAVL_THREAD) {
            ASSERT_EQ(pointer(l), i == 0 ? nullptr : order[i - 1]) << "left thread " << i;
        }
        if (r & XUAVL_THREAD) {
            ASSERT_EQ(pointer(r), i + 1 == order.size() ? nullptr : order[i + 1])
                << "right thread " << i;
        }
        ++i;
    }
}

// Yields zero to three letters, plus a high unit in about one key of 16, so the empty key occurs
// too. With three letters there are 1 + 3 + 9 + 27 = 40 plain keys, few enough for finds and
// removals to hit often.
std::u16string randomKey(std::mt19937 &rng, unsigned letters)
{
    /* Short keys over few letters: equal keys and common prefixes. */
    std::u16string s(rng() % 4, u'a');
    for (auto &c : s)
        c = char16_t(u'a' + rng() % letters);
    if (rng() % 16 == 0)
        s.push_back(char16_t(0xd800 + rng() % 4)); /* high units order after letters */
    return s;
}

/* A comparator table over the shared walk, counting which entries ran. */
struct Calls {
    int plain = 0, locked = 0;
} gCalls;

// Gives the order std::map uses for its u16string keys, which lets the oracle serve for both kinds
// of tree.
int compareKeys(const void *a, const void *b)
{
    auto *ka = static_cast<const XUAvlKey *>(a);
    auto *kb = static_cast<const XUAvlKey *>(b);
    std::u16string sa(ka->text, ka->units), sb(kb->text, kb->units);
    return sa.compare(sb) < 0 ? -1 : sa == sb ? 0 : 1;
}
// The walk holds only the key offset and the comparator. The root stays in the record, so a fresh
// walk for each call loses nothing.
xueavl_threaded::Walk<int (*)(const void *, const void *)> walk(XUAvlTreeRecord *t)
{
    return {t->keyOffset, compareKeys};
}
void *opInsert(XUAvlTreeRecord *t, void *e)
{
    ++gCalls.plain;
    return walk(t).insert(t->root, e);
}
void *opFind(XUAvlTreeRecord *t, const void *k)
{
    ++gCalls.plain;
    return walk(t).find(t->root, k);
}
void *opFindNear(XUAvlTreeRecord *t, const void *k, void **p, void **s)
{
    return walk(t).findNear(t->root, k, p, s);
}
void *opRemove(XUAvlTreeRecord *t, const void *k)
{
    ++gCalls.plain;
    return walk(t).remove(t->root, k);
}
// Counts the call and checks that a serialising tree brings a lock with it; the lock itself is not
// taken here.
void *opInsertLocked(XUAvlTreeRecord *t, void *e)
{
    ++gCalls.locked;
    EXPECT_NE(t->lock, nullptr);
    return walk(t).insert(t->root, e);
}
void *opFindLocked(XUAvlTreeRecord *t, const void *k)
{
    ++gCalls.locked;
    return walk(t).find(t->root, k);
}
void *opRemoveLocked(XUAvlTreeRecord *t, const void *k)
{
    ++gCalls.locked;
    return walk(t).remove(t->root, k);
}
// Four plain entries come first, then the four locked ones. Both findNear slots share one
// function, which does not count its calls.
const XUAvlOps kOps = {opInsert,       opFind,       opFindNear, opRemove,
                       opInsertLocked, opFindLocked, opFindNear, opRemoveLocked};

class AvlTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = static_cast<XUAvlExt *>(h->xuExtensionLoad(h, u"xueavl", 6, nullptr));
        ASSERT_NE(ext, nullptr);
    }
    // Also runs when SetUp failed, hence the null checks. The tree goes before the extension whose
    // functions destroy it, and the extension before the kernel handle it was loaded from.
    void TearDown() override
    {
        if (tree != nullptr)
            ext->avlDestroy(tree);
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }
    // The descriptor may be a local because the tree copies it. The operations table is kept by
    // pointer and has to outlive the tree.
    void make(uint32_t kind, uint32_t serialise, const XUAvlOps *ops)
    {
        XUAvlDescriptor d = {1, kKeyOffset, kind, serialise, ops, nullptr};
        tree = ext->avlCreateTree(ext, &d, nullptr, "Dictionary");
        ASSERT_NE(tree, nullptr);
        rec = xueavlRecord(tree);
    }
    /* Random inserts, finds and removals against std::map. */
    void randomRun(unsigned seed, int steps, unsigned letters = 3)
    {
        std::mt19937 rng(seed);
        std::map<std::u16string, Entry *> oracle;
        std::vector<std::unique_ptr<Entry>> store;
        for (int step = 0; step < steps; ++step) {
            std::u16string k = randomKey(rng, letters);
            XUAvlKey sk = keyOf(k);
            auto it = oracle.find(k);
            void *found = ext->avlFind(rec, &sk);
            ASSERT_EQ(found, it == oracle.end() ? nullptr : it->second) << "step " << step;
            // Three draws in five insert and two remove. As a present key is not inserted again, a
            // key drawn often enough is in the tree about 60% of the time: 3/5 of 40% absent
            // balances 2/5 of 60% present.
            if (rng() % 5 < 3) {
                // Keys in the tree stay unique, as in the map. The find changed nothing, so the
                // check below can be skipped.
                if (found != nullptr)
                    continue;
                auto e = std::make_unique<Entry>();
                e->own = k;
                e->text = e->own.data();
                e->units = uint32_t(k.size());
                ASSERT_EQ(ext->avlInsert(rec, e.get()), e.get());
                oracle[k] = e.get();
                store.push_back(std::move(e));
            } else {
                void *removed = ext->avlRemove(rec, &sk);
                // Removing an absent key must return null, which is what found holds in that case.
                ASSERT_EQ(removed, found) << "step " << step;
                if (removed != nullptr) {
                    // A removed entry comes back with both link words cleared, ready to be
                    // inserted elsewhere.
                    EXPECT_EQ(static_cast<Entry *>(removed)->left, 0u);
                    EXPECT_EQ(static_cast<Entry *>(removed)->right, 0u);
                    oracle.erase(it);
                }
            }
            checkTree(rec, oracle);
            // A failed ASSERT inside checkTree returns only from checkTree, so the loop has to
            // stop itself.
            if (HasFatalFailure())
                return;
        }
        // Draining from the smallest key exercises rebalancing at the left edge down to an empty
        // tree. The key borrows its text from the map node, so the node is erased only after the
        // removal.
        while (!oracle.empty()) {
            XUAvlKey sk = keyOf(oracle.begin()->first);
            ASSERT_EQ(ext->avlRemove(rec, &sk), oracle.begin()->second);
            oracle.erase(oracle.begin());
            checkTree(rec, oracle);
        }
        EXPECT_EQ(rec->root, nullptr);
    }
    XUAvlExt *ext = nullptr;
    XUAvlTree *tree = nullptr;
    XUAvlTreeRecord *rec = nullptr;
};

TEST_F(AvlTest, RandomStepsMatchAnOrderedMapInCodeUnitOrder)
{
    make(XUAVL_KEY_XUCHAR, XUAVL_CALLER_SERIALISES, nullptr);
    // Each run empties the tree before its entries are freed, which lets the next seed reuse the
    // same tree.
    for (unsigned seed : {1u, 7u, 42u, 1234u})
        randomRun(seed, 3000);
    randomRun(5, 6000, 12); /* trees of several hundred entries */
}

TEST_F(AvlTest, OperationsTableDoesTheWalksPlainOrLocked)
{
    for (uint32_t serialise : {XUAVL_CALLER_SERIALISES, XUAVL_SERIALISE}) {
        gCalls = {};
        make(XUAVL_KEY_OPS, serialise, &kOps);
        EXPECT_EQ(rec->lock != nullptr, serialise == XUAVL_SERIALISE);
        randomRun(99, 800);
        // The serialise setting alone picks the set of table entries; a single call through the
        // other set fails the test.
        if (serialise == XUAVL_SERIALISE)
            EXPECT_TRUE(gCalls.plain == 0 && gCalls.locked > 0);
        else
            EXPECT_TRUE(gCalls.locked == 0 && gCalls.plain > 0);
        // make overwrites the tree pointer on the next pass, and TearDown would destroy the tree
        // again if the pointer were not cleared.
        ext->avlDestroy(tree);
        tree = nullptr;
    }
}

TEST_F(AvlTest, AscendingInsertsRotateAndFirstNextWalkInOrder)
{
    make(XUAVL_KEY_XUCHAR, XUAVL_CALLER_SERIALISES, nullptr);
    std::vector<std::unique_ptr<Entry>> store;
    for (const char16_t *k : {u"1", u"2", u"3"}) {
        auto e = std::make_unique<Entry>();
        e->own = k;
        e->text = e->own.data();
        e->units = 1;
        ext->avlInsert(rec, e.get());
        store.push_back(std::move(e));
    }
    Entry *one = store[0].get(), *two = store[1].get(), *three = store[2].get();
    // Inserting 3 leaves 1 with a right side two levels high, so a left rotation lifts 2 to the
    // root.
    EXPECT_EQ(rec->root, two);
    // Comparing whole words also proves that no flag is set: both sides of 2 are equally high and
    // both links are real children.
    EXPECT_EQ(two->left, reinterpret_cast<uintptr_t>(one));
    EXPECT_EQ(two->right, reinterpret_cast<uintptr_t>(three));
    // The first entry has no predecessor, so its left word is the thread bit alone; its right word
    // threads up to 2.
    EXPECT_EQ(one->left, XUAVL_THREAD);
    EXPECT_EQ(one->right, reinterpret_cast<uintptr_t>(two) | XUAVL_THREAD);
    EXPECT_EQ(three->left, reinterpret_cast<uintptr_t>(two) | XUAVL_THREAD);
    EXPECT_EQ(three->right, XUAVL_THREAD);

    EXPECT_EQ(ext->avlFirst(rec), one);
    EXPECT_EQ(ext->avlNext(two), three); /* two's right link is a child */

    /* Taking everything chains the entries in order through word 2. */
    void *chain = ext->avlTakeAll(tree, 0);
    EXPECT_EQ(chain, one);
    // The chain holds plain pointers with no thread bits, and zero ends it.
    EXPECT_EQ(one->right, reinterpret_cast<uintptr_t>(two));
    EXPECT_EQ(two->right, reinterpret_cast<uintptr_t>(three));
    EXPECT_EQ(three->right, 0u);
    EXPECT_EQ(rec->root, nullptr);
    EXPECT_EQ(ext->avlFirst(rec), nullptr);
}

TEST_F(AvlTest, FindNearGivesTheNeighbours)
{
    make(XUAVL_KEY_OPS, XUAVL_CALLER_SERIALISES, &kOps);
    std::vector<std::unique_ptr<Entry>> store;
    for (const char16_t *k : {u"b", u"d", u"f", u"h"}) {
        auto e = std::make_unique<Entry>();
        e->own = k;
        e->text = e->own.data();
        e->units = 1;
        ext->avlInsert(rec, e.get());
        store.push_back(std::move(e));
    }
    struct Case {
        std::u16string key;
        // Neighbours are strict even on a hit: "d" is index 1 with 0 and 2 beside it. "c" is
        // absent and falls between 0 and 1.
        int found, pred, succ; /* indexes, -1 for none */
    } cases[] = {{u"a", -1, -1, 0}, {u"b", 0, -1, 1}, {u"c", -1, 0, 1},
                 {u"d", 1, 0, 2},   {u"h", 3, 2, -1}, {u"z", -1, 3, -1}};
    auto at = [&](int i) -> void * { return i < 0 ? nullptr : store[size_t(i)].get(); };
    for (const Case &c : cases) {
        XUAvlKey sk = keyOf(c.key);
        // Each pointer starts as its own address, which is neither null nor an entry, so a
        // findNear that leaves an output unset is caught.
        void *p = &p, *s = &s;
        EXPECT_EQ(kOps.findNear(rec, &sk, &p, &s), at(c.found)) << xutest::narrow(c.key);
        EXPECT_EQ(p, at(c.pred)) << xutest::narrow(c.key);
        EXPECT_EQ(s, at(c.succ)) << xutest::narrow(c.key);
    }
}

TEST_F(AvlTest, BadDescriptorsMakeNoTree)
{
    // In turn: a table kind without a table, a kind that is neither of the two known ones, and a
    // key at offset 8 that would overlap the second link word.
    XUAvlDescriptor noOps = {1, kKeyOffset, XUAVL_KEY_OPS, 1, nullptr, nullptr};
    XUAvlDescriptor badKind = {1, kKeyOffset, 3, 1, nullptr, nullptr};
    XUAvlDescriptor overLinks = {1, 8, XUAVL_KEY_XUCHAR, 1, nullptr, nullptr};
    for (const XUAvlDescriptor *d : {&noOps, &badKind, &overLinks})
        EXPECT_EQ(ext->avlCreateTree(ext, d, nullptr, "Dictionary"), nullptr);
    EXPECT_EQ(ext->avlCreateTree(ext, nullptr, nullptr, "Dictionary"), nullptr);
}

} // namespace

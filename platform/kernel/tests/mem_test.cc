/* Memory pools through the kernel table: zero-fill, resizing, by-address
 * free, reset, scratch pools and the live counters. */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

// Fixture for the pool tests. Each pool comes from newPool with zeroed parameters, and a test that
// frees all its blocks can end in expectEmptyThenDestroy. The kernel handle h comes from
// KernelTest. Several tests compare the kernel-wide live counters with exact numbers, so a pool
// left over from elsewhere in the same kernel would upset them.
class MemTest : public KernelTest {
protected:
    XUPoolh newPool(const char *name = "mem test pool")
    {
        XUPoolCreateParms parms{};
        return h->xuPoolCreate(h, &parms, nullptr, name);
    }

    /* Every block was given back; the pool goes. */
    void expectEmptyThenDestroy(XUPoolh pool)
    {
        XU_POOL_INFO_S info{};
        pool->poolGetInfo(pool, &info);
        // Count and bytes are checked separately, because a resize or free that books the wrong
        // size can leave bytes behind even when no block is left.
        EXPECT_EQ(info.containers, 0u);
        EXPECT_EQ(info.totalSize, 0u);
        pool->poolDestroy(pool);
    }
};

// An empty range counts as zeroed, so callers may pass n = 0 for a zero-byte block.
bool allZero(const void *p, size_t n)
{
    auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

/* Dirty the allocator first so that a block that is not zeroed shows it. */
void dirtyHeap(XUPoolh pool, size_t size)
{
    // Each round frees its block before the next request, so the 0xA5 bytes end up in memory the
    // pool can hand out again for the same size. With size 0 the memset writes nothing.
    for (int i = 0; i < 8; ++i) {
        void *p = pool->memAlloc(pool, size, 0);
        std::memset(p, 0xA5, size);
        pool->memFree(pool, p);
    }
}

// All cases run in one pool, one after the other. Each takes 300 zeroed bytes, overwrites them
// with 0x5A and grows the block to 3000; the first 300 bytes must survive and the other 2700 must
// read as zero.
TEST_F(MemTest, ZeroFillFlagsOnAllocAndOnTheGrownPartOfRealloc)
{
    struct Case {
        XUFlags flags;
        bool byAddress; /* resize through xuMemRealloc instead of the pool */
    };
    // Both flag names are tried through the pool and by address. The last row passes a raw value
    // with its top and bottom bits set and expects the same zero fill.
    const Case cases[] = {
        {XU_MEM_ZERO, false},
        {XUM_ZERO, false},
        {XU_MEM_ZERO, true},
        {XUM_ZERO, true},
        {static_cast<XUFlags>(0x80000001u), false},
    };
    XUPoolh pool = newPool();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags << " byAddress "
                                        << c.byAddress);
        dirtyHeap(pool, 300);
        auto *a = static_cast<unsigned char *>(pool->memAlloc(pool, 300, c.flags));
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(allZero(a, 300));

        // The old contents are made non-zero so that a resize which clears the whole block, and
        // not just the growth, fails the prefix check. The second dirtyHeap uses 3000 because that
        // is the size the grown block will ask for.
        std::memset(a, 0x5A, 300);
        dirtyHeap(pool, 3000);
        auto *b = static_cast<unsigned char *>(c.byAddress ? h->xuMemRealloc(a, 3000, c.flags)
                                                           : pool->memRealloc(pool, a, 3000, c.flags));
        ASSERT_NE(b, nullptr);
        for (size_t i = 0; i < 300; ++i)
            ASSERT_EQ(b[i], 0x5A) << "contents lost at " << i;
        EXPECT_TRUE(allZero(b + 300, 3000 - 300));
        EXPECT_EQ(pool->memFree(pool, b), XU_OK);
    }
    EXPECT_EQ(pool->poolDestroy(pool), XU_OK);
}

// The bytes hold i modulo 256, and the ten that survive the shrink are 0 to 9, so they compare
// directly with i. One container afterwards shows that the block was replaced or cut in place, not
// duplicated.
TEST_F(MemTest, ReallocShrinksAndKeepsThePrefix)
{
    XUPoolh pool = newPool();
    auto *a = static_cast<unsigned char *>(pool->memAlloc(pool, 1000, 0));
    for (int i = 0; i < 1000; ++i)
        a[i] = static_cast<unsigned char>(i);
    auto *b = static_cast<unsigned char *>(h->xuMemRealloc(a, 10, 0));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b[i], i);
    XU_POOL_INFO_S info{};
    ASSERT_EQ(pool->poolGetInfo(pool, &info), XU_OK);
    EXPECT_EQ(info.containers, 1u);
    pool->poolDestroy(pool);
}

// Traces the bytes in use against a limit of 1000. With 600 taken, 500 more would make 1100 and is
// refused, while 400 lands on exactly 1000 and is granted, so the limit itself is still allowed.
TEST_F(MemTest, PoolLimitRefusesGrowthPastItAndFreeingMakesRoom)
{
    XUPoolh pool = newPool();
    ASSERT_EQ(xuKernelPoolSetLimit(pool, 1000), XU_OK);
    void *a = pool->memAlloc(pool, 600, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool->memAlloc(pool, 500, 0), nullptr);
    // A refused resize returns null and leaves the old block as it was; a is still valid and is
    // freed two steps later.
    EXPECT_EQ(h->xuMemRealloc(a, 1001, 0), nullptr);
    EXPECT_NE(pool->memAlloc(pool, 400, 0), nullptr);
    ASSERT_EQ(pool->memFree(pool, a), XU_OK);
    void *b = pool->memAlloc(pool, 500, 0);
    ASSERT_NE(b, nullptr);
    // After a is freed, 400 and 500 bytes are in use. Growing b to 600 fits only if its old 500
    // are taken off first: 400 + 600 = 1000, whereas counting both sizes would give 1500.
    EXPECT_NE(h->xuMemRealloc(b, 600, 0), nullptr);
    // A limit of 0 means no limit, so 5000 bytes now succeed.
    ASSERT_EQ(xuKernelPoolSetLimit(pool, 0), XU_OK);
    EXPECT_NE(pool->memAlloc(pool, 5000, 0), nullptr);
    pool->poolDestroy(pool);
}

// A call through a pool checks that the block belongs to it, while the calls on the kernel table
// get no pool and have to find the owner from the address alone.
TEST_F(MemTest, FreeAndReallocByAddressFindTheOwningPool)
{
    XUPoolh p1 = newPool("one");
    XUPoolh p2 = newPool("two");
    void *a = p1->memAlloc(p1, 64, 0);
    void *b = p2->memAlloc(p2, 64, 0);
    EXPECT_EQ(xuKernelLiveBlocks(h), 2u);

    /* a block of another pool is refused and stays valid */
    EXPECT_NE(p1->memFree(p1, b), XU_OK);
    EXPECT_EQ(p1->memRealloc(p1, b, 128, 0), nullptr);
    EXPECT_EQ(xuKernelLiveBlocks(h), 2u);

    // This succeeds only if the refused calls above left b untouched. The resized block stays with
    // p2, whose count remains 1.
    void *b2 = h->xuMemRealloc(b, 128, 0);
    ASSERT_NE(b2, nullptr);
    XU_POOL_INFO_S info{};
    p2->poolGetInfo(p2, &info);
    EXPECT_EQ(info.containers, 1u);

    EXPECT_EQ(h->xuMemFree(a), XU_OK);
    EXPECT_EQ(h->xuMemFree(b2), XU_OK);
    // Null is accepted by the free, but a resize of null returns null; it does not act as an
    // allocation the way the C library's realloc does.
    EXPECT_EQ(h->xuMemFree(nullptr), XU_OK);
    EXPECT_EQ(h->xuMemRealloc(nullptr, 16, 0), nullptr);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
    p1->poolDestroy(p1);
    p2->poolDestroy(p2);
}

// Compares poolReset with poolDestroy: both free all the blocks, but after a reset the pool still
// counts as live, keeps its name and serves new requests.
TEST_F(MemTest, ResetFreesEveryBlockAndKeepsThePoolUsable)
{
    XUPoolh pool = newPool();
    for (int i = 0; i < 10; ++i)
        pool->memAlloc(pool, 100 + i, i % 2 ? XU_MEM_ZERO : 0);
    XU_POOL_INFO_S info{};
    pool->poolGetInfo(pool, &info);
    EXPECT_EQ(info.containers, 10u);
    // The requested sizes run from 100 to 109 and add up to 1045. A lower bound is used because
    // the pool may book more than was asked for.
    EXPECT_GE(info.totalSize, 1000u);

    EXPECT_EQ(pool->poolReset(pool), XU_OK);
    pool->poolGetInfo(pool, &info);
    EXPECT_EQ(info.containers, 0u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
    EXPECT_EQ(xuKernelLivePools(h), 1u);

    void *p = pool->memAlloc(pool, 8, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_STREQ(pool->poolName(pool), "mem test pool");
    EXPECT_EQ(pool->poolDestroy(pool), XU_OK); /* frees the block with it */
    EXPECT_EQ(xuKernelLivePools(h), 0u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
}

// The counters cover pools that callers hold. The global pool and its blocks stay out of them, and
// a scratch pool counts as a pool while it is lent, though the block inside it does not count.
TEST_F(MemTest, LiveCountersLeaveKernelPoolsOut)
{
    EXPECT_EQ(xuKernelLivePools(h), 0u);
    XUPoolh g = h->globalPool;
    ASSERT_NE(g, nullptr);
    void *gb = g->memAlloc(g, 32, 0);
    XUPoolh s = h->xuScratchPoolGet(h);
    s->memAlloc(s, 32, 0);
    EXPECT_EQ(xuKernelLivePools(h), 1u) << "a lent scratch pool counts until it is put back";
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
    h->xuScratchPoolPut(h, s);
    EXPECT_EQ(xuKernelLivePools(h), 0u);

    std::vector<XUPoolh> pools;
    for (int i = 0; i < 3; ++i) {
        pools.push_back(newPool());
        pools.back()->memAlloc(pools.back(), 10, 0);
        pools.back()->memAlloc(pools.back(), 10, 0);
    }
    EXPECT_EQ(xuKernelLivePools(h), 3u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 6u);
    // Destroying one pool takes its two blocks with it, so the counts drop from 3 and 6 to 2 and
    // 4.
    pools[1]->poolDestroy(pools[1]);
    EXPECT_EQ(xuKernelLivePools(h), 2u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 4u);
    pools[0]->poolDestroy(pools[0]);
    pools[2]->poolDestroy(pools[2]);
    // The global pool belongs to the kernel and is not destroyed here, so its block has to be
    // given back by hand.
    g->memFree(g, gb);
}

TEST_F(MemTest, ScratchPoolsAreResetOnReturnAndLentToOneBorrower)
{
    XUPoolh s1 = h->xuScratchPoolGet(h);
    ASSERT_NE(s1, nullptr);
    s1->memAlloc(s1, 50, 0);
    s1->memAlloc(s1, 50, 0);
    h->xuScratchPoolPut(h, s1);
    XU_POOL_INFO_S info{};
    // Reading s1 after the put works because a returned scratch pool is emptied and kept for the
    // next borrower, not destroyed.
    s1->poolGetInfo(s1, &info);
    EXPECT_EQ(info.containers, 0u) << "put resets the pool";

    /* a second put of the same pool must not make it idle twice */
    h->xuScratchPoolPut(h, s1);
    XUPoolh a = h->xuScratchPoolGet(h);
    XUPoolh b = h->xuScratchPoolGet(h);
    // Were s1 listed as idle twice, both calls could return it, and two borrowers would share one
    // pool.
    EXPECT_NE(a, b);

    /* pools that are not lent scratch pools are left alone */
    XUPoolh own = newPool();
    own->memAlloc(own, 10, 0);
    h->xuScratchPoolPut(h, own);
    void *gb = h->globalPool->memAlloc(h->globalPool, 10, 0);
    h->xuScratchPoolPut(h, h->globalPool);
    own->poolGetInfo(own, &info);
    EXPECT_EQ(info.containers, 1u);
    h->globalPool->poolGetInfo(h->globalPool, &info);
    // The test knows of just one block in the global pool, its own gb, so it asks for at least one
    // instead of an exact count.
    EXPECT_GE(info.containers, 1u);
    // The unchanged counts show that the two pools were not reset; this further borrow checks that
    // neither was put among the idle ones.
    XUPoolh c = h->xuScratchPoolGet(h);
    EXPECT_NE(c, own);
    EXPECT_NE(c, h->globalPool);

    h->xuScratchPoolPut(h, a);
    h->xuScratchPoolPut(h, b);
    h->xuScratchPoolPut(h, c);
    own->poolDestroy(own);
    h->globalPool->memFree(h->globalPool, gb);
}

/* Sizes around every step of the pool's size classes and past the largest. */
const size_t kSizes[] = {0, 1, 15, 16, 17, 100, 255, 256, 257, 1000, 1024, 1025, 1300,
                         4080, 4095, 4096, 4097, 10000, 70000};

// Byte i becomes seed + 7 * i modulo 256, so seed 3 starts 3, 10, 17. Since 7 is odd, the pattern
// repeats only after 256 bytes, which exposes shifted contents as well as overwritten ones.
void fill(void *p, size_t n, unsigned seed)
{
    auto *b = static_cast<unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(seed + i * 7);
}

// Recomputes the pattern of fill, so n may be shorter than the filled length, as after a shrink,
// but the seed must be the same.
bool holds(const void *p, size_t n, unsigned seed)
{
    auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != static_cast<unsigned char>(seed + i * 7))
            return false;
    return true;
}

// All 57 blocks, three rounds of 19 sizes, stay allocated together and are checked only after the
// last one is written, so any overlap shows up as a damaged pattern.
TEST_F(MemTest, BlocksOfEverySizeAreAlignedAndApart)
{
    XUPoolh pool = newPool();
    std::vector<void *> blocks;
    for (unsigned round = 0; round < 3; ++round)
        for (size_t size : kSizes) {
            // A request for 0 bytes must also return a real block: it is aligned, counted among
            // the containers and freed like the others.
            void *p = pool->memAlloc(pool, size, 0);
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
            fill(p, size, static_cast<unsigned>(blocks.size()));
            blocks.push_back(p);
        }
    /* Writing each block whole touched no other. */
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_TRUE(holds(blocks[i], kSizes[i % std::size(kSizes)], static_cast<unsigned>(i))) << i;
    XU_POOL_INFO_S info{};
    pool->poolGetInfo(pool, &info);
    EXPECT_EQ(info.containers, blocks.size());
    for (void *p : blocks)
        ASSERT_EQ(pool->memFree(pool, p), XU_OK);
    expectEmptyThenDestroy(pool);
}

// Tries all 361 pairs of sizes, which covers growing, shrinking and staying equal, within one size
// class and across several. Each pair frees its block, so the counts below always describe a
// single one.
TEST_F(MemTest, ResizingAcrossSizesKeepsTheBytesAndZeroFillsTheGrowth)
{
    XUPoolh pool = newPool();
    for (size_t from : kSizes)
        for (size_t to : kSizes) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            dirtyHeap(pool, to);
            void *p = pool->memAlloc(pool, from, 0);
            ASSERT_NE(p, nullptr);
            fill(p, from, 3);
            auto *q = static_cast<unsigned char *>(h->xuMemRealloc(p, to, XU_MEM_ZERO));
            ASSERT_NE(q, nullptr);
            EXPECT_TRUE(holds(q, std::min(from, to), 3));
            // The sizes are unsigned, so for a shrink to - from would wrap around to a huge
            // length.
            if (to > from) {
                EXPECT_TRUE(allZero(q + from, to - from));
            }
            XU_POOL_INFO_S info{};
            pool->poolGetInfo(pool, &info);
            EXPECT_EQ(info.containers, 1u);
            EXPECT_GE(info.totalSize, to); /* the new size, counted once */
            // The pool may add fewer than 64 bytes to the request. For 4097 -> 16 the total must
            // stay below 80, which fails if the old size is still counted.
            EXPECT_LT(info.totalSize, to + 64);
            ASSERT_EQ(pool->memFree(pool, q), XU_OK);
        }
    expectEmptyThenDestroy(pool);
}

TEST_F(MemTest, FreedBlocksAreReusedAndRefusedASecondTime)
{
    XUPoolh pool = newPool();
    std::set<void *> first;
    std::vector<void *> blocks;
    for (int i = 0; i < 200; ++i) {
        blocks.push_back(pool->memAlloc(pool, 40, 0));
        first.insert(blocks.back());
    }
    for (void *p : blocks)
        ASSERT_EQ(pool->memFree(pool, p), XU_OK);
    /* A second free, through the pool or by address, is refused and
     * changes no count. */
    EXPECT_NE(pool->memFree(pool, blocks[0]), XU_OK);
    EXPECT_NE(h->xuMemFree(blocks[1]), XU_OK);
    EXPECT_EQ(pool->memRealloc(pool, blocks[2], 80, 0), nullptr);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);

    /* The same sizes come back from the freed blocks, also zero-filled. */
    for (int i = 0; i < 200; ++i) {
        // Sizes 33 to 40 must all be served from the freed 40-byte blocks. The 200 requests need
        // all 200 of them, so a block lost by the refused second frees would bring in an address
        // outside the set.
        void *p = pool->memAlloc(pool, 33 + i % 8, i % 2 ? XU_MEM_ZERO : 0);
        EXPECT_EQ(first.count(p), 1u) << i;
        if (i % 2) {
            EXPECT_TRUE(allZero(p, 33 + i % 8));
        }
    }
    EXPECT_EQ(xuKernelLiveBlocks(h), 200u);
    pool->poolDestroy(pool);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
}

// Each round leaves 5000 blocks of mixed sizes, up to 70000 bytes, for the reset to collect.
// Repeating it three times shows that a reset pool can be filled again.
TEST_F(MemTest, ResetGivesBackSmallAndLargeBlocksAndTheLimitStillHolds)
{
    XUPoolh pool = newPool();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5000; ++i)
            ASSERT_NE(pool->memAlloc(pool, kSizes[i % std::size(kSizes)], 0), nullptr);
        EXPECT_EQ(xuKernelLiveBlocks(h), 5000u);
        ASSERT_EQ(pool->poolReset(pool), XU_OK);
        EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
    }
    ASSERT_EQ(xuKernelPoolSetLimit(pool, 100), XU_OK);
    // Usage restarts at zero after a reset, so 100 bytes fill the limit exactly and one byte more
    // is refused.
    EXPECT_NE(pool->memAlloc(pool, 100, 0), nullptr);
    EXPECT_EQ(pool->memAlloc(pool, 1, 0), nullptr) << "a freed block does not lift the limit";
    pool->poolDestroy(pool);
}

#if defined(__SANITIZE_ADDRESS__)
/* Blocks share their pool's chunks, yet the sanitizer still sees a write
 * after the free and one past the end. */
TEST_F(MemTest, SanitizerSeesUseAfterFreeAndOverrunOfSmallBlocks)
{
    XUPoolh pool = newPool();
    // The volatile access keeps the compiler from dropping stores whose result is never read.
    auto *freed = static_cast<volatile char *>(pool->memAlloc(pool, 24, 0));
    pool->memFree(pool, const_cast<char *>(freed));
    // EXPECT_DEATH runs the store in a child process, so the pool in this process stays usable.
    // The expected report is the one the sanitizer gives for memory marked unusable by hand.
    EXPECT_DEATH(freed[0] = 1, "use-after-poison");
    auto *live = static_cast<volatile char *>(pool->memAlloc(pool, 24, 0));
    // Byte 23 is the last one asked for and may be written; byte 24 must be caught although blocks
    // are aligned to 16.
    live[23] = 1;
    EXPECT_DEATH(live[24] = 1, "use-after-poison");
    pool->poolDestroy(pool);
}
#endif

// Blocks cross threads in both directions: the second thread frees or resizes blocks made here,
// and leaves one of its own for the pool to release.
TEST_F(MemTest, BlocksFreedByAnotherThreadGoBackToTheMaker)
{
    XUPoolh pool = newPool(); /* made here: this thread's blocks need no lock */
    std::vector<void *> mine;
    std::set<void *> given;
    for (int i = 0; i < 300; ++i) {
        void *p = pool->memAlloc(pool, 24 + (i % 3) * 100, 0);
        std::memset(p, 0xA5, 24 + (i % 3) * 100);
        mine.push_back(p);
    }
    std::thread other([&] {
        // Only even indexes are freed, 150 of 300, half through the pool and half by address. A
        // failing ASSERT here returns from the lambda alone, so the join below still happens.
        for (size_t i = 0; i < mine.size(); i += 2) {
            given.insert(mine[i]);
            ASSERT_EQ(i % 4 == 0 ? pool->memFree(pool, mine[i]) : h->xuMemFree(mine[i]), XU_OK);
            EXPECT_NE(h->xuMemFree(mine[i]), XU_OK) << "a second free is refused";
        }
        /* its own blocks, resized across classes, some left in the pool */
        void *kept = pool->memAlloc(pool, 40, XU_MEM_ZERO);
        EXPECT_TRUE(allZero(kept, 40));
        void *grown = h->xuMemRealloc(kept, 2000, XU_MEM_ZERO);
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(allZero(grown, 2000));
        /* a block of this thread's making resized by the other */
        void *moved = h->xuMemRealloc(mine[1], 900, 0);
        ASSERT_NE(moved, nullptr);
        // mine[1] was made with 124 bytes, so byte 23 lies within the contents that the resize
        // must carry over.
        EXPECT_EQ(static_cast<unsigned char *>(moved)[23], 0xA5);
        mine[1] = moved;
    });
    // The containers are shared without a lock, so they may be read here only after the join.
    other.join();
    // 150 blocks of this thread remain, one of them resized, plus the one the other thread grew to
    // 2000 bytes.
    EXPECT_EQ(xuKernelLiveBlocks(h), 151u);
    XU_POOL_INFO_S info{};
    pool->poolGetInfo(pool, &info);
    EXPECT_EQ(info.containers, 151u);

    /* The blocks given back serve this thread's next requests, zero-filled
     * when asked. */
    size_t reused = 0;
    for (int i = 0; i < 150; ++i) {
        void *p = pool->memAlloc(pool, 24 + (i % 3) * 100, XU_MEM_ZERO);
        EXPECT_TRUE(allZero(p, 24 + (i % 3) * 100));
        reused += given.count(p);
    }
    // The freed blocks split evenly over the three sizes, 50 each, and so do these requests. The
    // bound of 100 out of 150 leaves room for some to be served from elsewhere.
    EXPECT_GT(reused, 100u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 301u);
    pool->poolDestroy(pool);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
}

// One thread allocates while two others free what it hands over through a locked list, so blocks
// return to the pool during its own allocations.
TEST_F(MemTest, TheMakerAllocatesWhileOthersFreeItsBlocks)
{
    XUPoolh pool = newPool();
    std::mutex lock;
    std::vector<void *> handed;
    std::atomic<bool> done{false};
    std::vector<std::thread> freers;
    for (int t = 0; t < 2; ++t)
        freers.emplace_back([&] {
            for (;;) {
                void *p = nullptr;
                {
                    std::lock_guard<std::mutex> g(lock);
                    if (!handed.empty()) {
                        p = handed.back();
                        handed.pop_back();
                    }
                }
                if (p != nullptr) {
                    // The maker wrote 0x5A before handing the block over, so another value means
                    // that someone else used the memory while this block was live.
                    ASSERT_EQ(static_cast<unsigned char *>(p)[0], 0x5A);
                    ASSERT_EQ(h->xuMemFree(p), XU_OK);
                } else if (done.load()) {
                    return;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    for (int i = 0; i < 20000; ++i) {
        size_t size = 16 + (i % 5) * 40;
        auto *p = static_cast<unsigned char *>(pool->memAlloc(pool, size, i % 2 ? XU_MEM_ZERO : 0));
        ASSERT_NE(p, nullptr);
        if (i % 2) {
            ASSERT_TRUE(allZero(p, size));
        }
        // Besides marking the block for the freers, this leaves non-zero bytes in recycled memory,
        // which gives the zero check on odd rounds something to catch.
        std::memset(p, 0x5A, size);
        std::lock_guard<std::mutex> g(lock);
        handed.push_back(p);
    }
    done.store(true);
    for (auto &t : freers)
        t.join();
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
    expectEmptyThenDestroy(pool);
}

// Four threads allocate, resize and free in one pool at the same time. Each keeps its blocks to
// itself, so the pool is the only thing they contend for and needs no help from a lock in the
// test.
TEST_F(MemTest, ConcurrentUseOfOnePool)
{
    XUPoolh pool = newPool();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([pool, this, t] {
            std::vector<void *> mine;
            for (int i = 0; i < 2000; ++i) {
                void *p = pool->memAlloc(pool, 16 + (i % 64), XU_MEM_ZERO);
                ASSERT_NE(p, nullptr);
                mine.push_back(p);
                if (i % 3 == 0) {
                    void *q = h->xuMemRealloc(mine.back(), 200, 0);
                    ASSERT_NE(q, nullptr);
                    mine.back() = q;
                }
                // Freeing the oldest block once a 17th is held keeps old and new blocks mixed. Odd
                // threads free by address and even ones through the pool, so both routes run at
                // once.
                if (mine.size() > 16) {
                    ASSERT_EQ((t % 2 ? h->xuMemFree(mine.front()) : pool->memFree(pool, mine.front())),
                              XU_OK);
                    mine.erase(mine.begin());
                }
            }
            for (void *p : mine)
                ASSERT_EQ(pool->memFree(pool, p), XU_OK);
        });
    for (auto &th : threads)
        th.join();
    XU_POOL_INFO_S info{};
    pool->poolGetInfo(pool, &info);
    EXPECT_EQ(info.containers, 0u);
    EXPECT_EQ(info.totalSize, 0u);
    pool->poolDestroy(pool);
}

} // namespace

/* Memory pools through the kernel table: zero-fill, resizing, by-address
 * free, reset, scratch pools and the live counters. */
#include <cstring>
#include <thread>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

class MemTest : public KernelTest {
protected:
    XUPoolh newPool(const char *name = "mem test pool")
    {
        XUPoolCreateParms parms{};
        return h->xuPoolCreate(h, &parms, nullptr, name);
    }
};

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
    for (int i = 0; i < 8; ++i) {
        void *p = pool->memAlloc(pool, size, 0);
        std::memset(p, 0xA5, size);
        pool->memFree(pool, p);
    }
}

TEST_F(MemTest, ZeroFillFlagsOnAllocAndOnTheGrownPartOfRealloc)
{
    struct Case {
        XUFlags flags;
        bool byAddress; /* resize through xuMemRealloc instead of the pool */
    };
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

TEST_F(MemTest, PoolLimitRefusesGrowthPastItAndFreeingMakesRoom)
{
    XUPoolh pool = newPool();
    ASSERT_EQ(xuKernelPoolSetLimit(pool, 1000), XU_OK);
    void *a = pool->memAlloc(pool, 600, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool->memAlloc(pool, 500, 0), nullptr);
    EXPECT_EQ(h->xuMemRealloc(a, 1001, 0), nullptr);
    EXPECT_NE(pool->memAlloc(pool, 400, 0), nullptr);
    ASSERT_EQ(pool->memFree(pool, a), XU_OK);
    void *b = pool->memAlloc(pool, 500, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(h->xuMemRealloc(b, 600, 0), nullptr);
    ASSERT_EQ(xuKernelPoolSetLimit(pool, 0), XU_OK);
    EXPECT_NE(pool->memAlloc(pool, 5000, 0), nullptr);
    pool->poolDestroy(pool);
}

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

    void *b2 = h->xuMemRealloc(b, 128, 0);
    ASSERT_NE(b2, nullptr);
    XU_POOL_INFO_S info{};
    p2->poolGetInfo(p2, &info);
    EXPECT_EQ(info.containers, 1u);

    EXPECT_EQ(h->xuMemFree(a), XU_OK);
    EXPECT_EQ(h->xuMemFree(b2), XU_OK);
    EXPECT_EQ(h->xuMemFree(nullptr), XU_OK);
    EXPECT_EQ(h->xuMemRealloc(nullptr, 16, 0), nullptr);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
    p1->poolDestroy(p1);
    p2->poolDestroy(p2);
}

TEST_F(MemTest, ResetFreesEveryBlockAndKeepsThePoolUsable)
{
    XUPoolh pool = newPool();
    for (int i = 0; i < 10; ++i)
        pool->memAlloc(pool, 100 + i, i % 2 ? XU_MEM_ZERO : 0);
    XU_POOL_INFO_S info{};
    pool->poolGetInfo(pool, &info);
    EXPECT_EQ(info.containers, 10u);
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
    pools[1]->poolDestroy(pools[1]);
    EXPECT_EQ(xuKernelLivePools(h), 2u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 4u);
    pools[0]->poolDestroy(pools[0]);
    pools[2]->poolDestroy(pools[2]);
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
    s1->poolGetInfo(s1, &info);
    EXPECT_EQ(info.containers, 0u) << "put resets the pool";

    /* a second put of the same pool must not make it idle twice */
    h->xuScratchPoolPut(h, s1);
    XUPoolh a = h->xuScratchPoolGet(h);
    XUPoolh b = h->xuScratchPoolGet(h);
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
    EXPECT_GE(info.containers, 1u);
    XUPoolh c = h->xuScratchPoolGet(h);
    EXPECT_NE(c, own);
    EXPECT_NE(c, h->globalPool);

    h->xuScratchPoolPut(h, a);
    h->xuScratchPoolPut(h, b);
    h->xuScratchPoolPut(h, c);
    own->poolDestroy(own);
    h->globalPool->memFree(h->globalPool, gb);
}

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

/* Locked word operations and the lock-bit list, single- and multi-threaded. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "gvmisc.h"

namespace {

// Exercises atomic add, compare-and-swap, and/or, and a last-in-first-out list built on one 64-bit
// head word. The head holds the address of the top node, and its bit 0 serves as the lock a pop
// takes. Nodes are chained through the pointer at kLink, an offset handed to every push and pop.
// Single-threaded tests fix the return values and order, then threaded ones check that a push
// waits for the lock and that no two threads hold the same node.
struct Node {
    int64_t payload;
    void *link; /* at offset 8: the list's link offset */
    std::atomic<int> holders{0};
};
constexpr size_t kLink = offsetof(Node, link);

TEST(AtomicWord, AddReturnsNewValueAndWraps)
{
    int64_t c = 5;
    EXPECT_EQ(gvAtomicAdd(&c, -1), 4);
    EXPECT_EQ(c, 4);
    c = INT64_MAX;
    EXPECT_EQ(gvAtomicAdd(&c, 1), INT64_MIN);
}

TEST(AtomicWord, CmpSwapOnlyWithCurrentValue)
{
    int64_t w = 7;
    EXPECT_EQ(gvAtomicCmpSwap(&w, 6, 9), 0); /* stale expected value */
    EXPECT_EQ(w, 7);
    EXPECT_EQ(gvAtomicCmpSwap(&w, 7, 9), 1);
    EXPECT_EQ(w, 9);
}

TEST(AtomicWord, AndOr)
{
    uint64_t w = 0xF0;
    // The operands have bits in both halves of the word, so an operation on only 32 bits would
    // fail here.
    gvAtomicOr(&w, 0x0F00000000000001ULL);
    EXPECT_EQ(w, 0x0F000000000000F1ULL);
    gvAtomicAnd(&w, 0x0F00000000000010ULL);
    EXPECT_EQ(w, 0x0F00000000000010ULL);
    gvAtomicAnd(&w, 0);
    EXPECT_EQ(w, 0u);
}

TEST(AtomicList, PopOfEmptyHead)
{
    uint64_t head = 0;
    EXPECT_EQ(gvAtomicPop(&head, kLink), nullptr);
    EXPECT_EQ(head, 0u);
}

TEST(AtomicList, LastPushedComesOffFirst)
{
    uint64_t head = 0;
    Node a, b;
    EXPECT_EQ(gvAtomicPush(&head, &a, kLink), nullptr);
    // Push returns the previous top, which is also what the new node's link now holds.
    EXPECT_EQ(gvAtomicPush(&head, &b, kLink), &a);
    EXPECT_EQ(head, reinterpret_cast<uintptr_t>(&b));
    EXPECT_EQ(b.link, &a);
    EXPECT_EQ(gvAtomicPop(&head, kLink), &b);
    EXPECT_EQ(gvAtomicPop(&head, kLink), &a);
    EXPECT_EQ(gvAtomicPop(&head, kLink), nullptr);
    EXPECT_EQ(head, 0u);
}

TEST(AtomicList, PushWaitsWhileThePopLockIsHeld)
{
    uint64_t head = 0;
    Node a, b;
    gvAtomicPush(&head, &a, kLink);
    // Bit 0 is free for the lock because an aligned node address always has it clear.
    __atomic_or_fetch(&head, 1, __ATOMIC_SEQ_CST); /* a pop between its two steps */

    std::atomic<bool> done{false};
    std::thread pusher([&] {
        gvAtomicPush(&head, &b, kLink);
        done = true;
    });
    // Gives the pusher time to finish if it ignored the lock; done must still be false afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    __atomic_and_fetch(&head, ~uint64_t{1}, __ATOMIC_SEQ_CST);
    // Joining before the pops guarantees that b is on top of a.
    pusher.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(gvAtomicPop(&head, kLink), &b);
    EXPECT_EQ(gvAtomicPop(&head, kLink), &a);
}

TEST(AtomicList, ConcurrentPopsNeverShareANode)
{
    constexpr int kThreads = 8;
    constexpr int kNodes = 64;
    constexpr int kRounds = 20000;
    std::vector<Node> nodes(kNodes);
    uint64_t head = 0;
    for (auto &n : nodes)
        gvAtomicPush(&head, &n, kLink);

    std::atomic<int> shared{0};
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                // Counted before the pop, so rounds that find the list empty count too and the
                // total must be 8 * 20000 = 160000.
                gvAtomicAdd(&counter, 1);
                auto *n = static_cast<Node *>(gvAtomicPop(&head, kLink));
                if (n == nullptr)
                    continue;
                // fetch_add returns the earlier count; anything but 0 means another thread still
                // holds this node.
                if (n->holders.fetch_add(1) != 0)
                    ++shared;
                ++n->payload;
                // Must come before the push: once the node is back on the list, another thread may
                // pop it and would see a stale holder.
                n->holders.fetch_sub(1);
                gvAtomicPush(&head, n, kLink);
            }
        });
    }
    for (auto &t : threads)
        t.join();

    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
    /* Every node is back on the list exactly once. */
    std::vector<int> seen(kNodes, 0);
    int count = 0;
    while (auto *n = static_cast<Node *>(gvAtomicPop(&head, kLink))) {
        // Stops at a 65th pop, since a cycle would otherwise keep this loop running forever.
        ASSERT_LT(count, kNodes) << "the list has a cycle or a duplicate";
        ++seen[n - nodes.data()];
        ++count;
    }
    EXPECT_EQ(count, kNodes);
    for (int s : seen)
        EXPECT_EQ(s, 1);
}

} // namespace

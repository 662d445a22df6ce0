/* Copies and fills of memory blocks, and copies into a pool. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gvtext.h"
#include "xutest.h"

namespace {

// Checks the block copies, the fills and the copy into a pool. The overlap table gives two results
// for one layout, because the plain copy reads bytes it has already overwritten while the other
// behaves like memmove, which a second test confirms over a range of distances. The pool copy runs
// first against a hand-made pool whose allocator fails and records the request, then against a
// real pool from the kernel fixture.
struct OverlapCase {
    const char *name;
    size_t src, dst, len;
    const char *afterCpy;  /* the ascending copy */
    const char *afterSCpy; /* the move */
};

/* Buffers start as "abcdefgh". */
const OverlapCase kOverlaps[] = {
    {"dst one above src", 0, 1, 5, "aaaaaagh", "aabcdegh"},
    {"dst two above src", 0, 2, 6, "abababab", "ababcdef"},
    {"dst three above src", 1, 4, 4, "abcdbcdb", "abcdbcde"},
    {"dst one below src", 1, 0, 5, "bcdeffgh", "bcdeffgh"},
    {"dst three below src", 3, 0, 5, "defghfgh", "defghfgh"},
    {"touching above", 0, 4, 4, "abcdabcd", "abcdabcd"},
    {"same place", 2, 2, 4, "abcdefgh", "abcdefgh"},
    {"length zero", 0, 1, 0, "abcdefgh", "abcdefgh"},
};

TEST(TextMemory, CopiesInEveryOverlapLayout)
{
    for (const auto &c : kOverlaps) {
        char a[] = "abcdefgh";
        // The source comes first and the destination second. With source 0, destination 1 and
        // length 5, each step reads the byte just written, so 'a' spreads over positions 1 to 5
        // and gives "aaaaaagh".
        gvMemCpy(a + c.src, a + c.dst, c.len);
        EXPECT_STREQ(a, c.afterCpy) << "gvMemCpy, " << c.name;
        char b[] = "abcdefgh";
        gvMemSCpy(b + c.src, b + c.dst, c.len);
        EXPECT_STREQ(b, c.afterSCpy) << "gvMemSCpy, " << c.name;
    }
}

/* The safe copy is a move for every distance, both when the overlap is
 * larger and when it is smaller than the distance. */
TEST(TextMemory, SafeCopyIsAMoveForEveryDistance)
{
    std::vector<uint8_t> got(200), want(200);
    for (long len = 0; len <= 40; ++len) {
        for (long delta = -45; delta <= 45; ++delta) {
            // Multiplying by the odd number 13 gives 200 different byte values, so a byte copied
            // from the wrong place cannot match by chance.
            for (size_t i = 0; i < got.size(); ++i)
                got[i] = want[i] = static_cast<uint8_t>(i * 13 + 5);
            // The writes stay inside the 200 bytes: the lowest starts at 80 - 45 = 35 and the
            // highest ends before 80 + 45 + 40 = 165.
            gvMemSCpy(got.data() + 80, got.data() + 80 + delta, static_cast<size_t>(len));
            std::memmove(want.data() + 80 + delta, want.data() + 80, static_cast<size_t>(len));
            ASSERT_EQ(got, want) << "length " << len << ", destination - source " << delta;
        }
    }
}

TEST(TextMemory, FillsWriteOnlyTheirCount)
{
    uint8_t bytes[8];
    std::memset(bytes, 0x11, sizeof bytes);
    gvMemSet(bytes + 1, 0x1F41, 3); /* only the low byte counts */
    const uint8_t wantBytes[8] = {0x11, 0x41, 0x41, 0x41, 0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(std::memcmp(bytes, wantBytes, 8), 0);
    gvMemSet(bytes, -1, 1);
    EXPECT_EQ(bytes[0], 0xFF);
    gvMemSet(bytes + 5, 0, 0);
    EXPECT_EQ(bytes[5], 0x11);

    XUChar units[6] = {1, 1, 1, 1, 1, 1};
    gvMemTSet(units + 1, 0xFEFF, 4);
    const XUChar wantUnits[6] = {1, 0xFEFF, 0xFEFF, 0xFEFF, 0xFEFF, 1};
    EXPECT_EQ(std::memcmp(units, wantUnits, sizeof units), 0);
    gvMemTSet(units, 7, 0);
    EXPECT_EQ(units[0], 1);
}

/* A pool whose allocations fail, recording what it was asked. */
struct FailingPool {
    // Must stay the first member, since failingAlloc casts the pool handle back to the whole
    // struct.
    XU_POOL_S pool;
    XUMemSize askedSize = 0;
    // Starts at -1 so that a recorded 0 proves the allocator was really given 0.
    XUFlags askedFlags = -1;
    int calls = 0;
};

XUMemPtr failingAlloc(XUPoolh pool, XUMemSize size, XUFlags flags)
{
    auto *fp = reinterpret_cast<FailingPool *>(pool);
    fp->askedSize = size;
    fp->askedFlags = flags;
    ++fp->calls;
    return nullptr;
}

TEST(TextMemory, PoolCopyFailuresGiveNull)
{
    FailingPool fp{};
    fp.pool.memAlloc = failingAlloc;
    const char data[] = "payload";
    EXPECT_EQ(gvPoolMemDup(data, sizeof data, &fp.pool), nullptr);
    EXPECT_EQ(fp.calls, 1);
    EXPECT_EQ(fp.askedSize, sizeof data);
    EXPECT_EQ(fp.askedFlags, 0) << "blocks are asked for without zero-fill";

    // Neither call may reach the allocator, so the count stays at the 1 left by the failed attempt
    // above.
    EXPECT_EQ(gvPoolMemDup(nullptr, 4, &fp.pool), nullptr);
    EXPECT_EQ(gvPoolMemDup(data, 4, nullptr), nullptr);
    EXPECT_EQ(fp.calls, 1) << "no allocation without a source";
}

class TextPoolCopy : public xutest::KernelTest {};

TEST_F(TextPoolCopy, CopiesIntoANewBlockOfThePool)
{
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(h, &parms, nullptr, "pool copy test");
    ASSERT_NE(pool, nullptr);
    // The zero bytes at both ends show that the size decides how much is copied, not a NUL.
    const uint8_t data[5] = {0, 1, 0xFF, 3, 0};
    void *copy = gvPoolMemDup(data, sizeof data, pool);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, static_cast<const void *>(data));
    EXPECT_EQ(std::memcmp(copy, data, sizeof data), 0);
    // The block has to be released before its pool is destroyed on the next line.
    EXPECT_EQ(xumRelease(pool, copy), XU_OK) << "the block belongs to the given pool";
    xumPoolDestroy(pool);
}

} // namespace

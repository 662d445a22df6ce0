/* gvBuf: the growth rule, contents across growth, the zero tail, pool
 * failures and release. */
#include <string>
#include <vector>

#include "failpool.h"
#include "gvbuffer.h"

namespace {

// Checks how gvBuf grows, what it holds afterwards and how it behaves when its pool can't
// allocate. Buffers come from a FailPool, whose allocsLeft the failure test sets, or from a real
// pool when live blocks are counted. Each test appends bytes, compares the buffer with a
// std::string built alongside or with fixed values, and ends by releasing the buffer.
class BufferTest : public xutest::KernelTest {};

std::string contents(const gvBuf *b) { return std::string(reinterpret_cast<char *>(b->data), b->length); }

TEST_F(BufferTest, GrowthRule)
{
    FailPool fp(h);
    gvBuf *b = gvBufCreate(fp.pool());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->pool, fp.pool());

    // In the growth rows d is the new length plus the old capacity: 25 + 15 = 40 gives 15 * 3 =
    // 45, and 38 + 45 = 83 gives 45 * 2 = 90.
    struct Step {
        size_t n, length, capacity;
    } steps[] = {
        {5, 5, 15},    /* empty: length + n + 10 */
        {20, 25, 45},  /* d = 40: 15 * (40 / 15 + 1) */
        {10, 35, 45},  /* 35 + 8 fits */
        {3, 38, 90},   /* 35 + 3 + 8 > 45: d = 83, 45 * (83 / 45 + 1) */
        {0, 38, 90},
    };
    std::string want;
    for (const Step &s : steps) {
        // The fill letter follows the bytes so far (a, f, z, j), so a misplaced run would show.
        std::string add(s.n, static_cast<char>('a' + want.size() % 26));
        ASSERT_EQ(gvBufAppend(b, add.data(), add.size()), XU_OK);
        want += add;
        EXPECT_EQ(b->length, s.length);
        EXPECT_EQ(b->capacity, s.capacity);
        EXPECT_EQ(contents(b), want);
        /* Past the data the block is zero, to capacity + 4. */
        for (size_t i = b->length; i < b->capacity + 4; ++i)
            ASSERT_EQ(b->data[i], 0) << i;
    }
    gvPoolObjRelease(b);
}

TEST_F(BufferTest, ManyAppendsKeepEveryByte)
{
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(h, &parms, nullptr, "buffer test");
    // Taken after the pool exists, so its own blocks are in both counts; the pool must outlive the
    // second count.
    size_t before = xuKernelLiveBlocks(h);
    gvBuf *b = gvBufCreate(pool);
    std::string want;
    for (int i = 0; i < 2000; ++i) {
        // Lengths cycle from 0 to 36, so empty appends occur, the very first included.
        std::string add(static_cast<size_t>(i % 37), static_cast<char>(i));
        ASSERT_EQ(gvBufAppend(b, add.data(), add.size()), XU_OK);
        want += add;
        ASSERT_GE(b->capacity, b->length + 8);
    }
    EXPECT_EQ(contents(b), want);
    gvPoolObjRelease(b);
    EXPECT_EQ(xuKernelLiveBlocks(h), before); /* data and record both freed */
    xumPoolDestroy(pool);
}

TEST_F(BufferTest, PoolFailureLeavesBufferAsItWas)
{
    FailPool fp(h);
    gvBuf *b = gvBufCreate(fp.pool());
    ASSERT_EQ(gvBufAppend(b, "hello", 5), XU_OK);
    uint8_t *data = b->data;

    fp.allocsLeft = 0;
    std::string big(100, 'x');
    EXPECT_EQ(gvBufAppend(b, big.data(), big.size()), XU_NOMEM);
    EXPECT_EQ(b->data, data);
    EXPECT_EQ(b->length, 5u);
    EXPECT_EQ(b->capacity, 15u);
    EXPECT_EQ(contents(b), "hello");
    // 5 + 2 + 8 = 15 just fits the capacity, so this succeeds while allocation is still blocked.
    EXPECT_EQ(gvBufAppend(b, "ab", 2), XU_OK); /* room left: no allocation */

    EXPECT_EQ(gvBufCreate(fp.pool()), nullptr);
    fp.allocsLeft = -1;
    gvPoolObjRelease(b);
}

TEST_F(BufferTest, BadArguments)
{
    FailPool fp(h);
    gvBuf *b = gvBufCreate(fp.pool());
    EXPECT_EQ(gvBufAppend(nullptr, "a", 1), XU_ARGERROR);
    EXPECT_EQ(gvBufAppend(b, nullptr, 1), XU_ARGERROR);
    // A null source is accepted when the count is 0.
    EXPECT_EQ(gvBufAppend(b, nullptr, 0), XU_OK);
    EXPECT_EQ(gvBufCreate(nullptr), nullptr);
    gvPoolObjRelease(nullptr);
    gvPoolObjRelease(b);
}

} // namespace

/*
 * array_test.cc - arrays made through the loaded "xuarray" extension: order,
 * growth, the references they hold on their elements, and bad input.
 */
#include <vector>

#include "xuarray.h"
#include "xuinstanceext.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

/* An instance value that counts how often it was destroyed. */
struct Probe {
    // Must stay first: the array code receives a Probe as a plain pointer and reads the header at
    // its start.
    XUInstanceHdr header;
    // Raised by the realDestroy that initProbe installs; stays 0 while the test's own reference is
    // held.
    int destroyed;
};

// Loads both extensions and a pool for each test, then checks at the end that the pool holds no
// more blocks than at the start. Tests therefore have to release every array and value they create
// in that pool, and a forgotten reference shows up in TearDown even if the test's own checks pass.
class ArrayTest : public KernelTest {
protected:
    void SetUp() override
    {
        // The base goes first because it provides h, which every later step uses.
        KernelTest::SetUp();
        // The number after each name is its length in characters: 7 for xuarray, 10 for
        // xuinstance.
        ext = static_cast<XUArrayExt *>(h->xuExtensionLoad(h, u"xuarray", 7, nullptr));
        ASSERT_NE(ext, nullptr);
        inst = static_cast<XUInstanceExt *>(h->xuExtensionLoad(h, u"xuinstance", 10, nullptr));
        ASSERT_NE(inst, nullptr);
        XUPoolCreateParms parms{};
        pool = h->xuPoolCreate(h, &parms, nullptr, "array test");
        ASSERT_NE(pool, nullptr);
        // Taken last, so the blocks of the extensions and the pool itself are already counted and
        // do not look like leaks.
        baseline = xuKernelLiveBlocks(h);
    }
    // Runs even when an ASSERT in SetUp stopped halfway, hence the null checks. The blocks are
    // counted before the pool is destroyed, since destroying it would hide whatever a test left
    // there.
    void TearDown() override
    {
        if (pool != nullptr) {
            EXPECT_EQ(xuKernelLiveBlocks(h), baseline) << "the test left blocks in its pool";
            xumPoolDestroy(pool);
        }
        if (inst != nullptr)
            xuObjectDestroy(inst);
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }

    void initProbe(Probe &p)
    {
        p = Probe{};
        p.header.oven = XU_GENERIC_TAG;
        p.header.typeName = "Probe";
        // Borrowing the slots of xuinstance makes probes count references as real instance values
        // do.
        p.header.release = inst->instanceReleaseSlot;
        p.header.isA = inst->instanceIsASlot;
        // This one reference is the test's own. A balanced array never brings the count to zero,
        // so a probe on the stack is not destroyed by it.
        p.header.refCount = 1;
        // Only counts and frees nothing, because probes live on the stack.
        p.header.realDestroy = [](void *self) -> XUStatus {
            ++static_cast<Probe *>(self)->destroyed;
            return XU_OK;
        };
    }
    XUArray *create(size_t initial = 0)
    {
        XUArray *a = nullptr;
        EXPECT_EQ(ext->arrayCreate(ext, pool, initial, &a), XU_OK);
        return a;
    }

    XUArrayExt *ext = nullptr;
    XUInstanceExt *inst = nullptr;
    XUPoolh pool = nullptr;
    size_t baseline = 0;
};

TEST_F(ArrayTest, AppendKeepsOrderAndHoldsOneReferenceUntilDestroy)
{
    Probe p[3];
    for (Probe &x : p)
        initProbe(x);
    XUArray *a = create();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->header.typeName, XU_TYPE_ARRAY);
    EXPECT_TRUE(inst->instanceIsA(a, XU_TYPE_ARRAY));
    EXPECT_EQ(a->count, 0u);

    /* Through the array's own slots and through the extension's alike. */
    EXPECT_EQ(a->arrayAppend(a, &p[0]), XU_OK);
    EXPECT_EQ(ext->arrayAppend(a, &p[1]), XU_OK);
    EXPECT_EQ(a->arrayAppend(a, &p[2]), XU_OK);
    EXPECT_EQ(a->arrayAppend(a, &p[0]), XU_OK) << "a value may appear twice";

    ASSERT_EQ(a->count, 4u);
    EXPECT_EQ(ext->arrayCount(a), 4u);
    const void *want[] = {&p[0], &p[1], &p[2], &p[0]};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a->elements[i], want[i]) << i;
        void *got = nullptr;
        EXPECT_EQ(ext->arrayGet(a, i, &got), XU_OK);
        EXPECT_EQ(got, want[i]);
    }
    // One reference from initProbe plus one for each of its two places in the array, 0 and 3.
    EXPECT_EQ(p[0].header.refCount, 3);
    EXPECT_EQ(p[1].header.refCount, 2);

    // Starts non-null so that the check below can see the failed read clear it. Index 4 equals
    // count, the first one out of range.
    void *got = &p[0];
    EXPECT_EQ(a->arrayGet(a, 4, &got), XU_NOTFOUND);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(p[1].header.refCount, 2) << "reading gives no reference";

    // Drops the only reference, so the array's destroy runs here and releases all four elements.
    EXPECT_EQ(a->header.release(a), XU_OK);
    for (Probe &x : p) {
        EXPECT_EQ(x.header.refCount, 1) << "the array gave back exactly what it held";
        EXPECT_EQ(x.destroyed, 0);
    }
}

TEST_F(ArrayTest, AppendAllCopiesInOrderIncludingOntoItself)
{
    Probe p[2];
    for (Probe &x : p)
        initProbe(x);
    XUArray *src = create();
    XUArray *dst = create(1);
    ASSERT_TRUE(src != nullptr && dst != nullptr);
    EXPECT_EQ(src->arrayAppend(src, &p[0]), XU_OK);
    EXPECT_EQ(src->arrayAppend(src, &p[1]), XU_OK);

    XUArray *empty = create();
    EXPECT_EQ(dst->arrayAppendAll(dst, empty), XU_OK);
    EXPECT_EQ(dst->count, 0u);

    EXPECT_EQ(dst->arrayAppendAll(dst, src), XU_OK);
    // dst holds two elements and must end with four: the source length has to be fixed before the
    // copy starts, or the loop would chase its own growth.
    EXPECT_EQ(ext->arrayAppendAll(dst, dst), XU_OK) << "a source that is the array itself";
    ASSERT_EQ(dst->count, 4u);
    EXPECT_EQ(src->count, 2u);
    const void *want[] = {&p[0], &p[1], &p[0], &p[1]};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(dst->elements[i], want[i]) << i;
    // One from initProbe, one held by src and two by dst.
    EXPECT_EQ(p[0].header.refCount, 4);

    EXPECT_EQ(dst->header.release(dst), XU_OK);
    EXPECT_EQ(src->header.release(src), XU_OK);
    EXPECT_EQ(empty->header.release(empty), XU_OK);
    EXPECT_EQ(p[0].header.refCount, 1);
    EXPECT_EQ(p[1].header.refCount, 1);
}

TEST_F(ArrayTest, GrowsPastItsInitialRoomAndReleasesTypedValuesAndNestedArrays)
{
    XUArray *outer = create(2);
    XUArray *inner = create();
    ASSERT_TRUE(outer != nullptr && inner != nullptr);
    EXPECT_GE(outer->capacity, 2u);
    // Room doubles from 4 up to 1024 on the way, so the element block is reallocated eight times
    // and earlier elements must survive each move.
    for (int i = 0; i < 1000; ++i) {
        void *v = inst->instanceNewInt64(pool, i, nullptr);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(inner->arrayAppend(inner, v), XU_OK);
        inst->instanceRelease(v); /* the array keeps the only reference */
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(static_cast<XUInt64Instance *>(inner->elements[i])->instanceValue, i);

    EXPECT_EQ(outer->arrayAppend(outer, inner), XU_OK);
    // Leaves outer as the sole holder of inner, so releasing outer must also destroy inner and its
    // 1000 integers.
    inst->instanceRelease(inner);
    EXPECT_EQ(outer->header.release(outer), XU_OK); /* TearDown checks every block came back */
}

TEST_F(ArrayTest, BadInputLeavesTheArrayUnchanged)
{
    Probe p;
    initProbe(p);
    XUArray *a = create();
    ASSERT_NE(a, nullptr);
    XUInstanceHdr notAValue{}; /* no tag, no release slot */

    XUArray *self = a;
    XUArray *holder = create(); /* appending its elements to a would hold a in itself */
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->arrayAppend(holder, a), XU_OK);

    // The calls run here, in order, while the table is being filled; the loop below only compares
    // the stored results.
    struct {
        const char *what;
        XUStatus got;
    } cases[] = {
        {"NULL array", ext->arrayAppend(nullptr, &p)},
        {"NULL value", a->arrayAppend(a, nullptr)},
        {"not an instance value", a->arrayAppend(a, &notAValue)},
        {"the array itself", a->arrayAppend(a, self)},
        {"NULL source", a->arrayAppendAll(a, nullptr)},
        {"source holding the array", a->arrayAppendAll(a, holder)},
        {"get into NULL", a->arrayGet(a, 0, nullptr)},
        {"create without pool", ext->arrayCreate(ext, nullptr, 0, &self)},
        {"create without out", ext->arrayCreate(ext, pool, 0, nullptr)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, XU_ARGERROR) << c.what;
    EXPECT_EQ(self, a) << "a failed create leaves *array alone";
    EXPECT_EQ(a->count, 0u);
    EXPECT_EQ(ext->arrayCount(nullptr), 0u);

    EXPECT_EQ(holder->header.release(holder), XU_OK);
    EXPECT_EQ(a->header.release(a), XU_OK);
    // The append to a null array was given this probe and must not have kept a reference.
    EXPECT_EQ(p.header.refCount, 1);
}

TEST_F(ArrayTest, DestroyingThePoolFreesAnArrayNeverReleased)
{
    XUPoolCreateParms parms{};
    XUPoolh other = h->xuPoolCreate(h, &parms, nullptr, "dropped");
    ASSERT_NE(other, nullptr);
    XUArray *a = nullptr;
    ASSERT_EQ(ext->arrayCreate(ext, other, 0, &a), XU_OK);
    for (int i = 0; i < 50; ++i) {
        void *v = inst->instanceNewDouble(other, i, nullptr);
        ASSERT_EQ(a->arrayAppend(a, v), XU_OK);
        // The array now holds the only reference to each value, and nobody releases the array, so
        // destroying the pool has to reclaim both.
        inst->instanceRelease(v);
    }
    xumPoolDestroy(other); /* the sanitizer's leak check sees anything kept elsewhere */
}

} // namespace

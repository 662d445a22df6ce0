/*
 * instance_test.cc - typed values made through the loaded "xuinstance"
 * extension: payloads, type tests, reference counts and bad input.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "xuinstanceext.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

// Checks the typed values that the extension's function slots make. The fixture loads the
// extension and opens a pool for each test. The tests then make values from that pool, look at
// header and payload directly, and compare the kernel's live block count before and after to see
// when a value's memory goes back. Reference counts are followed one by one, through the
// extension's slots, the header's own slots and a plain atomic add. The last test runs the same
// operations on a record that did not come from a constructor.
class InstanceTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = static_cast<XUInstanceExt *>(h->xuExtensionLoad(h, u"xuinstance", 10, nullptr));
        ASSERT_NE(ext, nullptr);
        XUPoolCreateParms parms{};
        pool = h->xuPoolCreate(h, &parms, nullptr, "instance test");
        ASSERT_NE(pool, nullptr);
    }
    // GoogleTest calls this even when an ASSERT in SetUp gave up early, so either handle may still
    // be null here. The pool goes before the extension, and the base class, which set up the
    // kernel handle, goes last.
    void TearDown() override
    {
        if (pool != nullptr)
            xumPoolDestroy(pool);
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }
    // Only differences between two readings mean anything, since the kernel, the pool and the
    // extension hold blocks of their own.
    size_t blocks() const { return xuKernelLiveBlocks(h); }

    XUInstanceExt *ext = nullptr;
    XUPoolh pool = nullptr;
};

// Each value is asked about every name here and must say yes to just one. No case below makes a
// string, so that name is only ever refused.
const char *const kTypes[] = {XU_TYPE_BOOLEAN, XU_TYPE_INT32,  XU_TYPE_INT64, XU_TYPE_UINT32,
                              XU_TYPE_UINT64,  XU_TYPE_DOUBLE, XU_TYPE_CHAR,  XU_TYPE_STRING};

/* One case: make a value through a slot and check its payload bytes. */
struct Case {
    const char *type;
    std::function<void *(XUInstanceExt *, XUPoolh, XUStatus *)> make;
    std::function<bool(const void *)> payloadOk;
};

template <class T> bool payloadIs(const void *v, T want)
{
    T got;
    // The offset is written out instead of taken from a struct, so a header of another size moves
    // the payload away from it and the cases fail.
    std::memcpy(&got, static_cast<const char *>(v) + 56, sizeof got); /* right after the header */
    return std::memcmp(&got, &want, sizeof got) == 0;
}

TEST_F(InstanceTest, TypedValuesCarryTheirPayloadAndAnswerOnlyTheirOwnType)
{
    // Built by copying the bits, so no floating-point conversion can alter them. The matching case
    // below reads the payload back as a uint64_t to show that the exact pattern survives.
    const double missing = [] {
        uint64_t bits = XU_MISSING_BITS;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }();
    const Case cases[] = {
        {XU_TYPE_BOOLEAN, [](auto e, auto p, auto s) { return e->instanceNewBoolean(p, TRUE, s); },
         [](const void *v) { return payloadIs<XUBoolean>(v, TRUE); }},
        {XU_TYPE_INT32, [](auto e, auto p, auto s) { return e->instanceCreateInt(p, -7, s); },
         [](const void *v) { return payloadIs<int32_t>(v, -7); }},
        {XU_TYPE_INT32,
         [](auto e, auto p, auto s) {
             return e->instanceNewInt32(p, std::numeric_limits<int32_t>::min(), s);
         },
         [](const void *v) { return payloadIs<int32_t>(v, std::numeric_limits<int32_t>::min()); }},
        {XU_TYPE_INT64,
         [](auto e, auto p, auto s) {
             return e->instanceNewInt64(p, std::numeric_limits<int64_t>::min(), s);
         },
         [](const void *v) { return payloadIs<int64_t>(v, std::numeric_limits<int64_t>::min()); }},
        {XU_TYPE_UINT32, [](auto e, auto p, auto s) { return e->instanceNewUInt32(p, 0xFFFFFFFFu, s); },
         [](const void *v) { return payloadIs<uint32_t>(v, 0xFFFFFFFFu); }},
        {XU_TYPE_UINT64,
         [](auto e, auto p, auto s) { return e->instanceNewUInt64(p, UINT64_MAX, s); },
         [](const void *v) { return payloadIs<uint64_t>(v, UINT64_MAX); }},
        {XU_TYPE_DOUBLE, [](auto e, auto p, auto s) { return e->instanceNewDouble(p, -2.5, s); },
         [](const void *v) { return payloadIs<double>(v, -2.5); }},
        {XU_TYPE_DOUBLE, [missing](auto e, auto p, auto s) { return e->instanceNewDouble(p, missing, s); },
         [](const void *v) { return payloadIs<uint64_t>(v, XU_MISSING_BITS); }},
        {XU_TYPE_CHAR, [](auto e, auto p, auto s) { return e->instanceNewChar(p, 0xFFFF, s); },
         [](const void *v) { return payloadIs<XUChar>(v, 0xFFFF); }},
        {XU_TYPE_CHAR, [](auto e, auto p, auto s) { return e->instanceNewChar(p, 0xD800, s); },
         [](const void *v) { return payloadIs<XUChar>(v, 0xD800); }},
    };
    // Read after the case table is built, so that the loop's values alone can change the count.
    const size_t before = blocks();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Starts as a failure so that XU_OK afterwards proves the constructor wrote the status.
        XUStatus st = XU_FAILED;
        void *v = c.make(ext, pool, &st);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(st, XU_OK);
        auto *hdr = static_cast<XUInstanceHdr *>(v);
        EXPECT_EQ(hdr->oven, XU_GENERIC_TAG);
        EXPECT_EQ(hdr->refCount, 1);
        EXPECT_STREQ(hdr->typeName, c.type);
        EXPECT_TRUE(c.payloadOk(v));
        // Both ways of asking must agree: the extension's slot and the function pointer in the
        // value's header. The answer is compared with a bool, so a yes has to be exactly 1.
        for (const char *t : kTypes) {
            EXPECT_EQ(ext->instanceIsA(v, t), std::strcmp(t, c.type) == 0) << t;
            EXPECT_EQ(hdr->isA(v, t), std::strcmp(t, c.type) == 0) << t;
        }
        EXPECT_FALSE(ext->instanceIsType(v, "xubooleaninstance")) << "type names are exact";
        EXPECT_EQ(ext->instanceRelease(v), XU_OK);
    }
    EXPECT_EQ(blocks(), before) << "each value went back to its pool";
}

TEST_F(InstanceTest, CountedReferencesFreeTheValueOnlyAtTheLastRelease)
{
    const size_t before = blocks();
    // The status pointer may be null, also when the call succeeds.
    auto *v = static_cast<XUInt64Instance *>(ext->instanceNewInt64(pool, 42, nullptr));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ext->instanceRetain(v), v);
    // The count goes from 1 at creation to 2 by instanceRetain and to 3 here. Code that bypasses
    // instanceRetain must still work with the ordinary release.
    __atomic_add_fetch(&v->header.refCount, 1, __ATOMIC_ACQ_REL); /* as readers hold a value */
    EXPECT_EQ(v->header.refCount, 3);
    EXPECT_EQ(ext->instanceRelease(v), XU_OK);
    EXPECT_EQ(v->header.release(v), XU_OK); /* the third slot is the same release */
    // Two of the three references are gone, so the value still occupies its one block and its
    // payload can be read.
    EXPECT_EQ(blocks(), before + 1);
    EXPECT_EQ(v->instanceValue, 42);
    EXPECT_EQ(ext->instanceRelease(v), XU_OK);
    EXPECT_EQ(blocks(), before);
}

TEST_F(InstanceTest, BadInputGetsAClearStatus)
{
    XUStatus st = XU_OK;
    // st is set to XU_OK before each call, so the error seen afterwards must come from that call.
    EXPECT_EQ(ext->instanceNewInt64(nullptr, 1, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
    st = XU_OK;
    EXPECT_EQ(ext->instanceCreateInt(nullptr, 1, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
    EXPECT_EQ(ext->instanceNewBoolean(nullptr, TRUE, nullptr), nullptr) << "no status pointer";

    EXPECT_FALSE(ext->instanceIsA(nullptr, XU_TYPE_INT64));
    void *v = ext->instanceNewDouble(pool, 1.0, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(ext->instanceIsA(v, nullptr));
    EXPECT_EQ(ext->instanceRelease(v), XU_OK);
    // A null value is accepted by both calls: release reports success and retain hands the null
    // back.
    EXPECT_EQ(ext->instanceRelease(nullptr), XU_OK);
    EXPECT_EQ(ext->instanceRetain(nullptr), nullptr);
}

TEST_F(InstanceTest, TheServiceTableAndTheHeaderSlotsServeHandMadeRecords)
{
    const XUInstanceService *svc = ext->instanceService;
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->instanceCreateInt, ext->instanceCreateInt);
    EXPECT_EQ(svc->instanceNewChar, ext->instanceNewChar);
    EXPECT_EQ(svc->instanceRelease, ext->instanceRelease);

    /* A record filled by hand with the shared header slots, as bundles are. */
    struct Bundle {
        XUInstanceHdr header;
        int *destroyed;
    };
    // Static so that the lambda below can count without a capture, since only a lambda that
    // captures nothing converts to a plain function pointer. It is reset by hand because a
    // repeated run of the test would keep the old count.
    static int destroyed;
    destroyed = 0;
    Bundle b{};
    b.header.oven = XU_GENERIC_TAG;
    b.header.typeName = "XUScriptBundleInstance";
    b.header.release = svc->instanceReleaseSlot;
    b.header.isA = svc->instanceIsASlot;
    b.header.refCount = 1;
    b.header.objectType = 3157;
    // The record lives on the stack, so its destroy function only counts the call and frees
    // nothing.
    b.header.realDestroy = [](void *) -> XUStatus {
        ++destroyed;
        return XU_OK;
    };
    EXPECT_TRUE(svc->instanceIsA(&b, "XUScriptBundleInstance"));
    // The count goes 1, 2, then 1 after the first release with no destroy, then 0 after the
    // second, which destroys once.
    svc->instanceRetain(&b);
    EXPECT_EQ(svc->instanceRelease(&b), XU_OK);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(svc->instanceRelease(&b), XU_OK);
    EXPECT_EQ(destroyed, 1);
    // The count can be read again here only because the record outlives its destruction; a value
    // from a pool would already have given its memory back.
    EXPECT_NE(svc->instanceRelease(&b), XU_OK) << "a release too many is refused";
    EXPECT_EQ(destroyed, 1);
}

} // namespace

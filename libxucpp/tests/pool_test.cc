/* The pool wrapper: creation refused by the kernel or attempted before the
 * library is bound, each failing operation's status and description, the
 * nothrow forms, info and reset, and the memory queries against a kernel
 * that reports known figures. */
#include "xucpp_fixture.h"

#include <functional>
#include <memory>

#include "xukernel_host.h"

namespace {

using namespace xucpptest;

/* What a thrown XUExcept carried; status 0 and "(nothing thrown)" when the
 * call returned. */
struct Thrown {
    int status = 0;
    std::string description = "(nothing thrown)";
};

Thrown thrownBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (const xu::XUExcept &e) {
        return {e.status(), str(e.description())};
    }
    return {};
}

XUPoolh refusePool(XUHndlp, const XUPoolCreateParms *, XUJnlh, const char *) { return nullptr; }

class PoolTest : public XucppTest {
protected:
    /* A copy of the kernel table with some slots replaced, bound to the
     * library; pools made before through the real kernel keep working. */
    XUHndl &bindCopy()
    {
        copy_ = *h;
        xu::initialize(&copy_);
        return copy_;
    }

private:
    XUHndl copy_{};
};

TEST_F(PoolTest, CreationRefusedByTheKernel)
{
    bindCopy().xuPoolCreate = refusePool;
    const struct {
        const char *name;
        std::string expected;
    } cases[] = {
        {nullptr, "<unnamed pool>: xuPool::xuPool(xuh,args,jnl,name)"},
        {"mine", "mine: xuPool::xuPool(xuh,args,jnl,name)"},
    };
    for (const auto &c : cases) {
        Thrown t =
            thrownBy([&] { xu::xuPool pool(xu::defaultPoolCreateParms(), nullptr, U8(c.name)); });
        EXPECT_EQ(t.status, XU_NOMEM);
        EXPECT_EQ(t.description, c.expected);
    }
    Thrown t = thrownBy([] { xu::xuPool pool; });
    EXPECT_EQ(t.status, XU_NOMEM);
    EXPECT_EQ(t.description, "<unnamed pool>: xuPool::xuPool(xuh,args,jnl,name)");
}

TEST_F(PoolTest, DefaultCreationRecord)
{
    const xu::PoolCreateParms &p = xu::defaultPoolCreateParms();
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.sizeHint, 0x20000u);
    EXPECT_EQ(p.growth, 0u);
}

TEST_F(PoolTest, NothingNeedingTheKernelRunsBeforeTheLibraryIsBound)
{
    xu::xuPool pool(xu::defaultPoolCreateParms(), nullptr, U8("bound"));
    const std::string text = "a text that needs a block of the pool";
    auto s = std::make_unique<xu::pool_string>(
        xu::to_utf8_pool_string(pool.getXUPool(), U8(text.c_str()), 0));
    size_t blocks = xuKernelLiveBlocks(h);

    xu::initialize(nullptr);
    Thrown t = thrownBy([] { xu::xuPool unbound; });
    EXPECT_EQ(t.status, XU_NOSERVICE);
    EXPECT_EQ(t.description, "<unnamed pool>: no kernel handle (call qel::xu::initialize first): "
                             "xuPool::xuPool(xuh,args,jnl,name)");
    t = thrownBy([&] { (void)pool.getRLMem(); });
    EXPECT_EQ(t.status, XU_NOSERVICE);
    EXPECT_NE(t.description.find("bound: no kernel handle"), std::string::npos) << t.description;
    t = thrownBy([&] { (void)pool.guessHostFriendlyMemAvail(0, 0); });
    EXPECT_EQ(t.status, XU_NOSERVICE);
    /* A string still goes back to its pool. */
    s.reset();
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks - 1);
    xu::initialize(h);
}

TEST_F(PoolTest, ReleaseOfABlockThePoolRejects)
{
    xu::xuPool a(xu::defaultPoolCreateParms(), nullptr, U8("pool a"));
    xu::xuPool b;
    void *foreign = b.allocate(16, 0);
    Thrown t = thrownBy([&] { a.release(foreign); });
    EXPECT_EQ(t.status, XU_ARGERROR) << "the pool's own status";
    EXPECT_EQ(t.description, "pool a: xuPool::release(...)");
    t = thrownBy([&] { b.release(foreign); });
    EXPECT_EQ(t.description, "(nothing thrown)");
    /* Unnamed: the name's place says so. */
    void *again = a.allocate(8, 0);
    t = thrownBy([&] { b.release(again); });
    EXPECT_EQ(t.description, "<unnamed pool>: xuPool::release(...)");
    a.release(again);
}

TEST_F(PoolTest, AllocationFailures)
{
    xu::xuPool pool(xu::defaultPoolCreateParms(), nullptr, U8("small"));
    ASSERT_EQ(xuKernelPoolSetLimit(pool.getXUPool(), 256), XU_OK);
    void *block = pool.allocate(64, 0);
    ASSERT_NE(block, nullptr);

    EXPECT_EQ(pool.allocate(1024, 0, std::nothrow), nullptr);
    EXPECT_EQ(pool.reallocate(block, 1024, 0, std::nothrow), nullptr);
    Thrown t = thrownBy([&] { pool.allocate(1024, 0); });
    EXPECT_EQ(t.status, XU_NOMEM);
    EXPECT_EQ(t.description, "small: xuPool::allocate(...)");
    t = thrownBy([&] { pool.reallocate(block, 1024, 0); });
    EXPECT_EQ(t.status, XU_NOMEM);
    EXPECT_EQ(t.description, "small: xuPool::reallocate(...)");

    /* The pool stays usable, and the block too. */
    auto *bytes = static_cast<unsigned char *>(pool.reallocate(block, 128, 0x80000000u));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[127], 0) << "zeroed growth";
    pool.release(bytes);
}

TEST_F(PoolTest, InfoResetAndName)
{
    xu::xuPool pool(xu::defaultPoolCreateParms(), nullptr, U8("counted"));
    EXPECT_STREQ(reinterpret_cast<const char *>(pool.getName()), "counted");
    auto *zeroed = static_cast<unsigned char *>(pool.allocate(32, 0x80000000u));
    EXPECT_EQ(zeroed[31], 0);
    pool.allocate(8, 0);
    XU_POOL_INFO_S info{};
    pool.getInfo(info);
    EXPECT_EQ(info.containers, 2u);
    size_t live = xuKernelLiveBlocks(h);
    pool.reset();
    pool.getInfo(info);
    EXPECT_EQ(info.containers, 0u);
    EXPECT_EQ(xuKernelLiveBlocks(h), live - 2);
    EXPECT_NE(pool.allocate(8, 0), nullptr) << "the pool is kept";
}

/* ---- memory queries against a kernel that reports known figures */

double gFigure = 0;
XUStatus gQueryStatus = XU_OK;

XUStatus fixedQuery(int code, void *record, uint32_t flags)
{
    if (code != XU_SQ_MEMORY || flags != XU_SQ_MEMORY_FLAGS)
        return XU_ARGERROR;
    auto *q = static_cast<XUMemQuery *>(record);
    if (q->selector != 0)
        return XU_ARGERROR; /* the library asks kind 0 only */
    q->value = gFigure;
    return gQueryStatus;
}

TEST_F(PoolTest, MemoryQueries)
{
    xu::xuPool pool(xu::defaultPoolCreateParms(), nullptr, U8("queries"));
    bindCopy().xuSysQuery = fixedQuery;
    gFigure = 1e9;
    gQueryStatus = XU_OK;
    EXPECT_EQ(pool.getRLMem(), 1000000000u);
    const struct {
        size_t minimum, maximum, expected;
    } cases[] = {
        {0, 0, 1000000000u},           /* unclamped */
        {0, 4096, 4096},               /* lowered to the maximum */
        {0, 2000000000u, 1000000000u}, /* a maximum above leaves it */
        {500, 0, 1000000000u},         /* a minimum below leaves it */
        {2000000000u, 0, 0},           /* a minimum above gives 0 */
        {5000, 4096, 0},               /* the minimum is held against the clamped value */
    };
    for (const auto &c : cases)
        EXPECT_EQ(pool.guessHostFriendlyMemAvail(c.minimum, c.maximum), c.expected)
            << c.minimum << ", " << c.maximum;

    gQueryStatus = XU_FAILED;
    Thrown t = thrownBy([&] { (void)pool.getRLMem(); });
    EXPECT_EQ(t.status, XU_FAILED);
    EXPECT_EQ(t.description, "queries: xuPool::getRLMem()");
    t = thrownBy([&] { (void)pool.guessHostFriendlyMemAvail(0, 0); });
    EXPECT_EQ(t.status, XU_FAILED);
    EXPECT_EQ(t.description, "queries: xuPool::guessHostFriendlyMemAvail(...)");
}

} // namespace

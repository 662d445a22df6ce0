/*
 * conn_dnscache_test.cc - the DNS cache against the kernel's resource
 * tracker: lookups by host name, expiry, holds across a replacement, two
 * caches kept apart, and creation without a logger.
 */
#include <cstring>
#include <vector>

#include "conn_support.h"

namespace {

using conntest::ConnTest;

/* count address records whose first byte tells them apart */
std::vector<uint8_t> addresses(int count, uint8_t first)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * HTTPCONN_ADDRESS_BYTES, 0);
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i) * HTTPCONN_ADDRESS_BYTES] = static_cast<uint8_t>(first + i);
    return bytes;
}

uint8_t firstByte(const DnsCacheEntry *e, int i)
{
    const auto *bytes = static_cast<const uint8_t *>(e->addresses);
    return bytes[static_cast<size_t>(i) * HTTPCONN_ADDRESS_BYTES];
}

class DnsCacheTest : public ConnTest {
protected:
    void SetUp() override
    {
        ConnTest::SetUp();
        instance.kernel = h;
        log = capture(u"App.xu.HTTPC.DNSCache", XU_LOG_TRACE);
        cache = DNSCacheCreate(&instance, nullptr);
        ASSERT_NE(cache, nullptr);
    }
    void TearDown() override
    {
        if (cache != nullptr)
            xuObjectDestroy(cache);
        ConnTest::TearDown();
    }
    void add(const char16_t *name, int count, uint8_t first)
    {
        std::vector<uint8_t> a = addresses(count, first);
        size_t units = std::char_traits<char16_t>::length(name);
        ASSERT_EQ(DNSCacheAdd(cache, name, units, a.data(), count), XU_OK);
    }
    DnsCacheEntry *get(const char16_t *name, int32_t timeout, uint8_t keep = 0)
    {
        return DNSCacheGet(cache, name, std::char_traits<char16_t>::length(name), timeout, keep);
    }

    HttpcInstance instance{};
    DNSCache *cache = nullptr;
    XULogAppender *log = nullptr;
};

TEST_F(DnsCacheTest, UnknownNameIsLoggedAndMissed)
{
    EXPECT_EQ(cache->generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(cache->shared, 0);
    EXPECT_EQ(get(u"nowhere.example", 0), nullptr);
    EXPECT_TRUE(logged(
        log, XU_LOG_TRACE,
        u"DNSCacheGet() - Searching for cached DNS Name resolve for nowhere.example"));
}

TEST_F(DnsCacheTest, StoresACopyInOrder)
{
    std::vector<uint8_t> a = addresses(3, 10);
    ASSERT_EQ(DNSCacheAdd(cache, u"h.example", 9, a.data(), 3), XU_OK);
    std::memset(a.data(), 0, a.size()); /* the cache keeps its own copy */

    DnsCacheEntry *e = get(u"h.example", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 3);
    EXPECT_EQ(e->preferred, 0);
    EXPECT_EQ(firstByte(e, 0), 10);
    EXPECT_EQ(firstByte(e, 2), 12);
    /* the key is the name as given: another spelling is another entry */
    EXPECT_EQ(get(u"H.example", 0), nullptr);
}

TEST_F(DnsCacheTest, ExpiresAfterTheTimeout)
{
    struct Case {
        double age;      /* seconds since the entry was stored */
        int32_t timeout; /* of the lookup */
        bool served;
    };
    const Case cases[] = {
        {59, 60, true}, {61, 60, false}, {1e6, 0, true}, {1e6, -5, true}, {0.5, 1, true},
    };
    for (const Case &c : cases) {
        add(u"e.example", 2, 1);
        DnsCacheEntry *e = get(u"e.example", 0);
        ASSERT_NE(e, nullptr);
        e->storedAt = xuClockRead(nullptr) - c.age;
        size_t before = xuKernelRecordCount(log);
        EXPECT_EQ(get(u"e.example", c.timeout) != nullptr, c.served) << c.age << "/" << c.timeout;
        bool expiredLogged = false;
        for (size_t i = before; i < xuKernelRecordCount(log); ++i)
            expiredLogged |= std::u16string(xuKernelRecord(log, i)->text) ==
                             u"DNSCacheGet() - Name resolve has expired.";
        EXPECT_EQ(expiredLogged, !c.served);
        if (!c.served) { /* removed: not even a lookup without expiry finds it */
            EXPECT_EQ(get(u"e.example", 0), nullptr);
        }
    }
}

TEST_F(DnsCacheTest, AHeldEntryOutlivesItsReplacement)
{
    add(u"r.example", 2, 20);
    DnsCacheEntry *held = get(u"r.example", 0, 1);
    ASSERT_NE(held, nullptr);
    add(u"r.example", 1, 40); /* a second resolution of the same name */

    DnsCacheEntry *fresh = get(u"r.example", 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, held);
    EXPECT_EQ(fresh->count, 1);
    EXPECT_EQ(firstByte(fresh, 0), 40);
    /* the held one is still whole (the sanitizer would see a freed read) */
    EXPECT_EQ(held->count, 2);
    EXPECT_EQ(firstByte(held, 1), 21);
    EXPECT_EQ(DNSCacheRelease(cache, held), XU_OK);
}

TEST_F(DnsCacheTest, AnExpiringLookupLeavesAHolderAlone)
{
    add(u"x.example", 1, 7);
    DnsCacheEntry *held = get(u"x.example", 0, 1);
    ASSERT_NE(held, nullptr);
    held->storedAt -= 3600;
    EXPECT_EQ(get(u"x.example", 60), nullptr);
    EXPECT_EQ(firstByte(held, 0), 7);
    DNSCacheRelease(cache, held);
}

TEST_F(DnsCacheTest, TwoCachesAreIndependent)
{
    DNSCache *other = DNSCacheCreate(&instance, nullptr);
    ASSERT_NE(other, nullptr);
    add(u"p.example", 1, 1);
    EXPECT_EQ(DNSCacheGet(other, u"p.example", 9, 0, 0), nullptr);
    EXPECT_NE(get(u"p.example", 0), nullptr);
    EXPECT_EQ(DNSCacheDestroy(other), XU_OK);
}

class DnsCacheCreateTest : public ConnTest {};

TEST_F(DnsCacheCreateTest, WithoutALoggerNothingIsMade)
{
    XUKernelConfig cfg{};
    cfg.noLogging = TRUE;
    restart(cfg);
    xuKernel = h;
    XUJnlh jnl = xuKernelCaptureJournal(h);
    HttpcInstance instance{};
    instance.kernel = h;
    EXPECT_EQ(DNSCacheCreate(&instance, jnl), nullptr);
    ASSERT_EQ(xuKernelCapturedCount(jnl), 1u);
    const XUCapturedMessage *m = xuKernelCaptured(jnl, 0);
    EXPECT_EQ(m->severity, XU_SEV_ERROR);
    EXPECT_EQ(std::u16string(m->text, m->units),
              u"DNSCacheCreate() - Unable to Retrieve Logger App.xu.HTTPC.DNSCache");
    pool = nullptr; /* went with the first kernel */
}

} // namespace

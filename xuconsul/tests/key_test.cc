/*
 * key_test.cc - key reads (Base64 values, keys without a value, blocking
 * queries) and key watchers against the fake agent. Blocking queries here
 * wait 1 s at most.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "consul_fixture.h"

namespace consultest {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock can't be set back, so a clock adjustment during a test doesn't distort the
// waits. The result is cut to whole milliseconds.
long msSince(Clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class KeyTest : public ConsulTest {
protected:
    // Wraps consulGetKeyValue for the tests. A wait of 0 gives a plain read, and index is both
    // input (the index to block on) and output (the index of the answer); it may be null. A failed
    // read and an empty value both return an empty string, so callers have to look at status to
    // tell them apart.
    std::u16string read(const char16_t *key, uint32_t wait, uint32_t *index, XUStatus *status)
    {
        XUChar *value = nullptr;
        uint64_t length = 0;
        *status = ctx->consulGetKeyValue(ctx, key, 0, inst->pool, wait, &value, &length, index);
        std::u16string out;
        if (*status == XU_OK) {
            // length counts 16-bit units, not bytes. The copy is made before the value goes back
            // to the pool it was taken from.
            out.assign(reinterpret_cast<char16_t *>(value), length);
            xumRelease(inst->pool, value);
        }
        return out;
    }
};

TEST_F(KeyTest, ValuesAreDecodedAndNullIsEmpty)
{
    makeContext();
    // Six bytes of UTF-8 in the store that read back as five UTF-16 units, so this covers both the
    // Base64 and the character decoding.
    agent.putKey("cfg/app", std::string("h\xC3\xA9llo"));
    agent.putKey("cfg/empty", std::string());
    agent.putKey("cfg/none", std::nullopt);
    XUStatus st;
    uint32_t index = 0;
    EXPECT_EQ(read(u"cfg/app", 0, &index, &st), u"h\u00e9llo");
    EXPECT_EQ(st, XU_OK);
    EXPECT_EQ(index, agent.keyIndex("cfg/app"));
    // With wait 0 and index 0 neither parameter appears in the query.
    EXPECT_EQ(agent.requests().back().target, "/v1/kv/cfg/app?token=T");
    EXPECT_EQ(read(u"cfg/empty", 0, nullptr, &st), u"");
    EXPECT_EQ(st, XU_OK);
    EXPECT_EQ(read(u"cfg/none", 0, nullptr, &st), u"");
    EXPECT_EQ(st, XU_OK);
    read(u"cfg/gone", 0, nullptr, &st);
    EXPECT_EQ(st, CONSUL_KEY_NOT_FOUND);

    XUChar *value = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(ctx->consulGetKeyValue(ctx, nullptr, 0, inst->pool, 0, &value, &length, nullptr),
              XU_ARGERROR);
    EXPECT_EQ(ctx->consulGetKeyValue(ctx, u"k", 0, inst->pool, 0, nullptr, &length, nullptr),
              XU_ARGERROR);
}

TEST_F(KeyTest, BlockingReadWaitsForAChange)
{
    makeContext();
    agent.putKey("k", std::string("one"));
    uint32_t index = 0;
    XUStatus st;
    read(u"k", 1, &index, &st); /* index 0 answers at once */
    ASSERT_EQ(st, XU_OK);
    uint32_t first = index;

    /* Nothing changes: the agent holds the query for the wait. */
    auto t0 = Clock::now();
    EXPECT_EQ(read(u"k", 1, &index, &st), u"one");
    // The wait is 1 s; the 100 ms of slack allows for timer inaccuracy.
    EXPECT_GE(msSince(t0), 900);
    EXPECT_EQ(index, first);
    EXPECT_EQ(agent.requests().back().target,
              "/v1/kv/k?token=T&wait=1s&index=" + std::to_string(first));

    /* A change ends it early with the new value and index. */
    std::thread writer([&] {
        // The delay lets the read below reach the agent first, so that the change meets a query
        // already being held.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        agent.putKey("k", std::string("two"));
    });
    t0 = Clock::now();
    // Must stay a non-fatal check: an ASSERT here would return before the join, and destroying a
    // joinable std::thread ends the process.
    EXPECT_EQ(read(u"k", 1, &index, &st), u"two");
    writer.join();
    // About 200 ms is expected; a read that ignored the change would take the full second.
    EXPECT_LT(msSince(t0), 900);
    EXPECT_GT(index, first);
}

/* What a watcher saw, shared with its thread. */
struct Seen {
    std::mutex m;
    std::vector<std::u16string> values;
    // Runs on the watcher's thread while the test polls get(), hence the lock. It copies the
    // units, so Seen keeps no pointer into the watcher's buffer.
    static XUStatus callback(void *user, const XUChar *value, uint64_t length)
    {
        auto *s = static_cast<Seen *>(user);
        std::lock_guard<std::mutex> lock(s->m);
        s->values.emplace_back(reinterpret_cast<const char16_t *>(value), length);
        return XU_OK;
    }
    // Returns a copy, so the test can look through it while the callback goes on adding.
    std::vector<std::u16string> get()
    {
        std::lock_guard<std::mutex> lock(m);
        return values;
    }
};

class WatchTest : public KeyTest {
protected:
    // The watcher goes first: it was created from the context that the base fixture supplies, and
    // its thread reports into seen. A test that destroys the watcher itself has to set watch to
    // null.
    void TearDown() override
    {
        if (watch != nullptr)
            xuObjectDestroy(watch);
        KeyTest::TearDown();
    }
    void create(const char16_t *key, bool noStart)
    {
        ConsulKeyWatchParms p{};
        p.waitSeconds = 1;
        p.userData = &seen;
        p.noStart = noStart ? TRUE : FALSE;
        // A fatal failure in here returns from this helper only; the calling test carries on.
        ASSERT_EQ(ctx->consulCreateKeyWatch(ctx, key, 0, Seen::callback, &p, &watch), XU_OK);
    }
    size_t kvQueries() { return agent.countPath("/v1/kv/"); }

    Seen seen;
    ConsulKeyWatch *watch = nullptr;
};

TEST_F(WatchTest, QuietKeyCallsNothingAndQueriesOncePerWait)
{
    makeContext();
    agent.putKey("k", std::string("v"));
    create(u"k", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(seen.get().empty());
    /* The first answer at once, then one held query per second. */
    size_t n = kvQueries();
    // Queries are due at 0 s, again at 0 s with the index just learnt, at 1 s and at 2 s, which
    // makes four in 2.5 s. Three is accepted for a slow machine.
    EXPECT_GE(n, 3u);
    EXPECT_LE(n, 4u);

    agent.putKey("k", std::string("changed"));
    // Polls for up to 2 s (100 times 20 ms) and leaves as soon as a value arrives.
    for (int i = 0; i < 100 && seen.get().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(seen.get().size(), 1u);
    EXPECT_EQ(seen.get()[0], u"changed");

    /* A running watcher stops within its wait. */
    auto t0 = Clock::now();
    EXPECT_EQ(watch->consulKeyWatchStop(watch), XU_OK);
    EXPECT_LT(msSince(t0), 1200);
    EXPECT_EQ(watch->running, 0);
    EXPECT_EQ(watch->thread, nullptr);
}

TEST_F(WatchTest, NoStartWaitsForStartAndStartTwiceRunsOneThread)
{
    makeContext();
    agent.putKey("k", std::string("v"));
    create(u"k", true);
    auto t0 = Clock::now();
    EXPECT_EQ(watch->consulKeyWatchStop(watch), XU_OK); /* not running: at once */
    EXPECT_LT(msSince(t0), 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(kvQueries(), 0u);

    ASSERT_EQ(watch->consulKeyWatchStart(watch), XU_OK);
    XUThreadh thread = watch->thread;
    ASSERT_EQ(watch->consulKeyWatchStart(watch), XU_OK);
    EXPECT_EQ(watch->thread, thread);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t n = kvQueries();
    // Due at 0 s, again at 0 s with the index, and at 1 s.
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 3u); /* a second thread would double them */
}

TEST_F(WatchTest, DeletedKeyEndsTheThreadAndStartBeginsAgain)
{
    makeContext();
    agent.putKey("k", std::string("v"));
    create(u"k", false);
    // Time for the first answer, so that the deletion happens while the watcher already knows the
    // key.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    agent.deleteKey("k");
    // The watcher's thread changes this field while the test reads it, so the load is atomic.
    auto running = [&] { return __atomic_load_n(&watch->running, __ATOMIC_ACQUIRE); };
    for (int i = 0; i < 100 && (running() & 0xff); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running(), 0);
    EXPECT_TRUE(seen.get().empty());

    agent.putKey("k", std::string("back"));
    // Done before the restart, so that reqs[0] is the new thread's first request.
    agent.clearRequests();
    ASSERT_EQ(watch->consulKeyWatchStart(watch), XU_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto reqs = agent.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].target, "/v1/kv/k?token=T&wait=1s"); /* a fresh first answer */
    // The value found on restart is the new starting point, not a change, so "back" isn't
    // reported.
    EXPECT_TRUE(seen.get().empty());
}

/* Without an index the agent answers at once: the watcher backs off. */
TEST_F(WatchTest, NoIndexBacksOffInsteadOfSpinning)
{
    makeContext();
    agent.setSendIndex(false);
    agent.putKey("k", std::string("v"));
    create(u"k", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    size_t n = kvQueries();
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 3u); /* at 0 s, 1 s and 3 s */
    EXPECT_TRUE(seen.get().empty());
    auto t0 = Clock::now();
    xuObjectDestroy(watch); /* stops it in its back-off */
    // Keeps TearDown from destroying it a second time.
    watch = nullptr;
    EXPECT_LT(msSince(t0), 1200);
}

TEST_F(WatchTest, IndexAbove32BitsStillBlocks)
{
    makeContext();
    // If the watcher cut the index to 32 bits it would send a small number such as 5, which the
    // key's index has already passed. Each query would then be answered at once and the count
    // below would exceed 4.
    agent.setStartIndex((1ull << 32) + 5);
    agent.putKey("k", std::string("v"));
    uint64_t big = agent.keyIndex("k");
    ASSERT_GT(big, 1ull << 32);
    create(u"k", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    size_t n = kvQueries();
    EXPECT_GE(n, 3u);
    EXPECT_LE(n, 4u);
    EXPECT_EQ(agent.requests().back().target,
              "/v1/kv/k?token=T&wait=1s&index=" + std::to_string(big));
    agent.putKey("k", std::string("w"));
    for (int i = 0; i < 100 && seen.get().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(seen.get().size(), 1u);
    EXPECT_EQ(seen.get()[0], u"w");

    /* The fixed 32-bit read hands out the low bits. */
    uint32_t index = 0;
    XUStatus st;
    read(u"k", 0, &index, &st);
    EXPECT_EQ(index, static_cast<uint32_t>(agent.keyIndex("k")));
}

/* An index that goes backwards is a change; the watcher starts over at 0
 * and does not flood the agent. */
TEST_F(WatchTest, IndexGoingBackwardsResets)
{
    makeContext();
    agent.putKey("k", std::string("v"));
    std::atomic<bool> back{false};
    agent.setKeyIndexHook([&](uint64_t i) { return back ? i - 1 : i + 100; });
    create(u"k", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set before putKey, because the write wakes the held query and the hook must already report
    // the smaller number. A key going from index 2 to 3 would be reported as 102 and then 2.
    back = true;
    agent.putKey("k", std::string("w")); /* wakes the held query with a smaller index */
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    auto values = seen.get();
    ASSERT_GE(values.size(), 1u);
    EXPECT_EQ(values[0], u"w");
    bool reset = false;
    for (const Request &r : agent.requests())
        reset = reset || r.target == "/v1/kv/k?token=T&wait=1s";
    EXPECT_TRUE(reset);
    EXPECT_LE(kvQueries(), 6u);
}

TEST_F(WatchTest, BadArguments)
{
    makeContext();
    // Starts as a non-null dummy, never dereferenced, to show that the failing call itself stores
    // null.
    ConsulKeyWatch *w = reinterpret_cast<ConsulKeyWatch *>(1);
    EXPECT_EQ(ctx->consulCreateKeyWatch(ctx, nullptr, 0, Seen::callback, nullptr, &w), XU_ARGERROR);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(ctx->consulCreateKeyWatch(ctx, u"k", 0, nullptr, nullptr, &w), XU_ARGERROR);
}

} // namespace
} // namespace consultest

namespace consultest {
namespace {

/* Answers above 4 KiB come chunked from the agent. */
TEST_F(KeyTest, LargeAnswersArriveChunked)
{
    makeContext();
    std::string big;
    // 6000 bytes become 8000 characters of Base64, well above the 4 KiB limit.
    for (int i = 0; i < 6000; ++i)
        big += static_cast<char>('a' + i % 26);
    agent.putKey("big", big);
    for (int i = 0; i < 40; ++i)
        agent.addService("many" + std::to_string(100 + i), "many", "10.0.0.1", 1000 + i, {"t"});
    XUStatus st;
    std::u16string value = read(u"big", 0, nullptr, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(xutest::utf8(value), big);
    void *entry = nullptr;
    ASSERT_EQ(ctx->consulGetCatalogService(ctx, u"many", 0, &entry), XU_OK);
    auto *d = static_cast<XUDictionary *>(entry);
    void *port = nullptr;
    ASSERT_EQ(d->dictGetByName(d, u"ServicePort", 11, &port), XU_OK);
    // port was obtained from entry, so it is read before entry is released.
    EXPECT_EQ(static_cast<XUInt32Instance *>(port)->instanceValue, 1000);
    xuInstanceRelease(entry);
}

} // namespace
} // namespace consultest

/* Resource trackers through the kernel table: keys, holds, order, take,
 * discard, purge, replace, enumerate, disposal, and concurrent use. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

// Val::magic holds this from construction until disposeVal zeroes it, so a reader that finds
// another value is looking at a disposed Val.
constexpr uint32_t kLive = 0x4c495645;

/* A tracked value; disposal checks it is still live, marks it and frees it. */
struct Val {
    // Compared with kLive by the disposal routine and by the race workers, which read it while
    // they hold, take or visit the resource.
    uint32_t magic = kLive;
    int id;
    explicit Val(int i) : id(i) {}
};

// Guards g_disposed. Disposal runs on whichever thread ended the last hold and outside the
// tracker's lock, so two disposals may log at the same moment.
std::mutex g_logLock;
// Ids in the order of disposal; the tests compare the sequence and not just the set.
std::vector<int> g_disposed;
// Counted in newVal and in disposeVal. Equal totals at the end of a race show that nothing leaked.
// Both are atomic because several workers add and dispose at once.
std::atomic<int> g_created{0};
std::atomic<int> g_disposedCount{0};

Val *newVal(int id)
{
    ++g_created;
    return new Val(id);
}

// Has the signature of a tracker's disposal routine. Tests also call it directly for values that a
// tracker gave back, and such a call is logged and counted like any other, so it comes after the
// last check of disposed().
XUStatus disposeVal(void *v)
{
    auto *x = static_cast<Val *>(v);
    EXPECT_EQ(x->magic, kLive) << "disposed twice";
    // Cleared before the delete, so that a holder still looking at the value has a chance to see
    // that it is no longer live.
    x->magic = 0;
    {
        std::lock_guard<std::mutex> g(g_logLock);
        g_disposed.push_back(x->id);
    }
    ++g_disposedCount;
    delete x;
    return XU_OK;
}

int valId(XUResource *r) { return static_cast<Val *>(r->value)->id; }

class TrackerTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // The log and counters are globals shared by the tests, so they start afresh here. No lock
        // is needed for the clear because the test has not started its workers yet.
        g_disposed.clear();
        g_created = 0;
        g_disposedCount = 0;
    }

    // Creates a tracker and installs its disposal routine as a second step. A new tracker has no
    // routine, and without one its values would be dropped undisposed. The caller must destroy the
    // tracker.
    XUTrackerh make(const char *name = "test tracker", XUTrackerDispose dispose = disposeVal)
    {
        XUTrackerParms p{};
        p.count2 = 1;
        p.flags = 0x20000000;
        XUTrackerh t = h->xuTrackerCreate(h, &p, nullptr, name);
        EXPECT_NE(t, nullptr);
        // trackerCreate sets this tag and freeTracker clears it just before the memory goes.
        EXPECT_EQ(t->generic.oven, XU_GENERIC_TAG);
        EXPECT_EQ(t->trackerSetDisposal(t, 0, dispose), XU_OK);
        return t;
    }

    // Returns the resource with one hold, which the caller releases or leaves for destroy. Key
    // lengths are in bytes, two to a char16_t, so u"host" is passed as 8.
    static XUResource *add(XUTrackerh t, void *v, const std::u16string *key = nullptr)
    {
        // Starts as a failure so that the XU_OK check below proves that the add wrote the status.
        XUStatus st = XU_FAILED;
        XUResource *r = key ? t->trackerAdd(t, XU_TRACK_KEYED, 0, v, 0, key->data(), key->size() * 2, &st)
                            : t->trackerAdd(t, 0, 0, v, 0, nullptr, 0, &st);
        EXPECT_EQ(st, XU_OK);
        EXPECT_NE(r, nullptr);
        return r;
    }
    // A non-null result carries a new hold, even when the call sits inside an EXPECT_EQ, and the
    // test has to account for it.
    static XUResource *find(XUTrackerh t, const std::u16string &key)
    {
        return t->trackerFind(t, XU_TRACK_KEYED, 0, key.data(), key.size() * 2);
    }
    // Returns a copy made under the lock, so the result does not change if another disposal
    // follows.
    static std::vector<int> disposed()
    {
        std::lock_guard<std::mutex> g(g_logLock);
        return g_disposed;
    }
    // Lists the ids oldest first. The visitor must convert to a plain function pointer and so
    // cannot capture; the vector travels through ctx instead. Returning 0 keeps the walk going.
    static std::vector<int> order(XUTrackerh t)
    {
        std::vector<int> ids;
        t->trackerEnumerate(
            t,
            [](XUResource *r, void *ctx) {
                static_cast<std::vector<int> *>(ctx)->push_back(valId(r));
                return 0;
            },
            &ids);
        return ids;
    }
};

using Ids = std::vector<int>;

TEST_F(TrackerTest, KeyedAddAndFindHoldByExactKeyBytes)
{
    XUTrackerh t = make();
    std::u16string key = u"Example.com";
    XUResource *r = add(t, newVal(1), &key);
    EXPECT_EQ(valId(r), 1);
    ASSERT_EQ(r->keyBytes, key.size() * 2);
    EXPECT_NE(r->key, static_cast<const void *>(key.data())) << "the tracker keeps its own copy";
    EXPECT_EQ(std::memcmp(r->key, key.data(), r->keyBytes), 0);

    key[0] = u'X'; /* the caller's buffer may change after the add */
    // This find succeeds and raises the hold count from 1 to 2, which is why two releases succeed
    // below and the third fails.
    EXPECT_EQ(find(t, u"Example.com"), r);
    EXPECT_EQ(find(t, u"example.com"), nullptr) << "keys compare byte for byte";
    // A shorter or longer key misses because the length takes part in the comparison: the stored
    // key has 22 bytes, this one 20 and the next 24.
    EXPECT_EQ(find(t, u"Example.co"), nullptr);
    EXPECT_EQ(find(t, u"Example.com "), nullptr);
    EXPECT_EQ(t->trackerFind(t, XU_TRACK_KEYED, 0, nullptr, 0), nullptr);

    EXPECT_EQ(t->trackerRelease(t, r), XU_OK); /* the add's hold */
    EXPECT_EQ(t->trackerRelease(t, r), XU_OK); /* the find's hold */
    EXPECT_EQ(t->trackerRelease(t, r), XU_ARGERROR) << "not held any more";
    // Dropping the last hold does not remove an entry that is still tracked. It stays findable,
    // and its value is disposed only when it leaves the tracker.
    EXPECT_EQ(t->trackerCount(t), 1u);
    EXPECT_EQ(disposed(), Ids{});

    EXPECT_EQ(t->generic.destroy(t), XU_OK);
    EXPECT_EQ(disposed(), Ids{1});
}

TEST_F(TrackerTest, AddOfAnExistingKeyReplacesTheOldOneAfterItsHolds)
{
    XUTrackerh t = make();
    const std::u16string key = u"host";
    XUResource *r1 = add(t, newVal(1), &key);
    // The second add unlinks r1 and, since r1 still has its add's hold, parks it as Retired. The
    // count therefore stays at 1 while both records exist.
    XUResource *r2 = add(t, newVal(2), &key);
    EXPECT_NE(r1, r2);
    EXPECT_EQ(t->trackerCount(t), 1u);
    XUResource *f = find(t, key);
    ASSERT_EQ(f, r2);
    EXPECT_EQ(valId(r1), 1) << "still held: not disposed yet";
    EXPECT_EQ(disposed(), Ids{});
    // The last hold on a retired entry ends here, so the release itself runs the disposal.
    EXPECT_EQ(t->trackerRelease(t, r1), XU_OK);
    EXPECT_EQ(disposed(), Ids{1});
    t->trackerRelease(t, r2);
    t->trackerRelease(t, f);
    t->generic.destroy(t);
    EXPECT_EQ(disposed(), (Ids{1, 2}));
}

TEST_F(TrackerTest, TakeHandsOutTheOldestEntryThatNoFinderHolds)
{
    XUTrackerh t = make();
    const std::u16string kc = u"c", kd = u"d";
    add(t, newVal(1), nullptr); /* unkeyed adds are never released by their adders */
    add(t, newVal(2), nullptr);
    t->trackerRelease(t, add(t, newVal(3), &kc));
    t->trackerRelease(t, add(t, newVal(4), &kd));
    // Raises the holds of entry 4 from 0 to 1. A keyed entry with holds is skipped by take, so the
    // order 1, 2, 3, 4, 5 is handed out as 1, 2, 3, 5.
    XUResource *held = find(t, kd);
    add(t, newVal(5), nullptr);

    XUResource *a = t->trackerTake(t, 0, 0, 0);
    XUResource *b = t->trackerTake(t, 0, 0, 0);
    XUResource *c = t->trackerTake(t, 0, 0, 0);
    XUResource *e = t->trackerTake(t, 0, 0, 0);
    ASSERT_TRUE(a && b && c && e);
    EXPECT_EQ((Ids{valId(a), valId(b), valId(c), valId(e)}), (Ids{1, 2, 3, 5}));
    EXPECT_EQ(t->trackerTake(t, 0, 0, 0), nullptr) << "4 is held by a finder";
    EXPECT_EQ(t->trackerCount(t), 1u);
    EXPECT_EQ(find(t, kc), nullptr) << "a taken entry left the index";

    /* the taker decides: keep the value, dispose it, or put it back at the end */
    Val *kept = static_cast<Val *>(a->value);
    // Frees the record but not the value, so a must not be touched afterwards; kept was read from
    // it beforehand for that reason.
    EXPECT_EQ(t->trackerDiscard(t, XU_TRACK_ENTRY_ONLY, a), XU_OK);
    EXPECT_EQ(t->trackerDiscard(t, 0, b), XU_OK);
    EXPECT_EQ(disposed(), Ids{2});
    // The value is saved first because the discard deletes the record that c points to.
    void *cv = c->value;
    EXPECT_EQ(t->trackerDiscard(t, XU_TRACK_ENTRY_ONLY, c), XU_OK);
    // The value comes back in a new record at the tail. With 4 never having left, adding 3 and
    // then 5 gives the order 4, 3, 5.
    add(t, cv, nullptr);
    void *ev = e->value;
    t->trackerDiscard(t, XU_TRACK_ENTRY_ONLY, e);
    add(t, ev, nullptr);
    EXPECT_EQ(order(t), (Ids{4, 3, 5}));

    t->trackerRelease(t, held);
    // With the finder's hold gone, 4 is eligible again and is the oldest, so it comes before 3 and
    // 5.
    XUResource *d = t->trackerTake(t, 0, 0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(valId(d), 4);
    t->trackerDiscard(t, 0, d);
    EXPECT_EQ(disposed(), (Ids{2, 4}));
    EXPECT_EQ(t->trackerCount(t), 2u);

    t->generic.destroy(t);
    EXPECT_EQ(disposed(), (Ids{2, 4, 3, 5}));
    // The tracker gave this value up at the entry-only discard, so destroy did not reach it and
    // the test must free it.
    disposeVal(kept);
}

TEST_F(TrackerTest, DiscardFlagsAndHolds)
{
    struct Case {
        const char *what;
        uint32_t flags;
        bool callerHolds; /* the discarding caller found it first */
        bool otherHolds;  /* someone else holds it too */
        bool disposedAtDiscard;
        bool disposedAfterOther;
    };
    // In the shared case two finders make 2 holds. The discard drops one and retires the entry,
    // and the other's release takes the count to 0 and disposes the value. With the entry-only
    // flag added the same steps free just the record.
    const Case cases[] = {
        {"dispose, unheld", 0, false, false, true, true},
        {"entry only, unheld", XU_TRACK_ENTRY_ONLY, false, false, false, false},
        {"remove held, own hold", XU_TRACK_REMOVE_HELD, true, false, true, true},
        {"remove held, shared", XU_TRACK_REMOVE_HELD, true, true, false, true},
        {"dispose, held by another", 0, false, true, false, true},
        {"remove held, entry only", XU_TRACK_REMOVE_HELD | XU_TRACK_ENTRY_ONLY, true, true, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The checks below count log entries, so each case must start with an empty log.
        g_disposed.clear();
        XUTrackerh t = make();
        const std::u16string key = u"k";
        Val *v = newVal(7);
        // Drops the add's hold, so that the holds at the discard are exactly those the case asks
        // for.
        t->trackerRelease(t, add(t, v, &key));
        XUResource *mine = c.callerHolds ? find(t, key) : nullptr;
        XUResource *other = c.otherHolds ? find(t, key) : nullptr;
        // The length of 2 bytes covers the single char16_t of the key.
        XUResource *r = mine ? mine : t->trackerFind(t, XU_TRACK_KEYED, 0, key.data(), 2);
        if (!mine)
            t->trackerRelease(t, r); /* a pointer to it, without a hold */

        EXPECT_EQ(t->trackerDiscard(t, c.flags, r), XU_OK);
        EXPECT_EQ(t->trackerCount(t), 0u);
        EXPECT_EQ(find(t, key), nullptr);
        EXPECT_EQ(disposed().size(), c.disposedAtDiscard ? 1u : 0u);
        // In the rows with another holder the entry is now Retired: gone from count and index, but
        // its record and value last until this release.
        if (other) {
            EXPECT_EQ(valId(other), 7) << "readable while held";
            EXPECT_EQ(t->trackerRelease(t, other), XU_OK);
        }
        EXPECT_EQ(disposed().size(), c.disposedAfterOther ? 1u : 0u);
        t->generic.destroy(t);
        EXPECT_EQ(disposed().size(), c.disposedAfterOther ? 1u : 0u) << "destroy disposes once";
        if (!c.disposedAfterOther)
            disposeVal(v); /* the value stayed the caller's */
    }
}

TEST_F(TrackerTest, PurgeDisposesWhatNoOneHolds)
{
    XUTrackerh t = make();
    const std::u16string k1 = u"1", k2 = u"2", k3 = u"3";
    t->trackerRelease(t, add(t, newVal(1), &k1));
    // Keeps the add's hold, which makes this the one entry that the purge must pass over.
    XUResource *held = add(t, newVal(2), &k2);
    t->trackerRelease(t, add(t, newVal(3), &k3));
    // The flags and the pointer are arbitrary; the purge ignores both and never follows the
    // pointer.
    EXPECT_EQ(t->trackerPurge(t, 0x1234, reinterpret_cast<void *>(1)), XU_OK);
    EXPECT_EQ(disposed(), (Ids{1, 3}));
    EXPECT_EQ(t->trackerCount(t), 1u);
    EXPECT_EQ(find(t, k2), held);
    // Two releases are needed, one for the add and one for the find just above. After the first
    // alone the purge would still skip the entry.
    t->trackerRelease(t, held);
    t->trackerRelease(t, held);
    t->trackerPurge(t, 0, nullptr);
    EXPECT_EQ(t->trackerCount(t), 0u);
    t->generic.destroy(t);
    EXPECT_EQ(disposed(), (Ids{1, 3, 2}));
}

TEST_F(TrackerTest, ReplaceHandsTheOldValueBack)
{
    XUTrackerh t = make();
    const std::u16string key = u"macro";
    XUResource *r = add(t, newVal(1), &key);
    void *old = nullptr;
    Val *v2 = newVal(2);
    // Swaps the value inside the same record, so key, holds and place in the order stay as they
    // were and r remains valid.
    EXPECT_EQ(t->trackerReplace(t, r, v2, &old), XU_OK);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(static_cast<Val *>(old)->id, 1);
    EXPECT_EQ(disposed(), Ids{}) << "the old value is the caller's";
    // Without a place to return the old value the call is refused before anything changes, so v2
    // is still the value found below.
    EXPECT_EQ(t->trackerReplace(t, r, v2, nullptr), XU_ARGERROR);
    t->trackerRelease(t, r);
    XUResource *f = find(t, key);
    EXPECT_EQ(valId(f), 2);
    t->trackerRelease(t, f);
    t->generic.destroy(t);
    EXPECT_EQ(disposed(), Ids{2});
    disposeVal(old);
}

// Carries a test's settings and results through the ctx pointer of trackerEnumerate. A stopAt of
// -1 matches none of the ids in use, so the walk runs to the end.
struct Visit {
    XUTrackerh t;
    Ids seen;
    int stopAt = -1;
    bool discardEach = false;
};

// A nonzero return ends the walk after the current entry, so the id in stopAt is itself recorded
// in seen.
int visitor(XUResource *r, void *ctx)
{
    auto *v = static_cast<Visit *>(ctx);
    if (v->discardEach)
        v->t->trackerDiscard(v->t, 0, r);
    v->seen.push_back(valId(r)); /* read after the discard: the walk still pins it */
    return valId(r) == v->stopAt ? 1 : 0;
}

TEST_F(TrackerTest, EnumerateVisitsInOrderAndMayChangeTheTracker)
{
    XUTrackerh t = make();
    const std::u16string kb = u"b", kd = u"d";
    t->trackerRelease(t, add(t, newVal(1), nullptr));
    t->trackerRelease(t, add(t, newVal(2), &kb));
    t->trackerRelease(t, add(t, newVal(3), nullptr));
    t->trackerRelease(t, add(t, newVal(4), &kd));

    Visit stop{t, {}, 2, false};
    // The walk pins all four entries at the start and unpins all four at the end, although it
    // stops at 2. A pin left behind on 3 or 4 would keep them from being disposed in the second
    // walk.
    EXPECT_EQ(t->trackerEnumerate(t, visitor, &stop), XU_OK);
    EXPECT_EQ(stop.seen, (Ids{1, 2}));
    EXPECT_EQ(t->trackerEnumerate(t, nullptr, nullptr), XU_ARGERROR);

    Visit all{t, {}, -1, true};
    EXPECT_EQ(t->trackerEnumerate(t, visitor, &all), XU_OK);
    EXPECT_EQ(all.seen, (Ids{1, 2, 3, 4}));
    EXPECT_EQ(t->trackerCount(t), 0u);
    // Each discard finds its entry pinned and only retires it. The disposals come together when
    // the walk drops its pins, in walk order.
    EXPECT_EQ(disposed(), (Ids{1, 2, 3, 4}));
    t->generic.destroy(t);
}

TEST_F(TrackerTest, DisposeSelfAndTrackersOfTrackers)
{
    /* a cache of per-host bundles: the cache disposes a bundle through its
     * own destroy, a bundle disposes its connections */
    XUTrackerh cache = make("cache", XU_TRACK_DISPOSE_SELF);
    const std::u16string hosts[] = {u"a.example", u"b.example"};
    int id = 0;
    for (const std::u16string &host : hosts) {
        XUTrackerh bundle = make("bundle");
        // The bundle's handle is the cached value. From here the cache disposes it, so the test
        // never destroys a bundle itself.
        XUResource *r = add(cache, bundle, &host);
        for (int i = 0; i < 3; ++i)
            add(bundle, newVal(++id), nullptr);
        cache->trackerRelease(cache, r);
    }
    XUResource *a = find(cache, hosts[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<XUTrackerh>(a->value)->trackerCount(static_cast<XUTrackerh>(a->value)), 3u);
    // The find's hold was the last one, so the discard destroys the first bundle at once. That in
    // turn disposes 1, 2 and 3, although their adds' holds were never released.
    EXPECT_EQ(cache->trackerDiscard(cache, XU_TRACK_REMOVE_HELD, a), XU_OK);
    EXPECT_EQ(disposed(), (Ids{1, 2, 3}));
    EXPECT_EQ(cache->generic.destroy(cache), XU_OK);
    EXPECT_EQ(disposed(), (Ids{1, 2, 3, 4, 5, 6}));
}

TEST_F(TrackerTest, DestroyDisposesHeldAndWaitingResourcesButNotTakenOnes)
{
    XUTrackerh t = make();
    const std::u16string k1 = u"1", k2 = u"2";
    add(t, newVal(1), &k1);                    /* held, never released */
    XUResource *r2 = add(t, newVal(2), &k2);   /* removed while held: waits */
    // Without XU_TRACK_REMOVE_HELD the hold from the add stays, so the entry becomes Retired with
    // 1 hold and is not disposed yet.
    t->trackerDiscard(t, 0, r2);
    XUResource *taken = nullptr;
    add(t, newVal(3), nullptr);
    // Passes over the first entry, which is keyed and held, and returns the unkeyed third.
    taken = t->trackerTake(t, 0, 0, 0);
    ASSERT_NE(taken, nullptr);
    // Read before the destroy, which frees the taken record but leaves its value to the taker.
    Val *v3 = static_cast<Val *>(taken->value);
    EXPECT_EQ(disposed(), Ids{});
    EXPECT_EQ(t->generic.destroy(t), XU_OK);
    // Destroy goes through the tracked entries first and then those outside the order list, so 1
    // precedes 2.
    EXPECT_EQ(disposed(), (Ids{1, 2}));
    disposeVal(v3);
}

TEST_F(TrackerTest, BadArgumentsGiveClearStatuses)
{
    XUTrackerh t = make();
    XUTrackerh u = make("other");
    XUStatus st = XU_OK;
    // The keyed flag demands a key. The next add fails for another reason, a length without a key,
    // and shows that the status pointer may be null.
    EXPECT_EQ(t->trackerAdd(t, XU_TRACK_KEYED, 0, nullptr, 0, nullptr, 0, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
    EXPECT_EQ(t->trackerAdd(t, 0, 0, nullptr, 0, nullptr, 4, nullptr), nullptr);
    const std::u16string key = u"k";
    XUResource *r = add(t, newVal(1), &key);
    // Each record remembers its owning tracker, and the other tracker refuses it on that ground.
    // The refused calls leave the entry untouched, so t still counts 1 at the end.
    EXPECT_EQ(u->trackerRelease(u, r), XU_ARGERROR) << "a resource of another tracker";
    EXPECT_EQ(u->trackerDiscard(u, 0, r), XU_ARGERROR);
    void *old = nullptr;
    EXPECT_EQ(u->trackerReplace(u, r, nullptr, &old), XU_ARGERROR);
    EXPECT_EQ(t->trackerRelease(t, nullptr), XU_ARGERROR);
    EXPECT_EQ(t->trackerDiscard(t, 0, nullptr), XU_ARGERROR);
    EXPECT_EQ(u->trackerTake(u, 0, 0, 0), nullptr);
    EXPECT_EQ(u->trackerCount(u), 0u);
    EXPECT_EQ(t->trackerCount(t), 1u);
    t->generic.destroy(t);
    u->generic.destroy(u);
    EXPECT_EQ(disposed(), Ids{1});
}

// Separate from g_disposedCount, and not reset by SetUp, because one test alone uses it.
int g_leftoverDisposals = 0;
XUStatus countLeftover(void *) { return ++g_leftoverDisposals, XU_OK; }

TEST_F(TrackerTest, TrackersLeftAtKernelStopAreFreedWithoutDisposal)
{
    /* disposal routines may live in code that is gone by then */
    static int values[3];
    XUTrackerh t = make("forgotten", countLeftover);
    const std::u16string key = u"k";
    add(t, &values[0], &key);
    add(t, &values[1], nullptr);
    add(t, &values[2], nullptr);
    // Takes the second value, since the first is keyed and held. The forgotten tracker thus has
    // both tracked and taken entries when it is freed.
    t->trackerTake(t, 0, 0, 0);
    restart(XUKernelConfig{});
    EXPECT_EQ(g_leftoverDisposals, 0);
}

/* ---- concurrency: no value is disposed while someone holds it */

/* Workers start together and run for a while, so that their calls overlap. */
class Race {
public:
    // The worker keeps its own copy of f, but whatever f captured by reference must live until run
    // has joined the threads. Call run once after spawning: destroying a thread that was not
    // joined ends the process.
    template <class F> void spawn(F f)
    {
        threads_.emplace_back([this, f] {
            while (!go_.load())
                std::this_thread::yield();
            for (unsigned i = 0; !stop_.load(); ++i)
                f(i);
        });
    }
    /* At least d, and on a loaded machine on until enough has happened
     * (every worker scheduled), within a minute. */
    template <class Enough = bool (*)()>
    void run(std::chrono::milliseconds d, Enough enough = [] { return true; })
    {
        go_ = true;
        std::this_thread::sleep_for(d);
        // The minute starts after the sleep of d. It bounds the wait if enough never becomes true,
        // and the caller's own checks then report what was missing.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!enough() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Workers look at this flag between calls, so a started f(i) finishes and gives back what
        // it holds before the join returns.
        stop_ = true;
        for (auto &t : threads_)
            t.join();
    }

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> go_{false}, stop_{false};
};

TEST_F(TrackerTest, ConcurrentFindAddTakeDiscardPurge)
{
    XUTrackerh t = make();
    constexpr int kKeys = 4;
    std::vector<std::u16string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back(u"key" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    // Shared by both adders; atomic so that no id is given out twice.
    std::atomic<int> nextId{1000};
    std::atomic<long> reads{0}, takes{0}, removes{0};

    Race race;
    for (unsigned f = 0; f < 3; ++f)
        race.spawn([&, f](unsigned i) { /* finders hold a while and read */
            // The start is shifted by f, so in round 0 the three finders ask for keys 0, 1 and 2.
            XUResource *r = find(t, keys[(i + f) % kKeys]);
            if (r == nullptr)
                return;
            auto *v = static_cast<Val *>(r->value);
            for (int k = 0; k < 10; ++k) {
                ASSERT_EQ(v->magic, kLive) << "disposed under its holder";
                std::this_thread::yield();
            }
            ++reads;
            ASSERT_EQ(t->trackerRelease(t, r), XU_OK);
        });
    for (unsigned a = 0; a < 2; ++a)
        race.spawn([&, a](unsigned i) { /* adders replace keys */
            // With four keys the step of 3 reaches them all: adder 0 goes through 0, 3, 2, 1 and
            // adder 1 through 1, 0, 3, 2. Adding a present key retires or disposes the older
            // value.
            XUResource *r = add(t, newVal(nextId++), &keys[(i * 3 + a) % kKeys]);
            // The other adder may already have replaced this entry, but our hold keeps the record
            // and its value until the release below.
            ASSERT_EQ(static_cast<Val *>(r->value)->magic, kLive);
            std::this_thread::yield();
            ASSERT_EQ(t->trackerRelease(t, r), XU_OK);
        });
    race.spawn([&](unsigned i) { /* remover: find, then remove while held */
        XUResource *r = find(t, keys[i % kKeys]);
        if (r != nullptr) {
            // Drops the hold from the find and removes the entry in one call. It returns XU_OK
            // even if an adder has replaced the entry meanwhile, since our hold kept the record
            // valid.
            ASSERT_EQ(t->trackerDiscard(t, XU_TRACK_REMOVE_HELD, r), XU_OK);
            ++removes;
        }
        for (int k = 0; k < 5; ++k)
            std::this_thread::yield();
    });
    race.spawn([&](unsigned) { /* taker: take the oldest and dispose it */
        // A keyed entry is taken only with no holds and no pins, and is then out of the index, so
        // no finder can reach it before the discard disposes it.
        XUResource *r = t->trackerTake(t, 0, 0, 0);
        if (r != nullptr) {
            ASSERT_EQ(static_cast<Val *>(r->value)->magic, kLive);
            ASSERT_EQ(t->trackerDiscard(t, 0, r), XU_OK);
            ++takes;
        }
        for (int k = 0; k < 5; ++k)
            std::this_thread::yield();
    });
    race.spawn([&](unsigned i) { /* sweeper: purge now and then, list */
        // Purges in rounds 0, 8, 16 and so on, and lists in every round.
        if (i % 8 == 0)
            t->trackerPurge(t, 0, nullptr);
        t->trackerEnumerate(
            t,
            [](XUResource *r, void *) {
                EXPECT_EQ(static_cast<Val *>(r->value)->magic, kLive);
                return 0;
            },
            nullptr);
    });
    race.run(std::chrono::milliseconds(400),
             [&] { return reads.load() > 0 && takes.load() > 0 && removes.load() > 0; });

    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(takes.load(), 0);
    EXPECT_GT(removes.load(), 0);
    // Destroy works through the entries without the tracker's lock, so it must come after run has
    // joined the workers.
    EXPECT_EQ(t->generic.destroy(t), XU_OK);
    EXPECT_EQ(g_disposedCount.load(), g_created.load()) << "every value disposed exactly once";
}

TEST_F(TrackerTest, ConcurrentRotationOfUnkeyedEntries)
{
    /* connection-cache use: take, look, put back at the end, or close;
     * meanwhile a lister reads every value it visits */
    XUTrackerh bundle = make("bundle");
    // The holds of these adds are never released; take ignores them because the entries have no
    // key.
    for (int i = 0; i < 16; ++i)
        add(bundle, newVal(i), nullptr);
    std::atomic<int> closed{0}, nextId{1000};
    std::atomic<long> visits{0};
    Race race;
    for (unsigned s = 0; s < 4; ++s)
        race.spawn([&, s](unsigned i) {
            XUResource *r = bundle->trackerTake(bundle, 0, 0, 0);
            // At most 4 of the 16 entries are out at a time, one per worker, so null means that
            // the rest are pinned by the lister.
            if (r == nullptr)
                return;
            // Read before either discard, because both delete the record. In the put-back branch
            // the value outlives it and goes into a new one.
            auto *v = static_cast<Val *>(r->value);
            ASSERT_EQ(v->magic, kLive);
            // Closes one round in seven, shifted per worker: worker 0 at i = 0, 7, 14 and worker 3
            // at i = 4, 11, 18.
            if ((i + s) % 7 == 0) {
                ASSERT_EQ(bundle->trackerDiscard(bundle, 0, r), XU_OK);
                ++closed;
                add(bundle, newVal(nextId++), nullptr);
            } else {
                ASSERT_EQ(bundle->trackerDiscard(bundle, XU_TRACK_ENTRY_ONLY, r), XU_OK);
                add(bundle, v, nullptr);
            }
        });
    race.spawn([&](unsigned) {
        bundle->trackerEnumerate(
            bundle,
            [](XUResource *r, void *ctx) {
                for (int k = 0; k < 3; ++k) {
                    // Take skips pinned entries, so no worker can close this value between the
                    // repeated reads.
                    EXPECT_EQ(static_cast<Val *>(r->value)->magic, kLive);
                    std::this_thread::yield();
                }
                ++*static_cast<std::atomic<long> *>(ctx);
                return 0;
            },
            &visits);
    });
    race.run(std::chrono::milliseconds(300),
             [&] { return visits.load() > 0 && closed.load() > 0; });
    EXPECT_GT(visits.load(), 0);
    EXPECT_GT(closed.load(), 0);
    // Each successful take is followed by one add in the same call, and the workers finish their
    // calls before the join, so the number returns to 16.
    EXPECT_EQ(bundle->trackerCount(bundle), 16u);
    // Only the closing branch disposes. The destroy then adds the 16 that remain, which matches
    // the 16 + closed values created.
    EXPECT_EQ(g_disposedCount.load(), closed.load());
    bundle->generic.destroy(bundle);
    EXPECT_EQ(g_disposedCount.load(), g_created.load());
}

} // namespace

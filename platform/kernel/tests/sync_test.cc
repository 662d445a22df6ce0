/* Tests of the kernel's tasks, waits, events, locks and threads. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xutest.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// In milliseconds. A wait that is never satisfied fails its test after ten seconds instead of
// hanging the run; the waits with XU_WAIT_FOREVER have no such bound.
constexpr uint32_t kLong = 10000; /* bound for waits that should end much sooner */

// Whole milliseconds, cut and not rounded: 39.9 ms reads as 39, so a check for at least 40 needs
// the full time. The steady clock keeps the figure right when the system time is set meanwhile.
long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
}

// Fixture that owns the events made through event() and destroys them after the test. Locks and
// threads are not tracked: a test that makes one destroys it itself.
class SyncTest : public xutest::KernelTest {
protected:
    void TearDown() override
    {
        // The base teardown comes first, so the tracked events still exist while it runs.
        xutest::KernelTest::TearDown();
        /* Events work without their kernel, so tests may outlive it. */
        for (XUEventh e : events_)
            xutEventDestroy(e);
    }

    // Creates an event and enters it in events_, so a test must not destroy it without calling
    // forget first, or TearDown would destroy it a second time. A refused creation returns null
    // and is not entered.
    XUEventh event(bool posted = false, XUForeignEvent *alien = nullptr)
    {
        XUEventCreateParms p{};
        p.posted = posted ? TRUE : FALSE;
        p.alien = alien;
        XUEventh e = xuEventCreate(h, &p, nullptr, "test event");
        if (e != nullptr)
            events_.push_back(e);
        return e;
    }

    // Takes the handle off the list without destroying it; from then on the test owns the event.
    void forget(XUEventh e) { std::erase(events_, e); }

    XULockh lock()
    {
        XULockCreateParms p{};
        p.kind1 = 1;
        return xuLockCreate(h, &p, nullptr, "test lock");
    }

    // The handle that the tests wait through from any thread, including plain std::thread ones,
    // for which xuTaskCurrent gives null.
    XUTaskh root() { return h->rootHndl; }

    // Waits through the root task. The order of evs decides what index means, and an empty list
    // makes the call a plain sleep of ms. The list is taken by value so that callers can write the
    // handles in braces.
    XUStatus wait(std::vector<XUEventh> evs, uint64_t *index, uint32_t flags, uint32_t ms)
    {
        return root()->taskWait(root(), evs.size(), evs.data(), index, flags, ms);
    }

    std::vector<XUEventh> events_;
};

/* ------------------------------------------------------------------ waits */

TEST_F(SyncTest, WaitsThatEndByTheirTimeOut)
{
    struct Case {
        const char *what;
        size_t count;
        size_t posted; /* how many of the events are posted first */
        uint32_t flags;
        uint32_t ms;
        XUStatus expect;
    };
    // The two sleeps have no event to miss, so running out of time is their success and gives
    // XU_OK. In the third case event 0 is posted and event 1 is clear, which would satisfy a wait
    // for any but not XU_WAIT_ALL.
    const Case cases[] = {
        {"one clear event", 1, 0, 0, 40, XU_TIMEOUT},
        {"any of two clear", 2, 0, 0, 40, XU_TIMEOUT},
        {"all with one of two posted", 2, 1, XU_WAIT_ALL, 40, XU_TIMEOUT},
        {"no wait on a clear event", 1, 0, 0, 0, XU_TIMEOUT},
        {"mode 2 accepted", 1, 0, XU_WAIT_MODE2, 40, XU_TIMEOUT},
        {"sleep", 0, 0, XU_WAIT_ALL, 40, XU_OK},
        {"sleep of no time", 0, 0, 0, 0, XU_OK},
    };
    for (const Case &c : cases) {
        std::vector<XUEventh> evs;
        // The first c.posted events start out posted: with count 2 and posted 1, i = 0 gives a
        // posted event and i = 1 a clear one.
        for (size_t i = 0; i < c.count; ++i)
            evs.push_back(event(i < c.posted));
        // No case has more than two events, so 77 cannot be a real position and any write to the
        // index shows.
        uint64_t index = 77;
        auto t0 = Clock::now();
        EXPECT_EQ(wait(evs, &index, c.flags, c.ms), c.expect) << c.what;
        // Only the lower bound is checked, because a busy machine may wake the thread late. For
        // the cases with ms 0 the check holds trivially.
        EXPECT_GE(msSince(t0), c.ms) << c.what << ": the wait ended early";
        EXPECT_EQ(index, 77u) << c.what << ": index written without a posted event";
    }
}

// Positions count, not the order of posting: c at position 2 is posted first and gives 2, but once
// b is posted as well the same list gives 1. The second wait has no time to spend, so it succeeds
// only because the events are already posted.
TEST_F(SyncTest, WaitAnyGivesThePositionOfAPostedEventAndLeavesItPosted)
{
    XUEventh a = event(), b = event(), c = event();
    uint64_t index = 99;
    xutEventPost(c, 7);
    ASSERT_EQ(wait({a, b, c}, &index, 0, kLong), XU_OK);
    EXPECT_EQ(index, 2u);

    xutEventPost(b, 8);
    ASSERT_EQ(wait({a, b, c}, &index, 0, 0), XU_OK);
    EXPECT_EQ(index, 1u) << "the first posted position";

    /* Waits never reset events. */
    uint32_t value = 0;
    EXPECT_TRUE(xutEventTest(b, &value));
    EXPECT_EQ(value, 8u);
    EXPECT_TRUE(xutEventTest(c, &value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(wait({c}, nullptr, 0, 0), XU_OK) << "a NULL index is allowed";
}

// Event a is posted before the wait and b about 50 ms into it, so the call has to keep waiting
// although one event is ready.
TEST_F(SyncTest, WaitAllReturnsWhenEveryEventIsPosted)
{
    XUEventh a = event(), b = event();
    xutEventPost(a, 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(50));
        xutEventPost(b, 0);
    });
    uint64_t index = 99;
    auto t0 = Clock::now();
    EXPECT_EQ(wait({a, b}, &index, XU_WAIT_ALL, kLong), XU_OK);
    EXPECT_LT(msSince(t0), kLong);
    // A wait-all that is met writes 0 over the 99, whereas one that times out leaves the index
    // alone, as the table of timed-out waits checks.
    EXPECT_EQ(index, 0u);
    poster.join();
}

// With no time limit only the post can end this wait, and index 1 is b's place in the list. A lost
// wake-up would show as a hang, not as a failed check.
TEST_F(SyncTest, EventPostedFromAnotherThreadWakesAnEndlessWait)
{
    XUEventh a = event(), b = event();
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(50));
        xutEventPost(b, 5);
    });
    uint64_t index = 99;
    EXPECT_EQ(wait({a, b}, &index, 0, XU_WAIT_FOREVER), XU_OK);
    EXPECT_EQ(index, 1u);
    poster.join();
}

TEST_F(SyncTest, WaitRefusesBadArguments)
{
    // Posted on purpose: a wait for any that stopped at the first ready event would return XU_OK
    // for the lists below. XU_ARGERROR shows that the later entries are checked too.
    XUEventh a = event(true);
    XULockh notAnEvent = lock();
    std::vector<XUEventh> withNull{a, nullptr};
    // A live object of another kind behind an event handle: the cast gets it past the compiler,
    // and the wait itself has to tell the kinds apart.
    std::vector<XUEventh> withLock{a, reinterpret_cast<XUEventh>(notAnEvent)};
    XUTaskh t = root();
    EXPECT_EQ(t->taskWait(t, 2, withNull.data(), nullptr, 0, 0), XU_ARGERROR);
    EXPECT_EQ(t->taskWait(t, 2, withLock.data(), nullptr, 0, 0), XU_ARGERROR);
    EXPECT_EQ(t->taskWait(t, 1, nullptr, nullptr, 0, 0), XU_ARGERROR);
    EXPECT_EQ(t->taskWait(t, 1, &a, nullptr, 0x10, 0), XU_ARGERROR) << "unknown flag bit";
    xutLockDestroy(notAnEvent);
}

TEST_F(SyncTest, DestroyingAnEventUnderAWaitEndsTheWait)
{
    XUEventh gone = event(), ready = event();
    // The test destroys this event itself, so it has to leave the fixture's list before TearDown
    // walks it.
    forget(gone);
    std::atomic<XUStatus> result{1};
    std::thread waiter([&] {
        // This only tells the test that the thread is running; the wait on gone starts after it.
        // The sleep in the test covers that gap, so that the event is destroyed under a wait and
        // not before one.
        xutEventPost(ready, 0);
        result = wait({gone}, nullptr, 0, kLong);
    });
    ASSERT_EQ(wait({ready}, nullptr, 0, kLong), XU_OK);
    std::this_thread::sleep_for(milliseconds(200)); /* let the waiter block */
    xutEventDestroy(gone);
    waiter.join();
    EXPECT_EQ(result.load(), XU_FAILED);
}

/* ----------------------------------------------------------------- events */

TEST_F(SyncTest, EventPostClearTestAndNetworkBits)
{
    XUEventh e = event();
    uint32_t value = 1234;
    EXPECT_FALSE(xutEventTest(e, &value));
    EXPECT_EQ(value, 1234u) << "a clear event gives no value";

    // A value with the high bits set, to see that all 32 bits come back as they were posted.
    EXPECT_EQ(xutEventPost(e, 0xfffffffbu), XU_OK);
    EXPECT_TRUE(xutEventTest(e, &value));
    EXPECT_EQ(value, 0xfffffffbu);
    EXPECT_TRUE(xutEventTest(e, nullptr));
    EXPECT_EQ(xutEventClear(e), XU_OK);
    EXPECT_FALSE(xutEventTest(e, &value));

    /* Network bits post the event while any is pending. */
    EXPECT_EQ(e->eventNetSignal(e, XU_NET_READABLE), XU_OK);
    EXPECT_EQ(e->eventNetSignal(e, XU_NET_WRITABLE), XU_OK);
    // Signals add up: after READABLE and then WRITABLE both bits are pending, and the value read
    // from the event is their union.
    EXPECT_EQ(e->eventNetBits(e), XU_NET_READABLE | XU_NET_WRITABLE);
    EXPECT_TRUE(xutEventTest(e, &value));
    EXPECT_EQ(value, XU_NET_READABLE | XU_NET_WRITABLE);
    // eventNetReset returns the bits as they were before the call and drops only the ones named.
    // Here it gives back both, and WRITABLE stays pending and keeps the event posted; the all-ones
    // reset then returns WRITABLE and leaves nothing.
    EXPECT_EQ(e->eventNetReset(e, XU_NET_READABLE), XU_NET_READABLE | XU_NET_WRITABLE);
    EXPECT_EQ(e->eventNetBits(e), XU_NET_WRITABLE);
    EXPECT_TRUE(xutEventTest(e, nullptr));
    EXPECT_EQ(e->eventNetReset(e, 0xffffffffu), XU_NET_WRITABLE);
    EXPECT_FALSE(xutEventTest(e, nullptr)) << "no bit left: no longer posted";

    /* Clear drops pending bits too. */
    e->eventNetSignal(e, XU_NET_ERROR);
    xutEventClear(e);
    EXPECT_EQ(e->eventNetBits(e), 0u);
    EXPECT_FALSE(xutEventTest(e, nullptr));

    XUEventh p = event(true);
    EXPECT_TRUE(xutEventTest(p, &value)) << "created posted";
    EXPECT_EQ(value, 0u);

    // Made directly and not through event(), so the fixture does not know it and the test has to
    // destroy it.
    XUEventh bare = xuEventCreate(h, nullptr, nullptr, nullptr);
    ASSERT_NE(bare, nullptr) << "no record: a clear event";
    EXPECT_FALSE(xutEventTest(bare, nullptr));
    EXPECT_EQ(xutEventDestroy(bare), XU_OK);
}

/* ------------------------------------------------------------------ locks */

TEST_F(SyncTest, LockBusyWithoutWaiting)
{
    struct Case {
        int held;
        int asked;
        XUStatus expect;
    };
    // Only two shared holds go together; each of the other three pairs must come back busy at
    // once, since the second request does not wait.
    const Case cases[] = {
        {XU_LOCK_EXCLUSIVE, XU_LOCK_EXCLUSIVE, XU_LOCKBUSY},
        {XU_LOCK_EXCLUSIVE, XU_LOCK_SHARED, XU_LOCKBUSY},
        {XU_LOCK_SHARED, XU_LOCK_EXCLUSIVE, XU_LOCKBUSY},
        {XU_LOCK_SHARED, XU_LOCK_SHARED, XU_OK},
    };
    for (const Case &c : cases) {
        XULockh l = lock();
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(xutLockGet(l, c.held, TRUE), XU_OK);
        XUStatus got = 1;
        // The request comes from a second thread, so the table tests holders against each other
        // and not one thread taking the lock twice. The join orders the write to got before the
        // read, which is why it need not be atomic.
        std::thread other([&] { got = xutLockGet(l, c.asked, FALSE); });
        other.join();
        EXPECT_EQ(got, c.expect) << "held " << c.held << ", asked " << c.asked;
        // Only a granted request added a second hold, so only then is a second release due. It is
        // made by this thread although the other one took the hold.
        if (got == XU_OK) {
            EXPECT_EQ(xutLockRelease(l), XU_OK);
        }
        EXPECT_EQ(xutLockRelease(l), XU_OK);
        // An exclusive request that does not wait succeeds only when no hold is left, which proves
        // that the releases above balanced the gets.
        EXPECT_EQ(xutLockGet(l, XU_LOCK_EXCLUSIVE, FALSE), XU_OK) << "free again";
        EXPECT_EQ(xutLockRelease(l), XU_OK);
        EXPECT_EQ(xutLockDestroy(l), XU_OK);
    }
}

// First four readers must be inside at the same moment, then a writer and a reader must both stay
// out while this thread holds the lock exclusively. The threads only set flags, and the checks are
// made here.
TEST_F(SyncTest, SharedHoldersTogetherExclusiveAlone)
{
    XULockh l = lock();
    ASSERT_NE(l, nullptr);
    constexpr int kReaders = 4;
    std::atomic<int> inside{0};
    std::atomic<bool> together{false}, writerIn{false}, overlap{false};
    XUEventh allIn = event();
    std::vector<std::thread> ts;
    for (int i = 0; i < kReaders; ++i) {
        ts.emplace_back([&] {
            xutLockGet(l, XU_LOCK_SHARED, TRUE);
            // The atomic increment gives each reader its own count, so the one that reaches 4
            // opens the gate for the rest. If shares excluded each other, the count would stay
            // below 4, the readers would leave when their waits time out, and together would
            // remain false.
            if (++inside == kReaders) {
                together = true;
                xutEventPost(allIn, 0);
            }
            /* Every reader holds its share until all are in together. */
            wait({allIn}, nullptr, 0, kLong);
            --inside;
            xutLockRelease(l);
        });
    }
    for (auto &t : ts)
        t.join();
    EXPECT_TRUE(together.load());

    /* Exclusive: a waiting taker gets in only after the holder released. */
    ASSERT_EQ(xutLockGet(l, XU_LOCK_EXCLUSIVE, TRUE), XU_OK);
    std::atomic<bool> released{false};
    std::thread writer([&] {
        xutLockGet(l, XU_LOCK_EXCLUSIVE, TRUE);
        // Getting the lock while released is still false means getting in beside the exclusive
        // holder. The thread only records that, and the test checks it after the joins.
        if (!released.load())
            overlap = true;
        writerIn = true;
        xutLockRelease(l);
    });
    std::thread reader([&] {
        xutLockGet(l, XU_LOCK_SHARED, TRUE);
        if (!released.load())
            overlap = true;
        xutLockRelease(l);
    });
    // Gives both threads time to reach the lock and block there before the check that the writer
    // is not in.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(writerIn.load());
    // Set before the release, not after it: a thread let in by the release could otherwise still
    // read false and report an overlap that never happened.
    released = true;
    EXPECT_EQ(xutLockRelease(l), XU_OK);
    writer.join();
    reader.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_FALSE(overlap.load()) << "someone got in while the lock was held exclusively";
    xutLockDestroy(l);
}

// A hold belongs to the lock and not to the thread that took it, so another thread may give it
// back. Releasing a lock that nobody holds is an error, and so is a mode other than shared or
// exclusive, here asked of a free lock.
TEST_F(SyncTest, LockReleasedFromAnotherThreadAndMisuse)
{
    XULockh l = lock();
    ASSERT_EQ(xutLockGet(l, XU_LOCK_EXCLUSIVE, TRUE), XU_OK);
    XUStatus st = 1;
    std::thread([&] { st = xutLockRelease(l); }).join();
    EXPECT_EQ(st, XU_OK);
    EXPECT_EQ(xutLockRelease(l), XU_ARGERROR) << "not held";
    EXPECT_EQ(xutLockGet(l, 2, TRUE), XU_ARGERROR) << "unknown mode";

    XULockCreateParms junk;
    std::memset(&junk, 0xa5, sizeof junk);
    XULockh any = xuLockCreate(h, &junk, nullptr, nullptr);
    ASSERT_NE(any, nullptr) << "any record bytes are accepted";
    EXPECT_EQ(xutLockGet(any, XU_LOCK_SHARED, FALSE), XU_OK);
    EXPECT_EQ(xutLockRelease(any), XU_OK);
    xutLockDestroy(any);
    xutLockDestroy(l);
}

/* ---------------------------------------------------------- tasks, threads */

struct Probe {
    XUHndlp h = nullptr;
    XUTaskh seen = nullptr;
    XUEventh gate = nullptr;
    std::atomic<bool> ran{false};
    std::atomic<XUStatus> waited{1};
    std::atomic<int32_t> stateAfter{-1};
};

// Without a gate it notes its task and returns. With one it blocks without a time limit until the
// gate is posted, a stop is requested or the kernel is destroyed, and waited tells which: XU_OK
// for the post, XU_TIMEOUT for the other two.
XUStatus probeEntry(void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    p->seen = xuTaskCurrent(p->h);
    if (p->gate != nullptr) {
        XUTaskh t = p->seen;
        p->waited = t->taskWait(t, 1, &p->gate, nullptr, 0, XU_WAIT_FOREVER);
        p->stateAfter = t->taskState;
    }
    // Set last, so that true means the entry got past its wait and came to its end.
    p->ran = true;
    return XU_OK;
}

// Starts probeEntry on a new kernel thread that posts end when it is done. The thread may run
// before this returns and keeps a pointer to p, so p.gate must be set beforehand. The caller
// destroys the returned handle, which may be null.
XUThreadh start(XUHndlp h, Probe &p, XUEventh end)
{
    p.h = h;
    XUThreadCreateParms tp{};
    tp.entry = probeEntry;
    tp.arg = &p;
    tp.endEvent = end;
    tp.flags = 0x80000000u;
    return xuThreadCreate(h, &tp, nullptr, "sync test thread");
}

TEST_F(SyncTest, ThreadRunsOnItsOwnTaskAndPostsItsEndEvent)
{
    XUEventh end = event();
    Probe p;
    XUThreadh t = start(h, p, end);
    ASSERT_NE(t, nullptr);
    uint32_t value = 99;
    // Once this wait succeeds the entry has returned, so the plain fields of the Probe can be read
    // without a race.
    ASSERT_EQ(wait({end}, nullptr, 0, kLong), XU_OK);
    EXPECT_TRUE(p.ran.load()) << "end event posted before the entry returned";
    EXPECT_TRUE(xutEventTest(end, &value));
    EXPECT_EQ(value, 0u);

    // The handle keeps its task after the thread has ended, so the task can be examined until
    // xutThreadDestroy.
    XUTaskh own = t->threadTask(t);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(p.seen, own);
    XUTaskh mine = xuTaskCurrent(h);
    ASSERT_NE(mine, nullptr) << "the kernel's creating thread has a task";
    EXPECT_NE(own, mine);
    EXPECT_NE(own->id, 0u);
    EXPECT_NE(own->id, mine->id);
    EXPECT_NE(own->id, root()->id);
    EXPECT_EQ(own->taskState, 0);
    EXPECT_EQ(xutThreadDestroy(t), XU_OK);

    // Starts as a pointer that is not null and is never followed, so a null afterwards can only
    // have come from the call.
    XUTaskh other = reinterpret_cast<XUTaskh>(1);
    std::thread([&] { other = xuTaskCurrent(h); }).join();
    EXPECT_EQ(other, nullptr) << "a thread the kernel did not start has no task";
}

TEST_F(SyncTest, NoMainTaskWhenConfigured)
{
    XUKernelConfig cfg{};
    cfg.noMainTask = TRUE;
    restart(cfg);
    EXPECT_EQ(xuTaskCurrent(h), nullptr);
    ASSERT_NE(root(), nullptr);
    // An empty list makes this a sleep of 1 ms, enough to show that the root task can wait
    // although this thread has no task.
    EXPECT_EQ(wait({}, nullptr, 0, 1), XU_OK) << "the root handle still serves waits";
}

TEST_F(SyncTest, CreatorsRefuseBadRecordsAndReportToTheJournal)
{
    XUJnlh capture = xuKernelCaptureJournal(h);
    ASSERT_NE(capture, nullptr);
    XUThreadCreateParms noEntry{};
    XUForeignEvent closedFd{};
    closedFd.fd = 1000; /* not open */
    XUEventCreateParms badBinding{};
    badBinding.alien = &closedFd;

    EXPECT_EQ(xuThreadCreate(h, &noEntry, capture, "no entry"), nullptr);
    EXPECT_EQ(xuThreadCreate(h, nullptr, capture, "no record"), nullptr);
    EXPECT_EQ(xuEventCreate(h, &badBinding, capture, "closed fd"), nullptr);
    // Three refusals, one message each, for threads and events alike. The count is asserted first
    // because the loop reads entries 0 to 2.
    ASSERT_EQ(xuKernelCapturedCount(capture), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const XUCapturedMessage *m = xuKernelCaptured(capture, i);
        EXPECT_EQ(m->id, XU_ARGERROR);
        EXPECT_EQ(m->severity, XU_SEV_ERROR);
    }
    // The journal is optional: without one the creation is still refused with null, and nothing is
    // reported.
    EXPECT_EQ(xuThreadCreate(h, &noEntry, nullptr, "no journal"), nullptr);
    xuObjectDestroy(capture);
}

TEST_F(SyncTest, StopRequestIsSeenAndCutsABlockedWait)
{
    XUEventh end = event(), gate = event();
    Probe p;
    p.gate = gate;
    XUThreadh t = start(h, p, end);
    ASSERT_NE(t, nullptr);
    // Lets the thread block first. The result does not hang on it, because a stop request that
    // comes earlier cuts the next wait in the same way.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(t->threadStopRequest(t), XU_OK);
    EXPECT_EQ(t->threadTask(t)->taskState, 1);
    ASSERT_EQ(wait({end}, nullptr, 0, kLong), XU_OK) << "the stopped thread did not end";
    // The wait had no time limit, so XU_TIMEOUT here means that the stop request cut it. The gate
    // is never posted.
    EXPECT_EQ(p.waited.load(), XU_TIMEOUT);
    EXPECT_EQ(p.stateAfter.load(), 1);
    xutThreadDestroy(t);
}

// Passed to lateEntry. The results are plain fields, which the test reads only after the end
// event; stopSent is atomic because both threads use it while running.
struct LateWaiter {
    XUHndlp h = nullptr;
    XUEventh clear = nullptr;
    XUEventh posted = nullptr;
    std::atomic<bool> stopSent{false};
    XUStatus first = 1, second = 1, third = 1;
    long long secondMs = 0;
};

/* Starts waiting only after the stop request: the request still cuts that
 * first wait, and only that one. */
XUStatus lateEntry(void *arg)
{
    auto *w = static_cast<LateWaiter *>(arg);
    // Polls with the standard library's sleep and not with taskWait, since a kernel wait here
    // would use up the stop request meant for the first wait below.
    while (!w->stopSent.load())
        std::this_thread::sleep_for(milliseconds(1));
    XUTaskh t = xuTaskCurrent(w->h);
    w->first = t->taskWait(t, 1, &w->clear, nullptr, 0, XU_WAIT_FOREVER);
    auto t0 = Clock::now();
    // A cut wait and one that ran out both give XU_TIMEOUT, so the time is measured: about 0 ms
    // would mean the request was still in force, 40 ms or more that it was spent on the first
    // wait.
    w->second = t->taskWait(t, 1, &w->clear, nullptr, 0, 40);
    w->secondMs = msSince(t0);
    w->third = t->taskWait(t, 1, &w->posted, nullptr, 0, kLong);
    return XU_OK;
}

TEST_F(SyncTest, StopRequestBeforeTheWaitCutsOnlyTheNextWait)
{
    LateWaiter w;
    w.h = h;
    w.clear = event();
    w.posted = event(true);
    XUEventh end = event();
    XUThreadCreateParms tp{};
    tp.entry = lateEntry;
    tp.arg = &w;
    tp.endEvent = end;
    XUThreadh t = xuThreadCreate(h, &tp, nullptr, "late waiter");
    ASSERT_NE(t, nullptr);
    t->threadStopRequest(t);
    // Set after the stop request, so that the thread leaves its loop only when the request is
    // already pending.
    w.stopSent = true;
    ASSERT_EQ(wait({end}, nullptr, 0, kLong), XU_OK);
    EXPECT_EQ(w.first, XU_TIMEOUT);
    EXPECT_EQ(w.second, XU_TIMEOUT);
    EXPECT_GE(w.secondMs, 40) << "later waits wait again";
    EXPECT_EQ(w.third, XU_OK);
    xutThreadDestroy(t);
}

// Destroying the handle does not stop the thread: it stays in its wait, takes the later post and
// still posts its end event. As t is no longer usable, that event is the only way to learn that p
// and gate are free again.
TEST_F(SyncTest, HandleDestroyedWhileTheThreadRuns)
{
    XUEventh end = event(), gate = event();
    Probe p;
    p.gate = gate;
    XUThreadh t = start(h, p, end);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(xutThreadDestroy(t), XU_OK);
    std::this_thread::sleep_for(milliseconds(20));
    xutEventPost(gate, 0);
    ASSERT_EQ(wait({end}, nullptr, 0, kLong), XU_OK);
    EXPECT_EQ(p.waited.load(), XU_OK);
    EXPECT_TRUE(p.ran.load());
}

// No wait on the end event is needed, because destroying the kernel cuts the blocked wait with
// XU_TIMEOUT and returns after the thread has ended. The end event can still be tested without its
// kernel.
TEST_F(SyncTest, KernelDestructionEndsThreadsBlockedInWaits)
{
    XUEventh end = event(), gate = event();
    Probe p;
    p.gate = gate;
    XUThreadh t = start(h, p, end);
    ASSERT_NE(t, nullptr);
    xutThreadDestroy(t);
    std::this_thread::sleep_for(milliseconds(20));
    xuKernelDestroy(h);
    // The kernel is gone, so the fixture must not find the old handle at teardown.
    h = nullptr;
    /* The kernel joined the thread: it has run to its end. */
    EXPECT_TRUE(p.ran.load());
    EXPECT_EQ(p.waited.load(), XU_TIMEOUT);
    EXPECT_TRUE(xutEventTest(end, nullptr));
}

TEST_F(SyncTest, ManyThreadsEachPostTheirOwnEnd)
{
    constexpr int kThreads = 16;
    // Given its full size at once: the threads keep pointers to the elements, which must not move,
    // and the atomics in Probe rule out moving them anyway.
    std::vector<Probe> probes(kThreads);
    std::vector<XUEventh> ends;
    std::vector<XUThreadh> threads;
    for (int i = 0; i < kThreads; ++i) {
        ends.push_back(event());
        threads.push_back(start(h, probes[i], ends.back()));
        ASSERT_NE(threads.back(), nullptr);
    }
    ASSERT_EQ(wait(ends, nullptr, XU_WAIT_ALL, kLong), XU_OK);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(probes[i].ran.load());
        EXPECT_EQ(probes[i].seen, threads[i]->threadTask(threads[i]));
        xutThreadDestroy(threads[i]);
    }
}

/* --------------------------------------------------------- foreign events */

class SyncForeignTest : public SyncTest {
protected:
    // Adds a pipe for the events to follow: bytes written to fds[1] make fds[0] readable.
    void SetUp() override
    {
        SyncTest::SetUp();
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    }
    void TearDown() override
    {
        // Events bound to the pipe are destroyed before its ends are closed, so no binding is left
        // on a closed descriptor, whose number the system may hand out again.
        SyncTest::TearDown();
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // -1 marks an end that is not open. A test that closes one itself must set it back to -1, or
    // TearDown would close that number again.
    int fds[2] = {-1, -1};
};

// A binding made at creation follows the state of the descriptor: the event is posted while a byte
// is waiting and clear once it is read, with no call to xutEventClear. The record names no mask,
// and readability is reported all the same.
TEST_F(SyncForeignTest, PostedWhileTheDescriptorIsReadable)
{
    XUForeignEvent alien{};
    alien.fd = fds[0];
    XUEventh e = event(false, &alien);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(xutEventTest(e, nullptr));
    EXPECT_EQ(wait({e}, nullptr, 0, 0), XU_TIMEOUT);

    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
    });
    uint64_t index = 99;
    EXPECT_EQ(wait({e}, &index, 0, kLong), XU_OK);
    writer.join();
    EXPECT_EQ(index, 0u);
    uint32_t value = 0;
    EXPECT_TRUE(xutEventTest(e, &value));
    EXPECT_EQ(value, XU_NET_READABLE);
    EXPECT_EQ(e->eventNetBits(e), XU_NET_READABLE);

    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    EXPECT_FALSE(xutEventTest(e, nullptr)) << "drained: no longer posted";

    /* A manual post still works on a bound event. */
    xutEventPost(e, 3);
    EXPECT_TRUE(xutEventTest(e, &value));
    EXPECT_EQ(value, 3u);
    xutEventClear(e);
    EXPECT_FALSE(xutEventTest(e, nullptr));
}

// The descriptor's event is ready from the start, so only the post of plain can end the wait-all.
// Then the byte is read and plain cleared, because the second wait must begin with both events
// clear.
TEST_F(SyncForeignTest, MixedWaitsAndHangUp)
{
    XUForeignEvent alien{};
    alien.fd = fds[0];
    alien.mask = XU_NET_READABLE;
    XUEventh f = event(false, &alien), plain = event();
    ASSERT_NE(f, nullptr);

    /* Wait-all over a readable descriptor and a clear event: ends when the
     * plain event is posted, without the watcher spinning meanwhile. */
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(50));
        xutEventPost(plain, 0);
    });
    EXPECT_EQ(wait({f, plain}, nullptr, XU_WAIT_ALL, kLong), XU_OK);
    poster.join();
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    xutEventClear(plain);

    /* The writer going away ends a wait on the reading end. */
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ::close(fds[1]);
        fds[1] = -1;
    });
    uint64_t index = 99;
    // Closing the last writing end makes the reading end report end of file, which counts as
    // readable. The list order is now plain, f, so the descriptor's event is at index 1.
    EXPECT_EQ(wait({plain, f}, &index, 0, kLong), XU_OK);
    closer.join();
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE((f->eventNetBits(f) & XU_NET_READABLE) != 0);
}

// A mask bit that is not known refuses the creation, whereas a negative descriptor yields an
// ordinary event that works by posts alone.
TEST_F(SyncForeignTest, UnknownMaskRefusedNegativeDescriptorUnbound)
{
    XUEventCreateParms p{};
    XUForeignEvent oddMask{};
    oddMask.fd = fds[0];
    oddMask.mask = 0x1;
    p.alien = &oddMask;
    EXPECT_EQ(xuEventCreate(h, &p, nullptr, "odd mask"), nullptr);
    XUForeignEvent unbound{};
    unbound.fd = -1;
    p.alien = &unbound;
    XUEventh e = xuEventCreate(h, &p, nullptr, "unbound");
    ASSERT_NE(e, nullptr) << "a negative descriptor binds nothing";
    EXPECT_EQ(xutEventPost(e, 1), XU_OK);
    EXPECT_TRUE(xutEventTest(e, nullptr));
    xutEventDestroy(e);
}

/* A watch: the first readiness of the descriptor becomes the event's
 * network bits and ends the watch; a wait on the event alone is woken by the
 * descriptor, by a post or by a stop request, one on several by any. */
TEST_F(SyncForeignTest, AWatchReportsOnceAndEnds)
{
    XUEventh e = event();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->eventNetWatch(e, fds[0], XU_NET_READABLE), XU_OK);
    EXPECT_EQ(wait({e}, nullptr, 0, 0), XU_TIMEOUT);
    EXPECT_EQ(wait({e}, nullptr, 0, 30), XU_TIMEOUT);

    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
    });
    auto t0 = Clock::now();
    EXPECT_EQ(wait({e}, nullptr, 0, kLong), XU_OK);
    writer.join();
    EXPECT_LT(msSince(t0), 5000);
    // Gives the bits the watch left behind and drops them. The byte is still in the pipe, which
    // the checks below need to show that readiness is no longer followed.
    EXPECT_EQ(e->eventNetReset(e, 0xffffffffu), XU_NET_READABLE);
    xutEventClear(e);
    /* Ended: the byte still waiting in the pipe posts nothing now. */
    EXPECT_FALSE(xutEventTest(e, nullptr));
    EXPECT_EQ(wait({e}, nullptr, 0, 20), XU_TIMEOUT);

    /* Watched again while readable: reported at once, to a test as well. */
    ASSERT_EQ(e->eventNetWatch(e, fds[0], XU_NET_READABLE), XU_OK);
    uint32_t value = 0;
    EXPECT_TRUE(xutEventTest(e, &value));
    EXPECT_EQ(value, XU_NET_READABLE);
    xutEventClear(e);
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);

    /* Ended by the watcher's owner (mask 0): a later byte posts nothing. */
    ASSERT_EQ(e->eventNetWatch(e, fds[0], XU_NET_READABLE), XU_OK);
    ASSERT_EQ(e->eventNetWatch(e, fds[0], 0), XU_OK);
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    EXPECT_EQ(wait({e}, nullptr, 0, 20), XU_TIMEOUT);

    /* A binding made at creation is not a watch. */
    XUForeignEvent alien{};
    alien.fd = fds[0];
    XUEventh bound = event(false, &alien);
    EXPECT_EQ(bound->eventNetWatch(bound, fds[0], XU_NET_READABLE), XU_ARGERROR);
    // Unlike at creation, a negative descriptor is an error here.
    EXPECT_EQ(e->eventNetWatch(e, -1, XU_NET_READABLE), XU_ARGERROR);
    EXPECT_EQ(e->eventNetWatch(e, fds[0], 0x1), XU_ARGERROR);
}

// Three ways to end a wait on a watched event, each given about 50 ms to let the wait begin: a
// post, the descriptor seen by a wait on two events, and a stop request.
TEST_F(SyncForeignTest, AWatchedWaitIsWokenByPostsStopsAndOtherWaits)
{
    XUEventh e = event(), other = event();
    ASSERT_EQ(e->eventNetWatch(e, fds[0], XU_NET_READABLE), XU_OK);
    /* A post while the wait polls the descriptor. */
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(50));
        xutEventPost(e, 7);
    });
    uint32_t value = 0;
    EXPECT_EQ(wait({e}, nullptr, 0, kLong), XU_OK);
    poster.join();
    EXPECT_TRUE(xutEventTest(e, &value));
    EXPECT_EQ(value, 7u);
    // Drops the post but not the watch: the byte written next is still reported through the watch
    // set at the top.
    xutEventClear(e);

    /* A wait on several events leaves the descriptor to the watcher. */
    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
    });
    uint64_t index = 99;
    EXPECT_EQ(wait({other, e}, &index, 0, kLong), XU_OK);
    writer.join();
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(e->eventNetReset(e, 0xffffffffu), XU_NET_READABLE);
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);

    /* A stop request cuts a kernel thread's wait on a watched event. */
    struct Arg {
        XUHndlp h;
        XUEventh e;
        XUStatus st = XU_OK;
    } arg{h, e};
    ASSERT_EQ(e->eventNetWatch(e, fds[0], XU_NET_READABLE), XU_OK);
    XUEventh end = event();
    XUThreadCreateParms tp{};
    tp.entry = [](void *a) -> XUStatus {
        auto *x = static_cast<Arg *>(a);
        XUTaskh t = x->h->xuTaskCurrent(x->h);
        x->st = t->taskWait(t, 1, &x->e, nullptr, 0, kLong);
        return XU_OK;
    };
    tp.arg = &arg;
    tp.endEvent = end;
    XUThreadh th = xuThreadCreate(h, &tp, nullptr, "watch waiter");
    ASSERT_NE(th, nullptr);
    std::this_thread::sleep_for(milliseconds(50));
    auto t0 = Clock::now();
    ASSERT_EQ(th->threadStopRequest(th), XU_OK);
    EXPECT_EQ(wait({end}, nullptr, 0, kLong), XU_OK);
    // The wait would give XU_TIMEOUT after ten seconds on its own as well, so the time is what
    // shows that the stop request ended it.
    EXPECT_LT(msSince(t0), 5000);
    EXPECT_EQ(arg.st, XU_TIMEOUT);
    xutThreadDestroy(th);
}

} // namespace

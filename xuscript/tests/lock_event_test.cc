/*
 * lock_event_test.cc - Lock and Event: lock modes across threads and
 * retaken in one thread, posting and testing, waits with their time-outs
 * (low 32 bits) and cancellation, the wait over several Events, foreign
 * Events and the language package's Event slots, and both classes used
 * from a template.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "../classes/system/lock_event.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace classtest;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the wall clock cannot upset a measured wait. Part
// milliseconds are dropped: 25.9 ms reads as 25.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The helpers hand out autoreleased objects, so a test body releases nothing it gets from them.
// The one resource kept by hand is the cancel event, which TearDown destroys.
class LockEventTest : public ClassesTest {
protected:
    void TearDown() override
    {
        // The context must let go of the event before it is destroyed, or it would keep a dead
        // handle in threadCancel. This has to come before the base TearDown, because the context
        // is still used here.
        if (cancel != nullptr) {
            context->threadCancel = nullptr;
            xutEventDestroy(cancel);
            cancel = nullptr;
        }
        ClassesTest::TearDown();
    }

    // Builds a Lock through its two-boolean constructor, in the fixture's context unless another
    // is passed. A failed construction is reported as a test failure, but the pointer is still
    // returned, so callers that dereference it check it first.
    XUScriptObject *lock(XUScriptContext *in = nullptr)
    {
        cVal args[2] = {B(1), B(0)};
        XUStatus status = XU_OK;
        XUScriptObject *l = newObject(in != nullptr ? in : context, &lockClass, args, 2, u"(bb)v",
                                      TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return l;
    }

    // A plain Event has its kernel event at once. A foreign one has none until
    // eventCreateKernelEvent is called, and until then the posted flag is merely remembered.
    XUScriptObject *event(bool posted = false, bool foreign = false)
    {
        XUScriptObject *e = nullptr;
        EXPECT_EQ(langPackage()->newEvent(context, posted ? TRUE : FALSE, foreign ? TRUE : FALSE,
                                          &e, TRUE),
                  XU_OK);
        return e;
    }

    // A bare cast without a class check. The result may be read as an Event only when the object
    // really is one.
    XUScriptEvent *fields(XUScriptObject *e) { return reinterpret_cast<XUScriptEvent *>(e); }

    /* Gives the context a cancel event, as a script thread has. */
    XUEventh cancelEvent()
    {
        // To be called at most once in a test: cancel holds a single handle, and TearDown destroys
        // just that one. The event starts clear, so waits behave normally until the test posts it.
        XUEventCreateParms parms{};
        cancel = xuEventCreate(context->scriptHandle->exth.hndl, &parms, nullptr, "test cancel");
        context->threadCancel = cancel;
        return cancel;
    }

    /* An ObjectArray of the members (NULL members are kept as holes). */
    XUScriptObject *array(std::initializer_list<XUScriptObject *> members)
    {
        XUStatus status = XU_OK;
        XUScriptObject *a = langPackage()->newObjArray(context, 4, &status);
        EXPECT_NE(a, nullptr);
        autorelObject(context, a);
        // One spare Event takes the place of every hole while the array is filled, so that the
        // positions match the list. The loop below then empties those slots by hand.
        XUScriptObject *filler = event();
        for (XUScriptObject *m : members)
            EXPECT_EQ(langPackage()->arrayAddObj(context, a, m != nullptr ? m : filler), XU_OK);
        // Read after the last add, so this is the storage the array ended up with.
        auto *items = static_cast<XUScriptObject **>(reinterpret_cast<XUScriptObjectArray *>(a)->theArray);
        size_t i = 0;
        for (XUScriptObject *m : members) {
            if (m == nullptr) {
                // Gives back the reference the array holds for this slot, since clearing the slot
                // directly bypasses the array's own removal. With two holes the filler was added
                // twice and is released twice.
                releaseObject(context, items[i]);
                items[i] = nullptr;
            }
            ++i;
        }
        return a;
    }

    // Calls the static wait over an ObjectArray. The status is the return value, and position
    // receives the unsigned answer: the index of the posted Event, or 0. Position is assigned even
    // when the status is an error, so it means something only with XU_OK.
    XUStatus waitMany(XUScriptObject *a, bool all, bool forever, XUScriptUnsigned ms,
                      XUScriptUnsigned *position)
    {
        cVal res{};
        // 99 lies outside the index range of the small arrays used here, so an answer the call did
        // not write stands out from a real 0.
        res.uintValue = 99;
        XUStatus status =
            callStatic(u"Event", u"wait", u"(lxuscript.lang.ObjectArray;bbu)u",
                       {O(a), B(all ? 1 : 0), B(forever ? 1 : 0), U(ms)}, &res);
        *position = res.uintValue;
        return status;
    }

    XUEventh cancel = nullptr;
};

// Follows one Lock through shared, refused and exclusive states. Requests made without waiting
// give an immediate answer, and the last part lets a writer block until the holder lets go.
TEST_F(LockEventTest, LockIsSharedOrExclusiveAcrossThreadsAndContexts)
{
    XUScriptObject *l = lock();
    ASSERT_NE(fields(l), nullptr);
    ASSERT_NE(reinterpret_cast<XUScriptLock *>(l)->lock, nullptr);
    XUScriptContext *other = newContext();
    ASSERT_NE(other, nullptr);

    /* Calls on the shared Lock through the other thread's own context. */
    auto fromOther = [&](const char16_t *method, bool wait, cVal *res) {
        XUStatus status = XU_OK;
        std::thread t([&] {
            cVal arg = B(wait ? 1 : 0);
            status = other->scriptEngine.findAndCall(other, method, u"(b)b", nullptr, l, &arg, 1,
                                                     res);
        });
        // Joining before the return keeps the captured references valid and makes status and res
        // readable without further synchronisation.
        t.join();
        return status;
    };

    cVal res{};
    ASSERT_EQ(call(l, u"lockForRead", u"(b)b", {B(0)}, &res), XU_OK);
    EXPECT_TRUE(res.boolValue);
    ASSERT_EQ(fromOther(u"lockForRead", false, &res), XU_OK);
    EXPECT_TRUE(res.boolValue) << "readers share";
    ASSERT_EQ(fromOther(u"lockForWrite", false, &res), XU_OK);
    EXPECT_FALSE(res.boolValue) << "a held lock answers FALSE without waiting";
    // Two read shares are held, one taken by each thread, and the refused write added nothing, so
    // two unlocks are due. Both come from this thread, so giving back a share does not depend on
    // which thread took it.
    EXPECT_EQ(call(l, u"unlock", u"()v"), XU_OK);
    EXPECT_EQ(call(l, u"unlock", u"()v"), XU_OK);

    // This request waits, so a share left over from above would block the test here instead of
    // giving FALSE.
    ASSERT_EQ(call(l, u"lockForWrite", u"(b)b", {B(1)}, &res), XU_OK);
    EXPECT_TRUE(res.boolValue);
    ASSERT_EQ(fromOther(u"lockForRead", false, &res), XU_OK);
    EXPECT_FALSE(res.boolValue);

    /* A waiting writer in the other thread gets the lock once it is released. */
    std::atomic<bool> got{false};
    // Starts as a failure so that a call that was not made cannot pass for XU_OK. A plain variable
    // is enough because it is read after the join, while got is atomic because it is read while
    // the writer still runs.
    XUStatus waited = XU_FAILED;
    std::thread writer([&] {
        cVal arg = B(1);
        cVal r{};
        waited = other->scriptEngine.findAndCall(other, u"lockForWrite", u"(b)b", nullptr, l, &arg,
                                                 1, &r);
        got = r.boolValue != 0;
        // The writer frees the lock itself, so nothing is held when the test ends.
        other->scriptEngine.findAndCall(other, u"unlock", u"()v", nullptr, l, nullptr, 0, &r);
    });
    // Gives the writer time to reach its blocking request. If the thread starts late, the check
    // below still holds, since the lock is in this thread's hands until the unlock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    EXPECT_EQ(call(l, u"unlock", u"()v"), XU_OK);
    writer.join();
    EXPECT_EQ(waited, XU_OK);
    EXPECT_TRUE(got.load());
    // The context is destroyed after both helper threads have been joined, so no call can still be
    // running in it.
    other->destroyContext(other);
}

TEST_F(LockEventTest, RetakingALockInTheSameThreadNeverHangs)
{
    /* The lock is not recursive: a second request without waiting answers
     * FALSE when the modes conflict, also from the holder's own thread. */
    const struct {
        const char *what;
        const char16_t *first;
        const char16_t *second;
        bool granted;
    } cases[] = {
        {"write then write", u"lockForWrite", u"lockForWrite", false},
        {"write then read", u"lockForWrite", u"lockForRead", false},
        {"read then write", u"lockForRead", u"lockForWrite", false},
        {"read then read", u"lockForRead", u"lockForRead", true},
    };
    for (const auto &c : cases) {
        // A new Lock for each row, so that a share miscounted in one case cannot change the answer
        // of the next.
        XUScriptObject *l = lock();
        cVal res{};
        ASSERT_EQ(call(l, c.first, u"(b)b", {B(1)}, &res), XU_OK);
        ASSERT_TRUE(res.boolValue);
        // A nonzero seed makes the refusals meaningful: if the call left the result alone, the
        // three rows that expect FALSE would see 2 and fail.
        res.boolValue = 2;
        ASSERT_EQ(call(l, c.second, u"(b)b", {B(0)}, &res), XU_OK);
        EXPECT_EQ(res.boolValue != 0, c.granted) << c.what;
        // A granted second request holds a share of its own. Read then read needs two unlocks,
        // while the refused rows need just the one below.
        if (c.granted) {
            EXPECT_EQ(call(l, u"unlock", u"()v"), XU_OK);
        }
        EXPECT_EQ(call(l, u"unlock", u"()v"), XU_OK);
        /* Released: a writer gets it at once. */
        ASSERT_EQ(call(l, u"lockForWrite", u"(b)b", {B(0)}, &res), XU_OK);
        EXPECT_TRUE(res.boolValue);
        EXPECT_EQ(call(l, u"unlock", u"()v"), XU_OK);
    }
}

// Takes one Event from clear to posted and back, reading it with test() and isPosted() at each
// stage, then checks the two constructors that can start it posted.
TEST_F(LockEventTest, PostTestClearAndCreatePosted)
{
    XUScriptObject *e = event();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(fields(e)->event, nullptr);
    EXPECT_NE(fields(e)->eventInstance, nullptr);
    cVal res{};
    // Seeded with a real object, so that the NULL checked below must have been written by test().
    res.objectValue = e;
    ASSERT_EQ(call(e, u"test", u"()lxuscript.lang.Number;", {}, &res), XU_OK);
    EXPECT_EQ(res.objectValue, nullptr) << "a clear Event tests as NULL";
    ASSERT_EQ(call(e, u"isPosted", u"()b", {}, &res), XU_OK);
    EXPECT_FALSE(res.boolValue);

    ASSERT_EQ(call(e, u"post", u"(i)v", {I(-5)}), XU_OK);
    ASSERT_EQ(call(e, u"test", u"()lxuscript.lang.Number;", {}, &res), XU_OK);
    ASSERT_NE(res.objectValue, nullptr);
    EXPECT_EQ(number(res.objectValue)->value.intValue, -5) << "the value is sign-extended";
    ASSERT_EQ(call(e, u"isPosted", u"()b", {}, &res), XU_OK);
    EXPECT_TRUE(res.boolValue);
    // The wait answers FALSE when a post ended it and TRUE when the time ran out, which is the
    // reverse of what a success flag would suggest.
    ASSERT_EQ(call(e, u"wait", u"(u)b", {U(10)}, &res), XU_OK);
    EXPECT_FALSE(res.boolValue);
    ASSERT_EQ(call(e, u"isPosted", u"()b", {}, &res), XU_OK);
    EXPECT_TRUE(res.boolValue) << "waits leave the Event posted";
    ASSERT_EQ(call(e, u"clear", u"()v"), XU_OK);
    ASSERT_EQ(call(e, u"isPosted", u"()b", {}, &res), XU_OK);
    EXPECT_FALSE(res.boolValue);

    for (const char16_t *sig : {u"(b)v", u"(bb)v"}) {
        std::vector<cVal> args = {B(1), B(0)};
        // The third character tells the overloads apart: in "(b)v" it is the closing bracket, so
        // one argument is kept, and in "(bb)v" it is the second b, so both are passed.
        args.resize(sig[2] == u')' ? 1 : 2);
        XUStatus status = XU_OK;
        XUScriptObject *p =
            newObject(context, &eventClass, args.data(), static_cast<int>(args.size()), sig, TRUE,
                      &status);
        ASSERT_EQ(status, XU_OK);
        ASSERT_EQ(call(p, u"isPosted", u"()b", {}, &res), XU_OK);
        EXPECT_TRUE(res.boolValue) << "Event(TRUE) starts posted";
    }
}

// Covers the wait overloads in turn. The Event stays clear through the timed waits and stays
// posted after the helper thread has run, and the unlimited waits at the end rely on that.
TEST_F(LockEventTest, InstanceWaitsAndTimeOuts)
{
    XUScriptObject *e = event();
    cVal res{};
    auto start = Clock::now();
    ASSERT_EQ(call(e, u"wait", u"(u)b", {U(30)}, &res), XU_OK);
    EXPECT_TRUE(res.boolValue) << "the time ran out";
    // The bound sits 5 ms under the requested 30 ms to leave room for timer granularity.
    EXPECT_GE(msSince(start), 25);

    struct {
        const char *what;
        XUScriptObject *timeout;
    } numbers[] = {
        {"integer", value('i', I(20))},
        {"unsigned", value('u', U(20))},
        {"double truncated", value('d', D(20.9))},
    };
    for (const auto &n : numbers) {
        // The wait before left TRUE here, so it is reset to prove that this call reports its own
        // time-out.
        res.boolValue = 0;
        EXPECT_EQ(call(e, u"wait", u"(lxuscript.lang.Number;)b", {O(n.timeout)}, &res), XU_OK)
            << n.what;
        EXPECT_TRUE(res.boolValue) << n.what;
    }
    // A NULL Number is an argument error. It is not read as zero, which would mean waiting without
    // limit.
    EXPECT_EQ(call(e, u"wait", u"(lxuscript.lang.Number;)b", {O(nullptr)}, &res), XU_ARGERROR);

    /* Zero means no limit: the post from another thread ends the wait. */
    std::thread poster([&] {
        // The delay lets the main thread enter its wait first. Should the post win the race, the
        // wait still answers FALSE, because the Event stays posted.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        // Posts the kernel event directly, because this thread has no script context of its own to
        // call through.
        xutEventPost(fields(e)->event, 1);
    });
    ASSERT_EQ(call(e, u"wait", u"(u)b", {U(0)}, &res), XU_OK);
    EXPECT_FALSE(res.boolValue);
    poster.join();
    // Neither this wait nor the one with a Number of 0 has a limit. They return at once because
    // the Event is still posted, and a clear() before them would make the test hang.
    EXPECT_EQ(call(e, u"wait", u"()v"), XU_OK);
    EXPECT_EQ(call(e, u"wait", u"(lxuscript.lang.Number;)b", {O(value('i', I(0)))}, &res), XU_OK);
    EXPECT_FALSE(res.boolValue);
}

// The constant is 4294967316, whose low 32 bits are 20. It lies well below 2^53, so the double row
// carries it exactly and all the rows ask for the same wait.
TEST_F(LockEventTest, TimeOutsTakeTheLow32Bits)
{
    /* 2^32 + 20 is 20 ms, not "no limit" and not a 49-day wait. */
    constexpr XUScriptUnsigned kWrapped = (XUScriptUnsigned(1) << 32) + 20;
    XUScriptObject *e = event();
    const struct {
        const char *what;
        const char16_t *sig;
        cVal arg;
    } cases[] = {
        {"(u)b", u"(u)b", U(kWrapped)},
        {"unsigned Number", u"(lxuscript.lang.Number;)b", O(value('u', U(kWrapped)))},
        {"integer Number", u"(lxuscript.lang.Number;)b",
         O(value('i', I(static_cast<XUScriptInteger>(kWrapped))))},
        {"double Number", u"(lxuscript.lang.Number;)b",
         O(value('d', D(static_cast<double>(kWrapped))))},
    };
    for (const auto &c : cases) {
        cVal res{};
        auto start = Clock::now();
        ASSERT_EQ(call(e, u"wait", c.sig, {c.arg}, &res), XU_OK) << c.what;
        EXPECT_TRUE(res.boolValue) << c.what;
        // A wide bound that tolerates a slow machine yet is far from 49 days. Low bits wrongly
        // read as zero would show up as a hang, since zero means no limit.
        EXPECT_LT(msSince(start), 3000) << c.what;
    }
    XUScriptUnsigned position = 99;
    auto start = Clock::now();
    EXPECT_EQ(waitMany(array({e}), false, false, kWrapped, &position), XU_OK);
    // Index 0 and a time-out give the same answer. Nothing posts e in this test, so here 0 can
    // only be the time-out.
    EXPECT_EQ(position, 0u);
    EXPECT_LT(msSince(start), 3000);
}

// One Event is shared by two contexts: the helper posts 7 through its own context, and the value
// is read back through the first.
TEST_F(LockEventTest, TwoThreadsWithTwoContextsPostAndWait)
{
    XUScriptObject *e = event();
    XUScriptContext *other = newContext();
    ASSERT_NE(other, nullptr);
    XUStatus posted = XU_FAILED;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cVal arg = I(7);
        cVal r{};
        posted = other->scriptEngine.findAndCall(other, u"post", u"(i)v", nullptr, e, &arg, 1, &r);
    });
    cVal res{};
    // The limit is far above the 30 ms delay of the post, so a lost post fails the test after five
    // seconds instead of hanging it.
    ASSERT_EQ(call(e, u"wait", u"(u)b", {U(5000)}, &res), XU_OK);
    EXPECT_FALSE(res.boolValue);
    poster.join();
    EXPECT_EQ(posted, XU_OK);
    ASSERT_EQ(call(e, u"test", u"()lxuscript.lang.Number;", {}, &res), XU_OK);
    ASSERT_NE(res.objectValue, nullptr);
    EXPECT_EQ(number(res.objectValue)->value.intValue, 7);
    other->destroyContext(other);
}

// The Event is posted from the start, so each wait on it could succeed at once. That makes the
// order of the checks visible: a posted cancel event must be noticed first.
TEST_F(LockEventTest, CancellationWinsOverAPostedEvent)
{
    XUScriptObject *e = event(true);
    XUEventh c = cancelEvent();
    ASSERT_NE(c, nullptr);
    cVal res{};
    EXPECT_EQ(call(e, u"wait", u"(u)b", {U(10)}, &res), XU_OK) << "not cancelled yet";

    // Nothing clears the cancel event afterwards, so it stays in force for every wait below.
    xutEventPost(c, 1);
    EXPECT_EQ(call(e, u"wait", u"(u)b", {U(10)}, &res), SCRIPT_CANCELLED);
    EXPECT_EQ(call(e, u"wait", u"()v"), SCRIPT_CANCELLED);
    EXPECT_EQ(call(e, u"wait", u"(lxuscript.lang.Number;)b", {O(value('i', I(5)))}, &res),
              SCRIPT_CANCELLED);
    XUScriptUnsigned position = 0;
    XUScriptObject *clear = event();
    EXPECT_EQ(waitMany(array({e}), false, false, 10, &position), SCRIPT_CANCELLED);
    // A wait for all members, without limit, with one member that stays clear. Only the
    // cancellation can end it.
    EXPECT_EQ(waitMany(array({clear, e}), true, true, 0, &position), SCRIPT_CANCELLED);
    // With no members the call merely sleeps, and that sleep can be cancelled too.
    EXPECT_EQ(waitMany(array({}), false, true, 10, &position), SCRIPT_CANCELLED);
}

TEST_F(LockEventTest, CancelEndsAWaitAllBetweenEvents)
{
    XUScriptObject *a = event();
    XUScriptObject *b = event();
    XUEventh c = cancelEvent();
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        xutEventPost(fields(a)->event, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        xutEventPost(c, 1);
    });
    XUScriptUnsigned position = 0;
    // The first Event is posted after about 30 ms and the cancel event after about 60 ms. The
    // second Event is not posted in this round, so the wait gets past its first member and must
    // still notice the cancellation while it waits for the other.
    EXPECT_EQ(waitMany(array({a, b}), true, true, 0, &position), SCRIPT_CANCELLED);
    t.join();

    /* With every Event posted in turn the wait-all ends with XU_OK. */
    xutEventClear(c);
    // Both clears are needed. A cancel event left posted would end the next wait at once, and the
    // first Event left posted would make its second post pointless.
    xutEventClear(fields(a)->event);
    // Posts in the reverse of the array order, so the wait-all cannot depend on its members being
    // posted in sequence.
    std::thread t2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        xutEventPost(fields(b)->event, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        xutEventPost(fields(a)->event, 1);
    });
    EXPECT_EQ(waitMany(array({a, b}), true, false, 5000, &position), XU_OK);
    t2.join();
}

TEST_F(LockEventTest, WaitOverSeveralEvents)
{
    XUScriptObject *a = event();
    XUScriptObject *b = event(true);
    XUScriptUnsigned position = 99;

    // The first Event is clear and the second posted, so a wait for any one of them answers index
    // 1.
    EXPECT_EQ(waitMany(array({a, b}), false, false, 10, &position), XU_OK);
    EXPECT_EQ(position, 1u);
    // The same posted Event sits in slot 1 behind a hole, but answers 0, because holes are skipped
    // when the position is counted.
    EXPECT_EQ(waitMany(array({nullptr, b}), false, false, 10, &position), XU_OK);
    EXPECT_EQ(position, 0u) << "NULL members do not count";
    // The first Event is still clear, so not all are posted and the 20 ms run out. A time-out is
    // no error: the status remains XU_OK.
    EXPECT_EQ(waitMany(array({a, b}), true, false, 20, &position), XU_OK);
    EXPECT_EQ(position, 0u) << "time-out answers 0";

    auto start = Clock::now();
    // The forever flag is set here on purpose: with no Event to wait for, obeying it would mean
    // sleeping without end.
    EXPECT_EQ(waitMany(array({}), false, true, 30, &position), XU_OK);
    EXPECT_EQ(position, 0u);
    long long took = msSince(start);
    EXPECT_GE(took, 25) << "an empty wait sleeps for the time-out";
    EXPECT_LT(took, 3000) << "the forever flag plays no part";

    /* Members that are not Events, and foreign Events, are refused. */
    EXPECT_EQ(waitMany(array({a, lock()}), false, false, 10, &position), XU_ARGERROR);
    // The first member is posted and would satisfy the wait alone, yet one foreign member is
    // enough to make the whole call fail.
    EXPECT_EQ(waitMany(array({b, event(false, true)}), false, false, 10, &position), XU_FAILED);
    EXPECT_EQ(waitMany(nullptr, false, false, 10, &position), XU_ARGERROR);
}

// Follows a foreign Event before and after it gets its kernel event, to separate what that event
// makes possible from what foreignness itself forbids.
TEST_F(LockEventTest, ForeignEventsGetTheirKernelEventLater)
{
    XUScriptObject *f = event(true, true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fields(f)->isForeign);
    EXPECT_EQ(fields(f)->event, nullptr);
    cVal res{};
    // Post, clear, isPosted and test report an argument error while there is no kernel event, and
    // the ones repeated below work once it exists. The waits answer XU_FAILED both before and
    // after, so their refusal comes from the Event being foreign.
    EXPECT_EQ(call(f, u"post", u"(i)v", {I(1)}), XU_ARGERROR);
    EXPECT_EQ(call(f, u"clear", u"()v"), XU_ARGERROR);
    EXPECT_EQ(call(f, u"isPosted", u"()b", {}, &res), XU_ARGERROR);
    EXPECT_EQ(call(f, u"test", u"()lxuscript.lang.Number;", {}, &res), XU_ARGERROR);
    EXPECT_EQ(call(f, u"wait", u"(u)b", {U(1)}, &res), XU_FAILED);
    EXPECT_EQ(call(f, u"wait", u"(lxuscript.lang.Number;)b", {O(value('i', I(1)))}, &res),
              XU_FAILED);

    fields(f)->alien.fd = -1; /* bound to nothing */
    ASSERT_EQ(langPackage()->eventCreateKernelEvent(context, f), XU_OK);
    ASSERT_NE(fields(f)->event, nullptr);
    EXPECT_TRUE(fields(f)->isForeign);
    // A plain Event has an eventInstance from construction, but a foreign one stays without it
    // even after its kernel event is made.
    EXPECT_EQ(fields(f)->eventInstance, nullptr);
    ASSERT_EQ(call(f, u"isPosted", u"()b", {}, &res), XU_OK);
    EXPECT_TRUE(res.boolValue) << "made posted as asked at construction";
    EXPECT_EQ(call(f, u"clear", u"()v"), XU_OK);
    EXPECT_EQ(call(f, u"post", u"(i)v", {I(3)}), XU_OK);
    EXPECT_EQ(call(f, u"wait", u"()v"), XU_FAILED) << "instance waits still refuse it";
    EXPECT_EQ(langPackage()->eventCreateKernelEvent(context, f), XU_ARGERROR)
        << "a second kernel event would leak the first";
    // An object of another class, a NULL object and a NULL place for the result are each refused
    // with an argument error.
    EXPECT_EQ(langPackage()->eventCreateKernelEvent(context, lock()), XU_ARGERROR);
    EXPECT_EQ(langPackage()->eventCreateKernelEvent(context, nullptr), XU_ARGERROR);
    EXPECT_EQ(langPackage()->newEvent(context, FALSE, FALSE, nullptr, FALSE), XU_ARGERROR);
}

// The last argument of newEvent is the autorelease flag. With FALSE the reference belongs to the
// caller, who must give it back while the context is still there.
TEST_F(LockEventTest, NewEventWithoutAutoreleaseIsTheCallersToRelease)
{
    XUScriptObject *e = nullptr;
    ASSERT_EQ(langPackage()->newEvent(context, TRUE, FALSE, &e, FALSE), XU_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(fields(e)->createPosted);
    releaseObject(context, e);
}

using LockEventTemplateTest = xusctest::InterpTest;

// Runs both classes through template source. In the first case the wait after the post prints
// false and the one after clear() prints true, since TRUE means that the time ran out. The printed
// number is 2^64 - 5.
TEST_F(LockEventTemplateTest, ScriptsUseLocksAndEvents)
{
    const xusctest::TemplateCase cases[] = {
        /* test() makes its Number with "(u)v": -5 shows as its 64-bit pattern. */
        {"post, test and wait",
         u"<% declare Event e %><% new e=Event() %><% call e.post(-5) %>"
         u"<% declare Number n = e.test() %><% = n %> <% boolean t = e.wait(10U) %><% = t %>"
         u"<% call e.clear() %> <% t = e.wait(10U) %><% = t %>",
         XU_OK, u"18446744073709551611 false true", nullptr},
        {"lock modes",
         u"<% declare Lock l %><% new l=Lock(true, false) %><% boolean w = true %>"
         u"<% boolean f = false %><% boolean a = l.lockForRead(f) %><% = a %>"
         u"<% call l.unlock() %> <% a = l.lockForWrite(w) %><% = a %><% call l.unlock() %>",
         XU_OK, u"true true", nullptr},
    };
    for (const auto &c : cases)
        xusctest::expectRun(run(c.source), c);
}

} // namespace

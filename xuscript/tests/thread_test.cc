/*
 * thread_test.cc - the Thread class and a context's thread manager: start,
 * end, reap and restart, exit events, local storage, the journal report of
 * a failed body, sleep and cancellation, and the destruction of a context
 * whose Threads wait or loop forever. A test package "thread.test" gives a
 * Worker class whose methods the Threads run; each records what it saw.
 * Waits that could hang run under a watchdog that ends the process.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "../classes/system/lock_event.h"
#include "packages.h"
#include "../classes/system/thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace {

using classtest::B;
using classtest::D;
using classtest::I;
using classtest::O;
using classtest::U;
using namespace std::chrono_literals;

/* ------------------------------------------------------------ Worker */

enum Probe { WaitOn, Spin, AbortRun, Fail, Store, Sleepy, Nested, ProbeCount };

// What the tests see of one kind of body. Threads write it while the test's thread polls it, hence
// the atomics.
struct ProbeState {
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    // Holds the result of the latest run alone, and means something only once left has gone up.
    std::atomic<uint32_t> status{0};
};

// A function-local static is built at its first use, and the language makes that hold even when
// several Threads get here together.
std::array<ProbeState, ProbeCount> &probes()
{
    static std::array<ProbeState, ProbeCount> all;
    return all;
}

// To be called only while no body runs; one still running would add its counts to the next test's.
void resetProbes()
{
    for (ProbeState &p : probes()) {
        p.entered = 0;
        p.left = 0;
        p.status = 0;
    }
}

XUStatus record(Probe probe, XUStatus status)
{
    // The status is stored before left is raised, so a test that has seen the new count reads the
    // status of that run. Returning the status lets a body end with one call.
    probes()[probe].status = static_cast<uint32_t>(status);
    probes()[probe].left.fetch_add(1);
    return status;
}

// Counted before a body blocks, so a test can poll entered to learn that the body is under way.
void enter(Probe probe) { probes()[probe].entered.fetch_add(1); }

/* Runs template text in the context as a host does; the run's status. */
XUStatus runText(XUScriptContext *context, const char16_t *source)
{
    XUString text;
    context->xustring->stringInitStatic(context->xustring, &text, nullptr, source, -1);
    ScriptStatement *list = nullptr;
    XUStatus status = context->parseTemplate(context, &text, &list);
    if (status != XU_OK)
        return status;
    status = context->beginRun(context, list);
    // Each round yields one piece of output; a null piece marks the end. A piece is destroyed
    // before the status is looked at again, so one that comes with a failing status is freed too.
    while (status == XU_OK) {
        XUString *out = nullptr;
        status = context->runStatements(context, &out);
        if (out == nullptr)
            break;
        out->extHandle->stringDestroy(out);
    }
    // Reached after a failed beginRun as well. The run is ended before the statements it works on
    // are freed.
    context->endRun(context);
    context->freeStatements(context, list);
    return status;
}

/* Waits on the Event given as the argument (cancellable). */
XUStatus workerWaitOn(XUScriptContext *context, XUScriptObject *, cVal *args, int, cVal *)
{
    enter(WaitOn);
    cVal scratch{};
    // args[0] is the Thread and args[1] the object given to start. Naming no class and passing an
    // object calls the method on that object; the sleep calls below do the reverse, for a static
    // method. A post ends the wait with XU_OK, a cancel with SCRIPT_CANCELLED.
    return record(WaitOn, findAndCall(context, u"wait", u"()v", nullptr, args[1].objectValue,
                                      nullptr, 0, &scratch));
}

/* A script loop that never ends by itself. */
XUStatus workerSpin(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *)
{
    enter(Spin);
    // The loop waits on nothing, so a cancel can end it only if the engine looks for one while it
    // runs statements.
    return record(Spin, runText(context, u"<% int i = 0 %><% do while true %>"
                                         u"<% set i = i + 1 %><% done %>"));
}

XUStatus workerAbort(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *)
{
    enter(AbortRun);
    return record(AbortRun, runText(context, u"<% abort \"stop here\" %>"));
}

// Also stands behind "plain", whose signature does not suit a Thread, so there it is a body the
// constructor must turn down.
XUStatus workerFail(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    enter(Fail);
    return record(Fail, XU_FAILED);
}

/* Puts the argument into the Thread's local storage, then waits on it. */
XUStatus workerStore(XUScriptContext *context, XUScriptObject *, cVal *args, int, cVal *)
{
    cVal storage{};
    XUStatus status = findAndCall(context, u"localStorage", u"()lxuscript.lang.Dictionary;",
                                  nullptr, args[0].objectValue, nullptr, 0, &storage);
    if (status == XU_OK)
        status = reinterpret_cast<XUScriptLanguagePackage *>(
                     context->scriptEngine.defaultPackageDefinition)
                     ->dictionarySetObject(context, storage.objectValue, u"kept", -1,
                                           args[1].objectValue);
    // Unlike in the other bodies, entering is counted after the work: the test waits for this
    // count and then expects one item, which would be a race the other way round. It comes before
    // the status check so that a failed store ends the test's wait too.
    enter(Store);
    if (status != XU_OK)
        return record(Store, status);
    cVal scratch{};
    return record(Store, findAndCall(context, u"wait", u"()v", nullptr, args[1].objectValue,
                                     nullptr, 0, &scratch));
}

/* Sleeps without limit: only a cancel ends it. */
XUStatus workerSleepy(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *)
{
    enter(Sleepy);
    cVal forever = U(0xffffffffu);
    cVal scratch{};
    return record(Sleepy, findAndCall(context, u"sleep", u"(u)v", u"Thread", nullptr, &forever, 1,
                                      &scratch));
}

/* Starts a Thread of its own that waits on a fresh Event, then sleeps. */
XUStatus workerNested(XUScriptContext *context, XUScriptObject *, cVal *args, int, cVal *)
{
    enter(Nested);
    XUScriptObject *outer = args[0].objectValue;
    // The inner Thread runs on the same Worker as the outer one, taken from the outer Thread's
    // target, but with the method "waitOn".
    XUScriptObject *worker = reinterpret_cast<XUScriptThread *>(outer)->target;
    XUStatus status = XU_OK;
    XUScriptObject *name = stringFromText(context, u"waitOn", -1, &status);
    if (name == nullptr)
        return record(Nested, status);
    // The name goes to the context's list, so none of the returns below has to release it.
    autorelObject(context, name);
    cVal params[2] = {O(worker), O(name)};
    XUScriptObject *inner =
        newObject(context, &threadClass, params, 2,
                  u"(lxuscript.lang.Object;lxuscript.lang.String;)v", TRUE, &status);
    XUScriptObject *event = nullptr;
    // Without an inner Thread no Event is made, and the status newObject left behind skips the
    // start as well.
    if (inner != nullptr)
        status = newEvent(context, FALSE, FALSE, &event, TRUE);
    cVal started{};
    cVal argument = O(event);
    if (status == XU_OK)
        status = findAndCall(context, u"start", u"(lxuscript.lang.Object;)b", nullptr, inner,
                             &argument, 1, &started);
    // start can answer XU_OK and still say false. That is recorded as XU_FAILED, so the probe does
    // not show a success.
    if (status != XU_OK || !started.boolValue)
        return record(Nested, status != XU_OK ? status : XU_FAILED);
    cVal forever = U(0xffffffffu);
    cVal scratch{};
    // Keeps the outer body busy while the inner Thread waits. A cancel of the outer ends this
    // sleep, and the inner Thread is then taken down as the body ends.
    return record(Nested, findAndCall(context, u"sleep", u"(u)v", u"Thread", nullptr, &forever,
                                      1, &scratch));
}

// The signature a body method needs: the Thread, the argument of start, no result. The constructor
// looks for a method with the given name and exactly this text.
#define XUSC_BODY u"(lxuscript.lang.Thread;lxuscript.lang.Object;)v"

XUScriptFunction workerMethods[] = {
    {u"waitOn", XUSC_BODY, workerWaitOn},   {u"spin", XUSC_BODY, workerSpin},
    {u"abortRun", XUSC_BODY, workerAbort},  {u"fail", XUSC_BODY, workerFail},
    {u"store", XUSC_BODY, workerStore},     {u"sleepy", XUSC_BODY, workerSleepy},
    {u"nested", XUSC_BODY, workerNested},   {u"plain", u"()v", workerFail},
};
XUStatus workerCreate(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *) { return XU_OK; }

/* Worker.next: "x" without end; posts the context's cancel event at the
 * third call. */
std::atomic<int> nextCalls{0};
// The third call posts the cancel and still returns its "x", so a run that stops right afterwards
// has written "xxx". Testing for equality posts once, however long the loop goes on; a test sets
// nextCalls back to 0 first.
XUStatus workerNext(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result)
{
    if (++nextCalls == 3 && context->threadCancel != nullptr)
        xutEventPost(context->threadCancel, 0);
    XUStatus status = XU_OK;
    XUScriptObject *text = stringFromText(context, u"x", 1, &status);
    if (text == nullptr)
        return status;
    // The reference goes to the context's list, so the caller gets a String it need not release.
    autorelObject(context, text);
    result->objectValue = text;
    return XU_OK;
}

XUScriptFunction workerStatics[] = {{XUScriptConstructorName, u"()v", workerCreate},
                                    {u"next", u"()lxuscript.lang.String;", workerNext}};
XUScriptClass workerClass = {u"Worker",
                             nullptr,
                             nullptr,
                             0,
                             workerMethods,
                             XUSC_ROW_COUNT(workerMethods),
                             workerStatics,
                             XUSC_ROW_COUNT(workerStatics),
                             nullptr,
                             0,
                             static_cast<int32_t>(sizeof(XUScriptObject)),
                             u"XUScriptObject",
                             nullptr};
XUScriptClass *workerClasses[] = {&workerClass, nullptr};
XUScriptPackage workerPackage = {u"thread.test", workerClasses, nullptr, nullptr, FALSE,
                                 nullptr, 0, nullptr};

/* Runs f on a thread of its own; a run that does not end in time is a hang,
 * and a hang ends the process rather than the test run. */
template <class F> void withinSeconds(int seconds, const char *what, F f)
{
    // The promise is shared between this frame and the runner, so it lasts until both are done
    // with it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread runner([f, done]() mutable {
        f();
        done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %d s\n", what, seconds);
        // A hung runner can be neither joined, which would hang here too, nor left behind, since
        // destroying a joinable std::thread ends the process anyway.
        std::abort();
    }
    runner.join();
}

/* ------------------------------------------------------------ fixture */

class ThreadTest : public classtest::ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before the context is used.
        if (HasFatalFailure())
            return;
        resetProbes();
        ASSERT_EQ(contextAddPackageNode(context, &workerPackage), XU_OK);
        XUStatus status = XU_OK;
        // FALSE leaves the reference with the fixture instead of the context's list; dropWorker
        // gives it back.
        worker = newObject(context, &workerClass, nullptr, 0, u"()v", FALSE, &status);
        ASSERT_NE(worker, nullptr);
        // Messages captured up to here are not the test's. The journal helpers count from this
        // mark.
        journalBefore = xuKernelCapturedCount(h->defaultJnl);
    }

    void TearDown() override
    {
        // The worker has to go while there is still a context to release it in.
        dropWorker();
        ClassesTest::TearDown();
    }

    /* The fixture's reference (Threads keep their own). */
    void dropWorker()
    {
        // After destroyContext the context is null and the worker already dropped, so a second
        // call from TearDown does nothing.
        if (worker != nullptr && context != nullptr)
            releaseObject(context, worker);
        worker = nullptr;
    }

    /* Destroys the fixture's context under the watchdog. */
    void destroyContext(const char *what)
    {
        dropWorker();
        XUScriptContext *dying = context;
        // Cleared before the destruction starts, so that TearDown finds no context to use. The
        // watchdog's thread gets the pointer by value for the same reason.
        context = nullptr;
        withinSeconds(30, what, [dying] { dying->destroyContext(dying); });
    }

    /* A new Thread over the worker's method, or nullptr with the status. */
    XUScriptObject *thread(const char16_t *method, XUStatus *status)
    {
        cVal params[2] = {O(worker), O(method != nullptr ? string(method) : nullptr)};
        // The caller owns this Thread and has to release it, unlike the Events from event(), which
        // the context's list holds.
        return newObject(context, &threadClass, params, 2,
                         u"(lxuscript.lang.Object;lxuscript.lang.String;)v", FALSE, status);
    }
    XUScriptObject *thread(const char16_t *method)
    {
        XUStatus status = XU_OK;
        XUScriptObject *t = thread(method, &status);
        EXPECT_EQ(status, XU_OK);
        return t;
    }

    // The tests use such an Event as a gate: a waitOn body stays in its wait until the test posts
    // it.
    XUScriptObject *event()
    {
        XUScriptObject *e = nullptr;
        EXPECT_EQ(newEvent(context, FALSE, FALSE, &e, TRUE), XU_OK);
        return e;
    }

    bool flag(XUScriptObject *object, const char16_t *method)
    {
        cVal result{};
        EXPECT_EQ(call(object, method, u"()b", {}, &result), XU_OK);
        return result.boolValue != 0;
    }

    // The status and the answer are kept apart: a refused start shows as XU_ARGERROR, while
    // started tells whether a Thread was set going.
    XUStatus start(XUScriptObject *t, XUScriptObject *argument, bool *started = nullptr)
    {
        cVal result{};
        XUStatus status = call(t, u"start", u"(lxuscript.lang.Object;)b", {O(argument)}, &result);
        if (started != nullptr)
            *started = result.boolValue != 0;
        return status;
    }

    // The caller gets no reference of its own. A test that needs the Event after the Thread is
    // gone must retain it.
    XUScriptObject *exitEvent(XUScriptObject *t)
    {
        cVal result{};
        EXPECT_EQ(call(t, u"exitEvent", u"()lxuscript.lang.Event;", {}, &result), XU_OK);
        return result.objectValue;
    }

    // Only looks and does not wait, so it can also show that an Event is not posted yet.
    static bool posted(XUScriptObject *event)
    {
        uint32_t value = 0;
        return xutEventTest(threadEventHandle(event), &value) != FALSE;
    }

    /* TRUE when the Event is posted within the time. */
    bool waitPosted(XUScriptObject *event, uint32_t ms = 10000)
    {
        XUEventh handle = threadEventHandle(event);
        uint64_t index = 0;
        // Waits on the kernel's root task, so it belongs on the test's own thread. The time limit
        // turns a lost post into a failed check instead of a hang.
        return xutTaskWait(h->rootHndl, 1, &handle, &index, TRUE, ms) == XU_OK;
    }

    /* Polls until cond holds; FALSE after ten seconds. */
    template <class C> static bool eventually(C cond)
    {
        // Ten thousand looks with a pause of at least 1 ms after each make at least ten seconds;
        // the look after the loop covers a change during the last pause.
        for (int i = 0; i < 10000; ++i) {
            if (cond())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return cond();
    }

    size_t journalMessages() const
    {
        return xuKernelCapturedCount(h->defaultJnl) - journalBefore;
    }
    std::string journalText(size_t index) const
    {
        const XUCapturedMessage *m = xuKernelCaptured(h->defaultJnl, journalBefore + index);
        // index counts from journalBefore. An index past the last message gives an empty text, so
        // failure output can ask for message 0 even when there is none.
        return m == nullptr ? std::string() : xutest::narrow(m->text, m->units);
    }

    XUScriptObject *worker = nullptr;
    size_t journalBefore = 0;
};

TEST_F(ThreadTest, ConstructionNeedsATargetAndABodyMethod)
{
    struct Case {
        const char *what;
        bool target;
        const char16_t *method;
    } cases[] = {
        {"no target", false, u"waitOn"},
        {"no method name", true, nullptr},
        {"empty method name", true, u""},
        {"no such method", true, u"missing"},
        {"method of another signature", true, u"plain"},
    };
    // Each refusal has to give both a null object and XU_ARGERROR. "plain" does exist on the
    // Worker, so that case shows that the signature counts as well as the name.
    for (const Case &c : cases) {
        cVal params[2] = {O(c.target ? worker : nullptr),
                          O(c.method != nullptr ? string(c.method) : nullptr)};
        XUStatus status = XU_OK;
        XUScriptObject *t = newObject(context, &threadClass, params, 2,
                                      u"(lxuscript.lang.Object;lxuscript.lang.String;)v", FALSE,
                                      &status);
        EXPECT_EQ(t, nullptr) << c.what;
        EXPECT_EQ(status, XU_ARGERROR) << c.what;
    }
    XUScriptObject *t = thread(u"waitOn");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(flag(t, u"isRunning"));
    EXPECT_FALSE(flag(t, u"isComplete"));
    EXPECT_FALSE(flag(t, u"cancelled"));
    releaseObject(context, t);
}

TEST_F(ThreadTest, RunsEndsIsReapedAndStartsAgain)
{
    XUScriptObject *t = thread(u"waitOn");
    ASSERT_NE(t, nullptr);
    // Asked for before the first start, so it must be unposted and stay so until the Thread is
    // reaped.
    XUScriptObject *early = exitEvent(t);
    ASSERT_NE(early, nullptr);
    EXPECT_FALSE(posted(early));

    XUScriptObject *gate = event();
    bool started = false;
    ASSERT_EQ(start(t, gate, &started), XU_OK);
    EXPECT_TRUE(started);
    // start may return before the new Thread is seen to run, so this is polled, and the checks
    // after it rely on it.
    ASSERT_TRUE(eventually([&] { return flag(t, u"isRunning"); }));
    EXPECT_FALSE(flag(t, u"isComplete"));
    EXPECT_EQ(start(t, gate, &started), XU_ARGERROR) << "a running Thread starts once";
    EXPECT_FALSE(posted(early));

    call(gate, u"post", u"(i)v", {I(0)});
    ASSERT_TRUE(waitPosted(early)) << "the reap posts the exit events";
    // No polling is needed here: the exit event is posted at the reap, and by then the body has
    // ended.
    EXPECT_TRUE(flag(t, u"isComplete"));
    EXPECT_FALSE(flag(t, u"isRunning"));
    EXPECT_EQ(probes()[WaitOn].status.load(), XU_OK);
    XUScriptObject *late = exitEvent(t);
    EXPECT_TRUE(posted(late)) << "an exit event of an ended Thread starts posted";

    /* Again, with a gate not yet posted: the old exit events are cleared and
     * posted again at the new end. */
    XUScriptObject *gate2 = event();
    ASSERT_EQ(start(t, gate2, &started), XU_OK);
    EXPECT_TRUE(started);
    // The start itself clears the exit events, so both are unposted as soon as it has returned.
    // The closed gate keeps the body from ending in between.
    EXPECT_FALSE(posted(early));
    EXPECT_FALSE(posted(late));
    ASSERT_TRUE(eventually([&] { return flag(t, u"isRunning"); }));
    call(gate2, u"post", u"(i)v", {I(0)});
    EXPECT_TRUE(waitPosted(early));
    EXPECT_TRUE(waitPosted(late));
    // One for each of the two runs; the probes are reset only at the start of a test.
    EXPECT_EQ(probes()[WaitOn].left.load(), 2);
    releaseObject(context, t);
}

TEST_F(ThreadTest, AStartBeforeTheReapIsRefused)
{
    XUScriptObject *t = thread(u"waitOn");
    ASSERT_NE(t, nullptr);
    XUScriptObject *exit = exitEvent(t);
    XUScriptObject *gate = event();
    bool started = false;
    ASSERT_EQ(start(t, gate, &started), XU_OK);
    ASSERT_TRUE(started);
    /* The manager reaps under the list lock: held here, the end is seen
     * but not reaped. */
    auto listLock = static_cast<XULockh>(context->threadManager[XUSC_TM_LIST_LOCK]);
    // While this is held the manager cannot reap, which stretches the short time between a body's
    // end and its reap for as long as the checks need.
    ASSERT_EQ(xutLockGet(listLock, XU_LOCK_EXCLUSIVE, TRUE), XU_OK);
    call(gate, u"post", u"(i)v", {I(0)});
    // The body ends in its own time, so this is polled. The checks under the lock are EXPECTs, so
    // that a failure still gets to the release below.
    EXPECT_TRUE(eventually([&] { return flag(t, u"isComplete"); }));
    EXPECT_FALSE(flag(t, u"isRunning"));
    EXPECT_EQ(start(t, gate, &started), XU_ARGERROR);
    EXPECT_FALSE(posted(exit));
    // Has to come before the wait for the exit event, which is posted by the very reap this lock
    // holds up.
    xutLockRelease(listLock);

    ASSERT_TRUE(waitPosted(exit));
    // The gate is still posted from before, so this second body gets through its wait without
    // another post.
    EXPECT_EQ(start(t, gate, &started), XU_OK);
    EXPECT_TRUE(started);
    ASSERT_TRUE(eventually([&] { return probes()[WaitOn].left.load() == 2; }));
    ASSERT_TRUE(waitPosted(exit));
    releaseObject(context, t);
}

TEST_F(ThreadTest, LocalStorageIsEmptiedWhenTheBodyEnds)
{
    XUScriptObject *t = thread(u"store");
    ASSERT_NE(t, nullptr);
    XUScriptObject *exit = exitEvent(t);
    cVal storage{};
    // Taken before the start: the body must fill this same Dictionary, and the pointer is compared
    // again after the end.
    ASSERT_EQ(call(t, u"localStorage", u"()lxuscript.lang.Dictionary;", {}, &storage), XU_OK);
    ASSERT_NE(storage.objectValue, nullptr);
    auto items = [&] {
        cVal n{};
        EXPECT_EQ(call(storage.objectValue, u"itemCount", u"()u", {}, &n), XU_OK);
        return n.uintValue;
    };

    XUScriptObject *gate = event();
    ASSERT_EQ(start(t, gate), XU_OK);
    ASSERT_TRUE(eventually([&] { return probes()[Store].entered.load() == 1; }));
    // Certain at this point, because workerStore counts itself as entered only after its item is
    // in, and then waits on the gate.
    EXPECT_EQ(items(), 1u);
    call(gate, u"post", u"(i)v", {I(0)});
    ASSERT_TRUE(waitPosted(exit));
    EXPECT_EQ(probes()[Store].status.load(), XU_OK);
    cVal after{};
    ASSERT_EQ(call(t, u"localStorage", u"()lxuscript.lang.Dictionary;", {}, &after), XU_OK);
    EXPECT_EQ(after.objectValue, storage.objectValue) << "the Dictionary is kept";
    EXPECT_EQ(items(), 0u);
    releaseObject(context, t);
}

TEST_F(ThreadTest, TheJournalTellsOfFailuresButNotOfCancels)
{
    struct Case {
        const char *what;
        const char16_t *method;
        bool cancel;
        const char *message; /* how the one message begins; nullptr: none */
    } cases[] = {
        {"cancelled", u"waitOn", true, nullptr},
        {"aborted", u"abortRun", false, "The XUScript thread aborted.\nReason: stop here"},
        {"failed", u"fail", false, "The XUScript thread failed: "},
    };
    for (const Case &c : cases) {
        // The mark moves up for each case, so a message from the case before is not counted again.
        journalBefore = xuKernelCapturedCount(h->defaultJnl);
        XUScriptObject *t = thread(c.method);
        ASSERT_NE(t, nullptr) << c.what;
        XUScriptObject *exit = exitEvent(t);
        // Each body gets an Event, but only waitOn looks at it; the other two end by themselves.
        ASSERT_EQ(start(t, event()), XU_OK) << c.what;
        if (c.cancel) {
            // Makes sure the cancel meets a Thread that has started, so that waitOn gets to record
            // its status.
            ASSERT_TRUE(eventually([&] { return flag(t, u"isRunning"); })) << c.what;
            EXPECT_EQ(call(t, u"cancel", u"()v"), XU_OK);
            EXPECT_TRUE(flag(t, u"cancelled")) << c.what;
        }
        ASSERT_TRUE(waitPosted(exit)) << c.what;
        if (c.message == nullptr) {
            EXPECT_EQ(journalMessages(), 0u) << c.what << ": " << journalText(0);
            EXPECT_EQ(probes()[WaitOn].status.load(), SCRIPT_CANCELLED);
        } else {
            ASSERT_EQ(journalMessages(), 1u) << c.what;
            // rfind from position 0 can match only at the very beginning, so this tests how the
            // message starts and leaves the rest open.
            EXPECT_EQ(journalText(0).rfind(c.message, 0), 0u) << c.what << ": " << journalText(0);
        }
        releaseObject(context, t);
    }
}

TEST_F(ThreadTest, SleepEndsAtOnceForZeroOrACancel)
{
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(callStatic(u"Thread", u"sleep", u"(u)v", {U(0)}), XU_OK);
    EXPECT_EQ(callStatic(u"Thread", u"sleep", u"(lxuscript.lang.Number;)v",
                         {O(value('d', D(0.9)))}),
              XU_OK);
    EXPECT_EQ(callStatic(u"Thread", u"sleep", u"(lxuscript.lang.Number;)v", {O(nullptr)}),
              XU_ARGERROR);
    EXPECT_EQ(callStatic(u"Thread", u"sleep", u"(u)v", {U(20)}), XU_OK);
    // A loose limit: it shows that none of these calls sleeps for long, not how exact a sleep is.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

    /* In a cancelled context any sleep ends at once, and so does a run. */
    XUEventCreateParms parms{};
    // Created already posted, so the context counts as cancelled from the moment threadCancel
    // points to it.
    parms.posted = TRUE;
    XUEventh cancel = xuEventCreate(h, &parms, nullptr, "test cancel");
    ASSERT_NE(cancel, nullptr);
    context->threadCancel = cancel;
    EXPECT_EQ(callStatic(u"Thread", u"sleep", u"(u)v", {U(0xffffffffu)}), SCRIPT_CANCELLED);
    EXPECT_EQ(callStatic(u"Thread", u"sleep", u"(lxuscript.lang.Number;)v",
                         {O(value('i', I(100000)))}),
              SCRIPT_CANCELLED);
    // Not even the "a" in front of the statement comes out: the run stops before its first output.
    xusctest::RunResult r = xusctest::runTemplate(context, u"a<% int i = 0 %>b");
    EXPECT_EQ(r.status, SCRIPT_CANCELLED);
    EXPECT_EQ(xusctest::narrow(r.output), "");
    xutEventClear(cancel);
    // Clearing the event is enough to make the same context run again. The declaration writes
    // nothing, so "a" and "b" end up side by side.
    r = xusctest::runTemplate(context, u"a<% int i = 0 %>b");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(xusctest::narrow(r.output), "ab");
    /* A repeat-output statement stops too, between its texts. */
    nextCalls = 0;
    r = xusctest::runTemplate(context, u"<% while Worker.next() %>", 1000);
    EXPECT_EQ(r.status, SCRIPT_CANCELLED);
    EXPECT_EQ(xusctest::narrow(r.output), "xxx");
    // The context lets go of the event before it is destroyed, so it is not left with a dead
    // handle.
    context->threadCancel = nullptr;
    xutEventDestroy(cancel);

    /* A Thread asleep without limit leaves at its cancel. */
    XUScriptObject *t = thread(u"sleepy");
    XUScriptObject *exit = exitEvent(t);
    ASSERT_EQ(start(t, nullptr), XU_OK);
    // entered is counted just before the sleep begins, so the cancel may come shortly before it or
    // in the middle of it; both have to end in SCRIPT_CANCELLED.
    ASSERT_TRUE(eventually([&] { return probes()[Sleepy].entered.load() == 1; }));
    EXPECT_EQ(call(t, u"cancel", u"()v"), XU_OK);
    ASSERT_TRUE(waitPosted(exit));
    EXPECT_EQ(probes()[Sleepy].status.load(), SCRIPT_CANCELLED);
    releaseObject(context, t);
}

TEST_F(ThreadTest, IdAndInThreadNeedAKernelTask)
{
    cVal inside{};
    ASSERT_EQ(callStatic(u"Thread", u"inThread", u"()b", {}, &inside), XU_OK);
    EXPECT_TRUE(inside.boolValue) << "the kernel's creating thread has a task";
    cVal id{};
    ASSERT_EQ(callStatic(u"Thread", u"id", u"()u", {}, &id), XU_OK);
    EXPECT_EQ(id.uintValue, xuTaskCurrent(h)->id);

    XUStatus idStatus = XU_OK;
    // Starts as true, so a false at the end shows that the call wrote its answer.
    cVal outside = B(1);
    // A plain std::thread has no kernel task. It is joined at once, so the variables it refers to
    // outlive it and the test does not use the context at the same time.
    std::thread([&] {
        cVal scratch{};
        idStatus = context->scriptEngine.findAndCall(context, u"id", u"()u", u"Thread", nullptr,
                                                     nullptr, 0, &scratch);
        context->scriptEngine.findAndCall(context, u"inThread", u"()b", u"Thread", nullptr,
                                          nullptr, 0, &outside);
    }).join();
    EXPECT_EQ(idStatus, XU_ARGERROR);
    EXPECT_FALSE(outside.boolValue);
}

TEST_F(ThreadTest, DroppingTheLastReferenceToARunningThreadKeepsItAlive)
{
    XUScriptObject *t = thread(u"waitOn");
    ASSERT_NE(t, nullptr);
    XUScriptObject *exit = exitEvent(t);
    // The exit event is needed after the Thread may be gone, so the test holds a reference of its
    // own.
    retainObject(exit);
    XUScriptObject *gate = event();
    ASSERT_EQ(start(t, gate), XU_OK);
    // The release below has to come while the body runs; after it the test must not touch t again.
    ASSERT_TRUE(eventually([&] { return probes()[WaitOn].entered.load() == 1; }));
    releaseObject(context, t); /* the list still holds it */
    call(gate, u"post", u"(i)v", {I(0)});
    EXPECT_TRUE(waitPosted(exit));
    EXPECT_EQ(probes()[WaitOn].status.load(), XU_OK);
    releaseObject(context, exit);
}

/* The script's Threads wait on an Event nobody posts and loop forever;
 * destroying the context cancels both and waits for them. */
TEST_F(ThreadTest, DestroyingTheContextCancelsAndJoinsItsThreads)
{
    // The run ends while both Threads go on, and the test holds no reference to either, so it is
    // left to the context to end them.
    xusctest::RunResult r = xusctest::runTemplate(
        context, u"<% declare Worker w %><% new w=Worker() %>"
                 u"<% declare Event e %><% new e=Event() %>"
                 u"<% declare Thread a %><% new a=Thread((Object)w, \"waitOn\") %>"
                 u"<% declare Thread b %><% new b=Thread((Object)w, \"spin\") %>"
                 u"<% boolean ok = a.start((Object)e) %><% = ok %> "
                 u"<% ok = b.start((Object)e) %><% = ok %>");
    ASSERT_EQ(r.status, XU_OK) << xusctest::narrow(r.errorTag);
    EXPECT_EQ(xusctest::narrow(r.output), "true true");
    // Both bodies must have been entered before the context goes: a body that had not begun would
    // leave nothing in its probe for the checks below.
    ASSERT_TRUE(eventually([] {
        return probes()[WaitOn].entered.load() == 1 && probes()[Spin].entered.load() == 1;
    }));

    destroyContext("destroying a context with running Threads");
    // Read without polling, because the destruction returns only after it has waited for the
    // Threads.
    EXPECT_EQ(probes()[WaitOn].left.load(), 1);
    EXPECT_EQ(probes()[Spin].left.load(), 1);
    EXPECT_EQ(probes()[WaitOn].status.load(), SCRIPT_CANCELLED);
    EXPECT_EQ(probes()[Spin].status.load(), SCRIPT_CANCELLED);
    EXPECT_EQ(journalMessages(), 0u) << journalText(0);
}

/* A Thread's own Threads are cancelled and joined when its body ends. */
TEST_F(ThreadTest, NestedThreadsEndWithTheirStarter)
{
    XUScriptObject *t = thread(u"nested");
    ASSERT_NE(t, nullptr);
    XUScriptObject *exit = exitEvent(t);
    ASSERT_EQ(start(t, nullptr), XU_OK);
    // In this test waitOn runs only in the inner Thread, so its count shows that the outer body
    // has got through its start as well.
    ASSERT_TRUE(eventually([] { return probes()[WaitOn].entered.load() == 1; }));
    EXPECT_EQ(call(t, u"cancel", u"()v"), XU_OK);
    ASSERT_TRUE(waitPosted(exit, 30000));
    EXPECT_EQ(probes()[Nested].status.load(), SCRIPT_CANCELLED);
    // Checked right after the outer exit event: the inner Thread is joined before the outer one
    // counts as ended.
    EXPECT_EQ(probes()[WaitOn].left.load(), 1) << "the inner Thread ended before the outer";
    EXPECT_EQ(probes()[WaitOn].status.load(), SCRIPT_CANCELLED);
    releaseObject(context, t);

    /* And a context destroyed while both run takes both down. */
    resetProbes();
    t = thread(u"nested");
    ASSERT_EQ(start(t, nullptr), XU_OK);
    // Released while there is still a context to do it in. The running Thread stays alive without
    // the test's reference.
    releaseObject(context, t);
    ASSERT_TRUE(eventually([] { return probes()[WaitOn].entered.load() == 1; }));
    destroyContext("destroying a context with nested Threads");
    EXPECT_EQ(probes()[Nested].status.load(), SCRIPT_CANCELLED);
    EXPECT_EQ(probes()[WaitOn].status.load(), SCRIPT_CANCELLED);
}

} // namespace

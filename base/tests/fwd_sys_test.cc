/* System queries, clocks, memory figures, the local date and waits, against
 * fake kernel slots; the last tests ask the real kernel. */
#include <cmath>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "fwd_fixture.h"

namespace {

// Puts fake functions into the kernel handle's slots and checks what the forwarders send down and
// how they shape what comes back. A fake copies its arguments into globals (g_query,
// g_memSelector, g_wait), which the test reads after the call, so checks must come before the next
// call overwrites them. Answers are steered the other way, through g_queryStatus, g_memValue and
// g_current. The fixture resets the query record and status before each test and leaves the other
// globals as they were. The SysOnKernel tests install no fakes and compare with the C library's
// clock and calendar.
struct Query {
    int code = -1;
    void *record = nullptr;
    uint32_t flags = 0;
    int calls = 0;
};
Query g_query;
XUStatus g_queryStatus = XU_OK;
double g_memValue = 0.0;
int g_memSelector = -1;

// Notes the arguments before it looks at g_queryStatus, so a failing query still shows what was
// asked. Codes other than clock and memory succeed with the record untouched.
XUStatus fakeSysQuery(int code, void *record, uint32_t flags)
{
    g_query.code = code;
    g_query.record = record;
    g_query.flags = flags;
    ++g_query.calls;
    if (g_queryStatus != XU_OK)
        return g_queryStatus;
    // The code alone is not enough: xuClockSample also sends 16, but with other flags and an
    // XU_SYSINFO_S, which must not be written as a pair.
    if (code == XU_SQ_CLOCK && flags == XU_SQ_CLOCK_FLAGS) {
        auto *pair = static_cast<XUClockPair *>(record);
        pair->gmt = 1000.0;
        pair->gmtMinusLocal = 3600.0; /* local time one hour behind GMT */
    } else if (code == XU_SQ_MEMORY) {
        auto *q = static_cast<XUMemQuery *>(record);
        // The record belongs to the forwarder, so its selector is saved while the call still runs.
        g_memSelector = q->selector;
        q->value = g_memValue;
    }
    return XU_OK;
}

class SysForwarders : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        g_query = Query{};
        g_queryStatus = XU_OK;
        h->xuSysQuery = fakeSysQuery;
    }
};

// The record must arrive as the caller's own address. Codes and flags are literals here, so a
// changed constant shows up as a failure.
TEST_F(SysForwarders, QueriesUseTheirCodesAndFlags)
{
    XU_PROCUSAGE_S usage{};
    EXPECT_EQ(xuProcessUsage(&usage), XU_OK);
    EXPECT_EQ(g_query.code, 8);
    EXPECT_EQ(g_query.flags, 0x10000000u);
    EXPECT_EQ(g_query.record, &usage);

    XU_SYSINFO_S info{};
    EXPECT_EQ(xuClockSample(&info), XU_OK);
    EXPECT_EQ(g_query.code, 16);
    EXPECT_EQ(g_query.flags, 0x10200000u);
    EXPECT_EQ(g_query.record, &info);

    g_queryStatus = XU_NOTSUPPORTED;
    EXPECT_EQ(xuProcessUsage(&usage), XU_NOTSUPPORTED);
    EXPECT_EQ(xuSysQuery(99, nullptr, 0), XU_NOTSUPPORTED);

    // g_queryStatus is still XU_NOTSUPPORTED, so XU_FAILED proves that the slot was not asked.
    xuKernel = nullptr;
    EXPECT_EQ(xuSysQuery(8, &usage, 0x10000000u), XU_FAILED);
}

TEST_F(SysForwarders, ClockReadNegatesTheOffset)
{
    double offset = 0;
    EXPECT_EQ(xuClockRead(&offset), 1000.0);
    EXPECT_EQ(g_query.code, 16);
    EXPECT_EQ(g_query.flags, 0x10800000u);
    EXPECT_EQ(offset, -3600.0); /* what to add to GMT for local time */
    EXPECT_EQ(xuClockRead(nullptr), 1000.0);
    // The delta is GMT plus the negated offset: 1000 - 3600 = -2600.
    EXPECT_EQ(xuClockDelta(), 1000.0 - 3600.0);

    g_queryStatus = XU_FAILED;
    // Starting from 5 shows that a failed read stores 0 instead of leaving the old offset.
    offset = 5;
    EXPECT_EQ(xuClockRead(&offset), 0.0);
    EXPECT_EQ(offset, 0.0);
}

TEST_F(SysForwarders, MemoryFigures)
{
    struct Case {
        double value;
        // A maximum of 0 means no cap: in the first row 1000 stays 1000. The cap comes before the
        // minimum test, so 1000 capped to 500 fails a minimum of 600 and gives 0.
        size_t minimum, maximum;
        size_t limit;     /* xuMemLimit */
        size_t clamped;   /* xuMemAvailClamped */
    };
    // The kernel's figure is a double. Negative values and NaN must become 0 and 1e30 must stop at
    // SIZE_MAX, because a plain cast of such values to size_t is undefined.
    const Case cases[] = {
        {1000.0, 0, 0, 1000, 1000},
        {1000.0, 0, 500, 1000, 500},   /* capped */
        {1000.0, 2000, 0, 1000, 0},    /* below the minimum */
        {1000.0, 1000, 0, 1000, 1000}, /* at the minimum */
        {1000.0, 600, 500, 1000, 0},   /* capped, then below the minimum */
        {-5.0, 0, 0, 0, 0},
        {NAN, 0, 0, 0, 0},
        {1e30, 0, 0, SIZE_MAX, SIZE_MAX},
    };
    for (const auto &c : cases) {
        g_memValue = c.value;
        // 7 is no row's answer, so an output that was never written fails the check.
        size_t out = 7;
        g_memSelector = -1;
        EXPECT_EQ(xuMemLimit(&out, 3), XU_OK);
        EXPECT_EQ(g_query.code, 46);
        EXPECT_EQ(g_query.flags, 0x10000000u);
        EXPECT_EQ(g_memSelector, 3);
        EXPECT_EQ(out, c.limit) << c.value;
        out = 7;
        EXPECT_EQ(xuMemAvailClamped(&out, 2, c.minimum, c.maximum), XU_OK);
        EXPECT_EQ(g_memSelector, 2);
        EXPECT_EQ(out, c.clamped) << c.value << " " << c.minimum << " " << c.maximum;
    }

    g_memValue = 4096.0;
    size_t out = 0;
    EXPECT_EQ(getRLMem(&out), XU_OK);
    EXPECT_EQ(g_memSelector, 0);
    EXPECT_EQ(out, 4096u);
    EXPECT_EQ(guessHostFriendlyMemAvail(&out, 0, 1024), XU_OK);
    EXPECT_EQ(g_memSelector, 0);
    EXPECT_EQ(out, 1024u);

    g_queryStatus = XU_NOTSUPPORTED;
    EXPECT_EQ(xuMemLimit(&out, 0), XU_NOTSUPPORTED);
}

// All four fields differ, so taking dayOfWeek for day, or swapping two fields, is noticed.
XUStatus fakeLocalDate(XUHndlp, XUHostDate *d)
{
    d->year = 2024;
    d->month = 2;
    d->dayOfWeek = 4;
    d->day = 29;
    return XU_OK;
}

TEST_F(SysForwarders, CurrentDateFromTheHost)
{
    XUHostServices services{};
    services.hostLocalDate = fakeLocalDate;
    h->hostServices = &services;
    int m = -1, d = -1, y = -1;
    EXPECT_EQ(xuCurrentDate(&m, &d, &y), XU_OK);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(y, 2024);

    xuKernel = nullptr;
    // On failure the outputs must keep what the caller had in them.
    m = d = y = -1;
    EXPECT_EQ(xuCurrentDate(&m, &d, &y), XU_FAILED);
    EXPECT_EQ(m, -1);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(y, -1);
}

/* ---- task choice of xuWaitForEvents */

struct FakeTask {
    // Must stay the first member: fakeWait casts the task handle back to FakeTask to reach the
    // counter.
    XUTask task{};
    int waits = 0;
};
struct WaitArgs {
    size_t count;
    XUEventh *events;
    uint64_t *index;
    uint32_t flags;
    uint32_t timeout;
};
WaitArgs g_wait;
XUTaskh g_current = nullptr;

// XU_TIMEOUT is neither success nor the forwarder's own XU_FAILED, so seeing it proves that a
// task's wait slot ran.
XUStatus fakeWait(XUTaskh t, size_t count, XUEventh *events, uint64_t *index, uint32_t flags,
                  uint32_t timeoutMs)
{
    ++reinterpret_cast<FakeTask *>(t)->waits;
    g_wait = WaitArgs{count, events, index, flags, timeoutMs};
    return XU_TIMEOUT;
}
XUTaskh fakeCurrent(XUHndlp) { return g_current; }

TEST_F(SysForwarders, WaitChoosesTheTask)
{
    FakeTask given, current, root;
    for (FakeTask *t : {&given, &current, &root})
        t->task.taskWait = fakeWait;
    h->xuTaskCurrent = fakeCurrent;
    XUTaskh kernelAsTask = reinterpret_cast<XUTaskh>(h);

    struct Case {
        const char *what;
        XUTaskh task;
        bool hasCurrent, hasRoot;
        FakeTask *expected; /* nullptr: XU_FAILED without a wait */
    };
    const Case cases[] = {
        {"a given task", &given.task, true, true, &given},
        {"NULL: the current task", nullptr, true, true, &current},
        {"the kernel handle: the current task", kernelAsTask, true, true, &current},
        {"no current task: the root handle", nullptr, false, true, &root},
        {"the kernel handle, no current task", kernelAsTask, false, true, &root},
        {"neither", nullptr, false, false, nullptr},
    };
    for (const auto &c : cases) {
        given.waits = current.waits = root.waits = 0;
        g_current = c.hasCurrent ? &current.task : nullptr;
        h->rootHndl = c.hasRoot ? &root.task : nullptr;
        XUStatus st = xuWaitForEvents(c.task, 0, nullptr, nullptr, 1, 50);
        if (c.expected == nullptr) {
            EXPECT_EQ(st, XU_FAILED) << c.what;
            EXPECT_EQ(given.waits + current.waits + root.waits, 0) << c.what;
        } else {
            EXPECT_EQ(st, XU_TIMEOUT) << c.what;
            EXPECT_EQ(c.expected->waits, 1) << c.what;
            // The sum over all three tasks catches an extra wait on a task that was not chosen.
            EXPECT_EQ(given.waits + current.waits + root.waits, 1) << c.what;
        }
    }

    xuKernel = nullptr;
    EXPECT_EQ(xuWaitForEvents(nullptr, 0, nullptr, nullptr, 1, 50), XU_FAILED);
    /* A task of its own needs no kernel handle. */
    EXPECT_EQ(xuWaitForEvents(&given.task, 0, nullptr, nullptr, 0, 1), XU_TIMEOUT);
}

TEST_F(SysForwarders, WaitPassesItsArguments)
{
    FakeTask t;
    t.task.taskWait = fakeWait;
    XUEventh events[2] = {};
    uint64_t index = 0;
    // The value 2 shows that the flag goes down unchanged and is not reduced to 1.
    for (XUBoolean waitAll : {XUBoolean{0}, XUBoolean{1}, XUBoolean{2}}) {
        EXPECT_EQ(xuWaitForEvents(&t.task, 2, events, &index, waitAll, 1234), XU_TIMEOUT);
        EXPECT_EQ(g_wait.count, 2u);
        EXPECT_EQ(g_wait.events, events);
        EXPECT_EQ(g_wait.index, &index);
        EXPECT_EQ(g_wait.flags, uint32_t{waitAll});
        EXPECT_EQ(g_wait.timeout, 1234u);
    }
}

/* ---- the real kernel */

class SysOnKernel : public TableTest {};

TEST_F(SysOnKernel, ClockAndDateAgreeWithTheSystem)
{
    double offset = 1e9;
    double gmt = xuClockRead(&offset);
    // std::time counts from 1970; the constant moves it to the epoch of the kernel clock.
    double now = static_cast<double>(std::time(nullptr)) + XU_EPOCH_1960_OFFSET;
    EXPECT_NEAR(gmt, now, 5.0);
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff is seconds east of GMT, the same sign as the offset from xuClockRead, so a zone
    // one hour behind gives -3600 in both.
    EXPECT_EQ(offset, static_cast<double>(local.tm_gmtoff));
    EXPECT_NEAR(xuClockDelta(), gmt + offset, 5.0);

    int m = 0, d = 0, y = 0;
    ASSERT_EQ(xuCurrentDate(&m, &d, &y), XU_OK);
    EXPECT_EQ(y, local.tm_year + 1900);
    EXPECT_EQ(m, local.tm_mon + 1);
    EXPECT_EQ(d, local.tm_mday);

    XU_PROCUSAGE_S usage{};
    EXPECT_EQ(xuProcessUsage(&usage), XU_OK);
    EXPECT_GE(usage.threads, 1u);
}

TEST_F(SysOnKernel, WaitWithoutEventsSleeps)
{
    auto start = std::chrono::steady_clock::now();
    XUStatus st = xuWaitForEvents(nullptr, 0, nullptr, nullptr, 1, 50);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_TRUE(st == XU_OK || st == XU_TIMEOUT) << std::hex << st;
    // Asks for less than the full 50 ms, since the cast to milliseconds cuts fractions off and a
    // timer may wake slightly early.
    EXPECT_GE(ms, 40);
}

} // namespace

/* System queries, host services and UUIDs through the kernel table. */
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

using SysTest = KernelTest;

// Goes by the stored length and not by the terminator.
std::string text(const XUSysText &t) { return xutest::narrow(t.text, t.units); }

TEST_F(SysTest, UnknownQueriesAreRefused)
{
    XU_SYSINFO_S rec;
    struct Case {
        int code;
        uint32_t flags;
        void *record;
    };
    // Code and flags must fit each other: a known code with the wrong flags is refused, and so are
    // the clock's flags under code 17. The fifth case has a matching pair and fails on the null
    // record alone.
    const Case cases[] = {
        {0, 0x10000000u, &rec},
        {17, XU_SQ_CLOCK_FLAGS, &rec},
        {XU_SQ_CLOCK, 0, &rec},           /* 16 needs flags that name the record */
        {XU_SQ_CLOCK, 0x10000000u, &rec},
        {XU_SQ_PROCUSAGE, XU_SQ_PROCUSAGE_FLAGS, nullptr},
        {XU_SQ_CLOCK, XU_SQ_SYSINFO_FLAGS, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(h->xuSysQuery(c.code, c.record, c.flags), XU_ARGERROR)
            << "code " << c.code << " flags " << std::hex << c.flags;
}

TEST_F(SysTest, ProcessUsageServesBothLayouts)
{
    /* spend some CPU and have one more thread running during the query */
    volatile double sink = 0;
    // Makes sure the process has used some CPU time, since a total of zero fails below. The
    // volatile sum keeps the compiler from dropping the loop.
    for (int i = 0; i < 3000000; ++i)
        sink = sink + std::sqrt(static_cast<double>(i));
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread extra([&] {
        // The wait checks stop under the mutex, so it does not matter whether the thread gets here
        // before or after the flag is set. Until then it stays alive, which gives the query a
        // second thread to count.
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return stop; });
    });

    XU_PROCUSAGE_S u;
    // Filled with a byte that is not zero, so that the reserved fields read as 0 only if the query
    // cleared them.
    std::memset(&u, 0xEE, sizeof u);
    ASSERT_EQ(h->xuSysQuery(XU_SQ_PROCUSAGE, &u, XU_SQ_PROCUSAGE_FLAGS), XU_OK);
    {
        std::lock_guard<std::mutex> l(m);
        stop = true;
    }
    cv.notify_all();
    extra.join();

    EXPECT_EQ(u.userMicros, u.userMicros2);
    EXPECT_EQ(u.systemMicros, u.systemMicros2);
    EXPECT_LT(u.userMicros, 1000000u);
    EXPECT_LT(u.systemMicros, 1000000u);
    // The microseconds are the part below one second: 2.5 s would be 2 and 500000, together
    // 2500000.
    EXPECT_GT(u.userSeconds * 1000000 + u.userMicros, 0u);
    EXPECT_EQ(u.threads, u.threads2);
    EXPECT_GE(u.threads, 2u);
    EXPECT_GT(u.memoryUsed, 0u);
    EXPECT_GE(u.memoryMax, u.memoryUsed);
    // The record counts seconds from 1960, so the offset is added to the Unix time; five seconds
    // are allowed between the two readings.
    double now1960 = static_cast<double>(std::time(nullptr)) + XU_EPOCH_1960_OFFSET;
    EXPECT_NEAR(static_cast<double>(u.timestamp), now1960, 5.0);
    EXPECT_EQ(u.reserved56, 0u);
    EXPECT_EQ(u.reserved112[10], 0u) << "the record is cleared before it is filled";
}

/* TZ set for one test; the C library rereads it through tzset. */
class TzGuard {
public:
    explicit TzGuard(const char *tz)
    {
        if (const char *v = std::getenv("TZ")) {
            had_ = true;
            // Copied, because setenv may invalidate the pointer that getenv returned.
            old_ = v;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzGuard()
    {
        // A variable that was not set before is removed again and not left empty; had_ keeps these
        // two states apart.
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(SysTest, ClockPairAndLocalDateFollowTheTimeZone)
{
    struct Case {
        const char *tz;
        double gmtMinusLocal;
    };
    // In a TZ string the sign is the reverse of the usual one: a positive offset lies west of
    // Greenwich. So 5:30 gives 5 * 3600 + 30 * 60 = 19800 seconds that GMT is ahead of local time.
    const Case cases[] = {
        {"UTC0", 0.0},
        {"XUE-2", -7200.0}, /* two hours east of Greenwich: local = GMT + 2h */
        {"XUW+5:30", 19800.0},
    };
    for (const Case &c : cases) {
        TzGuard tz(c.tz);
        XUClockPair pair{};
        ASSERT_EQ(h->xuSysQuery(XU_SQ_CLOCK, &pair, XU_SQ_CLOCK_FLAGS), XU_OK);
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        EXPECT_NEAR(pair.gmt, ts.tv_sec + ts.tv_nsec / 1e9 + XU_EPOCH_1960_OFFSET, 2.0) << c.tz;
        EXPECT_EQ(pair.gmtMinusLocal, c.gmtMinusLocal) << c.tz;

        XUHostDate d{};
        ASSERT_EQ(h->hostServices->hostLocalDate(h, &d), XU_OK);
        time_t now = std::time(nullptr);
        struct tm local;
        ::localtime_r(&now, &local);
        // The host date holds the full year and counts months from 1, while struct tm counts years
        // from 1900 and months from 0. The day of the week is the same in both, with Sunday as 0.
        EXPECT_EQ(d.year, local.tm_year + 1900) << c.tz;
        EXPECT_EQ(d.month, local.tm_mon + 1) << c.tz;
        EXPECT_EQ(d.day, local.tm_mday) << c.tz;
        EXPECT_EQ(d.dayOfWeek, local.tm_wday) << c.tz;
    }
    EXPECT_EQ(h->hostServices->hostLocalDate(h, nullptr), XU_ARGERROR);
}

TEST_F(SysTest, SystemInformationTexts)
{
    XU_SYSINFO_S a, b;
    // Old bytes that are not zero, so the unused texts checked at the end are null only if the
    // query wrote them.
    std::memset(&a, 0xEE, sizeof a);
    ASSERT_EQ(h->xuSysQuery(XU_SQ_SYSINFO, &a, XU_SQ_SYSINFO_FLAGS), XU_OK);
    ASSERT_EQ(h->xuSysQuery(XU_SQ_SYSINFO, &b, XU_SQ_SYSINFO_FLAGS), XU_OK);

    struct utsname u;
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(text(a.jobId), std::to_string(::getpid()));
    struct passwd *pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(text(a.username), pw->pw_name);
    EXPECT_EQ(text(a.osName), u.sysname);
    EXPECT_EQ(text(a.osRelease), u.release);
    EXPECT_EQ(text(a.systemType), u.machine);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(text(a.hostname), host);

    // Pointers to members let one loop check the same rules on each text in both records; the
    // second record serves to compare the stores.
    const XUSysText XU_SYSINFO_S::*filled[] = {
        &XU_SYSINFO_S::systemType, &XU_SYSINFO_S::hostname,  &XU_SYSINFO_S::osName,
        &XU_SYSINFO_S::osVersion,  &XU_SYSINFO_S::osRelease, &XU_SYSINFO_S::osFamily,
        &XU_SYSINFO_S::jobId,      &XU_SYSINFO_S::username,  &XU_SYSINFO_S::system,
        &XU_SYSINFO_S::buildDate,  &XU_SYSINFO_S::buildTime, &XU_SYSINFO_S::version,
        &XU_SYSINFO_S::release,
    };
    for (auto m : filled) {
        ASSERT_NE((a.*m).text, nullptr);
        EXPECT_GT((a.*m).units, 0u);
        EXPECT_EQ((a.*m).text[(a.*m).units], 0) << "texts are NUL-terminated too";
        /* texts belong to the kernel: the same store every time, nothing to free */
        EXPECT_EQ((a.*m).text, (b.*m).text);
    }
    const XUSysText XU_SYSINFO_S::*unused[] = {&XU_SYSINFO_S::unused10, &XU_SYSINFO_S::unused30,
                                              &XU_SYSINFO_S::unusedA0, &XU_SYSINFO_S::unusedB0,
                                              &XU_SYSINFO_S::unusedF0};
    for (auto m : unused) {
        EXPECT_EQ((a.*m).text, nullptr);
        EXPECT_EQ((a.*m).units, 0u);
    }
}

TEST_F(SysTest, SystemInformationWithoutAKernelStillDefinesJobIdAndUsername)
{
    // The function pointer is copied while the kernel exists, since h cannot be used to reach it
    // after the destruction.
    auto query = h->xuSysQuery;
    xuKernelDestroy(h);
    h = nullptr;
    XU_SYSINFO_S r;
    std::memset(&r, 0xEE, sizeof r);
    EXPECT_NE(query(XU_SQ_SYSINFO, &r, XU_SQ_SYSINFO_FLAGS), XU_OK);
    // The query fails but still writes the record: these two texts are empty and not null, so a
    // caller may read them without a check, while hostname is null.
    ASSERT_NE(r.jobId.text, nullptr);
    ASSERT_NE(r.username.text, nullptr);
    EXPECT_EQ(r.jobId.units, 0u);
    EXPECT_EQ(r.username.units, 0u);
    EXPECT_EQ(r.hostname.text, nullptr);
    /* queries that need no kernel keep working */
    XUClockPair pair{};
    EXPECT_EQ(query(XU_SQ_CLOCK, &pair, XU_SQ_CLOCK_FLAGS), XU_OK);
}

TEST_F(SysTest, MemoryFigure)
{
    struct sysinfo si;
    ASSERT_EQ(::sysinfo(&si), 0);
    // sysinfo counts in units of mem_unit bytes, so the product is the machine's memory in bytes,
    // the upper bound for both figures below.
    double total = static_cast<double>(si.totalram) * si.mem_unit;

    XUMemQuery limit{0.0, 0, 0};
    ASSERT_EQ(h->xuSysQuery(XU_SQ_MEMORY, &limit, XU_SQ_MEMORY_FLAGS), XU_OK);
    EXPECT_GT(limit.value, 0.0);
    EXPECT_LE(limit.value, total);

    // The second member selects the figure: 0 the limit, 1 what is available, and 9 is refused.
    // The available figure must not exceed the limit.
    XUMemQuery avail{0.0, 1, 0};
    ASSERT_EQ(h->xuSysQuery(XU_SQ_MEMORY, &avail, XU_SQ_MEMORY_FLAGS), XU_OK);
    EXPECT_GT(avail.value, 0.0);
    EXPECT_LE(avail.value, limit.value);

    XUMemQuery bad{0.0, 9, 0};
    EXPECT_EQ(h->xuSysQuery(XU_SQ_MEMORY, &bad, XU_SQ_MEMORY_FLAGS), XU_ARGERROR);
}

/* ---- stack walk */

struct Frames {
    std::vector<std::string> texts;
    size_t stopAfter = 0; /* 0: never stop */
};

// Called once for each frame. The text is copied into a string, and a nonzero return ends the walk
// after the frame just stored: with stopAfter 2 the second call returns 1, leaving two texts.
int collect(const char *frame, void *ctx)
{
    auto *f = static_cast<Frames *>(ctx);
    f->texts.emplace_back(frame);
    return (f->stopAfter != 0 && f->texts.size() >= f->stopAfter) ? 1 : 0;
}

// Kept out of line so that it has a frame of its own for the walk to start at. It uses EXPECT
// because the ASSERT macros need a function that returns void.
__attribute__((noinline)) Frames walkFrom(XUHndlp h, int depth, int skip, size_t stopAfter = 0)
{
    Frames f;
    f.stopAfter = stopAfter;
    EXPECT_EQ(h->hostServices->hostStackWalk(h, depth, skip, collect, &f), XU_OK);
    asm volatile("" ::: "memory"); /* keep this frame a real frame */
    return f;
}

/* The address a frame text ends with: "... [0x...]". */
uintptr_t frameAddress(const std::string &text)
{
    // Takes the last "[0x" in case the text holds another one earlier. Starting one character on
    // skips the bracket, and the conversion stops at the closing one: "f [0x1f40]" gives 0x1f40, a
    // text without an address 0.
    size_t at = text.rfind("[0x");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 1, nullptr, 16);
}

TEST_F(SysTest, StackWalkSkipsDepthAndStop)
{
    /* one call site, so every frame above walkFrom is the same in each walk */
    Frames walks[3];
    // The walks differ only in skip, so each is the first one shifted: frame 0 with skip 2 equals
    // frame 2 with skip 0. Only 8 - skip frames can be compared, as the first walk ends after 8.
    for (int skip = 0; skip < 3; ++skip)
        walks[skip] = walkFrom(h, 8, skip);
    for (int skip = 0; skip < 3; ++skip) {
        ASSERT_EQ(walks[skip].texts.size(), 8u) << "skip " << skip;
        for (const std::string &t : walks[skip].texts)
            EXPECT_FALSE(t.empty());
    }
    /* the walk starts at its caller, not inside the kernel */
    EXPECT_EQ(walks[0].texts[0].find("libxukernel"), std::string::npos) << walks[0].texts[0];
    uintptr_t first = frameAddress(walks[0].texts[0]);
    auto here = reinterpret_cast<uintptr_t>(&walkFrom);
    // The address is where the walk returns to, so it lies a little past the start of walkFrom and
    // not at it.
    EXPECT_TRUE(first > here && first < here + 4096) << walks[0].texts[0];
    /* skipping one frame drops exactly the first one */
    for (int skip = 1; skip < 3; ++skip)
        for (size_t i = 0; i + skip < 8; ++i)
            EXPECT_EQ(walks[skip].texts[i], walks[0].texts[i + skip]) << "skip " << skip << " frame " << i;

    EXPECT_EQ(walkFrom(h, 3, 0).texts.size(), 3u);
    EXPECT_EQ(walkFrom(h, 8, 0, 2).texts.size(), 2u) << "a nonzero return stops the walk";
    // Asking for no frames, or skipping more than the stack has, is no error: the call gives
    // XU_OK, which walkFrom checks, and no frame is reported.
    EXPECT_EQ(walkFrom(h, 0, 0).texts.size(), 0u);
    EXPECT_EQ(walkFrom(h, 5, 100000).texts.size(), 0u);
    EXPECT_EQ(h->hostServices->hostStackWalk(h, 5, 0, nullptr, nullptr), XU_ARGERROR);
}

/* ---- raise */

struct Raised {
    uint32_t code = 0, flags = 0, argc = 0;
    std::vector<uint64_t> args;
    int calls = 0;
};

// Copies the arguments, so that the test can check them after the raise has returned without
// relying on the caller's array.
void recordRaise(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *args, void *ctx)
{
    auto *r = static_cast<Raised *>(ctx);
    r->code = code;
    r->flags = flags;
    r->argc = argc;
    r->args.assign(args, args + argc);
    ++r->calls;
}

TEST_F(SysTest, RaiseCallsTheThreadsHandlerAndContinues)
{
    XUHostServices *hs = h->hostServices;
    xuKernelClearRaised();
    EXPECT_EQ(xuKernelLastRaised(), 0u);

    /* default: the code is recorded and the call returns */
    hs->hostRaise(XU_EXC_FLT_OVERFLOW, 0, 0, nullptr);
    EXPECT_EQ(xuKernelLastRaised(), XU_EXC_FLT_OVERFLOW);

    Raised r;
    hs->hostSetRaiseHandler(recordRaise, &r);
    const uint64_t arg = 0x444f4df1;
    // With a handler set the code is passed to it and also kept as the last one raised; both are
    // checked.
    hs->hostRaise(XU_EXC_FLT_INVALID, 0, 1, &arg);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.code, XU_EXC_FLT_INVALID);
    EXPECT_EQ(r.argc, 1u);
    ASSERT_EQ(r.args.size(), 1u);
    EXPECT_EQ(r.args[0], arg);
    EXPECT_EQ(xuKernelLastRaised(), XU_EXC_FLT_INVALID);

    /* the handler belongs to this thread: another thread gets the default */
    uint32_t otherLast = 1;
    std::thread other([&] {
        hs->hostRaise(XU_EXC_NEG_POWER, 0, 0, nullptr);
        otherLast = xuKernelLastRaised();
    });
    other.join();
    EXPECT_EQ(otherLast, XU_EXC_NEG_POWER);
    EXPECT_EQ(r.calls, 1);
    // The last code is kept for each thread too: the other thread raised XU_EXC_NEG_POWER, and
    // this one still sees its own.
    EXPECT_EQ(xuKernelLastRaised(), XU_EXC_FLT_INVALID);

    // A null handler brings back the default: the next raise is recorded but no longer reaches r.
    hs->hostSetRaiseHandler(nullptr, nullptr);
    hs->hostRaise(XU_EXC_NEG_POWER, 0, 0, nullptr);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(xuKernelLastRaised(), XU_EXC_NEG_POWER);
    xuKernelClearRaised();
    EXPECT_EQ(xuKernelLastRaised(), 0u);
}

TEST_F(SysTest, UuidsAreRandomAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        uint8_t u[16];
        ASSERT_EQ(h->xuUuidCreate(h, u), XU_OK);
        // The high half of byte 6 holds the version, so 0x4b gives 4. The top two bits of byte 8
        // hold the variant, so 0x9c gives 2.
        EXPECT_EQ(u[6] >> 4, 4) << "version 4";
        EXPECT_EQ(u[8] >> 6, 2) << "RFC 4122 variant";
        // Built with an explicit length, because a UUID may contain zero bytes that would
        // otherwise end the string early and make different ones look equal.
        seen.emplace(reinterpret_cast<char *>(u), 16);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(h->xuUuidCreate(h, nullptr), XU_ARGERROR);
}

} // namespace

/*
 * sys.cc - system queries (xuSysQuery), host services (local date, stack
 * walk, continuable raise), UUIDs, and the start of the tracker service.
 *
 * xuSysQuery takes no handle. Process usage, the clock pair and the memory
 * figure come straight from the system and work without a kernel; the
 * system-information texts live in a store made when the kernel starts and
 * freed when it stops, so callers read them without freeing anything. When
 * no kernel runs, that query fails but still leaves JobId and Username as
 * empty texts.
 *
 * Raise: each thread may install its own handler; a raise records the code
 * as the thread's last raised code, calls the handler when there is one, and
 * returns. No signal, no unwinding.
 */
#include <execinfo.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "kernel.h"
#include "gvnothrow.hh"

namespace xuk {

/* The tracker service lives in tracker.cc; it starts and stops with this one. */
void trackerInit(Kernel &k);
void trackerFini(Kernel &k);

namespace {

/* ---- system information */

struct SysInfoStore {
    std::u16string systemType, hostname, osName, osVersion, osRelease, osFamily, jobId, username,
        system, buildDate, buildTime, version, release;
};

std::unique_ptr<SysInfoStore> g_info;

const XUChar kEmptyText[1] = {0};

XUSysText textOf(std::u16string &s) { return XUSysText{s.data(), s.size()}; }

std::string userName()
{
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    if (const char *u = std::getenv("USER"); u != nullptr && u[0] != '\0')
        return u;
    return std::to_string(::geteuid());
}

/* PRETTY_NAME of /etc/os-release, or "". */
std::string distributionName()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

std::unique_ptr<SysInfoStore> makeInfoStore()
{
    auto st = std::make_unique<SysInfoStore>();
    struct utsname u;
    if (::uname(&u) != 0)
        std::memset(&u, 0, sizeof u);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        std::strncpy(host, u.nodename, sizeof host - 1);
    std::string distro = distributionName();
    st->systemType = toU16(u.machine);
    st->hostname = toU16(host);
    st->osName = toU16(u.sysname);
    st->osVersion = toU16(u.version);
    st->osRelease = toU16(u.release);
    st->osFamily = u"Unix";
    st->jobId = toU16(std::to_string(::getpid()));
    st->username = toU16(userName());
    st->system = toU16(!distro.empty() ? distro : std::string(u.sysname) + " " + u.machine);
    st->buildDate = toU16(__DATE__);
    st->buildTime = toU16(__TIME__);
    st->version = toU16(std::to_string(XU_BASE_MAJOR) + "." + std::to_string(XU_BASE_MINOR));
    st->release = toU16(std::to_string(XU_BASE_MAJOR) + "." + std::to_string(XU_BASE_MINOR) + "." +
                        std::to_string(XU_BASE_DELTA));
    return st;
}

XUStatus querySysInfo(XU_SYSINFO_S *r)
{
    std::memset(r, 0, sizeof *r);
    SysInfoStore *st = g_info.get();
    if (st == nullptr || current() == nullptr) {
        r->jobId = XUSysText{const_cast<XUChar *>(kEmptyText), 0};
        r->username = XUSysText{const_cast<XUChar *>(kEmptyText), 0};
        return XU_FAILED;
    }
    r->systemType = textOf(st->systemType);
    r->hostname = textOf(st->hostname);
    r->osName = textOf(st->osName);
    r->osVersion = textOf(st->osVersion);
    r->osRelease = textOf(st->osRelease);
    r->osFamily = textOf(st->osFamily);
    r->jobId = textOf(st->jobId);
    r->username = textOf(st->username);
    r->system = textOf(st->system);
    r->buildDate = textOf(st->buildDate);
    r->buildTime = textOf(st->buildTime);
    r->version = textOf(st->version);
    r->release = textOf(st->release);
    return XU_OK;
}

/* ---- process usage */

/* The number after "key" in a "key: value" file (kB figures become bytes). */
bool readField(const char *path, const std::string &key, uint64_t &out)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        size_t at = line.find_first_of("0123456789", key.size());
        if (at == std::string::npos)
            return false;
        char *end = nullptr;
        uint64_t v = std::strtoull(line.c_str() + at, &end, 10);
        if (std::string_view(end).find("kB") != std::string_view::npos)
            v *= 1024;
        out = v;
        return true;
    }
    return false;
}

double epoch1960Now()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 + XU_EPOCH_1960_OFFSET;
}

XUStatus queryProcUsage(XU_PROCUSAGE_S *r)
{
    std::memset(r, 0, sizeof *r);
    struct rusage ru;
    if (::getrusage(RUSAGE_SELF, &ru) != 0)
        return XU_FAILED;
    r->userSeconds = static_cast<uint64_t>(ru.ru_utime.tv_sec);
    r->userMicros = r->userMicros2 = static_cast<uint64_t>(ru.ru_utime.tv_usec);
    r->systemSeconds = static_cast<uint64_t>(ru.ru_stime.tv_sec);
    r->systemMicros = r->systemMicros2 = static_cast<uint64_t>(ru.ru_stime.tv_usec);
    r->timestamp = static_cast<uint64_t>(epoch1960Now());
    uint64_t v = 0;
    if (readField("/proc/self/status", "VmRSS:", v))
        r->memoryUsed = v;
    if (readField("/proc/self/status", "VmHWM:", v))
        r->memoryMax = v;
    else
        r->memoryMax = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
    if (readField("/proc/self/status", "Threads:", v))
        r->threads = r->threads2 = v;
    uint64_t reads = 0;
    uint64_t writes = 0;
    if (readField("/proc/self/io", "syscr:", reads) && readField("/proc/self/io", "syscw:", writes))
        r->ioCount = reads + writes;
    else
        r->ioCount = static_cast<uint64_t>(ru.ru_inblock + ru.ru_oublock);
    return XU_OK;
}

/* ---- clock */

XUStatus queryClock(XUClockPair *r)
{
    time_t now = std::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) == nullptr)
        return XU_FAILED;
    r->gmt = epoch1960Now();
    r->gmtMinusLocal = -static_cast<double>(local.tm_gmtoff);
    return XU_OK;
}

/* ---- memory figure
 * Selector 0: the most memory the process may use (the smallest of its
 * address-space limit, the control group's limit and the physical memory).
 * Selector 1: an estimate of what is available now, within that limit. */

uint64_t cgroupLimit()
{
    uint64_t best = UINT64_MAX;
    for (const char *path :
         {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream in(path);
        std::string s;
        if (in >> s && !s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
            uint64_t v = std::strtoull(s.c_str(), nullptr, 10);
            if (v > 0 && v < best)
                best = v;
        }
    }
    return best;
}

XUStatus queryMemory(XUMemQuery *r)
{
    struct sysinfo si;
    if (::sysinfo(&si) != 0)
        return XU_FAILED;
    uint64_t limit = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    struct rlimit rl;
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit)
        limit = rl.rlim_cur;
    uint64_t cg = cgroupLimit();
    if (cg < limit)
        limit = cg;
    switch (r->selector) {
    case 0:
        r->value = static_cast<double>(limit);
        return XU_OK;
    case 1: {
        uint64_t avail = 0;
        if (!readField("/proc/meminfo", "MemAvailable:", avail))
            avail = (static_cast<uint64_t>(si.freeram) + si.bufferram) * si.mem_unit;
        r->value = static_cast<double>(avail < limit ? avail : limit);
        return XU_OK;
    }
    default:
        return XU_ARGERROR;
    }
}

XUStatus sysQuery(int code, void *record, uint32_t flags)
{
    if (record == nullptr)
        return XU_ARGERROR;
    switch (code) {
    case XU_SQ_PROCUSAGE:
        return queryProcUsage(static_cast<XU_PROCUSAGE_S *>(record));
    case XU_SQ_CLOCK: /* == XU_SQ_SYSINFO: the flags tell the record */
        if (flags == XU_SQ_CLOCK_FLAGS)
            return queryClock(static_cast<XUClockPair *>(record));
        if (flags == XU_SQ_SYSINFO_FLAGS)
            return querySysInfo(static_cast<XU_SYSINFO_S *>(record));
        return XU_ARGERROR;
    case XU_SQ_MEMORY:
        return queryMemory(static_cast<XUMemQuery *>(record));
    default:
        return XU_ARGERROR;
    }
}

/* ---- host services */

XUStatus hostLocalDate(XUHndlp, XUHostDate *date)
{
    if (date == nullptr)
        return XU_ARGERROR;
    time_t now = std::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) == nullptr)
        return XU_FAILED;
    date->year = static_cast<uint16_t>(local.tm_year + 1900);
    date->month = static_cast<uint16_t>(local.tm_mon + 1);
    date->dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    date->day = static_cast<uint16_t>(local.tm_mday);
    return XU_OK;
}

constexpr int kMaxFrames = 256;
constexpr int kOwnFrames = 4; /* room for this frame and any wrapper of backtrace */

/* Not inlined, so that its return address marks the caller's frame: the walk
 * starts there whatever frames a wrapper of backtrace adds in front. */
__attribute__((noinline)) XUStatus hostStackWalk(XUHndlp, int depth, int skip,
                                                  int (*frame)(const char *, void *), void *ctx)
{
    if (frame == nullptr)
        return XU_ARGERROR;
    if (depth <= 0 || skip >= kMaxFrames)
        return XU_OK;
    if (skip < 0)
        skip = 0;
    int want = kOwnFrames + skip + (depth < kMaxFrames ? depth : kMaxFrames);
    if (want > kMaxFrames)
        want = kMaxFrames;
    void *addrs[kMaxFrames];
    int got = ::backtrace(addrs, want);
    void *caller = __builtin_return_address(0);
    int first = 1;
    for (int i = 0; i < got && i < kOwnFrames; ++i)
        if (addrs[i] == caller) {
            first = i;
            break;
        }
    first += skip;
    if (got <= first)
        return XU_OK;
    char **texts = ::backtrace_symbols(addrs, got);
    if (texts == nullptr)
        return XU_NOMEM;
    for (int i = first, n = 0; i < got && n < depth; ++i, ++n)
        if (frame(texts[i], ctx) != 0)
            break;
    std::free(texts);
    return XU_OK;
}

struct RaiseSlot {
    XURaiseHandler handler = nullptr;
    void *ctx = nullptr;
    uint32_t last = 0;
};

thread_local RaiseSlot t_raise;

void hostRaise(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *args)
{
    t_raise.last = code;
    if (t_raise.handler != nullptr)
        t_raise.handler(code, flags, argc, args, t_raise.ctx);
}

void hostSetRaiseHandler(XURaiseHandler handler, void *ctx)
{
    t_raise.handler = handler;
    t_raise.ctx = handler != nullptr ? ctx : nullptr;
}

XUHostServices g_hostServices = {
    hostLocalDate,
    hostStackWalk,
    hostRaise,
    hostSetRaiseHandler,
};

/* ---- UUIDs */

XUStatus uuidCreate(XUHndlp, uint8_t out[16])
{
    if (out == nullptr)
        return XU_ARGERROR;
    ::uuid_generate(out);
    return XU_OK;
}

} // namespace

void sysInit(Kernel &k)
{
    g_info = makeInfoStore();
    k.table.xuSysQuery = gvNoThrowSlot<sysQuery>;
    k.table.xuUuidCreate = gvNoThrowSlot<uuidCreate>;
    k.table.hostServices = &g_hostServices;
    trackerInit(k);
}

void sysFini(Kernel &k)
{
    trackerFini(k);
    g_info.reset();
}

} // namespace xuk

extern "C" XUK_EXPORT uint32_t xuKernelLastRaised(void) { return xuk::t_raise.last; }

extern "C" XUK_EXPORT void xuKernelClearRaised(void) { xuk::t_raise.last = 0; }

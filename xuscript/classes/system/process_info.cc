/*
 * process_info.cc - the statics of Process that describe processes: the
 * host process from the kernel's usage and system-information records,
 * another process from procfs, and the host's identifier.
 *
 * Times of another process are counts of 100-ns units, made from the
 * clock ticks procfs gives. The host counts as run by a service manager
 * when the manager's INVOCATION_ID is in its environment.
 */
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "process.h"
#include "system_rows.h"

namespace {

using xusclang::languageOf;

using xuscsys::putUnsigned;

constexpr uint64_t kUnitsPerSecond = 10000000; /* 100-ns units */

/* Records of the service check go to the engine's logger at Debug, with
 * the line texts this check has always written. */
void debugRecord(Loggerp logger, const char *line, const XUChar *format, ...)
{
    if (!xuLogEnabled(logger, XU_LOG_DEBUG))
        return;
    va_list args;
    va_start(args, format);
    const XUChar *text = logger->logRenderFormat(logger, 0, format, 0, args);
    va_end(args);
    if (text != nullptr)
        logger->logEmit(logger, XU_LOG_DEBUG, 0, 0, nullptr, line, "xuscpkg", NLScei_XUChar, text,
                        0);
}

bool runByServiceManager(XUScriptContext *context)
{
    Loggerp logger = engineContextLogger(context);
    debugRecord(logger, "9102", u"Checking if process is a service.");
    const char *invocation = std::getenv("INVOCATION_ID");
    bool service = invocation != nullptr && invocation[0] != '\0';
    debugRecord(logger, "9143", u"Check complete. Last Error: 0x%x", 0);
    return service;
}

double seconds(uint64_t whole, uint64_t micros)
{
    return static_cast<double>(whole) + static_cast<double>(micros) / 1000000.0;
}

/* ------------------------------------------------------ another process */

uint64_t ticksToUnits(uint64_t ticks)
{
    long perSecond = ::sysconf(_SC_CLK_TCK);
    uint64_t hz = perSecond > 0 ? static_cast<uint64_t>(perSecond) : 100;
    return ticks / hz * kUnitsPerSecond + ticks % hz * kUnitsPerSecond / hz;
}

struct ProcFigures {
    uint64_t userTicks = 0;
    uint64_t systemTicks = 0;
    uint64_t privateBytes = 0;
    uint64_t residentBytes = 0;
    uint64_t threads = 0;
};

/* utime and stime of /proc/<pid>/stat (fields 14 and 15, counted past the
 * command name, which may hold blanks and parentheses). */
bool readTimes(const std::string &dir, ProcFigures &f)
{
    std::ifstream in(dir + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(line.substr(close + 1));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    return static_cast<bool>(fields >> f.userTicks >> f.systemTicks);
}

/* Memory and threads of /proc/<pid>/status; kB figures in bytes. */
bool readStatus(const std::string &dir, ProcFigures &f)
{
    std::ifstream in(dir + "/status");
    if (!in)
        return false;
    uint64_t anon = 0, swap = 0, data = 0;
    bool haveAnon = false;
    std::string key;
    uint64_t value = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream parts(line);
        if (!(parts >> key >> value))
            continue;
        if (key == "VmRSS:")
            f.residentBytes = value * 1024;
        else if (key == "RssAnon:")
            anon = value * 1024, haveAnon = true;
        else if (key == "VmSwap:")
            swap = value * 1024;
        else if (key == "VmData:")
            data = value * 1024;
        else if (key == "Threads:")
            f.threads = value;
    }
    f.privateBytes = haveAnon ? anon + swap : data;
    return true;
}

/* Busy time of the whole machine: every tick of /proc/stat's "cpu" line
 * but idle and I/O wait. 0 when it cannot be read. */
uint64_t machineBusyUnits()
{
    std::ifstream in("/proc/stat");
    std::string label;
    if (!(in >> label) || label != "cpu")
        return 0;
    uint64_t v[8] = {};
    for (uint64_t &x : v)
        if (!(in >> x))
            return 0;
    uint64_t total = 0;
    for (uint64_t x : v)
        total += x;
    return ticksToUnits(total - v[3] - v[4]);
}

} // namespace

extern "C" XUStatus processInformation(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                       cVal *result)
{
    XU_PROCUSAGE_S usage{};
    XUStatus st = xuSysQuery(XU_SQ_PROCUSAGE, &usage, XU_SQ_PROCUSAGE_FLAGS);
    if (st != XU_OK)
        return st;
    XU_SYSINFO_S info{};
    xuSystemInfoQuery(&info); /* on failure its texts are empty */
    XUScriptObject *dictionary = languageOf(context)->newDictionary(context, &st);
    if (dictionary == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    cVal user{}, system{}, service{};
    user.doubleValue = seconds(usage.userSeconds, usage.userMicros2);
    system.doubleValue = seconds(usage.systemSeconds, usage.systemMicros2);
    st = xuscsys::putValue(context, dictionary, u"UserCPUTime", C_DOUBLE, user);
    if (st == XU_OK)
        st = xuscsys::putValue(context, dictionary, u"SystemCPUTime", C_DOUBLE, system);
    const struct {
        const XUChar *key;
        uint64_t value;
    } figures[] = {
        {u"MemoryUsed", usage.memoryUsed}, {u"MaxMemoryUsed", usage.memoryMax},
        {u"ThreadCount", usage.threads},   {u"MaxThreadCount", usage.threads2},
        {u"IOCount", usage.ioCount},
    };
    for (const auto &f : figures)
        if (st == XU_OK)
            st = putUnsigned(context, dictionary, f.key, f.value);
    if (st == XU_OK)
        st = xuscsys::putText(context, dictionary, u"Username", info.username.text,
                              info.username.units);
    if (st == XU_OK)
        st = xuscsys::putText(context, dictionary, u"JobId", info.jobId.text, info.jobId.units);
    if (st == XU_OK) {
        service.boolValue = runByServiceManager(context) ? TRUE : FALSE;
        st = xuscsys::putValue(context, dictionary, u"isWindowsService", C_BOOLEAN, service);
    }
    return xuscsys::finish(context, dictionary, st, result);
}

extern "C" XUStatus processInformationOf(XUScriptContext *context, XUScriptObject *, cVal *args,
                                         int numargs, cVal *result)
{
    if (args == nullptr || numargs < 1 || args[0].intValue <= 0 || args[0].intValue > INT32_MAX)
        return XU_ARGERROR;
    std::string dir = "/proc/" + std::to_string(args[0].intValue);
    ProcFigures f;
    if (!readTimes(dir, f) || !readStatus(dir, f))
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    XUScriptObject *dictionary = languageOf(context)->newDictionary(context, &st);
    if (dictionary == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    const struct {
        const XUChar *key;
        uint64_t value;
    } figures[] = {
        {u"UserCPUTime", ticksToUnits(f.userTicks)},
        {u"SystemCPUTime", ticksToUnits(f.systemTicks)},
        {u"VMSize", f.privateBytes},
        {u"ResidentSetSize", f.residentBytes},
        {u"ThreadCount", f.threads},
        {u"TotalCPUTime", machineBusyUnits()},
    };
    for (const auto &figure : figures)
        if (st == XU_OK)
            st = putUnsigned(context, dictionary, figure.key, figure.value);
    return xuscsys::finish(context, dictionary, st, result);
}

extern "C" XUStatus processIdentifier(XUScriptContext *, XUScriptObject *, cVal *, int,
                                      cVal *result)
{
    if (result != nullptr)
        result->uintValue = static_cast<XUScriptUnsigned>(::getpid());
    return XU_OK;
}

/*
 * options.cc - named options of the process, the environment behind
 * "OSENV.<name>", the host.* presets and the settings file.
 *
 * Options live in one map per kernel, keyed by the exact XUChar name (names
 * are case-sensitive, like the environment). A value is a copy of the bytes
 * the setter gave, with its type:
 *   0 one byte, 3 a 64-bit integer (8 bytes), 4 XUChar text (bytes, an even
 *   count, no terminator), 5 bytes.
 * Every option is process-wide (scope 1); a set with another scope is
 * XU_ARGERROR.
 *
 * Reading with another type than the stored one gives XU_ARGERROR and
 * leaves the buffer alone, with one exception: a text option (type 4, which
 * is what the settings file and the environment give) whose whole text is a
 * decimal integer may be read as type 3, and as type 0 when it lies in
 * 0..255. Blanks around the digits are allowed; anything else is XU_ARGERROR.
 *
 * The settings file (UTF-8) holds lines "name = value"; blank lines and
 * lines whose first non-blank character is "#" are skipped, lines without
 * "=" are ignored. Name and value are trimmed of blanks; a value written in
 * double quotes keeps its text between them as it stands. A later line wins
 * over an earlier one and over the host.* presets.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel.h"
#include "gvnothrow.hh"

namespace xuk {

namespace {

struct Option {
    int type;
    std::string bytes; /* the value as given */
};

constexpr std::u16string_view kEnvPrefix = u"OSENV.";

} // namespace

struct OptState {
    std::mutex lock; /* also serialises our getenv/setenv calls */
    std::map<std::u16string, Option, std::less<>> options;
};

namespace {

bool knownType(int type)
{
    return type == XU_OPT_BYTE || type == XU_OPT_INT || type == XU_OPT_TEXT ||
           type == XU_OPT_BYTES;
}

/* The name of an option call, or false for a missing or malformed one. A NUL
 * unit inside the name would cut it short at the environment. */
bool nameOf(const XUChar *name, size_t units, std::u16string_view &out)
{
    if (name == nullptr || units == 0)
        return false;
    out = std::u16string_view(name, units);
    return out.find(u'\0') == std::u16string_view::npos;
}

/* The environment variable named by "OSENV.<var>", or false for a plain option. */
bool envName(std::u16string_view name, std::string &var)
{
    if (name.substr(0, kEnvPrefix.size()) != kEnvPrefix)
        return false;
    var = toUtf8(name.data() + kEnvPrefix.size(), name.size() - kEnvPrefix.size());
    return true;
}

std::string textBytes(std::u16string_view text)
{
    return std::string(reinterpret_cast<const char *>(text.data()), text.size() * sizeof(XUChar));
}

/* A text option read as an integer: the whole text, blanks around it aside,
 * must be a decimal integer that fits 64 bits. */
bool textToInt(const std::string &bytes, int64_t &value)
{
    std::string narrow;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t c;
        std::memcpy(&c, bytes.data() + i, sizeof c);
        if (c >= 0x80)
            return false;
        narrow.push_back(static_cast<char>(c));
    }
    size_t b = narrow.find_first_not_of(" \t");
    size_t e = narrow.find_last_not_of(" \t");
    if (b == std::string::npos)
        return false;
    narrow = narrow.substr(b, e - b + 1);
    size_t digits = (narrow[0] == '-' || narrow[0] == '+') ? 1 : 0;
    if (digits == narrow.size())
        return false;
    for (size_t i = digits; i < narrow.size(); ++i)
        if (narrow[i] < '0' || narrow[i] > '9')
            return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(narrow.c_str(), &end, 10);
    if (errno == ERANGE || end != narrow.c_str() + narrow.size())
        return false;
    value = v;
    return true;
}

/* The bytes a get of `type` answers for a stored option, or XU_ARGERROR when
 * the stored type cannot be read that way. */
XUStatus valueAs(const Option &opt, int type, std::string &out)
{
    if (opt.type == type) {
        out = opt.bytes;
        return XU_OK;
    }
    int64_t v = 0;
    if (opt.type != XU_OPT_TEXT || !textToInt(opt.bytes, v))
        return XU_ARGERROR;
    if (type == XU_OPT_INT) {
        out.assign(reinterpret_cast<const char *>(&v), sizeof v);
        return XU_OK;
    }
    if (type == XU_OPT_BYTE && v >= 0 && v <= 255) {
        out.assign(1, static_cast<char>(v));
        return XU_OK;
    }
    return XU_ARGERROR;
}

/* Copy a value out: XU_OPTTOOSMALL with the size needed when it does not
 * fit (a NULL buffer has room for nothing). An empty value always fits. */
XUStatus deliver(const std::string &value, void *buffer, size_t *bytes)
{
    size_t room = buffer != nullptr ? *bytes : 0;
    *bytes = value.size();
    if (value.size() > room)
        return XU_OPTTOOSMALL;
    if (!value.empty())
        std::memcpy(buffer, value.data(), value.size());
    return XU_OK;
}

XUStatus optGet(XUHndlp h, const XUChar *name, size_t units, int type, void *buffer,
                size_t *bytes)
{
    std::u16string_view n;
    if (h == nullptr || bytes == nullptr || !nameOf(name, units, n) || !knownType(type))
        return XU_ARGERROR;
    OptState &st = *K(h)->opt;
    std::string var;
    std::string value;
    if (envName(n, var)) {
        std::lock_guard<std::mutex> g(st.lock);
        const char *env = var.empty() ? nullptr : std::getenv(var.c_str());
        if (env == nullptr)
            return XU_OPTUNDEFINED;
        XUStatus s = valueAs(Option{XU_OPT_TEXT, textBytes(toU16(env))}, type, value);
        if (s != XU_OK)
            return s;
    } else {
        std::lock_guard<std::mutex> g(st.lock);
        auto it = st.options.find(n);
        if (it == st.options.end())
            return XU_OPTUNDEFINED;
        XUStatus s = valueAs(it->second, type, value);
        if (s != XU_OK)
            return s;
    }
    return deliver(value, buffer, bytes);
}

XUStatus optSet(XUHndlp h, const XUChar *name, size_t units, int scope, int type,
                const void *value, size_t bytes, int, int)
{
    std::u16string_view n;
    if (h == nullptr || !nameOf(name, units, n) || scope != XU_OPT_SCOPE_PROCESS ||
        !knownType(type) || (value == nullptr && bytes != 0))
        return XU_ARGERROR;
    if ((type == XU_OPT_BYTE && bytes != 1) || (type == XU_OPT_INT && bytes != 8) ||
        (type == XU_OPT_TEXT && bytes % sizeof(XUChar) != 0))
        return XU_ARGERROR;
    OptState &st = *K(h)->opt;
    std::string copy = bytes != 0 ? std::string(static_cast<const char *>(value), bytes) : std::string();
    std::string var;
    if (envName(n, var)) {
        if (type != XU_OPT_TEXT || var.empty() || var.find('=') != std::string::npos)
            return XU_ARGERROR;
        std::u16string text(bytes / sizeof(XUChar), u'\0');
        if (bytes != 0)
            std::memcpy(text.data(), value, bytes);
        if (text.find(u'\0') != std::u16string::npos)
            return XU_ARGERROR; /* the environment cannot hold it */
        std::lock_guard<std::mutex> g(st.lock);
        return ::setenv(var.c_str(), toUtf8(text.data(), text.size()).c_str(), 1) == 0
                   ? XU_OK
                   : XU_FAILED;
    }
    std::lock_guard<std::mutex> g(st.lock);
    st.options.insert_or_assign(std::u16string(n), Option{type, std::move(copy)});
    return XU_OK;
}

XUBoolean optExists(XUHndlp h, const XUChar *name, size_t units)
{
    std::u16string_view n;
    if (h == nullptr || !nameOf(name, units, n))
        return FALSE;
    OptState &st = *K(h)->opt;
    std::string var;
    std::lock_guard<std::mutex> g(st.lock);
    if (envName(n, var))
        return (!var.empty() && std::getenv(var.c_str()) != nullptr) ? TRUE : FALSE;
    return st.options.find(n) != st.options.end() ? TRUE : FALSE;
}

XUStatus optDelete(XUHndlp h, const XUChar *name, size_t units)
{
    std::u16string_view n;
    if (h == nullptr || !nameOf(name, units, n))
        return XU_ARGERROR;
    OptState &st = *K(h)->opt;
    std::string var;
    std::lock_guard<std::mutex> g(st.lock);
    if (envName(n, var)) {
        if (var.empty() || var.find('=') != std::string::npos || std::getenv(var.c_str()) == nullptr)
            return XU_OPTUNDEFINED;
        return ::unsetenv(var.c_str()) == 0 ? XU_OK : XU_FAILED;
    }
    auto it = st.options.find(n);
    if (it == st.options.end())
        return XU_OPTUNDEFINED;
    st.options.erase(it);
    return XU_OK;
}

/* ---- presets */

void presetInt(OptState &st, std::u16string name, int64_t value)
{
    st.options.insert_or_assign(std::move(name),
                                Option{XU_OPT_INT, std::string(reinterpret_cast<const char *>(&value),
                                                               sizeof value)});
}

/* Physical cores: distinct (physical id, core id) pairs of /proc/cpuinfo. */
int64_t coreCount(int64_t cpus)
{
    std::ifstream in("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line;
    std::string physical = "0";
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        std::string val = line.substr(colon + 1);
        val.erase(0, val.find_first_not_of(" \t"));
        if (key == "physical id")
            physical = val;
        else if (key == "core id")
            cores.emplace(physical, val);
    }
    /* Never more cores than processors this process may use. */
    return cores.empty() ? cpus : std::min(cpus, static_cast<int64_t>(cores.size()));
}

/* The largest cache level the C library knows, else 0. */
int64_t cacheSize()
{
    long best = 0;
    for (int name : {_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL2_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE,
                     _SC_LEVEL4_CACHE_SIZE}) {
        long v = ::sysconf(name);
        if (v > best)
            best = v;
    }
    return best;
}

/* The processors this process may run on (what nproc counts), else the
 * ones on line. */
long usableCpus()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return ::sysconf(_SC_NPROCESSORS_ONLN);
}

void loadPresets(OptState &st)
{
    long cpus = usableCpus();
    if (cpus < 1)
        cpus = 1;
    long page = ::sysconf(_SC_PAGESIZE);
    long line = ::sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
    int64_t cache = cacheSize();
    /* Readers size buffers from these: an unknown figure gets a common value
     * of x86_64 rather than 0. */
    presetInt(st, u"host.cpucount", cpus);
    presetInt(st, u"host.cpucorecount", coreCount(cpus));
    presetInt(st, u"host.pagesize", page > 0 ? page : 4096);
    presetInt(st, u"host.cachesize", cache > 0 ? cache : 1024 * 1024);
    presetInt(st, u"host.cachelinesize", line > 0 ? line : 64);
}

/* ---- settings file */

std::string_view trim(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void loadSettings(OptState &st, const std::string &path)
{
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return; /* no journal yet to tell; a missing file means no settings */
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        std::string_view s(line);
        if (first && s.substr(0, 3) == "\xEF\xBB\xBF")
            s.remove_prefix(3);
        first = false;
        s = trim(s);
        if (s.empty() || s[0] == '#')
            continue;
        size_t eq = s.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view name = trim(s.substr(0, eq));
        std::string_view value = trim(s.substr(eq + 1));
        if (name.empty())
            continue;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        st.options.insert_or_assign(toU16(name), Option{XU_OPT_TEXT, textBytes(toU16(value))});
    }
}

} // namespace

void optInit(Kernel &k)
{
    k.opt = new OptState();
    loadPresets(*k.opt);
    loadSettings(*k.opt, k.settingsFile);
    k.table.xuOptionGet = gvNoThrowSlot<optGet>;
    k.table.xuOptionSet = gvNoThrowSlot<optSet>;
    k.table.xuOptionExists = gvNoThrowSlot<optExists>;
    k.table.xuOptionDelete = gvNoThrowSlot<optDelete>;
}

void optFini(Kernel &k)
{
    delete k.opt;
    k.opt = nullptr;
}

} // namespace xuk

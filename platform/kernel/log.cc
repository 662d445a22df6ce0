/*
 * log.cc - the logging facility: loggers, appenders, layouts, rolling policies.
 *
 * Loggers are named by dotted category ("App.xu.HTTPC"); the root logger has
 * the empty name. Asking for a logger makes it and every missing ancestor.
 * `level` is a logger's explicit threshold (0 unset); `inheritedLevel` is the
 * explicit level of its nearest ancestor that has one, kept up to date on
 * every change. A logger with neither answers logIsEnabled by the facility's
 * default threshold (Warn, or $XU_LOG_LEVEL).
 *
 * logEmit does no level test (callers do it, and level 9 dumps skip it): the
 * record goes to every appender attached to the logger or one of its
 * ancestors, once each. Appenders: "ConsoleAppender" (standard error, or
 * standard output with Target), "RollingFileAppender" (File, Append; with a
 * "TimeBasedRollingPolicy" the file name follows its FileNamePattern and moves
 * on when the expanded name changes), the hidden boot appender "xu4aboot" on
 * the root (standard error; silent in a quiet kernel), and the capture
 * appender of the test hooks. Layouts take a ConversionPattern of
 * %d[{fmt}] %p %c %m %n %L %F %t %% with an optional [-]width.
 *
 * Rendered texts live in thread-local buffers: valid until the next render of
 * the same kind on the same thread. Start-up configuration: $XU_LOG_LEVELS
 * ("App.xu.HTTPC=2,App=5", numbers or level names), $XU_LOG_LEVEL, and
 * $XU_LOG_CONFIG for logQueryConfigPath.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "kernel.h"
#include "xum.h"

namespace xuk {

namespace {

// Each kind of object carries its own tag. L, A, LY and PO compare it before a handle is used, and
// the destroy paths set it to zero before the memory is released.
constexpr uint32_t kLoggerTag = 0x72676f6c;
constexpr uint32_t kAppenderTag = 0x70706178;
constexpr uint32_t kLayoutTag = 0x7479616c;
constexpr uint32_t kPolicyTag = 0x796c6f70;
constexpr int kDefaultThreshold = XU_LOG_WARN;
// Used by an appender without a layout, by a new layout, and when ConversionPattern is reset. At
// level 5 on logger App the part after the date reads "WARN  [App] text".
const char *const kDefaultPattern = "%d %-5p [%c] %m%n";

struct Appender;

// A named logger. It is made by getLocked, stays at the same address until logFini, and does not
// own the appenders it links to.
struct LoggerImpl {
    XULogger pub; /* first: the handle is the logger */
    uint32_t tag = kLoggerTag;
    LogState *facility = nullptr;
    std::u16string name;
    LoggerImpl *parent = nullptr; /* nullptr for the root */
    std::vector<Appender *> appenders;
};

/* ------------------------------------------------------------- layouts */

/* One item of a conversion pattern: literal text or a conversion. */
struct PatternItem {
    char conv = 0; /* 0: literal */
    // Set by a leading minus: the padding goes after the text instead of before it.
    bool left = false;
    // Least width in bytes of the output; 0 means no padding.
    int width = 0;
    std::string text; /* the literal, or the date format of %d */
};

// A parsed ConversionPattern. It has one owner at a time: the facility's layouts set after
// creation, then the appender that takes it over in setLayoutOp.
struct Layout {
    XULogLayout pub;
    uint32_t tag = kLayoutTag;
    LogState *facility = nullptr;
    std::vector<PatternItem> items;
};

// A parsed FileNamePattern, owned in the same way: first by the facility's policies set, then by a
// rolling file appender.
struct Policy {
    XULogPolicy pub;
    uint32_t tag = kPolicyTag;
    LogState *facility = nullptr;
    std::vector<PatternItem> pattern; /* of the file name: literals and %d */
};

/* ----------------------------------------------------------- appenders */

enum class Kind { Console, RollingFile, Boot, Capture };

// One record kept by a capture appender. The pointers in pub refer to the strings beside it, so an
// element must not be copied or moved once they are set.
struct CapturedStore {
    XUCapturedRecord pub;
    std::u16string logger;
    std::u16string text;
    std::string lineText;
    std::string sourceFile;
    // Tells a missing line text from an empty one, so that pub can report nullptr for the first;
    // hasFile does the same for the source file.
    bool hasLine = false;
    bool hasFile = false;
};

struct Appender {
    XULogAppender pub; /* first: the handle is the appender */
    uint32_t tag = kAppenderTag;
    LogState *facility = nullptr;
    Kind kind = Kind::Console;
    std::u16string className;
    std::u16string name;
    // What the lists and logFindAppender hand out. Its pointers lead into className, name and pub
    // of this same object, so those strings must not change after newAppender.
    LogAppenderEntry entry{};

    std::mutex lock; /* everything below */
    Layout *layout = nullptr;
    Policy *policy = nullptr;
    // Lowest level this appender takes, tested in addition to the logger's own threshold; 0 takes
    // everything.
    int threshold = 0;
    bool toStdout = false;
    std::string file;
    bool append = true;
    bool active = false;
    int fd = -1;
    // Expanded name of the file behind fd. appendRecord compares it with the name for each record
    // to notice when to roll.
    std::string openPath;
    std::deque<CapturedStore> records;
};

// One event on its way to the appenders. The text is owned, but lineText and sourceFile are the
// caller's pointers, so a record must not outlive the emit call unless they are null.
struct Record {
    int level;
    const LoggerImpl *logger;
    const char *lineText;
    const char *sourceFile;
    std::u16string text;
    struct timespec when;
};

/* --------------------------------------------------------------- lists */

struct List {
    XULogList pub;
    std::vector<void *> items;
    // Position of each element in items, so that listNext finds the successor without a search.
    std::unordered_map<void *, size_t> index;
};

} // namespace

/* The facility's state; table.logFacility points at its first member. */
struct LogState {
    XULogFacility pub;
    Kernel *kernel = nullptr;
    // Emitting holds this shared and then takes an appender's own lock. Code that holds an
    // appender's lock must therefore not ask for this one, or the two could deadlock.
    std::shared_mutex lock; /* loggers, appender links and the appender list */
    // Loggers are only added while the facility runs, so a Loggerp handed out stays valid until
    // logFini. The root is under the empty name.
    std::map<std::u16string, LoggerImpl *> loggers;
    std::vector<Appender *> appenders;
    std::set<Layout *> layouts;   /* not yet handed to an appender */
    std::set<Policy *> policies;  /* likewise */
    LoggerImpl *root = nullptr;
    LoggerImpl *kernelLogger = nullptr;
    Appender *boot = nullptr;
    int defaultThreshold = kDefaultThreshold;
    // Last number tried for the name of a capture appender; guarded by lock.
    unsigned captureSerial = 0;
};

namespace {

// Works because pub is the first member of LogState.
LogState *F(XULogFacility *f) { return reinterpret_cast<LogState *>(f); }

// Turns a handle into the logger, or nullptr for a null handle or a wrong tag. The tag is read
// through the pointer, so the memory behind it must still be there.
LoggerImpl *L(Loggerp p)
{
    auto *l = reinterpret_cast<LoggerImpl *>(p);
    return l != nullptr && l->tag == kLoggerTag ? l : nullptr;
}

Appender *A(void *p)
{
    auto *a = static_cast<Appender *>(p);
    return a != nullptr && a->tag == kAppenderTag ? a : nullptr;
}

Layout *LY(void *p)
{
    auto *l = static_cast<Layout *>(p);
    return l != nullptr && l->tag == kLayoutTag ? l : nullptr;
}

Policy *PO(void *p)
{
    auto *l = static_cast<Policy *>(p);
    return l != nullptr && l->tag == kPolicyTag ? l : nullptr;
}

// Two separate buffers, so that rendering a status text does not overwrite a message rendered just
// before it on the same thread.
thread_local std::u16string t_rendered; /* logRenderMessage, logRenderFormat */
thread_local std::u16string t_status;   /* logStatusText, logRenderStatus */

/* ---------------------------------------------------------- text helpers */

std::u16string wide(const XUChar *text, size_t units)
{
    return text != nullptr ? std::u16string(text, units) : std::u16string();
}

char asciiLower(char16_t c) { return c < 128 ? static_cast<char>(std::tolower(c)) : '\0'; }

// Compares with an ASCII word, ignoring case. Lengths must match exactly, and any unit of 128 or
// more is a mismatch, so no other script's letter can pass for an ASCII one.
bool equalsNoCase(const XUChar *text, size_t units, const char *ascii)
{
    size_t n = std::strlen(ascii);
    if (units != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 128 || asciiLower(text[i]) != std::tolower(static_cast<unsigned char>(ascii[i])))
            return false;
    return true;
}

// Indexed by level, so the order matters: levelName reads it forwards and parseLevel searches it
// for a name.
const char *const kLevelNames[] = {"ALL",  "ALL",   "TRACE", "DEBUG", "INFO",
                                   "WARN", "ERROR", "FATAL", "OFF",   "ALWAYS"};

const char *levelName(int level)
{
    return level >= 0 && level <= XU_LOG_ALWAYS ? kLevelNames[level] : "LEVEL";
}

/* A level given as a number 0..9 or a name; -1 when neither. */
int parseLevel(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '9')
        return s[0] - '0';
    // The names searched run from TRACE to OFF, so " warn " gives 5 while ALL and ALWAYS can be
    // given only as digits.
    for (int l = XU_LOG_TRACE; l <= XU_LOG_OFF; ++l) {
        std::string_view n = kLevelNames[l];
        // The sizes are compared first because std::equal reads as many characters from s as n
        // has.
        if (n.size() == s.size() &&
            std::equal(n.begin(), n.end(), s.begin(), [](char a, char b) {
                return a == std::toupper(static_cast<unsigned char>(b));
            }))
            return l;
    }
    return -1;
}

/* ------------------------------------------------------- date patterns */

/* Date formats know yyyy yy MM dd HH mm ss SSS; other characters are kept. */
std::string formatDate(const std::string &fmt, const struct timespec &when)
{
    struct tm tm;
    time_t secs = when.tv_sec;
    localtime_r(&secs, &tm);
    std::string out;
    char num[16];
    for (size_t i = 0; i < fmt.size();) {
        size_t run = 1;
        while (i + run < fmt.size() && fmt[i + run] == fmt[i])
            ++run;
        // A value still negative after the switch marks a run that is plain text.
        int value = -1, digits = 0;
        switch (fmt[i]) {
        case 'y':
            // Four or more letters give the full year and fewer give its last two digits. For the
            // other fields the length of the run does not matter.
            value = run >= 4 ? tm.tm_year + 1900 : (tm.tm_year + 1900) % 100;
            digits = run >= 4 ? 4 : 2;
            break;
        case 'M':
            value = tm.tm_mon + 1, digits = 2;
            break;
        case 'd':
            value = tm.tm_mday, digits = 2;
            break;
        case 'H':
            value = tm.tm_hour, digits = 2;
            break;
        case 'm':
            value = tm.tm_min, digits = 2;
            break;
        case 's':
            value = tm.tm_sec, digits = 2;
            break;
        case 'S':
            // Nanoseconds cut down to milliseconds: 45,000,000 gives 45, printed as "045".
            value = static_cast<int>(when.tv_nsec / 1000000), digits = 3;
            break;
        default:
            break;
        }
        if (value < 0) {
            out.append(fmt, i, run);
        } else {
            std::snprintf(num, sizeof num, "%0*d", digits, value);
            out += num;
        }
        i += run;
    }
    return out;
}

/* Parse a conversion pattern. allowed lists the conversion letters taken;
 * false for an unknown letter or a cut directive. */
bool parsePattern(const std::string &pat, const char *allowed, std::vector<PatternItem> &items)
{
    items.clear();
    std::string lit;
    auto flush = [&] {
        if (!lit.empty()) {
            PatternItem it;
            it.text = lit;
            items.push_back(std::move(it));
            lit.clear();
        }
    };
    for (size_t i = 0; i < pat.size(); ++i) {
        if (pat[i] != '%') {
            lit += pat[i];
            continue;
        }
        if (++i >= pat.size())
            return false;
        if (pat[i] == '%') {
            // A doubled percent sign joins the surrounding literal and does not start an item of
            // its own.
            lit += '%';
            continue;
        }
        PatternItem it;
        if (pat[i] == '-') {
            it.left = true;
            ++i;
        }
        while (i < pat.size() && pat[i] >= '0' && pat[i] <= '9') {
            // Capped at every digit, so a long run of digits cannot overflow the int or ask for a
            // huge padding.
            it.width = std::min(it.width * 10 + (pat[i] - '0'), 1000);
            ++i;
        }
        // strchr also finds the terminating NUL of allowed, so a NUL character in the pattern has
        // to be refused separately.
        if (i >= pat.size() || std::strchr(allowed, pat[i]) == nullptr || pat[i] == '\0')
            return false;
        it.conv = pat[i];
        if (it.conv == 'd') {
            /* No braces: the text stays empty and its user picks the default. */
            if (i + 1 < pat.size() && pat[i + 1] == '{') {
                // In "%d{HH}" i is 1 and the closing brace is at 5, so the format is the two
                // characters from 3 on. Moving i to the brace lets the loop carry on behind it.
                size_t close = pat.find('}', i + 2);
                if (close == std::string::npos)
                    return false;
                it.text = pat.substr(i + 2, close - i - 2);
                i = close;
            }
        }
        // The literal before the directive has to be stored first to keep the items in pattern
        // order.
        flush();
        items.push_back(std::move(it));
    }
    flush();
    return true;
}

// Pads to the width but never cuts: "WARN" under %-5p gains one space behind it, and a longer text
// is written whole. The width counts UTF-8 bytes, not characters.
void putPadded(std::string &out, const std::string &s, const PatternItem &it)
{
    size_t width = static_cast<size_t>(it.width);
    size_t fill = width > s.size() ? width - s.size() : 0;
    if (!it.left)
        out.append(fill, ' ');
    out += s;
    if (it.left)
        out.append(fill, ' ');
}

// Builds the complete output for one record from the parsed items. A line end appears only where
// the pattern has %n or the text itself contains one.
std::string layoutLine(const std::vector<PatternItem> &items, const Record &r)
{
    std::string out;
    for (const auto &it : items) {
        switch (it.conv) {
        case 0:
            out += it.text;
            break;
        case 'd':
            putPadded(out, formatDate(it.text.empty() ? "yyyy-MM-dd HH:mm:ss,SSS" : it.text, r.when),
                      it);
            break;
        case 'p':
            putPadded(out, levelName(r.level), it);
            break;
        case 'c':
            putPadded(out,
                      r.logger->name.empty() ? std::string("root")
                                             : toUtf8(r.logger->name.data(), r.logger->name.size()),
                      it);
            break;
        case 'm':
            putPadded(out, toUtf8(r.text.data(), r.text.size()), it);
            break;
        case 'n':
            out += '\n';
            break;
        case 'L':
            putPadded(out, r.lineText != nullptr ? r.lineText : "", it);
            break;
        case 'F':
            putPadded(out, r.sourceFile != nullptr ? r.sourceFile : "", it);
            break;
        case 't':
            // The kernel's thread id, which is the number that system tools show for a thread.
            putPadded(out, std::to_string(static_cast<long>(::syscall(SYS_gettid))), it);
            break;
        default:
            break;
        }
    }
    return out;
}

// The default pattern, parsed once on first use. The vector is not destroyed at process exit, so
// the reference stays valid for as long as any thread can still log.
const std::vector<PatternItem> &defaultItems()
{
    static const auto *items = [] {
        auto *v = new std::vector<PatternItem>();
        parsePattern(kDefaultPattern, "dpcmnLFt", *v);
        return v;
    }();
    return *items;
}

/* ------------------------------------------------------- file output */

bool writeAll(int fd, const std::string &s)
{
    const char *p = s.data();
    size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Makes each directory on the way to the file: "logs/a/x.log" tries "logs" and then "logs/a". The
// search starts at 1 to pass over a leading slash. Results of mkdir are ignored because an
// existing directory is the usual case and a real problem shows up in the open that follows.
void makeParents(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

/* Open a log file for the appender, locked against every other writer. */
XUStatus openLogFile(const std::string &path, bool append, int &fdOut)
{
    makeParents(path);
    // O_TRUNC is left out on purpose of order: a file must not be emptied before its lock is held,
    // or another writer would lose its records. O_CLOEXEC keeps the descriptor, and the lock with
    // it, out of programs the process starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return XU_LOG_NOPERMISSION;
        return XU_FAILED;
    }
    // The lock belongs to this open of the file, so a second appender in the same process is
    // refused as well. LOCK_NB makes that an immediate XU_LOG_FILELOCKED instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return XU_LOG_FILELOCKED;
    }
    // Without Append the file is emptied here, once the lock is held.
    if (!append && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return XU_FAILED;
    }
    fdOut = fd;
    return XU_OK;
}

// The name in force at a given time: "app-%d{HH}.log" gives "app-09.log" at 09:59 and "app-10.log"
// a minute later. A width in the pattern has no effect here.
std::string expandFileName(const Policy &p, const struct timespec &when)
{
    std::string out;
    for (const auto &it : p.pattern)
        out += it.conv == 'd' ? formatDate(it.text, when) : it.text;
    return out;
}

// Closing the descriptor gives up the file lock too. It may be called when nothing is open.
void closeFile(Appender *a)
{
    if (a->fd >= 0)
        ::close(a->fd);
    a->fd = -1;
    a->openPath.clear();
}

/* Under a->lock. */
XUStatus activateFile(Appender *a)
{
    // The old file has to be closed first: activating again with the same name would otherwise run
    // into the appender's own lock.
    closeFile(a);
    a->active = false;
    std::string path;
    // A policy takes precedence over the File option. If neither yields a name, activation fails
    // with XU_ARGERROR.
    if (a->policy != nullptr) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        path = expandFileName(*a->policy, now);
    } else {
        path = a->file;
    }
    if (path.empty())
        return XU_ARGERROR;
    XUStatus st = openLogFile(path, a->append, a->fd);
    if (st != XU_OK)
        return st;
    a->openPath = path;
    // Set only after a successful open; until then appendRecord drops the records of this
    // appender.
    a->active = true;
    return XU_OK;
}

/* --------------------------------------------------------- appending */

void appendRecord(Appender *a, const Record &r)
{
    std::lock_guard<std::mutex> g(a->lock);
    if (a->threshold != 0 && r.level < a->threshold)
        return;
    if (a->kind == Kind::Capture) {
        // The record is built in place and the pointers in pub are taken only after the strings
        // have their final value and address. A deque does not move existing elements when it
        // grows at the end, so records handed out earlier stay valid.
        CapturedStore &c = a->records.emplace_back();
        c.logger = r.logger->name;
        c.text = r.text;
        c.hasLine = r.lineText != nullptr;
        c.hasFile = r.sourceFile != nullptr;
        if (c.hasLine)
            c.lineText = r.lineText;
        if (c.hasFile)
            c.sourceFile = r.sourceFile;
        c.pub.level = r.level;
        c.pub.logger = c.logger.c_str();
        c.pub.text = c.text.c_str();
        c.pub.lineText = c.hasLine ? c.lineText.c_str() : nullptr;
        c.pub.sourceFile = c.hasFile ? c.sourceFile.c_str() : nullptr;
        return;
    }
    // The quiet setting silences only the boot appender; other appenders still write.
    if (a->kind == Kind::Boot && a->facility->kernel->config.quiet)
        return;
    if (a->kind == Kind::RollingFile && !a->active)
        return;
    const auto &items = a->layout != nullptr ? a->layout->items : defaultItems();
    std::string line = layoutLine(items, r);
    switch (a->kind) {
    case Kind::Boot:
        writeAll(2, line);
        break;
    case Kind::Console:
        writeAll(a->toStdout ? 1 : 2, line);
        break;
    case Kind::RollingFile:
        if (a->policy != nullptr) {
            // The time of the record decides the file, not the time of writing.
            std::string path = expandFileName(*a->policy, r.when);
            if (path != a->openPath) {
                // The new file is opened while the old one is still in place, so a failed open
                // leaves the appender with a usable descriptor. The names differ here, so the new
                // lock does not meet the one already held under openPath.
                int fd = -1;
                if (openLogFile(path, a->append, fd) != XU_OK)
                    return; /* keep the old file for the next record */
                closeFile(a);
                a->fd = fd;
                a->openPath = path;
            }
        }
        writeAll(a->fd, line);
        break;
    case Kind::Capture:
        break;
    }
}

/* ----------------------------------------------------- level bookkeeping */

int loadLevel(const int &field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
void storeLevel(int &field, int v) { __atomic_store_n(&field, v, __ATOMIC_RELAXED); }

/* Under the exclusive lock. */
void refreshInherited(LoggerImpl *l)
{
    int inherited = 0;
    for (LoggerImpl *p = l->parent; p != nullptr; p = p->parent)
        if (p->pub.level != 0) {
            inherited = p->pub.level;
            break;
        }
    storeLevel(l->pub.inheritedLevel, inherited);
}

// Explicit level first, then the inherited one, then the facility's default; 0 means unset at the
// first two steps.
int threshold(const LoggerImpl *l)
{
    int t = loadLevel(l->pub.level);
    if (t == 0)
        t = loadLevel(l->pub.inheritedLevel);
    return t != 0 ? t : l->facility->defaultThreshold;
}

/* ------------------------------------------------------- logger slots */

XUStatus loggerDestroy(void *) { return XU_OK; } /* the facility owns its loggers */

// Returns a pointer into t_rendered, so the caller must copy the text if it has to survive the
// next render on this thread. Returns nullptr for a bad handle or when memory runs out.
const XUChar *renderMessageOp(Loggerp p, XUStatus id, va_list args)
{
    LoggerImpl *l = L(p);
    if (l == nullptr)
        return nullptr;
    try {
        t_rendered = renderMessage(*l->facility->kernel, id, args);
        return t_rendered.c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// With a threshold of 5, level 4 is refused and 5 passes. Level 9 passes even at 8, the level
// named OFF. Levels of 0 and below are never enabled.
XUBoolean isEnabledOp(Loggerp p, int level)
{
    LoggerImpl *l = L(p);
    if (l == nullptr || level <= 0)
        return FALSE;
    return level >= threshold(l) ? TRUE : FALSE;
}

const XUChar *renderFormatOp(Loggerp p, int, const XUChar *fmt, size_t units, va_list args)
{
    if (L(p) == nullptr || fmt == nullptr)
        return nullptr;
    try {
        // Formatted into a local string first, so fmt or an argument may still point at the
        // previous text in t_rendered. That text is replaced only when formatting has succeeded.
        std::u16string text;
        formatAppend(text, fmt, units, args, nullptr);
        t_rendered = std::move(text);
        return t_rendered.c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

/* Every appender on the logger and its ancestors, once each. Shared lock. */
void emitLocked(LoggerImpl *l, const Record &r)
{
    std::vector<Appender *> seen;
    // Goes from the logger up to the root. The seen list matters when one appender is attached at
    // two levels, say to App and to the root: it still gets the record once.
    for (LoggerImpl *p = l; p != nullptr; p = p->parent)
        for (Appender *a : p->appenders)
            if (std::find(seen.begin(), seen.end(), a) == seen.end()) {
                seen.push_back(a);
                appendRecord(a, r);
            }
}

// Checks the arguments, converts the text to UTF-16 and sends the record out. The result tells
// whether the record could be built and passed on, not whether an appender wrote it.
XUStatus emitOp(Loggerp p, int level, int, int, void *, const char *lineText,
                const char *sourceFile, NLScei encoding, const XUChar *text, int)
{
    LoggerImpl *l = L(p);
    if (l == nullptr || text == nullptr || level <= 0 || level > XU_LOG_ALWAYS)
        return XU_ARGERROR;
    try {
        Record r{level, l, lineText, sourceFile, {}, {}};
        // An encoding of 0 counts as UTF-16. In the UTF-8 case text really points at bytes, hence
        // the cast.
        if (encoding == NLSCEI_UTF16 || encoding == 0)
            r.text.assign(text, u16len(text));
        else if (encoding == NLSCEI_UTF8)
            r.text = toU16(reinterpret_cast<const char *>(text));
        else
            return XU_ARGERROR;
        clock_gettime(CLOCK_REALTIME, &r.when);
        // Taken after the conversion to keep the locked part short, and held through the whole
        // walk so that appenderDestroy cannot release an appender in use.
        std::shared_lock<std::shared_mutex> g(l->facility->lock);
        emitLocked(l, r);
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

// Sets the explicit level; 0 removes it, and the logger falls back to the inherited one or the
// default.
XUStatus setLevelOp(Loggerp p, int level)
{
    LoggerImpl *l = L(p);
    if (l == nullptr || level < 0 || level > XU_LOG_ALWAYS)
        return XU_ARGERROR;
    LogState *f = l->facility;
    std::unique_lock<std::shared_mutex> g(f->lock);
    storeLevel(l->pub.level, level);
    // Every logger is refreshed, since loggers do not know their children.
    for (auto &kv : f->loggers)
        refreshInherited(kv.second);
    return XU_OK;
}

// Links an appender to a logger of the same facility and returns its entry. Attaching it again
// changes nothing and returns the same entry.
void *attachOp(Loggerp p, XULogAppender *app)
{
    LoggerImpl *l = L(p);
    Appender *a = A(app);
    if (l == nullptr || a == nullptr || a->facility != l->facility)
        return nullptr;
    try {
        std::unique_lock<std::shared_mutex> g(l->facility->lock);
        if (std::find(l->appenders.begin(), l->appenders.end(), a) == l->appenders.end())
            l->appenders.push_back(a);
        return &a->entry;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Removes one link only: the appender stays in the facility's list and on other loggers. The
// handle is just compared by address, never read through.
XUStatus detachOp(Loggerp p, XULogAppender *app)
{
    LoggerImpl *l = L(p);
    if (l == nullptr || app == nullptr)
        return XU_ARGERROR;
    std::unique_lock<std::shared_mutex> g(l->facility->lock);
    auto it = std::find(l->appenders.begin(), l->appenders.end(), reinterpret_cast<Appender *>(app));
    if (it == l->appenders.end())
        return XU_NOTFOUND;
    l->appenders.erase(it);
    return XU_OK;
}

// Looks at this logger's own links, not at those of its ancestors, although records do reach the
// ancestors' appenders.
XUBoolean hasAppenderOp(Loggerp p, XULogAppender *app)
{
    LoggerImpl *l = L(p);
    if (l == nullptr || app == nullptr)
        return FALSE;
    std::shared_lock<std::shared_mutex> g(l->facility->lock);
    return std::find(l->appenders.begin(), l->appenders.end(),
                     reinterpret_cast<Appender *>(app)) != l->appenders.end();
}

/* Units 0 or (size_t)-1: the name is NUL-terminated. */
size_t nameUnits(const XUChar *name, size_t units)
{
    return units == 0 || units == static_cast<size_t>(-1) ? u16len(name) : units;
}

XUBoolean hasAppenderNamedOp(Loggerp p, const XUChar *name, size_t units)
{
    LoggerImpl *l = L(p);
    if (l == nullptr || name == nullptr)
        return FALSE;
    std::u16string wanted(name, nameUnits(name, units));
    std::shared_lock<std::shared_mutex> g(l->facility->lock);
    for (Appender *a : l->appenders)
        if (a->name == wanted)
            return TRUE;
    return FALSE;
}

/* --------------------------------------------------- option objects */

std::string narrowValue(const XUChar *value, size_t units)
{
    return value != nullptr ? toUtf8(value, units) : std::string();
}

// Sets one option, with names compared without case. A null value puts back the default. A name
// that does not fit the appender's kind gives XU_LOG_BADOPTION, so the boot and capture appenders
// accept none; a value that cannot be read gives XU_LOG_BADVALUE and leaves the old setting.
XUStatus appenderSetOption(void *obj, const XUChar *key, size_t keyUnits, const XUChar *value,
                           size_t valueUnits)
{
    Appender *a = A(obj);
    if (a == nullptr || key == nullptr)
        return XU_ARGERROR;
    try {
        std::lock_guard<std::mutex> g(a->lock);
        bool reset = value == nullptr;
        std::string v = narrowValue(value, valueUnits);
        if (a->kind == Kind::Console || a->kind == Kind::RollingFile) {
            if (equalsNoCase(key, keyUnits, "Threshold")) {
                int level = reset ? 0 : parseLevel(v);
                if (level < 0)
                    return XU_LOG_BADVALUE;
                a->threshold = level;
                return XU_OK;
            }
        }
        if (a->kind == Kind::Console && equalsNoCase(key, keyUnits, "Target")) {
            if (reset || v == "System.err" || v == "stderr")
                a->toStdout = false;
            else if (v == "System.out" || v == "stdout")
                a->toStdout = true;
            else
                return XU_LOG_BADVALUE;
            return XU_OK;
        }
        if (a->kind == Kind::RollingFile && equalsNoCase(key, keyUnits, "File")) {
            if (!reset && v.empty())
                return XU_LOG_BADVALUE;
            // Takes effect at the next activation; a file already open stays in use until then. A
            // reset leaves the name empty.
            a->file = v;
            return XU_OK;
        }
        if (a->kind == Kind::RollingFile && equalsNoCase(key, keyUnits, "Append")) {
            if (reset || equalsNoCase(value, valueUnits, "true"))
                a->append = true;
            else if (equalsNoCase(value, valueUnits, "false"))
                a->append = false;
            else
                return XU_LOG_BADVALUE;
            return XU_OK;
        }
        return XU_LOG_BADOPTION;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

// For a rolling file this opens the file and must succeed before anything is written; calling it
// again reopens with the current options. Other kinds have nothing to open.
XUStatus appenderActivate(void *obj)
{
    Appender *a = A(obj);
    if (a == nullptr)
        return XU_ARGERROR;
    std::lock_guard<std::mutex> g(a->lock);
    if (a->kind == Kind::RollingFile)
        return activateFile(a);
    a->active = true;
    return XU_OK;
}

void destroyLayout(Layout *l)
{
    l->tag = 0;
    delete l;
}

void destroyPolicy(Policy *p)
{
    p->tag = 0;
    delete p;
}

// Releases the appender with its file, layout and policy. It takes no lock, so the appender must
// already be out of reach of every logger, or the facility must be shutting down.
void freeAppender(Appender *a)
{
    closeFile(a);
    if (a->layout != nullptr)
        destroyLayout(a->layout);
    if (a->policy != nullptr)
        destroyPolicy(a->policy);
    a->tag = 0;
    delete a;
}

// Unlinks the appender from all loggers and from the facility before releasing it. The boot
// appender is refused here and goes only in logFini.
XUStatus appenderDestroy(void *obj)
{
    Appender *a = A(obj);
    if (a == nullptr)
        return XU_ARGERROR;
    if (a->kind == Kind::Boot)
        return XU_NOTSUPPORTED; /* the kernel's own */
    LogState *f = a->facility;
    {
        // The exclusive lock waits for emitters that hold it shared. Once it is released no new
        // record can find the appender, so it can be freed outside the lock.
        std::unique_lock<std::shared_mutex> g(f->lock);
        for (auto &kv : f->loggers) {
            auto &v = kv.second->appenders;
            v.erase(std::remove(v.begin(), v.end(), a), v.end());
        }
        f->appenders.erase(std::remove(f->appenders.begin(), f->appenders.end(), a),
                           f->appenders.end());
    }
    freeAppender(a);
    return XU_OK;
}

/* The appender takes the layout (or policy) over; a previous one goes. */
XUStatus setLayoutOp(XULogAppender *app, XULogLayout *layout)
{
    Appender *a = A(app);
    Layout *l = layout != nullptr ? LY(layout) : nullptr;
    if (a == nullptr || (layout != nullptr && l == nullptr))
        return XU_ARGERROR;
    LogState *f = a->facility;
    {
        std::unique_lock<std::shared_mutex> g(f->lock);
        // Taking the layout out of the set is the claim to it: of two callers passing the same
        // layout only one succeeds. It also refuses the layout this appender already owns, which
        // would otherwise be destroyed below and then stored again.
        if (l != nullptr && f->layouts.erase(l) == 0)
            return XU_ARGERROR; /* already owned by an appender */
    }
    // Taken only after the facility's lock has been given up, because emitters take the two in the
    // other order. The old layout can go here since appendRecord uses it under this same lock.
    std::lock_guard<std::mutex> g(a->lock);
    if (a->layout != nullptr)
        destroyLayout(a->layout);
    // Null is allowed and returns the appender to the default pattern.
    a->layout = l;
    return XU_OK;
}

// As setLayoutOp, for rolling files only. The open file is left alone: with a new policy the next
// record compares names and rolls if needed, and without one writing goes on to the same file
// until the next activation.
XUStatus setPolicyOp(XULogAppender *app, XULogPolicy *policy)
{
    Appender *a = A(app);
    Policy *p = policy != nullptr ? PO(policy) : nullptr;
    if (a == nullptr || a->kind != Kind::RollingFile || (policy != nullptr && p == nullptr))
        return XU_ARGERROR;
    LogState *f = a->facility;
    {
        std::unique_lock<std::shared_mutex> g(f->lock);
        if (p != nullptr && f->policies.erase(p) == 0)
            return XU_ARGERROR;
    }
    std::lock_guard<std::mutex> g(a->lock);
    if (a->policy != nullptr)
        destroyPolicy(a->policy);
    a->policy = p;
    return XU_OK;
}

XUStatus layoutSetOption(void *obj, const XUChar *key, size_t keyUnits, const XUChar *value,
                         size_t valueUnits)
{
    Layout *l = LY(obj);
    if (l == nullptr || key == nullptr)
        return XU_ARGERROR;
    if (!equalsNoCase(key, keyUnits, "ConversionPattern"))
        return XU_LOG_BADOPTION;
    try {
        std::vector<PatternItem> items;
        if (!parsePattern(value != nullptr ? toUtf8(value, valueUnits) : kDefaultPattern,
                          "dpcmnLFt", items))
            return XU_LOG_BADVALUE;
        // Replaced only after the whole pattern has parsed, so a bad value leaves the former one
        // in force.
        l->items = std::move(items);
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus layoutActivate(void *obj) { return LY(obj) != nullptr ? XU_OK : XU_ARGERROR; }

XUStatus layoutDestroy(void *obj)
{
    Layout *l = LY(obj);
    if (l == nullptr)
        return XU_ARGERROR;
    {
        std::unique_lock<std::shared_mutex> g(l->facility->lock);
        if (l->facility->layouts.erase(l) == 0)
            return XU_ARGERROR; /* an appender owns it */
    }
    destroyLayout(l);
    return XU_OK;
}

// Sets the file name pattern, in which %d is the one directive allowed. A null value clears the
// pattern, while an empty text is an error.
XUStatus policySetOption(void *obj, const XUChar *key, size_t keyUnits, const XUChar *value,
                         size_t valueUnits)
{
    Policy *p = PO(obj);
    if (p == nullptr || key == nullptr)
        return XU_ARGERROR;
    if (!equalsNoCase(key, keyUnits, "FileNamePattern"))
        return XU_LOG_BADOPTION;
    try {
        std::vector<PatternItem> items;
        if (value != nullptr) {
            std::string v = toUtf8(value, valueUnits);
            if (v.empty())
                return XU_LOG_BADVALUE;
            if (!parsePattern(v, "d", items))
                return XU_LOG_BADVALUE;
            // Filled in here because expandFileName, unlike layoutLine, has no default of its own
            // and would expand an empty format to nothing.
            for (auto &it : items)
                if (it.conv == 'd' && it.text.empty())
                    it.text = "yyyy-MM-dd"; /* one file a day unless told */
        }
        p->pattern = std::move(items);
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

// Fails until a FileNamePattern has been set, since a new policy starts with an empty one.
XUStatus policyActivate(void *obj)
{
    Policy *p = PO(obj);
    if (p == nullptr)
        return XU_ARGERROR;
    return p->pattern.empty() ? XU_ARGERROR : XU_OK;
}

XUStatus policyDestroy(void *obj)
{
    Policy *p = PO(obj);
    if (p == nullptr)
        return XU_ARGERROR;
    {
        std::unique_lock<std::shared_mutex> g(p->facility->lock);
        // Presence in the set means that no appender has taken the policy. An owned one is
        // refused, as its appender will destroy it.
        if (p->facility->policies.erase(p) == 0)
            return XU_ARGERROR;
    }
    destroyPolicy(p);
    return XU_OK;
}

/* ------------------------------------------------------ facility slots */

LoggerImpl *newLogger(LogState *f, const std::u16string &name, LoggerImpl *parent)
{
    auto *l = new LoggerImpl();
    l->facility = f;
    l->name = name;
    l->parent = parent;
    l->pub.generic.oven = XU_GENERIC_TAG;
    l->pub.generic.name = l->name.c_str();
    l->pub.generic.destroy = loggerDestroy;
    l->pub.name = l->name.c_str();
    l->pub.logRenderMessage = renderMessageOp;
    l->pub.logIsEnabled = isEnabledOp;
    l->pub.logRenderFormat = renderFormatOp;
    l->pub.logEmit = emitOp;
    l->pub.logSetLevel = setLevelOp;
    l->pub.logAttachAppender = attachOp;
    l->pub.logDetachAppender = detachOp;
    l->pub.logHasAppender = hasAppenderOp;
    l->pub.logHasAppenderNamed = hasAppenderNamedOp;
    return l;
}

/* Under the exclusive lock: the logger of name, made with its ancestors. */
LoggerImpl *getLocked(LogState *f, const std::u16string &name)
{
    auto it = f->loggers.find(name);
    if (it != f->loggers.end())
        return it->second;
    LoggerImpl *parent = nullptr;
    if (!name.empty()) {
        size_t dot = name.rfind(u'.');
        // Cuts the name at its last dot and recurses: "App.xu.HTTPC" asks for "App.xu", then
        // "App", then the root, whose empty name ends the recursion. Ancestors are made first, so
        // a logger never has to be relinked to a parent that appears later.
        parent = getLocked(f, dot == std::u16string::npos ? u"" : name.substr(0, dot));
    }
    LoggerImpl *l = newLogger(f, name, parent);
    try {
        f->loggers.emplace(name, l);
    } catch (...) {
        delete l;
        throw;
    }
    // A new logger may sit below one whose level was set long before, so it has to pick that level
    // up now.
    refreshInherited(l);
    return l;
}

// Gets or makes a logger. The length is taken as given, so 0 units means the root here and not a
// terminated string. Returns nullptr for a null name with a length, or when memory runs out.
Loggerp getLoggerSlot(XULogFacility *fp, const XUChar *name, size_t units)
{
    LogState *f = F(fp);
    if (f == nullptr || (name == nullptr && units != 0))
        return nullptr;
    try {
        std::u16string key = wide(name, units);
        {
            // Existing loggers are found under the shared lock, without holding up emitters.
            std::shared_lock<std::shared_mutex> g(f->lock);
            auto it = f->loggers.find(key);
            if (it != f->loggers.end())
                return &it->second->pub;
        }
        std::unique_lock<std::shared_mutex> g(f->lock);
        // Another thread may have made the logger between the two locks; getLocked searches again
        // and returns that one instead of a second.
        return &getLocked(f, key)->pub;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Unlike logGetLogger this never makes a logger, and the name must be NUL-terminated.
Loggerp findLoggerSlot(XULogFacility *fp, const XUChar *name)
{
    LogState *f = F(fp);
    if (f == nullptr || name == nullptr)
        return nullptr;
    try {
        std::u16string key(name);
        std::shared_lock<std::shared_mutex> g(f->lock);
        auto it = f->loggers.find(key);
        return it != f->loggers.end() ? &it->second->pub : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

XUStatus listDestroy(void *self)
{
    delete static_cast<List *>(self);
    return XU_OK;
}

size_t listCount(XULogList *list) { return reinterpret_cast<List *>(list)->items.size(); }

// Steps through the list: null gives the first element, an element gives the one behind it, and
// the last one or a stranger gives nullptr.
void *listNext(XULogList *list, void *elem)
{
    List *l = reinterpret_cast<List *>(list);
    if (elem == nullptr)
        return l->items.empty() ? nullptr : l->items.front();
    auto it = l->index.find(elem);
    if (it == l->index.end() || it->second + 1 >= l->items.size())
        return nullptr;
    return l->items[it->second + 1];
}

// Wraps a snapshot of pointers for the caller, who frees it through generic.destroy. Loggers or
// appenders added later do not show up, and the list does not keep its elements alive.
XULogList *makeList(std::vector<void *> items)
{
    auto *l = new List();
    l->pub.generic.oven = XU_GENERIC_TAG;
    l->pub.generic.destroy = listDestroy;
    l->pub.listCount = listCount;
    l->pub.listNext = listNext;
    l->items = std::move(items);
    for (size_t i = 0; i < l->items.size(); ++i)
        l->index[l->items[i]] = i;
    return &l->pub;
}

XULogList *loggerListSlot(XULogFacility *fp)
{
    LogState *f = F(fp);
    try {
        std::vector<void *> items;
        std::shared_lock<std::shared_mutex> g(f->lock);
        for (auto &kv : f->loggers)
            items.push_back(&kv.second->pub);
        return makeList(std::move(items));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

XULogList *appenderListSlot(XULogFacility *fp)
{
    LogState *f = F(fp);
    try {
        std::vector<void *> items;
        std::shared_lock<std::shared_mutex> g(f->lock);
        for (Appender *a : f->appenders)
            items.push_back(&a->entry);
        return makeList(std::move(items));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

/* Shared lock held. */
Appender *findAppenderLocked(LogState *f, const std::u16string &name)
{
    for (Appender *a : f->appenders)
        if (a->name == name)
            return a;
    return nullptr;
}

LogAppenderEntry *findAppenderSlot(XULogFacility *fp, const XUChar *name, size_t units)
{
    LogState *f = F(fp);
    if (f == nullptr || name == nullptr)
        return nullptr;
    try {
        std::u16string key(name, nameUnits(name, units));
        std::shared_lock<std::shared_mutex> g(f->lock);
        Appender *a = findAppenderLocked(f, key);
        return a != nullptr ? &a->entry : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Builds an appender that is not yet registered or attached. The entry is filled last because it
// points into strings that have just been moved into place.
Appender *newAppender(LogState *f, Kind kind, std::u16string className, std::u16string name)
{
    auto *a = new Appender();
    a->facility = f;
    a->kind = kind;
    a->className = std::move(className);
    a->name = std::move(name);
    a->pub.base.generic.oven = XU_GENERIC_TAG;
    a->pub.base.generic.name = nullptr;
    a->pub.base.generic.destroy = appenderDestroy;
    a->pub.base.setOption = appenderSetOption;
    a->pub.base.activate = appenderActivate;
    a->pub.appenderSetLayout = setLayoutOp;
    a->pub.appenderSetPolicy = setPolicyOp;
    a->entry.className = a->className.c_str();
    a->entry.classUnits = a->className.size();
    a->entry.name = a->name.c_str();
    a->entry.nameUnits = a->name.size();
    a->entry.appender = &a->pub;
    return a;
}

/* Register a new appender under a free name; nullptr when the name is taken. */
Appender *addAppender(LogState *f, Kind kind, std::u16string className, std::u16string name)
{
    // One exclusive lock covers the search and the insertion, so two threads cannot both register
    // the same name.
    std::unique_lock<std::shared_mutex> g(f->lock);
    if (findAppenderLocked(f, name) != nullptr)
        return nullptr;
    Appender *a = newAppender(f, kind, std::move(className), std::move(name));
    try {
        f->appenders.push_back(a);
    } catch (...) {
        freeAppender(a);
        throw;
    }
    return a;
}

// Creates a console or rolling file appender; the other two kinds cannot be made here. It returns
// nullptr for an unknown class, an empty or taken name, or lack of memory. The new appender
// receives no records until it is attached to a logger.
XULogAppender *createAppenderSlot(XULogFacility *fp, const XUChar *className, size_t classUnits,
                                  const XUChar *name, size_t nameLen)
{
    LogState *f = F(fp);
    if (f == nullptr || className == nullptr || name == nullptr)
        return nullptr;
    size_t n = nameUnits(name, nameLen);
    if (n == 0)
        return nullptr;
    Kind kind;
    if (equalsNoCase(className, classUnits, "ConsoleAppender"))
        kind = Kind::Console;
    else if (equalsNoCase(className, classUnits, "RollingFileAppender"))
        kind = Kind::RollingFile;
    else
        return nullptr;
    try {
        Appender *a = addAppender(f, kind, std::u16string(className, classUnits),
                                  std::u16string(name, n));
        return a != nullptr ? &a->pub : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

XULogLayout *createLayoutSlot(XULogFacility *fp)
{
    LogState *f = F(fp);
    try {
        auto *l = new Layout();
        l->facility = f;
        l->pub.base.generic.oven = XU_GENERIC_TAG;
        l->pub.base.generic.destroy = layoutDestroy;
        l->pub.base.setOption = layoutSetOption;
        l->pub.base.activate = layoutActivate;
        // A new layout is usable at once with the default pattern.
        l->items = defaultItems();
        std::unique_lock<std::shared_mutex> g(f->lock);
        // The facility owns the layout until an appender takes it; whatever is still here at
        // shutdown is released by logFini.
        f->layouts.insert(l);
        return &l->pub;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

XULogPolicy *createPolicySlot(XULogFacility *fp, const XUChar *className, size_t units)
{
    LogState *f = F(fp);
    if (className == nullptr || !equalsNoCase(className, units, "TimeBasedRollingPolicy"))
        return nullptr;
    try {
        auto *p = new Policy();
        p->facility = f;
        p->pub.base.generic.oven = XU_GENERIC_TAG;
        p->pub.base.generic.destroy = policyDestroy;
        p->pub.base.setOption = policySetOption;
        p->pub.base.activate = policyActivate;
        std::unique_lock<std::shared_mutex> g(f->lock);
        f->policies.insert(p);
        return &p->pub;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Copies the path named by the environment into memory of the caller's pool. The outputs are
// cleared first, so they are defined on every later failure. The count leaves out the terminator,
// for which one extra unit is allocated.
XUStatus queryConfigPathSlot(XULogFacility *, XUPoolh pool, XUChar **text, size_t *units)
{
    if (pool == nullptr || text == nullptr)
        return XU_ARGERROR;
    *text = nullptr;
    if (units != nullptr)
        *units = 0;
    const char *path = std::getenv("XU_LOG_CONFIG");
    if (path == nullptr || *path == '\0')
        return XU_OPTUNDEFINED;
    try {
        std::u16string w = toU16(path);
        auto *buf = static_cast<XUChar *>(
            pool->memAlloc(pool, (w.size() + 1) * sizeof(XUChar), 0));
        if (buf == nullptr)
            return XU_NOMEM;
        std::copy(w.begin(), w.end(), buf);
        buf[w.size()] = 0;
        *text = buf;
        if (units != nullptr)
            *units = w.size();
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

// Prefers the catalogue text, which is returned directly. An unknown status such as 0x2A is
// written as "message 0x0000002A" into t_status and lasts only until the next such call on this
// thread.
const XUChar *statusText(Kernel &k, XUStatus status)
{
    if (const XUChar *t = catalogText(k, status))
        return t;
    try {
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, "message 0x%08X", static_cast<uint32_t>(status));
        t_status = toU16(unknown);
        return t_status.c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

const XUChar *statusTextSlot(XULogFacility *fp, XUStatus status)
{
    LogState *f = F(fp);
    return f != nullptr ? statusText(*f->kernel, status) : nullptr;
}

const XUChar *renderStatusSlot(Loggerp p, XUStatus status)
{
    Kernel *k = nullptr;
    if (LoggerImpl *l = L(p))
        k = l->facility->kernel;
    else
        k = current();
    return k != nullptr ? statusText(*k, status) : nullptr;
}

// Severities other than error and warning are logged as information.
int levelOfSeverity(int severity)
{
    switch (severity) {
    case XU_SEV_ERROR:
        return XU_LOG_ERROR;
    case XU_SEV_WARNING:
        return XU_LOG_WARN;
    default:
        return XU_LOG_INFO;
    }
}

/* Hand what a journal collected to a logger, at levels by severity, and
 * forget it in the journal. */
XUStatus journalToLoggerSlot(XULogFacility *fp, XUJnlh jnl, const XUChar *loggerName, size_t units)
{
    LogState *f = F(fp);
    if (f == nullptr || jnl == nullptr || (loggerName == nullptr && units != 0))
        return XU_ARGERROR;
    Loggerp lp = getLoggerSlot(fp, loggerName, units);
    if (lp == nullptr)
        return XU_NOMEM;
    LoggerImpl *l = L(lp);
    try {
        std::vector<Record> records;
        size_t n = xuKernelCapturedCount(jnl);
        for (size_t i = 0; i < n; ++i) {
            const XUCapturedMessage *m = xuKernelCaptured(jnl, i);
            if (m == nullptr)
                break;
            int level = levelOfSeverity(m->severity);
            // emitLocked does no level test, so it is done here. Messages below the threshold are
            // skipped but still leave the journal with the others.
            if (level < threshold(l))
                continue;
            // The text is copied because the journal is cleared before the record is emitted.
            Record r{level, l, nullptr, nullptr, std::u16string(m->text, m->units), {}};
            // The time is that of the transfer, not of the original message.
            clock_gettime(CLOCK_REALTIME, &r.when);
            records.push_back(std::move(r));
        }
        XUStatus st = jnl->jnlClear(jnl);
        if (st != XU_OK)
            return st;
        std::shared_lock<std::shared_mutex> g(f->lock);
        for (const Record &r : records)
            emitLocked(l, r);
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus facilityDestroy(void *) { return XU_OK; } /* the kernel's own */

/* XU_LOG_LEVELS: "name=level" pairs separated by commas. */
void applyLevels(LogState *f, const char *list)
{
    std::string_view s(list);
    while (!s.empty()) {
        size_t comma = s.find(',');
        std::string_view item = s.substr(0, comma);
        // Moves on before the item is examined, so the continue statements below cannot loop on
        // the same item.
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
        // "App.xu.HTTPC=2,App=5" sets 2 on the first logger and 5 on App, making both on the way.
        // An item without "=" or with an unreadable level is skipped, and an empty name, as in
        // "=4", sets the root.
        size_t eq = item.rfind('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view name = item.substr(0, eq);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        int level = parseLevel(item.substr(eq + 1));
        if (level < 0)
            continue;
        std::u16string w = toU16(name);
        if (Loggerp l = getLoggerSlot(&f->pub, w.data(), w.size()))
            l->logSetLevel(l, level);
    }
}

} // namespace

// Returns nullptr when logging is switched off, so callers must be ready for that.
Loggerp kernelLogger(Kernel &k)
{
    return k.log != nullptr && k.log->kernelLogger != nullptr ? &k.log->kernelLogger->pub : nullptr;
}

void logInit(Kernel &k)
{
    // Without logging k.log and the table's slot stay null, and logFini then has nothing to do.
    if (k.config.noLogging)
        return;
    auto *f = new LogState();
    k.log = f;
    f->kernel = &k;
    f->pub.generic.oven = XU_GENERIC_TAG;
    f->pub.generic.name = "logging";
    f->pub.generic.destroy = facilityDestroy;
    f->pub.logGetLogger = getLoggerSlot;
    f->pub.logFindLogger = findLoggerSlot;
    f->pub.logLoggerList = loggerListSlot;
    f->pub.logAppenderList = appenderListSlot;
    f->pub.logFindAppender = findAppenderSlot;
    f->pub.logCreateAppender = createAppenderSlot;
    f->pub.logCreateLayout = createLayoutSlot;
    f->pub.logCreatePolicy = createPolicySlot;
    f->pub.logQueryConfigPath = queryConfigPathSlot;
    f->pub.logStatusText = statusTextSlot;
    f->pub.logRenderStatus = renderStatusSlot;
    f->pub.logJournalToLogger = journalToLoggerSlot;
    if (const char *t = std::getenv("XU_LOG_LEVEL")) {
        int level = parseLevel(t);
        // Level 0 and unreadable values keep the built-in default.
        if (level > 0)
            f->defaultThreshold = level;
    }
    {
        std::unique_lock<std::shared_mutex> g(f->lock);
        f->root = getLocked(f, u"");
        f->boot = newAppender(f, Kind::Boot, u"xu4aboot", u"xu4aboot");
        f->boot->active = true;
        // Added by hand because addAppender would ask for the lock this block already holds.
        f->appenders.push_back(f->boot);
        f->root->appenders.push_back(f->boot);
        f->kernelLogger = getLocked(f, u"xu.kernel");
    }
    if (const char *levels = std::getenv("XU_LOG_LEVELS"))
        applyLevels(f, levels);
    // Published last, so whoever finds the facility in the table finds it fully set up.
    k.table.logFacility = &f->pub;
}

// Takes no locks, so no thread may be logging any more; xuKernelDestroy stops the kernel threads
// before it comes here.
void logFini(Kernel &k)
{
    LogState *f = k.log;
    if (f == nullptr)
        return;
    k.table.logFacility = nullptr;
    // Each appender releases the layout and policy it took over. The two sets below hold only
    // those never handed to an appender, so nothing is released twice.
    for (Appender *a : f->appenders)
        freeAppender(a);
    for (Layout *l : f->layouts)
        destroyLayout(l);
    for (Policy *p : f->policies)
        destroyPolicy(p);
    for (auto &kv : f->loggers) {
        kv.second->tag = 0;
        delete kv.second;
    }
    delete f;
    k.log = nullptr;
}

} // namespace xuk

using namespace xuk;

// Makes an appender that stores records in memory and attaches it to the named logger, which is
// created if missing; null with 0 units means the root. Only records that pass through that logger
// or its descendants are captured.
extern "C" XUK_EXPORT XULogAppender *xuKernelCaptureAppender(XUHndlp h, const XUChar *loggerName,
                                                              size_t units)
{
    if (h == nullptr || K(h)->log == nullptr)
        return nullptr;
    auto *f = K(h)->log;
    try {
        Loggerp l = getLoggerSlot(&f->pub, loggerName, units);
        if (l == nullptr)
            return nullptr;
        Appender *a = nullptr;
        // The name may already be in use, for instance by an appender the host called "capture1";
        // the next number is then tried.
        while (a == nullptr) {
            unsigned serial;
            {
                // Released before addAppender, which takes the same lock.
                std::unique_lock<std::shared_mutex> g(f->lock);
                serial = ++f->captureSerial;
            }
            a = addAppender(f, Kind::Capture, u"CaptureAppender",
                            toU16("capture" + std::to_string(serial)));
        }
        a->active = true;
        if (l->logAttachAppender(l, &a->pub) == nullptr) {
            appenderDestroy(a);
            return nullptr;
        }
        return &a->pub;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" XUK_EXPORT size_t xuKernelRecordCount(XULogAppender *app)
{
    Appender *a = A(app);
    if (a == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(a->lock);
    return a->records.size();
}

// The record stays valid after the lock is released, because records are never removed singly and
// later ones do not move it. It goes when the appender is destroyed. An index past the end gives
// nullptr.
extern "C" XUK_EXPORT const XUCapturedRecord *xuKernelRecord(XULogAppender *app, size_t index)
{
    Appender *a = A(app);
    if (a == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> g(a->lock);
    return index < a->records.size() ? &a->records[index].pub : nullptr;
}

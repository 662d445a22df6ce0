/*
 * system_runtime.cc - the System statics that describe the platform and
 * the process: type and path separator, signals, clock ticks, page size,
 * processors, load average, the environment, runScript, and the
 * information Dictionary (the kernel's system-information texts, the
 * engine's build version and the five "host.*" options).
 *
 * The facts are the running Linux system's.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "gvtext.h"
#include "gvutf.h"
#include "objects.h"
#include "scstring.h"
#include "system_rows.h"
#include "buildinfo.h"
#include "../lang/lang_classes_ext.h"
#include "../lang/lang_util.h"

// Answers script calls about the machine and the process. Rows that return plain numbers write
// them straight into the result cell and skip the write when it is NULL, while rows that return
// text build a new object. The two Dictionary rows create the Dictionary first, fill it entry by
// entry and pass it with the last status to xuscsys::finish, so one failed entry discards the
// whole Dictionary. The environment row turns raw process bytes into text through
// appendOutsideBytes. runScript depends on the context's error tag, which it clears before
// compiling and reads afterwards.
extern char **environ;

namespace {

using xusclang::languageOf;
using xusclang::stringResult;
using xusclang::textOf;

// Room, in UTF-16 units, of the stack buffers in numberText and systemRunScript. The longest line
// runScript formats is 26 units: 16 for "compile failed: ", 2 for "0x" and 8 hex digits.
constexpr size_t kNumberUnits = 64;

XUStatus constantText(XUScriptContext *context, const XUChar *text, cVal *result)
{
    return stringResult(context, text, gvStrTLen(text), result);
}

/* One text entry of the information Dictionary from a kernel slot. */
XUStatus putSlot(XUScriptContext *context, XUScriptObject *dictionary, const XUChar *key,
                 const XUSysText &slot)
{
    return xuscsys::putText(context, dictionary, key, slot.text, slot.units);
}

/* The engine's build version: the release text its version record holds. */
XUStatus putBuildVersion(XUScriptContext *context, XUScriptObject *dictionary)
{
    // The two literals are joined by the compiler, so XU_BUILD_STAMP has to be a string literal
    // itself. The length passed below is sizeof less 1, which leaves out the terminating zero.
    static const char kRelease[] = "V6.01.01M0 " XU_BUILD_STAMP;
    XUStatus st = XU_OK;
    XUScriptObject *text =
        languageOf(context)->stringFromUTF8(context, kRelease, sizeof kRelease - 1, &st);
    if (text == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    st = languageOf(context)->dictionarySetObject(context, dictionary, u"BuildVersion", -1, text);
    // Drops the creating reference whether or not the store worked; after a successful store the
    // dictionary's own reference keeps the String alive.
    releaseObject(context, text);
    return st;
}

// Stops at the first entry that fails and returns its status. Entries stored before that stay in
// the dictionary, which the caller then releases as a whole.
XUStatus fillInformation(XUScriptContext *context, XUScriptObject *dictionary,
                         const XU_SYSINFO_S &info)
{
    const struct {
        const XUChar *key;
        const XUSysText *slot; /* NULL: the build version */
    } texts[] = {
        {u"OSName", &info.osName},       {u"OSVersion", &info.osVersion},
        {u"OSRelease", &info.osRelease}, {u"System", &info.system},
        {u"SystemType", &info.systemType}, {u"BuildVersion", nullptr},
        {u"Version", &info.version},     {u"Release", &info.release},
        {u"BuildDate", &info.buildDate}, {u"BuildTime", &info.buildTime},
        {u"OSFamily", &info.osFamily},   {u"JobId", &info.jobId},
        {u"Username", &info.username},   {u"hostname", &info.hostname},
    };
    XUStatus st = XU_OK;
    // A row without a slot takes its text from putBuildVersion, so a new entry needs either a slot
    // or that meaning of NULL.
    for (const auto &t : texts) {
        st = t.slot != nullptr ? putSlot(context, dictionary, t.key, *t.slot)
                               : putBuildVersion(context, dictionary);
        if (st != XU_OK)
            return st;
    }
    const struct {
        const XUChar *option;
        const XUChar *key;
    } options[] = {
        {u"host.cpucount", u"CPUCount"},     {u"host.cpucorecount", u"CPUCoreCount"},
        {u"host.pagesize", u"MemoryPageSize"}, {u"host.cachesize", u"CacheSize"},
        {u"host.cachelinesize", u"CacheLineSize"},
    };
    XUHndlp kernel = contextKernel(context);
    for (const auto &o : options) {
        size_t units = gvStrTLen(o.option);
        // An option the kernel does not know leaves its key out of the Dictionary. An option that
        // exists but cannot be read, by contrast, fails the whole query, so scripts can meet a
        // missing key but never a made-up zero for it.
        if (!xuOptionExists(kernel, o.option, units))
            continue;
        // The size goes in by pointer and may be changed by the call, so value and size are set
        // afresh for each option.
        uint64_t value = 0;
        size_t bytes = sizeof value;
        st = xuOptionGet(kernel, o.option, units, XU_OPT_INT, &value, &bytes);
        if (st == XU_OK)
            st = xuscsys::putUnsigned(context, dictionary, o.key, value);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

/* The number text of the default locale, without leading blanks. */
XUStatus numberText(double value, cVal *result, XUScriptContext *context)
{
    XUChar text[kNumberUnits];
    // Goes in as the buffer's room and comes back as the length of the text, which is what
    // stringResult is given.
    size_t units = kNumberUnits;
    cVal v{};
    v.doubleValue = value;
    XUStatus st = valueToText(xusclang::defaultLocale(context), v, C_DOUBLE, text, &units);
    return st == XU_OK ? stringResult(context, text, units, result) : st;
}

double loadAverage()
{
    double one = 0.0;
    // getloadavg returns the number of samples it stored, or -1 on failure. Anything but the one
    // sample asked for becomes 0.0, so a caller cannot tell an idle system from an unavailable
    // figure.
    return ::getloadavg(&one, 1) == 1 ? one : 0.0;
}

} // namespace

extern "C" XUStatus systemInformation(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                      cVal *result)
{
    XUStatus st = XU_OK;
    XUScriptObject *dictionary = languageOf(context)->newDictionary(context, &st);
    if (dictionary == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    XU_SYSINFO_S info{};
    // A failed query is not reported as an error: st is still XU_OK from the creation, so the
    // script receives an empty Dictionary.
    if (xuSystemInfoQuery(&info) == XU_OK)
        st = fillInformation(context, dictionary, info);
    return xuscsys::finish(context, dictionary, st, result);
}

extern "C" XUStatus systemType(XUScriptContext *context, XUScriptObject *, cVal *, int,
                               cVal *result)
{
    return constantText(context, u"linux", result);
}

extern "C" XUStatus systemPathSeparator(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                        cVal *result)
{
    return constantText(context, u"/", result);
}

/* sendSignal(pid, 9): kills the process. Other signals are unknown, and an
 * identifier of 0 or below would reach a whole process group. */
extern "C" XUStatus systemSendSignal(XUScriptContext *context, XUScriptObject *, cVal *args,
                                     int numargs, cVal *)
{
    if (args == nullptr || numargs < 2 || args[1].intValue != SIGKILL)
        return XU_ARGERROR;
    // Takes the low 32 bits as a signed number, so 0xffffffff becomes -1 and is turned away by the
    // next test instead of reaching kill, where -1 addresses every process the caller may signal.
    auto pid = static_cast<int32_t>(args[0].intValue & 0xffffffff);
    if (pid <= 0)
        return XU_ARGERROR;
    if (::kill(pid, SIGKILL) == 0)
        return XU_OK;
    char buffer[256];
    // errno has to be read before any other call can change it. The returned pointer is used
    // rather than buffer, because the GNU form of strerror_r may return a fixed text and leave
    // buffer untouched.
    const char *reason = ::strerror_r(errno, buffer, sizeof buffer);
    if (reason == nullptr || reason[0] == '\0')
        return scriptThrow(context, u"Could not terminate process.");
    XUStatus st = XU_OK;
    XUScriptObject *text = languageOf(context)->stringFromUTF8(
        context, reason, static_cast<XUStrSize>(std::strlen(reason)), &st);
    if (text == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    // The throw reads the String's characters, so the String is released only afterwards. The
    // status of the throw becomes the status of the row.
    st = scriptThrow(context, textOf(text)->stg);
    releaseObject(context, text);
    return st;
}

extern "C" XUStatus systemClockTicks(XUScriptContext *, XUScriptObject *, cVal *, int,
                                     cVal *result)
{
    // A constant; the system is not asked.
    if (result != nullptr)
        result->doubleValue = 1000.0;
    return XU_OK;
}

extern "C" XUStatus systemPageSize(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *result)
{
    // sysconf returns -1 on failure, which is turned into 0 rather than a huge unsigned number.
    long page = ::sysconf(_SC_PAGESIZE);
    if (result != nullptr)
        result->uintValue = page > 0 ? static_cast<XUScriptUnsigned>(page) : 0;
    return XU_OK;
}

extern "C" XUStatus systemActiveCPUCount(XUScriptContext *, XUScriptObject *, cVal *, int,
                                         cVal *result)
{
    // Counts the processors online now, so the answer can change while the process runs and is not
    // a value to cache. A failure gives 0.
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (result != nullptr)
        result->intValue = cpus > 0 ? cpus : 0;
    return XU_OK;
}

/* The system's one-minute load average. */
extern "C" XUStatus systemLoadAverage(XUScriptContext *, XUScriptObject *, cVal *, int,
                                      cVal *result)
{
    if (result != nullptr)
        result->doubleValue = loadAverage();
    return XU_OK;
}

extern "C" XUStatus systemLoadAverageText(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                          cVal *result)
{
    // Formats the same figure as systemLoadAverage, in the default locale's form, so the text need
    // not use a decimal point.
    return numberText(loadAverage(), result, context);
}

namespace xuscsys {

// Works in two passes: measures the UTF-16 length, converts into a temporary buffer from the
// context's pool, then appends that buffer to text. The three bytes E2 82 AC measure 1 unit, so 4
// bytes are allocated and one unit is appended. With no bytes, or when the allocation fails, text
// is left as it was.
XUStatus appendOutsideBytes(XUScriptContext *context, XUString *text, const char *bytes,
                            size_t count)
{
    if (count == 0)
        return XU_OK;
    auto *in = reinterpret_cast<const uint8_t *>(bytes);
    size_t units = gvUtf16LenOfUtf8(in, count);
    auto *wide = static_cast<XUChar *>(xumAlloc(context->pool, (units + 1) * sizeof(XUChar), 0));
    if (wide == nullptr)
        return XU_NOMEM;
    size_t written = 0;
    gvUtf8ToUtf16(in, count, wide, units, nullptr, &written); /* damage is replaced, not refused */
    // Appends the count the conversion reports as written, not the measured one, so no unset units
    // can enter the text.
    XUStatus st = text->extHandle->stringConcatText(text, wide, static_cast<XUStrSize>(written),
                                                    NLSCEI_UTF16);
    // Runs on success and failure alike, so the temporary buffer never outlives the call.
    xumRelease(context->pool, wide);
    return st;
}

} // namespace xuscsys

/* Every variable of the process's environment: the key is the text before
 * the first "=", the value the rest. An entry that is not UTF-8 keeps its
 * readable part, each invalid sequence made U+FFFD. */
extern "C" XUStatus systemEnvironment(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                      cVal *result)
{
    XUStatus st = XU_OK;
    XUScriptObject *dictionary = languageOf(context)->newDictionary(context, &st);
    if (dictionary == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    // The status is part of the loop condition, so a failed store ends the walk after that entry's
    // objects have been released.
    for (char **e = environ; e != nullptr && *e != nullptr && st == XU_OK; ++e) {
        XUScriptObject *entry = languageOf(context)->stringFromText(context, u"", 0, &st);
        if (entry == nullptr) {
            st = st != XU_OK ? st : XU_NOMEM;
            break;
        }
        st = xuscsys::appendOutsideBytes(context, textOf(entry), *e, std::strlen(*e));
        if (st != XU_OK) {
            releaseObject(context, entry);
            break;
        }
        const XUChar *text = textOf(entry)->stg;
        auto units = static_cast<size_t>(textOf(entry)->len);
        // Only the first "=" splits the entry. "A=b=c" finds it at 1, giving a key of 1 unit and a
        // value from 2 on, "b=c". Without any "=" the whole entry becomes the key and the value is
        // empty.
        XUStrSize equals = gvStrTChr(text, static_cast<XUStrSize>(units), u'=');
        size_t keyUnits = equals < 0 ? units : static_cast<size_t>(equals);
        size_t valueAt = equals < 0 ? units : keyUnits + 1;
        XUScriptObject *value = languageOf(context)->stringFromText(
            context, text + valueAt, static_cast<XUStrSize>(units - valueAt), &st);
        if (value != nullptr) {
            // The key still points into the entry's own characters, so the entry may be released
            // only after this call.
            st = languageOf(context)->dictionarySetObject(context, dictionary, text,
                                                    static_cast<XUStrSize>(keyUnits), value);
            releaseObject(context, value);
        } else if (st == XU_OK) {
            // A missing object without an error status would otherwise let the loop go on and drop
            // the variable silently.
            st = XU_NOMEM;
        }
        releaseObject(context, entry);
    }
    return xuscsys::finish(context, dictionary, st, result);
}

/* runScript(text): compiles the text in this context; NULL when that
 * works, else the error it left (or, without one, the failure's text). */
extern "C" XUStatus systemRunScript(XUScriptContext *context, XUScriptObject *, cVal *args,
                                    int numargs, cVal *result)
{
    XUScriptObject *source = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (source == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    /* A tag left by an earlier caught failure must not pass for this
     * compile's. */
    if (XUString *stale = context->errorTag) {
        // The field is cleared before the release, so the context never points at a released
        // String.
        context->errorTag = nullptr;
        if (stale->hdr.release != nullptr)
            stale->hdr.release(stale);
    }
    // A failed compile does not fail the row: the error travels as the returned String and the
    // row's status stays XU_OK. A failing status means only that the arguments were bad or the
    // error text could not be made.
    XUStatus compiled = context->compileText(context, textOf(source)->stg, textOf(source)->len);
    if (compiled == XU_OK)
        return XU_OK;
    XUStatus st = XU_OK;
    XUScriptObject *text = nullptr;
    if (context->errorTag != nullptr) {
        text = languageOf(context)->createString(context, context->errorTag, &st);
    } else {
        // No tag was left, so the text is made from the status number: a status of 5 gives
        // "compile failed: 0x00000005".
        XUChar line[kNumberUnits];
        size_t units = 0;
        st = xuFormatToBuffer(nullptr, u"compile failed: 0x%08X", 0, line, kNumberUnits, &units,
                              static_cast<unsigned>(compiled));
        if (st == XU_OK)
            text = languageOf(context)->stringFromText(context, line, static_cast<XUStrSize>(units), &st);
    }
    if (text == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    return xuscsys::handOut(context, text, result);
}

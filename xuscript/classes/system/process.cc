/*
 * process.cc - System.launch and addLaunchValue, the Process class record
 * with its destructor, and the process-wide list of launched processes.
 *
 * The list is published under the kernel option "xuscript.activeProcesses"
 * and used by every engine of the process. It is made and published under
 * a process-wide mutex with a second look inside it, so two first launches
 * make one list. Every use of the list (a launch, an exit callback) holds
 * that mutex shared, and the teardown holds it exclusively while it takes
 * the list down from the option: once the option is gone, no launch or
 * callback still works on the list, and none finds it again.
 *
 * The launcher gets the command text whole and splits it itself; it never
 * runs a shell. A launch value row sets "name=value" in the child's
 * environment, the extra rows after the others; a row without "value"
 * removes the name.
 */
#include "engine.h"
#include "objects.h"
#include "lock_event.h"
#include "process.h"
#include "system_rows.h"
#include "../lang/lang_util.h"

#include <mutex>
#include <shared_mutex>

namespace {

using xusclang::isA;
using xusclang::languageOf;
using xusclang::textOf;

constexpr XUChar kListOption[] = u"xuscript.activeProcesses";
constexpr size_t kListOptionUnits = 24;
constexpr XUChar kLauncherName[] = u"xuels";
constexpr size_t kLauncherUnits = 5;
constexpr const char *kListLockName = "XUScript processList lock";
constexpr const char *kProcessObjectName = "xuscript.lang.Process";
constexpr XUScriptUnsigned kListCapacity = 10;
constexpr uint32_t kLaunchFlags = 4;

static_assert(sizeof kListOption / sizeof kListOption[0] - 1 == kListOptionUnits);

/* Guards the list's publication and every use of a published list. */
std::shared_mutex g_listLife;

XUScriptProcess *asProcess(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptProcess *>(object);
}

/* The published list: XU_OK, XU_OPTUNDEFINED or the option's failure. */
XUStatus readList(XUHndlp kernel, XUScriptProcessList **list)
{
    *list = nullptr;
    size_t bytes = sizeof *list;
    XUStatus st = xuOptionGet(kernel, kListOption, kListOptionUnits, XU_OPT_BYTES, list, &bytes);
    if (st == XU_OK && *list == nullptr)
        st = XU_OPTUNDEFINED;
    return st;
}

/* Undoes a list in reverse order of making: the Processes before the
 * launcher whose handles they hold. */
void destroyList(XUScriptProcessList *list, XUPoolh pool)
{
    XUScriptContext *context = list->listContext;
    if (context != nullptr && list->processes != nullptr)
        releaseObject(context, list->processes);
    if (context != nullptr)
        context->destroyContext(context);
    if (list->launcher != nullptr)
        xuObjectDestroy(list->launcher);
    if (list->listLock != nullptr)
        xutLockDestroy(list->listLock);
    xumRelease(pool, list);
}

/* Makes and publishes the list; the caller holds g_listLife exclusively. */
XUStatus makeList(XUScriptContext *context, XUHndlp kernel)
{
    XUScriptHandle engine = context->scriptHandle;
    XUPoolh pool = engine->extensionPool;
    auto *list = static_cast<XUScriptProcessList *>(
        xumAlloc(pool, sizeof(XUScriptProcessList), XU_MEM_ZERO));
    if (list == nullptr)
        return XU_NOMEM;
    XUStatus st = XU_NOMEM;
    list->launcher = xuExtensionLoad(kernel, kLauncherName, kLauncherUnits, nullptr);
    if (list->launcher != nullptr)
        list->listContext = engine->createContext(engine, nullptr, pool);
    if (list->listContext != nullptr) {
        list->processes = languageOf(list->listContext)->newObjArray(list->listContext,
                                                                     kListCapacity, &st);
        if (list->processes == nullptr && st == XU_OK)
            st = XU_NOMEM;
    }
    if (list->processes != nullptr) {
        XULockCreateParms parms{};
        parms.kind1 = 1;
        list->listLock = xuLockCreate(kernel, &parms, nullptr, kListLockName);
        st = list->listLock != nullptr ? XU_OK : XU_NOMEM;
    }
    if (st == XU_OK)
        st = xuOptionSet(kernel, kListOption, kListOptionUnits, XU_OPT_SCOPE_PROCESS, XU_OPT_BYTES,
                         &list, sizeof list, 0, 0);
    if (st != XU_OK)
        destroyList(list, pool);
    return st;
}

/* The published list, made when there is none, with g_listLife held shared
 * in life for as long as the caller uses it. */
XUStatus useList(XUScriptContext *context, std::shared_lock<std::shared_mutex> &life,
                 XUScriptProcessList **list)
{
    XUHndlp kernel = contextKernel(context);
    for (;;) {
        life = std::shared_lock<std::shared_mutex>(g_listLife);
        XUStatus st = readList(kernel, list);
        if (st != XU_OPTUNDEFINED)
            return st;
        life.unlock();
        std::unique_lock<std::shared_mutex> make(g_listLife);
        st = readList(kernel, list);
        if (st == XU_OPTUNDEFINED)
            st = makeList(context, kernel);
        if (st != XU_OK)
            return st;
        /* Published: look again under the shared hold. */
    }
}

/* The list lock, held for the scope. */
class ListLock {
public:
    explicit ListLock(XULockh lock) : lock_(lock) { xutLockGet(lock_, XU_LOCK_EXCLUSIVE, TRUE); }
    ~ListLock() { release(); }
    XUStatus release()
    {
        XUStatus st = lock_ != nullptr ? xutLockRelease(lock_) : XU_OK;
        lock_ = nullptr;
        return st;
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    XULockh lock_;
};

/* ------------------------------------------------------- value rows */

/* The rows of a value list in one zeroed block of the context's pool, or
 * NULL for an absent or empty list. An element must be a Dictionary with
 * a String under "name"; "value", when there, must be a String. */
XUStatus fillRows(XUScriptContext *context, XUScriptObject *array, LSLaunchValue **rows,
                  uint32_t *count)
{
    *rows = nullptr;
    *count = 0;
    auto *items = reinterpret_cast<XUScriptObjectArray *>(array);
    if (items == nullptr || items->count == 0)
        return XU_OK;
    if (items->count > UINT32_MAX)
        return XU_ARGERROR;
    XUScriptLanguagePackage *lang = languageOf(context);
    auto *block = static_cast<LSLaunchValue *>(
        xumAlloc(context->pool, sizeof(LSLaunchValue) * items->count, XU_MEM_ZERO));
    if (block == nullptr)
        return XU_NOMEM;
    auto **elements = static_cast<XUScriptObject **>(items->theArray);
    for (XUScriptUnsigned i = 0; i < items->count; ++i) {
        XUScriptObject *element = elements[i];
        XUScriptObject *name = nullptr;
        XUScriptObject *value = nullptr;
        bool ok = isA(context, element, XUSC_CLASS_DICTIONARY) &&
                  lang->dictionaryGetObject(element, u"name", 4, &name) &&
                  isA(context, name, XUSC_CLASS_STRING);
        if (ok && lang->dictionaryGetObject(element, u"value", 5, &value))
            ok = value == nullptr || isA(context, value, XUSC_CLASS_STRING);
        if (!ok) {
            xumRelease(context->pool, block);
            return XU_ARGERROR;
        }
        block[i].nameText = textOf(name)->stg;
        block[i].nameLength = static_cast<uint32_t>(textOf(name)->len);
        if (value != nullptr) {
            block[i].valueText = textOf(value)->stg;
            block[i].valueLength = static_cast<uint32_t>(textOf(value)->len);
        }
    }
    *rows = block;
    *count = static_cast<uint32_t>(items->count);
    return XU_OK;
}

void freeRows(XUScriptContext *context, LSLaunchValue *rows)
{
    if (rows != nullptr)
        xumRelease(context->pool, rows);
}

/* "error" and "errorMessage" of a launch the launcher refused; the status
 * goes in widened with its sign. */
XUStatus noteFailure(XUScriptContext *context, XUScriptObject *result, XUStatus failure)
{
    xuscsys::putUnsigned(context, result, u"error", static_cast<uint64_t>(int64_t{failure}));
    XUNlsLocale *locale = xusclang::defaultLocale(context);
    if (locale == nullptr || locale->localeMessageText == nullptr)
        return XU_NOTSUPPORTED;
    const XUChar *text = nullptr;
    XUStatus st = locale->localeMessageText(locale, failure, &text, 0, 0);
    if (st != XU_OK)
        return st;
    return xuscsys::putText(context, result, u"errorMessage", text, gvStrTLen(text));
}

/* Steps of a launch once the list is in use: the Process, its rows and the
 * launcher's answer, recorded in result. */
XUStatus launchInList(XUScriptContext *context, XUScriptProcessList *list, XUScriptObject *command,
                      XUScriptObject *values, XUScriptObject *extra, XUScriptObject *result)
{
    XUScriptContext *home = list->listContext;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus st = XU_OK;
    XUScriptObject *process = newObject(home, &processClass, nullptr, 0, u"()v", FALSE, &st);
    if (process == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    st = newEvent(home, FALSE, FALSE, &asProcess(process)->exitEvent, FALSE);
    LSLaunchParms parms{};
    LSLaunchValue *rows = nullptr;
    LSLaunchValue *extraRows = nullptr;
    if (st == XU_OK)
        st = fillRows(context, values, &rows, &parms.valueCount);
    if (st == XU_OK)
        st = fillRows(context, extra, &extraRows, &parms.extraValueCount);
    if (st != XU_OK) {
        freeRows(context, rows);
        releaseObject(home, process);
        return st;
    }
    parms.command = textOf(command)->stg;
    parms.values = rows;
    parms.extraValues = extraRows;
    parms.notifyData = process;
    parms.notifyKind = LS_NOTIFY_CALLBACK;
    parms.exitCallback = processExitCallback;
    parms.launchFlags = kLaunchFlags;

    /* Listed before the lock goes: a process that ends at once is reported
     * only after its Process is in the list. */
    ListLock lock(list->listLock);
    auto *launcher = static_cast<XUElsExt *>(list->launcher);
    XUStatus launched = launcher->lsLaunch(launcher, &parms, kProcessObjectName, nullptr,
                                           &asProcess(process)->processHandle);
    freeRows(context, rows);
    freeRows(context, extraRows);
    if (launched == XU_NOMEM || launched == XU_ARGERROR) {
        lock.release();
        asProcess(process)->processHandle = nullptr;
        releaseObject(home, process);
        return launched;
    }
    if (launched == XU_OK) {
        lang->arrayAddObj(home, list->processes, process);
        lang->dictionarySetObject(context, result, u"process", 7, process);
    } else {
        st = noteFailure(context, result, launched);
    }
    releaseObject(home, process);
    return st;
}

XUStatus processDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptProcess *process = asProcess(object);
    if (process->exitEvent != nullptr)
        releaseObject(context, process->exitEvent);
    process->exitEvent = nullptr;
    if (process->processHandle != nullptr)
        xuObjectDestroy(process->processHandle); /* the launcher's lsProcessDestroy */
    process->processHandle = nullptr;
    return XU_OK;
}

#define S(text_) u"lxuscript.lang." text_ u";"

XUScriptFunction processMethods[] = {
    {XUScriptDestructorName, u"()v", processDestroy},
    {u"running", u"()b", processRunning},
    {u"exitEvent", u"()" S("Event"), processExitEventRow},
    {u"waitForExit", u"(u)b", processWaitForExitTimed},
    {u"waitForExit", u"()v", processWaitForExit},
    {u"exitCode", u"()u", processExitCode},
    {u"terminate", u"()v", processTerminate},
    {u"readOutput", u"(b)" S("String"), processReadStream},
    {u"readOutput", u"(i)" S("String"), processReadOutputTimed},
    {u"waitForExit", u"()" S("String"), processWaitForOutput},
};

XUScriptFunction processStatics[] = {
    {u"information", u"()" S("Dictionary"), processInformation},
    {u"information", u"(i)" S("Dictionary"), processInformationOf},
    {u"identifier", u"()u", processIdentifier},
};

#undef S

XUScriptClassNativeMember processMembers[] = {
    {u"XUScriptEvent *", u"exitEvent", C_OBJECT, u"xuscript.lang.Event"},
    {u"LSProcessp", u"processHandle", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass processClass = {
    u"Process",
    nullptr,
    nullptr,
    0,
    processMethods,
    XUSC_ROW_COUNT(processMethods),
    processStatics,
    XUSC_ROW_COUNT(processStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptProcess)),
    u"XUScriptProcess",
    processMembers,
};

/* ---------------------------------------------------------- the statics */

extern "C" XUStatus systemLaunch(XUScriptContext *context, XUScriptObject *, cVal *args,
                                 int numargs, cVal *result)
{
    XUScriptObject *command = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (command == nullptr || textOf(command)->stg == nullptr)
        return XU_ARGERROR;
    XUScriptObject *values = numargs >= 2 ? args[1].objectValue : nullptr;
    XUScriptObject *extra = numargs >= 3 ? args[2].objectValue : nullptr;

    std::shared_lock<std::shared_mutex> life;
    XUScriptProcessList *list = nullptr;
    XUStatus st = useList(context, life, &list);
    if (st != XU_OK)
        return st;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *outcome = lang->newDictionary(context, &st);
    if (outcome == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    lang->autorelObject(context, outcome);
    if (result != nullptr)
        result->objectValue = outcome;
    return launchInList(context, list, command, values, extra, outcome);
}

extern "C" XUStatus systemAddLaunchValue(XUScriptContext *context, XUScriptObject *, cVal *args,
                                         int numargs, cVal *)
{
    if (args == nullptr || numargs < 3 || args[0].objectValue == nullptr ||
        args[1].objectValue == nullptr)
        return XU_ARGERROR;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus st = XU_OK;
    XUScriptObject *row = lang->newDictionary(context, &st);
    if (row == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    st = lang->dictionarySetObject(context, row, u"name", 4, args[1].objectValue);
    if (st == XU_OK && args[2].objectValue != nullptr)
        st = lang->dictionarySetObject(context, row, u"value", 5, args[2].objectValue);
    if (st == XU_OK)
        st = lang->arrayAddObj(context, args[0].objectValue, row);
    releaseObject(context, row);
    return st;
}

/* --------------------------------------------- the launcher's callback */

extern "C" XUStatus processExitCallback(LSProcessp handle)
{
    std::shared_lock<std::shared_mutex> life(g_listLife);
    XUScriptProcessList *list = nullptr;
    XUStatus st = readList(xuKernel, &list);
    if (st != XU_OK)
        return st; /* the engine has been released: nobody waits any more */
    XUScriptContext *home = list->listContext;
    auto *items = reinterpret_cast<XUScriptObjectArray *>(list->processes);
    ListLock lock(list->listLock);
    auto **elements = static_cast<XUScriptObject **>(items->theArray);
    for (XUScriptUnsigned i = 0; i < items->count; ++i) {
        XUScriptObject *object = elements[i];
        if (object == nullptr || asProcess(object)->processHandle != handle)
            continue;
        /* Our own reference keeps the Process until its Event is posted. */
        retainObject(object);
        languageOf(home)->arrayRemoveObj(home, list->processes, static_cast<uint32_t>(i));
        auto *event = reinterpret_cast<XUScriptEvent *>(asProcess(object)->exitEvent);
        if (event != nullptr && event->event != nullptr)
            xutEventPost(event->event, 0);
        releaseObject(home, object);
        break;
    }
    return lock.release();
}

extern "C" void systemReleaseActiveProcesses(void)
{
    XUHndlp kernel = xuKernel;
    if (kernel == nullptr)
        return;
    XUScriptProcessList *list = nullptr;
    {
        std::unique_lock<std::shared_mutex> life(g_listLife);
        if (readList(kernel, &list) != XU_OK)
            return;
        /* Gone from the option first: a late callback finds no list. */
        xuOptionDelete(kernel, kListOption, kListOptionUnits);
    }
    XUPoolh pool = list->listContext != nullptr ? list->listContext->pool : nullptr;
    if (pool != nullptr)
        destroyList(list, pool);
}

/*
 * thread_manager.cc - the thread manager of a script context: the list of
 * the Threads the context started, its lock and events, and the manager
 * thread that waits for listed Threads to end and reaps them. Stopping the
 * manager cancels every listed Thread and joins it before anything the
 * Threads use is freed.
 */
#include "engine.h"
#include "objects.h"
#include "lock_event.h"
#include "thread.h"
#include "../lang/lang_util.h"

#include <vector>

namespace {

constexpr const char *kListLockName = "XUScript Thread List Lock";
constexpr const char *kNewThreadName = "XUScript new thread event";
constexpr const char *kStopName = "XUScript thread manager stop event";
constexpr const char *kCompleteName = "XUScript thread manager complete event";
constexpr const char *kManagerName = "xuscript thread manager";
constexpr uint32_t kScriptThreadFlags = 0x80000000u;
constexpr XUScriptUnsigned kListCapacity = 10;
constexpr uint32_t kPollMs = 50;

using xusclang::languageOf;

XUScriptObjectArray *listOf(XUScriptContext *context)
{
    return static_cast<XUScriptObjectArray *>(context->threadManager[XUSC_TM_LIST]);
}
XULockh listLockOf(XUScriptContext *context)
{
    return static_cast<XULockh>(context->threadManager[XUSC_TM_LIST_LOCK]);
}
XUEventh eventAt(XUScriptContext *context, int slot)
{
    return static_cast<XUEventh>(context->threadManager[slot]);
}

XUScriptThread *asThread(XUScriptObject *object) { return reinterpret_cast<XUScriptThread *>(object); }

XULockh threadLockOf(XUScriptThread *thread)
{
    return thread->lock != nullptr ? reinterpret_cast<XUScriptLock *>(thread->lock)->lock : nullptr;
}

/* Waits until the event is posted. A stop request on the waiting task cuts
 * a wait short, so the wait is repeated: nothing may be freed before the
 * event is really posted. */
void waitPosted(XUTaskh task, XUEventh event)
{
    if (task == nullptr || event == nullptr)
        return;
    while (!xuscEventPosted(event)) {
        uint64_t index = 0;
        XUStatus status = xutTaskWait(task, 1, &event, &index, TRUE, XU_WAIT_FOREVER);
        if (status != XU_OK && status != XU_TIMEOUT)
            xutTaskWait(task, 0, nullptr, &index, FALSE, kPollMs);
    }
}

/* Threads taken off the list; released once the list lock is given back,
 * since a last release runs destructors that must not find it held. */
class Reaped {
public:
    explicit Reaped(XUScriptContext *context) : context_(context) {}
    ~Reaped() { releaseAll(); }
    Reaped(const Reaped &) = delete;
    Reaped &operator=(const Reaped &) = delete;
    void add(XUScriptObject *object)
    {
        try {
            objects_.push_back(object);
        } catch (...) {
            releaseObject(context_, object); /* no room: at once, still correct */
        }
    }
    void releaseAll()
    {
        for (XUScriptObject *object : objects_)
            releaseObject(context_, object);
        objects_.clear();
    }

private:
    XUScriptContext *context_;
    std::vector<XUScriptObject *> objects_;
};

/* Removes the Thread at index from the list, drops its kernel handle and
 * posts its exit events. The caller holds the list lock. */
void reapThread(XUScriptContext *context, uint32_t index, Reaped &reaped)
{
    XUScriptObjectArray *list = listOf(context);
    auto *object = static_cast<XUScriptObject **>(list->theArray)[index];
    XUScriptThread *thread = asThread(object);
    retainObject(object);
    languageOf(context)->arrayRemoveObj(context, &list->object, index);

    XULockh lock = threadLockOf(thread);
    if (lock != nullptr)
        xutLockGet(lock, XU_LOCK_EXCLUSIVE, TRUE);
    if (thread->thread != nullptr) {
        xutThreadDestroy(thread->thread);
        thread->thread = nullptr;
    }
    auto *exits = reinterpret_cast<XUScriptObjectArray *>(thread->exitEvents);
    if (exits != nullptr) {
        auto **items = static_cast<XUScriptObject **>(exits->theArray);
        for (XUScriptUnsigned i = 0; i < exits->count; ++i) {
            XUEventh handle = threadEventHandle(items[i]);
            if (handle != nullptr)
                xutEventPost(handle, 0);
        }
    }
    if (lock != nullptr)
        xutLockRelease(lock);
    reaped.add(object);
}

/* Reaps every listed Thread that has ended; with handles, the end events of
 * the others are appended there. The caller holds the list lock. */
void reapEnded(XUScriptContext *context, XUEventh *handles, size_t *count, Reaped &reaped)
{
    XUScriptObjectArray *list = listOf(context);
    uint32_t i = 0;
    while (i < list->count) {
        XUScriptThread *thread = asThread(static_cast<XUScriptObject **>(list->theArray)[i]);
        XUEventh end = threadEventHandle(thread->completeEvent);
        if (end == nullptr || xuscEventPosted(end)) {
            reapThread(context, i, reaped);
            continue;
        }
        if (handles != nullptr)
            handles[(*count)++] = end;
        ++i;
    }
}

/* Cancels every listed Thread, waits for each to end and reaps them all. */
void cancelAndJoinAll(XUScriptContext *context, XUTaskh task)
{
    XULockh listLock = listLockOf(context);
    std::vector<XUScriptObject *> threads;
    xutLockGet(listLock, XU_LOCK_EXCLUSIVE, TRUE);
    XUScriptObjectArray *list = listOf(context);
    try {
        for (XUScriptUnsigned i = 0; i < list->count; ++i)
            threads.push_back(static_cast<XUScriptObject **>(list->theArray)[i]);
    } catch (...) {
        threads.clear();
    }
    xutLockRelease(listLock);

    if (threads.empty() && list->count > 0) {
        /* No room for a copy: one at a time, straight from the list. */
        for (;;) {
            xutLockGet(listLock, XU_LOCK_EXCLUSIVE, TRUE);
            XUScriptObject *first =
                list->count > 0 ? static_cast<XUScriptObject **>(list->theArray)[0] : nullptr;
            xutLockRelease(listLock);
            if (first == nullptr)
                return;
            XUScriptThread *thread = asThread(first);
            if (XUEventh cancel = threadEventHandle(thread->cancelEvent))
                xutEventPost(cancel, 0);
            waitPosted(task, threadEventHandle(thread->completeEvent));
            Reaped reaped(context);
            xutLockGet(listLock, XU_LOCK_EXCLUSIVE, TRUE);
            reapEnded(context, nullptr, nullptr, reaped);
            xutLockRelease(listLock);
        }
    }

    /* All cancelled first, so that they wind down together. */
    for (XUScriptObject *object : threads)
        if (XUEventh cancel = threadEventHandle(asThread(object)->cancelEvent))
            xutEventPost(cancel, 0);
    for (XUScriptObject *object : threads)
        waitPosted(task, threadEventHandle(asThread(object)->completeEvent));
    Reaped reaped(context);
    xutLockGet(listLock, XU_LOCK_EXCLUSIVE, TRUE);
    reapEnded(context, nullptr, nullptr, reaped);
    xutLockRelease(listLock);
}

/* The manager thread: one wait on the end events of the listed Threads and
 * its two control events, a reap after each wake-up. */
XUStatus threadManagerBody(void *argument)
{
    auto *context = static_cast<XUScriptContext *>(argument);
    XUHndlp kernel = contextKernel(context);
    XUTaskh task = xuscWaitTask(kernel);
    XULockh listLock = listLockOf(context);
    XUEventh newThread = eventAt(context, XUSC_TM_NEW);
    XUEventh stop = eventAt(context, XUSC_TM_STOP);

    while (!xuscEventPosted(stop)) {
        Reaped reaped(context);
        xutLockGet(listLock, XU_LOCK_EXCLUSIVE, TRUE);
        size_t room = static_cast<size_t>(listOf(context)->count) + 2;
        auto *handles =
            static_cast<XUEventh *>(xumAlloc(context->pool, sizeof(XUEventh) * room, XU_MEM_ZERO));
        uint64_t index = 0;
        if (handles != nullptr) {
            size_t count = 0;
            handles[count++] = newThread;
            handles[count++] = stop;
            reapEnded(context, handles, &count, reaped);
            xutLockRelease(listLock);
            reaped.releaseAll();
            /* Failures are not fatal: the list is read again next pass. */
            xutTaskWait(task, count, handles, &index, FALSE, XU_WAIT_FOREVER);
            xutEventClear(newThread);
            xumRelease(context->pool, handles);
        } else {
            reapEnded(context, nullptr, nullptr, reaped);
            xutLockRelease(listLock);
            reaped.releaseAll();
            xutTaskWait(task, 0, nullptr, &index, FALSE, kPollMs);
        }
    }

    cancelAndJoinAll(context, task);
    return XU_OK;
}

} // namespace

extern "C" XUEventh threadEventHandle(XUScriptObject *event)
{
    return event != nullptr ? reinterpret_cast<XUScriptEvent *>(event)->event : nullptr;
}

extern "C" XUStatus threadManagerEnsureRunning(XUScriptContext *context)
{
    if (context->threadManager[XUSC_TM_THREAD] != nullptr)
        return XU_OK;
    XUHndlp kernel = contextKernel(context);
    if (kernel == nullptr)
        return XU_FAILED;
    xutEventClear(eventAt(context, XUSC_TM_STOP));
    xutEventClear(eventAt(context, XUSC_TM_COMPLETE));
    XUThreadCreateParms parms{};
    parms.entry = threadManagerBody;
    parms.arg = context;
    parms.endEvent = eventAt(context, XUSC_TM_COMPLETE);
    parms.flags = kScriptThreadFlags;
    XUThreadh manager = xuThreadCreate(kernel, &parms, nullptr, kManagerName);
    if (manager == nullptr)
        return XU_FAILED;
    context->threadManager[XUSC_TM_THREAD] = manager;
    return XU_OK;
}

extern "C" XUStatus threadManagerStart(XUScriptContext *context)
{
    if (context == nullptr)
        return XU_ARGERROR;
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr || lang->newObjArray == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *list = lang->newObjArray(context, kListCapacity, &status);
    if (list == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    context->threadManager[XUSC_TM_LIST] = list;

    XUHndlp kernel = contextKernel(context);
    if (kernel == nullptr)
        return XU_NOMEM;
    XULockCreateParms lockParms{};
    context->threadManager[XUSC_TM_LIST_LOCK] =
        xuLockCreate(kernel, &lockParms, nullptr, kListLockName);
    if (context->threadManager[XUSC_TM_LIST_LOCK] == nullptr)
        return XU_NOMEM;
    const struct {
        int slot;
        const char *name;
    } events[] = {{XUSC_TM_NEW, kNewThreadName},
                  {XUSC_TM_STOP, kStopName},
                  {XUSC_TM_COMPLETE, kCompleteName}};
    for (const auto &e : events) {
        XUEventCreateParms parms{};
        context->threadManager[e.slot] = xuEventCreate(kernel, &parms, nullptr, e.name);
        if (context->threadManager[e.slot] == nullptr)
            return XU_NOMEM;
    }
    /* The manager thread itself waits for the first start. */
    context->threadManager[XUSC_TM_THREAD] = nullptr;
    return XU_OK;
}

extern "C" void threadManagerStop(XUScriptContext *context)
{
    if (context == nullptr)
        return;
    XUTaskh task = xuscWaitTask(contextKernel(context));
    auto manager = static_cast<XUThreadh>(context->threadManager[XUSC_TM_THREAD]);
    if (manager != nullptr) {
        xutEventPost(eventAt(context, XUSC_TM_STOP), 0);
        /* Joined without limit: the manager still reads the list and the
         * events freed below. */
        waitPosted(task, eventAt(context, XUSC_TM_COMPLETE));
        xutThreadDestroy(manager);
        context->threadManager[XUSC_TM_THREAD] = nullptr;
    } else if (listOf(context) != nullptr && listLockOf(context) != nullptr &&
               listOf(context)->count > 0) {
        cancelAndJoinAll(context, task);
    }

    if (auto *list = static_cast<XUScriptObject *>(context->threadManager[XUSC_TM_LIST]))
        releaseObject(context, list);
    context->threadManager[XUSC_TM_LIST] = nullptr;
    if (XULockh lock = listLockOf(context))
        xutLockDestroy(lock);
    context->threadManager[XUSC_TM_LIST_LOCK] = nullptr;
    for (int slot : {XUSC_TM_NEW, XUSC_TM_STOP, XUSC_TM_COMPLETE}) {
        if (XUEventh event = eventAt(context, slot))
            xutEventDestroy(event);
        context->threadManager[slot] = nullptr;
    }
}

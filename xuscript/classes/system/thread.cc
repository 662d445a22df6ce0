/*
 * thread.cc - the Thread class of xuscript.lang: an object's method run on
 * a kernel thread in a script context of its own, with the Thread and one
 * argument as parameters. A started Thread is held by its starter's thread
 * list until the manager reaps it, so a running Thread is never freed;
 * cancellation posts the Thread's cancel event, which the body's context
 * watches in its waits and between statements.
 */
#include "engine.h"
#include "objects.h"
#include "lock_event.h"
#include "thread.h"
#include "../lang/lang_util.h"

#include <cmath>
#include <string>

#include "gvmisc.h"

namespace {

using xusclang::languageOf;
using xusclang::setBoolean;

// Builds, starts, watches and ends script threads. The constructor resolves the method to run and
// creates the events, storage and lock the object keeps for life; start then makes a separate
// context, lists the Thread with its starter's manager and creates the kernel thread, which enters
// threadBody. State is read from events rather than flags: the body posts startedEvent, and
// completeEvent is given to the kernel as the thread's end event. The Thread's lock guards its
// handle, its starting mark and the exit events, while the manager's list lock covers listing and
// creation. A Thread can be started again once its handle has been cleared.
constexpr const char *kThreadName = "xuscript thread";
constexpr uint32_t kScriptThreadFlags = 0x80000000u;
// The target's method must have exactly this form: it takes the Thread and one Object and returns
// nothing. threadBody fills its two parameters in the same order, so the two have to change
// together.
constexpr XUChar kBodySignature[] = u"(lxuscript.lang.Thread;lxuscript.lang.Object;)v";

XUTaskh currentTask(XUScriptContext *context)
{
    XUHndlp kernel = contextKernel(context);
    // NULL means that the caller is not on a kernel task, or that the kernel does not offer the
    // query. threadId and threadInThread both build on this.
    return kernel != nullptr && kernel->xuTaskCurrent != nullptr ? kernel->xuTaskCurrent(kernel)
                                                                 : nullptr;
}

XUTaskh waitTask(XUScriptContext *context) { return xuscWaitTask(contextKernel(context)); }

XUScriptThread *asThread(XUScriptObject *object) { return reinterpret_cast<XUScriptThread *>(object); }

bool posted(XUScriptObject *event) { return xuscEventPosted(threadEventHandle(event)); }

void clearEvent(XUScriptObject *event)
{
    if (XUEventh handle = threadEventHandle(event))
        xutEventClear(handle);
}

bool running(XUScriptThread *thread)
{
    // A new Thread has neither event posted and a finished one has both, so both count as not
    // running. Between start and the body's first step the answer is also false; the starting mark
    // and the handle cover that gap.
    return posted(thread->startedEvent) && !posted(thread->completeEvent);
}

/* The Thread's own lock, held for the scope. */
class ThreadLock {
public:
    // The constructor cannot return an error, so the outcome is kept for status(). A Thread
    // without a lock object gives XU_FAILED.
    explicit ThreadLock(XUScriptThread *thread)
        : lock_(thread->lock != nullptr ? reinterpret_cast<XUScriptLock *>(thread->lock)->lock
                                        : nullptr)
    {
        status_ = lock_ != nullptr ? xutLockGet(lock_, XU_LOCK_EXCLUSIVE, TRUE) : XU_FAILED;
    }
    ~ThreadLock()
    {
        // Releases only what was really obtained.
        if (status_ == XU_OK)
            xutLockRelease(lock_);
    }
    // A copy would release the same lock a second time.
    ThreadLock(const ThreadLock &) = delete;
    ThreadLock &operator=(const ThreadLock &) = delete;
    XUStatus status() const { return status_; }

private:
    XULockh lock_;
    XUStatus status_;
};

/* ------------------------------------------------------ construction */

XUStatus newPlainEvent(XUScriptContext *context, XUScriptObject **slot)
{
    return newEvent(context, FALSE, FALSE, slot, FALSE);
}

// Each object goes into its slot as soon as it exists. If a later step fails, the filled slots are
// exactly what threadDestroy has to release, and it skips the ones still NULL.
XUStatus threadCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *)
{
    if (context == nullptr || args == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUScriptThread *thread = asThread(object);
    XUScriptObject *target = args[0].objectValue;
    XUScriptObject *name = args[1].objectValue;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptClass *stringClass = lang->package.classes[XUSC_CLASS_STRING];
    if (target == nullptr || name == nullptr || !instanceOf(name, stringClass))
        return XU_ARGERROR;
    XUString *methodName = &reinterpret_cast<XUScriptString *>(name)->string;
    if (methodName->len <= 0)
        return XU_ARGERROR;

    // Retained before the method lookup, so the slot holds a reference of its own even when the
    // lookup fails and the destructor releases it.
    retainObject(target);
    thread->target = target;

    XUString signature;
    // Wraps the constant as a string for the lookup. Its length is the array's bytes divided by 2,
    // less the terminating zero.
    context->xustring->stringInitStatic(context->xustring, &signature, nullptr, kBodySignature,
                                        static_cast<XUStrSize>(sizeof kBodySignature / 2 - 1));
    // Resolved once, here, and used by every later start. A wrong name or form therefore fails the
    // construction instead of surfacing on the new thread.
    thread->method = findMethod(target, nullptr, methodName, &signature);
    if (thread->method == nullptr)
        return XU_ARGERROR;

    XUStatus status = newPlainEvent(context, &thread->startedEvent);
    if (status == XU_OK)
        status = newPlainEvent(context, &thread->completeEvent);
    if (status != XU_OK)
        return status;
    thread->localStorage = lang->newDictionary(context, &status);
    if (thread->localStorage == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    thread->exitEvents = lang->newObjArray(context, 2, &status);
    if (thread->exitEvents == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // The flags answer the two "b" of the Lock constructor's signature "(bb)v", so their number
    // and order must match it.
    cVal flags[2] = {};
    flags[0].boolValue = TRUE;
    flags[1].boolValue = FALSE;
    thread->lock = newObject(context, lang->package.classes[XUSC_CLASS_LOCK], flags, 2, u"(bb)v",
                             FALSE, &status);
    if (thread->lock == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    return newPlainEvent(context, &thread->cancelEvent);
}

XUStatus threadDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptThread *thread = asThread(object);
    // Refuses before anything is released, since the body still uses the target, the events and
    // the storage.
    if (running(thread))
        return XU_ARGERROR;
    XUScriptObject **owned[] = {&thread->target,     &thread->startedEvent, &thread->completeEvent,
                                &thread->localStorage, &thread->exitEvents, &thread->lock,
                                &thread->cancelEvent};
    for (XUScriptObject **slot : owned) {
        // The slot is cleared after the release, so a second pass would find nothing left to
        // release.
        if (*slot != nullptr)
            releaseObject(context, *slot);
        *slot = nullptr;
    }
    /* A listed Thread is reaped before its last release; kept for safety. */
    if (thread->thread != nullptr)
        xutThreadDestroy(thread->thread);
    thread->thread = nullptr;
    return XU_OK;
}

/* ------------------------------------------------------------ queries */

XUStatus threadIsRunning(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    setBoolean(result, running(asThread(object)));
    return XU_OK;
}

XUStatus threadIsComplete(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    setBoolean(result, posted(asThread(object)->completeEvent));
    return XU_OK;
}

XUStatus threadLocalStorage(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    // Hands out the Thread's own Dictionary without taking a new reference. The body empties it
    // when the method ends, so results left there are gone after the run.
    if (result != nullptr)
        result->objectValue = asThread(object)->localStorage;
    return XU_OK;
}

XUStatus threadCancel(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUEventh cancel = threadEventHandle(asThread(object)->cancelEvent);
    // Only posts the event and does not wait for the body to stop. A cancel sent before start has
    // no effect, because start clears the event.
    return cancel != nullptr ? xutEventPost(cancel, 0) : XU_FAILED;
}

XUStatus threadCancelled(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    // Remains true after the body has ended, until a new start clears the event.
    setBoolean(result, posted(asThread(object)->cancelEvent));
    return XU_OK;
}

XUStatus threadCancelEvent(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->objectValue = asThread(object)->cancelEvent;
    return XU_OK;
}

/* A new Event posted when the Thread has ended and been reaped; one made
 * after the end starts posted. */
XUStatus threadExitEvent(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                         cVal *result)
{
    // Cleared first, so that a failure to create the event leaves no stale object in the result.
    if (result != nullptr)
        result->objectValue = nullptr;
    XUScriptThread *thread = asThread(object);
    XUScriptObject *event = nullptr;
    XUStatus status = newEvent(context, FALSE, FALSE, &event, FALSE);
    if (event == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    ThreadLock lock(thread);
    if (lock.status() != XU_OK) {
        autorelObject(context, event);
        if (result != nullptr)
            result->objectValue = event;
        return lock.status();
    }
    status = languageOf(context)->arrayAddObj(context, thread->exitEvents, event);
    if (status != XU_OK) {
        // The array did not take the event, so the creating reference is the only one and is
        // dropped here.
        releaseObject(context, event);
        return status;
    }
    /* Tested under the lock the reap posts under, so no end is missed. */
    if (posted(thread->completeEvent))
        xutEventPost(threadEventHandle(event), 0);
    // Hands the creating reference to the autorelease pool; the exit list keeps the event through
    // its own.
    autorelObject(context, event);
    if (result != nullptr)
        result->objectValue = event;
    return XU_OK;
}

/* -------------------------------------------------------------- start */

/* Copies of the starter's package entries declared since its run began (all
 * of them outside a run), in their order, in front of the new context's. */
bool copyPackages(XUScriptContext *from, XUScriptContext *to)
{
    XUScriptPackageNode *first = nullptr;
    XUScriptPackageNode **tail = &first;
    bool ok = true;
    // Copies the nodes in front of the mark. With a list D, C, B and the mark at B, the copies are
    // D and C, and the new context's list becomes D, C and then its own entries. A NULL mark lets
    // the walk run to the end of the list.
    for (XUScriptPackageNode *node = from->packages; node != nullptr && node != from->packageMark;
         node = node->next) {
        // Zeroed memory matters: next stays NULL on the last copy, which ends the cleanup loop
        // below, and an unnamed node keeps a NULL name.
        auto *copy = static_cast<XUScriptPackageNode *>(
            xumAlloc(to->pool, sizeof(XUScriptPackageNode), XU_MEM_ZERO));
        if (copy == nullptr) {
            ok = false;
            break;
        }
        if (node->name != nullptr) {
            // The name is made anew in the new context's pool, whereas the extension, package and
            // statics pointers are shared with the starter.
            copy->name = to->xustring->stringCreate(to->xustring, to->pool, node->name->stg,
                                                    node->name->len, TRUE);
            if (copy->name == nullptr) {
                // This node is not linked yet, so the cleanup below would miss it.
                xumRelease(to->pool, copy);
                ok = false;
                break;
            }
        }
        copy->extension = node->extension;
        copy->package = node->package;
        copy->statics = node->statics;
        // The statics block is shared, so the use count in its third 64-bit word goes up by one
        // for each copy. The cleanup below takes the same one back.
        if (copy->statics != nullptr)
            gvAtomicAdd(static_cast<volatile int64_t *>(copy->statics) + 2, 1);
        *tail = copy;
        tail = &copy->next;
    }
    if (!ok) {
        while (first != nullptr) {
            XUScriptPackageNode *next = first->next;
            if (first->name != nullptr)
                first->name->hdr.release(first->name);
            if (first->statics != nullptr)
                gvAtomicAdd(static_cast<volatile int64_t *>(first->statics) + 2, -1);
            xumRelease(to->pool, first);
            first = next;
        }
        return false;
    }
    *tail = to->packages;
    // The new context's list changes only here, so a failure above leaves it as it was.
    to->packages = first;
    return true;
}

XUStatus threadBody(void *argument);

/* Undoes a start that listed nothing: the new context and the argument. */
void abandonStart(XUScriptContext *context, XUScriptThread *thread)
{
    XUScriptContext *own = thread->context;
    thread->context = nullptr;
    // The argument is released while the new context still exists, and through it when there is
    // one. After a failed package copy neither field is set yet, and only the starting mark is
    // taken back.
    if (thread->argument != nullptr)
        releaseObject(own != nullptr ? own : context, thread->argument);
    thread->argument = nullptr;
    if (own != nullptr)
        engineDestroyContext(own);
    ThreadLock lock(thread);
    // Cleared last, so another start cannot enter while this one is still taking its context down.
    thread->starting = FALSE;
}

// Reports failure in two ways. A Thread already running or starting, a missing manager, a failed
// lock or a failed context gives an error status. If the package copy, the listing or the kernel
// thread fails, the status is XU_OK and the result stays false, so callers have to check both.
XUStatus threadStart(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    setBoolean(result, false);
    XUScriptThread *thread = asThread(object);
    XUScriptObject *argument = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;

    /* Asked through the row, so a subclass may answer. */
    cVal answer{};
    XUStatus status =
        findAndCall(context, u"isRunning", u"()b", nullptr, object, nullptr, 0, &answer);
    if (status != XU_OK)
        return status;
    if (answer.boolValue)
        return XU_ARGERROR;

    auto *list = static_cast<XUScriptObject *>(context->threadManager[XUSC_TM_LIST]);
    auto listLock = static_cast<XULockh>(context->threadManager[XUSC_TM_LIST_LOCK]);
    if (list == nullptr || listLock == nullptr)
        return XU_FAILED; /* a context without a thread manager */

    {
        ThreadLock lock(thread);
        if (lock.status() != XU_OK)
            return lock.status();
        /* Ended but not reaped yet, or another start on its way: the list
         * would hold the Thread twice. */
        if (thread->thread != nullptr || thread->starting)
            return XU_ARGERROR;
        // Holds the place after the lock is let go: creating the context happens outside the lock,
        // and a second start meets this mark meanwhile.
        thread->starting = TRUE;
        auto *exits = reinterpret_cast<XUScriptObjectArray *>(thread->exitEvents);
        auto **items = static_cast<XUScriptObject **>(exits->theArray);
        // Events handed out for an earlier run and still listed are reset, so their holders wait
        // for the end of the new run.
        for (XUScriptUnsigned i = 0; i < exits->count; ++i)
            clearEvent(items[i]);
        /* Under the lock exitEvent tests the end under. */
        clearEvent(thread->startedEvent);
        // Left posted from an earlier run, this event would make the new run look complete from
        // its first moment.
        clearEvent(thread->completeEvent);
        clearEvent(thread->cancelEvent);
    }

    XUScriptContext *own = engineCreateContext(context->scriptHandle, nullptr, object->pool);
    if (own == nullptr) {
        abandonStart(context, thread);
        return XU_NOMEM;
    }
    if (!copyPackages(context, own)) {
        // thread->context is not set yet, so abandonStart cannot find this context and it is
        // destroyed here.
        engineDestroyContext(own);
        abandonStart(context, thread);
        return XU_OK;
    }
    // Connects cancel() to the new context: sleepFor waits on this handle and ends early when it
    // is posted.
    own->threadCancel = threadEventHandle(thread->cancelEvent);
    thread->context = own;
    // The starter may drop its reference before the body runs, so the Thread holds one until
    // threadBody or abandonStart releases it.
    retainObject(argument);
    thread->argument = argument;

    /* Listed before the kernel thread exists, under the lock the manager
     * reaps under: a running Thread is always held by the list. */
    xutLockGet(listLock, XU_LOCK_EXCLUSIVE, TRUE);
    // The manager is made sure of before the Thread is listed, so no entry is added that nobody
    // would reap.
    if (threadManagerEnsureRunning(context) != XU_OK ||
        languageOf(context)->arrayAddObj(context, list, object) != XU_OK) {
        xutLockRelease(listLock);
        abandonStart(context, thread);
        return XU_OK;
    }
    XUThreadCreateParms parms{};
    parms.entry = threadBody;
    parms.arg = thread;
    // The body never posts completeEvent itself. Passed as the end event, it is what running() and
    // exitEvent test.
    parms.endEvent = threadEventHandle(thread->completeEvent);
    parms.flags = kScriptThreadFlags;
    XUThreadh handle = xuThreadCreate(contextKernel(context), &parms, nullptr, kThreadName);
    if (handle == nullptr) {
        auto *array = reinterpret_cast<XUScriptObjectArray *>(list);
        // The list lock has been held since the Thread was added, so its entry is still the last
        // one: with two Threads listed before, the count is 3 and index 2 is removed.
        languageOf(context)->arrayRemoveObj(context, list, static_cast<uint32_t>(array->count - 1));
        xutLockRelease(listLock);
        abandonStart(context, thread);
        return XU_OK;
    }
    {
        // The handle is set and the mark cleared under one hold, so another start always sees at
        // least one of them. The body may already be running or finished by now. The Thread's lock
        // is taken inside the list lock here; code that takes both in the opposite order could
        // deadlock.
        ThreadLock lock(thread);
        thread->thread = handle;
        thread->starting = FALSE;
    }
    xutLockRelease(listLock);
    // Posted after the list lock is released, so a thread woken by it does not run straight into
    // that lock.
    xutEventPost(static_cast<XUEventh>(context->threadManager[XUSC_TM_NEW]), 0);
    setBoolean(result, true);
    return XU_OK;
}

/* --------------------------------------------------------------- body */

std::u16string tagText(XUScriptContext *context)
{
    XUString *tag = context->errorTag;
    if (tag == nullptr || tag->stg == nullptr || tag->len <= 0)
        return std::u16string();
    // Copies the text, which also gives it the terminating zero that the %s formats need.
    return std::u16string(tag->stg, static_cast<size_t>(tag->len));
}

/* One journal message for a body that failed; a cancelled body is quiet. */
void reportFailure(XUScriptContext *context, XUStatus status)
{
    if (status == XU_OK || status == SCRIPT_CANCELLED)
        return;
    XUHndlp kernel = contextKernel(context);
    if (kernel == nullptr || kernel->defaultJnl == nullptr)
        return;
    engineSyncSystemOutput(kernel); /* output written before the failure shows first */
    std::u16string tag;
    // Copying the tag can throw when memory runs out. The message is then written without it, and
    // no exception leaves the thread's entry function.
    try {
        tag = tagText(context);
    } catch (...) {
        tag.clear();
    }
    // An abort is described by its tag alone. Other failures show the locale's message text for
    // the status, or the status in hex when there is none.
    if (status == SCRIPT_ABORT) {
        static const XUChar format[] = u"The XUScript thread aborted.\nReason: %s %%;";
        xuJnlPrint(kernel->defaultJnl, 0, format, sizeof format / 2 - 1, tag.c_str());
        return;
    }
    XUNlsLocale *locale = context->numberLocale;
    // The context's own number locale comes first, and the kernel's default stands in when none is
    // set.
    if (locale == nullptr && kernel->nls != nullptr && kernel->nls->nlsDefaultLocale != nullptr)
        locale = kernel->nls->nlsDefaultLocale(kernel->nls);
    const XUChar *text = nullptr;
    if (locale != nullptr && locale->localeMessageText != nullptr &&
        locale->localeMessageText(locale, status, &text, 0, 0) == XU_OK && text != nullptr) {
        static const XUChar format[] = u"The XUScript thread failed: %s\nTag: %s %%;";
        xuJnlPrint(kernel->defaultJnl, 0, format, sizeof format / 2 - 1, text, tag.c_str());
        return;
    }
    static const XUChar format[] = u"The XUScript thread failed: %x\nTag: %s %%;";
    xuJnlPrint(kernel->defaultJnl, 0, format, sizeof format / 2 - 1,
               static_cast<unsigned>(status), tag.c_str());
}

XUStatus threadBody(void *argument)
{
    XUScriptThread *thread = static_cast<XUScriptThread *>(argument);
    // Kept in a local, because the field is cleared before the context is destroyed.
    XUScriptContext *context = thread->context;
    // Posted before the method runs, so isRunning answers true for the whole of it.
    xutEventPost(threadEventHandle(thread->startedEvent), 0);

    cVal params[2] = {};
    params[0].objectValue = &thread->object;
    params[1].objectValue = thread->argument;
    cVal scratch{};
    XUStatus status =
        invokeMethod(thread->method, context, thread->target, params, 2, &scratch);

    releaseObject(context, thread->argument);
    thread->argument = nullptr;
    // Comes before the cleanup call and the end of the context, while the error tag still belongs
    // to the method's failure.
    reportFailure(context, status);
    // The status is ignored: the run is over, and a failed cleanup must not keep the context from
    // being destroyed.
    findAndCall(context, u"removeAllKeys", u"()v", nullptr, thread->localStorage, nullptr, 0,
                &scratch);

    // Cleared first, so the Thread never points at a destroyed context.
    thread->context = nullptr;
    /* Stops this context's own manager too: Threads started here end first. */
    engineDestroyContext(context);
    // The method's failure is not passed on as the thread's result; the journal message is its
    // only trace here.
    return XU_OK;
}

/* ------------------------------------------------------------ statics */

XUStatus threadId(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result)
{
    XUTaskh task = currentTask(context);
    if (task == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->uintValue = task->id;
    return XU_OK;
}

XUStatus threadInThread(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result)
{
    // True on any kernel task, not just inside a Thread's body.
    setBoolean(result, currentTask(context) != nullptr);
    return XU_OK;
}

XUStatus sleepFor(XUScriptContext *context, uint32_t milliseconds)
{
    XUTaskh task = waitTask(context);
    if (task == nullptr)
        return XU_FAILED;
    uint64_t index = 0;
    XUEventh cancel = context->threadCancel;
    // Without a cancel event nothing can end the wait early, so it simply runs out and its status
    // is not needed.
    if (cancel == nullptr) {
        xutTaskWait(task, 0, nullptr, &index, FALSE, milliseconds);
        return XU_OK;
    }
    XUStatus status = xutTaskWait(task, 1, &cancel, &index, TRUE, milliseconds);
    uint32_t value = 0;
    // The cancel event is the only one waited for, and testing it confirms that it was posted.
    // Running into the timeout is the normal end of a sleep and counts as success.
    if (status == XU_OK && xutEventTest(cancel, &value))
        return SCRIPT_CANCELLED;
    return status == XU_TIMEOUT ? XU_OK : status;
}

XUStatus threadSleep(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return sleepFor(context, static_cast<uint32_t>(args[0].uintValue));
}

XUStatus threadSleepNumber(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                           cVal *)
{
    XUScriptObject *object = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (object == nullptr || !instanceOf(object, &numberClass))
        return XU_ARGERROR;
    auto *number = reinterpret_cast<XUScriptNumber *>(object);
    uint64_t value = 0;
    switch (number->signature) {
    case C_INTEGER:
    case C_UINTEGER:
        value = number->value.uintValue;
        break;
    case C_DOUBLE: {
        double d = number->value.doubleValue;
        // Converting a double outside the integer's range is undefined in C++, so NaN and values
        // outside the open range from -2^63 to 2^64 are refused first.
        if (std::isnan(d) || d <= -0x1p63 || d >= 0x1p64)
            return XU_ARGERROR;
        // From 2^63 on, the value does not fit the signed type, so 2^63 is subtracted before
        // converting. It need not be added back, as only the low 32 bits are used: 2^63 + 4096
        // gives 4096. Smaller values are cut toward zero, so 2500.9 gives 2500 and -0.5 gives 0.
        value = d >= 0x1p63 ? static_cast<uint64_t>(d - 0x1p63)
                            : static_cast<uint64_t>(static_cast<int64_t>(d));
        break;
    }
    default:
        return XU_ARGERROR; /* a Number without a value */
    }
    return sleepFor(context, static_cast<uint32_t>(value));
}

// Each row ties a name and a signature to its function. The functions read args by position, so a
// changed signature needs a matching change in the function.
XUScriptFunction threadMethods[] = {
    {XUScriptDestructorName, u"()v", threadDestroy},
    {u"isRunning", u"()b", threadIsRunning},
    {u"isComplete", u"()b", threadIsComplete},
    {u"exitEvent", u"()lxuscript.lang.Event;", threadExitEvent},
    {u"start", u"(lxuscript.lang.Object;)b", threadStart},
    {u"localStorage", u"()lxuscript.lang.Dictionary;", threadLocalStorage},
    {u"cancel", u"()v", threadCancel},
    {u"cancelled", u"()b", threadCancelled},
    {u"cancelEvent", u"()lxuscript.lang.Event;", threadCancelEvent},
};

// The two sleep rows share a name and differ only in their signature, which decides between a
// plain unsigned value and a Number object.
XUScriptFunction threadStatics[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.Object;lxuscript.lang.String;)v", threadCreate},
    {u"id", u"()u", threadId},
    {u"inThread", u"()b", threadInThread},
    {u"sleep", u"(u)v", threadSleep},
    {u"sleep", u"(lxuscript.lang.Number;)v", threadSleepNumber},
};

} // namespace

// The instance size given here is what makes the cast in asThread hold, since the memory of each
// object must cover a full XUScriptThread. The row counts come from the tables, so added rows are
// counted without further change.
XUScriptClass threadClass = {
    u"Thread",
    nullptr,
    nullptr,
    0,
    threadMethods,
    XUSC_ROW_COUNT(threadMethods),
    threadStatics,
    XUSC_ROW_COUNT(threadStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptThread)),
    u"XUScriptThread",
    nullptr,
};

/*
 * lock_event.cc - the Lock and Event classes of xuscript.lang and the
 * language package's Event slots. Both classes forward to the kernel's
 * locks and events; every Event wait also watches the context's cancel
 * event so a cancelled thread leaves its waits.
 */
#include "engine.h"
#include "objects.h"
#include "lock_event.h"
#include "../lang/lang_util.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr const char *kLockName = "xuscript.lang.Lock instance";
constexpr const char *kEventName = "xuscript.lang.Event instance";

using xusclang::setBoolean;

// Finds the task through the context's kernel handle. Both wait paths, waitOne and eventWaitMany,
// treat a null task as XU_FAILED before they touch the kernel's wait call.
XUTaskh taskOf(XUScriptContext *context) { return xuscWaitTask(contextKernel(context)); }

XUScriptLock *asLock(XUScriptObject *object) { return reinterpret_cast<XUScriptLock *>(object); }
XUScriptEvent *asEvent(XUScriptObject *object) { return reinterpret_cast<XUScriptEvent *>(object); }

// Any non-zero boolValue counts as true, so flags are normalised here rather than compared with
// TRUE.
bool truth(const cVal &v) { return v.boolValue != 0; }

/* ----------------------------------------------------------------- Lock */

XUStatus lockCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUHndlp kernel = contextKernel(context);
    if (kernel == nullptr)
        return XU_FAILED;
    XULockCreateParms parms{};
    // The second argument sets kind0 directly, while the first sets kind1 inverted: (true, false)
    // gives kind0 = 0 and kind1 = 0, and (false, true) gives 1 and 1.
    parms.kind0 = truth(args[1]) ? 1 : 0;
    parms.kind1 = truth(args[0]) ? 0 : 1;
    // Stored before it is tested, so a failed creation leaves a null handle, the state that
    // lockGet, lockUnlock and lockDestroy check for.
    asLock(object)->lock = xuLockCreate(kernel, &parms, nullptr, kLockName);
    return asLock(object)->lock != nullptr ? XU_OK : XU_FAILED;
}

// Clearing the handle makes a repeated call do nothing, and lets a later lockGet or lockUnlock
// answer XU_FAILED instead of using a destroyed lock.
XUStatus lockDestroy(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptLock *lock = asLock(object);
    if (lock->lock != nullptr) {
        xutLockDestroy(lock->lock);
        lock->lock = nullptr;
    }
    return XU_OK;
}

// Shared body of lockForRead and lockForWrite, which differ only in mode. The boolean tells
// whether the lock was obtained; a busy lock is an ordinary answer, false with XU_OK, not an
// error.
XUStatus lockGet(XUScriptObject *object, int mode, cVal *args, int numargs, cVal *result)
{
    XUScriptLock *lock = asLock(object);
    if (lock->lock == nullptr)
        return XU_FAILED;
    // Without an argument the call does not wait, and a held lock comes back as busy.
    XUBoolean wait = args != nullptr && numargs >= 1 && truth(args[0]) ? TRUE : FALSE;
    XUStatus status = xutLockGet(lock->lock, mode, wait);
    if (status == XU_LOCKBUSY) {
        setBoolean(result, false);
        return XU_OK;
    }
    // Reached for XU_OK and for any failure other than XU_LOCKBUSY, so the boolean has meaning
    // only when the returned status is XU_OK.
    setBoolean(result, true);
    return status;
}

XUStatus lockForRead(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    return lockGet(object, XU_LOCK_SHARED, args, numargs, result);
}

XUStatus lockForWrite(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    return lockGet(object, XU_LOCK_EXCLUSIVE, args, numargs, result);
}

// Takes no mode: the same release call serves a shared and an exclusive hold.
XUStatus lockUnlock(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptLock *lock = asLock(object);
    return lock->lock != nullptr ? xutLockRelease(lock->lock) : XU_FAILED;
}

/* ---------------------------------------------------------------- Event */

XUStatus eventConstruct(XUScriptContext *context, XUScriptObject *object, bool createPosted,
                        bool isForeign)
{
    XUScriptEvent *event = asEvent(object);
    // Both flags are recorded before the foreign case returns, because eventCreateKernelEvent
    // later reads createPosted from the object.
    event->isForeign = isForeign ? TRUE : FALSE;
    event->createPosted = createPosted ? TRUE : FALSE;
    // A foreign Event gets no kernel event here. Its handle stays unset until
    // eventCreateKernelEvent supplies one.
    if (isForeign)
        return XU_OK;
    XUHndlp kernel = contextKernel(context);
    if (kernel == nullptr)
        return XU_NOMEM;
    XUEventCreateParms parms{};
    parms.posted = event->createPosted;
    event->event = xuEventCreate(kernel, &parms, nullptr, kEventName);
    if (event->event == nullptr)
        return XU_NOMEM;
    XUInstance *instance = nullptr;
    // The wrapper takes over the kernel event: once eventInstance is set, eventDestroy releases
    // the wrapper and must not destroy the event itself. The kernel handle is already stored by
    // now, so if no instance results, eventDestroy can still destroy it directly.
    XUStatus status = context->xustring->eventInstanceCreate(context->pool, event->event, &instance);
    event->eventInstance = instance;
    return status;
}

XUStatus eventCreate0(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    return eventConstruct(context, object, false, false);
}

XUStatus eventCreate1(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return eventConstruct(context, object, truth(args[0]), false);
}

XUStatus eventCreate2(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    return eventConstruct(context, object, truth(args[0]), truth(args[1]));
}

// Ownership decides the path: an Event with a wrapper gives up its reference, one without destroys
// its kernel event. Doing both would destroy the event twice.
XUStatus eventDestroy(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptEvent *event = asEvent(object);
    if (event->eventInstance != nullptr) {
        /* The wrapper's last release destroys the kernel event with it. */
        event->eventInstance->release(event->eventInstance);
    } else if (event->event != nullptr) {
        // Taken by events from eventCreateKernelEvent, which sets no eventInstance.
        xutEventDestroy(event->event);
    }
    // With both fields cleared, a second call finds nothing to free.
    event->eventInstance = nullptr;
    event->event = nullptr;
    return XU_OK;
}

XUStatus eventPost(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    XUScriptEvent *event = asEvent(object);
    if (event->event == nullptr || args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // The signed argument travels as its 32-bit pattern: -1 is posted as 4294967295, and
    // eventTest's cast turns it back into -1.
    return xutEventPost(event->event, static_cast<uint32_t>(args[0].intValue));
}

// Answers null when the event is not posted and a Number when it is, so a script can tell "not
// posted" from "posted with 0".
XUStatus eventTest(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptEvent *event = asEvent(object);
    if (event->event == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    uint32_t value = 0;
    if (xutEventTest(event->event, &value) == FALSE)
        return XU_OK;
    cVal param{};
    /* The posted value is a signed 32-bit number. */
    param.intValue = static_cast<int32_t>(value);
    XUStatus status = XU_OK;
    XUScriptObject *number = newObject(context, &numberClass, &param, 1, u"(u)v", TRUE, &status);
    if (number == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    if (result != nullptr)
        result->objectValue = number;
    return status;
}

XUStatus eventClear(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptEvent *event = asEvent(object);
    return event->event != nullptr ? xutEventClear(event->event) : XU_ARGERROR;
}

// Reads only the posted state, without the value and without creating a Number as eventTest does.
XUStatus eventIsPosted(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptEvent *event = asEvent(object);
    if (event->event == nullptr)
        return XU_ARGERROR;
    setBoolean(result, xuscEventPosted(event->event));
    return XU_OK;
}

/* Waits for this Event or the context's cancel event. timedOut tells
 * whether the kernel answered XU_TIMEOUT; the status is the kernel's with
 * XU_TIMEOUT turned into XU_OK, or SCRIPT_CANCELLED. */
XUStatus waitOne(XUScriptContext *context, XUScriptEvent *event, uint32_t timeout, bool *timedOut)
{
    *timedOut = false;
    // The foreign flag alone is enough to refuse the wait, even after eventCreateKernelEvent has
    // given the object a kernel event.
    if (event->isForeign || event->event == nullptr)
        return XU_FAILED;
    XUTaskh task = taskOf(context);
    if (task == nullptr)
        return XU_FAILED;
    // The cancel event goes second and is counted only if the context has one, so the kernel is
    // never handed a null handle.
    XUEventh handles[2] = {event->event, context->threadCancel};
    size_t count = context->threadCancel != nullptr ? 2 : 1;
    uint64_t index = 0;
    XUStatus status = xutTaskWait(task, count, handles, &index, FALSE, timeout);
    // Asks the cancel event itself instead of looking at index, so cancellation wins even when
    // this Event was posted at the same time.
    if (status == XU_OK && count == 2 && xuscEventPosted(context->threadCancel))
        return SCRIPT_CANCELLED;
    if (status == XU_TIMEOUT) {
        *timedOut = true;
        return XU_OK;
    }
    return status;
}

// The boolean means "timed out", not "posted": true after XU_TIMEOUT, false when the event ended
// the wait.
XUStatus eventWaitFor(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    uint32_t timeout = XU_WAIT_FOREVER;
    if (args != nullptr && numargs >= 1) {
        // Only the low 32 bits are kept, and 0 stands for no limit. An argument of 4294967296
        // therefore also waits without limit, while 4294967297 waits as 1.
        timeout = static_cast<uint32_t>(args[0].uintValue);
        if (timeout == 0)
            timeout = XU_WAIT_FOREVER;
    }
    bool timedOut = false;
    XUStatus status = waitOne(context, asEvent(object), timeout, &timedOut);
    setBoolean(result, timedOut);
    return status;
}

XUStatus eventWait(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    // With no arguments eventWaitFor keeps XU_WAIT_FOREVER, and the null result drops the
    // timed-out answer this form does not return.
    return eventWaitFor(context, object, nullptr, 0, nullptr);
}

/* Milliseconds from a Number: integers as they are, doubles truncated toward
 * zero; other kinds (a Boolean's letter, an unset Number) wait without limit. */
uint32_t numberTimeout(XUScriptNumber *number)
{
    uint64_t value = 0;
    switch (number->signature) {
    case C_INTEGER:
    case C_UINTEGER:
        value = number->value.uintValue;
        break;
    case C_DOUBLE: {
        double d = number->value.doubleValue;
        // NaN is caught first: it fails every comparison below and would otherwise reach the
        // integer cast, which is undefined for it.
        if (std::isnan(d))
            value = 0;
        else if (d >= 0x1p64 || d <= -0x1p63)
            value = UINT32_MAX; /* out of range: as long as the kernel allows */
        else if (d >= 0x1p63)
            value = static_cast<uint64_t>(d - 0x1p63);
        else
            value = static_cast<uint64_t>(static_cast<int64_t>(d));
        break;
    }
    default:
        value = 0;
        break;
    }
    // Narrowing comes before the zero test, as in eventWaitFor: 0.5 and 4294967296.0 both end as 0
    // and wait without limit.
    uint32_t timeout = static_cast<uint32_t>(value);
    return timeout == 0 ? XU_WAIT_FOREVER : timeout;
}

XUStatus eventWaitNumber(XUScriptContext *context, XUScriptObject *object, cVal *args,
                         int numargs, cVal *result)
{
    // Set before the checks so that the early error returns also leave a defined answer.
    setBoolean(result, false);
    XUScriptObject *number = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (number == nullptr || !instanceOf(number, &numberClass))
        return XU_ARGERROR;
    XUScriptEvent *event = asEvent(object);
    // Repeats waitOne's test because waitOne's XU_FAILED is turned into XU_OK below; without it,
    // an unusable Event would look like a wait that ended normally.
    if (event->isForeign || event->event == nullptr)
        return XU_FAILED;
    bool timedOut = false;
    XUStatus status =
        waitOne(context, event, numberTimeout(reinterpret_cast<XUScriptNumber *>(number)), &timedOut);
    setBoolean(result, timedOut);
    /* Only cancellation shows as a status; other kernel failures show as FALSE. */
    return status == SCRIPT_CANCELLED ? SCRIPT_CANCELLED : XU_OK;
}

/* Handle array from the context's pool, returned to it when the call ends. */
class Handles {
public:
    // Allocation failure shows only as a null data(), so callers must test it before use. The
    // destructor frees the block on every return path of eventWaitMany.
    Handles(XUPoolh pool, size_t count) : pool_(pool)
    {
        data_ = static_cast<XUEventh *>(xumAlloc(pool, sizeof(XUEventh) * count, XU_MEM_ZERO));
    }
    ~Handles()
    {
        if (data_ != nullptr)
            xumRelease(pool_, data_);
    }
    // A copy would hold the same block, and both destructors would release it.
    Handles(const Handles &) = delete;
    Handles &operator=(const Handles &) = delete;
    XUEventh *data() { return data_; }

private:
    XUPoolh pool_;
    XUEventh *data_;
};

XUStatus eventWaitMany(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                       cVal *result)
{
    // Zero is the starting answer and also stands for a time-out, so a script cannot tell a
    // time-out from the first event by this value alone.
    if (result != nullptr)
        result->uintValue = 0;
    if (args == nullptr || numargs < 4)
        return XU_ARGERROR;
    XUScriptObject *arrayObject = args[0].objectValue;
    if (arrayObject == nullptr || !instanceOf(arrayObject, &objectArrayClass))
        return XU_ARGERROR;
    auto *array = reinterpret_cast<XUScriptObjectArray *>(arrayObject);
    bool waitAll = truth(args[1]);
    bool forever = truth(args[2]);
    uint32_t timeoutArg = static_cast<uint32_t>(args[3].uintValue);
    XUEventh cancel = context->threadCancel;
    XUTaskh task = taskOf(context);
    if (task == nullptr)
        return XU_FAILED;

    size_t members = static_cast<size_t>(array->count);
    // The extra slot is for the cancel event appended later; it also keeps the request above zero
    // bytes for an empty array.
    Handles handles(context->pool, members + 1);
    if (handles.data() == nullptr)
        return XU_NOMEM;
    auto **items = static_cast<XUScriptObject **>(array->theArray);
    size_t count = 0;
    for (size_t i = 0; i < members; ++i) {
        XUScriptObject *member = items[i];
        // Null entries are skipped and the rest packed together, so the returned index counts only
        // real events: for {null, A, B} with B posted it is 1, not 2.
        if (member == nullptr)
            continue;
        if (!instanceOf(member, &eventClass))
            return XU_ARGERROR;
        XUScriptEvent *event = asEvent(member);
        // One unusable member fails the whole call before any waiting starts.
        if (event->isForeign || event->event == nullptr)
            return XU_FAILED;
        handles.data()[count++] = event->event;
    }

    uint64_t index = 0;
    if (count == 0) {
        /* Nothing to wait for: sleep for the time-out, cut short by a cancel. */
        XUStatus status;
        if (cancel != nullptr) {
            XUEventh only[1] = {cancel};
            status = xutTaskWait(task, 1, only, &index, TRUE, timeoutArg);
            if (status == XU_OK && xuscEventPosted(cancel))
                return SCRIPT_CANCELLED;
        } else {
            status = xutTaskWait(task, 0, nullptr, &index, FALSE, timeoutArg);
        }
        // Running out the time-out is the normal end of this sleep, so it becomes XU_OK with the
        // result still 0.
        return status == XU_TIMEOUT ? XU_OK : status;
    }

    // Placed last so that the events keep their packed positions, and so that the loop below can
    // leave it out by stopping one short.
    if (cancel != nullptr)
        handles.data()[count++] = cancel;
    // Here a time-out of 0 is passed on as 0; unlike in the single-event waits, only the forever
    // flag removes the limit.
    uint32_t timeout = forever ? XU_WAIT_FOREVER : timeoutArg;

    // A kernel wait for all handles would need the cancel event posted too, so this case runs as
    // repeated waits for any. With A, B and cancel, left starts at 3, falls to 2 once A is posted
    // and to 1 once B is, which ends the loop. An event seen posted is not looked at again, so the
    // events need not be posted at the same moment.
    if (waitAll && cancel != nullptr) {
        /* Never block on all at once: wait for any, drop the posted ones and
         * wait again, so a cancel ends the wait between events. */
        Handles pending(context->pool, count);
        if (pending.data() == nullptr)
            return XU_NOMEM;
        for (size_t i = 0; i < count; ++i)
            pending.data()[i] = handles.data()[i];
        size_t left = count;
        // The cancel event always stays in the array, so left == 1 means that no event remains to
        // be waited for.
        while (left > 1) {
            // The time-out applies to each round afresh, not to the call as a whole.
            XUStatus status = xutTaskWait(task, left, pending.data(), &index, FALSE, timeout);
            if (status == XU_TIMEOUT) {
                if (result != nullptr)
                    result->uintValue = 0;
                return XU_OK;
            }
            if (status != XU_OK)
                return status;
            if (xuscEventPosted(cancel))
                return SCRIPT_CANCELLED;
            size_t kept = 0;
            // Compacts in place: kept never passes i, so no handle is overwritten before it is
            // read. The bound leaves out the cancel event in the last slot.
            for (size_t i = 0; i + 1 < left; ++i)
                if (!xuscEventPosted(pending.data()[i]))
                    pending.data()[kept++] = pending.data()[i];
            pending.data()[kept++] = cancel;
            left = kept;
        }
        return XU_OK;
    }

    // Serves a wait for any, and a wait for all when the context has no cancel event to watch.
    XUStatus status = xutTaskWait(task, count, handles.data(), &index, waitAll ? TRUE : FALSE, timeout);
    if (status == XU_OK) {
        // Checked before index is handed out, so a wait ended by the cancel handle reports
        // cancellation and not that handle's position.
        if (cancel != nullptr && xuscEventPosted(cancel))
            return SCRIPT_CANCELLED;
        if (result != nullptr)
            result->uintValue = index;
        return XU_OK;
    }
    if (status == XU_TIMEOUT) {
        if (result != nullptr)
            result->uintValue = 0;
        return XU_OK;
    }
    return status;
}

XUScriptFunction lockMethods[] = {
    {XUScriptDestructorName, u"()v", lockDestroy},
    {u"lockForRead", u"(b)b", lockForRead},
    {u"lockForWrite", u"(b)b", lockForWrite},
    {u"unlock", u"()v", lockUnlock},
};

// Constructors are registered among the statics, though they do receive the new object; the
// destructor sits with the methods.
XUScriptFunction lockStatics[] = {
    {XUScriptConstructorName, u"(bb)v", lockCreate},
};

// The row of nulls ends the table: lockClass passes row counts for methods and statics but none
// for members. New members go above it.
XUScriptClassNativeMember lockMembers[] = {
    {u"XULockh", u"lock", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The instance forms of wait share one name and differ by signature, as does the static form
// below, so each signature must match the arguments its function reads.
XUScriptFunction eventMethods[] = {
    {XUScriptDestructorName, u"()v", eventDestroy},
    {u"post", u"(i)v", eventPost},
    {u"test", u"()lxuscript.lang.Number;", eventTest},
    {u"clear", u"()v", eventClear},
    {u"isPosted", u"()b", eventIsPosted},
    {u"wait", u"(u)b", eventWaitFor},
    {u"wait", u"()v", eventWait},
    {u"wait", u"(lxuscript.lang.Number;)b", eventWaitNumber},
};

XUScriptFunction eventStatics[] = {
    {XUScriptConstructorName, u"()v", eventCreate0},
    {XUScriptConstructorName, u"(b)v", eventCreate1},
    {XUScriptConstructorName, u"(bb)v", eventCreate2},
    {u"wait", u"(lxuscript.lang.ObjectArray;bbu)u", eventWaitMany},
};

XUScriptClassNativeMember eventMembers[] = {
    {u"XUForeignEvent", u"alien", C_NATIVE, nullptr},
    {u"XUBoolean", u"isForeign", C_BOOLEAN, nullptr},
    {u"XUBoolean", u"createPosted", C_BOOLEAN, nullptr},
    {u"XUEventh", u"event", C_NATIVE, nullptr},
    {u"XUInstance *", u"eventInstance", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// The size given is that of the struct asLock casts to, so the cast relies on objects of this
// class being laid out as XUScriptLock.
XUScriptClass lockClass = {
    u"Lock",
    nullptr,
    nullptr,
    0,
    lockMethods,
    XUSC_ROW_COUNT(lockMethods),
    lockStatics,
    XUSC_ROW_COUNT(lockStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptLock)),
    u"XUScriptLock",
    lockMembers,
};

XUScriptClass eventClass = {
    u"Event",
    nullptr,
    nullptr,
    0,
    eventMethods,
    XUSC_ROW_COUNT(eventMethods),
    eventStatics,
    XUSC_ROW_COUNT(eventStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptEvent)),
    u"XUScriptEvent",
    eventMembers,
};

/* ------------------------------------------------- language package slots */

extern "C" XUStatus newEvent(XUScriptContext *context, XUBoolean createPosted, XUBoolean isForeign,
                             XUScriptObject **event, XUBoolean autorelease)
{
    // Cleared ahead of the argument check, so a call refused for a null context still leaves the
    // caller with null.
    if (event != nullptr)
        *event = nullptr;
    if (context == nullptr || event == nullptr)
        return XU_ARGERROR;
    // The order must match eventCreate2, which reads createPosted from the first argument and
    // isForeign from the second.
    cVal params[2] = {};
    params[0].boolValue = createPosted ? TRUE : FALSE;
    params[1].boolValue = isForeign ? TRUE : FALSE;
    XUStatus status = XU_OK;
    *event = newObject(context, &eventClass, params, 2, u"(bb)v", autorelease, &status);
    // Keeps the promise that XU_OK comes with an object, so callers can rely on the status alone.
    if (*event == nullptr && status == XU_OK)
        status = XU_NOMEM;
    return status;
}

// Gives a kernel event to an Event built without one, as foreign ones are. An Event that already
// has one, such as any successfully built non-foreign Event, is refused.
extern "C" XUStatus eventCreateKernelEvent(XUScriptContext *context, XUScriptObject *object)
{
    if (context == nullptr || object == nullptr || !instanceOf(object, &eventClass))
        return XU_ARGERROR;
    XUScriptEvent *event = asEvent(object);
    if (event->event != nullptr)
        return XU_ARGERROR; /* a second kernel event would leak the first */
    XUHndlp kernel = contextKernel(context);
    if (kernel == nullptr)
        return XU_FAILED;
    XUEventCreateParms parms{};
    parms.posted = event->createPosted;
    // Points into the object itself, so the alien field must be filled in before this call.
    parms.alien = &event->alien;
    // No wrapper is made here and eventInstance stays as it was, which sends eventDestroy down its
    // direct-destroy path.
    event->event = xuEventCreate(kernel, &parms, nullptr, kEventName);
    return event->event != nullptr ? XU_OK : XU_FAILED;
}

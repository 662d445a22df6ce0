/*
 * key.cc - key-value reads (plain and blocking) and key watchers: a kernel
 * thread per started watcher that repeats blocking queries on one key and
 * calls back when the key's index changes.
 *
 * The watch loop keeps the agent's 64-bit index. An index that goes
 * backwards is reset to 0 (the next query answers at once); a query that
 * comes back early without progress (no index at all, or the same one)
 * makes the loop wait before the next, 1 s at first and twice as long each
 * time after, so a misbehaving agent is never flooded.
 */
#include <chrono>
#include <cstring>

#include "consul.h"

namespace {

constexpr const char *kContext = "context";
constexpr const char *kKey = "key";
constexpr uint32_t kDefaultWait = 10;
constexpr int64_t kObjectTag = 3157;
constexpr uint32_t kFirstBackoffMs = 1000;
constexpr uint32_t kMaxBackoffMs = 60000;

/* An empty value: one terminating unit so callers free every value alike. */
XUStatus emptyValue(XUPoolh pool, XUChar **value, uint64_t *valueLength)
{
    *value = static_cast<XUChar *>(xumAlloc(pool, sizeof(XUChar), XU_MEM_ZERO));
    if (*value == nullptr)
        return XU_NOMEM;
    **value = 0;
    *valueLength = 0;
    return XU_OK;
}

/* "Value" of a key-value entry: Base64 of the value's UTF-8 bytes, or null
 * for a key without a value. */
XUStatus decodeValue(ConsulInstance *inst, XUDictionary *entry, XUPoolh pool, XUChar **value,
                     uint64_t *valueLength)
{
    void *member = nullptr;
    // A missing member and a JSON null both count as an empty value, not as an error; a member of
    // any other type than string is refused below.
    if (entry->dictGetByName(entry, u"Value", 5, &member) != XU_OK ||
        xuInstanceIsA(member, XU_TYPE_NULL))
        return emptyValue(pool, value, valueLength);
    if (!xuInstanceIsA(member, XU_TYPE_STRING))
        return XU_BADINPUT;
    XUStringExtension *strings = consulStrings(inst);
    void *bytes = nullptr;
    size_t count = 0;
    XUStatus st = strings->stringDecodeBase64(static_cast<XUString *>(member), pool, &bytes, &count);
    if (st != XU_OK)
        return st;
    // Empty Base64 text gives no bytes to convert. The decoder's block is handed back and the
    // caller still gets a value it can free.
    if (count == 0) {
        xumRelease(pool, bytes);
        return emptyValue(pool, value, valueLength);
    }
    XUString *text = nullptr;
    st = strings->stringCreateFromBytes(inst->xustring, &text, pool, bytes, count, 20);
    // The bytes serve only to build the string, so they are released before the status is tested,
    // which covers success and failure alike.
    xumRelease(pool, bytes);
    if (st != XU_OK)
        return st;
    // From here lengths are in XUChar units, not in UTF-8 or Base64 bytes. The block has one unit
    // more for the terminator, which valueLength does not count.
    size_t units = static_cast<size_t>(text->len);
    *value = static_cast<XUChar *>(xumAlloc(pool, (units + 1) * sizeof(XUChar), 0));
    if (*value == nullptr) {
        st = XU_NOMEM;
    } else {
        std::memcpy(*value, text->stg, units * sizeof(XUChar));
        (*value)[units] = 0;
        *valueLength = units;
    }
    xuInstanceRelease(text);
    return st;
}

} // namespace

// On entry *index is the index the query should wait past, and on success it is the agent's new
// one; a null index makes a plain read. The value is allocated from pool and belongs to the
// caller.
XUStatus consulReadKey(ConsulContext *ctx, const XUChar *key, uint64_t keyLength, XUPoolh pool,
                       uint32_t waitSeconds, XUChar **value, uint64_t *valueLength,
                       uint64_t *index)
{
    if (ctx == nullptr || key == nullptr || value == nullptr || valueLength == nullptr ||
        pool == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = ctx->instance;
    XUArray *reply = nullptr;
    uint64_t at = index != nullptr ? *index : 0;
    XUStatus st = consulGetArray(ctx, u"/v1/kv/", 7, key, consulUnits(key, keyLength),
                                 ConsulSegment::key, waitSeconds, &at, CONSUL_KEY_NOT_FOUND,
                                 &reply);
    if (st != XU_OK)
        return st;
    // Stored before the value is decoded, so a reply whose value turns out unusable still moves
    // the index. A failed request leaves the caller's index alone.
    if (index != nullptr)
        *index = at;
    st = consulDecodeKeyEntry(inst, reply, pool, value, valueLength);
    xuInstanceRelease(reply);
    return st;
}

// Only the first element is read. The reply remains the caller's to release, and the decoded value
// is a separate block from pool.
XUStatus consulDecodeKeyEntry(ConsulInstance *inst, XUArray *reply, XUPoolh pool, XUChar **value,
                              uint64_t *valueLength)
{
    void *first = reply->count > 0 ? reply->elements[0] : nullptr;
    if (!xuInstanceIsA(first, XU_TYPE_DICTIONARY))
        return XU_BADINPUT;
    return decodeValue(inst, static_cast<XUDictionary *>(first), pool, value, valueLength);
}

XUStatus consulGetKeyValue(ConsulContext *ctx, const XUChar *key, uint64_t keyLength,
                           XUPoolh pool, uint32_t waitSeconds, XUChar **value,
                           uint64_t *valueLength, uint32_t *index)
{
    uint64_t at = index != nullptr ? *index : 0;
    uint64_t length = 0;
    // consulReadKey insists on a place for the length, so the local one stands in when the caller
    // passed none.
    XUStatus st = consulReadKey(ctx, key, keyLength, pool, waitSeconds, value,
                                valueLength != nullptr ? valueLength : &length, &at);
    if (st == XU_OK && index != nullptr)
        *index = static_cast<uint32_t>(at);
    return st;
}

namespace {

bool stopRequested(XUTaskh task) { return task != nullptr && task->taskState == 1; }

/* The watcher's thread clears the flag itself when it ends. */
bool isRunning(const ConsulKeyWatch *w)
{
    // The flag is shared between the watcher's thread and its controllers, hence the atomic
    // acquire load; only the low byte decides.
    return (__atomic_load_n(&w->running, __ATOMIC_ACQUIRE) & 0xff) != 0;
}

// Clears the pointer after the release, so the loop, its exit and watchDestroy can all call this
// without freeing a value twice.
void dropValue(ConsulKeyWatch *w)
{
    if (w->value != nullptr)
        xumRelease(w->pool, w->value);
    w->value = nullptr;
    w->valueLength = 0;
}

/* Waits ms on the watcher's own task; a stop request cuts it short. */
void pause(XUTaskh task, uint32_t ms)
{
    if (task != nullptr)
        task->taskWait(task, 0, nullptr, nullptr, XU_WAIT_ALL, ms);
    else
        xuWaitEvents(nullptr, 0, nullptr, nullptr, TRUE, ms);
}

// Body of the watcher's thread: read, compare indexes, call back, then either ask again at once or
// back off first. The callback runs on this thread, so no new query starts until it returns.
XUStatus watchThread(void *arg)
{
    auto *w = static_cast<ConsulKeyWatch *>(arg);
    XUTaskh task = xuTaskCurrent(xuKernel);
    // watchStart has normally set the flag before creating the thread, in which case this swap
    // changes nothing.
    gvAtomicCmpSwap(&w->running, 0, 1);
    uint64_t lastIndex = 0;
    uint64_t index = 0;
    uint32_t backoff = 0;
    XUStatus result = XU_OK;
    for (;;) {
        // The value handed to the callback lives only until here; a callback that wants to keep it
        // must copy it.
        dropValue(w);
        if (stopRequested(task))
            break;
        uint64_t asked = index;
        auto began = std::chrono::steady_clock::now();
        result = consulReadKey(w->context, w->key, w->keyLength, w->pool, w->waitSeconds,
                               &w->value, &w->valueLength, &index);
        auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
        // A failed read ends the watcher, and a key that does not exist counts as one; watchStart
        // can be called again afterwards. A stop that arrives during the query suppresses the
        // callback.
        if (result != XU_OK || stopRequested(task))
            break;
        // The first read only sets the baseline. With replies 7, 7, 9 the callback runs once, at
        // 9. A fall from 9 to 3 also counts as a change; the restarted query that then returns 3
        // again does not.
        if (index != 0 && lastIndex != 0 && index != lastIndex)
            w->callback(w->userData, w->value, w->valueLength);
        // Progress is measured against the index sent with this query, not against lastIndex:
        // after a reset asked is 0, so any nonzero reply counts as progress.
        bool progress = index != 0 && index > asked;
        lastIndex = index;
        if (index != 0 && index < asked)
            index = 0; /* gone backwards: start over with an immediate answer */
        /* An agent that held the query for its whole wait made no error. */
        bool early = tookMs < static_cast<int64_t>(w->waitSeconds) * 1000 / 2;
        // With a wait of 10 s a reply is early below 5000 ms. The same index after 10 s is an
        // ordinary timeout and is asked again at once; after 200 ms it leads to a pause.
        if (progress || (!early && index != 0)) {
            backoff = 0;
            continue;
        }
        // Yields 1000, 2000, 4000, 8000, 16000, 32000 and then 60000 ms. Testing against half the
        // maximum caps the step after 32000 instead of letting it reach 64000.
        backoff = backoff == 0 ? kFirstBackoffMs : (backoff >= kMaxBackoffMs / 2 ? kMaxBackoffMs
                                                                                 : backoff * 2);
        pause(task, backoff);
    }
    dropValue(w);
    // Cleared last, when the thread no longer touches the value; after this watchStart may reap
    // the thread and begin another.
    gvAtomicCmpSwap(&w->running, 1, 0);
    return result;
}

/* Release the handle of a thread that has ended (or is ending by itself). */
void reapThread(ConsulKeyWatch *w)
{
    if (w->thread == nullptr)
        return;
    // The thread must have ended before its handle is destroyed, and the wait has no time limit.
    // The thread itself must therefore not get here, as it would wait for its own end.
    XUEventh ev = w->exitEvent;
    xuWaitEvents(nullptr, 1, &ev, nullptr, TRUE, XU_WAIT_FOREVER);
    xutThreadDestroy(w->thread);
    w->thread = nullptr;
}

XUStatus watchStart(ConsulKeyWatch *w)
{
    if (w == nullptr)
        return XU_ARGERROR;
    if (isRunning(w))
        return XU_OK;
    // A thread that ended by itself, for example after a failed read, still has its handle here;
    // it is released before the member is overwritten.
    reapThread(w);
    // Of two callers that both saw the watcher idle, only the one that wins this swap goes on to
    // create a thread.
    if (!gvAtomicCmpSwap(&w->running, 0, 1))
        return XU_OK;
    // The event may still be posted from the previous thread's end, and reapThread would then take
    // the new thread for finished.
    xutEventClear(w->exitEvent);
    XUThreadCreateParms parms;
    std::memset(&parms, 0, sizeof parms);
    parms.entry = watchThread;
    parms.arg = w;
    parms.endEvent = w->exitEvent;
    w->thread = xuThreadCreate(xuKernel, &parms, xuKernel->defaultJnl,
                               "XUConsul key watching thread");
    if (w->thread == nullptr) {
        CONSUL_LOG(w->logger, kKey, u"Failed to create key thread");
        // Without this the watcher would count as running with no thread, and later starts would
        // return XU_OK and do nothing.
        gvAtomicCmpSwap(&w->running, 1, 0);
        return XU_NOMEM;
    }
    return XU_OK;
}

// Returns only after the thread has ended, so no callback runs once it is back. It must not be
// called from the callback, which runs on the very thread being waited for.
XUStatus watchStop(ConsulKeyWatch *w)
{
    if (w == nullptr)
        return XU_ARGERROR;
    if (!isRunning(w)) {
        return XU_OK;
    }
    gvAtomicCmpSwap(&w->running, 1, 0);
    if (w->thread == nullptr)
        return XU_OK;
    // The request cuts short a wait the thread is in, and the loop tests for it around each read;
    // reapThread then waits for the exit.
    w->thread->threadStopRequest(w->thread);
    reapThread(w);
    return XU_OK;
}

XUStatus watchDestroy(void *self)
{
    auto *w = static_cast<ConsulKeyWatch *>(self);
    if (w == nullptr)
        return XU_ARGERROR;
    if (isRunning(w))
        watchStop(w);
    // The thread reads the key, the context and the value slot, so it has to be gone before
    // anything below is released. This also collects a thread that had ended by itself.
    reapThread(w);
    if (w->exitEvent != nullptr)
        xutEventDestroy(w->exitEvent);
    if (w->key != nullptr)
        xumRelease(w->pool, w->key);
    dropValue(w);
    w->running = 0;
    w->objectTag = 0;
    xumRelease(w->pool, w);
    return XU_OK;
}

} // namespace

// Builds the watcher in the instance's pool and, unless noStart is set, starts it. *watch is null
// on failure once the pointer itself is valid; on success the caller ends the watcher through
// generic.destroy.
XUStatus consulCreateKeyWatch(ConsulContext *ctx, const XUChar *key, uint64_t keyLength,
                              consulKeyChangeFunc callback, const ConsulKeyWatchParms *parms,
                              ConsulKeyWatch **watch)
{
    if (watch == nullptr)
        return XU_ARGERROR;
    *watch = nullptr;
    if (ctx == nullptr || key == nullptr || callback == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = ctx->instance;
    auto *w = static_cast<ConsulKeyWatch *>(xumAlloc(inst->pool, sizeof(ConsulKeyWatch),
                                                     XU_MEM_ZERO));
    if (w == nullptr) {
        CONSUL_LOG(inst->logger, kContext, u"Failed to allocate key change structure.");
        return XU_NOMEM;
    }
    std::memset(w, 0, sizeof *w);
    w->generic.oven = XU_GENERIC_TAG;
    w->generic.destroy = watchDestroy;
    w->consulKeyWatchStart = watchStart;
    w->consulKeyWatchStop = watchStop;
    // Kept as a plain pointer that the thread uses for its reads, so the context must outlive the
    // watcher.
    w->context = ctx;
    w->pool = inst->pool;
    w->logger = inst->logger;
    w->objectTag = kObjectTag;
    w->callback = callback;
    w->waitSeconds = kDefaultWait;
    w->keyLength = consulUnits(key, keyLength);
    w->key = consulCopyText(inst->pool, key, static_cast<size_t>(w->keyLength));
    if (w->key == nullptr) {
        CONSUL_LOG(inst->logger, kContext, u"Failed to duplicate key");
        // watchDestroy copes with a half-built watcher, since members not reached yet are null
        // from the memset and are skipped.
        watchDestroy(w);
        return XU_NOMEM;
    }
    XUEventCreateParms ev;
    std::memset(&ev, 0, sizeof ev);
    w->exitEvent = xuEventCreate(xuKernel, &ev, xuKernel->defaultJnl, "XUConsul Key Exit Event");
    if (w->exitEvent == nullptr) {
        CONSUL_LOG(inst->logger, kContext, u"Failed to create exit event");
        watchDestroy(w);
        return XU_NOMEM;
    }
    // Set before the start below, because the new thread may read waitSeconds and userData at
    // once.
    if (parms != nullptr) {
        w->waitSeconds = parms->waitSeconds != 0 ? parms->waitSeconds : kDefaultWait;
        w->userData = parms->userData;
    }
    if (parms == nullptr || !parms->noStart) {
        XUStatus st = watchStart(w);
        if (st != XU_OK) {
            CONSUL_LOG(inst->logger, kContext, u"Failed to start key listen");
            watchDestroy(w);
            return st;
        }
    }
    *watch = w;
    return XU_OK;
}

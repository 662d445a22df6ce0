/*
 * sync.cc - tasks, the root handle and waits; start and stop of the
 * synchronisation service.
 *
 * A task is the kernel's view of a thread it runs: a thread-local pointer set
 * by the thread trampoline (and for the thread that created the kernel). Host
 * threads have none and wait through the root handle.
 *
 * Waits: taskWait(task, count, events, index, flags, timeoutMs).
 *  - wait-any returns XU_OK with the position of the first posted event;
 *    wait-all returns XU_OK (index 0) once every event is posted at the same
 *    moment. index is written only when events satisfied the wait.
 *  - XU_TIMEOUT when the time ran out; timeoutMs 0 checks once, 0xffffffff
 *    waits without limit.
 *  - count 0 sleeps for the time-out and returns XU_OK.
 *  - Waits never reset events.
 *  - A stop request on a kernel thread cuts the wait its thread is blocked
 *    in, or, when none, the next wait of that thread that would block: the
 *    cut wait returns XU_TIMEOUT at once (a sleep too). Only one wait is
 *    cut per request, so a stopping thread can still wait for its own
 *    helpers to end; it is meant to see taskState 1 and leave.
 *  - An event destroyed under a wait ends that wait with XU_FAILED.
 *  - XU_WAIT_MODE2 is accepted and waits like mode 0; other flag bits are
 *    XU_ARGERROR, as are a null event or a null array with a count.
 *  - A wait on one event bound to a descriptor sleeps in poll on that
 *    descriptor and the thread's wake descriptor: the readiness wakes the
 *    waiting thread itself, with no other thread in between.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <new>

#include "sync_impl.h"

namespace xuk::sync {

namespace {

std::atomic<uint64_t> g_nextTaskId{1};
std::atomic<uint64_t> g_nextGen{1};
std::atomic<uint64_t> g_liveGen{0}; /* the kernel alive now (one per process) */

struct Current {
    uint64_t gen = 0;
    Task *task = nullptr;
};
thread_local Current t_current;

XUStatus taskDestroy(void *) { return XU_NOTSUPPORTED; /* tasks end with their thread */ }

XUTaskh taskCurrent(XUHndlp h)
{
    if (h == nullptr || K(h)->sync == nullptr)
        return nullptr;
    if (t_current.task == nullptr || t_current.gen != K(h)->sync->gen)
        return nullptr;
    return &t_current.task->pub;
}

void unregisterLocked(Waiter &w, Task *owner)
{
    for (size_t i = 0; i < w.events.size(); ++i) {
        Event *e = w.events[i];
        if (e == nullptr)
            continue;
        auto &ws = e->waiters;
        for (size_t k = 0; k < ws.size(); ++k) {
            if (ws[k].first == &w && ws[k].second == i) {
                ws[k] = ws.back();
                ws.pop_back();
                break;
            }
        }
    }
    if (owner != nullptr) {
        auto &ws = owner->waiters;
        for (size_t k = 0; k < ws.size(); ++k) {
            if (ws[k] == &w) {
                ws[k] = ws.back();
                ws.pop_back();
                break;
            }
        }
    }
}

/* The calling thread's wake descriptor, made on first use and closed with
 * the thread; -1 when none can be made (the wait then sleeps as others do). */
int threadWakeFd()
{
    thread_local struct Wake {
        int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Wake()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } wake;
    return wake.fd;
}

/* One look at the events: XU_OK (satisfied, *pos set), XU_FAILED (an event
 * vanished) or XU_TIMEOUT (keep waiting). live false: descriptors unasked. */
XUStatus checkLocked(Waiter &w, bool all, uint64_t *pos, bool live = true)
{
    size_t n = w.events.size();
    if (n == 0)
        return XU_TIMEOUT;
    for (size_t i = 0; i < n; ++i) {
        if (w.events[i] == nullptr)
            return XU_FAILED;
    }
    for (size_t i = 0; i < n; ++i) {
        bool ready = eventReadyLocked(*w.events[i], nullptr, live);
        if (!all && ready) {
            *pos = i;
            return XU_OK;
        }
        if (all && !ready)
            return XU_TIMEOUT;
    }
    if (!all)
        return XU_TIMEOUT;
    *pos = 0; /* every event is posted */
    return XU_OK;
}

XUStatus taskWait(XUTaskh th, size_t count, XUEventh *events, uint64_t *index, uint32_t flags,
                  uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    if (asTask(th) == nullptr || (flags & ~(XU_WAIT_ALL | XU_WAIT_MODE2)) != 0 ||
        (count > 0 && events == nullptr))
        return XU_ARGERROR;
    const bool all = (flags & XU_WAIT_ALL) != 0;
    const bool forever = timeoutMs == XU_WAIT_FOREVER;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    Waiter w;
    try {
        w.events.resize(count);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    for (size_t i = 0; i < count; ++i) {
        w.events[i] = asEvent(events[i]);
        if (w.events[i] == nullptr)
            return XU_ARGERROR;
    }

    /* Stop requests are about threads: the wait belongs to the calling
     * thread's own task, whatever handle it waits through. */
    Task *owner = t_current.gen == g_liveGen.load(std::memory_order_acquire) ? t_current.task
                                                                              : nullptr;
    std::unique_lock<std::mutex> lk(eventMutex());
    bool registered = false;
    /* The next look asks the descriptor of a direct wait: not when a poll of
     * it follows anyway, unless the wait must not block at all. */
    bool liveNext = timeoutMs == 0;
    uint64_t pos = 0;
    XUStatus st;
    for (;;) {
        /* A descriptor this wait polls itself is asked by that poll. */
        bool direct = count == 1 && w.events[0] != nullptr && w.events[0]->fd >= 0;
        st = checkLocked(w, all, &pos, !direct || liveNext);
        liveNext = false;
        if (st != XU_TIMEOUT)
            break;
        if (w.cut)
            break; /* XU_TIMEOUT */
        if (!forever && Clock::now() >= deadline) {
            if (count == 0)
                st = XU_OK; /* a plain sleep that ran its time */
            break;
        }
        if (!registered) {
            if (owner != nullptr && owner->stopPending) {
                owner->stopPending = false;
                break; /* XU_TIMEOUT */
            }
            try {
                for (size_t i = 0; i < count; ++i)
                    w.events[i]->waiters.emplace_back(&w, i);
                if (owner != nullptr)
                    owner->waiters.push_back(&w);
            } catch (const std::bad_alloc &) {
                unregisterLocked(w, owner);
                return XU_NOMEM;
            }
            registered = true;
        }
        if (direct && threadWakeFd() >= 0) {
            Event *e = w.events[0];
            pollfd p[2] = {{e->fd, e->pollEvents, 0}, {threadWakeFd(), POLLIN, 0}};
            int ms = -1;
            if (!forever) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                ms = left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
            }
            w.wakeFd = p[1].fd;
            lk.unlock();
            int r = ::poll(p, 2, ms);
            int failure = r < 0 ? errno : 0;
            if (r > 0 && (p[1].revents & POLLIN) != 0) {
                uint64_t drained = 0;
                ssize_t got = ::read(p[1].fd, &drained, sizeof drained);
                (void)got;
            }
            lk.lock();
            w.wakeFd = -1;
            /* What the poll saw is a watch's report; a binding made at the
             * event's creation, or a failed poll, is looked at again. */
            Event *now = w.events[0];
            if (r > 0 && p[0].revents != 0 && now != nullptr && now->fd == p[0].fd)
                liveNext = eventTakeRevents(*now, p[0].revents) != 0 && now->fd >= 0;
            else
                liveNext = r < 0 && failure != EINTR;
            continue;
        }
        /* A descriptor that got ready since the look above is not watched:
         * a wait for any event looks again rather than sleep through it. */
        bool readyNow = false;
        for (Event *e : w.events)
            readyNow = eventArmLocked(*e) || readyNow;
        if (readyNow && !all) {
            liveNext = true;
            continue;
        }
        if (forever)
            w.cv.wait(lk);
        else
            w.cv.wait_until(lk, deadline);
    }
    if (registered)
        unregisterLocked(w, owner);
    if (st == XU_OK && count > 0 && index != nullptr)
        *index = pos;
    return st;
}

} // namespace

std::mutex &eventMutex()
{
    static std::mutex *m = new std::mutex; /* never destroyed: see sync_impl.h */
    return *m;
}

std::condition_variable &threadEndSignal()
{
    static std::condition_variable *cv = new std::condition_variable;
    return *cv;
}

Task *asTask(XUTaskh h)
{
    if (h == nullptr)
        return nullptr;
    Task *t = reinterpret_cast<Task *>(h);
    return t->tag == kTaskTag ? t : nullptr;
}

void taskInit(Task &t, bool root)
{
    t.pub.generic.oven = XU_GENERIC_TAG;
    t.pub.generic.name = root ? "root task" : "task";
    t.pub.generic.destroy = taskDestroy;
    t.pub.id = g_nextTaskId.fetch_add(1, std::memory_order_relaxed);
    t.pub.taskState = 0;
    t.pub.taskWait = taskWait;
    t.root = root;
}

void taskStop(Task &t)
{
    std::lock_guard<std::mutex> g(eventMutex());
    t.pub.taskState = 1;
    if (t.waiters.empty()) {
        t.stopPending = true;
        return;
    }
    for (Waiter *w : t.waiters) {
        w->cut = true;
        wakeLocked(*w);
    }
}

void setCurrentTask(Task *t, uint64_t gen)
{
    t_current.task = t;
    t_current.gen = gen;
}

} // namespace xuk::sync

namespace xuk {

void syncReport(XUJnlh jnl, XUStatus id)
{
    struct Va {
        static void message(XUJnlh j, XUStatus s, ...)
        {
            va_list ap;
            va_start(ap, s);
            j->jnlMessage(j, XU_SEV_ERROR, s, ap);
            va_end(ap);
        }
    };
    if (jnl != nullptr && jnl->jnlMessage != nullptr)
        Va::message(jnl, id);
}

void syncInit(Kernel &k)
{
    auto *s = new SyncState();
    s->gen = sync::g_nextGen.fetch_add(1, std::memory_order_relaxed);
    sync::taskInit(s->root, true);
    if (!k.config.noMainTask) {
        s->mainTask = std::make_unique<sync::Task>();
        sync::taskInit(*s->mainTask, false);
        sync::setCurrentTask(s->mainTask.get(), s->gen);
    }
    k.sync = s;
    sync::g_liveGen.store(s->gen, std::memory_order_release);
    k.table.xuTaskCurrent = sync::taskCurrent;
    k.table.rootHndl = &s->root.pub;
    k.table.xuLockCreate = syncLockCreate;
    k.table.xuEventCreate = syncEventCreate;
    k.table.xuThreadCreate = syncThreadCreate;
}

void syncStopThreads(Kernel &k)
{
    if (k.sync != nullptr)
        sync::threadsFini(*k.sync);
}

void syncFini(Kernel &k)
{
    SyncState *s = k.sync;
    if (s == nullptr)
        return;
    /* Threads first: they may still wait on foreign events. */
    sync::threadsFini(*s);
    sync::watcherFini(*s);
    sync::g_liveGen.store(0, std::memory_order_release);
    if (sync::t_current.gen == s->gen)
        sync::setCurrentTask(nullptr, 0);
    k.table.xuTaskCurrent = nullptr;
    k.table.rootHndl = nullptr;
    k.table.xuLockCreate = nullptr;
    k.table.xuEventCreate = nullptr;
    k.table.xuThreadCreate = nullptr;
    k.sync = nullptr;
    delete s;
}

} // namespace xuk

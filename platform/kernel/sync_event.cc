/*
 * sync_event.cc - manual-reset events, network bits and foreign events.
 *
 * An event is posted or not; post stores a 32-bit value, clear resets the
 * event (value and network bits too), waits never reset it. eventNetSignal
 * ORs network bits and thereby posts; eventNetReset clears bits and gives
 * back the old ones; the event stays posted while any bit is pending.
 *
 * A foreign event (XUEventCreateParms.alien with fd >= 0) is bound to a
 * descriptor: it also counts as posted while the descriptor meets its mask
 * (XU_NET_READABLE, XU_NET_WRITABLE, XU_NET_ERROR; 0 means readable). A
 * hang-up, an error or a descriptor that is no longer open counts as posted
 * with XU_NET_ERROR added to the mask's bits, so no wait hangs on it.
 * Readiness is read live: test, the network bits and waits see it, while
 * post/clear act on the event's own state only. A watcher thread, started
 * with the first foreign event, polls the descriptors of foreign events that
 * have waiters and wakes those waiters; it never consumes data.
 *
 * A watch (eventNetWatch) binds a descriptor to an existing event for one
 * report: the first readiness seen becomes the event's network bits and
 * ends the watch, as a socket extension's event selection does. A wait on
 * one such event polls the descriptor on the waiting thread (sync.cc).
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "sync_impl.h"

namespace xuk::sync {

namespace {

constexpr uint32_t kNetMask = XU_NET_READABLE | XU_NET_WRITABLE | XU_NET_ERROR;

/* Poll results as XU_NET_* bits within the mask. */
uint32_t bitsOf(short revents, uint32_t mask)
{
    uint32_t bits = 0;
    if (revents & (POLLIN | POLLPRI))
        bits |= XU_NET_READABLE;
    if (revents & POLLOUT)
        bits |= XU_NET_WRITABLE;
    bits &= mask;
    /* Hang-up, error or a closed descriptor: nothing would block any more,
     * so every condition asked for holds, plus the error bit. This also
     * keeps the watcher from spinning on a report no mask admits. */
    if (revents & (POLLHUP | POLLERR | POLLNVAL))
        bits |= mask | XU_NET_ERROR;
    return bits;
}

/* Current readiness of a bound descriptor as XU_NET_* bits within the mask. */
uint32_t liveBits(const Event &e)
{
    pollfd p{e.fd, e.pollEvents, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r > 0 ? bitsOf(p.revents, e.mask) : 0;
}

/* With eventMutex held: end a watch (not a binding made at creation). */
void unwatchLocked(Event &e)
{
    if (!e.oneShot)
        return;
    if (e.watcher != nullptr)
        e.watcher->events.erase(&e);
    e.fd = -1;
    e.mask = 0;
    e.pollEvents = 0;
    e.armed = false;
    e.oneShot = false;
}

/* With eventMutex held: the descriptor's readiness now; a watch that sees
 * any keeps it as network bits and ends. */
uint32_t liveLocked(Event &e)
{
    if (e.fd < 0)
        return 0;
    uint32_t bits = liveBits(e);
    if (bits != 0 && e.oneShot) {
        e.netBits |= bits;
        unwatchLocked(e);
    }
    return bits;
}

Event *E(XUEventh h) { return asEvent(h); }

XUStatus eventPost(XUEventh h, uint32_t value)
{
    Event *e = E(h);
    if (e == nullptr)
        return XU_ARGERROR;
    std::lock_guard<std::mutex> g(eventMutex());
    e->posted = true;
    e->value = value;
    eventNotifyLocked(*e);
    return XU_OK;
}

XUStatus eventClear(XUEventh h)
{
    Event *e = E(h);
    if (e == nullptr)
        return XU_ARGERROR;
    std::lock_guard<std::mutex> g(eventMutex());
    e->posted = false;
    e->value = 0;
    e->netBits = 0;
    return XU_OK;
}

XUBoolean eventTest(XUEventh h, uint32_t *value)
{
    Event *e = E(h);
    if (e == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> g(eventMutex());
    return eventReadyLocked(*e, value) ? TRUE : FALSE;
}

uint32_t eventNetBits(XUEventh h)
{
    Event *e = E(h);
    if (e == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(eventMutex());
    return liveLocked(*e) | e->netBits;
}

uint32_t eventNetReset(XUEventh h, uint32_t bits)
{
    Event *e = E(h);
    if (e == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(eventMutex());
    uint32_t old = liveLocked(*e) | e->netBits;
    e->netBits &= ~bits;
    return old;
}

XUStatus eventNetSignal(XUEventh h, uint32_t bits)
{
    Event *e = E(h);
    if (e == nullptr)
        return XU_ARGERROR;
    std::lock_guard<std::mutex> g(eventMutex());
    e->netBits |= bits;
    if (bits == 0)
        e->posted = true; /* still a signal */
    eventNotifyLocked(*e);
    return XU_OK;
}

XUStatus eventDestroy(void *self)
{
    Event *e = E(static_cast<XUEventh>(self));
    if (e == nullptr)
        return XU_ARGERROR;
    std::shared_ptr<Watcher> w;
    {
        std::lock_guard<std::mutex> g(eventMutex());
        /* Waits on it end with XU_FAILED instead of touching freed memory. */
        for (auto &[waiter, slot] : e->waiters) {
            waiter->events[slot] = nullptr;
            wakeLocked(*waiter);
        }
        e->waiters.clear();
        if (e->watcher != nullptr) {
            e->watcher->events.erase(e);
            w = std::move(e->watcher);
        }
        e->tag = 0;
    }
    if (w != nullptr)
        w->poke(); /* drop the descriptor from the poll set */
    delete e;
    return XU_OK;
}

void watcherRun(Watcher *w)
{
    std::vector<pollfd> fds;
    std::vector<Event *> evs;
    for (;;) {
        fds.assign(1, pollfd{w->pipe[0], POLLIN, 0});
        evs.assign(1, nullptr);
        {
            std::lock_guard<std::mutex> g(eventMutex());
            if (w->stopping)
                return;
            for (Event *e : w->events) {
                if (e->armed && !e->waiters.empty()) {
                    fds.push_back(pollfd{e->fd, e->pollEvents, 0});
                    evs.push_back(e);
                }
            }
        }
        int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "xukernel: descriptor watcher: poll failed (errno %d)\n", errno);
            return;
        }
        if (fds[0].revents != 0) {
            char buf[64];
            while (::read(w->pipe[0], buf, sizeof buf) > 0) {
            }
        }
        std::lock_guard<std::mutex> g(eventMutex());
        for (size_t i = 1; i < fds.size(); ++i) {
            Event *e = evs[i];
            /* The event may have gone since the poll set was built. */
            if (fds[i].revents == 0 || w->events.count(e) == 0 || !e->armed)
                continue;
            e->armed = false; /* waiters re-arm it when it is still not ready */
            eventNotifyLocked(*e);
        }
    }
}

/* The kernel's watcher, started on first use. */
std::shared_ptr<Watcher> watcherGet(SyncState &s)
{
    std::lock_guard<std::mutex> g(s.lock);
    if (s.watcher != nullptr)
        return s.watcher;
    std::shared_ptr<Watcher> w;
    try {
        w = std::make_shared<Watcher>();
        if (::pipe2(w->pipe, O_NONBLOCK | O_CLOEXEC) != 0)
            return nullptr;
        w->th = std::thread(watcherRun, w.get());
    } catch (const std::exception &) {
        return nullptr;
    }
    s.watcher = w;
    return w;
}

short pollEventsFor(uint32_t mask)
{
    short ev = 0;
    if (mask & XU_NET_READABLE)
        ev |= POLLIN | POLLPRI;
    if (mask & XU_NET_WRITABLE)
        ev |= POLLOUT;
    return ev; /* errors are always reported */
}

XUStatus eventNetWatch(XUEventh h, int32_t fd, uint32_t mask)
{
    Event *e = E(h);
    if (e == nullptr || fd < 0 || (mask & ~kNetMask) != 0)
        return XU_ARGERROR;
    std::shared_ptr<Watcher> w;
    {
        std::lock_guard<std::mutex> g(eventMutex());
        if (e->fd >= 0 && !e->oneShot)
            return XU_ARGERROR; /* bound for good at its creation */
        if (mask == 0) {
            if (e->fd == fd && e->oneShot) {
                unwatchLocked(*e);
                eventNotifyLocked(*e); /* a wait polling fd looks again */
            }
            return XU_OK;
        }
        w = e->watcher;
    }
    /* Waits on several events leave the descriptor to the watcher; it is
     * got outside the event lock, which its start must not be taken under. */
    if (w == nullptr && (e->sync == nullptr || (w = watcherGet(*e->sync)) == nullptr))
        return XU_FAILED;
    std::lock_guard<std::mutex> g(eventMutex());
    if (e->watcher == nullptr)
        e->watcher = w;
    if (e->oneShot && e->watcher != nullptr)
        e->watcher->events.erase(e);
    e->fd = fd;
    e->mask = mask;
    e->pollEvents = pollEventsFor(mask);
    e->armed = false;
    e->oneShot = true;
    try {
        e->watcher->events.insert(e);
    } catch (const std::bad_alloc &) {
        e->fd = -1;
        e->oneShot = false;
        return XU_NOMEM;
    }
    eventNotifyLocked(*e); /* waits re-arm with the descriptor */
    return XU_OK;
}

} // namespace

Event *asEvent(XUEventh h)
{
    if (h == nullptr)
        return nullptr;
    Event *e = reinterpret_cast<Event *>(h);
    return e->tag == kEventTag ? e : nullptr;
}

bool eventReadyLocked(Event &e, uint32_t *value, bool live)
{
    uint32_t now = live ? liveLocked(e) : 0;
    bool ready = e.posted || e.netBits != 0 || now != 0;
    if (ready && value != nullptr)
        *value = e.posted ? e.value : (e.netBits | now);
    return ready;
}

uint32_t eventTakeRevents(Event &e, short revents)
{
    if (e.fd < 0)
        return 0;
    uint32_t bits = bitsOf(revents, e.mask);
    if (bits != 0 && e.oneShot) {
        e.netBits |= bits;
        unwatchLocked(e);
    }
    return bits;
}

bool eventArmLocked(Event &e)
{
    if (e.fd < 0 || e.armed || e.watcher == nullptr || e.watcher->stopping)
        return false;
    if (liveLocked(e) != 0)
        return true; /* ready now: arming would only make the watcher spin */
    e.armed = true;
    e.watcher->poke();
    return false;
}

void eventNotifyLocked(Event &e)
{
    for (auto &ws : e.waiters)
        wakeLocked(*ws.first);
}

void wakeLocked(Waiter &w)
{
    if (w.wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(w.wakeFd, &one, sizeof one); /* a full count wakes it too */
        (void)r;
    } else {
        w.cv.notify_one();
    }
}

void Watcher::poke()
{
    char c = 1;
    ssize_t r = ::write(pipe[1], &c, 1); /* a full pipe already wakes the poll */
    (void)r;
}

Watcher::~Watcher()
{
    if (pipe[0] >= 0)
        ::close(pipe[0]);
    if (pipe[1] >= 0)
        ::close(pipe[1]);
}

void watcherFini(SyncState &s)
{
    std::shared_ptr<Watcher> w;
    {
        std::lock_guard<std::mutex> g(s.lock);
        w = std::move(s.watcher);
    }
    if (w == nullptr)
        return;
    {
        std::lock_guard<std::mutex> g(eventMutex());
        w->stopping = true;
    }
    w->poke();
    if (w->th.joinable())
        w->th.join();
    /* Foreign events still alive keep w; their waits no longer see their
     * descriptors turn ready, but time-outs and posts still work. */
}

} // namespace xuk::sync

namespace xuk {

XUEventh syncEventCreate(XUHndlp h, const XUEventCreateParms *parms, XUJnlh jnl, const char *name)
{
    using namespace sync;
    if (h == nullptr || K(h)->sync == nullptr)
        return nullptr;
    const XUForeignEvent *alien = parms != nullptr ? parms->alien : nullptr;
    bool bound = alien != nullptr && alien->fd >= 0;
    if (bound && ((alien->mask & ~kNetMask) != 0 || ::fcntl(alien->fd, F_GETFD) < 0)) {
        syncReport(jnl, XU_ARGERROR);
        return nullptr;
    }
    auto *e = new (std::nothrow) Event();
    if (e == nullptr) {
        syncReport(jnl, XU_NOMEM);
        return nullptr;
    }
    try {
        if (name != nullptr)
            e->name = name;
        if (bound) {
            e->watcher = watcherGet(*K(h)->sync);
            if (e->watcher == nullptr) {
                delete e;
                syncReport(jnl, XU_FAILED);
                return nullptr;
            }
            e->fd = alien->fd;
            e->mask = alien->mask != 0 ? alien->mask : XU_NET_READABLE;
            e->pollEvents = pollEventsFor(e->mask);
            std::lock_guard<std::mutex> g(eventMutex());
            e->watcher->events.insert(e);
        }
    } catch (const std::bad_alloc &) {
        delete e;
        syncReport(jnl, XU_NOMEM);
        return nullptr;
    }
    e->pub.generic.oven = XU_GENERIC_TAG;
    e->pub.generic.name = e->name.empty() ? "event" : e->name.c_str();
    e->pub.generic.destroy = eventDestroy;
    e->pub.eventPost = eventPost;
    e->pub.eventClear = eventClear;
    e->pub.eventTest = eventTest;
    e->pub.eventNetBits = eventNetBits;
    e->pub.eventNetReset = eventNetReset;
    e->pub.eventNetSignal = eventNetSignal;
    e->pub.eventNetWatch = eventNetWatch;
    e->sync = K(h)->sync;
    e->posted = parms != nullptr && parms->posted;
    return &e->pub;
}

} // namespace xuk

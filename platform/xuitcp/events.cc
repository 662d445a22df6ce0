/*
 * events.cc - readiness events of "xuitcp": one epoll thread per instance
 * sets the network bits of the kernel events bound to sockets, and the
 * kernel watches a socket itself for a one-report binding.
 *
 * Descriptors are registered edge-triggered with the union of the masks
 * their bindings want; every change of the bindings re-arms the
 * registration, which makes epoll look at the descriptor again, so a
 * binding made while the socket is already ready still gets its report.
 * A one-report binding (event selection) ends with its report; a
 * registered one stays for the next edge. Reports are looked up by socket
 * number under the lock, never by a pointer the thread kept, so a socket
 * closed meanwhile is simply not found.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tcp_impl.h"

namespace xtcp {

namespace {

constexpr uint64_t kWakeId = 0;

uint32_t epollEventsFor(uint32_t mask)
{
    uint32_t ev = EPOLLET | EPOLLRDHUP;
    if (mask & TCP_MASK_READ)
        ev |= EPOLLIN;
    if (mask & TCP_MASK_WRITE)
        ev |= EPOLLOUT;
    return ev; /* errors and hang-ups are always reported */
}

uint32_t bitsOf(uint32_t ev)
{
    uint32_t bits = 0;
    if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))
        bits |= TCP_MASK_READ;
    if (ev & EPOLLOUT)
        bits |= TCP_MASK_WRITE;
    if (ev & (EPOLLERR | EPOLLHUP))
        bits |= TCP_MASK_ERROR;
    return bits;
}

} // namespace

Events::~Events()
{
    stop();
    if (epfd_ >= 0)
        ::close(epfd_);
    if (wakefd_ >= 0)
        ::close(wakefd_);
}

bool Events::startLocked()
{
    if (thread_.joinable())
        return true;
    if (stopping_)
        return false;
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakefd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epfd_ < 0 || wakefd_ < 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev) != 0)
        return false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

/* Register the descriptor again with what its bindings want now. */
void Events::rearmLocked(uint64_t id, Watched &w)
{
    uint32_t mask = 0;
    for (const Binding &b : w.bindings)
        mask |= b.mask;
    epoll_event ev{};
    ev.data.u64 = id;
    if (mask == 0) {
        if (w.armed != 0)
            ::epoll_ctl(epfd_, EPOLL_CTL_DEL, w.fd, &ev);
        w.armed = 0;
        return;
    }
    ev.events = epollEventsFor(mask);
    if (w.armed == 0) {
        if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, w.fd, &ev) != 0 && errno == EEXIST)
            ::epoll_ctl(epfd_, EPOLL_CTL_MOD, w.fd, &ev);
    } else {
        ::epoll_ctl(epfd_, EPOLL_CTL_MOD, w.fd, &ev);
    }
    w.armed = mask | 1u; /* never 0 while registered */
}

void Events::unwatchLocked(Socket *s)
{
    for (XUEventh ev : s->watching)
        ev->eventNetWatch(ev, s->fd, 0);
    s->watching.clear();
}

XUStatus Events::bind(Socket *s, XUEventh ev, uint32_t mask, bool persistent)
{
    constexpr uint32_t kNet = TCP_MASK_READ | TCP_MASK_WRITE | TCP_MASK_ERROR;
    if (s == nullptr || ev == nullptr || mask == 0 || (mask & ~kNet) != 0 || s->fd < 0)
        return XU_ARGERROR;
    if (!persistent) {
        /* Bytes TLS holds already are readable: report now. */
        if ((mask & TCP_MASK_READ) != 0 && tlsPending(s) > 0)
            return ev->eventNetSignal(ev, TCP_MASK_READ);
        /* The kernel watches the socket for the event: a wait on it polls
         * the socket on the waiting thread, with no thread in between. */
        std::lock_guard<std::mutex> g(m_);
        try {
            if (ev->eventNetWatch(ev, s->fd, mask) == XU_OK) {
                if (std::find(s->watching.begin(), s->watching.end(), ev) == s->watching.end())
                    s->watching.push_back(ev);
                return XU_OK;
            }
        } catch (const std::bad_alloc &) {
            ev->eventNetWatch(ev, s->fd, 0);
            return XU_NOMEM;
        }
    }
    /* Ready already: report now instead of binding (one report only). */
    if (!persistent) {
        uint32_t now = socketReadyNow(s, mask);
        if (now != 0)
            return ev->eventNetSignal(ev, now);
    }
    std::lock_guard<std::mutex> g(m_);
    if (!startLocked())
        return XU_FAILED;
    try {
        Watched &w = watched_[s->id];
        if (w.fd != s->fd) {
            /* A new descriptor under the same socket: start afresh. */
            if (w.armed != 0) {
                epoll_event dummy{};
                ::epoll_ctl(epfd_, EPOLL_CTL_DEL, w.fd, &dummy);
            }
            w.bindings.clear();
            w.armed = 0;
            w.fd = s->fd;
        }
        w.sock = s;
        bool merged = false;
        for (Binding &b : w.bindings) {
            if (b.ev == ev && b.persistent == persistent) {
                b.mask |= mask;
                merged = true;
            }
        }
        if (!merged)
            w.bindings.push_back(Binding{ev, mask, persistent});
        rearmLocked(s->id, w);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    return XU_OK;
}

void Events::clear(Socket *s, uint32_t mask, bool persistentOnly)
{
    std::lock_guard<std::mutex> g(m_);
    if (!persistentOnly)
        unwatchLocked(s);
    auto it = watched_.find(s->id);
    if (it == watched_.end())
        return;
    Watched &w = it->second;
    for (size_t i = 0; i < w.bindings.size();) {
        Binding &b = w.bindings[i];
        if (!persistentOnly || b.persistent)
            b.mask &= ~mask;
        if (b.mask == 0)
            w.bindings.erase(w.bindings.begin() + long(i));
        else
            ++i;
    }
    if (w.bindings.empty()) {
        rearmLocked(it->first, w);
        watched_.erase(it);
    } else {
        rearmLocked(it->first, w);
    }
}

void Events::forget(Socket *s)
{
    std::lock_guard<std::mutex> g(m_);
    unwatchLocked(s);
    auto it = watched_.find(s->id);
    if (it == watched_.end())
        return;
    it->second.bindings.clear();
    rearmLocked(it->first, it->second);
    watched_.erase(it);
}

void Events::stop()
{
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
        if (wakefd_ >= 0) {
            uint64_t one = 1;
            ssize_t r = ::write(wakefd_, &one, sizeof one);
            (void)r;
        }
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void Events::run()
{
    epoll_event evs[32];
    for (;;) {
        int n = ::epoll_wait(epfd_, evs, 32, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "xuitcp: event thread: epoll_wait failed (errno %d)\n", errno);
            return;
        }
        std::lock_guard<std::mutex> g(m_);
        if (stopping_)
            return;
        for (int i = 0; i < n; ++i) {
            uint64_t id = evs[i].data.u64;
            if (id == kWakeId) {
                uint64_t v;
                ssize_t r = ::read(wakefd_, &v, sizeof v);
                (void)r;
                continue;
            }
            auto it = watched_.find(id);
            if (it == watched_.end())
                continue;
            Watched &w = it->second;
            uint32_t bits = bitsOf(evs[i].events);
            bool changed = false;
            for (size_t k = 0; k < w.bindings.size();) {
                Binding &b = w.bindings[k];
                uint32_t fire = bits & (b.mask | TCP_MASK_ERROR);
                if (fire == 0) {
                    ++k;
                    continue;
                }
                b.ev->eventNetSignal(b.ev, fire);
                if (b.persistent) {
                    ++k;
                } else {
                    w.bindings.erase(w.bindings.begin() + long(k));
                    changed = true;
                }
            }
            if (changed) {
                rearmLocked(id, w);
                if (w.bindings.empty())
                    watched_.erase(it);
            }
        }
    }
}

} // namespace xtcp

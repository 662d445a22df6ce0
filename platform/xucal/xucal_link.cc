/*
 * xucal_link.cc - the socket under a connection (see xucal_link.h).
 */
#include "xucal_link.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "xucal.h"

namespace xucallink {

using namespace xucalwire;

// Carries framed messages over a non-blocking TCP socket and leaves the waiting to poll, so that
// deadlines and cancels can end it. connect publishes a descriptor in fd_; write, writeNow and
// read hold a Use while they work with it, and close swaps it out, shuts it down and parks it
// until the user count is zero. A failure in mid-message closes the link, because the next header
// could no longer be found in the stream. A cancel reaches a sleeping reader through cancelBy_ and
// an eventfd, which waitFor looks at only for reads.
int64_t nowMs()
{
    // Deadlines are sums on this clock, so setting the wall clock neither shortens nor stretches a
    // wait.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Rounds down: 12 s and 345678901 ns give 12345.
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

namespace {

constexpr uint32_t kDefaultWaitMs = 30000;
constexpr size_t kReadStep = 1u << 20; /* a claimed length is believed as bytes come */

uint32_t optionMs(const XUChar *name, size_t units)
{
    int64_t n = 0;
    size_t bytes = sizeof n;
    // A missing kernel, a failed lookup and a value outside 1..INT_MAX all end in the default, so
    // a wait is never zero or negative.
    if (xuKernel == NULL || xuOptionGet(xuKernel, name, units, XU_OPT_INT, &n, &bytes) != XU_OK ||
        n <= 0 || n > INT_MAX)
        return kDefaultWaitMs;
    return static_cast<uint32_t>(n);
}

template <size_t N> uint32_t optionMs(const char16_t (&name)[N])
{
    // N counts the terminating zero, which is not part of the name: u"xucal.writeWaitMs" has N =
    // 18 and passes 17 units.
    return optionMs(reinterpret_cast<const XUChar *>(name), N - 1);
}

} // namespace

/* A thread's use of the descriptor: taken before the descriptor is read, so
 * that a close seeing no users may close what it retired. */
struct Link::Use {
    Link &l;
    int fd;
    explicit Use(Link &link) : l(link)
    {
        // Counting first matters. If the descriptor were read first, a close in between could see
        // no users and close the number this thread is about to use.
        l.users_.fetch_add(1);
        fd = l.fd_.load();
    }
    ~Use()
    {
        // The last user out closes what was retired meanwhile. This also covers a method that
        // calls close() under its own Use: the descriptor stays valid until that method returns.
        if (l.users_.fetch_sub(1) == 1)
            l.reapRetired();
    }
};

Link::Link()
{
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    writeWaitMs_ = optionMs(u"xucal.writeWaitMs");
    replyWaitMs_ = optionMs(u"xucal.replyWaitMs");
}

Link::~Link()
{
    // No other thread may still be inside a method here, since the members go away with the
    // object.
    close();
    reapRetired();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Link::reapRetired()
{
    std::lock_guard<std::mutex> g(retiredLock_);
    // Looked at again under the lock, as a user may have come since the caller checked. One that
    // comes after this line does no harm: retired descriptors have already left fd_, so it cannot
    // pick one up.
    if (users_.load() != 0)
        return;
    for (int i = 0; i < retiredCount_; ++i)
        ::close(retired_[i]);
    retiredCount_ = 0;
}

void Link::close()
{
    // The exchange lets exactly one of several closing threads get the descriptor; the others see
    // -1 and return.
    const int fd = fd_.exchange(-1);
    if (fd < 0)
        return;
    /* ends every poll, read and write on it in other threads */
    shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> g(retiredLock_);
        if (retiredCount_ == static_cast<int>(sizeof retired_ / sizeof retired_[0])) {
            /* not expected: users hold eight old sockets */
            ::close(retired_[0]);
            memmove(retired_, retired_ + 1, sizeof retired_ - sizeof retired_[0]);
            --retiredCount_;
        }
        retired_[retiredCount_++] = fd;
    }
    // With users present, the last Use does this instead. The descriptor is already in the list at
    // this point, so one of the two sides finds it.
    if (users_.load() == 0)
        reapRetired();
}

/* 1 ready, 0 the deadline (or a cancel's) passed, -1 failure. */
int Link::waitFor(int fd, short events, int64_t deadline, bool wake)
{
    for (;;) {
        // Worked out afresh on each pass, since a cancel may arrive during the poll. A negative
        // deadline means none, so a cancel time then applies alone; otherwise the earlier of the
        // two counts.
        int64_t limit = deadline;
        const int64_t cancel = wake ? cancelBy_.load() : 0;
        if (cancel != 0 && (limit < 0 || cancel < limit))
            limit = cancel;
        int timeout = -1;
        if (limit >= 0) {
            const int64_t left = limit - nowMs();
            if (left <= 0)
                return 0;
            // poll takes an int. A longer wait is cut to INT_MAX, and the loop goes on with what
            // is left.
            timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd p[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
        // The wake descriptor is the second entry, so a count of 1 leaves it out; its revents then
        // keep their initial 0.
        const int r = poll(p, wake && wakeFd_ >= 0 ? 2 : 1, timeout);
        if (r < 0 && errno != EINTR)
            return -1;
        // Neither an interrupt nor poll's own time-out decides anything: the check of the limit at
        // the top does.
        if (r <= 0)
            continue;
        // Reading resets the eventfd's counter; left readable, it would make every later poll
        // return at once. The next pass then picks up cancelBy_.
        if (wake && (p[1].revents & POLLIN)) {
            uint64_t v;
            (void)!::read(wakeFd_, &v, sizeof v);
        }
        // Errors and hang-ups count as ready too. The caller's next recv, send or SO_ERROR query
        // tells which it was.
        if (p[0].revents != 0)
            return 1;
    }
}

XUStatus Link::connect(const std::string &hostText, uint16_t port)
{
    close();
    std::string host = hostText;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo *list = NULL;
    const std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // The flag is still set after the first call, so any failure of that call leads here, not just
    // a refused flag.
    if (gai == EAI_BADFLAGS || (gai != 0 && (hints.ai_flags & AI_ADDRCONFIG))) {
        /* a host without a configured address still reaches its loopback */
        hints.ai_flags &= ~AI_ADDRCONFIG;
        gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    }
    if (gai != 0)
        return XU_NOTFOUND;
    // One deadline for the whole list: time spent on one address is gone for the next. The name
    // lookup above is not part of it.
    const int64_t deadline = nowMs() + replyWaitMs_;
    int fd = -1;
    for (addrinfo *a = list; a != NULL && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        // A non-blocking connect reports its end as writability, whether it worked or not, so
        // SO_ERROR has to be asked for the result.
        if (!ok && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline, false) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (!ok) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0)
        return XU_FAILED;
    int one = 1;
    // The header and the payload go out in separate sends; with Nagle's algorithm on, a small
    // payload could be held back until the header is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Cleared before the descriptor is published, so that a cancel meant for the former connection
    // cannot cut short a read on this one.
    cancelBy_.store(0);
    fd_.store(fd);
    return XU_OK;
}

XUStatus Link::writeLocked(int fd, const std::string &head, const std::string &payload)
{
    const std::string *parts[] = {&head, &payload};
    for (const std::string *part : parts) {
        const char *p = part->data();
        size_t left = part->size();
        while (left > 0) {
            // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could
            // end the process.
            const ssize_t w = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                p += w;
                left -= static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                /* the deadline is for a peer that takes nothing at all */
                const int r = waitFor(fd, POLLOUT, nowMs() + writeWaitMs_, false);
                if (r == 1)
                    continue;
                close();
                return r == 0 ? XU_TIMEOUT : XU_WRITEFAILED;
            }
            close();
            return XU_WRITEFAILED;
        }
    }
    return XU_OK;
}

XUStatus Link::write(uint32_t kind, uint32_t subKind, uint32_t flags, const std::string &payload)
{
    if (payload.size() > kMaxLength)
        return CONN_TOO_LARGE;
    std::string head;
    headerEncode(head, kind, subKind, flags, payload.size());
    // Held over header and payload, so the bytes of two messages never mix. The descriptor is read
    // after the lock is won, so a writer that had to queue uses the current one.
    std::lock_guard<std::mutex> g(writeLock_);
    Use use(*this);
    if (use.fd < 0)
        return XU_FAILED;
    return writeLocked(use.fd, head, payload);
}

XUStatus Link::writeNow(uint32_t kind, uint32_t subKind, uint32_t flags, const std::string &payload)
{
    std::unique_lock<std::mutex> g(writeLock_, std::try_to_lock);
    if (!g.owns_lock()) {
        /* a writer is inside a message: nothing can go between its bytes */
        close();
        return XU_FAILED;
    }
    Use use(*this);
    if (use.fd < 0)
        return XU_FAILED;
    std::string m;
    headerEncode(m, kind, subKind, flags, payload.size());
    m += payload;
    const ssize_t w = send(use.fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A short send counts as failure even though bytes went out: waiting for room is not allowed
    // here, and the peer would take the next message for the rest of this one.
    if (w != static_cast<ssize_t>(m.size())) {
        close();
        return XU_WRITEFAILED;
    }
    return XU_OK;
}

void Link::wakeForCancel()
{
    int64_t none = 0;
    // Only a zero is replaced, so a second cancel does not put off the first one's deadline. The
    // time is stored before the eventfd is written, so the woken reader finds it.
    cancelBy_.compare_exchange_strong(none, nowMs() + replyWaitMs_);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

/* n bytes. *deadline < 0: none yet (the first byte of a response); with
 * stall, each byte that comes moves the deadline on. */
XUStatus Link::readExact(int fd, char *to, size_t n, int64_t *deadline, bool stall, bool first)
{
    while (n > 0) {
        const int r = waitFor(fd, POLLIN, *deadline, true);
        if (r != 1) {
            close();
            return r == 0 ? XU_TIMEOUT : XU_FAILED;
        }
        const ssize_t got = recv(fd, to, n, MSG_DONTWAIT);
        // Readiness was only a hint; with nothing to take after all, the wait starts again under
        // the same deadline.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0) {
            close();
            return XU_FAILED;
        }
        to += got;
        n -= static_cast<size_t>(got);
        // A bounded read comes with stall false and a deadline already set, so it never gets here
        // and its bytes share one limit.
        if (stall || (first && *deadline < 0))
            *deadline = nowMs() + replyWaitMs_;
        first = false;
    }
    return XU_OK;
}

XUStatus Link::read(Header &h, std::string &payload, bool bounded)
{
    Use use(*this);
    if (use.fd < 0)
        return XU_FAILED;
    int64_t deadline = bounded ? nowMs() + replyWaitMs_ : -1;
    const bool stall = !bounded;
    unsigned char head[kHeaderSize];
    XUStatus st = readExact(use.fd, reinterpret_cast<char *>(head), sizeof head, &deadline, stall, true);
    if (st != XU_OK)
        return st;
    // After a damaged header there is no telling where the next message starts, so the link cannot
    // go on.
    if (!headerDecode(head, h)) {
        close();
        return XU_BADINPUT;
    }
    try {
        payload.clear();
        /* room grows with the bytes that come, not with the length claimed */
        while (payload.size() < h.length) {
            const size_t have = payload.size();
            // A length of 2.5 MiB is read as 1, 1 and 0.5 MiB; a length of 0 skips the loop and
            // leaves the payload empty.
            const size_t step = static_cast<size_t>(h.length - have) < kReadStep
                                    ? static_cast<size_t>(h.length - have)
                                    : kReadStep;
            payload.resize(have + step);
            st = readExact(use.fd, &payload[have], step, &deadline, stall, false);
            if (st != XU_OK)
                return st;
        }
    } catch (...) {
        // The rest of the message is still in the socket, and a later read would take it for a
        // header.
        close();
        return XU_NOMEM;
    }
    return XU_OK;
}

} // namespace xucallink

/*
 * select.cc - select sets of "xuitcp": sockets with the events wanted of
 * each, waited on with poll. Bytes TLS holds already decrypted make a
 * socket readable without a look at its descriptor.
 */
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "tcp_impl.h"

namespace xtcp {

namespace {

// One socket in a set: mask holds the events wanted, met those found by the latest selWait. The
// entry borrows the socket, and the socket lists the set in inSets, so both sides have to change
// together.
struct Entry {
    Socket *sock;
    uint32_t mask;
    uint32_t met;
};

// The public handle is the address of pub, which asSelect casts back to the whole object; that
// works only while pub stays the first member.
struct Select {
    XUTcpSelect pub; /* first */
    uint32_t tag = kSelectTag;
    std::string name;
    std::vector<Entry> entries;
};

// Gives null for a null handle or a wrong tag, which the callers turn into an error or an empty
// answer.
Select *asSelect(XUTcpSelect *h)
{
    if (h == nullptr)
        return nullptr;
    auto *s = reinterpret_cast<Select *>(h);
    return s->tag == kSelectTag ? s : nullptr;
}

constexpr uint32_t kNetBits = TCP_MASK_READ | TCP_MASK_WRITE | TCP_MASK_ERROR;

XUStatus selAdd(XUTcpSelect *h, XUTcpSocket *sock, uint32_t mask, XUJnlh)
{
    Select *set = asSelect(h);
    Socket *s = asSocket(sock);
    if (set == nullptr || s == nullptr || s->fd < 0 || (mask & ~kNetBits) != 0)
        return XU_ARGERROR;
    // A socket has at most one entry per set. Adding it for READ and later for WRITE leaves one
    // entry wanting both.
    for (Entry &e : set->entries) {
        if (e.sock == s) {
            e.mask |= mask;
            return XU_OK;
        }
    }
    try {
        set->entries.push_back(Entry{s, mask, 0});
        s->inSets.push_back(set);
    } catch (const std::bad_alloc &) {
        // The loop above found no entry for this socket, so if the last one is its own, the first
        // push succeeded and the second threw. Taking it out again keeps the set and inSets in
        // agreement.
        if (!set->entries.empty() && set->entries.back().sock == s)
            set->entries.pop_back();
        return XU_NOMEM;
    }
    return XU_OK;
}

void forgetSet(Socket *s, Select *set)
{
    for (size_t i = 0; i < s->inSets.size(); ++i) {
        if (s->inSets[i] == set) {
            s->inSets.erase(s->inSets.begin() + long(i));
            return;
        }
    }
}

XUStatus selRemove(XUTcpSelect *h, XUTcpSocket *sock, uint32_t mask)
{
    Select *set = asSelect(h);
    if (set == nullptr)
        return XU_ARGERROR;
    for (size_t i = 0; i < set->entries.size(); ++i) {
        Entry &e = set->entries[i];
        if (&e.sock->pub != sock)
            continue;
        e.mask &= ~mask;
        // The entry goes only when no wanted event is left: taking READ from READ and WRITE keeps
        // it for WRITE. The back reference is dropped first, while e is still valid.
        if ((e.mask & (TCP_MASK_READ | TCP_MASK_WRITE | TCP_MASK_ERROR)) == 0) {
            forgetSet(e.sock, set);
            set->entries.erase(set->entries.begin() + long(i));
        }
        return XU_OK;
    }
    return XU_NOTFOUND;
}

XUStatus selClear(XUTcpSelect *h, int)
{
    Select *set = asSelect(h);
    if (set == nullptr)
        return XU_ARGERROR;
    for (Entry &e : set->entries)
        forgetSet(e.sock, set);
    set->entries.clear();
    return XU_OK;
}

// The monotonic clock keeps a change of the system time from stretching or cutting a wait. 2 s and
// 345678901 ns give 2345.
int64_t nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reports the first ready socket in order of adding and the number of all ready ones; selEvents
// then tells what each of them met. A timeout is XU_OK with a count of 0.
XUStatus selWait(XUTcpSelect *h, XUTcpSocket **ready, uint32_t *events, uint32_t *count,
                 int32_t timeoutMs, XUJnlh, int)
{
    Select *set = asSelect(h);
    if (set == nullptr || count == nullptr)
        return XU_ARGERROR;
    *count = 0;
    if (ready != nullptr)
        *ready = nullptr;
    if (events != nullptr)
        *events = 0;
    if (set->entries.empty() && timeoutMs < 0)
        return XU_ARGERROR; /* nothing could ever end the wait */
    std::vector<pollfd> fds;
    try {
        fds.reserve(set->entries.size());
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    bool held = false;
    for (Entry &e : set->entries) {
        e.met = 0;
        if (e.sock->fd < 0) {
            // poll skips a negative descriptor and leaves its revents 0, so this bit has to be set
            // here to survive to the result.
            e.met = TCP_MASK_ERROR; /* closed since it was added */
            held = true;
        }
        short want = 0;
        if (e.mask & TCP_MASK_READ) {
            want |= POLLIN;
            if (tlsPending(e.sock) > 0) {
                e.met |= TCP_MASK_READ;
                held = true;
            }
        }
        if (e.mask & TCP_MASK_WRITE)
            want |= POLLOUT;
        // One pollfd per entry, in the same order, since the results are matched by index below.
        fds.push_back(pollfd{e.sock->fd, want, 0});
    }
    /* Decrypted bytes waiting: look, do not wait. */
    int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    int r;
    for (;;) {
        // The remaining time is worked out anew after each interruption: with a timeout of 500 ms
        // and a signal after 200, the next poll waits 300. It is held at 0 because a negative
        // value would wait forever.
        int wait = held ? 0 : timeoutMs < 0 ? -1 : int(std::max<int64_t>(0, deadline - nowMs()));
        r = ::poll(fds.data(), fds.size(), wait);
        if (r >= 0 || errno != EINTR)
            break;
    }
    if (r < 0)
        return TCP_FAIL;
    uint32_t found = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        Entry &e = set->entries[i];
        short rev = fds[i].revents;
        if (rev & (POLLIN | POLLRDHUP | POLLHUP))
            e.met |= TCP_MASK_READ;
        if (rev & POLLOUT)
            e.met |= TCP_MASK_WRITE;
        if (rev & (POLLERR | POLLHUP | POLLNVAL))
            e.met |= TCP_MASK_ERROR;
        // A hang-up sets READ as well as ERROR; an entry wanting only WRITE keeps just ERROR,
        // which is reported whether asked for or not.
        e.met &= e.mask | TCP_MASK_ERROR;
        if (e.met == 0)
            continue;
        if (found == 0) {
            if (ready != nullptr)
                *ready = &e.sock->pub;
            if (events != nullptr)
                *events = e.met;
        }
        ++found;
    }
    *count = found;
    return XU_OK;
}

// Reads what the last selWait stored without polling again; 0 also stands for a socket not in the
// set or not waited on yet.
uint32_t selEvents(XUTcpSelect *h, XUTcpSocket *sock)
{
    Select *set = asSelect(h);
    if (set == nullptr)
        return 0;
    for (const Entry &e : set->entries)
        if (&e.sock->pub == sock)
            return e.met;
    return 0;
}

XUStatus selDestroy(void *self)
{
    Select *set = asSelect(static_cast<XUTcpSelect *>(self));
    if (set == nullptr)
        return XU_ARGERROR;
    // Clearing first removes the set from each socket's inSets, which would otherwise keep the
    // address of freed memory.
    selClear(&set->pub, 0);
    set->tag = 0;
    delete set;
    return XU_OK;
}

} // namespace

// Removes only the set's side of the link; s->inSets is left untouched, so the caller has to deal
// with that list.
void selectDropSocket(void *h, Socket *s)
{
    auto *set = static_cast<Select *>(h);
    for (size_t i = 0; i < set->entries.size(); ++i) {
        if (set->entries[i].sock == s) {
            set->entries.erase(set->entries.begin() + long(i));
            return;
        }
    }
}

XUTcpSelect *selectCreate(TcpExt *, const char *name)
{
    auto *set = new (std::nothrow) Select();
    if (set == nullptr)
        return nullptr;
    try {
        if (name != nullptr)
            set->name = name;
    } catch (const std::bad_alloc &) {
        delete set;
        return nullptr;
    }
    XUTcpSelect &p = set->pub;
    p.generic.oven = XU_GENERIC_TAG;
    // The public name points into the set's own string, so it lives as long as the set and needs
    // that string unchanged. A null or empty name shows as "select".
    p.generic.name = set->name.empty() ? "select" : set->name.c_str();
    p.generic.destroy = selDestroy;
    p.tcpSelectAdd = selAdd;
    p.tcpSelectRemove = selRemove;
    p.tcpSelectClear = selClear;
    p.tcpSelectWait = selWait;
    p.tcpSelectEvents = selEvents;
    return &p;
}

} // namespace xtcp

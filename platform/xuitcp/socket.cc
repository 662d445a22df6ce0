/*
 * socket.cc - socket objects of "xuitcp" over POSIX sockets: connect, bind,
 * listen, accept, reads and writes (plain here, TLS in tls.cc), options and
 * event selection.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "tcp_impl.h"

namespace xtcp {

namespace {

// Starts at 1, so the 0 in a fresh Socket's id field means no number was given yet. It is atomic,
// so two threads creating sockets at once still draw different ids.
std::atomic<uint64_t> gNextId{1};

/* The options a descriptor takes at once; the rest are read from it. */
int setOptionOn(Socket *s, int option, int32_t value)
{
    int fd = s->fd;
    int on = value != 0 ? 1 : 0;
    switch (option) {
    case TCP_OPT_CLOEXEC: {
        // Read first and then changed by one bit, so other flags on the descriptor survive. The
        // non-blocking case below works the same way on the status flags.
        int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0)
            return -1;
        return ::fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
    }
    case TCP_OPT_KEEPALIVE:
        return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    case TCP_OPT_LINGER: {
        // The value is the linger time in seconds, not a switch: 0 still turns linger on, and a
        // close then drops unsent data and resets the connection. Negative values become 0.
        linger l{1, value < 0 ? 0 : value};
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    case TCP_OPT_NOLINGER: {
        // The current setting is read so that only the on/off half changes and the stored time
        // stays. The value argument plays no part here.
        linger l{};
        socklen_t len = sizeof l;
        ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
        l.l_onoff = 0;
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    case TCP_OPT_LINGERTIME: {
        linger l{};
        socklen_t len = sizeof l;
        ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
        // The counterpart of the case above: the time changes, while l_onoff keeps what the
        // descriptor had, so setting a time does not by itself turn linger on.
        l.l_linger = value < 0 ? 0 : value;
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    case TCP_OPT_NODELAY:
        return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    case TCP_OPT_NONBLOCKING: {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0)
            return -1;
        return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    }
    case TCP_OPT_RCVBUF:
        // Buffer sizes go to the kernel as given, not reduced to 0 or 1 like the switches.
        return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
    case TCP_OPT_REUSEADDR:
        return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    case TCP_OPT_SNDBUF:
        return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
    case TCP_OPT_SNDTIMEO:
    case TCP_OPT_RCVTIMEO: {
        int32_t ms = value < 0 ? 0 : value;
        // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500 * 1000 =
        // 500000 us. Zero, which negative values also become, means no time-out to the kernel.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        return ::setsockopt(fd, SOL_SOCKET, option == TCP_OPT_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO,
                            &tv, sizeof tv);
    }
    default:
        // Sets errno itself, so this path fails in the same way as a refused system call.
        errno = EINVAL;
        return -1;
    }
}

// Tests a range with one gap, so an option numbered outside these two ends is refused by both set
// and get until the test is widened.
bool knownOption(int option)
{
    return (option >= TCP_OPT_CLOEXEC && option <= TCP_OPT_RCVTIMEO && option != 2);
}

/* A descriptor of the family, made (again) when the socket has none or,
 * for a socket of no fixed family, one of another family. */
XUStatus ensureFd(Socket *s, int family, uint32_t *err)
{
    // A descriptor of the right family is kept as it is, with its binding and options. This is
    // what lets a connect follow a bind on the same descriptor.
    if (s->fd >= 0 && s->family == family)
        return XU_OK;
    // A socket created for one family never changes it: an IPv4 address on a socket fixed to
    // AF_INET6 ends here, before any descriptor is touched.
    if (s->fixedFamily != AF_UNSPEC && s->fixedFamily != family)
        return fail(err, TCP_EAFNOSUPPORT);
    // The new descriptor is made before the old one is closed, so a failure here leaves the socket
    // as it was.
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return fail(err, errnoToCode(errno));
    if (s->fd >= 0) {
        // The event bindings must go while the old descriptor is still open. Once closed, its
        // number can be handed out again and a leftover watch would concern another file.
        s->events->forget(s);
        ::close(s->fd);
    }
    s->fd = fd;
    s->family = family;
    // Replays what sockSetOption recorded, including options set before any descriptor existed and
    // the non-blocking mode, so s->nonBlocking still matches the new descriptor.
    for (auto &[option, value] : s->options)
        setOptionOn(s, option, value); /* best effort, as when they were set */
    return XU_OK;
}

// Anything that is not TCP_AF_INET counts as IPv6, so a third address family would need a case
// here.
int familyOf(const AddrRec &r) { return r.family == TCP_AF_INET ? AF_INET : AF_INET6; }

Socket *S(XUTcpSocket *s) { return asSocket(s); }

/* Code of a would-block report: a blocking socket whose time-out ran out
 * timed out; a non-blocking one would block. */
uint32_t blockCode(Socket *s) { return s->nonBlocking ? TCP_EWOULDBLOCK : TCP_ETIMEDOUT; }

// Makes one attempt at one address. ensureFd runs first because the address decides the family,
// and may replace the descriptor on a socket of no fixed family.
XUStatus connectTo(Socket *s, const AddrRec &r, uint32_t port, uint32_t *err)
{
    XUStatus st = ensureFd(s, familyOf(r), err);
    if (st != XU_OK)
        return st;
    sockaddr_storage ss;
    socklen_t len = addrWithPort(r, port, &ss);
    if (::connect(s->fd, reinterpret_cast<sockaddr *>(&ss), len) == 0) {
        setErr(err, 0);
        return XU_OK;
    }
    // The attempt is under way, not failed: the caller learns the outcome later, from write
    // readiness and TCP_OPT_ERROR.
    if (errno == EINPROGRESS || (errno == EINTR && s->nonBlocking))
        return fail(err, TCP_EINPROGRESS);
    if (errno == EINTR) {
        /* A signal cut a blocking connect, which goes on without us:
         * wait for its end instead of starting it again. */
        pollfd p{s->fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, -1);
        } while (r < 0 && errno == EINTR);
        // POLLOUT is reported for a failed connect as well as for a finished one, so only SO_ERROR
        // tells them apart: 0 is success, anything else is the errno of the attempt.
        int e = 0;
        socklen_t elen = sizeof e;
        if (r < 0 || ::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &e, &elen) != 0)
            return fail(err, errnoToCode(errno));
        if (e == 0) {
            setErr(err, 0);
            return XU_OK;
        }
        return fail(err, errnoToCode(e));
    }
    return fail(err, errno == EAGAIN ? blockCode(s) : errnoToCode(errno));
}

// An address record takes precedence over a host name, which is resolved only when addr is null.
// The two unnamed integers are ignored.
XUStatus sockConnect(XUTcpSocket *h, const XUChar *host, size_t units, const XUTcpAddress *addr,
                     int, int, uint32_t port, uint32_t *err)
{
    Socket *s = S(h);
    if (s == nullptr || port > 65535)
        return fail(err, TCP_EINVAL);
    // TLS state belongs to the present connection, so the socket must be closed, which ends TLS,
    // before it can connect again.
    if (s->tls != nullptr)
        return fail(err, TCP_EISCONN);
    if (addr != nullptr) {
        const AddrRec *r = addrOf(addr);
        if (r == nullptr)
            return fail(err, TCP_EINVAL);
        return connectTo(s, *r, port, err);
    }
    if (host == nullptr || units == 0)
        return fail(err, TCP_EINVAL);
    std::vector<XUTcpAddress> found;
    std::string name;
    if (!toUtf8(host, units, &name))
        return fail(err, TCP_EHOSTNOTFOUND);
    XUStatus st;
    try {
        // Passing fixedFamily limits the results to addresses that ensureFd will accept; AF_UNSPEC
        // lets both families through.
        st = resolve(name, s->fixedFamily, false, &found);
    } catch (const std::bad_alloc &) {
        return fail(err, TCP_ENOBUFS);
    }
    if (st == XU_NOTFOUND)
        return fail(err, TCP_EHOSTNOTFOUND);
    // Lookup failures other than an unknown name or lack of memory are reported as worth another
    // try.
    if (st != XU_OK)
        return fail(err, st == XU_NOMEM ? TCP_ENOBUFS : TCP_ETRYAGAIN);
    /* Each address in turn while blocking; a non-blocking connect is
     * started on the first. */
    for (const XUTcpAddress &a : found) {
        // Each attempt overwrites *err, so after a full round of failures the caller sees the code
        // of the last address, not the first.
        st = connectTo(s, *addrOf(&a), port, err);
        if (st == XU_OK || s->nonBlocking)
            return st;
    }
    return st;
}

// Picks the local address from the record, else from the host name, else the wildcard, and then
// binds a descriptor of that address's family. No descriptor needs to exist beforehand.
XUStatus sockBind(XUTcpSocket *h, const XUChar *host, size_t units, const XUTcpAddress *addr,
                  int, int, uint32_t port, int, uint32_t *err)
{
    Socket *s = S(h);
    if (s == nullptr || port > 65535)
        return fail(err, TCP_EINVAL);
    XUTcpAddress local;
    const AddrRec *r = nullptr;
    if (addr != nullptr) {
        r = addrOf(addr);
    } else if (host != nullptr && units > 0) {
        std::string name;
        std::vector<XUTcpAddress> found;
        if (!toUtf8(host, units, &name))
            return fail(err, TCP_EHOSTNOTFOUND);
        try {
            if (resolve(name, s->fixedFamily, true, &found) != XU_OK)
                return fail(err, TCP_EHOSTNOTFOUND);
        } catch (const std::bad_alloc &) {
            return fail(err, TCP_ENOBUFS);
        }
        // Only the first result is used; unlike sockConnect, a failed bind does not move on to the
        // next address.
        local = found.front();
        r = addrOf(&local);
    } else {
        /* The wildcard of the socket's family; with none, both families. */
        int family = s->fd >= 0 ? s->family : s->fixedFamily;
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_ANY);
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_any;
            len = sizeof *a;
        }
        // The port is still 0 here; addrWithPort puts the requested one in just before the bind.
        addrFill(&local, reinterpret_cast<sockaddr *>(&ss), len);
        r = addrOf(&local);
    }
    if (r == nullptr)
        return fail(err, TCP_EINVAL);
    XUStatus st = ensureFd(s, familyOf(*r), err);
    if (st != XU_OK)
        return st;
    sockaddr_storage ss;
    socklen_t len = addrWithPort(*r, port, &ss);
    if (::bind(s->fd, reinterpret_cast<sockaddr *>(&ss), len) != 0)
        return fail(err, errnoToCode(errno));
    setErr(err, 0);
    return XU_OK;
}

XUStatus sockListen(XUTcpSocket *h, int backlog, uint32_t *err)
{
    Socket *s = S(h);
    // Unlike connect and bind, this makes no descriptor: a socket created without a fixed family
    // must be bound first.
    if (s == nullptr || s->fd < 0)
        return fail(err, TCP_EINVAL);
    // A backlog of 0, a negative one or one above the system limit all mean the limit itself.
    if (backlog <= 0 || backlog > SOMAXCONN)
        backlog = SOMAXCONN;
    if (::listen(s->fd, backlog) != 0)
        return fail(err, errnoToCode(errno));
    setErr(err, 0);
    return XU_OK;
}

// Waits for a connection and wraps it in a new socket that the caller owns. It takes the
// listener's family and end-of-stream mode but not its recorded options.
XUTcpSocket *sockAccept(XUTcpSocket *h, int, uint32_t *err, int)
{
    Socket *s = S(h);
    if (s == nullptr || s->fd < 0) {
        setErr(err, TCP_EINVAL);
        return nullptr;
    }
    int fd;
    do {
        // Linux does not pass O_NONBLOCK on to accepted descriptors, so the new one blocks, in
        // step with the false that a new Socket has in nonBlocking.
        fd = ::accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setErr(err, errno == EAGAIN ? blockCode(s) : errnoToCode(errno));
        return nullptr;
    }
    Socket *n = socketAdopt(s->ext, fd, s->family, s->mode);
    // socketAdopt takes the descriptor over only when it succeeds, so on failure it has to be
    // closed here or it would leak.
    if (n == nullptr) {
        ::close(fd);
        setErr(err, TCP_ENOBUFS);
        return nullptr;
    }
    setErr(err, 0);
    return &n->pub;
}

// Asks the kernel rather than remembering the bind, so after binding to port 0 this yields the
// port the system chose.
XUStatus sockGetLocalPort(XUTcpSocket *h, uint16_t *port, uint32_t *err)
{
    Socket *s = S(h);
    if (s == nullptr || s->fd < 0 || port == nullptr)
        return fail(err, TCP_EINVAL);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(s->fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return fail(err, errnoToCode(errno));
    *port = ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    setErr(err, 0);
    return XU_OK;
}

XUStatus sockGetPeer(XUTcpSocket *h, XUTcpAddress *addr, uint16_t *port, uint32_t *err)
{
    Socket *s = S(h);
    if (s == nullptr || s->fd < 0)
        return fail(err, TCP_EINVAL);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(s->fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return fail(err, errnoToCode(errno));
    // Filled locally first, so an address that cannot be converted leaves both of the caller's
    // outputs untouched. Either output may be null.
    XUTcpAddress a;
    if (!addrFill(&a, reinterpret_cast<sockaddr *>(&ss), len))
        return fail(err, TCP_EAFNOSUPPORT);
    if (addr != nullptr)
        *addr = a;
    if (port != nullptr)
        *port = ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port)
                                        : ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    setErr(err, 0);
    return XU_OK;
}

XUStatus sockAvailable(XUTcpSocket *h, uint64_t *count, uint32_t *err)
{
    Socket *s = S(h);
    if (s == nullptr || s->fd < 0 || count == nullptr)
        return fail(err, TCP_EINVAL);
    int n = 0;
    if (::ioctl(s->fd, FIONREAD, &n) != 0)
        return fail(err, errnoToCode(errno));
    *count = uint64_t(n) + tlsPending(s);
    setErr(err, 0);
    return XU_OK;
}

/* End of stream as the creation mode wants it. */
XUStatus endOfStream(Socket *s, uint64_t *n, uint32_t *err)
{
    *n = 0;
    // Mode 1 reports the end as success with 0 bytes; other modes report it as the failure
    // TCP_EDISCON, also with 0 bytes.
    if (s->mode == 1) {
        setErr(err, 0);
        return XU_OK;
    }
    return fail(err, TCP_EDISCON);
}

/* What a read and a write share: the checks, the TLS hand-off, the empty
 * transfer and the retried system call. Only a read can meet the end of
 * the stream (a write of 0 bytes is no error). */
XUStatus transfer(XUTcpSocket *h, bool reading, void *in, const void *out, uint64_t *n,
                  uint32_t *err)
{
    Socket *s = S(h);
    // A null buffer is accepted when the length is 0. On entry *n is the size asked for, on return
    // the number of bytes moved, which can be smaller.
    if (s == nullptr || n == nullptr || ((reading ? in : out) == nullptr && *n > 0))
        return fail(err, TCP_EINVAL);
    if (s->fd < 0) {
        *n = 0;
        return fail(err, TCP_ENOTCONN);
    }
    if (s->tls != nullptr)
        return reading ? tlsRead(s, in, n, err) : tlsWrite(s, out, n, err);
    // Must come before the system call: recv with length 0 returns 0, which would be taken for the
    // end of the stream.
    if (*n == 0) {
        setErr(err, 0);
        return XU_OK;
    }
    // The result is a signed ssize_t, so a larger request is cut to what that type can report.
    size_t len = *n > SSIZE_MAX ? size_t(SSIZE_MAX) : size_t(*n);
    ssize_t r;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the process.
        r = reading ? ::recv(s->fd, in, len, 0) : ::send(s->fd, out, len, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r > 0 || (r == 0 && !reading)) {
        *n = uint64_t(r);
        setErr(err, 0);
        return XU_OK;
    }
    if (r == 0)
        return endOfStream(s, n, err);
    *n = 0;
    // A blocking socket gets EAGAIN too, when SO_RCVTIMEO or SO_SNDTIMEO runs out; blockCode tells
    // the two cases apart.
    return fail(err, errno == EAGAIN ? blockCode(s) : errnoToCode(errno));
}

XUStatus sockRead(XUTcpSocket *h, void *buf, uint64_t *n, int, uint32_t *err, XUJnlh)
{
    return transfer(h, true, buf, nullptr, n, err);
}

XUStatus sockWrite(XUTcpSocket *h, const void *buf, uint64_t *n, int, uint32_t *err, XUJnlh)
{
    return transfer(h, false, nullptr, buf, n, err);
}

// Sends several buffers in order, as one system call where it can. Success may cover only part of
// the data, so callers must compare *written with their total and send the rest.
XUStatus sockWriteV(XUTcpSocket *h, const XUTcpVec *vec, size_t count, int, uint32_t *err,
                    uint64_t *written, XUJnlh jnl)
{
    Socket *s = S(h);
    if (written != nullptr)
        *written = 0;
    if (s == nullptr || (vec == nullptr && count > 0))
        return fail(err, TCP_EINVAL);
    uint64_t total = 0;
    // All entries are checked before anything is sent, so a bad one cannot leave half a message on
    // the wire.
    for (size_t i = 0; i < count; ++i) {
        if (vec[i].ptr == nullptr && vec[i].len > 0)
            return fail(err, TCP_EINVAL);
        total += vec[i].len;
    }
    if (s->tls != nullptr || count == 1) {
        /* TLS writes one buffer; so does a single entry. */
        std::vector<uint8_t> joined;
        const void *data = count == 1 ? vec[0].ptr : nullptr;
        if (count != 1) {
            try {
                // Reserving the full size up front means the inserts below never need to allocate,
                // which is why only this line is guarded.
                joined.reserve(total);
            } catch (const std::bad_alloc &) {
                return fail(err, TCP_ENOBUFS);
            }
            for (size_t i = 0; i < count; ++i)
                joined.insert(joined.end(), static_cast<const uint8_t *>(vec[i].ptr),
                              static_cast<const uint8_t *>(vec[i].ptr) + vec[i].len);
            data = joined.data();
        }
        uint64_t n = total;
        XUStatus st = sockWrite(h, data, &n, 0, err, jnl);
        // Stored on failure as well, so the caller gets the count the write left in n.
        if (written != nullptr)
            *written = n;
        return st;
    }
    if (s->fd < 0)
        return fail(err, TCP_ENOTCONN);
    // Comes after the descriptor check, so an empty write on an unconnected socket still fails, as
    // it does in transfer.
    if (total == 0) {
        setErr(err, 0);
        return XU_OK;
    }
    std::vector<iovec> iov;
    try {
        // The kernel refuses more than IOV_MAX entries in one call. With a limit of 1024 and 2000
        // filled buffers, the first 1024 are sent and *written shows the shortfall. Empty entries
        // take no slot.
        for (size_t i = 0; i < count && iov.size() < IOV_MAX; ++i)
            if (vec[i].len > 0)
                iov.push_back(iovec{const_cast<void *>(vec[i].ptr), size_t(vec[i].len)});
    } catch (const std::bad_alloc &) {
        return fail(err, TCP_ENOBUFS);
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = iov.size();
    ssize_t r;
    do {
        r = ::sendmsg(s->fd, &msg, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r >= 0) {
        if (written != nullptr)
            *written = uint64_t(r);
        setErr(err, 0);
        return XU_OK;
    }
    return fail(err, errno == EAGAIN ? blockCode(s) : errnoToCode(errno));
}

// Applies the option to the open descriptor, if there is one, and records it for later ones.
// Without a descriptor it is only recorded, and ensureFd applies it.
XUStatus sockSetOption(XUTcpSocket *h, int option, int32_t value)
{
    Socket *s = S(h);
    if (s == nullptr || !knownOption(option) || option == TCP_OPT_ERROR)
        return XU_ARGERROR;
    /* The mode a descriptor already has needs no system call: a kept-alive
     * connection gets it set again for every request. */
    if (option == TCP_OPT_NONBLOCKING && s->fd >= 0 && s->options.count(option) != 0 &&
        s->nonBlocking == (value != 0))
        return XU_OK;
    // Done before recording, so a value the system refuses is not replayed on the next descriptor.
    if (s->fd >= 0 && setOptionOn(s, option, value) != 0)
        return TCP_FAIL;
    try {
        s->options[option] = value;
        /* Linger on, off and its time are one setting: keep the last word. */
        if (option == TCP_OPT_LINGER)
            s->options.erase(TCP_OPT_NOLINGER);
        else if (option == TCP_OPT_NOLINGER)
            s->options.erase(TCP_OPT_LINGER);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    // Kept beside the map because blockCode and the connect loop need the mode without a lookup or
    // a system call.
    if (option == TCP_OPT_NONBLOCKING)
        s->nonBlocking = value != 0;
    return XU_OK;
}

// With a descriptor the answer comes from the kernel and can differ from the value set: Linux
// doubles buffer sizes, so 65536 may read back as 131072.
XUStatus sockGetOption(XUTcpSocket *h, int option, int32_t *value)
{
    Socket *s = S(h);
    if (s == nullptr || value == nullptr || !knownOption(option))
        return XU_ARGERROR;
    if (s->fd < 0) {
        // With no descriptor the recorded value is returned, or 0 if none. Close-on-exec defaults
        // to 1 because ensureFd opens descriptors with SOCK_CLOEXEC.
        auto it = s->options.find(option);
        *value = it != s->options.end() ? it->second : (option == TCP_OPT_CLOEXEC ? 1 : 0);
        return XU_OK;
    }
    int fd = s->fd, v = 0;
    socklen_t len = sizeof v;
    linger l{};
    socklen_t llen = sizeof l;
    timeval tv{};
    socklen_t tlen = sizeof tv;
    int rc = 0;
    switch (option) {
    case TCP_OPT_CLOEXEC:
        rc = ::fcntl(fd, F_GETFD);
        v = rc >= 0 && (rc & FD_CLOEXEC) ? 1 : 0;
        // fcntl returns the flags themselves, so a good result is reduced to 0 to suit the shared
        // rc test after the switch.
        rc = rc >= 0 ? 0 : -1;
        break;
    case TCP_OPT_KEEPALIVE:
        rc = ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &len);
        v = v != 0;
        break;
    case TCP_OPT_LINGER:
    case TCP_OPT_NOLINGER:
    case TCP_OPT_LINGERTIME:
        rc = ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &llen);
        // One kernel structure answers all three options: on as 0 or 1, off as its opposite, and
        // the time in seconds.
        v = option == TCP_OPT_LINGER ? l.l_onoff != 0
            : option == TCP_OPT_NOLINGER ? l.l_onoff == 0
                                         : l.l_linger;
        break;
    case TCP_OPT_NODELAY:
        rc = ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
        v = v != 0;
        break;
    case TCP_OPT_NONBLOCKING:
        rc = ::fcntl(fd, F_GETFL);
        v = rc >= 0 && (rc & O_NONBLOCK) ? 1 : 0;
        rc = rc >= 0 ? 0 : -1;
        break;
    case TCP_OPT_RCVBUF:
        rc = ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, &len);
        break;
    case TCP_OPT_REUSEADDR:
        rc = ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, &len);
        v = v != 0;
        break;
    case TCP_OPT_SNDBUF:
        rc = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len);
        break;
    case TCP_OPT_ERROR:
        // Reading SO_ERROR also clears it in the kernel, so a second query returns no error unless
        // a new one has occurred.
        rc = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &v, &len);
        v = int(errnoToCode(v));
        break;
    case TCP_OPT_SNDTIMEO:
    case TCP_OPT_RCVTIMEO:
        rc = ::getsockopt(fd, SOL_SOCKET, option == TCP_OPT_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO,
                          &tv, &tlen);
        // Back to milliseconds: 1 s and 500000 us give 1000 + 500 = 1500.
        v = int(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        break;
    default:
        return XU_ARGERROR;
    }
    if (rc != 0)
        return TCP_FAIL;
    *value = v;
    return XU_OK;
}

// Ends the connection but keeps the object: recorded options and the fixed family remain, so a
// later connect or bind can open a new descriptor through ensureFd. A second close does no harm.
XUStatus sockClose(XUTcpSocket *h)
{
    Socket *s = S(h);
    if (s == nullptr)
        return XU_ARGERROR;
    // The order matters: bindings are dropped while the descriptor is valid, and tlsEnd needs it
    // open to send its closing alert.
    s->events->forget(s);
    tlsEnd(s);
    if (s->fd >= 0) {
        ::close(s->fd);
        s->fd = -1;
    }
    return XU_OK;
}

XUStatus sockDestroy(void *self)
{
    Socket *s = S(static_cast<XUTcpSocket *>(self));
    if (s == nullptr)
        return XU_ARGERROR;
    sockClose(&s->pub);
    // Select sets refer to the socket by pointer, so it has to leave every one of them before the
    // memory is freed. sockClose alone leaves it in its sets.
    for (void *set : s->inSets)
        selectDropSocket(set, s);
    s->tag = 0;
    delete s;
    return XU_OK;
}

XUStatus sockEstablishSSL(XUTcpSocket *h, const XUTcpTlsParms *p, uint32_t *err, XUJnlh)
{
    Socket *s = S(h);
    if (s == nullptr || p == nullptr)
        return XU_ARGERROR;
    // TLS runs over an existing descriptor, so a connect or accept has to come first. The argument
    // check above returns without writing *err.
    if (s->fd < 0)
        return fail(err, TCP_ENOTCONN);
    return tlsStart(s, p, err);
}

XUStatus sockContinueSSL(XUTcpSocket *h, uint32_t *err, XUJnlh)
{
    Socket *s = S(h);
    if (s == nullptr)
        return XU_ARGERROR;
    return tlsContinue(s, err);
}

constexpr uint32_t kNetBits = TCP_MASK_READ | TCP_MASK_WRITE | TCP_MASK_ERROR;

// Binds the event for a single report; to be told again the caller has to select again. An empty
// mask, any bit outside kNetBits or a missing descriptor is refused.
XUStatus sockEventSelect(XUTcpSocket *h, XUEventh ev, uint32_t mask, XUJnlh)
{
    Socket *s = S(h);
    if (s == nullptr || ev == nullptr || mask == 0 || (mask & ~kNetBits) != 0 || s->fd < 0)
        return XU_ARGERROR;
    return s->events->bind(s, ev, mask, false);
}

XUStatus sockEventClear(XUTcpSocket *h, uint32_t mask, XUJnlh)
{
    Socket *s = S(h);
    if (s == nullptr)
        return XU_ARGERROR;
    // The false covers both one-report and registered bindings. No descriptor is needed, so
    // clearing after a close is accepted.
    s->events->clear(s, mask, false);
    return XU_OK;
}

intptr_t sockReadyHandle(XUTcpSocket *h, int)
{
    Socket *s = S(h);
    return s != nullptr ? s->fd : -1;
}

const char *sockTlsDetail(XUTcpSocket *h)
{
    Socket *s = S(h);
    // The text belongs to the socket: the pointer holds only until tlsDetail changes or the socket
    // is destroyed, so callers who need it longer must copy it.
    return s != nullptr ? s->tlsDetail.c_str() : "";
}

// Builds a socket with its method table but no descriptor, for socketCreate and socketAdopt to
// complete. Returns null when memory runs out.
Socket *newSocket(TcpExt *ext, uint32_t mode, const char *name)
{
    // The parentheses matter: they zero the whole object before the member defaults apply, so
    // fields of pub not assigned below are zero.
    auto *s = new (std::nothrow) Socket();
    if (s == nullptr)
        return nullptr;
    try {
        if (name != nullptr)
            s->name = name;
    } catch (const std::bad_alloc &) {
        delete s;
        return nullptr;
    }
    s->id = gNextId.fetch_add(1);
    s->ext = ext;
    s->events = ext->events;
    s->mode = mode;
    XUTcpSocket &p = s->pub;
    p.generic.oven = XU_GENERIC_TAG;
    // Points into s->name, so that string must not be changed while the socket lives.
    p.generic.name = s->name.empty() ? "socket" : s->name.c_str();
    p.generic.destroy = sockDestroy;
    p.tcpSockConnect = sockConnect;
    p.tcpSockBind = sockBind;
    p.tcpSockListen = sockListen;
    p.tcpSockAccept = sockAccept;
    p.tcpSockGetLocalPort = sockGetLocalPort;
    p.tcpSockGetPeer = sockGetPeer;
    p.tcpSockAvailable = sockAvailable;
    p.tcpSockRead = sockRead;
    p.tcpSockWrite = sockWrite;
    p.tcpSockWriteV = sockWriteV;
    p.tcpSockSetOption = sockSetOption;
    p.tcpSockGetOption = sockGetOption;
    p.tcpSockClose = sockClose;
    p.tcpSockEstablishSSL = sockEstablishSSL;
    p.tcpSockContinueSSL = sockContinueSSL;
    p.tcpSockEventSelect = sockEventSelect;
    p.tcpSockEventClear = sockEventClear;
    p.tcpSockReadyHandle = sockReadyHandle;
    p.tcpSockTlsDetail = sockTlsDetail;
    return s;
}

} // namespace

// Turns a public handle into the Socket around it, which works only while pub is the first member.
// Null or a wrong tag gives null, which the methods above test before going on.
Socket *asSocket(XUTcpSocket *h)
{
    if (h == nullptr)
        return nullptr;
    Socket *s = reinterpret_cast<Socket *>(h);
    return s->tag == kSocketTag ? s : nullptr;
}

XUTcpSocket *socketCreate(TcpExt *ext, int family, uint32_t mode, const char *name, uint32_t *err)
{
    Socket *s = newSocket(ext, mode, name);
    if (s == nullptr) {
        setErr(err, TCP_ENOBUFS);
        return nullptr;
    }
    s->fixedFamily = family;
    // With AF_UNSPEC no descriptor is made yet; the first connect or bind picks the family. For a
    // fixed family a failure shows up at creation.
    if (family != AF_UNSPEC && ensureFd(s, family, err) != XU_OK) {
        // A plain delete is enough, since ensureFd failed before storing a descriptor and nothing
        // is bound yet.
        delete s;
        return nullptr;
    }
    setErr(err, 0);
    return &s->pub;
}

Socket *socketAdopt(TcpExt *ext, int fd, int family, uint32_t mode)
{
    Socket *s = newSocket(ext, mode, "accepted");
    if (s == nullptr)
        return nullptr;
    s->fd = fd;
    s->family = family;
    // The descriptor is already connected, so its family is fixed and ensureFd will not swap it
    // for one of another family.
    s->fixedFamily = family;
    return s;
}

uint32_t socketReadyNow(Socket *s, uint32_t mask)
{
    // A closed socket reports an error even if the mask did not ask for it, so that a waiter does
    // not wait on it forever.
    if (s->fd < 0)
        return TCP_MASK_ERROR;
    uint32_t bits = 0;
    // Decrypted bytes have already left the kernel's queue, so poll alone would miss them and a
    // reader could wait for data it already has.
    if ((mask & TCP_MASK_READ) && tlsPending(s) > 0)
        bits |= TCP_MASK_READ;
    pollfd p{s->fd, 0, 0};
    if (mask & TCP_MASK_READ)
        p.events |= POLLIN;
    if (mask & TCP_MASK_WRITE)
        p.events |= POLLOUT;
    int r;
    do {
        // A time-out of 0 makes this a look at the present state, never a wait.
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r > 0) {
        if (p.revents & (POLLIN | POLLRDHUP | POLLHUP))
            bits |= TCP_MASK_READ;
        if (p.revents & POLLOUT)
            bits |= TCP_MASK_WRITE;
        // poll reports these conditions even when p.events is 0, so a mask with only the error bit
        // still works.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            bits |= TCP_MASK_ERROR;
    }
    // Drops what was not asked for, except errors. A hang-up under a write-only mask sets read and
    // error above, and only error is returned.
    return bits & (mask | TCP_MASK_ERROR);
}

} // namespace xtcp

/*
 * xurelay.cc - the tap relay of xurelay.h: one thread accepts, one thread
 * per connection copies bytes both ways until either side closes.
 */
#include "xurelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace xupeers {

namespace {

// Returns a connected socket that the caller must close, or -1 when the socket or the connection
// fails.
int connectLoopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

/* Write all of it; false when the other side is gone. */
bool writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test binary. A short send just advances p for the next round.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

TapRelay::TapRelay(uint16_t target)
    : target_(target), listener_("xurelay", [this](int fd) { accepted(fd); })
{
}

TapRelay::~TapRelay()
{
    // Stopping comes before joining: a pump on an idle connection waits without a timeout and
    // leaves only on an event of stopFd().
    listener_.stop();
    joinThreads(m_, &threads_);
}

size_t TapRelay::connections()
{
    std::lock_guard<std::mutex> lock(m_);
    return sent_.size();
}

std::string TapRelay::sent(size_t i)
{
    std::lock_guard<std::mutex> lock(m_);
    return i < sent_.size() ? sent_[i] : std::string();
}

void TapRelay::accepted(int fd)
{
    std::lock_guard<std::mutex> lock(m_);
    // The slot is made before the thread that appends to it, and both under the lock. The pump
    // gets an index, not a reference, because a later emplace_back may move the strings.
    size_t index = sent_.size();
    sent_.emplace_back();
    threads_.emplace_back([this, fd, index] { pump(fd, index); });
}

void TapRelay::pump(int client, size_t index)
{
    int peer = connectLoopback(target_);
    char buf[16384];
    // When the target refuses the connection the loop is skipped: the client is closed and its
    // slot stays, empty.
    while (peer >= 0) {
        pollfd p[3] = {{client, POLLIN, 0}, {peer, POLLIN, 0}, {listener_.stopFd(), POLLIN, 0}};
        if (::poll(p, 3, -1) < 0)
            continue;
        if (p[2].revents != 0)
            break;
        // Any event counts, not just POLLIN: a hangup or error then shows as recv returning 0 or
        // less.
        if (p[0].revents != 0) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            {
                // Recorded before forwarding, so a test that has seen the peer's answer finds the
                // request in sent(). The lock ends before writeAll, which can block.
                std::lock_guard<std::mutex> lock(m_);
                sent_[index].append(buf, size_t(n));
            }
            if (!writeAll(peer, buf, size_t(n)))
                break;
        }
        if (p[1].revents != 0) {
            ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            if (n <= 0 || !writeAll(client, buf, size_t(n)))
                break;
        }
    }
    if (peer >= 0)
        ::close(peer);
    ::close(client);
}

} // namespace xupeers

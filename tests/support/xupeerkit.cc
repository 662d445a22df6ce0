/*
 * xupeerkit.cc - the shared pieces of the peer finders and in-process
 * servers (xupeerkit.h).
 */
#include "xupeerkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace xupeers {

namespace {

// Starts peers through their shell scripts, stops the private ones at exit, and supplies the
// listener of in-process servers. findOrStartPeer tries the shared directory first and only then
// starts a peer of its own, which it records in ownPeers under ownPeersLock; stopOwnPeers works
// through that list at exit. LoopbackListener pairs a listening socket with a pipe: its thread
// polls both, and stop() writes to the pipe and joins the thread.
struct OwnPeer {
    const char *who;
    std::string script;
    std::string dir;
};

/* Constructed before any atexit handler is registered: outlives them. */
std::mutex ownPeersLock;
std::vector<OwnPeer> ownPeers;

void stopOwnPeers()
{
    std::lock_guard<std::mutex> hold(ownPeersLock);
    // Last started, first stopped, so a peer goes before any earlier one it may rely on.
    for (auto it = ownPeers.rbegin(); it != ownPeers.rend(); ++it) {
        runPeerScript(it->script, "stop", it->dir);
        removePeerTree(it->who, it->dir);
    }
    ownPeers.clear();
}

} // namespace

std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: a'b becomes 'a'\''b'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool runPeerScript(const std::string &script, const std::string &cmd, const std::string &dir)
{
    // cmd goes in unquoted and must be a plain word such as start or stop.
    std::string line = "sh " + shellQuote(script) + " " + cmd + " " + shellQuote(dir) + " >&2";
    return std::system(line.c_str()) == 0;
}

std::map<std::string, std::string> readPeerEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so A=b=c gives the name A and the value b=c. Lines
        // without one are skipped, and a repeated name keeps its last value.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

void removePeerTree(const char *who, const std::string &dir)
{
    std::string rm = "rm -rf " + shellQuote(dir);
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "%s: could not remove %s\n", who, dir.c_str());
}

PeerFound findOrStartPeer(const PeerLaunch &p)
{
    if (p.fromEnv(p.sharedDir))
        return PeerFound::shared;
    /* No shared instance: one of our own, gone when we are. */
    if ((p.prepare && !p.prepare(p.privateDir)) ||
        !runPeerScript(p.script, "start", p.privateDir)) {
        std::fprintf(stderr, "%s: %s could not be started in %s\n", p.who, p.what,
                     p.privateDir.c_str());
        // A start that failed halfway may have left processes behind. The directory stays, since
        // the peer is not recorded for removal.
        runPeerScript(p.script, "stop", p.privateDir);
        return PeerFound::none;
    }
    {
        std::lock_guard<std::mutex> hold(ownPeersLock);
        if (ownPeers.empty())
            std::atexit(stopOwnPeers);
        ownPeers.push_back({p.who, p.script, p.privateDir});
    }
    // The peer is recorded before its env file is read, so one that started but proves unusable is
    // still stopped at exit.
    return p.fromEnv(p.privateDir) ? PeerFound::own : PeerFound::none;
}

int listenLoopback(const char *who, uint16_t *port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, which lets the system choose one; getsockname then reads back
    // which.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        std::string what = std::string(who) + ": listen";
        std::perror(what.c_str());
        std::abort();
    }
    *port = ntohs(a.sin_port);
    return fd;
}

LoopbackListener::LoopbackListener(const char *who, std::function<void(int fd)> accepted)
    : accepted_(std::move(accepted))
{
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        std::string what = std::string(who) + ": pipe";
        std::perror(what.c_str());
        std::abort();
    }
    // Pipe and socket must both exist before the thread starts, as run() polls them at once.
    // accepted may be called before this constructor returns.
    listenFd_ = listenLoopback(who, &port_);
    thread_ = std::thread([this] { run(); });
}

LoopbackListener::~LoopbackListener()
{
    stop();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void LoopbackListener::stop()
{
    // Once joined the thread is no longer joinable, so the destructor may follow an explicit
    // stop().
    if (!thread_.joinable())
        return;
    char b = 1;
    // The accept thread never reads this byte, so the pipe stays readable for other threads that
    // watch stopFd().
    if (::write(stopPipe_[1], &b, 1) != 1)
        std::perror("listener: stop");
    thread_.join();
}

void LoopbackListener::run()
{
    /* A client that left makes the server's writes fail, never kill the
     * test: the connection threads started from here inherit this mask. */
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // The stop pipe is looked at before the socket, so a connection still waiting at that
        // moment is not accepted.
        if (r < 0 || p[1].revents != 0)
            return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            accepted_(fd);
    }
}

void joinThreads(std::mutex &lock, std::vector<std::thread> *threads)
{
    // The threads are joined without the lock, because one of them may need it to finish. A thread
    // added after the swap is not joined by this call.
    std::vector<std::thread> taken;
    {
        std::lock_guard<std::mutex> hold(lock);
        taken.swap(*threads);
    }
    for (std::thread &t : taken)
        t.join();
}

} // namespace xupeers

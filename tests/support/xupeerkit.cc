/*
 * xupeerkit.cc - the shared pieces of the peer finders and in-process
 * servers (xupeerkit.h).
 */
#include "xupeerkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace xupeers {

namespace {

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
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool runPeerScript(const std::string &script, const std::string &cmd, const std::string &dir)
{
    std::string line = "sh " + shellQuote(script) + " " + cmd + " " + shellQuote(dir) + " >&2";
    return std::system(line.c_str()) == 0;
}

std::map<std::string, std::string> readPeerEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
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
        runPeerScript(p.script, "stop", p.privateDir);
        return PeerFound::none;
    }
    {
        std::lock_guard<std::mutex> hold(ownPeersLock);
        if (ownPeers.empty())
            std::atexit(stopOwnPeers);
        ownPeers.push_back({p.who, p.script, p.privateDir});
    }
    return p.fromEnv(p.privateDir) ? PeerFound::own : PeerFound::none;
}

int listenLoopback(const char *who, uint16_t *port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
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

void joinThreads(std::mutex &lock, std::vector<std::thread> *threads)
{
    std::vector<std::thread> taken;
    {
        std::lock_guard<std::mutex> hold(lock);
        taken.swap(*threads);
    }
    for (std::thread &t : taken)
        t.join();
}

} // namespace xupeers

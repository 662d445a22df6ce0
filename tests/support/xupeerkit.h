/*
 * xupeerkit.h - what the peer finders of the test support share: running a
 * peer script, reading the env file it writes, finding the fixture's peer
 * or starting a private one for this process (stopped and removed at
 * exit), and the listener and thread ending of the in-process servers.
 */
#ifndef XUPEERKIT_H
#define XUPEERKIT_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xupeers {

/* s in single quotes for sh. */
std::string shellQuote(const std::string &s);

/* sh SCRIPT CMD DIR, its output to stderr; true when it exits 0. */
bool runPeerScript(const std::string &script, const std::string &cmd, const std::string &dir);

/* The NAME=VALUE lines of an env file; empty when it is missing. */
std::map<std::string, std::string> readPeerEnv(const std::string &path);

/* rm -rf dir; a failure is printed under who. */
void removePeerTree(const char *who, const std::string &dir);

struct PeerLaunch {
    const char *who;          /* prefix of the messages */
    const char *what;         /* the peer, as the messages name it */
    std::string script;       /* its start|stop|status script */
    std::string sharedDir;    /* where the CTest fixture runs it */
    std::string privateDir;   /* where this process starts its own */
    /* Reads the peer's env file in a directory; true when it is usable. */
    std::function<bool(const std::string &dir)> fromEnv;
    /* Optional: readies privateDir before the start. */
    std::function<bool(const std::string &dir)> prepare;
};

enum class PeerFound { none, shared, own };

/* The fixture's peer when it runs, else a private one, stopped and removed
 * at exit; none (the reason printed) when it cannot be started. */
PeerFound findOrStartPeer(const PeerLaunch &launch);

/* A listening TCP socket on a free port of 127.0.0.1; aborts (perror under
 * who) when there is none. */
int listenLoopback(const char *who, uint16_t *port);

/* The listener of an in-process server: a free port of 127.0.0.1 and a
 * thread that hands every accepted descriptor to accepted (on that thread,
 * with SIGPIPE blocked, which the server's own threads inherit). stopFd()
 * turns readable once stop() is called, so the server's connection threads
 * can watch it; stop() also joins the accept thread. Aborts (perror under
 * who) when it cannot listen. */
class LoopbackListener {
public:
    LoopbackListener(const char *who, std::function<void(int fd)> accepted);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    uint16_t port() const { return port_; }
    int stopFd() const { return stopPipe_[0]; }
    void stop();

private:
    void run();

    std::function<void(int fd)> accepted_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
};

/* Takes the threads out of *threads under lock, then joins them. */
void joinThreads(std::mutex &lock, std::vector<std::thread> *threads);

} // namespace xupeers

#endif

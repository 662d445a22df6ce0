/*
 * engine.cc - the debuggee side of a remote debug session.
 *
 * A second thread ("DebugThread") owns the IDE connection; the program
 * keeps its own thread. Every command the IDE sends is carried out on the
 * program thread (while it is stopped, or at its next statement while it
 * runs), so the interpreter's state is only ever touched by the thread that
 * runs it; the debug thread does the waiting, the reading and the stop
 * reports. The session's state is freed only once the debug thread has
 * been joined and the program thread has left the stop hook.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <thread>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "debugger/debugger.h"
#include "gvmisc.h"
#include "debugger/session.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuitcp.h"

namespace tevldbg {

namespace {

constexpr uint32_t kDefaultPort = 27766;
constexpr const char *kDefaultHost = "127.0.0.1";
constexpr size_t kMessageRoom = 500000;
/* What the IDE may take: the start's whole wait (connect, init, UUID), a
 * line it has begun to send, and a reply it does not read. Past them the
 * connection has lost its place and is closed, which reads as "quit". */
constexpr int kStartMs = 20000;
constexpr int kLineMs = 10000;
constexpr int kWriteMs = 10000;

inline void flagsOr(TevlContext *ctx, uint64_t bits) { gvAtomicOr(&ctx->flagWord, bits); }
inline void flagsClear(TevlContext *ctx, uint64_t bits) { gvAtomicAnd(&ctx->flagWord, ~bits); }

int socketFd(XUTcpSocket *s)
{
    return s != NULL ? static_cast<int>(s->tcpSockReadyHandle(s, 0)) : -1;
}

void socketDrop(XUTcpSocket *&s)
{
    if (s != NULL) {
        s->tcpSockClose(s);
        s->generic.destroy(&s->generic);
        s = NULL;
    }
}

std::u16string wide(const std::string &text)
{
    std::u16string w;
    for (unsigned char c : text)
        w += static_cast<char16_t>(c);
    return w;
}

/* The numeric address of a socket's end (local or peer). */
bool addressOf(int fd, bool peer, sockaddr_storage &out, std::string *text)
{
    socklen_t len = sizeof out;
    memset(&out, 0, sizeof out);
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&out), &len)
                        : getsockname(fd, reinterpret_cast<sockaddr *>(&out), &len);
    if (rc != 0)
        return false;
    if (text != NULL) {
        char buf[INET6_ADDRSTRLEN] = "";
        if (out.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&out)->sin_addr, buf, sizeof buf);
        else if (out.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&out)->sin6_addr, buf,
                      sizeof buf);
        *text = buf;
    }
    return true;
}

bool sameHost(const sockaddr_storage &a, const sockaddr_storage &b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return memcmp(&reinterpret_cast<const sockaddr_in *>(&a)->sin_addr,
                      &reinterpret_cast<const sockaddr_in *>(&b)->sin_addr, 4) == 0;
    if (a.ss_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6 *>(&a)->sin6_addr,
                      &reinterpret_cast<const sockaddr_in6 *>(&b)->sin6_addr, 16) == 0;
    return false;
}

} // namespace

/* ------------------------------------------------------------ session */

Session *sessionOf(TevlContext *ctx) { return static_cast<Session *>(ctx->debugger); }

void Session::wake()
{
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        ssize_t n = write(wakeFd, &one, sizeof one);
        (void)n;
    }
}

/* Waits until fd is readable (or the session is told to end): 1 readable,
 * 0 time-out, -1 cancelled. */
int Session::waitReadable(int fd, int timeoutMs)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (cancel.load())
            return -1;
        const int n = poll(p, 2, timeoutMs);
        if (cancel.load())
            return -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            ssize_t r = read(wakeFd, &v, sizeof v);
            (void)r;
        }
        if (n == 0)
            return 0;
        if (p[0].revents != 0)
            return 1;
        return 0; /* only the wake: let the caller look at its state */
    }
}

/* The connection is non-blocking: a reply that makes no progress for
 * kWriteMs (an IDE that stopped reading) closes the connection. */
bool Session::sendAll(const std::string &bytes)
{
    XUTcpSocket *s = conn;
    if (s == NULL || lost)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        uint64_t n = bytes.size() - done;
        uint32_t err = 0;
        const XUStatus st = s->tcpSockWrite(s, bytes.data() + done, &n, 0, &err, NULL);
        if (st == XU_OK && n > 0) {
            done += n;
            continue;
        }
        if (st == XU_OK || err != TCP_EWOULDBLOCK || !waitWritable(socketFd(s), kWriteMs))
            break;
    }
    if (done == bytes.size())
        return true;
    /* The rest of the stream would be out of step: end it. */
    closeConnection();
    return false;
}

/* Ends the IDE's connection for both sides; the socket is dropped at the
 * session's end. */
void Session::closeConnection()
{
    if (conn != NULL && !lost)
        shutdown(socketFd(conn), SHUT_RDWR);
    lost = true;
}

/* Writable within timeoutMs, looking at the session's end every 100 ms
 * (the wake descriptor is the debug thread's to read). */
bool Session::waitWritable(int fd, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && !cancel.load(); waited += 100) {
        pollfd p = {fd, POLLOUT, 0};
        const int n = poll(&p, 1, 100);
        if (n > 0)
            return (p.revents & POLLOUT) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
    return false;
}

/* One line from the IDE, without its line end: 1 a line, 0 none yet
 * (wait), -1 the connection is gone (the line reads "quit"). */
int Session::takeLine(std::string &line)
{
    const size_t nl = held.find_first_of(std::string("\n\0", 2));
    if (nl != std::string::npos) {
        line.assign(held, 0, nl);
        held.erase(0, nl + 1);
        if (!skipping)
            return 1;
        /* the end of a line too long to take: the next line is in step */
        skipping = false;
        return takeLine(line);
    }
    if (held.size() >= kMessageRoom - 1) {
        /* No command is that long: the line is dropped, never run cut. */
        held.clear();
        skipping = true;
    }
    return 0;
}

/* 1 bytes taken (or none there yet), -1 the connection is gone. */
int Session::readMore()
{
    char buf[4096];
    uint64_t n = sizeof buf;
    uint32_t err = 0;
    if (conn == NULL || lost)
        return -1;
    const XUStatus st = conn->tcpSockRead(conn, buf, &n, 0, &err, NULL);
    if (st != XU_OK)
        return err == TCP_EWOULDBLOCK ? 1 : -1;
    if (n == 0)
        return -1;
    if (!skipping || held.size() < kMessageRoom)
        held.append(buf, n);
    return 1;
}

/* The next line from the IDE, within idleMs (-1: no limit) of waiting;
 * a line it has begun must end within kLineMs. kLine a line, kNone nothing
 * yet (time-out, or a wake: look at the session), kGone the connection is
 * gone or out of step, kEnded the session is ending. */
int Session::nextLine(std::string &line, int idleMs)
{
    for (;;) {
        if (takeLine(line) == 1) {
            lineBegun = Clock::time_point();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return kLine;
        }
        int timeout = idleMs;
        if (!held.empty() || skipping) {
            const Clock::time_point now = Clock::now();
            if (lineBegun == Clock::time_point())
                lineBegun = now;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  lineBegun + std::chrono::milliseconds(kLineMs) - now)
                                  .count();
            if (left <= 0)
                return kGone;
            if (timeout < 0 || left < timeout)
                timeout = static_cast<int>(left);
        }
        const int w = waitReadable(socketFd(conn), timeout);
        if (w < 0)
            return kEnded;
        if (w == 0)
            return kNone;
        if (readMore() < 0)
            return kGone;
    }
}

/* ----------------------------------------------------- the handshake */

XUStatus Session::connectAndGreet()
{
    XUExtensionh tcp = ctx->tcpBinding;
    if (tcp == NULL)
        return XU_FAILED;
    const XUTcpSockCreateParms parms = {2, 1, 6, 1};
    uint32_t err = 0;
    XUTcpSocket *first = tcpSockCreate(tcp, &parms, &err, NULL, "tevl");
    if (first == NULL)
        return XU_FAILED;
    /* Non-blocking from the start: the connect, like every later wait,
     * ends when the start gives up. */
    tcpSockSetOption(first, TCP_OPT_NONBLOCKING, 1);
    const std::u16string h = wide(host);
    XUStatus cst = first->tcpSockConnect(first, reinterpret_cast<const XUChar *>(h.data()),
                                         h.size(), NULL, 0, 0, port, &err);
    if (cst != XU_OK && (err == TCP_EINPROGRESS || err == TCP_EWOULDBLOCK)) {
        int32_t pending = 1;
        if (waitWritable(socketFd(first), kStartMs) &&
            tcpSockGetOption(first, TCP_OPT_ERROR, &pending) == XU_OK && pending == 0)
            cst = XU_OK;
    }
    if (cst != XU_OK || cancel.load()) {
        socketDrop(first);
        return XU_FAILED;
    }
    /* The listener takes the address the IDE reached us on, so it is never
     * open on more interfaces than the IDE connection itself. */
    sockaddr_storage local, idePeer;
    std::string localText;
    if (!addressOf(socketFd(first), false, local, &localText) ||
        !addressOf(socketFd(first), true, idePeer, NULL)) {
        socketDrop(first);
        return XU_FAILED;
    }
    listener = tcpSockCreate(tcp, &parms, &err, NULL, "tevl");
    const std::u16string lh = wide(localText);
    uint16_t listenPort = 0;
    if (listener == NULL ||
        listener->tcpSockBind(listener, reinterpret_cast<const XUChar *>(lh.data()), lh.size(),
                              NULL, 0, 0, 0, 0, &err) != XU_OK ||
        listener->tcpSockListen(listener, 5, &err) != XU_OK ||
        listener->tcpSockGetLocalPort(listener, &listenPort, &err) != XU_OK) {
        socketDrop(listener);
        socketDrop(first);
        return XU_FAILED;
    }
    this->listenPort = listenPort;
    if (uuid[0] == '\0' && !uuidMake(uuid)) {
        socketDrop(listener);
        socketDrop(first);
        return XU_FAILED;
    }
    std::string init;
    appendTemplate(init, "{'init': {'dbgid': 'DBGID', 'uuid':'");
    appendEscaped(init, uuid, strlen(uuid));
    appendTemplate(init, "', 'port':");
    init += std::to_string(listenPort);
    appendTemplate(init, ",'language':'TEVL', 'protocol_version':'1.0', 'session':'mytevl', "
                         "'engine_version':'1.0', 'scopes': [ 'global', 'local' ], "
                         "'default_scope': 'global' } } }\n");
    conn = first;
    const bool sent = sendAll(init);
    conn = NULL;
    if (!sent) {
        socketDrop(listener);
        socketDrop(first);
        return XU_FAILED;
    }
    /* One connection, and only from the host the IDE connection came from. */
    XUTcpSocket *accepted = NULL;
    while (accepted == NULL) {
        if (waitReadable(socketFd(listener), 1000) < 0)
            break;
        if (flagsLeaving())
            break;
        pollfd p = {socketFd(listener), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            continue;
        XUTcpSocket *s = listener->tcpSockAccept(listener, 0, &err, 0);
        if (s == NULL)
            continue;
        sockaddr_storage peer;
        if (addressOf(socketFd(s), true, peer, NULL) &&
            sameHost(peer, idePeer))
            accepted = s;
        else
            socketDrop(s);
    }
    socketDrop(listener);
    socketDrop(first);
    if (accepted == NULL)
        return XU_FAILED;
    tcpSockSetOption(accepted, TCP_OPT_NONBLOCKING, 1);
    conn = accepted;
    /* The UUID line; the start's time limit ends this wait too. The caller
     * answers it once the start has taken the session. */
    std::string line;
    int got;
    while ((got = nextLine(line, 1000)) == kNone && !flagsLeaving()) {
    }
    if (got == kLine && uuidMatches(uuid, line.data(), line.size()))
        return XU_OK;
    sendAll("failed\n");
    socketDrop(conn);
    return XU_FAILED;
}

bool Session::flagsLeaving() const
{
    return cancel.load() || (tevl_flags(ctx) & TEVL_DBG_LEAVE) != 0;
}

/* -------------------------------------------------------- the thread */

void Session::reportStop()
{
    uint32_t reason;
    int64_t line, bp;
    std::string func;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!stopPending)
            return;
        stopPending = false;
        reason = stopReason;
        line = currentLine;
        func = currentFunc;
        bp = stopBp;
    }
    if (reason == 5)
        return;
    const char *word = "unknown";
    int64_t bpnum = 0;
    switch (reason) {
    case 1: word = "signal"; bpnum = bp; break;
    case 2: word = "step"; break;
    case 3: word = "quit"; break;
    case 4: word = "go"; bpnum = bp; break;
    case 7: word = "terminated"; break;
    case 8: word = "eorbreak"; break;
    default: break;
    }
    std::string r;
    appendTemplate(r, "{'response': {'command':'");
    r += word;
    appendTemplate(r, "',  'currentline': ");
    r += std::to_string(line);
    appendTemplate(r, ", 'currentfunc':'");
    appendEscaped(r, func.data(), func.size());
    appendTemplate(r, "',  'package':'main', 'bpnum': ");
    r += std::to_string(bpnum);
    appendTemplate(r, " , 'status' : 0} }\n");
    sendAll(r);
}

/* Hands one command line to the program thread and waits until it is done. */
void Session::runOnProgram(const std::string &line)
{
    std::unique_lock<std::mutex> lk(mu);
    work = &line;
    workDone = false;
    workPending.store(true);
    flagsOr(ctx, TEVL_DBG_ATTENTION);
    cv.notify_all();
    while (!workDone && !cancel.load())
        cv.wait_for(lk, std::chrono::milliseconds(200));
    work = NULL;
    workPending.store(false);
}

void Session::threadMain()
{
    XUStatus st = connectAndGreet();
    {
        /* The start and this thread agree under the lock: either the start
         * still waits and takes the session, or it gave up and no IDE may
         * attach any more. */
        std::lock_guard<std::mutex> lk(mu);
        if (st == XU_OK && cancel.load())
            st = XU_FAILED;
        if (st == XU_OK) {
            flagsOr(ctx, TEVL_DBG_ACTIVE);
            flagsOr(ctx, TEVL_DBG_STOPPED);
            stopReason = 5;
            ready = true;
        } else {
            ended = true;
        }
        cv.notify_all();
    }
    if (st != XU_OK) {
        if (conn != NULL) {
            sendAll("failed\n");
            socketDrop(conn);
        }
        return;
    }
    sendAll("ok\n");
    while (!flagsLeaving()) {
        reportStop();
        std::string line;
        const int got = nextLine(line, 30000);
        if (got == kNone)
            continue;
        if (got == kEnded)
            break;
        if (got == kGone) {
            /* A connection gone or out of step reads as "quit", which it
             * does not answer. */
            closeConnection();
            line = "quit";
        }
        runOnProgram(line);
        if (got == kGone)
            break;
    }
    /* A lost connection reads as "quit": the program leaves. */
    if (!cancel.load())
        flagsOr(ctx, TEVL_DBG_LEAVE);
    std::lock_guard<std::mutex> lk(mu);
    ended = true;
    cv.notify_all();
}

/* ------------------------------------------------- program thread side */

void Session::runPendingWork(std::unique_lock<std::mutex> &lk)
{
    if (!workPending.load() || work == NULL || workDone)
        return;
    const std::string line = *work;
    work = NULL; /* taken: a command that runs TEVL code comes back here */
    lk.unlock();
    const XUStatus r = dispatch(line);
    lk.lock();
    if (r == TEVL_DBG_RESUME || r == TEVL_DBG_RESUME_STEP || r == TEVL_DBG_RESUME_QUIT)
        flagsClear(ctx, TEVL_DBG_STOPPED);
    workDone = true;
    workPending.store(false);
    cv.notify_all();
}

void Session::noteFrame(TevlCodeEntry *entry)
{
    TevlCallFrame *f = ctx->frame;
    if (f != NULL && f != &ctx->baseFrame && f->function != NULL) {
        frameLevel = f->depth;
        currentFunc.assign(f->function->name, f->function->nameLength);
    } else {
        frameLevel = 0;
        currentFunc = "TEMP";
    }
    currentLine = entry != NULL ? entry->line : 0;
}

void Session::holdStopped(std::unique_lock<std::mutex> &lk, TevlCodeEntry *entry)
{
    noteFrame(entry);
    stopPending = true;
    wake();
    while ((tevl_flags(ctx) & TEVL_DBG_STOPPED) && !(tevl_flags(ctx) & TEVL_DBG_LEAVE) &&
           !cancel.load() && !ended) {
        runPendingWork(lk);
        if (!(tevl_flags(ctx) & TEVL_DBG_STOPPED))
            break;
        cv.wait_for(lk, std::chrono::milliseconds(500));
    }
}

bool Session::breakpointStops(TevlCodeEntry *entry)
{
    auto *bp = static_cast<Breakpoint *>(entry->breakpoint);
    if (bp < slots || bp >= slots + kSlots || bp->flags == 0 || bp->entry != entry)
        return false;
    if (!(bp->flags & 2))
        return false;
    if (bp->passCount > 0 && --bp->passCount > 0)
        return false;
    if (bp->condition != NULL) {
        TevlValue *v = evaluateGuarded(ctx, bp->condition);
        if (v == NULL || !tevl_value_is_true(v))
            return false;
    }
    stopBp = bp->number;
    ++bp->hits;
    return true;
}

} // namespace tevldbg

using tevldbg::Session;
using tevldbg::sessionOf;

void tevl_debug_before_statement(TevlContext *ctx, TevlCodeEntry *entry)
{
    Session *S = sessionOf(ctx);
    if (S == NULL)
        return;
    /* The exit the compiler adds at the end of the main stream is no
     * statement of the program: nothing stops there. */
    TevlCodeStream *s = ctx->currentStream;
    if (entry->code == 16 && s == ctx->streams[0] && ctx->pc == static_cast<int64_t>(s->count) - 1)
        return;
    const uint64_t fw = tevl_flags(ctx);
    if (!S->workPending.load() &&
        !(fw & (TEVL_DBG_FIRST_STOP | TEVL_DBG_STOPPED | TEVL_DBG_STEP | TEVL_DBG_LEAVE)) &&
        entry->breakpoint == NULL && S->stepFrame == NULL && S->exitFrame == NULL)
        return;
    /* The lock is held only while waiting: commands and breakpoint
     * conditions may run TEVL code, which comes back here. */
    std::unique_lock<std::mutex> lk(S->mu);
    ++S->inHook;
    S->noteFrame(entry);
    /* After the first stop this statement runs: a step given there stops
     * at the next one. Commands that came before it are answered there. */
    bool held = false;
    if ((tevl_flags(ctx) & TEVL_DBG_FIRST_STOP) && !(tevl_flags(ctx) & TEVL_DBG_LEAVE)) {
        if (tevl_flags(ctx) & TEVL_DBG_STOPPED) {
            S->holdStopped(lk, entry);
            held = true;
        }
        gvAtomicAnd(&ctx->flagWord, ~static_cast<uint64_t>(TEVL_DBG_FIRST_STOP));
    }
    S->runPendingWork(lk);
    lk.unlock();
    uint32_t reason = 0;
    if (!held && !(tevl_flags(ctx) & TEVL_DBG_LEAVE)) {
        if (entry->breakpoint != NULL && S->breakpointStops(entry)) {
            reason = 4;
        } else if (S->stepFrame != NULL && S->stepFrame == ctx->frame) {
            S->stepFrame = NULL;
            reason = 2;
        } else if (tevl_flags(ctx) & TEVL_DBG_STEP) {
            gvAtomicAnd(&ctx->flagWord, ~static_cast<uint64_t>(TEVL_DBG_STEP));
            S->stepFrame = NULL;
            reason = 2;
        } else if (S->exitFrame != NULL && S->exitFrame == ctx->frame &&
                   (entry->code == 16 || entry->code == 46)) {
            S->exitFrame = NULL;
            reason = 8;
        } else if (tevl_flags(ctx) & TEVL_DBG_STOPPED) {
            reason = 5; /* "stop", or a second start: silent, like the first stop */
        }
    }
    lk.lock();
    if (reason != 0 && !(tevl_flags(ctx) & TEVL_DBG_LEAVE)) {
        gvAtomicOr(&ctx->flagWord, TEVL_DBG_STOPPED);
        S->stopReason = reason;
        S->holdStopped(lk, entry);
    }
    if (!S->workPending.load() && S->stepFrame == NULL && S->exitFrame == NULL)
        gvAtomicAnd(&ctx->flagWord, ~static_cast<uint64_t>(TEVL_DBG_ATTENTION));
    --S->inHook;
    S->cv.notify_all();
}

/* The main stream is cleared after each run: breakpoints bound to it let
 * go of its entries, and a run left by "quit" ends the session. */
void tevl_debug_run_ended(TevlContext *ctx)
{
    Session *S = sessionOf(ctx);
    if (S == NULL)
        return;
    {
        std::unique_lock<std::mutex> lk(S->mu);
        if (S->orphaned) {
            lk.unlock();
            ctx->debugger = NULL;
            delete S;
            return;
        }
    }
    S->unbindStream(ctx->streams[0]);
    S->noteBreakpoints();
    S->stepFrame = S->exitFrame = NULL;
    if (__atomic_load_n(&ctx->flagWord, __ATOMIC_RELAXED) & TEVL_DBG_LEAVE)
        tevl_debugger_stop(ctx);
}

/* True while a run of another thread is in progress on the context. */
static bool runElsewhere(TevlContext *ctx)
{
    return __atomic_load_n(&ctx->runsActive, __ATOMIC_ACQUIRE) != 0 &&
           __atomic_load_n(&ctx->runThread, __ATOMIC_ACQUIRE) != static_cast<uint64_t>(pthread_self());
}

XUStatus tevl_debugger_stop(TevlContext *ctx)
{
    Session *S = sessionOf(ctx);
    if (S == NULL)
        return XU_OK;
    bool orphaned;
    {
        std::lock_guard<std::mutex> lk(S->mu);
        orphaned = S->orphaned;
    }
    if (!orphaned) {
        S->cancel.store(true);
        S->wake();
        {
            std::unique_lock<std::mutex> lk(S->mu);
            S->cv.notify_all();
            /* Never free what a stopped program thread still waits on. */
            while (S->inHook > 0)
                S->cv.wait_for(lk, std::chrono::milliseconds(100));
        }
        if (S->conn != NULL)
            shutdown(tevldbg::socketFd(S->conn), SHUT_RDWR);
        if (S->thread.joinable())
            S->thread.join();
        tevldbg::socketDrop(S->conn);
        tevldbg::socketDrop(S->listener);
        S->conn = S->listener = NULL;
        gvAtomicAnd(&ctx->flagWord, 0);
    }
    {
        /* A run on another thread still reads the session on its way out;
         * it frees the session when it ends. */
        std::lock_guard<std::mutex> lk(S->mu);
        if (runElsewhere(ctx)) {
            S->orphaned = true;
            return XU_OK;
        }
    }
    ctx->debugger = NULL;
    delete S;
    return XU_OK;
}

/* Starts a session with the settings in S; XU_OK once the IDE is connected. */
static XUStatus sessionStart(TevlContext *ctx, Session *S)
{
    S->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (S->wakeFd < 0)
        return XU_NOMEM;
    gvAtomicOr(&ctx->flagWord, TEVL_DBG_STOPPED);
    gvAtomicOr(&ctx->flagWord, TEVL_DBG_FIRST_STOP);
    S->stopReason = 0;
    try {
        S->thread = std::thread([S] { S->threadMain(); });
    } catch (...) {
        gvAtomicAnd(&ctx->flagWord, ~static_cast<uint64_t>(TEVL_DBG_STOPPED | TEVL_DBG_FIRST_STOP));
        return XU_NOMEM;
    }
    {
        std::unique_lock<std::mutex> lk(S->mu);
        S->cv.wait_for(lk, std::chrono::milliseconds(tevldbg::kStartMs),
                       [S] { return S->ready || S->ended; });
        if (S->ready)
            return XU_OK;
        /* Given up: the thread's connect, accept and handshake end now. */
        S->cancel.store(true);
    }
    S->wake();
    S->thread.join();
    gvAtomicAnd(&ctx->flagWord, ~static_cast<uint64_t>(TEVL_DBG_STOPPED | TEVL_DBG_FIRST_STOP));
    return XU_FAILED;
}

static Session *sessionMake(TevlContext *ctx)
{
    Session *S = sessionOf(ctx);
    if (S == NULL) {
        S = new (std::nothrow) Session(ctx);
        ctx->debugger = S;
    }
    return S;
}

XUStatus tevl_debugger_configure(TevlContext *ctx, const char *host, int32_t port,
                                 const char *display, const char *uuid, uint8_t wait)
{
    Session *S = sessionOf(ctx);
    if (S != NULL && S->thread.joinable()) {
        gvAtomicOr(&ctx->flagWord, TEVL_DBG_STOPPED);
        return XU_OK;
    }
    try {
        if ((S = sessionMake(ctx)) == NULL)
            return XU_NOMEM;
        if (host != NULL)
            S->host.assign(host, strnlen(host, 1023));
        if (display != NULL)
            S->display.assign(display, strnlen(display, 1023));
        if (uuid != NULL)
            snprintf(S->uuid, sizeof S->uuid, "%.39s", uuid);
        if (port != 0)
            S->port = static_cast<uint32_t>(port);
        if (S->host.empty())
            S->host = tevldbg::kDefaultHost;
        if (S->port == 0)
            S->port = tevldbg::kDefaultPort;
    } catch (...) {
        return XU_NOMEM;
    }
    const XUStatus st = sessionStart(ctx, S);
    if (st != XU_OK) {
        /* Nothing of a start that failed stays: a later start begins anew. */
        ctx->debugger = NULL;
        delete S;
        return st;
    }
    if (wait) {
        std::unique_lock<std::mutex> lk(S->mu);
        S->cv.wait_for(lk, std::chrono::milliseconds(600000),
                       [ctx] { return !(tevl_flags(ctx) & TEVL_DBG_STOPPED); });
    }
    return st;
}

XUStatus tevl_builtin_debugger(TevlContext *ctx, TevlBuiltinArgs *a)
{
    Session *S = sessionOf(ctx);
    if (S != NULL && S->thread.joinable()) {
        gvAtomicOr(&ctx->flagWord, TEVL_DBG_STOPPED);
        tevl_set_int(a->result, 2);
        return XU_OK;
    }
    std::string host, display, uuid;
    int64_t port = 0;
    try {
        TevlValue *list = tevl_arg(a, 0);
        if (a->count == 1 && list != NULL && list->type == TEVL_LIST && list->length > 0) {
            for (int64_t i = 0; i < list->length; ++i) {
                TevlValue *m = list->payload.slots[i];
                if (m == NULL || m->name == NULL)
                    continue;
                if (strcasecmp(m->name, "host") == 0 && m->type == TEVL_STRING)
                    host = m->payload.text != NULL ? m->payload.text : "";
                else if (strcasecmp(m->name, "port") == 0 && m->type == TEVL_INT64)
                    port = m->payload.i64;
                else if (strcasecmp(m->name, "port") == 0 && m->type == TEVL_INT32)
                    port = m->payload.i32;
                else if (strcasecmp(m->name, "uuid") == 0 && m->type == TEVL_STRING)
                    uuid = m->payload.text != NULL ? m->payload.text : "";
                else if (strcasecmp(m->name, "display") == 0 && m->type == TEVL_STRING)
                    display = m->payload.text != NULL ? m->payload.text : "";
            }
        }
    } catch (...) {
        return XU_NOMEM;
    }
    if (port < 0 || port > 65535) {
        tevl_set_int(a->result, static_cast<int64_t>(XU_ARGERROR));
        return XU_OK;
    }
    const XUStatus st = tevl_debugger_configure(ctx, host.empty() ? NULL : host.c_str(),
                                                static_cast<int32_t>(port),
                                                display.empty() ? NULL : display.c_str(),
                                                uuid.empty() ? NULL : uuid.c_str(), 0);
    tevl_set_int(a->result, static_cast<int64_t>(st));
    return XU_OK;
}

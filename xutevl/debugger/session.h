/*
 * session.h - the state of one debug session (engine.cc runs it,
 * commands.cc answers the IDE's commands on the program thread).
 */
#ifndef TEVL_DEBUG_SESSION_H
#define TEVL_DEBUG_SESSION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "debugger/debugger.h"
#include "xuitcp.h"

namespace tevldbg {

struct Breakpoint {
    int64_t number = 0;
    std::string package, function;
    int64_t line = 0;
    TevlExpr *condition = NULL; /* the "--" expression, in the bound stream */
    std::string conditionText;
    uint32_t flags = 0; /* 1 bound, 2 enabled, 4 set with -r; 0 the slot is free */
    uint32_t signalMask = 0;
    int64_t hits = 0;
    TevlCodeEntry *entry = NULL;
    TevlCodeStream *stream = NULL;          /* of the bound entry */
    TevlCodeStream *conditionStream = NULL; /* whose arena holds the condition */
    int64_t passCount = 0;
};

struct Feature {
    const char *name;
    uint64_t kind; /* 1 settable, 2 text-valued */
    std::string text;
    int64_t number;
    const char *help;
};

struct Session {
    explicit Session(TevlContext *c) : ctx(c) {}
    ~Session()
    {
        if (wakeFd >= 0)
            close(wakeFd);
    }

    TevlContext *ctx;
    /* settings */
    std::string host, display;
    char uuid[40] = "";
    uint32_t port = 0;
    uint16_t listenPort = 0;

    /* the thread and how the two threads meet */
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false, ended = false;
    std::atomic<bool> cancel{false};
    /* stopped while another thread's run was in progress: that run frees it
     * when it ends */
    bool orphaned = false;
    int wakeFd = -1;
    int inHook = 0;
    std::atomic<bool> workPending{false};
    const std::string *work = NULL;
    bool workDone = false;

    XUTcpSocket *conn = NULL, *listener = NULL;
    std::string held; /* bytes after the last line delivered */
    bool skipping = false; /* dropping the rest of a line too long to take */
    bool lost = false;     /* a reply could not be written: the stream is out of step */
    using Clock = std::chrono::steady_clock;
    Clock::time_point lineBegun; /* when the first byte of the pending line came */
    enum { kLine = 1, kNone = 0, kGone = -1, kEnded = -2 };

    /* what the program thread noted at its last stop */
    int64_t frameLevel = 0, currentLine = 0;
    std::string currentFunc = "TEMP";
    uint32_t stopReason = 0;
    int64_t stopBp = 0;
    bool stopPending = false;
    TevlCallFrame *stepFrame = NULL, *exitFrame = NULL;

    static constexpr int kSlots = 50;
    Breakpoint slots[kSlots];
    int64_t highest = -1;
    int64_t nextBreak = 1;
    std::string unknownFeature;
    std::vector<Feature> features;
    Feature *featureNamed(const std::string &name);
    std::string reply;

    void wake();
    int waitReadable(int fd, int timeoutMs);
    bool waitWritable(int fd, int timeoutMs);
    bool sendAll(const std::string &bytes);
    void closeConnection();
    int takeLine(std::string &line);
    int readMore();
    int nextLine(std::string &line, int idleMs);
    XUStatus connectAndGreet();
    bool flagsLeaving() const;
    void reportStop();
    void runOnProgram(const std::string &line);
    void threadMain();
    void runPendingWork(std::unique_lock<std::mutex> &lk);
    void noteFrame(TevlCodeEntry *entry);
    void holdStopped(std::unique_lock<std::mutex> &lk, TevlCodeEntry *entry);
    bool breakpointStops(TevlCodeEntry *entry);
    void unbindStream(TevlCodeStream *stream);
    /* Program thread: TEVL_DBG_BREAKS follows whether a breakpoint is bound. */
    void noteBreakpoints();
    /* Program thread: one command line from the IDE, answered. */
    XUStatus dispatch(const std::string &line);
};

Session *sessionOf(TevlContext *ctx);
TevlValue *evaluateGuarded(TevlContext *ctx, TevlExpr *expr);
TevlFunction *functionNamed(TevlContext *ctx, const std::string &name);
std::string valueText(TevlContext *ctx, TevlValue *v);
std::string sourceReply(TevlContext *ctx, TevlFunction *f, bool funcForm, int64_t transaction);

} // namespace tevldbg


#endif

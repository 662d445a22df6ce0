/*
 * els_impl.h - what the launcher's files share: the record behind a
 * process handle and the waiter that reaps every child.
 *
 * A record is counted: the caller's handle holds one reference and the
 * waiter another until it has reaped the child and given its notice. The
 * record is plain heap memory, so it may outlive the extension instance.
 */
#ifndef XUELS_IMPL_H
#define XUELS_IMPL_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "xuels.h"

namespace els {

/* One captured stream: its pipe and the start of a character a read cut. */
struct Stream {
    int fd = -1;
    unsigned char held[4] = {};
    size_t heldLen = 0;
    bool ended = false;
};

struct Proc {
    LSProcess pub; /* first: the handle is the record */
    std::atomic<int> refs{2};
    pid_t pid = -1;
    int pidfd = -1; /* -1: the waiter polls for the end */

    std::mutex readLock; /* the streams */
    Stream streams[2];

    /* the notice, fixed at launch */
    int notifyKind = LS_NOTIFY_CALLBACK;
    LSExitCallback callback = nullptr;
    XUEventh exitEvent = nullptr;
    bool merged = false; /* standard output joins standard error on stream 1 */

    /* under the waiter's lock */
    bool armed = true;    /* the notice is still wanted */
    bool inNotice = false; /* the waiter is giving it now */
    std::atomic<bool> exited{false};
    int64_t exitCode = 0; /* set before exited */

    void release();
};

/* The waiter: one thread per process that reaps the children of every
 * launch and gives their notices. */
class Reaper {
public:
    static Reaper &instance();
    ~Reaper();

    /* The thread runs and the list has room for one more: XU_OK, else
     * XU_NOMEM; call before a child is started, so that add cannot fail. */
    XUStatus prepare();
    /* Watches a started child; takes over the record's second reference. */
    void add(Proc *p);
    /* No notice any more; waits for one being given on another thread. */
    void disarm(Proc *p);
    /* Sends SIGKILL to a child that has not been reaped. */
    void kill(Proc *p);

private:
    Reaper() = default;
    void run();
    void reap(Proc *p);

    std::mutex lock_;
    std::condition_variable noticeDone_;
    std::vector<Proc *> watched_;
    std::thread thread_;
    std::thread::id threadId_;
    int wake_ = -1;
    bool stopping_ = false;
};

/* Starts the program of parms; the new handle in *handle. */
XUStatus launchProcess(const LSLaunchParms *parms, XUJnlh journal, LSProcessp *handle);

} // namespace els

#endif

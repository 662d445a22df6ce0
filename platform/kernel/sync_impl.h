/*
 * sync_impl.h - private map of the kernel's synchronisation service.
 *
 * sync.cc holds the service state, tasks and waits; sync_event.cc events and
 * the descriptor watcher behind foreign events; sync_lock.cc locks;
 * sync_thread.cc threads.
 *
 * One process-wide mutex (eventMutex) guards every event's state, every
 * waiter registration and every task's stop bookkeeping. A multi-event wait
 * registers one Waiter with each of its events and sleeps on the waiter's
 * own condition variable; posting an event wakes the waiters registered
 * with it. A wait on one event bound to a descriptor polls the descriptor
 * itself instead, together with its thread's wake descriptor, which posting
 * then writes to. The mutex and the thread-end signal live for the whole process,
 * so a kernel thread that outlives its kernel can still post its end event
 * and finish without touching freed kernel state.
 */
#ifndef XUKERNEL_SYNC_IMPL_H
#define XUKERNEL_SYNC_IMPL_H

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel.h"

namespace xuk::sync {

constexpr uint32_t kTaskTag = 0x6b736174;   /* "task" */
constexpr uint32_t kEventTag = 0x746e7665;  /* "evnt" */
constexpr uint32_t kLockTag = 0x6b636f6c;   /* "lock" */
constexpr uint32_t kThreadTag = 0x64726874; /* "thrd" */

std::mutex &eventMutex();
/* Signalled (under eventMutex) whenever a kernel thread finishes. */
std::condition_variable &threadEndSignal();

struct Event;
struct Watcher;

/* One blocked wait. events is the wait's own copy of the handles; a slot is
 * set to null when its event is destroyed under the wait. */
struct Waiter {
    std::condition_variable cv;
    std::vector<Event *> events;
    bool cut = false; /* ended by a stop request on the waiting thread's task */
    int wakeFd = -1;  /* while it polls: the descriptor that wakes it, else -1 */
};

/* With eventMutex held: wake a blocked wait, however it waits. */
void wakeLocked(Waiter &w);

struct Task {
    XUTask pub; /* first: the handle is the task */
    uint32_t tag = kTaskTag;
    bool root = false;
    /* A stop request that found no blocked wait to cut; the thread's next
     * wait that would block takes it instead. Under eventMutex. */
    bool stopPending = false;
    std::vector<Waiter *> waiters; /* blocked waits of the task's thread */
};

struct Event {
    XUEvent pub; /* first */
    uint32_t tag = kEventTag;
    /* State, under eventMutex. The event counts as posted while posted is
     * set, while any network bit is pending, or while a bound descriptor
     * meets its mask. */
    bool posted = false;
    uint32_t value = 0;
    uint32_t netBits = 0;
    /* Foreign binding: fd < 0 when none. */
    int fd = -1;
    uint32_t mask = 0;     /* XU_NET_* conditions that count */
    short pollEvents = 0;  /* what the watcher asks poll for */
    bool armed = false;    /* the watcher reports the descriptor's next readiness */
    bool oneShot = false;  /* a watch (eventNetWatch): its first readiness becomes network
                            * bits and ends it; otherwise a binding made at creation */
    std::shared_ptr<Watcher> watcher;
    SyncState *sync = nullptr; /* the service that made it: its watcher serves watches */
    std::vector<std::pair<Waiter *, size_t>> waiters; /* waiter and its slot */
    std::string name;
};

/* The thread that polls the descriptors of foreign events that have
 * waiters, and wakes those waiters when a descriptor gets ready. */
struct Watcher {
    int pipe[2] = {-1, -1}; /* wake pipe: poked when the set of armed events changes */
    std::thread th;
    bool stopping = false;   /* under eventMutex */
    std::set<Event *> events; /* foreign events alive, under eventMutex */

    void poke();
    ~Watcher();
};

/* A kernel thread's shared state: kept by the running thread and by its
 * handle, so either may go first. */
struct ThreadCtl {
    Task task;
    XUStatus (*entry)(void *arg) = nullptr;
    void *arg = nullptr;
    XUEventh endEvent = nullptr;
    uint64_t gen = 0;  /* the kernel that started it */
    std::string name;
    bool done = false; /* under eventMutex: entry returned and end event posted */
};

struct Running {
    std::thread th;
    std::shared_ptr<ThreadCtl> ctl;
};

/* Checked casts of handles; null for anything else. */
Task *asTask(XUTaskh h);
Event *asEvent(XUEventh h);

/* Give a new task its identifier and operations. */
void taskInit(Task &t, bool root);
/* Set the task's state word to 1 and cut its thread's blocked wait (or the
 * next one that would block). */
void taskStop(Task &t);
/* The calling thread's task, for the kernel of generation gen. */
void setCurrentTask(Task *t, uint64_t gen);

/* With eventMutex held: is e posted now, with which value and bits. live
 * false leaves the descriptor unasked (the caller polls it itself). */
bool eventReadyLocked(Event &e, uint32_t *value, bool live = true);
/* With eventMutex held: poll results of e's descriptor taken as its
 * readiness (a watch then ends); 0 when revents meet nothing. */
uint32_t eventTakeRevents(Event &e, short revents);
/* With eventMutex held: have the watcher report when e's descriptor gets
 * ready (nothing when e is not foreign or is ready now). True when it is
 * ready now: the wait must look again instead of sleeping. */
bool eventArmLocked(Event &e);
/* With eventMutex held: wake every wait registered with e. */
void eventNotifyLocked(Event &e);

/* Service parts started and stopped by syncInit/syncFini. */
void watcherFini(SyncState &s);
void threadsFini(SyncState &s);

} // namespace xuk::sync

namespace xuk {

struct SyncState {
    uint64_t gen = 0; /* this kernel's generation: tells its thread-local tasks apart */
    sync::Task root;
    std::unique_ptr<sync::Task> mainTask;
    std::mutex lock; /* guards watcher and threads */
    std::shared_ptr<sync::Watcher> watcher;
    std::list<sync::Running> threads;
};

/* Slots of the table, filled by syncInit. */
XULockh syncLockCreate(XUHndlp h, const XULockCreateParms *parms, XUJnlh jnl, const char *name);
XUEventh syncEventCreate(XUHndlp h, const XUEventCreateParms *parms, XUJnlh jnl,
                         const char *name);
XUThreadh syncThreadCreate(XUHndlp h, const XUThreadCreateParms *parms, XUJnlh jnl,
                           const char *name);

/* Post id to jnl when one is given (creators report their failures there). */
void syncReport(XUJnlh jnl, XUStatus id);

} // namespace xuk

#endif

/*
 * sync_thread.cc - kernel threads.
 *
 * xuThreadCreate runs entry(arg) on a new thread with a task of its own;
 * after entry returns the kernel posts the end event (value 0) when one was
 * given. The flags word is accepted and has no effect.
 *
 * The running thread and its handle share one ThreadCtl, so destroying the
 * handle while the thread runs (or after it ended) is safe; destroy never
 * stops or joins the thread. A stop request sets the task's state word to 1
 * and cuts the thread's blocked wait (see sync.cc).
 *
 * The kernel joins finished threads lazily and at its destruction. There it
 * asks every thread still running to stop and waits up to kFiniWait for them
 * to end; threads that still run after that are left detached (reported on
 * stderr): they keep their own task and may still post their end event, but
 * must no longer call the destroyed kernel.
 */
#include <chrono>
#include <cstdio>
#include <new>
#include <pthread.h>

#include "sync_impl.h"

namespace xuk::sync {

namespace {

constexpr auto kFiniWait = std::chrono::seconds(5);

struct ThreadHandle {
    XUThread pub; /* first */
    uint32_t tag = kThreadTag;
    std::shared_ptr<ThreadCtl> ctl;
};

ThreadHandle *T(XUThreadh h)
{
    if (h == nullptr)
        return nullptr;
    auto *t = reinterpret_cast<ThreadHandle *>(h);
    return t->tag == kThreadTag ? t : nullptr;
}

/* Touches only ctl and process-wide state: the kernel may be gone. */
void trampoline(std::shared_ptr<ThreadCtl> c)
{
    if (!c->name.empty())
        pthread_setname_np(pthread_self(), c->name.substr(0, 15).c_str());
    setCurrentTask(&c->task, c->gen);
    c->entry(c->arg);
    setCurrentTask(nullptr, 0);
    if (c->endEvent != nullptr)
        c->endEvent->eventPost(c->endEvent, 0);
    std::lock_guard<std::mutex> g(eventMutex());
    c->done = true;
    threadEndSignal().notify_all();
}

XUStatus threadStopRequest(XUThreadh h)
{
    ThreadHandle *t = T(h);
    if (t == nullptr)
        return XU_ARGERROR;
    taskStop(t->ctl->task);
    return XU_OK;
}

XUTaskh threadTask(XUThreadh h)
{
    ThreadHandle *t = T(h);
    return t != nullptr ? &t->ctl->task.pub : nullptr;
}

XUStatus threadDestroy(void *self)
{
    ThreadHandle *t = T(static_cast<XUThreadh>(self));
    if (t == nullptr)
        return XU_ARGERROR;
    t->tag = 0;
    delete t; /* the thread keeps its own reference */
    return XU_OK;
}

bool isDone(const ThreadCtl &c)
{
    std::lock_guard<std::mutex> g(eventMutex());
    return c.done;
}

/* Join the threads that have finished. Called with s.lock held. */
void reapLocked(SyncState &s)
{
    for (auto it = s.threads.begin(); it != s.threads.end();) {
        if (isDone(*it->ctl)) {
            it->th.join();
            it = s.threads.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void threadsFini(SyncState &s)
{
    std::list<Running> all;
    {
        std::lock_guard<std::mutex> g(s.lock);
        all.swap(s.threads);
    }
    const auto self = std::this_thread::get_id();
    for (Running &r : all)
        if (r.th.get_id() != self)
            taskStop(r.ctl->task);
    {
        std::unique_lock<std::mutex> lk(eventMutex());
        threadEndSignal().wait_for(lk, kFiniWait, [&] {
            for (Running &r : all)
                if (!r.ctl->done && r.th.get_id() != self)
                    return false;
            return true;
        });
    }
    size_t left = 0;
    for (Running &r : all) {
        const bool mine = r.th.get_id() == self; /* the kernel dies on one of its threads */
        if (!mine && isDone(*r.ctl)) {
            r.th.join();
        } else {
            r.th.detach(); /* r.ctl stays alive through the thread's own reference */
            if (!mine)
                ++left;
        }
    }
    if (left > 0)
        std::fprintf(stderr,
                     "xukernel: %zu kernel thread(s) still running at kernel destruction, "
                     "left detached\n",
                     left);
}

} // namespace xuk::sync

namespace xuk {

XUThreadh syncThreadCreate(XUHndlp h, const XUThreadCreateParms *parms, XUJnlh jnl,
                           const char *name)
{
    using namespace sync;
    if (h == nullptr || K(h)->sync == nullptr)
        return nullptr;
    if (parms == nullptr || parms->entry == nullptr) {
        syncReport(jnl, XU_ARGERROR);
        return nullptr;
    }
    SyncState &s = *K(h)->sync;
    auto *t = new (std::nothrow) ThreadHandle();
    if (t == nullptr) {
        syncReport(jnl, XU_NOMEM);
        return nullptr;
    }
    try {
        auto c = std::make_shared<ThreadCtl>();
        taskInit(c->task, false);
        c->entry = parms->entry;
        c->arg = parms->arg;
        c->endEvent = parms->endEvent;
        c->gen = s.gen;
        if (name != nullptr)
            c->name = name;
        t->ctl = c;
        std::lock_guard<std::mutex> g(s.lock);
        reapLocked(s);
        s.threads.push_back(Running{std::thread(), c});
        try {
            s.threads.back().th = std::thread(trampoline, c);
        } catch (...) {
            s.threads.pop_back();
            throw;
        }
    } catch (const std::bad_alloc &) {
        delete t;
        syncReport(jnl, XU_NOMEM);
        return nullptr;
    } catch (const std::exception &) {
        delete t;
        syncReport(jnl, XU_FAILED);
        return nullptr;
    }
    t->pub.generic.oven = XU_GENERIC_TAG;
    t->pub.generic.name = t->ctl->name.empty() ? "thread" : t->ctl->name.c_str();
    t->pub.generic.destroy = threadDestroy;
    t->pub.threadStopRequest = threadStopRequest;
    t->pub.threadTask = threadTask;
    return &t->pub;
}

} // namespace xuk

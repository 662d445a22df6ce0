/*
 * reaper.cc - the waiter thread: watches each child through its pidfd (or,
 * without one, by asking every 50 ms), reaps it, records its exit code and
 * gives the launch's notice once, outside every lock. A notice may destroy
 * its own handle; a destroy on another thread waits until the notice for
 * that handle has been given, so no callback runs after its handle is gone.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "els_impl.h"

namespace els {

namespace {

constexpr int kPollWithoutPidfdMs = 50;

int64_t exitCodeOf(const siginfo_t &info)
{
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status; /* killed or dumped: as a shell reports it */
}

} // namespace

Reaper &Reaper::instance()
{
    static Reaper reaper;
    return reaper;
}

Reaper::~Reaper()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    /* Children that still run are left to the system; their records go. */
    for (Proc *p : watched_)
        p->release();
    watched_.clear();
    if (wake_ >= 0)
        ::close(wake_);
}

XUStatus Reaper::prepare()
{
    std::lock_guard<std::mutex> g(lock_);
    try {
        watched_.reserve(watched_.size() + 1);
        if (wake_ < 0) {
            wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wake_ < 0)
                return XU_NOMEM;
        }
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            threadId_ = thread_.get_id();
        }
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    } catch (const std::system_error &) {
        return XU_NOMEM;
    }
    return XU_OK;
}

void Reaper::add(Proc *p)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        watched_.push_back(p); /* room was made by prepare */
    }
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void Reaper::disarm(Proc *p)
{
    std::unique_lock<std::mutex> g(lock_);
    p->armed = false;
    if (std::this_thread::get_id() != threadId_)
        noticeDone_.wait(g, [p] { return !p->inNotice; });
}

void Reaper::kill(Proc *p)
{
    if (p->pidfd >= 0) {
        /* The pidfd names this child only, also once its number is reused. */
        ::syscall(SYS_pidfd_send_signal, p->pidfd, SIGKILL, nullptr, 0);
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (!p->exited.load(std::memory_order_acquire))
        ::kill(p->pid, SIGKILL); /* not reaped yet: the number is still the child's */
}

void Reaper::run()
{
    std::vector<Proc *> list;
    std::vector<struct pollfd> fds;
    for (;;) {
        bool polling = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_)
                return;
            try {
                list = watched_;
                fds.assign(list.size() + 1, pollfd{});
            } catch (const std::bad_alloc &) {
                list.clear();
                fds.assign(1, pollfd{});
                polling = true; /* try again soon */
            }
        }
        fds[0] = {wake_, POLLIN, 0};
        for (size_t i = 0; i < list.size(); ++i) {
            fds[i + 1] = {list[i]->pidfd, POLLIN, 0};
            polling = polling || list[i]->pidfd < 0;
        }
        int n = ::poll(fds.data(), fds.size(), polling ? kPollWithoutPidfdMs : -1);
        if (n < 0 && errno != EINTR)
            polling = true;
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);
        }
        /* Only this thread takes records off the list, so list stays valid. */
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->pidfd < 0 || fds[i + 1].revents != 0)
                reap(list[i]);
    }
}

void Reaper::reap(Proc *p)
{
    bool notify = false;
    {
        /* Reaped and marked in one step: kill never signals a reused number. */
        std::lock_guard<std::mutex> g(lock_);
        siginfo_t info{};
        int rc = ::waitid(P_PID, p->pid, &info, WEXITED | WNOHANG);
        if (rc == 0 && info.si_pid == 0)
            return; /* still running */
        /* ECHILD: someone else reaped it; it has ended all the same. */
        p->exitCode = rc == 0 ? exitCodeOf(info) : -1;
        p->exited.store(true, std::memory_order_release);
        for (auto it = watched_.begin(); it != watched_.end(); ++it)
            if (*it == p) {
                watched_.erase(it);
                break;
            }
        notify = p->armed;
        p->inNotice = notify;
    }
    if (notify) {
        if (p->notifyKind == LS_NOTIFY_CALLBACK && p->callback != nullptr)
            p->callback(&p->pub);
        else if (p->notifyKind == LS_NOTIFY_EVENT && p->exitEvent != nullptr)
            xutEventPost(p->exitEvent, 0);
        {
            std::lock_guard<std::mutex> g(lock_);
            p->inNotice = false;
        }
        noticeDone_.notify_all();
    }
    p->release();
}

} // namespace els

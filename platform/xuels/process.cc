/*
 * process.cc - starting a program and the operations of its handle.
 *
 * The program runs through posix_spawnp with the words of the command as
 * its argv (never a shell), /dev/null as standard input and one pipe each
 * for standard output and standard error, whose read ends stay with the
 * handle and never block. Every descriptor above 2 is closed in the child,
 * and signals the host ignores or blocks are reset there.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "els_impl.h"
#include "split.h"
#include "xuutf8.hh"

// Turns a command into a running child and serves the operations on its handle. launchProcess
// checks the parameters; launchChecked splits the command, builds the environment, readies the
// waiter, spawns the child and gives the record to the waiter. From then on the caller reads and
// waits on the pipes, with the stream state guarded by readLock, while the exit code arrives from
// the waiter through the atomic exited. destroyOp ends the notice, closes the pipes and drops the
// caller's reference, but leaves the child running.
extern char **environ;

namespace els {

namespace {

// A null handle stays null through the cast, so the operations test the result.
Proc *asProc(LSProcessp handle) { return reinterpret_cast<Proc *>(handle); }

/* ------------------------------------------------------------- reading */

/* Bytes at the end of buf that begin a UTF-8 character they do not
 * finish; they wait for the next read. */
size_t cutCharacter(const unsigned char *buf, size_t n)
{
    // Steps back over at most three continuation bytes to find the lead byte. For a buffer ending
    // in E2 82, back is 1 and need is 3, so two bytes are held; for E2 82 AC, back is 2 and
    // nothing is held.
    size_t back = 0;
    while (back < 3 && back < n && (buf[n - 1 - back] & 0xC0) == 0x80)
        ++back;
    // Covers an empty buffer, and one of continuation bytes alone, where there is no lead byte to
    // look at.
    if (back == n)
        return 0;
    unsigned char lead = buf[n - 1 - back];
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Bytes that cannot lead a character are passed on to the caller, not held, so malformed
    // output does not get stuck here.
    return need > back + 1 && lead >= 0xC0 && lead < 0xF8 ? back + 1 : 0;
}

XUStatus readOp(LSProcessp handle, int stream, void *buffer, size_t room, uint64_t *count,
                XUJnlh)
{
    if (count != nullptr)
        *count = 0;
    Proc *p = asProc(handle);
    // Up to three bytes may be held, so a room of four leaves at least one for the read. With no
    // room left, read would return 0 and be taken for the end of the pipe.
    if (p == nullptr || buffer == nullptr || count == nullptr || room < sizeof p->streams[0].held)
        return XU_ARGERROR;
    if (stream != LS_STREAM_OUTPUT && stream != LS_STREAM_ERROR)
        return LS_NOTREADABLE;
    std::lock_guard<std::mutex> g(p->readLock);
    Stream &s = p->streams[stream];
    if (s.fd < 0)
        return LS_NOTREADABLE;
    auto *out = static_cast<unsigned char *>(buffer);
    size_t total = s.heldLen;
    std::memcpy(out, s.held, s.heldLen);
    s.heldLen = 0;
    while (!s.ended) {
        ssize_t n = ::read(s.fd, out + total, room - total);
        if (n > 0)
            total += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n == 0 || errno != EAGAIN)
            s.ended = true; /* end of the pipe, or a pipe that broke */
        // Only an interrupted read goes round again; one that brought bytes is enough. EAGAIN
        // leaves ended false, so the stream can be read again later.
        break;
    }
    // After the end no byte can complete a cut character, so it is delivered as it is.
    size_t keep = s.ended ? 0 : cutCharacter(out, total);
    std::memcpy(s.held, out + total - keep, keep);
    s.heldLen = keep;
    *count = total - keep;
    if (*count > 0)
        return XU_OK;
    // XU_TIMEOUT also covers a read that brought only part of a character: a lone E2 is held and
    // the count is 0.
    return s.ended ? LS_ENDOFOUTPUT : XU_TIMEOUT;
}

XUStatus waitOp(LSProcessp handle, uint32_t timeoutMs, int)
{
    Proc *p = asProc(handle);
    if (p == nullptr)
        return XU_ARGERROR;
    int fd;
    bool held;
    {
        // The lock covers only the copying of the state. Held through the poll, it would block
        // readOp and destroyOp for the whole wait.
        std::lock_guard<std::mutex> g(p->readLock);
        // With merged output the stream for standard output has no pipe, and everything arrives on
        // the other one.
        Stream &s = p->streams[p->merged ? LS_STREAM_ERROR : LS_STREAM_OUTPUT];
        if (s.ended)
            return s.heldLen > 0 ? XU_OK : LS_ENDOFOUTPUT;
        fd = s.fd;
        held = s.heldLen > 0;
    }
    if (fd < 0)
        return LS_NOTREADABLE;
    struct timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 2500 ms added to 700000000 ns gives
    // 1200000000 ns, which becomes 3 s more and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The time left is computed anew each round, so signals that interrupt the poll do not
    // lengthen the wait.
    for (;;) {
        struct timespec left{};
        struct timespec *limit = nullptr;
        if (timeoutMs != XU_WAIT_FOREVER) {
            struct timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL +
                           (deadline.tv_nsec - now.tv_nsec);
            // A deadline already past becomes a zero timeout, which still looks at the pipe once;
            // ppoll refuses a negative one.
            ns = std::max(ns, 0LL);
            left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            left.tv_nsec = static_cast<long>(ns % 1000000000LL);
            limit = &left;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int n = ::ppoll(&pfd, 1, limit, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return XU_FAILED;
        if (n == 0)
            return XU_TIMEOUT;
        // A hang-up is reported without being asked for. When it comes without POLLIN the pipe is
        // empty, and only held bytes can remain for the next read.
        if ((pfd.revents & POLLIN) != 0 || held)
            return XU_OK; /* data, or the held bytes the end releases */
        return LS_ENDOFOUTPUT;
    }
}

XUStatus exitCodeOp(LSProcessp handle, int64_t *code)
{
    Proc *p = asProc(handle);
    if (p == nullptr || code == nullptr)
        return XU_ARGERROR;
    // exitCode may be read only once exited is seen true; the acquire load pairs with the waiter
    // setting it afterwards.
    if (!p->exited.load(std::memory_order_acquire))
        return XU_NOTSUPPORTED;
    *code = p->exitCode;
    return XU_OK;
}

XUStatus terminateOp(LSProcessp handle, int)
{
    Proc *p = asProc(handle);
    if (p == nullptr)
        return XU_ARGERROR;
    // The child may still be reaped between this test and the call, so Reaper::kill has to decide
    // again whether to signal.
    if (!p->exited.load(std::memory_order_acquire))
        Reaper::instance().kill(p);
    return XU_OK;
}

XUStatus destroyOp(LSProcessp handle)
{
    Proc *p = asProc(handle);
    if (p == nullptr)
        return XU_ARGERROR;
    // Comes first, so that a notice being given on another thread is over before the caller's
    // reference goes.
    Reaper::instance().disarm(p);
    {
        // The pipes are closed now, not left to release, because the waiter's reference can keep
        // the record until the child ends. The -1 keeps release from closing a reused descriptor
        // number.
        std::lock_guard<std::mutex> g(p->readLock);
        for (Stream &s : p->streams) {
            if (s.fd >= 0)
                ::close(s.fd);
            s.fd = -1;
        }
    }
    p->release();
    return XU_OK;
}

XUStatus destroySlot(void *self) { return destroyOp(static_cast<LSProcessp>(self)); }

/* ------------------------------------------------------------ launching */

std::string utf8(const XUChar *text, size_t units)
{
    std::string out;
    xuplatform::appendUtf8(out, text, units);
    return out;
}

size_t unitsOf(const XUChar *text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

/* The child's environment: the host's, then each row set or removed. */
XUStatus applyRows(std::vector<std::string> &env, const LSLaunchValue *rows, uint32_t count)
{
    if (count > 0 && rows == nullptr)
        return XU_ARGERROR;
    for (uint32_t i = 0; i < count; ++i) {
        const LSLaunchValue &row = rows[i];
        if (row.nameText == nullptr || row.nameLength == 0 ||
            (row.valueText == nullptr && row.valueLength != 0))
            return XU_ARGERROR;
        const XUChar *name = row.nameText;
        // An "=" would move the border between name and value, and a zero would cut the C string
        // short.
        if (std::find_if(name, name + row.nameLength,
                         [](XUChar c) { return c == u'=' || c == 0; }) != name + row.nameLength)
            return XU_ARGERROR;
        if (row.valueText != nullptr &&
            std::find(row.valueText, row.valueText + row.valueLength, 0) !=
                row.valueText + row.valueLength)
            return XU_ARGERROR;
        // The "=" belongs to the prefix, so a row for PATH does not remove PATHEXT. Erasing before
        // adding lets a later row for the same name win.
        std::string prefix = utf8(name, row.nameLength) + "=";
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string &e) { return e.rfind(prefix, 0) == 0; }),
                  env.end());
        // A null value only removes the variable; a non-null one of length 0 sets it to the empty
        // string.
        if (row.valueText != nullptr)
            env.push_back(prefix + utf8(row.valueText, row.valueLength));
    }
    return XU_OK;
}

// The pointers lead into texts, which must stay unchanged until the spawn is done; the closing
// null ends the list as posix_spawnp expects.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    out.reserve(texts.size() + 1);
    for (std::string &t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

void closeBoth(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            ::close(fds[i]);
}

/* A pipe whose read end (kept here) never blocks; both ends close on exec. */
bool makePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fds[0] = fds[1] = -1;
        return false;
    }
    // Set on the read end alone, since O_NONBLOCK in pipe2 would make the child's writes
    // non-blocking too. On failure both ends stay open for the caller to close.
    return ::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
}

/* Spawns words with env; the read ends of the two pipes into p. 0 or the
 * error number. */
int spawn(Proc *p, std::vector<std::string> &words, std::vector<std::string> &env)
{
    std::vector<char *> argv = pointers(words);
    std::vector<char *> envp = pointers(env);
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if ((!p->merged && !makePipe(out)) || !makePipe(err)) {
        // Saved before the closes, which may change errno.
        int e = errno;
        closeBoth(out);
        closeBoth(err);
        return e != 0 ? e : EMFILE;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 stay open across exec although the pipe ends are close-on-exec.
    // Closing from 3 must come last, as it closes the descriptors copied here.
    posix_spawn_file_actions_adddup2(&actions, p->merged ? err[1] : out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The host must drop its write ends, or the read ends would never see the end of the output.
    if (out[1] >= 0)
        ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        if (out[0] >= 0)
            ::close(out[0]);
        ::close(err[0]);
        return rc;
    }
    p->pid = pid;
    // The waiter does not know the child yet, so it cannot have reaped it and pid still names it.
    // A failure leaves -1.
    p->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (p->pidfd >= 0)
        ::fcntl(p->pidfd, F_SETFD, FD_CLOEXEC);
    p->streams[LS_STREAM_OUTPUT].fd = out[0];
    p->streams[LS_STREAM_ERROR].fd = err[0];
    return 0;
}

void fillOperations(Proc *p)
{
    p->pub.generic.oven = XU_GENERIC_TAG;
    p->pub.generic.name = "xuels process";
    p->pub.generic.destroy = destroySlot;
    p->pub.lsProcessRead = readOp;
    p->pub.lsProcessWait = waitOp;
    p->pub.lsProcessExitCode = exitCodeOp;
    p->pub.lsProcessTerminate = terminateOp;
    p->pub.lsProcessDestroy = destroyOp;
}

void tellJournal(XUJnlh journal, const std::string &program, int error)
{
    if (journal == nullptr)
        return;
    char reason[256];
    // This strerror_r returns the text, which need not be in reason, so the result is what gets
    // printed.
    const char *text = ::strerror_r(error, reason, sizeof reason);
    xuJnlPrint(journal, XU_SEV_ERROR, u"The program %hs could not be started: %hs", 0,
               program.c_str(), text);
}

XUStatus launchChecked(const LSLaunchParms *parms, XUJnlh journal, LSProcessp *handle)
{
    std::vector<std::string> words;
    XUStatus st = splitCommand(utf8(parms->command, unitsOf(parms->command)), words);
    if (st != XU_OK)
        return st;
    std::vector<std::string> env;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        env.emplace_back(*e);
    // The extra rows come second and so override values of the same name.
    st = applyRows(env, parms->values, parms->valueCount);
    if (st == XU_OK)
        st = applyRows(env, parms->extraValues, parms->extraValueCount);
    // Done while no child exists, so a failure here leaves nothing to reap.
    if (st == XU_OK)
        st = Reaper::instance().prepare();
    if (st != XU_OK)
        return st;

    auto *p = new Proc();
    fillOperations(p);
    p->notifyKind = static_cast<int>(parms->notifyKind);
    p->callback = parms->exitCallback;
    p->exitEvent = parms->exitEvent;
    p->merged = (parms->launchFlags & LS_LAUNCH_MERGE_OUTPUT) != 0;
    int rc = spawn(p, words, env);
    if (rc != 0) {
        // Deleted directly: refs starts at 2, but no waiter has taken its reference yet.
        delete p;
        if (rc == ENOMEM)
            return XU_NOMEM;
        tellJournal(journal, words[0], rc);
        return XU_FAILED;
    }
    p->pub.pid = p->pid;
    // The waiter may be done with the child at once; the caller's reference keeps p valid for the
    // line below.
    Reaper::instance().add(p);
    *handle = &p->pub;
    return XU_OK;
}

} // namespace

void Proc::release()
{
    // Only the call that finds 1 goes on to free the record, and acq_rel lets it see what the
    // other holder wrote before.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (Stream &s : streams)
        if (s.fd >= 0)
            ::close(s.fd);
    if (pidfd >= 0)
        ::close(pidfd);
    delete this;
}

XUStatus launchProcess(const LSLaunchParms *parms, XUJnlh journal, LSProcessp *handle)
{
    // Cleared before the checks, so each failure leaves the caller a null handle.
    if (handle != nullptr)
        *handle = nullptr;
    if (parms == nullptr || parms->command == nullptr || handle == nullptr)
        return XU_ARGERROR;
    if (parms->notifyKind != LS_NOTIFY_CALLBACK && parms->notifyKind != LS_NOTIFY_EVENT)
        return XU_ARGERROR;
    try {
        return launchChecked(parms, journal, handle);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

} // namespace els

/*
 * xunetpeers.cc - socat, openssl s_server and s_client as child processes
 * of the test (xunetpeers.h).
 */
#include "xunetpeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "xupeerkit.h"
#include "xupeers.h"

// Runs socat and the openssl tools as child processes, with their standard streams wired to
// /dev/null, a FIFO or pipes. Child spawns, polls and reaps one process. The echo servers go
// through startListening, which picks a port, spawns the peer and probes until the port answers;
// TlsClient instead gives its child one end of two pipes and keeps the others for send and
// receive. otherNameCert stands apart: it runs openssl through the shell once and keeps the result
// for the process.
extern char **environ;

namespace xupeers {

namespace {

constexpr int kTries = 5;

std::string logPath(const char *what)
{
    return peersDir() + "/" + what + "-" + std::to_string(::getpid()) + ".log";
}

int devNull(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

/* Starts the child on a free port (argvFor names its command line for the
 * port) and waits until it listens; the port, or 0 after kTries. */
uint16_t startListening(Child &child, const char *what, const std::string &log,
                        const std::function<std::vector<std::string>(uint16_t)> &argvFor)
{
    // Nothing reserves the port between the lookup and the child's bind, so each round picks a new
    // one. A spawn that fails ends the loop at once, since another port would not help.
    for (int i = 0; i < kTries; ++i) {
        uint16_t port = freeLoopbackPort();
        if (!child.start(argvFor(port), -1, -1, log))
            break;
        // Another process may have taken the port and answered the probe, so the child must also
        // still be alive for the port to count as its own.
        if (waitListening(port, 5000) && child.running())
            return port;
        child.stop();
    }
    std::fprintf(stderr, "xunetpeers: %s did not start (see %s)\n", what, log.c_str());
    return 0;
}

} // namespace

bool Child::start(const std::vector<std::string> &argv, int in, int out, const std::string &log)
{
    // An earlier child must be reaped before pid_ is overwritten, or nothing could stop it any
    // more.
    stop();
    ::mkdir(peersDir().c_str(), 0755);
    // The descriptors opened here are close-on-exec, so the child keeps only the copies that dup2
    // puts on 0, 1 and 2.
    int nullIn = in < 0 ? devNull(O_RDONLY) : -1;
    int nullOut = out < 0 ? devNull(O_WRONLY) : -1;
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in < 0 ? nullIn : in, 0);
    posix_spawn_file_actions_adddup2(&actions, out < 0 ? nullOut : out, 1);
    // Without a log file the child simply inherits the test's stderr.
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH for the program and returns an error number instead of setting errno. On
    // failure pid_ stays -1, so running() and stop() do nothing.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only what was opened here is closed; descriptors passed in as in and out remain the caller's
    // to close.
    for (int fd : {nullIn, nullOut, err})
        if (fd >= 0)
            ::close(fd);
    if (rc != 0) {
        std::fprintf(stderr, "xunetpeers: cannot run %s\n", args[0]);
        return false;
    }
    pid_ = pid;
    return true;
}

bool Child::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG a living child gives 0. Getting the pid back means it has ended and is now
    // reaped, so the number must be forgotten: the system may reuse it, and stop() would signal a
    // stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // 200 rounds of 10 ms give the two seconds of grace before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

uint16_t freeLoopbackPort()
{
    uint16_t port = 0;
    int fd = listenLoopback("xunetpeers", &port);
    ::close(fd);
    return port;
}

bool waitListening(uint16_t port, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The probe is a real connection, closed at once, so the peer sees a client that sends
        // nothing. Each try uses a fresh socket, as one whose connect failed cannot portably be
        // reused.
        bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

SocatEcho::SocatEcho()
{
    // fork matters for the probe in waitListening: without it socat would serve that one
    // connection and exit.
    port_ = startListening(child_, "socat", logPath("socat"), [](uint16_t port) {
        return std::vector<std::string>{
            "socat", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
            "PIPE"};
    });
}

TlsEcho::TlsEcho(const std::string &certFile, const std::string &keyFile)
{
    std::string log = logPath("s_server");
    // The process id and the object's address keep servers apart that live at the same time, in
    // one test process or several.
    dir_ = peersDir() + "/s_server-" + std::to_string(::getpid()) + "-" +
           std::to_string(reinterpret_cast<uintptr_t>(this));
    std::string fifo = dir_ + "/echo";
    ::mkdir(peersDir().c_str(), 0755);
    // On failure port_ stays 0 and ok() is false, while the destructor still removes dir_.
    if (::mkdir(dir_.c_str(), 0700) != 0 || ::mkfifo(fifo.c_str(), 0600) != 0) {
        std::fprintf(stderr, "xunetpeers: cannot make %s\n", fifo.c_str());
        return;
    }
    /* What arrives goes to the FIFO (stdout) and comes back (stdin). */
    port_ = startListening(child_, "openssl s_server", log, [&](uint16_t port) {
        // exec turns the shell into openssl, so the signals of Child::stop reach openssl itself.
        // Opening the FIFO with 0<> for both directions does not wait for another side on Linux,
        // and stdin never reaches end of file because the process is its own writer.
        return std::vector<std::string>{
            "sh", "-c",
            "exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                shellQuote(certFile) + " -key " + shellQuote(keyFile) + " 0<>" + shellQuote(fifo) +
                " 1>&0"};
    });
}

TlsEcho::~TlsEcho()
{
    // Stopped by hand because child_ is destroyed only after this body, when its directory would
    // already be gone.
    child_.stop();
    if (!dir_.empty())
        removePeerTree("xunetpeers", dir_);
}

TlsClient::TlsClient(uint16_t port, const std::string &caFile)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    // The child's two ends are closed right after the spawn, whether it worked or not: while this
    // process held out[1], receive could never see the end of the stream.
    bool started = child_.start({"openssl", "s_client", "-quiet", "-connect",
                                 "127.0.0.1:" + std::to_string(port), "-servername", "localhost",
                                 "-verify_hostname", "localhost", "-CAfile", caFile,
                                 "-verify_return_error"},
                                in[0], out[1], logPath("s_client"));
    ::close(in[0]);
    ::close(out[1]);
    if (!started) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    in_ = in[1];
    out_ = out[0];
}

TlsClient::~TlsClient()
{
    if (in_ >= 0)
        ::close(in_);
    if (out_ >= 0)
        ::close(out_);
    child_.stop();
}

bool TlsClient::send(const std::string &bytes)
{
    size_t done = 0;
    while (in_ >= 0 && done < bytes.size()) {
        // A pipe may take only part of the data, so the loop goes on from done.
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return done == bytes.size();
}

std::string TlsClient::receive(size_t n, int timeoutMs)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_ >= 0 && got.size() < n) {
        // Recomputed each round, so timeoutMs bounds the whole call and not each read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        // Never reads past n: with n = 6 and 4 bytes in hand it asks for 2, and later bytes wait
        // in the pipe for the next call.
        ssize_t r = ::read(out_, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

const OtherCert &otherNameCert()
{
    static OtherCert cert;
    static std::once_flag once;
    std::call_once(once, [] {
        const Certs &ca = testCerts();
        std::string dir = peersDir() + "/other-" + std::to_string(::getpid());
        std::string q = shellQuote(dir);
        // set -e turns any failing step into a nonzero exit. The serial file is relative to the
        // new directory, so the CA's directory is only read; its paths must be absolute because of
        // the cd.
        std::string line =
            "set -e; mkdir -p " + q + "; cd " + q + "; "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.key; "
            "openssl req -new -key other.key -subj /CN=other.test -out other.csr; "
            "printf 'subjectAltName=DNS:other.test\\nextendedKeyUsage=serverAuth\\n' > ext.cnf; "
            "openssl x509 -req -in other.csr -CA " + shellQuote(ca.caFile) + " -CAkey " +
            shellQuote(ca.dir + "/ca.key") + " -CAcreateserial -CAserial serial -days 30 "
            "-extfile ext.cnf -out other.pem 2>/dev/null";
        if (std::system(line.c_str()) != 0) {
            std::fprintf(stderr, "xunetpeers: cannot make the certificate for other.test\n");
            std::abort();
        }
        cert.certFile = dir + "/other.pem";
        cert.keyFile = dir + "/other.key";
        // A handler for atexit cannot capture, hence the static copy. It is constructed before the
        // handler is registered, so it is still alive when the handler runs.
        static std::string remove = dir;
        std::atexit([] { removePeerTree("xunetpeers", remove); });
    });
    return cert;
}

} // namespace xupeers

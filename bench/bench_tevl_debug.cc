/*
 * bench_tevl_debug - the loops of the TEVL loop benchmark run by the
 * interpreter with a debugger attached (an IDE on loopback that sets no
 * breakpoint and lets the program go) and without one, in the same run.
 * The two kinds of round take turns, so that a busy machine weighs on both
 * alike. Prints the best nanoseconds per iteration of each and the ratio
 * attached / detached.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench_tevl_host.h"

namespace {

constexpr int kRounds = 7;

struct Loop {
    const char *name;
    long iterations;
    const char *tevl;
};

const Loop kLoops[] = {
    {"arithmetic", 5000000, "x = 0; do i = 1 to 5000000; x = x + i * 2; end;"},
    {"call", 1000000, "function f(a); return a + 1; end; y = 0; do i = 1 to 1000000; y = f(y); end;"},
    {"text", 1000000, "n = 0; do i = 1 to 1000000; s = 'a' || i; n = n + dim(s); end;"},
};

using Clock = std::chrono::steady_clock;

std::string readLine(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

/* The IDE: takes the engine's connection, answers the init line with the
 * UUID on the engine's port, lets the program go and waits for the end. */
struct Ide {
    int listener = -1;
    int port = 0;
    std::thread thread;

    bool start()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
        return true;
    }
    void serve()
    {
        const int first = accept(listener, nullptr, nullptr);
        if (first < 0)
            return;
        const std::string init = readLine(first);
        const size_t u = init.find("\"uuid\":\"");
        const size_t p = init.find("\"port\":");
        if (u == std::string::npos || p == std::string::npos) {
            close(first);
            return;
        }
        const std::string uuid = init.substr(u + 8, 36) + "\n";
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(atoi(init.c_str() + p + 7)));
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            write(s, uuid.data(), uuid.size()) == static_cast<ssize_t>(uuid.size()) &&
            readLine(s) == "ok") {
            const char go[] = "go -i 1\n";
            if (write(s, go, sizeof go - 1) == sizeof go - 1) {
                char buf[256];
                while (read(s, buf, sizeof buf) > 0) {
                }
            }
        }
        close(s);
        close(first);
    }
    void finish()
    {
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
};

/* Seconds of one run of the loop, 0 when it failed. */
double runOnce(TevlInstance *instance, const Loop &loop, bool attached)
{
    TevlContext *ctx = instance->contextFactory(instance, "bench", nullptr, nullptr);
    if (ctx == nullptr)
        return 0;
    Ide ide;
    if (attached) {
        if (!ide.start()) {
            ctx->tevl_context_destroy(ctx);
            return 0;
        }
        const std::string start = "d.host = '127.0.0.1'; d.port = " + std::to_string(ide.port) +
                                  "; rc = debugger(d);";
        if (ctx->tevl_run_source(ctx, start.c_str()) != XU_OK) {
            std::fprintf(stderr, "bench_tevl_debug: the session did not start\n");
            ctx->tevl_context_destroy(ctx);
            ide.finish();
            return 0;
        }
    }
    const auto t0 = Clock::now();
    const XUStatus st = ctx->tevl_run_source(ctx, loop.tevl);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ctx->tevl_context_destroy(ctx);
    ide.finish();
    if (st != XU_OK) {
        std::fprintf(stderr, "bench_tevl_debug: %s failed (0x%08x)\n", loop.name,
                     static_cast<unsigned>(st));
        return 0;
    }
    return seconds;
}

/* The best of kRounds rounds of each kind, taking turns. */
bool runTevl(TevlInstance *instance, const Loop &loop, double &detached, double &attached)
{
    detached = attached = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        const double plain = runOnce(instance, loop, false);
        const double debug = runOnce(instance, loop, true);
        if (plain <= 0 || debug <= 0)
            return false;
        detached = std::min(detached, plain);
        attached = std::min(attached, debug);
    }
    return true;
}

} // namespace

int main()
{
    XUHndlp h = nullptr;
    XUExtensionh ext = benchLoadTevl("bench_tevl_debug", &h);
    if (ext == nullptr)
        return 1;
    auto *instance = static_cast<TevlInstance *>(ext);
    std::printf("best of %d rounds, ns per iteration\n", kRounds);
    std::printf("%-11s %12s %12s %8s\n", "loop", "detached", "attached", "ratio");
    int rc = 0;
    for (const Loop &loop : kLoops) {
        double plain = 0, debug = 0;
        if (!runTevl(instance, loop, plain, debug)) {
            rc = 1;
            continue;
        }
        const double n = 1e9 / static_cast<double>(loop.iterations);
        std::printf("%-11s %12.1f %12.1f %8.2f\n", loop.name, plain * n, debug * n, debug / plain);
    }
    static_cast<XUGeneric *>(ext)->destroy(ext);
    xuKernelDestroy(h);
    return rc;
}

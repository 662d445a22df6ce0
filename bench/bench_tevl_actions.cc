/*
 * bench_tevl_actions - 20,000 one-parameter "test.echo" actions sent to the
 * loopback action server (in this process) by a TEVL loop, and, in the
 * same run, by a bare client that writes the same frames on a socket and
 * reads the responses. Prints actions per second of each (best of three
 * rounds) and the ratio of TEVL to the bare client; then the time one
 * action takes to merge 40,000 results with distinct names into its result
 * (in responses of 1,000), which grows linearly with the results.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "xuactionserver.h"
#include "xucal.h"
#include "xucal_wire.h"
#include "bench_tevl_host.h"

namespace {

constexpr int kActions = 20000;
constexpr int kRounds = 3;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

XUCalExt *cal;
uint16_t port;
TevlConnection *connection;

XUStatus provide(TevlContext *, char *name, void **out)
{
    if (name[0] == 0)
        std::strcpy(name, "s1");
    if (connection == nullptr &&
        cal->cal_connect(cal, "127.0.0.1", port, name, 1, nullptr, &connection) != XU_OK)
        return XU_FAILED;
    *out = connection;
    return XU_OK;
}

int printed(TevlContext *, const char *, uint32_t) { return 0; }

/* The best seconds of timed over the rounds, each on a new context that
 * first runs setup untimed; -1 when a run fails. */
double bestOf(TevlInstance *instance, const char *what, const std::string &setup, const std::string &timed)
{
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        TevlContext *ctx = instance->contextFactory(instance, "bench", nullptr, nullptr);
        if (ctx == nullptr)
            return -1;
        ctx->tevl_set_session_provider(ctx, provide);
        ctx->tevl_set_print_handler(ctx, printed);
        XUStatus st = ctx->tevl_run_source(ctx, setup.c_str());
        auto t0 = Clock::now();
        if (st == XU_OK)
            st = ctx->tevl_run_source(ctx, timed.c_str());
        const double s = since(t0);
        ctx->tevl_context_destroy(ctx);
        connection->ops->conn_release(connection);
        connection = nullptr;
        if (st != XU_OK) {
            std::fprintf(stderr, "bench_tevl_actions: %s failed (0x%08x)\n", what, static_cast<unsigned>(st));
            return -1;
        }
        best = std::min(best, s);
    }
    return best;
}

double runTevl(TevlInstance *instance)
{
    return bestOf(instance, "the TEVL loop", "session s1;",
                  "do i = 1 to " + std::to_string(kActions) + "; test.echo result=r x=i; end;");
}

constexpr int kResults = 40000;

/* Seconds of one action of kResults results. */
double runMerge(TevlInstance *instance)
{
    return bestOf(instance, "the merge", "session s1;",
                  "test.many result=r per=1000 n=" + std::to_string(kResults) + ";");
}

bool frame(int fd, uint32_t kind, const std::string &payload)
{
    std::string m;
    xucalwire::headerEncode(m, kind, 0, 0, payload.size());
    m += payload;
    return xucalwire::writeFull(fd, m.data(), m.size());
}

/* One message's payload; false at the end of the connection. */
bool message(int fd, xucalwire::Header &h, std::string &payload)
{
    unsigned char head[xucalwire::kHeaderSize];
    if (!xucalwire::readFull(fd, head, sizeof head) || !xucalwire::headerDecode(head, h))
        return false;
    payload.resize(h.length);
    return h.length == 0 || xucalwire::readFull(fd, &payload[0], h.length);
}

double runBare()
{
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return -1;
        std::string hello;
        xucalwire::putText(hello, "s1", 2);
        xucalwire::putU64(hello, 0);
        xucalwire::putText(hello, "", 0);
        xucalwire::Header h;
        std::string payload;
        if (!frame(fd, xucalwire::KindHello, hello) || !message(fd, h, payload))
            return -1;
        auto t0 = Clock::now();
        for (int i = 1; i <= kActions; ++i) {
            TevlValue x = {};
            x.type = TEVL_INT64;
            x.name = const_cast<char *>("x");
            x.payload.i64 = i;
            TevlValue *params[1] = {&x};
            std::string request;
            xucalwire::actionEncode(request, nullptr, "test.echo", 1, params);
            if (!frame(fd, xucalwire::KindAction, request))
                return -1;
            /* responses until the one with a disposition */
            do {
                if (!message(fd, h, payload))
                    return -1;
            } while (payload.empty() || payload[0] == 0);
        }
        best = std::min(best, since(t0));
        close(fd);
    }
    return best;
}

} // namespace

int main()
{
    XUHndlp h = nullptr;
    XUExtensionh ext = benchLoadTevl("bench_tevl_actions", &h);
    if (ext == nullptr)
        return 1;
    cal = static_cast<XUCalExt *>(h->xuExtensionLoad(h, u"xucal", 5, nullptr));
    xutest::ActionServer server;
    if (cal == nullptr || !server.start(0)) {
        std::fprintf(stderr, "bench_tevl_actions: set-up failed\n");
        return 1;
    }
    port = server.port();
    const double bare = runBare();
    const double tevl = runTevl(static_cast<TevlInstance *>(ext));
    int rc = 0;
    if (bare <= 0 || tevl <= 0) {
        std::fprintf(stderr, "bench_tevl_actions: a run failed\n");
        rc = 1;
    } else {
        std::printf("%d test.echo actions, best of %d rounds\n", kActions, kRounds);
        std::printf("%-12s %12s\n", "client", "actions/s");
        std::printf("%-12s %12.0f\n", "TEVL loop", kActions / tevl);
        std::printf("%-12s %12.0f\n", "bare client", kActions / bare);
        std::printf("ratio TEVL / bare client: %.2f\n", bare / tevl);
    }
    const double merge = runMerge(static_cast<TevlInstance *>(ext));
    if (merge <= 0) {
        rc = 1;
    } else {
        std::printf("%d results of one action merged in %.1f ms\n", kResults, merge * 1000);
    }
    server.stop();
    static_cast<XUGeneric *>(static_cast<void *>(cal))->destroy(cal);
    static_cast<XUGeneric *>(ext)->destroy(ext);
    xuKernelDestroy(h);
    return rc;
}

/*
 * xuactionserver_main.cc - the action server as a program: it listens on
 * 127.0.0.1, prints its port on the first line of standard output and
 * serves until SIGINT or SIGTERM, or, with --stdin, until its standard
 * input ends as well. XU_TEST_CODE_ROWS names a file of code-store rows that
 * "fetch" answers from.
 *
 *   xuactionserverd [--port N] [--stdin]
 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "xuactionserver.h"

namespace {

constexpr char kUsage[] = "usage: xuactionserverd [--port N] [--stdin]\n"
                          "  --port N  listen on 127.0.0.1 port N (0, the default: any free port)\n"
                          "  --stdin   also end when standard input ends\n"
                          "The port goes to standard output; SIGINT or SIGTERM ends the server.\n";

/* Plain code-store rows for "fetch" from a file of lines
 * "table<TAB>function<TAB>code". */
void loadCodeRows(xutest::ActionServer &server, const char *path)
{
    if (path == nullptr || path[0] == 0)
        return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos)
            continue;
        xutest::ActionServer::CodeRow row;
        row.name = line.substr(a + 1, b - a - 1);
        row.code = line.substr(b + 1);
        server.addCodeRow(line.substr(0, a), row);
    }
}

/* A decimal port of 0 to 65535, nothing else. */
bool parsePort(const char *text, uint16_t *port)
{
    if (text == nullptr || *text == 0)
        return false;
    unsigned long value = 0;
    for (const char *p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 65535)
            return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

/* Waits for SIGINT or SIGTERM (blocked, so they arrive on fd) or, when
 * watchStdin, for the end of standard input. */
void serve(int signals, bool watchStdin)
{
    pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(fds, watchStdin ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        if (watchStdin && fds[1].revents != 0) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    uint16_t port = 0;
    bool watchStdin = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--stdin") == 0) {
            watchStdin = true;
        } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc && parsePort(argv[i + 1], &port)) {
            ++i;
        } else {
            fprintf(stderr, "xuactionserverd: %s: %s\n%s", argv[i],
                    strcmp(argv[i], "--port") == 0 ? "expected a port of 0 to 65535"
                                                   : "unknown option",
                    kUsage);
            return 2;
        }
    }
    /* Blocked before the server's threads start, so that they inherit the
     * mask and only the signal descriptor sees the two signals. */
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0) {
        fprintf(stderr, "xuactionserverd: signalfd: %s\n", strerror(errno));
        return 1;
    }
    /* A client that goes away mid-reply must not end the server. */
    signal(SIGPIPE, SIG_IGN);

    xutest::ActionServer server;
    if (!server.start(port)) {
        fprintf(stderr, "xuactionserverd: cannot listen on 127.0.0.1 port %u\n",
                static_cast<unsigned>(port));
        return 1;
    }
    loadCodeRows(server, getenv("XU_TEST_CODE_ROWS"));
    printf("%u\n", server.port());
    fflush(stdout);
    serve(signals, watchStdin);
    server.stop();
    close(signals);
    return 0;
}

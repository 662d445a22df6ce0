/*
 * fakeconsul_main.cc - the Consul client tests' fake agent
 * (xuconsul/tests/fakeagent.h) as a program, for hosts run in a process
 * of their own.
 *
 *   xufakeconsul [--token TOKEN] [--key KEY=VALUE]...
 *
 * It prints its port on the first line and serves until its standard input
 * ends; then it prints every request it read, one a line: the method, the
 * target (path and query) and the body.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fakeagent.h"

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    consultest::FakeAgent agent;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        const size_t eq = value.find('=');
        if (arg == "--token" && i + 1 < argc) {
            agent.setAclToken(value);
        } else if (arg == "--key" && eq != std::string::npos) {
            agent.putKey(value.substr(0, eq), value.substr(eq + 1));
        } else {
            std::fprintf(stderr, "usage: xufakeconsul [--token TOKEN] [--key KEY=VALUE]...\n");
            return 2;
        }
        ++i;
    }
    std::printf("%u\n", static_cast<unsigned>(agent.port()));
    std::fflush(stdout);

    char buffer[256];
    pollfd in = {0, POLLIN, 0};
    while (poll(&in, 1, -1) >= 0 || errno == EINTR)
        if (in.revents != 0 && read(0, buffer, sizeof buffer) <= 0)
            break;

    for (const consultest::Request &r : agent.requests())
        std::printf("%s %s %s\n", r.method.c_str(), r.target.c_str(), r.body.c_str());
    return 0;
}

/*
 * xuactionserver_main.cc - the action server as a program: it listens on
 * 127.0.0.1 (port 0 unless one is given), prints its port and serves until
 * its standard input ends. XU_TEST_CODE_ROWS names a file of code-store
 * rows that "fetch" answers from.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "xuactionserver.h"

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

int main(int argc, char **argv)
{
    xutest::ActionServer server;
    if (!server.start(argc > 1 ? static_cast<uint16_t>(atoi(argv[1])) : 0)) {
        fprintf(stderr, "xuactionserver: cannot listen\n");
        return 1;
    }
    loadCodeRows(server, getenv("XU_TEST_CODE_ROWS"));
    printf("%u\n", server.port());
    fflush(stdout);
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    server.stop();
    return 0;
}

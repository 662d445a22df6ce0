/*
 * xuactionserver_main.cc - the action server as a program: it listens on
 * 127.0.0.1 (port 0 unless one is given), prints its port and serves until
 * its standard input ends.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "xuactionserver.h"

int main(int argc, char **argv)
{
    xutest::ActionServer server;
    if (!server.start(argc > 1 ? static_cast<uint16_t>(atoi(argv[1])) : 0)) {
        fprintf(stderr, "xuactionserver: cannot listen\n");
        return 1;
    }
    printf("%u\n", server.port());
    fflush(stdout);
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    server.stop();
    return 0;
}

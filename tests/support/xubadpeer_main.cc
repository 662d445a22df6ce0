/*
 * xubadpeer_main.cc - a peer that misbehaves on purpose, as a program: the
 * byte server of xubyteserver.h plays the same script on every connection.
 *
 *   xubadpeer [--tls] [--port N] STEP...
 *
 * It prints its port on the first line and serves until its standard input
 * ends or it is interrupted. Steps, in order:
 *   request            read one HTTP request (header and Content-Length body)
 *   message            read one action-wire message
 *   read:N             read N bytes
 *   expect:TEXT        read TEXT's length of bytes (differences are ignored)
 *   send:TEXT          write TEXT (\r \n \t \\ and \xHH escapes)
 *   sendhex:HEX        write the bytes the hexadecimal text gives
 *   sized:N            write N filler bytes
 *   pause:MS           wait
 *   trickle:MS:TEXT    write TEXT a byte at a time, MS apart
 *   shutdown           half-close (the client reads end of stream)
 *   close, reset       close, orderly or with a reset
 *   silence            send nothing, reading until the client closes
 *   readtoclose        read until the client closes
 *   stopreading        neither read nor write until the server stops
 */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "xubyteserver.h"

namespace {

using xupeers::ByteServer;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string &in, std::string *out)
{
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        if (++i == in.size())
            return false;
        switch (in[i]) {
        case 'r': out->push_back('\r'); break;
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case '0': out->push_back('\0'); break;
        case '\\': out->push_back('\\'); break;
        case 'x': {
            int hi = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            out->push_back(char(hi << 4 | lo));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool fromHex(const std::string &in, std::string *out)
{
    if (in.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < in.size(); i += 2) {
        int hi = hexDigit(in[i]), lo = hexDigit(in[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(char(hi << 4 | lo));
    }
    return true;
}

bool number(const std::string &text, long long *n)
{
    char *end = nullptr;
    *n = strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == 0 && *n >= 0;
}

bool parseStep(const std::string &arg, ByteServer::Script *script)
{
    const size_t colon = arg.find(':');
    const std::string name = arg.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : arg.substr(colon + 1);
    long long n = 0;
    std::string bytes;
    if (name == "request")
        script->push_back(ByteServer::readRequest());
    else if (name == "message")
        script->push_back(ByteServer::readMessage());
    else if (name == "read" && number(value, &n))
        script->push_back(ByteServer::read(int(n)));
    else if (name == "expect" && unescape(value, &bytes))
        script->push_back(ByteServer::expect(bytes));
    else if (name == "send" && unescape(value, &bytes))
        script->push_back(ByteServer::send(bytes));
    else if (name == "sendhex" && fromHex(value, &bytes))
        script->push_back(ByteServer::send(bytes));
    else if (name == "sized" && number(value, &n))
        script->push_back(ByteServer::sendSized(n));
    else if (name == "pause" && number(value, &n))
        script->push_back(ByteServer::pause(int(n)));
    else if (name == "trickle") {
        const size_t second = value.find(':');
        if (second == std::string::npos || !number(value.substr(0, second), &n) ||
            !unescape(value.substr(second + 1), &bytes))
            return false;
        script->push_back(ByteServer::trickle(bytes, int(n)));
    } else if (name == "shutdown")
        script->push_back(ByteServer::shutdownWrite());
    else if (name == "close")
        script->push_back(ByteServer::close());
    else if (name == "reset")
        script->push_back(ByteServer::reset());
    else if (name == "silence")
        script->push_back(ByteServer::silence());
    else if (name == "readtoclose")
        script->push_back(ByteServer::readToClose());
    else if (name == "stopreading")
        script->push_back(ByteServer::stopReading());
    else
        return false;
    return true;
}

int stopPipe[2] = {-1, -1};

void onSignal(int)
{
    const char b = 1;
    (void)!write(stopPipe[1], &b, 1);
}

} // namespace

int main(int argc, char **argv)
{
    bool tls = false;
    ByteServer::Script script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tls") {
            tls = true;
        } else if (!parseStep(arg, &script)) {
            fprintf(stderr, "xubadpeer: unknown step \"%s\"\n", argv[i]);
            return 2;
        }
    }
    if (pipe(stopPipe) != 0)
        return 1;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    ByteServer server(tls);
    server.onEveryConnection(script);
    printf("%u\n", server.port());
    fflush(stdout);
    // Serve until standard input ends or a signal arrives.
    pollfd p[2] = {{0, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents != 0)
            break;
        if (p[0].revents != 0) {
            char buffer[256];
            if (read(0, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    return 0;
}

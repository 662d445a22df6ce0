/*
 * wire_support.h - what the wire tests share: action-wire messages built
 * with the connection's own encoder, and xuhost run as a child process with
 * a bound on its run and its peak memory measured.
 */
#ifndef WIRE_SUPPORT_H
#define WIRE_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "xucal_wire.h"

namespace wiretest {

/* One whole message: header and payload. */
std::string message(uint32_t kind, uint32_t subKind, uint32_t flags, const std::string &payload);
/* The server's answer to a hello. */
std::string helloAnswer();
/* A response with the results given as name=text pairs; final ones carry
 * a normal disposition. */
std::string response(bool final, const std::vector<std::pair<std::string, std::string>> &results);
/* The server asking for data during an upload (status 0: go on). */
std::string dataRequest(int64_t status = 0);
/* Response payloads that do not decode. */
std::string badCellPayload();
std::string deepListPayload(int depth);
std::string countPastBytesPayload();

struct HostRun {
    int exitCode = -1; /* -1: it was killed at the limit */
    bool hung = false;
    std::string out, err;
    long maxRssKb = 0;
    long elapsedMs = 0;
};

/* xuhost run --server SERVER PROGRAM, with the settings lines given (the
 * file XU_SETTINGS names), killed when it runs past limitMs. */
HostRun runHost(const std::string &program, const std::string &server,
                const std::string &settings = "", int limitMs = 30000);
inline std::string loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

} // namespace wiretest

#endif

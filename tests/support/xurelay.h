/*
 * xurelay.h - a tap between a client and a peer on loopback: it forwards
 * every connection it accepts to 127.0.0.1:target and keeps what the client
 * sent, so a test can read exactly what the peer received (a proxy's
 * CONNECT, say) while the real peer answers.
 *
 *   xupeers::TapRelay tap(proxy->port);
 *   ... point the client at 127.0.0.1:tap.port() ...
 *   EXPECT_EQ(tap.sent(0).find("X-Secret"), std::string::npos);
 *
 * The destructor stops the listener and every connection and joins their
 * threads.
 */
#ifndef XURELAY_H
#define XURELAY_H

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xupeerkit.h"

namespace xupeers {

class TapRelay {
public:
    explicit TapRelay(uint16_t target);
    ~TapRelay();
    TapRelay(const TapRelay &) = delete;
    TapRelay &operator=(const TapRelay &) = delete;

    uint16_t port() const { return listener_.port(); }
    size_t connections();
    /* Bytes the client sent on connection i so far ("" when none). */
    std::string sent(size_t i);

private:
    void accepted(int fd);
    void pump(int client, size_t index);

    uint16_t target_;
    std::mutex m_;
    std::vector<std::string> sent_;
    std::vector<std::thread> threads_;
    LoopbackListener listener_; /* last: its thread starts once the rest is made */
};

} // namespace xupeers

#endif

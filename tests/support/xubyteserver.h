/*
 * xubyteserver.h - a byte-level test server: a listener on 127.0.0.1 in
 * the test's own process that plays a script per connection, for exact
 * request bytes, split and timed responses, malformed answers, early
 * closes and silence.
 *
 * Use:
 *
 *   using xupeers::ByteServer;
 *   ByteServer server;                        // plain; ByteServer(true): TLS
 *   server.onConnection({ByteServer::readRequest(),
 *                        ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"
 *                                         "0123"),
 *                        ByteServer::pause(50),
 *                        ByteServer::send("456789"),
 *                        ByteServer::silence()});
 *   ... connect the client to 127.0.0.1:server.port() and run it ...
 *   EXPECT_TRUE(server.waitConnections(1, 2000));
 *   EXPECT_EQ(server.received(0), "GET / HTTP/1.1\r\n...");
 *   EXPECT_EQ(server.failures(), "");
 *
 * Each accepted connection takes the next script given to onConnection
 * (call it once per expected connection, in order); a connection beyond
 * the scripts is closed at once. Steps run in order on a thread of the
 * connection:
 *   readRequest()      read one HTTP request: the header up to the empty
 *                      line, then a Content-Length body
 *   read(n)            read exactly n bytes
 *   expect(bytes)      read as many bytes as given; a difference is
 *                      recorded in failures()
 *   send(bytes)        write the bytes (in one write)
 *   pause(ms)          wait (the client's bytes keep arriving meanwhile)
 *   shutdownWrite()    half-close: the client reads end of stream
 *   close()            close the connection
 *   reset()            close with a reset (RST) instead of an orderly end
 *   silence()          keep the connection open and send nothing, until
 *                      the client closes it or the server stops
 *   readToClose()      read until the client closes
 *   readMessage()      read one action-wire message: the 24-byte header,
 *                      then the payload length it gives (at most 64 MiB)
 *   sendSized(n)       write n filler bytes in pieces, giving up when the
 *                      client stops taking them or the server stops
 *   trickle(bytes, ms) write the bytes one at a time, ms apart
 *   stopReading()      keep the connection open and neither read nor
 *                      write until the server stops, so the client's
 *                      writes fill the socket and block
 * After the last step the connection is closed. Everything read on
 * connection i is in received(i), in order. With TLS the server presents
 * xupeers::testCerts()'s certificate (trust its caFile) and the steps act
 * on the decrypted stream; reset() and shutdownWrite() act on TCP.
 *
 * The destructor stops the listener and every connection (silent ones
 * included) and joins their threads. Reads give up after 10 s without a
 * byte so a test never hangs on the server.
 */
#ifndef XUBYTESERVER_H
#define XUBYTESERVER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xupeerkit.h"

namespace xupeers {

class ByteServer {
public:
    struct Step {
        enum Kind { ReadRequest, Read, Expect, Send, Pause, ShutdownWrite, Close, Reset, Silence,
                    ReadToClose, ReadMessage, SendSized, Trickle, StopReading };
        Kind kind;
        std::string bytes;
        int amount = 0;
        long long size = 0; /* sendSized */
    };
    using Script = std::vector<Step>;

    static Step readRequest() { return {Step::ReadRequest, {}, 0}; }
    static Step read(int n) { return {Step::Read, {}, n}; }
    static Step expect(std::string bytes) { return {Step::Expect, std::move(bytes), 0}; }
    static Step send(std::string bytes) { return {Step::Send, std::move(bytes), 0}; }
    static Step pause(int ms) { return {Step::Pause, {}, ms}; }
    static Step shutdownWrite() { return {Step::ShutdownWrite, {}, 0}; }
    static Step close() { return {Step::Close, {}, 0}; }
    static Step reset() { return {Step::Reset, {}, 0}; }
    static Step silence() { return {Step::Silence, {}, 0}; }
    static Step readToClose() { return {Step::ReadToClose, {}, 0}; }
    static Step readMessage() { return {Step::ReadMessage, {}, 0}; }
    static Step sendSized(long long n) { return {Step::SendSized, {}, 0, n}; }
    static Step trickle(std::string bytes, int ms) { return {Step::Trickle, std::move(bytes), ms}; }
    static Step stopReading() { return {Step::StopReading, {}, 0}; }

    explicit ByteServer(bool tls = false);
    ~ByteServer();
    ByteServer(const ByteServer &) = delete;
    ByteServer &operator=(const ByteServer &) = delete;

    uint16_t port() const { return listener_.port(); }
    void onConnection(Script script);
    void onConnection(std::initializer_list<Step> steps) { onConnection(Script(steps)); }
    /* The script of every connection beyond those given to onConnection
     * (by default such a connection is closed at once). */
    void onEveryConnection(Script script);

    /* Connections accepted so far; wait until n were accepted (false on
     * time-out). */
    size_t connections();
    bool waitConnections(size_t n, int timeoutMs);
    /* Wait until every accepted connection finished its script. */
    bool waitIdle(int timeoutMs);
    /* Bytes read on connection i ("" when there is none). */
    std::string received(size_t i);
    /* Differences found by expect() steps and I/O failures, one per line. */
    std::string failures();

private:
    struct Conn;
    void accepted(int fd);
    void serve(std::shared_ptr<Conn> c, Script script);

    bool tls_;
    void *ctx_ = nullptr; /* SSL_CTX */
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Script> scripts_;
    Script every_;
    bool haveEvery_ = false;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> threads_;
    std::string failures_;
    size_t active_ = 0;
    LoopbackListener listener_; /* last: its thread starts once the rest is made */
};

} // namespace xupeers

#endif

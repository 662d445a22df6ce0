/*
 * peers_test.cc - the test peers themselves, spoken to with plain sockets
 * and OpenSSL: nginx answers over plain HTTP and over TLS with the test
 * CA's certificate, keeps connections alive, and the byte server plays
 * its scripts and records what it read.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "xubyteserver.h"
#include "xupeers.h"

namespace {

using xupeers::ByteServer;

// Talks to the test servers over loopback sockets and checks the bytes, the timing and the way
// each connection ends. dial() opens a connection with a five-second receive timeout, so a silent
// peer makes a test fail instead of hang, and it returns -1 when no connection is made.
// readResponse() then collects one answer from the plain socket or the TLS session. The
// byte-server tests queue their scripts before dialling, and the connections take them in that
// order.
int dial(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

/* One HTTP/1.1 response with a Content-Length body, read from fd or ssl. */
std::string readResponse(int fd, SSL *ssl)
{
    std::string got;
    char buf[4096];
    for (;;) {
        size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t cl = got.find("Content-Length: ");
            // 16 is the length of "Content-Length: ", so the number starts right behind it.
            // Without that header the body counts as empty and the response ends at the blank
            // line.
            size_t n = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
            // The 4 covers the blank line's own bytes. For a 200 answer with "Content-Length: 2"
            // and body "ok", end is 34 and the response is complete at 34 + 4 + 2 = 40 bytes.
            if (got.size() >= end + 4 + n)
                return got;
        }
        long r = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
        // A close, an error and the receive timeout all end up here, and the caller gets whatever
        // arrived, possibly cut short.
        if (r <= 0)
            return got;
        got.append(buf, size_t(r));
    }
}

std::string request(const char *path)
{
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

TEST(NginxPeer, PlainServerServesTheTreeAndKeepsTheConnection)
{
    const xupeers::Nginx *n = xupeers::nginx();
    ASSERT_NE(n, nullptr);
    int fd = dial(n->plainPort);
    ASSERT_GE(fd, 0);
    // Both requests use one socket, so the second answer proves that the connection was kept. This
    // works only because readResponse stops by length and does not wait for a close.
    for (const char *path : {"/hello.txt", "/dir/file.txt"}) {
        std::string r = request(path);
        ASSERT_EQ(::send(fd, r.data(), r.size(), 0), long(r.size()));
        std::string resp = readResponse(fd, nullptr);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(resp.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << resp;
    }
    std::string r = request("/status/404");
    ::send(fd, r.data(), r.size(), 0);
    EXPECT_EQ(readResponse(fd, nullptr).rfind("HTTP/1.1 404", 0), 0u);
    ::close(fd);
}

TEST(NginxPeer, TlsServerProvesLocalhostWithTheTestCa)
{
    const xupeers::Nginx *n = xupeers::nginx();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->caFile, xupeers::testCerts().caFile);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, n->caFile.c_str(), nullptr), 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int fd = dial(n->tlsPort);
    ASSERT_GE(fd, 0);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    // The server name set above only tells the server which host is wanted. This call makes
    // verification compare the certificate with that name; otherwise any certificate from the test
    // CA would do.
    SSL_set1_host(ssl, "localhost");
    ASSERT_EQ(SSL_connect(ssl), 1) << ERR_error_string(ERR_get_error(), nullptr);
    std::string r = request("/hello.txt");
    ASSERT_EQ(SSL_write(ssl, r.data(), int(r.size())), int(r.size()));
    std::string resp = readResponse(fd, ssl);
    EXPECT_EQ(resp.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(resp.find("\r\n\r\nhello from nginx\n"), std::string::npos);
    // SSL_set_fd does not hand over the descriptor, so freeing the session leaves the socket to be
    // closed separately.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
}

TEST(ByteServerPeer, PlaysScriptsInOrderAndRecordsWhatItRead)
{
    ByteServer server;
    // The answer is split in the middle of its headers with a pause between, so the client has to
    // put it together from more than one read.
    server.onConnection({ByteServer::readRequest(), ByteServer::send("HTTP/1.1 200 OK\r\n"),
                         ByteServer::pause(30), ByteServer::send("Content-Length: 2\r\n\r\nok")});
    server.onConnection({ByteServer::expect("PING"), ByteServer::send("PONG"), ByteServer::close()});
    int a = dial(server.port());
    ASSERT_GE(a, 0);
    std::string req = "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    ::send(a, req.data(), req.size(), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readResponse(a, nullptr), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The pause is 30 ms, but the clock starts only after the request was sent, when the pause may
    // already be running; 25 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
    ::close(a);

    int b = dial(server.port());
    ASSERT_GE(b, 0);
    ::send(b, "PONG", 4, 0); /* not what the script expects */
    char buf[8];
    // The reply arrives although the expectation failed: a mismatch is recorded and the script
    // plays on.
    EXPECT_EQ(::recv(b, buf, sizeof buf, MSG_WAITALL), 4);
    EXPECT_EQ(::recv(b, buf, sizeof buf, 0), 0); /* closed after the script */
    ::close(b);

    // The records are read only after the scripts have finished, so they are complete.
    ASSERT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.received(0), req);
    EXPECT_EQ(server.received(1), "PONG");
    EXPECT_EQ(server.failures(), "expect: wanted [PING] got [PONG]\n");
}

TEST(ByteServerPeer, ResetAndSilenceReachTheClient)
{
    ByteServer server;
    server.onConnection({ByteServer::reset()});
    server.onConnection({ByteServer::silence()});
    int a = dial(server.port());
    ASSERT_GE(a, 0);
    char c;
    ssize_t r = ::recv(a, &c, 1, 0);
    // A reset shows as an error, where an orderly close would return 0.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, ECONNRESET);
    ::close(a);

    int b = dial(server.port());
    ASSERT_GE(b, 0);
    pollfd p{b, POLLIN, 0};
    // Zero means that neither data nor a hang-up came within 200 ms, so the connection is open but
    // silent.
    EXPECT_EQ(::poll(&p, 1, 200), 0); /* nothing comes */
    ::close(b);
    EXPECT_TRUE(server.waitIdle(5000)); /* silence ends when the client leaves */
}

TEST(ByteServerPeer, MisbehavingStepsReachTheClient)
{
    ByteServer server;
    /* Every connection: a wire message read, then a sized answer. */
    server.onEveryConnection({ByteServer::readMessage(), ByteServer::sendSized(300000)});
    for (int round = 0; round < 2; ++round) {
        int a = dial(server.port());
        ASSERT_GE(a, 0);
        // The message is a 24-byte header, with the payload length starting at byte 16, followed
        // by 5 bytes of payload. That makes the 29 bytes expected in the record below.
        std::string msg(24, '\0');
        msg[16] = 5; /* payload length, little-endian */
        msg += "hello";
        ::send(a, msg.data(), msg.size(), 0);
        size_t total = 0;
        char buf[65536];
        // Reads until the server closes, so the total would also reveal surplus bytes.
        for (long r; (r = ::recv(a, buf, sizeof buf, 0)) > 0;)
            total += size_t(r);
        EXPECT_EQ(total, 300000u);
        ::close(a);
    }
    ASSERT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.received(1).size(), 29u);
    EXPECT_EQ(server.failures(), "");
}

TEST(ByteServerPeer, StopReadingBlocksTheWriterAndTrickleIsSlow)
{
    ByteServer server;
    server.onConnection({ByteServer::stopReading()});
    server.onConnection({ByteServer::trickle("abc", 40)});
    int a = dial(server.port());
    ASSERT_GE(a, 0);
    std::string chunk(1 << 16, 'y');
    size_t sent = 0;
    for (;;) {
        // MSG_DONTWAIT turns full socket buffers into EAGAIN where a plain send would block for
        // good, and MSG_NOSIGNAL keeps a closed peer from killing the process with SIGPIPE.
        ssize_t r = ::send(a, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r <= 0)
            break;
        sent += size_t(r);
        // Kernel buffers take a good deal before they fill, so the limit is a generous 256 MiB;
        // passing it means that somebody is still reading.
        ASSERT_LT(sent, size_t(256) << 20) << "the peer kept reading";
    }
    EXPECT_EQ(errno, EAGAIN);
    ::close(a);

    int b = dial(server.port());
    ASSERT_GE(b, 0);
    auto t0 = std::chrono::steady_clock::now();
    char buf[3];
    EXPECT_EQ(::recv(b, buf, sizeof buf, MSG_WAITALL), 3);
    // Three bytes have two gaps of 40 ms between them, 80 ms in all, and the bound of 70 leaves
    // some slack for when the clock was started.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(70));
    ::close(b);
}

} // namespace

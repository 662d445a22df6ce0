/*
 * xubyteserver.cc - the scripted byte-level test server of xubyteserver.h:
 * one listener thread, one thread per connection, every blocking read
 * watched together with a stop pipe so the server can always be ended.
 */
#include "xubyteserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xupeerkit.h"
#include "xupeers.h"

namespace xupeers {

namespace {

// Milliseconds allowed for one wait, not for a whole step: readExactly() and the header loop start
// the limit afresh after each chunk, so a slow client that keeps sending is not cut off.
constexpr int kReadLimitMs = 10000;

// The cast matters because tolower() is undefined for negative char values, which bytes above 127
// can be.
std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Shared between conns_ and the serving thread, so the received bytes stay readable after the
// connection has ended. An fd of -1 and a null ssl mean already released; received is guarded by
// m_.
struct ByteServer::Conn {
    int fd = -1;
    SSL *ssl = nullptr;
    std::string received;
    bool done = false;
};

namespace {

/* The server side of TLS with the test certificate; NULL for plain. */
void *serverContext(bool tls)
{
    if (!tls)
        return nullptr;
    const Certs &c = testCerts();
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, c.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, c.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "xubyteserver: cannot load the test certificate\n");
        std::abort();
    }
    return ctx;
}

} // namespace

// The listener passes each new descriptor to accepted(), and from there the connection owns it.
ByteServer::ByteServer(bool tls)
    : tls_(tls), ctx_(serverContext(tls)),
      listener_("xubyteserver", [this](int fd) { accepted(fd); })
{
}

ByteServer::~ByteServer()
{
    // The order matters: the listener stops first, then the serving threads are joined, and after
    // that conns_ can be walked without the lock. The context goes last, after the SSL objects
    // made from it.
    listener_.stop();
    joinThreads(m_, &threads_);
    // serve() resets ssl and fd when it releases them, so these checks prevent a second free or
    // close.
    for (auto &c : conns_) {
        if (c->ssl != nullptr)
            SSL_free(c->ssl);
        if (c->fd >= 0)
            ::close(c->fd);
    }
    if (ctx_ != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX *>(ctx_));
}

// Each queued script serves one connection, in order of accepting. It has no effect on a
// connection accepted before the call.
void ByteServer::onConnection(Script script)
{
    std::lock_guard<std::mutex> g(m_);
    scripts_.push_back(std::move(script));
}

// The fallback once the queue of onConnection() is empty. It is copied for each connection, so a
// later call changes new connections and not running ones.
void ByteServer::onEveryConnection(Script script)
{
    std::lock_guard<std::mutex> g(m_);
    every_ = std::move(script);
    haveEvery_ = true;
}

// Finished connections stay in conns_, so the count never falls.
size_t ByteServer::connections()
{
    std::lock_guard<std::mutex> g(m_);
    return conns_.size();
}

bool ByteServer::waitConnections(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return conns_.size() >= n; });
}

// Also true before the first client arrives, as active_ starts from no connections; call
// waitConnections() first to wait for a particular one to finish.
bool ByteServer::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return active_ == 0; });
}

// The index is the order of accepting; an index not reached yet gives an empty string. The copy
// may be partial while the connection is still being served.
std::string ByteServer::received(size_t i)
{
    std::lock_guard<std::mutex> g(m_);
    return i < conns_.size() ? conns_[i]->received : std::string();
}

std::string ByteServer::failures()
{
    std::lock_guard<std::mutex> g(m_);
    return failures_;
}

// With script A queued and B set for every connection, the first client gets A and later ones B.
// With neither, the script is empty and serve() closes the connection at once.
void ByteServer::accepted(int fd)
{
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    std::lock_guard<std::mutex> g(m_);
    conns_.push_back(c);
    Script script;
    if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
    } else if (haveEvery_) {
        script = every_;
    }
    // Raised under the same lock that adds the connection, so waitIdle() cannot miss one that
    // waitConnections() has already reported.
    ++active_;
    threads_.emplace_back([this, c, script] { serve(c, script); });
    cv_.notify_all();
}

// Plays the script on the connection's own thread. Two flags end the loop: ok turns false when a
// step fails or the server stops, open when the script itself ends the connection. Either way the
// release block at the bottom runs.
void ByteServer::serve(std::shared_ptr<Conn> c, Script script)
{
    auto note = [&](const std::string &what) {
        std::lock_guard<std::mutex> g(m_);
        failures_ += what + "\n";
    };
    auto keep = [&](const char *p, size_t n) {
        std::lock_guard<std::mutex> g(m_);
        c->received.append(p, n);
    };
    /* Wait for bytes (or the end); false when stopped or timed out. */
    auto waitReadable = [&](int limitMs) {
        // Bytes OpenSSL has already decrypted no longer make the socket readable, so poll() alone
        // could wait for data that is already here.
        if (c->ssl != nullptr && SSL_pending(c->ssl) > 0)
            return true;
        pollfd p[2] = {{c->fd, POLLIN, 0}, {listener_.stopFd(), POLLIN, 0}};
        int r;
        do {
            r = ::poll(p, 2, limitMs);
        } while (r < 0 && errno == EINTR);
        // A stop wins even when client data is waiting too.
        return r > 0 && p[1].revents == 0;
    };
    /* Some bytes: >0 count, 0 end of stream, -1 stopped, failed or timed out. */
    auto readSome = [&](char *buf, size_t room, int limitMs) -> long {
        if (!waitReadable(limitMs))
            return -1;
        if (c->ssl != nullptr) {
            int r = SSL_read(c->ssl, buf, int(room));
            if (r > 0)
                return r;
            int e = SSL_get_error(c->ssl, r);
            // A client that drops the connection without a TLS closing alert counts as end of
            // stream, like an orderly close.
            return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL ? 0 : -1;
        }
        ssize_t r;
        do {
            r = ::recv(c->fd, buf, room, 0);
        } while (r < 0 && errno == EINTR);
        return r;
    };
    auto readExactly = [&](size_t n, std::string *into) {
        char buf[4096];
        while (into->size() < n) {
            // Never asks for more than is missing, so bytes of the next step stay unread. For n =
            // 5000 the first read takes up to 4096 bytes, and a full one leaves 904.
            size_t want = std::min(sizeof buf, n - into->size());
            long r = readSome(buf, want, kReadLimitMs);
            if (r <= 0)
                return false;
            keep(buf, size_t(r));
            into->append(buf, size_t(r));
        }
        return true;
    };
    /* Wait until the socket takes bytes; false when stopped. A client that
     * stops reading leaves a plain send waiting here, where a stop ends it. */
    auto waitWritable = [&]() {
        pollfd p[2] = {{c->fd, POLLOUT, 0}, {listener_.stopFd(), POLLIN, 0}};
        int r;
        do {
            r = ::poll(p, 2, -1);
        } while (r < 0 && errno == EINTR);
        return r > 0 && p[1].revents == 0;
    };
    auto sendBytes = [&](const char *data, size_t n) {
        size_t off = 0;
        while (off < n) {
            long r;
            if (c->ssl != nullptr) {
                r = SSL_write(c->ssl, data + off, int(n - off));
            } else {
                if (!waitWritable())
                    return false;
                // MSG_DONTWAIT keeps a large send from blocking where a stop could not reach it; a
                // full buffer leads back to waitWritable(). MSG_NOSIGNAL turns a vanished client
                // into an error instead of SIGPIPE.
                r = ::send(c->fd, data + off, n - off, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (r < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
            }
            if (r <= 0)
                return false;
            off += size_t(r);
        }
        return true;
    };
    auto sendAll = [&](const std::string &bytes) { return sendBytes(bytes.data(), bytes.size()); };

    bool ok = true;
    if (tls_) {
        c->ssl = SSL_new(static_cast<SSL_CTX *>(ctx_));
        SSL_set_fd(c->ssl, c->fd);
        // A failed handshake skips the script and adds nothing to failures().
        if (!waitReadable(kReadLimitMs) || SSL_accept(c->ssl) != 1) {
            ok = false; /* a client that refuses our certificate ends here */
            ERR_clear_error();
        }
    }
    bool open = true;
    for (size_t i = 0; ok && open && i < script.size(); ++i) {
        const Step &s = script[i];
        switch (s.kind) {
        case Step::ReadRequest: {
            std::string got;
            char ch;
            // Read a byte at a time so that nothing beyond the blank line is consumed. The size
            // test comes first because size() - 4 would wrap around on a shorter string.
            while (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0) {
                long r = readSome(&ch, 1, kReadLimitMs);
                if (r <= 0) {
                    note("readRequest: the header ended early after " + std::to_string(got.size()) +
                         " bytes");
                    ok = false;
                    break;
                }
                keep(&ch, 1);
                got += ch;
            }
            if (!ok)
                break;
            std::string l = lower(got);
            // The leading line break ties the match to the start of a header line, so
            // "x-content-length:" does not match. The pattern is 17 characters long, hence the
            // offset below. Without this header no body is read.
            size_t cl = l.find("\r\ncontent-length:");
            if (cl != std::string::npos) {
                size_t n = size_t(std::strtoull(l.c_str() + cl + 17, nullptr, 10));
                std::string body;
                if (!readExactly(n, &body)) {
                    note("readRequest: the body ended early");
                    ok = false;
                }
            }
            break;
        }
        case Step::Read: {
            std::string got;
            if (!readExactly(size_t(s.amount), &got)) {
                note("read: got " + std::to_string(got.size()) + " of " + std::to_string(s.amount));
                ok = false;
            }
            break;
        }
        case Step::Expect: {
            std::string got;
            bool whole = readExactly(s.bytes.size(), &got);
            // Differing bytes are noted and the script goes on; only a short read ends it.
            if (!whole || got != s.bytes) {
                note("expect: wanted [" + s.bytes + "] got [" + got + "]");
                ok = whole;
            }
            break;
        }
        case Step::Send:
            if (!sendAll(s.bytes)) {
                note("send: the client went away");
                ok = false;
            }
            break;
        case Step::Pause: {
            // Polling the stop descriptor makes a sleep that a stop can cut short: a timeout
            // continues the script, readiness ends it without a note.
            pollfd p{listener_.stopFd(), POLLIN, 0};
            if (::poll(&p, 1, s.amount) > 0)
                ok = false;
            break;
        }
        // Acts on the socket itself, so under TLS no closing alert is sent. Later steps can still
        // read.
        case Step::ShutdownWrite:
            ::shutdown(c->fd, SHUT_WR);
            break;
        case Step::Close:
            open = false;
            break;
        case Step::Reset: {
            // Linger switched on with zero seconds makes close() send a reset instead of an
            // orderly end. The SSL object is freed without SSL_shutdown(), which would send an
            // alert first.
            linger l{1, 0};
            ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            if (c->ssl != nullptr) {
                SSL_free(c->ssl);
                c->ssl = nullptr;
            }
            ::close(c->fd);
            // Keeps the release block from closing a descriptor number that may by then belong to
            // another connection.
            c->fd = -1;
            open = false;
            break;
        }
        case Step::ReadMessage: {
            std::string head;
            if (!readExactly(24, &head)) {
                note("readMessage: the header ended after " + std::to_string(head.size()) + " bytes");
                ok = false;
                break;
            }
            uint64_t length = 0;
            // The last 8 of the 24 header bytes hold the payload length, lowest byte first, so the
            // loop runs from byte 23 down to 16. Bytes 10 01 in hex followed by six zeros give
            // 0x0110, that is 272.
            for (int k = 7; k >= 0; --k)
                length = length << 8 | static_cast<unsigned char>(head[size_t(16 + k)]);
            std::string payload;
            // A length above 64 MiB fails before any payload is read; exactly 64 MiB is still
            // accepted.
            if (length > (64ull << 20) || !readExactly(size_t(length), &payload)) {
                note("readMessage: the payload of " + std::to_string(length) + " bytes ended early");
                ok = false;
            }
            break;
        }
        case Step::SendSized: {
            // One block shared by the connections and sent repeatedly: 150000 bytes go out as
            // 65536, 65536 and 18928.
            static const std::string filler(65536, 'x');
            for (long long left = s.size; ok && left > 0;) {
                size_t n = size_t(std::min<long long>(left, (long long)filler.size()));
                ok = sendBytes(filler.data(), n);
                left -= (long long)n;
            }
            if (!ok)
                note("sendSized: the client stopped taking bytes");
            break;
        }
        case Step::Trickle:
            for (size_t k = 0; ok && k < s.bytes.size(); ++k) {
                pollfd p{listener_.stopFd(), POLLIN, 0};
                // No wait before the first byte: three bytes at 50 ms take two waits, about 100
                // ms.
                if (k > 0 && ::poll(&p, 1, s.amount) > 0)
                    ok = false;
                else if (!sendBytes(&s.bytes[k], 1))
                    ok = false;
            }
            break;
        case Step::StopReading: {
            // The socket stays open but unread, so a client that keeps sending eventually fills
            // the buffers and stalls.
            pollfd p{listener_.stopFd(), POLLIN, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            open = false;
            break;
        }
        case Step::Silence:
        case Step::ReadToClose: {
            char buf[4096];
            for (;;) {
                // No time limit here: the client's close, an error or a stop ends the loop. What
                // arrives meanwhile is still recorded.
                long r = readSome(buf, sizeof buf, -1);
                if (r <= 0)
                    break;
                keep(buf, size_t(r));
            }
            open = false;
            break;
        }
        }
    }
    {
        std::lock_guard<std::mutex> g(m_);
        if (c->ssl != nullptr) {
            // OpenSSL forbids SSL_shutdown() after a fatal error on the connection, so a failed
            // script skips the closing alert.
            if (ok)
                SSL_shutdown(c->ssl);
            SSL_free(c->ssl);
            c->ssl = nullptr;
        }
        // SSL_set_fd() leaves the descriptor to the caller, so SSL_free() has not closed it.
        if (c->fd >= 0) {
            ::close(c->fd);
            c->fd = -1;
        }
        c->done = true;
        // Lowered in the same locked block that closes the socket, so once waitIdle() returns true
        // the sockets are closed and the received bytes final.
        --active_;
    }
    cv_.notify_all();
}

} // namespace xupeers

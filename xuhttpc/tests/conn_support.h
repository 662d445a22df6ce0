/*
 * conn_support.h - fixtures of the connection and cache tests: a quiet
 * kernel with the test binary's global handle set, a pool, loggers whose
 * records are captured, and instance and client records that carry only
 * what the code under test reads.
 */
#ifndef HTTPC_CONN_SUPPORT_H
#define HTTPC_CONN_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "httpc.h"
#include "xueuri.h"
#include "xutest.h"

namespace conntest {

inline std::u16string text(const XUChar *p, size_t units) { return std::u16string(p, units); }

/* Records a logger received, with their levels. */
struct Captured {
    int level;
    std::u16string text;
};

class ConnTest : public xutest::PoolTest {
protected:
    ConnTest() : PoolTest("conn test") {}

    Loggerp logger(const std::u16string &name) { return xutest::logger(h, name); }
    /* Capture the named logger's records from level on. */
    XULogAppender *capture(const std::u16string &name, int level)
    {
        return xutest::captureLogger(h, name, level);
    }
    static std::vector<Captured> records(XULogAppender *app)
    {
        std::vector<Captured> out;
        for (size_t i = 0; i < xuKernelRecordCount(app); ++i) {
            const XUCapturedRecord *r = xuKernelRecord(app, i);
            out.push_back({r->level, std::u16string(r->text)});
        }
        return out;
    }
    static bool logged(XULogAppender *app, int level, const std::u16string &part)
    {
        for (const Captured &r : records(app))
            if (r.level == level && r.text.find(part) != std::u16string::npos)
                return true;
        return false;
    }
};

/* A listening socket of the test on 127.0.0.1 and the connections it took. */
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        auto *sa = reinterpret_cast<sockaddr *>(&a);
        if (fd_ < 0 || ::bind(fd_, sa, len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, sa, &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        for (int fd : accepted_)
            if (fd >= 0)
                ::close(fd);
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }
    /* The next connection, waiting at most two seconds; -1 when none came. */
    int accept()
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            return -1;
        int fd = ::accept(fd_, nullptr, nullptr);
        accepted_.push_back(fd);
        return fd;
    }
    void close(int fd)
    {
        for (int &a : accepted_)
            if (a == fd) {
                ::close(a);
                a = -1;
            }
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

/* The bytes a peer socket has for us within the time. */
inline std::string readFrom(int fd, int timeoutMs = 2000)
{
    std::string out;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) == 1) {
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        timeoutMs = 50;
    }
    return out;
}

/* Whether the peer of fd has closed (end of stream, or a reset when it
 * closed with bytes unread, within the time). */
inline bool peerClosed(int fd, int timeoutMs = 2000)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK) <= 0;
}

/*
 * A loaded "xuhttpc" instance (and so the socket and URI extensions), a
 * client made from it whose request target the tests set directly, and a
 * listener to connect to.
 */
class LoopbackTest : public ConnTest {
protected:
    void SetUp() override
    {
        ConnTest::SetUp();
        inst = static_cast<HttpcInstance *>(h->xuExtensionLoad(h, u"xuhttpc", 7, nullptr));
        ASSERT_NE(inst, nullptr);
        refs = xuKernelExtensionRefs(h, "xuhttpc");
        client = inst->httpcCreateClient(inst, nullptr);
        ASSERT_NE(client, nullptr);
        ASSERT_GT(server.port(), 0);
    }
    void TearDown() override
    {
        if (client != nullptr) {
            if (client->conn != nullptr)
                httpConnDestroy(client->conn);
            client->conn = nullptr;
            if (!keepCaches) {
                client->connCache = nullptr;
                client->dnsCache = nullptr;
            }
            xuObjectDestroy(client);
        }
        if (inst != nullptr)
            xuObjectDestroy(inst);
        ConnTest::TearDown();
    }

    XUUri *parse(const std::u16string &url)
    {
        return uriParse(inst->uriExt, url.data(), url.size(), nullptr);
    }
    /* The request target: http(s)://host:port/, optionally through a proxy. */
    void target(const std::u16string &host, int port, bool secure = false,
                const std::u16string &proxy = u"", int proxyPort = 0)
    {
        HttpcSession *s = client->session;
        if (s->requestUri != nullptr)
            uriDestroy(static_cast<XUUri *>(s->requestUri));
        if (s->proxyRequestUri != nullptr)
            uriDestroy(static_cast<XUUri *>(s->proxyRequestUri));
        std::u16string scheme = secure ? u"https://" : u"http://";
        std::u16string ports = u":" + u16(port);
        s->requestUri = parse(scheme + host + ports + u"/");
        ASSERT_NE(s->requestUri, nullptr);
        s->requestUriOwned = 1; /* the client releases the last ones */
        httpcStrNDup(client->pool, &s->host, &s->hostLength, host.data(), host.size());
        s->port = port;
        s->secure = secure ? 1 : 0;
        s->proxyRequestUri = nullptr;
        s->proxyHost = nullptr;
        s->proxyHostLength = 0;
        if (!proxy.empty()) {
            s->proxyRequestUri = parse(u"http://" + proxy + u":" + u16(proxyPort) + u"/");
            ASSERT_NE(s->proxyRequestUri, nullptr);
            s->proxyRequestUriOwned = 1;
            httpcStrNDup(client->pool, &s->proxyHost, &s->proxyHostLength, proxy.data(),
                         proxy.size());
        }
    }
    static std::u16string u16(int n)
    {
        std::string d = std::to_string(n);
        return std::u16string(d.begin(), d.end());
    }

    /* Poll the connect until it is ready (at most two seconds). */
    XUStatus waitConnected(HttpConnection *c)
    {
        for (int i = 0; i < 400; ++i) {
            XUBoolean ready = 0;
            XUStatus st = httpConnConnectReady(c, &ready);
            if (st != XU_OK || ready)
                return st;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return XU_TIMEOUT;
    }
    /* Acquire and connect the client's connection to the listener; the
     * server's end of it comes back (-1 on failure). */
    int open()
    {
        if (httpConnAcquire(client) != XU_OK || client->conn == nullptr)
            return -1;
        HttpConnection *c = client->conn;
        if (httpConnConnect(c) != XU_OK || waitConnected(c) != XU_OK)
            return -1;
        c->connected = 1;
        return server.accept();
    }
    /* Let go of the client's connection as the release rule does for a
     * reusable one. */
    HttpConnection *detach()
    {
        HttpConnection *c = client->conn;
        client->conn = nullptr;
        if (c != nullptr)
            c->client = nullptr;
        return c;
    }
    /* Poll until fn reports ready (at most two seconds). */
    template <class Poll> XUStatus waitReady(Poll fn, XUBoolean *ready)
    {
        XUStatus st = XU_OK;
        for (int i = 0; i < 400; ++i) {
            *ready = 0;
            st = fn(client->conn, ready);
            if (st != XU_OK || *ready)
                return st;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return st;
    }

    HttpcInstance *inst = nullptr;
    HttpClient *client = nullptr;
    Listener server;
    int64_t refs = 0; /* references to "xuhttpc" with no connection made */
    bool keepCaches = false; /* the client destroys its caches itself */
};

} // namespace conntest

#endif

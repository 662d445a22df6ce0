/*
 * conn_cache_test.cc - the connection cache over real loopback connections:
 * which filed connection a request gets (host, ports, TLS, proxy), the order
 * of the search, connections closed on the way (dead, expired, used up),
 * and closing everything at purge and destroy.
 */
#include <string>
#include <vector>

#include "conn_support.h"

namespace {

using conntest::LoopbackTest;
using conntest::peerClosed;

class ConnCacheTest : public LoopbackTest {
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        cacheLog = capture(u"App.xu.HTTPC.Conn.Cache", XU_LOG_TRACE);
        connLog = capture(u"App.xu.HTTPC.Conn", XU_LOG_DEBUG);
        cache = ConnCacheCreate(inst, nullptr);
        ASSERT_NE(cache, nullptr);
    }
    void TearDown() override
    {
        if (cache != nullptr)
            xuObjectDestroy(cache);
        LoopbackTest::TearDown();
    }

    /* Connect for the current target and file the connection; its server end
     * comes back. */
    struct Filed {
        HttpConnection *conn;
        int peer;
    };
    Filed file()
    {
        int peer = open();
        EXPECT_GE(peer, 0);
        HttpConnection *c = detach();
        EXPECT_EQ(ConnCacheAddConn(cache, c), XU_OK);
        return {c, peer};
    }
    HttpConnection *get() { return ConnCacheGetConn(cache, client); }
    /* Give a connection that a search returned back to nobody. */
    void drop(HttpConnection *c)
    {
        ASSERT_NE(c, nullptr);
        httpConnDestroy(c);
    }

    ConnCache *cache = nullptr;
    XULogAppender *cacheLog = nullptr;
    XULogAppender *connLog = nullptr;
};

TEST_F(ConnCacheTest, AHostWithoutConnectionsGivesNothing)
{
    target(u"127.0.0.1", server.port());
    EXPECT_EQ(get(), nullptr);
    EXPECT_TRUE(logged(cacheLog, XU_LOG_TRACE,
                       u"ConnCacheGetConn() - Searching For remote Connection Via hostname: "
                       u"127.0.0.1"));
    Filed f = file();
    /* filed by host name: the same server under another name is another host */
    client->options->ipResolve = 1;
    target(u"localhost", server.port());
    EXPECT_EQ(get(), nullptr);
    target(u"127.0.0.1", server.port());
    HttpConnection *c = get();
    EXPECT_EQ(c, f.conn);
    EXPECT_EQ(c->client, nullptr) << "the caller attaches it";
    /* the bundle stays, empty */
    EXPECT_EQ(get(), nullptr);
    EXPECT_TRUE(logged(cacheLog, XU_LOG_TRACE, u"ConnCacheGetConn() - Searching 0 connections"));
    drop(c);
}

TEST_F(ConnCacheTest, TheOldestFittingConnectionIsServedAndOthersRotate)
{
    target(u"127.0.0.1", server.port());
    Filed a = file();
    a.conn->tlsEstablished = 1; /* opened for https */
    Filed b = file();
    Filed c = file();

    HttpConnection *got = get(); /* a does not fit and goes behind c */
    EXPECT_EQ(got, b.conn);
    EXPECT_TRUE(logged(cacheLog, XU_LOG_DEBUG,
                       u"ConnCacheGetConn() - Found connection #" + u16(b.conn->connId)));
    drop(got);
    got = get();
    EXPECT_EQ(got, c.conn);
    drop(got);
    EXPECT_EQ(get(), nullptr) << "an https connection never serves http";
    EXPECT_FALSE(peerClosed(a.peer, 50)) << "it is kept";

    target(u"127.0.0.1", server.port(), true);
    got = get();
    EXPECT_EQ(got, a.conn);
    drop(got);
}

TEST_F(ConnCacheTest, PlainConnectionsNeverServeHttps)
{
    target(u"127.0.0.1", server.port());
    Filed f = file();
    target(u"127.0.0.1", server.port(), true);
    EXPECT_EQ(get(), nullptr);
    target(u"127.0.0.1", server.port());
    EXPECT_EQ(get(), f.conn);
    drop(f.conn);
}

TEST_F(ConnCacheTest, KeepAliveLimitsCloseConnections)
{
    struct Case {
        uint32_t requestsLeft;
        int64_t expiresIn; /* ms from now; 0 = no limit */
        bool served;
        const char16_t *why;
    };
    const Case cases[] = {
        {0, 0, true, nullptr},
        {3, 0, true, nullptr},
        {2, 0, false, u"has reached its maximum number or requests. Closing."},
        {1, 0, false, u"has reached its maximum number or requests. Closing."},
        {0, 60000, true, nullptr},
        {0, -1000, false, u"has expired. Closing."},
    };
    target(u"127.0.0.1", server.port());
    for (const Case &k : cases) {
        Filed f = file();
        f.conn->requestsLeft = k.requestsLeft;
        if (k.expiresIn != 0)
            f.conn->keepAliveExpiry = static_cast<uint64_t>(
                static_cast<int64_t>(httpcNowMs(client)) + k.expiresIn);
        std::u16string id = u"Connection #" + u16(f.conn->connId) + u" ";
        HttpConnection *got = get();
        if (k.served) {
            EXPECT_EQ(got, f.conn) << k.requestsLeft << "/" << k.expiresIn;
            drop(got);
            continue;
        }
        EXPECT_EQ(got, nullptr) << k.requestsLeft << "/" << k.expiresIn;
        EXPECT_TRUE(peerClosed(f.peer)) << "closed on the way";
        EXPECT_TRUE(logged(connLog, XU_LOG_DEBUG, id + k.why));
    }
}

TEST_F(ConnCacheTest, IdleConnectionsThatAreNotIdleAreClosed)
{
    target(u"127.0.0.1", server.port());
    Filed talks = file(); /* the server sends something unasked */
    Filed hungUp = file(); /* the server closes */
    Filed marked = file(); /* already known dead */
    Filed good = file();
    marked.conn->dead = 1;
    std::u16string talksId = u16(talks.conn->connId), hungUpId = u16(hungUp.conn->connId);
    ASSERT_EQ(::send(talks.peer, "x", 1, 0), 1);
    server.close(hungUp.peer);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    EXPECT_EQ(get(), good.conn) << "the live one behind the dead ones";
    EXPECT_TRUE(peerClosed(talks.peer));
    EXPECT_TRUE(peerClosed(marked.peer));
    EXPECT_TRUE(logged(connLog, XU_LOG_DEBUG,
                       u"Connection #" + talksId + u" appears to be dead. Closing."));
    EXPECT_TRUE(logged(connLog, XU_LOG_DEBUG,
                       u"Connection #" + hungUpId + u" appears to be dead. Closing."));
    EXPECT_EQ(get(), nullptr) << "nothing is left";
    drop(good.conn);
}

TEST_F(ConnCacheTest, ThePortOptionDecidesThePort)
{
    int port = server.port();
    target(u"127.0.0.1", port);
    Filed f = file();
    target(u"127.0.0.1", port == 1234 ? 1235 : 1234); /* the URL names another port */
    EXPECT_EQ(get(), nullptr);
    client->options->port = port;
    EXPECT_EQ(get(), f.conn);
    drop(f.conn);
}

TEST_F(ConnCacheTest, ProxiedConnectionsServeTheSameProxyAndOrigin)
{
    target(u"Origin.Example", 80, false, u"127.0.0.1", server.port());
    Filed f = file();
    EXPECT_EQ(conntest::text(f.conn->proxyHost, f.conn->proxyHostLength), u"127.0.0.1");

    /* filed under the proxy's name: a direct request there does not get it */
    target(u"127.0.0.1", server.port());
    EXPECT_EQ(get(), nullptr);
    target(u"other.example", 80, false, u"127.0.0.1", server.port());
    EXPECT_EQ(get(), nullptr) << "another origin";
    target(u"origin.example", 81, false, u"127.0.0.1", server.port());
    EXPECT_EQ(get(), nullptr) << "another origin port";
    target(u"origin.example", 80, true, u"127.0.0.1", server.port());
    EXPECT_EQ(get(), nullptr) << "https through the proxy needs its tunnel";
    target(u"origin.example", 80, false, u"127.0.0.1", server.port());
    EXPECT_EQ(get(), f.conn) << "the origin's name compared ignoring case";
    drop(f.conn);
}

TEST_F(ConnCacheTest, AcquireReusesAFiledConnection)
{
    XULogAppender *log = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    target(u"127.0.0.1", server.port());
    Filed f = file();
    f.conn->pendingEvents = HTTPCONN_NET_READABLE; /* left over from its last request */
    client->connCache = cache;
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    EXPECT_EQ(client->conn, f.conn);
    EXPECT_EQ(f.conn->client, client);
    EXPECT_EQ(f.conn->pendingEvents, 0u);
    EXPECT_TRUE(logged(log, XU_LOG_DEBUG, u"Reusing connection #" + u16(f.conn->connId)));
    client->connCache = nullptr;
}

TEST_F(ConnCacheTest, PurgeAndDestroyCloseWhatIsCached)
{
    target(u"127.0.0.1", server.port());
    Filed a = file();
    client->options->ipResolve = 1; /* the listener has only an IPv4 address */
    target(u"localhost", server.port());
    Filed b = file();
    EXPECT_EQ(ConnCachePurge(cache, 0, nullptr), XU_OK);
    EXPECT_TRUE(peerClosed(a.peer));
    EXPECT_TRUE(peerClosed(b.peer));
    EXPECT_EQ(get(), nullptr);

    Filed c = file();
    EXPECT_EQ(xuKernelExtensionRefs(h, "xuhttpc"), refs + 1);
    EXPECT_EQ(ConnCacheDestroy(cache), XU_OK);
    cache = nullptr;
    EXPECT_TRUE(peerClosed(c.peer));
    EXPECT_EQ(xuKernelExtensionRefs(h, "xuhttpc"), refs) << "the connection's reference";
}

class ConnCacheCreateTest : public conntest::ConnTest {};

TEST_F(ConnCacheCreateTest, WithoutALoggerNothingIsMade)
{
    XUKernelConfig cfg{};
    cfg.noLogging = TRUE;
    restart(cfg);
    xuKernel = h;
    pool = nullptr; /* went with the first kernel */
    XUJnlh jnl = xuKernelCaptureJournal(h);
    HttpcInstance instance{};
    instance.kernel = h;
    EXPECT_EQ(ConnCacheCreate(&instance, jnl), nullptr);
    ASSERT_EQ(xuKernelCapturedCount(jnl), 1u);
    const XUCapturedMessage *m = xuKernelCaptured(jnl, 0);
    EXPECT_EQ(m->severity, XU_SEV_ERROR);
    EXPECT_EQ(std::u16string(m->text, m->units),
              u"ConnCacheCreate() - Unable to Retrieve Logger App.xu.HTTPC.Conn.Cache");
}

} // namespace

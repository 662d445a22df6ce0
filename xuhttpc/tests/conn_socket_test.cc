/*
 * conn_socket_test.cc - a connection over loopback through the socket
 * extension: acquiring and resolving, connecting and its failures, the
 * readiness polls, reads and writes, the start of TLS with the caller's
 * settings, and what destroying gives back.
 */
#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include "conn_support.h"

namespace {

using conntest::LoopbackTest;
using conntest::peerClosed;
using conntest::readFrom;

class ConnSocketTest : public LoopbackTest {
protected:
    void catalog(XUStatus id, const std::u16string &fmt)
    {
        ASSERT_EQ(xuKernelCatalogAdd(h, id, fmt.data(), fmt.size()), XU_OK);
    }
    std::vector<XUTcpAddress> resolve(const std::u16string &name)
    {
        std::vector<XUTcpAddress> out(HTTPCONN_MAX_ADDRESSES);
        uint32_t n = HTTPCONN_MAX_ADDRESSES;
        if (tcpGetAddressByName(inst->tcpExt, name.data(), name.size(), 0, nullptr, out.data(), &n,
                                0) != XU_OK)
            n = 0;
        out.resize(n);
        return out;
    }
    static bool same(const XUTcpAddress &a, const XUTcpAddress &b)
    {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    XUTcpAddress *addresses() { return static_cast<XUTcpAddress *>(client->conn->addresses); }
};

TEST_F(ConnSocketTest, AcquireFillsTheConnectionAndKeepsAnExistingOne)
{
    target(u"127.0.0.1", server.port());
    client->options->port = 0;
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    HttpConnection *c = client->conn;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->client, client);
    EXPECT_EQ(c->pool, inst->pool);
    EXPECT_EQ(c->tcpExt, inst->tcpExt);
    EXPECT_EQ(conntest::text(c->host, c->hostLength), u"127.0.0.1");
    EXPECT_EQ(c->proxyHost, nullptr);
    EXPECT_EQ(c->connectPort, server.port());
    EXPECT_EQ(c->remotePort, server.port());
    EXPECT_EQ(c->addressCount, 1);
    EXPECT_EQ(c->addressIndex, 0);
    EXPECT_EQ(c->socket, nullptr) << "acquiring never connects";
    EXPECT_EQ(c->readFn, httpConnRead);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xuhttpc"), refs + 1) << "its own reference";

    uint32_t id = c->connId;
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    EXPECT_EQ(client->conn, c);
    EXPECT_EQ(c->connId, id);

    EXPECT_EQ(httpConnDestroy(detach()), XU_OK);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xuhttpc"), refs);
}

TEST_F(ConnSocketTest, HostNamesAndPortsWithAProxyAndOptions)
{
    target(u"Origin.Example", 8080, true, u"127.0.0.1", server.port());
    client->options->port = 8443;
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    HttpConnection *c = client->conn;
    EXPECT_EQ(conntest::text(c->host, c->hostLength), u"Origin.Example");
    EXPECT_EQ(conntest::text(c->hostLower, c->hostLowerLength), u"origin.example");
    EXPECT_EQ(conntest::text(c->proxyHost, c->proxyHostLength), u"127.0.0.1");
    EXPECT_EQ(c->connectPort, server.port()) << "the proxy's port";
    EXPECT_EQ(c->remotePort, 8443) << "the port option over the URL's";
    EXPECT_EQ(c->addressCount, 1) << "the proxy's name is the one resolved";
    httpConnDestroy(detach());

    client->options->proxyPort = 3128;
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    EXPECT_EQ(client->conn->connectPort, 3128);
    httpConnDestroy(detach());
}

TEST_F(ConnSocketTest, AnUnknownHostFailsTheAcquireWithTheConnectionAttached)
{
    target(u"no-such-host.invalid", 80);
    XUStatus st = httpConnAcquire(client);
    EXPECT_NE(st, XU_OK);
    ASSERT_NE(client->conn, nullptr);
    EXPECT_EQ(client->conn->addressCount, 0);
    EXPECT_EQ(httpConnConnect(client->conn), HTTPCONN_CONN_FAILED) << "nothing to connect to";
}

TEST_F(ConnSocketTest, ResolutionGoesThroughTheDnsCache)
{
    XULogAppender *log = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    DNSCache *dns = DNSCacheCreate(inst, nullptr);
    ASSERT_NE(dns, nullptr);
    client->dnsCache = dns;
    target(u"127.0.0.1", server.port());
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    EXPECT_TRUE(logged(log, XU_LOG_DEBUG, u"Hostname resolution succeeded for host 127.0.0.1"));
    DnsCacheEntry *e = DNSCacheGet(dns, u"127.0.0.1", 9, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 1);
    httpConnDestroy(detach());

    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    EXPECT_TRUE(logged(log, XU_LOG_DEBUG,
                       u"Hostname resolution retrieved from cache for host 127.0.0.1"));
    httpConnDestroy(detach());
    client->dnsCache = nullptr;
    DNSCacheDestroy(dns);
}

TEST_F(ConnSocketTest, ThePreferredAddressComesFirst)
{
    /* four distinct records, filed for a made-up name */
    std::vector<XUTcpAddress> four;
    for (const char16_t *a : {u"127.0.0.1", u"127.0.0.2", u"127.0.0.3", u"127.0.0.4"})
        four.push_back(resolve(a).at(0));
    DNSCache *dns = DNSCacheCreate(inst, nullptr);
    ASSERT_NE(dns, nullptr);
    ASSERT_EQ(DNSCacheAdd(dns, u"multi.test", 10, four.data(), 4), XU_OK);
    DnsCacheEntry *e = DNSCacheGet(dns, u"multi.test", 10, 0, 1);
    ASSERT_NE(e, nullptr);
    e->preferred = 2;
    DNSCacheRelease(dns, e);

    client->dnsCache = dns;
    target(u"multi.test", server.port());
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    ASSERT_EQ(client->conn->addressCount, 4);
    const int order[] = {2, 1, 0, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(same(addresses()[i], four[static_cast<size_t>(order[i])])) << i;
    httpConnDestroy(detach());
    client->dnsCache = nullptr;
    DNSCacheDestroy(dns);
}

TEST_F(ConnSocketTest, ResolveModesChooseAndOrderFamilies)
{
    std::vector<XUTcpAddress> any = resolve(u"localhost");
    ASSERT_FALSE(any.empty());
    auto familyOf = [&](const XUTcpAddress &a) { return tcpAddressFamily(inst->tcpExt, &a); };
    /* the resolver's order, stably regrouped by family */
    auto grouped = [&](int first) {
        std::vector<XUTcpAddress> out;
        for (const XUTcpAddress &a : any)
            if (familyOf(a) == first)
                out.push_back(a);
        for (const XUTcpAddress &a : any)
            if (familyOf(a) != first)
                out.push_back(a);
        return out;
    };
    struct Case {
        int32_t mode;
        std::vector<XUTcpAddress> expected;
    };
    std::vector<Case> cases = {{0, any}, {3, grouped(TCP_AF_INET)}, {4, grouped(TCP_AF_INET6)}};
    for (const Case &c : cases) {
        client->options->ipResolve = c.mode;
        target(u"localhost", server.port());
        ASSERT_EQ(httpConnAcquire(client), XU_OK);
        ASSERT_EQ(client->conn->addressCount, static_cast<int32_t>(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(same(addresses()[i], c.expected[i])) << "mode " << c.mode << " #" << i;
        httpConnDestroy(detach());
    }
    client->options->ipResolve = 1; /* IPv4 only */
    ASSERT_EQ(httpConnAcquire(client), XU_OK);
    for (int32_t i = 0; i < client->conn->addressCount; ++i)
        EXPECT_EQ(familyOf(addresses()[i]), TCP_AF_INET);
    httpConnDestroy(detach());
}

TEST_F(ConnSocketTest, ConnectsAndExchangesBytes)
{
    catalog(HTTPCONN_MSG_CONNECTING, u"Connecting to %.*s port %d");
    XULogAppender *log = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    XULogAppender *connLog = capture(u"App.xu.HTTPC.Conn", XU_LOG_DEBUG);
    target(u"127.0.0.1", server.port());
    int peer = open();
    ASSERT_GE(peer, 0);
    HttpConnection *c = client->conn;
    EXPECT_TRUE(logged(log, XU_LOG_DEBUG,
                       u"Connecting to 127.0.0.1 port " + LoopbackTest::u16(server.port())));
    EXPECT_EQ(conntest::text(c->addressText, c->addressTextLength), u"127.0.0.1");
    EXPECT_TRUE(logged(connLog, XU_LOG_DEBUG, u"Connection is ready"));

    uint64_t written = 0;
    ASSERT_EQ(c->writeFn(c, "hello", 5, &written), XU_OK);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(readFrom(peer), "hello");

    HttpcIoVec vec[2] = {{3, "abc"}, {2, "de"}};
    ASSERT_EQ(c->writeVFn(c, vec, 2, &written), XU_OK);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(readFrom(peer), "abcde");

    /* nothing there yet: not readable, and a read says "again" quietly */
    XUBoolean ready = 1;
    EXPECT_EQ(httpConnCanRead(c, &ready), XU_OK);
    EXPECT_EQ(ready, 0);
    char buf[16];
    uint64_t got = 99;
    EXPECT_EQ(c->readFn(c, buf, sizeof buf, &got), HTTPCONN_READ_AGAIN);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(logged(log, XU_LOG_WARN, u""));

    ASSERT_EQ(::send(peer, "xyz", 3, 0), 3);
    ASSERT_EQ(waitReady(httpConnCanRead, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    ASSERT_EQ(c->readFn(c, buf, sizeof buf, &got), XU_OK);
    EXPECT_EQ(std::string(buf, got), "xyz");
    EXPECT_TRUE(logged(connLog, XU_LOG_DEBUG, u"Read 3 into 16 buffer"));

    /* the peer closes: readable, then a read of nothing into a buffer */
    server.close(peer);
    ASSERT_EQ(waitReady(httpConnCanRead, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(c->readFn(c, buf, sizeof buf, &got), HTTPCONN_CONN_CLOSED);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(logged(connLog, XU_LOG_DEBUG, u"Read Failure. The connection has been aborted."));
}

TEST_F(ConnSocketTest, PendingEventsAreConsumedBeforePolling)
{
    target(u"127.0.0.1", server.port());
    ASSERT_GE(open(), 0);
    HttpConnection *c = client->conn;
    /* nothing is readable, but the state machine's wait said so */
    c->pendingEvents = HTTPCONN_NET_READABLE;
    XUBoolean ready = 0;
    EXPECT_EQ(httpConnCanRead(c, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(c->pendingEvents, 0u);
    /* a writability report does not make the socket readable */
    c->pendingEvents = HTTPCONN_NET_WRITABLE;
    EXPECT_EQ(httpConnCanRead(c, &ready), XU_OK);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(c->pendingEvents, 0u);
}

TEST_F(ConnSocketTest, AnErrorCollectedByAWaitEndsThePoll)
{
    catalog(HTTPCONN_MSG_WRITE_POLL, u"socket error on %s: %s");
    XULogAppender *log = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    target(u"127.0.0.1", server.port());

    /* a hang-up without an error: the read itself meets the end */
    int peer = open();
    ASSERT_GE(peer, 0);
    server.close(peer);
    HttpConnection *c = client->conn;
    c->pendingEvents = HTTPCONN_NET_ERROR;
    XUBoolean ready = 0;
    EXPECT_EQ(httpConnCanRead(c, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    httpConnDestroy(detach());

    /* a reset: reported once, and the poll fails instead of waiting again */
    peer = open();
    ASSERT_GE(peer, 0);
    linger hard{1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    server.close(peer);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c = client->conn;
    c->pendingEvents = HTTPCONN_NET_ERROR | HTTPCONN_NET_READABLE;
    EXPECT_EQ(httpConnCanRead(c, &ready), HTTPCONN_READ_POLL_ERROR);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(c->socketError, TCP_ECONNRESET);
    EXPECT_TRUE(logged(log, XU_LOG_ERROR, u"socket error on 127.0.0.1: "));
}

TEST_F(ConnSocketTest, AWriteThatWouldBlockIsRememberedUntilWritable)
{
    XULogAppender *connLog = capture(u"App.xu.HTTPC.Conn", XU_LOG_DEBUG);
    target(u"127.0.0.1", server.port());
    int peer = open();
    ASSERT_GE(peer, 0);
    HttpConnection *c = client->conn;

    /* after a complete write the continuation poll does not select */
    uint64_t written = 0;
    ASSERT_EQ(c->writeFn(c, "x", 1, &written), XU_OK);
    XUBoolean ready = 0;
    ASSERT_EQ(httpConnWriteReady(c, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(logged(connLog, XU_LOG_DEBUG, u"httpConnWriteReady() - select"));

    /* fill the socket: the peer reads nothing */
    std::vector<char> chunk(1 << 20, 'q');
    uint64_t total = 1;
    for (int i = 0; i < 64 && !c->writeBlocked; ++i) {
        ASSERT_EQ(c->writeFn(c, chunk.data(), chunk.size(), &written), XU_OK);
        EXPECT_LE(written, chunk.size());
        total += written;
    }
    ASSERT_EQ(c->writeBlocked, 1) << "the socket never filled";
    ASSERT_EQ(httpConnWriteReady(c, &ready), XU_OK);
    EXPECT_EQ(ready, 0);
    EXPECT_TRUE(logged(connLog, XU_LOG_DEBUG, u"httpConnWriteReady() - select"));

    /* the peer drains everything that was accepted */
    uint64_t drained = 0;
    std::vector<char> sink(1 << 16);
    while (drained < total) {
        ssize_t n = ::recv(peer, sink.data(), sink.size(), 0);
        ASSERT_GT(n, 0);
        drained += static_cast<uint64_t>(n);
    }
    EXPECT_EQ(drained, total) << "the counts written were the bytes the socket took";
    ASSERT_EQ(waitReady(httpConnWriteReady, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(c->writeBlocked, 0);
}

TEST_F(ConnSocketTest, ARefusedConnectIsReportedWithItsPort)
{
    catalog(HTTPCONN_MSG_CONNECT_PORT, u"refused %s:%d %s");
    catalog(HTTPCONN_MSG_CONNECT_80, u"refused %s %s");
    XUJnlh jnl = xuKernelCaptureJournal(h);
    client->jnl = jnl;
    XULogAppender *log = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);

    /* a port nobody listens on */
    int port;
    {
        conntest::Listener gone;
        port = gone.port();
    }
    struct Case {
        int port;
        std::u16string prefix;
    };
    const Case cases[] = {{port, u"refused 127.0.0.1:" + LoopbackTest::u16(port) + u" "},
                          {80, u"refused 127.0.0.1 "}};
    for (const Case &k : cases) {
        target(u"127.0.0.1", k.port);
        ASSERT_EQ(httpConnAcquire(client), XU_OK);
        HttpConnection *c = client->conn;
        XUStatus st = httpConnConnect(c);
        if (st == XU_OK)
            st = waitConnected(c);
        if (k.port == 80 && st == XU_OK) {
            httpConnDestroy(detach()); /* something serves port 80 here */
            continue;
        }
        EXPECT_EQ(st, HTTPCONN_CONN_FAILED);
        EXPECT_NE(c->socketError, 0u);
        EXPECT_TRUE(logged(log, XU_LOG_ERROR, k.prefix)) << xutest::narrow(k.prefix);
        bool posted = false;
        for (size_t i = 0; i < xuKernelCapturedCount(jnl); ++i) {
            const XUCapturedMessage *m = xuKernelCaptured(jnl, i);
            posted |= m->severity == XU_SEV_ERROR &&
                      std::u16string(m->text, m->units).rfind(k.prefix, 0) == 0;
        }
        EXPECT_TRUE(posted);
        /* the next attempt on the same connection starts cleanly */
        c->addressIndex = 1;
        EXPECT_EQ(httpConnConnect(c), HTTPCONN_CONN_FAILED) << "no second address";
        httpConnDestroy(detach());
    }
}

TEST_F(ConnSocketTest, TlsReadinessFollowsThePendingStep)
{
    target(u"127.0.0.1", server.port());
    ASSERT_GE(open(), 0);
    HttpConnection *c = client->conn;
    XUBoolean ready = 0;
    c->tlsPending = 0;
    EXPECT_EQ(httpConnSslReady(c, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    c->tlsPending = static_cast<uint32_t>(TCP_WANTWRITE); /* a fresh socket is writable */
    EXPECT_EQ(waitReady(httpConnSslReady, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    c->tlsPending = static_cast<uint32_t>(TCP_WANTREAD); /* and has nothing to read */
    EXPECT_EQ(httpConnSslReady(c, &ready), XU_OK);
    EXPECT_EQ(ready, 0);
}

TEST_F(ConnSocketTest, AHandshakeTheServerNeverAnswersFailsAndKillsTheConnection)
{
    target(u"127.0.0.1", server.port(), true);
    int peer = open();
    ASSERT_GE(peer, 0);
    HttpConnection *c = client->conn;
    ASSERT_EQ(httpConnEstablishSSL(c), XU_OK);
    EXPECT_EQ(c->tlsPending, static_cast<uint32_t>(TCP_WANTREAD)) << "the hello is out";
    EXPECT_FALSE(readFrom(peer).empty());
    server.close(peer);
    XUBoolean ready = 0;
    ASSERT_EQ(waitReady(httpConnSslReady, &ready), XU_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(httpConnContinueSSL(c), HTTPCONN_TLS_CONTINUE_FAILED);
    EXPECT_EQ(c->dead, 1) << "never to be cached";
}

/* The caller's TLS settings: a callback that answers for some names. */
struct Settings {
    std::vector<std::string> asked; /* names as the callback saw them (narrowed) */
    int encoding = 0;
    std::u16string verifyPeer = u"maybe"; /* not a boolean: the start fails */
    std::string verifyPeerUtf8 = "maybe";

    static XUStatus answer(void *self, const void *name, size_t length, const void **value,
                           size_t *valueLength)
    {
        auto *s = static_cast<Settings *>(self);
        std::string n;
        if (s->encoding == 0)
            n = xutest::narrow(static_cast<const XUChar *>(name), length);
        else
            n.assign(static_cast<const char *>(name), length);
        s->asked.push_back(n);
        if (n != "VerifyPeer")
            return XU_NOTFOUND; /* skip */
        if (s->encoding == 0) {
            *value = s->verifyPeer.data();
            *valueLength = s->verifyPeer.size();
        } else {
            *value = s->verifyPeerUtf8.data();
            *valueLength = s->verifyPeerUtf8.size();
        }
        return XU_OK;
    }
};

TEST_F(ConnSocketTest, TheCallersSettingsReachTheSocket)
{
    XUJnlh jnl = xuKernelCaptureJournal(h);
    client->jnl = jnl;
    for (int encoding : {0, NLSCEI_UTF8}) {
        Settings settings;
        settings.encoding = encoding;
        client->sslParmsFunc = Settings::answer;
        client->sslParmsUserData = &settings;
        client->sslParmsEncoding = encoding;
        target(u"127.0.0.1", server.port(), true);
        ASSERT_GE(open(), 0);
        HttpConnection *c = client->conn;
        size_t posted = xuKernelCapturedCount(jnl);
        /* the socket refuses the bad value: it got the pair */
        EXPECT_EQ(httpConnEstablishSSL(c), HTTPCONN_TLS_SETUP_FAILED) << encoding;
        EXPECT_EQ(c->dead, 1);
        EXPECT_GT(xuKernelCapturedCount(jnl), posted) << "the failure is posted";
        EXPECT_NE(client->session->tls.parmsObject, nullptr);
        const std::vector<std::string> names = {"CAFile",     "CAPath",     "AddCAFile",
                                                "CertFile",   "KeyFile",    "VerifyPeer",
                                                "VerifyHost", "ServerName", "MinProtocol",
                                                "Ciphers"};
        EXPECT_EQ(settings.asked, names);
        httpConnDestroy(detach());
        client->session->tls.ready = 0; /* the next round is another request */
    }
}

TEST_F(ConnSocketTest, DestroyClosesTheSocketAndReleasesTheExtension)
{
    target(u"127.0.0.1", server.port());
    int peer = open();
    ASSERT_GE(peer, 0);
    size_t blocks = xuKernelLiveBlocks(h);
    EXPECT_EQ(httpConnDestroy(detach()), XU_OK);
    EXPECT_TRUE(peerClosed(peer));
    EXPECT_LT(xuKernelLiveBlocks(h), blocks);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xuhttpc"), refs);
}

} // namespace

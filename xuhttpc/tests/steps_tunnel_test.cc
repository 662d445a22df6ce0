/* Secure requests through a proxy, end to end: a CONNECT tunnel through
 * tinyproxy (which wants Basic proxy credentials) to nginx over TLS, the
 * tunnel kept for the next request, a 407 answered with the credentials,
 * refusals that end the request with the proxy's answer, and the exact
 * bytes of the CONNECT and of the request inside the tunnel. */
#include <algorithm>
#include <chrono>

#include "e2e_support.h"
#include "xuproxy.h"
#include "xurelay.h"

namespace e2e {
namespace {

using xupeers::ByteServer;

/* Header prompts are answered with a value that must stay with the origin. */
XUStatus promptAnswer(void *, const XUChar *, size_t, const XUChar **value, size_t *length)
{
    static const XUChar kValue[] = u"prompt-s3cret";
    *value = kValue;
    *length = sizeof kValue / sizeof kValue[0] - 1;
    return XU_OK;
}

class TunnelTest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        proxy = xupeers::proxy();
        XU_REQUIRE_PEER(proxy != nullptr, "tinyproxy");
    }
    std::u16string proxyUrl() const
    {
        return u16("http://127.0.0.1:" + std::to_string(proxy->port));
    }
    std::u16string credentials(const std::string &password) const
    {
        return u16(proxy->user + ":" + password);
    }
    /* A client through the proxy that trusts the test CA. */
    HttpClient *viaProxy(const std::u16string &target, const std::string &password,
                         TlsSettings *tls, Seen *seen)
    {
        HttpClient *c = client();
        watch(c, seen);
        tls->values[u"CAFile"] = u16(xupeers::testCerts().caFile);
        optPtr(c, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&onSslParm));
        optPtr(c, HTTPOPT_SSLPARMS_USERDATA, tls);
        optText(c, HTTPOPT_PROXY, proxyUrl());
        if (!password.empty())
            optText(c, HTTPOPT_PROXY_USERPWD, credentials(password));
        optText(c, HTTPOPT_URL, target);
        optInt(c, HTTPOPT_TIMEOUT_MS, 20000);
        return c;
    }
    XULogAppender *clientLog()
    {
        Loggerp l = logGetLogger(h->logFacility, u"App.xu.HTTPC", 12);
        l->logSetLevel(l, XU_LOG_DEBUG);
        return xuKernelCaptureAppender(h, u"App.xu.HTTPC", 12);
    }
    static size_t statusLines(const Seen &seen, const std::string &prefix)
    {
        size_t n = 0;
        for (const std::string &line : seen.headers)
            if (line.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

    const xupeers::Proxy *proxy = nullptr;
};

class TunnelNginxTest : public TunnelTest {
protected:
    void SetUp() override
    {
        TunnelTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        XU_REQUIRE_PEER(NginxPeer::get().up(), "nginx");
    }
    std::u16string nginxUrl(const std::string &path)
    {
        return u16("https://127.0.0.1:" + std::to_string(NginxPeer::get().tlsPort()) + path);
    }
};

TEST_F(TunnelNginxTest, TlsThroughTheTunnelReachesNginxAndTheTunnelIsKept)
{
    TlsSettings tls;
    Seen first, second;
    XULogAppender *log = clientLog();
    HttpClient *c = viaProxy(nginxUrl("/hello.txt"), proxy->password, &tls, &first);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(first.body, NginxPeer::get().file("hello.txt"));
    /* the proxy's own answer to CONNECT is not the response */
    ASSERT_FALSE(first.headers.empty());
    EXPECT_EQ(statusLines(first, "HTTP/1.1 200"), 1u);

    optPtr(c, HTTPOPT_DATA_USERDATA, &second);
    optPtr(c, HTTPOPT_HEADER_USERDATA, &second);
    optText(c, HTTPOPT_URL, nginxUrl("/big.bin"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_TRUE(second.body == NginxPeer::get().file("big.bin")) << second.body.size();
    EXPECT_EQ(logged(log, "Reusing connection"), 1u) << "the second request rides the same tunnel";
    EXPECT_EQ(statusLines(second, "HTTP/1.0 200"), 0u) << "no second CONNECT";
}

TEST_F(TunnelNginxTest, A407IsAnsweredWithTheProxyCredentialsOnce)
{
    TlsSettings tls;
    Seen seen;
    HttpClient *c = viaProxy(nginxUrl("/hello.txt"), proxy->password, &tls, &seen);
    /* Several schemes allowed: nothing is sent before the proxy says which. */
    optInt(c, HTTPOPT_PROXY_AUTH_MASK, HTTPAUTH_BASIC | HTTPAUTH_DIGEST);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(statusLines(seen, "HTTP/1.0 407"), 1u);
    EXPECT_EQ(seen.body, NginxPeer::get().file("hello.txt"))
        << "the challenge's own page is not part of the answer";
    EXPECT_EQ(seen.pieces.back(), "<end>");
    EXPECT_EQ(std::count(seen.pieces.begin(), seen.pieces.end(), "<end>"), 1);
}

TEST_F(TunnelNginxTest, ARefusedTunnelEndsWithTheProxysAnswer)
{
    /* tinyproxy answers wrong credentials with a 401 of its own; the
     * client has nothing to answer that with and ends there too. */
    struct Case {
        const char *name;
        std::string password;
        uint32_t mask;
        int status;
        size_t challenges; /* 407s seen */
        const char *title;
    } cases[] = {
        {"no credentials", "", HTTPAUTH_BASIC, 407, 1, "407 Proxy Authentication Required"},
        {"wrong password", "wrong", HTTPAUTH_BASIC, 401, 0, "401 Unauthorized"},
        {"wrong password after a challenge", "wrong", HTTPAUTH_BASIC | HTTPAUTH_DIGEST, 401, 1,
         "401 Unauthorized"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TlsSettings tls;
        Seen seen;
        HttpClient *c = viaProxy(nginxUrl("/hello.txt"), k.password, &tls, &seen);
        optInt(c, HTTPOPT_PROXY_AUTH_MASK, static_cast<int32_t>(k.mask));
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(status(c), k.status);
        EXPECT_EQ(statusLines(seen, "HTTP/1.0 407"), k.challenges);
        EXPECT_EQ(statusLines(seen, "HTTP/1.0 "), k.challenges + (k.status == 401 ? 1 : 0))
            << "no more CONNECTs than that";
        /* the last refusal is the answer, with its page and no other */
        EXPECT_NE(seen.body.find(std::string("<title>") + k.title), std::string::npos);
        EXPECT_EQ(seen.body.find("<title>"), seen.body.rfind("<title>"));
    }
}

TEST_F(TunnelNginxTest, PlainRequestsThroughTheProxyAnswerItsChallengeToo)
{
    TlsSettings tls;
    Seen seen;
    std::u16string target =
        u16("http://127.0.0.1:" + std::to_string(NginxPeer::get().plainPort()) + "/data.json");
    HttpClient *c = viaProxy(target, proxy->password, &tls, &seen);
    optInt(c, HTTPOPT_PROXY_AUTH_MASK, HTTPAUTH_BASIC | HTTPAUTH_NTLM);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, NginxPeer::get().file("data.json"));
    EXPECT_EQ(statusLines(seen, "HTTP/1.0 407"), 1u);
}

/* What tinyproxy itself reads, through a tap in front of it: the CONNECT
 * with the client's own lines and the proxy credentials, and nothing of the
 * caller's lines, cookies or prompted values (those cross inside TLS). */
TEST_F(TunnelNginxTest, TheProxyReadsNoneOfTheCallersLines)
{
    xupeers::TapRelay tap(proxy->port);
    TlsSettings tls;
    Seen seen;
    HttpClient *c = viaProxy(nginxUrl("/hello.txt"), proxy->password, &tls, &seen);
    optText(c, HTTPOPT_PROXY, u16("http://127.0.0.1:" + std::to_string(tap.port())));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"X-Origin-Secret: custom-s3cret");
    optText(c, HTTPOPT_COOKIE, u"sid=cookie-s3cret");
    optPtr(c, HTTPOPT_HEADER_PROMPT_FUNC, reinterpret_cast<const void *>(&promptAnswer));
    optText(c, HTTPOPT_PROMPT_HEADERS, u"X-Api-Key");
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, NginxPeer::get().file("hello.txt"));
    ASSERT_EQ(tap.connections(), 1u);
    std::string got = tap.sent(0);
    const std::string connect =
        "CONNECT 127.0.0.1:" + std::to_string(NginxPeer::get().tlsPort()) + " HTTP/1.1\r\n";
    EXPECT_EQ(got.rfind(connect, 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("\r\nProxy-Authorization: Basic "), std::string::npos);
    for (const char *own : {"X-Origin-Secret", "custom-s3cret", "Cookie", "cookie-s3cret",
                            "X-Api-Key", "prompt-s3cret"})
        EXPECT_EQ(got.find(own), std::string::npos) << own;
}

/* What goes into the tunnel: the byte server is the origin behind
 * tinyproxy and sees exactly the request the client sends through it. */
TEST_F(TunnelTest, TheOriginGetsItsRequestAndNothingMeantForTheProxy)
{
    ByteServer origin(true);
    origin.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ninside")});
    TlsSettings tls;
    Seen seen;
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    HttpClient *c = viaProxy(u16("https://" + host + "/in?q=1"), "", &tls, &seen);
    optText(c, HTTPOPT_OAUTH_BEARER, u"bearer-token");
    /* The caller's own proxy credentials open the tunnel, and stay out of it. */
    optText(c, HTTPOPT_CUSTOM_HEADERS,
            u"Proxy-Authorization: Basic eHVwcm94eTpwcjB4eS1wYXNz\r\nX-Origin: 1");
    optPtr(c, HTTPOPT_HEADER_PROMPT_FUNC, reinterpret_cast<const void *>(&promptAnswer));
    optText(c, HTTPOPT_PROMPT_HEADERS, u"X-Api-Key");
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, "inside");
    ASSERT_TRUE(origin.waitIdle(3000));
    EXPECT_EQ(origin.received(0), "GET /in?q=1 HTTP/1.1\r\n"
                                  "User-Agent: QEL/9\r\n"
                                  "Host: " +
                                      host +
                                      "\r\n"
                                      "Accept: */*\r\n"
                                      "Authorization: Bearer bearer-token\r\n"
                                      "Connection: Keep-Alive\r\n"
                                      "X-Origin: 1\r\n"
                                      "X-Api-Key: prompt-s3cret\r\n"
                                      "\r\n");
}

/* The byte server as the proxy: the exact CONNECT, asked again after a 407
 * with the credentials, and a refusal that ends the request. */
TEST_F(TunnelTest, TheConnectNamesHostAndPortAndIsRepeatedOnceWithCredentials)
{
    ByteServer fakeProxy;
    const std::string connect = "CONNECT origin.test:8443 HTTP/1.1\r\n"
                                "User-Agent: QEL/9\r\n"
                                "Host: origin.test:8443\r\n"
                                "Accept: */*\r\n";
    const std::string tail = "Connection: Keep-Alive\r\n"
                             "Proxy-Connection: Keep-Alive\r\n"
                             "\r\n";
    /* "u:p" */
    const std::string withCredentials = connect + "Proxy-Authorization: Basic dTpw\r\n" + tail;
    fakeProxy.onConnection(
        {ByteServer::expect(connect + tail),
         ByteServer::send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 4\r\n\r\nwho?"),
         ByteServer::expect(withCredentials),
         ByteServer::send("HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_PROXY, u16("http://127.0.0.1:" + std::to_string(fakeProxy.port())));
    optText(c, HTTPOPT_PROXY_USERPWD, u"u:p");
    optInt(c, HTTPOPT_PROXY_AUTH_MASK, HTTPAUTH_BASIC | HTTPAUTH_DIGEST);
    optText(c, HTTPOPT_URL, u"https://origin.test:8443/secret?token=1");
    optText(c, HTTPOPT_COOKIE, u"sid=1");
    optInt(c, HTTPOPT_TIMEOUT_MS, 10000);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 403);
    EXPECT_EQ(seen.body, "no") << "the 407 that was answered gives no body";
    ASSERT_TRUE(fakeProxy.waitIdle(3000));
    EXPECT_EQ(fakeProxy.connections(), 1u) << "the 407 kept the connection: asked again on it";
    EXPECT_EQ(fakeProxy.failures(), "");
}

TEST_F(TunnelTest, OtherAnswersToTheConnectEndTheRequest)
{
    struct Case {
        const char *name;
        std::string answer;
        int status;
    } cases[] = {
        {"a redirect is not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.test/\r\nContent-Length: 5\r\n\r\nmoved",
         302},
        {"a host challenge is not answered",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"p\"\r\n"
         "Content-Length: 5\r\n\r\nno-go",
         401},
        {"a server error", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 5\r\n\r\nnoway", 502},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ByteServer fakeProxy;
        fakeProxy.onConnection({ByteServer::readRequest(), ByteServer::send(k.answer),
                                ByteServer::readToClose()});
        HttpClient *c = client();
        Seen seen;
        watch(c, &seen);
        optText(c, HTTPOPT_PROXY, u16("http://127.0.0.1:" + std::to_string(fakeProxy.port())));
        optText(c, HTTPOPT_URL, u"https://origin.test/");
        optText(c, HTTPOPT_USERPWD, u"user:secret");
        optInt(c, HTTPOPT_HOST_AUTH_MASK, HTTPAUTH_BASIC | HTTPAUTH_NTLM);
        optInt(c, HTTPOPT_FOLLOW_LOCATION, 1);
        optInt(c, HTTPOPT_MAX_REDIRECTS, 5);
        optInt(c, HTTPOPT_TIMEOUT_MS, 10000);
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), k.status);
        EXPECT_EQ(seen.body, k.answer.substr(k.answer.size() - 5)) << "the proxy's answer is delivered";
        httpcClientDestroy(c);
        clients.pop_back();
        ASSERT_TRUE(fakeProxy.waitIdle(3000));
        EXPECT_EQ(fakeProxy.connections(), 1u);
        std::string got = fakeProxy.received(0);
        EXPECT_EQ(got.rfind("CONNECT origin.test:443 HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(got.find("CONNECT", 1), std::string::npos) << "asked once";
        EXPECT_EQ(got.find("Authorization"), std::string::npos);
    }
}

} // namespace
} // namespace e2e

/* The authentication, tunnel and 100-continue steps inside the state
 * machine: which way AUTH goes for each state of the challenged record,
 * where CONNECT_HTTPS sends a secure request with and without a proxy, and
 * what the CONNECT request tells the proxy (nothing that belongs to the
 * origin). */
#include <functional>

#include "client_support.h"

namespace clienttest {
namespace {

class StepsTest : public ClientTest {
protected:
    /* A client prepared up to CONNECT, then given a fake connection. */
    HttpClient *prepared(const char16_t *url, const char16_t *proxy = nullptr,
                         const std::function<void(HttpClient *)> &setup = {})
    {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, url);
        if (proxy != nullptr)
            setText(c, HTTPOPT_PROXY, proxy);
        if (setup)
            setup(c);
        httpStateReset(c);
        while (c->stateMachine->state != HTTPSTATE_CONNECT)
            EXPECT_EQ(httpStateRun(c), XU_OK);
        attachFake(c, &wire);
        if (proxy != nullptr) {
            fake.proxyHost = proxyName;
            fake.proxyHostLength = 10;
        }
        return c;
    }
    XUStatus runIn(HttpClient *c, int32_t state)
    {
        c->stateMachine->state = state;
        return httpStateRun(c);
    }
    std::string header(HttpClient *c)
    {
        return u8(httpcBufText(c->session->headerText), httpcBufUnits(c->session->headerText));
    }

    FakeWire wire;
    XUChar proxyName[11] = u"proxy.test";
};

TEST_F(StepsTest, AuthAnswersWhileTheExchangeCanGoOn)
{
    struct Case {
        const char *name;
        int32_t status;
        uint8_t noCredentials;
        uint32_t state;
        bool token;
        uint32_t schemeBefore, allowed, offered;
        int32_t next;
        const char *log; /* "" for none */
    } cases[] = {
        {"no credentials for the scheme", 401, 1, HTTPC_AUTH_IDLE, false, HTTPAUTH_BASIC,
         HTTPAUTH_BASIC, HTTPAUTH_BASIC, HTTPSTATE_AUTH_FAIL, "401 received but auth is marked done."},
        {"no proxy credentials", 407, 1, HTTPC_AUTH_IDLE, false, HTTPAUTH_BASIC, HTTPAUTH_BASIC,
         HTTPAUTH_BASIC, HTTPSTATE_AUTH_FAIL, "407 received but auth is marked done."},
        {"a usable scheme offered", 401, 0, HTTPC_AUTH_IDLE, false, 0, HTTPAUTH_BASIC | HTTPAUTH_NTLM,
         HTTPAUTH_BASIC, HTTPSTATE_AUTH_CONTINUE, ""},
        {"a usable scheme offered to the proxy", 407, 0, HTTPC_AUTH_IDLE, false, 0,
         HTTPAUTH_BASIC | HTTPAUTH_DIGEST, HTTPAUTH_BASIC | HTTPAUTH_DIGEST,
         HTTPSTATE_AUTH_CONTINUE, ""},
        {"only what is not allowed offered", 401, 0, HTTPC_AUTH_IDLE, false, 0, HTTPAUTH_BASIC,
         HTTPAUTH_DIGEST | HTTPAUTH_NTLM, HTTPSTATE_AUTH_FAIL, ""},
        {"nothing offered", 401, 0, HTTPC_AUTH_IDLE, false, 0, HTTPAUTH_BASIC, 0,
         HTTPSTATE_AUTH_FAIL, ""},
        /* chosen before, yet no value was made: choosing again cannot help */
        {"a scheme that could not start", 401, 0, HTTPC_AUTH_IDLE, false, HTTPAUTH_NEGOTIATE,
         HTTPAUTH_NEGOTIATE, HTTPAUTH_NEGOTIATE, HTTPSTATE_AUTH_FAIL, ""},
        {"continuing with a token", 401, 0, HTTPC_AUTH_CONTINUING, true, HTTPAUTH_NTLM,
         HTTPAUTH_NTLM, 0, HTTPSTATE_AUTH_CONTINUE, ""},
        {"continuing without a token", 401, 0, HTTPC_AUTH_CONTINUING, false, HTTPAUTH_NTLM,
         HTTPAUTH_NTLM, 0, HTTPSTATE_AUTH_FAIL,
         "Authentication failed. No token received from server"},
        {"complete with a token", 407, 0, HTTPC_AUTH_COMPLETE, true, HTTPAUTH_NTLM, HTTPAUTH_NTLM,
         0, HTTPSTATE_AUTH_CONTINUE, ""},
        {"complete and refused", 401, 0, HTTPC_AUTH_COMPLETE, false, HTTPAUTH_BASIC,
         HTTPAUTH_BASIC, 0, HTTPSTATE_AUTH_FAIL, ""},
        {"failed", 401, 0, HTTPC_AUTH_FAILED, true, HTTPAUTH_NTLM, HTTPAUTH_NTLM, 0,
         HTTPSTATE_AUTH_FAIL, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        HttpClient *c = prepared(u"http://h.test/");
        XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
        HttpcAuthState *rec = k.status == 407 ? &c->security->proxy : &c->security->host;
        HttpcAuthState *other = k.status == 407 ? &c->security->host : &c->security->proxy;
        /* the other record would answer: it must not be asked */
        other->state = HTTPC_AUTH_COMPLETE;
        ASSERT_EQ(httpcStrDup(c->pool, &other->serverToken, &other->serverTokenLength, u"tok"),
                  XU_OK);
        rec->noCredentials = k.noCredentials;
        rec->state = k.state;
        rec->scheme = k.schemeBefore;
        rec->allowedSchemes = k.allowed;
        rec->offeredSchemes = k.offered;
        if (k.token) {
            ASSERT_EQ(httpcStrDup(c->pool, &rec->serverToken, &rec->serverTokenLength, u"dG9r"),
                      XU_OK);
        }
        c->session->statusCode = k.status;
        EXPECT_EQ(runIn(c, HTTPSTATE_AUTH), XU_OK);
        EXPECT_EQ(u8(httpStateName(c->stateMachine->state)), u8(httpStateName(k.next)));
        if (*k.log != 0) {
            EXPECT_TRUE(logged(app, XU_LOG_DEBUG, k.log)) << k.log;
        }
        if (k.next == HTTPSTATE_AUTH_FAIL) {
            /* the challenge is the answer */
            EXPECT_EQ(runIn(c, HTTPSTATE_AUTH_FAIL), XU_OK);
            EXPECT_EQ(c->stateMachine->state, HTTPSTATE_COMPLETE);
        }
    }
}

TEST_F(StepsTest, ConnectHttpsTunnelsThroughAProxyOnceThenStartsTls)
{
    struct Case {
        const char *name;
        bool proxy;
        uint8_t tls, tunnel, dead;
        int32_t phase;
        int32_t next;
        uint8_t tunnelConnect;
        int32_t phaseAfter;
        uint8_t deadAfter;
    } cases[] = {
        {"direct", false, 0, 0, 0, 0, HTTPSTATE_ESTABLISH_SSL, 0, 0, 0},
        {"direct, TLS up (cached)", false, 1, 0, 0, 0, HTTPSTATE_CONNECT_DONE, 0, 0, 0},
        {"proxy, no tunnel yet", true, 0, 0, 0, 0, HTTPSTATE_BUILD_HEADER, 1, 1, 0},
        {"proxy, CONNECT refused (407): ask again", true, 0, 0, 0, 1, HTTPSTATE_CONNECT_DONE, 1, 1,
         0},
        /* an HTTP/1.0 proxy's "close" was about its own answer */
        {"proxy, tunnel up", true, 0, 1, 1, 1, HTTPSTATE_ESTABLISH_SSL, 0, 0, 0},
        {"proxy, tunnel and TLS up (cached)", true, 1, 1, 0, 0, HTTPSTATE_CONNECT_DONE, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        /* a chunked PUT that expects 100 Continue: none of it goes into a CONNECT */
        HttpClient *c = prepared(u"https://h.test/up", k.proxy ? u"http://proxy.test:3128" : nullptr,
                                 [this](HttpClient *cl) {
                                     setText(cl, HTTPOPT_METHOD_STRING, u"PUT");
                                     httpcSetOptArgs(cl, HTTPOPT_DATA_SIZE, -1);
                                 });
        HttpcSession *s = c->session;
        ASSERT_TRUE(s->chunkedUpload && s->expectContinue && s->hasBody);
        s->tunnelConnect = k.phase == 1;
        fake.tlsEstablished = k.tls;
        fake.tunnelEstablished = k.tunnel;
        fake.dead = k.dead;
        c->stateMachine->tunnelPhase = k.phase;
        EXPECT_EQ(runIn(c, HTTPSTATE_CONNECT_HTTPS), XU_OK);
        EXPECT_EQ(u8(httpStateName(c->stateMachine->state)), u8(httpStateName(k.next)));
        EXPECT_EQ(s->tunnelConnect, k.tunnelConnect);
        EXPECT_EQ(c->stateMachine->tunnelPhase, k.phaseAfter);
        EXPECT_EQ(fake.dead, k.deadAfter);
        if (k.next == HTTPSTATE_BUILD_HEADER) {
            EXPECT_EQ(u8(s->methodName, s->methodNameLength), "CONNECT");
            EXPECT_FALSE(s->hasBody || s->chunkedUpload || s->expectContinue || s->noResponseBody);
        }
    }
}

TEST_F(StepsTest, TheConnectRequestCarriesNothingOfTheOrigin)
{
    HttpClient *c = prepared(u"https://h.test/up", u"http://proxy.test:3128",
                             [this](HttpClient *cl) {
                                 setText(cl, HTTPOPT_METHOD_STRING, u"PUT");
                                 httpcSetOptArgs(cl, HTTPOPT_DATA_SIZE, -1);
                                 setText(cl, HTTPOPT_COOKIE, u"sid=secret");
                                 setText(cl, HTTPOPT_OAUTH_BEARER, u"bearer-secret");
                                 setText(cl, HTTPOPT_CUSTOM_HEADERS,
                                         u"Authorization: Basic dXNlcjpwYXNz\r\n"
                                         u"cookie: b=2\r\nX-Trace: 7");
                             });
    ASSERT_EQ(runIn(c, HTTPSTATE_CONNECT_HTTPS), XU_OK);
    ASSERT_EQ(runIn(c, HTTPSTATE_BUILD_HEADER), XU_OK);
    EXPECT_EQ(header(c), "CONNECT h.test:443 HTTP/1.1\r\n"
                         "User-Agent: QEL/9\r\n"
                         "Host: h.test:443\r\n"
                         "Accept: */*\r\n"
                         "Connection: Keep-Alive\r\n"
                         "Proxy-Connection: Keep-Alive\r\n"
                         "\r\n");

    /* Through the tunnel the origin gets its own request, and nothing that
     * was meant for the proxy. */
    fake.tunnelEstablished = 1;
    ASSERT_EQ(runIn(c, HTTPSTATE_BEGIN), XU_OK);
    ASSERT_EQ(runIn(c, HTTPSTATE_PRE_CONNECT), XU_OK);
    ASSERT_EQ(runIn(c, HTTPSTATE_CONNECT_HTTPS), XU_OK);
    EXPECT_EQ(c->stateMachine->state, HTTPSTATE_ESTABLISH_SSL);
    ASSERT_EQ(runIn(c, HTTPSTATE_BUILD_HEADER), XU_OK);
    std::string inner = header(c);
    EXPECT_EQ(inner.rfind("PUT /up HTTP/1.1\r\n", 0), 0u) << inner;
    for (const char *line : {"Host: h.test\r\n", "Authorization: Basic dXNlcjpwYXNz\r\n",
                             "Cookie: sid=secret\r\n", "cookie: b=2\r\n",
                             "Transfer-Encoding: chunked\r\n", "Expect: 100-continue\r\n",
                             "X-Trace: 7\r\n"})
        EXPECT_NE(inner.find(line), std::string::npos) << line;
    EXPECT_EQ(inner.find("Proxy-"), std::string::npos) << inner;
}

} // namespace
} // namespace clienttest

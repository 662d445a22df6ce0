/* Client handles and their options: creation defaults, the option codes
 * whose parsing or side effects can go wrong, secrets in the option log,
 * reset, and the lock that turns a concurrent caller away. */
#include <thread>

#include "client_support.h"

namespace clienttest {
namespace {

std::vector<std::string> listLines(const HeaderList *list)
{
    std::vector<std::string> out;
    for (const HeaderLine *l = list->lines; l != nullptr; l = l->next)
        out.push_back(u8(l->text, l->length));
    return out;
}

TEST_F(ClientTest, CreationDefaults)
{
    HttpClient *c = newClient();
    ASSERT_NE(c, nullptr);
    HttpcOptions *o = c->options;
    EXPECT_EQ(c->generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(o->method, HTTP_METHOD_GET);
    EXPECT_EQ(o->hostAuthMask, HTTPAUTH_BASIC);
    EXPECT_EQ(o->proxyAuthMask, HTTPAUTH_BASIC);
    EXPECT_EQ(o->readBufferSize, 32768u);
    EXPECT_EQ(o->debugMask, 0x0fffffffu);
    EXPECT_EQ(o->socketOption6Value, 1);
    EXPECT_EQ(o->socketOption3Value, 1);
    EXPECT_EQ(u8(o->sslAlgorithm), "SSL");
    EXPECT_NE(o->headerList, nullptr);
    EXPECT_EQ(c->readBuffer->capacity, 32768u);
    EXPECT_EQ(c->jnl, h->defaultJnl);
    /* Debug aids stay silent until configured. */
    EXPECT_EQ(c->wireLogger->level, XU_LOG_FATAL);
    EXPECT_EQ(c->debugLogger->level, XU_LOG_FATAL);
}

TEST_F(ClientTest, UrlNullAfterUriLeavesNoTarget)
{
    HttpClient *c = newClient();
    int dummy = 0;
    ASSERT_EQ(setPtr(c, HTTPOPT_URI, &dummy), XU_OK);
    EXPECT_EQ(c->options->uri, &dummy);
    ASSERT_EQ(setText(c, HTTPOPT_URL, nullptr), XU_OK);
    EXPECT_EQ(c->options->uri, nullptr);
    EXPECT_EQ(c->options->url, nullptr);
    EXPECT_EQ(httpcExecute(c), HTTPC_NO_URL);
}

TEST_F(ClientTest, SessionEncodedUrlBecomesText)
{
    HttpClient *c = newClient();
    const char *url = "http://h.test/caf\xC3\xA9";
    ASSERT_EQ(setPtr(c, HTTPOPT_URL_UTF8, url), XU_OK);
    EXPECT_EQ(std::u16string(c->options->url, c->options->urlLength), u"http://h.test/caf\u00e9");
    ASSERT_EQ(setPtr(c, HTTPOPT_URL_UTF8, nullptr), XU_OK);
    EXPECT_EQ(c->options->url, nullptr);
}

XUStatus readA(void *, void *, size_t *) { return XU_OK; }
XUStatus readB(void *, const void **, size_t *) { return XU_OK; }

TEST_F(ClientTest, ReadCallbacksExcludeEachOther)
{
    HttpClient *c = newClient();
    setPtr(c, HTTPOPT_READ_FUNC2, reinterpret_cast<const void *>(&readB));
    setPtr(c, HTTPOPT_READ_FUNC, reinterpret_cast<const void *>(&readA));
    EXPECT_EQ(c->readFunc, &readA);
    EXPECT_EQ(c->readFunc2, nullptr);
    setPtr(c, HTTPOPT_READ_FUNC2, reinterpret_cast<const void *>(&readB));
    EXPECT_EQ(c->readFunc, nullptr);
    EXPECT_EQ(c->readFunc2, &readB);
}

TEST_F(ClientTest, TimeoutsClampAndZeroMeansNone)
{
    HttpClient *c = newClient();
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_TIMEOUT, 5000000u), XU_OK);
    EXPECT_EQ(c->options->timeoutMs, 4294967u * 1000u);
    EXPECT_TRUE(logged(app, XU_LOG_WARN, "0x933FE001") || logged(app, XU_LOG_WARN, "4294967"));
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_TIMEOUT_MS, 0u), XU_OK);
    EXPECT_EQ(c->options->timeoutMs, 0u);
}

TEST_F(ClientTest, MethodByNameIgnoresCaseAndKeepsUnknownNames)
{
    HttpClient *c = newClient();
    ASSERT_EQ(setText(c, HTTPOPT_METHOD_STRING, u"get"), XU_OK);
    EXPECT_EQ(c->options->method, HTTP_METHOD_GET);
    ASSERT_EQ(setText(c, HTTPOPT_METHOD_STRING, u"Patch"), XU_OK);
    EXPECT_EQ(c->options->method, HTTP_METHOD_PATCH);
    ASSERT_EQ(setText(c, HTTPOPT_METHOD_STRING, u"PURGE"), XU_OK);
    EXPECT_EQ(c->options->method, HTTP_METHOD_UNKNOWN);
    EXPECT_EQ(u8(c->options->methodRaw), "PURGE");
    const XUChar *name = nullptr;
    EXPECT_EQ(httpcGetInfoArgs(c, HTTPINFO_METHOD, &name), XU_OK);
    EXPECT_EQ(u8(name), "PURGE");
}

TEST_F(ClientTest, CustomHeadersSplitIntoLines)
{
    HttpClient *c = newClient();
    struct Case {
        const char16_t *text;
        std::vector<std::string> lines;
    } cases[] = {
        {u"A: 1\r\nB: 2\n", {"A: 1", "B: 2"}},
        {u"A: 1\n\nB: 2", {"A: 1", "", "B: 2"}},
        {u"Only: one", {"Only: one"}},
        {u"", {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(u8(k.text));
        ASSERT_EQ(setText(c, HTTPOPT_CUSTOM_HEADERS, k.text), XU_OK);
        EXPECT_EQ(listLines(c->options->headerList), k.lines);
    }
    ASSERT_EQ(setText(c, HTTPOPT_CUSTOM_HEADERS, nullptr), XU_OK);
    EXPECT_TRUE(listLines(c->options->headerList).empty());
}

TEST_F(ClientTest, CredentialsSplitIntoAccountDomainUserAndPassword)
{
    struct Case {
        const char16_t *text;
        const char *account, *domain, *user, *password;
    } cases[] = {
        {u"CORP\\alice:s3cret", "CORP\\alice", "CORP", "alice", "s3cret"},
        {u"bob@corp.example:pw:with:colons", "bob@corp.example", "", "bob", "pw:with:colons"},
        {u":onlypassword", "", "(null)", "", "onlypassword"},
        {u"carol", "carol", "(null)", "carol", "(null)"},
        {u"trailing\\:pw", "trailing\\", "(null)", "trailing\\", "pw"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(u8(k.text));
        HttpClient *c = newClient();
        ASSERT_EQ(setText(c, HTTPOPT_USERPWD, k.text), XU_OK);
        const HttpcAuthState &r = c->security->host;
        EXPECT_EQ(u8(r.account), k.account);
        EXPECT_EQ(u8(r.domain), k.domain);
        EXPECT_EQ(u8(r.userName), k.user);
        EXPECT_EQ(u8(r.password), k.password);
    }
    /* NULL clears the account but keeps the password. */
    HttpClient *c = newClient();
    setText(c, HTTPOPT_PROXY_USERPWD, u"p:q");
    setText(c, HTTPOPT_PROXY_USERPWD, nullptr);
    EXPECT_EQ(c->security->proxy.account, nullptr);
    EXPECT_EQ(c->security->proxy.userName, nullptr);
    EXPECT_EQ(u8(c->security->proxy.password), "q");
}

TEST_F(ClientTest, SecretsNeverReachTheOptionLog)
{
    HttpClient *c = newClient();
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
    setText(c, HTTPOPT_USERPWD, u"alice:hunter2");
    setText(c, HTTPOPT_PASSWORD, u"hunter3");
    setText(c, HTTPOPT_OAUTH_BEARER, u"tok-abc");
    const char *utf8 = "tok-def";
    setPtr(c, HTTPOPT_OAUTH_BEARER_UTF8, utf8);
    setText(c, HTTPOPT_COOKIE, u"session=cookie-value");
    setText(c, HTTPOPT_URL, u"http://h.test/p?token=url-secret");
    EXPECT_TRUE(loggedAnywhere(app, "Setting URL to http://h.test/p?*******"));
    setText(c, HTTPOPT_URL, u"http://bob:url-password@h.test/p");
    EXPECT_TRUE(loggedAnywhere(app, "Setting URL to http://*******@h.test/p"));
    setText(c, HTTPOPT_PROXY, u"http://px:proxy-password@proxy.test:3128");
    EXPECT_TRUE(loggedAnywhere(app, "Setting proxy to http://*******@proxy.test:3128"));
    setText(c, HTTPOPT_CUSTOM_HEADERS,
            u"Authorization: Basic aGVhZGVy\r\nX-Plain: visible\r\nSet-Cookie: s=set-secret");
    for (const char *secret : {"hunter2", "hunter3", "tok-abc", "tok-def", "cookie-value",
                               "url-secret", "aGVhZGVy", "url-password", "proxy-password",
                               "set-secret"})
        EXPECT_FALSE(loggedAnywhere(app, secret)) << secret;
    EXPECT_TRUE(loggedAnywhere(app, "Setting UserPwd to alice:*******"));
    EXPECT_TRUE(loggedAnywhere(app, "X-Plain: visible"));
    EXPECT_EQ(std::string(c->options->bearerToken, c->options->bearerTokenLength), "tok-def");
}

TEST_F(ClientTest, ResetKeepsTheListObjectButNotItsLines)
{
    HttpClient *c = newClient();
    HeaderList *list = c->options->headerList;
    setText(c, HTTPOPT_CUSTOM_HEADERS, u"X-A: 1");
    httpcSetOptArgs(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
    setText(c, HTTPOPT_SSL_ALGORITHM, u"TLS");
    setText(c, HTTPOPT_URL, u"http://h.test/");
    setPtr(c, HTTPOPT_DATA_FUNC, reinterpret_cast<const void *>(&readA));
    ASSERT_EQ(httpcSetOpt(c, HTTPOPT_RESET, nullptr), XU_OK);
    EXPECT_EQ(c->options->headerList, list);
    EXPECT_EQ(list->lines, nullptr);
    EXPECT_EQ(c->options->method, HTTP_METHOD_GET);
    EXPECT_EQ(u8(c->options->sslAlgorithm), "SSL");
    EXPECT_EQ(c->options->url, nullptr);
    EXPECT_EQ(c->dataFunc, nullptr);
    EXPECT_EQ(c->options->readBufferSize, 32768u);
}

TEST_F(ClientTest, UnknownCodeIsLoggedAndIgnored)
{
    HttpClient *c = newClient();
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
    EXPECT_EQ(httpcSetOptArgs(c, 999u, 1), XU_OK);
    EXPECT_TRUE(logged(app, XU_LOG_WARN, "Unknown HTTPOPT value 999"));
}

TEST_F(ClientTest, NarrowOptionsReadOnlyTheirBytes)
{
    /* Through the variable-argument form every value sits in a
     * pointer-sized slot; the flags read its low byte. */
    HttpClient *c = newClient();
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_FOLLOW_LOCATION, 0x101), XU_OK);
    EXPECT_EQ(c->options->followLocation, 1);
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_DATA_SIZE, -1), XU_OK);
    EXPECT_EQ(c->options->dataSize, -1);
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_DATA_SIZE64, int64_t{1} << 40), XU_OK);
    EXPECT_EQ(c->options->dataSize, int64_t{1} << 40);
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_CONTENT_DECODING, 0), XU_OK);
    EXPECT_EQ(c->options->rawContent, 1);
}

TEST_F(ClientTest, HeaderEncodingMakesAPipelineOrFallsBack)
{
    HttpClient *c = newClient();
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_HEADER_ENCODING, 29), XU_OK);
    EXPECT_NE(c->headerPipeline, nullptr);
    ASSERT_EQ(httpcSetOptArgs(c, HTTPOPT_HEADER_ENCODING, 20), XU_OK);
    EXPECT_EQ(c->headerPipeline, nullptr);
    EXPECT_EQ(httpcSetOptArgs(c, HTTPOPT_HEADER_ENCODING, 987654), XU_NOPIPELINE);
    EXPECT_EQ(c->options->headerEncoding, 0);
}

TEST_F(ClientTest, ASecondCallerIsTurnedAwayWhileTheClientIsHeld)
{
    HttpClient *c = newClient();
    ASSERT_EQ(httpcLockClient(c), XU_OK);
    XUStatus setSt = XU_OK, infoSt = XU_OK, execSt = XU_OK;
    std::thread other([&] {
        setSt = httpcSetOptArgs(c, HTTPOPT_PORT, 8080);
        int32_t code = 0;
        infoSt = httpcGetInfoArgs(c, HTTPINFO_STATUS_CODE, &code);
        execSt = httpcExecute(c);
    });
    other.join();
    httpcUnlockClient(c);
    EXPECT_EQ(setSt, HTTPC_BUSY);
    EXPECT_EQ(infoSt, HTTPC_BUSY);
    EXPECT_EQ(execSt, HTTPC_BUSY);
    EXPECT_EQ(c->options->port, 0);
    EXPECT_EQ(httpcSetOptArgs(c, HTTPOPT_PORT, 8080), XU_OK);
}

} // namespace
} // namespace clienttest

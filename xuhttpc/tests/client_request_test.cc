/* Request building and sending: the exact header text for the option
 * combinations that change it, the masked header log, Location resolution,
 * redirect limits, credentials left behind on another origin, and a send
 * that the connection takes in parts. */
#include <functional>
#include <sstream>

#include "client_support.h"
#include "xueuri.h"

namespace clienttest {
namespace {

class RequestTest : public ClientTest {
protected:
    /* Run the machine up to the connect, where the header decisions are made. */
    void prepare(HttpClient *c)
    {
        httpStateReset(c);
        for (int i = 0; i < 10 && c->stateMachine->state != HTTPSTATE_CONNECT; ++i)
            ASSERT_EQ(httpStateRun(c), XU_OK) << u8(httpStateName(c->stateMachine->state));
        ASSERT_EQ(c->stateMachine->state, HTTPSTATE_CONNECT);
    }
    std::string header(HttpClient *c, FakeWire *wire)
    {
        prepare(c);
        attachFake(c, wire);
        EXPECT_EQ(httpcBuildRequestHeader(c), XU_OK);
        return u8(httpcBufText(c->session->headerText), httpcBufUnits(c->session->headerText));
    }
    std::string headerFor(const char16_t *url, const std::function<void(HttpClient *)> &setup = {})
    {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, url);
        if (setup)
            setup(c);
        FakeWire wire;
        return header(c, &wire);
    }
};

TEST_F(RequestTest, PlainGetIsExactlyTheDefaultHeader)
{
    EXPECT_EQ(headerFor(u"http://example.test/a/b?q=1"),
              "GET /a/b?q=1 HTTP/1.1\r\n"
              "User-Agent: QEL/9\r\n"
              "Host: example.test\r\n"
              "Accept: */*\r\n"
              "Connection: Keep-Alive\r\n"
              "\r\n");
}

TEST_F(RequestTest, HostLineCarriesThePortUnlessItIsTheSchemeDefault)
{
    struct Case {
        const char16_t *url;
        int port;
        const char *host;
    } cases[] = {
        {u"http://h.test:8080/", 0, "Host: h.test:8080\r\n"},
        {u"https://h.test:443/", 0, "Host: h.test\r\n"},
        {u"https://h.test:80/", 0, "Host: h.test:80\r\n"},
        {u"http://h.test/", 0, "Host: h.test\r\n"},
        {u"http://h.test/", 9090, "Host: h.test:9090\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(u8(k.url));
        std::string hdr = headerFor(k.url, [&](HttpClient *c) {
            if (k.port != 0)
                httpcSetOptArgs(c, HTTPOPT_PORT, k.port);
        });
        EXPECT_NE(hdr.find(k.host), std::string::npos) << hdr;
    }
}

TEST_F(RequestTest, CallerLinesReplaceDefaultsOneByOne)
{
    std::string hdr = headerFor(u"http://h.test/", [&](HttpClient *c) {
        setText(c, HTTPOPT_CUSTOM_HEADERS, u"User-Agent: mine/1\r\nhost: other.test\r\nX-Empty:");
    });
    EXPECT_EQ(hdr,
              "GET / HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Connection: Keep-Alive\r\n"
              "User-Agent: mine/1\r\n"
              "host: other.test\r\n"
              "X-Empty:\r\n"
              "\r\n");
}

TEST_F(RequestTest, BodyDecisionsShowInTheHeader)
{
    struct Case {
        const char *name;
        std::function<void(HttpClient *)> setup;
        std::vector<std::string> present, absent;
        uint8_t lengthAnnounced;
    } cases[] = {
        {"POST with a size",
         [&](HttpClient *c) {
             httpcSetOptArgs(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
             httpcSetOptArgs(c, HTTPOPT_DATA_SIZE, 10);
         },
         {"POST / HTTP/1.1\r\n", "Content-Length: 10\r\n"},
         {"Expect:", "Transfer-Encoding"},
         1},
        {"upload of nothing",
         [&](HttpClient *c) { httpcSetOptArgs(c, HTTPOPT_UPLOAD, 1); },
         {"Content-Length: 0\r\n", "Expect: 100-continue\r\n"},
         {},
         1},
        {"size unknown",
         [&](HttpClient *c) {
             httpcSetOptArgs(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
             httpcSetOptArgs(c, HTTPOPT_DATA_SIZE64, int64_t{-1});
         },
         {"Transfer-Encoding: chunked\r\n"},
         {"Content-Length"},
         1},
        {"PUT expects 100",
         [&](HttpClient *c) {
             httpcSetOptArgs(c, HTTPOPT_METHOD, HTTP_METHOD_PUT);
             httpcSetOptArgs(c, HTTPOPT_DATA_SIZE, 3);
         },
         {"Expect: 100-continue\r\n", "Content-Length: 3\r\n"},
         {},
         1},
        {"PUT told not to",
         [&](HttpClient *c) {
             httpcSetOptArgs(c, HTTPOPT_METHOD, HTTP_METHOD_PUT);
             httpcSetOptArgs(c, HTTPOPT_DATA_SIZE, 3);
             httpcSetOptArgs(c, HTTPOPT_EXPECT_100_CONTINUE, -1);
         },
         {"Content-Length: 3\r\n"},
         {"Expect:"},
         1},
        {"GET never sends a body",
         [&](HttpClient *c) { httpcSetOptArgs(c, HTTPOPT_DATA_SIZE, 10); },
         {"GET / HTTP/1.1\r\n"},
         {"Content-Length", "Expect:"},
         0},
        {"a method beyond the table",
         [&](HttpClient *c) {
             httpcSetOptArgs(c, HTTPOPT_METHOD, 40);
             httpcSetOptArgs(c, HTTPOPT_DATA_SIZE, 10);
         },
         {"UNKNOWN / HTTP/1.1\r\n"},
         {"Content-Length"},
         0},
        {"a raw method",
         [&](HttpClient *c) { setText(c, HTTPOPT_METHOD_STRING, u"PURGE"); },
         {"PURGE / HTTP/1.1\r\n"},
         {},
         0},
        {"a cookie",
         [&](HttpClient *c) { setText(c, HTTPOPT_COOKIE, u"a=1; b=2"); },
         {"Cookie: a=1; b=2\r\n"},
         {},
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, u"http://h.test/");
        k.setup(c);
        FakeWire wire;
        std::string hdr = header(c, &wire);
        for (const std::string &p : k.present)
            EXPECT_NE(hdr.find(p), std::string::npos) << p << " in\n" << hdr;
        for (const std::string &a : k.absent)
            EXPECT_EQ(hdr.find(a), std::string::npos) << a << " in\n" << hdr;
        EXPECT_EQ(c->session->lengthAnnounced, k.lengthAnnounced);
    }
}

TEST_F(RequestTest, UploadWithoutSizeSendsNoBody)
{
    HttpClient *c = newClient();
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
    static const char data[] = "payload";
    setText(c, HTTPOPT_URL, u"http://h.test/");
    httpcSetOptArgs(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
    setPtr(c, HTTPOPT_UPLOAD_DATA, data);
    httpcSetOptArgs(c, HTTPOPT_DATA_SIZE, -1);
    FakeWire wire;
    std::string hdr = header(c, &wire);
    EXPECT_EQ(c->session->hasBody, 0);
    EXPECT_EQ(hdr.find("Transfer-Encoding"), std::string::npos);
    EXPECT_TRUE(logged(app, XU_LOG_WARN,
                       "No Upload will be performed because size was not given for upload data "
                       "buffer."));
}

TEST_F(RequestTest, SentHeaderIsLoggedWithCredentialsAndQueryMasked)
{
    HttpClient *c = newClient();
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    setText(c, HTTPOPT_URL, u"http://h.test/p?token=abc123");
    setText(c, HTTPOPT_CUSTOM_HEADERS,
            u"Authorization: Basic c2VjcmV0\r\nProxy-Authorization: Basic cHJveHk=\r\nX-A: b");
    FakeWire wire;
    header(c, &wire);
    ASSERT_EQ(httpcSendHeader(c), XU_OK);
    EXPECT_NE(wire.written.find("GET /p?token=abc123 HTTP/1.1\r\n"), std::string::npos)
        << "the wire gets the real target";
    EXPECT_NE(wire.written.find("Authorization: Basic c2VjcmV0\r\n"), std::string::npos);
    EXPECT_TRUE(loggedAnywhere(app, "GET /p?******* HTTP/1.1\r\n"));
    EXPECT_TRUE(loggedAnywhere(app, "Authorization:*****\r\nProxy-Authorization:*****\r\nX-A: b"));
    for (const char *secret : {"abc123", "c2VjcmV0", "cHJveHk="})
        EXPECT_FALSE(loggedAnywhere(app, secret)) << secret;
}

struct Trickle {
    size_t per;
    std::string out;
};
Trickle *trickle = nullptr;
XUStatus trickleWrite(HttpConnection *, const void *data, uint64_t length, uint64_t *written)
{
    uint64_t n = length < trickle->per ? length : trickle->per;
    trickle->out.append(static_cast<const char *>(data), n);
    *written = n;
    return XU_OK;
}

/* Send the client's header over a connection that takes t->per bytes a
 * write; *calls gets the sends that had to be repeated. */
XUStatus sendTrickled(HttpClient *c, Trickle *t, int *calls)
{
    trickle = t;
    c->conn->writeFn = trickleWrite;
    *calls = 0;
    XUStatus st;
    while ((st = httpcSendHeader(c)) == HTTPC_TCP_EWOULDBLOCK && *calls < 100)
        ++*calls;
    trickle = nullptr;
    return st;
}

TEST_F(RequestTest, PartialWritesContinueWhereTheyStopped)
{
    HttpClient *c = newClient();
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    setText(c, HTTPOPT_URL, u"http://h.test/x");
    FakeWire wire;
    std::string hdr = header(c, &wire);
    Trickle t{20, {}};
    int calls = 0;
    EXPECT_EQ(sendTrickled(c, &t, &calls), XU_OK);
    EXPECT_EQ(t.out, hdr);
    EXPECT_EQ(calls, static_cast<int>((hdr.size() + 19) / 20) - 1);
    size_t logs = 0;
    for (const Captured &r : records(app))
        logs += r.text.find("GET /x HTTP/1.1") != std::string::npos;
    EXPECT_EQ(logs, 1u) << "the header is logged once";
}

/* A secret line cut by a partial write: the dump of the rest, written by a
 * later call, is masked too. */
TEST_F(RequestTest, ASecretCutByAPartialWriteStaysOutOfTheDump)
{
    HttpClient *c = newClient();
    XULogAppender *wire = capture(u"App.xu.HTTPC.wire", XU_LOG_TRACE);
    setText(c, HTTPOPT_URL, u"http://h.test/x?ZZZZZZ");
    setText(c, HTTPOPT_CUSTOM_HEADERS, u"Authorization: Bearer ZZZZZZZZZZZZZZZZZZZZZZZZ\r\nX: y");
    FakeWire fw;
    std::string hdr = header(c, &fw);
    Trickle t{9, {}};
    int calls = 0;
    EXPECT_EQ(sendTrickled(c, &t, &calls), XU_OK);
    EXPECT_EQ(t.out, hdr);
    size_t lines = 0;
    for (const Captured &r : records(wire)) {
        ++lines;
        std::istringstream words(r.text);
        for (std::string w; words >> w;)
            EXPECT_NE(w, "5A") << "a byte of a secret in " << r.text;
    }
    EXPECT_GT(lines, hdr.size() / 9 / 2) << "the pieces were dumped";
}

TEST_F(RequestTest, LocationsResolveAgainstTheCurrentRequest)
{
    struct Case {
        const char16_t *request, *location;
        const char *url, *fragment;
    } cases[] = {
        {u"http://h.test/a/b/c.html", u"next.html", "http://h.test/a/b/next.html", nullptr},
        {u"http://h.test:8080/a/b/page.html?x=/y/z", u"other.html",
         "http://h.test:8080/a/b/other.html", nullptr},
        {u"http://h.test/a/b", u"/x?q=1#f", "http://h.test/x?q=1", "f"},
        {u"http://h.test/a/b", u"/x?y#z", "http://h.test/x?y", "z"},
        {u"http://h.test/a/", u"HTTPS://o.test:4443/p", "https://o.test:4443/p", nullptr},
        {u"https://h.test/d/e", u"ftp://x/y", "https://h.test/d/ftp://x/y", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(u8(k.location));
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, k.request);
        prepare(c);
        std::u16string loc = k.location;
        HttpcUri uri = httpcResolveLocation(c, loc.data(), loc.size(), c->session->host,
                                            c->session->hostLength);
        ASSERT_NE(uri, nullptr);
        XUChar *text = nullptr;
        uint64_t units = 0;
        ASSERT_EQ(httpcUriText(c, uri, &text, &units), XU_OK);
        EXPECT_EQ(u8(text, units), k.url);
        void *frag = nullptr;
        size_t bytes = 0;
        XUStatus fs = uriGetFragment(static_cast<XUUri *>(uri), c->pool, 25, &frag, &bytes);
        if (k.fragment == nullptr)
            EXPECT_NE(fs, XU_OK);
        else
            EXPECT_EQ(u8(static_cast<XUChar *>(frag), bytes / 2), k.fragment);
        httpcUriRelease(c, uri);
    }
}

TEST_F(RequestTest, RedirectLimits)
{
    struct Case {
        int32_t max;
        int redirects; /* attempted */
        int allowed;   /* of them */
    } cases[] = {{0, 1, 0}, {2, 3, 2}, {-1, 20, 20}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.max);
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, u"http://h.test/start");
        httpcSetOptArgs(c, HTTPOPT_MAX_REDIRECTS, k.max);
        prepare(c);
        int followed = 0;
        XUStatus st = XU_OK;
        for (int i = 0; i < k.redirects; ++i) {
            httpcStrDup(c->pool, &c->session->location, &c->session->locationLength, u"/next");
            st = httpcFollowRedirect(c);
            if (st != XU_OK)
                break;
            ++followed;
        }
        EXPECT_EQ(followed, k.allowed);
        EXPECT_EQ(st, k.allowed < k.redirects ? HTTPC_NO_CLIENT : XU_OK);
    }
    HttpClient *c = newClient();
    setText(c, HTTPOPT_URL, u"http://h.test/start");
    prepare(c);
    EXPECT_EQ(httpcFollowRedirect(c), HTTPC_NO_LOCATION);
}

TEST_F(RequestTest, CredentialsStayWithTheOrigin)
{
    struct Case {
        const char16_t *location;
        bool kept;
    } cases[] = {
        {u"/same/host", true},
        {u"http://h.test/again", true},
        {u"http://other.test/", false},
        {u"http://h.test:8081/", false},
        {u"https://h.test/", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(u8(k.location));
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, u"http://h.test/start");
        setText(c, HTTPOPT_CUSTOM_HEADERS, u"Authorization: Basic dXNlcjpwdw==\r\nX-Other: 1");
        setText(c, HTTPOPT_COOKIE, u"sid=42");
        httpcSetOptArgs(c, HTTPOPT_MAX_REDIRECTS, 5);
        FakeWire wire;
        std::string first = header(c, &wire);
        ASSERT_NE(first.find("Authorization: Basic"), std::string::npos);
        ASSERT_NE(first.find("Cookie: sid=42"), std::string::npos);
        httpcStrDup(c->pool, &c->session->location, &c->session->locationLength, k.location);
        c->conn = nullptr;
        ASSERT_EQ(httpcFollowRedirect(c), XU_OK);
        attachFake(c, &wire);
        ASSERT_EQ(httpcBuildRequestHeader(c), XU_OK);
        std::string next =
            u8(httpcBufText(c->session->headerText), httpcBufUnits(c->session->headerText));
        EXPECT_EQ(next.find("Authorization:") != std::string::npos, k.kept) << next;
        EXPECT_EQ(next.find("Cookie:") != std::string::npos, k.kept) << next;
        EXPECT_NE(next.find("X-Other: 1"), std::string::npos);
    }
}

TEST_F(RequestTest, BearerTokenGoesToTheOriginOnly)
{
    HttpClient *c = newClient();
    setText(c, HTTPOPT_URL, u"http://h.test/start");
    setText(c, HTTPOPT_OAUTH_BEARER, u"bearer-token");
    httpcSetOptArgs(c, HTTPOPT_MAX_REDIRECTS, 5);
    FakeWire wire;
    EXPECT_NE(header(c, &wire).find("Authorization: Bearer bearer-token\r\n"), std::string::npos);
    EXPECT_GT(c->security->host.headerOffset, 0);
    httpcStrDup(c->pool, &c->session->location, &c->session->locationLength,
                u"http://elsewhere.test/");
    c->conn = nullptr;
    ASSERT_EQ(httpcFollowRedirect(c), XU_OK);
    attachFake(c, &wire);
    ASSERT_EQ(httpcBuildRequestHeader(c), XU_OK);
    std::string next =
        u8(httpcBufText(c->session->headerText), httpcBufUnits(c->session->headerText));
    EXPECT_EQ(next.find("Authorization"), std::string::npos) << next;
    EXPECT_NE(next.find("Host: elsewhere.test\r\n"), std::string::npos) << next;
}

} // namespace
} // namespace clienttest

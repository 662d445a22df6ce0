/* The 100-continue road end to end: the body goes out on a 100 (also one
 * that follows interim answers or comes in pieces), after the wait when the
 * server says nothing, and not at all when a final answer comes first; a
 * 417 is retried once without the expectation; a 401 during the wait. The
 * byte server gives exact bytes and timing, nginx its own 413 and early
 * refusals. */
#include <chrono>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using xupeers::ByteServer;
using Clock = std::chrono::steady_clock;

const char kBody[] = "abcde";

class ContinueTest : public E2ETest {
protected:
    std::u16string url(const ByteServer &s, const std::string &path)
    {
        return u16("http://127.0.0.1:" + std::to_string(s.port()) + path);
    }
    std::string putHeader(const ByteServer &s, bool expect = true)
    {
        return "PUT /put HTTP/1.1\r\n"
               "User-Agent: QEL/9\r\n"
               "Host: 127.0.0.1:" +
               std::to_string(s.port()) +
               "\r\n"
               "Accept: */*\r\n"
               "Connection: Keep-Alive\r\n"
               "Content-Length: 5\r\n" +
               (expect ? "Expect: 100-continue\r\n" : "") + "\r\n";
    }
    HttpClient *put(const std::u16string &target, const void *data, int32_t size)
    {
        HttpClient *c = client();
        optText(c, HTTPOPT_METHOD_STRING, u"PUT");
        optInt(c, HTTPOPT_DATA_SIZE, size);
        optPtr(c, HTTPOPT_UPLOAD_DATA, data);
        optText(c, HTTPOPT_URL, target);
        return c;
    }
    int64_t sent(HttpClient *c)
    {
        int64_t n = -1;
        EXPECT_EQ(httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_BYTES_SENT, &n), XU_OK);
        return n;
    }
    XULogAppender *clientLog()
    {
        Loggerp l = logGetLogger(h->logFacility, u"App.xu.HTTPC", 12);
        l->logSetLevel(l, XU_LOG_DEBUG);
        return xuKernelCaptureAppender(h, u"App.xu.HTTPC", 12);
    }
    static bool logged(XULogAppender *app, const std::string &part)
    {
        for (size_t i = 0; i < xuKernelRecordCount(app); ++i) {
            const XUCapturedRecord *r = xuKernelRecord(app, i);
            if (r->level == XU_LOG_DEBUG && narrow(r->text).find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

/* What the server says after the PUT header, and what must follow. */
TEST_F(ContinueTest, TheBodyWaitsForTheAnswerToTheExpectation)
{
    const std::string ok204 = "HTTP/1.1 204 No Content\r\n\r\n";
    const std::string interim = "HTTP/1.1 102 Processing\r\n\r\n";
    struct Case {
        const char *name;
        ByteServer::Script answer;
        int status;
        bool bodySent;
        int minMs, maxMs;
        const char *logLine; /* "" for none */
        std::string delivered;
    };
    std::vector<Case> cases = {
        {"a 100 at once",
         {ByteServer::send("HTTP/1.1 100 Continue\r\n\r\n"), ByteServer::read(5),
          ByteServer::send(ok204)},
         204, true, 0, 3000, "Received 100 response. Proceed to send body.", ""},
        {"a 100 in two pieces",
         {ByteServer::send("HTTP/1.1 100 Con"), ByteServer::pause(150),
          ByteServer::send("tinue\r\n\r\n"), ByteServer::read(5), ByteServer::send(ok204)},
         204, true, 0, 3000, "Received 100 response. Proceed to send body.", ""},
        {"interim 102s, then a 100",
         {ByteServer::send(interim), ByteServer::pause(150), ByteServer::send(interim),
          ByteServer::pause(150), ByteServer::send("HTTP/1.1 100 Continue\r\n\r\n"),
          ByteServer::read(5),
          ByteServer::send("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")},
         201, true, 250, 3000, "Received 100 response. Proceed to send body.", "ok"},
        {"silence",
         {ByteServer::read(5), ByteServer::send(ok204)},
         204, true, 4900, 9000, "Wait time exceeded for 100 Continue. Sending body", ""},
        {"an interim 102, then silence",
         {ByteServer::send(interim), ByteServer::read(5), ByteServer::send(ok204)},
         204, true, 4900, 9000, "Wait time exceeded for 100 Continue. Sending body", ""},
        {"413 and close",
         {ByteServer::send("HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n"
                           "Content-Length: 3\r\n\r\nbig"),
          ByteServer::readToClose()},
         413, false, 0, 3000, "", "big"},
        /* The server keeps the connection but still expects the announced
         * body: the client must not send its next request there. */
        {"a final answer that keeps the connection",
         {ByteServer::send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone"),
          ByteServer::readToClose()},
         404, false, 0, 3000, "", "none"},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        ByteServer server;
        ByteServer::Script script{ByteServer::expect(putHeader(server))};
        script.insert(script.end(), k.answer.begin(), k.answer.end());
        server.onConnection(script);
        XULogAppender *log = clientLog();
        HttpClient *c = put(url(server, "/put"), kBody, 5);
        Seen seen;
        watch(c, &seen);
        auto t0 = Clock::now();
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_GE(ms, k.minMs);
        EXPECT_LT(ms, k.maxMs);
        EXPECT_EQ(status(c), k.status);
        EXPECT_EQ(seen.body, k.delivered);
        EXPECT_EQ(sent(c), k.bodySent ? 5 : 0);
        ASSERT_TRUE(server.waitIdle(3000)) << "the client closed what it could not reuse";
        EXPECT_EQ(server.received(0), putHeader(server) + (k.bodySent ? "abcde" : ""));
        EXPECT_EQ(server.failures(), "");
        if (*k.logLine != 0) {
            EXPECT_TRUE(logged(log, k.logLine)) << k.logLine;
        }
        if (std::string(k.logLine).rfind("Received 100", 0) == 0) {
            EXPECT_FALSE(logged(log, "Wait time exceeded")) << "a 100 that came is not waited out";
        }
    }
}

TEST_F(ContinueTest, A417IsRetriedOnceWithoutTheExpectationAndASecondIsTheAnswer)
{
    const std::string refusal = "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n";
    ByteServer server;
    server.onConnection({ByteServer::expect(putHeader(server)), ByteServer::send(refusal),
                         ByteServer::readToClose()});
    server.onConnection({ByteServer::expect(putHeader(server, false) + "abcde"),
                         ByteServer::send(refusal)});
    HttpClient *c = put(url(server, "/put"), kBody, 5);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 417);
    ASSERT_TRUE(server.waitIdle(3000));
    EXPECT_EQ(server.connections(), 2u) << "exactly one new attempt";
    EXPECT_EQ(server.failures(), "");

    /* The next request of the client asks again. */
    ByteServer again;
    again.onConnection({ByteServer::expect(putHeader(again)),
                        ByteServer::send("HTTP/1.1 100 Continue\r\n\r\n"), ByteServer::read(5),
                        ByteServer::send("HTTP/1.1 204 No Content\r\n\r\n")});
    optText(c, HTTPOPT_URL, url(again, "/put"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 204);
    ASSERT_TRUE(again.waitIdle(3000));
    EXPECT_EQ(again.failures(), "");
}

TEST_F(ContinueTest, A401DuringTheWaitWithoutCredentialsEndsTheRequest)
{
    ByteServer server;
    server.onConnection({ByteServer::expect(putHeader(server)),
                         ByteServer::send("HTTP/1.1 401 Unauthorized\r\n"
                                          "WWW-Authenticate: Basic realm=\"x\"\r\n"
                                          "Content-Length: 2\r\n\r\nno"),
                         ByteServer::readToClose()});
    HttpClient *c = put(url(server, "/put"), kBody, 5);
    auto t0 = Clock::now();
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(status(c), 401);
    EXPECT_EQ(sent(c), 0);
    ASSERT_TRUE(server.waitIdle(3000));
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.received(0), putHeader(server));
}

class NginxContinueTest : public ContinueTest {
protected:
    void SetUp() override
    {
        ContinueTest::SetUp();
        XU_REQUIRE_PEER(NginxPeer::get().up(), "nginx");
    }
    std::u16string nginxUrl(const std::string &path)
    {
        return u16("http://127.0.0.1:" + std::to_string(NginxPeer::get().plainPort()) + path);
    }
};

TEST_F(NginxContinueTest, TooLargeABodyGetsA413AndIsNeverSent)
{
    /* Above nginx's default limit of 1 MiB: it answers before any body. */
    std::vector<char> big(2 * 1024 * 1024, 'x');
    HttpClient *c = put(nginxUrl("/upload"), big.data(), static_cast<int32_t>(big.size()));
    Seen seen;
    watch(c, &seen);
    auto t0 = Clock::now();
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3)) << "no wait for a 100";
    EXPECT_EQ(status(c), 413);
    EXPECT_EQ(sent(c), 0);
    EXPECT_NE(seen.body.find("413"), std::string::npos) << "the answer's own body is delivered";
}

TEST_F(NginxContinueTest, AnEarlyRefusalLeavesNoBodyOwedOnAReusedConnection)
{
    HttpClient *c = put(nginxUrl("/hello.txt"), kBody, 5);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 405);
    EXPECT_EQ(sent(c), 0);
    /* nginx kept its side open and waits to discard five bytes: a request
     * sent there now would be eaten as that body. */
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_METHOD_STRING, u"GET");
    optInt(c, HTTPOPT_DATA_SIZE, 0);
    optPtr(c, HTTPOPT_UPLOAD_DATA, nullptr);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, NginxPeer::get().file("hello.txt"));
}

} // namespace
} // namespace e2e

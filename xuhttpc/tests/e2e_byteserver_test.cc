/* End to end against the byte-level server: the exact request bytes, a
 * counted body in timed pieces, malformed answers, closes and silence,
 * kept-alive connections the server dropped, uploads with and without
 * 100-continue, credentials and redirects to another host, and TLS. */
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using xupeers::ByteServer;

class ByteTest : public E2ETest {
protected:
    std::u16string url(const ByteServer &s, const std::string &path,
                       const std::string &host = "127.0.0.1", bool tls = false)
    {
        return u16(std::string(tls ? "https://" : "http://") + host + ":" +
                   std::to_string(s.port()) + path);
    }
    std::string hostLine(const ByteServer &s, const std::string &host = "127.0.0.1")
    {
        return "Host: " + host + ":" + std::to_string(s.port()) + "\r\n";
    }
    /* The bytes of each direction put back together from the hex columns of
     * the wire dump, so a secret cut by a line break is still found. */
    static void dumped(XULogAppender *app, std::string *sent, std::string *received)
    {
        for (size_t i = 0; i < xuKernelRecordCount(app); ++i) {
            std::string line = narrow(xuKernelRecord(app, i)->text);
            std::string &to = line.rfind("<<<<<<", 0) == 0 ? *sent : *received;
            size_t pos = line.find("  ");
            if (pos == std::string::npos)
                continue;
            for (pos += 2; pos + 2 <= line.size() && std::isxdigit(line[pos]) &&
                           std::isxdigit(line[pos + 1]) &&
                           (pos + 2 == line.size() || line[pos + 2] == ' ');
                 pos += 3)
                to.push_back(static_cast<char>(std::stoi(line.substr(pos, 2), nullptr, 16)));
        }
    }
};

TEST_F(ByteTest, GetSendsExactlyTheDefaultRequestAndReadsA200)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/a/b?c=d"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    ASSERT_TRUE(server.waitIdle(2000));
    EXPECT_EQ(server.received(0), "GET /a/b?c=d HTTP/1.1\r\n"
                                  "User-Agent: QEL/9\r\n" +
                                      hostLine(server) +
                                      "Accept: */*\r\n"
                                      "Connection: Keep-Alive\r\n"
                                      "\r\n");
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, "ok");
    EXPECT_EQ(server.failures(), "");
}

TEST_F(ByteTest, CountedBodyInTimedPiecesGivesOneCallbackEach)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"),
                         ByteServer::pause(60), ByteServer::send("0123"),
                         ByteServer::pause(60), ByteServer::send("456789"),
                         ByteServer::silence()});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.pieces, (std::vector<std::string>{"0123", "456789", "<end>"}));
    EXPECT_EQ(status(c), 200);
}

TEST_F(ByteTest, MalformedAnswersGiveTheirStatuses)
{
    struct Case {
        const char *name;
        std::string response;
        XUStatus status;
    } cases[] = {
        {"not HTTP", "ICY 200 OK\r\n\r\n", HTTPC_NOT_HTTP},
        {"short status line", "HTTP/1.1 20\r\n\r\n", HTTPC_BAD_STATUS_LINE},
        {"tiny first line", "OK\r\n\r\n", HTTPC_BAD_STATUS_LINE},
        {"header without colon", "HTTP/1.1 200 OK\r\nBroken header\r\n\r\n",
         HTTPC_BAD_HEADER_LINE},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", HTTPC_BAD_FRAMING},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ByteServer server;
        server.onConnection({ByteServer::readRequest(), ByteServer::send(k.response),
                             ByteServer::silence()});
        HttpClient *c = client();
        optText(c, HTTPOPT_URL, url(server, "/"));
        optInt(c, HTTPOPT_TIMEOUT_MS, 5000);
        EXPECT_EQ(httpcClientExecute(c), k.status);
    }
}

TEST_F(ByteTest, HeaderSplitAcrossManyReads)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(), ByteServer::send("HTTP/1.1 20"),
                         ByteServer::pause(30), ByteServer::send("0 OK\r"), ByteServer::pause(30),
                         ByteServer::send("\nContent-Length: 3\r\n"), ByteServer::pause(30),
                         ByteServer::send("\r\nabc")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.headers, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 3", ""}));
    EXPECT_EQ(seen.body, "abc");
}

TEST_F(ByteTest, ClosesAndSilence)
{
    {
        SCOPED_TRACE("closed before any answer");
        ByteServer server;
        server.onConnection({ByteServer::readRequest(), ByteServer::close()});
        HttpClient *c = client();
        optText(c, HTTPOPT_URL, url(server, "/"));
        EXPECT_EQ(httpcClientExecute(c), HTTPC_CONNECTION_CLOSED);
    }
    {
        SCOPED_TRACE("reset inside the body");
        ByteServer server;
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"),
                             ByteServer::pause(50), ByteServer::reset()});
        HttpClient *c = client();
        Seen seen;
        watch(c, &seen);
        optText(c, HTTPOPT_URL, url(server, "/"));
        /* The reset shows as a socket error or as the end of the stream. */
        XUStatus st = httpcClientExecute(c);
        EXPECT_TRUE(st == HTTPC_CONNECTION_CLOSED || st == HTTPC_READ_POLL_ERROR) << std::hex << st;
        EXPECT_EQ(seen.body, "abc");
        for (const std::string &p : seen.pieces)
            EXPECT_NE(p, "<end>");
    }
    {
        SCOPED_TRACE("reset after a read that filled the buffer");
        /* The read after a full one goes without a poll: the reset must
         * still fail the request as that poll would have. */
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        std::string first = head + std::string(32768 - head.size(), 'x');
        ByteServer server;
        server.onConnection({ByteServer::readRequest(), ByteServer::send(first),
                             ByteServer::pause(20), ByteServer::reset()});
        HttpClient *c = client();
        Seen seen;
        seen.pauseMs = 200; /* the reset is there when the next read comes */
        watch(c, &seen);
        optText(c, HTTPOPT_URL, url(server, "/"));
        EXPECT_EQ(httpcClientExecute(c), HTTPC_READ_POLL_ERROR);
        EXPECT_EQ(seen.body.size(), first.size() - head.size());
        for (const std::string &p : seen.pieces)
            EXPECT_NE(p, "<end>");
    }
    {
        SCOPED_TRACE("body until the close");
        ByteServer server;
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.0 200 OK\r\n\r\nall of "),
                             ByteServer::pause(30), ByteServer::send("it"), ByteServer::close()});
        HttpClient *c = client();
        Seen seen;
        watch(c, &seen);
        optText(c, HTTPOPT_URL, url(server, "/"));
        EXPECT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(seen.body, "all of it");
    }
    {
        SCOPED_TRACE("silence");
        ByteServer server;
        server.onConnection({ByteServer::readRequest(), ByteServer::silence()});
        HttpClient *c = client();
        optText(c, HTTPOPT_URL, url(server, "/"));
        optInt(c, HTTPOPT_TIMEOUT_MS, 300);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(httpcClientExecute(c), HTTPC_TIMEOUT);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_GE(ms, 250);
        EXPECT_LT(ms, 3000);
    }
    {
        SCOPED_TRACE("a body faster than the reader that never ends");
        /* Every read fills the buffer, so the reads follow each other with
         * no wait between them: the deadline must still end the request. */
        ByteServer server;
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"),
                             ByteServer::sendSized(1LL << 40)});
        HttpClient *c = client();
        optText(c, HTTPOPT_URL, url(server, "/"));
        optInt(c, HTTPOPT_TIMEOUT_MS, 300);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(httpcClientExecute(c), HTTPC_TIMEOUT);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count(),
                  3000);
    }
}

TEST_F(ByteTest, NothingListeningFailsTheConnect)
{
    int port;
    {
        ByteServer gone;
        port = gone.port();
    }
    HttpClient *c = client();
    optText(c, HTTPOPT_URL, u16("http://127.0.0.1:" + std::to_string(port) + "/"));
    optInt(c, HTTPOPT_TIMEOUT_MS, 5000);
    EXPECT_EQ(httpcClientExecute(c), HTTPC_CONNECT_FAILED);
}

TEST_F(ByteTest, ConnectionIsKeptAndAStaleOneIsReplaced)
{
    ByteServer server;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
    /* The first connection serves two requests, then the server drops it
     * while it waits in the cache; the third request goes out again on a
     * new connection. */
    server.onConnection({ByteServer::readRequest(), ByteServer::send(answer + "one"),
                         ByteServer::readRequest(), ByteServer::send(answer + "two"),
                         ByteServer::close()});
    server.onConnection({ByteServer::readRequest(), ByteServer::send(answer + "new")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/1"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    optText(c, HTTPOPT_URL, url(server, "/2"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(server.connections(), 1u);
    ASSERT_TRUE(server.waitConnections(1, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); /* the close arrives */
    optText(c, HTTPOPT_URL, url(server, "/3"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.body, "onetwonew");
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_EQ(server.received(1).rfind("GET /3 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(ByteTest, EachRequestStartsFromTheUrlAndPortSetNow)
{
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    ByteServer other;
    other.onConnection({ByteServer::readRequest(), ByteServer::send(answer + "o")});
    ByteServer server;
    server.onConnection(
        {ByteServer::readRequest(),
         ByteServer::send("HTTP/1.1 302 Found\r\nLocation: /landing\r\nContent-Length: 0\r\n\r\n"),
         ByteServer::readRequest(), ByteServer::send(answer + "a"),
         ByteServer::readRequest(), ByteServer::send(answer + "b"),
         ByteServer::readRequest(), ByteServer::send(answer + "c"),
         ByteServer::readRequest(), ByteServer::send(answer + "d")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optInt(c, HTTPOPT_FOLLOW_LOCATION, 1);
    optInt(c, HTTPOPT_MAX_REDIRECTS, 3);
    optText(c, HTTPOPT_URL, url(server, "/start"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    /* the redirect's target was this request's only */
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    /* a URL of the same length */
    optText(c, HTTPOPT_URL, url(server, "/stop!"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    /* the same URL text, another port */
    optInt(c, HTTPOPT_PORT, other.port());
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    optInt(c, HTTPOPT_PORT, 0);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    ASSERT_TRUE(server.waitIdle(2000));
    ASSERT_TRUE(other.waitIdle(2000));
    std::string got = server.received(0), targets;
    for (size_t at = got.find("GET "); at != std::string::npos; at = got.find("GET ", at + 1))
        targets += got.substr(at + 4, got.find(' ', at + 4) - at - 4) + " ";
    EXPECT_EQ(targets, "/start /landing /start /stop! /stop! ");
    EXPECT_EQ(other.received(0).rfind("GET /stop! HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(seen.body, "abcod");
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ByteTest, HeaderTextBeyondAsciiCrossesAsUtf8)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nX-Town: \xc5\x81\xc3\xb3\x64\xc5\xba\r\n"
                                          "Content-Type: text/caf\xc3\xa9\r\n"
                                          "Content-Length: 2\r\n\r\nok")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/"));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"X-Name: \u0141\u00f3d\u017a");
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    ASSERT_TRUE(server.waitIdle(2000));
    EXPECT_NE(server.received(0).find("\r\nX-Name: \xc5\x81\xc3\xb3\x64\xc5\xba\r\n"),
              std::string::npos);
    ASSERT_GE(seen.headers.size(), 2u);
    EXPECT_EQ(seen.headers[1], "X-Town: \\u321\\u243d\\u378"); /* the units, as narrow() shows them */
    XUChar *type = nullptr;
    httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_CONTENT_TYPE, &type);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(std::u16string(type), u"text/caf\u00e9");
    EXPECT_EQ(seen.body, "ok");
}

TEST_F(ByteTest, ASharedCacheServesTwoClients)
{
    ByteServer server;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    server.onConnection({ByteServer::readRequest(), ByteServer::send(answer + "a"),
                         ByteServer::readRequest(), ByteServer::send(answer + "b")});
    ConnCache *cache = sharedCache();
    Seen one, two;
    HttpClient *a = client();
    HttpClient *b = client();
    watch(a, &one);
    watch(b, &two);
    optPtr(a, HTTPOPT_CONNECTION_CACHE, cache);
    optPtr(b, HTTPOPT_CONNECTION_CACHE, cache);
    optText(a, HTTPOPT_URL, url(server, "/"));
    optText(b, HTTPOPT_URL, url(server, "/"));
    ASSERT_EQ(httpcClientExecute(a), XU_OK);
    ASSERT_EQ(httpcClientExecute(b), XU_OK);
    EXPECT_EQ(one.body + two.body, "ab");
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ByteTest, PostSendsItsBodyAfterTheHeader)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")});
    HttpClient *c = client();
    static const char data[] = "name=value";
    optInt(c, HTTPOPT_DATA_SIZE, 10);
    optText(c, HTTPOPT_METHOD_STRING, u"POST");
    optPtr(c, HTTPOPT_UPLOAD_DATA, data);
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"Content-Type: application/x-www-form-urlencoded");
    optText(c, HTTPOPT_URL, url(server, "/form"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 201);
    ASSERT_TRUE(server.waitIdle(2000));
    EXPECT_EQ(server.received(0), "POST /form HTTP/1.1\r\n"
                                  "User-Agent: QEL/9\r\n" +
                                      hostLine(server) +
                                      "Accept: */*\r\n"
                                      "Connection: Keep-Alive\r\n"
                                      "Content-Length: 10\r\n"
                                      "Content-Type: application/x-www-form-urlencoded\r\n"
                                      "\r\n"
                                      "name=value");
    int64_t sent = 0;
    httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_BYTES_SENT, &sent);
    EXPECT_EQ(sent, 10);
}

TEST_F(ByteTest, PutWaitsForContinueAndRetriesWithoutItAfter417)
{
    auto putHeader = [this](const ByteServer &server) {
        return "PUT /put HTTP/1.1\r\n"
               "User-Agent: QEL/9\r\n" +
               hostLine(server) +
               "Accept: */*\r\n"
               "Connection: Keep-Alive\r\n"
               "Content-Length: 5\r\n"
               "Expect: 100-continue\r\n"
               "\r\n";
    };
    static const char data[] = "abcde";
    {
        SCOPED_TRACE("100 Continue");
        ByteServer server;
        /* The header alone: the body must wait for the interim answer. */
        server.onConnection({ByteServer::expect(putHeader(server)),
                             ByteServer::send("HTTP/1.1 100 Continue\r\n\r\n"), ByteServer::read(5),
                             ByteServer::send("HTTP/1.1 204 No Content\r\n\r\n")});
        HttpClient *c = client();
        optText(c, HTTPOPT_METHOD_STRING, u"PUT");
        optInt(c, HTTPOPT_DATA_SIZE, 5);
        optPtr(c, HTTPOPT_UPLOAD_DATA, data);
        optText(c, HTTPOPT_URL, url(server, "/put"));
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3))
            << "the body went out on the 100, not after the wait";
        EXPECT_EQ(status(c), 204);
        ASSERT_TRUE(server.waitIdle(2000));
        EXPECT_EQ(server.received(0), putHeader(server) + "abcde");
        EXPECT_EQ(server.failures(), "");
    }
    {
        SCOPED_TRACE("417");
        ByteServer server;
        server.onConnection({ByteServer::expect(putHeader(server)),
                             ByteServer::send("HTTP/1.1 417 Expectation Failed\r\n"
                                              "Content-Length: 0\r\n\r\n")});
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
        HttpClient *c = client();
        optText(c, HTTPOPT_METHOD_STRING, u"PUT");
        optInt(c, HTTPOPT_DATA_SIZE, 5);
        optPtr(c, HTTPOPT_UPLOAD_DATA, data);
        optText(c, HTTPOPT_URL, url(server, "/put"));
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), 200);
        ASSERT_TRUE(server.waitIdle(2000));
        EXPECT_EQ(server.connections(), 2u);
        EXPECT_EQ(server.received(1).find("Expect:"), std::string::npos);
        EXPECT_EQ(server.received(1).substr(server.received(1).size() - 5), "abcde");
    }
}

TEST_F(ByteTest, CredentialsDoNotFollowARedirectToAnotherHost)
{
    ByteServer other;
    other.onConnection({ByteServer::readRequest(),
                        ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone")});
    ByteServer origin;
    origin.onConnection(
        {ByteServer::readRequest(),
         ByteServer::send("HTTP/1.1 302 Found\r\nLocation: http://localhost:" +
                          std::to_string(other.port()) + "/landing\r\nContent-Length: 5\r\n\r\nmoved")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(origin, "/start"));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"Authorization: Basic dXNlcjpwYXNz\r\nX-Trace: 7");
    optText(c, HTTPOPT_COOKIE, u"sid=secret");
    optText(c, HTTPOPT_OAUTH_BEARER, u"bearer-secret");
    optInt(c, HTTPOPT_FOLLOW_LOCATION, 1);
    optInt(c, HTTPOPT_MAX_REDIRECTS, 3);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.body, "done") << "the 302's own body is not part of the answer";
    ASSERT_TRUE(origin.waitIdle(2000));
    ASSERT_TRUE(other.waitIdle(2000));
    EXPECT_NE(origin.received(0).find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
    EXPECT_NE(origin.received(0).find("Cookie: sid=secret\r\n"), std::string::npos);
    std::string there = other.received(0);
    EXPECT_EQ(there.rfind("GET /landing HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(there.find(hostLine(other, "localhost")), std::string::npos);
    EXPECT_NE(there.find("X-Trace: 7\r\n"), std::string::npos);
    for (const char *secret : {"Authorization", "Cookie", "secret", "dXNlcjpwYXNz"})
        EXPECT_EQ(there.find(secret), std::string::npos) << secret;
    XUChar *effective = nullptr;
    httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_EFFECTIVE_URL, &effective);
    EXPECT_EQ(narrow(effective), "http://localhost:" + std::to_string(other.port()) + "/landing");
}

TEST_F(ByteTest, TlsRequestBytesAreTheSameOverTheEncryptedStream)
{
    ByteServer server(true);
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"),
                         ByteServer::pause(50), ByteServer::send("456789")});
    HttpClient *c = client();
    Seen seen;
    TlsSettings tls;
    tls.values[u"CAFile"] = u16(xupeers::testCerts().caFile);
    watch(c, &seen);
    optPtr(c, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&onSslParm));
    optPtr(c, HTTPOPT_SSLPARMS_USERDATA, &tls);
    optText(c, HTTPOPT_URL, url(server, "/secure", "localhost", true));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.body, "0123456789");
    ASSERT_TRUE(server.waitIdle(2000));
    EXPECT_EQ(server.received(0), "GET /secure HTTP/1.1\r\n"
                                  "User-Agent: QEL/9\r\n" +
                                      hostLine(server, "localhost") +
                                      "Accept: */*\r\n"
                                      "Connection: Keep-Alive\r\n"
                                      "\r\n");
}

TEST_F(ByteTest, RequestsThroughAProxyNameTheWholeUrl)
{
    ByteServer proxy;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
    proxy.onConnection({ByteServer::readRequest(), ByteServer::send(answer + "p1"),
                        ByteServer::readRequest(), ByteServer::send(answer + "p2")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_PROXY, url(proxy, ""));
    optText(c, HTTPOPT_URL, u"http://origin.test/x?y=1");
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    optText(c, HTTPOPT_URL, u"http://origin.test/z");
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.body, "p1p2");
    ASSERT_TRUE(proxy.waitIdle(2000));
    EXPECT_EQ(proxy.connections(), 1u) << "the proxy connection is kept for the next request";
    EXPECT_EQ(proxy.received(0), "GET http://origin.test/x?y=1 HTTP/1.1\r\n"
                                 "User-Agent: QEL/9\r\n"
                                 "Host: origin.test\r\n"
                                 "Accept: */*\r\n"
                                 "Connection: Keep-Alive\r\n"
                                 "Proxy-Connection: Keep-Alive\r\n"
                                 "\r\n"
                                 "GET http://origin.test/z HTTP/1.1\r\n"
                                 "User-Agent: QEL/9\r\n"
                                 "Host: origin.test\r\n"
                                 "Accept: */*\r\n"
                                 "Connection: Keep-Alive\r\n"
                                 "Proxy-Connection: Keep-Alive\r\n"
                                 "\r\n");
}

TEST_F(ByteTest, SwitchingProtocolsEndsTheRequest)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"),
                         ByteServer::silence()});
    HttpClient *c = client();
    optText(c, HTTPOPT_URL, url(server, "/"));
    optInt(c, HTTPOPT_TIMEOUT_MS, 3000);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 101);
}

TEST_F(ByteTest, RepeatedRequestsDoNotGrowMemory)
{
    ByteServer server;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                               "Location: /here\r\nContent-Length: 2\r\n\r\nok";
    ByteServer::Script script;
    for (int i = 0; i < 8; ++i) {
        script.push_back(ByteServer::readRequest());
        script.push_back(ByteServer::send(answer));
    }
    server.onConnection(script);
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/p?q=1"));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"X-A: 1");
    size_t after[8] = {};
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(httpcClientExecute(c), XU_OK) << i;
        XUChar *t = nullptr;
        httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_CONTENT_TYPE, &t);
        httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_REDIRECT_URL, &t);
        httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_EFFECTIVE_URL, &t);
        after[i] = xuKernelLiveBlocks(h);
    }
    EXPECT_EQ(after[7], after[2]) << "blocks kept per request";
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ByteTest, ChallengesWithoutASchemeAreTheAnswer)
{
    for (int code : {401, 407}) {
        SCOPED_TRACE(code);
        ByteServer server;
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.1 " + std::to_string(code) +
                                              " Denied\r\nWWW-Authenticate: Basic realm=x\r\n"
                                              "Content-Length: 2\r\n\r\nno")});
        HttpClient *c = client();
        Seen seen;
        watch(c, &seen);
        optText(c, HTTPOPT_URL, url(server, "/"));
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), code);
        EXPECT_EQ(seen.body, "no");
        XUChar *reason = nullptr;
        httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_STATUS_TEXT, &reason);
        EXPECT_EQ(narrow(reason), "Denied");
    }
}

TEST_F(ByteTest, AFailedRequestDoesNotSpoilTheNext)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nab"),
                         ByteServer::close()});
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/"));
    EXPECT_EQ(httpcClientExecute(c), HTTPC_CONNECTION_CLOSED);
    Seen next;
    optPtr(c, HTTPOPT_DATA_USERDATA, &next);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(next.body, "ok");
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(server.connections(), 2u) << "the broken connection was not reused";
}

TEST_F(ByteTest, BlockingTransfersStillEndAtTheDeadline)
{
    ByteServer server;
    server.onConnection({ByteServer::silence()});
    std::string big(16 << 20, 'x');
    HttpClient *c = client();
    uint8_t on = 1;
    opt(c, HTTPOPT_BLOCKING, &on);
    optText(c, HTTPOPT_METHOD_STRING, u"POST");
    int64_t size = static_cast<int64_t>(big.size());
    opt(c, HTTPOPT_DATA_SIZE64, &size);
    optPtr(c, HTTPOPT_UPLOAD_DATA, big.data());
    optInt(c, HTTPOPT_TIMEOUT_MS, 500);
    optText(c, HTTPOPT_URL, url(server, "/"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(httpcClientExecute(c), HTTPC_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(ByteTest, WireDumpsShowTrafficButNoSecrets)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nSet-Cookie: sid=from-server\r\n"
                                          "Content-Length: 2\r\n\r\nok")});
    Loggerp wire = logGetLogger(h->logFacility, u"App.xu.HTTPC.wire", 17);
    wire->logSetLevel(wire, XU_LOG_TRACE);
    XULogAppender *app = xuKernelCaptureAppender(h, u"App.xu.HTTPC.wire", 17);
    HttpClient *c = client();
    optText(c, HTTPOPT_URL, url(server, "/p?token=in-the-url"));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"Authorization: Bearer header-secret");
    optText(c, HTTPOPT_COOKIE, u"sid=cookie-secret");
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    std::string sent, received;
    dumped(app, &sent, &received);
    EXPECT_EQ(sent.rfind("GET /p?", 0), 0u) << sent;
    EXPECT_NE(received.find("HTTP/1.1 200 OK"), std::string::npos) << received;
    EXPECT_NE(sent.find("*******"), std::string::npos);
    for (const char *secret : {"in-the-url", "header-secret", "cookie-secret", "from-server"}) {
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret << " in\n" << sent;
        EXPECT_EQ(received.find(secret), std::string::npos) << secret << " in\n" << received;
    }
}

/* The wire dump of a response whose secret lines and redirect target are
 * cut between two reads: no byte of a secret reaches the log, which still
 * shows the rest of the exchange. */
TEST_F(ByteTest, SecretsCutBetweenReadsStayOutOfTheWireDump)
{
    XULogAppender *wire = xutest::captureLogger(h, u"App.xu.HTTPC.wire", XU_LOG_TRACE);
    ByteServer server;
    const std::string z(24, 'Z');
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 302 Found\r\nSet-Coo"), ByteServer::pause(40),
                         ByteServer::send("kie: sid=" + z.substr(0, 10)), ByteServer::pause(40),
                         ByteServer::send(z.substr(10) + "\r\nWWW-Authenticate: Negotiate " + z +
                                          "\r\nLocation: http://u:" + z + "@elsewhere.test/p?t="),
                         ByteServer::pause(40),
                         ByteServer::send(z + "\r\nContent-Length: 4\r\n\r\nbody")});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server, "/start?token=" + z));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u16("Cookie: a=" + z));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 302);
    EXPECT_EQ(seen.body, "body");
    std::string sent, received;
    dumped(wire, &sent, &received);
    EXPECT_EQ(sent.find('Z'), std::string::npos) << sent;
    EXPECT_EQ(received.find('Z'), std::string::npos) << received;
    for (const char *shown : {"HTTP/1.1 302 Found\r\nSet-Cookie: *******",
                              "\r\nWWW-Authenticate: *******\r\n",
                              "\r\nLocation: http://*******@elsewhere.test/p?*******"})
        EXPECT_NE(received.find(shown), std::string::npos) << shown << " in\n" << received;
    EXPECT_NE(sent.find("GET /start?******* HTTP/1.1\r\n"), std::string::npos) << sent;
}

/* The client's own logs, traced in full over a redirect with cookies: no
 * query, password or secret value of a URL or a header line appears. */
TEST_F(ByteTest, LogsShowNoQueryPasswordOrSecretValue)
{
    XULogAppender *main = xutest::captureLogger(h, u"App.xu.HTTPC", XU_LOG_TRACE);
    XULogAppender *jarLog = xutest::captureLogger(h, u"App.xu.HTTPC.Cookie", XU_LOG_TRACE);
    ByteServer server;
    server.onConnection(
        {ByteServer::readRequest(),
         ByteServer::send("HTTP/1.1 302 Found\r\nLocation: /next?t=SECRET-IN-LOCATION\r\n"
                          "Set-Cookie: sid=SECRET-COOKIE; Path=/\r\nContent-Length: 0\r\n\r\n"),
         ByteServer::readRequest(),
         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    CookieJar *jar = inst->httpcCreateCookieJar(inst, nullptr, nullptr);
    ASSERT_NE(jar, nullptr);
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optPtr(c, HTTPOPT_COOKIE_JAR, jar);
    optInt(c, HTTPOPT_FOLLOW_LOCATION, 1);
    optInt(c, HTTPOPT_MAX_REDIRECTS, 1);
    optText(c, HTTPOPT_URL,
            u16("http://u:SECRET-PASSWORD@127.0.0.1:" + std::to_string(server.port()) +
                "/start?q=SECRET-QUERY"));
    optText(c, HTTPOPT_PROXY, u"http://p:SECRET-PROXY@[not a host");
    optPtr(c, HTTPOPT_PROXY, nullptr);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.body, "ok");
    optText(c, HTTPOPT_URL, u"http://u:SECRET-BAD@[no uri");
    EXPECT_NE(httpcClientExecute(c), XU_OK);
    httpcClientDestroy(c);
    clients.pop_back();
    reinterpret_cast<CookieJarOps *>(jar)->generic.destroy(jar);
    std::string all;
    for (XULogAppender *app : {main, jarLog}) {
        for (size_t i = 0; i < xuKernelRecordCount(app); ++i) {
            std::string line = narrow(xuKernelRecord(app, i)->text);
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
            all += line + "\n";
        }
    }
    for (const char *shown : {"Setting URL to http://*******@127.0.0.1:", "/start?*******",
                              "Setting proxy to http://*******@[not a host",
                              "Issue another request to http://127.0.0.1:", "/next?*******",
                              "Could not create URI for", "path=/start?*******"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown;
}

/* Framing read as RFC 9112 asks of a client: chunked wins over a length
 * (and the connection goes with that answer), an obsolete folded line joins
 * its field with one blank, a CR inside a line fails the answer. */
TEST_F(ByteTest, AmbiguousFramingAndFoldedLines)
{
    struct Case {
        const char *name;
        std::vector<std::string> pieces; /* sent with a pause between */
        XUStatus result;
        std::string body, contentType;
        size_t connections; /* after a second request */
    } cases[] = {
        {"length and chunked",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
          "5\r\nhello\r\n0\r\n\r\n"},
         XU_OK, "hello", "", 2},
        {"a folded field",
         {"HTTP/1.1 200 OK\r\nContent-Type: text/plain;\r\n \t charset=utf-8\r\n"
          "Content-Length: 2\r\n\r\nok"},
         XU_OK, "ok", "text/plain; charset=utf-8", 1},
        {"folded across two reads",
         {"HTTP/1.1 200 OK\r\nContent-Type: text/plain;\r\n", "\tcharset=utf-8\r\n",
          "Content-Length: 2\r\n\r\nok"},
         XU_OK, "ok", "text/plain; charset=utf-8", 1},
        {"a fold with no field", {"HTTP/1.1 200 OK\r\n  stray\r\nContent-Length: 0\r\n\r\n"},
         HTTPC_BAD_HEADER_LINE, "", "", 2},
        {"a bare CR", {"HTTP/1.1 200 OK\r\nX-A: a\rContent-Length: 0\r\n\r\n"},
         HTTPC_BAD_HEADER_LINE, "", "", 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ByteServer server;
        ByteServer::Script first{ByteServer::readRequest()};
        for (const std::string &p : k.pieces) {
            first.push_back(ByteServer::send(p));
            first.push_back(ByteServer::pause(30));
        }
        first.push_back(ByteServer::readRequest());
        first.push_back(ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2"));
        server.onConnection(first);
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2")});
        HttpClient *c = client();
        Seen seen;
        watch(c, &seen);
        optText(c, HTTPOPT_URL, url(server, "/"));
        optInt(c, HTTPOPT_TIMEOUT_MS, 5000);
        EXPECT_EQ(httpcClientExecute(c), k.result);
        EXPECT_EQ(seen.body, k.body);
        if (k.result == XU_OK) {
            XUChar *type = nullptr;
            httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_CONTENT_TYPE, &type);
            EXPECT_EQ(type != nullptr ? narrow(type) : std::string(), k.contentType);
        }
        Seen again;
        watch(c, &again);
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(again.body, "2");
        EXPECT_EQ(server.connections(), k.connections);
    }
}

/* An upload source with nothing yet (0 bytes, status 0) is asked again;
 * one that never has anything ends the request at its deadline. */
struct LateSource {
    int empties;
    int calls = 0;
};
XUStatus lateRead(void *ud, void *buffer, size_t *length)
{
    auto *s = static_cast<LateSource *>(ud);
    ++s->calls;
    if (s->empties > 0) {
        --s->empties;
        *length = 0;
        return XU_OK;
    }
    std::memcpy(buffer, "hello", 5);
    *length = 5;
    return HTTPC_END_OF_DATA;
}

TEST_F(ByteTest, AnUploadSourceWithNothingYetIsAskedAgainUntilTheDeadline)
{
    for (int empties : {3, 1 << 30}) {
        SCOPED_TRACE(empties);
        ByteServer server;
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
        LateSource src{empties};
        HttpClient *c = client();
        optText(c, HTTPOPT_URL, url(server, "/up"));
        optText(c, HTTPOPT_METHOD_STRING, u"POST");
        optInt(c, HTTPOPT_DATA_SIZE, 5);
        optPtr(c, HTTPOPT_READ_FUNC, reinterpret_cast<const void *>(&lateRead));
        optPtr(c, HTTPOPT_READ_USERDATA, &src);
        optInt(c, HTTPOPT_TIMEOUT_MS, 400);
        auto t0 = std::chrono::steady_clock::now();
        XUStatus st = httpcClientExecute(c);
        if (empties == 3) {
            EXPECT_EQ(st, XU_OK);
            EXPECT_EQ(src.calls, 4);
            ASSERT_TRUE(server.waitIdle(2000));
            std::string got = server.received(0);
            EXPECT_EQ(got.substr(got.size() - 5), "hello");
        } else {
            EXPECT_EQ(st, HTTPC_TIMEOUT);
            EXPECT_GT(src.calls, 3) << "asked again while time was left";
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        }
    }
}

} // namespace
} // namespace e2e

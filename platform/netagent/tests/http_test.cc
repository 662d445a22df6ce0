/*
 * http_test.cc - the HTTP side of the loaded "netagent" extension: exact
 * request bytes and body framings against the byte-level server, response
 * framings and bad answers, refused request texts, time-outs, the cancel
 * event, 100-continue, TLS verification against nginx, the Basic-auth
 * proxy, header lists, and the response-head parser.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netagent.h"
#include "response_head.h"
#include "xuitcp.h"
#include "xubyteserver.h"
#include "xupeers.h"
#include "xuproxy.h"
#include "xutest.h"

namespace {

using xupeers::ByteServer;

// Drives the loaded extension through its function table against local peers (a scripted byte
// server, nginx and a proxy) and compares the bytes sent and the answers read. The helpers build
// on one another: connect() makes a connection and records it, get() sends a request and hands
// over to answer(), which gathers head and body into an Answer. Connections belong to the fixture,
// while option objects and header lists are destroyed by the test that made them. The last test
// needs no fixture, as it calls the response-head parser directly.
class HttpTest : public xutest::ExtensionTest {
protected:
    HttpTest() : ExtensionTest(u"netagent", "http test") {}
    void TearDown() override
    {
        // The connections go before the event: a test that an ASSERT ended early may have left the
        // event set on one of them.
        for (HTConnection *c : conns)
            c->generic.destroy(c);
        if (cancel != nullptr)
            xutEventDestroy(cancel);
        ExtensionTest::TearDown();
    }

    NetAgentExt *agent() const { return static_cast<NetAgentExt *>(ext); }

    /* A connection destroyed by the fixture. */
    HTConnection *connect(const char *host, uint16_t port, bool tls = false,
                          HTOptions *options = nullptr, uint32_t timeoutMs = 5000)
    {
        HTConnection *c = nullptr;
        EXPECT_EQ(agent()->htConnectHost(agent(), pool, host, port, tls ? 1 : 0, options, &c),
                  XU_OK);
        // Only a connection that was really made is recorded, so TearDown needs no NULL check.
        // Making one does not open it yet; that happens with the first request, so the time-out
        // set here covers the opening too.
        if (c != nullptr) {
            c->timeout = timeoutMs;
            conns.push_back(c);
        }
        return c;
    }

    // The caller destroys the object, and may do so right after connect(), before the connection
    // opens.
    HTOptions *options(const std::vector<std::pair<const char *, std::string>> &settings)
    {
        HTOptions *o = agent()->htCreateOptions(agent(), pool);
        EXPECT_NE(o, nullptr);
        for (const auto &s : settings)
            EXPECT_EQ(agent()->htSetOption(o, s.first, s.second.c_str()), XU_OK) << s.first;
        return o;
    }

    // Lengths come from strlen, so a text with a NUL inside cannot pass through here; the test of
    // refused texts calls htHeadersSetText itself for that reason.
    HTHeaderList *headers(const std::vector<std::pair<const char *, const char *>> &items)
    {
        HTHeaderList *l = nullptr;
        EXPECT_EQ(agent()->htCreateHeaders(agent(), pool, 1, &l), XU_OK);
        for (const auto &i : items)
            EXPECT_EQ(agent()->htHeadersSetText(l, i.first, std::strlen(i.first), i.second,
                                                std::strlen(i.second)),
                      XU_OK);
        return l;
    }

    // The status starts as a failure, so an Answer that was not filled in cannot pass for a good
    // one. It holds the first failure of sending, reading the head or reading the body; in the
    // last case the fields of the head are filled all the same.
    struct Answer {
        XUStatus status = XU_FAILED;
        int http = 0;
        uint32_t code = 0;
        std::string reason;
        std::string body;
        std::string contentType;
    };

    /* Reads the response head and, unless told not to, the whole body. */
    Answer answer(HTConnection *c, bool body = true)
    {
        Answer a;
        HTHeaderList *h = nullptr;
        HTResponseStatus rs{};
        a.status = agent()->htReadResponse(c, &h, &rs);
        if (a.status != XU_OK)
            return a;
        a.http = static_cast<int>(rs.httpStatus);
        a.code = rs.code;
        a.reason = rs.errorText != nullptr ? rs.errorText : "";
        HTHeaderValue *v = nullptr;
        // The 12 counts the UTF-16 units of the name. An answer without this header is no error
        // and leaves contentType empty. The value is copied out before the list is destroyed
        // below.
        if (agent()->htHeadersGet(h, u"content-type", 12, &v) == XU_OK)
            a.contentType.assign(v->stg, static_cast<size_t>(v->len));
        agent()->htHeadersDestroy(h);
        if (body) {
            void *bytes = nullptr;
            size_t n = 0;
            XUStatus st = agent()->htReadBody(c, pool, &bytes, &n);
            // XU_ENDOFDATA means that there are no body bytes, as after HEAD or a 204, so it
            // leaves status at XU_OK and body empty. Bytes that do come are allocated from the
            // pool and are released here after the copy.
            if (st == XU_OK) {
                a.body.assign(static_cast<char *>(bytes), n);
                xumRelease(pool, bytes);
            } else if (st != XU_ENDOFDATA) {
                a.status = st;
            }
        }
        return a;
    }

    /* One request without body and its whole answer. */
    Answer get(HTConnection *c, const char *path, HTHeaderList *h = nullptr)
    {
        // A request that could not be sent gives an Answer with that status and nothing else, so a
        // test checks one field whether the opening, the sending or the reading failed.
        XUStatus st = agent()->htSendRequest(c, "GET", path, nullptr, h, 0);
        if (st != XU_OK) {
            Answer a;
            a.status = st;
            return a;
        }
        return answer(c);
    }

    // Holds what connect() made, and also connections a test made another way and added itself.
    std::vector<HTConnection *> conns;
    XUEventh cancel = nullptr;
};

// The Content-Length lets the client finish after two bytes without waiting for the server to
// close.
constexpr const char *kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Each case gets a server of its own and the exact bytes it must receive. Among them are the
// defaults the extension fills in: a Host line with the port unless the caller gives one in any
// letter case, and a body framing when the caller names no length.
TEST_F(HttpTest, RequestsGoOutAsWritten)
{
    const struct {
        const char *what;
        const char *method;
        const char *path;
        const char *third;
        std::vector<std::string> body; /* NULL-ended with an empty piece */
        std::vector<std::pair<const char *, const char *>> headers;
        const char *wire;
    } cases[] = {
        {"plain GET with a query", "GET", "/a/b", "x=1&y=2", {}, {{"Accept", "*/*"}},
         "GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"a Host of the caller's", "GET", nullptr, nullptr, {}, {{"host", "example.test"}},
         "GET / HTTP/1.1\r\nhost: example.test\r\n\r\n"},
        {"a counted body", "PUT", "/p", nullptr, {"abc", "de"}, {{"Content-Length", "5"}},
         "PUT /p HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Length: 5\r\n\r\nabcde"},
        {"a body without length goes chunked", "POST", "/c", nullptr, {"hello", "", "world!"}, {},
         "POST /c HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n6\r\nworld!\r\n0\r\n\r\n"},
        {"a POST without body announces none", "POST", "/e", nullptr, {}, {},
         "POST /e HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto &c : cases) {
        ByteServer server;
        std::string wire = c.wire;
        // The port is known only once the server exists, so it is put into the expected text here.
        // The case with the caller's own Host has no placeholder and stays as written.
        size_t at = wire.find("PORT");
        if (at != std::string::npos)
            wire.replace(at, 4, std::to_string(server.port()));
        server.onConnection({ByteServer::expect(wire), ByteServer::send(kOk)});
        HTConnection *conn = connect("127.0.0.1", server.port());
        HTHeaderList *h = headers(c.headers);
        // A NULL path goes out as "/", and the third text follows the path after a question mark:
        // "/a/b" with "x=1&y=2" becomes "/a/b?x=1&y=2".
        ASSERT_EQ(agent()->htSendRequest(conn, c.method, c.path, c.third, h, 0), XU_OK) << c.what;
        // Each piece is one call. In the chunked case "hello" and "world!" become chunks of 5 and
        // 6 bytes, and the empty piece between them must produce nothing, because a chunk of size
        // 0 would end the body early.
        for (const std::string &piece : c.body)
            EXPECT_EQ(agent()->htSendData(conn, piece.data(), piece.size()), XU_OK) << c.what;
        // Asking for the answer also ends the body. The two POST cases without a length start with
        // like calls and differ only in whether data follows, so the choice between "chunked" and
        // "Content-Length: 0" cannot be made before this point.
        Answer a = answer(conn);
        EXPECT_EQ(a.status, XU_OK) << c.what;
        EXPECT_EQ(a.body, "ok") << c.what;
        agent()->htHeadersDestroy(h);
        // The server's record is compared after it has gone idle, so that it holds the whole
        // request.
        EXPECT_TRUE(server.waitIdle(5000));
        EXPECT_EQ(server.failures(), "") << c.what;
        EXPECT_EQ(server.received(0), wire) << c.what;
    }
}

TEST_F(HttpTest, ACountedBodyRefusesBytesBeyondItsLength)
{
    ByteServer server;
    server.onConnection({ByteServer::expect("POST / HTTP/1.1\r\nHost: 127.0.0.1:" +
                                            std::to_string(server.port()) +
                                            "\r\nContent-Length: 3\r\n\r\nabc"),
                         ByteServer::send(kOk)});
    HTConnection *conn = connect("127.0.0.1", server.port());
    HTHeaderList *h = headers({{"Content-Length", "3"}});
    ASSERT_EQ(agent()->htSendRequest(conn, "POST", "/", nullptr, h, 0), XU_OK);
    // Four bytes against a length of three are refused as a whole. None of them may go out and the
    // count must stay at three, or the next call would not fit and the server would not see
    // exactly "abc".
    EXPECT_EQ(agent()->htSendData(conn, "abcd", 4), XU_ARGERROR);
    EXPECT_EQ(agent()->htSendData(conn, "abc", 3), XU_OK);
    EXPECT_EQ(answer(conn).body, "ok");
    agent()->htHeadersDestroy(h);
    EXPECT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.failures(), "");
}

// The server has no script because no connection may reach it. Texts are tried in two places: the
// request line, checked by htSendRequest, and header names and values, checked when they are set
// on a list.
TEST_F(HttpTest, LineBreaksInRequestTextsAreRefusedBeforeAnythingIsSent)
{
    ByteServer server;
    HTConnection *conn = connect("127.0.0.1", server.port());
    const struct {
        const char *method;
        const char *path;
        const char *third;
    } texts[] = {
        {"GET", "/a\r\nX-Evil: 1", nullptr},
        {"GET", "/a\nb", nullptr},
        {"GET", "/", "q=1\r\n\r\nGET /other"},
        {"GET\r\n", "/", nullptr},
        {"GE T", "/", nullptr},
        {"", "/", nullptr},
    };
    for (const auto &t : texts)
        EXPECT_EQ(agent()->htSendRequest(conn, t.method, t.path, t.third, nullptr, 0), XU_ARGERROR)
            << t.path;
    // The explicit length keeps the NUL inside the string; built from the literal alone, it would
    // end after "/a" and be a valid value.
    std::string nul("/a\0b", 4);
    HTHeaderList *h = headers({});
    for (const auto &hv : std::initializer_list<std::pair<std::string, std::string>>{
             {"X-A", "1\r\nX-B: 2"}, {"X-A\n", "1"}, {"X-A", nul}, {"", "1"}})
        EXPECT_EQ(agent()->htHeadersSetText(h, hv.first.data(), hv.first.size(), hv.second.data(),
                                            hv.second.size()),
                  XU_ARGERROR)
            << hv.first;
    XUString value{};
    value.stg = const_cast<XUChar *>(reinterpret_cast<const XUChar *>(u"v\r\nX: y"));
    // Seven units: v, CR, LF, X, the colon, the blank and y. The wide setter has to refuse the
    // line break just as the narrow one does.
    value.len = 7;
    EXPECT_EQ(agent()->htHeadersSet(h, u"X-A", 3, &value), XU_ARGERROR);
    agent()->htHeadersDestroy(h);
    // A refused request must not even open the connection, so the server has counted none and the
    // state is still the first one.
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_EQ(conn->state, static_cast<uint32_t>(HT_STATE_NEW));
}

TEST_F(HttpTest, ResponseBodiesInEveryFraming)
{
    // In the chunked case the sizes are hexadecimal: 3 gives "abc" and A gives ten digits, 13
    // bytes in all. The extension after the semicolon and the trailer line must not show up in the
    // body. The HEAD case announces 99 bytes that do not follow, so waiting for them would fail.
    const struct {
        const char *what;
        const char *method;
        std::string response;
        int http;
        std::string body;
    } cases[] = {
        {"counted", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"chunked with an extension and a trailer", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n"
         "A\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n",
         200, "abc0123456789"},
        {"up to the close, HTTP/1.0", "GET", "HTTP/1.0 200 OK\r\n\r\nuntil the end", 200,
         "until the end"},
        {"no body for HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", 200, ""},
        {"no body for 204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        {"an interim answer is skipped", "GET",
         "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         404, "gone"},
        {"bare LF line ends", "GET", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", 200, "hi"},
    };
    for (const auto &c : cases) {
        ByteServer server;
        server.onConnection({ByteServer::readRequest(), ByteServer::send(c.response)});
        HTConnection *conn = connect("127.0.0.1", server.port());
        ASSERT_EQ(agent()->htSendRequest(conn, c.method, "/", nullptr, nullptr, 0), XU_OK);
        Answer a = answer(conn);
        EXPECT_EQ(a.status, XU_OK) << c.what;
        EXPECT_EQ(a.http, c.http) << c.what;
        // The code is 0 for 200 alone; another status is wrapped by HT_HTTP_STATUS, even a
        // successful one such as 204.
        EXPECT_EQ(a.code, c.http == 200 ? 0u : static_cast<uint32_t>(HT_HTTP_STATUS(c.http)))
            << c.what;
        EXPECT_EQ(a.body, c.body) << c.what;
        void *bytes = nullptr;
        size_t n = 0;
        // answer() has already read the body to its end, so a further read must report the end
        // again instead of waiting for bytes or repeating old ones.
        EXPECT_EQ(agent()->htReadBody(conn, pool, &bytes, &n), XU_ENDOFDATA) << c.what;
    }
}

TEST_F(HttpTest, DataArrivesInPiecesAndTheConnectionIsKept)
{
    ByteServer server;
    // One script for one connection: the first answer is cut after four of its ten body bytes by a
    // pause, and the second request is expected on the same socket.
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"),
                         ByteServer::pause(300), ByteServer::send("456789"),
                         ByteServer::readRequest(), ByteServer::send(kOk)});
    HTConnection *conn = connect("127.0.0.1", server.port());
    ASSERT_EQ(agent()->htSendRequest(conn, "GET", "/one", nullptr, nullptr, 0), XU_OK);
    // Passing false leaves the body unread, so that htReadData can fetch it piece by piece.
    ASSERT_EQ(answer(conn, false).http, 200);
    char buf[100];
    size_t n = 0;
    // A read returns what has arrived and does not wait to fill the buffer: 4 bytes of the 100
    // there is room for.
    ASSERT_EQ(agent()->htReadData(conn, buf, sizeof buf, &n), XU_OK);
    EXPECT_EQ(std::string(buf, n), "0123");
    // Here the buffer is the limit. Three of the remaining six bytes are handed over, and the
    // other three must be kept for the next call.
    ASSERT_EQ(agent()->htReadData(conn, buf, 3, &n), XU_OK);
    EXPECT_EQ(std::string(buf, n), "456");
    ASSERT_EQ(agent()->htReadData(conn, buf, sizeof buf, &n), XU_OK);
    EXPECT_EQ(std::string(buf, n), "789");
    EXPECT_EQ(conn->state, static_cast<uint32_t>(HT_STATE_OPEN));
    // The end of the body is XU_OK with a count of 0 here, unlike htReadBody, which answers
    // XU_ENDOFDATA.
    ASSERT_EQ(agent()->htReadData(conn, buf, sizeof buf, &n), XU_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(get(conn, "/two").body, "ok");
    EXPECT_TRUE(server.waitIdle(5000));
    // One connection for both requests shows that the socket was kept after the first body had
    // been read completely.
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpTest, BadAnswersAndEarlyClosesFail)
{
    // Some cases fail in the head and others in the body; answer() brings both into one status.
    // The last size is a 1 with sixteen zeros in hexadecimal, which is 2 to the power of 64. A
    // 64-bit count would wrap to 0 and look like the final chunk, so it has to be refused.
    const struct {
        const char *what;
        ByteServer::Script script;
        XUStatus status;
    } cases[] = {
        {"not HTTP", {ByteServer::readRequest(), ByteServer::send("SSH-2.0-x\r\n\r\n")},
         HT_BADRESPONSE},
        {"a two-digit status", {ByteServer::readRequest(), ByteServer::send("HTTP/1.1 20 OK\r\n\r\n")},
         HT_BADRESPONSE},
        {"closed before an answer", {ByteServer::readRequest(), ByteServer::close()}, HT_CLOSED},
        {"closed inside the body",
         {ByteServer::readRequest(),
          ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), ByteServer::close()},
         HT_CLOSED},
        {"a bad chunk size",
         {ByteServer::readRequest(),
          ByteServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")},
         HT_BADRESPONSE},
        {"a chunk size beyond 60 bits",
         {ByteServer::readRequest(),
          ByteServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "10000000000000000\r\n")},
         HT_BADRESPONSE},
    };
    for (const auto &c : cases) {
        ByteServer server;
        server.onConnection(c.script);
        HTConnection *conn = connect("127.0.0.1", server.port());
        Answer a = get(conn, "/");
        EXPECT_EQ(a.status, c.status) << c.what;
        // Each of these failures must also leave the connection in the failed state, whichever
        // step met it.
        EXPECT_EQ(conn->state, static_cast<uint32_t>(HT_STATE_FAILED)) << c.what;
    }
}

TEST_F(HttpTest, ASilentServerTimesOutAndTheNextRequestOpensAgain)
{
    ByteServer server;
    // The scripts serve the connections in order: the first stays silent after the request, the
    // second answers.
    server.onConnection({ByteServer::readRequest(), ByteServer::silence()});
    server.onConnection({ByteServer::readRequest(), ByteServer::send(kOk)});
    HTConnection *conn = connect("127.0.0.1", server.port(), false, nullptr, 200);
    EXPECT_EQ(get(conn, "/").status, HT_TIMEOUT);
    EXPECT_EQ(conn->state, static_cast<uint32_t>(HT_STATE_FAILED));
    // A failure drops the transport but not the connection object, which is why the same object
    // can send again below and make the server count a second connection.
    EXPECT_EQ(conn->transport, nullptr);
    Answer a = get(conn, "/");
    EXPECT_EQ(a.status, XU_OK);
    EXPECT_EQ(a.body, "ok");
    EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpTest, TheCancelEventEndsAWait)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(), ByteServer::silence()});
    HTConnection *conn = connect("127.0.0.1", server.port(), false, nullptr, 0);
    XUEventCreateParms parms{};
    cancel = xuEventCreate(h, &parms, nullptr, "test cancel");
    ASSERT_EQ(agent()->htSetCancelEvent(conn, cancel), XU_OK);
    // get() blocks this thread, so the event is posted from another one. The poster first waits
    // until the server has a connection, so that the event does not arrive before the opening has
    // begun.
    std::thread poster([this, &server] {
        server.waitConnections(1, 5000);
        xutEventPost(cancel, 1);
    });
    EXPECT_EQ(get(conn, "/").status, HT_CANCELLED);
    // The thread uses the server and the fixture's event, so it must have ended before either goes
    // away.
    poster.join();
    // NULL takes the event off the connection again.
    EXPECT_EQ(agent()->htSetCancelEvent(conn, nullptr), XU_OK);
}

TEST_F(HttpTest, HundredContinueSendsTheBodyOnlyAfterTheGoAhead)
{
    {
        ByteServer server;
        // The last argument of htSendRequest, 1 here, adds the Expect line after the caller's
        // headers. The caller does not write it itself.
        std::string head = "PUT /up HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                           "\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
        // The order of the steps is the point: the body is expected after the interim answer, and
        // the final answer comes after the body.
        server.onConnection({ByteServer::expect(head), ByteServer::send("HTTP/1.1 100 Continue\r\n\r\n"),
                             ByteServer::expect("body"), ByteServer::send(kOk)});
        HTConnection *conn = connect("127.0.0.1", server.port());
        HTHeaderList *h = headers({{"Content-Length", "4"}});
        ASSERT_EQ(agent()->htSendRequest(conn, "PUT", "/up", nullptr, h, 1), XU_OK);
        EXPECT_EQ(agent()->htSendData(conn, "body", 4), XU_OK);
        EXPECT_EQ(answer(conn).body, "ok");
        agent()->htHeadersDestroy(h);
        EXPECT_TRUE(server.waitIdle(5000));
        EXPECT_EQ(server.failures(), "");
    }
    {
        /* A final answer instead of the go-ahead: the body stays home. */
        ByteServer server;
        server.onConnection({ByteServer::readRequest(),
                             ByteServer::send("HTTP/1.1 417 Expectation Failed\r\n"
                                              "Content-Length: 0\r\n\r\n"),
                             ByteServer::readToClose()});
        HTConnection *conn = connect("127.0.0.1", server.port());
        ASSERT_EQ(agent()->htSendRequest(conn, "POST", "/", nullptr, nullptr, 1), XU_OK);
        // The call succeeds although the bytes are dropped. The final answer that was read in
        // place of the go-ahead is kept, and answer() below returns it.
        EXPECT_EQ(agent()->htSendData(conn, "secret", 6), XU_OK);
        Answer a = answer(conn);
        EXPECT_EQ(a.http, 417);
        // The announced body was not sent, so the connection cannot carry another request and is
        // closed. This is a normal end, hence CLOSED and not FAILED.
        EXPECT_EQ(conn->state, static_cast<uint32_t>(HT_STATE_CLOSED));
        EXPECT_TRUE(server.waitIdle(5000));
        EXPECT_EQ(server.received(0).find("secret"), std::string::npos);
    }
}

TEST_F(HttpTest, NginxOverPlainHttpAndAUrl)
{
    const xupeers::Nginx *n = xupeers::nginx();
    ASSERT_NE(n, nullptr);
    HTConnection *conn = connect("127.0.0.1", n->plainPort);
    Answer a = get(conn, "/hello.txt");
    EXPECT_EQ(a.http, 200);
    EXPECT_EQ(a.body, "hello from nginx\n");
    EXPECT_EQ(a.contentType, "text/plain");
    a = get(conn, "/status/404");
    EXPECT_EQ(a.http, 404);
    EXPECT_EQ(a.code, static_cast<uint32_t>(HT_HTTP_STATUS(404)));
    a = get(conn, "/big.bin");
    // The size is asserted first because the loop below relies on it.
    ASSERT_EQ(a.body.size(), 262144u);
    // The file repeats the values 0 to 250. Steps of 4099 check 64 places, and since 4099 leaves
    // 83 when divided by 251, each place expects a different value: 0, 83, 166 and so on. A lost
    // or shifted block shows unless its size is a multiple of 251.
    for (size_t i = 0; i < a.body.size(); i += 4099)
        ASSERT_EQ(static_cast<uint8_t>(a.body[i]), i % 251) << i;

    HTConnection *byUrl = nullptr;
    std::string url = "http://localhost:" + std::to_string(n->plainPort) + "/data.json";
    ASSERT_EQ(agent()->htConnectURL(agent(), pool, url.c_str(), nullptr, &byUrl), XU_OK);
    // This connection did not come from connect(), so it is recorded for TearDown and given its
    // time-out by hand.
    conns.push_back(byUrl);
    byUrl->timeout = 5000;
    // With a NULL path the request takes the path of the URL, here "/data.json".
    EXPECT_EQ(get(byUrl, nullptr).body, "{\"name\":\"xu\",\"ok\":true}\n");
    // In turn: another scheme, no host, a port above 65535, a colon without a port, and no scheme
    // at all.
    for (const char *bad : {"ftp://x/", "http://", "http://h:99999/", "http://h:/", "h/x"})
        EXPECT_EQ(agent()->htConnectURL(agent(), pool, bad, nullptr, &byUrl), XU_ARGERROR) << bad;
}

TEST_F(HttpTest, TlsVerifiesTheServerUnlessASettingSaysNot)
{
    const xupeers::Nginx *n = xupeers::nginx();
    ASSERT_NE(n, nullptr);
    const std::string ca = xupeers::testCerts().caFile;
    // The cases with "other.test" connect to an address that the certificate does name, so the
    // ServerName setting alone causes the mismatch. Turning off VerifyHost then lets the same
    // connection through while the CA is still checked.
    const struct {
        const char *what;
        const char *host;
        std::vector<std::pair<const char *, std::string>> settings;
        bool ok;
    } cases[] = {
        {"the test CA is not trusted by default", "localhost", {}, false},
        {"SSLCALISTLOC adds the test CA", "localhost", {{"SSLCALISTLOC", ca}}, true},
        {"the address is named in the certificate", "127.0.0.1", {{"SSLCALISTLOC", ca}}, true},
        {"a name the certificate lacks", "127.0.0.1", {{"SSLCALISTLOC", ca}, {"ServerName", "other.test"}},
         false},
        {"the host check turned off", "127.0.0.1",
         {{"SSLCALISTLOC", ca}, {"ServerName", "other.test"}, {"VerifyHost", "0"}}, true},
        {"every check turned off", "localhost", {{"VerifyPeer", "0"}}, true},
    };
    for (const auto &c : cases) {
        HTOptions *o = options(c.settings);
        HTConnection *conn = connect(c.host, n->tlsPort, true, o);
        // The options are gone before get() opens the connection, so the handshake has to work
        // from the connection's own copy of the settings.
        o->generic.destroy(o);
        Answer a = get(conn, "/hello.txt");
        if (c.ok) {
            EXPECT_EQ(a.status, XU_OK) << c.what;
            EXPECT_EQ(a.body, "hello from nginx\n") << c.what;
        } else {
            // A failed check is reported with the socket layer's status, because no HTTP exchange
            // has taken place.
            EXPECT_EQ(a.status, TCP_FAIL) << c.what;
            EXPECT_EQ(conn->state, static_cast<uint32_t>(HT_STATE_FAILED)) << c.what;
        }
    }
    HTOptions *o = agent()->htCreateOptions(agent(), pool);
    EXPECT_EQ(agent()->htSetOption(o, "NoSuchSetting", "1"), XU_ARGERROR);
    o->generic.destroy(o);
}

TEST_F(HttpTest, ThroughTheProxyWithBasicCredentials)
{
    const xupeers::Nginx *n = xupeers::nginx();
    const xupeers::Proxy *p = xupeers::proxy();
    ASSERT_NE(n, nullptr);
    ASSERT_NE(p, nullptr);
    // Each char is widened by itself, which is right for ASCII credentials only.
    std::u16string user(p->user.begin(), p->user.end());
    std::u16string password(p->password.begin(), p->password.end());
    // Makes a fresh connection for each combination, so neither an open socket nor earlier
    // credentials can carry over. The proxy is set after connect() and before the first request
    // opens the connection.
    auto through = [&](uint16_t port, bool tls, int tunnel, const std::u16string &pw) {
        HTOptions *o = options({{"SSLCALISTLOC", xupeers::testCerts().caFile}});
        HTConnection *conn = connect("127.0.0.1", port, tls, o);
        o->generic.destroy(o);
        EXPECT_EQ(agent()->htSetProxy(conn, u"127.0.0.1", p->port,
                                      reinterpret_cast<const XUChar *>(user.c_str()),
                                      reinterpret_cast<const XUChar *>(pw.c_str()), tunnel),
                  XU_OK);
        return get(conn, "/hello.txt");
    };
    Answer a = through(n->plainPort, false, 0, password);
    EXPECT_EQ(a.http, 200);
    EXPECT_EQ(a.body, "hello from nginx\n");
    // The flag asks for a tunnel even for plain HTTP. The TLS case below passes 0 and must work
    // all the same.
    a = through(n->plainPort, false, 1, password);
    EXPECT_EQ(a.body, "hello from nginx\n");
    a = through(n->tlsPort, true, 0, password);
    EXPECT_EQ(a.body, "hello from nginx\n");
    // A plain request is forwarded, so the proxy's refusal arrives as an ordinary response with
    // its HTTP status. For TLS the refusal comes while the tunnel is being set up, before the
    // request can be sent, so it appears as the status of the call.
    int refused = through(n->plainPort, false, 0, u"wrong").http;
    EXPECT_TRUE(refused == 401 || refused == 407) << refused;
    EXPECT_EQ(through(n->tlsPort, true, 0, u"wrong").status, HT_PROXYREFUSED);
}

TEST_F(HttpTest, HeaderListsKeepOrderIgnoreCaseAndCopy)
{
    NetAgentExt *a = agent();
    HTHeaderList *l = headers({{"X-One", "1"}, {"Accept", "a"}});
    XUString two{};
    two.stg = const_cast<XUChar *>(reinterpret_cast<const XUChar *>(u"zwei é"));
    // Six UTF-16 units. Stored as UTF-8 the value takes seven bytes, since the last letter needs
    // two, which is the length checked at the end.
    two.len = 6;
    EXPECT_EQ(a->htHeadersSet(l, u"x-two", 5, &two), XU_OK);
    // The name matches the existing "X-One" in another letter case, so its value is replaced. The
    // entry keeps its place and first spelling, as the list of names below shows.
    EXPECT_EQ(a->htHeadersSetWide(l, "X-ONE", 5, u"eins", 4), XU_OK);
    HTHeaderValue *v = nullptr;
    ASSERT_EQ(a->htHeadersGet(l, u"X-One", 5, &v), XU_OK);
    EXPECT_EQ(std::string(v->stg, v->len), "eins");
    EXPECT_TRUE(v->hdr.isA(v, "XUU8String"));
    ASSERT_EQ(a->htHeadersGet(l, u"X-TWO", 5, &v), XU_OK);
    EXPECT_EQ(std::string(v->stg, v->len), "zwei \xc3\xa9");

    HTHeaderList *copy = nullptr;
    ASSERT_EQ(a->htHeadersClone(l, pool, &copy), XU_OK);
    // A NULL value removes the entry. The copy must still have it, which shows that the two lists
    // share no entries.
    EXPECT_EQ(a->htHeadersSet(l, u"Accept", 6, nullptr), XU_OK);
    EXPECT_EQ(a->htHeadersGet(l, u"accept", 6, &v), XU_NOTFOUND);
    ASSERT_EQ(a->htHeadersGet(copy, u"accept", 6, &v), XU_OK);
    EXPECT_EQ(std::string(v->stg, v->len), "a");

    HTHeaderNames *names = nullptr;
    ASSERT_EQ(a->htHeadersNames(copy, &names), XU_OK);
    HTHeaderList *third = headers({});
    std::string seen;
    // The items of the name list serve as keys for reading from the copy and for setting on a
    // third list, so the bytes of names and values pass through both item calls.
    for (size_t i = 0; i < names->count; ++i) {
        seen += std::string(names->items[i].bytes, names->items[i].length) + ",";
        ASSERT_EQ(a->htHeadersGetItem(copy, &names->items[i], &v), XU_OK);
        EXPECT_EQ(a->htHeadersSetItem(third, &names->items[i], v), XU_OK);
    }
    // Names come in the order they were first set, each in the spelling used then.
    EXPECT_EQ(seen, "X-One,Accept,x-two,");
    names->generic.destroy(names);
    ASSERT_EQ(a->htHeadersGet(third, u"x-two", 5, &v), XU_OK);
    EXPECT_EQ(v->len, 7);
    for (HTHeaderList *x : {l, copy, third})
        EXPECT_EQ(a->htHeadersDestroy(x), XU_OK);
}

TEST(ResponseHead, StatusLineAndHeaderLines)
{
    using nagent::ResponseHead;
    // Two refusals look alike but differ in cause. " : x" starts with a blank, so it counts as a
    // folded line with no header before it, while "No colon here" stops at the first blank, where
    // a colon is due. In "2000" the fourth digit stands where a blank must follow the status.
    const struct {
        const char *head;
        XUStatus status;
        int http;
        const char *reason;
        const char *headers; /* name=value; ... */
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\r\nB:  two words \r\n\r\n", XU_OK, 200, "OK", "A=1;B=two words;"},
        {"HTTP/1.0 404\r\n\r\n", XU_OK, 404, "", ""},
        {"HTTP/1.1 301 Moved For Good\nLocation: /x\n\n", XU_OK, 301, "Moved For Good",
         "Location=/x;"},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n  more\r\n\tand more\r\n\r\n", XU_OK, 200, "OK",
         "A=1 more and more;"},
        {"HTTP/2 200 OK\r\n\r\n", HT_BADRESPONSE, 0, "", ""},
        {"HTTP/1.1 2000 OK\r\n\r\n", HT_BADRESPONSE, 0, "", ""},
        {"HTTP/1.1 2x0 OK\r\n\r\n", HT_BADRESPONSE, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", HT_BADRESPONSE, 0, "", ""},
        {"HTTP/1.1 200 OK\r\n : x\r\n\r\n", HT_BADRESPONSE, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nA: 1\rB: 2\r\n\r\n", HT_BADRESPONSE, 0, "", ""},
        {"HTTP/1.1 200 OK\r\n  folded first\r\n\r\n", HT_BADRESPONSE, 0, "", ""},
    };
    for (const auto &c : cases) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(c.head);
        size_t n = nagent::responseHeadLength(bytes, std::strlen(c.head));
        // The length depends on the empty line alone, so malformed heads are measured in full as
        // well and it is left to the parser to refuse them.
        ASSERT_EQ(n, std::strlen(c.head)) << c.head;
        ResponseHead h;
        ASSERT_EQ(nagent::parseResponseHead(bytes, n, &h), c.status) << c.head;
        // After a refusal the head may be partly filled, so its fields are not compared.
        if (c.status != XU_OK)
            continue;
        EXPECT_EQ(h.status, c.http);
        EXPECT_EQ(h.reason, c.reason);
        std::string all;
        for (const auto &kv : h.headers)
            all += kv.first + "=" + kv.second + ";";
        EXPECT_EQ(all, c.headers) << c.head;
    }
    // These 17 bytes are a status line with one line end. Without the empty line the head is
    // incomplete and the length is 0.
    EXPECT_EQ(nagent::responseHeadLength(reinterpret_cast<const uint8_t *>("HTTP/1.1 200 OK\r\n"),
                                         17),
              0u);
    std::string many = "HTTP/1.1 200 OK\r\n";
    // The bound is inclusive, so 257 lines are made, one above the limit of 256. The whole text is
    // about 1,500 bytes, far below the size limit, so the refusal must come from the count of
    // lines.
    for (size_t i = 0; i <= nagent::kMaxHeaderLines; ++i)
        many += "X: y\r\n";
    many += "\r\n";
    ResponseHead h;
    EXPECT_EQ(nagent::parseResponseHead(reinterpret_cast<const uint8_t *>(many.data()), many.size(),
                                        &h),
              HT_BADRESPONSE);
}

} // namespace

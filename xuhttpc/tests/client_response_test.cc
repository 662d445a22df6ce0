/* Response header lines: status lines, the fields the client acts on,
 * framing it refuses to guess at, the header callback and its options, and
 * lines that arrive split across reads. */
#include <cstring>
#include <functional>

#include "client_support.h"

namespace clienttest {
namespace {

// Feeds raw header bytes to the client's line splitter and checks what it stores, returns and
// reports. Each test calls ready(), which steps the state machine to its connect and puts the
// client on the fixture's fake connection, then feed(), which fills the read buffer itself and
// runs the splitter once. Results are read from the session, the connection record, the client,
// the header callback or the captured log. The fake connection is a single record that ready()
// wipes, so checks on one client's connection must come before the next ready().
class ResponseTest : public ClientTest {
protected:
    HttpClient *ready(const char16_t *url = u"http://h.test/")
    {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, url);
        httpStateReset(c);
        // The loop stops once the next pass would be the connect, so the target is set up but that
        // pass never runs; the fake then takes the place of a real connection.
        while (c->stateMachine->state != HTTPSTATE_CONNECT)
            EXPECT_EQ(httpStateRun(c), XU_OK);
        attachFake(c, &wire);
        httpcResetTransfer(c);
        return c;
    }
    /* Hand bytes to the line splitter as one read. */
    XUStatus feed(HttpClient *c, const std::string &bytes)
    {
        // The copy has no bounds check, so a piece must fit the read buffer; the largest one in
        // these tests is 30000 bytes. Each call starts again at the front of the buffer, so an
        // unfinished line survives to the next call only in what the splitter has saved for
        // itself.
        memcpy(c->readBuffer->data, bytes.data(), bytes.size());
        c->readNext = c->readBuffer->data;
        c->readAvailable = bytes.size();
        return httpcSplitHeaderLines(c);
    }
    FakeWire wire;
};

TEST_F(ResponseTest, StatusLines)
{
    // A reason of "(null)" is how u8() shows a null pointer, so those rows demand that no phrase
    // is stored, not an empty one. Version numbers are compared only for accepted lines. The rows
    // also fix which error applies: another protocol name, or HTTP in lower case, is
    // HTTPC_NOT_HTTP, while a line too short to tell or with a malformed code is
    // HTTPC_BAD_STATUS_LINE.
    struct Case {
        const char *raw;
        XUStatus result;
        int status, major, minor;
        const char *reason;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", XU_OK, 200, 1, 0, "OK"},
        {"HTTP/1.1 204\r\n", XU_OK, 204, 1, 1, "(null)"},
        {"HTTP/1.1 404 Not Found\n", XU_OK, 404, 1, 1, "Not Found"},
        {"ICY 200 OK\r\n", HTTPC_NOT_HTTP, 0, 0, 0, "(null)"},
        {"http/1.1 200 OK\r\n", HTTPC_NOT_HTTP, 0, 0, 0, "(null)"},
        {"X\r\n", HTTPC_BAD_STATUS_LINE, 0, 0, 0, "(null)"},
        {"XY\r\n", HTTPC_BAD_STATUS_LINE, 0, 0, 0, "(null)"},
        {"HTTP/1.1 20\r\n", HTTPC_BAD_STATUS_LINE, 0, 0, 0, "(null)"},
        {"HTTP/1.1200 OK\r\n", HTTPC_BAD_STATUS_LINE, 0, 0, 0, "(null)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.raw);
        HttpClient *c = ready();
        EXPECT_EQ(feed(c, k.raw), k.result);
        // Checked for refused lines too: they must leave the status code at 0.
        EXPECT_EQ(c->session->statusCode, k.status);
        if (k.result == XU_OK) {
            EXPECT_EQ(c->session->responseVersionMajor, k.major);
            EXPECT_EQ(c->session->responseVersionMinor, k.minor);
        }
        EXPECT_EQ(u8(c->session->reasonPhrase), k.reason);
    }
}

TEST_F(ResponseTest, FieldsTheClientActsOn)
{
    // The fields sit between a fixed HTTP/1.1 status line and the blank line. A null check means
    // that only the returned status matters.
    struct Case {
        const char *name;
        const char *fields;
        XUStatus result;
        std::function<void(HttpClient *)> check;
    } cases[] = {
        {"close in any case", "Connection: Close\r\n", XU_OK,
         [](HttpClient *c) { EXPECT_EQ(c->conn->dead, 1); }},
        {"close among others is not close", "Connection: close, TE\r\n", XU_OK,
         [](HttpClient *c) { EXPECT_EQ(c->conn->dead, 0); }},
        {"keep-alive clears close", "Connection: close\r\nProxy-Connection: keep-alive\r\n",
         XU_OK, [](HttpClient *c) { EXPECT_EQ(c->conn->dead, 0); }},
        {"chunked", "Transfer-Encoding: chunked\r\n", XU_OK,
         [](HttpClient *c) { EXPECT_EQ(c->session->chunkedResponse, 1); }},
        {"gzip then chunked is chunked and gzip", "Transfer-Encoding: gzip, chunked\r\n", XU_OK,
         [](HttpClient *c) {
             // The last transfer coding decides the framing, and the gzip before it lands in
             // contentCoding, the same field that Content-Encoding fills in the next row.
             EXPECT_EQ(c->session->chunkedResponse, 1);
             EXPECT_EQ(c->session->contentCoding, HTTPC_CODING_GZIP);
         }},
        {"content coding first does not hide chunked",
         "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", XU_OK,
         [](HttpClient *c) {
             EXPECT_EQ(c->session->chunkedResponse, 1);
             EXPECT_EQ(c->session->contentCoding, HTTPC_CODING_GZIP);
         }},
        {"a last coding that is not chunked", "Transfer-Encoding: gzip\r\n", HTTPC_BAD_CODING,
         [](HttpClient *c) { EXPECT_EQ(c->conn->dead, 1); }},
        {"length", "Content-Length: 10\r\n", XU_OK,
         [](HttpClient *c) {
             EXPECT_EQ(c->session->contentLength, 10);
             EXPECT_EQ(c->session->contentLengthGiven, 1);
         }},
        {"negative length", "Content-Length: -1\r\n", HTTPC_BAD_FRAMING,
         [](HttpClient *c) { EXPECT_EQ(c->conn->dead, 1); }},
        {"length with trailing text", "Content-Length: 12abc\r\n", HTTPC_BAD_FRAMING,
         [](HttpClient *c) { EXPECT_EQ(c->conn->dead, 1); }},
        {"two lengths that disagree", "Content-Length: 5\r\nContent-Length: 6\r\n",
         HTTPC_BAD_FRAMING, [](HttpClient *c) { EXPECT_EQ(c->conn->dead, 1); }},
        {"two lengths that agree", "Content-Length: 5\r\nContent-Length: 5 \r\n", XU_OK,
         [](HttpClient *c) { EXPECT_EQ(c->session->contentLength, 5); }},
        {"location, type and server", "Location: /next\r\nContent-Type: text/plain\r\nServer: x\r\n",
         XU_OK,
         [](HttpClient *c) {
             EXPECT_EQ(u8(c->session->location), "/next");
             EXPECT_EQ(u8(c->session->contentType), "text/plain");
         }},
        {"keep-alive limits", "Keep-Alive: timeout=5, max=100\r\n", XU_OK,
         [](HttpClient *c) {
             // The clock is read after the header was parsed, so the expiry can be at most now +
             // 5000. Parsed at 1000 and checked at 1003, for example, it is 6000, which lies
             // within 5003 to 6003. The lower bound leaves a slow run up to a second.
             uint64_t now = httpcNowMs(c);
             EXPECT_LE(c->conn->keepAliveExpiry, now + 5000);
             EXPECT_GT(c->conn->keepAliveExpiry, now + 4000);
             EXPECT_EQ(c->conn->requestsLeft, 100u);
         }},
        {"keep-alive max only", "Keep-Alive: max=3\r\n", XU_OK,
         [](HttpClient *c) {
             // With no timeout given the expiry stays 0, so 0 stands for no time limit, not for
             // one already passed.
             EXPECT_EQ(c->conn->keepAliveExpiry, 0u);
             EXPECT_EQ(c->conn->requestsLeft, 3u);
         }},
        {"a line without a colon", "NoColonHere\r\n", HTTPC_BAD_HEADER_LINE, nullptr},
        {"content range must read", "Content-Range: bytes 99999999999999999999-\r\n",
         XU_ARGERROR, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        HttpClient *c = ready();
        // HTTP/1.1 keeps the connection by default, so a dead connection here comes from the row's
        // fields and not from the version.
        EXPECT_EQ(feed(c, std::string("HTTP/1.1 200 OK\r\n") + k.fields + "\r\n"), k.result);
        if (k.check)
            k.check(c);
    }
}

TEST_F(ResponseTest, Http10ClosesUnlessAskedToKeepTheConnection)
{
    HttpClient *c = ready();
    // The zero length frames the response completely, so only the version can explain why the
    // connection is given up.
    ASSERT_EQ(feed(c, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"), XU_OK);
    EXPECT_EQ(c->conn->dead, 1);
    c = ready();
    ASSERT_EQ(feed(c, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n"), XU_OK);
    EXPECT_EQ(c->conn->dead, 0);
}

// Records what the header callback receives and chooses what it answers, with separate answers for
// the blank line and for every other line.
struct Lines {
    std::vector<std::string> seen;
    XUStatus onField = XU_OK, onBlank = XU_OK;
};
XUStatus collectLine(void *ud, const XUChar *line, size_t length)
{
    auto *l = static_cast<Lines *>(ud);
    l->seen.push_back(xutest::narrow(line, length));
    // The blank line comes in two forms: length 0 when line ends are stripped, and CR LF when
    // HTTPOPT_HEADER_EOL keeps them.
    return length == 0 || (length <= 2 && line[0] == u'\r') ? l->onBlank : l->onField;
}
// Used when the callback is given encoded bytes: the pointer really addresses bytes, and the
// length counts bytes rather than UTF-16 units.
XUStatus collectBytes(void *ud, const XUChar *line, size_t length)
{
    auto *l = static_cast<Lines *>(ud);
    l->seen.emplace_back(reinterpret_cast<const char *>(line), length);
    return XU_OK;
}

TEST_F(ResponseTest, HeaderCallbackSeesEveryLineAndEndsOnlyAtTheBlankLine)
{
    HttpClient *c = ready();
    Lines lines;
    // An answer other than XU_OK for the status line or a field must not stop the parse; feed()
    // still returns XU_OK below.
    lines.onField = static_cast<XUStatus>(0x12345);
    setPtr(c, HTTPOPT_ON_HEADER, reinterpret_cast<const void *>(&collectLine));
    setPtr(c, HTTPOPT_HEADER_USERDATA, &lines);
    EXPECT_EQ(feed(c, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"), XU_OK);
    EXPECT_EQ(lines.seen, (std::vector<std::string>{"HTTP/1.1 200 OK", "A: 1", ""}));

    c = ready();
    Lines stop;
    // At the blank line the callback's answer does count, and it must come out of the splitter
    // unchanged.
    stop.onBlank = static_cast<XUStatus>(0x54321);
    setPtr(c, HTTPOPT_ON_HEADER, reinterpret_cast<const void *>(&collectLine));
    setPtr(c, HTTPOPT_HEADER_USERDATA, &stop);
    EXPECT_EQ(feed(c, "HTTP/1.1 200 OK\r\n\r\n"), static_cast<XUStatus>(0x54321));
}

TEST_F(ResponseTest, HeaderCallbackOptionsChangeTheForm)
{
    /* Line ends kept for the callback, not for the log. */
    HttpClient *c = ready();
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    Lines lines;
    setPtr(c, HTTPOPT_ON_HEADER, reinterpret_cast<const void *>(&collectLine));
    setPtr(c, HTTPOPT_HEADER_USERDATA, &lines);
    httpcSetOptArgs(c, HTTPOPT_HEADER_EOL, 1);
    // The middle line ends in a bare LF, which shows that line ends are passed on as they arrived
    // and not normalised.
    EXPECT_EQ(feed(c, "HTTP/1.1 200 OK\r\nA: 1\n\r\n"), XU_OK);
    EXPECT_EQ(lines.seen, (std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "A: 1\n", "\r\n"}));
    EXPECT_TRUE(logged(app, XU_LOG_DEBUG, "<<< HTTP/1.1 200 OK"));
    for (const Captured &r : records(app))
        EXPECT_EQ(r.text.find("<<< HTTP/1.1 200 OK\r"), std::string::npos);

    /* UTF-8 bytes for the callback, with their byte lengths. */
    c = ready();
    Lines bytes;
    setPtr(c, HTTPOPT_HEADER_FUNC, reinterpret_cast<const void *>(&collectBytes));
    setPtr(c, HTTPOPT_HEADER_USERDATA, &bytes);
    httpcSetOptArgs(c, HTTPOPT_HEADER_ENCODING, 20);
    EXPECT_EQ(feed(c, "HTTP/1.1 200 OK\r\nX-Name: caf\xC3\xA9\r\n\r\n"), XU_OK);
    ASSERT_EQ(bytes.seen.size(), 3u);
    // The last letter takes two bytes, so the reported length must be 13; a count of characters,
    // 12, would cut it in half.
    EXPECT_EQ(bytes.seen[1], "X-Name: caf\xC3\xA9");

    /* Another encoding goes through a pipeline. */
    c = ready();
    Lines latin;
    setPtr(c, HTTPOPT_HEADER_FUNC, reinterpret_cast<const void *>(&collectBytes));
    setPtr(c, HTTPOPT_HEADER_USERDATA, &latin);
    httpcSetOptArgs(c, HTTPOPT_HEADER_ENCODING, 29);
    EXPECT_EQ(feed(c, "HTTP/1.1 200 OK\r\nX-Name: caf\xC3\xA9\r\n\r\n"), XU_OK);
    ASSERT_EQ(latin.seen.size(), 3u);
    // The two UTF-8 bytes C3 A9 become the single byte E9, so the length has to be taken after the
    // conversion.
    EXPECT_EQ(latin.seen[1], "X-Name: caf\xE9");
}

TEST_F(ResponseTest, LinesSplitAcrossReadsAreAssembledWhole)
{
    HttpClient *c = ready();
    Lines lines;
    setPtr(c, HTTPOPT_ON_HEADER, reinterpret_cast<const void *>(&collectLine));
    setPtr(c, HTTPOPT_HEADER_USERDATA, &lines);
    // A CR at the end of a read may be half of a line end, so the splitter has to remember it
    // until the next byte is known.
    EXPECT_EQ(feed(c, "HTTP/1.1 200 OK\r"), XU_OK);
    EXPECT_EQ(feed(c, "\nContent-Le"), XU_OK);
    EXPECT_EQ(c->lineEndLength, 2) << "CR and LF from two reads are one line end";
    // Finishes the length field and leaves a lone CR, which does not yet count as the blank line.
    EXPECT_EQ(feed(c, "ngth: 3\r\n\r"), XU_OK);
    EXPECT_EQ(c->headerComplete, 0);
    // Four bytes arrive: the LF completes the header and the other three are body, which must stay
    // unread.
    EXPECT_EQ(feed(c, "\nabc"), XU_OK);
    EXPECT_EQ(c->headerComplete, 1);
    EXPECT_EQ(c->readAvailable, 3u) << "the body bytes stay for delivery";
    EXPECT_EQ(c->session->contentLength, 3);
    EXPECT_EQ(lines.seen, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 3", ""}));
}

TEST_F(ResponseTest, HostileHeadersAreRefused)
{
    HttpClient *c = ready();
    // The limit applies to the assembled line, not to one read. After two pieces 59983 bytes of
    // the X-Long line are held and still accepted; the third would make it 70008 and is refused,
    // although no line end has arrived.
    std::string longLine = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a');
    EXPECT_EQ(feed(c, longLine.substr(0, 30000)), XU_OK);
    EXPECT_EQ(feed(c, longLine.substr(30000, 30000)), XU_OK);
    EXPECT_EQ(feed(c, longLine.substr(60000)), HTTPC_BAD_HEADER_LINE);

    c = ready();
    // Here the number of lines is what is refused: the whole header is only 2907 bytes and each
    // line is short.
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 300; ++i)
        many += "X-N: " + std::to_string(i) + "\r\n";
    EXPECT_EQ(feed(c, many), HTTPC_BAD_HEADER_LINE);
}

TEST_F(ResponseTest, SecretsOfTheResponseStayOutOfTheLog)
{
    HttpClient *c = ready();
    // Captures from trace level, so that the searches below also cover the most detailed records.
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
    EXPECT_EQ(feed(c, "HTTP/1.1 401 No\r\nSet-Cookie: sid=topsecret; Path=/\r\n"
                      "WWW-Authenticate: Negotiate dG9rZW4=\r\n\r\n"),
              XU_OK);
    EXPECT_FALSE(loggedAnywhere(app, "topsecret"));
    EXPECT_FALSE(loggedAnywhere(app, "dG9rZW4="));
    // Shows that the cookie was logged in masked form, so the two absences above do not come from
    // an empty capture.
    EXPECT_TRUE(loggedAnywhere(app, "Ignoring COOKIE sid=*******"));
}

} // namespace
} // namespace clienttest

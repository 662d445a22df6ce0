/* The read step and body delivery over a scripted connection: counted
 * bodies in pieces, bodies until close, empty bodies, closes at every
 * point, interim responses, coded and chunked bodies the client cannot
 * read, and the request body written from the caller's data. */
#include <cstring>
#include <functional>

#include "client_support.h"

namespace clienttest {
namespace {

// Feeds scripted responses through the client's read side and checks which pieces reach the body
// callback, which state the request ends in and whether the connection is given up. A test fills
// wire with what the reads return, ready() prepares a client with collect as its callback, and
// readResponse() runs it. The upload tests share this fixture but call httpcSendBody until
// uploadDone is set, then look at wire.written. As wire belongs to the fixture, the table-driven
// tests give it a fresh FakeWire before each case.
struct Body {
    std::vector<std::string> pieces; /* "<end>" for the end mark */
    XUStatus failOn = 0;             /* returned for the piece with this index + 1 */
    size_t calls = 0;
};
XUStatus collect(void *ud, const void *bytes, size_t length)
{
    auto *b = static_cast<Body *>(ud);
    ++b->calls;
    // The end mark is recorded as a piece of its own and never fails, so failOn can only strike on
    // data.
    if (bytes == nullptr && length == 0) {
        b->pieces.push_back("<end>");
        return XU_OK;
    }
    b->pieces.emplace_back(static_cast<const char *>(bytes), length);
    // The piece is stored first, so a test can see that it was delivered even though the callback
    // then reports failure. The failure comes at the second call only.
    return b->failOn != 0 && b->calls == 2 ? b->failOn : XU_OK;
}

class BodyTest : public ClientTest {
protected:
    HttpClient *ready(Body *body, const std::function<void(HttpClient *)> &setup = {})
    {
        return readyToRead(&wire, &collect, body, setup);
    }
    XUStatus readResponse(HttpClient *c) { return runReadSide(c, 100); }
    int32_t state(HttpClient *c) { return c->stateMachine->state; }
    FakeWire wire;
};

TEST_F(BodyTest, CountedBodyInTwoPiecesGivesTwoCallbacksAndTheEnd)
{
    Body body;
    HttpClient *c = ready(&body);
    // The count is met by 4 + 6 bytes. The end mark then arrives as a callback of its own, not
    // together with the last piece.
    wire.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "abcd", "efghij"};
    ASSERT_EQ(readResponse(c), XU_OK);
    EXPECT_EQ(state(c), HTTPSTATE_RESPONSE_COMPLETE);
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"abcd", "efghij", "<end>"}));
    EXPECT_EQ(c->session->bodyBytesRead, 10);
    EXPECT_EQ(fake.dead, 0) << "a complete counted body keeps the connection";
}

TEST_F(BodyTest, ProcessDataReportsWhetherMoreIsExpected)
{
    Body body;
    HttpClient *c = ready(&body);
    // Set by hand in place of a parsed header, so that httpProcessData can be called directly.
    c->session->contentLengthGiven = 1;
    c->session->contentLength = 10;
    // Neither 0 nor 1, so the checks below prove that the call wrote the value.
    uint8_t more = 9;
    EXPECT_EQ(httpProcessData(c, reinterpret_cast<const uint8_t *>("abcd"), 4, &more), XU_OK);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(httpProcessData(c, reinterpret_cast<const uint8_t *>("efghij"), 6, &more), XU_OK);
    // The second call reaches 4 + 6 = 10 bytes; it clears the flag and delivers the end mark
    // itself, without a further read.
    EXPECT_EQ(more, 0);
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"abcd", "efghij", "<end>"}));
}

TEST_F(BodyTest, BytesBeyondTheCountAreNotTheBody)
{
    Body body;
    HttpClient *c = ready(&body);
    // A single read holds the header, the 5 body bytes and the start of something else, so the
    // client must cut the data at the count.
    wire.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n"};
    ASSERT_EQ(readResponse(c), XU_OK);
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"hello", "<end>"}));
    EXPECT_EQ(fake.dead, 1) << "the stream is out of step: never reuse it";
}

/* What came after a response in the same read is never its body: after a
 * response that has none, and after the end of a chunked body passed on
 * with its framing. */
TEST_F(BodyTest, BytesAfterTheEndAreNotTheBodyWhateverTheRead)
{
    struct Case {
        const char *name;
        std::vector<std::string> reads;
        bool raw;
        std::vector<std::string> pieces;
    } cases[] = {
        {"204 and more", {"HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n"}, false, {}},
        {"304 and more", {"HTTP/1.1 304 Not Modified\r\n\r\nxyz"}, false, {}},
        {"raw chunks and more",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nNEXT"}, true,
         {"2\r\nab\r\n0\r\n\r\n", "<end>"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Body body;
        wire = FakeWire{};
        wire.pieces = k.reads;
        // A read past the script would not find a close, so the end has to be recognised from the
        // response itself.
        wire.closeAtEnd = false;
        HttpClient *c = ready(&body, [&](HttpClient *cl) {
            // With transfer decoding off the framing is passed on as data, but the client must
            // still follow the chunks to find their end: 12 bytes are delivered and "NEXT" is not.
            httpcSetOptArgs(cl, HTTPOPT_TRANSFER_DECODING, k.raw ? 0 : 1);
        });
        ASSERT_EQ(readResponse(c), XU_OK);
        EXPECT_EQ(state(c), HTTPSTATE_RESPONSE_COMPLETE);
        EXPECT_EQ(body.pieces, k.pieces);
        EXPECT_EQ(fake.dead, 1) << "the stream is out of step: never reuse it";
    }
}

TEST_F(BodyTest, BodyWithoutLengthRunsToTheClose)
{
    Body body;
    HttpClient *c = ready(&body);
    // Without a length or chunks only the close marks the end, so here it completes the response.
    // The first body bytes come in the same read as the header and must not be lost.
    wire.pieces = {"HTTP/1.1 200 OK\r\n\r\nsome ", "bytes"};
    ASSERT_EQ(readResponse(c), XU_OK);
    EXPECT_EQ(state(c), HTTPSTATE_RESPONSE_COMPLETE);
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"some ", "bytes", "<end>"}));
    EXPECT_EQ(fake.dead, 1);
}

TEST_F(BodyTest, EmptyBodiesEndAfterTheHeader)
{
    // Responses to HEAD and those with status 204 or 304 have no body whatever length they state,
    // so not even an end mark is delivered. A length of 0 is different: the body exists but is
    // empty, and its end is reported.
    struct Case {
        const char *name;
        const char *response;
        int32_t method;
        std::vector<std::string> pieces;
    } cases[] = {
        {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", 1, {}},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", HTTP_METHOD_HEAD, {}},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1, {"<end>"}},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n", 1, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Body body;
        wire = FakeWire{};
        wire.pieces = {k.response};
        wire.closeAtEnd = false; /* a further read would wait: there must be none */
        HttpClient *c = ready(&body, [&](HttpClient *cl) {
            httpcSetOptArgs(cl, HTTPOPT_METHOD, k.method);
        });
        ASSERT_EQ(readResponse(c), XU_OK);
        EXPECT_EQ(state(c), HTTPSTATE_RESPONSE_COMPLETE);
        // next counts the scripted reads used up, and the header was the only one.
        EXPECT_EQ(wire.next, 1u) << "no read after the header";
        EXPECT_EQ(body.pieces, k.pieces);
        EXPECT_EQ(fake.dead, 0);
    }
}

TEST_F(BodyTest, ClosesDecideBetweenCompleteRetryAndFailure)
{
    // saved is the status kept for the case that the request is not repeated successfully. A
    // reused connection that closes before the first byte leaves it at 0, as a server may drop an
    // idle connection at any time. Once part of a header has arrived, the close is recorded as an
    // error on a reused connection too.
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        bool reused;
        int32_t state;
        XUStatus saved;
        std::vector<std::string> delivered;
    } cases[] = {
        {"before anything on a fresh connection", {}, false, HTTPSTATE_RETRY,
         HTTPC_CONNECTION_CLOSED, {}},
        {"before anything on a reused connection", {}, true, HTTPSTATE_RETRY, 0, {}},
        {"inside the header", {"HTTP/1.1 200 OK\r\nContent-"}, true, HTTPSTATE_RETRY,
         HTTPC_CONNECTION_CLOSED, {}},
        {"inside a counted body", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}, false,
         HTTPSTATE_RETRY, HTTPC_CONNECTION_CLOSED, {"abc"}},
        {"after a header without length", {"HTTP/1.1 200 OK\r\n\r\n"}, false,
         HTTPSTATE_RESPONSE_COMPLETE, 0, {"<end>"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Body body;
        wire = FakeWire{};
        wire.pieces = k.pieces;
        HttpClient *c = ready(&body);
        // Set after the client is prepared, because the scripted connection is a new one and the
        // flag alone tells the cases apart.
        c->session->connReused = k.reused;
        // A close does not make the read step itself fail; the outcome shows in the state and in
        // savedStatus.
        ASSERT_EQ(readResponse(c), XU_OK);
        EXPECT_EQ(state(c), k.state);
        EXPECT_EQ(c->session->savedStatus, k.saved);
        EXPECT_EQ(body.pieces, k.delivered) << "a body cut short gets no end mark";
        EXPECT_EQ(fake.dead, 1);
    }
}

TEST_F(BodyTest, InterimResponsesAreSkipped)
{
    Body body;
    HttpClient *c = ready(&body);
    // Two interim responses share one read, so the bytes behind the first header must be parsed as
    // another header and not be delivered as a body.
    wire.pieces = {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n",
                   "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"};
    ASSERT_EQ(readResponse(c), XU_OK);
    EXPECT_EQ(c->session->statusCode, 201);
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"ok", "<end>"}));
}

TEST_F(BodyTest, RedirectBodiesAreWithheldWhenAskedOrFollowed)
{
    // Either option alone is enough to withhold the body, and the end mark is withheld with it.
    for (uint32_t option : {HTTPOPT_IGNORE_BODY_ON_300, HTTPOPT_FOLLOW_LOCATION}) {
        SCOPED_TRACE(option);
        Body body;
        wire = FakeWire{};
        wire.pieces = {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 4\r\n\r\nmove"};
        HttpClient *c = ready(&body, [&](HttpClient *cl) { httpcSetOptArgs(cl, option, 1); });
        ASSERT_EQ(readResponse(c), XU_OK);
        EXPECT_TRUE(body.pieces.empty());
    }
    Body body;
    wire = FakeWire{};
    wire.pieces = {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 4\r\n\r\nmove"};
    // With neither option set, a redirect is delivered like any other response.
    HttpClient *c = ready(&body);
    ASSERT_EQ(readResponse(c), XU_OK);
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"move", "<end>"}));
}

TEST_F(BodyTest, CallerFailureEndsTheRequestEvenOnTheLastPiece)
{
    Body body;
    body.failOn = static_cast<XUStatus>(0x7777);
    HttpClient *c = ready(&body);
    // The second piece meets the count of 6 and is also the one the callback refuses. The caller's
    // status must win over the completed body, and no end mark follows.
    wire.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", "def"};
    EXPECT_EQ(readResponse(c), static_cast<XUStatus>(0x7777));
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"abc", "def"}));
}

TEST_F(BodyTest, BodiesTheClientCannotReadFailInsteadOfPassingAsData)
{
    // Both bodies start with the gzip signature, once counted and once in chunks, to show that the
    // coding is refused however the body is framed.
    struct Case {
        const char *name;
        const char *response;
        XUStatus status;
    } cases[] = {
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b..",
         HTTPC_BAD_CODING},
        {"gzip in chunks",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\n\x1f\x8b..\r\n0\r\n\r\n",
         HTTPC_BAD_CODING},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Body body;
        wire = FakeWire{};
        wire.pieces = {k.response};
        HttpClient *c = ready(&body);
        EXPECT_EQ(readResponse(c), k.status);
        EXPECT_TRUE(body.pieces.empty());
        // The refused body is not read to its end, so the connection cannot serve another request.
        EXPECT_EQ(fake.dead, 1);
    }
    /* Raw delivery was asked for: the coded bytes are the body. */
    Body body;
    wire = FakeWire{};
    // The same response as in the first row, so only the option makes the difference.
    wire.pieces = {cases[0].response};
    HttpClient *c = ready(&body, [](HttpClient *cl) {
        httpcSetOptArgs(cl, HTTPOPT_CONTENT_DECODING, 0);
    });
    ASSERT_EQ(readResponse(c), XU_OK);
    EXPECT_EQ(body.pieces, (std::vector<std::string>{"\x1f\x8b..", "<end>"}));
}

/* ------------------------------------------------------------- upload */

struct Source {
    std::vector<std::string> pieces;
    // Index of the next piece; one call uses up one piece.
    size_t next = 0;
    XUStatus last = HTTPC_END_OF_DATA;
    size_t lie = 0; /* report this many bytes more than offered */
    int calls = 0;
};
XUStatus sourceRead(void *ud, void *buffer, size_t *length)
{
    auto *s = static_cast<Source *>(ud);
    ++s->calls;
    if (s->next >= s->pieces.size()) {
        *length = 0;
        return s->last;
    }
    const std::string &p = s->pieces[s->next++];
    // Pieces are copied whole and never split, so they have to fit the room the client offers.
    memcpy(buffer, p.data(), p.size());
    *length = p.size() + (s->lie != 0 ? *length + s->lie : 0);
    // With lie set to 1 the callback claims 32769 bytes, whatever it really copied.
    if (s->lie != 0)
        *length = 32768 + s->lie;
    return s->next == s->pieces.size() ? s->last : XU_OK;
}

class UploadTest : public BodyTest {
protected:
    XUStatus upload(HttpClient *c)
    {
        XUStatus st = XU_OK;
        // Twenty calls are ample for these short bodies, and the bound keeps an upload that never
        // finishes from hanging the test.
        for (int i = 0; i < 20 && !c->uploadDone && st == XU_OK; ++i)
            st = httpcSendBody(c);
        return st;
    }
};

TEST_F(UploadTest, UploadDataGoesOutWhole)
{
    Body body;
    static const char data[] = "0123456789";
    HttpClient *c = ready(&body, [](HttpClient *cl) {
        httpcSetOptArgs(cl, HTTPOPT_DATA_SIZE, 10);
        // The option takes the address of a pointer, not the data itself. The array is static, so
        // it is still there when the body is written after this function returns.
        const void *p = data;
        httpcSetOpt(cl, HTTPOPT_UPLOAD_DATA, &p);
    });
    EXPECT_EQ(upload(c), XU_OK);
    EXPECT_EQ(wire.written, "0123456789");
    EXPECT_EQ(c->bytesSent, 10);
    int64_t sent = 0;
    EXPECT_EQ(httpcGetInfoArgs(c, HTTPINFO_BYTES_SENT, &sent), XU_OK);
    EXPECT_EQ(sent, 10);
}

TEST_F(UploadTest, ReadCallbackPiecesAndTheirEnd)
{
    // The announced size decides when the upload ends. Ten bytes complete it even if the callback
    // never reports the end, while an end after 5 of 10 gives HTTPC_UPLOAD_SHORT with those 5
    // already written. A failure status discards the piece that came with it, so nothing is sent.
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        XUStatus last;
        int64_t size;
        XUStatus result;
        std::string sent;
        int calls;
    } cases[] = {
        {"exact", {"01234", "56789"}, HTTPC_END_OF_DATA, 10, XU_OK, "0123456789", 2},
        {"ends short", {"01234"}, HTTPC_END_OF_DATA, 10, HTTPC_UPLOAD_SHORT, "01234", 1},
        {"never says end", {"01234", "56789"}, XU_OK, 10, XU_OK, "0123456789", 2},
        {"fails", {"01234"}, static_cast<XUStatus>(0x4242), 10, static_cast<XUStatus>(0x4242),
         "", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Body body;
        Source src;
        src.pieces = k.pieces;
        src.last = k.last;
        // Also empties written, which would otherwise still hold the bytes of the case before.
        wire = FakeWire{};
        HttpClient *c = ready(&body, [&](HttpClient *cl) {
            httpcSetOptArgs(cl, HTTPOPT_METHOD, HTTP_METHOD_POST);
            httpcSetOptArgs(cl, HTTPOPT_DATA_SIZE64, k.size);
            setPtr(cl, HTTPOPT_READ_FUNC, reinterpret_cast<const void *>(&sourceRead));
            setPtr(cl, HTTPOPT_READ_USERDATA, &src);
        });
        EXPECT_EQ(upload(c), k.result);
        EXPECT_EQ(wire.written, k.sent);
        EXPECT_EQ(src.calls, k.calls) << "the callback is not asked again after the size";
    }
}

TEST_F(UploadTest, ACallbackThatClaimsMoreThanOfferedIsRefused)
{
    Body body;
    Source src;
    src.pieces = {"abc"};
    src.lie = 1;
    HttpClient *c = ready(&body, [&](HttpClient *cl) {
        httpcSetOptArgs(cl, HTTPOPT_METHOD, HTTP_METHOD_POST);
        // The announced size is far above the claimed 32769 bytes, so the refusal must come from
        // the room offered and not from the size of the body.
        httpcSetOptArgs(cl, HTTPOPT_DATA_SIZE, 100000);
        setPtr(cl, HTTPOPT_READ_FUNC, reinterpret_cast<const void *>(&sourceRead));
        setPtr(cl, HTTPOPT_READ_USERDATA, &src);
    });
    EXPECT_EQ(upload(c), XU_ARGERROR);
    // The claim is checked before anything is written; otherwise bytes the callback never supplied
    // would go out.
    EXPECT_TRUE(wire.written.empty());
}

TEST_F(UploadTest, NoSourceForAnAnnouncedBody)
{
    Body body;
    // A size is announced but neither data nor a read callback is set, so the first attempt to
    // send must fail instead of leaving the server waiting for 5 bytes.
    HttpClient *c = ready(&body, [](HttpClient *cl) {
        httpcSetOptArgs(cl, HTTPOPT_METHOD, HTTP_METHOD_POST);
        httpcSetOptArgs(cl, HTTPOPT_DATA_SIZE, 5);
    });
    EXPECT_EQ(httpcSendBody(c), HTTPC_NO_UPLOAD_SOURCE);
}

} // namespace
} // namespace clienttest

/* The step interface on real sockets: the byte-level server for exact
 * bytes, timing and silence, the echo nginx for a real peer over plain
 * HTTP and TLS. A 100-byte body read through a 40-byte buffer in every
 * arrival pattern; bytes beyond the caller's room held for the next read;
 * the end of the body and of the request; chunked and counted uploads from
 * the caller's memory; the client's own callbacks back after each call;
 * time limits; single passes; and a chunked body sent and read back one
 * byte per socket read over TLS. */
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>

#include "chunked_peer.h"
#include "client_support.h"
#include "xubyteserver.h"

namespace clienttest {
namespace {

using xupeers::ByteServer;

// The one TLS parameter that trustParm can answer. Pointers into file are handed out, so an
// instance must stay alive and unchanged for as long as the client may still ask for the
// parameter.
struct TlsTrust {
    std::u16string name = u"CAFile";
    std::u16string file;
};
// Answers a lookup by name with a pointer into the TlsTrust passed as ud. Lengths on both sides
// count UTF-16 units, not bytes: "CAFile" arrives as 6. Any other name gets XU_NOTFOUND, with
// value and valueLength left untouched.
XUStatus trustParm(void *ud, const void *name, size_t nameLength, const void **value,
                   size_t *valueLength)
{
    auto *t = static_cast<TlsTrust *>(ud);
    std::u16string key(static_cast<const XUChar *>(name), nameLength);
    // Comparing the lengths first keeps the index of the loop below within both strings, and stops
    // a mere prefix of the name from matching.
    if (key.size() != t->name.size())
        return XU_NOTFOUND;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(key[i]) != std::tolower(t->name[i]))
            return XU_NOTFOUND;
    *value = t->file.data();
    *valueLength = t->file.size();
    return XU_OK;
}

// Widens each byte to one UTF-16 unit without decoding UTF-8, which is enough for the ASCII URLs
// and paths used here. Going through unsigned char prevents sign extension: byte 0xE9 becomes
// 0x00E9, not 0xFFE9.
std::u16string wide(const std::string &s)
{
    std::u16string out;
    for (unsigned char ch : s)
        out.push_back(ch);
    return out;
}

/* What a step read loop got. */
struct Reads {
    std::string body;
    // Runs parallel to statuses: entry i of both belongs to the i-th read call, including the call
    // that ended the loop.
    std::vector<size_t> sizes;
    std::vector<XUStatus> statuses;
    // Stays XU_OK when the loop ran into its call limit, so a test that expects HTTPC_END_OF_DATA
    // also catches a read that never ends.
    XUStatus last = XU_OK;
};

class StepTest : public ClientTest {
protected:
    // Destroys the step handles before the base class tears down, because they were created from
    // its inst and may still refer to clients made through the fixture.
    void TearDown() override
    {
        for (StepHandle *s : steps)
            s->generic.destroy(s);
        steps.clear();
        ClientTest::TearDown();
    }
    // Records the handle in steps, which owns it from then on; a test must not destroy it itself.
    StepHandle *newStep()
    {
        StepHandle *s = httpcCreateStep(inst, nullptr);
        EXPECT_NE(s, nullptr);
        if (s != nullptr)
            steps.push_back(s);
        return s;
    }
    /* A client for url attached to a new step handle. */
    StepHandle *stepFor(const std::string &url, HttpClient **out = nullptr)
    {
        // Only the URL is set here. Method, size, timeout and callbacks are set by the test
        // through *out, after this returns and before executeStep.
        HttpClient *c = newClient();
        std::u16string u = wide(url);
        setText(c, HTTPOPT_URL, u.c_str());
        StepHandle *s = newStep();
        s->httpcStepSetClient(s, c);
        if (out != nullptr)
            *out = c;
        return s;
    }
    static std::string local(uint16_t port, const char *path = "/x", bool tls = false)
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    }
    /* Read until a call answers anything but 0 (at most limit calls). */
    static Reads readAll(StepHandle *s, size_t room, size_t limit = 100000)
    {
        Reads r;
        std::vector<char> buf(room);
        for (size_t i = 0; i < limit; ++i) {
            // The length goes in as the room and comes back as the bytes placed. It must be reset
            // for each call, or a short read of 7 bytes would shrink the next call's room to 7.
            size_t n = room;
            XUStatus st = s->httpcStepRead(s, buf.data(), &n);
            r.sizes.push_back(n);
            r.statuses.push_back(st);
            // Appended before the status is looked at, because the call that reports the end can
            // also deliver the last bytes.
            r.body.append(buf.data(), n);
            r.last = st;
            if (st != XU_OK)
                break;
        }
        return r;
    }
    std::vector<StepHandle *> steps;
};

TEST_F(StepTest, AHandleWithoutAClientRefusesToStart)
{
    // Captured before the first call so that no record is missed, and at trace level so that the
    // debug record checked further down is included.
    XULogAppender *log = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
    StepHandle *s = newStep();
    EXPECT_EQ(s->generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(s->httpcStepGetClient(s), nullptr);
    EXPECT_EQ(s->executeStep(s), HTTPC_NO_CLIENT);
    EXPECT_TRUE(logged(log, XU_LOG_ERROR, "No client set on step handle"));

    HttpClient *c = newClient();
    EXPECT_EQ(s->httpcStepSetClient(s, c), XU_OK);
    EXPECT_EQ(s->httpcStepGetClient(s), c);
    EXPECT_TRUE(logged(log, XU_LOG_DEBUG, "setting client to"));
    // Setting a null client is accepted and detaches the current one, which returns the handle to
    // its initial state.
    EXPECT_EQ(s->httpcStepSetClient(s, nullptr), XU_OK);
    EXPECT_EQ(s->httpcStepGetClient(s), nullptr);
}

// Sends the same hundred bytes in four framings and arrival patterns and demands the same result
// for each: the full body, no read above 40 bytes, and a clean end.
TEST_F(StepTest, AHundredByteBodyThroughAFortyByteBuffer)
{
    // The alphabet repeated, ending in 'V' since 99 % 26 is 21. Together with the total length
    // this exposes lost, repeated or reordered pieces.
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(static_cast<char>('A' + i % 26));
    const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    // Chunk sizes after this head are hexadecimal: 1e is 30 and 46 is 70, which add up to the
    // hundred bytes.
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char *name;
        ByteServer::Script script;
    } cases[] = {
        {"counted, in one send", {ByteServer::readRequest(), ByteServer::send(counted + hundred)}},
        {"counted, header and body apart, body in odd pieces",
         {ByteServer::readRequest(), ByteServer::send(counted), ByteServer::pause(30),
          ByteServer::send(hundred.substr(0, 7)), ByteServer::pause(30),
          ByteServer::send(hundred.substr(7, 50)), ByteServer::pause(30),
          ByteServer::send(hundred.substr(57))}},
        {"chunked, 30 and 70",
         {ByteServer::readRequest(),
          ByteServer::send(chunkedHead + "1e\r\n" + hundred.substr(0, 30) + "\r\n"),
          ByteServer::pause(30),
          ByteServer::send("46\r\n" + hundred.substr(30) + "\r\n0\r\n\r\n")}},
        {"until the close",
         {ByteServer::readRequest(), ByteServer::send("HTTP/1.1 200 OK\r\n\r\n" + hundred),
          ByteServer::close()}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ByteServer server;
        server.onConnection(k.script);
        HttpClient *c = nullptr;
        StepHandle *s = stepFor(local(server.port()), &c);
        ASSERT_EQ(s->executeStep(s), XU_OK);
        Reads r = readAll(s, 40);
        EXPECT_EQ(r.last, HTTPC_END_OF_DATA);
        EXPECT_EQ(r.body, hundred);
        for (size_t i = 0; i < r.sizes.size(); ++i) {
            EXPECT_LE(r.sizes[i], 40u);
            // Success with no bytes would leave a caller looping without progress. The ending call
            // is exempt, since the end may come with or without data.
            if (r.statuses[i] == XU_OK) {
                EXPECT_GE(r.sizes[i], 1u) << "a call that returns 0 places bytes";
            }
        }
        EXPECT_EQ(s->httpcStepFinish(s), XU_OK);
        EXPECT_TRUE(httpStateIsDone(c));
        EXPECT_EQ(c->conn, nullptr) << "the connection was given back";
        /* The body is over and nothing is held. */
        char b[40];
        size_t n = sizeof b;
        EXPECT_EQ(s->httpcStepRead(s, b, &n), HTTPC_END_OF_DATA);
        EXPECT_EQ(n, 0u);
        // The request is over, so a write is refused with the same status as on a handle that has
        // no client.
        EXPECT_EQ(s->httpcStepWrite(s, "x", 1), HTTPC_NO_CLIENT);
    }
}

TEST_F(StepTest, AHundredByteFileFromNginxOverPlainAndTls)
{
    const chunkpeer::EchoNginx *n = chunkpeer::echoNginx();
    XU_REQUIRE_PEER(n != nullptr, "the echo nginx");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        HttpClient *c = nullptr;
        StepHandle *s =
            stepFor(local(tls ? n->tlsPort : n->plainPort, "/hundred.txt", tls), &c);
        TlsTrust trust;
        trust.file = wide(n->caFile);
        // Function and user data belong together: trustParm casts the user data back to TlsTrust.
        // Both must be in place before executeStep starts the request.
        setPtr(c, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&trustParm));
        setPtr(c, HTTPOPT_SSLPARMS_USERDATA, &trust);
        ASSERT_EQ(s->executeStep(s), XU_OK);
        Reads r = readAll(s, 40);
        ASSERT_EQ(r.last, HTTPC_END_OF_DATA);
        // The served file must hold the same repeated alphabet, exactly 100 bytes with no trailing
        // newline.
        std::string expected;
        for (int i = 0; i < 100; ++i)
            expected.push_back(static_cast<char>('A' + i % 26));
        EXPECT_EQ(r.body, expected);
        for (size_t size : r.sizes)
            EXPECT_LE(size, 40u);
        EXPECT_EQ(s->httpcStepFinish(s), XU_OK);
    }
}

TEST_F(StepTest, BytesBeyondTheRoomWaitForTheNextRead)
{
    // Byte values 0 to 99, so the body starts with a NUL and contains CR and LF. Treating it as a
    // C string or as header text at any point would break the comparison.
    std::string hundred(100, '\0');
    for (int i = 0; i < 100; ++i)
        hundred[i] = static_cast<char>(i);
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + hundred)});
    HttpClient *c = nullptr;
    StepHandle *s = stepFor(local(server.port()), &c);
    ASSERT_EQ(s->executeStep(s), XU_OK);
    /* Single passes with the client's full read buffer take the header and
     * the body in one read; the body is left for the step read. */
    uint8_t done = 0;
    // Runs until the header is parsed and body bytes wait in the client's buffer. The count keeps
    // a stalled request from hanging the test, and done must stay 0 because the body has not been
    // consumed yet.
    for (int i = 0; i < 1000 && !(c->headerComplete && c->readAvailable != 0); ++i) {
        ASSERT_EQ(s->httpcStepRun(s, &done), XU_OK);
        ASSERT_EQ(done, 0);
    }
    // The exact sizes below hold only if the whole body is already buffered, so the test stops
    // here otherwise.
    ASSERT_EQ(c->readAvailable, 100u) << "the byte server sent header and body at once";

    Reads r = readAll(s, 40);
    EXPECT_EQ(r.body, hundred);
    EXPECT_EQ(r.sizes, (std::vector<size_t>{40, 40, 20}));
    // The third read takes the remaining 100 - 80 = 20 bytes and reports the end in the same call;
    // no extra empty read is needed.
    EXPECT_EQ(r.statuses, (std::vector<XUStatus>{XU_OK, XU_OK, HTTPC_END_OF_DATA}));
    EXPECT_TRUE(httpStateIsDone(c)) << "the request ran on to its end with the body";
}

// A 204 has no body, and the server keeps the connection open until the client closes it. The end
// therefore has to follow from the response itself, not from a close.
TEST_F(StepTest, TheEndOfABodilessResponseAndOfTheRequest)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 204 No Content\r\n\r\n"),
                         ByteServer::readToClose()});
    HttpClient *c = nullptr;
    StepHandle *s = stepFor(local(server.port()), &c);
    ASSERT_EQ(s->executeStep(s), XU_OK);
    Reads r = readAll(s, 40);
    EXPECT_EQ(r.last, HTTPC_END_OF_DATA);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(httpStateIsDone(c));
    /* Asked again once the request is done: still the end, not an error. */
    char b[8];
    size_t n = sizeof b;
    EXPECT_EQ(s->httpcStepRead(s, b, &n), HTTPC_END_OF_DATA);
    EXPECT_EQ(n, 0u);
    // A room of zero is an argument error even after the end of the body, so a caller cannot
    // mistake it for the end.
    n = 0;
    EXPECT_EQ(s->httpcStepRead(s, b, &n), XU_ARGERROR) << "no room";
    // The done pointer is optional; null is accepted.
    EXPECT_EQ(s->httpcStepRun(s, nullptr), XU_OK);
}

// Each write must go out as one chunk with its size in hexadecimal: 10 bytes under "A", 20 under
// "14". The server script compares the exact bytes, so merging or splitting writes fails the test.
TEST_F(StepTest, AChunkedUploadFromTheCallersMemory)
{
    const std::string ten = "0123456789";
    const std::string twenty = "abcdefghijklmnopqrst";
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::expect("A\r\n" + ten + "\r\n14\r\n" + twenty + "\r\n0\r\n\r\n"),
                         ByteServer::send("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")});
    HttpClient *c = nullptr;
    StepHandle *s = stepFor(local(server.port()), &c);
    setInt(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
    // A size of -1 means the length is not known in advance and selects chunked encoding, as the
    // request header checked at the end confirms.
    int64_t chunked = -1;
    httpcSetOpt(c, HTTPOPT_DATA_SIZE64, &chunked);
    ASSERT_EQ(s->executeStep(s), XU_OK);
    ASSERT_EQ(s->httpcStepWrite(s, ten.data(), ten.size()), XU_OK);
    // Counts payload only. The first chunk takes 15 bytes on the wire, with its size line and
    // closing CRLF, but adds 10 here.
    EXPECT_EQ(c->bytesSent, 10);
    ASSERT_EQ(s->httpcStepWrite(s, twenty.data(), twenty.size()), XU_OK);
    EXPECT_EQ(c->bytesSent, 30);
    EXPECT_EQ(c->uploadDone, 0);
    // A null pointer with length 0 ends the upload and produces the closing zero chunk. Until then
    // uploadDone stays 0, since a chunked body has no announced size to reach.
    ASSERT_EQ(s->httpcStepWrite(s, nullptr, 0), XU_OK);
    EXPECT_EQ(c->uploadDone, 1);
    Reads r = readAll(s, 64);
    EXPECT_EQ(r.last, HTTPC_END_OF_DATA);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(s->httpcStepFinish(s), XU_OK);
    EXPECT_EQ(c->session->statusCode, 201);
    ASSERT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.failures(), "");
    const std::string got = server.received(0);
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got;
}

TEST_F(StepTest, ACountedUploadEndsWithItsLastByte)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
    HttpClient *c = nullptr;
    StepHandle *s = stepFor(local(server.port()), &c);
    setInt(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
    setInt(c, HTTPOPT_DATA_SIZE, 30);
    ASSERT_EQ(s->executeStep(s), XU_OK);
    ASSERT_EQ(s->httpcStepWrite(s, "0123456789", 10), XU_OK);
    EXPECT_EQ(c->uploadDone, 0);
    // 10 of 30 bytes are sent, so 20 may follow and these 25 are refused as a whole. Nothing of
    // them may be counted or sent, or the 20-byte write below would no longer fit.
    EXPECT_EQ(s->httpcStepWrite(s, "too long for what is left", 25), XU_ARGERROR)
        << "bytes past the announced length are refused, not sent";
    // Null is refused when the length is not zero.
    EXPECT_EQ(s->httpcStepWrite(s, nullptr, 3), XU_ARGERROR);
    ASSERT_EQ(s->httpcStepWrite(s, "abcdefghijklmnopqrst", 20), XU_OK);
    EXPECT_EQ(c->uploadDone, 1) << "the second write reached the announced size";
    EXPECT_EQ(readAll(s, 16).last, HTTPC_END_OF_DATA);
    EXPECT_EQ(s->httpcStepFinish(s), XU_OK);
    ASSERT_TRUE(server.waitIdle(5000));
    const std::string got = server.received(0);
    EXPECT_NE(got.find("Content-Length: 30\r\n"), std::string::npos) << got;
    // The body is the tail of the received request, so its last 30 bytes show that the refused
    // writes left no trace between the two accepted ones.
    EXPECT_EQ(got.substr(got.size() - 30), "0123456789abcdefghijklmnopqrst");
}

// This callback and the two below serve as recognisable addresses for the test that follows, which
// checks that the client's fields still point to them.
XUStatus callerData(void *, const void *, size_t) { return XU_OK; }
XUStatus callerRead(void *, void *, size_t *length)
{
    *length = 0;
    return HTTPC_END_OF_DATA;
}
XUStatus callerRead2(void *, const void **, size_t *length)
{
    *length = 0;
    return HTTPC_END_OF_DATA;
}

TEST_F(StepTest, TheClientsCallbacksAreBackAfterEveryCall)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")});
    HttpClient *c = nullptr;
    StepHandle *s = stepFor(local(server.port()), &c);
    // Only its address matters: it is the user data that must be found in the client again.
    int marker = 0;
    setInt(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
    setInt(c, HTTPOPT_DATA_SIZE, 4);
    setPtr(c, HTTPOPT_DATA_FUNC, reinterpret_cast<const void *>(&callerData));
    setPtr(c, HTTPOPT_DATA_USERDATA, &marker);
    setPtr(c, HTTPOPT_READ_FUNC2, reinterpret_cast<const void *>(&callerRead2));
    c->readFunc = callerRead; /* both, to see each come back */
    setPtr(c, HTTPOPT_READ_USERDATA, &marker);
    // Run after calls that succeed, end the body or are refused, because the client's settings
    // must be intact on each of those paths. The read buffer size is checked along with the
    // callbacks.
    auto unchanged = [&] {
        EXPECT_EQ(c->dataFunc, &callerData);
        EXPECT_EQ(c->dataUserData, &marker);
        EXPECT_EQ(c->readFunc, &callerRead);
        EXPECT_EQ(c->readFunc2, &callerRead2);
        EXPECT_EQ(c->readUserData, &marker);
        EXPECT_EQ(c->options->readBufferSize, HTTPC_DEFAULT_READ_BUFFER);
    };
    ASSERT_EQ(s->executeStep(s), XU_OK);
    ASSERT_EQ(s->httpcStepWrite(s, "wxyz", 4), XU_OK);
    unchanged();
    char b[2];
    size_t n = sizeof b;
    ASSERT_EQ(s->httpcStepRead(s, b, &n), XU_OK);
    unchanged();
    Reads r = readAll(s, 2);
    // The first read may place one or two of the three bytes, so its part is joined with the rest
    // instead of expecting a fixed split.
    EXPECT_EQ(std::string(b, n) + r.body, "abc");
    unchanged();
    EXPECT_EQ(s->httpcStepWrite(s, "late", 4), HTTPC_NO_CLIENT);
    unchanged();
}

TEST_F(StepTest, ASilentServerEndsTheReadAtTheDeadline)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(), ByteServer::silence()});
    HttpClient *c = nullptr;
    StepHandle *s = stepFor(local(server.port()), &c);
    // The limit is 100 ms, while the check below allows 3000 ms: enough slack for a slow machine,
    // yet still proof that the read does not wait indefinitely.
    setInt(c, HTTPOPT_TIMEOUT_MS, 100);
    ASSERT_EQ(s->executeStep(s), XU_OK);
    auto start = std::chrono::steady_clock::now();
    char b[40];
    size_t n = sizeof b;
    EXPECT_EQ(s->httpcStepRead(s, b, &n), HTTPC_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(c->conn, nullptr) << "a timed-out request does not keep its connection";
    EXPECT_EQ(c->stateMachine->state, HTTPSTATE_COMPLETE);
}

TEST_F(StepTest, SinglePassesReportDoneOnlyAtTheEnd)
{
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")});
    HttpClient *c = nullptr;
    StepHandle *s = stepFor(local(server.port()), &c);
    ASSERT_EQ(s->executeStep(s), XU_OK);
    uint8_t done = 0;
    int passes = 0;
    while (!done && passes < 10000) {
        ASSERT_EQ(s->httpcStepRun(s, &done), XU_OK);
        // Compared after every pass, so done can be neither early nor late against the client's
        // own state.
        EXPECT_EQ(done, httpStateIsDone(c));
        ++passes;
    }
    EXPECT_EQ(done, 1);
    // A pass advances the request by a small step; a run that finished in a handful would mean
    // that one call did the work of many.
    EXPECT_GT(passes, 5);

    /* A failing pass is returned and completes the request. */
    HttpClient *d = nullptr;
    // Port 1 on loopback is expected to have no listener, so the connection is refused. The
    // failure shows up in a later pass, as executeStep itself still succeeds.
    StepHandle *t = stepFor("http://127.0.0.1:1/", &d);
    ASSERT_EQ(t->executeStep(t), XU_OK);
    XUStatus st = XU_OK;
    done = 0;
    for (int i = 0; i < 10000 && st == XU_OK && !done; ++i)
        st = t->httpcStepRun(t, &done);
    EXPECT_EQ(st, HTTPC_CONNECT_FAILED);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(d->stateMachine->state, HTTPSTATE_COMPLETE);
    // The error is returned once. With the request already complete, the next pass succeeds and
    // reports done.
    ASSERT_EQ(t->httpcStepRun(t, &done), XU_OK);
    EXPECT_EQ(done, 1);
}

TEST_F(StepTest, AChunkedBodyEchoedOverTlsOneBytePerRead)
{
    const chunkpeer::EchoNginx *n = chunkpeer::echoNginx();
    XU_REQUIRE_PEER(n != nullptr, "the echo nginx");
    // The fixed seed makes payload and piece sizes repeatable. The generator runs on across the
    // three rooms, so each round splits the same payload differently.
    std::mt19937 rng(42);
    std::string payload(6000, '\0');
    for (char &ch : payload)
        ch = static_cast<char>(rng());
    // The smallest possible room, one that cuts across chunks, and one larger than the whole
    // payload.
    for (size_t room : {size_t(1), size_t(40), size_t(100000)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        HttpClient *c = nullptr;
        StepHandle *s = stepFor(local(n->tlsPort, "/echo", true), &c);
        TlsTrust trust;
        trust.file = wide(n->caFile);
        setPtr(c, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&trustParm));
        setPtr(c, HTTPOPT_SSLPARMS_USERDATA, &trust);
        setInt(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
        int64_t chunked = -1;
        httpcSetOpt(c, HTTPOPT_DATA_SIZE64, &chunked);
        ASSERT_EQ(s->executeStep(s), XU_OK);
        size_t at = 0;
        while (at < payload.size()) {
            // Between 1 and 1500 bytes, cut to what is left: at offset 5900 at most 100. It is
            // never 0, so the loop always advances.
            size_t piece = std::min<size_t>(1 + rng() % 1500, payload.size() - at);
            ASSERT_EQ(s->httpcStepWrite(s, payload.data() + at, piece), XU_OK);
            at += piece;
        }
        ASSERT_EQ(s->httpcStepWrite(s, nullptr, 0), XU_OK);
        Reads r = readAll(s, room);
        ASSERT_EQ(r.last, HTTPC_END_OF_DATA);
        EXPECT_EQ(c->session->chunkedResponse, 1) << "the echo comes back chunked";
        // Compared inside EXPECT_TRUE so that a failure does not print 6000 bytes of binary data
        // twice.
        EXPECT_TRUE(r.body == payload) << "the echo differs";
        if (room == 1) {
            // At least 6000 calls, not exactly that many, because the end may be reported by an
            // additional call without bytes.
            EXPECT_GE(r.sizes.size(), payload.size()) << "one byte per read";
        }
        EXPECT_EQ(s->httpcStepFinish(s), XU_OK);
    }
}

} // namespace
} // namespace clienttest

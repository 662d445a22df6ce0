/* The request state machine: the state table, passes in states that end or
 * are never entered, the body decisions before the connect, retries that
 * must not loop or outlive their request, and the state history. */
#include <functional>

#include "client_support.h"

namespace clienttest {
namespace {

// Drives the request state machine pass by pass and checks the state, session values, status and
// log records that result. Most tests either let atConnect() run a client as far as its connect,
// or place a client in a chosen state and run one pass. httpStateChange() makes a regular
// transition that enters the history, while assigning state directly skips that step. No fake
// connection is attached, so a test must not run a pass in CONNECT.
class MachineTest : public ClientTest {
protected:
    HttpClient *atConnect(const std::function<void(HttpClient *)> &setup = {})
    {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, u"http://h.test/");
        // Options go in before the reset and the first pass, because the decisions under test are
        // taken on the way to the connect.
        if (setup)
            setup(c);
        httpStateReset(c);
        while (c->stateMachine->state != HTTPSTATE_CONNECT)
            EXPECT_EQ(httpStateRun(c), XU_OK);
        return c;
    }
};

TEST_F(MachineTest, StateTableNamesEveryCode)
{
    EXPECT_EQ(u8(httpStateName(HTTPSTATE_START)), "START");
    EXPECT_EQ(u8(httpStateName(HTTPSTATE_100CONTINUE)), "100CONTINUE");
    EXPECT_EQ(u8(httpStateName(HTTPSTATE_WRITE_WAIT)), "WRITE_WAIT");
    EXPECT_EQ(u8(httpStateName(38)), "HTTPSTATE_UNKNOWN");
    EXPECT_EQ(u8(httpStateName(-1)), "HTTPSTATE_UNKNOWN");
    // Each row must sit at the index equal to its code, so that the table can be indexed by state;
    // a row added out of order fails here.
    for (int32_t s = 0; s < HTTPSTATE_COUNT; ++s)
        EXPECT_EQ(httpStateTable[s].code, static_cast<uint64_t>(s));
}

TEST_F(MachineTest, WaitPointsAreSendHeaderReadAndWrite)
{
    HttpClient *c = newClient();
    // Goes 30 codes past HTTPSTATE_UNKNOWN, so that values naming no state are asked about too and
    // must not count as wait points. Neither do READ_WAIT and WRITE_WAIT, despite their names.
    for (int32_t s = 0; s <= HTTPSTATE_UNKNOWN + 30; ++s) {
        c->stateMachine->state = s;
        bool expected = s == HTTPSTATE_SEND_HEADER || s == HTTPSTATE_READ || s == HTTPSTATE_WRITE;
        EXPECT_EQ(httpStateIsWaitPoint(c) != 0, expected) << s;
    }
}

TEST_F(MachineTest, PassesInDoneAndUnenteredStatesEndQuietly)
{
    HttpClient *c = newClient();
    XULogAppender *app = capture(u"App.xu.HTTPC.State", XU_LOG_TRACE);
    httpStateChange(c, HTTPSTATE_DONE);
    EXPECT_EQ(httpStateRun(c), XU_OK);
    EXPECT_EQ(c->stateMachine->state, HTTPSTATE_DONE);
    EXPECT_TRUE(logged(app, XU_LOG_DEBUG, "Unknown State. EXIT"));
    // The pass tries to move to DONE from DONE; the change is reported as invalid and the state
    // stays as it was.
    EXPECT_TRUE(logged(app, XU_LOG_DEBUG, "Invalid state change States are equal: DONE"));

    for (int32_t s : {HTTPSTATE_CONNECT_PENDING, HTTPSTATE_SEND_BODY, HTTPSTATE_PERFORM, 55}) {
        // Assigned directly to reach states that no regular transition leads to here, including
        // 55, which names none. One pass must end each in DONE without an error.
        c->stateMachine->state = s;
        EXPECT_EQ(httpStateRun(c), XU_OK);
        EXPECT_EQ(c->stateMachine->state, HTTPSTATE_DONE) << s;
    }
    // AUTH_BEGIN differs from the states above: the pass succeeds but leaves the state where it
    // is.
    c->stateMachine->state = HTTPSTATE_AUTH_BEGIN;
    EXPECT_EQ(httpStateRun(c), XU_OK);
    EXPECT_EQ(c->stateMachine->state, HTTPSTATE_AUTH_BEGIN);
}

TEST_F(MachineTest, BodyDecisionsBeforeTheConnect)
{
    // The first columns are options, the last four the session flags expected at the connect.
    // Upload 0 lets the method decide, 1 forces a body, and 2 gives none even for a POST. Expect 0
    // takes the default, 1 asks for it and -1 turns it off: a PUT of 10 bytes expects with 0 but
    // not with -1. A size of -1 makes a POST chunked.
    struct Case {
        const char *name;
        int32_t method, upload, expect100;
        int64_t size;
        uint8_t hasBody, chunked, expectContinue, noResponseBody;
    } cases[] = {
        {"GET", HTTP_METHOD_GET, 0, 0, 0, 0, 0, 0, 0},
        {"GET with a size", HTTP_METHOD_GET, 0, 0, 10, 0, 0, 0, 0},
        {"GET told to upload", HTTP_METHOD_GET, 1, 0, 10, 1, 0, 1, 0},
        {"POST counted", HTTP_METHOD_POST, 0, 0, 10, 1, 0, 0, 0},
        {"POST chunked", HTTP_METHOD_POST, 0, 0, -1, 1, 1, 0, 0},
        {"POST told to expect", HTTP_METHOD_POST, 0, 1, 10, 1, 0, 1, 0},
        {"PUT expects by default", HTTP_METHOD_PUT, 0, 0, 10, 1, 0, 1, 0},
        {"PUT told not to", HTTP_METHOD_PUT, 0, -1, 10, 1, 0, 0, 0},
        {"HEAD", HTTP_METHOD_HEAD, 0, 0, 0, 0, 0, 0, 1},
        {"TRACE", HTTP_METHOD_TRACE, 0, 0, 0, 0, 0, 0, 1},
        {"beyond the table", 30, 0, 0, 10, 0, 0, 0, 1},
        {"other upload value", HTTP_METHOD_POST, 2, 0, 10, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_WARN);
        HttpClient *c = atConnect([&](HttpClient *cl) {
            httpcSetOptArgs(cl, HTTPOPT_METHOD, k.method);
            httpcSetOptArgs(cl, HTTPOPT_UPLOAD, k.upload);
            httpcSetOptArgs(cl, HTTPOPT_EXPECT_100_CONTINUE, k.expect100);
            httpcSetOptArgs(cl, HTTPOPT_DATA_SIZE64, k.size);
        });
        HttpcSession *s = c->session;
        EXPECT_EQ(s->hasBody, k.hasBody);
        EXPECT_EQ(s->chunkedUpload, k.chunked);
        EXPECT_EQ(s->expectContinue, k.expectContinue);
        EXPECT_EQ(s->noResponseBody, k.noResponseBody);
        // Only the GET that is forced to upload warns; a GET that merely has a size drops the body
        // silently.
        EXPECT_EQ(logged(app, XU_LOG_WARN, "should not send a request body"),
                  k.upload == 1 && k.method == HTTP_METHOD_GET);
    }
}

TEST_F(MachineTest, AStaleRetryStatusNeverEndsALaterRequest)
{
    HttpClient *c = newClient();
    setText(c, HTTPOPT_URL, u"http://h.test/");
    // Together with the used-up retry count below, this imitates a client whose previous request
    // ended in failure.
    c->session->savedStatus = HTTPC_CONNECTION_CLOSED; /* left by an earlier request */
    c->session->retries = HTTPC_MAX_RETRIES;
    httpStateReset(c);
    while (c->stateMachine->state != HTTPSTATE_CONNECT)
        ASSERT_EQ(httpStateRun(c), XU_OK);
    EXPECT_EQ(c->session->savedStatus, 0);
    EXPECT_EQ(c->session->retries, 0);
    /* A retry of this request (a 417, a header cut short) starts it again. */
    httpStateChange(c, HTTPSTATE_RETRY);
    // Either leftover value would make this pass return HTTPC_CONNECTION_CLOSED, as
    // RetriesAreLimited shows.
    EXPECT_EQ(httpStateRun(c), XU_OK);
    EXPECT_EQ(c->stateMachine->state, HTTPSTATE_BEGIN);
}

TEST_F(MachineTest, RetriesAreLimited)
{
    HttpClient *c = atConnect();
    // Every allowed retry returns to BEGIN. The states after BEGIN are not run in between, so only
    // the retry passes themselves act on the count.
    for (int i = 0; i < HTTPC_MAX_RETRIES; ++i) {
        httpStateChange(c, HTTPSTATE_RETRY);
        ASSERT_EQ(httpStateRun(c), XU_OK);
        ASSERT_EQ(c->stateMachine->state, HTTPSTATE_BEGIN);
    }
    httpStateChange(c, HTTPSTATE_RETRY);
    EXPECT_EQ(httpStateRun(c), HTTPC_CONNECTION_CLOSED);
    /* A saved status ends the request at once. */
    c = atConnect();
    // This client has not retried yet, so the saved status alone must end the request, and the
    // state stays at RETRY.
    c->session->savedStatus = HTTPC_CONNECTION_CLOSED;
    httpStateChange(c, HTTPSTATE_RETRY);
    EXPECT_EQ(httpStateRun(c), HTTPC_CONNECTION_CLOSED);
    EXPECT_EQ(c->stateMachine->state, HTTPSTATE_RETRY);
}

TEST_F(MachineTest, BadTargetsFailAtInit)
{
    // A null proxy leaves the option unset. The second row has a good URL, so only the proxy can
    // cause its failure.
    struct Case {
        const char16_t *url, *proxy;
        XUStatus status;
    } cases[] = {
        {u"not a url", nullptr, HTTPC_BAD_URL},
        {u"http://h.test/", u"::bad proxy::", HTTPC_BAD_PROXY_URL},
    };
    for (const Case &k : cases) {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, k.url);
        if (k.proxy != nullptr)
            setText(c, HTTPOPT_PROXY, k.proxy);
        // Runs the whole request rather than single passes, so the status must also reach the
        // caller of httpcExecute().
        EXPECT_EQ(httpcExecute(c), k.status) << u8(k.url);
    }
}

TEST_F(MachineTest, HistoryKeepsTheLastStates)
{
    HttpClient *c = atConnect();
    XULogAppender *app = capture(u"App.xu.HTTPC.debug", XU_LOG_DEBUG);
    // This query takes no output pointer: it writes the history to the debug logger, so the
    // capture has to be in place before the call.
    EXPECT_EQ(httpcGetInfoArgs(c, HTTPINFO_STATE_HISTORY), XU_OK);
    std::vector<std::string> lines;
    for (const Captured &r : records(app))
        lines.push_back(r.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"State 0 = INIT", "State 1 = BEGIN",
                                               "State 2 = PRE_CONNECT", "State 3 = CONNECT"}));
    // Alternates two states because a change to the current state is invalid. With the 4 earlier
    // entries this makes 24 changes, of which the last 10 are kept, newest at index 9; the final
    // one, i = 19, is READ_WAIT.
    for (int i = 0; i < 20; ++i)
        httpStateChange(c, i % 2 == 0 ? HTTPSTATE_READ : HTTPSTATE_READ_WAIT);
    EXPECT_EQ(c->stateMachine->history->count, 10);
    EXPECT_EQ(c->stateMachine->history->entries[9], HTTPSTATE_READ_WAIT);
}

TEST_F(MachineTest, InformationBeforeAndAfterAResponse)
{
    HttpClient *c = newClient();
    // Starts at -1 so that the 0 read back proves the call wrote it.
    int32_t status = -1;
    EXPECT_EQ(httpcGetInfoArgs(c, HTTPINFO_STATUS_CODE, &status), XU_OK);
    EXPECT_EQ(status, 0);
    // A non-null marker, never dereferenced, so that the null below must come from the call.
    XUChar *text = reinterpret_cast<XUChar *>(1);
    EXPECT_EQ(httpcGetInfoArgs(c, HTTPINFO_URL, &text), XU_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(httpcGetInfoArgs(c, HTTPINFO_REDIRECT_URL, &text), HTTPC_NO_LOCATION);
    int32_t untouched = 7;
    // An unknown code succeeds and leaves the output alone, whereas a known code with a null
    // output is an argument error.
    EXPECT_EQ(httpcGetInfoArgs(c, 999, &untouched), XU_OK);
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(httpcGetInfoArgs(c, HTTPINFO_STATUS_CODE, nullptr), XU_ARGERROR);

    setText(c, HTTPOPT_URL, u"http://h.test:8080/a/b/page.html");
    httpStateReset(c);
    while (c->stateMachine->state != HTTPSTATE_CONNECT)
        ASSERT_EQ(httpStateRun(c), XU_OK);
    // Stores the location by hand, as if a response had brought it. Being relative, it replaces
    // the last segment of the request path: /a/b/page.html becomes /a/b/other.html, with host and
    // port 8080 kept.
    httpcStrDup(c->pool, &c->session->location, &c->session->locationLength, u"other.html");
    httpcStrDup(c->pool, &c->session->contentType, &c->session->contentTypeLength, u"text/x");
    XUChar *first = nullptr, *second = nullptr;
    ASSERT_EQ(httpcGetInfoArgs(c, HTTPINFO_REDIRECT_URL, &first), XU_OK);
    EXPECT_EQ(u8(first), "http://h.test:8080/a/b/other.html");
    ASSERT_EQ(httpcGetInfoArgs(c, HTTPINFO_CONTENT_TYPE, &first), XU_OK);
    // Asked a second time to show that reading the value does not use it up.
    ASSERT_EQ(httpcGetInfoArgs(c, HTTPINFO_CONTENT_TYPE, &second), XU_OK);
    EXPECT_EQ(u8(second), "text/x");
    ASSERT_EQ(httpcGetInfoArgs(c, HTTPINFO_EFFECTIVE_URL, &text), XU_OK);
    EXPECT_EQ(u8(text), "http://h.test:8080/a/b/page.html");
}

} // namespace
} // namespace clienttest

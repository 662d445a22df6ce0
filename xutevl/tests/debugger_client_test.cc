/*
 * The debugger client of a context: against a real engine in a second
 * context on loopback, against small fake engines for the connection's
 * failures, and its views and console transcript read from reply lines.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "debugger/client.h"
#include "debugger/debugger.h"
#include "tevl_fixture.h"

namespace {

using tevltest::TevlTest;

struct Event {
    uint32_t event;
    std::string text;
    int kind;
};

/* What debug_event_hook reported; the hook has no user word. */
std::vector<Event> *events = nullptr;
TevlDebugReaderRecord *readerRecord = nullptr;
std::function<void(const Event &)> onEvent;

int recordEvent(TevlContext *, void *, uint32_t event, const char *text, int kind)
{
    if (event == 32) {
        readerRecord = reinterpret_cast<TevlDebugReaderRecord *>(const_cast<char *>(text));
        text = nullptr;
    }
    Event e{event, text != nullptr ? text : "", kind};
    if (events != nullptr)
        events->push_back(e);
    if (onEvent)
        onEvent(e);
    return 0;
}

/* A listener on loopback with a port the system chose. */
int listenLoopback(int &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

/* A loopback port nobody listens on (for a listener the test starts next). */
int freePort()
{
    int port = 0;
    close(listenLoopback(port));
    return port;
}

/* True once something listens on 127.0.0.1:port (read from the kernel's
 * table, so that no probe connection is taken for the engine). */
bool listening(int port)
{
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    for (int i = 0; i < 500; ++i) {
        std::ifstream f("/proc/net/tcp");
        std::string l;
        while (std::getline(f, l))
            if (l.find(want) != std::string::npos && l.find(" 0A ") != std::string::npos)
                return true;
        usleep(10000);
    }
    return false;
}

class DebugClientTest : public TevlTest {
protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        auto *inst = reinterpret_cast<TevlInstance *>(ext);
        client = inst->contextFactory(inst, "client", nullptr, capture);
        ASSERT_NE(client, nullptr);
        client->debug_event_hook = recordEvent;
        events = &seen;
        readerRecord = nullptr;
    }
    void TearDown() override
    {
        if (client != nullptr) {
            EXPECT_EQ(client->tevl_context_destroy(client), XU_OK);
        }
        events = nullptr;
        onEvent = nullptr;
        TevlTest::TearDown();
    }
    int64_t cli(uint32_t code, const std::string &text, uint32_t length = 0)
    {
        std::string copy = text;
        return client->tevl_debug_cli_command(client, code, copy.c_str(),
                                              length != 0 ? length : static_cast<uint32_t>(copy.size()));
    }
    /* Reads one message of the engine as the host's event loop would. */
    bool pump()
    {
        if (readerRecord == nullptr)
            return false;
        pollfd p = {static_cast<int>(readerRecord->handle), POLLIN, 0};
        if (poll(&p, 1, 20000) != 1)
            return false;
        readerRecord->reader(readerRecord);
        return true;
    }
    std::string transcript() { return tevl_debug_transcript(client); }
    /* The events after the first one with this code, up to the next
     * dispatch code (or the end). */
    std::vector<Event> after(uint32_t code)
    {
        std::vector<Event> out;
        bool on = false;
        for (const Event &e : seen) {
            if (on && e.event != 27 && e.event != 28)
                break;
            if (on)
                out.push_back(e);
            if (e.event == code)
                on = true;
        }
        return out;
    }

    TevlContext *client = nullptr;
    std::vector<Event> seen;
};

std::string codes(const std::vector<Event> &es)
{
    std::string s;
    for (const Event &e : es)
        s += std::to_string(e.event) + (e.event == 27 ? "(" + e.text + ")" : "") + " ";
    return s;
}

/* The engine runs in this test's context, the client in a second one. */
TEST_F(DebugClientTest, DrivesAnEngineInAnotherContext)
{
    const int port = freePort();
    int64_t accepted = -1;
    std::thread acceptor([&] { accepted = cli(39, "127.0.0.1", static_cast<uint32_t>(port)); });
    ASSERT_TRUE(listening(port));
    XUStatus ran = XU_FAILED;
    std::thread program([&] {
        /* The host attaches the engine, so the program has no settings
         * variable of its own. */
        if (ctx->tevl_debugger_configure(ctx, "127.0.0.1", port, nullptr, nullptr, 0) != XU_OK)
            return;
        ran = run("x = 1;\n"
                  "\n\n\n\n\n\n\n\n\n\n"
                  "d = g(1, 2);\n"
                  "print d;\n"
                  "function g(a, b);\n"
                  "  return f() + a + b;\n"
                  "end;\n"
                  "function f();\n\n\n\n\n\n"
                  "  c = 3;\n"
                  "  return c;\n"
                  "end;\n");
    });
    acceptor.join();
    if (accepted != 0)
        program.join();
    ASSERT_EQ(accepted, 0) << journalText() << printed();
    EXPECT_EQ(cli(32, ""), 0);
    ASSERT_NE(readerRecord, nullptr);
    EXPECT_EQ(readerRecord->ctx, client);

    /* A breakpoint at main line 12: its line, then an empty one. */
    EXPECT_EQ(cli(36, "b 12 main"), 0);
    ASSERT_TRUE(pump());
    EXPECT_NE(transcript().find("\nBreakpoint set :  [  1] main 12\n\n"), std::string::npos)
        << transcript();

    /* Run to it: the stop line, then the source of the stop arrives. */
    EXPECT_EQ(cli(36, "go"), 1);
    ASSERT_TRUE(pump());
    EXPECT_NE(transcript().find("Debugger Stopped (breakpoint)  [1] TEMP Line 12\n"),
              std::string::npos)
        << transcript();
    seen.clear();
    ASSERT_TRUE(pump());
    ASSERT_EQ(seen.size(), 8u) << codes(seen);
    EXPECT_EQ(seen[0].event, 15u);
    EXPECT_EQ(seen[3].event, 23u);
    EXPECT_EQ(seen[3].text, "TEMP");
    EXPECT_EQ(seen[4].text, "12");
    EXPECT_NE(seen[5].text.find("  12 : "), std::string::npos) << seen[5].text;
    EXPECT_EQ(seen[6].event, 26u);
    EXPECT_EQ(seen[7].event, 47u);

    /* Into g(1, 2), then its variables with their names, a line each. */
    EXPECT_EQ(cli(36, "t"), 3);
    ASSERT_TRUE(pump());
    ASSERT_TRUE(pump());
    seen.clear();
    EXPECT_EQ(cli(36, "vars"), 5);
    ASSERT_TRUE(pump());
    const std::vector<Event> vars = after(40);
    ASSERT_EQ(vars.size(), 10u) << codes(seen);
    EXPECT_EQ(codes(std::vector<Event>(vars.begin() + 2, vars.end())),
              "27(a) 27(=) 27(1) 28 27(b) 27(=) 27(2) 28 ");
    EXPECT_NE(transcript().find("\na=1\nb=2\n"), std::string::npos) << transcript();

    /* A step into f: the source of f at line 7 is asked for, then the stop
     * line shows; the source arrives next. */
    seen.clear();
    EXPECT_EQ(cli(36, "t"), 6);
    ASSERT_TRUE(pump());
    ASSERT_EQ(seen.size(), 5u) << codes(seen);
    EXPECT_EQ(seen[0].event, 2u);
    EXPECT_EQ(seen[3].text, "Debugger Stopped due to step :  f Line 7");
    EXPECT_EQ(seen[3].kind, 2);
    seen.clear();
    ASSERT_TRUE(pump());
    ASSERT_EQ(seen.size(), 8u) << codes(seen);
    EXPECT_EQ(seen[3].text, "f");
    EXPECT_EQ(seen[4].text, "7");
    EXPECT_NE(seen[5].text.find("\n   7 : "), std::string::npos) << seen[5].text;
    EXPECT_NE(seen[5].text.find("c = 3 ;\n   8 : "), std::string::npos) << seen[5].text;
    EXPECT_EQ(seen[7].event, 47u);
    /* The line breakpoint of the console takes the function shown last. */
    EXPECT_EQ(cli(37, "8"), 0);
    ASSERT_TRUE(pump());
    EXPECT_NE(transcript().find("Breakpoint set :  [  2] f 8\n"), std::string::npos)
        << transcript();

    /* quit: answered, and the program ends. */
    EXPECT_EQ(cli(36, "q"), 9);
    EXPECT_TRUE(client->runMode & 0x80000u);
    ASSERT_TRUE(pump());
    program.join();
    EXPECT_EQ(ran, XU_OK);
    EXPECT_EQ(static_cast<uint32_t>(ctx->exitStatus), 0x8afff157u);
    EXPECT_EQ(printed(), "");
    /* The engine is gone: the reader says so and the loop can stop. */
    EXPECT_TRUE(pump());
    EXPECT_TRUE(client->runMode & 0x40000u);
    EXPECT_FALSE(posted(TEVL_DBGC_PARSE));
}

} // namespace

namespace {

/* An engine that behaves as told: it connects to the client's listener,
 * sends its init line (PORT stands for its own listening port) and answers
 * the UUID line the client sends back. */
struct FakeEngine {
    const char *init;   /* nullptr: close before sending anything */
    const char *answer; /* nullptr: close without an answer */
};

std::string readLineFrom(int fd)
{
    std::string s;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        s += c;
    return s;
}

/* Runs the fake engine against a client listening on clientPort; the
 * UUID line it was given. */
std::string fakeEngine(int clientPort, const FakeEngine &e)
{
    const int first = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(clientPort));
    if (connect(first, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(first);
        return "no connection";
    }
    std::string got;
    std::string init = e.init != nullptr ? e.init : "";
    const size_t at = init.find("PORT");
    if (e.init != nullptr && at == std::string::npos) {
        init += "\n";
        (void)!write(first, init.data(), init.size());
        readLineFrom(first); /* until the client lets go */
    } else if (e.init != nullptr) {
        int port = 0;
        const int l = listenLoopback(port);
        init.replace(at, 4, std::to_string(port));
        init += "\n";
        (void)!write(first, init.data(), init.size());
        pollfd p = {l, POLLIN, 0};
        if (poll(&p, 1, 5000) == 1) {
            const int s = accept(l, nullptr, nullptr);
            got = readLineFrom(s);
            if (e.answer != nullptr)
                (void)!write(s, e.answer, strlen(e.answer));
            close(s);
        }
        close(l);
    }
    close(first);
    return got;
}

TEST_F(DebugClientTest, AcceptFailuresAreStatusesNotExits)
{
    const char *kInit = "{\"init\": {\"uuid\":\"0f6c1b2a-3d4e-4f50-8a61-7b8c9d0e1f20\", \"port\":PORT}}";
    const struct {
        FakeEngine engine;
        XUStatus status;
    } cases[] = {
        {{nullptr, nullptr}, TEVL_DBGC_NO_INIT},
        {{"hello", nullptr}, TEVL_DBGC_PARSE},
        {{"{\"init\": {\"uuid\":\"0f6c1b2a\"}}", nullptr}, TEVL_DBGC_INIT},
        {{kInit, nullptr}, TEVL_DBGC_AUTH_LOST},
        {{kInit, "failed\n"}, TEVL_DBGC_REFUSED},
        {{kInit, "okay\n"}, TEVL_DBGC_REFUSED},
        {{kInit, "ok\n"}, XU_OK},
    };
    for (const auto &c : cases) {
        const int port = freePort();
        int64_t result = 1;
        std::thread acceptor([&] { result = cli(39, "127.0.0.1", static_cast<uint32_t>(port)); });
        ASSERT_TRUE(listening(port));
        const std::string uuidLine = fakeEngine(port, c.engine);
        acceptor.join();
        EXPECT_EQ(result, static_cast<int64_t>(static_cast<int32_t>(c.status)))
            << (c.engine.init ? c.engine.init : "(none)") << " / "
            << (c.engine.answer ? c.engine.answer : "(none)");
        if (c.engine.init == kInit) {
            EXPECT_EQ(uuidLine, "0f6c1b2a-3d4e-4f50-8a61-7b8c9d0e1f20");
        }
    }
    /* The session's UUID is written nowhere. */
    EXPECT_EQ(journalText().find("0f6c1b2a"), std::string::npos) << journalText();

    /* A port that is taken: the listener cannot be bound. */
    int taken = 0;
    const int fd = listenLoopback(taken);
    EXPECT_EQ(cli(39, "127.0.0.1", static_cast<uint32_t>(taken)),
              static_cast<int64_t>(static_cast<int32_t>(TEVL_DBGC_BIND)));
    EXPECT_EQ(cli(31, "127.0.0.1", static_cast<uint32_t>(taken)), 1);
    EXPECT_TRUE(posted(TEVL_DBGC_BIND));
    close(fd);
    /* Nothing to connect to. */
    EXPECT_EQ(cli(30, "127.0.0.1", static_cast<uint32_t>(freePort())),
              static_cast<int64_t>(static_cast<int32_t>(XU_FAILED)));
}

/* ---------------------------------------------------------- views */

TEST_F(DebugClientTest, ResponsesShowTheirViews)
{
    const std::string head = "{\"response\": {\"command\":\"";
    struct Case {
        std::string reply;
        uint32_t code;
        std::string shown; /* what the transcript gains */
    } cases[] = {
        {head + "where\", \"status\": 0}}", 12, "\nNo traceback is available\n"},
        {head + "where\", \"environments\":[{\"level\": 0, \"package\": \"main\", \"function\": "
                "\"TEMP\", \"lineno\": 3}, {\"level\": 1, \"function\": \"f\", \"lineno\": 7}],"
                "\"status\": 0}}",
         12, "\n[  0] TEMP : 3\n[  1] f : 7\n"},
        {head + "describe\", \"message\": \"m\", \"status\": 0}}", 14, "\nm\n"},
        {head + "whatis\", \"status\": 0}}", 14, "\n"},
        {head + "env\", \"status\": 0}}", 16, "\n"},
        {head + "watchbreak\", \"status\": 0}}", 16, "\n"},
        {head + "display\", \"variables\": [{\"name\": \"var name\", \"value\": \"x\\\"y\"}], "
                "\"status\": 0}}",
         13, "\nx\"y\n"},
        {head + "display\", \"status\": 406}}", 13, "A required option was not specified\n"},
        {head + "breaklist\", \"breaklist\":[ { \"break_id\": 1, \"state\": 1, \"function\": "
                "\"main\",\"lineno\": 2, \"hits\": 3 }, { \"break_id\": 2, \"function\": \"f\", "
                "\"lineno\": 7, \"expression\": \"(a > 1)\", \"hits\": 0 }], \"status\": 0}}",
         8, "\n[  1]  main 2 hits: 3\n[  2]  f 7 hits: 0     expression: (a > 1)\n"},
        {head + "get\", \"feature_name\": \"max_depth\", \"feature_value\": 5, \"status\": 0}}", 7,
         "\n5\n"},
        {head + "getroutines\", \"methods\":[], \"functions\":[\"f\", \"g\"], \"status\": 0}}", 41,
         "\nf\ng\n"},
        {head + "breakclear\", \"error\": {\"error_code\": 205, \"error_message\": \"gone\"}, "
                "\"status\": 0}}",
         53, "\nThe function cannot be found\ngone\n"},
    };
    for (const Case &c : cases) {
        seen.clear();
        const std::string before = transcript();
        EXPECT_EQ(client->Tevl_parse_json(client, c.reply.c_str()), XU_OK) << c.reply;
        ASSERT_FALSE(seen.empty()) << c.reply;
        EXPECT_EQ(seen[0].event, c.code) << c.reply;
        EXPECT_EQ(transcript().substr(before.size()), c.shown) << c.reply;
    }
    /* The function a source view names is kept to 1023 bytes. */
    seen.clear();
    const std::string longName(2000, 'f');
    EXPECT_EQ(client->Tevl_parse_json(client, (head + "source\", \"currentfunc\":\"" + longName +
                                               "\", \"currentline\": 3, \"sourcecode\":[{\"st\":"
                                               "\"a = 1 ;\", \"stnum\": 3}], \"status\": 0}}")
                                                  .c_str()),
              XU_OK);
    ASSERT_EQ(seen.size(), 7u) << codes(seen);
    EXPECT_EQ(seen[3].text, longName.substr(0, 1023));
    EXPECT_EQ(seen[4].text, "3");
    EXPECT_EQ(seen[5].text, "   3 : a = 1 ;\n");
    /* A command the engine knows and the client table lacks shows nothing. */
    seen.clear();
    EXPECT_EQ(client->Tevl_parse_json(client, (head + "stop\"}}").c_str()),
              static_cast<XUStatus>(0x8afff1c8));
    EXPECT_TRUE(seen.empty());
}

TEST_F(DebugClientTest, StepStopAsksForItsSourceFirst)
{
    int64_t idAtStopLine = -1;
    onEvent = [&](const Event &e) {
        if (e.event == 27 && e.kind == 2)
            idAtStopLine = tevl_debug_send_command(client, "status", nullptr, nullptr);
    };
    ASSERT_EQ(client->Tevl_parse_json(client,
                                      "{\"response\": {\"command\":\"step\",  \"currentline\": 7, "
                                      "\"currentfunc\":\"f\",  \"package\":\"main\", \"bpnum\": 0 , "
                                      "\"status\" : 0} }"),
              XU_OK);
    /* The source request took id 0 (not awaited), the probe id 1. */
    EXPECT_EQ(idAtStopLine, 1);
    EXPECT_NE(transcript().find("Debugger Stopped due to step :  f Line 7\n"), std::string::npos);
    /* The next stop's request (id 2) is awaited: its response reports 47. */
    ASSERT_EQ(client->Tevl_parse_json(client,
                                      "{\"response\": {\"command\":\"go\",  \"currentline\": 3, "
                                      "\"currentfunc\":\"TEMP\", \"bpnum\": 4 , \"status\" : 0} }"),
              XU_OK);
    EXPECT_NE(transcript().find("Debugger Stopped (breakpoint)  [4] TEMP Line 3\n"),
              std::string::npos);
    seen.clear();
    EXPECT_EQ(tevl_debug_pending_run(client, 1), XU_OK);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(tevl_debug_pending_run(client, 2), XU_OK);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, 47u);
    EXPECT_EQ(tevl_debug_pending_run(client, 2), XU_OK);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DebugClientTest, TranscriptKeepsItsLimit)
{
    const struct {
        size_t before, text, after;
    } cases[] = {
        {63990, 20, 19021},  /* past the limit: the newest 19000 bytes stay */
        {30000, 50000, 64001}, /* a long text keeps the newest 14000 bytes before it */
        {30000, 64000, 64001}, /* exactly the limit: the transcript is emptied first */
        {30000, 70000, 64001}, /* longer: only its first 64000 bytes */
        {0, 0, 1},             /* an empty text is an empty line */
    };
    for (const auto &c : cases) {
        tevl_debug_client_release(client);
        if (c.before > 0)
            cli(27, std::string(c.before - 1, 'o'));
        ASSERT_EQ(transcript().size(), c.before);
        std::string text(c.text, 'n');
        if (!text.empty())
            text.back() = 'z';
        cli(27, text, static_cast<uint32_t>(text.size()));
        const std::string t = transcript();
        EXPECT_EQ(t.size(), c.after) << c.text;
        if (c.text == 70000) {
            EXPECT_EQ(t.find('z'), std::string::npos);
        } else if (c.text > 0) {
            EXPECT_EQ(t.substr(t.size() - 2), "z\n");
        }
    }
    /* A text that begins with a line end gets none after it. */
    tevl_debug_client_release(client);
    cli(27, "\nab");
    EXPECT_EQ(transcript(), "\nab");
    /* Unknown lines are written back with a note; nothing is sent. */
    EXPECT_EQ(cli(36, "frob 1"), 0);
    EXPECT_EQ(transcript(), "\nabfrob\nCommand Was not found.\n");
}

/* Without debug_event_hook the client still keeps its transcript. */
TEST_F(DebugClientTest, NoHookIsNoCall)
{
    client->debug_event_hook = nullptr;
    EXPECT_EQ(client->Tevl_parse_json(
                  client, "{\"response\": {\"command\":\"vars\", \"variables\": [{\"name\": \"a\", "
                          "\"value\": \"1\"}], \"status\": 0}}"),
              XU_OK);
    EXPECT_EQ(cli(32, ""), 0);
    EXPECT_EQ(transcript(), "\na=1\n");
    EXPECT_TRUE(seen.empty());
    /* The reader without a connection only notes it. */
    TevlDebugReaderRecord r = {-1, tevl_debug_client_reader, client};
    tevl_debug_client_reader(&r);
    EXPECT_TRUE(client->runMode & 0x40000u);
}

} // namespace

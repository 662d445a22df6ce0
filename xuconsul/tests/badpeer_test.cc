/*
 * badpeer_test.cc - the client against an agent that misbehaves on
 * purpose (the byte server): garbage, answers cut short, silence, a peer
 * that stops reading, slow answers, bodies over the reply limit, resets and
 * an index header that is no number. Plain reads and watchers both end
 * within their bounds with a status, and a stop ends a held query at once.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "consul.h"
#include "consul_fixture.h"
#include "xubyteserver.h"

namespace consultest {
namespace {

using Clock = std::chrono::steady_clock;
using xupeers::ByteServer;

long msSince(Clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

/* Bounds of the tests below, and the slack a loaded test host needs. */
constexpr uint32_t kTimeoutMs = 800;
constexpr uint32_t kMarginMs = 300;
constexpr uint64_t kReplyLimit = 64 * 1024;
constexpr long kSlackMs = 1500;

/* An agent's answer to a key read of "k" whose value is "v". */
std::string kvAnswer(const std::string &index)
{
    std::string body = "[{\"Key\":\"k\",\"Value\":\"dg==\",\"ModifyIndex\":5}]";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Consul-Index: " + index +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string cutAnswer()
{
    return "HTTP/1.1 200 OK\r\nX-Consul-Index: 9\r\nContent-Length: 100\r\n\r\n[{\"Key\":";
}

struct Mode {
    const char *what;
    ByteServer::Script steps; /* after the request (or instead of reading it) */
    XUStatus status;          /* XU_OK: any failure */
    bool readsRequest;
};

/* The connection's script of a mode: the request read first when it reads one. */
ByteServer::Script scriptOf(const Mode &m)
{
    ByteServer::Script script;
    if (m.readsRequest)
        script.push_back(ByteServer::readRequest());
    script.insert(script.end(), m.steps.begin(), m.steps.end());
    return script;
}

std::vector<Mode> modes()
{
    using S = ByteServer;
    const std::string big = std::to_string(kReplyLimit * 4);
    return {
        {"garbage", {S::send("SSH-2.0-OpenSSH_9.2\r\n\r\n"), S::close()}, XU_OK, true},
        {"part of a message, then close", {S::send(cutAnswer()), S::close()}, XU_OK, true},
        {"part of a header, then silence",
         {S::send("HTTP/1.1 200 OK\r\nContent-"), S::silence()}, HTTPC_TIMEOUT, true},
        {"never answers", {S::silence()}, HTTPC_TIMEOUT, true},
        {"stops reading", {S::stopReading()}, HTTPC_TIMEOUT, false},
        {"answers slowly", {S::trickle(kvAnswer("9"), 40)}, HTTPC_TIMEOUT, true},
        {"counted body over the limit",
         {S::send("HTTP/1.1 200 OK\r\nX-Consul-Index: 9\r\nContent-Length: " + big + "\r\n\r\n"),
          S::sendSized(kReplyLimit * 4)},
         kConsulReplyTooLarge, true},
        {"body to the close over the limit",
         {S::send("HTTP/1.1 200 OK\r\nX-Consul-Index: 9\r\nConnection: close\r\n\r\n"),
          S::sendSized(kReplyLimit * 4), S::close()},
         kConsulReplyTooLarge, true},
        {"reset in the middle of the body", {S::send(cutAnswer()), S::reset()}, XU_OK, true},
        {"index header that is no number", {S::send(kvAnswer("12ab"))}, XU_BADINPUT, true},
        {"index header beyond 64 bits", {S::send(kvAnswer("18446744073709551616"))}, XU_BADINPUT,
         true},
    };
}

class BadPeerTest : public ConsulTest {
protected:
    void SetUp() override
    {
        ConsulTest::SetUp();
        setNumber(u"QEL_CONSUL_TIMEOUT_MS", kTimeoutMs);
        setNumber(u"QEL_CONSUL_WAIT_MARGIN_MS", kMarginMs);
        setNumber(u"QEL_CONSUL_MAX_REPLY_BYTES", kReplyLimit);
    }

    void setNumber(const char16_t *name, uint64_t value)
    {
        std::u16string text = xutest::wide(std::to_string(value));
        ASSERT_EQ(xuOptionSet(h, name, std::char_traits<char16_t>::length(name),
                              XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT, text.data(),
                              text.size() * sizeof(char16_t), 0, 0),
                  XU_OK);
    }

    /* A context on the byte server; the caller destroys it. */
    ConsulContext *contextOn(const ByteServer &server)
    {
        std::u16string url = xutest::wide("http://127.0.0.1:" + std::to_string(server.port()));
        ConsulContextParms parms{};
        parms.url = url.c_str();
        parms.token = u"T";
        ConsulContext *c = nullptr;
        EXPECT_EQ(inst->consulCreateContext(inst, &parms, &c), XU_OK);
        return c;
    }

    XUStatus readKey(ConsulContext *c)
    {
        XUChar *value = nullptr;
        uint64_t length = 0;
        XUStatus st = c->consulGetKeyValue(c, u"k", 0, inst->pool, 0, &value, &length, nullptr);
        if (value != nullptr)
            xumRelease(inst->pool, value);
        return st;
    }
};

TEST_F(BadPeerTest, PlainReadsEndWithinTheirBoundWithAStatus)
{
    for (const Mode &m : modes()) {
        SCOPED_TRACE(m.what);
        auto server = std::make_unique<ByteServer>();
        server->onConnection(scriptOf(m));
        ConsulContext *c = contextOn(*server);
        ASSERT_NE(c, nullptr);
        auto t0 = Clock::now();
        auto read = std::async(std::launch::async, [this, c] { return readKey(c); });
        if (read.wait_for(std::chrono::milliseconds(kTimeoutMs + kSlackMs)) !=
            std::future_status::ready)
            ADD_FAILURE() << "the read is still waiting";
        long took = msSince(t0);
        server.reset(); /* a read still waiting ends now */
        XUStatus st = read.get();
        if (m.status == XU_OK)
            EXPECT_NE(st, XU_OK);
        else
            EXPECT_EQ(st, m.status) << std::hex << st;
        EXPECT_LT(took, static_cast<long>(kTimeoutMs) + kSlackMs);
        xuObjectDestroy(c);
    }
}

/* Each mode hits a watcher's held query, after a first good answer: the
 * watch thread ends by itself within the query's bound (its wait, a
 * sixteenth and the margin). Every request has a connection of its own. */
TEST_F(BadPeerTest, WatchersEndWithinTheirBound)
{
    const long bound = 1000 + 1000 / 16 + kMarginMs;
    for (const Mode &m : modes()) {
        SCOPED_TRACE(m.what);
        auto server = std::make_unique<ByteServer>();
        server->onConnection({ByteServer::readRequest(), ByteServer::send(kvAnswer("5"))});
        server->onConnection(scriptOf(m));
        ConsulContext *c = contextOn(*server);
        ASSERT_NE(c, nullptr);
        ConsulKeyWatchParms p{};
        p.waitSeconds = 1;
        ConsulKeyWatch *w = nullptr;
        auto t0 = Clock::now();
        ASSERT_EQ(c->consulCreateKeyWatch(c, u"k", 0,
                                          [](void *, const XUChar *, uint64_t) { return XU_OK; },
                                          &p, &w),
                  XU_OK);
        XUEventh ended = w->exitEvent;
        EXPECT_EQ(xuWaitEvents(nullptr, 1, &ended, nullptr, TRUE, bound + kSlackMs), XU_OK)
            << "the watch thread is still running";
        EXPECT_LT(msSince(t0), bound + kSlackMs);
        server.reset(); /* a query still waiting ends now */
        xuObjectDestroy(w);
        xuObjectDestroy(c);
    }
}

/* A stop (and a destroy) of a watcher whose query the agent holds without
 * ever answering ends the query at once instead of waiting it out. */
TEST_F(BadPeerTest, StopEndsAHeldQueryAtOnce)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        auto server = std::make_unique<ByteServer>();
        server->onConnection({ByteServer::readRequest(), ByteServer::send(kvAnswer("5"))});
        server->onConnection({ByteServer::readRequest(), ByteServer::silence()});
        ConsulContext *c = contextOn(*server);
        ASSERT_NE(c, nullptr);
        ConsulKeyWatchParms p{};
        p.waitSeconds = 60;
        ConsulKeyWatch *w = nullptr;
        ASSERT_EQ(c->consulCreateKeyWatch(c, u"k", 0,
                                          [](void *, const XUChar *, uint64_t) { return XU_OK; },
                                          &p, &w),
                  XU_OK);
        /* The held query is the second connection's request. */
        for (int i = 0; i < 200; ++i) {
            std::string got = server->received(1);
            if (got.find("index=5") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(server->received(1).find("index=5"), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto t0 = Clock::now();
        auto done = std::async(std::launch::async, [w, destroy] {
            return destroy ? xuObjectDestroy(w) : w->consulKeyWatchStop(w);
        });
        bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the stop waits for the agent";
        EXPECT_LT(msSince(t0), 1000);
        server.reset(); /* closes the connection: a stop still waiting ends now */
        EXPECT_EQ(done.get(), XU_OK);
        if (!destroy)
            xuObjectDestroy(w);
        xuObjectDestroy(c);
    }
}

/* Past the limit the request fails at once and frees what it read: the
 * pool never holds much more than the limit, and a read after it works in
 * the same memory. */
TEST_F(BadPeerTest, ReplyOverTheLimitStaysWithinTheLimitsMemory)
{
    setNumber(u"QEL_CONSUL_MAX_REPLY_BYTES", 2u << 20);
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"),
                         ByteServer::sendSized(32ll << 20), ByteServer::close()});
    server.onConnection({ByteServer::readRequest(), ByteServer::send(kvAnswer("7"))});
    ConsulContext *c = contextOn(server);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(xuKernelPoolSetLimit(inst->pool, 3u << 20), XU_OK);
    EXPECT_EQ(readKey(c), kConsulReplyTooLarge);
    EXPECT_EQ(readKey(c), XU_OK);
    xuKernelPoolSetLimit(inst->pool, 0);
    xuObjectDestroy(c);
}

} // namespace
} // namespace consultest

/*
 * k8s_badpeer_test.cc - the client against an API server that misbehaves
 * on purpose (the byte server): garbage, answers cut short, silence, a
 * peer that stops reading, slow answers, bodies over the reply limit and
 * resets all end within the request's time with a status; and the service
 * account's CA, when present, is the only certificate the client trusts.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "k8s_test_support.h"
#include "xubyteserver.h"
#include "xupeers.h"

namespace {

using Clock = std::chrono::steady_clock;
using k8stest::K8sFixture;
using xupeers::ByteServer;

// The limit given to the client, in milliseconds. With kSlackMs a request may take up to 2300 ms
// before a test calls it late.
constexpr uint32_t kTimeoutMs = 800;
constexpr uint64_t kReplyLimit = 64 * 1024;
constexpr long kSlackMs = 1500;

long msSince(Clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Takes Content-Length from the body itself, so the client can tell where the answer ends without
// the server closing the connection.
std::string answer(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Holds the key "plain" that readKey asks for, so a client that accepts this answer returns XU_OK.
const char kConfigMap[] =
    "{\"apiVersion\":\"v1\",\"kind\":\"ConfigMap\",\"metadata\":{\"name\":\"cm\"},"
    "\"data\":{\"plain\":\"value\"}}";

class K8sBadPeerTest : public K8sFixture {
protected:
    // The base set-up runs first. Both limits are then in place before a test makes its first
    // context.
    void SetUp() override
    {
        K8sFixture::SetUp();
        setText(K8S_TIMEOUT_OPTION, std::to_string(kTimeoutMs));
        setText(K8S_MAX_REPLY_OPTION, std::to_string(kReplyLimit));
    }
    // The option's name is measured in characters but its value in bytes, hence the factor
    // sizeof(XUChar). A failed ASSERT leaves this helper only, and the calling test goes on.
    void setText(const char16_t *name, const std::string &value)
    {
        std::u16string w = xutest::wide(value);
        ASSERT_EQ(xuOptionSet(h, name, std::char_traits<char16_t>::length(name),
                              XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT, w.data(), w.size() * sizeof(XUChar),
                              0, 0),
                  XU_OK);
    }
    // Reduces a read to its status and gives the value back to the pool it came from, so repeated
    // reads don't pile up there. The value starts null, so a read that sets nothing releases
    // nothing.
    XUStatus readKey(K8sContext *ctx, XUPoolh p)
    {
        void *value = nullptr;
        size_t length = 0;
        XUStatus st = ctx->k8sReadConfigMapKey(ctx, p, 20, "cm", "plain", &value, &length);
        if (value != nullptr)
            xumRelease(p, value);
        return st;
    }
};

TEST_F(K8sBadPeerTest, EveryModeEndsWithinTheRequestsTime)
{
    using S = ByteServer;
    // Four times the limit: 4 * 65536 = 262144 bytes, announced in the header of one mode and sent
    // in two.
    const std::string big = std::to_string(kReplyLimit * 4);
    // Announces 100 bytes but carries 14 of them, so the client is left waiting for 86 that don't
    // come.
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"apiVersion\":";
    const struct {
        const char *what;
        ByteServer::Script steps;
    } modes[] = {
        {"garbage", {S::readRequest(), S::send("SSH-2.0-OpenSSH_9.2\r\n\r\n"), S::close()}},
        {"part of a message, then close", {S::readRequest(), S::send(cut), S::close()}},
        {"part of a header, then silence",
         {S::readRequest(), S::send("HTTP/1.1 200 OK\r\nContent-"), S::silence()}},
        {"never answers", {S::readRequest(), S::silence()}},
        {"stops reading", {S::stopReading()}},
        {"answers slowly", {S::readRequest(), S::trickle(answer(kConfigMap), 40)}},
        {"counted body over the limit",
         {S::readRequest(), S::send("HTTP/1.1 200 OK\r\nContent-Length: " + big + "\r\n\r\n"),
          S::sendSized(kReplyLimit * 4)}},
        {"body to the close over the limit",
         {S::readRequest(), S::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"),
          S::sendSized(kReplyLimit * 4), S::close()}},
        {"reset in the middle of the body", {S::readRequest(), S::send(cut), S::reset()}},
    };
    // Every mode must end in K8S_REQUEST_FAILED, the slow but valid answer included. The time
    // therefore has to cover the request as a whole: a clock restarted at each piece received
    // would let that answer through.
    for (const auto &m : modes) {
        SCOPED_TRACE(m.what);
        // Held by pointer so that it can be taken down in the middle of the round, before the
        // result is fetched.
        auto server = std::make_unique<ByteServer>();
        server->onConnection(m.steps);
        K8sContext *ctx = context("localhost", server->port(), "ns", true);
        ASSERT_NE(ctx, nullptr);
        auto t0 = Clock::now();
        // Runs on a thread of its own so that the test can notice a read that hangs. The test's
        // thread leaves the pool alone until read.get() returns.
        auto read = std::async(std::launch::async, [this, ctx] { return readKey(ctx, pool); });
        // Adds a failure instead of returning. The future of std::async waits for its thread when
        // destroyed, and on an early return that would happen while the server still holds the
        // connection open.
        if (read.wait_for(std::chrono::milliseconds(kTimeoutMs + kSlackMs)) !=
            std::future_status::ready)
            ADD_FAILURE() << "the request is still waiting";
        EXPECT_LT(msSince(t0), static_cast<long>(kTimeoutMs) + kSlackMs);
        server.reset(); /* a request still waiting ends now */
        EXPECT_EQ(read.get(), K8S_REQUEST_FAILED);
    }

    /* A good answer still reads. */
    ByteServer good;
    // Shows that the small limits alone don't make a read fail. The script has no close step, so
    // the end of the answer comes from Content-Length.
    good.onConnection({S::readRequest(), S::send(answer(kConfigMap))});
    K8sContext *ctx = context("localhost", good.port(), "ns", true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(readKey(ctx, pool), XU_OK);
}

/* Past the limit the reply is dropped at once: the caller's pool never
 * holds much more than the limit. */
TEST_F(K8sBadPeerTest, ReplyOverTheLimitStaysWithinTheLimitsMemory)
{
    // Replaces the 64 KiB of the set-up with 2 MiB. The body below is 32 MiB, sixteen times as
    // long, and has no announced length that could give it away early.
    setText(K8S_MAX_REPLY_OPTION, std::to_string(2u << 20));
    ByteServer server;
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"),
                         ByteServer::sendSized(32ll << 20), ByteServer::close()});
    // The script for the second connection, used by the second readKey.
    server.onConnection({ByteServer::readRequest(), ByteServer::send(answer(kConfigMap))});
    K8sContext *ctx = context("localhost", server.port(), "ns", true);
    ASSERT_NE(ctx, nullptr);
    XUPoolh small = nullptr;
    XUPoolCreateParms pp{};
    small = xuPoolCreate(h, &pp, nullptr, "k8s reply pool");
    ASSERT_NE(small, nullptr);
    // 3 MiB lies above the reply limit but far below the body, so a client that collected the
    // whole reply would run out of pool. The log line checked below tells a refusal by the limit
    // from such a shortage.
    ASSERT_EQ(xuKernelPoolSetLimit(small, 3u << 20), XU_OK);
    EXPECT_EQ(readKey(ctx, small), K8S_REQUEST_FAILED);
    EXPECT_TRUE(logged("Kubernetes response refused: it is longer than the limit"));
    // The same context and the same small pool must still serve a normal answer after the refusal.
    EXPECT_EQ(readKey(ctx, small), XU_OK);
    xumPoolDestroy(small);
}

/* The service account's ca.crt, when it exists, is the only trust anchor:
 * a server the system store trusts but that CA did not sign is refused
 * before a byte of the request goes out. */
TEST_F(K8sBadPeerTest, ServiceAccountCaIsTheOnlyAnchor)
{
    const xupeers::Certs &certs = xupeers::testCerts();
    ASSERT_FALSE(certs.caFile.empty());
    ASSERT_FALSE(k8stest::certDir().empty());
    const char *old = std::getenv("SSL_CERT_FILE");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    // Afterwards old only tells whether the variable was set.
    std::string oldValue = old != nullptr ? old : "";
    ::setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1); /* the "system store" */

    struct Case {
        const char *what;
        std::string ca; /* "": no ca.crt */
        bool trusted;
    } cases[] = {
        {"ca.crt of another CA", k8stest::certDir() + "/ca.crt", false},
        {"ca.crt of the server's CA", certs.caFile, true},
        {"no ca.crt: the system store", "", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round gets its own directory, sa-anchor1 to sa-anchor3, so a ca.crt from one case
        // can't be found by the next.
        std::string sa = k8stest::serviceAccount("sa-anchor" + std::to_string(++n), "ns", "", false);
        if (!c.ca.empty())
            k8stest::writeFile(sa + "/ca.crt", k8stest::readFile(c.ca));
        // Set before the context is made and used, so that the read looks for ca.crt in this
        // round's directory.
        setServiceAccountDir(sa);
        ByteServer server(true);
        server.onConnection({ByteServer::readRequest(), ByteServer::send(answer(kConfigMap))});
        K8sContext *ctx = context("localhost", server.port(), "ns", false);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(readKey(ctx, pool), c.trusted ? XU_OK : K8S_REQUEST_FAILED);
        // A refusal alone isn't enough: the first connection must have received no request bytes,
        // which shows that the certificate was judged before anything was sent.
        if (!c.trusted)
            EXPECT_EQ(server.received(0), "") << "a request went to an untrusted server";
    }
    // Tells an unset variable from an empty one, so later tests find the environment as it was
    // before.
    if (old != nullptr)
        ::setenv("SSL_CERT_FILE", oldValue.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

} // namespace

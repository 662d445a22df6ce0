/*
 * registry_test.cc - service and check registration, deregistration, the
 * HTTP status mapping, the catalog and health reads, and what reaches the
 * agent's request line from outside input.
 */
#include <chrono>
#include <cstdio>
#include <cstring>

#include "consul_fixture.h"

namespace consultest {
namespace {

using xutest::U;

// Checks the client's calls from both ends: the status a call returns, and the request line,
// headers and body the agent recorded for it. A test makes a context with makeContext, usually
// takes web1() as a complete set of parameters, changes a field or two and calls through ctx. The
// agent keeps services, checks and recorded requests from one call to the next, so later steps
// build on earlier ones and index into a growing list unless clearRequests empties it.
ConsulServiceParms web1()
{
    // Zeroing leaves name null, and the registration then sends the id in its place, hence
    // "name":"web1" in the bodies below.
    ConsulServiceParms p{};
    p.id = u"web1";
    p.address = u"10.0.0.5";
    p.port = 8443;
    // ssl is not a member of the body; it comes out as the tag "ssl".
    p.ssl = TRUE;
    return p;
}

TEST_F(ConsulTest, RegisterServiceSendsTheAgentsRequestAndBody)
{
    makeContext();
    ConsulServiceParms p = web1();
    ASSERT_EQ(ctx->consulRegisterService(ctx, &p), XU_OK);
    auto reqs = agent.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string body =
        R"({"id":"web1","name":"web1","address":"10.0.0.5","port":8443,"tags":["ssl"]})";
    // The head is compared as one text, so an added, missing or reordered header fails here. Port
    // and length are computed, as the agent's port is known only at run time.
    EXPECT_EQ(reqs[0].head, "PUT /v1/agent/service/register?token=T HTTP/1.1\r\n"
                            "User-Agent: QEL/9\r\n"
                            "Host: 127.0.0.1:" + std::to_string(agent.port()) + "\r\n"
                            "Accept: */*\r\n"
                            "Connection: Keep-Alive\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n"
                            "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(reqs[0].body, body);
    EXPECT_TRUE(agent.hasService("web1"));

    /* Without ssl there is no tags member; a name of its own is kept. */
    p.ssl = FALSE;
    p.name = u"web";
    ASSERT_EQ(ctx->consulRegisterService(ctx, &p), XU_OK);
    EXPECT_EQ(agent.requests()[1].body,
              R"({"id":"web1","name":"web","address":"10.0.0.5","port":8443})");
}

TEST_F(ConsulTest, AgentStatusesMapToClientStatuses)
{
    makeContext();
    // The outcome does not follow the status class: 500 counts as not found, and 201, a success in
    // HTTP, still gives XU_FAILED.
    const struct {
        int http;
        XUStatus expected;
    } rows[] = {
        {403, CONSUL_FORBIDDEN}, {404, CONSUL_NOT_FOUND}, {500, CONSUL_NOT_FOUND},
        {201, XU_FAILED},        {409, XU_FAILED},
    };
    ConsulServiceParms p = web1();
    for (const auto &row : rows) {
        agent.setForcedStatus(row.http);
        EXPECT_EQ(ctx->consulRegisterService(ctx, &p), row.expected) << row.http;
    }
    agent.setForcedStatus(0);
    /* A key read turns 404 into its own status. */
    XUChar *value = nullptr;
    uint64_t length = 0;
    // With the forcing lifted, the 404 comes from the key really being absent; through
    // consulRegisterService the same code would be CONSUL_NOT_FOUND.
    EXPECT_EQ(ctx->consulGetKeyValue(ctx, u"missing", 0, inst->pool, 0, &value, &length, nullptr),
              CONSUL_KEY_NOT_FOUND);
}

TEST_F(ConsulTest, WrongOrMissingTokenIsForbidden)
{
    agent.setAclToken("right");
    makeContext(u"wrong");
    ConsulServiceParms p = web1();
    EXPECT_EQ(ctx->consulRegisterService(ctx, &p), CONSUL_FORBIDDEN);
    // ctx is a single slot that the next makeContext fills, so the old context is destroyed and
    // the pointer cleared first.
    xuObjectDestroy(ctx);
    ctx = nullptr;
    makeContext(nullptr);
    EXPECT_EQ(ctx->consulRegisterService(ctx, &p), CONSUL_FORBIDDEN);
    // Without a token the request is still sent, but with no "?token=" part at all; the missing
    // token is a log record, and the refusal comes from the agent.
    EXPECT_EQ(agent.requests().back().target, "/v1/agent/service/register");
    EXPECT_NE(logText().find("The security token to use to communicate with Consul was not "
                             "found."),
              std::string::npos);
    xuObjectDestroy(ctx);
    ctx = nullptr;
    makeContext(u"right");
    EXPECT_EQ(ctx->consulRegisterService(ctx, &p), XU_OK);
}

TEST_F(ConsulTest, MissingRegistrationFieldsSendNothing)
{
    makeContext();
    struct Row {
        const char *field;
        void (*clear)(ConsulServiceParms &);
    };
    // The address row clears the port as well: the message still names the address, which shows
    // that the address is checked before the port.
    const Row rows[] = {
        {"id", [](ConsulServiceParms &p) { p.id = nullptr; }},
        {"address", [](ConsulServiceParms &p) { p.address = nullptr; p.port = 0; }},
        {"port", [](ConsulServiceParms &p) { p.port = 0; }},
    };
    for (const Row &row : rows) {
        ConsulServiceParms p = web1();
        row.clear(p);
        EXPECT_EQ(ctx->consulRegisterService(ctx, &p), XU_ARGERROR) << row.field;
        std::string text = std::string("The ") + row.field +
                           " parameter for the service registration is required.  The request "
                           "to register the service is ignored.";
        EXPECT_NE(logText().find(text), std::string::npos) << row.field;
    }
    EXPECT_EQ(ctx->consulRegisterService(ctx, nullptr), XU_ARGERROR);
    // Counted once at the end: the three rows and the null call together sent nothing.
    EXPECT_EQ(agent.requestCount(), 0u);
    /* The port record is at level 3. */
    bool found = false;
    for (size_t i = 0; i < xuKernelRecordCount(records); ++i) {
        const XUCapturedRecord *r = xuKernelRecord(records, i);
        if (xutest::narrow(r->text, std::char_traits<char16_t>::length(
                                        reinterpret_cast<const char16_t *>(r->text)))
                .find("The port parameter") == 0) {
            found = true;
            EXPECT_EQ(r->level, 3);
            EXPECT_STREQ(r->sourceFile, "context");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ConsulTest, RegisterCheckBodyAndDefaults)
{
    makeContext();
    // Put straight into the agent, so it adds no recorded request; the two registrations below are
    // therefore reqs[0] and reqs[1].
    agent.addService("web1", "web1", "10.0.0.5", 8443, {});
    ConsulCheckParms c{};
    c.serviceId = u"web1";
    c.id = u"c1";
    c.address = u"10.0.0.5";
    c.port = 8443;
    ASSERT_EQ(ctx->consulRegisterCheck(ctx, &c), XU_OK);
    // An interval of 0, as in the first call, falls back to 60s. Setting 15 changes the interval
    // alone; the timeout stays at 60s.
    c.intervalSeconds = 15;
    ASSERT_EQ(ctx->consulRegisterCheck(ctx, &c), XU_OK);
    auto reqs = agent.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/v1/agent/check/register?token=T");
    EXPECT_EQ(reqs[0].body, R"({"id":"c1","name":"c1","serviceID":"web1","tcp":"10.0.0.5:8443",)"
                            R"("interval":"60s","timeout":"60s"})");
    EXPECT_NE(reqs[1].body.find(R"("interval":"15s","timeout":"60s")"), std::string::npos);
    EXPECT_TRUE(agent.hasCheck("c1"));

    c.address = nullptr;
    c.port = 0;
    EXPECT_EQ(ctx->consulRegisterCheck(ctx, &c), XU_ARGERROR);
    EXPECT_NE(logText().find("The address parameter for the check registration is required."),
              std::string::npos);

    EXPECT_EQ(ctx->consulDeregisterCheck(ctx, u"c1", 0), XU_OK);
    EXPECT_EQ(ctx->consulDeregisterCheck(ctx, u"c1", 0), CONSUL_NOT_FOUND);
}

TEST_F(ConsulTest, DeregisterSendsNoBody)
{
    makeContext();
    agent.addService("web1", "web1", "10.0.0.5", 8443, {});
    ASSERT_EQ(ctx->consulDeregisterService(ctx, u"web1", 0), XU_OK);
    auto reqs = agent.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].head.substr(0, reqs[0].head.find("\r\n")),
              "PUT /v1/agent/service/deregister/web1?token=T HTTP/1.1");
    EXPECT_EQ(reqs[0].head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_FALSE(agent.hasService("web1"));
    EXPECT_EQ(ctx->consulDeregisterService(ctx, u"web1", 0), CONSUL_NOT_FOUND);
    EXPECT_EQ(ctx->consulDeregisterService(ctx, nullptr, 0), XU_ARGERROR);
}

/* Outside texts stay inside their own path segment (or key). */
TEST_F(ConsulTest, NamesAndKeysArePercentEncoded)
{
    // The token holds "&", "=" and a space. Sent raw, "t&k=1 x" would end the token at t, add a
    // parameter k and break the request line at the space; encoded it is t%26k%3D1%20x.
    makeContext(u"t&k=1 x");
    agent.addService("a?b#c&token=x", "a?b#c&token=x", "10.0.0.5", 1, {});
    // XU_OK shows that the agent decoded the segment back to the registered id.
    ASSERT_EQ(ctx->consulDeregisterService(ctx, u"a?b#c&token=x", 0), XU_OK);
    EXPECT_EQ(agent.requests().back().target,
              "/v1/agent/service/deregister/a%3Fb%23c%26token%3Dx?token=t%26k%3D1%20x");

    // A null path marks a key refused before sending. In a key "/" separates segments and stays as
    // it is, while a space, "?" or a non-ASCII character is encoded by its UTF-8 bytes: U+00E9 is
    // C3 A9, so %C3%A9, and "?" becomes %3F.
    const struct {
        const char16_t *key;
        XUStatus status;
        const char *path;
    } keys[] = {
        {u"cfg/app one/x", CONSUL_KEY_NOT_FOUND, "/v1/kv/cfg/app%20one/x"},
        {u"a/../b", XU_ARGERROR, nullptr},
        {u"./a", XU_ARGERROR, nullptr},
        {u"a/..", XU_ARGERROR, nullptr},
        {u"a\r\nHost: x", XU_ARGERROR, nullptr},
        {u"caf\u00e9?", CONSUL_KEY_NOT_FOUND, "/v1/kv/caf%C3%A9%3F"},
    };
    for (const auto &row : keys) {
        agent.clearRequests();
        XUChar *value = nullptr;
        uint64_t length = 0;
        EXPECT_EQ(ctx->consulGetKeyValue(ctx, row.key, 0, inst->pool, 0, &value, &length, nullptr),
                  row.status)
            << xutest::narrow(row.key);
        if (row.path == nullptr) {
            EXPECT_EQ(agent.requestCount(), 0u);
        } else {
            ASSERT_EQ(agent.requestCount(), 1u);
            EXPECT_EQ(agent.requests()[0].path, row.path);
        }
    }
    /* An id is one segment: "/" and dot segments cannot climb out of it. */
    agent.clearRequests();
    EXPECT_EQ(ctx->consulDeregisterService(ctx, u"../../kv/x", 0), CONSUL_NOT_FOUND);
    EXPECT_EQ(agent.requests().back().path, "/v1/agent/service/deregister/..%2F..%2Fkv%2Fx");
    // ".." has no character to encode and would remain a dot segment, so it is refused where
    // "../../kv/x" was sent.
    EXPECT_EQ(ctx->consulDeregisterService(ctx, u"..", 0), XU_ARGERROR);
}

TEST_F(ConsulTest, CatalogAndHealthReads)
{
    makeContext();
    void *entry = nullptr;
    EXPECT_EQ(ctx->consulGetCatalogService(ctx, u"web", 0, &entry), CONSUL_NOT_FOUND);
    EXPECT_EQ(ctx->consulGetHealthChecks(ctx, u"web", 0, &entry), CONSUL_NOT_FOUND);
    EXPECT_EQ(ctx->consulGetCatalogService(ctx, nullptr, 0, &entry), XU_ARGERROR);

    // Two services share the name web; the single entry handed back is the first, web1.
    agent.addService("web1", "web", "10.0.0.5", 8443, {"ssl", "blue"});
    agent.addService("web2", "web", "10.0.0.6", 8444, {});
    // A null out pointer is allowed: the status alone tells whether the service exists.
    EXPECT_EQ(ctx->consulGetCatalogService(ctx, u"web", 0, nullptr), XU_OK);
    ASSERT_EQ(ctx->consulGetCatalogService(ctx, u"web", 0, &entry), XU_OK);
    auto *d = static_cast<XUDictionary *>(entry);
    void *v = nullptr;
    // Names go with their length in characters, 9 for ServiceID. The value belongs to the
    // dictionary, so the test releases just the entry.
    ASSERT_EQ(d->dictGetByName(d, u"ServiceID", 9, &v), XU_OK);
    auto *id = static_cast<XUString *>(v);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(id->stg), id->len), u"web1");
    ASSERT_EQ(d->dictGetByName(d, u"ServicePort", 11, &v), XU_OK);
    EXPECT_EQ(static_cast<XUInt32Instance *>(v)->instanceValue, 8443);
    ASSERT_EQ(d->dictGetByName(d, u"ServiceTags", 11, &v), XU_OK);
    EXPECT_EQ(static_cast<XUArray *>(v)->count, 2u);
    EXPECT_EQ(static_cast<XUInstanceHdr *>(entry)->refCount, 1);
    xuInstanceRelease(entry);

    ConsulCheckParms c{};
    c.serviceId = u"web1";
    c.id = u"c1";
    c.address = u"10.0.0.5";
    c.port = 8443;
    // The check is tied to web1 but read back through the service name web.
    ASSERT_EQ(ctx->consulRegisterCheck(ctx, &c), XU_OK);
    void *checks = nullptr;
    ASSERT_EQ(ctx->consulGetHealthChecks(ctx, u"web", 0, &checks), XU_OK);
    auto *a = static_cast<XUArray *>(checks);
    ASSERT_EQ(a->count, 1u);
    auto *check = static_cast<XUDictionary *>(a->elements[0]);
    ASSERT_EQ(check->dictGetByName(check, u"Status", 6, &v), XU_OK);
    auto *status = static_cast<XUString *>(v);
    // Nothing has reported a result for the check, so the agent still holds it as critical.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(status->stg), status->len), u"critical");
    xuInstanceRelease(checks);
}

/* A body larger than the HTTP client's upload buffer goes over whole. */
TEST_F(ConsulTest, LargeRegistrationBodyIsSentInPieces)
{
    makeContext();
    // Kept in a local because p.address points into it during the call. The letters are ASCII, so
    // 40000 UTF-16 units become 40000 bytes in the body.
    std::u16string address(40000, u'a');
    ConsulServiceParms p = web1();
    p.address = address.c_str();
    ASSERT_EQ(ctx->consulRegisterService(ctx, &p), XU_OK);
    auto reqs = agent.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"id":"web1","name":"web1","address":")" + std::string(40000, 'a') +
                                R"(","port":8443,"tags":["ssl"]})");
}

} // namespace
} // namespace consultest

namespace consultest {
namespace {

/* An agent that takes its time is waited for, on a kept-alive connection. */
TEST_F(ConsulTest, SlowAnswersAreWaitedFor)
{
    makeContext();
    agent.setDelayMs(1200);
    ConsulServiceParms p = web1();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ctx->consulRegisterService(ctx, &p), XU_OK);
    EXPECT_EQ(ctx->consulGetCatalogService(ctx, u"web1", 0, nullptr), XU_OK);
    // Two requests at 1200 ms give at least 2400 ms. There is no upper bound, so a slow machine
    // does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2400));
}

} // namespace
} // namespace consultest

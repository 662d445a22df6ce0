/*
 * service_test.cc - service objects: reading and changing properties,
 * tags handed out as copies, refresh and update against the fake agent.
 */
#include "consul_fixture.h"

namespace consultest {
namespace {

// Takes a service object from the catalog, or creates an empty one, then reads it, changes it and
// sends it back. The fixture holds that object in svc, which consulGetService fills and TearDown
// destroys before the base fixture goes; text() and tags() read properties through the same getter
// and deal with the pool copies it returns. Setters and consulServiceAddTag change the object
// alone, and the agent learns of it through consulServiceUpdate, which is why tests clear or count
// requests around that call.
class ServiceTest : public ConsulTest {
protected:
    void TearDown() override
    {
        if (svc != nullptr)
            xuObjectDestroy(svc);
        ConsulTest::TearDown();
    }
    // Copies the property into a string and releases the pool text at once; on failure the result
    // is empty and the status tells why.
    std::u16string text(ConsulServiceProperty prop, XUStatus *status)
    {
        XUChar *out = nullptr;
        *status = svc->consulServiceGetArgs(svc, prop, inst->pool, &out);
        std::u16string s;
        if (*status == XU_OK) {
            s = reinterpret_cast<char16_t *>(out);
            xumRelease(inst->pool, out);
        }
        return s;
    }
    // The array is a copy that the caller releases.
    XUArray *tags()
    {
        XUArray *out = nullptr;
        EXPECT_EQ(svc->consulServiceGetArgs(svc, CONSUL_SERVICE_TAGS, inst->pool, &out), XU_OK);
        return out;
    }
    // A length of -1 goes with NUL-terminated text; the caller releases the string.
    XUString *string(const char16_t *s)
    {
        auto *ext = static_cast<XUStringExtension *>(inst->xustring);
        return ext->stringCreate(inst->xustring, inst->pool, reinterpret_cast<const XUChar *>(s),
                                 -1, TRUE);
    }

    ConsulService *svc = nullptr;
};

TEST_F(ServiceTest, PropertiesComeFromTheCatalogAndTagsAreCopies)
{
    makeContext();
    agent.addService("web1", "web", "10.0.0.5", 8443, {"ssl"});
    ASSERT_EQ(ctx->consulGetService(ctx, u"web", 0, FALSE, &svc), XU_OK);
    XUStatus st;
    EXPECT_EQ(text(CONSUL_SERVICE_ID, &st), u"web1");
    EXPECT_EQ(text(CONSUL_SERVICE_NAME, &st), u"web");
    EXPECT_EQ(text(CONSUL_SERVICE_ADDRESS, &st), u"10.0.0.5");
    uint32_t port = 0;
    // A port is written straight into the caller's integer and needs no pool; the id, a text, is
    // refused without one below.
    ASSERT_EQ(svc->consulServiceGetArgs(svc, CONSUL_SERVICE_PORT, nullptr, &port), XU_OK);
    EXPECT_EQ(port, 8443u);
    EXPECT_EQ(svc->consulServiceGetArgs(svc, CONSUL_SERVICE_ID, nullptr, &port), XU_ARGERROR);
    EXPECT_EQ(svc->consulServiceGetArgs(svc, static_cast<ConsulServiceProperty>(5), inst->pool,
                                        &port),
              XU_ARGERROR);

    XUArray *copy = tags();
    ASSERT_EQ(copy->count, 1u);
    XUString *extra = string(u"blue");
    ASSERT_EQ(copy->arrayAppend(copy, extra), XU_OK);
    xuInstanceRelease(extra);
    xuInstanceRelease(copy);
    copy = tags();
    EXPECT_EQ(copy->count, 1u); /* appending to the copy changed nothing */
    xuInstanceRelease(copy);
    ASSERT_EQ(svc->consulServiceAddTag(svc, u"blue", 0), XU_OK);
    copy = tags();
    EXPECT_EQ(copy->count, 2u);
    xuInstanceRelease(copy);

    /* A new name reads back; the agent hears of it only on update. */
    ASSERT_EQ(svc->consulServiceSetArgs(svc, CONSUL_SERVICE_NAME, u"web-new", uint64_t{0}), XU_OK);
    EXPECT_EQ(text(CONSUL_SERVICE_NAME, &st), u"web-new");
    ASSERT_EQ(svc->consulServiceSetArgs(svc, CONSUL_SERVICE_PORT, uint64_t{9000}), XU_OK);
    agent.clearRequests();
    // FALSE skips the refresh after the registration, so exactly one request is recorded.
    ASSERT_EQ(svc->consulServiceUpdate(svc, FALSE), XU_OK);
    auto reqs = agent.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/agent/service/register?token=T");
    EXPECT_EQ(reqs[0].body, R"({"id":"web1","name":"web-new","address":"10.0.0.5","port":9000,)"
                            R"("tags":["ssl","blue"]})");
}

TEST_F(ServiceTest, RefreshKeepsPropertiesWhenTheCatalogForgets)
{
    makeContext();
    agent.addService("web1", "web", "10.0.0.5", 8443, {});
    ASSERT_EQ(ctx->consulGetService(ctx, u"web", 0, FALSE, &svc), XU_OK);
    // The same id again replaces the entry, which gives the refresh a new address to find.
    agent.addService("web1", "web", "10.0.0.9", 8443, {});
    ASSERT_EQ(svc->consulServiceRefresh(svc), XU_OK);
    XUStatus st;
    EXPECT_EQ(text(CONSUL_SERVICE_ADDRESS, &st), u"10.0.0.9");

    ASSERT_EQ(ctx->consulDeregisterService(ctx, u"web1", 0), XU_OK);
    // A service gone from the catalog is not an error for a refresh: it is logged and the old
    // values stay.
    EXPECT_EQ(svc->consulServiceRefresh(svc), XU_OK);
    EXPECT_EQ(text(CONSUL_SERVICE_ADDRESS, &st), u"10.0.0.9");
    EXPECT_NE(logText().find("Failed to list service"), std::string::npos);

    // A non-null start value, not a usable object, shows that a failed lookup writes null itself.
    ConsulService *none = reinterpret_cast<ConsulService *>(1);
    EXPECT_EQ(ctx->consulGetService(ctx, u"gone", 0, FALSE, &none), CONSUL_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(logText().find("Failed to get service information"), std::string::npos);
}

TEST_F(ServiceTest, CreatedServiceIsFilledThenRegistered)
{
    makeContext();
    ASSERT_EQ(ctx->consulGetService(ctx, u"api", 0, TRUE, &svc), XU_OK);
    XUStatus st;
    for (int p = 0; p <= 2; ++p) {
        text(static_cast<ConsulServiceProperty>(p), &st);
        EXPECT_EQ(st, XU_NOTFOUND) << p;
    }
    // There is no tags array to add to, so even the first tag fails until one is set.
    EXPECT_EQ(svc->consulServiceAddTag(svc, u"x", 0), XU_NOTFOUND);
    EXPECT_EQ(svc->consulServiceUpdate(svc, TRUE), XU_NOTFOUND);
    EXPECT_EQ(agent.requestCount(), 1u); /* only the catalog read */

    ASSERT_EQ(svc->consulServiceSetArgs(svc, CONSUL_SERVICE_ID, u"api1", uint64_t{0}), XU_OK);
    ASSERT_EQ(svc->consulServiceSetArgs(svc, CONSUL_SERVICE_NAME, u"api", uint64_t{0}), XU_OK);
    ASSERT_EQ(svc->consulServiceSetArgs(svc, CONSUL_SERVICE_ADDRESS, u"10.1.1.1", uint64_t{0}),
              XU_OK);
    ASSERT_EQ(svc->consulServiceSetArgs(svc, CONSUL_SERVICE_PORT, uint64_t{80}), XU_OK);
    EXPECT_EQ(svc->consulServiceUpdate(svc, TRUE), XU_NOTFOUND); /* no tags yet */
    XUArray *source = nullptr;
    auto *arrays = static_cast<XUArrayExt *>(inst->xuarray);
    // An empty array is enough: it makes the property exist, and consulServiceAddTag can then
    // extend it. The test drops its own reference once the array is set.
    ASSERT_EQ(arrays->arrayCreate(arrays, inst->pool, 0, &source), XU_OK);
    ASSERT_EQ(svc->consulServiceSetArgs(svc, CONSUL_SERVICE_TAGS, source), XU_OK);
    xuInstanceRelease(source);
    ASSERT_EQ(svc->consulServiceAddTag(svc, u"v2", 0), XU_OK);
    ASSERT_EQ(svc->consulServiceUpdate(svc, TRUE), XU_OK);
    EXPECT_TRUE(agent.hasService("api1"));
    // Request 0 is the catalog read; the refused updates sent nothing, so the registration is
    // request 1.
    EXPECT_EQ(agent.requests()[1].body,
              R"({"id":"api1","name":"api","address":"10.1.1.1","port":80,"tags":["v2"]})");
    /* The refresh after it read the agent's view: catalog members are there. */
    void *value = nullptr;
    auto *props = static_cast<XUDictionary *>(svc->properties);
    // Node was not set by the test, so it can only have come from the catalog.
    EXPECT_EQ(props->dictGetByName(props, u"Node", 4, &value), XU_OK);
}

} // namespace
} // namespace consultest

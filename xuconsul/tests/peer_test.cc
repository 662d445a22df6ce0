/*
 * peer_test.cc - keeps the fake agent honest: the npm client "consul" on
 * Node (installed into the build tree by tests/peers/consul_node.sh) drives
 * it as it drives a real agent, and the two clients read what the other
 * wrote.
 */
#include <sys/wait.h>

#include <cstdio>

#include "consul_fixture.h"
#include "xupeerkit.h"
#include "xupeers.h"

namespace consultest {
namespace {

/* Runs a shell command; its output and exit status. */
int run(const std::string &command, std::string *output)
{
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        output->append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ConsulTest, NodeClientAgreesWithTheFakeAgent)
{
    bool installed = xupeers::runPeerScript(XU_CONSUL_PEER_SCRIPT, "install", XU_CONSUL_PEER_DIR);
    XU_REQUIRE_PEER(installed, "the npm client consul");

    agent.setAclToken("peer-token");
    makeContext(u"peer-token");
    ConsulServiceParms web{};
    web.id = u"web1";
    web.name = u"web";
    web.address = u"10.0.0.5";
    web.port = 8443;
    web.ssl = TRUE;
    ASSERT_EQ(ctx->consulRegisterService(ctx, &web), XU_OK);

    std::string output;
    int status = run("NODE_PATH=" + xupeers::shellQuote(std::string(XU_CONSUL_PEER_DIR) +
                                                        "/node_modules") +
                         " node " + xupeers::shellQuote(XU_CONSUL_PEER_JS) + " " +
                         std::to_string(agent.port()) + " peer-token",
                     &output);
    EXPECT_EQ(status, 0) << output;
    for (const char *step : {"catalog of the service registered by xuconsul",
                             "service and check registration", "catalog and health reads",
                             "key value with its Base64 value", "blocking query",
                             "deregistration", "a wrong token is refused"})
        EXPECT_NE(output.find(std::string("ok ") + step + "\n"), std::string::npos) << step;

    /* The Node client held a blocking query on the key's index (it writes
     * the key's "/" as %2F). */
    bool blocking = false;
    for (const Request &r : agent.requests())
        blocking = blocking || (r.path == "/v1/kv/peer%2Fkey" &&
                                r.query.find("index=0") == std::string::npos &&
                                r.query.find("index=") != std::string::npos &&
                                r.query.find("wait=1s") != std::string::npos);
    EXPECT_TRUE(blocking);

    /* What it wrote, as our client reads it. */
    XUChar *value = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(ctx->consulGetKeyValue(ctx, u"peer/key", 0, inst->pool, 0, &value, &length, nullptr),
              XU_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(value), length), u"h\u00e9llo-2");
    xumRelease(inst->pool, value);
    EXPECT_EQ(ctx->consulGetCatalogService(ctx, u"nodeweb", 0, nullptr), CONSUL_NOT_FOUND);
}

} // namespace
} // namespace consultest

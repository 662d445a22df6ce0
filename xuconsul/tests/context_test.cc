/*
 * context_test.cc - contexts: the base URL, the token and where it comes
 * from (caller, token file, options, environment), and that no log record
 * or wire dump shows it.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "consul_fixture.h"

namespace consultest {
namespace {

using xutest::U;

// Keeps the files and environment variable a test sets up, so that TearDown can undo them, and
// rebuilds the fixture's one context whenever a test changes the parameters.
class ContextTest : public ConsulTest {
protected:
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so neither a token file nor CONSUL_TOKEN leaks into the
        // next test of the same process.
        for (const std::string &f : files_)
            std::remove(f.c_str());
        ::unsetenv("CONSUL_TOKEN");
        ConsulTest::TearDown();
    }
    std::u16string tokenFile(const std::string &bytes)
    {
        // The process id separates test runs that share the temporary directory, and the number of
        // files made so far separates files within one test: the first ends in _0, the second in
        // _1.
        std::string path = std::string(::testing::TempDir()) + "consul_token_" +
                           std::to_string(::getpid()) + "_" + std::to_string(files_.size());
        // Binary mode keeps "\r\n" byte for byte. The temporary stream closes at the end of the
        // statement, so the bytes are in the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
        return xutest::wide(path);
    }
    void setOption(const std::u16string &name, const std::u16string &value)
    {
        // The value's length is given in bytes, two for each char16_t, while the name's length is
        // given in characters.
        ASSERT_EQ(xuOptionSet(h, name.data(), name.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                              value.data(), value.size() * 2, 0, 0),
                  XU_OK);
    }
    /* The target of a deregistration through a fresh context. */
    XUStatus create(const ConsulContextParms &parms)
    {
        if (ctx != nullptr)
            xuObjectDestroy(ctx);
        // Cleared before the new attempt, so that a failed creation cannot leave the destroyed
        // context behind for TearDown to destroy again.
        ctx = nullptr;
        return inst->consulCreateContext(inst, &parms, &ctx);
    }
    std::string sentTarget()
    {
        // Dropping earlier requests makes back() belong to this call. The agent knows no service
        // "x" and answers 404, which does not matter here: it records the target before it
        // answers.
        agent.clearRequests();
        ctx->consulDeregisterService(ctx, u"x", 0);
        return agent.requests().empty() ? "" : agent.requests().back().target;
    }
    std::u16string url() { return xutest::wide(agent.url()); }

    std::vector<std::string> files_;
};

TEST_F(ContextTest, BaseUrlLosesOneTrailingSlash)
{
    const struct {
        const char16_t *given;
        const char16_t *stored;
    } rows[] = {
        {u"http://127.0.0.1:1/", u"http://127.0.0.1:1"},
        {u"http://127.0.0.1:1//", u"http://127.0.0.1:1/"},
        {u"http://127.0.0.1:1", u"http://127.0.0.1:1"},
    };
    for (const auto &row : rows) {
        ConsulContextParms p{};
        p.url = row.given;
        ASSERT_EQ(create(p), XU_OK);
        XUChar *copy = ctx->consulGetURL(ctx, inst->pool);
        ASSERT_NE(copy, nullptr);
        // The string is built without a length, so this also relies on the copy ending in a zero
        // character. The pool's owner releases the copy afterwards.
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(copy)), row.stored);
        xumRelease(inst->pool, copy);
        EXPECT_EQ(ctx->consulGetURL(ctx, nullptr), nullptr);
        EXPECT_FALSE(ctx->consulHasToken(ctx));
    }
    /* No URL anywhere; then the option. */
    ConsulContextParms none{};
    EXPECT_EQ(create(none), XU_ARGERROR);
    EXPECT_EQ(ctx, nullptr);
    setOption(u"QEL_CONSUL_URL", url() + u"/");
    ASSERT_EQ(create(none), XU_OK);
    EXPECT_EQ(sentTarget(), "/v1/agent/service/deregister/x");
    EXPECT_NE(logText().find("Consul URI is " + agent.url() + "\n"), std::string::npos);
}

TEST_F(ContextTest, TokenFileIsTrimmedCheckedAndBounded)
{
    std::u16string u = url();
    const struct {
        std::string content;
        XUStatus status;
        const char *target; /* what the token makes of a request, or nullptr */
    } rows[] = {
        {"s3cr3t\n", XU_OK, "/v1/agent/service/deregister/x?token=s3cr3t"},
        {"s3cr3t \r\n\t", XU_OK, "/v1/agent/service/deregister/x?token=s3cr3t"},
        {"a b+c/\xC3\xA9", XU_OK, "/v1/agent/service/deregister/x?token=a%20b%2Bc%2F%C3%A9"},
        {"\n", XU_OK, "/v1/agent/service/deregister/x"},
        {"s3\ncr3t", XU_ARGERROR, nullptr},
        {"s3\x01t", XU_ARGERROR, nullptr},
        {std::string(1024, 'k'), XU_OK, nullptr},
        {std::string(1025, 'k'), XU_ARGERROR, nullptr},
        {"\xC3(", XU_ARGERROR, nullptr},
    };
    for (const auto &row : rows) {
        std::u16string path = tokenFile(row.content);
        ConsulContextParms p{};
        p.url = u.c_str();
        p.tokenPath = path.c_str();
        ASSERT_EQ(create(p), row.status) << xutest::hex(row.content);
        if (row.target != nullptr) {
            // A row without a target checks creation alone. The accented letter shows that the
            // token travels as percent-encoded UTF-8, and the lone newline shows that a token
            // trimmed to nothing adds no query parameter.
            EXPECT_EQ(sentTarget(), row.target) << xutest::hex(row.content);
        }
    }
    ConsulContextParms p{};
    p.url = u.c_str();
    p.tokenPath = u"/nonexistent/consul/token";
    EXPECT_EQ(create(p), XU_ARGERROR);
}

TEST_F(ContextTest, TokenSourcesInOrder)
{
    std::u16string u = url();
    std::u16string fileA = tokenFile("from-file");
    std::u16string fileB = tokenFile("from-setting");
    ::setenv("CONSUL_TOKEN", "from-env", 1);

    // The parameters are built up from the weakest source to the strongest, with the weaker ones
    // left in place, so each step proves that the newly added source wins.
    ConsulContextParms p{};
    p.url = u.c_str();
    p.useEnvToken = TRUE;
    /* The environment only when allowed and no path is known. */
    ASSERT_EQ(create(p), XU_OK);
    EXPECT_EQ(sentTarget(), "/v1/agent/service/deregister/x?token=from-env");
    p.useEnvToken = FALSE;
    ASSERT_EQ(create(p), XU_OK);
    EXPECT_FALSE(ctx->consulHasToken(ctx));

    setOption(u"QEL_CONSUL_TOKEN_PATH", fileB);
    p.useEnvToken = TRUE;
    ASSERT_EQ(create(p), XU_OK);
    EXPECT_EQ(sentTarget(), "/v1/agent/service/deregister/x?token=from-setting");
    p.tokenPath = fileA.c_str();
    ASSERT_EQ(create(p), XU_OK);
    EXPECT_EQ(sentTarget(), "/v1/agent/service/deregister/x?token=from-file");
    p.token = u"given";
    ASSERT_EQ(create(p), XU_OK);
    EXPECT_EQ(sentTarget(), "/v1/agent/service/deregister/x?token=given");

    /* An empty path setting means no token; the environment is not asked. */
    setOption(u"QEL_CONSUL_TOKEN_PATH", u"");
    // A fresh block is needed because p still holds a token and a token path, and either would win
    // over the option.
    ConsulContextParms q{};
    q.url = u.c_str();
    q.useEnvToken = TRUE;
    ASSERT_EQ(create(q), XU_OK);
    EXPECT_FALSE(ctx->consulHasToken(ctx));

    // Line breaks inside a token are refused, unlike those at the end of a token file, which are
    // trimmed.
    q.token = u"bad\r\ntoken";
    EXPECT_EQ(create(q), XU_ARGERROR);
}

/* The token reaches the agent and nothing else: no record of the client,
 * of the HTTP client or of its wire dumps holds it. */
TEST_F(ContextTest, TokenNeverLogged)
{
    xutest::logger(h, u"App.xu.HTTPC.wire")->logSetLevel(xutest::logger(h, u"App.xu.HTTPC.wire"), 2);
    std::u16string path = tokenFile("s3cr3t\n");
    std::u16string u = url();
    ConsulContextParms p{};
    p.url = u.c_str();
    p.tokenPath = path.c_str();
    ASSERT_EQ(create(p), XU_OK);
    agent.putKey("k", std::string("v"));
    XUChar *value = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(ctx->consulGetKeyValue(ctx, u"k", 0, inst->pool, 0, &value, &length, nullptr), XU_OK);
    xumRelease(inst->pool, value);
    ConsulServiceParms s{};
    s.id = u"web1";
    s.address = u"10.0.0.5";
    s.port = 1;
    ASSERT_EQ(ctx->consulRegisterService(ctx, &s), XU_OK);
    // Proves that the token really went out on the wire; without this its absence from the log
    // would prove nothing.
    EXPECT_EQ(agent.requests().back().target, "/v1/agent/service/register?token=s3cr3t");
    std::string logs = logText();
    // An empty or nearly empty capture would pass the search below without testing it, so a
    // minimum number of records is required first.
    EXPECT_GT(xuKernelRecordCount(records), 5u);
    EXPECT_EQ(logs.find("s3cr3t"), std::string::npos) << logs;
    EXPECT_NE(logs.find("*******"), std::string::npos);
}

} // namespace
} // namespace consultest

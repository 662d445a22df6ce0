/* The AUTH road end to end against the byte server: a challenge answered
 * once and refused again ends the request with the second 401 (its body
 * alone delivered), credentials sent from the start end it at the first,
 * and a 401 during the 100-continue wait of a request already carrying its
 * credentials gets the announced body before the answer is read. */
#include "e2e_support.h"

namespace e2e {
namespace {

using xupeers::ByteServer;

class AuthStepTest : public E2ETest {
protected:
    std::u16string url(const ByteServer &s, const std::string &path)
    {
        return u16("http://127.0.0.1:" + std::to_string(s.port()) + path);
    }
    static std::string challenge(const std::string &body)
    {
        return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static size_t occurrences(const std::string &hay, const std::string &needle)
    {
        size_t n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
            ++n;
        return n;
    }
};

TEST_F(AuthStepTest, RefusedBasicCredentialsEndTheRequestAfterOneAnswer)
{
    /* "user:wrong" */
    const std::string credentials = "Authorization: Basic dXNlcjp3cm9uZw==\r\n";
    struct Case {
        const char *name;
        uint32_t mask;
        size_t requests;
        size_t withCredentials;
    } cases[] = {
        {"several schemes allowed: the challenge is answered once", HTTPAUTH_BASIC | HTTPAUTH_NTLM,
         2, 1},
        {"Basic alone: sent at once, refused at once", HTTPAUTH_BASIC, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ByteServer server;
        ByteServer::Script script;
        for (size_t i = 1; i <= k.requests; ++i) {
            script.push_back(ByteServer::readRequest());
            script.push_back(ByteServer::send(challenge("page" + std::to_string(i))));
        }
        script.push_back(ByteServer::readToClose());
        server.onConnection(script);
        HttpClient *c = client();
        Seen seen;
        watch(c, &seen);
        optText(c, HTTPOPT_URL, url(server, "/private"));
        optText(c, HTTPOPT_USERPWD, u"user:wrong");
        optInt(c, HTTPOPT_HOST_AUTH_MASK, static_cast<int32_t>(k.mask));
        optInt(c, HTTPOPT_TIMEOUT_MS, 10000);
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), 401);
        EXPECT_EQ(seen.body, "page" + std::to_string(k.requests))
            << "the answered challenge's page is not part of the answer";
        /* the connection was kept for the next leg and then for the cache */
        httpcClientDestroy(c);
        clients.pop_back();
        ASSERT_TRUE(server.waitIdle(3000));
        EXPECT_EQ(server.connections(), 1u);
        std::string got = server.received(0);
        EXPECT_EQ(occurrences(got, "GET /private HTTP/1.1\r\n"), k.requests);
        EXPECT_EQ(occurrences(got, credentials), k.withCredentials);
    }
}

TEST_F(AuthStepTest, A401DuringTheWaitOfAnAnsweredRequestGetsTheBodyFirst)
{
    ByteServer server;
    const std::string header = "PUT /put HTTP/1.1\r\n"
                               "User-Agent: QEL/9\r\n"
                               "Host: 127.0.0.1:" +
                               std::to_string(server.port()) +
                               "\r\n"
                               "Accept: */*\r\n"
                               "Authorization: Basic dXNlcjp3cm9uZw==\r\n"
                               "Connection: Keep-Alive\r\n"
                               "Content-Length: 5\r\n"
                               "Expect: 100-continue\r\n"
                               "\r\n";
    /* The server refuses the credentials before the body, but it was
     * promised five bytes and reads them before it answers again. */
    server.onConnection({ByteServer::expect(header), ByteServer::send(challenge("no")),
                         ByteServer::expect("abcde"), ByteServer::readToClose()});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_METHOD_STRING, u"PUT");
    optInt(c, HTTPOPT_DATA_SIZE, 5);
    optPtr(c, HTTPOPT_UPLOAD_DATA, "abcde");
    optText(c, HTTPOPT_URL, url(server, "/put"));
    optText(c, HTTPOPT_USERPWD, u"user:wrong");
    optInt(c, HTTPOPT_TIMEOUT_MS, 10000);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 401);
    EXPECT_EQ(seen.body, "no");
    int64_t sent = 0;
    httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_BYTES_SENT, &sent);
    EXPECT_EQ(sent, 5);
    httpcClientDestroy(c);
    clients.pop_back();
    ASSERT_TRUE(server.waitIdle(3000));
    EXPECT_EQ(server.failures(), "");
}

} // namespace
} // namespace e2e

/* Cookie jars end to end, through the loaded extension and the byte-level
 * server: cookies set with each Expires form and with Max-Age come back on
 * the next requests of clients sharing the jar, scoped by host, path and
 * scheme, and expired ones stay away. */
#include <chrono>
#include <ctime>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using xupeers::ByteServer;

class CookieE2ETest : public E2ETest {
protected:
    void TearDown() override
    {
        if (jar != nullptr)
            reinterpret_cast<CookieJarOps *>(jar)->generic.destroy(jar);
        jar = nullptr;
        E2ETest::TearDown();
    }
    std::u16string url(const ByteServer &s, const std::string &path,
                       const std::string &host = "127.0.0.1")
    {
        return u16("http://" + host + ":" + std::to_string(s.port()) + path);
    }
    /* One request of a client that uses the jar. */
    XUStatus get(const std::u16string &target)
    {
        HttpClient *c = client();
        optPtr(c, HTTPOPT_COOKIE_JAR, jar);
        optText(c, HTTPOPT_URL, target);
        return httpcClientExecute(c);
    }
    static std::string ok(const std::string &headers)
    {
        return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 0\r\n\r\n";
    }
    static std::string cookieLine(const std::string &request)
    {
        size_t at = request.find("\r\nCookie: ");
        if (at == std::string::npos)
            return "";
        size_t end = request.find("\r\n", at + 2);
        return request.substr(at + 10, end - at - 10);
    }
    /* A date a year from now, in a strftime form, in UTC. */
    static std::string nextYear(const char *format)
    {
        std::time_t t = std::time(nullptr) + 365L * 24 * 3600;
        std::tm g{};
        gmtime_r(&t, &g);
        char buf[64];
        std::strftime(buf, sizeof buf, format, &g);
        return buf;
    }

    CookieJar *jar = nullptr;
};

TEST_F(CookieE2ETest, CookiesAreKeptSentScopedAndExpired)
{
    jar = inst->httpcCreateCookieJar(inst, u"e2e", nullptr);
    ASSERT_NE(jar, nullptr);
    /* every client has its own connection cache: one connection each */
    ByteServer server;
    server.onConnection(
        {ByteServer::readRequest(),
         ByteServer::send(ok("Set-Cookie: rfc1123=1; Expires=" +
                             nextYear("%a, %d %b %Y %H:%M:%S GMT") + "; Path=/\r\n"
                             "Set-Cookie: rfc850=2; Expires=" +
                             nextYear("%A, %d-%b-%y %H:%M:%S GMT") + "; Path=/\r\n"
                             "Set-Cookie: asctime=3; Expires=" + nextYear("%a %b %e %H:%M:%S %Y") +
                             "; Path=/\r\n"
                             "Set-Cookie: aged=4; Max-Age=3600\r\n"
                             "Set-Cookie: brief=5; Max-Age=1; Path=/\r\n"
                             "Set-Cookie: past=6; Expires=Thu, 01 Jan 2004 00:00:00 GMT; Path=/\r\n"
                             "Set-Cookie: zero=7; Max-Age=0; Path=/\r\n"
                             "Set-Cookie: elsewhere=8; Path=/other\r\n"
                             "Set-Cookie: tls=9; Secure; Path=/\r\n"
                             "Set-Cookie: script=10; HttpOnly; Path=/\r\n"
                             "Set-Cookie: foreign=11; Domain=example.org\r\n"))});
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send(ok("Set-Cookie: aged=40; Max-Age=3600\r\n"))});
    for (int i = 0; i < 3; ++i)
        server.onConnection({ByteServer::readRequest(), ByteServer::send(ok(""))});

    ASSERT_EQ(get(url(server, "/app/login")), XU_OK);
    ASSERT_EQ(get(url(server, "/app/page?x=1")), XU_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_EQ(get(url(server, "/app/page")), XU_OK);
    ASSERT_EQ(get(url(server, "/elsewhere")), XU_OK);
    /* another host name for the same server: another origin */
    ASSERT_EQ(get(url(server, "/app/page", "localhost")), XU_OK);
    ASSERT_TRUE(server.waitIdle(3000));
    EXPECT_EQ(server.failures(), "");

    EXPECT_EQ(cookieLine(server.received(0)), "");
    /* "aged" has the default path /app/: longer paths go first */
    EXPECT_EQ(cookieLine(server.received(1)),
              "aged=4; rfc1123=1; rfc850=2; asctime=3; brief=5; script=10");
    EXPECT_EQ(cookieLine(server.received(2)), "aged=40; rfc1123=1; rfc850=2; asctime=3; script=10")
        << "replaced, and Max-Age=1 has run out";
    EXPECT_EQ(cookieLine(server.received(3)), "rfc1123=1; rfc850=2; asctime=3; script=10")
        << "/app/ does not cover /elsewhere";
    EXPECT_EQ(cookieLine(server.received(4)), "") << "cookies of 127.0.0.1 stay there";
}

TEST_F(CookieE2ETest, AJarOutlivesItsClientsAndIsNotTheirs)
{
    jar = inst->httpcCreateCookieJar(inst, nullptr, nullptr);
    ASSERT_NE(jar, nullptr);
    ByteServer server;
    server.onConnection({ByteServer::readRequest(), ByteServer::send(ok("Set-Cookie: s=1\r\n"))});
    server.onConnection({ByteServer::readRequest(), ByteServer::send(ok(""))});
    ASSERT_EQ(get(url(server, "/")), XU_OK);
    for (HttpClient *c : clients)
        httpcClientDestroy(c);
    clients.clear();
    HttpClient *c = client();
    optPtr(c, HTTPOPT_COOKIE_JAR, jar);
    optText(c, HTTPOPT_URL, url(server, "/"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    optPtr(c, HTTPOPT_COOKIE_JAR, nullptr); /* dropping the jar leaves it intact */
    ASSERT_TRUE(server.waitIdle(3000));
    EXPECT_EQ(cookieLine(server.received(1)), "s=1");
    EXPECT_EQ(reinterpret_cast<CookieJarOps *>(jar)->cookieJarClear(jar), XU_OK);
}

} // namespace
} // namespace e2e

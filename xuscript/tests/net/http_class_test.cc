/*
 * http_class_test.cc - HTTPHeaders and HTConnection: header lists and their
 * copies, requests as they go out, answers from nginx over plain HTTP and
 * TLS, bodies read whole and in pieces, time-outs and refused paths, and a
 * request through the Basic-auth proxy.
 */
#include "net_fixture.h"
#include "xubyteserver.h"
#include "xupeers.h"
#include "xuproxy.h"

namespace {

using namespace nettest;
using xupeers::ByteServer;

// Adjacent literals are joined at compile time, so u"(" XS XS u")v" becomes the signature of a
// method that takes two strings and returns nothing.
#define XS u"lxuscript.lang.String;"

class HttpClassTest : public NetTest {
protected:
    // copy is separate from the pointer so that a test can also ask for a copy of null, which must
    // give an empty list.
    XUScriptObject *headers(XUScriptObject *from = nullptr, bool copy = false)
    {
        return copy ? make(XUSC_CLASS_HTTPHEADERS, u"(lxuscript.lang.HTTPHeaders;)v", {O(from)})
                    : make(XUSC_CLASS_HTTPHEADERS, u"()v", {});
    }

    // A null name or value is passed on as a null object, not as an empty string: a null value
    // removes the header and a null name is refused.
    XUStatus setValue(XUScriptObject *h, const char *name, const char *value)
    {
        return call(h, u"setValue", u"(" XS XS u")v",
                    {O(name != nullptr ? str(name) : nullptr), O(value != nullptr ? str(value) : nullptr)});
    }

    // Returns either the described value, in quotes, or "status N", so one string comparison
    // covers both outcomes.
    std::string getValue(XUScriptObject *h, const char *name)
    {
        cVal r{};
        XUStatus st = call(h, u"getValue", u"(" XS u")" XS, {O(str(name))}, &r);
        return st == XU_OK ? describe(r.objectValue) : "status " + std::to_string(st);
    }

    XUScriptObject *connection(const std::string &host, uint16_t port, int timeoutMs = 5000)
    {
        return make(XUSC_CLASS_HTCONNECTION, u"(" XS u"ui)v",
                    {O(str(host)), U(port), I(timeoutMs)});
    }

    // Picks the overload by argument count: path; method and path; method, path and query; or
    // those three and headers. args must hold one to four cells, since its size indexes the table.
    XUStatus request(XUScriptObject *c, std::vector<cVal> args)
    {
        static const char16_t *const sigs[] = {u"(" XS u")v", u"(" XS XS u")v",
                                               u"(" XS XS XS u")v",
                                               u"(" XS XS XS u"lxuscript.lang.HTTPHeaders;)v"};
        return call(c, u"sendRequest", sigs[args.size() - 1], args);
    }

    /* readResponse's Dictionary described, or the failing status. */
    std::string response(XUScriptObject *c)
    {
        cVal r{};
        XUStatus st = call(c, u"readResponse", u"()lxuscript.lang.Dictionary;", {}, &r);
        return st == XU_OK ? describe(r.objectValue) : "status " + std::to_string(st);
    }

    std::string readData(XUScriptObject *c, int size = -1)
    {
        cVal r{};
        // A negative size selects the overload without arguments; otherwise size is the most bytes
        // to return.
        XUStatus st = size < 0 ? call(c, u"readData", u"()lxuscript.lang.Data;", {}, &r)
                               : call(c, u"readData", u"(u)lxuscript.lang.Data;", {U(size)}, &r);
        if (st != XU_OK)
            return "status " + std::to_string(st);
        // A null object marks the end of the body and is shown as "NULL".
        return r.objectValue == nullptr ? "NULL" : classtest::bytesOf(r.objectValue);
    }
};

TEST_F(HttpClassTest, HeadersSetGetRemoveAndCopy)
{
    XUScriptObject *h = headers();
    cVal r{};
    ASSERT_EQ(call(h, u"names", u"()lxuscript.lang.ObjectArray;", {}, &r), XU_OK);
    EXPECT_EQ(describe(r.objectValue), "[]");
    EXPECT_EQ(setValue(h, "Accept", "text/plain"), XU_OK);
    EXPECT_EQ(setValue(h, "X-Name", "\xc3\xa9t\xc3\xa9"), XU_OK);
    // Lookup ignores case, while names() below gives the names back as they were first written.
    EXPECT_EQ(getValue(h, "accept"), "\"text/plain\"");
    EXPECT_EQ(getValue(h, "X-NAME"), "\"\\u233t\\u233\"");
    // The copy is taken before Accept is removed from the original, and it must still hold that
    // header afterwards.
    XUScriptObject *copy = headers(h, true);
    EXPECT_EQ(setValue(h, "Accept", nullptr), XU_OK);
    EXPECT_EQ(getValue(h, "Accept"), "status " + std::to_string(XU_NOTFOUND));
    EXPECT_EQ(getValue(copy, "Accept"), "\"text/plain\"");
    ASSERT_EQ(call(copy, u"names", u"()lxuscript.lang.ObjectArray;", {}, &r), XU_OK);
    EXPECT_EQ(describe(r.objectValue), "[\"Accept\",\"X-Name\"]");
    ASSERT_EQ(call(headers(nullptr, true), u"names", u"()lxuscript.lang.ObjectArray;", {}, &r),
              XU_OK);
    EXPECT_EQ(describe(r.objectValue), "[]");
    EXPECT_EQ(setValue(h, nullptr, "x"), XU_ARGERROR);
    // A CR LF inside a value would end the header line and start another one, so the value is
    // refused.
    EXPECT_EQ(setValue(h, "X-Bad", "a\r\nX-Injected: 1"), XU_ARGERROR);
}

TEST_F(HttpClassTest, RequestsGoOutAsGetUnlessNamedAndBadPathsAreRefused)
{
    ByteServer server;
    // The server compares requests byte for byte, so the Host line has to carry the port it was
    // given.
    std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const char *answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // One script for one connection: the three requests must arrive in this order over the same
    // socket. The Content-Length in each answer lets the client find the end of the body without
    // the server closing.
    server.onConnection({ByteServer::expect("GET /one HTTP/1.1\r\n" + host + "\r\n"),
                         ByteServer::send(answer),
                         ByteServer::expect("GET /two HTTP/1.1\r\n" + host + "\r\n"),
                         ByteServer::send(answer),
                         ByteServer::expect("DELETE /three?x=1 HTTP/1.1\r\n" + host + "X-A: b\r\n\r\n"),
                         ByteServer::send(answer)});
    XUScriptObject *c = connection("127.0.0.1", server.port());
    EXPECT_EQ(request(c, {O(str("/bad\r\nX-Injected: 1"))}), XU_ARGERROR);
    EXPECT_EQ(request(c, {O(str("GET")), O(nullptr)}), XU_ARGERROR);
    // Both refusals above, the path with a line break and the null path, happen before any
    // connection is made.
    EXPECT_EQ(server.connections(), 0u);

    ASSERT_EQ(request(c, {O(str("/one"))}), XU_OK);
    EXPECT_EQ(response(c), "{headers:<HTTPHeaders>,status:i200}");
    // Each body is read to its end before the next request reuses the connection.
    EXPECT_EQ(readData(c), "ok");
    // A null method goes out as GET, just as when no method is given.
    ASSERT_EQ(request(c, {O(nullptr), O(str("/two"))}), XU_OK);
    EXPECT_EQ(response(c), "{headers:<HTTPHeaders>,status:i200}");
    EXPECT_EQ(readData(c), "ok");
    XUScriptObject *h = headers();
    setValue(h, "X-A", "b");
    // The query is joined to the path with a question mark, giving /three?x=1, and the extra
    // header follows Host.
    ASSERT_EQ(request(c, {O(str("DELETE")), O(str("/three")), O(str("x=1")), O(h)}), XU_OK);
    EXPECT_EQ(response(c), "{headers:<HTTPHeaders>,status:i200}");
    EXPECT_EQ(readData(c), "ok");
    EXPECT_EQ(readData(c), "NULL");
    // Waits up to five seconds for the server to finish its steps, so that failures() is read
    // after the last of them.
    EXPECT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.failures(), "");
}

TEST_F(HttpClassTest, BodiesGoOutCountedAndComeInPieces)
{
    ByteServer server;
    std::string head = "PUT /up HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                       "\r\nContent-Length: 3\r\n\r\n";
    server.onConnection({ByteServer::expect(head + "abc"),
                         ByteServer::send("HTTP/1.1 201 Created\r\nContent-Length: 40\r\n\r\n" +
                                          std::string(40, 'x'))});
    XUScriptObject *c = connection("127.0.0.1", server.port());
    XUScriptObject *h = headers();
    // The caller announces the length; it has to match the bytes passed to sendData later.
    setValue(h, "Content-Length", "3");
    ASSERT_EQ(request(c, {O(str("PUT")), O(str("/up")), O(nullptr), O(h)}), XU_OK);
    XUScriptObject *data = dataOf("abcdef");
    // The data holds six bytes, so a count of 7 is refused. Nothing may be sent for it, as the
    // server expects "abc" right after the headers.
    EXPECT_EQ(call(c, u"sendData", u"(lxuscript.lang.Data;u)v", {O(data), U(7)}), XU_ARGERROR);
    // A count below the data's length sends just the leading bytes, here "abc".
    EXPECT_EQ(call(c, u"sendData", u"(lxuscript.lang.Data;u)v", {O(data), U(3)}), XU_OK);
    EXPECT_EQ(response(c), "{headers:<HTTPHeaders>,status:i201}");
    // Asking for up to 100 bytes returns the 40 that the body has, and the next read reports the
    // end.
    EXPECT_EQ(readData(c, 100), std::string(40, 'x'));
    EXPECT_EQ(readData(c), "NULL");
    EXPECT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.failures(), "");
}

TEST_F(HttpClassTest, NginxAnswersOverPlainHttpAndTls)
{
    const xupeers::Nginx *n = xupeers::nginx();
    ASSERT_NE(n, nullptr);
    XUScriptObject *settings = make(XUSC_CLASS_DICTIONARY, u"()v", {});
    // SSLCALISTLOC points at the test CA's file, which lets the TLS connections below verify the
    // server's certificate.
    call(settings, u"setObject", u"(" XS u"lxuscript.lang.Object;)v",
         {O(str("SSLCALISTLOC")), O(str(xupeers::testCerts().caFile))});
    // Three ways to build a connection: plain host and port, host and TLS port with settings and
    // time-out, and an https URL with settings. All must behave alike in the loop.
    XUScriptObject *conns[] = {
        connection("127.0.0.1", n->plainPort),
        make(XUSC_CLASS_HTCONNECTION, u"(" XS u"ulxuscript.lang.Dictionary;i)v",
             {O(str("localhost")), U(n->tlsPort), O(settings), I(5000)}),
        make(XUSC_CLASS_HTCONNECTION, u"(" XS u"lxuscript.lang.Dictionary;)v",
             {O(str("https://localhost:" + std::to_string(n->tlsPort) + "/hello.txt")), O(settings)}),
    };
    for (XUScriptObject *c : conns) {
        cVal r{};
        ASSERT_EQ(call(c, u"isOpen", u"()b", {}, &r), XU_OK);
        EXPECT_FALSE(r.boolValue);
        // Opening is explicit here to check isOpen on both sides of it; the other tests go
        // straight to sendRequest, which connects by itself.
        ASSERT_EQ(call(c, u"open", u"()v"), XU_OK) << xutest::narrow(errorTag());
        ASSERT_EQ(call(c, u"isOpen", u"()b", {}, &r), XU_OK);
        EXPECT_TRUE(r.boolValue);
        ASSERT_EQ(request(c, {O(str("/hello.txt"))}), XU_OK);
        EXPECT_EQ(response(c), "{headers:<HTTPHeaders>,status:i200}");
        EXPECT_EQ(readData(c, 100), "hello from nginx\n");
        EXPECT_EQ(readData(c), "NULL");
        ASSERT_EQ(request(c, {O(str("/status/404"))}), XU_OK);
        EXPECT_EQ(response(c), "{headers:<HTTPHeaders>,status:i404}");
        // The text of the error page isn't fixed, but a 404 must still deliver a body.
        EXPECT_NE(readData(c), "NULL");
    }
    /* TLS without settings still verifies: the test CA is not trusted. */
    XUScriptObject *bare = make(XUSC_CLASS_HTCONNECTION, u"(" XS u"ulxuscript.lang.Dictionary;)v",
                                {O(str("localhost")), U(n->tlsPort), O(nullptr)});
    EXPECT_EQ(call(bare, u"open", u"()v"), SCRIPT_THROW);
}

TEST_F(HttpClassTest, ASilentServerThrowsTheTimeOutAndTheNextRequestClearsIt)
{
    ByteServer server;
    // Scripts are used one per connection, in order: the first takes the request and stays silent,
    // the second answers. The request after the time-out therefore has to arrive on a new
    // connection.
    server.onConnection({ByteServer::readRequest(), ByteServer::silence()});
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
    // The time-out is 200 ms. The script prints timedOut() after the catch and again after the
    // second request, so "true false" shows the flag set and then cleared; "answered" must not
    // appear, because the wait ends in an exception.
    xusctest::RunResult r = run(fill(
        u"<% declare HTConnection c %><% new c=HTConnection(\"127.0.0.1\", {port}U, 200) %>"
        u"<% declare Dictionary answer %>"
        u"<% try %><% call c.sendRequest(\"/\") %><% answer = c.readResponse() %>answered"
        u"<% catch problem %>caught: <% = problem %><% endtry %>"
        u"<% boolean late = c.timedOut() %> <% = late %>"
        u"<% call c.sendRequest(\"/\") %><% answer = c.readResponse() %>"
        u"<% late = c.timedOut() %> <% = late %>",
        {{u"port", std::to_string(server.port())}}));
    EXPECT_EQ(r.status, XU_OK) << xutest::narrow(r.errorTag);
    EXPECT_EQ(xutest::narrow(r.output), "caught: The HTTP connection timed out true false");
}

TEST_F(HttpClassTest, ThroughTheProxyWithCredentials)
{
    const xupeers::Nginx *n = xupeers::nginx();
    const xupeers::Proxy *p = xupeers::proxy();
    ASSERT_NE(n, nullptr);
    ASSERT_NE(p, nullptr);
    // setProxy comes before the first request, so that request already goes through the proxy with
    // its credentials. The script prints the status and the length of the body.
    xusctest::RunResult r = run(fill(
        u"<% declare HTConnection c %><% new c=HTConnection(\"127.0.0.1\", {port}U, 5000) %>"
        u"<% call c.setProxy(\"127.0.0.1\", {proxy}U, \"{user}\", \"{password}\", false) %>"
        u"<% call c.sendRequest(\"/hello.txt\") %><% declare Dictionary answer = c.readResponse() %>"
        u"<% declare Number status = answer.getObject(\"status\") %><% = status %> "
        u"<% declare Data body = c.readData() %><% uint length = body.length() %><% = length %>",
        {{u"port", std::to_string(n->plainPort)},
         {u"proxy", std::to_string(p->port)},
         {u"user", p->user},
         {u"password", p->password}}));
    EXPECT_EQ(r.status, XU_OK) << xutest::narrow(r.errorTag);
    // 17 is the length of "hello from nginx" plus its newline, the same file that the direct
    // requests read.
    EXPECT_EQ(xutest::narrow(r.output), "200 17");
}

} // namespace

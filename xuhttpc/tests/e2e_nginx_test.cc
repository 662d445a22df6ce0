/* End to end against nginx on loopback: plain and TLS GETs through the
 * deliverable, a cached connection reused, certificate checks on by default
 * and off only when asked. */
#include "e2e_support.h"
#include "xueuri.h"

namespace e2e {
namespace {

// Each test sets options on a client, runs it with httpcClientExecute against the one shared
// NginxPeer, and compares what the callbacks gathered in a Seen with the peer's own copy of the
// file. The setup requires nginx to be up before any body runs. Seen and TlsSettings objects are
// handed to the client by address, so they must stay alive for every execute that may still use
// them. Options persist between executes, and several tests rely on this by changing only one
// before running again.
class NginxTest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        XU_REQUIRE_PEER(NginxPeer::get().up(), "nginx");
    }
    std::u16string url(bool tls, const std::string &path, const std::string &host = "127.0.0.1")
    {
        NginxPeer &p = NginxPeer::get();
        return u16(std::string(tls ? "https://" : "http://") + host + ":" +
                   std::to_string(tls ? p.tlsPort() : p.plainPort()) + path);
    }
    // The client is given the address of the caller's settings, so tls must outlive the requests
    // made with it. Only CAFile is written here; a test can add further values to the same object.
    void trustTestCa(HttpClient *c, TlsSettings *tls)
    {
        tls->values[u"CAFile"] = u16(NginxPeer::get().ca());
        optPtr(c, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&onSslParm));
        optPtr(c, HTTPOPT_SSLPARMS_USERDATA, tls);
    }
};

TEST_F(NginxTest, PlainGetDeliversTheFile)
{
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    ASSERT_EQ(optText(c, HTTPOPT_URL, url(false, "/hello.txt")), XU_OK);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, NginxPeer::get().file("hello.txt"));
    // This has to be an ASSERT: back() on an empty vector is undefined, so the test must stop
    // first. The same holds for headers below.
    ASSERT_FALSE(seen.pieces.empty());
    EXPECT_EQ(seen.pieces.back(), "<end>");
    ASSERT_FALSE(seen.headers.empty());
    // rfind with position 0 can match only at the very start, so 0 means the status line begins
    // with this text and anything else yields npos.
    EXPECT_EQ(seen.headers.front().rfind("HTTP/1.1 200", 0), 0u);
    // Starting at -1 means a call that succeeds without writing the length cannot pass for a real
    // size.
    int64_t length = -1;
    EXPECT_EQ(httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_CONTENT_LENGTH, &length), XU_OK);
    EXPECT_EQ(length, static_cast<int64_t>(seen.body.size()));
}

TEST_F(NginxTest, LargeBodyArrivesWholeAndInOrder)
{
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(false, "/big.bin"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    ASSERT_EQ(seen.body.size(), 262144u);
    EXPECT_EQ(seen.body, NginxPeer::get().file("big.bin"));
    // The closing "<end>" mark counts as a piece too, so a body delivered in one go would give 2.
    // More than 2 means at least two pieces of data.
    EXPECT_GT(seen.pieces.size(), 2u) << "a body this size takes several reads";
}

TEST_F(NginxTest, SecondRequestReusesTheCachedConnection)
{
    HttpClient *c = client();
    Seen first, second;
    watch(c, &first);
    XULogAppender *conn = nullptr;
    {
        Loggerp l = logGetLogger(h->logFacility, u"App.xu.HTTPC", 12);
        // The level is raised before the first request, so the log covers both: the first has
        // nothing to reuse, the second accounts for the single message expected.
        l->logSetLevel(l, XU_LOG_DEBUG);
        conn = xuKernelCaptureAppender(h, u"App.xu.HTTPC", 12);
    }
    optText(c, HTTPOPT_URL, url(false, "/hello.txt"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    // Bodies are appended to whichever Seen is current, so without this switch the second file
    // would land behind the first one.
    optPtr(c, HTTPOPT_DATA_USERDATA, &second);
    optText(c, HTTPOPT_URL, url(false, "/data.json"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(second.body, NginxPeer::get().file("data.json"));
    EXPECT_EQ(logged(conn, "Reusing connection"), 1u);
}

TEST_F(NginxTest, TlsGetWithTheTestCa)
{
    HttpClient *c = client();
    Seen seen;
    TlsSettings tls;
    watch(c, &seen);
    trustTestCa(c, &tls);
    optText(c, HTTPOPT_URL, url(true, "/hello.txt", "localhost"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, NginxPeer::get().file("hello.txt"));

    /* The same client again: the TLS connection comes from the cache. */
    Loggerp l = logGetLogger(h->logFacility, u"App.xu.HTTPC", 12);
    // Capture starts only after the first request, which keeps that request's handshake out of the
    // counts below.
    l->logSetLevel(l, XU_LOG_DEBUG);
    XULogAppender *app = xuKernelCaptureAppender(h, u"App.xu.HTTPC", 12);
    Seen again;
    optPtr(c, HTTPOPT_DATA_USERDATA, &again);
    // Host and port stay the same and only the path differs, so the cached connection fits.
    optText(c, HTTPOPT_URL, url(true, "/dir/file.txt", "localhost"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(again.body, NginxPeer::get().file("dir/file.txt"));
    EXPECT_EQ(logged(app, "Reusing connection"), 1u);
    EXPECT_EQ(logged(app, "SSL Negotiation is complete."), 0u)
        << "a cached TLS connection needs no new handshake";
}

TEST_F(NginxTest, TlsRefusesAnUntrustedServerUnlessChecksAreOff)
{
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(true, "/hello.txt", "localhost"));
    XUStatus st = httpcClientExecute(c);
    // The refusal may surface in either handshake stage, so both codes are accepted.
    EXPECT_TRUE(st == HTTPC_TLS_SETUP_FAILED || st == HTTPC_TLS_CONTINUE_FAILED)
        << std::hex << st;
    EXPECT_TRUE(seen.body.empty());

    TlsSettings off;
    off.values[u"VerifyPeer"] = u"0";
    optPtr(c, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&onSslParm));
    optPtr(c, HTTPOPT_SSLPARMS_USERDATA, &off);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    // An exact match also shows that the refused attempt added nothing to this same Seen.
    EXPECT_EQ(seen.body, NginxPeer::get().file("hello.txt"));
}

/* A connection is reused only for a request that would have opened it: the
 * same TLS checks, for this client and for another of a shared cache. */
TEST_F(NginxTest, AConnectionOpenedWithoutChecksNeverServesOneWithThem)
{
    ConnCache *cache = sharedCache();
    TlsSettings off;
    off.values[u"VerifyPeer"] = u"0";
    HttpClient *loose = client();
    optPtr(loose, HTTPOPT_CONNECTION_CACHE, cache);
    optPtr(loose, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&onSslParm));
    optPtr(loose, HTTPOPT_SSLPARMS_USERDATA, &off);
    optText(loose, HTTPOPT_URL, url(true, "/hello.txt", "localhost"));
    ASSERT_EQ(httpcClientExecute(loose), XU_OK);
    EXPECT_EQ(status(loose), 200);

    HttpClient *strict = client();
    Seen seen;
    watch(strict, &seen);
    // The strict client shares the cache but sets no TLS callback, so it runs with the default
    // checks.
    optPtr(strict, HTTPOPT_CONNECTION_CACHE, cache);
    optText(strict, HTTPOPT_URL, url(true, "/hello.txt", "localhost"));
    XUStatus st = httpcClientExecute(strict);
    EXPECT_TRUE(st == HTTPC_TLS_SETUP_FAILED || st == HTTPC_TLS_CONTINUE_FAILED)
        << "the untrusted server is checked, not reached over the loose connection: "
        << std::hex << st;
    EXPECT_TRUE(seen.body.empty());

    /* The loose client itself, its checks turned on: the same. */
    ASSERT_EQ(httpcClientExecute(loose), XU_OK) << "its connection is cached again";
    // Dropping the callback takes VerifyPeer=0 out of play, although the user data pointer is
    // still set. The connection cached by the execute just above must then not be used.
    optPtr(loose, HTTPOPT_SSLPARMS_FUNC, nullptr);
    st = httpcClientExecute(loose);
    EXPECT_TRUE(st == HTTPC_TLS_SETUP_FAILED || st == HTTPC_TLS_CONTINUE_FAILED) << std::hex << st;

    /* Checks on with the test CA trusted: a verified connection, which the
     * next request with the same settings does reuse. */
    TlsSettings trusted;
    trustTestCa(strict, &trusted);
    XULogAppender *app = xutest::captureLogger(h, u"App.xu.HTTPC", XU_LOG_DEBUG);
    ASSERT_EQ(httpcClientExecute(strict), XU_OK);
    ASSERT_EQ(httpcClientExecute(strict), XU_OK);
    EXPECT_EQ(seen.body, NginxPeer::get().file("hello.txt") + NginxPeer::get().file("hello.txt"));
    // The first of the two requests must open its own connection and the second reuses it, giving
    // 1. A count of 2 would mean the first had taken an unchecked one.
    EXPECT_EQ(logged(app, "Reusing connection"), 1u);
}

/* URIs the caller hands over stay the caller's, whatever it sets next; the
 * run is clean under the address sanitizer only if none is released twice. */
TEST_F(NginxTest, TheCallersUrisAreNeverReleasedByTheClient)
{
    XUExtensionh uriExt = inst->uriExt;
    std::u16string hello = url(false, "/hello.txt"), data = url(false, "/data.json");
    XUUri *x = uriParse(uriExt, hello.data(), hello.size(), nullptr);
    XUUri *y = uriParse(uriExt, data.data(), data.size(), nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    // The sequence x, y, text URL, x replaces a caller's URI with another, then with one given as
    // text, then swaps back. Each change is a point where the client might wrongly release the old
    // URI.
    optPtr(c, HTTPOPT_URI, x);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    optPtr(c, HTTPOPT_URI, y);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    optText(c, HTTPOPT_URL, hello);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    optPtr(c, HTTPOPT_URI, x);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    // Reset is tried while x is still set, and destroy further down while y is set.
    ASSERT_EQ(opt(c, HTTPOPT_RESET, nullptr), XU_OK);
    const std::string h1 = NginxPeer::get().file("hello.txt"), d = NginxPeer::get().file("data.json");
    EXPECT_EQ(seen.body, h1 + d + h1 + h1);
    optPtr(c, HTTPOPT_URI, y);
    httpcClientDestroy(c);
    // The client made last is the back entry; removing it keeps a destroyed handle out of the
    // fixture's list.
    clients.pop_back();
    /* Still the caller's to use and to release. */
    EXPECT_EQ(uriGetPort(x), static_cast<uint32_t>(NginxPeer::get().plainPort()));
    uriDestroy(x);
    uriDestroy(y);
}

TEST_F(NginxTest, TlsChecksTheHostName)
{
    /* The certificate names localhost and 127.0.0.1, not ::ffff or other
     * names: ask for it under a name it does not carry. */
    HttpClient *c = client();
    TlsSettings tls;
    trustTestCa(c, &tls);
    // The CA is trusted here, so the name is the only thing left to fail. The URL still connects
    // to localhost.
    tls.values[u"ServerName"] = u"not-the-server.test";
    optText(c, HTTPOPT_URL, url(true, "/hello.txt", "localhost"));
    XUStatus st = httpcClientExecute(c);
    EXPECT_TRUE(st == HTTPC_TLS_SETUP_FAILED || st == HTTPC_TLS_CONTINUE_FAILED)
        << std::hex << st;
}

TEST_F(NginxTest, StatusAndRedirectAsNginxAnswers)
{
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(false, "/status/404"));
    // An HTTP error status is still a completed exchange: execute returns XU_OK and the 404 shows
    // only in the status.
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 404);

    /* Not followed: the 302 is the answer. Followed: the target's body. */
    optText(c, HTTPOPT_URL, url(false, "/redirect"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 302);
    XUChar *target = nullptr;
    ASSERT_EQ(httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_REDIRECT_URL, &target), XU_OK);
    EXPECT_EQ(narrow(target),
              "http://127.0.0.1:" + std::to_string(NginxPeer::get().plainPort()) + "/hello.txt");

    Seen followed;
    // No new URL is set, so this asks for /redirect again with only the redirect options changed.
    optPtr(c, HTTPOPT_DATA_USERDATA, &followed);
    optInt(c, HTTPOPT_FOLLOW_LOCATION, 1);
    // One hop is exactly what /redirect to /hello.txt needs.
    optInt(c, HTTPOPT_MAX_REDIRECTS, 1);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(followed.body, NginxPeer::get().file("hello.txt"));
}

TEST_F(NginxTest, CompressedBodyIsAnErrorNotData)
{
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(false, "/gz/big.bin"));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"Accept-Encoding: gzip");
    XUStatus st = httpcClientExecute(c);
    EXPECT_NE(st, XU_OK);
    // Some pieces may have arrived before the failure, so the test looks for the end mark among
    // them instead of expecting none.
    for (const std::string &p : seen.pieces)
        EXPECT_NE(p, "<end>") << "no end mark for a body that was not delivered";

    /* Asked for raw delivery, the coded bytes are the answer. */
    Seen raw;
    optPtr(c, HTTPOPT_DATA_USERDATA, &raw);
    optInt(c, HTTPOPT_CONTENT_DECODING, 0);
    optText(c, HTTPOPT_URL, url(false, "/hello.txt"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(raw.body, NginxPeer::get().file("hello.txt"));
}

} // namespace
} // namespace e2e

/*
 * conn_helpers_test.cc - the helpers shared by the client's modules: pooled
 * text copies, the masking of secrets and the wire dump's levels.
 */
#include <cstring>
#include <string>

#include <algorithm>

#include "conn_support.h"
#include "mask.h"
#include "wire_support.h"

namespace {

using conntest::ConnTest;
using conntest::text;

class ConnHelpersTest : public ConnTest {};

TEST_F(ConnHelpersTest, StrNDupCopiesTerminatesAndReplaces)
{
    XUChar *dst = nullptr;
    uint64_t length = 99;
    ASSERT_EQ(httpcStrNDup(pool, &dst, &length, u"hostname", 4), XU_OK);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::u16string(dst), u"host");

    /* a replacement frees the previous copy */
    size_t blocks = xuKernelLiveBlocks(h);
    ASSERT_EQ(httpcStrDup(pool, &dst, &length, u"other.example"), XU_OK);
    EXPECT_EQ(length, 13u);
    EXPECT_EQ(std::u16string(dst), u"other.example");
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks);

    /* no length wanted */
    ASSERT_EQ(httpcStrNDup(pool, &dst, nullptr, u"", 0), XU_OK);
    EXPECT_EQ(dst[0], 0);
}

TEST_F(ConnHelpersTest, NullTextClearsWithoutFreeing)
{
    XUChar *dst = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(httpcStrDup(pool, &dst, &length, u"kept"), XU_OK);
    size_t blocks = xuKernelLiveBlocks(h);
    EXPECT_EQ(httpcStrDup(pool, &dst, &length, nullptr), XU_OK);
    EXPECT_EQ(dst, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks) << "the old copy stays with the pool";
}

TEST_F(ConnHelpersTest, CopyWithoutMemoryLeavesTheOldValue)
{
    wiretest::CountingPool counting(pool);
    XUChar *dst = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(httpcStrDup(counting.handle(), &dst, &length, u"first"), XU_OK);
    counting.failIn(0);
    EXPECT_EQ(httpcStrDup(counting.handle(), &dst, &length, u"second"), XU_NOMEM);
    EXPECT_EQ(std::u16string(dst), u"first");
    EXPECT_EQ(length, 5u);
}

struct MaskCase {
    const char *in;
    const char *out; /* nullptr: nothing to mask */
};

TEST_F(ConnHelpersTest, MaskSecretsHidesCredentialsCookiesAndQueries)
{
    const MaskCase cases[] = {
        {"GET /a/b?token=s3cr3t&x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET /a/b?******* HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"Authorization: Basic dXNlcjpwYXNz\r\nAccept: */*\r\n",
         "Authorization: *******\r\nAccept: */*\r\n"},
        {"proxy-authorization:Bearer abc\n", "proxy-authorization:*******\n"},
        {"Cookie: a=1; b=2\r\n", "Cookie: *******\r\n"},
        {"HTTP/1.1 401 No\r\nWWW-Authenticate: Negotiate abcd\r\nSet-Cookie: s=1; Path=/\r\n"
         "Proxy-Authenticate: Basic realm=x\r\n\r\n",
         "HTTP/1.1 401 No\r\nWWW-Authenticate: *******\r\nSet-Cookie: *******\r\n"
         "Proxy-Authenticate: *******\r\n\r\n"},
        /* a value split by the end of the buffer is still hidden */
        {"Host: h\r\nAuthorization: Bas", "Host: h\r\nAuthorization: *******"},
        /* a blank before the colon, a folded line of a secret value */
        {"COOKIE : a=1\r\n\tb=2\r\nX: y\r\n", "COOKIE : *******\r\n\t*******\r\nX: y\r\n"},
        /* the password of a URL, in a request target and in a Location */
        {"GET http://u:pw@h.test/x?q HTTP/1.1\r\n",
         "GET http://*******@h.test/x?******* HTTP/1.1\r\n"},
        {"Location: https://u:pw@h.test:8/n?t=1\r\nX: y\r\n",
         "Location: https://*******@h.test:8/n?*******\r\nX: y\r\n"},
        {"Location: next.html?t=1\r\n", "Location: next.html?*******\r\n"},
        /* nothing secret: names that only contain a secret name, empty values,
         * a target without a query, lines that are not request lines */
        {"GET /a HTTP/1.1\r\nX-Authorization-Hint: y\r\nAuthorization:\r\n", nullptr},
        {"body line?with=query HTTP/1.1\n", nullptr},
        {"GET /a? HTTP/1.1\r\n", nullptr},
    };
    for (const MaskCase &c : cases) {
        uint8_t *out = nullptr;
        size_t inLength = std::strlen(c.in);
        uint64_t n = httpcMaskSecrets(pool, c.in, inLength, &out);
        if (c.out == nullptr) {
            EXPECT_EQ(out, nullptr) << c.in;
            EXPECT_EQ(n, inLength) << c.in;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.in;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.out);
        xumRelease(pool, out);
    }
}

/* However the traffic is cut into pieces, the masker carrying on from one
 * piece to the next lets no byte of a secret (the Z's) through. */
TEST_F(ConnHelpersTest, MaskingCarriesOnAcrossEveryCut)
{
    const std::string wire = "GET http://u:ZZZ@h.test/p?ZZZ HTTP/1.1\r\n"
                             "Authorization: Basic ZZZZ\r\n"
                             "Cookie: ZZ\r\n\tZZ\r\n"
                             "X-Plain: shown\r\n\r\n"
                             "HTTP/1.1 302 Found\r\n"
                             "Location: /n?ZZZ\r\n"
                             "Proxy-Authenticate: Basic ZZZ\r\n\r\n";
    for (size_t piece = 1; piece <= 9; ++piece) {
        for (size_t first = 0; first <= wire.size(); ++first) {
            HttpcWireMask m{};
            std::string out;
            httpcMaskWire(&m, reinterpret_cast<const uint8_t *>(wire.data()), first, out);
            for (size_t at = first; at < wire.size(); at += piece) {
                size_t n = std::min(piece, wire.size() - at);
                httpcMaskWire(&m, reinterpret_cast<const uint8_t *>(wire.data()) + at, n, out);
            }
            ASSERT_EQ(out.find('Z'), std::string::npos) << piece << "/" << first << "\n" << out;
            ASSERT_NE(out.find("X-Plain: shown\r\n"), std::string::npos) << out;
            ASSERT_NE(out.find("Location: /n?"), std::string::npos) << out;
        }
    }
}

/* A client record with only the wire logger the dump reads. */
class WireDumpTest : public ConnTest {
protected:
    void SetUp() override
    {
        ConnTest::SetUp();
        client.wireLogger = logger(u"App.xu.HTTPC.wire");
    }
    XULogAppender *captureAt(int level) { return capture(u"App.xu.HTTPC.wire", level); }
    HttpClient client{};
};

TEST_F(WireDumpTest, LevelsFollowTheLength)
{
    std::string bytes(65, 'a');
    struct Case {
        int loggerLevel;
        size_t length;
        int atTrace; /* lines emitted at level 2 */
        int atDebug; /* lines emitted at level 3 */
    };
    const Case cases[] = {
        {2, 64, 4, 0}, /* whole at level 2 */
        {2, 65, 1, 4}, /* first 64 bytes at 3, the rest at 2 */
        {3, 65, 0, 4}, /* level 2 lines stay below the logger's level */
        {3, 64, 0, 0},
        {4, 65, 0, 0}, /* above level 3: nothing at all */
        {2, 0, 0, 0},
    };
    XULogAppender *app = captureAt(XU_LOG_TRACE);
    for (const Case &c : cases) {
        client.wireLogger->logSetLevel(client.wireLogger, c.loggerLevel);
        size_t before = xuKernelRecordCount(app);
        httpcDumpWire(&client, HTTPCONN_WIRE_SENT, bytes.data(), c.length);
        int trace = 0, debug = 0;
        for (size_t i = before; i < xuKernelRecordCount(app); ++i) {
            const XUCapturedRecord *r = xuKernelRecord(app, i);
            EXPECT_EQ(std::u16string(r->text).rfind(u"<<<<<<", 0), 0u) << "every line is labelled";
            trace += r->level == XU_LOG_TRACE;
            debug += r->level == XU_LOG_DEBUG;
        }
        EXPECT_EQ(trace, c.atTrace) << "logger " << c.loggerLevel << ", " << c.length << " bytes";
        EXPECT_EQ(debug, c.atDebug) << "logger " << c.loggerLevel << ", " << c.length << " bytes";
    }
}

TEST_F(WireDumpTest, SecretsNeverReachTheDump)
{
    XULogAppender *app = captureAt(XU_LOG_TRACE);
    std::string request = "GET /x HTTP/1.1\r\nAuthorization: Bearer " + std::string(80, 'z') +
                          "\r\n\r\n";
    httpcDumpWire(&client, HTTPCONN_WIRE_SENT, request.data(), request.size());
    /* the masked request is 17 + 23 + 2 + 2 = 44 bytes: three lines */
    std::vector<conntest::Captured> lines = records(app);
    EXPECT_EQ(lines.size(), 3u);
    for (const conntest::Captured &r : lines)
        EXPECT_EQ(r.text.find(u"7A 7A 7A"), std::u16string::npos) << xutest::narrow(r.text);
}

} // namespace

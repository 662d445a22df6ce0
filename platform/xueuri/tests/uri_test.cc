/*
 * uri_test.cc - URI objects of the loaded "xueuri" extension: the parts an
 * HTTP request is built from, relative Location handling by composition,
 * and texts that must not become URIs.
 */
#include <string>

#include "xueuri.h"
#include "xum.h"
#include "xutest.h"

namespace {

// Builds URI objects through the loaded extension, by parsing a text or composing parts, and
// compares what the getters give back with narrow strings. The helpers for text, path and host all
// go through part, which asks for the UTF-16 form, copies it and releases the pooled text. Tables
// of good and refused texts cover parsing; separate tests cover port changes, absent parts and
// composition. Each test destroys the objects it made, while the texts belong to the pool.
class UriTest : public xutest::ExtensionTest {
protected:
    UriTest() : ExtensionTest(u"xueuri", "uri test") {}
    XUUri *parse(const std::u16string &s) { return uriParse(ext, s.data(), s.size(), nullptr); }

    using Getter = XUStatus (*)(XUUri *, XUPoolh, NLScei, void **, size_t *);
    /* A part as UTF-8 via the XUChar form, checking the byte count and the
     * terminating unit; "<none>" for XU_NOTFOUND. */
    std::string part(XUUri *u, Getter get)
    {
        void *text = nullptr;
        size_t bytes = 0;
        XUStatus st = get(u, pool, NLSCEI_UTF16, &text, &bytes);
        if (st == XU_NOTFOUND)
            return "<none>";
        // EXPECT_EQ records the failure but carries on, so the check after it keeps text from
        // being read when the getter did not set it.
        EXPECT_EQ(st, XU_OK);
        if (st != XU_OK)
            return "<error>";
        auto *t = static_cast<XUChar *>(text);
        // The size counts bytes, two for each unit, without the terminator: "/p" gives 4 bytes and
        // the zero is t[2].
        EXPECT_EQ(bytes % 2, 0u);
        EXPECT_EQ(t[bytes / 2], 0);
        std::string r = xutest::narrow(t, bytes / 2);
        // Released only now, because r holds its own copy of the characters.
        xumRelease(pool, text);
        return r;
    }
    std::string text(XUUri *u) { return part(u, u->uriGetText); }
    std::string path(XUUri *u) { return part(u, u->uriGetPath); }
    std::string host(XUUri *u) { return part(u, u->uriGetHost); }
};

TEST_F(UriTest, RequestPartsOfAbsoluteUris)
{
    // The second row shows what normal form changes: port 443 is the https default, so it leaves
    // the text but is still reported as the port. The host keeps its letter case, the scheme does
    // not, and the fragment is read apart from the text.
    struct Case {
        std::u16string in;
        int scheme;
        std::string text, path, host;
        uint32_t port;
    } cases[] = {
        {u"http://example.com", XUURI_SCHEME_HTTP, "http://example.com/", "/", "example.com", 80},
        {u"HTTPS://Example.COM:443/a/b?x=1&y=2#frag", XUURI_SCHEME_HTTPS,
         "https://Example.COM/a/b?x=1&y=2", "/a/b?x=1&y=2", "Example.COM", 443},
        {u"http://user:pw@h:8080/p", XUURI_SCHEME_HTTP, "http://h:8080/p", "/p", "h", 8080},
        {u"http://[::1]:8443/x", XUURI_SCHEME_HTTP, "http://[::1]:8443/x", "/x", "[::1]", 8443},
        {u"https://h/a/./b/../c/", XUURI_SCHEME_HTTPS, "https://h/a/c/", "/a/c/", "h", 443},
        {u"http://h/a b?q=\u00e9", XUURI_SCHEME_HTTP, "http://h/a%20b?q=%C3%A9", "/a%20b?q=%C3%A9",
         "h", 80},
        {u"http://h/%7e%zz", XUURI_SCHEME_HTTP, "http://h/%7e%25zz", "/%7e%25zz", "h", 80},
        {u"gopher://h:70/x", XUURI_SCHEME_OTHER, "gopher://h:70/x", "/x", "h", 70},
    };
    for (const Case &c : cases) {
        XUUri *u = parse(c.in);
        // ASSERT_NE leaves the test on null, since the lines below call through u.
        ASSERT_NE(u, nullptr) << xutest::narrow(c.in);
        EXPECT_EQ(uriGetScheme(u), c.scheme) << xutest::narrow(c.in);
        EXPECT_EQ(text(u), c.text);
        EXPECT_EQ(path(u), c.path);
        EXPECT_EQ(host(u), c.host);
        EXPECT_EQ(uriGetPort(u), c.port);
        uriDestroy(u);
    }
}

TEST_F(UriTest, OptionalPartsAndPortChanges)
{
    XUUri *u = parse(u"https://me@h/p?q#f");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(part(u, u->uriGetQuery), "q");
    EXPECT_EQ(part(u, u->uriGetFragment), "f");
    EXPECT_EQ(part(u, u->uriGetUserInfo), "me");
    EXPECT_EQ(part(u, u->uriGetSchemeName), "https");
    EXPECT_EQ(uriSetPort(u, 8443), XU_OK);
    EXPECT_EQ(text(u), "https://h:8443/p?q");
    // Port 0 removes the explicit 8443, so the https default of 443 is in force again.
    EXPECT_EQ(uriSetPort(u, 0), XU_OK);
    EXPECT_EQ(uriGetPort(u), 443u);
    // 65536 is one above the highest port and is refused before anything is stored.
    EXPECT_EQ(uriSetPort(u, 65536), XU_ARGERROR);
    uriDestroy(u);

    u = parse(u"http://h/p");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(part(u, u->uriGetQuery), "<none>");
    EXPECT_EQ(part(u, u->uriGetFragment), "<none>");
    /* UTF-8 form: bytes counted without the terminator. */
    void *t = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(uriGetPath(u, pool, NLSCEI_UTF8, &t, &bytes), XU_OK);
    EXPECT_EQ(std::string(static_cast<char *>(t)), "/p");
    EXPECT_EQ(bytes, 2u);
    xumRelease(pool, t);
    // A refused encoding writes neither t nor bytes, so there is nothing to release after this
    // call.
    EXPECT_EQ(uriGetPath(u, pool, NLSCEI_LATIN1, &t, &bytes), XU_ARGERROR);
    uriDestroy(u);
}

TEST_F(UriTest, TextsThatAreNotAbsoluteUrisGiveNothing)
{
    // Each text breaks one rule: no scheme, one slash instead of two, no host, a port above 65535
    // or with a letter, a line break, a scheme that starts with a digit, or a host with characters
    // it may not hold.
    for (std::u16string bad :
         {u"", u"example.com/x", u"/relative/path", u"http:/one-slash", u"http://", u"http://h:65536/",
          u"http://h:8x/", u"http://h/a\r\nInjected: 1", u"1http://h/", u"http://[zz]/",
          u"http://ho st/", u"http://h\u00e9/"}) {
        XUUri *u = parse(bad);
        EXPECT_EQ(u, nullptr) << xutest::narrow(bad);
        if (u != nullptr)
            uriDestroy(u);
    }
}

TEST_F(UriTest, ComposeBuildsRedirectTargetsFromParts)
{
    // In the path, "b" is taken back by the ".." after it, which leaves "/a/next.html"; the blank
    // in the query is escaped as "%20".
    std::u16string host = u"example.com", p = u"/a/b/../next.html", q = u"k=v w", f = u"top";
    XUUri *u = uriCompose(ext, XUURI_SCHEME_HTTPS, 8443, host.data(), host.size(), p.data(),
                          p.size(), q.data(), q.size(), f.data(), f.size(), NLSCEI_UTF16, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(text(u), "https://example.com:8443/a/next.html?k=v%20w");
    EXPECT_EQ(part(u, u->uriGetFragment), "top");
    uriDestroy(u);

    /* A bare IPv6 host gets brackets; "?" in a path stays in the path; a
     * relative path becomes absolute; no query or fragment when absent. */
    std::u16string v6 = u"::1", odd = u"x?y#z";
    // Port 0 stands for the default of the scheme, so no port appears in the expected text.
    u = uriCompose(ext, XUURI_SCHEME_HTTP, 0, v6.data(), v6.size(), odd.data(), odd.size(),
                   nullptr, 0, nullptr, 0, NLSCEI_UTF16, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(text(u), "http://[::1]/x%3Fy%23z");
    EXPECT_EQ(part(u, u->uriGetQuery), "<none>");
    uriDestroy(u);

    /* Bad parts: unknown scheme code, empty host, another encoding. */
    EXPECT_EQ(uriCompose(ext, XUURI_SCHEME_OTHER, 0, host.data(), host.size(), nullptr, 0, nullptr,
                         0, nullptr, 0, NLSCEI_UTF16, nullptr),
              nullptr);
    EXPECT_EQ(uriCompose(ext, XUURI_SCHEME_HTTP, 0, host.data(), 0, nullptr, 0, nullptr, 0,
                         nullptr, 0, NLSCEI_UTF16, nullptr),
              nullptr);
    EXPECT_EQ(uriCompose(ext, XUURI_SCHEME_HTTP, 0, host.data(), host.size(), nullptr, 0, nullptr,
                         0, nullptr, 0, NLSCEI_UTF8, nullptr),
              nullptr);
}

} // namespace

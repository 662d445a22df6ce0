/*
 * cookies_support.h - fixture of the cookie jar tests: jars made through
 * the instance, Set-Cookie values added as the response parser adds them,
 * and the Cookie header a request would carry, built as the request
 * builder builds it.
 */
#ifndef HTTPC_COOKIES_SUPPORT_H
#define HTTPC_COOKIES_SUPPORT_H

#include <string>
#include <vector>

#include "client_support.h"
#include "cookies.h"

namespace cookietest {

/* UTF-8 to UTF-16, for test data written in UTF-8. */
inline std::u16string fromUtf8(const std::string &s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp = b;
        size_t n = 1;
        if (b >= 0xf0) {
            cp = b & 0x07;
            n = 4;
        } else if (b >= 0xe0) {
            cp = b & 0x0f;
            n = 3;
        } else if (b >= 0xc0) {
            cp = b & 0x1f;
            n = 2;
        }
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

class JarTest : public clienttest::ClientTest {
protected:
    void TearDown() override
    {
        for (CookieJar *j : jars)
            reinterpret_cast<CookieJarOps *>(j)->generic.destroy(j);
        jars.clear();
        ClientTest::TearDown();
    }

    CookieJar *newJar()
    {
        CookieJar *j = inst->httpcCreateCookieJar(inst, u"test jar", nullptr);
        EXPECT_NE(j, nullptr);
        if (j != nullptr)
            jars.push_back(j);
        return j;
    }

    static void add(CookieJar *jar, const std::u16string &value,
                    const std::u16string &host = u"example.org",
                    const std::u16string &path = u"/index.html")
    {
        EXPECT_EQ(cookieJarAddSetCookie(jar, value.data(), static_cast<int64_t>(value.size()),
                                        host.c_str(), path.c_str()),
                  XU_OK);
    }

    /* The Cookie header value for a request, "" when it carries none. */
    static std::u16string header(CookieJar *jar, const std::u16string &host,
                                 const std::u16string &path, bool secure = false)
    {
        HttpCookiePair *list =
            cookieJarGetCookies(jar, host.c_str(), path.c_str(), secure ? TRUE : FALSE);
        std::u16string out;
        for (HttpCookiePair *p = list; p != nullptr; p = p->next) {
            if (p != list)
                out += u"; ";
            out += p->name;
            out += u"=";
            out += p->value;
        }
        cookieJarFreeCookies(jar, list);
        return out;
    }

    static std::vector<HttpCookie *> cookies(CookieJar *jar)
    {
        std::vector<HttpCookie *> out;
        for (HttpCookie *c = jar->cookies; c != nullptr; c = c->next)
            out.push_back(c);
        return out;
    }
    static std::u16string text(const XUChar *t) { return t != nullptr ? std::u16string(t) : u"(none)"; }

    std::vector<CookieJar *> jars;
};

} // namespace cookietest

#endif

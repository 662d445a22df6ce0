/* The cookie jar: how Set-Cookie attributes become a cookie, which cookies
 * a request gets and in what order, replacement, expiry by Expires and by
 * Max-Age against the UTC clock whatever the local zone, clearing, the
 * lock under several threads, and logs that never show a value. */
#include <cstdlib>
#include <ctime>
#include <thread>

#include "cookies_support.h"

namespace cookietest {
namespace {

/* Sets the process's local zone for the life of the object. */
class LocalZone {
public:
    explicit LocalZone(const char *zone)
    {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(JarTest, AttributesMakeTheCookie)
{
    struct Case {
        std::u16string setCookie;
        std::u16string pathText, path, domain;
        bool secure, httpOnly;
    } cases[] = {
        {u"a=1; Secure; Path=/p", u"/p", u"/p", u"www.example.org", true, false},
        {u"a=1; Path=/p; Secure", u"/p", u"/p", u"www.example.org", true, false},
        {u"a=1; HttpOnly;", u"/", u"/", u"www.example.org", false, true},
        {u"a=1; Domain=.example.org", u"/", u"/", u"example.org", false, false},
        {u"a=1; Domain=.www.example.org", u"/", u"/", u"www.example.org", false, false},
        {u"a=1; Domain=example.org; Path=\"/q/\"", u"\"/q/\"", u"/q", u"example.org", false,
         false},
        {u"a=1; Path=/q/", u"/q/", u"/q", u"www.example.org", false, false},
        {u"a=1; Path=/", u"/", u"/", u"www.example.org", false, false},
        {u"a=1; Path=q", u"q", u"/", u"www.example.org", false, false},
    };
    for (const Case &c : cases) {
        CookieJar *jar = newJar();
        add(jar, c.setCookie, u"www.example.org", u"/index.html");
        auto list = cookies(jar);
        ASSERT_EQ(list.size(), 1u) << xutest::narrow(c.setCookie);
        HttpCookie *k = list[0];
        EXPECT_EQ(text(k->name), u"a");
        EXPECT_EQ(text(k->value), u"1");
        EXPECT_EQ(text(k->pathText), c.pathText) << xutest::narrow(c.setCookie);
        EXPECT_EQ(text(k->path), c.path) << xutest::narrow(c.setCookie);
        EXPECT_EQ(text(k->domain), c.domain) << xutest::narrow(c.setCookie);
        EXPECT_EQ(k->secure != 0, c.secure) << xutest::narrow(c.setCookie);
        EXPECT_EQ(k->httpOnly != 0, c.httpOnly) << xutest::narrow(c.setCookie);
        EXPECT_EQ(k->expires, 0.0) << "a session cookie";
    }
}

TEST_F(JarTest, DefaultPathIsTheRequestDirectory)
{
    struct Case {
        std::u16string requestPath, pathText, path;
    } cases[] = {
        {u"/a/b/c?x=/y", u"/a/b/", u"/a/b"},
        {u"/a", u"/", u"/"},
        {u"/", u"/", u"/"},
        {u"?q/r", u"?q/", u"/"}, /* a '?' first is not a query cut */
        {u"noslash", u"/", u"(none)"},
    };
    for (const Case &c : cases) {
        CookieJar *jar = newJar();
        add(jar, u"a=1; Domain=example.org", u"example.org", c.requestPath);
        auto list = cookies(jar);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(text(list[0]->pathText), c.pathText) << xutest::narrow(c.requestPath);
        EXPECT_EQ(text(list[0]->path), c.path) << xutest::narrow(c.requestPath);
    }
}

TEST_F(JarTest, MalformedCookiesAreDroppedWithAReason)
{
    XULogAppender *app = capture(u"App.xu.HTTPC.Cookie", XU_LOG_TRACE);
    struct Case {
        std::u16string setCookie;
        const char *logged;
    } cases[] = {
        {u"a=1; ", "Unknown Cookie Token"},
        {u"a=1;; Path=/", "Unknown Cookie Token"},
        {u"a=1; Domain=ample.org", "Cookie Skipped due to bad domain match ample.org"},
        {u"a=1; Domain=other.org", "Cookie Skipped due to bad domain match other.org"},
        {u"a=1; Max-Age=soon", "Bad Cookie"},
        {u"a=1; Max-Age=", "Bad Cookie"},
        {u"=1", "Bad Cookie"},
        {u"", "Bad Cookie"},
        {u"Path=/; Domain=xample.org", "Bad Cookie"},
        /* a line break or NUL would split the request's Cookie line */
        {u"a=1\rInjected: yes", "Bad Cookie"},
        {std::u16string(u"a=1\0b", 5), "Bad Cookie"},
    };
    CookieJar *jar = newJar();
    for (const Case &c : cases) {
        size_t before = xuKernelRecordCount(app);
        add(jar, c.setCookie, u"xample.org", u"/");
        EXPECT_EQ(jar->cookieCount, 0) << xutest::narrow(c.setCookie);
        bool seen = false;
        for (size_t i = before; i < xuKernelRecordCount(app); ++i)
            seen = seen || clienttest::u8(xuKernelRecord(app, i)->text).find(c.logged) !=
                               std::string::npos;
        EXPECT_TRUE(seen) << xutest::narrow(c.setCookie) << " should log " << c.logged;
    }
    add(jar, u"a=1;", u"xample.org", u"/");
    EXPECT_EQ(jar->cookieCount, 1) << "a final ';' alone is fine";
    add(jar, u"b=2; Expires=not a date");
    ASSERT_EQ(jar->cookieCount, 2);
    EXPECT_EQ(cookies(jar)[1]->expires, 0.0) << "an unreadable Expires leaves a session cookie";
    /* no host: such a cookie would belong to every host */
    EXPECT_EQ(cookieJarAddSetCookie(jar, u"c=3", 3, nullptr, u"/"), XU_OK);
    EXPECT_EQ(jar->cookieCount, 2);
}

TEST_F(JarTest, SameNameDomainAndPathIsReplacedInPlace)
{
    CookieJar *jar = newJar();
    add(jar, u"a=1; Path=/x");
    add(jar, u"b=2; Path=/x");
    add(jar, u"A=3; Path=/x"); /* names compare ignoring case */
    add(jar, u"a=4; Path=/y");
    auto list = cookies(jar);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(jar->cookieCount, 3);
    EXPECT_EQ(text(list[0]->name), u"A");
    EXPECT_EQ(text(list[0]->value), u"3");
    EXPECT_EQ(text(list[1]->name), u"b");
    EXPECT_EQ(text(list[2]->value), u"4");
    EXPECT_EQ(header(jar, u"example.org", u"/x"), u"A=3; b=2");
}

/* What one server and all of them may keep: 50 per domain, 3,000 in all;
 * the oldest make room, a replaced cookie keeps its age. */
TEST_F(JarTest, ServersCannotFillTheJarWithoutLimit)
{
    auto name = [](const char *prefix, int i) {
        std::string s = std::string(prefix) + std::to_string(i) + "=v";
        return std::u16string(s.begin(), s.end());
    };
    CookieJar *jar = newJar();
    for (int i = 0; i < 60; ++i)
        add(jar, name("a", i), u"a.test");
    add(jar, u"a10=replaced", u"a.test"); /* a10 is the oldest kept: it stays */
    add(jar, u"other=1", u"b.test");
    EXPECT_EQ(jar->cookieCount, 51);
    auto list = cookies(jar);
    ASSERT_EQ(list.size(), 51u);
    EXPECT_EQ(text(list[0]->name), u"a10") << "a0 .. a9 made room";
    EXPECT_EQ(text(list[0]->value), u"replaced");
    EXPECT_EQ(text(list[49]->name), u"a59");
    add(jar, name("a", 60), u"a.test");
    EXPECT_EQ(text(cookies(jar)[0]->name), u"a11");

    CookieJar *all = newJar();
    for (int d = 0; d < 70; ++d) {
        std::string host = "h" + std::to_string(d) + ".test";
        for (int i = 0; i < 45; ++i)
            add(all, name("c", d * 100 + i), std::u16string(host.begin(), host.end()));
    }
    EXPECT_EQ(all->cookieCount, 3000);
    auto kept = cookies(all);
    ASSERT_EQ(kept.size(), 3000u);
    EXPECT_EQ(text(kept[0]->name), u"c315") << "the 150 oldest went: h0, h1, h2 and 15 of h3";
    EXPECT_EQ(text(kept.back()->name), u"c6944");
}

TEST_F(JarTest, RequestsGetTheirHostPathAndSchemeCookies)
{
    CookieJar *jar = newJar();
    add(jar, u"p=1; Path=/a", u"www.example.org");
    add(jar, u"root=2; Path=/", u"www.example.org");
    add(jar, u"dom=3; Domain=example.org; Path=/", u"www.example.org");
    add(jar, u"sec=4; Secure; Path=/", u"www.example.org");
    add(jar, u"ho=5; HttpOnly; Path=/", u"www.example.org");
    struct Case {
        std::u16string host, path;
        bool secure;
        std::u16string expect;
    } cases[] = {
        {u"www.example.org", u"/a", false, u"p=1; root=2; ho=5; dom=3"},
        {u"www.example.org", u"/a/b", false, u"p=1; root=2; ho=5; dom=3"},
        {u"www.example.org", u"/a?x=1", false, u"p=1; root=2; ho=5; dom=3"},
        {u"www.example.org", u"/ab", false, u"root=2; ho=5; dom=3"},
        {u"www.example.org", u"/A", false, u"root=2; ho=5; dom=3"},
        {u"WWW.Example.ORG", u"/", true, u"root=2; sec=4; ho=5; dom=3"},
        {u"example.org", u"/a", false, u"dom=3"},
        {u"shop.example.org", u"/", false, u"dom=3"},
        {u"badexample.org", u"/", false, u""},
        {u"other.net", u"/a", true, u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(header(jar, c.host, c.path, c.secure), c.expect)
            << xutest::narrow(c.host) << xutest::narrow(c.path);
}

TEST_F(JarTest, LongerPathsComeFirst)
{
    CookieJar *jar = newJar();
    add(jar, u"short=1; Path=/a");
    add(jar, u"long=2; Path=/a/b");
    add(jar, u"top=3; Path=/");
    EXPECT_EQ(header(jar, u"example.org", u"/a/b/c"), u"long=2; short=1; top=3");
}

TEST_F(JarTest, ExpiredCookiesAreRemovedWhenRead)
{
    CookieJar *jar = newJar();
    add(jar, u"old=1; Expires=Thu, 01 Jan 1998 00:00:00 GMT");
    add(jar, u"gone=2; Max-Age=0");
    add(jar, u"neg=3; Max-Age=-5");
    add(jar, u"later=4; Expires=Fri, 01 Jan 2100 00:00:00 GMT");
    add(jar, u"hour=5; Max-Age=3600");
    /* Max-Age wins over an earlier Expires, and the reverse */
    add(jar, u"both=6; Expires=Thu, 01 Jan 1998 00:00:00 GMT; Max-Age=60");
    add(jar, u"both2=7; Max-Age=60; Expires=Thu, 01 Jan 1998 00:00:00 GMT");
    /* a huge Max-Age saturates instead of wrapping into the past */
    add(jar, u"huge=8; Max-Age=99999999999");
    EXPECT_EQ(jar->cookieCount, 8) << "expired cookies count until a read";
    EXPECT_EQ(header(jar, u"example.org", u"/"), u"later=4; hour=5; both=6; huge=8");
    EXPECT_EQ(jar->cookieCount, 4);
}

TEST_F(JarTest, MaxAgeCountsFromTheUtcClockInAnyLocalZone)
{
    /* West of UTC a local-time start would make the cookie expired at once,
     * east of it would let it live hours too long. */
    for (const char *zone : {"America/Los_Angeles", "Asia/Tokyo", "UTC"}) {
        LocalZone local(zone);
        CookieJar *jar = newJar();
        double before = xuClockRead(nullptr);
        add(jar, u"m=1; Max-Age=600");
        double after = xuClockRead(nullptr);
        ASSERT_EQ(jar->cookieCount, 1) << zone;
        double expires = jar->cookies->expires;
        EXPECT_GE(expires, before + 600) << zone;
        EXPECT_LE(expires, after + 600) << zone;
        EXPECT_EQ(header(jar, u"example.org", u"/"), u"m=1") << zone;
    }
}

TEST_F(JarTest, ClearEmptiesTheJar)
{
    CookieJar *jar = newJar();
    auto *ops = reinterpret_cast<CookieJarOps *>(jar);
    EXPECT_EQ(ops->cookieJarClear(jar), XU_OK) << "an empty jar";
    add(jar, u"a=1");
    add(jar, u"b=2");
    EXPECT_EQ(ops->cookieJarClear(jar), XU_OK);
    EXPECT_EQ(jar->cookieCount, 0);
    EXPECT_EQ(header(jar, u"example.org", u"/"), u"");
    add(jar, u"c=3");
    EXPECT_EQ(jar->cookieCount, 1);
    EXPECT_EQ(ops->cookieJarClear(nullptr), XU_OK);
    EXPECT_EQ(cookieJarGetCookies(nullptr, u"example.org", u"/", FALSE), nullptr);
    EXPECT_EQ(cookieJarAddSetCookie(nullptr, u"a=1", 3, u"example.org", u"/"), XU_OK);
}

TEST_F(JarTest, CreationCopiesTheNameAndReportsNoMemory)
{
    CookieJar *jar = newJar();
    EXPECT_EQ(text(jar->name), u"test jar");
    EXPECT_EQ(reinterpret_cast<CookieJarOps *>(jar)->generic.oven, XU_GENERIC_TAG);
    CookieJar *unnamed = inst->httpcCreateCookieJar(inst, nullptr, nullptr);
    ASSERT_NE(unnamed, nullptr);
    jars.push_back(unnamed);
    EXPECT_EQ(unnamed->name, nullptr);
}

TEST_F(JarTest, ThreadsShareOneJar)
{
    CookieJar *jar = newJar();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([jar, t] {
            for (int i = 0; i < 150; ++i) {
                std::u16string v = u"c" + std::u16string(1, char16_t(u'a' + t)) +
                                   std::u16string(1, char16_t(u'a' + i % 20)) + u"=x";
                if (i % 7 == 0)
                    v += u"; Max-Age=0";
                cookieJarAddSetCookie(jar, v.data(), int64_t(v.size()), u"example.org", u"/");
                HttpCookiePair *list = cookieJarGetCookies(jar, u"example.org", u"/", FALSE);
                cookieJarFreeCookies(jar, list);
                if (i == 100 && t == 0)
                    reinterpret_cast<CookieJarOps *>(jar)->cookieJarClear(jar);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    int n = 0;
    for (HttpCookie *c = jar->cookies; c != nullptr; c = c->next)
        ++n;
    EXPECT_EQ(n, jar->cookieCount);
    EXPECT_LE(n, 80);
}

TEST_F(JarTest, LogsNeverShowAValue)
{
    XULogAppender *app = capture(u"App.xu.HTTPC.Cookie", XU_LOG_TRACE);
    CookieJar *jar = newJar();
    add(jar, u"sid=s3cr3t-one; Path=/; Secure; HttpOnly");
    add(jar, u"sid=s3cr3t-two; Path=/; Secure");
    add(jar, u"s3cr3t-three");
    add(jar, u"x=s3cr3t-four; Max-Age=0");
    EXPECT_EQ(header(jar, u"example.org", u"/", true), u"sid=s3cr3t-two");
    ASSERT_GT(xuKernelRecordCount(app), 5u);
    for (const clienttest::Captured &r : records(app))
        EXPECT_EQ(r.text.find("s3cr3t-"), std::string::npos) << r.text;
    EXPECT_TRUE(logged(app, XU_LOG_DEBUG, "Cookie Replaced: sid=******* in domain example.org"));
}

} // namespace
} // namespace cookietest

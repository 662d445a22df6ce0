/*
 * fuzz_setcookie - arbitrary Set-Cookie values through a cookie jar, and
 * arbitrary texts through the Expires date parser.
 *
 * Input: the first byte chooses how bytes become text units (odd: UTF-16
 * little endian, even: one unit per byte); the text's first line is the
 * request host, the second the request path, every further line one
 * Set-Cookie value. All values go into a fresh jar, which is then read
 * for the same host and path, secure and not. Whatever the input: no
 * cookie without a name or a domain is kept, the jar's count matches its
 * list, no value carries a line break into a Cookie line, a failed date
 * leaves its result alone, and the jar's pool is gone after destroy.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cookies.h"
#include "xufuzzclient.h"
#include "xukernel_host.h"

namespace {

using xufuzz::check;

struct Setup {
    XUHndlp kernel = nullptr;
    HttpcInstance inst{};
    XUExtensionh tz = nullptr;
    size_t basePools = 0;

    Setup()
    {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        kernel = xuKernelCreate(&cfg);
        check(kernel != nullptr);
        xuKernel = kernel;
        inst.kernel = kernel;
        /* held for the whole run, so that zone look-ups do not load and
         * unload the extension for every date */
        tz = xuExtensionLoad(kernel, u"xuetz", 5, nullptr);
        basePools = xuKernelLivePools(kernel);
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

using xufuzz::lines;
using xufuzz::units;

bool hasBreak(const XUChar *t)
{
    for (; *t != 0; ++t)
        if (*t == u'\r' || *t == u'\n')
            return true;
    return false;
}

void readBack(CookieJar *jar, const std::u16string &host, const std::u16string &path, bool secure)
{
    HttpCookiePair *list = cookieJarGetCookies(jar, host.c_str(), path.c_str(), secure);
    int32_t n = 0;
    for (HttpCookiePair *p = list; p != nullptr; p = p->next, ++n) {
        check(p->name != nullptr && p->value != nullptr && p->name[0] != 0);
        check(!hasBreak(p->name) && !hasBreak(p->value));
    }
    check(n <= jar->cookieCount);
    cookieJarFreeCookies(jar, list);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Setup &s = setup();
    std::u16string text = units(data, size);

    double when = 12345.0;
    if (httpParseCookieDate(text.data(), text.size(), &when) != XU_OK)
        check(when == 12345.0);

    std::vector<std::u16string> parts = lines(text);
    std::u16string host = parts[0];
    std::u16string path = parts.size() > 1 ? parts[1] : u"/";
    CookieJar *jar = httpcCreateCookieJar(&s.inst, u"fuzz", nullptr);
    check(jar != nullptr);
    for (size_t i = 2; i < parts.size() && i < 64; ++i)
        cookieJarAddSetCookie(jar, parts[i].data(), static_cast<int64_t>(parts[i].size()),
                              host.c_str(), path.c_str());
    int32_t n = 0;
    for (HttpCookie *c = jar->cookies; c != nullptr; c = c->next, ++n)
        check(c->name != nullptr && c->nameLength > 0 && c->domain != nullptr);
    check(n == jar->cookieCount);
    readBack(jar, host, path, false);
    readBack(jar, host, path, true);
    check(cookieJarClear(jar) == XU_OK && jar->cookieCount == 0);
    cookieJarDestroy(jar);
    check(xuKernelLivePools(s.kernel) == s.basePools);
    return 0;
}

/*
 * cookies.cc - cookie jars. Jars cannot be made yet: the instance answers
 * "not available", and a client without a jar ignores Set-Cookie.
 */
#include "httpc.h"

CookieJar *httpcCreateCookieJar(HttpcInstance *inst, const XUChar *, XUJnlh jnl)
{
    if (jnl == nullptr && inst != nullptr)
        jnl = inst->kernel->defaultJnl;
    if (jnl != nullptr)
        xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOTSUPPORTED);
    return nullptr;
}

XUStatus cookieJarAddSetCookie(CookieJar *, const XUChar *, int64_t, const XUChar *,
                               const XUChar *)
{
    return XU_OK;
}

HttpCookiePair *cookieJarGetCookies(CookieJar *, const XUChar *, const XUChar *, XUBoolean)
{
    return nullptr;
}

void cookieJarFreeCookies(CookieJar *, HttpCookiePair *) {}

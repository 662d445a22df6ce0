/*
 * cookies.cc - cookie jars: what servers set with Set-Cookie, kept in
 * memory and handed back for the requests whose host, path and scheme they
 * belong to.
 *
 * A jar is shared by the clients it is given to and outlives them, so it
 * has its own pool and a lock; the list is only walked or changed under
 * that lock, held for writing, since reading also drops expired cookies.
 * Parsing a Set-Cookie value and copying the result list use the call's
 * own records and the (thread-safe) pool.
 *
 * Expiry times are kernel clock seconds (xuClockRead, UTC): Max-Age counts
 * from that clock too, never from local time.
 *
 * Cookie values never reach a log; "*******" stands in for them.
 */
#include <cstdint>

#include "connection.h"
#include "cookies.h"
#include "gvbuffer.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "mask.h"
#include "xum.h"

namespace {

const XUChar *const kMask = kHttpcMaskT;
constexpr int kMaskUnits = 7;
/* Unknown tokens are logged this long at most. */
constexpr uint64_t kTokenLogUnits = 64;
/* What one server, and all of them, may keep in a jar (the least RFC 6265
 * asks a client to hold): beyond, the oldest cookies make room. */
constexpr int32_t kCookiesPerDomain = 50;
constexpr int32_t kCookiesInAll = 3000;

const XUChar *orEmpty(const XUChar *t) { return t != nullptr ? t : u""; }

/* A request path as its logs show it: the query may carry a token. */
std::u16string shownPath(const XUChar *path)
{
    return httpcMaskedUrl(path, path != nullptr ? gvStrTLen(path) : 0);
}

/* A pooled NUL-terminated copy; NULL when the pool is out of memory. */
XUChar *copyText(XUPoolh pool, const XUChar *text, uint64_t units)
{
    auto *copy = static_cast<XUChar *>(xumAlloc(pool, 2 * units + 2, 0));
    if (copy == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < units; ++i)
        copy[i] = text[i];
    copy[units] = 0;
    return copy;
}

void freeText(XUPoolh pool, XUChar **text, uint64_t *units)
{
    if (*text != nullptr)
        xumRelease(pool, *text);
    *text = nullptr;
    *units = 0;
}

/* Replace a field's text with a copy; false when memory ran out. */
bool setText(XUPoolh pool, XUChar **text, uint64_t *units, const XUChar *source, uint64_t count)
{
    XUChar *copy = copyText(pool, source, count);
    if (copy == nullptr)
        return false;
    freeText(pool, text, units);
    *text = copy;
    *units = count;
    return true;
}

void freeCookieTexts(XUPoolh pool, HttpCookie *c)
{
    freeText(pool, &c->name, &c->nameLength);
    freeText(pool, &c->value, &c->valueLength);
    freeText(pool, &c->pathText, &c->pathTextLength);
    freeText(pool, &c->path, &c->pathLength);
    freeText(pool, &c->domain, &c->domainLength);
}

void freeCookie(XUPoolh pool, HttpCookie *c)
{
    freeCookieTexts(pool, c);
    xumRelease(pool, c);
}

bool startsWithCase(const XUChar *text, uint64_t n, const XUChar *word, uint64_t units)
{
    return n >= units && gvStrTCaseEq(text, units, word, units);
}

/* host is the domain or one of its subdomains ("www.example.org" for
 * "example.org", never "badexample.org"). */
bool domainMatches(const XUChar *host, uint64_t hostLength, const XUChar *domain,
                   uint64_t domainLength)
{
    if (host == nullptr || hostLength < domainLength)
        return false;
    uint64_t at = hostLength - domainLength;
    if (!gvStrTCaseEq(host + at, domainLength, domain, domainLength))
        return false;
    return at == 0 || host[at - 1] == u'.';
}

/* The matching path of a Path text: without surrounding double quotes and
 * a trailing '/', or "/" when it does not begin with '/'. */
bool derivePath(XUPoolh pool, HttpCookie *c)
{
    const XUChar *t = c->pathText;
    uint64_t n = c->pathTextLength;
    if (n > 0 && t[0] == u'"') {
        ++t;
        --n;
    }
    if (n > 0 && t[n - 1] == u'"')
        --n;
    if (n == 0 || t[0] != u'/')
        return setText(pool, &c->path, &c->pathLength, u"/", 1);
    if (n > 1 && t[n - 1] == u'/')
        --n;
    return setText(pool, &c->path, &c->pathLength, t, n);
}

/* A line break or NUL would end or split the Cookie line of a request. */
bool hasLineBreak(const XUChar *t, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i)
        if (t[i] == u'\r' || t[i] == u'\n' || t[i] == 0)
            return true;
    return false;
}

/* Unlink and free the first cookie (oldest) that keep() accepts; the jar's
 * lock is held. */
template <typename Pred> void dropOldest(CookieJar *jar, Pred keep)
{
    HttpCookie *prev = nullptr;
    for (HttpCookie *c = jar->cookies; c != nullptr; prev = c, c = c->next) {
        if (!keep(c))
            continue;
        XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Cookie %s dropped to make room", c->name);
        if (prev == nullptr)
            jar->cookies = c->next;
        else
            prev->next = c->next;
        --jar->cookieCount;
        freeCookie(jar->pool, c);
        return;
    }
}

bool sameDomain(const HttpCookie *a, const HttpCookie *b)
{
    return a->domain != nullptr && b->domain != nullptr &&
           gvStrTCaseEq(a->domain, a->domainLength, b->domain, b->domainLength);
}

/* Room for one more cookie of c's domain (the lock is held). */
void makeRoom(CookieJar *jar, const HttpCookie *c)
{
    int32_t ofDomain = 0;
    for (const HttpCookie *k = jar->cookies; k != nullptr; k = k->next)
        ofDomain += sameDomain(k, c) ? 1 : 0;
    if (ofDomain >= kCookiesPerDomain)
        dropOldest(jar, [c](const HttpCookie *k) { return sameDomain(k, c); });
    if (jar->cookieCount >= kCookiesInAll)
        dropOldest(jar, [](const HttpCookie *) { return true; });
}

bool sameCookie(const HttpCookie *a, const HttpCookie *b)
{
    auto same = [](const XUChar *x, uint64_t xn, const XUChar *y, uint64_t yn) {
        if (x == nullptr || y == nullptr)
            return x == y;
        return gvStrTCaseEq(x, xn, y, yn) != 0;
    };
    return same(a->name, a->nameLength, b->name, b->nameLength) &&
           same(a->domain, a->domainLength, b->domain, b->domainLength) &&
           same(a->path, a->pathLength, b->path, b->pathLength);
}

struct Parse {
    CookieJar *jar;
    HttpCookie *cookie;
    const XUChar *host;
    uint64_t hostLength;
    double t0;
    bool bad = false;
    bool noMemory = false;
};

void attribute(Parse &p, const XUChar *name, uint64_t nameUnits, const XUChar *value,
               uint64_t valueUnits)
{
    HttpCookie *c = p.cookie;
    XUPoolh pool = p.jar->pool;
    bool stored = true;
    if (gvStrTCaseEq(name, nameUnits, u"path", 4)) {
        stored = setText(pool, &c->pathText, &c->pathTextLength, value, valueUnits) &&
                 derivePath(pool, c);
    } else if (gvStrTCaseEq(name, nameUnits, u"domain", 6)) {
        if (valueUnits > 0 && value[0] == u'.') {
            ++value;
            --valueUnits;
        }
        if (domainMatches(p.host, p.hostLength, value, valueUnits)) {
            stored = setText(pool, &c->domain, &c->domainLength, value, valueUnits);
        } else {
            XU_LOG_AT(p.jar->logger, XU_LOG_DEBUG, u"Cookie Skipped due to bad domain match %.*s",
                      static_cast<int>(valueUnits), value);
            p.bad = true;
        }
    } else if (gvStrTCaseEq(name, nameUnits, u"version", 7)) {
        /* recognised; nothing depends on it */
    } else if (gvStrTCaseEq(name, nameUnits, u"max-age", 7)) {
        int64_t seconds = 0;
        size_t consumed = 0;
        if (valueUnits == 0 || xuTextToInt(value, valueUnits, 1, &consumed, &seconds) != XU_OK) {
            p.bad = true;
        } else {
            /* a 32-bit count, saturated rather than wrapped: a huge Max-Age
             * must not turn into an expiry in the past */
            if (seconds > INT32_MAX)
                seconds = INT32_MAX;
            if (seconds < INT32_MIN)
                seconds = INT32_MIN;
            c->expires = p.t0 + static_cast<double>(seconds);
            if (c->expires == 0)
                c->expires = -1; /* 0 would read as "never expires" */
        }
    } else if (gvStrTCaseEq(name, nameUnits, u"expires", 7)) {
        double when = 0;
        if (httpParseCookieDate(value, valueUnits, &when) == XU_OK)
            c->expires = when != 0 ? when : -1;
    } else if (c->name == nullptr) {
        stored = setText(pool, &c->name, &c->nameLength, name, nameUnits) &&
                 setText(pool, &c->value, &c->valueLength, value, valueUnits);
    }
    if (!stored)
        p.noMemory = true;
}

/* Walk the attributes of a Set-Cookie value into p.cookie. */
void parseValue(Parse &p, const XUChar *value, uint64_t length)
{
    HttpCookie *c = p.cookie;
    uint64_t pos = 0;
    while (pos < length && !p.bad && !p.noMemory) {
        while (pos < length && gvIsSpaceT(value[pos]))
            ++pos;
        uint64_t end = pos;
        while (end < length && value[end] != u';')
            ++end;
        uint64_t attrEnd = pos + gvStrTRTrim(value + pos, end - pos);
        uint64_t eq = pos;
        while (eq < attrEnd && value[eq] != u'=')
            ++eq;
        if (eq == attrEnd) {
            /* a flag, or (also when empty) a token nobody knows */
            const XUChar *rest = value + pos;
            uint64_t restUnits = length - pos;
            if (attrEnd > pos && startsWithCase(rest, restUnits, u"httponly", 8)) {
                c->httpOnly = 1;
            } else if (attrEnd > pos && startsWithCase(rest, restUnits, u"secure", 6)) {
                c->secure = 1;
            } else {
                /* before the name=value pair the token may be a bare value */
                uint64_t shown = attrEnd - pos < kTokenLogUnits ? attrEnd - pos : kTokenLogUnits;
                if (c->name == nullptr)
                    XU_LOG_AT(p.jar->logger, XU_LOG_DEBUG, u"Unknown Cookie Token %.*s",
                              kMaskUnits, kMask);
                else
                    XU_LOG_AT(p.jar->logger, XU_LOG_DEBUG, u"Unknown Cookie Token %.*s",
                              static_cast<int>(shown), rest);
                p.bad = true;
            }
        } else {
            uint64_t nameUnits = gvStrTRTrim(value + pos, eq - pos);
            attribute(p, value + pos, nameUnits, value + eq + 1, attrEnd - eq - 1);
        }
        pos = end + 1;
    }
}

/* The default path: the request path up to its query and its last '/'. */
bool defaultPath(XUPoolh pool, HttpCookie *c, const XUChar *requestPath)
{
    uint64_t n = gvStrTLen(requestPath);
    for (uint64_t i = 1; i < n; ++i) {
        if (requestPath[i] == u'?') {
            n = i;
            break;
        }
    }
    uint64_t slash = 0;
    for (uint64_t i = n; i > 0 && slash == 0; --i)
        if (requestPath[i - 1] == u'/')
            slash = i;
    if (slash == 0) /* no '/': every path, as "/" */
        return setText(pool, &c->pathText, &c->pathTextLength, u"/", 1);
    return setText(pool, &c->pathText, &c->pathTextLength, requestPath, slash) &&
           derivePath(pool, c);
}

struct Candidate {
    HttpCookie *cookie;
    int32_t position;
};

/* Longer paths first, then longer domains; otherwise the jar's order. */
int cookieCompare(const void *a, const void *b)
{
    const auto *x = static_cast<const Candidate *>(a);
    const auto *y = static_cast<const Candidate *>(b);
    if (x->cookie->pathTextLength != y->cookie->pathTextLength)
        return x->cookie->pathTextLength > y->cookie->pathTextLength ? -1 : 1;
    if (x->cookie->domainLength != y->cookie->domainLength)
        return x->cookie->domainLength > y->cookie->domainLength ? -1 : 1;
    return x->position < y->position ? -1 : (x->position > y->position ? 1 : 0);
}

bool pathMatches(const HttpCookie *c, const XUChar *requestPath)
{
    if (c->path == nullptr || c->pathLength <= 1)
        return true;
    if (requestPath == nullptr)
        return false;
    uint64_t n = 0;
    while (requestPath[n] != 0 && requestPath[n] != u'?')
        ++n;
    if (n < c->pathLength || !gvStrTEq(requestPath, c->pathLength, c->path, c->pathLength))
        return false;
    return n == c->pathLength || requestPath[c->pathLength] == u'/';
}

void freePairs(XUPoolh pool, HttpCookiePair *list)
{
    while (list != nullptr) {
        HttpCookiePair *next = list->next;
        if (list->name != nullptr)
            xumRelease(pool, list->name);
        if (list->value != nullptr)
            xumRelease(pool, list->value);
        xumRelease(pool, list);
        list = next;
    }
}

Loggerp cookieLogger(XUHndlp kernel)
{
    XULogFacility *f = kernel->logFacility;
    if (f == nullptr)
        return nullptr;
    static const XUChar kName[] = u"App.xu.HTTPC.Cookie";
    return f->logGetLogger(f, kName, sizeof kName / sizeof kName[0] - 1);
}

} // namespace

CookieJar *httpcCreateCookieJar(HttpcInstance *inst, const XUChar *name, XUJnlh jnl)
{
    if (inst == nullptr || inst->kernel == nullptr)
        return nullptr;
    XUHndlp kernel = inst->kernel;
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(kernel, &parms, jnl, "xuhttpc cookie jar");
    auto *jar = pool != nullptr
                    ? static_cast<CookieJar *>(xumAlloc(pool, sizeof(CookieJar), XU_MEM_ZERO))
                    : nullptr;
    if (jar != nullptr) {
        jar->generic.oven = XU_GENERIC_TAG;
        jar->generic.name = nullptr;
        jar->generic.destroy = cookieJarDestroy;
        jar->cookieJarClear = cookieJarClear;
        jar->pool = pool;
        jar->logger = cookieLogger(kernel);
        if (name != nullptr)
            jar->name = copyText(pool, name, gvStrTLen(name));
        XULockCreateParms lp{};
        lp.kind0 = 0;
        lp.kind1 = 1;
        jar->lock = xuLockCreate(kernel, &lp, jnl, "xuhttpc cookie jar");
    }
    if (jar == nullptr || jar->lock == nullptr || (name != nullptr && jar->name == nullptr)) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        if (jar != nullptr && jar->lock != nullptr)
            xutLockDestroy(jar->lock);
        if (pool != nullptr)
            xumPoolDestroy(pool);
        return nullptr;
    }
    return jar;
}

XUStatus cookieJarDestroy(void *object)
{
    auto *jar = static_cast<CookieJar *>(object);
    if (jar == nullptr)
        return XU_OK;
    if (jar->lock != nullptr)
        xutLockDestroy(jar->lock);
    xumPoolDestroy(jar->pool);
    return XU_OK;
}

XUStatus cookieJarClear(CookieJar *jar)
{
    if (jar == nullptr)
        return XU_OK;
    XUStatus st = xutLockGet(jar->lock, XU_LOCK_EXCLUSIVE, TRUE);
    if (st != XU_OK)
        return st;
    HttpCookie *c = jar->cookies;
    while (c != nullptr) {
        HttpCookie *next = c->next;
        freeCookie(jar->pool, c);
        c = next;
    }
    jar->cookies = nullptr;
    jar->cookieCount = 0;
    return xutLockRelease(jar->lock);
}

XUStatus cookieJarAddSetCookie(CookieJar *jar, const XUChar *value, int64_t length,
                               const XUChar *host, const XUChar *requestPath)
{
    if (jar == nullptr)
        return XU_OK;
    uint64_t units = value == nullptr ? 0 : length < 0 ? gvStrTLen(value) : uint64_t(length);
    XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Adding cookie %.*s domain=%s path=%s to cookie jar %p",
              kMaskUnits, kMask, orEmpty(host), shownPath(requestPath).c_str(),
              static_cast<void *>(jar));

    Parse p{};
    p.jar = jar;
    p.host = host;
    p.hostLength = host != nullptr ? gvStrTLen(host) : 0;
    p.t0 = xuClockRead(nullptr);
    p.cookie = static_cast<HttpCookie *>(xumAlloc(jar->pool, sizeof(HttpCookie), XU_MEM_ZERO));
    if (p.cookie == nullptr)
        return XU_OK;
    HttpCookie *c = p.cookie;
    parseValue(p, value, units);

    if (!p.bad && !p.noMemory && c->domain == nullptr) {
        /* without a host the cookie would belong everywhere */
        if (host == nullptr || p.hostLength == 0)
            p.bad = true;
        else if (!setText(jar->pool, &c->domain, &c->domainLength, host, p.hostLength))
            p.noMemory = true;
    }
    if (!p.bad && !p.noMemory && c->pathTextLength == 0 && requestPath != nullptr &&
        !defaultPath(jar->pool, c, requestPath))
        p.noMemory = true;
    if (c->nameLength == 0 || hasLineBreak(c->name, c->nameLength) ||
        hasLineBreak(c->value, c->valueLength))
        p.bad = true;
    if (p.bad || p.noMemory) {
        if (p.noMemory)
            httpcLogStatus(jar->logger, XU_LOG_ERROR, XU_NOMEM);
        else
            XU_LOG_AT(jar->logger, XU_LOG_DEBUG, u"Bad Cookie");
        freeCookie(jar->pool, c);
        return XU_OK;
    }

    XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"cookie created");
    if (xutLockGet(jar->lock, XU_LOCK_EXCLUSIVE, TRUE) != XU_OK) {
        freeCookie(jar->pool, c);
        return XU_OK;
    }
    HttpCookie *old = jar->cookies;
    while (old != nullptr && !sameCookie(old, c))
        old = old->next;
    bool replaced = old != nullptr;
    HttpCookie *kept = c;
    if (replaced) {
        XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Replacing Cookie %s value=%.*s with value %.*s",
                  old->name, kMaskUnits, kMask, kMaskUnits, kMask);
        /* the old record keeps its place in the list */
        freeCookieTexts(jar->pool, old);
        HttpCookie *next = old->next;
        *old = *c;
        old->next = next;
        xumRelease(jar->pool, c);
        kept = old;
    } else {
        XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Adding cookie %s %.*s", c->name, kMaskUnits, kMask);
        makeRoom(jar, c);
        c->next = nullptr;
        if (jar->cookies == nullptr) {
            jar->cookies = c;
        } else {
            HttpCookie *tail = jar->cookies;
            while (tail->next != nullptr)
                tail = tail->next;
            tail->next = c;
        }
        ++jar->cookieCount;
    }
    XU_LOG_AT(jar->logger, XU_LOG_DEBUG,
              u"Cookie %s: %s=%.*s in domain %s for path %s expires %f %s %s",
              replaced ? u"Replaced" : u"Added", kept->name, kMaskUnits, kMask,
              orEmpty(kept->domain), orEmpty(kept->pathText), kept->expires,
              kept->secure ? u"secure" : u" ", kept->httpOnly ? u"HttpOnly" : u" ");
    xutLockRelease(jar->lock);
    return XU_OK;
}

HttpCookiePair *cookieJarGetCookies(CookieJar *jar, const XUChar *host, const XUChar *requestPath,
                                    XUBoolean secure)
{
    if (jar == nullptr)
        return nullptr;
    uint64_t hostLength = host != nullptr ? gvStrTLen(host) : 0;

    /* The list and its count are only looked at under the lock: another
     * client may add a cookie at any time, and the array below is sized
     * by the count. */
    if (xutLockGet(jar->lock, XU_LOCK_EXCLUSIVE, TRUE) != XU_OK)
        return nullptr;
    int32_t capacity = jar->cookies != nullptr ? jar->cookieCount : 0;
    if (capacity <= 0) {
        xutLockRelease(jar->lock);
        return nullptr;
    }
    XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Getting all cookies for host %s and path %s",
              orEmpty(host), shownPath(requestPath).c_str());
    auto *found =
        static_cast<Candidate *>(xumAlloc(jar->pool, sizeof(Candidate) * uint64_t(capacity), 0));
    if (found == nullptr) {
        xutLockRelease(jar->lock);
        httpcLogStatus(jar->logger, XU_LOG_ERROR, XU_NOMEM);
        return nullptr;
    }
    XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Getting cookies from jar %p size=%i",
              static_cast<void *>(jar), capacity);

    double now = xuClockRead(nullptr);
    int32_t count = 0;
    int32_t position = 0;
    HttpCookie *prev = nullptr;
    HttpCookie *c = jar->cookies;
    while (c != nullptr) {
        HttpCookie *next = c->next;
        ++position;
        XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"|||%i - %s %.*s %s %s %s", position, c->name,
                  kMaskUnits, kMask, orEmpty(c->pathText), orEmpty(c->path), orEmpty(c->domain));
        if (c->expires != 0 && c->expires < now) {
            XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Cookie %s is expired, removing", c->name);
            if (prev == nullptr)
                jar->cookies = next;
            else
                prev->next = next;
            --jar->cookieCount;
            freeCookie(jar->pool, c);
            c = next;
            continue;
        }
        prev = c;
        bool take = !(c->secure && !secure);
        if (take && c->domain != nullptr)
            take = domainMatches(host, hostLength, c->domain, c->domainLength);
        if (take) {
            XU_LOG_AT(jar->logger, XU_LOG_TRACE,
                      u"Checking to see if cookie path %i %s matches %i %s",
                      static_cast<int>(c->pathLength), orEmpty(c->path),
                      static_cast<int>(requestPath != nullptr ? gvStrTLen(requestPath) : 0),
                      shownPath(requestPath).c_str());
            take = pathMatches(c, requestPath);
        }
        if (take && count < capacity) {
            XU_LOG_AT(jar->logger, XU_LOG_TRACE, u"Returning cookie %s", c->name);
            found[count++] = Candidate{c, position};
        }
        c = next;
    }
    if (count > 1)
        gvSort(found, size_t(count), sizeof(Candidate), cookieCompare);

    HttpCookiePair *list = nullptr;
    HttpCookiePair **tail = &list;
    for (int32_t i = 0; i < count; ++i) {
        HttpCookie *k = found[i].cookie;
        auto *pair =
            static_cast<HttpCookiePair *>(xumAlloc(jar->pool, sizeof(HttpCookiePair), XU_MEM_ZERO));
        if (pair != nullptr) {
            *tail = pair;
            tail = &pair->next;
            pair->name = copyText(jar->pool, k->name, k->nameLength);
            pair->value = copyText(jar->pool, k->value, k->valueLength);
        }
        if (pair == nullptr || pair->name == nullptr || pair->value == nullptr) {
            freePairs(jar->pool, list);
            list = nullptr;
            httpcLogStatus(jar->logger, XU_LOG_ERROR, XU_NOMEM);
            break;
        }
    }
    int32_t remaining = jar->cookieCount;
    xutLockRelease(jar->lock);
    xumRelease(jar->pool, found);
    XU_LOG_AT(jar->logger, XU_LOG_TRACE,
              u"Done reading cookies. Returning %i cookies. Jar now contains %i cookies",
              list != nullptr ? count : 0, remaining);
    return list;
}

void cookieJarFreeCookies(CookieJar *jar, HttpCookiePair *list)
{
    if (jar == nullptr)
        return;
    freePairs(jar->pool, list);
}

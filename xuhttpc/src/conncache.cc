/*
 * conncache.cc - the connection cache: idle connections filed per host so
 * that a later request to the same server skips resolution, connect and TLS.
 *
 * Two levels of kernel resource trackers: the cache tracker holds one bundle
 * per host name (keyed by the name's XUChar bytes), and each bundle is a
 * tracker holding that host's idle connections in the order they were filed.
 * A search takes the host's connections out one at a time, oldest first:
 * the first live one that fits the request is the result, the dead, expired
 * and used-up ones met before it are closed, and the ones that do not fit go
 * back to the end of the bundle. A taken entry belongs to the searcher alone,
 * so two searches never examine one connection at once; the cache needs no
 * lock of its own.
 */
#include <cstring>

#include "connection.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "httpc.h"

namespace {

const XUChar kLoggerName[] = u"App.xu.HTTPC.Conn.Cache";

XUStatus destroySlot(void *self) { return ConnCacheDestroy(static_cast<ConnCache *>(self)); }

/* Disposal of a bundle (cache tracker) and of a connection (bundle). */
XUStatus disposeBundle(void *value)
{
    auto *bundle = static_cast<XUTrackerh>(value);
    return bundle->generic.destroy(bundle);
}

XUStatus disposeConn(void *value) { return httpConnDestroy(static_cast<HttpConnection *>(value)); }

XUTrackerParms cacheParms()
{
    XUTrackerParms p{};
    p.count2 = 1;
    p.flags = 0x20000000u;
    return p;
}

XUTrackerParms bundleParms()
{
    XUTrackerParms p{};
    p.kind = 2;
    p.count2 = 1;
    return p;
}

/* The name a connection is filed under. */
void fileKey(const HttpConnection *conn, const XUChar **key, uint64_t *units)
{
    if (conn->proxyHost != nullptr) {
        *key = conn->proxyHost;
        *units = conn->proxyHostLength;
    } else {
        *key = conn->host;
        *units = conn->hostLength;
    }
}

/* The port a request connects to: the option when set, else the URI's. */
int32_t effectivePort(int32_t option, int32_t uriPort) { return option != 0 ? option : uriPort; }

bool sameText(const XUChar *a, uint64_t aUnits, const XUChar *b, uint64_t bUnits)
{
    return aUnits == bUnits && (aUnits == 0 || gvMemTCmp(a, b, aUnits) == 0);
}

/* Whether a cached connection can carry the client's next request: one it
 * would have opened itself. */
bool matches(const HttpConnection *conn, HttpClient *client)
{
    const HttpcSession *s = client->session;
    const HttpcOptions *o = client->options;
    bool viaProxy = s->proxyRequestUri != nullptr;
    if ((s->secure != 0) != (conn->tlsEstablished != 0))
        return false;
    /* TLS opened with other checks (or none) never serves this request. */
    if (conn->tlsEstablished && !sameText(conn->tlsSettings, conn->tlsSettingsUnits, s->tls.key,
                                          s->tls.keyUnits))
        return false;
    /* The server took an NTLM or Negotiate exchange as the connection's
     * login: only its client, with the same credentials, may go on it. */
    if (conn->authOwner != 0 &&
        (conn->authOwner != client->serial || conn->authEpoch != client->credentialEpoch))
        return false;
    int32_t originPort = effectivePort(o->port, s->port);
    if (conn->proxyHost != nullptr) {
        if (!viaProxy)
            return false;
        int32_t proxyPort =
            effectivePort(o->proxyPort, httpConnUriPort(client, s->proxyRequestUri));
        return conn->connectPort == proxyPort && conn->remotePort == originPort &&
               gvStrTCaseEq(conn->host, conn->hostLength, s->host, s->hostLength);
    }
    /* a direct connection never serves a request meant for a proxy */
    return !viaProxy && conn->connectPort == originPort;
}

/* Why a matching connection cannot be reused, logged on its own logger;
 * false when it can. */
bool unusable(HttpConnection *conn, HttpClient *client)
{
    if (!httpConnIsIdle(conn)) {
        LogDebug(conn->logger, 0, u"Connection #%i appears to be dead. Closing.",
                 static_cast<int>(conn->connId));
        return true;
    }
    if (conn->keepAliveExpiry != 0 && conn->keepAliveExpiry < httpcNowMs(client)) {
        LogDebug(conn->logger, 0, u"Connection #%i has expired. Closing.",
                 static_cast<int>(conn->connId));
        return true;
    }
    /* the request we would send uses up the last one or two the server allows */
    if (conn->requestsLeft == 1 || conn->requestsLeft == 2) {
        LogDebug(conn->logger, 0,
                 u"Connection #%i has reached its maximum number or requests. Closing.",
                 static_cast<int>(conn->connId));
        return true;
    }
    return false;
}

} // namespace

ConnCache *ConnCacheCreate(HttpcInstance *instance, XUJnlh jnl)
{
    if (instance == nullptr)
        return nullptr;
    HttpCacheSpec spec{};
    spec.recordSize = sizeof(ConnCache);
    spec.loggerName = kLoggerName;
    spec.loggerUnits = sizeof kLoggerName / 2 - 1;
    spec.noLogger = u"ConnCacheCreate() - Unable to Retrieve Logger %s";
    spec.trackerName = "HTTP Conn Cache Bundle";
    spec.trackerParms = cacheParms();
    spec.noTracker = u"ConnCacheCreate() - Unable to create Connection Bundle Resource Tracker";
    HttpCacheParts parts;
    if (!httpCacheOpen(instance, jnl, &spec, &parts))
        return nullptr;
    auto *cache = static_cast<ConnCache *>(parts.record);
    cache->generic.oven = XU_GENERIC_TAG;
    cache->generic.destroy = destroySlot;
    cache->purge = ConnCachePurge;
    cache->pool = parts.pool;
    cache->logger = parts.logger;
    cache->tracker = parts.tracker;
    cache->tracker->trackerSetDisposal(cache->tracker, 0, disposeBundle);
    return cache;
}

XUStatus ConnCacheDestroy(ConnCache *cache)
{
    if (cache != nullptr)
        httpCacheClose(cache->pool, cache->tracker, cache);
    return XU_OK;
}

XUStatus ConnCachePurge(ConnCache *cache, uint32_t flags, void *arg)
{
    if (cache != nullptr && cache->tracker != nullptr)
        cache->tracker->trackerPurge(cache->tracker, flags, arg);
    return XU_OK;
}

XUStatus ConnCacheAddConn(ConnCache *cache, HttpConnection *conn)
{
    if (cache == nullptr || conn == nullptr)
        return XU_ARGERROR;
    const XUChar *key;
    uint64_t units;
    fileKey(conn, &key, &units);
    if (key == nullptr)
        return XU_ARGERROR;
    XUTrackerh t = cache->tracker;
    XUResource *bundleRes = t->trackerFind(t, XU_TRACK_KEYED, 0, key, units * 2);
    if (bundleRes == nullptr) {
        XUTrackerParms parms = bundleParms();
        XUHndlp h = conn->instance->kernel;
        XUTrackerh bundle = xuTrackerCreate(h, &parms, nullptr, "Connection Cache Bundle");
        if (bundle == nullptr) {
            LogDebug(cache->logger, 0,
                     u"ConnCacheAddConn() - Failed to create bundle resource tracker");
            return XU_NOMEM;
        }
        bundle->trackerSetDisposal(bundle, 0, disposeConn);
        XUStatus st = XU_OK;
        bundleRes = t->trackerAdd(t, XU_TRACK_KEYED, 0, bundle, 0, key, units * 2, &st);
        if (bundleRes == nullptr) {
            bundle->generic.destroy(bundle);
            return XU_NOMEM;
        }
    }
    auto *bundle = static_cast<XUTrackerh>(bundleRes->value);
    XUStatus st = XU_OK;
    XUResource *entry = bundle->trackerAdd(bundle, 0, 0, conn, 0, nullptr, 0, &st);
    t->trackerRelease(t, bundleRes);
    /* not filed: the caller keeps the connection and destroys it */
    return entry != nullptr ? XU_OK : XU_NOMEM;
}

HttpConnection *ConnCacheGetConn(ConnCache *cache, HttpClient *client)
{
    if (cache == nullptr || client == nullptr || client->session == nullptr)
        return nullptr;
    const HttpcSession *s = client->session;
    bool viaProxy = s->proxyRequestUri != nullptr;
    const XUChar *key = viaProxy ? s->proxyHost : s->host;
    uint64_t units = viaProxy ? s->proxyHostLength : s->hostLength;
    LogTrace(cache->logger, 0,
             u"ConnCacheGetConn() - Searching For %s Connection Via hostname: %.*s", viaProxy ? u"proxy" : u"remote", static_cast<int>(units), key);
    if (key == nullptr)
        return nullptr;

    XUTrackerh t = cache->tracker;
    XUResource *bundleRes = t->trackerFind(t, XU_TRACK_KEYED, 0, key, units * 2);
    if (bundleRes == nullptr)
        return nullptr;
    auto *bundle = static_cast<XUTrackerh>(bundleRes->value);
    size_t n = bundle->trackerCount(bundle);
    LogTrace(cache->logger, 0, u"ConnCacheGetConn() - Searching %i connections",
             static_cast<int>(n));

    for (size_t i = 0; i < n; ++i) {
        XUResource *entry = bundle->trackerTake(bundle, 0, 0, 0);
        if (entry == nullptr)
            continue;
        auto *conn = static_cast<HttpConnection *>(entry->value);
        LogTrace(cache->logger, 0, u"Checking connection #%i - %p - i=%i",
                 static_cast<int>(conn->connId), static_cast<void *>(entry), static_cast<int>(i));
        if (!conn->dead) {
            if (!matches(conn, client)) {
                bundle->trackerDiscard(bundle, XU_TRACK_ENTRY_ONLY, entry);
                XUStatus st = XU_OK;
                if (bundle->trackerAdd(bundle, 0, 0, conn, 0, nullptr, 0, &st) == nullptr)
                    httpConnDestroy(conn); /* cannot be filed again: nobody else has it */
                continue;
            }
            if (!unusable(conn, client)) {
                LogDebug(cache->logger, 0, u"ConnCacheGetConn() - Found connection #%i",
                         static_cast<int>(conn->connId));
                bundle->trackerDiscard(bundle, XU_TRACK_ENTRY_ONLY, entry);
                t->trackerRelease(t, bundleRes);
                conn->pendingEvents = 0; /* bits of an earlier request's waits */
                /* The idle probe just found no error and nothing to read: an
                 * idle connection takes the request without another poll. */
                conn->writeReadyKnown = 1;
                return conn;
            }
        }
        conn->dead = 1;
        XUStatus st = bundle->trackerDiscard(bundle, 0, entry);
        if (st != XU_OK) {
            LogDebug(cache->logger, 0, u"ConnCacheGetConn() - Releasing connection failed");
            httpcLogStatus(cache->logger, XU_LOG_DEBUG, st);
        }
    }
    t->trackerRelease(t, bundleRes);
    return nullptr;
}

/*
 * dnscache.cc - the DNS cache: per host name, the socket addresses a name
 * resolution returned and the address that last accepted a connection.
 *
 * The cache is a kernel resource tracker keyed by the host name exactly as
 * the caller passes it (XUChar text, length in bytes). Entries are read only
 * while held (find to release), so an expiring lookup on another thread
 * cannot dispose of one under a reader; a new entry is complete before it is
 * added. The cache has no lock of its own.
 */
#include <cstring>

#include "connection.h"
#include "xuhttpc.h"

namespace {

const XUChar kLoggerName[] = u"App.xu.HTTPC.DNSCache";

XUStatus destroySlot(void *self) { return DNSCacheDestroy(static_cast<DNSCache *>(self)); }
XUStatus entryDestroySlot(void *self)
{
    return dnsEntryDestroy(static_cast<DnsCacheEntry *>(self));
}

XUTrackerParms trackerParms()
{
    XUTrackerParms p{};
    p.count2 = 1;
    p.flags = 0x20000000u;
    return p;
}

} // namespace

DNSCache *DNSCacheCreate(HttpcInstance *instance, XUJnlh jnl)
{
    if (instance == nullptr)
        return nullptr;
    HttpCacheSpec spec{};
    spec.recordSize = sizeof(DNSCache);
    spec.loggerName = kLoggerName;
    spec.loggerUnits = sizeof kLoggerName / 2 - 1;
    spec.noLogger = u"DNSCacheCreate() - Unable to Retrieve Logger %s";
    spec.trackerName = "HTTP DNS Cache";
    spec.trackerParms = trackerParms();
    spec.noTracker = u"DNSCacheCreate() - Unable to create DNS Cache Resource Tracker";
    HttpCacheParts parts;
    if (!httpCacheOpen(instance, jnl, &spec, &parts))
        return nullptr;
    auto *cache = static_cast<DNSCache *>(parts.record);
    cache->generic.oven = XU_GENERIC_TAG;
    cache->generic.destroy = destroySlot;
    cache->pool = parts.pool;
    cache->logger = parts.logger;
    cache->tracker = parts.tracker;
    cache->tracker->trackerSetDisposal(cache->tracker, 0, XU_TRACK_DISPOSE_SELF);
    return cache;
}

XUStatus DNSCacheDestroy(DNSCache *cache)
{
    if (cache != nullptr)
        httpCacheClose(cache->pool, cache->tracker, cache);
    return XU_OK;
}

DnsCacheEntry *DNSCacheGet(DNSCache *cache, const XUChar *name, uint64_t length, int32_t timeout,
                           uint8_t keepHeld)
{
    if (cache == nullptr || name == nullptr)
        return nullptr;
    LogTrace(cache->logger, 0, u"DNSCacheGet() - Searching for cached DNS Name resolve for %.*s",
             static_cast<int>(length), name);
    XUTrackerh t = cache->tracker;
    XUResource *res = t->trackerFind(t, XU_TRACK_KEYED, 0, name, length * 2);
    if (res == nullptr)
        return nullptr;
    auto *entry = static_cast<DnsCacheEntry *>(res->value);
    /* the same resource for the entry's whole life; stored here too so that a
     * finder never reads it before the adder has written it */
    __atomic_store_n(&entry->resource, res, __ATOMIC_RELEASE);
    if (timeout > 0 && xuClockRead(nullptr) > entry->storedAt + timeout) {
        LogTrace(cache->logger, 0, u"DNSCacheGet() - Name resolve has expired.");
        t->trackerDiscard(t, XU_TRACK_REMOVE_HELD, res);
        return nullptr;
    }
    if (!keepHeld)
        t->trackerRelease(t, res);
    return entry;
}

XUStatus DNSCacheAdd(DNSCache *cache, const XUChar *name, uint64_t length, const void *addresses,
                     int32_t count)
{
    if (cache == nullptr || name == nullptr || count < 0 || (count > 0 && addresses == nullptr))
        return XU_ARGERROR;
    XUPoolh pool = cache->pool;
    auto *entry = static_cast<DnsCacheEntry *>(xumAlloc(pool, sizeof(DnsCacheEntry), XU_MEM_ZERO));
    if (entry == nullptr)
        return XU_NOMEM;
    entry->generic.oven = XU_GENERIC_TAG;
    entry->generic.destroy = entryDestroySlot;
    size_t bytes = static_cast<size_t>(count) * HTTPCONN_ADDRESS_BYTES;
    entry->addresses = xumAlloc(pool, bytes > 0 ? bytes : 1, 0);
    if (entry->addresses == nullptr) {
        xumRelease(pool, entry);
        return XU_NOMEM;
    }
    if (bytes > 0)
        std::memcpy(entry->addresses, addresses, bytes);
    entry->count = count;
    entry->storedAt = xuClockRead(nullptr);

    XUStatus status = XU_OK;
    XUTrackerh t = cache->tracker;
    XUResource *res = t->trackerAdd(t, XU_TRACK_KEYED, 0, entry, 0, name, length * 2, &status);
    if (res != nullptr) {
        __atomic_store_n(&entry->resource, res, __ATOMIC_RELEASE);
        t->trackerRelease(t, res);
    } else {
        /* never filed: nobody else can reach it */
        dnsEntryDestroy(entry);
        if (status == XU_OK)
            status = XU_NOMEM;
    }
    return status;
}

XUStatus DNSCacheRelease(DNSCache *cache, DnsCacheEntry *entry)
{
    if (cache == nullptr || entry == nullptr)
        return XU_OK;
    cache->tracker->trackerRelease(cache->tracker,
                                   __atomic_load_n(&entry->resource, __ATOMIC_ACQUIRE));
    return XU_OK;
}

XUStatus dnsEntryDestroy(DnsCacheEntry *entry)
{
    if (entry == nullptr)
        return XU_OK;
    if (entry->addresses != nullptr)
        xuMemFree(entry->addresses);
    xuMemFree(entry);
    return XU_OK;
}

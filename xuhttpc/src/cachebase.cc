/*
 * cachebase.cc - the making and unmaking the connection cache and the DNS
 * cache share: a pool of their own holding the cache record, a logger and a
 * resource tracker, each failure reported in the creator's words.
 */
#include "connection.h"
#include "httpc.h"

int httpCacheOpen(HttpcInstance *instance, XUJnlh jnl, const HttpCacheSpec *spec,
                  HttpCacheParts *out)
{
    XUHndlp h = instance->kernel;
    if (jnl == nullptr)
        jnl = h->defaultJnl;

    XUPoolCreateParms poolParms{};
    XUPoolh pool = xuPoolCreate(h, &poolParms, jnl, nullptr);
    if (pool == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return 0;
    }
    void *record = xumAlloc(pool, spec->recordSize, XU_MEM_ZERO);
    if (record == nullptr) {
        xumPoolDestroy(pool);
        return 0;
    }

    Loggerp logger = h->logFacility != nullptr
                         ? logGetLogger(h->logFacility, spec->loggerName, spec->loggerUnits)
                         : nullptr;
    if (logger == nullptr) {
        if (jnl != nullptr)
            xuJnlPrint(jnl, XU_SEV_ERROR, spec->noLogger, 0, spec->loggerName);
        xumRelease(pool, record);
        xumPoolDestroy(pool);
        return 0;
    }

    XUTrackerParms parms = spec->trackerParms;
    XUTrackerh tracker = xuTrackerCreate(h, &parms, jnl, spec->trackerName);
    if (tracker == nullptr) {
        LogError(logger, 0, spec->noTracker);
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        xumRelease(pool, record);
        xumPoolDestroy(pool);
        return 0;
    }
    out->pool = pool;
    out->record = record;
    out->logger = logger;
    out->tracker = tracker;
    return 1;
}

void httpCacheClose(XUPoolh pool, XUTrackerh tracker, void *record)
{
    if (tracker != nullptr)
        tracker->generic.destroy(tracker);
    xumRelease(pool, record);
    xumPoolDestroy(pool);
}

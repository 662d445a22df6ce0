/*
 * instance.cc - the HTTP client extension instance: the factory's work, the
 * instance's teardown, reason phrases of HTTP statuses, locale names, shared
 * DNS caches and the connection counter.
 *
 * The instance owns its pool, the "ConnCache" tracker and one reference to
 * each extension the client borrows; clients, jars, lists, caches and step
 * handles made from it are their owners' to destroy first.
 */
#include "connection.h"
#include "headers.h"
#include "httpc.h"

namespace {

XUStatus httpcGetVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    // Each part is optional; a NULL pointer skips it.
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 0;
    if (delta != nullptr)
        *delta = 0;
    return XU_OK;
}

/* The borrowed extensions, in load and release order. */
struct Borrowed {
    const XUChar *name;
    // Length of name in XUChar units without the terminator, counted by hand, so it has to change
    // together with the name.
    size_t units;
    // A pointer to member lets this one table drive both loading and release: inst->*slot is the
    // handle's field.
    XUExtensionh HttpcInstance::*slot;
    // An optional extension that fails to load leaves its slot NULL, and the instance is still
    // created.
    bool optional;
};
const Borrowed kBorrowed[] = {
    {u"xuperf", 6, &HttpcInstance::perfExt, false},
    {u"xuitcp", 6, &HttpcInstance::tcpExt, false},
    {u"xueuri", 6, &HttpcInstance::uriExt, false},
    {u"xustring", 8, &HttpcInstance::stringExt, false},
    {u"xuetz", 5, &HttpcInstance::tzExt, false},
    {u"xueeam", 6, &HttpcInstance::eamExt, true},
    {u"xucident", 8, &HttpcInstance::identExt, true},
};

/* Release what the factory made, in the documented order; the pool last. */
void releaseInstance(HttpcInstance *inst, XUPoolh pool)
{
    // Also used for a half-built instance: its memory was zero-filled, so whatever was not made
    // yet is NULL and skipped. The pool is a separate argument because it can exist before the
    // instance does, and it goes last because the instance itself lies in it.
    if (inst != nullptr) {
        if (inst->connCacheTracker != nullptr) {
            inst->connCacheTracker->generic.destroy(inst->connCacheTracker);
            inst->connCacheTracker = nullptr;
        }
        for (const Borrowed &b : kBorrowed) {
            XUExtensionh &h = inst->*b.slot;
            if (h != nullptr) {
                xuObjectDestroy(h);
                h = nullptr;
            }
        }
    }
    if (pool != nullptr)
        xumPoolDestroy(pool);
}

/* Reason-phrase rows: the message ids run on from 0x80bfc859 in this order. */
const int kReasonStatuses[] = {
    100, 101, 102,                                                   /* class 1 */
    200, 201, 202, 203, 204, 205, 206, 207,                          /* class 2 */
    300, 301, 302, 303, 304, 305,                                    /* class 3 */
    400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, /* class 4 */
    413, 414, 415, 422, 423, 424,                                    /* */
    500, 501, 502, 503, 504, 505, 507,                               /* class 5 */
};
// A status inserted in the middle shifts the message id of each one after it, so the table and the
// message catalogue must change together.
static_assert(sizeof kReasonStatuses / sizeof kReasonStatuses[0] == 43, "43 reason phrases");

// The id is the first reason id plus the status's position in the table. For 404, 17 rows of
// classes 1 to 3 and 400 to 403 come before it, so the id is the first plus 21. A result of 0
// means no phrase, also for an in-range status that has no row, such as 306.
XUStatus reasonMessageId(int status)
{
    if (status < 100 || status > 599)
        return 0;
    int index = 0;
    for (int s : kReasonStatuses) {
        if (s == status)
            return static_cast<XUStatus>(static_cast<uint32_t>(HTTPC_MSG_REASON_FIRST) + index);
        ++index;
    }
    return 0;
}

} // namespace

HttpcInstance *httpcInstanceCreate(XUHndlp handle, XUJnlh journal)
{
    if (handle == nullptr)
        return nullptr;
    XUJnlh jnl = journal != nullptr ? journal : handle->defaultJnl;
    // Common exit for failures: reports the status when there is a journal, then undoes what was
    // made so far. Callers pass NULL for an instance or pool that does not exist yet.
    auto fail = [&](XUStatus st, HttpcInstance *inst, XUPoolh pool) -> HttpcInstance * {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, st);
        releaseInstance(inst, pool);
        return nullptr;
    };

    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(handle, &parms, jnl, nullptr);
    if (pool == nullptr)
        return fail(XU_NOMEM, nullptr, nullptr);
    // The zero fill matters: releaseInstance tells by NULL fields what there is to release.
    auto *inst = static_cast<HttpcInstance *>(xumAlloc(pool, sizeof(HttpcInstance), XU_MEM_ZERO));
    if (inst == nullptr)
        return fail(XU_NOMEM, nullptr, pool);
    inst->kernel = handle;
    inst->pool = pool;

    // Required extensions come first, and the first one missing ends the creation. Those already
    // loaded are released again through the same table.
    for (const Borrowed &b : kBorrowed) {
        if (b.optional)
            continue;
        inst->*b.slot = xuExtensionLoad(handle, b.name, b.units, jnl);
        if (inst->*b.slot == nullptr)
            return fail(XU_NOMEM, inst, pool);
    }
    inst->nls = handle->nls;
    if (inst->nls == nullptr)
        return fail(XU_NOSERVICE, inst, pool);
    /* Only TLS parameters and security-context schemes need these; what
     * needs them fails when it is used. */
    for (const Borrowed &b : kBorrowed)
        if (b.optional)
            inst->*b.slot = xuExtensionLoad(handle, b.name, b.units, jnl);

    XUTrackerParms tp{};
    tp.kind = 1;
    tp.count1 = 0;
    tp.count2 = 1;
    tp.flags = 0x20000000u;
    // Made after the extensions and destroyed before them.
    inst->connCacheTracker = xuTrackerCreate(handle, &tp, jnl, "ConnCache");
    if (inst->connCacheTracker == nullptr)
        return fail(XU_NOMEM, inst, pool);

    // The function table is filled in only when nothing can fail any more. Callers reach the
    // client functions through these pointers, and realDestroy leads back to httpcDestroy.
    inst->header.generic.oven = 0;
    inst->header.generic.name = nullptr;
    inst->header.getReqVersion = xuGetReqVersion;
    inst->header.getVersion = httpcGetVersion;
    inst->header.hndl = handle;
    inst->header.realDestroy = httpcDestroy;
    inst->httpcCreateClient = httpcCreateClient;
    inst->httpcCreateCookieJar = httpcCreateCookieJar;
    inst->httpcCreateHeaderList = httpcCreateHeaderList;
    inst->httpcReasonPhrase = httpcReasonPhrase;
    inst->httpcGetLocaleName = httpcGetLocaleName;
    inst->ConnCacheCreate = ConnCacheCreate;
    inst->httpcCreateStep = httpcCreateStep;
    inst->httpcCreateSharedDNSCache = httpcCreateSharedDNSCache;
    return inst;
}

XUStatus httpcDestroy(void *instance)
{
    auto *inst = static_cast<HttpcInstance *>(instance);
    // The pool handle is read out and passed by value, since the record holding it disappears with
    // the pool.
    if (inst != nullptr)
        releaseInstance(inst, inst->pool);
    return XU_OK;
}

XUChar *httpcReasonPhrase(HttpcInstance *inst, XUPoolh pool, int status)
{
    XUStatus id = reasonMessageId(status);
    if (id == 0 || inst == nullptr || pool == nullptr)
        return nullptr;
    XUJnlh jnl = inst->kernel->defaultJnl;
    if (jnl == nullptr)
        return nullptr;
    // First pass: with no buffer the call is expected to answer XU_BUFTOOSMALL and report the
    // length. Any other status, XU_OK included, means there is no phrase to return.
    size_t length = 0;
    if (xuJnlMessageText(jnl, id, nullptr, 0, &length) != XU_BUFTOOSMALL)
        return nullptr;
    // One unit more than the reported length leaves room for the terminator, which is set by hand
    // below because this storage is not zero-filled. On success the text belongs to the caller, in
    // the caller's pool.
    auto *text = static_cast<XUChar *>(xumAlloc(pool, (length + 1) * sizeof(XUChar), 0));
    if (text == nullptr)
        return nullptr;
    size_t written = 0;
    // A count above length would put the terminator beyond the allocation, so it is treated as a
    // failure and the text is released.
    if (xuJnlMessageText(jnl, id, text, length + 1, &written) != XU_OK || written > length) {
        xumRelease(pool, text);
        return nullptr;
    }
    text[written] = 0;
    return text;
}

XUStatus httpcGetLocaleName(HttpcInstance *inst, const XUChar *locale, XUChar *buffer,
                            size_t *chars)
{
    // On entry *chars is the room in buffer, on return the length of the name. It is saved and
    // zeroed first, so a failed lookup reports length 0.
    size_t capacity = *chars;
    *chars = 0;
    XUNls *nls = inst->nls;
    size_t units = 0;
    // A NULL locale is passed on with a length of 0.
    if (locale != nullptr)
        while (locale[units] != 0)
            ++units;
    XUNlsLocaleInfo info{};
    XUStatus st = nls->nlsLocaleInfo(nls, locale, units, &info, nullptr);
    if (st != XU_OK)
        return st;
    // The primary name is preferred and the secondary is the fallback. With neither, the answer is
    // XU_OK with *chars at 0 and buffer untouched.
    const XUChar *name = nullptr;
    size_t length = 0;
    if (info.primaryUnits != 0) {
        name = info.primary;
        length = info.primaryUnits;
    } else if (info.secondaryUnits != 0) {
        name = info.secondary;
        length = info.secondaryUnits;
    } else {
        return XU_OK;
    }
    *chars = length;
    // The length is already stored, so the caller can retry with enough room: a 5-unit name with
    // room for 4 gives XU_OUTFULL and *chars 5, with nothing copied. No terminator is written, so
    // room for exactly the length is enough.
    if (capacity < length)
        return XU_OUTFULL;
    for (size_t i = 0; i < length; ++i)
        buffer[i] = name[i];
    return XU_OK;
}

DNSCache *httpcCreateSharedDNSCache(HttpcInstance *inst, XUJnlh jnl)
{
    DNSCache *cache = DNSCacheCreate(inst, jnl);
    // An ordinary cache that is marked shared once it exists; a failed creation is returned as
    // NULL.
    if (cache != nullptr)
        cache->shared = 1;
    return cache;
}

uint32_t httpcNextConnId(HttpcInstance *inst)
{
    // Yields the value before the increment, so concurrent callers get different ids until the
    // counter wraps. Counting starts at 0 from the zero-filled instance.
    return __atomic_fetch_add(&inst->connCounter, 1u, __ATOMIC_SEQ_CST);
}

void httpcLogStatus(Loggerp logger, int level, XUStatus status)
{
    XU_LOG_MSG(logger, level, status);
}

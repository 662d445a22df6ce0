/*
 * client.cc - client handles: creation with the option defaults, destruction
 * and the client lock that turns a second concurrent caller away.
 *
 * A client owns its pool; every record below (options, session, security,
 * buffers, state machine) comes from it, so destroying the pool at the end
 * of httpcDestroyClient frees whatever a failed creation left half made.
 */
#include <atomic>
#include <cstring>

#include "connection.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"

// Each named slot must sit at the same offset in the full record and in its ops view, because a
// pointer to one is read as the other. A field inserted ahead of a slot in only one of the two
// stops the build here instead of sending calls through the wrong slot at run time.
static_assert(offsetof(HttpClient, generic) == offsetof(HttpClientOps, generic), "ops view");
static_assert(offsetof(HttpClient, httpcSetOptArgs) == offsetof(HttpClientOps, httpcSetOptArgs),
              "ops view");
static_assert(offsetof(HttpClient, httpcSetOpt) == offsetof(HttpClientOps, httpcSetOpt), "ops view");
static_assert(offsetof(HttpClient, httpcGetInfoArgs) == offsetof(HttpClientOps, httpcGetInfoArgs),
              "ops view");
static_assert(offsetof(HttpClient, httpcGetInfo) == offsetof(HttpClientOps, httpcGetInfo),
              "ops view");
static_assert(offsetof(HttpClient, execute) == offsetof(HttpClientOps, execute), "ops view");
static_assert(offsetof(HeaderList, headerListAdd) == offsetof(HeaderListOps, headerListAdd),
              "header list view");
static_assert(offsetof(HeaderList, headerListClear) == offsetof(HeaderListOps, headerListClear),
              "header list view");
static_assert(offsetof(StepHandle, httpcStepFinish) == offsetof(StepHandleOps, httpcStepFinish),
              "step view");
static_assert(offsetof(ConnCache, purge) == offsetof(ConnCacheOps, purge), "cache view");
static_assert(offsetof(CookieJar, cookieJarClear) == offsetof(CookieJarOps, cookieJarClear),
              "jar view");

namespace {

/* Client serials: never 0, never reused while the process lives. */
std::atomic<uint64_t> g_nextSerial{1};

// Counts the name in XUChar units up to its terminator, so "App.xu.HTTPC" is passed on as 12
// units. A kernel without a log facility gives a null logger, which quietUnlessConfigured accepts.
Loggerp getLogger(XUHndlp kernel, const XUChar *name)
{
    XULogFacility *f = kernel->logFacility;
    if (f == nullptr)
        return nullptr;
    size_t units = 0;
    while (name[units] != 0)
        ++units;
    return f->logGetLogger(f, name, units);
}

/* Loggers whose output is a debugging aid stay silent until configured. */
void quietUnlessConfigured(Loggerp logger)
{
    // Level 0 is taken as "nobody set a level"; a logger that already has one keeps it.
    if (logger != nullptr && logger->level == 0 && logger->logSetLevel != nullptr)
        logger->logSetLevel(logger, XU_LOG_FATAL);
}

// The record is zeroed pool memory and no constructor runs, so T must be valid with all bytes
// zero. httpcDestroyClient relies on that: a member that was never reached is null and gets
// skipped.
template <typename T> T *poolNew(XUPoolh pool)
{
    return static_cast<T *>(xumAlloc(pool, sizeof(T), XU_MEM_ZERO));
}

HttpcBuffer *bufferOf(XUPoolh pool, uint64_t reserve, XUStatus *st)
{
    // When the reserve fails the buffer is still returned, so callers must judge by *st and not by
    // the pointer. A reserve of 0 leaves the buffer as httpcBufCreate made it.
    HttpcBuffer *b = httpcBufCreate(pool);
    *st = b == nullptr ? XU_NOMEM : XU_OK;
    if (b != nullptr && reserve != 0)
        *st = httpcBufReserve(b, reserve);
    return b;
}

} // namespace

void httpcOptionsDefaults(HttpcOptions *opt)
{
    // The header list is a live object, so its pointer is carried across the memset; losing it
    // would leave httpcDestroyClient nothing to destroy. Other pointers in the record are simply
    // cleared.
    HeaderList *list = opt->headerList;
    std::memset(opt, 0, sizeof *opt);
    opt->headerList = list;
    opt->socketOption6Value = 1;
    opt->socketOption3Value = 1;
    opt->method = HTTP_METHOD_GET;
    opt->hostAuthMask = HTTPAUTH_BASIC;
    opt->proxyAuthMask = HTTPAUTH_BASIC;
    opt->readBufferSize = HTTPC_DEFAULT_READ_BUFFER;
    opt->debugMask = 0x0fffffffu;
    /* sslAlgorithm "SSL" is set by the caller: it is a pooled copy. */
}

HttpClient *httpcCreateClient(HttpcInstance *inst, XUJnlh journal)
{
    if (inst == nullptr)
        return nullptr;
    // A caller without a journal gets the kernel's default one, which may itself be null; hence
    // the check before the error is posted below.
    XUHndlp kernel = inst->kernel;
    XUJnlh jnl = journal != nullptr ? journal : kernel->defaultJnl;

    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(kernel, &parms, jnl, nullptr);
    HttpClient *c = pool != nullptr ? poolNew<HttpClient>(pool) : nullptr;
    if (c != nullptr) {
        c->generic.oven = XU_GENERIC_TAG;
        c->generic.destroy = httpcDestroyClient;
        // The serial identifies this client as the owner of a login in httpConnBindAuth.
        // Uniqueness is all that is needed, so relaxed ordering is enough.
        c->serial = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
        c->instance = inst;
        c->jnl = jnl;
        c->uriExt = inst->uriExt;
        c->stringExt = inst->stringExt;
        c->tzExt = inst->tzExt;
        c->pool = pool;
        XUNls *nls = inst->nls;
        c->headerEncoder = nls->nlsTranscoderFor(nls, NLSCEI_UTF8, 0, jnl);
        c->headerDecoder = nls->nlsDecoderFor(nls, NLSCEI_UTF8, 0, jnl);
        XULockCreateParms lp{};
        c->lock = xuLockCreate(kernel, &lp, jnl, "xuhttpc client");
    }
    // One test covers the pool, the record, both transcoders and the lock. The loggers are not set
    // yet, so this failure goes to the journal only. The transcoders and the lock are destroyed
    // singly before the pool that holds the pointers to them.
    if (c == nullptr || c->headerEncoder == nullptr || c->headerDecoder == nullptr ||
        c->lock == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        if (c != nullptr) {
            if (c->headerEncoder != nullptr)
                c->headerEncoder->generic.destroy(c->headerEncoder);
            if (c->headerDecoder != nullptr)
                c->headerDecoder->generic.destroy(c->headerDecoder);
            if (c->lock != nullptr)
                xutLockDestroy(c->lock);
        }
        if (pool != nullptr)
            xumPoolDestroy(pool);
        return nullptr;
    }

    c->httpcSetOptArgs = httpcSetOptArgs;
    c->httpcSetOpt = httpcSetOpt;
    c->httpcGetInfoArgs = httpcGetInfoArgs;
    c->httpcGetInfo = httpcGetInfo;
    c->execute = httpcExecute;
    c->logger = getLogger(kernel, u"App.xu.HTTPC");
    c->wireLogger = getLogger(kernel, u"App.xu.HTTPC.wire");
    c->debugLogger = getLogger(kernel, u"App.xu.HTTPC.debug");
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"xuhttpc: Enter, Module build %hs at %hs.", __DATE__,
              __TIME__);
    quietUnlessConfigured(c->wireLogger);
    quietUnlessConfigured(c->debugLogger);

    // From here on the record is complete enough for httpcDestroyClient, which skips null members.
    // The message is logged first because c is gone once the pool is destroyed.
    auto failed = [c](const XUChar *text) -> HttpClient * {
        XU_LOG_AT(c->logger, XU_LOG_ERROR, u"%s", text);
        httpcDestroyClient(c);
        return nullptr;
    };

    c->stateMachine = httpStateCreate(c);
    if (c->stateMachine == nullptr)
        return failed(u"Failed to create HTTP State machine");

    c->options = poolNew<HttpcOptions>(pool);
    if (c->options == nullptr)
        return failed(u"Failed to create HTTP option structure");
    // The defaults must come before the "SSL" copy and the header list: the memset would wipe the
    // copy's pointer, and httpcStrNDup releases whatever non-null text it finds in its target.
    httpcOptionsDefaults(c->options);
    if (httpcStrNDup(pool, &c->options->sslAlgorithm, &c->options->sslAlgorithmLength, u"SSL",
                     3) != XU_OK)
        return failed(u"Failed to create HTTP option structure");
    c->options->headerList = inst->httpcCreateHeaderList(inst, jnl);
    if (c->options->headerList == nullptr)
        return failed(u"Failed to create HTTP option structure");

    XUStatus st = XU_OK;
    HttpcSession *s = c->session = poolNew<HttpcSession>(pool);
    if (s == nullptr)
        return failed(u"Failed to create HTTP session structure");
    // The line buffer is sized from readBufferSize, so the options must already hold their
    // defaults. Each later step runs only while st is XU_OK, and the single check at the end
    // reports whichever step failed.
    s->lineWork = bufferOf(pool, c->options->readBufferSize, &st);
    if (st == XU_OK)
        s->headerText = bufferOf(pool, 0, &st);
    if (st == XU_OK)
        s->headerBytes = bufferOf(pool, 0, &st);
    if (st == XU_OK && (s->chunkDecoder = httpChunkDecoderCreate(pool)) == nullptr)
        st = XU_NOMEM;
    if (st != XU_OK)
        return failed(u"Failed to create HTTP session structure");

    c->readBuffer = httpcBufCreate(pool);
    if (c->readBuffer == nullptr)
        return failed(u"Failed to create HTTP client read buffer");
    // This failure has a status worth logging, so it is written out here instead of going through
    // the failed helper, which takes only a text.
    st = httpcBufReserve(c->readBuffer, c->options->readBufferSize);
    if (st != XU_OK) {
        XU_LOG_AT(c->logger, XU_LOG_ERROR, u"Failed to resize http read buffer");
        httpcLogStatus(c->logger, XU_LOG_ERROR, st);
        httpcDestroyClient(c);
        return nullptr;
    }

    // Host and proxy each keep their own authHeader buffer; the || chain stops at the first null,
    // so a missing security record is never dereferenced.
    c->security = poolNew<HttpcSecurity>(pool);
    if (c->security == nullptr ||
        (c->security->host.authHeader = httpcBufCreate(pool)) == nullptr ||
        (c->security->proxy.authHeader = httpcBufCreate(pool)) == nullptr)
        return failed(u"Failed to create HTTP client security structure");
    return c;
}

XUStatus httpcDestroyClient(void *client)
{
    // The parameter is void * because this function also fills the generic.destroy slot. Null is
    // accepted and counts as success.
    auto *c = static_cast<HttpClient *>(client);
    if (c == nullptr)
        return XU_OK;
    // The connection is released first, while the caches, options and session it may be tied to
    // are still in place.
    if (c->conn != nullptr)
        httpcReleaseConnection(c);
    // A cache the client does not own is only forgotten here; the same holds for a DNS cache
    // marked shared.
    if (c->connCache != nullptr && c->ownConnCache)
        ConnCacheDestroy(c->connCache);
    c->connCache = nullptr;
    if (c->dnsCache != nullptr && !c->dnsCache->shared)
        DNSCacheDestroy(c->dnsCache);
    c->dnsCache = nullptr;
    if (c->headerEncoder != nullptr)
        c->headerEncoder->generic.destroy(c->headerEncoder);
    if (c->headerDecoder != nullptr)
        c->headerDecoder->generic.destroy(c->headerDecoder);
    if (c->headerPipeline != nullptr)
        c->headerPipeline->generic.destroy(c->headerPipeline);
    if (c->lock != nullptr)
        xutLockDestroy(c->lock);
    if (c->stateMachine != nullptr)
        httpStateDestroy(c, c->stateMachine);
    if (HttpcOptions *o = c->options) {
        if (o->headerList != nullptr)
            o->headerList->headerListDestroy(o->headerList);
        if (o->promptHeaders != nullptr)
            o->promptHeaders->headerListDestroy(o->promptHeaders);
    }
    // The TLS parameter context outlives httpcTlsSettingsReset on purpose, so this is where it is
    // finally released.
    if (c->session != nullptr) {
        httpcDropSessionUris(c);
        if (c->session->tls.parmsObject != nullptr)
            eamReleaseContext(static_cast<XUEamContext *>(c->session->tls.parmsObject));
    }
    /* Security contexts of an unfinished exchange live outside the pool. */
    if (c->security != nullptr) {
        httpAuthReset(c, &c->security->host);
        httpAuthReset(c, &c->security->proxy);
    }
    /* Texts, buffers and records all go with the pool. */
    xumPoolDestroy(c->pool);
    return XU_OK;
}

XUStatus httpcLockClient(HttpClient *client)
{
    // FALSE asks the lock not to wait, so a second caller gets HTTPC_BUSY at once. Other statuses
    // pass through unchanged, and only XU_OK obliges the caller to call httpcUnlockClient.
    XUStatus st = xutLockGet(client->lock, XU_LOCK_EXCLUSIVE, FALSE);
    if (st == XU_LOCKBUSY)
        return HTTPC_BUSY;
    return st;
}

void httpcUnlockClient(HttpClient *client) { xutLockRelease(client->lock); }

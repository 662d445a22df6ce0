/*
 * xuek8s.cc - the Kubernetes client's instance and the creation of
 * contexts.
 *
 * The instance owns its pool and one reference to each extension it
 * borrows. Each context holds one more reference to the instance (taken by
 * loading "xuek8s" by name) and gives it back when it is destroyed, so the
 * instance outlives its contexts.
 */
#include <cstring>

#include "gvtext.h"
#include "gvutf.h"
#include "k8s_impl.h"
#include "xuext.h"

namespace k8s {

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 6, 0, 0);
}

/* The borrowed extensions, in load order. */
struct Borrowed {
    // The length counts XUChar units without the closing zero, as in 8 for u"xustring", and goes
    // to xuExtensionLoad beside the name. Change both together.
    const XUChar *name;
    size_t units;
    // A pointer to member, so one loop in instanceCreate can fill a different field of the
    // instance for each row.
    XUExtensionh K8sInstance::*slot;
};
// kReleaseOrder below names the same five slots in another order. An extension added here needs an
// entry there too, or its reference is not given back.
const Borrowed kLoadOrder[] = {
    {u"xustring", 8, &K8sInstance::xustring},   {u"xudictionary", 12, &K8sInstance::xudictionary},
    {u"netagent", 8, &K8sInstance::netagent},   {u"xuejson", 7, &K8sInstance::xuejson},
    {u"xuioe", 5, &K8sInstance::xuioe},
};
/* The order they are released in. */
XUExtensionh K8sInstance::*const kReleaseOrder[] = {
    &K8sInstance::xuejson, &K8sInstance::xustring, &K8sInstance::xudictionary,
    &K8sInstance::netagent, &K8sInstance::xuioe,
};

// Works on a partly loaded instance as well: the instance starts zeroed, so a slot that was not
// reached is null and is skipped. Each slot is cleared after its release, so a second call finds
// nothing to give back.
void releaseBorrowed(K8sInstance *inst)
{
    for (auto slot : kReleaseOrder) {
        XUExtensionh &h = inst->*slot;
        if (h != nullptr) {
            xuObjectDestroy(h);
            h = nullptr;
        }
    }
}

XUStatus instanceDestroy(void *ext)
{
    auto *inst = static_cast<K8sInstance *>(ext);
    if (inst == nullptr)
        return XU_OK;
    // The instance itself lies in this pool. The extensions go first, while their slots can still
    // be read, and after xumPoolDestroy inst must not be touched.
    XUPoolh pool = inst->pool;
    releaseBorrowed(inst);
    xumPoolDestroy(pool);
    return XU_OK;
}

/* A string of the context pool from a text in encoding 20 or 25; NULL
 * result and XU_OK for any other encoding. */
XUStatus stringFromText(K8sContext *ctx, const void *text, uint32_t encoding, XUU8String **out)
{
    *out = nullptr;
    XUStringExtension *s = strExt(ctx);
    if (encoding == kUtf8) {
        const auto *t = static_cast<const char *>(text);
        *out = s->u8StringCreate(s, ctx->pool, t, gvUtf8LenWhole(reinterpret_cast<const uint8_t *>(t)), 1);
    } else if (encoding == kUtf16) {
        const auto *t = static_cast<const XUChar *>(text);
        *out = s->u8StringCreateFromT(s, ctx->pool, t, static_cast<XUStrSize>(gvStrTLen(t)));
    } else {
        // Reported as success with a null string, so a caller that gets XU_OK still can't count on
        // a string being there.
        return XU_OK;
    }
    return *out != nullptr ? XU_OK : XU_NOMEM;
}

/* Fails a half-built context: logs the text, destroys what was made. */
XUStatus failContext(K8sContext *ctx, XUStatus st, const XUChar *text)
{
    // The text is logged before the destroy, because loggerOf needs the context. Callers pass null
    // when there is nothing to add to the status.
    if (text != nullptr)
        K8S_LOG(loggerOf(ctx), kLevel, text);
    contextDestroy(ctx);
    return st;
}

} // namespace

// Builds the instance inside a pool of its own, fills in the extension header, then borrows the
// extensions. A null result means that whatever had been made is already undone.
K8sInstance *instanceCreate(XUHndlp handle, XUJnlh journal)
{
    if (handle == nullptr)
        return nullptr;
    // Both the argument and the handle's default can be null, which is why the messages below test
    // jnl first.
    XUJnlh jnl = journal != nullptr ? journal : handle->defaultJnl;
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(handle, &parms, jnl, "K8S API Client Ext");
    if (pool == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return nullptr;
    }
    // Zeroed memory matters here: releaseBorrowed takes a null slot as not loaded, and the logger
    // stays null when the handle has no log facility.
    auto *inst = static_cast<K8sInstance *>(xumAlloc(pool, sizeof(K8sInstance), XU_MEM_ZERO));
    if (inst == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        xumPoolDestroy(pool);
        return nullptr;
    }
    inst->pool = pool;
    inst->exth.hndl = handle;
    inst->exth.getReqVersion = xuGetReqVersion;
    inst->exth.getVersion = getVersion;
    inst->exth.realDestroy = instanceDestroy;
    inst->exth.generic.oven = XU_GENERIC_TAG;
    inst->exth.generic.name = nullptr;
    if (handle->logFacility != nullptr)
        inst->logger = logGetLogger(handle->logFacility, u"App.xu.k8s", 10);
    // The handle's default is kept, not the journal passed to this call, which serves only the
    // creation. Contexts without a journal of their own fall back to this one.
    inst->defaultJnl = handle->defaultJnl;
    inst->nls = handle->nls;
    for (const Borrowed &b : kLoadOrder) {
        inst->*b.slot = xuExtensionLoad(handle, b.name, b.units, jnl);
        // If the third load fails, xustring and xudictionary are released and the other slots are
        // null. The release comes before the pool goes, since the slots are in it.
        if (inst->*b.slot == nullptr) {
            releaseBorrowed(inst);
            xumPoolDestroy(pool);
            return nullptr;
        }
    }
    inst->k8sCreateContextUtf8 = createContextUtf8;
    inst->k8sCreateContext = createContext;
    return inst;
}

XUStatus createContextUtf8(K8sInstance *inst, const char *host, int32_t port, const char *ns,
                           XUBoolean local, XUJnlh journal, const char *name, K8sContext **ctx)
{
    K8sContextParms parms{};
    parms.host = host;
    parms.port = port;
    parms.nameSpace = ns;
    parms.local = local;
    parms.journal = journal;
    parms.name = name;
    parms.encoding = kUtf8;
    return createContext(inst, &parms, ctx);
}

// Builds the context in such an order that contextDestroy can take it apart at any point once the
// instance reference is held. Later failures therefore all leave through failContext.
XUStatus createContext(K8sInstance *inst, const K8sContextParms *parms, K8sContext **out)
{
    if (inst == nullptr || parms == nullptr || out == nullptr)
        return XU_ARGERROR;
    XUHndlp h = inst->exth.hndl;
    XUJnlh jnl = parms->journal != nullptr ? parms->journal : inst->defaultJnl;
    // Comes from the instance's pool, while the strings come from the context's own pool made
    // further down. The zeroing lets contextDestroy tell which members were reached.
    auto *ctx = static_cast<K8sContext *>(xumAlloc(inst->pool, sizeof(K8sContext), XU_MEM_ZERO));
    if (ctx == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    // Set before anything can fail into contextDestroy, which reads the instance from here.
    ctx->instance = inst;
    /* The context's reference on the instance, given back by its destroy. */
    if (xuExtensionLoad(h, u"xuek8s", 6, jnl) == nullptr) {
        // No reference was taken, so there is none to give back and only the context's memory is
        // returned.
        xumRelease(inst->pool, ctx);
        return XU_NOTFOUND;
    }
    // This tag also records that the reference is held: contextDestroy gives the reference back
    // only when it finds the tag.
    ctx->generic.oven = XU_GENERIC_TAG;
    ctx->generic.destroy = contextDestroy;
    if (parms->name != nullptr) {
        // One more than the length, so the closing zero is copied too. The copy is in the
        // instance's pool and is released there by contextDestroy.
        size_t n = std::strlen(parms->name) + 1;
        void *copy = xumAlloc(inst->pool, n, 0);
        if (copy == nullptr) {
            if (jnl != nullptr)
                xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
            return failContext(ctx, XU_NOMEM, nullptr);
        }
        std::memcpy(copy, parms->name, n);
        ctx->generic.name = copy;
    }
    ctx->k8sCreateFromDocument = createFromDocument;
    ctx->k8sDelete = deleteObject;
    ctx->k8sGet = getObject;
    ctx->k8sReadConfigMapKey = readConfigMapKey;
    ctx->k8sLaunchJob = launchJob;
    ctx->encoding = parms->encoding;
    XUPoolCreateParms pp{};
    ctx->pool = xuPoolCreate(h, &pp, jnl, "K8S Context");
    if (ctx->pool == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return failContext(ctx, XU_NOMEM, nullptr);
    }

    /* Host. */
    if (parms->host != nullptr) {
        XUStatus st = stringFromText(ctx, parms->host, parms->encoding, &ctx->host);
        if (st != XU_OK)
            return failContext(ctx, st, nullptr);
    } else {
        XUChar *value = nullptr;
        size_t units = 0;
        XUStatus st = xuGetEnv(u"KUBERNETES_SERVICE_HOST", ctx->pool, &value, &units);
        if (st != XU_OK)
            return failContext(ctx, st,
                               u"Failed to get kubernetes host from environment variable");
        XUStringExtension *s = strExt(ctx);
        ctx->host = s->u8StringCreateFromT(s, ctx->pool, value, static_cast<XUStrSize>(units));
        // Released ahead of the null check, so the variable's text is given back whether or not
        // the transcoding worked.
        xumRelease(ctx->pool, value);
        if (ctx->host == nullptr)
            return failContext(ctx, XU_NOMEM, u"Failed to transcode host");
    }

    /* Port. */
    if (parms->port != 0) {
        ctx->port = parms->port;
    } else {
        XUChar *value = nullptr;
        size_t units = 0;
        XUStatus st = xuGetEnv(u"KUBERNETES_SERVICE_PORT", ctx->pool, &value, &units);
        if (st != XU_OK)
            return failContext(ctx, st, nullptr);
        int64_t port = 0;
        size_t used = 0;
        // The whole text must be a number from 1 to 65535. With "6443x", a conversion that stops
        // after 4 of 5 units leaves used != units, and the result is XU_ARGERROR. The upper bound
        // also makes the cast to int32_t exact.
        st = xuTextToInt(value, units, 0, &used, &port);
        xumRelease(ctx->pool, value);
        if (st == XU_OK && (used != units || port <= 0 || port > 65535))
            st = XU_ARGERROR;
        if (st != XU_OK)
            return failContext(ctx, st, u"Failed to convert environment variable to integer");
        ctx->port = static_cast<int32_t>(port);
    }

    ctx->local = parms->local;

    /* Namespace. */
    if (parms->nameSpace != nullptr) {
        XUStatus st = stringFromText(ctx, parms->nameSpace, parms->encoding, &ctx->nameSpace);
        if (st != XU_OK)
            return failContext(ctx, st, nullptr);
    } else {
        std::string path = serviceAccountFile(ctx, "namespace");
        void *text = nullptr;
        size_t bytes = 0;
        XUStatus st = readFile(ctx, ctx->pool, static_cast<int>(kUtf8), path.c_str(), path.size(),
                               &text, &bytes);
        if (st == IOE_EOF)
            st = XU_OK; /* the end of the file ends a complete read */
        if (st != XU_OK)
            return failContext(ctx, st, u"Failed to read namespace file");
        XUStringExtension *s = strExt(ctx);
        // The file's bytes become the namespace as they were read, with the length taken from the
        // read and not from a closing zero.
        ctx->nameSpace = s->u8StringCreate(s, ctx->pool, static_cast<const char *>(text), bytes, 1);
        xumRelease(ctx->pool, text);
        if (ctx->nameSpace == nullptr)
            return failContext(ctx, XU_NOMEM, nullptr);
    }

    *out = ctx;
    // The caller's pointer is written just above and nowhere earlier, so a failed creation leaves
    // it as it was.
    return XU_OK;
}

// Serves both a finished context and a half-built one from failContext, so every member but the
// instance may still be null.
XUStatus contextDestroy(void *self)
{
    auto *ctx = static_cast<K8sContext *>(self);
    if (ctx == nullptr)
        return XU_OK;
    K8sInstance *inst = ctx->instance;
    // The strings are released before the pool they were created from is destroyed.
    if (ctx->nameSpace != nullptr) {
        ctx->nameSpace->hdr.release(ctx->nameSpace);
        ctx->nameSpace = nullptr;
    }
    if (ctx->host != nullptr) {
        ctx->host->hdr.release(ctx->host);
        ctx->host = nullptr;
    }
    if (ctx->pool != nullptr)
        xumPoolDestroy(ctx->pool);
    if (ctx->generic.name != nullptr)
        xumRelease(inst->pool, const_cast<void *>(ctx->generic.name));
    // Read now because the next line gives the context's memory back. The reference goes last: it
    // may be the one that keeps the instance, and with it inst->pool, alive.
    bool referenced = ctx->generic.oven == XU_GENERIC_TAG;
    xumRelease(inst->pool, ctx);
    if (referenced)
        inst->exth.generic.destroy(inst);
    return XU_OK;
}

} // namespace k8s

/*
 * pipeline.cc - streaming converters: a text fed in pieces.
 *
 * A pipeline keeps its converters between calls, so a character split over
 * two pieces (or a shift state) carries over. Each call converts on copies
 * first; when the output does not fit, the originals convert only the input
 * whose output fits, and the caller passes the rest again.
 */
#include <cstring>
#include <mutex>
#include <new>

#include "nls/convert.h"

namespace xuk::nls {

namespace {

const char kPipelineTypeName[] = "XUNlsPipeline";

struct PipelineObject {
    XUNlsPipeline pub; /* first: handed out */
    std::mutex lock;
    Converter decoder;
    Converter encoder;
};

void deliver(const ConversionResult &r, size_t k, void *out, size_t *written)
{
    if (k > 0)
        std::memcpy(out, r.out.data(), k);
    if (written != nullptr)
        *written = k;
}

/* The status of a call whose output was delivered whole. */
XUStatus finish(const ConversionResult &r, XUNLS_TransContext *ctx)
{
    if (r.replaced) {
        if (ctx != nullptr)
            ctx->flags |= XU_TC_UNDECODABLE;
        return XU_UNDECODABLE;
    }
    return r.truncated > 0 ? XU_TRUNCINPUT : XU_OK;
}

XUStatus transcodeLocked(PipelineObject &p, XUNLS_TransContext *ctx, const char *in, size_t n,
                         void *out, size_t room, size_t *written)
{
    bool end = n == 0;
    Converter dec = cloneConverter(p.decoder.get());
    Converter enc = cloneConverter(p.encoder.get());
    if (!dec || !enc)
        return XU_NOMEM;
    ConversionResult r;
    convert(dec.get(), enc.get(), in, n, end, r);
    if (U_FAILURE(r.error))
        return XU_FAILED;
    if (r.out.size() <= room) {
        deliver(r, r.out.size(), out, written);
        if (end) {
            ucnv_reset(p.decoder.get());
            ucnv_reset(p.encoder.get());
        } else {
            p.decoder = std::move(dec);
            p.encoder = std::move(enc);
        }
        if (ctx != nullptr)
            ctx->consumed = n;
        return finish(r, ctx);
    }
    if (end) /* the closing shift sequence does not fit: nothing changes */
        return XU_OUTFULL;
    size_t used = inputUsed(r, cutAtCharacter(r, room), n);
    ConversionResult part;
    convert(p.decoder.get(), p.encoder.get(), in, used, false, part);
    if (U_FAILURE(part.error))
        return XU_FAILED;
    deliver(part, cutAtCharacter(part, room), out, written);
    if (ctx != nullptr) {
        ctx->consumed = used;
        if (part.replaced)
            ctx->flags |= XU_TC_UNDECODABLE;
    }
    return XU_OUTFULL;
}

XUStatus pipelineTranscode(XUNlsPipeline *pub, XUNLS_TransContext *ctx, const void *in,
                           size_t inBytes, void *out, size_t room, size_t *written)
{
    if (written != nullptr)
        *written = 0;
    if (ctx != nullptr)
        ctx->consumed = 0;
    if (pub == nullptr || (in == nullptr && inBytes != 0) || (out == nullptr && room != 0) ||
        inBytes > kMaxInput)
        return XU_ARGERROR;
    auto &p = *reinterpret_cast<PipelineObject *>(pub);
    std::lock_guard<std::mutex> guard(p.lock);
    try {
        return transcodeLocked(p, ctx, static_cast<const char *>(in), inBytes, out, room, written);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus pipelineRelease(XUNlsPipeline *pub)
{
    delete reinterpret_cast<PipelineObject *>(pub);
    return XU_OK;
}

XUStatus destroyPipeline(void *self) { return pipelineRelease(static_cast<XUNlsPipeline *>(self)); }

XUNlsPipeline *pipelineCreate(XUNls *, NLScei from, NLScei to, int, XUJnlh jnl)
{
    if (to == 0)
        to = NLSCEI_UTF16;
    auto *p = new (std::nothrow) PipelineObject();
    if (p == nullptr)
        return nullptr;
    p->decoder = openConverter(from);
    p->encoder = openConverter(to);
    if (!p->decoder || !p->encoder) {
        delete p;
        postMessage(jnl, XU_SEV_ERROR, XU_NOPIPELINE);
        return nullptr;
    }
    XUNlsPipeline &pub = p->pub;
    pub.generic.oven = XU_GENERIC_TAG;
    pub.generic.name = kPipelineTypeName;
    pub.generic.destroy = destroyPipeline;
    pub.pipelineTranscode = pipelineTranscode;
    pub.pipelineRelease = pipelineRelease;
    return &pub;
}

} // namespace

void fillPipelineSlots(XUNls &nls) { nls.nlsPipelineCreate = pipelineCreate; }

} // namespace xuk::nls

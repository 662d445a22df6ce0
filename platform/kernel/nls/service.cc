/*
 * service.cc - the language service: its start and stop, its table
 * (kernel->nls), the kernel's transcoders table, the switch tests use, and
 * the small helpers the service's files share.
 *
 * The service always exists; a host configured without one (noNls) simply
 * gets a NULL kernel->nls. The transcoders table is the kernel's in both
 * cases: [0] the session locale, [1] XUChar -> session encoding, [2] back,
 * [3] narrow decoder (UTF-8) and [4] its fallback (Latin-1), [5] narrow
 * encoder (UTF-8) and [6] its fallback (Latin-1), [7] none.
 */
#include <cstdarg>
#include <new>

#include "nls/locale_object.h"

namespace xuk {

namespace nls {

XUStatus keepObject(void *) { return XU_OK; }

XUStatus copyOut(const std::u16string &text, XUChar *buf, size_t capacity, size_t *units)
{
    if (units != nullptr)
        *units = text.size();
    if (text.size() > capacity)
        return XU_TEXTTOOLONG;
    if (buf == nullptr)
        return text.empty() ? XU_OK : XU_ARGERROR;
    std::copy(text.begin(), text.end(), buf);
    if (text.size() < capacity)
        buf[text.size()] = 0;
    return XU_OK;
}

namespace {

void sendMessage(XUJnlh jnl, int severity, XUStatus id, ...)
{
    va_list args;
    va_start(args, id);
    jnl->jnlMessage(jnl, severity, id, args);
    va_end(args);
}

XUStatus serviceVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    if (major != nullptr)
        *major = XU_BASE_MAJOR;
    if (minor != nullptr)
        *minor = XU_BASE_MINOR;
    if (delta != nullptr)
        *delta = XU_BASE_DELTA;
    return XU_OK;
}

NLScei sessionEncoding(XUNls *) { return kSessionEncoding; }

void fillHeader(NlsState &st, Kernel &k)
{
    XUExtHeader &h = st.service.header;
    h.generic.oven = XU_GENERIC_TAG;
    h.generic.name = "xunls";
    h.generic.destroy = keepObject;
    h.getReqVersion = serviceVersion;
    h.getVersion = serviceVersion;
    h.hndl = &k.table;
    h.realDestroy = keepObject;
}

} // namespace

void postMessage(XUJnlh jnl, int severity, XUStatus id)
{
    if (jnl != nullptr && jnl->jnlMessage != nullptr)
        sendMessage(jnl, severity, id);
}

} // namespace nls

using namespace nls;

void nlsInit(Kernel &k)
{
    auto *st = new (std::nothrow) NlsState();
    if (st == nullptr)
        return;
    st->kernel = &k;
    XUNls &s = st->service;
    fillHeader(*st, k);
    fillCharSlots(s);
    fillLocaleSlots(s);
    fillTranscodeSlots(s);
    fillPipelineSlots(s);
    fillNumberSlots(s);
    fillLikeSlots(s);
    fillCollatorSlots(s);
    s.nlsSessionEncoding = sessionEncoding;

    st->session = localeCreate(*st, kSessionLocale, true);
    s.nlsNumberObject = st->session != nullptr ? &st->session->pub : nullptr;
    st->transcoders[0] = s.nlsNumberObject;
    st->transcoders[1] = transcoderCreate(NLSCEI_UTF16, kSessionEncoding, true);
    st->transcoders[2] = transcoderCreate(kSessionEncoding, NLSCEI_UTF16, true);
    st->transcoders[3] = transcoderCreate(NLSCEI_UTF8, NLSCEI_UTF16, true);
    st->transcoders[4] = transcoderCreate(NLSCEI_LATIN1, NLSCEI_UTF16, true);
    st->transcoders[5] = transcoderCreate(NLSCEI_UTF16, NLSCEI_UTF8, true);
    st->transcoders[6] = transcoderCreate(NLSCEI_UTF16, NLSCEI_LATIN1, true);

    k.nls = st;
    k.nlsService = &s;
    k.table.nls = k.config.noNls ? nullptr : &s;
    k.table.transcoders = st->transcoders;
}

void nlsFini(Kernel &k)
{
    NlsState *st = k.nls;
    k.table.nls = nullptr;
    k.table.transcoders = nullptr;
    k.nlsService = nullptr;
    k.nls = nullptr;
    if (st == nullptr)
        return;
    for (size_t i = 1; i < std::size(st->transcoders); ++i)
        transcoderFree(static_cast<XUTranscoder *>(st->transcoders[i]));
    localeFree(st->session);
    delete st;
}

} // namespace xuk

extern "C" XUK_EXPORT void xuKernelSetNls(XUHndlp h, XUBoolean enabled)
{
    if (h == nullptr)
        return;
    xuk::Kernel *k = xuk::K(h);
    k->table.nls = enabled ? k->nlsService : nullptr;
}

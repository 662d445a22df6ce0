/*
 * xueeam.cc - the "xueeam" extension: the "SSL" security context, which
 * lists the TLS settings of the socket extension, and the entry points of
 * encryption methods (none offered yet).
 */
#include <new>

#include "xueeam.h"
#include "xuext.h"
#include "xuitcp.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xueeam");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

template <size_t N> constexpr XUEamParmName parm(const XUChar (&text)[N]) { return {text, N - 1}; }

/* The settings xuitcp's TLS start accepts, in the order of xuitcp.h. */
const XUEamParmName kSslParms[] = {
    parm(TCP_TLS_CAFILE),     parm(TCP_TLS_CAPATH),     parm(TCP_TLS_CERTFILE),
    parm(TCP_TLS_KEYFILE),    parm(TCP_TLS_VERIFYPEER), parm(TCP_TLS_VERIFYHOST),
    parm(TCP_TLS_SERVERNAME), parm(TCP_TLS_MINPROTOCOL), parm(TCP_TLS_CIPHERS),
};

XUStatus contextDestroy(void *self)
{
    delete static_cast<XUEamContext *>(self);
    return XU_OK;
}

XUStatus sslParmNames(XUEamContext *ctx, const XUEamParmName **names, size_t *count)
{
    if (ctx == nullptr || names == nullptr || count == nullptr)
        return XU_ARGERROR;
    *names = kSslParms;
    *count = sizeof kSslParms / sizeof kSslParms[0];
    return XU_OK;
}

bool isSsl(const XUChar *name, size_t units)
{
    static const char kSsl[] = "ssl";
    if (name == nullptr || units != 3)
        return false;
    for (size_t i = 0; i < 3; ++i) {
        XUChar c = name[i] >= u'A' && name[i] <= u'Z' ? XUChar(name[i] + 32) : name[i];
        if (c != XUChar(kSsl[i]))
            return false;
    }
    return true;
}

XUEamContext *createContext(XUEamExt *ext, const XUChar *name, size_t units, XUJnlh jnl)
{
    if (ext == nullptr)
        return nullptr;
    if (!isSsl(name, units)) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOTFOUND);
        return nullptr;
    }
    auto *ctx = new (std::nothrow) XUEamContext{};
    if (ctx == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return nullptr;
    }
    ctx->generic.oven = XU_GENERIC_TAG;
    ctx->generic.name = "SSL";
    ctx->generic.destroy = contextDestroy;
    ctx->listParmNames = sslParmNames;
    return ctx;
}

XUEamMethod *methodCreate(XUEamExt *ext, const XUEamName *, XUJnlh jnl)
{
    if (ext != nullptr && jnl != nullptr)
        xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOTSUPPORTED);
    return nullptr;
}

XUStatus methodRelease(XUEamExt *, XUEamMethod *method)
{
    return method != nullptr ? method->generic.destroy(method) : XU_ARGERROR;
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xueeam pool", sizeof(XUEamExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xueeam(XUHndlp handle,
                                                                      XUJnlh journal)
{
    auto *ext = static_cast<XUEamExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->eeamMethodCreate = methodCreate;
    ext->eeamMethodRelease = methodRelease;
    ext->eamCreateContext = createContext;
    return ext;
}

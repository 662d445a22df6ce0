/*
 * xucident.cc - the "xucident" extension without a security-context
 * provider: contexts cannot be made (callers fall back to schemes that need
 * none), service names can.
 */
#include "xucident.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xucident");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus createContext(XUCidentExt *ext, XUSecContext **ctx, int)
{
    if (ctx != nullptr)
        *ctx = nullptr;
    if (ext == nullptr || ctx == nullptr)
        return XU_ARGERROR;
    return XU_NOTSUPPORTED;
}

size_t textUnits(const XUChar *t)
{
    size_t n = 0;
    while (t[n] != 0)
        ++n;
    return n;
}

/* "<service>/<host>", the form Kerberos service principals take. */
XUStatus serviceName(XUCidentExt *ext, const XUChar *service, const XUChar *host, size_t *units,
                     XUChar *buf, XUJnlh)
{
    if (ext == nullptr || service == nullptr || host == nullptr || units == nullptr)
        return XU_ARGERROR;
    size_t s = textUnits(service), hs = textUnits(host);
    if (s == 0 || hs == 0)
        return XU_ARGERROR;
    size_t need = s + 1 + hs;
    size_t room = *units;
    *units = need;
    if (buf == nullptr || room < need)
        return XU_OUTFULL;
    for (size_t i = 0; i < s; ++i)
        buf[i] = service[i];
    buf[s] = u'/';
    for (size_t i = 0; i < hs; ++i)
        buf[s + 1 + i] = host[i];
    if (room > need)
        buf[need] = 0;
    return XU_OK;
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xucident pool", sizeof(XUCidentExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xucident(XUHndlp handle,
                                                                        XUJnlh journal)
{
    auto *ext = static_cast<XUCidentExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->xucidentCreateContext = createContext;
    ext->xucidentServiceName = serviceName;
    return ext;
}

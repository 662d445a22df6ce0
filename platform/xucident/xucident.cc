/*
 * xucident.cc - the "xucident" extension instance: its slots and the
 * host-based service names the contexts are asked to authenticate to.
 */
#include "cident_impl.h"
#include "xuext.h"
#include "xuversion.h"

// Fills in the extension record that a caller gets from xucident() and supplies its service name
// slot; contexts come from cident::createContext. One descriptor serves creation and release, so
// the record goes back the way it was made. serviceName() works in two calls: one to learn the
// length, one to fill the buffer.
XU_VERSION_COMPONENTS("xucore", "xucident");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 1, 0);
}

size_t textUnits(const XUChar *t)
{
    size_t n = 0;
    while (t[n] != 0)
        ++n;
    return n;
}

/* "<service>@<host>": the host-based form, which the provider maps to the
 * service principal of that host. */
XUStatus serviceName(XUCidentExt *ext, const XUChar *service, const XUChar *host, size_t *units,
                     XUChar *buf, XUJnlh)
{
    if (ext == nullptr || service == nullptr || host == nullptr || units == nullptr)
        return XU_ARGERROR;
    size_t s = textUnits(service), hs = textUnits(host);
    if (s == 0 || hs == 0)
        return XU_ARGERROR;
    size_t need = s + 1 + hs;
    // Read before *units is overwritten with the needed length, which the caller gets even on
    // XU_OUTFULL.
    size_t room = *units;
    *units = need;
    if (buf == nullptr || room < need)
        return XU_OUTFULL;
    for (size_t i = 0; i < s; ++i)
        buf[i] = service[i];
    buf[s] = u'@';
    for (size_t i = 0; i < hs; ++i)
        buf[s + 1 + i] = host[i];
    // The terminator is optional: with exactly 20 units of room for a 20-unit name none is
    // written.
    if (room > need)
        buf[need] = 0;
    return XU_OK;
}

// Declared early because the descriptor and this function refer to each other.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xucident pool", sizeof(cident::Instance), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xucident(XUHndlp handle,
                                                                        XUJnlh journal)
{
    auto *inst = static_cast<cident::Instance *>(xuExtCreate(handle, journal, &kDescriptor));
    if (inst == nullptr)
        return nullptr;
    inst->ext.xucidentCreateContext = cident::createContext;
    inst->ext.xucidentServiceName = serviceName;
    if (handle != nullptr && handle->logFacility != nullptr)
        inst->logger = logGetLogger(handle->logFacility, u"App.xu.CIDENT", 13);
    return &inst->ext;
}

/*
 * registry.cc - the agent's service and check registrations, and the
 * catalog and health reads.
 */
#include <cstring>

#include "consul.h"

namespace {

constexpr const char *kModule = "context";

/* "%u" and a unit suffix into a small buffer. */
size_t formatUnsigned(XUChar *out, uint32_t value, const XUChar *suffix)
{
    XUChar digits[12];
    size_t n = 0;
    // Testing after the first pass makes 0 come out as "0" and not as empty text.
    do {
        digits[n++] = static_cast<XUChar>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t len = 0;
    while (n > 0)
        out[len++] = digits[--n];
    for (; suffix != nullptr && *suffix != 0; ++suffix)
        out[len++] = *suffix;
    out[len] = 0;
    return len;
}

// The document belongs to the caller, who ends it with xuObjectDestroy.
XUStatus newDocument(ConsulInstance *inst, XUCJsonDoc **doc)
{
    XUCJsonCreateParms parms;
    std::memset(&parms, 0, sizeof parms);
    return consulJsonDocs(inst)->cjsonCreate(consulJsonDocs(inst), &parms, doc);
}

// The member name must be a terminated text, as its length is counted here; text is passed with
// the length the caller worked out.
XUStatus setText(XUCJsonDoc *doc, const XUChar *name, const XUChar *text, size_t units)
{
    return doc->cjsonSetText(doc, name, consulUnits(name, 0), text, units);
}

/* A registration that lacks a required field is not sent. */
XUStatus refuseMissing(ConsulInstance *inst, const XUChar *field, const XUChar *what)
{
    // The second and third %s both take what, so a missing port reads "The port parameter for the
    // service registration is required" and then "the request to register the service is ignored".
    CONSUL_LOG(inst->logger, kModule,
               u"The %s parameter for the %s registration is required.  The request to register "
               u"the %s is ignored.",
               field, what, what);
    return XU_ARGERROR;
}

/* A deregistration: PUT path + id, no body. */
XUStatus deregister(ConsulContext *ctx, const XUChar *path, size_t pathUnits, const XUChar *id,
                    uint64_t length)
{
    if (ctx == nullptr || id == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = ctx->instance;
    XUStatus st = XU_OK;
    // The id is encoded as one segment, so a slash inside it cannot add a path level: "web/1" is
    // sent as "web%2F1".
    XUChar *url = consulBuildURL(ctx, path, pathUnits, id, consulUnits(id, length),
                                 ConsulSegment::one, 0, 0, &st);
    // A null URL always comes with the reason in st, such as an id holding control characters or
    // lack of memory.
    if (url == nullptr)
        return st;
    st = consulHttpRequest(consulHttp(inst), url, 4, nullptr, nullptr, nullptr, nullptr,
                           consulTimeoutMs(ctx, 0, 0));
    xumRelease(inst->pool, url);
    // The request road reports 404 and 500 with one status; for a deregistration both become
    // CONSUL_NOT_FOUND.
    return st == CONSUL_HTTP_FAILED ? CONSUL_NOT_FOUND : st;
}

// Fills in the members in order and stops at the first failure. The port and tags objects go out
// through the parameters even then, so the caller has to release them whatever status comes back.
XUStatus addServiceMembers(ConsulInstance *inst, XUCJsonDoc *doc, const ConsulServiceParms *p,
                           void **port, XUArray **tags)
{
    size_t idUnits = consulUnits(p->id, p->idLength);
    XUStatus st = setText(doc, u"id", p->id, idUnits);
    // The name is optional and falls back to the id, so a service with id "web1" and no name is
    // registered as "web1".
    if (st == XU_OK)
        st = p->name != nullptr ? setText(doc, u"name", p->name, consulUnits(p->name, p->nameLength))
                                : setText(doc, u"name", p->id, idUnits);
    if (st == XU_OK)
        st = setText(doc, u"address", p->address, consulUnits(p->address, p->addressLength));
    if (st != XU_OK)
        return st;
    *port = consulValues(inst)->instanceCreateInt(inst->pool, p->port, &st);
    // The call can yield null while st still says XU_OK; XU_NOMEM keeps that from looking like
    // success.
    if (*port == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    st = doc->cjsonSetValue(doc, u"port", 4, *port);
    // Without ssl the document gets no "tags" member at all, and *tags stays null.
    if (st != XU_OK || !p->ssl)
        return st;
    st = consulArrays(inst)->arrayCreate(consulArrays(inst), inst->pool, 0, tags);
    if (st != XU_OK)
        return st;
    XUString *ssl = consulStrings(inst)->stringCreate(inst->xustring, inst->pool, u"ssl", 3, TRUE);
    if (ssl == nullptr)
        return XU_NOMEM;
    st = (*tags)->arrayAppend(*tags, ssl);
    // Gives up this function's own hold on the string, whether or not the append worked.
    xuInstanceRelease(ssl);
    if (st == XU_OK)
        st = doc->cjsonSetValue(doc, u"tags", 4, *tags);
    return st;
}

} // namespace

XUStatus consulRegisterService(ConsulContext *ctx, const ConsulServiceParms *parms)
{
    if (ctx == nullptr || parms == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = ctx->instance;
    // Reports the first missing field only, in this order. Texts are missing when null, so an
    // empty one passes, while port 0 counts as not given.
    const XUChar *missing = parms->id == nullptr        ? u"id"
                            : parms->address == nullptr ? u"address"
                            : parms->port == 0          ? u"port"
                                                        : nullptr;
    if (missing != nullptr)
        return refuseMissing(inst, missing, u"service");
    XUCJsonDoc *doc = nullptr;
    void *port = nullptr;
    XUArray *tags = nullptr;
    XUStatus st = newDocument(inst, &doc);
    if (st == XU_OK)
        st = addServiceMembers(inst, doc, parms, &port, &tags);
    if (st == XU_OK)
        st = consulPutServiceRegister(ctx, doc);
    // The document goes first and the objects placed in it after, on success and failure alike;
    // doc is null only when its creation gave nothing.
    if (doc != nullptr)
        xuObjectDestroy(doc);
    xuInstanceRelease(port);
    xuInstanceRelease(tags);
    return st;
}

XUStatus consulRegisterCheck(ConsulContext *ctx, const ConsulCheckParms *parms)
{
    if (ctx == nullptr || parms == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = ctx->instance;
    // The owning service is required here as well, since the check is attached to it through
    // "serviceID".
    const XUChar *missing = parms->serviceId == nullptr ? u"serviceID"
                            : parms->id == nullptr      ? u"id"
                            : parms->address == nullptr ? u"address"
                            : parms->port == 0          ? u"port"
                                                        : nullptr;
    if (missing != nullptr)
        return refuseMissing(inst, missing, u"check");
    // Both lengths are worked out once because they are used twice: the id may also serve as the
    // name, and the address length sizes the buffer and places the colon.
    size_t idUnits = consulUnits(parms->id, parms->idLength);
    size_t addressUnits = consulUnits(parms->address, parms->addressLength);
    XUCJsonDoc *doc = nullptr;
    XUStatus st = newDocument(inst, &doc);
    if (st != XU_OK)
        return st;
    st = setText(doc, u"id", parms->id, idUnits);
    if (st == XU_OK)
        st = parms->name != nullptr
                 ? setText(doc, u"name", parms->name, consulUnits(parms->name, parms->nameLength))
                 : setText(doc, u"name", parms->id, idUnits);
    if (st == XU_OK)
        st = setText(doc, u"serviceID", parms->serviceId,
                     consulUnits(parms->serviceId, parms->serviceIdLength));
    XUChar *tcp = nullptr;
    if (st == XU_OK) {
        /* address, ":" and the port in decimal */
        tcp = static_cast<XUChar *>(xumAlloc(inst->pool, (addressUnits + 8) * sizeof(XUChar), 0));
        if (tcp == nullptr) {
            st = XU_NOMEM;
        } else {
            std::memcpy(tcp, parms->address, addressUnits * sizeof(XUChar));
            tcp[addressUnits] = u':';
            size_t n = formatUnsigned(tcp + addressUnits + 1, parms->port, nullptr);
            st = setText(doc, u"tcp", tcp, addressUnits + 1 + n);
            xumRelease(inst->pool, tcp);
        }
    }
    XUChar seconds[16];
    if (st == XU_OK) {
        // An interval of 0 means not set and becomes "60s"; the timeout below follows the same
        // rule. Sixteen units are enough for ten digits, the "s" and the terminator.
        size_t n = formatUnsigned(seconds, parms->intervalSeconds ? parms->intervalSeconds : 60, u"s");
        st = setText(doc, u"interval", seconds, n);
    }
    if (st == XU_OK) {
        size_t n = formatUnsigned(seconds, parms->timeoutSeconds ? parms->timeoutSeconds : 60, u"s");
        st = setText(doc, u"timeout", seconds, n);
    }
    if (st == XU_OK)
        st = consulPutDocument(ctx, u"/v1/agent/check/register", 24, doc);
    // The early return above already covers a failed creation, so the document exists here on all
    // paths.
    xuObjectDestroy(doc);
    return st;
}

XUStatus consulDeregisterService(ConsulContext *ctx, const XUChar *id, uint64_t length)
{
    // The count 29 includes the closing slash, after which the id is appended directly; it has to
    // change together with the literal.
    return deregister(ctx, u"/v1/agent/service/deregister/", 29, id, length);
}

XUStatus consulDeregisterCheck(ConsulContext *ctx, const XUChar *id, uint64_t length)
{
    return deregister(ctx, u"/v1/agent/check/deregister/", 27, id, length);
}

namespace {

/* The array an agent lists for a service name: catalog entries or checks. */
XUStatus serviceArray(ConsulContext *ctx, const XUChar *path, size_t pathUnits,
                      const XUChar *service, uint64_t length, bool wanted, XUArray **reply)
{
    if (ctx == nullptr || service == nullptr)
        return XU_ARGERROR;
    // With wanted false a null reply is passed on, and the answer is only tested for the literal
    // empty array without being parsed. That makes the call a cheap test of whether the service is
    // known.
    return consulGetArray(ctx, path, pathUnits, service, consulUnits(service, length),
                          ConsulSegment::one, 0, nullptr, CONSUL_NOT_FOUND,
                          wanted ? reply : nullptr);
}

} // namespace

XUStatus consulGetCatalogService(ConsulContext *ctx, const XUChar *service, uint64_t length,
                                 void **entry)
{
    XUArray *reply = nullptr;
    XUStatus st = serviceArray(ctx, u"/v1/catalog/service/", 20, service, length,
                               entry != nullptr, &reply);
    // Without entry nothing was parsed, so reply is still null and there is nothing to release.
    if (st != XU_OK || entry == nullptr)
        return st;
    // No count test is needed: consulParseArray turns an empty array into the not-found status, so
    // XU_OK with a reply means at least one element.
    void *first = reply->elements[0];
    if (!xuInstanceIsA(first, XU_TYPE_DICTIONARY)) {
        xuInstanceRelease(reply);
        return XU_BADINPUT;
    }
    // The reference is taken before the array is released, since the array's release could
    // otherwise take the entry with it. The caller releases the entry.
    gvAtomicAdd(&static_cast<XUInstanceHdr *>(first)->refCount, 1);
    xuInstanceRelease(reply);
    *entry = first;
    return XU_OK;
}

XUStatus consulGetHealthChecks(ConsulContext *ctx, const XUChar *service, uint64_t length,
                               void **checks)
{
    XUArray *reply = nullptr;
    XUStatus st = serviceArray(ctx, u"/v1/health/checks/", 18, service, length,
                               checks != nullptr, &reply);
    // The whole array passes to the caller, who releases it; on failure *checks is left untouched.
    if (st == XU_OK && checks != nullptr)
        *checks = reply;
    return st;
}

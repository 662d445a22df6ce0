/*
 * xuitcp.cc - the "xuitcp" extension instance: its slots, name resolution,
 * address records and texts, error texts, and the persistent event
 * registration of sockets.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "gvutf.h"
#include "tcp_impl.h"
#include "xum.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuitcp");

namespace xtcp {

const AddrRec *addrOf(const XUTcpAddress *a)
{
    if (a == nullptr)
        return nullptr;
    auto *r = reinterpret_cast<const AddrRec *>(a);
    if (r->tag != kAddrTag || (r->family != TCP_AF_INET && r->family != TCP_AF_INET6))
        return nullptr;
    return r;
}

bool addrFill(XUTcpAddress *out, const sockaddr *sa, socklen_t len)
{
    std::memset(out, 0, sizeof *out);
    auto *r = reinterpret_cast<AddrRec *>(out);
    if (sa->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
        r->family = TCP_AF_INET;
        r->length = sizeof(sockaddr_in);
        std::memcpy(&r->u.in4, sa, sizeof(sockaddr_in));
    } else if (sa->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
        r->family = TCP_AF_INET6;
        r->length = sizeof(sockaddr_in6);
        std::memcpy(&r->u.in6, sa, sizeof(sockaddr_in6));
    } else {
        return false;
    }
    r->tag = kAddrTag;
    return true;
}

socklen_t addrWithPort(const AddrRec &r, uint32_t port, sockaddr_storage *out)
{
    std::memset(out, 0, sizeof *out);
    std::memcpy(out, &r.u, r.length);
    if (r.family == TCP_AF_INET)
        reinterpret_cast<sockaddr_in *>(out)->sin_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in6 *>(out)->sin6_port = htons(uint16_t(port));
    return r.length;
}

bool toUtf8(const XUChar *t, size_t units, std::string *out)
{
    out->assign(gvUtf8LenOfUtf16(t, units), '\0');
    size_t written = 0;
    if (gvUtf16ToUtf8(t, units, reinterpret_cast<uint8_t *>(out->data()), out->size(), nullptr,
                      &written) != XU_OK)
        return false;
    out->resize(written);
    return true;
}

XUStatus resolve(const std::string &nameIn, int family, bool passive,
                 std::vector<XUTcpAddress> *out)
{
    std::string name = nameIn;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (name.empty() || name.find('\0') != std::string::npos)
        return XU_NOTFOUND;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo *res = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    switch (rc) {
    case 0:
        break;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return XU_NOTFOUND;
    case EAI_MEMORY:
        return XU_NOMEM;
    default:
        return TCP_FAIL;
    }
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        XUTcpAddress a;
        if (addrFill(&a, ai->ai_addr, ai->ai_addrlen))
            out->push_back(a);
    }
    ::freeaddrinfo(res);
    return out->empty() ? XU_NOTFOUND : XU_OK;
}

} // namespace xtcp

namespace {

using namespace xtcp;

TcpExt *self(XUTcpExt *e) { return reinterpret_cast<TcpExt *>(e); }

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUTcpSocket *sockCreate(XUTcpExt *ext, const XUTcpSockCreateParms *p, uint32_t *err, XUJnlh,
                        const char *name)
{
    if (ext == nullptr || p == nullptr) {
        setErr(err, TCP_EINVAL);
        return nullptr;
    }
    if (p->type != 1 && p->type != 0) {
        setErr(err, TCP_ESOCKTNOSUPPORT);
        return nullptr;
    }
    if (p->protocol != 6 && p->protocol != 0) {
        setErr(err, TCP_EPROTONOSUPPORT);
        return nullptr;
    }
    int family;
    switch (p->family) {
    case TCP_AF_UNSPEC: family = AF_UNSPEC; break;
    case TCP_AF_INET: family = AF_INET; break;
    case TCP_AF_INET6: family = AF_INET6; break;
    default:
        setErr(err, TCP_EAFNOSUPPORT);
        return nullptr;
    }
    return socketCreate(self(ext), family, p->mode, name, err);
}

XUStatus getAddressByName(XUTcpExt *ext, const XUChar *name, size_t units, int, void *,
                          XUTcpAddress *addrs, uint32_t *count, int family)
{
    if (ext == nullptr || addrs == nullptr || count == nullptr || *count == 0)
        return XU_ARGERROR;
    int af;
    switch (family) {
    case TCP_AF_UNSPEC: af = AF_UNSPEC; break;
    case TCP_AF_INET: af = AF_INET; break;
    case TCP_AF_INET6: af = AF_INET6; break;
    default: return XU_ARGERROR;
    }
    uint32_t room = *count;
    *count = 0;
    std::vector<XUTcpAddress> found;
    try {
        if (name == nullptr || units == 0) {
            /* The wildcard addresses for binding, IPv4 first. */
            if (af != AF_INET6) {
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_ANY);
                found.emplace_back();
                addrFill(&found.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
            }
            if (af != AF_INET) {
                sockaddr_in6 a{};
                a.sin6_family = AF_INET6;
                a.sin6_addr = in6addr_any;
                found.emplace_back();
                addrFill(&found.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
            }
        } else {
            std::string n;
            if (!toUtf8(name, units, &n))
                return XU_NOTFOUND;
            XUStatus st = resolve(n, af, false, &found);
            if (st != XU_OK)
                return st;
        }
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    uint32_t n = found.size() < room ? uint32_t(found.size()) : room;
    std::memcpy(addrs, found.data(), n * sizeof(XUTcpAddress));
    *count = n;
    return XU_OK;
}

int addressFamily(XUTcpExt *, const XUTcpAddress *addr)
{
    const AddrRec *r = addrOf(addr);
    return r != nullptr ? int(r->family) : 0;
}

XUStatus addressToText(XUTcpExt *ext, const XUTcpAddress *addr, XUChar *buf, uint32_t *units)
{
    const AddrRec *r = addrOf(addr);
    if (ext == nullptr || r == nullptr || units == nullptr)
        return XU_ARGERROR;
    char text[INET6_ADDRSTRLEN];
    const void *src = r->family == TCP_AF_INET ? static_cast<const void *>(&r->u.in4.sin_addr)
                                               : static_cast<const void *>(&r->u.in6.sin6_addr);
    if (::inet_ntop(r->family == TCP_AF_INET ? AF_INET : AF_INET6, src, text, sizeof text) ==
        nullptr)
        return XU_ARGERROR;
    uint32_t len = uint32_t(std::strlen(text));
    uint32_t room = *units;
    *units = len;
    if (buf == nullptr || room < len)
        return XU_OUTFULL;
    for (uint32_t i = 0; i < len; ++i)
        buf[i] = static_cast<unsigned char>(text[i]);
    if (room > len)
        buf[len] = 0;
    return XU_OK;
}

XUChar *errorTextSlot(XUTcpExt *ext, XUPoolh pool, uint32_t error, XUJnlh)
{
    if (ext == nullptr || pool == nullptr)
        return nullptr;
    std::string t = errorText(error);
    auto *out = static_cast<XUChar *>(xumAlloc(pool, (t.size() + 1) * sizeof(XUChar), 0));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < t.size(); ++i)
        out[i] = static_cast<unsigned char>(t[i]);
    out[t.size()] = 0;
    return out;
}

XUStatus localHostName(XUTcpExt *ext, XUChar *buf, size_t units, int)
{
    if (ext == nullptr || buf == nullptr)
        return XU_ARGERROR;
    char name[256];
    if (::gethostname(name, sizeof name) != 0)
        return XU_FAILED;
    name[sizeof name - 1] = 0;
    size_t len = std::strlen(name);
    if (units < len + 1)
        return XU_OUTFULL;
    for (size_t i = 0; i <= len; ++i)
        buf[i] = static_cast<unsigned char>(name[i]);
    return XU_OK;
}

/* A named object: something a caller can hold and release by name. */
struct Named {
    XUGeneric generic;
    std::string name;
};
XUStatus namedDestroy(void *self)
{
    delete static_cast<Named *>(self);
    return XU_OK;
}
XUGeneric *objectByName(XUTcpExt *ext, const char *name)
{
    if (ext == nullptr || name == nullptr)
        return nullptr;
    auto *n = new (std::nothrow) Named{};
    if (n == nullptr)
        return nullptr;
    try {
        n->name = name;
    } catch (const std::bad_alloc &) {
        delete n;
        return nullptr;
    }
    n->generic.oven = XU_GENERIC_TAG;
    n->generic.name = n->name.c_str();
    n->generic.destroy = namedDestroy;
    return &n->generic;
}

XUTcpSelect *selectCreateSlot(XUTcpExt *ext, const void *, XUJnlh, const char *name)
{
    return ext != nullptr ? selectCreate(self(ext), name) : nullptr;
}

XUStatus eventRegister(XUTcpExt *ext, XUTcpSocket *s, uint32_t mask, XUEventh ev, int)
{
    Socket *so = asSocket(s);
    if (ext == nullptr || so == nullptr || ev == nullptr)
        return XU_ARGERROR;
    return so->events->bind(so, ev, mask, true);
}

XUStatus eventUnregister(XUTcpExt *ext, XUTcpSocket *s, uint32_t mask, int)
{
    Socket *so = asSocket(s);
    if (ext == nullptr || so == nullptr)
        return XU_ARGERROR;
    so->events->clear(so, mask, true);
    return XU_OK;
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuitcp pool", sizeof(XUTcpExt), getVersion, realDestroy, nullptr, 0,
};

/* The instance lives in the pool; its C++ members are built in place and
 * torn down here, before the pool goes. */
XUStatus realDestroy(void *ext)
{
    TcpExt *t = self(static_cast<XUTcpExt *>(ext));
    t->events->stop();
    tlsFreeContexts(t);
    XUExtBase saved = t->pub.base;
    t->~TcpExt();
    std::memcpy(ext, &saved, sizeof saved);
    return xuExtRelease(ext, &kDescriptor);
}

const XUExtDescriptor kAllocDescriptor = {
    "xuitcp pool", sizeof(TcpExt), getVersion, realDestroy, nullptr, 0,
};

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuitcp(XUHndlp handle,
                                                                      XUJnlh journal)
{
    void *mem = xuExtCreate(handle, journal, &kAllocDescriptor);
    if (mem == nullptr)
        return nullptr;
    XUExtBase base = *static_cast<XUExtBase *>(mem);
    TcpExt *t;
    try {
        t = new (mem) TcpExt();
        t->events = std::make_shared<Events>();
    } catch (const std::bad_alloc &) {
        xuExtRelease(mem, &kDescriptor);
        return nullptr;
    }
    t->pub.base = base;
    XUTcpExt &e = t->pub;
    e.tcpSockCreate = sockCreate;
    e.tcpGetAddressByName = getAddressByName;
    e.tcpAddressFamily = addressFamily;
    e.tcpAddressToText = addressToText;
    e.tcpErrorText = errorTextSlot;
    e.tcpLocalHostName = localHostName;
    e.tcpObjectByName = objectByName;
    e.tcpSelectCreate = selectCreateSlot;
    e.tcpEventRegister = eventRegister;
    e.tcpEventUnregister = eventUnregister;
    return t;
}

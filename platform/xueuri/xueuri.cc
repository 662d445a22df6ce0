/*
 * xueuri.cc - the "xueuri" extension: URI objects over the grammar of
 * uriparse.cc, handing their parts out as pooled texts.
 */
#include <cstring>
#include <new>

#include "gvutf.h"
#include "uriparse.h"
#include "xueuri.h"
#include "xuext.h"
#include "xum.h"
#include "xuversion.h"

// Puts an object interface of function pointers over the URI grammar. The entry point at the end
// creates the extension and sets its parse and compose slots; both turn UTF-16 into UTF-8, let
// uriparts do the work and pass the result to makeUri. The getters go from the public record back
// to the full object and copy a part into the caller's pool. Only the port can change after
// creation. Failures reach the caller as a status or a null pointer.
XU_VERSION_COMPONENTS("xucore", "xueuri");

namespace {

using uriparts::Parts;

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

/* The object handed out: the public record first. */
struct Uri {
    XUUri pub;
    Parts parts;
};

// Valid only for records made by makeUri, where pub lies at the start of a Uri. It does not test
// for null, so each caller checks u first.
Uri *self(XUUri *u) { return reinterpret_cast<Uri *>(u); }

/* UTF-16 text to UTF-8; nothing for an unpaired surrogate. */
std::optional<std::string> toUtf8(const XUChar *t, size_t units)
{
    // Tested before the pointer, so a null text of length 0 is an empty string and only a null
    // text with a length is an error. composeImpl relies on this for a missing path.
    if (units == 0)
        return std::string();
    if (t == nullptr)
        return std::nullopt;
    // The buffer gets its computed size first and is cut to the bytes really written below.
    std::string out(gvUtf8LenOfUtf16(t, units), '\0');
    size_t written = 0;
    XUStatus st = gvUtf16ToUtf8(t, units, reinterpret_cast<uint8_t *>(out.data()), out.size(),
                                nullptr, &written);
    if (st != XU_OK)
        return std::nullopt;
    out.resize(written);
    return out;
}

/* An ASCII text into the pool: XUChar (25) or bytes (20), zero-terminated. */
XUStatus handOut(const std::string &s, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    // Only bytes may be null, for callers that do not need the length.
    if (pool == nullptr || text == nullptr)
        return XU_ARGERROR;
    if (enc == NLSCEI_UTF16) {
        // One unit more for the terminator, which the reported size leaves out: "/p" takes 6 bytes
        // and reports 4.
        auto *out = static_cast<XUChar *>(xumAlloc(pool, (s.size() + 1) * sizeof(XUChar), 0));
        if (out == nullptr)
            return XU_NOMEM;
        // One byte becomes one unit, which is right only because the parts hold nothing but ASCII
        // after escaping.
        for (size_t i = 0; i < s.size(); ++i)
            out[i] = static_cast<unsigned char>(s[i]);
        out[s.size()] = 0;
        *text = out;
        if (bytes != nullptr)
            *bytes = s.size() * sizeof(XUChar);
        return XU_OK;
    }
    if (enc == NLSCEI_UTF8) {
        auto *out = static_cast<char *>(xumAlloc(pool, s.size() + 1, 0));
        if (out == nullptr)
            return XU_NOMEM;
        std::memcpy(out, s.data(), s.size());
        out[s.size()] = 0;
        *text = out;
        if (bytes != nullptr)
            *bytes = s.size();
        return XU_OK;
    }
    return XU_ARGERROR;
}

XUStatus getText(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    // The text is put together anew at each call, so it shows a port set in the meantime.
    return u == nullptr ? XU_ARGERROR : handOut(uriparts::text(self(u)->parts), pool, enc, text, bytes);
}
XUStatus getPath(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    // Gives the path together with "?" and the query, as a request line needs it; the query alone
    // comes from getQuery.
    return u == nullptr ? XU_ARGERROR : handOut(uriparts::target(self(u)->parts), pool, enc, text, bytes);
}
XUStatus getHost(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u == nullptr ? XU_ARGERROR : handOut(self(u)->parts.host, pool, enc, text, bytes);
}
XUStatus optionalPart(const std::optional<std::string> &part, XUPoolh pool, NLScei enc,
                      void **text, size_t *bytes)
{
    return part ? handOut(*part, pool, enc, text, bytes) : XU_NOTFOUND;
}
XUStatus getQuery(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u == nullptr ? XU_ARGERROR : optionalPart(self(u)->parts.query, pool, enc, text, bytes);
}
XUStatus getFragment(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u == nullptr ? XU_ARGERROR
                        : optionalPart(self(u)->parts.fragment, pool, enc, text, bytes);
}
XUStatus getUserInfo(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u == nullptr ? XU_ARGERROR
                        : optionalPart(self(u)->parts.userInfo, pool, enc, text, bytes);
}
XUStatus getSchemeName(XUUri *u, XUPoolh pool, NLScei enc, void **text, size_t *bytes)
{
    return u == nullptr ? XU_ARGERROR : handOut(self(u)->parts.scheme, pool, enc, text, bytes);
}
// Reports the port in force, so an unset port reads as the default of the scheme, or as 0 when the
// scheme has none.
uint32_t getPort(XUUri *u) { return u == nullptr ? 0 : uriparts::effectivePort(self(u)->parts); }
XUStatus setPort(XUUri *u, uint32_t port)
{
    if (u == nullptr || port > 65535)
        return XU_ARGERROR;
    // 0 is a valid value and brings back the default port of the scheme.
    self(u)->parts.port = port;
    return XU_OK;
}
int getScheme(XUUri *u) { return u == nullptr ? XUURI_SCHEME_OTHER : self(u)->parts.code; }

XUStatus uriDestroyImpl(void *u)
{
    // The delete must go through Uri, not XUUri, so that the strings in parts are freed too. Texts
    // handed out earlier are copies in their pools and are not touched.
    delete static_cast<Uri *>(u);
    return XU_OK;
}

XUUri *makeUri(Parts &&parts)
{
    auto *u = new (std::nothrow) Uri{};
    if (u == nullptr)
        return nullptr;
    u->parts = std::move(parts);
    XUUri &p = u->pub;
    p.generic.oven = XU_GENERIC_TAG;
    p.generic.name = "XUUri";
    p.generic.destroy = uriDestroyImpl;
    p.uriGetText = getText;
    p.uriGetPath = getPath;
    p.uriGetHost = getHost;
    p.uriGetQuery = getQuery;
    p.uriGetFragment = getFragment;
    p.uriGetUserInfo = getUserInfo;
    p.uriGetSchemeName = getSchemeName;
    p.uriGetPort = getPort;
    p.uriSetPort = setPort;
    p.uriGetScheme = getScheme;
    return &u->pub;
}

XUUri *parseImpl(XUUriExt *ext, const XUChar *text, size_t units, XUJnlh)
{
    if (ext == nullptr || text == nullptr || units == 0)
        return nullptr;
    // Strings and vectors can throw when memory runs out. The exception is turned into a null
    // result here, so the caller cannot tell it from a malformed text.
    try {
        std::optional<std::string> s = toUtf8(text, units);
        if (!s)
            return nullptr;
        std::optional<Parts> p = uriparts::parse(*s);
        return p ? makeUri(std::move(*p)) : nullptr;
    } catch (const std::exception &) {
        return nullptr;
    }
}

XUUri *composeImpl(XUUriExt *ext, int scheme, uint32_t port, const XUChar *host, size_t hostUnits,
                   const XUChar *path, size_t pathUnits, const XUChar *query, size_t queryUnits,
                   const XUChar *fragment, size_t fragmentUnits, NLScei encoding, XUJnlh)
{
    if (ext == nullptr || encoding != NLSCEI_UTF16 || host == nullptr || hostUnits == 0)
        return nullptr;
    try {
        std::optional<std::string> h = toUtf8(host, hostUnits);
        // A null path counts as empty whatever its length says, and later becomes "/".
        std::optional<std::string> p = toUtf8(path, path != nullptr ? pathUnits : 0);
        std::optional<std::string> q, f;
        // The assignment inside the condition runs only for a query with content. Otherwise q
        // stays unset, so no "?" is written; a failed conversion ends the call.
        if (query != nullptr && queryUnits > 0 && !(q = toUtf8(query, queryUnits)))
            return nullptr;
        if (fragment != nullptr && fragmentUnits > 0 && !(f = toUtf8(fragment, fragmentUnits)))
            return nullptr;
        if (!h || !p)
            return nullptr;
        std::optional<Parts> parts = uriparts::compose(scheme, port, *h, *p, q, f);
        return parts ? makeUri(std::move(*parts)) : nullptr;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// Declared ahead because the descriptor holds the address of this function, while its body needs
// the descriptor.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xueuri pool", sizeof(XUUriExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xueuri(XUHndlp handle,
                                                                      XUJnlh journal)
{
    auto *ext = static_cast<XUUriExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    // The slots are set before the extension is returned, so a caller never sees it without them.
    ext->uriParse = parseImpl;
    ext->uriCompose = composeImpl;
    return ext;
}

/*
 * gsscontext.cc - the security contexts of "xucident" over GSSAPI: the
 * initiator side of an NTLM or Negotiate exchange, one token per step.
 *
 * The mechanism is chosen at the first step: a target name means Negotiate
 * (SPNEGO, Kerberos to that service), none means NTLM (the mechanism
 * installed as gss-ntlmssp). Status texts of the provider go to the logger
 * "App.xu.CIDENT" at debug level; tokens and passwords never do.
 */
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstring>
#include <new>
#include <string>

#include "cident_impl.h"
#include "gvnothrow.hh"
#include "gvutf.h"

namespace cident {

namespace {

// The mechanism is later recognised by the address of this object, not by its bytes, so
// Context::mech must point here and not to a copy. The length counts the bytes without the
// terminating zero.
gss_OID_desc kSpnegoOid = {6, const_cast<char *>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kNtlmOid = {10, const_cast<char *>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
/* NTLM carries the target only as information for the server; any
 * host-based name does. */
const char kNtlmTarget[] = "HTTP@localhost";

// State of one exchange. The context owns the GSSAPI handles and the output buffer until destroy
// releases them; inst and mech are only borrowed.
struct Context {
    XUSecContext pub; /* first: the caller holds a pointer to it */
    Instance *inst = nullptr;
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    // Stays empty when no password was set; GSSAPI then uses the default credentials of the
    // process.
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    gss_name_t target = GSS_C_NO_NAME;
    gss_OID mech = GSS_C_NO_OID;
    // The token last handed to the caller. It lives until the next step or destroy.
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    std::string account;
    std::string password;
    bool hasCredentials = false;
    // Set once the target name is imported. A failed import leaves it false, so the next step
    // chooses mechanism and target anew.
    bool started = false;
};

Context *self(XUSecContext *c) { return reinterpret_cast<Context *>(c); }

bool toUtf8(const XUChar *t, size_t units, std::string *out)
{
    // Sized for the whole result first, then cut to what was written. After a failure out may hold
    // part of the text, so a caller converting a password must wipe it.
    out->assign(gvUtf8LenOfUtf16(t, units), '\0');
    size_t written = 0;
    if (gvUtf16ToUtf8(t, units, reinterpret_cast<uint8_t *>(out->data()), out->size(), nullptr,
                      &written) != XU_OK)
        return false;
    out->resize(written);
    // Text with a zero character inside is refused even though it converted well.
    return out->find('\0') == std::string::npos;
}

// Writes through a volatile pointer, since the compiler could drop plain stores to memory that is
// not read again. The clear must come last: it sets the size that bounds the loop to zero.
void wipe(std::string *s)
{
    volatile char *p = s->data();
    for (size_t i = 0; i < s->size(); ++i)
        p[i] = 0;
    s->clear();
}

/* The provider's texts for a failure, major code first; they stop where
 * there is no more room for them. */
std::string providerTexts(Context *c, OM_uint32 major, OM_uint32 minor)
{
    std::string text;
    for (int kind = 0; kind < 2; ++kind) {
        OM_uint32 code = kind == 0 ? major : minor;
        // A minor code of zero adds no text of its own.
        if (kind == 1 && code == 0)
            break;
        OM_uint32 more = 0, ignored = 0;
        // One code can have several texts. The call keeps its position in more, which is zero
        // again after the last one; two texts come out as "first; second".
        do {
            gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
            if (gss_display_status(&ignored, code, kind == 0 ? GSS_C_GSS_CODE : GSS_C_MECH_CODE,
                                   kind == 0 ? GSS_C_NO_OID : c->mech, &more, &b) != 0)
                break;
            // Appending can run out of memory. Catching that here lets the buffer be released
            // below, and the texts gathered so far are still returned.
            XUStatus kept = gvNoThrow([&] {
                if (!text.empty())
                    text += "; ";
                text.append(static_cast<const char *>(b.value), b.length);
            });
            gss_release_buffer(&ignored, &b);
            if (kept != XU_OK)
                return text;
        } while (more != 0);
    }
    return text;
}

void logFailure(Context *c, const char *what, OM_uint32 major, OM_uint32 minor)
{
    // The level is tested before the texts are fetched, so a failure costs no provider calls
    // unless debug logging is on.
    Loggerp lg = c->inst != nullptr ? c->inst->logger : nullptr;
    if (lg == nullptr || !xuLogEnabled(lg, XU_LOG_DEBUG))
        return;
    std::string text = providerTexts(c, major, minor);
    XU_LOG_AT(lg, XU_LOG_DEBUG, u"%hs failed: %hs", what, text.c_str());
}

XUStatus statusOf(OM_uint32 major)
{
    // The macro keeps only the routine error field, so calling errors and informational bits in
    // the same code do not disturb the comparison.
    switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH:
        return XU_NOTSUPPORTED;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
        return XU_ARGERROR;
    default:
        return XU_FAILED;
    }
}

/* Kerberos names the realm after the user: "DOMAIN\user" becomes
 * "user@DOMAIN". NTLM takes either form. */
std::string principalFor(const std::string &account, bool kerberos)
{
    size_t bs = account.find('\\');
    // "CORP\ann" becomes "ann@CORP" for Kerberos. With nothing before or after the backslash, as
    // in "\ann" or "CORP\", the account is passed on unchanged.
    if (!kerberos || bs == std::string::npos || bs == 0 || bs + 1 == account.size())
        return account;
    return account.substr(bs + 1) + "@" + account.substr(0, bs);
}

// Needs c->mech, which start sets before calling it, both for the form of the name and for the
// mechanism the credentials are valid for.
XUStatus acquireWithPassword(Context *c)
{
    OM_uint32 minor = 0;
    std::string name;
    XUStatus built = gvNoThrow([&] { name = principalFor(c->account, c->mech == &kSpnegoOid); });
    if (built != XU_OK)
        return built;
    gss_buffer_desc nb = {name.size(), name.data()};
    gss_name_t user = GSS_C_NO_NAME;
    OM_uint32 major = gss_import_name(&minor, &nb, GSS_C_NT_USER_NAME, &user);
    if (GSS_ERROR(major)) {
        logFailure(c, "Importing the account name", major, minor);
        return statusOf(major);
    }
    gss_buffer_desc pw = {c->password.size(), c->password.data()};
    gss_OID_set_desc mechs = {1, c->mech};
    major = gss_acquire_cred_with_password(&minor, user, &pw, GSS_C_INDEFINITE, &mechs,
                                           GSS_C_INITIATE, &c->cred, nullptr, nullptr);
    // Releasing the name writes a minor code too. A separate variable keeps the one that
    // logFailure still has to report.
    OM_uint32 ignored = 0;
    // Released before the result is examined, so success and failure both free it.
    gss_release_name(&ignored, &user);
    if (GSS_ERROR(major)) {
        logFailure(c, "Acquiring credentials with a password", major, minor);
        return statusOf(major);
    }
    return XU_OK;
}

/* First step: the mechanism, the target and the credentials. */
XUStatus start(Context *c, const char *targetName)
{
    OM_uint32 minor = 0;
    // The choice holds for the whole exchange: later steps pass c->mech and c->target again and do
    // not look at targetName.
    c->mech = targetName != nullptr ? &kSpnegoOid : &kNtlmOid;
    const char *t = targetName != nullptr ? targetName : kNtlmTarget;
    gss_buffer_desc tb = {std::strlen(t), const_cast<char *>(t)};
    /* "HTTP@host" is host-based; "HTTP/host[@REALM]" a Kerberos principal. */
    gss_OID type = std::strchr(t, '/') != nullptr ? GSS_KRB5_NT_PRINCIPAL_NAME
                                                  : GSS_C_NT_HOSTBASED_SERVICE;
    OM_uint32 major = gss_import_name(&minor, &tb, type, &c->target);
    if (GSS_ERROR(major)) {
        logFailure(c, "Importing the target name", major, minor);
        return statusOf(major);
    }
    // From here on setCredentials is refused, even if acquiring the credentials below fails.
    c->started = true;
    if (c->hasCredentials) {
        XUStatus st = acquireWithPassword(c);
        // The password is needed only for this one call, so it is wiped before the status is
        // looked at, whatever the outcome.
        wipe(&c->password);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

XUStatus step(XUSecContext *pub, SecContextStepParms *parms, int)
{
    Context *c = self(pub);
    if (c == nullptr || parms == nullptr || parms->outToken == nullptr ||
        parms->outTokenLength == nullptr)
        return XU_ARGERROR;
    *parms->outToken = nullptr;
    *parms->outTokenLength = 0;
    OM_uint32 minor = 0;
    // Frees the token of the previous step, so the caller must have sent or copied it before
    // calling again.
    gss_release_buffer(&minor, &c->out);

    // A pointer with length zero, or a length without a pointer, counts as no token.
    bool haveInput = parms->inToken != nullptr && parms->inTokenLength != 0;
    if (!c->started) {
        XUStatus st = start(c, parms->targetName);
        if (st != XU_OK)
            return st;
    } else if (!haveInput) {
        return XU_ARGERROR; /* a later leg answers the peer's token */
    }
    gss_buffer_desc in = {haveInput ? static_cast<size_t>(parms->inTokenLength) : 0,
                          const_cast<void *>(parms->inToken)};
    // c->ctx goes in and out: empty on the first call, where the provider creates the context, and
    // the same handle on each later one.
    OM_uint32 major = gss_init_sec_context(&minor, c->cred, &c->ctx, c->target, c->mech,
                                           GSS_C_MUTUAL_FLAG, GSS_C_INDEFINITE,
                                           GSS_C_NO_CHANNEL_BINDINGS,
                                           haveInput ? &in : GSS_C_NO_BUFFER, nullptr, &c->out,
                                           nullptr, nullptr);
    // Only error bits count here; GSS_S_CONTINUE_NEEDED is no error and is handled below.
    if (GSS_ERROR(major)) {
        logFailure(c, haveInput ? "Answering the server's token" : "Starting the exchange", major,
                   minor);
        gss_release_buffer(&minor, &c->out);
        return statusOf(major);
    }
    *parms->outToken = c->out.value;
    *parms->outTokenLength = c->out.length;
    // The exchange is complete on this side, but outToken may still hold a last token that the
    // peer needs.
    if ((major & GSS_S_CONTINUE_NEEDED) == 0)
        return XU_OK;
    // The first leg without a server token gives XUCIDENT_CONTINUE_NEEDED; a leg that answered one
    // and expects another gives XUCIDENT_CONTINUING.
    return haveInput ? XUCIDENT_CONTINUING : XUCIDENT_CONTINUE_NEEDED;
}

XUStatus setCredentials(XUSecContext *pub, const XUChar *account, size_t accountUnits,
                        const XUChar *password, size_t passwordUnits)
{
    Context *c = self(pub);
    // May be called repeatedly, but only before the first step. A null password is accepted with
    // length zero and means an empty one.
    if (c == nullptr || c->started || account == nullptr || accountUnits == 0 ||
        (password == nullptr && passwordUnits != 0))
        return XU_ARGERROR;
    std::string a, p;
    // Both texts are converted into locals first, so a failure leaves credentials set earlier
    // untouched.
    if (!toUtf8(account, accountUnits, &a) || !toUtf8(password, passwordUnits, &p)) {
        wipe(&p);
        return XU_ARGERROR;
    }
    // The old password is overwritten before the assignment, which would otherwise release or hand
    // over its memory with the text still in it.
    wipe(&c->password);
    c->account = std::move(a);
    c->password = std::move(p);
    c->hasCredentials = true;
    return XU_OK;
}

XUStatus destroy(void *pub)
{
    Context *c = self(static_cast<XUSecContext *>(pub));
    if (c == nullptr)
        return XU_OK;
    OM_uint32 minor = 0;
    // The exchange may have stopped at any point, so each handle is released only if it was
    // obtained.
    if (c->ctx != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &c->ctx, GSS_C_NO_BUFFER);
    if (c->cred != GSS_C_NO_CREDENTIAL)
        gss_release_cred(&minor, &c->cred);
    if (c->target != GSS_C_NO_NAME)
        gss_release_name(&minor, &c->target);
    gss_release_buffer(&minor, &c->out);
    // Still holds the password if no step ever used it.
    wipe(&c->password);
    delete c;
    return XU_OK;
}

} // namespace

XUStatus createContext(XUCidentExt *ext, XUSecContext **out, int)
{
    // Cleared before the other checks, so the caller finds null after any failure.
    if (out != nullptr)
        *out = nullptr;
    if (ext == nullptr || out == nullptr)
        return XU_ARGERROR;
    auto *c = new (std::nothrow) Context;
    if (c == nullptr)
        return XU_NOMEM;
    // The public slots are the first member of Instance, which makes this cast valid. The pointer
    // is borrowed and used for logging, so the instance must outlive its contexts.
    c->inst = reinterpret_cast<Instance *>(ext);
    c->pub.generic.oven = XU_GENERIC_TAG;
    c->pub.generic.destroy = destroy;
    c->pub.secContextStep = step;
    // Converting the texts allocates and may throw, so this slot goes through the wrapper. step
    // needs none: it guards its own string building with gvNoThrow.
    c->pub.secContextSetCredentials = gvNoThrowSlot<setCredentials>;
    *out = &c->pub;
    return XU_OK;
}

} // namespace cident

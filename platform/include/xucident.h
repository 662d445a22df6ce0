/*
 * xucident.h - the security-context extension "xucident" (NTLM,
 * Negotiate/Kerberos token exchanges) over GSSAPI.
 *
 * A context picks its mechanism at its first step: with a target name it
 * speaks Negotiate (SPNEGO, Kerberos for the service the name gives), without
 * one NTLM. Credentials are the caller's when set with
 * secContextSetCredentials before the first step; otherwise the process
 * defaults (the Kerberos ticket cache, or the NTLM user file).
 *
 *   xucidentCreateContext (ext, &context, r) -> 0 and a new context, or a
 *       failure status (context set to NULL).
 *   xucidentServiceName (ext, service, host, &units, buf or NULL, jnl):
 *       the host-based service name "<service>@<host>" (for example
 *       "HTTP@www.example.com"). service and host NUL-terminated; units in:
 *       room of buf; out: the name's length. No buffer or too little room:
 *       XU_OUTFULL (0x803fe807) with the length needed, nothing written;
 *       otherwise 0 and the name, NUL-terminated when there is room for it.
 *   secContextStep (context, &parms, r): one leg of the exchange:
 *       0                         the exchange is complete on this side;
 *       XUCIDENT_CONTINUE_NEEDED  first leg made, the peer's answer is needed;
 *       XUCIDENT_CONTINUING       a peer token was answered and yet another
 *                                 leg follows;
 *       XU_NOTSUPPORTED           the mechanism is not installed;
 *       XU_ARGERROR / XU_NOMEM / XU_FAILED (the exchange failed: bad token,
 *                                 no credentials, unknown service...).
 *       The output token (owned by the context, valid until its next step or
 *       its destruction) through words 5 and 6; its length may be 0.
 *   secContextSetCredentials (context, account, units, password, units):
 *       use this account ("DOMAIN\user", "user@REALM" or "user") and
 *       password instead of the process defaults; only before the first
 *       step (XU_ARGERROR after it).
 *   destroy (context): the header's destroy (secContextDestroy).
 */
#ifndef XUCIDENT_H
#define XUCIDENT_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUCIDENT_CONTINUE_NEEDED ((XUStatus)0x887fc03e)
#define XUCIDENT_CONTINUING ((XUStatus)0x80bfd124) /* taken as continuing by callers */

/* Parameters of one step: ten pointer-sized words, zero unless listed. */
typedef struct SecContextStepParms {
    void *word0;
    const char *targetName;     /* 1: service name (narrow) or NULL */
    void *word2;
    const void *inToken;        /* 3: the peer's token or NULL */
    uint64_t inTokenLength;     /* 4 */
    void **outToken;            /* 5: where the context stores its token pointer */
    uint64_t *outTokenLength;   /* 6: where it stores the token's length */
    void *word7;
    void *outTokenStore;        /* 8: callers point word 5 here */
    uint64_t outLengthStore;    /* 9: and word 6 here */
} SecContextStepParms;
XU_STATIC_ASSERT(sizeof(SecContextStepParms) == 80, "step record is ten words");
XU_STATIC_ASSERT(offsetof(SecContextStepParms, outToken) == 40, "output pointer at word 5");

typedef struct XUSecContext XUSecContext;
struct XUSecContext {
    XUGeneric generic; /* destroy: secContextDestroy */
    XUStatus (*secContextStep)(XUSecContext *ctx, SecContextStepParms *parms, int r);
    XUStatus (*secContextSetCredentials)(XUSecContext *ctx, const XUChar *account,
                                         size_t accountUnits, const XUChar *password,
                                         size_t passwordUnits);
};

typedef struct XUCidentExt {
    XUExtBase base;
    XUStatus (*xucidentCreateContext)(struct XUCidentExt *ext, XUSecContext **ctx, int r);
    XUStatus (*xucidentServiceName)(struct XUCidentExt *ext, const XUChar *service,
                                    const XUChar *host, size_t *units, XUChar *buf, XUJnlh jnl);
} XUCidentExt;
XU_STATIC_ASSERT(offsetof(XUCidentExt, xucidentCreateContext) == 80, "slots follow the pool");

static inline XUStatus xucidentCreateContext(XUExtensionh ext, XUSecContext **ctx, int r)
{
    return ((XUCidentExt *)ext)->xucidentCreateContext((XUCidentExt *)ext, ctx, r);
}
static inline XUStatus xucidentServiceName(XUExtensionh ext, const XUChar *service,
                                           const XUChar *host, size_t *units, XUChar *buf,
                                           XUJnlh jnl)
{
    return ((XUCidentExt *)ext)->xucidentServiceName((XUCidentExt *)ext, service, host, units,
                                                     buf, jnl);
}
static inline XUStatus secContextStep(XUSecContext *ctx, SecContextStepParms *parms, int r)
{
    return ctx->secContextStep(ctx, parms, r);
}
static inline XUStatus secContextSetCredentials(XUSecContext *ctx, const XUChar *account,
                                                size_t accountUnits, const XUChar *password,
                                                size_t passwordUnits)
{
    return ctx->secContextSetCredentials(ctx, account, accountUnits, password, passwordUnits);
}
static inline XUStatus secContextDestroy(XUSecContext *ctx) { return ctx->generic.destroy(ctx); }

#ifdef __cplusplus
}
#endif

#endif /* XUCIDENT_H */

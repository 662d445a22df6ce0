/*
 * xueeam.h - the encryption extension "xueeam": encryption methods and
 * security contexts.
 *
 * Security contexts. eamCreateContext (ext, name, units, jnl) makes the
 * context of a named security package; "SSL" (case ignored) is the one
 * package: the TLS of the socket extension xuitcp. Its listParmNames gives
 * the names of the TLS settings xuitcp accepts (see xuitcp.h: CAFile,
 * CAPath, AddCAFile, CertFile, KeyFile, VerifyPeer, VerifyHost, ServerName,
 * MinProtocol, Ciphers), in that order, as NUL-terminated XUChar texts with
 * their lengths, owned by the context. Another name: NULL, and XU_NOTFOUND
 * is posted to jnl (severity 4) when one is given. eamReleaseContext (or the
 * context's destroy) frees it.
 *
 * Encryption methods. eeamMethodCreate / eam_method_get (ext, &name, jnl)
 * -> method or NULL. The one method is "aes" (case matters): AES in counter
 * mode, key of 16, 24 or 32 bytes, vector of 1 to 16 bytes zero-padded to
 * the first counter block; output as long as the input, and encrypting and
 * decrypting are the same operation. "QELProprietary" (case matters) is
 * AES-256-GCM keyed by an XUEamKeyRecord (kind 3; the key is HKDF-SHA256 of
 * the two words): a sealed text is 29 bytes longer than the plain one (a
 * format byte, a random nonce, the tag) and decrypting checks the tag
 * (XU_BADINPUT when it fails). Other names give NULL (XU_NOTSUPPORTED
 * posted to jnl when one is given). The method operations:
 *   eeamSetParameters (method, block, size): size 72 = XUEamKeyBlock (key
 *       and IV; other key or vector lengths are XU_ARGERROR), size 12 =
 *       XUEamKeyRecord (the one key of "QELProprietary"; not taken by "aes");
 *   eeamEncrypt / eam_encrypt (method, data, len, &out, &outLen), output
 *       owned by the method until its next call or release;
 *   eam_decrypt (method, data, len, &out, &outLen, &r, &r);
 *   eeamMethodRelease (ext, method).
 */
#ifndef XUEEAM_H
#define XUEEAM_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUEamName {
    const XUChar *name;
    size_t units;
} XUEamName;

/* Key and IV for eeamSetParameters (size 72). */
typedef struct XUEamKeyBlock {
    const void *key;     /* 0 */
    uint64_t keyBytes;   /* 8 */
    const void *iv;      /* 16 */
    uint64_t ivBytes;    /* 24 */
    uint64_t reserved32[2];
    uint32_t one;        /* 48: 1 */
    uint32_t reserved52;
    uint64_t reserved56[2];
} XUEamKeyBlock;
XU_STATIC_ASSERT(sizeof(XUEamKeyBlock) == 72, "key block is 72 bytes");
XU_STATIC_ASSERT(offsetof(XUEamKeyBlock, one) == 48, "flag at 48");

/* Key record for eam_set_key (size 12). */
typedef struct XUEamKeyRecord {
    uint32_t k1;
    uint32_t k2;
    uint32_t kind; /* 3 */
} XUEamKeyRecord;
XU_STATIC_ASSERT(sizeof(XUEamKeyRecord) == 12, "key record is 12 bytes");

typedef struct XUEamMethod XUEamMethod;
struct XUEamMethod {
    XUGeneric generic; /* destroy */
    XUStatus (*eeamSetParameters)(XUEamMethod *m, const void *block, size_t size);
    XUStatus (*eeamEncrypt)(XUEamMethod *m, const void *data, size_t len, void **out,
                            size_t *outLen);
    XUStatus (*eamDecrypt)(XUEamMethod *m, const void *data, size_t len, void **out,
                           size_t *outLen, uint64_t *r1, uint64_t *r2);
};

/* A setting name of a security package. */
typedef struct XUEamParmName {
    const XUChar *name; /* NUL-terminated */
    size_t units;
} XUEamParmName;

typedef struct XUEamContext XUEamContext;
struct XUEamContext {
    XUGeneric generic; /* destroy: eamReleaseContext */
    XUStatus (*listParmNames)(XUEamContext *ctx, const XUEamParmName **names, size_t *count);
};

typedef struct XUEamExt {
    XUExtBase base;
    XUEamMethod *(*eeamMethodCreate)(struct XUEamExt *ext, const XUEamName *name, XUJnlh jnl);
    XUStatus (*eeamMethodRelease)(struct XUEamExt *ext, XUEamMethod *method);
    XUEamContext *(*eamCreateContext)(struct XUEamExt *ext, const XUChar *name, size_t units,
                                      XUJnlh jnl);
} XUEamExt;
XU_STATIC_ASSERT(offsetof(XUEamExt, eeamMethodCreate) == 80, "slots follow the pool");

static inline XUEamMethod *eeamMethodCreate(XUExtensionh ext, const XUEamName *name, XUJnlh jnl)
{
    return ((XUEamExt *)ext)->eeamMethodCreate((XUEamExt *)ext, name, jnl);
}
#define eam_method_get eeamMethodCreate
static inline XUStatus eeamMethodRelease(XUExtensionh ext, XUEamMethod *method)
{
    return ((XUEamExt *)ext)->eeamMethodRelease((XUEamExt *)ext, method);
}
static inline XUStatus eeamSetParameters(XUEamMethod *m, const void *block, size_t size)
{
    return m->eeamSetParameters(m, block, size);
}
#define eam_set_key eeamSetParameters
static inline XUStatus eeamEncrypt(XUEamMethod *m, const void *data, size_t len, void **out,
                                   size_t *outLen)
{
    return m->eeamEncrypt(m, data, len, out, outLen);
}
#define eam_encrypt eeamEncrypt
static inline XUStatus eam_decrypt(XUEamMethod *m, const void *data, size_t len, void **out,
                                   size_t *outLen, uint64_t *r1, uint64_t *r2)
{
    return m->eamDecrypt(m, data, len, out, outLen, r1, r2);
}
static inline XUEamContext *eamCreateContext(XUExtensionh ext, const XUChar *name, size_t units,
                                             XUJnlh jnl)
{
    return ((XUEamExt *)ext)->eamCreateContext((XUEamExt *)ext, name, units, jnl);
}
static inline XUStatus listParmNames(XUEamContext *ctx, const XUEamParmName **names,
                                     size_t *count)
{
    return ctx->listParmNames(ctx, names, count);
}
static inline XUStatus eamReleaseContext(XUEamContext *ctx) { return ctx->generic.destroy(ctx); }

#ifdef __cplusplus
}
#endif

#endif /* XUEEAM_H */

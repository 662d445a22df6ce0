/*
 * k8s_impl.h - private map of the Kubernetes client.
 *
 * xuek8s.cc: the instance and context creation; k8sctxt.cc: the context's
 * object operations (create from a document, get, delete, config map keys);
 * k8s_job.cc: jobs; k8s_util.cc: the REST road, the reads of a parsed
 * reply, the checks of names and path parts, resource names of kinds, the
 * service account's files, placeholder replacement and whole-file reads.
 */
#ifndef K8S_IMPL_H
#define K8S_IMPL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "gvpooltext.h"
#include "log4qel.h"
#include "netagent.h"
#include "xuek8s.h"
#include "xuioe.h"
#include "xum.h"
#include "xustring.h"

#define K8S_LOG(logger_, level_, fmt_, ...) XU_LOG_AT(logger_, level_, fmt_, ##__VA_ARGS__)

namespace k8s {

constexpr uint32_t kUtf8 = NLSCEI_UTF8;
constexpr uint32_t kUtf16 = NLSCEI_UTF16;
/* The level of the client's own log texts. */
constexpr int kLevel = 3;

inline XUStringExtension *strExt(K8sContext *ctx)
{
    return static_cast<XUStringExtension *>(ctx->instance->xustring);
}
inline XUJsonExt *jsonExt(K8sContext *ctx)
{
    return static_cast<XUJsonExt *>(ctx->instance->xuejson);
}
inline NetAgentExt *netExt(K8sContext *ctx)
{
    return static_cast<NetAgentExt *>(ctx->instance->netagent);
}
inline Loggerp loggerOf(K8sContext *ctx) { return ctx->instance->logger; }
inline XUHndlp kernelOf(K8sContext *ctx) { return ctx->instance->exth.hndl; }
inline XUJnlh defaultJournal(K8sContext *ctx) { return ctx->instance->defaultJnl; }

/* ------------------------------------------------ instance and context */

K8sInstance *instanceCreate(XUHndlp handle, XUJnlh journal);
XUStatus createContext(K8sInstance *inst, const K8sContextParms *parms, K8sContext **ctx);
XUStatus createContextUtf8(K8sInstance *inst, const char *host, int32_t port, const char *ns,
                           XUBoolean local, XUJnlh journal, const char *name, K8sContext **ctx);
XUStatus contextDestroy(void *ctx);

/* ------------------------------------------------------- the REST road */

XUStatus restRequest(K8sContext *ctx, int method, XUPoolh pool, K8sRequest *req,
                     K8sDocument *body, XUJnlh journal, K8sHttpStatus *status,
                     XUJsonDocParser **outParser, XUJsonValue **outRoot);
XUStatus parseDocument(K8sContext *ctx, XUPoolh pool, K8sDocument *doc, XUJnlh journal,
                       XUJsonDocParser **parser, XUJsonValue **root);
/* The text at path as a pooled NUL-terminated copy in encoding 20 or 25;
 * a text already in *text is freed first. */
XUStatus jsonText(K8sContext *ctx, XUPoolh pool, Loggerp logger, int encoding,
                  XUJsonDocParser *parser, XUJsonValue *root, const XUChar *path, void **text);
XUStatus jsonInt(K8sContext *ctx, XUJsonDocParser *parser, XUJsonValue *root,
                 const XUChar *path, int64_t *out);

/* ------------------------------------------------- context operations */

XUStatus createFromDocument(K8sContext *ctx, XUPoolh pool, void *unused, K8sDocument *doc,
                            XUJnlh journal, K8sHttpStatus *status, XUJsonDocParser **outParser,
                            XUJsonValue **outRoot);
XUStatus deleteObject(K8sContext *ctx, XUPoolh pool, K8sRequest *req, XUJnlh journal,
                      K8sHttpStatus *status, XUJsonDocParser **outParser, XUJsonValue **outRoot);
XUStatus getObject(K8sContext *ctx, XUPoolh pool, K8sRequest *req, XUJnlh journal,
                   K8sHttpStatus *status, XUJsonDocParser **outParser, XUJsonValue **outRoot);
XUStatus readConfigMapKey(K8sContext *ctx, XUPoolh pool, int encoding, const void *name,
                          const void *key, void **value, size_t *length);

/* ---------------------------------------------------------------- jobs */

XUStatus launchJob(K8sContext *ctx, XUPoolh pool, const JobLaunchParms *parms,
                   XUDictionary *replacements, K8sJob **job);
XUStatus jobParseStatus(K8sJob *job);

/* -------------------------------------------------- templates and files */

XUStatus replacePlaceholders(K8sContext *ctx, XUPoolh pool, int encoding, const void *text,
                             size_t length, XUDictionary *values, XUU8String **out);
XUStatus readFile(K8sContext *ctx, XUPoolh pool, int encoding, const void *path,
                  size_t pathLength, void **text, size_t *byteLength);

/* The path of a file of the service-account folder (UTF-8). */
std::string serviceAccountFile(K8sContext *ctx, const char *file);

/* The bearer token for one request. XU_OK with the token, XU_NOTFOUND
 * without a token file, XU_ARGERROR for a token with control characters
 * (or empty), another status when the file cannot be read. */
XUStatus readToken(K8sContext *ctx, XUPoolh pool, std::string *token);

/* ---------------------------------------------------- names and paths */

/* A DNS-1123 subdomain (object names): at most 253 characters of lower-case
 * letters, digits, "-" and ".", starting and ending with a letter or digit,
 * each dot-separated label non-empty. */
bool isObjectName(const char *text, size_t length);
/* A DNS-1123 label (namespaces): at most 63 characters, no dots. */
bool isNamespaceName(const char *text, size_t length);
/* A group, version or resource: lower-case letters, digits, "-", "." (not
 * first or last), at most 253 characters, never "." or "..". */
bool isPathPart(const char *text, size_t length);
/* The resource of a kind: lower-cased and made plural (y to ies after a
 * consonant; s, x, z, ch and sh to es; else s). UTF-8 in and out. */
std::string resourceOfKind(const std::string &kind);

} // namespace k8s

#endif

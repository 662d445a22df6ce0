/*
 * consul.h - what the files of the Consul client share: the request record,
 * the request road, the logging helper and small text helpers.
 *
 * Internal to xuconsul (C++).
 */
#ifndef CONSUL_CONSUL_H
#define CONSUL_CONSUL_H

#include <cstddef>
#include <cstdint>

#include "gvmisc.h"
#include "gvunicode.h"
#include "log4qel.h"
#include "xuarray.h"
#include "xucjson.h"
#include "xuconsul.h"
#include "xudictionary.h"
#include "xuhttpc.h"
#include "xuinstanceext.h"
#include "xuinstjson.h"
#include "xum.h"
#include "xustring.h"

/* Level of every record but the factory's load failures. */
constexpr int kConsulLogLevel = XU_LOG_DEBUG;

/* A record at level 3 (or the given level) naming its module ("xuconsul",
 * "context", "key" or "service") and source line. fmt is XUChar text. */
void consulLogAt(Loggerp logger, int level, const char *module, const char *line,
                 const XUChar *fmt, ...);
#define CONSUL_LOG(logger_, module_, fmt_, ...)                                                  \
    consulLogAt((logger_), kConsulLogLevel, (module_), XU_LOG_STR(__LINE__), (fmt_),             \
                ##__VA_ARGS__)

/* One request's body: the response sink or the upload source. */
struct ConsulBody {
    ConsulInstance *instance; /* whose pool holds data */
    uint8_t *data;            /* response: bytes so far (instance pool); upload: the body */
    uint64_t size;            /* bytes in data */
    uint64_t index;           /* response: "X-Consul-Index", 0 when none came */
    uint64_t sent;            /* upload: bytes handed over so far */
    /* Response: the first failure a callback met. The HTTP client does not
     * stop on a header line's status, so the request returns it after the
     * exchange. */
    XUStatus failed;
    uint64_t limit;           /* response: most bytes taken in; 0: kConsulMaxReplyBytes */
    uint64_t capacity;        /* response: bytes allocated at data */
};

/* Reply bodies above this (or the context's setting) fail the request. */
constexpr uint64_t kConsulMaxReplyBytes = 64ull << 20;
/* A reply body over its limit. */
constexpr XUStatus kConsulReplyTooLarge = XU_TEXTTOOLONG;
/* What a request that the kernel asked to stop ends with. */
constexpr XUStatus kConsulStopped = XU_TIMEOUT;

/* How a name goes into the path: not at all, as one segment, or as a key
 * whose "/" separate segments. */
enum class ConsulSegment { none, one, key };

/* The request URL (instance pool, NUL-terminated): base URL, path, the
 * percent-encoded name, the token part, then "wait=Ns" and "index=N" when
 * not 0. NULL with *status XU_ARGERROR for a name that cannot be a path
 * (control characters, "." or "..", a key segment "." or ".."), XU_NOMEM. */
XUChar *consulBuildURL(ConsulContext *ctx, const XUChar *path, size_t pathUnits,
                       const XUChar *name, size_t nameUnits, ConsulSegment kind,
                       uint32_t waitSeconds, uint64_t index, XUStatus *status);

/* One request through a new HttpClient; method 1 GET, 4 PUT. It ends by
 * timeoutMs (0: no limit), and at once when the calling kernel thread is
 * asked to stop (kConsulStopped). The HTTP status is mapped: 200 XU_OK, 403
 * CONSUL_FORBIDDEN, 404 and 500 CONSUL_HTTP_FAILED, else XU_FAILED; a
 * callback's failure kept in the sink comes first. */
XUStatus consulHttpRequest(HttpcInstance *httpc, const XUChar *url, int method,
                           HeaderList *headers, ConsulBody *upload, ConsulBody *sink,
                           int *httpStatus, uint32_t timeoutMs);

/* The time limit of a request of the context: for a blocking query (an
 * index to wait past) the wait, a sixteenth of it (the agent's jitter) and
 * the margin; else the context's request time-out. */
uint32_t consulTimeoutMs(const ConsulContext *ctx, uint32_t waitSeconds, uint64_t index);

/* The callbacks of a request, exposed for the tests and the fuzz target. */
XUStatus consulOnHeader(void *sink, const XUChar *line, size_t length);
XUStatus consulOnData(void *sink, const void *bytes, size_t length);
XUStatus consulReadBody(void *upload, void *buffer, size_t *length);

/* Serialises a document and PUTs it to path (no name, no wait): a body
 * for a registration. CONSUL_HTTP_FAILED comes back as CONSUL_NOT_FOUND. */
XUStatus consulPutDocument(ConsulContext *ctx, const XUChar *path, size_t pathUnits,
                           XUCJsonDoc *doc);

/* Serialises a document and PUTs it to the service registration. */
XUStatus consulPutServiceRegister(ConsulContext *ctx, XUCJsonDoc *doc);

/* A GET of path + name whose reply is a JSON array: the parsed reply in
 * *reply (may be NULL: only the status), the agent's index in *index (may
 * be NULL). notFound replaces CONSUL_HTTP_FAILED; an empty array gives it
 * too. */
XUStatus consulGetArray(ConsulContext *ctx, const XUChar *path, size_t pathUnits,
                        const XUChar *name, size_t nameUnits, ConsulSegment kind,
                        uint32_t waitSeconds, uint64_t *index, XUStatus notFound, XUArray **reply);

/* Reads an agent's array reply: notFound for "[]" or an empty array,
 * XU_BADINPUT when it is JSON but no array, the reader's status when it is
 * no JSON; else the array in *reply (may be NULL: only the status). */
XUStatus consulParseArray(ConsulInstance *inst, const ConsulBody *sink, XUStatus notFound,
                          XUArray **reply);

/* The value of the first entry of a key read's reply, from pool: the UTF-8
 * text its "Value" member holds in Base64; empty for null or no member. */
XUStatus consulDecodeKeyEntry(ConsulInstance *inst, XUArray *reply, XUPoolh pool, XUChar **value,
                              uint64_t *valueLength);

/* The key-value read with the full 64-bit index. */
XUStatus consulReadKey(ConsulContext *ctx, const XUChar *key, uint64_t keyLength, XUPoolh pool,
                       uint32_t waitSeconds, XUChar **value, uint64_t *valueLength,
                       uint64_t *index);

/* The instance: the logger, the pool "XUConsul Pool" and the loaded
 * extensions; NULL when one of them cannot be had (a failed load is logged
 * at level 6). */
ConsulInstance *consulInstanceCreate(XUHndlp handle);

/* Context operations defined in the other files. */
XUStatus consulRegisterService(ConsulContext *ctx, const ConsulServiceParms *parms);
XUStatus consulDeregisterService(ConsulContext *ctx, const XUChar *id, uint64_t length);
XUStatus consulRegisterCheck(ConsulContext *ctx, const ConsulCheckParms *parms);
XUStatus consulDeregisterCheck(ConsulContext *ctx, const XUChar *id, uint64_t length);
XUStatus consulGetCatalogService(ConsulContext *ctx, const XUChar *service, uint64_t length,
                                 void **entry);
XUStatus consulGetHealthChecks(ConsulContext *ctx, const XUChar *service, uint64_t length,
                               void **checks);
XUStatus consulGetKeyValue(ConsulContext *ctx, const XUChar *key, uint64_t keyLength,
                           XUPoolh pool, uint32_t waitSeconds, XUChar **value,
                           uint64_t *valueLength, uint32_t *index);
XUStatus consulCreateKeyWatch(ConsulContext *ctx, const XUChar *key, uint64_t keyLength,
                              consulKeyChangeFunc callback, const ConsulKeyWatchParms *parms,
                              ConsulKeyWatch **watch);
XUStatus consulGetService(ConsulContext *ctx, const XUChar *name, uint64_t length,
                          XUBoolean create, ConsulService **service);
XUStatus consulCreateContext(ConsulInstance *inst, const ConsulContextParms *parms,
                             ConsulContext **context);

/* One setting: the kernel option of that name, else the environment
 * variable (instance pool, NUL-terminated; NULL when defined and empty).
 * XU_OPTUNDEFINED when neither exists. */
XUStatus consulReadSetting(ConsulInstance *inst, const XUChar *name, size_t units, XUChar **value,
                           size_t *valueLength);

/* Units of a counted text, where 0 means NUL-terminated. */
size_t consulUnits(const XUChar *text, uint64_t length);

/* A NUL-terminated copy of units units in pool, or NULL. */
XUChar *consulCopyText(XUPoolh pool, const XUChar *text, size_t units);

/* The extensions of an instance, typed. */
inline XUStringExtension *consulStrings(ConsulInstance *i)
{
    return static_cast<XUStringExtension *>(i->xustring);
}
inline XUDictionaryExt *consulDicts(ConsulInstance *i)
{
    return static_cast<XUDictionaryExt *>(i->xudictionary);
}
inline XUArrayExt *consulArrays(ConsulInstance *i) { return static_cast<XUArrayExt *>(i->xuarray); }
inline XUInstanceExt *consulValues(ConsulInstance *i)
{
    return static_cast<XUInstanceExt *>(i->xuinstance);
}
inline XUCJsonExt *consulJsonDocs(ConsulInstance *i) { return static_cast<XUCJsonExt *>(i->xucjson); }
inline XUInstJsonExt *consulJsonReader(ConsulInstance *i)
{
    return static_cast<XUInstJsonExt *>(i->xuinstjson);
}
inline HttpcInstance *consulHttp(ConsulInstance *i) { return static_cast<HttpcInstance *>(i->xuhttpc); }

#endif

/*
 * xuhttpc.h - the HTTP client extension's public interface.
 *
 * Other extensions load "xuhttpc" and reach everything through the instance
 * the factory returns: clients, header lists, cookie jars, connection and
 * DNS caches, step handles and reason phrases. This header holds the
 * instance record, the callable slots of the objects it hands out, the
 * HTTPOPT_ option codes, the HTTPINFO_ query codes, the HTTPSTATE_ request
 * states and the client's status codes (family 0x80bf....).
 *
 * Ownership: every object the instance hands out is released by its owner
 * through its destroy slot before the instance goes. A client owns its own
 * pool; header lists live in the instance's pool.
 *
 * Plain C.
 */
#ifndef XUHTTPC_H
#define XUHTTPC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "xu.h"
#include "log4qel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ objects */

typedef struct HttpcInstance HttpcInstance;
typedef struct HttpClient HttpClient;
typedef struct HeaderList HeaderList;
typedef struct CookieJar CookieJar;
typedef struct ConnCache ConnCache;
typedef struct DNSCache DNSCache;
typedef struct StepHandle StepHandle;

/* ---------------------------------------------------------- callbacks */

/* A response header line, one call per line and once for the blank line
 * that ends the block. length counts characters after HTTPOPT_ON_HEADER,
 * bytes after HTTPOPT_HEADER_FUNC; with HTTPOPT_HEADER_ENCODING the text is
 * in that encoding. A nonzero result for the blank line ends the request. */
typedef XUStatus (*onHeaderFunc)(void *userData, const XUChar *line, size_t length);
/* Response body bytes; (NULL, 0) marks the end of the body. A nonzero result
 * ends the request with that status. */
typedef XUStatus (*httpcDataFunc)(void *userData, const void *bytes, size_t length);
/* Upload: fill buffer with up to *length bytes, store the count in *length;
 * 0 = more follows, HTTPC_END_OF_DATA = this is the last piece. */
typedef XUStatus (*httpcReadFunc)(void *userData, void *buffer, size_t *length);
/* Upload without copying: point *data at the next piece and store its size. */
typedef XUStatus (*httpcReadFunc2)(void *userData, const void **data, size_t *length);
/* Traffic for a debug view: kind 0..4 (HTTPC_DEBUG_*). */
typedef void (*httpcDebugFunc)(void *userData, int kind, const void *bytes, size_t length);
/* Asked for the value of each header named with HTTPOPT_PROMPT_HEADERS; a
 * value left NULL adds nothing. */
typedef XUStatus (*httpcHeaderPromptFunc)(void *userData, const XUChar *name, size_t nameLength,
                                          const XUChar **value, size_t *valueLength);
/* Asked for each TLS setting name the security package lists. The name is
 * XUChar text (units) unless HTTPOPT_SSLPARMS_ENCODING names an encoding,
 * then bytes of it; the value comes back in the same form. A nonzero result
 * skips the name. */
typedef XUStatus (*httpcSslParmsFunc)(void *userData, const void *name, size_t nameLength,
                                      const void **value, size_t *valueLength);

/* Debug kinds and the HTTPOPT_DEBUG_MASK bit that enables each. */
#define HTTPC_DEBUG_TEXT 0            /* bit 0x1 */
#define HTTPC_DEBUG_HEADER_IN 1       /* bit 0x4: a response header line as received */
#define HTTPC_DEBUG_HEADER_OUT 2      /* bit 0x2: request header bytes as written */
#define HTTPC_DEBUG_DATA_IN 3         /* bit 0x10: response body bytes as delivered */
#define HTTPC_DEBUG_DATA_OUT 4        /* bit 0x8: request body bytes as written */

/* ----------------------------------------------------------- instance */

/* The instance the factory xuhttpc returns. */
struct HttpcInstance {
    XUExtHeader header; /* oven left 0; realDestroy = httpcDestroy */
    HttpClient *(*httpcCreateClient)(HttpcInstance *inst, XUJnlh jnl);
    CookieJar *(*httpcCreateCookieJar)(HttpcInstance *inst, const XUChar *name, XUJnlh jnl);
    HeaderList *(*httpcCreateHeaderList)(HttpcInstance *inst, XUJnlh jnl);
    /* Reason phrase of an HTTP status from the caller's pool (caller frees), or NULL. */
    XUChar *(*httpcReasonPhrase)(HttpcInstance *inst, XUPoolh pool, int status);
    /* *chars: capacity in units on entry, the name's length on return. */
    XUStatus (*httpcGetLocaleName)(HttpcInstance *inst, const XUChar *locale, XUChar *buffer,
                                   size_t *chars);
    ConnCache *(*ConnCacheCreate)(HttpcInstance *inst, XUJnlh jnl);
    StepHandle *(*httpcCreateStep)(HttpcInstance *inst, XUJnlh jnl);
    DNSCache *(*httpcCreateSharedDNSCache)(HttpcInstance *inst, XUJnlh jnl);
    XUHndlp kernel;
    XUPoolh pool;                  /* the instance's pool; header lists come from it */
    XUTrackerh connCacheTracker;   /* "ConnCache" */
    uint32_t connCounter;          /* advanced atomically by httpcNextConnId */
    uint32_t reserved;
    XUExtensionh perfExt;          /* xuperf */
    XUExtensionh tcpExt;           /* xuitcp */
    XUExtensionh uriExt;           /* xueuri */
    XUExtensionh stringExt;        /* xustring */
    XUExtensionh tzExt;            /* xuetz */
    XUNls *nls;                    /* the kernel's, not owned */
    XUExtensionh identExt;         /* xucident, NULL when it did not load */
    XUExtensionh eamExt;           /* xueeam, NULL when it did not load */
};

/* The factory export. A NULL journal means the kernel's default journal. */
HttpcInstance *xuhttpc(XUHndlp handle, XUJnlh journal);

/* ------------------------------------------------------------- client */

/* The callable slots at the start of every HttpClient. */
typedef struct HttpClientOps {
    XUGeneric generic; /* oven XU_GENERIC_TAG; destroy = httpcDestroyClient */
    XUStatus (*httpcSetOptArgs)(HttpClient *client, uint32_t code, ...);
    XUStatus (*httpcSetOpt)(HttpClient *client, uint32_t code, const void *value);
    XUStatus (*httpcGetInfoArgs)(HttpClient *client, int32_t code, ...);
    /* args points at pointer-sized slots; the first holds the result pointer. */
    XUStatus (*httpcGetInfo)(HttpClient *client, int32_t code, void *const *args);
    XUStatus (*execute)(HttpClient *client);
} HttpClientOps;

static inline const HttpClientOps *httpcOps(const HttpClient *c)
{
    return (const HttpClientOps *)(const void *)c;
}
static inline XUStatus httpcClientDestroy(HttpClient *c)
{
    return httpcOps(c)->generic.destroy(c);
}
static inline XUStatus httpcClientExecute(HttpClient *c) { return httpcOps(c)->execute(c); }

/* ------------------------------------------------- other object slots */

/* HeaderList begins with these slots (its record is the header module's). */
typedef struct HeaderListOps {
    XUGeneric generic; /* destroy = headerListDestroy */
    XUStatus (*headerListAdd)(HeaderList *list, const XUChar *line);
    XUStatus (*headerListAddN)(HeaderList *list, const XUChar *text, uint64_t length);
    XUStatus (*headerListAddF)(HeaderList *list, const XUChar *format, ...);
    XUStatus (*headerListAddV)(HeaderList *list, const XUChar *format, va_list args);
    XUStatus (*headerListClear)(HeaderList *list);
} HeaderListOps;

typedef struct CookieJarOps {
    XUGeneric generic; /* destroy = cookieJarDestroy */
    XUStatus (*cookieJarClear)(CookieJar *jar);
} CookieJarOps;

typedef struct ConnCacheOps {
    XUGeneric generic; /* destroy = ConnCacheDestroy */
    XUStatus (*purge)(ConnCache *cache, uint32_t flags, void *arg);
} ConnCacheOps;

typedef struct DNSCacheOps {
    XUGeneric generic; /* destroy = DNSCacheDestroy */
} DNSCacheOps;

typedef struct StepHandleOps {
    XUGeneric generic; /* destroy = httpcStepDestroy */
    XUStatus (*httpcStepSetClient)(StepHandle *step, HttpClient *client);
    HttpClient *(*httpcStepGetClient)(StepHandle *step);
    XUStatus (*executeStep)(StepHandle *step);
    /* One pass of the request; *done (may be NULL) = 1 once it is over. */
    XUStatus (*httpcStepRun)(StepHandle *step, uint8_t *done);
    /* *length: room on entry, bytes placed on return; HTTPC_END_OF_DATA
     * comes with the last bytes of the body or after them. */
    XUStatus (*httpcStepRead)(StepHandle *step, void *buffer, size_t *length);
    /* Sends the bytes before it returns; (NULL, 0) ends a chunked body. */
    XUStatus (*httpcStepWrite)(StepHandle *step, const void *data, size_t length);
    XUStatus (*httpcStepFinish)(StepHandle *step);
} StepHandleOps;

/* ------------------------------------------------------ option codes */

#define HTTPOPT_URL 100                       /* XUChar text or NULL */
#define HTTPOPT_PROXY 101                     /* XUChar text or NULL */
#define HTTPOPT_PORT 102                      /* i32 */
#define HTTPOPT_PROXY_PORT 103                /* i32 */
#define HTTPOPT_URI 104                       /* parsed URI, the caller's */
#define HTTPOPT_PROXY_URI 105                 /* parsed URI, the caller's */
#define HTTPOPT_URL_UTF8 106                  /* session-encoded text or NULL */
#define HTTPOPT_FOLLOW_LOCATION 200           /* i32, low byte */
#define HTTPOPT_MAX_REDIRECTS 201             /* i32, -1 no limit */
#define HTTPOPT_METHOD 202                    /* i32 HttpMethodCode */
#define HTTPOPT_METHOD_STRING 203             /* XUChar text */
#define HTTPOPT_CONTENT_DECODING 204          /* i32; 0 delivers coded bodies raw */
#define HTTPOPT_TRANSFER_DECODING 205         /* i32; 0 keeps chunk framing */
#define HTTPOPT_CUSTOM_HEADERS 206            /* XUChar text of lines or NULL */
#define HTTPOPT_COOKIE 207                    /* XUChar text */
#define HTTPOPT_COOKIE_JAR 208                /* CookieJar or NULL */
#define HTTPOPT_HEADER_LIST 209               /* HeaderList or NULL */
#define HTTPOPT_EXPECT_100_CONTINUE 210       /* i32: 0 default, 1 always, -1 never */
#define HTTPOPT_CONNECTION_CACHE 211          /* ConnCache or NULL */
#define HTTPOPT_NO_CONNECTION_CACHE 212       /* u8 */
#define HTTPOPT_IP_RESOLVE 300                /* i32 */
#define HTTPOPT_SSL_ALGORITHM 301             /* XUChar text */
#define HTTPOPT_TIMEOUT 302                   /* u32 seconds */
#define HTTPOPT_TIMEOUT_MS 303                /* u32 milliseconds, 0 no limit */
#define HTTPOPT_JNL 304                       /* journal or NULL */
#define HTTPOPT_RESET 305                     /* no value */
#define HTTPOPT_SHARED_DNS_CACHE 306          /* DNSCache or NULL */
#define HTTPOPT_DNS_CACHE_TIMEOUT 307         /* i32 seconds, 0 disables */
#define HTTPOPT_FAVOR_CONNECTED_ADDRESS 308   /* u8 */
#define HTTPOPT_ON_HEADER 400                 /* onHeaderFunc, lengths in characters */
#define HTTPOPT_HEADER_USERDATA 401
#define HTTPOPT_DATA_FUNC 402                 /* httpcDataFunc */
#define HTTPOPT_DATA_USERDATA 403
#define HTTPOPT_READ_FUNC 404                 /* httpcReadFunc */
#define HTTPOPT_READ_USERDATA 405
#define HTTPOPT_HEADER_FUNC 406               /* onHeaderFunc, lengths in bytes */
#define HTTPOPT_READ_FUNC2 407                /* httpcReadFunc2 */
#define HTTPOPT_DEBUG_FUNC 408                /* httpcDebugFunc */
#define HTTPOPT_DEBUG_USERDATA 409
#define HTTPOPT_DEBUG_MASK 410                /* u32 */
#define HTTPOPT_SSLPARMS_FUNC 411             /* httpcSslParmsFunc */
#define HTTPOPT_SSLPARMS_USERDATA 412
#define HTTPOPT_SSLPARMS_ENCODING 413         /* i32 */
#define HTTPOPT_HEADER_PROMPT_FUNC 414        /* httpcHeaderPromptFunc */
#define HTTPOPT_HEADER_PROMPT_USERDATA 415
#define HTTPOPT_PROMPT_HEADERS 416            /* XUChar header name or NULL */
#define HTTPOPT_HEADER_EOL 450                /* u8 */
#define HTTPOPT_HEADER_ENCODING 451           /* i32 encoding */
#define HTTPOPT_IGNORE_BODY_ON_300 452        /* u8 */
#define HTTPOPT_USERPWD 500                   /* XUChar "user:password" or NULL */
#define HTTPOPT_PROXY_USERPWD 501
#define HTTPOPT_USERNAME 502
#define HTTPOPT_PASSWORD 503
#define HTTPOPT_PROXY_USERNAME 504
#define HTTPOPT_PROXY_PASSWORD 505
#define HTTPOPT_HOST_AUTH_MASK 506            /* u32 HTTPAUTH_ bits */
#define HTTPOPT_PROXY_AUTH_MASK 507           /* u32 */
#define HTTPOPT_PREFER_BASIC 508              /* u8 */
#define HTTPOPT_OAUTH_BEARER 509              /* XUChar text or NULL */
#define HTTPOPT_OAUTH_BEARER_UTF8 510         /* byte text or NULL */
#define HTTPOPT_SEC_PACKAGE_LIST 511          /* XUChar text or NULL */
#define HTTPOPT_DATA_SIZE 600                 /* i32, -1 chunked */
#define HTTPOPT_DATA_SIZE64 601               /* i64, -1 chunked */
#define HTTPOPT_UPLOAD 602                    /* i32 */
#define HTTPOPT_BLOCKING 603                  /* u8 */
#define HTTPOPT_UPLOAD_DATA 604               /* pointer to dataSize bytes */
#define HTTPOPT_WAIT_MODE 700                 /* i32, low byte */

/* Authentication scheme bits. */
#define HTTPAUTH_BASIC 1u
#define HTTPAUTH_DIGEST 2u
#define HTTPAUTH_NEGOTIATE 4u
#define HTTPAUTH_NTLM 8u

/* Method codes (HttpMethodCode, 0 OPTIONS .. 16 PATCH, 17 a raw method
 * text) are listed with the method table in the client's headers.h. */

/* ------------------------------------------------------- info codes */

#define HTTPINFO_URL 100                /* XUChar * copy */
#define HTTPINFO_EFFECTIVE_URL 101      /* XUChar * copy */
#define HTTPINFO_REDIRECT_URL 102       /* XUChar * */
#define HTTPINFO_BYTES_SENT 103         /* i64 */
#define HTTPINFO_STATUS_CODE 200        /* i32 */
#define HTTPINFO_CONTENT_TYPE 201       /* XUChar * copy */
#define HTTPINFO_STATUS_TEXT 202        /* XUChar * copy */
#define HTTPINFO_METHOD 203             /* XUChar *, not a copy */
#define HTTPINFO_REQUEST_HEADERS 204    /* XUChar * copy */
#define HTTPINFO_CONTENT_LENGTH 205     /* i64 */
#define HTTPINFO_STATE_HISTORY 300      /* none: writes the history to the debug log */

/* ---------------------------------------------------- request states */

#define HTTPSTATE_START 0
#define HTTPSTATE_INIT 1
#define HTTPSTATE_BEGIN 2
#define HTTPSTATE_CONNECT_PENDING 3
#define HTTPSTATE_PRE_CONNECT 4
#define HTTPSTATE_CONNECT 5
#define HTTPSTATE_CONNECT_WAIT 6
#define HTTPSTATE_CONNECT_RETRY 7
#define HTTPSTATE_CONNECT_NEXT 8
#define HTTPSTATE_CONNECT_DONE 9
#define HTTPSTATE_CONNECT_FAIL 10
#define HTTPSTATE_RESOLVING 11
#define HTTPSTATE_BUILD_HEADER 12
#define HTTPSTATE_SEND_HEADER 13
#define HTTPSTATE_SEND_BODY 14
#define HTTPSTATE_PRE_READ 15
#define HTTPSTATE_READ 16
#define HTTPSTATE_READ_WAIT 17
#define HTTPSTATE_RESPONSE_COMPLETE 18
#define HTTPSTATE_WRITE 19
#define HTTPSTATE_EXEC_DONE 20
#define HTTPSTATE_WAIT_PERFORM 21
#define HTTPSTATE_PERFORM 22
#define HTTPSTATE_CONNECT_HTTPS 23
#define HTTPSTATE_ESTABLISH_SSL 24
#define HTTPSTATE_CONTINUE_SSL 25
#define HTTPSTATE_TUNNEL_CONNECT 26
#define HTTPSTATE_RETRY 27
#define HTTPSTATE_100CONTINUE 28
#define HTTPSTATE_EXPECT_100_CONT 29
#define HTTPSTATE_EXPECT_100_CONT_WAIT 30
#define HTTPSTATE_AUTH 31
#define HTTPSTATE_AUTH_BEGIN 32
#define HTTPSTATE_AUTH_CONTINUE 33
#define HTTPSTATE_AUTH_FAIL 34
#define HTTPSTATE_COMPLETE 35
#define HTTPSTATE_DONE 36
#define HTTPSTATE_WRITE_WAIT 37
#define HTTPSTATE_UNKNOWN 38
#define HTTPSTATE_COUNT 38

/* ------------------------------------------------------- status codes */

#define HTTPC_BAD_CHUNK ((XUStatus)0x80bfc847)            /* malformed chunked body */
#define HTTPC_NO_LOCATION ((XUStatus)0x80bfc849)          /* redirect without Location */
#define HTTPC_BUSY ((XUStatus)0x80bfc84c)                 /* the client is held elsewhere */
#define HTTPC_BAD_LOCATION ((XUStatus)0x80bfc850)         /* Location is not a URI */
#define HTTPC_CONNECT_FAILED ((XUStatus)0x80bfc852)       /* no address could be connected */
#define HTTPC_NO_SOCKET ((XUStatus)0x80bfc854)            /* socket cannot be created */
#define HTTPC_READ_FAILED ((XUStatus)0x80bfc899)          /* a read failed */
#define HTTPC_END_OF_DATA ((XUStatus)0x80bfca00)          /* end of upload data or body */
#define HTTPC_NO_URL ((XUStatus)0x80bfcc00)               /* the request has no URL */
#define HTTPC_BAD_URL ((XUStatus)0x80bfcc01)              /* the URL text is not a URI */
#define HTTPC_BAD_STATUS_LINE ((XUStatus)0x80bfcc03)      /* malformed status line */
#define HTTPC_BAD_HEADER_LINE ((XUStatus)0x80bfcc04)      /* header line without ':' */
#define HTTPC_NO_UPLOAD_SOURCE ((XUStatus)0x80bfcc07)     /* body announced, nothing to send */
#define HTTPC_NO_CLIENT ((XUStatus)0x80bfcc08)            /* no client, finished, redirect limit */
#define HTTPC_UPLOAD_SHORT ((XUStatus)0x80bfcc09)         /* upload ended before its size */
#define HTTPC_BAD_CODING ((XUStatus)0x80bfcc0c)           /* content coding not decodable */
#define HTTPC_BAD_CHUNK_STATE ((XUStatus)0x80bfcc0d)      /* chunk decoder state out of range */
#define HTTPC_BAD_DATE ((XUStatus)0x80bfcc13)             /* unreadable cookie date */
#define HTTPC_TIMEOUT ((XUStatus)0x80bfcc17)              /* the request's time limit */
#define HTTPC_BAD_PROXY_URL ((XUStatus)0x80bfcc19)        /* proxy URL is not a URI */
#define HTTPC_READ_POLL_ERROR ((XUStatus)0x80bfcc20)      /* socket error waiting to read */
#define HTTPC_WRITE_POLL_ERROR ((XUStatus)0x80bfcc22)     /* socket error waiting to write */
#define HTTPC_TLS_SETUP_FAILED ((XUStatus)0x80bfcc24)
#define HTTPC_TLS_CONTINUE_FAILED ((XUStatus)0x80bfcc25)
#define HTTPC_READ_AGAIN ((XUStatus)0x80bfcc26)           /* read would block */
#define HTTPC_CONNECTION_CLOSED ((XUStatus)0x80bfcc27)    /* peer closed, aborted or reset */
#define HTTPC_NOT_HTTP ((XUStatus)0x80bfcc28)             /* no HTTP status line */
#define HTTPC_READABLE_UNCONNECTED ((XUStatus)0x80bfcc29) /* readable before connected */
#define HTTPC_NO_IDENT ((XUStatus)0x933fe002)             /* NTLM/Negotiate without xucident */
/* Framing the client refuses to guess at (negative or unreadable
 * Content-Length, a transfer coding it cannot undo): the request fails and
 * the connection is closed. */
#define HTTPC_BAD_FRAMING ((XUStatus)0x80bfcc0e)

/* Catalogue messages logged or posted with arguments. */
#define HTTPC_MSG_SOCKET_ERROR ((XUStatus)0x80bfc855)     /* error number, error text */
#define HTTPC_MSG_REASON_FIRST ((XUStatus)0x80bfc859)     /* reason phrase of 100 */
#define HTTPC_MSG_REASON_LAST ((XUStatus)0x80bfc883)      /* reason phrase of 507 */
#define HTTPC_MSG_CONNECTING ((XUStatus)0x80bfc8ca)       /* length, address text, port */
#define HTTPC_MSG_ALL_ADDRESSES ((XUStatus)0x80bfcc02)    /* every address failed */
#define HTTPC_MSG_UPLOAD_SIZES ((XUStatus)0x80bfcc0a)     /* announced size, bytes sent */
#define HTTPC_MSG_UPLOAD_NO_END ((XUStatus)0x80bfcc0f)
#define HTTPC_MSG_HEADER_CUT ((XUStatus)0x80bfcc11)       /* read ended before the header */
#define HTTPC_MSG_PROXY_NOT_HTTP ((XUStatus)0x80bfcc18)
#define HTTPC_MSG_PROXY_REJECTED ((XUStatus)0x80bfcc1a)   /* proxy text */
#define HTTPC_MSG_CONNECT_FAILED_80 ((XUStatus)0x80bfcc1b)
#define HTTPC_MSG_CONNECT_FAILED_PORT ((XUStatus)0x80bfcc1c)
#define HTTPC_MSG_HOST_FAILED ((XUStatus)0x80bfcc1d)      /* host */
#define HTTPC_MSG_PROXY_FAILED ((XUStatus)0x80bfcc1e)     /* host, proxy host */
#define HTTPC_MSG_READ_POLL ((XUStatus)0x80bfcc1f)
#define HTTPC_MSG_WRITE_POLL ((XUStatus)0x80bfcc21)
#define HTTPC_MSG_TLS ((XUStatus)0x80bfcc23)              /* operation, error number, text */
#define HTTPC_MSG_TIMEOUT_CLAMPED ((XUStatus)0x933fe001)  /* value, limit */

#ifdef __cplusplus
}
#endif

#endif /* XUHTTPC_H */

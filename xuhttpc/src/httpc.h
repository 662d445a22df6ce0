/*
 * httpc.h - the HTTP client's internal map.
 *
 * The records behind a client handle (HttpClient with its HttpcOptions,
 * HttpcSession and HttpcSecurity), the request state machine's record, the
 * records of the step handle, the chunk decoder and the cookie jar, and the
 * functions the client's source files call across each other.
 *
 * Ownership: a client and everything it allocates for itself come from the
 * client's own pool; destroying the client destroys the pool. Connections
 * come from the instance's pool (see connection.h) so that a cached one can
 * outlive its client. Caller objects (a parsed URI given with HTTPOPT_URI, a
 * shared connection or DNS cache, a cookie jar) are never destroyed here.
 *
 * Threads: every client operation but destroy runs under the client's lock,
 * taken without waiting; the state machine and the byte-level helpers run on
 * the thread that holds it (or that drives a step handle) and take no lock.
 */
#ifndef HTTPC_H
#define HTTPC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "log4qel.h"
#include "xu.h"
#include "xuhttpc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HttpcBuffer HttpcBuffer;       /* httpcbuffer.h */
typedef struct HttpConnection HttpConnection; /* connection.h */
typedef struct ChunkDecoder ChunkDecoder;
typedef struct HttpStateMachine HttpStateMachine;
typedef struct HttpCookie HttpCookie;
typedef struct HttpCookiePair HttpCookiePair;

/* A parsed URI of the URI extension: opaque here, reached through its
 * extension's operations. */
typedef void *HttpcUri;

/* Value of the socket extension's error status and its would-block error. */
#define HTTPC_TCP_FAIL ((XUStatus)0x803fd003)
#define HTTPC_TCP_EWOULDBLOCK ((XUStatus)10035)
#define HTTPC_TCP_EINPROGRESS ((XUStatus)10036)

#define HTTPC_DEFAULT_READ_BUFFER 32768u
#define HTTPC_TIMEOUT_MAX_SECONDS 4294967u
#define HTTPC_CONTINUE_WAIT_MS 5000
#define HTTPC_PAUSE_MS 20
/* Restarts of one request through RETRY (fresh connection after a stale one,
 * a 417, a header cut short) before it fails. */
#define HTTPC_MAX_RETRIES 2
/* A response header line longer than this, or more lines than this, fails
 * the request: a hostile server must not exhaust memory. */
#define HTTPC_MAX_HEADER_LINE 65536u
#define HTTPC_MAX_HEADER_LINES 256

/* Response content codings. */
#define HTTPC_CODING_IDENTITY 0
#define HTTPC_CODING_DEFLATE 1
#define HTTPC_CODING_GZIP 2
#define HTTPC_CODING_COMPRESS 3

/* ------------------------------------------------------------ options */

typedef struct HttpcOptions {
    XUChar *url;
    uint64_t urlLength;
    XUChar *proxyUrl;
    uint64_t proxyUrlLength;
    HttpcUri uri;       /* the caller's object; never destroyed here */
    HttpcUri proxyUri;  /* the caller's object */
    int32_t port;
    int32_t proxyPort;
    uint8_t followLocation;
    uint8_t socketOption6Value;
    uint8_t socketOption3Value;
    int32_t method;
    XUChar *methodRaw;
    uint64_t methodRawLength;
    uint32_t hostAuthMask;
    uint32_t proxyAuthMask;
    int64_t dataSize;
    XUChar *cookie;
    uint64_t cookieLength;
    int32_t upload;
    XUChar *sslAlgorithm;
    uint64_t sslAlgorithmLength;
    uint64_t readBufferSize;
    uint8_t rawTransfer;
    uint8_t rawContent;
    uint8_t ignoreBodyOn300;
    int32_t maxRedirects;
    HeaderList *headerList;
    int32_t ipResolve;
    uint32_t timeoutMs;
    int32_t headerEncoding;
    uint8_t headerEol;
    int32_t expect100;
    ConnCache *sharedConnCache;
    uint8_t noConnectionCache;
    uint8_t preferBasic;
    uint8_t waitMode;
    uint8_t blocking;
    int32_t dnsCacheTimeout;
    uint8_t favorConnectedAddress;
    uint8_t dnsCacheDisabled;
    DNSCache *sharedDnsCache;
    uint32_t debugMask;
    char *bearerToken;
    uint64_t bearerTokenLength;
    XUChar *secPackageList;
    const void *uploadData;
    HeaderList *promptHeaders;
} HttpcOptions;

/* ------------------------------------------------------- credentials */

#define HTTPC_AUTH_IDLE 0
#define HTTPC_AUTH_CONTINUING 1
#define HTTPC_AUTH_COMPLETE 2
#define HTTPC_AUTH_FAILED 3

typedef struct HttpcAuthState {
    uint32_t state;          /* HTTPC_AUTH_* */
    uint32_t allowedSchemes; /* HTTPAUTH_* bits */
    uint32_t offeredSchemes;
    uint32_t scheme;         /* the chosen bit, 0 none */
    uint8_t noCredentials;
    XUChar *domain;
    uint64_t domainLength;
    XUChar *account;         /* the user text as given, domain included */
    uint64_t accountLength;
    XUChar *userName;        /* without the domain */
    uint64_t userNameLength;
    XUChar *password;
    uint64_t passwordLength;
    HttpcBuffer *authHeader; /* value of the (Proxy-)Authorization line */
    const XUChar *schemeWord;
    XUChar *serverToken;
    uint64_t serverTokenLength;
    char *targetName;
    uint64_t targetNameLength;
    void *securityContext;
    uint8_t bodyNotHeld;
    int64_t headerOffset;    /* start of this record's line in headerText, units; 0 none */
    uint32_t exchangeConn;   /* connId + 1 of the connection an NTLM/Negotiate exchange
                              * is bound to; 0 none */
} HttpcAuthState;

typedef struct HttpcSecurity {
    HttpcAuthState host;
    HttpcAuthState proxy;
} HttpcSecurity;

/* ------------------------------------------------------------ session */

/* The session's copies handed out by information queries, one per code. */
enum {
    HTTPC_INFO_TEXT_URL = 0,
    HTTPC_INFO_TEXT_EFFECTIVE_URL,
    HTTPC_INFO_TEXT_REDIRECT_URL,
    HTTPC_INFO_TEXT_CONTENT_TYPE,
    HTTPC_INFO_TEXT_STATUS_TEXT,
    HTTPC_INFO_TEXT_REQUEST_HEADERS,
    HTTPC_INFO_TEXT_COUNT
};

/* The TLS settings the caller's sslParms callback gives for one request,
 * asked once per request and used both to start TLS and to pick a cached
 * connection: key is "name=value\n" for each setting with a value, the form
 * a connection keeps of the settings it was opened with. */
typedef struct HttpcTlsSettings {
    XUChar **names;
    XUChar **values;
    int32_t count;
    XUChar *key;          /* NULL: no setting */
    uint64_t keyUnits;
    uint8_t ready;        /* asked for this request */
    void *parmsObject;    /* xueeam "SSL" context listing the names, made on first need */
} HttpcTlsSettings;

typedef struct HttpcSession {
    HttpcBuffer *lineWork;
    HttpcUri requestUri;      /* destroyed on replacement when the client made it */
    uint8_t requestUriOwned;  /* requestUri was made here (parsed or composed), not given */
    /* The URI last parsed from the URL option, while it is still requestUri
     * with the texts taken from it: the next request for the same URL text
     * and port option starts from it without parsing again. */
    HttpcUri urlUri;
    XUChar *urlUriText;
    uint64_t urlUriTextLength;
    int32_t urlUriPort;
    XUChar *requestUrl;
    uint64_t requestUrlLength;
    XUChar *requestPath;      /* origin form, query included */
    uint64_t requestPathLength;
    XUChar *host;
    uint64_t hostLength;
    XUChar *hostPort;         /* "host:port" */
    uint64_t hostPortLength;
    int32_t port;             /* port of the request URI */
    /* The first target of the request: a redirect away from its scheme,
     * host or port sets crossOrigin, and credentials stay behind. */
    int32_t originScheme;
    int32_t originPort;
    XUChar *originHost;
    uint64_t originHostLength;
    uint8_t crossOrigin;
    HttpcUri proxyRequestUri; /* destroyed when the client made it */
    uint8_t proxyRequestUriOwned;
    XUChar *proxyUrl;
    uint64_t proxyUrlLength;
    XUChar *proxyHost;
    uint64_t proxyHostLength;
    uint8_t redirecting;
    uint32_t redirectCount;
    HttpcBuffer *headerText;  /* request header being built, XUChar */
    HttpcBuffer *headerBytes; /* the same for the wire, UTF-8 */
    int16_t versionMajor;
    int16_t versionMinor;
    const XUChar *methodName; /* table text or options.methodRaw */
    uint64_t methodNameLength;
    int32_t methodCode;
    uint8_t secure;
    uint8_t tunnelConnect;

    /* response part, cleared for every attempt */
    uint8_t chunkedResponse;
    int64_t contentLength;
    int32_t contentCoding;    /* HTTPC_CODING_* */
    int32_t statusCode;
    XUChar *location;
    uint64_t locationLength;
    uint8_t contentLengthGiven;
    uint8_t bodyUntilClose;
    int32_t responseVersionMajor;
    int32_t responseVersionMinor;
    XUChar *reasonPhrase;
    uint64_t reasonPhraseLength;
    XUChar *contentType;
    uint64_t contentTypeLength;
    uint8_t keepAliveSeen;    /* a Connection or Keep-Alive header asked to keep it open */

    int64_t bodyBytesRead;
    ChunkDecoder *chunkDecoder;
    uint8_t waitPending;      /* a wait is due before the next pass */
    XUEventh waitEvent;       /* the event to wait on, NULL: a short pause */
    CookieJar *cookieJar;     /* not owned */
    uint8_t hasBody;
    uint8_t chunkedUpload;
    uint8_t expectContinue;
    uint8_t noResponseBody;
    uint8_t noExpect;         /* a 417 was received */
    uint64_t tlsBuffered;
    uint8_t lengthAnnounced;
    int64_t deadline;         /* ms clock time, 0 none */
    int32_t attempts;         /* BEGIN passes of the current request */
    int32_t savedStatus;      /* the status RETRY ends with */
    int32_t retries;          /* restarts through RETRY in this request */
    uint8_t connReused;       /* the connection came from the cache */
    int64_t continueDeadline;
    int64_t readStart;
    XUChar *infoTexts[HTTPC_INFO_TEXT_COUNT];
    HttpcTlsSettings tls;
} HttpcSession;

/* ------------------------------------------------------ state machine */

typedef struct HttpStateHistory {
    int32_t *entries;
    XUPoolh pool;
    int32_t capacity;
    int32_t count;
} HttpStateHistory;

struct HttpStateMachine {
    int32_t state;          /* HTTPSTATE_* */
    Loggerp logger;         /* "App.xu.HTTPC.State" */
    int32_t tunnelPhase;    /* 1 from the proxy CONNECT until the tunnel is used */
    HttpStateHistory *history;
    int32_t previousState;  /* READ_WAIT and WRITE_WAIT go back to it */
    int32_t passState;
};

/* One row per state and a last one for every unknown code. */
typedef struct HttpStateRow {
    const XUChar *shortName;
    const XUChar *name;
    uint64_t code;
} HttpStateRow;
extern const HttpStateRow httpStateTable[HTTPSTATE_COUNT + 1];

/* ------------------------------------------------------------- client */

typedef struct HttpcWriteVector {
    uint32_t length;
    const uint8_t *data;
} HttpcWriteVector;

struct HttpClient {
    XUGeneric generic; /* destroy = httpcDestroyClient */
    XUStatus (*httpcSetOptArgs)(HttpClient *client, uint32_t code, ...);
    XUStatus (*httpcSetOpt)(HttpClient *client, uint32_t code, const void *value);
    XUStatus (*httpcGetInfoArgs)(HttpClient *client, int32_t code, ...);
    XUStatus (*httpcGetInfo)(HttpClient *client, int32_t code, void *const *args);
    XUStatus (*execute)(HttpClient *client);
    HttpcInstance *instance;
    XULockh lock;
    XUPoolh pool;
    Loggerp logger;      /* "App.xu.HTTPC" */
    Loggerp wireLogger;  /* "App.xu.HTTPC.wire" */
    Loggerp debugLogger; /* "App.xu.HTTPC.debug" */
    XUJnlh jnl;
    XUExtensionh uriExt;
    XUExtensionh stringExt;
    XUExtensionh tzExt;
    HttpcOptions *options;
    HttpcSession *session;
    HttpConnection *conn;
    ConnCache *connCache;
    DNSCache *dnsCache;
    HttpStateMachine *stateMachine;
    XUTranscoder *headerEncoder;  /* XUChar -> UTF-8 */
    XUTranscoder *headerDecoder;  /* UTF-8 -> XUChar */
    XUNlsPipeline *headerPipeline;
    uint8_t ownConnCache;         /* connCache was made by this client */
    /* A connection that carried an NTLM or Negotiate exchange serves only
     * the client that ran it, with the credentials it ran it with: serial
     * names the client for its whole life, credentialEpoch changes with
     * every credential option. */
    uint64_t serial;
    uint64_t credentialEpoch;

    /* transfer state of one request (httpcResetTransfer) */
    HttpcBuffer *readBuffer;
    const uint8_t *writeData;
    uint64_t writeLength;
    uint32_t readFuncStatus;
    uint32_t readStatus;
    uint8_t *chunkBuf;
    uint64_t chunkBufUsed;
    uint64_t chunkBufSize;
    HttpcWriteVector writeVectors[4];
    int32_t writeVectorCount;
    char chunkSizeText[10];
    uint8_t readMore;
    uint8_t readFilled; /* the last read filled its room: more is likely waiting */
    HttpcBuffer *lineBuffer;
    const uint8_t *lineStart;
    const uint8_t *readNext;
    uint64_t readAvailable;
    uint8_t headerComplete;
    uint8_t lineEndLength;
    HttpcBuffer *decodedLine;
    HttpcBuffer *callbackLine;
    int32_t headerLineCount;
    uint8_t uploadDone;
    int64_t bytesSent;
    uint8_t continueReceived;
    /* The last field line read, held until the next line shows whether it
     * goes on (an obsolete folded line) - kept and emptied like lineBuffer. */
    HttpcBuffer *fieldLine;
    uint8_t fieldLineEndLength;

    /* callbacks */
    uint8_t onHeaderNewForm;
    onHeaderFunc onHeader;
    void *onHeaderUserData;
    httpcDataFunc dataFunc;
    void *dataUserData;
    httpcReadFunc readFunc;
    httpcReadFunc2 readFunc2;
    void *readUserData;
    httpcDebugFunc debugFunc;
    void *debugUserData;
    httpcSslParmsFunc sslParmsFunc;
    void *sslParmsUserData;
    int32_t sslParmsEncoding;
    httpcHeaderPromptFunc headerPromptFunc;
    void *headerPromptUserData;

    HttpcSecurity *security;
};

/* ------------------------------------------------------- chunk decoder */

struct ChunkDecoder {
    uint32_t state;
    uint64_t remaining;        /* size being read, then data bytes still to come */
    uint8_t more;              /* 1 from the first byte until the body's last LF */
    HttpcBuffer *trailerLine;  /* the trailer line as XUChar text, CR LF included */
    XUPoolh pool;              /* the client's: both trailer buffers come from it */
    HttpcBuffer *trailerBytes; /* the trailer line's wire bytes while it is read */
    uint32_t sizeDigits;       /* significant digits of the chunk size being read */
    uint32_t trailerCount;     /* trailer lines of this body */
};

/* ---------------------------------------------------------- cookie jar */

struct HttpCookiePair {
    HttpCookiePair *next;
    XUChar *name;
    XUChar *value;
};

struct CookieJar {
    XUGeneric generic; /* destroy = cookieJarDestroy */
    XUStatus (*cookieJarClear)(CookieJar *jar);
    XUPoolh pool;
    XULockh lock;
    Loggerp logger;    /* "App.xu.HTTPC.Cookie" */
    XUChar *name;
    HttpCookie *cookies;
    int32_t cookieCount;
};

/* --------------------------------------------------------- step handle */

struct StepHandle {
    XUGeneric generic; /* destroy = httpcStepDestroy */
    XUStatus (*httpcStepSetClient)(StepHandle *step, HttpClient *client);
    HttpClient *(*httpcStepGetClient)(StepHandle *step);
    XUStatus (*executeStep)(StepHandle *step);
    XUStatus (*httpcStepRun)(StepHandle *step, uint8_t *done);
    XUStatus (*httpcStepRead)(StepHandle *step, void *buffer, size_t *length);
    XUStatus (*httpcStepWrite)(StepHandle *step, const void *data, size_t length);
    XUStatus (*httpcStepFinish)(StepHandle *step);
    Loggerp logger;
    HttpcInstance *instance;
    HttpClient *client;
    HttpcBuffer *overflow;
    uint64_t overflowOffset;
    uint8_t bodyEnded;
};

/* ------------------------------------------------------ instance (instance.cc) */

/* The factory's work; factory.cc exports it as xuhttpc. */
HttpcInstance *httpcInstanceCreate(XUHndlp handle, XUJnlh journal);
XUStatus httpcDestroy(void *instance);
XUChar *httpcReasonPhrase(HttpcInstance *inst, XUPoolh pool, int status);
XUStatus httpcGetLocaleName(HttpcInstance *inst, const XUChar *locale, XUChar *buffer,
                            size_t *chars);
DNSCache *httpcCreateSharedDNSCache(HttpcInstance *inst, XUJnlh jnl);
uint32_t httpcNextConnId(HttpcInstance *inst);

/* ---------------------------------------------------- client (client.cc) */

HttpClient *httpcCreateClient(HttpcInstance *inst, XUJnlh jnl);
XUStatus httpcDestroyClient(void *client);
/* Take the client's lock without waiting: HTTPC_BUSY when it is held. */
XUStatus httpcLockClient(HttpClient *client);
void httpcUnlockClient(HttpClient *client);
/* Set the creation defaults of an options record (headerList kept). */
void httpcOptionsDefaults(HttpcOptions *opt);

/* -------------------------------------------------- options (options.cc) */

XUStatus httpcSetOpt(HttpClient *client, uint32_t code, const void *value);
XUStatus httpcSetOptArgs(HttpClient *client, uint32_t code, ...);
/* Split "user:password" and "domain\user" / "user@domain" (without the lock). */
XUStatus httpcSetCredentials(HttpClient *client, HttpcAuthState *rec, const XUChar *text,
                             XUBoolean withPassword);

/* ---------------------------------------------------- request (request.cc) */

/* Installs uri as the target; the one it replaces is released when the
 * client made it. The client owns uri unless it is the caller's (options.uri). */
XUStatus httpcSetRequestUri(HttpClient *client, HttpcUri uri);
/* Forget the session's URIs, releasing those the client made. */
void httpcDropSessionUris(HttpClient *client);
XUStatus httpcLocationUri(HttpClient *client, HttpcUri *out);
XUStatus httpcFollowRedirect(HttpClient *client);
XUStatus httpcBuildRequestHeader(HttpClient *client);
XUStatus httpcSendHeader(HttpClient *client);
XUStatus httpWrite(HttpClient *client, const void *bytes, uint64_t length, uint64_t *written);
XUStatus httpWriteV(HttpClient *client, uint64_t *written);
/* Make a URI from a Location (absolute or relative to the current request);
 * NULL when none can be made. Shared by redirects and HTTPINFO_REDIRECT_URL. */
HttpcUri httpcResolveLocation(HttpClient *client, const XUChar *location, uint64_t length,
                              const XUChar *host, uint64_t hostLength);
/* Log the request header with credentials and the target's query masked. */
void httpcLogRequestHeader(HttpClient *client);

/* The URI extension as the client uses it (request.cc). Texts come from the
 * client's pool as NUL-terminated XUChar text with their length in units. */
HttpcUri httpcUriParse(HttpClient *client, const XUChar *text, uint64_t units);
HttpcUri httpcUriCompose(HttpClient *client, int32_t scheme, int32_t port, const XUChar *host,
                         uint64_t hostUnits, const XUChar *path, uint64_t pathUnits,
                         const XUChar *query, uint64_t queryUnits, const XUChar *fragment,
                         uint64_t fragmentUnits);
void httpcUriRelease(HttpClient *client, HttpcUri uri);
XUStatus httpcUriText(HttpClient *client, HttpcUri uri, XUChar **text, uint64_t *units);
XUStatus httpcUriPath(HttpClient *client, HttpcUri uri, XUChar **text, uint64_t *units);
XUStatus httpcUriHost(HttpClient *client, HttpcUri uri, XUChar **text, uint64_t *units);
int32_t httpcUriPort(HttpClient *client, HttpcUri uri);
void httpcUriSetPort(HttpClient *client, HttpcUri uri, int32_t port);
int32_t httpcUriScheme(HttpClient *client, HttpcUri uri);
#define HTTPC_SCHEME_HTTPS 4

/* ---------------------------------------------------- response (response.cc) */

XUStatus httpcParseHeaderLine(HttpClient *client);
void httpcDebugNotify(HttpClient *client, int kind, const void *bytes, size_t length);

/* ------------------------------------------ state machine (statemachine.cc) */

HttpStateMachine *httpStateCreate(HttpClient *client);
void httpStateDestroy(HttpClient *client, HttpStateMachine *machine);
XUStatus httpStateRun(HttpClient *client);
XUStatus httpStateChange(HttpClient *client, int32_t newState);
XUBoolean httpStateIsDone(HttpClient *client);
XUBoolean httpStateIsWaitPoint(HttpClient *client);
void httpStateReset(HttpClient *client);
void httpStateAbort(HttpClient *client);
void httpStateLogHistory(HttpClient *client);
const XUChar *httpStateName(int32_t state); /* short name; "HTTPSTATE_UNKNOWN" above 37 */
XUStatus httpcWaitEvent(HttpClient *client, uint32_t milliseconds, XUEventh event);
uint64_t httpcNowMs(HttpClient *client);
XUStatus httpcReleaseConnection(HttpClient *client);
XUStatus httpcConnectDone(HttpClient *client);
XUStatus httpcPrepareRequest(HttpClient *client);
XUStatus httpcBytesSent(HttpClient *client, int64_t *count);
XUBoolean httpcUploadFinished(HttpClient *client);

/* ---------------------------------------------------- execute (execute.cc) */

XUStatus httpcExecute(HttpClient *client);
XUStatus httpcResetTransfer(HttpClient *client);
XUStatus httpcSendBody(HttpClient *client);
XUStatus httpcReadSome(HttpClient *client);
XUStatus httpcSplitHeaderLines(HttpClient *client);
/* Hand the held field line (if any) to the header-line parser. */
XUStatus httpcFlushFieldLine(HttpClient *client);
XUStatus httpProcessData(HttpClient *client, const uint8_t *bytes, uint64_t length,
                         uint8_t *more);
XUStatus httpcDeliverData(HttpClient *client, const void *bytes, uint64_t length);
/* The end-of-body call of the data callback (its result is not used). */
void httpcSignalEndOfBody(HttpClient *client);
XUStatus httpcCallOnHeader(HttpClient *client, const XUChar *line, size_t length);

/* -------------------------------------------------- read step (readstep.cc) */

XUStatus httpStateRead(HttpClient *client);

/* ------------------------------------------------------ info (info.cc) */

XUStatus httpcGetInfo(HttpClient *client, int32_t code, void *const *args);
XUStatus httpcGetInfoArgs(HttpClient *client, int32_t code, ...);

/* ------------------------------------------- authentication (auth.cc) */

void httpAuthReset(HttpClient *client, HttpcAuthState *rec);
XUStatus httpAuthBuildHeaders(HttpClient *client);
XUBoolean httpAuthInProgress(HttpClient *client, HttpcAuthState *rec);
XUStatus httpAuthOnWwwAuthenticate(HttpClient *client, const XUChar *value, int64_t length);
XUStatus httpAuthOnProxyAuthenticate(HttpClient *client, const XUChar *value, int64_t length);
XUStatus httpAuthAuthenticate(HttpClient *client, HttpcAuthState *rec, const XUChar *scheme,
                              uint64_t schemeLength, const XUChar *parameters,
                              uint64_t parametersLength);
XUStatus httpAuthChooseScheme(HttpClient *client, HttpcAuthState *rec);
XUStatus httpAuthBuildValue(HttpClient *client, HttpcAuthState *rec, XUBoolean isProxy);
/* A challenge line split into its scheme word and its parameters (NULL and
 * 0 when there are none); the word is empty for a blank line. */
void httpAuthSplitChallenge(const XUChar *value, int64_t length, const XUChar **scheme,
                            uint64_t *schemeLength, const XUChar **parameters,
                            uint64_t *parametersLength);

/* ---------------------- authentication, tunnel and 100-continue steps (tunnel.cc) */

XUStatus httpStateAuth(HttpClient *client);
/* Whether AUTH will answer the 401 or 407 being read with another leg: its
 * body is then not the request's answer. */
XUBoolean httpStateAuthWillAnswer(HttpClient *client);
XUStatus httpStateConnectHttps(HttpClient *client);
XUStatus httpStateContinueWait(HttpClient *client);

/* ------------------------------------------ cookies (cookies.cc, next stage) */

CookieJar *httpcCreateCookieJar(HttpcInstance *inst, const XUChar *name, XUJnlh jnl);
XUStatus cookieJarAddSetCookie(CookieJar *jar, const XUChar *value, int64_t length,
                               const XUChar *host, const XUChar *requestPath);
HttpCookiePair *cookieJarGetCookies(CookieJar *jar, const XUChar *host,
                                    const XUChar *requestPath, XUBoolean secure);
void cookieJarFreeCookies(CookieJar *jar, HttpCookiePair *list);

/* ---------------------------------- chunked coding (chunked.cc, next stage) */

ChunkDecoder *httpChunkDecoderCreate(XUPoolh pool);
void httpChunkReadReset(ChunkDecoder *decoder);
XUStatus httpChunkRead(HttpClient *client, const uint8_t *bytes, uint64_t count);
uint8_t httpChunkReadMore(HttpClient *client);
XUStatus httpChunkWrite(HttpClient *client);

/* ------------------------------------------- step handle (step.cc, next stage) */

StepHandle *httpcCreateStep(HttpcInstance *inst, XUJnlh jnl);

/* ------------------------------------------------------- log helpers */

/* Log a status's catalogue text at a level. */
void httpcLogStatus(Loggerp logger, int level, XUStatus status);

#ifdef __cplusplus
}
#endif

#endif /* HTTPC_H */

/*
 * headers.h - the HTTP client's header vocabulary and the line-level pieces
 * of the HTTP/1.1 wire format:
 * - httpHeaderTable: every header the client knows, by small integer id;
 * - httpMethodTable: method names and whether a method sends or reads a body;
 * - HeaderList: the caller's extra request header lines;
 * - writers that append the request line and header lines to a request
 *   header text, and readers that split a status line, a header line and a
 *   comma-separated value.
 *
 * All texts are XUChar; lengths count XUChar units. The readers and the
 * httpWrite* writers are pure: they see only their arguments. The httpcAdd*
 * writers take the client and work on its session's header text.
 */
#ifndef HTTPC_HEADERS_H
#define HTTPC_HEADERS_H

#include <stdarg.h>

#include "httpcbuffer.h"
#include "xu.h"
#include "xuhttpc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------- known-header table */

typedef enum HttpHeaderId {
    HTTP_HEADER_CACHE_CONTROL = 0,
    HTTP_HEADER_CONNECTION = 1,
    HTTP_HEADER_DATE = 2,
    HTTP_HEADER_PRAGMA = 3,
    HTTP_HEADER_TRAILER = 4,
    HTTP_HEADER_TRANSFER_ENCODING = 5,
    HTTP_HEADER_UPGRADE = 6,
    HTTP_HEADER_VIA = 7,
    HTTP_HEADER_WARNING = 8,
    HTTP_HEADER_ACCEPT = 9,
    HTTP_HEADER_ACCEPT_CHARSET = 10,
    HTTP_HEADER_ACCEPT_ENCODING = 11,
    HTTP_HEADER_ACCEPT_LANGUAGE = 12,
    HTTP_HEADER_AUTHORIZATION = 13,
    HTTP_HEADER_EXPECT = 14,
    HTTP_HEADER_FROM = 15,
    HTTP_HEADER_HOST = 16,
    HTTP_HEADER_IF_MATCH = 17,
    HTTP_HEADER_IF_MODIFIED_SINCE = 18,
    HTTP_HEADER_IF_NONE_MATCH = 19,
    HTTP_HEADER_IF_RANGE = 20,
    HTTP_HEADER_IF_UNMODIFIED_SINCE = 21,
    HTTP_HEADER_MAX_FORWARDS = 22,
    HTTP_HEADER_PROXY_AUTHORIZATION = 23,
    HTTP_HEADER_RANGE = 24,
    HTTP_HEADER_REFERER = 25,
    HTTP_HEADER_TE = 26,
    HTTP_HEADER_USER_AGENT = 27,
    HTTP_HEADER_ACCEPT_RANGES = 28,
    HTTP_HEADER_AGE = 29,
    HTTP_HEADER_ETAG = 30,
    HTTP_HEADER_LOCATION = 31,
    HTTP_HEADER_PROXY_AUTHENTICATE = 32,
    HTTP_HEADER_RETRY_AFTER = 33,
    HTTP_HEADER_SERVER = 34,
    HTTP_HEADER_VARY = 35,
    HTTP_HEADER_WWW_AUTHENTICATE = 36,
    HTTP_HEADER_ALLOW = 37,
    HTTP_HEADER_CONTENT_ENCODING = 38,
    HTTP_HEADER_CONTENT_LANGUAGE = 39,
    HTTP_HEADER_CONTENT_LENGTH = 40,
    HTTP_HEADER_CONTENT_LOCATION = 41,
    HTTP_HEADER_CONTENT_MD5 = 42,
    HTTP_HEADER_CONTENT_RANGE = 43,
    HTTP_HEADER_CONTENT_TYPE = 44,
    HTTP_HEADER_EXPIRES = 45,
    HTTP_HEADER_LAST_MODIFIED = 46,
    HTTP_HEADER_ACCEPT_DATETIME = 47,
    HTTP_HEADER_CONTENT_DISPOSITION = 48,
    HTTP_HEADER_COOKIE = 49,
    HTTP_HEADER_SET_COOKIE = 50,
    HTTP_HEADER_PROXY_CONNECTION = 51,
    HTTP_HEADER_KEEP_ALIVE = 52,
    HTTP_HEADER_UNKNOWN = 53 /* every other name */
} HttpHeaderId;

#define HTTP_HEADER_COUNT 53

/* headerClass bits: descriptive only, nothing branches on them. */
#define HTTP_HEADER_IN_RESPONSE 0x1
#define HTTP_HEADER_IN_REQUEST 0x2
#define HTTP_HEADER_GENERAL_BIT 0x4
#define HTTP_HEADER_ENTITY_BIT 0x8
#define HTTP_HEADER_CLASS_RESPONSE 1
#define HTTP_HEADER_CLASS_REQUEST 2
#define HTTP_HEADER_CLASS_GENERAL 7
#define HTTP_HEADER_CLASS_ENTITY 11

typedef struct HttpHeaderRow {
    const char *narrowName;
    const XUChar *name;      /* as written on the wire */
    const XUChar *lowerName; /* lower case, hyphens kept: what received names are compared with */
    uint64_t length;         /* units of the name */
    int32_t id;              /* HttpHeaderId, the row's index */
    int32_t headerClass;
    const XUChar *colonName; /* name and ':' - the text a header line begins with */
} HttpHeaderRow;

/* The 53 rows in id order. */
extern const HttpHeaderRow httpHeaderTable[HTTP_HEADER_COUNT];
/* The row of an id; ids outside 0..52 give the "<unknown>" row (id 53). */
const HttpHeaderRow *httpHeaderRow(int32_t id);

/* ---------------------------------------------------------- methods */

typedef enum HttpMethodCode {
    HTTP_METHOD_OPTIONS = 0,
    HTTP_METHOD_GET = 1,
    HTTP_METHOD_HEAD = 2,
    HTTP_METHOD_POST = 3,
    HTTP_METHOD_PUT = 4,
    HTTP_METHOD_DELETE = 5,
    HTTP_METHOD_TRACE = 6,
    HTTP_METHOD_CONNECT = 7,
    HTTP_METHOD_COPY = 8,
    HTTP_METHOD_LOCK = 9,
    HTTP_METHOD_MKCOL = 10,
    HTTP_METHOD_MOVE = 11,
    HTTP_METHOD_PROPFIND = 12,
    HTTP_METHOD_PROPPATCH = 13,
    HTTP_METHOD_SEARCH = 14,
    HTTP_METHOD_UNLOCK = 15,
    HTTP_METHOD_PATCH = 16,
    HTTP_METHOD_UNKNOWN = 17 /* any code above 16 */
} HttpMethodCode;

#define HTTP_METHOD_COUNT 17

typedef struct HttpMethodRow {
    const char *narrowName;
    const char *narrowName2;
    const XUChar *name;   /* on the request line; compared with HTTPOPT_METHOD_STRING */
    uint64_t length;      /* units of the name */
    uint32_t code;        /* HttpMethodCode; 17 for the unknown row */
    uint8_t requestBody;  /* 1: the method may carry a request body */
    uint8_t responseBody; /* 1: a response body is read */
    uint8_t reserved[2];
} HttpMethodRow;

/* Rows 0..16 by code, and the row every code above 16 uses ("UNKNOWN"). */
extern const HttpMethodRow httpMethodTable[HTTP_METHOD_COUNT];
extern const HttpMethodRow httpMethodUnknownRow;
const HttpMethodRow *httpMethodRow(uint32_t code);

/* ------------------------------------------------------- header list */

/* One caller line: the whole header line without its line end. */
typedef struct HeaderLine {
    XUChar *text;    /* pooled, NUL-terminated */
    uint64_t length; /* units without the NUL */
    struct HeaderLine *next;
} HeaderLine;

/* Extra request header lines, kept in the order added, neither parsed nor
 * merged. Allocated from the pool of the instance that made it; no lock:
 * one thread fills it, and a client copies it under its own lock. */
struct HeaderList {
    struct {
        uint32_t oven; /* XU_GENERIC_TAG */
        uint32_t reserved;
        const void *name; /* NULL */
    } generic;
    XUStatus (*headerListDestroy)(HeaderList *list); /* the common header's destroy slot */
    XUStatus (*headerListAdd)(HeaderList *list, const XUChar *line);
    XUStatus (*headerListAddN)(HeaderList *list, const XUChar *text, uint64_t length);
    XUStatus (*headerListAddF)(HeaderList *list, const XUChar *format, ...);
    XUStatus (*headerListAddV)(HeaderList *list, const XUChar *format, va_list args);
    XUStatus (*headerListClear)(HeaderList *list);
    XUPoolh pool;              /* the instance's pool: every line and node */
    HttpcBuffer *formatBuffer; /* where AddF and AddV format a line */
    HeaderLine *lines;         /* first line; NULL when empty */
};
XU_STATIC_ASSERT(offsetof(HeaderList, headerListDestroy) == offsetof(HeaderListOps, generic.destroy),
                 "destroy is the common header's slot");
XU_STATIC_ASSERT(offsetof(HeaderList, headerListAdd) == offsetof(HeaderListOps, headerListAdd),
                 "slots as the public header lists them");
XU_STATIC_ASSERT(offsetof(HeaderList, headerListClear) == offsetof(HeaderListOps, headerListClear),
                 "slots as the public header lists them");

/* A new list on pool, or NULL (XU_NOMEM posted to jnl when given). */
HeaderList *httpcHeaderListCreate(XUPoolh pool, XUJnlh jnl);
/* The instance slot: a list on the instance's pool. */
HeaderList *httpcCreateHeaderList(HttpcInstance *instance, XUJnlh jnl);
/* Replace the list's lines by copies of source's (NULL source: empty it).
 * A line that cannot be copied is skipped; returns 0. */
XUStatus headerListCopy(HeaderList *list, const HeaderList *source);

/* The first line of list whose first length + 1 units equal the id's
 * colonName ignoring case ("<unknown>:" for ids above 52); NULL when none. */
const XUChar *httpHeaderListFind(const HeaderList *list, int32_t id);

/* ------------------------------------------------ pure header writers */

/* Where the Authorization and Proxy-Authorization lines start in a header
 * text, in units (0: none), so the header log can mask their values. */
typedef struct HttpAuthOffsets {
    int64_t *host;  /* Authorization; may be NULL */
    int64_t *proxy; /* Proxy-Authorization; may be NULL */
} HttpAuthOffsets;

/* "%s %s HTTP/%d.%d" and CR LF; XU_ARGERROR without a method or target. */
XUStatus httpWriteRequestLine(HttpcBuffer *text, const XUChar *method, const XUChar *target,
                              int16_t versionMajor, int16_t versionMinor);
/* "<name>: " + the formatted value + CR LF; records the offset for ids 13
 * and 23. */
XUStatus httpWriteKnownHeaderV(HttpcBuffer *text, HttpAuthOffsets offsets, int32_t id,
                               const XUChar *format, va_list args);
/* "<name>: <value>" + CR LF (a NULL value is empty); records the offset
 * when the name is Authorization or Proxy-Authorization (case ignored). */
XUStatus httpWriteHeaderPair(HttpcBuffer *text, HttpAuthOffsets offsets, const XUChar *name,
                             const XUChar *value);
/* The line + CR LF; records the offset when the line begins with
 * Authorization or Proxy-Authorization (case ignored). The empty line ends
 * the header block. */
XUStatus httpWriteHeaderLine(HttpcBuffer *text, HttpAuthOffsets offsets, const XUChar *line);

/* --------------------------------------------- writers on a client */

/* Each appends to the client's request header text (headerText of its
 * session) and returns the status of its last append. */
XUStatus httpcAddRequestLine(HttpClient *client);
XUStatus httpcAddKnownHeader(HttpClient *client, int32_t id, const XUChar *format, ...);
XUStatus httpcAddHeaderPair(HttpClient *client, const XUChar *name, const XUChar *value);
XUStatus httpcAddHeaderLine(HttpClient *client, const XUChar *line);
/* The caller's own line for that header in the client's header list. */
const XUChar *httpcFindKnownHeader(HttpClient *client, int32_t id);

/* --------------------------------------------------- response readers */

/* The id of the header name (exactly length units, case ignored, nothing
 * trimmed); HTTP_HEADER_UNKNOWN when no row matches. */
int32_t httpHeaderLookup(const XUChar *name, uint64_t length);

/* Whether the header's value is a secret that no log may show: the one
 * list every masking place asks (credentials, challenges and cookies). */
int httpSecretHeader(int32_t id);
/* The same for the header a line "Name: value" begins with. */
int httpSecretHeaderLine(const XUChar *line, uint64_t length);

/* Split "name: value" at the first ':' after leading white space. The name
 * is untrimmed; the value starts after the white space following the colon
 * and runs to the end of the line. HTTPC_BAD_HEADER_LINE without a ':'. */
XUStatus httpSplitHeader(const XUChar *line, int64_t length, const XUChar **name,
                         int64_t *nameLength, const XUChar **value, int64_t *valueLength);

/* "... HTTP/<major>.<minor> <status> <reason>": HTTPC_BAD_STATUS_LINE when
 * malformed, a number scanner's failure unchanged. An absent reason gives a
 * pointer to the line's end and length 0. */
XUStatus httpParseStatusLine(const XUChar *line, uint64_t length, int32_t *major,
                             int32_t *minor, int32_t *status, const XUChar **reason,
                             int64_t *reasonLength);

/* Next token of a comma-separated value. First call: (value, &length, &0);
 * later calls pass the token returned last with the counts as left. NULL
 * for an empty token or when nothing is left. */
const XUChar *httpNextToken(const XUChar *text, int64_t *remaining, uint64_t *tokenLength);

/* First decimal digit among *count units, *count set to the run of digits
 * from there; NULL and 0 when there is none. */
const XUChar *httpFindDigits(const XUChar *text, uint64_t *count);

/* gvStrTCaseEq of length units of text against a lower-case ASCII word of
 * the same length: ASCII units compare here, a unit above ASCII sends the
 * whole text to gvStrTCaseEq (its tables may lower it onto a letter). */
int httpCaseEqLower(const XUChar *text, uint64_t length, const XUChar *lower);

/* xuTextToInt (number 0) or xuTextToNumber (number 1) with mode 0: the
 * same results, but a text of plain ASCII digits that fits is read here
 * without the scanner (still only when the kernel has a locale to read
 * numbers with). */
XUStatus httpTextToInt(const XUChar *text, size_t length, int number, size_t *consumed,
                       int64_t *value);

#ifdef __cplusplus
}
#endif

#endif

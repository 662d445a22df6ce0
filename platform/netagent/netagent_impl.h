/*
 * netagent_impl.h - private map of the "netagent" extension.
 *
 * netagent.cc: the instance, its slot table and the digests; options.cc:
 * option objects; headers.cc: header lists; response_head.cc: the parser
 * of response heads; connection.cc: connections, opening (proxies, TLS)
 * and the waits of the socket layer; exchange.cc: requests, bodies and
 * responses.
 */
#ifndef NETAGENT_IMPL_H
#define NETAGENT_IMPL_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "netagent.h"
#include "response_head.h"
#include "xuitcp.h"

typedef struct evp_md_st EVP_MD;
typedef struct evp_mac_st EVP_MAC;

namespace nagent {

struct Instance {
    NetAgentExt ext; /* first: callers hold the NetAgentExt */
    XUExtensionh tcp; /* "xuitcp", loaded by the factory */
    EVP_MD *sha256;
    EVP_MAC *hmac; /* also ext.digestContext */
};

/* The instance made last (htConnect names none). */
Instance *currentInstance();

/* ------------------------------------------------------------ texts */

/* True when the text holds CR, LF or NUL (request splitting). */
bool hasLineBreak(const char *text, size_t length);
/* UTF-16 to UTF-8; false for an unpaired surrogate. */
bool utf8Of(const XUChar *text, size_t units, std::string *out);
std::u16string utf16Of(const std::string &text);
/* ASCII case-blind equality. */
bool sameName(const std::string &a, const char *b, size_t bLength);
inline bool sameName(const std::string &a, const std::string &b)
{
    return sameName(a, b.data(), b.size());
}

/* ------------------------------------------------------------ options */

/* TLS settings: xuitcp names and values. */
using Settings = std::vector<std::pair<std::u16string, std::u16string>>;

HTOptions *optionsCreate(void *ctx, XUPoolh pool);
XUStatus optionsSetW(HTOptions *options, const XUChar *name, const XUChar *value);
XUStatus optionsSet(HTOptions *options, const char *name, const char *value);
XUStatus optionsFree(HTOptions *options);
/* The settings an options object holds (empty for NULL). */
const Settings &optionsSettings(HTOptions *options);

/* ------------------------------------------------------- header lists */

struct HeaderEntry {
    std::string name;
    std::string value;
    HTHeaderValue record; /* over value */
};

struct HeaderList {
    HTHeaderList pub; /* first */
    std::vector<std::unique_ptr<HeaderEntry>> entries;
};

HeaderList *asHeaderList(HTHeaderList *list);
/* True for a list made here (not some other object given in its place). */
bool isHeaderList(const HTHeaderList *list);
/* The header list a request names: a list of ours as it is, or a list made
 * from an xudictionary of header lines (name to an XUU8String or XUString
 * value), kept in *made. Anything else is XU_ARGERROR. */
XUStatus requestHeaders(HTHeaderList *given, std::unique_ptr<HeaderList> *made,
                        HeaderList **list);
/* A new empty list, NULL without memory. */
HeaderList *headerListCreate();
/* The entry of that name, or NULL. */
HeaderEntry *headerFind(HeaderList *list, const char *name, size_t length);
/* Sets (replaces) or, with join, appends ", " value to an existing entry.
 * XU_ARGERROR for an empty name or CR, LF, NUL in either. */
XUStatus headerPut(HeaderList *list, const std::string &name, const std::string &value,
                   bool join = false);

XUStatus headersCreate(void *factory, XUPoolh pool, int kind, HTHeaderList **list);
XUStatus headersGet(HTHeaderList *list, const XUChar *name, size_t units, HTHeaderValue **value);
XUStatus headersSet(HTHeaderList *list, const XUChar *name, size_t units, XUString *value);
XUStatus headersNames(HTHeaderList *list, HTHeaderNames **names);
XUStatus headersGetItem(HTHeaderList *list, const HTHeaderName *item, HTHeaderValue **value);
XUStatus headersSetItem(HTHeaderList *list, const HTHeaderName *item, HTHeaderValue *value);
XUStatus headersSetText(HTHeaderList *list, const char *name, size_t nameLen, const char *value,
                        size_t valueLen);
XUStatus headersSetWide(HTHeaderList *list, const char *name, size_t nameLen,
                        const XUChar *value, size_t units);
XUStatus headersClone(HTHeaderList *list, XUPoolh pool, HTHeaderList **copy);
XUStatus headersDestroy(HTHeaderList *list);

/* -------------------------------------------------------- connections */

struct Conn;

struct Transport {
    HTTransport pub; /* first */
    XUTcpSocket *sock = nullptr;
};

/* How a body travels. */
enum class Framing { None, Counted, Chunked, ToClose, Undecided };

struct Conn {
    HTConnection pub; /* first */
    Instance *inst = nullptr;
    Transport transport;

    /* the server */
    std::string host;
    uint16_t port = 0;
    bool tls = false;
    std::string urlPath; /* the URL's path and query, "" when none */
    Settings settings;

    /* the proxy */
    bool proxied = false;
    std::string proxyHost;
    uint16_t proxyPort = 0;
    std::string proxyCredentials; /* "Basic ..." or "" */
    bool proxyTunnelAlways = false;

    XUEventh cancel = nullptr;
    XUEventh ioEvent = nullptr; /* made on the first wait */

    /* the request under way */
    std::string head;     /* not sent yet while headPending */
    bool headPending = false;
    Framing sendFraming = Framing::None;
    uint64_t sendLeft = 0;
    bool awaitContinue = false; /* the go-ahead not seen yet */
    bool bodyEnded = false;
    bool discardBody = false; /* the server answered before the body */
    bool headRequest = false;
    std::string postDefault; /* "Content-Length: 0" line for a body-less POST, PUT, PATCH */

    /* the response */
    std::vector<uint8_t> in; /* bytes read, from inPos on unused */
    size_t inPos = 0;
    bool haveEarly = false; /* a final answer read while waiting to continue */
    ResponseHead early;
    Framing recvFraming = Framing::None;
    uint64_t recvLeft = 0; /* of the body or of the current chunk */
    bool inChunk = false;  /* inside a chunk's data */
    bool recvDone = true;
    bool keepAlive = false;
    std::string reason;
};

Conn *asConn(HTConnection *c);

XUStatus connectHost(NetAgentExt *ext, XUPoolh pool, const char *host, uint32_t port, int tls,
                     HTOptions *options, HTConnection **conn);
XUStatus connectEndpoint(XUPoolh pool, const HTEndpoint *endpoint, int tls, HTOptions *options,
                         HTConnection **conn);
XUStatus connectURL(NetAgentExt *ext, XUPoolh pool, const char *url, HTOptions *options,
                    HTConnection **conn);
XUStatus openConnection(HTConnection *conn, uint64_t *word);
XUStatus getState(HTConnection *conn, uint32_t *state);
XUStatus setCancelEvent(HTConnection *conn, XUEventh event);
XUStatus setProxy(HTConnection *conn, const XUChar *host, uint32_t port, const XUChar *user,
                  const XUChar *password, int flag);
XUStatus clearProxy(HTConnection *conn, int flag);
XUStatus closeConnection(HTConnection *conn);

/* Opens the connection when it is not open. */
XUStatus ensureOpen(Conn *c);
/* Closes the socket; the state becomes `state` (CLOSED or FAILED). */
void dropTransport(Conn *c, uint32_t state);
/* A failure of the exchange: closes with FAILED and answers st. */
XUStatus fail(Conn *c, XUStatus st);
/* Sends all bytes, waiting as needed. */
XUStatus sendAll(Conn *c, const void *bytes, size_t length);
/* Reads what arrives next into c->in (at least one byte); *closed when the
 * server ended the stream instead. waitMs 0: the connection's time-out. */
XUStatus receive(Conn *c, bool *closed, uint32_t waitMs = 0);

XUStatus sendRequest(HTConnection *conn, const char *method, const char *path, const char *third,
                     HTHeaderList *headers, int expectContinue);
XUStatus sendData(HTConnection *conn, const void *bytes, size_t length);
XUStatus readResponse(HTConnection *conn, HTHeaderList **headers, HTResponseStatus *status);
XUStatus readBody(HTConnection *conn, XUPoolh pool, void **bytes, size_t *length);
XUStatus readData(HTConnection *conn, void *buffer, size_t size, size_t *count);
/* Forgets the request and response under way. */
void resetExchange(Conn *c);

} // namespace nagent

#endif

/*
 * connection.cc - one TCP connection of the HTTP client, optionally carrying
 * TLS, over the socket extension xuitcp; the pooled text copies and the wire
 * dump shared by the client's modules.
 */
#include "connection.h"

#include <climits>
#include <cstring>
#include <string>

#include "gvpooltext.h"
#include "gvunicode.h"
#include "httpc.h"
#include "mask.h"
#include "xueuri.h"
#include "xudump.h"

namespace {

const XUChar kConnLoggerName[] = u"App.xu.HTTPC.Conn";
// The length leaves out the terminator: 18 units of 2 bytes are 36 bytes, and 36 / 2 - 1 gives 17.
constexpr size_t kConnLoggerUnits = sizeof kConnLoggerName / sizeof(XUChar) - 1;

/* The record tcpSockEstablishSSL gets from the HTTP client: the socket
 * extension's 160 bytes followed by zeroes, 184 bytes in all. */
struct HttpTlsParams {
    XUTcpTlsParms p;
    uint8_t tail[24];
};
static_assert(sizeof(HttpTlsParams) == 184, "TLS record of the HTTP client is 184 bytes");

// The index is not checked here; httpConnConnect tests it against addressCount before calling.
XUTcpAddress *addressAt(HttpConnection *c, int32_t i)
{
    return static_cast<XUTcpAddress *>(c->addresses) + i;
}

/* Logger and journal of the client using the connection; the connection's
 * own while it has none (cached). */
Loggerp clientLogger(HttpConnection *c)
{
    return c->client != nullptr ? c->client->logger : c->logger;
}
XUJnlh clientJnl(HttpConnection *c) { return c->client != nullptr ? c->client->jnl : c->jnl; }

void closeSocket(HttpConnection *c)
{
    // Clearing the pointer makes a repeated call harmless: httpConnConnect calls this before each
    // attempt and httpConnDestroy calls it once more at the end.
    if (c->socket == nullptr)
        return;
    tcpSockClose(c->socket);
    tcpSockDestroy(c->socket);
    c->socket = nullptr;
}

/* The text of a socket error number, from the connection's pool (freed by
 * the caller with freeText). */
XUChar *errorText(HttpConnection *c, uint32_t error)
{
    return tcpErrorText(c->tcpExt, c->pool, error, clientJnl(c));
}

// Serves for any text allocated in the connection's pool, the host names in httpConnDestroy
// included; null is accepted.
void freeText(HttpConnection *c, XUChar *text)
{
    if (text != nullptr)
        xumRelease(c->pool, text);
}

// Keeps a null out of the %s arguments when no error text could be made.
const XUChar *orEmpty(const XUChar *text) { return text != nullptr ? text : u""; }

/* The socket's pending error number (0 when none). */
uint32_t pendingSocketError(HttpConnection *c)
{
    // An option that cannot be read also gives 0, so 0 means "no number known" and is no proof of
    // a healthy socket.
    int32_t error = 0;
    if (c->socket == nullptr || tcpSockGetOption(c->socket, TCP_OPT_ERROR, &error) != XU_OK)
        return 0;
    return static_cast<uint32_t>(error);
}

/* A socket error seen by a poll: message id with the address text (and the
 * port for HTTPCONN_MSG_CONNECT_PORT) and the error text, logged at level 6 and
 * posted to the client's journal. The number goes to socketError. */
void reportSocketError(HttpConnection *c, XUStatus msg, uint32_t error)
{
    XUChar *text = errorText(c, error);
    Loggerp logger = clientLogger(c);
    XUJnlh jnl = clientJnl(c);
    // The port message takes three arguments and the others two, so the argument list has to
    // follow the message id. A new id that carries a port needs its own branch.
    if (msg == HTTPCONN_MSG_CONNECT_PORT) {
        XU_LOG_MSG(logger, XU_LOG_ERROR, msg, c->addressText, static_cast<int>(c->connectPort),
                   orEmpty(text));
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, msg, c->addressText,
                         static_cast<int>(c->connectPort), orEmpty(text));
    } else {
        XU_LOG_MSG(logger, XU_LOG_ERROR, msg, c->addressText, orEmpty(text));
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, msg, c->addressText, orEmpty(text));
    }
    freeText(c, text);
    c->socketError = error;
}

/* One zero-timeout select of the connection's socket for mask; *events gets
 * what it met (0 for nothing). A failed add is returned as it is; a failed
 * wait is logged at level 3 and returned. */
XUStatus pollSocket(HttpConnection *c, uint32_t mask, XUJnlh jnl, uint32_t *events)
{
    *events = 0;
    // Both the socket and the select set are needed; a connection whose socket was closed fails
    // here instead of waiting on nothing.
    if (c->socket == nullptr || c->selectSet == nullptr)
        return XU_ARGERROR;
    XUStatus st = tcpSelectAdd(c->selectSet, c->socket, mask, jnl);
    if (st != XU_OK)
        return st;
    // On entry count is the room in met, one event; on return it is the number of events met, and
    // 0 leaves *events at 0.
    uint32_t count = 1;
    uint32_t met = 0;
    st = tcpSelectWait(c->selectSet, nullptr, &met, &count, 0, jnl, 0);
    if (st != XU_OK)
        httpcLogStatus(clientLogger(c), XU_LOG_DEBUG, st);
    else if (count > 0)
        *events = met;
    // The socket leaves the set after a failed wait as well, so the next poll, which may use
    // another mask, starts from an empty set.
    tcpSelectRemove(c->selectSet, c->socket, mask);
    return st;
}

/*
 * The events a read or write poll acts on: the ones the state machine's last
 * wait left in pendingEvents (consumed), else a fresh select. *fromPending
 * tells which.
 */
XUStatus pollEvents(HttpConnection *c, uint32_t mask, uint32_t *events, bool *fromPending)
{
    // Pending events are handed over whole, whatever the mask asks for. If they hold only the
    // writable bit, httpConnCanRead consumes them and reports "not ready", and its next call makes
    // a real select.
    if (c->pendingEvents != 0) {
        *events = c->pendingEvents;
        c->pendingEvents = 0;
        *fromPending = true;
        return XU_OK;
    }
    *fromPending = false;
    return pollSocket(c, mask, clientJnl(c), events);
}

/*
 * Readiness for reading or writing from the events met. The error bit comes
 * first: with a socket error pending it is reported and the poll fails with
 * failStatus (a reported error would otherwise be waited on again and again,
 * since the socket keeps signalling it). A hang-up without an error number
 * counts as ready, so that the read or write itself meets the end of the
 * connection and says so.
 */
XUStatus readiness(HttpConnection *c, uint32_t events, uint32_t wanted, XUStatus msg,
                   XUStatus failStatus, XUBoolean *ready)
{
    // An error bit whose number reads as 0 falls through to ready, so the following read or write
    // reports what happened.
    if ((events & HTTPCONN_NET_ERROR) != 0) {
        uint32_t error = pendingSocketError(c);
        if (error != 0) {
            reportSocketError(c, msg, error);
            return failStatus;
        }
        *ready = 1;
        return XU_OK;
    }
    // When nothing wanted was met, *ready is left alone; the callers set it to 0 beforehand.
    if ((events & wanted) != 0)
        *ready = 1;
    return XU_OK;
}

XUStatus canWrite(HttpConnection *c, XUBoolean *ready)
{
    // writeReadyKnown is a one-time credit, given by httpConnConnectReady and by ConnCacheGetConn,
    // that saves one select. Pending events take precedence because they may carry an error the
    // credit knows nothing of.
    if (c->writeReadyKnown && c->pendingEvents == 0) {
        c->writeReadyKnown = 0;
        *ready = 1;
        return XU_OK;
    }
    // The credit is dropped on this path too, so it can't vouch for the socket after newer events
    // have been looked at.
    c->writeReadyKnown = 0;
    uint32_t events = 0;
    bool fromPending = false;
    XUStatus st = pollEvents(c, HTTPCONN_POLL_WRITE, &events, &fromPending);
    if (st != XU_OK)
        return st;
    return readiness(c, events, HTTPCONN_NET_WRITABLE, HTTPCONN_MSG_WRITE_POLL,
                     HTTPCONN_WRITE_POLL_ERROR, ready);
}

/* ------------------------------------------------------------- acquire */

/* The host of a parsed URI as a pooled NUL-terminated copy. */
XUStatus uriHostCopy(HttpConnection *c, HttpcUri uri, XUChar **dst, uint64_t *length)
{
    void *text = nullptr;
    size_t bytes = 0;
    XUStatus st = uriGetHost(static_cast<XUUri *>(uri), c->pool, NLSCEI_UTF16, &text, &bytes);
    if (st != XU_OK)
        return st;
    // uriGetHost reports bytes and httpcStrNDup wants units, so a host of 22 bytes is copied as 11
    // units. The first text is only a stopover and goes back to the pool.
    st = httpcStrNDup(c->pool, dst, length, static_cast<const XUChar *>(text), bytes / 2);
    xumRelease(c->pool, text);
    return st;
}

XUStatus copyHostNames(HttpConnection *c, HttpClient *client)
{
    HttpcSession *s = client->session;
    XUStatus st;
    // The host in the request URI wins; the session's own host is used when there is no parsed
    // URI.
    if (s->requestUri != nullptr)
        st = uriHostCopy(c, s->requestUri, &c->host, &c->hostLength);
    else
        st = httpcStrNDup(c->pool, &c->host, &c->hostLength, s->host, s->hostLength);
    if (st == XU_OK && c->host == nullptr)
        st = XU_ARGERROR; /* a request without a host cannot be connected */
    if (st != XU_OK)
        return st;
    // The lower-case copy is kept apart because host stays as it was written, while
    // httpConnEstablishSSL sends hostLower as the server name.
    st = httpcStrNDup(c->pool, &c->hostLower, &c->hostLowerLength, c->host, c->hostLength);
    if (st != XU_OK)
        return st;
    gvStrTLower(c->hostLower, static_cast<XUStrSize>(c->hostLowerLength));
    // proxyHost stays null without a proxy, and other code reads it as the mark of a proxied
    // connection: httpConnResolve picks the name to look up by it, and the cache picks the filing
    // key.
    if (s->proxyRequestUri != nullptr)
        st = uriHostCopy(c, s->proxyRequestUri, &c->proxyHost, &c->proxyHostLength);
    return st;
}

uint16_t choosePort(HttpClient *client, int32_t option, int32_t uriPort, const XUChar *text)
{
    // An option of 0 means "not set". With option 8080 and URI port 80 the result is 8080 and the
    // log says so; with option 0 it is 80 and nothing is logged.
    if (option == 0)
        return static_cast<uint16_t>(uriPort);
    LogDebug(client->logger, 0, text, static_cast<int>(option), static_cast<int>(uriPort));
    return static_cast<uint16_t>(option);
}

void choosePorts(HttpConnection *c, HttpClient *client)
{
    HttpcSession *s = client->session;
    HttpcOptions *o = client->options;
    int32_t uriPort = s->requestUri != nullptr ? httpConnUriPort(client, s->requestUri) : s->port;
    uint16_t origin = choosePort(client, o->port, uriPort, u"Using port %d instead of %d");
    // connectPort is where the socket goes and remotePort is the origin's port. For an origin on
    // 443 behind a proxy on 3128 they are 3128 and 443; without a proxy both are 443. The cache
    // compares both ports for proxied connections, so they must not be mixed up.
    if (s->proxyRequestUri != nullptr) {
        c->connectPort = choosePort(client, o->proxyPort,
                                    httpConnUriPort(client, s->proxyRequestUri),
                                    u"Using proxy port %d instead of %d");
        c->remotePort = origin;
    } else {
        c->connectPort = origin;
        c->remotePort = origin;
    }
}

/* Order of resolved addresses by the ipResolve option: 3 IPv4 first, 4 IPv6
 * first (each group in the resolver's order), anything else as resolved. */
void orderAddresses(XUExtensionh tcpExt, const XUTcpAddress *in, uint32_t count, int32_t mode,
                    XUTcpAddress *out)
{
    // The result is a stable split made in two passes: with mode 3, the list v6a, v4a, v6b, v4b
    // becomes v4a, v4b, v6a, v6b. out needs room for count entries and must not overlap in.
    if (mode != 3 && mode != 4) {
        std::memcpy(out, in, count * sizeof(XUTcpAddress));
        return;
    }
    int first = mode == 3 ? TCP_AF_INET : TCP_AF_INET6;
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (tcpAddressFamily(tcpExt, &in[i]) == first)
            out[k++] = in[i];
    for (uint32_t i = 0; i < count; ++i)
        if (tcpAddressFamily(tcpExt, &in[i]) != first)
            out[k++] = in[i];
}

int familyHint(int32_t mode)
{
    // Modes 1 and 2 narrow the lookup to one family. Modes 3 and 4 are only preferences, so they
    // ask for both families and leave the sorting to orderAddresses.
    if (mode == 1)
        return TCP_AF_INET;
    if (mode == 2)
        return TCP_AF_INET6;
    return TCP_AF_UNSPEC;
}

/* Everything an unfinished acquire made, as httpConnDestroy. */
XUStatus failAcquire(HttpConnection *c, XUStatus st)
{
    // Only for use before client->conn is set: after that the client would be left holding a
    // pointer to a destroyed connection.
    httpConnDestroy(c);
    return st;
}

/* ---------------------------------------------------------------- TLS */

/* ------------------------------------------------------- TLS settings */

XUEamContext *tlsContext(HttpClient *client)
{
    HttpcTlsSettings &t = client->session->tls;
    XUExtensionh eam = client->instance->eamExt;
    // The context is created on first need and kept in the session, since httpcTlsSettingsReset
    // carries it over. httpcDestroyClient releases it.
    if (t.parmsObject == nullptr && eam != nullptr)
        t.parmsObject = eamCreateContext(eam, u"SSL", 3, client->jnl);
    // With no context, the reasons gathered in the client's journal are copied to the connection
    // logger, so that they show up in the log as well.
    if (t.parmsObject == nullptr) {
        XULogFacility *f = client->instance->kernel->logFacility;
        if (f != nullptr && client->jnl != nullptr)
            f->logJournalToLogger(f, client->jnl, kConnLoggerName, kConnLoggerUnits);
    }
    return static_cast<XUEamContext *>(t.parmsObject);
}

/* Ask the callback for one setting; the pair goes to slot t.count. */
XUStatus askSetting(HttpClient *client, const XUEamParmName &parm, HttpcTlsSettings &t)
{
    XUPoolh pool = client->pool;
    int32_t encoding = client->sslParmsEncoding;
    const void *name = parm.name;
    size_t nameLength = parm.units;
    char *encoded = nullptr;
    XUStatus st;
    // With an encoding set, the callback sees the name in that encoding with its length in bytes,
    // and its value is read the same way. With encoding 0 both are UTF-16 and the lengths count
    // XUChar units.
    if (encoding != 0) {
        size_t bytes = 0;
        st = xuTranscodeWith(pool, NLSCEI_UTF16, encoding, &encoded, &bytes, parm.name,
                             parm.units * 2);
        if (st != XU_OK)
            return st;
        name = encoded;
        nameLength = bytes;
    }
    const void *value = nullptr;
    size_t valueLength = 0;
    st = client->sslParmsFunc(client->sslParmsUserData, name, nameLength, &value, &valueLength);
    // The encoded name is released before the status is looked at, so a refusal by the callback
    // doesn't leave it behind.
    if (encoded != nullptr)
        xumRelease(pool, encoded);
    if (st != XU_OK)
        return st;

    // A refused setting returned above without touching count, so the next one takes this slot and
    // the arrays have no gaps. As at most one slot is used per name asked, arrays sized for all
    // the names can't overflow.
    int32_t i = t.count;
    // httpcStrNDup releases a non-null target, so the slots have to be null before the copies.
    t.names[i] = nullptr;
    t.values[i] = nullptr;
    if (httpcStrNDup(pool, &t.names[i], nullptr, parm.name, parm.units) != XU_OK)
        return XU_NOMEM;
    // Counted as soon as the name is stored: if copying the value then runs out of memory,
    // httpcTlsSettingsReset still finds the name and frees it.
    t.count = i + 1;
    if (value == nullptr)
        return XU_OK;
    if (encoding == 0)
        return httpcStrNDup(pool, &t.values[i], nullptr, static_cast<const XUChar *>(value),
                            valueLength);
    char *wide = nullptr;
    size_t bytes = 0;
    st = xuTranscodeWith(pool, encoding, NLSCEI_UTF16, &wide, &bytes, value, valueLength);
    if (st != XU_OK) {
        httpcLogStatus(client->logger, XU_LOG_DEBUG, st);
        return st;
    }
    /* the transcoder ends its output with one zero byte: a whole zero unit
     * is needed here */
    st = httpcStrNDup(pool, &t.values[i], nullptr, reinterpret_cast<const XUChar *>(wide),
                      bytes / 2);
    xumRelease(pool, wide);
    return st;
}

/* The settings with a value as one text, in the order asked. */
XUStatus settingsKey(HttpClient *client, HttpcTlsSettings &t)
{
    // With A set to 1, B without a value and C set to 2, the key is "A=1", a newline, "C=2", a
    // newline: 8 units. The cache compares this text unit by unit, so a change to its format or
    // order also changes which connections match.
    std::u16string key;
    for (int32_t i = 0; i < t.count; ++i) {
        if (t.values[i] == nullptr)
            continue;
        key += t.names[i];
        key += u'=';
        key += t.values[i];
        key += u'\n';
    }
    // Without any value the key stays null with 0 units, and the cache treats two empty keys as
    // equal.
    if (key.empty())
        return XU_OK;
    return httpcStrNDup(client->pool, &t.key, &t.keyUnits, key.data(), key.size());
}

/* The request's settings as the record the socket takes. */
void tlsParamsOf(const HttpcTlsSettings *t, HttpTlsParams *params)
{
    if (t == nullptr || t->count <= 0)
        return;
    // The record borrows the session's arrays, so they must not be reset while the record is in
    // use. Without settings its fields remain zero.
    params->p.count = t->count;
    params->p.names = t->names;
    params->p.values = t->values;
}

/* A TLS step that failed in the socket: message 0x80bfcc23 at level 6. */
void reportTlsFailure(HttpConnection *c, uint32_t error)
{
    XUChar *text = errorText(c, error);
    XU_LOG_MSG(clientLogger(c), XU_LOG_ERROR, HTTPCONN_MSG_TLS_FAILED, u"tcpSockEstablishSSL()",
               static_cast<int>(error), orEmpty(text));
    freeText(c, text);
    // The TLS detail is a narrow string, hence %hs, and goes to the connection's own logger,
    // whereas the message above goes to the client's.
    if (c->socket != nullptr) {
        const char *detail = c->socket->tcpSockTlsDetail(c->socket);
        if (detail != nullptr && detail[0] != 0)
            LogDebug(c->logger, 0, u"TLS: %hs", detail);
    }
}

/* The outcome of a TLS start or continuation. */
XUStatus tlsOutcome(HttpConnection *c, XUStatus st, uint32_t error, XUStatus failStatus)
{
    if (st == XU_OK)
        return XU_OK;
    // A handshake waiting for the socket is no failure: XU_OK here means "no error so far".
    // tlsPending tells whether the handshake still waits and in which direction, and
    // httpConnSslReady reads it.
    if (st == TCP_WANTWRITE || st == TCP_WANTREAD) {
        c->tlsPending = static_cast<uint32_t>(st);
        return XU_OK;
    }
    /* a failed handshake leaves the connection unusable: never cache it */
    c->dead = 1;
    if (st == TCP_FAIL) {
        reportTlsFailure(c, error);
        return failStatus;
    }
    // Unlike TCP_FAIL, other statuses come without a socket error number, so the status itself is
    // posted as the message. The caller still gets failStatus, the same for both kinds.
    XUJnlh jnl = clientJnl(c);
    if (jnl != nullptr)
        xuJnlMessage(jnl, XU_SEV_ERROR, st);
    httpcLogStatus(clientLogger(c), XU_LOG_ERROR, st);
    return failStatus;
}

} // namespace

/* ----------------------------------------------------------- acquire */

XUStatus httpConnAcquire(HttpClient *client)
{
    if (client == nullptr || client->session == nullptr || client->options == nullptr)
        return XU_ARGERROR;
    // A client that already holds a connection keeps it, so repeated calls cost nothing.
    if (client->conn != nullptr)
        return XU_OK;
    if (client->connCache != nullptr) {
        /* A cached TLS connection is only as good as the settings it was
         * opened with: the request's are needed to choose one. */
        if (client->session->secure) {
            XUStatus st = httpcTlsSettings(client);
            if (st != XU_OK)
                return st;
        }
        HttpConnection *cached = ConnCacheGetConn(client->connCache, client);
        if (cached != nullptr) {
            LogDebug(client->logger, 0, u"Reusing connection #%i",
                     static_cast<int>(cached->connId));
            // ConnCacheGetConn has taken the entry out of the cache, so the connection now belongs
            // to this client alone. Setting its client sends later messages to this client's
            // logger and journal.
            client->conn = cached;
            cached->client = client;
            return XU_OK;
        }
    }

    XUHndlp h = client->instance->kernel;
    // The connection holds its own reference to the extension and lives in that instance's pool,
    // not in the client's, because a cached connection can outlast the client that opened it. 7 is
    // the length of "xuhttpc" in units.
    auto *own = static_cast<HttpcInstance *>(xuExtensionLoad(h, u"xuhttpc", 7, client->jnl));
    if (own == nullptr)
        return XU_NOMEM;
    auto *c =
        static_cast<HttpConnection *>(xumAlloc(own->pool, sizeof(HttpConnection), XU_MEM_ZERO));
    // No connection exists yet to carry the reference, so it is given back by hand; failAcquire
    // does this for the later failures.
    if (c == nullptr) {
        own->header.generic.destroy(own);
        return XU_NOMEM;
    }
    c->client = client;
    c->instance = own;
    c->pool = own->pool;
    c->tcpExt = own->tcpExt;
    c->connId = httpcNextConnId(client->instance);
    c->logger = h->logFacility != nullptr
                    ? logGetLogger(h->logFacility, kConnLoggerName, kConnLoggerUnits)
                    : nullptr;
    // This journal serves while the connection sits in the cache without a client; clientJnl
    // prefers the client's.
    c->jnl = h->defaultJnl;

    // The status is kept and tested only after the select set and the events exist, so a failure
    // to create those is reported ahead of a bad host.
    XUStatus hostStatus = copyHostNames(c, client);
    choosePorts(c, client);
    c->socketType = 1;
    c->socketProtocol = 6;
    c->socketMode = 1;

    uint8_t selectParms[24] = {};
    c->selectSet = tcpSelectCreate(c->tcpExt, selectParms, client->jnl, "httpSocketSelect");
    if (c->selectSet == nullptr)
        return failAcquire(c, XU_NOMEM);
    XUEventCreateParms eventParms{};
    c->writeEvent = xuEventCreate(h, &eventParms, client->jnl, "http write event");
    c->readEvent = xuEventCreate(h, &eventParms, client->jnl, "http read event");
    if (c->writeEvent == nullptr || c->readEvent == nullptr)
        return failAcquire(c, XU_NOMEM);
    if (hostStatus != XU_OK)
        return failAcquire(c, hostStatus);

    c->readFn = httpConnRead;
    c->writeFn = httpConnWrite;
    c->writeVFn = httpConnWriteV;
    // From here on the client owns the connection, so a failed lookup below returns without
    // destroying it, and httpcDestroyClient releases it if nobody did so earlier.
    client->conn = c;

    void *addresses = nullptr;
    int32_t count = 0;
    XUStatus st = httpConnResolve(c, &addresses, &count);
    if (st != XU_OK)
        return st;
    // The list comes from the connection's pool and is freed by httpConnDestroy. httpConnConnect
    // uses the entry at addressIndex and never moves the index, so going on to the next address is
    // the caller's step.
    c->addresses = addresses;
    c->addressCount = count;
    c->addressIndex = 0;
    return XU_OK;
}

XUStatus httpConnResolve(HttpConnection *c, void **addresses, int32_t *count)
{
    *addresses = nullptr;
    *count = 0;
    // Through a proxy only the proxy's name is looked up, since that is where the socket connects.
    // The outputs are cleared first, so every early return leaves null and 0.
    HttpClient *client = c->client;
    bool proxy = c->proxyHost != nullptr;
    const XUChar *name = proxy ? c->proxyHost : c->host;
    int units = static_cast<int>(proxy ? c->proxyHostLength : c->hostLength);
    const XUChar *word = proxy ? u"proxy" : u"host";

    if (client->dnsCache != nullptr) {
        DnsCacheEntry *e = DNSCacheGet(client->dnsCache, name, static_cast<uint64_t>(units),
                                       client->options->dnsCacheTimeout, 1);
        if (e != nullptr) {
            size_t bytes = static_cast<size_t>(e->count) * sizeof(XUTcpAddress);
            // The entry belongs to the cache, so the connection takes a copy it can reorder and
            // free. An empty entry still asks for 1 byte, so that a null result can only mean a
            // lack of memory.
            auto *copy = static_cast<XUTcpAddress *>(xumAlloc(c->pool, bytes > 0 ? bytes : 1, 0));
            if (copy == nullptr) {
                DNSCacheRelease(client->dnsCache, e);
                return XU_NOMEM;
            }
            std::memcpy(copy, e->addresses, bytes);
            // The preferred address changes places with the first one, in the copy only: for A, B,
            // C with preferred 2 the order becomes C, B, A. Index 0 needs no swap, and the range
            // test keeps a bad index out of the array.
            if (e->preferred > 0 && e->preferred < e->count && e->count > 1) {
                XUTcpAddress first = copy[0];
                copy[0] = copy[e->preferred];
                copy[e->preferred] = first;
            }
            // The count is read before the release because the entry must not be used afterwards.
            // Both ways out of this branch release the entry exactly once.
            int32_t n = e->count;
            DNSCacheRelease(client->dnsCache, e);
            LogDebug(client->logger, 0, u"Hostname resolution retrieved from cache for %s %.*s",
                     word, units, name);
            *addresses = copy;
            *count = n;
            return XU_OK;
        }
    }

    XUTcpAddress found[HTTPCONN_MAX_ADDRESSES];
    // On entry n is the room in found, on return the number of addresses.
    uint32_t n = HTTPCONN_MAX_ADDRESSES;
    XUStatus st = tcpGetAddressByName(c->tcpExt, name, static_cast<size_t>(units), 0, nullptr,
                                      found, &n, familyHint(client->options->ipResolve));
    if (st != XU_OK) {
        LogDebug(client->logger, 0, u"tcpGetAddressByName failed with status code %X",
                 static_cast<unsigned>(st));
        LogDebug(client->logger, 0, u"Failed to get addresses for %.*s", units, name);
        return st;
    }
    // A name without addresses is not an error here: the outputs stay null and 0, and
    // httpConnConnect turns that into HTTPCONN_CONN_FAILED.
    if (n == 0) {
        LogDebug(client->logger, 0, u"Failed to get addresses for %.*s", units, name);
        return XU_OK;
    }
    // Bounds the copy below by the size of found, whatever count came back.
    if (n > HTTPCONN_MAX_ADDRESSES)
        n = HTTPCONN_MAX_ADDRESSES;
    auto *ordered = static_cast<XUTcpAddress *>(xumAlloc(c->pool, n * sizeof(XUTcpAddress), 0));
    if (ordered == nullptr)
        return XU_NOMEM;
    // The list is sorted before it is filed, so the DNS cache receives it in the order this
    // connection will try it.
    orderAddresses(c->tcpExt, found, n, client->options->ipResolve, ordered);
    if (client->dnsCache != nullptr) {
        DNSCacheAdd(client->dnsCache, name, static_cast<uint64_t>(units), ordered,
                    static_cast<int32_t>(n));
        LogDebug(client->logger, 0, u"Hostname resolution succeeded for %s %.*s", word, units,
                 name);
    }
    *addresses = ordered;
    *count = static_cast<int32_t>(n);
    return XU_OK;
}

/* ----------------------------------------------------------- connect */

XUStatus httpConnConnect(HttpConnection *c)
{
    /* a name that resolved to nothing, or every address tried */
    if (c->addresses == nullptr || c->addressIndex < 0 || c->addressIndex >= c->addressCount)
        return HTTPCONN_CONN_FAILED;
    // Drops the socket of an earlier attempt, so the caller may advance addressIndex and simply
    // call again.
    closeSocket(c);
    HttpClient *client = c->client;
    XUJnlh jnl = clientJnl(c);
    const XUTcpAddress *addr = addressAt(c, c->addressIndex);

    XUTcpSockCreateParms parms{};
    // The family is taken from the address itself, since one list may mix IPv4 and IPv6.
    parms.family = static_cast<uint32_t>(tcpAddressFamily(c->tcpExt, addr));
    parms.type = static_cast<uint32_t>(c->socketType);
    parms.protocol = static_cast<uint32_t>(c->socketProtocol);
    parms.mode = static_cast<uint32_t>(c->socketMode);
    uint32_t error = 0;
    c->socket = tcpSockCreate(c->tcpExt, &parms, &error, jnl, "httpSocket");
    // connectError keeps the number for the caller; HTTPCONN_NO_SOCKET says that not even a socket
    // could be made, as opposed to a connect that failed.
    if (c->socket == nullptr) {
        c->connectError = error;
        return HTTPCONN_NO_SOCKET;
    }

    // Without a client the built-in values apply: 1 for both switches and 32768 for the buffer
    // size.
    const HttpcOptions *o = client != nullptr ? client->options : nullptr;
    tcpSockSetOption(c->socket, TCP_OPT_NODELAY, o != nullptr ? o->socketOption6Value : 1);
    tcpSockSetOption(c->socket, TCP_OPT_KEEPALIVE, o != nullptr ? o->socketOption3Value : 1);
    tcpSockSetOption(c->socket, TCP_OPT_REUSEADDR, 1);
    tcpSockSetOption(c->socket, TCP_OPT_CLOEXEC, 1);
    // Has to be set before the connect below, which would otherwise block until the server answers
    // instead of leaving the wait to httpConnConnectReady.
    tcpSockSetOption(c->socket, TCP_OPT_NONBLOCKING, 1);
    // readBufferSize sets the send buffer too. The option takes a signed 32-bit value, so larger
    // sizes are capped at INT32_MAX instead of turning negative.
    uint64_t bufferSize = o != nullptr ? o->readBufferSize : 32768;
    tcpSockSetOption(c->socket, TCP_OPT_SNDBUF,
                     static_cast<int32_t>(bufferSize > INT32_MAX ? INT32_MAX : bufferSize));

    // One unit more than tcpAddressToText is told of, so there is room for the terminator; the
    // clamp on units below keeps the index within the array.
    XUChar text[HTTPCONN_ADDRESS_TEXT_UNITS + 1] = {};
    uint32_t units = HTTPCONN_ADDRESS_TEXT_UNITS;
    XUStatus st = tcpAddressToText(c->tcpExt, addr, text, &units);
    if (st != XU_OK) {
        closeSocket(c);
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, st);
        httpcLogStatus(clientLogger(c), XU_LOG_ERROR, st);
        return st;
    }
    if (units > HTTPCONN_ADDRESS_TEXT_UNITS)
        units = HTTPCONN_ADDRESS_TEXT_UNITS;
    // The text is kept in the connection because reportSocketError needs it long after this call,
    // when a poll finds an error.
    std::memcpy(c->addressText, text, units * sizeof(XUChar));
    c->addressText[units] = 0;
    c->addressTextLength = units;
    XU_LOG_MSG(clientLogger(c), XU_LOG_DEBUG, HTTPCONN_MSG_CONNECTING, static_cast<int>(units),
               c->addressText, static_cast<int>(c->connectPort));

    error = 0;
    st = tcpSockConnect(c->socket, nullptr, 0, addr, 0, 0, c->connectPort, &error);
    if (st == XU_OK)
        return XU_OK;
    // A non-blocking connect normally ends this way: the attempt is under way. XU_OK therefore
    // means "started", and httpConnConnectReady tells when the connection stands.
    if (st == TCP_FAIL && (error == TCP_EWOULDBLOCK || error == TCP_EINPROGRESS))
        return XU_OK;
    // The socket stays open here until the next attempt or httpConnDestroy closes it; failures
    // without an error number close it at once.
    if (st == TCP_FAIL && error != 0) {
        c->connectError = error;
        return TCP_FAIL;
    }
    closeSocket(c);
    return st;
}

/* ------------------------------------------------------------ polls */

XUStatus httpConnConnectReady(HttpConnection *c, XUBoolean *ready)
{
    *ready = 0;
    uint32_t events = 0;
    // Asks the socket directly and leaves pendingEvents alone, unlike the read and write polls.
    XUStatus st = pollSocket(c, HTTPCONN_POLL_CONNECT, clientJnl(c), &events);
    if (st != XU_OK)
        return st;
    // Tested before the writable bit, since a failed connect can signal both at once. Unlike in
    // readiness, the error bit alone is enough to fail, even when the number reads as 0.
    if ((events & HTTPCONN_NET_ERROR) != 0) {
        uint32_t error = pendingSocketError(c);
        // The message for port 80 does not name the port; other ports use the one that does.
        reportSocketError(
            c, c->connectPort == 80 ? HTTPCONN_MSG_CONNECT_80 : HTTPCONN_MSG_CONNECT_PORT, error);
        return HTTPCONN_CONN_FAILED;
    }
    if ((events & HTTPCONN_NET_WRITABLE) != 0) {
        LogDebug(c->logger, 0, u"Connection is ready");
        *ready = 1;
        // The poll has just shown room to write, so the first write poll may skip its select.
        c->writeReadyKnown = 1;
        return XU_OK;
    }
    // Readable without being writable gets a status of its own. With no event at all the function
    // returns XU_OK with *ready at 0, and the caller polls again.
    if ((events & HTTPCONN_NET_READABLE) != 0)
        return HTTPCONN_READABLE_BEFORE_CONNECT;
    return XU_OK;
}

XUStatus httpConnWriteReady(HttpConnection *c, XUBoolean *ready)
{
    *ready = 0;
    // Writing is taken to be possible until a write has met TCP_EWOULDBLOCK, so the usual path
    // costs no select.
    if (!c->writeBlocked) {
        *ready = 1;
        return XU_OK;
    }
    LogDebug(c->logger, 0, u"httpConnWriteReady() - select");
    XUStatus st = canWrite(c, ready);
    // The mark is lifted only once the socket has room; until then each call polls again.
    if (*ready)
        c->writeBlocked = 0;
    return st;
}

XUStatus httpConnCanWrite(HttpConnection *c, XUBoolean *ready)
{
    *ready = 0;
    LogDebug(c->logger, 0, u"httpConnWriteReady() - select");
    // Ignores writeBlocked and always goes through canWrite, for callers such as httpConnSslReady
    // that need the socket's actual state.
    return canWrite(c, ready);
}

XUStatus httpConnCanRead(HttpConnection *c, XUBoolean *ready)
{
    *ready = 0;
    uint32_t events = 0;
    bool fromPending = false;
    XUStatus st = pollEvents(c, HTTPCONN_POLL_READ, &events, &fromPending);
    if (st != XU_OK)
        return st;
    /* an error the state machine's wait collected is the write polls' message */
    return readiness(c, events, HTTPCONN_NET_READABLE,
                     fromPending ? HTTPCONN_MSG_WRITE_POLL : HTTPCONN_MSG_READ_POLL,
                     HTTPCONN_READ_POLL_ERROR, ready);
}

XUStatus httpConnSslReady(HttpConnection *c, XUBoolean *ready)
{
    *ready = 0;
    // Ready here means that the handshake may go on, or that nothing is left waiting; the caller
    // then uses httpConnContinueSSL if tlsPending is not 0.
    if (c->tlsPending == 0) {
        *ready = 1;
        return XU_OK;
    }
    // The handshake waits in one direction at a time, so only the one TLS asked for is polled.
    // Polling for room to write while it needs input would report ready over and over.
    if (c->tlsPending == static_cast<uint32_t>(TCP_WANTWRITE))
        return httpConnCanWrite(c, ready);
    return httpConnCanRead(c, ready);
}

XUBoolean httpConnIsIdle(HttpConnection *c)
{
    // A probe that cannot be carried out counts as "not idle", so the cache closes the connection
    // instead of handing it out.
    if (c->socket == nullptr || c->selectSet == nullptr)
        return FALSE;
    // Waits for readable because a quiet connection has nothing to say: leftover data and a close
    // by the server both show up as readable. The connection's own journal and logger are used,
    // since a cached connection has no client.
    XUStatus st = tcpSelectAdd(c->selectSet, c->socket, HTTPCONN_POLL_READ, c->jnl);
    if (st != XU_OK)
        return FALSE;
    uint32_t count = 1;
    uint32_t events = 0;
    st = tcpSelectWait(c->selectSet, nullptr, &events, &count, 0, c->jnl, 0);
    tcpSelectRemove(c->selectSet, c->socket, HTTPCONN_POLL_READ);
    if (st != XU_OK) {
        httpcLogStatus(c->logger, XU_LOG_DEBUG, st);
        return FALSE;
    }
    if (count == 0 || events == 0)
        return TRUE;
    // The number is kept for whoever looks at the connection later; the answer is FALSE with or
    // without it.
    if ((events & HTTPCONN_NET_ERROR) != 0)
        c->socketError = pendingSocketError(c);
    return FALSE;
}

int32_t httpConnUriPort(HttpClient *, void *uri)
{
    // -1 stands for "no URI" and can't be mistaken for a real port.
    if (uri == nullptr)
        return -1;
    return static_cast<int32_t>(uriGetPort(static_cast<XUUri *>(uri)));
}

/* -------------------------------------------------------------- I/O */

XUStatus httpConnRead(HttpConnection *c, void *buffer, uint64_t size, uint64_t *received)
{
    if (c->socket == nullptr)
        return HTTPCONN_READ_FAILED;
    // n goes in as the room in the buffer and comes back as the bytes read.
    uint64_t n = size;
    uint32_t error = 0;
    bool unpolled = c->readUnpolled != 0; /* set and cleared by the read step */
    XUStatus st = tcpSockRead(c->socket, buffer, &n, 0, &error, clientJnl(c));
    // These statuses mean "try later" and return before *received is written, so a caller must not
    // use the count after them.
    if (st == TCP_WANTREAD || st == TCP_WOULDBLOCK)
        return st;
    XUStatus result = XU_OK;
    if (st == XU_OK) {
        // A successful read of 0 bytes is how a stream reports that the peer has closed. With size
        // 0 it proves nothing, hence the extra test.
        if (size > 0 && n == 0) {
            LogDebug(c->logger, 0, u"Read Failure. The connection has been aborted.");
            result = HTTPCONN_CONN_CLOSED;
        }
    } else if (st == TCP_FAIL) {
        c->socketError = error;
        if (error == TCP_EWOULDBLOCK || error == TCP_EINPROGRESS) {
            result = HTTPCONN_READ_AGAIN;
        } else if (unpolled) {
            /* The poll this read went without would have met the error. */
            reportSocketError(c, HTTPCONN_MSG_READ_POLL, error);
            result = HTTPCONN_READ_POLL_ERROR;
        } else {
            // An aborted or reset connection gets the same status as an orderly close, so the
            // caller handles both alike; other errors are plain read failures.
            result = (error == TCP_ECONNABORTED || error == TCP_ECONNRESET || error == TCP_EABORTED)
                         ? HTTPCONN_CONN_CLOSED
                         : HTTPCONN_READ_FAILED;
            XUChar *text = errorText(c, error);
            XU_LOG_MSG(clientLogger(c), XU_LOG_WARN, HTTPCONN_MSG_READ_ERROR,
                       static_cast<int>(error), orEmpty(text));
            freeText(c, text);
        }
        n = 0;
    } else {
        result = HTTPCONN_READ_FAILED;
        n = 0;
    }
    LogDebug(c->logger, 0, u"Read %i into %i buffer", static_cast<int>(n), static_cast<int>(size));
    *received = n;
    return result;
}

XUStatus httpConnWrite(HttpConnection *c, const void *data, uint64_t length, uint64_t *written)
{
    *written = 0;
    // The credit covers a single write: this one may fill the socket's buffer, so the next poll
    // has to ask again.
    c->writeReadyKnown = 0;
    if (c->socket == nullptr)
        return TCP_FAIL;
    uint64_t n = length;
    uint32_t error = 0;
    XUStatus st = tcpSockWrite(c->socket, data, &n, 0, &error, clientJnl(c));
    // Statuses other than TCP_FAIL go back unchanged with the count. A partial write is possible,
    // so the caller must compare *written with length.
    if (st != TCP_FAIL) {
        *written = n;
        return st;
    }
    if (error == TCP_EWOULDBLOCK) {
        LogDebug(clientLogger(c), 0, u"TCP_EWOULDBLOCK on %i bytes", static_cast<int>(n));
        // A full socket buffer is not an error: the call returns XU_OK, and writeBlocked makes
        // httpConnWriteReady select before the next try.
        c->writeBlocked = 1;
        *written = n;
        return XU_OK;
    }
    return TCP_FAIL;
}

XUStatus httpConnWriteV(HttpConnection *c, const HttpcIoVec *vector, int count, uint64_t *written)
{
    *written = 0;
    c->writeReadyKnown = 0;
    // A negative count has to be stopped here, since the cast to size_t below would turn it into a
    // huge one.
    if (c->socket == nullptr || count < 0)
        return TCP_FAIL;
    uint32_t error = 0;
    uint64_t n = 0;
    // The cast relies on HttpcIoVec and XUTcpVec having the same layout; a change to one must be
    // made in the other.
    XUStatus st = tcpSockWriteV(c->socket, reinterpret_cast<const XUTcpVec *>(vector),
                                static_cast<size_t>(count), 0, &error, &n, clientJnl(c));
    if (st != TCP_FAIL) {
        *written = n;
        return st;
    }
    if (error == TCP_EWOULDBLOCK) {
        LogDebug(clientLogger(c), 0, u"TCP_EWOULDBLOCK on vector write");
        c->writeBlocked = 1;
        *written = n;
        return XU_OK;
    }
    // The error text is made only for this debug line and goes straight back to the pool.
    XUChar *text = errorText(c, error);
    LogDebug(clientLogger(c), 0, u"TCP_FAIL with error %s", orEmpty(text));
    freeText(c, text);
    return TCP_FAIL;
}

/* -------------------------------------------------------------- TLS */

XUStatus httpConnEstablishSSL(HttpConnection *c)
{
    if (c->socket == nullptr)
        return HTTPCONN_TLS_SETUP_FAILED;
    HttpClient *client = c->client;
    HttpTlsParams params{};
    params.p.version = 1;
    params.p.role = TCP_TLS_ROLE_CLIENT;
    // The server name is the origin's host even behind a proxy, because the TLS session is meant
    // for the origin.
    params.p.serverName = c->hostLower;
    params.p.serverNameUnits = c->hostLowerLength;
    params.p.flag48 = 1;

    const HttpcTlsSettings *settings = nullptr;
    if (client != nullptr) {
        // Usually answered from the session: httpConnAcquire has already collected the settings
        // when it searched the cache for a secure request.
        XUStatus st = httpcTlsSettings(client);
        if (st != XU_OK)
            return st;
        settings = &client->session->tls;
        tlsParamsOf(settings, &params);
        /* What the connection was opened with decides which requests it
         * may carry later. */
        st = httpcStrNDup(c->pool, &c->tlsSettings, &c->tlsSettingsUnits, settings->key,
                          settings->keyUnits);
        if (st != XU_OK)
            return st;
    }

    uint32_t error = 0;
    // Cleared before the call so that tlsOutcome sets it only for a handshake that still waits.
    // The write credit goes too, as the handshake itself uses the socket.
    c->tlsPending = 0;
    c->writeReadyKnown = 0;
    XUStatus st = tcpSockEstablishSSL(c->socket, &params, &error, clientJnl(c));
    return tlsOutcome(c, st, error, HTTPCONN_TLS_SETUP_FAILED);
}

XUStatus httpConnContinueSSL(HttpConnection *c)
{
    // One round of the handshake: httpConnSslReady waits for the direction asked for, this call
    // goes on, and the two repeat until tlsPending stays 0 or a failure comes back.
    c->tlsPending = 0;
    c->writeReadyKnown = 0;
    if (c->socket == nullptr)
        return HTTPCONN_TLS_CONTINUE_FAILED;
    uint32_t error = 0;
    XUStatus st = tcpSockContinueSSL(c->socket, &error, clientJnl(c));
    return tlsOutcome(c, st, error, HTTPCONN_TLS_CONTINUE_FAILED);
}

/* ----------------------------------------------------------- destroy */

XUStatus httpConnDestroy(HttpConnection *c)
{
    if (c == nullptr)
        return XU_OK;
    // Also the way out of a half-built acquire, so each member may still be null. The socket goes
    // before the select set and the events.
    closeSocket(c);
    XUPoolh pool = c->pool;
    freeText(c, c->host);
    freeText(c, c->hostLower);
    freeText(c, c->proxyHost);
    if (c->addresses != nullptr)
        xumRelease(pool, c->addresses);
    if (c->selectSet != nullptr)
        tcpSelectDestroy(c->selectSet);
    if (c->readEvent != nullptr)
        xutEventDestroy(c->readEvent);
    if (c->writeEvent != nullptr)
        xutEventDestroy(c->writeEvent);
    freeText(c, c->tlsSettings);
    // pool and own are read out beforehand because the memset wipes them with the rest of the
    // record.
    HttpcInstance *own = c->instance;
    std::memset(c, 0, sizeof *c);
    xumRelease(pool, c);
    /* last: the reference keeps the pool (and this code's extension) alive */
    if (own != nullptr)
        own->header.generic.destroy(own);
    return XU_OK;
}

/* -------------------------------------------------- per-request state */

XUStatus httpcTlsSettings(HttpClient *client)
{
    HttpcTlsSettings &t = client->session->tls;
    // The callback is asked once; later calls return the stored result until httpcTlsSettingsReset
    // clears ready.
    if (t.ready)
        return XU_OK;
    httpcTlsSettingsReset(client);
    // Must follow the reset, which zeroes the flag along with everything else.
    t.ready = 1;
    // Without a callback there are no settings and the key stays empty, so only connections opened
    // with an empty key will match.
    if (client->sslParmsFunc == nullptr)
        return XU_OK;
    XUEamContext *ctx = tlsContext(client);
    const XUEamParmName *names = nullptr;
    size_t count = 0;
    if (ctx == nullptr || listParmNames(ctx, &names, &count) != XU_OK || names == nullptr ||
        count == 0)
        return XU_OK;
    XUPoolh pool = client->pool;
    // Both arrays have room for every name, while t.count says how many slots are filled. If one
    // allocation fails, count is still 0 and the reset only frees the other array.
    t.names = static_cast<XUChar **>(xumAlloc(pool, count * sizeof(XUChar *), XU_MEM_ZERO));
    t.values = static_cast<XUChar **>(xumAlloc(pool, count * sizeof(XUChar *), XU_MEM_ZERO));
    if (t.names == nullptr || t.values == nullptr) {
        httpcTlsSettingsReset(client);
        return XU_NOMEM;
    }
    XUStatus last = XU_OK;
    for (size_t i = 0; i < count; ++i) {
        last = askSetting(client, names[i], t);
        // Only a lack of memory ends the loop, and its reset also clears ready, so a later call
        // starts afresh. A setting the callback refuses is left out and the remaining ones are
        // still asked for.
        if (last == XU_NOMEM) {
            httpcTlsSettingsReset(client);
            return XU_NOMEM;
        }
    }
    if (last != XU_OK)
        httpcLogStatus(client->logger, XU_LOG_DEBUG, last);
    return settingsKey(client, t);
}

void httpcTlsSettingsReset(HttpClient *client)
{
    HttpcTlsSettings &t = client->session->tls;
    XUPoolh pool = client->pool;
    // Only the first t.count slots are walked; askSetting raises the count as soon as a name is
    // stored, so nothing filled is missed. A value may be null.
    for (int32_t i = 0; i < t.count; ++i) {
        if (t.names[i] != nullptr)
            xumRelease(pool, t.names[i]);
        if (t.values[i] != nullptr)
            xumRelease(pool, t.values[i]);
    }
    if (t.names != nullptr)
        xumRelease(pool, t.names);
    if (t.values != nullptr)
        xumRelease(pool, t.values);
    if (t.key != nullptr)
        xumRelease(pool, t.key);
    // The context is costly state shared by successive requests, so it survives the wipe; the
    // other fields return to zero, ready included.
    void *object = t.parmsObject;
    t = HttpcTlsSettings{};
    t.parmsObject = object;
}

void httpConnBindAuth(HttpConnection *conn, HttpClient *client)
{
    if (conn == nullptr || client == nullptr)
        return;
    // Serial and epoch are stored as a pair and compared as a pair in the cache. A connection
    // bound with serial 7 and epoch 2 no longer matches client 7 once its epoch is 3. An authOwner
    // of 0 means unbound, which is why serials start at 1.
    conn->authOwner = client->serial;
    conn->authEpoch = client->credentialEpoch;
}

/* ------------------------------------------------------------ helpers */

XUStatus httpcStrDup(XUPoolh pool, XUChar **dst, uint64_t *length, const XUChar *text)
{
    // A null text is passed on as null with length 0, so the result is a null pointer and not an
    // empty string.
    uint64_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return httpcStrNDup(pool, dst, length, text, n);
}

XUStatus httpcStrNDup(XUPoolh pool, XUChar **dst, uint64_t *length, const XUChar *text,
                      uint64_t count)
{
    if (text == nullptr) {
        *dst = nullptr;
        if (length != nullptr)
            *length = 0;
        return XU_OK;
    }
    // count is in units, so three units take 2 * 3 + 2 = 8 bytes with the terminator. A non-null
    // text with count 0 gives an empty string, not null.
    auto *copy = static_cast<XUChar *>(xumAlloc(pool, 2 * count + 2, 0));
    if (copy == nullptr)
        return XU_NOMEM;
    for (uint64_t i = 0; i < count; ++i)
        copy[i] = text[i];
    copy[count] = 0;
    // *dst must be null or a text from this same pool, because it is released here. The release
    // comes after the copy, so text may point into the old value, and a failed allocation leaves
    // the old value in place.
    if (*dst != nullptr)
        xumRelease(pool, *dst);
    *dst = copy;
    if (length != nullptr)
        *length = count;
    return XU_OK;
}

/* ------------------------------------------------------------ wire dump */

uint64_t httpcMaskSecrets(XUPoolh pool, const void *bytes, uint64_t length, uint8_t **out)
{
    *out = nullptr;
    if (bytes == nullptr || length == 0)
        return length;
    std::string masked;
    // Each call starts with a new mask state, so the bytes are judged on their own, without regard
    // to earlier pieces.
    HttpcWireMask fresh{};
    // When httpcMaskWire reports no change, *out stays null and the returned length is that of the
    // caller's own bytes.
    if (!httpcMaskWire(&fresh, static_cast<const uint8_t *>(bytes), length, masked))
        return length;
    auto *copy = static_cast<uint8_t *>(xumAlloc(pool, masked.size() + 1, 0));
    if (copy == nullptr)
        return length;
    std::memcpy(copy, masked.data(), masked.size());
    // The added zero byte is for reading the copy as a string and isn't part of the returned
    // length.
    copy[masked.size()] = 0;
    *out = copy;
    return masked.size();
}

void httpcDumpWire(HttpClient *client, const XUChar *label, const void *bytes, uint64_t length)
{
    if (client == nullptr || bytes == nullptr || length == 0)
        return;
    Loggerp wire = client->wireLogger;
    // Tested before the masking, so a silent wire logger costs next to nothing.
    if (!xuLogEnabled(wire, XU_LOG_DEBUG))
        return;
    /* The connection carries on where its last dump of that direction
     * stopped: a line split between two reads or writes stays masked. */
    HttpcWireMask fresh{};
    HttpcWireMask *state = &fresh;
    // A label starting with '<' carries on the sent mask; any other label, or none, the received
    // one. Without a connection the local state is used and forgotten afterwards.
    if (HttpConnection *conn = client->conn)
        state = label != nullptr && label[0] == u'<' ? &conn->sentMask : &conn->receivedMask;
    std::string masked;
    const auto *p = static_cast<const uint8_t *>(bytes);
    if (httpcMaskWire(state, p, length, masked)) {
        // p now points into masked, which therefore has to live until the dumps below are done.
        p = reinterpret_cast<const uint8_t *>(masked.data());
        length = masked.size();
    }
    if (length == 0)
        return;
    constexpr uint64_t kHead = 64;
    // 64 bytes or fewer go out as a single trace dump. A block of 200 bytes is split: the first 64
    // at debug level and the other 136 at trace level.
    if (length <= kHead) {
        xuDumpBufLog(wire, XU_LOG_TRACE, label, 0, p, length);
        return;
    }
    xuDumpBufLog(wire, XU_LOG_DEBUG, label, 0, p, kHead);
    xuDumpBufLog(wire, XU_LOG_TRACE, label, 0, p + kHead, length - kHead);
}

void httpcWireMaskReset(HttpConnection *conn)
{
    if (conn == nullptr)
        return;
    // Both directions start over, so the next dump is masked without memory of a line left
    // unfinished before.
    conn->sentMask = HttpcWireMask{};
    conn->receivedMask = HttpcWireMask{};
}

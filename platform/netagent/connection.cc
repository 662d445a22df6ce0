/*
 * connection.cc - connections of "netagent": making them for a host or a
 * URL, opening them (each address of the host in turn, a CONNECT tunnel
 * through a proxy, the TLS handshake), and the socket layer's sends,
 * receives and waits.
 *
 * Sockets are non-blocking; every wait binds the connection's kernel event
 * to the socket for one report and waits on it (and on the cancel event)
 * for at most the time-out.
 */
#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "gvtext.h"
#include "gvutf.h"
#include "netagent_impl.h"

namespace nagent {

/* ------------------------------------------------------------ texts */

bool hasLineBreak(const char *text, size_t length)
{
    // NUL counts as a break along with CR and LF. Hosts, targets and header values pass through
    // here before they are put into a request, so none of them can end its line early and start
    // another one.
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
            return true;
    return false;
}

// Sizes the string with gvUtf8LenOfUtf16 first, converts into it, then cuts it to the bytes really
// written. On false, *out holds no usable text.
bool utf8Of(const XUChar *text, size_t units, std::string *out)
{
    out->assign(gvUtf8LenOfUtf16(text, units), '\0');
    size_t written = 0;
    if (gvUtf16ToUtf8(text, units, reinterpret_cast<uint8_t *>(out->data()), out->size(), nullptr,
                      &written) != XU_OK)
        return false;
    out->resize(written);
    return true;
}

// The counterpart of utf8Of for names handed to the socket layer. It has no error return: the
// result is as long as the units gvUtf8ToUtf16 reports as written.
std::u16string utf16Of(const std::string &text)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    std::u16string out(gvUtf16LenOfUtf8(bytes, text.size()), u'\0');
    size_t written = 0;
    gvUtf8ToUtf16(bytes, text.size(), reinterpret_cast<XUChar *>(out.data()), out.size(), nullptr,
                  &written);
    out.resize(written);
    return out;
}

// Folds only A to Z, so the result does not depend on the locale. The lengths are compared first,
// which also keeps b[i] within bLength, and b need not end in a NUL.
bool sameName(const std::string &a, const char *b, size_t bLength)
{
    if (a.size() != bLength)
        return false;
    for (size_t i = 0; i < bLength; ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

namespace {

XUTcpExt *tcpOf(Conn *c) { return reinterpret_cast<XUTcpExt *>(c->inst->tcp); }
XUHndlp kernelOf(Conn *c) { return c->inst->ext.base.header.hndl; }

/* ------------------------------------------------------------ waits */

/* Waits until the socket meets mask (TCP_MASK_*), for at most waitMs (0:
 * the time-out of the transport, else of the connection; both 0: no
 * limit). */
XUStatus waitFor(Conn *c, uint32_t mask, uint32_t waitMs = 0)
{
    XUHndlp k = kernelOf(c);
    // The event is made at the first wait and reused for the later ones; connDestroy destroys it.
    if (c->ioEvent == nullptr) {
        XUEventCreateParms parms{};
        c->ioEvent = xuEventCreate(k, &parms, nullptr, "netagent io");
        if (c->ioEvent == nullptr)
            return XU_NOMEM;
    }
    // A thread without a current task waits on the kernel's root handle instead. With neither
    // there is nothing to wait on, and the call fails.
    XUTaskh task = xuTaskCurrent(k);
    if (task == nullptr)
        task = k->rootHndl;
    if (task == nullptr)
        return XU_FAILED;
    // A signal or a recorded network event left from an earlier wait would end this one at once,
    // so both are cleared before the socket is bound to the event.
    XUEventh ev = c->ioEvent;
    ev->eventClear(ev);
    ev->eventNetReset(ev, 0xffffffffu);
    XUTcpSocket *sock = c->transport.sock;
    XUStatus st = tcpSockEventSelect(sock, ev, mask, nullptr);
    if (st != XU_OK)
        return st;
    // open() sets pub.transport only after the connect, so connect waits use the connection's
    // time-out and later ones the transport's copy. A waitMs of 1000 overrides both, even if it is
    // the longer one.
    uint32_t limit = waitMs != 0 ? waitMs : c->pub.transport != nullptr ? c->transport.pub.timeout
                                                                          : c->pub.timeout;
    // The order gives index its meaning: 0 is the socket, 1 is the cancel event. Without a cancel
    // event only the first entry is passed.
    XUEventh events[2] = {ev, c->cancel};
    uint64_t index = 0;
    st = task->taskWait(task, c->cancel != nullptr ? 2 : 1, events, &index, 0,
                        limit == 0 ? XU_WAIT_FOREVER : limit);
    // The binding is undone whatever the wait returned, before the status is looked at, so the
    // socket does not go on signalling the event between waits.
    tcpSockEventClear(sock, TCP_MASK_READ | TCP_MASK_WRITE | TCP_MASK_ERROR, nullptr);
    if (st == XU_TIMEOUT)
        return HT_TIMEOUT;
    if (st != XU_OK)
        return st;
    return index == 1 ? HT_CANCELLED : XU_OK;
}

/* Finishes a TLS step that asked to wait. */
XUStatus finishTls(Conn *c, XUStatus st)
{
    uint32_t err = 0;
    // A TLS step can ask for either direction, whatever the caller was doing, so the mask is
    // chosen anew in each round. Each round also gets a full time-out of its own; the limit is not
    // for the step as a whole.
    while (st == TCP_WANTREAD || st == TCP_WANTWRITE) {
        XUStatus w = waitFor(c, st == TCP_WANTREAD ? TCP_MASK_READ : TCP_MASK_WRITE);
        if (w != XU_OK)
            return w;
        st = tcpSockContinueSSL(c->transport.sock, &err, nullptr);
    }
    return st;
}

/* ---------------------------------------------------------- opening */

/* Connects the socket to one of the addresses of host. */
XUStatus connectTo(Conn *c, const std::string &host, uint16_t port)
{
    XUTcpExt *tcp = tcpOf(c);
    std::u16string name = utf16Of(host);
    XUTcpAddress addrs[8];
    uint32_t count = 8;
    XUStatus st = tcp->tcpGetAddressByName(tcp, reinterpret_cast<const XUChar *>(name.data()),
                                           name.size(), 0, nullptr, addrs, &count, 0);
    if (st != XU_OK)
        return st;
    // This is the result when the lookup succeeds but yields no address, since the loop then does
    // not run.
    st = TCP_FAIL;
    for (uint32_t i = 0; i < count; ++i) {
        XUTcpSockCreateParms parms{};
        parms.family = static_cast<uint32_t>(tcp->tcpAddressFamily(tcp, &addrs[i]));
        parms.type = 1;
        parms.protocol = 6;
        parms.mode = 1; /* end of stream: status 0 with 0 bytes */
        uint32_t err = 0;
        XUTcpSocket *sock = tcp->tcpSockCreate(tcp, &parms, &err, nullptr, "netagent");
        if (sock == nullptr)
            return TCP_FAIL;
        // Set before the connect, so that it reports "in progress" at once and the waiting is left
        // to waitFor, with its time-out and cancel event.
        tcpSockSetOption(sock, TCP_OPT_NONBLOCKING, 1);
        tcpSockSetOption(sock, TCP_OPT_NODELAY, 1);
        // waitFor takes the socket from the transport, so it has to be stored before the first
        // wait and taken back if this address fails.
        c->transport.sock = sock;
        st = tcpSockConnect(sock, nullptr, 0, &addrs[i], 0, 0, port, &err);
        if (st == TCP_FAIL && (err == TCP_EINPROGRESS || err == TCP_EWOULDBLOCK)) {
            st = waitFor(c, TCP_MASK_WRITE);
            // A socket turns writable when a pending connect ends, whether it worked or not. The
            // socket's error option tells which: 0 means connected, and anything else makes this
            // address a failure.
            int32_t pending = 0;
            if (st == XU_OK && (tcpSockGetOption(sock, TCP_OPT_ERROR, &pending) != XU_OK ||
                                pending != 0))
                st = TCP_FAIL;
        }
        if (st == XU_OK)
            return XU_OK;
        c->transport.sock = nullptr;
        tcpSockDestroy(sock);
        // A time-out or a cancel ends the whole attempt. Other failures go on to the next address,
        // and the status of the last one tried is returned.
        if (st == HT_TIMEOUT || st == HT_CANCELLED)
            return st;
    }
    return st;
}

/* Reads a response head into *head through receive(). */
XUStatus readHead(Conn *c, ResponseHead *head, uint32_t waitMs = 0)
{
    for (;;) {
        size_t avail = c->in.size() - c->inPos;
        size_t n = responseHeadLength(c->in.data() + c->inPos, avail);
        if (n > 0) {
            XUStatus st = parseResponseHead(c->in.data() + c->inPos, n, head);
            // The head is consumed even if it does not parse. Bytes after it stay in the buffer,
            // from inPos on, for the next reader.
            c->inPos += n;
            return st;
        }
        if (avail > kMaxHeadBytes)
            return HT_BADRESPONSE;
        bool closed = false;
        XUStatus st = receive(c, &closed, waitMs);
        if (st != XU_OK)
            return st;
        // An end of stream with nothing buffered is a plain close; one in the middle of a head is
        // a malformed response.
        if (closed)
            return c->in.size() == c->inPos ? HT_CLOSED : HT_BADRESPONSE;
    }
}

// An IPv6 literal needs brackets, or its colons could not be told from the one before the port:
// "::1" and 443 give "[::1]:443". A host that already starts with a bracket is left alone.
std::string hostPort(const std::string &host, uint16_t port)
{
    bool literal6 = host.find(':') != std::string::npos && host.front() != '[';
    return (literal6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

/* A CONNECT tunnel to the server through the proxy. */
XUStatus tunnel(Conn *c)
{
    std::string target = hostPort(c->host, c->port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    // With a tunnel the credentials go out here only; buildHead adds them just to requests that
    // the proxy itself reads.
    if (!c->proxyCredentials.empty())
        request += "Proxy-Authorization: " + c->proxyCredentials + "\r\n";
    request += "\r\n";
    XUStatus st = sendAll(c, request.data(), request.size());
    if (st != XU_OK)
        return st;
    ResponseHead head;
    st = readHead(c, &head);
    if (st != XU_OK)
        return st;
    // Any 2xx opens the tunnel. A 407, for instance, gives 4 and ends as HT_PROXYREFUSED.
    if (head.status / 100 != 2)
        return HT_PROXYREFUSED;
    /* Whatever followed the answer belongs to the server. */
    return XU_OK;
}

XUStatus startTls(Conn *c)
{
    // The arrays hold pointers into c->settings, and serverName points into the local string. Both
    // must stay unchanged until tcpSockEstablishSSL has returned.
    std::vector<const XUChar *> names, values;
    for (const auto &s : c->settings) {
        names.push_back(reinterpret_cast<const XUChar *>(s.first.c_str()));
        values.push_back(reinterpret_cast<const XUChar *>(s.second.c_str()));
    }
    // The name is that of the server even when the socket leads to a proxy, because the handshake
    // then runs through the tunnel.
    std::u16string server = utf16Of(c->host);
    XUTcpTlsParms parms{};
    parms.version = 1;
    parms.count = static_cast<int32_t>(names.size());
    parms.names = names.data();
    parms.values = values.data();
    parms.role = TCP_TLS_ROLE_CLIENT;
    parms.serverName = reinterpret_cast<const XUChar *>(server.c_str());
    parms.serverNameUnits = server.size();
    parms.flag48 = 1;
    uint32_t err = 0;
    return finishTls(c, tcpSockEstablishSSL(c->transport.sock, &parms, &err, nullptr));
}

// The order is fixed: connect, then the tunnel, then TLS inside it. Each step runs only if the one
// before succeeded, and any failure goes through fail(), which closes the socket and clears the
// exchange.
XUStatus open(Conn *c)
{
    c->in.clear();
    c->inPos = 0;
    bool viaProxy = c->proxied;
    XUStatus st = viaProxy ? connectTo(c, c->proxyHost, c->proxyPort)
                           : connectTo(c, c->host, c->port);
    // The transport starts with the connection's time-out as it is now. A later change of
    // c->pub.timeout reaches an open transport only when it is opened again.
    c->transport.pub.timeout = c->pub.timeout;
    c->pub.transport = c->transport.sock != nullptr ? &c->transport.pub : nullptr;
    // Plain HTTP through a proxy needs no tunnel unless proxyTunnelAlways is set: buildHead then
    // writes the full URL into the request line and the proxy forwards it.
    if (st == XU_OK && viaProxy && (c->tls || c->proxyTunnelAlways))
        st = tunnel(c);
    if (st == XU_OK && c->tls)
        st = startTls(c);
    if (st != XU_OK)
        return fail(c, st);
    c->pub.state = HT_STATE_OPEN;
    return XU_OK;
}

// The socket goes before the event that its waits were bound to. The cancel event is not
// destroyed, since it was only lent through setCancelEvent.
XUStatus connDestroy(void *self)
{
    Conn *c = static_cast<Conn *>(self);
    dropTransport(c, HT_STATE_CLOSED);
    if (c->ioEvent != nullptr)
        c->ioEvent->generic.destroy(c->ioEvent);
    delete c;
    return XU_OK;
}

XUStatus makeConn(Instance *inst, const std::string &host, uint32_t port, bool tls,
                  HTOptions *options, HTConnection **out)
{
    // The rejected characters would end the host or add another part when it is written into a
    // URL, a Host header or a CONNECT line.
    if (inst == nullptr || host.empty() || port == 0 || port > 65535 ||
        hasLineBreak(host.data(), host.size()) || host.find_first_of(" /?#@") != std::string::npos)
        return XU_ARGERROR;
    auto *c = new (std::nothrow) Conn();
    if (c == nullptr)
        return XU_NOMEM;
    try {
        // The host is kept without brackets, "[::1]" as "::1", which is the form the address
        // lookup gets. hostPort and hostHeader put them back.
        c->host = host.size() > 2 && host.front() == '[' && host.back() == ']'
                      ? host.substr(1, host.size() - 2)
                      : host;
        c->settings = optionsSettings(options);
    } catch (const std::bad_alloc &) {
        delete c;
        return XU_NOMEM;
    }
    // Nothing can fail from here on. No socket exists yet: the first openConnection or sendRequest
    // makes it. The caller owns the result and frees it through generic.destroy.
    c->inst = inst;
    c->port = static_cast<uint16_t>(port);
    c->tls = tls;
    c->pub.generic.oven = XU_GENERIC_TAG;
    c->pub.generic.name = "netagent connection";
    c->pub.generic.destroy = connDestroy;
    c->pub.state = HT_STATE_NEW;
    c->transport.pub.generic.oven = XU_GENERIC_TAG;
    c->transport.pub.generic.name = "netagent transport";
    *out = &c->pub;
    return XU_OK;
}

} // namespace

// The public handle is the address of Conn::pub, so this cast, like the one in connDestroy, needs
// pub to stay the first member of Conn.
Conn *asConn(HTConnection *c) { return reinterpret_cast<Conn *>(c); }

// Closes the socket, if there is one, and discards unread input, which belongs to that stream and
// must not be read as part of the next one. The fields of the exchange are left as they are;
// callers that give up the exchange also call resetExchange.
void dropTransport(Conn *c, uint32_t state)
{
    if (c->transport.sock != nullptr) {
        tcpSockDestroy(c->transport.sock);
        c->transport.sock = nullptr;
    }
    c->pub.transport = nullptr;
    c->pub.state = state;
    c->in.clear();
    c->inPos = 0;
}

// Hands st back so that a caller can close up and return in one statement.
XUStatus fail(Conn *c, XUStatus st)
{
    dropTransport(c, HT_STATE_FAILED);
    resetExchange(c);
    return st;
}

XUStatus ensureOpen(Conn *c)
{
    uint32_t s = c->pub.state;
    // A connection in use is kept only while it still has its socket. In the other cases the
    // remains are dropped with the state unchanged, and open() then sets it to open or failed.
    if (s != HT_STATE_NEW && s != HT_STATE_CLOSED && s != HT_STATE_FAILED &&
        c->transport.sock != nullptr)
        return XU_OK;
    dropTransport(c, s);
    return open(c);
}

XUStatus sendAll(Conn *c, const void *bytes, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    while (length > 0) {
        uint64_t n = length;
        uint32_t err = 0;
        XUStatus st = tcpSockWrite(c->transport.sock, p, &n, 0, &err, nullptr);
        if (st == TCP_WANTWRITE || st == TCP_WANTREAD) {
            /* TLS took the rest over: it goes out with the continuation. */
            return finishTls(c, st);
        }
        if (st == TCP_FAIL && err == TCP_EWOULDBLOCK) {
            st = waitFor(c, TCP_MASK_WRITE);
            if (st != XU_OK)
                return st;
            continue;
        }
        if (st != XU_OK)
            return st;
        // A write may take only part of the bytes: if 4 of 10 went out, the loop goes on with the
        // remaining 6.
        p += n;
        length -= static_cast<size_t>(n);
    }
    return XU_OK;
}

XUStatus receive(Conn *c, bool *closed, uint32_t waitMs)
{
    *closed = false;
    // The buffer starts over only when all of it has been consumed. Otherwise new bytes are
    // appended, so inPos and a partly received line or head stay valid.
    if (c->inPos > 0 && c->inPos == c->in.size()) {
        c->in.clear();
        c->inPos = 0;
    }
    constexpr size_t kChunk = 16 * 1024;
    for (;;) {
        size_t have = c->in.size();
        try {
            // Growing can move the buffer, so callers must fetch pointers into c->in again after
            // each receive().
            c->in.resize(have + kChunk);
        } catch (const std::bad_alloc &) {
            return XU_NOMEM;
        }
        uint64_t n = kChunk;
        uint32_t err = 0;
        XUStatus st = tcpSockRead(c->transport.sock, c->in.data() + have, &n, 0, &err, nullptr);
        // Cuts the buffer back to the bytes that arrived, and to its old length if the read
        // failed, so no filler is taken for input. A read of 0 bytes with XU_OK is the end of the
        // stream.
        c->in.resize(have + (st == XU_OK ? static_cast<size_t>(n) : 0));
        if (st == XU_OK) {
            *closed = n == 0;
            return XU_OK;
        }
        if (st == TCP_FAIL && err == TCP_EWOULDBLOCK)
            st = waitFor(c, TCP_MASK_READ, waitMs);
        else if (st == TCP_WOULDBLOCK || st == TCP_WANTWRITE || st == TCP_WANTREAD)
            st = finishTls(c, st == TCP_WOULDBLOCK ? TCP_WANTWRITE : st);
        if (st != XU_OK)
            return st;
    }
}

/* ------------------------------------------------------------- slots */

XUStatus connectHost(NetAgentExt *ext, XUPoolh, const char *host, uint32_t port, int tls,
                     HTOptions *options, HTConnection **conn)
{
    if (conn == nullptr)
        return XU_ARGERROR;
    *conn = nullptr;
    if (ext == nullptr || host == nullptr)
        return XU_ARGERROR;
    try {
        return makeConn(reinterpret_cast<Instance *>(ext), host, port, tls != 0, options, conn);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus connectEndpoint(XUPoolh pool, const HTEndpoint *endpoint, int tls, HTOptions *options,
                         HTConnection **conn)
{
    if (endpoint == nullptr)
        return XU_ARGERROR;
    // TLS is used if either the argument or the endpoint asks for it.
    return connectHost(&currentInstance()->ext, pool, endpoint->host, endpoint->port,
                       tls != 0 || endpoint->tls != 0, options, conn);
}

XUStatus connectURL(NetAgentExt *ext, XUPoolh, const char *url, HTOptions *options,
                    HTConnection **conn)
{
    if (conn == nullptr)
        return XU_ARGERROR;
    *conn = nullptr;
    if (ext == nullptr || url == nullptr)
        return XU_ARGERROR;
    try {
        std::string u(url);
        bool tls;
        size_t at;
        if (u.size() > 7 && sameName(u.substr(0, 7), "http://", 7)) {
            tls = false;
            at = 7;
        } else if (u.size() > 8 && sameName(u.substr(0, 8), "https://", 8)) {
            tls = true;
            at = 8;
        } else {
            return XU_ARGERROR;
        }
        size_t pathAt = u.find_first_of("/?#", at);
        std::string authority = u.substr(at, pathAt == std::string::npos ? std::string::npos
                                                                          : pathAt - at);
        std::string path = pathAt == std::string::npos ? "" : u.substr(pathAt);
        size_t hash = path.find('#');
        if (hash != std::string::npos)
            path.erase(hash);
        if (!path.empty() && path[0] == '?')
            path.insert(0, "/");
        if (hasLineBreak(path.data(), path.size()))
            return XU_ARGERROR;
        uint32_t port = tls ? 443 : 80;
        std::string host = authority;
        size_t close = authority.rfind(']');
        size_t colon = authority.rfind(':');
        // A colon before the closing bracket is part of an IPv6 literal. In "[::1]:8080" the last
        // colon follows the bracket and starts a port; in "[::1]" it does not, and the default
        // port stays.
        if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
            host = authority.substr(0, colon);
            std::string digits = authority.substr(colon + 1);
            // Five digits keep stoul within range. Port 0 and values such as 70000 pass this test
            // and are rejected by makeConn.
            if (digits.empty() || digits.size() > 5 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return XU_ARGERROR;
            port = static_cast<uint32_t>(std::stoul(digits));
        }
        XUStatus st = makeConn(reinterpret_cast<Instance *>(ext), host, port, tls, options, conn);
        if (st == XU_OK)
            asConn(*conn)->urlPath = path;
        return st;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus openConnection(HTConnection *conn, uint64_t *word)
{
    if (conn == nullptr)
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    XUStatus st;
    try {
        st = ensureOpen(c);
    } catch (const std::bad_alloc &) {
        st = fail(c, XU_NOMEM);
    }
    // The state is reported after a failure too, when it reads as failed.
    if (word != nullptr)
        *word = c->pub.state;
    return st;
}

XUStatus getState(HTConnection *conn, uint32_t *state)
{
    if (conn == nullptr || state == nullptr)
        return XU_ARGERROR;
    *state = conn->state;
    return XU_OK;
}

XUStatus setCancelEvent(HTConnection *conn, XUEventh event)
{
    if (conn == nullptr)
        return XU_ARGERROR;
    // The event is only borrowed and must outlive the waits that use it. A null event takes
    // cancelling away again, for waits that start later.
    asConn(conn)->cancel = event;
    return XU_OK;
}

XUStatus setProxy(HTConnection *conn, const XUChar *host, uint32_t port, const XUChar *user,
                  const XUChar *password, int flag)
{
    if (conn == nullptr || host == nullptr || port == 0 || port > 65535)
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    try {
        // All input is checked and encoded into locals first, so a rejected argument leaves the
        // connection and its present proxy untouched.
        std::string h, u, p;
        if (!utf8Of(host, gvStrTLen(host), &h) || h.empty() ||
            hasLineBreak(h.data(), h.size()) ||
            (user != nullptr && !utf8Of(user, gvStrTLen(user), &u)) ||
            (password != nullptr && !utf8Of(password, gvStrTLen(password), &p)))
            return XU_ARGERROR;
        std::string credentials;
        if (user != nullptr) {
            std::string plain = u + ":" + p;
            // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock
            // adds a NUL: 4 bytes need 8 + 1. The returned count leaves the NUL out, and the
            // resize cuts it off.
            std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
            int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(encoded.data()),
                                    reinterpret_cast<const unsigned char *>(plain.data()),
                                    static_cast<int>(plain.size()));
            encoded.resize(static_cast<size_t>(n));
            credentials = "Basic " + encoded;
            OPENSSL_cleanse(plain.data(), plain.size());
            OPENSSL_cleanse(p.data(), p.size());
        }
        // An open socket leads to the former peer. Closing it makes the next request connect
        // through the new proxy.
        if (c->transport.sock != nullptr)
            dropTransport(c, HT_STATE_CLOSED);
        c->proxied = true;
        c->proxyHost = h;
        c->proxyPort = static_cast<uint16_t>(port);
        c->proxyCredentials = credentials;
        c->proxyTunnelAlways = flag != 0;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    return XU_OK;
}

XUStatus clearProxy(HTConnection *conn, int)
{
    if (conn == nullptr)
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    // A direct connection is not affected by the removal of the proxy and stays open; only one
    // that runs through the proxy is closed.
    if (c->proxied && c->transport.sock != nullptr)
        dropTransport(c, HT_STATE_CLOSED);
    c->proxied = false;
    c->proxyHost.clear();
    // Overwritten before the clear, which by itself would only reset the length and leave the
    // credentials in memory.
    OPENSSL_cleanse(c->proxyCredentials.data(), c->proxyCredentials.size());
    c->proxyCredentials.clear();
    return XU_OK;
}

XUStatus closeConnection(HTConnection *conn)
{
    if (conn == nullptr)
        return XU_ARGERROR;
    Conn *c = asConn(conn);
    // The handle stays usable: in the closed state the next request or openConnection connects
    // again. Only generic.destroy frees it.
    dropTransport(c, HT_STATE_CLOSED);
    resetExchange(c);
    return XU_OK;
}

} // namespace nagent

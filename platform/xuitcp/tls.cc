/*
 * tls.cc - TLS on "xuitcp" sockets over OpenSSL.
 *
 * Clients verify by default: chain against the trusted CAs, name against
 * the server name, TLS 1.2 at least; only explicit settings turn checks
 * off. The socket's own BIO sends with MSG_NOSIGNAL (a peer that went away
 * never raises SIGPIPE in the host) and keeps the errno of a failing call
 * for the error number. Writes that cannot go out at once are taken over
 * and sent by the continuation, so callers never have to offer the same
 * bytes again.
 */
#include <arpa/inet.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "tcp_impl.h"

namespace xtcp {

struct Tls {
    SSL *ssl = nullptr;
    bool failed = false;
    std::vector<uint8_t> out; /* bytes taken over, not yet sent */
};

void TlsDeleter::operator()(Tls *t) const { delete t; }

namespace {

/* ------------------------------------------------------ the socket BIO */

int bioWrite(BIO *b, const char *buf, int len)
{
    auto *s = static_cast<Socket *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    ssize_t r = ::send(s->fd, buf, size_t(len), MSG_NOSIGNAL);
    if (r < 0) {
        s->lastErrno = errno;
        if (errno == EAGAIN || errno == EINTR)
            BIO_set_retry_write(b);
        return -1;
    }
    return int(r);
}

int bioRead(BIO *b, char *buf, int len)
{
    auto *s = static_cast<Socket *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    ssize_t r = ::recv(s->fd, buf, size_t(len), 0);
    if (r < 0) {
        s->lastErrno = errno;
        if (errno == EAGAIN || errno == EINTR)
            BIO_set_retry_read(b);
        return -1;
    }
    return int(r);
}

long bioCtrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO *b)
{
    BIO_set_init(b, 1);
    return 1;
}

int bioDestroy(BIO *) { return 1; }

/* One method per loaded library, freed when the library goes. */
struct BioMethod {
    BIO_METHOD *method = nullptr;
    std::once_flag once;
    ~BioMethod() { BIO_meth_free(method); }
};
BioMethod gBioMethod;

BIO_METHOD *socketBioMethod()
{
    std::call_once(gBioMethod.once, [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "xuitcp socket");
        if (m == nullptr)
            return;
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        BIO_meth_set_destroy(m, bioDestroy);
        gBioMethod.method = m;
    });
    return gBioMethod.method;
}

/* ---------------------------------------------------------- settings */

struct Settings {
    std::string caFile, caPath, addCaFile, certFile, keyFile, serverName, ciphers;
    int verifyPeer = -1; /* -1 unset */
    int verifyHost = -1;
    int minProtocol = TLS1_2_VERSION;
    bool contextSettings = false; /* anything that needs a context of its own */
};

bool lowerEq(const std::string &a, const char *b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

int parseBool(const std::string &v)
{
    for (const char *t : {"1", "yes", "true", "on"})
        if (lowerEq(v, t))
            return 1;
    for (const char *f : {"0", "no", "false", "off"})
        if (lowerEq(v, f))
            return 0;
    return -1;
}

std::string textOf(const XUChar *t)
{
    size_t n = 0;
    while (t[n] != 0 && n < 65536)
        ++n;
    std::string s;
    if (!toUtf8(t, n, &s))
        s.clear();
    return s;
}

/* XU_ARGERROR for an unknown name or a bad value. */
XUStatus readSettings(const XUTcpTlsParms *p, Settings *out, std::string *detail)
{
    if (p->count < 0 || (p->count > 0 && (p->names == nullptr || p->values == nullptr)))
        return XU_ARGERROR;
    for (int32_t i = 0; i < p->count; ++i) {
        if (p->names[i] == nullptr)
            return XU_ARGERROR;
        if (p->values[i] == nullptr)
            continue;
        std::string name = textOf(p->names[i]), value = textOf(p->values[i]);
        if (lowerEq(name, "cafile")) {
            out->caFile = value;
            out->contextSettings = true;
        } else if (lowerEq(name, "capath")) {
            out->caPath = value;
            out->contextSettings = true;
        } else if (lowerEq(name, "addcafile")) {
            out->addCaFile = value;
            out->contextSettings = true;
        } else if (lowerEq(name, "certfile")) {
            out->certFile = value;
            out->contextSettings = true;
        } else if (lowerEq(name, "keyfile")) {
            out->keyFile = value;
            out->contextSettings = true;
        } else if (lowerEq(name, "ciphers")) {
            out->ciphers = value;
            out->contextSettings = true;
        } else if (lowerEq(name, "servername")) {
            out->serverName = value;
        } else if (lowerEq(name, "verifypeer") || lowerEq(name, "verifyhost")) {
            int b = parseBool(value);
            if (b < 0) {
                *detail = "bad value for " + name;
                return XU_ARGERROR;
            }
            (lowerEq(name, "verifypeer") ? out->verifyPeer : out->verifyHost) = b;
        } else if (lowerEq(name, "minprotocol")) {
            if (lowerEq(value, "tlsv1.2"))
                out->minProtocol = TLS1_2_VERSION;
            else if (lowerEq(value, "tlsv1.3"))
                out->minProtocol = TLS1_3_VERSION;
            else {
                *detail = "bad value for " + name;
                return XU_ARGERROR;
            }
            out->contextSettings = true;
        } else {
            *detail = "unknown TLS setting " + name;
            return XU_ARGERROR;
        }
    }
    return XU_OK;
}

std::string opensslErrors()
{
    std::string all;
    char buf[256];
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!all.empty())
            all += "; ";
        all += buf;
    }
    return all;
}

/* A context for the role; nullptr with the detail when the settings cannot
 * be used. */
SSL_CTX *makeContext(int role, const Settings &st, std::string *detail)
{
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(role == TCP_TLS_ROLE_SERVER ? TLS_server_method()
                                                           : TLS_client_method());
    if (ctx == nullptr) {
        *detail = opensslErrors();
        return nullptr;
    }
    bool ok = SSL_CTX_set_min_proto_version(ctx, st.minProtocol) == 1;
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    if (ok && (role != TCP_TLS_ROLE_SERVER || st.verifyPeer == 1)) {
        if (!st.caFile.empty() || !st.caPath.empty())
            ok = SSL_CTX_load_verify_locations(ctx, st.caFile.empty() ? nullptr : st.caFile.c_str(),
                                               st.caPath.empty() ? nullptr : st.caPath.c_str()) == 1;
        else
            ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
        if (ok && !st.addCaFile.empty())
            ok = SSL_CTX_load_verify_locations(ctx, st.addCaFile.c_str(), nullptr) == 1;
        if (!ok)
            *detail = "cannot load the trusted CAs: ";
    }
    if (ok && (!st.certFile.empty() || !st.keyFile.empty())) {
        ok = SSL_CTX_use_certificate_chain_file(ctx, st.certFile.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(ctx, st.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_check_private_key(ctx) == 1;
        if (!ok)
            *detail = "cannot use the certificate or key: ";
    } else if (ok && role == TCP_TLS_ROLE_SERVER) {
        ok = false;
        *detail = "a server needs CertFile and KeyFile";
    }
    if (ok && !st.ciphers.empty()) {
        ok = SSL_CTX_set_cipher_list(ctx, st.ciphers.c_str()) == 1;
        if (!ok)
            *detail = "unusable cipher list: ";
    }
    if (!ok) {
        *detail += opensslErrors();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (role == TCP_TLS_ROLE_SERVER)
        SSL_CTX_set_verify(ctx, st.verifyPeer == 1 ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT
                                                   : SSL_VERIFY_NONE,
                           nullptr);
    else
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

/* The shared client context of an instance (no settings of its own). */
SSL_CTX *defaultClientContext(TcpExt *ext, std::string *detail)
{
    std::lock_guard<std::mutex> g(ext->ctxLock);
    if (ext->clientCtx == nullptr)
        ext->clientCtx = makeContext(TCP_TLS_ROLE_CLIENT, Settings{}, detail);
    if (ext->clientCtx != nullptr)
        SSL_CTX_up_ref(ext->clientCtx);
    return ext->clientCtx;
}

bool isAddressLiteral(const std::string &name)
{
    in6_addr a6;
    in_addr a4;
    return ::inet_pton(AF_INET, name.c_str(), &a4) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), &a6) == 1;
}

uint32_t blockCode(Socket *s) { return s->nonBlocking ? TCP_EWOULDBLOCK : TCP_ETIMEDOUT; }

/* A failed TLS call as a status and number; the TLS state stays failed
 * unless the peer only has to be waited for. */
XUStatus sslFailure(Socket *s, int ret, uint32_t *err)
{
    Tls &t = *s->tls;
    int e = SSL_get_error(t.ssl, ret);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        return TCP_WANTREAD;
    case SSL_ERROR_WANT_WRITE:
        return TCP_WANTWRITE;
    case SSL_ERROR_ZERO_RETURN:
        t.failed = true;
        s->tlsDetail = "the peer closed the TLS connection";
        return fail(err, TCP_EDISCON);
    case SSL_ERROR_SYSCALL: {
        t.failed = true;
        std::string more = opensslErrors();
        if (s->lastErrno != 0) {
            s->tlsDetail = std::strerror(s->lastErrno);
            return fail(err, errnoToCode(s->lastErrno));
        }
        s->tlsDetail = more.empty() ? "the connection ended in the middle of TLS" : more;
        return fail(err, TCP_EABORTED);
    }
    default: {
        t.failed = true;
        unsigned long first = ERR_peek_error();
        long verify = SSL_get_verify_result(t.ssl);
        std::string more = opensslErrors();
        if (ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            s->tlsDetail = "the connection ended in the middle of TLS";
            return fail(err, TCP_EABORTED);
        }
        if (!SSL_is_init_finished(t.ssl) && verify != X509_V_OK) {
            s->tlsDetail = std::string("certificate verify failed: ") +
                           X509_verify_cert_error_string(verify);
            bool name = verify == X509_V_ERR_HOSTNAME_MISMATCH ||
                        verify == X509_V_ERR_IP_ADDRESS_MISMATCH;
            return fail(err, name ? TCP_ECERTNAME : TCP_ECERTUNTRUSTED);
        }
        s->tlsDetail = more.empty() ? "TLS protocol failure" : more;
        return fail(err, TCP_ETLS);
    }
    }
}

/* One handshake step: 0 done, TCP_WANTREAD/WRITE, or a failure. */
XUStatus handshake(Socket *s, uint32_t *err)
{
    ERR_clear_error();
    s->lastErrno = 0;
    int r = SSL_do_handshake(s->tls->ssl);
    if (r == 1) {
        setErr(err, 0);
        return XU_OK;
    }
    return sslFailure(s, r, err);
}

/* Send what was taken over: 0 when all is out. */
XUStatus flush(Socket *s, uint32_t *err)
{
    Tls &t = *s->tls;
    while (!t.out.empty()) {
        ERR_clear_error();
        s->lastErrno = 0;
        int len = t.out.size() > size_t(INT_MAX) ? INT_MAX : int(t.out.size());
        int r = SSL_write(t.ssl, t.out.data(), len);
        if (r <= 0)
            return sslFailure(s, r, err);
        t.out.erase(t.out.begin(), t.out.begin() + r);
    }
    setErr(err, 0);
    return XU_OK;
}

} // namespace

XUStatus tlsStart(Socket *s, const XUTcpTlsParms *p, uint32_t *err)
{
    if (s->tls != nullptr)
        return fail(err, TCP_EISCONN);
    int role = p->role == TCP_TLS_ROLE_SERVER ? TCP_TLS_ROLE_SERVER : TCP_TLS_ROLE_CLIENT;
    if (p->role != TCP_TLS_ROLE_CLIENT && p->role != TCP_TLS_ROLE_SERVER)
        return XU_ARGERROR;
    Settings st;
    std::string detail;
    std::string name;
    try {
        XUStatus rs = readSettings(p, &st, &detail);
        if (rs != XU_OK) {
            s->tlsDetail = detail;
            return rs;
        }
        if (!st.serverName.empty())
            name = st.serverName;
        else if (p->serverName != nullptr && p->serverNameUnits > 0 &&
                 !toUtf8(p->serverName, p->serverNameUnits, &name))
            return XU_ARGERROR;
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    bool verifyPeer = role == TCP_TLS_ROLE_CLIENT ? st.verifyPeer != 0 : st.verifyPeer == 1;
    bool verifyHost = role == TCP_TLS_ROLE_CLIENT && verifyPeer && st.verifyHost != 0;
    if (verifyHost && name.empty()) {
        s->tlsDetail = "no server name to check the certificate against";
        return fail(err, TCP_ETLSSETUP);
    }
    SSL_CTX *ctx = role == TCP_TLS_ROLE_CLIENT && !st.contextSettings
                       ? defaultClientContext(s->ext, &detail)
                       : makeContext(role, st, &detail);
    if (ctx == nullptr) {
        s->tlsDetail = detail;
        return fail(err, TCP_ETLSSETUP);
    }
    BIO_METHOD *method = socketBioMethod();
    SSL *ssl = method != nullptr ? SSL_new(ctx) : nullptr;
    SSL_CTX_free(ctx); /* the SSL holds its own reference */
    BIO *bio = ssl != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        SSL_free(ssl);
        return fail(err, TCP_ENOBUFS);
    }
    BIO_set_data(bio, s);
    SSL_set_bio(ssl, bio, bio);
    bool ok = true;
    if (role == TCP_TLS_ROLE_CLIENT) {
        SSL_set_connect_state(ssl);
        bool literal = isAddressLiteral(name);
        if (!name.empty() && !literal)
            ok = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
        SSL_set_verify(ssl, verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
        if (ok && verifyHost)
            ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1
                         : SSL_set1_host(ssl, name.c_str()) == 1;
    } else {
        SSL_set_accept_state(ssl);
    }
    if (!ok) {
        s->tlsDetail = "bad server name " + name;
        SSL_free(ssl);
        return fail(err, TCP_ETLSSETUP);
    }
    try {
        s->tls.reset(new Tls());
    } catch (const std::bad_alloc &) {
        SSL_free(ssl);
        return fail(err, TCP_ENOBUFS);
    }
    s->tls->ssl = ssl;
    s->tlsDetail.clear();
    return handshake(s, err);
}

XUStatus tlsContinue(Socket *s, uint32_t *err)
{
    if (s->tls == nullptr) {
        setErr(err, 0);
        return XU_OK;
    }
    Tls &t = *s->tls;
    if (t.failed)
        return fail(err, TCP_ETLS);
    if (!t.out.empty())
        return flush(s, err); /* also finishes a handshake under way */
    if (!SSL_is_init_finished(t.ssl))
        return handshake(s, err);
    setErr(err, 0);
    return XU_OK;
}

XUStatus tlsRead(Socket *s, void *buf, uint64_t *n, uint32_t *err)
{
    Tls &t = *s->tls;
    uint64_t room = *n;
    *n = 0;
    if (t.failed)
        return fail(err, TCP_ETLS);
    if (room == 0) {
        setErr(err, 0);
        return XU_OK;
    }
    ERR_clear_error();
    s->lastErrno = 0;
    int r = SSL_read(t.ssl, buf, room > uint64_t(INT_MAX) ? INT_MAX : int(room));
    if (r > 0) {
        *n = uint64_t(r);
        setErr(err, 0);
        return XU_OK;
    }
    XUStatus st = sslFailure(s, r, err);
    if (st == TCP_WANTREAD) {
        if (!SSL_is_init_finished(t.ssl) || s->mode == 0)
            return st; /* the handshake is not over, or the caller waits on TLS statuses */
        return fail(err, blockCode(s)); /* no data yet, as on a plain socket */
    }
    if (st == TCP_WANTWRITE) {
        setErr(err, 0);
        /* TLS must write first: continue, then read. */
        return s->mode == 0 ? TCP_WANTWRITE : TCP_WOULDBLOCK;
    }
    if (st == TCP_FAIL && err != nullptr && *err == TCP_EDISCON && s->mode == 1) {
        *err = 0;
        return XU_OK; /* the closing alert: end of stream, 0 bytes */
    }
    return st;
}

XUStatus tlsWrite(Socket *s, const void *buf, uint64_t *n, uint32_t *err)
{
    Tls &t = *s->tls;
    uint64_t total = *n;
    *n = 0;
    if (t.failed)
        return fail(err, TCP_ETLS);
    if (total == 0) {
        setErr(err, 0);
        return XU_OK;
    }
    auto *bytes = static_cast<const uint8_t *>(buf);
    try {
        if (!t.out.empty()) {
            /* Queue behind what is held, then try to send it all. */
            t.out.insert(t.out.end(), bytes, bytes + total);
            XUStatus st = flush(s, err);
            uint64_t held = t.out.size();
            if (s->mode == 0)
                *n = total; /* taken over whole: the caller only continues */
            else
                *n = held >= total ? 0 : total - held;
            if (st == TCP_WANTREAD)
                st = TCP_WANTWRITE; /* the bytes are taken over all the same */
            return st;
        }
        uint64_t off = 0;
        while (off < total) {
            ERR_clear_error();
            s->lastErrno = 0;
            uint64_t left = total - off;
            int r = SSL_write(t.ssl, bytes + off, left > uint64_t(INT_MAX) ? INT_MAX : int(left));
            if (r > 0) {
                off += uint64_t(r);
                continue;
            }
            XUStatus st = sslFailure(s, r, err);
            *n = off;
            if (st == TCP_WANTREAD || st == TCP_WANTWRITE) {
                if (s->mode == 0)
                    *n = total; /* taken over whole: the caller only continues */
                t.out.assign(bytes + off, bytes + total);
                setErr(err, 0);
                return TCP_WANTWRITE;
            }
            return st;
        }
    } catch (const std::bad_alloc &) {
        return fail(err, TCP_ENOBUFS);
    }
    *n = total;
    setErr(err, 0);
    return XU_OK;
}

size_t tlsPending(Socket *s)
{
    if (s->tls == nullptr || s->tls->failed || !SSL_is_init_finished(s->tls->ssl))
        return 0;
    return size_t(SSL_pending(s->tls->ssl));
}

void tlsEnd(Socket *s)
{
    if (s->tls == nullptr)
        return;
    Tls &t = *s->tls;
    if (!t.failed && s->fd >= 0 && SSL_is_init_finished(t.ssl)) {
        ERR_clear_error();
        SSL_shutdown(t.ssl); /* the closing alert, once; no wait for the peer's */
    }
    SSL_free(t.ssl);
    ERR_clear_error();
    s->tls.reset();
}

void tlsFreeContexts(TcpExt *ext)
{
    std::lock_guard<std::mutex> g(ext->ctxLock);
    SSL_CTX_free(ext->clientCtx);
    ext->clientCtx = nullptr;
}

} // namespace xtcp

/*
 * xugssserver.h - the peers of the authentication tests: a Kerberos KDC, a
 * small HTTP server of our own that asks for Negotiate or NTLM and accepts
 * the client's tokens through GSSAPI, the NTLM user file, and nginx asking
 * for Basic credentials. Everything listens on 127.0.0.1 only and keeps its
 * files under the build tree.
 *
 *   const xupeers::Kdc *k = xupeers::kdc();
 *       the realm k->realm ("XU.TEST") served on 127.0.0.1:k->port, with the
 *       user k->user (alice@XU.TEST, password k->password) and the service
 *       HTTP/localhost in the keytab k->keytab. The CTest fixture "kdc"
 *       (tests/peers_kdc.cmake) starts one for the whole run; without it the
 *       first call starts a private one for this process, stopped at exit.
 *       nullptr when none can be started (the reason is printed).
 *   bool xupeers::useKdc(k)
 *       points this process's Kerberos at it, through the environment (call
 *       it before any GSSAPI use and before threads start): KRB5_CONFIG,
 *       KRB5_KTNAME (the keytab, for the servers below), no replay cache
 *       file, and KRB5CCNAME = a ticket cache of this process holding the
 *       user's ticket-granting ticket (got with kinit).
 *   std::string xupeers::useNtlmUsers()
 *       writes the NTLM user file of this process under the build tree (once)
 *       and sets NTLM_USER_FILE to it (every call); returns its path. Users
 *       (domain, user, password): XUDOM carol carol-secret, XUDOM dave
 *       dave-secret. Both the client side (default credentials: the first
 *       entry) and GssServer (checking answers) read it.
 *   const xupeers::BasicNginx *b = xupeers::basicNginx();
 *       nginx on 127.0.0.1:b->port asking for Basic credentials on every
 *       path (tests/peers/basicauth.sh): alice/alice-secret, DOM\bob /
 *       bob-secret and the UTF-8 pair Łukasz / zażółć-gęślą. /hello.txt
 *       answers "hello, authenticated\n", /again 302 to /hello.txt. A
 *       private one per process, stopped at exit (or the fixture's
 *       "basicauth" when it runs). nullptr when it cannot be started.
 *
 *   xupeers::GssServer server(xupeers::GssServer::Negotiate);  // or Ntlm
 *       an HTTP/1.1 server with keep-alive. A request without an
 *       Authorization line of its scheme gets 401 with
 *       "WWW-Authenticate: Negotiate" (or "NTLM") and any extra challenge
 *       lines given in Options. A token is handed to gss_accept_sec_context
 *       on a security context of that connection: another leg gives 401
 *       with the scheme and the server's token; completion gives 200 with
 *       "hello <name>\n" (and the final token, when there is one, in a
 *       WWW-Authenticate line); a refused token gives 401 with the bare
 *       scheme and ends that context. closeAfterChallenge makes every 401
 *       close the connection; loginPerConnection keeps a connection whose
 *       exchange completed logged in as its user, so a request on it without
 *       Authorization gets 200 too (as servers of these schemes do).
 *       requests() tells, per request, the
 *       connection it came on, its Authorization value, the status sent
 *       and the authenticated name.
 *
 *   { xupeers::ProviderLeakGuard guard; ... NTLM work ... }
 *       the NTLM module (gss-ntlmssp) leaks a few OpenSSL objects whenever
 *       it makes credentials or answers, also when Negotiate merely
 *       considers it; allocations of this thread inside the guard are not
 *       reported as leaks. Keep it around the calls that reach the module
 *       (the server does so itself).
 */
#ifndef XUGSSSERVER_H
#define XUGSSSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xupeerkit.h"

namespace xupeers {

struct Kdc {
    uint16_t port = 0;
    std::string dir;
    std::string realm;
    std::string krb5Config;
    std::string keytab;
    std::string user;
    std::string password;
};

const Kdc *kdc();
bool useKdc(const Kdc *k);

std::string useNtlmUsers();

struct BasicNginx {
    uint16_t port = 0;
};

const BasicNginx *basicNginx();

class ProviderLeakGuard {
public:
    ProviderLeakGuard();
    ~ProviderLeakGuard();
    ProviderLeakGuard(const ProviderLeakGuard &) = delete;
    ProviderLeakGuard &operator=(const ProviderLeakGuard &) = delete;
};

class GssServer {
public:
    enum Scheme { Negotiate, Ntlm };
    struct Options {
        Scheme scheme = Negotiate;
        bool closeAfterChallenge = false;
        std::vector<std::string> extraChallenges; /* whole header values */
        bool loginPerConnection = false;
    };
    struct Request {
        size_t connection = 0;
        std::string requestLine;
        std::string authorization; /* the value, "" when none */
        int status = 0;
        std::string user;          /* the authenticated name on 200 */
        std::string error;         /* the provider's text for a refused token */
    };

    explicit GssServer(Scheme scheme);
    explicit GssServer(const Options &options);
    ~GssServer();
    GssServer(const GssServer &) = delete;
    GssServer &operator=(const GssServer &) = delete;

    uint16_t port() const { return listener_.port(); }
    std::vector<Request> requests();
    size_t connections();

private:
    struct Conn;
    void accepted(int fd);
    void serve(std::shared_ptr<Conn> c, size_t index);
    std::string handle(Conn &c, size_t index, const std::string &head, bool *close);

    Options options_;
    std::mutex m_;
    std::vector<Request> requests_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> threads_;
    LoopbackListener listener_; /* last: its thread starts once the rest is made */
};

} // namespace xupeers

#endif

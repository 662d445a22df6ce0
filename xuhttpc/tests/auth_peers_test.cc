/* Authentication against real peers, through the extension's public
 * interface: Basic and Bearer against nginx, Negotiate (Kerberos, with the
 * test KDC) and NTLM against our GSSAPI server, connection-bound exchanges
 * kept on their connection, and credentials left behind on a redirect to
 * another host. */
#include "e2e_support.h"
#include "xugssserver.h"

namespace e2e {
namespace {

using xupeers::ByteServer;
using xupeers::GssServer;

// Counts the received header lines that begin with prefix; rfind with position 0 can match at the
// start alone. Status lines of earlier answers stay in seen.headers, so a 401 followed by a 200
// counts as one 401.
size_t statusLines(const Seen &seen, const std::string &prefix)
{
    size_t n = 0;
    for (const std::string &line : seen.headers)
        if (line.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

// Supplies the value of a prompted header. The text is static because the caller reads it through
// the returned pointer after this function has ended, and the length leaves out the terminating
// zero: 18 units for this key.
XUStatus promptKey(void *, const XUChar *, size_t, const XUChar **value, size_t *length)
{
    static const XUChar kKey[] = u"key-for-the-origin";
    *value = kKey;
    *length = sizeof kKey / sizeof kKey[0] - 1;
    return XU_OK;
}

/* Credentials beyond Latin-1 are written as UTF-8. */
using xutest::wide;

class AuthPeerTest : public E2ETest {
protected:
    // Prepares a client but does not execute it, so a test can still add credentials and other
    // options. Answers are collected in *seen, which therefore has to outlive the execution.
    HttpClient *get(const std::string &url, uint32_t mask, Seen *seen)
    {
        HttpClient *c = client();
        watch(c, seen);
        optText(c, HTTPOPT_URL, u16(url));
        optInt(c, HTTPOPT_HOST_AUTH_MASK, static_cast<int32_t>(mask));
        optInt(c, HTTPOPT_TIMEOUT_MS, 20000);
        return c;
    }
    // The default host is the numeric address. Kerberos tests that expect a ticket pass
    // "localhost" instead, because the ticket is issued for a service named after the host in the
    // URL.
    static std::string at(uint16_t port, const std::string &path, const char *host = "127.0.0.1")
    {
        return "http://" + std::string(host) + ":" + std::to_string(port) + path;
    }
};

/* ------------------------------------------------------------------ Basic */

TEST_F(AuthPeerTest, BasicAgainstNginx)
{
    const xupeers::BasicNginx *b = xupeers::basicNginx();
    XU_REQUIRE_PEER(b != nullptr, "nginx asking for Basic credentials");
    struct Case {
        const char *name;
        std::string userpwd; /* UTF-8; "" for none */
        // With one scheme in the mask the credentials go out in the first request; with two the
        // client first sends a bare request and waits for the challenge. That is why the same
        // correct password sees no 401 under Basic alone and one 401 under Basic or NTLM.
        uint32_t mask;
        int status;
        // For the last case the count is 2: one for the bare request, one for the wrong password.
        // There is no third, because a finished Basic exchange holds no server token and
        // httpStateAuthWillAnswer then lets the 401 stand.
        size_t refusals; /* 401 answers seen */
    } cases[] = {
        {"plain account", "alice:alice-secret", HTTPAUTH_BASIC, 200, 0},
        {"domain account", "DOM\\bob:bob-secret", HTTPAUTH_BASIC, 200, 0},
        {"beyond Latin-1", "\xc5\x81ukasz:za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87-g\xc4\x99\xc5\x9bl\xc4\x85",
         HTTPAUTH_BASIC, 200, 0},
        {"wrong password", "alice:wrong", HTTPAUTH_BASIC, 401, 1},
        {"no credentials", "", HTTPAUTH_BASIC, 401, 1},
        {"chosen after the challenge", "alice:alice-secret", HTTPAUTH_BASIC | HTTPAUTH_NTLM, 200, 1},
        {"refused after the challenge", "alice:wrong", HTTPAUTH_BASIC | HTTPAUTH_NTLM, 401, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Seen seen;
        HttpClient *c = get(at(b->port, "/hello.txt"), k.mask, &seen);
        if (!k.userpwd.empty()) {
            ASSERT_EQ(optText(c, HTTPOPT_USERPWD, wide(k.userpwd)), XU_OK);
        }
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), k.status);
        EXPECT_EQ(statusLines(seen, "HTTP/1.1 401"), k.refusals);
        if (k.status == 200) {
            EXPECT_EQ(seen.body, "hello, authenticated\n");
        }
    }
}

TEST_F(AuthPeerTest, BasicCredentialsFollowARedirectOnTheSameServer)
{
    const xupeers::BasicNginx *b = xupeers::basicNginx();
    XU_REQUIRE_PEER(b != nullptr, "nginx asking for Basic credentials");
    Seen seen;
    HttpClient *c = get(at(b->port, "/again"), HTTPAUTH_BASIC, &seen);
    optText(c, HTTPOPT_USERNAME, u"alice");
    optText(c, HTTPOPT_PASSWORD, u"alice-secret");
    optInt(c, HTTPOPT_FOLLOW_LOCATION, 1);
    optInt(c, HTTPOPT_MAX_REDIRECTS, 2);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, "hello, authenticated\n");
}

TEST_F(AuthPeerTest, BearerAgainstNginx)
{
    const xupeers::BasicNginx *b = xupeers::basicNginx();
    XU_REQUIRE_PEER(b != nullptr, "nginx asking for Basic credentials");
    {
        Seen seen;
        HttpClient *c = get(at(b->port, "/bearer/x"), HTTPAUTH_BASIC, &seen);
        optText(c, HTTPOPT_OAUTH_BEARER, u"xu-bearer-token");
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), 200);
        EXPECT_EQ(seen.body, "hello, bearer\n");
    }
    {
        Seen seen;
        HttpClient *c = get(at(b->port, "/bearer/x"), HTTPAUTH_BASIC | HTTPAUTH_NTLM, &seen);
        optPtr(c, HTTPOPT_OAUTH_BEARER_UTF8, "xu-bearer-token");
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), 200);
    }
    {
        Seen seen;
        HttpClient *c = get(at(b->port, "/bearer/x"), HTTPAUTH_BASIC, &seen);
        optText(c, HTTPOPT_OAUTH_BEARER, u"stale-token");
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
        EXPECT_EQ(status(c), 401);
        // Building the bearer value marks the record complete with no server token, the state in
        // which a 401 gets no further answer; a second 401 line would mean the token was repeated.
        EXPECT_EQ(statusLines(seen, "HTTP/1.1 401"), 1u) << "a refused token is not sent again";
    }
}

/* ---------------------------------------------------- Negotiate (Kerberos) */

class NegotiateTest : public AuthPeerTest {
protected:
    void SetUp() override
    {
        AuthPeerTest::SetUp();
        kdc = xupeers::kdc();
        XU_REQUIRE_PEER(kdc != nullptr && xupeers::useKdc(kdc), "the KDC");
        /* Kerberos alone: Negotiate would fall back to NTLM users. */
        ::unsetenv("NTLM_USER_FILE");
    }
    const xupeers::Kdc *kdc = nullptr;
};

TEST_F(NegotiateTest, TheFirstRequestCarriesTheTicket)
{
    GssServer server(GssServer::Negotiate);
    struct Case {
        const char *name;
        std::u16string userpwd;
    } cases[] = {
        {"ticket cache", u""},
        {"password", u"alice:alice-secret"},
        {"realm in the account", u"XU.TEST\\alice:alice-secret"},
    };
    // The server lives through all cases and requests() returns everything it has seen, so each
    // case is measured against the count left by the one before: 1, 2 and 3 requests after the
    // three cases.
    size_t before = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Seen seen;
        HttpClient *c = get(at(server.port(), "/who", "localhost"), HTTPAUTH_NEGOTIATE, &seen);
        if (!k.userpwd.empty())
            optText(c, HTTPOPT_USERPWD, k.userpwd);
        {
            // The inner block ends the guard's life directly after the execution, so the guard
            // spans the request alone and not the checks below.
            xupeers::ProviderLeakGuard guard;
            ASSERT_EQ(httpcClientExecute(c), XU_OK);
        }
        EXPECT_EQ(status(c), 200);
        EXPECT_EQ(seen.body, "hello alice@XU.TEST\n");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), before + 1) << "one round trip";
        EXPECT_EQ(reqs.back().authorization.rfind("Negotiate ", 0), 0u);
        before = reqs.size();
    }
}

TEST_F(NegotiateTest, ChosenFromTheServersChallenges)
{
    GssServer::Options o;
    o.scheme = GssServer::Negotiate;
    o.extraChallenges = {"Basic realm=\"xu\"", "Digest realm=\"xu\", nonce=\"1\""};
    GssServer server(o);
    Seen seen;
    HttpClient *c = get(at(server.port(), "/who", "localhost"),
                        HTTPAUTH_NEGOTIATE | HTTPAUTH_BASIC | HTTPAUTH_DIGEST, &seen);
    optText(c, HTTPOPT_USERPWD, u"alice:alice-secret");
    {
        xupeers::ProviderLeakGuard guard;
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
    }
    EXPECT_EQ(status(c), 200);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].authorization, "") << "several schemes allowed: none before the challenge";
    EXPECT_EQ(reqs[1].authorization.rfind("Negotiate ", 0), 0u);
    EXPECT_EQ(reqs[1].user, "alice@XU.TEST");
}

// The URL uses the default numeric host, for which the KDC has no service. Negotiate is the single
// allowed scheme and is therefore already chosen before the 401 arrives, so
// httpStateAuthWillAnswer finds nothing new to choose and the 401 stands after one request.
TEST_F(NegotiateTest, AnUnknownServiceEndsWithTheChallenge)
{
    GssServer server(GssServer::Negotiate);
    Seen seen;
    /* No principal HTTP/127.0.0.1 exists: no ticket, no Authorization. */
    HttpClient *c = get(at(server.port(), "/who"), HTTPAUTH_NEGOTIATE, &seen);
    {
        xupeers::ProviderLeakGuard guard;
        ASSERT_EQ(httpcClientExecute(c), XU_OK);
    }
    EXPECT_EQ(status(c), 401);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].authorization, "");
}

/* ------------------------------------------------------------------- NTLM */

class NtlmTest : public AuthPeerTest {
protected:
    // The users are set up for each test because NTLM_USER_FILE belongs to the whole process, and
    // the Negotiate fixture removes it.
    void SetUp() override
    {
        AuthPeerTest::SetUp();
        xupeers::useNtlmUsers();
    }
    XUStatus run(HttpClient *c)
    {
        xupeers::ProviderLeakGuard guard;
        return httpcClientExecute(c);
    }
};

TEST_F(NtlmTest, TheWholeExchangeRunsOnOneConnection)
{
    GssServer server(GssServer::Ntlm);
    Seen seen;
    HttpClient *c = get(at(server.port(), "/who"), HTTPAUTH_NTLM, &seen);
    optText(c, HTTPOPT_USERPWD, u"XUDOM\\carol:carol-secret");
    ASSERT_EQ(run(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, "hello XUDOM\\carol\n");
    EXPECT_EQ(statusLines(seen, "HTTP/1.1 401"), 1u);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].authorization.rfind("NTLM ", 0), 0u) << "NTLM alone starts at once";
    EXPECT_EQ(reqs[0].status, 401);
    EXPECT_EQ(reqs[1].authorization.rfind("NTLM ", 0), 0u);
    EXPECT_NE(reqs[1].authorization, reqs[0].authorization);
    EXPECT_EQ(reqs[0].connection, reqs[1].connection);
    EXPECT_EQ(server.connections(), 1u);

    /* The next request of the client runs its own exchange on the kept
     * connection. */
    Seen again;
    watch(c, &again);
    ASSERT_EQ(run(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    reqs = server.requests();
    // Two more requests, not one: the second execution goes through both NTLM messages again even
    // though the connection is already open.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[3].user, "XUDOM\\carol");
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(NtlmTest, TheProcessCredentialsWhenTheCallerGivesNone)
{
    GssServer server(GssServer::Ntlm);
    Seen seen;
    HttpClient *c = get(at(server.port(), "/who"), HTTPAUTH_NTLM, &seen);
    ASSERT_EQ(run(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    EXPECT_EQ(seen.body, "hello XUDOM\\carol\n") << "the user file's first entry";
}

// Negotiate is offered but not in the mask, and Basic is both offered and allowed, yet NTLM is
// taken. The three requests are the bare one, the one that opens the exchange and the one that
// answers the challenge.
TEST_F(NtlmTest, ChosenAmongSeveralOffers)
{
    GssServer::Options o;
    o.scheme = GssServer::Ntlm;
    o.extraChallenges = {"Negotiate", "Basic realm=\"xu\""};
    GssServer server(o);
    Seen seen;
    HttpClient *c = get(at(server.port(), "/who"), HTTPAUTH_BASIC | HTTPAUTH_NTLM, &seen);
    optText(c, HTTPOPT_USERPWD, u"XUDOM\\carol:carol-secret");
    ASSERT_EQ(run(c), XU_OK);
    EXPECT_EQ(status(c), 200);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].authorization, "");
    EXPECT_EQ(reqs[2].user, "XUDOM\\carol");
    EXPECT_EQ(server.connections(), 1u);
}

// A wrong password shows up in the second message at the earliest, since the first does not depend
// on it. An NTLM line without a token then clears the stored one, and with no token left
// httpStateAuthWillAnswer lets the 401 stand.
TEST_F(NtlmTest, ARefusedAnswerEndsTheRequest)
{
    GssServer server(GssServer::Ntlm);
    Seen seen;
    HttpClient *c = get(at(server.port(), "/who"), HTTPAUTH_NTLM, &seen);
    optText(c, HTTPOPT_USERPWD, u"XUDOM\\carol:wrong");
    ASSERT_EQ(run(c), XU_OK);
    EXPECT_EQ(status(c), 401);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u) << "no new exchange after the refusal";
    EXPECT_FALSE(reqs[1].error.empty());
}

TEST_F(NtlmTest, AnAnswerNeverGoesOverAnotherConnection)
{
    GssServer::Options o;
    o.scheme = GssServer::Ntlm;
    // The server drops the connection after sending its challenge, so the client holds a token it
    // could answer but has lost the connection the token belongs to.
    o.closeAfterChallenge = true;
    GssServer server(o);
    Seen seen;
    HttpClient *c = get(at(server.port(), "/who"), HTTPAUTH_NTLM, &seen);
    optText(c, HTTPOPT_USERPWD, u"XUDOM\\carol:carol-secret");
    ASSERT_EQ(run(c), XU_OK);
    EXPECT_EQ(status(c), 401);
    for (const GssServer::Request &r : server.requests()) {
        /* Every NTLM line that arrived opened an exchange on its own
         * connection: none answers a challenge made on another. */
        if (r.connection != 0) {
            EXPECT_EQ(r.authorization, "") << "request on connection " << r.connection;
        }
    }
    EXPECT_LE(server.requests().size(), 2u);
}

/* A server of these schemes takes a completed exchange as the connection's
 * login: such a connection serves its client with its credentials only. */
TEST_F(NtlmTest, ALoggedInConnectionServesOnlyItsClientWithItsCredentials)
{
    GssServer::Options o;
    o.scheme = GssServer::Ntlm;
    o.loginPerConnection = true;
    GssServer server(o);
    // Both clients draw from this one cache, which is what gives b the chance to find carol's open
    // connection there.
    ConnCache *cache = sharedCache();
    Seen seenA;
    HttpClient *a = get(at(server.port(), "/who"), HTTPAUTH_NTLM, &seenA);
    optPtr(a, HTTPOPT_CONNECTION_CACHE, cache);
    optText(a, HTTPOPT_USERPWD, u"XUDOM\\carol:carol-secret");
    ASSERT_EQ(run(a), XU_OK);
    EXPECT_EQ(seenA.body, "hello XUDOM\\carol\n");

    /* Another client of the cache, without credentials: not let in as carol. */
    Seen seenB;
    HttpClient *b = get(at(server.port(), "/who"), HTTPAUTH_BASIC, &seenB);
    optPtr(b, HTTPOPT_CONNECTION_CACHE, cache);
    ASSERT_EQ(run(b), XU_OK);
    EXPECT_EQ(status(b), 401);
    EXPECT_EQ(seenB.body, "authentication required\n");

    /* The first client with other credentials: not on carol's connection. */
    Seen seenDave;
    // By now the cache can hold two connections: number 0, logged in as carol, and number 1,
    // opened for b, which carries no login. Dave's exchange belongs on the second.
    watch(a, &seenDave);
    optText(a, HTTPOPT_USERPWD, u"XUDOM\\dave:dave-secret");
    ASSERT_EQ(run(a), XU_OK);
    EXPECT_EQ(seenDave.body, "hello XUDOM\\dave\n");
    for (const GssServer::Request &r : server.requests()) {
        if (r.connection == 0) {
            // The user is empty for the request that merely opens the exchange, so both values are
            // normal on connection 0; dave's name there would mean that a login was shared.
            EXPECT_TRUE(r.user.empty() || r.user == "XUDOM\\carol") << r.user;
        }
    }
    EXPECT_EQ(server.connections(), 2u) << "b's fresh connection served dave's exchange";
}

/* --------------------------------------------- credentials stay with the origin */

TEST_F(AuthPeerTest, NoCredentialsAfterARedirectToAnotherHost)
{
    struct Case {
        const char *name;
        uint32_t mask;
        // True when the credentials travel with the first request. If false the origin has to send
        // a challenge first, so its script below needs a second read and the redirect comes as the
        // second answer.
        bool sentToOrigin;
    } cases[] = {
        {"Basic alone", HTTPAUTH_BASIC, true},
        {"Basic or NTLM after a challenge", HTTPAUTH_BASIC | HTTPAUTH_NTLM, false},
        {"NTLM alone", HTTPAUTH_NTLM, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Plays the other host. Its challenge offers Basic and NTLM, so every mask in the table
        // finds a scheme it could answer with; the client still has to let this 401 stand.
        ByteServer other;
        other.onConnection({ByteServer::readRequest(),
                            ByteServer::send("HTTP/1.1 401 Unauthorized\r\n"
                                             "WWW-Authenticate: Basic realm=\"other\"\r\n"
                                             "WWW-Authenticate: NTLM\r\n"
                                             "Content-Length: 4\r\n\r\nnope")});
        std::string redirect = "HTTP/1.1 302 Found\r\nLocation: " +
                               at(other.port(), "/landing", "localhost") +
                               "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        ByteServer origin;
        if (k.sentToOrigin) {
            origin.onConnection({ByteServer::readRequest(), ByteServer::send(redirect)});
        } else {
            // Content-Length: 0 ends the 401 at once and leaves the connection usable, as the
            // script expects the second request on the same connection.
            origin.onConnection({ByteServer::readRequest(),
                                 ByteServer::send("HTTP/1.1 401 Unauthorized\r\n"
                                                  "WWW-Authenticate: Basic realm=\"origin\"\r\n"
                                                  "Content-Length: 0\r\n\r\n"),
                                 ByteServer::readRequest(), ByteServer::send(redirect)});
        }
        Seen seen;
        HttpClient *c = get(at(origin.port(), "/start"), k.mask, &seen);
        optText(c, HTTPOPT_USERPWD, u"XUDOM\\carol:carol-secret");
        optPtr(c, HTTPOPT_HEADER_PROMPT_FUNC, reinterpret_cast<const void *>(&promptKey));
        optText(c, HTTPOPT_PROMPT_HEADERS, u"X-Api-Key");
        optInt(c, HTTPOPT_FOLLOW_LOCATION, 1);
        optInt(c, HTTPOPT_MAX_REDIRECTS, 3);
        {
            xupeers::ProviderLeakGuard guard;
            xupeers::useNtlmUsers();
            ASSERT_EQ(httpcClientExecute(c), XU_OK);
        }
        EXPECT_EQ(status(c), 401);
        EXPECT_EQ(seen.body, "nope") << "the other host's refusal is the answer, body and all";
        ASSERT_FALSE(seen.pieces.empty());
        EXPECT_EQ(seen.pieces.back(), "<end>");
        ASSERT_TRUE(origin.waitIdle(3000));
        ASSERT_TRUE(other.waitIdle(3000));
        // received(0) is all that came over the first connection, so this also finds the header
        // when it was sent in the second request, after the challenge.
        EXPECT_NE(origin.received(0).find("Authorization: "), std::string::npos)
            << "the origin gets the credentials";
        EXPECT_NE(origin.received(0).find("X-Api-Key: key-for-the-origin"), std::string::npos);
        EXPECT_EQ(other.connections(), 1u);
        std::string there = other.received(0);
        // Searched for without the colon and anywhere in a line, so a Proxy-Authorization header
        // would be caught as well.
        EXPECT_EQ(there.find("Authorization"), std::string::npos) << there;
        EXPECT_EQ(there.find("key-for-the-origin"), std::string::npos) << there;
        // The search begins at position 1 to pass over the request line at position 0; a match
        // further on would be a second request on the same connection, and the count of
        // connections above rules out one on another.
        EXPECT_EQ(there.find("GET /landing", 1), std::string::npos) << "asked once only";
    }
}

} // namespace
} // namespace e2e

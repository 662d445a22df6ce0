/* Authentication schemes inside the client: how challenge lines split and
 * what they offer, which scheme is chosen, the Basic, Bearer, NTLM and
 * Negotiate values, the answer to a server token through a security context
 * (a scripted one here), refusals, resets, and secrets kept out of the log. */
#include <cstring>
#include <deque>

#include "base64.h"
#include "client_support.h"
#include "xucident.h"

namespace clienttest {
namespace {

/* A security context that plays a script: each step returns the next
 * status and token, and remembers what it was given. */
struct ScriptedContext {
    // Has to stay the first member: step and credentials receive the address of pub and cast it
    // back to the whole object, and destroy does the same from a void pointer.
    XUSecContext pub{};
    struct Leg {
        XUStatus status;
        std::string token;
    };
    // The steps still to be played, taken from the front; once they run out, every further step
    // fails.
    std::deque<Leg> legs;
    std::vector<std::string> inputs;
    std::vector<std::string> targets;
    std::string account, password;
    // Owns the bytes a step hands out through outToken. The leg itself is gone when step returns,
    // so the token needs a home here; it is valid until the next step overwrites it.
    std::string lastToken;
    int *destroyed = nullptr;

    static XUStatus step(XUSecContext *ctx, SecContextStepParms *p, int)
    {
        auto *self = reinterpret_cast<ScriptedContext *>(ctx);
        // The length goes with the bytes, so a token with a zero byte in it is recorded whole; a
        // null token is recorded as an empty string.
        self->inputs.emplace_back(static_cast<const char *>(p->inToken),
                                  p->inToken != nullptr ? p->inTokenLength : 0);
        self->targets.emplace_back(p->targetName != nullptr ? p->targetName : "(none)");
        if (self->legs.empty())
            return XU_FAILED;
        Leg leg = self->legs.front();
        self->legs.pop_front();
        self->lastToken = leg.token;
        *p->outToken = self->lastToken.data();
        *p->outTokenLength = self->lastToken.size();
        return leg.status;
    }
    static XUStatus credentials(XUSecContext *ctx, const XUChar *a, size_t an, const XUChar *pw,
                                size_t pn)
    {
        auto *self = reinterpret_cast<ScriptedContext *>(ctx);
        self->account = xutest::narrow(a, an);
        self->password = xutest::narrow(pw, pn);
        return XU_OK;
    }
    static XUStatus destroy(void *ctx)
    {
        auto *self = static_cast<ScriptedContext *>(ctx);
        if (self->destroyed != nullptr)
            ++*self->destroyed;
        delete self;
        return XU_OK;
    }
    // The context comes from new and is freed by its own destroy callback. Whoever takes the
    // pointer therefore has to call that callback exactly once; in these tests it is the
    // authentication record's side that does so.
    static ScriptedContext *make(std::initializer_list<Leg> legs, int *destroyed)
    {
        auto *c = new ScriptedContext;
        c->pub.generic.oven = XU_GENERIC_TAG;
        c->pub.generic.destroy = destroy;
        c->pub.secContextStep = step;
        c->pub.secContextSetCredentials = credentials;
        c->legs = legs;
        c->destroyed = destroyed;
        return c;
    }
};

/* An xucident stand-in that hands out one prepared context. */
struct FakeIdent {
    XUCidentExt ext{};
    ScriptedContext *next = nullptr;
    XUStatus createStatus = XU_OK;
    int created = 0;

    static XUStatus create(XUCidentExt *e, XUSecContext **out, int)
    {
        auto *self = reinterpret_cast<FakeIdent *>(e);
        // Counted before the status is looked at, so a refused creation counts as well; tests
        // compare this number to prove that no new context was asked for.
        ++self->created;
        *out = nullptr;
        if (self->createStatus != XU_OK)
            return self->createStatus;
        *out = &self->next->pub;
        self->next = nullptr;
        return XU_OK;
    }
    // Writes service@host in the two-call manner: *units goes in as the room in buf and comes back
    // as the length of the name, also when the result is XU_OUTFULL. For HTTP and h.test that is
    // 11 units; a room of 10 is refused, 11 takes the name without a terminator, and 12 or more
    // adds the zero.
    static XUStatus serviceName(XUCidentExt *, const XUChar *service, const XUChar *host,
                                size_t *units, XUChar *buf, XUJnlh)
    {
        std::u16string name = std::u16string(service) + u"@" + host;
        size_t room = *units;
        *units = name.size();
        if (buf == nullptr || room < name.size())
            return XU_OUTFULL;
        std::memcpy(buf, name.data(), name.size() * sizeof(XUChar));
        if (room > name.size())
            buf[name.size()] = 0;
        return XU_OK;
    }
    FakeIdent()
    {
        ext.xucidentCreateContext = create;
        ext.xucidentServiceName = serviceName;
    }
};

// Base64 with padding, written out for the expected values. Three bytes fill 24 bits of v, cut
// into four groups of 6; the missing bytes of a short last group turn into '='. A single "A"
// (0x41) gives 0x410000, the groups 16 and 16, and so "QQ==".
std::string b64(const std::string &bytes)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= uint8_t(bytes[i + 2]);
        s += k[(v >> 18) & 63];
        s += k[(v >> 12) & 63];
        s += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        s += i + 2 < bytes.size() ? k[v & 63] : '=';
    }
    return s;
}

using xutest::wide;

class AuthTest : public ClientTest {
protected:
    void TearDown() override
    {
        // The real extension goes back before the base class tears down the rest; otherwise the
        // instance would be left pointing into this fixture. savedIdent is null when a test
        // replaced nothing.
        if (inst != nullptr && savedIdent != nullptr)
            inst->identExt = savedIdent;
        ClientTest::TearDown();
    }

    /* A client prepared for a request to url (the records reset and their
     * masks set), with a fake connection to build the header against. */
    HttpClient *prepared(const char16_t *url, uint32_t hostMask = HTTPAUTH_BASIC)
    {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, url);
        httpcSetOptArgs(c, HTTPOPT_HOST_AUTH_MASK, hostMask);
        EXPECT_EQ(httpcPrepareRequest(c), XU_OK);
        attachFake(c, &wire);
        // A fixed connection number for the tests to reckon with: a record stores the number plus
        // one, so 8 in exchangeConn means this connection.
        fake.connId = 7;
        return c;
    }
    void useFakeIdent()
    {
        savedIdent = inst->identExt;
        inst->identExt = reinterpret_cast<XUExtensionh>(&ident.ext);
    }
    static std::string value(const HttpcAuthState &rec)
    {
        return u8(httpcBufText(rec.authHeader), httpcBufUnits(rec.authHeader));
    }
    static XUStatus challenge(HttpClient *c, const std::u16string &line)
    {
        return httpAuthOnWwwAuthenticate(c, line.data(), static_cast<int64_t>(line.size()));
    }
    /* A host record in the middle of an NTLM exchange on the fake
     * connection, with ctx as its context. */
    void continuing(HttpClient *c, ScriptedContext *ctx, uint32_t scheme = HTTPAUTH_NTLM)
    {
        // Writes the fields by hand and runs no first leg, so ctx still has its whole script. The
        // record takes over ctx, which is destroyed with the exchange. Neither a server token nor
        // an earlier header value is set; a test that needs one adds it.
        HttpcAuthState &rec = c->security->host;
        rec.scheme = scheme;
        rec.schemeWord = scheme == HTTPAUTH_NTLM ? u"NTLM" : u"Negotiate";
        rec.state = HTTPC_AUTH_CONTINUING;
        rec.securityContext = ctx;
        rec.exchangeConn = fake.connId + 1;
    }

    FakeWire wire;
    FakeIdent ident;
    XUExtensionh savedIdent = nullptr;
};

TEST_F(AuthTest, ChallengeLinesSplitIntoWordAndParameters)
{
    // The word runs to the first blank or tab; a comma does not end it, which is why "Basic, NTLM"
    // yields "Basic,". Blanks before the word and blanks or a line end after the parameters are
    // dropped. A line without parameters gives a null pointer and not an empty text.
    struct Case {
        std::u16string line;
        std::string word;
        const char *params; /* nullptr: none */
    } cases[] = {
        {u"   NTLM", "NTLM", nullptr},
        {u"NTLM  TlRMTVNTUAAC", "NTLM", "TlRMTVNTUAAC"},
        {u"Negotiate \tYII=  ", "Negotiate", "YII="},
        {u"Basic realm=\"x y\"", "Basic", "realm=\"x y\""},
        {u"Basic, NTLM", "Basic,", "NTLM"},
        {u"NTLM   ", "NTLM", nullptr},
        {u"NTLM tok\r\n", "NTLM", "tok"},
        {u"", "", nullptr},
        {u"   ", "", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(u8(k.line.data(), k.line.size()));
        const XUChar *word = nullptr, *params = nullptr;
        uint64_t wn = 0, pn = 0;
        httpAuthSplitChallenge(k.line.data(), int64_t(k.line.size()), &word, &wn, &params, &pn);
        EXPECT_EQ(u8(word, wn), k.word);
        if (k.params == nullptr) {
            EXPECT_EQ(params, nullptr);
            EXPECT_EQ(pn, 0u);
        } else {
            ASSERT_NE(params, nullptr);
            EXPECT_EQ(u8(params, pn), k.params);
        }
    }
}

TEST_F(AuthTest, OfferedSchemesAndTheChoice)
{
    struct Case {
        std::vector<std::u16string> challenges;
        uint32_t allowed;
        bool preferBasic;
        // The bits follow from the table: Basic is 1, Digest 2, Negotiate 4 and NTLM 8, so
        // Negotiate, NTLM and Basic together offer 13. Bearer adds no bit, "kerberos" counts as
        // Negotiate, lower case is accepted, and a word has to match as a whole, so NTLMv2 and
        // Basicx add nothing.
        uint32_t offered;
        // Among the schemes both offered and allowed, NTLM comes before Negotiate and Negotiate
        // before Basic, unless preferBasic is set. Digest alone yields 0, since it is not a scheme
        // the client can answer with.
        uint32_t chosen;
    } cases[] = {
        {{u"Negotiate", u"NTLM", u"Basic realm=\"xu\""}, 15, false, 13, HTTPAUTH_NTLM},
        {{u"Negotiate", u"NTLM", u"Basic realm=\"xu\""}, 15, true, 13, HTTPAUTH_BASIC},
        {{u"Negotiate", u"NTLM", u"Basic realm=\"xu\""}, 4, false, 13, HTTPAUTH_NEGOTIATE},
        {{u"kerberos", u"basic"}, 5, false, 5, HTTPAUTH_NEGOTIATE},
        {{u"Digest realm=\"x\", nonce=\"1\"", u"Bearer realm=\"x\""}, 15, false, 2, 0},
        {{u"NTLMv2", u"Basicx", u"Basic"}, 9, false, 1, HTTPAUTH_BASIC},
        {{u"NTLM"}, 1, false, 8, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "allowed " << k.allowed);
        HttpClient *c = prepared(u"http://h.test/", k.allowed);
        c->options->preferBasic = k.preferBasic;
        for (const std::u16string &line : k.challenges)
            EXPECT_EQ(challenge(c, line), XU_OK);
        HttpcAuthState &rec = c->security->host;
        EXPECT_EQ(rec.offeredSchemes, k.offered);
        EXPECT_EQ(rec.state, uint32_t(HTTPC_AUTH_IDLE));
        EXPECT_EQ(httpAuthChooseScheme(c, &rec), XU_OK);
        EXPECT_EQ(rec.scheme, k.chosen);
    }
}

TEST_F(AuthTest, BasicValueIsTheUtf8OfAccountColonPassword)
{
    struct Case {
        std::string userpwd; /* UTF-8 */
        std::string encoded; /* what goes into Base64 */
    } cases[] = {
        {"alice:alice-secret", "alice:alice-secret"},
        {"DOM\\bob:bob-secret", "DOM\\bob:bob-secret"},
        {"bob@dom.test:pw:with:colons", "bob@dom.test:pw:with:colons"},
        {":only-password", ":only-password"},
        /* Characters beyond Latin-1 go as themselves, not as a low byte. */
        {"\xc5\x81ukasz:za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", "\xc5\x81ukasz:za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"},
        {"caf\xc3\xa9:\xf0\x9f\x94\x91", "caf\xc3\xa9:\xf0\x9f\x94\x91"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.userpwd);
        HttpClient *c = prepared(u"http://h.test/");
        // The option takes UTF-16, so the client has to convert back. The first letter of the row
        // beyond Latin-1 is U+0141, whose low byte alone would be 0x41, a plain "A"; the last
        // character of the final row is a surrogate pair and has to come out as four bytes.
        std::u16string text = wide(k.userpwd);
        ASSERT_EQ(setText(c, HTTPOPT_USERPWD, text.c_str()), XU_OK);
        ASSERT_EQ(httpAuthBuildHeaders(c), XU_OK);
        HttpcAuthState &rec = c->security->host;
        EXPECT_EQ(value(rec), "Basic " + b64(k.encoded));
        EXPECT_EQ(rec.state, uint32_t(HTTPC_AUTH_COMPLETE));
        EXPECT_TRUE(httpAuthInProgress(c, &rec));
        /* On the wire too. */
        ASSERT_EQ(httpcBuildRequestHeader(c), XU_OK);
        std::string hdr = u8(httpcBufText(c->session->headerText),
                             httpcBufUnits(c->session->headerText));
        EXPECT_NE(hdr.find("Authorization: Basic " + b64(k.encoded) + "\r\n"), std::string::npos);
    }
}

TEST_F(AuthTest, BasicWithoutAPasswordSendsNothing)
{
    HttpClient *c = prepared(u"http://h.test/");
    setText(c, HTTPOPT_USERNAME, u"alice");
    ASSERT_EQ(httpAuthBuildHeaders(c), XU_OK);
    HttpcAuthState &rec = c->security->host;
    // The flag makes httpStateAuthWillAnswer return 0 and httpStateAuth fail the exchange, so a
    // 401 is then passed on as the answer.
    EXPECT_EQ(rec.noCredentials, 1);
    EXPECT_FALSE(httpAuthInProgress(c, &rec));
    /* The proxy record has a password but no proxy to send it to. */
    setText(c, HTTPOPT_PROXY_USERPWD, u"p:q");
    ASSERT_EQ(httpAuthBuildHeaders(c), XU_OK);
    EXPECT_EQ(c->security->proxy.noCredentials, 1);
    EXPECT_FALSE(httpAuthInProgress(c, &c->security->proxy));
}

TEST_F(AuthTest, BearerTokenIsTheHostValueWhateverTheSchemes)
{
    // 0 allows no scheme at all, 1 is Basic alone, and 9 and 15 would otherwise wait for a
    // challenge; the token goes out under each of them, and in place of the account and password
    // that are set as well.
    for (uint32_t mask : {0u, 1u, 9u, 15u}) {
        SCOPED_TRACE(mask);
        HttpClient *c = prepared(u"http://h.test/", mask);
        setText(c, HTTPOPT_USERPWD, u"alice:secret");
        setText(c, HTTPOPT_PROXY_USERPWD, u"p:q");
        setText(c, HTTPOPT_OAUTH_BEARER, u"tok-123");
        ASSERT_EQ(httpAuthBuildHeaders(c), XU_OK);
        EXPECT_EQ(value(c->security->host), "Bearer tok-123");
        EXPECT_EQ(c->security->host.state, uint32_t(HTTPC_AUTH_COMPLETE));
        EXPECT_EQ(value(c->security->proxy).find("Bearer"), std::string::npos);
    }
}

TEST_F(AuthTest, ABearerTokenThatWouldBreakTheHeaderIsRefused)
{
    HttpClient *c = prepared(u"http://h.test/");
    const char *token = "tok\r\nX-Injected: 1";
    // Setting the option succeeds; the text is examined when the value is built. The line break in
    // it would end the Authorization line and make the rest a header of its own, so both builders
    // below refuse it.
    ASSERT_EQ(setPtr(c, HTTPOPT_OAUTH_BEARER_UTF8, token), XU_OK);
    EXPECT_EQ(httpAuthBuildHeaders(c), XU_ARGERROR);
    EXPECT_EQ(httpcBuildRequestHeader(c), XU_ARGERROR);
}

TEST_F(AuthTest, SeveralAllowedSchemesWaitForTheChallenge)
{
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_BASIC | HTTPAUTH_NTLM);
    setText(c, HTTPOPT_USERPWD, u"alice:secret");
    ASSERT_EQ(httpAuthBuildHeaders(c), XU_OK);
    HttpcAuthState &rec = c->security->host;
    EXPECT_EQ(rec.scheme, 0u);
    EXPECT_EQ(rec.bodyNotHeld, 1);
    EXPECT_FALSE(httpAuthInProgress(c, &rec));
    ASSERT_EQ(httpcBuildRequestHeader(c), XU_OK);
    std::string hdr =
        u8(httpcBufText(c->session->headerText), httpcBufUnits(c->session->headerText));
    EXPECT_EQ(hdr.find("Authorization"), std::string::npos) << hdr;
}

TEST_F(AuthTest, NoCredentialsGoToAnotherOrigin)
{
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_BASIC | HTTPAUTH_NTLM);
    setText(c, HTTPOPT_USERPWD, u"alice:secret");
    c->session->crossOrigin = 1;
    ASSERT_EQ(challenge(c, u"Basic realm=\"elsewhere\""), XU_OK);
    HttpcAuthState &rec = c->security->host;
    EXPECT_EQ(httpAuthChooseScheme(c, &rec), XU_OK);
    EXPECT_EQ(rec.scheme, 0u) << "a challenge from another origin chooses nothing";
    // Puts a scheme in by hand, as if chosen before the redirect, and adds a bearer token: neither
    // may produce a value while crossOrigin is set.
    rec.scheme = HTTPAUTH_BASIC;
    setText(c, HTTPOPT_OAUTH_BEARER, u"tok");
    ASSERT_EQ(httpAuthBuildHeaders(c), XU_OK);
    EXPECT_FALSE(httpAuthInProgress(c, &rec));
    EXPECT_EQ(value(rec), "");
}

TEST_F(AuthTest, FirstLegOfNtlmAndNegotiate)
{
    useFakeIdent();
    struct Case {
        uint32_t scheme;
        // What the script's single step returns. XUCIDENT_CONTINUE_NEEDED keeps the exchange open
        // for the server's token, XU_OK completes it with this one message, and XU_FAILED ends it
        // with no value at all.
        XUStatus first;
        uint32_t state;
        std::string value;
        // NTLM passes no target to the step, which the script records as "(none)"; Negotiate
        // passes the name built by serviceName. The target is compared in the continuing cases,
        // where the context is still alive.
        const char *target;
    } cases[] = {
        {HTTPAUTH_NTLM, XUCIDENT_CONTINUE_NEEDED, HTTPC_AUTH_CONTINUING, "NTLM " + b64("negotiate"),
         "(none)"},
        {HTTPAUTH_NTLM, XU_OK, HTTPC_AUTH_COMPLETE, "NTLM " + b64("negotiate"), "(none)"},
        {HTTPAUTH_NEGOTIATE, XUCIDENT_CONTINUE_NEEDED, HTTPC_AUTH_CONTINUING,
         "Negotiate " + b64("negotiate"), "HTTP@h.test"},
        {HTTPAUTH_NTLM, XU_FAILED, HTTPC_AUTH_FAILED, "", "(none)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        HttpClient *c = prepared(u"http://h.test/", k.scheme);
        setText(c, HTTPOPT_USERPWD, u"XUDOM\\carol:carol-secret");
        int destroyed = 0;
        ScriptedContext *ctx = ScriptedContext::make({{k.first, "negotiate"}}, &destroyed);
        std::string account, password;
        // Reads ctx when called, not here, so its one call sits in the continuing branch; in the
        // other outcomes the context has already been deleted.
        auto spy = [&] {
            account = ctx->account;
            password = ctx->password;
        };
        ident.next = ctx;
        c->security->host.scheme = k.scheme; /* as the header builder sets it */
        XUStatus st = httpAuthBuildValue(c, &c->security->host, FALSE);
        HttpcAuthState &rec = c->security->host;
        EXPECT_EQ(rec.state, k.state);
        EXPECT_EQ(value(rec), k.value);
        EXPECT_EQ(httpAuthInProgress(c, &rec), !k.value.empty());
        if (k.state == HTTPC_AUTH_CONTINUING) {
            ASSERT_EQ(rec.securityContext, ctx);
            spy();
            EXPECT_EQ(account, "XUDOM\\carol");
            EXPECT_EQ(password, "carol-secret");
            EXPECT_EQ(ctx->targets, std::vector<std::string>{k.target});
            EXPECT_EQ(st, XU_OK);
            EXPECT_EQ(rec.exchangeConn, 8u);
        } else {
            /* A finished or failed exchange gives its context back. */
            EXPECT_EQ(rec.securityContext, nullptr);
            EXPECT_EQ(destroyed, 1);
            EXPECT_EQ(st, k.first);
        }
        /* A value made while the exchange runs stays as it is. */
        int before = ident.created;
        httpAuthBuildValue(c, &rec, FALSE);
        EXPECT_EQ(ident.created, before);
    }
}

TEST_F(AuthTest, TokenExchangesNeedTheSecurityExtension)
{
    savedIdent = inst->identExt;
    inst->identExt = nullptr;
    for (uint32_t scheme : {HTTPAUTH_NTLM, HTTPAUTH_NEGOTIATE}) {
        HttpClient *c = prepared(u"http://h.test/", scheme);
        c->security->host.scheme = scheme;
        EXPECT_EQ(httpAuthBuildValue(c, &c->security->host, FALSE), XUStatus(0x933fe002));
        EXPECT_EQ(httpAuthBuildHeaders(c), XU_OK) << "the request goes without the line";
        EXPECT_FALSE(httpAuthInProgress(c, &c->security->host));
    }
}

TEST_F(AuthTest, AnsweringTheServersToken)
{
    struct Case {
        const char *name;
        // On this later leg XUCIDENT_CONTINUE_NEEDED with a token completes the exchange, unlike
        // on the first leg, where it leaves the record continuing; here XUCIDENT_CONTINUING is the
        // status that keeps it open.
        XUStatus step;
        std::string out;
        uint32_t state;
        std::string value;
    } cases[] = {
        {"complete", XU_OK, "authenticate", HTTPC_AUTH_COMPLETE, "NTLM " + b64("authenticate")},
        {"continue needed", XUCIDENT_CONTINUE_NEEDED, "authenticate", HTTPC_AUTH_COMPLETE,
         "NTLM " + b64("authenticate")},
        {"another leg", XUCIDENT_CONTINUING, "more", HTTPC_AUTH_CONTINUING, "NTLM " + b64("more")},
        {"nothing to send", XU_OK, "", HTTPC_AUTH_COMPLETE, ""},
        {"refused", XU_FAILED, "", HTTPC_AUTH_FAILED, "NTLM " + b64("negotiate")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
        XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
        int destroyed = 0;
        ScriptedContext *ctx = ScriptedContext::make({{k.step, k.out}}, &destroyed);
        continuing(c, ctx);
        HttpcAuthState &rec = c->security->host;
        // Stands for the value of the first leg and shows what each outcome does to it: a new
        // token replaces it, an empty one clears it, and a failed step leaves the old text in
        // place under a failed state.
        httpcBufAppendF(rec.authHeader, u"NTLM %hs", b64("negotiate").c_str());
        // The length is given because the bytes contain a zero, at which a plain C string would
        // end: 4 + 1 + 5 + 1 = 11.
        std::string challengeBytes = std::string("chal\0lenge\xff", 11);
        std::u16string line = u"NTLM " + wide(b64(challengeBytes));
        ASSERT_EQ(challenge(c, line), XU_OK);
        EXPECT_TRUE(logged(app, XU_LOG_TRACE, "Received NTLM token from server"));
        ASSERT_EQ(ctx == nullptr, false);
        EXPECT_EQ(rec.state, k.state);
        EXPECT_EQ(value(rec), k.value);
        ASSERT_NE(rec.serverToken, nullptr);
        EXPECT_EQ(u8(rec.serverToken, rec.serverTokenLength), b64(challengeBytes));
        if (k.state == HTTPC_AUTH_CONTINUING) {
            EXPECT_EQ(ctx->inputs.back(), challengeBytes);
            EXPECT_EQ(destroyed, 0);
        } else {
            EXPECT_EQ(destroyed, 1);
            EXPECT_EQ(rec.securityContext, nullptr);
        }
        if (k.state == HTTPC_AUTH_FAILED) {
            EXPECT_TRUE(logged(app, XU_LOG_DEBUG, "ClientConetxtInit failed"));
        }
    }
}

TEST_F(AuthTest, BadServerTokensFailTheExchange)
{
    for (std::u16string token : {std::u16string(u"not base64!"), std::u16string(u"QUJD\u0141"),
                                 std::u16string(u"QUJ")}) {
        SCOPED_TRACE(u8(token.data(), token.size()));
        HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
        int destroyed = 0;
        // The script would accept a step, so the failed state has to come from decoding the token:
        // characters outside the alphabet, one beyond Latin-1, or three characters where Base64
        // goes in fours.
        ScriptedContext *ctx = ScriptedContext::make({{XU_OK, "x"}}, &destroyed);
        continuing(c, ctx);
        ASSERT_EQ(challenge(c, u"NTLM " + token), XU_OK);
        EXPECT_EQ(c->security->host.state, uint32_t(HTTPC_AUTH_FAILED));
        EXPECT_EQ(destroyed, 1);
    }
}

TEST_F(AuthTest, OtherSchemesLinesDoNotDisturbARunningExchange)
{
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
    int destroyed = 0;
    // One leg only: had the Basic or Negotiate line caused a step, it would have used it up, and
    // the NTLM line would then fail.
    ScriptedContext *ctx = ScriptedContext::make({{XU_OK, "answer"}}, &destroyed);
    continuing(c, ctx);
    /* A server listing its schemes: only the NTLM line holds the token. */
    ASSERT_EQ(challenge(c, u"Basic realm=\"xu\""), XU_OK);
    ASSERT_EQ(challenge(c, u"Negotiate"), XU_OK);
    EXPECT_EQ(c->security->host.state, uint32_t(HTTPC_AUTH_CONTINUING));
    ASSERT_EQ(challenge(c, u"NTLM " + wide(b64("challenge"))), XU_OK);
    EXPECT_EQ(c->security->host.state, uint32_t(HTTPC_AUTH_COMPLETE));
    EXPECT_EQ(value(c->security->host), "NTLM " + b64("answer"));

    /* An NTLM line without a token leaves no token to answer. */
    HttpClient *d = prepared(u"http://h.test/", HTTPAUTH_NTLM);
    continuing(d, ScriptedContext::make({}, nullptr));
    d->security->host.serverToken = nullptr;
    ASSERT_EQ(challenge(d, u"NTLM"), XU_OK);
    EXPECT_EQ(d->security->host.state, uint32_t(HTTPC_AUTH_CONTINUING));
    EXPECT_EQ(d->security->host.serverToken, nullptr);
}

TEST_F(AuthTest, AFreshChallengeAfterTheAnswerIsARefusal)
{
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_DEBUG);
    HttpcAuthState &rec = c->security->host;
    rec.scheme = HTTPAUTH_NTLM;
    rec.state = HTTPC_AUTH_COMPLETE;
    httpcStrDup(c->pool, &rec.serverToken, &rec.serverTokenLength, u"dG9rZW4=");
    ASSERT_EQ(challenge(c, u"Basic realm=\"x\""), XU_OK);
    EXPECT_NE(rec.serverToken, nullptr);
    EXPECT_TRUE(logged(app, XU_LOG_DEBUG, "httpAuthAuthenticate: nothing to do with auth header"));
    // The bare line of the record's own scheme clears the token, and a complete record without a
    // token is what httpStateAuthWillAnswer takes as the end of the exchange; the Basic line above
    // left it alone.
    ASSERT_EQ(challenge(c, u"NTLM"), XU_OK);
    EXPECT_EQ(rec.serverToken, nullptr);
    EXPECT_TRUE(logged(app, XU_LOG_DEBUG, "httpAuthAuthenticate: Unauthorized via NTLM"));
}

TEST_F(AuthTest, AnExchangeNeverMovesToAnotherConnection)
{
    useFakeIdent();
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
    int destroyed = 0;
    ScriptedContext *ctx = ScriptedContext::make({{XU_OK, "answer"}}, &destroyed);
    continuing(c, ctx);
    ASSERT_EQ(challenge(c, u"NTLM " + wide(b64("challenge"))), XU_OK);
    HttpcAuthState &rec = c->security->host;
    ASSERT_EQ(rec.state, uint32_t(HTTPC_AUTH_COMPLETE));
    /* Same connection: the answer goes out. */
    ASSERT_EQ(httpAuthBuildValue(c, &rec, FALSE), XU_OK);
    EXPECT_EQ(value(rec), "NTLM " + b64("answer"));
    /* The server closed it; the answer must not go over a new one. */
    fake.connId = 8;
    // The record is bound to 8, which is connection 7 plus one, and the new connection would need
    // 9. The call still returns XU_OK: the exchange fails, but the request itself is not stopped
    // by an error.
    ASSERT_EQ(httpAuthBuildValue(c, &rec, FALSE), XU_OK);
    EXPECT_EQ(rec.state, uint32_t(HTTPC_AUTH_FAILED));
    EXPECT_FALSE(httpAuthInProgress(c, &rec));
    EXPECT_EQ(rec.serverToken, nullptr);
    EXPECT_EQ(ident.created, 0) << "no new exchange is started behind the caller's back";
}

TEST_F(AuthTest, ResetClearsTheExchangeButKeepsTheCaller)
{
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
    setText(c, HTTPOPT_USERPWD, u"XUDOM\\carol:pw");
    int destroyed = 0;
    continuing(c, ScriptedContext::make({}, &destroyed));
    HttpcAuthState &rec = c->security->host;
    // These fields get values other than their cleared ones, so the checks below can tell what the
    // reset wiped from what it kept: the allowed schemes, bodyNotHeld, the account and the
    // password stay.
    rec.offeredSchemes = 13;
    rec.noCredentials = 1;
    rec.bodyNotHeld = 1;
    httpcStrDup(c->pool, &rec.serverToken, &rec.serverTokenLength, u"dG9r");
    httpcBufAppendT(rec.authHeader, u"NTLM x", 6);
    httpAuthReset(c, &rec);
    EXPECT_EQ(rec.state, 0u);
    EXPECT_EQ(rec.offeredSchemes, 0u);
    EXPECT_EQ(rec.scheme, 0u);
    EXPECT_EQ(rec.noCredentials, 0);
    EXPECT_EQ(rec.serverToken, nullptr);
    EXPECT_EQ(rec.schemeWord, nullptr);
    EXPECT_EQ(rec.securityContext, nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(value(rec), "");
    EXPECT_EQ(rec.allowedSchemes, HTTPAUTH_NTLM);
    EXPECT_EQ(rec.bodyNotHeld, 1);
    EXPECT_EQ(u8(rec.account, rec.accountLength), "XUDOM\\carol");
    EXPECT_EQ(u8(rec.password, rec.passwordLength), "pw");
}

TEST_F(AuthTest, AContextLeftOpenGoesWithTheClient)
{
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
    int destroyed = 0;
    continuing(c, ScriptedContext::make({}, &destroyed));
    // The connection is the fixture's own and not the client's to release, so it is detached
    // first; the client then leaves the list, so that the teardown does not destroy it a second
    // time.
    c->conn = nullptr;
    clients.erase(std::find(clients.begin(), clients.end(), c));
    httpcDestroyClient(c);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(AuthTest, SecretsStayOutOfTheLog)
{
    HttpClient *c = prepared(u"http://h.test/", HTTPAUTH_NTLM);
    XULogAppender *app = capture(u"App.xu.HTTPC", XU_LOG_TRACE);
    setText(c, HTTPOPT_USERPWD, u"alice:pa55-secret");
    int destroyed = 0;
    // The failing step takes the exchange through its error path, where messages are logged too;
    // the switch to Basic below then covers the building of a value and of the whole header.
    continuing(c, ScriptedContext::make({{XU_FAILED, ""}}, &destroyed));
    ASSERT_EQ(challenge(c, u"NTLM " + wide(b64("server-token-bytes"))), XU_OK);
    c->security->host.scheme = HTTPAUTH_BASIC;
    c->security->host.state = 0;
    ASSERT_EQ(httpAuthBuildHeaders(c), XU_OK);
    ASSERT_EQ(httpcBuildRequestHeader(c), XU_OK);
    std::string basic = b64("alice:pa55-secret");
    for (const Captured &r : records(app)) {
        EXPECT_EQ(r.text.find("pa55-secret"), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find(basic), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find(b64("server-token-bytes")), std::string::npos) << r.text;
    }
}

} // namespace
} // namespace clienttest

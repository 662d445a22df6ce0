/*
 * cident_test.cc - the "xucident" extension over GSSAPI: service names, and
 * whole Negotiate (Kerberos, against the test KDC) and NTLM exchanges
 * between its contexts and a GSSAPI acceptor in the test, with default and
 * explicit credentials, refused credentials and misuse of a context.
 */
#include <gssapi/gssapi.h>
#include <stdlib.h>

#include <string>

#include "xucident.h"
#include "xugssserver.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

/* The server side of an exchange. */
class Acceptor {
public:
    // An exchange that stopped half way still holds a context, so it is deleted whenever one
    // exists, not just after a completed exchange.
    ~Acceptor()
    {
        OM_uint32 minor = 0;
        if (ctx_ != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
    }
    /* GSS major status; the answer token in *answer, the client's name once
     * complete. */
    OM_uint32 accept(const void *token, uint64_t length, std::string *answer)
    {
        gss_buffer_desc in = {static_cast<size_t>(length), const_cast<void *>(token)};
        gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
        gss_name_t src = GSS_C_NO_NAME;
        OM_uint32 minor = 0;
        /* Negotiate's acceptor loads the NTLM module too. */
        xupeers::ProviderLeakGuard guard;
        // The first call finds ctx_ at GSS_C_NO_CONTEXT and creates the context; later calls
        // continue the same one, so tokens must arrive in exchange order. GSS_C_NO_CREDENTIAL
        // selects the default acceptor credentials.
        OM_uint32 major = gss_accept_sec_context(&minor, &ctx_, GSS_C_NO_CREDENTIAL, &in,
                                                 GSS_C_NO_CHANNEL_BINDINGS, &src, nullptr, &out,
                                                 nullptr, nullptr, nullptr);
        // Copied before the release below frees the buffer. With no token produced the length is 0
        // and *answer becomes empty, which exchange() takes as the end.
        answer->assign(static_cast<const char *>(out.value), out.length);
        gss_release_buffer(&minor, &out);
        // Before completion there is no client name to rely on, so client keeps its former value,
        // empty for a new Acceptor.
        if (major == GSS_S_COMPLETE) {
            gss_buffer_desc n = GSS_C_EMPTY_BUFFER;
            gss_display_name(&minor, src, &n, nullptr);
            client.assign(static_cast<const char *>(n.value), n.length);
            gss_release_buffer(&minor, &n);
            while (!client.empty() && client.back() == '\0')
                client.pop_back(); /* some modules count the terminator in */
        }
        // Tested apart from the status, because a name handed out belongs to the caller whatever
        // the call returned.
        if (src != GSS_C_NO_NAME)
            gss_release_name(&minor, &src);
        return major;
    }
    std::string client;

private:
    gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
};

// Gives each test a freshly loaded extension and helpers that play the client's part. A test
// creates its context in ctx, and whatever is left there is destroyed at the end.
class CidentTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = h->xuExtensionLoad(h, u"xucident", 8, nullptr);
        // googletest skips the test body after a fatal failure here but still runs TearDown(),
        // which is why that one checks for null.
        ASSERT_NE(ext, nullptr);
    }
    void TearDown() override
    {
        // The context goes before the extension that created it, and both before the base
        // fixture's teardown.
        if (ctx != nullptr)
            secContextDestroy(ctx);
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }

    // One client leg. A null in marks the first leg and leaves the input fields zero; *out is
    // overwritten on each call, whatever the status.
    XUStatus step(const char *target, const std::string *in, std::string *out)
    {
        SecContextStepParms p{};
        p.targetName = target;
        if (in != nullptr) {
            p.inToken = in->data();
            p.inTokenLength = in->size();
        }
        // Results land in the stores inside p itself. Parms without output pointers are refused,
        // as MisusedContextsAreRefused shows.
        p.outToken = &p.outTokenStore;
        p.outTokenLength = &p.outLengthStore;
        XUStatus st = secContextStep(ctx, &p, 0);
        out->assign(static_cast<const char *>(p.outTokenStore), p.outLengthStore);
        return st;
    }

    /* Runs the legs until either side ends; the client's statuses in order. */
    std::vector<XUStatus> exchange(const char *target, Acceptor *server, OM_uint32 *last)
    {
        std::vector<XUStatus> seen;
        std::string clientToken, serverToken;
        XUStatus st = step(target, nullptr, &clientToken);
        seen.push_back(st);
        // Four server legs at most, so two sides that keep answering each other can't run for
        // ever; seen then holds at most five statuses.
        for (int leg = 0; leg < 4 && (st == XU_OK || st == XUCIDENT_CONTINUE_NEEDED ||
                                      st == XUCIDENT_CONTINUING);
             ++leg) {
            if (clientToken.empty())
                break;
            *last = server->accept(clientToken.data(), clientToken.size(), &serverToken);
            // A server that has completed may still have a last token for the client, so
            // GSS_S_COMPLETE alone doesn't end the loop. A client at XU_OK does, once its final
            // token was delivered.
            if (GSS_ERROR(*last) || serverToken.empty() || st == XU_OK)
                break;
            st = step(target, &serverToken, &clientToken);
            seen.push_back(st);
        }
        return seen;
    }

    XUExtensionh ext = nullptr;
    XUSecContext *ctx = nullptr;
};

TEST_F(CidentTest, ServiceNameAsksForRoomFirst)
{
    size_t units = 0;
    EXPECT_EQ(xucidentServiceName(ext, u"HTTP", u"www.example.com", &units, nullptr, nullptr),
              XU_OUTFULL);
    // Four units for HTTP, one for @ and 15 for the host make 20; a terminator isn't counted.
    ASSERT_EQ(units, 20u);
    std::u16string buf(units - 1, u'#');
    // A separate copy, because the call replaces the length with the needed 20 and units is used
    // again below.
    size_t small = buf.size();
    EXPECT_EQ(xucidentServiceName(ext, u"HTTP", u"www.example.com", &small, buf.data(), nullptr),
              XU_OUTFULL);
    EXPECT_EQ(buf, std::u16string(19, u'#')); /* nothing written when it does not fit */
    // Exactly 20 units now: the name fits and the terminator is left out, so the whole buffer can
    // be compared.
    buf.assign(units, u'#');
    EXPECT_EQ(xucidentServiceName(ext, u"HTTP", u"www.example.com", &units, buf.data(), nullptr),
              XU_OK);
    EXPECT_EQ(buf, u"HTTP@www.example.com");
    EXPECT_EQ(xucidentServiceName(ext, u"HTTP", u"", &units, nullptr, nullptr), XU_ARGERROR);
}

TEST_F(CidentTest, MisusedContextsAreRefused)
{
    ASSERT_EQ(xucidentCreateContext(ext, &ctx, 0), XU_OK);
    EXPECT_EQ(secContextStep(ctx, nullptr, 0), XU_ARGERROR);
    SecContextStepParms noOutput{};
    EXPECT_EQ(secContextStep(ctx, &noOutput, 0), XU_ARGERROR);
    EXPECT_EQ(secContextSetCredentials(ctx, nullptr, 0, u"pw", 2), XU_ARGERROR);
    EXPECT_EQ(xucidentCreateContext(ext, nullptr, 0), XU_ARGERROR);
}

TEST_F(CidentTest, NegotiateWithTheTicketCache)
{
    const xupeers::Kdc *k = xupeers::kdc();
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(xupeers::useKdc(k));
    // No credentials are set on this context, so the client name checked at the end comes from the
    // default ones.
    ASSERT_EQ(xucidentCreateContext(ext, &ctx, 0), XU_OK);
    Acceptor server;
    OM_uint32 last = 0;
    std::vector<XUStatus> seen = exchange("HTTP@localhost", &server, &last);
    /* First leg wants the answer; the answer completes the client. */
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], XUCIDENT_CONTINUE_NEEDED);
    EXPECT_EQ(seen[1], XU_OK);
    EXPECT_EQ(last, static_cast<OM_uint32>(GSS_S_COMPLETE));
    EXPECT_EQ(server.client, k->user);

    /* Done: a further leg has nothing to answer. */
    std::string out;
    EXPECT_EQ(step("HTTP@localhost", nullptr, &out), XU_ARGERROR);
    // Credentials have to be set before the exchange finishes; a completed context refuses them.
    EXPECT_EQ(secContextSetCredentials(ctx, u"alice", 5, u"x", 1), XU_ARGERROR);
}

TEST_F(CidentTest, NegotiateWithAPassword)
{
    const xupeers::Kdc *k = xupeers::kdc();
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(xupeers::useKdc(k));
    struct Case {
        std::u16string account;
        std::u16string password;
        bool ok;
    } cases[] = {
        {u"alice", u"alice-secret", true},
        {u"XU.TEST\\alice", u"alice-secret", true}, /* domain\user names the realm */
        {u"alice@XU.TEST", u"alice-secret", true},
        {u"alice", u"wrong", false},
        {u"nobody", u"alice-secret", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.account.data(), c.account.size()));
        ASSERT_EQ(xucidentCreateContext(ext, &ctx, 0), XU_OK);
        ASSERT_EQ(secContextSetCredentials(ctx, c.account.data(), c.account.size(),
                                           c.password.data(), c.password.size()),
                  XU_OK);
        std::string token;
        XUStatus st;
        {
            xupeers::ProviderLeakGuard guard;
            st = step("HTTP@localhost", nullptr, &token);
        }
        if (c.ok) {
            EXPECT_EQ(st, XUCIDENT_CONTINUE_NEEDED);
            // The first token is enough for the server to complete; its answer isn't fed back, so
            // the client context is destroyed unfinished.
            Acceptor server;
            std::string answer;
            EXPECT_EQ(server.accept(token.data(), token.size(), &answer),
                      static_cast<OM_uint32>(GSS_S_COMPLETE));
            // All three accepted spellings must lead to the same principal.
            EXPECT_EQ(server.client, "alice@XU.TEST");
        } else if (st == XUCIDENT_CONTINUE_NEEDED) {
            /* Negotiate may fall back to another mechanism; the server then
             * refuses what it cannot check. */
            Acceptor server;
            std::string answer;
            // Both an error and a wish for further legs pass here; just a completed login would be
            // wrong.
            EXPECT_NE(server.accept(token.data(), token.size(), &answer),
                      static_cast<OM_uint32>(GSS_S_COMPLETE));
        } else {
            EXPECT_EQ(st, XU_FAILED);
            EXPECT_TRUE(token.empty());
        }
        // Reset to null afterwards, since the next round creates into ctx and TearDown() would
        // destroy a stale pointer a second time.
        secContextDestroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(CidentTest, NegotiateToAnUnknownServiceFails)
{
    const xupeers::Kdc *k = xupeers::kdc();
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(xupeers::useKdc(k));
    ASSERT_EQ(xucidentCreateContext(ext, &ctx, 0), XU_OK);
    std::string token;
    EXPECT_EQ(step("HTTP@unknown.localhost", nullptr, &token), XU_FAILED);
    EXPECT_TRUE(token.empty());
}

TEST_F(CidentTest, NtlmWithDefaultAndExplicitCredentials)
{
    xupeers::useNtlmUsers();
    struct Case {
        std::u16string account;      /* explicit credentials; none: the file's first entry */
        std::u16string password;
        const char *client;          /* the name the server accepts, nullptr: refused */
    } cases[] = {
        {u"", u"", "XUDOM\\carol"},
        {u"XUDOM\\dave", u"dave-secret", "XUDOM\\dave"},
        {u"dave@XUDOM", u"dave-secret", "XUDOM\\dave"},
        {u"XUDOM\\dave", u"wrong", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client != nullptr ? c.client : "refused");
        ASSERT_EQ(xucidentCreateContext(ext, &ctx, 0), XU_OK);
        if (!c.account.empty()) {
            ASSERT_EQ(secContextSetCredentials(ctx, c.account.data(), c.account.size(),
                                               c.password.data(), c.password.size()),
                      XU_OK);
        }
        Acceptor server;
        OM_uint32 last = 0;
        xupeers::ProviderLeakGuard guard;
        std::vector<XUStatus> seen = exchange(nullptr, &server, &last);
        /* Negotiate message, then the answer to the challenge. */
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], XUCIDENT_CONTINUE_NEEDED);
        // The client reports success even for the wrong password: it has sent its proof, and the
        // server is the one to judge it.
        EXPECT_EQ(seen[1], XU_OK);
        if (c.client != nullptr) {
            EXPECT_EQ(last, static_cast<OM_uint32>(GSS_S_COMPLETE));
            EXPECT_EQ(server.client, c.client);
        } else {
            EXPECT_TRUE(GSS_ERROR(last));
        }
        secContextDestroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(CidentTest, NtlmWithoutAnyCredentialsFails)
{
    xupeers::useNtlmUsers();
    xupeers::ProviderLeakGuard guard;
    ASSERT_EQ(xucidentCreateContext(ext, &ctx, 0), XU_OK);
    // The length counts UTF-16 units: 5 for XUDOM, 1 for the backslash and 6 for nobody.
    ASSERT_EQ(secContextSetCredentials(ctx, u"XUDOM\\nobody", 12, u"pw", 2), XU_OK);
    std::string token;
    XUStatus st = step(nullptr, nullptr, &token);
    /* The user file knows nobody; a password was given, so the negotiate
     * message still goes out, but a bad server token is refused. */
    if (st == XUCIDENT_CONTINUE_NEEDED) {
        std::string junk = "not an NTLM challenge";
        EXPECT_EQ(step(nullptr, &junk, &token), XU_FAILED);
    } else {
        EXPECT_EQ(st, XU_FAILED);
    }
}

} // namespace

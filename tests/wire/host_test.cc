/*
 * TEVL programs run by xuhost against action servers that misbehave on
 * purpose: every way a peer can go wrong ends the run within its bound,
 * with a status on the journal, never with another request's answer and
 * never holding more memory than the message cap allows.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "wire_support.h"
#include "xuactionserver.h"
#include "xubyteserver.h"

namespace wiretest {
namespace {

using xupeers::ByteServer;
using Script = ByteServer::Script;

constexpr long kCapKb = 64 * 1024;

const char *const kNotRead = "A response of the server could not be read.";
const char *const kNotDecoded = "A response of the server could not be decoded.";

/* A string of 2^n bytes in a TEVL program. */
std::string bigText(int n)
{
    return "s = 'x'; do i = 1 to " + std::to_string(n) + "; s = s || s; end; ";
}

Script opened(std::initializer_list<ByteServer::Step> rest)
{
    Script s = {ByteServer::readMessage(), ByteServer::send(helloAnswer())};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

/* A response of the first action: the part that is not decodable, then a
 * final answer the second action must never print. */
TEST(WireHost, UndecodableResponseNeverReachesTheNextAction)
{
    const struct {
        const char *name;
        std::string payload;
        uint32_t kind;
    } cases[] = {
        {"bad cell", badCellPayload(), xucalwire::KindResponse},
        {"nesting past the limit", deepListPayload(70), xucalwire::KindResponse},
        {"count past the bytes", countPastBytesPayload(), xucalwire::KindResponse},
        /* a final answer, but in a message that is not a response */
        {"not a response", response(true, {{"a", "first-answer"}}).substr(xucalwire::kHeaderSize), 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ByteServer peer;
        peer.onEveryConnection(opened({ByteServer::readMessage(),
                                       ByteServer::send(message(c.kind, 2, 0, c.payload) +
                                                        response(true, {{"a", "first-answer"}})),
                                       ByteServer::readMessage(),
                                       ByteServer::send(response(true, {{"b", "second-answer"}})),
                                       ByteServer::readToClose()}));
        const HostRun run = runHost("rc = execute('test.echo a=1;'); test.echo result=r2 b=2; print r2;",
                                    loopback(peer.port()));
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.out.find("first-answer"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(kNotDecoded), std::string::npos) << run.err;
        EXPECT_NE(run.exitCode, 0);
    }
}

struct Mode {
    const char *name;
    Script script;
    const char *settings;
    bool succeeds;
    const char *errHas; /* on failure */
};

/* Runs each mode and checks that it ended within its bound with a status
 * and within the memory the cap allows. */
void runModes(const std::string &program, const std::vector<Mode> &modes, long baselineKb)
{
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        ByteServer peer;
        peer.onEveryConnection(m.script);
        const HostRun run = runHost(program, loopback(peer.port()), m.settings, 20000);
        ASSERT_FALSE(run.hung) << run.err;
        if (m.succeeds) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(run.out.find("after"), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.exitCode, 0) << run.out;
            EXPECT_EQ(run.out.find("after"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find(m.errHas), std::string::npos) << run.err;
        }
        EXPECT_LT(run.maxRssKb, baselineKb + kCapKb + 16 * 1024);
    }
}

long baselineKb(const std::string &program)
{
    xutest::ActionServer server;
    EXPECT_TRUE(server.start());
    const HostRun run = runHost(program, loopback(server.port()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.maxRssKb;
}

const char *const kShortWaits = "xucal.replyWaitMs = 300\nxucal.writeWaitMs = 300\n";

TEST(WireHost, ActionClientAgainstMisbehavingPeers)
{
    const std::string echo = response(true, {{"x", "slow-answer"}});
    std::string overCap;
    xucalwire::headerEncode(overCap, xucalwire::KindResponse, 2, 0, (64ull << 20) + 1);
    const std::vector<Mode> modes = {
        {"garbage", opened({ByteServer::readMessage(), ByteServer::send(std::string(64, 'g')), ByteServer::silence()}),
         "", false, kNotRead},
        {"part of a message, then nothing",
         opened({ByteServer::readMessage(), ByteServer::send(echo.substr(0, 30)), ByteServer::silence()}),
         kShortWaits, false, kNotRead},
        {"answers slowly", opened({ByteServer::readMessage(), ByteServer::trickle(echo, 3), ByteServer::readToClose()}),
         "xucal.replyWaitMs = 2000\n", true, nullptr},
        {"answers too slowly", opened({ByteServer::readMessage(), ByteServer::trickle(echo.substr(0, 40), 600),
                                       ByteServer::silence()}),
         kShortWaits, false, kNotRead},
        {"a body over the cap",
         opened({ByteServer::readMessage(), ByteServer::send(overCap), ByteServer::sendSized(4 << 20),
                 ByteServer::silence()}),
         "", false, kNotRead},
        {"closes in the middle of a message",
         opened({ByteServer::readMessage(), ByteServer::send(echo.substr(0, 50)), ByteServer::close()}), "", false,
         kNotRead},
        {"never answers the hello", {ByteServer::readMessage(), ByteServer::silence()}, kShortWaits, false,
         "cannot be reached"},
        {"garbage for a hello", {ByteServer::readMessage(), ByteServer::send(std::string(30, 'g')), ByteServer::silence()},
         "", false, "cannot be reached"},
    };
    const std::string program = "test.echo x=1; print r.x; print 'after';";
    runModes("test.echo result=r x=1; print r.x; print 'after';", modes, baselineKb(program));
}

/* A peer that stops reading: the send fails after the write deadline, and
 * the program goes on without the session. */
TEST(WireHost, PeerThatStopsReadingFailsTheSend)
{
    ByteServer peer;
    peer.onEveryConnection(opened({ByteServer::stopReading()}));
    const HostRun run = runHost(bigText(24) + "test.echo x=s; print 'after';", loopback(peer.port()),
                                kShortWaits, 20000);
    ASSERT_FALSE(run.hung);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("Action test.echo could not be sent."), std::string::npos) << run.err;
}

/* The answer to the "droptable" that a save sends first. */
Script saving(std::initializer_list<ByteServer::Step> rest)
{
    Script s = opened({ByteServer::readMessage(), ByteServer::send(response(true, {}))});
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

/* A control exchange that gets no answer ends at the reply deadline. */
TEST(WireHost, ControlExchangeIsBounded)
{
    ByteServer peer;
    peer.onEveryConnection(opened({ByteServer::readMessage(), ByteServer::silence()}));
    const HostRun run = runHost("session s1; x = actionstatus(); print x; print 'after';", loopback(peer.port()),
                                kShortWaits, 20000);
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "FALSE\nafter\n");
    EXPECT_LT(run.elapsedMs, 10000);
}

TEST(WireHost, TableUploadAgainstMisbehavingPeers)
{
    const std::string program = "c.a = 'A'; t = newtable('t', c, {'int64'}, {1}, {2});"
                                "saveresult t tevout='x'; print 'after';";
    const std::string done = response(true, {{"rows", "2"}});
    std::string overCap;
    xucalwire::headerEncode(overCap, xucalwire::KindAction, xucalwire::kSubDataRequest, 0, (64ull << 20) + 1);
    /* the addtable action, the server's data request and the client's reply */
    auto asked = [&](std::initializer_list<ByteServer::Step> rest) {
        Script s = saving({ByteServer::readMessage(), ByteServer::send(dataRequest()), ByteServer::readMessage()});
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    };
    const std::vector<Mode> modes = {
        {"garbage for a data request",
         saving({ByteServer::readMessage(), ByteServer::send(std::string(64, 'g')), ByteServer::silence()}), "", false,
         "could not be read"},
        {"part of the final answer, then nothing",
         asked({ByteServer::send(done.substr(0, 30)), ByteServer::silence()}), kShortWaits, false, "could not be read"},
        {"answers slowly", asked({ByteServer::trickle(done, 3), ByteServer::readToClose()}),
         "xucal.replyWaitMs = 2000\n", true, nullptr},
        {"a data request over the cap",
         saving({ByteServer::readMessage(), ByteServer::send(overCap), ByteServer::sendSized(4 << 20),
                 ByteServer::silence()}),
         "", false, "could not be read"},
        {"closes in the middle of the final answer", asked({ByteServer::send(done.substr(0, 50)), ByteServer::close()}),
         "", false, "could not be read"},
    };
    runModes(program, modes, baselineKb(program));
}

/* The rows go to a peer that stops reading: the reply fails after the
 * write deadline. */
TEST(WireHost, TableUploadToAPeerThatStopsReading)
{
    ByteServer peer;
    peer.onEveryConnection(saving({ByteServer::readMessage(), ByteServer::send(dataRequest()),
                                   ByteServer::stopReading()}));
    const HostRun run = runHost(bigText(24) + "c.a = 'A'; t = newtable('t', c, {'varchar'}, {s});"
                                              "saveresult t tevout='x'; print 'after';",
                                loopback(peer.port()), kShortWaits, 20000);
    ASSERT_FALSE(run.hung);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.out.find("after"), std::string::npos) << run.out;
}

/* Past the cap nothing is sent: the action server never sees the action,
 * and the session stays usable. */
TEST(WireHost, MessagesOverTheCapAreRefusedBeforeSending)
{
    const struct {
        const char *name;
        std::string program;
        const char *errHas;
    } cases[] = {
        {"a parameter", bigText(26) + "test.echo x=s; ", "Action test.echo could not be sent."},
        {"a table's rows", bigText(26) + "c.a = 'A'; t = newtable('t', c, {'varchar'}, {s}); saveresult t tevout='x'; ",
         "Action addtable could not be sent."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        xutest::ActionServer server;
        ASSERT_TRUE(server.start());
        const HostRun run =
            runHost(c.program + "print 'after';", loopback(server.port()), "xucal.writeWaitMs = 2000\n", 60000);
        ASSERT_FALSE(run.hung);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
        EXPECT_EQ(server.actionsReceived(), 0u);
    }
}

/* The server is found by name and over IPv6. */
TEST(WireHost, ServerByNameAndOverIpv6)
{
    const std::string program = "test.echo result=r x='reached'; print r.x;";
    xutest::ActionServer v4;
    ASSERT_TRUE(v4.start());
    HostRun run = runHost(program, "localhost:" + std::to_string(v4.port()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("reached"), std::string::npos) << run.out;

    xutest::ActionServer v6;
    ASSERT_TRUE(v6.start(0, true));
    /* The host takes an IPv6 address in brackets; a bare one is refused
     * there, since its last group could be the port. */
    run = runHost(program, "[::1]:" + std::to_string(v6.port()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("reached"), std::string::npos) << run.out;
}

} // namespace
} // namespace wiretest

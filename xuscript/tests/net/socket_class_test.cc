/*
 * socket_class_test.cc - the Socket class against real peers: socat
 * echoing plain TCP (bytes as written, lines as read, values printed),
 * openssl s_server over TLS (a large round trip, certificates for another
 * name, nothing sent in clear), openssl s_client against a settings
 * listener (and a failed handshake), listening on ports and ranges,
 * options, peer addresses and read events.
 */
#include "net_fixture.h"
#include "xubyteserver.h"
#include "xunetpeers.h"
#include "xupeers.h"
#include "xuitcp.h"

#include "../classes/net/socket.h"
#include "../classes/system/lock_event.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace nettest;
using xupeers::ByteServer;

// Pieces of call signatures. Neighbouring string literals are joined, so u"(" XS u"u)b" is a
// method that takes a String and an unsigned integer and returns a boolean.
#define XS u"lxuscript.lang.String;"
#define XD u"lxuscript.lang.Data;"

// Tests here call Socket methods by name and signature and turn the answers into short texts, so
// that one comparison covers the result and a failed call alike. "FALSE" means that the method ran
// and the network refused, with the detail in lastError; "status N" means that the call itself
// failed. Sockets from plain() and withSettings() belong to the context's autorelease list and
// therefore stay alive to the end of a test block, even after a failed connect. Where the script
// interface shows too little, fields() looks into the object itself.
class SocketClassTest : public NetTest {
protected:
    XUScriptObject *plain() { return make(XUSC_CLASS_SOCKET, u"()v", {}); }

    // Makes a Socket that uses TLS, configured by a Dictionary of names and values. Version 0
    // stands for "not given" and picks the constructor without a version argument.
    XUScriptObject *withSettings(const std::vector<std::pair<std::string, std::string>> &entries,
                                 int version = 0)
    {
        XUScriptObject *d = make(XUSC_CLASS_DICTIONARY, u"()v", {});
        for (const auto &e : entries)
            call(d, u"setObject", u"(" XS u"lxuscript.lang.Object;)v",
                 {O(str(e.first)), O(str(e.second))});
        return version == 0 ? make(XUSC_CLASS_SOCKET, u"(lxuscript.lang.Dictionary;)v", {O(d)})
                            : make(XUSC_CLASS_SOCKET, u"(ulxuscript.lang.Dictionary;)v",
                                   {U(version), O(d)});
    }

    /* A row whose result is a boolean: "TRUE", "FALSE" or "status N". */
    std::string yesNo(XUScriptObject *s, const char16_t *name, const char16_t *signature,
                      std::vector<cVal> args = {})
    {
        cVal r{};
        XUStatus st = call(s, name, signature, std::move(args), &r);
        // Checked before the boolean, because a failed call may leave r at its zero value, which
        // would read as "FALSE".
        if (st != XU_OK)
            return "status " + std::to_string(st);
        return r.boolValue ? "TRUE" : "FALSE";
    }

    // The port is passed as an unsigned integer, as the signature demands. An empty host is passed
    // on as an empty String, so the method's own check can be tested.
    std::string connect(XUScriptObject *s, const char *host, uint16_t port)
    {
        return yesNo(s, u"connect", u"(" XS u"u)b", {O(str(host)), U(port)});
    }

    /* read(n): the bytes, "NULL" or "status N". */
    std::string read(XUScriptObject *s, uint64_t n)
    {
        cVal r{};
        XUStatus st = call(s, u"read", u"(u)" XD, {U(n)}, &r);
        if (st != XU_OK)
            return "status " + std::to_string(st);
        // A null object becomes "NULL", so it can be told from an empty Data, which becomes an
        // empty string.
        return r.objectValue == nullptr ? "NULL" : classtest::bytesOf(r.objectValue);
    }

    std::string readLine(XUScriptObject *s, int wait = 5)
    {
        cVal r{};
        XUStatus st = call(s, u"readLine", u"(i)" XS, {I(wait)}, &r);
        if (st != XU_OK)
            return "status " + std::to_string(st);
        // describe() puts the line in quotes, so an empty line is two quotes and no line at all is
        // null without quotes.
        return describe(r.objectValue);
    }

    // Uses the overload for Data, so the bytes go out without a change of encoding and may include
    // zeros.
    std::string writeBytes(XUScriptObject *s, const std::string &bytes)
    {
        return yesNo(s, u"write", u"(" XD u")b", {O(dataOf(bytes))});
    }

    // Asks for the overload that returns an unsigned integer. This matters for lastError, which
    // also exists with a String result under the same name.
    XUScriptUnsigned unsignedOf(XUScriptObject *s, const char16_t *name)
    {
        cVal r{};
        EXPECT_EQ(call(s, name, u"()u", {}, &r), XU_OK);
        return r.uintValue;
    }

    // Gives direct access to the object's fields. The cast is valid only for an object of the
    // Socket class.
    XUScriptSocket *fields(XUScriptObject *s) { return reinterpret_cast<XUScriptSocket *>(s); }
};

TEST_F(SocketClassTest, BytesLinesAndValuesThroughAnEcho)
{
    // The peer sends back what it receives, so reading from the same Socket shows the bytes that
    // went over the wire.
    xupeers::SocatEcho echo;
    ASSERT_TRUE(echo.ok());
    XUScriptObject *s = plain();
    ASSERT_EQ(connect(s, "127.0.0.1", echo.port()), "TRUE");

    // The last column holds the exact bytes expected. Text goes out as UTF-8 unless an encoding is
    // given, so the accented character takes two bytes. In the UTF-16 row the letters take two
    // bytes each but the newline only one, which makes five. The length is given explicitly there
    // because the literal contains zero bytes.
    const struct {
        const char *what;
        const char16_t *name;
        const char16_t *signature;
        std::vector<cVal> args;
        std::string wire;
    } writes[] = {
        {"writeln of an empty String", u"writeln", u"(" XS u")b", {O(str(""))}, "\n"},
        {"println of TRUE", u"println", u"(b)b", {B(1)}, "TRUE\n"},
        {"print of a NULL Object", u"print", u"(lxuscript.lang.Object;)b", {O(nullptr)}, "(null)"},
        {"println of an integer", u"println", u"(i)b", {I(-42)}, "-42\n"},
        {"print of a character", u"print", u"(c)b", {classtest::C(u'\u00e9')}, "\xc3\xa9"},
        {"writeln in UTF-16", u"writeln", u"(" XS u"u)b", {O(str("hi")), U(25)},
         std::string("h\0i\0\n", 5)},
    };
    for (const auto &w : writes) {
        EXPECT_EQ(yesNo(s, w.name, w.signature, w.args), "TRUE") << w.what;
        // Exactly the expected number of bytes is read, so a row that matches leaves nothing over
        // for the next one.
        EXPECT_EQ(read(s, w.wire.size()), w.wire) << w.what;
    }
    // Writing nothing counts as success and must not leave an error behind.
    EXPECT_EQ(yesNo(s, u"write", u"(" XS u")b", {O(str(""))}), "TRUE");
    EXPECT_EQ(fields(s)->lastError, 0);

    // The line end is removed together with one carriage return in front of it. A second carriage
    // return belongs to the text, so "abc\r\r\n" gives "abc\r". The line of 3000 characters has to
    // come back in one piece.
    const struct {
        std::string bytes;
        std::string line;
    } lines[] = {
        {"abc\r\n", "\"abc\""},
        {"abc\r\r\n", "\"abc\r\""},
        {"\n", "\"\""},
        {std::string(3000, 'x') + "\n", "\"" + std::string(3000, 'x') + "\""},
    };
    for (const auto &l : lines) {
        // Stops the test on failure, since the following readLine would otherwise wait for a line
        // that was not sent.
        ASSERT_EQ(writeBytes(s, l.bytes), "TRUE");
        EXPECT_EQ(readLine(s), l.line);
    }
    /* Nothing waiting and no time to wait: NULL at once. */
    EXPECT_EQ(readLine(s, 0), "null");
    // Asking for zero bytes gives an empty Data, not null. Likewise, reading into an empty Data
    // succeeds at once.
    EXPECT_EQ(read(s, 0), "");
    EXPECT_EQ(yesNo(s, u"read", u"(" XD u")b", {O(dataOf(""))}), "TRUE");
}

TEST_F(SocketClassTest, ArgumentsAndLastError)
{
    XUScriptObject *s = plain();
    // An empty host is a wrong argument, like a null one, and not a failed connection, so the call
    // fails instead of returning FALSE.
    EXPECT_EQ(connect(s, "", 80), "status " + std::to_string(XU_ARGERROR));
    cVal r{};
    EXPECT_EQ(call(s, u"connect", u"(" XS u"u)b", {O(nullptr), U(80)}, &r), XU_ARGERROR);
    EXPECT_EQ(call(s, u"write", u"(" XS u")b", {O(nullptr)}, &r), XU_ARGERROR);
    EXPECT_EQ(call(s, u"read", u"(" XD u")b", {O(nullptr)}, &r), XU_ARGERROR);

    /* A refused connection: FALSE, the detail in lastError. */
    uint16_t closed = xupeers::freeLoopbackPort();
    EXPECT_EQ(connect(s, "127.0.0.1", closed), "FALSE");
    // The same error is read twice, first as a number and then as a text. The signature alone
    // decides which form comes back.
    EXPECT_EQ(unsignedOf(s, u"lastError"), TCP_ECONNREFUSED);
    ASSERT_EQ(call(s, u"lastError", u"()" XS, {}, &r), XU_OK);
    EXPECT_EQ(describe(r.objectValue), "\"Connection refused (10061)\"");

    // lastError is stored in 32 bits but returned in 64, and the sign is extended on the way:
    // 0x803fc009 has its top bit set and comes back with the upper half all ones. Code that
    // compares the value has to allow for this.
    fields(s)->lastError = static_cast<int32_t>(0x803fc009);
    EXPECT_EQ(unsignedOf(s, u"lastError"), 0xFFFFFFFF803FC009ull);
    // Without a peer the address is null and the port is 0. Neither is treated as an error.
    ASSERT_EQ(call(s, u"getPeerAddress", u"()lxuscript.lang.Dictionary;", {}, &r), XU_OK);
    EXPECT_EQ(r.objectValue, nullptr);
    EXPECT_EQ(unsignedOf(s, u"getPeerPort"), 0u);
}

TEST_F(SocketClassTest, TlsRoundTripsAMegabyteWithOpensslServer)
{
    const xupeers::Certs &certs = xupeers::testCerts();
    xupeers::TlsEcho server(certs.certFile, certs.keyFile);
    ASSERT_TRUE(server.ok());
    // The client needs the CA that signed the server's certificate, and it connects to "localhost"
    // because the certificate is checked against the host name too.
    XUScriptObject *s = withSettings({{"CAFile", certs.caFile}});
    ASSERT_EQ(connect(s, "localhost", server.port()), "TRUE") << fields(s)->lastError;
    // Sixteen rounds of 64 KiB make one megabyte.
    std::string chunk(64 * 1024, '\0');
    for (int round = 0; round < 16; ++round) {
        // Byte i of a round is 7 * i + round, cut to eight bits: round 0 starts 0, 7, 14 and round
        // 1 starts 1, 8, 15. A chunk that is repeated, shifted or taken from another round
        // therefore does not compare equal.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((i * 7 + static_cast<size_t>(round)) & 0xff);
        ASSERT_EQ(writeBytes(s, chunk), "TRUE") << round;
        // The chunk is read back in full before the next is written, so at most one chunk is on
        // its way.
        ASSERT_EQ(read(s, chunk.size()), chunk) << round;
    }
    // A short line after the bulk data shows that no byte was lost or left over; either would
    // spoil the text.
    EXPECT_EQ(yesNo(s, u"writeln", u"(" XS u")b", {O(str("line"))}), "TRUE");
    EXPECT_EQ(readLine(s), "\"line\"");
}

TEST_F(SocketClassTest, TlsNeverGoesOutInClear)
{
    const xupeers::Certs &certs = xupeers::testCerts();
    {
        /* A trusted certificate for another name. */
        const xupeers::OtherCert &other = xupeers::otherNameCert();
        xupeers::TlsEcho server(other.certFile, other.keyFile);
        ASSERT_TRUE(server.ok());
        XUScriptObject *s = withSettings({{"CAFile", certs.caFile}});
        EXPECT_EQ(connect(s, "localhost", server.port()), "FALSE");
        // The error names the wrong certificate name, which tells this refusal from that of an
        // unknown CA.
        EXPECT_EQ(unsignedOf(s, u"lastError"), TCP_ECERTNAME);
        // After the failed connect a write must return FALSE. Sending the text without TLS would
        // be the worst outcome.
        EXPECT_EQ(yesNo(s, u"write", u"(" XS u")b", {O(str("secret"))}), "FALSE");
    }
    {
        /* A server that does not speak TLS sees a handshake and nothing else. */
        ByteServer server;
        // Five bytes are the size of a TLS record header. The server takes them, answers in plain
        // HTTP and then collects whatever else the client sends until it closes.
        server.onConnection({ByteServer::read(5), ByteServer::send("HTTP/1.1 400 Bad\r\n\r\n"),
                             ByteServer::readToClose()});
        XUScriptObject *s = withSettings({{"CAFile", certs.caFile}});
        EXPECT_EQ(connect(s, "127.0.0.1", server.port()), "FALSE");
        EXPECT_EQ(yesNo(s, u"write", u"(" XS u")b", {O(str("secret"))}), "FALSE");
        // The server has to be finished before its bytes are looked at, or a late "secret" could
        // be missed.
        EXPECT_TRUE(server.waitIdle(5000));
        std::string seen = server.received(0);
        // Stops the test if too little arrived for the comparison of the first two bytes.
        ASSERT_GE(seen.size(), 2u);
        // 0x16 is the record type of a handshake and 0x03 the first byte of the TLS version.
        EXPECT_EQ(seen.substr(0, 2), std::string("\x16\x03", 2)) << "a TLS handshake record";
        EXPECT_EQ(seen.find("secret"), std::string::npos);
    }
}

TEST_F(SocketClassTest, ASettingsListenerServesOpensslClient)
{
    const xupeers::Certs &certs = xupeers::testCerts();
    // A listener needs its own certificate and key, where the connecting side was given a CA file.
    XUScriptObject *listener = withSettings({{"CertFile", certs.certFile}, {"KeyFile", certs.keyFile}});
    ASSERT_EQ(yesNo(listener, u"listen", u"()b"), "TRUE");
    // listen without a port lets the system choose one, so it has to be asked for before a client
    // can connect.
    auto port = static_cast<uint16_t>(unsignedOf(listener, u"getPort"));
    ASSERT_NE(port, 0);

    xupeers::TlsClient client(port, certs.caFile);
    ASSERT_TRUE(client.send("ping\n"));
    // The constructor that takes a Socket accepts the next connection of that listener and carries
    // out the TLS handshake before it returns.
    XUScriptObject *accepted =
        make(XUSC_CLASS_SOCKET, u"(lxuscript.lang.Socket;)v", {O(listener)});
    // The object is created even when the handshake fails, so a good connection shows only in
    // lastError.
    EXPECT_EQ(fields(accepted)->lastError, 0);
    // A TLS connection has a wait set; the one accepted from a plain listener in the next test has
    // none.
    EXPECT_NE(fields(accepted)->waitSet, nullptr);
    EXPECT_EQ(readLine(accepted), "\"ping\"");
    EXPECT_EQ(yesNo(accepted, u"writeln", u"(" XS u")b", {O(str("pong"))}), "TRUE");
    EXPECT_EQ(client.receive(5, 5000), "pong\n");

    /* A client that does not speak TLS: the object stays, without a
     * connection, and lastError holds the handshake's status. */
    int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // These 28 bytes are sent before anyone accepts. The system completes the connection in the
    // listener's queue, so one thread can play both sides, and the handshake finds the wrong bytes
    // already waiting.
    ASSERT_EQ(::write(raw, "hello there, no TLS here\r\n\r\n", 28), 28);
    XUScriptObject *failed = make(XUSC_CLASS_SOCKET, u"(lxuscript.lang.Socket;)v", {O(listener)});
    ::close(raw);
    ASSERT_NE(failed, nullptr);
    // Without a connection the Socket has no handle, and reading is then a wrong argument rather
    // than an end of data.
    EXPECT_EQ(read(failed, 1), "status " + std::to_string(XU_ARGERROR));
    // Again the 32-bit status is returned with its sign extended, hence the upper half of ones.
    EXPECT_EQ(unsignedOf(failed, u"lastError"), 0xFFFFFFFF00000000ull | TCP_FAIL);
    EXPECT_EQ(yesNo(failed, u"listen", u"()b"), "TRUE") << "listen gives it a handle again";
}

TEST_F(SocketClassTest, ListeningOnPortsAndRanges)
{
    XUScriptObject *s = plain();
    cVal r{};
    // 5 is not a version that listen accepts, and the call fails before a port is opened. The test
    // of registered events uses 6 in the same place.
    EXPECT_EQ(call(s, u"listen", u"(iu)b", {I(5), U(0)}, &r), XU_ARGERROR);
    ASSERT_EQ(yesNo(s, u"listen", u"()b"), "TRUE");
    XUScriptUnsigned port = unsignedOf(s, u"getPort");
    EXPECT_NE(port, 0u);

    /* The port is taken: FALSE, and lastError 0. */
    XUScriptObject *second = plain();
    // Asks for exactly the port that s holds. A port in use is an ordinary answer and not a failed
    // call.
    EXPECT_EQ(yesNo(second, u"listen", u"(u)b", {U(port)}), "FALSE");
    EXPECT_EQ(unsignedOf(second, u"lastError"), 0u);

    /* A range: the taken port is passed over for the next free one. */
    uint16_t free = xupeers::freeLoopbackPort();
    // The last port is not part of the range: free to free + 1 tries one port, free to free tries
    // none, and port to port + 1 tries just the one that s holds. A result of 0 means that no port
    // was found.
    const struct {
        const char *what;
        XUScriptUnsigned first, last, result;
        bool handle;
    } ranges[] = {
        {"the first free port", free, static_cast<XUScriptUnsigned>(free) + 1, free, true},
        {"an empty range", free, free, 0, false},
        {"first above last", static_cast<XUScriptUnsigned>(free) + 5, free, 0, false},
        {"only the taken port", port, port + 1, 0, false},
    };
    for (const auto &c : ranges) {
        // A fresh Socket for each range, so that a handle left by the row before cannot hide a
        // failure.
        XUScriptObject *t = plain();
        ASSERT_EQ(call(t, u"listen", u"(uu)u", {U(c.first), U(c.last)}, &r), XU_OK) << c.what;
        EXPECT_EQ(r.uintValue, c.result) << c.what;
        // A handle is kept only when a port was found. The read below shows the same from outside,
        // as it fails without one.
        EXPECT_EQ(fields(t)->socket != nullptr, c.handle) << c.what;
        if (!c.handle) {
            EXPECT_EQ(read(t, 1), "status " + std::to_string(XU_ARGERROR)) << c.what;
        }
    }

    /* Accepting from a plain listener, also into a Socket that held settings. */
    XUScriptObject *client = plain();
    // The connection completes in the listener's queue, so connect returns although accept is
    // called only afterwards.
    ASSERT_EQ(connect(client, "127.0.0.1", static_cast<uint16_t>(port)), "TRUE");
    XUScriptObject *into = withSettings({{"CAFile", xupeers::testCerts().caFile}});
    // into was made for TLS, but the listener is plain. Accepting has to drop the TLS state, or
    // the next read would expect encrypted data; the two field checks below confirm that it is
    // gone.
    ASSERT_EQ(call(into, u"accept", u"(lxuscript.lang.Socket;)v", {O(s)}), XU_OK);
    EXPECT_EQ(fields(into)->waitSet, nullptr);
    EXPECT_EQ(fields(into)->tlsCount, 0);
    EXPECT_EQ(unsignedOf(into, u"lastError"), 0u);
    ASSERT_EQ(yesNo(client, u"println", u"(u)b", {U(7)}), "TRUE");
    // The number 7 was printed as text with a newline, so it arrives as the line "7".
    EXPECT_EQ(readLine(into), "\"7\"");
    ASSERT_EQ(call(into, u"getPeerAddress", u"()lxuscript.lang.Dictionary;", {}, &r), XU_OK);
    std::string peer = describe(r.objectValue);
    // Only the beginning is compared, because the system chooses the client's port. Searching
    // backwards from position 0 can match nowhere but at the start, and the u shows that the port
    // is an unsigned number.
    EXPECT_EQ(peer.rfind("{address:\"127.0.0.1\",port:u", 0), 0u) << peer;
    EXPECT_EQ(call(into, u"accept", u"(lxuscript.lang.Socket;)v", {O(nullptr)}), XU_ARGERROR);
}

TEST_F(SocketClassTest, OptionsAndReadEvents)
{
    xupeers::SocatEcho echo;
    ASSERT_TRUE(echo.ok());
    XUScriptObject *s = plain();
    ASSERT_EQ(connect(s, "127.0.0.1", echo.port()), "TRUE");
    // The rows run in order on one Socket, so an option is turned off after it was on. For
    // setKeepAlive the result follows the lowest bit of the number: 1 and 0x101 turn it on, 2
    // turns it off, although it is not zero.
    const struct {
        const char16_t *set;
        const char16_t *setSig;
        cVal value;
        const char16_t *get;
        bool on;
    } flags[] = {
        {u"setKeepAlive", u"(i)v", I(1), u"hasKeepAlive", true},
        {u"setKeepAlive", u"(i)v", I(2), u"hasKeepAlive", false},
        {u"setKeepAlive", u"(i)v", I(0x101), u"hasKeepAlive", true},
        {u"setNoDelay", u"(b)v", B(1), u"hasNoDelay", true},
        {u"setNoDelay", u"(b)v", B(0), u"hasNoDelay", false},
        {u"setReuseAddress", u"(b)v", B(1), u"willReuseAddress", true},
        {u"setCloseOnExec", u"(b)v", B(1), u"willCloseOnExec", true},
        {u"setLinger", u"(b)v", B(1), u"hasLinger", true},
        {u"setLinger", u"(b)v", B(0), u"hasLinger", false},
    };
    for (const auto &f : flags) {
        ASSERT_EQ(call(s, f.set, f.setSig, {f.value}), XU_OK);
        EXPECT_EQ(yesNo(s, f.get, u"()b"), f.on ? "TRUE" : "FALSE") << xutest::narrow(f.get);
    }
    cVal r{};
    ASSERT_EQ(call(s, u"setLingerValue", u"(i)v", {I(3)}), XU_OK);
    ASSERT_EQ(call(s, u"lingerValue", u"()i", {}, &r), XU_OK);
    EXPECT_EQ(r.intValue, 3);
    ASSERT_EQ(call(s, u"setSendBufferSize", u"(i)v", {I(65536)}), XU_OK);
    ASSERT_EQ(call(s, u"sendBufferSize", u"()i", {}, &r), XU_OK);
    // At least the requested size, not exactly: the system may reserve more than was asked for.
    EXPECT_GE(r.intValue, 65536);

    EXPECT_EQ(call(s, u"registerReadEvent", u"(lxuscript.lang.Event;)v", {O(nullptr)}),
              XU_ARGERROR);
    XUScriptObject *event = nullptr;
    // The last argument puts the Event on the autorelease list, so this test does not release it.
    // The test of registered events passes FALSE and has to do so itself.
    ASSERT_EQ(langPackage()->newEvent(context, FALSE, FALSE, &event, TRUE), XU_OK);
    ASSERT_EQ(call(s, u"registerReadEvent", u"(lxuscript.lang.Event;)v", {O(event)}), XU_OK);
    XUEventh kernelEvent = reinterpret_cast<XUScriptEvent *>(event)->event;
    uint32_t value = 0;
    // Nothing has arrived yet, so the Event must not be signalled by the registration alone.
    EXPECT_FALSE(xutEventTest(kernelEvent, &value));
    ASSERT_EQ(writeBytes(s, "x"), "TRUE");
    uint64_t index = 0;
    // The echo's answer makes the Socket readable, and that signals the Event. The limit of 5000
    // milliseconds keeps a missing signal from hanging the test.
    EXPECT_EQ(xuTaskWaitCurrent(nullptr, 1, &kernelEvent, &index, FALSE, 5000), XU_OK);
    EXPECT_EQ(call(s, u"unregisterReadEvent", u"()v"), XU_OK);
    // The watcher reports the byte but does not consume it, so it can still be read.
    EXPECT_EQ(read(s, 1), "x");
}

/* A listener asked to accept into itself refuses, whether a template or a
 * direct call asks, and goes on listening. */
TEST_F(SocketClassTest, AListenerCannotAcceptIntoItself)
{
    // The refused accept ends the template with its status. The "true" written before it stays in
    // the output and proves that the listener was working.
    xusctest::RunResult r = run(u"<% declare Socket l %><% new l=Socket() %>"
                                u"<% boolean ok = l.listen(0U) %><% = ok %><% call l.accept(l) %>");
    EXPECT_EQ(r.status, XU_ARGERROR) << xutest::narrow(r.errorTag);
    EXPECT_EQ(xutest::narrow(r.output), "true");

    XUScriptObject *l = plain();
    ASSERT_EQ(yesNo(l, u"listen", u"()b"), "TRUE");
    XUScriptUnsigned port = unsignedOf(l, u"getPort");
    EXPECT_EQ(call(l, u"accept", u"(lxuscript.lang.Socket;)v", {O(l)}), XU_ARGERROR);
    XUScriptObject *client = plain();
    // Gives the listener a waiting connection, so that the accept below returns at once if the
    // listener survived the refusal.
    ASSERT_EQ(connect(client, "127.0.0.1", static_cast<uint16_t>(port)), "TRUE");
    XUScriptObject *into = plain();
    ASSERT_EQ(call(into, u"accept", u"(lxuscript.lang.Socket;)v", {O(l)}), XU_OK);
    EXPECT_EQ(unsignedOf(into, u"lastError"), 0u) << "the listener still listens";
}

/* The Socket holds each Event it registered: the script's own reference
 * may go, the watcher still signals a live Event; unregistering,
 * registering another, dropping the handle and destroying the Socket each
 * give the Socket's reference back. */
TEST_F(SocketClassTest, RegisteredEventsAreHeldUntilTheyAreUnregistered)
{
    xupeers::SocatEcho echo;
    ASSERT_TRUE(echo.ok());
    const char16_t *kRegister = u"(lxuscript.lang.Event;)v";
    // Returns an Event with one reference that belongs to the caller, who has to release it. This
    // makes the reference counts below exact.
    auto newEvent = [&] {
        XUScriptObject *e = nullptr;
        EXPECT_EQ(langPackage()->newEvent(context, FALSE, FALSE, &e, FALSE), XU_OK);
        return e;
    };
    {
        /* Only the Socket holds it while the echo makes the socket readable. */
        XUScriptObject *s = plain();
        ASSERT_EQ(connect(s, "127.0.0.1", echo.port()), "TRUE");
        XUScriptObject *event = newEvent();
        ASSERT_EQ(call(s, u"registerReadEvent", kRegister, {O(event)}), XU_OK);
        // Fetched while the test still has its own reference to the Event.
        XUEventh kernelEvent = reinterpret_cast<XUScriptEvent *>(event)->event;
        EXPECT_EQ(event->retainCount, 2);
        // From here on only the Socket's reference keeps the Event alive. Without it the wait
        // below would use a destroyed kernel event.
        releaseObject(context, event);
        ASSERT_EQ(writeBytes(s, "x"), "TRUE");
        uint64_t index = 0;
        EXPECT_EQ(xuTaskWaitCurrent(nullptr, 1, &kernelEvent, &index, FALSE, 5000), XU_OK);
        EXPECT_EQ(read(s, 1), "x");
    }
    // Each step is a different way for the Socket to let go of its Event. The loop runs them all
    // from the same starting point, a count of 2, and expects 1 afterwards.
    const struct {
        const char *what;
        std::function<void(XUScriptObject *)> step;
    } ways[] = {
        {"unregistered",
         [&](XUScriptObject *s) { EXPECT_EQ(call(s, u"unregisterReadEvent", u"()v"), XU_OK); }},
        {"replaced",
         [&](XUScriptObject *s) {
             XUScriptObject *other = newEvent();
             EXPECT_EQ(call(s, u"registerReadEvent", kRegister, {O(other)}), XU_OK);
             // The new Event is held by the test and the Socket. The test gives up its share at
             // once, which leaves the Socket as the only holder.
             EXPECT_EQ(other->retainCount, 2);
             releaseObject(context, other);
         }},
        {"the handle dropped by a listen of another version",
         [&](XUScriptObject *s) {
             cVal r{};
             // The Socket is connected over IPv4, so listening with version 6 needs another
             // handle, and the registration goes away with the old one.
             EXPECT_EQ(call(s, u"listen", u"(iu)b", {I(6), U(0)}, &r), XU_OK);
         }},
        {"the Socket destroyed", [&](XUScriptObject *s) { releaseObject(context, s); }},
    };
    for (const auto &way : ways) {
        // Made without the autorelease list, unlike in the other tests, so that a single
        // releaseObject destroys the Socket at a known moment.
        XUStatus st = XU_OK;
        XUScriptObject *s = newObject(context, langClass(XUSC_CLASS_SOCKET), nullptr, 0, u"()v",
                                      FALSE, &st);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(connect(s, "127.0.0.1", echo.port()), "TRUE") << way.what;
        XUScriptObject *event = newEvent();
        ASSERT_EQ(call(s, u"registerReadEvent", kRegister, {O(event)}), XU_OK);
        EXPECT_EQ(event->retainCount, 2) << way.what;
        /* The same Event again for the same mask is no second reference. */
        ASSERT_EQ(call(s, u"registerReadEvent", kRegister, {O(event)}), XU_OK);
        EXPECT_EQ(event->retainCount, 2) << way.what;
        way.step(s);
        // The remaining reference is the test's own, so the Socket gave back exactly one.
        EXPECT_EQ(event->retainCount, 1) << way.what;
        releaseObject(context, event);
        // The last way has already released s. Releasing it again would touch a destroyed object.
        if (std::string(way.what) != "the Socket destroyed")
            releaseObject(context, s);
    }
}

/* A TLS connect to a peer that never answers ends: after the receive
 * time-out when one is set (else after a minute), FALSE with XU_TIMEOUT. */
TEST_F(SocketClassTest, ATlsConnectToASilentPeerEnds)
{
    ByteServer silent;
    // The server accepts and reads but sends nothing, so the handshake waits for an answer that
    // does not come.
    silent.onConnection({ByteServer::readToClose()});
    XUScriptObject *s = withSettings({{"CAFile", xupeers::testCerts().caFile}});
    // Set on the handle before connecting, because the handshake takes place inside connect. The
    // value is 300 milliseconds.
    ASSERT_EQ(tcpSockSetOption(fields(s)->socket, TCP_OPT_RCVTIMEO, 300), XU_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(s, "127.0.0.1", silent.port()), "FALSE");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // The lower limit lies a little under 300 to allow for timer differences and shows that
    // connect really waited. The upper one is far below a minute, so the time-out that was set
    // ended the wait and not the default one.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(static_cast<XUStatus>(fields(s)->lastError), XU_TIMEOUT);
}

/* Every blocking wait of a Socket ends with SCRIPT_CANCELLED once the
 * thread's cancel event is posted: the TLS handshake without a time-out,
 * a read, a line read and an accept, each with a silent peer. */
TEST_F(SocketClassTest, SocketWaitsEndWhenTheThreadIsCancelled)
{
    ByteServer silent;
    // Three of the four waits connect to this server: the handshake, the read and the line read.
    // The accept uses a listener of its own.
    for (int i = 0; i < 3; ++i)
        silent.onConnection({ByteServer::readToClose()});
    XUEventCreateParms parms{};
    XUEventh cancel = xuEventCreate(context->scriptHandle->exth.hndl, &parms, nullptr, "cancel");
    ASSERT_NE(cancel, nullptr);
    // The waits look for the cancel event in the context, so it has to be in place before the
    // first of them starts.
    context->threadCancel = cancel;
    /* A row called on a plain Socket connected to the silent peer. */
    auto onSilentPeer = [&](const char16_t *name, const char16_t *signature, cVal arg) {
        XUScriptObject *s = plain();
        EXPECT_EQ(connect(s, "127.0.0.1", silent.port()), "TRUE");
        cVal r{};
        return call(s, name, signature, {arg}, &r);
    };
    const struct {
        const char *what;
        std::function<XUStatus()> wait;
    } waits[] = {
        {"a TLS handshake",
         [&] {
             // No receive time-out is set on this Socket, so the cancel event is what ends the
             // handshake early.
             XUScriptObject *s = withSettings({{"CAFile", xupeers::testCerts().caFile}});
             cVal r{};
             return call(s, u"connect", u"(" XS u"u)b", {O(str("127.0.0.1")), U(silent.port())},
                         &r);
         }},
        {"a read", [&] { return onSilentPeer(u"read", u"(u)" XD, U(1)); }},
        {"a line read", [&] { return onSilentPeer(u"readLine", u"(i)" XS, I(60)); }},
        {"an accept",
         [&] {
             // No client connects to this listener, so the accept has nothing to return.
             XUScriptObject *l = plain();
             EXPECT_EQ(yesNo(l, u"listen", u"()b"), "TRUE");
             XUScriptObject *into = plain();
             return call(into, u"accept", u"(lxuscript.lang.Socket;)v", {O(l)});
         }},
    };
    for (const auto &w : waits) {
        // The event may still be posted from the row before, and the next wait would then end
        // before it had begun.
        xutEventClear(cancel);
        // The wait blocks this thread, so the post has to come from another one. The 300
        // milliseconds give the wait time to start.
        std::thread poster([cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xutEventPost(cancel, 0);
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(w.wait(), SCRIPT_CANCELLED) << w.what;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        // Joined before the next row clears the event, so that a late post cannot cancel the wrong
        // wait, and before the event is destroyed.
        poster.join();
        EXPECT_LT(ms, 10000) << w.what;
    }
    // Taken out of the context before it is destroyed, so that nothing run later in this context
    // waits on a dead event.
    context->threadCancel = nullptr;
    xutEventDestroy(cancel);
}

TEST_F(SocketClassTest, ATemplateTalksToTheEcho)
{
    xupeers::SocatEcho echo;
    ASSERT_TRUE(echo.ok());
    // fill() puts the port in front of the U, which makes it an unsigned literal of the template,
    // as the connect overload needs.
    xusctest::RunResult r = run(fill(
        u"<% declare Socket s %><% new s=Socket() %>"
        u"<% boolean ok = s.connect(\"127.0.0.1\", {port}U) %>"
        u"<% ok = s.println(\"hello\") %><% string line = s.readLine(5) %>"
        u"<% = line %>|<% ok = s.println(12.5) %><% line = s.readLine(5) %><% = line %>",
        {{u"port", std::to_string(echo.port())}}));
    EXPECT_EQ(r.status, XU_OK) << xutest::narrow(r.errorTag);
    // The lines come back without their newlines, and 12.5 is printed without further digits.
    EXPECT_EQ(xutest::narrow(r.output), "hello|12.5");
}

} // namespace

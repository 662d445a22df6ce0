/*
 * tls_test.cc - TLS of the loaded "xuitcp" extension against the byte
 * server presenting the test CA's certificate, and against itself in the
 * server role: verification on by default (chain and name), turned off
 * only explicitly, bad settings refused, handshakes and writes driven
 * without blocking, bytes held by TLS counted as readable.
 */
#include <thread>
#include <vector>

#include "tcp_fixture.h"
#include "xupeers.h"

namespace {

using tcptest::TcpTest;
using xupeers::ByteServer;

/* Settings as callers pass them: NUL-terminated texts. */
struct Settings {
    // Setting i is names[i] with values[i]. These vectors own the texts, while np and vp only
    // point into them for the record.
    std::vector<std::u16string> names, values;
    std::vector<const XUChar *> np, vp;
    std::u16string server; /* the record points here */
    // Both texts are copied, so temporaries may be passed, and the returned reference allows calls
    // to be chained. An add can move the stored strings, so a record made earlier must not be used
    // after it.
    Settings &add(const std::u16string &n, const std::u16string &v)
    {
        names.push_back(n);
        values.push_back(v);
        return *this;
    }
    // The record borrows everything from this object: it is good only while the Settings lives,
    // and until the next add() or record(). An empty list gives count 0 with null arrays, and an
    // empty name gives a null pointer with length 0.
    XUTcpTlsParms record(const std::u16string &serverName, uint32_t role = TCP_TLS_ROLE_CLIENT)
    {
        // The pointers are collected afresh each time, since strings added in the meantime may
        // have moved the others, and a second call would otherwise append to the first list.
        np.clear();
        vp.clear();
        for (size_t i = 0; i < names.size(); ++i) {
            np.push_back(names[i].c_str());
            vp.push_back(values[i].c_str());
        }
        // The parameter is often a temporary made from a literal, gone once the calling statement
        // ends. The record therefore points at this copy.
        server = serverName;
        XUTcpTlsParms p{};
        p.version = 1;
        p.count = int32_t(names.size());
        p.names = np.empty() ? nullptr : np.data();
        p.values = vp.empty() ? nullptr : vp.data();
        p.role = role;
        p.serverName = server.empty() ? nullptr : server.c_str();
        p.serverNameUnits = server.size();
        p.flag48 = 1;
        return p;
    }
};

// Widens each char by itself without decoding, which is right only for ASCII texts such as the
// certificate paths used here.
std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

class TlsTest : public TcpTest {
protected:
    // This is the path of the CA file, not its contents.
    std::u16string ca() { return wide(xupeers::testCerts().caFile); }

    /* Drive a TLS step to its end as the HTTP client does: wait for what
     * it wants, continue. */
    XUStatus finish(XUTcpSocket *s, XUStatus st, uint32_t *err)
    {
        // Any status other than the two "want" ones ends the loop, so a step that was already
        // complete is returned unchanged. The limit of 1000 rounds stops a session that makes no
        // progress; it then returns the last "want" status, which fails the callers' comparison
        // with XU_OK.
        for (int i = 0; i < 1000 && (st == TCP_WANTREAD || st == TCP_WANTWRITE); ++i) {
            // The error bit is added so that a connection that breaks also wakes the wait. The
            // next continue call then reports the cause, where the wait alone would run into its
            // time-out.
            uint32_t mask = (st == TCP_WANTREAD ? TCP_MASK_READ : TCP_MASK_WRITE) | TCP_MASK_ERROR;
            if (waitFor(s, mask) == 0)
                return XU_TIMEOUT;
            st = tcpSockContinueSSL(s, err, nullptr);
        }
        return st;
    }
    /* Connect to the server and start TLS; the final status. */
    XUStatus handshake(XUTcpSocket *s, Settings &settings, const std::u16string &name,
                       uint32_t *err)
    {
        // The texts stay in the caller's Settings and the record stays in this frame until finish
        // returns, so both outlast each step of the handshake.
        XUTcpTlsParms p = settings.record(name);
        return finish(s, tcpSockEstablishSSL(s, &p, err, nullptr), err);
    }
    // The text is returned as a string of its own, so it can still be printed after the socket has
    // been destroyed.
    std::string detail(XUTcpSocket *s) { return s->tcpSockTlsDetail(s); }
    /* A client session with server that trusts the test CA and checks the
     * name "localhost"; nullptr (the failure recorded) when there is none. */
    XUTcpSocket *verifiedSession(ByteServer &server, uint32_t mode = 1)
    {
        // The caller owns the socket that is returned. When the handshake fails it is destroyed
        // here, after its detail text has been read, so a caller has nothing to clean up on
        // nullptr.
        XUTcpSocket *s = connected(server.port(), mode);
        if (s == nullptr) {
            ADD_FAILURE() << "no connection to the test server";
            return nullptr;
        }
        Settings st;
        st.add(TCP_TLS_CAFILE, ca());
        uint32_t err = 0;
        if (handshake(s, st, u"localhost", &err) != XU_OK) {
            ADD_FAILURE() << "handshake: " << err << " " << detail(s);
            tcpSockDestroy(s);
            return nullptr;
        }
        return s;
    }
};

TEST_F(TlsTest, VerifiedSessionCarriesExactBytesBothWays)
{
    ByteServer server(true);
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
                         ByteServer::close()});
    XUTcpSocket *s = verifiedSession(server);
    ASSERT_NE(s, nullptr);
    uint32_t err = 0;
    std::string req = "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n";
    uint64_t n = req.size();
    ASSERT_EQ(tcpSockWrite(s, req.data(), &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(n, req.size());
    // The 43 bytes are the whole response: 17 for the status line, 19 for the length header, 2 for
    // the empty line and 5 for "hello".
    std::string resp = readN(s, 43);
    EXPECT_EQ(resp, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    /* The server's closing alert: end of stream in mode 1. */
    char buf[8];
    n = sizeof buf;
    // Only an announced end reads as XU_OK with 0 bytes. When the stream stops without the alert,
    // the same read fails with TCP_EABORTED, as a later test shows.
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.received(0), req);
    tcpSockDestroy(s);
}

TEST_F(TlsTest, NonBlockingHandshakeAndReadsAreDrivenByReadiness)
{
    ByteServer server(true);
    server.onConnection({ByteServer::expect("ping"), ByteServer::pause(100),
                         ByteServer::send("pong"), ByteServer::silence()});
    XUTcpSocket *s = create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tcpSockSetOption(s, TCP_OPT_NONBLOCKING, 1), XU_OK);
    XUTcpAddress a = address(u"127.0.0.1");
    uint32_t err = 0;
    XUStatus c = tcpSockConnect(s, nullptr, 0, &a, 0, 0, server.port(), &err);
    ASSERT_TRUE(c == XU_OK || (c == TCP_FAIL && err == TCP_EINPROGRESS));
    // Writable means that the connection is made. The TLS handshake needs it, since its first step
    // sends bytes.
    ASSERT_NE(waitFor(s, TCP_MASK_WRITE), 0u);
    Settings st;
    st.add(TCP_TLS_CAFILE, ca());
    XUTcpTlsParms p = st.record(u"localhost");
    /* Usually the server's answer is not there yet; a loaded machine may
     * let it arrive within the first step. */
    XUStatus first = tcpSockEstablishSSL(s, &p, &err, nullptr);
    EXPECT_TRUE(first == TCP_WANTREAD || first == TCP_WANTWRITE || first == XU_OK)
        << std::hex << first;
    // If the first step already completed the handshake, finish returns its XU_OK without waiting.
    ASSERT_EQ(finish(s, first, &err), XU_OK) << detail(s);
    // The server answers 100 ms after it has seen "ping", which leaves time for the read below to
    // find nothing.
    uint64_t n = 4;
    ASSERT_EQ(tcpSockWrite(s, "ping", &n, 0, &err, nullptr), XU_OK);
    /* No data yet: would block, like a plain socket. */
    char buf[8];
    n = sizeof buf;
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_EWOULDBLOCK);
    EXPECT_EQ(readN(s, 4), "pong");
    EXPECT_EQ(tcpSockContinueSSL(s, &err, nullptr), XU_OK); /* nothing pending */
    tcpSockDestroy(s);
}

TEST_F(TlsTest, VerificationFailuresNameTheirCause)
{
    // The detail text is the same for each row, so the code is what tells them apart:
    // TCP_ECERTUNTRUSTED for a chain that leads to no trusted CA, TCP_ECERTNAME for a trusted
    // certificate issued to somebody else.
    struct Case {
        const char *what;
        bool trustCa;
        std::u16string name;
        uint32_t code;
    } cases[] = {
        {"system store only", false, u"localhost", TCP_ECERTUNTRUSTED},
        {"another host name", true, u"wrong.example", TCP_ECERTNAME},
        {"another address", true, u"127.0.0.2", TCP_ECERTNAME},
    };
    for (const Case &c : cases) {
        ByteServer server(true);
        server.onConnection({ByteServer::readToClose()});
        XUTcpSocket *s = connected(server.port());
        ASSERT_NE(s, nullptr);
        Settings st;
        // Without this setting only the system's own CAs count, and the test CA is not one of
        // them.
        if (c.trustCa)
            st.add(TCP_TLS_CAFILE, ca());
        uint32_t err = 0;
        EXPECT_EQ(handshake(s, st, c.name, &err), TCP_FAIL) << c.what;
        EXPECT_EQ(err, c.code) << c.what;
        EXPECT_NE(detail(s).find("certificate verify failed"), std::string::npos) << detail(s);
        /* The failed session carries nothing. */
        uint64_t n = 1;
        EXPECT_EQ(tcpSockWrite(s, "x", &n, 0, &err, nullptr), TCP_FAIL) << c.what;
        EXPECT_EQ(err, TCP_ETLS);
        // Destroyed before the wait, because the server's script reads until the client closes and
        // would not end otherwise.
        tcpSockDestroy(s);
        EXPECT_TRUE(server.waitIdle(5000));
        EXPECT_EQ(server.received(0), "") << c.what;
    }
}

TEST_F(TlsTest, ChecksAreOffOnlyWhenSaidExplicitly)
{
    // The rows loosen the checks step by step. With verifyhost off the chain is still verified, so
    // the CA file stays; with TCP_TLS_VERIFYPEER off neither a CA nor a matching name is needed,
    // and the name may even be missing. The texts "no", "0" and "false" are all taken as off.
    struct Case {
        const char *what;
        std::u16string name;
        std::vector<std::pair<std::u16string, std::u16string>> settings;
    } cases[] = {
        {"address in the certificate", u"127.0.0.1", {{TCP_TLS_CAFILE, u""}}},
        {"ServerName overrides the record", u"wrong.example",
         {{TCP_TLS_CAFILE, u""}, {TCP_TLS_SERVERNAME, u"localhost"}}},
        {"host check off", u"wrong.example", {{TCP_TLS_CAFILE, u""}, {u"verifyhost", u"no"}}},
        {"all checks off", u"wrong.example", {{TCP_TLS_VERIFYPEER, u"0"}}},
        {"all checks off, no name", u"", {{TCP_TLS_VERIFYPEER, u"false"}}},
    };
    for (const Case &c : cases) {
        ByteServer server(true);
        server.onConnection({ByteServer::expect("ok"), ByteServer::close()});
        XUTcpSocket *s = connected(server.port());
        ASSERT_NE(s, nullptr);
        Settings st;
        // A CA file row gets its value from ca() here, because the path is known only at run time;
        // other values are passed as they stand.
        for (auto &[n, v] : c.settings)
            st.add(n, n == TCP_TLS_CAFILE ? ca() : v);
        uint32_t err = 0;
        EXPECT_EQ(handshake(s, st, c.name, &err), XU_OK) << c.what << ": " << err << " " << detail(s);
        // A finished handshake alone would not show that the session works, so two bytes are sent
        // and the server checks them.
        uint64_t n = 2;
        EXPECT_EQ(tcpSockWrite(s, "ok", &n, 0, &err, nullptr), XU_OK) << c.what;
        EXPECT_TRUE(server.waitIdle(5000));
        EXPECT_EQ(server.failures(), "") << c.what;
        tcpSockDestroy(s);
    }
}

TEST_F(TlsTest, BadSettingsAreRefusedBeforeAnyHandshake)
{
    // The rows fall into two groups. Texts that cannot be understood give XU_ARGERROR, and their
    // code of 0 is not compared. Well-formed settings from which no session can be built give
    // TCP_FAIL with TCP_ETLSSETUP, among them a missing name while the checks are on.
    struct Case {
        const char *what;
        std::u16string name;
        std::vector<std::pair<std::u16string, std::u16string>> settings;
        XUStatus status;
        uint32_t code;
    } cases[] = {
        {"unknown setting", u"localhost", {{u"Verify", u"0"}}, XU_ARGERROR, 0},
        {"bad boolean", u"localhost", {{TCP_TLS_VERIFYPEER, u"maybe"}}, XU_ARGERROR, 0},
        {"bad protocol", u"localhost", {{TCP_TLS_MINPROTOCOL, u"SSLv3"}}, XU_ARGERROR, 0},
        {"missing CA file", u"localhost", {{TCP_TLS_CAFILE, u"/nonexistent/ca.pem"}}, TCP_FAIL,
         TCP_ETLSSETUP},
        {"no name to check", u"", {}, TCP_FAIL, TCP_ETLSSETUP},
        {"certificate without key", u"localhost", {{TCP_TLS_CERTFILE, u"/nonexistent/c.pem"}},
         TCP_FAIL, TCP_ETLSSETUP},
    };
    for (const Case &c : cases) {
        ByteServer server(true);
        server.onConnection({ByteServer::readToClose()});
        XUTcpSocket *s = connected(server.port());
        ASSERT_NE(s, nullptr);
        Settings st;
        for (auto &[n, v] : c.settings)
            st.add(n, v);
        XUTcpTlsParms p = st.record(c.name);
        uint32_t err = 0;
        // Called directly and not through handshake(), because the refusal has to come from the
        // first call, without any waiting or continuing.
        EXPECT_EQ(tcpSockEstablishSSL(s, &p, &err, nullptr), c.status) << c.what;
        if (c.status == TCP_FAIL) {
            EXPECT_EQ(err, c.code) << c.what;
        }
        // The detail text is expected for argument errors as well, where no error code is checked.
        EXPECT_FALSE(detail(s).empty()) << c.what;
        tcpSockDestroy(s);
    }
    /* A server without its certificate and key cannot start. */
    ByteServer server;
    server.onConnection({ByteServer::readToClose()});
    XUTcpSocket *s = connected(server.port());
    ASSERT_NE(s, nullptr);
    Settings none;
    // With no settings and no name the record holds count 0 and null pointers throughout, so only
    // the role differs from an empty client record.
    XUTcpTlsParms p = none.record(u"", TCP_TLS_ROLE_SERVER);
    uint32_t err = 0;
    EXPECT_EQ(tcpSockEstablishSSL(s, &p, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_ETLSSETUP);
    tcpSockDestroy(s);
}

TEST_F(TlsTest, AbruptEndWithoutClosingAlertIsAnAbort)
{
    ByteServer server(true);
    // shutdownWrite ends the TCP stream without TLS having said goodbye, and the silence
    // afterwards keeps the rest of the connection open.
    server.onConnection({ByteServer::send("part"), ByteServer::shutdownWrite(),
                         ByteServer::silence()});
    XUTcpSocket *s = verifiedSession(server);
    ASSERT_NE(s, nullptr);
    uint32_t err = 0;
    EXPECT_EQ(readN(s, 4), "part");
    char buf[8];
    uint64_t n = sizeof buf;
    // The socket is in mode 1, where an orderly end would be XU_OK with 0 bytes. Failing instead
    // lets a caller tell a cut-off response from a complete one.
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_EABORTED);
    tcpSockDestroy(s);
}

TEST_F(TlsTest, WriteThatCannotGoOutIsTakenOverAndFinishedByContinue)
{
    const size_t total = 8u << 20; /* far more than the socket buffers hold */
    std::string data(total, '\0');
    // The alphabet repeats every 26 bytes, which does not divide the TLS record limit of 16384. A
    // record lost or sent twice would shift the letters after it by 4 (16384 mod 26) and show up
    // in the comparison.
    for (size_t i = 0; i < total; ++i)
        data[i] = char('a' + i % 26);
    ByteServer server(true);
    // The pause keeps the server from draining the connection while the write fills it. "done"
    // follows only after all the bytes have been read.
    server.onConnection({ByteServer::pause(300), ByteServer::read(int(total)),
                         ByteServer::send("done"), ByteServer::silence()});
    XUTcpSocket *s = verifiedSession(server);
    ASSERT_NE(s, nullptr);
    uint32_t err = 0;
    // Switched after the handshake, so that only the write has to deal with a full socket.
    ASSERT_EQ(tcpSockSetOption(s, TCP_OPT_NONBLOCKING, 1), XU_OK);
    ASSERT_EQ(tcpSockSetOption(s, TCP_OPT_SNDBUF, 65536), XU_OK); /* no growing buffers */
    uint64_t n = total;
    XUStatus w = tcpSockWrite(s, data.data(), &n, 0, &err, nullptr);
    ASSERT_EQ(w, TCP_WANTWRITE) << "the server reads nothing yet; " << n << " sent";
    EXPECT_LT(n, total);
    // Wiping the data turns the comment into a check: if the extension still read from this
    // buffer, zeros would reach the server and the comparison below would fail.
    data.assign(total, '\0'); /* the caller's buffer is free again */
    EXPECT_EQ(finish(s, TCP_WANTWRITE, &err), XU_OK);
    // Waiting for the answer first makes sure that the server has read everything before its
    // record is compared.
    EXPECT_EQ(readN(s, 4), "done");
    std::string got = server.received(0);
    // This has to stop the test on a wrong size, since the loop below indexes got up to total.
    ASSERT_EQ(got.size(), total);
    bool same = true;
    for (size_t i = 0; i < total && same; ++i)
        same = got[i] == char('a' + i % 26);
    EXPECT_TRUE(same);
    tcpSockDestroy(s);
}

TEST_F(TlsTest, ModeZeroSocketsHearOnlyTlsStatuses)
{
    /* The script Socket's transfer loop: a TLS status means "wait, continue,
     * go on"; what a write offered counts as written. */
    const size_t total = 8u << 20;
    std::string data(total, 'z');
    ByteServer server(true);
    server.onConnection({ByteServer::pause(300), ByteServer::read(int(total)),
                         ByteServer::send("done"), ByteServer::silence()});
    XUTcpSocket *s = verifiedSession(server, 0);
    ASSERT_NE(s, nullptr);
    uint32_t err = 0;
    ASSERT_EQ(tcpSockSetOption(s, TCP_OPT_NONBLOCKING, 1), XU_OK);
    ASSERT_EQ(tcpSockSetOption(s, TCP_OPT_SNDBUF, 65536), XU_OK);
    char buf[8];
    uint64_t n = sizeof buf;
    // Mode 1 reports the same situation as TCP_FAIL with TCP_EWOULDBLOCK. Here the caller gets the
    // TLS status itself and knows what to wait for.
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_WANTREAD);
    EXPECT_EQ(n, 0u);
    n = total;
    ASSERT_EQ(tcpSockWrite(s, data.data(), &n, 0, &err, nullptr), TCP_WANTWRITE);
    // The count covers all 8 MiB although part of it has not gone out yet. The caller must not
    // offer the rest again, only continue until the status is XU_OK; in mode 1 the same write
    // reports less than the total.
    EXPECT_EQ(n, total);
    EXPECT_EQ(finish(s, TCP_WANTWRITE, &err), XU_OK);
    std::string got;
    // A "want" status comes with n at 0, so the append below adds nothing in that round and the
    // loop reads again after finish. The room is set anew each time because the read overwrites
    // it.
    while (got.size() < 4) {
        n = sizeof buf;
        XUStatus st = tcpSockRead(s, buf, &n, 0, &err, nullptr);
        if (st == TCP_WANTREAD || st == TCP_WANTWRITE)
            ASSERT_EQ(finish(s, st, &err), XU_OK);
        else
            ASSERT_EQ(st, XU_OK);
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(got, "done");
    EXPECT_EQ(server.received(0).size(), total);
    tcpSockDestroy(s);
}

TEST_F(TlsTest, DecryptedBytesHeldByTlsCountAsReadable)
{
    ByteServer server(true);
    server.onConnection({ByteServer::send("0123456789"), ByteServer::silence()});
    XUTcpSocket *s = verifiedSession(server);
    ASSERT_NE(s, nullptr);
    uint32_t err = 0;
    // readN asks for no more than the 2 bytes it still needs, so the other 8 of the 10 are already
    // decrypted and no longer in the kernel's buffer.
    EXPECT_EQ(readN(s, 2), "01"); /* one record: eight bytes stay inside TLS */
    uint64_t avail = 0;
    EXPECT_EQ(tcpSockAvailable(s, &avail, &err), XU_OK);
    EXPECT_EQ(avail, 8u);
    // The descriptor alone would look idle, because the kernel has nothing left to deliver. With a
    // time-out of 0 the set has to count the held bytes, or a caller would wait for data it
    // already has.
    EXPECT_EQ(waitFor(s, TCP_MASK_READ, 0), TCP_MASK_READ);
    XUEventCreateParms ep{};
    XUEventh ev = h->xuEventCreate(h, &ep, nullptr, "read");
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(tcpSockEventSelect(s, ev, TCP_MASK_READ, nullptr), XU_OK);
    // The bits are looked at without any wait: nothing more arrives on the descriptor to trigger a
    // report, so the selection itself must have set them.
    EXPECT_EQ(ev->eventNetBits(ev), TCP_MASK_READ);
    EXPECT_EQ(readN(s, 8), "23456789");
    // The socket goes first, so that the event is not destroyed while a socket that was bound to
    // it still exists.
    tcpSockDestroy(s);
    xutEventDestroy(ev);
}

TEST_F(TlsTest, ServerRoleTalksToClientRole)
{
    const xupeers::Certs &certs = xupeers::testCerts();
    XUTcpSocket *listener = create();
    ASSERT_NE(listener, nullptr);
    uint32_t err = 0;
    ASSERT_EQ(tcpSockBind(listener, u"127.0.0.1", 9, nullptr, 0, 0, 0, 0, &err), XU_OK);
    // Listening starts before the thread and the client do, so the client's connect succeeds even
    // if the accept comes later.
    ASSERT_EQ(tcpSockListen(listener, 5, &err), XU_OK);
    uint16_t port = 0;
    ASSERT_EQ(tcpSockGetLocalPort(listener, &port, &err), XU_OK);

    // The thread writes these two and the test reads them only after the join, so they need no
    // lock. The status starts as a failure, which also covers an accept that returned nothing.
    std::string serverGot;
    XUStatus serverStatus = XU_FAILED;
    // Both sockets block, and each handshake waits for messages of the other side, so the two
    // roles cannot run in one thread.
    std::thread serverThread([&] {
        uint32_t e = 0;
        XUTcpSocket *conn = tcpSockAccept(listener, 1, &e, 0);
        if (conn == nullptr)
            return;
        Settings ss;
        ss.add(TCP_TLS_CERTFILE, wide(certs.certFile)).add(TCP_TLS_KEYFILE, wide(certs.keyFile));
        XUTcpTlsParms p = ss.record(u"", TCP_TLS_ROLE_SERVER);
        serverStatus = tcpSockEstablishSSL(conn, &p, &e, nullptr); /* blocking: to the end */
        if (serverStatus == XU_OK) {
            char buf[16];
            uint64_t n = 5;
            if (tcpSockRead(conn, buf, &n, 0, &e, nullptr) == XU_OK)
                serverGot.assign(buf, n);
            n = 5;
            tcpSockWrite(conn, "world", &n, 0, &e, nullptr);
        }
        tcpSockDestroy(conn); /* sends the closing alert */
    });

    XUTcpSocket *client = connected(port);
    ASSERT_NE(client, nullptr);
    Settings cs;
    cs.add(TCP_TLS_CAFILE, ca());
    // On a blocking socket the first step runs to the end, so finish normally has nothing to do
    // here.
    EXPECT_EQ(handshake(client, cs, u"localhost", &err), XU_OK) << detail(client);
    uint64_t n = 5;
    EXPECT_EQ(tcpSockWrite(client, "hello", &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(readN(client, 5), "world");
    // Joined before the listener is destroyed, since the thread accepts on it, and before its
    // results are compared.
    serverThread.join();
    EXPECT_EQ(serverStatus, XU_OK);
    EXPECT_EQ(serverGot, "hello");
    tcpSockDestroy(client);
    tcpSockDestroy(listener);
}

} // namespace

/*
 * socket_test.cc - plain sockets of the loaded "xuitcp" extension over
 * loopback, against the byte-level test server and against themselves:
 * resolution and address texts, connects (refused, non-blocking), reads
 * and writes with the statuses and Windows error numbers callers test,
 * end of stream in both modes, options, select sets.
 */
#include <chrono>
#include <memory>
#include <thread>

#include "tcp_fixture.h"

namespace {

using tcptest::TcpTest;
using xupeers::ByteServer;

std::string addrText(XUExtensionh ext, const XUTcpAddress &a)
{
    XUChar buf[65];
    uint32_t units = 65;
    EXPECT_EQ(tcpAddressToText(ext, &a, buf, &units), XU_OK);
    return xutest::narrow(buf, units);
}

TEST_F(TcpTest, ResolvesNamesIntoAddressRecords)
{
    // The family field is the hint given to the lookup, recordFamily is what the record must then
    // say. They differ in the rows that pass TCP_AF_UNSPEC, where the family has to be found from
    // the text itself.
    struct Case {
        std::u16string name;
        int family;
        std::string text;
        int recordFamily;
    } cases[] = {
        {u"127.0.0.1", TCP_AF_UNSPEC, "127.0.0.1", TCP_AF_INET},
        {u"localhost", TCP_AF_INET, "127.0.0.1", TCP_AF_INET},
        {u"::1", TCP_AF_INET6, "::1", TCP_AF_INET6},
        {u"[::1]", TCP_AF_UNSPEC, "::1", TCP_AF_INET6}, /* as a URI writes it */
    };
    for (const Case &c : cases) {
        XUTcpAddress a = address(c.name, c.family);
        EXPECT_EQ(tcpAddressFamily(ext, &a), c.recordFamily) << xutest::narrow(c.name);
        EXPECT_EQ(addrText(ext, a), c.text);
    }

    /* The wildcard addresses for binding, cut to the room given. */
    XUTcpAddress any[2];
    // The count is the room in records on the way in and the number filled on the way out, so it
    // has to be set again before each call. A null name of length 0 asks for the wildcards, IPv4
    // first.
    uint32_t count = 2;
    ASSERT_EQ(tcpGetAddressByName(ext, nullptr, 0, 0, nullptr, any, &count, 0), XU_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(addrText(ext, any[0]), "0.0.0.0");
    EXPECT_EQ(addrText(ext, any[1]), "::");
    // The family filter holds for the wildcards too. any[0] still contains the IPv4 record of the
    // call before, so finding TCP_AF_INET6 there shows that it was written anew.
    count = 1;
    ASSERT_EQ(tcpGetAddressByName(ext, nullptr, 0, 0, nullptr, any, &count, TCP_AF_INET6), XU_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(tcpAddressFamily(ext, &any[0]), TCP_AF_INET6);

    /* A numeric address of the other family is not found; nothing filled. */
    count = 2;
    // The 9 is the length of the name in units; "localhost" in the next lookup happens to be 9
    // long as well. XU_NOTFOUND also brings the count from 2 down to 0, so a caller looping over
    // it touches no stale record.
    EXPECT_EQ(tcpGetAddressByName(ext, u"127.0.0.1", 9, 0, nullptr, any, &count, TCP_AF_INET6),
              XU_NOTFOUND);
    EXPECT_EQ(count, 0u);
    // Room for no record at all is an argument error, not a success with nothing filled.
    count = 0;
    EXPECT_EQ(tcpGetAddressByName(ext, u"localhost", 9, 0, nullptr, any, &count, 0), XU_ARGERROR);

    /* Address text into too little room: the length needed, no overrun. */
    XUTcpAddress lo = address(u"127.0.0.1");
    XUChar small[4] = {u'#', u'#', u'#', u'#'};
    uint32_t units = 4;
    EXPECT_EQ(tcpAddressToText(ext, &lo, small, &units), XU_OUTFULL);
    EXPECT_EQ(units, 9u);
    EXPECT_EQ(small[0], u'#');
    // A zeroed record gives family 0 instead of an error. The same kind of record makes a connect
    // fail with TCP_EINVAL in the last test of the file.
    XUTcpAddress junk{};
    EXPECT_EQ(tcpAddressFamily(ext, &junk), 0);
}

TEST_F(TcpTest, RefusedConnectGivesTheWindowsNumberAndItsText)
{
    uint16_t port;
    {
        ByteServer gone; /* a port that was just free and is closed again */
        port = gone.port();
    }
    XUTcpSocket *s = create();
    ASSERT_NE(s, nullptr);
    XUTcpAddress a = address(u"127.0.0.1");
    uint32_t err = 0;
    // The target is passed as an address record, so the name before it is null with length 0. The
    // socket blocks, so the refusal comes back from this very call and no wait is needed.
    EXPECT_EQ(tcpSockConnect(s, nullptr, 0, &a, 0, 0, port, &err), TCP_FAIL);
    EXPECT_EQ(err, TCP_ECONNREFUSED);
    EXPECT_EQ(errorText(err), "Connection refused (10061)");
    EXPECT_EQ(errorText(TCP_EWOULDBLOCK), "Operation would block (10035)");
    // A code without a text of its own still gives a usable message that ends in the number.
    EXPECT_EQ(errorText(4242), "Socket error 4242");
    tcpSockDestroy(s);
}

TEST_F(TcpTest, NonBlockingConnectIsPolledThenCarriesBytesBothWays)
{
    ByteServer server;
    server.onConnection({ByteServer::expect("ping"), ByteServer::send("pong"), ByteServer::close()});
    XUTcpSocket *s = create();
    ASSERT_NE(s, nullptr);
    // This has to come before the connect, which would otherwise block until the connection was
    // made or refused.
    ASSERT_EQ(tcpSockSetOption(s, TCP_OPT_NONBLOCKING, 1), XU_OK);
    XUTcpAddress a = address(u"127.0.0.1");
    uint32_t err = 0;
    XUStatus st = tcpSockConnect(s, nullptr, 0, &a, 0, 0, server.port(), &err);
    // Over loopback the connection may be complete at once, so success is as good as "in
    // progress". Any other error fails the test.
    if (st != XU_OK) {
        EXPECT_EQ(st, TCP_FAIL);
        EXPECT_EQ(err, TCP_EINPROGRESS);
    }
    EXPECT_EQ(waitFor(s, TCP_MASK_WRITE | TCP_MASK_READ | TCP_MASK_ERROR) & TCP_MASK_ERROR, 0u);
    // Starting at -1 proves that the 0 came from the call. Once a non-blocking connect has ended,
    // the pending socket error tells whether it succeeded, and 0 means connected.
    int32_t pending = -1;
    EXPECT_EQ(tcpSockGetOption(s, TCP_OPT_ERROR, &pending), XU_OK);
    EXPECT_EQ(pending, 0);

    // The length is the number of bytes offered going in and the number taken coming out.
    uint64_t n = 4;
    ASSERT_EQ(tcpSockWrite(s, "ping", &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(n, 4u);
    // The socket is still non-blocking, so the answer may not be there yet. readN takes
    // TCP_EWOULDBLOCK as a sign to wait for readability and try again.
    EXPECT_EQ(readN(s, 4), "pong");
    /* The server closed: mode 1 reads end of stream as 0 bytes, status 0. */
    EXPECT_NE(waitFor(s, TCP_MASK_READ), 0u);
    char buf[8];
    n = sizeof buf;
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(n, 0u);
    tcpSockDestroy(s);
    // The script has to finish first, because a mismatch in its expect step can only be known
    // after the bytes have arrived.
    EXPECT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.failures(), "");
}

TEST_F(TcpTest, SplitArrivalReadsAsItComesAndEmptyReadsWouldBlock)
{
    ByteServer server;
    // The pause keeps the two sends apart: the first read must find "0123" alone, and the reads
    // that expect nothing must run before "456789" arrives.
    server.onConnection({ByteServer::send("0123"), ByteServer::pause(150), ByteServer::send("456789"),
                         ByteServer::silence()});
    XUTcpSocket *s = connected(server.port());
    ASSERT_NE(s, nullptr);
    // Set only now, because connected() relies on a blocking connect.
    ASSERT_EQ(tcpSockSetOption(s, TCP_OPT_NONBLOCKING, 1), XU_OK);
    ASSERT_NE(waitFor(s, TCP_MASK_READ), 0u);
    char buf[64];
    uint64_t n = sizeof buf;
    uint32_t err = 0;
    ASSERT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(std::string(buf, n), "0123");
    // The read before left 4 in n, so the room is set again. A failed read must set it to 0 and
    // not leave 64, or a caller would take the buffer for filled.
    n = sizeof buf;
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_EWOULDBLOCK);
    EXPECT_EQ(n, 0u);
    // With nothing waiting this query succeeds and reports 0, where a read fails with
    // TCP_EWOULDBLOCK. The 99 shows that the value was really written.
    uint64_t avail = 99;
    EXPECT_EQ(tcpSockAvailable(s, &avail, &err), XU_OK);
    EXPECT_EQ(avail, 0u);
    ASSERT_NE(waitFor(s, TCP_MASK_READ), 0u);
    n = sizeof buf;
    ASSERT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(std::string(buf, n), "456789");
    tcpSockDestroy(s);
}

TEST_F(TcpTest, EndOfStreamIsAFailureInModeZeroAndResetIsReported)
{
    ByteServer server;
    server.onConnection({ByteServer::send("x"), ByteServer::close()});
    // Scripts are used in the order of the connections, so this one serves the second socket. The
    // pause lets its connect return before the reset arrives.
    server.onConnection({ByteServer::pause(50), ByteServer::reset()});
    // Mode 0 is what this half is about: the same orderly close that reads as XU_OK with 0 bytes
    // in mode 1 is TCP_FAIL with TCP_EDISCON here.
    XUTcpSocket *s = connected(server.port(), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readN(s, 1), "x");
    char buf[8];
    uint64_t n = sizeof buf;
    uint32_t err = 0;
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_FAIL); /* blocking: waits for the end */
    EXPECT_EQ(err, TCP_EDISCON);
    EXPECT_EQ(n, 0u);
    tcpSockDestroy(s);

    s = connected(server.port());
    ASSERT_NE(s, nullptr);
    n = sizeof buf;
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_ECONNRESET);
    /* Writing after the reset fails without a signal killing the process. */
    n = 4;
    // Both outcomes are accepted; what counts is that a failure comes back as TCP_ECONNRESET and
    // that the process is still running afterwards.
    XUStatus st = tcpSockWrite(s, "late", &n, 0, &err, nullptr);
    if (st != XU_OK) {
        EXPECT_EQ(st, TCP_FAIL);
        EXPECT_EQ(err, TCP_ECONNRESET);
    }
    tcpSockDestroy(s);
}

TEST_F(TcpTest, VectorWriteSendsTheEntriesInOrder)
{
    ByteServer server;
    server.onConnection({ByteServer::expect("GET / HTTP/1.1\r\n\r\nbody"), ByteServer::close()});
    XUTcpSocket *s = connected(server.port());
    ASSERT_NE(s, nullptr);
    // The empty entry with a null pointer must neither end the list nor be counted: 16 + 0 + 2 + 4
    // gives the 22 bytes expected below.
    XUTcpVec v[] = {{16, "GET / HTTP/1.1\r\n"}, {0, nullptr}, {2, "\r\n"}, {4, "body"}};
    uint64_t written = 0;
    uint32_t err = 0;
    EXPECT_EQ(tcpSockWriteV(s, v, 4, 0, &err, &written, nullptr), XU_OK);
    EXPECT_EQ(written, 22u);
    EXPECT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.failures(), "");
    tcpSockDestroy(s);
}

TEST_F(TcpTest, OptionsReadBackAndBadOnesAreRefused)
{
    XUTcpSocket *s = create();
    ASSERT_NE(s, nullptr);
    // The value read back may differ from the one set, as with TCP_OPT_LINGER, where 7 reads as 1.
    // The rows run in order on one socket, so switching TCP_OPT_NONBLOCKING on and then off shows
    // that it can be cleared again.
    struct Case {
        int option;
        int32_t set, get;
    } cases[] = {
        {TCP_OPT_NODELAY, 1, 1},     {TCP_OPT_KEEPALIVE, 1, 1},   {TCP_OPT_REUSEADDR, 1, 1},
        {TCP_OPT_NONBLOCKING, 1, 1}, {TCP_OPT_NONBLOCKING, 0, 0}, {TCP_OPT_CLOEXEC, 0, 0},
        {TCP_OPT_CLOEXEC, 1, 1},     {TCP_OPT_LINGER, 7, 1},      {TCP_OPT_LINGERTIME, 3, 3},
        {TCP_OPT_NOLINGER, 1, 1},    {TCP_OPT_SNDTIMEO, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tcpSockSetOption(s, c.option, c.set), XU_OK) << c.option;
        int32_t v = -1;
        EXPECT_EQ(tcpSockGetOption(s, c.option, &v), XU_OK) << c.option;
        EXPECT_EQ(v, c.get) << c.option;
    }
    int32_t v = 0;
    EXPECT_EQ(tcpSockSetOption(s, TCP_OPT_RCVTIMEO, 250), XU_OK);
    EXPECT_EQ(tcpSockGetOption(s, TCP_OPT_RCVTIMEO, &v), XU_OK);
    EXPECT_GE(v, 250); /* the system rounds to its clock ticks */
    EXPECT_LT(v, 300);
    // Only a lower bound is checked, since Linux doubles the requested size for its own
    // bookkeeping.
    EXPECT_EQ(tcpSockSetOption(s, TCP_OPT_SNDBUF, 32768), XU_OK);
    EXPECT_EQ(tcpSockGetOption(s, TCP_OPT_SNDBUF, &v), XU_OK);
    EXPECT_GE(v, 32768);
    EXPECT_EQ(tcpSockSetOption(s, 2, 1), XU_ARGERROR);
    EXPECT_EQ(tcpSockSetOption(s, 99, 1), XU_ARGERROR);
    // The pending error can be read, as the non-blocking connect test does, but not set.
    EXPECT_EQ(tcpSockSetOption(s, TCP_OPT_ERROR, 0), XU_ARGERROR);
    tcpSockDestroy(s);
}

TEST_F(TcpTest, OptionsOfAFamilylessSocketReachItsDescriptor)
{
    ByteServer server;
    server.onConnection({ByteServer::silence()});
    // The time-out is set while the socket has no family yet. The timed read below proves that it
    // still holds after the connect has settled on one.
    XUTcpSocket *s = create(TCP_AF_UNSPEC);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tcpSockSetOption(s, TCP_OPT_RCVTIMEO, 100), XU_OK);
    std::u16string host = u"127.0.0.1";
    uint32_t err = 0;
    // Here the host goes in as a name with its length and no address record, so the connect does
    // the resolving itself.
    ASSERT_EQ(tcpSockConnect(s, host.data(), host.size(), nullptr, 0, 0, server.port(), &err), XU_OK);
    /* A blocking read of a silent peer gives up after the time-out. */
    auto t0 = std::chrono::steady_clock::now();
    char buf[4];
    uint64_t n = sizeof buf;
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_ETIMEDOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The lower bound sits a little under the 100 ms asked for to allow for timer grain; the upper
    // one only has to tell a time-out from a hang on a slow machine.
    EXPECT_GE(ms.count(), 80);
    EXPECT_LT(ms.count(), 3000);
    tcpSockDestroy(s);
}

TEST_F(TcpTest, ListeningSocketAcceptsAnotherOfItsOwn)
{
    XUTcpSocket *listener = create();
    ASSERT_NE(listener, nullptr);
    uint32_t err = 0;
    ASSERT_EQ(tcpSockSetOption(listener, TCP_OPT_REUSEADDR, 1), XU_OK);
    // No address and port 0 let the system choose a free port, which is why the port is asked for
    // after the bind.
    ASSERT_EQ(tcpSockBind(listener, nullptr, 0, nullptr, 0, 0, 0, 0, &err), XU_OK) << err;
    // The largest backlog a caller can ask for must be accepted; the system cuts it to its own
    // limit.
    ASSERT_EQ(tcpSockListen(listener, 0x7fffffff, &err), XU_OK);
    uint16_t port = 0;
    ASSERT_EQ(tcpSockGetLocalPort(listener, &port, &err), XU_OK);
    EXPECT_NE(port, 0);

    /* Nothing waiting: a non-blocking accept would block. */
    ASSERT_EQ(tcpSockSetOption(listener, TCP_OPT_NONBLOCKING, 1), XU_OK);
    EXPECT_EQ(tcpSockAccept(listener, 1, &err, 0), nullptr);
    EXPECT_EQ(err, TCP_EWOULDBLOCK);

    // One thread can play both sides because the kernel completes the connection from the listen
    // queue, before anything accepts it.
    XUTcpSocket *client = connected(port, 0);
    ASSERT_NE(client, nullptr);
    // A listener becomes readable when a connection is waiting, so the accept below cannot come
    // too early.
    ASSERT_NE(waitFor(listener, TCP_MASK_READ), 0u);
    XUTcpSocket *served = tcpSockAccept(listener, 1, &err, 0);
    ASSERT_NE(served, nullptr);
    XUTcpAddress peer;
    uint16_t peerPort = 0;
    ASSERT_EQ(tcpSockGetPeer(served, &peer, &peerPort, &err), XU_OK);
    EXPECT_EQ(addrText(ext, peer), "127.0.0.1");
    uint16_t clientPort = 0;
    ASSERT_EQ(tcpSockGetLocalPort(client, &clientPort, &err), XU_OK);
    // The peer port of the accepted socket must be the client's local port, which shows that the
    // two are ends of the same connection.
    EXPECT_EQ(peerPort, clientPort);

    uint64_t n = 5;
    ASSERT_EQ(tcpSockWrite(client, "hello", &n, 0, &err, nullptr), XU_OK);
    EXPECT_EQ(readN(served, 5), "hello");
    uint64_t avail = 0;
    // Closing ends the connection but keeps the object, which is used once more below and still
    // has to be destroyed.
    tcpSockClose(served);
    /* The client in mode 0 sees the end as a failure, after its bytes. */
    char buf[4];
    n = sizeof buf;
    EXPECT_EQ(tcpSockRead(client, buf, &n, 0, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_EDISCON);
    EXPECT_EQ(tcpSockAvailable(served, &avail, &err), TCP_FAIL); /* closed: no descriptor */
    tcpSockDestroy(served);
    tcpSockDestroy(client);
    tcpSockDestroy(listener);
}

TEST_F(TcpTest, SelectSetsReportPerSocketAndNeverHangOnNothing)
{
    ByteServer server;
    server.onConnection({ByteServer::silence()});
    server.onConnection({ByteServer::send("ready"), ByteServer::silence()});
    XUTcpSocket *quiet = connected(server.port());
    XUTcpSocket *talker = connected(server.port());
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(talker, nullptr);
    XUTcpSelect *set = tcpSelectCreate(ext, nullptr, nullptr, "httpSocketSelect");
    ASSERT_NE(set, nullptr);

    uint32_t count = 1, events = 0;
    // An endless wait on an empty set could not be ended by any socket, so it is refused. With a
    // finite time-out the same set returns XU_OK and count 0, which is how a time-out looks to
    // waitFor as well.
    EXPECT_EQ(tcpSelectWait(set, nullptr, &events, &count, -1, nullptr, 0), XU_ARGERROR);
    EXPECT_EQ(tcpSelectWait(set, nullptr, &events, &count, 20, nullptr, 0), XU_OK);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(tcpSelectAdd(set, quiet, TCP_MASK_READ | TCP_MASK_ERROR, nullptr), XU_OK);
    ASSERT_EQ(tcpSelectAdd(set, talker, TCP_MASK_READ | TCP_MASK_ERROR, nullptr), XU_OK);
    XUTcpSocket *ready = nullptr;
    count = 2;
    ASSERT_EQ(tcpSelectWait(set, &ready, &events, &count, 5000, nullptr, 0), XU_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ready, talker);
    EXPECT_EQ(events, TCP_MASK_READ);
    // The set can be asked about each socket after a wait; one that met nothing gives 0.
    EXPECT_EQ(set->tcpSelectEvents(set, quiet), 0u);
    EXPECT_EQ(set->tcpSelectEvents(set, talker), TCP_MASK_READ);

    /* Writable is asked of the quiet one too: both report now. */
    ASSERT_EQ(tcpSelectAdd(set, quiet, TCP_MASK_WRITE, nullptr), XU_OK);
    // The room is for one socket, yet the count comes back as 2: it tells how many are ready, not
    // how many were stored. The time-out of 0 makes this a poll.
    count = 1;
    ASSERT_EQ(tcpSelectWait(set, &ready, &events, &count, 0, nullptr, 0), XU_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(set->tcpSelectEvents(set, quiet), TCP_MASK_WRITE);

    /* Removing the last bits takes a socket out; destroying a socket that
     * is still in a set takes it out too. */
    EXPECT_EQ(tcpSelectRemove(set, talker, TCP_MASK_READ | TCP_MASK_ERROR), XU_OK);
    EXPECT_EQ(tcpSelectRemove(set, talker, TCP_MASK_READ), XU_NOTFOUND);
    tcpSockDestroy(quiet);
    count = 1;
    // With both sockets gone the set is empty again, so the poll returns at once with nothing to
    // report.
    EXPECT_EQ(tcpSelectWait(set, &ready, &events, &count, 0, nullptr, 0), XU_OK);
    EXPECT_EQ(count, 0u);
    tcpSelectDestroy(set);
    tcpSockDestroy(talker);
}

TEST_F(TcpTest, BadCreationRecordsAndArgumentsAreRefused)
{
    uint32_t err = 0;
    // The record has the layout used in create(), with type 2 and protocol 17 in place of 1 and 6.
    // The family is valid, so the error must name the socket type.
    XUTcpSockCreateParms udp{TCP_AF_INET, 2, 17, 1};
    EXPECT_EQ(tcpSockCreate(ext, &udp, &err, nullptr, "udp"), nullptr);
    EXPECT_EQ(err, TCP_ESOCKTNOSUPPORT);
    XUTcpSockCreateParms odd{7, 1, 6, 1};
    EXPECT_EQ(tcpSockCreate(ext, &odd, &err, nullptr, "odd"), nullptr);
    EXPECT_EQ(err, TCP_EAFNOSUPPORT);
    XUTcpSocket *s = create(TCP_AF_INET6);
    ASSERT_NE(s, nullptr);
    // An IPv4 record does not fit a socket made for IPv6, and the connect fails on the family
    // instead of switching it.
    XUTcpAddress v4 = address(u"127.0.0.1");
    EXPECT_EQ(tcpSockConnect(s, nullptr, 0, &v4, 0, 0, 80, &err), TCP_FAIL);
    EXPECT_EQ(err, TCP_EAFNOSUPPORT);
    XUTcpAddress junk{};
    EXPECT_EQ(tcpSockConnect(s, nullptr, 0, &junk, 0, 0, 80, &err), TCP_FAIL);
    EXPECT_EQ(err, TCP_EINVAL);
    EXPECT_EQ(tcpSockConnect(s, nullptr, 0, &v4, 0, 0, 70000, &err), TCP_FAIL);
    char buf[4];
    uint64_t n = sizeof buf;
    // Closed but not destroyed, so the read meets a live object without a connection and reports
    // TCP_ENOTCONN.
    tcpSockClose(s);
    EXPECT_EQ(tcpSockRead(s, buf, &n, 0, &err, nullptr), TCP_FAIL);
    EXPECT_EQ(err, TCP_ENOTCONN);
    tcpSockDestroy(s);
}

} // namespace

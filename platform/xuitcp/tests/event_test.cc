/*
 * event_test.cc - readiness events of the loaded "xuitcp" extension: the
 * epoll thread sets the network bits of kernel events bound to sockets,
 * once for an event selection, on every edge for a registration, never
 * after the binding was cleared or the socket closed.
 */
#include "tcp_fixture.h"

namespace {

using tcptest::TcpTest;
using xupeers::ByteServer;

class EventTest : public TcpTest {
protected:
    void SetUp() override
    {
        TcpTest::SetUp();
        XUEventCreateParms p{};
        ev = h->xuEventCreate(h, &p, nullptr, "http read event");
        ASSERT_NE(ev, nullptr);
    }
    void TearDown() override
    {
        if (ev != nullptr)
            xutEventDestroy(ev);
        TcpTest::TearDown();
    }
    /* Wait on the event as the state machine does; the network bits, then
     * the event reset. 0 on time-out. */
    uint32_t waitEvent(int ms)
    {
        XUTaskh task = h->xuTaskCurrent(h);
        if (task == nullptr)
            task = h->rootHndl;
        XUStatus st = xutTaskWait(task, 1, &ev, nullptr, FALSE, uint32_t(ms));
        if (st != XU_OK)
            return 0;
        uint32_t bits = ev->eventNetReset(ev, 0xffffffffu);
        xutEventClear(ev);
        return bits;
    }
    void drain(XUTcpSocket *s, size_t n) { EXPECT_EQ(readN(s, n).size(), n); }
    XUEventh ev = nullptr;
};

TEST_F(EventTest, SelectionReportsOnceWhenDataArrives)
{
    ByteServer server;
    server.onConnection({ByteServer::pause(100), ByteServer::send("a"), ByteServer::pause(100),
                         ByteServer::send("b"), ByteServer::silence()});
    XUTcpSocket *s = connected(server.port());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tcpSockEventSelect(s, ev, TCP_MASK_READ, nullptr), XU_OK);
    EXPECT_EQ(waitEvent(5000), TCP_MASK_READ);
    drain(s, 1);
    /* One report only: "b" arrives but nothing is bound any more. */
    EXPECT_EQ(waitEvent(300), 0u);
    /* Bound again while "b" already waits: reported at once. */
    ASSERT_EQ(tcpSockEventSelect(s, ev, TCP_MASK_READ, nullptr), XU_OK);
    EXPECT_EQ(waitEvent(0), TCP_MASK_READ);
    tcpSockDestroy(s);
}

TEST_F(EventTest, WritableAndErrorBitsReachTheEvent)
{
    ByteServer server;
    server.onConnection({ByteServer::pause(100), ByteServer::reset()});
    XUTcpSocket *s = connected(server.port());
    ASSERT_NE(s, nullptr);
    /* A connected socket is writable now. */
    ASSERT_EQ(tcpSockEventSelect(s, ev, TCP_MASK_WRITE, nullptr), XU_OK);
    EXPECT_EQ(waitEvent(1000), TCP_MASK_WRITE);
    /* A reset wakes a reader with the error bit as well. */
    ASSERT_EQ(tcpSockEventSelect(s, ev, TCP_MASK_READ, nullptr), XU_OK);
    uint32_t bits = waitEvent(5000);
    EXPECT_NE(bits & TCP_MASK_READ, 0u);
    EXPECT_NE(bits & TCP_MASK_ERROR, 0u);
    tcpSockDestroy(s);
}

TEST_F(EventTest, ClearedOrClosedBindingsStaySilent)
{
    ByteServer server;
    server.onConnection({ByteServer::pause(150), ByteServer::send("late"), ByteServer::silence()});
    server.onConnection({ByteServer::pause(150), ByteServer::send("late"), ByteServer::silence()});
    XUTcpSocket *a = connected(server.port());
    XUTcpSocket *b = connected(server.port());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(tcpSockEventSelect(a, ev, TCP_MASK_READ, nullptr), XU_OK);
    ASSERT_EQ(tcpSockEventClear(a, 0xe0000000u, nullptr), XU_OK);
    ASSERT_EQ(tcpSockEventSelect(b, ev, TCP_MASK_READ, nullptr), XU_OK);
    ASSERT_EQ(tcpSockClose(b), XU_OK);
    EXPECT_EQ(waitEvent(500), 0u);
    EXPECT_EQ(tcpSockEventSelect(b, ev, TCP_MASK_READ, nullptr), XU_ARGERROR); /* closed */
    EXPECT_EQ(tcpSockEventSelect(a, ev, 0x1, nullptr), XU_ARGERROR);
    tcpSockDestroy(a);
    tcpSockDestroy(b);
}

TEST_F(EventTest, RegistrationReportsEveryArrivalUntilUnregistered)
{
    ByteServer server;
    server.onConnection({ByteServer::pause(100), ByteServer::send("1"), ByteServer::pause(150),
                         ByteServer::send("2"), ByteServer::pause(150), ByteServer::send("3"),
                         ByteServer::silence()});
    XUTcpSocket *s = connected(server.port());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tcpEventRegister(ext, s, TCP_MASK_READ, ev, 0), XU_OK);
    EXPECT_EQ(waitEvent(5000), TCP_MASK_READ);
    drain(s, 1);
    EXPECT_EQ(waitEvent(5000), TCP_MASK_READ);
    drain(s, 1);
    ASSERT_EQ(tcpEventUnregister(ext, s, TCP_MASK_READ, 0), XU_OK);
    EXPECT_EQ(waitEvent(400), 0u); /* "3" came, unreported */
    tcpSockDestroy(s);
}

} // namespace

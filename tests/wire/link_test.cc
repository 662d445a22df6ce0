/*
 * The connection driven from two threads, as a host does when it cancels
 * or closes while the program's thread is blocked on the peer: a cancel or
 * close never waits behind a blocked writer, and a cancel ends a wait for
 * a response that never comes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "wire_support.h"
#include "xubyteserver.h"
#include "xucal.h"
#include "xutest.h"

namespace wiretest {
namespace {

using xupeers::ByteServer;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class LinkTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        cal = static_cast<XUCalExt *>(xuExtensionLoad(h, u"xucal", 5, NULL));
        ASSERT_NE(cal, nullptr);
    }
    void TearDown() override
    {
        if (c != nullptr)
            c->ops->conn_release(c);
        if (cal != nullptr)
            xuObjectDestroy(cal);
        KernelTest::TearDown();
    }
    void setWait(const char16_t *name, int64_t ms)
    {
        const std::u16string n(name);
        ASSERT_EQ(h->xuOptionSet(h, reinterpret_cast<const XUChar *>(n.data()), n.size(), XU_OPT_SCOPE_PROCESS,
                                 XU_OPT_INT, &ms, sizeof ms, 0, 0),
                  XU_OK);
    }
    void connect(ByteServer &peer)
    {
        ASSERT_EQ(cal->cal_connect(cal, "127.0.0.1", peer.port(), "s1", 1, nullptr, &c), XU_OK);
    }
    /* An action whose one parameter is bytes long. */
    XUStatus send(size_t bytes)
    {
        std::string data(bytes, 'd');
        TevlValue v = {};
        v.type = TEVL_BLOB;
        v.name = const_cast<char *>("data");
        v.payload.bytes = &data[0];
        v.length = static_cast<int64_t>(bytes);
        TevlValue *params[] = {&v};
        TevlRequest r = {};
        r.name = "test.echo";
        r.count = 1;
        r.params = params;
        return c->ops->conn_send_action(c, &r);
    }
    XUStatus nextMessage()
    {
        XUPoolh pool = h->xuScratchPoolGet(h);
        TevlServerMessage m = {};
        XUStatus st = c->ops->conn_next_message(c, pool, &m);
        h->xuScratchPoolPut(h, pool);
        return st;
    }

    XUCalExt *cal = nullptr;
    TevlConnection *c = nullptr;
};

/* A writer blocked on a peer that stopped reading: a cancel or a close from
 * another thread returns at once and ends the write long before its own
 * deadline. */
TEST_F(LinkTest, CancelAndCloseDoNotWaitBehindABlockedWriter)
{
    setWait(u"xucal.writeWaitMs", 60000);
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        ByteServer peer;
        peer.onEveryConnection({ByteServer::readMessage(), ByteServer::send(helloAnswer()), ByteServer::stopReading()});
        connect(peer);
        const Clock::time_point start = Clock::now();
        XUStatus sent = XU_OK;
        std::thread writer([&] { sent = send(32u << 20); });
        while (c->ops->conn_state(c) != 4 && msSince(start) < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        /* the socket's buffers fill, and the writer waits */
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Clock::time_point asked = Clock::now();
        if (cancel)
            c->ops->conn_cancel(c, nullptr);
        else
            c->ops->conn_close(c);
        EXPECT_LT(msSince(asked), 5000);
        writer.join();
        EXPECT_NE(sent, XU_OK);
        EXPECT_LT(msSince(start), 20000);
        EXPECT_EQ(c->ops->conn_state(c), 0);
        c->ops->conn_release(c);
        c = nullptr;
    }
}

/* The write deadline alone ends a write the peer takes nothing of. */
TEST_F(LinkTest, WriteDeadlineClosesTheConnection)
{
    setWait(u"xucal.writeWaitMs", 200);
    ByteServer peer;
    peer.onEveryConnection({ByteServer::readMessage(), ByteServer::send(helloAnswer()), ByteServer::stopReading()});
    connect(peer);
    EXPECT_EQ(send(32u << 20), XU_TIMEOUT);
    EXPECT_EQ(c->ops->conn_state(c), 0);
    /* past the cap nothing is even tried */
    EXPECT_EQ(send((64u << 20) + 1), CONN_TOO_LARGE);
}

/* A response that never comes: the wait lasts until a cancel, whose answer
 * is awaited only so long; a peer that answers the cancel keeps the
 * connection. */
TEST_F(LinkTest, CancelEndsTheWaitForAResponse)
{
    setWait(u"xucal.replyWaitMs", 300);
    const struct {
        const char *name;
        bool answersCancel;
    } cases[] = {{"the peer ignores the cancel", false}, {"the peer answers the cancel", true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ByteServer peer;
        ByteServer::Script script = {ByteServer::readMessage(), ByteServer::send(helloAnswer()),
                                     ByteServer::readMessage(), ByteServer::pause(800), ByteServer::readMessage()};
        if (k.answersCancel)
            script.push_back(ByteServer::send(response(true, {})));
        script.push_back(ByteServer::silence());
        peer.onEveryConnection(script);
        connect(peer);
        ASSERT_EQ(send(10), XU_OK);
        XUStatus read = XU_OK;
        std::thread reader([&] { read = nextMessage(); });
        /* longer than the reply deadline: an action may run that long */
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const Clock::time_point asked = Clock::now();
        EXPECT_EQ(c->ops->conn_cancel(c, nullptr), XU_OK);
        reader.join();
        EXPECT_LT(msSince(asked), 5000);
        if (k.answersCancel) {
            EXPECT_EQ(read, XU_OK);
            EXPECT_NE(c->ops->conn_state(c), 0);
        } else {
            EXPECT_NE(read, XU_OK);
            EXPECT_EQ(c->ops->conn_state(c), 0);
        }
        c->ops->conn_release(c);
        c = nullptr;
    }
}

} // namespace
} // namespace wiretest

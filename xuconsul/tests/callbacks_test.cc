/*
 * callbacks_test.cc - the request callbacks on their own: the
 * "X-Consul-Index" header line, the response body joined from pieces, and
 * the request body handed over in pieces no larger than offered.
 */
#include <cstring>

#include "consul.h"
#include "xutest.h"

namespace {

TEST(ConsulCallbacks, IndexHeaderLines)
{
    const struct {
        const char16_t *line;
        XUStatus status;
        uint64_t index;
    } rows[] = {
        {u"X-Consul-Index: 42", XU_OK, 42},
        {u"x-consul-index: 7", XU_OK, 7},
        {u"X-CONSUL-INDEX:9 ", XU_OK, 9},
        {u"X-Consul-Index: 4294967301", XU_OK, 4294967301ull},
        {u"X-Consul-Index: 18446744073709551615", XU_OK, 18446744073709551615ull},
        {u"X-Consul-Index: 18446744073709551616", XU_BADINPUT, 0},
        {u"X-Consul-Index: 12ab", XU_BADINPUT, 0},
        {u"X-Consul-Index: -1", XU_BADINPUT, 0},
        {u"X-Consul-Index:", XU_BADINPUT, 0},
        {u"X-Consul-IndexFoo: 5", XU_OK, 0},
        {u"X-Consul-Knownleader: true", XU_OK, 0},
        {u"X-Consul-Inde", XU_OK, 0},
        {u"", XU_OK, 0},
    };
    for (const auto &row : rows) {
        ConsulBody sink{};
        std::u16string line(row.line);
        EXPECT_EQ(consulOnHeader(&sink, reinterpret_cast<const XUChar *>(line.data()), line.size()),
                  row.status)
            << xutest::narrow(line);
        EXPECT_EQ(sink.index, row.index) << xutest::narrow(line);
        /* The HTTP client goes on after a field line: the sink keeps the failure. */
        EXPECT_EQ(sink.failed, row.status) << xutest::narrow(line);
    }
}

class ConsulBodies : public xutest::PoolTest {
protected:
    ConsulBodies() : PoolTest("consul bodies") {}
};

TEST_F(ConsulBodies, UploadHonoursTheOfferedRoom)
{
    ConsulInstance inst{};
    inst.pool = pool;
    std::string body = "0123456789abcdefghij";
    ConsulBody upload{&inst, reinterpret_cast<uint8_t *>(body.data()), body.size(), 0, 0, XU_OK, 0, 0};
    std::string sent;
    char buffer[8];
    XUStatus st = XU_OK;
    int calls = 0;
    while (st == XU_OK && calls++ < 10) {
        std::memset(buffer, '#', sizeof buffer);
        size_t room = 7;
        st = consulReadBody(&upload, buffer, &room);
        ASSERT_LE(room, 7u);
        EXPECT_EQ(buffer[7], '#');
        sent.append(buffer, room);
    }
    EXPECT_EQ(st, HTTPC_END_OF_DATA);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(sent, body);

    /* An empty body ends at once. */
    ConsulBody empty{&inst, nullptr, 0, 0, 0, XU_OK, 0, 0};
    size_t room = 8;
    EXPECT_EQ(consulReadBody(&empty, buffer, &room), HTTPC_END_OF_DATA);
    EXPECT_EQ(room, 0u);

    /* The answer is joined in order; no bytes leaves it empty. */
    ConsulBody sink{&inst, nullptr, 0, 0, 0, XU_OK, 0, 0};
    EXPECT_EQ(consulOnData(&sink, nullptr, 0), XU_OK);
    EXPECT_EQ(sink.data, nullptr);
    EXPECT_EQ(consulOnData(&sink, "[{\"a\"", 5), XU_OK);
    EXPECT_EQ(consulOnData(&sink, ":1}]", 4), XU_OK);
    ASSERT_EQ(sink.size, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sink.data), sink.size), "[{\"a\":1}]");
    xumRelease(pool, sink.data);

    /* A body over the sink's limit frees what came and fails; the limit itself fits. */
    ConsulBody capped{&inst, nullptr, 0, 0, 0, XU_OK, 10, 0};
    EXPECT_EQ(consulOnData(&capped, "0123456", 7), XU_OK);
    EXPECT_EQ(consulOnData(&capped, "789", 3), XU_OK);
    EXPECT_EQ(capped.size, 10u);
    EXPECT_EQ(consulOnData(&capped, "x", 1), kConsulReplyTooLarge);
    EXPECT_EQ(capped.data, nullptr);
    EXPECT_EQ(capped.size, 0u);
    EXPECT_EQ(capped.failed, kConsulReplyTooLarge);
}

} // namespace

extern "C" int consulHeaderLayoutInC(void);

namespace {

TEST(ConsulHeader, SameLayoutInC)
{
    EXPECT_EQ(consulHeaderLayoutInC(), 1);
    EXPECT_EQ(offsetof(ConsulContext, token), 128u);
    EXPECT_EQ(sizeof(ConsulContextParms), 56u);
}

} // namespace

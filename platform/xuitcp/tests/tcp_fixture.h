/*
 * tcp_fixture.h - the fixture of the "xuitcp" tests: a kernel with the
 * extension loaded, a pool for error texts, and helpers that drive a socket
 * the way its callers do.
 */
#ifndef XUITCP_TCP_FIXTURE_H
#define XUITCP_TCP_FIXTURE_H

#include <algorithm>
#include <string>

#include "xubyteserver.h"
#include "xuitcp.h"
#include "xum.h"
#include "xutest.h"

namespace tcptest {

class TcpTest : public xutest::ExtensionTest {
protected:
    TcpTest() : ExtensionTest(u"xuitcp", "tcp test") {}

    /* A socket as the HTTP client makes it: {family, 1, 6, mode}. */
    XUTcpSocket *create(uint32_t family = TCP_AF_INET, uint32_t mode = 1)
    {
        XUTcpSockCreateParms p{family, 1, 6, mode};
        uint32_t err = 99;
        XUTcpSocket *s = tcpSockCreate(ext, &p, &err, nullptr, "test socket");
        EXPECT_NE(s, nullptr) << "error " << err;
        return s;
    }
    /* The first IPv4 address of a name. */
    XUTcpAddress address(const std::u16string &name, int family = TCP_AF_INET)
    {
        XUTcpAddress a[4];
        uint32_t count = 4;
        EXPECT_EQ(tcpGetAddressByName(ext, name.data(), name.size(), 0, nullptr, a, &count, family),
                  XU_OK);
        EXPECT_GE(count, 1u);
        return a[0];
    }
    /* A blocking socket connected to 127.0.0.1:port. */
    XUTcpSocket *connected(uint16_t port, uint32_t mode = 1)
    {
        XUTcpSocket *s = create(TCP_AF_INET, mode);
        if (s == nullptr)
            return nullptr;
        XUTcpAddress a = address(u"127.0.0.1");
        uint32_t err = 0;
        EXPECT_EQ(tcpSockConnect(s, nullptr, 0, &a, 0, 0, port, &err), XU_OK) << "error " << err;
        return s;
    }
    /* Wait (at most ms) until the socket meets mask; the events met. */
    uint32_t waitFor(XUTcpSocket *s, uint32_t mask, int ms = 5000)
    {
        XUTcpSelect *set = tcpSelectCreate(ext, nullptr, nullptr, "test select");
        EXPECT_NE(set, nullptr);
        EXPECT_EQ(tcpSelectAdd(set, s, mask, nullptr), XU_OK);
        uint32_t count = 1, events = 0;
        XUTcpSocket *ready = nullptr;
        EXPECT_EQ(tcpSelectWait(set, &ready, &events, &count, ms, nullptr, 0), XU_OK);
        if (count > 0) {
            EXPECT_EQ(ready, s);
        }
        tcpSelectDestroy(set);
        return count > 0 ? events : 0;
    }
    /* Read until n bytes came, waiting for readability between reads. */
    std::string readN(XUTcpSocket *s, size_t n)
    {
        std::string got;
        char buf[4096];
        while (got.size() < n) {
            uint64_t room = std::min(sizeof buf, n - got.size());
            uint32_t err = 0;
            XUStatus st = tcpSockRead(s, buf, &room, 0, &err, nullptr);
            if (st == XU_OK && room > 0) {
                got.append(buf, size_t(room));
            } else if (st == TCP_FAIL && err == TCP_EWOULDBLOCK) {
                if (waitFor(s, TCP_MASK_READ | TCP_MASK_ERROR) == 0)
                    break;
            } else {
                ADD_FAILURE() << "read status " << std::hex << st << " error " << std::dec << err;
                break;
            }
        }
        return got;
    }
    std::string errorText(uint32_t code)
    {
        XUChar *t = tcpErrorText(ext, pool, code, nullptr);
        if (t == nullptr)
            return "<null>";
        size_t n = 0;
        while (t[n] != 0)
            ++n;
        std::string r = xutest::narrow(t, n);
        xumRelease(pool, t);
        return r;
    }
};

} // namespace tcptest

#endif

/*
 * client_support.h - fixtures of the client tests: a quiet kernel with the
 * test binary's global handle set, an HTTP client instance made by the
 * factory's code, clients made from it, captured loggers, and a fake
 * connection whose reads and writes the test scripts.
 */
#ifndef HTTPC_CLIENT_SUPPORT_H
#define HTTPC_CLIENT_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "connection.h"
#include "gvtext.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "xutest.h"

namespace clienttest {

inline std::u16string u16(const char *s)
{
    std::u16string out;
    while (*s != 0)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
    return out;
}
inline std::string u8(const XUChar *t, size_t n) { return xutest::narrow(t, n); }
inline std::string u8(const XUChar *t) { return t == nullptr ? std::string("(null)") : u8(t, gvStrTLen(t)); }

struct Captured {
    int level;
    std::string text;
};

/* A connection record that is not on the network: reads hand out the
 * scripted pieces one per call, writes collect the bytes. */
struct FakeWire {
    std::vector<std::string> pieces; /* what each read returns; then the close */
    size_t next = 0;
    std::string written;
    bool closeAtEnd = true;
};

class ClientTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        xuKernel = h;
        inst = httpcInstanceCreate(h, nullptr);
        ASSERT_NE(inst, nullptr);
    }
    void TearDown() override
    {
        for (HttpClient *c : clients) {
            if (c->conn != nullptr && c->conn->instance == nullptr)
                c->conn = nullptr; /* a fake: not the connection module's to free */
            httpcDestroyClient(c);
        }
        clients.clear();
        if (inst != nullptr)
            httpcDestroy(inst);
        xuKernel = nullptr;
        KernelTest::TearDown();
    }

    HttpClient *newClient()
    {
        HttpClient *c = httpcCreateClient(inst, nullptr);
        EXPECT_NE(c, nullptr);
        if (c != nullptr)
            clients.push_back(c);
        return c;
    }

    Loggerp logger(const std::u16string &name) { return xutest::logger(h, name); }
    /* Capture the named logger's records from level on. */
    XULogAppender *capture(const std::u16string &name, int level)
    {
        return xutest::captureLogger(h, name, level);
    }
    static std::vector<Captured> records(XULogAppender *app)
    {
        std::vector<Captured> out;
        for (size_t i = 0; i < xuKernelRecordCount(app); ++i) {
            const XUCapturedRecord *r = xuKernelRecord(app, i);
            out.push_back({r->level, u8(r->text)});
        }
        return out;
    }
    static bool logged(XULogAppender *app, int level, const std::string &part)
    {
        for (const Captured &r : records(app))
            if (r.level == level && r.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    static bool loggedAnywhere(XULogAppender *app, const std::string &part)
    {
        for (const Captured &r : records(app))
            if (r.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    XUStatus setText(HttpClient *c, uint32_t code, const char16_t *text)
    {
        return httpcSetOpt(c, code, &text);
    }
    XUStatus setInt(HttpClient *c, uint32_t code, int32_t v) { return httpcSetOpt(c, code, &v); }
    XUStatus setPtr(HttpClient *c, uint32_t code, const void *p) { return httpcSetOpt(c, code, &p); }

    /* Attach a fake connection to the client. */
    HttpConnection *attachFake(HttpClient *c, FakeWire *wire)
    {
        fake = HttpConnection{};
        fake.client = c;
        fake.connected = 1;
        fake.readFn = fakeRead;
        fake.writeFn = fakeWrite;
        fakeWire = wire;
        current = this;
        c->conn = &fake;
        return &fake;
    }

    /* A client for http://h.test/ run up to its connect, then put on the
     * fake wire; its body goes to onData(userData). setup adjusts it first. */
    HttpClient *readyToRead(FakeWire *wire, httpcDataFunc onData, void *userData,
                            const std::function<void(HttpClient *)> &setup = {})
    {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, u"http://h.test/");
        setPtr(c, HTTPOPT_DATA_FUNC, reinterpret_cast<const void *>(onData));
        setPtr(c, HTTPOPT_DATA_USERDATA, userData);
        if (setup)
            setup(c);
        httpStateReset(c);
        while (c->stateMachine->state != HTTPSTATE_CONNECT)
            EXPECT_EQ(httpStateRun(c), XU_OK);
        attachFake(c, wire);
        return c;
    }
    /* Run the read side until the response is complete, a retry is due, or
     * a pass fails, in at most `passes` passes; every wait finds the socket
     * readable. */
    XUStatus runReadSide(HttpClient *c, int passes)
    {
        httpStateChange(c, HTTPSTATE_PRE_READ);
        for (int i = 0; i < passes; ++i) {
            fake.pendingEvents = XU_NET_READABLE;
            c->session->waitPending = 0;
            XUStatus st = httpStateRun(c);
            if (st != XU_OK)
                return st;
            int32_t s = c->stateMachine->state;
            if (s == HTTPSTATE_RESPONSE_COMPLETE || s == HTTPSTATE_RETRY)
                return XU_OK;
        }
        ADD_FAILURE() << "the response never completed";
        return XU_FAILED;
    }

    static XUStatus fakeRead(HttpConnection *, void *buffer, uint64_t size, uint64_t *received)
    {
        FakeWire *w = current->fakeWire;
        if (w->next >= w->pieces.size()) {
            *received = 0;
            return w->closeAtEnd ? HTTPC_CONNECTION_CLOSED : HTTPC_READ_AGAIN;
        }
        const std::string &p = w->pieces[w->next++];
        size_t n = p.size() < size ? p.size() : size;
        memcpy(buffer, p.data(), n);
        *received = n;
        return XU_OK;
    }
    static XUStatus fakeWrite(HttpConnection *, const void *data, uint64_t length, uint64_t *written)
    {
        current->fakeWire->written.append(static_cast<const char *>(data), length);
        *written = length;
        return XU_OK;
    }

    HttpcInstance *inst = nullptr;
    std::vector<HttpClient *> clients;
    HttpConnection fake{};
    FakeWire *fakeWire = nullptr;
    static inline ClientTest *current = nullptr;
};

} // namespace clienttest

#endif

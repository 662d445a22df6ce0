/*
 * e2e_support.h - fixtures of the end-to-end tests: the HTTP client loaded
 * through the kernel as the deliverable xuhttpc.so, driven through its
 * public interface only, against real peers on loopback.
 *
 * The peers are the project's: nginx with a plain and a TLS server and a
 * test CA (xupeers.h; tests that find no nginx are skipped), and the
 * byte-level server (xubyteserver.h) for exact bytes and misbehaviour.
 */
#ifndef HTTPC_E2E_SUPPORT_H
#define HTTPC_E2E_SUPPORT_H

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xubyteserver.h"
#include "xuhttpc.h"
#include "xupeers.h"
#include "xutest.h"

namespace e2e {



inline size_t tlen(const XUChar *t)
{
    size_t n = 0;
    while (t != nullptr && t[n] != 0)
        ++n;
    return n;
}
inline std::string narrow(const XUChar *t) { return xutest::narrow(t, tlen(t)); }


inline std::u16string u16(const std::string &s)
{
    std::u16string out;
    for (unsigned char ch : s)
        out.push_back(ch);
    return out;
}

/* The project's nginx (one per run under CTest, else one per process). */
class NginxPeer {
public:
    static NginxPeer &get()
    {
        static NginxPeer peer;
        return peer;
    }
    bool up() const { return n_ != nullptr; }
    int plainPort() const { return n_->plainPort; }
    int tlsPort() const { return n_->tlsPort; }
    const std::string &ca() const { return n_->caFile; }
    std::string file(const std::string &name) const
    {
        std::ifstream in(n_->root + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    NginxPeer() : n_(xupeers::nginx()) {}
    const xupeers::Nginx *n_;
};

/* What the client's callbacks saw. */
struct Seen {
    std::vector<std::string> pieces; /* data callbacks, "<end>" for (NULL, 0) */
    std::string body;
    std::vector<std::string> headers;
    XUStatus dataResult = XU_OK;
    int pauseMs = 0; /* each piece is taken this slowly */
};

inline XUStatus onData(void *ud, const void *bytes, size_t length)
{
    auto *s = static_cast<Seen *>(ud);
    if (bytes == nullptr && length == 0) {
        s->pieces.push_back("<end>");
        return XU_OK;
    }
    if (s->pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s->pauseMs));
    std::string piece(static_cast<const char *>(bytes), length);
    s->pieces.push_back(piece);
    s->body += piece;
    return s->dataResult;
}

inline XUStatus onHeaderLine(void *ud, const XUChar *line, size_t length)
{
    auto *s = static_cast<Seen *>(ud);
    s->headers.push_back(xutest::narrow(line, length));
    return XU_OK;
}

/* TLS settings the client hands to the socket: the test CA, or checks off. */
struct TlsSettings {
    std::map<std::u16string, std::u16string> values;
    std::u16string current;
};

inline XUStatus onSslParm(void *ud, const void *name, size_t nameLength, const void **value,
                          size_t *valueLength)
{
    auto *t = static_cast<TlsSettings *>(ud);
    std::u16string key(static_cast<const XUChar *>(name), nameLength);
    for (auto &kv : t->values) {
        if (kv.first.size() != key.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(kv.first[i]) == std::tolower(key[i]);
        if (same) {
            *value = kv.second.data();
            *valueLength = kv.second.size();
            return XU_OK;
        }
    }
    return XU_NOTFOUND;
}

class E2ETest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        inst = static_cast<HttpcInstance *>(xuExtensionLoad(h, u"xuhttpc", 7, nullptr));
        ASSERT_NE(inst, nullptr);
    }
    void TearDown() override
    {
        for (HttpClient *c : clients)
            httpcClientDestroy(c);
        clients.clear();
        for (ConnCache *cc : caches)
            reinterpret_cast<ConnCacheOps *>(cc)->generic.destroy(cc);
        caches.clear();
        if (inst != nullptr)
            xuObjectDestroy(inst);
        KernelTest::TearDown();
    }

    HttpClient *client()
    {
        HttpClient *c = inst->httpcCreateClient(inst, nullptr);
        EXPECT_NE(c, nullptr);
        if (c != nullptr)
            clients.push_back(c);
        return c;
    }
    XUStatus opt(HttpClient *c, uint32_t code, const void *value)
    {
        return httpcOps(c)->httpcSetOpt(c, code, value);
    }
    XUStatus optText(HttpClient *c, uint32_t code, const std::u16string &text)
    {
        const XUChar *p = text.c_str();
        return opt(c, code, &p);
    }
    XUStatus optInt(HttpClient *c, uint32_t code, int32_t v) { return opt(c, code, &v); }
    XUStatus optPtr(HttpClient *c, uint32_t code, const void *p) { return opt(c, code, &p); }
    /* Data and header callbacks into seen. */
    void watch(HttpClient *c, Seen *seen)
    {
        optPtr(c, HTTPOPT_DATA_FUNC, reinterpret_cast<const void *>(&onData));
        optPtr(c, HTTPOPT_DATA_USERDATA, seen);
        optPtr(c, HTTPOPT_ON_HEADER, reinterpret_cast<const void *>(&onHeaderLine));
        optPtr(c, HTTPOPT_HEADER_USERDATA, seen);
    }
    int32_t status(HttpClient *c)
    {
        int32_t s = -1;
        EXPECT_EQ(httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_STATUS_CODE, &s), XU_OK);
        return s;
    }
    /* Records of a captured logger that contain part. */
    static size_t logged(XULogAppender *app, const std::string &part)
    {
        size_t n = 0;
        for (size_t i = 0; i < xuKernelRecordCount(app); ++i)
            n += narrow(xuKernelRecord(app, i)->text).find(part) != std::string::npos;
        return n;
    }
    ConnCache *sharedCache()
    {
        ConnCache *cc = inst->ConnCacheCreate(inst, nullptr);
        EXPECT_NE(cc, nullptr);
        if (cc != nullptr)
            caches.push_back(cc);
        return cc;
    }

    HttpcInstance *inst = nullptr;
    std::vector<HttpClient *> clients;
    std::vector<ConnCache *> caches;
};

} // namespace e2e

#endif

/*
 * fuzz_response - the HTTP client's read side on arbitrary server bytes,
 * fed whole and cut into pieces of fuzzed sizes.
 *
 * The client reads a response from a fake connection that hands out the
 * input and then reports the server's close; the read step runs until the
 * response is complete, a retry is due or the read fails. However the
 * bytes are cut, the outcome must be the same: the result, the state
 * reached, the status, the header lines the callback saw, the body bytes
 * and the end mark (chunk framing delivered raw goes out a read at a time,
 * so a body that breaks mid-read is compared up to the shorter one). The wire-dump masker gets the same cuts and must hide
 * the same: its output, each run of masks taken as one, is the same whole
 * or cut.
 *
 * Input: a flags byte (bit 0: a request whose response has no body, bit 1:
 * chunk framing delivered raw, bit 2: coded content delivered raw), a seed
 * byte for the piece sizes, then the bytes the server sends.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "mask.h"
#include "xufuzzclient.h"
#include "xukernel_host.h"

namespace {

using xufuzz::check;

XUHndlp g_kernel = nullptr;
HttpcInstance g_inst{};
HttpClient *g_client = nullptr;

/* ------------------------------------------------------------- the wire */

struct Wire {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::vector<size_t> cuts; /* piece sizes, used in turn; empty: whole */
    size_t next = 0;
    size_t left = 0;          /* of the current piece */
};
Wire g_wire;

XUStatus wireRead(HttpConnection *, void *buffer, uint64_t size, uint64_t *received)
{
    Wire &w = g_wire;
    *received = 0;
    if (w.at >= w.size)
        return HTTPC_CONNECTION_CLOSED;
    if (w.left == 0)
        w.left = w.cuts.empty() ? w.size : w.cuts[w.next++ % w.cuts.size()];
    size_t n = w.left < size ? w.left : size_t(size);
    if (n > w.size - w.at)
        n = w.size - w.at;
    std::memcpy(buffer, w.data + w.at, n);
    w.at += n;
    w.left -= n;
    *received = n;
    return XU_OK;
}

/* ------------------------------------------------------------ the client */

struct Outcome {
    XUStatus result = XU_OK;
    int32_t state = 0;
    int32_t status = 0;
    std::vector<std::string> headers;
    std::string body;
    int ends = 0;

    bool same(const Outcome &o, bool rawBreak) const
    {
        size_t n = std::min(body.size(), o.body.size());
        bool bodies = rawBreak ? body.compare(0, n, o.body, 0, n) == 0 : body == o.body;
        return result == o.result && state == o.state && status == o.status &&
               headers == o.headers && bodies && ends == o.ends;
    }
};
Outcome g_seen;

/* What a failing input did, for whoever reads the crash. */
void show(const char *what, const Outcome &o)
{
    std::fprintf(stderr, "%s: result %x state %d status %d ends %d body %zu bytes, %zu header lines\n",
                 what, unsigned(o.result), o.state, o.status, o.ends, o.body.size(),
                 o.headers.size());
}

XUStatus onData(void *, const void *bytes, size_t length)
{
    if (bytes == nullptr && length == 0)
        ++g_seen.ends;
    else
        g_seen.body.append(static_cast<const char *>(bytes), length);
    return XU_OK;
}

XUStatus onHeader(void *, const XUChar *line, size_t length)
{
    g_seen.headers.emplace_back(reinterpret_cast<const char *>(line), length);
    return XU_OK;
}

void setUp()
{
    if (g_client != nullptr)
        return;
    g_client = xufuzz::openClient(&g_kernel, &g_inst);
    /* the clock of the read step (keep-alive expiries, read start) */
    g_inst.perfExt = xuExtensionLoad(g_kernel, u"xuperf", 6, nullptr);
    check(g_inst.perfExt != nullptr);
    HttpClient *c = g_client;
    c->dataFunc = onData;
    c->onHeader = onHeader;
    c->onHeaderNewForm = 1;
    c->options->headerEncoding = NLSCEI_UTF8; /* the callback gets the wire bytes */
    c->lineBuffer = httpcBufCreate(c->pool);
    c->fieldLine = httpcBufCreate(c->pool);
    c->decodedLine = httpcBufCreate(c->pool);
    c->callbackLine = httpcBufCreate(c->pool);
    check(c->lineBuffer != nullptr && c->fieldLine != nullptr && c->decodedLine != nullptr &&
          c->callbackLine != nullptr);
}

Outcome readResponse(uint8_t flags)
{
    HttpClient *c = g_client;
    HttpcSession *s = c->session;
    g_seen = Outcome{};
    httpStateReset(c);
    httpcResetTransfer(c);
    httpAuthReset(c, &c->security->host);
    httpAuthReset(c, &c->security->proxy);
    s->noResponseBody = (flags & 1) != 0;
    s->tunnelConnect = 0;
    s->connReused = 0;
    s->savedStatus = 0;
    c->options->rawTransfer = (flags & 2) != 0;
    c->options->rawContent = (flags & 4) != 0;
    HttpConnection conn{};
    conn.connected = 1;
    conn.readFn = wireRead;
    conn.client = c;
    c->conn = &conn;
    httpStateChange(c, HTTPSTATE_PRE_READ);
    XUStatus st = XU_OK;
    /* Every pass consumes bytes, a line or a state: this is plenty. */
    for (size_t pass = 0; pass < 4 * g_wire.size + 64; ++pass) {
        conn.pendingEvents = XU_NET_READABLE;
        s->waitPending = 0;
        st = httpStateRun(c);
        int32_t state = c->stateMachine->state;
        if (st != XU_OK || state == HTTPSTATE_RESPONSE_COMPLETE || state == HTTPSTATE_RETRY)
            break;
    }
    c->conn = nullptr;
    g_seen.result = st;
    g_seen.state = c->stateMachine->state;
    g_seen.status = s->statusCode;
    check(st != XU_OK || g_seen.state == HTTPSTATE_RESPONSE_COMPLETE ||
          g_seen.state == HTTPSTATE_RETRY);
    check(g_seen.ends <= 1);
    return g_seen;
}

/* ------------------------------------------------------------ the masker */

std::string masked(const uint8_t *p, size_t n, const std::vector<size_t> &cuts)
{
    HttpcWireMask m{};
    std::string out;
    size_t at = 0, k = 0;
    while (at < n) {
        size_t take = cuts.empty() ? n : cuts[k++ % cuts.size()];
        if (take > n - at)
            take = n - at;
        httpcMaskWire(&m, p + at, take, out);
        at += take;
    }
    /* One mask for each hidden run, however many calls it spanned. */
    const std::string mask = kHttpcMask;
    std::string twice = mask + mask;
    for (size_t pos; (pos = out.find(twice)) != std::string::npos;)
        out.erase(pos, mask.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    setUp();
    uint8_t flags = data[0];
    uint32_t seed = data[1] * 2654435761u + 1;
    const uint8_t *p = data + 2;
    size_t n = size - 2;

    std::vector<size_t> cuts;
    for (size_t total = 0; total < n;) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % (seed & 0x100 ? 7 : 300);
        cuts.push_back(piece);
        total += piece;
    }

    g_wire = Wire{p, n, 0, {}, 0, 0};
    Outcome whole = readResponse(flags);
    g_wire = Wire{p, n, 0, cuts, 0, 0};
    Outcome cut = readResponse(flags);
    bool rawBreak = (flags & 2) != 0 && whole.result != XU_OK;
    if (!whole.same(cut, rawBreak)) {
        show("whole", whole);
        show("cut", cut);
        check(false);
    }

    std::string maskedWhole = masked(p, n, {}), maskedCut = masked(p, n, cuts);
    if (maskedWhole != maskedCut) {
        std::fprintf(stderr, "masked whole:\n%s\nmasked cut:\n%s\n", maskedWhole.c_str(),
                     maskedCut.c_str());
        check(false);
    }
    return 0;
}

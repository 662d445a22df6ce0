/*
 * fuzz_chunked - the HTTP client's chunk decoder and chunk writer on
 * arbitrary bytes.
 *
 * Decoding: the input (after two option bytes) is decoded once whole and
 * once cut into blocks of a fuzzed size; both must agree with a plain model
 * of the coding written from the wire grammar: the same data, the same
 * trailer lines, and the same outcome (ended, unfinished or failed).
 * Writing: the input, cut into pieces, goes out through the copying or the
 * zero-copy upload path onto a fake connection that takes a fuzzed number
 * of bytes per write; decoding what was written must give the input back.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "headers.h"
#include "httpc.h"
#include "xufuzzclient.h"
#include "xukernel_host.h"

namespace {

using xufuzz::check;

/* ------------------------------------------------------------ the model */

enum class End { Ended, Unfinished, Failed };

struct Result {
    End end = End::Unfinished;
    std::string data;
    std::vector<std::string> trailers;
};

bool isHex(uint8_t b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}
int hexValue(uint8_t b) { return b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10; }

/* The coding as the grammar has it, with the client's limits: at most 16
 * significant size digits, trailer lines of at most 65536 bytes and at most
 * 256 of them; size lines skip everything from the first non-digit to a CR
 * followed by LF (a CR followed by anything else is skipped with it). A coded
 * body fails at its first data byte. */
Result model(const uint8_t *p, size_t n, bool coded)
{
    Result r;
    size_t i = 0;
    for (;;) {
        uint64_t size = 0;
        unsigned digits = 0;
        while (i < n && isHex(p[i])) {
            if (size != 0 || hexValue(p[i]) != 0) {
                if (++digits > 16) {
                    r.end = End::Failed;
                    return r;
                }
            }
            size = size * 16 + uint64_t(hexValue(p[i]));
            ++i;
        }
        for (;;) {
            while (i < n && p[i] != '\r')
                ++i;
            if (i >= n)
                return r;
            ++i; /* CR */
            if (i >= n)
                return r;
            if (p[i++] == '\n')
                break;
        }
        if (size == 0)
            break;
        if (i >= n)
            return r;
        if (coded) {
            r.end = End::Failed;
            return r;
        }
        size_t take = size < n - i ? size_t(size) : n - i;
        r.data.append(reinterpret_cast<const char *>(p + i), take);
        i += take;
        if (take < size)
            return r;
        if (i >= n)
            return r;
        if (p[i++] != '\r') {
            r.end = End::Failed;
            return r;
        }
        if (i >= n)
            return r;
        if (p[i++] != '\n') {
            r.end = End::Failed;
            return r;
        }
    }
    /* Trailer lines up to the empty one. */
    for (;;) {
        if (i >= n)
            return r;
        if (p[i] == '\r') {
            ++i;
            if (i >= n)
                return r;
            r.end = p[i] == '\n' ? End::Ended : End::Failed;
            return r;
        }
        std::string line;
        while (i < n && p[i] != '\r') {
            if (line.size() >= 65536) {
                r.end = End::Failed;
                return r;
            }
            line.push_back(char(p[i++]));
        }
        if (i >= n)
            return r;
        ++i; /* CR */
        if (r.trailers.size() >= 256) {
            r.end = End::Failed;
            return r;
        }
        r.trailers.push_back(line + "\r\n");
        if (i >= n)
            return r;
        if (p[i++] != '\n') {
            r.end = End::Failed;
            return r;
        }
    }
}

/* ------------------------------------------------------- the real thing */

XUHndlp g_kernel = nullptr;
HttpcInstance g_inst{};
HttpClient *g_client = nullptr;

struct Seen {
    std::string data;
    std::vector<std::string> trailers;
    int ends = 0;
};
Seen g_seen;

XUStatus onData(void *, const void *bytes, size_t length)
{
    if (bytes == nullptr && length == 0)
        ++g_seen.ends;
    else
        g_seen.data.append(static_cast<const char *>(bytes), length);
    return XU_OK;
}

XUStatus onHeader(void *, const XUChar *line, size_t length)
{
    /* UTF-8 was asked for: the line comes as its wire bytes. */
    g_seen.trailers.emplace_back(reinterpret_cast<const char *>(line), length);
    return XU_OK;
}

void setUp()
{
    if (g_client != nullptr)
        return;
    g_client = xufuzz::openClient(&g_kernel, &g_inst);
    HttpClient *c = g_client;
    c->dataFunc = onData;
    c->onHeader = onHeader;
    c->onHeaderNewForm = 1;
    c->options->headerEncoding = NLSCEI_UTF8;
}

/* Decode in blocks of `block` bytes (0: whole); the outcome as the model
 * states it. */
End decode(const uint8_t *p, size_t n, size_t block, XUStatus *status)
{
    HttpClient *c = g_client;
    g_seen = Seen{};
    c->session->chunkedResponse = 1;
    c->session->statusCode = 200;
    httpChunkReadReset(c->session->chunkDecoder);
    uint8_t more = 1;
    XUStatus st = XU_OK;
    size_t at = 0;
    do {
        size_t take = block == 0 || block > n - at ? n - at : block;
        st = httpProcessData(c, p + at, take, &more);
        at += take;
    } while (st == XU_OK && more && at < n); /* as the read step: nothing after the end */
    *status = st;
    if (st != XU_OK)
        return End::Failed;
    return more ? End::Unfinished : End::Ended;
}

/* ------------------------------------------------------------- writing */

struct Wire {
    std::string bytes;
    uint64_t limit = 0;
};
Wire g_wire;

XUStatus wireWrite(HttpConnection *, const void *data, uint64_t length, uint64_t *written)
{
    uint64_t n = g_wire.limit != 0 && length > g_wire.limit ? g_wire.limit : length;
    g_wire.bytes.append(static_cast<const char *>(data), n);
    *written = n;
    return XU_OK;
}
XUStatus wireWriteV(HttpConnection *, const HttpcIoVec *v, int count, uint64_t *written)
{
    uint64_t left = g_wire.limit != 0 ? g_wire.limit : UINT64_MAX;
    uint64_t n = 0;
    for (int i = 0; i < count && left != 0; ++i) {
        uint64_t take = v[i].length < left ? v[i].length : left;
        g_wire.bytes.append(static_cast<const char *>(v[i].data), take);
        n += take;
        left -= take;
    }
    *written = n;
    return XU_OK;
}

struct Pieces {
    const uint8_t *data;
    size_t size;
    size_t at;
    size_t step;
};
Pieces g_pieces;

XUStatus readCopy(void *, void *buffer, size_t *length)
{
    size_t n = g_pieces.size - g_pieces.at;
    if (n > g_pieces.step)
        n = g_pieces.step;
    if (n > *length)
        n = *length;
    std::memcpy(buffer, g_pieces.data + g_pieces.at, n);
    g_pieces.at += n;
    *length = n;
    return g_pieces.at == g_pieces.size ? HTTPC_END_OF_DATA : XU_OK;
}
XUStatus readVector(void *, const void **data, size_t *length)
{
    size_t n = g_pieces.size - g_pieces.at;
    if (n > g_pieces.step)
        n = g_pieces.step;
    *data = g_pieces.data + g_pieces.at;
    g_pieces.at += n;
    *length = n;
    return g_pieces.at == g_pieces.size ? HTTPC_END_OF_DATA : XU_OK;
}

void roundTrip(const uint8_t *p, size_t n, uint8_t how)
{
    HttpClient *c = g_client;
    HttpConnection conn{};
    conn.connected = 1;
    conn.writeFn = wireWrite;
    conn.writeVFn = wireWriteV;
    c->conn = &conn;
    httpcResetTransfer(c);
    c->options->dataSize = -1;
    bool zeroCopy = (how & 1) != 0;
    c->readFunc = zeroCopy ? nullptr : readCopy;
    c->readFunc2 = zeroCopy ? readVector : nullptr;
    g_pieces = Pieces{p, n, 0, size_t(1 + (how >> 1) * 97)};
    g_wire = Wire{};
    g_wire.limit = (how & 0x80) != 0 ? 0 : uint64_t(1 + (how & 0x7f) * 3);
    XUStatus st = XU_OK;
    for (size_t guard = 0; guard < 16 * n + 256 && st == XU_OK && !c->uploadDone; ++guard)
        st = httpChunkWrite(c);
    check(st == XU_OK && c->uploadDone);
    check(c->bytesSent == int64_t(n));
    c->conn = nullptr;
    c->readFunc = nullptr;
    c->readFunc2 = nullptr;
    c->options->dataSize = 0;
    c->options->rawTransfer = 0;
    c->session->contentCoding = HTTPC_CODING_IDENTITY;

    XUStatus dst = XU_OK;
    std::string wire = g_wire.bytes;
    End e = decode(reinterpret_cast<const uint8_t *>(wire.data()), wire.size(), 1 + how % 13, &dst);
    check(e == End::Ended);
    check(g_seen.data.size() == n && std::memcmp(g_seen.data.data(), p, n) == 0);
    check(g_seen.trailers.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    if (size < 2)
        return 0;
    uint8_t flags = data[0];
    size_t block = data[1];
    const uint8_t *p = data + 2;
    size_t n = size - 2;
    HttpClient *c = g_client;
    c->options->rawTransfer = 0;
    c->options->rawContent = (flags & 2) != 0;
    c->session->contentCoding = (flags & 1) != 0 ? HTTPC_CODING_GZIP : HTTPC_CODING_IDENTITY;
    bool coded = (flags & 1) != 0 && (flags & 2) == 0;

    Result expected = model(p, n, coded);
    XUStatus whole = XU_OK, split = XU_OK;
    End w = decode(p, n, 0, &whole);
    Seen seenWhole = g_seen;
    End s = decode(p, n, block, &split);
    check(w == expected.end && s == expected.end);
    check(whole == split);
    check(seenWhole.data == expected.data && g_seen.data == expected.data);
    check(seenWhole.trailers == expected.trailers && g_seen.trailers == expected.trailers);
    check(seenWhole.ends == (w == End::Ended ? 1 : 0) && g_seen.ends == seenWhole.ends);
    if (w == End::Failed)
        check(whole == HTTPC_BAD_CHUNK || (coded && whole == HTTPC_BAD_CODING));

    /* Raw transfer: the bytes as they came, the end still found, nothing
     * refused for its coding. */
    Result plain = model(p, n, false);
    c->options->rawTransfer = 1;
    XUStatus raw = XU_OK;
    End r = decode(p, n, block, &raw);
    check(r == plain.end);
    /* Each block as it came, up to the one that ended (or broke) the body. */
    const std::string input(reinterpret_cast<const char *>(p), n);
    check(input.compare(0, g_seen.data.size(), g_seen.data) == 0);
    if (r == End::Unfinished)
        check(g_seen.data == input);
    check(g_seen.trailers.empty());
    c->options->rawTransfer = 0;

    if ((flags & 4) != 0)
        roundTrip(p, n, flags);
    return 0;
}

/*
 * chunked.cc - the chunked transfer coding in both directions.
 *
 * Upload: a request body of unknown length goes out one chunk per piece of
 * the caller's read callback. The copying callback (httpcReadFunc) writes
 * its piece into chunkBuf behind 18 bytes of head room, so the size line
 * and the closing CR LF (and the last chunk) are framed around it in place
 * and the chunk leaves in one write. The zero-copy callback (httpcReadFunc2)
 * keeps its bytes: a vector of at most four entries points at them.
 *
 * Download: a byte machine that decodes a chunked response body in one pass
 * over each block as it is read, whatever the block boundaries; data goes to
 * the body callback, trailer lines to the header callback.
 *
 * Wire format (RFC 9112, 7.1):
 *   chunked-body = *chunk last-chunk trailer-section CRLF
 *   chunk        = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
 *   last-chunk   = 1*"0" [ chunk-ext ] CRLF
 * Sent: the size in upper-case hex without leading zeros, no extensions,
 * no trailers; the body ends with "0\r\n\r\n".
 *
 * Nothing is guessed: a size of more than 16 significant digits, data not
 * followed by CR LF, or an oversized trailer section fails the body; a
 * content coding the client cannot undo fails it too rather than pass
 * compressed bytes off as the body.
 */
#include <cstring>

#include "connection.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "xuitcp.h"

namespace {

/* Decoder states, in this order. */
enum : uint32_t {
    kStart = 0,
    kSize,
    kSkip,
    kSizeLf,
    kData,
    kDataCr,
    kDataLf,
    kTrailer,
    kTrailerLf,
    kLineStart,
    kFinalLf,
};

/* A 64-bit count holds 16 hex digits; more would wrap and desynchronise. */
constexpr uint32_t kMaxSizeDigits = 16;
/* Head room before a copied piece: 16 digits and CR LF; tail room after it:
 * CR LF and the last chunk. */
constexpr uint64_t kHeadRoom = 18;
constexpr uint64_t kTailRoom = 7;
/* The size line of a zero-copy chunk is made from a 32-bit signed value. */
constexpr uint64_t kMaxVectorPiece = 0x7fffffffu;

const uint8_t kLastChunk[5] = {'0', '\r', '\n', '\r', '\n'};
const uint8_t kCrLf[2] = {'\r', '\n'};

int hexValue(uint8_t b)
{
    if (b >= '0' && b <= '9')
        return b - '0';
    if (b >= 'A' && b <= 'F')
        return b - 'A' + 10;
    if (b >= 'a' && b <= 'f')
        return b - 'a' + 10;
    return -1;
}

/* Upper-case hex digits of n (> 0) into out; returns their count. */
uint32_t hexDigits(uint64_t n, char out[16])
{
    static const char kDigits[] = "0123456789ABCDEF";
    char tmp[16];
    uint32_t count = 0;
    while (n != 0 && count < 16) {
        tmp[count++] = kDigits[n & 0xf];
        n >>= 4;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] = tmp[count - 1 - i];
    return count;
}

ChunkDecoder *decoderOf(HttpClient *c) { return c->session->chunkDecoder; }

/* ------------------------------------------------------------ decoding */

XUStatus badChunk(HttpClient *c, const XUChar *what)
{
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Malformed chunked body: %s", what);
    return HTTPC_BAD_CHUNK;
}

/* One piece of chunk data (state DATA). The decoder's position moves past
 * the piece before the caller's verdict is looked at. */
XUStatus deliverPiece(HttpClient *c, ChunkDecoder *d, const uint8_t *bytes, uint64_t p,
                      uint64_t leftAfter)
{
    HttpcOptions *o = c->options;
    XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Processing %i bytes of %i chunk", static_cast<int>(p),
              static_cast<int>(d->remaining));
    int32_t coding = o->rawContent ? HTTPC_CODING_IDENTITY : c->session->contentCoding;
    d->remaining -= p;
    if (d->remaining == 0)
        d->state = kDataCr;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"httpChunkRead %i bytes left to process",
              static_cast<int>(leftAfter));
    if (o->rawTransfer)
        return XU_OK; /* the framed bytes went out as they came */
    if (coding != HTTPC_CODING_IDENTITY) {
        /* Compressed bytes handed over as the body would be taken for it,
         * and dropping them would report a lost body as success. */
        XU_LOG_AT(c->logger, XU_LOG_DEBUG,
                  u"Content coding %i of the chunked response cannot be decoded", coding);
        return HTTPC_BAD_CODING;
    }
    c->session->bodyBytesRead += static_cast<int64_t>(p);
    return httpcDeliverData(c, bytes, p);
}

/* Transcode the collected trailer bytes into pipeline output for a header
 * callback that asked for another encoding. */
XUStatus pipelineTrailer(HttpClient *c, HttpcBuffer *out, const uint8_t *bytes, uint64_t n)
{
    out->used = 0;
    uint64_t room = n * 4 + 16;
    for (int tries = 0; tries < 8; ++tries) {
        if (out->capacity < room) {
            XUStatus st = httpcBufReserve(out, room);
            if (st != XU_OK)
                return st;
        }
        XUNLS_TransContext ctx{};
        size_t written = 0;
        XUStatus st = c->headerPipeline->pipelineTranscode(c->headerPipeline, &ctx, bytes, n,
                                                           out->data, out->capacity, &written);
        if (st == XU_OUTFULL) {
            room = out->capacity * 2;
            continue;
        }
        out->used = written;
        return st == XU_UNDECODABLE ? XU_OK : st;
    }
    return XU_OUTFULL;
}

/* A complete trailer line (its CR just seen): made into text with CR LF and
 * handed to the header callback in the form the caller asked for. */
XUStatus endTrailerLine(HttpClient *c, ChunkDecoder *d)
{
    if (++d->trailerCount > HTTPC_MAX_HEADER_LINES)
        return badChunk(c, u"too many trailer lines");
    XUStatus st = httpcBufAppend(d->trailerBytes, kCrLf, 2);
    if (st != XU_OK)
        return st;
    const uint8_t *raw = d->trailerBytes->data;
    uint64_t rawLength = d->trailerBytes->used;
    st = httpcBufTranscode(d->trailerLine, c->headerDecoder, raw, rawLength);
    if (st != XU_OK && st != XU_BADINPUT)
        return st;
    if (c->options->rawTransfer || c->onHeader == nullptr)
        return XU_OK;
    HttpcOptions *o = c->options;
    const void *text = d->trailerLine->data;
    if (text == nullptr)
        text = u"";
    size_t length = httpcBufUnits(d->trailerLine);
    if (!c->onHeaderNewForm)
        length *= 2;
    if (c->headerPipeline != nullptr) {
        /* The line itself is no longer needed as text: reuse its buffer. */
        st = pipelineTrailer(c, d->trailerLine, raw, rawLength);
        if (st != XU_OK)
            return st;
        text = d->trailerLine->data;
        length = d->trailerLine->used;
    } else if (o->headerEncoding == NLSCEI_UTF8) {
        text = raw;
        length = rawLength;
    }
    return httpcCallOnHeader(c, static_cast<const XUChar *>(text), length);
}

XUStatus collectTrailerByte(HttpClient *c, ChunkDecoder *d, uint8_t b)
{
    if (d->trailerBytes == nullptr) {
        if ((d->trailerBytes = httpcBufCreate(d->pool)) == nullptr)
            return XU_NOMEM;
    }
    if (d->trailerLine == nullptr) {
        if ((d->trailerLine = httpcBufCreate(d->pool)) == nullptr)
            return XU_NOMEM;
    }
    if (d->trailerBytes->used >= HTTPC_MAX_HEADER_LINE)
        return badChunk(c, u"trailer line too long");
    return httpcBufAppend(d->trailerBytes, &b, 1);
}

void emptyTrailerLine(ChunkDecoder *d)
{
    if (d->trailerBytes != nullptr)
        d->trailerBytes->used = 0;
    if (d->trailerLine != nullptr)
        d->trailerLine->used = 0;
}

/* ------------------------------------------------------------- upload */

/* The chunk in flight is out: count its payload, and end the upload when
 * the last chunk went with it. */
void finishChunk(HttpClient *c)
{
    uint64_t payload = c->chunkBufUsed;
    bool last = c->readFuncStatus == static_cast<uint32_t>(HTTPC_END_OF_DATA) || payload == 0;
    c->bytesSent += static_cast<int64_t>(payload);
    c->chunkBufUsed = 0;
    c->writeData = nullptr;
    c->writeLength = 0;
    c->writeVectorCount = 0;
    if (last) {
        c->uploadDone = 1;
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Transfered %lld bytes chunked",
                  static_cast<long long>(c->bytesSent));
    }
}

/* The callback's status: HTTPC_END_OF_DATA and 0 go on, others fail. */
bool keepStatus(HttpClient *c, XUStatus st)
{
    if (st == HTTPC_END_OF_DATA) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Received EOF");
        c->readFuncStatus = static_cast<uint32_t>(st);
        return true;
    }
    c->readFuncStatus = static_cast<uint32_t>(st);
    return st == XU_OK;
}

XUStatus tlsTookOver(HttpClient *c, uint64_t written)
{
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"ssl incomplete write of %i data. %i buffered",
              static_cast<int>(c->writeLength), static_cast<int>(written));
    c->session->tlsBuffered = c->writeLength;
    c->conn->tlsPending = static_cast<uint32_t>(TCP_WANTWRITE);
    return XU_OK;
}

XUStatus copyingWrite(HttpClient *c)
{
    HttpcOptions *o = c->options;
    if (c->writeLength == 0) {
        uint64_t offered = o->readBufferSize;
        uint64_t need = offered + kHeadRoom + kTailRoom;
        if (c->chunkBuf == nullptr || c->chunkBufSize < need) {
            if (c->chunkBuf != nullptr)
                xumRelease(c->pool, c->chunkBuf);
            c->chunkBufSize = 0;
            c->chunkBuf = static_cast<uint8_t *>(xumAlloc(c->pool, need, 0));
            if (c->chunkBuf == nullptr)
                return XU_NOMEM;
            c->chunkBufSize = need;
        }
        uint8_t *buf = c->chunkBuf;
        size_t n = offered;
        XUStatus st = c->readFunc(c->readUserData, buf + kHeadRoom, &n);
        if (!keepStatus(c, st))
            return st;
        if (n > offered) {
            /* The frame has no room beyond the offered length. */
            XU_LOG_AT(c->logger, XU_LOG_ERROR, u"Read callback reported %lld bytes for a buffer of %lld",
                      static_cast<long long>(n), static_cast<long long>(offered));
            return XU_ARGERROR;
        }
        bool last = st == HTTPC_END_OF_DATA || n == 0;
        if (n == 0 && st == XU_OK)
            XU_LOG_MSG(c->logger, XU_LOG_WARN, HTTPC_MSG_UPLOAD_NO_END);
        uint64_t length = 0;
        uint8_t *start = buf;
        if (n > 0) {
            char digits[16];
            uint32_t count = hexDigits(n, digits);
            start = buf + (kHeadRoom - 2 - count);
            std::memcpy(start, digits, count);
            std::memcpy(buf + kHeadRoom - 2, kCrLf, 2);
            std::memcpy(buf + kHeadRoom + n, kCrLf, 2);
            length = count + 2 + n + 2;
        }
        if (last) {
            std::memcpy(start + length, kLastChunk, sizeof kLastChunk);
            length += sizeof kLastChunk;
        }
        c->chunkBufUsed = n;
        c->writeData = start;
        c->writeLength = length;
    }
    uint64_t written = 0;
    XUStatus st = httpWrite(c, c->writeData, c->writeLength, &written);
    if (written != 0)
        httpcDebugNotify(c, HTTPC_DEBUG_DATA_OUT, c->writeData, written);
    if (st == TCP_WANTWRITE)
        return tlsTookOver(c, written);
    if (st != XU_OK)
        return st;
    if (written >= c->writeLength) {
        finishChunk(c);
        return XU_OK;
    }
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"httpWrite: %i bytes written of %i",
              static_cast<int>(written), static_cast<int>(c->writeLength));
    c->writeData += written;
    c->writeLength -= written;
    return XU_OK;
}

XUStatus vectorWrite(HttpClient *c)
{
    if (c->writeVectorCount == 0) {
        const void *data = nullptr;
        size_t n = 0;
        XUStatus st = c->readFunc2(c->readUserData, &data, &n);
        if (data == nullptr)
            n = 0;
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Read %i bytes of data from user callback",
                  static_cast<int>(n));
        if (!keepStatus(c, st))
            return st;
        if (n > kMaxVectorPiece) {
            XU_LOG_AT(c->logger, XU_LOG_ERROR, u"An upload piece of %lld bytes is too large for one chunk",
                      static_cast<long long>(n));
            return XU_ARGERROR;
        }
        bool last = st == HTTPC_END_OF_DATA || n == 0;
        if (n == 0 && st == XU_OK)
            XU_LOG_MSG(c->logger, XU_LOG_WARN, HTTPC_MSG_UPLOAD_NO_END);
        c->writeData = static_cast<const uint8_t *>(data);
        c->writeLength = n;
        c->chunkBufUsed = n;
        int32_t count = 0;
        if (n > 0) {
            char digits[16];
            uint32_t d = hexDigits(n, digits);
            std::memcpy(c->chunkSizeText, digits, d);
            std::memcpy(c->chunkSizeText + d, kCrLf, 2);
            c->writeVectors[count++] = {d + 2, reinterpret_cast<const uint8_t *>(c->chunkSizeText)};
            c->writeVectors[count++] = {static_cast<uint32_t>(n), c->writeData};
            c->writeVectors[count++] = {2, kCrLf};
        }
        if (last) {
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Adding final chunk");
            c->writeVectors[count++] = {sizeof kLastChunk, kLastChunk};
        }
        c->writeVectorCount = count;
    }
    uint64_t written = 0;
    XUStatus st = httpWriteV(c, &written);
    if (st == TCP_WANTWRITE)
        return tlsTookOver(c, written);
    if (st != XU_OK)
        return st;
    uint64_t total = 0;
    for (int32_t i = 0; i < c->writeVectorCount; ++i)
        total += c->writeVectors[i].length;
    if (written < total) {
        /* Drop what went out from the front of the vector. */
        uint64_t left = written;
        int32_t first = 0;
        while (first < c->writeVectorCount && left >= c->writeVectors[first].length)
            left -= c->writeVectors[first++].length;
        int32_t kept = c->writeVectorCount - first;
        for (int32_t i = 0; i < kept; ++i)
            c->writeVectors[i] = c->writeVectors[first + i];
        c->writeVectors[0].data += left;
        c->writeVectors[0].length -= static_cast<uint32_t>(left);
        c->writeVectorCount = kept;
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"httpWriteV: %i bytes written", static_cast<int>(written));
        return XU_OK;
    }
    if (written != 0 && c->writeLength != 0)
        httpcDebugNotify(c, HTTPC_DEBUG_DATA_OUT, c->writeData, c->writeLength);
    finishChunk(c);
    return XU_OK;
}

} // namespace

ChunkDecoder *httpChunkDecoderCreate(XUPoolh pool)
{
    if (pool == nullptr)
        return nullptr;
    auto *d = static_cast<ChunkDecoder *>(xumAlloc(pool, sizeof(ChunkDecoder), XU_MEM_ZERO));
    if (d != nullptr)
        d->pool = pool;
    return d;
}

void httpChunkReadReset(ChunkDecoder *decoder)
{
    if (decoder == nullptr)
        return;
    decoder->state = kStart;
    decoder->remaining = 0;
    decoder->more = 0;
    decoder->sizeDigits = 0;
    decoder->trailerCount = 0;
    emptyTrailerLine(decoder);
}

uint8_t httpChunkReadMore(HttpClient *c) { return decoderOf(c)->more; }

namespace {

/* Decode count bytes; *used gets how many belong to the body (all of them
 * unless it ended, or broke, before their end). */
XUStatus decodeChunked(HttpClient *c, ChunkDecoder *d, const uint8_t *bytes, uint64_t count,
                       uint64_t *used)
{
    *used = 0;
    if (count == 0) {
        if (d->state == kStart) {
            d->more = 1;
            d->remaining = 0;
            d->sizeDigits = 0;
            d->state = kSize;
        }
        return XU_OK;
    }
    uint64_t i = 0;
    /* Whichever way the loop ends, the bytes before i were the body's. */
    struct Used {
        const uint64_t &at;
        uint64_t *out;
        ~Used() { *out = at; }
    } usedOnReturn{i, used};
    while (i < count) {
        uint8_t b = bytes[i];
        switch (d->state) {
        case kStart:
            d->more = 1;
            d->remaining = 0;
            d->sizeDigits = 0;
            d->trailerCount = 0;
            d->state = kSize;
            break;
        case kSize: {
            int v = hexValue(b);
            if (v < 0) {
                XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Next Chunk is %lld bytes",
                          static_cast<long long>(d->remaining));
                d->state = kSkip;
                break;
            }
            if (d->remaining != 0 || v != 0) {
                if (++d->sizeDigits > kMaxSizeDigits)
                    return badChunk(c, u"chunk size beyond 64 bits");
            }
            d->remaining = d->remaining * 16 + static_cast<uint64_t>(v);
            ++i;
            break;
        }
        case kSkip:
            /* Chunk extensions: read past, never kept. */
            if (b == '\r')
                d->state = kSizeLf;
            ++i;
            break;
        case kSizeLf:
            if (b == '\n') {
                if (d->remaining > 0) {
                    d->state = kData;
                } else {
                    d->state = kTrailer;
                    emptyTrailerLine(d);
                }
            } else {
                d->state = kSkip;
            }
            ++i;
            break;
        case kData: {
            uint64_t left = count - i;
            uint64_t p = d->remaining < left ? d->remaining : left;
            XUStatus st = deliverPiece(c, d, bytes + i, p, left - p);
            i += p;
            if (st != XU_OK)
                return st;
            break;
        }
        case kDataCr:
            if (b != '\r')
                return badChunk(c, u"chunk data not followed by CR LF");
            d->state = kDataLf;
            ++i;
            break;
        case kDataLf:
            if (b != '\n')
                return badChunk(c, u"chunk data not followed by CR LF");
            d->remaining = 0;
            d->sizeDigits = 0;
            d->state = kSize;
            ++i;
            break;
        case kTrailer:
            if (b == '\r') {
                if (d->trailerBytes == nullptr || d->trailerBytes->used == 0) {
                    d->state = kLineStart;
                    break;
                }
                d->state = kTrailerLf;
                ++i;
                XUStatus st = endTrailerLine(c, d);
                if (st != XU_OK)
                    return st;
                break;
            }
            if (XUStatus st = collectTrailerByte(c, d, b); st != XU_OK)
                return st;
            ++i;
            break;
        case kTrailerLf:
            if (b != '\n')
                return badChunk(c, u"trailer line not ended by CR LF");
            d->state = kLineStart;
            ++i;
            break;
        case kLineStart:
            if (b == '\r') {
                d->state = kFinalLf;
                ++i;
                break;
            }
            emptyTrailerLine(d);
            d->state = kTrailer;
            break;
        case kFinalLf:
            if (d->more == 0) {
                /* The body has ended: whatever follows in this block is not
                 * part of it, and the stream cannot be trusted for another
                 * response. */
                if (c->conn != nullptr)
                    c->conn->dead = 1;
                return XU_OK;
            }
            if (b != '\n')
                return badChunk(c, u"final CR not followed by LF");
            d->more = 0;
            ++i;
            break;
        default:
            return HTTPC_BAD_CHUNK_STATE;
        }
    }
    return XU_OK;
}

} // namespace

XUStatus httpChunkRead(HttpClient *c, const uint8_t *bytes, uint64_t count)
{
    ChunkDecoder *d = decoderOf(c);
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"httpChunkRead enter with %i bytes", static_cast<int>(count));
    uint64_t used = 0;
    XUStatus st = decodeChunked(c, d, bytes, count, &used);
    if (c->options->rawTransfer && used != 0) {
        /* Framing and all, as it came: up to the body's end, or to the
         * byte that broke it, never what follows. */
        XUStatus delivered = httpcDeliverData(c, bytes, used);
        c->session->bodyBytesRead += static_cast<int64_t>(used);
        if (delivered != XU_OK)
            return delivered;
    }
    return st;
}

XUStatus httpChunkWrite(HttpClient *c)
{
    HttpcSession *s = c->session;
    HttpConnection *conn = c->conn;
    if (c->options->dataSize == 0) {
        c->uploadDone = 1;
        return XU_OK;
    }
    if (c->uploadDone)
        return XU_OK; /* the callback is never asked again once the body ended */
    if (conn == nullptr)
        return HTTPC_CONNECTION_CLOSED;
    if (conn->tlsPending != 0) {
        /* The TLS layer holds the rest of the chunk in flight. */
        XUStatus st = httpConnContinueSSL(conn);
        if (st != XU_OK)
            return st;
        if (conn->tlsPending != 0)
            return XU_OK;
        s->tlsBuffered = 0;
        finishChunk(c);
        return XU_OK;
    }
    if (c->readFunc != nullptr)
        return copyingWrite(c);
    if (c->readFunc2 != nullptr)
        return vectorWrite(c);
    return HTTPC_NO_UPLOAD_SOURCE;
}

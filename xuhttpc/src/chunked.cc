/*
 * chunked.cc - the chunked transfer coding. The decoder record exists for
 * every client; decoding and chunked uploads are not available yet, and
 * say so: a chunked response fails the request with XU_NOTSUPPORTED rather
 * than hand its framing over as data.
 */
#include "httpc.h"

ChunkDecoder *httpChunkDecoderCreate(XUPoolh pool)
{
    return static_cast<ChunkDecoder *>(xumAlloc(pool, sizeof(ChunkDecoder), XU_MEM_ZERO));
}

void httpChunkReadReset(ChunkDecoder *decoder)
{
    if (decoder == nullptr)
        return;
    decoder->state = 0;
    decoder->remaining = 0;
    decoder->more = 0;
}

XUStatus httpChunkRead(HttpClient *c, const uint8_t *, uint64_t)
{
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Chunked response bodies cannot be read");
    return XU_NOTSUPPORTED;
}

uint8_t httpChunkReadMore(HttpClient *c) { return c->session->chunkDecoder->more; }

XUStatus httpChunkWrite(HttpClient *c)
{
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Chunked request bodies cannot be sent");
    return XU_NOTSUPPORTED;
}

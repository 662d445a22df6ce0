/*
 * httpcbuffer.h - HttpcBuffer, the HTTP client's growable buffer in pool
 * memory: header texts, the read buffer, formatted header-list lines,
 * authentication values, trailers and step overflow bytes.
 *
 * Lengths and capacity count bytes; the text operations store XUChar units
 * (2 bytes each). Storage is capacity + 2 bytes, zero-filled when allocated,
 * and appends and clears keep the bytes after `used` zero, so XUChar text in
 * the buffer is NUL-terminated (not after httpcBufTranscode, where only
 * `used` marks the end). A failed append returns XU_NOMEM and leaves data,
 * used and capacity as they were.
 *
 * The record has the layout of the base library's gvBuf, so gvBufAppend and
 * gvPoolObjRelease work on it too.
 */
#ifndef HTTPC_BUFFER_H
#define HTTPC_BUFFER_H

#include <stdarg.h>

#include "gvbuffer.h"
#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HttpcBuffer {
    XUPoolh pool;      /* the record and its storage come from here */
    uint8_t *data;     /* NULL until the first growth */
    uint64_t used;     /* bytes in use */
    uint64_t capacity; /* bytes the growth rule counts with; storage is 2 more */
} HttpcBuffer;
XU_STATIC_ASSERT(sizeof(HttpcBuffer) == sizeof(gvBuf), "HttpcBuffer has gvBuf's layout");
XU_STATIC_ASSERT(offsetof(HttpcBuffer, data) == offsetof(gvBuf, data), "data as in gvBuf");
XU_STATIC_ASSERT(offsetof(HttpcBuffer, used) == offsetof(gvBuf, length), "used as in gvBuf");
XU_STATIC_ASSERT(offsetof(HttpcBuffer, capacity) == offsetof(gvBuf, capacity),
                 "capacity as in gvBuf");

/* The contents as XUChar text and its length in units. */
static inline XUChar *httpcBufText(const HttpcBuffer *b) { return (XUChar *)(void *)b->data; }
static inline uint64_t httpcBufUnits(const HttpcBuffer *b) { return b->used / 2; }

/* A new empty buffer (no storage), or NULL when the pool is exhausted. */
HttpcBuffer *httpcBufCreate(XUPoolh pool);
/* Release the storage, then the record; NULL is accepted. */
void httpcBufDestroy(HttpcBuffer *b);

/* Append count raw bytes / count XUChar units. */
XUStatus httpcBufAppend(HttpcBuffer *b, const void *bytes, uint64_t count);
XUStatus httpcBufAppendT(HttpcBuffer *b, const XUChar *text, uint64_t count);

/* Append the Base64 text (as XUChar units) of count bytes, or of count units
 * of an ISO-8859-1 XUChar text (XU_ARGERROR for a unit above U+00FF), or of
 * the UTF-8 form of count XUChar units. Nothing is appended when encoding
 * fails. */
XUStatus httpcBufAppendBase64(HttpcBuffer *b, const uint8_t *bytes, uint64_t count);
XUStatus httpcBufAppendBase64T(HttpcBuffer *b, const XUChar *text, int32_t count);
XUStatus httpcBufAppendBase64Utf8(HttpcBuffer *b, const XUChar *text, int32_t count);

/* Append text formatted by the kernel formatter (XUChar format; %s is
 * XUChar text, %hs narrow UTF-8). V takes a NUL-terminated format (NULL:
 * empty), NV one of formatLength units. A formatter failure is returned
 * unchanged; the units it reports as written stay in the buffer. */
XUStatus httpcBufAppendF(HttpcBuffer *b, const XUChar *format, ...);
XUStatus httpcBufAppendV(HttpcBuffer *b, const XUChar *format, va_list args);
XUStatus httpcBufAppendNV(HttpcBuffer *b, const XUChar *format, uint64_t formatLength,
                          va_list args);

/* Append the transcoder's output for inputBytes bytes of input; Transcode
 * first empties the buffer (without zeroing). A transcoder failure other
 * than a full output area is returned unchanged. */
XUStatus httpcBufAppendTranscoded(HttpcBuffer *b, XUTranscoder *tc, const void *input,
                                  uint64_t inputBytes);
XUStatus httpcBufTranscode(HttpcBuffer *b, XUTranscoder *tc, const void *input,
                           uint64_t inputBytes);

/* What the UTF-8 transcoders give for plain ASCII, without them: Narrow
 * appends count XUChar units as bytes, Widen empties the buffer (as
 * httpcBufTranscode, without zeroing) and stores count bytes as XUChar
 * units. Both answer XU_BADINPUT when a unit or byte is not ASCII, for the
 * caller to take the transcoder: Narrow then leaves the buffer as it was,
 * Widen empty. */
XUStatus httpcBufAppendNarrowAscii(HttpcBuffer *b, const XUChar *text, uint64_t count);
XUStatus httpcBufWidenAscii(HttpcBuffer *b, const uint8_t *bytes, uint64_t count);

/* Zero the bytes in use and set used to 0; the storage stays. Returns 0. */
XUStatus httpcBufClear(HttpcBuffer *b);
/* Move the contents into new storage of exactly capacity (+2) bytes.
 * XU_NOMEM on failure; XU_ARGERROR for a capacity below used. */
XUStatus httpcBufReserve(HttpcBuffer *b, uint64_t capacity);

#ifdef __cplusplus
}
#endif

#endif

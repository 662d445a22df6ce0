/*
 * xuoutstream.h - the transcoding output stream: an output object (the
 * kernel's XUOutput form, so journals can write to it) that converts the
 * XUChar text written to it into an encoding of the caller's choice and hands
 * it, in chunks, to the caller's sink.
 *
 * The stream lives in its own pool ("callback ioh") and, unless
 * XU_OUTSTREAM_NO_LOCK, serialises whole writes with a lock of that name:
 * the lock is held across every sink call of one write. The sink is called
 * with the stream's sink record; its status is ignored.
 */
#ifndef XUOUTSTREAM_H
#define XUOUTSTREAM_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the sink receives, one chunk at a time. */
typedef struct XUOutSinkRecord {
    void *sinkData;           /* the caller's pointer */
    const char *prefixFormat; /* format for the sink with XU_OUTSTREAM_PREFIX, else NULL */
    const void *chunkText;    /* the chunk: NUL-terminated bytes, or XUChar text passed through */
    size_t textBytes;         /* the chunk's length in bytes */
    XUStrSize unitsLeft;      /* units of this write still to come after the chunk */
    int messageType;          /* the write's message type (a journal's severity) */
} XUOutSinkRecord;

typedef XUStatus (*XUOutSinkFunc)(XUOutSinkRecord *record);

/* Creation flags. */
#define XU_OUTSTREAM_NO_OPTION 0x2 /* encoding 0 stays 0: the session option is not read */
#define XU_OUTSTREAM_NO_LOCK 0x4   /* the caller serialises writes */
#define XU_OUTSTREAM_PREFIX 0x10   /* the labels of types 2, 3, 4 become prefixFormat */

/* Bytes handed to the sink at most per call, and the units tried per chunk. */
#define XU_OUTSTREAM_AREA 16200
#define XU_OUTSTREAM_CHUNK 8100

typedef struct XUOutStream {
    XUOutput output;          /* destroy = outStreamDestroy, write = outStreamWrite */
    XUTranscoder *transcoder; /* XUChar -> encoding; NULL passes the text through */
    XUOutSinkRecord sink;
    int encoding;
    int flags;
    XUOutSinkFunc sinkFunc;
    XUPoolh pool; /* holds the stream */
    XULockh lock; /* NULL with XU_OUTSTREAM_NO_LOCK */
} XUOutStream;

/* encoding 0: the option "XUNLS.BRQ_SESSION_CEI", else 20 (UTF-8); below 0:
 * the text passes through. NULL when the kernel cannot give the pool or the
 * lock, or without a sink. */
XUOutStream *xuOutStreamCreate(void *sinkData, XUOutSinkFunc sink, int flags, int encoding);
/* The same with the arguments in the order some callers use. */
XUOutStream *xuTranscodeStreamCreate(XUOutSinkFunc sink, void *owner, int encoding, int flags);

/* Returns 0; a conversion the codec refuses (other than for damaged text)
 * ends the write with the codec's status. */
XUStatus outStreamWrite(XUOutput *stream, const XUChar *text, XUStrSize units, int messageType);
XUStatus outStreamDestroy(void *stream);

#ifdef __cplusplus
}
#endif

#endif

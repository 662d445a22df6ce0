/*
 * gvpooltext.h - text converted between encodings into a caller's pool, and
 * pooled copies and appends.
 *
 * The conversions use the kernel's codecs (kernel->transcoders): the session
 * pair, and the narrow codecs with their fallbacks. Results are blocks of the
 * caller's pool, always terminated (one NUL unit for XUChar text, one NUL
 * byte otherwise); the lengths stored exclude the terminator. The codec's
 * status is returned unchanged, XU_OUTFULL after the one retry included;
 * XU_BADINPUT and XU_TRUNCINPUT still hand back the converted text.
 * XU_NOMEM leaves *text NULL; XU_NOSERVICE means the kernel has no codec for
 * the conversion. Nothing is written through a NULL text.
 */
#ifndef GVPOOLTEXT_H
#define GVPOOLTEXT_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Session-encoded (or narrow) bytes to XUChar text. A source that converts
 * to nothing leaves *text as it was and stores 0 units. */
XUStatus xuSessionToT(XUPoolh pool, XUChar **text, size_t *units, const char *source, size_t bytes);
XUStatus xuNarrowToT(XUPoolh pool, XUChar **text, size_t *units, const char *source, size_t bytes);

/* XUChar text to session-encoded (or narrow) bytes; xuTToNarrow reads up to
 * the source's NUL when units is 0. */
XUStatus xuTToSession(XUPoolh pool, char **text, size_t *bytes, const XUChar *source, size_t units);
XUStatus xuTToNarrow(XUPoolh pool, char **text, size_t *bytes, const XUChar *source, size_t units);

/* Any pair of encodings through the language service (XU_NOSERVICE without
 * one, XU_NOTSUPPORTED for a pair it cannot convert). A result in XUChar
 * text (to = 25) ends with a single NUL byte: use the byte count. */
XUStatus xuTranscodeWith(XUPoolh pool, int from, int to, char **text, size_t *bytes,
                         const void *source, size_t sourceBytes);

/* Narrow text into out: *size is the room on entry and the bytes written on
 * return. One call of the narrow encoder: no terminator is added, and a
 * short room answers XU_OUTFULL with the whole characters that fit. */
XUStatus xuTToNarrowBuf(char *out, size_t *size, const XUChar *source, size_t units);

/* Replace *text with a pooled terminated copy of the source (the old block
 * is freed). A NULL source sets *text to NULL and the length to 0. */
XUStatus gvPoolStrTDup(XUPoolh pool, XUChar **text, size_t *units, const XUChar *source,
                       size_t sourceUnits);
XUStatus gvPoolStrDup(XUPoolh pool, char **text, size_t *bytes, const char *source,
                      size_t sourceBytes);

/* Append to a pooled terminated text (a NULL *text starts one). The old
 * length is *length when given and nonzero, else measured; a source length
 * of 0 means the source is terminated. Return the new text, or NULL with
 * *text untouched when the pool cannot give the block. */
char *gvPoolStrCat(XUPoolh pool, char **text, size_t *length, const char *source, size_t bytes);
XUChar *gvPoolStrTCat(XUPoolh pool, XUChar **text, size_t *units, const XUChar *source,
                      size_t sourceUnits);

/* Append count (its low 16 bits) terminated texts; NULL entries are skipped. */
char *gvPoolStrCatList(XUPoolh pool, char **text, size_t *length, int count, ...);

#ifdef __cplusplus
}
#endif

#endif

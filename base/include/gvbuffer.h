/*
 * gvbuffer.h - small shared routines: a byte buffer that grows in pool
 * memory, integer to hexadecimal text, percent-encoding and -decoding of URL
 * parts, a reentrant tokenizer, a joiner of counted XUChar texts into a
 * fixed field, and the generic in-place sort.
 */
#ifndef GVBUFFER_H
#define GVBUFFER_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------ growable buffer */

/* The record itself comes from its pool; data is NULL until the first
 * append, and its block has capacity + 4 zero-filled bytes. */
typedef struct gvBuf {
    XUPoolh pool;
    uint8_t *data;
    size_t length;   /* bytes in use */
    size_t capacity; /* bytes available */
} gvBuf;

/* A new, empty buffer record from pool; NULL when the pool fails. */
gvBuf *gvBufCreate(XUPoolh pool);
/* Append n bytes, growing when fewer than n + 8 bytes are free. XU_NOMEM
 * (the buffer unchanged) when the pool fails; XU_ARGERROR for a NULL buffer,
 * or NULL bytes with n > 0. */
XUStatus gvBufAppend(gvBuf *buf, const void *bytes, size_t n);
/* Free the data, then the record, through their pool. */
void gvPoolObjRelease(gvBuf *buf);

/* ------------------------------------------------------- hex and percent */

/* value in upper-case hexadecimal without leading zeros, NUL-terminated (at
 * most 9 bytes); *length gets the digit count. A negative value gives an
 * empty text and 0. Returns out. */
char *gvIntToHex(int value, char *out, int *length);

/*
 * Percent-encode length bytes into a new pool block (not NUL-terminated):
 * A-Z a-z 0-9 - . _ ~ and the extraCount bytes of extraKeep stay, every other
 * byte becomes "%" and two upper-case hexadecimal digits. XU_ARGERROR for a
 * NULL result pointer, pool or source (with length > 0), or a negative length;
 * XU_NOMEM when the pool fails (nothing is left allocated).
 */
XUStatus gvPercentEncode(XUPoolh pool, const unsigned char *source, int length,
                         const char *extraKeep, int extraCount, unsigned char **result,
                         int *resultLength);
/* Decode "%XX" escapes in place (two ASCII hexadecimal digits inside the
 * text); anything else stays. Returns the new length; a NUL follows the text
 * when it got shorter. A NULL text or negative length is returned as it is. */
int gvPercentDecode(char *text, int length);

/* ------------------------------------------------------------ tokens */

/* strtok_r: the next token of text (NULL: resume at *cursor), delimiters
 * skipped and the one ending the token overwritten with NUL; NULL at the end,
 * where *cursor becomes NULL. */
char *gvStrTok(char *text, const char *delimiters, char **cursor);

/*
 * Join count (const XUChar *text, XUStrSize length) pairs into out, with
 * separator between texts (0xFFFF: none). size >= 0: a field of size units,
 * filled up with U+0020; size < 0: room for -size - 1 units and a NUL.
 * Texts are cut at the room left. Returns the units written, separators
 * included. A negative length counts as 0, a NULL text as empty.
 */
size_t gvStrTJoin(XUChar *out, XUStrSize size, XUChar separator, size_t count, ...);

/* -------------------------------------------------------------- sort */

/* In-place quicksort of count elements of size bytes (not stable). An
 * ordered array costs count - 1 comparisons and no exchange. */
void gvSort(void *base, size_t count, size_t size, int (*compare)(const void *a, const void *b));

#ifdef __cplusplus
}
#endif

#endif

/*
 * gvtext.h - text and memory primitives of the base library, and the
 * modified UTF-8 conversions.
 *
 * Conventions of the whole family:
 * - Routines named gvStrT..., gvMemT... or with a T before their last word
 *   work on XUChar units and count in units; the others count bytes.
 * - Copy routines take the source first and the destination second.
 * - Searches return a signed 64-bit index, -1 for "not found".
 * - Three-way compares return -1, 0 or 1 from the first differing element,
 *   compared as unsigned values.
 * - A blank is U+0020 (the byte 0x20) unless a routine says otherwise.
 * - No routine writes a terminating NUL unless its comment says so.
 * - NULL pointers are accepted only where a comment says so.
 *
 * Nothing here keeps state, takes a lock or allocates, except gvPoolMemDup.
 * gvMemCpy, gvMemSet, gvMemSCpy, xuzsndx and gvStrTLen are bound by name
 * into generated modules: their names, argument orders and results are
 * fixed.
 */
#ifndef GVTEXT_H
#define GVTEXT_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------ length and copy */

/* Bytes before the NUL; 0 for NULL. */
size_t gvStrLen(const char *s);
/* Units before the NUL; 0 for NULL. */
size_t gvStrTLen(const XUChar *s);
/* Copy src with its NUL. A NULL src makes dst the empty string; a NULL dst
 * does nothing. dst has room for src and its NUL. */
void gvStrCpy(const char *src, char *dst);
void gvStrTCpy(const XUChar *src, XUChar *dst);
/* Copy len bytes in ascending address order. Where the areas overlap with
 * dst above src, the first (dst - src) bytes repeat through dst: callers
 * that need a move use gvMemSCpy. */
void gvMemCpy(const void *src, void *dst, size_t len);
/* Copy len bytes; correct for any overlap (a move). */
void gvMemSCpy(const void *src, void *dst, size_t len);
/* Write the low byte of value into len bytes. */
void gvMemSet(void *buf, int value, size_t len);
/* Write value into count units. */
void gvMemTSet(XUChar *buf, XUChar value, size_t count);
/* A new block of size bytes from the pool's memAlloc (flags 0) holding a
 * copy of src; NULL for a NULL src or pool or a failed allocation. */
void *gvPoolMemDup(const void *src, size_t size, XUPoolh pool);

/* -------------------------------------------------- compare and equality */

/* -1, 0 or 1 by the first differing byte; 0 for len 0. */
int gvMemCmp(const void *a, const void *b, size_t len);
/* -1, 0 or 1 by the first differing unit; 0 for count 0. */
int gvMemTCmp(const XUChar *a, const XUChar *b, size_t count);
/* NUL-terminated compares; a text that ends first is the smaller. */
int gvStrCmp(const char *a, const char *b);
int gvStrTCmp(const XUChar *a, const XUChar *b);
/* TRUE when the lengths and all units are equal; two empty texts are equal. */
XUBoolean gvStrTEq(const XUChar *a, size_t aLen, const XUChar *b, size_t bLen);
/* TRUE when every element equals value; TRUE for a length of 0. */
XUBoolean gvMemAllEq(uint8_t value, const void *buf, size_t len);
XUBoolean gvMemTAllEq(XUChar value, const XUChar *buf, size_t count);
/* 1 when any of the values is the missing value (top 16 bits all ones). */
int gvAnyMissing(const double *values, size_t count);

/* ---------------------------------------------------------------- search */

/* Index of the first byte equal to the low byte of value; -1 when there is
 * none, for a NULL buf or for len 0. */
int64_t gvMemChr(const void *buf, size_t len, int value);
/* Index of the first byte that differs from the low byte of value; -1 when
 * all are equal, for a NULL buf or for len 0. */
int64_t gvMemNotChr(const void *buf, size_t len, int value);
/* As gvMemNotChr, in units. */
int64_t gvMemTNotChr(const XUChar *buf, size_t count, XUChar value);
/* Index of the first unit equal to value; -1 when there is none, for a NULL
 * text or for a count of 0 or below. */
XUStrSize gvStrTChr(const XUChar *text, XUStrSize count, XUChar value);
/* The unit equal to value nearest before position index, searching
 * index-1 down to 1 (position 0 is never examined); NULL when none. */
const XUChar *gvStrTRChr(const XUChar *text, size_t index, XUChar value);
/* Index of the first occurrence of pattern in text; 0 for an empty pattern
 * (also in an empty text), -1 when absent. A negative patternLen means a
 * NUL-terminated pattern (NULL: empty). */
XUStrSize xuzsndx(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                  XUStrSize patternLen);

/* ------------------------------------------ case of bytes, trims, numbers */

/* In place over len bytes: only the 26 ASCII letters change case. */
void gvStrUpper(char *buf, size_t len);
void gvStrLower(char *buf, size_t len);
/* Trailing-blank modes of gvStrTTrimLen. Any mode other than 0 and 2
 * trims every white-space unit (gvIsSpaceT). */
#define GV_TRIM_BLANK 0 /* U+0020 only */
#define GV_TRIM_WHITE 1 /* the white-space list */
#define GV_TRIM_SEP 2   /* space, line and paragraph separators, no controls */
/* count less the trailing units that mode counts as blanks. */
size_t gvStrTTrimLen(const XUChar *text, size_t count, int mode);
/* count less the trailing U+0020 units. */
size_t gvStrTRTrim(const XUChar *text, size_t count);
/* The digits of value in base (above 16: 16; below 2: 10), without sign,
 * prefix or NUL. *digits (may be NULL) gets the digit count in every case.
 * XU_BUFTOOSMALL when they do not fit capacity; buf is then untouched
 * (buf may be NULL to ask for the count). 64 units always suffice. */
XUStatus gvUInt32ToTextT(uint32_t value, size_t base, XUBoolean upperDigits, XUChar *buf,
                         XUStrSize capacity, XUStrSize *digits);
XUStatus gvUInt64ToTextT(uint64_t value, size_t base, XUBoolean upperDigits, XUChar *buf,
                         XUStrSize capacity, XUStrSize *digits);
/* The decimal number at the start of a NUL-terminated text after leading
 * U+0020 units and one optional sign; 0 when there is none (or for NULL).
 * Wraps on overflow. */
int64_t gvStrTToInt(const XUChar *text);

/* ---------------------------------------------------- modified UTF-8 */

/* Flags of the modified UTF-8 conversions; other bits are ignored. */
#define GV_MUTF8_NULFORM 0x1u /* NUL travels as 0xC0 0x80; pairs always used */
#define GV_MUTF8_NOPAIRS 0x4u /* without NULFORM: no surrogate pairs at all */

/* Standard UTF-8 to the modified form, where a character above U+FFFF is
 * its surrogate pair, each half a three-byte sequence. Damaged input
 * becomes U+FFFD (XU_BADINPUT) and the conversion goes on. XU_OUTFULL when
 * the next character does not fit; nothing of it is written. *written
 * (may be NULL) always gets the bytes written. XU_ARGERROR for a NULL
 * buffer with a nonzero length. */
XUStatus gvUtf8ToModified(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                          size_t *written, unsigned flags);
/* The modified form back to standard UTF-8; the same statuses. */
XUStatus gvModifiedToUtf8(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                          size_t *written, unsigned flags);

#ifdef __cplusplus
}
#endif

#endif

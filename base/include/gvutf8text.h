/*
 * gvutf8text.h - UTF-8 case mapping and case-blind compares, and UTF-8
 * search and editing, over byte texts with a length.
 *
 * Conventions of the family:
 * - Lengths and offsets count bytes. Searches return a signed offset, -1 for
 *   none.
 * - Buffer routines return an XUStatus and report the bytes written also when
 *   they end with XU_OUTFULL (the next character did not fit). NULL output with a
 *   nonzero size, or a NULL text with a nonzero length, gives XU_ARGERROR.
 * - In-place routines keep the buffer's byte length: what a shorter result
 *   frees at the end becomes blanks (0x20).
 * - Character steps come from gvUtf8SeqLenTable, capped at the bytes left:
 *   nothing is read or written past the end of a buffer.
 * - Nothing allocates, locks or keeps state.
 *
 * Case mapping: bytes below 0x80 go through built-in ASCII tables. Other
 * characters ask the kernel's language service (xuKernel->nls) when there is
 * one, and the library's own UTF-16 tables (gvStrTLower / gvStrTUpper; code
 * points above U+FFFF unchanged) when there is none. Damaged UTF-8 passes
 * through unchanged; in compares it counts as U+FFFD.
 */
#ifndef GVUTF8TEXT_H
#define GVUTF8TEXT_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------- case mapping */

/*
 * In place over bytes: each character becomes its lower-/upper-case form,
 * the text keeps its byte length and the bytes freed by shorter forms become
 * blanks at the end. A form longer than the room it would take (its own
 * bytes plus those freed before it) is not written: that character stays as
 * it was. Use the buffer forms for such text.
 */
void gvUtf8LowerInPlace(uint8_t *text, size_t bytes);
void gvUtf8UpperInPlace(uint8_t *text, size_t bytes);

/*
 * Map src into dst. With dst NULL or dstBytes 0 only measure: *outBytes gets
 * the mapped length (XU_OK at once without outBytes). Otherwise write:
 * XU_OUTFULL at the first character whose form does not fit, nothing of it
 * written; *outBytes (may be NULL) gets the bytes written in every case.
 */
XUStatus gvUtf8Lower(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                     size_t *outBytes);
XUStatus gvUtf8Upper(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                     size_t *outBytes);

/*
 * As gvUtf8Lower / gvUtf8Upper, with the full (one-to-several) mappings of
 * the locale's code when the language service has special casing for it:
 * U+0130 lowers to i U+0307, U+00DF uppers to SS, and in Turkish i uppers to
 * U+0130 and I lowers to U+0131. A NULL locale maps without special casing
 * and answers XU_NOLOCALE in place of XU_OK.
 */
XUStatus gvUtf8LowerLocale(XUNlsLocale *locale, const uint8_t *src, size_t srcBytes,
                           uint8_t *dst, size_t dstBytes, size_t *outBytes);
XUStatus gvUtf8UpperLocale(XUNlsLocale *locale, const uint8_t *src, size_t srcBytes,
                           uint8_t *dst, size_t dstBytes, size_t *outBytes);

/* ------------------------------------------------------------ compares */

/*
 * Case-blind compare with the shorter text padded with blanks: 0 equal byte
 * for byte (trailing blanks aside), -1/1 equal but for case (the first case
 * difference decides), -2/2 different (by the lower-case forms). Characters
 * above U+FFFF all compare as U+FFFD when case is ignored: they tell apart
 * only through -1/1.
 */
int gvUtf8CaseCmp(const uint8_t *a, size_t aBytes, const uint8_t *b, size_t bBytes);

/* 1 when the texts are equal ignoring case, else 0. Trailing blanks count;
 * two empty texts are equal. */
int gvUtf8CaseEq(const uint8_t *a, size_t aBytes, const uint8_t *b, size_t bBytes);

/* -1, 0 or 1 by the first differing byte; with an equal common part the
 * shorter text sorts first. */
int gvMemCmpLen(const uint8_t *a, size_t aBytes, const uint8_t *b, size_t bBytes);

/* -------------------------------------------------------------- search */

/* Offset of the first occurrence of pat in text; 0 for an empty pattern;
 * -1 when absent. */
ptrdiff_t gvMemMem(const uint8_t *text, size_t textBytes, const uint8_t *pat, size_t patBytes);

/*
 * As gvMemMem, but a match may start only at the first occurrence of the
 * pattern's first byte or at a character boundary after it (stepping by
 * whole characters from there).
 */
ptrdiff_t gvUtf8Find(const uint8_t *text, size_t textBytes, const uint8_t *pat, size_t patBytes);

/*
 * Offset of the first character that is not ch (one UTF-8 character); -1
 * when every character is ch; 0 for a NULL or empty text (and for a NULL
 * ch). A character cut by the end of the text counts as different.
 */
ptrdiff_t gvUtf8NotChr(const uint8_t *text, size_t textBytes, const uint8_t *ch);

/* --------------------------------------------------------------- editing */

/* In place: drop every character of set from the text; returns the new
 * length. Multi-byte text characters outside the set are kept whole. */
size_t gvUtf8RemoveChars(uint8_t *text, size_t bytes, const uint8_t *set, size_t setBytes);

/*
 * In place: the text is quoted by its first character (the quote) and ends
 * in a closing quote; the text between them, with each doubled quote made
 * single, moves to the front. Returns the new length. A text no longer than
 * its quote character gives 0 and stays as it is.
 */
size_t gvUtf8Dequote(uint8_t *text, size_t bytes);

/*
 * The quote (one UTF-8 character), the text with each quote doubled, and the
 * closing quote into out. XU_OUTFULL when it does not fit; *outLen (may be
 * NULL) gets the bytes written in every case.
 */
XUStatus gvUtf8Quote(const uint8_t *text, size_t textBytes, uint8_t *out, size_t outBytes,
                     const uint8_t *quote, size_t *outLen);

/* In place: the characters in reverse order, each character's bytes kept in
 * order. */
void gvUtf8Reverse(uint8_t *text, size_t bytes);

/* Translate by bytes: only one-byte characters change (from[j] -> to[j]). */
#define GV_TRANSLATE_BYTES 0x100u

/*
 * Each character of the text that is the k-th character of from becomes the
 * k-th character of to (unchanged when to is shorter). With
 * GV_TRANSLATE_BYTES in flags, byte j of from becomes byte j of to and only
 * one-byte characters change. XU_OUTFULL when the result does not fit;
 * *outLen gets the bytes written in every case.
 */
XUStatus gvUtf8Translate(const uint8_t *text, size_t textBytes, uint8_t *out, size_t outBytes,
                         const uint8_t *to, size_t toBytes, const uint8_t *from, size_t fromBytes,
                         size_t *outLen, unsigned flags);

/*
 * Every occurrence of pat replaced by repl, scanning left to right without
 * overlap; an empty pattern copies the text. XU_OUTFULL when the result does
 * not fit (a replacement is then written as far as it fits); *outLen gets
 * the bytes written in every case.
 */
XUStatus gvUtf8ReplaceAll(const uint8_t *text, size_t textBytes, const uint8_t *repl,
                          size_t replBytes, const uint8_t *pat, size_t patBytes, uint8_t *out,
                          size_t outBytes, size_t *outLen);

#ifdef __cplusplus
}
#endif

#endif

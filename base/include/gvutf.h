/*
 * gvutf.h - UTF-8, UTF-16 and UTF-32 in the base library: the UTF-8 lead-byte
 * tables, one-character codecs, the callback transcoding drivers, whole-buffer
 * conversions with their measures and UTF-8 validation, and the UTF-8
 * character walking, validity, trim and padding routines.
 *
 * Conventions of the family:
 * - Byte texts are const uint8_t * plus a byte count; XUChar texts count
 *   16-bit units; UTF-32 texts count 32-bit code points. "NUL-terminated"
 *   routines never read past the terminating NUL.
 * - Routines that write into a caller's buffer return an XUStatus and report
 *   what they wrote also when they end with XU_OUTFULL (the next character
 *   did not fit: nothing of it is written).
 * - Damaged input becomes U+FFFD with XU_BADINPUT and the conversion goes on.
 * - Input and output buffers of one call never overlap, except where a
 *   routine says so.
 * - Nothing here allocates, locks or keeps state: every routine is reentrant.
 *
 * Two strictness levels live side by side, on purpose:
 * - The one-character codecs (gvUtf8Decode, gvUtf8ToUtf16Char) judge a
 *   sequence by its lead byte alone. Overlong three- and four-byte forms,
 *   encoded surrogates and lead 0xF4 values up to 0x13FFFF decode without
 *   complaint, so text made by older writers round-trips through
 *   gvUtf8Decode and gvUtf8Encode unchanged.
 * - The whole-buffer conversions, their measures and gvUtf8Validate follow
 *   the Unicode definition of well-formed UTF-8: each maximal ill-formed
 *   subpart becomes one U+FFFD. Check text from outside with these (or with
 *   gvUtf8CharCheck for one character).
 */
#ifndef GVUTF_H
#define GVUTF_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------- lead-byte tables */

/* Sequence length by lead byte: 1 for 0x00-0xBF, 2 for 0xC0-0xDF,
 * 3 for 0xE0-0xEF, 4 for 0xF0-0xF7, 5 for 0xF8-0xFB, 6 for 0xFC-0xFF.
 * Lengths 5 and 6 only let the walking routines step over invalid leads. */
extern const uint8_t gvUtf8SeqLenTable[256];
/* 1 for a byte that may start a character (0x00-0x7F, 0xC2-0xF4), else 0. */
extern const uint8_t gvUtf8LeadValidTable[256];
/* 1 for a continuation byte (0x80-0xBF), else 0. */
extern const uint8_t gvUtf8ContTable[256];
/* Payload bits of a lead byte, indexed by sequence length 0-6. */
extern const uint8_t gvUtf8PayloadMask[7];

/* ------------------------------------------------ one-character codecs */

/* Routine shapes the drivers take. */
typedef XUStatus (*GVUtfDecoder)(const uint8_t *in, size_t inBytes, uint32_t *codePoint,
                                 size_t *usedBytes);
typedef XUStatus (*GVUtfEncoder)(uint32_t codePoint, uint8_t *out, size_t outBytes,
                                 size_t *writtenBytes);

/*
 * Decode the character at in (inBytes at least 1), judged by its lead byte.
 * XU_OK: the value (overlong 3/4-byte forms, surrogates and values up to
 * 0x13FFFF included) and its sequence length. XU_BADINPUT: an invalid lead
 * (0x80-0xC1, 0xF5-0xFF); U+FFFD, using the lead plus the continuation bytes
 * that directly follow it, at most sequence length - 1. XU_TRUNCINPUT: the
 * input ends inside the character; U+FFFD, using every byte. With inBytes 0:
 * XU_TRUNCINPUT, U+FFFD, 0 bytes used.
 */
XUStatus gvUtf8Decode(const uint8_t *in, size_t inBytes, uint32_t *codePoint, size_t *usedBytes);

/*
 * Encode codePoint in 1 to 4 bytes. Surrogates and values from 0x110000 to
 * 0x1FFFFF get the same bit layout without a check; a value of 0x200000 or
 * more has no UTF-8 form and is written as U+FFFD with XU_BADINPUT.
 * XU_OUTFULL with 0 written and out untouched when outBytes is too small.
 */
XUStatus gvUtf8Encode(uint32_t codePoint, uint8_t *out, size_t outBytes, size_t *writtenBytes);

/*
 * Decode the character at in to one unit, or a surrogate pair for a value
 * above U+FFFF; out must have room for two units. Reports bytes consumed.
 * As gvUtf8Decode, except that a truncated sequence (every remaining byte
 * used) and a value above U+10FFFF (4 bytes used) give 0xFFFD with
 * XU_BADINPUT.
 */
XUStatus gvUtf8ToUtf16Char(const uint8_t *in, size_t inBytes, XUChar out[2], size_t *usedBytes);

/* Encode one unit in 1 to 3 bytes; a surrogate unit is encoded alone in 3.
 * XU_OUTFULL with 0 written when outBytes is too small. */
XUStatus gvUtf16CharToUtf8(XUChar unit, uint8_t *out, size_t outBytes, size_t *writtenBytes);

/*
 * UTF-8 byte length of a UTF-16 text: 1, 2 or 3 per unit, 4 for a high
 * surrogate followed by a low one (both consumed); an unpaired surrogate
 * counts 3. This is exactly what gvUtf16ToUtf8 writes for the text.
 */
size_t gvUtf8LenOfUtf16(const XUChar *text, size_t units);

/* The identity transcoder: copies min(srcBytes, dstBytes) bytes (the
 * buffers may overlap), XU_OUTFULL when the source was longer. */
XUStatus gvByteCopyCodec(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes,
                         size_t *writtenBytes);

/*
 * Decode a byte text into 32-bit slots, one character per slot, through
 * decoder and slotEncoder. Stops at the first callback that fails (nothing of
 * that character is stored), when the slots run out, or at the end of the
 * input. producedBytes (may be NULL) receives 4 x the slots filled. The
 * number of bytes consumed is not reported.
 */
XUStatus gvTranscodeChunksIn(const uint8_t *src, size_t srcBytes, uint32_t *slots, size_t slotBytes,
                             size_t *producedBytes, GVUtfDecoder decoder, GVUtfEncoder slotEncoder);

/*
 * Encode 32-bit slots into a byte text through slotDecoder (status ignored)
 * and encoder. Stops at the first encoder failure (for example XU_OUTFULL,
 * the character left out), when the slots end, or when the destination is
 * exactly full (XU_OK). writtenBytes may be NULL.
 */
XUStatus gvTranscodeChunksOut(const uint32_t *slots, size_t slotBytes, uint8_t *dst, size_t dstBytes,
                              size_t *writtenBytes, GVUtfEncoder encoder, GVUtfDecoder slotDecoder);

/* ---------------------------------------- whole-buffer UTF conversions */
/*
 * Common contract of the conversions below:
 * - read and written (each may be NULL) receive the input consumed and the
 *   output written, in the routine's own units, also with XU_OUTFULL.
 * - Each maximal ill-formed subpart of the input becomes one U+FFFD and the
 *   conversion goes on. Ill-formed: in UTF-8 anything outside the Unicode
 *   definition (overlong forms, encoded surrogates, values above U+10FFFF,
 *   stray or missing continuation bytes); in UTF-16 an unpaired surrogate;
 *   in UTF-32 a surrogate or a value above U+10FFFF.
 * - Status, first match wins: XU_OUTFULL when the output filled before the
 *   input ended (the call converted whole characters up to read; call again
 *   from there); XU_TRUNCINPUT when the input ends inside a character (it was
 *   replaced too); XU_BADINPUT when anything else was replaced; XU_OK.
 * - Nothing is written past the reported output count.
 */
XUStatus gvUtf8ToUtf16(const uint8_t *src, size_t srcBytes, XUChar *dst, size_t dstUnits,
                       size_t *readBytes, size_t *writtenUnits);
XUStatus gvUtf16ToUtf8(const XUChar *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                       size_t *readUnits, size_t *writtenBytes);
XUStatus gvUtf8ToUtf32(const uint8_t *src, size_t srcBytes, uint32_t *dst, size_t dstUnits,
                       size_t *readBytes, size_t *writtenUnits);
XUStatus gvUtf32ToUtf8(const uint32_t *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                       size_t *readUnits, size_t *writtenBytes);
XUStatus gvUtf16ToUtf32(const XUChar *src, size_t srcUnits, uint32_t *dst, size_t dstUnits,
                        size_t *readUnits, size_t *writtenUnits);
XUStatus gvUtf32ToUtf16(const uint32_t *src, size_t srcUnits, XUChar *dst, size_t dstUnits,
                        size_t *readUnits, size_t *writtenUnits);

/* UTF-16 units that gvUtf8ToUtf16 writes for the text given unlimited room
 * (so also the code points of gvUtf8ToUtf32, plus one per pair). */
size_t gvUtf16LenOfUtf8(const uint8_t *src, size_t srcBytes);

/*
 * Check a byte text against the Unicode definition of UTF-8.
 * XU_OK: validBytes = srcBytes. XU_BADINPUT: validBytes = offset of the first
 * ill-formed sequence. XU_TRUNCINPUT: well formed except that the text ends
 * inside a character; validBytes = offset of that character. validBytes may
 * be NULL.
 */
XUStatus gvUtf8Validate(const uint8_t *src, size_t srcBytes, size_t *validBytes);

/*
 * The encoder and decoder shapes over a 4-byte slot holding a code point in
 * native byte order, for the drivers. The slot decoder gives U+FFFD with
 * XU_BADINPUT for a surrogate or a value above U+10FFFF (4 bytes used) and
 * with XU_TRUNCINPUT for fewer than 4 bytes (all used). The slot encoder
 * stores any value; XU_OUTFULL below 4 bytes of room.
 */
XUStatus gvUtf32SlotDecode(const uint8_t *in, size_t inBytes, uint32_t *codePoint, size_t *usedBytes);
XUStatus gvUtf32SlotEncode(uint32_t codePoint, uint8_t *out, size_t outBytes, size_t *writtenBytes);

/* ------------------------------------------ UTF-8 character walking */
/*
 * Two walks recur. Table stepping: a character is as long as its lead byte's
 * sequence length, the following bytes unseen. Synchronising walk: a
 * character is its first byte plus the continuation bytes directly after it,
 * at most sequence length - 1; any other byte starts the next character.
 */

/* Sequence length of the byte at p (table). */
size_t gvUtf8SeqLen(const uint8_t *p);
/* Characters of a NUL-terminated text by table stepping; 0 for NULL. */
size_t gvUtf8CharCount(const uint8_t *text);
/* Characters in bytes by table stepping; the last step may overshoot. */
size_t gvUtf8CharCountN(const uint8_t *text, size_t bytes);
/* Characters in bytes by the synchronising walk. */
size_t gvUtf8CharCountSync(const uint8_t *text, size_t bytes);
/* Bytes taken by the first chars characters (synchronising walk); the
 * caller ensures the text holds that many. */
size_t gvUtf8CharsToBytes(const uint8_t *text, size_t chars);
/* Characters and bytes of a NUL-terminated text (synchronising walk); either
 * output may be NULL; nothing is stored for a NULL text. */
void gvUtf8MeasureSync(const uint8_t *text, size_t *chars, size_t *bytes);
/* Just after the character at p (synchronising walk). */
const uint8_t *gvUtf8NextChar(const uint8_t *p);

/*
 * Bytes of the character at p (synchronising walk). *ok (may be NULL) = 1
 * when the lead is valid and all its continuation bytes are present; the
 * second byte's range is not checked.
 */
size_t gvUtf8CharValid(const uint8_t *p, char *ok);
/*
 * As gvUtf8CharValid, and also: after 0xE0 the second byte is 0xA0-0xBF,
 * after 0xED 0x80-0x9F, after 0xF0 0x90-0xBF. No other range rule applies
 * (lead 0xF4 with 0x90 or more passes: use gvUtf8Validate to exclude it).
 */
size_t gvUtf8CharCheck(const uint8_t *p, int *ok);

/* -------------------------------------------------- trims and padding */

/* Byte length of a NUL-terminated text up to the end of its last whole
 * character; 0 for NULL or when the last character has an invalid lead. */
size_t gvUtf8LenWhole(const uint8_t *text);
/* bytes cut back to the end of the last whole character; surplus
 * continuation bytes after it are dropped; 0 for an invalid lead there. */
size_t gvUtf8TrimPartial(const uint8_t *text, size_t bytes);

#define GV_TRIM_BLANKS 0      /* 0x20 only */
#define GV_TRIM_SPACES 2      /* the Unicode space separators, U+2028 and U+2029 */
#define GV_TRIM_WHITESPACE 1  /* any other mode: those plus U+0009-U+000D and U+0085 */

/* Byte length of text without the trailing blanks that mode selects. */
size_t gvUtf8TrimLen(const uint8_t *text, size_t bytes, int mode);

/*
 * Place src in a fixed field of dstBytes: the whole characters that fit are
 * copied (the buffers may overlap) and the rest is filled with 0x20. A NULL
 * src gives an all-blank field. Returns the text bytes copied.
 */
size_t gvUtf8PadCopy(const uint8_t *src, size_t srcBytes, uint8_t *dst, size_t dstBytes);

/*
 * Justify the text of a blank-padded field of width bytes in place: align
 * 'L', 'R', 'C' (an odd blank goes to the right) or 'N' (only measure), in
 * either case. textLen and textStart (may be NULL) receive the text's length
 * and new offset. An all-blank field gives 0, 0 and XU_OK whatever the
 * letter; an unknown letter XU_BADALIGN with the field unchanged.
 */
XUStatus gvStrJustify(uint8_t *field, int width, char align, size_t *textLen, size_t *textStart);

/* ------------------------------------------------------- class test */

/* A character-class test of one XUChar unit (the gvIs...T family). */
typedef XUBoolean (*GVUnitPredicate)(XUChar unit);

/*
 * The predicate applied to the character at p, decoded by gvUtf8ToUtf16Char
 * (a malformed character is tested as 0xFFFD); 0 without calling it for a
 * lead byte of sequence length above 3. The character must lie whole inside
 * the text.
 */
XUBoolean gvUtf8ClassApply(const uint8_t *p, GVUnitPredicate predicate);

#ifdef __cplusplus
}
#endif

#endif

/*
 * base64.h - Base64 (RFC 4648 section 4, "=" padding, no line breaks) over
 * XUChar text, for credentials and security tokens in authentication headers.
 *
 * Output: when *out is NULL on entry the routine allocates the output from
 * pool (the caller frees it there) and terminates it (a NUL unit after the
 * text, a NUL byte after decoded bytes); otherwise it writes into the
 * caller's buffer, unterminated, which must hold
 *   encoders: 4 * ((count + 2) / 3) units,
 *   decoder:  count / 4 * 3 bytes.
 * Lengths come back without the terminator.
 */
#ifndef HTTPC_BASE64_H
#define HTTPC_BASE64_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Units the encoding of count bytes takes (without a terminator). */
#define HTTPC_BASE64_UNITS(count) (4 * (((uint64_t)(count) + 2) / 3))

/* The Base64 text of count bytes. XU_NOMEM when the output cannot be
 * allocated; XU_ARGERROR when the text would not fit an i32 length or a
 * needed pointer is NULL. */
XUStatus httpcBase64Encode(XUPoolh pool, const uint8_t *bytes, uint64_t count, XUChar **out,
                           int32_t *outLength);

/* The Base64 text of count units of an ISO-8859-1 text held in XUChar units,
 * one byte per unit. A unit above U+00FF cannot be one byte: XU_ARGERROR,
 * nothing written or allocated, rather than sending a different text. */
XUStatus httpcBase64EncodeT(XUPoolh pool, const XUChar *text, int32_t count, XUChar **out,
                            int32_t *outLength);

/* The Base64 text of the UTF-8 form of count XUChar units (credentials of
 * the Basic scheme). An unpaired surrogate becomes U+FFFD. */
XUStatus httpcBase64EncodeUtf8(XUPoolh pool, const XUChar *text, int32_t count, XUChar **out,
                               int32_t *outLength);

/* The bytes of a Base64 text of count units; each unit is classified by its
 * low 8 bits. XU_ARGERROR for an invalid unit, bad padding, text after the
 * padding or a count that is not a multiple of 4: an output the routine
 * allocated is freed (*out NULL, *outLength 0); a caller's buffer may hold
 * part of the bytes and *outLength is left alone. */
XUStatus httpcBase64Decode(XUPoolh pool, const XUChar *text, int32_t count, uint8_t **out,
                           uint64_t *outLength);

#ifdef __cplusplus
}
#endif

#endif

/*
 * convert.h - the conversion engine shared by transcoders and pipelines.
 *
 * A conversion runs in two stages through the Unicode library: the source
 * bytes are decoded to UTF-16, then encoded to the target (XUChar text is
 * itself decoded and encoded as UTF-16LE, so invalid surrogates are caught
 * like any other invalid input). Every output byte remembers the input
 * offset of the character it came from, which lets callers cut the output
 * at a character boundary and say how much input that output used.
 */
#ifndef XUKERNEL_NLS_CONVERT_H
#define XUKERNEL_NLS_CONVERT_H

#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <vector>

#include "nls/nls_internal.h"

namespace xuk::nls {

struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

/* A converter for an encoding id, set up to replace what it cannot convert
 * (decoding: U+FFFD; encoding: U+FFFD when the target has it, else '?'). */
Converter openConverter(NLScei id);
/* A copy of a converter with its state. */
Converter cloneConverter(UConverter *c);

struct ConversionResult {
    std::string out;            /* output bytes */
    std::vector<int32_t> from;  /* per output byte: input offset of its character, -1 if
                                   the character began in an earlier call */
    bool replaced = false;      /* invalid or unmappable input was replaced */
    size_t truncated = 0;       /* bytes of a partial character at the end (flush only) */
    UErrorCode error = U_ZERO_ERROR;
};

/* Convert in[0..n) with the converters' current state. flush ends the text:
 * a partial character at the end is left out and counted in `truncated`
 * instead of being kept for the next call. */
void convert(UConverter *dec, UConverter *enc, const char *in, size_t n, bool flush,
             ConversionResult &r);

/* The largest prefix of r.out of at most room bytes that ends between two
 * characters. */
size_t cutAtCharacter(const ConversionResult &r, size_t room);
/* The input bytes used by the first k output bytes (k at a character
 * boundary); n is the input length. */
size_t inputUsed(const ConversionResult &r, size_t k, size_t n);

/* The largest input one call takes (offsets are 32-bit). */
constexpr size_t kMaxInput = 0x7fffffff;

} // namespace xuk::nls

#endif

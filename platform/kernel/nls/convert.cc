/*
 * convert.cc - the two-stage conversion engine (see convert.h).
 */
#include "nls/convert.h"

#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

namespace xuk::nls {

namespace {

// Converts text by decoding input bytes to a UTF-16 pivot and encoding the pivot to the target,
// keeping an origin offset at each stage. convert() installs the two error callbacks, which record
// replacements and cut-off characters in a state local to that call, then runs both stages and
// joins their offsets into one map from output byte to input byte. cutAtCharacter and inputUsed
// work from that map afterwards. The converters keep their own state between calls, so a character
// may begin in one call and end in the next.
struct CallbackState {
    bool replaced = false;
    size_t truncated = 0;
};

void U_CALLCONV onDecodeError(const void *context, UConverterToUnicodeArgs *args,
                              const char *, int32_t length, UConverterCallbackReason reason,
                              UErrorCode *err)
{
    // Must return before the context is used: convert() leaves the callback installed with the
    // address of its local state, which no longer exists when the converter is later reset, cloned
    // or closed.
    if (reason > UCNV_IRREGULAR)
        return; /* reset, close, clone */
    auto *cs = static_cast<CallbackState *>(const_cast<void *>(context));
    if (*err == U_TRUNCATED_CHAR_FOUND) {
        /* only at the end of a flushed text: leave the partial character out */
        cs->truncated += static_cast<size_t>(length);
        *err = U_ZERO_ERROR;
        return;
    }
    cs->replaced = true;
    *err = U_ZERO_ERROR;
    static const UChar kReplacement = 0xFFFD;
    // If the target is full, the library keeps the unit and reports an overflow, which makes
    // decodeRange grow the pivot and go on.
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

void U_CALLCONV onEncodeError(const void *context, UConverterFromUnicodeArgs *args,
                              const UChar *units, int32_t length, UChar32 cp,
                              UConverterCallbackReason reason, UErrorCode *err)
{
    if (reason > UCNV_IRREGULAR)
        return;
    auto *cs = static_cast<CallbackState *>(const_cast<void *>(context));
    if (*err == U_TRUNCATED_CHAR_FOUND) {
        // Here length counts UTF-16 units while truncated counts bytes, so a lone lead surrogate
        // adds 2.
        cs->truncated += static_cast<size_t>(length) * 2;
        *err = U_ZERO_ERROR;
        return;
    }
    cs->replaced = true;
    // With a null context the library's callback writes the substitution string chosen in
    // openConverter and clears the error.
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, cp, reason, err);
}

/* Offsets of one call count from the source position at its start. */
void rebase(std::vector<int32_t> &offsets, size_t first, size_t last, ptrdiff_t base)
{
    // With base 10, offsets 0, 0, 3 become 10, 10, 13. Negative ones mean "no source position" and
    // stay as they are.
    for (size_t i = first; i < last; ++i)
        if (offsets[i] >= 0)
            offsets[i] += static_cast<int32_t>(base);
}

// Both vectors have the same size and are scratch space beyond used, so read no further than used.
struct Pivot {
    std::vector<UChar> units;
    std::vector<int32_t> from; /* input offset per unit */
    size_t used = 0;
};

/* Decode in[begin..begin+count), appending to the pivot. */
bool decodeRange(UConverter *dec, const char *in, size_t begin, size_t count, bool flush,
                 Pivot &pv, UErrorCode &error)
{
    if (pv.units.size() < pv.used + count + 16) {
        pv.units.resize(pv.used + count + 16);
        pv.from.resize(pv.units.size());
    }
    const char *src = in + begin;
    const char *srcLimit = src + count;
    for (;;) {
        UChar *start = pv.units.data() + pv.used;
        UChar *t = start;
        // Taken before the call, because the library advances src and counts its offsets from
        // where src stood.
        ptrdiff_t base = src - in;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(dec, &t, pv.units.data() + pv.units.size(), &src, srcLimit,
                       pv.from.data() + pv.used, flush, &e);
        size_t produced = static_cast<size_t>(t - start);
        rebase(pv.from, pv.used, pv.used + produced, base);
        pv.used += produced;
        // Not a failure: src already stands after the consumed input and the converter holds the
        // units that did not fit. The next round recomputes its pointers, since the resize may
        // move the buffers.
        if (e == U_BUFFER_OVERFLOW_ERROR) {
            pv.units.resize(pv.units.size() * 2);
            pv.from.resize(pv.units.size());
            continue;
        }
        if (U_FAILURE(e)) {
            error = e;
            return false;
        }
        return true;
    }
}

size_t pendingBytes(UConverter *dec)
{
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_toUCountPending(dec, &e);
    return U_SUCCESS(e) && n > 0 ? static_cast<size_t>(n) : 0;
}

bool decode(UConverter *dec, const char *in, size_t n, bool flush, Pivot &pv, UErrorCode &error)
{
    /* A character begun in an earlier call is completed one byte at a time:
     * the library's offsets are not reliable for the call that completes it.
     * Its own units belong to no offset of this call; anything the same byte
     * produced after it (the byte after a damaged sequence) to that byte. */
    size_t start = 0;
    while (start < n && pendingBytes(dec) > 0) {
        size_t before = pv.used;
        // Flush goes with the last input byte alone; given earlier, it would end the text in the
        // middle of the character.
        if (!decodeRange(dec, in, start, 1, flush && start + 1 == n, pv, error))
            return false;
        // first ends up just past the completed character. With E2 82 pending, byte AC yields
        // U+20AC with offset -1. If byte 41 comes instead, the replacement gets -1 and 'A' gets
        // offset 0.
        size_t first = before + 1;
        if (first < pv.used && U16_IS_LEAD(pv.units[before]) && U16_IS_TRAIL(pv.units[first]))
            ++first;
        for (size_t i = before; i < pv.used; ++i)
            pv.from[i] = i < first ? -1 : static_cast<int32_t>(start);
        ++start;
    }
    // Runs even when no bytes are left, so that a flush with empty input still reports a character
    // pending from an earlier call.
    if (!decodeRange(dec, in, start, n - start, flush, pv, error))
        return false;
    /* One code point, one input offset: a pair's trail follows its lead. */
    for (size_t i = 1; i < pv.used; ++i)
        if (U16_IS_TRAIL(pv.units[i]) && U16_IS_LEAD(pv.units[i - 1]))
            pv.from[i] = pv.from[i - 1];
    return true;
}

bool encode(UConverter *enc, const std::vector<UChar> &pivot, size_t units, bool flush,
            std::string &out, std::vector<int32_t> &from, UErrorCode &error)
{
    // A first estimate: 10 units at 3 bytes each give 46. Output beyond it, such as escape
    // sequences, is handled by the doubling below.
    size_t cap = units * static_cast<size_t>(ucnv_getMaxCharSize(enc)) + 16;
    out.resize(cap);
    from.resize(cap);
    size_t used = 0;
    const UChar *src = pivot.data();
    const UChar *srcLimit = pivot.data() + units;
    for (;;) {
        char *start = out.data() + used;
        char *t = start;
        ptrdiff_t base = src - pivot.data();
        UErrorCode e = U_ZERO_ERROR;
        ucnv_fromUnicode(enc, &t, out.data() + out.size(), &src, srcLimit, from.data() + used,
                         flush, &e);
        size_t produced = static_cast<size_t>(t - start);
        rebase(from, used, used + produced, base);
        used += produced;
        if (e == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            from.resize(out.size());
            continue;
        }
        if (U_FAILURE(e)) {
            error = e;
            return false;
        }
        break;
    }
    // Drop the unused tail, since callers take the size of out as the output length. The error
    // return above skips this, so test error before using out.
    out.resize(used);
    from.resize(used);
    return true;
}

} // namespace

// The result is empty when the id has no converter name or the library cannot open it.
Converter openConverter(NLScei id)
{
    const char *name = converterName(id);
    if (name == nullptr)
        return {};
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &err));
    if (U_FAILURE(err))
        return {};
    static const UChar kReplacement[] = {0xFFFD};
    static const UChar kQuestion[] = {u'?'};
    err = U_ZERO_ERROR;
    ucnv_setSubstString(c.get(), kReplacement, 1, &err);
    if (U_FAILURE(err)) {
        // Library calls do nothing when entered with a failed status, so it is cleared before
        // trying '?'.
        err = U_ZERO_ERROR;
        ucnv_setSubstString(c.get(), kQuestion, 1, &err);
    }
    return c;
}

// The copy also carries the callbacks and context pointer of the original; convert() replaces them
// before it converts.
Converter cloneConverter(UConverter *c)
{
    UErrorCode err = U_ZERO_ERROR;
    Converter copy(ucnv_clone(c, &err));
    if (U_FAILURE(err))
        return {};
    return copy;
}

void convert(UConverter *dec, UConverter *enc, const char *in, size_t n, bool flush,
             ConversionResult &r)
{
    static const char kEmpty = 0;
    if (in == nullptr)
        in = &kEmpty;
    r = ConversionResult{};
    CallbackState cs;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(dec, onDecodeError, &cs, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(enc, onEncodeError, &cs, nullptr, nullptr, &err);
    if (U_FAILURE(err)) {
        r.error = err;
        return;
    }
    Pivot pv;
    if (!decode(dec, in, n, flush, pv, r.error))
        return;
    std::vector<int32_t> outFrom;
    if (!encode(enc, pv.units, pv.used, flush, r.out, outFrom, r.error))
        return;
    r.from.resize(outFrom.size());
    // Joins the two maps. UTF-8 input C3 A9 61 gives units with offsets 0 and 2; as UTF-16LE their
    // four bytes come from units 0, 0, 1, 1, so r.from becomes 0, 0, 2, 2.
    for (size_t i = 0; i < outFrom.size(); ++i) {
        int32_t o = outFrom[i];
        r.from[i] = (o >= 0 && static_cast<size_t>(o) < pv.used) ? pv.from[o] : -1;
    }
    r.replaced = cs.replaced;
    r.truncated = cs.truncated;
}

size_t cutAtCharacter(const ConversionResult &r, size_t room)
{
    size_t n = r.out.size();
    if (n <= room)
        return n;
    size_t k = room;
    // Equal neighbouring offsets mean one character. With offsets 0, 0, 2, 2 and room 3, k steps
    // back to 2; with room 1 it reaches 0, as the first character does not fit.
    while (k > 0 && r.from[k] == r.from[k - 1])
        --k;
    return k;
}

size_t inputUsed(const ConversionResult &r, size_t k, size_t n)
{
    // All output was taken, so the whole input is used except a partial character left out at the
    // end.
    if (k >= r.out.size())
        return n - r.truncated;
    // Otherwise the input used ends where the first character not taken begins. Offset -1 means
    // that character began in an earlier call, so no input of this call counts as used.
    int32_t f = r.from[k];
    return f >= 0 ? static_cast<size_t>(f) : 0;
}

} // namespace xuk::nls

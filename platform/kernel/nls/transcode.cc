/*
 * transcode.cc - transcoders (one whole text per call) and the service's
 * transcoding slots: the factories, "is a transcoding needed", measuring,
 * narrow text and encoding names.
 *
 * A transcoder keeps one converter per side as a prototype and converts on
 * copies of them, so the kernel's shared transcoders serve every thread at
 * once without a lock. Plain ASCII text between XUChar units and an
 * ASCII-compatible encoding is copied without the converters, with the same
 * results.
 */
#include <cstring>
#include <emmintrin.h>
#include <new>

#include "nls/convert.h"
#include "gvnothrow.hh"

namespace xuk::nls {

namespace {

const char kTranscoderTypeName[] = "XUTranscoder";

/* Pairs whose ASCII text maps unit for unit: such text is copied without
 * the converters, with the results they would give. */
enum class AsciiCopy { None, Narrow, Widen };

struct TranscoderObject {
    XUTranscoder pub; /* first: handed out */
    Converter decoder;
    Converter encoder;
    AsciiCopy ascii = AsciiCopy::None;
};

bool asciiCompatible(NLScei id)
{
    id = canonicalEncoding(id);
    return id == NLSCEI_UTF8 || id == NLSCEI_ASCII || id == NLSCEI_LATIN1;
}

AsciiCopy asciiCopyOf(NLScei from, NLScei to)
{
    if (canonicalEncoding(from) == NLSCEI_UTF16 && asciiCompatible(to))
        return AsciiCopy::Narrow;
    if (asciiCompatible(from) && canonicalEncoding(to) == NLSCEI_UTF16)
        return AsciiCopy::Widen;
    return AsciiCopy::None;
}

/* The output size of an input the ASCII copy takes, or false when the input
 * has a unit or byte outside ASCII (or half a unit) and takes the converters.
 * One unit or byte per step: the text was usually just written that way,
 * and wider reads of it would wait for those writes. */
bool asciiOutput(const TranscoderObject *t, const void *in, size_t inBytes, size_t *outBytes)
{
    const auto *b = static_cast<const unsigned char *>(in);
    if (t->ascii == AsciiCopy::Narrow) {
        if (inBytes % sizeof(XUChar) != 0)
            return false;
        for (size_t i = 0; i < inBytes; i += 2) {
            uint16_t unit;
            std::memcpy(&unit, b + i, 2);
            if (unit >= 0x80)
                return false;
        }
        *outBytes = inBytes / 2;
        return true;
    }
    if (t->ascii == AsciiCopy::Widen) {
        for (size_t i = 0; i < inBytes; ++i)
            if (b[i] >= 0x80)
                return false;
        *outBytes = inBytes * 2;
        return true;
    }
    return false;
}

/* Copy an ASCII input while checking it: its output size in *total, the
 * bytes written (at most room, whole units) in *k. False when the input is
 * not ASCII: what was written by then is the start of what the converters
 * write there too. */
bool asciiTranscode(const TranscoderObject *t, const void *in, size_t inBytes, void *out,
                    size_t room, size_t *total, size_t *k)
{
    const auto *b = static_cast<const unsigned char *>(in);
    auto *o = static_cast<unsigned char *>(out);
    if (t->ascii == AsciiCopy::Narrow) {
        if (inBytes % sizeof(XUChar) != 0)
            return false;
        const size_t n = inBytes / 2;
        const size_t fit = n <= room ? n : room;
        size_t i = 0;
        /* eight units a step: all below 0x80, packed to bytes */
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xff80));
        for (; i + 8 <= fit; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 2 * i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) !=
                0xffff)
                return false;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(v, v));
        }
        for (; i < fit; ++i) {
            uint16_t unit;
            std::memcpy(&unit, b + 2 * i, 2);
            if (unit >= 0x80)
                return false;
            o[i] = static_cast<unsigned char>(unit);
        }
        for (; i < n; ++i) {
            uint16_t unit;
            std::memcpy(&unit, b + 2 * i, 2);
            if (unit >= 0x80)
                return false;
        }
        *total = n;
        *k = fit;
        return true;
    }
    const size_t units = (inBytes * 2 <= room ? inBytes * 2 : room) / 2;
    size_t i = 0;
    for (; i < units; ++i) {
        if (b[i] >= 0x80)
            return false;
        o[2 * i] = b[i];
        o[2 * i + 1] = 0;
    }
    for (; i < inBytes; ++i)
        if (b[i] >= 0x80)
            return false;
    *total = inBytes * 2;
    *k = units * 2;
    return true;
}

/* The transcoder behind tc when the input can take the ASCII copy. */
const TranscoderObject *asciiCandidate(XUTranscoder *tc, const void *in, size_t inBytes)
{
    if (tc == nullptr || (in == nullptr && inBytes != 0) || inBytes > kMaxInput)
        return nullptr;
    auto *t = reinterpret_cast<const TranscoderObject *>(tc);
    return t->ascii != AsciiCopy::None ? t : nullptr;
}

/* The status of a conversion that produced all its output. */
XUStatus completeStatus(const ConversionResult &r)
{
    if (r.truncated > 0)
        return XU_TRUNCINPUT;
    if (r.replaced)
        return XU_BADINPUT;
    return XU_OK;
}

/* Convert one whole text with fresh copies of the transcoder's converters. */
XUStatus runOnce(XUTranscoder *tc, const void *in, size_t inBytes, ConversionResult &r)
{
    if (tc == nullptr || (in == nullptr && inBytes != 0) || inBytes > kMaxInput)
        return XU_ARGERROR;
    auto *t = reinterpret_cast<TranscoderObject *>(tc);
    try {
        Converter dec = cloneConverter(t->decoder.get());
        Converter enc = cloneConverter(t->encoder.get());
        if (!dec || !enc)
            return XU_NOMEM;
        convert(dec.get(), enc.get(), static_cast<const char *>(in), inBytes, true, r);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    return U_SUCCESS(r.error) ? XU_OK : XU_FAILED;
}

XUStatus tcTranscode(XUTranscoder *tc, const void *in, size_t inBytes, void *out, size_t room,
                     size_t *written, XUTcInfo *info)
{
    if (written != nullptr)
        *written = 0;
    if (out == nullptr && room != 0)
        return XU_ARGERROR;
    size_t total = 0, k = 0;
    if (const TranscoderObject *t = asciiCandidate(tc, in, inBytes);
        t != nullptr && asciiTranscode(t, in, inBytes, out, room, &total, &k)) {
        if (written != nullptr)
            *written = k;
        const size_t perInput = t->ascii == AsciiCopy::Widen ? 2 : 1; /* output per input byte */
        const size_t inPerOutput = t->ascii == AsciiCopy::Narrow ? 2 : 1;
        if (info != nullptr)
            info->consumed = k < total ? k / perInput * inPerOutput : inBytes;
        if (k < total) {
            if (info != nullptr) {
                info->flags |= XU_TCINFO_NEEDED | XU_TCINFO_NEEDED_ALT;
                info->needed = total;
            }
            return XU_OUTFULL;
        }
        return XU_OK;
    }
    ConversionResult r;
    XUStatus st = runOnce(tc, in, inBytes, r);
    if (st != XU_OK)
        return st;
    k = cutAtCharacter(r, room);
    if (k > 0)
        std::memcpy(out, r.out.data(), k);
    if (written != nullptr)
        *written = k;
    if (info != nullptr)
        info->consumed = inputUsed(r, k, inBytes);
    if (k < r.out.size()) {
        if (info != nullptr) {
            info->flags |= XU_TCINFO_NEEDED | XU_TCINFO_NEEDED_ALT;
            info->needed = r.out.size();
        }
        return XU_OUTFULL;
    }
    return completeStatus(r);
}

XUStatus tcMeasure(XUTranscoder *tc, const void *in, size_t inBytes, size_t *needed)
{
    if (needed == nullptr)
        return XU_ARGERROR;
    *needed = 0;
    if (const TranscoderObject *t = asciiCandidate(tc, in, inBytes);
        t != nullptr && asciiOutput(t, in, inBytes, needed))
        return XU_OK;
    ConversionResult r;
    XUStatus st = runOnce(tc, in, inBytes, r);
    if (st != XU_OK)
        return st;
    *needed = r.out.size();
    return completeStatus(r);
}

XUStatus destroyTranscoder(void *self)
{
    delete reinterpret_cast<TranscoderObject *>(self);
    return XU_OK;
}

/* ---- service slots */

XUBoolean transcodeNeeded(XUNls *, NLScei from, NLScei to, int)
{
    return canonicalEncoding(from) != canonicalEncoding(to) ? TRUE : FALSE;
}

XUStatus measure(XUNls *, NLScei from, const void *src, size_t bytes, NLScei to, size_t *needed)
{
    if (needed == nullptr)
        return XU_ARGERROR;
    *needed = 0;
    XUTranscoder *tc = transcoderCreate(from, to, false);
    if (tc == nullptr) /* two known encodings: it was memory that ran out */
        return converterName(from) != nullptr && converterName(to) != nullptr ? XU_NOMEM
                                                                               : XU_NOTSUPPORTED;
    XUStatus st = tc->tcMeasure(tc, src, bytes, needed);
    tc->generic.destroy(tc);
    return st;
}

XUTranscoder *reportMissing(XUTranscoder *tc, XUJnlh jnl)
{
    if (tc == nullptr)
        postMessage(jnl, XU_SEV_ERROR, XU_NOTSUPPORTED);
    return tc;
}

XUTranscoder *pair(XUNls *, NLScei from, NLScei to) { return transcoderCreate(from, to, false); }

XUTranscoder *encoderFor(XUNls *, NLScei enc, int, XUJnlh jnl)
{
    return reportMissing(transcoderCreate(NLSCEI_UTF16, enc, false), jnl);
}

XUTranscoder *decoderFor(XUNls *, NLScei enc, int, XUJnlh jnl)
{
    return reportMissing(transcoderCreate(enc, NLSCEI_UTF16, false), jnl);
}

XUStatus toNarrow(XUNls *nls, const XUChar *text, size_t units, char *buf, size_t size)
{
    if (buf == nullptr || size == 0 || (text == nullptr && units != 0))
        return XU_ARGERROR;
    auto *tc = static_cast<XUTranscoder *>(stateOf(nls)->transcoders[5]);
    if (tc == nullptr)
        return XU_NOTSUPPORTED;
    size_t written = 0;
    XUStatus st = tc->tcTranscode(tc, text, units * sizeof(XUChar), buf, size - 1, &written, nullptr);
    buf[written] = 0;
    return st;
}

const char *encodingName(XUNls *, NLScei enc) { return converterName(enc); }

} // namespace

XUTranscoder *transcoderCreate(NLScei from, NLScei to, bool kernelOwned)
{
    auto *t = new (std::nothrow) TranscoderObject();
    if (t == nullptr)
        return nullptr;
    t->decoder = openConverter(from);
    t->encoder = openConverter(to);
    if (!t->decoder || !t->encoder) {
        delete t;
        return nullptr;
    }
    XUTranscoder &pub = t->pub;
    pub.generic.oven = XU_GENERIC_TAG;
    pub.generic.name = kTranscoderTypeName;
    pub.generic.destroy = kernelOwned ? keepObject : destroyTranscoder;
    pub.tcTranscode = gvNoThrowSlot<tcTranscode>;
    pub.tcMeasure = gvNoThrowSlot<tcMeasure>;
    pub.from = from;
    pub.to = to;
    t->ascii = asciiCopyOf(from, to);
    return &pub;
}

void transcoderFree(XUTranscoder *tc)
{
    if (tc != nullptr)
        destroyTranscoder(tc);
}

void fillTranscodeSlots(XUNls &nls)
{
    nls.nlsTranscodeNeeded = transcodeNeeded;
    nls.nlsMeasure = gvNoThrowSlot<measure>;
    nls.nlsTranscoderPair = pair;
    nls.nlsTranscoderFor = encoderFor;
    nls.nlsDecoderFor = decoderFor;
    nls.nlsToNarrow = gvNoThrowSlot<toNarrow>;
    nls.nlsEncodingName = encodingName;
}

} // namespace xuk::nls

/*
 * pooltext_convert.cc - text converted between encodings into pool memory,
 * through the kernel's codecs, and narrow text into a caller's buffer.
 *
 * The sizing protocol: a decoder is first asked with no room, which reports
 * the size it needs; an encoder's size comes from tcMeasure. Either way the
 * block is allocated and the conversion retried once when the codec still
 * reports XU_OUTFULL with a needed size.
 */
#include "gvpooltext.h"
#include "gvtext.h"

namespace {

/* Slots of the kernel's transcoders table. */
enum CodecSlot {
    kSessionEncoder = 1,
    kSessionDecoder = 2,
    kNarrowDecoder = 3,
    kNarrowDecoderFallback = 4,
    kNarrowEncoder = 5,
    kNarrowEncoderFallback1 = 6,
    kNarrowEncoderFallback2 = 7,
};

XUTranscoder *codecAt(int slot)
{
    if (xuKernel == nullptr || xuKernel->transcoders == nullptr)
        return nullptr;
    return static_cast<XUTranscoder *>(xuKernel->transcoders[slot]);
}

/* The first codec present among the slots, in order. */
template <size_t N> XUTranscoder *firstCodec(const int (&slots)[N])
{
    for (int slot : slots)
        if (XUTranscoder *tc = codecAt(slot))
            return tc;
    return nullptr;
}

XUTranscoder *narrowDecoder() { return firstCodec({kNarrowDecoder, kNarrowDecoderFallback}); }

XUTranscoder *narrowEncoder()
{
    return firstCodec({kNarrowEncoder, kNarrowEncoderFallback1, kNarrowEncoderFallback2});
}

/* Damaged input was replaced and the conversion went on: its size is valid. */
bool convertedAnyway(XUStatus st) { return st == XU_BADINPUT || st == XU_TRUNCINPUT; }

size_t neededOf(const XUTcInfo &info)
{
    return (info.flags & XU_TCINFO_NEEDED) != 0 ? info.needed : 0;
}

/* Bytes of any encoding to XUChar text in a new block of the pool. */
XUStatus decodeToPool(XUTranscoder *dec, XUPoolh pool, XUChar **text, size_t *units,
                      const char *source, size_t bytes)
{
    if (units != nullptr)
        *units = 0;
    if (pool == nullptr || text == nullptr || (source == nullptr && bytes != 0))
        return XU_ARGERROR;
    if (dec == nullptr)
        return XU_NOSERVICE;

    XUTcInfo info{};
    size_t written = 0;
    XUStatus st = dec->tcTranscode(dec, source, bytes, nullptr, 0, &written, &info);
    if (st != XU_OUTFULL)
        return st; /* converts to nothing: *text stays as it was */

    size_t needed = neededOf(info);
    if (needed > SIZE_MAX - 2)
        return XU_NOMEM;
    auto *block = static_cast<char *>(pool->memAlloc(pool, needed + 2, 0));
    *text = reinterpret_cast<XUChar *>(block);
    if (block == nullptr)
        return XU_NOMEM;
    /* The two bytes past the room stay for the terminating unit. */
    info = XUTcInfo{};
    written = 0;
    st = dec->tcTranscode(dec, source, bytes, block, needed, &written, &info);
    if (written > needed)
        written = needed;
    written &= ~static_cast<size_t>(1);
    block[written] = 0;
    block[written + 1] = 0;
    if (units != nullptr)
        *units = written / sizeof(XUChar);
    return st;
}

/* Bytes through any codec into a new block of the pool, one NUL byte after. */
XUStatus encodeToPool(XUTranscoder *enc, XUPoolh pool, char **text, size_t *bytes,
                      const void *source, size_t sourceBytes)
{
    if (bytes != nullptr)
        *bytes = 0;
    if (pool == nullptr || text == nullptr || (source == nullptr && sourceBytes != 0))
        return XU_ARGERROR;
    if (enc == nullptr)
        return XU_NOSERVICE;

    size_t needed = 0;
    XUStatus st = enc->tcMeasure(enc, source, sourceBytes, &needed);
    if (st != XU_OK && !convertedAnyway(st))
        return st;
    if (needed > SIZE_MAX - 1)
        return XU_NOMEM;
    auto *block = static_cast<char *>(pool->memAlloc(pool, needed + 1, 0));
    *text = block;
    if (block == nullptr)
        return XU_NOMEM;

    XUTcInfo info{};
    size_t written = 0;
    st = enc->tcTranscode(enc, source, sourceBytes, block, needed, &written, &info);
    if (st == XU_OUTFULL) {
        size_t more = neededOf(info);
        if (more > SIZE_MAX - 1) {
            pool->memFree(pool, block);
            *text = nullptr;
            return XU_NOMEM;
        }
        auto *grown = static_cast<char *>(pool->memRealloc(pool, block, more + 1, 0));
        if (grown == nullptr) {
            pool->memFree(pool, block);
            *text = nullptr;
            return XU_NOMEM;
        }
        block = grown;
        *text = block;
        needed = more;
        info = XUTcInfo{};
        written = 0;
        st = enc->tcTranscode(enc, source, sourceBytes, block, needed, &written, &info);
    }
    if (written > needed)
        written = needed;
    block[written] = 0; /* also for an empty result: the text is always terminated */
    if (bytes != nullptr)
        *bytes = written;
    return st;
}

} // namespace

extern "C" XUStatus xuSessionToT(XUPoolh pool, XUChar **text, size_t *units, const char *source,
                                 size_t bytes)
{
    return decodeToPool(codecAt(kSessionDecoder), pool, text, units, source, bytes);
}

extern "C" XUStatus xuNarrowToT(XUPoolh pool, XUChar **text, size_t *units, const char *source,
                                size_t bytes)
{
    return decodeToPool(narrowDecoder(), pool, text, units, source, bytes);
}

extern "C" XUStatus xuTToSession(XUPoolh pool, char **text, size_t *bytes, const XUChar *source,
                                 size_t units)
{
    if (units > SIZE_MAX / sizeof(XUChar))
        return XU_ARGERROR;
    return encodeToPool(codecAt(kSessionEncoder), pool, text, bytes, source,
                        units * sizeof(XUChar));
}

extern "C" XUStatus xuTToNarrow(XUPoolh pool, char **text, size_t *bytes, const XUChar *source,
                                size_t units)
{
    if (units == 0 && source != nullptr)
        units = gvStrTLen(source);
    if (units > SIZE_MAX / sizeof(XUChar))
        return XU_ARGERROR;
    return encodeToPool(narrowEncoder(), pool, text, bytes, source, units * sizeof(XUChar));
}

extern "C" XUStatus xuTranscodeWith(XUPoolh pool, int from, int to, char **text, size_t *bytes,
                                    const void *source, size_t sourceBytes)
{
    if (bytes != nullptr)
        *bytes = 0;
    if (pool == nullptr || text == nullptr || (source == nullptr && sourceBytes != 0))
        return XU_ARGERROR;
    XUNls *nls = xuKernel != nullptr ? xuKernel->nls : nullptr;
    if (nls == nullptr)
        return XU_NOSERVICE;
    XUTranscoder *tc = nls->nlsTranscoderPair(nls, from, to);
    if (tc == nullptr)
        return XU_NOTSUPPORTED;
    XUStatus st = encodeToPool(tc, pool, text, bytes, source, sourceBytes);
    tc->generic.destroy(tc);
    return st;
}

extern "C" XUStatus xuTToNarrowBuf(char *out, size_t *size, const XUChar *source, size_t units)
{
    if (size == nullptr)
        return XU_ARGERROR;
    size_t room = *size;
    *size = 0;
    if ((out == nullptr && room != 0) || (source == nullptr && units != 0) ||
        units > SIZE_MAX / sizeof(XUChar))
        return XU_ARGERROR;
    XUTranscoder *enc = narrowEncoder();
    if (enc == nullptr)
        return XU_NOSERVICE;
    /* Short ASCII text to UTF-8 is a copy: numbers and names take this path
     * on every formatting call. */
    if (enc->from == NLSCEI_UTF16 && enc->to == NLSCEI_UTF8 && units <= 32) {
        XUChar any = 0;
        for (size_t i = 0; i < units; ++i)
            any |= source[i];
        if (any < 0x80) {
            const size_t fit = units <= room ? units : room;
            for (size_t i = 0; i < fit; ++i)
                out[i] = static_cast<char>(source[i]);
            *size = fit;
            return fit == units ? XU_OK : XU_OUTFULL;
        }
    }
    size_t written = 0;
    XUStatus st =
        enc->tcTranscode(enc, source, units * sizeof(XUChar), out, room, &written, nullptr);
    *size = written <= room ? written : room;
    return st;
}

/*
 * outstream.cc - the transcoding output stream: an XUOutput that converts
 * what is written to it and hands the result to a sink in chunks.
 *
 * A chunk is at most XU_OUTSTREAM_CHUNK units and its bytes must fit the
 * XU_OUTSTREAM_AREA-byte area on the writer's stack. Text that needs more
 * than two bytes a unit does not fit a full chunk: the chunk is halved until
 * it does, so nothing is cut or mangled. A chunk never ends between the two
 * units of a surrogate pair, and each chunk is converted whole, so a stateful
 * encoding ends every chunk in its initial state.
 */
#include "xuoutstream.h"

namespace {

const char kStreamName[] = "callback ioh";
const XUChar kSessionOption[] = u"XUNLS.BRQ_SESSION_CEI";
constexpr size_t kSessionOptionUnits = sizeof(kSessionOption) / sizeof(XUChar) - 1;
const XUChar kReplacement[] = {0xFFFD};

/* Labels the kernel's journals put before messages of types 2, 3 and 4
 * ("NOTE: ", "WARNING: ", "ERROR: "), and the prefix the sink uses instead. */
struct Label {
    int messageType;
    XUStrSize units;
    const char *prefixFormat;
};
constexpr Label kLabels[] = {
    {XU_SEV_NOTE, 6, "%3z%s"},
    {XU_SEV_WARNING, 9, "%2z%s"},
    {XU_SEV_ERROR, 7, "%1z%s"},
};
constexpr Label kOtherLabel = {0, 0, "%s"};

XUStatus outNothing(XUOutput *) { return XU_OK; }

XUOutStream *S(XUOutput *out) { return reinterpret_cast<XUOutStream *>(out); }

const Label &labelOf(int messageType)
{
    for (const Label &l : kLabels)
        if (l.messageType == messageType)
            return l;
    return kOtherLabel;
}

bool isHigh(XUChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(XUChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

/* The units of the next chunk: at most want, never ending on a high
 * surrogate, so a pair is never split and a lone high surrogate is never
 * taken for a truncated character. A single unit chunk is a lone high
 * surrogate only when no low one follows it. */
XUStrSize chunkUnits(const XUChar *text, XUStrSize want, XUStrSize left)
{
    XUStrSize n = want < left ? want : left;
    if (n > 1 && isHigh(text[n - 1]))
        return n - 1;
    if (n == 1 && isHigh(text[0]) && left > 1 && isLow(text[1]))
        return 2;
    return n;
}

/* A write holds the stream's lock, when it has one, until it returns. */
class WriteGuard {
public:
    explicit WriteGuard(XULockh lock) : lock_(lock)
    {
        if (lock_ != nullptr)
            xutLockGet(lock_, XU_LOCK_EXCLUSIVE, TRUE);
    }
    ~WriteGuard()
    {
        if (lock_ != nullptr)
            xutLockRelease(lock_);
    }
    WriteGuard(const WriteGuard &) = delete;
    WriteGuard &operator=(const WriteGuard &) = delete;

private:
    XULockh lock_;
};

/* Convert a chunk into area. A chunk of one lone high surrogate would be
 * dropped by the codec as a truncated character: it becomes U+FFFD like any
 * other damaged unit. */
XUStatus convertChunk(XUTranscoder *tc, const XUChar *text, XUStrSize units, char *area,
                      size_t *written)
{
    if (units == 1 && isHigh(text[0]))
        text = kReplacement;
    XUTcInfo info{};
    *written = 0;
    return tc->tcTranscode(tc, text, static_cast<size_t>(units) * sizeof(XUChar), area,
                           XU_OUTSTREAM_AREA, written, &info);
}

XUStatus writeChunks(XUOutStream *s, const XUChar *text, XUStrSize units)
{
    char area[XU_OUTSTREAM_AREA + 1];
    while (units > 0) {
        XUStrSize n = chunkUnits(text, XU_OUTSTREAM_CHUNK, units);
        size_t written = 0;
        XUStatus st = convertChunk(s->transcoder, text, n, area, &written);
        while (st == XU_OUTFULL) {
            XUStrSize half = chunkUnits(text, n / 2, units);
            if (half >= n)
                break;
            n = half;
            st = convertChunk(s->transcoder, text, n, area, &written);
        }
        /* Damaged units were replaced and the chunk converted to its end. */
        if (st != XU_OK && st != XU_BADINPUT && st != XU_TRUNCINPUT)
            return st;
        if (written > XU_OUTSTREAM_AREA)
            written = XU_OUTSTREAM_AREA;
        area[written] = 0;
        text += n;
        units -= n;
        s->sink.chunkText = area;
        s->sink.textBytes = written;
        s->sink.unitsLeft = units;
        s->sinkFunc(&s->sink);
    }
    return XU_OK;
}

/* The encoding of a stream created with encoding 0. */
int sessionEncoding(int flags)
{
    if ((flags & XU_OUTSTREAM_NO_OPTION) != 0)
        return 0;
    int64_t value = 0;
    size_t bytes = sizeof value;
    XUStatus st = xuOptionGet(xuKernel, kSessionOption, kSessionOptionUnits, XU_OPT_INT, &value,
                              &bytes);
    if (st != XU_OK || value == 0)
        return NLSCEI_UTF8;
    return static_cast<int>(value);
}

} // namespace

extern "C" XUStatus outStreamWrite(XUOutput *out, const XUChar *text, XUStrSize units,
                                   int messageType)
{
    if (units <= 0)
        return XU_OK;
    XUOutStream *s = S(out);
    if (s == nullptr || text == nullptr)
        return XU_ARGERROR;
    WriteGuard guard(s->lock);
    s->sink.messageType = messageType;
    s->sink.prefixFormat = nullptr;

    if (s->transcoder == nullptr || s->encoding < 0) {
        s->sink.chunkText = text;
        s->sink.textBytes = static_cast<size_t>(units) * sizeof(XUChar);
        s->sink.unitsLeft = 0;
        s->sinkFunc(&s->sink);
        return XU_OK;
    }

    if ((s->flags & XU_OUTSTREAM_PREFIX) != 0 && messageType != 0 && messageType != 1) {
        const Label &label = labelOf(messageType);
        if (units <= label.units)
            return XU_OK;
        text += label.units;
        units -= label.units;
        s->sink.prefixFormat = label.prefixFormat;
    }
    return writeChunks(s, text, units);
}

extern "C" XUStatus outStreamDestroy(void *stream)
{
    auto *s = static_cast<XUOutStream *>(stream);
    if (s == nullptr)
        return XU_OK;
    if (s->transcoder != nullptr)
        s->transcoder->generic.destroy(s->transcoder);
    if (s->lock != nullptr)
        xutLockDestroy(s->lock);
    XUPoolh pool = s->pool;
    pool->poolDestroy(pool); /* frees the stream itself */
    return XU_OK;
}

extern "C" XUOutStream *xuOutStreamCreate(void *sinkData, XUOutSinkFunc sink, int flags,
                                          int encoding)
{
    if (xuKernel == nullptr || sink == nullptr)
        return nullptr;
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(xuKernel, &parms, nullptr, kStreamName);
    if (pool == nullptr)
        return nullptr;
    auto *s = static_cast<XUOutStream *>(pool->memAlloc(pool, sizeof(XUOutStream), XU_MEM_ZERO));
    if (s == nullptr) {
        pool->poolDestroy(pool);
        return nullptr;
    }
    if ((flags & XU_OUTSTREAM_NO_LOCK) == 0) {
        XULockCreateParms lockParms{};
        s->lock = xuLockCreate(xuKernel, &lockParms, nullptr, kStreamName);
        if (s->lock == nullptr) {
            pool->poolDestroy(pool);
            return nullptr;
        }
    }
    if (encoding == 0)
        encoding = sessionEncoding(flags);

    s->output.generic.oven = XU_GENERIC_TAG;
    s->output.generic.destroy = outStreamDestroy;
    s->output.outNop1 = outNothing;
    s->output.outEmpty1 = nullptr;
    s->output.outEmpty2 = nullptr;
    s->output.outNop2 = outNothing;
    s->output.outWrite = outStreamWrite;
    s->sink.sinkData = sinkData;
    s->encoding = encoding;
    s->flags = flags;
    s->sinkFunc = sink;
    s->pool = pool;

    XUNls *nls = xuKernel->nls;
    if (encoding > 0 && nls != nullptr)
        s->transcoder = nls->nlsTranscoderFor(nls, encoding, 0, nullptr);
    return s;
}

extern "C" XUOutStream *xuTranscodeStreamCreate(XUOutSinkFunc sink, void *owner, int encoding,
                                                int flags)
{
    return xuOutStreamCreate(owner, sink, flags, encoding);
}

/*
 * xustring_core.cc - what every operation of the string extension
 * stands on: pool blocks, record set-up and release for both record kinds,
 * and text conversion between encodings (XUChar and UTF-8 here, every other
 * encoding through the kernel's language service).
 */
#include "xustring_impl.h"

namespace xus {

// Allocates, sets up and releases the string records, and converts text between encodings for the
// other operations. A record gets its release function when it is set up, and that choice decides
// whether the record's own block is freed with its text. Conversions copy UTF-16 directly, use the
// library's routines for UTF-8 and ask the kernel's language service for the rest. Constructors
// return null on failure, after releasing what they had already taken.
XUStringExtension *gExt = nullptr;
XUChar gEmptyUnits[2] = {0, 0};

/* --------------------------------------------------------- pool blocks */

void *poolAlloc(XUPoolh pool, size_t bytes)
{
    if (pool == nullptr)
        return nullptr;
    // A request for zero bytes asks for one.
    return pool->memAlloc(pool, bytes > 0 ? bytes : 1, 0);
}

void blockFree(void *block)
{
    if (block != nullptr)
        xuMemFree(block);
}

// The block holds one zero byte more than count tells, so even empty input yields a real block.
// Both outputs are written only on success, and the block then belongs to the caller.
XUStatus handOutBytes(XUPoolh pool, const std::string &b, void **bytes, size_t *count)
{
    if (pool == nullptr || bytes == nullptr || count == nullptr)
        return XU_ARGERROR;
    auto *block = static_cast<char *>(poolAlloc(pool, b.size() + 1));
    if (block == nullptr)
        return XU_NOMEM;
    std::memcpy(block, b.data(), b.size());
    block[b.size()] = 0;
    *bytes = block;
    *count = b.size();
    return XU_OK;
}

/* ------------------------------------------------------------- records */

namespace {

/* Last release of a record the extension made: its text, then itself. */
XUStatus releaseOwnedString(void *self)
{
    auto *s = static_cast<XUString *>(self);
    // The text goes first, because clearing it reads the record that the next line frees.
    Wide::clear(s);
    blockFree(s);
    return XU_OK;
}

/* Last release of a record in the caller's storage: only its text. */
XUStatus releaseStaticString(void *self)
{
    Wide::clear(static_cast<XUString *>(self));
    return XU_OK;
}

XUStatus releaseNarrow(void *self)
{
    auto *s = static_cast<XUNarrowString *>(self);
    Narrow::clear(s);
    // One release function serves both storage kinds here, so the flag decides whether the record
    // itself is a pool block.
    if (!s->isStatic)
        blockFree(s);
    return XU_OK;
}

// Sets the fields both record kinds share. The header, stg and encoding are left to the caller,
// and the record must not be used before they are set. needsFree FALSE with allocSize 0 says that
// the text is no block of its own.
template <class R> void fillRecord(R *s, XUStringExtension *ext, XUPoolh pool, bool isStatic)
{
    s->extHandle = ext;
    s->isStatic = isStatic ? TRUE : FALSE;
    std::memset(s->reserved1, 0, sizeof s->reserved1);
    s->len = 0;
    s->pool = pool;
    s->needsFree = FALSE;
    std::memset(s->reserved2, 0, sizeof s->reserved2);
    s->allocSize = 0;
    s->reserved3 = 0;
}

} // namespace

// Makes an empty string in storage the caller owns. Its release function frees the text but never
// the record, so the storage may be on the stack.
void initStaticRecord(XUString *s, XUStringExtension *ext, XUPoolh pool)
{
    xuInstanceInit(&s->hdr, XU_TYPE_STRING, XU_OBJTYPE_STRING, releaseStaticString);
    fillRecord(s, ext, pool, true);
    s->stg = Wide::empty();
    s->encoding = NLSCEI_UTF16;
}

// Takes a single block, for the record; the text is the shared empty one until something is
// stored. Returns null for a null pool or when memory runs out.
XUString *newString(XUStringExtension *ext, XUPoolh pool)
{
    auto *s = static_cast<XUString *>(poolAlloc(pool, sizeof(XUString)));
    if (s == nullptr)
        return nullptr;
    xuInstanceInit(&s->hdr, XU_TYPE_STRING, XU_OBJTYPE_STRING, releaseOwnedString);
    fillRecord(s, ext, pool, false);
    s->stg = Wide::empty();
    s->encoding = NLSCEI_UTF16;
    return s;
}

/* A copy of a short text in the record's own block: one allocation, one
 * free. The text is no block of its own (needsFree FALSE), so the first
 * change moves it into one, as for constant text. */
XUString *newStringInline(XUStringExtension *ext, XUPoolh pool, const XUChar *t, size_t n)
{
    constexpr size_t kInlineUnits = 256;
    if (n > kInlineUnits)
        return newStringWith(ext, pool, t, n, 0);
    // Record, text and ending zero unit share the block: five units of text add 6 * 2 = 12 bytes
    // to the record's size.
    auto *s = static_cast<XUString *>(poolAlloc(pool, sizeof(XUString) + (n + 1) * sizeof(XUChar)));
    if (s == nullptr)
        return nullptr;
    xuInstanceInit(&s->hdr, XU_TYPE_STRING, XU_OBJTYPE_STRING, releaseOwnedString);
    fillRecord(s, ext, pool, false);
    // The text starts right behind the record and goes away with it. Note that the copy below
    // takes its source first and its target second, the reverse of memcpy.
    auto *text = reinterpret_cast<XUChar *>(s + 1);
    /* Through the library's copy: inlined for a bounded size, the copy
     * becomes a string instruction that costs more to start than a short
     * text takes. */
    gvMemSCpy(t, text, n * sizeof(XUChar));
    text[n] = 0;
    s->stg = text;
    s->len = static_cast<XUStrSize>(n);
    s->encoding = NLSCEI_UTF16;
    return s;
}

// Capacity is a minimum in units, raised to n if smaller: n 10 with capacity 0 reserves 10, with
// capacity 64 it reserves 64.
XUString *newStringWith(XUStringExtension *ext, XUPoolh pool, const XUChar *t, size_t n,
                        size_t capacity)
{
    XUString *s = newString(ext, pool);
    if (s == nullptr)
        return nullptr;
    if (Wide::reserve(s, capacity > n ? capacity : n) != XU_OK ||
        Wide::assign(s, t, n) != XU_OK) {
        // Nobody else holds the record yet, so its release function can be called directly.
        releaseOwnedString(s);
        return nullptr;
    }
    return s;
}

XUNarrowString *newNarrow(XUStringExtension *ext, XUPoolh pool, NLScei enc, const char *bytes,
                          size_t n, size_t capacity, XUStatus *status)
{
    XUStatus st = XU_OK;
    auto *s = static_cast<XUNarrowString *>(poolAlloc(pool, sizeof(XUNarrowString)));
    if (s == nullptr) {
        // poolAlloc returns null for a missing pool as well as for lack of memory; the pool is
        // looked at again to tell the two apart.
        st = pool == nullptr ? XU_ARGERROR : XU_NOMEM;
    } else {
        xuInstanceInit(&s->hdr, enc == NLSCEI_UTF8 ? XU_TYPE_U8STRING : XU_TYPE_NARROWSTRING,
                       XU_OBJTYPE_NARROW, releaseNarrow);
        fillRecord(s, ext, pool, false);
        s->stg = Narrow::empty();
        s->encoding = enc;
        st = Narrow::reserve(s, capacity > n ? capacity : n);
        if (st == XU_OK)
            st = Narrow::assign(s, bytes, n);
        if (st != XU_OK) {
            // fillRecord marked the record as not static, so this frees the record along with any
            // text reserved.
            releaseNarrow(s);
            s = nullptr;
        }
    }
    if (status != nullptr)
        *status = st;
    return s;
}

/* --------------------------------------------------------- conversions */

namespace {

// Null while there is no kernel or the kernel has no language service; callers must check.
XUNls *service() { return xuKernel != nullptr ? xuKernel->nls : nullptr; }

/* Through the language service: the whole text measured, then converted. */
XUStatus serviceConvert(NLScei from, NLScei to, const void *in, size_t inBytes, std::string &out)
{
    XUNls *nls = service();
    if (nls == nullptr)
        return XU_UNDECODABLE;
    XUTranscoder *tc = nls->nlsTranscoderPair(nls, from, to);
    if (tc == nullptr)
        return XU_UNDECODABLE;
    size_t needed = 0;
    XUStatus st = tc->tcMeasure(tc, in, inBytes, &needed);
    if (st == XU_OK) {
        // An exception leaving the function here would skip the destroy call below and leak the
        // transcoder, so it is turned into a status.
        try {
            out.assign(needed, '\0');
        } catch (...) {
            st = XU_NOMEM;
        }
    }
    if (st == XU_OK && needed > 0) {
        size_t written = 0;
        st = tc->tcTranscode(tc, in, inBytes, out.data(), needed, &written, nullptr);
        // Cuts the buffer to what was really written, on failure too. The text may then be
        // incomplete, so callers must go by the status.
        out.resize(written);
    }
    tc->generic.destroy(tc);
    if (st == XU_TRUNCINPUT)
        st = XU_BADINPUT; /* a text cut inside a character is not valid text */
    return st;
}

} // namespace

// Replaces the two symbolic encodings by the session's real one, or by UTF-8 when there is no
// service. Other values pass through unchanged.
NLScei canonicalEncoding(NLScei enc)
{
    if (enc == NLSCEI_USER || enc == NLSCEI_SYSTEM) {
        XUNls *nls = service();
        return nls != nullptr ? nls->nlsSessionEncoding(nls) : NLSCEI_UTF8;
    }
    return enc;
}

// The default covers UTF-8 and the other byte-based encodings, whose lengths are counted in bytes,
// not characters.
size_t unitBytes(NLScei enc)
{
    switch (enc) {
    case NLSCEI_UTF16:
    case NLSCEI_UTF16BE:
        return 2;
    case NLSCEI_UCS4BE:
    case NLSCEI_UTF32:
        return 4;
    default:
        return 1;
    }
}

// Counts units up to the first one that is zero in all its bytes. In UTF-16BE the letter A is 00
// 41, so a search for a single zero byte would stop too early. The text must be non-null and
// terminated.
size_t measureTerminated(const void *text, NLScei enc)
{
    size_t unit = unitBytes(enc);
    const auto *p = static_cast<const uint8_t *>(text);
    size_t n = 0;
    while (!gvMemAllEq(0, p + n * unit, unit))
        ++n;
    return n;
}

XUStatus toUtf16(const void *text, XUStrSize len, NLScei enc, std::u16string &out)
{
    out.clear();
    if (len < -1 || (text == nullptr && len > 0))
        return XU_ARGERROR;
    if (text == nullptr || len == 0)
        return XU_OK;
    // Must come before the length is measured, since the unit width depends on the real encoding.
    enc = canonicalEncoding(enc);
    size_t units = len == -1 ? measureTerminated(text, enc) : static_cast<size_t>(len);
    // Keeps the later product of units and unit width, at most 4, from overflowing.
    if (units > SIZE_MAX / 8)
        return XU_ARGERROR;
    if (enc == NLSCEI_UTF16) {
        out.assign(static_cast<const XUChar *>(text), units);
        return XU_OK;
    }
    if (enc == NLSCEI_UTF8) {
        const auto *src = static_cast<const uint8_t *>(text);
        if (gvUtf8Validate(src, units, nullptr) != XU_OK)
            return XU_BADINPUT;
        // Sized by a measuring pass first, then cut to the units written.
        out.resize(gvUtf16LenOfUtf8(src, units));
        size_t written = 0;
        XUStatus st = gvUtf8ToUtf16(src, units, out.data(), out.size(), nullptr, &written);
        out.resize(written);
        return st == XU_OK ? XU_OK : XU_BADINPUT;
    }
    std::string bytes;
    XUStatus st = serviceConvert(enc, NLSCEI_UTF16, text, units * unitBytes(enc), bytes);
    if (st != XU_OK)
        return st;
    out.assign(reinterpret_cast<const XUChar *>(bytes.data()), bytes.size() / sizeof(XUChar));
    return XU_OK;
}

// The result is raw bytes in the target encoding, so UTF-16 gives two bytes per unit. Unlike
// toUtf16 it takes an exact length and knows no -1. After a failure out is empty.
XUStatus fromUtf16(const XUChar *text, size_t units, NLScei enc, std::string &out)
{
    out.clear();
    if (text == nullptr && units > 0)
        return XU_ARGERROR;
    if (units == 0)
        return XU_OK;
    enc = canonicalEncoding(enc);
    if (enc == NLSCEI_UTF16) {
        out.assign(reinterpret_cast<const char *>(text), units * sizeof(XUChar));
        return XU_OK;
    }
    if (enc == NLSCEI_UTF8) {
        out.resize(gvUtf8LenOfUtf16(text, units));
        size_t written = 0;
        XUStatus st = gvUtf16ToUtf8(text, units, reinterpret_cast<uint8_t *>(out.data()),
                                    out.size(), nullptr, &written);
        out.resize(written);
        if (st != XU_OK) {
            out.clear();
            return XU_BADINPUT; /* an unpaired surrogate has no UTF-8 form */
        }
        return XU_OK;
    }
    XUStatus st = serviceConvert(NLSCEI_UTF16, enc, text, units * sizeof(XUChar), out);
    if (st != XU_OK)
        out.clear();
    return st;
}

} // namespace xus

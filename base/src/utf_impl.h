/*
 * utf_impl.h - internals of the UTF routines: the strict one-character steps
 * that every form of the whole-buffer routines shares, and the table of
 * forms (generic, SSE2, AVX2) that the public routines dispatch through.
 *
 * Everything here has internal linkage or a gvUtf prefix. The steps are
 * static inline on purpose: each file compiles its own copy for its own
 * instruction set, so no AVX2 code can leak into a baseline caller through
 * a shared inline definition.
 */
#ifndef GV_UTF_IMPL_H
#define GV_UTF_IMPL_H

#include <stddef.h>
#include <stdint.h>

#include "gvutf.h"

/* The steps sit in the inner loops of every form: always inline them, so
 * their small results stay in registers. */
#define GV_UTF_STEP static inline __attribute__((always_inline))

namespace gvutf {

constexpr uint32_t kReplacement = 0xFFFD;

/* Outcome of one strict step. */
enum StepKind : uint8_t {
    kStepOk = 0,
    kStepBad = 1,   /* an ill-formed subpart, replaced */
    kStepTrunc = 2, /* a valid prefix cut by the end of the input, replaced */
};

struct Utf8Step {
    uint32_t cp;
    uint32_t len;
    StepKind kind;
};

/*
 * One character of well-formed UTF-8 at p (p < end), or the maximal
 * ill-formed subpart there. Second bytes are range-checked per lead so that
 * overlong forms, surrogates and values above U+10FFFF are refused.
 */
GV_UTF_STEP Utf8Step utf8StepStrict(const uint8_t *p, const uint8_t *end)
{
    const uint32_t b0 = p[0];
    if (b0 < 0x80)
        return {b0, 1, kStepOk};
    const size_t avail = (size_t)(end - p);
    if (b0 < 0xC2)
        return {kReplacement, 1, kStepBad};
    if (b0 < 0xE0) {
        if (avail < 2)
            return {kReplacement, 1, kStepTrunc};
        const uint32_t b1 = p[1];
        if ((b1 & 0xC0) != 0x80)
            return {kReplacement, 1, kStepBad};
        return {((b0 & 0x1F) << 6) | (b1 & 0x3F), 2, kStepOk};
    }
    if (b0 > 0xF4)
        return {kReplacement, 1, kStepBad};
    uint32_t lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0)
        lo = 0xA0;
    else if (b0 == 0xED)
        hi = 0x9F;
    else if (b0 == 0xF0)
        lo = 0x90;
    else if (b0 == 0xF4)
        hi = 0x8F;
    if (avail < 2)
        return {kReplacement, 1, kStepTrunc};
    const uint32_t b1 = p[1];
    if (b1 < lo || b1 > hi)
        return {kReplacement, 1, kStepBad};
    if (avail < 3)
        return {kReplacement, 2, kStepTrunc};
    const uint32_t b2 = p[2];
    if ((b2 & 0xC0) != 0x80)
        return {kReplacement, 2, kStepBad};
    if (b0 < 0xF0)
        return {((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F), 3, kStepOk};
    if (avail < 4)
        return {kReplacement, 3, kStepTrunc};
    const uint32_t b3 = p[3];
    if ((b3 & 0xC0) != 0x80)
        return {kReplacement, 3, kStepBad};
    return {((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F), 4, kStepOk};
}

/* One character of UTF-16 at p (p < end): a unit, a pair, or an unpaired
 * surrogate replaced (kStepTrunc for a high surrogate in the last place). */
struct Utf16Step {
    uint32_t cp;
    uint32_t len; /* units */
    StepKind kind;
};

GV_UTF_STEP Utf16Step utf16StepStrict(const XUChar *p, const XUChar *end)
{
    const uint32_t u = p[0];
    if ((u & 0xF800) != 0xD800)
        return {u, 1, kStepOk};
    if (u <= 0xDBFF) {
        if (end - p < 2)
            return {kReplacement, 1, kStepTrunc};
        const uint32_t v = p[1];
        if ((v & 0xFC00) == 0xDC00)
            return {0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), 2, kStepOk};
    }
    return {kReplacement, 1, kStepBad};
}

/* Length of a code point in UTF-8 (valid scalar values only). */
GV_UTF_STEP size_t utf8Width(uint32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

/* Write a valid scalar value as UTF-8; the caller checked the room. */
GV_UTF_STEP size_t utf8Put(uint32_t cp, uint8_t *out)
{
    if (cp < 0x80) {
        out[0] = (uint8_t)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (uint8_t)(0xC0 | (cp >> 6));
        out[1] = (uint8_t)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (uint8_t)(0xE0 | (cp >> 12));
        out[1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | (cp >> 18));
    out[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (cp & 0x3F));
    return 4;
}

/* Write a valid scalar value as one unit or a pair; the caller checked. */
GV_UTF_STEP size_t utf16Put(uint32_t cp, XUChar *out)
{
    if (cp < 0x10000) {
        out[0] = (XUChar)cp;
        return 1;
    }
    cp -= 0x10000;
    out[0] = (XUChar)(0xD800 + (cp >> 10));
    out[1] = (XUChar)(0xDC00 + (cp & 0x3FF));
    return 2;
}

/* Final status of a conversion, in the order the header documents. */
GV_UTF_STEP XUStatus conversionStatus(bool outFull, bool trunc, bool bad)
{
    return outFull ? XU_OUTFULL : trunc ? XU_TRUNCINPUT : bad ? XU_BADINPUT : XU_OK;
}

/*
 * Scalar tails shared by the forms: each converts from the given position to
 * the end (or to stopAt for the resumable ones) with full checks, adding to
 * the running counts. The vector forms hand every region they do not take
 * themselves to these, so damaged input and full output behave identically
 * in every form.
 */
struct Utf8To16State {
    const uint8_t *p;
    XUChar *d;
    bool bad;
    bool trunc;
    bool outFull;
};

/* Convert until p >= stopAt, the input ends or the output fills. */
GV_UTF_STEP void utf8To16Checked(Utf8To16State &s, const uint8_t *stopAt, const uint8_t *end,
                                   XUChar *dend)
{
    const uint8_t *p = s.p;
    XUChar *d = s.d;
    while (p < stopAt) {
        if (p[0] < 0x80) {
            if (d == dend) {
                s.outFull = true;
                break;
            }
            *d++ = p[0];
            ++p;
            continue;
        }
        const Utf8Step st = utf8StepStrict(p, end);
        const size_t need = st.cp >= 0x10000 ? 2 : 1;
        if ((size_t)(dend - d) < need) {
            s.outFull = true;
            break;
        }
        d += utf16Put(st.cp, d);
        p += st.len;
        s.bad |= st.kind == kStepBad;
        s.trunc |= st.kind == kStepTrunc;
    }
    s.p = p;
    s.d = d;
}

struct Utf16To8State {
    const XUChar *p;
    uint8_t *d;
    bool bad;
    bool trunc;
    bool outFull;
};

GV_UTF_STEP void utf16To8Checked(Utf16To8State &s, const XUChar *stopAt, const XUChar *end,
                                   uint8_t *dend)
{
    const XUChar *p = s.p;
    uint8_t *d = s.d;
    while (p < stopAt) {
        const Utf16Step st = utf16StepStrict(p, end);
        const size_t need = utf8Width(st.cp);
        if ((size_t)(dend - d) < need) {
            s.outFull = true;
            break;
        }
        d += utf8Put(st.cp, d);
        p += st.len;
        s.bad |= st.kind == kStepBad;
        s.trunc |= st.kind == kStepTrunc;
    }
    s.p = p;
    s.d = d;
}

/* Units gvUtf8ToUtf16 makes of [p, stopAt), stepping strictly against end;
 * returns the position reached (at or past stopAt). */
GV_UTF_STEP const uint8_t *utf16LenChecked(const uint8_t *p, const uint8_t *stopAt,
                                             const uint8_t *end, size_t &units)
{
    while (p < stopAt) {
        if (p[0] < 0x80) {
            ++units;
            ++p;
            continue;
        }
        const Utf8Step st = utf8StepStrict(p, end);
        units += st.cp >= 0x10000 ? 2 : 1;
        p += st.len;
    }
    return p;
}

/* Table stepping and synchronising walk over [p, stopAt); the position
 * reached may pass stopAt (the table step may even pass end). */
GV_UTF_STEP size_t tableStepsFrom(const uint8_t *text, size_t off, size_t stopAt, size_t &count)
{
    while (off < stopAt) {
        ++count;
        off += gvUtf8SeqLenTable[text[off]];
    }
    return off;
}

GV_UTF_STEP size_t syncStepsFrom(const uint8_t *text, size_t off, size_t stopAt, size_t bytes,
                                   size_t &count)
{
    while (off < stopAt) {
        const size_t n = gvUtf8SeqLenTable[text[off]];
        ++count;
        ++off;
        for (size_t k = 1; k < n && off < bytes && gvUtf8ContTable[text[off]]; ++k)
            ++off;
    }
    return off;
}

/* Strict validation from off: XU_OK, or the first problem and its offset. */
GV_UTF_STEP XUStatus validateFrom(const uint8_t *src, size_t off, size_t bytes, size_t *at)
{
    const uint8_t *p = src + off, *end = src + bytes;
    while (p < end) {
        if (p[0] < 0x80) {
            ++p;
            continue;
        }
        const Utf8Step st = utf8StepStrict(p, end);
        if (st.kind != kStepOk) {
            *at = (size_t)(p - src);
            return st.kind == kStepBad ? XU_BADINPUT : XU_TRUNCINPUT;
        }
        p += st.len;
    }
    *at = bytes;
    return XU_OK;
}

/* UTF-8 bytes of [p, end) under the pair rule of gvUtf8LenOfUtf16. */
GV_UTF_STEP size_t utf8LenOfUtf16Scalar(const XUChar *p, const XUChar *end)
{
    size_t bytes = 0;
    while (p < end) {
        const uint32_t u = *p++;
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if ((u & 0xFC00) == 0xD800 && p < end && (*p & 0xFC00) == 0xDC00) {
            bytes += 4;
            ++p;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

/* ------------------------------------------------------------- forms */

/*
 * One implementation of each hot routine. Every form gives the same status,
 * counts and output for the same arguments; out-pointers are never NULL
 * here (the public routines see to that).
 */
struct Forms {
    const char *name;
    XUStatus (*utf8ToUtf16)(const uint8_t *src, size_t srcBytes, XUChar *dst, size_t dstUnits,
                            size_t *readBytes, size_t *writtenUnits);
    XUStatus (*utf16ToUtf8)(const XUChar *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                            size_t *readUnits, size_t *writtenBytes);
    XUStatus (*utf8Validate)(const uint8_t *src, size_t srcBytes, size_t *validBytes);
    size_t (*utf16LenOfUtf8)(const uint8_t *src, size_t srcBytes);
    size_t (*utf8LenOfUtf16)(const XUChar *text, size_t units);
    size_t (*charCountN)(const uint8_t *text, size_t bytes);
    size_t (*charCountSync)(const uint8_t *text, size_t bytes);
};

/* The generic form: one character at a time, the reference for the others. */
namespace generic {
XUStatus utf8ToUtf16(const uint8_t *src, size_t srcBytes, XUChar *dst, size_t dstUnits,
                     size_t *readBytes, size_t *writtenUnits);
XUStatus utf16ToUtf8(const XUChar *src, size_t srcUnits, uint8_t *dst, size_t dstBytes,
                     size_t *readUnits, size_t *writtenBytes);
XUStatus utf8Validate(const uint8_t *src, size_t srcBytes, size_t *validBytes);
size_t utf16LenOfUtf8(const uint8_t *src, size_t srcBytes);
size_t utf8LenOfUtf16(const XUChar *text, size_t units);
size_t charCountN(const uint8_t *text, size_t bytes);
size_t charCountSync(const uint8_t *text, size_t bytes);
} // namespace generic

extern const Forms gvUtfFormsGeneric;
extern const Forms gvUtfFormsSse2;
extern const Forms gvUtfFormsAvx2;

/* Whether the processor runs the form. */
bool gvUtfFormUsable(const Forms &forms);
/* The form the public routines use, chosen once per process. */
const Forms &gvUtfFormsActive();

} // namespace gvutf

#endif

/*
 * utf_walk.cc - UTF-8 character walking: sequence lengths, character counts
 * by table stepping and by the synchronising walk, the validity of one
 * character, and the class test of the first character.
 *
 * The counted forms are the hot ones and dispatch to the processor's form;
 * the NUL-terminated counts measure with strlen first and then count the
 * bytes found, which is exact because the NUL ends both walks.
 */
#include <cstring>

#include "utf_impl.h"

namespace gvutf::generic {

size_t charCountN(const uint8_t *text, size_t bytes)
{
    size_t count = 0;
    tableStepsFrom(text, 0, bytes, count);
    return count;
}

size_t charCountSync(const uint8_t *text, size_t bytes)
{
    size_t count = 0;
    syncStepsFrom(text, 0, bytes, bytes, count);
    return count;
}

} // namespace gvutf::generic

namespace {

/* Bytes of the character at p by the synchronising walk. A NUL is never a
 * continuation byte, so this stops at the end of NUL-terminated text. */
size_t syncLen(const uint8_t *p)
{
    const size_t n = gvUtf8SeqLenTable[p[0]];
    size_t len = 1;
    while (len < n && gvUtf8ContTable[p[len]])
        ++len;
    return len;
}

} // namespace

extern "C" size_t gvUtf8SeqLen(const uint8_t *p)
{
    return gvUtf8SeqLenTable[*p];
}

extern "C" size_t gvUtf8CharCount(const uint8_t *text)
{
    if (!text)
        return 0;
    return gvutf::gvUtfFormsActive().charCountN(text, strlen(reinterpret_cast<const char *>(text)));
}

extern "C" size_t gvUtf8CharCountN(const uint8_t *text, size_t bytes)
{
    return gvutf::gvUtfFormsActive().charCountN(text, bytes);
}

extern "C" size_t gvUtf8CharCountSync(const uint8_t *text, size_t bytes)
{
    return gvutf::gvUtfFormsActive().charCountSync(text, bytes);
}

extern "C" size_t gvUtf8CharsToBytes(const uint8_t *text, size_t chars)
{
    size_t off = 0;
    for (size_t c = 0; c < chars; ++c)
        off += syncLen(text + off);
    return off;
}

extern "C" void gvUtf8MeasureSync(const uint8_t *text, size_t *chars, size_t *bytes)
{
    if (!text)
        return;
    const size_t n = strlen(reinterpret_cast<const char *>(text));
    if (chars)
        *chars = gvutf::gvUtfFormsActive().charCountSync(text, n);
    if (bytes)
        *bytes = n;
}

extern "C" const uint8_t *gvUtf8NextChar(const uint8_t *p)
{
    return p + syncLen(p);
}

extern "C" size_t gvUtf8CharValid(const uint8_t *p, char *ok)
{
    const size_t len = syncLen(p);
    if (ok)
        *ok = (len == gvUtf8SeqLenTable[p[0]] && gvUtf8LeadValidTable[p[0]]) ? 1 : 0;
    return len;
}

extern "C" size_t gvUtf8CharCheck(const uint8_t *p, int *ok)
{
    const size_t len = syncLen(p);
    if (!ok)
        return len;
    const uint8_t b0 = p[0];
    bool good = len == gvUtf8SeqLenTable[b0] && gvUtf8LeadValidTable[b0];
    if (good && len > 1) {
        const uint8_t b1 = p[1];
        if (b0 == 0xE0)
            good = b1 >= 0xA0; /* overlong three-byte form */
        else if (b0 == 0xED)
            good = b1 <= 0x9F; /* encoded surrogate */
        else if (b0 == 0xF0)
            good = b1 >= 0x90; /* overlong four-byte form */
    }
    *ok = good ? 1 : 0;
    return len;
}

extern "C" XUBoolean gvUtf8ClassApply(const uint8_t *p, GVUnitPredicate predicate)
{
    const size_t n = gvUtf8SeqLenTable[p[0]];
    if (n > 3 || !predicate)
        return 0;
    XUChar unit[2] = {0, 0};
    size_t used = 0;
    (void)gvUtf8ToUtf16Char(p, n, unit, &used);
    return predicate(unit[0]);
}

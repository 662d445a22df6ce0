/*
 * pooltext_copy.cc - pooled copies and appends of 8-bit and XUChar text.
 *
 * A source may lie inside the text it replaces or extends (a caller trimming
 * or doubling its own text): the copy is made before the old block is freed,
 * and an append finds such a source again after the block has moved.
 */
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "gvpooltext.h"

namespace {

template <typename C> size_t terminatedLength(const C *s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

/* Whether p points into the n characters at base. */
template <typename C> bool inside(const C *p, const C *base, size_t n)
{
    if (p == nullptr || base == nullptr)
        return false;
    std::less_equal<const C *> le;
    return le(base, p) && le(p, base + n);
}

template <typename C>
XUStatus poolDup(XUPoolh pool, C **text, size_t *length, const C *source, size_t count)
{
    if (pool == nullptr || text == nullptr)
        return XU_ARGERROR;
    if (source == nullptr) {
        /* The old block stays in the pool. */
        *text = nullptr;
        if (length != nullptr)
            *length = 0;
        return XU_OK;
    }
    C *old = *text;
    if (length != nullptr)
        *length = 0;
    C *copy = nullptr;
    if (count < SIZE_MAX / sizeof(C))
        copy = static_cast<C *>(pool->memAlloc(pool, (count + 1) * sizeof(C), 0));
    if (copy != nullptr) {
        std::memcpy(copy, source, count * sizeof(C));
        copy[count] = 0;
        if (length != nullptr)
            *length = count;
    }
    if (old != nullptr)
        pool->memFree(pool, old);
    *text = copy;
    return copy != nullptr ? XU_OK : XU_NOMEM;
}

/* Length of the existing text: the caller's when given and nonzero. A NULL
 * text starts a new one, whatever the length says. */
template <typename C> size_t oldLength(C *text, const size_t *length)
{
    if (text == nullptr)
        return 0;
    if (length != nullptr && *length != 0)
        return *length;
    return terminatedLength(text);
}

/* Resize (or start) the text to hold total characters and a terminator. */
template <typename C> C *resize(XUPoolh pool, C *text, size_t total)
{
    if (total >= SIZE_MAX / sizeof(C))
        return nullptr;
    size_t bytes = (total + 1) * sizeof(C);
    void *block = text != nullptr ? pool->memRealloc(pool, text, bytes, 0)
                                  : pool->memAlloc(pool, bytes, 0);
    return static_cast<C *>(block);
}

template <typename C>
C *poolCat(XUPoolh pool, C **text, size_t *length, const C *source, size_t count)
{
    if (pool == nullptr || text == nullptr || (source == nullptr && count != 0))
        return nullptr;
    C *old = *text;
    size_t had = oldLength(old, length);
    if (count == 0 && source != nullptr)
        count = terminatedLength(source);
    if (count > SIZE_MAX - had)
        return nullptr;
    bool own = inside(source, old, had);
    size_t offset = own ? static_cast<size_t>(source - old) : 0;
    C *grown = resize(pool, old, had + count);
    if (grown == nullptr)
        return nullptr;
    if (own)
        source = grown + offset;
    if (count != 0)
        std::memmove(grown + had, source, count * sizeof(C));
    grown[had + count] = 0;
    *text = grown;
    if (length != nullptr)
        *length = had + count;
    return grown;
}

/* One entry of an appended list: its text, or its place in the old text. */
struct Piece {
    const char *text;
    size_t bytes;
    bool own;
    size_t offset;
};

} // namespace

extern "C" XUStatus gvPoolStrTDup(XUPoolh pool, XUChar **text, size_t *units,
                                  const XUChar *source, size_t sourceUnits)
{
    return poolDup(pool, text, units, source, sourceUnits);
}

extern "C" XUStatus gvPoolStrDup(XUPoolh pool, char **text, size_t *bytes, const char *source,
                                 size_t sourceBytes)
{
    return poolDup(pool, text, bytes, source, sourceBytes);
}

extern "C" char *gvPoolStrCat(XUPoolh pool, char **text, size_t *length, const char *source,
                              size_t bytes)
{
    return poolCat(pool, text, length, source, bytes);
}

extern "C" XUChar *gvPoolStrTCat(XUPoolh pool, XUChar **text, size_t *units, const XUChar *source,
                                 size_t sourceUnits)
{
    return poolCat(pool, text, units, source, sourceUnits);
}

extern "C" char *gvPoolStrCatList(XUPoolh pool, char **text, size_t *length, int count, ...)
{
    if (pool == nullptr || text == nullptr)
        return nullptr;
    unsigned n = static_cast<unsigned>(count) & 0xffffu;
    char *old = *text;
    size_t had = oldLength(old, length);
    size_t total = had;
    std::vector<Piece> pieces;
    try {
        pieces.reserve(n);
    } catch (...) {
        return nullptr;
    }
    va_list args;
    va_start(args, count);
    for (unsigned i = 0; i < n; ++i) {
        const char *entry = va_arg(args, const char *);
        if (entry == nullptr)
            continue;
        Piece p{entry, std::strlen(entry), inside(entry, old, had), 0};
        if (p.own)
            p.offset = static_cast<size_t>(entry - old);
        pieces.push_back(p);
        total = p.bytes <= SIZE_MAX - total ? total + p.bytes : SIZE_MAX;
    }
    va_end(args);

    char *grown = resize(pool, old, total);
    if (grown == nullptr)
        return nullptr;
    size_t at = had;
    for (const Piece &p : pieces) {
        std::memmove(grown + at, p.own ? grown + p.offset : p.text, p.bytes);
        at += p.bytes;
    }
    grown[at] = 0;
    *text = grown;
    if (length != nullptr)
        *length = at;
    return grown;
}

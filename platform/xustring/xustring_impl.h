/*
 * xustring_impl.h - what the source files of the string extension share:
 * record set-up and text storage for both record kinds, text conversion
 * between encodings, and the slot-filling functions of each file.
 */
#ifndef XUSTRING_IMPL_H
#define XUSTRING_IMPL_H

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "gvbase.h"
#include "gvnothrow.hh"
#include "xustring.h"

namespace xus {

/* The loaded instance: operations without an extension argument make their
 * objects with it. */
extern XUStringExtension *gExt;

/* -------------------------------------------------------- conversions */

/* 171 and 266 (user, system) are the session encoding. */
NLScei canonicalEncoding(NLScei enc);
/* Bytes per code unit of an encoding: 2 for 24/25, 4 for 26/27, else 1. */
size_t unitBytes(NLScei enc);
/* Code units up to the first zero unit. */
size_t measureTerminated(const void *text, NLScei enc);

/* Text in an encoding to XUChar units / XUChar units to bytes in an
 * encoding. XU_BADINPUT, XU_UNDECODABLE, XU_ARGERROR, XU_NOMEM. */
XUStatus toUtf16(const void *text, XUStrSize len, NLScei enc, std::u16string &out);
XUStatus fromUtf16(const XUChar *text, size_t units, NLScei enc, std::string &out);

/* Run f, turning a failed allocation into XU_NOMEM: no exception leaves a
 * slot. */
template <class F> XUStatus guarded(F &&f) noexcept { return gvNoThrow(std::forward<F>(f)); }

/* ------------------------------------------------------------ records */

/* Pool memory; NULL for a NULL pool or when the pool fails. */
void *poolAlloc(XUPoolh pool, size_t bytes);
void blockFree(void *block);

/* Zero units the records point at while they own no text. Never written. */
extern XUChar gEmptyUnits[2];

/* Shared text storage of both record kinds (R = XUString, U = XUChar, or
 * R = XUNarrowString, U = char). */
template <class R, class U> struct Store {
    static U *empty() { return reinterpret_cast<U *>(gEmptyUnits); }

    static bool overlaps(const R *s, const U *t)
    {
        auto lo = reinterpret_cast<uintptr_t>(s->stg);
        size_t extent = s->needsFree && s->allocSize > 0 ? static_cast<size_t>(s->allocSize)
                                                         : static_cast<size_t>(s->len) + 1;
        auto p = reinterpret_cast<uintptr_t>(t);
        return p >= lo && p < lo + extent * sizeof(U);
    }

    /* Least room, terminator included, of a text's first own block when
     * it grows. */
    static constexpr size_t kFirstGrowth = 16;

    /* Make the text an owned block with room for `units` units and the
     * terminator, keeping the current text. */
    static XUStatus reserve(R *s, size_t units)
    {
        if (s->needsFree && s->allocSize > 0 && units + 1 <= static_cast<size_t>(s->allocSize))
            return XU_OK;
        if (units > (SIZE_MAX / sizeof(U)) / 2)
            return XU_NOMEM;
        /* the whole current text moves over, also when it is longer than
         * what is asked for (a borrowed text about to be shortened) */
        const size_t len = s->len > 0 ? static_cast<size_t>(s->len) : 0;
        size_t room = (units > len ? units : len) + 1;
        if (s->needsFree && s->allocSize > 0) {
            size_t grown = static_cast<size_t>(s->allocSize) + static_cast<size_t>(s->allocSize) / 2;
            if (grown > room)
                room = grown;
        } else if (len > 0 && units > len && room < kFirstGrowth) {
            /* A text that grows out of its first place tends to grow again
             * (a String built by appends): room for a few more units. */
            room = kFirstGrowth;
        }
        U *block = static_cast<U *>(poolAlloc(s->pool, room * sizeof(U)));
        if (block == nullptr)
            return s->pool == nullptr ? XU_ARGERROR : XU_NOMEM;
        size_t keep = s->len > 0 ? static_cast<size_t>(s->len) : 0;
        if (keep > 0)
            std::memcpy(block, s->stg, keep * sizeof(U));
        block[keep] = 0;
        if (s->needsFree && s->stg != nullptr)
            blockFree(s->stg);
        s->stg = block;
        s->needsFree = TRUE;
        s->allocSize = static_cast<long>(room);
        return XU_OK;
    }

    /* Replace `remove` units at `at` by n units of t (t may not point into
     * the record's own text). */
    static XUStatus splice(R *s, size_t at, size_t remove, const U *t, size_t n)
    {
        size_t len = static_cast<size_t>(s->len);
        if (at > len || remove > len - at)
            return XU_ARGERROR;
        if (n > 0 && overlaps(s, t)) {
            /* Text taken from the record itself (a string added to itself). */
            try {
                std::basic_string<U> copy(t, n);
                return splice(s, at, remove, copy.data(), n);
            } catch (...) {
                return XU_NOMEM;
            }
        }
        size_t newLen = len - remove + n;
        XUStatus st = reserve(s, newLen);
        if (st != XU_OK)
            return st;
        std::memmove(s->stg + at + n, s->stg + at + remove, (len - at - remove) * sizeof(U));
        if (n > 0)
            std::memcpy(s->stg + at, t, n * sizeof(U));
        s->stg[newLen] = 0;
        s->len = static_cast<XUStrSize>(newLen);
        return XU_OK;
    }

    static XUStatus assign(R *s, const U *t, size_t n)
    {
        return splice(s, 0, static_cast<size_t>(s->len), t, n);
    }

    /* Give the text back to the pool; the record is left empty. */
    static void clear(R *s)
    {
        if (s->needsFree && s->stg != nullptr)
            blockFree(s->stg);
        s->stg = empty();
        s->len = 0;
        s->needsFree = FALSE;
        s->allocSize = 0;
    }
};
using Wide = Store<XUString, XUChar>;
using Narrow = Store<XUNarrowString, char>;

/* A string record is usable when it has its header and its text pointer. */
inline bool valid(const XUString *s) { return s != nullptr && s->stg != nullptr && s->len >= 0; }
inline bool valid(const XUNarrowString *s)
{
    return s != nullptr && s->stg != nullptr && s->len >= 0;
}

/* An empty record in caller storage (isStatic) or a new one from pool. */
void initStaticRecord(XUString *s, XUStringExtension *ext, XUPoolh pool);
XUString *newString(XUStringExtension *ext, XUPoolh pool);
XUString *newStringInline(XUStringExtension *ext, XUPoolh pool, const XUChar *t, size_t n);
/* A new string holding a copy of the units; NULL on failure. */
XUString *newStringWith(XUStringExtension *ext, XUPoolh pool, const XUChar *t, size_t n,
                        size_t capacity);

/* A new narrow string in an encoding with a copy of the bytes and room for
 * at least capacity bytes; *status (may be NULL) says why it is NULL. */
XUNarrowString *newNarrow(XUStringExtension *ext, XUPoolh pool, NLScei enc, const char *bytes,
                          size_t n, size_t capacity, XUStatus *status);

/* Bytes into a new pool block of the caller, a zero byte after them. */
XUStatus handOutBytes(XUPoolh pool, const std::string &b, void **bytes, size_t *count);

/* ---------------------------------------------------- slot fillers */

void fillCreate(XUStringExtension *e);
void fillEdit(XUStringExtension *e);
void fillCompare(XUStringExtension *e);
void fillEncode(XUStringExtension *e);
void fillBase64(XUStringExtension *e);
void fillUrl(XUStringExtension *e);
void fillTokenizer(XUStringExtension *e);
void fillEvent(XUStringExtension *e);

} // namespace xus

#endif

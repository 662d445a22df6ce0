/*
 * xustring_create.cc - making strings: from XUChar text (copied or not),
 * with room, over constant text in the caller's record, from bytes in an
 * encoding, as clones and substrings; and their release.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

XUStringExtension *extOf(XUExtensionh ext)
{
    return ext != nullptr ? static_cast<XUStringExtension *>(ext) : gExt;
}

// Text and length pick one of three results: null text gives an empty string, terminated text with
// copy off is borrowed, and the rest is copied. An explicit length copies even when copy is off,
// because nothing then says that a zero unit follows the text.
XUString *create(XUExtensionh ext, XUPoolh pool, const XUChar *text, XUStrSize len,
                 XUBoolean copy)
{
    // A length of -1 means zero-terminated text. Null text passes with length 0 or -1.
    if (pool == nullptr || len < -1 || (text == nullptr && len > 0))
        return nullptr;
    if (text == nullptr)
        return newString(extOf(ext), pool);
    if (!copy && len == -1) {
        /* The caller's terminated text, kept as it is. */
        XUString *s = newString(extOf(ext), pool);
        if (s != nullptr) {
            // The record only points at the caller's units, so they must stay alive while it does.
            // The const_cast relies on needsFree being unset: Store::reserve then moves the text
            // to an owned block before a splice writes.
            s->stg = const_cast<XUChar *>(text);
            s->len = static_cast<XUStrSize>(gvStrTLen(text));
        }
        return s;
    }
    size_t n = len == -1 ? gvStrTLen(text) : static_cast<size_t>(len);
    return newStringInline(extOf(ext), pool, text, n);
}

XUString *createSized(XUExtensionh ext, XUPoolh pool, const XUChar *text, XUStrSize len,
                      XUStrSize capacity)
{
    if (pool == nullptr || len < -1 || (text == nullptr && len > 0))
        return nullptr;
    size_t n = text == nullptr ? 0 : len == -1 ? gvStrTLen(text) : static_cast<size_t>(len);
    // A zero or negative capacity asks for no extra room.
    size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    return newStringWith(extOf(ext), pool, text, n, room);
}

XUStatus createObject(XUExtensionh ext, XUString **out, XUPoolh pool, const XUChar *text,
                      XUStrSize len)
{
    // create answers null for bad arguments and for failed allocation alike. Checking the
    // arguments here first lets a null below be reported as XU_NOMEM.
    if (out == nullptr || pool == nullptr || len < -1 || (text == nullptr && len > 0))
        return XU_ARGERROR;
    XUString *s = create(ext, pool, text, len, TRUE);
    if (s == nullptr)
        return XU_NOMEM;
    *out = s;
    return XU_OK;
}

XUStatus createEncoded(XUExtensionh ext, XUString **string, XUPoolh pool, const void *bytes,
                       size_t count, NLScei encoding)
{
    if (string == nullptr || (bytes == nullptr && count > 0) || count > INT64_MAX)
        return XU_ARGERROR;
    // *string is input as well as output, so the caller must set it: null asks for a new string
    // from pool, otherwise the existing string's text is replaced.
    XUString *target = *string;
    if (target == nullptr && pool == nullptr)
        return XU_ARGERROR;
    if (target != nullptr && !valid(target))
        return XU_ARGERROR;
    // count is in bytes while toUtf16 takes code units: 8 bytes in a two-byte encoding go on as
    // length 4, and 7 bytes are refused.
    size_t unit = unitBytes(canonicalEncoding(encoding));
    if (count % unit != 0)
        return XU_BADINPUT; /* bytes end inside a code unit */
    return guarded([&] {
        std::u16string text;
        XUStatus st = toUtf16(bytes, static_cast<XUStrSize>(count / unit), encoding, text);
        if (st != XU_OK)
            return st;
        if (target == nullptr) {
            XUString *s = newStringWith(extOf(ext), pool, text.data(), text.size(), 0);
            if (s == nullptr)
                return XU_NOMEM;
            *string = s;
            return XU_OK;
        }
        // Storing text needs a pool, so a target without one adopts the caller's; a pool it
        // already has is kept. This comes after the conversion, so bad input leaves the target
        // untouched.
        if (target->pool == nullptr)
            target->pool = pool;
        return Wide::assign(target, text.data(), text.size());
    });
}

XUString *createFromUtf8(XUExtensionh ext, XUPoolh pool, const char *text, XUStrSize len)
{
    if (pool == nullptr)
        return nullptr;
    XUString *result = nullptr;
    // The status is dropped: conversion and allocation failures both show only as the null result.
    guarded([&] {
        std::u16string units;
        XUStatus st = toUtf16(text, len, NLSCEI_UTF8, units);
        if (st == XU_OK)
            result = newStringWith(extOf(ext), pool, units.data(), units.size(), 0);
        return st;
    });
    return result;
}

void initStatic(XUExtensionh ext, XUString *record, XUPoolh pool, const XUChar *text,
                XUStrSize len)
{
    if (record == nullptr)
        return;
    initStaticRecord(record, extOf(ext), pool);
    // Unusable text leaves the record empty but initialised. Other text is borrowed, not copied,
    // and must outlive its use by the record.
    if (text == nullptr || len == 0 || len < -1)
        return;
    record->stg = const_cast<XUChar *>(text);
    record->len = len == -1 ? static_cast<XUStrSize>(gvStrTLen(text)) : len;
}

XUString *clone(XUExtensionh ext, XUPoolh pool, XUString *source)
{
    if (!valid(source))
        return nullptr;
    // Pool and extension are each taken from the source when the caller gives none.
    XUPoolh p = pool != nullptr ? pool : source->pool;
    XUStringExtension *e = ext != nullptr ? extOf(ext) : source->extHandle;
    return newStringWith(e, p, source->stg, static_cast<size_t>(source->len), 0);
}

XUString *substring(XUExtensionh ext, XUPoolh pool, XUString *source, XUStrSize index)
{
    // An index equal to the length is allowed and gives an empty string. With "abcdef", index 4
    // copies 6 - 4 = 2 units, "ef".
    if (!valid(source) || index < 0 || index > source->len)
        return nullptr;
    XUPoolh p = pool != nullptr ? pool : source->pool;
    XUStringExtension *e = ext != nullptr ? extOf(ext) : source->extHandle;
    return newStringWith(e, p, source->stg + index, static_cast<size_t>(source->len - index), 0);
}

XUStatus destroy(XUString *s)
{
    if (s == nullptr || s->hdr.release == nullptr)
        return XU_ARGERROR;
    // The record's own release function decides how its storage is given back.
    return s->hdr.release(s);
}

} // namespace

void fillCreate(XUStringExtension *e)
{
    e->stringCreateEncoded = createEncoded;
    e->stringCreate = create;
    e->stringCreateSized = createSized;
    e->stringCreateObject = createObject;
    e->stringClone = clone;
    e->stringSubstring = substring;
    e->stringInitStatic = initStatic;
    e->stringDestroy = destroy;
    e->stringCreateFromUTF8 = createFromUtf8;
}

} // namespace xus

/*
 * xustring_edit.cc - changing a string's text: append, replace and insert
 * (text in any encoding, or another string), and trimming white space.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

constexpr size_t kOnStackUnits = 256;

/* Replace `remove` units at `at` by text given in an encoding. XUChar text
 * goes in unit for unit (callers add single units of a pair). */
XUStatus spliceEncoded(XUString *s, size_t at, size_t remove, const void *text, XUStrSize len,
                       NLScei encoding)
{
    if (!valid(s) || len < -1 || (text == nullptr && len > 0))
        return XU_ARGERROR;
    const NLScei canonical = canonicalEncoding(encoding);
    if (canonical == NLSCEI_UTF16) {
        auto *t = static_cast<const XUChar *>(text);
        size_t n = t == nullptr ? 0 : len == -1 ? gvStrTLen(t) : static_cast<size_t>(len);
        return Wide::splice(s, at, remove, t, n);
    }
    if (canonical == NLSCEI_UTF8 && len >= 0 &&
        static_cast<size_t>(len) <= kOnStackUnits) {
        /* Short UTF-8 text: converted on the stack (never more units than
         * bytes); ill-formed text is refused as toUtf16 refuses it. */
        const auto *bytes = static_cast<const uint8_t *>(text);
        const size_t n = static_cast<size_t>(len);
        XUChar units[kOnStackUnits];
        size_t written = 0;
        if (n > 0 && gvUtf8ToUtf16(bytes, n, units, kOnStackUnits, nullptr, &written) != XU_OK)
            return XU_BADINPUT;
        return Wide::splice(s, at, remove, units, written);
    }
    return guarded([&] {
        std::u16string units;
        XUStatus st = toUtf16(text, len, encoding, units);
        if (st != XU_OK)
            return st;
        return Wide::splice(s, at, remove, units.data(), units.size());
    });
}

XUStatus concatText(XUString *s, const void *text, XUStrSize len, NLScei encoding)
{
    if (!valid(s))
        return XU_ARGERROR;
    return spliceEncoded(s, static_cast<size_t>(s->len), 0, text, len, encoding);
}

XUStatus copyText(XUString *s, const void *text, XUStrSize len, NLScei encoding)
{
    if (!valid(s))
        return XU_ARGERROR;
    return spliceEncoded(s, 0, static_cast<size_t>(s->len), text, len, encoding);
}

XUStatus insertText(XUString *s, XUStrSize index, const void *text, XUStrSize len,
                    NLScei encoding)
{
    /* A position past the end would write outside the text. */
    if (!valid(s) || index < 0 || index > s->len)
        return XU_ARGERROR;
    return spliceEncoded(s, static_cast<size_t>(index), 0, text, len, encoding);
}

XUStatus concat(XUString *s, XUString *other)
{
    if (!valid(s) || !valid(other))
        return XU_ARGERROR;
    return Wide::splice(s, static_cast<size_t>(s->len), 0, other->stg,
                        static_cast<size_t>(other->len));
}

XUStatus copy(XUString *s, XUString *other)
{
    if (!valid(s) || !valid(other))
        return XU_ARGERROR;
    if (s == other)
        return XU_OK;
    return Wide::assign(s, other->stg, static_cast<size_t>(other->len));
}

XUStatus insert(XUString *s, XUStrSize index, XUString *other)
{
    if (!valid(s) || !valid(other) || index < 0 || index > s->len)
        return XU_ARGERROR;
    return Wide::splice(s, static_cast<size_t>(index), 0, other->stg,
                        static_cast<size_t>(other->len));
}

XUStatus trim(XUString *s)
{
    if (!valid(s))
        return XU_ARGERROR;
    size_t len = static_cast<size_t>(s->len);
    size_t start = 0;
    while (start < len && gvIsSpaceT(s->stg[start]))
        ++start;
    size_t end = len;
    while (end > start && gvIsSpaceT(s->stg[end - 1]))
        --end;
    if (start == 0 && end == len)
        return XU_OK;
    XUStatus st = Wide::splice(s, end, len - end, nullptr, 0);
    if (st == XU_OK)
        st = Wide::splice(s, 0, start, nullptr, 0);
    return st;
}

} // namespace

void fillEdit(XUStringExtension *e)
{
    e->stringConcatText = concatText;
    e->stringConcat = concat;
    e->stringCopyText = copyText;
    e->stringCopy = copy;
    e->stringInsertText = insertText;
    e->stringInsert = insert;
    e->stringTrim = trim;
}

} // namespace xus

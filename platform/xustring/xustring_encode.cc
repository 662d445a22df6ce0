/*
 * xustring_encode.cc - strings to bytes: narrow strings in an encoding,
 * UTF-8 byte blocks, and the UTF-8 string objects built by appending.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

XUStringExtension *extOf(XUExtensionh ext)
{
    return ext != nullptr ? static_cast<XUStringExtension *>(ext) : gExt;
}

/* Convert and wrap: the narrow string holds the text in `encoding`. */
XUStatus toNarrow(XUStringExtension *ext, const XUChar *text, size_t units, NLScei encoding,
                  XUPoolh pool, XUNarrowString **out)
{
    // The pool has no fallback here; decode puts in the string's own pool before calling.
    if (out == nullptr || pool == nullptr || (text == nullptr && units > 0))
        return XU_ARGERROR;
    return guarded([&] {
        std::string bytes;
        // The canonical value serves both the conversion and the label of the new record, so the
        // label matches the bytes even when the caller passed an alias.
        NLScei enc = canonicalEncoding(encoding);
        XUStatus st = fromUtf16(text, units, enc, bytes);
        if (st != XU_OK)
            return st;
        // newNarrow writes its reason into st, which is what the caller gets when n is null. *out
        // is written only on success.
        XUNarrowString *n = newNarrow(ext, pool, enc, bytes.data(), bytes.size(), 0, &st);
        if (n != nullptr)
            *out = n;
        return st;
    });
}

XUStatus decode(XUString *s, XUNarrowString **out, XUPoolh pool, NLScei encoding)
{
    if (!valid(s))
        return XU_ARGERROR;
    return toNarrow(s->extHandle, s->stg, static_cast<size_t>(s->len), encoding,
                    pool != nullptr ? pool : s->pool, out);
}

XUStatus stringToNarrowSession(XUString *s, XUNarrowString **out, XUPoolh pool)
{
    return decode(s, out, pool, NLSCEI_SYSTEM);
}

XUStatus narrowFromText(XUExtensionh ext, XUNarrowString **out, XUPoolh pool, const XUChar *text,
                        XUStrSize len)
{
    // Checked here because the length becomes unsigned below, where a negative value would turn
    // into a huge count.
    if (len < -1 || (text == nullptr && len > 0))
        return XU_ARGERROR;
    size_t n = text == nullptr ? 0 : len == -1 ? gvStrTLen(text) : static_cast<size_t>(len);
    return toNarrow(extOf(ext), text, n, NLSCEI_UTF8, pool, out);
}

XUStatus toUtf8Bytes(XUString *s, XUPoolh pool, void **bytes, size_t *count)
{
    if (!valid(s) || bytes == nullptr || count == nullptr)
        return XU_ARGERROR;
    return guarded([&] {
        std::string b;
        XUStatus st = fromUtf16(s->stg, static_cast<size_t>(s->len), NLSCEI_UTF8, b);
        if (st != XU_OK)
            return st;
        // The converted bytes sit in a temporary, so they are copied into a block from the pool
        // that the caller keeps.
        return handOutBytes(pool != nullptr ? pool : s->pool, b, bytes, count);
    });
}

// The bytes are taken without conversion, and the two unnamed int arguments are ignored. status
// may be null.
XUNarrowString *narrowFromBytes(XUPoolh pool, const void *bytes, size_t len, int, int,
                                XUStatus *status)
{
    if (bytes == nullptr && len > 0) {
        if (status != nullptr)
            *status = XU_ARGERROR;
        return nullptr;
    }
    /* Bytes of no particular encoding: labelled 0. */
    return newNarrow(gExt, pool, 0, static_cast<const char *>(bytes), len, 0, status);
}

/* ---------------------------------------------------- UTF-8 strings */

XUU8String *u8Create(XUExtensionh ext, XUPoolh pool, const char *text, size_t len, int)
{
    // len has two meanings: with text it counts the bytes to copy, without text it is the room to
    // reserve. Null text and 64 give an empty string with room for at least 64 bytes.
    if (text == nullptr)
        return newNarrow(extOf(ext), pool, NLSCEI_UTF8, nullptr, 0, len, nullptr);
    return newNarrow(extOf(ext), pool, NLSCEI_UTF8, text, len, 0, nullptr);
}

XUU8String *u8CreateFromT(XUExtensionh ext, XUPoolh pool, const XUChar *text, XUStrSize len)
{
    XUNarrowString *out = nullptr;
    // The status is dropped; out stays null on failure because it is written only on success.
    narrowFromText(ext, &out, pool, text, len);
    return out;
}

bool isHigh(XUChar u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(XUChar u) { return u >= 0xDC00 && u <= 0xDFFF; }

/* A high surrogate waiting for its partner is kept as its three-byte form
 * at the end of the text: callers append XUChar text unit by unit. */
void encodeLoneHigh(XUChar u, std::string &out)
{
    // 0xD83D becomes ED A0 BD: the top four bits go into the first byte, the next six into the
    // second, the last six into the third.
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
}

bool tailIsLoneHigh(const XUU8String *s, XUChar *high)
{
    if (s->len < 3)
        return false;
    const auto *p = reinterpret_cast<const uint8_t *>(s->stg + s->len - 3);
    // A second byte of A0 to AF marks a high surrogate; below that are ordinary characters, above
    // it low surrogates. ED A0 BD gives back 0xD83D. This must stay the inverse of encodeLoneHigh.
    if (p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xAF || (p[2] & 0xC0) != 0x80)
        return false;
    *high = static_cast<XUChar>(0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    return true;
}

// Text other than UTF-8 goes through UTF-16, so that a surrogate pair split over two calls can be
// joined. Appending D83D leaves ED A0 BD at the end; appending DE00 next replaces those three
// bytes with F0 9F 98 80.
XUStatus u8ConcatText(XUU8String *s, const void *text, XUStrSize len, NLScei encoding)
{
    if (!valid(s) || len < -1 || (text == nullptr && len > 0))
        return XU_ARGERROR;
    NLScei enc = canonicalEncoding(encoding);
    if (enc == NLSCEI_UTF8) {
        /* UTF-8 to UTF-8: the bytes as they are (callers append byte by byte). */
        auto *t = static_cast<const char *>(text);
        size_t n = t == nullptr ? 0 : len == -1 ? std::strlen(t) : static_cast<size_t>(len);
        return Narrow::splice(s, static_cast<size_t>(s->len), 0, t, n);
    }
    return guarded([&] {
        std::u16string units;
        XUStatus st = toUtf16(text, len, enc, units);
        if (st != XU_OK)
            return st;
        std::string add;
        size_t dropTail = 0;
        XUChar high = 0;
        // The stored half and the first new unit are encoded together, and that unit is erased so
        // that it is not encoded twice.
        if (!units.empty() && isLow(units.front()) && tailIsLoneHigh(s, &high)) {
            const XUChar pair[2] = {high, units.front()};
            st = fromUtf16(pair, 2, NLSCEI_UTF8, add);
            if (st != XU_OK)
                return st;
            dropTail = 3;
            units.erase(0, 1);
        }
        // A high surrogate in last place may get its partner in the next call, so it is held back
        // from fromUtf16 and encoded by hand after the rest. Zero can mean "none" because it is
        // not a surrogate.
        XUChar pendingHigh = !units.empty() && isHigh(units.back()) ? units.back() : 0;
        if (pendingHigh != 0)
            units.pop_back();
        std::string rest;
        st = fromUtf16(units.data(), units.size(), NLSCEI_UTF8, rest);
        if (st != XU_OK)
            return st;
        add += rest;
        if (pendingHigh != 0)
            encodeLoneHigh(pendingHigh, add);
        // One splice both drops the old tail and adds the new bytes, so an earlier failure leaves
        // the text as it was. With length 10 and a tail to drop, at is 7, and a four-byte
        // character makes the length 11.
        size_t at = static_cast<size_t>(s->len) - dropTail;
        return Narrow::splice(s, at, dropTail, add.data(), add.size());
    });
}

XUStatus u8Destroy(XUU8String *s)
{
    if (s == nullptr || s->hdr.release == nullptr)
        return XU_ARGERROR;
    return s->hdr.release(s);
}

} // namespace

void fillEncode(XUStringExtension *e)
{
    e->stringDecode = decode;
    e->stringToUTF8Bytes = toUtf8Bytes;
    e->stringToNarrow = stringToNarrowSession;
    e->narrowFromT = narrowFromText;
    e->narrowFromBytes = narrowFromBytes;
    e->u8StringCreate = u8Create;
    e->u8StringCreateFromT = u8CreateFromT;
    e->u8StringConcatText = u8ConcatText;
    e->u8StringDestroy = u8Destroy;
}

} // namespace xus

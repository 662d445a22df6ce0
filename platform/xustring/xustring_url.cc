/*
 * xustring_url.cc - percent coding of a string in place (RFC 3986): the
 * text's UTF-8 bytes outside the unreserved set become "%XX", and "%XX"
 * escapes become bytes again, read back as UTF-8.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

bool unreserved(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(XUChar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

XUStatus urlEncode(XUString *s)
{
    if (!valid(s))
        return XU_ARGERROR;
    return guarded([&] {
        std::string bytes;
        XUStatus st = fromUtf16(s->stg, static_cast<size_t>(s->len), NLSCEI_UTF8, bytes);
        if (st != XU_OK)
            return st;
        static const char digits[] = "0123456789ABCDEF";
        std::u16string out;
        out.reserve(bytes.size() * 3);
        for (char ch : bytes) {
            auto c = static_cast<uint8_t>(ch);
            if (unreserved(c)) {
                out.push_back(c);
            } else {
                out.push_back(u'%');
                out.push_back(static_cast<XUChar>(digits[c >> 4]));
                out.push_back(static_cast<XUChar>(digits[c & 15]));
            }
        }
        return Wide::assign(s, out.data(), out.size());
    });
}

/* A "%" without two hexadecimal digits after it stays as it is. */
XUStatus urlDecode(XUString *s)
{
    if (!valid(s))
        return XU_ARGERROR;
    return guarded([&] {
        std::string bytes;
        std::string unit;
        size_t len = static_cast<size_t>(s->len);
        for (size_t i = 0; i < len; ++i) {
            XUChar c = s->stg[i];
            int hi = -1;
            int lo = -1;
            if (c == u'%' && i + 2 < len) {
                hi = hexValue(s->stg[i + 1]);
                lo = hexValue(s->stg[i + 2]);
            }
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
            /* A surrogate pair travels as one character. */
            size_t take = c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s->stg[i + 1] >= 0xDC00 &&
                                  s->stg[i + 1] <= 0xDFFF
                              ? 2
                              : 1;
            XUStatus st = fromUtf16(&s->stg[i], take, NLSCEI_UTF8, unit);
            if (st != XU_OK)
                return st;
            i += take - 1;
            bytes += unit;
        }
        std::u16string out;
        XUStatus st = toUtf16(bytes.data(), static_cast<XUStrSize>(bytes.size()), NLSCEI_UTF8, out);
        if (st != XU_OK)
            return st; /* the escapes do not spell UTF-8 */
        return Wide::assign(s, out.data(), out.size());
    });
}

} // namespace

void fillUrl(XUStringExtension *e)
{
    e->stringUrlEncode = urlEncode;
    e->stringUrlDecode = urlDecode;
}

} // namespace xus

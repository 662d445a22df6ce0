/*
 * xuutf8.hh - UTF-16 (or one code point) to UTF-8 for the host program,
 * the stand-ins and the test support, which do not link the base library. A
 * surrogate without its partner becomes U+FFFD.
 */
#ifndef XUUTF8_HH
#define XUUTF8_HH

#include <cstddef>
#include <cstdint>
#include <string>

namespace xuplatform {

/* One code point (at most U+10FFFF) as its UTF-8 bytes. */
inline void appendCodePoint(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline void appendUtf8(std::string &out, const char16_t *text, size_t units)
{
    for (size_t i = 0; i < units; ++i) {
        /* A run of ASCII goes in whole. */
        size_t ascii = i;
        while (ascii < units && text[ascii] < 0x80)
            ++ascii;
        if (ascii > i) {
            size_t at = out.size();
            out.resize(at + (ascii - i));
            for (char *p = &out[at]; i < ascii; ++i)
                *p++ = static_cast<char>(text[i]);
            if (i == units)
                break;
        }
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendCodePoint(out, c);
    }
}

} // namespace xuplatform

#endif

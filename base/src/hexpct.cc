/*
 * hexpct.cc - integers as hexadecimal text (chunk sizes of chunked transfer)
 * and the percent-encoding of URL parts.
 */
#include <climits>
#include <cstring>

#include "gvbuffer.h"
#include "gvformat.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

/* The unreserved set: A-Z a-z 0-9 - . _ ~ stay, every other code below 128
 * is encoded. */
struct KeepTable {
    // Has entries for codes 0 to 127 only, so a byte must be range-checked before it is used as an
    // index.
    bool keep[128];
    constexpr KeepTable() : keep()
    {
        for (int c = 0; c < 128; ++c)
            keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    }
};
constexpr KeepTable kKeep;

// The extra bytes are compared as unsigned char, so codes from 128 up can be kept as well. With
// extraCount 0 the pointer is not read.
bool kept(unsigned char c, const char *extraKeep, int extraCount)
{
    if (c < 128 && kKeep.keep[c])
        return true;
    for (int i = 0; i < extraCount; ++i)
        if (static_cast<unsigned char>(extraKeep[i]) == c)
            return true;
    return false;
}

/* "%" and two digits: a single digit ("%A" for a newline) would run into
 * the next character of the text, so the width is fixed at 2. */
void escapeByte(unsigned char c, unsigned char *out)
{
    // Exactly three bytes with no room for a terminator. Unless the formatter reports success and
    // a length of 3, the digits are written by hand below.
    char text[3];
    size_t size = sizeof text;
    if (gvFormat("%%%02X", text, &size, static_cast<unsigned>(c)) == XU_OK && size == 3) {
        std::memcpy(out, text, 3);
        return;
    }
    out[0] = '%';
    out[1] = static_cast<unsigned char>(kHexDigits[c >> 4]);
    out[2] = static_cast<unsigned char>(kHexDigits[c & 0xF]);
}

bool isAsciiHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Valid only for bytes that passed isAsciiHex. Setting bit 0x20 folds upper case to lower: 'B'
// becomes 'b', giving 1 + 10 = 11.
int hexValue(unsigned char c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

/* Two hexadecimal digits as a byte, through the kernel's number formatter
 * when there is one. */
unsigned char hexByte(const char *digits)
{
    XUNls *nls = xuKernel != nullptr ? xuKernel->nls : nullptr;
    XUNlsNumberFormatter *f = nls != nullptr ? nls->nlsNumberFormatter(nls) : nullptr;
    if (f != nullptr && f->numParse != nullptr) {
        const XUChar units[2] = {static_cast<XUChar>(static_cast<unsigned char>(digits[0])),
                                 static_cast<XUChar>(static_cast<unsigned char>(digits[1]))};
        int64_t value = 0;
        // A failed parse or a value outside one byte falls through to the plain arithmetic.
        if (f->numParse(f, units, 2, 16, &value) == XU_OK && value >= 0 && value <= 0xFF)
            return static_cast<unsigned char>(value);
    }
    return static_cast<unsigned char>(hexValue(static_cast<unsigned char>(digits[0])) * 16 +
                                      hexValue(static_cast<unsigned char>(digits[1])));
}

} // namespace

// out needs room for nine bytes: up to eight digits and the terminator. A negative value yields an
// empty string and length 0.
extern "C" char *gvIntToHex(int value, char *out, int *length)
{
    if (out == nullptr) {
        if (length != nullptr)
            *length = 0;
        return nullptr;
    }
    int n = 0;
    if (value >= 0) {
        char digits[8];
        auto v = static_cast<unsigned>(value);
        // Testing at the end gives 0 its one digit. Digits come out lowest first, so 26 is
        // collected as 'A', '1' and reversed to "1A".
        do {
            digits[n++] = kHexDigits[v & 0xF];
            v >>= 4;
        } while (v != 0);
        for (int i = 0; i < n; ++i)
            out[i] = digits[n - 1 - i];
    }
    out[n] = '\0';
    if (length != nullptr)
        *length = n;
    return out;
}

// The result is a block from pool, without a terminator, so callers need resultLength to find its
// end. Both outputs are cleared before the remaining arguments are checked.
extern "C" XUStatus gvPercentEncode(XUPoolh pool, const unsigned char *source, int length,
                                    const char *extraKeep, int extraCount, unsigned char **result,
                                    int *resultLength)
{
    if (result == nullptr)
        return XU_ARGERROR;
    *result = nullptr;
    if (resultLength != nullptr)
        *resultLength = 0;
    if (pool == nullptr || length < 0 || (source == nullptr && length > 0))
        return XU_ARGERROR;
    if (extraKeep == nullptr)
        extraCount = 0;

    // Copying a byte leaves written plus unread bytes unchanged and an escape adds 2, so only
    // escapes test for room. Three bytes that all need escaping start with capacity 9; at the
    // third, 6 + 1 + 2 reaches 9 and the block grows to 15.
    size_t capacity = static_cast<size_t>(length) + 6;
    auto *block = static_cast<unsigned char *>(xumAlloc(pool, capacity, 0));
    if (block == nullptr)
        return XU_NOMEM;

    size_t written = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = source[i];
        if (kept(c, extraKeep, extraCount)) {
            block[written++] = c;
            continue;
        }
        /* This escape and one byte for each byte after it must fit. */
        size_t toRead = static_cast<size_t>(length - i);
        if (written + toRead + 2 >= capacity) {
            // Kept apart from block so that the old block can still be released when growing
            // fails.
            void *grown = pool->memRealloc(pool, block, capacity + 6, 0);
            if (grown == nullptr) {
                xumRelease(pool, block);
                return XU_NOMEM;
            }
            block = static_cast<unsigned char *>(grown);
            capacity += 6;
        }
        escapeByte(c, block + written);
        written += 3;
    }
    // Escaping can triple the length, which may no longer fit the int that reports it.
    if (written > static_cast<size_t>(INT_MAX)) {
        xumRelease(pool, block);
        return XU_NOMEM;
    }
    *result = block;
    if (resultLength != nullptr)
        *resultLength = static_cast<int>(written);
    return XU_OK;
}

// Works in place and returns the new length; a null text or a length of 0 or less comes straight
// back as length.
extern "C" int gvPercentDecode(char *text, int length)
{
    if (text == nullptr || length <= 0)
        return length;
    int n = length;
    bool shortened = false;
    // A decoded byte is not looked at again, so "%2541" becomes "%41" and not "A". An escape cut
    // off by the end of the text stays as it is.
    for (int i = 0; i + 2 < n; ++i) {
        if (text[i] != '%' || !isAsciiHex(static_cast<unsigned char>(text[i + 1])) ||
            !isAsciiHex(static_cast<unsigned char>(text[i + 2])))
            continue;
        text[i] = static_cast<char>(hexByte(text + i + 1));
        std::memmove(text + i + 1, text + i + 3, static_cast<size_t>(n - i - 3));
        n -= 2;
        shortened = true;
    }
    // Only a shortened text is sure to have room at text[n]; otherwise that index is just past the
    // given length.
    if (shortened)
        text[n] = '\0';
    return n;
}

/*
 * utf_convert_test.cc - the whole-buffer conversions between UTF-8, UTF-16
 * and UTF-32, their measures and UTF-8 validation: replacement of each
 * ill-formed subpart, the status order, exact positions, and full output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gvutf.h"
#include "xutest.h"

namespace {

using xutest::Bytes;
using xutest::B;
using xutest::hex;

// Formats each code unit as four hex digits and a blank, so "A" becomes "0041 ". Comparing these
// strings instead of the raw UTF-16 makes a failed check print readable units, lone surrogates
// included.
std::string units(const std::u16string &s)
{
    std::string out;
    // A char16_t is at most FFFF, so "%04X " writes four digits, a blank and the NUL: six bytes of
    // the eight.
    char buf[8];
    for (char16_t c : s) {
        snprintf(buf, sizeof buf, "%04X ", (unsigned)c);
        out += buf;
    }
    return out;
}

// No read count is stored, because the test gives enough room for all output and then expects
// every input byte to be consumed, damaged or not.
struct Utf8Case {
    Bytes in;
    std::u16string out;
    XUStatus status;
};

/* Each maximal ill-formed subpart is one U+FFFD. */
const Utf8Case kUtf8Cases[] = {
    {B(""), u"", XU_OK},
    {B("abc"), u"abc", XU_OK},
    {B("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"\xE9\x20AC\xD83D\xDE00", XU_OK},
    {B("\xEF\xBF\xBD"), u"\xFFFD", XU_OK},
    {B("\xF4\x8F\xBF\xBF"), u"\xDBFF\xDFFF", XU_OK},
    {B("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
     u"a\xFFFD\xFFFD\xFFFD" u"b\xFFFD" u"c\xFFFD\xFFFD" u"d", XU_BADINPUT},
    {B("\xC0\xAF"), u"\xFFFD\xFFFD", XU_BADINPUT},
    {B("\xE0\x80\x80"), u"\xFFFD\xFFFD\xFFFD", XU_BADINPUT},
    {B("\xE0\x9F\xBF"), u"\xFFFD\xFFFD\xFFFD", XU_BADINPUT},
    {B("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD", XU_BADINPUT},
    {B("\xF0\x8F\xBF\xBF"), u"\xFFFD\xFFFD\xFFFD\xFFFD", XU_BADINPUT},
    {B("\xF4\x90\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD", XU_BADINPUT},
    {B("\xF8\x88\x80\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD", XU_BADINPUT},
    {B("\xFF" "a"), u"\xFFFD" u"a", XU_BADINPUT},
    {B("\xF0\x9F\x98" "A"), u"\xFFFD" u"A", XU_BADINPUT},
    {B("\xE2\x82" "\xE2\x82\xAC"), u"\xFFFD\x20AC", XU_BADINPUT},
    /* cut by the end: replaced, and reported as such */
    {B("ab\xF0\x9F\x98"), u"ab\xFFFD", XU_TRUNCINPUT},
    {B("\xC2"), u"\xFFFD", XU_TRUNCINPUT},
    {B("\x80\xE2\x82"), u"\xFFFD\xFFFD", XU_TRUNCINPUT},
    /* a lead whose second byte is out of range is not a cut sequence */
    {B("\xE0\x80"), u"\xFFFD\xFFFD", XU_BADINPUT},
};

TEST(UtfConvert, Utf8ToUtf16ReplacesEachSubpart)
{
    for (const Utf8Case &c : kUtf8Cases) {
        SCOPED_TRACE(hex(c.in));
        // UTF-8 yields at most one UTF-16 unit per byte (a four-byte character gives two units, an
        // ill-formed subpart one), so the input size is enough room. The four extra units keep
        // out[written] inside the string.
        std::u16string out(c.in.size() + 4, u'\x1111');
        // The counts start at 99, a value no case expects, so a call that leaves them unset fails.
        size_t read = 99, written = 99;
        // Bad bytes do not stop the conversion. A sequence cut by the end decides the status even
        // after earlier damage: 80 E2 82 gives XU_TRUNCINPUT, not XU_BADINPUT.
        EXPECT_EQ(gvUtf8ToUtf16(c.in.data(), c.in.size(), out.data(), out.size(), &read, &written),
                  c.status);
        EXPECT_EQ(read, c.in.size());
        // Must be fatal: the next lines use written as a length and as an index.
        ASSERT_EQ(written, c.out.size());
        EXPECT_EQ(units(out.substr(0, written)), units(c.out));
        EXPECT_EQ((unsigned)out[written], 0x1111u);
        /* the measure and the UTF-32 form agree with the conversion */
        EXPECT_EQ(gvUtf16LenOfUtf8(c.in.data(), c.in.size()), c.out.size());
        // One value per byte is the most UTF-32 can need. The extra element keeps the vector
        // non-empty for the empty case.
        std::vector<uint32_t> u32(c.in.size() + 1);
        size_t n32 = 0;
        EXPECT_EQ(gvUtf8ToUtf32(c.in.data(), c.in.size(), u32.data(), u32.size(), &read, &n32), c.status);
        // A scalar value takes at most two UTF-16 units, hence twice n32.
        std::u16string again(2 * n32 + 1, u'\0');
        size_t n16 = 0;
        // XU_OK holds for the damaged cases too: the first conversion has already put U+FFFD in
        // place of the damage, and U+FFFD is itself a valid value.
        EXPECT_EQ(gvUtf32ToUtf16(u32.data(), n32, again.data(), again.size(), &read, &n16), XU_OK);
        EXPECT_EQ(units(again.substr(0, n16)), units(c.out));
    }
}

// The read field counts only the bytes of characters whose output was stored, so a caller could
// resume from that offset with a fresh buffer.
struct FullCase {
    Bytes in;
    size_t room;
    size_t read;
    std::u16string out;
};

TEST(UtfConvert, Utf8ToUtf16StopsBeforeACharacterThatDoesNotFit)
{
    // In the second row "a" and the euro sign fill both units, so read is 1 + 3 = 4 and "b" is
    // left over.
    const FullCase cases[] = {
        {B("a\xE2\x82\xAC" "b"), 1, 1, u"a"},
        {B("a\xE2\x82\xAC" "b"), 2, 4, u"a\x20AC"},
        {B("\xF0\x9F\x98\x80"), 1, 0, u""}, /* a pair is never split */
        {B("a\xF0\x9F\x98\x80"), 2, 1, u"a"},
        {B("\x80\x80"), 1, 1, u"\xFFFD"},
        {B("abc"), 0, 0, u""},
    };
    for (const FullCase &c : cases) {
        SCOPED_TRACE(hex(c.in) + "room " + std::to_string(c.room));
        XUChar out[8];
        for (XUChar &u : out)
            u = u'\x1111';
        size_t read = 99, written = 99;
        // A full output outranks damage: the 80 80 row has already stored one replacement and
        // still expects XU_OUTFULL.
        EXPECT_EQ(gvUtf8ToUtf16(c.in.data(), c.in.size(), out, c.room, &read, &written), XU_OUTFULL);
        EXPECT_EQ(read, c.read);
        ASSERT_EQ(written, c.out.size());
        EXPECT_EQ(units(std::u16string(out, written)), units(c.out));
        // In the row with "a", an emoji and room for two, out[1] lies inside the room but must
        // keep its fill: no half of the pair may be left there.
        EXPECT_EQ((unsigned)out[written], 0x1111u);
    }
    /* optional counts, empty input without buffers */
    XUChar one[1];
    const uint8_t ab[] = {'a', 'b'};
    // Null count pointers are accepted both when the output fills up and when there is nothing to
    // convert.
    EXPECT_EQ(gvUtf8ToUtf16(ab, 2, one, 1, nullptr, nullptr), XU_OUTFULL);
    EXPECT_EQ(gvUtf8ToUtf16(nullptr, 0, nullptr, 0, nullptr, nullptr), XU_OK);
}

struct Utf16Case {
    std::u16string in;
    Bytes out;
    XUStatus status;
};

TEST(UtfConvert, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    // A high surrogate pairs only with the unit right after it: in D83D D83D DE00 the first is
    // replaced and the second forms the emoji. A high surrogate in last place counts as cut input,
    // which outranks the lone low surrogate before it in DE00 D83D.
    const Utf16Case cases[] = {
        {u"", B(""), XU_OK},
        {u"A\xE9\x20AC", B("A\xC3\xA9\xE2\x82\xAC"), XU_OK},
        {u"\xD83D\xDE00", B("\xF0\x9F\x98\x80"), XU_OK},
        {u"\xDBFF\xDFFF", B("\xF4\x8F\xBF\xBF"), XU_OK},
        {u"\xDE00", B("\xEF\xBF\xBD"), XU_BADINPUT},
        {u"\xD83D" u"A", B("\xEF\xBF\xBD" "A"), XU_BADINPUT},
        {u"\xD83D\xD83D\xDE00", B("\xEF\xBF\xBD\xF0\x9F\x98\x80"), XU_BADINPUT},
        {u"\xDE00\xD83D", B("\xEF\xBF\xBD\xEF\xBF\xBD"), XU_TRUNCINPUT},
        {u"a\xD83D", B("a\xEF\xBF\xBD"), XU_TRUNCINPUT},
    };
    for (const Utf16Case &c : cases) {
        SCOPED_TRACE(units(c.in));
        // One unit gives at most three bytes, and a pair gives four for its two units, so three
        // per unit is enough. The four spare bytes hold the fill checked below.
        Bytes out(3 * c.in.size() + 4, 0xAA);
        size_t read = 99, written = 99;
        EXPECT_EQ(gvUtf16ToUtf8(c.in.data(), c.in.size(), out.data(), out.size(), &read, &written), c.status);
        EXPECT_EQ(read, c.in.size());
        ASSERT_EQ(written, c.out.size());
        EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + written)), hex(c.out));
        EXPECT_EQ(out[written], 0xAA);
        EXPECT_EQ(gvUtf8LenOfUtf16(c.in.data(), c.in.size()), c.out.size());
        /* through UTF-32 and back to UTF-8 gives the same bytes */
        std::vector<uint32_t> u32(c.in.size() + 1);
        size_t n32 = 0, n8 = 0;
        EXPECT_EQ(gvUtf16ToUtf32(c.in.data(), c.in.size(), u32.data(), u32.size(), &read, &n32), c.status);
        // Four bytes is the longest UTF-8 form of one scalar value.
        Bytes again(4 * n32 + 1);
        EXPECT_EQ(gvUtf32ToUtf8(u32.data(), n32, again.data(), again.size(), &read, &n8), XU_OK);
        EXPECT_EQ(hex(Bytes(again.begin(), again.begin() + n8)), hex(c.out));
    }
}

TEST(UtfConvert, Utf16ToUtf8StopsBeforeACharacterThatDoesNotFit)
{
    // In the last row the replacement for DE00 needs three bytes and the room is two, so
    // conversion stops at once. The "A" behind it would fit but is not tried, since output must
    // stay in input order.
    const struct {
        std::u16string in;
        size_t room;
        size_t read;
        Bytes out;
    } cases[] = {
        {u"A\x20AC", 3, 1, B("A")},
        {u"A\xD83D\xDE00", 4, 1, B("A")},
        {u"A\xD83D\xDE00", 5, 3, B("A\xF0\x9F\x98\x80")},
        {u"\xDE00" u"A", 2, 0, B("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(units(c.in) + "room " + std::to_string(c.room));
        uint8_t out[8];
        memset(out, 0xAA, sizeof out);
        size_t read = 99, written = 99;
        const XUStatus status = gvUtf16ToUtf8(c.in.data(), c.in.size(), out, c.room, &read, &written);
        // The expected status follows from the read count. Only the row with room 5 takes in
        // everything, as 1 + 4 bytes fit exactly, and an exact fit is XU_OK.
        EXPECT_EQ(status, c.read == c.in.size() ? XU_OK : XU_OUTFULL);
        EXPECT_EQ(read, c.read);
        ASSERT_EQ(written, c.out.size());
        EXPECT_EQ(hex(Bytes(out, out + written)), hex(c.out));
        EXPECT_EQ(out[written], 0xAA);
    }
}

TEST(UtfConvert, Utf32RefusesNonScalarValuesAndReportsRoom)
{
    // Two values are not scalar: the surrogate 0xD800 and 0x110000, one past the last code point.
    // 0x10FFFF between them is the highest that must pass.
    const uint32_t text[] = {0x41, 0xD800, 0x10FFFF, 0x110000, 0x1F600};
    Bytes out(32, 0xAA);
    size_t read = 0, written = 0;
    EXPECT_EQ(gvUtf32ToUtf8(text, 5, out.data(), out.size(), &read, &written), XU_BADINPUT);
    EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + written)),
              hex(B("A\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xF0\x9F\x98\x80")));
    /* the bad value was not reached: no replacement, no XU_BADINPUT */
    EXPECT_EQ(gvUtf32ToUtf8(text, 5, out.data(), 3, &read, &written), XU_OUTFULL);
    // "A" takes one of the three bytes, and the three-byte U+FFFD does not fit in the remaining
    // two.
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(written, 1u);

    XUChar u16[8];
    EXPECT_EQ(gvUtf32ToUtf16(text, 5, u16, 8, &read, &written), XU_BADINPUT);
    EXPECT_EQ(units(std::u16string(u16, written)), units(u"A\xFFFD\xDBFF\xDFFF\xFFFD\xD83D\xDE00"));
    // This time the surrogate was reached and its replacement stored, yet the status is
    // XU_OUTFULL, as in the UTF-8 direction.
    EXPECT_EQ(gvUtf32ToUtf16(text, 5, u16, 3, &read, &written), XU_OUTFULL);
    EXPECT_EQ(read, 2u); /* U+10FFFF needs two units */
    EXPECT_EQ(written, 2u);

    uint32_t u32[2];
    // Room is counted in values, not bytes: "a" and the two-byte U+00E9 fill both places after
    // three bytes, leaving "z".
    EXPECT_EQ(gvUtf8ToUtf32(reinterpret_cast<const uint8_t *>("a\xC3\xA9z"), 4, u32, 2, &read, &written),
              XU_OUTFULL);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(u32[1], 0xE9u);
    const char16_t pair[] = u"\xD83D\xDE00!";
    // The length 3 leaves out the literal's NUL. One UTF-32 place holds the whole pair, so two
    // units are read and "!" remains.
    EXPECT_EQ(gvUtf16ToUtf32(reinterpret_cast<const XUChar *>(pair), 3, u32, 1, &read, &written), XU_OUTFULL);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(u32[0], 0x1F600u);
}

TEST(UtfValidate, FirstProblemAndItsOffset)
{
    // The valid field is the length of the well-formed prefix, which is the full size on XU_OK. A
    // final C3 is cut input, but C3 followed by "a" is bad input, since "a" cannot continue it.
    // Both report offset 2, where that character starts.
    const struct {
        Bytes in;
        XUStatus status;
        size_t valid;
    } cases[] = {
        {B(""), XU_OK, 0},
        {B("abc"), XU_OK, 3},
        {B("ab\xC3\xA9\xF0\x9F\x98\x80"), XU_OK, 8},
        {B("ab\xE2\x82"), XU_TRUNCINPUT, 2},
        {B("\xC2"), XU_TRUNCINPUT, 0},
        {B("ab\x80" "cd"), XU_BADINPUT, 2},
        {B("ab\xE0\x80\x80"), XU_BADINPUT, 2},
        {B("\xED\xA0\x80"), XU_BADINPUT, 0},
        {B("x\xF4\x90\x80\x80"), XU_BADINPUT, 1},
        {B("xy\xF0\x8F\xBF\xBF"), XU_BADINPUT, 2},
        {B("\xC3\xA9\xC3"), XU_TRUNCINPUT, 2},
        {B("\xC3\xA9\xC3" "a"), XU_BADINPUT, 2},
        {B("\x80\xE2\x82"), XU_BADINPUT, 0}, /* the first problem wins */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.in));
        size_t valid = 99;
        EXPECT_EQ(gvUtf8Validate(c.in.data(), c.in.size(), &valid), c.status);
        EXPECT_EQ(valid, c.valid);
    }
    // The offset pointer is optional; the verdict is still returned.
    EXPECT_EQ(gvUtf8Validate(reinterpret_cast<const uint8_t *>("\xFF"), 1, nullptr), XU_BADINPUT);
}

} // namespace

/*
 * utf_trim_test.cc - UTF-8 texts under a byte budget: whole characters,
 * trailing blanks, blank-padded fields and justification in place.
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
using xutest::P;
using xutest::hex;

TEST(UtfTrim, WholeCharactersOnly)
{
    // The whole field is the number of bytes kept. In the F0 9F 98 row nothing complete stands
    // before the cut character, so nothing is left.
    const struct {
        Bytes text;
        size_t whole;
    } cases[] = {
        {B(""), 0},
        {B("abc"), 3},
        {B("abc\xE2\x82"), 3},
        {B("abc\xC3\xA9"), 5},
        {B("abc\x80"), 3},               /* surplus continuation dropped */
        {B("\xC3\xA9\xA9"), 2},
        {B("abc\xC0"), 0},               /* invalid lead at the cut point */
        {B("ab\xF8\x80\x80\x80\x80"), 0},
        {B("\x80\x80"), 0},
        {B("\xF0\x9F\x98\x80"), 4},
        {B("\xF0\x9F\x98"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.text));
        EXPECT_EQ(gvUtf8TrimPartial(c.text.data(), c.text.size()), c.whole);
        // No case contains a zero byte, so the NUL-terminated variant sees the same text and must
        // give the same length.
        const std::string z(c.text.begin(), c.text.end());
        EXPECT_EQ(gvUtf8LenWhole(P(z.c_str())), c.whole);
    }
    EXPECT_EQ(gvUtf8LenWhole(nullptr), 0u);
    // A budget of three falls between C3 and A9, so the whole character goes and two bytes remain.
    EXPECT_EQ(gvUtf8TrimPartial(P("ab\xC3\xA9"), 3), 2u);
}

TEST(UtfTrim, TrailingBlanksByMode)
{
    // By these rows mode 0 removes blanks only, mode 2 also Unicode spaces such as U+00A0 and
    // U+3000 but not tabs or U+0085, and mode 1 takes tabs and U+0085. A negative mode strips
    // control whitespace as mode 1 does.
    const struct {
        Bytes text;
        int mode;
        size_t len;
    } cases[] = {
        {B("ab  "), 0, 2},
        {B("ab\xC2\xA0"), 0, 4},
        {B("ab\t"), 0, 3},
        {B("ab\xC2\xA0 "), 2, 2},
        {B("ab\t"), 2, 3},
        {B("ab\t"), 1, 2},
        {B("ab\r\n\v\f"), -5, 2},
        {B("ab\xC2\x85"), 2, 4},
        {B("ab\xC2\x85"), 1, 2},
        {B("ab\xE3\x80\x80"), 2, 2},
        {B("x\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"), 2, 1},
        {B("x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F"), 2, 1},
        {B("x\xE2\x80\x8B"), 2, 4},     /* U+200B is not a space */
        {B("x\xE2\x80\xAA"), 2, 4},
        {B("   "), 2, 0},
        {B("x \xA0"), 2, 3},            /* not the exact bytes of a space */
        {B("\xA0\xA0"), 2, 2},          /* continuation bytes back to the start */
        {B("x \xE2\x80"), 2, 4},        /* a lead reaching past the end */
        {B("x\xC2\xA0\x80"), 2, 4},     /* a surplus continuation byte */
        {B("x\xF0\x9F\x98\x80"), 1, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.text) + "mode " + std::to_string(c.mode));
        // Trimming stops at the first thing that is not a space, malformed bytes included: in "x",
        // blank, A0 the stray byte also protects the blank before it.
        EXPECT_EQ(gvUtf8TrimLen(c.text.data(), c.text.size(), c.mode), c.len);
    }
    EXPECT_EQ(gvUtf8TrimLen(P(""), 0, 2), 0u);
}

TEST(UtfTrim, PadCopyCutsAtCharacters)
{
    // The copied field leaves out the padding. With three bytes of room the two-byte character
    // does not fit behind "ab", so two bytes are copied and one blank is added. A null source
    // gives an all-blank field whatever length is passed with it.
    const struct {
        const char *src;
        size_t srcBytes;
        size_t field;
        std::string out;
        size_t copied;
    } cases[] = {
        {"ab\xC3\xA9", 4, 3, "ab ", 2},
        {"ab\xC3\xA9", 4, 4, "ab\xC3\xA9", 4},
        {"abc", 3, 5, "abc  ", 3},
        {nullptr, 9, 4, "    ", 0},
        {"\x80" "abc", 4, 1, " ", 0},
        {"abc", 3, 0, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + "-byte field");
        char field[8];
        memset(field, '#', sizeof field);
        EXPECT_EQ(gvUtf8PadCopy(P(c.src), c.srcBytes, reinterpret_cast<uint8_t *>(field), c.field), c.copied);
        EXPECT_EQ(std::string(field, c.field), c.out);
        // The byte behind the field must keep its fill: there is no overrun, and no NUL is added.
        EXPECT_EQ(field[c.field], '#');
    }
    /* source and field overlapping */
    char buf[] = "..abcd";
    // The text moves from offsets 2-5 to 0-3 and the blanks go to 4-5, where "cd" stood. Padding
    // before copying would destroy the source.
    EXPECT_EQ(gvUtf8PadCopy(P(buf + 2), 4, reinterpret_cast<uint8_t *>(buf), 6), 4u);
    EXPECT_EQ(std::string(buf, 6), "abcd  ");
}

TEST(UtfTrim, JustifyInPlace)
{
    // Lengths are in bytes, so "a" with U+00E9 counts three. Centring puts an odd blank on the
    // right: five blanks around "ab" become two and three. An unknown align letter leaves the
    // field as it was but still reports where the text stands.
    const struct {
        std::string field;
        char align;
        std::string out;
        size_t start;
        size_t len;
        XUStatus status;
    } cases[] = {
        {"  ab  ", 'L', "ab    ", 0, 2, XU_OK},
        {"  ab  ", 'l', "ab    ", 0, 2, XU_OK},
        {"  ab  ", 'R', "    ab", 4, 2, XU_OK},
        {"  ab  ", 'C', "  ab  ", 2, 2, XU_OK},
        {"  ab  ", 'x', "  ab  ", 2, 2, XU_BADALIGN},
        {"  ab  ", 'N', "  ab  ", 2, 2, XU_OK},
        {"ab     ", 'C', "  ab   ", 2, 2, XU_OK},
        {"ab     ", 'c', "  ab   ", 2, 2, XU_OK},
        {"     ab", 'c', "  ab   ", 2, 2, XU_OK},
        {"a b      ", 'r', "      a b", 6, 3, XU_OK},
        {"    a\xC3\xA9", 'L', "a\xC3\xA9    ", 0, 3, XU_OK},
        {"abc", 'R', "abc", 0, 3, XU_OK},
        {"      ", 'x', "      ", 0, 0, XU_OK}, /* all blank: nothing to judge */
        {"", 'C', "", 0, 0, XU_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("[" + c.field + "] " + c.align);
        std::string f = c.field;
        size_t start = 99, len = 99;
        EXPECT_EQ(gvStrJustify(reinterpret_cast<uint8_t *>(f.data()), (int)f.size(), c.align, &len, &start),
                  c.status);
        EXPECT_EQ(f, c.out);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(len, c.len);
    }
    // The length passed is 3, so the array's NUL lies outside the field and the string comparison
    // also shows that it survived.
    char f[] = " x ";
    EXPECT_EQ(gvStrJustify(reinterpret_cast<uint8_t *>(f), 3, 'R', nullptr, nullptr), XU_OK);
    EXPECT_STREQ(f, "  x");
    // A negative length is accepted with XU_OK and the text stays as it is.
    EXPECT_EQ(gvStrJustify(reinterpret_cast<uint8_t *>(f), -4, 'R', nullptr, nullptr), XU_OK);
    EXPECT_STREQ(f, "  x");
}

} // namespace

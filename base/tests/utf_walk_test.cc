/*
 * utf_walk_test.cc - UTF-8 character walking: counts by table stepping and
 * by the synchronising walk, stepping, the validity of one character, and
 * the class test of the first character.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gvunicode.h"
#include "gvutf.h"
#include "xutest.h"

namespace {

using xutest::Bytes;
using xutest::B;
using xutest::P;
using xutest::hex;

TEST(UtfWalk, CountsByBothWalks)
{
    // The walks differ when a lead lacks its continuation bytes. For E2 "ab" the table takes three
    // bytes as one character, while the synchronising walk starts anew at "a" and at "b" and
    // counts three. A continuation byte that belongs to no lead counts as one character in both.
    const struct {
        Bytes text;
        size_t table; /* gvUtf8CharCountN */
        size_t sync;  /* gvUtf8CharCountSync */
    } cases[] = {
        {B(""), 0, 0},
        {B("h\xC3\xA9llo"), 5, 5},
        {B("\xC3"), 1, 1},
        {B("\x80\x80" "a"), 3, 3},
        {B("\xE2" "ab"), 1, 3},             /* the table steps over a and b */
        {B("\xF0" "abcd"), 2, 5},
        {B("\xC3\xA9\xA9"), 2, 2},          /* a surplus continuation byte */
        {B("\xF8\x80\x80\x80\x80\x80"), 2, 2},
        {B("\xFC\x80\x80\x80\x80\x80" "a"), 2, 2},
        {B("\xF0\x9F\x98\x80\xE2\x82\xAC"), 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.text));
        EXPECT_EQ(gvUtf8CharCountN(c.text.data(), c.text.size()), c.table);
        EXPECT_EQ(gvUtf8CharCountSync(c.text.data(), c.text.size()), c.sync);
        const std::string z(c.text.begin(), c.text.end());
        // No case holds a zero byte, so the NUL-terminated counts must equal the counted ones.
        EXPECT_EQ(gvUtf8CharCount(P(z.c_str())), c.table);
        size_t chars = 99, bytes = 99;
        gvUtf8MeasureSync(P(z.c_str()), &chars, &bytes);
        EXPECT_EQ(chars, c.sync);
        // The byte count covers the damaged parts as well, so it equals the length up to the NUL.
        EXPECT_EQ(bytes, c.text.size());
    }
}

TEST(UtfWalk, NulTerminatedEdges)
{
    EXPECT_EQ(gvUtf8CharCount(nullptr), 0u);
    /* a lead whose length reaches past the NUL counts once */
    EXPECT_EQ(gvUtf8CharCount(P("a\xF0")), 2u);
    // With a null text neither output is written; two different start values show that both are
    // left alone.
    size_t chars = 7, bytes = 8;
    gvUtf8MeasureSync(nullptr, &chars, &bytes);
    EXPECT_EQ(chars, 7u);
    EXPECT_EQ(bytes, 8u);
    // Either output may be null. The cut sequence E2 82 is one character of two bytes.
    gvUtf8MeasureSync(P("\xE2\x82"), &chars, nullptr);
    EXPECT_EQ(chars, 1u);
    gvUtf8MeasureSync(P("\xE2\x82"), nullptr, &bytes);
    EXPECT_EQ(bytes, 2u);
}

TEST(UtfWalk, CharsToBytesAndNextChar)
{
    EXPECT_EQ(gvUtf8CharsToBytes(P("a\xC3\xA9" "b"), 2), 3u);
    EXPECT_EQ(gvUtf8CharsToBytes(P("a\xC3\xA9" "b"), 0), 0u);
    EXPECT_EQ(gvUtf8CharsToBytes(P("\x80\x80" "a"), 2), 2u);
    // Advances by the synchronising rule: E2 without continuation bytes is one character of one
    // byte and "a" is the second, giving 2. Table steps would have jumped over "ab".
    EXPECT_EQ(gvUtf8CharsToBytes(P("\xE2" "ab"), 2), 2u);
    // A step covers the lead and its continuation bytes, up to the length the lead announces. E2
    // 82 stops at the NUL after two bytes, E2 "ab" after one, and the surplus 80 behind the emoji
    // is left for the next step.
    const struct {
        const char *text;
        size_t step;
    } steps[] = {{"\xC3\xA9x", 2}, {"\x80\x80", 1}, {"\xE2\x82", 2}, {"\xE2" "ab", 1}, {"a", 1},
                 {"\xF0\x9F\x98\x80\x80", 4}};
    for (const auto &s : steps)
        EXPECT_EQ(gvUtf8NextChar(P(s.text)), P(s.text) + s.step)
            << hex(Bytes(s.text, s.text + strlen(s.text)));
}

TEST(UtfWalk, SeqLenReadsTheTable)
{
    // The counter is an int because a uint8_t could not reach 256 and the loop would not end. Byte
    // 0 is left out, as it would be the terminator.
    for (int b = 1; b < 256; ++b) {
        const uint8_t text[2] = {(uint8_t)b, 0};
        EXPECT_EQ(gvUtf8SeqLen(text), gvUtf8SeqLenTable[b]);
    }
}

TEST(UtfWalk, ValidityOfOneCharacter)
{
    // Both functions return the same length and differ in strictness. E0 80 80 has a proper lead
    // and continuation bytes, so gvUtf8CharValid accepts it, while gvUtf8CharCheck also refuses
    // overlong forms and surrogates. For E2 82 "A" the length is 2, the bytes before the one that
    // does not belong.
    const struct {
        Bytes text;
        size_t len;
        int valid; /* gvUtf8CharValid */
        int check; /* gvUtf8CharCheck */
    } cases[] = {
        {B("A"), 1, 1, 1},
        {B("\xC3\xA9"), 2, 1, 1},
        {B("\x80"), 1, 0, 0},
        {B("\xE2\x82" "A"), 2, 0, 0},
        {B("\xC0\x80"), 2, 0, 0},
        {B("\xF5\x80\x80\x80"), 4, 0, 0},
        {B("\xF8\x80\x80\x80\x80\x80"), 5, 0, 0},
        {B("\xE0\x80\x80"), 3, 1, 0}, /* overlong three-byte form */
        {B("\xE0\xA0\x80"), 3, 1, 1},
        {B("\xED\x9F\xBF"), 3, 1, 1},
        {B("\xED\xA0\x80"), 3, 1, 0}, /* a surrogate */
        {B("\xF0\x8F\xBF\xBF"), 4, 1, 0}, /* overlong four-byte form */
        {B("\xF0\x90\x80\x80"), 4, 1, 1},
        {B("\xF4\x90\x80\x80"), 4, 1, 1}, /* no range rule after 0xF4 */
        {B("\xC3\xA9\xA9"), 2, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.text));
        std::string z(c.text.begin(), c.text.end());
        // The two functions report through different types, char and int. Both start at 9, so a
        // verdict that was not written cannot pass for 0 or 1.
        char ok = 9;
        int okCheck = 9;
        EXPECT_EQ(gvUtf8CharValid(P(z.c_str()), &ok), c.len);
        EXPECT_EQ(ok, c.valid);
        EXPECT_EQ(gvUtf8CharCheck(P(z.c_str()), &okCheck), c.len);
        EXPECT_EQ(okCheck, c.check);
        // The verdict pointer may be null; the length is returned all the same.
        EXPECT_EQ(gvUtf8CharValid(P(z.c_str()), nullptr), c.len);
        EXPECT_EQ(gvUtf8CharCheck(P(z.c_str()), nullptr), c.len);
    }
}

/* A predicate that records what it was asked. */
int gCalls;
// Kept in globals because the predicate receives nothing but the unit and has no other way to hand
// back what it saw.
XUChar gLastUnit;
// Accepts just U+00E9 and "A", so the cases see both a true and a false answer passed through.
XUBoolean recordUnit(XUChar unit)
{
    ++gCalls;
    gLastUnit = unit;
    return unit == 0xE9 || unit == 'A' ? 1 : 0;
}

TEST(UtfWalk, ClassApplyDecodesTheFirstCharacter)
{
    // When the predicate is not called the result is 0, and the unit field is the reset value.
    // Leads F5 and FC fall in that group, unlike 80 and C0 80, which are tested as U+FFFD.
    const struct {
        const char *text;
        int calls;
        XUChar unit;
        XUBoolean result;
    } cases[] = {
        {"A", 1, 'A', 1},
        {"\xC3\xA9x", 1, 0xE9, 1},
        {"\xE2\x82\xAC", 1, 0x20AC, 0},
        {"\x80", 1, 0xFFFD, 0},        /* malformed: tested as the replacement */
        {"\xC0\x80", 1, 0xFFFD, 0},
        {"\xF0\x9F\x98\x80", 0, 0, 0}, /* above U+FFFF: predicate not called */
        {"\xF5\x80\x80\x80", 0, 0, 0},
        {"\xFC\x80\x80\x80\x80\x80", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(Bytes(c.text, c.text + strlen(c.text))));
        // Reset for each case; otherwise calls would add up and a skipped call would show the unit
        // of the row before.
        gCalls = 0;
        gLastUnit = 0;
        EXPECT_EQ(gvUtf8ClassApply(P(c.text), recordUnit), c.result);
        EXPECT_EQ(gCalls, c.calls);
        EXPECT_EQ((unsigned)gLastUnit, (unsigned)c.unit);
    }
}

TEST(UtfWalk, ClassApplyTakesTheClassPredicates)
{
    // The library's own class tests are passed directly as the predicate, with one accepted and
    // one refused character for each.
    EXPECT_TRUE(gvUtf8ClassApply(P("\xC3\xA9"), gvIsAlphaT));
    EXPECT_FALSE(gvUtf8ClassApply(P("1"), gvIsAlphaT));
    EXPECT_TRUE(gvUtf8ClassApply(P("f"), gvIsXDigitT));
    EXPECT_FALSE(gvUtf8ClassApply(P("g"), gvIsXDigitT));
    EXPECT_FALSE(gvUtf8ClassApply(P("\xF0\x9D\x90\x80"), gvIsAlphaT)); /* a letter, but above U+FFFF */
}

} // namespace

/*
 * u8search_find_test.cc - pattern searches at any byte and at character
 * steps, and the first character that differs from a given one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gvutf8text.h"
#include "xutest.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* Exact-size copies, so that a read past either end shows. */
template <typename Fn> ptrdiff_t search(Fn fn, const std::string &text, const std::string &pat)
{
    Bytes t(text.begin(), text.end());
    Bytes p(pat.begin(), pat.end());
    return fn(t.data(), t.size(), p.data(), p.size());
}

TEST(U8Search, PatternAtAnyByteAndAtCharacterSteps)
{
    const struct {
        std::string text, pat;
        ptrdiff_t anyByte;  /* gvMemMem */
        ptrdiff_t charStep; /* gvUtf8Find */
    } rows[] = {
        {"abcabd", "abd", 3, 3},
        {"abcab", "ab", 0, 0},
        {"aaab", "aab", 1, 1},
        {"xxab", "ab", 2, 2},
        {"abc", "", 0, 0},
        {"", "", 0, 0},
        {"", "a", -1, -1},
        {"ab", "abc", -1, -1},
        {"abcab", "abd", -1, -1},
        {"abca", "ca", 2, 2},
        {"abcc", "cd", -1, -1},
        {"\xC3\xA9" "a\xC3\xA9", "a\xC3\xA9", 2, 2},
        /* The first 0xC3 is stepped over as a two-byte character. */
        {"\xC3\xC3\xA9", "\xC3\xA9", 1, -1},
        /* A one-byte pattern is found at its first byte in both. */
        {"xyz\xC3\xA9", "\xA9", 4, 4},
        /* Steps start at the first occurrence of the pattern's first byte. */
        {"\xE2\x82\xAC\xE2\x82\xAC", "\x82\xAC", 1, 1},
        {"a\xE2\x82\xAC\xE2\x82\xAC", "\xAC\xE2", 3, 3},
        {"\x82" "a\xE2\x82\xAC", "\x82\xAC", 3, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.text) + "/ " + xutest::hex(r.pat));
        EXPECT_EQ(search(gvMemMem, r.text, r.pat), r.anyByte);
        EXPECT_EQ(search(gvUtf8Find, r.text, r.pat), r.charStep);
    }
    EXPECT_EQ(gvMemMem(nullptr, 0, reinterpret_cast<const uint8_t *>("a"), 1), -1);
    EXPECT_EQ(gvUtf8Find(nullptr, 5, nullptr, 0), 0);
}

TEST(U8Search, LongTextFindsTheOnlyMatchAtTheEnd)
{
    std::string text(10000, 'a');
    text += "ab";
    EXPECT_EQ(search(gvMemMem, text, "aab"), 9999);
    EXPECT_EQ(search(gvUtf8Find, text, "aab"), 9999);
    EXPECT_EQ(search(gvMemMem, text, "abb"), -1);
}

TEST(U8Search, FirstCharacterThatDiffers)
{
    const struct {
        std::string text, ch;
        ptrdiff_t expected;
    } rows[] = {
        {"\xC3\xA9\xC3\xA9x", "\xC3\xA9", 4},
        {"\xC3\xA9\xC3\xA9", "\xC3\xA9", -1},
        {"\xC3\xA9\xC3\xA8", "\xC3\xA9", 2},
        {"\xC3\xA9\xC3", "\xC3\xA9", 2},  /* cut by the end: different */
        {"xx", "x", -1},
        {"xxy", "x", 2},
        {"x\xC3\xA9", "x", 1},
        {"", "x", 0},
        {"", "\xC3\xA9", 0},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80", 8},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.text) + "/ " + xutest::hex(r.ch));
        Bytes t(r.text.begin(), r.text.end());
        EXPECT_EQ(gvUtf8NotChr(t.data(), t.size(), reinterpret_cast<const uint8_t *>(r.ch.data())),
                  r.expected);
    }
    EXPECT_EQ(gvUtf8NotChr(nullptr, 3, reinterpret_cast<const uint8_t *>("x")), 0);
}

} // namespace

/*
 * u8search_edit_test.cc - removing characters, reversing, translating and
 * replacing in UTF-8 text, in place and into buffers that may be too small.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gvutf8text.h"
#include "xutest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each text gets its own writable copy, because the edit routines under test write into the buffer
// they are given. The vector is as long as the text, with no terminating zero.
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }
// Expects n to be at most b.size(), since the end iterator is formed without a check. Callers
// clamp n first.
std::string textOf(const Bytes &b, size_t n) { return std::string(b.begin(), b.begin() + n); }

constexpr size_t kRoomy = 64;

TEST(U8Edit, RemoveCharactersInPlace)
{
    // Here result is the whole buffer after the call, while length is the returned count. Removed
    // bytes are made up with blanks at the end: "abac" without "a" leaves "bc" plus two blanks and
    // returns 2.
    const struct {
        std::string text, set, result;
        size_t length;
    } rows[] = {
        {"abac", "a", "bc  ", 2},
        {"a\xC3\xA9" "b", "\xC3\xA9", "ab  ", 2},
        {"abc", "", "abc", 3},
        {"", "a", "", 0},
        {"aaa", "a", "   ", 0},
        {"a-b_c", "_-", "abc  ", 3},
        /* An ASCII set never touches the bytes of other characters. */
        {"\xC3\xA9" "a", "a", "\xC3\xA9 ", 2},
        {"\xC3\xA8\xC3\xA9", "\xC3\xA9", "\xC3\xA8  ", 2},
        {"axbx\xC3\xA9" "c\xE2\x82\xAC", "x\xC3\xA9\xE2\x82\xAC", "abc       ", 3},
        /* A set character cut by the end of the text does not match. */
        {"a\xC3", "\xC3\xA9", "a\xC3", 2},
        /* Only whole set characters take part: stray continuation bytes and
         * a lead cut by the set's end never tear a text character apart. */
        {"\xE2\x82\xAC" "b", "\x82\xAC\xC3\xA9", "\xE2\x82\xAC" "b", 4},
        {"\xE2\x80\x9C" "ux", "x\x9C", "\xE2\x80\x9C" "u ", 4},
        {"\xE2\x80\x9C" "u\xE2\x82\xAC", "\xE2\x80", "\xE2\x80\x9C" "u\xE2\x82\xAC", 7},
        /* The walk still goes byte by byte: a stray byte of the text that
         * is a whole set character goes. */
        {"a\xC3\xA9\xC3", "\xC3\xA9", "a\xC3  ", 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.text) + "/ " + xutest::hex(r.set));
        Bytes text = bytesOf(r.text);
        Bytes set = bytesOf(r.set);
        size_t n = gvUtf8RemoveChars(text.data(), text.size(), set.data(), set.size());
        EXPECT_EQ(n, r.length);
        // The comparison covers the full original size, not just the first n bytes, so the blank
        // filling of the tail is tested too. Hex keeps damaged UTF-8 readable in a failure
        // message.
        EXPECT_EQ(xutest::hex(textOf(text, text.size())), xutest::hex(r.result));
    }
    // A null text yields 0 even though the length passed with it is 4.
    EXPECT_EQ(gvUtf8RemoveChars(nullptr, 4, reinterpret_cast<const uint8_t *>("a"), 1), 0u);
}

TEST(U8Edit, ReverseKeepsCharactersWhole)
{
    const struct {
        std::string text, reversed;
    } rows[] = {
        {"a\xC3\xA9" "b", "b\xC3\xA9" "a"},
        {"abc", "cba"},
        {"", ""},
        {"a", "a"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", "x\xF0\x9F\x98\x80\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", "\xF0\x9F\x98\x81\xF0\x9F\x98\x80"},
        /* Damaged bytes move, well-formed characters stay intact. */
        {"\x80\xC3\xA9", "\xC3\xA9\x80"},
        {"a\xC3", "\xC3" "a"},
        {"\xC3\xA9\xA9", "\xA9\xC3\xA9"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.text));
        Bytes text = bytesOf(r.text);
        gvUtf8Reverse(text.data(), text.size());
        EXPECT_EQ(xutest::hex(textOf(text, text.size())), xutest::hex(r.reversed));
    }
    // There is no result to compare; the call passes by returning without touching the null
    // pointer.
    gvUtf8Reverse(nullptr, 3);
}

// Shared by the translate and replace helpers. It holds the status and only those output bytes
// that the call reported as written.
struct Result {
    XUStatus status;
    std::string out;
};

Result translate(const std::string &text, const std::string &from, const std::string &to,
                 unsigned flags, size_t room)
{
    // The output vector has exactly room bytes, so a row can set the shortage to the byte. With
    // room 0 its data pointer may be null.
    Bytes t = bytesOf(text), f = bytesOf(from), o = bytesOf(to), out(room);
    // The start value 999 is above the room of every row, so a call that leaves the count unset
    // fails the range check below.
    size_t n = 999;
    XUStatus st = gvUtf8Translate(t.data(), t.size(), out.data(), out.size(), o.data(), o.size(),
                                  f.data(), f.size(), &n, flags);
    EXPECT_LE(n, room);
    // The range check above does not stop the test, so the count is clamped here to keep the copy
    // inside the buffer.
    return {st, textOf(out, std::min(n, room))};
}

TEST(U8Edit, TranslateCharacters)
{
    // Characters of from and to are paired by position, and one without a partner is kept: "ac" to
    // "x" turns "abc" into "xbc". In the "bytes" row, from also lists 0xC3 and 0xA9, yet the
    // two-byte character comes out unchanged and only the ASCII letter is mapped.
    const struct {
        const char *label;
        std::string text, from, to;
        unsigned flags;
        size_t room;
        XUStatus status;
        std::string out;
    } rows[] = {
        {"chars", "abc", "ac", "xy", 0, kRoomy, XU_OK, "xby"},
        {"to shorter", "abc", "ac", "x", 0, kRoomy, XU_OK, "xbc"},
        {"multi-byte", "a\xC3\xA9z", "\xC3\xA9" "a", "\xE2\x82\xAC" "b", 0, kRoomy, XU_OK,
         "b\xE2\x82\xAC" "z"},
        {"first in from wins", "a", "aa", "xy", 0, kRoomy, XU_OK, "x"},
        {"bytes", "a\xC3\xA9", "a\xC3\xA9", "xyz", GV_TRANSLATE_BYTES, kRoomy, XU_OK,
         "x\xC3\xA9"},
        {"bytes, to shorter", "ab", "ab", "x", GV_TRANSLATE_BYTES, kRoomy, XU_OK, "xb"},
        {"exact fit", "abc", "b", "\xC3\xA9", 0, 4, XU_OK, "a\xC3\xA9" "c"},
        {"empty text", "", "a", "b", 0, 0, XU_OK, ""},
        {"no room", "a", "a", "b", 0, 0, XU_OUTFULL, ""},
        {"runs out", "abc", "", "", 0, 2, XU_OUTFULL, "ab"},
        {"character cut", "a\xE2\x82\xAC", "", "", 0, 3, XU_OUTFULL, "a"},
        {"bytes, character cut", "a\xC3\xA9", "a", "x", GV_TRANSLATE_BYTES, 2, XU_OUTFULL,
         "x"},
        /* A translation that does not fit leaves the text's character and
         * goes on, but the call reports the shortage. */
        {"translation cut", "ab", "a", "\xE2\x82\xAC", 0, 2, XU_OUTFULL, "ab"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        Result res = translate(r.text, r.from, r.to, r.flags, r.room);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(xutest::hex(res.out), xutest::hex(r.out));
    }
    uint8_t out[4];
    size_t n = 7;
    // A null text with a nonzero length is an argument error, and the count must be reset from 7
    // to 0 rather than left alone.
    EXPECT_EQ(gvUtf8Translate(nullptr, 2, out, 4, nullptr, 0, nullptr, 0, &n, 0), XU_ARGERROR);
    EXPECT_EQ(n, 0u);
}

Result replaceAll(const std::string &text, const std::string &pat, const std::string &repl,
                  size_t room)
{
    Bytes t = bytesOf(text), p = bytesOf(pat), r = bytesOf(repl), out(room);
    size_t n = 999;
    // The replacement is passed before the pattern, the reverse of this helper's own parameter
    // order. Swapping the two pairs would still compile.
    XUStatus st = gvUtf8ReplaceAll(t.data(), t.size(), r.data(), r.size(), p.data(), p.size(),
                                   out.data(), out.size(), &n);
    EXPECT_LE(n, room);
    return {st, textOf(out, std::min(n, room))};
}

TEST(U8Edit, ReplaceEveryOccurrence)
{
    // A replacement may be written in part, but a text character may not. With room 4, the first
    // "xyz" takes three bytes and the second adds only its "x", giving "xyzx". With room 2, "a" is
    // copied and the two-byte character after it is left out whole. Matches do not overlap: in
    // "aaa" the pattern "aa" is used once and the last "a" is copied.
    const struct {
        const char *label;
        std::string text, pat, repl;
        size_t room;
        XUStatus status;
        std::string out;
    } rows[] = {
        {"shorter", "abab", "ab", "x", 10, XU_OK, "xx"},
        {"empty pattern copies", "abab", "", "x", 10, XU_OK, "abab"},
        {"no room after first", "abab", "ab", "x", 1, XU_OUTFULL, "x"},
        {"longer", "a.b", ".", "\xE2\x80\xA6", 10, XU_OK, "a\xE2\x80\xA6" "b"},
        {"deleting", "aXbXc", "X", "", 10, XU_OK, "abc"},
        {"no overlap", "aaa", "aa", "b", 10, XU_OK, "ba"},
        {"pattern past the end", "aab", "abc", "x", 10, XU_OK, "aab"},
        {"exactly full", "ab", "b", "c", 2, XU_OK, "ac"},
        {"replacement cut", "abab", "ab", "xyz", 4, XU_OUTFULL, "xyzx"},
        {"character cut", "a\xC3\xA9", "b", "", 2, XU_OUTFULL, "a"},
        /* Positions are reached by whole characters. */
        {"inside a character", "\xC3\xA9", "\xA9", "x", 10, XU_OK, "\xC3\xA9"},
        {"empty text", "", "a", "b", 0, XU_OK, ""},
        {"no room", "a", "a", "b", 0, XU_OUTFULL, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        Result res = replaceAll(r.text, r.pat, r.repl, r.room);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(xutest::hex(res.out), xutest::hex(r.out));
    }
}

} // namespace

/* Conversion between standard UTF-8 and modified UTF-8. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gvtext.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks gvUtf8ToModified and gvModifiedToUtf8 against a table of exact bytes, then over all
// Unicode scalar values. A table row names direction, flags, input, output room and the expected
// bytes and status, and one loop runs the rows with guard bytes behind the buffer. In the flags,
// 0x1 asks for NUL as C0 80, and 0x4 turns surrogate pairs off unless 0x1 is also set. The last
// test feeds the output of one direction into the other and expects the original text.
enum Way { Forward, Back };

struct Case {
    const char *name;
    Way way;
    unsigned flags;
    Bytes in;
    size_t room; /* output bytes available */
    // Checked on failure as well. Bad input is replaced and the conversion goes on, so the whole
    // result is listed; XU_OUTFULL stops before the first character that does not fit, so the part
    // before it is listed.
    Bytes out;
    XUStatus status;
};

constexpr size_t kAmple = 64;
// U+FFFD in UTF-8, the replacement for bad input. It takes three bytes of room like other output.
const Bytes kFFFD = {0xEF, 0xBF, 0xBD};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string hex(const Bytes &b)
{
    std::string s;
    // Two digits, the blank and the terminator.
    char two[4];
    for (uint8_t x : b) {
        std::snprintf(two, sizeof two, "%02X ", x);
        s += two;
    }
    return s;
}

// The named pieces must stand above kCases: the table copies them while it is initialised, and
// objects in one file are initialised in order of definition.
const Bytes kGrin = {0xF0, 0x9F, 0x98, 0x80};                   /* U+1F600 */
// Worked out from 0x1F600 - 0x10000 = 0xF600: the upper ten bits, 0x3D, give D83D and the lower
// ten, 0x200, give DE00. Each half is then written as a three-byte sequence.
const Bytes kGrinPair = {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};
const Bytes kHigh = {0xED, 0xA0, 0xBD};
const Bytes kLow = {0xED, 0xB8, 0x80};

// A bad sequence costs one replacement, not one per byte: F8 88 80 80 80 going back gives a single
// EF BF BD. Going back, a high half is held until the next character decides its fate: a low half
// completes it, while 0x41 or a second high half turns it into a replacement. A damaged character
// in between is replaced at once and leaves the half waiting, so the low half after it still makes
// a pair. Pairs are not split at the end of the room: six bytes into five writes nothing.
const Case kCases[] = {
    /* standard to modified */
    {"pair with NUL form", Forward, 0x1, kGrin, kAmple, kGrinPair, XU_OK},
    {"pair without flags", Forward, 0x0, kGrin, kAmple, kGrinPair, XU_OK},
    {"pairs forced by NUL form", Forward, 0x5, kGrin, kAmple, kGrinPair, XU_OK},
    {"no pairs", Forward, 0x4, kGrin, kAmple, kFFFD, XU_BADINPUT},
    {"first supplementary", Forward, 0x1, {0xF0, 0x90, 0x80, 0x80}, kAmple,
     {0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, XU_OK},
    {"last supplementary", Forward, 0x1, {0xF4, 0x8F, 0xBF, 0xBF}, kAmple,
     {0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}, XU_OK},
    {"past U+10FFFF", Forward, 0x1, {0xF4, 0x90, 0x80, 0x80, 0x41}, kAmple,
     cat({kFFFD, {0x41}}), XU_BADINPUT},
    {"lead F5", Forward, 0x0, {0xF5, 0x80, 0x80, 0x80}, kAmple, kFFFD, XU_BADINPUT},
    {"overlong four bytes", Forward, 0x1, {0xF0, 0x8F, 0xBF, 0xBF}, kAmple, kFFFD, XU_BADINPUT},
    {"NUL form", Forward, 0x1, {0x41, 0x00, 0x42}, kAmple, {0x41, 0xC0, 0x80, 0x42}, XU_OK},
    {"plain NUL", Forward, 0x0, {0x41, 0x00, 0x42}, kAmple, {0x41, 0x00, 0x42}, XU_OK},
    {"plain NUL without pairs", Forward, 0x4, {0x00}, kAmple, {0x00}, XU_OK},
    {"two and three bytes copied", Forward, 0x1, {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x7F}, kAmple,
     {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x7F}, XU_OK},
    {"C0 80 copied", Forward, 0x0, {0xC0, 0x80}, kAmple, {0xC0, 0x80}, XU_OK},
    {"five-byte form copied", Forward, 0x0, {0xF8, 0x88, 0x80, 0x80, 0x80}, kAmple,
     {0xF8, 0x88, 0x80, 0x80, 0x80}, XU_OK},
    {"surrogate in the source", Forward, 0x0, {0xED, 0xA0, 0x80}, kAmple, kFFFD, XU_BADINPUT},
    {"ED below the surrogates", Forward, 0x0, {0xED, 0x9F, 0xBF}, kAmple, {0xED, 0x9F, 0xBF},
     XU_OK},
    {"missing continuation", Forward, 0x0, {0xE2, 0x82, 0x41}, kAmple, cat({kFFFD, {0x41}}),
     XU_BADINPUT},
    {"stray continuation", Forward, 0x0, {0x80, 0x41}, kAmple, cat({kFFFD, {0x41}}), XU_BADINPUT},
    {"cut at the end", Forward, 0x1, {0x41, 0xF0, 0x9F, 0x98}, kAmple, cat({{0x41}, kFFFD}),
     XU_BADINPUT},
    {"pair does not fit", Forward, 0x1, kGrin, 5, {}, XU_OUTFULL},
    {"exact fit", Forward, 0x1, cat({{0x41}, kGrin}), 7, cat({{0x41}, kGrinPair}), XU_OK},
    {"full after a replacement", Forward, 0x0, {0x80, 0x41}, 3, kFFFD, XU_OUTFULL},
    {"NUL form does not fit", Forward, 0x1, {0x41, 0x00}, 2, {0x41}, XU_OUTFULL},
    {"empty", Forward, 0x1, {}, 0, {}, XU_OK},

    /* modified to standard */
    {"pair", Back, 0x1, kGrinPair, kAmple, kGrin, XU_OK},
    {"pair without flags", Back, 0x0, kGrinPair, kAmple, kGrin, XU_OK},
    {"last supplementary", Back, 0x0, {0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}, kAmple,
     {0xF4, 0x8F, 0xBF, 0xBF}, XU_OK},
    {"NUL form", Back, 0x1, {0x41, 0xC0, 0x80}, kAmple, {0x41, 0x00}, XU_OK},
    {"C0 80 without NUL form", Back, 0x0, {0xC0, 0x80}, kAmple, kFFFD, XU_BADINPUT},
    {"plain NUL", Back, 0x1, {0x00}, kAmple, {0x00}, XU_OK},
    {"lone high half", Back, 0x0, kHigh, kAmple, kFFFD, XU_BADINPUT},
    {"high half before ASCII", Back, 0x0, cat({kHigh, {0x41}}), kAmple, cat({kFFFD, {0x41}}),
     XU_BADINPUT},
    {"high half before C0 80", Back, 0x1, cat({kHigh, {0xC0, 0x80}}), kAmple,
     cat({kFFFD, {0x00}}), XU_BADINPUT},
    {"high half before an invalid lead", Back, 0x0, cat({kHigh, {0xFF}}), kAmple,
     cat({kFFFD, kFFFD}), XU_BADINPUT},
    {"lone low half", Back, 0x0, cat({kLow, {0x41}}), kAmple, cat({kFFFD, {0x41}}), XU_BADINPUT},
    {"low half before a pair", Back, 0x0, cat({kLow, kGrinPair}), kAmple, cat({kFFFD, kGrin}),
     XU_BADINPUT},
    {"two high halves", Back, 0x0, cat({kHigh, kHigh, kLow}), kAmple, cat({kFFFD, kGrin}),
     XU_BADINPUT},
    {"damaged character between halves", Back, 0x1, cat({kHigh, {0xE2, 0x82}, kLow}), kAmple,
     cat({kFFFD, kGrin}), XU_BADINPUT},
    {"four bytes pass", Back, 0x0, kGrin, kAmple, kGrin, XU_OK},
    {"invalid leads", Back, 0x0, {0xFF, 0xC1, 0xBF, 0xF8, 0x88, 0x80, 0x80, 0x80, 0x41}, kAmple,
     cat({kFFFD, kFFFD, kFFFD, {0x41}}), XU_BADINPUT},
    {"stray continuation", Back, 0x0, {0x80}, kAmple, kFFFD, XU_BADINPUT},
    {"pair does not fit", Back, 0x0, kGrinPair, 3, {}, XU_OUTFULL},
    {"replacement fits, character does not", Back, 0x0, cat({kHigh, {0xC3, 0xA9}}), 4, kFFFD,
     XU_OUTFULL},
    {"pending half at the end does not fit", Back, 0x0, cat({{0x41}, kHigh}), 3, {0x41},
     XU_OUTFULL},
    /* Without pairs the text is copied by whole characters into a field of
     * blanks: out is the text part, the check below wants blanks after it. */
    {"without pairs: cut inside a character", Back, 0x4, {0x41, 0xC3}, kAmple, {0x41},
     XU_OUTFULL},
    {"without pairs: the field cuts", Back, 0x4, {0x41, 0xC3, 0xA9}, 2, {0x41}, XU_OUTFULL},
    {"without pairs: whole text", Back, 0x4, {0x41, 0xC0, 0x80, 0xC3, 0xA9}, kAmple,
     {0x41, 0xC0, 0x80, 0xC3, 0xA9}, XU_OK},
    {"without pairs: empty", Back, 0x4, {}, kAmple, {}, XU_OK},
};

TEST(ModifiedUtf8, Cases)
{
    for (const auto &c : kCases) {
        // Eight bytes more than the converter is told about, all 0xAA, so that a write past the
        // room is seen.
        Bytes dst(c.room + 8, 0xAA);
        // No row expects 999, so a count that was not stored fails the check.
        size_t written = 999;
        // Empty input goes down as a null pointer with length 0, which must be accepted, unlike
        // null with a length of 3 in the next test.
        const auto *in = c.in.empty() ? nullptr : c.in.data();
        const XUStatus st = c.way == Forward
                                ? gvUtf8ToModified(in, c.in.size(), dst.data(), c.room, &written, c.flags)
                                : gvModifiedToUtf8(in, c.in.size(), dst.data(), c.room, &written, c.flags);
        const char *way = c.way == Forward ? "to modified" : "to standard";
        EXPECT_EQ(st, c.status) << way << ": " << c.name;
        EXPECT_EQ(written, c.out.size()) << way << ": " << c.name;
        EXPECT_EQ(hex(Bytes(dst.begin(), dst.begin() + static_cast<long>(c.out.size()))), hex(c.out))
            << way << ": " << c.name;
        /* Only the no-pairs copy fills its field with blanks; nothing goes past the room. */
        for (size_t i = c.out.size(); i < dst.size(); ++i) {
            // Blanks reach to the smaller of room and input length. For 41 C3 with 64 bytes of
            // room, byte 0 is text, byte 1 is a blank and byte 2 onwards is still 0xAA. The blanks
            // are not part of the written count.
            const bool field = c.way == Back && c.flags == 0x4 && i < std::min(c.room, c.in.size());
            ASSERT_EQ(dst[i], field ? 0x20 : 0xAA) << way << ": " << c.name << ", byte " << i;
        }
    }
}

TEST(ModifiedUtf8, BadBuffersAndNoCount)
{
    uint8_t out[8];
    // Starts at 5 to show that an argument error sets the count to 0.
    size_t written = 5;
    EXPECT_EQ(gvUtf8ToModified(nullptr, 3, out, 8, &written, 0), XU_ARGERROR);
    EXPECT_EQ(written, 0u);
    written = 5;
    EXPECT_EQ(gvModifiedToUtf8(reinterpret_cast<const uint8_t *>("ab"), 2, nullptr, 8, &written, 0),
              XU_ARGERROR);
    EXPECT_EQ(written, 0u);
    // Flag 4 selects the plain copy with blank filling, so its null check is tried separately.
    EXPECT_EQ(gvModifiedToUtf8(reinterpret_cast<const uint8_t *>("ab"), 2, nullptr, 8, &written, 4),
              XU_ARGERROR);
    // A null output with no room is not an argument error; the text simply does not fit.
    EXPECT_EQ(gvUtf8ToModified(reinterpret_cast<const uint8_t *>("ab"), 2, nullptr, 0, &written, 0),
              XU_OUTFULL);
    // The count is optional in both directions.
    EXPECT_EQ(gvUtf8ToModified(reinterpret_cast<const uint8_t *>("ab"), 2, out, 8, nullptr, 0), XU_OK);
    EXPECT_EQ(gvModifiedToUtf8(reinterpret_cast<const uint8_t *>("ab"), 2, out, 8, nullptr, 1), XU_OK);
}

// Builds the reference text without the converters under test. U+20AC, for example, becomes E2 82
// AC: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C. The range is not checked, so callers must leave out
// surrogates.
void appendUtf8(Bytes &b, uint32_t cp)
{
    if (cp < 0x80) {
        b.push_back(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
        b.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
        b.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        b.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
        b.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        b.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
        b.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        b.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
}

/* Every Unicode scalar value survives the round trip in each form, and the
 * forms keep their promises: no zero byte with the NUL form, no four-byte
 * sequence wherever pairs are used. */
TEST(ModifiedUtf8, EveryScalarValueRoundTrips)
{
    Bytes text;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values; the forward conversion would replace them and return
        // XU_BADINPUT.
        if (cp < 0xD800 || cp > 0xDFFF)
            appendUtf8(text, cp);
    }
    // 0x4 alone is left out: without pairs, characters above U+FFFF are bad input and cannot make
    // the trip.
    const unsigned flagSets[] = {0x0, 0x1, 0x5};
    for (unsigned flags : flagSets) {
        // Twice the size is enough: NUL grows from one byte to two, four-byte characters grow to
        // six, and the rest keep their length.
        Bytes mod(text.size() * 2);
        size_t n = 0;
        ASSERT_EQ(gvUtf8ToModified(text.data(), text.size(), mod.data(), mod.size(), &n, flags), XU_OK)
            << "flags " << flags;
        // Cut to the written length before counting, or the unused zero bytes at the end would be
        // counted too.
        mod.resize(n);
        size_t zeros = 0, fourByteLeads = 0;
        for (uint8_t b : mod) {
            zeros += b == 0;
            // In valid UTF-8 a byte of F0 or above occurs only as the lead of a four-byte
            // sequence, so counting bytes is enough.
            fourByteLeads += b >= 0xF0;
        }
        // The text holds a single zero byte, from U+0000, and it survives only without the NUL
        // form.
        EXPECT_EQ(zeros, (flags & 0x1) ? 0u : 1u) << "flags " << flags;
        EXPECT_EQ(fourByteLeads, 0u) << "flags " << flags;

        // Exactly the size of the original, so the way back must not ask for more room than its
        // result takes.
        Bytes back(text.size());
        ASSERT_EQ(gvModifiedToUtf8(mod.data(), mod.size(), back.data(), back.size(), &n, flags), XU_OK)
            << "flags " << flags;
        back.resize(n);
        EXPECT_TRUE(back == text) << "flags " << flags;
    }
}

} // namespace

/*
 * utf_forms_test.cc - the SSE2 and AVX2 forms of the hot UTF routines give
 * exactly what the generic form gives: status, counts, output, and nothing
 * written past the reported count. Inputs: texts of several scripts at
 * lengths around the vector and chunk sizes, damage at every offset, cuts
 * at every length, output rooms of every size, and random texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../src/utf_impl.h"
#include "gvutf.h"

namespace {

using gvutf::Forms;
using Bytes = std::vector<uint8_t>;

// Both output buffers are filled with this before a call and then compared in full, so a unit
// written by one form and not by the other shows up as a difference.
constexpr XUChar kCanary16 = 0xA5A5;
constexpr uint8_t kCanary8 = 0xA5;

// The SSE2 form is listed without asking, the AVX2 form only if the machine can run it, since its
// instructions would fault elsewhere. Where AVX2 is not usable, the tests below cover SSE2 alone
// and still pass.
std::vector<const Forms *> optimisedForms()
{
    std::vector<const Forms *> forms{&gvutf::gvUtfFormsSse2};
    if (gvutf::gvUtfFormUsable(gvutf::gvUtfFormsAvx2))
        forms.push_back(&gvutf::gvUtfFormsAvx2);
    return forms;
}

// Copies byte by byte and keeps each value; char may be signed, and the conversion to uint8_t maps
// 0x80 to 0xFF back correctly.
Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

/* A text of about n bytes made of the given words, the same every run. */
Bytes corpus(const std::vector<std::string> &words, size_t n, unsigned seed = 1)
{
    // The C++ standard fixes the output of mt19937 for a given seed, and the plain remainder
    // avoids the library distributions, whose results may differ between implementations.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % words.size()];
    return bytesOf(s);
}

// One byte per character throughout, the case in which a whole vector can be handled as ASCII.
const std::vector<std::string> kAscii = {"the ", "quick ", "brown ", "fox ", "jumps\n", "over ", "42, "};
// Mostly ASCII with single two-byte letters, so ASCII runs are broken up often.
const std::vector<std::string> kLatin = {"le ", "garçon ", "était ", "très ", "fâché ", "à ", "Noël ", "naïve "};
// Runs of two-byte letters separated by one-byte blanks and punctuation.
const std::vector<std::string> kCyrillic = {"Съешь ", "же ", "ещё ", "этих ", "мягких ", "булок, ", "чаю.\n"};
// Every character here takes three bytes, so character starts shift against 16- and 32-byte steps.
const std::vector<std::string> kCjk = {"我能吞下玻璃", "而不伤身体。", "日本語の文章", "、", "漢字"};
// Four-byte characters, which become surrogate pairs in UTF-16; the blank shifts their alignment.
const std::vector<std::string> kEmoji = {"😀", "🎉", "🚀", "👍", " ", "🔥"};
// All four encoded lengths side by side. The last word is U+FEFF, which must come through as an
// ordinary character wherever it stands, since the round-trip test expects the same bytes back.
const std::vector<std::string> kMixed = {"a", "é", "ж", "€", "中", "😀", " ", "\n", "ß", "ǅ", "\xEF\xBB\xBF"};

std::vector<Bytes> sampleTexts()
{
    std::vector<Bytes> texts;
    // Lengths just below, at or just above 16, 32, 64 and 1024 exercise the change from whole
    // vectors to the leftover tail. With six word lists this makes 96 texts.
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 63, 64, 65, 100, 257, 1023, 1025, 2100, 5000};
    for (const auto *words : {&kAscii, &kLatin, &kCyrillic, &kCjk, &kEmoji, &kMixed}) {
        for (size_t n : lengths) {
            Bytes t = corpus(*words, n);
            // A CJK text for n = 64 that ran to 72 bytes is cut to 67, one byte into its 23rd
            // character.
            t.resize(std::min(t.size(), n + 3)); /* may cut a character: that is wanted too */
            texts.push_back(t);
        }
    }
    return texts;
}

// Uses the generic form, so the UTF-16 inputs do not depend on the code under test. The status is
// dropped on purpose: damaged or cut bytes become U+FFFD, and the result holds no unpaired
// surrogate. Tests that want those must insert them.
std::u16string toUtf16(const Bytes &b)
{
    std::u16string out(b.size() + 1, u'\0');
    size_t read = 0, written = 0;
    gvutf::generic::utf8ToUtf16(b.data(), b.size(), out.data(), out.size(), &read, &written);
    out.resize(written);
    return out;
}

std::string describe(const Bytes &b)
{
    return std::to_string(b.size()) + " bytes";
}

/* ----------------------------------------------------- agreement checks */

/* The input in a heap block of exactly its size, so that the sanitizer sees
 * any read past its end (a vector's spare capacity would hide one). */
template <class T> struct Exact {
    // For n = 0 the block is a non-null pointer to no elements, so reading even one element of an
    // empty input is out of bounds.
    explicit Exact(const T *data, size_t n) : block(new T[n]), count(n)
    {
        std::copy(data, data + n, block.get());
    }
    std::unique_ptr<T[]> block;
    size_t count;
    const T *data() const { return block.get(); }
    size_t size() const { return count; }
};

// Runs the generic form as the reference and the given form on the same input, each into its own
// buffer. The ASSERT macros return from this helper only, so callers that loop have to check
// HasFatalFailure themselves.
void agreeUtf8ToUtf16(const Forms &f, const Bytes &bytes, size_t room)
{
    const Exact<uint8_t> in(bytes.data(), bytes.size());
    // The routines are told of room units; the eight behind them belong to the test and catch a
    // store that runs over the end.
    std::vector<XUChar> a(room + 8, kCanary16), b(room + 8, kCanary16);
    size_t ra = 0, wa = 0, rb = 0, wb = 0;
    const XUStatus sa = gvutf::generic::utf8ToUtf16(in.data(), in.size(), a.data(), room, &ra, &wa);
    const XUStatus sb = f.utf8ToUtf16(in.data(), in.size(), b.data(), room, &rb, &wb);
    ASSERT_EQ(sb, sa) << f.name << " utf8ToUtf16 status, room " << room;
    ASSERT_EQ(rb, ra) << f.name << " utf8ToUtf16 read, room " << room;
    ASSERT_EQ(wb, wa) << f.name << " utf8ToUtf16 written, room " << room;
    // The whole buffers are compared, not just the first wa units. A form that leaves scratch data
    // between its reported count and the end of the room fails, even though that space was its to
    // use.
    ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << f.name << " utf8ToUtf16 output, room " << room;
}

// The same comparison in the other direction, with sixteen spare bytes behind the room.
void agreeUtf16ToUtf8(const Forms &f, const std::u16string &units, size_t room)
{
    const Exact<XUChar> in(units.data(), units.size());
    Bytes a(room + 16, kCanary8), b(room + 16, kCanary8);
    size_t ra = 0, wa = 0, rb = 0, wb = 0;
    const XUStatus sa = gvutf::generic::utf16ToUtf8(in.data(), in.size(), a.data(), room, &ra, &wa);
    const XUStatus sb = f.utf16ToUtf8(in.data(), in.size(), b.data(), room, &rb, &wb);
    ASSERT_EQ(sb, sa) << f.name << " utf16ToUtf8 status, room " << room;
    ASSERT_EQ(rb, ra) << f.name << " utf16ToUtf8 read, room " << room;
    ASSERT_EQ(wb, wa) << f.name << " utf16ToUtf8 written, room " << room;
    ASSERT_TRUE(a == b) << f.name << " utf16ToUtf8 output, room " << room;
}

/* Every routine over one UTF-8 text, with room for all of its output. */
void agreeOnUtf8(const Forms &f, const Bytes &bytes)
{
    SCOPED_TRACE(describe(bytes));
    const Exact<uint8_t> in(bytes.data(), bytes.size());
    const size_t units = gvutf::generic::utf16LenOfUtf8(in.data(), in.size());
    ASSERT_EQ(f.utf16LenOfUtf8(in.data(), in.size()), units) << f.name << " utf16LenOfUtf8";
    // With exactly the needed room, a whole-vector store near the end could overrun; with 40 units
    // to spare, as in the next call, it may go ahead. Both ways of finishing must give the same
    // result.
    agreeUtf8ToUtf16(f, bytes, units);
    agreeUtf8ToUtf16(f, bytes, units + 40);
    size_t va = 0, vb = 0;
    const XUStatus sa = gvutf::generic::utf8Validate(in.data(), in.size(), &va);
    ASSERT_EQ(f.utf8Validate(in.data(), in.size(), &vb), sa) << f.name << " utf8Validate";
    ASSERT_EQ(vb, va) << f.name << " utf8Validate offset";
    // The two counts can differ from each other on damaged text, so each is held against its own
    // generic version.
    ASSERT_EQ(f.charCountN(in.data(), in.size()), gvutf::generic::charCountN(in.data(), in.size()))
        << f.name << " charCountN";
    ASSERT_EQ(f.charCountSync(in.data(), in.size()), gvutf::generic::charCountSync(in.data(), in.size()))
        << f.name << " charCountSync";
}

void agreeOnUtf16(const Forms &f, const std::u16string &units)
{
    SCOPED_TRACE(std::to_string(units.size()) + " units");
    const Exact<XUChar> in(units.data(), units.size());
    // The generic measure sets the room for the tight run below, so the measures are compared
    // first.
    const size_t bytes = gvutf::generic::utf8LenOfUtf16(in.data(), in.size());
    ASSERT_EQ(f.utf8LenOfUtf16(in.data(), in.size()), bytes) << f.name << " utf8LenOfUtf16";
    agreeUtf16ToUtf8(f, units, bytes);
    agreeUtf16ToUtf8(f, units, bytes + 40);
}

/* --------------------------------------------------------------- tests */

TEST(UtfForms, ActiveFormIsTheBestUsable)
{
    // The expected choice is AVX2 if usable and SSE2 otherwise; the generic form is not an
    // accepted answer.
    const Forms &active = gvutf::gvUtfFormsActive();
    if (gvutf::gvUtfFormUsable(gvutf::gvUtfFormsAvx2))
        EXPECT_STREQ(active.name, gvutf::gvUtfFormsAvx2.name);
    else
        EXPECT_STREQ(active.name, gvutf::gvUtfFormsSse2.name);
}

TEST(UtfForms, GenericMeasuresMatchGenericConversions)
{
    /* The reference itself: the measures equal what the conversions write. */
    for (const Bytes &t : sampleTexts()) {
        std::u16string u(t.size() + 1, u'\0');
        size_t r = 0, w = 0;
        gvutf::generic::utf8ToUtf16(t.data(), t.size(), u.data(), u.size(), &r, &w);
        EXPECT_EQ(gvutf::generic::utf16LenOfUtf8(t.data(), t.size()), w);
        // Three bytes per unit is the upper bound; the extra byte keeps the buffer non-empty.
        Bytes back(3 * w + 1);
        size_t r8 = 0, w8 = 0;
        gvutf::generic::utf16ToUtf8(u.data(), w, back.data(), back.size(), &r8, &w8);
        EXPECT_EQ(gvutf::generic::utf8LenOfUtf16(u.data(), w), w8);
        // Only valid text can return to its own bytes: a cut E2 82 comes back as EF BF BD. Here r
        // just receives the offset and is not used again.
        if (gvutf::generic::utf8Validate(t.data(), t.size(), &r) == XU_OK) {
            back.resize(w8);
            EXPECT_EQ(back, t) << describe(t) << " does not round-trip";
        }
    }
}

TEST(UtfForms, AgreeOnTextsOfEveryScript)
{
    const std::vector<Bytes> texts = sampleTexts();
    for (const Forms *f : optimisedForms()) {
        for (const Bytes &t : texts) {
            agreeOnUtf8(*f, t);
            agreeOnUtf16(*f, toUtf16(t));
            // A failed ASSERT ends only the helper, so without this the loop would go on and
            // report failures for the remaining texts.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(UtfForms, AgreeWithDamageAtEveryOffset)
{
    // The list holds stray continuation bytes, overlong forms, cut sequences, an encoded
    // surrogate, values above U+10FFFF, bytes that cannot start a character, and a good character
    // with a surplus continuation byte.
    const std::vector<std::string> damage = {
        "\x80",             "\xBF\xBF",         "\xC0\xAF",         "\xC1",
        "\xC3",             "\xE0\x80\x80",     "\xE0\x9F",         "\xED\xA0\x80",
        "\xE2\x82",         "\xF0\x8F\xBF\xBF", "\xF0\x9F\x98",     "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",         "\xC3\xA9\xA9",
    };
    /* Offsets cover the vector steps and, in the longer text, the chunk edge. */
    const Bytes shortText = corpus(kMixed, 140, 3);
    const Bytes longText = corpus(kCyrillic, 1100, 4);
    for (const Forms *f : optimisedForms()) {
        for (const std::string &d : damage) {
            SCOPED_TRACE("damage of " + std::to_string(d.size()) + " bytes starting " +
                         std::to_string((uint8_t)d[0]));
            // Offsets count bytes, not characters, so the damage also splits characters. C3 put
            // inside C3 A9 gives C3 C3 A9: a lone lead followed by a whole character.
            for (size_t at = 0; at <= shortText.size(); ++at) {
                Bytes t = shortText;
                t.insert(t.begin() + (ptrdiff_t)at, d.begin(), d.end());
                agreeOnUtf8(*f, t);
                if (HasFatalFailure())
                    return;
            }
            // The long text has at least 1100 bytes, so offset 1090 is still inside it.
            for (size_t at = 960; at <= 1090; ++at) {
                Bytes t = longText;
                t.insert(t.begin() + (ptrdiff_t)at, d.begin(), d.end());
                agreeOnUtf8(*f, t);
                if (HasFatalFailure())
                    return;
            }
        }
        /* lone and reversed surrogates in UTF-16 */
        const std::u16string base = toUtf16(corpus(kMixed, 300, 5));
        // Inserted inside a pair, D800 leaves the old high surrogate alone and takes over its low
        // one: D83D D800 DE00 is one error and one pair.
        for (const std::u16string &d : {std::u16string(u"\xD800"), std::u16string(u"\xDFFF"),
                                       std::u16string(u"\xDC00\xD800"), std::u16string(u"\xDBFF\xDBFF")}) {
            for (size_t at = 0; at <= base.size(); ++at) {
                std::u16string t = base;
                t.insert(at, d);
                agreeOnUtf16(*f, t);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(UtfForms, AgreeWhenCutAtEveryLength)
{
    for (const Forms *f : optimisedForms()) {
        for (const auto *words : {&kCjk, &kEmoji, &kMixed}) {
            const Bytes text = corpus(*words, 300, 6);
            // The loop condition also stops on a fatal failure, and as that state lasts for the
            // whole test, the later loops end at once as well.
            for (size_t n = 0; n <= text.size() && !HasFatalFailure(); ++n)
                agreeOnUtf8(*f, Bytes(text.begin(), text.begin() + (ptrdiff_t)n));
            const std::u16string u = toUtf16(text);
            // Cutting by units can separate a pair, leaving a high surrogate at the very end.
            for (size_t n = 0; n <= u.size() && !HasFatalFailure(); ++n)
                agreeOnUtf16(*f, u.substr(0, n));
        }
    }
}

TEST(UtfForms, AgreeWithOutputRoomOfEverySize)
{
    for (const Forms *f : optimisedForms()) {
        for (const auto *words : {&kAscii, &kLatin, &kCjk, &kEmoji, &kMixed}) {
            Bytes text = corpus(*words, 400, 7);
            // E0 cannot be followed by 80, so the text is damaged whatever surrounds it. The
            // corpus has at least 400 bytes, so offset 200 exists.
            text.insert(text.begin() + 200, {0xE0, 0x80}); /* damage on the way */
            const size_t units = gvutf::generic::utf16LenOfUtf8(text.data(), text.size());
            // Covers every stopping point: no room at all, each shortage, the exact fit, and one
            // unit more than needed.
            for (size_t room = 0; room <= units + 1 && !HasFatalFailure(); ++room)
                agreeUtf8ToUtf16(*f, text, room);
            std::u16string u = toUtf16(text);
            // If this lands inside a pair, the old high surrogate joins the new unit and the old
            // low one is left alone, so there is an unpaired surrogate either way.
            u.insert(u.size() / 2, 1, u'\xDC00');
            const size_t bytes = gvutf::generic::utf8LenOfUtf16(u.data(), u.size());
            for (size_t room = 0; room <= bytes + 1 && !HasFatalFailure(); ++room)
                agreeUtf16ToUtf8(*f, u, room);
        }
    }
}

/* Random texts: mostly characters of random lengths, with runs of ASCII and
 * now and then a random byte or a random unit. */
TEST(UtfForms, AgreeOnRandomTexts)
{
    std::mt19937 rng(20240611);
    // Inclusive ranges by encoded length, with the three-byte range split to leave out the
    // surrogates. Choosing a range first keeps the short forms frequent; an even draw over all
    // code points would give mostly four-byte characters.
    const uint32_t ranges[][2] = {
        {0x00, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF},
    };
    for (int round = 0; round < 1500; ++round) {
        // The first 1200 rounds use short texts, where tails and edges dominate; the last 300 go
        // up to about 3000 bytes.
        const size_t n = rng() % (round < 1200 ? 300 : 3000);
        const int mix = (int)(rng() % 4); /* how wild: 0 valid only, 3 many random bytes */
        Bytes t;
        std::u16string u;
        while (t.size() < n) {
            const unsigned pick = rng() % 100;
            // At mix 3 about six steps in a hundred are random, at mix 1 about two.
            if (mix > 0 && pick < (unsigned)mix * 2) {
                t.push_back((uint8_t)rng());
                // Any surrogate, high or low, so neighbours may also pair up by chance. From here
                // on u is no longer the UTF-16 form of t; the two are separate inputs.
                u.push_back((XUChar)(0xD800 + rng() % 0x800));
            } else if (pick < 40) {
                // Up to 39 printable characters, 0x20 to 0x7E, enough to fill a 32-byte vector
                // with ASCII. A length of zero adds nothing and the outer loop draws again.
                for (unsigned k = rng() % 40; k > 0; --k) {
                    t.push_back((uint8_t)(0x20 + rng() % 0x5F));
                    u.push_back(t.back());
                }
            } else {
                const auto &r = ranges[rng() % 5];
                // The + 1 makes the upper bound reachable: 0x80 to 0x7FF is 0x780 values.
                const uint32_t cp = r[0] + rng() % (r[1] - r[0] + 1);
                uint8_t buf[4];
                size_t w = 0;
                gvUtf8Encode(cp, buf, 4, &w);
                t.insert(t.end(), buf, buf + w);
                if (cp >= 0x10000) {
                    // For U+1F600 the difference is 0xF600; its upper bits give 0x3D and so D83D,
                    // its low ten bits 0x200 and so DE00.
                    u.push_back((XUChar)(0xD800 + ((cp - 0x10000) >> 10)));
                    u.push_back((XUChar)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                } else {
                    u.push_back((XUChar)cp);
                }
            }
        }
        for (const Forms *f : optimisedForms()) {
            SCOPED_TRACE("round " + std::to_string(round));
            agreeOnUtf8(*f, t);
            agreeOnUtf16(*f, u);
            // Drawn once per form, so the forms get different rooms, and the texts of later rounds
            // depend on how many forms are usable. A failing round repeats on a machine with the
            // same set.
            const size_t room = rng() % (t.size() + 2);
            agreeUtf8ToUtf16(*f, t, room);
            agreeUtf16ToUtf8(*f, u, room);
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace

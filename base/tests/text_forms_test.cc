/*
 * The vector forms of the hot text routines against the plain loops and
 * against known answers: every length to 300, every alignment, the target
 * at every position, and texts that end at the last byte before an
 * unmapped page, where any read past the text faults.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../src/text_impl.h"

namespace gvtext {
/* Names the level in failure messages. */
void PrintTo(Level l, std::ostream *os)
{
    *os << (l == Level::Avx2 ? "avx2" : l == Level::Sse2 ? "sse2" : "generic");
}
} // namespace gvtext

namespace {

using gvtext::Forms;
using gvtext::Level;

/* A readable page between two unmapped ones. */
class GuardedPage {
public:
    // Reserves three pages without access and opens the middle one. If either step fails, base_
    // stays or becomes null, and ok() tells the caller, since a constructor has no result to
    // return.
    GuardedPage()
    {
        size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t *>(p);
        if (mprotect(base_ + size_, size_, PROT_READ | PROT_WRITE) != 0) {
            // The whole reservation is released here because the destructor skips a null base_.
            munmap(base_, 3 * size_);
            base_ = nullptr;
        }
    }
    ~GuardedPage()
    {
        if (base_ != nullptr)
            munmap(base_, 3 * size_);
    }
    // A copy would unmap the same three pages a second time when it is destroyed.
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;

    bool ok() const { return base_ != nullptr; }
    uint8_t *begin() const { return base_ + size_; }
    // One past the last usable byte, which is the first byte of the upper unmapped page. Tests
    // place data backwards from here so that a read one byte too far faults.
    uint8_t *end() const { return base_ + 2 * size_; }
    size_t size() const { return size_; }

private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0;
};

const char *levelName(Level l)
{
    return l == Level::Avx2 ? "avx2" : l == Level::Sse2 ? "sse2" : "generic";
}

class TextVectorForms : public ::testing::TestWithParam<Level> {
protected:
    // The support check comes first: running a form whose instructions the processor lacks would
    // kill the process. Both macros return from SetUp, and after a skip or a fatal failure the
    // test body does not run.
    void SetUp() override
    {
        if (!gvtext::levelSupported(GetParam()))
            GTEST_SKIP() << levelName(GetParam()) << " is not available on this processor";
        ASSERT_TRUE(page.ok());
    }
    const Forms &f() const { return gvtext::formsFor(GetParam()); }
    // The reference that the comparing tests measure f() against.
    const Forms &plain() const { return gvtext::formsFor(Level::Generic); }

    GuardedPage page;
};

constexpr size_t kMaxLen = 300;

/* Nonzero filler that runs through every byte value, high ones included. */
uint8_t filler(size_t i)
{
    // The result runs from 1 to 255 and then starts over: i = 254 gives 255, i = 255 gives 1. It
    // is never 0, so filler cannot end a text early.
    return static_cast<uint8_t>(1 + i % 255);
}

TEST_P(TextVectorForms, StrLenAtEveryAlignmentAndAtThePageEnd)
{
    uint8_t *const b = page.begin();
    for (size_t len = 0; len <= kMaxLen; ++len) {
        /* The NUL is the page's last byte. */
        char *s = reinterpret_cast<char *>(page.end() - 1 - len);
        for (size_t i = 0; i < len; ++i)
            s[i] = static_cast<char>(filler(i));
        s[len] = '\0';
        ASSERT_EQ(f().strLen(s), len) << "text ending at the page end, length " << len;

        /* Zeros before the start must be ignored, bytes after the NUL too. */
        for (size_t align = 0; align < 64; ++align) {
            // 512 bytes cover the furthest write below: alignment 63, 300 characters, the NUL and
            // 64 bytes of 'x' end at 428. Clearing them also removes what the previous round left
            // behind.
            std::memset(b, 0, 512);
            char *t = reinterpret_cast<char *>(b + align);
            for (size_t i = 0; i < len; ++i)
                t[i] = static_cast<char>(filler(i + align));
            t[len] = '\0';
            std::memset(t + len + 1, 'x', 64);
            ASSERT_EQ(f().strLen(t), len) << "alignment " << align << ", length " << len;
        }
    }
    /* A text at the start of the page, with the unmapped page before it. */
    std::memset(b, 'y', 40);
    b[40] = 0;
    EXPECT_EQ(f().strLen(reinterpret_cast<char *>(b)), 40u);
}

TEST_P(TextVectorForms, StrTLenAtEveryAlignmentAndAtThePageEnd)
{
    uint8_t *const b = page.begin();
    for (size_t len = 0; len <= kMaxLen; ++len) {
        // The cast comes before the subtraction, so the steps back from the page end are units and
        // the terminator is the last whole unit of the page.
        XUChar *s = reinterpret_cast<XUChar *>(page.end()) - 1 - len;
        for (size_t i = 0; i < len; ++i)
            s[i] = static_cast<XUChar>(0x0100 * filler(i)); /* low bytes all zero */
        s[len] = 0;
        ASSERT_EQ(f().strTLen(s), len) << "text ending at the page end, length " << len;

        for (size_t align = 0; align < 64; align += 2) {
            std::memset(b, 0, 1024);
            XUChar *t = reinterpret_cast<XUChar *>(b + align);
            // The zero byte alternates between the two halves of a unit. On a little-endian
            // machine the first three units, 0x0100, 0x0002 and 0x0300, lie in memory as 00 01 02
            // 00 00 03. The two zero bytes in the middle belong to different units, so a search
            // for a zero pair that ignores unit boundaries stops too early.
            for (size_t i = 0; i < len; ++i)
                t[i] = static_cast<XUChar>(i % 2 ? filler(i) : 0x0100 * filler(i));
            t[len] = 0;
            for (size_t i = 1; i <= 32; ++i)
                t[len + i] = u'x';
            ASSERT_EQ(f().strTLen(t), len) << "alignment " << align << ", length " << len;
        }
    }
    XUChar *t = reinterpret_cast<XUChar *>(b);
    std::fill(t, t + 40, u'y');
    t[40] = 0;
    EXPECT_EQ(f().strTLen(t), 40u);
}

/* Byte searches: for each value, the target at every position (and
 * nowhere), with the buffer's end at the page end. */
TEST_P(TextVectorForms, ByteSearchesFindEveryPosition)
{
    const uint8_t values[] = {0x00, 0x20, 0x7F, 0x80, 0xFF};
    for (uint8_t v : values) {
        // The filler differs from the value in the top bit alone: 0x7F is searched among 0xFF, and
        // 0x00 among 0x80. A compare that drops that bit fails.
        const uint8_t other = static_cast<uint8_t>(v ^ 0x80);
        for (size_t len = 0; len <= kMaxLen; ++len) {
            // For length 0 this is the page end itself, so reading even one byte faults.
            uint8_t *buf = page.end() - len;
            // Position -1 means that no target is placed, and it is also the result expected then,
            // so pos serves as the expected value throughout. The cast keeps the compare signed;
            // against a size_t, -1 would become huge and the loop would not run.
            for (long pos = -1; pos < static_cast<long>(len); ++pos) {
                std::fill(buf, buf + len, other);
                if (pos >= 0)
                    buf[pos] = v;
                ASSERT_EQ(f().memChr(buf, len, v), pos)
                    << "value " << int(v) << ", length " << len << ", position " << pos;
                // The roles are swapped for the inverse search: the buffer is full of the value
                // and the one different byte is the hit.
                std::fill(buf, buf + len, v);
                if (pos >= 0)
                    buf[pos] = other;
                ASSERT_EQ(f().memNotChr(buf, len, v), pos)
                    << "value " << int(v) << ", length " << len << ", position " << pos;
            }
        }
    }
}

/* Unit searches: neighbours share one byte with the value, so a search that
 * compares bytes instead of units finds them. */
TEST_P(TextVectorForms, UnitSearchesFindEveryPosition)
{
    const XUChar values[] = {0x0000, 0x0020, 0x00FF, 0x8000, 0xFFFF, 0x2020};
    for (XUChar v : values) {
        // For 0x0020 the neighbours are 0x0120, with the same low byte, and 0x0021, with the same
        // high byte.
        const XUChar others[] = {static_cast<XUChar>(v ^ 0x0100), static_cast<XUChar>(v ^ 0x0001)};
        for (XUChar other : others) {
            for (size_t len = 0; len <= kMaxLen; ++len) {
                XUChar *buf = reinterpret_cast<XUChar *>(page.end()) - len;
                for (long pos = -1; pos < static_cast<long>(len); ++pos) {
                    std::fill(buf, buf + len, other);
                    if (pos >= 0)
                        buf[pos] = v;
                    ASSERT_EQ(f().memTChr(buf, len, v), pos)
                        << "value " << int(v) << ", length " << len << ", position " << pos;
                    std::fill(buf, buf + len, v);
                    if (pos >= 0)
                        buf[pos] = other;
                    ASSERT_EQ(f().memTNotChr(buf, len, v), pos)
                        << "value " << int(v) << ", length " << len << ", position " << pos;
                }
            }
        }
    }
}

/* The first of several targets wins, at every alignment. */
TEST_P(TextVectorForms, SearchesReturnTheFirstOfSeveral)
{
    std::mt19937 rng(1234);
    for (size_t align = 0; align < 64; ++align) {
        for (size_t len = 1; len <= 100; ++len) {
            uint8_t *b = page.begin() + align;
            // Four possible values make repeats common, so a form that picks the wrong hit within
            // a block differs from the plain loop. The fixed seed gives the same buffers on each
            // run.
            for (size_t i = 0; i < len; ++i)
                b[i] = static_cast<uint8_t>(rng() % 4);
            for (uint8_t v = 0; v < 4; ++v) {
                ASSERT_EQ(f().memChr(b, len, v), plain().memChr(b, len, v));
                ASSERT_EQ(f().memNotChr(b, len, v), plain().memNotChr(b, len, v));
            }
            // Units need an even address. The same random bytes are read again in pairs, len / 2
            // of them, so an odd last byte is left out.
            if (align % 2 == 0) {
                XUChar *u = reinterpret_cast<XUChar *>(b);
                const size_t n = len / 2;
                for (XUChar v = 0; v < 4; ++v) {
                    ASSERT_EQ(f().memTChr(u, n, v), plain().memTChr(u, n, v));
                    ASSERT_EQ(f().memTNotChr(u, n, v), plain().memTNotChr(u, n, v));
                }
            }
        }
    }
}

TEST_P(TextVectorForms, CaseChangeTouchesOnlyAsciiLettersInRange)
{
    uint8_t *const b = page.begin();
    std::vector<uint8_t> all(512);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i * 37 + 11); /* every byte value, in two runs */
    for (size_t align = 0; align < 32; ++align) {
        for (size_t len = 0; len <= kMaxLen; ++len) {
            for (int upper = 0; upper < 2; ++upper) {
                std::memcpy(b, all.data(), all.size());
                char *t = reinterpret_cast<char *>(b + align);
                (upper ? f().upper : f().lower)(t, len);
                // The whole 512 bytes are checked, not just the range, so a block write that
                // spills over before align or past align + len shows up.
                for (size_t i = 0; i < all.size(); ++i) {
                    uint8_t want = all[i];
                    const bool inside = i >= align && i < align + len;
                    if (inside && upper && want >= 'a' && want <= 'z')
                        want = static_cast<uint8_t>(want - 0x20);
                    if (inside && !upper && want >= 'A' && want <= 'Z')
                        want = static_cast<uint8_t>(want + 0x20);
                    ASSERT_EQ(b[i], want) << (upper ? "upper" : "lower") << ", alignment "
                                          << align << ", length " << len << ", byte " << i;
                }
            }
        }
    }
}

TEST_P(TextVectorForms, UnitFillStopsAtTheCount)
{
    for (size_t align = 0; align < 32; align += 2) {
        for (size_t count = 0; count <= kMaxLen; ++count) {
            // The 0xAB background marks untouched memory, and two such bytes read as the unit
            // 0xABAB. The largest fill ends at byte 630, well inside the 1024 set here.
            std::memset(page.begin(), 0xAB, 1024);
            XUChar *t = reinterpret_cast<XUChar *>(page.begin() + align);
            f().memTSet(t, 0x1234, count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(t[i], 0x1234) << "count " << count << ", unit " << i;
            ASSERT_EQ(t[count], 0xABAB) << "count " << count << ": written past the end";
            // At alignment 0 the byte before the target lies in the unmapped page, so the last
            // byte of the background is checked instead.
            ASSERT_EQ(page.begin()[align > 0 ? align - 1 : 1023], 0xAB);
        }
    }
    std::memset(page.begin(), 0, 64);
    // 50 bytes from offset 3 fill offsets 3 to 52, so 2 and 53 are the nearest bytes that must
    // stay 0.
    f().memSet(page.begin() + 3, 0xEE, 50);
    EXPECT_EQ(page.begin()[2], 0);
    EXPECT_EQ(page.begin()[3], 0xEE);
    EXPECT_EQ(page.begin()[52], 0xEE);
    EXPECT_EQ(page.begin()[53], 0);
}

/* The ascending copy in every layout: disjoint, touching, the destination
 * below and above the source at every distance. */
TEST_P(TextVectorForms, CopyMatchesTheAscendingLoopInEveryLayout)
{
    const size_t lens[] = {0, 1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 32, 33, 64, 100, 255, 300};
    std::vector<uint8_t> want(1000), got(1000);
    for (size_t len : lens) {
        // The distance runs 2 past the length on both sides. For length 8 it goes from -10 to 10:
        // 8 either way touches, less overlaps, more leaves a gap. With at most 300 bytes the
        // destination stays between offsets 48 and 952 of the 1000.
        for (long delta = -static_cast<long>(len) - 2; delta <= static_cast<long>(len) + 2; ++delta) {
            const size_t src = 350;
            const size_t dst = static_cast<size_t>(static_cast<long>(src) + delta);
            // Both buffers are refilled for each distance because the copies overwrite them,
            // sometimes including their own source.
            for (size_t i = 0; i < want.size(); ++i)
                want[i] = got[i] = static_cast<uint8_t>(i * 7 + 1);
            // The source is the first argument and the destination the second. When the
            // destination is 1 above the source, an ascending copy reads back the byte it has just
            // written and so spreads the first byte over the whole range. A copy that preserves
            // overlapping data, as memmove does, would not match.
            plain().memCpy(want.data() + src, want.data() + dst, len);
            f().memCpy(got.data() + src, got.data() + dst, len);
            // Comparing the full vectors also catches bytes written outside the destination.
            ASSERT_EQ(got, want) << "length " << len << ", destination - source " << delta;
        }
    }
}

/* Unit pattern search against the plain loop, over texts of two letters so
 * that near misses are everywhere. */
TEST_P(TextVectorForms, PatternSearchMatchesThePlainLoop)
{
    std::mt19937 rng(99);
    std::vector<XUChar> text, pat;
    for (int round = 0; round < 20000; ++round) {
        text.resize(1 + rng() % 80);
        pat.resize(1 + rng() % 6);
        for (auto &u : text)
            u = static_cast<XUChar>(u'a' + rng() % 2);
        for (auto &u : pat)
            u = static_cast<XUChar>(u'a' + rng() % 2);
        // A pattern longer than its text is skipped, and neither length is ever 0, so the search
        // is held to the plain loop just for patterns that could fit.
        if (pat.size() > text.size())
            continue;
        const auto tl = static_cast<XUStrSize>(text.size());
        const auto pl = static_cast<XUStrSize>(pat.size());
        ASSERT_EQ(f().find(text.data(), tl, pat.data(), pl),
                  plain().find(text.data(), tl, pat.data(), pl))
            << "round " << round;
    }
}

// Generic is not listed, since it would be compared with itself in the tests that use plain().
INSTANTIATE_TEST_SUITE_P(Text, TextVectorForms, ::testing::Values(Level::Sse2, Level::Avx2),
                         [](const ::testing::TestParamInfo<Level> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, which levelName must keep to for
                             // the levels listed.
                             return std::string(levelName(info.param));
                         });

/* The plain loop is the reference above: hold it to the ascending rule. */
TEST(TextForms, PlainPatternSearchAgainstTheStandardLibrary)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 5000; ++round) {
        std::u16string text(1 + rng() % 40, u'a'), pat(1 + rng() % 4, u'a');
        for (auto &u : text)
            u = static_cast<char16_t>(u'a' + rng() % 2);
        for (auto &u : pat)
            u = static_cast<char16_t>(u'a' + rng() % 2);
        if (pat.size() > text.size())
            continue;
        // Both searches give the index of the first match in units. They differ when there is
        // none, so npos is turned into -1 before the compare.
        const size_t want = text.find(pat);
        ASSERT_EQ(gvtext::findGeneric(text.data(), static_cast<XUStrSize>(text.size()), pat.data(),
                                      static_cast<XUStrSize>(pat.size())),
                  want == std::u16string::npos ? -1 : static_cast<XUStrSize>(want));
    }
}

} // namespace

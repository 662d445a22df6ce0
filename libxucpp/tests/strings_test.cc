/* The UTF-8 traits against the C library's byte order, pool strings against
 * std::string with every block back in its pool, utf8dup's lengths and
 * failures, and to_utf8_pool_string. */
#include "failpool.h"
#include "xucpp_fixture.h"

#include <cstring>

#include "xukernel_host.h"

namespace {

using namespace xucpptest;

// Checks string comparison, pool-backed strings and raw duplication by running each next to a
// known answer, mostly memcmp or a std::string put through the same edits. The fixture gives each
// pool test a fresh pool on the kernel bound by its base class, while separate FailPool objects
// record request sizes or refuse allocations. Failure is checked in both forms, the thrown
// exception and the status argument. Comparison results are cut down to -1, 0 or 1 wherever only
// their direction is promised.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(Utf8TraitsTest, CompareIsByteOrder)
{
    // Both texts of a pair have equal length, so the n taken from the first never reads past the
    // second. Bytes from 0x80 up must sort as unsigned: 0x7F against 0x80 is 127 below 128, but a
    // signed char would make the second -128 and turn the order round.
    const std::pair<const char *, const char *> pairs[] = {
        {"abc", "abd"}, {"abd", "abc"},   {"abc", "abc"}, {"\xC3\xA9", "z\x01"},
        {"A", "a"},     {"\x7F", "\x80"}, {"", ""},
    };
    for (const auto &[a, b] : pairs) {
        size_t n = std::strlen(a);
        SCOPED_TRACE(xutest::hex(std::string(a)) + "/ " + xutest::hex(std::string(b)));
        int got = xu::utf8_traits::compare(U8(a), U8(b), n);
        EXPECT_EQ(got, sign(std::memcmp(a, b, n)));
        EXPECT_TRUE(got >= -1 && got <= 1);
    }
    EXPECT_EQ(xu::utf8_traits::compare(U8("abc"), U8("abd"), 3), -1);
    EXPECT_EQ(xu::utf8_traits::compare(U8("abc"), U8("abd"), 2), 0) << "only n bytes count";
}

TEST(Utf8TraitsTest, CompareWithoutCase)
{
    using T = xu::utf8_traits_nocase;
    // Without case the size of the result carries meaning: 2 for texts that differ as letters, 1
    // for texts that differ only in case.
    EXPECT_EQ(T::compare(U8("abc"), U8("abd"), 3), -2);
    EXPECT_EQ(T::compare(U8("abd"), U8("abc"), 3), 2);
    EXPECT_EQ(T::compare(U8("abc"), U8("abc"), 3), 0);
    // Which case sorts first is left open; only the reversed sign for swapped arguments is
    // required.
    int c = T::compare(U8("ABC"), U8("abc"), 3);
    EXPECT_TRUE(c == -1 || c == 1) << c;
    EXPECT_EQ(T::compare(U8("abc"), U8("ABC"), 3), -c) << "the first case difference decides";
    // The length counts bytes, not characters: 2 + 1 + 2 = 5. The differing bytes 0x89 and 0xA9
    // show that case is also ignored outside ASCII.
    c = T::compare(U8("\xC3\x89t\xC3\xA9"), U8("\xC3\xA9t\xC3\xA9"), 5); /* Été / été */
    EXPECT_TRUE(c == -1 || c == 1) << c;
}

class PoolStringTest : public XucppTest {
protected:
    void SetUp() override
    {
        XucppTest::SetUp();
        pool_ = std::make_unique<xu::xuPool>(xu::defaultPoolCreateParms(), nullptr, U8("strings"));
        pool = pool_->getXUPool();
    }
    void TearDown() override
    {
        // The pool has to go while the library is still bound to the kernel, which the base
        // TearDown undoes; left to the member's destructor, it would go after that.
        pool_.reset();
        XucppTest::TearDown();
    }
    size_t blocksInPool()
    {
        XU_POOL_INFO_S info{};
        pool_->getInfo(info);
        return info.containers;
    }

    XU_POOL_S *pool = nullptr;

private:
    std::unique_ptr<xu::xuPool> pool_;
};

/* The string does what std::string does with the same bytes, and every
 * block it drew goes back to the pool. */
TEST_F(PoolStringTest, BehavesAsStdStringAndGivesEveryBlockBack)
{
    {
        xu::pool_string s = xu::to_utf8_pool_string(pool, U8("gr\xC3\xBC\xC3\x9F"), 0);
        std::string ref = "gr\xC3\xBC\xC3\x9F";
        EXPECT_EQ(s.get_allocator().pool(), pool);
        // Six doublings take the 6 bytes to 6 * 64 = 384, enough to force a block from the pool.
        for (int i = 0; i < 6; ++i) {
            s += s;
            ref += ref;
        }
        EXPECT_GT(blocksInPool(), 0u) << "grown past the inline room";
        xu::pool_string copy = s;
        EXPECT_EQ(copy.get_allocator().pool(), pool);
        // Positions are byte offsets: 3 falls between the two bytes of the first accented letter,
        // so the insert splits it just as std::string does.
        copy.insert(3, U8("\xE2\x82\xAC"));
        std::string refCopy = ref;
        refCopy.insert(3, "\xE2\x82\xAC");
        s.erase(5, 100);
        ref.erase(5, 100);
        s.shrink_to_fit();
        ref.shrink_to_fit();
        xu::pool_string moved = std::move(copy);
        EXPECT_EQ(str(s), ref);
        EXPECT_EQ(str(moved), refCopy);
        EXPECT_EQ(s.size(), ref.size());
        EXPECT_EQ(sign(s.compare(moved)), sign(ref.compare(refCopy)));
    }
    // Counted only after the inner scope has destroyed the strings, the moved-from one included.
    EXPECT_EQ(blocksInPool(), 0u);
}

TEST_F(PoolStringTest, NullTextGivesAnEmptyStringWithoutAllocating)
{
    size_t before = xuKernelLiveBlocks(h);
    xu::pool_string s = xu::to_utf8_pool_string(pool, nullptr, 0);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.get_allocator().pool(), pool);
    EXPECT_EQ(xuKernelLiveBlocks(h), before);
}

TEST_F(PoolStringTest, LengthOfTheText)
{
    // 0xE2 announces three bytes but only two are there, so the whole partial character is
    // dropped.
    EXPECT_EQ(str(xu::to_utf8_pool_string(pool, U8("abc\xE2\x82"), 0)), "abc")
        << "no incomplete character";
    EXPECT_EQ(str(xu::to_utf8_pool_string(pool, U8("abcdef"), 4)), "abcd");
    static const char withNul[] = "a\0b";
    // An explicit length lets a zero byte through as text; the expected string needs its count
    // too, or it would stop at "a".
    EXPECT_EQ(str(xu::to_utf8_pool_string(pool, U8(withNul), 3)), std::string(withNul, 3));
}

TEST_F(PoolStringTest, GrowthThatTheKernelRefusesThrowsNoMem)
{
    FailPool failing(h);
    failing.allocsLeft = 0;
    // Long enough not to fit the inline room; a short text might never ask the pool and so never
    // fail.
    const std::string text(100, 'x');
    try {
        xu::to_utf8_pool_string(failing.pool(), U8(text.c_str()), 0);
        FAIL() << "no exception";
    } catch (const xu::XUExcept &e) {
        EXPECT_EQ(e.status(), XU_NOMEM);
        EXPECT_TRUE(e.description().empty());
    }
}

/* Strings with the case-blind traits order texts that differ only in case
 * but never count them equal. */
TEST_F(PoolStringTest, CaseBlindTraitsOrderButDoNotMergeCase)
{
    using Nocase = xu::basic_pool_string<xu::utf8_traits_nocase>;
    xu::pool_allocator<unsigned char> allocator(pool);
    Nocase upper(U8("ABC"), allocator), lower(U8("abc"), allocator), other(U8("abd"), allocator);
    EXPECT_FALSE(upper == lower);
    EXPECT_EQ(std::abs(upper.compare(lower)), 1);
    EXPECT_EQ(lower.compare(other), -2);
    // Finding goes by exact match, so "b" is not found in "ABC" although the ordering treats the
    // letters as near equal.
    EXPECT_EQ(upper.find(U8("b")), Nocase::npos) << "searches keep case";
}

TEST_F(PoolStringTest, Utf8dupLengths)
{
    static const char withNul[] = "abc";
    FailPool recording(h);
    const struct {
        const char *what;
        const char *text;
        size_t length;
        std::string expected;
    } cases[] = {
        {"measured", "abc", 0, "abc"},  {"terminator counted", withNul, 4, "abc"},
        {"counted", "abcdef", 2, "ab"}, {"incomplete last character", "ab\xF0\x9F\x98", 0, "ab"},
        {"NULL text", nullptr, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A preset no case expects, so a length that was never written shows up, even where the
        // answer is 0.
        size_t length = 99;
        unsigned char *copy = xu::utf8dup(recording.pool(), U8(c.text), c.length, &length);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(length, c.expected.size());
        // Has to be read before the second utf8dup below, which overwrites the recorded size. For
        // the incomplete character it is 2 + 1 = 3.
        EXPECT_EQ(recording.lastSize, c.expected.size() + 1) << "the text and its terminator";
        EXPECT_EQ(std::string(reinterpret_cast<char *>(copy), length + 1), c.expected + '\0');
        int status = 12345;
        unsigned char *second =
            xu::utf8dup(status, recording.pool(), U8(c.text), c.length, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(status, 12345) << "untouched on success";
        EXPECT_EQ(xumRelease(recording.pool(), copy), XU_OK);
        EXPECT_EQ(xumRelease(recording.pool(), second), XU_OK);
    }

    // The braces keep this a variable; with parentheses around pool the line would declare a
    // function.
    xu::pool_string empty(xu::pool_allocator<unsigned char>{pool});
    xu::pool_string abc = xu::to_utf8_pool_string(pool, U8("abc"), 0);
    for (const xu::pool_string *s : {&empty, &abc}) {
        size_t length = 99;
        unsigned char *copy = xu::utf8dup(recording.pool(), *s, &length);
        EXPECT_EQ(length, s->size());
        EXPECT_EQ(recording.lastSize, s->size() + 1);
        EXPECT_EQ(copy[length], 0);
        int status = 0;
        EXPECT_NE(xu::utf8dup(status, recording.pool(), *s, nullptr), nullptr);
    }
}

TEST_F(PoolStringTest, Utf8dupOutOfMemory)
{
    FailPool failing(h);
    failing.allocsLeft = 0;
    // Drawn from the fixture's pool, so that only the duplication meets the refusing one.
    xu::pool_string text = xu::to_utf8_pool_string(pool, U8("abc"), 0);

    size_t length = 99;
    try {
        xu::utf8dup(failing.pool(), U8("abc"), 0, &length);
        FAIL() << "no exception";
    } catch (const xu::XUExcept &e) {
        EXPECT_EQ(e.status(), XU_NOMEM);
        EXPECT_TRUE(e.description().empty());
    }
    // The length is cleared even when the call leaves by an exception.
    EXPECT_EQ(length, 0u);

    length = 99;
    int status = XU_OK;
    EXPECT_EQ(xu::utf8dup(status, failing.pool(), U8("abc"), 0, &length), nullptr);
    EXPECT_EQ(status, XU_NOMEM);
    EXPECT_EQ(length, 0u);

    // Both are set again because the call before left XU_NOMEM and 0, which would hide an overload
    // that writes neither.
    status = XU_OK;
    length = 99;
    EXPECT_EQ(xu::utf8dup(status, failing.pool(), text, &length), nullptr);
    EXPECT_EQ(status, XU_NOMEM);
    EXPECT_EQ(length, 0u);
    try {
        xu::utf8dup(failing.pool(), text, nullptr);
        FAIL() << "no exception";
    } catch (const xu::XUExcept &e) {
        EXPECT_EQ(e.status(), XU_NOMEM);
    }
}

} // namespace

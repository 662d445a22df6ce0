/*
 * u8case_compare_test.cc - the case-blind padded compare, case-blind
 * equality and the length-aware byte compare of UTF-8 texts, with the
 * kernel's language service and without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gvutf8text.h"
#include "xutest.h"

namespace {

/* Exact-size copies, so that a read past either text shows. */
template <typename Fn> int call(Fn fn, const std::string &a, const std::string &b)
{
    std::vector<uint8_t> va(a.begin(), a.end());
    std::vector<uint8_t> vb(b.begin(), b.end());
    return fn(va.data(), va.size(), vb.data(), vb.size());
}

class U8CaseCompare : public xutest::KernelTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        xuKernel = h;
        if (!GetParam())
            xuKernelSetNls(h, FALSE);
    }
    void TearDown() override
    {
        xuKernelSetNls(h, TRUE);
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
    bool withNls() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Service, U8CaseCompare, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "WithNls" : "WithoutNls"; });

const std::string kDeseretUpper = "\xF0\x90\x90\x80"; /* U+10400 */
const std::string kDeseretLower = "\xF0\x90\x90\xA8"; /* U+10428 */

TEST_P(U8CaseCompare, PaddedCompareRanksCaseBelowRealDifferences)
{
    const struct {
        std::string a, b;
        int expected;
    } rows[] = {
        {"abc", "abc", 0},
        {"Abc", "abc", -1},
        {"aBc", "Abc", 1},
        {"abc", "abd", -2},
        {"Abc", "abd", -2},             /* a real difference outranks case */
        {"abc", "abc  ", 0},
        {"ABC  ", "abc", -1},           /* the case difference survives padding */
        {"abc", "abcd", -2},
        {"abcd", "abc", 2},
        {"abc  x", "abc", 2},
        {"_", "a", -2},                 /* lower-case forms are compared */
        {"", " ", 0},
        {"", "", 0},
        {"\xC3\x89", "\xC3\xA9", -1},   /* É, é */
        {"\xC3\xA9", "f", 2},
        {"e\xCC\x81", "e\xCC\x81", 0},
        {"\xD0\x94", "\xD0\xB4", -1},
        {"\xD0\x94", "\xD0\xB5", -2},
        /* Beyond U+FFFF only the raw order tells texts apart. */
        {kDeseretUpper, kDeseretLower, -1},
        {"\xF0\x9F\x98\x81", "\xF0\x9F\x98\x80", 1},
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", 1},
        /* Damaged bytes take part as U+FFFD; equal bytes stay equal. */
        {"a\xC3", "a\xC3", 0},
        {"\xFF", "\xFE", 1},
        {"\xFF", "a", 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.a) + "| " + xutest::hex(r.b));
        EXPECT_EQ(call(gvUtf8CaseCmp, r.a, r.b), r.expected);
        EXPECT_EQ(call(gvUtf8CaseCmp, r.b, r.a), -r.expected) << "swapped";
    }
    EXPECT_EQ(gvUtf8CaseCmp(nullptr, 0, reinterpret_cast<const uint8_t *>("  "), 2), 0);
}

TEST_P(U8CaseCompare, EqualityIgnoresCaseButNotBlanks)
{
    const struct {
        std::string a, b;
        int expected;
    } rows[] = {
        {"\xC3\x89", "\xC3\xA9", 1},
        {"ab", "ab ", 0},
        {"", "", 1},
        {"", "a", 0},
        {"HeLLo", "hello", 1},
        {"abc", "abd", 0},
        {"abc", "ab", 0},
        {"\xD0\x94\xCE\xA9", "\xD0\xB4\xCF\x89", 1},
        {"\xE2\x82\xAC", "\xE2\x82\xAD", 0},
        /* A supplementary character is not equal to the BMP character that
         * shares its low 16 bits (U+10061 and a). */
        {"\xF0\x90\x81\xA1", "a", 0},
        {"x\xF0\x90\x81\xA1", "xA", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.a) + "| " + xutest::hex(r.b));
        EXPECT_EQ(call(gvUtf8CaseEq, r.a, r.b), r.expected);
        EXPECT_EQ(call(gvUtf8CaseEq, r.b, r.a), r.expected) << "swapped";
    }
    /* Case pairs beyond the basic plane come from the language service. */
    EXPECT_EQ(call(gvUtf8CaseEq, kDeseretUpper, kDeseretLower), withNls() ? 1 : 0);
    EXPECT_EQ(call(gvUtf8CaseEq, kDeseretUpper, kDeseretUpper), 1);
}

/* The kelvin sign lowers to k through the language service only. */
TEST_P(U8CaseCompare, KelvinSignComparesAsKThroughTheService)
{
    const std::string kelvin = "\xE2\x84\xAA";
    EXPECT_EQ(call(gvUtf8CaseEq, kelvin, "k"), withNls() ? 1 : 0);
    EXPECT_EQ(call(gvUtf8CaseEq, "K", kelvin), withNls() ? 1 : 0);
    EXPECT_EQ(call(gvUtf8CaseCmp, kelvin, "k"), withNls() ? 1 : 2);
    EXPECT_EQ(call(gvUtf8CaseCmp, kelvin, "l"), withNls() ? -2 : 2);
}

TEST(U8MemCmpLen, CommonPartThenLength)
{
    const struct {
        std::string a, b;
        int expected;
    } rows[] = {
        {"ab", "abc", -1}, {"abc", "ab", 1},   {"ab", "ab", 0},    {"", "", 0},
        {"", "a", -1},     {"\x80", "\x7F", 1}, {"abd", "abcz", 1}, {"b", "abc", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.a) + "| " + xutest::hex(r.b));
        EXPECT_EQ(call(gvMemCmpLen, r.a, r.b), r.expected);
    }
}

} // namespace

/* gvSort: ordered input costs count - 1 comparisons, results agree with a
 * reference sort over element sizes, alignments and input patterns, and the
 * comparison count stays n log n on inputs that hurt simple quicksorts. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gvbuffer.h"
#include "xutest.h"

namespace {

size_t g_compares;

/* Elements are compared by the int32 at their start; the rest of each
 * element carries its original position, so a lost or torn element shows. */
int byKey(const void *a, const void *b)
{
    ++g_compares;
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y;
}

enum class Pattern { Sorted, Reversed, Random, FewKeys, AllEqual, OrganPipe, Sawtooth, OneOut };

std::vector<int32_t> keys(Pattern p, size_t n, std::mt19937 &rng)
{
    std::vector<int32_t> k(n);
    for (size_t i = 0; i < n; ++i) {
        auto v = static_cast<int32_t>(i);
        switch (p) {
        case Pattern::Sorted: k[i] = v; break;
        case Pattern::Reversed: k[i] = static_cast<int32_t>(n) - v; break;
        case Pattern::Random: k[i] = static_cast<int32_t>(rng()); break;
        case Pattern::FewKeys: k[i] = static_cast<int32_t>(rng() % 3); break;
        case Pattern::AllEqual: k[i] = 7; break;
        case Pattern::OrganPipe: k[i] = std::min(v, static_cast<int32_t>(n) - v); break;
        case Pattern::Sawtooth: k[i] = v % 5; break;
        case Pattern::OneOut: k[i] = v; break;
        }
    }
    if (p == Pattern::OneOut && n > 1)
        std::swap(k[n / 3], k[n / 3 + 1]);
    return k;
}

/* Sort n elements of `size` bytes at `offset` bytes into a buffer, check
 * order and that the elements are the same whole elements. */
void checkSort(const std::vector<int32_t> &k, size_t size, size_t offset)
{
    size_t n = k.size();
    std::vector<unsigned char> raw(n * size + offset + 8);
    unsigned char *base = raw.data() + offset;
    for (size_t i = 0; i < n; ++i) {
        unsigned char *e = base + i * size;
        std::memcpy(e, &k[i], 4);
        for (size_t j = 4; j < size; ++j)
            e[j] = static_cast<unsigned char>((i >> (8 * ((j - 4) % 4))) ^ j);
    }
    g_compares = 0;
    gvSort(base, n, size, byKey);

    std::vector<int32_t> want = k;
    std::sort(want.begin(), want.end());
    std::vector<bool> seen(n);
    for (size_t i = 0; i < n; ++i) {
        int32_t got;
        std::memcpy(&got, base + i * size, 4);
        ASSERT_EQ(got, want[i]) << "n " << n << " size " << size << " at " << i;
        if (size >= 8) { /* the element's tail still names an element with this key */
            uint32_t tag = 0;
            for (size_t j = 4; j < 8; ++j)
                tag |= static_cast<uint32_t>(base[i * size + j] ^ j) << (8 * (j - 4));
            ASSERT_LT(tag, n);
            ASSERT_FALSE(seen[tag]);
            seen[tag] = true;
            ASSERT_EQ(k[tag], got);
        }
    }
}

TEST(Sort, OrderedInputCostsCountMinusOne)
{
    for (size_t n : {2u, 3u, 7u, 8u, 9u, 41u, 1000u}) {
        std::vector<int32_t> a(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = static_cast<int32_t>(i / 2); /* equal neighbours count as ordered */
        std::vector<int32_t> before = a;
        g_compares = 0;
        gvSort(a.data(), n, sizeof(int32_t), byKey);
        EXPECT_EQ(g_compares, n - 1) << n;
        EXPECT_EQ(a, before);
    }
}

TEST(Sort, AgreesWithReference)
{
    std::mt19937 rng(5);
    const Pattern patterns[] = {Pattern::Sorted,   Pattern::Reversed,  Pattern::Random,
                                Pattern::FewKeys,  Pattern::AllEqual,  Pattern::OrganPipe,
                                Pattern::Sawtooth, Pattern::OneOut};
    struct Layout {
        size_t size, offset;
    } layouts[] = {{4, 0}, {8, 0}, {12, 0}, {4, 1}, {8, 2}, {5, 0}, {9, 3}};
    for (size_t n : {0u, 1u, 2u, 6u, 7u, 8u, 9u, 40u, 41u, 100u, 1000u, 5000u})
        for (Pattern p : patterns)
            for (const Layout &l : layouts) {
                SCOPED_TRACE(testing::Message() << "n " << n << " pattern " << static_cast<int>(p)
                                                << " size " << l.size << " offset " << l.offset);
                checkSort(keys(p, n, rng), l.size, l.offset);
            }
}

TEST(Sort, ComparisonsStayNLogN)
{
    std::mt19937 rng(9);
    const Pattern patterns[] = {Pattern::Reversed, Pattern::Random,    Pattern::FewKeys,
                                Pattern::OrganPipe, Pattern::Sawtooth, Pattern::OneOut};
    const size_t n = 20000;
    double bound = 3.0 * n * std::log2(n);
    for (Pattern p : patterns) {
        std::vector<int32_t> a = keys(p, n, rng);
        g_compares = 0;
        gvSort(a.data(), n, sizeof(int32_t), byKey);
        EXPECT_LT(static_cast<double>(g_compares), bound) << static_cast<int>(p);
        EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    }
}

TEST(Sort, NothingToDo)
{
    int32_t one = 5;
    g_compares = 0;
    gvSort(&one, 1, 4, byKey);
    gvSort(nullptr, 10, 4, byKey);
    gvSort(&one, 10, 0, byKey);
    gvSort(&one, 10, 4, nullptr);
    EXPECT_EQ(g_compares, 0u);
    EXPECT_EQ(one, 5);
}

} // namespace

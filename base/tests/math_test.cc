/* Power and exponential: results, raised exceptions continued through the
 * kernel's host services, and accuracy against the C library. */
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gvmath.h"
#include "xutest.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kNone = 0;

struct Seen {
    uint32_t code, flags, argc;
    int calls;
};

void recordRaise(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *, void *ctx)
{
    auto *seen = static_cast<Seen *>(ctx);
    seen->code = code;
    seen->flags = flags;
    seen->argc = argc;
    ++seen->calls;
}

class MathTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ASSERT_NE(h, nullptr);
        xuKernel = h;
        xuKernelClearRaised();
    }
    void TearDown() override
    {
        h->hostServices->hostSetRaiseHandler(nullptr, nullptr);
        xuKernelClearRaised();
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
};

/* Equal as doubles, NaN equal to NaN, and zeros of either sign equal. */
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

/* Distance in units of the last place. */
double ulps(double got, double want)
{
    if (got == want)
        return 0;
    return std::fabs(got - want) / (std::nextafter(std::fabs(want), kInf) - std::fabs(want));
}

TEST_F(MathTest, PowCases)
{
    struct Case {
        double x, y, want;
        uint32_t raised;
    } cases[] = {
        {0.0, 0.0, 1.0, kNone},
        {0.0, -2.0, 0.0, kNone},
        {-0.0, 3.0, 0.0, kNone},
        {0.0, kNaN, 0.0, kNone},
        {-0.0, -kInf, 0.0, kNone},
        {-2.0, 3.0, -8.0, kNone},
        {2.0, -2.0, 0.25, kNone},
        {16.0, 3.0, 4096.0, kNone},
        {16.0, 7.0, 268435456.0, kNone},
        {3.0, 0.0, 1.0, kNone},
        {kNaN, 0.0, 1.0, kNone},
        {kNaN, 2.0, kNaN, kNone},
        {kInf, -1.0, 0.0, kNone},
        {10.0, 400.0, kInf, kNone},     /* integral: an infinity, no raise */
        {-10.0, 401.0, -kInf, kNone},
        {2.0, -2147483647.0, 0.0, kNone},
        {1.0, 3e9, 1.0, kNone},
        {0.5, 3000000000.0, 0.0, kNone},
        {2.0, -3e9, 0.0, kNone},
        {4.0, 0.5, 2.0, kNone},
        {kNaN, 0.5, kNaN, kNone},
        {kInf, 0.5, kInf, kNone},
        {kInf, -0.5, 0.0, kNone},
        {-2.0, 0.5, DBL_MAX, XU_EXC_NEG_POWER},
        {-2.0, 4294967296.0, DBL_MAX, XU_EXC_NEG_POWER}, /* even, but beyond 32 bits */
        {-kInf, 0.5, DBL_MAX, XU_EXC_NEG_POWER},
        {-1.0, kNaN, DBL_MAX, XU_EXC_NEG_POWER},
        {2.0, 4294967296.0, DBL_MAX, XU_EXC_FLT_OVERFLOW},
        {2.0, kInf, DBL_MAX, XU_EXC_FLT_OVERFLOW},
        {1.5, 3e9, DBL_MAX, XU_EXC_FLT_OVERFLOW},
    };
    for (const Case &c : cases) {
        xuKernelClearRaised();
        double got = mathPow(c.x, c.y);
        EXPECT_TRUE(same(got, c.want)) << c.x << " ^ " << c.y << " = " << got;
        EXPECT_EQ(xuKernelLastRaised(), c.raised) << c.x << " ^ " << c.y;
    }
}

TEST_F(MathTest, ExpCases)
{
    struct Case {
        double x;
        uint32_t raised;
    } cases[] = {
        {709.78, kNone}, {709.8, XU_EXC_FLT_OVERFLOW}, {kInf, XU_EXC_FLT_OVERFLOW},
        {-708.39, kNone}, {-708.4, kNone}, {1e-21, kNone}, {kNaN, kNone}, {-kInf, kNone},
    };
    for (const Case &c : cases) {
        xuKernelClearRaised();
        mathExp(c.x);
        EXPECT_EQ(xuKernelLastRaised(), c.raised) << c.x;
    }
    EXPECT_TRUE(std::isfinite(mathExp(709.78)));
    EXPECT_GT(mathExp(-708.39), 0.0);
    EXPECT_EQ(mathExp(-708.4), 0.0);
    EXPECT_EQ(mathExp(-kInf), 0.0);
    EXPECT_EQ(mathExp(1e-21), 1.0);
    EXPECT_EQ(mathExp(-1e-21), 1.0);
    EXPECT_TRUE(std::isnan(mathExp(kNaN)));
    /* Continued after the raise: the formula's own answer. */
    EXPECT_EQ(mathExp(709.8), kInf);
}

/* The raise goes to this thread's handler with no flags and no arguments,
 * and execution continues with the documented value. */
TEST_F(MathTest, RaiseReachesHandlerAndContinues)
{
    Seen seen{};
    h->hostServices->hostSetRaiseHandler(recordRaise, &seen);
    EXPECT_EQ(mathPow(-2.0, 0.5), DBL_MAX);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, XU_EXC_NEG_POWER);
    EXPECT_EQ(seen.flags, 0u);
    EXPECT_EQ(seen.argc, 0u);

    EXPECT_EQ(mathPow(10.0, 1e10), DBL_MAX);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.code, XU_EXC_FLT_OVERFLOW);

    mathExp(1000.0);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.code, XU_EXC_FLT_OVERFLOW);

    /* Without a kernel there is no one to tell; the values stay. */
    xuKernel = nullptr;
    EXPECT_EQ(mathPow(-2.0, 0.5), DBL_MAX);
    EXPECT_EQ(seen.calls, 3);
}

/* Beyond the 32-bit range a positive base goes through mathExp(y log x). */
TEST_F(MathTest, PowHugeExponentThroughExp)
{
    double y = 3e9;
    double x = 1.0000000001;
    EXPECT_LE(ulps(mathPow(x, y), mathExp(std::log(x) * y)), 0.0);
    EXPECT_LT(std::fabs(mathPow(x, y) / std::pow(x, y) - 1), 1e-6);
    EXPECT_EQ(xuKernelLastRaised(), kNone);
}

/* Within a few units of the last place near zero; the single-word ln 2 of
 * the reduction costs relative precision in proportion to |x| further out. */
TEST_F(MathTest, ExpAccuracy)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> wide(-708.0, 709.0), narrow(-2.0, 2.0);
    double worstNarrow = 0, worstWide = 0;
    for (int i = 0; i < 200000; ++i) {
        double x = narrow(rng);
        worstNarrow = std::max(worstNarrow, ulps(mathExp(x), std::exp(x)));
        x = wide(rng);
        worstWide = std::max(worstWide, std::fabs(mathExp(x) / std::exp(x) - 1));
    }
    EXPECT_LE(worstNarrow, 2.0);
    EXPECT_LT(worstWide, 1e-13);
    EXPECT_EQ(mathExp(0.0), 1.0);
    EXPECT_EQ(mathExp(1.0), std::exp(1.0));
    EXPECT_EQ(xuKernelLastRaised(), kNone);
}

/* Integral exponents by repeated squaring are exact while the result is. */
TEST_F(MathTest, PowIntegralExact)
{
    for (int b = -16; b <= 16; ++b)
        for (int e = 0; e <= 12; ++e) {
            double want = 1;
            for (int i = 0; i < e; ++i)
                want *= b;
            if (b == 0)
                want = e == 0 ? 1 : 0;
            EXPECT_EQ(mathPow(b, e), want) << b << " ^ " << e;
        }
    EXPECT_EQ(mathPow(2.0, -1074.0), std::ldexp(1.0, -1074));
    EXPECT_EQ(mathPow(2.0, 1023.0), std::ldexp(1.0, 1023));
}

TEST_F(MathTest, PowRealAccuracy)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> logx(-700.0, 700.0), ys(-3.0, 3.0), unit(0.0, 1.0);
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        double x = std::exp(logx(rng) * unit(rng));
        double y = ys(rng);
        if (y == std::trunc(y))
            continue;
        double want = std::pow(x, y);
        if (!std::isfinite(want) || want == 0 || std::fabs(want) < DBL_MIN)
            continue;
        worst = std::max(worst, ulps(mathPow(x, y), want));
    }
    EXPECT_LE(worst, 1.0);

    struct Case {
        double x, y;
    } cases[] = {{2.0, 0.5}, {10.0, -1.5}, {1e-310, 0.5}, {5e-324, 0.25}, {1e300, 1.5},
                 {0.999999, 1e9 + 0.5}, {1.0000001, -2e9 - 0.5}, {123.456, 7.89}, {10.0, 308.25},
                 {2.0, -1070.5}};
    for (const Case &c : cases)
        EXPECT_LE(ulps(mathPow(c.x, c.y), std::pow(c.x, c.y)), 1.0) << c.x << " ^ " << c.y;
    /* Too large for a double: an infinity on this path, with no raise. */
    EXPECT_EQ(mathPow(10.0, 400.5), kInf);
    EXPECT_EQ(mathPow(10.0, -400.5), 0.0);
    EXPECT_EQ(xuKernelLastRaised(), kNone);
}

} // namespace

/*
 * bench_format - the base formatter against the C library's snprintf on
 * integers, doubles and strings, measured in the same run with the same
 * arguments.
 *
 * For each case it prints nanoseconds per call of each, our time over
 * snprintf's, and whether the two texts are byte-identical. Each figure is
 * the best of several timed rounds, the two taking turns. Doubles go through
 * the kernel's number formatter, so a kernel with its language service is
 * created first.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "gvformat.h"
#include "xukernel_host.h"

namespace {

constexpr int kRounds = 15;
constexpr int kBatch = 1000; /* calls per timed step */

/* Arguments read through volatiles, so nothing is folded at compile time. */
volatile int g_int = 12345;
volatile int g_negative = -987654321;
volatile long g_long = 1234567890123L;
volatile unsigned g_hex = 0xdeadbeefu;
volatile int g_small = 42;
volatile double g_pi = 3.14159265358979;
volatile double g_tiny = 0.000123456789;
volatile double g_e = 2.718281828459045;
const char *volatile g_text = "the quick brown fox";
const char *volatile g_name = "name";
volatile size_t g_sink;

using Clock = std::chrono::steady_clock;

/* Repetitions of fn that last at least 20 ms. */
int calibrate(const std::function<void()> &fn)
{
    for (int reps = 1;; reps *= 2) {
        auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i)
            fn();
        if (std::chrono::duration<double>(Clock::now() - t0).count() > 0.02)
            return reps;
    }
}

double secondsOf(const std::function<void()> &fn, int reps)
{
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i)
        fn();
    return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
}

/* Best time per call of each over kRounds rounds; the two alternate within
 * a round, so a busy machine slows both alike. */
void bestNanosPair(const std::function<void()> &a, const std::function<void()> &b, double *na,
                   double *nb)
{
    const int ra = calibrate(a), rb = calibrate(b);
    double besta = 1e30, bestb = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        besta = std::min(besta, secondsOf(a, ra));
        bestb = std::min(bestb, secondsOf(b, rb));
    }
    *na = besta / kBatch * 1e9;
    *nb = bestb / kBatch * 1e9;
}

struct Case {
    const char *group;
    const char *format;
    size_t (*ours)(char *buf, size_t size);   /* the length of the text */
    size_t (*theirs)(char *buf, size_t size);
};

/* One case: the same format and arguments to both formatters. */
#define CASE(group, format, ...)                                                                   \
    Case                                                                                           \
    {                                                                                              \
        group, format,                                                                             \
            [](char *b, size_t n) {                                                                \
                size_t s = n;                                                                      \
                gvFormat(format, b, &s, __VA_ARGS__);                                              \
                return s;                                                                          \
            },                                                                                     \
            [](char *b, size_t n) { return static_cast<size_t>(std::snprintf(b, n, format, __VA_ARGS__)); } \
    }

const Case kCases[] = {
    CASE("integer", "%d", g_int),
    CASE("integer", "%d", g_negative),
    CASE("integer", "%ld", g_long),
    CASE("integer", "%x", g_hex),
    CASE("integer", "%#X", g_hex),
    CASE("integer", "%5d", g_small),
    CASE("integer", "%-8d|", g_small),
    CASE("integer", "%08x", g_small),
    CASE("integer", "%u", static_cast<unsigned>(g_int)),
    CASE("integer", "id=%d count=%u", g_int, static_cast<unsigned>(g_small)),
    CASE("double", "%f", g_pi),
    CASE("double", "%g", g_tiny),
    CASE("double", "%.3f", g_e),
    CASE("double", "%e", g_pi),
    CASE("string", "%s", g_text),
    CASE("string", "%-20s|", g_name),
    CASE("string", "%.5s", g_text),
    CASE("string", "%s=%s;", g_name, g_text),
};

} // namespace

int main()
{
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    XUHndlp h = xuKernelCreate(&cfg);
    if (h == nullptr || h->nls == nullptr) {
        std::fprintf(stderr, "bench_format: no kernel with a language service\n");
        return 1;
    }
    xuKernel = h;

    std::printf("%-8s %-16s %12s %14s %10s  %s\n", "group", "format", "ours ns", "snprintf ns",
                "ours/peer", "same text");
    int differ = 0;
    for (const Case &c : kCases) {
        char a[256], b[256];
        size_t na = c.ours(a, sizeof a);
        size_t nb = c.theirs(b, sizeof b);
        bool same = na == nb && std::memcmp(a, b, na) == 0;
        differ += same ? 0 : 1;

        char buf[256];
        double ours = 0, theirs = 0;
        bestNanosPair(
            [&] {
                size_t sum = 0;
                for (int i = 0; i < kBatch; ++i)
                    sum += c.ours(buf, sizeof buf);
                g_sink = sum;
            },
            [&] {
                size_t sum = 0;
                for (int i = 0; i < kBatch; ++i)
                    sum += c.theirs(buf, sizeof buf);
                g_sink = sum;
            },
            &ours, &theirs);
        std::string shown = std::string("\"") + c.format + "\"";
        std::printf("%-8s %-16s %12.1f %14.1f %9.2fx  %s\n", c.group, shown.c_str(), ours, theirs,
                    ours / theirs, same ? "yes" : "NO");
        if (!same)
            std::printf("         ours \"%.*s\", snprintf \"%.*s\"\n", static_cast<int>(na), a,
                        static_cast<int>(nb), b);
    }
    xuKernel = nullptr;
    xuKernelDestroy(h);
    return differ == 0 ? 0 : 1;
}

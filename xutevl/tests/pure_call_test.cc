/*
 * pure_call_test.cc - calls of functions whose bodies only work out numbers
 * from their parameters run without a frame. Each program runs once as it
 * is and once with a step hook, which sends every call the general way:
 * both leave the same status, output, journal (error marks and tracebacks
 * included), variables and statement positions.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gvmisc.h"
#include "runtime/runtime.h"
#include "two_ways.h"

namespace {

using namespace tevltest;

class PureCallTest : public TwoWaysTest {
protected:
    void expectSame(const std::vector<std::string> &sources)
    {
        expectSameBothWays(sources, {"x", "y", "r", "n"});
    }
};

const char kFib[] = "function fib(n); if n < 2 then return n; return fib(n - 1) + fib(n - 2); end; ";

TEST_F(PureCallTest, FramelessCallsLeaveWhatTheGeneralWayLeaves)
{
    /* (a call written in the program goes the general way the first time
     * it runs: the loops run each call again) */
    static const char *const kPrograms[] = {
        /* recursion, a call in a loop, mutual recursion */
        "function fib(n); if n < 2 then return n; return fib(n - 1) + fib(n - 2); end; r = fib(15); print r;",
        "function f(a); return a + 1; end; y = 0; do i = 1 to 100; y = f(y); end; print y;",
        "function ev(n); if n = 0 then return 1; return od(n - 1); end; "
        "function od(n); if n = 0 then return 0; return ev(n - 1); end; "
        "do i = 1 to 3; x = ev(10 + i); y = od(7) + 1; end; print x y;",
        /* block ifs, else, several parameters, doubles, integers turned doubles */
        "function m(a, b); if a > b then do; return a * 1; end; return b * 1; end; "
        "do i = 1 to 2; x = m(3, 4) + m(2.5, i); end; print x m(2.5, 1) + 0;",
        "function s(v); if v < 0 then return 0 - 1; else if v > 0 then return 1 + 0; return 0 + 0; end; "
        "do i = 0 - 2 to 2; x = s(i) * 10 + s(0 - i); print x; end;",
        "function h(a, b); return a / b + a * b; end; do i = 1 to 2; x = h(i, 4); y = h(1.5, 2) + h(7, i); end; print x y;",
        "function f(a); do; return a + 1; end; end; function g(a); top: if a > 1 then return a * 2; return g(a + 1); end; "
        "do i = 0 to 2; x = f(i) + g(i); end; print x;",
        /* a parameter or a constant returned, alone or in arithmetic */
        "function id(a); return a; end; do i = 1 to 2; x = id(5); y = id(2.5) + 1; r = id(id(3)); end; print x y r;",
        "function one(a); if a > 2 then return 1; return 2.5; end; do i = 1 to 2; x = one(3) + one(1); y = one(i); end; print x y;",
        /* a number with a format keeps it through a parameter returned */
        "function id(a); return a; end; function inc(a); return a + 1; end; d = 1.5; format d f6.2; "
        "do i = 1 to 2; x = id(d); y = inc(d); r = id(id(d)) * 1; end; print x y r; print id(d);",
        /* arguments that are not plain numbers, too few or too many */
        "function f(a); return a + 1; end; do i = 1 to 2; x = f(i); y = f('x'); end; print x y;",
        "function f(a); return a + 1; end; do i = 1 to 2; x = f(); y = f(i) * 2; end; print x y;",
        "function f(a); return a + 1; end; do i = 1 to 2; x = f(i, 2); end; print x;",
        "function f(a); return a + 1; end; z = 1e308 * 10; do i = 1 to 2; x = f(z - z); y = f(z) * 1; end; print x y;",
        "function f(a); return a + 1; end; do i = 1 to 2; x = f(f(i) || 'b'); end; print x;",
        /* overflow near the integer wrap, division by zero inside */
        "function g(a); return a * 2 + 1; end; "
        "do i = 1 to 2; x = g(4611686018427387904); y = g(9223372036854775807) - i; end; print x y;",
        "function g(a); return a + 1; end; do i = 1 to 2; x = g(9223372036854775806 + i); end; print x;",
        "function h(a, b); return a / b; end; do i = 1 to 3; x = h(1, 2); y = h(3, i - 2) + 1; print y; end; print x y;",
        "function bad(n); if n = 0 then return 1 / 0; return bad(n - 1) + 1; end; x = bad(3); print x;",
        "function bad(n); if n = 0 then return n + 'q'; return bad(n - 1) * 2; end; x = bad(4); print x;",
        "function bad(n); if n = 0 then return nosuch(n); return bad(n - 1) * 2; end; x = bad(4); print x;",
        /* a failure in the caller after the call marks where the call left off */
        "function inner(a);\n  return a + 1;\nend;\nfunction outer(a, b);\n  print a;\n"
        "  return inner(a) + nosuch(b);\nend;\ndo i = 1 to 2;\n  x = outer(i, 2);\nend;\nprint x;",
        "function inner(a); return a + 1; end; do i = 1 to 2; x = inner(i) / 0; end; print x;",
        /* depth: near the limit, beyond it, and a recursion without end */
        "function d(n); if n = 0 then return 0; return d(n - 1) + 1; end; x = d(390); print x;",
        "function d(n); if n = 0 then return 0; return d(n - 1) + 1; end; x = d(395) + d(450); print x;",
        "function inf(n); return inf(n + 1); end; x = inf(1); print x;",
        "function inf(n); return inf(n + 1) * 2; end; y = 1; do i = 1 to 3; y = inf(i); end; print y;",
        "function d(n); if n = 0 then return 0; return d(n - 1) + 1; end; "
        "function w(n); print n; return d(n); end; x = w(200); y = w(398); print x y;",
        /* bodies that are not of the kind: globals, output, a callee's name as a parameter */
        "g = 5; function f(a); return a + g; end; do i = 1 to 2; x = f(i); g = 7; y = f(1); end; print x y;",
        "function f(a); print a; return a + 1; end; do i = 1 to 2; x = f(1) + f(i); end; print x;",
        "function k(f); return f(1) + 1; end; do i = 1 to 2; x = k(i); end; print x;",
        "function f(a); return a + 1; end; function k(a); return f(a) + b; end; do i = 1 to 2; x = k(i); end; print x;",
        /* a variable of the callee's name */
        "function f(a); return a + 1; end; do i = 1 to 3; x = f(i); if i = 2 then f = 5; end; print x;",
        "function f(a); return a + 1; end; function k(a); return f(a) * 2; end; "
        "do i = 1 to 3; x = k(i); if i = 2 then f = 5; end; print x;",
        /* calls from an inline call, a walk over a list and an executed text */
        "function f(a); return a * 2; end; function g(a); return f(a) + f(a + 1); end; "
        "do i = 1 to 3; x = inline.g(i); y = g(i) + inline.f(i); end; print x y;",
        "function f(a); return a * 2; end; L = {1, 2.5, 'a', 4}; n = 0; do v over L; n = n + f(v); end; print n;",
        "function f(a); return a * 2; end; do i = 1 to 2; x = execute('y = f(3) + f(y);'); end; print x y;",
        /* calls in conditions, in print, as a statement */
        "function f(a); return a * 3; end; n = 0; do i = 1 to 5; if f(i) > 6 then n = n + 1; end; print n f(2) f(2.5);",
        "function f(a); return a * 3; end; do i = 1 to 2; call f(i); x = f(4) - f(i); end; print x;",
    };
    for (const char *source : kPrograms)
        expectSame({source});
}

TEST_F(PureCallTest, RedefinitionsAndNewBindingsBetweenRunsAreSeen)
{
    expectSame({"function f(a); return a + 1; end; x = f(1); print x;",
                "function f(a); return a * 10; end; y = f(2); print y;",
                "function f(a, b); return a - b; end; r = f(5, 3); print r;",
                "function f(a); print 'now'; return a; end; n = f(4); print n;"});
    expectSame({std::string(kFib) + "r = fib(12); print r;", "fib = 3; r = fib(5); print r;",
                "delete fib; r = fib(6); print r;"});
    expectSame({"function f(a); return a + 1; end; function k(a); return f(a) * 2; end; x = k(1);",
                "function f(a); return a + 'q'; end; y = k(2); print x y;",
                "function f(a); return a - 1; end; r = k(3); print x y r;"});
}

TEST_F(PureCallTest, CancelDuringDeepRecursionEndsTheRun)
{
    /* without a cancel this takes minutes */
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (!done.load()) {
            gvAtomicOr(&ctx->flagWord, TEVL_FLAG_CANCEL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const XUStatus st = run(std::string(kFib) + "r = fib(60); print r;");
    done = true;
    watchdog.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    (void)st;
    EXPECT_EQ(ctx->exitStatus, TEVL_RUN_CANCELLED);
    EXPECT_TRUE(printed().empty());
    TevlValue *r = nullptr;
    EXPECT_TRUE(ctx->tevl_get_variable(ctx, "r", &r, nullptr) != XU_OK || r == nullptr);
    /* the context goes on: the cancel was taken */
    ctx->flagWord = ctx->flagWord & ~static_cast<uint64_t>(TEVL_FLAG_CANCEL);
    lines.clear();
    EXPECT_EQ(run(std::string(kFib) + "r = fib(10); print r;"), XU_OK);
    EXPECT_EQ(printed(), "55\n");
}

} // namespace

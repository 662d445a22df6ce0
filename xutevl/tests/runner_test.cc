/*
 * runner_test.cc - the statement runner's short way (plain number
 * assignments, jumps, counting loops, appends and walks over lists, run
 * while nothing watches) leaves what the general way leaves: each program
 * runs once as it is and once with a step hook, which sends every
 * statement the general way.
 */
#include <chrono>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "two_ways.h"

namespace {

using namespace tevltest;

// A fixture name of its own, so that these tests form their own suite on top of the shared two-way
// comparison.
class RunnerTest : public TwoWaysTest {};

TEST_F(RunnerTest, ShortWayLeavesWhatTheGeneralWayLeaves)
{
    // No expected output is written down: the two runs are each other's reference. The large
    // products place loops at the integer limits. 3037000500 squared is 145474193 above the
    // largest int64, so it wraps, and taking off 145474190 leaves the smallest int64 plus 2;
    // counting down to n - 2 then ends exactly on the smallest value. 3037000499 squared plus
    // 5928526796 is the largest int64 minus 10, so steps of 4 from there soon come to the upper
    // limit.
    static const char *const kPrograms[] = {
        "x = 0; do i = 1 to 10; x = x + i * 2; end; print x i;",
        "n = 0; do i = 10 to 1 by -3; n = n * 10 + i; end; print n i;",
        /* the increment overflows: the statements end the loop */
        "n = 3037000500 * 3037000500 - 145474190; do i = n to n - 2 by -1; x = i + 1; end; print i x;",
        /* the variable and the target change type in the loop */
        "do i = 1 to 5; if i = 2 then i = 2.5; x = i * 2; end; print i x;",
        "x = 1; do i = 1 to 4; x = x + 1; if i = 2 then x = 'a'; end; print x;",
        "x = 0; do i = 1 to 3; do j = 1 to 3; if j = 2 then continue; x = x + i * j; end; end; print x;",
        "x = 0; do i = 1 to 10 until (i >= 3); x = x + i; end; print x i;",
        "x = 0; n = 1; do i = 1 to 5 while (n); x = x + i; if i = 3 then n = 0; end; print x i;",
        "x = 0; n = 0; top: n = n + 1; x = x + n * n; if n < 5 then goto top; print x;",
        "x = 0; do i = 1 to 3; x = x + 1 / (2 - i); end; print x;",
        "x = 0; do i = 1 to 3; x = x + y; end; print x;",
        "do i = 1 to 3; x = i; leave; end; print x i;",
        "function f(a); x = 0; do i = 1 to a; x = x + i; end; return x; end; n = f(4); print n;",
        /* entries that do nothing after an assignment, and at the program's end */
        "n = 0; do i = 1 to 4; n = n + i; nop; end; print n i;",
        "x = 0; n = 0; top: n = n + 1; x = x + n; next: if n < 4 then goto top; print x n;",
        "x = 0; do i = 1 to 3; do j = 1 to i; x = x + j * i; end; end; print x i j;",
        "print 1; x = 2; x = x * 3; nop",
        "print 1; x = 2; x = x * 3;",
        /* appends and walks over lists */
        "L = {}; do i = 1 to 5; L[dim(L) + 1] = i; end; n = 0; do j over L; n = n + j; end; print n j L;",
        "L = {}; do i = 1 to 3; n = i / 2; L[dim(L) + 1] = n; end; print L;",
        "L = {1, 2}; n = 0; do j over L; n = n + j; L[dim(L) + 1] = j * 10; end; print n j L;",
        "L = {1, 2}; n = 0; do j over L; n = n + j; if j = 1 then L = {5, 6, 7}; end; print n j L;",
        "L = {1, 'a', 2.5, {3}}; n = ''; do j over L; n = n || j; end; print n j;",
        "L = {}; n = 0; do j over L; n = n + 1; end; print n L;",
        "L = {1, 2, 3}; delete L[1]; n = 0; do j over L; n = n + j; end; print n j;",
        "L = {1, 2, 3}; delete L[3]; do i = 1 to 2; L[dim(L) + 1] = i; end; print L;",
        "L = 5; do i = 1 to 3; L[dim(L) + 1] = i; end; print L;",
        "do i = 1 to 3; y[dim(y) + 1] = i; end; print y i;",
        "L = {}; n = 'a'; do i = 1 to 3; L[dim(L) + 1] = n; L[dim(L) + 1] = i; end; print L;",
        "L = {}; do i = 1 to 3; L[dim(L) + 1] = j; end; print L;",
        "L = {1, 2, 3}; do i = 1 to 2; L[dim(L) + 1] = L; end; print dim(L);",
        "L = {4, 5}; do j, i over L; n = i; end; print n j i;",
        "function f(a); L = {}; do i = 1 to a; L[dim(L) + 1] = i; end; n = 0; do j over L; n = n + j; end; return n; end; print f(4);",
        /* loops whose body is one number assignment, run turn after turn */
        "x = 0; do i = 1 to 20000; x = x + i * 2; end; print x i;",
        "do i = 1 to 10; i = i + 1; end; print i;",
        "do i = 1 to 5; i = i + 0.5; end; print i;",
        "x = 0; do i = 1 to 9; x = x + i / 4; end; print x i;",
        "x = 0; do i = 1 to 9; x = x + 1 / (5 - i); end; print x i;",
        "x = 1; n = 3; do i = 1 to 60; x = x * n - i; end; print x i;",
        "n = 3037000499 * 3037000499 + 5928526796; do i = n to n + 11 by 4; x = i - n; end; print i x;",
        "x = 0; do i = 1 to 4; x = x + i; end; do i = 3 to 1 by -1; x = x * i; end; print x i;",
        "do i = 1 to 3; x = i * 2; end; print x i;",
        "L = {}; do i = 1 to 50; L[dim(L) + 1] = i; end; n = 0; do j over L; n = n + j * 2; end; print n j;",
        "L = {1, 2, 3}; do j over L; j = j * 10; end; print j L;",
        "L = {1, 2, 'a', 3, 4}; n = 0; do j over L; n = n + j; end; print n j;",
        "L = {1, 2.5, 3, 4}; delete L[3]; n = 0; do j over L; n = n + j; end; print n j L;",
        "L = {1, 2, 3}; n = 0; do j over L; n = n + j / 2; end; print n j;",
        "L = {1, 2}; do j over L; x = j + 1; end; print x j;",
        "L = {1, 2, 3}; n = 0; do i = 1 to 3; do j over L; n = n + j * i; end; end; print n i j;",
        "L = {1, 2, 3}; n = 0; do j over L; n = n + j; nop; end; print n j;",
        "L = {1, 2, 3}; n = 0; do j over L; n = n + j * j; x = n; end; print n j x;",
        "L = {4, 5, 6}; n = 0; do j over L; n = n + 1 / (5 - j); end; print n j;",
        "L = {}; x = 1.5; do i = 1 to 4; L[dim(L) + 1] = x; end; print L i;",
        "L = {}; x = 'a'; do i = 1 to 3; L[dim(L) + 1] = x; end; print L i;",
        "L = {}; do i = 1 to 3; L[dim(L) + 1] = i; nop; end; print L i;",
        "L = {}; n = 3037000499 * 3037000499 + 5928526796; do i = n to n + 11 by 4; L[dim(L) + 1] = i; end; print dim(L) i;",
        "do i = 1 to 3; i[dim(i) + 1] = i; end; print i;",
        "L = {}; do i = 1 to 3; do j = 1 to 2; L[dim(L) + 1] = j; end; end; print L i j;",
        "L = {}; do i = 1 to 2 by 0.5; L[dim(L) + 1] = i; end; print L i;",
        "do L = 1 to 3; L[dim(L) + 1] = L; end; print L;",
        "L = {}; x = 2; do i = 1 to 600; L[dim(L) + 1] = x; end; print dim(L) L[600] i;",
    };
    // Each program goes in as a list of one source. The names are those the programs share for
    // their variables; a result kept under another name, such as the list y, shows only through
    // what the program prints.
    for (const char *source : kPrograms)
        expectSameBothWays({source}, {"x", "i", "j", "n", "s", "L"});
}

/* A cancel asked from another thread stops a loop between two of its
 * statements, whichever way they run: the variables agree with each other. */
TEST_F(RunnerTest, CancelFromAnotherThreadStopsALoopBetweenStatements)
{
    // Reads an int64 variable of the current context. A name that is not found, or holds another
    // type, gives -1, which the callers' checks for a value above 0 turn into a failure, as the
    // counters start at 1.
    const auto number = [this](const char *name) {
        TevlValue *v = nullptr;
        return ctx->tevl_get_variable(ctx, name, &v, pool) == XU_OK && v != nullptr &&
                       v->type == TEVL_INT64
                   ? v->payload.i64
                   : int64_t{-1};
    };
    // Runs the source on this thread while a second one asks for the cancel after 50 ms, and
    // returns the exit status. The source must run well beyond that time: a program that ends
    // earlier never sees the flag, and the caller's comparison with TEVL_RUN_CANCELLED fails.
    const auto cancelled = [this](const char *source) {
        std::thread canceller([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The running program shares this word, so the bit is set atomically and the other
            // flags stay as they are. Relaxed order is enough, as the flag announces no other
            // data.
            __atomic_or_fetch(&ctx->flagWord, static_cast<uint64_t>(TEVL_FLAG_CANCEL), __ATOMIC_RELAXED);
        });
        // A cancelled run still returns XU_OK; the stop shows in exitStatus. The check must not
        // leave the lambda early, because destroying a thread that was not joined terminates the
        // process.
        EXPECT_EQ(run(source), XU_OK) << journalText();
        // The join comes before the flag is cleared; otherwise a late canceller could set it again
        // and stop the next run.
        canceller.join();
        __atomic_and_fetch(&ctx->flagWord, ~static_cast<uint64_t>(TEVL_FLAG_CANCEL), __ATOMIC_RELAXED);
        return ctx->exitStatus;
    };
    recreate();
    // The limit only has to be out of reach within the 50 ms. Stopping early also keeps i * (i +
    // 1) in the check below inside int64, which holds up to i = 3037000499.
    EXPECT_EQ(cancelled("x = 0; do i = 1 to 4000000000; x = x + i; end;"), TEVL_RUN_CANCELLED);
    const int64_t x = number("x"), i = number("i");
    ASSERT_GT(i, 0) << journalText();
    // The stop may fall after the assignment of turn i or before it. With i = 4, x is 10 if the
    // turn's addition was done and 6 if it was not; any other sum means that a statement was cut
    // in half or a turn lost.
    EXPECT_TRUE(x == i * (i + 1) / 2 || x == i * (i - 1) / 2) << x << " " << i;

    recreate();
    // The list holds 100 ones, so each full walk adds exactly 100 to n, and n tells how far the
    // nested loops came.
    EXPECT_EQ(cancelled("L = {}; do i = 1 to 100; L[dim(L) + 1] = 1; end; n = 0;"
                        "do k = 1 to 100000000; do j over L; n = n + j; end; end;"),
              TEVL_RUN_CANCELLED);
    const int64_t n = number("n"), k = number("k");
    ASSERT_GT(k, 0) << journalText();
    // Turn k may have been stopped anywhere in its walk, but the k - 1 turns before it are
    // complete: with k = 3, n lies between 200 and 300.
    EXPECT_GE(n, (k - 1) * 100);
    EXPECT_LE(n, k * 100);

    recreate();
    EXPECT_EQ(cancelled("L = {}; do i = 1 to 4000000000; L[dim(L) + 1] = i; end;"), TEVL_RUN_CANCELLED);
    TevlValue *list = nullptr;
    ASSERT_EQ(ctx->tevl_get_variable(ctx, "L", &list, pool), XU_OK);
    // Asserted before the length is read below, since that count is meant as the number of
    // elements of a list.
    ASSERT_EQ(list->type, static_cast<uint32_t>(TEVL_LIST));
    const int64_t last = number("i");
    // Each turn appends one element, so the length equals i when the append of the last turn ran,
    // and is one less when the stop came between the step of i and the append.
    EXPECT_TRUE(list->length == last || list->length == last - 1) << list->length << " " << last;
}

} // namespace

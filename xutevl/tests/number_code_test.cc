/*
 * number_code_test.cc - the compact number code of expressions against the
 * steps it stands beside: random expressions over integers near the ends
 * of their range, doubles, infinities, NaN, missing values and texts give
 * the same value, the same messages and the same positions on the cells
 * either way, and the code folds its constants.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "runtime/runtime.h"
#include "tevl_fixture.h"

namespace {

using namespace tevltest;

/* What one evaluation left: its value and what it posted. */
struct Outcome {
    bool ok = false;
    uint32_t type = 0;
    uint64_t bits = 0;
    std::string messages;
    std::string sequences;
};

bool operator==(const Outcome &a, const Outcome &b)
{
    return a.ok == b.ok && a.type == b.type && a.bits == b.bits && a.messages == b.messages &&
           a.sequences == b.sequences;
}

std::string describe(const Outcome &o)
{
    return (o.ok ? "type " + std::to_string(o.type) + " bits " + std::to_string(o.bits)
                 : std::string("failed")) +
           " messages [" + o.messages + "] positions [" + o.sequences + "]";
}

uint64_t bitsOf(const TevlValue *v)
{
    if (v->type == TEVL_BOOLEAN)
        return v->payload.b;
    uint64_t bits;
    std::memcpy(&bits, &v->payload.d, sizeof bits);
    return bits;
}

const char *const kNames[] = {"a", "b", "c", "d", "e"};

class NumberCodeTest : public TevlTest {
protected:
    /* The journal's texts from message `from` on. */
    std::string journalSince(size_t from)
    {
        std::string out;
        for (size_t i = from, n = xuKernelCapturedCount(capture); i < n; ++i) {
            const XUCapturedMessage *m = xuKernelCaptured(capture, i);
            out += xutest::narrow(m->text, m->units) + "\n";
        }
        return out;
    }
    bool postedSince(size_t from, XUStatus id)
    {
        for (size_t i = from, n = xuKernelCapturedCount(capture); i < n; ++i)
            if (xuKernelCaptured(capture, i)->id == id)
                return true;
        return false;
    }

    TevlValue *cellOf(const char *name)
    {
        TevlBinding *b = tevl_variable_find(ctx, name, std::strlen(name), NULL, 0);
        return b != NULL ? b->value : NULL;
    }

    /* Positions start blank, so that what an evaluation wrote shows. */
    void blankPositions()
    {
        for (const char *n : kNames)
            if (TevlValue *v = cellOf(n))
                v->sequence = -1;
    }

    std::string positions()
    {
        std::string out;
        for (const char *n : kNames)
            if (TevlValue *v = cellOf(n))
                out += std::to_string(v->sequence) + " ";
        return out;
    }

    Outcome evaluate(TevlExpr *expr)
    {
        const size_t from = xuKernelCapturedCount(capture);
        blankPositions();
        Outcome o;
        TevlValue *v = tevl_evaluate(ctx, expr, NULL, NULL);
        o.ok = v != NULL;
        if (v != NULL) {
            o.type = v->type;
            /* a text by its characters, not where they are */
            o.bits = v->type == TEVL_STRING
                         ? std::hash<std::string>()(v->payload.text != NULL ? v->payload.text : "")
                         : bitsOf(v);
            tevl_value_release(ctx, v, 0);
        }
        o.messages = journalSince(from);
        o.sequences = positions();
        return o;
    }

    /* The code's outcome (its names found, then read from their caches)
     * against the steps', and the code's number written into a target: 1
     * when the code took it there. */
    int againstSteps(TevlExpr *expr, const std::string &label, Outcome &steps)
    {
        const int64_t path = tevl_expr_numbers(expr);
        auto *head = reinterpret_cast<TevlProgramHead *>(expr->program);
        const Outcome found = evaluate(expr), direct = evaluate(expr);
        head->numbers = 0;
        steps = evaluate(expr);
        head->numbers = static_cast<int32_t>(path);
        EXPECT_EQ(found, steps) << label << "\ncode:  " << describe(found)
                                << "\nsteps: " << describe(steps);
        EXPECT_EQ(direct, steps) << label << "\ncode:  " << describe(direct)
                                 << "\nsteps: " << describe(steps);
        if (path != TEVL_NUMBERS)
            return 0;
        const size_t from = xuKernelCapturedCount(capture);
        TevlValue *target = tevl_int_value(ctx, 99);
        EXPECT_NE(target, nullptr);
        if (target == nullptr)
            return 0;
        ++target->useCount;
        int taken = 0;
        if (tevl_evaluate_into_number(ctx, expr, target)) {
            taken = 1;
            EXPECT_TRUE(steps.ok) << label;
            EXPECT_EQ(target->type, steps.type) << label;
            EXPECT_EQ(bitsOf(target), steps.bits) << label;
            EXPECT_EQ(journalSince(from), "") << label;
        }
        tevl_value_drop(ctx, target);
        return taken;
    }

    /* One variable set to a value of the pool by its index. */
    void setValue(const char *name, int which)
    {
        TevlValue cell;
        std::memset(&cell, 0, sizeof cell);
        const double nan = std::nan("");
        const uint64_t signaling = 0xfff7000000000001ull; /* a NaN that quiets into a missing value */
        switch (which) {
        case 0: cell.type = TEVL_INT64, cell.payload.i64 = 0; break;
        case 1: cell.type = TEVL_INT64, cell.payload.i64 = 3; break;
        case 2: cell.type = TEVL_INT64, cell.payload.i64 = -7; break;
        case 3: cell.type = TEVL_INT64, cell.payload.i64 = INT64_MAX; break;
        case 4: cell.type = TEVL_INT64, cell.payload.i64 = INT64_MIN; break;
        case 5: cell.type = TEVL_DOUBLE, cell.payload.d = 0.5; break;
        case 6: cell.type = TEVL_DOUBLE, cell.payload.d = -0.0; break;
        case 7: cell.type = TEVL_DOUBLE, cell.payload.d = 1e308; break;
        case 8: cell.type = TEVL_DOUBLE, cell.payload.d = INFINITY; break;
        case 9: cell.type = TEVL_DOUBLE, cell.payload.d = nan; break;
        case 10: cell.type = TEVL_DOUBLE, std::memcpy(&cell.payload.d, &signaling, 8); break;
        case 11: cell.type = TEVL_STRING, cell.payload.text = const_cast<char *>("12"); break;
        case 12: cell.type = TEVL_INT64, cell.payload.i64 = 2; break;
        default:
            ASSERT_EQ(run(std::string(name) + " = .;"), XU_OK) << journalText();
            return;
        }
        if (cell.type == TEVL_STRING)
            cell.length = 2;
        ASSERT_EQ(ctx->tevl_set_variable(ctx, name, &cell), XU_OK);
    }

    /* "r = text;" compiled: its expression, or nullptr after a failure. */
    TevlExpr *compiledAssignment(const std::string &text)
    {
        if (ctx->tevl_compile_source(ctx, ("r = " + text + ";").c_str()) != XU_OK) {
            ADD_FAILURE() << text << "\n" << journalText();
            return nullptr;
        }
        return tevl_entry(ctx->streams[0], 1)->expr;
    }
};

std::string operand(std::mt19937 &rng)
{
    static const char *const kLeaves[] = {"a", "b", "c", "d", "e", "0", "1", "3", "2.5",
                                          "0.5", "4611686018427387904", "."};
    return kLeaves[rng() % (sizeof kLeaves / sizeof kLeaves[0])];
}

std::string expression(std::mt19937 &rng, int depth)
{
    if (depth == 0 || rng() % 4 == 0)
        return operand(rng);
    static const char *const kOps[] = {" + ", " - ", " * ", " / "};
    const std::string left = expression(rng, depth - 1), right = expression(rng, depth - 1);
    const std::string op = kOps[rng() % 4];
    return rng() % 2 ? "(" + left + op + right + ")" : left + op + right;
}

TEST_F(NumberCodeTest, GivesWhatTheStepsGiveOnRandomExpressions)
{
    std::mt19937 rng(20261217);
    static const char *const kComparisons[] = {" < ", " <= ", " > ", " >= ", " = ", " != ", " == "};
    int taken = 0, compared = 0;
    for (int round = 0; round < 1500; ++round) {
        for (const char *n : kNames)
            setValue(n, static_cast<int>(rng() % 14));
        std::string text = expression(rng, 3);
        if (rng() % 3 == 0)
            text += kComparisons[rng() % 7] + expression(rng, 2);
        ASSERT_EQ(ctx->tevl_compile_source(ctx, ("r = " + text + ";").c_str()), XU_OK)
            << text << "\n" << journalText();
        TevlExpr *expr = tevl_entry(ctx->streams[0], 1)->expr;
        ASSERT_NE(expr, nullptr) << text;
        const int64_t path = tevl_expr_numbers(expr);
        if (path == 0) {
            ctx->tevl_code_stream_reset(ctx);
            continue;
        }
        /* The paths without a cell: into a number, and a truth. */
        Outcome steps;
        taken += againstSteps(expr, text, steps);
        if (path != TEVL_NUMBERS) {
            const size_t from = xuKernelCapturedCount(capture);
            int truth = -1;
            if (tevl_evaluate_truth(ctx, expr, &truth)) {
                ++compared;
                EXPECT_EQ(steps.type, static_cast<uint32_t>(TEVL_BOOLEAN)) << text;
                EXPECT_EQ(static_cast<uint64_t>(truth), steps.bits) << text;
                EXPECT_EQ(journalSince(from), "") << text;
            }
        }
        ctx->tevl_code_stream_reset(ctx);
    }
    /* the code took a fair share of the expressions itself */
    EXPECT_GT(taken, 100);
    EXPECT_GT(compared, 30);
}

TEST_F(NumberCodeTest, NameAndConstantInOneWordGiveWhatTheStepsGive)
{
    /* A name read with its constant operand, in every place of an
     * expression: the same name twice (whose position the later read
     * writes), a name below constants that fold, a division by zero that
     * fails after the name was read, and a comparison. */
    static const char *const kShapes[] = {
        "a * 2",         "a - 1 + a",         "2 - a * 3",     "a + 2 * 3 * b", "a * 2 + b * 3",
        "a + (1 / 0)",   "a / 4 - b / 0.5",   "a * 2 < a",     "b - 1 >= 2",    "(a + 1) * (b - 1)",
        "a * 3037000500", "4611686018427387904 * a - b", "a + 1 = 1",
    };
    int taken = 0;
    for (const char *shape : kShapes)
        for (int x = 0; x < 14; ++x)
            for (int y = 0; y < 14; y += 3) {
                setValue("a", x);
                setValue("b", y);
                const std::string text = std::string("r = ") + shape + ";";
                ASSERT_EQ(ctx->tevl_compile_source(ctx, text.c_str()), XU_OK) << text;
                TevlExpr *expr = tevl_entry(ctx->streams[0], 1)->expr;
                const int64_t path = tevl_expr_numbers(expr);
                ASSERT_NE(path, 0) << text;
                Outcome steps;
                taken += againstSteps(expr, text + " a " + std::to_string(x) + " b " + std::to_string(y),
                                      steps);
                ctx->tevl_code_stream_reset(ctx);
            }
    EXPECT_GT(taken, 200);
}

TEST_F(NumberCodeTest, FoldsConstantsButLeavesWhatTheHandlerDecides)
{
    /* Constants fold where the result is plain; a division by zero, a
     * missing value or a NaN made stays for the handler and its message. */
    struct Case {
        const char *source;
        const char *printed;
        bool warns;
    } cases[] = {
        {"x = 1; r = x + 2 * 3; print r;", "7", false},
        {"x = 1; r = x + 2 * 3.5; print r;", "8", false},
        {"x = 1; r = x + 3037000500 * 3037000500 * 2; print r;", "290948385", false},
        {"x = 1; r = x + 1 / 0; print r;", ".", true},
        {"x = 4; r = x / 2; print r;", "2", false},
        {"x = .; r = x * 2 + 1; print r;", ".", false},
    };
    for (const Case &c : cases) {
        lines.clear();
        const size_t from = xuKernelCapturedCount(capture);
        ASSERT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
        ASSERT_FALSE(lines.empty()) << c.source;
        EXPECT_EQ(lines.back(), c.printed) << c.source;
        EXPECT_EQ(postedSince(from, TEVL_W_DIVIDE_ZERO), c.warns) << c.source << "\n"
                                                                   << journalSince(from);
    }
}

/* ------------------------------------------------------ calls in the code */

/* Calls whose arguments are such expressions: results plain, texts,
 * missing, made by a division by zero, a failure inside, a builtin, and a
 * call that changes a variable the expression reads. */
const char kCallees[] = "function f(p); return p + 1; end;"
                        "function g(p, u); return p * u; end;"
                        "function t(p); return 'x'; end;"
                        "function m(p); return .; end;"
                        "function w(p); a = a + 1; return p; end;"
                        "function q(p); return p / 0; end;"
                        "function k(p); return p + nosuchfunction(p); end;";

std::string callExpression(std::mt19937 &rng, int depth)
{
    if (depth == 0 || rng() % 4 == 0) {
        if (rng() % 3 != 0)
            return operand(rng);
        static const char *const kOne[] = {"f", "t", "m", "w", "q", "k", "dim"};
        const unsigned which = rng() % 8;
        if (which == 7)
            return "g(" + operand(rng) + ", " + operand(rng) + ")";
        return std::string(kOne[which]) + "(" + operand(rng) + ")";
    }
    static const char *const kOps[] = {" + ", " - ", " * ", " / "};
    const std::string left = callExpression(rng, depth - 1), right = callExpression(rng, depth - 1);
    const std::string op = kOps[rng() % 4];
    switch (rng() % 4) {
    case 0: return "f(" + left + op + right + ")";
    case 1: return "g(" + left + ", " + right + ")";
    case 2: return "(" + left + op + right + ")";
    default: return left + op + right;
    }
}

int64_t ringCells(TevlContext *ctx)
{
    int64_t n = 0;
    for (TevlValue *v = ctx->valueRing.next; v != &ctx->valueRing; v = v->next)
        ++n;
    return n;
}

TEST_F(NumberCodeTest, CallsInTheCodeGiveWhatTheStepsGive)
{
    ASSERT_EQ(run(kCallees), XU_OK) << journalText();
    std::mt19937 rng(20261218);
    static const char *const kComparisons[] = {" < ", " >= ", " = ", " != "};
    int taken = 0;
    for (int round = 0; round < 1500; ++round) {
        int seeds[5];
        for (int &seed : seeds)
            seed = static_cast<int>(rng() % 13); /* 13 would run a program: the code goes */
        std::string text = callExpression(rng, 3);
        if (rng() % 4 == 0)
            text += kComparisons[rng() % 4] + callExpression(rng, 1);
        TevlExpr *expr = compiledAssignment(text);
        ASSERT_NE(expr, nullptr) << text;
        auto *head = reinterpret_cast<TevlProgramHead *>(expr->program);
        const int64_t path = tevl_expr_numbers(expr);
        if (path != TEVL_NUMBERS_CALLS && path != TEVL_NUMBERS_CALLS_COMPARED) {
            ctx->tevl_code_stream_reset(ctx);
            continue;
        }
        /* the same values before each evaluation; what it leaves after */
        auto once = [&](int32_t numbers, std::string *after) {
            for (int i = 0; i < 5; ++i)
                setValue(kNames[i], seeds[i]);
            head->numbers = numbers;
            const int64_t cells = ringCells(ctx);
            const Outcome o = evaluate(expr);
            TevlValue *a = cellOf("a");
            *after = "a " + (a == NULL                ? std::string("gone")
                             : a->type == TEVL_STRING ? std::string(a->payload.text)
                                                      : std::to_string(bitsOf(a))) +
                     " cells " + std::to_string(ringCells(ctx) - cells);
            return o;
        };
        std::string firstAfter, codeAfter, stepsAfter;
        /* the first call finds the function; the code takes it from then on */
        const Outcome first = once(static_cast<int32_t>(path), &firstAfter);
        const int32_t kept = head->numbers;
        const Outcome code = once(kept, &codeAfter);
        taken += kept != 0;
        const Outcome steps = once(0, &stepsAfter);
        EXPECT_EQ(first, steps) << text << "\ncode:  " << describe(first) << "\nsteps: "
                                << describe(steps);
        EXPECT_EQ(code, steps) << text << "\ncode:  " << describe(code) << "\nsteps: "
                               << describe(steps);
        EXPECT_EQ(firstAfter, stepsAfter) << text;
        EXPECT_EQ(codeAfter, stepsAfter) << text;
        ctx->tevl_code_stream_reset(ctx);
    }
    EXPECT_GT(taken, 150);
}

TEST_F(NumberCodeTest, CallsReadNamesAndArgumentsAsTheStepsDo)
{
    /* a name read after a call sees what the call changed, in either
     * order; an in_out argument is the caller's variable; a body that
     * calls out of an over loop keeps the loop on its own copy */
    const struct {
        const char *source;
        const char *printed;
    } cases[] = {
        {"function w(p); a = a + 10; return p; end; a = 1; print a + w(1) w(1) + a a;",
         "12 22 21"},
        {"function inc(in_out n); n = n + 1; return n * 2; end; x = 1; y = inc(x) + 1; print x y;",
         "2 5"},
        {"function f(v); L[3] = 100; return v; end; L = {1, 2, 3}; s = 0;"
         "do v over L; s = s + f(v); end; print s;",
         "6"},
        {"function fib(n); if n < 2 then return n; return fib(n - 1) + fib(n - 2); end; print fib(20);",
         "6765"},
    };
    for (const auto &c : cases) {
        lines.clear();
        ASSERT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
        ASSERT_FALSE(lines.empty()) << c.source;
        EXPECT_EQ(lines.back(), c.printed) << c.source;
    }
}

TEST_F(NumberCodeTest, CallsLeaveNoCellsBehind)
{
    /* a recursion deeper than the argument lists kept aside, and jumps out
     * of calls made by the code (exit, a longjmp, the call limit): a
     * context that runs them again holds no more cells */
    const char *const sources[] = {
        "function d(k); if k < 1 then return 0; return d(k - 1) + 1; end;"
        "x = 0; v0 = 0; v1 = 0; v0 = vcount(); x = d(100) + d(3); v1 = vcount(); print v1 - v0 x;",
        "function f(a); if a > 3 then exit 0; return f(a + 1) + 1; end; x = 1 + f(1);",
        "function f(a); if a > 20 then y = longjmp('p'); return f(a + 1) * 2; end;"
        "n = 0; r = setjmp('p'); n = n + 1; if n < 3 then x = f(n) + 1; print n;",
        "function g(n); return g(n + 1) + 1; end; x = g(1) * 2;",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        recreate();
        run(source);
        const int64_t before = ringCells(ctx);
        run(source);
        EXPECT_EQ(ringCells(ctx), before);
    }
    recreate();
    lines.clear();
    ASSERT_EQ(run(sources[0]), XU_OK) << journalText();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0 103");
}

} // namespace

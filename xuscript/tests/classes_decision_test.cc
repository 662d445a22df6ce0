/*
 * classes_decision_test.cc - Decision's choosers and predicates, and
 * Atomic's counter, alone and shared by threads.
 */
#include "classes_fixture.h"

#include <cmath>
#include <thread>

namespace {

using namespace classtest;

// Each call goes through the engine's lookup by name and signature, so the signature string, not
// the C++ argument types, selects the overload. The cells passed have to match its letters, such
// as I() for i and B() for b.
class DecisionTest : public ClassesTest {
protected:
    // Fills the result cell with a non-zero pattern before the call, so a row that returned XU_OK
    // without storing anything could not pass for one that handed back null. A wrong status is
    // recorded but the cell is still returned; refusals are tested by passing another expected
    // status.
    cVal decide(const char16_t *method, const char16_t *signature, std::vector<cVal> args,
                XUStatus expected = XU_OK)
    {
        cVal r{};
        r.uintValue = 0xdeadbeef;
        EXPECT_EQ(callStatic(u"Decision", method, signature, std::move(args), &r), expected);
        return r;
    }
};

// Merges with the neighbouring literals: u"(ii" S u")" S becomes
// (iilxuscript.lang.String;)lxuscript.lang.String; which is two ints and a String in, a String
// out.
#define S u"lxuscript.lang.String;"

TEST_F(DecisionTest, ChoosersHandBackTheirOwnArguments)
{
    XUScriptObject *yes = string(u"yes");
    XUScriptObject *no = string(u"no");
    EXPECT_EQ(decide(u"ifEqual", u"(ii" S u")" S, {I(3), I(3), O(yes)}).objectValue, yes);
    // With no fourth argument to fall back on, a failed condition gives null; the next call passes
    // one and gets it back.
    EXPECT_EQ(decide(u"ifEqual", u"(ii" S u")" S, {I(3), I(4), O(yes)}).objectValue, nullptr);
    EXPECT_EQ(decide(u"ifEqual", u"(ii" S S u")" S, {I(3), I(4), O(yes), O(no)}).objectValue, no);
    EXPECT_EQ(decide(u"ifNotEqual", u"(uu" S u")" S, {U(1), U(2), O(yes)}).objectValue, yes);
    // NaN equals nothing, itself included, so doubles have to be compared as numbers and not by
    // their bits.
    EXPECT_EQ(decide(u"ifEqual", u"(dd" S u")" S, {D(NAN), D(NAN), O(yes)}).objectValue, nullptr);
    EXPECT_EQ(decide(u"ifEqual", u"(cc" S S u")" S, {C(u'a'), C(u'a'), O(yes), O(no)}).objectValue,
              yes);
    // Boolean cells are compared by value: 1 and 2 are both non-zero, yet they count as different.
    EXPECT_EQ(decide(u"ifNotEqual", u"(bb" S u")" S, {B(1), B(2), O(yes)}).objectValue, yes);
    // Here non-zero is enough: 2 picks the ifTrue argument and leaves ifFalse with null, whereas
    // the boolean and/or rows in Predicates do not count 2 as true.
    EXPECT_EQ(decide(u"ifTrue", u"(b" S u")" S, {B(2), O(yes)}).objectValue, yes);
    EXPECT_EQ(decide(u"ifFalse", u"(b" S u")" S, {B(2), O(yes)}).objectValue, nullptr);
    EXPECT_EQ(decide(u"ifNull", u"(lxuscript.lang.Object;" S u")" S, {O(nullptr), O(yes)}).objectValue,
              yes);
    EXPECT_EQ(decide(u"ifNotNull", u"(lxuscript.lang.Object;" S u")" S, {O(no), O(yes)}).objectValue,
              yes);
    /* Nothing was copied, retained or autoreleased. */
    EXPECT_EQ(yes->retainCount, 1);
}

TEST_F(DecisionTest, StringComparisons)
{
    XUScriptObject *a = string(u"abc");
    // The same text in a second object, so a comparison by pointer would fail the checks below.
    XUScriptObject *a2 = string(u"abc");
    XUScriptObject *empty = string(u"");
    XUScriptObject *pick = string(u"pick");
    XUScriptObject *other = string(u"other");
    const char16_t *three = u"(" S S S u")" S;
    EXPECT_EQ(decide(u"ifStringsEqual", three, {O(a), O(a2), O(pick)}).objectValue, pick);
    EXPECT_EQ(decide(u"ifStringsEqual", three, {O(nullptr), O(nullptr), O(pick)}).objectValue, pick);
    // Null matches null but not the empty string, so the two must stay distinct.
    EXPECT_EQ(decide(u"ifStringsEqual", three, {O(nullptr), O(empty), O(pick)}).objectValue, nullptr);
    EXPECT_EQ(decide(u"ifStringsEqual", u"(" S S S S u")" S, {O(a), O(empty), O(pick), O(other)})
                  .objectValue,
              other);
    EXPECT_EQ(decide(u"ifStringsNotEqual", three, {O(a), O(empty), O(pick)}).objectValue, pick);

    EXPECT_EQ(decide(u"isEqual", u"(" S S u")b", {O(a), O(a2)}).boolValue, TRUE);
    EXPECT_EQ(decide(u"isNotEqual", u"(" S S u")b", {O(empty), O(nullptr)}).boolValue, TRUE);
    // The four Strings form two pairs and both must match, null with null included. In the next
    // call the second pair, abc against the empty string, makes the result FALSE.
    EXPECT_EQ(decide(u"and", u"(" S S S S u")b", {O(a), O(a2), O(nullptr), O(nullptr)}).boolValue,
              TRUE);
    EXPECT_EQ(decide(u"and", u"(" S S S S u")b", {O(a), O(a2), O(a), O(empty)}).boolValue, FALSE);
    // The first and third texts agree, which is enough; with null in third place nothing matches
    // abc.
    EXPECT_EQ(decide(u"or", u"(" S S S u")b", {O(a), O(empty), O(a2)}).boolValue, TRUE);
    EXPECT_EQ(decide(u"or", u"(" S S S u")b", {O(a), O(empty), O(nullptr)}).boolValue, FALSE);

    /* A Number handed over as a String is refused, not read as one. */
    decide(u"isEqual", u"(" S S u")b", {O(a), O(value('i', I(1)))}, XU_ARGERROR);
}

TEST_F(DecisionTest, Predicates)
{
    // Several rows sit at the edges of a type. The largest unsigned value would read as -1 in a
    // signed comparison, and -1 would be the largest value in an unsigned one, so either mix-up
    // flips an isLessThan result.
    const struct {
        const char16_t *method, *signature;
        cVal a, b;
        bool expected;
    } cases[] = {
        {u"isEqual", u"(dd)b", D(NAN), D(NAN), false},
        {u"isNotEqual", u"(dd)b", D(NAN), D(NAN), true},
        {u"isNotEqual", u"(cc)b", C(u'a'), C(u'b'), true},
        {u"isNotEqual", u"(cc)b", C(u'a'), C(u'a'), false},
        {u"isEqual", u"(bb)b", B(1), B(1), true},
        {u"isEqual", u"(ii)b", I(-1), I(-1), true},
        {u"isEqual", u"(uu)b", U(1), U(2), false},
        {u"isLessThan", u"(uu)b", U(1), U(~0ULL), true},
        {u"isLessThan", u"(ii)b", I(-1), I(1), true},
        {u"isLessThan", u"(ii)b", I(1), I(-1), false},
        {u"isLessThan", u"(dd)b", D(-0.5), D(0.25), true},
        {u"and", u"(bb)b", B(1), B(2), false},
        {u"and", u"(bb)b", B(1), B(1), true},
        {u"or", u"(bb)b", B(2), B(0), false},
        {u"or", u"(bb)b", B(0), B(1), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(xutest::narrow(std::u16string(c.method) + u" " + c.signature));
        EXPECT_EQ(decide(c.method, c.signature, {c.a, c.b}).boolValue, c.expected ? TRUE : FALSE);
    }
}

#undef S

class AtomicTest : public ClassesTest {
protected:
    // The argument list also picks the constructor: empty means ()v, anything else (i)v with the
    // start value. FALSE is passed where the fixture's helpers pass TRUE for objects the context's
    // list owns, so each test releases its Atomic itself.
    XUScriptObject *atomic(std::vector<cVal> args)
    {
        XUStatus status = XU_OK;
        XUScriptObject *a =
            newObject(context, langClass(XUSC_CLASS_ATOMIC), args.empty() ? nullptr : args.data(),
                      static_cast<int>(args.size()), args.empty() ? u"()v" : u"(i)v", FALSE, &status);
        EXPECT_EQ(status, XU_OK);
        return a;
    }
    int64_t step(XUScriptObject *a, const char16_t *method, const char16_t *signature,
                 std::vector<cVal> args = {})
    {
        cVal r{};
        EXPECT_EQ(call(a, method, signature, std::move(args), &r), XU_OK);
        return r.intValue;
    }
};

TEST_F(AtomicTest, CountsAndWraps)
{
    XUScriptObject *a = atomic({I(5)});
    ASSERT_NE(a, nullptr);
    volatile int64_t *block = reinterpret_cast<XUScriptAtomic *>(a)->atomic;
    EXPECT_EQ(block[1], XUSC_ATOMIC_ALIVE);
    // Each step returns the value after the change: 5 becomes 6, then 6 - 10 gives -4.
    EXPECT_EQ(step(a, u"atomicIncrement", u"()i"), 6);
    EXPECT_EQ(step(a, u"atomicSubtract", u"(i)i", {I(10)}), -4);
    EXPECT_EQ(step(a, u"atomicGet", u"()i"), -4);
    EXPECT_EQ(step(a, u"atomicAdd", u"(i)i", {I(INT64_MAX)}), INT64_MAX - 4);
    // INT64_MAX - 4 plus 5 is one past the maximum and wraps to INT64_MIN; the decrement that
    // follows wraps back.
    EXPECT_EQ(step(a, u"atomicAdd", u"(i)i", {I(5)}), INT64_MIN);
    EXPECT_EQ(step(a, u"atomicDecrement", u"()i"), INT64_MAX);
    // INT64_MAX - INT64_MIN is 2^64 - 1, which wraps to -1 in 64 bits.
    EXPECT_EQ(step(a, u"atomicSubtract", u"(i)i", {I(INT64_MIN)}), -1);
    releaseObject(context, a);

    XUScriptObject *zero = atomic({});
    EXPECT_EQ(step(zero, u"atomicGet", u"()i"), 0);
    releaseObject(context, zero);
}

TEST_F(AtomicTest, SharedByThreads)
{
    XUScriptObject *a = atomic({});
    constexpr int kThreads = 4, kSteps = 20000;
    /* Each thread runs in its own context, as script threads do. */
    std::vector<XUScriptContext *> contexts;
    for (int t = 0; t < kThreads; ++t)
        contexts.push_back(newContext());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Only the Atomic is shared. Even threads increment and odd ones add 1, so the two rows
        // must also be atomic towards each other: 4 * 20000 steps have to end at exactly 80000.
        threads.emplace_back([a, t, own = contexts[t]] {
            for (int i = 0; i < kSteps; ++i) {
                cVal one = I(1), r{};
                if (t % 2 == 0)
                    own->scriptEngine.findAndCall(own, u"atomicIncrement", u"()i", nullptr, a,
                                                  nullptr, 0, &r);
                else
                    own->scriptEngine.findAndCall(own, u"atomicAdd", u"(i)i", nullptr, a, &one, 1,
                                                  &r);
            }
        });
    }
    // All threads are joined before any context is destroyed, since a running thread still calls
    // through its own; the join also makes their updates visible to the final read.
    for (std::thread &t : threads)
        t.join();
    for (XUScriptContext *own : contexts)
        own->destroyContext(own);
    EXPECT_EQ(step(a, u"atomicGet", u"()i"), kThreads * kSteps);
    releaseObject(context, a);
}

} // namespace

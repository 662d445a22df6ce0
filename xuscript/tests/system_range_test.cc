/*
 * system_range_test.cc - Range: wrapping arithmetic (also at the top of the
 * positions), containment and adjacency, the refusals of a not-found Range
 * and equality.
 */
#include "classes_fixture.h"

namespace {

using namespace classtest;

// Drives script Range objects through the engine's own method calls, so each result also passes
// through the signature lookup. The fixture builds a Range by its three-argument constructor, asks
// its boolean methods, and reads the native fields where a method could refuse to answer.
// Positions and lengths are unsigned 64-bit values, and the expected results rest on the last
// position being position + length - 1 modulo 2^64.
constexpr XUScriptUnsigned kMax = ~0ULL;

class RangeTest : public ClassesTest {
protected:
    // Builds a Range through the (uub)v constructor: position, length, not-found flag. Nothing
    // here releases the result, which goes with the TRUE passed to newObject.
    XUScriptObject *range(XUScriptUnsigned p, XUScriptUnsigned n, bool notFound = false)
    {
        cVal args[3] = {U(p), U(n), B(notFound ? 1 : 0)};
        XUStatus status = XU_OK;
        XUScriptObject *r =
            newObject(context, langClass(XUSC_CLASS_RANGE), args, 3, u"(uub)v", TRUE, &status);
        // EXPECT and not ASSERT, because the fatal form of the macro only compiles in a function
        // that returns void.
        EXPECT_EQ(status, XU_OK);
        return r;
    }
    // Reads the native struct directly, which also works while the Range is not found and its
    // methods refuse.
    XUScriptRange *fields(XUScriptObject *r) { return reinterpret_cast<XUScriptRange *>(r); }
    bool boolOf(XUScriptObject *r, const char16_t *m, const char16_t *sig, cVal arg)
    {
        // Zeroed first, so a call that fails without writing a result reads as false; the status
        // check is then what reports it in an EXPECT_FALSE.
        cVal res{};
        EXPECT_EQ(call(r, m, sig, {arg}, &res), XU_OK);
        return res.boolValue != 0;
    }
};

TEST_F(RangeTest, AccessorsAndArithmeticWrap)
{
    XUScriptObject *r = range(10, 5);
    cVal res{};
    ASSERT_EQ(call(r, u"position", u"()u", {}, &res), XU_OK);
    EXPECT_EQ(res.uintValue, 10u);
    ASSERT_EQ(call(r, u"endPosition", u"()u", {}, &res), XU_OK);
    EXPECT_EQ(res.uintValue, 14u);

    // Taking 9 from a length of 5 stops at 0 and does not wrap, unlike enlarge below. The end is
    // then 10 + 0 - 1 = 9.
    ASSERT_EQ(call(r, u"shrink", u"(u)v", {U(9)}), XU_OK);
    EXPECT_EQ(fields(r)->length, 0u);
    ASSERT_EQ(call(r, u"endPosition", u"()u", {}, &res), XU_OK);
    EXPECT_EQ(res.uintValue, 9u) << "an empty Range ends before its position";

    // From 2^64 - 1, adding 2 gives 2^64 + 1, which leaves 1.
    ASSERT_EQ(call(r, u"setLength", u"(u)v", {U(kMax)}), XU_OK);
    ASSERT_EQ(call(r, u"enlarge", u"(u)v", {U(2)}), XU_OK);
    EXPECT_EQ(fields(r)->length, 1u) << "enlarge wraps at 2^64";

    XUScriptObject *empty = range(0, 0);
    ASSERT_EQ(call(empty, u"endPosition", u"()u", {}, &res), XU_OK);
    EXPECT_EQ(res.uintValue, kMax);
    // adjacent(x) asks whether x lies right before the Range. Before position 0 that is 0 - 1,
    // which wraps to kMax.
    EXPECT_FALSE(boolOf(empty, u"adjacent", u"(u)b", U(0)));
    EXPECT_TRUE(boolOf(empty, u"adjacent", u"(u)b", U(kMax)));
}

TEST_F(RangeTest, ContainsCoversPositionUpToTheEnd)
{
    XUScriptObject *r = range(10, 5);
    const struct {
        XUScriptUnsigned x;
        bool in;
    } cases[] = {{9, false}, {10, true}, {14, true}, {15, false}};
    for (const auto &c : cases)
        EXPECT_EQ(boolOf(r, u"contains", u"(u)b", U(c.x)), c.in) << c.x;
    // An empty Range does not even contain its own position.
    EXPECT_FALSE(boolOf(range(3, 0), u"contains", u"(u)b", U(3)));
    /* A Range whose end wraps past 2^64 still contains its tail. */
    XUScriptObject *top = range(kMax - 1, 5);
    // Here endPosition would wrap to 2, so a plain x <= end test would wrongly drop kMax. Testing
    // x - position < length alone would wrongly accept 0, whose wrapped distance is 2.
    EXPECT_TRUE(boolOf(top, u"contains", u"(u)b", U(kMax)));
    EXPECT_FALSE(boolOf(top, u"contains", u"(u)b", U(0)));
    // contains answers FALSE with XU_OK on a not-found Range, where the position arithmetic is
    // refused.
    EXPECT_FALSE(boolOf(range(10, 5, true), u"contains", u"(u)b", U(10)));
}

TEST_F(RangeTest, EndsWrapAtTheTopOfThePositions)
{
    /* p + n and p + n - 1 are taken modulo 2^64, never saturated. */
    const struct {
        XUScriptUnsigned p, n;
        XUScriptUnsigned end;  /* endPosition */
        XUScriptUnsigned next; /* the x for which endAdjacent(x) is TRUE */
    } cases[] = {
        {kMax, 1, kMax, 0},
        {kMax, 2, 0, 1},
        {5, kMax - 3, 0, 1},
        {kMax, 0, kMax - 1, kMax},
    };
    for (const auto &c : cases) {
        XUScriptObject *r = range(c.p, c.n);
        cVal res{};
        ASSERT_EQ(call(r, u"endPosition", u"()u", {}, &res), XU_OK);
        EXPECT_EQ(res.uintValue, c.end) << c.p << "+" << c.n;
        EXPECT_TRUE(boolOf(r, u"endAdjacent", u"(u)b", U(c.next))) << c.p << "+" << c.n;
        EXPECT_FALSE(boolOf(r, u"endAdjacent", u"(u)b", U(c.next + 1))) << c.p << "+" << c.n;
        // The Range overload must agree with the number form: it looks at where the other Range
        // starts.
        EXPECT_TRUE(boolOf(r, u"endAdjacent", u"(lxuscript.lang.Range;)b", O(range(c.next, 1))));
    }
    /* A Range that ends at the top sits right before one at 0. */
    EXPECT_TRUE(boolOf(range(0, 3), u"adjacent", u"(lxuscript.lang.Range;)b", O(range(kMax, 1))));
    EXPECT_TRUE(boolOf(range(kMax, 3), u"adjacent", u"(u)b", U(kMax - 1)));
}

TEST_F(RangeTest, AdjacencyBothWays)
{
    // a covers 0 to 9 and b covers 10 to 12, so b follows a. endAdjacent looks behind the receiver
    // and adjacent in front of it, hence the opposite answers when the two are swapped.
    XUScriptObject *a = range(0, 10);
    XUScriptObject *b = range(10, 3);
    EXPECT_TRUE(boolOf(a, u"endAdjacent", u"(lxuscript.lang.Range;)b", O(b)));
    EXPECT_FALSE(boolOf(b, u"endAdjacent", u"(lxuscript.lang.Range;)b", O(a)));
    EXPECT_TRUE(boolOf(b, u"adjacent", u"(lxuscript.lang.Range;)b", O(a)));
    EXPECT_FALSE(boolOf(a, u"adjacent", u"(lxuscript.lang.Range;)b", O(b)));
    EXPECT_TRUE(boolOf(a, u"endAdjacent", u"(u)b", U(10)));
    EXPECT_TRUE(boolOf(b, u"adjacent", u"(u)b", U(9)));
    // A null other Range is answered with FALSE, not with an error.
    EXPECT_FALSE(boolOf(a, u"endAdjacent", u"(lxuscript.lang.Range;)b", O(nullptr)));
    EXPECT_FALSE(boolOf(a, u"adjacent", u"(lxuscript.lang.Range;)b", O(nullptr)));
    /* A not-found other Range is refused. */
    XUScriptObject *lost = range(10, 3, true);
    // lost has the same position and length as b, which was accepted above, so only its flag can
    // cause the refusal.
    EXPECT_EQ(call(a, u"endAdjacent", u"(lxuscript.lang.Range;)b", {O(lost)}), XU_ARGERROR);
    EXPECT_EQ(call(b, u"adjacent", u"(lxuscript.lang.Range;)b", {O(lost)}), XU_ARGERROR);
}

TEST_F(RangeTest, NotFoundRefusesPositionArithmetic)
{
    XUScriptObject *r = range(4, 2, true);
    // The adjacency arguments would give TRUE for a found Range covering 4 to 5 (3 lies before it,
    // 6 after it), so the refusal comes from the flag and not from the values.
    const struct {
        const char16_t *m;
        const char16_t *sig;
        std::vector<cVal> args;
    } refused[] = {
        {u"enlarge", u"(u)v", {U(1)}},
        {u"shrink", u"(u)v", {U(1)}},
        {u"endPosition", u"()u", {}},
        {u"adjacent", u"(u)b", {U(3)}},
        {u"endAdjacent", u"(u)b", {U(6)}},
        {u"adjacent", u"(lxuscript.lang.Range;)b", {O(range(0, 4))}},
        {u"endAdjacent", u"(lxuscript.lang.Range;)b", {O(range(6, 1))}},
    };
    for (const auto &c : refused)
        EXPECT_EQ(call(r, c.m, c.sig, c.args), XU_ARGERROR);
    // A refused enlarge or shrink must leave the length as it was; clearing the flag makes the
    // same Range usable again.
    EXPECT_EQ(fields(r)->length, 2u);
    ASSERT_EQ(call(r, u"setNotFound", u"(b)v", {B(0)}), XU_OK);
    EXPECT_EQ(call(r, u"enlarge", u"(u)v", {U(1)}), XU_OK);
}

TEST_F(RangeTest, EqualsComparesAllThreeFields)
{
    XUScriptObject *a = range(1, 2);
    EXPECT_TRUE(boolOf(a, u"equals", u"(lxuscript.lang.Object;)b", O(range(1, 2))));
    EXPECT_FALSE(boolOf(a, u"equals", u"(lxuscript.lang.Object;)b", O(range(1, 2, true))));
    EXPECT_FALSE(boolOf(a, u"equals", u"(lxuscript.lang.Object;)b", O(range(1, 3))));
    EXPECT_FALSE(boolOf(a, u"equals", u"(lxuscript.lang.Object;)b", O(nullptr)));
    EXPECT_TRUE(boolOf(range(1, 2, true), u"equals", u"(lxuscript.lang.Object;)b",
                       O(range(1, 2, true))));
    /* Another class goes to Object's equality: not the same object. */
    EXPECT_FALSE(boolOf(a, u"equals", u"(lxuscript.lang.Object;)b", O(string(u"x"))));
    EXPECT_TRUE(boolOf(a, u"equals", u"(lxuscript.lang.Object;)b", O(a)));
}

} // namespace

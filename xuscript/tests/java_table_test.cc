/*
 * java_table_test.cc - the Java dialect's operations that need no Java VM:
 * comparison of Java-typed values, the arithmetic letters, the refused
 * operators and packages recorded as class-name prefixes.
 */
#include "engine_fixture.h"

#include <cmath>
#include <cstring>

namespace {

using xusctest::EngineDirectTest;

// The whole 64-bit cell is set, so a caller can plant bits above the width a Java type uses, as
// the 'B', 'S' and 'I' rows of the comparison table do.
cVal bits(uint64_t v)
{
    cVal c{};
    c.uintValue = v;
    return c;
}

cVal floatCell(float f)
{
    cVal c{};
    // The float's own four bytes go to the start of the cell. Assigning to doubleValue instead
    // would widen the number and store a different bit pattern.
    std::memcpy(&c, &f, sizeof f);
    return c;
}

cVal doubleCell(double d)
{
    cVal c{};
    c.doubleValue = d;
    return c;
}

TEST_F(EngineDirectTest, JavaValuesCompareByTheirOwnLetters)
{
    struct Case {
        char letterA;
        cVal a;
        char letterB;
        cVal b;
        XUStatus status;
        double difference;
    };
    // The difference is a minus b after each side is narrowed to its letter. For 'B', 0xabcdff
    // keeps 0xff, which is -1; for 'S', 0x1fffe keeps 0xfffe, which is -2; so the row expects 1.
    // For 'I', 0x12ffffffff keeps 0xffffffff, again -1, and -1 minus -5 gives 4.
    const Case cases[] = {
        /* A char is its unsigned unit on either side. */
        {'C', bits(65), 'I', bits(65), XU_OK, 0.0},
        {'C', bits(0xffff), 'I', bits(0), XU_OK, 65535.0},
        {'I', bits(70), 'C', bits(65), XU_OK, 5.0},
        {'Z', bits(1), 'Z', bits(1), XU_OK, 0.0},
        {'Z', bits(1), 'Z', bits(0), XU_OK, -1.0},
        {'Z', bits(1), 'I', bits(1), XU_ARGERROR, 0.0},
        {'I', bits(1), 'Z', bits(1), XU_ARGERROR, 0.0},
        {'L', bits(0), 'L', bits(0), XU_ARGERROR, 0.0},
        {'I', bits(0), 'L', bits(0), XU_ARGERROR, 0.0},
        /* Each value read in its Java width, whatever lies above it. */
        {'B', bits(0xabcdff), 'S', bits(0x1fffe), XU_OK, 1.0},
        {'I', bits(0x12ffffffffULL), 'J', bits(static_cast<uint64_t>(-5)), XU_OK, 4.0},
        {'F', floatCell(1.5f), 'D', doubleCell(0.25), XU_OK, 1.25},
        /* An infinity equals itself, in either width. */
        {'D', doubleCell(INFINITY), 'D', doubleCell(INFINITY), XU_OK, 0.0},
        {'F', floatCell(-INFINITY), 'D', doubleCell(-INFINITY), XU_OK, 0.0},
        {'D', doubleCell(INFINITY), 'D', doubleCell(-INFINITY), XU_OK, INFINITY},
    };
    const XUScriptEngine &java = engine->javaEngine;
    for (const Case &c : cases) {
        // No row expects 99, so a comparison that returns XU_OK without writing its result is
        // caught.
        double difference = 99.0;
        EXPECT_EQ(java.compareValues(c.letterA, c.a, c.letterB, c.b, &difference), c.status)
            << c.letterA << " " << c.letterB;
        if (c.status == XU_OK) {
            // Exact equality is intended. Equal infinities must give 0, because a plain
            // subtraction would give NaN and NaN fails this check.
            EXPECT_EQ(difference, c.difference) << c.letterA << " " << c.letterB;
        }
    }
}

TEST_F(EngineDirectTest, JavaDialectHasNoArithmetic)
{
    const XUScriptEngine &java = engine->javaEngine;
    for (char letter : {'C', 'L', 'Z'})
        EXPECT_FALSE(java.isArithmeticType(letter)) << letter;
    for (char letter : {'B', 'S', 'I', 'J', 'F', 'D'})
        EXPECT_TRUE(java.isArithmeticType(letter)) << letter;
    cVal result{};
    char letter = 0;
    XUString plus = view(u"+");
    // 'I' counts as an arithmetic letter just above, yet adding two of them is still refused: the
    // letter test and the operator are separate answers.
    EXPECT_EQ(java.applyOperator(context, bits(1), 'I', bits(2), 'I', &plus, &result, &letter),
              XU_ARGERROR);
    XUString *text = nullptr;
    EXPECT_EQ(java.stringValue(context, nullptr, &text), XU_ARGERROR);
    /* The engine-only slots stay unset. */
    EXPECT_EQ(java.findAndCall, nullptr);
    EXPECT_EQ(java.invokeMethod, nullptr);
    EXPECT_EQ(java.findInstanceMethod, nullptr);
}

TEST_F(EngineDirectTest, JavaPackagesAreClassNamePrefixes)
{
    XUString *name = context->xustring->stringCreate(context->xustring, context->pool,
                                                     u"org.example.tools", -1, TRUE);
    ASSERT_NE(name, nullptr);
    XUScriptPackageNode node{};
    // The node's own address serves as a handy non-null value, so finding null afterwards proves
    // that loadPackage cleared the field.
    node.extension = reinterpret_cast<XUExtensionh>(&node);
    EXPECT_EQ(engine->javaEngine.loadPackage(context, name, &node), XU_OK);
    // The caller's string is rewritten in place, dots becoming slashes, so the name must be a
    // modifiable string and not a shared literal.
    EXPECT_EQ(text(name), u"org/example/tools");
    EXPECT_EQ(node.extension, nullptr);
    EXPECT_EQ(node.package, nullptr);
    name->extHandle->stringDestroy(name);
}

} // namespace

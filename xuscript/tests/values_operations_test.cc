/* Value operations of the native engine table: literals read with the
 * context's locale, type names, comparisons and arithmetic over every pair
 * of type letters. */
#include "classes_fixture.h"
#include "engine_fixture.h"
#include "values.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

using classtest::B;
using classtest::C;
using classtest::D;
using classtest::I;
using classtest::U;
using xusctest::EngineDirectTest;

/* A kernel string record over the text, enough for the value operations
 * (they read stg and len only). */
XUString bare(const std::u16string &text)
{
    // The record borrows the buffer of text, so the string must outlive the record and stay
    // unmodified while it is in use. The const_cast is needed only because stg is a non-const
    // pointer; nothing here writes through it.
    XUString s{};
    s.stg = const_cast<XUChar *>(text.c_str());
    s.len = static_cast<XUStrSize>(text.size());
    return s;
}
/* Literals live on; a temporary std::u16string would not. */
XUString bare(const char16_t *text)
{
    // A u"..." argument binds to this overload as a pointer, without building a std::u16string
    // first. The length is counted up to the first zero unit, so a text with an embedded zero
    // would be cut there.
    XUString s{};
    s.stg = const_cast<XUChar *>(text);
    s.len = static_cast<XUStrSize>(std::char_traits<char16_t>::length(text));
    return s;
}

// The limits serve as edges in the tables below: kMax + 1 is expected to wrap to kMin, and the
// bits of I(-1) are those of kUMax.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();

/* ------------------------------------------------------------ literals */

struct Literal {
    // Held by value, so the record that check() makes over it stays valid while the row exists,
    // also for a row written inline in the call.
    std::u16string text;
    XUStatus status;
    // 0 in the rows that expect a failure; check() returns before it would compare the letter or
    // the value there.
    char letter;
    cVal value;
};

// Each check() reads the locale through the fixture's context, so a test changes how doubles are
// read by swapping context->nlsLocale between calls.
class LiteralTest : public EngineDirectTest {
protected:
    /* Reads the text; on failure the cells must keep what they held. */
    void check(const Literal &c)
    {
        // The same assertions run for dozens of texts; the trace puts the text at fault into the
        // failure message.
        SCOPED_TRACE(xutest::narrow(c.text));
        XUString s = bare(c.text);
        // The cell starts with a pattern that no row expects. It reveals a write on failure, and
        // on success it shows whether the high bytes were really cleared and not merely zero from
        // the start.
        cVal value = U(0xABABABABABABABABull);
        char letter = '?';
        // A failed ASSERT leaves only check(), not the test that called it, so the remaining rows
        // still run and the locale test still reaches its clean-up.
        ASSERT_EQ(parseLiteral(context, &s, &value, &letter), c.status);
        if (c.status != XU_OK) {
            EXPECT_EQ(value.uintValue, 0xABABABABABABABABull) << "value changed on failure";
            EXPECT_EQ(letter, '?') << "letter changed on failure";
            return;
        }
        EXPECT_EQ(letter, c.letter);
        // The letter decides which member of the cell holds the result, so each kind is compared
        // through its own member. Doubles are compared with a tolerance of a few units in the last
        // place.
        switch (c.letter) {
        case C_DOUBLE:
            EXPECT_DOUBLE_EQ(value.doubleValue, c.value.doubleValue);
            break;
        case C_BOOLEAN:
            // This compares only the truth byte; the shift in the next check looks at the seven
            // bytes above it, which would still read 0xAB if the parser had written a single byte.
            EXPECT_EQ(value.boolValue, c.value.boolValue);
            EXPECT_EQ(value.uintValue >> 8, 0u) << "a truth value fills the cell";
            break;
        default:
            // Signed and unsigned results share this branch, since comparing the 64 bits is exact
            // for both: I(-1) matches a cell of 0xFFFFFFFFFFFFFFFF.
            EXPECT_EQ(value.uintValue, c.value.uintValue);
        }
    }
};

TEST_F(LiteralTest, EveryLiteralForm)
{
    // Suffix and digits compete in hexadecimal: in 0x1B the B is taken off as a suffix and 1
    // remains, so 0xB has no digit left and fails, while 0x1D is 1 * 16 + 13 = 29. Ranges differ
    // too: decimal 9223372036854775808 is one above kMax and fails without a U, but sixteen
    // hexadecimal digits are taken as a bit pattern, so sixteen Fs give -1 and only a seventeenth
    // digit is too much. A minus is accepted before decimal digits, not before 0x or with U.
    const Literal cases[] = {
        /* truth values: exactly these two words */
        {u"true", XU_OK, C_BOOLEAN, B(true)},
        {u"false", XU_OK, C_BOOLEAN, B(false)},
        {u"TRUE", SCRIPT_BADVALUE, 0, {}},
        {u"True", SCRIPT_BADVALUE, 0, {}},
        {u"truex", SCRIPT_BADVALUE, 0, {}},
        /* integers and their suffixes */
        {u"12", XU_OK, C_INTEGER, I(12)},
        {u"-7", XU_OK, C_INTEGER, I(-7)},
        {u"+7", XU_OK, C_INTEGER, I(7)},
        {u"7L", XU_OK, C_INTEGER, I(7)},
        {u"7B", XU_OK, C_INTEGER, I(7)},
        {u"-7S", XU_OK, C_INTEGER, I(-7)},
        {u"9223372036854775807", XU_OK, C_INTEGER, I(kMax)},
        {u"-9223372036854775808", XU_OK, C_INTEGER, I(kMin)},
        {u"9223372036854775808", SCRIPT_BADVALUE, 0, {}},
        {u"\u0661\u0662", XU_OK, C_INTEGER, I(12)}, /* any script's decimal digits */
        /* unsigned */
        {u"10U", XU_OK, C_UINTEGER, U(10)},
        {u"18446744073709551615U", XU_OK, C_UINTEGER, U(kUMax)},
        {u"18446744073709551616U", SCRIPT_BADVALUE, 0, {}},
        {u"-1U", SCRIPT_BADVALUE, 0, {}},
        {u"U", SCRIPT_BADVALUE, 0, {}},
        /* doubles */
        {u"2.5", XU_OK, C_DOUBLE, D(2.5)},
        {u"2.5F", XU_OK, C_DOUBLE, D(2.5)},
        {u"-0.25", XU_OK, C_DOUBLE, D(-0.25)},
        {u".5", XU_OK, C_DOUBLE, D(0.5)},
        {u"5D", XU_OK, C_DOUBLE, D(5)},
        {u"5F", XU_OK, C_DOUBLE, D(5)},
        {u"1.5e2", XU_OK, C_DOUBLE, D(150)},
        {u"1e3D", XU_OK, C_DOUBLE, D(1000)},
        {u"1.5D", XU_OK, C_DOUBLE, D(1.5)}, /* the scanner is handed the D and ends before it */
        {u"1.5DD", SCRIPT_BADVALUE, 0, {}},
        {u"1.5FF", SCRIPT_BADVALUE, 0, {}},
        {u"1.2.3", SCRIPT_BADVALUE, 0, {}},
        {u".", SCRIPT_BADVALUE, 0, {}},
        {u"F", SCRIPT_BADVALUE, 0, {}},
        {u"1e5", SCRIPT_BADVALUE, 0, {}}, /* no dot, no suffix: an integer text */
        /* hexadecimal */
        {u"0xFF", XU_OK, C_INTEGER, I(255)},
        {u"0x1B", XU_OK, C_INTEGER, I(1)}, /* the B is the integer suffix */
        {u"0x1D", XU_OK, C_INTEGER, I(29)}, /* D and F are digits here */
        {u"0x1f", XU_OK, C_INTEGER, I(31)},
        {u"0xFFU", XU_OK, C_UINTEGER, U(255)},
        {u"0xFFFFFFFFFFFFFFFF", XU_OK, C_INTEGER, I(-1)},
        {u"0xFFFFFFFFFFFFFFFFU", XU_OK, C_UINTEGER, U(kUMax)},
        {u"0x8000000000000000L", XU_OK, C_INTEGER, I(kMin)},
        {u"0x", SCRIPT_BADVALUE, 0, {}},
        {u"0xB", SCRIPT_BADVALUE, 0, {}},
        {u"0x10000000000000000", SCRIPT_BADVALUE, 0, {}},
        {u"0xG1", SCRIPT_BADVALUE, 0, {}},
        {u"0x1 ", XU_OK, C_INTEGER, I(1)},
        {u" 10U\t", XU_OK, C_UINTEGER, U(10)}, /* blanks around are no part of it */
        {u" true ", XU_OK, C_BOOLEAN, B(true)},
        {u"  ", SCRIPT_BADVALUE, 0, {}},
        {u"-0x10", SCRIPT_BADVALUE, 0, {}},
        /* malformed */
        {u"", SCRIPT_BADVALUE, 0, {}},
        {u"-", SCRIPT_BADVALUE, 0, {}},
        {u"12abc", SCRIPT_BADVALUE, 0, {}},
        {u"1 2", SCRIPT_BADVALUE, 0, {}},
        {u"abc", SCRIPT_BADVALUE, 0, {}},
        {u"1/x", SCRIPT_BADVALUE, 0, {}},
    };
    for (const Literal &c : cases)
        check(c);
}

TEST_F(LiteralTest, DoublesFollowTheContextsLocale)
{
    XUNls *nls = h->nls;
    ASSERT_NE(nls, nullptr);
    // The 5 is the length of the name in UTF-16 units. The test owns the locale it gets here and
    // destroys it at the end.
    XUNlsLocale *german = nls->nlsLocaleByName(nls, u"de_DE", 5);
    ASSERT_NE(german, nullptr);

    /* "1,5D" is a double only where the comma is the decimal sign. */
    check({u"1,5D", SCRIPT_BADVALUE, 0, {}});
    // Run under the context's original locale, as a control for the same text failing under the
    // German one below.
    check({u"1.5", XU_OK, C_DOUBLE, D(1.5)});

    // Kept so that the context gets its own locale back; the fixture goes on using the context
    // after this test body.
    XUNlsLocale *own = context->nlsLocale;
    // Swapping the pointer is enough for the next call to read with the comma, which shows that
    // the locale is looked up per call and not remembered.
    context->nlsLocale = german;
    check({u"1,5D", XU_OK, C_DOUBLE, D(1.5)});
    check({u"1,25F", XU_OK, C_DOUBLE, D(1.25)});
    check({u"1.5", SCRIPT_BADVALUE, 0, {}});
    // An integer has no decimal sign, so the locale must make no difference to it.
    check({u"42", XU_OK, C_INTEGER, I(42)});
    // The order matters: the context must stop pointing at the German locale before that locale is
    // destroyed in the next step.
    context->nlsLocale = own;
    german->generic.destroy(german);
}

TEST_F(LiteralTest, BadArguments)
{
    // A valid text and valid cells, so that in each call below the one null pointer is the sole
    // reason for XU_ARGERROR.
    XUString s = bare(u"1");
    cVal value{};
    char letter = 0;
    EXPECT_EQ(parseLiteral(context, nullptr, &value, &letter), XU_ARGERROR);
    EXPECT_EQ(parseLiteral(context, &s, nullptr, &letter), XU_ARGERROR);
    EXPECT_EQ(parseLiteral(context, &s, &value, nullptr), XU_ARGERROR);
    EXPECT_EQ(parseLiteral(nullptr, &s, &value, &letter), XU_ARGERROR);
}

/* The engine table of a context reads literals the same way. */
TEST_F(LiteralTest, ThroughTheContextsTable)
{
    XUString s = bare(u"0xFF");
    cVal value{};
    char letter = 0;
    // Called through the function pointer in the table that the context carries, which catches an
    // entry that is unset or wired to another function.
    ASSERT_EQ(context->scriptEngine.parseLiteral(context, &s, &value, &letter), XU_OK);
    EXPECT_EQ(letter, C_INTEGER);
    EXPECT_EQ(value.intValue, 255);
}

/* ---------------------------------------------------------- type names */

TEST(ValueTypes, TypeNamesAndArithmeticLetters)
{
    // The whole name must match, with its case: "in" is too short for int, "integer" and "doubles"
    // run on past a known name, and "Int" differs only in case. Several names may share a letter,
    // as int and long both give 'i'. Names without a letter give 0.
    const std::pair<std::u16string, char> names[] = {
        {u"boolean", 'b'}, {u"char", 'c'},   {u"int", 'i'},     {u"uint", 'u'},
        {u"unsigned", 'u'}, {u"double", 'd'}, {u"long", 'i'},   {u"Int", 0},
        {u"String", 0},    {u"", 0},         {u"integer", 0},   {u"in", 0},
        {u"bool", 0},      {u"doubles", 0},
    };
    for (const auto &[name, letter] : names) {
        XUString s = bare(name);
        EXPECT_EQ(typeForName(&s), letter) << xutest::narrow(name);
    }
    // Null gives the same 0 as an unknown name, so a caller cannot tell the two apart by the
    // result.
    EXPECT_EQ(typeForName(nullptr), 0);

    // The letter 'b' passes here, yet the tables below expect applyOperator to refuse it as an
    // operand. A true result therefore does not promise that an operator accepts the value.
    for (char letter : {'b', 'i', 'u', 'd'})
        EXPECT_TRUE(isArithmeticType(letter)) << letter;
    for (char letter : {'c', 'l', 'v'})
        EXPECT_FALSE(isArithmeticType(letter)) << letter;
}

/* --------------------------------------------------------- comparisons */

/* A cell whose truth byte is byte and whose other bytes hold junk. */
cVal truthByte(uint8_t byte, uint64_t junk)
{
    // The junk goes in first, shifted clear of the low byte, and the truth byte is written over
    // that byte afterwards. On a little-endian machine truthByte(1, 0xABCDEF) holds 0xABCDEF01. In
    // the reverse order the junk would wipe out the truth byte.
    cVal c{};
    c.uintValue = junk << 8;
    c.boolValue = byte;
    return c;
}

TEST(ValueTypes, CompareValuesOverLetterPairs)
{
    // The result is left minus right, as 'a' - 'c' = -2, except that two different truth bytes
    // give -1 whichever comes first, so booleans have equality but no order. Mixed signs are not
    // wrapped: -1 against unsigned 1 is -2. 4611686018427387689 lies 215 below 2^62, where doubles
    // are 512 apart, so both operands round to 2^62 and a plain subtraction would give 0; the
    // expected -1 needs a comparison of the integers themselves.
    struct Case {
        char la;
        cVal a;
        char lb;
        cVal b;
        XUStatus status;
        // Compared only in rows with XU_OK; the 0 in the failing rows is a filler.
        double difference;
    } cases[] = {
        {'b', B(true), 'b', B(false), XU_OK, -1},
        {'b', B(false), 'b', B(true), XU_OK, -1},
        {'b', B(true), 'b', B(true), XU_OK, 0},
        {'b', B(false), 'b', B(false), XU_OK, 0},
        {'b', truthByte(2, 0), 'b', B(true), XU_OK, -1}, /* the bytes, not their truth */
        {'b', truthByte(1, 0xABCDEF), 'b', truthByte(1, 0x123), XU_OK, 0}, /* the byte alone */
        {'b', B(true), 'i', I(1), XU_ARGERROR, 0},
        {'i', I(1), 'b', B(true), XU_ARGERROR, 0},
        {'c', C(u'a'), 'c', C(u'c'), XU_OK, -2},
        {'c', C(0xFFFF), 'c', C(0), XU_OK, 65535},
        {'c', C(u'a'), 'i', I(97), XU_ARGERROR, 0},
        {'i', I(97), 'c', C(u'a'), XU_ARGERROR, 0},
        {'l', U(0), 'l', U(0), XU_ARGERROR, 0},
        {'i', I(1), 'l', U(0), XU_ARGERROR, 0},
        {'l', U(0), 'i', I(1), XU_ARGERROR, 0},
        {'i', I(5), 'd', D(2.5), XU_OK, 2.5},
        {'d', D(2.5), 'i', I(5), XU_OK, -2.5},
        {'i', I(-1), 'u', U(1), XU_OK, -2},
        {'u', U(kUMax), 'i', I(0), XU_OK, 18446744073709551615.0},
        {'i', I(-3), 'i', I(-3), XU_OK, 0},
        /* Integers that meet as doubles keep their order. */
        {'i', I(4611686018427387689), 'i', I(4611686018427387904), XU_OK, -1},
        {'u', U(kUMax), 'u', U(kUMax - 1), XU_OK, 1},
        {'v', I(7), 'i', I(3), XU_OK, -3}, /* other letters count as 0 */
        /* Equal infinities are equal, not a NaN apart. */
        {'d', D(HUGE_VAL), 'd', D(HUGE_VAL), XU_OK, 0},
        {'d', D(-HUGE_VAL), 'd', D(-HUGE_VAL), XU_OK, 0},
        {'d', D(HUGE_VAL), 'd', D(-HUGE_VAL), XU_OK, HUGE_VAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.la) + " " + std::string(1, c.lb));
        // No row expects this number, so it shows whether a refused comparison left the caller's
        // variable alone.
        double difference = 12345;
        ASSERT_EQ(compareValues(c.la, c.a, c.lb, c.b, &difference), c.status);
        if (c.status == XU_OK)
            EXPECT_DOUBLE_EQ(difference, c.difference);
        else
            EXPECT_EQ(difference, 12345) << "difference written on failure";
    }
    // The operands are valid and equal here, so the status can only come from the missing result
    // pointer.
    EXPECT_EQ(compareValues('i', I(1), 'i', I(1), nullptr), XU_ARGERROR);
    // NaN is tested outside the table because EXPECT_DOUBLE_EQ never holds for a NaN. Starting
    // from 0 also makes a call that writes nothing fail the check.
    double nan = 0;
    ASSERT_EQ(compareValues('d', D(NAN), 'd', D(NAN), &nan), XU_OK);
    EXPECT_TRUE(std::isnan(nan)) << "a NaN stays unequal to itself";
}

/* ---------------------------------------------------------- arithmetic */

TEST(ValueTypes, ApplyOperatorOverLetterPairs)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The result type follows the operands: 'i' with 'u' gives 'u', so -2 / 2 is (2^64 - 2) / 2 =
    // kUMax / 2. 'i' with 'd' gives 'd', but a left 'u' stays 'u' even with a double on the right:
    // 5 + 0.5 is cut to 5, 5 - 7 wraps to kUMax - 1, and 5 * 1e30 stops at kUMax. Signed division
    // cuts towards zero, so -7 / 2 is -3 with remainder -1.
    struct Case {
        char la;
        cVal a;
        const char16_t *op;
        char lb;
        cVal b;
        // The failures have an order. An unknown operator is reported even when the left operand
        // is a boolean; after that an unusable left operand is XU_ARGERROR, and an unusable right
        // one is SCRIPT_TYPE_MISMATCH.
        XUStatus status;
        char letter;
        cVal result;
    } cases[] = {
        /* i with i */
        {'i', I(7), u"/", 'i', I(2), XU_OK, 'i', I(3)},
        {'i', I(7), u"%", 'i', I(2), XU_OK, 'i', I(1)},
        {'i', I(-7), u"/", 'i', I(2), XU_OK, 'i', I(-3)},
        {'i', I(-7), u"%", 'i', I(2), XU_OK, 'i', I(-1)},
        {'i', I(7), u"+", 'i', I(2), XU_OK, 'i', I(9)},
        {'i', I(7), u"-", 'i', I(9), XU_OK, 'i', I(-2)},
        {'i', I(7), u"*", 'i', I(-2), XU_OK, 'i', I(-14)},
        {'i', I(kMax), u"+", 'i', I(1), XU_OK, 'i', I(kMin)},
        {'i', I(kMin), u"*", 'i', I(-1), XU_OK, 'i', I(kMin)},
        /* division by zero and the one quotient without a 64-bit value */
        {'i', I(7), u"/", 'i', I(0), SCRIPT_BADVALUE, 0, {}},
        {'i', I(7), u"%", 'i', I(0), SCRIPT_BADVALUE, 0, {}},
        {'i', I(kMin), u"/", 'i', I(-1), XU_OK, 'i', I(kMin)},
        {'i', I(kMin), u"%", 'i', I(-1), XU_OK, 'i', I(0)},
        {'u', U(7), u"/", 'u', U(0), SCRIPT_BADVALUE, 0, {}},
        {'u', U(7), u"%", 'i', I(0), SCRIPT_BADVALUE, 0, {}},
        {'i', I(7), u"/", 'u', U(0), SCRIPT_BADVALUE, 0, {}},
        /* unsigned on either side */
        {'i', I(-1), u"+", 'u', U(1), XU_OK, 'u', U(0)},
        {'u', U(5), u"-", 'i', I(7), XU_OK, 'u', U(kUMax - 1)},
        {'u', U(7), u"%", 'u', U(4), XU_OK, 'u', U(3)},
        {'i', I(-2), u"/", 'u', U(2), XU_OK, 'u', U(kUMax / 2)},
        /* doubles */
        {'d', D(7), u"/", 'i', I(2), XU_OK, 'd', D(3.5)},
        {'i', I(3), u"*", 'd', D(0.5), XU_OK, 'd', D(1.5)},
        {'d', D(1), u"-", 'u', U(3), XU_OK, 'd', D(-2)},
        {'d', D(1), u"/", 'd', D(0), XU_OK, 'd', D(inf)},
        {'u', U(5), u"+", 'd', D(0.5), XU_OK, 'u', U(5)},
        {'u', U(5), u"-", 'd', D(7), XU_OK, 'u', U(kUMax - 1)},
        {'u', U(5), u"*", 'd', D(1e30), XU_OK, 'u', U(kUMax)},
        {'i', I(7), u"%", 'd', D(2), SCRIPT_TYPE_MISMATCH, 0, {}},
        {'u', U(7), u"%", 'd', D(2), SCRIPT_TYPE_MISMATCH, 0, {}},
        {'d', D(7), u"%", 'i', I(2), SCRIPT_TYPE_MISMATCH, 0, {}},
        {'d', D(7), u"%", 'u', U(2), SCRIPT_TYPE_MISMATCH, 0, {}},
        {'d', D(7), u"%", 'd', D(2), SCRIPT_TYPE_MISMATCH, 0, {}},
        /* operators */
        {'i', I(7), u"++", 'i', I(2), SCRIPT_UNKNOWN_OPERATOR, 0, {}},
        {'i', I(7), u"^", 'i', I(2), SCRIPT_UNKNOWN_OPERATOR, 0, {}},
        {'i', I(7), u"", 'i', I(2), SCRIPT_UNKNOWN_OPERATOR, 0, {}},
        {'b', B(true), u"^", 'i', I(2), SCRIPT_UNKNOWN_OPERATOR, 0, {}},
        /* no numeric operand */
        {'b', B(true), u"+", 'i', I(2), XU_ARGERROR, 0, {}},
        {'c', C(u'a'), u"+", 'i', I(2), XU_ARGERROR, 0, {}},
        {'l', U(0), u"+", 'i', I(2), XU_ARGERROR, 0, {}},
        {'i', I(1), u"+", 'b', B(true), SCRIPT_TYPE_MISMATCH, 0, {}},
        {'u', U(1), u"+", 'c', C(u'a'), SCRIPT_TYPE_MISMATCH, 0, {}},
        {'d', D(1), u"+", 'l', U(0), SCRIPT_TYPE_MISMATCH, 0, {}},
        {'i', I(1), u"-", 'v', U(0), SCRIPT_TYPE_MISMATCH, 0, {}},
    };
    for (const Case &c : cases) {
        // A named string, because bare() keeps only a pointer into it and the operator record is
        // used until the end of the pass.
        std::u16string opText(c.op);
        SCOPED_TRACE(std::string(1, c.la) + " " + xutest::narrow(opText) + " " + std::string(1, c.lb));
        XUString op = bare(opText);
        /* The interpreter passes the left operand's own cells as result. */
        cVal result = c.a;
        // Starts as the left operand's letter, as the cell does, so that a failure can be checked
        // as "operand untouched" for both.
        char letter = c.la;
        // The operands go in by value while the result cell starts as a copy of the left one. The
        // first argument is null in every row, so none of these results may depend on it.
        ASSERT_EQ(applyOperator(nullptr, c.a, c.la, c.b, c.lb, &op, &result, &letter), c.status);
        if (c.status != XU_OK) {
            // Compared as raw bits whatever the letter, because the left operand may be a double,
            // a character or a boolean and must come back bit for bit.
            EXPECT_EQ(result.uintValue, c.a.uintValue) << "result changed on failure";
            EXPECT_EQ(letter, c.la);
            continue;
        }
        EXPECT_EQ(letter, c.letter);
        // Only doubles get the tolerant comparison, which also accepts infinity as equal to
        // infinity. Integer results must match exactly, including the wrapped ones.
        if (c.letter == 'd')
            EXPECT_DOUBLE_EQ(result.doubleValue, c.result.doubleValue);
        else
            EXPECT_EQ(result.uintValue, c.result.uintValue);
    }
}

} // namespace

/*
 * classes_number_test.cc - Number and Boolean: values, in-place arithmetic
 * (zero divisors refused), equality across letters, text, padded format,
 * parsing, boxing (newValueObject) and valueToText.
 */
#include "classes_fixture.h"

#include <cmath>
#include <limits>

namespace {

using namespace classtest;

// Calls the script classes Number and Boolean by method name and signature text, then checks the
// status, the result slot and often the letter and raw value stored in the object. The letter
// ('i', 'u', 'd' or 'b') says which member of a cVal is meant, so value, letter and signature have
// to agree in each call. Tables drive the larger tests, with SCOPED_TRACE naming the failing row.
// The later tests go to newValueObject and valueToText directly, and the last one starts from
// argument texts as a script does.
class NumberTest : public ClassesTest {
protected:
    /* A Number of any letter; 'b' gives a Number (not a Boolean) of letter b. */
    XUScriptObject *make(char letter, cVal v)
    {
        if (letter != 'b')
            return value(letter, v);
        // A Number takes the letter of whatever was last set, so an int Number turned by set(b)
        // ends up holding a boolean while its class stays Number.
        XUScriptObject *n = value('i', I(0));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(call(n, u"set", u"(b)v", {v}), XU_OK);
        return n;
    }
};

// One in-place operation: build a Number, call one method on it, then look at both the status and
// what the Number holds afterwards.
struct ArithmeticCase {
    const char *what;
    char letter;
    cVal start;
    const char16_t *method;
    // Selects the overload and tells how the argument is read; its parameter letter must match the
    // helper (I, U, D or B) that built the argument.
    const char16_t *signature;
    cVal argument;
    XUStatus status;
    // For a refused call this repeats the start value, which proves that the failure left the
    // Number untouched.
    cVal expected; /* compared in the Number's letter */
};

// The argument is converted before the operation, so 7 + 2.9 is 7 + 2 = 9. The Number's letter
// also decides the kind of division: -1 read as unsigned is 2^64-1, so ~0 / -1 is 1, while ~1 read
// as signed is -2, so -8 / ~1 is 4.
TEST_F(NumberTest, ArithmeticConvertsTheArgumentToTheNumbersLetter)
{
    // Dividing this value by -1 is the one signed quotient that does not fit in 64 bits; the row
    // for it expects the value back unchanged.
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    // Integer overflow wraps: INT64_MAX * 2 has the bits of 2^64-2, which read as signed is -2.
    // Conversion from double clamps instead, so 1e300 becomes INT64_MAX and -7.5 becomes 0 for an
    // unsigned Number. The divisor 0.4 is checked after truncation and counts as zero.
    const ArithmeticCase cases[] = {
        {"int + double truncates first", 'i', I(7), u"add", u"(d)v", D(2.9), XU_OK, I(9)},
        {"double + int", 'd', D(1.5), u"add", u"(i)v", I(2), XU_OK, D(3.5)},
        {"unsigned - int", 'u', U(10), u"subtract", u"(i)v", I(3), XU_OK, U(7)},
        {"int / int truncates toward zero", 'i', I(7), u"divide", u"(i)v", I(-2), XU_OK, I(-3)},
        {"unsigned divisor read unsigned", 'u', U(~0ULL), u"divide", u"(i)v", I(-1), XU_OK, U(1)},
        {"signed divisor read signed", 'i', I(-8), u"divide", u"(u)v", U(~1ULL), XU_OK, I(4)},
        {"int multiply wraps", 'i', I(INT64_MAX), u"multiply", u"(i)v", I(2), XU_OK, I(-2)},
        {"int add wraps", 'i', I(INT64_MAX), u"add", u"(i)v", I(1), XU_OK, I(kMin)},
        {"smallest / -1 stays", 'i', I(kMin), u"divide", u"(i)v", I(-1), XU_OK, I(kMin)},
        {"double / double", 'd', D(7), u"divide", u"(d)v", D(2), XU_OK, D(3.5)},
        {"double / 0 is IEEE", 'd', D(1), u"divide", u"(i)v", I(0), XU_OK,
         D(std::numeric_limits<double>::infinity())},
        {"int / 0 refused", 'i', I(5), u"divide", u"(i)v", I(0), XU_ARGERROR, I(5)},
        {"unsigned / 0 refused", 'u', U(5), u"divide", u"(u)v", U(0), XU_ARGERROR, U(5)},
        {"int / 0.4 (truncates to 0) refused", 'i', I(5), u"divide", u"(d)v", D(0.4), XU_ARGERROR,
         I(5)},
        {"huge double into int saturates", 'i', I(0), u"add", u"(d)v", D(1e300), XU_OK,
         I(INT64_MAX)},
        {"negative double into unsigned is 0", 'u', U(3), u"add", u"(d)v", D(-7.5), XU_OK, U(3)},
        {"boolean Number refused", 'b', B(1), u"add", u"(i)v", I(1), XU_ARGERROR, B(1)},
    };
    for (const ArithmeticCase &c : cases) {
        SCOPED_TRACE(c.what);
        XUScriptObject *n = make(c.letter, c.start);
        EXPECT_EQ(call(n, c.method, c.signature, {c.argument}), c.status);
        // The letter has to survive the call, even when the argument was a double and the Number
        // an int.
        EXPECT_EQ(number(n)->signature, c.letter);
        // Doubles are compared by value, which also works for infinity. The other letters go
        // through the unsigned member, where equal bits mean equal values for signed numbers too.
        if (c.letter == 'd') {
            EXPECT_EQ(number(n)->value.doubleValue, c.expected.doubleValue);
        } else {
            EXPECT_EQ(number(n)->value.uintValue, c.expected.uintValue);
        }
    }
}

// With an object argument the letter comes from the Number passed in, not from the signature. The
// value runs 10 * 2 = 20, then 20 - 5 = 15, and has to stay 15 through the refusals that follow.
TEST_F(NumberTest, ArithmeticWithANumberArgument)
{
    XUScriptObject *n = value('i', I(10));
    const char16_t *sig = u"(lxuscript.lang.Number;)v";
    EXPECT_EQ(call(n, u"multiply", sig, {O(value('d', D(2.5)))}), XU_OK);
    EXPECT_EQ(number(n)->value.intValue, 20); /* 2.5 became 2 */
    EXPECT_EQ(call(n, u"subtract", sig, {O(value('u', U(5)))}), XU_OK);
    EXPECT_EQ(number(n)->value.intValue, 15);
    EXPECT_EQ(call(n, u"divide", sig, {O(value('i', I(0)))}), XU_ARGERROR);
    EXPECT_EQ(call(n, u"add", sig, {O(nullptr)}), XU_ARGERROR);
    EXPECT_EQ(call(n, u"add", sig, {O(value('b', B(1)))}), XU_ARGERROR);
    /* A String is no Number, whatever the caller says. */
    EXPECT_EQ(call(n, u"add", sig, {O(string(u"12"))}), XU_ARGERROR);
    // One check covers the four refused calls above: zero divisor, NULL, boolean Number and
    // String.
    EXPECT_EQ(number(n)->value.intValue, 15);
}

// set replaces the letter together with the value, and the accessors convert from whatever letter
// is current. From -3.9, intValue truncates toward zero to -3 and unsignedValue clamps to 0.
TEST_F(NumberTest, SetAndAccessors)
{
    XUScriptObject *n = value('i', I(4));
    cVal r{};
    ASSERT_EQ(call(n, u"set", u"(d)v", {D(-3.9)}), XU_OK);
    ASSERT_EQ(call(n, u"signature", u"()c", {}, &r), XU_OK);
    EXPECT_EQ(r.charValue, u'd');
    ASSERT_EQ(call(n, u"intValue", u"()i", {}, &r), XU_OK);
    EXPECT_EQ(r.intValue, -3);
    ASSERT_EQ(call(n, u"unsignedValue", u"()u", {}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, 0u);
    EXPECT_EQ(call(n, u"booleanValue", u"()b", {}, &r), XU_ARGERROR);

    // 2^64-1 has no exact double. Both the converted value and the literal below round to 2^64, so
    // they compare equal. Reading the same 64 bits as signed gives -1.
    ASSERT_EQ(call(n, u"set", u"(u)v", {U(~0ULL)}), XU_OK);
    ASSERT_EQ(call(n, u"doubleValue", u"()d", {}, &r), XU_OK);
    EXPECT_EQ(r.doubleValue, 18446744073709551615.0);
    ASSERT_EQ(call(n, u"intValue", u"()i", {}, &r), XU_OK);
    EXPECT_EQ(r.intValue, -1);

    // NaN has no integer counterpart and a plain C++ cast of it is undefined, so the accessor has
    // to give a fixed answer, 0.
    ASSERT_EQ(call(n, u"set", u"(d)v", {D(std::nan(""))}), XU_OK);
    ASSERT_EQ(call(n, u"intValue", u"()i", {}, &r), XU_OK);
    EXPECT_EQ(r.intValue, 0);

    // Booleans and numbers do not convert into each other: once the letter is 'b', the numeric
    // accessors refuse instead of giving 1.
    ASSERT_EQ(call(n, u"set", u"(b)v", {B(1)}), XU_OK);
    ASSERT_EQ(call(n, u"boolValue", u"()b", {}, &r), XU_OK);
    EXPECT_EQ(r.boolValue, TRUE);
    EXPECT_EQ(call(n, u"intValue", u"()i", {}, &r), XU_ARGERROR);
    EXPECT_EQ(call(n, u"doubleValue", u"()d", {}, &r), XU_ARGERROR);
}

// One equals call, either with a plain value or with a Number built from argLetter and argument.
struct EqualsCase {
    const char *what;
    char letter;
    cVal mine;
    const char16_t *signature;
    char argLetter; /* 'N' with a Number of the next two fields */
    cVal argument;
    XUStatus status;
    // Looked at only when status is XU_OK; in the refused rows it is a filler.
    bool equal;
};

// The two kinds of argument follow different rules. A plain double 5.5 against int 5 compares as
// doubles and differs, but a Number holding 5.5 is first converted to the receiver's letter,
// becomes 5 and is equal. Turned round, int 5 becomes 5.0 and differs from 5.5.
TEST_F(NumberTest, EqualityAcrossLetters)
{
    // Mixing booleans with numbers fails with different statuses depending on the overload: a
    // plain boolean against an int is XU_ARGERROR, whereas a boolean Number against an int, or an
    // unsigned value against a boolean Number, is SCRIPT_CALL_BADCAST.
    const EqualsCase cases[] = {
        {"u 5 on i 5", 'i', I(5), u"(u)b", 'u', U(5), XU_OK, true},
        {"u on a boolean Number", 'b', B(1), u"(u)b", 'u', U(1), SCRIPT_CALL_BADCAST, false},
        {"d 5.5 on i 5 compares as double", 'i', I(5), u"(d)b", 'd', D(5.5), XU_OK, false},
        {"d 5 on i 5", 'i', I(5), u"(d)b", 'd', D(5), XU_OK, true},
        {"i -1 on d -1", 'd', D(-1), u"(i)b", 'i', I(-1), XU_OK, true},
        {"b on i", 'i', I(1), u"(b)b", 'b', B(1), XU_ARGERROR, false},
        {"b by low byte", 'b', B(2), u"(b)b", 'b', B(2), XU_OK, true},
        {"Number d 5.5 converted to i 5", 'i', I(5), u"(lxuscript.lang.Number;)b", 'd', D(5.5),
         XU_OK, true},
        {"Number i 5 converted to d", 'd', D(5.5), u"(lxuscript.lang.Number;)b", 'i', I(5), XU_OK,
         false},
        {"Number u max against i -1", 'i', I(-1), u"(lxuscript.lang.Number;)b", 'u', U(~0ULL),
         XU_OK, true},
        {"Number b against i", 'i', I(1), u"(lxuscript.lang.Number;)b", 'b', B(1),
         SCRIPT_CALL_BADCAST, false},
        {"Number NaN against NaN", 'd', D(std::nan("")), u"(lxuscript.lang.Number;)b", 'd',
         D(std::nan("")), XU_OK, false},
    };
    for (const EqualsCase &c : cases) {
        SCOPED_TRACE(c.what);
        XUScriptObject *n = make(c.letter, c.mine);
        // Character 0 is the opening parenthesis, so character 1 is the first parameter's type;
        // 'l' starts an object type.
        bool objectArgument = c.signature[1] == u'l';
        // make() is used for the argument as well, so that letter 'b' passes a Number and not a
        // Boolean, which the signature does not name.
        cVal arg = objectArgument ? O(make(c.argLetter, c.argument)) : c.argument;
        cVal r{};
        EXPECT_EQ(call(n, u"equals", c.signature, {arg}, &r), c.status);
        if (c.status == XU_OK) {
            EXPECT_EQ(r.boolValue, c.equal ? TRUE : FALSE);
        }
    }
    // The slot starts as true so that the FALSE below must have been written by the call. Unlike
    // add, equals accepts NULL and answers "not equal".
    cVal r = B(1);
    EXPECT_EQ(call(value('i', I(0)), u"equals", u"(lxuscript.lang.Number;)b", {O(nullptr)}, &r),
              XU_OK);
    EXPECT_EQ(r.boolValue, FALSE);
}

// Covers the ends of both 64-bit ranges and doubles such as 0.1, which must come out in short form
// and not with the digits of their binary approximation.
TEST_F(NumberTest, TextOfEveryLetter)
{
    const char16_t *sig = u"()lxuscript.lang.String;";
    EXPECT_EQ(callText(value('i', I(-42)), u"toString", sig), u"-42");
    EXPECT_EQ(callText(value('i', I(std::numeric_limits<int64_t>::min())), u"toString", sig),
              u"-9223372036854775808");
    EXPECT_EQ(callText(value('u', U(~0ULL)), u"toString", sig), u"18446744073709551615");
    EXPECT_EQ(callText(value('d', D(3.5)), u"toString", sig), u"3.5");
    EXPECT_EQ(callText(value('d', D(0.1)), u"toString", sig), u"0.1");
    /* Number's boolean text is "true" for 1 only; Boolean's for any non-zero byte. */
    EXPECT_EQ(callText(make('b', B(2)), u"toString", sig), u"false");
    EXPECT_EQ(callText(make('b', B(1)), u"toString", sig), u"true");
    EXPECT_EQ(callText(value('b', B(2)), u"toString", sig), u"true");
    EXPECT_EQ(staticText(u"Boolean", u"toString", u"(b)lxuscript.lang.String;", {B(0)}),
              u"false");

    // Hexadecimal text is upper case, without prefix or leading zeros. Negative values show their
    // 64-bit two's complement, so -16 becomes fifteen F digits and a 0.
    const char16_t *hex = u"()lxuscript.lang.String;";
    EXPECT_EQ(callText(value('i', I(255)), u"toHexString", hex), u"FF");
    EXPECT_EQ(callText(value('u', U(0)), u"toHexString", hex), u"0");
    EXPECT_EQ(callText(value('i', I(-1)), u"toHexString", hex), u"FFFFFFFFFFFFFFFF");
    // A failed callText yields the status as text, which lets a refusal be compared in the same
    // way as a result.
    EXPECT_EQ(callText(value('d', D(1)), u"toHexString", hex), statusText(XU_ARGERROR));
    EXPECT_EQ(staticText(u"Number", u"toHexString", u"(i)lxuscript.lang.String;", {I(-16)}),
              u"FFFFFFFFFFFFFFF0");
}

// The number of decimals rounds the text and the locale picks the decimal sign; a NULL locale
// gives the point.
TEST_F(NumberTest, DecimalsAndLocales)
{
    const char16_t *decimals = u"(i)lxuscript.lang.String;";
    const char16_t *localeDecimals = u"(lxuscript.lang.Locale;i)lxuscript.lang.String;";
    XUScriptObject *pi = value('d', D(3.14159));
    XUScriptObject *german = locale(u"de");
    EXPECT_EQ(callText(pi, u"toString", decimals, {I(2)}), u"3.14");
    // Zero decimals drops the fraction here. In the four-argument format the same 0 leaves the
    // number's own digits, as the Format test shows.
    EXPECT_EQ(callText(pi, u"toString", decimals, {I(0)}), u"3");
    EXPECT_EQ(callText(pi, u"toString", localeDecimals, {O(german), I(2)}), u"3,14");
    EXPECT_EQ(callText(pi, u"toString", localeDecimals, {O(nullptr), I(2)}), u"3.14");
    EXPECT_EQ(callText(value('d', D(2.5)), u"toString", u"(lxuscript.lang.Locale;)lxuscript.lang.String;",
                       {O(german)}),
              u"2,5");
    /* Integers ignore decimals and locale. */
    EXPECT_EQ(callText(value('i', I(1234)), u"toString", localeDecimals, {O(german), I(2)}), u"1234");
    // A negative count is refused and not taken as zero.
    EXPECT_EQ(callText(pi, u"toString", decimals, {I(-1)}), statusText(XU_ARGERROR));

    /* The static forms other classes call directly. */
    EXPECT_EQ(staticText(u"Number", u"toString", u"(du)lxuscript.lang.String;", {D(2.5), U(3)}),
              u"2.500");
    EXPECT_EQ(staticText(u"Number", u"toString",
                         u"(lxuscript.lang.Locale;du)lxuscript.lang.String;",
                         {O(german), D(2.5), U(1)}),
              u"2,5");
    EXPECT_EQ(staticText(u"Number", u"toString", u"(lxuscript.lang.Locale;d)lxuscript.lang.String;",
                         {O(nullptr), D(-0.25)}),
              u"-0.25");
    EXPECT_EQ(staticText(u"Number", u"toString", u"(i)lxuscript.lang.String;", {I(-7)}), u"-7");
    // Even with a locale an integer gets no grouping signs: the twenty digits come out unbroken.
    EXPECT_EQ(staticText(u"Number", u"toString", u"(lxuscript.lang.Locale;u)lxuscript.lang.String;",
                         {O(german), U(~0ULL)}),
              u"18446744073709551615");
}

// The arguments are the width, left alignment, zero filling and, in the longer form, the number of
// decimals. Width 6 gives "000042" with zero filling and "42" plus four blanks with left
// alignment.
TEST_F(NumberTest, Format)
{
    const char16_t *three = u"(ibb)lxuscript.lang.String;";
    const char16_t *four = u"(ibbi)lxuscript.lang.String;";
    XUScriptObject *answer = value('i', I(42));
    EXPECT_EQ(callText(answer, u"format", three, {I(6), B(FALSE), B(TRUE)}), u"000042");
    EXPECT_EQ(callText(answer, u"format", three, {I(6), B(TRUE), B(FALSE)}), u"42    ");
    // The width is a minimum: 0 adds nothing, whatever the two flags say.
    EXPECT_EQ(callText(answer, u"format", three, {I(0), B(TRUE), B(TRUE)}), u"42");
    /* 64-bit values keep every digit. */
    EXPECT_EQ(callText(value('i', I(-5000000000)), u"format", three, {I(12), B(FALSE), B(FALSE)}),
              u" -5000000000");
    // The value has twenty digits, so width 21 leaves room for exactly one blank.
    EXPECT_EQ(callText(value('u', U(~0ULL)), u"format", three, {I(21), B(FALSE), B(FALSE)}),
              u" 18446744073709551615");

    XUScriptObject *pi = value('d', D(3.14159));
    EXPECT_EQ(callText(pi, u"format", four, {I(0), B(FALSE), B(FALSE), I(2)}), u"3.14");
    // Zero decimals means "as the number is", not "no fraction".
    EXPECT_EQ(callText(pi, u"format", four, {I(0), B(FALSE), B(FALSE), I(0)}), u"3.14159");
    EXPECT_EQ(callText(pi, u"format", four, {I(8), B(FALSE), B(FALSE), I(2)}), u"    3.14");
    // Rounding comes before padding: 3.14159 becomes "3.142", five characters, and three blanks
    // fill it to eight.
    EXPECT_EQ(callText(pi, u"format", four, {I(8), B(TRUE), B(FALSE), I(3)}), u"3.142   ");
    // Without a decimals argument a padded double gets six decimals: "3.141590" is eight
    // characters, and two zeros in front make ten.
    EXPECT_EQ(callText(pi, u"format", three, {I(10), B(FALSE), B(TRUE)}), u"003.141590");

    EXPECT_EQ(callText(make('b', B(1)), u"format", three, {I(4), B(FALSE), B(FALSE)}),
              statusText(XU_ARGERROR));
    EXPECT_EQ(callText(pi, u"format", four, {I(8), B(FALSE), B(FALSE), I(-2)}),
              statusText(XU_ARGERROR));
    // A width far beyond what a text can hold has to come back as a status.
    EXPECT_EQ(callText(answer, u"format", three, {I(INT64_MAX), B(FALSE), B(FALSE)}),
              statusText(XU_ARGERROR));
}

// An int or double result has no way to say "none", so text that is no number raises an exception.
// The forms returning a Number, tested next, give NULL instead.
TEST_F(NumberTest, ParsingIntoValuesThrowsBadNumber)
{
    const char16_t *toInt = u"(lxuscript.lang.String;)i";
    cVal r{};
    // A blank before the digits is accepted.
    ASSERT_EQ(callStatic(u"Number", u"parseInt", toInt, {O(string(u" 42"))}, &r), XU_OK);
    EXPECT_EQ(r.intValue, 42);
    ASSERT_EQ(callStatic(u"Number", u"parseInt", toInt, {O(string(u"-17"))}, &r), XU_OK);
    EXPECT_EQ(r.intValue, -17);
    ASSERT_EQ(callStatic(u"Number", u"parseDouble", u"(lxuscript.lang.String;)d",
                         {O(string(u"2.5"))}, &r),
              XU_OK);
    EXPECT_EQ(r.doubleValue, 2.5);

    // Each row fails for its own reason: no digits, empty text, a value beyond 64 bits, a sign on
    // an unsigned number, and a letter before the digits.
    const struct {
        const char16_t *method, *signature, *text;
    } bad[] = {
        {u"parseInt", toInt, u"abc"},
        {u"parseInt", toInt, u""},
        {u"parseInt", toInt, u"99999999999999999999"},
        {u"parseUnsigned", u"(lxuscript.lang.String;)u", u"-5"},
        {u"parseDouble", u"(lxuscript.lang.String;)d", u"x1.5"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(xutest::narrow(std::u16string(b.text)));
        // An exception is already pending before each call, so the tag check proves that the new
        // one replaces it.
        scriptThrow(context, u"Earlier");
        EXPECT_EQ(callStatic(u"Number", b.method, b.signature, {O(string(b.text))}, &r),
                  SCRIPT_THROW);
        EXPECT_EQ(errorTag(), u"BadNumber");
    }
    // A NULL String is a wrong argument, not bad number text, so it gives a status and no
    // exception.
    EXPECT_EQ(callStatic(u"Number", u"parseInt", toInt, {O(nullptr)}, &r), XU_ARGERROR);
}

// Here unreadable text is a normal outcome: the call succeeds and hands back NULL.
TEST_F(NumberTest, ParsingIntoNumbers)
{
    const char16_t *toNumber = u"(lxuscript.lang.String;)lxuscript.lang.Number;";
    cVal r{};
    ASSERT_EQ(callStatic(u"Number", u"parseUnsigned", toNumber, {O(string(u"18446744073709551615"))},
                         &r),
              XU_OK);
    // Has to be fatal, since the next lines read through the pointer.
    ASSERT_NE(r.objectValue, nullptr);
    EXPECT_EQ(number(r.objectValue)->signature, 'u');
    EXPECT_EQ(number(r.objectValue)->value.uintValue, ~0ULL);
    // The result is on the autorelease list, so this test does not release it itself.
    EXPECT_TRUE(xuscOnAutoreleaseList(context, r.objectValue));

    // Starting from a non-null object shows that the call itself stores the NULL.
    r = O(string(u"not null"));
    ASSERT_EQ(callStatic(u"Number", u"parseInt", toNumber, {O(string(u"abc"))}, &r), XU_OK);
    EXPECT_EQ(r.objectValue, nullptr);
    EXPECT_EQ(callStatic(u"Number", u"parseDouble", toNumber, {O(nullptr)}, &r), XU_ARGERROR);

    // parseBoolean compares the whole text with "true", ignoring case. It strips no blanks, so "
    // true" is false, and other text is false too and never an error.
    const struct {
        const char16_t *text;
        bool truth;
    } truths[] = {{u"true", true}, {u"TRUE", true}, {u"True", true}, {u"yes", false},
                  {u" true", false}, {u"", false}};
    for (const auto &t : truths) {
        SCOPED_TRACE(xutest::narrow(std::u16string(t.text)));
        ASSERT_EQ(callStatic(u"Number", u"parseBoolean", u"(lxuscript.lang.String;)b",
                             {O(string(t.text))}, &r),
                  XU_OK);
        EXPECT_EQ(r.boolValue, t.truth ? TRUE : FALSE);
        ASSERT_EQ(callStatic(u"Number", u"parseBoolean", toNumber, {O(string(t.text))}, &r), XU_OK);
        // The boxed form is a Number with letter 'b', whereas Boolean.parseString returns a real
        // Boolean.
        EXPECT_EQ(number(r.objectValue)->signature, 'b');
        EXPECT_EQ(number(r.objectValue)->value.boolValue, t.truth ? TRUE : FALSE);
    }
    EXPECT_EQ(callStatic(u"Number", u"parseBoolean", u"(lxuscript.lang.String;)b", {O(nullptr)}, &r),
              XU_ARGERROR);
}

// parseString has three outcomes: true, false, or no object for text that is neither. It ignores
// blanks around the word, and a NULL String counts as "neither" instead of failing.
TEST_F(NumberTest, BooleanParseStringAndStatics)
{
    const char16_t *parse = u"(lxuscript.lang.String;)lxuscript.lang.Boolean;";
    const struct {
        const char16_t *text; /* nullptr: a NULL String */
        int truth;            /* -1: no Boolean */
    } cases[] = {{u"  TRUE \t", 1}, {u"False", 0}, {u"maybe", -1}, {u"", -1}, {nullptr, -1}};
    for (const auto &c : cases) {
        // A leftover object in the slot makes sure that "no Boolean" is really written as NULL.
        cVal r = O(string(u"stale"));
        ASSERT_EQ(callStatic(u"Boolean", u"parseString", parse,
                             {O(c.text != nullptr ? string(c.text) : nullptr)}, &r),
                  XU_OK);
        if (c.truth < 0) {
            EXPECT_EQ(r.objectValue, nullptr);
            continue;
        }
        ASSERT_NE(r.objectValue, nullptr);
        EXPECT_EQ(r.objectValue->classDefinition, langClass(XUSC_CLASS_BOOLEAN));
        cVal v{};
        ASSERT_EQ(call(r.objectValue, u"booleanValue", u"()b", {}, &v), XU_OK);
        EXPECT_EQ(v.boolValue, c.truth);
    }

    // The bytes are compared raw: 2 and 2 are equal, yet neither TRUE nor FALSE, so both questions
    // answer no.
    const struct {
        uint8_t a, b;
        bool andTrue, andFalse;
    } pairs[] = {{1, 1, true, false}, {0, 0, false, true}, {1, 0, false, false}, {2, 2, false, false}};
    for (const auto &p : pairs) {
        cVal r{};
        ASSERT_EQ(callStatic(u"Boolean", u"isEqualAndTrue", u"(bb)b", {B(p.a), B(p.b)}, &r), XU_OK);
        EXPECT_EQ(r.boolValue, p.andTrue ? TRUE : FALSE);
        ASSERT_EQ(callStatic(u"Boolean", u"isEqualAndFalse", u"(bb)b", {B(p.a), B(p.b)}, &r), XU_OK);
        EXPECT_EQ(r.boolValue, p.andFalse ? TRUE : FALSE);
    }
}

// The letter picks the class: 'b' gives a Boolean, the numeric letters a Number. The same U(1)
// serves for each row because only class, letter and ownership are checked, not the value.
TEST_F(NumberTest, NewValueObjectBoxesByLetter)
{
    const struct {
        char letter;
        int classIndex;
    } boxes[] = {{'i', XUSC_CLASS_NUMBER}, {'u', XUSC_CLASS_NUMBER}, {'d', XUSC_CLASS_NUMBER},
                 {'b', XUSC_CLASS_BOOLEAN}};
    for (const auto &b : boxes) {
        // Starts as a failure so that XU_OK must come from the call; the refused case below starts
        // at XU_OK for the same reason.
        XUStatus status = XU_FAILED;
        XUScriptObject *o = langPackage()->newValueObject(context, b.letter, U(1), FALSE, &status);
        ASSERT_EQ(status, XU_OK);
        EXPECT_EQ(o->classDefinition, langClass(b.classIndex));
        EXPECT_EQ(number(o)->signature, b.letter);
        // With FALSE as the fourth argument the object stays off the autorelease list, so the
        // caller has to release it, as the next line does.
        EXPECT_FALSE(xuscOnAutoreleaseList(context, o));
        releaseObject(context, o);
    }
    XUStatus status = XU_OK;
    EXPECT_EQ(langPackage()->newValueObject(context, 'c', U(65), TRUE, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
}

// The length goes in as the capacity and comes out as the text's length, so it has to be set again
// before each call.
TEST_F(NumberTest, ValueToTextNeverWritesPastTheCapacity)
{
    // Filled with a marker so that a stray write into the buffer shows.
    XUChar buffer[8];
    for (XUChar &c : buffer)
        c = u'#';
    size_t length = 3;
    EXPECT_EQ(valueToText(nullptr, I(-1234), 'i', buffer, &length), XU_TEXTTOOLONG);
    // On failure the length reports what is needed: "-1234" takes five characters.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[0], u'#');
    // The byte 2 reads as "false", five characters, and does not fit; "true" would have fitted in
    // four.
    length = 4;
    EXPECT_EQ(valueToText(nullptr, B(2), 'b', buffer, &length), XU_TEXTTOOLONG);
    length = 8;
    ASSERT_EQ(valueToText(nullptr, B(1), 'b', buffer, &length), XU_OK);
    EXPECT_EQ(std::u16string(buffer, length), u"true");
    length = 8;
    ASSERT_EQ(valueToText(nullptr, D(-2.25), 'd', buffer, &length), XU_OK);
    EXPECT_EQ(std::u16string(buffer, length), u"-2.25");
    length = 8;
    // An unknown letter gives an empty text and XU_OK here, while newValueObject refuses the same
    // letter.
    ASSERT_EQ(valueToText(nullptr, I(0), 'c', buffer, &length), XU_OK);
    EXPECT_EQ(length, 0u);
}

/* What a script does: calls through argument texts. */
TEST_F(NumberTest, CalledFromArgumentTexts)
{
    XUString name = view(u"n");
    XUString className = view(u"Number");
    XUStringHandle ext = strings();
    XUString *args = newStringArray(ext, context->pool, 1);
    // The text "7" is typed by its form: the Number built from it ends up with letter 'i', as
    // checked below.
    ext->stringCopyText(&args[0], u"7", 1, NLSCEI_UTF16);
    ASSERT_EQ(declareObjectVariable(context, &name, &className, args, 1, FALSE), XU_OK);
    // The argument array still belongs to the test after the call and is freed each time before a
    // new one is made.
    freeStringArray(args, 1);

    args = newStringArray(ext, context->pool, 1);
    ext->stringCopyText(&args[0], u"2.9", 3, NLSCEI_UTF16);
    XUString method = view(u"n.add");
    cVal r{};
    // "2.9" is read as a double and truncated by the int Number: 7 + 2 = 9.
    ASSERT_EQ(callMethod(context, &method, args, 1, 'v', nullptr, &r), XU_OK);
    freeStringArray(args, 1);
    XUStatus status = XU_OK;
    XUScriptObject *n = getObjectVariable(context, &name, &status);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(number(n)->signature, 'i');
    EXPECT_EQ(number(n)->value.intValue, 9);

    XUString toString = view(u"Number.toString");
    args = newStringArray(ext, context->pool, 2);
    ext->stringCopyText(&args[0], u"2.5", 3, NLSCEI_UTF16);
    // The U suffix makes the argument unsigned, which leads to the (du) form, where 3 is the
    // number of decimals.
    ext->stringCopyText(&args[1], u"3U", 2, NLSCEI_UTF16);
    XUString stringClass = view(u"xuscript.lang.String");
    ASSERT_EQ(callMethod(context, &toString, args, 2, 'l', &stringClass, &r), XU_OK);
    freeStringArray(args, 2);
    EXPECT_EQ(textOf(r.objectValue), u"2.500");
}

} // namespace

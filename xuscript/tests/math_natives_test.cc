/*
 * math_natives_test.cc - the Math class's native rows through the engine's
 * static call: results by bit pattern, the exceptions raised through the
 * host and the Dictionary results; and Math as templates use it.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using classtest::B;
using classtest::D;
using classtest::I;
using classtest::U;

// Copies the bytes instead of casting a pointer, which would break the aliasing rules. Comparing
// bits tells -0.0 from 0.0 and one NaN from another, which == on doubles can't do.
uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double fromBits(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// The missing value is itself a NaN, so it is unequal even to itself under ==; tests recognise it
// by its bits.
const double kMissing = fromBits(0xffffd10000000000ULL);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kAnyNaN = 0x7ff8000000000123ULL; /* expected bits: any NaN that is not missing */

struct Raised {
    uint32_t code = 0;
    std::vector<uint64_t> args;
};

// Copies the arguments into the Raised given as ctx, so the test can inspect them after the call.
// It simply returns, which lets the raising function carry on and produce a result.
void recordRaise(uint32_t code, uint32_t, uint32_t argc, const uint64_t *args, void *ctx)
{
    auto *raised = static_cast<Raised *>(ctx);
    raised->code = code;
    raised->args.assign(args, args + argc);
}

class MathNativesTest : public classtest::ClassesTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the handler is installed through h.
        ClassesTest::SetUp();
        h->hostServices->hostSetRaiseHandler(recordRaise, &raised);
    }
    void TearDown() override
    {
        // The handler is removed before the base fixture is torn down, so the host no longer holds
        // the address of raised when this object goes away.
        h->hostServices->hostSetRaiseHandler(nullptr, nullptr);
        ClassesTest::TearDown();
    }

    XUStatus math(const char16_t *name, const char16_t *signature, std::vector<cVal> args,
                  cVal *result)
    {
        // Clears the record before each call, so a code of 0 afterwards means that this call
        // raised nothing. The object stays in place, which keeps the address given to the host
        // valid.
        raised = Raised{};
        return callStatic(u"Math", name, signature, std::move(args), result);
    }

    /* A Number entry of a Dictionary result. */
    cVal entry(XUScriptObject *dictionary, const char16_t *key, char letter)
    {
        XUScriptObject *value = nullptr;
        EXPECT_TRUE(langPackage()->dictionaryGetObject(dictionary, key, -1, &value))
            << xutest::narrow(key);
        // A missing key has already failed the expectation above; the empty cell lets the test go
        // on without dereferencing null.
        if (value == nullptr)
            return cVal{};
        // The letter is the Number's type, 'i' for an integer and 'd' for a double, so a right
        // value stored under the wrong type fails too.
        EXPECT_EQ(number(value)->signature, letter);
        return number(value)->value;
    }

    Raised raised;
};

struct Case {
    const char16_t *name;
    const char16_t *signature;
    std::vector<cVal> args;
    uint64_t bits; /* the result cell; kAnyNaN for a NaN that is not missing */
};

// Runs each row through the static call and compares the result cell exactly. Arguments built with
// U() where the signature says d pass raw bits, which allows inputs such as the smallest
// subnormal, U(1).
TEST_F(MathNativesTest, ResultsByBitPattern)
{
    const double pi = 3.141592653589793;
    // Some rows fix unusual results. xuMantissa(0.0) is 2^52, as the implied leading bit is added
    // even for zero. xuSetExpon(-1.5, -1023) leaves the exponent field 0 and keeps sign and
    // fraction, 0x8008000000000000. xuldexp takes the low 32 bits of its exponent: 4294967297 is
    // 2^32 + 1, so 1.0 becomes 2.0. xumax and xumin give the second argument when either is NaN,
    // so the order matters. xuabs clears the sign bit of the missing value, turning 0xffffd1...
    // into 0x7fffd1..., which isMissing no longer accepts.
    const Case cases[] = {
        {u"xusqrt", u"(d)d", {D(-1.0)}, kAnyNaN},
        {u"xusqrt", u"(d)d", {D(16.0)}, bitsOf(4.0)},
        {u"isMissing", u"(d)b", {U(0xffff000000000001ULL)}, TRUE},
        {u"isMissing", u"(d)b", {U(0x7fffd10000000000ULL)}, FALSE},
        {u"xuMissing", u"()d", {}, 0xffffd10000000000ULL},
        {u"xuMantissaHighBits", u"(d)i", {D(1.0)}, 1048576},
        {u"xuMantissaLowBits", u"(d)i", {D(1.0)}, 0},
        {u"xuMantissaLowBits", u"(d)i", {U(0x3ff00000ffffffffULL)}, 0xffffffffULL},
        {u"xuMantissa", u"(d)i", {D(0.0)}, 4503599627370496ULL},
        {u"xuSetExpon", u"(di)d", {D(1.0), I(1024)}, bitsOf(kInf)},
        {u"xuSetExpon", u"(di)d", {D(1.5), I(1)}, bitsOf(3.0)},
        {u"xuSetExpon", u"(di)d", {D(-1.5), I(-1023)}, 0x8008000000000000ULL},
        {u"xuexpon", u"(d)i", {D(0.75)}, static_cast<uint64_t>(-1)},
        {u"xuexpon", u"(d)i", {U(1)}, static_cast<uint64_t>(-1023)},
        {u"xuexpon", u"(d)i", {D(kMissing)}, 1024},
        {u"xupow", u"(dd)d", {D(0.0), D(-1.0)}, bitsOf(0.0)},
        {u"xupow", u"(dd)d", {D(0.0), D(0.0)}, bitsOf(1.0)},
        {u"xupow", u"(ii)i", {I(2), I(63)}, 0x8000000000000000ULL},
        {u"xupow", u"(ii)i", {I(-3), I(3)}, static_cast<uint64_t>(-27)},
        {u"xupow", u"(uu)u", {U(2), U(63)}, 0x8000000000000000ULL},
        {u"xupow", u"(uu)u", {U(2), U(64)}, 0},
        {u"xuabs", u"(i)i", {I(INT64_MIN)}, 0x8000000000000000ULL},
        {u"xuabs", u"(i)i", {I(-5)}, 5},
        {u"xuabs", u"(d)d", {D(kMissing)}, 0x7fffd10000000000ULL},
        {u"xusign", u"(d)b", {D(kMissing)}, TRUE},
        {u"xusign", u"(d)b", {D(-0.0)}, TRUE},
        {u"xusign", u"(d)b", {D(2.0)}, FALSE},
        {u"xutanh", u"(d)d", {D(-0.0)}, 0},
        {u"xutanh", u"(d)d", {D(30.0)}, bitsOf(1.0)},
        {u"xutanh", u"(d)d", {D(-30.0)}, bitsOf(-1.0)},
        {u"xutanh", u"(d)d", {D(1e-12)}, bitsOf(1e-12)},
        {u"xutanh", u"(d)d", {D(kMissing)}, 0x7fffd10000000000ULL},
        {u"xuacos", u"(d)d", {D(-1.0)}, bitsOf(pi)},
        {u"xuacos", u"(d)d", {D(1.0)}, bitsOf(0.0)},
        {u"xuacos", u"(d)d", {D(0.0)}, bitsOf(pi / 2)},
        {u"xuacos", u"(d)d", {D(kMissing)}, 0x7fffd10000000000ULL},
        {u"xuasin", u"(d)d", {D(1.0000001)}, 0xffffd10000000000ULL},
        {u"xuasin", u"(d)d", {D(kNaN)}, 0xffffd10000000000ULL},
        {u"xuasin", u"(d)d", {D(1.0)}, bitsOf(pi / 2)},
        {u"xulog2", u"(d)d", {D(8.0)}, bitsOf(3.0)},
        {u"xulog2", u"(d)d", {D(0.25)}, bitsOf(-2.0)},
        {u"xulog2", u"(d)d", {D(10.0)}, bitsOf(std::log(10.0) * 1.4426950408889634)},
        {u"xuldexp", u"(di)d", {D(1.0), I(4294967297LL)}, bitsOf(2.0)},
        {u"xumax", u"(dd)d", {D(kNaN), D(1.0)}, bitsOf(1.0)},
        {u"xumax", u"(dd)d", {D(1.0), D(kNaN)}, kAnyNaN},
        {u"xumin", u"(dd)d", {D(kNaN), D(1.0)}, bitsOf(1.0)},
        {u"xumin", u"(dd)d", {D(1.0), D(kNaN)}, kAnyNaN},
        {u"xumax", u"(ii)i", {I(-1), I(-2)}, static_cast<uint64_t>(-1)},
        {u"xumax", u"(uu)u", {U(~0ULL), U(1)}, ~0ULL},
        {u"xumin", u"(uu)u", {U(~0ULL), U(1)}, 1},
        {u"xuInfinity", u"(d)b", {D(-kInf)}, TRUE},
        {u"xuInfinity", u"(d)b", {D(kNaN)}, FALSE},
        {u"xuexp", u"(d)d", {D(0.0)}, bitsOf(1.0)},
        {u"xuatan2", u"(dd)d", {D(1.0), D(-1.0)}, bitsOf(std::atan2(1.0, -1.0))},
        {u"xufmod", u"(dd)d", {D(7.5), D(2.0)}, bitsOf(1.5)},
        {u"xuceil", u"(d)d", {D(-1.5)}, bitsOf(-1.0)},
    };
    for (const Case &c : cases) {
        cVal result{};
        std::string what = xutest::narrow(c.name) + " " + xutest::narrow(c.signature);
        ASSERT_EQ(math(c.name, c.signature, c.args, &result), XU_OK) << what;
        // A NaN's payload isn't fixed, so such rows ask for a NaN whose top 16 bits differ from
        // the missing value's 0xffff. Rows that expect an exact NaN give its bits instead and
        // reach the last branch.
        if (c.bits == kAnyNaN)
            EXPECT_TRUE(std::isnan(result.doubleValue) && (result.uintValue >> 48) != 0xffff)
                << what;
        else if (c.signature[std::char_traits<char16_t>::length(c.signature) - 1] == u'b')
            EXPECT_EQ(result.boolValue, c.bits) << what;
        else
            EXPECT_EQ(result.uintValue, c.bits) << what << " gave 0x" << std::hex << result.uintValue;
        /* Nothing of this table raises through the host. */
        EXPECT_EQ(raised.code, 0u) << what;
    }

    // arccos(0.5) is pi/3 and arccos(-0.5) is 2 pi/3. The tolerances allow an error of one unit in
    // the last place: about 2.2e-16 for values between 1 and 2, and 4.4e-16 between 2 and 4.
    const double third = 1.0471975511965979;
    cVal result{};
    ASSERT_EQ(math(u"xuacos", u"(d)d", {D(0.5)}, &result), XU_OK);
    EXPECT_NEAR(result.doubleValue, third, 4e-16);
    ASSERT_EQ(math(u"xuacos", u"(d)d", {D(-0.5)}, &result), XU_OK);
    EXPECT_NEAR(result.doubleValue, 2 * third, 8e-16);
}

TEST_F(MathNativesTest, ErrorsRaiseThroughTheHostAndResume)
{
    // Starting from 5.0 shows that the 0.0 checked below was written by the call and isn't a
    // leftover.
    cVal result = D(5.0);
    ASSERT_EQ(math(u"xuacos", u"(d)d", {D(1.5)}, &result), XU_OK);
    // 1.5 is outside the domain of arccos: the host hears of it with one argument, and once the
    // handler returns the call still ends with XU_OK and a result of 0.0.
    EXPECT_EQ(raised.code, 0xc0000090u);
    EXPECT_EQ(raised.args, std::vector<uint64_t>{0x444f4df1u});
    EXPECT_EQ(bitsOf(result.doubleValue), bitsOf(0.0));

    // A NaN input isn't a domain error: it comes back as NaN and raises nothing.
    ASSERT_EQ(math(u"xuacos", u"(d)d", {D(kNaN)}, &result), XU_OK);
    EXPECT_TRUE(std::isnan(result.doubleValue));
    EXPECT_EQ(raised.code, 0u);

    /* asin reports through the overflow flag only. */
    ASSERT_EQ(math(u"xuasin", u"(d)d", {D(2.0)}, &result), XU_OK);
    EXPECT_EQ(raised.code, 0u);
    EXPECT_EQ(result.uintValue, 0xffffd10000000000ULL);

    /* mathPow's overflow, continued: the largest double. */
    ASSERT_EQ(math(u"xupow", u"(dd)d", {D(10.0), D(3e9)}, &result), XU_OK);
    EXPECT_EQ(raised.code, 0xc0000091u);
    // 10 to the power 3e9 is far beyond the range of a double; the result after the raise is the
    // largest finite value, not infinity.
    EXPECT_EQ(result.doubleValue, std::numeric_limits<double>::max());

    /* A zero's exponent fails and leaves the cell as it was. */
    result = I(77);
    EXPECT_EQ(math(u"xuexpon", u"(d)i", {D(-0.0)}, &result), XU_ARGERROR);
    EXPECT_EQ(result.intValue, 77);
}

TEST_F(MathNativesTest, DictionaryResults)
{
    struct DivCase {
        XUScriptInteger dividend, divisor, quotient, remainder;
    };
    // Division truncates toward zero and the remainder takes the dividend's sign: -7 = -3 * 2 - 1
    // and 7 = -3 * -2 + 1. Flooring would give -4 and 1 for the first pair.
    for (const DivCase &c : {DivCase{-7, 2, -3, -1}, DivCase{7, -2, -3, 1},
                             DivCase{INT64_MIN, 1, INT64_MIN, 0}}) {
        cVal result{};
        ASSERT_EQ(math(u"xudiv", u"(ii)lxuscript.lang.Dictionary;", {I(c.dividend), I(c.divisor)},
                       &result),
                  XU_OK);
        EXPECT_EQ(entry(result.objectValue, u"quotient", 'i').intValue, c.quotient);
        EXPECT_EQ(entry(result.objectValue, u"remainder", 'i').intValue, c.remainder);
    }
    /* No quotient exists or fits: refused, the host lives on. */
    for (auto [dividend, divisor] : {std::pair<XUScriptInteger, XUScriptInteger>{1, 0},
                                     {INT64_MIN, -1}}) {
        cVal result{};
        EXPECT_EQ(math(u"xudiv", u"(ii)lxuscript.lang.Dictionary;", {I(dividend), I(divisor)},
                       &result),
                  XU_ARGERROR);
        EXPECT_EQ(result.objectValue, nullptr);
    }

    cVal result{};
    // 12 = 0.75 * 2^4, with the mantissa's magnitude at least 0.5 and below 1.
    ASSERT_EQ(math(u"xufrexp", u"(d)lxuscript.lang.Dictionary;", {D(12.0)}, &result), XU_OK);
    EXPECT_EQ(entry(result.objectValue, u"mantissa", 'd').doubleValue, 0.75);
    EXPECT_EQ(entry(result.objectValue, u"exponent", 'i').intValue, 4);
    // Both parts keep the sign of the input: -3.25 = -3.0 + -0.25.
    ASSERT_EQ(math(u"xumodf", u"(d)lxuscript.lang.Dictionary;", {D(-3.25)}, &result), XU_OK);
    EXPECT_EQ(entry(result.objectValue, u"fraction", 'd').doubleValue, -0.25);
    EXPECT_EQ(entry(result.objectValue, u"integer", 'd').doubleValue, -3.0);
}

// Pins the size and order of the static table. Inserting a row before index 40 or 120 moves the
// names checked here, so the count and the positions have to be updated together.
TEST_F(MathNativesTest, ClassRecordHasTheRowsOfTheLanguage)
{
    // This local hides the fixture's math() helper for the rest of the test.
    XUScriptClass *math = langClass(XUSC_CLASS_MATH);
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(std::u16string(math->name), u"Math");
    EXPECT_EQ(math->staticFunctionCount, 121);
    EXPECT_EQ(math->methodCount, 0);
    EXPECT_EQ(math->instanceSize, 0);
    EXPECT_EQ(std::u16string(math->staticFunctions[40].name), u"coalesce");
    EXPECT_EQ(std::u16string(math->staticFunctions[120].name), u"xuMissing");
}

using Template = xusctest::TemplateCase;

class MathTemplateTest : public xusctest::InterpTest {};

TEST_F(MathTemplateTest, MathInTemplates)
{
    // These go through script source rather than a direct static call. The quotient and remainder
    // are read from the Dictionary straight into int variables. A zero divisor ends the run with
    // XU_ARGERROR before "never" is written, whereas the refused factorial argument is an
    // exception that the script's own catch prints.
    const Template cases[] = {
        {"a power", u"<% double r = Math.xupow(2.0, 10.0) %><% = r %>", XU_OK, u"1024", nullptr},
        {"a division's parts",
         u"<% declare Dictionary d = Math.xudiv(-7, 2) %><% int q = d.getValue(\"quotient\") %>"
         u"<% int r = d.getValue(\"remainder\") %><% = q %> <% = r %>",
         XU_OK, u"-3 -1", nullptr},
        {"division by zero fails the statement",
         u"<% declare Dictionary d = Math.xudiv(1, 0) %>never", XU_ARGERROR, u"", nullptr},
        {"the library's factorial", u"<% double f = Math.factorial(5.0) %><% = f %>", XU_OK,
         u"120", nullptr},
        {"a refused argument is an exception the script catches",
         u"<% double f %><% try %><% f = Math.factorial(-1.0) %><% catch e %><% = e %>"
         u"<% endtry %>",
         XU_OK, u"Argument 1 is illegal.", nullptr},
    };
    for (const Template &c : cases)
        xusctest::expectRun(run(c.source), c);
}

} // namespace

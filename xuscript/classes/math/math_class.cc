/*
 * math_class.cc - the Math class of xuscript.lang: 121 static rows, the
 * native ones computed here (platform math library, the base library's
 * mathExp and mathPow, the engine's own routines, and bit fields of the
 * IEEE-754 pattern) and the rest served by the function library through
 * the bridge.
 *
 * Doubles are read as 64-bit patterns by the bit-field rows: sign bit 63,
 * exponent bits 52-62 (bias 1023), fraction bits 0-51; the high word is
 * bits 32-63. No native tests for the missing value but isMissing: it
 * reaches the platform functions as an ordinary NaN.
 */
#include "../lang/lang_util.h"
#include "gvmath.h"
#include "math_bridge.h"
#include "math_routines.h"

#include <cmath>
#include <cstring>

namespace {

using xusclang::languageOf;
using xusclang::setBoolean;

// Copying the bytes keeps the pattern exact, so the sign of zero and the payload of a NaN survive;
// a pointer cast would break the aliasing rules. 1.0 gives 0x3ff0000000000000.
uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The inverse of bitsOf, for rows that edit a pattern and need it back as a number, such as
// setExponent and absDouble.
double fromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// For 1.5, whose pattern is 0x3ff8000000000000, the high word is 0x3ff80000 and the low word is 0.
uint32_t highWord(double value) { return static_cast<uint32_t>(bitsOf(value) >> 32); }
uint32_t lowWord(double value) { return static_cast<uint32_t>(bitsOf(value)); }

// Bodies call this before they touch args, so a null array is refused whatever count comes with
// it. Surplus arguments pass and are ignored.
bool enough(cVal *args, int numargs, int wanted) { return wanted == 0 || (args != nullptr && numargs >= wanted); }

/* ------------------------------------------------ row body templates */

using DoubleFunction = double (*)(double);
using DoublePair = double (*)(double, double);

// The function is a template argument, not a runtime one, so each instance has the plain signature
// a table row needs and no extra data has to travel with the row.
template <DoubleFunction f>
XUStatus unary(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // A mathematical failure does not become a status: a square root of -1 stores a NaN and the
    // row still answers XU_OK. XU_ARGERROR is kept for absent arguments, and the result cell is
    // then untouched.
    result->doubleValue = f(args[0].doubleValue);
    return XU_OK;
}

// The two cells reach f in script order, which matters for the functions that are not symmetric,
// such as pAtan2 and pFmod.
template <DoublePair f>
XUStatus binary(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    result->doubleValue = f(args[0].doubleValue, args[1].doubleValue);
    return XU_OK;
}

/* The platform functions by value (some have overloads). */
double pSin(double x) { return std::sin(x); }
double pSinh(double x) { return std::sinh(x); }
double pCos(double x) { return std::cos(x); }
double pCosh(double x) { return std::cosh(x); }
double pTan(double x) { return std::tan(x); }
double pAtan(double x) { return std::atan(x); }
// The script's first argument is the ordinate: (1, 0) gives pi/2 and (0, 1) gives 0.
double pAtan2(double y, double x) { return std::atan2(y, x); }
double pLog(double x) { return std::log(x); }
double pLog10(double x) { return std::log10(x); }
double pSqrt(double x) { return std::sqrt(x); }
double pCeil(double x) { return std::ceil(x); }
double pFloor(double x) { return std::floor(x); }
// The result takes the sign of x: (-7, 3) gives -1. A zero y gives NaN. The mod and modz rows do
// not come here; they go to the function library.
double pFmod(double x, double y) { return std::fmod(x, y); }
/* The first when it is greater (less), else the second: NaN anywhere
 * keeps the second. */
double maxDouble(double a, double b) { return a > b ? a : b; }
// (NaN, 2) gives 2 because the comparison fails, while (2, NaN) gives NaN. Swapping the operands
// or turning the comparison round would change those answers.
double minDouble(double a, double b) { return a < b ? a : b; }
// Only bit 63 is cleared, so -0.0 becomes 0.0 and a NaN stays a NaN. A pattern that isMissing
// accepts begins with 0xffff and leaves here beginning with 0x7fff, which isMissing does not
// accept.
double absDouble(double x) { return fromBits(bitsOf(x) & 0x7fffffffffffffffULL); }

/* ----------------------------------------------------------- integers */

/* mathPow on the doubles, cut toward zero; NaN or beyond the signed range
 * gives INT64_MIN. */
XUStatus powInt(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    // Integers beyond 2^53 are rounded by the conversion to double, so the power of such a base is
    // that of the nearest double.
    double d = mathPow(static_cast<double>(args[0].intValue), static_cast<double>(args[1].intValue));
    // The upper bound is exclusive because 2^63 is a double but INT64_MAX is not. The range is
    // tested before the cast, since converting a double that does not fit is undefined. A NaN
    // fails both comparisons and lands on INT64_MIN; a power of 0.5 is cut to 0.
    result->intValue = d >= -9223372036854775808.0 && d < 9223372036854775808.0
                           ? static_cast<XUScriptInteger>(d)
                           : INT64_MIN;
    return XU_OK;
}

/* mathPow on the unsigned values; 2^64 and beyond give 0, NaN 2^63. */
XUStatus powUnsigned(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    double d = mathPow(static_cast<double>(args[0].uintValue), static_cast<double>(args[1].uintValue));
    // NaN has to be picked out first: it would fail both later comparisons and come out as 0
    // instead of 2^63. The cast at the end then sees only values above 0 and below 2^64, which it
    // can represent.
    if (std::isnan(d))
        result->uintValue = 9223372036854775808ULL;
    else if (d >= 18446744073709551616.0)
        result->uintValue = 0;
    else
        result->uintValue = d > 0 ? static_cast<XUScriptUnsigned>(d) : 0;
    return XU_OK;
}

// One body serves both the xumax and the xumin row, chosen at compile time. The comparison stays
// in integers because doubles would merge neighbours: 9007199254740993 and 9007199254740992 become
// the same double.
template <bool larger>
XUStatus extremeInt(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    XUScriptInteger a = args[0].intValue, b = args[1].intValue;
    result->intValue = larger ? (a > b ? a : b) : (a < b ? a : b);
    return XU_OK;
}

// The signed body cannot stand in for this one: a cell of all one bits is -1 there, the smaller
// against 1, but 2^64 - 1 here, the larger.
template <bool larger>
XUStatus extremeUnsigned(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    XUScriptUnsigned a = args[0].uintValue, b = args[1].uintValue;
    result->uintValue = larger ? (a > b ? a : b) : (a < b ? a : b);
    return XU_OK;
}

/* Two's complement: INT64_MIN is its own absolute value. */
XUStatus absInt(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // The same cell is read as unsigned so that the negation wraps modulo 2^64; negating INT64_MIN
    // as a signed value would overflow, which is undefined. For -5 the pattern is 2^64 - 5, and 0
    // minus that gives 5.
    XUScriptUnsigned bits = args[0].uintValue;
    result->uintValue = args[0].intValue < 0 ? 0 - bits : bits;
    return XU_OK;
}

XUStatus ldexpNative(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    // Only the low 32 bits of the script's integer count, read as signed: 4294967296 acts as 0 and
    // leaves the number unchanged, and 4294967295 acts as -1 and halves it.
    auto n = static_cast<int32_t>(static_cast<uint32_t>(args[1].uintValue));
    result->doubleValue = std::ldexp(args[0].doubleValue, n);
    return XU_OK;
}

/* --------------------------------------------------------- bit fields */

XUStatus signNative(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // The bit is tested instead of comparing with zero, so -0.0 and a NaN with its sign bit set
    // also answer true.
    setBoolean(result, (bitsOf(args[0].doubleValue) >> 63) != 0);
    return XU_OK;
}

XUStatus exponent(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    // Zero has no power of two to report, so it is refused as a bad argument. The comparison holds
    // for -0.0 as well.
    if (!enough(args, numargs, 1) || args[0].doubleValue == 0.0)
        return XU_ARGERROR;
    // For 8.0 the high word is 0x40200000, the field 1026 and the answer 3. The field is made
    // signed before the bias is taken off, so that 0.25 can give 1021 - 1023 = -2. Infinity and
    // NaN give 1024, subnormal numbers -1023.
    result->intValue = static_cast<XUScriptInteger>((highWord(args[0].doubleValue) & 0x7ff00000u) >> 20) - 1023;
    return XU_OK;
}

/* The exponent field becomes (n + 1023) mod 2048; sign and fraction stay. */
XUStatus setExponent(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    // Unsigned addition makes negative exponents work: -1 is 2^64 - 1 here, and adding 1023 wraps
    // round to 1022. With 3.0 that field turns 1.5 * 2 into 1.5 * 0.5 = 0.75. An exponent of 1024
    // gives the field 2047, which belongs to infinity and NaN.
    uint64_t field = (args[1].uintValue + 1023u) & 0x7ffu;
    // The mask keeps the sign and the upper 20 fraction bits of the old high word. The sum is held
    // in 64 bits so that the shift by 32 in the next step loses nothing.
    uint64_t high = (field << 20) | (highWord(args[0].doubleValue) & 0x800fffffu);
    result->doubleValue = fromBits((high << 32) | lowWord(args[0].doubleValue));
    return XU_OK;
}

XUStatus mantissa(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // Bit 52 is the leading one that normal numbers leave out of their pattern, so 1.0 gives 2^52
    // and 1.5 gives 6755399441055744. The bit is set without a look at the exponent field, so 0.0
    // gives 2^52 too.
    result->uintValue = (bitsOf(args[0].doubleValue) & 0x000fffffffffffffULL) | 0x0010000000000000ULL;
    return XU_OK;
}

XUStatus mantissaHigh(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // The leading one sits at bit 20 of this half: 1.5 gives 0x80000 + 0x100000 = 0x180000. This
    // value times 2^32 plus the one from mantissaLow equals the one from mantissa.
    result->intValue = (highWord(args[0].doubleValue) & 0x000fffffu) + 0x00100000;
    return XU_OK;
}

XUStatus mantissaLow(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // The 32 bits widen without a sign, so the script's integer runs from 0 to 4294967295 and is
    // never negative.
    result->uintValue = lowWord(args[0].doubleValue);
    return XU_OK;
}

XUStatus infinity(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    uint32_t high = highWord(args[0].doubleValue);
    // A NaN has the same full exponent field but a fraction other than zero, hence the test of
    // both fraction halves. The masks leave the sign out, so negative infinity answers true as
    // well.
    setBoolean(result, lowWord(args[0].doubleValue) == 0 && (high & 0x000fffffu) == 0 &&
                           (high & 0x7ff00000u) == 0x7ff00000u);
    return XU_OK;
}

XUStatus isMissing(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // Only the top 16 bits decide; the low 48 may hold anything. A usual quiet NaN starts with
    // 0x7ff8 and so answers false.
    setBoolean(result, (bitsOf(args[0].doubleValue) >> 48) == 0xffff);
    return XU_OK;
}

XUStatus missingValue(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *result)
{
    // Stored through the integer member so that the pattern arrives bit for bit, with no
    // floating-point move in between.
    result->uintValue = XU_MISSING_BITS;
    return XU_OK;
}

/* --------------------------------------------------- Dictionary pairs */

struct Pair {
    // The callers pass string literals, so the pointer stays valid without a copy.
    const XUChar *key;
    // Has to name the member of value that was filled: C_DOUBLE goes with doubleCell, C_INTEGER
    // with integerCell.
    char letter;
    cVal value;
};

/* A Dictionary of two Numbers, autoreleased, in the result cell from the
 * start: a failure leaves what was stored so far. */
XUStatus pairResult(XUScriptContext *context, const Pair (&pair)[2], cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *dictionary = lang->newDictionary(context, &status);
    // Stored before the null test, so when no Dictionary could be made the result cell holds null
    // and not an old value.
    result->objectValue = dictionary;
    if (dictionary == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // From here on the early returns need no cleanup for the Dictionary, because its release is
    // already arranged.
    lang->autorelObject(context, dictionary);
    for (const Pair &p : pair) {
        // A null object can come back while status still reads XU_OK; the next step then reports
        // XU_NOMEM so that the failure is not lost.
        XUScriptObject *number = lang->newValueObject(context, p.letter, p.value, FALSE, &status);
        if (number == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        status = lang->dictionarySetObject(context, dictionary, p.key, -1, number);
        // This function's own reference is dropped before the status is looked at, so a failed
        // store does not leak the number.
        lang->releaseObject(context, number);
        if (status != XU_OK)
            return status;
    }
    return XU_OK;
}

// The cell is cleared first and then filled whole; the int exponent of frexpNative is widened with
// its sign on the way in.
cVal integerCell(XUScriptInteger v)
{
    cVal c{};
    c.intValue = v;
    return c;
}

cVal doubleCell(double v)
{
    cVal c{};
    c.doubleValue = v;
    return c;
}

XUStatus frexpNative(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    // The fraction lies in [0.5, 1), not [1, 2): 8.0 gives 0.5 and 4, while the xuexpon row
    // answers 3 for the same number. Zero gives 0 and 0.
    int e = 0;
    double fraction = std::frexp(args[0].doubleValue, &e);
    return pairResult(context,
                      {{u"mantissa", C_DOUBLE, doubleCell(fraction)},
                       {u"exponent", C_INTEGER, integerCell(e)}},
                      result);
}

XUStatus modfNative(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 1))
        return XU_ARGERROR;
    double integral = 0.0;
    // Both parts carry the sign of the argument: -2.5 gives -0.5 and -2.0. The integer part stays
    // a double because it may lie far outside the 64-bit range.
    double fraction = std::modf(args[0].doubleValue, &integral);
    return pairResult(context,
                      {{u"fraction", C_DOUBLE, doubleCell(fraction)},
                       {u"integer", C_DOUBLE, doubleCell(integral)}},
                      result);
}

XUStatus divNative(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    MathDivision d{};
    // A zero divisor and INT64_MIN by -1 are turned away here, before a Dictionary is made, so the
    // result cell is left alone. -7 by 2 gives the quotient -3 and the remainder -1.
    XUStatus status = mathDivide(args[0].intValue, args[1].intValue, &d);
    if (status != XU_OK)
        return status;
    return pairResult(context,
                      {{u"quotient", C_INTEGER, integerCell(d.quotient)},
                       {u"remainder", C_INTEGER, integerCell(d.remainder)}},
                      result);
}

// mathAcos is declared extern "C"; the wrapper offers the template a function of exactly the
// DoubleFunction type. Beyond [-1, 1] the script gets 0.0 after the domain report.
double acosNative(double x) { return mathAcos(x); }
// Unlike the arc cosine, an argument outside [-1, 1] or a NaN gives the missing value here.
double asinNative(double x) { return mathAsin(x); }
double tanhNative(double x) { return mathTanh(x); }
// Powers of two come out exact, without a logarithm: 8 is 0.5 * 2^4, so the answer is 4 - 1 = 3.
double log2Native(double x) { return mathLog2(x); }
double expNative(double x) { return mathExp(x); }
double powNative(double x, double y) { return mathPow(x, y); }

/* ------------------------------------------------ library functions */

constexpr XUChar kCoalesce[] = u"COALESCE";
// A string literal cannot be a template argument, so each library name is a named array whose
// address the templates further down take.
constexpr XUChar kCss[] = u"CSS";
constexpr XUChar kCv[] = u"CV";
// Serves two script names, factorial and fact.
constexpr XUChar kFact[] = u"FACT";
constexpr XUChar kGcd[] = u"GCD";
constexpr XUChar kGeomean[] = u"GEOMEAN";
constexpr XUChar kGeomeanz[] = u"GEOMEANZ";
constexpr XUChar kHarmean[] = u"HARMEAN";
constexpr XUChar kHarmeanz[] = u"HARMEANZ";
constexpr XUChar kIqr[] = u"IQR";
constexpr XUChar kKurtosis[] = u"KURTOSIS";
constexpr XUChar kLcm[] = u"LCM";
constexpr XUChar kMad[] = u"MAD";
constexpr XUChar kMax[] = u"MAX";
constexpr XUChar kMean[] = u"MEAN";
constexpr XUChar kMedian[] = u"MEDIAN";
constexpr XUChar kMin[] = u"MIN";
constexpr XUChar kMissing[] = u"MISSING";
constexpr XUChar kMod[] = u"MOD";
constexpr XUChar kModz[] = u"MODZ";
constexpr XUChar kN[] = u"N";
constexpr XUChar kNmiss[] = u"NMISS";
constexpr XUChar kOrdinal[] = u"ORDINAL";
constexpr XUChar kPctl[] = u"PCTL";
constexpr XUChar kRange[] = u"RANGE";
constexpr XUChar kRms[] = u"RMS";
constexpr XUChar kRound[] = u"ROUND";
constexpr XUChar kRounde[] = u"ROUNDE";
constexpr XUChar kRoundz[] = u"ROUNDZ";
constexpr XUChar kSkewness[] = u"SKEWNESS";
constexpr XUChar kSmallest[] = u"SMALLEST";
constexpr XUChar kStd[] = u"STD";
constexpr XUChar kStderr[] = u"STDERR";
constexpr XUChar kSum[] = u"SUM";
constexpr XUChar kTrunc[] = u"TRUNC";
constexpr XUChar kUss[] = u"USS";
constexpr XUChar kVar[] = u"VAR";
constexpr XUChar kComb[] = u"COMB";
constexpr XUChar kPerm[] = u"PERM";

/* Argument letters of the wrapped bodies. */
constexpr char kNumber[] = "d";
constexpr char kTwoNumbers[] = "dd";
// The capital letter covers both array classes: the ObjectArray and ValueArray rows of ordinal,
// pctl and smallest share this string.
constexpr char kNumberAndArray[] = "dD";
constexpr char kArray[] = "D";
// Keeps the trunc row with an integer second argument apart from the one that takes two Numbers;
// the letters follow the row's signature, cell by cell.
constexpr char kNumberAndInteger[] = "di";
constexpr char kInteger[] = "i";
constexpr char kTwoIntegers[] = "ii";

template <const XUChar *f> constexpr XUScriptFunctionCall direct = mathDirectMember<f, C_DOUBLE>;
// Separate from direct because gcd and lcm have rows that differ only in their result, d or i, and
// the body has to fill the matching kind of cell.
template <const XUChar *f> constexpr XUScriptFunctionCall directInt = mathDirectMember<f, C_INTEGER>;
// Unlike direct, this form is told the kinds of its arguments through letters, so rows with scalar
// arguments can use it.
template <const XUChar *f, const char *letters>
constexpr XUScriptFunctionCall wrapped = mathWrappedMember<f, letters, C_DOUBLE>;
template <const XUChar *f, const char *letters>
constexpr XUScriptFunctionCall wrappedInt = mathWrappedMember<f, letters, C_INTEGER>;

// Adjacent literals are joined, so a row's signature becomes (lxuscript.lang.ObjectArray;)d. In
// the table, a wrapped body handed to ARRAY_ROWS needs its own parentheses, because the
// preprocessor would otherwise split it at the comma between its template arguments.
#define OBJECTS u"lxuscript.lang.ObjectArray;"
#define VALUES u"lxuscript.lang.ValueArray;"
/* The two rows of a name whose one argument is an array. */
#define ARRAY_ROWS(name_, body_) {name_, u"(" OBJECTS u")d", body_}, {name_, u"(" VALUES u")d", body_}

/* --------------------------------------------------------- the rows */

XUScriptFunction gStatics[] = {
    {u"xusin", u"(d)d", unary<pSin>},
    {u"xusinh", u"(d)d", unary<pSinh>},
    {u"xuasin", u"(d)d", unary<asinNative>},
    {u"xucos", u"(d)d", unary<pCos>},
    {u"xucosh", u"(d)d", unary<pCosh>},
    {u"xuacos", u"(d)d", unary<acosNative>},
    {u"xutan", u"(d)d", unary<pTan>},
    {u"xutanh", u"(d)d", unary<tanhNative>},
    {u"xuatan", u"(d)d", unary<pAtan>},
    {u"xuatan2", u"(dd)d", binary<pAtan2>},
    {u"xuexp", u"(d)d", unary<expNative>},
    {u"xulog", u"(d)d", unary<pLog>},
    {u"xulog2", u"(d)d", unary<log2Native>},
    {u"xulog10", u"(d)d", unary<pLog10>},
    {u"xupow", u"(dd)d", binary<powNative>},
    {u"xupow", u"(ii)i", powInt},
    {u"xupow", u"(uu)u", powUnsigned},
    {u"xusqrt", u"(d)d", unary<pSqrt>},
    {u"xuceil", u"(d)d", unary<pCeil>},
    {u"xufloor", u"(d)d", unary<pFloor>},
    {u"xuldexp", u"(di)d", ldexpNative},
    {u"xufrexp", u"(d)lxuscript.lang.Dictionary;", frexpNative},
    {u"xumodf", u"(d)lxuscript.lang.Dictionary;", modfNative},
    {u"xufmod", u"(dd)d", binary<pFmod>},
    {u"xumax", u"(ii)i", extremeInt<true>},
    {u"xumax", u"(uu)u", extremeUnsigned<true>},
    {u"xumax", u"(dd)d", binary<maxDouble>},
    {u"xumin", u"(ii)i", extremeInt<false>},
    {u"xumin", u"(dd)d", binary<minDouble>},
    {u"xumin", u"(uu)u", extremeUnsigned<false>},
    {u"xuabs", u"(i)i", absInt},
    {u"xuabs", u"(d)d", unary<absDouble>},
    {u"xudiv", u"(ii)lxuscript.lang.Dictionary;", divNative},
    {u"xusign", u"(d)b", signNative},
    {u"xuexpon", u"(d)i", exponent},
    {u"xuSetExpon", u"(di)d", setExponent},
    {u"xuMantissa", u"(d)i", mantissa},
    {u"xuMantissaHighBits", u"(d)i", mantissaHigh},
    {u"xuMantissaLowBits", u"(d)i", mantissaLow},
    {u"xuInfinity", u"(d)b", infinity},
    ARRAY_ROWS(u"coalesce", direct<kCoalesce>),
    ARRAY_ROWS(u"css", direct<kCss>),
    ARRAY_ROWS(u"cv", direct<kCv>),
    {u"factorial", u"(d)d", wrapped<kFact, kNumber>},
    {u"gcd", u"(" OBJECTS u")d", direct<kGcd>},
    {u"gcd", u"(" OBJECTS u")i", directInt<kGcd>},
    {u"gcd", u"(" VALUES u")d", direct<kGcd>},
    {u"gcd", u"(" VALUES u")i", directInt<kGcd>},
    ARRAY_ROWS(u"geomean", direct<kGeomean>),
    ARRAY_ROWS(u"geomeanz", direct<kGeomeanz>),
    ARRAY_ROWS(u"harmean", direct<kHarmean>),
    ARRAY_ROWS(u"harmeanz", direct<kHarmeanz>),
    ARRAY_ROWS(u"iqr", direct<kIqr>),
    ARRAY_ROWS(u"kurtosis", direct<kKurtosis>),
    {u"lcm", u"(" OBJECTS u")d", direct<kLcm>},
    {u"lcm", u"(" OBJECTS u")i", directInt<kLcm>},
    {u"lcm", u"(" VALUES u")d", direct<kLcm>},
    {u"lcm", u"(" VALUES u")i", directInt<kLcm>},
    ARRAY_ROWS(u"mad", direct<kMad>),
    ARRAY_ROWS(u"max", direct<kMax>),
    ARRAY_ROWS(u"mean", direct<kMean>),
    ARRAY_ROWS(u"median", direct<kMedian>),
    ARRAY_ROWS(u"min", direct<kMin>),
    ARRAY_ROWS(u"missing", direct<kMissing>),
    {u"mod", u"(dd)d", wrapped<kMod, kTwoNumbers>},
    {u"modz", u"(dd)d", wrapped<kModz, kTwoNumbers>},
    ARRAY_ROWS(u"n", direct<kN>),
    ARRAY_ROWS(u"nmiss", direct<kNmiss>),
    {u"ordinal", u"(d" OBJECTS u")d", wrapped<kOrdinal, kNumberAndArray>},
    {u"ordinal", u"(d" VALUES u")d", wrapped<kOrdinal, kNumberAndArray>},
    {u"pctl", u"(d" OBJECTS u")d", wrapped<kPctl, kNumberAndArray>},
    {u"pctl", u"(d" VALUES u")d", wrapped<kPctl, kNumberAndArray>},
    ARRAY_ROWS(u"range", (wrapped<kRange, kArray>)),
    ARRAY_ROWS(u"rms", (wrapped<kRms, kArray>)),
    {u"round", u"(d)d", wrapped<kRound, kNumber>},
    {u"round", u"(dd)d", wrapped<kRound, kTwoNumbers>},
    {u"rounde", u"(d)d", wrapped<kRounde, kNumber>},
    {u"rounde", u"(dd)d", wrapped<kRounde, kTwoNumbers>},
    {u"roundz", u"(d)d", wrapped<kRoundz, kNumber>},
    {u"roundz", u"(dd)d", wrapped<kRoundz, kTwoNumbers>},
    ARRAY_ROWS(u"skewness", (wrapped<kSkewness, kArray>)),
    {u"smallest", u"(d" OBJECTS u")d", wrapped<kSmallest, kNumberAndArray>},
    {u"smallest", u"(d" VALUES u")d", wrapped<kSmallest, kNumberAndArray>},
    ARRAY_ROWS(u"std", (wrapped<kStd, kArray>)),
    ARRAY_ROWS(u"stderr", (wrapped<kStderr, kArray>)),
    ARRAY_ROWS(u"sum", (wrapped<kSum, kArray>)),
    {u"trunc", u"(dd)d", wrapped<kTrunc, kTwoNumbers>},
    {u"trunc", u"(di)d", wrapped<kTrunc, kNumberAndInteger>},
    ARRAY_ROWS(u"uss", (wrapped<kUss, kArray>)),
    ARRAY_ROWS(u"var", (wrapped<kVar, kArray>)),
    {u"fact", u"(d)d", wrapped<kFact, kNumber>},
    {u"comb", u"(ii)i", wrappedInt<kComb, kTwoIntegers>},
    {u"perm", u"(ii)i", wrappedInt<kPerm, kTwoIntegers>},
    {u"perm", u"(i)i", wrappedInt<kPerm, kInteger>},
    {u"isMissing", u"(d)b", isMissing},
    {u"xuMissing", u"()d", missingValue},
};

#undef ARRAY_ROWS
#undef VALUES
#undef OBJECTS

// Counts the rows after ARRAY_ROWS has expanded to two each. Adding or dropping a row stops the
// build until the number is brought into line.
static_assert(sizeof(gStatics) / sizeof(gStatics[0]) == 121, "Math has 121 static rows");

} // namespace

// The class has static rows alone: no instance methods, no constructor and an instance size of 0.
// The row count is computed from the table, so it follows any change there.
XUScriptClass mathClass = {u"Math", nullptr, nullptr, 0, nullptr, 0,
                           gStatics, static_cast<int32_t>(sizeof(gStatics) / sizeof(gStatics[0])),
                           nullptr, 0, 0, nullptr, nullptr};

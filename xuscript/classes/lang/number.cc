/*
 * number.cc - the Number class of xuscript.lang: a boxed value of letter
 * 'i', 'u', 'd' or 'b' with in-place arithmetic, comparisons, decimal and
 * hexadecimal text, padded formatting and parsing; the engine's boxing slot
 * newValueObject and valueToText, which the String class uses to append
 * values.
 *
 * Integer arithmetic wraps; a zero divisor (and for doubles one that
 * truncates to zero) is refused with XU_ARGERROR and leaves the value
 * alone, and the smallest signed value divided by -1 stays itself, so no
 * script can trap the process. Doubles outside the integer range convert
 * to the nearest end of it (NaN to 0).
 */
#include "lang_util.h"
#include "scstring.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

using namespace xusclang;

// Selects the operation at compile time: arithmeticValue and arithmeticNumber take an Op as
// template parameter and hand it to applyInPlace, so one body serves the add, subtract, multiply
// and divide rows.
enum class Op { Add, Subtract, Multiply, Divide };

// A plain reinterpretation with no class check. Native methods apply it to self, relying on the
// method tables being bound to objects laid out as XUScriptNumber; an object that arrives as an
// argument goes through numberArgument first.
XUScriptNumber *asNumber(XUScriptObject *object) { return reinterpret_cast<XUScriptNumber *>(object); }

// Truth values and unset or unknown letters are not numeric. Callers that must tell a Boolean from
// an unknown letter test C_BOOLEAN separately.
bool isNumeric(char letter)
{
    return letter == C_INTEGER || letter == C_UINTEGER || letter == C_DOUBLE;
}

// A truth value counts by its low byte alone, so leftover bits in the rest of the 64-bit slot
// cannot affect a comparison or the text.
uint8_t lowByte(cVal value) { return static_cast<uint8_t>(value.uintValue & 0xff); }

/* A Number argument, or a Boolean, which has the same layout. */
XUScriptNumber *numberArgument(XUScriptContext *context, XUScriptObject *object)
{
    if (isA(context, object, XUSC_CLASS_NUMBER) || isA(context, object, XUSC_CLASS_BOOLEAN))
        return asNumber(object);
    return nullptr;
}

/* ---------------------------------------------------------- conversions */

constexpr double kTwo63 = 9223372036854775808.0;
// Both bounds are powers of two and therefore exact doubles. INT64_MAX and UINT64_MAX are not: as
// doubles they round up to these very values, which is why the range tests below use >= at the
// upper end.
constexpr double kTwo64 = 18446744073709551616.0;

// Drops the fraction toward zero and clamps at the ends, so 2.9 gives 2, -2.9 gives -2 and 1e300
// gives INT64_MAX. The tests must precede the cast, because casting NaN or an out-of-range double
// to an integer is undefined in C++.
int64_t truncToSigned(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= kTwo63)
        return INT64_MAX;
    // Strictly less, since -2^63 itself is a valid int64_t and may go through the cast.
    if (d < -kTwo63)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Clamps negative input to 0 and large input to UINT64_MAX. Values between -1 and 0, such as -0.5,
// pass the first test and are truncated to 0 by the cast, which is defined for them.
uint64_t truncToUnsigned(double d)
{
    if (std::isnan(d) || d <= -1.0)
        return 0;
    if (d >= kTwo64)
        return UINT64_MAX;
    return static_cast<uint64_t>(d);
}

// Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.0. A letter that
// is not numeric yields 0 rather than an error, so callers check the letter beforehand where it
// matters.
double asDouble(char letter, cVal value)
{
    switch (letter) {
    case C_INTEGER:
        return static_cast<double>(value.intValue);
    case C_UINTEGER:
        return static_cast<double>(value.uintValue);
    case C_DOUBLE:
        return value.doubleValue;
    default:
        return 0;
    }
}

/* A numeric value of letter from in letter to. */
cVal converted(char from, cVal value, char to)
{
    // Zeroed first, so the slot never carries stray bits. Callers have already made sure that both
    // letters are numeric; with another source letter an integer target would simply copy the raw
    // bits.
    cVal out{};
    if (to == C_DOUBLE)
        out.doubleValue = asDouble(from, value);
    else if (from == C_DOUBLE && to == C_INTEGER)
        out.intValue = truncToSigned(value.doubleValue);
    else if (from == C_DOUBLE)
        out.uintValue = truncToUnsigned(value.doubleValue);
    else
        out.uintValue = value.uintValue; /* 'i' and 'u' share the bits */
    return out;
}

/* Equal values of one letter: doubles by value, truth values by their low
 * byte, integers by their 64 bits. */
bool sameValue(char letter, cVal a, cVal b)
{
    // Comparing doubles by value makes 0.0 equal to -0.0 and NaN unequal to itself, which a
    // comparison of the bits would not do.
    switch (letter) {
    case C_DOUBLE:
        return a.doubleValue == b.doubleValue;
    case C_BOOLEAN:
        return lowByte(a) == lowByte(b);
    default:
        return a.uintValue == b.uintValue;
    }
}

// Sets letter and value together; the two must change as a pair, because the letter decides how
// the value's bits are read. Setters, constructors and numberResult all go through here.
void store(XUScriptNumber *number, char letter, cVal value)
{
    cVal v = value;
    if (letter == C_BOOLEAN) {
        // Clears the whole slot before writing the truth value, so the bytes outside boolValue are
        // zero whatever the caller's slot held.
        v.uintValue = 0;
        v.boolValue = value.boolValue;
    }
    number->signature = letter;
    number->value = v;
}

/* ----------------------------------------------------------- arithmetic */

XUStatus applyInPlace(XUScriptNumber *number, Op op, char argLetter, cVal argument)
{
    // The receiver's letter never changes: the argument is converted to it and the result is
    // stored in it. An 'i' of 10 plus 2.9 adds 2 and gives 12, while a 'd' of 10 plus an 'i' of 2
    // gives 12.0.
    char letter = number->signature;
    if (letter == C_BOOLEAN || argLetter == C_BOOLEAN)
        return XU_ARGERROR;
    // A receiver with an unknown letter is left as it is and reported as success, whereas an
    // unknown letter on the argument is an error.
    if (!isNumeric(letter))
        return XU_OK;
    if (!isNumeric(argLetter))
        return XU_ARGERROR;
    // The conversion comes before the zero test in the division, so an integer receiver divided by
    // 0.5 sees a divisor of 0 and is refused. For a 'u' receiver a signed -1 becomes
    // 18446744073709551615.
    cVal b = converted(argLetter, argument, letter);

    if (letter == C_DOUBLE) {
        // A reference, so each operation writes straight into the object. There is no zero test on
        // this path: a divisor of 0.0 follows floating-point rules and yields an infinity or NaN
        // with XU_OK.
        double &a = number->value.doubleValue;
        switch (op) {
        case Op::Add: a += b.doubleValue; break;
        case Op::Subtract: a -= b.doubleValue; break;
        case Op::Multiply: a *= b.doubleValue; break;
        case Op::Divide: a /= b.doubleValue; break;
        }
        return XU_OK;
    }

    // Both integer letters are computed in uint64_t, where overflow wraps by definition; in
    // int64_t it would be undefined. Addition, subtraction and multiplication give the same 64
    // bits for either letter: 5 minus 7 is 18446744073709551614 as 'u' and -2 as 'i'.
    uint64_t a = number->value.uintValue;
    uint64_t ub = b.uintValue;
    switch (op) {
    case Op::Add: a += ub; break;
    case Op::Subtract: a -= ub; break;
    case Op::Multiply: a *= ub; break;
    case Op::Divide:
        /* Integer division by zero would stop the process. */
        if (ub == 0)
            return XU_ARGERROR;
        // Division is the one operation where signedness changes the bits. The signed case also
        // needs -1 handled apart, since INT64_MIN / -1 overflows; other divisors truncate toward
        // zero, so -7 divided by 2 gives -3.
        if (letter == C_UINTEGER)
            a /= ub;
        else if (b.intValue == -1)
            a = 0 - a; /* the smallest value has no 64-bit negation: it stays */
        else
            a = static_cast<uint64_t>(number->value.intValue / b.intValue);
        break;
    }
    // Written back only here, so the refusal of a zero divisor above returns with the number
    // unchanged.
    number->value.uintValue = a;
    return XU_OK;
}

// The letter states how args[0] is to be read, as the slot itself carries no type. It has to agree
// with the signature string of the table row that names the instance.
template <Op op, char letter>
XUStatus arithmeticValue(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return applyInPlace(asNumber(self), op, letter, args[0]);
}

template <Op op>
XUStatus arithmeticNumber(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                          cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptNumber *other = numberArgument(context, args[0].objectValue);
    if (other == nullptr)
        return XU_ARGERROR;
    // The other number's value is passed by value, so a number may be its own argument:
    // n.subtract(n) reads the old value as operand before the receiver is written, and gives 0 for
    // an integer.
    return applyInPlace(asNumber(self), op, other->signature, other->value);
}

/* ------------------------------------------------------ values and set */

template <char letter>
XUStatus setValue(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // Replaces the letter as well as the value, so set(2.5) on an 'i' number turns it into a 'd'.
    // The constructors in gClassMethods use the same function, as setting needs nothing from the
    // earlier state.
    store(asNumber(self), letter, args[0]);
    return XU_OK;
}

/* intValue, doubleValue, unsignedValue: the numeric value in letter. */
template <char letter>
XUStatus numericValue(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    // Converts a copy and leaves the object alone. An 'i' of -1 read as unsigned gives
    // 18446744073709551615, because the bits are kept, while a 'd' of -1.0 gives 0, because
    // doubles are clamped.
    XUScriptNumber *n = asNumber(self);
    if (!isNumeric(n->signature))
        return XU_ARGERROR;
    *result = converted(n->signature, n->value, letter);
    return XU_OK;
}

// Accepts only a stored truth value; a number is refused rather than tested against zero.
XUStatus booleanValue(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptNumber *n = asNumber(self);
    if (n->signature != C_BOOLEAN)
        return XU_ARGERROR;
    // The result slot is cleared first, because boolValue need not cover all of it and a reader
    // may look at the full 64 bits.
    result->uintValue = 0;
    result->boolValue = n->value.boolValue;
    return XU_OK;
}

XUStatus signatureOf(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    result->uintValue = 0;
    // Going through unsigned char keeps a letter above 127 from being sign-extended where char is
    // signed.
    result->charValue = static_cast<XUChar>(static_cast<unsigned char>(asNumber(self)->signature));
    return XU_OK;
}

/* ------------------------------------------------------------ equality */

XUStatus equalsNumber(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                      cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // A null argument is an ordinary "not equal" here, and it is answered before numberArgument
    // examines the object.
    if (args[0].objectValue == nullptr) {
        setBoolean(result, false);
        return XU_OK;
    }
    XUScriptNumber *other = numberArgument(context, args[0].objectValue);
    if (other == nullptr)
        return XU_ARGERROR;
    XUScriptNumber *me = asNumber(self);
    char a = me->signature, b = other->signature;
    // Equal letters are compared first, so two truth values, or two numbers sharing an unknown
    // letter, get an answer before the mixed-letter rules below apply.
    if (a == b) {
        setBoolean(result, sameValue(a, me->value, other->value));
        return XU_OK;
    }
    if (a == C_BOOLEAN || b == C_BOOLEAN)
        return SCRIPT_CALL_BADCAST;
    if (!isNumeric(a) || !isNumeric(b))
        return XU_ARGERROR;
    // The other value is converted to the receiver's letter, so the receiver decides the
    // precision: an 'i' of 2 compares an argument of 2.5 as 2, while a 'd' of 2.5 compares an
    // argument of 2 as 2.0.
    setBoolean(result, sameValue(a, me->value, converted(b, other->value, a)));
    return XU_OK;
}

// Compares with a bare value whose letter comes from the table row. Unlike equalsNumber, a double
// argument is not truncated for an integer receiver: the receiver is widened instead, so an 'i' of
// 2 does not equal 2.5.
template <char argLetter>
XUStatus equalsValue(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                     cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptNumber *me = asNumber(self);
    switch (me->signature) {
    case C_BOOLEAN:
        return SCRIPT_CALL_BADCAST;
    case C_DOUBLE:
        setBoolean(result, me->value.doubleValue == asDouble(argLetter, args[0]));
        return XU_OK;
    case C_INTEGER:
    case C_UINTEGER:
        // Integer against integer compares raw bits, so an 'i' of -1 equals a 'u' of
        // 18446744073709551615.
        if (argLetter == C_DOUBLE)
            setBoolean(result, asDouble(me->signature, me->value) == args[0].doubleValue);
        else
            setBoolean(result, me->value.uintValue == args[0].uintValue);
        return XU_OK;
    default:
        return XU_ARGERROR;
    }
}

// The counterpart of equalsValue for truth values: a numeric receiver is an argument error here,
// while a Boolean receiver given a number there is a bad cast.
XUStatus equalsBoolean(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                       cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptNumber *me = asNumber(self);
    if (me->signature != C_BOOLEAN)
        return XU_ARGERROR;
    setBoolean(result, lowByte(me->value) == lowByte(args[0]));
    return XU_OK;
}

/* ---------------------------------------------------------------- text */

constexpr size_t kTextUnits = 400;
// Ample for the format fixedText builds: the longest, "%.2147483647f", takes 13 units.
constexpr size_t kFormatUnits = 255;

/* The locale of a Locale argument: NULL for a NULL Locale or one without a
 * locale; false for an object that is no Locale. */
bool localeArgument(XUScriptContext *context, XUScriptObject *object, XUNlsLocale **locale)
{
    *locale = nullptr;
    if (object == nullptr)
        return true;
    if (!isA(context, object, XUSC_CLASS_LOCALE))
        return false;
    *locale = reinterpret_cast<XUScriptLocale *>(object)->locale;
    return true;
}

/* The text toString() gives: the locale (NULL: the context's number locale,
 * then the language service's default) matters for doubles only. */
XUStatus plainText(XUScriptContext *context, char letter, cVal value, XUNlsLocale *locale,
                   cVal *result)
{
    XUChar text[kTextUnits];
    // Passed in as the capacity and changed by valueToText to the length written, which then sizes
    // the string.
    size_t units = kTextUnits;
    XUStatus status = valueToText(locale != nullptr ? locale : context->numberLocale, value,
                                  letter, text, &units);
    if (status != XU_OK)
        return status;
    return stringResult(context, text, units, result);
}

/* A double with a count of decimals, "%.<decimals>f" through the kernel
 * formatter with the locale (NULL: none). */
XUStatus fixedText(XUScriptContext *context, double value, int64_t decimals, XUNlsLocale *locale,
                   cVal *result)
{
    /* A negative count would make no format at all. */
    if (decimals < 0 || decimals > INT32_MAX)
        return XU_ARGERROR;
    XUChar format[kFormatUnits];
    size_t formatUnits = 0;
    // The formatter is used to write its own format: with decimals 2 the six units "%%.%df" become
    // "%.2f". The cast to int matches %d and loses nothing after the range check above.
    XUStatus status = xuFormatToBuffer(nullptr, u"%%.%df", 6, format, kFormatUnits, &formatUnits,
                                       static_cast<int>(decimals));
    if (status != XU_OK)
        return status;
    // The largest double has 309 digits before the point; with a sign and the point that takes 311
    // of the 400 units, leaving 89 for decimals. A failure reported by the formatter is passed on,
    // and no string is made.
    XUChar text[kTextUnits];
    size_t units = 0;
    status = xuFormatToBuffer(locale, format, formatUnits, text, kTextUnits, &units, value);
    if (status != XU_OK)
        return status;
    return stringResult(context, text, units, result);
}

// Works on the raw 64 bits, so a negative number appears in two's complement: -1 gives sixteen
// digits and no sign. Sixteen is the most a 64-bit value needs, well inside the buffer.
XUStatus hexText(XUScriptContext *context, uint64_t bits, cVal *result)
{
    XUChar digits[64];
    XUStrSize units = 0;
    XUStatus status = gvUInt64ToTextT(bits, 16, TRUE, digits, 64, &units);
    if (status != XU_OK)
        return status;
    return stringResult(context, digits, static_cast<size_t>(units), result);
}

/* toString() and toString(Locale). */
XUStatus toStringMethod(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *result)
{
    XUNlsLocale *locale = nullptr;
    // The no-argument row arrives with numargs 0 and keeps the null locale, which plainText
    // replaces with the context's number locale.
    if (numargs >= 1 && (args == nullptr || !localeArgument(context, args[0].objectValue, &locale)))
        return XU_ARGERROR;
    XUScriptNumber *n = asNumber(self);
    return plainText(context, n->signature, n->value, locale, result);
}

/* toString(decimals) and toString(Locale, decimals). */
XUStatus toStringDecimals(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                          cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUNlsLocale *locale = nullptr;
    if (numargs >= 2 && !localeArgument(context, args[0].objectValue, &locale))
        return XU_ARGERROR;
    // The count of decimals is the last argument of either row: index 1 after a Locale, index 0
    // without one.
    int64_t decimals = args[numargs >= 2 ? 1 : 0].intValue;
    XUScriptNumber *n = asNumber(self);
    // Only doubles have decimals. For other letters the count is ignored, even a negative one,
    // because fixedText with its range check is not reached.
    if (n->signature != C_DOUBLE)
        return plainText(context, n->signature, n->value, nullptr, result);
    return fixedText(context, n->value.doubleValue, decimals,
                     locale != nullptr ? locale : context->numberLocale, result);
}

// Refuses doubles and truth values, whose bits are not an integer; the static form below has no
// letter to check and takes its argument's bits as they are.
XUStatus toHexString(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptNumber *n = asNumber(self);
    if (n->signature != C_INTEGER && n->signature != C_UINTEGER)
        return XU_ARGERROR;
    return hexText(context, n->value.uintValue, result);
}

XUStatus toHexStringStatic(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                           cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return hexText(context, args[0].uintValue, result);
}

/* ---------------------------------------------------------------- format */

/* Widths beyond this are refused: the kernel formatter fills no wider
 * field, and the buffer grows with the width. */
constexpr int64_t kMaxWidth = 1 << 20;

/* format(width, leftAlign, zeroFill) and format(width, leftAlign,
 * zeroFill, decimals). */
XUStatus formatMethod(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                      cVal *result)
{
    if (args == nullptr || numargs < 3)
        return XU_ARGERROR;
    XUScriptNumber *n = asNumber(self);
    if (n->signature == C_BOOLEAN)
        return XU_ARGERROR;
    int64_t width = args[0].intValue;
    // The three- and four-argument rows share this function; the argument count alone tells
    // whether decimals were given.
    bool withDecimals = numargs >= 4;
    int64_t decimals = withDecimals ? args[3].intValue : 0;

    // Width 0 means no padding, so both flags are ignored. A nonzero count of decimals still
    // applies to a double, but a count of 0 gives the plain text here, while with a nonzero width
    // it produces ".0" in the format.
    if (width == 0) {
        if (n->signature == C_DOUBLE && withDecimals && decimals != 0)
            return fixedText(context, n->value.doubleValue, decimals, context->numberLocale, result);
        return plainText(context, n->signature, n->value, nullptr, result);
    }
    // Must come before the capacity is computed: it bounds the allocation and also ensures that
    // negating a negative width cannot overflow.
    if (width > kMaxWidth || width < -kMaxWidth)
        return XU_ARGERROR;

    /* "%[-][0]<width>[.<decimals>]<conversion>"; integers are 64-bit, so
     * they take the l modifier. Built in place: nothing to allocate. */
    XUChar format[64];
    // Counts the units in format, which gets no terminator; its length is passed on explicitly.
    // The longest case, both flags, a width of -1048576 and ten digits of decimals, takes 23 of
    // the 64 units.
    size_t used = 0;
    auto put = [&](const char *text) {
        while (*text != 0)
            format[used++] = static_cast<XUChar>(*text++);
    };
    // Writes digits with snprintf and widens them through put. A negative width brings its own
    // minus sign, which the format reads as the left-align flag: -8 gives "%-8ld" for an 'i'.
    auto putNumber = [&](int64_t value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
        put(digits);
    };
    put("%");
    if (args[1].boolValue != FALSE)
        put("-");
    if (args[2].boolValue != FALSE)
        put("0");
    putNumber(width);
    switch (n->signature) {
    case C_INTEGER:
        put("ld");
        break;
    case C_UINTEGER:
        put("lu");
        break;
    case C_DOUBLE:
        if (withDecimals) {
            // Checked before anything is allocated, so this return has nothing to release.
            if (decimals < 0 || decimals > INT32_MAX)
                return XU_ARGERROR;
            put(".");
            putNumber(decimals);
        }
        put("f");
        break;
    default:
        return XU_ARGERROR;
    }

    // The field width plus room for the number itself: a width of 10 or -10 asks for 410 units.
    size_t capacity = static_cast<size_t>(width < 0 ? -width : width) + kTextUnits;
    auto *buffer = static_cast<XUChar *>(xumAlloc(context->pool, capacity * sizeof(XUChar), 0));
    if (buffer == nullptr)
        return XU_NOMEM;
    size_t units = 0;
    XUStatus status;
    // The value travels through variable arguments, so its C type must match the conversion put
    // above: double for f, long for ld, unsigned long for lu. The two choices have to be changed
    // together.
    if (n->signature == C_DOUBLE)
        status = xuFormatToBuffer(context->numberLocale, format, used, buffer,
                                  capacity, &units, n->value.doubleValue);
    else if (n->signature == C_INTEGER)
        status = xuFormatToBuffer(context->numberLocale, format, used, buffer,
                                  capacity, &units, static_cast<long>(n->value.intValue));
    else
        status = xuFormatToBuffer(context->numberLocale, format, used, buffer,
                                  capacity, &units, static_cast<unsigned long>(n->value.uintValue));
    if (status == XU_OK)
        status = stringResult(context, buffer, units, result);
    // Reached on success and on failure alike, so the buffer is returned to the pool it came from.
    // It has to follow stringResult, which still reads the buffer.
    xumRelease(context->pool, buffer);
    return status;
}

/* ------------------------------------------------------------- parsing */

/* The String argument's text read by the context's literal locale. */
XUStatus scanText(XUScriptContext *context, XUScriptObject *string, char letter, cVal *value)
{
    XUNlsLocale *locale = context->nlsLocale;
    if (locale == nullptr)
        return XU_NOLOCALE;
    // Valid only for a String object; the parse methods check that with isStringArgument before
    // they call scanText.
    const XUString *s = textOf(string);
    const XUChar *text = s->stg;
    // A negative length counts as empty text; cast directly to size_t it would become an enormous
    // one.
    size_t units = s->len > 0 ? static_cast<size_t>(s->len) : 0;
    size_t consumed = 0;
    cVal v{};
    XUStatus status;
    switch (letter) {
    case C_INTEGER: {
        int64_t i = 0;
        status = locale->localeTextToInt64(locale, text, units, 0, &i, &consumed);
        v.intValue = i;
        break;
    }
    case C_UINTEGER: {
        uint64_t u = 0;
        status = locale->localeTextToUInt64(locale, text, units, 0, &u, &consumed);
        v.uintValue = u;
        break;
    }
    default: {
        double d = 0;
        status = locale->localeTextToDouble(locale, text, units, &d, &consumed, 0);
        v.doubleValue = d;
        break;
    }
    }
    // The caller's value is written only on success, so a failed scan leaves it untouched.
    if (status == XU_OK)
        *value = v;
    return status;
}

// Guards the whole parse family: scanText and textIsTrue read the object as a string without
// looking at its class.
bool isStringArgument(XUScriptContext *context, cVal *args, int numargs)
{
    return args != nullptr && numargs >= 1 && isA(context, args[0].objectValue, XUSC_CLASS_STRING);
}

/* A new Number of the letter and value, autoreleased. */
XUStatus numberResult(XUScriptContext *context, char letter, cVal value, cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *object = lang->newObject(context, langClass(context, XUSC_CLASS_NUMBER),
                                             nullptr, 0, u"()v", FALSE, &status);
    // A null object is an error even when newObject left the status at XU_OK, so the caller never
    // gets success without a result.
    if (object == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // The object is made with no arguments and gets its letter and value here, so one path serves
    // every letter. It is handed to autorelease only afterwards, once it is complete.
    store(asNumber(object), letter, value);
    lang->autorelObject(context, object);
    result->objectValue = object;
    return XU_OK;
}

// Returns a bare value, which has no way to say "not a number", so each scan failure, a missing
// locale included, becomes a BadNumber exception. parseToNumber answers the same failures with a
// null object.
template <char letter>
XUStatus parseToValue(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                      cVal *result)
{
    if (!isStringArgument(context, args, numargs))
        return XU_ARGERROR;
    cVal value{};
    if (scanText(context, args[0].objectValue, letter, &value) != XU_OK)
        return scriptThrow(context, u"BadNumber");
    *result = value;
    return XU_OK;
}

template <char letter>
XUStatus parseToNumber(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                       cVal *result)
{
    if (!isStringArgument(context, args, numargs))
        return XU_ARGERROR;
    cVal value{};
    // Set before scanning, because unreadable text returns XU_OK and the script then sees this
    // null as the answer.
    result->objectValue = nullptr;
    if (scanText(context, args[0].objectValue, letter, &value) != XU_OK)
        return XU_OK;
    return numberResult(context, letter, value, result);
}

// Exactly the four letters in either case: "True" is true, while "true " with a trailing blank,
// "1" and empty text are false. There is no failure, so parseBoolean does not throw BadNumber.
bool textIsTrue(XUScriptObject *string)
{
    const XUString *s = textOf(string);
    return s->len == 4 && gvStrTCaseEq(s->stg, 4, u"TRUE", 4) != FALSE;
}

XUStatus parseBooleanValue(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                           cVal *result)
{
    if (!isStringArgument(context, args, numargs))
        return XU_ARGERROR;
    setBoolean(result, textIsTrue(args[0].objectValue));
    return XU_OK;
}

XUStatus parseBooleanNumber(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                            cVal *result)
{
    if (!isStringArgument(context, args, numargs))
        return XU_ARGERROR;
    cVal value{};
    value.boolValue = textIsTrue(args[0].objectValue) ? TRUE : FALSE;
    // Makes an object of the Number class holding letter 'b', whereas newValueObject boxes a truth
    // value in the Boolean class. numberArgument accepts both.
    return numberResult(context, C_BOOLEAN, value, result);
}

/* ----------------------------------------------------------------- rows */

#define XUSC_STRING_CLASS u"lxuscript.lang.String;"
#define XUSC_LOCALE_CLASS u"lxuscript.lang.Locale;"
#define XUSC_NUMBER_CLASS u"lxuscript.lang.Number;"

// Overloads share a name and differ by signature string: argument letters in parentheses, then the
// result letter, v for none. The slots reach the function untyped, so a row whose letters disagree
// with its template argument would read the wrong member of the value.
XUScriptFunction gMethods[] = {
    {u"intValue", u"()i", numericValue<C_INTEGER>},
    {u"doubleValue", u"()d", numericValue<C_DOUBLE>},
    {u"unsignedValue", u"()u", numericValue<C_UINTEGER>},
    {u"booleanValue", u"()b", booleanValue},
    {u"equals", u"(" XUSC_NUMBER_CLASS u")b", equalsNumber},
    {u"toString", u"()" XUSC_STRING_CLASS, toStringMethod},
    {u"toString", u"(" XUSC_LOCALE_CLASS u")" XUSC_STRING_CLASS, toStringMethod},
    {u"toString", u"(i)" XUSC_STRING_CLASS, toStringDecimals},
    {u"toString", u"(" XUSC_LOCALE_CLASS u"i)" XUSC_STRING_CLASS, toStringDecimals},
    {u"equals", u"(u)b", equalsValue<C_UINTEGER>},
    {u"equals", u"(i)b", equalsValue<C_INTEGER>},
    {u"equals", u"(d)b", equalsValue<C_DOUBLE>},
    {u"equals", u"(b)b", equalsBoolean},
    {u"toHexString", u"()" XUSC_STRING_CLASS, toHexString},
    {u"add", u"(u)v", arithmeticValue<Op::Add, C_UINTEGER>},
    {u"add", u"(d)v", arithmeticValue<Op::Add, C_DOUBLE>},
    {u"add", u"(i)v", arithmeticValue<Op::Add, C_INTEGER>},
    {u"subtract", u"(u)v", arithmeticValue<Op::Subtract, C_UINTEGER>},
    {u"subtract", u"(d)v", arithmeticValue<Op::Subtract, C_DOUBLE>},
    {u"subtract", u"(i)v", arithmeticValue<Op::Subtract, C_INTEGER>},
    {u"multiply", u"(u)v", arithmeticValue<Op::Multiply, C_UINTEGER>},
    {u"multiply", u"(d)v", arithmeticValue<Op::Multiply, C_DOUBLE>},
    {u"multiply", u"(i)v", arithmeticValue<Op::Multiply, C_INTEGER>},
    {u"divide", u"(u)v", arithmeticValue<Op::Divide, C_UINTEGER>},
    {u"divide", u"(d)v", arithmeticValue<Op::Divide, C_DOUBLE>},
    {u"divide", u"(i)v", arithmeticValue<Op::Divide, C_INTEGER>},
    {u"add", u"(" XUSC_NUMBER_CLASS u")v", arithmeticNumber<Op::Add>},
    {u"subtract", u"(" XUSC_NUMBER_CLASS u")v", arithmeticNumber<Op::Subtract>},
    {u"multiply", u"(" XUSC_NUMBER_CLASS u")v", arithmeticNumber<Op::Multiply>},
    {u"divide", u"(" XUSC_NUMBER_CLASS u")v", arithmeticNumber<Op::Divide>},
    {u"format", u"(ibbi)" XUSC_STRING_CLASS, formatMethod},
    {u"format", u"(ibb)" XUSC_STRING_CLASS, formatMethod},
    {u"set", u"(b)v", setValue<C_BOOLEAN>},
    {u"set", u"(i)v", setValue<C_INTEGER>},
    {u"set", u"(u)v", setValue<C_UINTEGER>},
    {u"set", u"(d)v", setValue<C_DOUBLE>},
    {u"boolValue", u"()b", booleanValue},
    {u"signature", u"()c", signatureOf},
};

// Constructors and static methods. The static functions ignore self, and the numberToString
// functions serve rows with and without a Locale by counting their arguments.
XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"(i)v", setValue<C_INTEGER>},
    {XUScriptConstructorName, u"(d)v", setValue<C_DOUBLE>},
    {XUScriptConstructorName, u"(u)v", setValue<C_UINTEGER>},
    {XUScriptConstructorName, u"(b)v", setValue<C_BOOLEAN>},
    {u"toString", u"(i)" XUSC_STRING_CLASS, numberToString_i},
    {u"toString", u"(d)" XUSC_STRING_CLASS, numberToString_d},
    {u"toString", u"(u)" XUSC_STRING_CLASS, numberToString_u},
    {u"toString", u"(du)" XUSC_STRING_CLASS, numberToString_du},
    {u"toString", u"(" XUSC_LOCALE_CLASS u"i)" XUSC_STRING_CLASS, numberToString_i},
    {u"toString", u"(" XUSC_LOCALE_CLASS u"d)" XUSC_STRING_CLASS, numberToString_d},
    {u"toString", u"(" XUSC_LOCALE_CLASS u"u)" XUSC_STRING_CLASS, numberToString_u},
    {u"toString", u"(" XUSC_LOCALE_CLASS u"du)" XUSC_STRING_CLASS, numberToString_du},
    {u"parseInt", u"(" XUSC_STRING_CLASS u")" XUSC_NUMBER_CLASS, parseToNumber<C_INTEGER>},
    {u"parseDouble", u"(" XUSC_STRING_CLASS u")" XUSC_NUMBER_CLASS, parseToNumber<C_DOUBLE>},
    {u"parseUnsigned", u"(" XUSC_STRING_CLASS u")" XUSC_NUMBER_CLASS, parseToNumber<C_UINTEGER>},
    {u"parseBoolean", u"(" XUSC_STRING_CLASS u")" XUSC_NUMBER_CLASS, parseBooleanNumber},
    {u"parseInt", u"(" XUSC_STRING_CLASS u")i", parseToValue<C_INTEGER>},
    {u"parseDouble", u"(" XUSC_STRING_CLASS u")d", parseToValue<C_DOUBLE>},
    {u"parseUnsigned", u"(" XUSC_STRING_CLASS u")u", parseToValue<C_UINTEGER>},
    {u"parseBoolean", u"(" XUSC_STRING_CLASS u")b", parseBooleanValue},
    {u"toHexString", u"(i)" XUSC_STRING_CLASS, toHexStringStatic},
    {u"toHexString", u"(u)" XUSC_STRING_CLASS, toHexStringStatic},
};

// Describes the native fields of XUScriptNumber by type and name. This table ends with a null row,
// while the method tables are passed with their row counts.
XUScriptClassNativeMember gMembers[] = {
    {u"char", u"signature", C_NATIVE, nullptr},
    {u"cVal", u"value", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// Initialised by position, so the order of the entries must follow the fields of XUScriptClass.
// Each count is taken from its table, so an added row needs no other change.
XUScriptClass numberClass = {u"Number",
                             nullptr,
                             nullptr,
                             0,
                             gMethods,
                             XUSC_ROW_COUNT(gMethods),
                             gClassMethods,
                             XUSC_ROW_COUNT(gClassMethods),
                             nullptr,
                             0,
                             static_cast<int32_t>(sizeof(XUScriptNumber)),
                             u"XUScriptNumber",
                             gMembers};

/* ------------------------------------------------- shared routines */

XUStatus valueToText(XUNlsLocale *locale, cVal value, char type, XUChar *buffer, size_t *length)
{
    // On entry *length is the capacity, on return the length of the text. A null buffer is allowed
    // with capacity 0, which lets a caller ask for the size of a truth value's or an integer's
    // text.
    if (length == nullptr || (buffer == nullptr && *length > 0))
        return XU_ARGERROR;
    size_t capacity = *length;
    XUChar text[64];
    size_t units = 0;
    switch (type) {
    case C_BOOLEAN: {
        // Only a low byte of exactly 1 reads "true"; any other, 2 for example, reads "false".
        const XUChar *word = lowByte(value) == 1 ? u"true" : u"false";
        units = lowByte(value) == 1 ? 4 : 5;
        for (size_t i = 0; i < units; ++i)
            text[i] = word[i];
        break;
    }
    case C_INTEGER:
    case C_UINTEGER: {
        uint64_t magnitude = value.uintValue;
        if (type == C_INTEGER && value.intValue < 0) {
            text[units++] = u'-';
            // Negated in unsigned arithmetic, so the smallest signed value works too: its
            // magnitude 9223372036854775808 does not fit int64_t but does fit here.
            magnitude = 0 - magnitude;
        }
        XUStrSize digits = 0;
        // The digits go after the sign, if there is one, and 63 is the room left behind it. At
        // most 20 digits are needed.
        XUStatus status = gvUInt64ToTextT(magnitude, 10, TRUE, text + units, 63, &digits);
        if (status != XU_OK)
            return status;
        units += static_cast<size_t>(digits);
        break;
    }
    case C_DOUBLE: {
        XUNlsLocale *chosen = locale;
        if (chosen == nullptr)
            chosen = defaultLocale(nullptr);
        if (chosen == nullptr || chosen->localeFormatNumber == nullptr)
            return XU_NOSERVICE;
        // The field width requested is the capacity, but never more than 32 units. Unlike the
        // other letters, a double is written straight into the caller's buffer, so there is no
        // copy at the end.
        int width = capacity < 32 ? static_cast<int>(capacity) : 32;
        size_t written = 0;
        XUStatus status = chosen->localeFormatNumber(chosen, value.doubleValue, width, 0, 0x40800,
                                                     buffer, capacity, &written);
        if (status != XU_OK) {
            *length = written;
            return status;
        }
        // Leading blanks are removed by shifting the text down: 29 blanks followed by "1.5" become
        // three units. Copying upward from the first nonblank is correct for the overlapping
        // ranges, and text made of blanks alone is kept.
        size_t blanks = 0;
        while (blanks < written && buffer[blanks] == u' ')
            ++blanks;
        if (blanks > 0 && blanks < written) {
            for (size_t i = blanks; i < written; ++i)
                buffer[i - blanks] = buffer[i];
            written -= blanks;
        }
        *length = written;
        return XU_OK;
    }
    default:
        *length = 0;
        return XU_OK;
    }
    *length = units;
    // The length is stored before this test, so a refused caller learns what it needs: "false"
    // with a capacity of 3 sets the length to 5 and leaves the buffer untouched.
    if (units > capacity)
        return XU_TEXTTOOLONG;
    for (size_t i = 0; i < units; ++i)
        buffer[i] = text[i];
    return XU_OK;
}

// Boxes a value by running the constructor that matches its letter, so the new object is filled by
// that constructor and not by store being called here. Returns null with a status for an unknown
// letter or when there is no language package.
XUScriptObject *newValueObject(XUScriptContext *context, char type, cVal value,
                               XUBoolean autorelease, XUStatus *status)
{
    // Stands in for a null status, so the code below can write through the pointer without testing
    // it each time.
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    const XUChar *signature = nullptr;
    int index = XUSC_CLASS_NUMBER;
    switch (type) {
    case C_INTEGER:
        signature = u"(i)v";
        break;
    case C_UINTEGER:
        signature = u"(u)v";
        break;
    case C_DOUBLE:
        signature = u"(d)v";
        break;
    case C_BOOLEAN:
        signature = u"(b)v";
        index = XUSC_CLASS_BOOLEAN;
        break;
    default:
        *status = XU_ARGERROR;
        return nullptr;
    }
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    // A local copy gives newObject an argument array of one element that it may address.
    cVal argument = value;
    return lang->newObject(context, langClass(context, index), &argument, 1, signature,
                           autorelease, status);
}

/* ------------------------------------------------ static toString */

namespace {

/* toString(value) and toString(Locale, value): the plain text of the last
 * argument; only a double's text looks at the locale. */
XUStatus lastArgumentText(XUScriptContext *context, char letter, cVal *args, int numargs,
                          cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUNlsLocale *locale = nullptr;
    // With letters other than 'd' a leading Locale is skipped without even a class check, as the
    // text would not depend on it.
    bool localeFirst = letter == C_DOUBLE && numargs >= 2;
    if (localeFirst && !localeArgument(context, args[0].objectValue, &locale))
        return XU_ARGERROR;
    // Indexing from the end finds the value in both shapes: args[0] when it stands alone, args[1]
    // after a Locale.
    return plainText(context, letter, args[numargs - 1], locale, result);
}

} // namespace

// This function and its three siblings stay outside the unnamed namespace, because gClassMethods
// above already refers to them through their external declarations. Each adds only the letter its
// table rows stand for.
XUStatus numberToString_i(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                          cVal *result)
{
    return lastArgumentText(context, C_INTEGER, args, numargs, result);
}

XUStatus numberToString_u(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                          cVal *result)
{
    return lastArgumentText(context, C_UINTEGER, args, numargs, result);
}

XUStatus numberToString_d(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                          cVal *result)
{
    return lastArgumentText(context, C_DOUBLE, args, numargs, result);
}

XUStatus numberToString_du(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                           cVal *result)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUNlsLocale *locale = nullptr;
    if (numargs >= 3 && !localeArgument(context, args[0].objectValue, &locale))
        return XU_ARGERROR;
    // Value and decimals are the last two arguments, so the same indexing serves (du) and (Locale,
    // d, u): indices 0 and 1, or 1 and 2.
    double value = args[numargs - 2].doubleValue;
    uint64_t decimals = args[numargs - 1].uintValue;
    // Compared while still unsigned, so a count such as 18446744073709551615 is seen as too large
    // and not as -1.
    if (decimals > static_cast<uint64_t>(INT32_MAX))
        return XU_ARGERROR;
    return fixedText(context, value, static_cast<int64_t>(decimals),
                     locale != nullptr ? locale : context->numberLocale, result);
}

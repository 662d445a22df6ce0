/*
 * values.cc - the native engine table's value operations: type names,
 * literals, texts of values and objects, comparisons, object equality and
 * the arithmetic of "set" expressions.
 *
 * Objects and methods are reached through the context's copy of the engine
 * table and its language package, as every other caller reaches them.
 */
#include "values.h"

#include <algorithm>
#include <cmath>

#include "engine.h"
#include "scstring.h"

namespace {

// valueToString compares method names against this text with its length, 8, written out, so a
// change here needs a change there too.
constexpr XUChar kToString[] = u"toString";
constexpr XUChar kToStringSignature[] = u"()lxuscript.lang.String;";
constexpr XUChar kEquals[] = u"equals";
// The "b" after the parenthesis is the result's type letter, which is why objectsEqual reads the
// answer from boolValue.
constexpr XUChar kEqualsSignature[] = u"(lxuscript.lang.Object;)b";

XUScriptLanguagePackage *languageOf(XUScriptContext *context)
{
    // The cast holds only while the context's default package is the language package. A null
    // entry stays null, and the callers below test for that before they touch the class table.
    return reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
}

bool sameText(const XUChar *a, size_t aLen, const XUChar *b)
{
    // b is measured here and so must end with a zero unit, while a comes with its own length.
    return gvStrTEq(a, aLen, b, gvStrTLen(b)) != 0;
}

/* A new kernel string of the context's pool. */
XUString *newText(XUScriptContext *context, const XUChar *text, XUStrSize length)
{
    XUStringHandle ext = context->xustring;
    // Without the string extension nothing can be made. objectText and stringValue report the null
    // as XU_NOMEM.
    if (ext == nullptr)
        return nullptr;
    return ext->stringCreate(static_cast<XUExtensionh>(ext), context->pool, text, length, TRUE);
}

/* ------------------------------------------------------------ literals */

bool isBlank(XUChar c) { return c == u' ' || c == u'\t'; }

/* The scanner read the whole text. */
bool readAll(size_t length, size_t consumed) { return consumed == length; }

int hexValue(XUChar c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    // No digit has a negative value, so -1 marks a unit that is not hexadecimal.
    return -1;
}

/* 1 to 16 hexadecimal digits after "0x"; the value is their number. */
bool readHex(const XUChar *digits, size_t count, uint64_t &value)
{
    // Sixteen digits of four bits fill the 64-bit value exactly; a seventeenth would push the
    // first one out. A count of 0 is a bare "0x".
    if (count == 0 || count > 16)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        int d = hexValue(digits[i]);
        if (d < 0)
            return false;
        // Each digit moves the earlier ones up by four bits. For "1F", v is 1 after the first
        // digit and then 16 | 15, which is 31.
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    // The caller's cell is written only after the last digit has passed, so a refused text leaves
    // it as it was.
    value = v;
    return true;
}

/* ---------------------------------------------------------- arithmetic */

/* A double result stored as unsigned: what integer arithmetic would give
 * (negative values wrap), never undefined. */
uint64_t toUnsigned(double r)
{
    if (std::isnan(r))
        return 0;
    // The bound is 2^64, the first double beyond the unsigned range. UINT64_MAX itself has no
    // exact double and would round up to this value, so the test is written against the power of
    // two.
    if (r >= 18446744073709551616.0)
        return UINT64_MAX;
    if (r >= 0)
        return static_cast<uint64_t>(r);
    // Converting a negative double straight to unsigned is undefined, so it goes through the
    // signed type, whose lowest value is this bound. For example, -3.7 is cut to -3 and then wraps
    // to 18446744073709551613.
    if (r >= -9223372036854775808.0)
        return static_cast<uint64_t>(static_cast<int64_t>(r));
    // What is left lies below the signed range, where neither conversion is defined.
    return 0;
}

XUStatus signedOp(XUChar op, int64_t a, int64_t b, int64_t &out)
{
    /* Sums and products wrap as the machine does, without undefined overflow. */
    auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    // out is written only on the ways that return XU_OK; applyOperator relies on its own zero in
    // the other cases.
    switch (op) {
    case u'+':
        out = static_cast<int64_t>(ua + ub);
        return XU_OK;
    case u'-':
        out = static_cast<int64_t>(ua - ub);
        return XU_OK;
    case u'*':
        out = static_cast<int64_t>(ua * ub);
        return XU_OK;
    case u'/':
    case u'%':
        if (b == 0)
            return SCRIPT_BADVALUE; /* would stop the process */
        // The divisor -1 is taken out before the machine division, which can trap on the smallest
        // value. Negation by unsigned subtraction wraps instead: 5 gives -5, and the smallest
        // value gives itself. The remainder of a division by -1 is 0 for every dividend.
        if (b == -1) {
            /* The smallest value divided by -1 has no 64-bit quotient. */
            out = op == u'/' ? static_cast<int64_t>(0 - ua) : 0;
            return XU_OK;
        }
        // C++ division cuts toward zero and the remainder takes the sign of a: -7 / 2 is -3 and -7
        // % 2 is -1.
        out = op == u'/' ? a / b : a % b;
        return XU_OK;
    }
    // applyOperator has already refused other operators, so this answers only a caller that skips
    // that test.
    return SCRIPT_UNKNOWN_OPERATOR;
}

XUStatus unsignedOp(XUChar op, uint64_t a, uint64_t b, uint64_t &out)
{
    // Unsigned overflow is defined to wrap, so no casts are needed here: 3 - 5 gives
    // 18446744073709551614. Nor is there a special divisor besides zero.
    switch (op) {
    case u'+':
        out = a + b;
        return XU_OK;
    case u'-':
        out = a - b;
        return XU_OK;
    case u'*':
        out = a * b;
        return XU_OK;
    case u'/':
    case u'%':
        if (b == 0)
            return SCRIPT_BADVALUE;
        out = op == u'/' ? a / b : a % b;
        return XU_OK;
    }
    return SCRIPT_UNKNOWN_OPERATOR;
}

XUStatus doubleOp(XUChar op, double a, double b, double &out)
{
    switch (op) {
    case u'+':
        out = a + b;
        return XU_OK;
    case u'-':
        out = a - b;
        return XU_OK;
    case u'*':
        out = a * b;
        return XU_OK;
    case u'/':
        // A zero divisor is not refused as in the integer versions, because floating-point
        // division gives an infinity or NaN rather than stopping the process.
        out = a / b;
        return XU_OK;
    // The remainder is a known operator without a double form, hence a type mismatch and not an
    // unknown operator.
    case u'%':
        return SCRIPT_TYPE_MISMATCH;
    }
    return SCRIPT_UNKNOWN_OPERATOR;
}

// Narrower than isArithmeticType, which also answers TRUE for a truth value. applyOperator depends
// on this test to keep such operands away from asDouble.
bool isNumber(char letter) { return letter == C_INTEGER || letter == C_UINTEGER || letter == C_DOUBLE; }

double asDouble(char letter, cVal v)
{
    switch (letter) {
    case C_INTEGER:
        // Integers beyond 2^53 in size may be rounded here, which is why compareValues checks the
        // order of two integers a second time.
        return static_cast<double>(v.intValue);
    case C_UINTEGER:
        return static_cast<double>(v.uintValue);
    case C_DOUBLE:
        return v.doubleValue;
    default:
        return 0;
    }
}

} // namespace

/* ---------------------------------------------------------- type names */

char typeForName(XUString *typeName)
{
    if (typeName == nullptr || typeName->stg == nullptr || typeName->len < 0)
        return 0;
    // The row with letter 0 ends the table, and the first matching row wins, so a later row of the
    // same name has no effect.
    for (const ScriptTypeName *row = scriptTypeNameTable; row->letter != 0; ++row) {
        // A row may give a negative length to have its name measured instead.
        size_t length = row->length < 0 ? gvStrTLen(row->name) : static_cast<size_t>(row->length);
        // The lengths must agree first, so "int" does not match the beginning of "integer".
        if (length == static_cast<size_t>(typeName->len) &&
            gvStrTEq(typeName->stg, length, row->name, length))
            return row->letter;
    }
    return 0;
}

/* ------------------------------------------------------ objects, texts */

XUStatus stringToObject(XUScriptContext *context, XUString *text, XUScriptObject **object)
{
    if (context == nullptr || text == nullptr || object == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *made = stringFromText(context, text->stg, text->len, &status);
    // A null object with a status still at XU_OK is reported as lack of memory, so the caller
    // never gets success without an object.
    if (made == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    *object = made;
    return XU_OK;
}

void storeObjectReference(XUScriptObject **cell, XUScriptObject *object)
{
    // The reference to the object that the cell held before is not given back here either; both
    // counts are the caller's matter.
    if (cell != nullptr)
        *cell = object;
}

namespace {

/* A String's text as a kernel string: an output text for runStatements, else
 * a copy in the context's pool. */
XUString *copyOfString(XUScriptContext *context, XUScriptObject *string, bool forOutput)
{
    if (!forOutput)
        return stringObjectCopy(string, context->pool);
    // The cast reads the text inside the object in place, so string must already be known to be a
    // String. Both callers test its class first.
    const XUString *s = &reinterpret_cast<XUScriptString *>(string)->string;
    if (s->extHandle == nullptr)
        return nullptr;
    // A negative length counts as an empty text, because the cast to size_t would turn it into a
    // huge one.
    return xuscOutputString(context, s->stg, static_cast<size_t>(s->len > 0 ? s->len : 0));
}

/* Out of line: the output path's String case needs none of its places. */
[[gnu::noinline]] XUString *objectText(XUScriptContext *context, XUScriptObject *object,
                                       XUStatus *status, bool forOutput)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    *status = XU_OK;
    XUScriptLanguagePackage *lang = context != nullptr ? languageOf(context) : nullptr;
    if (lang == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    // The exact class is compared by pointer first, which spares the instanceOf call for plain
    // Strings. The entry may be null, and the null test keeps an object without a class from
    // matching it.
    XUScriptClass *stringClass = lang->package.classes[XUSC_CLASS_STRING];

    XUString *text = nullptr;
    if (object == nullptr) {
        text = forOutput ? xuscOutputString(context, nullptr, 0) : newText(context, nullptr, 0);
    } else if ((stringClass != nullptr && object->classDefinition == stringClass) ||
               lang->instanceOf(object, stringClass)) {
        text = copyOfString(context, object, forOutput);
    } else {
        // Zero-filled, so that a method which succeeds without storing a result reads as a null
        // answer below.
        cVal result{};
        XUStatus st = context->scriptEngine.findAndCall(context, kToString, kToStringSignature,
                                                        nullptr, object, nullptr, 0, &result);
        if (st != XU_OK) {
            *status = st;
            return nullptr;
        }
        XUScriptObject *made = result.objectValue;
        if (made == nullptr) {
            // A null answer gives an empty text, just as a null object does, and is not an error.
            text = forOutput ? xuscOutputString(context, nullptr, 0) : newText(context, nullptr, 0);
        } else if (!lang->instanceOf(made, stringClass)) {
            /* A "toString" that answers something else has no text to give. */
            *status = SCRIPT_TYPE_MISMATCH;
            return nullptr;
        } else {
            text = copyOfString(context, made, forOutput);
        }
    }
    // Both ways of making the text report failure only by a null, so the status is set here for
    // all the branches above.
    if (text == nullptr)
        *status = XU_NOMEM;
    return text;
}

} // namespace

XUString *objectToString(XUScriptContext *context, XUScriptObject *object, XUStatus *status)
{
    return objectText(context, object, status, false);
}

XUString *xuscObjectOutputText(XUScriptContext *context, XUScriptObject *object,
                               XUStatus *status)
{
    /* A String of the language's own class, the usual operand: its text
     * goes straight into the output text. */
    XUScriptLanguagePackage *lang = context != nullptr ? languageOf(context) : nullptr;
    // The class pointer is tested for null as well, or an object without a class would match an
    // empty table entry and be read as a String.
    if (object != nullptr && lang != nullptr && object->classDefinition != nullptr &&
        object->classDefinition == lang->package.classes[XUSC_CLASS_STRING]) {
        // If the direct copy fails, control falls through to objectText, which tries again and
        // sets the status.
        if (XUString *text = copyOfString(context, object, true)) {
            if (status != nullptr)
                *status = XU_OK;
            return text;
        }
    }
    return objectText(context, object, status, true);
}

XUStatus parseLiteral(XUScriptContext *context, XUString *text, cVal *value, char *letter)
{
    if (context == nullptr || text == nullptr || value == nullptr || letter == nullptr ||
        text->len < 0 || (text->stg == nullptr && text->len > 0))
        return XU_ARGERROR;
    const XUChar *t = text->stg;
    size_t n = static_cast<size_t>(text->len);
    /* Blanks around a literal are no part of it. */
    while (n > 0 && isBlank(t[0])) {
        // Only the local pointer and count move; the caller's string stays unchanged.
        ++t;
        --n;
    }
    while (n > 0 && isBlank(t[n - 1]))
        --n;

    cVal v{};
    if (gvStrTEq(t, n, u"true", 4) || gvStrTEq(t, n, u"false", 5)) {
        // The length alone tells the two words apart here, since "true" has four units and "false"
        // has five.
        v.boolValue = n == 4 ? TRUE : FALSE;
        *value = v;
        *letter = C_BOOLEAN;
        return XU_OK;
    }

    bool hasDot = std::find(t, t + n, u'.') != t + n;
    /* "D" and "F" are digits of a hexadecimal text, not suffixes. */
    bool hex = n >= 2 && t[0] == u'0' && t[1] == u'x';
    char kind = C_INTEGER;
    size_t length = n;
    if (hasDot) {
        kind = C_DOUBLE;
        // A dot was found, so n is at least 1 and the last unit exists. "2.5F" goes on with length
        // 3.
        if (t[n - 1] == u'F')
            --length;
    } else if (n > 0) {
        // The suffix settles the kind and is cut off before the number is read: "-3L" leaves "-3"
        // as a signed integer, and "7D" leaves "7" as a double.
        switch (t[n - 1]) {
        case u'B':
        case u'L':
        case u'S':
            --length;
            break;
        case u'D':
        case u'F':
            // For "0x1F" neither kind nor length changes, so the final F is read as a digit and
            // the value is 31.
            if (!hex) {
                kind = C_DOUBLE;
                --length;
            }
            break;
        // The suffix also works after hexadecimal digits: "0x10U" goes on as "0x10" with the
        // unsigned letter and gives 16.
        case u'U':
            kind = C_UINTEGER;
            --length;
            break;
        default:
            break;
        }
    }

    // Truth values have returned by now, so they can be read without a locale. Numbers need one,
    // and the test stands before hexadecimal texts too, although readHex does not use it.
    XUNlsLocale *locale = context->nlsLocale;
    if (locale == nullptr)
        return XU_ARGERROR;
    if (kind == C_DOUBLE) {
        double d = 0;
        size_t consumed = 0;
        if (locale->localeTextToDouble(locale, t, length, &d, &consumed, 0) != XU_OK)
            return SCRIPT_BADVALUE;
        /* A dotted text keeps a final "D" for the scanner, which ends before it. */
        bool keptSuffix = hasDot && length > 0 && t[length - 1] == u'D' && consumed == length - 1;
        // The scanner may stop early and still succeed, so the consumed count decides. "2.5D" has
        // length 4 with 3 consumed and passes as a kept suffix, while "2.5x" is refused.
        if (!keptSuffix && !readAll(length, consumed))
            return SCRIPT_BADVALUE;
        v.doubleValue = d;
    } else if (length >= 2 && t[0] == u'0' && t[1] == u'x') {
        uint64_t bits = 0;
        if (!readHex(t + 2, length - 2, bits))
            return SCRIPT_BADVALUE;
        // The bits are stored whatever the letter is. Without a "U" the letter stays C_INTEGER, so
        // sixteen F digits read as -1 through intValue.
        v.uintValue = bits;
    } else if (kind == C_UINTEGER) {
        uint64_t u = 0;
        size_t consumed = 0;
        // Success of the scanner is not enough: a text such as "12x4U" must be refused for the
        // units left over.
        if (locale->localeTextToUInt64(locale, t, length, 0, &u, &consumed) != XU_OK ||
            !readAll(length, consumed))
            return SCRIPT_BADVALUE;
        v.uintValue = u;
    } else {
        int64_t i = 0;
        size_t consumed = 0;
        if (locale->localeTextToInt64(locale, t, length, 0, &i, &consumed) != XU_OK ||
            !readAll(length, consumed))
            return SCRIPT_BADVALUE;
        v.intValue = i;
    }
    *value = v;
    *letter = kind;
    return XU_OK;
}

XUScriptObject *valueToString(XUScriptContext *context, char letter, cVal value,
                              XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    const XUChar *className = u"xuscript.lang.Number";
    const XUChar *signature = nullptr;
    // The letter chooses both the class and the overload. C_INTEGER, for example, looks for the
    // Number row that takes one "i" and returns a String.
    switch (letter) {
    case C_INTEGER:
        signature = u"(i)lxuscript.lang.String;";
        break;
    case C_UINTEGER:
        signature = u"(u)lxuscript.lang.String;";
        break;
    case C_DOUBLE:
        signature = u"(d)lxuscript.lang.String;";
        break;
    case C_BOOLEAN:
        className = u"xuscript.lang.Boolean";
        signature = u"(b)lxuscript.lang.String;";
        break;
    default:
        *status = XU_ARGERROR;
        return nullptr;
    }
    XUScriptLanguagePackage *lang = context != nullptr ? languageOf(context) : nullptr;
    if (lang == nullptr || context->xustring == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }

    auto ext = static_cast<XUExtensionh>(context->xustring);
    // These strings live on the stack and borrow the constant texts, so no way out of the function
    // has to destroy them.
    XUString nameText, methodText, signatureText;
    context->xustring->stringInitStatic(ext, &nameText, context->pool, className, -1);
    context->xustring->stringInitStatic(ext, &methodText, context->pool, kToString, -1);
    context->xustring->stringInitStatic(ext, &signatureText, context->pool, signature, -1);

    XUScriptClass *theClass = nullptr;
    XUStatus st =
        context->scriptEngine.resolveClassname(nullptr, context, &nameText, &theClass, nullptr);
    // A lookup that reports success but leaves no class counts as unknown too.
    if (st != XU_OK || theClass == nullptr) {
        engineReportError(engineContextLogger(context),
                          u"engineFindAndCall %s %s: Unknown class '%s'.", kToString, signature,
                          className);
        *status = st != XU_OK ? st : SCRIPT_UNKNOWNCLASS;
        return nullptr;
    }

    XUScriptFunction *row = nullptr;
    // The class's own static rows come first. Name and signature must both match, because the
    // overloads share the name "toString" and differ only in their argument letter.
    for (int32_t i = 0; i < theClass->staticFunctionCount && row == nullptr; ++i) {
        XUScriptFunction *f = &theClass->staticFunctions[i];
        if (f->name != nullptr && f->signature != nullptr && sameText(kToString, 8, f->name) &&
            sameText(signature, gvStrTLen(signature), f->signature))
            row = f;
    }
    XUScriptClass *objectClass = lang->package.classes[XUSC_CLASS_OBJECT];
    // Nothing lies above the Object class, so the search goes on only for other classes. A class
    // without a superclass continues at Object.
    if (row == nullptr && theClass != objectClass) {
        XUScriptClass *above = theClass->superClass != nullptr ? theClass->superClass : objectClass;
        row = context->scriptEngine.findMethod(nullptr, above, &methodText, &signatureText);
    }
    if (row == nullptr) {
        engineReportError(engineContextLogger(context),
                          u"engineFindAndCall %s %s: Unknown method for class %s.", kToString,
                          signature, theClass->name);
        *status = SCRIPT_CALL_UNKNOWNMETHOD;
        return nullptr;
    }
    // A row can be declared without code to run. Calling it would jump through a null pointer, so
    // it gets a status of its own.
    if (row->method == nullptr) {
        *status = SCRIPT_VIRTUALCALL;
        return nullptr;
    }
    cVal argument = value;
    cVal result{};
    // A static method has no object, so the class itself is passed in that place. The argument is
    // a local copy, which keeps the caller's value out of the method's reach.
    st = row->method(context, reinterpret_cast<XUScriptObject *>(theClass), &argument, 1,
                     &result);
    *status = st;
    // The result cell is read only after success; on failure the method's own status goes to the
    // caller.
    return st == XU_OK ? result.objectValue : nullptr;
}

/* --------------------------------------------------------- comparisons */

XUStatus compareValues(char letterA, cVal a, char letterB, cVal b, double *difference)
{
    if (difference == nullptr)
        return XU_ARGERROR;
    if (letterA == C_OBJECT || letterB == C_OBJECT)
        return XU_ARGERROR;
    // A truth value compares only with another one. The -1 for a difference means unequal, not
    // less: it comes out the same with the sides exchanged.
    if (letterA == C_BOOLEAN) {
        if (letterB != C_BOOLEAN)
            return XU_ARGERROR;
        /* The truth bytes themselves: 2 is not the same truth value as 1. */
        *difference = a.boolValue == b.boolValue ? 0.0 : -1.0;
        return XU_OK;
    }
    if (letterA == C_CHAR) {
        if (letterB != C_CHAR)
            return XU_ARGERROR;
        *difference = static_cast<double>(a.charValue) - static_cast<double>(b.charValue);
        return XU_OK;
    }
    // The left side is neither a truth value nor a character by now, so such a right side has no
    // counterpart.
    if (letterB == C_BOOLEAN || letterB == C_CHAR)
        return XU_ARGERROR;
    // The plain difference is formed as doubles for every pair of numbers and stands as it is when
    // either side is a double.
    const double x = asDouble(letterA, a), y = asDouble(letterB, b);
    /* Equal infinities differ by NaN, which fails every test but "!=". */
    *difference = x == y ? 0.0 : x - y;
    if ((letterA == C_INTEGER || letterA == C_UINTEGER) && (letterB == C_INTEGER || letterB == C_UINTEGER)) {
        /* Two integers are ordered exactly: as doubles, values above 2^53
         * that differ can meet. Only the sign is read. */
        auto order = [](auto x, auto y) { return x < y ? -1.0 : x > y ? 1.0 : 0.0; };
        // With mixed signs, a negative signed value lies below every unsigned one. Otherwise it
        // fits the unsigned type without loss, so -1 against 5U gives -1 and 7 against 5U gives 1.
        double exact;
        if (letterA == letterB)
            exact = letterA == C_INTEGER ? order(a.intValue, b.intValue) : order(a.uintValue, b.uintValue);
        else if (letterA == C_INTEGER)
            exact = a.intValue < 0 ? -1.0 : order(static_cast<uint64_t>(a.intValue), b.uintValue);
        else
            exact = b.intValue < 0 ? 1.0 : order(a.uintValue, static_cast<uint64_t>(b.intValue));
        // The double difference stays when its sign agrees with the exact order: 7 and 3 keep 4.
        // For 9007199254740993 and 9007199254740992 the doubles meet and give 0 while exact is 1,
        // so the product is 0 and 1 is stored.
        if (exact * *difference <= 0 && !(exact == 0 && *difference == 0))
            *difference = exact;
    }
    return XU_OK;
}

XUStatus objectsEqual(XUScriptContext *context, XUScriptObject *a, XUScriptObject *b,
                      XUBoolean *equal)
{
    if (equal == nullptr)
        return XU_ARGERROR;
    // A null left side has no method to call, so it is settled here, before the context is needed.
    if (a == nullptr) {
        *equal = b == nullptr ? TRUE : FALSE;
        return XU_OK;
    }
    if (context == nullptr)
        return XU_ARGERROR;
    cVal argument{};
    // b may be null here; the method of a then has to answer for it.
    argument.objectValue = b;
    cVal result{};
    XUStatus st = context->scriptEngine.findAndCall(context, kEquals, kEqualsSignature, nullptr, a,
                                                    &argument, 1, &result);
    // On failure *equal keeps its old value, so the caller must look at the status first.
    if (st != XU_OK)
        return st;
    *equal = result.boolValue != 0 ? TRUE : FALSE;
    return XU_OK;
}

XUBoolean isArithmeticType(char letter)
{
    // Letters not listed here, C_BOOLEAN among them, answer TRUE, so this answer alone does not
    // mean that applyOperator accepts the operand.
    return letter == C_CHAR || letter == C_OBJECT || letter == C_VOID ? FALSE : TRUE;
}

/* ---------------------------------------------------------- arithmetic */

XUStatus applyOperator(XUScriptContext *context, cVal a, char letterA, cVal b, char letterB,
                       XUString *op, cVal *result, char *resultLetter)
{
    (void)context;
    if (result == nullptr || resultLetter == nullptr)
        return XU_ARGERROR;
    if (op == nullptr || op->stg == nullptr || op->len != 1)
        return SCRIPT_UNKNOWN_OPERATOR;
    XUChar o = op->stg[0];
    // The operator is checked before the operands, so an unknown operator is reported even when
    // the operand types are wrong as well.
    if (o != u'+' && o != u'-' && o != u'*' && o != u'/' && o != u'%')
        return SCRIPT_UNKNOWN_OPERATOR;
    // A wrong left operand gives a different status from a wrong right one, and callers can tell
    // the two apart.
    if (!isNumber(letterA))
        return XU_ARGERROR;
    /* A truth value, character or object on the right is no operand. */
    if (!isNumber(letterB))
        return SCRIPT_TYPE_MISMATCH;

    cVal out{};
    char outLetter;
    XUStatus st;
    if (letterA == C_DOUBLE || letterB == C_DOUBLE) {
        double r = 0;
        st = doubleOp(o, asDouble(letterA, a), asDouble(letterB, b), r);
        // The left side decides the result type: an unsigned one stays unsigned, so 10U * 0.25 is
        // 2.5 and is stored as 2. With a signed left side, 3 + 0.5 stays the double 3.5.
        if (letterA == C_UINTEGER) {
            out.uintValue = toUnsigned(r);
            outLetter = C_UINTEGER;
        } else {
            out.doubleValue = r;
            outLetter = C_DOUBLE;
        }
    } else if (letterA == C_INTEGER && letterB == C_INTEGER) {
        int64_t r = 0;
        st = signedOp(o, a.intValue, b.intValue, r);
        out.intValue = r;
        outLetter = C_INTEGER;
    } else {
        /* Either side unsigned: unsigned arithmetic on the bits. */
        uint64_t r = 0;
        // A signed operand enters with its bit pattern, so -1 / 2U divides 18446744073709551615
        // and gives 9223372036854775807, while -1 + 1U wraps to 0.
        st = unsignedOp(o, a.uintValue, b.uintValue, r);
        out.uintValue = r;
        outLetter = C_UINTEGER;
    }
    // A failed operation has left r at 0. Returning here keeps that zero out of the caller's
    // cells.
    if (st != XU_OK)
        return st;
    *result = out;
    *resultLetter = outLetter;
    return XU_OK;
}

XUStatus stringValue(XUScriptContext *context, XUScriptObject **object, XUString **text)
{
    if (context == nullptr || object == nullptr || *object == nullptr || text == nullptr ||
        (*object)->classDefinition == nullptr)
        return XU_ARGERROR;
    // The text comes from the object's class, not from its contents, and no method of the object
    // is called.
    const XUChar *name = (*object)->classDefinition->name;
    // *text is read before it is written, so the caller must set it to null or to a live string.
    // An existing string is overwritten in place and keeps its holder.
    if (*text != nullptr)
        return (*text)->extHandle->stringCopyText(*text, name, -1, NLScei_XUChar);
    XUString *made = newText(context, name, -1);
    if (made == nullptr)
        return XU_NOMEM;
    *text = made;
    return XU_OK;
}

/*
 * operands.cc - operand evaluation of the interpreter: output and abort
 * texts, the repeat-output call, conditions, set expressions, assignment of
 * one operand and the output text of a return value; also the small text
 * and reference helpers the interpreter's files share.
 *
 * Each statement kind classifies its operands by its own rules (a number
 * is no output operand, a quoted string is no arithmetic operand); those
 * differences are part of the language and kept here on purpose.
 */
#include "engine.h"
#include "interp.h"
#include "objects.h"
#include "prepared.h"
#include "values.h"
#include "gvnothrow.hh"

#include "../classes/lang/lang_classes_ext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

/* ------------------------------------------------------ shared helpers */

XUString xuscView(XUScriptContext *context, const XUChar *text, XUStrSize length)
{
    // Initialised by the string service, so the record can be handed to engine calls that treat it
    // as a real string, such as resolveStaticMember. A record from xuscTextView has no extHandle
    // and serves only code that reads stg and len.
    XUString record;
    context->xustring->stringInitStatic(static_cast<XUExtensionh>(context->xustring), &record,
                                        context->pool, text, length);
    return record;
}

XUString *xuscNewText(XUScriptContext *context, const XUChar *text, XUStrSize length)
{
    // The string belongs to the caller, who gives it back with xuscDestroyText. NULL must be
    // checked before use; xuscAssignOperand turns it into XU_NOMEM.
    return context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring),
                                           context->pool, text, length, TRUE);
}

void xuscDestroyText(XUString *string)
{
    // The string is destroyed through its own handle. A record without one, such as a text view,
    // has nothing to call and is passed over, as is NULL.
    if (string != nullptr && string->extHandle != nullptr)
        string->extHandle->stringDestroy(string);
}

int64_t xuscLastDot(const XUString *string)
{
    // The scan runs backward, so "a.b.c" gives 3, which splits it into "a.b" and "c". A leading
    // dot gives 0, which is still a dot found: callers must test for a negative result, not for
    // zero. NULL and empty texts give -1.
    if (string == nullptr || string->stg == nullptr)
        return -1;
    for (int64_t i = string->len - 1; i >= 0; --i)
        if (string->stg[i] == u'.')
            return i;
    return -1;
}

bool xuscIsQuoted(const XUString *string)
{
    // The first character alone decides. The closing quote is not looked at, so a text of one
    // quote counts as quoted too, and xuscInnerText has to cope with that length.
    return string != nullptr && string->stg != nullptr && string->len > 0 &&
           string->stg[0] == u'"';
}

XUString xuscInnerText(XUScriptContext *, const XUString *quoted)
{
    // Under two characters there is no room for both quotes and len - 2 would be negative, so the
    // view is empty. Otherwise one character is dropped at each end: the four characters of "hi"
    // with its quotes give a view of length 2. The view points into the quoted text and must not
    // outlive it.
    if (quoted->len < 2)
        return xuscTextView(nullptr, 0);
    return xuscTextView(quoted->stg + 1, quoted->len - 2);
}

namespace {

/* The two reference releases of a Java environment, by their fixed
 * positions in its function table. */
constexpr int kJavaDeleteGlobalRef = 22;
constexpr int kJavaDeleteLocalRef = 23;

void javaRelease(void *env, int slot, void *object)
{
    using Fn = void (*)(void *, void *);
    // A Java environment is a pointer to a pointer to the function table: one load reaches the
    // table, while the environment itself is passed on as the first argument of the function
    // called.
    void **table = *static_cast<void ***>(env);
    reinterpret_cast<Fn>(table[slot])(env, object);
}

// A context with an environment runs the Java dialect, one without it the native dialect.
// Reference handling throughout these functions branches on this test.
bool isJava(const XUScriptContext *context) { return context->env != nullptr; }

} // namespace

void xuscReleaseTemporary(XUScriptContext *context, XUScriptObject *object)
{
    // For an object the evaluation made or fetched for itself: one count less in the native
    // dialect, the local reference deleted in Java. NULL is accepted so that callers can pass an
    // operand's temporary without knowing whether there was one.
    if (object == nullptr)
        return;
    if (isJava(context))
        javaRelease(context->env, kJavaDeleteLocalRef, object);
    else
        releaseObject(context, object);
}

void xuscReleaseReturned(XUScriptContext *context, XUScriptObject *object)
{
    // For the result of a call, which in Java is a global reference and so needs a different table
    // slot from the local one in xuscReleaseTemporary; the two must not be swapped. In the native
    // dialect this does nothing.
    if (object != nullptr && isJava(context))
        javaRelease(context->env, kJavaDeleteGlobalRef, object);
}

XUStatus xuscResolveMember(XUScriptContext *context, const XUString *text, char *letter,
                           cVal *value)
{
    // The last dot splits class from member: "pkg.Config.LIMIT" has it at 10, giving a class name
    // of 10 characters and a member name of 16 - 10 - 1 = 5.
    int64_t dot = xuscLastDot(text);
    if (dot < 0)
        return SCRIPT_UNKNOWNVARIABLE;
    XUString className = xuscView(context, text->stg, dot);
    XUString memberName = xuscView(context, text->stg + dot + 1, text->len - dot - 1);
    // The answer goes into locals first, so the caller's letter and value are written only on
    // XU_OK and keep what they held on failure.
    XUScriptValue result{};
    char type = 0;
    XUStatus status = context->scriptEngine.resolveStaticMember(context, &className, &memberName,
                                                                &type, &result);
    if (status != XU_OK)
        return status;
    *letter = type;
    *value = result.cValue;
    return XU_OK;
}

/* ------------------------------------------------------------ internals */

namespace {

XUScriptEngine &engineOf(XUScriptContext *context) { return context->scriptEngine; }

bool isObjectLetter(XUScriptContext *context, char letter)
{
    // The letter that marks an object is read from the engine table, so code here must ask this
    // function and not compare with a fixed letter.
    return letter == engineOf(context).objectTypeLetter;
}

bool startsNumber(const XUString *text, bool dotToo)
{
    // Only the first character is judged: "-x" counts as a number and is left for xuscLiteral to
    // accept or refuse. With dotToo, ".5" is a number as well; assignments pass false, and there
    // the same text goes on to the member lookup.
    if (text->len <= 0 || text->stg == nullptr)
        return false;
    XUChar c = text->stg[0];
    return c == u'-' || (dotToo && c == u'.') || xuscIsDigit(c);
}

/* A typed operand of a condition or an expression, with the String it may
 * have made for a quoted text. */
struct Operand {
    char letter = 0;
    cVal value{};
    XUString *className = nullptr;   /* of a variable's object; not owned */
    // Owned by whoever evaluates the operand. The struct has no destructor, so it must be handed
    // to xuscReleaseTemporary on every way out, failures included.
    XUScriptObject *temporary = nullptr;
};

/* The engine's objectToString, as an output text when it is the native
 * one. */
XUString *objectOutput(XUScriptContext *context, XUScriptObject *object, XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    // The shortcut is taken only while the table still holds the engine's own routine. If another
    // function sits in the slot, it has to be called, or its conversion would be bypassed.
    if (engine.objectToString == objectToString)
        return xuscObjectOutputText(context, object, status);
    return engine.objectToString(context, object, status);
}

/* An integer of the native dialect: its text is its digits, as Number's
 * toString writes them. */
inline bool plainInteger(XUScriptContext *context, char letter)
{
    // Java contexts and a replaced valueToString are excluded, because there the text of a number
    // is decided elsewhere and must come through the table.
    return (letter == C_INTEGER || letter == C_UINTEGER) && !isJava(context) &&
           engineOf(context).valueToString == valueToString;
}

XUString *integerText(XUScriptContext *context, char letter, cVal value, XUStatus *status)
{
    // Status is written on failure alone. The caller must have set it to XU_OK beforehand, as
    // anyOutputText does at its start.
    XUString *out = xuscOutputInteger(context, letter, value);
    if (out == nullptr)
        *status = XU_NOMEM;
    return out;
}

/* The text of a value: an object's own text, any other value through a
 * String made from it. Numbers of the native dialect go straight to the
 * text Number's toString gives them. */
XUString *valueText(XUScriptContext *context, char letter, cVal value, XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    // Cases run from the special to the general: objects have their own text, native integers and
    // doubles are written without making an object, and what remains takes the detour through a
    // String.
    if (isObjectLetter(context, letter))
        return objectOutput(context, value.objectValue, status);
    if (plainInteger(context, letter))
        return integerText(context, letter, value, status);
    if (!isJava(context) && engine.valueToString == valueToString && letter == C_DOUBLE) {
        XUChar text[400];
        // Goes in as the room in characters, not in bytes, and comes back as the length of the
        // text, which is then passed to xuscOutputString.
        size_t units = sizeof text / sizeof text[0];
        *status = valueToText(context->numberLocale, value, letter, text, &units);
        if (*status != XU_OK)
            return nullptr;
        XUString *out = xuscOutputString(context, text, units);
        if (out == nullptr)
            *status = XU_NOMEM;
        return out;
    }
    XUScriptObject *string = engine.valueToString(context, letter, value, status);
    // NULL together with XU_OK would look like success without a text, so it is reported as
    // XU_NOMEM. A status already set by the conversion is kept.
    if (string == nullptr) {
        if (*status == XU_OK)
            *status = XU_NOMEM;
        return nullptr;
    }
    XUString *text = objectOutput(context, string, status);
    /* The native toString row autoreleased its result; a Java String is a
     * local reference of this call. */
    if (isJava(context))
        xuscReleaseTemporary(context, string);
    return text;
}

/* A name of a condition or expression: the variable, else the member; a
 * name that is neither is an unknown variable. */
XUStatus nameOperand(XUScriptContext *context, XUString *text, Operand &out, VariableMemo *memo)
{
    // The presence of a dot alone picks the lookup: a plain name is never tried as a member, nor a
    // dotted one as a variable.
    if (xuscLastDot(text) < 0) {
        VariableInfo *variable = xuscFindVariable(context, memo, text);
        if (variable != nullptr) {
            out.letter = variable->type;
            out.value = variable->value.cValue;
            // Points into the variable's record, and the value is copied without taking a
            // reference. Both hold only while the variable keeps its record and its object, so the
            // operand must be used up before the variable is changed.
            out.className = &variable->classname;
            return XU_OK;
        }
        return SCRIPT_UNKNOWNVARIABLE;
    }
    // Whatever the member lookup reports, a condition or expression sees only an unknown variable.
    // xuscAssignOperand keeps the kinds of failure apart instead.
    if (xuscResolveMember(context, text, &out.letter, &out.value) != XU_OK)
        return SCRIPT_UNKNOWNVARIABLE;
    /* A Java member object is a local reference of this operand alone. */
    if (isJava(context) && isObjectLetter(context, out.letter))
        out.temporary = out.value.objectValue;
    return XU_OK;
}

/* An operand of a condition without argument list. */
XUStatus conditionOperand(XUScriptContext *context, XUString *text, Operand &out,
                          PreparedLiteral *literal, VariableMemo *memo)
{
    XUScriptEngine &engine = engineOf(context);
    // Quotes are tested before digits, so "12" in quotes is a String and never a number. The
    // String made is at once the value and the temporary: the condition compares it, then gives it
    // back.
    if (xuscIsQuoted(text)) {
        XUString inner = xuscInnerText(context, text);
        XUScriptObject *string = nullptr;
        XUStatus status = engine.stringToObject(context, &inner, &string);
        if (status != XU_OK)
            return status;
        out.letter = engine.objectTypeLetter;
        out.value.objectValue = string;
        // Not needed for the comparison itself. When the left side is a call, anyCondition passes
        // this name as the class the call is to return.
        out.className = &engine.stringClassName;
        out.temporary = string;
        return XU_OK;
    }
    if (startsNumber(text, true))
        return xuscLiteral(context, literal, text, &out.value, &out.letter);
    return nameOperand(context, text, out, memo);
}

bool holds(uint32_t code, double d)
{
    // The sign of d tells how left stands to right: negative for less, 0 for equal, positive for
    // greater. A NaN makes every ordered test and Equal false and NotEqual true. An unknown code
    // holds for nothing.
    switch (code) {
    case LessThan:
        return d < 0;
    case LessOrEqual:
        return d <= 0;
    case Equal:
        return d == 0;
    case GreaterThan:
        return d > 0;
    case GreaterOrEqual:
        return d >= 0;
    case NotEqual:
        return !(d == 0);
    default:
        return false;
    }
}

/* holds for a difference of 0 (equal) or -1, as a truth compared with
 * true gives it; without the floating point. */
inline bool holdsForTruth(uint32_t code, bool equal)
{
    // Must stay in step with holds. False against true counts as -1 and true against true as 0, so
    // LessOrEqual holds for both and GreaterThan for neither.
    switch (code) {
    case LessThan:
    case NotEqual:
        return !equal;
    case LessOrEqual:
        return true;
    case Equal:
    case GreaterOrEqual:
        return equal;
    default:
        return false; /* GreaterThan, and any other code */
    }
}

bool isIntegerLetter(char letter)
{
    // Covers the native integer letters and Java's long, int, short and byte. A letter in neither
    // this set nor isFloatLetter passes through convertLiteral unchanged.
    switch (letter) {
    case C_INTEGER:
    case C_UINTEGER:
    case 'J':
    case 'I':
    case 'S':
    case 'B':
        return true;
    default:
        return false;
    }
}

bool isFloatLetter(char letter) { return letter == C_DOUBLE || letter == 'D' || letter == 'F'; }

/* A floating value truncated toward zero into 64 bits; out-of-range values
 * saturate and NaN gives 0, so no conversion is undefined. */
int64_t truncateSigned(double d)
{
    if (std::isnan(d))
        return 0;
    // The bound is 2^63, the first double too large for the type; the largest int64_t itself has
    // no exact double. The lower test is strict because -2^63 does fit. So -2.9 gives -2 and 1e19
    // gives the maximum.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

uint64_t truncateUnsigned(double d)
{
    if (std::isnan(d))
        return 0;
    // Negative values take the signed route and keep its bit pattern: -1.5 truncates to -1, which
    // read as unsigned is 18446744073709551615. Converting a negative double directly to an
    // unsigned type would be undefined.
    if (d < 0)
        return static_cast<uint64_t>(truncateSigned(d)); /* the signed bits */
    if (d >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

/* Narrows a 64-bit integer to the width of a Java integer letter. */
int64_t toWidth(char letter, int64_t v)
{
    // Keeps the low bits and reads them as signed, as a Java narrowing cast does: 200 as 'B'
    // becomes -56 and 40000 as 'S' becomes -25536. Letters of 64 bits return the value as it came.
    switch (letter) {
    case 'I':
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    case 'S':
        return static_cast<int16_t>(static_cast<uint16_t>(v));
    case 'B':
        return static_cast<int8_t>(static_cast<uint8_t>(v));
    default:
        return v;
    }
}

/* A literal's value in the type of another arithmetic letter. */
cVal convertLiteral(char from, cVal value, char to)
{
    cVal out{};
    if (isFloatLetter(to)) {
        double d = value.doubleValue;
        if (from == C_UINTEGER)
            d = static_cast<double>(value.uintValue);
        else if (isIntegerLetter(from))
            d = static_cast<double>(value.intValue);
        // A Java float is still carried as a double, so the passage through float is what rounds
        // it: 0.1 becomes the float nearest to 0.1 and is then widened again.
        if (to == 'F')
            d = static_cast<double>(static_cast<float>(d));
        out.doubleValue = d;
        return out;
    }
    if (isIntegerLetter(to)) {
        // Fractions are cut toward zero before the width is applied: 2.9 into C_INTEGER gives 2,
        // while 300.7 into 'B' first gives 300 and then, with the low 8 bits kept, 44.
        if (isFloatLetter(from))
            out.intValue = to == C_UINTEGER ? static_cast<int64_t>(truncateUnsigned(value.doubleValue))
                                            : truncateSigned(value.doubleValue);
        else
            out.intValue = value.intValue; /* the 64 bits kept */
        out.intValue = toWidth(to, out.intValue);
        return out;
    }
    return value;
}

/* A condition's left operand or a set's first term is a variable's name
 * (no quote, no number, no member), the answer kept in the prepared form. */
inline bool firstIsName(PreparedStatement *prepared, const XUString *text)
{
    // The answer depends on the statement's text alone, so it is worked out once and kept. The
    // prepared form must not be NULL here; both callers have made sure of that before they ask.
    if (prepared->firstShape == kShapeUnknown)
        prepared->firstShape = text == nullptr || xuscIsQuoted(text) || startsNumber(text, true) ||
                                       xuscLastDot(text) >= 0
                                   ? kShapeOther
                                   : kShapeName;
    return prepared->firstShape == kShapeName;
}

} // namespace

/* ---------------------------------------------------------- output text */

namespace {

/* The text of the object a call answered, the reference given back. */
inline XUString *calledText(XUScriptContext *context, const cVal &result, XUStatus *status)
{
    // The text must be taken before the reference goes back: in Java the object may no longer be
    // reachable through it afterwards. This also runs when the conversion failed, so the reference
    // is given back either way.
    XUString *out = objectOutput(context, result.objectValue, status);
    xuscReleaseReturned(context, result.objectValue);
    return out;
}

/* Any output operand. Out of line: a kept call needs none of its places. */
[[gnu::noinline]] XUString *anyOutputText(XUScriptContext *context, OperandPayload *operand,
                                          PreparedStatement *prepared, XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    XUString *text = operand->operand;
    *status = XU_OK;

    // Without a prepared statement the shape is worked out on each run. It rests on the text and
    // the argument count alone, never on what the names currently mean, which is why it can be
    // kept.
    uint8_t shape = prepared != nullptr ? prepared->outputShape : kShapeUnknown;
    if (shape == kShapeUnknown) {
        // A negative argument count means no argument list at all, while 0 means empty
        // parentheses. So x is a name, but x() and a.b are both the remaining shape, told apart
        // further down by the count.
        shape = xuscIsQuoted(text)                                        ? kShapeQuoted
                : operand->argumentCount < 0 && xuscLastDot(text) < 0 ? kShapeName
                                                                          : kShapeOther;
        if (prepared != nullptr)
            prepared->outputShape = shape;
    }

    // Quoted text goes straight to an output string; no String object is made for it.
    if (shape == kShapeQuoted) {
        XUString inner = xuscInnerText(context, text);
        XUString *out = xuscOutputString(context, inner.stg, static_cast<size_t>(inner.len));
        if (out == nullptr)
            *status = XU_NOMEM;
        return out;
    }

    if (operand->argumentCount >= 0) {
        // The call is asked for an object of the String class, so calledText can treat the result
        // as an object without looking at a letter.
        cVal result{};
        *status = xuscCall(context, prepared, text, operand->arguments, operand->argumentCount,
                           engine.objectTypeLetter, &engine.stringClassName, &result);
        if (*status != XU_OK)
            return nullptr;
        return calledText(context, result, status);
    }

    // A bare number also lands here, since it has neither quote nor dot: 42 is looked up as a
    // variable of that name and normally ends as unknown.
    if (shape == kShapeName) {
        VariableInfo *variable = xuscFindVariable(context, xuscTargetSlot(prepared), text);
        if (variable == nullptr) {
            *status = SCRIPT_UNKNOWNVARIABLE;
            return nullptr;
        }
        if (plainInteger(context, variable->type))
            return integerText(context, variable->type, variable->value.cValue, status);
        return valueText(context, variable->type, variable->value.cValue, status);
    }

    char letter = 0;
    cVal value{};
    *status = xuscResolveMember(context, text, &letter, &value);
    if (*status != XU_OK)
        return nullptr;
    if (!isJava(context))
        return valueText(context, letter, value, status);
    /* Java: the reference turned into text is given back afterwards. */
    XUScriptObject *reference = nullptr;
    XUString *out = nullptr;
    // Either branch leaves at most one reference to delete: the member object itself, or the
    // String made from a plain value. If no String could be made it stays NULL, which the release
    // ignores, and the status tells why.
    if (isObjectLetter(context, letter)) {
        reference = value.objectValue;
        out = engine.objectToString(context, reference, status);
    } else {
        reference = engine.valueToString(context, letter, value, status);
        if (reference != nullptr)
            out = engine.objectToString(context, reference, status);
    }
    xuscReleaseTemporary(context, reference);
    return out;
}

} // namespace

XUString *xuscOutputText(XUScriptContext *context, OperandPayload *operand,
                         PreparedStatement *prepared, XUStatus *status)
{
    /* A call without arguments the statement made before goes to its kept
     * row at once, as xuscCall would send it. */
    XUScriptEngine &engine = engineOf(context);
    // The kept shape shows that anyOutputText has classified this operand on an earlier run, so
    // the first run always takes the general path. As elsewhere, a replaced callMethod in the
    // engine table rules the shortcut out.
    if (prepared != nullptr && prepared->outputShape == kShapeOther &&
        operand->argumentCount == 0 && engine.callMethod == callMethod) {
        cVal result{};
        // Tried from the narrowest to the widest: the walk call, then the kept call, then
        // anyOutputText. A true return means the call was made, even if it failed, so the status
        // is passed on and nothing is tried a second time.
        if (xuscWalkCall(context, prepared, operand->operand, engine.objectTypeLetter,
                         &engine.stringClassName, &result, status)) {
            if (*status != XU_OK)
                return nullptr;
            // An item may yield its text directly; NULL here is no error but sends the object
            // through the ordinary conversion.
            if (XUString *out = xuscWalkItemText(context, result.objectValue)) {
                *status = XU_OK;
                return out;
            }
            return calledText(context, result, status);
        }
        if (xuscKeptCall(context, prepared, operand->operand, engine.objectTypeLetter,
                         &engine.stringClassName, &result, status))
            return *status == XU_OK ? calledText(context, result, status) : nullptr;
    }
    return anyOutputText(context, operand, prepared, status);
}

bool xuscProvePass(XUScriptContext *context, ScriptStatement *loopStatement,
                   PreparedStatement *loop, ScriptStatement *firstStatement,
                   PreparedStatement *first)
{
    const PreparedWalk &l = loop->walk;
    const PreparedWalk &f = first->walk;
    XUScriptEngine &engine = engineOf(context);
    ConditionPayload *condition = &loopStatement->payload.condition;
    OperandPayload *output = &firstStatement->payload.operand;
    // Withdrawn before any check, so that each early false leaves the loop without a proof from an
    // earlier round. It is set again only after all checks have passed.
    loop->pass.firstStatement = nullptr;
    /* The condition: a call alone, its truth compared with true, holding
     * while there are items. */
    if (condition->argumentCount != 0 || (condition->right != nullptr && condition->right->len > 0) ||
        !holdsForTruth(condition->compareCode, true))
        return false;
    // The loop's record must be one that asks for a truth and does not advance. Text pointer and
    // length are compared, not characters: the record has to come from this very operand.
    if (l.generation == 0 || l.next || l.askedType != C_BOOLEAN || l.askedClass != nullptr ||
        condition->left->stg != l.methodText || condition->left->len != l.methodUnits)
        return false;
    /* The output: a call without arguments, asking for a String. */
    if (first->outputShape != kShapeOther || first->targetShape != kShapeOther ||
        output->argumentCount != 0)
        return false;
    // The counterpart of the loop's check: this record must be the one that advances, and it must
    // have been asked for a String.
    if (f.generation == 0 || !f.next || f.askedClass != &engine.stringClassName ||
        output->operand->stg != f.methodText || output->operand->len != f.methodUnits)
        return false;
    /* Both on the same kind of receiver, found in the same world. */
    if (f.generation != l.generation || f.packages != l.packages ||
        f.enumerationClass != l.enumerationClass)
        return false;
    /* One receiver text: what the loop's memo finds, the output's finds. */
    const int64_t dot = xuscLastDot(condition->left);
    // Compares what stands before the last dot. For e.more and e.next both dots are at 1 and the
    // one character before them agrees, so one variable lookup can serve both. A dot at 0 leaves
    // no receiver name and does not qualify.
    loop->pass.oneReceiver =
        dot > 0 && dot == xuscLastDot(output->operand) &&
        std::memcmp(condition->left->stg, output->operand->stg,
                    static_cast<size_t>(dot) * sizeof(XUChar)) == 0;
    loop->pass.firstStatement = firstStatement;
    loop->pass.first = first;
    // The stamps tie the proof to the two walk records as they stand now.
    loop->pass.loopStamp = l.stamp;
    loop->pass.firstStamp = f.stamp;
    return true;
}

// The engine-table form has no prepared statement, so nothing is kept between calls: shape,
// variable and method are looked up afresh each time. The other extern "C" wrappers below work the
// same way.
extern "C" XUString *engineOutputText(XUScriptContext *context, OperandPayload *operand,
                                      XUStatus *status)
{
    return xuscOutputText(context, operand, nullptr, status);
}

/* -------------------------------------------------------- repeat output */

XUString *xuscRepeatOutput(XUScriptContext *context, RepeatPayload *call,
                           PreparedStatement *prepared, XUBoolean *pending, XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    *pending = FALSE;
    cVal result{};
    *status = xuscCall(context, prepared, call->target, call->arguments, call->argumentCount,
                       engine.objectTypeLetter, &engine.stringClassName, &result);
    // A call that succeeds but answers no object gives NULL with XU_OK and pending FALSE. The
    // caller has to read the status to tell this from a failure.
    if (*status != XU_OK || result.objectValue == nullptr)
        return nullptr;
    // The text has to be made before the list is drained, since the result may be on that list and
    // lose its last reference there. Draining on each call keeps the objects of a long repetition
    // from piling up.
    XUString *out = objectOutput(context, result.objectValue, status);
    if (isJava(context))
        xuscReleaseReturned(context, result.objectValue);
    else if (xuscAutoreleasePending(context->autoreleaseList))
        releaseAutoList(context, context->autoreleaseList);
    // Pending is raised only when there is a text, so a failed conversion leaves it FALSE along
    // with its status.
    if (out != nullptr)
        *pending = TRUE;
    return out;
}

extern "C" XUString *engineRepeatOutput(XUScriptContext *context, RepeatPayload *call,
                                        XUBoolean *pending, XUStatus *status)
{
    return xuscRepeatOutput(context, call, nullptr, pending, status);
}

/* ------------------------------------------------------------ condition */

namespace {

/* "name op literal" between numbers, once the literal is known: the
 * variable's value against it, as the general path compares them. False,
 * with nothing done, for anything else. */
bool numberCondition(XUScriptContext *context, ConditionPayload *condition,
                     PreparedStatement *prepared, bool *result, XUStatus *status)
{
    PreparedLiteral *literal = xuscLiteralSlot(prepared, kRightLiteral);
    // The first evaluation finds the literal not yet known and leaves the work to anyCondition,
    // which reads the literal through the same slot. An argument count of 0 or more means the left
    // side is a call, not a name.
    if (literal == nullptr || !literal->known || condition->argumentCount >= 0 ||
        isJava(context))
        return false;
    char right = literal->letter;
    if (right != C_INTEGER && right != C_UINTEGER && right != C_DOUBLE)
        return false;
    XUString *name = condition->left;
    if (!firstIsName(prepared, name))
        return false;
    VariableInfo *variable =
        xuscFindVariable(context, xuscVariableSlot(prepared, kLeftLiteral), name);
    // A missing variable is not reported here: false sends the condition to anyCondition, which
    // looks again and sets the status.
    if (variable == nullptr)
        return false;
    char left = variable->type;
    if (left != C_INTEGER && left != C_UINTEGER && left != C_DOUBLE)
        return false;
    if (left == right && left != C_DOUBLE && engineOf(context).compareValues == compareValues) {
        /* Two integers of one kind: compareValues orders them exactly, and
         * only the sign of its difference is read. */
        const cVal a = variable->value.cValue;
        const cVal b = literal->value;
        // Yields -1, 0 or 1 without subtracting the values, which could overflow: 3 against 7
        // gives 0 - 1 = -1, so LessThan holds. Unsigned values are compared as unsigned, or large
        // ones would appear negative.
        int order = left == C_INTEGER ? (a.intValue > b.intValue) - (a.intValue < b.intValue)
                                      : (a.uintValue > b.uintValue) - (a.uintValue < b.uintValue);
        *status = XU_OK;
        *result = holds(condition->compareCode, static_cast<double>(order));
        return true;
    }
    // Mixed kinds and doubles use the engine's comparison. True is returned even if it fails,
    // because the condition has then been dealt with and the status carries the error.
    double difference = 0;
    *status = engineOf(context).compareValues(left, variable->value.cValue, right, literal->value,
                                              &difference);
    *result = *status == XU_OK && holds(condition->compareCode, difference);
    return true;
}

/* "name.method()" alone, a call the statement made before on an object of
 * the same class: the kept row's truth (a built-in enumeration's state read
 * in place) against true, as the general path compares them. False, with
 * nothing done, for anything else. */
bool keptCallCondition(XUScriptContext *context, ConditionPayload *condition,
                       PreparedStatement *prepared, bool *result, XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    // Each table slot that the general path would use for this comparison must hold the engine's
    // own routine, because the shortcut calls none of them. The two letters must differ as well,
    // or the truth asked for would be taken for an object.
    if (prepared == nullptr || condition->argumentCount != 0 ||
        (condition->right != nullptr && condition->right->len > 0) || isJava(context) ||
        engine.callMethod != callMethod || engine.setTrueValue != setTrueValue ||
        engine.compareValues != compareValues || engine.booleanTypeLetter != C_BOOLEAN ||
        engine.objectTypeLetter == C_BOOLEAN)
        return false;
    cVal value{};
    XUStatus st = XU_OK;
    // Both attempts return false only without having made the call, so going on to the second, and
    // then to anyCondition, cannot run the script's method twice.
    if (!xuscWalkCall(context, prepared, condition->left, C_BOOLEAN, nullptr, &value, &st) &&
        !xuscKeptCall(context, prepared, condition->left, C_BOOLEAN, nullptr, &value, &st))
        return false;
    *status = st;
    *result = st == XU_OK && holdsForTruth(condition->compareCode, value.boolValue == TRUE);
    return true;
}

/* Any condition, operand by operand. Out of line: the short path of
 * xuscEvaluateCondition needs none of its places. */
__attribute__((noinline)) XUBoolean anyCondition(XUScriptContext *context,
                                                 ConditionPayload *condition,
                                                 PreparedStatement *prepared, XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    // Both start with letter 0 and no temporary, so the releases at the end can run whichever step
    // failed.
    Operand right, left;
    XUStatus st = XU_OK;
    bool result = false;

    /* The right side first: it fixes the type a call on the left returns. */
    if (condition->right == nullptr || condition->right->len <= 0) {
        // A condition without a right side is a comparison with true: the call or variable on the
        // left is then expected to give a truth.
        engine.setTrueValue(&right.value);
        right.letter = engine.booleanTypeLetter;
    } else {
        st = conditionOperand(context, condition->right, right,
                              xuscLiteralSlot(prepared, kRightLiteral),
                              xuscVariableSlot(prepared, kRightLiteral));
    }

    if (st == XU_OK) {
        if (condition->argumentCount >= 0) {
            // The call is asked for the type found on the right; for an object also for its class,
            // which is NULL when the right side is a static member, since nameOperand sets no
            // class for those.
            XUString *expectedClass = isObjectLetter(context, right.letter) ? right.className
                                                                            : nullptr;
            st = xuscCall(context, prepared, condition->left, condition->arguments,
                          condition->argumentCount, right.letter, expectedClass, &left.value);
            left.letter = right.letter;
        } else {
            st = conditionOperand(context, condition->left, left,
                                  xuscLiteralSlot(prepared, kLeftLiteral),
                                  xuscVariableSlot(prepared, kLeftLiteral));
        }
    }

    if (st == XU_OK) {
        bool leftObject = isObjectLetter(context, left.letter);
        bool rightObject = isObjectLetter(context, right.letter);
        // An object and a plain value are never converted into each other: x = "5" with a numeric
        // x is an error, not a false condition.
        if (leftObject != rightObject) {
            st = SCRIPT_PARSE_BADARGUMENTS;
        } else if (leftObject) {
            // Objects have no order, so only equality and its opposite are allowed. That is why
            // any nonzero number will do below for "not equal".
            if (condition->compareCode != Equal && condition->compareCode != NotEqual) {
                st = SCRIPT_INVALID_COMPARISON;
            } else {
                XUBoolean equal = FALSE;
                st = engine.objectsEqual(context, left.value.objectValue,
                                         right.value.objectValue, &equal);
                if (st == XU_OK)
                    result = holds(condition->compareCode, equal ? 0.0 : -1.0);
            }
        } else {
            double difference = 0;
            st = engine.compareValues(left.letter, left.value, right.letter, right.value,
                                      &difference);
            if (st == XU_OK)
                result = holds(condition->compareCode, difference);
        }
    }

    // Every path meets here, after the comparison has finished with the objects. A left side that
    // was a call has no temporary, so its result is released once, by the line for returned
    // objects.
    xuscReleaseTemporary(context, left.temporary);
    xuscReleaseTemporary(context, right.temporary);
    if (condition->argumentCount >= 0 && isObjectLetter(context, left.letter))
        xuscReleaseReturned(context, left.value.objectValue);
    *status = st;
    return st == XU_OK && result ? TRUE : FALSE;
}

} // namespace

XUBoolean xuscEvaluateCondition(XUScriptContext *context, ConditionPayload *condition,
                                PreparedStatement *prepared, XUStatus *status)
{
    bool result = false;
    // The two shortcuts exclude each other: this one needs a right side, keptCallCondition needs
    // there to be none. Both leave everything untouched when they return false, so anyCondition
    // can start from the beginning.
    if (condition->right != nullptr && condition->right->len > 0 &&
        numberCondition(context, condition, prepared, &result, status))
        return result ? TRUE : FALSE;
    if (keptCallCondition(context, condition, prepared, &result, status))
        return result ? TRUE : FALSE;
    return anyCondition(context, condition, prepared, status);
}

extern "C" XUBoolean engineEvaluateCondition(XUScriptContext *context,
                                             ConditionPayload *condition, XUStatus *status)
{
    return xuscEvaluateCondition(context, condition, nullptr, status);
}

/* ----------------------------------------------------------- expression */

namespace {

/* One operand of a set expression. */
XUStatus expressionOperand(XUScriptContext *context, XUString *text, PreparedLiteral *literal,
                           VariableMemo *memo, Operand &out)
{
    if (xuscIsQuoted(text))
        return XU_ARGERROR; /* strings are no arithmetic operands */
    XUStatus status = startsNumber(text, true)
                          ? xuscLiteral(context, literal, text, &out.value, &out.letter)
                          : nameOperand(context, text, out, memo);
    if (status != XU_OK)
        return status;
    // The temporary is released here because xuscEvaluateExpression returns at the first bad
    // status without going over its operands again.
    if (!engineOf(context).isArithmeticType(out.letter)) {
        xuscReleaseTemporary(context, out.temporary);
        out.temporary = nullptr;
        return SCRIPT_TYPE_MISMATCH;
    }
    return XU_OK;
}

} // namespace

XUStatus xuscEvaluateExpression(XUScriptContext *context, XUString *items, int32_t count,
                                PreparedStatement *prepared, cVal *value, char *letter)
{
    XUScriptEngine &engine = engineOf(context);
    // Terms alternate between operand and operator, so the smallest expression has three. A single
    // term is an assignment and is handled by xuscAssignOperand.
    if (items == nullptr || count < 3)
        return XU_ARGERROR;

    /* Every operand is read and checked before the first operator runs.
     * Only the places used are made. */
    constexpr int32_t kOnStack = 8;
    // Raw storage, so that a short expression does not pay for setting up all eight places. An
    // Operand is built in each used place below before anything reads it.
    alignas(Operand) unsigned char onStack[kOnStack * sizeof(Operand)];
    std::unique_ptr<Operand[]> onHeap;
    // Five items make (5 + 1) / 2 = 3 operands, at items 0, 2 and 4, with the operators at 1 and
    // 3. Up to 15 items fit on the stack.
    const int32_t operands = (count + 1) / 2;
    Operand *operand = reinterpret_cast<Operand *>(onStack);
    if (operands > kOnStack) {
        onHeap.reset(new (std::nothrow) Operand[static_cast<size_t>(operands)]);
        if (onHeap == nullptr)
            return XU_NOMEM;
        operand = onHeap.get();
    } else {
        for (int32_t k = 0; k < operands; ++k)
            new (&operand[k]) Operand();
    }
    // An unknown name or wrong type in the last operand is therefore reported before an operator
    // could fail on an earlier one.
    for (int32_t k = 0; k < operands; ++k) {
        XUStatus status = expressionOperand(context, &items[2 * k], xuscLiteralSlot(prepared, k),
                                            xuscVariableSlot(prepared, k), operand[k]);
        if (status != XU_OK)
            return status;
    }

    cVal accumulator = operand[0].value;
    char accumulatorLetter = operand[0].letter;
    // Strictly left to right, with no precedence: 2 + 3 * 4 is first 5 and then 20, not 14.
    for (int32_t k = 1; k < operands; ++k) {
        cVal next{};
        char nextLetter = 0;
        XUStatus status = engine.applyOperator(context, accumulator, accumulatorLetter,
                                               operand[k].value, operand[k].letter,
                                               &items[2 * k - 1], &next, &nextLetter);
        if (status != XU_OK)
            return status;
        // An operator may answer in another type than its operands have, so the letter must move
        // on together with the value; the next step reads the value by it.
        accumulator = next;
        accumulatorLetter = nextLetter;
    }
    *value = accumulator;
    *letter = accumulatorLetter;
    return XU_OK;
}

extern "C" XUStatus engineEvaluateExpression(XUScriptContext *context, XUString *items,
                                             int32_t count, cVal *value, char *letter)
{
    return xuscEvaluateExpression(context, items, count, nullptr, value, letter);
}

/* ----------------------------------------------------------- assignment */

XUStatus xuscAssignOperand(XUScriptContext *context, VariableInfo *variable, XUString *operand,
                           XUBoolean convert, PreparedLiteral *literal, VariableMemo *memo)
{
    XUScriptEngine &engine = engineOf(context);

    if (xuscIsQuoted(operand)) {
        XUString inner = xuscInnerText(context, operand);
        XUScriptObject *string = nullptr;
        XUStatus status = engine.stringToObject(context, &inner, &string);
        if (status != XU_OK)
            return status;
        // The variable takes its own reference first, and only then is the one from making the
        // String given back. In the other order the count could reach 0 before the variable holds
        // the object.
        engineSetVariableObject(context, variable, string, &engine.stringClassName);
        xuscReleaseTemporary(context, string);
        return XU_OK;
    }

    if (startsNumber(operand, false)) {
        cVal value{};
        char letter = 0;
        XUStatus status = xuscLiteral(context, literal, operand, &value, &letter);
        if (status != XU_OK)
            return status;
        char target = variable->type;
        // Tested before the arithmetic case so that no truncation comes first: 0.5 is nonzero and
        // gives true, though as an integer it would be 0. For false the zeroed cell is stored as
        // it is.
        if (convert && target == engine.booleanTypeLetter) {
            /* A number into a truth variable: its truth, the letter kept. */
            bool truth = isFloatLetter(letter) ? value.doubleValue != 0 : value.intValue != 0;
            cVal cell{};
            if (truth)
                engine.setTrueValue(&cell);
            engineSetVariableValue(context, variable, cell, target);
        } else if (convert && engine.isArithmeticType(target) && target != letter) {
            // The variable keeps its type and the number adapts: 2.9 into a C_INTEGER variable
            // stores 2. Without convert, or if the target's type is not arithmetic, the variable
            // takes on the literal's type instead.
            engineSetVariableValue(context, variable, convertLiteral(letter, value, target),
                                   target);
        } else {
            engineSetVariableValue(context, variable, value, letter);
        }
        return XU_OK;
    }

    if (xuscLastDot(operand) < 0) {
        VariableInfo *source = xuscFindVariable(context, memo, operand);
        if (source == nullptr)
            return SCRIPT_UNKNOWNVARIABLE;
        if (isObjectLetter(context, source->type)) {
            XUScriptObject *object = source->value.cValue.objectValue;
            XUString *className = &source->classname;
            // The class name is passed on only if it says more than the engine's object class
            // name. Lengths are compared first, then the characters in memory, or through the
            // string's own handle if it has no character buffer.
            if (object == nullptr || className->len <= 0 ||
                engine.objectClassName.stg == nullptr ||
                (className->len == engine.objectClassName.len &&
                 (className->stg != nullptr
                      ? std::memcmp(className->stg, engine.objectClassName.stg,
                                    static_cast<size_t>(className->len) * sizeof(XUChar)) == 0
                      : source->classname.extHandle->stringEqual(className,
                                                                 &engine.objectClassName))))
                className = nullptr;
            // Assigning a variable to itself changes nothing, so it stops before the setter, which
            // would otherwise replace an object by itself.
            if (source == variable)
                return XU_OK;
            engineSetVariableObject(context, variable, object, className);
        } else if (source != variable) {
            engineSetVariableValue(context, variable, source->value.cValue, source->type);
        }
        return XU_OK;
    }

    int64_t dot = xuscLastDot(operand);
    XUString *className = xuscNewText(context, operand->stg, dot);
    if (className == nullptr)
        return XU_NOMEM;
    XUString memberName = xuscView(context, operand->stg + dot + 1, operand->len - dot - 1);
    XUScriptValue result{};
    char letter = 0;
    XUStatus status =
        engine.resolveStaticMember(context, className, &memberName, &letter, &result);
    xuscDestroyText(className);
    // Running out of memory is passed on as it is, SCRIPT_PARSE_BADTAG becomes an unknown
    // variable, and any other failure a bad value.
    if (status == XU_NOMEM)
        return status;
    if (status == SCRIPT_PARSE_BADTAG)
        return SCRIPT_UNKNOWNVARIABLE;
    if (status != XU_OK)
        return SCRIPT_BADVALUE;

    if (!isObjectLetter(context, letter)) {
        engineSetVariableValue(context, variable, result.cValue, letter);
        return XU_OK;
    }
    XUScriptObject *object = result.cValue.objectValue;
    if (object == nullptr) {
        engineSetVariableObject(context, variable, nullptr, nullptr);
        return XU_OK;
    }
    /* A Java member object is a local reference: given back on every path. */
    XUScriptObject *member = isJava(context) ? object : nullptr;
    XUString *shortName = nullptr;
    status = engine.stringValue(context, &object, &shortName);
    if (status != XU_OK) {
        xuscReleaseTemporary(context, member);
        return status;
    }
    XUScriptClass *theClass = nullptr;
    // Starts as NULL, which asks resolveClassname to make a new string for the full name. It is
    // therefore owned here and destroyed after use, also when the status is bad.
    XUString *qualified = nullptr;
    status = engine.resolveClassname(context->env, context, shortName, &theClass, &qualified);
    xuscDestroyText(shortName);
    if (status == XU_OK)
        engineSetVariableObject(context, variable, object, qualified);
    if (qualified != nullptr)
        xuscDestroyText(qualified);
    // Comes after the variable has been set, since the variable needs the reference valid while it
    // makes its own.
    xuscReleaseTemporary(context, member);
    return status;
}

extern "C" XUStatus engineAssignOperand(XUScriptContext *context, VariableInfo *variable,
                                        XUString *operand, XUBoolean convert)
{
    return xuscAssignOperand(context, variable, operand, convert, nullptr, nullptr);
}

namespace {

/* "name op literal" on integers of the native dialect, once the literal
 * is known: the sum, difference or product straight into the variable,
 * wrapping as the general path does. False, with nothing done, for
 * anything else, which the general path then evaluates (and reports). */
bool integerStep(XUScriptContext *context, VariableInfo *variable, SetPayload *set,
                 PreparedStatement *prepared)
{
    XUScriptEngine &engine = engineOf(context);
    // Only three terms, operand, operator and operand, qualify. The replaced-slot test covers both
    // routines that the general path would call for them.
    if (prepared == nullptr || set->termCount != 3 || isJava(context) ||
        engine.applyOperator != applyOperator || engine.isArithmeticType != isArithmeticType)
        return false;
    PreparedLiteral *literal = xuscLiteralSlot(prepared, 1);
    const XUString *op = &set->terms[1];
    if (literal == nullptr || !literal->known || literal->letter != C_INTEGER ||
        op->stg == nullptr || op->len != 1)
        return false;
    XUString *name = &set->terms[0];
    if (!firstIsName(prepared, name))
        return false;
    // 0 means not yet decided, 1 that the first term names the target, 2 that it does not. For a
    // counter such as n = n + 1 the answer 1 saves the second lookup on later runs.
    if (prepared->firstIsTarget == 0)
        prepared->firstIsTarget =
            set->target != nullptr && set->target->len == name->len &&
                    std::equal(name->stg, name->stg + name->len, set->target->stg)
                ? 1
                : 2;
    /* The same name looked up in the same scope finds the same record. */
    VariableInfo *source = prepared->firstIsTarget == 1
                               ? variable
                               : xuscFindVariable(context, xuscVariableSlot(prepared, 0), name);
    if (source == nullptr || source->type != C_INTEGER)
        return false;
    // Unsigned arithmetic wraps by definition where signed overflow would be undefined: the
    // largest integer plus 1 becomes the smallest. The low 64 bits of a product are the same
    // either way.
    auto a = static_cast<uint64_t>(source->value.cValue.intValue);
    auto b = static_cast<uint64_t>(literal->value.intValue);
    cVal out{};
    switch (op->stg[0]) {
    case u'+':
        out.intValue = static_cast<int64_t>(a + b);
        break;
    case u'-':
        out.intValue = static_cast<int64_t>(a - b);
        break;
    case u'*':
        out.intValue = static_cast<int64_t>(a * b);
        break;
    // Any other operator is left to the general path. Nothing has been stored at this point, so
    // the expression can be evaluated there from the start.
    default:
        return false;
    }
    if (variable == source)
        variable->value.cValue = out; /* an integer stays one: nothing to release */
    else
        engineSetVariableValue(context, variable, out, C_INTEGER);
    return true;
}

} // namespace

XUStatus xuscSetStatement(XUScriptContext *context, SetPayload *set, PreparedStatement *prepared)
{
    // The target must already exist; setting does not create a variable. This is checked before
    // the terms are read, so an unknown target is reported ahead of any error in them.
    VariableInfo *variable = xuscFindVariable(context, xuscTargetSlot(prepared), set->target);
    if (variable == nullptr)
        return SCRIPT_UNKNOWNVARIABLE;
    // A single term converts a number to the variable's type. Longer expressions do not: there the
    // variable takes the value together with the letter the last operator gave, so its type can
    // change.
    if (set->termCount == 1)
        return xuscAssignOperand(context, variable, &set->terms[0], TRUE,
                                 xuscLiteralSlot(prepared, 0), xuscVariableSlot(prepared, 0));
    if (integerStep(context, variable, set, prepared))
        return XU_OK;
    cVal value{};
    char letter = 0;
    XUStatus status =
        xuscEvaluateExpression(context, set->terms, set->termCount, prepared, &value, &letter);
    if (status != XU_OK)
        return status;
    engineSetVariableValue(context, variable, value, letter);
    return XU_OK;
}

extern "C" XUStatus engineSetStatement(XUScriptContext *context, SetPayload *set)
{
    return xuscSetStatement(context, set, nullptr);
}

/* ------------------------------------------------- return value as text */

extern "C" XUString *engineReturnOutputText(XUScriptContext *context, XUString *value,
                                            XUBoolean hasDot, XUStatus *status)
{
    *status = XU_OK;
    if (xuscIsQuoted(value)) {
        XUString inner = xuscInnerText(context, value);
        XUString *out = xuscOutputString(context, inner.stg, static_cast<size_t>(inner.len));
        if (out == nullptr)
            *status = XU_NOMEM;
        return out;
    }
    // Whether the text is a member is taken from the caller's hasDot, not searched for again here.
    if (!hasDot) {
        VariableInfo *variable = engineFindVariable(context, value);
        if (variable == nullptr) {
            *status = SCRIPT_UNKNOWNVARIABLE;
            return nullptr;
        }
        // Unlike an output operand, which prints numbers too, a returned variable must hold an
        // object; an integer variable ends with SCRIPT_FN_BADRETURNTYPE. The member case below
        // keeps the same rule.
        if (!isObjectLetter(context, variable->type)) {
            *status = SCRIPT_FN_BADRETURNTYPE;
            return nullptr;
        }
        return objectOutput(context, variable->value.cValue.objectValue, status);
    }
    char letter = 0;
    cVal member{};
    *status = xuscResolveMember(context, value, &letter, &member);
    if (*status != XU_OK)
        return nullptr;
    if (!isObjectLetter(context, letter)) {
        *status = SCRIPT_FN_BADRETURNTYPE;
        return nullptr;
    }
    // The text is made first, and then the Java local reference is deleted, whether or not a text
    // came out. In the native dialect the member is left as it is.
    XUString *out = objectOutput(context, member.objectValue, status);
    if (isJava(context))
        xuscReleaseTemporary(context, member.objectValue);
    return out;
}

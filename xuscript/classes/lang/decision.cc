/*
 * decision.cc - the Decision class of xuscript.lang: static predicates and
 * choosers, so that an expression or an output statement can decide
 * without an if block.
 *
 * A chooser hands back one of its own String arguments (or NULL) as it is:
 * nothing is copied, retained or autoreleased. Equality: integers by their
 * 64 bits, doubles as IEEE values (NaN equals nothing), characters by their
 * unit, truth values by the low byte, Strings by text (two NULL Strings are
 * equal, a NULL String equals no other).
 */
#include "lang_util.h"

namespace {

using namespace xusclang;

// Answers each script call in the same order: count the arguments, check the class of those that
// must be Strings, compare, then store the outcome through choose or setBoolean. A failed check
// returns XU_ARGERROR before result is touched. The table near the end ties script names and
// signatures to these functions, and one function can serve several rows. Truth values are read
// through this helper, so upper bits of a cell don't count: 0x100 reads as 0.
uint8_t lowByte(cVal value) { return static_cast<uint8_t>(value.uintValue & 0xff); }

/* Equality of two cells of one letter. */
template <char letter> bool same(cVal a, cVal b)
{
    // The letter is a template constant, so each instantiation keeps one comparison. Doubles need
    // their own case because bits and value differ: 0.0 equals -0.0, though their bits don't
    // match. Signed and unsigned integers share the default, as equal bits mean equal values in
    // both.
    switch (letter) {
    case C_DOUBLE:
        return a.doubleValue == b.doubleValue;
    case C_CHAR:
        return a.charValue == b.charValue;
    case C_BOOLEAN:
        return lowByte(a) == lowByte(b);
    default:
        return a.uintValue == b.uintValue;
    }
}

// Signedness matters here, unlike in same: a cell with all 64 bits set is -1 and below 1 as an
// integer, but the largest value, not below 1, as an unsigned one. A NaN on either side gives
// false.
template <char letter> bool lessThan(cVal a, cVal b)
{
    switch (letter) {
    case C_DOUBLE:
        return a.doubleValue < b.doubleValue;
    case C_UINTEGER:
        return a.uintValue < b.uintValue;
    default:
        return a.intValue < b.intValue;
    }
}

/* The String arguments from first to first + count are NULL or Strings. */
bool stringsOnly(XUScriptContext *context, cVal *args, int first, int count)
{
    // Reads args without a bounds check, so callers run enough first. NULL is let through before
    // isA, which would answer false for it.
    for (int i = first; i < first + count; ++i) {
        XUScriptObject *o = args[i].objectValue;
        if (o != nullptr && !isA(context, o, XUSC_CLASS_STRING))
            return false;
    }
    return true;
}

// Both objects must have passed stringsOnly, since textOf casts without a check.
bool sameString(XUScriptObject *a, XUScriptObject *b)
{
    // With at least one side NULL, comparing the pointers is true just when both are NULL, and
    // textOf never sees a NULL.
    if (a == nullptr || b == nullptr)
        return a == b;
    XUString *x = textOf(a);
    return x->extHandle->stringEqual(x, textOf(b)) != FALSE;
}

// A caller may pass no result cell; the choice is then dropped and the method still returns XU_OK.
void choose(cVal *result, XUScriptObject *object)
{
    if (result != nullptr)
        result->objectValue = object;
}

// Extra arguments are accepted. Used on the left of ||, a false answer here keeps stringsOnly from
// reading missing cells.
bool enough(cVal *args, int numargs, int wanted) { return args != nullptr && numargs >= wanted; }

/* ------------------------------------------------------- String choosers */

XUStatus ifStringsEqual(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    // The fourth argument is checked only when present, and a foreign object is refused even in
    // the position that would not be chosen.
    if (!enough(args, numargs, 3) || !stringsOnly(context, args, 0, numargs >= 4 ? 4 : 3))
        return XU_ARGERROR;
    // Serves both the three- and four-argument rows; without a fourth argument, unequal Strings
    // give NULL.
    XUScriptObject *otherwise = numargs >= 4 ? args[3].objectValue : nullptr;
    choose(result, sameString(args[0].objectValue, args[1].objectValue) ? args[2].objectValue
                                                                        : otherwise);
    return XU_OK;
}

XUStatus ifStringsNotEqual(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                           cVal *result)
{
    if (!enough(args, numargs, 3) || !stringsOnly(context, args, 0, 3))
        return XU_ARGERROR;
    // Two NULL Strings count as equal and so give NULL, while "a" against NULL gives the third
    // argument.
    choose(result, sameString(args[0].objectValue, args[1].objectValue) ? nullptr
                                                                        : args[2].objectValue);
    return XU_OK;
}

/* ifEqual(a, b, S) and ifEqual(a, b, S, T). */
template <char letter>
XUStatus ifEqual(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                 cVal *result)
{
    // The two compared values are plain cells, not objects, so the class check starts at index 2
    // and covers one String or two.
    if (!enough(args, numargs, 3) || !stringsOnly(context, args, 2, numargs >= 4 ? 2 : 1))
        return XU_ARGERROR;
    XUScriptObject *otherwise = numargs >= 4 ? args[3].objectValue : nullptr;
    choose(result, same<letter>(args[0], args[1]) ? args[2].objectValue : otherwise);
    return XU_OK;
}

// Negates same rather than comparing anew, so two NaN doubles are not equal and yield the String.
template <char letter>
XUStatus ifNotEqual(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                    cVal *result)
{
    if (!enough(args, numargs, 3) || !stringsOnly(context, args, 2, 1))
        return XU_ARGERROR;
    choose(result, same<letter>(args[0], args[1]) ? nullptr : args[2].objectValue);
    return XU_OK;
}

template <bool whenTrue>
XUStatus ifTruth(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                 cVal *result)
{
    if (!enough(args, numargs, 2) || !stringsOnly(context, args, 1, 1))
        return XU_ARGERROR;
    // Any nonzero low byte counts as true here, so 2 picks the String for ifTrue and NULL for
    // ifFalse.
    choose(result, (lowByte(args[0]) != 0) == whenTrue ? args[1].objectValue : nullptr);
    return XU_OK;
}

// The tested object is only compared with NULL, never read, so its class isn't checked; the String
// to hand back is.
template <bool whenNull>
XUStatus ifNull(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2) || !stringsOnly(context, args, 1, 1))
        return XU_ARGERROR;
    choose(result, (args[0].objectValue == nullptr) == whenNull ? args[1].objectValue : nullptr);
    return XU_OK;
}

/* ------------------------------------------------------------ predicates */

template <char letter, bool equal>
XUStatus isEqual(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    // Comparing with the template flag turns one body into both isEqual and isNotEqual; for two
    // NaN doubles the first is false and the second true.
    setBoolean(result, same<letter>(args[0], args[1]) == equal);
    return XU_OK;
}

template <bool equal>
XUStatus isEqualStrings(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    // An object that is not a String gives XU_ARGERROR, not a plain "unequal".
    if (!enough(args, numargs, 2) || !stringsOnly(context, args, 0, 2))
        return XU_ARGERROR;
    setBoolean(result, sameString(args[0].objectValue, args[1].objectValue) == equal);
    return XU_OK;
}

template <char letter>
XUStatus isLessThan(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    setBoolean(result, lessThan<letter>(args[0], args[1]));
    return XU_OK;
}

XUStatus andTruth(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    // Each low byte must be exactly TRUE, a stricter test than the nonzero one in ifTruth. Both
    // values are already in args, so nothing is left unevaluated on the script's side.
    setBoolean(result, lowByte(args[0]) == TRUE && lowByte(args[1]) == TRUE);
    return XU_OK;
}

XUStatus orTruth(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (!enough(args, numargs, 2))
        return XU_ARGERROR;
    setBoolean(result, lowByte(args[0]) == TRUE || lowByte(args[1]) == TRUE);
    return XU_OK;
}

/* The first two Strings are equal and so are the last two. */
XUStatus andStrings(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                    cVal *result)
{
    if (!enough(args, numargs, 4) || !stringsOnly(context, args, 0, 4))
        return XU_ARGERROR;
    // Arguments pair up as 0 with 1 and 2 with 3: (NULL, NULL, "a", "a") is true, ("a", "b", "c",
    // "c") false.
    setBoolean(result, sameString(args[0].objectValue, args[1].objectValue) &&
                           sameString(args[2].objectValue, args[3].objectValue));
    return XU_OK;
}

/* The first String equals the second or the third. */
XUStatus orStrings(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                   cVal *result)
{
    if (!enough(args, numargs, 3) || !stringsOnly(context, args, 0, 3))
        return XU_ARGERROR;
    // The first argument is compared with each of the others, which are never compared with each
    // other: ("a", "b", "b") is false.
    setBoolean(result, sameString(args[0].objectValue, args[1].objectValue) ||
                           sameString(args[0].objectValue, args[2].objectValue));
    return XU_OK;
}

// A literal, so that adjacent pieces join into one signature: the "ii" ifEqual row with one String
// becomes "(iilxuscript.lang.String;)lxuscript.lang.String;".
#define XUSC_S u"lxuscript.lang.String;"
// Makes three rows for one type. The letters in the signature and the template letter must agree,
// because the function reads the cells by the latter. The last row has no comma; the place of use
// adds it.
#define XUSC_CHOOSERS(letters_, letter_)                                              \
    {u"ifEqual", u"(" letters_ XUSC_S u")" XUSC_S, ifEqual<letter_>},                 \
        {u"ifEqual", u"(" letters_ XUSC_S XUSC_S u")" XUSC_S, ifEqual<letter_>},      \
        {u"ifNotEqual", u"(" letters_ XUSC_S u")" XUSC_S, ifNotEqual<letter_>}

// Rows may share a name as long as their signatures differ. A row's template argument must match
// its signature letters: with C_INTEGER on a "(uu)b" isLessThan row, large unsigned values would
// compare as negative.
XUScriptFunction gClassMethods[] = {
    {u"ifStringsEqual", u"(" XUSC_S XUSC_S XUSC_S u")" XUSC_S, ifStringsEqual},
    {u"ifStringsEqual", u"(" XUSC_S XUSC_S XUSC_S XUSC_S u")" XUSC_S, ifStringsEqual},
    {u"ifStringsNotEqual", u"(" XUSC_S XUSC_S XUSC_S u")" XUSC_S, ifStringsNotEqual},
    XUSC_CHOOSERS(u"ii", C_INTEGER),
    XUSC_CHOOSERS(u"uu", C_UINTEGER),
    XUSC_CHOOSERS(u"dd", C_DOUBLE),
    XUSC_CHOOSERS(u"cc", C_CHAR),
    XUSC_CHOOSERS(u"bb", C_BOOLEAN),
    {u"ifTrue", u"(b" XUSC_S u")" XUSC_S, ifTruth<true>},
    {u"ifFalse", u"(b" XUSC_S u")" XUSC_S, ifTruth<false>},
    {u"ifNull", u"(lxuscript.lang.Object;" XUSC_S u")" XUSC_S, ifNull<true>},
    {u"ifNotNull", u"(lxuscript.lang.Object;" XUSC_S u")" XUSC_S, ifNull<false>},
    {u"isEqual", u"(ii)b", isEqual<C_INTEGER, true>},
    {u"isEqual", u"(uu)b", isEqual<C_UINTEGER, true>},
    {u"isEqual", u"(dd)b", isEqual<C_DOUBLE, true>},
    {u"isEqual", u"(cc)b", isEqual<C_CHAR, true>},
    {u"isEqual", u"(bb)b", isEqual<C_BOOLEAN, true>},
    {u"isEqual", u"(" XUSC_S XUSC_S u")b", isEqualStrings<true>},
    {u"isNotEqual", u"(ii)b", isEqual<C_INTEGER, false>},
    {u"isNotEqual", u"(uu)b", isEqual<C_UINTEGER, false>},
    {u"isNotEqual", u"(dd)b", isEqual<C_DOUBLE, false>},
    {u"isNotEqual", u"(cc)b", isEqual<C_CHAR, false>},
    {u"isNotEqual", u"(bb)b", isEqual<C_BOOLEAN, false>},
    {u"isNotEqual", u"(" XUSC_S XUSC_S u")b", isEqualStrings<false>},
    {u"isLessThan", u"(ii)b", isLessThan<C_INTEGER>},
    {u"isLessThan", u"(uu)b", isLessThan<C_UINTEGER>},
    {u"isLessThan", u"(dd)b", isLessThan<C_DOUBLE>},
    {u"and", u"(bb)b", andTruth},
    {u"or", u"(bb)b", orTruth},
    {u"and", u"(" XUSC_S XUSC_S XUSC_S XUSC_S u")b", andStrings},
    {u"or", u"(" XUSC_S XUSC_S XUSC_S u")b", orStrings},
};

#undef XUSC_CHOOSERS
#undef XUSC_S

// Holds just the terminating row, as the class adds no native fields; the instance size below is
// accordingly that of a bare XUScriptObject.
XUScriptClassNativeMember gMembers[] = {
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// Stands outside the unnamed namespace so other files can link to it. The initializer is
// positional: the instance method slot is NULL with count 0, and gClassMethods fills the class
// method slot after it.
XUScriptClass decisionClass = {u"Decision",
                               nullptr,
                               nullptr,
                               0,
                               nullptr,
                               0,
                               gClassMethods,
                               XUSC_ROW_COUNT(gClassMethods),
                               nullptr,
                               0,
                               static_cast<int32_t>(sizeof(XUScriptObject)),
                               nullptr,
                               gMembers};

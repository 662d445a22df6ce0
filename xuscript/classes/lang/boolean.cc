/*
 * boolean.cc - the Boolean class of xuscript.lang: a boxed truth value in
 * the Number layout (letter 'b'), its text, the equality statics and the
 * parsing of "true" and "false".
 *
 * A Boolean counts as true when the low byte of its value is not 0, unlike
 * Number's boolean forms, which take only 1 for TRUE.
 */
#include "lang_util.h"

#include <string>

namespace {

using namespace xusclang;

// Only a cast with no check of the class, so callers must already know that the object is a
// Boolean.
XUScriptBoolean *asBoolean(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptBoolean *>(object);
}

// The test for truth looks at these eight bits alone: 0x100 counts as false and 2 as true.
uint8_t lowByte(cVal value) { return static_cast<uint8_t>(value.uintValue & 0xff); }

XUStatus truthText(XUScriptContext *context, cVal value, cVal *result)
{
    return lowByte(value) != 0 ? stringResult(context, u"true", 4, result)
                               : stringResult(context, u"false", 5, result);
}

// Allocates nothing beyond the object itself, so the method table below needs no destructor row.
XUStatus create(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptBoolean *b = asBoolean(self);
    b->signature = C_BOOLEAN;
    // Clears the whole cell first, so that bytes boolValue does not cover are zero for readers of
    // the wider members.
    b->value.uintValue = 0;
    b->value.boolValue = args[0].boolValue;
    return XU_OK;
}

XUStatus booleanValue(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    result->uintValue = 0;
    result->boolValue = asBoolean(self)->value.boolValue;
    return XU_OK;
}

XUStatus toStringMethod(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                        cVal *result)
{
    return truthText(context, asBoolean(self)->value, result);
}

// The static form takes the truth value as an argument and ignores the object; both forms share
// truthText and so give the same text.
XUStatus toStringStatic(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return truthText(context, args[0], result);
}

/* a equals b (by the low byte) and a is exactly the wanted value. */
template <uint8_t wanted>
XUStatus isEqualAnd(XUScriptContext *, XUScriptObject *, cVal *args, int numargs, cVal *result)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    // With low bytes 2 and 2 both instances answer false, although truthText calls 2 "true"; 1 and
    // 1 satisfies isEqualAnd<1>, and 0 and 0 satisfies isEqualAnd<0>.
    setBoolean(result, lowByte(args[0]) == lowByte(args[1]) && lowByte(args[0]) == wanted);
    return XU_OK;
}

/* "true" or "false" after trimming and lower-casing, as a new Boolean;
 * anything else gives none. */
XUStatus parseString(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                     cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // Set before the checks that follow, so a null string, unknown text or a later failure leaves
    // no object in the result.
    result->objectValue = nullptr;
    XUScriptObject *string = args[0].objectValue;
    if (string == nullptr)
        return XU_OK;
    if (!isA(context, string, XUSC_CLASS_STRING))
        return XU_ARGERROR;

    XUString *source = textOf(string);
    XUStringHandle strings = context->xustring;
    // Trimming and lower-casing change the text in place, so they work on a copy and the script's
    // own string keeps its content.
    XUString *copy = strings->stringCreate(static_cast<XUExtensionh>(strings), context->pool,
                                           source->stg, source->len, TRUE);
    if (copy == nullptr)
        return XU_NOMEM;
    XUStatus status = copy->extHandle->stringTrim(copy);
    // -1 means neither word was found, so " TRUE " ends as 1, "false" as 0 and "yes" as -1.
    int truth = -1;
    if (status == XU_OK) {
        gvStrTLower(copy->stg, copy->len);
        size_t units = copy->len > 0 ? static_cast<size_t>(copy->len) : 0;
        if (gvStrTEq(copy->stg, units, u"true", 4))
            truth = 1;
        else if (gvStrTEq(copy->stg, units, u"false", 5))
            truth = 0;
    }
    // The copy has served once truth is known, and destroying it here covers each way on from this
    // point.
    copy->extHandle->stringDestroy(copy);
    // Unknown text leaves status at XU_OK, so the script gets null and no error; only a failed
    // trim is reported.
    if (status != XU_OK || truth < 0)
        return status;

    XUScriptLanguagePackage *lang = languageOf(context);
    cVal value{};
    value.boolValue = truth == 1 ? TRUE : FALSE;
    // The signature is that of the constructor row in gClassMethods, so it must change along with
    // that row.
    XUScriptObject *made = lang->newObject(context, langClass(context, XUSC_CLASS_BOOLEAN), &value,
                                           1, u"(b)v", TRUE, &status);
    // No object with a status of XU_OK would look like unknown text to the caller, so it is turned
    // into XU_NOMEM.
    if (made == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    result->objectValue = made;
    return XU_OK;
}

XUScriptFunction gMethods[] = {
    {u"booleanValue", u"()b", booleanValue},
    {u"toString", u"()lxuscript.lang.String;", toStringMethod},
};

// Both isEqualAnd rows come from one template and differ only in the wanted byte.
XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"(b)v", create},
    {u"toString", u"(b)lxuscript.lang.String;", toStringStatic},
    {u"isEqualAndTrue", u"(bb)b", isEqualAnd<1>},
    {u"isEqualAndFalse", u"(bb)b", isEqualAnd<0>},
    {u"parseString", u"(lxuscript.lang.String;)lxuscript.lang.Boolean;", parseString},
};

// The row of nulls ends the list, as no count of members is passed to booleanClass.
XUScriptClassNativeMember gMembers[] = {
    {u"char", u"signature", C_NATIVE, nullptr},
    {u"cVal", u"value", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass booleanClass = {u"Boolean",
                              nullptr,
                              nullptr,
                              0,
                              gMethods,
                              XUSC_ROW_COUNT(gMethods),
                              gClassMethods,
                              XUSC_ROW_COUNT(gClassMethods),
                              nullptr,
                              0,
                              static_cast<int32_t>(sizeof(XUScriptBoolean)),
                              u"XUScriptBoolean",
                              gMembers};

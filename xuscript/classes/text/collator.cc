/*
 * collator.cc - the Collator class of xuscript.lang: ordering of texts by
 * a locale's rules, through one collator of the kernel's language service
 * (Unicode Collation Algorithm, "UCA"), and the language package's
 * newCollator runtime function.
 *
 * Objects that are not Strings are compared by their text: stringForObject
 * is looked up on the Collator itself, so a script subclass can choose the
 * text to sort by.
 */
#include "engine.h"
#include "scstring.h"
#include "text_classes_ext.h"

#include <cstddef>
#include <cstdint>

namespace {

// Binds a script object to a collator of the kernel's language service and compares texts through
// it. The constructor turns an optional locale name and flag into a creation record and keeps the
// resulting handle in the object; the destructor gives it back. Both collate rows end in
// compareTexts, which needs that handle; arguments that are not Strings are first turned into one
// by a stringForObject call on the collator. collatorNew lets native code make the same object by
// way of the ordinary constructor.
constexpr XUChar kDefaultLocale[] = u"en_US";
constexpr XUChar kMethod[] = u"UCA";
// Counts the letters of kMethod without its closing zero.
constexpr uint64_t kMethodUnits = 3;
constexpr uint32_t kEncodingXUChar = 25;
constexpr uint32_t kOptionBase = 0x80;
constexpr uint32_t kOptionSecondary = 0x04;
// Used both for the method row and for the lookup in textFor, so the name and signature searched
// for cannot drift from the ones registered.
constexpr const XUChar *kStringForObject = u"stringForObject";
constexpr const XUChar *kStringForObjectSignature =
    u"(lxuscript.lang.Object;)lxuscript.lang.String;";

/* The object as a Collator; NULL when its class is too small to hold one
 * (a subclass record made without Collator's instance size). */
XUScriptCollator *asCollator(XUScriptObject *object)
{
    if (object == nullptr || object->classDefinition == nullptr ||
        object->classDefinition->instanceSize < static_cast<int32_t>(sizeof(XUScriptCollator)))
        return nullptr;
    return reinterpret_cast<XUScriptCollator *>(object);
}

XUScriptLanguagePackage *languageOf(XUScriptContext *context)
{
    return context == nullptr ? nullptr
                              : reinterpret_cast<XUScriptLanguagePackage *>(
                                    context->scriptEngine.defaultPackageDefinition);
}

// The gate in front of textOf. It is false for NULL and also when the language package or its
// String class is not there.
bool isString(XUScriptContext *context, XUScriptObject *object)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (object == nullptr || lang == nullptr || lang->package.classes == nullptr)
        return false;
    XUScriptClass *stringClass = lang->package.classes[XUSC_CLASS_STRING];
    return stringClass != nullptr && lang->instanceOf(object, stringClass) != FALSE;
}

// Casts without a check, so the object must have passed isString first. The pointer leads into the
// String itself and is good only as long as that object lives.
const XUString *textOf(XUScriptObject *string)
{
    return &reinterpret_cast<XUScriptString *>(string)->string;
}

size_t unitsOf(const XUString *text) { return text->len > 0 ? static_cast<size_t>(text->len) : 0; }

// The service of the context's own kernel handle comes first; the global kernel is asked only when
// the context leads to no handle.
XUNls *nlsOf(XUScriptContext *context)
{
    if (context != nullptr && context->scriptHandle != nullptr &&
        context->scriptHandle->exth.hndl != nullptr)
        return context->scriptHandle->exth.hndl->nls;
    return xuKernel != nullptr ? xuKernel->nls : nullptr;
}

/* The creation record for a locale name read up to its zero unit (and
 * never past its length). A name too long for the record is refused
 * rather than cut, which would silently pick another locale. */
XUStatus fillRecord(const XUChar *name, size_t limit, bool secondary, XUNlsCollatorParms *parms)
{
    *parms = XUNlsCollatorParms{};
    // The sizeof operands are not evaluated, so this reads nothing through parms; it yields the
    // array's size in units.
    constexpr size_t kRoom = sizeof parms->localeName / sizeof parms->localeName[0];
    size_t units = 0;
    // The limit is tested before the unit is read, so a name without a closing zero is not
    // overrun.
    while (units < limit && name[units] != 0)
        ++units;
    // A name that fills the array exactly is refused too. The longest one accepted leaves one unit
    // free, which stays zero from the clearing above.
    if (units >= kRoom)
        return XU_ARGERROR;
    for (size_t i = 0; i < units; ++i)
        parms->localeName[i] = name[i];
    parms->nameUnits = units;
    parms->encoding = kEncodingXUChar;
    parms->methodUnits = kMethodUnits;
    for (size_t i = 0; i < kMethodUnits; ++i)
        parms->method[i] = kMethod[i];
    // Gives 0x80 without the flag and 0x84 with it.
    parms->options = kOptionBase | (secondary ? kOptionSecondary : 0);
    return XU_OK;
}

/* --------------------------------------------------------------- rows */

/* "()v", "(String)v" and "(String, b)v": told apart by the count. */
XUStatus create(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    XUScriptCollator *c = asCollator(self);
    if (c == nullptr || (numargs > 0 && args == nullptr))
        return XU_ARGERROR;
    // Cleared before the steps below that can fail, so that destroy and compareTexts find NULL and
    // not a stray pointer after a failed construction.
    c->collator = nullptr;

    const XUChar *name = kDefaultLocale;
    // This limit counts the closing zero as well, 6 for "en_US"; fillRecord stops at the zero and
    // records 5 units.
    size_t limit = sizeof kDefaultLocale / sizeof kDefaultLocale[0];
    // A NULL locale argument keeps the default, just like the row without arguments.
    if (numargs >= 1 && args[0].objectValue != nullptr) {
        if (!isString(context, args[0].objectValue))
            return XU_ARGERROR;
        const XUString *text = textOf(args[0].objectValue);
        name = text->stg != nullptr ? text->stg : kDefaultLocale;
        // A String without a text buffer gives limit 0 and so an empty locale name, not the
        // default one; the name pointer is then not read.
        limit = text->stg != nullptr ? unitsOf(text) : 0;
    }
    // Only the two-argument row can set this; with fewer arguments the second one is not looked
    // at.
    bool secondary = numargs == 2 && args[1].boolValue != FALSE;

    XUNlsCollatorParms parms;
    XUStatus status = fillRecord(name, limit, secondary, &parms);
    if (status != XU_OK)
        return status;
    XUNls *nls = nlsOf(context);
    if (nls == nullptr || nls->nlsCollatorCreate == nullptr)
        return XU_NOSERVICE;
    uint32_t word = 0;
    // The service writes the handle straight into the object, and its status becomes the
    // constructor's own.
    return nls->nlsCollatorCreate(nls, &parms, 0, &c->collator, nullptr, &word);
}

XUStatus destroy(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptCollator *c = asCollator(self);
    // An object too small for the handle field has nothing to give back, so this counts as
    // success.
    if (c == nullptr)
        return XU_OK;
    XUNLSCollatep collator = c->collator;
    // The field is emptied before the handle is destroyed, so a second run of the destructor finds
    // NULL and does nothing.
    c->collator = nullptr;
    if (collator != nullptr && collator->generic.destroy != nullptr)
        collator->generic.destroy(collator);
    return XU_OK;
}

XUStatus compareTexts(XUScriptCollator *c, const XUString *a, const XUString *b, cVal *result)
{
    // Callers pass the answer of asCollator on untested, so its NULL is turned into an error here.
    if (c == nullptr)
        return XU_ARGERROR;
    // The handle is still NULL when construction failed, which is reported as a missing service.
    if (c->collator == nullptr || c->collator->compare == nullptr)
        return XU_NOSERVICE;
    int32_t order = 0;
    // The service takes lengths in bytes: a text of 3 units is passed as 6. The order goes to a
    // local first, so result stays untouched when the comparison fails.
    XUStatus status = c->collator->compare(c->collator, a->stg, unitsOf(a) * sizeof(XUChar), b->stg,
                                           unitsOf(b) * sizeof(XUChar), 0, &order);
    if (status != XU_OK)
        return status;
    if (result != nullptr)
        result->intValue = order;
    return XU_OK;
}

XUStatus collateStrings(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *result)
{
    if (self == nullptr || args == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUScriptObject *a = args[0].objectValue;
    XUScriptObject *b = args[1].objectValue;
    // NULL is not a String for isString, so it is an error here, whereas collateObjects gives NULL
    // a place in the order.
    if (!isString(context, a) || !isString(context, b))
        return XU_ARGERROR;
    return compareTexts(asCollator(self), textOf(a), textOf(b), result);
}

/* The String an argument is compared by: itself, else the Collator's
 * stringForObject of it (a subclass's own when it has one). */
XUStatus textFor(XUScriptContext *context, XUScriptObject *self, XUScriptObject *object,
                 XUScriptObject **text)
{
    // A String is used as it is, without a call, so a subclass's stringForObject is not asked
    // about Strings.
    if (isString(context, object)) {
        *text = object;
        return XU_OK;
    }
    cVal arg{};
    arg.objectValue = object;
    cVal out{};
    // The call is made on self, the collator, with the object as its argument; that is what lets a
    // subclass's method take over. On failure the text pointer is left alone.
    XUStatus status = context->scriptEngine.findAndCall(
        context, kStringForObject, kStringForObjectSignature, nullptr, self, &arg, 1, &out);
    if (status != XU_OK)
        return status;
    *text = out.objectValue;
    return XU_OK;
}

XUStatus collateObjects(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *result)
{
    if (context == nullptr || self == nullptr || args == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUScriptObject *a = args[0].objectValue;
    XUScriptObject *b = args[1].objectValue;
    // NULL sorts before any object and equals another NULL: (x, NULL) gives 1, (NULL, x) gives -1
    // and two NULLs give 0. This is settled without the handle.
    if (a == nullptr || b == nullptr) {
        if (result != nullptr)
            result->intValue = a != nullptr ? 1 : b != nullptr ? -1 : 0;
        return XU_OK;
    }
    XUScriptObject *textA = nullptr;
    XUScriptObject *textB = nullptr;
    XUStatus status = textFor(context, self, a, &textA);
    // The second text is asked for only when the first call succeeded, so the first failure is the
    // one reported.
    if (status == XU_OK)
        status = textFor(context, self, b, &textB);
    if (status != XU_OK)
        return status;
    /* A stringForObject of a subclass may hand back anything. */
    if (!isString(context, textA) || !isString(context, textB))
        return XU_ARGERROR;
    return compareTexts(asCollator(self), textOf(textA), textOf(textB), result);
}

XUStatus stringForObject(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                         cVal *result)
{
    if (context == nullptr || args == nullptr || numargs < 1 || result == nullptr)
        return XU_ARGERROR;
    XUScriptObject *object = args[0].objectValue;
    if (object == nullptr) {
        result->objectValue = nullptr;
        return XU_OK;
    }
    // The default text is the object's own toString, looked up on the object, and its status is
    // passed on unchanged.
    return context->scriptEngine.findAndCall(context, u"toString", u"()lxuscript.lang.String;",
                                             nullptr, object, nullptr, 0, result);
}

// The two collate rows share a name and differ by signature only: the String row refuses other
// objects, the Object row converts them.
XUScriptFunction gMethods[] = {
    {XUScriptDestructorName, u"()v", destroy},
    {u"collate", u"(lxuscript.lang.String;lxuscript.lang.String;)i", collateStrings},
    {u"collate", u"(lxuscript.lang.Object;lxuscript.lang.Object;)i", collateObjects},
    {kStringForObject, kStringForObjectSignature, stringForObject},
};

XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"()v", create},
    {XUScriptConstructorName, u"(lxuscript.lang.String;)v", create},
    {XUScriptConstructorName, u"(lxuscript.lang.String;b)v", create},
};

XUScriptClassNativeMember gMembers[] = {
    {u"XUNLSCollatep", u"collator", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass collatorClass = {u"Collator",
                               nullptr,
                               nullptr,
                               0,
                               gMethods,
                               XUSC_ROW_COUNT(gMethods),
                               gClassMethods,
                               XUSC_ROW_COUNT(gClassMethods),
                               nullptr,
                               0,
                               static_cast<int32_t>(sizeof(XUScriptCollator)),
                               u"XUScriptCollator",
                               gMembers};

XUScriptObject *collatorNew(XUScriptContext *context, const XUChar *locale, int flag,
                            XUStatus *status)
{
    // Stands in for a status the caller did not ask for, so the code below can write through the
    // pointer without testing it.
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    XUScriptLanguagePackage *lang = languageOf(context);
    // NULL is refused as a locale here, although the constructor itself would take it as the
    // default.
    if (locale == nullptr || lang == nullptr || lang->package.classes == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    XUScriptObject *name = stringFromText(context, locale, -1, status);
    if (name == nullptr)
        return nullptr;
    cVal args[2]{};
    args[0].objectValue = name;
    args[1].boolValue = flag != 0 ? TRUE : FALSE;
    // Two arguments and the matching signature select the constructor row that reads the flag.
    XUScriptObject *made =
        lang->newObject(context, lang->package.classes[XUSC_CLASS_COLLATOR], args, 2,
                        u"(lxuscript.lang.String;b)v", FALSE, status);
    // Gives up the one reference from stringFromText whether or not the object was made. The
    // constructor has copied the name into its record by then, so the collator does not depend on
    // this String.
    lang->releaseObject(context, name);
    return made;
}

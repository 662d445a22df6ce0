/*
 * lang_classes.cc - the classes Object, Class and AutoreleaseList of
 * xuscript.lang.
 *
 * Object is the root every lookup ends at: text form, class name, identity
 * equality and class tests for every object. Class wraps a class record (it
 * does not own it). AutoreleaseList holds the objects whose one release is
 * deferred; the lists of a context form a stack through their own
 * autoreleaseNext, the context's autoreleaseList being the current one.
 */
#include "engine.h"
#include "objects.h"
#include "scstring.h"

namespace {

/* ------------------------------------------------------------- helpers */

XUScriptClass *langClass(XUScriptContext *context, int index)
{
    // The default package or its class table may be absent, and both cases give NULL, which
    // argumentIs takes as the sign to skip its test. The index is used as it comes, so callers
    // pass one of the XUSC_CLASS_ positions.
    auto *package = context->scriptEngine.defaultPackageDefinition;
    if (package == nullptr || package->classes == nullptr)
        return nullptr;
    return package->classes[index];
}

/* An argument is NULL or of the class its signature names; without the
 * language package (no String class known) the test is skipped. */
bool argumentIs(XUScriptContext *context, XUScriptObject *argument, int langIndex)
{
    // NULL passes here, so a method that needs a real object has to test for NULL itself before it
    // reads the argument, as the two instanceOf methods do.
    if (argument == nullptr)
        return true;
    // The record of Class is defined in this file and is compared directly, so a Class argument is
    // tested even when the language package is absent.
    XUScriptClass *wanted = langIndex == XUSC_CLASS_CLASS ? &classClass
                                                          : langClass(context, langIndex);
    return wanted == nullptr || instanceOf(argument, wanted);
}

/* A new Class object over the record, autoreleased. */
XUStatus newClassObject(XUScriptContext *context, XUScriptClass *theClass, cVal *result)
{
    XUStatus status = XU_OK;
    // classClass has no constructor row, and newObject accepts "()v" without one. The instance
    // memory starts zeroed, so theClass is NULL until the assignment below.
    XUScriptObject *object = newObject(context, &classClass, nullptr, 0, u"()v", FALSE, &status);
    if (object == nullptr)
        return status;
    reinterpret_cast<XUScriptClassClass *>(object)->theClass = theClass;
    // The current autorelease list takes over the reference from creation, so the caller gets a
    // borrowed pointer and must retain the object to keep it after the list is drained. With a
    // NULL result the object is still released through the list.
    autorelObject(context, object);
    if (result != nullptr)
        result->objectValue = object;
    return XU_OK;
}

/* A new String of a NUL-terminated text, autoreleased. */
XUStatus newNameString(XUScriptContext *context, const XUChar *text, cVal *result)
{
    XUStatus status = XU_OK;
    XUScriptObject *string =
        stringFromText(context, text, static_cast<XUStrSize>(gvStrTLen(text)), &status);
    if (string == nullptr)
        return status;
    // Ownership is as in newClassObject: the list holds the one reference and the result borrows
    // it.
    autorelObject(context, string);
    if (result != nullptr)
        result->objectValue = string;
    return XU_OK;
}

// A caller that does not want the answer passes a NULL result, so the boolean methods go through
// here instead of writing to it directly.
void setBool(cVal *result, bool value)
{
    if (result != nullptr)
        result->boolValue = value ? TRUE : FALSE;
}

// The cast is unchecked: the object must be an instance of Class, which callers make sure of with
// argumentIs or by its being the receiver. The record can be NULL in a Class object that
// newClassObject did not fill.
XUScriptClass *recordOf(XUScriptObject *classObject)
{
    return reinterpret_cast<XUScriptClassClass *>(classObject)->theClass;
}

/* --------------------------------------------------------------- Object */

XUStatus objectToStringMethod(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                              cVal *result)
{
    // Builds the class name, "@" and the address in hexadecimal, for example Object@0x5581a0 for
    // an Object at that address. The name becomes a new String, and the rest is appended to that
    // string in place.
    XUStatus status = XU_OK;
    const XUChar *name = self->classDefinition->name;
    XUScriptObject *string =
        stringFromText(context, name, static_cast<XUStrSize>(gvStrTLen(name)), &status);
    if (string == nullptr)
        return status;
    // The string goes onto the list and into the result before the two appends, so the early
    // returns below need no release: after a failed append the list still frees the string.
    autorelObject(context, string);
    if (result != nullptr)
        result->objectValue = string;

    // Fifty characters are ample: a 64-bit address takes at most 18, the 0x prefix and 16 digits.
    XUChar address[50];
    size_t written = 0;
    XUString *text = &reinterpret_cast<XUScriptString *>(string)->string;
    status = text->extHandle->stringConcatText(text, u"@", 1, NLSCEI_UTF16);
    if (status != XU_OK)
        return status;
    status = xuFormatToBuffer(nullptr, u"%#lx", 0, address, sizeof address / sizeof address[0],
                              &written, static_cast<unsigned long>(
                                            reinterpret_cast<uintptr_t>(self)));
    if (status != XU_OK)
        return status;
    return text->extHandle->stringConcatText(text, address, static_cast<XUStrSize>(written),
                                             NLSCEI_UTF16);
}

// The name is the record's short one, so an Object answers "Object" although signatures write
// xuscript.lang.Object.
XUStatus objectClassnameMethod(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                               cVal *result)
{
    return newNameString(context, self->classDefinition->name, result);
}

// Identity is the whole test. A missing argument gives false rather than an error, and so does
// NULL, since self is an object.
XUStatus objectEqualsMethod(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                            cVal *result)
{
    setBool(result, numargs >= 1 && args[0].objectValue == self);
    return XU_OK;
}

// Each call makes a fresh Class object, so two calls on one object give two different Class
// objects over the same record. That is why Class has its own equals.
XUStatus objectClassMethod(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                           cVal *result)
{
    return newClassObject(context, self->classDefinition, result);
}

XUStatus objectInstanceOfClassMethod(XUScriptContext *context, XUScriptObject *self, cVal *args,
                                     int numargs, cVal *result)
{
    // argumentIs lets NULL through, and recordOf would then read through it, so NULL is refused
    // separately and first.
    if (numargs < 1 || args[0].objectValue == nullptr ||
        !argumentIs(context, args[0].objectValue, XUSC_CLASS_CLASS))
        return XU_ARGERROR;
    setBool(result, instanceOf(self, recordOf(args[0].objectValue)) != FALSE);
    return XU_OK;
}

XUStatus objectInstanceOfNameMethod(XUScriptContext *context, XUScriptObject *self, cVal *args,
                                    int numargs, cVal *result)
{
    if (numargs < 1 || args[0].objectValue == nullptr ||
        !argumentIs(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    // A lookup can succeed and still leave theClass NULL. instanceOf answers FALSE for a NULL
    // class, so such a name gives false and not an error.
    XUScriptClass *theClass = nullptr;
    XUStatus status =
        resolveClassname(context->env, context,
                         &reinterpret_cast<XUScriptString *>(args[0].objectValue)->string,
                         &theClass, nullptr);
    if (status != XU_OK)
        return status;
    setBool(result, instanceOf(self, theClass) != FALSE);
    return XU_OK;
}

// The return letter must match the field a method writes: b goes with boolValue, l...; with
// objectValue. The two instanceOf rows share a name and differ in their signatures, so a lookup by
// name alone cannot tell them apart.
XUScriptFunction objectMethods[] = {
    {u"toString", u"()lxuscript.lang.String;", objectToStringMethod},
    {u"classname", u"()lxuscript.lang.String;", objectClassnameMethod},
    {u"equals", u"(lxuscript.lang.Object;)b", objectEqualsMethod},
    {u"class", u"()lxuscript.lang.Class;", objectClassMethod},
    {u"instanceOf", u"(lxuscript.lang.Class;)b", objectInstanceOfClassMethod},
    {u"instanceOf", u"(lxuscript.lang.String;)b", objectInstanceOfNameMethod},
};

// Object adds no fields of its own, so the table holds just the terminating row of NULLs.
XUScriptClassNativeMember objectMembers[] = {
    {nullptr, nullptr, 0, nullptr},
};

/* ---------------------------------------------------------------- Class */

XUStatus classSuperclassMethod(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                               cVal *result)
{
    // A Class object whose record was not set has nothing to report, so it ends in an argument
    // error here and in classNameMethod.
    XUScriptClass *theClass = recordOf(self);
    if (theClass == nullptr)
        return XU_ARGERROR;
    // A NULL superClass means the class sits directly below Object, so Object is the answer.
    // Object's own record has NULL there too and therefore answers Object again: a walk upwards
    // has to stop on Object, not on NULL.
    return newClassObject(context,
                          theClass->superClass != nullptr ? theClass->superClass : &objectClass,
                          result);
}

XUStatus classNameMethod(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                         cVal *result)
{
    XUScriptClass *theClass = recordOf(self);
    if (theClass == nullptr)
        return XU_ARGERROR;
    return newNameString(context, theClass->name, result);
}

// Compares the wrapped records, not the wrappers, because the same class is usually met through
// different Class objects. A missing, NULL or wrongly typed argument gives false, not an error.
XUStatus classEqualsMethod(XUScriptContext *context, XUScriptObject *self, cVal *args,
                           int numargs, cVal *result)
{
    XUScriptObject *other = numargs >= 1 ? args[0].objectValue : nullptr;
    setBool(result, other != nullptr && argumentIs(context, other, XUSC_CLASS_CLASS) &&
                        recordOf(other) == recordOf(self));
    return XU_OK;
}

XUStatus classWithNameMethod(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                             cVal *result)
{
    if (numargs < 1 || args[0].objectValue == nullptr ||
        !argumentIs(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUScriptClass *theClass = nullptr;
    XUStatus status =
        resolveClassname(context->env, context,
                         &reinterpret_cast<XUScriptString *>(args[0].objectValue)->string,
                         &theClass, nullptr);
    if (status != XU_OK)
        return status;
    // A name that resolves to no class without an error gives a NULL object, which lets a script
    // test whether a class exists.
    if (theClass == nullptr) {
        if (result != nullptr)
            result->objectValue = nullptr;
        return XU_OK;
    }
    return newClassObject(context, theClass, result);
}

XUScriptFunction classMethods[] = {
    {u"superclass", u"()lxuscript.lang.Class;", classSuperclassMethod},
    {u"name", u"()lxuscript.lang.String;", classNameMethod},
    {u"equals", u"(lxuscript.lang.Class;)b", classEqualsMethod},
};

XUScriptFunction classStaticMethods[] = {
    {u"classWithName", u"(lxuscript.lang.String;)lxuscript.lang.Class;", classWithNameMethod},
};

// The row mirrors the field that XUScriptClassClass adds after the object header; the row of NULLs
// ends the table.
XUScriptClassNativeMember classMembers[] = {
    {u"XUScriptClass *", u"theClass", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

/* ------------------------------------------------------- AutoreleaseList */

XUScriptAutoreleaseList *asList(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptAutoreleaseList *>(object);
}

// Pushes the new list onto the context's stack, so later autoreleases go to it. A list uses its
// autoreleaseNext as the stack link, while an ordinary object uses the same field as its link
// within a list.
XUStatus autoreleaseListCreate(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                               cVal *)
{
    XUScriptAutoreleaseList *list = asList(self);
    list->head = nullptr;
    list->tail = nullptr;
    self->autoreleaseNext = context->autoreleaseList;
    context->autoreleaseList = self;
    return XU_OK;
}

// The list is drained while it still stands on the stack. If it is the current one, objects that
// destructors autorelease meanwhile land on it and are drained too; popping it first would send
// them to the list below.
XUStatus autoreleaseListDestroy(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                                cVal *)
{
    releaseAutoList(context, self);
    /* Off the context's stack, wherever it stands. */
    if (context->autoreleaseList == self) {
        context->autoreleaseList = self->autoreleaseNext;
    } else {
        for (XUScriptObject *list = context->autoreleaseList; list != nullptr;
             list = list->autoreleaseNext)
            if (list->autoreleaseNext == self) {
                // Lists may be destroyed out of order. With the stack C, B, A and B going, C is
                // linked to A and C stays current.
                list->autoreleaseNext = self->autoreleaseNext;
                break;
            }
    }
    self->autoreleaseNext = nullptr;
    return XU_OK;
}

XUStatus autoreleaseListAddObject(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    return XU_OK;
}

// The "{destroy}" row is what drains and unlinks a list when its last reference goes: the
// destructor chain finds it by name.
XUScriptFunction autoreleaseListMethods[] = {
    {u"{destroy}", u"()v", autoreleaseListDestroy},
    {u"addObject", u"(lxuscript.lang.Object;)v", autoreleaseListAddObject},
};

XUScriptFunction autoreleaseListStaticMethods[] = {
    {u"{create}", u"()v", autoreleaseListCreate},
};

XUScriptClassNativeMember autoreleaseListMembers[] = {
    {u"XUScriptObject *", u"head", C_NATIVE, nullptr},
    {u"XUScriptObject *", u"tail", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Takes the table by reference to an array, so the count comes from its declared size: a row added
// to a table is counted without further change, and a plain pointer does not compile.
template <size_t N> int32_t rowCount(XUScriptFunction (&)[N])
{
    return static_cast<int32_t>(N);
}

} // namespace

/* ------------------------------------------------------- class records */

XUScriptClass objectClass = {
    u"Object",                            /* name */
    nullptr,                              /* superClass */
    nullptr,                              /* publicMembers */
    0,                                    /* publicMemberCount */
    objectMethods,                        /* methods */
    rowCount(objectMethods),              /* methodCount */
    nullptr,                              /* staticFunctions */
    0,                                    /* staticFunctionCount */
    nullptr,                              /* staticConstants */
    0,                                    /* staticConstantCount */
    static_cast<int32_t>(sizeof(XUScriptObject)), /* instanceSize */
    u"XUScriptObject",                    /* instanceStructureName */
    objectMembers,                        /* instanceMemberDeclarations */
};

// The fields follow the order labelled in objectClass. The NULL superClass places the class
// directly below Object, and instanceSize has to cover the whole structure because creation
// allocates by it.
XUScriptClass classClass = {
    u"Class",
    nullptr,
    nullptr,
    0,
    classMethods,
    rowCount(classMethods),
    classStaticMethods,
    rowCount(classStaticMethods),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptClassClass)),
    u"XUScriptClassClass",
    classMembers,
};

// The address of this record is what marks an object as a list, here and in objects.cc, so an
// instance of a subclass would not be taken for one.
XUScriptClass autoreleaseListClass = {
    u"AutoreleaseList",
    nullptr,
    nullptr,
    0,
    autoreleaseListMethods,
    rowCount(autoreleaseListMethods),
    autoreleaseListStaticMethods,
    rowCount(autoreleaseListStaticMethods),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptAutoreleaseList)),
    u"XUScriptAutoreleaseList",
    autoreleaseListMembers,
};

/* ------------------------------------------------------- runtime slots */

extern "C" XUScriptObject *newAutorelease(XUScriptContext *context, XUStatus *status)
{
    // The new list becomes the current one through its constructor. The caller owns the single
    // reference, and releasing it drains the list and takes it off the stack.
    return newObject(context, &autoreleaseListClass, nullptr, 0, u"()v", FALSE, status);
}

extern "C" void releaseAutoList(XUScriptContext *context, XUScriptObject *list)
{
    // Anything but a list is ignored, since its memory has no head and tail to read.
    if (list == nullptr || list->classDefinition != &autoreleaseListClass)
        return;
    XUScriptAutoreleaseList *autoList = asList(list);
    /* One at a time from the head, so that objects a destructor autoreleases
     * onto this list are drained too. */
    while (autoList->head != nullptr) {
        // The object is fully unlinked before its release: the release may run code that
        // autoreleases again, which needs a consistent head and tail, and a leftover link would
        // make the object look as if it were still on a list. The release drops one reference, so
        // an object retained elsewhere survives.
        XUScriptObject *object = autoList->head;
        autoList->head = object->autoreleaseNext;
        if (autoList->head == nullptr)
            autoList->tail = nullptr;
        object->autoreleaseNext = nullptr;
        releaseObject(context, object);
    }
    autoList->tail = nullptr;
}

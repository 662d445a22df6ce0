/* The classes Object, Class and AutoreleaseList, called as scripts call
 * them (through the engine's lookup), and once through the loaded engine. */
#include "objects_fixture.h"

#include <regex>

namespace {

using namespace objtest;

// Drives the rows of Object, Class and AutoreleaseList by method name and signature, as a script
// call would, instead of calling their C++ functions directly. The tests go through send, which
// packs the arguments and hands back the status, and read results with textOf and recordOf. Result
// objects are left to the autorelease list, so tests that get some end with drain, while objects
// from make and string are released by hand.
class LangClassesTest : public ObjectsTest {
protected:
    /* Calls an instance or class method through findAndCall. */
    XUStatus send(XUScriptObject *target, const char16_t *method, const char16_t *signature,
                  std::initializer_list<XUScriptObject *> args, cVal *result,
                  const char16_t *className = nullptr)
    {
        // Every argument travels as an objectValue, so this helper suits only signatures whose
        // parameters are all objects. A nullptr in the list becomes a null object argument, which
        // is how the tests below probe null handling.
        std::vector<cVal> cells;
        for (XUScriptObject *a : args) {
            cVal c;
            c.objectValue = a;
            cells.push_back(c);
        }
        // With a null target, className says which class holds the static method. With a target,
        // it picks that class's row, so u"Object" reaches Object's equals on a String.
        return findAndCall(context, method, signature, className, target, cells.data(),
                           static_cast<int>(cells.size()), result);
    }
    static std::u16string textOf(XUScriptObject *string)
    {
        // The cast is unchecked, so the caller must already know that the object is a String and
        // not null.
        return text(&reinterpret_cast<XUScriptString *>(string)->string);
    }
    static XUScriptClass *recordOf(XUScriptObject *classObject)
    {
        return reinterpret_cast<XUScriptClassClass *>(classObject)->theClass;
    }
    XUScriptObject *classWithName(const char16_t *name, XUStatus *status)
    {
        // The temporary name is released as soon as the call is over, whatever its status. The
        // returned Class object is not released here or by the callers. Since r starts zeroed, a
        // failed lookup that writes no result gives nullptr.
        XUScriptObject *s = string(name);
        cVal r{};
        *status = send(nullptr, u"classWithName", u"(lxuscript.lang.String;)lxuscript.lang.Class;",
                       {s}, &r, u"Class");
        releaseObject(context, s);
        return r.objectValue;
    }
};

TEST_F(LangClassesTest, ObjectTextFormAndClassName)
{
    XUScriptObject *d = make(&derivedClass);
    cVal r{};
    ASSERT_EQ(send(d, u"toString", u"()lxuscript.lang.String;", {}, &r), XU_OK);
    std::u16string shown = textOf(r.objectValue);
    std::string narrow = xutest::narrow(shown);
    // regex_match must cover the whole text, so nothing may follow the lower-case hex digits.
    EXPECT_TRUE(std::regex_match(narrow, std::regex("Derived@0x[0-9a-f]+"))) << narrow;
    // "Derived@0x" is 10 characters long, so substr(10) begins at the first hex digit, and the
    // parsed number must be the object's own address.
    EXPECT_EQ(std::stoull(narrow.substr(10), nullptr, 16), reinterpret_cast<uintptr_t>(d));
    // A count of 1 together with a place on the list means that the list's pending release is the
    // last one. A caller that wants to keep the String past the drain has to retain it.
    EXPECT_EQ(r.objectValue->retainCount, 1);
    EXPECT_TRUE(xuscOnAutoreleaseList(context, r.objectValue)) << "the String is autoreleased";

    ASSERT_EQ(send(d, u"classname", u"()lxuscript.lang.String;", {}, &r), XU_OK);
    EXPECT_EQ(textOf(r.objectValue), u"Derived");
    releaseObject(context, d);
    drain();
}

TEST_F(LangClassesTest, ObjectEqualityIsIdentity)
{
    // Equal text in two separate objects tells identity from content: String's own equals could
    // call them equal, Object's must not.
    XUScriptObject *a = string(u"same");
    XUScriptObject *b = string(u"same");
    cVal r{};
    /* Object's own row, though String overrides equals. */
    ASSERT_EQ(send(a, u"equals", u"(lxuscript.lang.Object;)b", {b}, &r, u"Object"), XU_OK);
    EXPECT_FALSE(r.boolValue);
    ASSERT_EQ(send(a, u"equals", u"(lxuscript.lang.Object;)b", {a}, &r, u"Object"), XU_OK);
    EXPECT_TRUE(r.boolValue);
    // r still holds TRUE from the call before, so a FALSE here shows that the row wrote its result
    // for a null argument and did not just return XU_OK.
    ASSERT_EQ(send(a, u"equals", u"(lxuscript.lang.Object;)b", {nullptr}, &r, u"Object"), XU_OK);
    EXPECT_FALSE(r.boolValue);
    releaseObject(context, a);
    releaseObject(context, b);
}

TEST_F(LangClassesTest, ObjectClassTests)
{
    XUScriptObject *leaf = make(&leafClass);
    cVal r{};
    ASSERT_EQ(send(leaf, u"class", u"()lxuscript.lang.Class;", {}, &r), XU_OK);
    // Two records are involved: the Class object is itself an instance of classClass, while its
    // theClass field points to the record it describes, here leafClass.
    XUScriptObject *leafClassObject = r.objectValue;
    ASSERT_NE(leafClassObject, nullptr);
    EXPECT_EQ(leafClassObject->classDefinition, &classClass);
    EXPECT_EQ(recordOf(leafClassObject), &leafClass);

    XUStatus status;
    // Lookup takes both the qualified name, as here, and the short one, as for Loner below. Base
    // lies two steps above Leaf (Leaf, Derived, Base), so instanceOf has to climb past the direct
    // superclass.
    XUScriptObject *baseClassObject = classWithName(u"test.pkg.Base", &status);
    ASSERT_EQ(status, XU_OK);
    XUScriptObject *lonerClassObject = classWithName(u"Loner", &status);
    ASSERT_EQ(status, XU_OK);
    const char16_t *byClass = u"(lxuscript.lang.Class;)b";
    const char16_t *byName = u"(lxuscript.lang.String;)b";
    ASSERT_EQ(send(leaf, u"instanceOf", byClass, {baseClassObject}, &r), XU_OK);
    EXPECT_TRUE(r.boolValue);
    ASSERT_EQ(send(leaf, u"instanceOf", byClass, {lonerClassObject}, &r), XU_OK);
    EXPECT_FALSE(r.boolValue);
    // Null is an argument error for instanceOf, in contrast to equals, which answers FALSE with
    // XU_OK.
    EXPECT_EQ(send(leaf, u"instanceOf", byClass, {nullptr}, &r), XU_ARGERROR);

    XUScriptObject *derivedName = string(u"Derived");
    XUScriptObject *unknownName = string(u"Nowhere");
    ASSERT_EQ(send(leaf, u"instanceOf", byName, {derivedName}, &r), XU_OK);
    EXPECT_TRUE(r.boolValue);
    // A name that matches no class is reported as an error of its own, not as a plain FALSE, so a
    // caller must look at the status before the result.
    EXPECT_EQ(send(leaf, u"instanceOf", byName, {unknownName}, &r), SCRIPT_UNKNOWNCLASS);
    EXPECT_EQ(send(leaf, u"instanceOf", byName, {nullptr}, &r), XU_ARGERROR);
    /* A row never reads an object of another class as its argument. */
    EXPECT_EQ(send(leaf, u"instanceOf", byName, {leaf}, &r), XU_ARGERROR);
    EXPECT_EQ(send(leaf, u"instanceOf", byClass, {derivedName}, &r), XU_ARGERROR);
    releaseObject(context, derivedName);
    releaseObject(context, unknownName);
    releaseObject(context, leaf);
    drain();
}

TEST_F(LangClassesTest, ClassObjects)
{
    XUStatus status;
    XUScriptObject *base = classWithName(u"Base", &status);
    ASSERT_EQ(status, XU_OK);
    cVal r{};
    ASSERT_EQ(send(base, u"name", u"()lxuscript.lang.String;", {}, &r), XU_OK);
    EXPECT_EQ(textOf(r.objectValue), u"Base");

    EXPECT_EQ(classWithName(u"Nowhere", &status), nullptr);
    EXPECT_EQ(status, SCRIPT_UNKNOWNCLASS);
    // Called through send directly, because the classWithName helper always builds a String from
    // its text and could not pass a null argument.
    EXPECT_EQ(send(nullptr, u"classWithName", u"(lxuscript.lang.String;)lxuscript.lang.Class;",
                   {nullptr}, &r, u"Class"),
              XU_ARGERROR);

    /* Superclasses: a class without one has Object, and so has Object. */
    XUScriptObject *leaf = classWithName(u"Leaf", &status);
    ASSERT_EQ(send(leaf, u"superclass", u"()lxuscript.lang.Class;", {}, &r), XU_OK);
    EXPECT_EQ(recordOf(r.objectValue), &derivedClass);
    ASSERT_EQ(send(base, u"superclass", u"()lxuscript.lang.Class;", {}, &r), XU_OK);
    XUScriptObject *object = r.objectValue;
    EXPECT_EQ(recordOf(object), &objectClass);
    // Climbing by superclass never reaches null: Leaf gives Derived, Base gives Object, and Object
    // gives itself. A loop over it has to stop at Object.
    ASSERT_EQ(send(object, u"superclass", u"()lxuscript.lang.Class;", {}, &r), XU_OK);
    EXPECT_EQ(recordOf(r.objectValue), &objectClass);

    // One lookup used the short name and the other the qualified one. Both name the same record,
    // so the Class objects must compare equal whether or not they are the same object.
    XUScriptObject *baseAgain = classWithName(u"test.pkg.Base", &status);
    ASSERT_EQ(send(base, u"equals", u"(lxuscript.lang.Class;)b", {baseAgain}, &r), XU_OK);
    EXPECT_TRUE(r.boolValue);
    ASSERT_EQ(send(base, u"equals", u"(lxuscript.lang.Class;)b", {leaf}, &r), XU_OK);
    EXPECT_FALSE(r.boolValue);
    ASSERT_EQ(send(base, u"equals", u"(lxuscript.lang.Class;)b", {nullptr}, &r), XU_OK);
    EXPECT_FALSE(r.boolValue);

    /* A Class made without a record answers nothing about one. */
    XUScriptObject *empty = newObject(context, &classClass, nullptr, 0, u"()v", TRUE, &status);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(send(empty, u"name", u"()lxuscript.lang.String;", {}, &r), XU_ARGERROR);
    EXPECT_EQ(send(empty, u"superclass", u"()lxuscript.lang.Class;", {}, &r), XU_ARGERROR);
    drain();
}

TEST_F(LangClassesTest, AutoreleaseListRows)
{
    XUScriptObject *outer = context->autoreleaseList;
    XUStatus status;
    /* "{create}" pushes, "{destroy}" drains and pops. */
    XUScriptObject *list = newObject(context, &autoreleaseListClass, nullptr, 0, u"()v", TRUE,
                                     &status);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(context->autoreleaseList, list);
    // newObject was asked for autorelease with TRUE, yet the outer list stays empty. The new list
    // is owned by whoever created it and has to be released explicitly, as happens below.
    EXPECT_EQ(reinterpret_cast<XUScriptAutoreleaseList *>(outer)->head, nullptr)
        << "a new list is not autoreleased";
    XUScriptObject *o = make(&baseClass);
    cVal arg;
    arg.objectValue = o;
    cVal r{};
    EXPECT_EQ(findAndCall(context, u"addObject", u"(lxuscript.lang.Object;)v", nullptr, list, &arg,
                          1, &r),
              XU_OK);
    EXPECT_EQ(o->autoreleaseNext, nullptr) << "addObject changes nothing";
    // The list takes over the one reference that make gave, so o gets no releaseObject of its own.
    // Releasing the list then drops the count from 1 to 0, which runs ~Base.
    autorelObject(context, o);
    releaseObject(context, list);
    EXPECT_EQ(events(), std::vector<std::string>{"~Base"});
    EXPECT_EQ(context->autoreleaseList, outer);
    releaseAutoList(context, nullptr);
}

/* ----------------------------------------------- through the extension */

using xusctest::EngineTest;

TEST_F(EngineTest, LanguageClassesThroughTheLoadedEngine)
{
    XUScriptLanguagePackage *lang = langPackage();
    XUScriptClass *classClassRecord = langClass(XUSC_CLASS_CLASS);
    ASSERT_NE(classClassRecord, nullptr);
    EXPECT_EQ(std::u16string(classClassRecord->name), u"Class");
    EXPECT_EQ(std::u16string(langClass(XUSC_CLASS_OBJECT)->name), u"Object");
    EXPECT_EQ(std::u16string(langClass(XUSC_CLASS_AUTORELEASELIST)->name), u"AutoreleaseList");

    /* Class.classWithName("String").name() through the engine table. */
    XUStatus status = XU_OK;
    // The length is passed separately and counts characters: 6 for "String", and 4 for "kept"
    // further down.
    XUScriptObject *name = lang->stringFromText(context, u"String", 6, &status);
    ASSERT_NE(name, nullptr);
    cVal arg;
    arg.objectValue = name;
    cVal r{};
    // A static call: the target is null and the class is given by its qualified name, where the
    // tests above use the short "Class".
    ASSERT_EQ(context->scriptEngine.findAndCall(context, u"classWithName",
                                                u"(lxuscript.lang.String;)lxuscript.lang.Class;",
                                                u"xuscript.lang.Class", nullptr, &arg, 1, &r),
              XU_OK);
    XUScriptObject *stringClassObject = r.objectValue;
    ASSERT_NE(stringClassObject, nullptr);
    EXPECT_EQ(reinterpret_cast<XUScriptClassClass *>(stringClassObject)->theClass,
              langClass(XUSC_CLASS_STRING));
    ASSERT_EQ(context->scriptEngine.findAndCall(context, u"toString", u"()lxuscript.lang.String;",
                                                nullptr, stringClassObject, nullptr, 0, &r),
              XU_OK);
    // "Class@0x" is 8 characters, so the comparison leaves out the address, which differs from run
    // to run.
    EXPECT_EQ(text(&reinterpret_cast<XUScriptString *>(r.objectValue)->string).substr(0, 8),
              u"Class@0x");
    lang->releaseObject(context, name);

    /* A nested list scopes what is autoreleased while it is current. */
    XUScriptObject *outer = context->autoreleaseList;
    // The new list becomes current at once, so kept lands on inner. Its count goes from 1 to 2
    // with the retain, stays 2 when outer is drained, and falls to 1 when inner is released; the
    // last release below ends it.
    XUScriptObject *inner = lang->newAutorelease(context, &status);
    ASSERT_NE(inner, nullptr);
    XUScriptObject *kept = lang->stringFromText(context, u"kept", 4, &status);
    lang->autorelObject(context, kept);
    lang->retainObject(kept);
    lang->releaseAutoList(context, outer);
    EXPECT_EQ(kept->retainCount, 2);
    lang->releaseObject(context, inner);
    EXPECT_EQ(kept->retainCount, 1);
    EXPECT_EQ(context->autoreleaseList, outer);
    lang->releaseObject(context, kept);
}

TEST_F(EngineTest, VariablesThroughTheContextSlots)
{
    XUString name = view(u"total");
    cVal v;
    v.intValue = 3;
    // The last argument decides what outlives a run: total and s pass FALSE and go with
    // releaseVariables, kept passes TRUE and stays.
    ASSERT_EQ(context->declareVariable(context, &name, C_INTEGER, v, FALSE), XU_OK);
    XUString keptName = view(u"kept");
    ASSERT_EQ(context->declareVariable(context, &keptName, C_DOUBLE, v, TRUE), XU_OK);
    XUString s = view(u"s"), stringClass = view(u"String");
    // Constructor arguments are given as script source, so the quotes belong to the literal and
    // are gone from the String's text. The short class name is likewise stored in its qualified
    // form.
    XUString arg = view(u"\"abc\"");
    ASSERT_EQ(context->declareObjectVariable(context, &s, &stringClass, &arg, 1, FALSE), XU_OK);
    VariableInfo *sv = variable(u"s");
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(text(&sv->classname), u"xuscript.lang.String");
    ASSERT_NE(sv->value.cValue.objectValue, nullptr);
    EXPECT_EQ(text(&reinterpret_cast<XUScriptString *>(sv->value.cValue.objectValue)->string),
              u"abc");
    // The variable holds the only reference, so the test must not release this object itself.
    EXPECT_EQ(sv->value.cValue.objectValue->retainCount, 1);

    /* s.classname() through the interpreter's call: Object's row. */
    XUString method = view(u"s.classname");
    XUString resultClass = view(u"xuscript.lang.String");
    cVal r{};
    // Variable and method travel in one dotted name, and the expected result type is given as
    // C_OBJECT plus a class name.
    ASSERT_EQ(context->scriptEngine.callMethod(context, &method, nullptr, 0, C_OBJECT,
                                               &resultClass, &r),
              XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    EXPECT_EQ(text(&reinterpret_cast<XUScriptString *>(r.objectValue)->string), u"String");

    /* After a run the retained variables stay; then one is removed by name. */
    context->releaseVariables(context, FALSE);
    // sv is not read from here on, because the variable it pointed to is gone. NaN, which this
    // test never declared, has to survive as well.
    EXPECT_EQ(variable(u"total"), nullptr);
    EXPECT_EQ(variable(u"s"), nullptr);
    EXPECT_NE(variable(u"kept"), nullptr);
    EXPECT_NE(variable(u"NaN"), nullptr);
    context->removeVariableNamed(context, &keptName);
    EXPECT_EQ(variable(u"kept"), nullptr);
}

} // namespace

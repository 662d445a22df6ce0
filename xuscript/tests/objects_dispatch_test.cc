/* Class names, method lookup, findAndCall, callSuperclass, static constants
 * and the interpreter's callMethod. */
#include "objects_fixture.h"

namespace {

using namespace objtest;

TEST_F(ObjectsTest, ObjectRowsAreFoundThroughTheFallbackOnly)
{
    // Base has no superclass, so the class chain of Derived ends there and does not reach Object.
    // findMethod goes on to Object's rows after the chain, while findInstanceMethod stops at its
    // end.
    XUString toString = view(u"toString"), sig = view(u"()lxuscript.lang.String;");
    XUScriptObject *o = make(&derivedClass);
    XUScriptFunction *row = findMethod(o, nullptr, &toString, &sig);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, &objectClass.methods[0]);
    EXPECT_EQ(findInstanceMethod(&derivedClass, &toString, &sig), nullptr);

    // With a null class the search starts at the object's own class, so Derived's override wins.
    // Naming baseClass moves the start up and finds Base's row for the same object. Leaf has no
    // instance rows, so its search steps up to Derived.
    XUString describe = view(u"describe"), intSig = view(u"()i");
    EXPECT_EQ(findMethod(o, nullptr, &describe, &intSig), &derivedMethods[1]);
    EXPECT_EQ(findMethod(o, &baseClass, &describe, &intSig), &baseMethods[1]);
    EXPECT_EQ(findInstanceMethod(&leafClass, &describe, &intSig), &derivedMethods[1]);
    /* Without an object the class rows are searched. */
    XUString make = view(u"make");
    EXPECT_EQ(findMethod(nullptr, &leafClass, &make, &intSig), &baseStatics[3]);
    // The name and signature exist, but only among the instance rows, which are not searched when
    // there is no object.
    EXPECT_EQ(findMethod(nullptr, &leafClass, &describe, &intSig), nullptr);
    /* A signature that only starts like the row's is no match. */
    XUString shortSig = view(u"()");
    EXPECT_EQ(findMethod(o, nullptr, &describe, &shortSig), nullptr);

    XUString virt = view(u"virt"), voidSig = view(u"()v");
    XUScriptFunction *virtual_ = findMethod(o, nullptr, &virt, &voidSig);
    // A row with a null routine still counts as found. It is invokeMethod that refuses it, with
    // SCRIPT_VIRTUALCALL.
    ASSERT_NE(virtual_, nullptr);
    cVal r{};
    EXPECT_EQ(invokeMethod(virtual_, context, o, nullptr, 0, &r), SCRIPT_VIRTUALCALL);
    // invokeMethod runs the row it is given and looks for no override: Base's routine yields 1
    // although the object is a Derived, whose own row would yield 2.
    EXPECT_EQ(invokeMethod(&baseMethods[1], context, o, nullptr, 0, &r), XU_OK);
    EXPECT_EQ(r.intValue, 1);
    releaseObject(context, o);
}

TEST_F(ObjectsTest, FindAndCallChoosesTheNamedClassOrTheObjectsOwn)
{
    XUScriptObject *o = make(&derivedClass);
    cVal r{};
    // No class name is given, so the search starts at the object's class and Derived's routine
    // answers 2.
    EXPECT_EQ(findAndCall(context, u"describe", u"()i", nullptr, o, nullptr, 0, &r), XU_OK);
    EXPECT_EQ(r.intValue, 2);
    /* The named class's implementation, though the object's class overrides it. */
    EXPECT_EQ(findAndCall(context, u"describe", u"()i", u"test.pkg.Base", o, nullptr, 0, &r),
              XU_OK);
    EXPECT_EQ(r.intValue, 1);
    EXPECT_EQ(findAndCall(context, u"describe", u"()i", u"Base", o, nullptr, 0, &r), XU_OK);
    EXPECT_EQ(r.intValue, 1);
    /* A class row receives the class in the object's place. */
    EXPECT_EQ(findAndCall(context, u"make", u"()i", u"Leaf", nullptr, nullptr, 0, &r), XU_OK);
    EXPECT_EQ(r.intValue, 42);
    // The target is Leaf, the class named in the call, and not Base, in whose table the row "make"
    // was found.
    EXPECT_EQ(lastStaticTarget(), reinterpret_cast<XUScriptObject *>(&leafClass));

    // A null report means that the log is not checked for that case. It does not say that nothing
    // was logged.
    struct Case {
        const char16_t *method;
        const char16_t *className;
        XUScriptObject *object;
        XUStatus status;
        const char16_t *report;
    };
    // Each case is called with the signature "()i". The report names the object's class when no
    // class was given, and the given class otherwise.
    const Case cases[] = {
        {u"describe", nullptr, nullptr, SCRIPT_CALL_NULLOBJECT, nullptr},
        {u"nothing", nullptr, o, SCRIPT_CALL_UNKNOWNMETHOD,
         u"engineFindAndCall nothing ()i: Unknown method for object of class Derived."},
        {u"nothing", u"Base", o, SCRIPT_CALL_UNKNOWNMETHOD,
         u"engineFindAndCall nothing ()i: Unknown method for class Base."},
        {u"describe", u"Nowhere", o, SCRIPT_UNKNOWNCLASS,
         u"engineFindAndCall describe ()i: Unknown class 'Nowhere'."},
        {u"virt", nullptr, o, SCRIPT_CALL_UNKNOWNMETHOD, nullptr}, /* "()i" is not its signature */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.method, std::u16string(c.method).size()));
        // The mark is taken before the call, so the first text after it belongs to this case and
        // not to an earlier one.
        size_t mark = logMark();
        EXPECT_EQ(findAndCall(context, c.method, u"()i", c.className, c.object, nullptr, 0, &r),
                  c.status);
        if (c.report != nullptr) {
            // This has to be an ASSERT, because the next line reads element 0 of the vector.
            ASSERT_FALSE(logged(mark).empty());
            EXPECT_EQ(logged(mark)[0], c.report);
        }
    }
    // With its real signature the row "virt" is found, and the answer changes from unknown method
    // to virtual call.
    EXPECT_EQ(findAndCall(context, u"virt", u"()v", nullptr, o, nullptr, 0, &r),
              SCRIPT_VIRTUALCALL);
    releaseObject(context, o);
}

TEST_F(ObjectsTest, CallSuperclassStartsAboveTheObjectsClass)
{
    // The object is a Derived, so the search begins at Base and gives 1 where a normal call would
    // give 2.
    XUScriptObject *d = make(&derivedClass);
    cVal r{};
    EXPECT_EQ(callSuperclass(context, u"describe", u"()i", d, nullptr, 0, &r), XU_OK);
    EXPECT_EQ(r.intValue, 1);
    /* Without a superclass the object's own class, then Object. */
    XUScriptObject *b = make(&baseClass);
    EXPECT_EQ(callSuperclass(context, u"describe", u"()i", b, nullptr, 0, &r), XU_OK);
    EXPECT_EQ(r.intValue, 1);
    cVal other[1];
    // The argument is the receiver itself, so "equals" must answer true. No test class has such a
    // row; it is reached only through the step to Object.
    other[0].objectValue = b;
    EXPECT_EQ(callSuperclass(context, u"equals", u"(lxuscript.lang.Object;)b", b, other, 1, &r),
              XU_OK);
    EXPECT_TRUE(r.boolValue);
    size_t mark = logMark();
    EXPECT_EQ(callSuperclass(context, u"gone", u"()v", d, nullptr, 0, &r),
              SCRIPT_CALL_UNKNOWNMETHOD);
    ASSERT_FALSE(logged(mark).empty());
    // The report names Base, where the search began, and not Derived, the class of the object.
    EXPECT_EQ(logged(mark)[0],
              u"engineCallSuperclass gone ()v: Unknown method for object of class Base.");
    EXPECT_EQ(callSuperclass(context, u"describe", u"()i", nullptr, nullptr, 0, &r),
              SCRIPT_CALL_NULLOBJECT);
    releaseObject(context, d);
    releaseObject(context, b);
}

TEST_F(ObjectsTest, ClassNamesResolveShortAndQualified)
{
    // A null theClass in a case that succeeds means that the pointer is not compared, only the
    // full name. The String case uses this.
    struct Case {
        const char16_t *name;
        XUStatus status;
        XUScriptClass *theClass;
        const char16_t *fullName;
    };
    // The last three failures differ: an unknown class in a known package, a package with no class
    // name after the dot, and an empty name, which is an argument error and not an unknown class.
    const Case cases[] = {
        {u"Derived", XU_OK, &derivedClass, u"test.pkg.Derived"},
        {u"test.pkg.Leaf", XU_OK, &leafClass, u"test.pkg.Leaf"},
        {u"String", XU_OK, nullptr, u"xuscript.lang.String"},
        {u"xuscript.lang.Object", XU_OK, &objectClass, u"xuscript.lang.Object"},
        {u"Nowhere", SCRIPT_UNKNOWNCLASS, nullptr, nullptr},
        {u"test.pkg.Nowhere", SCRIPT_UNKNOWNCLASS, nullptr, nullptr},
        {u"test.pkg.", SCRIPT_UNKNOWNCLASS, nullptr, nullptr},
        {u"", XU_ARGERROR, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.name, std::u16string(c.name).size()));
        XUString name = view(c.name);
        // The variable starts with a class that no case expects, so a null after a failure proves
        // that the call wrote it.
        XUScriptClass *found = &lonerClass;
        XUString *full = nullptr;
        EXPECT_EQ(resolveClassname(nullptr, context, &name, &found, &full), c.status);
        if (c.status != XU_OK) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(full, nullptr);
            continue;
        }
        if (c.theClass != nullptr) {
            EXPECT_EQ(found, c.theClass);
        }
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(text(full), c.fullName);
        /* An existing string is overwritten. */
        XUString *again = full;
        EXPECT_EQ(resolveClassname(nullptr, context, &name, &found, &again), XU_OK);
        EXPECT_EQ(again, full);
        EXPECT_EQ(text(full), c.fullName);
        // The caller owns the full name and destroys it through the string's own handle. Once is
        // enough, since again is the same string.
        full->extHandle->stringDestroy(full);
    }
}

TEST_F(ObjectsTest, ShortNamesPreferTheNewestPackage)
{
    // Class, list and package are static because the context that refers to them is still in use
    // after the test body ends. The class is a copy, so renaming it leaves the shared lonerClass
    // as it was.
    static XUScriptClass otherBase = lonerClass;
    otherBase.name = u"Base";
    // The null entry ends the class list; the package record is given no count for it.
    static XUScriptClass *otherClasses[] = {&otherBase, nullptr};
    static XUScriptPackage other = {u"test.other", otherClasses, nullptr, nullptr, FALSE,
                                    nullptr, 0, nullptr};
    // SetUp has already added test.pkg, so this package is the newer of the two that hold a class
    // "Base".
    ASSERT_EQ(contextAddPackageNode(context, &other), XU_OK);
    XUString name = view(u"Base"), qualified = view(u"test.pkg.Base");
    XUScriptClass *found = nullptr;
    EXPECT_EQ(resolveClassname(nullptr, context, &name, &found, nullptr), XU_OK);
    EXPECT_EQ(found, &otherBase);
    // The qualified name still reaches the older class, which the short name no longer finds.
    EXPECT_EQ(resolveClassname(nullptr, context, &qualified, &found, nullptr), XU_OK);
    EXPECT_EQ(found, &baseClass);
}

TEST_F(ObjectsTest, UndeclaredPackagesAreDeclaredByQualifiedNames)
{
    /* xuscript.web is registered at start but not declared in the context. */
    XUString name = view(u"xuscript.web.HTMLDocument");
    XUScriptClass *found = nullptr;
    // The qualified lookup has to come first: the short name below relies on the package that this
    // call declares.
    EXPECT_EQ(resolveClassname(nullptr, context, &name, &found, nullptr), XU_OK);
    EXPECT_EQ(found, &htmlDocumentClass);
    XUString shortName = view(u"HTMLDocument");
    EXPECT_EQ(resolveClassname(nullptr, context, &shortName, &found, nullptr), XU_OK);
    /* A package nobody can load names no class. */
    XUString missing = view(u"no.such.Thing");
    EXPECT_EQ(resolveClassname(nullptr, context, &missing, &found, nullptr),
              SCRIPT_UNKNOWNCLASS);
    // The variable still held the class from the lookups above, so null shows that the failed call
    // cleared it.
    EXPECT_EQ(found, nullptr);
}

TEST_F(ObjectsTest, StaticConstantsAlongTheChain)
{
    XUString one = view(u"ONE"), two = view(u"TWO"), three = view(u"THREE"), none = view(u"NONE");
    // The pointer is checked with ASSERT because the next line reads through it.
    ASSERT_NE(getStaticMember(&leafClass, &one), nullptr);
    EXPECT_EQ(getStaticMember(&leafClass, &one)->value.cValue.intValue, 1) << "two classes up";
    EXPECT_EQ(getStaticMember(&leafClass, &two)->value.cValue.intValue, 2);
    EXPECT_EQ(getStaticMember(&leafClass, &none), nullptr);
    /* A class without a table ends the walk. */
    EXPECT_EQ(getStaticMember(&gapLeafClass, &one), nullptr);
    // GapLeaf has a table of its own and finds THREE there. ONE fails above because Gap, the next
    // class up, has no table, and the walk never gets to Base.
    EXPECT_NE(getStaticMember(&gapLeafClass, &three), nullptr);

    // Type and value are compared only for XU_OK, so the zeros in the failing cases are just
    // fillers.
    struct Case {
        const char16_t *className;
        const char16_t *member;
        XUStatus status;
        char type;
        XUScriptInteger value;
    };
    // The walk goes up and never down: Base does not see TWO, which Derived defines. An empty
    // class or member name is an argument error, unlike an unknown one.
    const Case cases[] = {
        {u"Leaf", u"ONE", XU_OK, C_INTEGER, 1},
        {u"test.pkg.Derived", u"TWO", XU_OK, C_INTEGER, 2},
        {u"Base", u"TWO", SCRIPT_UNKNOWNMEMBER, 0, 0},
        {u"Gap", u"ONE", SCRIPT_UNKNOWNMEMBER, 0, 0},
        {u"Nowhere", u"ONE", SCRIPT_UNKNOWNCLASS, 0, 0},
        {u"", u"ONE", XU_ARGERROR, 0, 0},
        {u"Leaf", u"", XU_ARGERROR, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.member, std::u16string(c.member).size()));
        XUString className = view(c.className), member = view(c.member);
        char type = 0;
        XUScriptValue value{};
        EXPECT_EQ(resolveStaticMember(context, &className, &member, &type, &value), c.status);
        if (c.status == XU_OK) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(value.cValue.intValue, c.value);
        }
    }
}

/* ---------------------------------------------------------- callMethod */

TEST_F(ObjectsTest, CallMethodOnVariablesAndClasses)
{
    XUScriptObject *d = make(&derivedClass, 9);
    declareObject(u"d", u"Derived", d);
    // The variable holds its own reference, so the one from make can go at once and the object
    // lives on in "d".
    releaseObject(context, d);
    cVal five;
    five.intValue = 5;
    declareValue(u"n", C_INTEGER, five);

    cVal r{};
    EXPECT_EQ(call(u"d.describe", {}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, 2);
    // One argument is a variable and the other a literal: 5 + -3 gives 2.
    EXPECT_EQ(call(u"d.sum", {u"n", u"-3"}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, 2);
    // Both arguments are class constants, one by short and one by qualified class name: 1 + 3
    // gives 4.
    EXPECT_EQ(call(u"d.sum", {u"Base.ONE", u"test.pkg.Leaf.THREE"}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, 4);
    /* A class as the target: its class rows. */
    EXPECT_EQ(call(u"test.pkg.Leaf.make", {}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, 42);
    EXPECT_EQ(lastStaticTarget(), reinterpret_cast<XUScriptObject *>(&leafClass));
    /* An object constant passes its value with its class's full name. */
    EXPECT_EQ(call(u"d.take", {u"Base.NAMED"}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, -1);
    /* A void call without result cell. */
    EXPECT_EQ(call(u"d.virt", {}, C_VOID, nullptr, nullptr), SCRIPT_VIRTUALCALL);
}

TEST_F(ObjectsTest, CallMethodRefusals)
{
    XUScriptObject *b = make(&baseClass, 3);
    declareObject(u"b", u"Base", b);
    releaseObject(context, b);
    // This variable is known but holds no object, which sets its case apart from "ghost", a name
    // that was never declared.
    declareObject(u"nothing", u"Base", nullptr);
    cVal five;
    five.intValue = 5;
    declareValue(u"n", C_INTEGER, five);
    XUScriptObject *s = string(u"text");
    declareObject(u"s", u"String", s);
    releaseObject(context, s);

    // The array behind each args list lives as long as the list itself, so the texts stay valid
    // while the loop runs over cases.
    struct Case {
        const char16_t *method;
        std::initializer_list<const char16_t *> args;
        char resultType;
        XUStatus status;
    };
    // The result type belongs to the signature: asking "b.describe" for a double looks for "()d"
    // and misses the row "()i". A literal behind a cast to int is a bad cast, while a cast of the
    // integer variable n is an illegal one.
    const Case cases[] = {
        {u"describe", {}, C_INTEGER, SCRIPT_PARSE_BADTAG},
        {u".describe", {}, C_INTEGER, SCRIPT_PARSE_BADTAG},
        {u"b.", {}, C_INTEGER, SCRIPT_PARSE_BADTAG},
        {u"b.sum", {u"1", u""}, C_INTEGER, SCRIPT_PARSE_BADARGUMENTS},
        {u"nothing.describe", {}, C_INTEGER, SCRIPT_CALL_NULLOBJECT},
        {u"n.describe", {}, C_INTEGER, SCRIPT_TYPE_MISMATCH},
        {u"ghost.describe", {}, C_INTEGER, SCRIPT_CALL_UNKNOWNOBJECT},
        {u"b.describe", {}, C_DOUBLE, SCRIPT_CALL_UNKNOWNMETHOD},
        {u"b.sum", {u"n", u"ghost"}, C_INTEGER, SCRIPT_CALL_UNKNOWNPARAMETER},
        {u"b.sum", {u"n", u"Base.NONE"}, C_INTEGER, SCRIPT_CALL_UNKNOWNPARAMETER},
        {u"b.sum", {u"n", u"Nowhere.ONE"}, C_INTEGER, SCRIPT_CALL_UNKNOWNPARAMETER},
        {u"b.sum", {u"n", u"1x"}, C_INTEGER, SCRIPT_BADVALUE},
        /* Casts. */
        {u"b.sum", {u"n", u"(int)5"}, C_INTEGER, SCRIPT_CALL_BADCAST},
        {u"b.sum", {u"n", u"(int)n"}, C_INTEGER, SCRIPT_CALL_ILLEGALCAST},
        {u"b.sum", {u"n", u"(int"}, C_INTEGER, SCRIPT_CALL_BADCAST},
        {u"b.sum", {u"n", u"(int)  "}, C_INTEGER, SCRIPT_CALL_BADCAST},
        {u"b.sum", {u"n", u"(int)Base.ONE"}, C_INTEGER, SCRIPT_CALL_BADCAST},
        {u"b.any", {u"(Nowhere)s"}, C_INTEGER, SCRIPT_CALL_BADCAST},
        /* An object cast to a class it is not: no row may read it as one. */
        {u"b.take", {u"(test.pkg.Base)s"}, C_INTEGER, SCRIPT_CALL_ILLEGALCAST},
        /* Rows of object life cannot be called by name. */
        {u"b.{destroy}", {}, C_VOID, SCRIPT_CALL_UNKNOWNMETHOD},
        {u"Base.{create}", {u"1"}, C_VOID, SCRIPT_CALL_UNKNOWNMETHOD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.method, std::u16string(c.method).size()));
        cVal r;
        // 77 is a marker that no row returns. The check for 0 below can pass only if the call
        // wrote the cell, even for names that fail to parse.
        r.intValue = 77;
        EXPECT_EQ(call(c.method, c.args, c.resultType, nullptr, &r), c.status);
        EXPECT_EQ(r.intValue, 0) << "the result cell is cleared";
    }
    // The constructor row "(i)v" also records itself, so an empty list shows in addition that
    // "Base.{create}" did not run.
    EXPECT_TRUE(events().empty()) << "no destructor ran";
}

TEST_F(ObjectsTest, CallMethodCastsRenameTheArgumentsClass)
{
    // The values 3 and 4 tell the two objects apart when takeBase reads one of them. The test
    // keeps its own references here, beside those of the variables, until the end.
    XUScriptObject *b = make(&baseClass, 3);
    declareObject(u"b", u"Base", b);
    XUScriptObject *d = make(&derivedClass, 4);
    declareObject(u"d", u"Derived", d);
    XUScriptObject *s = string(u"text");
    declareObject(u"s", u"String", s);
    cVal r{};
    /* "any" takes an Object: the String variable only fits through a cast. */
    EXPECT_EQ(call(u"b.any", {u"s"}, C_INTEGER, nullptr, &r), SCRIPT_CALL_UNKNOWNMETHOD);
    // The cast changes the class name used for the lookup, from String to Object, and so the
    // signature matches the row "any". The argument is not null, hence 1.
    EXPECT_EQ(call(u"b.any", {u"(xuscript.lang.Object)s"}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, 1);
    // A space after the opening parenthesis makes the cast bad, while the space after the closing
    // one in "(Base) d" below is accepted.
    EXPECT_EQ(call(u"b.any", {u"( xuscript.lang.Object)s"}, C_INTEGER, nullptr, &r),
              SCRIPT_CALL_BADCAST);
    /* A subclass object cast up to its superclass. */
    EXPECT_EQ(call(u"b.take", {u"(Base) d"}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, 4);
    // The cast gives NULL a class, so a row can be matched. takeBase then receives a null object
    // and returns -1.
    EXPECT_EQ(call(u"b.take", {u"(Base)NULL"}, C_INTEGER, nullptr, &r), XU_OK);
    EXPECT_EQ(r.intValue, -1);
    // These are the test's own references from make and string; the variables still hold theirs.
    releaseObject(context, b);
    releaseObject(context, d);
    releaseObject(context, s);
}

TEST_F(ObjectsTest, CallMethodObjectResultsAndTheObjectFallback)
{
    XUScriptObject *b = make(&baseClass);
    declareObject(u"b", u"Base", b);
    releaseObject(context, b);

    /* No row returns String: the row returning Object serves, and the
     * quoted argument it hands back outlives the call on the list. */
    cVal r{};
    // The row returning Object is accepted here because the object handed back really is a String,
    // the class asked for.
    EXPECT_EQ(call(u"b.pick", {u"\"hello\""}, C_OBJECT, u"xuscript.lang.String", &r), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    XUScriptObject *result = r.objectValue;
    EXPECT_EQ(text(&reinterpret_cast<XUScriptString *>(result)->string), u"hello");
    // The single reference is the one on the autorelease list; the test does not own it yet.
    EXPECT_EQ(result->retainCount, 1);
    // The test takes a reference of its own before the list is emptied. The count goes from 1 to 2
    // and back to 1; without this step drain would give up the last reference.
    retainObject(result);
    drain();
    EXPECT_EQ(result->retainCount, 1);
    releaseObject(context, result);

    /* The fallback's result must be of the class asked for. */
    XUScriptObject *foreign = make(&baseClass);
    strangerResult() = foreign;
    // The object is a Base and a Derived was asked for. The call fails and leaves null in the
    // cell, while the same object passes when Base is asked for.
    EXPECT_EQ(call(u"b.stranger", {}, C_OBJECT, u"test.pkg.Derived", &r), SCRIPT_TYPE_MISMATCH);
    EXPECT_EQ(r.objectValue, nullptr);
    EXPECT_EQ(call(u"b.stranger", {}, C_OBJECT, u"test.pkg.Base", &r), XU_OK);
    EXPECT_EQ(r.objectValue, foreign);
    releaseObject(context, foreign);

    /* Neither row: reported with the signature asked for. */
    size_t mark = logMark();
    // describe exists only as "()i", so neither the exact signature nor the one returning Object
    // matches.
    EXPECT_EQ(call(u"b.describe", {}, C_OBJECT, u"test.pkg.Base", &r), SCRIPT_CALL_UNKNOWNMETHOD);
    ASSERT_FALSE(logged(mark).empty());
    EXPECT_EQ(logged(mark)[0],
              u"Unknown method for object of class Base: describe ()ltest.pkg.Base;");
    mark = logMark();
    EXPECT_EQ(call(u"b.describe", {}, C_DOUBLE, nullptr, &r), SCRIPT_CALL_UNKNOWNMETHOD);
    ASSERT_FALSE(logged(mark).empty());
    // The texts are compared exactly: for a simple result type the signature follows the name
    // without a space, for an object result there is one.
    EXPECT_EQ(logged(mark)[0], u"Unknown method for object of class Base: describe()d");
    /* Temporaries that are not the result are released. */
    EXPECT_EQ(call(u"b.any", {u"(xuscript.lang.Object)\"x\""}, C_INTEGER, nullptr, &r), XU_OK);
}

TEST_F(ObjectsTest, CallMethodConstructs)
{
    cVal r{};
    // Two integers select "(ii)v". derivedCreate passes the first to Base's constructor, which
    // stores 11 in value, and keeps 12 in extra itself.
    EXPECT_EQ(call(u"{create}", {u"11", u"12"}, C_OBJECT, u"Derived", &r), XU_OK);
    XUScriptObject *made = r.objectValue;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->classDefinition, &derivedClass);
    EXPECT_EQ(asTest(made)->value, 11);
    EXPECT_EQ(asTest(made)->extra, 12);
    // The one reference belongs to the caller, who must release it; no list will do so later.
    EXPECT_EQ(made->retainCount, 1);
    EXPECT_EQ(made->autoreleaseNext, nullptr) << "the constructed object is not autoreleased";
    releaseObject(context, made);

    /* A constructor found on the superclass. */
    EXPECT_EQ(call(u"{create}", {u"8"}, C_OBJECT, u"test.pkg.Leaf", &r), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    EXPECT_EQ(r.objectValue->classDefinition, &leafClass);
    releaseObject(context, r.objectValue);

    // The objects made above have left their own entries, which would spoil the exact comparison
    // below.
    events().clear();
    // The suffix U makes the argument unsigned and selects "(u)v", the constructor that fails.
    EXPECT_EQ(call(u"{create}", {u"1U"}, C_OBJECT, u"Derived", &r), XU_FAILED);
    EXPECT_EQ(r.objectValue, nullptr);
    // The half-built object is destroyed from its own class upwards. ~Derived runs although no
    // constructor of Derived did, and the caller gets null.
    EXPECT_EQ(events(), (std::vector<std::string>{"Base(u)", "~Derived", "~Base"}));

    size_t mark = logMark();
    // 1.5 is a double and no class in the chain has "(d)v". The report shows the signature built
    // from the arguments, with v as the result.
    EXPECT_EQ(call(u"{create}", {u"1.5"}, C_OBJECT, u"Derived", &r), SCRIPT_CALL_UNKNOWNMETHOD);
    ASSERT_FALSE(logged(mark).empty());
    EXPECT_EQ(logged(mark)[0], u"Unknown method for object of class Derived: {create} (d)v");
    EXPECT_EQ(call(u"{create}", {}, C_OBJECT, u"Nowhere", &r), SCRIPT_UNKNOWNCLASS);
    // Constructing without any result class gives the same status as naming an unknown one.
    EXPECT_EQ(call(u"{create}", {}, C_OBJECT, nullptr, &r), SCRIPT_UNKNOWNCLASS);
}

} // namespace

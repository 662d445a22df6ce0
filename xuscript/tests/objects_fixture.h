/*
 * objects_fixture.h - a small class family for the object model, dispatch
 * and variable tests, and a fixture that puts it on a context.
 *
 * Package "test.pkg": Base (constructors "(i)v", a failing "(u)v" and a
 * virtual "(b)v"; instance rows; constants ONE and NAMED), Derived : Base
 * (overrides describe, adds "(ii)v" that constructs through Base), Leaf :
 * Derived (no destructor, "(iii)v" through Derived), Gap : Base without a
 * constant table, GapLeaf : Gap, and Loner with nothing at all. Destructors
 * and constructors record what ran in events().
 *
 * The fixture builds the engine from the library linked into the test
 * (EngineDirectTest), so the library's routines and records are the ones
 * the context uses.
 */
#ifndef XUSC_OBJECTS_FIXTURE_H
#define XUSC_OBJECTS_FIXTURE_H

#include "engine_fixture.h"
#include "objects.h"
#include "packages.h"
#include "scstring.h"

#include <string>
#include <vector>

namespace objtest {

/* Instance of every test class. */
struct TestObject {
    // This must stay the first member: asTest and the engine use one address both as
    // XUScriptObject and as TestObject.
    XUScriptObject object;
    // Written by Base's constructor "(i)v" or directly by the fixture's make.
    XUScriptInteger value;
    // Written only by derivedCreate, from its second argument.
    XUScriptInteger extra;
};

// One list serves all tests of the program, in the order in which things ran. SetUp empties it, so
// a test sees only its own entries.
inline std::vector<std::string> &events()
{
    static std::vector<std::string> log;
    return log;
}

/* What the static row "make" received in the object's place. */
inline XUScriptObject *&lastStaticTarget()
{
    // The function returns a reference to this pointer, so makeStatic can assign through it and a
    // test can read it afterwards.
    static XUScriptObject *target = nullptr;
    return target;
}

/* The object the row "stranger" hands out. */
inline XUScriptObject *&strangerResult()
{
    // A borrowed pointer: no reference is taken here, so the test that sets it must keep the
    // object alive while the row may be called.
    static XUScriptObject *object = nullptr;
    return object;
}

// Valid only for instances of the test classes, whose size is kTestSize. An object of another
// class, such as a String, must not come through here.
inline TestObject *asTest(XUScriptObject *o) { return reinterpret_cast<TestObject *>(o); }

// The parameter is a reference to an array, so passing a plain pointer does not compile and a row
// count cannot drift from its table.
template <typename T, size_t N> constexpr int32_t countOf(T (&)[N])
{
    return static_cast<int32_t>(N);
}

/* ------------------------------------------------------------ rows */

inline XUStatus baseDestroy(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    // The destructor rows only record and do not call the superclass. A sequence such as
    // "~Derived", "~Base" therefore shows that the engine itself walked the chain.
    events().push_back("~Base");
    return XU_OK;
}
inline XUStatus derivedDestroy(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    events().push_back("~Derived");
    return XU_OK;
}
inline XUStatus objectDestroyRecorder(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    events().push_back("~Object");
    return XU_OK;
}
inline XUStatus describeBase(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *r)
{
    // The result tells which implementation ran: 1 for Base, 2 for Derived.
    r->intValue = 1;
    return XU_OK;
}
inline XUStatus describeDerived(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *r)
{
    r->intValue = 2;
    return XU_OK;
}
inline XUStatus valueOf(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *r)
{
    r->intValue = asTest(o)->value;
    return XU_OK;
}
inline XUStatus pickFirst(XUScriptContext *, XUScriptObject *, cVal *a, int, cVal *r)
{
    // Hands back the argument itself without retaining it, so the result and the argument are one
    // object with one count.
    r->objectValue = a[0].objectValue;
    return XU_OK;
}
inline XUStatus stranger(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *r)
{
    r->objectValue = strangerResult();
    return XU_OK;
}
inline XUStatus takeBase(XUScriptContext *, XUScriptObject *, cVal *a, int, cVal *r)
{
    // -1 stands for a null argument, which keeps it apart from an object whose value is 0.
    r->intValue = a[0].objectValue != nullptr ? asTest(a[0].objectValue)->value : -1;
    return XU_OK;
}
inline XUStatus sumTwo(XUScriptContext *, XUScriptObject *, cVal *a, int, cVal *r)
{
    r->intValue = a[0].intValue + a[1].intValue;
    return XU_OK;
}
inline XUStatus takeAny(XUScriptContext *, XUScriptObject *, cVal *a, int, cVal *r)
{
    r->intValue = a[0].objectValue != nullptr ? 1 : 0;
    return XU_OK;
}
inline XUStatus makeStatic(XUScriptContext *, XUScriptObject *target, cVal *, int, cVal *r)
{
    // For a class row the target is really a class pointer cast to an object. It may be stored and
    // compared, but not read through asTest.
    lastStaticTarget() = target;
    r->intValue = 42;
    return XU_OK;
}
inline XUStatus baseCreateInt(XUScriptContext *, XUScriptObject *o, cVal *a, int, cVal *)
{
    asTest(o)->value = a[0].intValue;
    events().push_back("Base(i)");
    return XU_OK;
}
inline XUStatus baseCreateFails(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    // Recorded before the failure is returned, so a test can tell a constructor that ran and
    // failed from one that was not found.
    events().push_back("Base(u)");
    return XU_FAILED;
}
inline XUStatus derivedCreate(XUScriptContext *c, XUScriptObject *o, cVal *a, int, cVal *)
{
    // Only the first of the two cells goes to Base, as the signature "(i)v" and the count 1 say.
    // With 11 and 12, value becomes 11 and extra 12. Base's status is returned unchanged, even
    // though the rest still runs after a failure.
    XUStatus status = constructSuperclass(c, o, u"(i)v", a, 1);
    asTest(o)->extra = a[1].intValue;
    events().push_back("Derived(ii)");
    return status;
}
inline XUStatus leafCreate(XUScriptContext *c, XUScriptObject *o, cVal *a, int, cVal *)
{
    // Passes two of its three cells on to Derived, which passes one on to Base. The events read
    // "Base(i)", "Derived(ii)", "Leaf(iii)", since each constructor records itself after its
    // superclass.
    XUStatus status = constructSuperclass(c, o, u"(ii)v", a, 2);
    events().push_back("Leaf(iii)");
    return status;
}

// Tests address rows by index, for example baseMethods[1] for describe, so new rows belong at the
// end. The null routine makes "virt" a virtual row, which is found but cannot be called.
inline XUScriptFunction baseMethods[] = {
    {u"{destroy}", u"()v", baseDestroy},
    {u"describe", u"()i", describeBase},
    {u"virt", u"()v", nullptr},
    {u"value", u"()i", valueOf},
    {u"pick", u"(lxuscript.lang.String;)lxuscript.lang.Object;", pickFirst},
    {u"stranger", u"()lxuscript.lang.Object;", stranger},
    {u"take", u"(ltest.pkg.Base;)i", takeBase},
    {u"sum", u"(ii)i", sumTwo},
    {u"any", u"(lxuscript.lang.Object;)i", takeAny},
};
// Constructors stand among the class rows and differ only by signature. The row "make" is
// addressed as baseStatics[3], so its place matters too.
inline XUScriptFunction baseStatics[] = {
    {u"{create}", u"(i)v", baseCreateInt},
    {u"{create}", u"(u)v", baseCreateFails},
    {u"{create}", u"(b)v", nullptr},
    {u"make", u"()i", makeStatic},
};
// NAMED gives its class by the short name and has a null value; a test relies on the name being
// completed when the constant is passed as an argument.
inline XUScriptClassMember baseConstants[] = {
    {u"ONE", u"", C_INTEGER, TRUE, {{.intValue = 1}}},
    {u"NAMED", u"Base", C_OBJECT, TRUE, {{.objectValue = nullptr}}},
};
// describe has the same name and signature as Base's row, which makes it an override. Tests
// address it as derivedMethods[1].
inline XUScriptFunction derivedMethods[] = {
    {u"{destroy}", u"()v", derivedDestroy},
    {u"describe", u"()i", describeDerived},
};
inline XUScriptFunction derivedStatics[] = {
    {u"{create}", u"(ii)v", derivedCreate},
};
inline XUScriptClassMember derivedConstants[] = {
    {u"TWO", u"", C_INTEGER, TRUE, {{.intValue = 2}}},
};
inline XUScriptFunction leafStatics[] = {
    {u"{create}", u"(iii)v", leafCreate},
};
// GapLeaf uses this table as well, so a constant added here appears in both classes.
inline XUScriptClassMember leafConstants[] = {
    {u"THREE", u"", C_INTEGER, TRUE, {{.intValue = 3}}},
};

// All test classes share this size, so every instance has room for value and extra whichever class
// it belongs to.
constexpr int32_t kTestSize = static_cast<int32_t>(sizeof(TestObject));

// The superclass is null and not Object. Tests depend on this to tell the class chain from the
// separate step to Object's rows.
inline XUScriptClass baseClass = {u"Base", nullptr, nullptr, 0, baseMethods,
                                  countOf(baseMethods), baseStatics,
                                  countOf(baseStatics), baseConstants,
                                  countOf(baseConstants), kTestSize, u"TestObject",
                                  nullptr};
inline XUScriptClass derivedClass = {u"Derived", &baseClass, nullptr, 0, derivedMethods,
                                     countOf(derivedMethods), derivedStatics,
                                     countOf(derivedStatics), derivedConstants,
                                     countOf(derivedConstants), kTestSize,
                                     u"TestObject", nullptr};
// It has no instance rows, so each instance method comes from a class above. Its constructor and
// constant are its own.
inline XUScriptClass leafClass = {u"Leaf", &derivedClass, nullptr, 0, nullptr, 0, leafStatics,
                                  countOf(leafStatics), leafConstants,
                                  countOf(leafConstants), kTestSize, u"TestObject",
                                  nullptr};
inline XUScriptClass gapClass = {u"Gap", &baseClass, nullptr, 0, nullptr, 0, nullptr, 0,
                                 nullptr, 0, kTestSize, u"TestObject", nullptr};
// It has constants while its superclass has none, which puts the gap between this class and Base.
inline XUScriptClass gapLeafClass = {u"GapLeaf", &gapClass, nullptr, 0, nullptr, 0, nullptr, 0,
                                     leafConstants, countOf(leafConstants),
                                     kTestSize, u"TestObject", nullptr};
inline XUScriptClass lonerClass = {u"Loner", nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                   nullptr, 0, kTestSize, u"TestObject", nullptr};

// The null entry ends the list; a new class has to go before it.
inline XUScriptClass *testClasses[] = {&baseClass, &derivedClass, &leafClass, &gapClass,
                                       &gapLeafClass, &lonerClass, nullptr};
inline XUScriptPackage testPackage = {u"test.pkg", testClasses, nullptr, nullptr, FALSE,
                                      nullptr, 0, nullptr};

/* ---------------------------------------------------------- fixture */

class ObjectsTest : public xusctest::EngineDirectTest {
protected:
    void SetUp() override
    {
        xusctest::EngineDirectTest::SetUp();
        // A fatal failure in the parent's SetUp only leaves that function. Without this check the
        // lines below would use a context that may not exist.
        if (HasFatalFailure())
            return;
        // These three live outside the fixture object and would otherwise carry entries and stale
        // pointers over from the previous test.
        events().clear();
        strangerResult() = nullptr;
        lastStaticTarget() = nullptr;
        ASSERT_EQ(contextAddPackageNode(context, &testPackage), XU_OK);
        // The number is the length of the logger name in characters, without the final zero, and
        // must change with the name.
        capture = xuKernelCaptureAppender(h, u"App.xu.xuscript", 15);
        ASSERT_NE(capture, nullptr);
        // Tests compare the first text after a mark, so the level is set before any of them starts
        // logging.
        engine->logger->logSetLevel(engine->logger, XU_LOG_ERROR);
    }

    /* Texts of the records logged since the mark. */
    std::vector<std::u16string> logged(size_t mark) const
    {
        // The texts are copied, so the result does not depend on the appender's records. If
        // nothing was logged since the mark, the vector is empty.
        std::vector<std::u16string> out;
        for (size_t i = mark; i < xuKernelRecordCount(capture); ++i)
            out.emplace_back(xuKernelRecord(capture, i)->text);
        return out;
    }
    // The current count is also the index of the next record, which is why it can serve as the
    // start in logged.
    size_t logMark() const { return xuKernelRecordCount(capture); }

    XUScriptObject *make(XUScriptClass *theClass, XUScriptInteger value = 0)
    {
        // No test class has a "()v" constructor row. The value is written straight into the
        // object, so make leaves nothing in events(). The caller owns one reference. A failure is
        // reported, but null is still returned.
        XUStatus status = XU_OK;
        XUScriptObject *o = newObject(context, theClass, nullptr, 0, u"()v", FALSE, &status);
        EXPECT_EQ(status, XU_OK);
        if (o != nullptr)
            asTest(o)->value = value;
        return o;
    }

    /* A String object of the text (one reference). */
    XUScriptObject *string(const char16_t *text)
    {
        XUStatus status = XU_OK;
        // The size is counted in UTF-16 units, not bytes, and leaves out the final zero.
        XUScriptObject *s = stringFromText(
            context, text, static_cast<XUStrSize>(std::u16string(text).size()), &status);
        EXPECT_EQ(status, XU_OK);
        return s;
    }

    /* Argument texts as the interpreter hands them over. */
    struct Arguments {
        XUString *array = nullptr;
        int count = 0;
    };
    Arguments arguments(std::initializer_list<const char16_t *> texts)
    {
        Arguments a;
        a.count = static_cast<int>(texts.size());
        // Without texts the array stays null and the count 0, and release then has nothing to
        // free.
        if (a.count == 0)
            return a;
        a.array = newStringArray(strings(), context->pool, a.count);
        int i = 0;
        for (const char16_t *t : texts) {
            XUString *s = &a.array[i++];
            // Each text is copied into its string, so the array does not depend on the caller's
            // literals.
            s->extHandle->stringCopyText(s, t, static_cast<XUStrSize>(std::u16string(t).size()),
                                         NLSCEI_UTF16);
        }
        return a;
    }
    void release(Arguments &a)
    {
        // The array is freed with the count it was made with. Setting the pointer to null makes a
        // second release do nothing.
        if (a.array != nullptr)
            freeStringArray(a.array, a.count);
        a.array = nullptr;
    }

    /* callMethod with texts. */
    XUStatus call(const char16_t *method, std::initializer_list<const char16_t *> args,
                  char resultType, const char16_t *resultClass, cVal *result)
    {
        Arguments a = arguments(args);
        XUString m = view(method);
        // A view needs a text even when there is no class, but callMethod is then given a null
        // pointer and not this view.
        XUString rc = view(resultClass != nullptr ? resultClass : u"");
        XUStatus status = callMethod(context, &m, a.array, a.count, resultType,
                                     resultClass != nullptr ? &rc : nullptr, result);
        // The argument strings are gone before the caller looks at the result. An object made from
        // a quoted argument must therefore hold its own text.
        release(a);
        return status;
    }

    /* A global object variable holding the object (retained by it). */
    VariableInfo *declareObject(const char16_t *name, const char16_t *className,
                                XUScriptObject *object)
    {
        XUString n = view(name), c = view(className);
        XUStatus status = XU_OK;
        VariableInfo *v =
            engineNewObjectVariable(context, &n, &c, object, FALSE, FALSE, &status);
        EXPECT_EQ(status, XU_OK);
        if (v != nullptr) {
            // Creating the variable does not put it on the context. It is linked here at the head
            // of the list, so the newest variable comes first.
            v->next = context->variables;
            context->variables = v;
        }
        return v;
    }
    VariableInfo *declareValue(const char16_t *name, char type, cVal value,
                               XUBoolean retain = FALSE)
    {
        XUString n = view(name);
        XUStatus status = XU_OK;
        // retain is passed on for values that hold an object. The default FALSE suits integers and
        // the like, which have no references to count.
        VariableInfo *v = engineNewVariable(context, &n, type, value, retain, &status);
        EXPECT_EQ(status, XU_OK);
        if (v != nullptr) {
            v->next = context->variables;
            context->variables = v;
        }
        return v;
    }

    /* Releases what the context's current list holds. */
    void drain() { releaseAutoList(context, context->autoreleaseList); }

    // Set near the end of SetUp, and null if an earlier check stops it. logMark and logged need it
    // to be set.
    XULogAppender *capture = nullptr;
};

} // namespace objtest

#endif /* XUSC_OBJECTS_FIXTURE_H */

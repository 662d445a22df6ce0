/* Texts of values and objects and object equality: valueToString through
 * the static "toString" rows of Number and Boolean, objectToString through
 * a String's text or the object's "toString", objectsEqual through
 * "equals", stringValue and stringToObject. */
#include "engine_fixture.h"
#include "objects.h"
#include "scstring.h"
#include "values.h"

#include <string>

namespace {

using xusctest::EngineDirectTest;

/* -------------------------------------------------- classes of the tests */

/* A String of the text, autoreleased as a method's result is. */
XUStatus answerText(XUScriptContext *context, const std::u16string &text, cVal *result)
{
    XUStatus st = XU_OK;
    XUScriptObject *s =
        stringFromText(context, text.data(), static_cast<XUStrSize>(text.size()), &st);
    // On failure result stays unwritten, and the caller has only the status to go by.
    if (s == nullptr)
        return st;
    // The new String comes with one reference held here. Handing it to the autorelease list means
    // that callers do not release it; it stays until that list is released.
    autorelObject(context, s);
    result->objectValue = s;
    return XU_OK;
}

XUStatus greeterToString(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result)
{
    return answerText(context, u"hello", result);
}
XUStatus greeterEquals(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                       cVal *result)
{
    // Equality is identity here, so two Greeters differ. The count is tested first, which keeps
    // args[0] unread when no argument was passed.
    result->boolValue = numargs == 1 && args[0].objectValue == self ? TRUE : FALSE;
    return XU_OK;
}
XUStatus nullToString(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *result)
{
    // Success with no object: objectToString is expected to turn this into an empty text, not an
    // error.
    result->objectValue = nullptr;
    return XU_OK;
}
XUStatus throwingMethod(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *)
{
    // Leaves the result untouched; what the caller gets is the status and the error tag "Refused".
    return scriptThrow(context, u"Refused");
}

// liarToString needs the Greeter class, which is defined only further down, so it goes through
// this pointer. SetUp fills it before a test runs.
XUScriptClass *gGreeter = nullptr;
XUStatus liarToString(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result)
{
    XUStatus st = XU_OK;
    // Returns a Greeter where the row's signature promises a String, with a good status, so that
    // the caller itself has to notice the wrong class. TRUE asks for an autoreleased object, as is
    // usual for a method's result.
    XUScriptObject *other = newObject(context, gGreeter, nullptr, 0, u"()v", TRUE, &st);
    result->objectValue = other;
    return st;
}

XUScriptFunction greeterRows[] = {
    {u"toString", u"()lxuscript.lang.String;", greeterToString},
    {u"equals", u"(lxuscript.lang.Object;)b", greeterEquals},
};
XUScriptFunction nullRows[] = {
    {u"toString", u"()lxuscript.lang.String;", nullToString},
};
// Both methods throw, so one class serves the failure cases of objectToString and of objectsEqual.
XUScriptFunction throwingRows[] = {
    {u"toString", u"()lxuscript.lang.String;", throwingMethod},
    {u"equals", u"(lxuscript.lang.Object;)b", throwingMethod},
};
XUScriptFunction liarRows[] = {
    {u"toString", u"()lxuscript.lang.String;", liarToString},
};

// Fills the record by position, so the values must follow the field order of XUScriptClass. The
// rows serve as instance methods and the other tables stay empty. There is no {create} row, yet
// make expects creation with "()v" to succeed. Instances are bare XUScriptObjects without fields
// of their own.
XUScriptClass testClass(const XUChar *name, XUScriptFunction *rows, int32_t count)
{
    return XUScriptClass{name, nullptr, nullptr, 0, rows, count, nullptr, 0, nullptr, 0,
                         static_cast<int32_t>(sizeof(XUScriptObject)), nullptr, nullptr};
}

// The number must match the length of the row array, which has no end row.
XUScriptClass greeterClass = testClass(u"Greeter", greeterRows, 2);
XUScriptClass nullTexterClass = testClass(u"NullTexter", nullRows, 1);
XUScriptClass throwingClass = testClass(u"Thrower", throwingRows, 2);
XUScriptClass liarClass = testClass(u"Liar", liarRows, 1);

/* The static "toString" rows Number and Boolean get with their classes:
 * here each shows its letter and value. */
XUStatus numberToString(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result, char letter)
{
    if (numargs != 1)
        return XU_ARGERROR;
    // The letter in front shows which row was called: -42 through the 'i' row becomes "i:-42",
    // while the same bits through the 'u' row would give another text.
    std::string text(1, letter);
    text += ':';
    switch (letter) {
    case 'i':
        text += std::to_string(args[0].intValue);
        break;
    case 'u':
        text += std::to_string(args[0].uintValue);
        break;
    case 'd':
        // std::to_string writes six decimals, so 2.5 becomes "2.500000".
        text += std::to_string(args[0].doubleValue);
        break;
    case 'b':
        text += args[0].boolValue ? "true" : "false";
        break;
    }
    // Widening char by char is enough, because the text holds nothing but ASCII.
    return answerText(context, std::u16string(text.begin(), text.end()), result);
}
// A row's function has no parameter for the letter, so each type gets a small wrapper that fixes
// it.
XUStatus intText(XUScriptContext *c, XUScriptObject *o, cVal *a, int n, cVal *r)
{
    return numberToString(c, o, a, n, r, 'i');
}
XUStatus uintText(XUScriptContext *c, XUScriptObject *o, cVal *a, int n, cVal *r)
{
    return numberToString(c, o, a, n, r, 'u');
}
XUStatus doubleText(XUScriptContext *c, XUScriptObject *o, cVal *a, int n, cVal *r)
{
    return numberToString(c, o, a, n, r, 'd');
}
XUStatus boolText(XUScriptContext *c, XUScriptObject *o, cVal *a, int n, cVal *r)
{
    return numberToString(c, o, a, n, r, 'b');
}

// Three rows share one name and differ only in the signature, so the lookup has to compare both.
XUScriptFunction numberRows[] = {
    {u"toString", u"(i)lxuscript.lang.String;", intText},
    {u"toString", u"(u)lxuscript.lang.String;", uintText},
    {u"toString", u"(d)lxuscript.lang.String;", doubleText},
};
XUScriptFunction booleanRows[] = {
    {u"toString", u"(b)lxuscript.lang.String;", boolText},
};
// The row can be found but has no function to call, which is a different failure from a missing
// row.
XUScriptFunction virtualRows[] = {
    {u"toString", u"(b)lxuscript.lang.String;", nullptr},
};

/* Gives a class other class rows for one test. */
class ClassRows {
public:
    // The old rows are saved in the initializer list, before the body overwrites them. The class
    // is held by reference and must outlive this object.
    ClassRows(XUScriptClass &c, XUScriptFunction *rows, int32_t count)
        : class_(c), rows_(c.staticFunctions), count_(c.staticFunctionCount)
    {
        c.staticFunctions = rows;
        c.staticFunctionCount = count;
    }
    // Runs even when a failed ASSERT leaves the test early, so the shared class records do not
    // carry test rows into the next test.
    ~ClassRows()
    {
        class_.staticFunctions = rows_;
        class_.staticFunctionCount = count_;
    }

private:
    XUScriptClass &class_;
    XUScriptFunction *rows_;
    int32_t count_;
};

class ValueTextTest : public EngineDirectTest {
protected:
    void SetUp() override
    {
        EngineDirectTest::SetUp();
        gGreeter = &greeterClass;
    }

    // The caller owns the one reference and has to release the object.
    XUScriptObject *make(XUScriptClass *c)
    {
        XUStatus st = XU_OK;
        XUScriptObject *o = newObject(context, c, nullptr, 0, u"()v", FALSE, &st);
        EXPECT_EQ(st, XU_OK);
        return o;
    }

    std::u16string objectText(XUScriptObject *object, XUStatus expected = XU_OK)
    {
        // A value that no test expects, so a status that was never written shows up.
        XUStatus st = 12345;
        XUString *s = objectToString(context, object, &st);
        EXPECT_EQ(st, expected);
        // Keeps a missing string apart from an empty one, which would come back as "".
        if (s == nullptr)
            return u"<none>";
        std::u16string t = text(s);
        EXPECT_EQ(s->pool, context->pool);
        // The string belongs to the caller. Its text was copied above, so it can be released
        // before returning.
        s->hdr.release(s);
        return t;
    }

    // Copies the text out of the object, so the result stays valid after the object is gone.
    static std::u16string stringText(XUScriptObject *o)
    {
        const XUString &s = reinterpret_cast<XUScriptString *>(o)->string;
        return std::u16string(s.stg, static_cast<size_t>(s.len));
    }
};

TEST_F(ValueTextTest, ValueToStringOfEveryLetter)
{
    // Both replacements last until the end of the test, as every row of the table needs them.
    ClassRows numbers(numberClass, numberRows, 3);
    ClassRows booleans(booleanClass, booleanRows, 1);
    struct Case {
        char letter;
        cVal value;
        XUStatus status;
        std::u16string text;
    };
    cVal i{}, u{}, d{}, b{}, c{};
    i.intValue = -42;
    // The largest 64-bit unsigned number; if it passed through a signed type it would print as -1.
    u.uintValue = 18446744073709551615ull;
    d.doubleValue = 2.5;
    b.boolValue = TRUE;
    c.charValue = u'x';
    // The refused letters mostly reuse i, because the letter alone decides. 'c' is refused too,
    // although its value is a proper character.
    const Case cases[] = {
        {'i', i, XU_OK, u"i:-42"},
        {'u', u, XU_OK, u"u:18446744073709551615"},
        {'d', d, XU_OK, u"d:2.500000"},
        {'b', b, XU_OK, u"b:true"},
        {'c', c, XU_ARGERROR, u""},
        {'l', i, XU_ARGERROR, u""},
        {'v', i, XU_ARGERROR, u""},
        {'N', i, XU_ARGERROR, u""},
        {0, i, XU_ARGERROR, u""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(1, k.letter));
        XUStatus st = 12345;
        XUScriptObject *s = valueToString(context, k.letter, k.value, &st);
        EXPECT_EQ(st, k.status);
        if (k.status != XU_OK) {
            // An error must come with no object, so a caller may test either the pointer or the
            // status.
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stringText(s), k.text);
    }
}

TEST_F(ValueTextTest, ValueToStringWithoutAUsableRow)
{
    XUStatus st = XU_OK;
    cVal b{};
    {
        // The inner block ends the first replacement before the second begins, so each one saves
        // and restores the class's real rows.
        ClassRows none(booleanClass, nullptr, 0);
        EXPECT_EQ(valueToString(context, 'b', b, &st), nullptr);
        EXPECT_EQ(st, SCRIPT_CALL_UNKNOWNMETHOD);
    }
    {
        ClassRows rows(booleanClass, virtualRows, 1);
        EXPECT_EQ(valueToString(context, 'b', b, &st), nullptr);
        EXPECT_EQ(st, SCRIPT_VIRTUALCALL);
    }
    /* A context without Number finds no class. */
    XUScriptPackageNode *packages = context->packages;
    // Without packages the class cannot be found by its name, so the call fails before any row is
    // looked at.
    context->packages = nullptr;
    EXPECT_EQ(valueToString(context, 'i', b, &st), nullptr);
    EXPECT_EQ(st, SCRIPT_UNKNOWNCLASS);
    // Put back by hand. The checks in between are EXPECTs, which do not leave the test, so this
    // line is reached even when they fail.
    context->packages = packages;
}

TEST_F(ValueTextTest, ObjectToString)
{
    // No object is not an error: the text is empty and the status is XU_OK.
    EXPECT_EQ(objectText(nullptr), u"");

    XUStatus st = XU_OK;
    XUScriptObject *s = stringFromText(context, u"its own text", -1, &st);
    EXPECT_EQ(objectText(s), u"its own text");

    XUScriptObject *greeter = make(&greeterClass);
    XUScriptObject *nothing = make(&nullTexterClass);
    XUScriptObject *thrower = make(&throwingClass);
    XUScriptObject *liar = make(&liarClass);
    EXPECT_EQ(objectText(greeter), u"hello");
    EXPECT_EQ(objectText(nothing), u"");
    EXPECT_EQ(objectText(thrower, SCRIPT_THROW), u"<none>");
    // The exception raised inside toString must reach the caller with its tag intact.
    EXPECT_EQ(text(context->errorTag), u"Refused");
    EXPECT_EQ(objectText(liar, SCRIPT_TYPE_MISMATCH), u"<none>") << "a toString without a String";

    /* Objects without a toString of their own use Object's. */
    XUScriptObject *plain = make(&objectClass);
    // Only the existence of a text is checked, not its wording.
    XUString *t = objectToString(context, plain, &st);
    EXPECT_EQ(st, XU_OK);
    ASSERT_NE(t, nullptr);
    t->hdr.release(t);

    for (XUScriptObject *o : {s, greeter, nothing, thrower, liar, plain})
        releaseObject(context, o);
    // Drops what the toString methods left on the autorelease list: the Strings of the Greeter and
    // the object the Liar returned.
    releaseAutoList(context, context->autoreleaseList);
}

TEST_F(ValueTextTest, ObjectsEqualThroughEquals)
{
    // Two objects of one class, so the row {a, b} can only be FALSE through the result of
    // greeterEquals.
    XUScriptObject *a = make(&greeterClass);
    XUScriptObject *b = make(&greeterClass);
    XUScriptObject *thrower = make(&throwingClass);
    struct Case {
        XUScriptObject *left, *right;
        XUStatus status;
        XUBoolean equal;
    } cases[] = {
        {nullptr, nullptr, XU_OK, TRUE}, {nullptr, a, XU_OK, FALSE}, {a, nullptr, XU_OK, FALSE},
        {a, a, XU_OK, TRUE},             {a, b, XU_OK, FALSE},      {thrower, a, SCRIPT_THROW, 7},
    };
    for (const Case &c : cases) {
        // 7 is neither TRUE nor FALSE. The thrower row expects it back, which shows that a failed
        // comparison leaves the output alone.
        XUBoolean equal = 7;
        EXPECT_EQ(objectsEqual(context, c.left, c.right, &equal), c.status);
        EXPECT_EQ(equal, c.equal);
    }

    /* Strings compare by text through their class's equals, when it has one;
     * the same String always equals itself. */
    XUStatus st = XU_OK;
    XUScriptObject *s = stringFromText(context, u"same", -1, &st);
    // Starts as FALSE, so the call must really write TRUE.
    XUBoolean equal = FALSE;
    EXPECT_EQ(objectsEqual(context, s, s, &equal), XU_OK);
    EXPECT_TRUE(equal);
    // Without a place for the answer the call is refused, even for two valid objects.
    EXPECT_EQ(objectsEqual(context, a, b, nullptr), XU_ARGERROR);

    for (XUScriptObject *o : {a, b, thrower, s})
        releaseObject(context, o);
}

TEST_F(ValueTextTest, StringValueAndStringToObject)
{
    XUScriptObject *greeter = make(&greeterClass);
    XUString *name = nullptr;
    // Takes the address of the object pointer. As name is still null, the call makes a new string,
    // which the test then owns.
    ASSERT_EQ(stringValue(context, &greeter, &name), XU_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(text(name), u"Greeter");
    /* A given string is overwritten. */
    XUScriptObject *plain = make(&objectClass);
    XUString *kept = name;
    ASSERT_EQ(stringValue(context, &plain, &name), XU_OK);
    // The second call must fill the same record and not make another, which is why one release
    // below is enough.
    EXPECT_EQ(name, kept);
    EXPECT_EQ(text(name), u"Object");
    name->hdr.release(name);

    XUScriptObject *none = nullptr;
    XUString *unused = nullptr;
    // A pointer to a null object and a null pointer are both refused, and neither call may create
    // a string.
    EXPECT_EQ(stringValue(context, &none, &unused), XU_ARGERROR);
    EXPECT_EQ(stringValue(context, nullptr, &unused), XU_ARGERROR);
    EXPECT_EQ(unused, nullptr);

    XUString source = view(u"made from a kernel string");
    XUScriptObject *made = nullptr;
    // Called through the engine's table, as a host would; the null case below calls the function
    // directly.
    ASSERT_EQ(context->scriptEngine.stringToObject(context, &source, &made), XU_OK);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(stringText(made), u"made from a kernel string");
    EXPECT_EQ(made->classDefinition, langClass(XUSC_CLASS_STRING));
    // One reference and no place on an autorelease list: the caller owns the new String and
    // releases it below.
    EXPECT_EQ(made->retainCount, 1);
    EXPECT_EQ(made->autoreleaseNext, nullptr);
    EXPECT_EQ(stringToObject(context, nullptr, &made), XU_ARGERROR);

    for (XUScriptObject *o : {greeter, plain, made})
        releaseObject(context, o);
}

} // namespace

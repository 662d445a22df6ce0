/* String methods: the row tables, and each row called by name and signature
 * through callMethod on real String objects, as scripts call them: reading
 * rows, in-place edits, replacements, escaping, numbers, bytes, tokens and
 * the bridges to Data. */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "objects_fixture.h"
#include "gvunicode.h"

#include <string>
#include <vector>

namespace {

using classtest::bytesOf;
using classtest::newData;
using objtest::ObjectsTest;
using xutest::narrow;

// Copies the text out and checks on the way that a zero unit follows it, so edits that forget the
// terminator fail wherever a text is compared. The object must be a String; the cast does not
// check it.
std::u16string textOf(XUScriptObject *object)
{
    const XUString &s = reinterpret_cast<XUScriptString *>(object)->string;
    EXPECT_EQ(s.stg[s.len], 0) << "no zero unit after the text";
    return std::u16string(s.stg, static_cast<size_t>(s.len));
}

/* ---------------------------------------------------------- fixture */

class StringMethodsTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function only, so it has to be
        // asked for before the context is used.
        if (HasFatalFailure())
            return;
        // The cases pass their arguments as script text, so a boolean, a character or a null
        // String needs a variable that the text can name: T, F, ch and none.
        cVal truth{};
        truth.boolValue = TRUE;
        declareValue(u"T", C_BOOLEAN, truth);
        // A zeroed cell reads as false.
        declareValue(u"F", C_BOOLEAN, cVal{});
        cVal unit{};
        unit.charValue = u'x';
        declareValue(u"ch", C_CHAR, unit);
        // Declared as a String with a null value, so a call finds the row that takes a String and
        // the row itself has to deal with the null.
        declareObject(u"none", u"xuscript.lang.String", nullptr);
    }

    /* The String variable of that name now holds a new String of the text
     * (the variable keeps the one reference). */
    XUScriptObject *setString(const char16_t *name, const std::u16string &text)
    {
        XUStatus status = XU_OK;
        XUScriptObject *s =
            stringFromText(context, text.data(), static_cast<XUStrSize>(text.size()), &status);
        EXPECT_EQ(status, XU_OK);
        // holdIn() takes over the reference, so the returned pointer is borrowed: it stays good
        // until the variable is given another object.
        holdIn(name, u"xuscript.lang.String", s);
        return s;
    }

    /* The Locale variable of that name holds a new Locale of the language. */
    void holdLocale(const char16_t *name, const char16_t *language)
    {
        XUScriptObject *text = string(language);
        cVal arg{};
        arg.objectValue = text;
        XUStatus status = XU_OK;
        // The signature names the constructor that takes one String; the argument's own reference
        // is given up right after the call.
        XUScriptObject *locale = newObject(context, langClass(XUSC_CLASS_LOCALE), &arg, 1,
                                           u"(lxuscript.lang.String;)v", FALSE, &status);
        releaseObject(context, text);
        ASSERT_EQ(status, XU_OK);
        holdIn(name, u"xuscript.lang.Locale", locale);
    }

    /* The variable holds the object (its one reference passes to it). */
    void holdIn(const char16_t *name, const char16_t *className, XUScriptObject *object)
    {
        // The first use of a name declares the variable and later uses assign to it, so table
        // loops can go on using the same names.
        VariableInfo *v = variable(name);
        if (v == nullptr) {
            declareObject(name, className, object);
        } else {
            XUString c = view(className);
            engineSetVariableObject(context, v, object, &c);
        }
        // The variable has its own reference by now; dropping the caller's leaves it as the one
        // holder.
        releaseObject(context, object);
    }

    // Gives a borrowed pointer, or null when there is no variable of that name.
    XUScriptObject *held(const char16_t *name)
    {
        VariableInfo *v = variable(name);
        return v != nullptr ? v->value.cValue.objectValue : nullptr;
    }

    /* "s.method(args)". */
    XUStatus callOn(const char16_t *target, const char16_t *method,
                    std::initializer_list<const char16_t *> args, char type, cVal *result,
                    const char16_t *resultClass = u"xuscript.lang.String")
    {
        // Joins the names, so "s" and "append" become "s.append". The arguments are script
        // expressions, which means a text argument carries its own quotes. The class of the result
        // matters for object results and is left null otherwise.
        std::u16string text = std::u16string(target) + u"." + method;
        return call(text.c_str(), args, type, type == C_OBJECT ? resultClass : nullptr, result);
    }

    // Walks the context's autorelease list and compares pointers, so a different object with an
    // equal text does not count.
    bool autoreleased(XUScriptObject *object)
    {
        auto *list = reinterpret_cast<XUScriptAutoreleaseList *>(context->autoreleaseList);
        for (XUScriptObject *o = list->head; o != nullptr; o = o->autoreleaseNext)
            if (o == object)
                return true;
        return false;
    }

    // Allocates without naming a constructor, so the tests fill in the fields they need. The
    // caller owns the reference.
    XUScriptObject *newOf(int classIndex)
    {
        XUStatus status = XU_OK;
        XUScriptObject *o = allocObject(context, langClass(classIndex), &status);
        EXPECT_EQ(status, XU_OK);
        return o;
    }

    /* One call on a String of the start text, checked. */
    struct Case {
        const char16_t *start;
        const char16_t *method;
        std::initializer_list<const char16_t *> args;
        char type;
        XUStatus status;
        uint64_t value;        /* u, i, b, c results */
        const char16_t *text;  /* String results; nullptr: none */
        const char16_t *after; /* the String afterwards; nullptr: as it started */
    };

    // Puts the start text into variable s, makes the call, checks status and result by type, and
    // then the text that s is left with.
    void run(const Case &c)
    {
        std::string trace =
            narrow(std::u16string(c.start)) + " ." + narrow(std::u16string(c.method));
        for (const char16_t *a : c.args)
            trace += " " + narrow(std::u16string(a));
        SCOPED_TRACE(trace);
        XUScriptObject *s = setString(u"s", c.start);
        cVal r{};
        // A value no case expects, so a row that reports success without writing its result is
        // noticed.
        r.uintValue = 99;
        ASSERT_EQ(callOn(u"s", c.method, c.args, c.type, &r), c.status);
        // A refused call has its result ignored, but the text is still compared below: a failure
        // must leave the String as it was.
        if (c.status == XU_OK) {
            switch (c.type) {
            case C_OBJECT:
                if (c.text == nullptr) {
                    EXPECT_EQ(r.objectValue, nullptr);
                } else {
                    ASSERT_NE(r.objectValue, nullptr);
                    // An object result must be another object, on the autorelease list, even when
                    // its text equals the start, as for toString or substring(0U, 5U) of "hello".
                    EXPECT_NE(r.objectValue, s) << "a new String, never this one";
                    EXPECT_TRUE(autoreleased(r.objectValue));
                    EXPECT_EQ(textOf(r.objectValue), c.text);
                }
                break;
            case C_BOOLEAN:
                EXPECT_EQ(r.boolValue, static_cast<XUBoolean>(c.value));
                break;
            case C_CHAR:
                EXPECT_EQ(r.charValue, static_cast<XUChar>(c.value));
                break;
            case C_INTEGER:
            case C_UINTEGER:
                EXPECT_EQ(r.uintValue, c.value);
                break;
            default:
                break;
            }
        }
        EXPECT_EQ(textOf(s), c.after != nullptr ? c.after : c.start);
        // Lets go of the autoreleased results, so it has to come after the last look at them; s
        // itself is held by its variable.
        drain();
    }
};

/* -------------------------------------------------------- row tables */

TEST_F(StringMethodsTest, RowsInClassRecordOrder)
{
    // The position in this table counts, since rows are also picked by index, as with 15 and 8
    // below. Several rows share a name and parameters and differ in the result alone, such as the
    // three characterAtIndex rows, so the whole signature is compared.
    static const char16_t *const rows[][2] = {
        {u"{destroy}", u"()v"},
        {u"append", u"(lxuscript.lang.String;)v"},
        {u"substring", u"(uu)lxuscript.lang.String;"},
        {u"length", u"()u"},
        {u"indexOf", u"(lxuscript.lang.String;)u"},
        {u"indexOf", u"(ulxuscript.lang.String;)u"},
        {u"compare", u"(lxuscript.lang.String;)i"},
        {u"substring", u"(u)lxuscript.lang.String;"},
        {u"trimWhitespace", u"()v"},
        {u"decode", u"(u)lxuscript.lang.Data;"},
        {u"components", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;"},
        {u"componentsLong", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;"},
        {u"equals", u"(lxuscript.lang.String;)b"},
        {u"hasPrefix", u"(lxuscript.lang.String;)b"},
        {u"hasSuffix", u"(lxuscript.lang.String;)b"},
        {u"addEntities", u"()v"},
        {u"escapeQuotes", u"(bb)v"},
        {u"escapeQuotes", u"(bbb)v"},
        {u"compare", u"(lxuscript.lang.Locale;lxuscript.lang.String;)i"},
        {u"toUpper", u"()v"},
        {u"toLower", u"()v"},
        {u"insert", u"(lxuscript.lang.String;u)v"},
        {u"insert", u"(cu)v"},
        {u"urlEncode", u"()v"},
        {u"urlEncode", u"()lxuscript.lang.String;"},
        {u"split", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;"},
        {u"urlDecode", u"()v"},
        {u"urlDecode", u"()lxuscript.lang.String;"},
        {u"equals", u"(lxuscript.lang.Object;)b"},
        {u"replaceSubstring", u"(lxuscript.lang.String;lxuscript.lang.String;)v"},
        {u"replaceSubstring", u"(ulxuscript.lang.String;lxuscript.lang.String;)u"},
        {u"toString", u"()lxuscript.lang.String;"},
        {u"split", u"()lxuscript.lang.ObjectArray;"},
        {u"substringToIndex", u"(u)lxuscript.lang.String;"},
        {u"substringFromIndex", u"(u)lxuscript.lang.String;"},
        {u"cipher", u"(lxuscript.lang.ValueArray;)v"},
        {u"replace", u"(lxuscript.lang.String;lxuscript.lang.String;)v"},
        {u"replace", u"(lxuscript.lang.String;lxuscript.lang.String;lxuscript.lang.Range;)v"},
        {u"characterAtIndex", u"(u)lxuscript.lang.String;"},
        {u"contains", u"(lxuscript.lang.String;)b"},
        {u"characterAtIndex", u"(u)u"},
        {u"characterAtIndex", u"(u)c"},
        {u"append", u"(i)v"},
        {u"append", u"(d)v"},
        {u"append", u"(di)v"},
        {u"append", u"(u)v"},
        {u"append", u"(b)v"},
        {u"append", u"(c)v"},
        {u"sign", u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;"},
        {u"sign", u"(lxuscript.lang.Data;lxuscript.lang.String;)lxuscript.lang.Data;"},
        {u"base64URLEncode", u"()lxuscript.lang.String;"},
        {u"base64Encode", u"()lxuscript.lang.String;"},
        {u"base64URLDecode", u"()lxuscript.lang.Data;"},
        {u"base64Decode", u"()lxuscript.lang.Data;"},
        {u"encrypt", u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;"},
        {u"encrypt", u"(lxuscript.lang.String;lxuscript.lang.Data;)lxuscript.lang.Data;"},
        {u"replace", u"(uc)v"},
    };
    XUScriptClass *c = langClass(XUSC_CLASS_STRING);
    // Fatal, because the loop below indexes the class's table up to this count.
    ASSERT_EQ(c->methodCount, 57);
    for (int i = 0; i < 57; ++i) {
        SCOPED_TRACE(i);
        // Made into strings so that the characters are compared and not the pointers.
        EXPECT_EQ(std::u16string(c->methods[i].name), rows[i][0]);
        EXPECT_EQ(std::u16string(c->methods[i].signature), rows[i][1]);
        EXPECT_NE(c->methods[i].method, nullptr);
    }
    /* The language package hands out the bodies of rows 15 and 8. */
    EXPECT_EQ(langPackage()->stringAddEntities, c->methods[15].method);
    EXPECT_EQ(langPackage()->stringTrimWhitespace, c->methods[8].method);

    static const char16_t *const statics[][2] = {
        {u"addEntities", u"(lxuscript.lang.String;)lxuscript.lang.String;"},
        {u"decrypt", u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)"
                     u"lxuscript.lang.String;"},
        {u"decrypt", u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)"
                     u"lxuscript.lang.Data;"},
    };
    // The three rows checked are the last of the eight, at 5, 6 and 7. The two decrypt rows take
    // the same arguments and differ in their result.
    ASSERT_EQ(c->staticFunctionCount, 8);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::u16string(c->staticFunctions[5 + i].name), statics[i][0]);
        EXPECT_EQ(std::u16string(c->staticFunctions[5 + i].signature), statics[i][1]);
    }
}

/* ------------------------------------------------------ reading rows */

TEST_F(StringMethodsTest, ReadingRows)
{
    // Positions count from zero and the U suffix makes a literal unsigned, which the (u) rows
    // need. A search may start at the length itself: from 3 in "abc" nothing is found and the
    // answer is 4, while 5 is refused. A null search text is settled before the start is checked,
    // so 5U with none still gives 4. Cuts exclude the end: 1 to 3 of "hello" is "el".
    const Case cases[] = {
        {u"hello", u"length", {}, C_UINTEGER, XU_OK, 5, nullptr, nullptr},
        {u"", u"length", {}, C_UINTEGER, XU_OK, 0, nullptr, nullptr},
        /* indexOf: length + 1 for nothing, 1 on an empty String. */
        {u"hello", u"indexOf", {u"\"l\""}, C_UINTEGER, XU_OK, 2, nullptr, nullptr},
        {u"", u"indexOf", {u"\"x\""}, C_UINTEGER, XU_OK, 1, nullptr, nullptr},
        {u"", u"indexOf", {u"\"\""}, C_UINTEGER, XU_OK, 1, nullptr, nullptr},
        {u"abc", u"indexOf", {u"\"z\""}, C_UINTEGER, XU_OK, 4, nullptr, nullptr},
        {u"abc", u"indexOf", {u"\"abcd\""}, C_UINTEGER, XU_OK, 4, nullptr, nullptr},
        {u"abc", u"indexOf", {u"none"}, C_UINTEGER, XU_OK, 4, nullptr, nullptr},
        {u"abc", u"indexOf", {u"\"\""}, C_UINTEGER, XU_OK, 0, nullptr, nullptr},
        {u"abcabc", u"indexOf", {u"3U", u"\"b\""}, C_UINTEGER, XU_OK, 4, nullptr, nullptr},
        {u"abc", u"indexOf", {u"2U", u"\"\""}, C_UINTEGER, XU_OK, 2, nullptr, nullptr},
        {u"abc", u"indexOf", {u"3U", u"\"a\""}, C_UINTEGER, XU_OK, 4, nullptr, nullptr},
        {u"abc", u"indexOf", {u"5U", u"\"a\""}, C_UINTEGER, XU_ARGERROR, 0, nullptr, nullptr},
        {u"abc", u"indexOf", {u"5U", u"none"}, C_UINTEGER, XU_OK, 4, nullptr, nullptr},
        /* Cuts. */
        {u"hello", u"substring", {u"1U", u"3U"}, C_OBJECT, XU_OK, 0, u"el", nullptr},
        {u"hello", u"substring", {u"2U", u"2U"}, C_OBJECT, XU_OK, 0, u"", nullptr},
        {u"hello", u"substring", {u"0U", u"5U"}, C_OBJECT, XU_OK, 0, u"hello", nullptr},
        {u"hello", u"substring", {u"0U", u"6U"}, C_OBJECT, XU_ARGERROR, 0, nullptr, nullptr},
        {u"hello", u"substring", {u"3U", u"2U"}, C_OBJECT, XU_ARGERROR, 0, nullptr, nullptr},
        {u"hello", u"substring", {u"2U"}, C_OBJECT, XU_OK, 0, u"llo", nullptr},
        {u"hello", u"substringFromIndex", {u"5U"}, C_OBJECT, XU_OK, 0, u"", nullptr},
        {u"hello", u"substringFromIndex", {u"6U"}, C_OBJECT, XU_ARGERROR, 0, nullptr, nullptr},
        {u"hello", u"substringToIndex", {u"2U"}, C_OBJECT, XU_OK, 0, u"he", nullptr},
        {u"hello", u"substringToIndex", {u"5U"}, C_OBJECT, XU_OK, 0, u"hello", nullptr},
        {u"hello", u"substringToIndex", {u"6U"}, C_OBJECT, XU_ARGERROR, 0, nullptr, nullptr},
        {u"hello", u"toString", {}, C_OBJECT, XU_OK, 0, u"hello", nullptr},
        {u"", u"toString", {}, C_OBJECT, XU_OK, 0, u"", nullptr},
        /* Single units: the index must lie below the length. */
        {u"hello", u"characterAtIndex", {u"1U"}, C_OBJECT, XU_OK, 0, u"e", nullptr},
        {u"hello", u"characterAtIndex", {u"5U"}, C_OBJECT, XU_ARGERROR, 0, nullptr, nullptr},
        {u"hello", u"characterAtIndex", {u"1U"}, C_UINTEGER, XU_OK, u'e', nullptr, nullptr},
        {u"h\u00e9", u"characterAtIndex", {u"1U"}, C_UINTEGER, XU_OK, 0xE9, nullptr, nullptr},
        {u"hello", u"characterAtIndex", {u"5U"}, C_UINTEGER, XU_ARGERROR, 0, nullptr, nullptr},
        {u"hello", u"characterAtIndex", {u"4U"}, C_CHAR, XU_OK, u'o', nullptr, nullptr},
        {u"", u"characterAtIndex", {u"0U"}, C_CHAR, XU_ARGERROR, 0, nullptr, nullptr},
        /* Equality and the tests of parts. */
        {u"abc", u"equals", {u"\"abc\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"abc", u"equals", {u"\"abd\""}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"abc", u"equals", {u"none"}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"hello", u"hasPrefix", {u"\"he\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"hello", u"hasPrefix", {u"\"el\""}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"hello", u"hasPrefix", {u"\"\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"", u"hasPrefix", {u"\"\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"he", u"hasPrefix", {u"\"hello\""}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"hello", u"hasPrefix", {u"none"}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"hello", u"hasSuffix", {u"\"llo\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"hello", u"hasSuffix", {u"\"hel\""}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"", u"hasSuffix", {u"\"\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"lo", u"hasSuffix", {u"\"hello\""}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"hello", u"hasSuffix", {u"none"}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"hello", u"contains", {u"\"ell\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"hello", u"contains", {u"\"\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"", u"contains", {u"\"\""}, C_BOOLEAN, XU_OK, 1, nullptr, nullptr},
        {u"hello", u"contains", {u"\"elo\""}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"he", u"contains", {u"\"hello\""}, C_BOOLEAN, XU_OK, 0, nullptr, nullptr},
        {u"hello", u"contains", {u"none"}, C_BOOLEAN, XU_ARGERROR, 0, nullptr, nullptr},
        {u"hello",
         u"compare",
         {u"none"},
         C_INTEGER,
         XU_OK,
         static_cast<uint64_t>(-1),
         nullptr,
         nullptr},
    };
    for (const Case &c : cases)
        run(c);
}

TEST_F(StringMethodsTest, ObjectEqualityComparesTextsAndElseIdentity)
{
    // a and b are two objects with equal texts, so a comparison of pointers would fail the first
    // check.
    setString(u"a", u"same");
    setString(u"b", u"same");
    setString(u"c", u"other");
    holdIn(u"loc", u"xuscript.lang.Locale", newOf(XUSC_CLASS_LOCALE));
    cVal r{};
    // The cast makes the argument an Object and so picks equals(Object); a bare String variable
    // would match the String row.
    ASSERT_EQ(callOn(u"a", u"equals", {u"(xuscript.lang.Object)b"}, C_BOOLEAN, &r), XU_OK);
    EXPECT_TRUE(r.boolValue);
    ASSERT_EQ(callOn(u"a", u"equals", {u"(xuscript.lang.Object)c"}, C_BOOLEAN, &r), XU_OK);
    EXPECT_FALSE(r.boolValue);
    ASSERT_EQ(callOn(u"a", u"equals", {u"(xuscript.lang.Object)none"}, C_BOOLEAN, &r), XU_OK);
    EXPECT_FALSE(r.boolValue);
    /* Any other object goes to Object's equals, once: the String class has
     * no superclass row of its own to come back to. */
    r.boolValue = TRUE;
    // The result is preset to true above, so the false has to be written by the call.
    ASSERT_EQ(callOn(u"a", u"equals", {u"(xuscript.lang.Object)loc"}, C_BOOLEAN, &r), XU_OK);
    EXPECT_FALSE(r.boolValue);
}

/* The locale's collation decides: 'ä' sorts with 'a' in German and after
 * 'z' in Swedish. */
TEST_F(StringMethodsTest, CompareUsesTheLocale)
{
    holdLocale(u"de", u"de");
    holdLocale(u"sv", u"sv");
    // Against "zz" the first letter decides: as a kind of a it sorts before, as a letter after z
    // it sorts behind.
    setString(u"s", u"\u00e4b");
    cVal r{};
    ASSERT_EQ(callOn(u"s", u"compare", {u"de", u"\"zz\""}, C_INTEGER, &r), XU_OK);
    EXPECT_LT(r.intValue, 0);
    ASSERT_EQ(callOn(u"s", u"compare", {u"sv", u"\"zz\""}, C_INTEGER, &r), XU_OK);
    EXPECT_GT(r.intValue, 0);
    ASSERT_EQ(callOn(u"s", u"compare", {u"sv", u"\"\u00e4b\""}, C_INTEGER, &r), XU_OK);
    EXPECT_EQ(r.intValue, 0);
    // A null text gives -1, the same answer as compare without a Locale gives.
    ASSERT_EQ(callOn(u"s", u"compare", {u"sv", u"none"}, C_INTEGER, &r), XU_OK);
    EXPECT_EQ(r.intValue, -1);
    /* Without a Locale: the context's locale ("en_US"). */
    ASSERT_EQ(callOn(u"s", u"compare", {u"\"b\""}, C_INTEGER, &r), XU_OK);
    EXPECT_LT(r.intValue, 0);
    // The cast gives the null a type, which selects the row with a Locale; that row then has to
    // fall back on the context's locale.
    ASSERT_EQ(callOn(u"s", u"compare", {u"(xuscript.lang.Locale)none", u"\"a\""}, C_INTEGER, &r),
              XU_OK);
    EXPECT_GT(r.intValue, 0);
}

/* The collator is kept with the context for the locale it was made for:
 * one per change of locale, not one per comparison. */
int gCollatorsMade = 0;
// Keeps the library's own function, so the counting one can pass calls on and the test can put it
// back.
decltype(XUNls::nlsCollatorCreate) gRealCollatorCreate = nullptr;

XUStatus countingCollatorCreate(XUNls *nls, const XUNlsCollatorParms *parms, int flags,
                                XUNlsCollator **out, void *jnl, uint32_t *word)
{
    // Counted before the call, so an attempt that fails counts as well.
    ++gCollatorsMade;
    return gRealCollatorCreate(nls, parms, flags, out, jnl, word);
}

TEST_F(StringMethodsTest, CompareKeepsItsCollator)
{
    holdLocale(u"de", u"de");
    holdLocale(u"sv", u"sv");
    setString(u"s", u"\u00e4b");
    gRealCollatorCreate = h->nls->nlsCollatorCreate;
    // Replaces the entry in the function table that the engine calls through; collators are still
    // made by the real function.
    h->nls->nlsCollatorCreate = countingCollatorCreate;
    gCollatorsMade = 0;
    // Repeating a locale makes no new collator, changing it makes one: de, de, sv, sv, de gives 1,
    // 1, 2, 2, 3. The last step shows that one collator is kept, not one per locale, since going
    // back to de makes it anew.
    const struct {
        const char16_t *locale;
        bool before; /* the text sorts before "zz" */
        int made;    /* collators made so far */
    } steps[] = {
        {u"de", true, 1}, {u"de", true, 1}, {u"sv", false, 2}, {u"sv", false, 2}, {u"de", true, 3},
    };
    for (const auto &step : steps) {
        cVal r{};
        ASSERT_EQ(callOn(u"s", u"compare", {step.locale, u"\"zz\""}, C_INTEGER, &r), XU_OK);
        EXPECT_EQ(r.intValue < 0, step.before) << xutest::narrow(step.locale);
        EXPECT_EQ(gCollatorsMade, step.made) << xutest::narrow(step.locale);
    }
    h->nls->nlsCollatorCreate = gRealCollatorCreate;
}

/* Native callers reach the rows through findAndCall, and may pass no
 * result cell. */
TEST_F(StringMethodsTest, FindAndCallFromNativeCode)
{
    XUScriptObject *s = setString(u"s", u"a<b");
    cVal r{};
    // For a row of an object the class name is null and the object is passed; the class row
    // further down is called the other way round, with "String" and no object.
    ASSERT_EQ(
        context->scriptEngine.findAndCall(context, u"length", u"()u", nullptr, s, nullptr, 0, &r),
        XU_OK);
    EXPECT_EQ(r.uintValue, 3u);
    // The row makes a new String here with nowhere to put it and must still report success.
    EXPECT_EQ(context->scriptEngine.findAndCall(context, u"toString", u"()lxuscript.lang.String;",
                                                nullptr, s, nullptr, 0, nullptr),
              XU_OK);
    cVal arg{};
    arg.objectValue = s;
    ASSERT_EQ(context->scriptEngine.findAndCall(context, u"addEntities",
                                                u"(lxuscript.lang.String;)lxuscript.lang.String;",
                                                u"String", nullptr, &arg, 1, &r),
              XU_OK);
    EXPECT_EQ(textOf(r.objectValue), u"a&lt;b");
    /* A row reached with fewer argument cells than it takes refuses. */
    EXPECT_EQ(context->scriptEngine.findAndCall(
                  context, u"substring", u"(uu)lxuscript.lang.String;", nullptr, s, &arg, 1, &r),
              XU_ARGERROR);
    /* A foreign object where a String is due is never read as one. */
    arg.objectValue = newOf(XUSC_CLASS_RANGE);
    EXPECT_EQ(context->scriptEngine.findAndCall(context, u"append", u"(lxuscript.lang.String;)v",
                                                nullptr, s, &arg, 1, nullptr),
              XU_ARGERROR);
    // newOf() left this reference with the test and no variable took it over.
    releaseObject(context, arg.objectValue);
    // The refused append must have left the text alone.
    EXPECT_EQ(textOf(s), u"a<b");
}

/* --------------------------------------------------------- edit rows */

TEST_F(StringMethodsTest, AppendsAndInsertions)
{
    // Rows with s as argument pass the String being edited: insert(s, 1U) on "ac" must take the
    // old text and give "aacc", even if the buffer moves while it grows. A null insertion is
    // settled before the index, so 9U is accepted there. With decimals the value is rounded:
    // 2.71828 with 0 places gives 3. Results too long are refused, not cut: 12345678901.5 with 390
    // places would need 11 + 1 + 390 = 402 units. urlEncode and urlDecode edit in place when
    // called for no result and return a copy when called for a String.
    const Case cases[] = {
        {u"ab", u"append", {u"\"cd\""}, C_VOID, XU_OK, 0, nullptr, u"abcd"},
        {u"ab", u"append", {u"s"}, C_VOID, XU_OK, 0, nullptr, u"abab"},
        {u"ab", u"append", {u"none"}, C_VOID, XU_ARGERROR, 0, nullptr, nullptr},
        {u"n=", u"append", {u"-42"}, C_VOID, XU_OK, 0, nullptr, u"n=-42"},
        {u"n=", u"append", {u"7U"}, C_VOID, XU_OK, 0, nullptr, u"n=7"},
        {u"n=", u"append", {u"0"}, C_VOID, XU_OK, 0, nullptr, u"n=0"},
        {u"", u"append", {u"-9223372036854775808"}, C_VOID, XU_OK, 0, nullptr,
         u"-9223372036854775808"},
        {u"", u"append", {u"18446744073709551615U"}, C_VOID, XU_OK, 0, nullptr,
         u"18446744073709551615"},
        {u"n=", u"append", {u"2.5"}, C_VOID, XU_OK, 0, nullptr, u"n=2.5"},
        {u"", u"append", {u"3.14159", u"2"}, C_VOID, XU_OK, 0, nullptr, u"3.14"},
        {u"", u"append", {u"2.71828", u"0"}, C_VOID, XU_OK, 0, nullptr, u"3"},
        {u"", u"append", {u"2.5", u"-1"}, C_VOID, XU_ARGERROR, 0, nullptr, nullptr},
        {u"", u"append", {u"2.5", u"401"}, C_VOID, XU_BUFTOOSMALL, 0, nullptr, nullptr},
        {u"", u"append", {u"12345678901.5", u"390"}, C_VOID, XU_BUFTOOSMALL, 0, nullptr, nullptr},
        {u"is ", u"append", {u"T"}, C_VOID, XU_OK, 0, nullptr, u"is true"},
        {u"is ", u"append", {u"F"}, C_VOID, XU_OK, 0, nullptr, u"is false"},
        {u"a", u"append", {u"ch"}, C_VOID, XU_OK, 0, nullptr, u"ax"},
        /* Insertions: at most at the end, never past it. */
        {u"ac", u"insert", {u"\"b\"", u"1U"}, C_VOID, XU_OK, 0, nullptr, u"abc"},
        {u"ac", u"insert", {u"\"bb\"", u"2U"}, C_VOID, XU_OK, 0, nullptr, u"acbb"},
        {u"ac", u"insert", {u"\"b\"", u"3U"}, C_VOID, XU_ARGERROR, 0, nullptr, nullptr},
        {u"ac", u"insert", {u"none", u"9U"}, C_VOID, XU_OK, 0, nullptr, nullptr},
        {u"ac", u"insert", {u"s", u"1U"}, C_VOID, XU_OK, 0, nullptr, u"aacc"},
        {u"ac", u"insert", {u"ch", u"1U"}, C_VOID, XU_OK, 0, nullptr, u"axc"},
        {u"ac", u"insert", {u"ch", u"2U"}, C_VOID, XU_OK, 0, nullptr, u"acx"},
        {u"ac", u"insert", {u"ch", u"3U"}, C_VOID, XU_ARGERROR, 0, nullptr, nullptr},
        {u"abc", u"replace", {u"1U", u"ch"}, C_VOID, XU_OK, 0, nullptr, u"axc"},
        {u"abc", u"replace", {u"3U", u"ch"}, C_VOID, XU_ARGERROR, 0, nullptr, nullptr},
        /* Case, trimming, percent coding. */
        {u"Hello \u00e9t\u00e9", u"toUpper", {}, C_VOID, XU_OK, 0, nullptr, u"HELLO \u00c9T\u00c9"},
        {u"Hello \u00c9T\u00c9", u"toLower", {}, C_VOID, XU_OK, 0, nullptr, u"hello \u00e9t\u00e9"},
        {u"", u"toUpper", {}, C_VOID, XU_OK, 0, nullptr, nullptr},
        {u" \t a b \n", u"trimWhitespace", {}, C_VOID, XU_OK, 0, nullptr, u"a b"},
        {u"a b&c\u00e9", u"urlEncode", {}, C_VOID, XU_OK, 0, nullptr, u"a%20b%26c%C3%A9"},
        {u"a%20b%26c%C3%A9", u"urlDecode", {}, C_VOID, XU_OK, 0, nullptr, u"a b&c\u00e9"},
        {u"a b", u"urlEncode", {}, C_OBJECT, XU_OK, 0, u"a%20b", nullptr},
        {u"a%20b", u"urlDecode", {}, C_OBJECT, XU_OK, 0, u"a b", nullptr},
        /* Escapes that do not spell UTF-8 are refused and change nothing. */
        {u"%FF", u"urlDecode", {}, C_VOID, XU_BADINPUT, 0, nullptr, nullptr},
        {u"%FF", u"urlDecode", {}, C_OBJECT, XU_BADINPUT, 0, nullptr, nullptr},
    };
    for (const Case &c : cases)
        run(c);
}

TEST_F(StringMethodsTest, Escaping)
{
    // addEntities changes &, < and > and leaves quotes alone; it does not look for entities
    // already there, so "&lt;" becomes "&amp;lt;". In escapeQuotes the first flag asks for single
    // quotes, the second for double ones, and the third, where given, picks entities instead of
    // backslashes. With the first two false, the text stays as it is.
    const Case cases[] = {
        {u"<a href=\"x\">&lt;</a>",
         u"addEntities",
         {},
         C_VOID,
         XU_OK,
         0,
         nullptr,
         u"&lt;a href=\"x\"&gt;&amp;lt;&lt;/a&gt;"},
        {u"&lt;", u"addEntities", {}, C_VOID, XU_OK, 0, nullptr, u"&amp;lt;"},
        {u"plain", u"addEntities", {}, C_VOID, XU_OK, 0, nullptr, nullptr},
        /* Backslashes before the quotes asked for. */
        {u"it's \"q\"", u"escapeQuotes", {u"T", u"F"}, C_VOID, XU_OK, 0, nullptr, u"it\\'s \"q\""},
        {u"it's \"q\"",
         u"escapeQuotes",
         {u"F", u"T"},
         C_VOID,
         XU_OK,
         0,
         nullptr,
         u"it's \\\"q\\\""},
        {u"''", u"escapeQuotes", {u"T", u"T"}, C_VOID, XU_OK, 0, nullptr, u"\\'\\'"},
        {u"it's \"q\"", u"escapeQuotes", {u"F", u"F"}, C_VOID, XU_OK, 0, nullptr, nullptr},
        {u"it's \"q\"",
         u"escapeQuotes",
         {u"T", u"T", u"F"},
         C_VOID,
         XU_OK,
         0,
         nullptr,
         u"it\\'s \\\"q\\\""},
        /* Entities in place of the quotes. */
        {u"it's \"q\"",
         u"escapeQuotes",
         {u"T", u"T", u"T"},
         C_VOID,
         XU_OK,
         0,
         nullptr,
         u"it&#39;s &quot;q&quot;"},
        {u"it's \"q\"",
         u"escapeQuotes",
         {u"T", u"F", u"T"},
         C_VOID,
         XU_OK,
         0,
         nullptr,
         u"it&#39;s \"q\""},
        {u"it's \"q\"", u"escapeQuotes", {u"F", u"F", u"T"}, C_VOID, XU_OK, 0, nullptr, nullptr},
    };
    for (const Case &c : cases)
        run(c);

    /* The class row escapes a copy and leaves its argument alone. */
    XUScriptObject *s = setString(u"s", u"a<b");
    cVal r{};
    // Called on the class name, so there is no String to edit and the result has to be a new one.
    ASSERT_EQ(call(u"String.addEntities", {u"s"}, C_OBJECT, u"xuscript.lang.String", &r), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    EXPECT_NE(r.objectValue, s);
    EXPECT_TRUE(autoreleased(r.objectValue));
    EXPECT_EQ(textOf(r.objectValue), u"a&lt;b");
    EXPECT_EQ(textOf(s), u"a<b");
    // Preset to a real object, so that the null result must be written and not just left over.
    r.objectValue = s;
    ASSERT_EQ(call(u"String.addEntities", {u"none"}, C_OBJECT, u"xuscript.lang.String", &r), XU_OK);
    EXPECT_EQ(r.objectValue, nullptr);
}

TEST_F(StringMethodsTest, Replacements)
{
    // With a start index the search skips earlier matches: from 2 in "a-b-c" the dash at 1 is
    // passed over, the one at 3 is replaced and 3 is returned. No match returns the length, 5, as
    // does a start past the end. Going from the end matters where matches overlap: "aaa" with "aa"
    // to "b" takes the last two units and gives "ab", where a forward pass would give "ba". An
    // empty search text matches before each unit and at the end, but leaves an empty String empty.
    const Case cases[] = {
        /* First occurrence. */
        {u"a-b-c", u"replaceSubstring", {u"\"-\"", u"\"+\""}, C_VOID, XU_OK, 0, nullptr, u"a+b-c"},
        {u"a-b-c",
         u"replaceSubstring",
         {u"\"-\"", u"\"==\""},
         C_VOID,
         XU_OK,
         0,
         nullptr,
         u"a==b-c"},
        {u"a--b", u"replaceSubstring", {u"\"--\"", u"\"+\""}, C_VOID, XU_OK, 0, nullptr, u"a+b"},
        {u"a-b-c", u"replaceSubstring", {u"\"-\"", u"\"\""}, C_VOID, XU_OK, 0, nullptr, u"ab-c"},
        {u"a-b-c", u"replaceSubstring", {u"\"-\"", u"none"}, C_VOID, XU_OK, 0, nullptr, u"ab-c"},
        {u"a-b-c", u"replaceSubstring", {u"\"z\"", u"\"+\""}, C_VOID, XU_OK, 0, nullptr, nullptr},
        {u"a-b-c",
         u"replaceSubstring",
         {u"\"\"", u"\"+\""},
         C_VOID,
         XU_ARGERROR,
         0,
         nullptr,
         nullptr},
        {u"a-b-c",
         u"replaceSubstring",
         {u"none", u"\"+\""},
         C_VOID,
         XU_ARGERROR,
         0,
         nullptr,
         nullptr},
        {u"ab", u"replaceSubstring", {u"\"b\"", u"s"}, C_VOID, XU_OK, 0, nullptr, u"aab"},
        /* With a start: the occurrence's index, else the length. */
        {u"a-b-c",
         u"replaceSubstring",
         {u"2U", u"\"-\"", u"\"+\""},
         C_UINTEGER,
         XU_OK,
         3,
         nullptr,
         u"a-b+c"},
        {u"a-b-c",
         u"replaceSubstring",
         {u"4U", u"\"-\"", u"\"+\""},
         C_UINTEGER,
         XU_OK,
         5,
         nullptr,
         nullptr},
        {u"a-b-c",
         u"replaceSubstring",
         {u"9U", u"\"-\"", u"\"+\""},
         C_UINTEGER,
         XU_OK,
         5,
         nullptr,
         nullptr},
        {u"a-b",
         u"replaceSubstring",
         {u"0U", u"\"a-b-c\"", u"\"+\""},
         C_UINTEGER,
         XU_OK,
         3,
         nullptr,
         nullptr},
        /* Every occurrence, from the end backwards in the changed text. */
        {u"a.b.c", u"replace", {u"\".\"", u"\"::\""}, C_VOID, XU_OK, 0, nullptr, u"a::b::c"},
        {u"a.b.c", u"replace", {u"\".\"", u"\"/\""}, C_VOID, XU_OK, 0, nullptr, u"a/b/c"},
        {u"a.b.c", u"replace", {u"\".\"", u"\"\""}, C_VOID, XU_OK, 0, nullptr, u"abc"},
        {u"aaa", u"replace", {u"\"aa\"", u"\"b\""}, C_VOID, XU_OK, 0, nullptr, u"ab"},
        {u"abc", u"replace", {u"\"\"", u"\"-\""}, C_VOID, XU_OK, 0, nullptr, u"-a-b-c-"},
        {u"abab", u"replace", {u"\"ab\"", u"\"xyz\""}, C_VOID, XU_OK, 0, nullptr, u"xyzxyz"},
        {u"abab", u"replace", {u"\"ab\"", u"\"ba\""}, C_VOID, XU_OK, 0, nullptr, u"baba"},
        {u"abc", u"replace", {u"\"abcd\"", u"\"x\""}, C_VOID, XU_OK, 0, nullptr, nullptr},
        {u"", u"replace", {u"\"\"", u"\"x\""}, C_VOID, XU_OK, 0, nullptr, nullptr},
        {u"ab", u"replace", {u"s", u"\"x\""}, C_VOID, XU_OK, 0, nullptr, u"x"},
        {u"ab", u"replace", {u"none", u"\"x\""}, C_VOID, XU_ARGERROR, 0, nullptr, nullptr},
        {u"ab", u"replace", {u"\"a\"", u"none"}, C_VOID, XU_ARGERROR, 0, nullptr, nullptr},
    };
    for (const Case &c : cases)
        run(c);
}

/* Escaping and replacing every occurrence take one pass over long texts
 * (inserting at each place in turn would move the rest each time). */
TEST_F(StringMethodsTest, LongTextsInOnePass)
{
    const size_t n = 200000;
    XUScriptObject *s = setString(u"s", std::u16string(n, u'<'));
    cVal r{};
    ASSERT_EQ(callOn(u"s", u"addEntities", {}, C_VOID, &r), XU_OK);
    // Each "<" grows to the four units of "&lt;".
    EXPECT_EQ(textOf(s).size(), 4 * n);
    ASSERT_EQ(callOn(u"s", u"replace", {u"\"&lt;\"", u"\"\""}, C_VOID, &r), XU_OK);
    EXPECT_TRUE(textOf(s).empty());
    s = setString(u"s", std::u16string(n, u'a'));
    ASSERT_EQ(callOn(u"s", u"replace", {u"\"\"", u"\"-\""}, C_VOID, &r), XU_OK);
    // An empty search text matches at n + 1 places, and the n original units remain.
    EXPECT_EQ(textOf(s).size(), 2 * n + 1);
    // There are no quotes in this text, so the row has to get through it without a change to make;
    // the status is what is checked.
    ASSERT_EQ(callOn(u"s", u"escapeQuotes", {u"T", u"T", u"T"}, C_VOID, &r), XU_OK);
}

/* Case mapping gives what the library's mapping gives for every unit,
 * ASCII ones before, among and after others. */
TEST_F(StringMethodsTest, CaseMappingMatchesTheLibraryForEveryUnit)
{
    std::u16string all;
    // Starts at 1, which keeps the zero unit out of the text, and runs past Latin-1 so that units
    // beyond one byte are mapped too.
    for (char16_t u = 1; u < 0x250; ++u)
        all += u;
    // The last text holds the ASCII neighbours of the letter ranges: "{" follows "z", "`" comes
    // before "a" and "@" before "A". A range test that is off by one would change them.
    const std::u16string texts[] = {all, u"item x12345", u"abc\u00e9def", u"\u00e9abc", u"z{`a@"};
    for (const std::u16string &text : texts) {
        std::u16string upper = text, lower = text;
        // The expected texts come from mapping copies in place with the library's functions, which
        // keeps the length.
        gvStrTUpper(upper.data(), static_cast<XUStrSize>(upper.size()));
        gvStrTLower(lower.data(), static_cast<XUStrSize>(lower.size()));
        XUScriptObject *s = setString(u"s", text);
        cVal r{};
        ASSERT_EQ(callOn(u"s", u"toUpper", {}, C_VOID, &r), XU_OK);
        EXPECT_EQ(textOf(s), upper);
        // A new String from the original text, since toUpper edited the first one in place.
        s = setString(u"s", text);
        ASSERT_EQ(callOn(u"s", u"toLower", {}, C_VOID, &r), XU_OK);
        EXPECT_EQ(textOf(s), lower);
    }
}

TEST_F(StringMethodsTest, ReplaceWithinARange)
{
    struct RangeCase {
        const char16_t *start;
        XUScriptUnsigned position;
        XUScriptUnsigned length;
        XUStatus status;
        const char16_t *after;
    };
    // A range must end within the text, which has 7 units: 4 + 3 is accepted, 5 + 3 is not. With 1
    // and ~0 the sum wraps round to 0, so a plain check of the sum would let it through. Matches
    // outside the range stay: 2 + 3 covers "b.c" and changes its one dot. On an empty String the
    // range is not checked.
    const RangeCase cases[] = {
        {u"a.b.c.d", 2, 3, XU_OK, u"a.b::c.d"},
        {u"a.b.c.d", 4, 3, XU_OK, u"a.b.c::d"}, /* ends at the last unit */
        {u"a.b.c.d", 0, 7, XU_OK, u"a::b::c::d"},
        {u"a.b.c.d", 1, 0, XU_OK, nullptr},
        {u"a.b.c.d", 7, 1, XU_ARGERROR, nullptr},
        {u"a.b.c.d", 5, 3, XU_ARGERROR, nullptr},
        {u"a.b.c.d", 1, ~0ull, XU_ARGERROR, nullptr},
        {u"", 0, 1, XU_OK, nullptr},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(narrow(std::u16string(c.start)) + " " + std::to_string(c.position) + "+" +
                     std::to_string(c.length));
        // Position and length are written straight into the new object before the variable takes
        // it over.
        XUScriptObject *range = newOf(XUSC_CLASS_RANGE);
        reinterpret_cast<XUScriptRange *>(range)->position = c.position;
        reinterpret_cast<XUScriptRange *>(range)->length = c.length;
        holdIn(u"r", u"xuscript.lang.Range", range);
        XUScriptObject *s = setString(u"s", c.start);
        cVal r{};
        EXPECT_EQ(callOn(u"s", u"replace", {u"\".\"", u"\"::\"", u"r"}, C_VOID, &r), c.status);
        EXPECT_EQ(textOf(s), c.after != nullptr ? c.after : c.start);
    }
    setString(u"s", u"a.b");
    cVal r{};
    // The cast picks the row with a Range, which refuses a null one.
    EXPECT_EQ(
        callOn(u"s", u"replace", {u"\".\"", u"\":\"", u"(xuscript.lang.Range)none"}, C_VOID, &r),
        XU_ARGERROR);
}

TEST_F(StringMethodsTest, CipherTwiceGivesTheTextBack)
{
    XUScriptObject *array = newOf(XUSC_CLASS_VALUEARRAY);
    auto *key = reinterpret_cast<XUScriptValueArray *>(array);
    // The cells come from the context's pool and are put into the array by hand, so the test also
    // has to take them out and free them at the end.
    auto *values = static_cast<cVal *>(xumAlloc(context->pool, 3 * sizeof(cVal), XU_MEM_ZERO));
    values[0].uintValue = 0x20;
    values[1].uintValue = 0x10001; /* only the low 16 bits count */
    // Its low 16 bits are 0xFFFF, which flips each bit of the unit it meets.
    values[2].intValue = -1;
    key->size = 3;
    key->itemSize = sizeof(cVal);
    key->theArray = values;
    key->count = 3;
    // The variable takes the reference and keeps the array alive, so key can still be changed
    // further down.
    holdIn(u"key", u"xuscript.lang.ValueArray", array);

    XUScriptObject *s = setString(u"s", u"Hello");
    cVal r{};
    ASSERT_EQ(callOn(u"s", u"cipher", {u"key"}, C_VOID, &r), XU_OK);
    std::u16string once = textOf(s);
    ASSERT_EQ(once.size(), 5u);
    // H is 0x48, and with 0x20 it becomes 0x68, h. The next unit, e, is 0x65, and with 1 it
    // becomes 0x64, d.
    EXPECT_EQ(once[0], u'h');
    EXPECT_EQ(once[1], u'd');
    EXPECT_EQ(once[2], static_cast<char16_t>(u'l' ^ 0xFFFF));
    EXPECT_EQ(once[3], static_cast<char16_t>(u'l' ^ 0x20)); /* the key repeats */
    // XOR with the same key undoes itself, so a second pass restores the text.
    ASSERT_EQ(callOn(u"s", u"cipher", {u"key"}, C_VOID, &r), XU_OK);
    EXPECT_EQ(textOf(s), u"Hello");

    setString(u"s", u"");
    // An empty text has nothing to change and is accepted.
    EXPECT_EQ(callOn(u"s", u"cipher", {u"key"}, C_VOID, &r), XU_OK);
    setString(u"s", u"abc");
    EXPECT_EQ(callOn(u"s", u"cipher", {u"(xuscript.lang.ValueArray)none"}, C_VOID, &r),
              XU_ARGERROR);
    // With no values there is nothing to repeat over the text, so the key is refused, like a null
    // one.
    key->count = 0;
    EXPECT_EQ(callOn(u"s", u"cipher", {u"key"}, C_VOID, &r), XU_ARGERROR);
    EXPECT_EQ(textOf(held(u"s")), u"abc");
    // Taken out before the cells are freed, so that the array, which lives on in its variable,
    // does not refer to released memory when it is destroyed.
    key->theArray = nullptr;
    xumRelease(context->pool, values);
}

/* ----------------------------------------------------------- bytes */

TEST_F(StringMethodsTest, DecodeIntoAnEncoding)
{
    setString(u"s", u"h\u00e9");
    cVal r{};
    // The result class is named because callOn() assumes a String unless told otherwise.
    ASSERT_EQ(callOn(u"s", u"decode", {u"20U"}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    EXPECT_TRUE(autoreleased(r.objectValue));
    // The second character takes two bytes in UTF-8, so two units become three bytes.
    EXPECT_EQ(bytesOf(r.objectValue), "h\xC3\xA9");
    /* The String's own encoding: its units' bytes. */
    ASSERT_EQ(callOn(u"s", u"decode", {u"25U"}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_OK);
    // The length is given because the bytes contain zeros, which would end a C string. Each unit
    // lies with its low byte first.
    EXPECT_EQ(bytesOf(r.objectValue), std::string("h\0\xE9\0", 4));
    ASSERT_EQ(callOn(u"s", u"decode", {u"29U"}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_OK);
    EXPECT_EQ(bytesOf(r.objectValue), "h\xE9"); /* ISO-8859-1 */
    /* A character the target cannot hold; an encoding nobody has. */
    setString(u"s", u"\u20ac");
    EXPECT_EQ(callOn(u"s", u"decode", {u"29U"}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_BADINPUT);
    EXPECT_NE(callOn(u"s", u"decode", {u"999999U"}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_OK);
    // This is 2 to the power 32, one more than 32 bits can hold. Cut down to 32 bits it would turn
    // into 0, so it has to be refused as it stands.
    EXPECT_EQ(callOn(u"s", u"decode", {u"4294967296U"}, C_OBJECT, &r, u"xuscript.lang.Data"),
              XU_UNDECODABLE);
    setString(u"s", u"");
    // Empty text gives a Data with no bytes, not a null object.
    ASSERT_EQ(callOn(u"s", u"decode", {u"20U"}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_OK);
    EXPECT_EQ(bytesOf(r.objectValue), "");
}

TEST_F(StringMethodsTest, Base64BothWays)
{
    struct Coded {
        const char16_t *text;
        const char *utf8;
        const char16_t *standard;
        const char16_t *url;
    };
    // The coding works on the UTF-8 bytes of the text, not on its units. The last text has 13
    // bytes: four groups of three give 16 characters, and the byte left over gives two more and
    // "==". The alphabets part where "/" becomes "_", and both keep the padding.
    const Coded cases[] = {
        {u"hello", "hello", u"aGVsbG8=", u"aGVsbG8="},
        {u"", "", u"", u""},
        {u"subjects?_d\u00ff", "subjects?_d\xC3\xBF", u"c3ViamVjdHM/X2TDvw==",
         u"c3ViamVjdHM_X2TDvw=="},
    };
    cVal r{};
    for (const Coded &c : cases) {
        SCOPED_TRACE(c.utf8);
        setString(u"s", c.text);
        ASSERT_EQ(callOn(u"s", u"base64Encode", {}, C_OBJECT, &r), XU_OK);
        EXPECT_EQ(textOf(r.objectValue), c.standard);
        ASSERT_EQ(callOn(u"s", u"base64URLEncode", {}, C_OBJECT, &r), XU_OK);
        EXPECT_EQ(textOf(r.objectValue), c.url);

        std::string utf8 = c.utf8;
        // The way back starts from the expected text and not from the result above, so a matching
        // mistake in both directions cannot hide.
        setString(u"s", c.standard);
        ASSERT_EQ(callOn(u"s", u"base64Decode", {}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_OK);
        EXPECT_TRUE(autoreleased(r.objectValue));
        EXPECT_EQ(bytesOf(r.objectValue), utf8);
        setString(u"s", c.url);
        ASSERT_EQ(callOn(u"s", u"base64URLDecode", {}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_OK);
        EXPECT_EQ(bytesOf(r.objectValue), utf8);
        // Frees the results of this round after their contents have been compared.
        drain();
    }
    /* Each alphabet refuses the other's characters. */
    setString(u"s", u"c3ViamVjdHM_X2TDvw==");
    EXPECT_EQ(callOn(u"s", u"base64Decode", {}, C_OBJECT, &r, u"xuscript.lang.Data"), XU_BADINPUT);
    setString(u"s", u"c3ViamVjdHM/X2TDvw==");
    EXPECT_EQ(callOn(u"s", u"base64URLDecode", {}, C_OBJECT, &r, u"xuscript.lang.Data"),
              XU_BADINPUT);
}

/* ---------------------------------------------------------- tokens */

/* A stand-in ObjectArray: the language package's array slots refuse until
 * the array classes exist, so the token rows are checked against these. */
struct TestArray {
    // Must stay first, as the array is handed round as an XUScriptObject pointer and cast back.
    XUScriptObject object;
    // Keeps the capacity that the row asked for, so the test can check it; the array does not act
    // on it.
    XUScriptUnsigned capacity;
    // A pointer, because the engine allocates the instance by size and would not construct a
    // vector in place.
    std::vector<XUScriptObject *> *items;
};

// Gives back the reference that testArrayAddObj took on each item before the vector itself goes.
XUStatus testArrayDestroy(XUScriptContext *context, XUScriptObject *o, cVal *, int, cVal *)
{
    auto *a = reinterpret_cast<TestArray *>(o);
    for (XUScriptObject *item : *a->items)
        releaseObject(context, item);
    delete a->items;
    return XU_OK;
}

XUScriptFunction testArrayMethods[] = {{u"{destroy}", u"()v", testArrayDestroy}};
// The instance size must be that of TestArray, so that there is room for the two fields after the
// object header.
XUScriptClass testArrayClass = {u"TestArray",
                                nullptr,
                                nullptr,
                                0,
                                testArrayMethods,
                                1,
                                nullptr,
                                0,
                                nullptr,
                                0,
                                static_cast<int32_t>(sizeof(TestArray)),
                                u"TestArray",
                                nullptr};

// How many adds still succeed: 1 lets one item in and fails the next. At 0 it stays there, so
// later adds fail as well; a negative value means no failure.
int gAddsBeforeFailure = -1;

XUScriptObject *testNewObjArray(XUScriptContext *context, XUScriptUnsigned capacity,
                                XUStatus *status)
{
    XUScriptObject *o = allocObject(context, &testArrayClass, status);
    // On failure the null goes back to the caller, with the status that allocObject was given to
    // fill in.
    if (o != nullptr) {
        reinterpret_cast<TestArray *>(o)->capacity = capacity;
        reinterpret_cast<TestArray *>(o)->items = new std::vector<XUScriptObject *>();
    }
    return o;
}

XUStatus testArrayAddObj(XUScriptContext *, XUScriptObject *array, XUScriptObject *object)
{
    // Comes before the retain, so a refused item keeps its count and still belongs to the caller
    // alone.
    if (gAddsBeforeFailure == 0)
        return XU_NOMEM;
    if (gAddsBeforeFailure > 0)
        --gAddsBeforeFailure;
    // The array holds a reference of its own; the row that made the token has to give up the one
    // it started with, which texts() checks.
    retainObject(object);
    reinterpret_cast<TestArray *>(array)->items->push_back(object);
    return XU_OK;
}

// Puts the test's array functions in the language package for the token rows and keeps the
// previous ones, so that a test can go back to them.
class StringTokensTest : public StringMethodsTest {
protected:
    void SetUp() override
    {
        StringMethodsTest::SetUp();
        if (HasFatalFailure())
            return;
        // A global that outlives a test, so a limit set by one must not reach the next.
        gAddsBeforeFailure = -1;
        pendingNewObjArray = langPackage()->newObjArray;
        pendingArrayAddObj = langPackage()->arrayAddObj;
        // The rows reach arrays through these two slots, so they are replaced together: the add
        // function casts its array to TestArray and must not be given another kind.
        langPackage()->newObjArray = testNewObjArray;
        langPackage()->arrayAddObj = testArrayAddObj;
    }

    // Reads the tokens of a TestArray in order. Call it before drain(), which gives up the array
    // and its items with it.
    std::vector<std::u16string> texts(XUScriptObject *array)
    {
        std::vector<std::u16string> out;
        for (XUScriptObject *item : *reinterpret_cast<TestArray *>(array)->items) {
            // A count above one means that the row kept the reference it made the token with.
            EXPECT_EQ(item->retainCount, 1) << "the array holds the one reference";
            out.push_back(textOf(item));
        }
        return out;
    }

    decltype(XUScriptLanguagePackage::newObjArray) pendingNewObjArray = nullptr;
    decltype(XUScriptLanguagePackage::arrayAddObj) pendingArrayAddObj = nullptr;
};

TEST_F(StringTokensTest, SplittingIntoStrings)
{
    using V = std::vector<std::u16string>;
    struct Split {
        const char16_t *text;
        const char16_t *method;
        const char16_t *delimiter; /* nullptr: no argument */
        XUStatus status;
        V tokens;
        XUScriptUnsigned capacity;
    };
    // For components the argument is a set of units: with ", " both the comma and the blank
    // separate, so "a, b,,c" has three tokens. For componentsLong and split it is one text, so the
    // single colon in "b:c" does not separate. An empty argument gives the whole text from
    // components but is refused by split. An empty text gives no tokens, not one empty token. The
    // "::" split asks for a capacity of 5 for its 4 tokens.
    const Split cases[] = {
        /* Runs of delimiter units separate tokens. */
        {u"a, b,,c", u"components", u"\", \"", XU_OK, V{u"a", u"b", u"c"}, 0},
        {u",,", u"components", u"\",\"", XU_OK, V{}, 0},
        {u"abc", u"components", u"\"\"", XU_OK, V{u"abc"}, 0},
        /* One delimiter text: empty tokens between adjacent ones. */
        {u"a,,b", u"componentsLong", u"\",\"", XU_OK, V{u"a", u"", u"b"}, 0},
        {u"a::b:c", u"componentsLong", u"\"::\"", XU_OK, V{u"a", u"b:c"}, 0},
        {u"a::b::c::d", u"split", u"\"::\"", XU_OK, V{u"a", u"b", u"c", u"d"}, 5},
        {u"", u"split", u"\",\"", XU_OK, V{}, 0},
        {u"abc", u"split", u"\"\"", XU_ARGERROR, V{}, 0},
        {u"abc", u"split", u"none", XU_ARGERROR, V{}, 0},
        {u"abc", u"components", u"none", XU_ARGERROR, V{}, 0},
        /* White space. */
        {u"  a  b\tc\n ", u"split", nullptr, XU_OK, V{u"a", u"b", u"c"}, 0},
        {u"", u"split", nullptr, XU_OK, V{}, 0},
        {u"   ", u"split", nullptr, XU_OK, V{}, 0},
    };
    for (const Split &c : cases) {
        SCOPED_TRACE(narrow(std::u16string(c.text)) + " ." + narrow(std::u16string(c.method)));
        setString(u"s", c.text);
        cVal r{};
        // Without a delimiter the call has no arguments at all, which picks the white-space row of
        // split.
        XUStatus status =
            c.delimiter != nullptr
                ? callOn(u"s", c.method, {c.delimiter}, C_OBJECT, &r, u"xuscript.lang.ObjectArray")
                : callOn(u"s", c.method, {}, C_OBJECT, &r, u"xuscript.lang.ObjectArray");
        ASSERT_EQ(status, c.status);
        // A refused call gives no array to look into.
        if (status != XU_OK)
            continue;
        ASSERT_NE(r.objectValue, nullptr);
        EXPECT_TRUE(autoreleased(r.objectValue));
        EXPECT_EQ(texts(r.objectValue), c.tokens);
        EXPECT_EQ(reinterpret_cast<TestArray *>(r.objectValue)->capacity, c.capacity);
        drain();
    }
}

TEST_F(StringTokensTest, FailuresOfTheArray)
{
    setString(u"s", u"a b c");
    cVal r{};
    /* A token that cannot be added: the delimiter rows give no array. */
    gAddsBeforeFailure = 1;
    // With the limit at 1, "a" goes in and adding "b" fails, and that status must come back
    // through the call.
    EXPECT_EQ(callOn(u"s", u"components", {u"\" \""}, C_OBJECT, &r, u"xuscript.lang.ObjectArray"),
              XU_NOMEM);
    /* The white-space split keeps what it added. */
    gAddsBeforeFailure = 2;
    r.objectValue = nullptr;
    EXPECT_EQ(callOn(u"s", u"split", {}, C_OBJECT, &r, u"xuscript.lang.ObjectArray"), XU_NOMEM);
    /* The language package's own array slots give real ObjectArrays. */
    langPackage()->newObjArray = pendingNewObjArray;
    langPackage()->arrayAddObj = pendingArrayAddObj;
    // With the previous functions back in the slots the result is a real ObjectArray, so its count
    // is read through that type and no longer through TestArray.
    EXPECT_EQ(callOn(u"s", u"split", {}, C_OBJECT, &r, u"xuscript.lang.ObjectArray"), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    EXPECT_EQ(reinterpret_cast<XUScriptObjectArray *>(r.objectValue)->count, 3u);
    EXPECT_EQ(callOn(u"s", u"components", {u"\" \""}, C_OBJECT, &r, u"xuscript.lang.ObjectArray"),
              XU_OK);
}

/* ------------------------------------------------- bridges to Data */

/* Data rows standing in for the Data class's own: "encrypt" XORs the bytes
 * with the key's first byte and records its arguments; "sign" gives the
 * signed bytes followed by the algorithm's text. */
struct DataCall {
    // The number of arguments shows that both were passed on; the bytes show which encoding of the
    // text reached Data.
    int count = 0;
    std::string bytes;
    std::u16string algorithm;
};
DataCall gLastDataCall;

// Wraps the bytes in a new Data on the autorelease list. If that fails, the result is null and the
// status tells why.
XUStatus dataResultOf(XUScriptContext *context, const std::string &bytes, cVal *result)
{
    XUStatus status = XU_OK;
    XUScriptObject *data = newData(context, bytes, &status);
    if (data != nullptr)
        autorelObject(context, data);
    result->objectValue = data;
    return status;
}

// Serves both encrypt rows. The arguments come as algorithm, then key, and the key is a String or
// a Data according to the row.
XUStatus fakeEncrypt(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    gLastDataCall.count = numargs;
    gLastDataCall.bytes = bytesOf(object);
    XUString &algorithm = reinterpret_cast<XUScriptString *>(args[0].objectValue)->string;
    gLastDataCall.algorithm.assign(algorithm.stg, static_cast<size_t>(algorithm.len));
    XUScriptObject *key = args[1].objectValue;
    // The class of the key decides how its memory is read. An empty key has no first byte or unit
    // to take, so the tests pass keys of at least one.
    char k = key->classDefinition == &dataClass
                 ? bytesOf(key)[0]
                 : static_cast<char>(reinterpret_cast<XUScriptString *>(key)->string.stg[0]);
    std::string out = gLastDataCall.bytes;
    for (char &c : out)
        c = static_cast<char>(c ^ k);
    return dataResultOf(context, out, result);
}

// Here the order is key, then algorithm, the reverse of encrypt. The key does not enter the
// result, so the tests see the signed bytes and the algorithm's name.
XUStatus fakeSign(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result)
{
    gLastDataCall.count = numargs;
    XUString &algorithm = reinterpret_cast<XUScriptString *>(args[1].objectValue)->string;
    gLastDataCall.algorithm.assign(algorithm.stg, static_cast<size_t>(algorithm.len));
    return dataResultOf(context, bytesOf(object) + "/" + narrow(gLastDataCall.algorithm), result);
}

// Exchanges the method table of the Data class, which is shared by the whole process, so that the
// tests can tell what the String rows pass on to it.
class StringDataTest : public StringMethodsTest {
protected:
    void SetUp() override
    {
        StringMethodsTest::SetUp();
        gLastDataCall = DataCall{};
    }
    void TearDown() override
    {
        // The table in use lies in a member of this fixture, so the class must get its own back
        // before the fixture goes, and before the base teardown destroys Data objects.
        if (swapped) {
            dataClass.methods = savedRows;
            dataClass.methodCount = savedCount;
        }
        StringMethodsTest::TearDown();
    }

    /* Data without its own encrypt and sign rows. */
    void hideDataRows()
    {
        // Keeps the class's own table for TearDown(). A second call in the same test would keep
        // the reduced table instead, so call it once.
        savedRows = dataClass.methods;
        savedCount = dataClass.methodCount;
        rows.clear();
        for (int32_t i = 0; i < savedCount; ++i) {
            std::u16string name(savedRows[i].name);
            // The other rows are copied along, among them those that Data objects need to be
            // destroyed properly.
            if (name != u"encrypt" && name != u"sign")
                rows.push_back(savedRows[i]);
        }
        dataClass.methods = rows.data();
        dataClass.methodCount = static_cast<int32_t>(rows.size());
        swapped = true;
    }

    /* Data gets the stand-in rows in place of its own. */
    void giveDataTheRows()
    {
        hideDataRows();
        // The signatures have to match those of the calls that the String rows make, since methods
        // are found by name and signature.
        rows.push_back({u"encrypt",
                        u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;",
                        fakeEncrypt});
        rows.push_back({u"encrypt",
                        u"(lxuscript.lang.String;lxuscript.lang.Data;)lxuscript.lang.Data;",
                        fakeEncrypt});
        rows.push_back({u"sign",
                        u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;",
                        fakeSign});
        rows.push_back({u"sign",
                        u"(lxuscript.lang.Data;lxuscript.lang.String;)lxuscript.lang.Data;",
                        fakeSign});
        // Set again, because adding rows may have moved the vector's storage and left the earlier
        // pointer behind.
        dataClass.methods = rows.data();
        dataClass.methodCount = static_cast<int32_t>(rows.size());
        swapped = true;
    }

    // Makes a Data of these bytes and passes its reference to the variable, so the script text can
    // name it as an argument.
    void holdData(const char16_t *name, const std::string &bytes)
    {
        XUStatus status = XU_OK;
        XUScriptObject *data = newData(context, bytes, &status);
        ASSERT_EQ(status, XU_OK);
        holdIn(name, u"xuscript.lang.Data", data);
    }

    // Owns the table that dataClass points to while swapped is true.
    std::vector<XUScriptFunction> rows;
    XUScriptFunction *savedRows = nullptr;
    int32_t savedCount = 0;
    bool swapped = false;
};

TEST_F(StringDataTest, WithoutDataMethodsTheCallsStatusIsReturned)
{
    hideDataRows();
    setString(u"s", u"secret");
    holdData(u"d", "xyz");
    cVal r{};
    // The String row exists and is found; the status comes from its own call to Data, which no
    // longer has the method.
    EXPECT_EQ(
        callOn(u"s", u"encrypt", {u"\"aes\"", u"\"key\""}, C_OBJECT, &r, u"xuscript.lang.Data"),
        SCRIPT_CALL_UNKNOWNMETHOD);
    EXPECT_EQ(
        callOn(u"s", u"sign", {u"\"key\"", u"\"hs256\""}, C_OBJECT, &r, u"xuscript.lang.Data"),
        SCRIPT_CALL_UNKNOWNMETHOD);
    // A failed call must not leave an object in the result.
    EXPECT_EQ(r.objectValue, nullptr);
}

TEST_F(StringDataTest, EncryptGoesThroughDataAndDecryptChecksItsArguments)
{
    giveDataTheRows();
    setString(u"s", u"caf\u00e9");
    holdData(u"dkey", "\x05");
    cVal r{};
    ASSERT_EQ(callOn(u"s", u"encrypt", {u"\"aes\"", u"\"k\""}, C_OBJECT, &r, u"xuscript.lang.Data"),
              XU_OK);
    EXPECT_EQ(gLastDataCall.count, 2);
    EXPECT_EQ(gLastDataCall.bytes, "caf\xC3\xA9") << "the text's UTF-8 bytes";
    EXPECT_EQ(gLastDataCall.algorithm, u"aes");
    ASSERT_NE(r.objectValue, nullptr);
    // The result belongs to the autorelease list, while holdIn() gives up one reference for its
    // caller. The extra retain pays for that; without it the object would be released once too
    // often.
    holdIn(u"sealed", u"xuscript.lang.Data", (retainObject(r.objectValue), r.objectValue));

    /* A Data key picks the other encrypt row. */
    ASSERT_EQ(callOn(u"s", u"encrypt", {u"\"aes\"", u"dkey"}, C_OBJECT, &r, u"xuscript.lang.Data"),
              XU_OK);
    // Each byte with 0x05: 63, 61, 66, C3, A9 turn into 66, 64, 63, C6, AC, which is "fdc" and the
    // last two bytes.
    EXPECT_EQ(bytesOf(r.objectValue), std::string("fdc\xC6\xAC"));

    /* decrypt takes the cipher's own decrypt call, not these rows
     * (system_data_test.cc); missing arguments fail before it. */
    for (auto args : {std::initializer_list<const char16_t *>{u"(xuscript.lang.Data)none",
                                                              u"\"aes\"", u"\"k\""},
                      std::initializer_list<const char16_t *>{u"sealed", u"none", u"\"k\""},
                      std::initializer_list<const char16_t *>{u"sealed", u"\"aes\"", u"none"}})
        EXPECT_EQ(call(u"String.decrypt", args, C_OBJECT, u"xuscript.lang.String", &r),
                  XU_ARGERROR);
}

TEST_F(StringDataTest, SignGoesThroughData)
{
    giveDataTheRows();
    setString(u"s", u"msg\u00e9");
    holdData(u"dkey", "k");
    cVal r{};
    // A text as key picks the row with two Strings; dkey below picks the one that takes a Data
    // first.
    ASSERT_EQ(
        callOn(u"s", u"sign", {u"\"key\"", u"\"hs256\""}, C_OBJECT, &r, u"xuscript.lang.Data"),
        XU_OK);
    EXPECT_EQ(gLastDataCall.count, 2);
    // The bytes before the slash show that the text was turned into UTF-8 before it was signed.
    EXPECT_EQ(bytesOf(r.objectValue), "msg\xC3\xA9/hs256");
    ASSERT_EQ(callOn(u"s", u"sign", {u"dkey", u"\"sha256\""}, C_OBJECT, &r, u"xuscript.lang.Data"),
              XU_OK);
    EXPECT_EQ(bytesOf(r.objectValue), "msg\xC3\xA9/sha256");
    EXPECT_EQ(callOn(u"s", u"sign", {u"\"key\"", u"none"}, C_OBJECT, &r, u"xuscript.lang.Data"),
              XU_ARGERROR);
}

/* ------------------------------------------------------ in templates */

class StringTemplateTest : public xusctest::InterpTest {
protected:
    using Run = xusctest::TemplateCase; /* its tag: how errorTag begins */
    // Runs each template and compares status, output and tag. The tag is compared by its
    // beginning, so a case can name the start of the failing statement without its arguments.
    void check(std::initializer_list<Run> runs)
    {
        for (const Run &c : runs)
            xusctest::expectRun(run(c.source), c, xusctest::TagMatch::Beginning);
    }
};

TEST_F(StringTemplateTest, StringMethodsInScripts)
{
    // In the first row the append changes s in place: "Hello, World" has 12 units and "World"
    // begins at 7. The loop starts from an int declared without a value, which counts as 0, and
    // appends 1, 2 and 3; replacing "2" then gives "1-3". In the last row index 3 equals the
    // length of "abc" and is refused: the "[" already output stays, and nothing after the failing
    // statement is run.
    check({
        {"building a text",
         u"<% string s = \"Hello\" %><% call s.append(\", World\") %>"
         u"<% uint n = s.length() %><% uint at = s.indexOf(\"World\") %>"
         u"<% = s %> <% = n %> <% = at %>",
         XU_OK, u"Hello, World 12 7", nullptr},
        {"cuts",
         u"<% string s = \"template\" %><% = s.substring(0U, 4U) %>-"
         u"<% = s.substringFromIndex(4U) %>",
         XU_OK, u"temp-late", nullptr},
        {"a test in a condition",
         u"<% string s = \"abc\" %><% if s.hasPrefix(\"ab\") %>yes"
         u"<% else %>no<% endif %>",
         XU_OK, u"yes", nullptr},
        {"escaping for HTML", u"<% string h = \"<b>&</b>\" %><% call h.addEntities() %><% = h %>",
         XU_OK, u"&lt;b&gt;&amp;&lt;/b&gt;", nullptr},
        {"the class row", u"<% = String.addEntities(\"a<b\") %>", XU_OK, u"a&lt;b", nullptr},
        {"numbers appended",
         u"<% string s = \"pi=\" %><% call s.append(3.14159, 2) %>"
         u"<% call s.append(\" n=\") %><% call s.append(-7) %><% = s %>",
         XU_OK, u"pi=3.14 n=-7", nullptr},
        {"in a loop",
         u"<% int i %><% string s = \"\" %><% do while i < 3 %><% set i = i + 1 %>"
         u"<% call s.append(i) %><% done %><% call s.replace(\"2\", \"-\") %>"
         u"<% = s %>",
         XU_OK, u"1-3", nullptr},
        {"a refused index fails the statement",
         u"<% string s = \"abc\" %>[<% = s.characterAtIndex(3U) %>]", XU_ARGERROR, u"[",
         u"= s.characterAtIndex"},
    });
}

} // namespace

/* String objects: the class record with its constants, the constructors
 * (capacity, copies, characters, bytes in an encoding), the runtime
 * functions that make Strings, and script exceptions of the text classes. */
#include "classes_fixture.h"
#include "engine_fixture.h"
#include "objects.h"
#include "scstring.h"

#include <climits>
#include <string>

namespace {

using classtest::newData;
using classtest::O;
using classtest::U;
using xusctest::EngineDirectTest;
using xusctest::EngineTest;

// Reads the record straight from the object, without a runtime call, and builds the result from
// len, so zero units inside a text are kept. The unit after the text is read even when len is 0,
// so an empty String needs a readable stg as well. A missing terminator is reported but does not
// stop the test.
std::u16string textOf(XUScriptObject *object)
{
    const XUString &s = reinterpret_cast<XUScriptString *>(object)->string;
    EXPECT_EQ(s.stg[s.len], 0) << "no zero unit after the text";
    return std::u16string(s.stg, static_cast<size_t>(s.len));
}

// Gives a reference into the object, not a copy, so it must not be used after the object is
// released. The cast checks nothing: the caller has to pass a String.
XUString &recordOf(XUScriptObject *object) { return reinterpret_cast<XUScriptString *>(object)->string; }

class StringTest : public EngineDirectTest {
protected:
    XUScriptClass *stringClass() { return langClass(XUSC_CLASS_STRING); }

    /* A String through one of its constructors; NULL with the status. */
    XUScriptObject *construct(const char16_t *signature, std::initializer_list<cVal> args,
                              XUStatus &status)
    {
        // The elements of an initializer_list are const, so they are copied into an array that
        // stays alive until the call returns.
        std::vector<cVal> params(args);
        // With FALSE the reference belongs to the test, which gives it back with releaseObject.
        return newObject(context, stringClass(), params.data(), static_cast<int>(params.size()),
                         signature, FALSE, &status);
    }

    /* Is the object on the context's current autorelease list? */
    bool autoreleased(XUScriptObject *object)
    {
        // The list has to be walked, because the last object on it has a null autoreleaseNext too,
        // just like an object on no list.
        auto *list = reinterpret_cast<XUScriptAutoreleaseList *>(context->autoreleaseList);
        for (XUScriptObject *o = list->head; o != nullptr; o = o->autoreleaseNext)
            if (o == object)
                return true;
        return false;
    }

    // Searches the rows by full name and returns a pointer into the class's own table, so the
    // result is not to be freed. NULL for an unknown name lets a test assert that a constant is
    // absent.
    XUScriptClassMember *constant(const char16_t *name)
    {
        XUScriptClass *c = stringClass();
        for (int32_t i = 0; i < c->staticConstantCount; ++i)
            if (std::u16string(c->staticConstants[i].name) == name)
                return &c->staticConstants[i];
        return nullptr;
    }
};

TEST_F(StringTest, ClassRecord)
{
    XUScriptClass *c = stringClass();
    EXPECT_EQ(std::u16string(c->name), u"String");
    EXPECT_EQ(c->superClass, nullptr);
    // textOf and recordOf cast objects to XUScriptString, so an instance must be at least that
    // large.
    EXPECT_EQ(c->instanceSize, static_cast<int32_t>(sizeof(XUScriptString)));
    EXPECT_EQ(std::u16string(c->instanceStructureName), u"XUScriptString");
    XUScriptClassNativeMember *m = c->instanceMemberDeclarations;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::u16string(m[0].type), u"XUString");
    EXPECT_EQ(std::u16string(m[0].name), u"string");
    EXPECT_EQ(m[0].xuscriptType, 'N');
    EXPECT_EQ(m[0].classname, nullptr);
    // A row with neither type nor name ends the declarations, as the table carries no count here.
    EXPECT_EQ(m[1].type, nullptr);
    EXPECT_EQ(m[1].name, nullptr);

    /* The destructor leads the instance rows; five constructors lead the
     * class rows. */
    ASSERT_GE(c->methodCount, 1);
    EXPECT_EQ(std::u16string(c->methods[0].name), u"{destroy}");
    EXPECT_EQ(std::u16string(c->methods[0].signature), u"()v");
    const char16_t *constructors[] = {u"()v", u"(u)v", u"(lxuscript.lang.String;)v", u"(c)v",
                                      u"(lxuscript.lang.Data;u)v"};
    // Further static functions may follow, but fewer than five would make the loop read past the
    // table.
    ASSERT_GE(c->staticFunctionCount, 5);
    // Row i is compared with entry i, so a changed order fails even when all five constructors are
    // present.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::u16string(c->staticFunctions[i].name), u"{create}");
        EXPECT_EQ(std::u16string(c->staticFunctions[i].signature), constructors[i]);
        EXPECT_NE(c->staticFunctions[i].method, nullptr);
    }
}

TEST_F(StringTest, StaticConstants)
{
    XUScriptClass *c = stringClass();
    // The exact count also keeps the index 1286 of the last row, used below, inside the table.
    ASSERT_EQ(c->staticConstantCount, 1287);

    XUScriptClassMember &newline = c->staticConstants[0];
    EXPECT_EQ(std::u16string(newline.name), u"newline");
    EXPECT_EQ(std::u16string(newline.className), u"String");
    EXPECT_EQ(newline.type, 'l');
    EXPECT_TRUE(newline.isConstant);
    // Stops the test here, since the next lines dereference the object.
    ASSERT_NE(newline.value.cValue.objectValue, nullptr);
    EXPECT_EQ(textOf(newline.value.cValue.objectValue), u"\n");
    EXPECT_EQ(newline.value.cValue.objectValue->classDefinition, c);

    // Different names may share a value: UTF8 and UTF-8 both give 20, UTF-16 and NLScei_XUChar
    // both give 25.
    const std::pair<const char16_t *, uint64_t> numbers[] = {
        {u"UTF8", 20},         {u"UTF-8", 20},           {u"UTF-16", 25},
        {u"NLScei_XUChar", 25}, {u"U_SYSTEM_CE", 266},   {u"NLScei_Compiler", 62},
    };
    for (const auto &[name, value] : numbers) {
        XUScriptClassMember *m = constant(name);
        ASSERT_NE(m, nullptr) << xutest::narrow(name);
        EXPECT_EQ(m->type, 'u');
        EXPECT_TRUE(m->isConstant);
        EXPECT_EQ(m->value.cValue.uintValue, value) << xutest::narrow(name);
        EXPECT_NE(m->className, nullptr);
    }
    EXPECT_EQ(constant(u"LASTONE"), nullptr) << "the end row is no constant";
    EXPECT_EQ(std::u16string(c->staticConstants[1286].name), u"NLScei_XUChar");

    /* Scripts reach them by class and name. */
    XUString className = view(u"String"), member = view(u"U_SYSTEM_CE");
    // Receives the type letter, which tells the caller which field of the value to read: 'u' means
    // uintValue.
    char type = 0;
    XUScriptValue value{};
    ASSERT_EQ(context->scriptEngine.resolveStaticMember(context, &className, &member, &type, &value),
              XU_OK);
    EXPECT_EQ(type, 'u');
    EXPECT_EQ(value.cValue.uintValue, 266u);
}

TEST_F(StringTest, CapacityConstructor)
{
    // Starts as an error, so a constructor that never writes the status cannot pass for a success.
    XUStatus st = XU_ARGERROR;
    XUScriptObject *none = construct(u"(u)v", {U(0)}, st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(recordOf(none).len, 0);
    EXPECT_FALSE(recordOf(none).needsFree) << "0 allocates nothing";
    EXPECT_EQ(recordOf(none).allocSize, 0);
    // The record knows its pool even while it has no buffer of its own, and it is the pool of the
    // object.
    EXPECT_EQ(recordOf(none).pool, none->pool);
    releaseObject(context, none);

    XUScriptObject *ten = construct(u"(u)v", {U(10)}, st);
    ASSERT_EQ(st, XU_OK);
    XUString &s = recordOf(ten);
    EXPECT_EQ(s.len, 0);
    EXPECT_TRUE(s.needsFree);
    EXPECT_EQ(s.stg[0], 0);
    // Keeps the buffer's address. Appending exactly ten units must leave it unchanged, and textOf
    // then finds the zero unit behind them, so a capacity of 10 has to hold 11 units.
    const XUChar *block = s.stg;
    ASSERT_EQ(s.extHandle->stringConcatText(&s, u"0123456789", 10, 25), XU_OK);
    EXPECT_EQ(s.stg, block) << "ten units did not fit the room for ten";
    EXPECT_EQ(textOf(ten), u"0123456789");
    releaseObject(context, ten);
}

TEST_F(StringTest, CopyAndCharacterConstructors)
{
    XUStatus st = XU_ARGERROR;
    XUScriptObject *empty = construct(u"(lxuscript.lang.String;)v", {O(nullptr)}, st);
    ASSERT_EQ(st, XU_OK) << "a NULL String is an empty one, not a failure";
    EXPECT_EQ(textOf(empty), u"");

    XUScriptObject *source = stringFromText(context, u"copied", 6, &st);
    ASSERT_NE(source, nullptr);
    XUScriptObject *copy = construct(u"(lxuscript.lang.String;)v", {O(source)}, st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(copy), u"copied");
    // Equal text is not enough: the two Strings are released separately, so each needs its own
    // buffer.
    EXPECT_NE(recordOf(copy).stg, recordOf(source).stg);

    /* Something else in the String's place is never read as one. */
    XUScriptObject *notAString = newObject(context, &objectClass, nullptr, 0, u"()v", FALSE, &st);
    ASSERT_NE(notAString, nullptr);
    // A wrong class is refused with a plain status and no object, unlike the bad bytes in
    // DataConstructor, which raise a script exception.
    EXPECT_EQ(construct(u"(lxuscript.lang.String;)v", {O(notAString)}, st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);

    // Zeroed first, because only the character field is set afterwards. U+20AC fits in one UTF-16
    // unit, so the result has length 1.
    cVal unit{};
    unit.charValue = 0x20AC;
    XUScriptObject *euro = construct(u"(c)v", {unit}, st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(euro), u"\u20AC");

    for (XUScriptObject *o : {empty, source, copy, notAString, euro})
        releaseObject(context, o);
}

TEST_F(StringTest, DataConstructor)
{
    const char16_t *signature = u"(lxuscript.lang.Data;u)v";
    // The failing rows break different rules. E2 82 are the first two of the three bytes of
    // U+20AC, three bytes cannot form whole two-byte units, and INT_MAX + 1 is 2147483648, which
    // no int can hold. In windows-1252 the bytes 93 and 94 are the curly quotes U+201C and U+201D.
    struct Case {
        const char *name;
        // A std::string can hold zero bytes, but only when built with a length: without the 4, the
        // XUChar row would end after "a". Its units are stored low byte first.
        std::string bytes;
        uint64_t encoding;
        XUStatus status;
        std::u16string text; /* or the thrown exception */
    } cases[] = {
        {"UTF-8", "gr\xC3\xBC\xC3\x9F", 20, XU_OK, u"gr\u00FC\u00DF"},
        {"windows-1252", "\x93q\x94", 62, XU_OK, u"\u201Cq\u201D"},
        {"XUChar", std::string("a\0b\0", 4), 25, XU_OK, u"ab"},
        {"invalid UTF-8", "ok\xFF\xFE", 20, SCRIPT_THROW, u"TranscodingError"},
        {"UTF-8 cut short", "\xE2\x82", 20, SCRIPT_THROW, u"TranscodingError"},
        {"odd XUChar bytes", "abc", 25, SCRIPT_THROW, u"TranscodingError"},
        {"unknown encoding", "abc", 12345, SCRIPT_THROW, u"TranscodingError"},
        {"no encoding number", "abc", uint64_t(INT_MAX) + 1, SCRIPT_THROW, u"TranscodingError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XUStatus dataStatus = XU_OK;
        XUScriptObject *data = newData(context, c.bytes, &dataStatus);
        EXPECT_EQ(dataStatus, XU_OK);
        ASSERT_NE(data, nullptr);
        // Reset for each row, so the status of the row before cannot satisfy the check.
        XUStatus st = XU_ARGERROR;
        XUScriptObject *made = construct(signature, {O(data), U(c.encoding)}, st);
        EXPECT_EQ(st, c.status);
        if (c.status == XU_OK) {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(textOf(made), c.text);
            releaseObject(context, made);
        } else {
            // A constructor that throws hands out no object, so only the Data is left to release.
            EXPECT_EQ(made, nullptr);
            ASSERT_NE(context->errorTag, nullptr);
            EXPECT_EQ(text(context->errorTag), c.text);
        }
        releaseObject(context, data);
    }

    /* No Data, or no bytes: an empty String. */
    XUStatus st = XU_ARGERROR;
    XUScriptObject *fromNull = construct(signature, {O(nullptr), U(20)}, st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(fromNull), u"");
    XUStatus dataStatus = XU_OK;
    XUScriptObject *data = newData(context, "", &dataStatus);
    EXPECT_EQ(dataStatus, XU_OK);
    // The same number 12345 throws for "abc" above. With no bytes there is nothing to convert, and
    // the unknown encoding does not matter.
    XUScriptObject *fromEmpty = construct(signature, {O(data), U(12345)}, st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(fromEmpty), u"");
    for (XUScriptObject *o : {fromNull, data, fromEmpty})
        releaseObject(context, o);
}

TEST_F(StringTest, RuntimeFunctions)
{
    XUStatus st = XU_ARGERROR;
    // An explicit length of 0 wins over the text, which is not searched for its end.
    XUScriptObject *empty = stringFromText(context, u"ignored", 0, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(empty), u"");
    EXPECT_EQ(empty->retainCount, 1);
    EXPECT_EQ(empty->autoreleaseNext, nullptr);
    EXPECT_FALSE(autoreleased(empty)) << "the caller owns the one reference";

    // A length of -1 means up to the zero unit, here 13 units.
    XUScriptObject *terminated = stringFromText(context, u"up to the end", -1, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(terminated), u"up to the end");
    EXPECT_EQ(terminated->classDefinition, stringClass());

    XUString source = view(u"from a record");
    XUScriptObject *fromRecord = createString(context, &source, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(fromRecord), u"from a record");
    // A null record is an error, whereas the copy constructor turns a null String into an empty
    // one.
    EXPECT_EQ(createString(context, nullptr, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);

    XUScriptObject *room = stringWithLength(context, 32, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(recordOf(room).len, 0);
    EXPECT_TRUE(recordOf(room).needsFree);

    // Five bytes become three units: E2 82 AC is one character, followed by the space and the
    // digit.
    XUScriptObject *utf8 = stringFromUTF8(context, "\xE2\x82\xAC 5", -1, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(utf8), u"\u20AC 5");
    // C0 AF is an overlong form of "/", which UTF-8 forbids. The runtime function reports this as
    // a status, where the Data constructor throws.
    EXPECT_EQ(stringFromUTF8(context, "bad \xC0\xAF", 6, &st), nullptr);
    EXPECT_EQ(st, XU_BADINPUT);

    // The copy is a kernel string and not a script object, so it is given back through its own
    // release and not with releaseObject.
    XUString *copy = stringObjectCopy(utf8, context->pool);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(text(copy), u"\u20AC 5");
    EXPECT_NE(copy->stg, recordOf(utf8).stg);
    copy->hdr.release(copy);

    for (XUScriptObject *o : {empty, terminated, fromRecord, room, utf8})
        releaseObject(context, o);
}

TEST_F(StringTest, ReleasingGivesTheTextBack)
{
    // Taken before the first String exists, so the count has to return to exactly this value.
    size_t before = xuKernelLiveBlocks(h);
    XUStatus st = XU_OK;
    XUScriptObject *a = stringFromText(context, u"some text to own", -1, &st);
    // This String owns a buffer although its len is 0, so freeing cannot depend on there being any
    // text.
    XUScriptObject *b = stringWithLength(context, 100, &st);
    XUScriptObject *c = stringFromUTF8(context, "\xC3\xA9t\xC3\xA9", -1, &st);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    // Shows that the count reacts to the Strings at all; otherwise the equality at the end would
    // prove nothing.
    EXPECT_GT(xuKernelLiveBlocks(h), before);
    for (XUScriptObject *o : {a, b, c})
        releaseObject(context, o);
    EXPECT_EQ(xuKernelLiveBlocks(h), before);
}

TEST_F(StringTest, ThrowReplacesTheErrorTag)
{
    ASSERT_EQ(scriptThrow(context, u"First"), SCRIPT_THROW);
    EXPECT_EQ(text(context->errorTag), u"First");
    // Counted while the first tag is alive. Replacing it must free one tag for the one it makes,
    // which leaves the number unchanged.
    size_t blocks = xuKernelLiveBlocks(h);
    ASSERT_EQ(scriptThrow(context, u"OutOfMemory"), SCRIPT_THROW);
    EXPECT_EQ(text(context->errorTag), u"OutOfMemory");
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks) << "the old tag was not freed";
}

TEST_F(StringTest, PackageHooks)
{
    XUScriptLanguagePackage *lang = langPackage();
    // The slots must hold the very functions this test is linked with, so the addresses are
    // compared and not the results.
    EXPECT_EQ(lang->stringAddEntities, &stringAddEntities);
    EXPECT_EQ(lang->stringTrimWhitespace, &stringTrimWhitespace);
}

/* What a host and a package module see: the runtime slots of the loaded
 * engine. */
TEST_F(EngineTest, StringsThroughTheLanguagePackage)
{
    XUScriptLanguagePackage *lang = langPackage();
    XUStatus st = XU_ARGERROR;
    XUScriptObject *s = lang->stringFromText(context, u"hello", 5, &st);
    ASSERT_EQ(st, XU_OK);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(textOf(s), u"hello");
    EXPECT_EQ(s->classDefinition, langClass(XUSC_CLASS_STRING));
    XUScriptObject *u = lang->stringFromUTF8(context, "w\xC3\xB6rld", -1, &st);
    ASSERT_EQ(st, XU_OK);
    EXPECT_EQ(textOf(u), u"w\u00F6rld");
    // Released through the package as well, so the whole life of the Strings runs through its
    // slots.
    lang->releaseObject(context, s);
    lang->releaseObject(context, u);

    XUScriptClass *c = langClass(XUSC_CLASS_STRING);
    // The constant's object must also exist in the loaded engine, not just in the directly linked
    // one.
    EXPECT_EQ(textOf(c->staticConstants[0].value.cValue.objectValue), u"\n");
}

} // namespace

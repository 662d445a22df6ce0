/*
 * xml_parser_test.cc - XMLParser over Strings, Data and Files: its own empty
 * event methods, a subclass that overrides them (a native class standing in
 * for a script class), the result fields after failures, and File reads in
 * chunks of the read size.
 */
#include "classes_fixture.h"
#include "temp_dir.h"

#include "../classes/xml/xml_nodes.h"

#include <string>

// Feeds XML to XMLParser objects and checks both the events they raise and the result they keep.
// Two native subclasses stand behind the event tests: one writes its events into a shared log, the
// other fails on text. A test parses, compares the log with the expected sequence and reads the
// outcome through the result method or straight from the object's fields. The log is global, so it
// is cleared before each test and again between two parses within one.
extern XUScriptClass xmlParserClass;

namespace {

using namespace classtest;
using xusctest::TempDir;

/* Each override writes the event into this log. */
std::u16string gLog;

// Copies by the stored length, so the result does not depend on a terminator.
std::u16string stringText(XUScriptObject *s)
{
    XUString *t = &reinterpret_cast<XUScriptString *>(s)->string;
    return std::u16string(t->stg, static_cast<size_t>(t->len));
}

// The arguments are the element name, its attribute Dictionary and the flag for an empty element.
// Of the attributes, k alone is logged, so <c k="w"> becomes "<c k=w>".
XUStatus logStart(XUScriptContext *context, XUScriptObject *, cVal *args, int, cVal *result)
{
    auto *lang = reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
    gLog += u"<" + stringText(args[0].objectValue);
    XUScriptObject *v = nullptr;
    if (lang->dictionaryGetObject(args[1].objectValue, u"k", -1, &v) && v != nullptr)
        gLog += u" k=" + stringText(v);
    // An empty element gets no endElement call, so its log entry has to close itself.
    gLog += args[2].boolValue ? u"/>" : u">";
    /* what the method autoreleases goes with the event's list */
    XUStatus st = XU_OK;
    lang->autorelObject(context, lang->stringFromText(context, u"tmp", 3, &st));
    result->boolValue = TRUE;
    return XU_OK;
}
// The event carries no name, so the log shows a bare "</>" and the nesting has to be read from the
// order.
XUStatus logEnd(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    gLog += u"</>";
    return XU_OK;
}
XUStatus logText(XUScriptContext *, XUScriptObject *, cVal *args, int, cVal *)
{
    gLog += u"[" + stringText(args[0].objectValue) + u"]";
    return XU_OK;
}
// Returns an error that parsing itself would not give for such a short text, so the result can be
// traced back to the handler.
XUStatus failText(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *) { return XU_NOMEM; }

// Names and signatures repeat those of the parser's own event methods; that is what makes these
// rows overrides.
XUScriptFunction gLoggingRows[] = {
    {u"startElement", u"(lxuscript.lang.String;lxuscript.lang.Dictionary;b)b", logStart},
    {u"endElement", u"()v", logEnd},
    {u"charData", u"(lxuscript.lang.String;)v", logText},
};
// Adds no fields and so takes over the parent's instance size, which also lets ParserFields be
// laid over its objects.
XUScriptClass gLoggingParser = {u"LoggingParser", &xmlParserClass, nullptr, 0, gLoggingRows,
                                XUSC_ROW_COUNT(gLoggingRows), nullptr, 0, nullptr, 0,
                                xmlParserClass.instanceSize, nullptr, nullptr};

XUScriptFunction gFailingRows[] = {{u"charData", u"(lxuscript.lang.String;)v", failText}};
// Overrides charData alone; element events still go to the inherited empty methods, so the failure
// comes at the first text.
XUScriptClass gFailingParser = {u"FailingParser", &xmlParserClass, nullptr, 0, gFailingRows,
                                1, nullptr, 0, nullptr, 0, xmlParserClass.instanceSize, nullptr,
                                nullptr};

// Laid over the parser object by a cast; order and types must follow the native class.
struct ParserFields {
    XUScriptObject object;
    XUScriptUnsigned parseResult, errorLine, errorColumn;
};

class XmlParserTest : public ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        gLog.clear();
        ASSERT_FALSE(tmp.path.empty());
    }
    XUScriptObject *parser(XUScriptClass *c = &xmlParserClass)
    {
        XUStatus status = XU_OK;
        XUScriptObject *p = newObject(context, c, nullptr, 0, u"()v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return p;
    }
    ParserFields *fields(XUScriptObject *p) { return reinterpret_cast<ParserFields *>(p); }
    // Keeps two answers apart: the returned status says whether the call worked, and ok whether
    // the text was well formed.
    XUStatus parse(XUScriptObject *p, const std::u16string &xml, bool *ok)
    {
        cVal r{};
        XUStatus st = call(p, u"parse", u"(lxuscript.lang.String;)b", {O(string(xml))}, &r);
        *ok = r.boolValue != FALSE;
        return st;
    }
    XUScriptObject *file(const std::string &content)
    {
        tmp.put("doc.xml", content);
        XUStatus status = XU_OK;
        cVal arg = O(string(tmp.wide("doc.xml")));
        XUScriptObject *f = newObject(context, langClass(XUSC_CLASS_FILE), &arg, 1,
                                      u"(lxuscript.lang.String;)v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return f;
    }
    XUScriptUnsigned resultField(XUScriptObject *p, const char16_t *key)
    {
        cVal r{};
        EXPECT_EQ(call(p, u"result", u"()lxuscript.lang.Dictionary;", {}, &r), XU_OK);
        auto *lang = reinterpret_cast<XUScriptLanguagePackage *>(
            context->scriptEngine.defaultPackageDefinition);
        XUScriptObject *v = nullptr;
        EXPECT_TRUE(lang->dictionaryGetObject(r.objectValue, key, -1, &v));
        // A missing key gives a number no test expects, so the comparison fails instead of a null
        // pointer being read.
        return v == nullptr ? 12345 : number(v)->value.uintValue;
    }

    TempDir tmp{"xmlparse"};
};

TEST_F(XmlParserTest, APlainParserTakesWellFormedText)
{
    XUScriptObject *p = parser();
    bool ok = false;
    ASSERT_EQ(parse(p, u"<?xml version=\"1.0\"?><a x=\"1\"><b/>text</a>", &ok), XU_OK);
    EXPECT_TRUE(ok);
    EXPECT_EQ(resultField(p, u"parseResult"), 0u);
    EXPECT_EQ(resultField(p, u"errorLine"), 0u);
}

TEST_F(XmlParserTest, OverridesReceiveTheEventsAndEmptyElementsGetNoEnd)
{
    XUScriptObject *p = parser(&gLoggingParser);
    bool ok = false;
    ASSERT_EQ(parse(p, u"<a k=\"v\"><b/>t<c k=\"w\">u</c></a>", &ok), XU_OK);
    EXPECT_TRUE(ok);
    EXPECT_EQ(gLog, u"<a k=v><b/>[t]<c k=w>[u]</></>");

    /* Data: UTF-8 bytes */
    gLog.clear();
    static char bytes[] = "<d>\xc3\xa9</d>";
    XUStatus status = XU_OK;
    // The size leaves out the terminating zero, which would otherwise count as a character after
    // the root element.
    XUScriptObject *data = dataWithBytes(context, bytes, sizeof bytes - 1, TRUE, &status);
    ASSERT_NE(data, nullptr);
    autorelObject(context, data);
    cVal r{};
    ASSERT_EQ(call(p, u"parse", u"(lxuscript.lang.Data;)b", {O(data)}, &r), XU_OK);
    EXPECT_EQ(r.boolValue, TRUE);
    EXPECT_EQ(gLog, u"<d>[\u00e9]</>");
}

TEST_F(XmlParserTest, FailuresGoToTheResultFieldsAndAreResetByTheNextParse)
{
    XUScriptObject *p = parser();
    bool ok = true;
    // Bad XML does not fail the call: the status is XU_OK, and the details go to the three fields.
    ASSERT_EQ(parse(p, u"<a>\n<b></a>", &ok), XU_OK);
    EXPECT_FALSE(ok);
    EXPECT_EQ(resultField(p, u"parseResult"),
              static_cast<XUScriptUnsigned>(static_cast<int32_t>(XU_BADINPUT)));
    EXPECT_EQ(resultField(p, u"errorLine"), 2u);
    EXPECT_EQ(resultField(p, u"errorColumn"), 6u);
    ASSERT_EQ(parse(p, u"<a/>", &ok), XU_OK);
    EXPECT_TRUE(ok);
    // The same parser object is used again, so zeros here prove that parse resets what the failure
    // left.
    EXPECT_EQ(fields(p)->parseResult, 0u);
    EXPECT_EQ(fields(p)->errorLine, 0u);
    EXPECT_EQ(fields(p)->errorColumn, 0u);

    /* a handler's failing status ends the run */
    XUScriptObject *failing = parser(&gFailingParser);
    ASSERT_EQ(parse(failing, u"<a>t</a>", &ok), XU_OK);
    EXPECT_FALSE(ok);
    EXPECT_EQ(fields(failing)->parseResult,
              static_cast<XUScriptUnsigned>(static_cast<int32_t>(XU_NOMEM)));
}

TEST_F(XmlParserTest, NullInputFailsTheCallAndKeepsTheFields)
{
    XUScriptObject *p = parser();
    // A marker no parse wrote. It must survive the three calls, which shows that null arguments
    // are turned away before the fields are reset.
    fields(p)->parseResult = 7;
    cVal r{};
    EXPECT_EQ(call(p, u"parse", u"(lxuscript.lang.String;)b", {O(nullptr)}, &r), XU_ARGERROR);
    EXPECT_EQ(call(p, u"parse", u"(lxuscript.lang.Data;)b", {O(nullptr)}, &r), XU_ARGERROR);
    EXPECT_EQ(call(p, u"parse", u"(lxuscript.lang.File;u)b", {O(nullptr), U(0)}, &r),
              XU_ARGERROR);
    EXPECT_EQ(fields(p)->parseResult, 7u);
}

TEST_F(XmlParserTest, FilesAreFedInChunksOfTheReadSize)
{
    XUScriptObject *p = parser(&gLoggingParser);
    const std::string doc = "<list><item k=\"1\">first</item><item k=\"2\"/>\n<x>last</x></list>";
    cVal r{};
    // Ten bytes per read cut the file at "<list><ite" and then at "m k=\"1\">fi", so a tag and the
    // word first are both split. The log must still show whole events, with [first] as one piece.
    ASSERT_EQ(call(p, u"parse", u"(lxuscript.lang.File;uu)b", {O(file(doc)), U(0), U(10)}, &r),
              XU_OK);
    EXPECT_EQ(r.boolValue, TRUE);
    EXPECT_EQ(gLog, u"<list><item k=1>[first]</><item k=2/>[\n]<x>[last]</></>");

    /* a document cut short fails once the File ends */
    gLog.clear();
    ASSERT_EQ(call(p, u"parse", u"(lxuscript.lang.File;u)b", {O(file("<a><b>")), U(0)}, &r),
              XU_OK);
    EXPECT_EQ(r.boolValue, FALSE);
    EXPECT_EQ(fields(p)->parseResult,
              static_cast<XUScriptUnsigned>(static_cast<int32_t>(XU_TRUNCINPUT)));
}

} // namespace

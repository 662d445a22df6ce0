/*
 * xml_document_test.cc - XMLDocument and its nodes read from Strings and
 * Files: the tree shape, element lookup, node accessors and their runtime
 * slots, and the statuses of text that is not XML.
 */
#include "classes_fixture.h"
#include "temp_dir.h"

#include "../classes/xml/xml_nodes.h"

#include <string>

namespace {

using namespace classtest;
using xusctest::TempDir;

// Signature of the read overload that takes the XML as a String and returns the document, with
// failures given as the call's status.
constexpr const char16_t *kReadString = u"(lxuscript.lang.String;)lxuscript.lang.XMLDocument;";
constexpr const char16_t *kReadFile = u"(lxuscript.lang.File;u)lxuscript.lang.XMLDocument;";
// Same parameters as kReadFile; the return type alone selects this overload, so it is part of what
// a method is looked up by. It reports a failed read inside the Dictionary instead of through the
// call's status.
constexpr const char16_t *kReadResult = u"(lxuscript.lang.File;u)lxuscript.lang.Dictionary;";

class XmlDocumentTest : public ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test writes files
        // without a directory.
        ASSERT_FALSE(tmp.path.empty());
    }
    // On failure the document pointer is set to null, so a caller can check both the status and
    // that nothing was handed out.
    XUStatus read(const std::u16string &xml, XUScriptObject **doc)
    {
        cVal r{};
        XUStatus st = callStatic(u"XMLDocument", u"read", kReadString, {O(string(xml))}, &r);
        *doc = st == XU_OK ? r.objectValue : nullptr;
        return st;
    }
    // Each call writes the same doc.xml, so a File made earlier names the new content from then
    // on. Finish with one before making the next.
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
    // Reads the node's field directly, past the script methods, so that tests can compare what the
    // methods return with what the tree holds. The cast is unchecked: the object must be a node.
    XUScriptObjectArray *children(XUScriptObject *node)
    {
        return reinterpret_cast<XUScriptXMLDocumentNode *>(node)->children;
    }
    XUScriptObjectArray *nodes(XUScriptObject *doc)
    {
        return reinterpret_cast<XUScriptXMLDocument *>(doc)->nodes;
    }
    // There is no bounds check; i has to be below the array's count.
    static XUScriptObject *at(XUScriptObjectArray *a, size_t i)
    {
        return static_cast<XUScriptObject **>(a->theArray)[i];
    }
    std::u16string name(XUScriptObject *element) { return callText(element, u"name", u"()lxuscript.lang.String;"); }

    // Gives access to the runtime's own slots, used to look into enumerations and Dictionaries
    // without script calls.
    XUScriptLanguagePackage *lang()
    {
        return reinterpret_cast<XUScriptLanguagePackage *>(
            context->scriptEngine.defaultPackageDefinition);
    }

    TempDir tmp{"xmldoc"};
};

// Covers the same small tree twice, through the script methods and through the native functions
// that other runtime code can call, so the two views cannot drift apart unnoticed.
TEST_F(XmlDocumentTest, BuildsElementsAttributesEmptyElementsAndText)
{
    XUScriptObject *doc = nullptr;
    ASSERT_EQ(read(u"<a x=\"1\"><b/>t</a>", &doc), XU_OK);
    ASSERT_EQ(nodes(doc)->count, 1u);
    XUScriptObject *a = at(nodes(doc), 0);
    EXPECT_TRUE(xmlIsElementNode(a));
    EXPECT_EQ(name(a), u"a");
    EXPECT_EQ(callText(a, u"attributeValue", u"(lxuscript.lang.String;)lxuscript.lang.String;",
                       {O(string(u"x"))}),
              u"1");
    // The last argument is the length of the name; -1 stands for a terminated text, while the
    // lookup test passes 2 for "id".
    EXPECT_EQ(textOf(xmlElementAttribute(context, a, u"x", -1)), u"1");
    EXPECT_EQ(xmlElementAttribute(context, a, u"y", -1), nullptr);
    // A null element is answered like a missing attribute, with null.
    EXPECT_EQ(xmlElementAttribute(context, nullptr, u"x", -1), nullptr);
    ASSERT_EQ(children(a)->count, 2u);
    XUScriptObject *b = at(children(a), 0), *t = at(children(a), 1);
    EXPECT_EQ(name(b), u"b");
    EXPECT_FALSE(xmlNodeHasChildren(context, b));
    cVal r{};
    ASSERT_EQ(call(b, u"hasChildren", u"()b", {}, &r), XU_OK);
    EXPECT_EQ(r.boolValue, FALSE);
    EXPECT_TRUE(xmlIsTextNode(t));
    EXPECT_FALSE(xmlIsTextNode(a));
    EXPECT_EQ(callText(t, u"text", u"()lxuscript.lang.String;"), u"t");
    EXPECT_EQ(text(xmlTextNodeText(context, t)), u"t");
    EXPECT_EQ(textOf(xmlElementName(context, a)), u"a");
}

// Character data, a resolved &amp; and a CDATA section that follow one another are joined into a
// single text node, line feed included. An element in between ends the run.
TEST_F(XmlDocumentTest, ConsecutiveTextFillsOneNodeAndElementTextNeedsATextFirst)
{
    XUScriptObject *doc = nullptr;
    ASSERT_EQ(read(u"<r><p>one &amp; <![CDATA[two]]>\nthree</p><q><i/>after</q></r>", &doc),
              XU_OK);
    XUScriptObject *r = at(nodes(doc), 0);
    XUScriptObject *p = at(children(r), 0), *q = at(children(r), 1);
    ASSERT_EQ(children(p)->count, 1u);
    EXPECT_EQ(text(xmlElementText(context, p)), u"one & two\nthree");
    // q does hold the text "after", but xmlElementText looks no further than the first child.
    EXPECT_EQ(xmlElementText(context, q), nullptr); /* first child is an element */
    EXPECT_EQ(xmlElementText(context, at(children(q), 0)), nullptr); /* no children */
    EXPECT_EQ(children(q)->count, 2u);
}

// The search covers the root, nested matches and matches inside a match. A parent comes before its
// descendants, so the ids read 1, 2, 3.
TEST_F(XmlDocumentTest, ElementFindsEveryMatchInDocumentOrder)
{
    XUScriptObject *doc = nullptr;
    ASSERT_EQ(read(u"<x id=\"1\"><y/><x id=\"2\"><x id=\"3\"/></x>text</x>", &doc), XU_OK);
    cVal r{};
    ASSERT_EQ(call(doc, u"element", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
                   {O(string(u"x"))}, &r),
              XU_OK);
    auto *found = reinterpret_cast<XUScriptObjectArray *>(r.objectValue);
    ASSERT_EQ(found->count, 3u);
    // Index 0 must carry id "1", index 1 id "2" and so on, which checks the order as well as the
    // count.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(textOf(xmlElementAttribute(context, at(found, i), u"id", 2)),
                  std::u16string(1, char16_t(u'1' + i)));
    EXPECT_EQ(call(doc, u"element", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
                   {O(nullptr)}, &r),
              XU_ARGERROR);
}

// r has four children in this order: a, the text x, b, and a second a with an attribute.
TEST_F(XmlDocumentTest, ChildAccessorsAndTheirLimits)
{
    XUScriptObject *doc = nullptr;
    ASSERT_EQ(read(u"<r><a/>x<b/><a k=\"v\"/></r>", &doc), XU_OK);
    XUScriptObject *r = at(nodes(doc), 0);
    cVal v{};
    ASSERT_EQ(call(r, u"childCount", u"()u", {}, &v), XU_OK);
    EXPECT_EQ(v.uintValue, 4u);
    // The three overloads differ in the declared return type alone. Index 1 is the text node, and
    // the XMLElementNode form returns it too, so the declared type does not filter or check the
    // node.
    for (const char16_t *sig : {u"(u)lxuscript.lang.XMLDocumentNode;",
                                u"(u)lxuscript.lang.XMLElementNode;",
                                u"(u)lxuscript.lang.XMLTextNode;"}) {
        ASSERT_EQ(call(r, u"childAtIndex", sig, {U(1)}, &v), XU_OK);
        EXPECT_TRUE(xmlIsTextNode(v.objectValue));
        // Valid indexes end at count - 1; 4 equals the count and is refused.
        EXPECT_EQ(call(r, u"childAtIndex", sig, {U(4)}, &v), XU_ARGERROR);
    }
    ASSERT_EQ(call(r, u"childElements", u"()lxuscript.lang.ObjectArray;", {}, &v), XU_OK);
    // The text node is left out, so three of the four children remain.
    EXPECT_EQ(reinterpret_cast<XUScriptObjectArray *>(v.objectValue)->count, 3u);
    ASSERT_EQ(call(r, u"children", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
                   {O(string(u"a"))}, &v),
              XU_OK);
    auto *as = reinterpret_cast<XUScriptObjectArray *>(v.objectValue);
    ASSERT_EQ(as->count, 2u);
    // The second match is the fourth child, the one with k="v"; the first a has no attributes.
    EXPECT_EQ(textOf(xmlElementAttribute(context, at(as, 1), u"k", -1)), u"v");
    EXPECT_EQ(call(r, u"children", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
                   {O(nullptr)}, &v),
              XU_ARGERROR);
    // The function returns the element's own attribute object and not a copy, so changing the
    // result changes the node.
    EXPECT_EQ(xmlElementAttributes(context, at(as, 1)),
              reinterpret_cast<XUScriptXMLElementNode *>(at(as, 1))->attributes);
}

TEST_F(XmlDocumentTest, NodesAndChildrenEnumerateInOrder)
{
    XUScriptObject *doc = nullptr;
    ASSERT_EQ(read(u"<r><a/>x<b/></r>", &doc), XU_OK);
    // Starts as an error so that the check proves the function writes XU_OK on success.
    XUStatus status = XU_ARGERROR;
    XUScriptObject *e = xmlDocumentNodes(context, doc, &status);
    ASSERT_EQ(status, XU_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(lang()->enumerationCount(e), 1u);
    XUScriptObject *r = at(nodes(doc), 0);
    e = xmlNodeChildren(context, r, &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_EQ(lang()->enumerationCount(e), 3u);
    // The enumeration hands out the node objects of the tree themselves, compared here by pointer.
    EXPECT_EQ(lang()->enumerationNext(context, e, &status), at(children(r), 0));
    cVal v{};
    ASSERT_EQ(call(r, u"children", u"()lxuscript.lang.ObjectEnumeration;", {}, &v), XU_OK);
    EXPECT_EQ(lang()->enumerationCount(v.objectValue), 3u);
    ASSERT_EQ(call(doc, u"nodes", u"()lxuscript.lang.ObjectEnumeration;", {}, &v), XU_OK);
    EXPECT_EQ(lang()->enumerationCount(v.objectValue), 1u);
    /* a node that is no document */
    EXPECT_EQ(xmlDocumentNodes(context, r, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
}

TEST_F(XmlDocumentTest, NameIsANewStringEachTime)
{
    XUScriptObject *doc = nullptr;
    ASSERT_EQ(read(u"<elem/>", &doc), XU_OK);
    XUScriptObject *e = at(nodes(doc), 0);
    cVal n1{}, n2{};
    ASSERT_EQ(call(e, u"name", u"()lxuscript.lang.String;", {}, &n1), XU_OK);
    ASSERT_EQ(call(e, u"name", u"()lxuscript.lang.String;", {}, &n2), XU_OK);
    EXPECT_NE(n1.objectValue, n2.objectValue);
    // The stored name is not handed out either. A script may change the String it receives, and
    // the element must not be renamed by that.
    EXPECT_NE(n1.objectValue, xmlElementName(context, e));
    XUString *s = &reinterpret_cast<XUScriptString *>(n1.objectValue)->string;
    // Appends to the returned String in place; the element still answers "elem" afterwards.
    s->extHandle->stringConcatText(s, u"X", 1, 25);
    EXPECT_EQ(name(e), u"elem");
}

TEST_F(XmlDocumentTest, TextThatIsNotXmlFailsWithTheTokenizersStatus)
{
    struct Case {
        std::u16string xml;
        XUStatus status;
    } cases[] = {
        {u"<a><b></a>", XU_BADINPUT},
        {u"<a>", XU_TRUNCINPUT},   /* cut short: never a complete document */
        {u"", XU_TRUNCINPUT},
        {u"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", XU_NOTSUPPORTED},
    };
    for (const Case &c : cases) {
        // A pointer value that is not null and is never dereferenced; the null check below then
        // shows that it was overwritten.
        XUScriptObject *doc = reinterpret_cast<XUScriptObject *>(1);
        XUStatus st = read(c.xml, &doc);
        EXPECT_EQ(st, c.status) << xutest::narrow(c.xml);
        EXPECT_EQ(doc, nullptr);
    }
    XUScriptObject *doc = nullptr;
    EXPECT_EQ(callStatic(u"XMLDocument", u"read", kReadString, {O(nullptr)}), XU_ARGERROR);
    /* nesting far beyond any real document is refused, not recursed into */
    std::u16string deep;
    // These tags are also left open, yet the expected status is XU_NOTSUPPORTED and not
    // XU_TRUNCINPUT: the depth limit strikes before the end of the input is noticed.
    for (int i = 0; i < 5000; ++i)
        deep += u"<d>";
    EXPECT_EQ(read(deep, &doc), XU_NOTSUPPORTED);
    std::u16string fine;
    // A properly closed document of 1000 levels must still be read, so the limit has to lie above
    // 1000 and below 5000.
    for (int i = 0; i < 1000; ++i)
        fine += u"<d>";
    for (int i = 0; i < 1000; ++i)
        fine += u"</d>";
    EXPECT_EQ(read(fine, &doc), XU_OK);
    // Text outside a root element is bad input, not a document without elements.
    EXPECT_EQ(read(u"x", &doc), XU_BADINPUT);
}

TEST_F(XmlDocumentTest, ReadsAFileInOnePiece)
{
    cVal r{};
    ASSERT_EQ(callStatic(u"XMLDocument", u"read", kReadFile,
                         {O(file("<?xml version=\"1.0\"?>\n<list><i>1</i><i>2</i></list>\n")), U(0)},
                         &r),
              XU_OK);
    // The list is the first node even though the file opens with an XML declaration and a line
    // feed.
    XUScriptObject *list = at(nodes(r.objectValue), 0);
    EXPECT_EQ(name(list), u"list");
    EXPECT_EQ(children(list)->count, 2u);
    EXPECT_EQ(text(xmlElementText(context, at(children(list), 1))), u"2");
    EXPECT_EQ(callStatic(u"XMLDocument", u"read", kReadFile, {O(nullptr), U(0)}), XU_ARGERROR);
}

TEST_F(XmlDocumentTest, ReadingIntoADictionaryReportsThePlaceOfAFailure)
{
    cVal r{};
    XUStatus st = callStatic(u"XMLDocument", u"read", kReadResult, {O(nullptr), U(0)}, &r);
    ASSERT_EQ(st, XU_OK);
    XUScriptObject *value = nullptr;
    ASSERT_TRUE(lang()->dictionaryGetObject(r.objectValue, u"result", -1, &value));
    // The failing status is a negative 32-bit value widened with its sign, hence the upper half of
    // ones. The cast further down builds its expected value the same way.
    EXPECT_EQ(number(value)->value.uintValue, 0xffffffff803fc003u);
    ASSERT_TRUE(lang()->dictionaryGetObject(r.objectValue, u"errorLine", -1, &value));
    EXPECT_EQ(number(value)->value.uintValue, 0u);

    ASSERT_EQ(callStatic(u"XMLDocument", u"read", kReadResult, {O(file("<a>\n<b></a>")), U(0)},
                         &r),
              XU_OK);
    // The keys tell the outcome: a failed read has "result" and the error place but no "document",
    // and a good one has "document" and no "result".
    EXPECT_FALSE(lang()->dictionaryGetObject(r.objectValue, u"document", -1, &value));
    ASSERT_TRUE(lang()->dictionaryGetObject(r.objectValue, u"errorLine", -1, &value));
    // The text after the line feed is "<b></a>", so lines count from 1, and column 6 falls inside
    // the end tag that does not match.
    EXPECT_EQ(number(value)->value.uintValue, 2u);
    ASSERT_TRUE(lang()->dictionaryGetObject(r.objectValue, u"errorColumn", -1, &value));
    EXPECT_EQ(number(value)->value.uintValue, 6u);
    ASSERT_TRUE(lang()->dictionaryGetObject(r.objectValue, u"result", -1, &value));
    EXPECT_EQ(number(value)->value.uintValue,
              static_cast<XUScriptUnsigned>(static_cast<int32_t>(XU_BADINPUT)));

    ASSERT_EQ(callStatic(u"XMLDocument", u"read", kReadResult, {O(file("<ok/>")), U(0)}, &r),
              XU_OK);
    ASSERT_TRUE(lang()->dictionaryGetObject(r.objectValue, u"document", -1, &value));
    EXPECT_FALSE(lang()->dictionaryGetObject(r.objectValue, u"result", -1, &value));
}

} // namespace

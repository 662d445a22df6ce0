/*
 * web_html_document_test.cc - HTMLDocument: its two copies of the text kept
 * in step, case-blind tag searches, ranges of tags, insertion, the base
 * element setBase writes, the Data it encodes to, and a template that loads
 * xuscript.web and edits a document.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"

#include <cctype>
#include <string>

// Builds HTMLDocument objects through the native class and checks their methods by name and
// signature, the way a script call reaches them. A fixture helper makes the document, further
// helpers wrap the searches and setBase, and a struct laid over the object lets the tests read
// both stored copies of the text. The edits are followed by a look at the visible text and, after
// most successful ones, at the upper-case copy. The last test leaves the direct calls and runs the
// same operations from a template, judging them by the printed positions.
extern XUScriptClass htmlDocumentClass;

namespace {

using namespace classtest;

// The parentheses hold the parameter types, with "l...;" for an object and "u" for an unsigned,
// and the return type follows. The string picks the overload: the same constructor arguments with
// Data in place of String reach another one.
constexpr const char16_t *kFromString = u"(lxuscript.lang.String;u)v";
constexpr const char16_t *kIndexSig = u"(lxuscript.lang.String;u)u";
constexpr const char16_t *kRangeSig = u"(lxuscript.lang.String;u)lxuscript.lang.Range;";
constexpr NLScei kUtf8 = 20;

// Laid over the native object by a cast, so the order and types of these fields have to match the
// class's own instance layout. If the class changes and this does not, the casts read the wrong
// memory without a compile error.
struct Doc {
    XUScriptObject object;
    XUString *html;
    XUString *upperCaseHtml;
    NLScei encoding;
};

std::u16string upperAscii(std::u16string s)
{
    for (char16_t &c : s)
        if (c < 0x80)
            c = static_cast<char16_t>(std::toupper(c));
    return s;
}

class WebHtmlDocumentTest : public ClassesTest {
protected:
    // A failed construction is reported here without stopping the test, so the caller has to check
    // the pointer before using it.
    XUScriptObject *doc(const std::u16string &html, NLScei encoding = 25)
    {
        XUStatus status = XU_OK;
        cVal args[2] = {O(string(html)), U(encoding)};
        XUScriptObject *d = newObject(context, &htmlDocumentClass, args, 2, kFromString, TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return d;
    }
    static std::u16string html(XUScriptObject *d) { return text(reinterpret_cast<Doc *>(d)->html); }
    static std::u16string upperHtml(XUScriptObject *d)
    {
        return text(reinterpret_cast<Doc *>(d)->upperCaseHtml);
    }
    static void expectInStep(XUScriptObject *d)
    {
        EXPECT_EQ(xusctest::narrow(upperHtml(d)), xusctest::narrow(upperAscii(html(d))));
    }
    // Checks the status against the expected one and hands back the number. When an error is
    // expected the number has no meaning, and the callers drop it.
    XUScriptUnsigned index(XUScriptObject *d, const char16_t *method, const std::u16string &what,
                           XUScriptUnsigned start, XUStatus expected = XU_OK)
    {
        cVal r{};
        EXPECT_EQ(call(d, method, kIndexSig, {O(string(what)), U(start)}, &r), expected)
            << xusctest::narrow(what);
        return r.uintValue;
    }
    // Returns a Range object even when the tag is absent; notFound tells the two apart.
    XUScriptRange *range(XUScriptObject *d, const std::u16string &tag, XUScriptUnsigned start)
    {
        cVal r{};
        EXPECT_EQ(call(d, u"rangeOfTag", kRangeSig, {O(string(tag)), U(start)}, &r), XU_OK);
        return reinterpret_cast<XUScriptRange *>(r.objectValue);
    }
    // Hands the status back unchecked, because the cut-off documents below expect XU_ARGERROR.
    XUStatus setBase(XUScriptObject *d, const std::u16string &address)
    {
        return call(d, u"setBase", u"(lxuscript.lang.String;)v", {O(string(address))});
    }
};

// The text is 50 units long: <HEAD> starts at 6, the word head at 15, </HEAD> at 23 and <body> at
// 30. Tag searches return the place of the "<".
TEST_F(WebHtmlDocumentTest, TagSearchesIgnoreCaseAndTextSearchKeepsIt)
{
    const std::u16string text = u"<html><HEAD><b>head</b></HEAD><body></body></html>";
    XUScriptObject *d = doc(text);
    ASSERT_NE(d, nullptr);
    // A search without a match answers length + 1, here 51, a value that no real position or end
    // of text can take.
    const XUScriptUnsigned absent = text.size() + 1;
    EXPECT_EQ(xusctest::narrow(upperHtml(d)), xusctest::narrow(upperAscii(text)));
    EXPECT_EQ(index(d, u"indexOfTag", u"head", 0), 6u);
    EXPECT_EQ(index(d, u"indexOf", u"head", 0), 15u) << "case kept";
    EXPECT_EQ(index(d, u"indexOf", u"HEAD", 8), 25u);
    EXPECT_EQ(index(d, u"indexOfEndTag", u"Head", 0), 23u);
    // Starting at 13 steps past the <b> at 12, and </b> has a slash after its "<", so the next
    // match is <body> at 30.
    EXPECT_EQ(index(d, u"indexOfTag", u"b", 13), 30u) << "a prefix: B finds BODY";
    EXPECT_EQ(index(d, u"indexOfTag", u"table", 0), absent);
    EXPECT_EQ(index(d, u"indexOfTag", u"html", text.size()), absent) << "nothing left to search";
    // A start equal to the length is accepted and finds nothing; one unit further is an error.
    index(d, u"indexOfTag", u"html", text.size() + 1, XU_ARGERROR);
    index(d, u"indexOfEndTag", u"html", text.size() + 1, XU_ARGERROR);
    cVal r{};
    EXPECT_EQ(call(d, u"indexOfTag", kIndexSig, {O(nullptr), U(0)}, &r), XU_ARGERROR);
    // A null text is an error for the tag search but simply not found for indexOf.
    EXPECT_EQ(call(d, u"indexOf", kIndexSig, {O(nullptr), U(0)}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, absent);
}

TEST_F(WebHtmlDocumentTest, RangeOfTagReachesTheClosingBracket)
{
    XUScriptObject *d = doc(u"<p class=a>x<P id=b>y<p");
    ASSERT_NE(d, nullptr);
    XUScriptRange *r = range(d, u"p", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->notFound, FALSE);
    EXPECT_EQ(r->position, 0u);
    // The length stops before the ">": "<p class=a" is 10 units, and the bracket itself sits at
    // position + length.
    EXPECT_EQ(r->length, 10u);
    r = range(d, u"p", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->position, 12u);
    EXPECT_EQ(r->length, 7u);
    // 13 is one past the "<" of the second tag at 12, so the search moves on to 21.
    r = range(d, u"p", 13);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->position, 21u);
    EXPECT_EQ(r->length, 2u) << "no '>': up to the end";
    r = range(d, u"div", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->notFound, TRUE);
    // Position 0 is also where a real match can lie, so callers must look at notFound first.
    EXPECT_EQ(r->position, 0u);
    EXPECT_EQ(r->length, 0u);
}

TEST_F(WebHtmlDocumentTest, InsertKeepsBothCopiesInStep)
{
    XUScriptObject *d = doc(u"<head></head>");
    ASSERT_NE(d, nullptr);
    const char16_t *sig = u"(lxuscript.lang.String;u)v";
    EXPECT_EQ(call(d, u"insert", sig, {O(string(u"<title>a</title>")), U(6)}),
              XU_OK);
    EXPECT_EQ(xusctest::narrow(html(d)), "<head><title>a</title></head>");
    expectInStep(d);
    EXPECT_EQ(call(d, u"insert", sig, {O(string(u"x")), U(1000)}), XU_ARGERROR) << "past the end";
    EXPECT_EQ(xusctest::narrow(html(d)), "<head><title>a</title></head>");

    const char16_t *rangeSig = u"(lxuscript.lang.String;lxuscript.lang.Range;ub)v";
    XUScriptRange *title = range(d, u"title", 0);
    ASSERT_NE(title, nullptr);
    auto *r = reinterpret_cast<XUScriptObject *>(title);
    // TRUE counts the offset from the range's end. The range is position 6, length 6, so offset 1
    // steps over the ">" and inserts at 13.
    EXPECT_EQ(call(d, u"insert", rangeSig, {O(string(u"!")), O(r), U(1), B(TRUE)}), XU_OK);
    EXPECT_EQ(xusctest::narrow(html(d)), "<head><title>!a</title></head>");
    // FALSE counts from the range's start, so the text goes in at 6. The range is still right
    // because the "!" went in behind it.
    EXPECT_EQ(call(d, u"insert", rangeSig, {O(string(u"<meta>")), O(r), U(0), B(FALSE)}), XU_OK);
    EXPECT_EQ(xusctest::narrow(html(d)), "<head><meta><title>!a</title></head>");
    expectInStep(d);
    XUScriptRange *missing = range(d, u"body", 0);
    ASSERT_NE(missing, nullptr);
    // A range that was not found is refused; its position 0 would otherwise look like the start of
    // the text.
    EXPECT_EQ(call(d, u"insert", rangeSig,
                   {O(string(u"z")), O(reinterpret_cast<XUScriptObject *>(missing)), U(0), B(FALSE)}),
              XU_ARGERROR);
    EXPECT_EQ(call(d, u"insert", sig, {O(nullptr), U(0)}), XU_ARGERROR);
}

TEST_F(WebHtmlDocumentTest, SetBaseInsertsAfterHeadThenReplacesTheBase)
{
    XUScriptObject *d = doc(u"<html><Head lang=x><title>t</title></head></html>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(setBase(d, u"http://a.example/"), XU_OK);
    EXPECT_EQ(xusctest::narrow(html(d)),
              "<html><Head lang=x><base href=\"http://a.example/\" >\n<title>t</title></head></html>");
    expectInStep(d);
    EXPECT_EQ(setBase(d, u"http://b.example/x/"), XU_OK);
    /* The replaced element ends at its ">": the line feed after it stays. */
    EXPECT_EQ(xusctest::narrow(html(d)),
              "<html><Head lang=x><base href=\"http://b.example/x/\" >\n\n<title>t</title></head></html>");
    // The base element starts at 19, right after the head tag, so a search from 20 would find just
    // a second one.
    EXPECT_EQ(index(d, u"indexOfTag", u"base", 20), html(d).size() + 1) << "one base element";
    expectInStep(d);
    EXPECT_EQ(call(d, u"setBase", u"(lxuscript.lang.String;)v", {O(nullptr)}), XU_ARGERROR);

    // Without a head tag there is no place for the element; the call succeeds and leaves the text
    // alone.
    XUScriptObject *plain = doc(u"<p>no head here</p>");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(setBase(plain, u"http://a.example/"), XU_OK);
    EXPECT_EQ(xusctest::narrow(html(plain)), "<p>no head here</p>");

    /* A head tag cut off before its ">" must not reach past the text. */
    XUScriptObject *cut = doc(u"<p><head");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(setBase(cut, u"http://a.example/"), XU_ARGERROR);
    EXPECT_EQ(xusctest::narrow(html(cut)), "<p><head");
    XUScriptObject *cutBase = doc(u"<head><base href=x");
    ASSERT_NE(cutBase, nullptr);
    EXPECT_EQ(setBase(cutBase, u"y"), XU_ARGERROR);
    EXPECT_EQ(xusctest::narrow(html(cutBase)), "<head><base href=x");
}

TEST_F(WebHtmlDocumentTest, DataRoundTripsThroughTheEncoding)
{
    XUScriptObject *d = doc(u"<p>caf\u00e9</p>", kUtf8);
    ASSERT_NE(d, nullptr);
    cVal r{};
    ASSERT_EQ(call(d, u"data", u"()lxuscript.lang.Data;", {}, &r), XU_OK);
    auto *data = reinterpret_cast<XUScriptData *>(r.objectValue);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(data->data), data->length), "<p>caf\xc3\xa9</p>");

    XUStatus status = XU_OK;
    cVal args[2] = {r, U(kUtf8)};
    XUScriptObject *copy =
        newObject(context, &htmlDocumentClass, args, 2, u"(lxuscript.lang.Data;u)v", TRUE, &status);
    ASSERT_EQ(status, XU_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(html(copy), u"<p>caf\u00e9</p>");
    // The upper-case copy covers letters beyond ASCII too.
    EXPECT_EQ(upperHtml(copy), u"<P>CAF\u00c9</P>");

    cVal bad[2] = {O(nullptr), U(kUtf8)};
    EXPECT_EQ(newObject(context, &htmlDocumentClass, bad, 2, u"(lxuscript.lang.Data;u)v", TRUE, &status),
              nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
    // Cleared so that the second check cannot pass on the status the first constructor left
    // behind.
    status = XU_OK;
    EXPECT_EQ(newObject(context, &htmlDocumentClass, bad, 2, kFromString, TRUE, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
}

class WebTemplateTest : public xusctest::InterpDirectTest {};

TEST_F(WebTemplateTest, ATemplateLoadsThePackageAndSetsTheBase)
{
    xusctest::RunResult r = run(
        u"<% package xuscript.web %>"
        u"<% declare HTMLDocument d %>"
        u"<% new d=HTMLDocument(\"<html><HEAD></HEAD><body>x</body></html>\", 25U) %>"
        u"<% uint at = d.indexOfEndTag(\"head\", 0U) %><% call d.insert(\"<title>t</title>\", at) %>"
        u"<% call d.setBase(\"http://a.example/\") %>"
        u"<% call d.setBase(\"http://b.example/\") %>"
        u"<% uint base = d.indexOfTag(\"base\", 0U) %><% uint title = d.indexOfTag(\"title\", 0U) %>"
        u"<% uint b = d.indexOf(\"http://b.example/\", 0U) %><% uint a = d.indexOf(\"http://a\", 0U) %>"
        u"<% = base %> <% = title %> <% = b %> <% = a %>");
    EXPECT_EQ(r.parseStatus, XU_OK);
    EXPECT_EQ(r.status, XU_OK) << xusctest::narrow(r.errorTag);
    /* <html><HEAD> is 12 units, the base element 33 and the line feed the
     * replaced one left 1; the text grew from 40 by 16 + 34 units. */
    EXPECT_EQ(xusctest::narrow(r.output), "12 46 24 91");
}

} // namespace

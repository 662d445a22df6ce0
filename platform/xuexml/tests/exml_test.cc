/*
 * exml_test.cc - the "xuexml" tokenizer through the loaded extension: the
 * events a handler record sees, chunked input, the three input encodings,
 * failures with their place, and documents that must be refused.
 */
#include <string>

#include "xuexml.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

/* A handler record that writes each event as a line of a log. */
struct Recorder {
    // Must stay the first member: the callbacks receive a pointer to h, and rec casts it back to
    // the Recorder.
    XmlEventHandlers h{};
    std::string log;
    XUStatus failOn = XU_OK; /* returned by startElement when set */
};

// Handlers get lengths in bytes, while the string constructor wants units, hence the division by
// two.
std::string narrow(const XUChar *t, uint32_t bytes)
{
    return xutest::narrow(std::u16string(t, bytes / 2));
}
Recorder *rec(XmlEventHandlers *h) { return reinterpret_cast<Recorder *>(h); }

XUStatus onText(XmlEventHandlers *h, const XUChar *t, uint32_t b)
{
    rec(h)->log += "T[" + narrow(t, b) + "]";
    return XU_OK;
}
XUStatus onStartDoc(XmlEventHandlers *h, const XUChar *t, uint32_t b)
{
    rec(h)->log += "D[" + narrow(t, b) + "]";
    return XU_OK;
}
XUStatus onEndDoc(XmlEventHandlers *h)
{
    rec(h)->log += "/D";
    return XU_OK;
}
XUStatus onEnd(XmlEventHandlers *h)
{
    rec(h)->log += "/E";
    return XU_OK;
}
XUStatus onStart(XmlEventHandlers *h, void *, void *, void *, void *, const XUChar *name,
                 uint32_t nameBytes, XUBoolean empty, void *, void *, uint32_t count,
                 XmlAttribute **attrs)
{
    Recorder *r = rec(h);
    r->log += "E[" + narrow(name, nameBytes);
    // Attributes arrive as an array of pointers, each with its own name and value lengths; the log
    // keeps their order.
    for (uint32_t i = 0; i < count; ++i)
        r->log += " " + narrow(attrs[i]->name, attrs[i]->nameBytes) + "=" +
                  narrow(attrs[i]->value, attrs[i]->valueBytes);
    // An empty element is marked "/]" in the log. The expected logs show no "/E" after it, so this
    // flag is its only sign of closing.
    r->log += empty ? "/]" : "]";
    // The event is already in the log when the status goes back, so a failing start handler still
    // leaves its own line.
    return r->failOn;
}

class ExmlTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // The length counts the units of the name: "xuexml" has 6.
        ext = h->xuExtensionLoad(h, u"xuexml", 6, nullptr);
        ASSERT_NE(ext, nullptr);
        r.h.characterData = onText;
        r.h.startDocument = onStartDoc;
        r.h.endDocument = onEndDoc;
        r.h.endElement = onEnd;
        r.h.startElement = onStart;
    }
    void TearDown() override
    {
        // SetUp may have stopped before ext was set, and TearDown still runs then. The extension
        // goes before the base fixture, through whose handle it was loaded.
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }
    XmlParser *create(uint32_t a, uint32_t b)
    {
        // The two arguments are the encodings given to the parser; the tests use 20 for UTF-8
        // bytes, 25 for XUChar input and 0 where the document declares its own. The parser
        // outlives this local record.
        XmlParserConfig c{a, b, 25, u"/", 1, 0x20000000, nullptr, nullptr, &r.h, nullptr};
        return xmlCreateParser(ext, &c, nullptr, "xml");
    }
    /* UTF-8 input in chunks of `chunk` bytes; the status of the last call */
    XUStatus run(const std::string &text, size_t chunk = 0, int final = 1)
    {
        XmlParser *p = create(20, 20);
        // ASSERT_NE cannot be used here, because it returns without a value and this function must
        // return a status.
        EXPECT_NE(p, nullptr);
        XUStatus st = XU_OK;
        if (chunk == 0)
            st = xmlParse(ext, p, text.data(), text.size(), final);
        else
            for (size_t i = 0; i < text.size() && st == XU_OK; i += chunk) {
                size_t n = std::min(chunk, text.size() - i);
                // Only the last piece may announce the end. With 5 bytes in chunks of 2, the last
                // call has i = 4 and n = 1, and 4 + 1 equals the size.
                st = xmlParse(ext, p, text.data() + i, n, final && i + n == text.size());
            }
        // The place must be read before the parser is destroyed.
        line = xmlErrorLine(ext, p);
        column = xmlErrorColumn(ext, p);
        xmlDestroyParser(ext, p);
        return st;
    }
    XUExtensionh ext = nullptr;
    // One record serves the whole test, so a test that runs several documents has to clear the log
    // to compare them.
    Recorder r;
    uint64_t line = 0, column = 0;
};

TEST_F(ExmlTest, ReportsElementsAttributesTextAndEmptyElementsOnce)
{
    // Both "<b/>" and "<c></c>" are expected as one empty element without an end event, and
    // "u&amp;v" as a single text event.
    ASSERT_EQ(run("<?xml version=\"1.0\"?><a x=\"1\" y='&lt;2'><b/>t<c></c>u&amp;v<d>w</d></a>"),
              XU_OK);
    EXPECT_EQ(r.log, "D[1.0]E[a x=1 y=<2]E[b/]T[t]E[c/]T[u&v]E[d]T[w]/E/E/D");
}

TEST_F(ExmlTest, ChunksOfAnySizeGiveTheSameEvents)
{
    // The two bytes of the last text are one character, which a chunk size of 1 splits between
    // calls; it must still arrive whole. The log shows it by its decimal code, 233.
    const std::string doc = "<r><item id=\"1\">one</item><item id=\"2\"/>\n<x>\xc3\xa9</x></r>";
    ASSERT_EQ(run(doc), XU_OK);
    const std::string whole = r.log;
    EXPECT_EQ(whole, "D[]E[r]E[item id=1]T[one]/EE[item id=2/]T[\n]E[x]T[\\u233]/E/E/D");
    for (size_t chunk : {1, 2, 3, 7, 10}) {
        r.log.clear();
        EXPECT_EQ(run(doc, chunk), XU_OK) << chunk;
        EXPECT_EQ(r.log, whole) << chunk;
    }
}

TEST_F(ExmlTest, XUCharInputIsCountedInUnits)
{
    const std::u16string doc = u"<a k=\"\u00e9\">\u4e2d</a>";
    XmlParser *p = create(25, 25);
    ASSERT_NE(p, nullptr);
    // The size passed is in units: this document has 14 units, which take 28 bytes.
    EXPECT_EQ(xmlParse(ext, p, doc.data(), doc.size(), 1), XU_OK);
    xmlDestroyParser(ext, p);
    EXPECT_EQ(r.log, "D[]E[a k=\\u233]T[\\u20013]/E/D");
}

TEST_F(ExmlTest, FileBytesFollowTheirDeclaration)
{
    /* Latin-1 bytes, declared so */
    const std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>";
    XmlParser *p = create(0, 0);
    ASSERT_NE(p, nullptr);
    // The byte 0xE9 before "<" is not valid UTF-8, so success shows that the declaration was
    // followed. The end is not announced, yet the end of the document is expected once the root
    // element closes.
    EXPECT_EQ(xmlParse(ext, p, doc.data(), doc.size(), 0), XU_OK);
    xmlDestroyParser(ext, p);
    EXPECT_EQ(r.log, "D[1.0]E[a]T[\\u233]/E/D");
}

TEST_F(ExmlTest, MalformedInputFailsWithItsPlace)
{
    // Columns count from 1. In the first document the second line has two blanks, "<b>" in columns
    // 3 to 5 and "</" in 6 and 7, so 8 is the wrong name "c". For cut-off input the place is just
    // behind the last character: 6 characters give column 7.
    struct Case {
        const char *doc;
        XUStatus status;
        uint64_t line, column;
    } cases[] = {
        {"<a>\n  <b></c></a>", XU_BADINPUT, 2, 8},
        {"<a x=1/>", XU_BADINPUT, 1, 6},
        {"<a></a><b/>", XU_BADINPUT, 1, 8},
        {"<a><b>", XU_TRUNCINPUT, 1, 7},
        {"", XU_TRUNCINPUT, 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.doc), c.status) << c.doc;
        EXPECT_EQ(line, c.line) << c.doc;
        EXPECT_EQ(column, c.column) << c.doc;
    }
    /* without the end announced, an unfinished document is still pending */
    EXPECT_EQ(run("<a><b>", 0, 0), XU_OK);
    // Without an error the line reads 0, which no real place uses.
    EXPECT_EQ(line, 0u);
}

TEST_F(ExmlTest, AFailingHandlerStopsTheParseAndItsStatusStays)
{
    r.failOn = XU_NOMEM;
    XmlParser *p = create(20, 20);
    ASSERT_NE(p, nullptr);
    const std::string doc = "<a><b/></a>";
    EXPECT_EQ(xmlParse(ext, p, doc.data(), 3, 0), XU_OK); /* start tag still pending */
    // The next bytes show that "a" has content, so its start is reported only now and the
    // handler's status ends the call.
    EXPECT_EQ(xmlParse(ext, p, doc.data() + 3, doc.size() - 3, 0), XU_NOMEM);
    // Even a call without data returns the earlier status, and the log below shows that no event
    // follows the failure.
    EXPECT_EQ(xmlParse(ext, p, "", 0, 1), XU_NOMEM);
    xmlDestroyParser(ext, p);
    EXPECT_EQ(r.log, "D[]E[a]");
}

TEST_F(ExmlTest, EntityDeclarationsAreRefused)
{
    /* each level ten references to the one below */
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 30; ++i) {
        std::string refs;
        for (int k = 0; k < 10; ++k)
            refs += "&l" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + refs + "\">";
    }
    laughs += "]><l>&l29;</l>";
    // Expanding "l29" in full would give 10 to the power of 29 copies of "ha", so the test can end
    // only if the declarations are refused and not expanded.
    EXPECT_EQ(run(laughs), XU_NOTSUPPORTED);
    EXPECT_EQ(r.log.find("T["), std::string::npos);

    // Cleared so that the search below sees only the events of the second document.
    r.log.clear();
    EXPECT_EQ(run("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"),
              XU_NOTSUPPORTED);
    EXPECT_EQ(r.log.find("T["), std::string::npos);
    /* an undeclared reference is simply not well-formed */
    EXPECT_EQ(run("<a>&e;</a>"), XU_BADINPUT);
}

TEST_F(ExmlTest, BadArgumentsAreRefused)
{
    EXPECT_EQ(xmlCreateParser(ext, nullptr, nullptr, "xml"), nullptr);
    // The same values as in create, except that the ninth, the handler record, is null.
    XmlParserConfig c{20, 20, 25, u"/", 1, 0x20000000, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(xmlCreateParser(ext, &c, nullptr, "xml"), nullptr);
    XmlParser *p = create(20, 20);
    ASSERT_NE(p, nullptr);
    // Null data is an error here because the length is 3.
    EXPECT_EQ(xmlParse(ext, p, nullptr, 3, 0), XU_ARGERROR);
    xmlDestroyParser(ext, p);
}

} // namespace

/*
 * document_test.cc - the document form of the loaded "xuejson" extension:
 * reads by path (members, items, dotted member names, kinds of values),
 * documents fed in pieces, and what bad text and bad paths give.
 */
#include <string>

#include "xuejson.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

// Holds one extension, one parser and the root of its document. Tests go through the extension's
// slots, so they see only what a caller would.
class JsonDocumentTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = static_cast<XUJsonExt *>(h->xuExtensionLoad(h, u"xuejson", 7, nullptr));
        ASSERT_NE(ext, nullptr);
    }
    // Takes things down in reverse order of creation: parser, extension, kernel. The null checks
    // are needed because TearDown also runs when an assertion in SetUp fails.
    void TearDown() override
    {
        if (parser != nullptr)
            jsonDocParserDestroy(parser);
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }

    // Each call replaces the parser, since one parser takes one document. That frees the old tree,
    // so pointers from earlier reads must not be used afterwards.
    XUStatus parse(const std::string &text, uint32_t flags = JSON_OPT_COMMENTS)
    {
        if (parser != nullptr)
            jsonDocParserDestroy(parser);
        parser = ext->jsonDocParserCreate(ext, 20, flags, nullptr);
        // Cleared so that a failed parse is seen as a null root rather than as a pointer into the
        // freed tree.
        root = nullptr;
        return ext->jsonDocFeed(parser, text.data(), text.size(), TRUE, &root);
    }

    /* The text at path, or "!<status>". */
    std::string get(const char16_t *path)
    {
        const XUChar *t = nullptr;
        size_t n = 0;
        XUStatus st = ext->jsonDocGetText(parser, root, path, &t, &n);
        if (st != XU_OK)
            return "!" + std::to_string(st);
        // The unit count leaves out the terminator, so t[n] must be the NUL after the text.
        EXPECT_EQ(t[n], 0) << "terminated";
        return xutest::utf8(std::u16string(t, n));
    }

    XUJsonExt *ext = nullptr;
    XUJsonDocParser *parser = nullptr;
    XUJsonValue *root = nullptr;
};

// Gives the same form as get() does for a failure, so one table can hold both texts and statuses.
std::string failed(XUStatus st) { return "!" + std::to_string(st); }

// One document serves every case. Its data object holds both "job.yaml" and "job" with a member
// "yaml", so "$.data.job.yaml" could mean either.
TEST_F(JsonDocumentTest, PathsReadMembersItemsAndDottedNames)
{
    ASSERT_EQ(parse(R"({"apiVersion": "batch/v1", // a comment
        "metadata": {"name": "j1", "labels": {"a.b/c": "x"}},
        "status": {"active": 2, "startTime": null, "ratio": 0.5, "ok": true},
        "data": {"job.yaml": "kind: Job", "job": {"yaml": "nested"}, "k": "caf\u00e9 \ud83d\ude00"},
        "items": [{"name": "first"}, {"name": "second"}]})"),
              XU_OK);
    ASSERT_NE(root, nullptr);
    struct Case {
        const char16_t *path;
        std::string want;
    } cases[] = {
        {u"$.apiVersion", "batch/v1"},
        {u"$.metadata.name", "j1"},
        {u"$.metadata.labels.a.b/c", "x"},
        {u"$.data.job.yaml", "kind: Job"}, /* the longest member name wins */
        {u"$.data.k", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {u"$.items[1].name", "second"},
        {u"$.status.active", "2"},
        {u"$.status.ratio", "0.5"},
        {u"$.status.ok", "true"},
        {u"$.status.startTime", failed(XU_NOTFOUND)}, /* null reads as absent */
        {u"$.status.completionTime", failed(XU_NOTFOUND)},
        {u"$.items[2].name", failed(XU_NOTFOUND)},
        {u"$.apiVersion.x", failed(XU_NOTFOUND)},
        {u"$.metadata", failed(JSON_ERR_TYPE)},
        {u"$.items", failed(JSON_ERR_TYPE)},
        {u"metadata", failed(XU_ARGERROR)},
        {u"$..name", failed(XU_ARGERROR)},
        {u"$.items[x]", failed(XU_ARGERROR)},
        {u"$.items[1", failed(XU_ARGERROR)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get(c.path), c.want) << xutest::narrow(std::u16string(c.path));
    // Starts at a value that is not in the document, so the 2 below must come from the read; the
    // two failing reads then have to leave that 2 alone.
    int64_t n = -1;
    EXPECT_EQ(ext->jsonDocGetInteger(parser, root, u"$.status.active", &n), XU_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ext->jsonDocGetInteger(parser, root, u"$.status.ratio", &n), JSON_ERR_TYPE);
    EXPECT_EQ(ext->jsonDocGetInteger(parser, root, u"$.status.succeeded", &n), XU_NOTFOUND);
    EXPECT_EQ(n, 2) << "untouched on failure";
}

// The text is 40 bytes, fed as five pieces of 7 and one of 5. The cuts split the number three
// times and fall between the a and the escaped quote of the string.
TEST_F(JsonDocumentTest, PiecesBadTextAndOneDocumentPerParser)
{
    parser = ext->jsonDocParserCreate(ext, 20, 0, nullptr);
    const std::string text = R"({"n": -9223372036854775808, "s": "a\"b"})";
    for (size_t i = 0; i < text.size(); i += 7) {
        bool last = i + 7 >= text.size();
        EXPECT_EQ(ext->jsonDocFeed(parser, text.data() + i, last ? text.size() - i : 7,
                                   last ? TRUE : FALSE, &root),
                  XU_OK);
        // The root appears only with the last piece; until then the feed leaves it null.
        EXPECT_EQ(root != nullptr, last);
    }
    int64_t n = 0;
    EXPECT_EQ(ext->jsonDocGetInteger(parser, root, u"$.n", &n), XU_OK);
    // The lowest 64-bit value, whose magnitude has no positive int64_t counterpart.
    EXPECT_EQ(n, INT64_MIN);
    EXPECT_EQ(get(u"$.s"), "a\"b");
    // The parser is used up after its last piece, even for text that is valid by itself.
    EXPECT_EQ(ext->jsonDocFeed(parser, "{}", 2, TRUE, &root), XU_ARGERROR);

    EXPECT_EQ(parse("\"scalar\""), XU_OK);
    // A document may be a bare scalar, which "$" reads without any step.
    EXPECT_EQ(get(u"$"), "scalar");
    EXPECT_EQ(parse("{} {}"), JSON_ERR_SYNTAX);
    EXPECT_EQ(root, nullptr);
    // Flags of 0 replace the helper's default of JSON_OPT_COMMENTS, so the slash is a syntax error
    // here.
    EXPECT_EQ(parse("{\"a\": 1 // no comments\n}", 0), JSON_ERR_SYNTAX);
    EXPECT_EQ(parse("{\"a\": [1, 2"), JSON_ERR_TRUNCATED);
    EXPECT_EQ(parse(""), JSON_ERR_TRUNCATED);
    // An encoding other than 20 gives no parser at all, so there is nothing to destroy.
    EXPECT_EQ(ext->jsonDocParserCreate(ext, 25, 0, nullptr), nullptr);
}

} // namespace

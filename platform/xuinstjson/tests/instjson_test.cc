/*
 * instjson_test.cc - the JSON stand-ins together: text read into instance
 * values by "xuinstjson", and documents of "xucjson" written back, in
 * insertion order.
 */
#include <cstring>

#include "xuarray.h"
#include "xucjson.h"
#include "xudictionary.h"
#include "xuejson.h"
#include "xuinstanceext.h"
#include "xuinstjson.h"
#include "xustring.h"
#include "xutest.h"

namespace {

// Runs JSON text through the reader and the writer and compares the result with the exact text
// expected. parse turns text into values in the fixture's pool, and write puts a value into a
// fresh document under the member "v" and returns the serialized bytes. One test covers types,
// escapes and failing input, the other the order of members and the lifetime of a dictionary given
// to a document.
class JsonValues : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        reader = static_cast<XUInstJsonExt *>(xuExtensionLoad(h, u"xuinstjson", 10, nullptr));
        writer = static_cast<XUCJsonExt *>(xuExtensionLoad(h, u"xucjson", 7, nullptr));
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(writer, nullptr);
        XUPoolCreateParms parms{};
        pool = xuPoolCreate(h, &parms, nullptr, "json values");
    }
    void TearDown() override
    {
        pool->poolDestroy(pool);
        xuObjectDestroy(reader);
        xuObjectDestroy(writer);
        KernelTest::TearDown();
    }
    // The numbers after the size are fixed here, and instjsonParse ignores them. The caller owns
    // one reference to the value on success.
    XUStatus parse(const std::string &text, void **value)
    {
        return reader->instjsonParse(reader, pool, text.data(), text.size(), 1, 0, 0, 1, 1, 0,
                                     value, nullptr, nullptr);
    }
    /* A value written back as the body of a one-member document. */
    std::string write(void *value)
    {
        XUCJsonCreateParms parms{};
        XUCJsonDoc *doc = nullptr;
        EXPECT_EQ(writer->cjsonCreate(writer, &parms, &doc), XU_OK);
        EXPECT_EQ(doc->cjsonSetValue(doc, u"v", 1, value), XU_OK);
        XUString *text = nullptr;
        std::string out;
        // If serializing fails, the empty string is returned and the caller's comparison fails.
        if (doc->cjsonSerialize(doc, pool, 20, &text) == XU_OK) {
            // With encoding 20 the result holds UTF-8 bytes and len counts bytes, hence the cast.
            out.assign(reinterpret_cast<char *>(text->stg), text->len);
            xuInstanceRelease(text);
        }
        xuObjectDestroy(doc);
        return out;
    }

    XUInstJsonExt *reader = nullptr;
    XUCJsonExt *writer = nullptr;
    XUPoolh pool = nullptr;
};

TEST_F(JsonValues, ReadTypesAndWriteThemBack)
{
    // The integers sit at the edges of the type choice: -2147483648 is the lowest value that fits
    // in 32 bits, while 4294967301 is 2^32 + 5 and would shrink to 5 if cut to 32 bits. The last
    // row repeats "b": the later value 2 wins but keeps the first one's place before "a".
    const struct {
        const char *text;
        const char *type; /* of the array's element */
        const char *written;
    } rows[] = {
        {"[8443]", XU_TYPE_INT32, "{\"v\":[8443]}"},
        {"[-2147483648]", XU_TYPE_INT32, "{\"v\":[-2147483648]}"},
        {"[4294967301]", XU_TYPE_INT64, "{\"v\":[4294967301]}"},
        {"[1.5]", XU_TYPE_DOUBLE, "{\"v\":[1.5]}"},
        {"[true]", XU_TYPE_BOOLEAN, "{\"v\":[true]}"},
        {"[null]", XU_TYPE_NULL, "{\"v\":[null]}"},
        {"[\"h\\u00e9\\n\\\"\"]", XU_TYPE_STRING, "{\"v\":[\"h\xC3\xA9\\n\\\"\"]}"},
        {"[{\"b\":1,\"a\":[],\"b\":2}]", XU_TYPE_DICTIONARY, "{\"v\":[{\"b\":2,\"a\":[]}]}"},
    };
    for (const auto &row : rows) {
        void *value = nullptr;
        ASSERT_EQ(parse(row.text, &value), XU_OK) << row.text;
        ASSERT_TRUE(xuInstanceIsA(value, XU_TYPE_ARRAY));
        auto *a = static_cast<XUArray *>(value);
        ASSERT_EQ(a->count, 1u);
        EXPECT_TRUE(xuInstanceIsA(a->elements[0], row.type)) << row.text;
        EXPECT_EQ(write(value), row.written) << row.text;
        xuInstanceRelease(value);
    }
    // A marker that is no real address: the failing parses must leave the caller's pointer as it
    // was.
    void *value = reinterpret_cast<void *>(1);
    EXPECT_EQ(parse("[1,", &value), JSON_ERR_TRUNCATED);
    EXPECT_EQ(parse("[1] [2]", &value), JSON_ERR_SYNTAX);
    EXPECT_EQ(parse("", &value), JSON_ERR_TRUNCATED);
    EXPECT_EQ(value, reinterpret_cast<void *>(1));
}

TEST_F(JsonValues, DocumentsKeepInsertionOrder)
{
    void *dict = nullptr;
    ASSERT_EQ(parse("{\"z\":1,\"a\":\"x\"}", &dict), XU_OK);
    XUCJsonCreateParms parms{};
    parms.initialDict = dict;
    XUCJsonDoc *doc = nullptr;
    ASSERT_EQ(writer->cjsonCreate(writer, &parms, &doc), XU_OK);
    // Dropped before the document is used further, so "z" and "a" in the output show that the
    // document does not depend on the caller's reference.
    xuInstanceRelease(dict); /* the document holds what it needs */
    // The control character U+0001 may not stand raw in JSON, so it has to come back as an escape.
    ASSERT_EQ(doc->cjsonSetText(doc, u"m", 1, u"t\u0001", 2), XU_OK);
    XUString *text = nullptr;
    ASSERT_EQ(doc->cjsonSerialize(doc, pool, 20, &text), XU_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text->stg), text->len),
              "{\"z\":1,\"a\":\"x\",\"m\":\"t\\u0001\"}");
    xuInstanceRelease(text);
    // The same document serialized with 20 just before, so the refusal is due to the encoding.
    EXPECT_EQ(doc->cjsonSerialize(doc, pool, 25, &text), XU_ARGERROR);
    xuObjectDestroy(doc);
}

} // namespace

/*
 * json_standins_test.cc - the JSON stand-ins "xuinstjson" and "xucjson"
 * with the standard library's allocations failing one after the other: a
 * parse or a serialisation answers XU_NOMEM and hands nothing out, and the
 * pool it worked in is left as it was.
 */
#include "xucjson.h"
#include "xuinstjson.h"
#include "xunomem.h"
#include "xustring.h"
#include "xutest.h"

#include <string>

namespace {

using xutest::eachAllocationFails;

/* Release through the value's own slot, as a holder does. */
void drop(void *value) { static_cast<XUInstanceHdr *>(value)->release(value); }

// Fixture that loads the parser and the serialiser and gives each test a fresh pool. The pool's
// container count serves as the leak measure, so a test has to drop every value it received before
// it expects zero. Teardown destroys the pool first, then the two extensions, and the kernel they
// were loaded from last.
class NoMemJsonTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        xutest::KernelTest::SetUp();
        reader = static_cast<XUInstJsonExt *>(xuExtensionLoad(h, u"xuinstjson", 10, nullptr));
        writer = static_cast<XUCJsonExt *>(xuExtensionLoad(h, u"xucjson", 7, nullptr));
        ASSERT_TRUE(reader != nullptr && writer != nullptr);
        XUPoolCreateParms parms{};
        pool = xuPoolCreate(h, &parms, nullptr, "nomem json");
    }
    void TearDown() override
    {
        pool->poolDestroy(pool);
        xuObjectDestroy(reader);
        xuObjectDestroy(writer);
        xutest::KernelTest::TearDown();
    }
    size_t blocks()
    {
        XU_POOL_INFO_S info{};
        pool->poolGetInfo(pool, &info);
        return info.containers;
    }

    XUInstJsonExt *reader = nullptr;
    XUCJsonExt *writer = nullptr;
    XUPoolh pool = nullptr;
};

TEST_F(NoMemJsonTest, ParseAndSerialize)
{
    // The sample mixes text, an array, null, a boolean, a fraction and 4294967301, which is 2^32 +
    // 5 and so does not fit in 32 bits.
    const std::string text = R"([{"ServiceID":"web1","ServicePort":8443,"ServiceTags":["ssl"],)"
                             R"("Value":null,"Big":4294967301,"Ok":true,"X":1.5}])";
    XUStatus st = XU_OK;
    void *value = nullptr;
    long failures = eachAllocationFails(
        [&] {
            value = nullptr;
            st = reader->instjsonParse(reader, pool, text.data(), text.size(), 1, 0, 0, 1, 1, 0,
                                       &value, nullptr, nullptr);
            // The complete run drops its value too, so the pool is empty again before the next
            // step.
            if (st == XU_OK)
                drop(value);
        },
        [&](long n) {
            EXPECT_EQ(st, XU_NOMEM) << n;
            EXPECT_EQ(value, nullptr) << n;
            EXPECT_EQ(blocks(), 0u) << n;
        });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(st, XU_OK);

    // Parsed once more with no refusals, because every serialising attempt below reads this one
    // value.
    ASSERT_EQ(reader->instjsonParse(reader, pool, text.data(), text.size(), 1, 0, 0, 1, 1, 0,
                                    &value, nullptr, nullptr),
              XU_OK);
    XUString *out = nullptr;
    failures = eachAllocationFails(
        [&] {
            out = nullptr;
            XUCJsonCreateParms parms{};
            XUCJsonDoc *doc = nullptr;
            st = writer->cjsonCreate(writer, &parms, &doc);
            // Each step runs only if the one before succeeded, so st keeps the first failure.
            if (st == XU_OK)
                st = doc->cjsonSetValue(doc, u"v", 1, value);
            if (st == XU_OK)
                st = doc->cjsonSerialize(doc, pool, 20, &out);
            // The document goes on success and on failure alike, and before the text is dropped,
            // so the text must outlive the document that made it.
            if (doc != nullptr)
                xuObjectDestroy(doc);
            if (st == XU_OK)
                drop(out);
        },
        [&](long n) {
            EXPECT_EQ(st, XU_NOMEM) << n;
            EXPECT_EQ(out, nullptr) << n;
        });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(st, XU_OK);
    drop(value);
    // Zero after the last drop shows that no attempt left a container behind in the pool.
    EXPECT_EQ(blocks(), 0u);
}

} // namespace

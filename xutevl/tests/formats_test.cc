/*
 * Formats and message texts inside the interpreter: binding format
 * specifications, formats made from a name and numbers, the timestamp, the
 * message formatters, and the server forms of dates and times. These run
 * on a context of the interpreter library linked into the test.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xutest.h"

namespace {

class CoreTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        xuKernel = h;
        capture = xuKernelCaptureJournal(h);
        instance = tevl_instance_create(h, capture);
        ASSERT_NE(instance, nullptr);
        ctx = instance->contextFactory(instance, "core", nullptr, capture);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        if (ctx != nullptr)
            ctx->tevl_context_destroy(ctx);
        if (instance != nullptr)
            instance->header.realDestroy(instance); /* made here, not loaded */
        xuObjectDestroy(capture);
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
    bool posted(XUStatus id) const
    {
        for (size_t i = 0, n = xuKernelCapturedCount(capture); i < n; ++i)
            if (xuKernelCaptured(capture, i)->id == id)
                return true;
        return false;
    }
    /* The text of v formatted with f, as the print statement makes it. */
    std::string formatted(TevlValue *v, TevlValue *f)
    {
        TevlStrbuf *buf = tevl_strbuf_create(ctx, 256);
        EXPECT_EQ(tevl_value_format(ctx, v, f, buf, 0), XU_OK);
        std::string text(buf->text, buf->length);
        tevl_strbuf_free(ctx, buf);
        return text;
    }
    TevlValue *number(double d)
    {
        TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
        v->type = TEVL_DOUBLE;
        v->payload.d = d;
        return v;
    }

    XUJnlh capture = nullptr;
    TevlInstance *instance = nullptr;
    TevlContext *ctx = nullptr;
};

using FormatsTest = CoreTest;

TEST_F(FormatsTest, BindingIsCachedPerSpellingAndParsesWidthAndDecimals)
{
    TevlValue *a = tevl_format_bind(ctx, "best12.", 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tevl_format_bind(ctx, "best12.", 7), a);
    TevlValue *capitals = tevl_format_bind(ctx, "BEST12.", 7);
    ASSERT_NE(capitals, nullptr);
    EXPECT_NE(capitals, a);

    TevlValue *f = tevl_format_bind(ctx, "12.2", 4); /* an empty name is F */
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(formatted(number(3.14159), f), "        3.14");
    TevlValue *c = tevl_format_bind(ctx, "$char4.", 7);
    ASSERT_NE(c, nullptr);
    TevlValue *s = tevl_value_new(ctx, TEVL_STORE_TEMP);
    s->type = TEVL_STRING;
    s->payload.text = tevl_text_dup(ctx, "abcdef", 6);
    s->length = 6;
    EXPECT_EQ(formatted(s, c), "abcd");

    for (const char *bad : {"best12", "best.x", "be-st12.", "nosuch12."})
        EXPECT_EQ(tevl_format_bind(ctx, bad, strlen(bad)), nullptr) << bad;
    EXPECT_EQ(tevl_format_bind(ctx, "best99.", 7), nullptr);
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0fd)));
}

TEST_F(FormatsTest, FmtvarBuildsTheSpecificationAndFormats)
{
    struct Case {
        const char *name;
        int64_t width, decimals;
        const char *spec;
    } cases[] = {{"DATE", 9, 0, "DATE9."}, {"DATE", 0, 0, "DATE."}, {"F", 8, 3, "F8.3"},
                 {"best", 0, 0, "best."}};
    for (const Case &c : cases) {
        TevlValue *r = tevl_value_new(ctx, TEVL_STORE_TEMP);
        ASSERT_EQ(tevl_fmtvar(ctx, c.name, c.width, c.decimals, r), XU_OK) << c.spec;
        EXPECT_EQ(r->type, static_cast<uint32_t>(TEVL_STRING));
        EXPECT_STREQ(r->payload.text, c.spec);
        EXPECT_TRUE(tevl_is_bound_format(r)) << c.spec;
        tevl_value_release(ctx, r, 0);
    }
    TevlValue *r = tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_fmtvar(ctx, "F", 8, 3, r), XU_OK);
    EXPECT_EQ(formatted(number(2.5), r), "   2.500");
    tevl_value_release(ctx, r, 0);

    r = tevl_value_new(ctx, TEVL_STORE_TEMP);
    EXPECT_EQ(tevl_fmtvar(ctx, "nosuch", 3, 0, r), static_cast<XUStatus>(0x8afff0f9));
    EXPECT_EQ(tevl_fmtvar(ctx, "best", 99, 0, r), static_cast<XUStatus>(0x8afff0f9));
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0fd)));
    tevl_value_release(ctx, r, 0);
}

TEST_F(FormatsTest, TimestampIsTheClockAsDoubleOrFormattedText)
{
    TevlValue *r = tevl_value_new(ctx, TEVL_STORE_TEMP);
    TevlValue *asDouble = number(0);
    const double before = xuClockRead(nullptr);
    ASSERT_EQ(tevl_timestamp(ctx, asDouble, r), XU_OK);
    ASSERT_EQ(r->type, static_cast<uint32_t>(TEVL_DOUBLE));
    EXPECT_NEAR(r->payload.d, before, 5.0);

    TevlValue *text = tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_timestamp(ctx, nullptr, text), XU_OK);
    ASSERT_EQ(text->type, static_cast<uint32_t>(TEVL_STRING));
    EXPECT_EQ(text->length, 19) << text->payload.text; /* DATETIME19. */
    TevlValue *narrow = tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_timestamp(ctx, tevl_format_bind(ctx, "datetime18.", 11), narrow), XU_OK);
    ASSERT_EQ(narrow->type, static_cast<uint32_t>(TEVL_STRING));
    EXPECT_EQ(std::string(narrow->payload.text, 9), std::string(text->payload.text + 1, 9));
    EXPECT_GT(tevl_clock_to_server(), 0);
}

TEST_F(FormatsTest, MessageFormattersFillTheirBuffers)
{
    char out[1024];
    EXPECT_EQ(tevl_format_message_1k(ctx, out, 0, "%hs=%lld", "n", 42LL), XU_OK);
    EXPECT_STREQ(out, "n=42");
    const std::string longText(600, 'x');
    EXPECT_EQ(tevl_format_message_256(ctx, out, 0, "%hs", longText.c_str()), XU_OK);
    EXPECT_EQ(strlen(out), 255u) << "256 bytes with the terminator";
    char *made = tevl_format_message(ctx, "[%5ld] %hs", 7L, "\xC3\xA9t\xC3\xA9");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, "[    7] \xC3\xA9t\xC3\xA9");
    tevl_free(made);
}

TEST(ServerForms, ClampAndMarkMissing)
{
    uint64_t bits = 0xffff000000000000ull | 'A';
    double dotA;
    memcpy(&dotA, &bits, sizeof dotA);
    EXPECT_EQ(tevl_date_to_server(-200000), -138061);
    EXPECT_EQ(tevl_date_to_server(7000000), 6589335);
    EXPECT_EQ(tevl_date_to_server(1.9), 1);
    EXPECT_EQ(tevl_date_to_server(-1.9), -1);
    EXPECT_EQ(tevl_date_to_server(dotA), INT32_MIN);
    EXPECT_EQ(tevl_datetime_to_server(1.5), 1500000);
    EXPECT_EQ(tevl_datetime_to_server(6e11), 569318544000000000LL);
    EXPECT_EQ(tevl_datetime_to_server(-2e10), -11928470400000000LL);
    EXPECT_EQ(tevl_datetime_to_server(dotA), INT64_MIN);
    EXPECT_EQ(tevl_time_to_server(3600), 3600000000LL);
    EXPECT_EQ(tevl_time_to_server(1e12), 581247014400000000LL);
    EXPECT_EQ(tevl_time_to_server(std::nan("")), INT64_MIN);
}

} // namespace

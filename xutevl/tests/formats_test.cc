/*
 * Formats and message texts inside the interpreter: binding format
 * specifications, formats made from a name and numbers, the timestamp, the
 * message formatters, the server forms of dates and times, and the fast
 * "best12." texts of doubles against the formatter's. These run
 * on a context of the interpreter library linked into the test.
 */
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/number_text.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xutest.h"

namespace {

// Each test gets its own interpreter instance and context, both writing to one captured journal,
// so a test can make a call and then ask posted() which messages it left. Teardown runs in the
// reverse order of setup: the context goes before its instance, and the journal outlives both.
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
        // The test framework calls TearDown even when an assertion in SetUp has failed, so either
        // pointer may still be null here.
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
        // The capture is not emptied between calls, so a match tells that the message was posted
        // at some point since SetUp, not by which call.
        for (size_t i = 0, n = xuKernelCapturedCount(capture); i < n; ++i)
            if (xuKernelCaptured(capture, i)->id == id)
                return true;
        return false;
    }
    /* The text of v formatted with f, as the print statement makes it. */
    std::string formatted(TevlValue *v, TevlValue *f)
    {
        // A null f selects the default format for the value's type. The text is copied into a
        // string before the buffer that holds it is freed.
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
    // Equal pointers show that the second bind returned the cached value. The key is the spelling
    // as written, so the capitals below get an entry of their own.
    EXPECT_EQ(tevl_format_bind(ctx, "best12.", 7), a);
    TevlValue *capitals = tevl_format_bind(ctx, "BEST12.", 7);
    ASSERT_NE(capitals, nullptr);
    EXPECT_NE(capitals, a);

    TevlValue *f = tevl_format_bind(ctx, "12.2", 4); /* an empty name is F */
    ASSERT_NE(f, nullptr);
    // The width counts the padding: eight blanks and the four characters of 3.14 make 12.
    EXPECT_EQ(formatted(number(3.14159), f), "        3.14");
    TevlValue *c = tevl_format_bind(ctx, "$char4.", 7);
    ASSERT_NE(c, nullptr);
    TevlValue *s = tevl_value_new(ctx, TEVL_STORE_TEMP);
    s->type = TEVL_STRING;
    s->payload.text = tevl_text_dup(ctx, "abcdef", 6);
    s->length = 6;
    EXPECT_EQ(formatted(s, c), "abcd");

    // In turn: no closing period, a width that is not a number, a hyphen in the name, and a name
    // that no format has.
    for (const char *bad : {"best12", "best.x", "be-st12.", "nosuch12."})
        EXPECT_EQ(tevl_format_bind(ctx, bad, strlen(bad)), nullptr) << bad;
    // The name is known here but the width is out of range, which also gives null. The message
    // looked up next may come from any of the failed binds above.
    EXPECT_EQ(tevl_format_bind(ctx, "best99.", 7), nullptr);
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0fd)));
}

TEST_F(FormatsTest, FmtvarBuildsTheSpecificationAndFormats)
{
    struct Case {
        // A zero width or zero decimals is left out of the text, so DATE with 0 and 0 becomes
        // "DATE.", and the letters keep the case they were given in.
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
        // The result is a string and a bound format at once, which is why it can be handed
        // straight to formatted() further down.
        EXPECT_TRUE(tevl_is_bound_format(r)) << c.spec;
        tevl_value_release(ctx, r, 0);
    }
    TevlValue *r = tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_fmtvar(ctx, "F", 8, 3, r), XU_OK);
    EXPECT_EQ(formatted(number(2.5), r), "   2.500");
    tevl_value_release(ctx, r, 0);

    r = tevl_value_new(ctx, TEVL_STORE_TEMP);
    // The caller gets one status for an unknown name and for a bad width; the posted message
    // carries a different id.
    EXPECT_EQ(tevl_fmtvar(ctx, "nosuch", 3, 0, r), static_cast<XUStatus>(0x8afff0f9));
    EXPECT_EQ(tevl_fmtvar(ctx, "best", 99, 0, r), static_cast<XUStatus>(0x8afff0f9));
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0fd)));
    tevl_value_release(ctx, r, 0);
}

TEST_F(FormatsTest, TimestampIsTheClockAsDoubleOrFormattedText)
{
    TevlValue *r = tevl_value_new(ctx, TEVL_STORE_TEMP);
    // A double in the format position asks for the raw clock value, while null asks for text in
    // the default format.
    TevlValue *asDouble = number(0);
    const double before = xuClockRead(nullptr);
    ASSERT_EQ(tevl_timestamp(ctx, asDouble, r), XU_OK);
    ASSERT_EQ(r->type, static_cast<uint32_t>(TEVL_DOUBLE));
    // The clock is read before the call, so the two readings differ by the time between them; the
    // tolerance of 5 allows for a slow run.
    EXPECT_NEAR(r->payload.d, before, 5.0);

    TevlValue *text = tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_timestamp(ctx, nullptr, text), XU_OK);
    ASSERT_EQ(text->type, static_cast<uint32_t>(TEVL_STRING));
    EXPECT_EQ(text->length, 19) << text->payload.text; /* DATETIME19. */
    TevlValue *narrow = tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_timestamp(ctx, tevl_format_bind(ctx, "datetime18.", 11), narrow), XU_OK);
    ASSERT_EQ(narrow->type, static_cast<uint32_t>(TEVL_STRING));
    // The 19-wide text has one more leading blank than the 18-wide one, so its date starts at
    // index 1. Comparing just the nine characters of the date keeps a second that ticks between
    // the two calls from failing the test.
    EXPECT_EQ(std::string(narrow->payload.text, 9), std::string(text->payload.text + 1, 9));
    EXPECT_GT(tevl_clock_to_server(), 0);
}

TEST_F(FormatsTest, MessageFormattersFillTheirBuffers)
{
    char out[1024];
    EXPECT_EQ(tevl_format_message_1k(ctx, out, 0, "%hs=%lld", "n", 42LL), XU_OK);
    EXPECT_STREQ(out, "n=42");
    const std::string longText(600, 'x');
    // Text that is too long is cut and the call still returns XU_OK: of 600 characters 255 remain,
    // plus the terminator.
    EXPECT_EQ(tevl_format_message_256(ctx, out, 0, "%hs", longText.c_str()), XU_OK);
    EXPECT_EQ(strlen(out), 255u) << "256 bytes with the terminator";
    // This formatter allocates its result, which the caller gives back with tevl_free. The
    // two-byte UTF-8 letters must come through unchanged.
    char *made = tevl_format_message(ctx, "[%5ld] %hs", 7L, "\xC3\xA9t\xC3\xA9");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, "[    7] \xC3\xA9t\xC3\xA9");
    tevl_free(made);
}

/* Doubles the fast "best12." path must write exactly as the formatter does,
 * or leave to it: powers of ten and their neighbours, halves at the last
 * digit that fits, the ends of the covered range, integers of 12 and 13
 * characters, signed zeros, missing values, NaN and infinities, and many
 * random values of every size. */
std::vector<double> trickyDoubles()
{
    std::vector<double> v = {0.0, -0.0, 1, -1, 0.5, -0.5, 1.5, 2.5, -2.5, 0.25, 0.125, 0.0625, 0.05, 0.15,
                             0.35, 1.0 / 3, 2.0 / 3, -1.0 / 3, 0.1 + 0.2, M_PI, -M_E * 1e5, 1234567890.25,
                             -1234567890.25, 123456789.125, 99999999999.5, -9999999999.5, 99999999999.4,
                             999999999999, -99999999999, -999999999999, 1e15 - 1, 1e15 + 2, 1e11 - 0.5,
                             1e11 + 0.5, 0.000999999999, 0.0009995, 0.00099999999999, 0.99999999995,
                             -0.9999999995, 9.99999999995, 9.9999999999, 1.00000000005, 12345.6789012345,
                             DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, std::nan(""), -std::nan(""), INFINITY,
                             -INFINITY};
    for (int k = -20; k <= 20; ++k) {
        // Parsing the decimal text gives the double nearest to the power of ten, so the nextafter
        // neighbours sit directly on either side of it.
        const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
        for (double x : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), p * (1 + 1e-9),
                         p * (1 - 1e-9), p * (1 + 2e-9), p * (1 - 2e-9), p * (1 + 1e-12), p * (1 - 1e-12),
                         p * 5, p * 9.5, p * 0.95})
            v.push_back(x), v.push_back(-x);
    }
    /* a 5 just past the last digit that fits, for every count of whole digits */
    for (int whole = 0; whole <= 12; ++whole)
        for (const char *fill : {"1", "4", "9"}) {
            std::string text = whole == 0 ? "0" : "";
            for (int i = 0; i < whole; ++i)
                text += fill;
            text += ".";
            // Whole and fraction digits add up to 11, or 12 characters with the point. Three whole
            // digits of 4 give 444.44444444, and the tails 5, 49 and 51 then put the value at,
            // just under and just over a half of the last digit.
            for (int i = whole; i < 11; ++i)
                text += fill;
            for (const char *tail : {"5", "49", "51"}) {
                const double x = std::strtod((text + tail).c_str(), nullptr);
                v.push_back(x), v.push_back(-x);
            }
        }
    for (uint64_t code : {0x00ull, 0xa5ull, 0xb0ull, 0xbeull, 0xd2ull, 0x12ull}) {
        // The shift binds before the or, so code 0xa5 gives 0xffffa50000000000. The top bits make
        // each of these a NaN, even with code 0.
        const uint64_t bits = 0xffff000000000000ull | code << 40;
        double missing;
        memcpy(&missing, &bits, sizeof missing);
        v.push_back(missing);
    }
    // The fixed seed repeats the same sequence on each run, so a failing value can be found again.
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> exponent(-8, 17);
    for (int i = 0; i < 20000; ++i) {
        // Drawing the exponent evenly, not the value, spreads the samples over all sizes from 1e-8
        // to 1e17; an even draw of values would hardly produce small ones.
        const double x = std::pow(10.0, exponent(random));
        v.push_back(random() % 2 ? x : -x);
    }
    /* short decimals, whose last digits the rounding decides */
    for (int i = 0; i < 20000; ++i) {
        // At most 12 digits, with the point then moved left by 0 to 14 places: 123456789012 over
        // 10 to the third is 123456789.012.
        const int64_t n = int64_t(random() % 1000000000000ull);
        const double x = double(n) / std::pow(10.0, int(random() % 15)) + (random() % 2 ? 0.5e-11 : 0.0);
        v.push_back(random() % 2 ? x : -x);
    }
    return v;
}

TEST_F(FormatsTest, FastBest12TextsAreTheFormattersTexts)
{
    // The fast path stands in for the default format, so comparing it with formatted(v, nullptr)
    // means something only while that default is best12.
    ASSERT_TRUE(tevl_default_is_best12(ctx, TEVL_DOUBLE));
    ASSERT_TRUE(tevl_default_is_best12(ctx, TEVL_INT64));
    TevlValue *v = number(0);
    size_t covered = 0, common = 0, commonCovered = 0;
    for (double d : trickyDoubles()) {
        v->payload.d = d;
        const std::string expected = formatted(v, nullptr);
        char out[TEVL_BEST12_ROOM];
        // Returns the length of the text, or 0 when the value is left to the formatter. A 0 is no
        // mismatch, which is why coverage is counted separately.
        const size_t n = tevl_best12_double(d, out);
        if (n != 0) {
            ++covered;
            ASSERT_EQ(std::string(out, n), expected) << std::hexfloat << d;
        }
        if (!std::isfinite(d)) {
            EXPECT_EQ(n, 0u) << expected;
        } else if (std::fabs(d) >= 1e-3 && std::fabs(d) < 1e11) {
            ++common;
            commonCovered += n != 0;
        }
    }
    /* the path is taken for nearly every value it is meant for */
    EXPECT_GT(covered, 30000u);
    // Without these two floors a fast path that always returned 0 would pass the loop. The second
    // looks at the magnitudes from 1e-3 up to but not including 1e11.
    EXPECT_GT(commonCovered, common * 99 / 100);
    char out[TEVL_BEST12_ROOM];
    // The call fills out while the arguments are evaluated, before the string constructor reads
    // it. This text uses all 12 characters: sign, seven digits, point and three decimals.
    EXPECT_EQ(std::string(out, tevl_best12_double(-1234567.125, out)), "-1234567.125");
    EXPECT_EQ(std::string(out, tevl_best12_double(0.0015, out)), "0.0015");
    EXPECT_EQ(std::string(out, tevl_best12_double(-0.0, out)), "0");
}

/* The CSV export writes each double as the formatter does, whether the fast
 * path or the formatter makes the text. */
TEST_F(FormatsTest, CsvExportWritesDoublesAsTheFormatter)
{
    auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
    ASSERT_NE(f, nullptr);
    TevlTableDesc desc{};
    desc.name = "t";
    desc.nameLength = 1;
    TevlResultTable *t = f->ctb_table_create(f, &desc, 0);
    ASSERT_NE(t, nullptr);
    TevlColumnDesc column{};
    column.name = "x";
    column.nameLength = 1;
    column.type = TEVL_CT_DOUBLE;
    ASSERT_TRUE(t->ops->table_add_column(t, &column, 0));
    const std::vector<double> values = trickyDoubles();
    for (double d : values) {
        // The value is set on the column first, and adding the row then completes it; the column
        // itself had to exist before the first row.
        ASSERT_EQ(t->firstColumn->ops->column_set_value(t->firstColumn, &d, 1), XU_OK);
        ASSERT_NE(t->ops->table_add_row(t), nullptr);
    }
    TevlValue *table = tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_table_return(ctx, table, t), XU_OK);
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tevlexportXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/x.csv";
    ASSERT_EQ(tevl_table_export(ctx, table, path.c_str(), 0), XU_OK);
    // The export begins with a line holding the column name, followed by one line per row in the
    // order the rows were added.
    std::string expected = "x\n";
    TevlValue *v = number(0);
    for (double d : values) {
        v->payload.d = d;
        expected += formatted(v, nullptr) + "\n";
    }
    std::string written;
    if (FILE *in = fopen(path.c_str(), "rb")) {
        char b[65536];
        for (size_t n; (n = fread(b, 1, sizeof b, in)) > 0;)
            written.append(b, n);
        fclose(in);
    }
    // The file goes first because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both texts, which
    // run to over 40,000 lines.
    EXPECT_TRUE(written == expected) << "the export and the formatter differ";
    EXPECT_NE(written.find("\n.\n"), std::string::npos) << "a missing value is written as the formatter does";
}

TEST(ServerForms, ClampAndMarkMissing)
{
    uint64_t bits = 0xffff000000000000ull | 'A';
    double dotA;
    memcpy(&dotA, &bits, sizeof dotA);
    // Days outside -138061 to 6589335 are moved to the nearer limit, and fractions are cut toward
    // zero, so 1.9 gives 1 and -1.9 gives -1.
    EXPECT_EQ(tevl_date_to_server(-200000), -138061);
    EXPECT_EQ(tevl_date_to_server(7000000), 6589335);
    EXPECT_EQ(tevl_date_to_server(1.9), 1);
    EXPECT_EQ(tevl_date_to_server(-1.9), -1);
    // A missing value becomes the least integer of the type, which lies below the lower limit and
    // so cannot be mistaken for a clamped date.
    EXPECT_EQ(tevl_date_to_server(dotA), INT32_MIN);
    EXPECT_EQ(tevl_datetime_to_server(1.5), 1500000);
    // Datetimes are scaled by a million and share the date limits: 6589335 days of 86400 seconds
    // are 569318544000 seconds. The lower limit follows from -138061 in the same way.
    EXPECT_EQ(tevl_datetime_to_server(6e11), 569318544000000000LL);
    EXPECT_EQ(tevl_datetime_to_server(-2e10), -11928470400000000LL);
    EXPECT_EQ(tevl_datetime_to_server(dotA), INT64_MIN);
    EXPECT_EQ(tevl_time_to_server(3600), 3600000000LL);
    // The upper limit for times equals the whole span between the two datetime limits,
    // 569318544000 plus 11928470400 seconds.
    EXPECT_EQ(tevl_time_to_server(1e12), 581247014400000000LL);
    EXPECT_EQ(tevl_time_to_server(std::nan("")), INT64_MIN);
}

} // namespace

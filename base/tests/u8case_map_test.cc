/*
 * u8case_map_test.cc - lower- and upper-casing of UTF-8 text in place, into
 * a buffer, measured, and with a locale's special casing; with the kernel's
 * language service and without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gvutf8text.h"
#include "xutest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the UTF-8 case mappings through small helpers that turn strings into exactly sized byte
// vectors, call one mapping and turn the result back into a string. The fixture publishes the test
// kernel in the global xuKernel, which the mapping functions rely on as they take no kernel
// argument, and switches its language service off for half of the runs. Tables then hold either
// one result for both modes or a separate one for each. Results are compared as hex so that
// damaged bytes stay readable in a failure.
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const uint8_t *p, size_t n) { return std::string(p, p + n); }

// The arguments are source, source size, output, room, and where to store the number of bytes
// written or needed. Lower and upper share this shape, so one helper serves both.
typedef XUStatus (*MapFn)(const uint8_t *, size_t, uint8_t *, size_t, size_t *);
typedef void (*InPlaceFn)(uint8_t *, size_t);

struct Mapped {
    XUStatus status;
    std::string text;
};

/* Into a buffer of exactly room bytes, so that a write past it shows. */
Mapped mapInto(MapFn fn, const std::string &src, size_t room)
{
    Bytes in = bytesOf(src);
    Bytes out(room);
    // A starting value larger than any room used here, so a mapping that never sets the count
    // fails the check below.
    size_t written = 12345;
    XUStatus st = fn(in.data(), in.size(), out.data(), out.size(), &written);
    EXPECT_LE(written, room);
    // EXPECT_LE does not stop the function, so the minimum keeps a wrong count from reading past
    // the buffer.
    return {st, textOf(out.data(), std::min(written, room))};
}

size_t measure(MapFn fn, const std::string &src)
{
    Bytes in = bytesOf(src);
    size_t needed = 12345;
    // A NULL output with room 0 asks for the size alone, and that must succeed without XU_OUTFULL.
    EXPECT_EQ(fn(in.data(), in.size(), nullptr, 0, &needed), XU_OK);
    return needed;
}

std::string inPlace(InPlaceFn fn, const std::string &src)
{
    Bytes text = bytesOf(src);
    // No length comes back from the in-place form; the text keeps its size, and any padding is
    // part of the returned string.
    fn(text.data(), text.size());
    return textOf(text.data(), text.size());
}

/* Each test runs with the language service (true) and without it. */
class U8CaseMap : public xutest::KernelTest, public ::testing::WithParamInterface<bool> {
protected:
    // The service pointer is taken from the kernel before the service may be switched off, because
    // locale() needs it in both modes.
    void SetUp() override
    {
        KernelTest::SetUp();
        service = h->nls;
        ASSERT_NE(service, nullptr);
        xuKernel = h;
        if (!GetParam())
            xuKernelSetNls(h, FALSE);
    }
    // Locales go first, while the service that made them is still there. The service is then
    // switched on again and the global cleared before the base class takes its kernel down.
    void TearDown() override
    {
        for (XUNlsLocale *l : owned)
            l->generic.destroy(l);
        xuKernelSetNls(h, TRUE);
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
    bool withNls() const { return GetParam(); }

    // Opens a locale by name and keeps it for TearDown, so tests must not destroy it themselves.
    // NULL comes back when there is no such locale and is not recorded, so callers assert on the
    // result before using it.
    XUNlsLocale *locale(const std::u16string &name)
    {
        // Uses the saved pointer, so that a locale can be had even while the kernel runs without
        // its service.
        XUNlsLocale *l = service->nlsLocaleByName(service, name.data(), name.size());
        if (l != nullptr)
            owned.push_back(l);
        return l;
    }

    XUNls *service = nullptr;
    std::vector<XUNlsLocale *> owned;
};

INSTANTIATE_TEST_SUITE_P(Service, U8CaseMap, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "WithNls" : "WithoutNls"; });

/* Mappings that only the language service gives: with it alone. */
class U8CaseMapNls : public U8CaseMap {};
// A derived suite does not inherit the instantiation of its base. The single value true makes
// SetUp leave the service on.
INSTANTIATE_TEST_SUITE_P(Service, U8CaseMapNls, ::testing::Values(true),
                         [](const auto &) { return "WithNls"; });

// One input with its two expected results; the label names the row in failure messages.
struct MapRow {
    const char *label;
    std::string text;
    std::string lower;
    std::string upper;
};

/* Mappings that the language service and the library's own tables agree
 * on. */
const MapRow kCommonRows[] = {
    {"ascii", "Hello, World! 09_@[`{", "hello, world! 09_@[`{", "HELLO, WORLD! 09_@[`{"},
    {"latin", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
    {"greek", "\xCE\xA9\xCF\x89", "\xCF\x89\xCF\x89", "\xCE\xA9\xCE\xA9"},
    {"cyrillic", "\xD0\x94\xD0\xB4", "\xD0\xB4\xD0\xB4", "\xD0\x94\xD0\x94"},
    {"no case", "1\xE2\x82\xAC\xF0\x9F\x98\x80", "1\xE2\x82\xAC\xF0\x9F\x98\x80",
     "1\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"bad lead", "A\xFF" "B", "a\xFF" "b", "A\xFF" "B"},
    {"stray continuation", "a\x80" "b", "a\x80" "b", "A\x80" "B"},
    {"cut at end", "A\xE2\x82", "a\xE2\x82", "A\xE2\x82"},
    /* A lead without its continuation bytes takes nothing that follows. */
    {"missing continuation", "\xC3" "Ab", "\xC3" "ab", "\xC3" "AB"},
    {"empty", "", "", ""},
};

// Each row is mapped with ample room, then measured, then mapped again with exactly the bytes it
// needs. An empty result gets one byte of room instead of none, because room 0 would only measure.
TEST_P(U8CaseMap, BufferFormsMapAndMeasure)
{
    for (const MapRow &r : kCommonRows) {
        SCOPED_TRACE(r.label);
        Mapped lo = mapInto(gvUtf8Lower, r.text, 64);
        EXPECT_EQ(lo.status, XU_OK);
        EXPECT_EQ(xutest::hex(lo.text), xutest::hex(r.lower));
        Mapped up = mapInto(gvUtf8Upper, r.text, 64);
        EXPECT_EQ(up.status, XU_OK);
        EXPECT_EQ(xutest::hex(up.text), xutest::hex(r.upper));
        EXPECT_EQ(measure(gvUtf8Lower, r.text), r.lower.size());
        EXPECT_EQ(measure(gvUtf8Upper, r.text), r.upper.size());
        /* The exact room suffices. */
        EXPECT_EQ(mapInto(gvUtf8Lower, r.text, r.lower.size() + (r.lower.empty() ? 1 : 0)).status,
                  XU_OK);
    }
}

TEST_P(U8CaseMap, OutputFullStopsBeforeTheCharacterThatDoesNotFit)
{
    // 'A' takes one byte and leaves one, but the lower form of U+00C9 needs two. The output ends
    // after "a" and never holds half a character.
    Mapped m = mapInto(gvUtf8Lower, "A\xC3\x89", 2);
    EXPECT_EQ(m.status, XU_OUTFULL);
    EXPECT_EQ(m.text, "a");
    // Measuring is not bound by the room that failed above: 1 + 2 = 3 bytes.
    EXPECT_EQ(measure(gvUtf8Lower, "A\xC3\x89"), 3u);

    m = mapInto(gvUtf8Upper, "ab", 1);
    EXPECT_EQ(m.status, XU_OUTFULL);
    EXPECT_EQ(m.text, "A");

    /* Only measuring: no outBytes means nothing to do. */
    Bytes in = bytesOf("abc");
    EXPECT_EQ(gvUtf8Lower(in.data(), in.size(), nullptr, 0, nullptr), XU_OK);
    uint8_t one[1];
    size_t n = 99;
    EXPECT_EQ(gvUtf8Lower(in.data(), in.size(), one, 0, &n), XU_OK) << "room 0 measures";
    EXPECT_EQ(n, 3u);
    // A NULL source with a nonzero size is refused, and the count, still 3 from the call before,
    // must be reset to 0.
    EXPECT_EQ(gvUtf8Lower(nullptr, 3, one, 1, &n), XU_ARGERROR);
    EXPECT_EQ(n, 0u);
}

/* Forms longer than the original: U+0250 -> U+2C6F, U+023A -> U+2C65. */
TEST_P(U8CaseMapNls, LongerFormsGrowTheBufferForms)
{
    const std::string turned = "\xC9\x90";  /* U+0250 */
    const std::string stroke = "\xC8\xBA";  /* U+023A */
    EXPECT_EQ(mapInto(gvUtf8Upper, "x" + turned, 8).text, "X\xE2\xB1\xAF");
    // The source has 1 + 2 = 3 bytes, but the mapped character grows to three, so 4 are needed. A
    // caller cannot size the output by the source.
    EXPECT_EQ(measure(gvUtf8Upper, "x" + turned), 4u);
    EXPECT_EQ(mapInto(gvUtf8Lower, stroke + "Y", 8).text, "\xE2\xB1\xA5y");
    EXPECT_EQ(measure(gvUtf8Lower, stroke + "Y"), 4u);

    /* The grown form does not fit where the original would have. */
    Mapped m = mapInto(gvUtf8Upper, "x" + turned + "y", 3);
    // After 'X' two bytes are left and U+2C6F needs three. The 'y' that follows would fit, but it
    // must not be written in place of the skipped character.
    EXPECT_EQ(m.status, XU_OUTFULL);
    EXPECT_EQ(m.text, "X");
}

// The text can neither grow nor shrink in place, so shorter forms are made up with blanks at the
// end. U+212A takes three bytes and becomes "k" with two blanks. When U+023A follows it, the five
// bytes hold "k", the three-byte U+2C65 and one blank, because the freed bytes are used before any
// padding.
TEST_P(U8CaseMap, InPlaceKeepsTheLengthAndNeverGrows)
{
    const struct {
        const char *label;
        InPlaceFn fn;
        std::string text;
        std::string withService;
        std::string without; /* the library's tables */
    } rows[] = {
        {"ascii", gvUtf8LowerInPlace, "MiXeD 1", "mixed 1", "mixed 1"},
        {"latin", gvUtf8UpperInPlace, "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89",
         "\xC3\x89T\xC3\x89"},
        {"kelvin sign shrinks", gvUtf8LowerInPlace, "\xE2\x84\xAA", "k  ", "\xE2\x84\xAA"},
        {"dotless i shrinks", gvUtf8UpperInPlace, "\xC4\xB1x", "IX ", "\xC4\xB1X"},
        /* A longer form with no room stays as it was. */
        {"grows alone", gvUtf8UpperInPlace, "\xC9\x90", "\xC9\x90", "\xC9\x90"},
        {"grows at the end", gvUtf8LowerInPlace, "A\xC8\xBA", "a\xC8\xBA", "a\xC8\xBA"},
        {"grows before text", gvUtf8UpperInPlace, "\xC9\x90z", "\xC9\x90Z", "\xC9\x90Z"},
        /* Room freed by an earlier shorter form is used. */
        {"grows into freed room", gvUtf8LowerInPlace, "\xE2\x84\xAA\xC8\xBA",
         "k\xE2\xB1\xA5 ", "\xE2\x84\xAA\xC8\xBA"},
        {"damaged passes", gvUtf8UpperInPlace, "a\xFF\xC3", "A\xFF\xC3", "A\xFF\xC3"},
        {"empty", gvUtf8LowerInPlace, "", "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(xutest::hex(inPlace(r.fn, r.text)), xutest::hex(withNls() ? r.withService : r.without));
    }
    // A NULL text must be left alone even with a nonzero size; the call has no result to compare,
    // it only has to return.
    gvUtf8LowerInPlace(nullptr, 4);
}

/* Case data that only the language service has: without it these
 * characters stay as they are. */
TEST_P(U8CaseMap, ServiceCaseDataAndItsAbsence)
{
    // The lower and upper fields hold the results with the service; without it the expected result
    // is the text field itself.
    const MapRow rows[] = {
        {"dotless i", "\xC4\xB1", "\xC4\xB1", "I"},
        {"kelvin sign", "\xE2\x84\xAA", "k", "\xE2\x84\xAA"},
        {"beyond U+FFFF", "\xF0\x90\x90\x80\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8\xF0\x90\x90\xA8",
         "\xF0\x90\x90\x80\xF0\x90\x90\x80"},
    };
    for (const MapRow &r : rows) {
        SCOPED_TRACE(r.label);
        const std::string &lower = withNls() ? r.lower : r.text;
        const std::string &upper = withNls() ? r.upper : r.text;
        EXPECT_EQ(xutest::hex(mapInto(gvUtf8Lower, r.text, 64).text), xutest::hex(lower));
        EXPECT_EQ(xutest::hex(mapInto(gvUtf8Upper, r.text, 64).text), xutest::hex(upper));
        // Two of these mappings change the byte count, such as U+0131 going from two bytes to one,
        // so the measured size must follow the mapped form and not the source.
        EXPECT_EQ(measure(gvUtf8Lower, r.text), lower.size());
        EXPECT_EQ(measure(gvUtf8Upper, r.text), upper.size());
    }
}

// XU_NOLOCALE does not mean failure here: the whole text is still mapped with the plain rules and
// the count is valid. Callers that treat each status other than XU_OK as an error would throw away
// a good result.
TEST_P(U8CaseMap, NoLocaleMapsPlainlyAndSaysSo)
{
    for (const MapRow &r : kCommonRows) {
        SCOPED_TRACE(r.label);
        Bytes in = bytesOf(r.text);
        uint8_t out[64];
        size_t n = 0;
        EXPECT_EQ(gvUtf8LowerLocale(nullptr, in.data(), in.size(), out, sizeof out, &n),
                  XU_NOLOCALE);
        EXPECT_EQ(xutest::hex(textOf(out, n)), xutest::hex(r.lower));
        EXPECT_EQ(gvUtf8UpperLocale(nullptr, in.data(), in.size(), out, sizeof out, &n),
                  XU_NOLOCALE);
        EXPECT_EQ(xutest::hex(textOf(out, n)), xutest::hex(r.upper));
    }
    Bytes in = bytesOf("Ab");
    // The status is the same when there is neither an output nor a count to fill.
    EXPECT_EQ(gvUtf8LowerLocale(nullptr, in.data(), in.size(), nullptr, 0, nullptr), XU_NOLOCALE);
    uint8_t one[1];
    size_t n = 0;
    // Running out of room outranks the missing locale. The single byte written is the 'a'.
    EXPECT_EQ(gvUtf8LowerLocale(nullptr, in.data(), in.size(), one, 1, &n), XU_OUTFULL);
    EXPECT_EQ(n, 1u);
}

// Rows carry no label, so the trace shows the text in hex. The locale name is UTF-16, as the
// service's lookup takes it.
struct LocaleRow {
    const char16_t *locale;
    bool upper;
    std::string text;
    std::string withService; /* special casing of the locale */
    std::string without;     /* the library's simple mappings */
};

TEST_P(U8CaseMap, LocaleSpecialCasing)
{
    const LocaleRow rows[] = {
        {u"en_US", false, "\xC4\xB0x", "i\xCC\x87x", "\xC4\xB0x"}, /* U+0130 */
        {u"en_US", true, "stra\xC3\x9F" "e", "STRASSE", "STRA\xC3\x9F" "E"},
        {u"en_US", true, "\xEF\xAC\x83", "FFI", "\xEF\xAC\x83"},   /* U+FB03 */
        {u"en_US", true, "i\xC3\xA9", "I\xC3\x89", "I\xC3\x89"},
        {u"tr_TR", true, "mi", "M\xC4\xB0", "MI"},                 /* i -> U+0130 */
        {u"tr_TR", false, "KIZ", "k\xC4\xB1z", "kiz"},             /* I -> U+0131 */
        {u"tr_TR", false, "\xC4\xB0", "i", "\xC4\xB0"},
        {u"tr_TR", false, "\xC3\x87\xFF", "\xC3\xA7\xFF", "\xC3\xA7\xFF"},
    };
    for (const LocaleRow &r : rows) {
        // The locale is opened in both modes. Without the service the call still gets a valid
        // locale and returns XU_OK, but applies only the simple mappings.
        XUNlsLocale *loc = locale(r.locale);
        ASSERT_NE(loc, nullptr);
        SCOPED_TRACE(xutest::hex(r.text));
        const std::string &expected = withNls() ? r.withService : r.without;
        Bytes in = bytesOf(r.text);
        auto fn = r.upper ? gvUtf8UpperLocale : gvUtf8LowerLocale;
        size_t needed = 0;
        // Measures first and then maps into exactly that many bytes, so both passes must agree on
        // expansions. U+0130 with 'x' is three bytes and becomes four in en_US, as 'i' gains a
        // two-byte combining dot.
        EXPECT_EQ(fn(loc, in.data(), in.size(), nullptr, 0, &needed), XU_OK);
        EXPECT_EQ(needed, expected.size());
        Bytes out(expected.size());
        size_t n = 0;
        EXPECT_EQ(fn(loc, in.data(), in.size(), out.data(), out.size(), &n), XU_OK);
        EXPECT_EQ(xutest::hex(textOf(out.data(), n)), xutest::hex(expected));
    }
}

// One character may lower to several, and such an expansion is written whole or not at all.
TEST_P(U8CaseMapNls, ExpansionThatDoesNotFitEndsTheCall)
{
    XUNlsLocale *en = locale(u"en_US");
    ASSERT_NE(en, nullptr);
    Bytes in = bytesOf("a\xC4\xB0z"); /* U+0130 lowers to three bytes */
    // The full result needs 1 + 3 + 1 = 5 bytes. These rooms leave 0, 1 or 2 bytes after the 'a',
    // too few for the expansion. With 2 or 3 the 'z' alone would fit, which is why its absence is
    // checked.
    for (size_t room : {1u, 2u, 3u}) {
        SCOPED_TRACE(room);
        Bytes out(room);
        size_t n = 99;
        EXPECT_EQ(gvUtf8LowerLocale(en, in.data(), in.size(), out.data(), out.size(), &n),
                  XU_OUTFULL);
        EXPECT_EQ(textOf(out.data(), n), "a") << "nothing after the expansion is written";
    }
    // Four bytes hold the 'a' and the complete expansion, so now only the 'z' is left out and the
    // status is still XU_OUTFULL.
    Bytes out(4);
    size_t n = 0;
    EXPECT_EQ(gvUtf8LowerLocale(en, in.data(), in.size(), out.data(), out.size(), &n),
              XU_OUTFULL);
    EXPECT_EQ(textOf(out.data(), n), "ai\xCC\x87");
}

} // namespace

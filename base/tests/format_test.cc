/* The formatter's conversions that need no kernel: integers, characters,
 * 8-bit strings, literal text and bad directives, the size protocol
 * when the output does not fit, counts, and the directive parser. */
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gvformat.h"

namespace {

/* The whole output, checking that it fitted and that needed is its size. */
std::string fmt(const char *format, ...)
{
    // The filler shows which bytes were written, and needed starts at a value that gives away a
    // size never stored.
    std::vector<char> buf(4096, '#');
    size_t needed = 99999;
    va_list ap;
    va_start(ap, format);
    XUStatus st = gvFormatV(format, buf.data(), buf.size(), &needed, ap);
    va_end(ap);
    EXPECT_EQ(st, XU_OK) << format;
    EXPECT_LE(needed, buf.size()) << format;
    // The byte after the output must still be filler, which also shows that the formatter adds no
    // terminating NUL.
    EXPECT_EQ(buf[needed], '#') << format << ": written past the reported size";
    return std::string(buf.data(), needed);
}

// needed is the size of the whole output even when the status says it did not fit, so it can be
// larger than text.
struct Result {
    XUStatus status;
    size_t needed;
    std::string text; /* the first size bytes of the buffer ('#' where unwritten) */
};

/* Format into a room of size bytes, checking nothing lands past it. */
Result fmtInto(size_t size, const char *format, ...)
{
    // The 32 extra bytes are a guard zone the formatter is not told about.
    std::vector<char> buf(size + 32, '#');
    size_t needed = 99999;
    va_list ap;
    va_start(ap, format);
    // A room of zero is passed with a null buffer, the form used to measure without writing.
    XUStatus st = gvFormatV(format, size > 0 ? buf.data() : nullptr, size, &needed, ap);
    va_end(ap);
    for (size_t i = size; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], '#') << format << ": byte " << i << " written past a room of " << size;
    return {st, needed, std::string(buf.data(), size)};
}

struct IntCase {
    const char *format;
    int value;
    const char *expected;
};

TEST(FormatInt, FlagsWidthPrecisionAndBases)
{
    // Narrow modifiers cut the int down: 200 as a signed char is 200 - 256 = -56, and 70000 as an
    // unsigned short is 70000 - 65536 = 4464. With '#', octal gains a zero only if the precision
    // has not already given one, so 8 is 010 at precision 2 and at 3. Unlike C's printf, '0' still
    // pads when a precision is given: %05.2d of 7 is 00007.
    const IntCase cases[] = {
        {"%d", 0, "0"},
        {"%i", -42, "-42"},
        {"%d", INT_MIN, "-2147483648"},
        {"%d", INT_MAX, "2147483647"},
        {"%-5d|", -1, "-1   |"},
        {"%05d", -1, "-0001"},
        {"%.3d", 7, "007"},
        {"%.0d", 0, ""},
        {"%5.0d|", 0, "     |"},
        {"%+.0d", 0, "+"},
        {"%05.2d", 7, "00007"},
        {"%+d", 5, "+5"},
        {"% d", 5, " 5"},
        {"%+ d", 5, "+5"},
        {"% 05d", 5, " 0005"},
        {"%-05d|", 3, "3    |"},
        {"%8.3d|", -12, "    -012|"},
        {"%-8.3d|", -12, "-012    |"},
        {"%#x", 255, "0xff"},
        {"%#X", 255, "0XFF"},
        {"%#x", 0, "0"},
        {"%#o", 0, "0"},
        {"%#o", 8, "010"},
        {"%#.2o", 8, "010"},
        {"%#.3o", 8, "010"},
        {"%#.4o", 8, "0010"},
        {"%o", 8, "10"},
        {"%#08x", 255, "0x0000ff"},
        {"%#8x|", 255, "    0xff|"},
        {"%8.3x|", 10, "     00a|"},
        {"%x", -1, "ffffffff"},
        {"%X", 0xABCDEF, "ABCDEF"},
        {"%u", -1, "4294967295"},
        {"%hhd", 200, "-56"},
        {"%hhu", 300, "44"},
        {"%hu", 70000, "4464"},
        {"%hd", 70000, "70000"}, /* 'h' keeps a signed int unchanged */
        {"%Ld", -9, "-9"},       /* 'L' with d reads an int */
        {"%+u", 5, "5"},         /* '+' and ' ' only sign signed conversions */
        {"%#d", 5, "5"},
        {"%d", 1234567890, "1234567890"},
        {"%d", 99, "99"},
        {"%d", 100, "100"},
    };
    for (const IntCase &c : cases)
        EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

// The value is 64 bits wide because these modifiers read a 64-bit argument; an int passed in its
// place would be read wrongly.
struct WideCase {
    const char *format;
    int64_t value;
    const char *expected;
};

TEST(FormatInt, SixtyFourBitModifiers)
{
    const WideCase cases[] = {
        {"%ld", INT64_MIN, "-9223372036854775808"},
        {"%lld", INT64_MAX, "9223372036854775807"},
        {"%lu", -1, "18446744073709551615"},
        {"%llx", 0xdeadbeefcafeLL, "deadbeefcafe"},
        {"%lo", 01234567012345670LL, "1234567012345670"},
        {"%jd", -5000000000LL, "-5000000000"},
        {"%zu", 5000000000LL, "5000000000"},
        {"%tx", 0x100000000LL, "100000000"},
        {"%#llX", 0xabcLL, "0XABC"},
        {"%+ld", 0, "+0"},
    };
    for (const WideCase &c : cases)
        EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(FormatInt, PointersPrintEveryHexDigit)
{
    // Eleven digits, too many for 32 bits, so a pointer cut to an int would show. The prefix
    // appears only with '#', and P gives capital digits.
    void *high = reinterpret_cast<void *>(uintptr_t{0x123456789ab});
    EXPECT_EQ(fmt("%p", high), "123456789ab");
    EXPECT_EQ(fmt("%P", high), "123456789AB");
    EXPECT_EQ(fmt("%#p", high), "0x123456789ab");
    EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(UINTPTR_MAX)), "ffffffffffffffff");
    EXPECT_EQ(fmt("%p", nullptr), "0");
    EXPECT_EQ(fmt("%18p|", high), "       123456789ab|");
}

TEST(FormatInt, StarArgumentsAndPositionalDigits)
{
    EXPECT_EQ(fmt("%*d|", 5, 42), "   42|");
    EXPECT_EQ(fmt("%*d|", -5, 42), "42   |"); /* a negative width left-aligns */
    EXPECT_EQ(fmt("%0*d", 5, 42), "00042");
    EXPECT_EQ(fmt("%.*d", 3, 7), "007");
    EXPECT_EQ(fmt("%.*d", -1, 0), "0"); /* a negative precision counts as none */
    // Precision 4 turns 3 into 0003, the sign makes five characters, and width 6 adds one space.
    EXPECT_EQ(fmt("%*.*d|", 6, 4, -3), " -0003|");
    /* '*' digits '$' keeps the digits and takes no argument */
    EXPECT_EQ(fmt("%*4$d|", 42), "  42|");
    EXPECT_EQ(fmt("%.*3$d", 7), "007");
    // The digits 3 and 2 are the width and precision themselves, not argument numbers. So x takes
    // 10, giving 0a padded to three places, and 11 is left for the %d.
    EXPECT_EQ(fmt("%*3$.*2$x|%d", 10, 11), " 0a|11");
}

TEST(FormatLiteral, UnlistedAndInvalidDirectivesAreText)
{
    struct Case {
        const char *format;
        const char *expected;
    };
    // A directive that is cut short, has an unknown conversion or has digits after '*' without '$'
    // comes out exactly as written. %5% is such a text too: only a bare %% gives a single percent
    // sign.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"%", "%"},
        {"abc%", "abc%"},
        {"%%", "%"},
        {"100%%!", "100%!"},
        {"%%%%", "%%"},
        {"%y", "%y"},
        {"%5y|", "%5y|"},
        {"%hy", "%hy"},
        {"%*3d", "%*3d"},
        {"%.*3d", "%.*3d"},
        {"%5%", "%5%"},
        {"%-", "%-"},
        {"%.", "%."},
        {"%ll", "%ll"},
        {"%*y", "%*y"}, /* no argument is taken for a conversion that is not one */
    };
    for (const Case &c : cases)
        EXPECT_EQ(fmt(c.format), c.expected) << c.format;
}

TEST(FormatLiteral, MixedWithConversions)
{
    EXPECT_EQ(fmt("%%%X", 10), "%A");
    EXPECT_EQ(fmt("%%%02X", 10), "%0A");
    EXPECT_EQ(fmt("propagationPolicy: %s\n", "Foreground"), "propagationPolicy: Foreground\n");
    EXPECT_EQ(fmt("gracePeriodSeconds: %u\n", 30u), "gracePeriodSeconds: 30\n");
    // The directives kept as text take no arguments, so 7 goes to %d and "x" to %s. If %y or %*3d
    // took one, the later conversions would read the wrong type.
    EXPECT_EQ(fmt("%y%d%*3d%s", 7, "x"), "%y7%*3dx");
    EXPECT_EQ(fmt("a%db%sc%xd", 1, "2", 3), "a1b2c3d");
}

TEST(FormatChar, PlacementAndFill)
{
    // The '0' flag pads characters with zeros as well. 0x141 prints as A because only its low
    // byte, 0x41, is used.
    const IntCase cases[] = {
        {"%c", 'x', "x"},
        {"%5c", 'x', "    x"},
        {"%-5c", 'x', "x    "},
        {"%05c", 'x', "0000x"},
        {"%c", 0x141, "A"}, /* the low byte */
        {"%hhc", 'q', "q"},
    };
    for (const IntCase &c : cases)
        EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
    /* a NUL goes first */
    EXPECT_EQ(fmt("%c", 0), std::string(1, '\0'));
    // The NUL stands before the padding although no '-' was given, while 'x' above is
    // right-aligned. The length 3 is needed because the literal would otherwise end at its first
    // NUL.
    EXPECT_EQ(fmt("%3c", 0), std::string("\0  ", 3));
}

TEST(FormatString, PrecisionWidthAndNull)
{
    struct Case {
        const char *format;
        const char *text;
        const char *expected;
    };
    // Precision cuts the text before width pads it, and width never cuts. A null pointer prints as
    // an empty string that is still padded, and '0' fills strings with zeros.
    const Case cases[] = {
        {"%s", "abc", "abc"},
        {"%s", "", ""},
        {"%.2s", "abcdef", "ab"},
        {"%.10s", "ab", "ab"},
        {"%.0s|", "ab", "|"},
        {"%5s", "abc", "  abc"},
        {"%-5s|", "abc", "abc  |"},
        {"%05s", "abc", "00abc"},
        {"%2s", "abcdef", "abcdef"},
        {"%s", nullptr, ""},
        {"%3s|", nullptr, "   |"},
        {"%hs", "narrow", "narrow"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fmt(c.format, c.text), c.expected) << c.format;
    EXPECT_EQ(fmt("%.*s", 2, "abcdef"), "ab");
    EXPECT_EQ(fmt("%*s|", -4, "ab"), "ab  |");
}

TEST(FormatString, PrecisionStopsBeforeAnUnterminatedEnd)
{
    /* exactly three bytes, no NUL: the sanitizer catches a read past them */
    std::vector<char> bytes{'x', 'y', 'z'};
    // A block of exactly three bytes puts the sanitizer's guard right after the z; a vector's
    // storage may be larger than its contents.
    char *exact = new char[3];
    std::memcpy(exact, bytes.data(), 3);
    EXPECT_EQ(fmt("%.3s", exact), "xyz");
    // Precision 2 keeps xy and width 5 with '-' adds three spaces on the right.
    EXPECT_EQ(fmt("[%-5.2s]", exact), "[xy   ]");
    delete[] exact;
}

TEST(FormatSize, TooSmallReportsTheWholeSizeAndWritesWholePiecesOnly)
{
    const char *twenty = "abcdefghijklmnopqrst";
    // The text is one piece: ten of its twenty characters would fit, but none is written.
    Result r = fmtInto(10, "%s", twenty);
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    EXPECT_EQ(r.needed, 20u);
    EXPECT_EQ(r.text, std::string(10, '#'));

    // Padding belongs to the same piece as the character, so not even the leading spaces are
    // written.
    r = fmtInto(3, "%5c", 'x');
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    EXPECT_EQ(r.needed, 5u);
    EXPECT_EQ(r.text, "###");

    /* literal text is all or nothing */
    r = fmtInto(4, "abcdef");
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    EXPECT_EQ(r.needed, 6u);
    EXPECT_EQ(r.text, "####");

    /* after the first piece that does not fit nothing more is written,
     * though "def" alone would fit */
    r = fmtInto(8, "abc%sdef", "123456");
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    EXPECT_EQ(r.needed, 12u);
    // abc takes three of the eight bytes and the string needs six more, so writing stops there
    // while counting goes on: 3 + 6 + 3 = 12.
    EXPECT_EQ(r.text, "abc#####");

    /* measuring alone */
    r = fmtInto(0, "%d-%s", 12345, "abc");
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    EXPECT_EQ(r.needed, 9u);
    // An empty output fits a room of zero, so this is a success and not a report that the room is
    // too small.
    r = fmtInto(0, "%.0d", 0);
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(r.needed, 0u);

    // The output fills the room exactly and that is enough, as no byte is kept for a NUL.
    r = fmtInto(5, "%05d", -1);
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(r.text, "-0001");
}

TEST(FormatSize, EveryRoomGivesAPrefixOfTheOutput)
{
    const char *format = "id=%-6d|%#x|%5.2s|%c%%%s.";
    const std::string whole = fmt(format, 42, 255, "abc", 'z', "tail");
    // The whole text is 28 bytes and must hold no '#', since the loop below takes the first one as
    // the end of what was written.
    ASSERT_EQ(whole, "id=42    |0xff|   ab|z%tail.");
    // Runs from no room at all to two bytes more than needed, so every cut between and inside
    // pieces is met. With a room of 12, for example, the first ten bytes are written and 0xff no
    // longer fits.
    for (size_t room = 0; room <= whole.size() + 2; ++room) {
        Result r = fmtInto(room, format, 42, 255, "abc", 'z', "tail");
        EXPECT_EQ(r.needed, whole.size()) << room;
        EXPECT_EQ(r.status, room >= whole.size() ? XU_OK : XU_BUFTOOSMALL) << room;
        // No filler left means the room was filled to its end, as at 28, or was empty to begin
        // with.
        size_t kept = r.text.find('#');
        if (kept == std::string::npos)
            kept = room;
        EXPECT_EQ(r.text.substr(0, kept), whole.substr(0, kept)) << room;
        // Beyond the kept prefix all must be filler: once a piece has been skipped, no later one
        // may be written behind the gap.
        EXPECT_EQ(r.text.substr(kept), std::string(room - kept, '#')) << room;
    }
}

TEST(FormatSize, HugeWidthsSaturate)
{
    Result r = fmtInto(16, "%99999999999999999999999d", 1);
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    // The width is too large for 64 bits, so it stops at the maximum instead of wrapping to a
    // small number that would seem to fit.
    EXPECT_EQ(r.needed, SIZE_MAX);
    r = fmtInto(16, "%.99999999999999999999999d%s", 1, "more");
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    // The four bytes of "more" must not push the total past the maximum and round to 3.
    EXPECT_EQ(r.needed, SIZE_MAX);
    r = fmtInto(16, "%5000000000s", "x");
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    // Five thousand million is beyond 32 bits but within 64, so it is reported exactly.
    EXPECT_EQ(r.needed, 5000000000u);
}

TEST(FormatSize, GvFormatPassesTheSizeBothWays)
{
    char buf[8];
    // On the way in this is the room and on the way out the size of the output, so it must be set
    // again before every call.
    size_t size = sizeof buf;
    EXPECT_EQ(gvFormat("%d", buf, &size, 123), XU_OK);
    EXPECT_EQ(size, 3u);
    // Built with the length, because buf holds no terminating NUL.
    EXPECT_EQ(std::string(buf, size), "123");
    size = 2;
    EXPECT_EQ(gvFormat("%d", buf, &size, 123), XU_BUFTOOSMALL);
    // After a failure size already holds what a second try needs.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(gvFormat("%d", buf, nullptr, 1), XU_ARGERROR);
}

TEST(FormatSize, BadArguments)
{
    char buf[4];
    size_t needed = 7;
    // Never read, since none of the formats used here takes an argument.
    va_list none{};
    EXPECT_EQ(gvFormatV(nullptr, buf, sizeof buf, &needed, none), XU_ARGERROR);
    // needed is cleared from 7 even though the call is refused.
    EXPECT_EQ(needed, 0u);
    // A null buffer is accepted only with a room of zero; here four bytes are claimed.
    EXPECT_EQ(gvFormatV("x", nullptr, 4, &needed, none), XU_ARGERROR);
    EXPECT_EQ(gvFormatV("", buf, 0, &needed, none), XU_OK);
    // The caller may leave out the needed pointer.
    EXPECT_EQ(gvFormatV("abc", buf, sizeof buf, nullptr, none), XU_OK);
}

TEST(FormatCount, StoresTheCountSoFarWrittenOrNot)
{
    int n = -1;
    EXPECT_EQ(fmt("%d%n", 12345, &n), "12345");
    EXPECT_EQ(n, 5);

    n = -1;
    Result r = fmtInto(2, "%s%n!", "abcdef", &n);
    EXPECT_EQ(r.status, XU_BUFTOOSMALL);
    EXPECT_EQ(r.needed, 7u);
    // The count is what would have been written: six characters for a string of which nothing
    // fitted in two bytes.
    EXPECT_EQ(n, 6);

    signed char c = 0;
    short s = 0;
    long l = 0;
    long long ll = 0;
    size_t z = 0;
    // Each modifier must match the type behind its pointer, since the store has that width; a
    // wider store would overwrite neighbouring variables. The last %n gets a null pointer and
    // stores nothing.
    EXPECT_EQ(fmt("ab%hhncd%hnef%lngh%llnij%zn%n", &c, &s, &l, &ll, &z, nullptr), "abcdefghij");
    EXPECT_EQ(c, 2);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(l, 6);
    EXPECT_EQ(ll, 8);
    EXPECT_EQ(z, 10u);
}

TEST(FormatParse, Directives)
{
    struct Case {
        const char *text;
        XUStatus status;
        // Zero when the text ends before a conversion letter or the directive is malformed.
        int conversion;
        uint32_t flags;
        uint64_t width, precision;
        int lengthModifier;
        // The characters the directive takes up, from the '%' through the conversion letter; any
        // text after it is not counted.
        size_t length;
    };
    // A '-' drops '0' and a '+' drops the space flag, whichever comes first. So %-08.3lld keeps
    // only left alignment, width 8 and precision 3, and is nine characters long without the "rest"
    // behind it.
    const Case cases[] = {
        {"%d", XU_OK, 'd', 0, 0, 0, GV_LEN_NONE, 2},
        {"%-08.3lldrest", XU_OK, 'd', GV_FMT_LEFT | GV_FMT_WIDTH | GV_FMT_PREC, 8, 3, GV_LEN_LL, 9},
        {"%0#12x", XU_OK, 'x', GV_FMT_ZERO | GV_FMT_ALT | GV_FMT_WIDTH, 12, 0, GV_LEN_NONE, 6},
        {"%+ d", XU_OK, 'd', GV_FMT_PLUS, 0, 0, GV_LEN_NONE, 4},
        {"% -+-#0 s", XU_OK, 's', GV_FMT_LEFT | GV_FMT_PLUS | GV_FMT_ALT, 0, 0, GV_LEN_NONE, 9},
        {"%.f", XU_OK, 'f', GV_FMT_PREC, 0, 0, GV_LEN_NONE, 3},
        {"%*.*s", XU_OK, 's', GV_FMT_WIDTH_ARG | GV_FMT_PREC_ARG, 0, 0, GV_LEN_NONE, 5},
        {"%*3$.*12$hhx", XU_OK, 'x', GV_FMT_WIDTH_POS | GV_FMT_PREC_POS, 3, 12, GV_LEN_HH, 12},
        {"%hu", XU_OK, 'u', 0, 0, 0, GV_LEN_H, 3},
        {"%lc", XU_OK, 'c', 0, 0, 0, GV_LEN_L, 3},
        {"%jd%zd", XU_OK, 'd', 0, 0, 0, GV_LEN_J, 3},
        {"%zn", XU_OK, 'n', 0, 0, 0, GV_LEN_Z, 3},
        {"%tx", XU_OK, 'x', 0, 0, 0, GV_LEN_T, 3},
        {"%LG", XU_OK, 'G', 0, 0, 0, GV_LEN_BIG_L, 3},
        {"%%", XU_OK, '%', 0, 0, 0, GV_LEN_NONE, 2},
        {"%y", XU_OK, 'y', 0, 0, 0, GV_LEN_NONE, 2},
        {"%5", XU_OK, 0, GV_FMT_WIDTH, 5, 0, GV_LEN_NONE, 2},
        {"%", XU_OK, 0, 0, 0, 0, GV_LEN_NONE, 1},
        {"%*3d", XU_FAILED, 0, GV_FMT_WIDTH_ARG, 3, 0, GV_LEN_NONE, 3},
        {"%.*3d", XU_FAILED, 0, GV_FMT_PREC_ARG, 0, 3, GV_LEN_NONE, 4},
    };
    for (const Case &c : cases) {
        gvFormatSpec spec;
        // Filled with a pattern so that a field the parser fails to set does not look like a
        // correct zero.
        std::memset(&spec, 0x5a, sizeof spec);
        EXPECT_EQ(gvFormatParseSpec(c.text, std::strlen(c.text), &spec), c.status) << c.text;
        EXPECT_EQ(spec.specConversion, c.conversion) << c.text;
        EXPECT_EQ(spec.specFlags, c.flags) << c.text;
        // A width or precision is compared only when the expected flags say there is one; without
        // them the field's value is not part of the contract tested here.
        if (c.flags & GV_FMT_HAS_WIDTH) {
            EXPECT_EQ(spec.specWidth, c.width) << c.text;
        }
        if (c.flags & GV_FMT_HAS_PREC) {
            EXPECT_EQ(spec.specPrecision, c.precision) << c.text;
        }
        EXPECT_EQ(spec.lengthModifier, c.lengthModifier) << c.text;
        // A refused directive has no length worth checking, though its flags and the digits read
        // so far are still compared.
        if (c.status == XU_OK) {
            EXPECT_EQ(spec.specLength, c.length) << c.text;
        }
        EXPECT_EQ(spec.argCursor, nullptr) << c.text;
    }
    gvFormatSpec spec{};
    /* the length bounds the parse */
    EXPECT_EQ(gvFormatParseSpec("%12d", 3, &spec), XU_OK);
    // Only three characters are offered, so the d is out of reach and the parse ends with width 12
    // and no conversion. That still counts as a success.
    EXPECT_EQ(spec.specConversion, 0);
    EXPECT_EQ(spec.specWidth, 12u);
    // The text must begin at the '%' itself.
    EXPECT_EQ(gvFormatParseSpec("d", 1, &spec), XU_ARGERROR);
    EXPECT_EQ(gvFormatParseSpec(nullptr, 1, &spec), XU_ARGERROR);
}

} // namespace

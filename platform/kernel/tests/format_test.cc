/* The kernel formatter through xuMessageFormat, and the message catalogue. */
#include <sys/types.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "xutest.h"

namespace {

using xutest::KernelTest;
using xutest::narrow;

// Three variadic helpers lead to the same xuMessageFormat slot and differ in what they vary: F
// checks plain output, withUnits sets the format length, and into exposes the locale, the buffer
// size and the raw status. Each must end its va_list before returning.
class MsgFormatTest : public KernelTest {
protected:
    /* Format into a roomy buffer; the status must be XU_OK. */
    std::u16string F(const char16_t *fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        XUChar buf[512];
        size_t written = 0;
        // A zeroed record means no locale, and the 0 after fmt lets the format run to its
        // terminator. If formatting fails, the check reports it and the helper returns an empty
        // text.
        XUFormatCall call{};
        XUStatus st = h->xuMessageFormat(h, &call, fmt, 0, buf, 512, &written, 0, ap);
        va_end(ap);
        EXPECT_EQ(st, XU_OK) << narrow(fmt, std::char_traits<char16_t>::length(fmt));
        return std::u16string(buf, st == XU_OK ? written : 0);
    }

    // Passes a null call record, so these cases also cover formatting without one. The units go to
    // the kernel as given, 0 included.
    std::u16string withUnits(size_t units, const char16_t *fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        XUChar buf[64];
        size_t written = 0;
        XUStatus st = h->xuMessageFormat(h, nullptr, fmt, units, buf, 64, &written, 0, ap);
        va_end(ap);
        EXPECT_EQ(st, XU_OK);
        return std::u16string(buf, st == XU_OK ? written : 0);
    }

    // Hands back the status unchecked, because some callers expect XU_BUFTOOSMALL. A null locale
    // is allowed, and written is the caller's, so its value after a failure can be tested too.
    XUStatus into(XUNlsLocale *locale, XUChar *buf, size_t size, size_t *written,
                  const char16_t *fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        XUFormatCall call{};
        call.locale = locale;
        XUStatus st = h->xuMessageFormat(h, &call, fmt, 0, buf, size, written, 0, ap);
        va_end(ap);
        return st;
    }
};

TEST_F(MsgFormatTest, DirectiveTable)
{
    // Too large for 32 bits, so a length modifier that cut the value short would show in the
    // output.
    long long big = -5000000000LL;
    // The less obvious results: %hd keeps 16 bits, 70000 - 65536 = 4464, and %hhu keeps 8, 300 -
    // 256 = 44. A width of -4 given through * means left-aligned in 4. The precision of %U.*s
    // counts bytes, so 2 yields the single two-byte character. %3z gives three blanks and %0z
    // none, while %zu remains a size. 2.005 prints as 2.00 because the stored double lies just
    // below it.
    const struct {
        std::u16string got;
        const char16_t *want;
    } cases[] = {
        /* integers and their lengths: l is 64-bit */
        {F(u"%d %i %u", -5, 7, 4294967295u), u"-5 7 4294967295"},
        {F(u"%ld %lu %lx", static_cast<long>(big), 18446744073709551615UL, 0xabcdef012345UL),
         u"-5000000000 18446744073709551615 abcdef012345"},
        {F(u"%lld %lli %llu %llx", big, 3LL, 5ULL, 0xffULL), u"-5000000000 3 5 ff"},
        {F(u"%zu %zd", static_cast<size_t>(12), static_cast<ssize_t>(-3)), u"12 -3"},
        {F(u"%x %X %o %#x %#lx %#x", 255, 255u, 8u, 255u, 0x10UL, 0u), u"ff FF 10 0xff 0x10 0"},
        {F(u"%hd %hhu", 70000, 300), u"4464 44"},
        /* flags, widths, precisions, and * for both */
        {F(u"%+d|% d|%.3d|%5d|%-5d|%05d", 5, 5, 7, 42, 42, 42), u"+5| 5|007|   42|42   |00042"},
        {F(u"%*d|%-*d|%*d|%.*d", 4, 1, 4, 2, -4, 3, 3, 4), u"   1|2   |3   |004"},
        /* XUChar, narrow and UTF-8 texts */
        {F(u"%s|%6s|%-6s|%ls", u"abc", u"abc", u"abc", u"wide"), u"abc|   abc|abc   |wide"},
        {F(u"%.*s|%.2s", 2, u"abcdef", u"xyz"), u"ab|xy"},
        {F(u"%hs|%.*hs|%-8hs|", "narrow", 3, "narrow", "n"), u"narrow|nar|n       |"},
        {F(u"%Us|%U.*s", "h\xc3\xa9llo \xe2\x82\xac", 2, "\xc3\xa9\xe2\x82\xac"),
         u"h\u00e9llo \u20ac|\u00e9"},
        {F(u"%s|%hs|%.*s", static_cast<XUChar *>(nullptr), static_cast<char *>(nullptr), 0,
           static_cast<XUChar *>(nullptr)),
         u"(null)|(null)|"},
        /* one unit, %%, blanks */
        {F(u"%c%c%3c", static_cast<int>(u'Z'), 0x20AC, static_cast<int>(u'q')), u"Z\u20ac  q"},
        {F(u"100%% %%d"), u"100% %d"},
        {F(u"%3z%s|%1z%s|%0z%s|%zu", u"a", u"b", u"c", static_cast<size_t>(9)), u"   a| b|c|9"},
        /* floating point and pointers */
        {F(u"%g %G %f %e %E", 0.5, 1e-10, 3.25, 12345.678, 0.00012),
         u"0.5 1E-10 3.250000 1.234568e+04 1.200000E-04"},
        {F(u"%.2f|%8.3f|%-8.1f|%+.0f", 2.005, 3.14159, 2.25, 7.0), u"2.00|   3.142|2.2     |+7"},
        {F(u"%p", reinterpret_cast<void *>(0x1234)), u"0x1234"},
        /* what the formatter does not know is copied, %n stores nothing */
        {F(u"%y|%n%d|50%", static_cast<int *>(nullptr), 5), u"%y|5|50%"},
    };
    // Both sides are narrowed so that a mismatch prints as readable text. The rows were all
    // formatted while the table was built, so one bad row does not hide the others.
    for (const auto &c : cases)
        EXPECT_EQ(narrow(c.got), narrow(std::u16string(c.want)));
}

TEST_F(MsgFormatTest, FormatLengthComesFromUnitsUnlessZero)
{
    /* Only the first 3 units of the format count: the directive is cut off. */
    EXPECT_EQ(narrow(withUnits(3, u"ab%d", 7)), "ab%");
    // Four units just complete the directive, so 7 is printed and "cd" is dropped.
    EXPECT_EQ(narrow(withUnits(4, u"ab%dcd", 7)), "ab7");
    EXPECT_EQ(narrow(withUnits(0, u"ab%dcd", 7)), "ab7cd");
}

TEST_F(MsgFormatTest, BufferTooSmallReportsTheUnitsNeeded)
{
    XUChar buf[8];
    // Starts at a wrong value, so that reading 8 later proves the call stored the count even
    // though it failed.
    size_t written = 99;
    /* A length query: NULL buffer and size 0. */
    EXPECT_EQ(into(nullptr, nullptr, 0, &written, u"%s-%d", u"hello", 42), XU_BUFTOOSMALL);
    // "hello-42" is 5 + 1 + 2 = 8 units; the terminator is not counted.
    EXPECT_EQ(written, 8u);

    /* Too small: nothing is written at all. */
    std::fill(std::begin(buf), std::end(buf), u'#');
    // One unit short of the 8 needed. The filler must survive whole, which rules out a partly
    // written text.
    EXPECT_EQ(into(nullptr, buf, 7, &written, u"%s-%d", u"hello", 42), XU_BUFTOOSMALL);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(narrow(buf, 8), "########");

    /* Exactly the size fits, without a terminator past the end. */
    XUChar exact[10];
    // The array is longer than the size passed, so the two spare units reveal a write past the
    // end.
    std::fill(std::begin(exact), std::end(exact), u'#');
    EXPECT_EQ(into(nullptr, exact, 8, &written, u"%s-%d", u"hello", 42), XU_OK);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(narrow(exact, 10), "hello-42##");

    /* With room, the text is NUL-terminated. */
    std::fill(std::begin(exact), std::end(exact), u'#');
    EXPECT_EQ(into(nullptr, exact, 10, &written, u"%s-%d", u"hello", 42), XU_OK);
    // The text fills units 0 to 7 and the terminator takes unit 8. Unit 9 keeps its filler
    // although the size of 10 would have allowed a write there.
    EXPECT_EQ(exact[8], 0);
    EXPECT_EQ(exact[9], u'#');
}

/* A locale that has nothing but a name, enough for the decimal separator. */
XUStatus germanName(XUNlsLocale *, XUChar *buf, size_t capacity, size_t *units)
{
    const std::u16string name = u"de_DE";
    // The five units are copied without a terminator, so the caller has to go by *units. A smaller
    // buffer is refused before anything is written.
    if (capacity < name.size())
        return XU_TEXTTOOLONG;
    std::copy(name.begin(), name.end(), buf);
    *units = name.size();
    return XU_OK;
}

TEST_F(MsgFormatTest, LocaleDecidesTheDecimalSeparator)
{
    // Every other member is zero, so formatting these directives must get by with localeName.
    XUNlsLocale german{};
    german.localeName = germanName;
    XUChar buf[64];
    size_t written = 0;
    // The comma appears in %f and %g alone: 1234 gets no grouping, and the point inside the string
    // argument is left as it is.
    ASSERT_EQ(into(&german, buf, 64, &written, u"%.2f|%g|%d|%s", 3.5, 0.25, 1234, u"1.5"), XU_OK);
    EXPECT_EQ(narrow(buf, written), "3,50|0,25|1234|1.5");
    ASSERT_EQ(into(nullptr, buf, 64, &written, u"%.2f", 3.5), XU_OK);
    EXPECT_EQ(narrow(buf, written), "3.50");
}

/* ------------------------------------------------------------ catalogue */

class CatalogTest : public KernelTest {
protected:
    // Renders a message through the default journal. It reads h on each call, so it also works
    // after a restart. A failure is reported by the check and gives an empty text.
    std::u16string text(XUStatus id, ...)
    {
        va_list ap;
        va_start(ap, id);
        XUChar buf[600];
        size_t written = 0;
        XUJnlh j = h->defaultJnl;
        XUStatus st = j->jnlMessageText(j, id, buf, 600, &written, ap);
        va_end(ap);
        EXPECT_EQ(st, XU_OK);
        return std::u16string(buf, st == XU_OK ? written : 0);
    }
};

TEST_F(CatalogTest, RendersCompiledAddedAndUnknownMessages)
{
    EXPECT_EQ(narrow(text(XU_NOMEM)), "Out of memory");
    EXPECT_EQ(narrow(text(XU_EXTLOADMSG, u"xuitcp")), "The extension xuitcp could not be loaded.");
    EXPECT_EQ(narrow(text(static_cast<XUStatus>(0x80bfc859))), "Continue");
    EXPECT_EQ(narrow(text(static_cast<XUStatus>(0x80bfc883))), "Insufficient Storage");
    // An id with no text yields its own value in eight hex digits instead of an error. The same id
    // is given a text just below.
    EXPECT_EQ(narrow(text(static_cast<XUStatus>(0x8afff0ab))), "message 0x8AFFF0AB");

    ASSERT_EQ(xuKernelCatalogAdd(h, static_cast<XUStatus>(0x8afff0ab), u"Cannot open %s (%d)", 0),
              XU_OK);
    EXPECT_EQ(narrow(text(static_cast<XUStatus>(0x8afff0ab), u"a.txt", 13)),
              "Cannot open a.txt (13)");
    /* An added text wins over the compiled one; the units bound it. */
    ASSERT_EQ(xuKernelCatalogAdd(h, XU_NOMEM, u"No memory left!!", 14), XU_OK);
    EXPECT_EQ(narrow(text(XU_NOMEM)), "No memory left");
    EXPECT_EQ(xuKernelCatalogAdd(h, XU_NOMEM, nullptr, 0), XU_ARGERROR);
}

TEST_F(CatalogTest, AddedTextsDoNotOutliveTheirKernel)
{
    ASSERT_EQ(xuKernelCatalogAdd(h, static_cast<XUStatus>(0x8afff0ac), u"temporary", 0), XU_OK);
    // With a new kernel the id must fall back to the hex form, which shows that added texts belong
    // to one kernel's lifetime.
    restart(XUKernelConfig{});
    EXPECT_EQ(narrow(text(static_cast<XUStatus>(0x8afff0ac))), "message 0x8AFFF0AC");
}

/* Every dump line text takes its header, n bytes and n characters, all as
 * 64-bit values, and shows each byte in hex and each character. */
TEST_F(CatalogTest, DumpLinesTakeTheirArguments)
{
    const XUChar *label = u"LBL";
    const uint64_t offset = 0xC0FFEE;
    unsigned char bytes[16];
    // The letters A to P: printable, and all different, so a swapped or repeated argument changes
    // the result.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i);
    for (int form = 0; form < 4; ++form) {
        for (int n = 1; n <= 16; ++n) {
            uint64_t v[32] = {};
            for (int i = 0; i < n; ++i) {
                // The n hex values come first and the n characters follow directly: for n = 3 they
                // occupy v[0] to v[2] and v[3] to v[5]. At n = 16 all 32 elements are used.
                v[i] = bytes[i];
                v[n + i] = bytes[i];
            }
            // Each form owns a block of 16 ids, one per byte count: form 2 with n = 5 gives
            // 0x807fc200 + 0x20 + 4 = 0x807fc224.
            auto id = static_cast<XUStatus>(0x807fc200 + 0x10 * form + (n - 1));
            void *addr = bytes;
// The number of arguments in a variadic call is fixed when compiling, so all 32 are passed each
// time. A line for n bytes uses the first 2n, and surplus variadic arguments do no harm.
#define XU_DUMP_V                                                                                  \
    v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], \
        v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27], \
        v[28], v[29], v[30], v[31]
            std::u16string t;
            // The forms differ in what precedes the bytes: the address alone, label with offset
            // and address, offset with address, or label with address. The order must match the
            // message text, since a va_list carries no types.
            switch (form) {
            case 0:
                t = text(id, addr, XU_DUMP_V);
                break;
            case 1:
                t = text(id, label, offset, addr, XU_DUMP_V);
                break;
            case 2:
                t = text(id, offset, addr, XU_DUMP_V);
                break;
            default:
                t = text(id, label, addr, XU_DUMP_V);
                break;
            }
#undef XU_DUMP_V
            std::string s = narrow(t);
            std::string hex, chars;
            for (int i = 0; i < n; ++i) {
                char two[4];
                std::snprintf(two, sizeof two, "%02X", bytes[i]);
                // A blank goes before each byte but the first: n = 3 gives "41 42 43".
                hex += (i ? " " : "") + std::string(two);
                chars += static_cast<char>(bytes[i]);
            }
            SCOPED_TRACE("form " + std::to_string(form) + " n " + std::to_string(n) + ": " + s);
            EXPECT_NE(s.find(hex), std::string::npos);
            // Must stop the test when it fails, because the subtraction on the next line would
            // wrap around for a shorter text.
            ASSERT_GE(s.size(), chars.size());
            EXPECT_EQ(s.substr(s.size() - chars.size()), chars);
            EXPECT_EQ(s.find("LBL") != std::string::npos, form == 1 || form == 3);
            // The six-digit offset is expected padded to eight digits, and only in the forms that
            // were given one.
            EXPECT_EQ(s.find("00C0FFEE") != std::string::npos, form == 1 || form == 2);
        }
    }
}

} // namespace

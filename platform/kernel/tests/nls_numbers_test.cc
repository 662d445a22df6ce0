/*
 * Language service: the texts the base formatter builds its numbers from.
 * The printf-style number formatters against the C library's printf on the
 * same double, precision and flags (random bit patterns, integers, halves,
 * tiny and huge values, the sign of zero, every precision 0..17 and every
 * flag combination the style bits carry; both formatters; sizes reported for
 * a short area). Then the transcoders that copy ASCII text directly against
 * the same conversion through big-endian units, which always goes through
 * the converters: the same bytes, sizes, consumed input and status.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

// Ties a formatter style to the printf letter that asks for the same text, so one table entry
// drives both sides of a comparison in compareAll.
struct Conversion {
    uint32_t style;
    char letter;
};

const Conversion kConversions[] = {
    {XU_NUMFMT_FIXED, 'f'},     {XU_NUMFMT_EXP, 'e'},   {XU_NUMFMT_EXP_UPPER, 'E'},
    {XU_NUMFMT_SHORT, 'g'},     {XU_NUMFMT_SHORT_UPPER, 'G'}, {XU_NUMFMT_HEX, 'a'},
};

struct Flag {
    uint32_t style;
    char c;
};

// The position of an entry matters: the flag combination test lets bit i of its mask pick entry i,
// with the limits 5 and 32 written out there. A sixth flag needs both limits raised.
const Flag kFlags[] = {
    {XU_NUMFMT_SPACE, ' '}, {XU_NUMFMT_PLUS, '+'}, {XU_NUMFMT_LEFT, '-'},
    {XU_NUMFMT_ZERO, '0'},  {XU_NUMFMT_ALT, '#'},
};

/* printf's text for the same request, in the C locale the test runs in. */
std::string expected(double value, int width, int precision, uint32_t flagBits, char letter)
{
    // The pieces are added in the order printf's grammar demands: flags, width, precision, letter.
    // PLUS and ZERO with width 8, precision 3 and 'f' give "%+08.3f".
    std::string fmt = "%";
    for (const Flag &f : kFlags)
        if (flagBits & f.style)
            fmt += f.c;
    // A width of 0 is left out, because a literal 0 in that place would be read by printf as the
    // zero-padding flag.
    if (width > 0)
        fmt += std::to_string(width);
    // A negative precision adds nothing, so printf falls back to its default; precision 0 is a
    // real request and adds ".0".
    if (precision >= 0)
        fmt += "." + std::to_string(precision);
    fmt += letter;
    char buf[1024];
    // snprintf returns the length of the full text even when it had to cut it, so the text must
    // stay below 1024 characters for n to be a valid length of buf. The longest fixed text asked
    // for here is the largest negative double at precision 350: 1 + 309 + 1 + 350 = 661.
    int n = std::snprintf(buf, sizeof buf, fmt.c_str(), value);
    return std::string(buf, static_cast<size_t>(n));
}

/* A spread of doubles that exercise rounding, ties, exponents and zeros. */
std::vector<double> sampleValues(size_t randomCount)
{
    // Hand-picked edges. 0.5, 1.5 and 2.5 are exact ties at precision 0, and 999999.5 rounds up to
    // seven digits under %g, which moves it from fixed to exponent form, "1e+06".
    std::vector<double> v = {
        0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.05, 0.15, 0.25, 0.35, 9.5, 99.5,
        999.5, 0.9999995, 9.9999995, 99999.95, 999999.5, 1e-5, 1e-4, 9.99995e-5, 1e15, 1e16,
        1e17, 123456789012345678.0, 1e21, 1e22, 1e100, 1e300, 1.7976931348623157e308,
        2.2250738585072014e-308, 5e-324, 4.9406564584124654e-324, 3.14159265358979,
        2.718281828459045, 0.000123456789, 100.0, 1e6, 1e7, 0.1, 0.2, 0.3, 1.0 / 3.0,
    };
    // The fixed seed gives the same values on each run with the same library, so a reported
    // difference can be reproduced.
    std::mt19937_64 rng(20261216);
    std::uniform_int_distribution<int> smallInt(-100000, 100000);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (size_t i = 0; i < randomCount; ++i) {
        // Raw bits spread the values over the whole exponent range, which a uniform range of
        // doubles would not do. Patterns that turn out infinite or NaN are dropped below; those
        // have their own test.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d))
            v.push_back(d);
        v.push_back(static_cast<double>(smallInt(rng)));
        // A whole number plus 0.5 is exact in binary, so at precision 0 it is a true tie. The
        // thousandths on the next line are mostly inexact and fall just beside a tie instead.
        v.push_back(smallInt(rng) + 0.5);
        v.push_back(smallInt(rng) / 1000.0);
        v.push_back(std::ldexp(static_cast<double>(smallInt(rng)), exponent(rng)));
    }
    return v;
}

class NlsNumbersTest : public KernelTest {
protected:
    XUNlsNumberFormatter *wide() { return h->nls->nlsNumberFormatter(h->nls); }
    XUNlsNumberFormatter *narrow()
    {
        // The check is an EXPECT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns a pointer.
        XUNlsNumberFormatter *f = nullptr;
        EXPECT_EQ(h->nls->nlsFormatterFor(h->nls, NLSCEI_UTF8, 0, &f), XU_OK);
        return f;
    }

    /* The formatter's text as bytes; the status on failure in *status. */
    static std::string run(XUNlsNumberFormatter *f, double value, int width, int precision,
                           uint32_t style, XUStatus *status)
    {
        size_t length = 0;
        // The formatter's own encoding decides the type of the area. Its size and the reported
        // length count units of that type, not bytes, so 1024 fits both branches.
        if (f->encoding == NLSCEI_UTF16) {
            XUChar out[1024];
            *status = f->numFormat(f, value, width, precision, style, 0, out, 1024, &length, 0,
                                   nullptr);
            std::string s;
            // A unit outside ASCII becomes '?', which printf never writes for a number, so a stray
            // wide unit fails the comparison instead of being cut down to a matching byte.
            for (size_t i = 0; i < length && *status == XU_OK; ++i)
                s.push_back(out[i] < 0x80 ? static_cast<char>(out[i]) : '?');
            return s;
        }
        char out[1024];
        *status =
            f->numFormat(f, value, width, precision, style, 0, out, 1024, &length, 0, nullptr);
        return *status == XU_OK ? std::string(out, length) : std::string();
    }

    /* Every value, conversion and precision (and the default) for one flag
     * set and width; stops at the first few differences. */
    void compareAll(XUNlsNumberFormatter *f, const std::vector<double> &values, uint32_t flagBits,
                    int width, int maxPrecision)
    {
        // Counted over all conversions and precisions of one call: the sixth difference ends the
        // call, so a broad fault does not flood the log.
        int failures = 0;
        for (const Conversion &c : kConversions) {
            // Starts at -1, the default precision: the formatter receives -1 as it stands, while
            // expected leaves the precision out of the format.
            for (int precision = -1; precision <= maxPrecision; ++precision) {
                for (double v : values) {
                    XUStatus st = XU_FAILED;
                    std::string got = run(f, v, width, precision, flagBits | c.style, &st);
                    std::string want = expected(v, width, precision, flagBits, c.letter);
                    if (st != XU_OK || got != want) {
                        // The value is printed as a hexadecimal float, which shows the exact
                        // double; a rounded decimal could name a neighbouring one.
                        ADD_FAILURE() << "value " << std::hexfloat << v << " flags 0x" << std::hex
                                      << flagBits << std::dec << " width " << width << " %"
                                      << c.letter << " precision " << precision << ": got \""
                                      << got << "\" (status " << st << "), printf \"" << want
                                      << "\"";
                        if (++failures > 5)
                            return;
                    }
                }
            }
        }
    }
};

TEST_F(NlsNumbersTest, EveryPrecisionMatchesPrintf)
{
    const std::vector<double> values = sampleValues(400);
    compareAll(wide(), values, 0, 0, 17);
    compareAll(narrow(), values, 0, 0, 17);
}

TEST_F(NlsNumbersTest, EveryFlagCombinationAndWidthMatchesPrintf)
{
    // Far fewer random values than in the previous test, because the loops multiply: 32 masks, 4
    // widths, 6 conversions and 14 precisions make 10752 passes over the list.
    const std::vector<double> values = sampleValues(20);
    for (uint32_t mask = 0; mask < 32; ++mask) {
        uint32_t flagBits = 0;
        // Turns the mask into style bits through kFlags: mask 10 has bits 1 and 3 set and so
        // selects PLUS and ZERO.
        for (size_t i = 0; i < 5; ++i)
            if (mask & (1u << i))
                flagBits |= kFlags[i].style;
        for (int width : {0, 1, 8, 25})
            compareAll(wide(), values, flagBits, width, 12);
    }
}

TEST_F(NlsNumbersTest, InfinityNanAndLargeFieldsMatchPrintf)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> special = {inf, -inf, nan, -nan};
    compareAll(wide(), special, XU_NUMFMT_PLUS, 6, 3);
    // Zero padding does not apply to infinities and NaN: printf fills their field with spaces even
    // when the 0 flag is given.
    compareAll(wide(), special, XU_NUMFMT_ZERO | XU_NUMFMT_SPACE, 8, 0);
    /* beyond the stack area's fields: long fixed texts and wide fields */
    const std::vector<double> big = {1e300, -1.7976931348623157e308, 5e-324, 0.1};
    // 99, 100 and 101 step across a three-digit boundary one at a time, and 350 makes a fixed
    // 1e300 take 301 + 1 + 350 = 652 characters.
    for (int precision : {99, 100, 101, 350}) {
        for (const Conversion &c : kConversions) {
            for (int width : {0, 101, 500}) {
                // The status needs no check of its own: run returns an empty string on failure,
                // and printf's text is never empty here.
                XUStatus st = XU_FAILED;
                for (double v : big)
                    EXPECT_EQ(run(wide(), v, width, precision, c.style, &st),
                              expected(v, width, precision, 0, c.letter))
                        << c.letter << " precision " << precision << " width " << width;
            }
        }
    }
}

TEST_F(NlsNumbersTest, ShortAreaReportsTheLengthNeeded)
{
    XUNlsNumberFormatter *f = wide();
    XUChar out[4];
    size_t length = 0;
    // "-3.250" takes 6 units and the area has 4. The call fails, yet length must hold the full
    // need so that a caller can retry with a larger area.
    EXPECT_EQ(f->numFormat(f, -3.25, 0, 3, XU_NUMFMT_FIXED, 0, out, 4, &length, 0, nullptr),
              XU_TEXTTOOLONG);
    EXPECT_EQ(length, 6u);
    // The reported need includes padding: "2.5e+00" is 7 units, but the width asks for 12.
    EXPECT_EQ(f->numFormat(f, 2.5, 12, 1, XU_NUMFMT_EXP, 0, out, 4, &length, 0, nullptr),
              XU_TEXTTOOLONG);
    EXPECT_EQ(length, 12u);
    // An area of exactly the text's length is enough, so no room for a terminator may be demanded.
    EXPECT_EQ(f->numFormat(f, 2.5, 0, 2, XU_NUMFMT_SHORT, 0, out, 3, &length, 0, nullptr), XU_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(out), 3), u"2.5");
    EXPECT_EQ(f->numFormat(f, 1.0, 0, 1, XU_NUMFMT_FIXED, 0, nullptr, 8, &length, 0, nullptr),
              XU_ARGERROR);
    EXPECT_EQ(f->numFormat(nullptr, 1.0, 0, 1, XU_NUMFMT_FIXED, 0, out, 4, &length, 0, nullptr),
              XU_ARGERROR);
}

/* ------------------------------------------------------------ ASCII copy */

struct TcRun {
    // All that one conversion reports. A new field must also be added to operator== and
    // operator<<, or differences in it go unseen.
    XUStatus status;
    std::string out;
    size_t consumed;
    uint32_t flags;
    size_t needed;
    XUStatus measureStatus;
    size_t measured;
};

bool operator==(const TcRun &a, const TcRun &b)
{
    return a.status == b.status && a.out == b.out && a.consumed == b.consumed &&
           a.flags == b.flags && a.needed == b.needed && a.measureStatus == b.measureStatus &&
           a.measured == b.measured;
}

std::ostream &operator<<(std::ostream &os, const TcRun &r)
{
    os << "status " << r.status << " out [";
    // Bytes are printed as numbers so that zero bytes and bytes from 0x80 up stay readable; the
    // unsigned type keeps them from showing as negative.
    for (unsigned char c : r.out)
        os << ' ' << static_cast<int>(c);
    return os << " ] consumed " << r.consumed << " flags " << r.flags << " needed " << r.needed
              << " measure " << r.measureStatus << "/" << r.measured;
}

std::string littleUnits(const std::u16string &s)
{
    std::string b;
    for (char16_t u : s) {
        // Low byte first, so U+20AC becomes AC 20, where bigUnits gives 20 AC. Building from
        // values keeps both independent of the host's byte order.
        b.push_back(static_cast<char>(u & 0xFF));
        b.push_back(static_cast<char>(u >> 8));
    }
    return b;
}

std::string bigUnits(const std::u16string &s)
{
    std::string b;
    for (char16_t u : s) {
        b.push_back(static_cast<char>(u >> 8));
        b.push_back(static_cast<char>(u & 0xFF));
    }
    return b;
}

/* Swap the bytes of each whole unit; a lone last byte stays. */
std::string swapped(std::string b)
{
    // Written as i + 1 < size because size - 1 would wrap around for an empty string.
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

class NlsAsciiCopyTest : public KernelTest {
protected:
    TcRun run(NLScei from, NLScei to, const std::string &in, size_t room)
    {
        XUTranscoder *tc = h->nls->nlsTranscoderPair(h->nls, from, to);
        EXPECT_NE(tc, nullptr);
        TcRun r{};
        if (tc == nullptr)
            return r;
        // The fill byte makes any write beyond the reported output visible, since the whole area
        // is compared.
        std::string out(room, '\x55');
        size_t written = 12345;
        XUTcInfo info{};
        r.status = tc->tcTranscode(tc, in.data(), in.size(), room ? out.data() : nullptr, room,
                                   &written, &info);
        r.out = out; /* the whole area: nothing past the output may change */
        r.out.resize(room);
        // The written count travels behind a '|'. The widening test splits at the first '|', so
        // its inputs must not produce the byte 0x7C in the output area.
        r.out += "|" + std::to_string(written);
        r.consumed = info.consumed;
        r.flags = info.flags;
        r.needed = info.needed;
        r.measureStatus = tc->tcMeasure(tc, in.data(), in.size(), &r.measured);
        tc->generic.destroy(tc);
        return r;
    }
};

TEST_F(NlsAsciiCopyTest, SameResultsAsTheConverters)
{
    const std::u16string texts[] = {
        u"", u"A", std::u16string(u"a\0b", 3), u"hello, world 0123456789 ~\x7F",
        u"ab\x80", u"\x7F\u00E9x", u"x\u20AC", u"\U0001F600z", std::u16string(1, u'\xD800'),
    };
    for (const std::u16string &text : texts) {
        const std::string le = littleUnits(text);
        const std::string be = bigUnits(text);
        // Tries each room from nothing to more than enough, so the output is cut at every possible
        // point, including inside a multi-byte character. For "A", 2 bytes of input, that is 0 to
        // 6.
        for (size_t room = 0; room <= le.size() * 2 + 2; ++room) {
            for (NLScei to : {NLSCEI_UTF8, NLSCEI_LATIN1, NLSCEI_ASCII, NLSCEI_SYSTEM})
                EXPECT_EQ(run(NLSCEI_UTF16, to, le, room), run(NLSCEI_UTF16BE, to, be, room))
                    << "narrow to " << to << ", text of " << text.size() << " units, room "
                    << room;
        }
        /* half a unit at the end */
        if (!le.empty()) {
            // Cutting one byte leaves the low half of the last unit in one order and the high half
            // in the other; for "A" these are 41 and 00. The results must still agree, so the
            // value of the leftover byte may not matter.
            EXPECT_EQ(run(NLSCEI_UTF16, NLSCEI_UTF8, le.substr(0, le.size() - 1), 64),
                      run(NLSCEI_UTF16BE, NLSCEI_UTF8, be.substr(0, be.size() - 1), 64));
        }
    }
    // "caf\xC3\xA9" is four characters in UTF-8 but five in Latin-1, and "\xE2\x82" is a
    // three-byte UTF-8 sequence that lacks its last byte.
    const std::string bytes[] = {"", "A", std::string("a\0b", 3), "plain text ~\x7F",
                                 "ab\x80", "caf\xC3\xA9", "\xE2\x82"};
    for (const std::string &in : bytes) {
        for (size_t room = 0; room <= in.size() * 2 + 3; ++room) {
            for (NLScei from : {NLSCEI_UTF8, NLSCEI_LATIN1, NLSCEI_ASCII}) {
                TcRun little = run(from, NLSCEI_UTF16, in, room);
                TcRun big = run(from, NLSCEI_UTF16BE, in, room);
                const size_t bar = big.out.find('|');
                // Only the area before the bar is swapped; the count behind it is kept. For "A"
                // with room 3, big-endian 00 41 55 becomes 41 00 55, the same as the little-endian
                // run, because an odd last byte is not moved.
                big.out = swapped(big.out.substr(0, bar)) + big.out.substr(bar);
                EXPECT_EQ(little, big) << "widen from " << from << " \"" << in << "\" room "
                                       << room;
            }
        }
    }
}

} // namespace

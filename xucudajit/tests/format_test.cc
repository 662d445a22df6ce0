/*
 * The compiler's formatter: each case is formatted by the writing driver
 * and measured by the counting one, which must agree.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "format.h"

namespace {

struct Result {
    std::string text;
    int32_t written;
    int32_t counted;
};

Result fmt(const char *format, ...)
{
    // The formatter is told no size, so each expected text with its terminator must fit in 256
    // bytes.
    char out[256];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first driver uses up ap, so the second needs its own copy, taken before that.
    va_copy(again, ap);
    int32_t written = imc::vformatInto(out, format, ap);
    int32_t counted = imc::vformatCount(format, again);
    va_end(again);
    va_end(ap);
    return {out, written, counted};
}

// Both counts leave out the terminator: "ab" must give 2 from the writer and 2 from the counter.
void expectText(const Result &r, const std::string &want, const char *what)
{
    EXPECT_EQ(r.text, want) << what;
    EXPECT_EQ(r.written, static_cast<int32_t>(want.size())) << what;
    EXPECT_EQ(r.counted, r.written) << what;
}

TEST(CudajitFormat, IntegersFlagsWidthsAndPrecisions)
{
    // The sign counts toward the width: -42 in "%05d" gets two zeros, making five characters.
    expectText(fmt("%d|%5d|%-5d|%05d", 42, 42, 42, -42), "42|   42|42   |-0042", "widths");
    expectText(fmt("%-05d|", 42), "42   |", "minus beats zero");
    expectText(fmt("%+d % d %+ d", 7, 7, 7), "+7  7 +7", "signs");
    // Zero with precision 0 prints no digits, so "%3.0d" is three blanks. A precision also
    // switches off the 0 flag, hence "    3".
    expectText(fmt("%.3d|%.0d|%3.0d|%05.1d", 5, 0, 0, 3), "005||   |    3", "precisions");
    expectText(fmt("%i %d", INT32_MIN, -1), "-2147483648 -1", "extremes");
    expectText(fmt("%u %o %x %X", 4294967295u, 8u, 255u, 255u), "4294967295 10 ff FF", "bases");
    expectText(fmt("%x %X %#x %#o", 255, 255, 0, 8), "ff FF 0x0 010", "alternate forms");
    // 31 is "1f", four characters with its prefix; the two zeros that fill width 6 stand before
    // "0x", unlike in C's printf.
    expectText(fmt("%#06x|%#X", 31, 171), "000x1f|0XAB", "zeros go before the prefix");
    expectText(fmt("%hx %hu", 0x12345678, 0x10001), "5678 1", "half width");
    // A negative star precision counts as none given, so 4 prints plainly.
    expectText(fmt("%*d|%-*d|%.*d|%.*d", 4, 1, 3, 2, 2, 3, -1, 4), "   1|2  |03|4", "stars");
    expectText(fmt("%*d|", -4, 1), "1   |", "a negative star width left-justifies");
    expectText(fmt("%ld %Lx", 12, 0xa), "12 a", "l and L change nothing");
}

TEST(CudajitFormat, TextsCharactersAndPointers)
{
    expectText(fmt("%p %P", uint64_t{0xabc}, uint64_t{0xab}), "00000abc 000000AB", "pointers");
    // The precision is a minimum: "abc" keeps three digits despite .2, and ten digits pass the
    // default eight uncut.
    expectText(fmt("%.2p|%p", uint64_t{0xabc}, uint64_t{0x123456789a}), "abc|123456789a",
               "pointer digits");
    expectText(fmt("%s|%.2s|%5s|%-3s|", "abc", "abcdef", "ab", "x"), "abc|ab|   ab|x  |", "texts");
    // The replacement for a null text ignores the precision, so .3 does not shorten it.
    expectText(fmt("%s|%.3s", static_cast<const char *>(nullptr),
                   static_cast<const char *>(nullptr)),
               "***NULL POINTER***|***NULL POINTER***", "NULL in full");
    expectText(fmt("%c%3c%-2c|", 'a', 'b', 'c'), "a  bc |", "characters");
}

TEST(CudajitFormat, UnknownConversionsAreCopiedAsWritten)
{
    // The copied conversions take no argument, which leaves 7 for the "%d".
    expectText(fmt("%5.2f and %lld and %d", 7), "%5.2f and %lld and 7", "unknown, then known");
    expectText(fmt("100%% %"), "100% %", "a trailing percent");
    expectText(fmt("%.-3d|%q", 1), "%.-3d|%q", "a signed precision is no conversion");
    expectText(fmt(""), "", "empty");
}

TEST(CudajitFormat, CountStoredByN)
{
    // Starting at -1 shows whether anything was stored.
    int n = -1;
    short sn = -1;
    expectText(fmt("ab%n", &n), "ab", "n");
    EXPECT_EQ(n, 2);
    // "%hn" stores 5, the characters produced so far with padding included; the "!" comes later
    // and makes the total 6.
    expectText(fmt("%5d%hn!", 1, &sn), "    1!", "hn");
    EXPECT_EQ(sn, 5);
}

} // namespace

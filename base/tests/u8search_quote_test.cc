/*
 * u8search_quote_test.cc - quoting with a doubled quote character into a
 * buffer that may be too small, and unquoting in place, with one-byte and
 * multi-byte quotes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gvutf8text.h"
#include "xutest.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

const std::string Q = "\xE2\x80\x9C"; /* a three-byte quote */
const std::string E = "\xC3\xA9";     /* a two-byte quote */

TEST(U8Quote, DequoteInPlace)
{
    const struct {
        std::string text, result;
        size_t length;
    } rows[] = {
        {"'a''b'", "a'b   ", 3},
        {"''", "  ", 0},
        {"'", "'", 0},
        {"", "", 0},
        {"'abc'", "abc  ", 3},
        {"'a'b'", "a'b  ", 3},        /* a single quote inside is kept */
        {"'a''", "a'  ", 2},          /* the pair may end on the last byte */
        {"'''", "'  ", 1},
        {"'abc\"", "abc  ", 3},       /* the last character closes, whatever it is */
        {"'x\xC3\xA9", "x   ", 1},     /* ... whole, never torn apart */
        {"'x\xE2\x82\xAC", "x    ", 1},
        {"'\xC3\xA9'", "\xC3\xA9  ", 2},
        {Q + "a" + Q + Q + "b" + Q, "a" + Q + "b" + std::string(9, ' '), 5},
        {Q + Q, std::string(6, ' '), 0},
        {Q, Q, 0},
        {Q + "\xE2\x80", std::string(5, ' '), 0}, /* a cut closing quote */
        {Q + "ab" + Q, "ab" + std::string(6, ' '), 2},
        {Q + "abx", "ab    ", 2},      /* an ASCII byte closes */
        {Q + "a" + E, "a     ", 1},      /* as does another whole character */
        {Q + "a\x9C", "a    ", 1},      /* a stray continuation byte alone */
        {Q + "\x80\x80", "\x80    ", 1},
        {E + "a" + E + E + E, "a" + E + std::string(6, ' '), 3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(xutest::hex(r.text));
        Bytes text = bytesOf(r.text);
        EXPECT_EQ(gvUtf8Dequote(text.data(), text.size()), r.length);
        EXPECT_EQ(xutest::hex(std::string(text.begin(), text.end())), xutest::hex(r.result));
    }
    EXPECT_EQ(gvUtf8Dequote(nullptr, 3), 0u);
}

struct QuoteRow {
    const char *label;
    std::string text, quote;
    size_t room;
    XUStatus status;
    std::string out;
};

TEST(U8Quote, QuoteIntoABuffer)
{
    const QuoteRow rows[] = {
        {"fits", "a'b", "'", 7, XU_OK, "'a''b'"},
        {"exact", "a'b", "'", 6, XU_OK, "'a''b'"},
        {"no closing quote", "a'b", "'", 5, XU_OUTFULL, "'a''b"},
        {"text cut", "a'b", "'", 4, XU_OUTFULL, "'a''"},
        {"pair cut", "a'b", "'", 3, XU_OUTFULL, "'a'"},
        {"opening only", "a", "'", 1, XU_OUTFULL, "'"},
        {"no room", "a", "'", 0, XU_OUTFULL, ""},
        {"empty text", "", "'", 2, XU_OK, "''"},
        {"whole characters", "a\xC3\xA9", "'", 3, XU_OUTFULL, "'a"},
        {"multi-byte", "a" + Q + "b", Q, 64, XU_OK, Q + "a" + Q + Q + "b" + Q},
        {"multi-byte exact", "a" + Q + "b", Q, 14, XU_OK, Q + "a" + Q + Q + "b" + Q},
        {"multi-byte no closing", "a" + Q + "b", Q, 13, XU_OUTFULL, Q + "a" + Q + Q + "b"},
        {"extra copy cut", "a" + Q, Q, 6, XU_OUTFULL, Q + "a"},
        {"room shorter than the quote", "a", Q, 2, XU_OUTFULL, ""},
        /* A text character that does not fit ends the text, and the closing
         * quote still goes in when it fits. */
        {"character cut", "a\xF0\x9F\x98\x80", E, 6, XU_OUTFULL, E + "a" + E},
        {"multi-byte empty text", "", E, 4, XU_OK, E + E},
    };
    for (const QuoteRow &r : rows) {
        SCOPED_TRACE(r.label);
        Bytes text = bytesOf(r.text);
        Bytes quote = bytesOf(r.quote);
        Bytes out(r.room);
        size_t n = 999;
        EXPECT_EQ(gvUtf8Quote(text.data(), text.size(), out.data(), out.size(), quote.data(), &n),
                  r.status);
        ASSERT_LE(n, r.room);
        EXPECT_EQ(xutest::hex(std::string(out.begin(), out.begin() + n)), xutest::hex(r.out));
    }
    uint8_t out[4];
    EXPECT_EQ(gvUtf8Quote(reinterpret_cast<const uint8_t *>("a"), 1, out, sizeof out, nullptr,
                          nullptr),
              XU_ARGERROR);
}

TEST(U8Quote, QuotedTextDequotesToTheOriginal)
{
    const std::string texts[] = {"", "plain", "it's", "''", "a" + Q + "b" + Q + Q, "\xC3\xA9t\xC3\xA9"};
    for (const std::string &quote : {std::string("'"), Q, E}) {
        for (const std::string &t : texts) {
            SCOPED_TRACE(xutest::hex(quote) + "| " + xutest::hex(t));
            Bytes text = bytesOf(t);
            Bytes out(64);
            size_t n = 0;
            ASSERT_EQ(gvUtf8Quote(text.data(), text.size(), out.data(), out.size(),
                                  bytesOf(quote).data(), &n),
                      XU_OK);
            out.resize(n);
            size_t len = gvUtf8Dequote(out.data(), out.size());
            EXPECT_EQ(xutest::hex(std::string(out.begin(), out.begin() + len)), xutest::hex(t));
        }
    }
}

} // namespace

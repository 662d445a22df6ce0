/*
 * split_test.cc - the launcher's command splitter: words, quotes and
 * backslashes as the launcher documents them, shell syntax taken as
 * plain text, and the texts it refuses.
 */
#include <gtest/gtest.h>

#include "split.h"

namespace {

struct Case {
    const char *text;
    std::vector<std::string> words; /* empty: refused with XU_ARGERROR */
};

TEST(SplitCommand, WordsQuotesAndBackslashes)
{
    const Case cases[] = {
        {"echo a; touch x", {"echo", "a;", "touch", "x"}},
        {"sh -c 'printf hi; exit 3'", {"sh", "-c", "printf hi; exit 3"}},
        {" \t lead\n trail \r\n", {"lead", "trail"}},
        {"a\"b c\"d 'e f'g", {"ab cd", "e fg"}},
        {"'' x \"\"", {"", "x", ""}},
        {"'it'\\''s'", {"it's"}},
        {"\"q\\\"b\\\\s\\$v\\`t\\n\"", {"q\"b\\s$v`t\\n"}},
        {"'a\\b' a\\ b \\'c", {"a\\b", "a b", "'c"}},
        {"end\\", {"end\\"}},
        {"$HOME *.c $(id) `id` | > < && #x", {"$HOME", "*.c", "$(id)", "`id`", "|", ">", "<", "&&", "#x"}},
        {"\xC3\xA9 '\xE2\x82\xAC'", {"\xC3\xA9", "\xE2\x82\xAC"}},
        {"", {}},
        {" \t\n", {}},
        {"echo 'open", {}},
        {"echo \"open\\\"", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words{"stale"};
        XUStatus st = els::splitCommand(c.text, words);
        if (c.words.empty()) {
            EXPECT_EQ(st, XU_ARGERROR) << c.text;
            EXPECT_TRUE(words.empty()) << c.text;
        } else {
            EXPECT_EQ(st, XU_OK) << c.text;
            EXPECT_EQ(words, c.words) << c.text;
        }
    }
}

} // namespace

/*
 * split.cc - the command splitter. Blanks separate words; single quotes
 * keep their text as it is; double quotes keep theirs but for a backslash
 * before ", \, $ or `; outside quotes a backslash keeps the next byte.
 * Quoted and plain pieces that touch form one word, and '' is an empty
 * word. Bytes of 0x80 and above are never special, so UTF-8 passes whole.
 */
#include "split.h"

#include <new>

namespace els {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool escapedInDoubleQuotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

XUStatus unclosed(std::vector<std::string> &words)
{
    words.clear();
    return XU_ARGERROR;
}

} // namespace

XUStatus splitCommand(std::string_view text, std::vector<std::string> &words)
{
    words.clear();
    try {
        size_t i = 0;
        const size_t n = text.size();
        while (i < n) {
            while (i < n && blank(text[i]))
                ++i;
            if (i == n)
                break;
            std::string word;
            while (i < n && !blank(text[i])) {
                char c = text[i++];
                if (c == '\'') {
                    size_t close = text.find('\'', i);
                    if (close == std::string_view::npos)
                        return unclosed(words);
                    word.append(text.substr(i, close - i));
                    i = close + 1;
                } else if (c == '"') {
                    for (;;) {
                        if (i == n)
                            return unclosed(words);
                        char d = text[i++];
                        if (d == '"')
                            break;
                        if (d == '\\' && i < n && escapedInDoubleQuotes(text[i]))
                            d = text[i++];
                        word.push_back(d);
                    }
                } else if (c == '\\' && i < n) {
                    word.push_back(text[i++]);
                } else {
                    word.push_back(c);
                }
            }
            words.push_back(std::move(word));
        }
    } catch (const std::bad_alloc &) {
        words.clear();
        return XU_NOMEM;
    }
    return words.empty() ? XU_ARGERROR : XU_OK;
}

} // namespace els

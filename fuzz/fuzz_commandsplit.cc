/*
 * fuzz_commandsplit - the launcher's command splitter on arbitrary text.
 *
 * The text (up to its first NUL, as a command text ends there) must split
 * without a crash; when it splits, the words joined back with single
 * quotes (a quote inside a word written as '\'') must split into the same
 * words, and an unclosed quote must leave no words.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "split.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string quoted(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words) {
        if (!out.empty())
            out += ' ';
        out += '\'';
        for (char c : w) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        out += '\'';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::string command(text, strnlen(text, size));
    std::vector<std::string> words;
    XUStatus st = els::splitCommand(command, words);
    if (st != XU_OK) {
        check(st == XU_ARGERROR && words.empty());
        return 0;
    }
    check(!words.empty());
    std::vector<std::string> again;
    check(els::splitCommand(quoted(words), again) == XU_OK);
    check(again == words);
    return 0;
}

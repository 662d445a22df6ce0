/*
 * fuzz_imcformat - the CUDA compiler's own formatter on arbitrary format
 * text. The counting run and the writing run must agree, and the writing
 * run must stay inside the room the count asked for.
 *
 * Every argument is the address of a writable, NUL-terminated text, which
 * serves as a text, a pointer, a place for %n, and (its low bits) a number.
 * Formats with more conversions than arguments are passed over.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string format(reinterpret_cast<const char *>(data), size);
    format.resize(std::strlen(format.c_str()));
    /* Each conversion takes at most three arguments (width, precision, value). */
    size_t percents = 0;
    for (char c : format)
        percents += c == '%';
    if (percents > 4)
        return 0;
    static char texts[12][16];
    for (auto &t : texts)
        std::strcpy(t, "text");
    int32_t counted = imc::formatCount(format.c_str(), texts[0], texts[1], texts[2], texts[3],
                                       texts[4], texts[5], texts[6], texts[7], texts[8], texts[9],
                                       texts[10], texts[11]);
    check(counted >= 0);
    for (auto &t : texts)
        std::strcpy(t, "text");
    std::vector<char> out(static_cast<size_t>(counted) + 1 + 16, '\x7f');
    auto write = [&](const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int32_t n = imc::vformatInto(out.data(), fmt, ap);
        va_end(ap);
        return n;
    };
    int32_t written = write(format.c_str(), texts[0], texts[1], texts[2], texts[3], texts[4],
                            texts[5], texts[6], texts[7], texts[8], texts[9], texts[10], texts[11]);
    check(written == counted);
    check(out[static_cast<size_t>(counted)] == 0);
    for (size_t i = static_cast<size_t>(counted) + 1; i < out.size(); ++i)
        check(out[i] == '\x7f');
    return 0;
}

/*
 * tokens.cc - the reentrant tokenizer and the joiner of counted XUChar texts
 * into a fixed field.
 */
#include <cstdarg>
#include <cstring>

#include "gvbuffer.h"

namespace {

bool isDelimiter(char c, const char *delimiters)
{
    // strchr also matches the terminator of the delimiter list, so '\0' would count as a
    // delimiter; both loops in gvStrTok test for the end of the text first. With a null list
    // nothing delimits.
    return delimiters != nullptr && std::strchr(delimiters, c) != nullptr;
}

constexpr XUChar kNoSeparator = 0xFFFF;

} // namespace

// Writes NULs into the caller's text and keeps its place in *cursor only. For "a,,b" split at ",",
// the calls return "a", then "b" with the cursor set to null, then null.
extern "C" char *gvStrTok(char *text, const char *delimiters, char **cursor)
{
    if (cursor == nullptr)
        return nullptr;
    char *p = text != nullptr ? text : *cursor;
    if (p == nullptr)
        return nullptr;
    while (*p != '\0' && isDelimiter(*p, delimiters))
        ++p;
    if (*p == '\0') {
        *cursor = nullptr;
        return nullptr;
    }
    char *token = p;
    while (*p != '\0' && !isDelimiter(*p, delimiters))
        ++p;
    if (*p == '\0') {
        *cursor = nullptr;
    } else {
        *p = '\0';
        *cursor = p + 1;
    }
    return token;
}

extern "C" size_t gvStrTJoin(XUChar *out, XUStrSize size, XUChar separator, size_t count, ...)
{
    if (out == nullptr)
        return 0;
    bool terminate = size < 0;
    // A negative size reserves one unit for the NUL: -5 gives capacity 4. Adding 1 before negating
    // keeps the most negative value from overflowing.
    size_t capacity = terminate ? static_cast<size_t>(-(size + 1)) : static_cast<size_t>(size);

    va_list args;
    va_start(args, count);
    size_t written = 0;
    for (size_t i = 0; i < count && written < capacity; ++i) {
        const XUChar *text = va_arg(args, const XUChar *);
        XUStrSize length = va_arg(args, XUStrSize);
        // Written before the text is examined, so a null or empty text still leaves its separator.
        if (i != 0 && separator != kNoSeparator)
            out[written++] = separator;
        if (text == nullptr || length <= 0)
            continue;
        size_t n = static_cast<size_t>(length);
        if (n > capacity - written)
            n = capacity - written;
        std::memcpy(out + written, text, n * sizeof(XUChar));
        written += n;
    }
    va_end(args);

    if (terminate) {
        out[written] = 0;
    } else {
        for (size_t i = written; i < capacity; ++i)
            out[i] = u' ';
    }
    return written;
}

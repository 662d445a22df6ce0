/*
 * format_pool.cc - formatting into pool memory: a first pass into a small
 * stack area, and a second pass into a block of the exact size only when
 * the output does not fit there.
 */
#include <cstring>

#include "gvformat.h"

namespace {

constexpr size_t kLocalArea = 128;

} // namespace

extern "C" XUStatus gvPoolFormatV(XUPoolh pool, const char *format, char **text, size_t *length,
                                  va_list args)
{
    if (text == nullptr)
        return XU_ARGERROR;
    *text = nullptr;
    if (length != nullptr)
        *length = 0;
    if (pool == nullptr || format == nullptr)
        return XU_ARGERROR;

    char local[kLocalArea];
    size_t needed = 0;
    va_list again;
    va_copy(again, args);
    XUStatus st = gvFormatV(format, local, sizeof local, &needed, args);
    char *block = nullptr;
    if (st == XU_BUFTOOSMALL) {
        /* a size that cannot be allocated (it saturated) is out of memory too */
        if (needed != SIZE_MAX)
            block = static_cast<char *>(xumAlloc(pool, needed + 1, XU_MEM_ZERO));
        if (block != nullptr) {
            size_t second = 0;
            st = gvFormatV(format, block, needed, &second, again);
            block[needed] = 0;
        }
    } else if (st == XU_OK) {
        block = static_cast<char *>(xumAlloc(pool, needed + 1, 0));
        if (block != nullptr) {
            std::memcpy(block, local, needed);
            block[needed] = 0;
        }
    } else {
        va_end(again);
        return st;
    }
    va_end(again);
    if (block == nullptr)
        return XU_NOMEM;
    *text = block;
    if (length != nullptr)
        *length = needed;
    return st;
}

extern "C" XUStatus gvPoolFormat(XUPoolh pool, const char *format, char **text, size_t *length,
                                 ...)
{
    va_list args;
    va_start(args, length);
    XUStatus st = gvPoolFormatV(pool, format, text, length, args);
    va_end(args);
    return st;
}

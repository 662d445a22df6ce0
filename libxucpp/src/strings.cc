/*
 * strings.cc - the UTF-8 traits' compares, copies of UTF-8 text into pool
 * memory, and pool strings.
 */
#include <cstring>

#include "gvutf.h"
#include "gvutf8text.h"
#include "xucpp.hh"

namespace qel::xu {

namespace {

/* The bytes to copy: length 0 measures the text, a counted terminator is
 * dropped. */
std::size_t copyLength(const unsigned char *text, std::size_t length)
{
    // Has to come first, as both cases below read the text; the length is ignored for NULL.
    if (text == nullptr)
        return 0;
    if (length == 0)
        return gvUtf8LenWhole(text);
    // length is at least 1 here, so length - 1 cannot wrap. Only one terminator goes: "ab\0"
    // counted as 3 gives 2, but "ab\0\0" counted as 4 gives 3.
    return text[length - 1] == 0 ? length - 1 : length;
}

unsigned char *duplicate(XU_POOL_S *pool, const unsigned char *text, std::size_t length,
                         std::size_t *outLength)
{
    // The extra byte holds the terminator, so an empty text still gets a block of its own and NULL
    // can only mean failure.
    auto *copy = static_cast<unsigned char *>(pool->memAlloc(pool, length + 1, 0));
    // Stored before the failure return, so the caller reads 0 and not a stale length.
    if (outLength != nullptr)
        *outLength = copy != nullptr ? length : 0;
    if (copy == nullptr)
        return nullptr;
    // The text may be NULL when length is 0, and memcpy must not be given NULL even for no bytes.
    if (length != 0)
        std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

} // namespace

int utf8_traits::compare(const unsigned char *a, const unsigned char *b, std::size_t n)
{
    // The string passes the shorter of two lengths as n and compares the sizes itself only when
    // this returns 0.
    return gvMemCmpLen(a, n, b, n);
}

int utf8_traits_nocase::compare(const unsigned char *a, const unsigned char *b, std::size_t n)
{
    // A case difference is already nonzero, so for "A" against "ab" it decides the order and the
    // sizes are not consulted.
    return gvUtf8CaseCmp(a, n, b, n);
}

unsigned char *utf8dup(XU_POOL_S *pool, const unsigned char *text, std::size_t length,
                       std::size_t *outLength)
{
    unsigned char *copy = duplicate(pool, text, copyLength(text, length), outLength);
    if (copy == nullptr)
        throw_nomem();
    return copy;
}

unsigned char *utf8dup(int &status, XU_POOL_S *pool, const unsigned char *text, std::size_t length,
                       std::size_t *outLength) noexcept
{
    unsigned char *copy = duplicate(pool, text, copyLength(text, length), outLength);
    if (copy == nullptr)
        status = XU_NOMEM;
    return copy;
}

/* A pool string's size is its length; only a counted terminator is
 * dropped, an empty string copies nothing. */
unsigned char *utf8dup(XU_POOL_S *pool, const pool_string &text, std::size_t *outLength)
{
    // Size 0 would ask the other overload to measure the text; NULL with 0 gives the empty copy
    // without reading anything.
    if (text.empty())
        return utf8dup(pool, nullptr, 0, outLength);
    return utf8dup(pool, text.data(), text.size(), outLength);
}

unsigned char *utf8dup(int &status, XU_POOL_S *pool, const pool_string &text,
                       std::size_t *outLength) noexcept
{
    if (text.empty())
        return utf8dup(status, pool, nullptr, 0, outLength);
    return utf8dup(status, pool, text.data(), text.size(), outLength);
}

pool_string to_utf8_pool_string(XU_POOL_S *pool, const unsigned char *text, std::size_t length)
{
    pool_allocator<unsigned char> allocator(pool);
    // The empty string still carries the allocator, so text appended later is drawn from this
    // pool.
    if (text == nullptr)
        return pool_string(allocator);
    if (length == 0)
        length = gvUtf8LenWhole(text);
    // Unlike utf8dup, a counted last byte 0 is kept: "ab\0" with length 3 gives a string of size
    // 3.
    return pool_string(text, length, allocator);
}

} // namespace qel::xu

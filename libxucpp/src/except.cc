/*
 * except.cc - the exception classes: a kernel status and a UTF-8
 * description on the heap.
 */
#include "gvutf.h"
#include "xucpp.hh"

namespace qel::xu {

namespace {

// NULL and a first byte 0 are settled before length is looked at: NULL with length 5 is never
// read, and "\0abc" with length 3 gives an empty description, not three bytes.
heap_string describe(const unsigned char *text, std::size_t length)
{
    if (text == nullptr || text[0] == 0)
        return heap_string();
    if (length == 0)
        length = gvUtf8LenWhole(text);
    // A counted length is used as given, so "a\0bc" with length 4 keeps its inner NUL and all four
    // bytes.
    return heap_string(text, length);
}

// The two string types differ in their allocator, so the bytes are copied by pointer and size;
// inner NULs survive, and the result holds nothing of the pool.
heap_string onHeap(const pool_string &text) { return heap_string(text.data(), text.size()); }

} // namespace

XUExcept::XUExcept(int status) : status_(status) {}
XUExcept::XUExcept(int status, const heap_string &description)
    : status_(status), description_(description)
{
}
XUExcept::XUExcept(int status, const pool_string &description)
    : status_(status), description_(onHeap(description))
{
}
XUExcept::XUExcept(int status, const unsigned char *text, std::size_t length)
    : status_(status), description_(describe(text, length))
{
}

// The status is fixed only at construction: assigning through an XUExcept reference replaces it.
OKExcept::OKExcept() : XUExcept(XU_OK) {}
OKExcept::OKExcept(const heap_string &description) : XUExcept(XU_OK, description) {}
OKExcept::OKExcept(const pool_string &description) : XUExcept(XU_OK, description) {}
OKExcept::OKExcept(const unsigned char *text, std::size_t length) : XUExcept(XU_OK, text, length) {}

// As an int the exit status is negative (-1837121435), since the top bit of 0x927fc065 is set.
ExitExcept::ExitExcept() : XUExcept(XU_EXIT_STATUS) {}
ExitExcept::ExitExcept(const heap_string &description) : XUExcept(XU_EXIT_STATUS, description) {}
ExitExcept::ExitExcept(const pool_string &description) : XUExcept(XU_EXIT_STATUS, description) {}
ExitExcept::ExitExcept(const unsigned char *text, std::size_t length)
    : XUExcept(XU_EXIT_STATUS, text, length)
{
}

sigexcept::sigexcept(int status, XUTException kind) : XUExcept(status), signum_(kind) {}
sigexcept::sigexcept(int status, XUTException kind, const heap_string &description)
    : XUExcept(status, description), signum_(kind)
{
}
sigexcept::sigexcept(int status, XUTException kind, const pool_string &description)
    : XUExcept(status, description), signum_(kind)
{
}
sigexcept::sigexcept(int status, XUTException kind, const unsigned char *text, std::size_t length)
    : XUExcept(status, text, length), signum_(kind)
{
}

// Leaves the description empty, so reporting a shortage needs no further memory for text.
void throw_nomem() { throw XUExcept(XU_NOMEM); }

} // namespace qel::xu

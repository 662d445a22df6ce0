/*
 * xutest.h - shared support of the project's tests.
 *
 * KernelTest creates a quiet kernel for each test and checks that the test
 * left no pool behind. Texts: U("abc") gives a std::u16string.
 */
#ifndef XUTEST_H
#define XUTEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log4qel.h"
#include "xu.h"
#include "xukernel_host.h"

namespace xutest {

inline std::u16string U(const char16_t *s) { return std::u16string(s); }

/* Byte texts: B("a\xC3\xA9") keeps embedded NULs (the literal's length), P()
 * views a literal as bytes, hex() shows bytes as "61 C3 A9 ". */
using Bytes = std::vector<uint8_t>;
template <size_t N> Bytes B(const char (&s)[N]) { return Bytes(s, s + N - 1); }
inline const uint8_t *P(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
std::string hex(const uint8_t *p, size_t n);
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }
inline std::string hex(const std::string &s)
{
    return hex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

/* The text of a kernel string as UTF-8, for messages. */
std::string narrow(const XUChar *text, size_t units);
inline std::string narrow(const std::u16string &s) { return narrow(s.data(), s.size()); }

/* Create a kernel with the given configuration (quiet by default). */
XUHndlp makeKernel(XUKernelConfig cfg = XUKernelConfig{});

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /* Tests that want another configuration call this first in their body. */
    void restart(XUKernelConfig cfg);

    XUHndlp h = nullptr;
    bool checkLeaks = true;
};

} // namespace xutest

#endif

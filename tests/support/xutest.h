/*
 * xutest.h - shared support of the project's tests.
 *
 * KernelTest creates a quiet kernel for each test and checks that the test
 * left no pool behind; PoolTest adds a pool and sets the global kernel
 * handle, ExtensionTest loads one extension (and a pool when named). Texts:
 * U("abc") gives a std::u16string.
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

/* UTF-8 as UTF-16, for test texts beyond Latin-1 (well-formed input only). */
std::u16string wide(const std::string &utf8);

/* UTF-16 as UTF-8, encoded here rather than by the kernel's codecs, for
 * expected bytes and readable failures; a lone surrogate gives U+FFFD. */
std::string utf8(const std::u16string &text);

/* What a shell command writes to standard output, without its last line
 * end: the expected values that system tools (nproc, uname, id, ps) give. */
std::string commandOutput(const std::string &command);

/* The kernel's logger of that name, and the same set to level with an
 * appender that captures its records from then on. */
inline Loggerp logger(XUHndlp h, const std::u16string &name)
{
    return logGetLogger(h->logFacility, name.data(), name.size());
}
inline XULogAppender *captureLogger(XUHndlp h, const std::u16string &name, int level)
{
    Loggerp l = logger(h, name);
    l->logSetLevel(l, level);
    return xuKernelCaptureAppender(h, name.data(), name.size());
}

/* Every slot of a 208-byte version record as its table gives it: the
 * build's texts in their forms, the kernel and component words given, slot
 * 3 a number of seconds, slots 17 to 25 NULL. */
void expectVersionRecord(const void *record, const char *kernelWord, const char *componentWord);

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

/* A kernel that is also the global handle, and a pool of the given name.
 * The handle is set here, inline: only binaries that use it link it. */
class PoolTest : public KernelTest {
protected:
    explicit PoolTest(const char *poolName) : poolName_(poolName) {}
    void SetUp() override
    {
        KernelTest::SetUp();
        xuKernel = h;
        openPool();
    }
    void TearDown() override
    {
        closePool();
        xuKernel = nullptr;
        KernelTest::TearDown();
    }

    XUPoolh pool = nullptr;

private:
    void openPool();
    void closePool();
    const char *poolName_;
};

/* A kernel with one extension loaded, and a pool when poolName is given. */
class ExtensionTest : public KernelTest {
protected:
    ExtensionTest(const char16_t *extension, const char *poolName = nullptr)
        : extension_(extension), poolName_(poolName)
    {
    }
    void SetUp() override;
    void TearDown() override;

    XUExtensionh ext = nullptr;
    XUPoolh pool = nullptr;

private:
    const char16_t *extension_;
    const char *poolName_;
};

} // namespace xutest

#endif

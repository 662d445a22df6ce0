/* Shared support of the project's tests. */
#include "xutest.h"

#include <cstdio>

namespace xutest {

std::string narrow(const XUChar *text, size_t units)
{
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        char16_t c = text[i];
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
    return out;
}

std::string hex(const uint8_t *p, size_t n)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02X ", p[i]);
        out += buf;
    }
    return out;
}

XUHndlp makeKernel(XUKernelConfig cfg)
{
    cfg.quiet = TRUE;
    return xuKernelCreate(&cfg);
}

void KernelTest::SetUp()
{
    h = makeKernel();
    ASSERT_NE(h, nullptr);
}

void KernelTest::restart(XUKernelConfig cfg)
{
    if (h != nullptr)
        xuKernelDestroy(h);
    h = makeKernel(cfg);
    ASSERT_NE(h, nullptr);
}

void KernelTest::TearDown()
{
    if (h == nullptr)
        return;
    if (checkLeaks) {
        EXPECT_EQ(xuKernelLivePools(h), 0u) << "a test left a pool behind";
    }
    xuKernelDestroy(h);
    h = nullptr;
}

} // namespace xutest

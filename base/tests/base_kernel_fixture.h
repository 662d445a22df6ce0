/*
 * base_kernel_fixture.h - a kernel whose handle is the base library's
 * global for the length of a test, as a loaded extension would see it.
 */
#ifndef BASE_KERNEL_FIXTURE_H
#define BASE_KERNEL_FIXTURE_H

#include "xutest.h"

/* Tests that need the kernel's language service skip without one. */
class BaseServiceTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        xuKernel = h;
        if (h->nls == nullptr)
            GTEST_SKIP() << "the kernel has no language service";
    }
    void TearDown() override
    {
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
};

#endif

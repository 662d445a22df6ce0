/*
 * fwd_fixture.h - a kernel whose table a test may change: the test binary's
 * own handle points at it, and the table is put back after each test.
 */
#ifndef FWD_FIXTURE_H
#define FWD_FIXTURE_H

#include "xutest.h"

class TableTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ASSERT_NE(h, nullptr);
        saved = *h;
        xuKernel = h;
    }
    void TearDown() override
    {
        if (h != nullptr)
            *h = saved;
        xuKernel = nullptr;
        KernelTest::TearDown();
    }

    XUHndl saved{};
};

#endif

/*
 * xucpp_fixture.h - a kernel bound to libxucpp for each test, and texts as
 * bytes. The library's binding is undone after each test, so a test that
 * binds another kernel table leaves nothing behind.
 */
#ifndef XUCPP_FIXTURE_H
#define XUCPP_FIXTURE_H

#include <string>

#include "xucpp.hh"
#include "xutest.h"

namespace xucpptest {

namespace xu = qel::xu;

inline const unsigned char *U8(const char *text)
{
    return reinterpret_cast<const unsigned char *>(text);
}

/* A library text as std::string, for comparisons and messages. */
template <class String> std::string str(const String &s)
{
    return std::string(reinterpret_cast<const char *>(s.data()), s.size());
}

class XucppTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        xutest::KernelTest::SetUp();
        xu::initialize(h);
    }
    void TearDown() override
    {
        xu::initialize(nullptr);
        xutest::KernelTest::TearDown();
    }
};

} // namespace xucpptest

#endif

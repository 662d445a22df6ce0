/*
 * cident_test.cc - the "xucident" extension without a provider: creating a
 * context fails cleanly, and service names follow the size protocol.
 */
#include <string>

#include "xucident.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

class CidentTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = h->xuExtensionLoad(h, u"xucident", 8, nullptr);
        ASSERT_NE(ext, nullptr);
    }
    void TearDown() override
    {
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }
    XUExtensionh ext = nullptr;
};

TEST_F(CidentTest, ContextCreationFailsWithoutMakingOne)
{
    XUSecContext *ctx = reinterpret_cast<XUSecContext *>(&ext); /* anything non-NULL */
    EXPECT_EQ(xucidentCreateContext(ext, &ctx, 0), XU_NOTSUPPORTED);
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(CidentTest, ServiceNameAsksForRoomFirst)
{
    size_t units = 0;
    EXPECT_EQ(xucidentServiceName(ext, u"HTTP", u"www.example.com", &units, nullptr, nullptr),
              XU_OUTFULL);
    ASSERT_EQ(units, 20u);
    std::u16string buf(units - 1, u'#');
    size_t small = buf.size();
    EXPECT_EQ(xucidentServiceName(ext, u"HTTP", u"www.example.com", &small, buf.data(), nullptr),
              XU_OUTFULL);
    EXPECT_EQ(buf, std::u16string(19, u'#')); /* nothing written when it does not fit */
    buf.assign(units, u'#');
    EXPECT_EQ(xucidentServiceName(ext, u"HTTP", u"www.example.com", &units, buf.data(), nullptr),
              XU_OK);
    EXPECT_EQ(buf, u"HTTP/www.example.com");
}

} // namespace

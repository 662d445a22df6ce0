/*
 * eeam_test.cc - the "SSL" security context of the loaded "xueeam"
 * extension: it lists exactly the TLS settings xuitcp accepts, and other
 * package names are refused with a report.
 */
#include <string>
#include <vector>

#include "xueeam.h"
#include "xuitcp.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

class EeamTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = h->xuExtensionLoad(h, u"xueeam", 6, nullptr);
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

TEST_F(EeamTest, SslContextListsTheSocketTlsSettings)
{
    for (const char16_t *name : {u"SSL", u"ssl"}) {
        XUEamContext *ctx = eamCreateContext(ext, name, 3, nullptr);
        ASSERT_NE(ctx, nullptr);
        const XUEamParmName *names = nullptr;
        size_t count = 0;
        ASSERT_EQ(listParmNames(ctx, &names, &count), XU_OK);
        std::vector<std::u16string> got;
        for (size_t i = 0; i < count; ++i) {
            got.emplace_back(names[i].name, names[i].units);
            EXPECT_EQ(names[i].name[names[i].units], 0) << "names are NUL-terminated";
        }
        std::vector<std::u16string> want = {TCP_TLS_CAFILE,     TCP_TLS_CAPATH,
                                            TCP_TLS_CERTFILE,   TCP_TLS_KEYFILE,
                                            TCP_TLS_VERIFYPEER, TCP_TLS_VERIFYHOST,
                                            TCP_TLS_SERVERNAME, TCP_TLS_MINPROTOCOL,
                                            TCP_TLS_CIPHERS};
        EXPECT_EQ(got, want);
        EXPECT_EQ(eamReleaseContext(ctx), XU_OK);
    }
}

TEST_F(EeamTest, OtherPackagesAndMethodsAreRefusedWithAReport)
{
    XUJnlh cap = xuKernelCaptureJournal(h);
    EXPECT_EQ(eamCreateContext(ext, u"Kerberos", 8, cap), nullptr);
    XUEamName aes{u"aes", 3};
    EXPECT_EQ(eeamMethodCreate(ext, &aes, cap), nullptr);
    ASSERT_EQ(xuKernelCapturedCount(cap), 2u);
    EXPECT_EQ(xuKernelCaptured(cap, 0)->id, XU_NOTFOUND);
    EXPECT_EQ(xuKernelCaptured(cap, 0)->severity, XU_SEV_ERROR);
    EXPECT_EQ(xuKernelCaptured(cap, 1)->id, XU_NOTSUPPORTED);
    xuObjectDestroy(cap);
}

} // namespace

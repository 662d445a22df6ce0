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
                                            TCP_TLS_ADDCAFILE,  TCP_TLS_CERTFILE,
                                            TCP_TLS_KEYFILE,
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
    XUEamName upper{u"AES", 3};
    EXPECT_EQ(eeamMethodCreate(ext, &upper, cap), nullptr);
    ASSERT_EQ(xuKernelCapturedCount(cap), 2u);
    EXPECT_EQ(xuKernelCaptured(cap, 0)->id, XU_NOTFOUND);
    EXPECT_EQ(xuKernelCaptured(cap, 0)->severity, XU_SEV_ERROR);
    EXPECT_EQ(xuKernelCaptured(cap, 1)->id, XU_NOTSUPPORTED);
    xuObjectDestroy(cap);
}

/* An "aes" method with the key and the vector's length. */
XUEamMethod *aesWith(XUExtensionh ext, const std::vector<uint8_t> &key, size_t ivBytes,
                     XUStatus *status)
{
    XUEamName aes{u"aes", 3};
    XUEamMethod *m = eeamMethodCreate(ext, &aes, nullptr);
    if (m == nullptr)
        return nullptr;
    XUEamKeyBlock block{};
    block.key = key.data();
    block.keyBytes = key.size();
    block.iv = key.data();
    block.ivBytes = ivBytes;
    block.one = 1;
    *status = eeamSetParameters(m, &block, sizeof block);
    return m;
}

std::vector<uint8_t> run(XUEamMethod *m, const std::vector<uint8_t> &in, bool decrypt = false)
{
    void *out = nullptr;
    size_t outLen = 0;
    XUStatus status = decrypt ? eam_decrypt(m, in.data(), in.size(), &out, &outLen, nullptr, nullptr)
                              : eeamEncrypt(m, in.data(), in.size(), &out, &outLen);
    EXPECT_EQ(status, XU_OK);
    const auto *b = static_cast<const uint8_t *>(out);
    return status == XU_OK ? std::vector<uint8_t>(b, b + outLen) : std::vector<uint8_t>{};
}

TEST_F(EeamTest, AesMatchesTheCounterModeTestVector)
{
    /* AES-128-CTR, the published F.5.1 vector: key 2b7e..., counter f0f1... */
    const std::vector<uint8_t> key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const uint8_t counter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
    const std::vector<uint8_t> plain = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                        0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
    const std::vector<uint8_t> cipher = {0x87, 0x4d, 0x61, 0x91, 0xb6, 0x20, 0xe3, 0x26,
                                         0x1b, 0xef, 0x68, 0x64, 0x99, 0x0d, 0xb6, 0xce};
    XUEamName aes{u"aes", 3};
    XUEamMethod *m = eeamMethodCreate(ext, &aes, nullptr);
    ASSERT_NE(m, nullptr);
    XUEamKeyBlock block{};
    block.key = key.data();
    block.keyBytes = 16;
    block.iv = counter;
    block.ivBytes = 16;
    block.one = 1;
    ASSERT_EQ(eeamSetParameters(m, &block, sizeof block), XU_OK);
    EXPECT_EQ(run(m, plain), cipher);
    EXPECT_EQ(run(m, cipher, true), plain);
    EXPECT_EQ(run(m, cipher), plain) << "the keystream XOR is its own inverse";
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);
}

TEST_F(EeamTest, AesKeepsLengthsAndRefusesKeysItCannotTake)
{
    std::vector<uint8_t> key32(32);
    for (size_t i = 0; i < key32.size(); ++i)
        key32[i] = static_cast<uint8_t>(i * 7 + 1);
    XUStatus status = XU_FAILED;
    XUEamMethod *m = aesWith(ext, key32, 16, &status);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(status, XU_OK);
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        std::vector<uint8_t> in(n, 0x5a);
        std::vector<uint8_t> out = run(m, in);
        EXPECT_EQ(out.size(), n);
        if (n > 0) {
            EXPECT_NE(out, in);
        }
        EXPECT_EQ(run(m, out, true), in) << n;
    }
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);

    struct {
        size_t keyBytes;
        size_t ivBytes;
        XUStatus want;
    } cases[] = {{16, 8, XU_OK}, {24, 12, XU_OK}, {1, 1, XU_ARGERROR}, {10, 5, XU_ARGERROR},
                 {33, 16, XU_ARGERROR}, {16, 0, XU_ARGERROR}, {32, 17, XU_ARGERROR}};
    for (const auto &c : cases) {
        std::vector<uint8_t> longKey(64, 3);
        XUEamName aes{u"aes", 3};
        XUEamMethod *k = eeamMethodCreate(ext, &aes, nullptr);
        ASSERT_NE(k, nullptr);
        XUEamKeyBlock block{};
        block.key = longKey.data();
        block.keyBytes = c.keyBytes;
        block.iv = longKey.data();
        block.ivBytes = c.ivBytes;
        EXPECT_EQ(eeamSetParameters(k, &block, sizeof block), c.want) << c.keyBytes;
        if (c.want != XU_OK) {
            void *out = nullptr;
            size_t outLen = 0;
            uint8_t byte = 1;
            EXPECT_EQ(eeamEncrypt(k, &byte, 1, &out, &outLen), XU_ARGERROR)
                << "no parameters, no encryption";
        }
        EXPECT_EQ(eeamMethodRelease(ext, k), XU_OK);
    }
    XUEamName aes{u"aes", 3};
    m = eeamMethodCreate(ext, &aes, nullptr);
    ASSERT_NE(m, nullptr);
    XUEamKeyRecord record{1, 2, 3};
    EXPECT_EQ(eeamSetParameters(m, &record, sizeof record), XU_ARGERROR)
        << "aes takes a key block, not a key record";
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);
}

} // namespace

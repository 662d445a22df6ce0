/*
 * eeam_test.cc - the "SSL" security context of the loaded "xueeam"
 * extension: it lists exactly the TLS settings xuitcp accepts, and other
 * package names are refused with a report.
 */
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "xueeam.h"
#include "xuitcp.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

// Fixture that runs each test against a freshly loaded "xueeam" extension, held in ext from SetUp
// to TearDown. Tests reach the extension's contexts and methods through ext and release them
// before the test ends. The helpers further down key an "aes" or "QELProprietary" method and copy
// results out of the method's own buffer, so that later calls on the same method cannot disturb
// what is compared.
class EeamTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // h comes from the base fixture, so KernelTest::SetUp has to run first. The 6 is the
        // length of the name in UTF-16 units, without its terminator.
        ext = h->xuExtensionLoad(h, u"xueeam", 6, nullptr);
        ASSERT_NE(ext, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT in SetUp, so ext may still be null here. The
        // extension goes before the base fixture is taken down.
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }
    XUExtensionh ext = nullptr;
};

TEST_F(EeamTest, SslContextListsTheSocketTlsSettings)
{
    // Both spellings have to work because isSsl folds ASCII capitals before it compares.
    for (const char16_t *name : {u"SSL", u"ssl"}) {
        XUEamContext *ctx = eamCreateContext(ext, name, 3, nullptr);
        ASSERT_NE(ctx, nullptr);
        const XUEamParmName *names = nullptr;
        size_t count = 0;
        ASSERT_EQ(listParmNames(ctx, &names, &count), XU_OK);
        std::vector<std::u16string> got;
        for (size_t i = 0; i < count; ++i) {
            // The string is built from the stated unit count, not from the terminator, so a wrong
            // count shows up in the comparison below.
            got.emplace_back(names[i].name, names[i].units);
            EXPECT_EQ(names[i].name[names[i].units], 0) << "names are NUL-terminated";
        }
        // Comparing vectors checks order as well as content: a setting added to, dropped from or
        // moved within TCP_TLS_SETTING_NAMES fails here until this list follows.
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
    // The captured journal is passed as the report target of both calls below, so their messages
    // arrive in call order: index 0 is the context, index 1 the method.
    XUJnlh cap = xuKernelCaptureJournal(h);
    EXPECT_EQ(eamCreateContext(ext, u"Kerberos", 8, cap), nullptr);
    // Method names are matched exactly, unlike the context name: "AES" is refused where "aes" is
    // taken.
    XUEamName upper{u"AES", 3};
    EXPECT_EQ(eeamMethodCreate(ext, &upper, cap), nullptr);
    // Exactly two messages means one report for each refusal. The ASSERT also keeps the indexed
    // reads below from running past what was captured.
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
    // The vector is simply the first ivBytes bytes of the key, so key must hold at least that
    // many.
    block.iv = key.data();
    block.ivBytes = ivBytes;
    // aesSetParameters does not look at this field: the table cases further down leave it 0 and
    // the good ones are still accepted.
    block.one = 1;
    *status = eeamSetParameters(m, &block, sizeof block);
    return m;
}

// Runs one encryption or decryption that is expected to succeed and returns a copy of the result.
// The copy matters because the method reuses its output buffer on the next call. On failure the
// expectation is recorded and an empty vector comes back, so the caller's own comparison usually
// fails too.
std::vector<uint8_t> run(XUEamMethod *m, const std::vector<uint8_t> &in, bool decrypt = false)
{
    void *out = nullptr;
    size_t outLen = 0;
    // The last two arguments of the decrypt slot may be null here, since neither method's decrypt
    // function touches them.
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
    // Decrypting after an encryption works without setting the parameters again because each call
    // starts over at the stored counter block.
    EXPECT_EQ(run(m, cipher, true), plain);
    EXPECT_EQ(run(m, cipher), plain) << "the keystream XOR is its own inverse";
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);
}

TEST_F(EeamTest, AesKeepsLengthsAndRefusesKeysItCannotTake)
{
    std::vector<uint8_t> key32(32);
    // Gives 32 distinct bytes, from 1 up to 31 * 7 + 1 = 218, so nothing wraps in the cast.
    for (size_t i = 0; i < key32.size(); ++i)
        key32[i] = static_cast<uint8_t>(i * 7 + 1);
    XUStatus status = XU_FAILED;
    XUEamMethod *m = aesWith(ext, key32, 16, &status);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(status, XU_OK);
    // The lengths sit around the 16-byte AES block: empty, one byte, one short of a block, a full
    // block, one over, and many blocks with a partial one at the end (1000 = 62 * 16 + 8).
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        std::vector<uint8_t> in(n, 0x5a);
        std::vector<uint8_t> out = run(m, in);
        EXPECT_EQ(out.size(), n);
        // An empty input and its empty output are equal, so the inequality is asked only of real
        // data. Key and vector are fixed, so the outcome for the one-byte case is the same on
        // every run.
        if (n > 0) {
            EXPECT_NE(out, in);
        }
        EXPECT_EQ(run(m, out, true), in) << n;
    }
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);

    // The good rows pair a valid key size with a vector shorter than a block. Of the refused ones,
    // 1, 10 and 33 fail on the key size, while {16, 0} and {32, 17} have a good key and fail on
    // the vector length alone.
    struct {
        size_t keyBytes;
        size_t ivBytes;
        XUStatus want;
    } cases[] = {{16, 8, XU_OK}, {24, 12, XU_OK}, {1, 1, XU_ARGERROR}, {10, 5, XU_ARGERROR},
                 {33, 16, XU_ARGERROR}, {16, 0, XU_ARGERROR}, {32, 17, XU_ARGERROR}};
    for (const auto &c : cases) {
        // 64 bytes cover the longest length claimed in the table, 33, so no row describes memory
        // beyond the buffer.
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
        // The method is new in each round, so refused parameters leave it with none at all and
        // encryption must be refused as well. On a method that already had parameters, a refused
        // block would leave the earlier ones in force.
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
    // The parameter slot takes an untyped pointer and a size, and the size is what tells the two
    // structures apart.
    XUEamKeyRecord record{1, 2, 3};
    EXPECT_EQ(eeamSetParameters(m, &record, sizeof record), XU_ARGERROR)
        << "aes takes a key block, not a key record";
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);
}

/* The sealing method of stored code: AES-256-GCM under the key of a 12-byte
 * key record. */
XUEamMethod *sealWith(XUExtensionh ext, uint32_t k1, uint32_t k2, XUStatus *status)
{
    XUEamName name{u"QELProprietary", 14};
    XUEamMethod *m = eeamMethodCreate(ext, &name, nullptr);
    if (m != nullptr) {
        // The third word is the kind, and 3 is the value sealSetKey accepts.
        XUEamKeyRecord record{k1, k2, 3};
        *status = eam_set_key(m, &record, sizeof record);
    }
    return m;
}

// Unlike run, this hands the status back without judging it, so tests can ask for failures. out is
// assigned only on success and otherwise keeps its former content.
XUStatus openSealed(XUEamMethod *m, const std::vector<uint8_t> &in, std::vector<uint8_t> *out)
{
    void *plain = nullptr;
    size_t n = 0;
    uint64_t r1 = 0, r2 = 0;
    XUStatus st = eam_decrypt(m, in.data(), in.size(), &plain, &n, &r1, &r2);
    if (st == XU_OK)
        out->assign(static_cast<uint8_t *>(plain), static_cast<uint8_t *>(plain) + n);
    return st;
}

/* What OpenSSL itself makes of a sealed text: HKDF-SHA256 of the two words
 * (info "QELProprietary"), then AES-256-GCM with the format byte bound. */
std::vector<uint8_t> openWithOpenSsl(uint32_t k1, uint32_t k2, const std::vector<uint8_t> &sealed)
{
    // Each word is laid out low byte first whatever the host's byte order: 0x7e1d0c35 becomes 35
    // 0c 1d 7e.
    uint8_t words[8], key[32];
    for (int i = 0; i < 4; ++i) {
        words[i] = static_cast<uint8_t>(k1 >> (8 * i));
        words[4 + i] = static_cast<uint8_t>(k2 >> (8 * i));
    }
    size_t keyBytes = sizeof key;
    EVP_PKEY_CTX *kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EXPECT_NE(kdf, nullptr);
    EXPECT_EQ(EVP_PKEY_derive_init(kdf), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(kdf, words, 8), 1);
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const unsigned char *>("QELProprietary"), 14), 1);
    EXPECT_EQ(EVP_PKEY_derive(kdf, key, &keyBytes), 1);
    EVP_PKEY_CTX_free(kdf);
    // 29 is format byte 1 + nonce 12 + tag 16. A shorter text would wrap this unsigned
    // subtraction, so callers check the length first.
    const size_t body = sealed.size() - 29;
    // The 16 spare bytes keep data() usable when the body is empty; they are cut off again at the
    // end.
    std::vector<uint8_t> plain(body + 16);
    std::vector<uint8_t> tag(sealed.end() - 16, sealed.end());
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr), 1);
    EXPECT_EQ(EVP_DecryptInit_ex(c, nullptr, nullptr, key, sealed.data() + 1), 1);
    // A null output pointer makes this additional authenticated data: the format byte is covered
    // by the tag but yields no plaintext. It has to come before the ciphertext.
    EXPECT_EQ(EVP_DecryptUpdate(c, nullptr, &n, sealed.data(), 1), 1);
    EXPECT_EQ(EVP_DecryptUpdate(c, plain.data(), &n, sealed.data() + 13, static_cast<int>(body)), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
    // Final succeeds only if the tag set just above matches, so the tag must be in place by now.
    const bool ok = EVP_DecryptFinal_ex(c, plain.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(c);
    EXPECT_TRUE(ok) << "the tag checks out";
    plain.resize(body);
    return plain;
}

TEST_F(EeamTest, SealedTextsRoundTripAndOpenSslReadsThem)
{
    XUStatus status = XU_FAILED;
    XUEamMethod *m = sealWith(ext, 0x7e1d0c35u, 0x5a2b9f46u, &status);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(status, XU_OK);
    for (size_t n : {0u, 1u, 16u, 1000u}) {
        std::vector<uint8_t> in(n);
        for (size_t i = 0; i < n; ++i)
            in[i] = static_cast<uint8_t>(i * 13 + 5);
        std::vector<uint8_t> sealed = run(m, in);
        ASSERT_EQ(sealed.size(), n + 29) << "format byte, nonce and tag";
        EXPECT_EQ(sealed[0], 1);
        // Sealing the same input again reuses the method's output buffer; sealed is a copy and
        // stays valid.
        std::vector<uint8_t> again = run(m, in);
        EXPECT_NE(std::vector<uint8_t>(sealed.begin() + 1, sealed.begin() + 13),
                  std::vector<uint8_t>(again.begin() + 1, again.begin() + 13))
            << "a new nonce each time";
        std::vector<uint8_t> opened;
        ASSERT_EQ(openSealed(m, sealed, &opened), XU_OK);
        EXPECT_EQ(opened, in);
        EXPECT_EQ(openWithOpenSsl(0x7e1d0c35u, 0x5a2b9f46u, sealed), in);
    }
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);
}

TEST_F(EeamTest, SealedTextsRefuseEveryChangeAndOtherKeys)
{
    XUStatus status = XU_FAILED;
    XUEamMethod *m = sealWith(ext, 1, 2, &status);
    ASSERT_EQ(status, XU_OK);
    const std::vector<uint8_t> text = {'c', 'o', 'd', 'e', 0};
    const std::vector<uint8_t> sealed = run(m, text);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < sealed.size(); ++at) {
        std::vector<uint8_t> bad = sealed;
        // The text is 5 + 29 = 34 bytes. Index 0 turns the format byte 1 into 0x81, 1 to 12 hit
        // the nonce, 13 to 17 the ciphertext and 18 to 33 the tag, and all give the same status.
        bad[at] ^= 0x80;
        EXPECT_EQ(openSealed(m, bad, &out), XU_BADINPUT) << at;
    }
    // With one byte missing, the last 16 bytes are no longer the stored tag, so the check fails
    // although the text is still above the minimum length.
    EXPECT_EQ(openSealed(m, std::vector<uint8_t>(sealed.begin(), sealed.end() - 1), &out), XU_BADINPUT);
    // 28 bytes with a correct format byte: one below the smallest sealed text, so the length alone
    // decides.
    EXPECT_EQ(openSealed(m, std::vector<uint8_t>(28, 1), &out), XU_BADINPUT);
    XUEamMethod *other = sealWith(ext, 1, 3, &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_EQ(openSealed(other, sealed, &out), XU_BADINPUT) << "another key";
    EXPECT_EQ(eeamMethodRelease(ext, other), XU_OK);
    EXPECT_EQ(eeamMethodRelease(ext, m), XU_OK);

    XUEamName name{u"QELProprietary", 14};
    XUEamMethod *unkeyed = eeamMethodCreate(ext, &name, nullptr);
    ASSERT_NE(unkeyed, nullptr);
    // The size is right but the kind is 4, so the record is refused before a key is derived.
    XUEamKeyRecord wrongKind{1, 2, 4};
    EXPECT_EQ(eam_set_key(unkeyed, &wrongKind, sizeof wrongKind), XU_ARGERROR);
    void *o = nullptr;
    size_t n = 0;
    EXPECT_EQ(eeamEncrypt(unkeyed, text.data(), text.size(), &o, &n), XU_ARGERROR)
        << "no key, no encryption";
    // The missing key is noticed before the text is looked at, hence XU_ARGERROR and not
    // XU_BADINPUT.
    EXPECT_EQ(openSealed(unkeyed, sealed, &out), XU_ARGERROR);
    EXPECT_EQ(eeamMethodRelease(ext, unkeyed), XU_OK);
}

} // namespace

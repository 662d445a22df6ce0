/*
 * netagent_test.cc - the loaded "netagent" extension: SHA-256 and
 * HMAC-SHA-256 against published vectors, their argument and memory
 * failures and the mac record's ownership of its bytes.
 */
#include <string>

#include "netagent.h"
#include "xutest.h"

namespace {

// Exercises the extension's SHA-256 and HMAC exports through one fixture. The sha and hmac helpers
// make a full round trip, from input to result block to lowercase hex to released block, so the
// vector tests compare plain strings. The ownership and failure tests call the exports directly,
// because they look at the raw record, the stored status and length, or the live block count of
// the kernel handle. Every result comes from a pool named in the call, and each test gives back
// what it took.
class NetAgentTest : public xutest::ExtensionTest {
protected:
    NetAgentTest() : ExtensionTest(u"netagent", "netagent test") {}

    NetAgentExt *agent() const { return static_cast<NetAgentExt *>(ext); }

    static std::string hex(const void *bytes, size_t n)
    {
        static const char kDigits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            // Reading through unsigned char keeps bytes from 0x80 up positive; a negative value
            // would index outside kDigits. Byte 0xba gives 0xb, then 0xa, so "ba".
            unsigned b = static_cast<const unsigned char *>(bytes)[i];
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
        return out;
    }

    /* Only stg and len are read by the digests; s must outlive the result. */
    static XUNarrowString narrow(const std::string &s)
    {
        XUNarrowString n{};
        n.stg = const_cast<char *>(s.data());
        n.len = static_cast<XUStrSize>(s.size());
        return n;
    }
    // A temporary string would die at the end of the statement and leave stg dangling. Deleting
    // this overload makes such a call, including one with a string literal, a compile error.
    static XUNarrowString narrow(std::string &&) = delete;

    std::string sha(const std::string &input)
    {
        size_t n = 0;
        // Starts as a failure, so the check below passes only if the call really stored XU_OK.
        XUStatus st = XU_FAILED;
        void *d = htSha256(ext, pool, 0, input.data(), input.size(), &n, &st);
        EXPECT_EQ(st, XU_OK);
        // EXPECT_EQ does not stop the helper, so a missing digest must be caught here. The empty
        // string then fails the caller's comparison.
        if (d == nullptr)
            return {};
        std::string h = hex(d, n);
        xumRelease(pool, d);
        return h;
    }

    std::string hmac(const std::string &key, const std::string &data)
    {
        XUNarrowString k = narrow(key), d = narrow(data);
        HTMac *mac = nullptr;
        EXPECT_EQ(htHmacSha256(ext, agent()->digestContext, pool, 0, &k, &d, &mac), XU_OK);
        if (mac == nullptr)
            return {};
        // The text is copied out first, because the record may not be read after htMacDestroy.
        std::string h = hex(mac->bytes, mac->length);
        EXPECT_EQ(htMacDestroy(mac), XU_OK);
        return h;
    }
};

TEST_F(NetAgentTest, Sha256MatchesPublishedVectors)
{
    // The lengths matter: 56 bytes plus the padding byte and 8-byte length no longer fit one
    // 64-byte block, and 1000 bytes fill 15 blocks with 40 left over.
    const struct {
        std::string input;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha(c.input), c.digest) << c.input.size() << " bytes";

    /* The empty input may come without a pointer. */
    size_t n = 0;
    XUStatus st = XU_FAILED;
    // Called directly because sha() passes input.data(), which is not null even for an empty
    // string.
    void *d = htSha256(ext, pool, 0, nullptr, 0, &n, &st);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(hex(d, n), cases[0].digest);
    xumRelease(pool, d);
}

TEST_F(NetAgentTest, HmacSha256MatchesRfc4231)
{
    const struct {
        std::string key;
        std::string data;
        const char *mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        /* a key longer than the block is hashed first */
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        /* empty key and empty data are valid input */
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hmac(c.key, c.data), c.mac) << c.key.size() << "-byte key";

    /* ctx2 NULL falls back to the instance's own algorithm. */
    XUNarrowString k = narrow(cases[1].key);
    XUNarrowString d = narrow(cases[1].data);
    HTMac *mac = nullptr;
    // An ASSERT, since the next line dereferences mac.
    ASSERT_EQ(htHmacSha256(ext, nullptr, pool, 0, &k, &d, &mac), XU_OK);
    EXPECT_EQ(hex(mac->bytes, mac->length), cases[1].mac);
    htMacDestroy(mac);
}

TEST_F(NetAgentTest, MacBytesCanBeTakenOverFromThePool)
{
    size_t before = xuKernelLiveBlocks(h);
    const std::string key = "key", data = "data";
    XUNarrowString k = narrow(key), d = narrow(data);
    HTMac *mac = nullptr;
    ASSERT_EQ(htHmacSha256(ext, agent()->digestContext, pool, 0, &k, &d, &mac), XU_OK);
    void *kept = mac->bytes;
    // Clearing the field hands the block to the test. Left set, it would be released along with
    // the record and kept would dangle.
    mac->bytes = nullptr;
    EXPECT_EQ(htMacDestroy(mac), XU_OK);
    EXPECT_EQ(xuKernelLiveBlocks(h), before + 1) << "only the taken bytes remain";
    // The taken block still belongs to the pool, so it goes back through the same pool.
    xumRelease(pool, kept);
    EXPECT_EQ(xuKernelLiveBlocks(h), before);
}

TEST_F(NetAgentTest, BadArgumentsAndAnExhaustedPool)
{
    // n and st start with values a failed call must overwrite, so leftovers cannot pass for
    // results.
    size_t n = 7;
    XUStatus st = XU_OK;
    EXPECT_EQ(htSha256(ext, nullptr, 0, "a", 1, &n, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
    EXPECT_EQ(n, 0u);
    // A null pointer is an error only with a nonzero length; with length 0 it is accepted, as the
    // vector test shows.
    EXPECT_EQ(htSha256(ext, pool, 0, nullptr, 3, &n, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
    EXPECT_EQ(htSha256(ext, pool, 0, "a", 1, nullptr, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);

    const std::string key = "k", data = "d";
    XUNarrowString k = narrow(key), d = narrow(data);
    XUNarrowString broken{};
    broken.len = 4; /* bytes missing */
    // A non-null filler that is never dereferenced. It lets the check after the call prove that a
    // failure clears the out pointer.
    HTMac *mac = reinterpret_cast<HTMac *>(&k);
    EXPECT_EQ(htHmacSha256(ext, nullptr, pool, 0, nullptr, &d, &mac), XU_ARGERROR);
    EXPECT_EQ(mac, nullptr);
    EXPECT_EQ(htHmacSha256(ext, nullptr, pool, 0, &k, &broken, &mac), XU_ARGERROR);
    EXPECT_EQ(htHmacSha256(ext, nullptr, nullptr, 0, &k, &d, &mac), XU_ARGERROR);

    XUPoolCreateParms parms{};
    XUPoolh tiny = xuPoolCreate(h, &parms, nullptr, "netagent tiny");
    ASSERT_NE(tiny, nullptr);
    // The limit is set once the pool exists, so creation succeeds and the digest calls are what
    // run out of memory.
    ASSERT_EQ(xuKernelPoolSetLimit(tiny, 16), XU_OK);
    EXPECT_EQ(htSha256(ext, tiny, 0, "a", 1, &n, &st), nullptr);
    EXPECT_EQ(st, XU_NOMEM);
    EXPECT_EQ(htHmacSha256(ext, nullptr, tiny, 0, &k, &d, &mac), XU_NOMEM);
    EXPECT_EQ(mac, nullptr);
    xumPoolDestroy(tiny);
}

} // namespace

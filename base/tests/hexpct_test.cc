/* Hexadecimal text of integers, and percent-encoding and -decoding of URL
 * parts through the real kernel's number formatter. */
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "failpool.h"
#include "gvbuffer.h"

namespace {

// Runs gvIntToHex, gvPercentEncode and gvPercentDecode over fixed tables, failing pools and random
// bytes. The fixture publishes its kernel handle as xuKernel for the length of a test. The encoder
// returns a block from a pool, which the encode helper copies and releases; the decoder works in
// place, so the decode helper gives it a private copy. The growth and random tests join the two
// and expect the input back.
class HexPercentTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ASSERT_NE(h, nullptr);
        xuKernel = h;
    }
    void TearDown() override
    {
        xuKernel = nullptr;
        KernelTest::TearDown();
    }

    /* Encode through a pool; "" plus the status on failure. */
    XUStatus encode(XUPoolh pool, const std::string &in, const char *extra, std::string *out)
    {
        unsigned char *result = nullptr;
        int length = -1;
        // The size is passed along with the pointer, so zero bytes inside the input are encoded
        // like others.
        XUStatus st = gvPercentEncode(pool, reinterpret_cast<const unsigned char *>(in.data()),
                                      static_cast<int>(in.size()), extra,
                                      extra != nullptr ? static_cast<int>(std::strlen(extra)) : 0,
                                      &result, &length);
        out->clear();
        if (st == XU_OK) {
            out->assign(reinterpret_cast<char *>(result), static_cast<size_t>(length));
            // The block is the caller's once the call succeeds; without this release each encode
            // would leave one live in the pool.
            xumRelease(pool, result);
        }
        return st;
    }

    /* Decode an exactly-sized copy; the text up to the new length. */
    static std::string decode(const std::string &in)
    {
        // The copy has no terminator and no spare byte, so the decoder must rely on the length
        // alone and may not write a terminator when nothing shrank.
        std::vector<char> buf(in.begin(), in.end());
        int n = gvPercentDecode(buf.data(), static_cast<int>(buf.size()));
        return std::string(buf.data(), static_cast<size_t>(n));
    }
};

TEST_F(HexPercentTest, IntToHex)
{
    // Negative values have no text: the result is an empty string with length 0.
    struct Case {
        int value;
        const char *text;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "A"}, {255, "FF"}, {4096, "1000"},
                 {0x7ABCDEF0, "7ABCDEF0"}, {INT_MAX, "7FFFFFFF"}, {-1, ""}, {INT_MIN, ""}};
    for (const Case &c : cases) {
        // Eight digits are the most an int needs (INT_MAX gives 7FFFFFFF), plus the terminator.
        char out[9];
        std::memset(out, 'x', sizeof out);
        int length = -1;
        EXPECT_EQ(gvIntToHex(c.value, out, &length), out);
        EXPECT_STREQ(out, c.text) << c.value;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.value;
    }
}

TEST_F(HexPercentTest, Encode)
{
    FailPool fp(h);
    struct Case {
        std::string in;
        // Bytes kept as they are, on top of letters, digits and -._~; null means none.
        const char *extra;
        const char *want;
    } cases[] = {
        {"a/b?c=d e", nullptr, "a%2Fb%3Fc%3Dd%20e"},
        {"a/b?c=d e", "/", "a/b%3Fc%3Dd%20e"},
        {"\n", nullptr, "%0A"},                      /* two digits, always */
        {std::string("\0\x01", 2), nullptr, "%00%01"},
        {"AZaz09-._~", nullptr, "AZaz09-._~"},
        {"!*'();:@&=+$,/?#[]%", nullptr, "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%25"},
        {"\xC3\xA9", nullptr, "%C3%A9"},              /* bytes above 127 */
        {"\xC3\xA9", "\xC3", "\xC3%A9"},              /* ... unless kept by the caller */
        {"", nullptr, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(encode(fp.pool(), c.in, c.extra, &out), XU_OK);
        EXPECT_EQ(out, c.want);
    }
}

/* Every byte escaped: the block grows many times and must hold it all. */
TEST_F(HexPercentTest, EncodeGrowsForEveryEscape)
{
    FailPool fp(h);
    for (size_t n : {1u, 2u, 3u, 7u, 100u, 4099u}) {
        std::string in(n, '\xFF'), out;
        // One byte stays plain, so the length is 3(n - 1) + 1 = 3n - 2: 298 for n = 100, and just
        // "k" for n = 1.
        in[n / 2] = 'k';
        ASSERT_EQ(encode(fp.pool(), in, nullptr, &out), XU_OK);
        EXPECT_EQ(out.size(), 3 * n - 2);
        EXPECT_EQ(decode(out), in);
    }
}

TEST_F(HexPercentTest, EncodeFailures)
{
    FailPool fp(h);
    // Starts as a non-null junk value so that the check below proves the call itself cleared it.
    unsigned char *result = reinterpret_cast<unsigned char *>(1);
    int length = 0;
    const auto *src = reinterpret_cast<const unsigned char *>("a b");
    EXPECT_EQ(gvPercentEncode(fp.pool(), src, 3, nullptr, 0, nullptr, &length), XU_ARGERROR);
    EXPECT_EQ(gvPercentEncode(nullptr, src, 3, nullptr, 0, &result, &length), XU_ARGERROR);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(gvPercentEncode(fp.pool(), src, -1, nullptr, 0, &result, &length), XU_ARGERROR);
    EXPECT_EQ(gvPercentEncode(fp.pool(), nullptr, 3, nullptr, 0, &result, &length), XU_ARGERROR);

    size_t before = xuKernelLiveBlocks(h);
    fp.allocsLeft = 0;
    EXPECT_EQ(gvPercentEncode(fp.pool(), src, 3, nullptr, 0, &result, &length), XU_NOMEM);
    EXPECT_EQ(result, nullptr);
    // Lifts the allocation limit, so that the first block is granted and growing it is what fails.
    fp.allocsLeft = -1;
    fp.failRealloc = true; /* ten blanks: the third escape needs more room */
    std::string many(10, ' ');
    EXPECT_EQ(gvPercentEncode(fp.pool(), reinterpret_cast<const unsigned char *>(many.data()), 10,
                              nullptr, 0, &result, &length),
              XU_NOMEM);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(xuKernelLiveBlocks(h), before); /* the block went back */
}

TEST_F(HexPercentTest, Decode)
{
    // Decoding is one pass from left to right, and a '%' without two hex digits is kept. In
    // "%2541" the %25 becomes '%' and the following 41 is plain text; in "%%41" the first '%'
    // stays and %41 becomes A.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"%41%42", "AB"},
        {"100%", "100%"},
        {"%4G", "%4G"},
        {"%4", "%4"},
        {"a%2", "a%2"},
        {"%e9%C3", "\xE9\xC3"},       /* either case */
        {"%2541", "%41"},             /* a decoded '%' starts nothing */
        {"%%41", "%A"},
        {"a+b%20c", "a+b c"},
        {"%00x", std::string("\0x", 2)},
        {"%\xEF\xBC\x91\xEF\xBC\x92", "%\xEF\xBC\x91\xEF\xBC\x92"}, /* fullwidth digits stay */
        {"%+1", "%+1"},                /* the parser's sign is no digit */
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.in), c.want) << c.in;

    /* The same without a language service, and without a kernel. */
    xuKernelSetNls(h, FALSE);
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.in), c.want) << c.in;
    xuKernelSetNls(h, TRUE);
    xuKernel = nullptr;
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.in), c.want) << c.in;
}

TEST_F(HexPercentTest, DecodeStaysInsideItsLength)
{
    char text[] = "x%41%42"; /* only "x%4" belongs to the text */
    // The escape is cut off by the length, so nothing changes, and no terminator may be written:
    // it would overwrite the '1' at index 3.
    EXPECT_EQ(gvPercentDecode(text, 3), 3);
    EXPECT_STREQ(text, "x%41%42");
    EXPECT_EQ(gvPercentDecode(text, 4), 2);
    EXPECT_EQ(std::string(text, 2), "xA");
    EXPECT_EQ(text[2], '\0'); /* terminated where it ends */
    EXPECT_STREQ(text + 3, "1%42"); /* nothing past the old length moved */

    // A null text or a negative length is handed back as the result, with nothing touched.
    EXPECT_EQ(gvPercentDecode(nullptr, 5), 5);
    char neg[] = "%41";
    EXPECT_EQ(gvPercentDecode(neg, -3), -3);
    EXPECT_STREQ(neg, "%41");
}

TEST_F(HexPercentTest, RoundTrip)
{
    FailPool fp(h);
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 63, so empty input can occur too.
        std::string in(rng() % 64, '\0');
        for (char &c : in)
            c = static_cast<char>(rng());
        std::string out;
        ASSERT_EQ(encode(fp.pool(), in, nullptr, &out), XU_OK);
        EXPECT_EQ(decode(out), in);
        EXPECT_EQ(out.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
                  std::string::npos);
    }
}

} // namespace

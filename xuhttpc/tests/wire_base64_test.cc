/* Base64 encoders and decoder: RFC 4648 vectors, every tail length through
 * the unrolled loop, the decoder's rejections and its buffer ownership. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.h"
#include "wire_support.h"

using wiretest::CountingPool;
using wiretest::text;

namespace {

// Drives the three encoders and the decoder and checks both their results and their side effects.
// The out pointer picks the mode on entry: null asks the call to allocate from the pool and leaves
// the caller to release the block, while a non-null pointer is filled in place. The encode and
// decode helpers wrap the allocating mode. Expected texts come from literals or from the reference
// encoder, which is written out here so that it shares nothing with the code it judges. A
// CountingPool supplies failing allocations and a count of live blocks.
class Base64Test : public wiretest::WireTest {};

/* Straightforward reference encoder for the long-input comparisons. */
std::u16string reference(const std::vector<uint8_t> &in)
{
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::u16string out;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Three bytes make one 24-bit value, which the inner loop cuts into six-bit indexes,
        // highest first.
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(a[(v >> s) & 63]);
    }
    // One left-over byte f (0x66) makes v 0x660000: index 25 is Z, index 32 is g, then two pads,
    // giving Zg==. v >> 18 needs no mask, since v has at most 24 bits.
    if (in.size() - i == 1) {
        uint32_t v = in[i] << 16;
        out += {char16_t(a[v >> 18]), char16_t(a[(v >> 12) & 63]), u'=', u'='};
    } else if (in.size() - i == 2) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        out += {char16_t(a[v >> 18]), char16_t(a[(v >> 12) & 63]), char16_t(a[(v >> 6) & 63]),
                u'='};
    }
    return out;
}

// The failure text holds < and >, which Base64 lacks, so a failed call cannot pass for a result in
// the comparisons.
std::u16string encode(XUPoolh pool, const std::string &s, XUStatus *status = nullptr)
{
    XUChar *out = nullptr;
    int32_t len = -1;
    XUStatus st = httpcBase64Encode(pool, reinterpret_cast<const uint8_t *>(s.data()), s.size(),
                                    &out, &len);
    if (status != nullptr)
        *status = st;
    if (st != XU_OK)
        return u"<fail>";
    // The copy and the terminator check read the pool's block, so both must come before the
    // release.
    std::u16string r(out, size_t(len));
    EXPECT_EQ(out[len], 0) << "an allocated text is terminated";
    xumRelease(pool, out);
    return r;
}

TEST_F(Base64Test, EncodesTheRfcVectors)
{
    struct Case {
        const char *in;
        const char16_t *out;
    } cases[] = {
        {"", u""},         {"f", u"Zg=="},         {"fo", u"Zm8="},
        {"foo", u"Zm9v"},  {"foob", u"Zm9vYg=="},  {"fooba", u"Zm9vYmE="},
        {"foobar", u"Zm9vYmFy"},
        {"\xff\xfe\xfd", u"//79"}, /* the last two alphabet characters */
    };
    for (const Case &c : cases)
        EXPECT_EQ(encode(pool, c.in), c.out) << c.in;
}

TEST_F(Base64Test, EveryLengthThroughTheUnrolledLoopMatchesTheReference)
{
    // The input grows by one byte after each comparison, so round n encodes exactly n bytes. Since
    // 37 is odd, n * 37 + 11 gives a different byte in each round: 11, 48, 85 and so on.
    std::vector<uint8_t> in;
    for (int n = 0; n <= 160; ++n) {
        std::string s(in.begin(), in.end());
        ASSERT_EQ(encode(pool, s), reference(in)) << "length " << n;
        in.push_back(static_cast<uint8_t>(n * 37 + 11));
    }
}

TEST_F(Base64Test, EmptyInputAllocatesOnlyTheTerminator)
{
    XUChar *out = nullptr;
    int32_t len = -1;
    // A null input is accepted with a count of zero. The -1 in len shows that the call really
    // stores a 0.
    ASSERT_EQ(httpcBase64Encode(pool, nullptr, 0, &out, &len), XU_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 0);
    xumRelease(pool, out);
}

TEST_F(Base64Test, CallersBufferGetsNoTerminator)
{
    // Five bytes need two groups, so 8 units are written; the ninth is a guard whose # must
    // survive.
    XUChar buf[9];
    for (auto &c : buf)
        c = u'#';
    XUChar *out = buf;
    int32_t len = 0;
    ASSERT_EQ(httpcBase64Encode(pool, reinterpret_cast<const uint8_t *>("fooba"), 5, &out, &len),
              XU_OK);
    EXPECT_EQ(out, buf);
    EXPECT_EQ(text(buf, 8), u"Zm9vYmE=");
    EXPECT_EQ(buf[8], u'#');
}

TEST_F(Base64Test, TextEncoderTakesLatin1AndRefusesWiderUnits)
{
    XUChar *out = nullptr;
    int32_t len = 0;
    const XUChar latin[] = {u'\u00e9', u'a'}; /* bytes E9 61 */
    ASSERT_EQ(httpcBase64EncodeT(pool, latin, 2, &out, &len), XU_OK);
    EXPECT_EQ(text(out, size_t(len)), u"6WE=");
    xumRelease(pool, out);

    /* U+0141 would go out as 'A': a different credential. Refused. */
    out = nullptr;
    len = 77;
    const XUChar wide[] = {u'a', u'\u0141'};
    EXPECT_EQ(httpcBase64EncodeT(pool, wide, 2, &out, &len), XU_ARGERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 77);
    EXPECT_EQ(httpcBase64EncodeT(pool, latin, -1, &out, &len), XU_ARGERROR);
}

TEST_F(Base64Test, Utf8EncoderSendsEveryCharacter)
{
    // The d is spelled \x64 because a hex escape takes in the hex digits that follow it, so \xb3d
    // would be one escape.
    struct Case {
        std::u16string in;
        std::string utf8;
    } cases[] = {
        {u"user:pass", "user:pass"},
        {u"\u0141\u00f3d\u017a", "\xc5\x81\xc3\xb3\x64\xc5\xba"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},           /* a surrogate pair */
        {std::u16string(1, u'\xd800') + u"x", "\xef\xbf\xbdx"}, /* a lone surrogate */
        {u"", ""},
    };
    for (const Case &c : cases) {
        XUChar *out = nullptr;
        int32_t len = -1;
        ASSERT_EQ(httpcBase64EncodeUtf8(pool, c.in.data(), int32_t(c.in.size()), &out, &len),
                  XU_OK);
        EXPECT_EQ(text(out, size_t(len)),
                  reference(std::vector<uint8_t>(c.utf8.begin(), c.utf8.end())));
        EXPECT_EQ(out[len], 0);
        xumRelease(pool, out);
    }
}

TEST_F(Base64Test, EncoderReportsAnAllocationFailureAndChangesNothing)
{
    CountingPool cp(pool);
    cp.failIn(0);
    XUChar *out = nullptr;
    int32_t len = 5;
    EXPECT_EQ(httpcBase64Encode(cp.handle(), reinterpret_cast<const uint8_t *>("x"), 1, &out,
                                &len),
              XU_NOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(cp.live, 0);
}

struct Decoded {
    XUStatus status;
    std::string bytes;
};

Decoded decode(XUPoolh pool, const std::u16string &in)
{
    // len starts at 99 so that the failure branch can prove the decoder set it to 0.
    uint8_t *out = nullptr;
    uint64_t len = 99;
    XUStatus st = httpcBase64Decode(pool, in.data(), int32_t(in.size()), &out, &len);
    if (st != XU_OK) {
        EXPECT_EQ(out, nullptr) << "a failed decode keeps no block";
        EXPECT_EQ(len, 0u);
        return {st, ""};
    }
    std::string r(reinterpret_cast<char *>(out), len);
    EXPECT_EQ(out[len], 0) << "allocated bytes are terminated";
    xumRelease(pool, out);
    return {st, r};
}

TEST_F(Base64Test, DecodesValidTexts)
{
    // In Zh=x the h is 33, binary 100001: its top two bits complete the byte 01100110, which is f,
    // and its low four bits are dropped unchecked. A = in third place ends the data whatever the
    // fourth unit is.
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"Zg==", "f"},
        {u"Zm8=", "fo"},
        {u"Zm9v", "foo"},
        {u"Zm9vYmFy", "foobar"},
        {u"Zm9vYg==", "foob"},
        {u"//79", "\xff\xfe\xfd"},
        {u"Zh=x", "f"},   /* "xx=?": the fourth unit is not read */
        {u"Zg=Q", "f"},
        {u"Zm=v", "f"},
        /* Units are classified by their low byte: U+015A reads as 'Z'. */
        {std::u16string(1, u'\u015a') + u"g==", "f"},
    };
    for (const Case &c : cases) {
        Decoded d = decode(pool, c.in);
        EXPECT_EQ(d.status, XU_OK) << xutest::narrow(c.in);
        EXPECT_EQ(d.bytes, c.out) << xutest::narrow(c.in);
    }
}

TEST_F(Base64Test, RejectsMalformedTexts)
{
    const std::u16string cases[] = {
        u"Zm9vY",      /* 5 units */
        u"Zg=",        /* 3 units */
        u"Zg",         /* 2 units */
        u"Zm9v\r\n",   /* a line end */
        u"Zm 9",       /* a blank */
        u"Zg==Zm9v",   /* a group after the padding */
        u"Zm8=Zg==",   /* two padded groups */
        u"=Zm9",       /* the first unit invalid */
        u"Z===",       /* one unit of data cannot make a byte */
        u"Zm9v*A==",   /* an invalid unit */
    };
    // On each rejection decode also checks that no block came back and that the length is 0.
    for (const std::u16string &c : cases)
        EXPECT_EQ(decode(pool, c).status, XU_ARGERROR) << xutest::narrow(c);
}

TEST_F(Base64Test, DecoderFailureReleasesItsOwnBlockAndLeavesCallersLength)
{
    CountingPool cp(pool);
    uint8_t *out = nullptr;
    uint64_t len = 7;
    // The bad unit sits in the second group, after Zm9v has formed a complete one.
    const std::u16string bad = u"Zm9vZ!==";
    EXPECT_EQ(httpcBase64Decode(cp.handle(), bad.data(), int32_t(bad.size()), &out, &len),
              XU_ARGERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(cp.live, 0);

    uint8_t buf[8] = {};
    out = buf;
    len = 7;
    // With the caller's buffer a failure leaves len at 7, whereas the allocating mode above sets
    // it to 0.
    EXPECT_EQ(httpcBase64Decode(cp.handle(), bad.data(), int32_t(bad.size()), &out, &len),
              XU_ARGERROR);
    EXPECT_EQ(out, buf);
    EXPECT_EQ(len, 7u);

    cp.failIn(0);
    out = nullptr;
    EXPECT_EQ(httpcBase64Decode(cp.handle(), u"Zm9v", 4, &out, &len), XU_NOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cp.live, 0);
}

TEST_F(Base64Test, DecodeIntoCallersBuffer)
{
    // Eight units could hold six bytes, but the padding leaves four. The 0x5a at the end catches a
    // decoder that writes the last group whole.
    uint8_t buf[6] = {0, 0, 0, 0, 0, 0x5a};
    uint8_t *out = buf;
    uint64_t len = 0;
    ASSERT_EQ(httpcBase64Decode(pool, u"Zm9vYg==", 8, &out, &len), XU_OK);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "foob");
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(buf[5], 0x5a) << "nothing written past the bytes";
}

} // namespace

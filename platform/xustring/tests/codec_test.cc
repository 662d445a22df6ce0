/* Strings to bytes and back: narrow strings in an encoding, UTF-8 string
 * objects, Base64 in both alphabets and percent coding. */
#include <cstring>
#include <random>

#include "xustring_fixture.h"

namespace xustest {
namespace {

using xutest::hex;
using xutest::narrow;

// Bytes are compared as hex text, so a mismatch stays readable when the data holds zeros or is not
// printable.
std::string hexOf(const std::string &s)
{
    return hex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// Sends one string out in each encoding. The instance type follows the encoding: 20 and the
// session encoding give an XUU8String, the others an XUNarrowString. A unit that the target cannot
// hold, a lone surrogate and an unknown encoding must all fail without setting the result pointer.
TEST_F(StringTest, DecodeToEncodings)
{
    struct Case {
        const char *name;
        std::u16string in;
        NLScei enc;
        XUStatus status;
        std::string want;
        const char *type;
    } cases[] = {
        {"UTF-8", u"a\u00E9\u20AC\U0001F600", 20, XU_OK, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "XUU8String"},
        {"windows-1252", u"a\u00E9\u20AC\u2019", 62, XU_OK, "a\xE9\x80\x92", "XUNarrowString"},
        {"session", u"\u00E9", 266, XU_OK, "\xC3\xA9", "XUU8String"},
        {"XUChar", u"ab", 25, XU_OK, std::string("a\0b\0", 4), "XUNarrowString"},
        {"empty", u"", 62, XU_OK, "", "XUNarrowString"},
        {"not in windows-1252", u"a\u03A9", 62, (XUStatus)0x803fe808, "", nullptr},
        {"lone surrogate", u"a\xD800z", 20, (XUStatus)0x803fe808, "", nullptr},
        {"unknown encoding", u"a", 4242, (XUStatus)0x803fe813, "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XUString *s = make(c.in);
        XUNarrowString *n = nullptr;
        EXPECT_EQ(ext->stringDecode(s, &n, pool, c.enc), c.status);
        if (c.status == XU_OK) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(hexOf(bytes(n)), hexOf(c.want));
            EXPECT_TRUE(xuInstanceIsA(n, c.type));
            EXPECT_EQ(n->pool, pool);
            // This release goes through the function pointer in the instance's own header, the way
            // a holder without the extension at hand would do it.
            EXPECT_EQ(n->hdr.release(n), XU_OK);
        } else {
            EXPECT_EQ(n, nullptr);
        }
        ext->stringDestroy(s);
    }
}

// Covers raw UTF-8 bytes out of a string, narrow strings made from UTF-16 text or from plain
// bytes, and the refusals of each kind.
TEST_F(StringTest, UtfBytesAndNarrowStrings)
{
    XUString *s = make(u"k\u00E9y");
    void *b = nullptr;
    size_t count = 0;
    ASSERT_EQ(ext->stringToBytes(s, pool, &b, &count), XU_OK);
    EXPECT_EQ(std::string(static_cast<char *>(b), count), "k\xC3\xA9y");
    // A zero byte follows the text but is not counted: k, the two bytes of the accented letter and
    // y give a count of 4.
    EXPECT_EQ(static_cast<char *>(b)[count], 0);
    // The bytes are a plain block that belongs to the caller, so they go back to the kernel's
    // allocator and not to a string destroy slot.
    h->xuMemFree(b);

    XUNarrowString *n = nullptr;
    ASSERT_EQ(ext->textToNarrow(ext, &n, pool, u"\u00FCber", -1), XU_OK);
    EXPECT_EQ(bytes(n), "\xC3\xBC" "ber");
    EXPECT_EQ(n->encoding, 20);
    ext->u8StringDestroy(n);

    XUStatus st = XU_FAILED;
    // The leading zero shows that bytes are taken by count and not up to a terminator, and FF
    // shows that they are not checked as UTF-8.
    XUNarrowString *raw = ext->narrowFromBytes(pool, "\x00\xFF\x10", 3, 0, 0, &st);
    ASSERT_EQ(st, XU_OK);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(hexOf(bytes(raw)), "00 FF 10 ");
    ext->u8StringDestroy(raw);
    // A null source with a count of 3 is an argument error, reported both by the null result and
    // through the status.
    EXPECT_EQ(ext->narrowFromBytes(pool, nullptr, 3, 0, 0, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);

    XUString *bad = make(u"\xDC00");
    // The earlier block is already freed, so the pointer is reset; the check after the call then
    // shows that a failure stored nothing.
    b = nullptr;
    EXPECT_EQ(ext->stringToUTF8Bytes(bad, pool, &b, &count), (XUStatus)0x803fe808);
    EXPECT_EQ(b, nullptr);
    ext->stringDestroy(bad);
    ext->stringDestroy(s);
}

TEST_F(StringTest, Utf8StringsGrowByAppending)
{
    XUU8String *u = ext->u8StringCreate(ext, pool, nullptr, 40, 1);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(xuInstanceIsA(u, XU_TYPE_U8STRING));
    EXPECT_EQ(u->len, 0);
    // Room was asked for 40 bytes, and the string must hold at least one more than that.
    EXPECT_GE(u->allocSize, 41);

    /* Unit by unit, as a template expander appends: a surrogate pair split
     * over two calls, and UTF-8 split over bytes, still give valid text. */
    const std::u16string wide = u"/api/\u00E9\U0001F600";
    // The last character arrives as D83D and then DE00. The call with the first half must succeed,
    // and the pair must come out as the four bytes F0 9F 98 80.
    for (XUChar c : wide)
        ASSERT_EQ(ext->u8StringConcatText(u, &c, 1, 25), XU_OK);
    // The euro sign takes three calls, E2, 82 and AC, and the first two must not be refused as
    // incomplete text.
    const char *utf8 = "/\xE2\x82\xAC";
    for (const char *p = utf8; *p != 0; ++p)
        ASSERT_EQ(ext->u8StringConcatText(u, p, 1, 20), XU_OK);
    EXPECT_EQ(hexOf(bytes(u)), hexOf("/api/\xC3\xA9\xF0\x9F\x98\x80/\xE2\x82\xAC"));

    // A low half with no high half before it cannot be completed by later input, so it is refused
    // at once.
    XUChar lowAlone = 0xDC00;
    EXPECT_EQ(ext->u8StringConcatText(u, &lowAlone, 1, 25), (XUStatus)0x803fe808);
    EXPECT_EQ(ext->u8StringDestroy(u), XU_OK);

    XUU8String *v = ext->u8StringCreate(ext, pool, "host", 4, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(bytes(v), "host");
    ext->u8StringDestroy(v);
    XUU8String *w = ext->u8StringCreateFromT(ext, pool, u"ns-\u00E9", 4);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(bytes(w), "ns-\xC3\xA9");
    ext->u8StringDestroy(w);
}

/* RFC 4648 section 10 vectors, both alphabets, with and without padding. */
TEST_F(StringTest, Base64EncodesKnownVectors)
{
    // The unpadded column uses the standard alphabet. The bytes FB FF BF split into the six-bit
    // values 62, 63, 62, 63, which are exactly the two places where the alphabets differ.
    struct Case {
        std::string in;
        const char *standard;
        const char *url;
        const char *unpadded;
    } cases[] = {
        {"", "", "", ""},
        {"f", "Zg==", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/", "-_-_", "+/+/"},
        {std::string("\x00\x10\x83\xFE", 4), "ABCD/g==", "ABCD_g==", "ABCD/g"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hexOf(c.in));
        XUStatus st = XU_FAILED;
        XUNarrowString *src = ext->narrowFromBytes(pool, c.in.data(), c.in.size(), 0, 0, &st);
        ASSERT_NE(src, nullptr);
        XUNarrowString *out = nullptr;
        // With both flags FALSE the padding stays and no lines are broken. The bytesBase64Encode
        // call below passes TRUE first, which drops the padding.
        ASSERT_EQ(ext->narrowBase64Encode(src, &out, FALSE, FALSE), XU_OK);
        EXPECT_EQ(bytes(out), c.standard);
        ext->u8StringDestroy(out);
        ASSERT_EQ(ext->narrowBase64URLEncode(src, &out, FALSE, FALSE), XU_OK);
        EXPECT_EQ(bytes(out), c.url);
        ext->u8StringDestroy(out);
        ASSERT_EQ(ext->bytesBase64Encode(ext, c.in.data(), c.in.size(), pool, &out, TRUE, FALSE),
                  XU_OK);
        EXPECT_EQ(bytes(out), c.unpadded);
        ext->u8StringDestroy(out);
        ext->u8StringDestroy(src);
    }
}

TEST_F(StringTest, Base64RoundTripsAndLines)
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Sizes 1 to 3 cover each padding length. 57 bytes fill exactly one line of 76 characters, and
    // 58 are the first to need a second line.
    for (size_t n : {1u, 2u, 3u, 57u, 58u, 200u, 1000u}) {
        std::string data(n, '\0');
        for (char &c : data)
            c = static_cast<char>(rng());
        for (bool url : {false, true}) {
            for (XUBoolean lines : {FALSE, TRUE}) {
                SCOPED_TRACE(::testing::Message() << n << (url ? " url" : " std") << int(lines));
                XUNarrowString *enc = nullptr;
                auto encode = url ? ext->bytesBase64URLEncode : ext->bytesBase64Encode;
                ASSERT_EQ(encode(ext, data.data(), n, pool, &enc, FALSE, lines), XU_OK);
                std::string text = bytes(enc);
                if (lines) {
                    // Each line that ends in CR LF must hold exactly 76 characters; only the rest
                    // after the last break may be shorter. 200 bytes become 268 characters: three
                    // full lines and 40 more.
                    size_t start = 0;
                    for (size_t at = text.find("\r\n"); at != std::string::npos;
                         at = text.find("\r\n", start)) {
                        EXPECT_EQ(at - start, 76u);
                        start = at + 2;
                    }
                    EXPECT_LE(text.size() - start, 76u);
                } else {
                    EXPECT_EQ(text.find('\n'), std::string::npos);
                }
                void *out = nullptr;
                size_t count = 0;
                auto decode = url ? ext->narrowBase64URLDecode : ext->narrowBase64Decode;
                // The encoded text goes in with its line breaks, so the decoder has to skip them
                // itself.
                ASSERT_EQ(decode(enc, pool, &out, &count), XU_OK);
                EXPECT_EQ(std::string(static_cast<char *>(out), count), data);
                h->xuMemFree(out);
                ext->u8StringDestroy(enc);
            }
        }
    }
}

TEST_F(StringTest, Base64RefusesBadInput)
{
    // White space and missing padding are accepted. Refused are padding inside the text or beyond
    // what the last group needs, signs of the other alphabet, and a single left-over character: in
    // Zm9vY the Y carries six bits, too few for a byte.
    struct Case {
        const char *in;
        bool url;
        XUStatus status;
        std::string want;
    } cases[] = {
        {"Zm9v", false, XU_OK, "foo"},
        {"Zm9vYg", false, XU_OK, "foob"},
        {" Zm9v\r\nYmFy ", false, XU_OK, "foobar"},
        {"", false, XU_OK, ""},
        {"Zm9v!", false, XU_BADINPUT, ""},
        {"Z", false, XU_BADINPUT, ""},
        {"Zm9vY", false, XU_BADINPUT, ""},
        {"Zm=9v", false, XU_BADINPUT, ""},
        {"Zm8==", false, XU_BADINPUT, ""},
        {"Zm9v=", false, XU_BADINPUT, ""},
        {"-_-_", false, XU_BADINPUT, ""},
        {"+/+/", true, XU_BADINPUT, ""},
        {"-_-_", true, XU_OK, "\xFB\xFF\xBF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        XUNarrowString *n = nullptr;
        // The ASCII text is widened character by character to UTF-16. The temporary string lives
        // until the whole call has returned, so its data pointer stays valid.
        ASSERT_EQ(ext->narrowFromT(ext, &n, pool, std::u16string(c.in, c.in + std::strlen(c.in)).data(),
                                   static_cast<XUStrSize>(std::strlen(c.in))),
                  XU_OK);
        void *out = nullptr;
        // The 99 is a marker: a refused decode must leave both the count and the pointer as they
        // were, even if bad input shows up only after some good groups.
        size_t count = 99;
        auto decode = c.url ? ext->narrowBase64URLDecode : ext->narrowBase64Decode;
        EXPECT_EQ(decode(n, pool, &out, &count), c.status);
        if (c.status == XU_OK) {
            EXPECT_EQ(std::string(static_cast<char *>(out), count), c.want);
            h->xuMemFree(out);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(count, 99u);
        }
        ext->u8StringDestroy(n);
    }

    XUString *s = make(u"Zm9vYmFy");
    void *out = nullptr;
    size_t count = 0;
    ASSERT_EQ(ext->stringDecodeBase64(s, pool, &out, &count), XU_OK);
    EXPECT_EQ(std::string(static_cast<char *>(out), count), "foobar");
    h->xuMemFree(out);
    // The same string has just decoded well; one appended character outside the alphabet must now
    // make the whole text fail.
    ASSERT_EQ(ext->stringConcatText(s, u"\u00C4", 1, 25), XU_OK);
    out = nullptr;
    EXPECT_EQ(ext->stringBase64Decode(s, pool, &out, &count), XU_BADINPUT);
    EXPECT_EQ(out, nullptr);
    ext->stringDestroy(s);
}

// Escapes stand for UTF-8 bytes, not for UTF-16 units, so the euro sign becomes %E2%82%AC. Both
// calls rewrite the string they are given.
TEST_F(StringTest, PercentCodingInPlace)
{
    struct Case {
        std::u16string plain;
        std::u16string encoded;
    } roundTrips[] = {
        {u"abc-._~XYZ019", u"abc-._~XYZ019"},
        {u"a b&c=d/e?", u"a%20b%26c%3Dd%2Fe%3F"},
        {u"\u00E9\u20AC", u"%C3%A9%E2%82%AC"},
        {u"\U0001F600", u"%F0%9F%98%80"},
        {u"100%", u"100%25"},
        {u"", u""},
    };
    for (const Case &c : roundTrips) {
        SCOPED_TRACE(narrow(c.plain));
        XUString *s = make(c.plain);
        ASSERT_EQ(ext->stringUrlEncode(s), XU_OK);
        EXPECT_EQ(text(s), c.encoded);
        ASSERT_EQ(ext->stringUrlDecode(s), XU_OK);
        EXPECT_EQ(text(s), c.plain);
        ext->stringDestroy(s);
    }

    // An incomplete or non-hex escape stays as plain text, and a plus sign stays a plus. Escapes
    // that are well formed but give invalid UTF-8 fail, and the string must then keep its old
    // text.
    struct DecodeCase {
        std::u16string in;
        XUStatus status;
        std::u16string want;
    } decodes[] = {
        {u"%e2%82%ac", XU_OK, u"\u20AC"},
        {u"a+b", XU_OK, u"a+b"},
        {u"%G1%", XU_OK, u"%G1%"},
        {u"50%2", XU_OK, u"50%2"},
        {u"\u00E9%20", XU_OK, u"\u00E9 "},
        {u"%FF", (XUStatus)0x803fe808, u"%FF"},
        {u"%C3", (XUStatus)0x803fe808, u"%C3"},
    };
    for (const DecodeCase &c : decodes) {
        SCOPED_TRACE(narrow(c.in));
        XUString *s = make(c.in);
        EXPECT_EQ(ext->stringUrlDecode(s), c.status);
        EXPECT_EQ(text(s), c.want);
        ext->stringDestroy(s);
    }
}

TEST_F(StringTest, EventInstanceOwnsItsEvent)
{
    // The wrapper takes over the event, and its reference count decides how long the event lives.
    XUEventCreateParms parms{};
    XUEventh ev = h->xuEventCreate(h, &parms, nullptr, "wrapped");
    ASSERT_NE(ev, nullptr);
    XUInstance *inst = nullptr;
    ASSERT_EQ(ext->eventInstanceCreate(pool, ev, &inst), XU_OK);
    ASSERT_NE(inst, nullptr);
    EXPECT_TRUE(xuInstanceIsA(inst, XU_TYPE_EVENT));
    auto *wrapper = reinterpret_cast<XUEventInstance *>(inst);
    EXPECT_EQ(wrapper->event, ev);
    EXPECT_EQ(xutEventPost(wrapper->event, 3), XU_OK);
    // Two references are now held. The first release must leave the event usable, which the posted
    // value 3 proves when it is read back through ev; the second gives up the last reference.
    xuInstanceRetain(inst);
    EXPECT_EQ(xuInstanceRelease(inst), XU_OK);
    uint32_t value = 0;
    EXPECT_TRUE(xutEventTest(ev, &value)) << "the event went with the first release";
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(xuInstanceRelease(inst), XU_OK);

    EXPECT_EQ(ext->eventInstanceCreate(pool, nullptr, &inst), XU_ARGERROR);
    XUEventh kept = h->xuEventCreate(h, &parms, nullptr, "kept");
    // Ownership passes only on success, so after a refusal the event must still be there for the
    // caller to destroy.
    EXPECT_EQ(ext->eventInstanceCreate(nullptr, kept, &inst), XU_ARGERROR);
    EXPECT_EQ(xutEventDestroy(kept), XU_OK) << "a refused event stays the caller's";
}

} // namespace
} // namespace xustest

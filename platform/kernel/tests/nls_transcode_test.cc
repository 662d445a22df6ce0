/*
 * Language service: transcoders and pipelines. Round trips, exact bytes,
 * invalid and truncated input, output that does not fit, streaming in
 * pieces, and the encoding table.
 */
#include <cstring>
#include <string>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

// Exposes the UTF-16 units as raw bytes in host order, two per unit, since the transcoders take
// bytes. The NLSCEI_UTF16 rows below expect 'A' as 41 00, so these tests count on a little-endian
// host.
std::string bytesOf(const std::u16string &s)
{
    return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

std::u16string unitsOf(const std::string &b)
{
    // An odd last byte is dropped: 5 bytes give 2 units. The copy length comes from the rounded
    // unit count, so it never reads past the end of b.
    std::u16string s(b.size() / 2, u'\0');
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

std::string hex(const std::string &b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: where plain char is signed, 0xE9 >> 4 would be a negative index.
    // As it is, 0xE9 picks d[14] and d[9] and prints "E9 ".
    for (unsigned char c : b) {
        out += d[c >> 4];
        out += d[c & 15];
        out += ' ';
    }
    return out;
}

// What one tcTranscode call gave back: its status, the output cut to the reported length, and the
// info block with consumed, needed and flags.
struct Result {
    XUStatus status;
    std::string out;
    XUTcInfo info;
};

// Tests get a transcoder from pair() and push bytes through it with run(). The fixture owns what
// pair() returns, so a test can stop at a failed ASSERT without destroying anything itself. The
// pipeline tests further down derive from this class to build their input with the same helpers.
class NlsTranscodeTest : public KernelTest {
protected:
    XUNls *nls() { return h->nls; }

    // A null result is passed on and not recorded, because some tests ask for pairs that must be
    // refused and TearDown calls destroy through each recorded pointer.
    XUTranscoder *pair(NLScei from, NLScei to)
    {
        XUTranscoder *tc = nls()->nlsTranscoderPair(nls(), from, to);
        if (tc != nullptr)
            owned.push_back(tc);
        return tc;
    }

    // Calls the transcoder with exactly `room` bytes of output. With a room of 0 the output
    // pointer is null, which is the form a caller uses to ask for the size.
    Result run(XUTranscoder *tc, const std::string &in, size_t room)
    {
        Result r{};
        // The 0x55 filler and the odd start value of written expose a call that never sets the
        // length: substr(0, 12345) would then return the whole filled buffer and the comparison
        // would fail.
        std::string out(room, '\x55');
        size_t written = 12345;
        r.status = tc->tcTranscode(tc, in.data(), in.size(), room ? out.data() : nullptr, room,
                                   &written, &r.info);
        r.out = out.substr(0, written);
        return r;
    }

    /* A conversion with room enough for anything. */
    Result run(NLScei from, NLScei to, const std::string &in)
    {
        XUTranscoder *tc = pair(from, to);
        EXPECT_NE(tc, nullptr) << from << " -> " << to;
        if (tc == nullptr)
            return Result{XU_FAILED, {}, {}};
        // Four output bytes per input byte cover a one-byte character becoming UTF-32. The extra
        // 16 leave slack for short input and keep the room above zero when the input is empty, so
        // the output pointer is not null.
        return run(tc, in, in.size() * 4 + 16);
    }

    void TearDown() override
    {
        // The transcoders came from h->nls, so they are destroyed before the base class does its
        // own tear-down.
        for (XUTranscoder *tc : owned)
            tc->generic.destroy(tc);
        KernelTest::TearDown();
    }

    std::vector<XUTranscoder *> owned;
};

/* ------------------------------------------------------------ whole texts */

TEST_F(NlsTranscodeTest, RoundTripsKeepEveryCharacter)
{
    const std::u16string wide = u"Gr\u00FC\u00DFe \u20AC \u4E2D\U0001F600!";
    // Latin-1 has no euro sign or CJK characters, so the single-byte rows use a text they can
    // represent in full. Otherwise the encode step would report bad input and not XU_OK.
    const std::u16string western = u"Gr\u00FC\u00DFe caf\u00E9";
    struct Row {
        NLScei enc;
        std::u16string text;
    } rows[] = {
        {NLSCEI_UTF8, wide},     {NLSCEI_UTF16BE, wide}, {NLSCEI_UTF16, wide},
        {NLSCEI_UCS4BE, wide},   {NLSCEI_UTF32, wide},   {NLSCEI_SYSTEM, wide},
        {NLSCEI_LATIN1, western}, {NLSCEI_CP1252, western + u" \u20AC\u2122"},
        {205, wide} /* GB18030 */, {134, u"\u65E5\u672C\u8A9E"} /* EUC-JP */,
    };
    for (const Row &r : rows) {
        // Each text goes from UTF-16 to the encoding and back. The ASSERT on the first half keeps
        // a failed encode from showing up as a confusing decode error.
        Result encoded = run(NLSCEI_UTF16, r.enc, bytesOf(r.text));
        ASSERT_EQ(encoded.status, XU_OK) << "encoding " << r.enc;
        Result decoded = run(r.enc, NLSCEI_UTF16, encoded.out);
        ASSERT_EQ(decoded.status, XU_OK) << "encoding " << r.enc;
        EXPECT_EQ(unitsOf(decoded.out), r.text) << "encoding " << r.enc;
    }
}

// Compares with fixed bytes in both directions. A round trip alone would pass if encoder and
// decoder shared the same mistake, such as swapped byte order.
TEST_F(NlsTranscodeTest, WritesTheExpectedBytes)
{
    // Rows with zero bytes give std::string an explicit length, since a plain literal would end at
    // the first zero. U+1F600 in little-endian UTF-32 is 00 F6 01 00.
    struct Row {
        NLScei enc;
        std::u16string text;
        std::string bytes;
    } rows[] = {
        {NLSCEI_UTF8, u"A\u00E9\u20AC\U0001F600", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {NLSCEI_UTF16BE, u"A\u00E9", std::string("\0A\0\xE9", 4)},
        {NLSCEI_UTF16, u"A\u00E9", std::string("A\0\xE9\0", 4)},
        {NLSCEI_UCS4BE, u"A", std::string("\0\0\0A", 4)},
        {NLSCEI_UTF32, u"\U0001F600", std::string("\x00\xF6\x01\x00", 4)},
        {NLSCEI_ASCII, u"Az", "Az"},
        {NLSCEI_LATIN1, u"\u00E9\u00FF", "\xE9\xFF"},
        {NLSCEI_CP1252, u"\u20AC\u2122\u00E9", "\x80\x99\xE9"},
        {NLSCEI_CP1252, u"\u0081\u009D", "\x81\x9D"}, /* the five holes pass as C1 controls */
        {88, u"A1", "\xC1\xF1"}, /* EBCDIC 500 */
    };
    for (const Row &r : rows) {
        Result encoded = run(NLSCEI_UTF16, r.enc, bytesOf(r.text));
        EXPECT_EQ(encoded.status, XU_OK) << "encoding " << r.enc;
        EXPECT_EQ(hex(encoded.out), hex(r.bytes)) << "encoding " << r.enc;
        Result decoded = run(r.enc, NLSCEI_UTF16, r.bytes);
        EXPECT_EQ(decoded.status, XU_OK) << "encoding " << r.enc;
        EXPECT_EQ(unitsOf(decoded.out), r.text) << "encoding " << r.enc;
    }
}

// Bad input must not stop a conversion: the output holds a replacement, U+FFFD or '?' depending on
// the target, the rest is still converted, and the status tells the caller that something was
// lost.
TEST_F(NlsTranscodeTest, InvalidInputIsReplacedAndReported)
{
    // The number of replacements is part of the contract. E2 82 is a valid start of a three-byte
    // character, so the pair gives one U+FFFD. ED A0 80 would encode a surrogate, A0 may not
    // follow ED, and so each of the three bytes gives its own. Literals are split as in "\xFF" "b"
    // because a hex escape would otherwise swallow the b.
    struct Row {
        NLScei from, to;
        std::string in, out;
    } rows[] = {
        {NLSCEI_UTF8, NLSCEI_UTF16, "a\xFF" "b", bytesOf(u"a\uFFFDb")},
        {NLSCEI_UTF8, NLSCEI_UTF16, "a\xE2\x82" "b", bytesOf(u"a\uFFFDb")},
        {NLSCEI_UTF8, NLSCEI_UTF16, "\xC0\xAF", bytesOf(u"\uFFFD\uFFFD")}, /* overlong '/' */
        {NLSCEI_UTF8, NLSCEI_UTF16, "\xED\xA0\x80", bytesOf(u"\uFFFD\uFFFD\uFFFD")},
        {63, NLSCEI_UTF16, "a\xD2", bytesOf(u"a\uFFFD")}, /* unassigned in windows-1253 */
        {NLSCEI_ASCII, NLSCEI_UTF16, "a\xE9", bytesOf(u"a\uFFFD")},
        {NLSCEI_UTF16, NLSCEI_UTF8, bytesOf(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b"},
        {NLSCEI_UTF16, NLSCEI_UTF8, bytesOf(u"\xDC00" u"b"), "\xEF\xBF\xBD" "b"},
        {NLSCEI_UTF16, NLSCEI_LATIN1, bytesOf(u"a\u20ACb"), "a?b"},
        {NLSCEI_UTF16, NLSCEI_ASCII, bytesOf(u"\u00E9"), "?"},
        {NLSCEI_UTF8, NLSCEI_CP1252, "\xE4\xB8\xAD", "?"},
    };
    for (const Row &r : rows) {
        Result res = run(r.from, r.to, r.in);
        EXPECT_EQ(res.status, XU_BADINPUT) << r.from << " -> " << r.to << ": " << hex(r.in);
        EXPECT_EQ(hex(res.out), hex(r.out)) << r.from << " -> " << r.to << ": " << hex(r.in);
        // Replaced bytes count as consumed, so the whole input is used up even though the status
        // is an error.
        EXPECT_EQ(res.info.consumed, r.in.size());
    }
}

// An unfinished character at the end is kept apart from an invalid one: it gets no replacement and
// is not counted as consumed, so a caller can pass those bytes again once more input has arrived.
TEST_F(NlsTranscodeTest, InputEndingInsideACharacterIsTruncated)
{
    // consumed counts input bytes, not characters. For "ab" in UTF-16 plus one stray byte it is 4
    // of 5; for 'a' plus a lone high surrogate it is 2 of 4.
    struct Row {
        NLScei from, to;
        std::string in, out;
        size_t consumed;
    } rows[] = {
        {NLSCEI_UTF8, NLSCEI_UTF16, "ab\xE2\x82", bytesOf(u"ab"), 2},
        {NLSCEI_UTF8, NLSCEI_UTF16, "\xF0\x9F\x98", "", 0},
        {NLSCEI_UTF16, NLSCEI_UTF8, bytesOf(u"ab") + "c", "ab", 4},
        {NLSCEI_UTF16, NLSCEI_UTF8, bytesOf(u"a\xD83D"), "a", 2},
        {NLSCEI_UTF16BE, NLSCEI_UTF8, std::string("\0a\0", 3), "a", 2},
        {NLSCEI_UTF32, NLSCEI_UTF8, std::string("a\0\0\0b\0", 6), "a", 4},
    };
    for (const Row &r : rows) {
        Result res = run(r.from, r.to, r.in);
        EXPECT_EQ(res.status, XU_TRUNCINPUT) << r.from << " -> " << r.to << ": " << hex(r.in);
        EXPECT_EQ(hex(res.out), hex(r.out)) << r.from << " -> " << r.to << ": " << hex(r.in);
        EXPECT_EQ(res.info.consumed, r.consumed) << hex(r.in);
    }
}

TEST_F(NlsTranscodeTest, AsciiRunsWithOneWiderCharacterAnywhere)
{
    /* The ASCII copy goes eight units a step: a wider character at any place,
     * and any room, must give what the general path gives. */
    XUTranscoder *tc = pair(NLSCEI_UTF16, NLSCEI_UTF8);
    // With eight units a step, 23 units make two full steps and a rest of seven, so the moving
    // character lands at each place within a step and also in the rest.
    const std::u16string base = u"0123456789abcdefghijklm"; /* 23 units */
    // The bound is inclusive on purpose: the last round replaces nothing and checks the pure ASCII
    // text.
    for (size_t at = 0; at <= base.size(); ++at) {
        std::u16string text = base;
        std::string expect(base.begin(), base.end());
        if (at < base.size()) {
            text[at] = u'é';
            // One unit becomes two bytes here, so the expected output grows from 23 to 24 bytes
            // and everything after the character shifts by one.
            expect.replace(at, 1, "\xC3\xA9");
        }
        Result r = run(tc, bytesOf(text), 64);
        EXPECT_EQ(r.status, XU_OK) << "at " << at;
        EXPECT_EQ(hex(r.out), hex(expect)) << "at " << at;
    }
    const std::string ascii(base.begin(), base.end());
    // The rooms lie around the step size: 7 is less than one step, 8 is exactly one, 9 is one and
    // a byte, and 22 is a single byte short of the text. A copy that checked the room only once
    // per step would overrun or stop early.
    for (size_t room : {0u, 7u, 8u, 9u, 16u, 22u}) {
        Result r = run(tc, bytesOf(base), room);
        EXPECT_EQ(r.status, XU_OUTFULL) << "room " << room;
        EXPECT_EQ(r.out, ascii.substr(0, room)) << "room " << room;
        EXPECT_EQ(r.info.needed, base.size()) << "room " << room;
    }
}

TEST_F(NlsTranscodeTest, FullOutputKeepsWholeCharactersAndGivesTheSize)
{
    /* 'a' 1 byte, U+00E9 2, U+20AC 3, U+1F600 4: boundaries 0, 1, 3, 6, 10 */
    XUTranscoder *tc = pair(NLSCEI_UTF16, NLSCEI_UTF8);
    const std::string in = bytesOf(u"a\u00E9\u20AC\U0001F600");
    const std::string all = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // Both tables are indexed by room. With room 5, 'a' and U+00E9 take 3 bytes and U+20AC would
    // need 6, so 3 bytes are written and 4 input bytes, two units, are consumed.
    const size_t fits[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6};
    const size_t used[] = {0, 2, 2, 4, 4, 4, 6, 6, 6, 6};
    for (size_t room = 0; room < 10; ++room) {
        Result r = run(tc, in, room);
        EXPECT_EQ(r.status, XU_OUTFULL) << "room " << room;
        EXPECT_EQ(r.out, all.substr(0, fits[room])) << "room " << room;
        // Comparing the masked value with 0x6 requires both bits to be set; a plain non-zero test
        // would accept either one.
        EXPECT_EQ(r.info.flags & 0x6, 0x6u) << "room " << room;
        // needed is the size of the whole result, not of what is left, so it stays at 10 for each
        // room and one failed call is enough to size the next buffer.
        EXPECT_EQ(r.info.needed, 10u) << "room " << room;
        EXPECT_EQ(r.info.consumed, used[room]) << "room " << room;
    }
    Result r = run(tc, in, 10);
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(r.out, all);

    /* A surrogate pair of XUChar output is never split. */
    XUTranscoder *dec = pair(NLSCEI_UTF8, NLSCEI_UTF16);
    // 'a' takes 2 of the 4 bytes and the surrogate pair needs 4, so output stops after 'a'
    // although one more unit would fit. The full size is 2 + 4 = 6.
    r = run(dec, "a\xF0\x9F\x98\x80", 4);
    EXPECT_EQ(r.status, XU_OUTFULL);
    EXPECT_EQ(unitsOf(r.out), u"a");
    EXPECT_EQ(r.info.needed, 6u);

    /* Measuring, and the size protocol of the pooled-string routines. */
    size_t needed = 0;
    EXPECT_EQ(tc->tcMeasure(tc, in.data(), in.size(), &needed), XU_OK);
    EXPECT_EQ(needed, 10u);
    EXPECT_EQ(nls()->nlsMeasure(nls(), NLSCEI_UTF16, in.data(), in.size(), NLSCEI_UTF8, &needed),
              XU_OK);
    EXPECT_EQ(needed, 10u);
    size_t written = 1;
    XUTcInfo info{};
    // Empty input with no buffer at all is a success and not a full output, and written must be
    // set to 0 over its earlier 1.
    EXPECT_EQ(dec->tcTranscode(dec, "", 0, nullptr, 0, &written, &info), XU_OK);
    EXPECT_EQ(written, 0u);
    // A null pointer is accepted only together with a length of 0. Four bytes of room without a
    // buffer, or four bytes of input without data, are caller errors.
    EXPECT_EQ(tc->tcTranscode(tc, in.data(), in.size(), nullptr, 4, &written, &info), XU_ARGERROR);
    EXPECT_EQ(tc->tcTranscode(tc, nullptr, 4, nullptr, 0, &written, &info), XU_ARGERROR);
}

TEST_F(NlsTranscodeTest, FactoriesAndNarrowText)
{
    XUNls *s = nls();
    // The two factories fix UTF-16 as one end: nlsTranscoderFor encodes from it and nlsDecoderFor
    // decodes to it, which the from and to fields confirm.
    XUTranscoder *enc = s->nlsTranscoderFor(s, NLSCEI_CP1252, 0, nullptr);
    XUTranscoder *dec = s->nlsDecoderFor(s, NLSCEI_CP1252, 0, nullptr);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(enc->from, NLSCEI_UTF16);
    EXPECT_EQ(enc->to, NLSCEI_CP1252);
    EXPECT_EQ(dec->from, NLSCEI_CP1252);
    EXPECT_EQ(dec->to, NLSCEI_UTF16);
    // These two did not come through pair(), so they are handed to the fixture by hand to be
    // destroyed in TearDown.
    owned.push_back(enc);
    owned.push_back(dec);
    EXPECT_EQ(run(enc, bytesOf(u"\u20AC"), 4).out, "\x80");
    EXPECT_EQ(unitsOf(run(dec, "\x80", 4).out), u"\u20AC");

    XUJnlh capture = xuKernelCaptureJournal(h);
    // Of the three refused requests only the first is given the capture journal, which is why
    // exactly one message is expected below.
    EXPECT_EQ(s->nlsTranscoderFor(s, 204, 0, capture), nullptr);
    EXPECT_EQ(s->nlsDecoderFor(s, 9999, 0, nullptr), nullptr);
    EXPECT_EQ(s->nlsTranscoderPair(s, NLSCEI_UTF8, 0), nullptr);
    // This has to be an ASSERT, because the next line dereferences captured entry 0.
    ASSERT_EQ(xuKernelCapturedCount(capture), 1u);
    EXPECT_EQ(xuKernelCaptured(capture, 0)->id, XU_NOTSUPPORTED);
    capture->generic.destroy(capture);

    char buf[8];
    // The length counts units, here 4. The result takes 1 + 1 + 2 + 2 = 6 bytes plus the
    // terminator, 7 of the 8 in buf.
    EXPECT_EQ(s->nlsToNarrow(s, u"Gr\u00FC\u00DF", 4, buf, sizeof buf), XU_OK);
    EXPECT_STREQ(buf, "Gr\xC3\xBC\xC3\x9F");
    // The three characters are exactly 6 bytes, but the terminator needs one as well. So two
    // characters, 4 bytes, and the terminator are written, and the status reports the cut.
    EXPECT_EQ(s->nlsToNarrow(s, u"\u00FC\u00FC\u00FC", 3, buf, 6), XU_OUTFULL);
    EXPECT_STREQ(buf, "\xC3\xBC\xC3\xBC") << "whole characters, then the terminator";
    // With no room even the terminator cannot be written, so this is an argument error and not a
    // full output.
    EXPECT_EQ(s->nlsToNarrow(s, u"a", 1, buf, 0), XU_ARGERROR);
}

TEST_F(NlsTranscodeTest, EncodingTableNamesWhatOpens)
{
    XUNls *s = nls();
    // Ids are not unique per name: 20, 171 and 266 all answer "UTF-8", so a name cannot be mapped
    // back to a single id.
    struct Row {
        NLScei id;
        const char *name;
    } fixed[] = {{20, "UTF-8"},     {24, "UTF-16BE"},   {25, "UTF-16LE"},   {26, "UTF-32BE"},
                 {27, "UTF-32LE"},  {28, "US-ASCII"},   {29, "ISO-8859-1"}, {62, "windows-1252"},
                 {171, "UTF-8"},    {266, "UTF-8"}};
    for (const Row &r : fixed) {
        const char *name = s->nlsEncodingName(s, r.id);
        ASSERT_NE(name, nullptr) << r.id;
        EXPECT_STREQ(name, r.name);
    }
    // Gaps in the table, ids past its end and negative ids must all give null, so a caller can
    // probe an id without checking its range first.
    for (NLScei id : {0, 1, 77, 204, 267, 273, 999, -1})
        EXPECT_EQ(s->nlsEncodingName(s, id), nullptr) << id;

    // Ties the name table to the factories: an id with a name must open both as a decoder and as
    // an encoder. A name added without a working converter fails here.
    size_t named = 0;
    for (NLScei id = 0; id < 300; ++id) {
        if (s->nlsEncodingName(s, id) == nullptr)
            continue;
        ++named;
        XUTranscoder *dec = pair(id, NLSCEI_UTF16);
        XUTranscoder *enc = pair(NLSCEI_UTF16, id);
        EXPECT_NE(dec, nullptr) << "decoder of " << id << " " << s->nlsEncodingName(s, id);
        EXPECT_NE(enc, nullptr) << "encoder of " << id << " " << s->nlsEncodingName(s, id);
        // The five listed ids skip only the letter check; they must still open in both directions
        // above.
        if (dec != nullptr && enc != nullptr && id != 162 && id != 167 && id != 168 && id != 169 &&
            id != 158) {
            /* Plain letters and digits survive every non-stateful code page. */
            Result e = run(enc, bytesOf(u"Ab9"), 64);
            EXPECT_EQ(e.status, XU_OK) << id;
            EXPECT_EQ(unitsOf(run(dec, e.out, 64).out), u"Ab9") << id;
        }
    }
    // Without a lower bound an empty table would let the loop above pass without testing anything.
    EXPECT_GT(named, 120u);

    // SYSTEM and USER count as UTF-8 here, so no conversion is needed for them. ASCII to UTF-8
    // still needs one, although valid ASCII bytes stay the same.
    EXPECT_FALSE(s->nlsTranscodeNeeded(s, NLSCEI_UTF8, NLSCEI_SYSTEM, 0));
    EXPECT_FALSE(s->nlsTranscodeNeeded(s, NLSCEI_USER, NLSCEI_UTF8, 0));
    EXPECT_FALSE(s->nlsTranscodeNeeded(s, NLSCEI_UTF16, NLSCEI_UTF16, 0));
    EXPECT_TRUE(s->nlsTranscodeNeeded(s, NLSCEI_CP1252, NLSCEI_UTF16, 0));
    EXPECT_TRUE(s->nlsTranscodeNeeded(s, NLSCEI_ASCII, NLSCEI_UTF8, 0));
}

/* ------------------------------------------------------------ pipelines */

class NlsPipelineTest : public NlsTranscodeTest {
protected:
    // Pipelines are not added to `owned`; the test that makes one must release it. A target of 0
    // gives UTF-16 output in the tests below, whereas nlsTranscoderPair refuses 0.
    XUNlsPipeline *make(NLScei from, NLScei to)
    {
        XUNlsPipeline *p = nls()->nlsPipelineCreate(nls(), from, to, 0, nullptr);
        EXPECT_NE(p, nullptr) << from << " -> " << to;
        return p;
    }

    /* Feed the input in pieces of `piece` bytes into `room`-byte outputs,
     * passing again what a full output did not take, as a reader does. */
    std::string stream(XUNlsPipeline *p, const std::string &in, size_t piece, size_t room,
                       XUNLS_TransContext &ctx, XUStatus &last)
    {
        std::string out;
        std::string buf(room, '\0');
        size_t at = 0;
        int rounds = 0;
        last = XU_OK;
        // If the room cannot hold the next character, consumed may stay 0 and `at` would never
        // move. The round limit turns that endless loop into a failed comparison.
        while (at < in.size() && ++rounds < 100000) {
            size_t n = std::min(piece, in.size() - at);
            size_t written = 0;
            last = p->pipelineTranscode(p, &ctx, in.data() + at, n, buf.data(), room, &written);
            out.append(buf.data(), written);
            // Any other status ends the run at once. The caller gets the output so far and finds
            // the reason in `last`.
            if (last != XU_OK && last != XU_OUTFULL)
                return out;
            // Advancing by n would lose input after a full output. If 5 bytes were offered and 3
            // taken, the next piece must start at the fourth byte.
            at += ctx.consumed;
        }
        size_t written = 0;
        // Null input of length 0 marks the end of the text. A character still held in the pipeline
        // is reported by this call, so its status is the one that decides.
        last = p->pipelineTranscode(p, &ctx, nullptr, 0, buf.data(), room, &written);
        out.append(buf.data(), written);
        return out;
    }
};

TEST_F(NlsPipelineTest, PiecesOfAnySizeGiveTheWholeText)
{
    const std::u16string text = u"Gr\u00FC\u00DFe \u20AC \u65E5\u672C\U0001F600 end";
    struct Row {
        NLScei enc;
    } rows[] = {{NLSCEI_UTF8}, {NLSCEI_UTF16BE}, {NLSCEI_UTF32}, {167 /* ISO-2022-JP */},
                {205 /* GB18030 */}};
    for (const Row &r : rows) {
        // ISO-2022-JP switches character sets with escape sequences and gets its own sample,
        // without the emoji. It changes between ASCII and Japanese twice, so the shift state has
        // to survive the cuts between pieces.
        std::u16string sample = r.enc == 167 ? u"ab\u65E5\u672Ccd\u65E5x" : text;
        Result encoded = run(NLSCEI_UTF16, r.enc, bytesOf(sample));
        ASSERT_EQ(encoded.status, XU_OK) << r.enc;
        for (size_t piece : {1, 2, 3, 7, 4096}) {
            // A pipeline carries state from call to call, so each piece size starts with a new
            // one.
            XUNlsPipeline *p = make(r.enc, 0);
            ASSERT_NE(p, nullptr);
            XUNLS_TransContext ctx{};
            XUStatus last;
            std::string out = stream(p, encoded.out, piece, 4096, ctx, last);
            EXPECT_EQ(last, XU_OK) << r.enc << " piece " << piece;
            EXPECT_EQ(unitsOf(out), sample) << r.enc << " piece " << piece;
            EXPECT_EQ(ctx.flags, 0u);
            p->pipelineRelease(p);
        }
    }
}

TEST_F(NlsPipelineTest, OneByteAtATimeConsumesEachByte)
{
    XUNlsPipeline *p = make(NLSCEI_UTF8, NLSCEI_UTF16);
    ASSERT_NE(p, nullptr);
    const std::string in = "\xE2\x82\xAC" "a";
    XUChar out[4];
    // Units expected after each byte: the first two bytes of the euro sign give nothing, the third
    // completes it, and 'a' comes out at once.
    const size_t units[] = {0, 0, 1, 1};
    std::u16string got;
    for (size_t i = 0; i < in.size(); ++i) {
        // The context is new for each byte, so the partial character must be held by the pipeline
        // itself. A held byte counts as consumed, and the caller must not pass it again.
        XUNLS_TransContext ctx{};
        size_t written = 99;
        ASSERT_EQ(p->pipelineTranscode(p, &ctx, &in[i], 1, out, sizeof out, &written), XU_OK);
        EXPECT_EQ(ctx.consumed, 1u) << "byte " << i;
        EXPECT_EQ(written, units[i] * 2) << "byte " << i;
        got.append(out, written / 2);
    }
    EXPECT_EQ(got, u"\u20ACa");
    /* A partial character at the end of the text is reported, not lost silently. */
    XUNLS_TransContext ctx{};
    size_t written = 0;
    ASSERT_EQ(p->pipelineTranscode(p, &ctx, "\xC3", 1, out, sizeof out, &written), XU_OK);
    EXPECT_EQ(p->pipelineTranscode(p, &ctx, nullptr, 0, out, sizeof out, &written), XU_TRUNCINPUT);
    p->generic.destroy(p);
}

TEST_F(NlsPipelineTest, FullOutputLeavesTheRestToThePassAgain)
{
    XUNlsPipeline *p = make(NLSCEI_UTF8, 0);
    ASSERT_NE(p, nullptr);
    XUNLS_TransContext ctx{};
    XUChar out[2];
    size_t written = 0;
    /* room for one unit: 'a' fits, U+00E9 does not */
    EXPECT_EQ(p->pipelineTranscode(p, &ctx, "a\xC3\xA9", 3, out, 2, &written), XU_OUTFULL);
    EXPECT_EQ(written, 2u);
    // Only 'a' was taken. The two bytes of U+00E9 were not held back, so they still belong to the
    // caller, who passes them again below.
    EXPECT_EQ(ctx.consumed, 1u);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(p->pipelineTranscode(p, &ctx, "\xC3\xA9", 2, out, 4, &written), XU_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(out[0], 0x00E9);
    p->pipelineRelease(p);

    /* Every small room, with a character held over between pieces. */
    const std::u16string text = u"x\u00E9\U0001F600\u20ACyz\u4E2D";
    const std::string in = run(NLSCEI_UTF16, NLSCEI_UTF8, bytesOf(text)).out;
    // Four bytes is the least that holds a surrogate pair; a smaller room could never get past
    // U+1F600. The odd rooms 5 and 9 leave a byte unused, since units are written whole.
    for (size_t room : {4, 5, 6, 9}) {
        for (size_t piece : {1, 2, 5}) {
            p = make(NLSCEI_UTF8, 0);
            XUNLS_TransContext c{};
            XUStatus last;
            std::string got = stream(p, in, piece, room, c, last);
            EXPECT_EQ(last, XU_OK) << "room " << room << " piece " << piece;
            EXPECT_EQ(unitsOf(got), text) << "room " << room << " piece " << piece;
            p->pipelineRelease(p);
        }
    }
}

// The pipeline reports undecodable input with its own status and a context flag, where the plain
// transcoder returns XU_BADINPUT. The replaced text is still delivered in full.
TEST_F(NlsPipelineTest, UndecodableInputIsFlagged)
{
    struct Row {
        NLScei from;
        std::string in;
        std::u16string out;
    } rows[] = {{NLSCEI_UTF8, "a\xFF" "b", u"a\uFFFDb"}, {63, "\xD2z", u"\uFFFDz"}};
    for (const Row &r : rows) {
        XUNlsPipeline *p = make(r.from, NLSCEI_UTF16);
        ASSERT_NE(p, nullptr);
        XUNLS_TransContext ctx{};
        XUChar out[8];
        size_t written = 0;
        EXPECT_EQ(p->pipelineTranscode(p, &ctx, r.in.data(), r.in.size(), out, sizeof out,
                                       &written),
                  XU_UNDECODABLE);
        EXPECT_EQ(ctx.flags & XU_TC_UNDECODABLE, XU_TC_UNDECODABLE);
        EXPECT_EQ(std::u16string(out, written / 2), r.out);
        p->pipelineRelease(p);
    }
}

TEST_F(NlsPipelineTest, ConvertsFromUtf8ToAnEncodingAndRefusesUnknownOnes)
{
    XUNlsPipeline *p = make(NLSCEI_UTF8, NLSCEI_CP1252);
    ASSERT_NE(p, nullptr);
    XUNLS_TransContext ctx{};
    char out[8];
    size_t written = 0;
    // The piece ends inside the euro sign: U+00E9 comes out as E9 while E2 82 wait in the
    // pipeline. The single byte AC then completes the character and gives 80.
    ASSERT_EQ(p->pipelineTranscode(p, &ctx, "\xC3\xA9\xE2\x82", 4, out, sizeof out, &written),
              XU_OK);
    EXPECT_EQ(std::string(out, written), "\xE9");
    ASSERT_EQ(p->pipelineTranscode(p, &ctx, "\xAC", 1, out, sizeof out, &written), XU_OK);
    EXPECT_EQ(std::string(out, written), "\x80");
    // Null input means the end of the text only with length 0; with length 3 it is an error.
    EXPECT_EQ(p->pipelineTranscode(p, &ctx, nullptr, 3, out, sizeof out, &written), XU_ARGERROR);
    p->pipelineRelease(p);

    XUJnlh capture = xuKernelCaptureJournal(h);
    // The same unknown id 204 is journaled as XU_NOPIPELINE here, while the transcoder factory
    // reports XU_NOTSUPPORTED.
    EXPECT_EQ(nls()->nlsPipelineCreate(nls(), NLSCEI_UTF8, 204, 0, capture), nullptr);
    ASSERT_EQ(xuKernelCapturedCount(capture), 1u);
    EXPECT_EQ(xuKernelCaptured(capture, 0)->id, XU_NOPIPELINE);
    capture->generic.destroy(capture);
}

} // namespace

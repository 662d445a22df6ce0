/*
 * utf_codec_test.cc - the lead-byte tables, the one-character codecs, the
 * identity transcoder and the callback drivers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gvutf.h"
#include "xutest.h"

namespace {

using xutest::Bytes;
using xutest::B;
using xutest::hex;

TEST(UtfTables, ByteRanges)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // The length follows from the leading bits alone, so 0xC0 has length 2 and 0xFC length 6
        // although neither may start a character. Continuation bytes count as length 1. Whether a
        // lead is allowed is a separate table, checked next.
        const int len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
        EXPECT_EQ(gvUtf8SeqLenTable[b], len);
        // 0xC0 and 0xC1 could only spell values below 0x80, and leads from 0xF5 up start beyond
        // U+10FFFF.
        EXPECT_EQ(gvUtf8LeadValidTable[b], (b < 0x80 || (b >= 0xC2 && b <= 0xF4)) ? 1 : 0);
        EXPECT_EQ(gvUtf8ContTable[b], (b >= 0x80 && b <= 0xBF) ? 1 : 0);
    }
    // Indexed by sequence length, with entry 0 as filler. For the three-byte lead 0xE2 the mask
    // 0x0F leaves 2, the top bits of the code point.
    const uint8_t mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    EXPECT_EQ(0, memcmp(gvUtf8PayloadMask, mask, 7));
}

// One decoder call. Both outputs are checked on failure too, since the decoder then stores U+FFFD
// and how many bytes to skip.
struct DecodeCase {
    Bytes in;
    uint32_t cp;
    size_t used;
    XUStatus status;
};

// A refused lead takes with it the continuation bytes that follow, up to the length its table
// entry gives. C1 BF BF uses 2 because the length is 2, C0 41 uses 1 because 41 is no continuation
// byte, and five bytes from F5 use 4.
TEST(UtfDecode, LeadByteRules)
{
    // After an accepted lead the other bytes are masked without a check: C3 41 gives (3 << 6) | 1
    // = 0xC1. If fewer bytes remain than the length asks for, the result is XU_TRUNCINPUT and all
    // of them are used.
    const DecodeCase cases[] = {
        {B("\x41"), 0x41, 1, XU_OK},
        {B("\xC3\xA9"), 0xE9, 2, XU_OK},
        {B("\xF0\x9F\x98\x80"), 0x1F600, 4, XU_OK},
        {B("\x80"), 0xFFFD, 1, XU_BADINPUT},
        {B("\xBF\x80\x80"), 0xFFFD, 1, XU_BADINPUT},
        {B("\xC0\x80"), 0xFFFD, 2, XU_BADINPUT},
        {B("\xC0\x41"), 0xFFFD, 1, XU_BADINPUT},
        {B("\xC1\xBF\xBF"), 0xFFFD, 2, XU_BADINPUT},
        {B("\xF5\x80\x80\x80\x80"), 0xFFFD, 4, XU_BADINPUT},
        {B("\xF7\x80\x80"), 0xFFFD, 3, XU_BADINPUT}, /* the end stops it */
        {B("\xF8\x80\x80\x80\x80\x80"), 0xFFFD, 5, XU_BADINPUT},
        {B("\xFC\x80\x80\x80\x80\x80\x80"), 0xFFFD, 6, XU_BADINPUT},
        {B("\xFF\x41"), 0xFFFD, 1, XU_BADINPUT},
        /* lenient on purpose: only the lead is judged */
        {B("\xE0\x80\x80"), 0x0000, 3, XU_OK},
        {B("\xED\xA0\x80"), 0xD800, 3, XU_OK},
        {B("\xF0\x80\x80\x80"), 0x0000, 4, XU_OK},
        {B("\xF4\xBF\xBF\xBF"), 0x13FFFF, 4, XU_OK},
        {B("\xC3\x41"), 0xC1, 2, XU_OK},
        {B("\xE2\x82"), 0xFFFD, 2, XU_TRUNCINPUT},
        {B("\xF0\x9F\x98"), 0xFFFD, 3, XU_TRUNCINPUT},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(hex(c.in.data(), c.in.size()));
        // Starting values that no case expects, so an output the decoder fails to set shows up as
        // a mismatch.
        uint32_t cp = 7;
        size_t used = 99;
        EXPECT_EQ(gvUtf8Decode(c.in.data(), c.in.size(), &cp, &used), c.status);
        EXPECT_EQ(cp, c.cp);
        EXPECT_EQ(used, c.used);
    }
    uint32_t cp = 7;
    size_t used = 99;
    const uint8_t one = 0x41;
    // Empty input consumes nothing, so a loop that advances by used must test for the end itself.
    EXPECT_EQ(gvUtf8Decode(&one, 0, &cp, &used), XU_TRUNCINPUT);
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(used, 0u);
}

// One encoder call; room is the space offered, and out is empty when nothing may be written.
struct EncodeCase {
    uint32_t cp;
    size_t room;
    Bytes out;
    XUStatus status;
};

TEST(UtfEncode, LengthsRoomAndRange)
{
    // Encoding is all or nothing: U+20AC with room 2 writes no byte. Values up to 0x1FFFFF fit the
    // four-byte form. Beyond that the three bytes of U+FFFD are written with XU_BADINPUT, but lack
    // of room wins, so 0x200000 with room 2 reports XU_OUTFULL.
    const EncodeCase cases[] = {
        {0x41, 4, B("\x41"), XU_OK},
        {0x41, 0, B(""), XU_OUTFULL},
        {0x7FF, 2, B("\xDF\xBF"), XU_OK},
        {0x800, 3, B("\xE0\xA0\x80"), XU_OK},
        {0x20AC, 2, B(""), XU_OUTFULL},
        {0x20AC, 3, B("\xE2\x82\xAC"), XU_OK},
        {0xD800, 3, B("\xED\xA0\x80"), XU_OK},
        {0xFFFF, 3, B("\xEF\xBF\xBF"), XU_OK},
        {0x10000, 4, B("\xF0\x90\x80\x80"), XU_OK},
        {0x10FFFF, 3, B(""), XU_OUTFULL},
        {0x10FFFF, 4, B("\xF4\x8F\xBF\xBF"), XU_OK},
        {0x1FFFFF, 4, B("\xF7\xBF\xBF\xBF"), XU_OK},
        /* no lead byte can carry these */
        {0x200000, 4, B("\xEF\xBF\xBD"), XU_BADINPUT},
        {0xFFFFFFFF, 3, B("\xEF\xBF\xBD"), XU_BADINPUT},
        {0x200000, 2, B(""), XU_OUTFULL},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.cp);
        // Larger than any room offered, so the bytes past written can be checked for stray writes.
        uint8_t out[6];
        memset(out, 0xAA, sizeof out);
        size_t written = 99;
        EXPECT_EQ(gvUtf8Encode(c.cp, out, c.room, &written), c.status);
        // Fatal because written bounds the reads below.
        ASSERT_EQ(written, c.out.size());
        EXPECT_EQ(hex(out, written), hex(c.out.data(), c.out.size()));
        for (size_t i = written; i < sizeof out; ++i)
            EXPECT_EQ(out[i], 0xAA) << "byte " << i << " touched";
    }
}

TEST(UtfEncode, RoundTripsThroughDecode)
{
    /* Every value whose lead byte the decoder takes comes back unchanged,
     * surrogates and values above U+10FFFF included. */
    for (uint32_t cp = 0; cp < 0x140000; ++cp) {
        uint8_t buf[4];
        size_t written = 0, used = 0;
        uint32_t back = 0;
        // Fatal checks stop at the first bad value instead of reporting over a million of them.
        ASSERT_EQ(gvUtf8Encode(cp, buf, sizeof buf, &written), XU_OK);
        ASSERT_EQ(gvUtf8Decode(buf, written, &back, &used), XU_OK) << cp;
        ASSERT_EQ(back, cp);
        ASSERT_EQ(used, written);
    }
}

// The expected text has one unit, or two for a surrogate pair.
struct ToUtf16Case {
    Bytes in;
    std::u16string out;
    size_t used;
    XUStatus status;
};

TEST(UtfToUtf16Char, UnitsPairsAndDamage)
{
    // For U+1F600 the offset 0xF600 splits into 0x3D and 0x200, giving D83D and DE00. A cut-off
    // sequence is XU_BADINPUT here, where gvUtf8Decode says XU_TRUNCINPUT. The first value above
    // the range, F4 90 80 80, is 0x110000.
    const ToUtf16Case cases[] = {
        {B("\x41"), u"\x41", 1, XU_OK},
        {B("\xC3\xA9"), u"\xE9", 2, XU_OK},
        {B("\xF0\x9F\x98\x80"), u"\xD83D\xDE00", 4, XU_OK},
        {B("\xF4\x8F\xBF\xBF"), u"\xDBFF\xDFFF", 4, XU_OK},
        {B("\xED\xA0\x80"), u"\xD800", 3, XU_OK},
        {B("\xE2\x82"), u"\xFFFD", 2, XU_BADINPUT},
        {B("\x80"), u"\xFFFD", 1, XU_BADINPUT},
        {B("\xC0\x80"), u"\xFFFD", 2, XU_BADINPUT},
        /* above U+10FFFF: no UTF-16 form, never a masked real character */
        {B("\xF4\x90\x80\x80"), u"\xFFFD", 4, XU_BADINPUT},
        {B("\xF4\xBF\xBF\xBF"), u"\xFFFD", 4, XU_BADINPUT},
    };
    for (const ToUtf16Case &c : cases) {
        SCOPED_TRACE(hex(c.in.data(), c.in.size()));
        XUChar out[2] = {0x1111, 0x2222};
        size_t used = 99;
        EXPECT_EQ(gvUtf8ToUtf16Char(c.in.data(), c.in.size(), out, &used), c.status);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ((unsigned)out[0], (unsigned)c.out[0]);
        // The second unit is compared only when a pair is expected.
        if (c.out.size() == 2) {
            EXPECT_EQ((unsigned)out[1], (unsigned)c.out[1]);
        }
    }
    XUChar out[2] = {0, 0};
    size_t used = 99;
    // Even with no input one replacement unit is stored, while used stays 0.
    EXPECT_EQ(gvUtf8ToUtf16Char(reinterpret_cast<const uint8_t *>("A"), 0, out, &used), XU_BADINPUT);
    EXPECT_EQ((unsigned)out[0], 0xFFFDu);
    EXPECT_EQ(used, 0u);
}

TEST(UtfUtf16CharToUtf8, LengthsAndRoom)
{
    // The function sees a single unit and cannot join pairs, so each half of a surrogate pair gets
    // its own three bytes: D83D becomes ED A0 BD.
    const struct {
        XUChar unit;
        size_t room;
        Bytes out;
        XUStatus status;
    } cases[] = {
        {0x41, 1, B("\x41"), XU_OK},         {0x41, 0, B(""), XU_OUTFULL},
        {0xE9, 1, B(""), XU_OUTFULL},        {0xE9, 2, B("\xC3\xA9"), XU_OK},
        {0x20AC, 3, B("\xE2\x82\xAC"), XU_OK}, {0xD83D, 3, B("\xED\xA0\xBD"), XU_OK},
        {0xDE00, 2, B(""), XU_OUTFULL},      {0xFFFF, 4, B("\xEF\xBF\xBF"), XU_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((unsigned)c.unit);
        uint8_t out[4];
        memset(out, 0xAA, sizeof out);
        size_t written = 99;
        EXPECT_EQ(gvUtf16CharToUtf8(c.unit, out, c.room, &written), c.status);
        ASSERT_EQ(written, c.out.size());
        EXPECT_EQ(hex(out, written), hex(c.out.data(), c.out.size()));
        // One unit never needs more than three bytes, so this index stays inside the buffer even
        // when room is 4.
        EXPECT_EQ(out[written], 0xAA);
    }
}

TEST(UtfLenOfUtf16, PairsAndLoneSurrogates)
{
    // A pair counts 4 bytes and a lone surrogate 3. D83D D83D DE00 is a lone half and a pair, 3 +
    // 4 = 7, and a pair in the wrong order is two lone halves, 6. The last text steps over the
    // limits 7F/80 and 7FF/800, where the length grows.
    const struct {
        std::u16string text;
        size_t bytes;
    } cases[] = {
        {u"", 0},
        {u"\xD83D\xDE00", 4},
        {u"\xD83D\x0041", 4},
        {u"\xD83D", 3},
        {u"\xDE00", 3},
        {u"\x00E9\x20AC", 5},
        {u"\xDE00\xD83D", 6},
        {u"\xD83D\xD83D\xDE00", 7},
        {u"\xD83D\xDE00\xDE00", 7},
        {u"a\x7F\x80\x7FF\x800\xFFFF", 1 + 1 + 2 + 2 + 3 + 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gvUtf8LenOfUtf16(c.text.data(), c.text.size()), c.bytes) << c.text.size() << " units";
    }
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(gvUtf8LenOfUtf16(nullptr, 0), 0u);
}

TEST(UtfByteCopyCodec, CopiesWhatFits)
{
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    uint8_t dst[5] = {0, 0, 0, 0, 0};
    size_t written = 99;
    // Unlike the character encoders, the byte copy fills the room it has before it reports
    // XU_OUTFULL.
    EXPECT_EQ(gvByteCopyCodec(src, 5, dst, 3, &written), XU_OUTFULL);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(dst[2], 3);
    EXPECT_EQ(dst[3], 0);
    memset(dst, 0, sizeof dst);
    EXPECT_EQ(gvByteCopyCodec(src, 3, dst, 5, &written), XU_OK);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(dst[3], 0);
    // The target starts one byte into the source. A plain forward copy would spread the first byte
    // and give all ones; the expected result needs the source bytes read before they are
    // overwritten.
    uint8_t overlap[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(gvByteCopyCodec(overlap, 5, overlap + 1, 5, &written), XU_OK);
    EXPECT_EQ(0, memcmp(overlap, "\x01\x01\x02\x03\x04\x05", 6));
}

/* ------------------------------------------------------------ drivers */

/* A slot encoder that refuses one value, to see where the driver stops. */
XUStatus refuseB(uint32_t cp, uint8_t *out, size_t outBytes, size_t *written)
{
    // Reports nothing written, so the driver must leave the slot for 'b' out of its count.
    if (cp == 'b') {
        *written = 0;
        return XU_BADINPUT;
    }
    return gvUtf32SlotEncode(cp, out, outBytes, written);
}

// slotBytes is the capacity in bytes, not slots; slots lists what must have been stored when the
// driver stops.
struct ChunksInCase {
    Bytes src;
    size_t slotBytes;
    GVUtfEncoder slotEncoder;
    XUStatus status;
    std::vector<uint32_t> slots;
};

TEST(UtfChunksIn, StopsAtSlotsFailuresAndEnd)
{
    // Only whole slots are used: 10 bytes hold two, 3 bytes none. Running out of slots still
    // returns XU_OK, so a caller must compare produced with what it expected. A decoding or
    // encoding failure stops the driver with that status, and no replacement is stored.
    const ChunksInCase cases[] = {
        {B("abc"), 10, gvUtf32SlotEncode, XU_OK, {'a', 'b'}}, /* out of slots */
        {B("abc"), 12, gvUtf32SlotEncode, XU_OK, {'a', 'b', 'c'}},
        {B("abc"), 3, gvUtf32SlotEncode, XU_OK, {}},
        {B("a\x80" "b"), 16, gvUtf32SlotEncode, XU_BADINPUT, {'a'}},
        {B("a\xE2\x82"), 16, gvUtf32SlotEncode, XU_TRUNCINPUT, {'a'}},
        {B("a\xE2\x82\xAC"), 16, gvUtf32SlotEncode, XU_OK, {'a', 0x20AC}},
        {B("abc"), 16, refuseB, XU_BADINPUT, {'a'}},
        {B(""), 16, gvUtf32SlotEncode, XU_OK, {}},
    };
    for (const ChunksInCase &c : cases) {
        SCOPED_TRACE(hex(c.src.data(), c.src.size()) + "/ " + std::to_string(c.slotBytes));
        // Eight slots against at most four offered, so there is always an untouched one after the
        // last expected slot to check.
        uint32_t slots[8];
        memset(slots, 0xAA, sizeof slots);
        size_t produced = 99;
        EXPECT_EQ(gvTranscodeChunksIn(c.src.data(), c.src.size(), slots, c.slotBytes, &produced,
                                      gvUtf8Decode, c.slotEncoder),
                  c.status);
        // The count is in bytes, four for each slot.
        ASSERT_EQ(produced, 4 * c.slots.size());
        for (size_t i = 0; i < c.slots.size(); ++i)
            EXPECT_EQ(slots[i], c.slots[i]);
        EXPECT_EQ(slots[c.slots.size()], 0xAAAAAAAAu);
    }
    uint32_t slot;
    // The count pointer may be null when the caller does not need it.
    EXPECT_EQ(gvTranscodeChunksIn(reinterpret_cast<const uint8_t *>("x"), 1, &slot, 4, nullptr,
                                  gvUtf8Decode, gvUtf32SlotEncode),
              XU_OK);
    EXPECT_EQ(slot, uint32_t('x'));
}

TEST(UtfChunksOut, StopsAtRoomSlotsAndFailures)
{
    // The last slot is above U+10FFFF and is reached only by the case that passes all 16 bytes.
    const uint32_t slots[4] = {0x41, 0x20AC, 0x42, 0x110000};
    // Room that is used up exactly, or is 0 from the start, ends the run with XU_OK. XU_OUTFULL
    // means that some room was left but the next character did not fit: with room 3, A leaves 2
    // bytes and the euro sign needs 3. A bad slot does not stop this driver or change its status,
    // unlike bad input in gvTranscodeChunksIn.
    const struct {
        size_t slotBytes;
        size_t room;
        XUStatus status;
        Bytes out;
    } cases[] = {
        {12, 16, XU_OK, B("A\xE2\x82\xAC" "B")},
        {12, 3, XU_OUTFULL, B("A")},       /* the euro sign is left out */
        {12, 4, XU_OK, B("A\xE2\x82\xAC")}, /* exactly full before the slots end */
        {11, 16, XU_OK, B("A\xE2\x82\xAC")}, /* two whole slots */
        {0, 16, XU_OK, B("")},
        {12, 0, XU_OK, B("")},
        /* the slot decoder's replacement for a bad slot is encoded */
        {16, 16, XU_OK, B("A\xE2\x82\xAC" "B\xEF\xBF\xBD")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.slotBytes) + " slot bytes, room " + std::to_string(c.room));
        uint8_t out[16];
        memset(out, 0xAA, sizeof out);
        size_t written = 99;
        EXPECT_EQ(gvTranscodeChunksOut(slots, c.slotBytes, out, c.room, &written, gvUtf8Encode,
                                       gvUtf32SlotDecode),
                  c.status);
        ASSERT_EQ(written, c.out.size());
        EXPECT_EQ(hex(out, written), hex(c.out.data(), c.out.size()));
    }
    uint8_t out[4];
    EXPECT_EQ(gvTranscodeChunksOut(slots, 4, out, 4, nullptr, gvUtf8Encode, gvUtf32SlotDecode), XU_OK);
}

TEST(UtfChunks, RoundTripThroughSlots)
{
    const Bytes text = B("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end");
    uint32_t slots[32];
    size_t produced = 0, written = 0;
    ASSERT_EQ(gvTranscodeChunksIn(text.data(), text.size(), slots, sizeof slots, &produced,
                                  gvUtf8Decode, gvUtf32SlotEncode),
              XU_OK);
    // One slot per code point whatever its byte length: 6 for "plain ", 5 for the three special
    // characters and the two spaces between them, 4 for " end".
    EXPECT_EQ(produced / 4, 15u);
    uint8_t back[64];
    // produced is already a byte count, which is the unit this driver takes for its slots.
    ASSERT_EQ(gvTranscodeChunksOut(slots, produced, back, sizeof back, &written, gvUtf8Encode,
                                   gvUtf32SlotDecode),
              XU_OK);
    EXPECT_EQ(Bytes(back, back + written), text);
}

TEST(UtfSlotCodec, ScalarValuesOnly)
{
    uint8_t slot[4];
    size_t n = 0;
    uint32_t cp = 0;
    // A slot is four bytes or nothing, so room for three leaves the count at 0.
    EXPECT_EQ(gvUtf32SlotEncode(0x1F600, slot, 3, &n), XU_OUTFULL);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(gvUtf32SlotEncode(0x1F600, slot, 4, &n), XU_OK);
    EXPECT_EQ(gvUtf32SlotDecode(slot, 4, &cp, &n), XU_OK);
    EXPECT_EQ(cp, 0x1F600u);
    // A short slot still reports its three bytes as consumed.
    EXPECT_EQ(gvUtf32SlotDecode(slot, 3, &cp, &n), XU_TRUNCINPUT);
    EXPECT_EQ(n, 3u);
    // Both ends of the surrogate range, the first value past U+10FFFF and the largest 32-bit
    // value. They are copied in as raw bytes, so the test does not depend on what the slot encoder
    // does with them. A slot holds the value in the machine's own byte order.
    for (uint32_t bad : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
        memcpy(slot, &bad, 4);
        EXPECT_EQ(gvUtf32SlotDecode(slot, 4, &cp, &n), XU_BADINPUT) << bad;
        EXPECT_EQ(cp, 0xFFFDu);
        // A bad slot is consumed whole, which lets gvTranscodeChunksOut encode the replacement and
        // go on to the next one.
        EXPECT_EQ(n, 4u);
    }
}

} // namespace

/* The chunk decoder: well-formed bodies give the same data and trailers
 * however the bytes are split into blocks (whole, one byte per call, every
 * two-way split); malformed framing, oversized sizes and trailer sections
 * fail; raw transfer, content codings, callers that refuse data, bytes
 * after the end; and whole responses read through the read step, one byte
 * per read, including a close in the middle of the body. */
#include <cstring>
#include <functional>

#include "client_support.h"

namespace clienttest {
namespace {

// Record of what one client's callbacks received, passed to them as user data. The data callback
// fills the body side and the header callbacks fill the trailer side, so a test checks the decoder
// purely by what came out of it. The pieces keep the call boundaries that the joined body loses.
struct Out {
    std::vector<std::string> pieces;
    std::string body;
    int ends = 0;
    std::vector<std::string> trailers;
    // Lengths exactly as the callback was given them: characters for onHeader, bytes for
    // onHeaderBytes.
    std::vector<size_t> trailerLengths;
    // Zero never refuses, because the call count is already 1 when it is compared.
    size_t refuseAt = 0; /* the call with this number (1-based) answers refusal */
    size_t calls = 0;
};
constexpr XUStatus kRefusal = static_cast<XUStatus>(0x7777);

// Serves as the data callback. A null pointer with length zero is the end mark and is counted
// apart from data; it also raises the call count but is answered with XU_OK even when its number
// equals refuseAt.
XUStatus onData(void *ud, const void *bytes, size_t length)
{
    auto *o = static_cast<Out *>(ud);
    ++o->calls;
    if (bytes == nullptr && length == 0) {
        ++o->ends;
        return XU_OK;
    }
    o->pieces.emplace_back(static_cast<const char *>(bytes), length);
    o->body.append(static_cast<const char *>(bytes), length);
    // The piece is recorded before the answer is chosen, so a refused piece still shows in the
    // body.
    return o->calls == o->refuseAt ? kRefusal : XU_OK;
}

XUStatus onHeader(void *ud, const XUChar *line, size_t length)
{
    auto *o = static_cast<Out *>(ud);
    o->trailers.push_back(u8(line, length));
    o->trailerLengths.push_back(length);
    return XU_OK;
}
/* The same for a callback given lengths in bytes. */
XUStatus onHeaderBytes(void *ud, const XUChar *line, size_t length)
{
    auto *o = static_cast<Out *>(ud);
    // An XUChar takes two bytes here, so half the byte length is the number of characters to
    // convert.
    o->trailers.push_back(u8(line, length / 2));
    o->trailerLengths.push_back(length);
    return XU_OK;
}

class ChunkDecodeTest : public ClientTest {
protected:
    // Makes a client whose callbacks write into the given record. Only the address is stored, so
    // the record must stay alive while the client is fed. The optional setup runs after the
    // defaults and can therefore override them, and before the body starts.
    HttpClient *decoderClient(Out *out, const std::function<void(HttpClient *)> &setup = {})
    {
        HttpClient *c = newClient();
        setPtr(c, HTTPOPT_DATA_FUNC, reinterpret_cast<const void *>(&onData));
        setPtr(c, HTTPOPT_DATA_USERDATA, out);
        setPtr(c, HTTPOPT_ON_HEADER, reinterpret_cast<const void *>(&onHeader));
        setPtr(c, HTTPOPT_HEADER_USERDATA, out);
        if (setup)
            setup(c);
        startBody(c);
        return c;
    }
    /* A new chunked response on the client. */
    static void startBody(HttpClient *c)
    {
        c->session->chunkedResponse = 1;
        c->session->statusCode = 200;
        httpChunkReadReset(c->session->chunkDecoder);
    }
    /* Feed the body in blocks cut at the given offsets, as the read step
     * does; the first failing block ends the feed. */
    static XUStatus feed(HttpClient *c, const std::string &body, const std::vector<size_t> &cuts,
                         uint8_t *more = nullptr)
    {
        size_t from = 0;
        uint8_t m = 1;
        XUStatus st = XU_OK;
        std::vector<size_t> ends = cuts;
        // The body's size closes the last block, so callers list inner cuts only.
        ends.push_back(body.size());
        for (size_t to : ends) {
            // Skips empty blocks, such as a repeated cut or an empty body; with nothing fed, the
            // result stays XU_OK and more stays 1.
            if (to <= from)
                continue;
            st = httpProcessData(c, reinterpret_cast<const uint8_t *>(body.data()) + from, to - from, &m);
            from = to;
            if (st != XU_OK)
                break;
        }
        if (more != nullptr)
            *more = m;
        return st;
    }
    // Gives every inner offset: a three-byte body yields {1, 2}, and feed adds the 3. Bodies of
    // zero or one byte yield no cuts.
    static std::vector<size_t> everyByte(const std::string &body)
    {
        std::vector<size_t> cuts;
        for (size_t i = 1; i < body.size(); ++i)
            cuts.push_back(i);
        return cuts;
    }
};

// Repeats the alphabet, so lost, doubled or swapped bytes show up in a comparison where a run of
// one letter would hide them.
std::string letters(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

TEST_F(ChunkDecodeTest, WellFormedBodiesGiveTheSameResultHoweverTheyAreSplit)
{
    const std::string l26 = letters(26);
    // The wire text and what must come out of it. Expected trailers include their CR LF, as the
    // callback receives them.
    struct Case {
        const char *name;
        std::string wire;
        std::string body;
        std::vector<std::string> trailers;
    } cases[] = {
        {"two chunks", "4\r\nwiki\r\n5\r\npedia\r\n0\r\n\r\n", "wikipedia", {}},
        {"extension ignored", "1a;name=value\r\n" + l26 + "\r\n0\r\n\r\n", l26, {}},
        {"upper-case size", "1A\r\n" + l26 + "\r\n0\r\n\r\n", l26, {}},
        {"leading zeros and a long zero run", "00000000000000000000004\r\nwiki\r\n000\r\n\r\n",
         "wiki", {}},
        {"blanks and LF inside the extension", "4 ; a\nb\r\nwiki\r\n0 \r\n\r\n", "wiki", {}},
        {"lone CR inside the extension", "4;x\ry\r\nwiki\r\n0\r\n\r\n", "wiki", {}},
        {"extension on the last chunk", "3\r\nabc\r\n0;last\r\n\r\n", "abc", {}},
        {"one trailer", "3\r\nabc\r\n0\r\nX-Check: 9\r\n\r\n", "abc", {"X-Check: 9\r\n"}},
        {"two trailers", "3\r\nabc\r\n0\r\nA: 1\r\nB: two\r\n\r\n", "abc", {"A: 1\r\n", "B: two\r\n"}},
        {"empty size line starts the trailers", "\r\n\r\n", "", {}},
        {"no data at all", "0\r\n\r\n", "", {}},
    };
    // Each body runs once whole, once bytewise and once for each inner cut. The five bytes of
    // "0\r\n\r\n" make four cuts and so six runs, each on a fresh client and record.
    for (const Case &k : cases) {
        std::vector<std::pair<std::string, std::vector<size_t>>> splits = {
            {"whole", {}}, {"one byte per call", everyByte(k.wire)}};
        for (size_t cut = 1; cut < k.wire.size(); ++cut)
            splits.push_back({"cut at " + std::to_string(cut), {cut}});
        for (const auto &split : splits) {
            SCOPED_TRACE(std::string(k.name) + ", " + split.first);
            Out out;
            HttpClient *c = decoderClient(&out);
            uint8_t more = 1;
            ASSERT_EQ(feed(c, k.wire, split.second, &more), XU_OK);
            EXPECT_EQ(more, 0);
            EXPECT_EQ(out.body, k.body);
            EXPECT_EQ(out.ends, 1);
            EXPECT_EQ(out.trailers, k.trailers);
            // The decoder passes data on as it arrives instead of gathering a chunk first, so
            // one-byte input must give one-byte pieces. For the other splits only the joined body
            // is checked.
            if (split.first == "one byte per call") {
                for (const std::string &p : out.pieces)
                    EXPECT_EQ(p.size(), 1u);
            }
            httpcDestroyClient(c);
            // Drops the entry of the client just destroyed, so the fixture's list does not keep a
            // dangling pointer. It is the last entry because each pass creates one client.
            clients.pop_back();
        }
    }
}

TEST_F(ChunkDecodeTest, TrailerLinesReachTheHeaderCallbackWithTheirLineEnd)
{
    Out out;
    HttpClient *c = decoderClient(&out);
    ASSERT_EQ(feed(c, "0\r\nX-Check: 9\r\n\r\n", {}), XU_OK);
    ASSERT_EQ(out.trailers.size(), 1u);
    EXPECT_EQ(out.trailerLengths[0], 12u) << "ten characters and CR LF";

    /* The next response on the client has no trailers and ends at its
     * empty line; nothing of the earlier trailer is left over. */
    Out next;
    // Moves both callbacks to a new record, so anything left from the first response would appear
    // here by itself.
    setPtr(c, HTTPOPT_DATA_USERDATA, &next);
    setPtr(c, HTTPOPT_HEADER_USERDATA, &next);
    startBody(c);
    uint8_t more = 1;
    ASSERT_EQ(feed(c, "2\r\nok\r\n0\r\n\r\n", {}, &more), XU_OK);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(next.body, "ok");
    EXPECT_TRUE(next.trailers.empty());

    /* Bytes of a header callback set for bytes count as bytes; UTF-8 text
     * keeps its characters. */
    Out bytesForm;
    HttpClient *b = decoderClient(&bytesForm, [this](HttpClient *cl) {
        setPtr(cl, HTTPOPT_HEADER_FUNC, reinterpret_cast<const void *>(&onHeaderBytes));
    });
    // The bytewise split also cuts each two-byte é in half, so the text can be converted only once
    // its bytes are together again. The line is ten UTF-8 bytes but eight characters: N, colon,
    // blank, é, t, é, CR and LF.
    ASSERT_EQ(feed(b, "0\r\nN: \xc3\xa9t\xc3\xa9\r\n\r\n", everyByte("0\r\nN: \xc3\xa9t\xc3\xa9\r\n\r\n")),
              XU_OK);
    ASSERT_EQ(bytesForm.trailerLengths.size(), 1u);
    EXPECT_EQ(bytesForm.trailerLengths[0], 2u * 8u) << "eight characters as UTF-16 bytes";
    EXPECT_EQ(bytesForm.trailers[0].substr(0, 3), "N: ");
}

TEST_F(ChunkDecodeTest, MalformedFramingFails)
{
    // Every case must fail with the same status in both feeds. The 17-digit size is 2^64, one more
    // than 64 bits can hold; the long trailer is 65539 characters before its line end.
    struct Case {
        const char *name;
        std::string wire;
    } cases[] = {
        {"data not followed by CR", "4\r\nwikiX\r\n0\r\n\r\n"},
        {"CR after data not followed by LF", "4\r\nwiki\rX0\r\n\r\n"},
        {"trailer CR not followed by LF", "0\r\nA: b\rX\r\n\r\n"},
        {"final CR not followed by LF", "0\r\n\r\r"},
        {"17 significant size digits", "10000000000000000\r\n"},
        {"a trailer line over 64 KiB", "0\r\nX: " + std::string(65536, 'v') + "\r\n\r\n"},
    };
    for (const Case &k : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (bytewise ? ", one byte per call" : ", whole"));
            Out out;
            HttpClient *c = decoderClient(&out);
            EXPECT_EQ(feed(c, k.wire, bytewise ? everyByte(k.wire) : std::vector<size_t>{}),
                      HTTPC_BAD_CHUNK);
            EXPECT_EQ(out.ends, 0) << "a broken body gets no end mark";
            httpcDestroyClient(c);
            clients.pop_back();
        }
    }
    /* Too many trailer lines. */
    std::string many = "0\r\n";
    // Each line is valid by itself, so only their number can cause the failure. Lines before the
    // limit may already have been delivered, hence the upper bound on the count below.
    for (int i = 0; i < 300; ++i)
        many += "T: x\r\n";
    many += "\r\n";
    Out out;
    HttpClient *c = decoderClient(&out);
    EXPECT_EQ(feed(c, many, {}), HTTPC_BAD_CHUNK);
    EXPECT_LE(out.trailers.size(), static_cast<size_t>(HTTPC_MAX_HEADER_LINES));

    /* Sixteen significant digits still fit: the body simply goes on. */
    Out big;
    HttpClient *b = decoderClient(&big);
    uint8_t more = 0;
    // The three leading zeros do not count as significant, and the size is 2^64 - 1. Three bytes
    // of it arrive, so more stays 1 with no error.
    EXPECT_EQ(feed(b, "000FFFFFFFFFFFFFFFF\r\nabc", {}, &more), XU_OK);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(big.body, "abc");
}

TEST_F(ChunkDecodeTest, RawTransferDeliversTheFramingAndStillFindsTheEnd)
{
    // The trailer is part of the wire so that the test can show it arriving as body bytes and not
    // through the header callback.
    const std::string wire = "4\r\nwiki\r\n0\r\nT: 1\r\n\r\n";
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte per call" : "whole");
        Out out;
        HttpClient *c = decoderClient(&out, [](HttpClient *cl) {
            httpcSetOptArgs(cl, HTTPOPT_TRANSFER_DECODING, 0);
        });
        uint8_t more = 1;
        ASSERT_EQ(feed(c, wire, bytewise ? everyByte(wire) : std::vector<size_t>{}, &more), XU_OK);
        // The framing is still parsed in raw mode: without that, the end of the body could not be
        // known.
        EXPECT_EQ(more, 0);
        EXPECT_EQ(out.body, wire) << "each byte once, framing included";
        EXPECT_EQ(out.ends, 1);
        EXPECT_TRUE(out.trailers.empty()) << "the trailer is in the raw bytes already";
        httpcDestroyClient(c);
        clients.pop_back();
    }
}

TEST_F(ChunkDecodeTest, CodedBodiesFailUnlessRawContentWasAsked)
{
    // The chunk framing is valid and its four data bytes begin with the gzip signature, so the
    // failure can come only from the content coding.
    const std::string wire = "4\r\n\x1f\x8b..\r\n0\r\n\r\n";
    for (int32_t coding : {HTTPC_CODING_DEFLATE, HTTPC_CODING_GZIP, HTTPC_CODING_COMPRESS}) {
        SCOPED_TRACE(coding);
        Out out;
        HttpClient *c = decoderClient(&out);
        // Set directly on the session because no response head is parsed here.
        c->session->contentCoding = coding;
        EXPECT_EQ(feed(c, wire, {}), HTTPC_BAD_CODING);
        EXPECT_TRUE(out.pieces.empty()) << "compressed bytes are not the body";
        EXPECT_EQ(out.ends, 0) << "and no end mark pretends the body was empty";
        httpcDestroyClient(c);
        clients.pop_back();
    }
    Out raw;
    HttpClient *c = decoderClient(&raw, [](HttpClient *cl) {
        httpcSetOptArgs(cl, HTTPOPT_CONTENT_DECODING, 0);
    });
    c->session->contentCoding = HTTPC_CODING_GZIP;
    ASSERT_EQ(feed(c, wire, {}), XU_OK);
    // Turning off content decoding leaves chunk decoding on: the coded bytes arrive as they are,
    // but without size lines.
    EXPECT_EQ(raw.body, "\x1f\x8b..");
    EXPECT_EQ(raw.ends, 1);
}

TEST_F(ChunkDecodeTest, ARefusedPieceFailsAndTheDecoderKeepsItsPlace)
{
    Out out;
    out.refuseAt = 2;
    HttpClient *c = decoderClient(&out);
    const std::string wire = "2\r\nab\r\n2\r\ncd\r\n2\r\nef\r\n0\r\n\r\n";
    // Calls the decoder directly instead of through feed, to see the callback's own status
    // returned unchanged. The second data call is "cd", so "ef" is not delivered yet.
    EXPECT_EQ(httpChunkRead(c, reinterpret_cast<const uint8_t *>(wire.data()), wire.size()), kRefusal);
    EXPECT_EQ(out.body, "abcd");
    /* The rest of the body, fed again from after the refused piece, goes on
     * where the decoder stood. */
    size_t after = wire.find("cd") + 2;
    ASSERT_EQ(httpChunkRead(c, reinterpret_cast<const uint8_t *>(wire.data()) + after,
                            wire.size() - after),
              XU_OK);
    EXPECT_EQ(out.body, "abcdef");
    EXPECT_EQ(httpChunkReadMore(c), 0);
}

TEST_F(ChunkDecodeTest, BytesAfterTheEndAreIgnoredAndTheConnectionIsNotReused)
{
    Out out;
    HttpClient *c = decoderClient(&out);
    FakeWire wire;
    attachFake(c, &wire);
    uint8_t more = 1;
    // The surplus is no error for this response, whose body is complete. The connection must go
    // all the same, since a next response read from it would not start at its own first byte.
    ASSERT_EQ(feed(c, "2\r\nok\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", {}, &more), XU_OK);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(out.body, "ok");
    EXPECT_EQ(out.ends, 1);
    EXPECT_EQ(fake.dead, 1);

    /* A body that ends exactly at its block leaves the connection usable. */
    Out clean;
    HttpClient *d = decoderClient(&clean);
    attachFake(d, &wire);
    ASSERT_EQ(feed(d, "2\r\nok\r\n0\r\n\r\n", {}), XU_OK);
    EXPECT_EQ(fake.dead, 0);
}

TEST_F(ChunkDecodeTest, AnOutOfRangeStateIsReported)
{
    Out out;
    HttpClient *c = decoderClient(&out);
    // Must follow decoderClient, which resets the decoder and would overwrite this value.
    c->session->chunkDecoder->state = 11;
    EXPECT_EQ(httpChunkRead(c, reinterpret_cast<const uint8_t *>("x"), 1), HTTPC_BAD_CHUNK_STATE);
}

/* ------------------------------------------------ through the read step */

class ChunkedResponseTest : public ClientTest {
protected:
    HttpClient *ready(Out *out) { return readyToRead(&wire, &onData, out); }
    XUStatus readResponse(HttpClient *c) { return runReadSide(c, 10000); }
    // Turns text into one-byte pieces for the fake wire, so each read returns a single byte.
    static std::vector<std::string> bytes(const std::string &s)
    {
        std::vector<std::string> out;
        for (char ch : s)
            out.emplace_back(1, ch);
        return out;
    }
    // Its address is handed over by ready, so tests fill in the pieces before reading.
    FakeWire wire;
};

const char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST_F(ChunkedResponseTest, AResponseReadOneBytePerReadArrivesWhole)
{
    std::string payload;
    std::string body;
    // Six chunks of 13, 104, 195, 286, 377 and 468 bytes, so the size lines have one, two and
    // three hex digits: 13 is written "d" and 468 "1d4".
    for (int i = 1; i <= 40; i += 7) {
        std::string piece = letters(static_cast<size_t>(i * 13));
        payload += piece;
        char size[16];
        std::snprintf(size, sizeof size, "%x", static_cast<unsigned>(piece.size()));
        body += std::string(size) + "\r\n" + piece + "\r\n";
    }
    body += "0\r\n\r\n";
    wire.pieces = bytes(kChunkedHead + body);
    Out out;
    HttpClient *c = ready(&out);
    ASSERT_EQ(readResponse(c), XU_OK);
    EXPECT_EQ(c->stateMachine->state, HTTPSTATE_RESPONSE_COMPLETE);
    EXPECT_EQ(out.body, payload);
    EXPECT_EQ(out.ends, 1);
    EXPECT_EQ(fake.dead, 0) << "a complete chunked body leaves the connection reusable";
}

TEST_F(ChunkedResponseTest, ACloseInsideTheBodyIsAFailureNotAnEnd)
{
    // The cuts leave the body inside the first size line ("4\r"), after a whole chunk but before
    // the last one, and one byte short, with only the final LF missing.
    for (size_t cut : {size_t(2), size_t(9), size_t(13)}) {
        SCOPED_TRACE(cut);
        std::string body = "4\r\nwiki\r\n0\r\n\r\n";
        // The fixture's wire is shared by all three passes, so it starts afresh each time.
        wire = FakeWire{};
        wire.pieces = {kChunkedHead, body.substr(0, cut)};
        Out out;
        HttpClient *c = ready(&out);
        // The read step itself succeeds here. The close shows in the state machine, which moves to
        // retry, and in the status saved on the session.
        ASSERT_EQ(readResponse(c), XU_OK);
        EXPECT_EQ(c->stateMachine->state, HTTPSTATE_RETRY);
        EXPECT_EQ(c->session->savedStatus, HTTPC_CONNECTION_CLOSED);
        EXPECT_EQ(out.ends, 0);
    }
}

TEST_F(ChunkedResponseTest, BrokenFramingFailsTheReadAndDropsTheConnection)
{
    // An X stands where the CR after the four data bytes belongs. Unlike a close, this comes back
    // directly as the read's status.
    wire.pieces = {std::string(kChunkedHead) + "4\r\nwikiXX"};
    Out out;
    HttpClient *c = ready(&out);
    EXPECT_EQ(readResponse(c), HTTPC_BAD_CHUNK);
    EXPECT_EQ(fake.dead, 1);
    EXPECT_EQ(out.ends, 0);
}

} // namespace
} // namespace clienttest

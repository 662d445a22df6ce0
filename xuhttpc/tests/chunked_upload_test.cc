/* Chunked uploads over a scripted connection: the exact frames of the
 * copying and the zero-copy path, the last chunk with or without data, an
 * empty piece, partial writes of every size, a write the TLS layer takes
 * over, payload-only byte counts, callback failures; and random bodies sent
 * by the writer and read back by the decoder byte for byte. */
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "client_support.h"

namespace clienttest {
namespace {

/* The upload callbacks' side: pieces handed out in order. */
struct Source {
    // copyRead shortens these strings as it hands them out, so a Source is filled anew for each
    // upload.
    std::vector<std::string> pieces;
    // Index of the piece to hand out next; it equals pieces.size() once they are used up.
    size_t next = 0;
    XUStatus last = HTTPC_END_OF_DATA; /* status that comes with the last piece */
    XUStatus failure = 0;              /* returned instead of the piece with index failAt */
    // The largest size_t matches no index, so by default nothing fails.
    size_t failAt = ~size_t(0);
    bool overReport = false;           /* claim one byte more than offered */
    int calls = 0;
};

// On entry length is the room in buffer, on return the bytes delivered. The failure is tested
// before the end of the list, so failAt may also name the call after the last piece.
XUStatus copyRead(void *ud, void *buffer, size_t *length)
{
    auto *s = static_cast<Source *>(ud);
    ++s->calls;
    if (s->next == s->failAt) {
        *length = 0;
        return s->failure;
    }
    // A call after the last piece yields an empty piece with the closing status; calls still
    // counts it, which is how the tests notice a needless call.
    if (s->next >= s->pieces.size()) {
        *length = 0;
        return s->last;
    }
    // The false claim is made without touching buffer, so the test itself writes nothing out of
    // bounds.
    if (s->overReport) {
        *length = *length + 1;
        return XU_OK;
    }
    /* A piece larger than the room offered is handed out over several calls. */
    std::string &p = s->pieces[s->next];
    size_t n = std::min(p.size(), *length);
    std::memcpy(buffer, p.data(), n);
    *length = n;
    // The rest stays at the front of the same piece and next does not move. With room for 32768
    // bytes, a piece of 40000 goes out as 32768 with XU_OK and then 7232 with the piece's own
    // status.
    if (n < p.size()) {
        p.erase(0, n);
        return XU_OK;
    }
    ++s->next;
    return s->next == s->pieces.size() ? s->last : XU_OK;
}

// Hands out a pointer into the Source instead of copying, so a piece is delivered whole whatever
// its size. The strings must stay in place until the writer is done with them, which is why they
// are not shortened here.
XUStatus vectorRead(void *ud, const void **data, size_t *length)
{
    auto *s = static_cast<Source *>(ud);
    ++s->calls;
    if (s->next == s->failAt) {
        *data = nullptr;
        *length = 0;
        return s->failure;
    }
    if (s->next >= s->pieces.size()) {
        *data = nullptr;
        *length = 0;
        return s->last;
    }
    const std::string &p = s->pieces[s->next++];
    *data = p.data();
    *length = p.size();
    return s->next == s->pieces.size() ? s->last : XU_OK;
}

/* The connection's writes: each write call recorded; a limit makes every
 * write take at most that many bytes; tlsAfter makes the write that
 * reaches that many bytes hand the rest to the TLS layer. */
struct Writes {
    std::vector<std::string> calls;
    std::string all;
    // Zero means no limit.
    uint64_t limit = 0;
    // Looked at by recordWrite only, and only when limit has cut the write short.
    bool tlsTakeover = false;
};
// The write functions receive no user data, so they find their record through this pointer. The
// fixture sets it before a test and clears it afterwards.
Writes *g_writes = nullptr;

XUStatus recordWrite(HttpConnection *, const void *data, uint64_t length, uint64_t *written)
{
    // With a limit of 64, a write of 106 bytes takes 64, and the remaining 42 then go through
    // whole.
    uint64_t n = g_writes->limit != 0 && length > g_writes->limit ? g_writes->limit : length;
    std::string bytes(static_cast<const char *>(data), n);
    g_writes->calls.push_back(bytes);
    g_writes->all += bytes;
    *written = n;
    // The bytes taken are still reported through written; the status says that the rest now waits
    // in the TLS layer.
    if (g_writes->tlsTakeover && n < length)
        return TCP_WANTWRITE;
    return XU_OK;
}

// The entries are joined and recorded as one write, so one table of expected writes can serve both
// the copying and the zero-copy path.
XUStatus recordWriteV(HttpConnection *, const HttpcIoVec *vector, int count, uint64_t *written)
{
    std::string joined;
    for (int i = 0; i < count; ++i)
        joined.append(static_cast<const char *>(vector[i].data), vector[i].length);
    // The limit applies to the joined length, so a cut may fall inside any entry, including the
    // size line or the closing CR LF.
    uint64_t n = g_writes->limit != 0 && joined.size() > g_writes->limit ? g_writes->limit
                                                                          : joined.size();
    g_writes->calls.push_back(joined.substr(0, n));
    g_writes->all += joined.substr(0, n);
    *written = n;
    return XU_OK;
}

struct DebugSeen {
    std::string out;
};
void onDebug(void *ud, int kind, const void *bytes, size_t length)
{
    // Other kinds of debug data are dropped, leaving only the body bytes sent.
    if (kind == HTTPC_DEBUG_DATA_OUT)
        static_cast<DebugSeen *>(ud)->out.append(static_cast<const char *>(bytes), length);
}

class ChunkUploadTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // Tests reset the record by assigning to writes, which keeps its address, so the pointer
        // stays valid.
        g_writes = &writes;
    }
    void TearDown() override
    {
        g_writes = nullptr;
        ClientTest::TearDown();
    }
    /* A client with a chunked body from the source, at the point where it
     * writes, on a recording connection. */
    HttpClient *uploader(Source *src, bool zeroCopy,
                         const std::function<void(HttpClient *)> &setup = {})
    {
        HttpClient *c = newClient();
        setText(c, HTTPOPT_URL, u"http://h.test/up");
        setInt(c, HTTPOPT_METHOD, HTTP_METHOD_POST);
        // An unknown length is what makes the client choose chunked framing; the check on
        // chunkedUpload below confirms it.
        int64_t size = -1;
        httpcSetOpt(c, HTTPOPT_DATA_SIZE64, &size);
        if (zeroCopy)
            setPtr(c, HTTPOPT_READ_FUNC2, reinterpret_cast<const void *>(&vectorRead));
        else
            setPtr(c, HTTPOPT_READ_FUNC, reinterpret_cast<const void *>(&copyRead));
        setPtr(c, HTTPOPT_READ_USERDATA, src);
        // Runs after the options above, so a test can override them, for example by clearing
        // readFunc.
        if (setup)
            setup(c);
        httpStateReset(c);
        // The machine stops when it reaches the connect state without running it, so no real
        // connection is made and the fake one takes its place.
        while (c->stateMachine->state != HTTPSTATE_CONNECT)
            EXPECT_EQ(httpStateRun(c), XU_OK);
        EXPECT_EQ(c->session->chunkedUpload, 1);
        attachFake(c, &wire);
        // Both write functions are replaced, since the copying path uses the first and the
        // zero-copy path the second.
        fake.writeFn = recordWrite;
        fake.writeVFn = recordWriteV;
        return c;
    }
    XUStatus upload(HttpClient *c)
    {
        XUStatus st = XU_OK;
        // The bound turns a writer that makes no progress into a failed check instead of a hang.
        // Reaching it still returns XU_OK, so callers also check uploadDone or the bytes sent.
        for (int i = 0; i < 100000 && !c->uploadDone && st == XU_OK; ++i)
            st = httpChunkWrite(c);
        return st;
    }
    Writes writes;
    FakeWire wire;
};

TEST_F(ChunkUploadTest, FramesOfBothPaths)
{
    const std::string full(32768, 'x');
    // pieces is what the callback hands out and writes what the connection must see. Sizes are
    // upper-case hex without leading zeros: 10 bytes give "A" and 32768 give "8000". When the end
    // status comes with data, the last chunk joins the same write, as in "5", "abcde", "0".
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        XUStatus last;
        std::vector<std::string> writes; /* one entry per write */
    } cases[] = {
        {"10 bytes, then the end alone", {"0123456789", ""}, HTTPC_END_OF_DATA,
         {"A\r\n0123456789\r\n", "0\r\n\r\n"}},
        {"the last piece carries data", {"abcde"}, HTTPC_END_OF_DATA, {"5\r\nabcde\r\n0\r\n\r\n"}},
        {"a full piece", {full, ""}, HTTPC_END_OF_DATA,
         {"8000\r\n" + full + "\r\n", "0\r\n\r\n"}},
        {"an empty piece without the end mark ends the body", {"ab", ""}, XU_OK,
         {"2\r\nab\r\n", "0\r\n\r\n"}},
    };
    for (bool zeroCopy : {false, true}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + (zeroCopy ? ", zero-copy" : ", copying"));
            writes = Writes{};
            Source src;
            src.pieces = k.pieces;
            src.last = k.last;
            // The capture begins before the client is made, so no warning of this case is missed.
            XULogAppender *log = capture(u"App.xu.HTTPC", XU_LOG_WARN);
            HttpClient *c = uploader(&src, zeroCopy);
            ASSERT_EQ(upload(c), XU_OK);
            EXPECT_EQ(c->uploadDone, 1);
            EXPECT_EQ(writes.calls, k.writes);
            EXPECT_EQ(src.calls, static_cast<int>(k.pieces.size()))
                << "the callback is not asked again once the body has ended";
            int64_t payload = 0;
            for (const std::string &p : k.pieces)
                payload += static_cast<int64_t>(p.size());
            EXPECT_EQ(c->bytesSent, payload);
            // Only the row whose closing status is XU_OK should warn; its body still ends
            // properly.
            EXPECT_EQ(logged(log, XU_LOG_WARN, "without its end mark"), k.last == XU_OK)
                << "an empty piece without the end mark is warned about";
            EXPECT_EQ(httpChunkWrite(c), XU_OK) << "nothing more to send";
            EXPECT_EQ(src.calls, static_cast<int>(k.pieces.size()));
        }
    }
}

TEST_F(ChunkUploadTest, PartialWritesFinishBeforeTheNextPieceAndCountPayloadOnly)
{
    const std::vector<std::string> pieces = {std::string(100, 'a'), std::string(100, 'b'),
                                             std::string(100, 'c')};
    std::string expected;
    // 100 is 64 in hex, so a frame takes 4 + 100 + 2 = 106 bytes.
    for (const std::string &p : pieces)
        expected += "64\r\n" + p + "\r\n";
    expected += "0\r\n\r\n";
    for (bool zeroCopy : {false, true}) {
        // The small limits cut inside the size line and the CR LF, while 105, 106 and 107 lie just
        // under, at and just over one frame. The final frame has 111 bytes, as the last chunk is
        // joined to it.
        for (uint64_t limit : {1u, 2u, 3u, 7u, 64u, 105u, 106u, 107u}) {
            SCOPED_TRACE(std::to_string(limit) + (zeroCopy ? " per write, zero-copy" : " per write, copying"));
            writes = Writes{};
            writes.limit = limit;
            Source src;
            src.pieces = pieces;
            HttpClient *c = uploader(&src, zeroCopy);
            int64_t lastSent = 0;
            XUStatus st = XU_OK;
            for (int i = 0; i < 10000 && !c->uploadDone && st == XU_OK; ++i) {
                int callsBefore = src.calls;
                // Read before the call, which may finish the pending write. The copying path
                // leaves its remainder in writeLength, the zero-copy path in writeVectorCount.
                bool pending = c->writeLength != 0 || c->writeVectorCount != 0;
                st = httpChunkWrite(c);
                if (pending) {
                    EXPECT_EQ(src.calls, callsBefore) << "no new piece while one is pending";
                }
                // A piece counts once its whole frame is out. With a limit of 64 the first call
                // leaves bytesSent at 0, and the second, which writes the other 42 bytes, raises
                // it to 100.
                EXPECT_EQ(c->bytesSent % 100, 0) << "bytesSent moves a whole piece at a time";
                EXPECT_GE(c->bytesSent, lastSent);
                lastSent = c->bytesSent;
            }
            ASSERT_EQ(st, XU_OK);
            EXPECT_EQ(writes.all, expected);
            EXPECT_EQ(c->bytesSent, 300);
        }
    }
}

TEST_F(ChunkUploadTest, AWriteTheTlsLayerTakesOverIsNotCountedYet)
{
    writes.limit = 4;
    writes.tlsTakeover = true;
    Source src;
    src.pieces = {"0123456789"};
    HttpClient *c = uploader(&src, false);
    // The call succeeds although the write reported TCP_WANTWRITE: waiting on the TLS layer is no
    // failure, and the wait is noted in tlsPending.
    ASSERT_EQ(httpChunkWrite(c), XU_OK);
    EXPECT_EQ(fake.tlsPending, static_cast<uint32_t>(TCP_WANTWRITE));
    // The whole frame of 20 bytes is recorded, not the 16 left after the first 4.
    EXPECT_EQ(c->session->tlsBuffered, std::string("A\r\n0123456789\r\n0\r\n\r\n").size());
    EXPECT_EQ(c->bytesSent, 0) << "counted once the TLS layer has sent it";
    // The last chunk is in the TLS layer's hands but not yet on the wire, so the upload is not
    // finished.
    EXPECT_EQ(c->uploadDone, 0);
    EXPECT_EQ(src.calls, 1);
}

TEST_F(ChunkUploadTest, FailuresOfTheCallbackOrTheSource)
{
    for (bool zeroCopy : {false, true}) {
        SCOPED_TRACE(zeroCopy ? "zero-copy" : "copying");
        writes = Writes{};
        Source src;
        src.pieces = {"abc", "def"};
        // The first piece succeeds and the second call fails, so there is already data on the wire
        // when the error comes.
        src.failAt = 1;
        src.failure = static_cast<XUStatus>(0x7777);
        HttpClient *c = uploader(&src, zeroCopy);
        EXPECT_EQ(upload(c), static_cast<XUStatus>(0x7777));
        EXPECT_EQ(c->readFuncStatus, 0x7777u);
        // No last chunk is written either; with one, the server would take the cut body for a
        // complete one.
        EXPECT_EQ(writes.all, "3\r\nabc\r\n") << "nothing written for the failed piece";
        EXPECT_EQ(c->uploadDone, 0);
    }
    /* A copying callback that claims more than it was offered. */
    writes = Writes{};
    Source liar;
    liar.pieces = {"x"};
    liar.overReport = true;
    HttpClient *c = uploader(&liar, false);
    EXPECT_EQ(httpChunkWrite(c), XU_ARGERROR);
    EXPECT_TRUE(writes.all.empty());

    /* No callback at all. */
    Source none;
    // The callback is cleared in the client itself after the options are set, so the upload is
    // still chunked and the lack of a source shows only at the write.
    HttpClient *d = uploader(&none, false, [](HttpClient *cl) {
        cl->readFunc = nullptr;
    });
    EXPECT_EQ(httpChunkWrite(d), HTTPC_NO_UPLOAD_SOURCE);
}

TEST_F(ChunkUploadTest, TheDebugViewShowsWhatWasSent)
{
    for (bool zeroCopy : {false, true}) {
        SCOPED_TRACE(zeroCopy ? "zero-copy" : "copying");
        writes = Writes{};
        DebugSeen seen;
        Source src;
        src.pieces = {"hello", "world"};
        HttpClient *c = uploader(&src, zeroCopy, [this, &seen](HttpClient *cl) {
            setPtr(cl, HTTPOPT_DEBUG_FUNC, reinterpret_cast<const void *>(&onDebug));
            setPtr(cl, HTTPOPT_DEBUG_USERDATA, &seen);
        });
        ASSERT_EQ(upload(c), XU_OK);
        /* The copying path shows the frames as written, the zero-copy path
         * the payload only. */
        EXPECT_EQ(seen.out, zeroCopy ? std::string("helloworld") : writes.all);
    }
}

/* ------------------------------------------------------------ round trip */

struct Decoded {
    std::string body;
    // A count instead of a flag, so that a repeated end mark is noticed.
    int ends = 0;
};
XUStatus collectDecoded(void *ud, const void *bytes, size_t length)
{
    auto *d = static_cast<Decoded *>(ud);
    // A null pointer with length 0 is the end mark, not data.
    if (bytes == nullptr && length == 0)
        ++d->ends;
    else
        d->body.append(static_cast<const char *>(bytes), length);
    return XU_OK;
}

TEST_F(ChunkUploadTest, RandomBodiesRoundTripThroughWriterAndDecoder)
{
    // One seeded generator feeds all the rounds, so a failing round can be repeated; an added or
    // removed draw changes every value after it.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 24; ++round) {
        // Odd rounds take the zero-copy path. Rounds with an empty last piece, such as 2 and 6,
        // are even and so always copy.
        bool zeroCopy = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round));
        writes = Writes{};
        // Every third round writes without a limit, the others take 1 to 5000 bytes at a time.
        writes.limit = round % 3 == 0 ? 0 : 1 + rng() % 5000;
        Source src;
        std::string payload;
        size_t count = 1 + rng() % 12;
        for (size_t i = 0; i < count; ++i) {
            // Pieces run up to 39999 bytes, so some are larger than 32768 and have to be split
            // when the copying path offers less room.
            std::string p(rng() % 40000, '\0');
            for (char &ch : p)
                ch = static_cast<char>(rng());
            // Kept apart from the pieces, because copyRead consumes those during the upload.
            payload += p;
            src.pieces.push_back(p);
        }
        if (round % 4 == 2)
            src.pieces.push_back(""); /* the end mark on an empty last piece */
        HttpClient *c = uploader(&src, zeroCopy);
        ASSERT_EQ(upload(c), XU_OK);
        EXPECT_EQ(c->bytesSent, static_cast<int64_t>(payload.size()));

        /* Read the wire back in random blocks. */
        Decoded got;
        HttpClient *r = newClient();
        setPtr(r, HTTPOPT_DATA_FUNC, reinterpret_cast<const void *>(&collectDecoded));
        setPtr(r, HTTPOPT_DATA_USERDATA, &got);
        // These fields stand in for a parsed response header, so the decoder can be fed the frames
        // directly.
        r->session->chunkedResponse = 1;
        r->session->statusCode = 200;
        httpChunkReadReset(r->session->chunkDecoder);
        const std::string &w = writes.all;
        size_t at = 0;
        uint8_t more = 1;
        while (at < w.size()) {
            // Every fifth round feeds single bytes, which stops the decoder at every possible
            // point of the framing; the next line keeps the last block inside the data.
            size_t n = round % 5 == 0 ? 1 : 1 + rng() % 3000;
            n = std::min(n, w.size() - at);
            ASSERT_EQ(httpProcessData(r, reinterpret_cast<const uint8_t *>(w.data()) + at, n, &more),
                      XU_OK);
            at += n;
        }
        // Cleared only if the decoder recognised the last chunk, so a body that merely ran out of
        // bytes fails here.
        EXPECT_EQ(more, 0);
        EXPECT_EQ(got.ends, 1);
        EXPECT_TRUE(got.body == payload) << "the body came back different";
    }
}

} // namespace
} // namespace clienttest

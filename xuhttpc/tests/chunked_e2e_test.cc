/* Chunked transfer end to end through the deliverable xuhttpc.so: large
 * bodies of unknown length sent to nginx and echoed back chunked, byte for
 * byte, over plain HTTP and TLS, from both kinds of upload callback; a
 * response in chunks that arrive apart; trailers and chunk extensions from
 * the byte server, and framing it breaks; a gzip-coded chunked body handed
 * over raw when asked, and refused otherwise. */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "chunked_peer.h"
#include "e2e_support.h"

namespace e2e {
namespace {

using xupeers::ByteServer;

// Drives the client against live servers on loopback: an nginx that echoes uploads or answers in
// timed pieces, a second nginx that serves a gzip file, and a byte server that replays scripted
// responses. In each test a Seen is attached to a client with watch, httpcClientExecute runs the
// request, and the gathered headers, body and pieces are compared. An Upload holds the state
// behind the two upload callbacks, which move its position forward at each call, so one Upload
// serves one request.
constexpr int32_t kPost = 3;

/* Upload sources over one body: pieces of varying size. */
struct Upload {
    std::string body;
    size_t at = 0;
    // The seed is fixed, so the piece sizes come out the same on each run and a failure can be
    // repeated.
    std::mt19937 rng{7};
};
// length works both ways: on entry it holds the room in buffer, on return the number of bytes
// copied there.
XUStatus uploadCopy(void *ud, void *buffer, size_t *length)
{
    auto *u = static_cast<Upload *>(ud);
    // The smallest of three limits wins: the room offered, the bytes left, and a random 1 to
    // 50000. The random part starts at 1 because an empty piece would end a chunked body early.
    size_t n = std::min({*length, u->body.size() - u->at, static_cast<size_t>(1 + u->rng() % 50000)});
    std::memcpy(buffer, u->body.data() + u->at, n);
    u->at += n;
    *length = n;
    // The end status comes along with the last bytes, not in a further empty call.
    return u->at == u->body.size() ? HTTPC_END_OF_DATA : XU_OK;
}
// Nothing is copied here: the caller gets a pointer into body, so body must stay unchanged until
// the request is over. With no buffer to fit into, a piece may reach 300000 bytes.
XUStatus uploadVector(void *ud, const void **data, size_t *length)
{
    auto *u = static_cast<Upload *>(ud);
    size_t n = std::min(u->body.size() - u->at, static_cast<size_t>(1 + u->rng() % 300000));
    *data = u->body.data() + u->at;
    *length = n;
    u->at += n;
    return u->at == u->body.size() ? HTTPC_END_OF_DATA : XU_OK;
}

class ChunkedE2ETest : public E2ETest {
protected:
    std::u16string url(uint16_t port, const std::string &path, bool tls = false)
    {
        return u16(std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path);
    }
    void trust(HttpClient *c, TlsSettings *tls, const std::string &ca)
    {
        // The callback receives the address of tls as its user data, so the settings must outlive
        // the request.
        tls->values[u"CAFile"] = u16(ca);
        optPtr(c, HTTPOPT_SSLPARMS_FUNC, reinterpret_cast<const void *>(&onSslParm));
        optPtr(c, HTTPOPT_SSLPARMS_USERDATA, tls);
    }
};

TEST_F(ChunkedE2ETest, LargeBodiesEchoedByNginxComeBackByteForByte)
{
    const chunkpeer::EchoNginx *n = chunkpeer::echoNginx();
    XU_REQUIRE_PEER(n != nullptr, "the echo nginx");
    std::mt19937 rng(1234);
    // The size is 3145745 bytes, 17 past a round 3 MiB, so the last piece is unlikely to fall on a
    // buffer boundary. Random bytes include CR, LF and zero, which a reader that searched the data
    // for framing would trip over.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (char &ch : body)
        ch = static_cast<char>(rng());
    for (bool tls : {false, true}) {
        for (bool zeroCopy : {false, true}) {
            SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (zeroCopy ? ", zero-copy" : ", copying"));
            HttpClient *c = client();
            Seen seen;
            watch(c, &seen);
            TlsSettings settings;
            trust(c, &settings, n->caFile);
            optText(c, HTTPOPT_URL, url(tls ? n->tlsPort : n->plainPort, "/echo", tls));
            optInt(c, HTTPOPT_METHOD, kPost);
            // A size of -1 means the length is not known beforehand, which is what selects chunked
            // framing.
            int64_t chunked = -1;
            opt(c, HTTPOPT_DATA_SIZE64, &chunked);
            Upload up;
            up.body = body;
            // The two callbacks have different signatures, so each is cast to a plain pointer
            // before the conditional can choose between them.
            optPtr(c, zeroCopy ? HTTPOPT_READ_FUNC2 : HTTPOPT_READ_FUNC,
                   zeroCopy ? reinterpret_cast<const void *>(&uploadVector)
                            : reinterpret_cast<const void *>(&uploadCopy));
            optPtr(c, HTTPOPT_READ_USERDATA, &up);
            ASSERT_EQ(httpcClientExecute(c), XU_OK);
            EXPECT_EQ(status(c), 200);
            int64_t sent = -1;
            EXPECT_EQ(httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_BYTES_SENT, &sent), XU_OK);
            EXPECT_EQ(sent, static_cast<int64_t>(body.size())) << "payload bytes, no framing";
            EXPECT_EQ(seen.body.size(), body.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
            // data.
            EXPECT_TRUE(seen.body == body) << "the echo differs";
            ASSERT_FALSE(seen.pieces.empty());
            EXPECT_EQ(seen.pieces.back(), "<end>");
            bool chunkedAnswer = false;
            for (const std::string &h : seen.headers)
                chunkedAnswer |= h == "Transfer-Encoding: chunked";
            EXPECT_TRUE(chunkedAnswer) << "nginx answered with a chunked body";
        }
    }
}

TEST_F(ChunkedE2ETest, ChunksThatArriveApart)
{
    const chunkpeer::EchoNginx *n = chunkpeer::echoNginx();
    XU_REQUIRE_PEER(n != nullptr, "the echo nginx");
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(n->plainPort, "/pieces"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.body, "first,second");
    /* The connection is kept: a second request on the same client works. */
    Seen again;
    // Only the body callback's user data changes, so the second body does not get appended to the
    // first.
    optPtr(c, HTTPOPT_DATA_USERDATA, &again);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(again.body, "first,second");
}

TEST_F(ChunkedE2ETest, TrailersAndExtensionsFromTheByteServer)
{
    ByteServer server;
    // The pause falls between two whole chunks, so the client has to wait with its decoder
    // expecting a size line. The extension after the 5 must be skipped, and the two chunks join to
    // "hello!". The trailer follows the size line of 0.
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          "5;name=\"quoted\"\r\nhello\r\n"),
                         ByteServer::pause(30),
                         ByteServer::send("1\r\n!\r\n0\r\nX-Digest: abc\r\n\r\n"),
                         ByteServer::readToClose()});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server.port(), "/t"));
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    EXPECT_EQ(seen.body, "hello!");
    ASSERT_FALSE(seen.headers.empty());
    EXPECT_EQ(seen.headers.back(), "X-Digest: abc\r\n") << "the trailer, after the header block";
}

TEST_F(ChunkedE2ETest, BrokenFramingFailsTheRequest)
{
    ByteServer server;
    // The size line promises 5 bytes but 7 follow, so "!!" stands where the CR LF is due. The
    // well-formed last chunk behind it must not rescue the response.
    server.onConnection({ByteServer::readRequest(),
                         ByteServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          "5\r\nhello!!\r\n0\r\n\r\n"),
                         ByteServer::readToClose()});
    HttpClient *c = client();
    Seen seen;
    watch(c, &seen);
    optText(c, HTTPOPT_URL, url(server.port(), "/t"));
    EXPECT_EQ(httpcClientExecute(c), HTTPC_BAD_CHUNK);
    // Data delivered before the error is allowed, but an end mark would let the caller take a
    // broken body for a whole one.
    for (const std::string &p : seen.pieces)
        EXPECT_NE(p, "<end>");
}

TEST_F(ChunkedE2ETest, AGzipChunkedBodyIsRefusedOrHandedOverRaw)
{
    XU_REQUIRE_PEER(NginxPeer::get().up(), "nginx");
    const std::string path = "/gz/big.bin";
    HttpClient *c = client();
    Seen refused;
    watch(c, &refused);
    optText(c, HTTPOPT_URL, url(NginxPeer::get().plainPort(), path));
    optText(c, HTTPOPT_CUSTOM_HEADERS, u"Accept-Encoding: gzip");
    // Content decoding has not been switched off yet, so a coded body is an error here.
    EXPECT_EQ(httpcClientExecute(c), HTTPC_BAD_CODING);
    EXPECT_TRUE(refused.body.empty()) << "no compressed byte passed off as the body";

    Seen raw;
    optPtr(c, HTTPOPT_DATA_USERDATA, &raw);
    // With decoding off the coded bytes are the body, and the same client can run the request
    // again after its failure.
    optInt(c, HTTPOPT_CONTENT_DECODING, 0);
    ASSERT_EQ(httpcClientExecute(c), XU_OK);
    ASSERT_GT(raw.body.size(), 2u);
    // These are the two bytes every gzip stream starts with.
    EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
    /* Whole and intact: the system's gzip gives the file back. */
    std::string file = xupeers::peersDir() + "/chunked-raw-" + std::to_string(::getpid()) + ".gz";
    {
        // The inner block closes the stream, and so flushes it, before gzip opens the file.
        std::ofstream out(file, std::ios::binary);
        out << raw.body;
    }
    std::string unpacked;
    // If the pipe cannot be opened, unpacked stays empty and the comparison below fails.
    if (FILE *p = ::popen(("gzip -dc '" + file + "'").c_str(), "r")) {
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
            unpacked.append(buf, got);
        ::pclose(p);
    }
    std::remove(file.c_str());
    EXPECT_TRUE(unpacked == NginxPeer::get().file("big.bin")) << "the raw body did not unpack";
}

} // namespace
} // namespace e2e

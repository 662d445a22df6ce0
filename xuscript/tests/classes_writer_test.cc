/*
 * classes_writer_test.cc - the System output writer: UTF-8 bytes as given,
 * UTF-16 lines converted and ended with "\n", failures reported, whole
 * writes under concurrency, the one writer kept under
 * "xuscript.system.io", and the writer that holds output back until it is
 * asked, full, or the engine hands control back.
 */
#include "classes_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace {

using namespace classtest;

/* A pipe whose read end is drained by a thread until the write end closes. */
class Capture {
public:
    // The draining thread is needed because a pipe holds a limited amount: a test that wrote
    // megabytes before reading would block for good in its first full write.
    Capture()
    {
        EXPECT_EQ(pipe(fds_), 0);
        reader_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                ssize_t n = read(fds_[0], buf, sizeof buf);
                // Zero means the write end has been closed; a read error ends the loop as well.
                if (n <= 0)
                    break;
                bytes_.append(buf, static_cast<size_t>(n));
            }
        });
    }
    // Joins the thread even if a test stops early, since destroying a joinable std::thread ends
    // the process.
    ~Capture() { finish(); }
    int fd() const { return fds_[1]; }
    /* Closes the write end and hands back everything written. */
    const std::string &finish()
    {
        // The closed descriptor marks the work as done, so a second call, such as the
        // destructor's, just returns the same bytes.
        if (fds_[1] >= 0) {
            // The order matters: closing the write end gives the reader its end of file, and
            // joining before that would wait forever. After the join, bytes_ is no longer shared
            // and needs no lock.
            close(fds_[1]);
            fds_[1] = -1;
            reader_.join();
            close(fds_[0]);
        }
        return bytes_;
    }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    std::string bytes_;
};

class WriterTest : public ClassesTest {
protected:
    // Runs after a fatal assertion too, so a test that stops halfway does not leave its writer
    // registered.
    void TearDown() override
    {
        /* No writer may outlive the test's kernel under the option. */
        xuOptionDelete(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS);
        ClassesTest::TearDown();
    }
};

TEST_F(WriterTest, WritesUtf8AsGivenAndLinesConverted)
{
    Capture out;
    XUScriptSystemWriter *w = systemWriterCreate(h, out.fd());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(w->noOp(w), XU_OK);
    // The array size counts the closing zero, hence the minus one at the call.
    const char text[] = "h\xC3\xA9llo ";
    EXPECT_EQ(w->write(w, text, sizeof text - 1), XU_OK);
    EXPECT_EQ(w->write(w, "", 0), XU_OK);
    EXPECT_EQ(w->write(w, "\n", 1), XU_OK);
    const std::u16string line = u"l\u00efne \U0001F600";
    EXPECT_EQ(w->writeLine(w, line.data(), line.size()), XU_OK);
    EXPECT_EQ(w->writeLine(w, u"", 0), XU_OK);
    // A surrogate without its partner becomes U+FFFD, the bytes EF BF BD, and the character after
    // it is kept.
    const XUChar lone[] = {u'a', 0xD800, u'b'};
    EXPECT_EQ(w->writeLine(w, lone, 3), XU_OK);
    // The last literal is split because a hex escape takes in all hex digits that follow, and "b"
    // is one.
    EXPECT_EQ(out.finish(), "h\xC3\xA9llo \nl\xC3\xAFne \xF0\x9F\x98\x80\n\na\xEF\xBF\xBD" "b\n");
    EXPECT_EQ(xuObjectDestroy(w), XU_OK);
}

TEST_F(WriterTest, LongLinesKeepEveryCharacter)
{
    /* Longer than the conversion buffer, with pairs across every boundary. */
    std::u16string line;
    // A third of the 30000 characters are surrogate pairs, which makes 40000 UTF-16 units and
    // 80000 bytes of UTF-8 before the newline.
    for (int i = 0; i < 30000; ++i)
        line += i % 3 == 0 ? u"\U0001F600" : u"\u00e9";
    Capture out;
    XUScriptSystemWriter *w = systemWriterCreate(h, out.fd());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->writeLine(w, line.data(), line.size()), XU_OK);
    std::string expected;
    for (int i = 0; i < 30000; ++i)
        expected += i % 3 == 0 ? "\xF0\x9F\x98\x80" : "\xC3\xA9";
    EXPECT_EQ(out.finish(), expected + "\n");
    xuObjectDestroy(w);
}

TEST_F(WriterTest, RefusedOutputIsAWriteFailure)
{
    // Writing to a descriptor opened for reading fails at once, which gives a dependable write
    // error.
    int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    XUScriptSystemWriter *w = systemWriterCreate(h, readOnly);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write(w, "x", 1), XU_WRITEFAILED);
    EXPECT_EQ(w->writeLine(w, u"x", 1), XU_WRITEFAILED);
    // An empty line still has its newline to write, so it fails too, and a NULL text with a length
    // is refused as an argument error.
    EXPECT_EQ(w->writeLine(w, u"", 0), XU_WRITEFAILED);
    EXPECT_EQ(w->write(w, nullptr, 3), XU_ARGERROR);
    close(readOnly);
    xuObjectDestroy(w);
}

TEST_F(WriterTest, ConcurrentLinesNeverInterleave)
{
    Capture out;
    XUScriptSystemWriter *w = systemWriterCreate(h, out.fd());
    ASSERT_NE(w, nullptr);
    // 4 * 300 lines of 20001 bytes are about 24 MB, far more than a pipe holds, so writers keep
    // meeting a full pipe in mid-line.
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([w, t] {
            /* Lines long enough to need several write calls each. */
            std::u16string line(20000, static_cast<char16_t>(u'A' + t));
            for (int i = 0; i < kLines; ++i)
                w->writeLine(w, line.data(), line.size());
        });
    }
    for (std::thread &t : threads)
        t.join();
    // Safe to finish only after the joins above, as it closes the descriptor the threads write to.
    const std::string &all = out.finish();
    size_t lines = 0, start = 0;
    std::set<char> seen;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string one = all.substr(start, end - start);
        // Each thread writes one letter of its own, so a whole line is 20000 copies of its first
        // character; a foreign piece or a wrong length breaks the match.
        ASSERT_EQ(one, std::string(20000, one[0])) << "line " << lines << " is mixed";
        seen.insert(one[0]);
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads));
    xuObjectDestroy(w);
}

// The first request creates a writer on standard output and stores it under the option; later
// requests return that same pointer.
TEST_F(WriterTest, OneWriterUnderTheOption)
{
    XUScriptSystemWriter *first = systemWriterGet(h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->handle, STDOUT_FILENO);
    EXPECT_EQ(systemWriterGet(h), first);
    XUScriptSystemWriter *stored = nullptr;
    size_t bytes = sizeof stored;
    // The option's value is the pointer itself, stored as bytes, not a copy of the writer.
    ASSERT_EQ(xuOptionGet(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS,
                          XU_OPT_BYTES, &stored, &bytes),
              XU_OK);
    EXPECT_EQ(stored, first);
    // The option goes before the writer, or the next request would find a pointer to a destroyed
    // object.
    xuOptionDelete(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS);
    xuObjectDestroy(first);

    /* Threads asking at once end up with one writer. */
    std::vector<XUScriptSystemWriter *> got(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread fills its own element of a vector that does not grow, so the results need no
    // lock.
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([this, &got, i] { got[i] = systemWriterGet(h); });
    for (std::thread &t : threads)
        t.join();
    for (XUScriptSystemWriter *w : got)
        EXPECT_EQ(w, got[0]);
    xuOptionDelete(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS);
    xuObjectDestroy(got[0]);

    /* A host's writer stored first is the one handed out. */
    Capture out;
    XUScriptSystemWriter *host = systemWriterCreate(h, out.fd());
    ASSERT_EQ(xuOptionSet(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS,
                          XU_OPT_SCOPE_PROCESS, XU_OPT_BYTES, &host, sizeof host, 0, 0),
              XU_OK);
    XUScriptSystemWriter *w = systemWriterGet(h);
    EXPECT_EQ(w, host);
    w->writeLine(w, u"to the host", 11);
    EXPECT_EQ(out.finish(), "to the host\n");
    xuOptionDelete(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS);
    xuObjectDestroy(host);
}

} // namespace

namespace {

/* A pipe read without waiting: what has reached it so far. */
class Peek {
public:
    Peek()
    {
        EXPECT_EQ(pipe(fds_), 0);
        // Without this, reading an empty pipe would wait; now read fails and arrived() returns
        // what it has.
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        // No thread drains this pipe, so it is enlarged to 1 MiB to keep the writer from blocking
        // before the test looks.
        fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    }
    ~Peek()
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    int fd() const { return fds_[1]; }
    // Takes the bytes out of the pipe, so each call returns what came in since the one before.
    std::string arrived()
    {
        std::string got;
        char buf[65536];
        for (;;) {
            ssize_t n = read(fds_[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int fds_[2] = {-1, -1};
};

// With room for 64 bytes, "abc" and the converted line (3 + 3 bytes) stay in the writer until noOp
// pushes them out, in the order written.
TEST_F(WriterTest, HeldBackUntilAskedOrFullAndInOrder)
{
    Peek out;
    XUScriptSystemWriter *w = systemWriterCreateBuffered(h, out.fd(), 64);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write(w, "abc", 3), XU_OK);
    EXPECT_EQ(w->writeLine(w, u"\u00e9", 1), XU_OK);
    EXPECT_EQ(out.arrived(), "") << "held back";
    EXPECT_EQ(w->noOp(w), XU_OK);
    EXPECT_EQ(out.arrived(), "abc\xC3\xA9\n");

    /* What does not fit pushes out what is held, then goes whole. */
    EXPECT_EQ(w->write(w, "12345", 5), XU_OK);
    std::string big(100, 'x');
    // 100 bytes can never fit in the 64-byte buffer; the five held bytes must still leave first to
    // keep the order.
    EXPECT_EQ(w->write(w, big.data(), big.size()), XU_OK);
    EXPECT_EQ(out.arrived(), "12345" + big);

    /* The engine's hand-back writes what is held. */
    EXPECT_EQ(w->write(w, "held", 4), XU_OK);
    engineSyncOwnOutput();
    EXPECT_EQ(out.arrived(), "held");
    EXPECT_EQ(w->write(w, "last", 4), XU_OK);
    EXPECT_EQ(xuObjectDestroy(w), XU_OK);
    EXPECT_EQ(out.arrived(), "last") << "nothing held is lost when the writer goes";
}

// A buffered write reports XU_OK because it is merely held. The failure appears at the first noOp
// and is then cleared, so the second noOp succeeds.
TEST_F(WriterTest, AHeldWriteThatFailsIsReportedOnce)
{
    int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    XUScriptSystemWriter *w = systemWriterCreateBuffered(h, readOnly, 64);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write(w, "x", 1), XU_OK);
    EXPECT_EQ(w->noOp(w), XU_WRITEFAILED);
    EXPECT_EQ(w->noOp(w), XU_OK);
    close(readOnly);
    xuObjectDestroy(w);
}

TEST_F(WriterTest, SystemOutputIsOutBeforeTheRunHandsBackItsText)
{
    Peek out;
    XUScriptSystemWriter *w = systemWriterCreateBuffered(h, out.fd(), 4096);
    ASSERT_NE(w, nullptr);
    // System.print looks the writer up under this option, so storing the buffered one sends the
    // script's output to the pipe.
    ASSERT_EQ(xuOptionSet(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS,
                          XU_OPT_SCOPE_PROCESS, XU_OPT_BYTES, &w, sizeof w, 0, 0),
              XU_OK);
    const std::u16string source = u"<% System.print(\"first\") %>second<% System.print(\"third\") %>";
    XUString text;
    strings()->stringInitStatic(strings(), &text, nullptr, source.data(),
                                static_cast<XUStrSize>(source.size()));
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &text, &list), XU_OK);
    ASSERT_EQ(context->beginRun(context, list), XU_OK);
    XUString *got = nullptr;
    // Returns at the plain text "second", before the last statement has run; that is why only
    // "first" may have reached the pipe.
    ASSERT_EQ(context->runStatements(context, &got), XU_OK);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(out.arrived(), "first") << "written before the caller writes the text";
    // The returned text belongs to the caller, who destroys it through its own handle.
    got->extHandle->stringDestroy(got);
    // Carries on with the remaining statement; it produces no text, so the result is NULL, yet its
    // printed output must be out as well.
    ASSERT_EQ(context->runStatements(context, &got), XU_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(out.arrived(), "third");
    context->endRun(context);
    context->freeStatements(context, list);
    xuObjectDestroy(w);
}

} // namespace

/*
 * launch_test.cc - the launcher against real programs (sh, printf, sleep,
 * env): captured streams and exit codes, the one notice per process, the
 * environment rows, no shell between the command and the program, reads
 * that never cut a character, termination, and the requests it refuses.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "xuels.h"
#include "xutest.h"

namespace {

using xutest::U;

/* A value row over a text that outlives the launch. */
LSLaunchValue row(const std::u16string &name, const std::u16string *value)
{
    // The row borrows both texts, so the strings must outlive the launch. A null value leaves
    // valueText null, which asks for the variable to be dropped, while an empty string still gives
    // a row with a length of 0.
    LSLaunchValue v{};
    v.nameText = name.data();
    v.nameLength = static_cast<uint32_t>(name.size());
    if (value != nullptr) {
        v.valueText = value->data();
        v.valueLength = static_cast<uint32_t>(value->size());
    }
    return v;
}

// Shared between the test's thread and the waiter thread, which runs the callback, hence atomic.
std::atomic<int> g_notices{0};
XUEventh g_noticeEvent = nullptr;

// Runs on the waiter thread. It counts before it posts, so a test woken by the event already sees
// the new count.
XUStatus countNotice(LSProcessp)
{
    g_notices.fetch_add(1);
    xutEventPost(g_noticeEvent, 0);
    return XU_OK;
}

// Gives each test its own exit event, and wraps launch, wait and read so that a test can launch,
// wait for the end and then drain the streams.
class LaunchTest : public xutest::ExtensionTest {
protected:
    LaunchTest() : ExtensionTest(u"xuels") {}

    void SetUp() override
    {
        ExtensionTest::SetUp();
        XUEventCreateParms parms{};
        exited = xuEventCreate(h, &parms, nullptr, "test exit");
        ASSERT_NE(exited, nullptr);
    }
    void TearDown() override
    {
        // The event was created from the kernel handle, so it goes before the base class takes
        // that down.
        xutEventDestroy(exited);
        ExtensionTest::TearDown();
    }

    XUElsExt *els() { return static_cast<XUElsExt *>(ext); }

    /* Launches the command; its end posts `exited`. */
    XUStatus launch(const std::u16string &command, LSProcessp *p,
                    std::vector<LSLaunchValue> values = {},
                    std::vector<LSLaunchValue> extra = {}, XUJnlh journal = nullptr)
    {
        // A post left by an earlier launch in the same test would otherwise end the next wait at
        // once.
        xutEventClear(exited);
        LSLaunchParms parms{};
        parms.command = command.c_str();
        // The row vectors are by-value parameters and live until lsLaunch returns; the texts
        // behind the rows stay the caller's.
        parms.values = values.empty() ? nullptr : values.data();
        parms.valueCount = static_cast<uint32_t>(values.size());
        parms.extraValues = extra.empty() ? nullptr : extra.data();
        parms.extraValueCount = static_cast<uint32_t>(extra.size());
        parms.notifyKind = LS_NOTIFY_EVENT;
        parms.exitEvent = exited;
        parms.launchFlags = launchFlags;
        return els()->lsLaunch(els(), &parms, "test process", journal, p);
    }

    bool waitFor(XUEventh event, uint32_t ms = 20000)
    {
        // A thread without a current task waits on the root handle's task instead.
        XUTaskh task = xuTaskCurrent(h) != nullptr ? xuTaskCurrent(h) : h->rootHndl;
        uint64_t index = 0;
        return xutTaskWait(task, 1, &event, &index, FALSE, ms) == XU_OK;
    }

    /* Everything the stream holds once the process has ended. */
    static std::string drain(LSProcessp p, int stream, size_t room = 2048)
    {
        // Call this only after the exit event. While the process runs, an empty stream reads as
        // XU_TIMEOUT, which would fail the check below.
        std::string out;
        std::vector<char> buf(room);
        for (;;) {
            uint64_t count = 0;
            XUStatus st = p->lsProcessRead(p, stream, buf.data(), room, &count, nullptr);
            if (st != XU_OK) {
                EXPECT_EQ(st, LS_ENDOFOUTPUT);
                return out;
            }
            EXPECT_GT(count, 0u);
            out.append(buf.data(), count);
        }
    }

    XUEventh exited = nullptr;
    // Used by launch(), so a test that needs other flags sets this first.
    uint32_t launchFlags = 4;
};

TEST_F(LaunchTest, StreamsExitCodeAndTheEnd)
{
    LSProcessp p = nullptr;
    ASSERT_EQ(launch(U(u"sh -c 'printf hi; printf oops >&2; exit 3'"), &p), XU_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(p->pid, 0);
    ASSERT_TRUE(waitFor(exited));
    int64_t code = -1;
    EXPECT_EQ(p->lsProcessExitCode(p, &code), XU_OK);
    EXPECT_EQ(code, 3);
    // The process has ended, but its output is still unread, so the wait reports XU_OK. Only after
    // both streams are drained does it give LS_ENDOFOUTPUT.
    EXPECT_EQ(p->lsProcessWait(p, 1000, 0), XU_OK);
    EXPECT_EQ(drain(p, LS_STREAM_OUTPUT), "hi");
    EXPECT_EQ(drain(p, LS_STREAM_ERROR), "oops");
    EXPECT_EQ(p->lsProcessWait(p, 1000, 0), LS_ENDOFOUTPUT);
    char buf[16];
    // Starts at 9 so that the 0 expected below proves the refused read set it.
    uint64_t count = 9;
    EXPECT_EQ(p->lsProcessRead(p, 2, buf, sizeof buf, &count, nullptr), LS_NOTREADABLE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p->lsProcessTerminate(p, 0), XU_OK); /* ended: nothing happens */
    EXPECT_EQ(xuObjectDestroy(p), XU_OK);
}

/* Merged output: both streams of the program on stream 1, in order. */
TEST_F(LaunchTest, MergedOutputComesOnStreamOne)
{
    launchFlags = 4 | LS_LAUNCH_MERGE_OUTPUT;
    LSProcessp p = nullptr;
    ASSERT_EQ(launch(U(u"sh -c 'printf hi; sleep 0.1; printf oops >&2; sleep 0.1; printf end'"), &p),
              XU_OK);
    EXPECT_EQ(p->lsProcessWait(p, 20000, 0), XU_OK); /* watches stream 1 */
    ASSERT_TRUE(waitFor(exited));
    // With merging, the text of both streams is read through LS_STREAM_ERROR, and LS_STREAM_OUTPUT
    // refuses reads.
    EXPECT_EQ(drain(p, LS_STREAM_ERROR), "hioopsend");
    char buf[16];
    uint64_t count = 0;
    EXPECT_EQ(p->lsProcessRead(p, LS_STREAM_OUTPUT, buf, sizeof buf, &count, nullptr),
              LS_NOTREADABLE);
    EXPECT_EQ(p->lsProcessWait(p, 1000, 0), LS_ENDOFOUTPUT);
    EXPECT_EQ(xuObjectDestroy(p), XU_OK);
}

/* The command reaches the program as words: ";" is no separator. */
TEST_F(LaunchTest, NoShellBetweenCommandAndProgram)
{
    // The process id keeps test runs at the same time from sharing a marker.
    std::string marker = "/tmp/xuels-no-shell-" + std::to_string(getpid());
    std::u16string command = U(u"echo a; touch ") + xutest::wide(marker);
    LSProcessp p = nullptr;
    ASSERT_EQ(launch(command, &p), XU_OK);
    ASSERT_TRUE(waitFor(exited));
    // The splitter yields echo, "a;", touch and the marker path, so echo prints the last three
    // joined by blanks. With a shell in between, touch would have made the file.
    EXPECT_EQ(drain(p, LS_STREAM_OUTPUT), "a; touch " + marker + "\n");
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    p->lsProcessDestroy(p);
}

TEST_F(LaunchTest, ValueRowsShapeTheEnvironment)
{
    // Set in the test's own process, so the child would inherit both unless a row says otherwise.
    setenv("XUELS_DROPPED", "1", 1);
    setenv("XUELS_KEPT", "host", 1);
    std::u16string k = U(u"K"), v = U(u"v"), drop = U(u"XUELS_DROPPED"), kept = U(u"XUELS_KEPT"),
                   first = U(u"first"), later = U(u"b=c \u00e9");
    LSProcessp p = nullptr;
    ASSERT_EQ(launch(U(u"env"), &p, {row(k, &v), row(drop, nullptr), row(kept, &first)},
                     {row(kept, &later)}),
              XU_OK);
    ASSERT_TRUE(waitFor(exited));
    // The leading newline lets a search for "\nNAME=" also match the first line of the output.
    std::string env = "\n" + drain(p, LS_STREAM_OUTPUT);
    EXPECT_NE(env.find("\nK=v\n"), std::string::npos);
    EXPECT_NE(env.find("\nXUELS_KEPT=b=c \xC3\xA9\n"), std::string::npos);
    EXPECT_EQ(env.find("XUELS_KEPT=first"), std::string::npos);
    EXPECT_EQ(env.find("XUELS_DROPPED"), std::string::npos);
    EXPECT_NE(env.find("\nPATH="), std::string::npos);
    p->lsProcessDestroy(p);
    unsetenv("XUELS_DROPPED");
    unsetenv("XUELS_KEPT");
}

TEST_F(LaunchTest, RefusedRequests)
{
    std::u16string bad = U(u"A=B"), empty, value = U(u"x");
    // The explicit length keeps the NUL inside the string; without it the text would end after
    // "a".
    std::u16string withNul(u"a\0b", 3);
    struct {
        const char *what;
        std::u16string command;
        std::vector<LSLaunchValue> values;
        XUStatus status;
    } cases[] = {
        {"unclosed quote", U(u"echo 'x"), {}, XU_ARGERROR},
        {"no word", U(u"  "), {}, XU_ARGERROR},
        {"name with =", U(u"env"), {row(bad, &value)}, XU_ARGERROR},
        {"empty name", U(u"env"), {row(empty, &value)}, XU_ARGERROR},
        {"value with NUL", U(u"env"), {row(value, &withNul)}, XU_ARGERROR},
        {"no such program", U(u"/nonexistent/xuels-program"), {}, XU_FAILED},
    };
    XUJnlh journal = xuKernelCaptureJournal(h);
    for (auto &c : cases) {
        // A non-null start value, never dereferenced, shows that a refused launch sets the handle
        // to null.
        LSProcessp p = reinterpret_cast<LSProcessp>(&c);
        EXPECT_EQ(launch(c.command, &p, c.values, {}, journal), c.status) << c.what;
        EXPECT_EQ(p, nullptr) << c.what;
    }
    // Of the six cases only the missing program writes to the journal; the five argument errors
    // leave no message.
    ASSERT_EQ(xuKernelCapturedCount(journal), 1u);
    std::string said = xutest::narrow(xuKernelCaptured(journal, 0)->text,
                                      xuKernelCaptured(journal, 0)->units);
    EXPECT_NE(said.find("/nonexistent/xuels-program"), std::string::npos) << said;
    EXPECT_EQ(els()->lsLaunch(els(), nullptr, nullptr, nullptr, nullptr), XU_ARGERROR);
    xuObjectDestroy(journal);
}

/* Characters of 2, 3 and 4 bytes read through a 4-byte buffer come out
 * whole, and the last byte of a cut character still arrives at the end. */
TEST_F(LaunchTest, ReadsNeverCutACharacter)
{
    LSProcessp p = nullptr;
    // The single quotes carry the octal escapes through the splitter untouched, and printf turns
    // them into bytes: \303\251 becomes C3 A9, for example. The final \303 starts a character that
    // never gets its second byte.
    ASSERT_EQ(launch(U(u"printf 'a\\303\\251\\342\\202\\254\\360\\237\\230\\200b\\303'"), &p),
              XU_OK);
    ASSERT_TRUE(waitFor(exited));
    std::string all;
    std::vector<std::string> pieces;
    // Four bytes just hold the longest character. After "a" and C3 A9 one byte is free, too little
    // for the three bytes of E2 82 AC, so a read has to stop short.
    char buf[4];
    for (;;) {
        uint64_t count = 0;
        if (p->lsProcessRead(p, LS_STREAM_OUTPUT, buf, sizeof buf, &count, nullptr) != XU_OK)
            break;
        pieces.emplace_back(buf, count);
        all.append(buf, count);
    }
    // The literal is split before "b" because b is a hex digit and would be taken into the \x80
    // escape.
    EXPECT_EQ(all, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b\xC3");
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        // A continuation byte has the top bits 10: A9 & C0 gives 80, while the lead byte E2 & C0
        // gives C0.
        unsigned char first = static_cast<unsigned char>(pieces[i + 1][0]);
        EXPECT_NE(first & 0xC0, 0x80) << "piece " << i + 1 << " starts inside a character";
    }
    p->lsProcessDestroy(p);
}

TEST_F(LaunchTest, TerminateEndsARunningProcess)
{
    LSProcessp p = nullptr;
    ASSERT_EQ(launch(U(u"sleep 30"), &p), XU_OK);
    EXPECT_EQ(p->lsProcessWait(p, 0, 0), XU_TIMEOUT);
    int64_t code = 0;
    EXPECT_EQ(p->lsProcessExitCode(p, &code), XU_NOTSUPPORTED);
    char buf[8];
    uint64_t count = 0;
    EXPECT_EQ(p->lsProcessRead(p, LS_STREAM_OUTPUT, buf, sizeof buf, &count, nullptr), XU_TIMEOUT);
    EXPECT_EQ(p->lsProcessTerminate(p, 0), XU_OK);
    // The exit code is there only after the waiter has reaped the child, so the test waits for the
    // notice before asking again.
    ASSERT_TRUE(waitFor(exited));
    EXPECT_EQ(p->lsProcessExitCode(p, &code), XU_OK);
    EXPECT_EQ(code, 128 + SIGKILL);
    p->lsProcessDestroy(p);
}

/* Callbacks: one per process; a destroyed handle gets none. */
TEST_F(LaunchTest, OneCallbackPerProcessAndNoneAfterDestroy)
{
    XUEventCreateParms parms{};
    // Must exist before the first launch, since countNotice posts it from the waiter thread.
    g_noticeEvent = xuEventCreate(h, &parms, nullptr, "notices");
    g_notices = 0;
    auto start = [&](const char16_t *command, LSProcessp *p) {
        LSLaunchParms lp{};
        lp.command = command;
        lp.exitCallback = countNotice;
        return els()->lsLaunch(els(), &lp, nullptr, nullptr, p);
    };
    LSProcessp quiet = nullptr;
    ASSERT_EQ(start(u"sleep 30", &quiet), XU_OK);
    // Copied now, because the handle may not be used after its destroy.
    pid_t quietPid = static_cast<pid_t>(quiet->pid);
    quiet->lsProcessDestroy(quiet); /* the child runs on, unwatched by us */
    kill(quietPid, SIGKILL);

    LSProcessp p = nullptr;
    ASSERT_EQ(start(u"true", &p), XU_OK);
    ASSERT_TRUE(waitFor(g_noticeEvent));
    /* The killed child is reaped too; its pid then names nothing of ours. */
    while (kill(quietPid, 0) == 0)
        usleep(1000);
    // The one notice is for "true"; one for the destroyed handle would have made it two.
    EXPECT_EQ(g_notices.load(), 1);
    // Destroying the handle waits for a notice still being given, so countNotice is done with the
    // event before that is destroyed.
    p->lsProcessDestroy(p);
    xutEventDestroy(g_noticeEvent);
    g_noticeEvent = nullptr;
}

} // namespace

/* Call-stack walks, the traceback text and raised exceptions through a fake
 * set of host services. */
#include <cstring>
#include <string>
#include <vector>

#include "fwd_fixture.h"

namespace {

// Replaces the host's stack walk and raise with recorders and checks what the forwarders pass to
// them. A test lists frame names in g_walk.frames and calls a forwarder; fakeStackWalk feeds the
// names to the callback and keeps the depth, skip and context it was given, while fakeRaise keeps
// its arguments in g_raised. SetUp resets both records and must run the base SetUp first, since it
// writes into the kernel's table. HostOnKernel uses the kernel's own services instead.
struct Walk {
    std::vector<std::string> frames; /* what the fake host reports */
    int depth = -1, skip = -1;
    void *ctx = nullptr;
    size_t visited = 0;
};
Walk g_walk;

XUStatus fakeStackWalk(XUHndlp, int depth, int skip, int (*frame)(const char *, void *), void *ctx)
{
    g_walk.depth = depth;
    g_walk.skip = skip;
    g_walk.ctx = ctx;
    for (const auto &f : g_walk.frames) {
        ++g_walk.visited;
        // A nonzero answer from the callback ends the walk; the frame that ended it is already
        // counted in visited.
        if (frame(f.c_str(), ctx) != 0)
            break;
    }
    return XU_OK;
}

struct Raised {
    uint32_t code = 0, flags = 0, argc = 0;
    const uint64_t *args = nullptr;
};
Raised g_raised;

void fakeRaise(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *args)
{
    // Only the address of args is kept, so it may be compared but not read once the caller's array
    // is gone.
    g_raised = Raised{code, flags, argc, args};
}

class HostForwarders : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        g_walk = Walk{};
        g_raised = Raised{};
        services.hostStackWalk = fakeStackWalk;
        services.hostRaise = fakeRaise;
        // The table points into this fixture object; the base TearDown restores the old pointer
        // before the object goes away.
        h->hostServices = &services;
    }
    XUHostServices services{};
};

int countFrame(const char *, void *ctx)
{
    ++*static_cast<int *>(ctx);
    return 0;
}

TEST_F(HostForwarders, StackWalkSkipsItsOwnFrame)
{
    g_walk.frames = {"a", "b"};
    int count = 0;
    xuStackWalk(7, 2, countFrame, &count);
    EXPECT_EQ(g_walk.depth, 7);
    // 2 asked for plus 1 for the forwarder's own frame.
    EXPECT_EQ(g_walk.skip, 3);
    EXPECT_EQ(g_walk.ctx, &count);
    EXPECT_EQ(count, 2);

    xuKernel = nullptr; /* no handle: nothing happens */
    xuStackWalk(7, 2, countFrame, &count);
    EXPECT_EQ(count, 2);
}

TEST_F(HostForwarders, Traceback)
{
    struct Case {
        const char *what;
        std::vector<std::string> frames;
        size_t size;
        const char *separator;
        size_t separatorLength;
        std::string expected;
    };
    // The size limits frames and separators together, and the cut may fall inside either: "ab"
    // plus "--" in 3 places gives "ab-". A separator goes only between frames that have text, so
    // an empty first frame leaves no leading one.
    const Case cases[] = {
        {"frames joined", {"a", "bb", "ccc"}, 100, "\n  ", 3, "a\n  bb\n  ccc"},
        {"first frame cut", {"abcdef", "gh"}, 4, "|", 1, "abcd"},
        {"second frame cut", {"ab", "cdef"}, 5, "|", 1, "ab|cd"},
        {"separator cut", {"ab", "cd"}, 3, "--", 2, "ab-"},
        {"exactly full", {"ab", "cd"}, 5, "|", 1, "ab|cd"},
        {"NULL separator", {"ab", "cd", "e"}, 100, nullptr, 5, "abcde"},
        {"separator of length 0", {"ab", "cd"}, 100, "|", 0, "abcd"},
        {"empty frames skipped", {"", "ab", "", "cd"}, 100, "|", 1, "ab|cd"},
        {"no frames", {}, 100, "|", 1, ""},
        {"no room", {"ab"}, 0, "|", 1, ""},
    };
    for (const auto &c : cases) {
        g_walk.frames = c.frames;
        // The 4 spare bytes keep buf[written] readable when the text fills all c.size places, and
        // show a write just past the end.
        std::vector<char> buf(c.size + 4, 'Z');
        size_t written = 999;
        xutraceback(20, 1, buf.data(), c.size, &written, c.separator, c.separatorLength);
        EXPECT_EQ(std::string(buf.data(), written), c.expected) << c.what;
        EXPECT_EQ(written, c.expected.size()) << c.what;
        EXPECT_EQ(buf[written], 'Z') << c.what << ": never NUL-terminated";
        EXPECT_EQ(g_walk.depth, 20);
        EXPECT_EQ(g_walk.skip, 3) << "skip + 2: the traceback and the walk forwarder";
    }
}

TEST_F(HostForwarders, TracebackWithoutAKernelOrBuffer)
{
    g_walk.frames = {"ab"};
    size_t written = 999;
    // A null buffer counts as no room, whatever size is claimed with it.
    xutraceback(20, 0, nullptr, 50, &written, "|", 1);
    EXPECT_EQ(written, 0u);

    xuKernel = nullptr;
    char buf[8] = "ZZZZZZZ";
    written = 999;
    xutraceback(20, 0, buf, sizeof buf, &written, "|", 1);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buf[0], 'Z');
    // The count is optional: a null written must be accepted.
    xutraceback(20, 0, buf, sizeof buf, nullptr, "|", 1);
}

TEST_F(HostForwarders, RaiseGoesToTheHost)
{
    const uint64_t args[2] = {1, 2};
    xuRaise(XU_EXC_FLT_OVERFLOW, 0, 2, args);
    EXPECT_EQ(g_raised.code, XU_EXC_FLT_OVERFLOW);
    EXPECT_EQ(g_raised.argc, 2u);
    EXPECT_EQ(g_raised.args, args);

    xuKernel = nullptr;
    g_raised = Raised{};
    xuRaise(XU_EXC_NEG_POWER, 0, 0, nullptr);
    // The record was just cleared, so a code of 0 means the host was not reached.
    EXPECT_EQ(g_raised.code, 0u);
}

/* The real kernel's walk: frames of this process, joined and cut as asked. */
class HostOnKernel : public TableTest {};

TEST_F(HostOnKernel, TracebackOfThisThread)
{
    char buf[2500];
    size_t written = 0;
    xutraceback(20, 0, buf, sizeof buf, &written, "\n        ", 9);
    EXPECT_GT(written, 0u);
    EXPECT_LE(written, sizeof buf);

    char small[10];
    xutraceback(20, 0, small, sizeof small, &written, "\n", 1);
    // Holds as long as the full text has at least 10 characters; the cut text then takes every
    // place, with none kept for a terminator.
    EXPECT_EQ(written, sizeof small);
}

} // namespace

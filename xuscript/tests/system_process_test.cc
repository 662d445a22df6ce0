/*
 * system_process_test.cc - System.launch and the Process class against real
 * programs (sh, printf, sleep, env): output, exit codes and the end of a
 * process as templates see them, no shell between the command and the
 * program, launch value rows, a launcher failure, the requests launch
 * refuses, many launches from many threads over one process list, and an
 * engine released while a child still runs.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "temp_dir.h"
#include "../classes/system/process.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using classtest::I;
using classtest::O;
using xusctest::narrow;

/* ------------------------------------------------------------ templates */

class ProcessTemplateTest : public xusctest::InterpTest {
protected:
    void check(const char *what, const std::u16string &source, const char16_t *output)
    {
        xusctest::RunResult r = run(source);
        EXPECT_EQ(r.parseStatus, XU_OK) << what;
        EXPECT_EQ(r.status, XU_OK) << what << ": status 0x" << std::hex << r.status << " tag "
                                   << narrow(r.errorTag);
        EXPECT_EQ(narrow(r.output), narrow(output)) << what;
    }
};

#define LAUNCH(command_)                                                                    \
    u"<% declare Dictionary d = System.launch(\"" command_ u"\") %><%"                      \
    u" boolean launched = d.hasKey(\"process\") %><%"                                        \
    u" declare Process p = d.getObject(\"process\") %>"

TEST_F(ProcessTemplateTest, OutputExitCodeAndTheEnd)
{
    check("a process that writes and ends",
          LAUNCH(u"sh -c 'printf hi; printf oops >&2; exit 3'")
          u"<% string out = p.waitForExit() %><% uint code = p.exitCode() %>"
          u"<% boolean running = p.running() %><% boolean ended = p.waitForExit(0U) %>"
          u"<% string err = p.readOutput(true) %><% string rest = p.readOutput(false) %>"
          u"<% call p.terminate() %><% call p.waitForExit() %>"
          u"[<% = launched %>][<% = out %>][<% = code %>][<% = running %>][<% = ended %>]"
          u"[<% = err %>][<% = rest %>]",
          u"[true][hi][3][false][true][oops][]");
    check("a process that runs until it is terminated",
          LAUNCH(u"sleep 5")
          u"<% boolean ended = p.waitForExit(0U) %><% boolean running = p.running() %>"
          u"<% string none = p.readOutput(20) %>"
          u"<% call p.terminate() %><% call p.waitForExit() %><% call p.terminate() %>"
          u"<% boolean after = p.running() %><% uint code = p.exitCode() %>"
          u"[<% = ended %>][<% = running %>][<% = none %>][<% = after %>][<% = code %>]",
          u"[false][true][][false][137]");
    check("output read block by block while it comes",
          LAUNCH(u"sh -c 'printf one; sleep 0.2; printf two'")
          u"<% string first = p.readOutput(5000) %><% string all = p.waitForExit() %>"
          u"<% = first %>+<% = all %>",
          u"one+two");
}

/* The command text reaches the program as its words: ";" starts nothing. */
TEST_F(ProcessTemplateTest, NoShellRunsTheCommand)
{
    xusctest::TempDir dir("xuproc");
    ASSERT_FALSE(dir.path.empty());
    std::u16string target = dir.wide("x");
    check("echo with a separator",
          u"<% declare Dictionary d = System.launch(\"echo a; touch " + target + u"\") %>"
          u"<% declare Process p = d.getObject(\"process\") %>"
          u"<% string out = p.waitForExit() %>[<% = out %>]",
          (u"[a; touch " + target + u"\n]").c_str());
    EXPECT_FALSE(dir.exists("x"));
}

TEST_F(ProcessTemplateTest, LaunchValuesBecomeTheEnvironment)
{
    check("value and extra value rows",
          u"<% declare ObjectArray values %><% new values=ObjectArray() %>"
          u"<% declare ObjectArray extra %><% new extra=ObjectArray() %>"
          u"<% call System.addLaunchValue(values, \"K\", \"v\") %>"
          u"<% call System.addLaunchValue(values, \"XU_LATER\", \"first\") %>"
          u"<% call System.addLaunchValue(extra, \"XU_LATER\", \"b=c\") %>"
          u"<% declare Dictionary d = System.launch(\"env\", values, extra) %>"
          u"<% declare Process p = d.getObject(\"process\") %><% string env = p.waitForExit() %>"
          u"<% boolean k = env.contains(\"K=v\") %><% boolean later = env.contains(\"XU_LATER=b=c\") %>"
          u"<% boolean first = env.contains(\"XU_LATER=first\") %>"
          u"[<% = k %>][<% = later %>][<% = first %>]",
          u"[true][true][false]");
}

/* A program that is not there and one that may not be run fail apart,
 * each with its status and its text. */
TEST_F(ProcessTemplateTest, AProgramThatCannotStart)
{
    struct {
        const char16_t *command;
        const char16_t *output;
    } cases[] = {
        {u"/nonexistent/xu-program", u"[false][FFFFFFFF80BFD010][No such program]"},
        {u"xu-no-such-program-on-the-path", u"[false][FFFFFFFF80BFD010][No such program]"},
        {u"/dev/null", u"[false][FFFFFFFF80BFD011][Permission denied: the program cannot be run]"},
    };
    for (auto &c : cases)
        check(xutest::narrow(c.command).c_str(),
              u"<% declare Dictionary d = System.launch(\"" + std::u16string(c.command) +
                  u"\") %><% boolean launched = d.hasKey(\"process\") %>"
                  u"<% declare Number error = d.getObject(\"error\") %>"
                  u"[<% = launched %>][<% = error.toHexString() %>]"
                  u"[<% = d.getObject(\"errorMessage\") %>]",
              c.output);
}

/* Output that is not UTF-8 keeps its readable part: each invalid sequence
 * is one U+FFFD, also a character cut by the end of the output. */
TEST_F(ProcessTemplateTest, OutputThatIsNotUtf8)
{
    check("both streams",
          LAUNCH(u"sh -c 'printf $0; printf $1 >&2' 'a\\\\377b\\\\303(\\\\342\\\\202' 'e\\\\300\\\\257'")
          u"<% string out = p.waitForExit() %><% string err = p.readOutput(true) %>"
          u"[<% = out %>][<% = err %>]",
          u"[a\uFFFDb\uFFFD(\uFFFD][e\uFFFD\uFFFD]");
    check("the last byte a lead byte",
          LAUNCH(u"printf 'x\\\\303'") u"<% string out = p.waitForExit() %>[<% = out %>]",
          u"[x\uFFFD]");
}

/* ------------------------------------------------------------ direct calls */

constexpr const char16_t *kLaunch3 =
    u"(lxuscript.lang.String;lxuscript.lang.ObjectArray;lxuscript.lang.ObjectArray;)"
    u"lxuscript.lang.Dictionary;";
constexpr const char16_t *kLaunch1 = u"(lxuscript.lang.String;)lxuscript.lang.Dictionary;";

class ProcessTest : public classtest::ClassesTest {
protected:
    XUScriptProcessList *list()
    {
        XUScriptProcessList *l = nullptr;
        size_t bytes = sizeof l;
        return xuOptionGet(h, u"xuscript.activeProcesses", 24, XU_OPT_BYTES, &l, &bytes) == XU_OK
                   ? l
                   : nullptr;
    }
    /* The count of listed Processes, read under the list lock as the exit
     * callback changes it under that lock. */
    XUScriptUnsigned listed()
    {
        XUScriptProcessList *l = list();
        if (l == nullptr)
            return 0;
        xutLockGet(l->listLock, XU_LOCK_EXCLUSIVE, TRUE);
        XUScriptUnsigned count = reinterpret_cast<XUScriptObjectArray *>(l->processes)->count;
        xutLockRelease(l->listLock);
        return count;
    }

    /* The kernel's live blocks once every exit callback has finished. A
     * callback posts the exit Event that wakes the waiter while it still
     * holds its own reference to the Process (the Process, its Event and
     * the kernel event); it drops it before it gives the list lock back,
     * so a turn of that lock waits for it. */
    size_t settledBlocks()
    {
        if (XUScriptProcessList *l = list()) {
            xutLockGet(l->listLock, XU_LOCK_EXCLUSIVE, TRUE);
            xutLockRelease(l->listLock);
        }
        return xuKernelLiveBlocks(h);
    }

    /* The Process of a launch in context c, or nullptr. */
    XUScriptObject *launch(XUScriptContext *c, const char16_t *command)
    {
        XUStatus st = XU_OK;
        XUScriptObject *text = stringFromText(c, command, -1, &st);
        autorelObject(c, text);
        cVal arg = O(text);
        cVal result{};
        if (c->scriptEngine.findAndCall(c, u"launch", kLaunch1, u"System", nullptr, &arg, 1,
                                        &result) != XU_OK)
            return nullptr;
        XUScriptObject *process = nullptr;
        langPackage(c)->dictionaryGetObject(result.objectValue, u"process", 7, &process);
        return process;
    }

    XUStatus waitFor(XUScriptContext *c, XUScriptObject *process)
    {
        cVal scratch{};
        return c->scriptEngine.findAndCall(c, u"waitForExit", u"()v", nullptr, process, nullptr,
                                           0, &scratch);
    }
};

TEST_F(ProcessTest, RefusedLaunchesStartNothing)
{
    XUScriptObject *sleeper = launch(context, u"true"); /* makes the list */
    ASSERT_NE(sleeper, nullptr);
    ASSERT_EQ(waitFor(context, sleeper), XU_OK);

    XUStatus st = XU_OK;
    XUScriptObject *nameless = langPackage()->newDictionary(context, &st);
    autorelObject(context, nameless);
    langPackage()->dictionarySetObject(context, nameless, u"value", 5, string(u"v"));
    struct {
        const char *what;
        XUScriptObject *element;
    } cases[] = {
        {"a NULL element", nullptr},
        {"a Dictionary without name", nameless},
        {"an element that is no Dictionary", string(u"K=v")},
    };
    for (auto &c : cases) {
        XUScriptObject *values = langPackage()->newObjArray(context, 1, &st);
        autorelObject(context, values);
        langPackage()->arrayAddObj(context, values, c.element);
        for (int where = 1; where <= 2; ++where) {
            std::vector<cVal> args = {O(string(u"env")), O(where == 1 ? values : nullptr),
                                      O(where == 2 ? values : nullptr)};
            EXPECT_EQ(callStatic(u"System", u"launch", kLaunch3, args), XU_ARGERROR) << c.what;
        }
    }
    EXPECT_EQ(callStatic(u"System", u"launch", kLaunch1, {O(nullptr)}), XU_ARGERROR);
    EXPECT_EQ(listed(), 0u) << "no Process of a refused launch is listed";
}

TEST_F(ProcessTest, ReadArgumentsAndEvents)
{
    XUScriptObject *process = launch(context, u"sleep 5");
    ASSERT_NE(process, nullptr);
    for (int64_t timeout : {0, -1})
        EXPECT_EQ(call(process, u"readOutput", u"(i)lxuscript.lang.String;", {I(timeout)}),
                  XU_ARGERROR);
    cVal event{};
    ASSERT_EQ(call(process, u"exitEvent", u"()lxuscript.lang.Event;", {}, &event), XU_OK);
    EXPECT_EQ(event.objectValue, reinterpret_cast<XUScriptProcess *>(process)->exitEvent);
    cVal code{};
    EXPECT_EQ(call(process, u"exitCode", u"()u", {}, &code), LS_NOTENDED) << "still running";
    EXPECT_EQ(listed(), 1u);
    ASSERT_EQ(call(process, u"terminate", u"()v"), XU_OK);
    ASSERT_EQ(waitFor(context, process), XU_OK);
    cVal posted{};
    EXPECT_EQ(call(event.objectValue, u"isPosted", u"()b", {}, &posted), XU_OK);
    EXPECT_EQ(posted.boolValue, TRUE);
    EXPECT_EQ(listed(), 0u) << "an ended Process leaves the list";
}

/* 8 threads, each with its own context, launch 20 short processes each at
 * once: one list is made, every Process ends and leaves it, and the
 * launcher is loaded once. A second round leaves the kernel's count of
 * live blocks where the first left it. */
TEST_F(ProcessTest, ManyThreadsLaunchOverOneList)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 20;
    std::vector<XUScriptContext *> contexts;
    for (int t = 0; t < kThreads; ++t)
        contexts.push_back(newContext());
    auto round = [&] {
        std::atomic<int> ready{0};
        std::atomic<int> ended{0};
        std::vector<std::thread> threads;
        for (XUScriptContext *c : contexts)
            threads.emplace_back([&, c] {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (int i = 0; i < kEach; ++i) {
                    XUScriptObject *process = launch(c, u"sh -c 'exit 0'");
                    cVal running{};
                    if (process != nullptr && waitFor(c, process) == XU_OK &&
                        c->scriptEngine.findAndCall(c, u"running", u"()b", nullptr, process,
                                                    nullptr, 0, &running) == XU_OK &&
                        running.boolValue == FALSE)
                        ended.fetch_add(1);
                    langPackage(c)->releaseAutoList(c, c->autoreleaseList);
                }
            });
        for (std::thread &t : threads)
            t.join();
        return ended.load();
    };
    EXPECT_EQ(round(), kThreads * kEach);
    size_t blocks = settledBlocks();
    EXPECT_EQ(round(), kThreads * kEach);
    EXPECT_EQ(settledBlocks(), blocks) << "nothing of a launch stays behind";
    EXPECT_EQ(listed(), 0u);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xuels"), 1) << "one list, one launcher";
    for (XUScriptContext *c : contexts)
        c->destroyContext(c);
}

/* Releasing the engine takes the list down although a child still runs;
 * the child is not killed, and its end later finds no list. */
TEST_F(ProcessTest, ReleasingTheEngineWhileAChildRuns)
{
    XUScriptObject *process = launch(context, u"sleep 30");
    ASSERT_NE(process, nullptr);
    pid_t pid = static_cast<pid_t>(reinterpret_cast<XUScriptProcess *>(process)->processHandle->pid);
    closeEngine();
    EXPECT_EQ(list(), nullptr);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xuels"), -1) << "the launcher is released";
    EXPECT_EQ(kill(pid, 0), 0) << "the child runs on";
    kill(pid, SIGKILL);
}

} // namespace

/*
 * Compile against the fake nvcc: the exact command, the reported output,
 * failures, refused names and the temporary folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cudajit_fixture.h"

namespace {

using cudajit_test::CudajitTest;
using cudajit_test::exists;
using cudajit_test::narrowPath;
using cudajit_test::readFile;
using cudajit_test::readLines;

// Drives whole compiles with a fake nvcc in place of the real one. Each test starts with a scratch
// folder and a compiler set up to run the fake, tells the fake what to print, which exit code to
// give and which library to deliver, then compiles. The results are checked from three sides: the
// arguments the fake wrote to the log, the messages and texts that reached the sink, and the files
// named by the returned stream. A returned stream is destroyed by the test, which also removes its
// folder unless the files are to be kept.
class CudajitCompile : public CudajitTest {
protected:
    void SetUp() override
    {
        CudajitTest::SetUp();
        char pattern[] = "/tmp/xucudajit-test-XXXXXX";
        // mkdtemp() writes the final name over the X's, so pattern has to be a writable array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
        log = scratch + "/argv";
        useNvcc(XU_FAKE_NVCC);
        ASSERT_NE(create(), nullptr);
    }
    void TearDown() override
    {
        fakeNvcc(nullptr, nullptr, "");
        std::string rm = "rm -rf '" + scratch + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
        CudajitTest::TearDown();
    }
    std::vector<std::string> argv() const { return readLines(log); }

    std::string scratch;
    std::string log;
};

TEST_F(CudajitCompile, RunsExactlyTheCommandAndReportsEveryOutputLine)
{
    // The "ab" output is an a, an empty line and a b; the empty line must be reported as well.
    fakeNvcc("ab", "0", XU_TEST_LIBRARY, log);
    comp->xuimcAppendCode(comp, TRUE, "int code;", -1);
    ASSERT_EQ(comp->xuimcParseOptions(comp, "o2 verbose debug"), XU_OK);
    comp->xuimcSetOption(comp, 'F', 70);
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "kern");
    ASSERT_NE(s, nullptr);

    std::string dir = narrowPath(s->tempDir);
    std::string cu = narrowPath(s->cuPath);
    std::string so = narrowPath(s->dllPath);
    // Takes off the three characters of ".cu"; source and library share the rest of the name.
    std::string base = cu.substr(0, cu.size() - 3);
    EXPECT_EQ(cu.substr(cu.size() - 3), ".cu");
    EXPECT_EQ(so, base + ".so");
    // rfind() with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(base.rfind(dir + "/kern_", 0), 0u) << base;
    const char *tmp = std::getenv("TMPDIR");
    EXPECT_EQ(dir.rfind(std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/xuimc-", 0),
              0u)
        << dir;
    // Six fixed arguments come first, counting nvcc itself, then those the options ask for, then
    // the linking ones with output and source last. Here "verbose", "o2" and "debug" give
    // --verbose, -O2 and the pair -g -G, and the letter F with 70 gives sm_70.
    std::vector<std::string> want = {
        XU_FAKE_NVCC, "-Xcompiler", "-fPIC", "-std=c++11", "-m64", "-D__CUDA__", "--verbose",
        "-O2",        "-g",         "-G",    "--gpu-architecture=sm_70", "-shared", "-Xlinker",
        "-Bsymbolic", "-o",         so,      cu};
    EXPECT_EQ(argv(), want);

    /* The folder is ours alone; the work file holds the source. */
    struct stat sb;
    ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(cu.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0077, 0u);
    std::string source = readFile(cu);
    // The prelude's 944 bytes plus the 10 of the code line make 954, so nothing else has slipped
    // in between.
    EXPECT_EQ(source.size(), 944u + std::string("int code;\n").size());
    EXPECT_EQ(source.substr(944), "int code;\n");

    std::string line;
    for (const std::string &w : want)
        line += (line.empty() ? "" : " ") + w;
    EXPECT_EQ(textsAt(0), std::vector<std::string>{line});
    EXPECT_EQ(textsAt(XU_SEV_NOTE), (std::vector<std::string>{"nvcc: a", "nvcc: ", "nvcc: b"}));

    /* A successful compile keeps the code; the stream holds the library. */
    EXPECT_STREQ(comp->xuimcGetCode(comp), "int code;\n");
    auto answer = reinterpret_cast<int (*)()>(s->xuimcLookup(s, "answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(s->xuimcLookup(s, "missing_symbol"), nullptr);
    auto msgs = messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().id, XUIMC_SYMBOL_NOT_FOUND);
    EXPECT_NE(msgs.back().text.find("missing_symbol"), std::string::npos) << msgs.back().text;
    EXPECT_EQ(s->noop(s), XU_OK);
    EXPECT_EQ(s->xuimcCodeStreamDestroy(s), XU_OK);
    EXPECT_FALSE(exists(dir));
}

TEST_F(CudajitCompile, DefaultsBuildForTheOldestArchitectureNvccKnows)
{
    fakeNvcc(nullptr, "0", XU_TEST_LIBRARY, log);
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, nullptr);
    ASSERT_NE(s, nullptr);
    std::vector<std::string> args = argv();
    // Without verbose, optimizing and debug options four arguments fewer than the 17 of the full
    // command remain, and the architecture moves up to position 6.
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(args[6], "--gpu-architecture=sm_75");
    EXPECT_EQ(args[7], "-shared");
    // A null name is allowed and gives files whose names begin with xuimc_; an empty one is
    // refused.
    EXPECT_EQ(narrowPath(s->cuPath).rfind(narrowPath(s->tempDir) + "/xuimc_", 0), 0u);
    s->xuimcCodeStreamDestroy(s);
}

TEST_F(CudajitCompile, FailingRunReportsItsOutputThenFailsAndEmptiesTheCode)
{
    fakeNvcc("ab", "1", "", log);
    comp->xuimcAddDefine(comp, "N=4");
    comp->xuimcAppendCode(comp, TRUE, "int code;", -1);
    EXPECT_EQ(comp->xuimcCompile(comp, &sink, "kern"), nullptr);
    auto msgs = messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().id, XUIMC_COMPILE_FAILED);
    EXPECT_EQ(msgs.back().severity, XU_SEV_ERROR);
    // Pins the number behind the constant as well, since comparing with the constant alone would
    // not notice a change.
    EXPECT_EQ(msgs.back().id, 0x953fc815u);
    EXPECT_EQ(textsAt(XU_SEV_NOTE), (std::vector<std::string>{"nvcc: a", "nvcc: ", "nvcc: b"}));
    EXPECT_STREQ(comp->xuimcGetCode(comp), "");
    /* The defines stay; the failed compile's folder is gone. */
    std::vector<std::string> args = argv();
    ASSERT_FALSE(args.empty());
    // The last argument is the work file, so its absence shows that the folder's contents were
    // removed even though nvcc failed.
    EXPECT_FALSE(exists(args.back()));
    EXPECT_NE(dumpedSource().find("#define N 4\n"), std::string::npos);
}

TEST_F(CudajitCompile, LargeOutputIsReadToItsEndEitherWay)
{
    for (const char *code : {"0", "1"}) {
        // 2000 lines of 99 characters plus line ends are 200,000 bytes, well above the 65,536 a
        // Linux pipe holds by default, so output cannot simply wait in one until nvcc exits.
        fakeNvcc("big", code, XU_TEST_LIBRARY, log);
        xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "big");
        std::vector<std::string> lines = textsAt(XU_SEV_NOTE);
        ASSERT_EQ(lines.size(), 2000u) << code;
        for (size_t i = 0; i < lines.size(); i += 499) {
            char head[48];
            std::snprintf(head, sizeof head, "nvcc: line %04zu ", i);
            EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
            EXPECT_EQ(lines[i].size(), 6u + 99u);
        }
        if (std::string(code) == "0") {
            ASSERT_NE(s, nullptr);
            EXPECT_FALSE(reported(XUIMC_COMPILE_FAILED));
            s->xuimcCodeStreamDestroy(s);
        } else {
            EXPECT_EQ(s, nullptr);
            EXPECT_TRUE(reported(XUIMC_COMPILE_FAILED));
        }
        journal = xuKernelCaptureJournal(h); /* a fresh journal for the next round */
        sink.journal = journal;
    }
}

TEST_F(CudajitCompile, StandardErrorIsReportedWithStandardOutput)
{
    fakeNvcc("both", "0", XU_TEST_LIBRARY, log);
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "k");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(textsAt(XU_SEV_NOTE),
              (std::vector<std::string>{"nvcc: to output", "nvcc: to error"}));
    s->xuimcCodeStreamDestroy(s);
}

TEST_F(CudajitCompile, NamesThatCouldChangeTheCommandAreRefusedBeforeAnythingRuns)
{
    fakeNvcc(nullptr, "0", XU_TEST_LIBRARY, log);
    comp->xuimcAppendCode(comp, TRUE, "int code;", -1);
    // One character over the limit; the same name with 64 is accepted at the end.
    const std::string tooLong(65, 'n');
    for (const std::string &name : {std::string("k;touch x"), std::string("a b"),
                                    std::string("../up"), std::string("x/y"), std::string(""),
                                    std::string("$(id)"), std::string("k\nx"), tooLong}) {
        EXPECT_EQ(comp->xuimcCompile(comp, &sink, name.c_str()), nullptr) << name;
        // The log appears only when the fake runs, so no successful compile may come earlier in
        // this test.
        EXPECT_FALSE(exists(log)) << name << ": nvcc ran";
        EXPECT_TRUE(reported(XU_ARGERROR)) << name;
    }
    // The file that "k;touch x" would have made, had a shell seen the name.
    EXPECT_FALSE(exists("x"));
    /* Nothing was done, so nothing is lost. */
    EXPECT_STREQ(comp->xuimcGetCode(comp), "int code;\n");
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, std::string(64, 'n').c_str());
    ASSERT_NE(s, nullptr);
    s->xuimcCodeStreamDestroy(s);
}

TEST_F(CudajitCompile, NvccOptionMustNameAnExecutableFile)
{
    std::string plain = scratch + "/not-executable";
    ASSERT_EQ(std::system(("printf '#!/bin/sh\\n' > '" + plain + "'").c_str()), 0);
    // Three ways to fail: a file without execute permission, a folder, whose execute bits alone
    // would pass a simple permission test, and a path with nothing there.
    for (const std::string &path : {plain, scratch, scratch + "/missing"}) {
        setOption(u"CUDA.NVCC", path);
        comp->xuimcAppendCode(comp, TRUE, "int code;", -1);
        EXPECT_EQ(comp->xuimcCompile(comp, &sink, "k"), nullptr) << path;
        EXPECT_TRUE(reported(XUIMC_COMPILE_FAILED)) << path;
        bool told = false;
        for (const std::string &t : textsAt(XU_SEV_ERROR))
            told = told || t.find("does not name an executable") != std::string::npos;
        EXPECT_TRUE(told) << path;
    }
    /* No command was echoed: nothing was launched. */
    EXPECT_TRUE(textsAt(0).empty());
}

/* No library, or one that is only a link to a file elsewhere: nothing is
 * loaded from outside the compile's own folder. */
TEST_F(CudajitCompile, OnlyALibraryBuiltInTheFolderIsLoaded)
{
    for (bool link : {false, true}) {
        fakeNvcc(nullptr, "0", link ? XU_TEST_LIBRARY : "", log);
        if (link)
            ::setenv("FAKE_NVCC_LINK", "1", 1);
        EXPECT_EQ(comp->xuimcCompile(comp, &sink, "k"), nullptr) << link;
        ::unsetenv("FAKE_NVCC_LINK");
        EXPECT_TRUE(reported(XUIMC_LOAD_FAILED)) << link;
        // The fake ran and exited with 0, so what fails here is the loading, and the work file
        // must be gone all the same.
        std::vector<std::string> args = argv();
        ASSERT_FALSE(args.empty());
        EXPECT_FALSE(exists(args.back()));
    }
}

TEST_F(CudajitCompile, SavetempsKeepsTheFolderWithSourceAndLibrary)
{
    fakeNvcc(nullptr, "0", XU_TEST_LIBRARY, log);
    comp->xuimcParseOptions(comp, "savetemps");
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "kept");
    ASSERT_NE(s, nullptr);
    cudajit_test::destroyKeepingFiles(s);
}

/* The instance's default options lie over the compiler's at each compile;
 * -1 leaves a position alone. */
TEST_F(CudajitCompile, DefaultOptionsOverrideAtEachCompile)
{
    fakeNvcc(nullptr, "0", XU_TEST_LIBRARY, log);
    int32_t defaults[XUIMC_OPTION_COUNT];
    for (int32_t &v : defaults)
        v = -1;
    // The instance is given a pointer to this local array, so later writes to it take effect at
    // the next compile, and the pointer is cleared at the end of the test.
    inst->defaultOptions = defaults;
    comp->xuimcParseOptions(comp, "verbose");
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "k");
    ASSERT_NE(s, nullptr);
    s->xuimcCodeStreamDestroy(s);
    EXPECT_EQ(argv()[6], "--verbose");
    // A 0 overrides the compiler's own verbose, which is still 1, so --verbose disappears and the
    // architecture takes position 6.
    defaults[XUIMC_OPT_VERBOSE] = 0;
    defaults[XUIMC_OPT_ARCH] = 80;
    s = comp->xuimcCompile(comp, &sink, "k");
    ASSERT_NE(s, nullptr);
    s->xuimcCodeStreamDestroy(s);
    EXPECT_EQ(argv()[6], "--gpu-architecture=sm_80");
    inst->defaultOptions = nullptr;
}

/* A compile with the DUMP option hands the whole source over once, before
 * anything is built, and the stream's copy of the option is cleared. */
TEST_F(CudajitCompile, DumpHandsOverTheWholeSourceOnce)
{
    fakeNvcc(nullptr, "0", XU_TEST_LIBRARY, log);
    comp->xuimcAppendCode(comp, TRUE, "int code;", -1);
    comp->xuimcParseOptions(comp, "dump");
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "k");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(receiver.texts.size(), 1u);
    EXPECT_EQ(receiver.texts[0], readFile(narrowPath(s->cuPath)));
    EXPECT_EQ(s->options[XUIMC_OPT_DUMP], 0);
    EXPECT_EQ(comp->options[XUIMC_OPT_DUMP], 1);
    s->xuimcCodeStreamDestroy(s);
}

/* Without any sink the compile still works; it just tells nobody. */
TEST_F(CudajitCompile, CompilesWithoutASink)
{
    // The fake still prints here, and the failed lookup below has a report to make, so both paths
    // meet the null sink.
    fakeNvcc("ab", "0", XU_TEST_LIBRARY, log);
    xuimcCodeStream *s = comp->xuimcCompile(comp, nullptr, "quiet");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sink, nullptr);
    EXPECT_NE(s->xuimcLookup(s, "answer"), nullptr);
    EXPECT_EQ(s->xuimcLookup(s, "missing"), nullptr);
    s->xuimcCodeStreamDestroy(s);
    EXPECT_TRUE(messages().empty());
}

/* Compiles of different compilers at once, on threads the kernel did not
 * start: each in its own folder, each waits for its own nvcc. */
TEST_F(CudajitCompile, CompilersCompileAtTheSameTimeOnTheirOwnThreads)
{
    // No log is passed: four runs at once would all write the same file.
    fakeNvcc("big", "0", XU_TEST_LIBRARY);
    constexpr int kThreads = 4;
    xuimcCompiler *comps[kThreads];
    xuimcCodeStream *streams[kThreads] = {};
    for (auto &c : comps) {
        c = inst->xuimcCreateCompiler(inst, &sink, 0);
        ASSERT_NE(c, nullptr);
    }
    std::vector<std::thread> threads;
    // i is captured by value, as the loop goes on changing it while the thread runs. Each thread
    // writes only its own element of streams, so no lock is needed.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            streams[i] = comps[i]->xuimcCompile(comps[i], nullptr, ("t" + std::to_string(i)).c_str());
        });
    // All threads are joined before the results are asserted, because a return with a joinable
    // std::thread would end the process.
    for (std::thread &t : threads)
        t.join();
    std::vector<std::string> dirs;
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(streams[i], nullptr) << i;
        dirs.push_back(narrowPath(streams[i]->tempDir));
        auto answer = reinterpret_cast<int (*)()>(streams[i]->xuimcLookup(streams[i], "answer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
    }
    for (int i = 0; i < kThreads; ++i) {
        for (int j = i + 1; j < kThreads; ++j)
            EXPECT_NE(dirs[i], dirs[j]);
        streams[i]->xuimcCodeStreamDestroy(streams[i]);
        comps[i]->xuimcDestroy(comps[i]);
        EXPECT_FALSE(exists(dirs[i]));
    }
}

/* Blanks, quotes and shell characters in the nvcc path and the temporary
 * folder reach nvcc as parts of single arguments. */
TEST_F(CudajitCompile, PathsWithBlanksAndQuotesStayWholeArguments)
{
    // Both kinds of quotes, blanks, a variable, a semicolon, backticks and a trailing backslash:
    // each could change a command that was put together as shell text.
    std::string odd = scratch + "/it's a \"dir\" $HOME;`x` \\";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    std::string nvcc = odd + "/n v c c";
    ASSERT_EQ(::symlink(XU_FAKE_NVCC, nvcc.c_str()), 0);
    setOption(u"CUDA.NVCC", nvcc);
    const char *old = std::getenv("TMPDIR");
    std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", odd.c_str(), 1);
    fakeNvcc(nullptr, "0", XU_TEST_LIBRARY, log);
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "k");
    // TMPDIR is put back before the next ASSERT, which could leave the test; an unset and an empty
    // one both end up unset.
    if (saved.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", saved.c_str(), 1);
    ASSERT_NE(s, nullptr);
    std::vector<std::string> args = argv();
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(args[0], nvcc);
    EXPECT_EQ(args[11], narrowPath(s->dllPath));
    EXPECT_EQ(args[12], narrowPath(s->cuPath));
    EXPECT_EQ(args[12].rfind(odd + "/xuimc-", 0), 0u) << args[12];
    s->xuimcCodeStreamDestroy(s);
}

/* A bare name is looked up in PATH, as the launcher will. */
TEST_F(CudajitCompile, BareNvccNameIsFoundInPath)
{
    std::string bin = scratch + "/bin";
    ASSERT_EQ(std::system(("mkdir '" + bin + "' && ln -s '" XU_FAKE_NVCC "' '" + bin +
                           "/fake-nvcc'").c_str()),
              0);
    const char *old = std::getenv("PATH");
    // Copied, since the pointer from getenv() may not outlive the setenv() below.
    std::string saved = old != nullptr ? old : "";
    ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
    setOption(u"CUDA.NVCC", "fake-nvcc");
    fakeNvcc(nullptr, "0", XU_TEST_LIBRARY, log);
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "k");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_NE(s, nullptr);
    s->xuimcCodeStreamDestroy(s);
    // The echo shows the name as it was given, not the path found for it.
    EXPECT_EQ(textsAt(0).at(0).rfind("fake-nvcc -Xcompiler ", 0), 0u);
}

} // namespace

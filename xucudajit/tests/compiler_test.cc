/*
 * The instance and the compiler object: creation and the installation
 * options, option words and letters, code text and define lines.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cudajit_fixture.h"
#include "xupeers.h"

namespace {

using cudajit_test::CudajitTest;

// Checks the instance and the compiler objects it makes through their function slots. Tests that
// need a compiler but not a real installation first choose an nvcc themselves, /bin/true where
// nothing is compiled; those on the installation leave that choice to creation and read back the
// options it defined. Others set options, append text and add defines on one compiler, then look
// at its option array, its code or the captured messages. The order of the whole source is seen
// only by way of a dump, which takes a compile.
TEST_F(CudajitTest, InstanceOffersOnlyTheCompilerFactory)
{
    EXPECT_EQ(inst->exth.generic.oven, XU_GENERIC_TAG);
    for (void *slot : inst->slots)
        EXPECT_EQ(slot, nullptr);
    for (void *slot : inst->empty)
        EXPECT_EQ(slot, nullptr);
    EXPECT_NE(inst->xuioe, nullptr);
    EXPECT_NE(inst->xuels, nullptr);
    EXPECT_EQ(inst->defaultOptions, nullptr);
    size_t major = 0, minor = 0, delta = 0;
    inst->exth.getVersion(inst, &major, &minor, &delta);
    // Folds the three parts into one decimal number, so 611 stands for version 6.1.1.
    EXPECT_EQ(major * 100 + minor * 10 + delta, 611u);
}

TEST_F(CudajitTest, OnlyKindsZeroAndTwoMakeACompilerAndKindOneReportsNothing)
{
    // Nothing is compiled in this test, so any executable will do as nvcc.
    useNvcc("/bin/true");
    EXPECT_EQ(create(1), nullptr);
    EXPECT_TRUE(messages().empty());
    for (int kind : {0, 2}) {
        ASSERT_NE(create(kind), nullptr) << kind;
        EXPECT_EQ(comp->options[XUIMC_OPT_A], 1);
        for (int i = 0; i < XUIMC_OPTION_COUNT; ++i) {
            // Option A alone starts at 1; the rest start at 0.
            if (i != XUIMC_OPT_A) {
                EXPECT_EQ(comp->options[i], 0) << i;
            }
        }
        EXPECT_EQ(comp->empty9, nullptr);
        EXPECT_STREQ(comp->xuimcGetCode(comp), "");
        comp->xuimcDestroy(comp);
        comp = nullptr;
    }
}

/* The installation options as creation defined them. */
void expectInstallation(XUHndlp h, const std::string &home)
{
    XUChar nvcc[512] = {};
    size_t bytes = sizeof nvcc;
    ASSERT_EQ(h->xuOptionGet(h, u"CUDA.NVCC", 9, XU_OPT_TEXT, nvcc, &bytes), XU_OK);
    const std::string wantNvcc = home + "/bin/nvcc";
    // The text option counts 2 bytes for each 16-bit character and no terminator: under
    // /usr/local/cuda the path has 24 characters, so 48 bytes.
    EXPECT_EQ(bytes, 2 * wantNvcc.size());
    EXPECT_EQ(std::u16string(nvcc, bytes / 2), std::u16string(wantNvcc.begin(), wantNvcc.end()));
    char cudart[512] = {};
    bytes = sizeof cudart;
    ASSERT_EQ(h->xuOptionGet(h, u"CUDA.LIBCUDART", 14, XU_OPT_BYTES, cudart, &bytes), XU_OK);
    const std::string wantCudart = home + "/lib64/libcudart.so";
    // The byte option counts its NUL: 34 characters under /usr/local/cuda give 35 bytes.
    EXPECT_EQ(bytes, wantCudart.size() + 1);
    EXPECT_STREQ(cudart, wantCudart.c_str());
}

/* On this machine image the installation is there (under $CUDA_HOME when
 * it is set, as for the build): creation defines the options from its
 * files, and options already defined are taken as given. */
TEST_F(CudajitTest, CreationDefinesTheInstallationOptions)
{
    const char *set = getenv("CUDA_HOME");
    const std::string home = set != nullptr && set[0] != 0 ? set : "/usr/local/cuda";
    XU_REQUIRE_PEER(cudajit_test::exists(home + "/bin/nvcc") &&
                        cudajit_test::exists(home + "/lib64/libcudart.so"),
                    "the CUDA installation under " + home);
    ASSERT_NE(create(), nullptr);
    expectInstallation(h, home);
    EXPECT_TRUE(messages().empty());
}

/* $CUDA_HOME names the installation: its files, not those of
 * /usr/local/cuda, become the options; a folder without them is none. */
TEST_F(CudajitTest, CudaHomeNamesTheInstallation)
{
    char made[] = "/tmp/xucudahomeXXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string home = made;
    const char *before = getenv("CUDA_HOME");
    // A copy, because setenv() below may invalidate what getenv() returned; before itself is later
    // only compared with null.
    const std::string saved = before != nullptr ? before : "";
    ASSERT_EQ(mkdir((home + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/lib64").c_str(), 0700), 0);
    setenv("CUDA_HOME", (home + "/").c_str(), 1); /* a trailing "/" is no part of the paths */
    // The folders alone are not enough: creation fails and must leave the option undefined, or the
    // next create() would take it as given.
    EXPECT_EQ(create(), nullptr) << "no files there yet";
    EXPECT_FALSE(h->xuOptionExists(h, u"CUDA.NVCC", 9));
    // Empty files without execute permission suffice, so creation asks only that they are there.
    for (const char *file : {"/bin/nvcc", "/lib64/libcudart.so"})
        std::fclose(std::fopen((home + file).c_str(), "w"));
    ASSERT_NE(create(), nullptr);
    expectInstallation(h, home);
    if (before != nullptr)
        setenv("CUDA_HOME", saved.c_str(), 1);
    else
        unsetenv("CUDA_HOME");
    std::filesystem::remove_all(home);
}

TEST_F(CudajitTest, UnsupportedAndNoopSlotsChangeNothing)
{
    useNvcc("/bin/true");
    ASSERT_NE(create(), nullptr);
    comp->xuimcAppendCode(comp, FALSE, "x", -1);
    EXPECT_EQ(comp->unsupported2(comp, 1, 2), XUIMC_UNSUPPORTED);
    EXPECT_EQ(comp->unsupported16(comp), XUIMC_UNSUPPORTED);
    EXPECT_EQ(comp->noop3(comp, "a"), XU_OK);
    EXPECT_EQ(comp->noop18(comp), XU_OK);
    EXPECT_STREQ(comp->xuimcGetCode(comp), "x");
}

TEST_F(CudajitTest, OptionWordsAndLetters)
{
    useNvcc("/bin/true");
    ASSERT_NE(create(), nullptr);
    comp->defaultSink = &sink; /* so that unknown words are heard */
    // Each case names one word list and the single option position checked after it, so "o2
    // verbose" appears twice. "dis" and "DISASM" reach the same option, and the words tried here
    // count in capitals as well.
    struct Case {
        const char *words;
        int position;
        int32_t value;
    } cases[] = {
        {"o2 verbose", XUIMC_OPT_OPTIMIZE, 2}, {"o2 verbose", XUIMC_OPT_VERBOSE, 1},
        {"dis", XUIMC_OPT_DISASM, 1},          {"DISASM", XUIMC_OPT_DISASM, 1},
        {"\tsavetemps  dump\n", XUIMC_OPT_SAVETEMPS, 1},
        {"Sleep", XUIMC_OPT_SLEEP, 1},          {"O0", XUIMC_OPT_OPTIMIZE, 0},
        {"llvmir llvmdebug objectfile dll hdep", XUIMC_OPT_HDEP, 1},
    };
    for (const Case &c : cases) {
        std::memset(comp->options, 0, sizeof comp->options);
        // A value none of the cases expects, so that the 0 wanted from "O0" proves a write and not
        // an untouched option.
        comp->options[c.position] = -7;
        EXPECT_EQ(comp->xuimcParseOptions(comp, c.words), XU_OK);
        EXPECT_EQ(comp->options[c.position], c.value) << c.words;
    }
    EXPECT_TRUE(messages().empty());

    /* Unknown words are reported one by one; the others still count. */
    std::memset(comp->options, 0, sizeof comp->options);
    // A word has to match as a whole: neither the leading dash of "-O2" nor the extra letter of
    // "DISASMX" is overlooked, while "debug" after them still takes effect.
    EXPECT_EQ(comp->xuimcParseOptions(comp, "-O2 DISASMX debug"), XU_OK);
    EXPECT_EQ(comp->options[XUIMC_OPT_DEBUG], 1);
    EXPECT_EQ(comp->options[XUIMC_OPT_OPTIMIZE], 0);
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].id, XUIMC_ERROR_TEXT);
    EXPECT_EQ(msgs[0].severity, XU_SEV_ERROR);
    EXPECT_NE(msgs[0].text.find("-O2"), std::string::npos) << msgs[0].text;
    EXPECT_NE(msgs[1].text.find("DISASMX"), std::string::npos) << msgs[1].text;
    EXPECT_EQ(comp->xuimcParseOptions(comp, "   "), XU_OK);
    // messages() gives everything captured so far, so 2 means that blanks alone added nothing.
    EXPECT_EQ(messages().size(), 2u);

    /* Letters: '+' and 'F' keep the value, others store 0 or 1, unknown
     * letters are ignored. */
    int32_t before[XUIMC_OPTION_COUNT];
    comp->xuimcSetOption(comp, 'F', 70);
    comp->xuimcSetOption(comp, '+', 3);
    comp->xuimcSetOption(comp, 'D', 5);
    EXPECT_EQ(comp->options[XUIMC_OPT_ARCH], 70);
    EXPECT_EQ(comp->options[XUIMC_OPT_OPTIMIZE], 3);
    EXPECT_EQ(comp->options[XUIMC_OPT_VERBOSE], 1);
    // A snapshot of all options shows that the unknown letter C wrote to none of them, though the
    // call returns XU_OK.
    std::memcpy(before, comp->options, sizeof before);
    EXPECT_EQ(comp->xuimcSetOption(comp, 'C', 1), XU_OK);
    EXPECT_EQ(std::memcmp(before, comp->options, sizeof before), 0);
}

TEST_F(CudajitTest, AppendedCodeAndItsLineEnds)
{
    useNvcc("/bin/true");
    ASSERT_NE(create(), nullptr);
    // A length of -1 takes the whole string and 3 takes three characters. The line end is judged
    // after the cut, so "abc" with length 2 becomes "ab" and a line end, and "x\n" does not get a
    // second one.
    struct Case {
        XUBoolean newline;
        const char *text;
        int32_t length;
        const char *appended;
    } cases[] = {
        {TRUE, "x", -1, "x\n"},     {TRUE, "x\n", -1, "x\n"}, {FALSE, "abcdef", 3, "abc"},
        {TRUE, "abc", 2, "ab\n"},
    };
    for (const Case &c : cases) {
        comp->xuimcResetCode(comp);
        EXPECT_EQ(comp->xuimcAppendCode(comp, c.newline, c.text, c.length), XU_OK);
        EXPECT_STREQ(comp->xuimcGetCode(comp), c.appended) << c.text;
    }
    comp->xuimcResetCode(comp);
    comp->xuimcEmitF(comp, TRUE, "int v%d = %s;", 7, "3");
    // The %5.2f is copied as it stands and uses up no argument, so the 9 goes to the %d after it.
    comp->xuimcEmitF(comp, FALSE, "/* %5.2f %d */", 9);
    EXPECT_STREQ(comp->xuimcGetCode(comp), "int v7 = 3;\n/* %5.2f 9 */");
    char out[64];
    // The result is the length without the NUL, 7 for "id-beef".
    EXPECT_EQ(comp->xuimcSprintf(comp, out, "%s-%04x", "id", 0xbeef), 7);
    EXPECT_STREQ(out, "id-beef");
}

// A separate copy of the compiler's own prelude, so a change made there alone makes the comparison
// below fail; both have to be changed together.
const char kPrelude[] =
    "typedef signed char int8_t;\n"
    "typedef unsigned char uint8_t;\n"
    "typedef short int16_t;\n"
    "typedef unsigned short uint16_t;\n"
    "typedef int int32_t;\n"
    "typedef unsigned int uint32_t;\n"
    "#ifndef __CUDA__\n"
    "typedef long long int64_t;\n"
    "typedef unsigned long long uint64_t;\n"
    "typedef unsigned short  wchar_t ;\n"
    "#endif\n"
    "#define __offsetof(s,m) __builtin_offsetof(s,m)\n"
    "\n"
    "#define FP_SYNC() ((void)0)\n"
    "#if !defined(__STDC__)\n"
    "#define __STDC__ 1\n"
    "#endif\n"
    "#ifdef __clang__\n"
    "#define ON_EXCEPTION_GOTO(label) __fp_recovery_address = &&__fp_exception_##label;"
    "if (__fp_except) {goto __fp_exception_##label;}\n"
    "#else\n"
    "#define ON_EXCEPTION_GOTO(label) if (__fp_except) goto __fp_exception_##label;\n"
    "#endif\n"
    "#define EXCEPTION_LABEL(label) __fp_exception_##label :;\n"
    "#ifdef __clang__\n"
    "volatile int __fp_except=0;\n"
    "#else\n"
    "volatile int __fp_except;\n"
    "#endif\n"
    "#define XUTEXT(s) u##s\n"
    "#define XUCHAR(s) u##s\n"
    "#define ZMISS(dval) (((((int *)&dval)[1]) & 0xFFFF0000) == 0xFFFF0000)\n"
    "extern void vqtFPUSetup(void*);\n";

/* The source is the prelude, the define lines, then the code; a define is
 * kept whole however long, so the next line never joins it. */
TEST_F(CudajitTest, SourceIsPreludeThenDefineLinesThenCode)
{
    // The fake nvcc is needed here because dumpedSource() goes through a compile.
    useNvcc(XU_FAKE_NVCC);
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(sizeof kPrelude - 1, 944u);
    // Makes a define line of 314 characters, longer than the 256 bytes a text starts with; the
    // short define after it would show a lost line end.
    std::string longValue(300, 'v');
    // "=5" has an empty name, which leaves two blanks in its line; it is accepted and kept like
    // the others.
    struct Case {
        std::string definition;
        std::string line;
    } cases[] = {
        {"N=4", "#define N 4\n"},
        {"A=B=C", "#define A B=C\n"},
        {"FLAG", "#define FLAG 1\n"},
        {"=5", "#define  5\n"},
        {"LONG=" + longValue, "#define LONG " + longValue + "\n"},
        {"AFTER", "#define AFTER 1\n"},
    };
    std::string defines;
    for (const Case &c : cases) {
        EXPECT_EQ(comp->xuimcAddDefine(comp, c.definition.c_str()), XU_OK);
        defines += c.line;
    }
    // Define lines are kept apart from the code, so xuimcGetCode() does not show them.
    EXPECT_STREQ(comp->xuimcGetCode(comp), "");
    comp->xuimcAppendCode(comp, TRUE, "int x;", -1);
    EXPECT_EQ(dumpedSource(), kPrelude + defines + "int x;\n");
    /* The failed compile emptied the code and kept the defines. */
    EXPECT_STREQ(comp->xuimcGetCode(comp), "");
    EXPECT_EQ(dumpedSource(), kPrelude + defines);
}

} // namespace

/*
 * The interpreter's visible behaviour on the fuzz corpora, byte for byte:
 * every program of fuzz/corpus/tevl and fuzz/corpus/tevl_run, and the
 * sources the program writer makes from its first seeds, runs as the fuzz
 * targets run them (server mode, capped pools, a step budget) with the
 * listing on; its status, printed lines, messages and journal (error marks,
 * carets, tracebacks), and the listing of its main program compiled apart,
 * must be what tests/fixtures/tevl_corpus.golden holds.
 *
 * The evaluator and the calls are made faster behind the records the lister
 * and the error marks read; this test is what says they did not change what
 * a program shows. When a change of behaviour is meant, write the file anew:
 *   TEVL_GOLDEN_WRITE=1 xutevl_tests --gtest_filter='GoldenTest.*'
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "builtins/builtins.h"
#include "runtime/runtime.h"
#include "fuzz_tevl.h"
#include "tevl_fixture.h"
#include "tevl_gen.h"

namespace tevltest {
namespace {

namespace fs = std::filesystem;

constexpr int kSeeds = 120;

std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* Control bytes other than tab and newline shown as \xNN, so that the file
 * stays text and a difference stays readable. */
std::string visible(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 && c != '\n' && c != '\t') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

class GoldenTest : public TevlTest {
protected:
    /* Runs sources one after the other on a fresh context and records
     * what they showed. */
    std::string record(const std::string &name, const std::vector<std::string> &sources,
                       int steps, bool macros)
    {
        recreate();
        lines.clear();
        messages.clear();
        const size_t journalFrom = xuKernelCapturedCount(capture);
        fuzztevl::confine(ctx, steps);
        ctx->tevl_set_print_handler(ctx, printTo);
        ctx->tevl_set_message_handler(ctx, messageTo);
        ctx->tevl_mode_set(ctx, TEVL_OPT_LIST);
        if (macros) {
            ctx->runMode |= TEVL_RUN_MACROS;
            tevl_macro_put(ctx, "m1", 2, "1", 1);
        }
        std::string out = "=== " + name + "\n";
        for (const std::string &src : sources) {
            const XUStatus st = fuzztevl::runBounded(ctx, src.c_str());
            char status[32];
            std::snprintf(status, sizeof status, "--- status %08x\n", static_cast<unsigned>(st));
            out += status;
        }
        for (const auto &l : lines)
            out += l + "\n";
        if (!messages.empty()) {
            out += "--- messages\n";
            for (const auto &m : messages)
                out += m + "\n";
        }
        const size_t n = xuKernelCapturedCount(capture);
        if (n > journalFrom) {
            out += "--- journal\n";
            for (size_t i = journalFrom; i < n; ++i) {
                const XUCapturedMessage *m = xuKernelCaptured(capture, i);
                char id[32];
                std::snprintf(id, sizeof id, "[%08x] ", static_cast<unsigned>(m->id));
                out += id + xutest::narrow(m->text, m->units) + "\n";
            }
        }
        return visible(out + listing(sources, macros));
    }

    /* The main program's listing of each source, compiled but not run, in
     * a context of its own (functions are filed as they are compiled). */
    std::string listing(const std::vector<std::string> &sources, bool macros)
    {
        recreate();
        lines.clear();
        fuzztevl::confine(ctx, 0);
        ctx->tevl_set_print_handler(ctx, printTo);
        ctx->tevl_set_message_handler(ctx, messageTo);
        if (macros) {
            ctx->runMode |= TEVL_RUN_MACROS;
            tevl_macro_put(ctx, "m1", 2, "1", 1);
        }
        std::string out = "--- listing\n";
        for (const std::string &src : sources) {
            XUStatus st = ctx->tevl_compile_source(ctx, src.c_str());
            if (st == XU_OK)
                st = ctx->tevl_compile_finish(ctx);
            if (st == XU_OK)
                ctx->tevl_code_list(ctx, 1, 1000000, 0, NULL);
            tevl_compile_drop(ctx, NULL);
        }
        for (const auto &l : lines)
            out += l + "\n";
        return out;
    }

    /* Each program's name and recorded text, in the file's order. */
    std::vector<std::pair<std::string, std::string>> all()
    {
        const fs::path corpus = fs::path(TEVL_SOURCE_ROOT) / "fuzz" / "corpus";
        std::vector<std::pair<std::string, std::string>> out;
        for (const char *dir : {"tevl", "tevl_run"}) {
            std::vector<fs::path> files;
            for (const auto &e : fs::directory_iterator(corpus / dir))
                if (e.is_regular_file())
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const fs::path &f : files) {
                const std::string name = std::string(dir) + "/" + f.filename().string();
                out.emplace_back(name, record(name, {readAll(f)}, 2000, false));
            }
        }
        /* The program writer as its fuzz target uses it, recursion left out. */
        tevlgen::Options o;
        o.recursion = false;
        o.import = false;
        for (int seed = 1; seed <= kSeeds; ++seed) {
            tevlgen::Choices c(static_cast<uint64_t>(seed));
            tevlgen::Writer w(c, o);
            std::string first = w.program(7);
            std::string second = w.program(5);
            const std::string name = "tevlgen/" + std::to_string(seed);
            out.emplace_back(name, record(name, {first, second}, 150, true));
        }
        return out;
    }

private:
    static GoldenTest *self;
    static int printTo(TevlContext *, const char *line, uint32_t)
    {
        self->lines.emplace_back(line);
        return 0;
    }
    static int messageTo(TevlContext *, const char *text, uint64_t)
    {
        self->messages.emplace_back(text);
        return 0;
    }

protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        self = this;
    }
};

GoldenTest *GoldenTest::self = nullptr;

/* The recorded text split into its programs' sections by their "=== "
 * heads, by program name. */
std::map<std::string, std::string> sections(const std::string &text)
{
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find("\n=== ", at);
        next = next == std::string::npos ? text.size() : next + 1;
        const std::string section = text.substr(at, next - at);
        const size_t end = section.find('\n');
        out[section.substr(4, end - 4)] = section;
        at = next;
    }
    return out;
}

TEST_F(GoldenTest, CorpusShowsWhatItShowedBefore)
{
    const fs::path golden = fs::path(TEVL_SOURCE_ROOT) / "tests" / "fixtures" / "tevl_corpus.golden";
    const auto now = all();
    if (std::getenv("TEVL_GOLDEN_WRITE") != nullptr) {
        std::ofstream file(golden, std::ios::binary);
        for (const auto &[name, text] : now)
            file << text;
        GTEST_SKIP() << "written " << golden;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden;
    std::map<std::string, std::string> before = sections(readAll(golden));
    /* Inputs that joined a corpus after the file was written have nothing
     * to be compared with; every program the file holds must still run. */
    int shown = 0, compared = 0;
    for (const auto &[name, text] : now) {
        const auto it = before.find(name);
        if (it == before.end())
            continue;
        ++compared;
        if (it->second != text && shown++ < 5)
            ADD_FAILURE() << "before:\n" << it->second << "now:\n" << text;
        before.erase(it);
    }
    EXPECT_EQ(shown, 0) << "programs that show something else now";
    for (const auto &[name, text] : before)
        ADD_FAILURE() << name << " is in the golden file but no longer in its corpus";
    EXPECT_GT(compared, 500);
}

/* The writer nests execute texts that run execute (each level doubles the
 * quotes inside it), and writes texts that execute themselves: programs
 * that reach the nesting limit, as the fuzz target runs them. */
TEST(TevlWriter, NestsExecuteTextsThatRunExecute)
{
    bool threeLevels = false, itself = false, throughMacro = false;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        tevlgen::Choices c(seed);
        tevlgen::Writer w(c, tevlgen::Options{});
        const std::string text = w.program(7) + w.program(5);
        threeLevels |= text.find("execute(''''") != std::string::npos;
        itself |= text.find("r = execute(e);';") != std::string::npos;
        throughMacro |= text.find("execute(''y = &me;'')") != std::string::npos;
    }
    EXPECT_TRUE(threeLevels);
    EXPECT_TRUE(itself);
    EXPECT_TRUE(throughMacro);
}

} // namespace
} // namespace tevltest

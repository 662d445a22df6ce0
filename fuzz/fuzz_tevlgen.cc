/*
 * fuzz_tevlgen - well-formed TEVL programs written from the fuzzer's bytes
 * (tevl_gen.h): functions with in_out parameters and inline calls, labels
 * and gotos, on and raise, loops of every form with leave and continue,
 * where filters, positional assignment and delete, macros, execute,
 * setjmp and longjmp, and the builtins, and the shapes the runtime's short
 * paths take. Each input becomes two sources run one after the other on
 * one context, as a host runs them, in server mode with capped pools and a
 * step budget (or, for half the inputs, a watchdog that cancels the run);
 * afterwards the context is destroyed and every pool it made must be gone.
 *
 * Outside the fuzzer's loop the same writer takes a seed:
 *   fuzz_tevlgen -tevlgen_print=SEED   prints the two sources of a seed
 *   fuzz_tevlgen -tevlgen_run=N        runs the programs of seeds 1..N
 *   fuzz_tevlgen -tevlgen_show=FILE    prints the two sources of an input
 *   fuzz_tevlgen -tevlgen_trace=A:B    prints what the programs of seeds A..B
 *                                      showed (statuses, lines, messages), so
 *                                      that two builds can be compared
 *   fuzz_tevlgen -tevlgen_size=N ...   makes the seeded programs N times longer
 *   fuzz_tevlgen -tevlgen_source=FILE  runs a program's text (two sources
 *                                      when a second is marked as
 *                                      -tevlgen_print marks it) and prints
 *                                      what it showed
 * TEVLGEN_VERBOSE in the environment shows the statuses of the two runs.
 */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "builtins/builtins.h"
#include "fuzz_tevl.h"
#include "tevl_gen.h"

namespace {

/* Every construct is written: collection during a call, deep nesting,
 * positions near the integer limits, recursion (inline recursion too) and
 * on-conditions of a main program that a later source raises. Import only
 * is left out, since server mode refuses it anyway. */
tevlgen::Options kept()
{
    tevlgen::Options o;
    o.clearCall = true;
    o.deepNesting = true;
    o.hugeIndex = true;
    o.recursion = true;
    o.mainOn = true;
    o.import = false;
    o.fastPaths = true;
    return o;
}

struct Sources {
    std::string first, second;
};

/* How many times longer the seeded programs are (-tevlgen_size=N, given
 * before the flag that runs them). */
int g_size = 1;

Sources write(tevlgen::Choices &choices)
{
    tevlgen::Writer w(choices, kept());
    Sources s;
    s.first = w.program(7 * g_size);
    s.second = w.program(5 * g_size);
    return s;
}

/* What a traced run showed. */
std::string *g_trace = nullptr;
/* The watchdog's deadline for traced runs, in ms: a long program given
 * by -tevlgen_source takes longer. */
int g_traceDeadline = 2000;

/* An endless loop that prints is cut off: the watchdog ends it anyway. */
constexpr size_t kTraceBytes = 1 << 16;

int traceLine(TevlContext *, const char *line, uint32_t)
{
    if (g_trace->size() < kTraceBytes)
        *g_trace += std::string("| ") + line + "\n";
    return 0;
}

int traceMessage(TevlContext *, const char *text, uint64_t)
{
    if (g_trace->size() < kTraceBytes)
        *g_trace += std::string("# ") + text + "\n";
    return 0;
}

/* A run without the step hook, so that the paths a hook turns off (the
 * counting loop's step, the walk of a list in place) are taken: a watchdog
 * cancels it, as a host would, when it is not done by the deadline. */
class Watchdog {
public:
    Watchdog(TevlContext *ctx, int ms) : ctx_(ctx)
    {
        thread_ = std::thread([this, ms] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
                __atomic_fetch_or(&ctx_->flagWord, TEVL_FLAG_CANCEL, __ATOMIC_SEQ_CST);
                fired_ = true;
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
        /* a traced run the watchdog ended shows no comparable result */
        if (fired_ && g_trace != nullptr)
            *g_trace += "cancelled\n";
        __atomic_fetch_and(&ctx_->flagWord, ~static_cast<uint64_t>(TEVL_FLAG_CANCEL), __ATOMIC_SEQ_CST);
    }

private:
    TevlContext *ctx_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

XUStatus runOne(TevlContext *ctx, const std::string &source, bool hooked)
{
    if (hooked)
        return fuzztevl::runBounded(ctx, source.c_str());
    Watchdog w(ctx, g_trace != nullptr ? g_traceDeadline : 150);
    return ctx->tevl_run_source(ctx, source.c_str());
}

void runBoth(const Sources &s, bool hooked)
{
    fuzztevl::Interpreter &in = fuzztevl::Interpreter::get();
    TevlContext *ctx = in.context();
    /* the programs are short: a few hundred statements reach every part */
    fuzztevl::confine(ctx, 150);
    if (g_traceDeadline > 2000) {
        /* a long program from a file: pools large enough for its code */
        XUPoolh pools[] = {ctx->generalPool, ctx->valuePool};
        for (XUPoolh pool : pools)
            if (pool != nullptr)
                xuKernelPoolSetLimit(pool, size_t{1} << 30);
        for (TevlCodeStream *st : ctx->streams)
            if (st != nullptr)
                for (XUPoolh pool : {st->poolP, st->poolT, st->poolR})
                    if (pool != nullptr)
                        xuKernelPoolSetLimit(pool, size_t{1} << 30);
    }
    if (!hooked)
        ctx->tevl_set_step_hook(ctx, nullptr);
    if (g_trace != nullptr) {
        ctx->tevl_set_print_handler(ctx, traceLine);
        ctx->tevl_set_message_handler(ctx, traceMessage);
        /* the listing too: the compile's short paths must write the same */
        ctx->tevl_mode_set(ctx, TEVL_OPT_LIST);
    }
    ctx->runMode |= TEVL_RUN_MACROS;
    /* "&m1" of the programs finds a macro before any symput ran */
    tevl_macro_put(ctx, "m1", 2, "1", 1);
    const XUStatus first = runOne(ctx, s.first, hooked);
    const XUStatus second = runOne(ctx, s.second, hooked);
    in.finish(ctx);
    if (g_trace != nullptr) {
        char statuses[64];
        std::snprintf(statuses, sizeof statuses, "status %08x %08x\n", static_cast<unsigned>(first),
                      static_cast<unsigned>(second));
        *g_trace += statuses;
    }
    if (std::getenv("TEVLGEN_VERBOSE") != nullptr)
        std::fprintf(stderr, "tevlgen: %08x %08x\n", static_cast<unsigned>(first),
                     static_cast<unsigned>(second));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzztevl::defaultFlags(argc, argv);
    for (int i = 1; i < *argc; ++i) {
        const char *a = (*argv)[i];
        if (std::strncmp(a, "-tevlgen_size=", 14) == 0) {
            g_size = std::atoi(a + 14) > 0 ? std::atoi(a + 14) : 1;
            continue;
        }
        if (std::strncmp(a, "-tevlgen_print=", 15) == 0) {
            tevlgen::Choices c(std::strtoull(a + 15, nullptr, 10));
            const Sources s = write(c);
            std::printf("%s\n/* second source */\n%s", s.first.c_str(), s.second.c_str());
            std::exit(0);
        }
        if (std::strncmp(a, "-tevlgen_show=", 14) == 0) {
            /* the two sources an input file (a crash, a corpus entry) makes */
            std::FILE *in = std::fopen(a + 14, "rb");
            std::string bytes;
            for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;)
                bytes += static_cast<char>(ch);
            if (in != nullptr)
                std::fclose(in);
            tevlgen::Choices c(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            const Sources s = write(c);
            std::printf("%s\n/* second source */\n%s", s.first.c_str(), s.second.c_str());
            std::exit(0);
        }
        if (std::strncmp(a, "-tevlgen_source=", 16) == 0) {
            std::FILE *in = std::fopen(a + 16, "rb");
            Sources s;
            for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;)
                s.first += static_cast<char>(ch);
            if (in != nullptr)
                std::fclose(in);
            const std::string mark = "\n/* second source */\n";
            const size_t at = s.first.find(mark);
            if (at != std::string::npos) {
                s.second = s.first.substr(at + mark.size());
                s.first.resize(at);
            }
            std::string trace;
            g_trace = &trace;
            g_traceDeadline = 60000;
            runBoth(s, false);
            std::fputs(trace.c_str(), stdout);
            std::exit(0);
        }
        if (std::strncmp(a, "-tevlgen_trace=", 15) == 0) {
            char *end = nullptr;
            const unsigned long long from = std::strtoull(a + 15, &end, 10);
            const unsigned long long to = *end == ':' ? std::strtoull(end + 1, nullptr, 10) : from;
            std::string trace;
            g_trace = &trace;
            for (unsigned long long seed = from; seed <= to; ++seed) {
                trace = "=== seed " + std::to_string(seed) + "\n";
                tevlgen::Choices c(seed);
                runBoth(write(c), false);
                std::fputs(trace.c_str(), stdout);
            }
            std::exit(0);
        }
        if (std::strncmp(a, "-tevlgen_run=", 13) == 0) {
            const unsigned long long n = std::strtoull(a + 13, nullptr, 10);
            for (unsigned long long seed = 1; seed <= n; ++seed) {
                if (std::getenv("TEVLGEN_VERBOSE") != nullptr)
                    std::fprintf(stderr, "tevlgen: seed %llu\n", seed);
                tevlgen::Choices c(seed);
                runBoth(write(c), seed % 2 == 0);
            }
            std::printf("tevlgen: %llu seeded programs ran clean\n", n);
            std::exit(0);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tevlgen::Choices c(data, size);
    /* half the inputs run under the step budget, half under the watchdog */
    runBoth(write(c), size % 2 == 0);
    return 0;
}

/*
 * fuzz_tevlgen - well-formed TEVL programs written from the fuzzer's bytes
 * (tevl_gen.h): functions with in_out parameters and inline calls, labels
 * and gotos, on and raise, loops of every form with leave and continue,
 * where filters, positional assignment and delete, macros, execute,
 * setjmp and longjmp, and the builtins. Each input becomes two sources run
 * one after the other on one context, as a host runs them, in server mode
 * with capped pools and a step budget; afterwards the context is destroyed
 * and every pool it made must be gone.
 *
 * Outside the fuzzer's loop the same writer takes a seed:
 *   fuzz_tevlgen -tevlgen_print=SEED   prints the two sources of a seed
 *   fuzz_tevlgen -tevlgen_run=N        runs the programs of seeds 1..N
 *   fuzz_tevlgen -tevlgen_show=FILE    prints the two sources of an input
 * TEVLGEN_VERBOSE in the environment shows the statuses of the two runs.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    return o;
}

struct Sources {
    std::string first, second;
};

Sources write(tevlgen::Choices &choices)
{
    tevlgen::Writer w(choices, kept());
    Sources s;
    s.first = w.program(7);
    s.second = w.program(5);
    return s;
}

void runBoth(const Sources &s)
{
    fuzztevl::Interpreter &in = fuzztevl::Interpreter::get();
    TevlContext *ctx = in.context();
    /* the programs are short: a few hundred statements reach every part */
    fuzztevl::confine(ctx, 150);
    ctx->runMode |= TEVL_RUN_MACROS;
    /* "&m1" of the programs finds a macro before any symput ran */
    tevl_macro_put(ctx, "m1", 2, "1", 1);
    const XUStatus first = fuzztevl::runBounded(ctx, s.first.c_str());
    const XUStatus second = fuzztevl::runBounded(ctx, s.second.c_str());
    in.finish(ctx);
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
        if (std::strncmp(a, "-tevlgen_run=", 13) == 0) {
            const unsigned long long n = std::strtoull(a + 13, nullptr, 10);
            for (unsigned long long seed = 1; seed <= n; ++seed) {
                if (std::getenv("TEVLGEN_VERBOSE") != nullptr)
                    std::fprintf(stderr, "tevlgen: seed %llu\n", seed);
                tevlgen::Choices c(seed);
                runBoth(write(c));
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
    runBoth(write(c));
    return 0;
}

/*
 * fuzz_tevl_run - arbitrary programs compiled and run, in server mode (no
 * files, imports or extensions), under a step hook that stops each run
 * after a few thousand statements, with every pool of the context capped so
 * that a program that grows without end meets a refused allocation instead
 * of the machine's limit.
 *
 * Afterwards the context is destroyed and every pool it made must be gone.
 */
#include <cstdint>
#include <string>

#include "fuzz_tevl.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzztevl::defaultFlags(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzztevl::Interpreter &in = fuzztevl::Interpreter::get();
    TevlContext *ctx = in.context();
    fuzztevl::confine(ctx);
    const std::string text(reinterpret_cast<const char *>(data), size);
    fuzztevl::runBounded(ctx, text.c_str());
    /* A second source in the same context finds what the first one left. */
    fuzztevl::runBounded(ctx, "x = 1; print x;");
    in.finish(ctx);
    return 0;
}

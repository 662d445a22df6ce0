/*
 * fuzz_tevl - arbitrary text through the TEVL scanner, collector and
 * compiler; nothing is run.
 *
 * Each input is compiled into a fresh context (the interpreter library is
 * linked in; the context loads its outside extensions by name), which is
 * then destroyed: afterwards every pool the input made must be gone.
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
    const std::string text(reinterpret_cast<const char *>(data), size);
    ctx->tevl_compile_source(ctx, text.c_str());
    in.finish(ctx);
    return 0;
}

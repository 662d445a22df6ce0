/*
 * fuzz_tevl - arbitrary text through the TEVL scanner, collector and
 * compiler; nothing is run.
 *
 * Each input is compiled into a fresh context (the interpreter library is
 * linked in; the context loads its outside extensions by name), which is
 * then destroyed: afterwards every pool the input made must be gone.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "compiler/compiler.h"
#include "xukernel_host.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Interpreter {
    XUHndlp kernel = nullptr;
    TevlInstance *instance = nullptr;
    XUJnlh hidden = nullptr;
    size_t basePools = 0;

    Interpreter()
    {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        kernel = xuKernelCreate(&cfg);
        check(kernel != nullptr);
        xuKernel = kernel;
        instance = tevl_instance_create(kernel, nullptr);
        check(instance != nullptr);
        /* Messages are collected, not shown. */
        hidden = xuKernelCaptureJournal(kernel);
        check(hidden != nullptr);
        /* The first context loads the outside extensions for good. */
        TevlContext *ctx = instance->contextFactory(instance, "fuzz", nullptr, hidden);
        check(ctx != nullptr);
        ctx->tevl_context_destroy(ctx);
        basePools = xuKernelLivePools(kernel);
    }
};

Interpreter &interpreter()
{
    static Interpreter i;
    return i;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Interpreter &in = interpreter();
    TevlContext *ctx = in.instance->contextFactory(in.instance, "fuzz", nullptr, in.hidden);
    check(ctx != nullptr);
    const std::string text(reinterpret_cast<const char *>(data), size);
    ctx->tevl_compile_source(ctx, text.c_str());
    check(ctx->tevl_context_destroy(ctx) == XU_OK);
    check(xuKernelLivePools(in.kernel) == in.basePools);
    /* The capture journal keeps every message: start each input afresh. */
    xuObjectDestroy(in.hidden);
    in.hidden = xuKernelCaptureJournal(in.kernel);
    check(in.hidden != nullptr);
    return 0;
}

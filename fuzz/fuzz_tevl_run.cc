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

namespace {

constexpr int kSteps = 2000;
constexpr size_t kPoolBytes = 24u << 20;

int steps = 0;

int stepHook(TevlContext *)
{
    return ++steps > kSteps;
}

int quietLine(TevlContext *, const char *, uint32_t) { return 0; }
int quietMessage(TevlContext *, const char *, uint64_t) { return 0; }

void cap(XUPoolh pool)
{
    if (pool != nullptr)
        xuKernelPoolSetLimit(pool, kPoolBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzztevl::Interpreter &in = fuzztevl::Interpreter::get();
    TevlContext *ctx = in.context();
    ctx->runMode |= TEVL_RUN_SERVER;
    ctx->tevl_set_step_hook(ctx, stepHook);
    ctx->tevl_set_print_handler(ctx, quietLine);
    ctx->tevl_set_message_handler(ctx, quietMessage);
    cap(ctx->generalPool);
    cap(ctx->valuePool);
    for (TevlCodeStream *s : ctx->streams) {
        cap(s->poolP);
        cap(s->poolT);
        cap(s->poolR);
    }
    steps = 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    ctx->tevl_run_source(ctx, text.c_str());
    /* A second source in the same context finds what the first one left. */
    steps = 0;
    ctx->tevl_run_source(ctx, "x = 1; print x;");
    in.finish(ctx);
    return 0;
}

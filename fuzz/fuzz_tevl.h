/*
 * fuzz_tevl.h - the TEVL interpreter for fuzz targets: one quiet kernel and
 * one interpreter instance (built from the library linked in) for the whole
 * process; each input gets a fresh context, and after it is destroyed no
 * pool may be left behind.
 *
 * A context is cheap to make when the outside extensions it binds stay
 * loaded: the process holds one reference to each for good, so a context
 * only counts them up and down instead of opening the libraries anew.
 */
#ifndef XU_FUZZ_TEVL_H
#define XU_FUZZ_TEVL_H

#include <cstdlib>
#include <vector>

#include "compiler/compiler.h"
#include "xukernel_host.h"

namespace fuzztevl {

/* The fuzzer's own flags for these targets, before those of the command
 * line (which win): the entropic schedule updates a frequency for every
 * feature an input touches, and a program touches thousands, so it would
 * cost more than the input itself. Call from LLVMFuzzerInitialize. */
inline void defaultFlags(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static char entropic[] = "-entropic=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), entropic);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
}

/* A broken promise is a finding: stop at once. */
inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

class Interpreter {
public:
    static Interpreter &get()
    {
        static Interpreter i;
        return i;
    }

    /* A new context whose messages are collected, not shown. */
    TevlContext *context()
    {
        TevlContext *ctx = instance_->contextFactory(instance_, "fuzz", nullptr, hidden_);
        check(ctx != nullptr);
        return ctx;
    }

    /* The context goes, with every pool it made; its messages too (an input
     * that keeps memory makes the fuzzer look for leaks, which is slow). */
    void finish(TevlContext *ctx)
    {
        check(ctx->tevl_context_destroy(ctx) == XU_OK);
        check(xuKernelLivePools(kernel_) == basePools_);
        xuObjectDestroy(hidden_);
        hidden_ = xuKernelCaptureJournal(kernel_);
        check(hidden_ != nullptr);
    }

private:
    Interpreter()
    {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        kernel_ = xuKernelCreate(&cfg);
        check(kernel_ != nullptr);
        xuKernel = kernel_;
        instance_ = tevl_instance_create(kernel_, nullptr);
        check(instance_ != nullptr);
        hidden_ = xuKernelCaptureJournal(kernel_);
        check(hidden_ != nullptr);
        /* The outside extensions a context binds stay loaded (some may be
         * missing from the build: the context does without them). */
        static const char16_t *const kExtensions[] = {u"xuitcp", u"xuioe", u"xuefmt", u"xuctb",
                                                      u"xustring", u"xuefnc"};
        for (const char16_t *name : kExtensions) {
            size_t units = 0;
            while (name[units] != 0)
                ++units;
            (void)xuExtensionLoad(kernel_, name, units, nullptr);
        }
        TevlContext *ctx = context();
        ctx->tevl_context_destroy(ctx);
        basePools_ = xuKernelLivePools(kernel_);
    }

    XUHndlp kernel_ = nullptr;
    TevlInstance *instance_ = nullptr;
    XUJnlh hidden_ = nullptr;
    size_t basePools_ = 0;
};

/* A context for programs from outside: server mode (no files, imports or
 * extensions), a step budget, quiet output, and every pool capped so that a
 * program that grows without end meets a refused allocation. */
inline int steps = 0;
inline int stepLimit = 2000;
constexpr size_t kPoolBytes = 24u << 20;

inline int stepHook(TevlContext *) { return ++steps > stepLimit; }
inline int quietLine(TevlContext *, const char *, uint32_t) { return 0; }
inline int quietMessage(TevlContext *, const char *, uint64_t) { return 0; }

inline void confine(TevlContext *ctx, int limit = 2000)
{
    stepLimit = limit;
    ctx->runMode |= TEVL_RUN_SERVER;
    ctx->tevl_set_step_hook(ctx, stepHook);
    ctx->tevl_set_print_handler(ctx, quietLine);
    ctx->tevl_set_message_handler(ctx, quietMessage);
    XUPoolh pools[] = {ctx->generalPool, ctx->valuePool};
    for (XUPoolh pool : pools)
        if (pool != nullptr)
            xuKernelPoolSetLimit(pool, kPoolBytes);
    for (TevlCodeStream *s : ctx->streams) {
        if (s == nullptr)
            continue;
        XUPoolh streamPools[] = {s->poolP, s->poolT, s->poolR};
        for (XUPoolh pool : streamPools)
            if (pool != nullptr)
                xuKernelPoolSetLimit(pool, kPoolBytes);
    }
}

/* Run one source under a fresh step budget. */
inline XUStatus runBounded(TevlContext *ctx, const char *source)
{
    steps = 0;
    return ctx->tevl_run_source(ctx, source);
}

} // namespace fuzztevl

#endif

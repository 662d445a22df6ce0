/*
 * fuzz_tevl.h - the TEVL interpreter for fuzz targets: one quiet kernel and
 * one interpreter instance (built from the library linked in) for the whole
 * process; each input gets a fresh context, and after it is destroyed no
 * pool may be left behind.
 */
#ifndef XU_FUZZ_TEVL_H
#define XU_FUZZ_TEVL_H

#include <cstdlib>

#include "compiler/compiler.h"
#include "xukernel_host.h"

namespace fuzztevl {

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

    /* The context goes, with every pool it made; its messages too. */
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
        /* The first context loads the outside extensions for good. */
        TevlContext *ctx = context();
        ctx->tevl_context_destroy(ctx);
        basePools_ = xuKernelLivePools(kernel_);
    }

    XUHndlp kernel_ = nullptr;
    TevlInstance *instance_ = nullptr;
    XUJnlh hidden_ = nullptr;
    size_t basePools_ = 0;
};

} // namespace fuzztevl

#endif

/*
 * fuzz_tevljson - arbitrary bytes through the JSON reader of json2tevl and
 * json2tevlsrc.
 *
 * Each input is converted both ways in a fresh context: to a value and to
 * TEVL source text. The two must agree on whether the text is accepted, an
 * accepted text must give a dictionary, and once the context is destroyed
 * every pool the input made must be gone.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "runtime/runtime.h"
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
        hidden = xuKernelCaptureJournal(kernel);
        check(hidden != nullptr);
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
    TevlValue *cell = tevl_value_new(ctx, TEVL_STORE_TEMP);
    check(cell != nullptr);
    const XUStatus st = tevl_json_to_value(ctx, text.data(), text.size(), cell);
    check(st == XU_OK ? cell->type == TEVL_LIST && cell->subKind == TEVL_LIST_DICT
                      : cell->type == TEVL_NIL);
    tevl_value_release(ctx, cell, 0);
    char *source = tevl_json_to_source(ctx, text.c_str());
    /* a NUL byte ends the text the source form reads */
    if (text.find('\0') == std::string::npos)
        check((source != nullptr) == (st == XU_OK));
    tevl_free(source);
    check(ctx->tevl_context_destroy(ctx) == XU_OK);
    check(xuKernelLivePools(in.kernel) == in.basePools);
    xuObjectDestroy(in.hidden);
    in.hidden = xuKernelCaptureJournal(in.kernel);
    check(in.hidden != nullptr);
    return 0;
}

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
#include <string>

#include "builtins/builtins.h"
#include "fuzz_tevl.h"
#include "runtime/runtime.h"

using fuzztevl::check;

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
    in.finish(ctx);
    return 0;
}

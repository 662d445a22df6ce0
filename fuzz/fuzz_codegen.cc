/*
 * fuzz_codegen - arbitrary template text through the code generator in
 * external mode.
 *
 * The first byte picks the compile type (0 to 3), the rest is read as UTF-8
 * and compiled in a fresh context of the harness's capped pool. Whatever
 * the outcome, nothing may be left in the pool; a module that compiles must
 * pass the C token check: its comments and literals closed, nothing outside
 * them but ASCII C, so no script text has left the place it was written to.
 * Imports are pointed at a file manager class that does not exist, so no
 * input reads the machine's files.
 */
#include <cstdint>

#include "ctokens.h"
#include "fuzz_engine.h"

namespace {

using fuzzengine::check;

void setOption(XUHndlp kernel, const std::u16string &key, int type, const void *value, size_t bytes)
{
    check(xuOptionSet(kernel, key.data(), key.size(), XU_OPT_SCOPE_PROCESS, type, value, bytes, 0, 0) ==
          XU_OK);
}

void runOnce(XUScriptContext *context, const uint8_t *data, size_t size)
{
    XUHndlp kernel = fuzzengine::theEngine().kernel;
    static XUString moduleName;
    static XUString *moduleNameAddress = nullptr;
    if (moduleNameAddress == nullptr) {
        context->xustring->stringInitStatic(context->xustring, &moduleName, nullptr, u"fuzzmod", 7);
        moduleNameAddress = &moduleName;
        uint8_t external = 1;
        setOption(kernel, u"xuscript.externalCompiler", XU_OPT_BYTE, &external, 1);
        setOption(kernel, u"xuscript.moduleName", XU_OPT_BYTES, &moduleNameAddress, 8);
    }
    uint64_t compileType = size > 0 ? data[0] % 4 : 1;
    setOption(kernel, u"xuscript.compileType", XU_OPT_BYTES, &compileType, 8);
    if (size > 0) {
        ++data;
        --size;
    }

    XUString *source = nullptr;
    XUStatus status = context->xustring->stringCreateEncoded(
        static_cast<XUExtensionh>(context->xustring), &source, context->pool, data, size, NLSCEI_UTF8);
    if (status != XU_OK || source == nullptr)
        return;
    XUString *output = context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring),
                                                       context->pool, u"", 0, TRUE);
    check(output != nullptr);
    void *compiled = nullptr;
    status = context->compileScript(context, source, &compiled, output);
    check(compiled == nullptr);
    if (status == XU_OK) {
        std::u16string module(output->stg, static_cast<size_t>(output->len));
        check(xusctest::checkCTokens(module).ok);
    }
    output->extHandle->stringDestroy(output);
    source->extHandle->stringDestroy(source);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzengine::runInContext("fuzz codegen pool", [&](XUScriptContext *context) {
        check(context->setFileManagerClassName(context, u"fuzz.NoFileManager") == XU_OK);
        runOnce(context, data, size);
    });
    return 0;
}

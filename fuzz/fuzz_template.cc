/*
 * fuzz_template - arbitrary template text through the template reader and
 * the statement interpreter.
 *
 * Each input is read as UTF-8 into a fresh context, parsed, and run with a
 * statement budget and a bound on the texts taken, so loops without end
 * finish; the run is ended and the list freed whatever happened. Imports
 * are pointed at a file manager class that does not exist, so no input
 * reads the machine's files. The context runs in a pool of the harness,
 * capped in size, which must hold no block afterwards, and every other pool
 * the input made must be gone.
 */
#include <cstdint>
#include <cstdlib>

#include "fuzz_engine.h"
#include "interp.h"

namespace {

using fuzzengine::check;

constexpr uint64_t kStatementBudget = 4000;
constexpr int kMaxTexts = 2000;

void runOnce(XUScriptContext *context, const uint8_t *data, size_t size)
{
    XUString *source = nullptr;
    XUStatus status = context->xustring->stringCreateEncoded(
        static_cast<XUExtensionh>(context->xustring), &source, context->pool, data, size,
        NLSCEI_UTF8);
    if (status != XU_OK || source == nullptr)
        return;
    ScriptStatement *list = nullptr;
    status = context->parseTemplate(context, source, &list);
    source->extHandle->stringDestroy(source);
    if (status != XU_OK) {
        check(list == nullptr);
        return;
    }
    check(context->beginRun(context, list) == XU_OK);
    engineSetStatementBudget(context, kStatementBudget);
    for (int i = 0; i < kMaxTexts; ++i) {
        XUString *out = nullptr;
        status = context->runStatements(context, &out);
        if (out != nullptr) {
            check(out->len >= 0);
            out->extHandle->stringDestroy(out);
        }
        if (status != XU_OK || out == nullptr)
            break;
    }
    context->endRun(context);
    context->freeStatements(context, list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzengine::runInContext("fuzz template pool", [&](XUScriptContext *context) {
        check(context->setFileManagerClassName(context, u"fuzz.NoFileManager") == XU_OK);
        runOnce(context, data, size);
    });
    return 0;
}

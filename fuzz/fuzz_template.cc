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

#include "engine.h"
#include "interp.h"
#include "xukernel_host.h"

namespace {

constexpr uint64_t kStatementBudget = 4000;
constexpr int kMaxTexts = 2000;
constexpr size_t kPoolLimit = size_t{64} << 20;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Engine {
    XUHndlp kernel = nullptr;
    XUScriptHandle engine = nullptr;
    size_t basePools = 0;

    Engine()
    {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        kernel = xuKernelCreate(&cfg);
        check(kernel != nullptr);
        xuKernel = kernel;
        engine = static_cast<XUScriptHandle>(engineCreateInstance(kernel, nullptr));
        check(engine != nullptr);
        /* Method errors are logged with a stack walk: too slow to keep. */
        if (engine->logger != nullptr)
            engine->logger->logSetLevel(engine->logger, XU_LOG_OFF);
        basePools = xuKernelLivePools(kernel);
    }
};

Engine &theEngine()
{
    static Engine e;
    return e;
}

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
    Engine &e = theEngine();
    /* The run's pool is capped: a text that doubles itself each statement
     * would otherwise take all memory within the statement budget. */
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(e.kernel, &parms, nullptr, "fuzz template pool");
    check(pool != nullptr);
    check(xuKernelPoolSetLimit(pool, kPoolLimit) == XU_OK);
    XUScriptContext *context = e.engine->createContext(e.engine, nullptr, pool);
    if (context != nullptr) {
        check(context->setFileManagerClassName(context, u"fuzz.NoFileManager") == XU_OK);
        runOnce(context, data, size);
        context->destroyContext(context);
    }
    XU_POOL_INFO_S info{};
    check(pool->poolGetInfo(pool, &info) == XU_OK && info.containers == 0);
    pool->poolDestroy(pool);
    check(xuKernelLivePools(e.kernel) == e.basePools);
    return 0;
}

/*
 * fuzz_engine.h - the script engine for fuzz targets: one quiet kernel and
 * one engine instance (built from the engine library linked in) for the
 * whole process, and each input run in a fresh context whose pool is capped
 * in size, must hold no block afterwards, and leaves no other pool behind.
 */
#ifndef XU_FUZZ_ENGINE_H
#define XU_FUZZ_ENGINE_H

#include <cstdlib>

#include "engine.h"
#include "xukernel_host.h"

namespace fuzzengine {

/* A broken promise is a finding: stop at once. */
inline void check(bool ok)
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

inline Engine &theEngine()
{
    static Engine e;
    return e;
}

/* Runs fn(context) in a new context over a pool capped at 64 MiB (a text
 * that doubles itself each step would otherwise take all memory), then
 * checks that the input left nothing behind. */
template <typename Fn> void runInContext(const char *poolName, Fn fn)
{
    constexpr size_t kPoolLimit = size_t{64} << 20;
    Engine &e = theEngine();
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(e.kernel, &parms, nullptr, poolName);
    check(pool != nullptr);
    check(xuKernelPoolSetLimit(pool, kPoolLimit) == XU_OK);
    XUScriptContext *context = e.engine->createContext(e.engine, nullptr, pool);
    if (context != nullptr) {
        fn(context);
        context->destroyContext(context);
    }
    XU_POOL_INFO_S info{};
    check(pool->poolGetInfo(pool, &info) == XU_OK && info.containers == 0);
    pool->poolDestroy(pool);
    check(xuKernelLivePools(e.kernel) == e.basePools);
}

} // namespace fuzzengine

#endif

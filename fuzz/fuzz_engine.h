/*
 * fuzz_engine.h - the script engine for fuzz targets: one quiet kernel and
 * one engine instance (built from the engine library linked in) for the
 * whole process, and each input run in a fresh context whose pool is capped
 * in size, must hold no block afterwards, and leaves no other pool behind.
 */
#ifndef XU_FUZZ_ENGINE_H
#define XU_FUZZ_ENGINE_H

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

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

/* One temporary file per process that each input is written to, for
 * classes that read files; removed at exit. */
class InputFile {
public:
    explicit InputFile(const char *prefix)
    {
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        int fd = mkstemp(pattern.data());
        check(fd >= 0);
        close(fd);
        path_ = pattern;
        wide_.assign(path_.begin(), path_.end());
    }
    ~InputFile() { unlink(path_.c_str()); }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &path() const { return path_; }
    const std::u16string &wide() const { return wide_; }

    void write(const uint8_t *data, size_t size) const
    {
        int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
        check(fd >= 0);
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, data + done, size - done);
            check(n > 0);
            done += static_cast<size_t>(n);
        }
        close(fd);
    }

private:
    std::string path_;
    std::u16string wide_;
};

} // namespace fuzzengine

#endif

/*
 * fuzz_k8s.h - what the Kubernetes client's fuzz targets share: the abort
 * on a broken rule, a quiet kernel that is also the global handle, and the
 * end of an input's pool, which must hold no block.
 */
#ifndef FUZZ_K8S_H
#define FUZZ_K8S_H

#include <cstdlib>

#include "xukernel_host.h"
#include "xum.h"

namespace fuzzk8s {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

inline XUHndlp quietKernel()
{
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    XUHndlp kernel = xuKernelCreate(&cfg);
    check(kernel != nullptr);
    xuKernel = kernel;
    return kernel;
}

inline void destroyEmptyPool(XUPoolh pool)
{
    XU_POOL_INFO_S info{};
    check(pool->poolGetInfo(pool, &info) == XU_OK && info.containers == 0);
    xumPoolDestroy(pool);
}

} // namespace fuzzk8s

#endif

/*
 * extent.cc - the deliverable's kernel handle, the entry exports that set it,
 * and the required-version slot shared by every extension header.
 *
 * Only the entry exports have default visibility; the handle and everything
 * else of the base library stay inside the deliverable, so each loaded
 * extension keeps its own handle.
 */
#include "xu.h"

#define XU_ENTRY extern "C" __attribute__((visibility("default")))

extern "C" {
/* Written before the first factory call; never cleared. The last writer wins. */
__attribute__((visibility("hidden"))) XUHndlp xuKernel = nullptr;
}

XU_ENTRY XUStatus xuextent(XUHndlp kernel)
{
    xuKernel = kernel;
    return XU_OK;
}

XU_ENTRY XUStatus xuextver(XUHndlp kernel, size_t *major, size_t *minor)
{
    if (major != nullptr)
        *major = XU_BASE_MAJOR;
    if (minor != nullptr)
        *minor = XU_BASE_MINOR;
    xuKernel = kernel;
    return XU_OK;
}

extern "C" XUStatus xuGetReqVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    if (major != nullptr)
        *major = XU_BASE_MAJOR;
    if (minor != nullptr)
        *minor = XU_BASE_MINOR;
    if (delta != nullptr)
        *delta = XU_BASE_DELTA;
    return XU_OK;
}

/*
 * fwd_mem.cc - freeing and resizing a pool block by its address alone.
 */
#include "xu.h"

extern "C" XUStatus xuMemFree(XUMemPtr block)
{
    if (xuKernel == nullptr || xuKernel->xuMemFree == nullptr)
        return XU_FAILED;
    return xuKernel->xuMemFree(block);
}

extern "C" XUMemPtr xuMemRealloc(XUMemPtr block, XUMemSize size, XUFlags flags)
{
    if (xuKernel == nullptr || xuKernel->xuMemRealloc == nullptr)
        return nullptr;
    return xuKernel->xuMemRealloc(block, size, flags);
}

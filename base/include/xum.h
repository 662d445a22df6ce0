/*
 * xum.h - kernel memory pools.
 *
 * XU_POOL_S is read by generated code at fixed offsets (memAlloc at 24,
 * memFree at 32); the rest of its 120 bytes are the kernel's.
 */
#ifndef XUM_H
#define XUM_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-fill: the kernel's callers pass 0x80000000, generated code 1. */
#define XU_MEM_ZERO ((XUFlags)0x80000000)
#define XUM_ZERO 1

struct XUPoolCreateParms {
    uint32_t flags;
    uint32_t reserved;
    uint64_t sizeHint;
    uint64_t growth;
};
XU_STATIC_ASSERT(sizeof(struct XUPoolCreateParms) == 24, "pool record is 24 bytes");

typedef struct XU_POOL_INFO_S {
    uint64_t totalSize;
    uint64_t bytesFree;
    uint64_t containers;
} XU_POOL_INFO_S;

typedef struct XU_POOL_S {
    uint32_t oven;
    uint32_t reserved;
    const char *name;                                                  /* 8 */
    XUStatus (*poolDestroy)(XUPoolh pool);                             /* 16: frees every block */
    XUMemPtr (*memAlloc)(XUPoolh pool, XUMemSize size, XUFlags flags); /* 24 */
    XUStatus (*memFree)(XUPoolh pool, XUMemPtr block);                 /* 32 */
    XUMemPtr (*memRealloc)(XUPoolh pool, XUMemPtr block, XUMemSize size, XUFlags flags); /* 40 */
    XUStatus (*poolGetInfo)(XUPoolh pool, XU_POOL_INFO_S *info);       /* 48 */
    XUStatus (*poolReset)(XUPoolh pool);                               /* 56: frees every block */
    const char *(*poolName)(XUPoolh pool);                             /* 64 */
    XUStatus (*poolSetGrowth)(XUPoolh pool, XUMemSize growth);         /* 72 */
    void *kernelPrivate[5];                                            /* 80..119 */
} XU_POOL_S;
XU_STATIC_ASSERT(sizeof(XU_POOL_S) == 120, "XU_POOL_S is 120 bytes");
XU_STATIC_ASSERT(offsetof(XU_POOL_S, poolDestroy) == 16, "destroy is the third slot");
XU_STATIC_ASSERT(offsetof(XU_POOL_S, memAlloc) == 24, "memAlloc at 24");
XU_STATIC_ASSERT(offsetof(XU_POOL_S, memFree) == 32, "memFree at 32");

#define xumAlloc(pool_, len_, flags_) ((pool_)->memAlloc((pool_), (len_), (flags_)))
#define xumRelease(pool_, addr_) ((pool_)->memFree((pool_), (addr_)))
#define xumPoolDestroy(pool_) ((pool_)->poolDestroy(pool_))

#ifdef __cplusplus
}
#endif

#endif /* XUM_H */

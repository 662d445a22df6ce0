/*
 * failpool.h - a pool for tests that passes every call to a real kernel pool
 * until told to fail its allocations or resizes.
 */
#ifndef FAILPOOL_H
#define FAILPOOL_H

#include <cstring>

#include "xutest.h"

struct FailPool {
    XU_POOL_S pub;  /* first: the pool handle is this record */
    XUPoolh real;
    int allocsLeft = -1;    /* -1: never fail; else fail once it reaches 0 */
    bool failRealloc = false;
    XUMemSize lastSize = 0; /* of the last allocation asked for */

    explicit FailPool(XUHndlp h)
    {
        XUPoolCreateParms parms{};
        real = xuPoolCreate(h, &parms, nullptr, "fail pool");
        std::memcpy(&pub, real, sizeof pub);
        pub.memAlloc = alloc;
        pub.memRealloc = realloc;
        pub.memFree = release;
    }
    ~FailPool() { xumPoolDestroy(real); }
    FailPool(const FailPool &) = delete;
    FailPool &operator=(const FailPool &) = delete;

    XUPoolh pool() { return reinterpret_cast<XUPoolh>(&pub); }

    static FailPool *of(XUPoolh p) { return reinterpret_cast<FailPool *>(p); }
    static XUMemPtr alloc(XUPoolh p, XUMemSize size, XUFlags flags)
    {
        FailPool *f = of(p);
        f->lastSize = size;
        if (f->allocsLeft == 0)
            return nullptr;
        if (f->allocsLeft > 0)
            --f->allocsLeft;
        return f->real->memAlloc(f->real, size, flags);
    }
    static XUMemPtr realloc(XUPoolh p, XUMemPtr block, XUMemSize size, XUFlags flags)
    {
        FailPool *f = of(p);
        if (f->failRealloc)
            return nullptr;
        return f->real->memRealloc(f->real, block, size, flags);
    }
    static XUStatus release(XUPoolh p, XUMemPtr block) { return of(p)->real->memFree(of(p)->real, block); }
};

#endif

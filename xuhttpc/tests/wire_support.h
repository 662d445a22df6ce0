/*
 * wire_support.h - fixtures of the wire tests: a kernel with the test
 * binary's global handle set, a real pool, and a pool in front of it that
 * counts blocks and can refuse a chosen allocation or any block above a
 * size, so every failure path can be reached.
 */
#ifndef HTTPC_WIRE_SUPPORT_H
#define HTTPC_WIRE_SUPPORT_H

#include <cstring>
#include <string>

#include "xutest.h"
#include "xum.h"

namespace wiretest {

/* A pool that forwards to a real one, counting what is live. */
struct CountingPool {
    XU_POOL_S pool{};    /* first: the handle callers get */
    XUPoolh real = nullptr;
    int allocs = 0;      /* allocation calls so far */
    int failAt = -1;     /* the allocation call (0-based) that fails; -1 none */
    uint64_t maxBlock = 0; /* blocks above this fail; 0 no limit */
    int live = 0;        /* blocks handed out and not freed */

    static XUMemPtr alloc(XUPoolh p, XUMemSize size, XUFlags flags)
    {
        auto *self = reinterpret_cast<CountingPool *>(p);
        int call = self->allocs++;
        if (call == self->failAt || (self->maxBlock != 0 && size > self->maxBlock))
            return nullptr;
        XUMemPtr block = self->real->memAlloc(self->real, size, flags);
        if (block != nullptr)
            ++self->live;
        return block;
    }
    static XUStatus release(XUPoolh p, XUMemPtr block)
    {
        auto *self = reinterpret_cast<CountingPool *>(p);
        if (block != nullptr)
            --self->live;
        return self->real->memFree(self->real, block);
    }

    explicit CountingPool(XUPoolh backing) : real(backing)
    {
        pool.oven = XU_GENERIC_TAG;
        pool.memAlloc = alloc;
        pool.memFree = release;
    }
    XUPoolh handle() { return &pool; }
    /* Fail the n-th allocation from now on (0 = the next one). */
    void failIn(int n) { failAt = allocs + n; }
};

class WireTest : public xutest::PoolTest {
protected:
    WireTest() : PoolTest("wire test") {}
};

inline std::u16string text(const XUChar *p, size_t units) { return std::u16string(p, units); }

} // namespace wiretest

#endif

/*
 * mem.cc - memory pools.
 *
 * Every block carries a small header naming its pool, so a block can be freed
 * or resized by its address alone (xuMemFree, xuMemRealloc). Pools are
 * thread-safe; destroying or resetting a pool frees every block in it.
 * Scratch pools are lent out and reset when handed back.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kernel.h"
#include "xum.h"

namespace xuk {

namespace {

struct Pool;

struct alignas(16) Block {
    Pool *pool;
    Block *prev;
    Block *next;
    size_t size;
};
static_assert(sizeof(Block) % 16 == 0, "payload stays 16-byte aligned");

constexpr uint32_t kBlockTag = 0x626c6b78; /* checked through the pool pointer */

struct Pool {
    XU_POOL_S pub; /* first: the handle is the pool */
    Kernel *kernel;
    std::mutex lock;
    Block head; /* circular list of blocks */
    size_t blocks = 0;
    size_t bytes = 0;
    size_t limit = 0; /* bytes the pool may hold; 0: no limit (a test host's setting) */
    std::string name;
    bool kernelOwned = false;
    bool scratch = false; /* made by xuScratchPoolGet; guarded by MemState::lock */
    bool lent = false;    /* a scratch pool out with a borrower */
    uint32_t tag = kBlockTag;
};

inline Pool *P(XUPoolh h) { return reinterpret_cast<Pool *>(h); }
inline Block *blockOf(XUMemPtr p) { return static_cast<Block *>(p) - 1; }
inline bool zeroFlag(XUFlags f) { return (static_cast<uint32_t>(f) & (0x80000000u | 1u)) != 0; }

} // namespace

struct MemState {
    std::mutex lock;
    std::set<Pool *> pools;
    std::vector<XUPoolh> scratch; /* idle scratch pools */
};

namespace {

void link(Pool *p, Block *b)
{
    b->pool = p;
    b->next = p->head.next;
    b->prev = &p->head;
    p->head.next->prev = b;
    p->head.next = b;
    ++p->blocks;
    p->bytes += b->size;
}

void unlink(Pool *p, Block *b)
{
    b->prev->next = b->next;
    b->next->prev = b->prev;
    --p->blocks;
    p->bytes -= b->size;
    b->pool = nullptr;
}

void freeAll(Pool *p)
{
    Block *b = p->head.next;
    while (b != &p->head) {
        Block *next = b->next;
        std::free(b);
        b = next;
    }
    p->head.next = p->head.prev = &p->head;
    p->blocks = 0;
    p->bytes = 0;
}

XUMemPtr poolAlloc(XUPoolh h, XUMemSize size, XUFlags flags)
{
    Pool *p = P(h);
    if (size > (SIZE_MAX >> 1))
        return nullptr;
    auto *b = static_cast<Block *>(zeroFlag(flags) ? std::calloc(1, sizeof(Block) + size)
                                                   : std::malloc(sizeof(Block) + size));
    if (b == nullptr)
        return nullptr;
    b->size = size;
    std::lock_guard<std::mutex> g(p->lock);
    if (p->limit != 0 && p->bytes + size > p->limit) {
        std::free(b);
        return nullptr;
    }
    link(p, b);
    return b + 1;
}

XUStatus poolFree(XUPoolh h, XUMemPtr block)
{
    if (block == nullptr)
        return XU_OK;
    Pool *p = P(h);
    Block *b = blockOf(block);
    std::lock_guard<std::mutex> g(p->lock);
    if (b->pool != p)
        return XU_ARGERROR; /* not a block of this pool */
    unlink(p, b);
    std::free(b);
    return XU_OK;
}

XUMemPtr poolRealloc(XUPoolh h, XUMemPtr block, XUMemSize size, XUFlags flags)
{
    if (block == nullptr)
        return poolAlloc(h, size, flags);
    Pool *p = P(h);
    if (size > (SIZE_MAX >> 1))
        return nullptr;
    std::lock_guard<std::mutex> g(p->lock);
    Block *b = blockOf(block);
    if (b->pool != p)
        return nullptr;
    size_t old = b->size;
    if (p->limit != 0 && size > old && p->bytes + (size - old) > p->limit)
        return nullptr;
    unlink(p, b);
    auto *nb = static_cast<Block *>(std::realloc(b, sizeof(Block) + size));
    if (nb == nullptr) {
        b->size = old;
        link(p, b); /* the old block stays valid */
        return nullptr;
    }
    nb->size = size;
    link(p, nb);
    if (zeroFlag(flags) && size > old)
        std::memset(reinterpret_cast<char *>(nb + 1) + old, 0, size - old);
    return nb + 1;
}

XUStatus poolGetInfo(XUPoolh h, XU_POOL_INFO_S *info)
{
    if (info == nullptr)
        return XU_ARGERROR;
    Pool *p = P(h);
    std::lock_guard<std::mutex> g(p->lock);
    info->totalSize = p->bytes + p->blocks * sizeof(Block);
    info->bytesFree = 0;
    info->containers = p->blocks;
    return XU_OK;
}

XUStatus poolReset(XUPoolh h)
{
    Pool *p = P(h);
    std::lock_guard<std::mutex> g(p->lock);
    freeAll(p);
    return XU_OK;
}

const char *poolName(XUPoolh h) { return P(h)->pub.name; }

XUStatus poolSetGrowth(XUPoolh, XUMemSize) { return XU_OK; /* blocks come from malloc */ }

XUStatus poolDestroy(XUPoolh h)
{
    Pool *p = P(h);
    MemState *ms = p->kernel->mem;
    {
        std::lock_guard<std::mutex> g(ms->lock);
        ms->pools.erase(p);
        /* an idle scratch pool destroyed through a stale handle must not be lent again */
        std::erase(ms->scratch, h);
    }
    freeAll(p);
    p->tag = 0;
    delete p;
    return XU_OK;
}

XUPoolh kernelPoolCreate(XUHndlp h, const XUPoolCreateParms *, XUJnlh, const char *name)
{
    return memCreatePool(*K(h), name, false);
}

Pool *ownerOf(XUMemPtr block)
{
    Pool *p = blockOf(block)->pool;
    return (p != nullptr && p->tag == kBlockTag) ? p : nullptr;
}

XUStatus memFreeByAddress(XUMemPtr block)
{
    if (block == nullptr)
        return XU_OK;
    Pool *p = ownerOf(block);
    if (p == nullptr)
        return XU_ARGERROR;
    return poolFree(&p->pub, block);
}

XUMemPtr memReallocByAddress(XUMemPtr block, XUMemSize size, XUFlags flags)
{
    if (block == nullptr)
        return nullptr; /* no pool to take it from */
    Pool *p = ownerOf(block);
    if (p == nullptr)
        return nullptr;
    return poolRealloc(&p->pub, block, size, flags);
}

XUPoolh scratchGet(XUHndlp h)
{
    Kernel &k = *K(h);
    {
        std::lock_guard<std::mutex> g(k.mem->lock);
        if (!k.mem->scratch.empty()) {
            XUPoolh p = k.mem->scratch.back();
            k.mem->scratch.pop_back();
            P(p)->lent = true;
            return p;
        }
    }
    XUPoolh p = memCreatePool(k, "scratch pool", true);
    if (p != nullptr) {
        std::lock_guard<std::mutex> g(k.mem->lock);
        P(p)->scratch = true;
        P(p)->lent = true;
    }
    return p;
}

/* Only a lent scratch pool comes back: a put of any other pool (the global
 * pool, a caller's own, or a scratch pool already handed back) would reset
 * memory in use or lend one pool to two borrowers. */
void scratchPut(XUHndlp h, XUPoolh pool)
{
    if (pool == nullptr)
        return;
    Kernel &k = *K(h);
    Pool *p = P(pool);
    {
        std::lock_guard<std::mutex> g(k.mem->lock);
        if (k.mem->pools.count(p) == 0 || !p->scratch || !p->lent)
            return;
        p->lent = false;
    }
    poolReset(pool);
    {
        std::lock_guard<std::mutex> g(k.mem->lock);
        try {
            k.mem->scratch.push_back(pool);
            return;
        } catch (const std::bad_alloc &) {
        }
    }
    poolDestroy(pool); /* no room to keep it idle */
}

} // namespace

XUPoolh memCreatePool(Kernel &k, const char *name, bool kernelOwned)
{
    auto *p = new (std::nothrow) Pool();
    if (p == nullptr)
        return nullptr;
    p->kernel = &k;
    p->head.next = p->head.prev = &p->head;
    p->kernelOwned = kernelOwned;
    try {
        if (name != nullptr)
            p->name = name;
    } catch (const std::bad_alloc &) {
        delete p;
        return nullptr;
    }
    XU_POOL_S &pub = p->pub;
    std::memset(&pub, 0, sizeof pub);
    pub.oven = XU_GENERIC_TAG;
    pub.name = name != nullptr ? p->name.c_str() : nullptr;
    pub.poolDestroy = poolDestroy;
    pub.memAlloc = poolAlloc;
    pub.memFree = poolFree;
    pub.memRealloc = poolRealloc;
    pub.poolGetInfo = poolGetInfo;
    pub.poolReset = poolReset;
    pub.poolName = poolName;
    pub.poolSetGrowth = poolSetGrowth;
    std::lock_guard<std::mutex> g(k.mem->lock);
    try {
        k.mem->pools.insert(p);
    } catch (const std::bad_alloc &) {
        delete p;
        return nullptr;
    }
    return &pub;
}

XUStatus memPoolSetLimit(XUPoolh h, size_t bytes)
{
    if (h == nullptr)
        return XU_ARGERROR;
    Pool *p = P(h);
    std::lock_guard<std::mutex> g(p->lock);
    p->limit = bytes;
    return XU_OK;
}

size_t memLivePools(Kernel &k)
{
    std::lock_guard<std::mutex> g(k.mem->lock);
    size_t n = 0;
    for (Pool *p : k.mem->pools)
        n += (p->kernelOwned && !p->lent) ? 0 : 1; /* a lent scratch pool is live until put back */
    return n;
}

size_t memLiveBlocks(Kernel &k)
{
    std::lock_guard<std::mutex> g(k.mem->lock);
    size_t n = 0;
    for (Pool *p : k.mem->pools) {
        if (p->kernelOwned)
            continue;
        std::lock_guard<std::mutex> pg(p->lock);
        n += p->blocks;
    }
    return n;
}

void memInit(Kernel &k)
{
    k.mem = new MemState();
    k.table.xuPoolCreate = kernelPoolCreate;
    k.table.xuMemFree = memFreeByAddress;
    k.table.xuMemRealloc = memReallocByAddress;
    k.table.xuScratchPoolGet = scratchGet;
    k.table.xuScratchPoolPut = scratchPut;
    k.table.globalPool = memCreatePool(k, "global pool", true);
}

void memFini(Kernel &k)
{
    std::vector<Pool *> left;
    {
        std::lock_guard<std::mutex> g(k.mem->lock);
        left.assign(k.mem->pools.begin(), k.mem->pools.end());
        k.mem->scratch.clear();
    }
    for (Pool *p : left)
        poolDestroy(&p->pub);
    delete k.mem;
    k.mem = nullptr;
}

} // namespace xuk

/*
 * mem.cc - memory pools.
 *
 * Every block carries a 16-byte header naming its pool, so a block can be
 * freed or resized by its address alone (xuMemFree, xuMemRealloc). Small
 * blocks are cut from chunks the pool owns and kept on per-size free lists
 * of that pool for reuse; a block above the largest size class is a malloc
 * block of its own on the pool's list of large blocks. Each pool has its own
 * short lock, so threads that use different pools never meet. Destroying or
 * resetting a pool frees its chunks and large blocks, and with them every
 * block. Scratch pools are lent out and reset when handed back.
 *
 * In builds with AddressSanitizer the payload of a free block and the room
 * after each block's end are poisoned, so use after free and overruns are
 * still reported.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel.h"
#include "xum.h"

#if defined(__SANITIZE_ADDRESS__)
#define XUK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XUK_ASAN 1
#endif
#endif
#ifdef XUK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace xuk {

namespace {

struct Pool;

/* The header before every payload. info holds size << 8 | size class while
 * the block is in use; a free small block has no pool and info links the
 * next free block of its class. */
struct alignas(16) Block {
    Pool *pool;
    uint64_t info;
};
static_assert(sizeof(Block) == 16, "payload stays 16-byte aligned");

/* What a large block has in front of its Block: the links of the pool's
 * list of large blocks. */
struct alignas(16) Large {
    Large *prev;
    Large *next;
};
static_assert(sizeof(Large) == 16, "the Block after it stays aligned");

/* A piece of memory small blocks are cut from; the cutting starts after it. */
struct alignas(16) Chunk {
    Chunk *next;
    size_t size;
};

constexpr uint32_t kBlockTag = 0x626c6b78; /* checked through the pool pointer */

/* Size classes: 16-byte steps to 256, 64-byte steps to 1 KiB, 256-byte
 * steps to 4 KiB. */
constexpr size_t kClasses = 40;
constexpr unsigned kLargeClass = 0xff;
constexpr size_t kLargestSmall = 4096;
constexpr uint64_t kMaxSize = uint64_t{1} << 48; /* more than any address space holds */
constexpr size_t kFirstChunk = 4096;
constexpr size_t kLargestChunk = 256 * 1024;

#ifdef XUK_ASAN
constexpr size_t kRedzone = 16; /* poisoned room after each small payload */
#else
constexpr size_t kRedzone = 0;
#endif

/* The smallest class of at least n bytes. */
constexpr unsigned classFor(size_t n)
{
    if (n <= 256)
        return n == 0 ? 0 : static_cast<unsigned>((n + 15) / 16 - 1);
    if (n <= 1024)
        return 16 + static_cast<unsigned>((n - 256 + 63) / 64 - 1);
    if (n <= kLargestSmall)
        return 28 + static_cast<unsigned>((n - 1024 + 255) / 256 - 1);
    return kLargeClass;
}

constexpr size_t classSize(unsigned c)
{
    if (c < 16)
        return (c + 1) * 16;
    if (c < 28)
        return 256 + (c - 15) * 64;
    return 1024 + (c - 27) * 256;
}

/* The class of a payload of size bytes. */
constexpr unsigned classOf(size_t size) { return classFor(size + kRedzone); }
static_assert(classFor(kLargestSmall) == kClasses - 1, "the classes end at 4 KiB");
static_assert(classSize(kClasses - 1) == kLargestSmall, "the largest class is 4 KiB");
static_assert(classFor(1) == 0 && classFor(257) == 16 && classSize(16) == 320 &&
                  classFor(1025) == 28 && classSize(28) == 1280,
              "class steps");

void poison(const void *p, size_t n)
{
#ifdef XUK_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void unpoison(const void *p, size_t n)
{
#ifdef XUK_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

/* A lock held for a few pointer moves: a waiter spins briefly, then gives
 * its time slice away. */
class ShortLock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire)) {
            for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
                if (spins < 64)
                    __builtin_ia32_pause();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

struct Pool {
    XU_POOL_S pub; /* first: the handle is the pool */
    Kernel *kernel;
    ShortLock lock;
    Block *freeBlocks[kClasses] = {};
    char *cut = nullptr;     /* the unused end of the newest chunk */
    char *cutEnd = nullptr;
    Chunk *chunks = nullptr;
    size_t nextChunk = kFirstChunk;
    Large large;             /* circular list of large blocks */
    size_t blocks = 0;
    size_t bytes = 0;        /* as asked for */
    size_t limit = 0;        /* bytes the pool may hold; 0: no limit (a test host's setting) */
    std::string name;
    bool kernelOwned = false;
    bool scratch = false; /* made by xuScratchPoolGet; guarded by MemState::lock */
    bool lent = false;    /* a scratch pool out with a borrower */
    uint32_t tag = kBlockTag;
};

inline Pool *P(XUPoolh h) { return reinterpret_cast<Pool *>(h); }
inline Block *blockOf(XUMemPtr p) { return static_cast<Block *>(p) - 1; }
inline Large *largeOf(Block *b) { return reinterpret_cast<Large *>(b) - 1; }
inline bool zeroFlag(XUFlags f) { return (static_cast<uint32_t>(f) & (0x80000000u | 1u)) != 0; }
inline size_t sizeOf(const Block *b) { return static_cast<size_t>(b->info >> 8); }
inline unsigned classOfBlock(const Block *b) { return static_cast<unsigned>(b->info & 0xff); }
inline uint64_t infoOf(size_t size, unsigned c) { return (static_cast<uint64_t>(size) << 8) | c; }

} // namespace

struct MemState {
    std::mutex lock;
    std::set<Pool *> pools;
    std::vector<XUPoolh> scratch; /* idle scratch pools */
};

namespace {

/* ------------------------------------------------------ under the lock */

bool overLimit(const Pool *p, size_t more) { return p->limit != 0 && p->bytes + more > p->limit; }

void counted(Pool *p, Block *b, size_t size, unsigned c)
{
    b->pool = p;
    b->info = infoOf(size, c);
    ++p->blocks;
    p->bytes += size;
}

void uncounted(Pool *p, Block *b)
{
    --p->blocks;
    p->bytes -= sizeOf(b);
}

void putSmall(Pool *p, Block *b, unsigned c)
{
    b->pool = nullptr;
    b->info = reinterpret_cast<uint64_t>(p->freeBlocks[c]);
    p->freeBlocks[c] = b;
    poison(b + 1, classSize(c));
}

/* Cuts what is left of the newest chunk into free blocks, largest first. */
void keepRest(Pool *p)
{
    while (static_cast<size_t>(p->cutEnd - p->cut) >= sizeof(Block) + classSize(0)) {
        size_t room = static_cast<size_t>(p->cutEnd - p->cut) - sizeof(Block);
        unsigned c = classFor(room < kLargestSmall ? room : kLargestSmall);
        if (classSize(c) > room)
            --c;
        auto *b = reinterpret_cast<Block *>(p->cut);
        p->cut += sizeof(Block) + classSize(c);
        unpoison(b, sizeof(Block));
        putSmall(p, b, c);
    }
}

/* A small block of class c from its free list or cut from a chunk; NULL
 * when no chunk can be had. */
Block *takeSmall(Pool *p, unsigned c)
{
    if (Block *b = p->freeBlocks[c]) {
        p->freeBlocks[c] = reinterpret_cast<Block *>(b->info);
        return b;
    }
    const size_t need = sizeof(Block) + classSize(c);
    if (static_cast<size_t>(p->cutEnd - p->cut) < need) {
        size_t size = p->nextChunk > sizeof(Chunk) + need ? p->nextChunk : sizeof(Chunk) + need;
        auto *chunk = static_cast<Chunk *>(std::malloc(size));
        if (chunk == nullptr)
            return nullptr;
        keepRest(p);
        if (p->nextChunk < kLargestChunk)
            p->nextChunk *= 2;
        chunk->next = p->chunks;
        chunk->size = size;
        p->chunks = chunk;
        p->cut = reinterpret_cast<char *>(chunk + 1);
        p->cutEnd = reinterpret_cast<char *>(chunk) + size;
        poison(p->cut, static_cast<size_t>(p->cutEnd - p->cut));
    }
    auto *b = reinterpret_cast<Block *>(p->cut);
    p->cut += need;
    unpoison(b, sizeof(Block));
    return b;
}

/* The payload of a small block in use: its size readable, the rest of its
 * class poisoned. */
void shape(Block *b, size_t size, unsigned c)
{
    unpoison(b + 1, size);
    poison(reinterpret_cast<char *>(b + 1) + size, classSize(c) - size);
}

void linkLarge(Pool *p, Large *l)
{
    l->next = p->large.next;
    l->prev = &p->large;
    p->large.next->prev = l;
    p->large.next = l;
}

void unlinkLarge(Large *l)
{
    l->prev->next = l->next;
    l->next->prev = l->prev;
}

/* Every block goes with the chunks and large blocks. */
void freeAll(Pool *p)
{
    for (Large *l = p->large.next; l != &p->large;) {
        Large *next = l->next;
        std::free(l);
        l = next;
    }
    p->large.next = p->large.prev = &p->large;
    for (Chunk *c = p->chunks; c != nullptr;) {
        Chunk *next = c->next;
        unpoison(c, c->size);
        std::free(c);
        c = next;
    }
    p->chunks = nullptr;
    p->cut = p->cutEnd = nullptr;
    p->nextChunk = kFirstChunk;
    std::memset(p->freeBlocks, 0, sizeof p->freeBlocks);
    p->blocks = 0;
    p->bytes = 0;
}

/* ------------------------------------------------------------- blocks */

/* A block of the size, counted; limited says whether the pool's limit
 * applies (a move inside memRealloc checked it already). */
XUMemPtr take(Pool *p, size_t size, bool zero, bool limited)
{
    unsigned c = classOf(size);
    if (c != kLargeClass) {
        Block *b = nullptr;
        {
            std::lock_guard<ShortLock> g(p->lock);
            if (limited && overLimit(p, size))
                return nullptr;
            b = takeSmall(p, c);
            if (b == nullptr)
                return nullptr;
            counted(p, b, size, c);
            shape(b, size, c);
        }
        if (zero)
            std::memset(b + 1, 0, size);
        return b + 1;
    }
    const size_t total = sizeof(Large) + sizeof(Block) + size;
    auto *l = static_cast<Large *>(zero ? std::calloc(1, total) : std::malloc(total));
    if (l == nullptr)
        return nullptr;
    auto *b = reinterpret_cast<Block *>(l + 1);
    std::lock_guard<ShortLock> g(p->lock);
    if (limited && overLimit(p, size)) {
        std::free(l);
        return nullptr;
    }
    linkLarge(p, l);
    counted(p, b, size, kLargeClass);
    return b + 1;
}

XUMemPtr poolAlloc(XUPoolh h, XUMemSize size, XUFlags flags)
{
    if (size >= kMaxSize)
        return nullptr;
    return take(P(h), static_cast<size_t>(size), zeroFlag(flags), true);
}

XUStatus poolFree(XUPoolh h, XUMemPtr block)
{
    if (block == nullptr)
        return XU_OK;
    Pool *p = P(h);
    Block *b = blockOf(block);
    Large *large = nullptr;
    {
        std::lock_guard<ShortLock> g(p->lock);
        if (b->pool != p)
            return XU_ARGERROR; /* not a block of this pool, or freed already */
        uncounted(p, b);
        unsigned c = classOfBlock(b);
        if (c != kLargeClass) {
            putSmall(p, b, c);
            return XU_OK;
        }
        b->pool = nullptr;
        large = largeOf(b);
        unlinkLarge(large);
    }
    std::free(large);
    return XU_OK;
}

/* Resizes in place when the block's class or its malloc block allows, else
 * moves it. The limit counts only the growth, as for a block resized in
 * place. */
XUMemPtr poolRealloc(XUPoolh h, XUMemPtr block, XUMemSize size, XUFlags flags)
{
    if (block == nullptr)
        return poolAlloc(h, size, flags);
    if (size >= kMaxSize)
        return nullptr;
    Pool *p = P(h);
    Block *b = blockOf(block);
    const size_t want = static_cast<size_t>(size);
    const unsigned c = classOf(want);
    size_t old = 0;
    unsigned oldClass = 0;
    {
        std::lock_guard<ShortLock> g(p->lock);
        if (b->pool != p)
            return nullptr;
        old = sizeOf(b);
        oldClass = classOfBlock(b);
        if (want > old && overLimit(p, want - old))
            return nullptr;
        if (c == oldClass && c != kLargeClass) {
            p->bytes = p->bytes - old + want;
            b->info = infoOf(want, c);
            shape(b, want, c);
            if (zeroFlag(flags) && want > old)
                std::memset(static_cast<char *>(block) + old, 0, want - old);
            return block;
        }
        if (c == kLargeClass && oldClass == kLargeClass) {
            uncounted(p, b);
            unlinkLarge(largeOf(b));
        }
    }
    if (c == kLargeClass && oldClass == kLargeClass) {
        Large *l = largeOf(b);
        auto *nl = static_cast<Large *>(
            std::realloc(l, sizeof(Large) + sizeof(Block) + want));
        std::lock_guard<ShortLock> g(p->lock);
        Large *kept = nl != nullptr ? nl : l; /* a failed realloc leaves the old block */
        Block *kb = reinterpret_cast<Block *>(kept + 1);
        linkLarge(p, kept);
        counted(p, kb, nl != nullptr ? want : old, kLargeClass);
        if (nl == nullptr)
            return nullptr;
        if (zeroFlag(flags) && want > old)
            std::memset(reinterpret_cast<char *>(kb + 1) + old, 0, want - old);
        return kb + 1;
    }
    void *moved = take(p, want, false, false);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, old < want ? old : want);
    if (zeroFlag(flags) && want > old)
        std::memset(static_cast<char *>(moved) + old, 0, want - old);
    poolFree(h, block);
    return moved;
}

XUStatus poolGetInfo(XUPoolh h, XU_POOL_INFO_S *info)
{
    if (info == nullptr)
        return XU_ARGERROR;
    Pool *p = P(h);
    std::lock_guard<ShortLock> g(p->lock);
    info->totalSize = p->bytes + p->blocks * sizeof(Block);
    info->bytesFree = 0;
    info->containers = p->blocks;
    return XU_OK;
}

XUStatus poolReset(XUPoolh h)
{
    Pool *p = P(h);
    std::lock_guard<ShortLock> g(p->lock);
    freeAll(p);
    return XU_OK;
}

const char *poolName(XUPoolh h) { return P(h)->pub.name; }

XUStatus poolSetGrowth(XUPoolh, XUMemSize) { return XU_OK; /* chunks grow on their own */ }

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
    p->large.next = p->large.prev = &p->large;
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
    std::lock_guard<ShortLock> g(p->lock);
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
        std::lock_guard<ShortLock> pg(p->lock);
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

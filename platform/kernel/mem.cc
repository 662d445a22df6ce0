/*
 * mem.cc - memory pools.
 *
 * Every block carries a 16-byte header naming its pool, so a block can be
 * freed or resized by its address alone (xuMemFree, xuMemRealloc). Small
 * blocks are cut from chunks the pool owns and kept on per-size free lists
 * of that pool for reuse; a block above the largest size class is a malloc
 * block of its own on the pool's list of large blocks. The thread that made
 * a pool uses its small blocks without a lock; other threads take the pool's
 * own short lock (see Pool). Destroying or resetting a pool frees its
 * chunks and large blocks, and with them every block. Scratch pools are
 * lent out and reset when handed back.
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

/* Where small blocks come from: chunks cut into blocks, and the free
 * blocks of each size class. */
struct Heap {
    Block *freeBlocks[kClasses] = {};
    char *cut = nullptr; /* the unused end of the newest chunk */
    char *cutEnd = nullptr;
    Chunk *chunks = nullptr;
    size_t nextChunk = kFirstChunk;
};

/* Live blocks and the bytes asked for them. Each set is changed by one
 * side at a time and read by anyone. */
struct Counts {
    std::atomic<size_t> blocks{0};
    std::atomic<size_t> bytes{0};

    /* For a single writer (the owner, or a holder of the lock). */
    void add(size_t size)
    {
        blocks.store(blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        bytes.store(bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    }
    void sub(size_t size)
    {
        blocks.store(blocks.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        bytes.store(bytes.load(std::memory_order_relaxed) - size, std::memory_order_relaxed);
    }
    void resize(size_t old, size_t size)
    {
        bytes.store(bytes.load(std::memory_order_relaxed) - old + size, std::memory_order_relaxed);
    }
    void clear()
    {
        blocks.store(0, std::memory_order_relaxed);
        bytes.store(0, std::memory_order_relaxed);
    }
};

/* A thread's mark: the address of its own copy. */
__attribute__((tls_model("initial-exec"))) thread_local char tThreadMark;

/*
 * The thread that made a pool is its owner: its small blocks come from and
 * go back to the owner's heap without the lock. Every other thread takes
 * the lock and the shared heap; a block of the owner's heap freed by
 * another thread goes on the returned list, which the owner takes back
 * when a free list runs dry. Large blocks are always under the lock.
 */
struct Pool {
    XU_POOL_S pub; /* first: the handle is the pool */
    Kernel *kernel;
    const void *owner;           /* the owner's thread mark */
    Heap own;                    /* the owner's alone */
    Counts ownCounts;            /* written by the owner */
    std::atomic<Block *> returned{nullptr}; /* linked through info */
    Counts returnedCounts;       /* added to by the others, with locked adds */
    ShortLock lock;              /* guards what follows */
    Heap shared;
    Large large;                 /* circular list of large blocks */
    Counts sharedCounts;
    std::atomic<size_t> limit{0}; /* bytes the pool may hold; 0: no limit (a test host's setting) */
    std::string name;
    bool kernelOwned = false;
    bool scratch = false; /* made by xuScratchPoolGet; guarded by MemState::lock */
    bool lent = false;    /* a scratch pool out with a borrower */
    uint32_t tag = kBlockTag;
};

/* Class bits of a block's info: a block of the shared heap, a large one. */
constexpr unsigned kSharedBit = 0x40;

inline Pool *P(XUPoolh h) { return reinterpret_cast<Pool *>(h); }
inline Block *blockOf(XUMemPtr p) { return static_cast<Block *>(p) - 1; }
inline Large *largeOf(Block *b) { return reinterpret_cast<Large *>(b) - 1; }
inline bool zeroFlag(XUFlags f) { return (static_cast<uint32_t>(f) & (0x80000000u | 1u)) != 0; }
inline size_t sizeOf(const Block *b) { return static_cast<size_t>(b->info >> 8); }
inline unsigned bitsOf(const Block *b) { return static_cast<unsigned>(b->info & 0xff); }
inline uint64_t infoOf(size_t size, unsigned bits) { return (static_cast<uint64_t>(size) << 8) | bits; }
inline bool isOwner(const Pool *p) { return p->owner == &tThreadMark; }
inline bool isLarge(unsigned bits) { return bits == kLargeClass; }
inline bool isOwn(unsigned bits) { return bits < kClasses; }

} // namespace

struct MemState {
    std::mutex lock;
    std::set<Pool *> pools;
    std::vector<XUPoolh> scratch; /* idle scratch pools */
};

namespace {

/* ------------------------------------------------------------- counts */

size_t liveBlocks(const Pool *p)
{
    return p->ownCounts.blocks.load(std::memory_order_relaxed) +
           p->sharedCounts.blocks.load(std::memory_order_relaxed) -
           p->returnedCounts.blocks.load(std::memory_order_relaxed);
}

size_t liveBytes(const Pool *p)
{
    return p->ownCounts.bytes.load(std::memory_order_relaxed) +
           p->sharedCounts.bytes.load(std::memory_order_relaxed) -
           p->returnedCounts.bytes.load(std::memory_order_relaxed);
}

bool overLimit(const Pool *p, size_t more)
{
    size_t limit = p->limit.load(std::memory_order_relaxed);
    return limit != 0 && liveBytes(p) + more > limit;
}

/* --------------------------------------------------------------- heaps */

void putSmall(Heap &heap, Block *b, unsigned c)
{
    b->pool = nullptr;
    b->info = reinterpret_cast<uint64_t>(heap.freeBlocks[c]);
    heap.freeBlocks[c] = b;
    poison(b + 1, classSize(c));
}

/* Cuts what is left of the newest chunk into free blocks, largest first. */
void keepRest(Heap &heap)
{
    while (static_cast<size_t>(heap.cutEnd - heap.cut) >= sizeof(Block) + classSize(0)) {
        size_t room = static_cast<size_t>(heap.cutEnd - heap.cut) - sizeof(Block);
        unsigned c = classFor(room < kLargestSmall ? room : kLargestSmall);
        if (classSize(c) > room)
            --c;
        auto *b = reinterpret_cast<Block *>(heap.cut);
        heap.cut += sizeof(Block) + classSize(c);
        unpoison(b, sizeof(Block));
        putSmall(heap, b, c);
    }
}

/* A block of class c cut from the heap's newest chunk, or from a new one;
 * NULL when no chunk can be had. */
Block *cutSmall(Heap &heap, unsigned c)
{
    const size_t need = sizeof(Block) + classSize(c);
    if (static_cast<size_t>(heap.cutEnd - heap.cut) < need) {
        size_t size = heap.nextChunk > sizeof(Chunk) + need ? heap.nextChunk : sizeof(Chunk) + need;
        auto *chunk = static_cast<Chunk *>(std::malloc(size));
        if (chunk == nullptr)
            return nullptr;
        keepRest(heap);
        if (heap.nextChunk < kLargestChunk)
            heap.nextChunk *= 2;
        chunk->next = heap.chunks;
        chunk->size = size;
        heap.chunks = chunk;
        heap.cut = reinterpret_cast<char *>(chunk + 1);
        heap.cutEnd = reinterpret_cast<char *>(chunk) + size;
        poison(heap.cut, static_cast<size_t>(heap.cutEnd - heap.cut));
    }
    auto *b = reinterpret_cast<Block *>(heap.cut);
    heap.cut += need;
    unpoison(b, sizeof(Block));
    return b;
}

Block *popSmall(Heap &heap, unsigned c)
{
    Block *b = heap.freeBlocks[c];
    if (b != nullptr) {
        heap.freeBlocks[c] = reinterpret_cast<Block *>(b->info);
        /* Freed blocks lie anywhere: the next one's link is fetched ahead. */
        __builtin_prefetch(heap.freeBlocks[c]);
    }
    return b;
}

/* The owner takes back what other threads freed. A returned block keeps
 * its class in the first word of its payload. */
void takeBackReturned(Pool *p)
{
    Block *b = p->returned.exchange(nullptr, std::memory_order_acquire);
    while (b != nullptr) {
        auto *next = reinterpret_cast<Block *>(b->info);
        unpoison(b + 1, sizeof(uint64_t));
        unsigned c = static_cast<unsigned>(*reinterpret_cast<uint64_t *>(b + 1));
        putSmall(p->own, b, c);
        b = next;
    }
}

/* A block of the owner's heap freed by another thread. */
void giveBack(Pool *p, Block *b, unsigned c)
{
    size_t size = sizeOf(b);
    b->pool = nullptr;
    unpoison(b + 1, sizeof(uint64_t));
    *reinterpret_cast<uint64_t *>(b + 1) = c;
    poison(reinterpret_cast<char *>(b + 1) + sizeof(uint64_t), classSize(c) - sizeof(uint64_t));
    Block *head = p->returned.load(std::memory_order_relaxed);
    do {
        b->info = reinterpret_cast<uint64_t>(head);
    } while (!p->returned.compare_exchange_weak(head, b, std::memory_order_release,
                                                std::memory_order_relaxed));
    p->returnedCounts.blocks.fetch_add(1, std::memory_order_relaxed);
    p->returnedCounts.bytes.fetch_add(size, std::memory_order_relaxed);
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

void freeHeap(Heap &heap)
{
    for (Chunk *c = heap.chunks; c != nullptr;) {
        Chunk *next = c->next;
        unpoison(c, c->size);
        std::free(c);
        c = next;
    }
    heap = Heap{};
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
    p->returned.store(nullptr, std::memory_order_relaxed); /* blocks of the owner's chunks */
    freeHeap(p->own);
    freeHeap(p->shared);
    p->ownCounts.clear();
    p->sharedCounts.clear();
    p->returnedCounts.clear();
}

/* ------------------------------------------------------------- blocks */

/* A block of the size, counted; limited says whether the pool's limit
 * applies (a move inside memRealloc checked it already). */
XUMemPtr take(Pool *p, size_t size, bool zero, bool limited)
{
    unsigned c = classOf(size);
    if (c != kLargeClass) {
        Block *b = nullptr;
        if (isOwner(p)) {
            if (limited && overLimit(p, size))
                return nullptr;
            b = popSmall(p->own, c);
            if (b == nullptr && p->returned.load(std::memory_order_relaxed) != nullptr) {
                takeBackReturned(p);
                b = popSmall(p->own, c);
            }
            if (b == nullptr && (b = cutSmall(p->own, c)) == nullptr)
                return nullptr;
            b->pool = p;
            b->info = infoOf(size, c);
            p->ownCounts.add(size);
            shape(b, size, c);
        } else {
            std::lock_guard<ShortLock> g(p->lock);
            if (limited && overLimit(p, size))
                return nullptr;
            b = popSmall(p->shared, c);
            if (b == nullptr && (b = cutSmall(p->shared, c)) == nullptr)
                return nullptr;
            b->pool = p;
            b->info = infoOf(size, c | kSharedBit);
            p->sharedCounts.add(size);
            shape(b, size, c);
        }
        if (zero)
            std::memset(b + 1, 0, size);
        return b + 1;
    }
    /* A block the limit refuses is never made: zeroing it first would cost
     * as much as the size asked for. The check under the lock below stays
     * for blocks taken meanwhile. */
    if (limited && p->limit.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<ShortLock> g(p->lock);
        if (overLimit(p, size))
            return nullptr;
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
    b->pool = p;
    b->info = infoOf(size, kLargeClass);
    p->sharedCounts.add(size);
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
    if (b->pool != p)
        return XU_ARGERROR; /* not a block of this pool, or freed already */
    unsigned bits = bitsOf(b);
    if (isOwn(bits)) {
        if (isOwner(p)) {
            p->ownCounts.sub(sizeOf(b));
            putSmall(p->own, b, bits);
        } else {
            giveBack(p, b, bits);
        }
        return XU_OK;
    }
    Large *large = nullptr;
    {
        std::lock_guard<ShortLock> g(p->lock);
        if (b->pool != p)
            return XU_ARGERROR;
        p->sharedCounts.sub(sizeOf(b));
        if (!isLarge(bits)) {
            putSmall(p->shared, b, bits & ~kSharedBit);
            return XU_OK;
        }
        b->pool = nullptr;
        large = largeOf(b);
        unlinkLarge(large);
    }
    std::free(large);
    return XU_OK;
}

/* A small block's new size within its class. */
XUMemPtr resizeInPlace(Counts &counts, Block *b, size_t old, size_t want, unsigned bits,
                       XUFlags flags)
{
    counts.resize(old, want);
    b->info = infoOf(want, bits);
    shape(b, want, bits & ~kSharedBit);
    if (zeroFlag(flags) && want > old)
        std::memset(reinterpret_cast<char *>(b + 1) + old, 0, want - old);
    return b + 1;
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
    if (b->pool != p)
        return nullptr;
    const size_t want = static_cast<size_t>(size);
    const size_t old = sizeOf(b);
    const unsigned bits = bitsOf(b);
    const unsigned c = classOf(want);
    if (want > old && overLimit(p, want - old))
        return nullptr;
    if (isOwn(bits) && c == bits && isOwner(p))
        return resizeInPlace(p->ownCounts, b, old, want, bits, flags);
    if (!isOwn(bits) && !isLarge(bits) && c == (bits & ~kSharedBit)) {
        std::lock_guard<ShortLock> g(p->lock);
        if (b->pool != p)
            return nullptr;
        return resizeInPlace(p->sharedCounts, b, old, want, bits, flags);
    }
    if (isLarge(bits) && c == kLargeClass) {
        Large *l = largeOf(b);
        {
            std::lock_guard<ShortLock> g(p->lock);
            if (b->pool != p)
                return nullptr;
            p->sharedCounts.sub(old);
            unlinkLarge(l);
        }
        auto *nl = static_cast<Large *>(std::realloc(l, sizeof(Large) + sizeof(Block) + want));
        std::lock_guard<ShortLock> g(p->lock);
        Large *kept = nl != nullptr ? nl : l; /* a failed realloc leaves the old block */
        auto *kb = reinterpret_cast<Block *>(kept + 1);
        linkLarge(p, kept);
        kb->info = infoOf(nl != nullptr ? want : old, kLargeClass);
        p->sharedCounts.add(nl != nullptr ? want : old);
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
    size_t blocks = liveBlocks(p);
    info->totalSize = liveBytes(p) + blocks * sizeof(Block);
    info->bytesFree = 0;
    info->containers = blocks;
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
    p->owner = &tThreadMark;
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
    P(h)->limit.store(bytes, std::memory_order_relaxed);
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
        n += liveBlocks(p);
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

/*
 * atomic.cc - locked 64-bit word operations and the lock-bit list.
 *
 * Every operation is a sequentially consistent read-modify-write, so each is
 * a full barrier as well as atomic.
 */
#include "gvmisc.h"

namespace {

constexpr uint64_t kLockBit = 1;

inline void *&linkOf(void *node, size_t offset)
{
    return *reinterpret_cast<void **>(static_cast<char *>(node) + offset);
}

} // namespace

extern "C" int gvAtomicCmpSwap(volatile int64_t *word, int64_t expected, int64_t replacement)
{
    return __atomic_compare_exchange_n(word, &expected, replacement, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST)
               ? 1
               : 0;
}

extern "C" int64_t gvAtomicAdd(volatile int64_t *counter, int64_t addend)
{
    /* Unsigned arithmetic: wrapping is defined, and the builtin already wraps. */
    return static_cast<int64_t>(__atomic_add_fetch(reinterpret_cast<volatile uint64_t *>(counter),
                                                   static_cast<uint64_t>(addend),
                                                   __ATOMIC_SEQ_CST));
}

extern "C" void gvAtomicAnd(volatile uint64_t *word, uint64_t mask)
{
    __atomic_and_fetch(word, mask, __ATOMIC_SEQ_CST);
}

extern "C" void gvAtomicOr(volatile uint64_t *word, uint64_t bits)
{
    __atomic_or_fetch(word, bits, __ATOMIC_SEQ_CST);
}

extern "C" void *gvAtomicPush(volatile uint64_t *head, void *node, size_t linkOffset)
{
    uint64_t newHead = reinterpret_cast<uintptr_t>(node);
    for (;;) {
        uint64_t first = __atomic_load_n(head, __ATOMIC_SEQ_CST) & ~kLockBit;
        linkOf(node, linkOffset) = reinterpret_cast<void *>(first);
        /* Expecting the lock bit clear makes a push wait out a pop in progress. */
        if (__atomic_compare_exchange_n(head, &first, newHead, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return reinterpret_cast<void *>(first);
    }
}

extern "C" void *gvAtomicPop(volatile uint64_t *head, size_t linkOffset)
{
    for (;;) {
        uint64_t first = __atomic_load_n(head, __ATOMIC_SEQ_CST) & ~kLockBit;
        if (first == 0)
            return nullptr;
        /* Setting the lock bit keeps every other pop (and push) off the head
         * until the link is stored back, so no node is taken twice. */
        if (!__atomic_compare_exchange_n(head, &first, first | kLockBit, false, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST))
            continue;
        void *node = reinterpret_cast<void *>(first);
        uint64_t next = reinterpret_cast<uintptr_t>(linkOf(node, linkOffset));
        /* The link has bit 0 clear: storing it releases the lock. */
        __atomic_store_n(head, next, __ATOMIC_SEQ_CST);
        return node;
    }
}

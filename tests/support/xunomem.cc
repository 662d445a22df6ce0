/* The replaced operator new of tests/support/xunomem.h: malloc and free
 * underneath, so the sanitizers still see every block. */
#include "xunomem.h"

#include <cstdlib>
#include <new>

namespace {

/* -1: allocations are not counted. */
thread_local long tAllowed = -1;
// Both counters are per thread, so a FailingNew on one thread leaves the allocations of the others
// alone.
thread_local long tAttempts = 0;

bool refuse()
{
    if (tAllowed < 0)
        return false;
    // The attempt is counted even when it is refused. With tAllowed at 2, the attempts numbered 0
    // and 1 pass; number 2 and all later ones are refused.
    return tAttempts++ >= tAllowed;
}

void *take(std::size_t size)
{
    if (refuse())
        return nullptr;
    // malloc(0) may return null, which operator new would take for a failure.
    return std::malloc(size != 0 ? size : 1);
}

void *takeAligned(std::size_t size, std::align_val_t align)
{
    if (refuse())
        return nullptr;
    std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become (20 + 15) / 16 * 16 =
    // 32. Size 0 rounds to 0 and takes one whole unit instead.
    std::size_t rounded = (size + a - 1) / a * a;
    return std::aligned_alloc(a, rounded != 0 ? rounded : a);
}

} // namespace

namespace xutest {

FailingNew::FailingNew(long allowed) : allowed_(allowed)
{
    tAllowed = allowed;
    tAttempts = 0;
}

// Switches counting off rather than restoring an earlier allowance, so guards on one thread must
// not be nested: the end of the inner one would end the outer one too.
FailingNew::~FailingNew() { tAllowed = -1; }

long FailingNew::attempts() const { return tAttempts; }

} // namespace xutest

void *operator new(std::size_t size)
{
    void *p = take(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return take(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return take(size); }
void *operator new(std::size_t size, std::align_val_t align)
{
    void *p = takeAligned(size, align);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept
{
    return takeAligned(size, align);
}
void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept
{
    return takeAligned(size, align);
}

// Blocks from malloc and from aligned_alloc are both released with free, so all forms of delete
// are alike. None of them touches the counters.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

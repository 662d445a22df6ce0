/*
 * xunomem.h - failing allocations of the standard library, for tests that
 * prove a memory failure never ends the process.
 *
 * A binary that links the library "xunomem" has its operator new replaced
 * (for every shared object it loads too). While a FailingNew lives, the
 * allocations on its thread succeed `allowed` more times and then fail:
 * operator new throws std::bad_alloc, the nothrow forms give NULL. Kernel
 * pools take memory with malloc and are not affected.
 *
 * eachAllocationFails runs a step with the first, second, ... allocation
 * failing until a run needs no more than it was allowed; the check sees
 * each run that hit a failure.
 */
#ifndef XUNOMEM_H
#define XUNOMEM_H

#include <cstddef>

namespace xutest {

class FailingNew {
public:
    explicit FailingNew(long allowed = 0);
    ~FailingNew();
    FailingNew(const FailingNew &) = delete;
    FailingNew &operator=(const FailingNew &) = delete;

    /* Allocations asked for while this lived. */
    long attempts() const;
    /* Whether an allocation was refused. */
    bool refused() const { return attempts() > allowed_; }

private:
    long allowed_;
};

/* step() runs under FailingNew(n) for n = 0, 1, ...; check(n) follows every
 * run in which an allocation was refused. Returns the number of such runs;
 * stops at limit. */
template <class Step, class Check>
long eachAllocationFails(Step step, Check check, long limit = 500)
{
    for (long n = 0; n < limit; ++n) {
        bool refused = false;
        {
            FailingNew failing(n);
            step();
            refused = failing.refused();
        }
        if (!refused)
            return n;
        check(n);
    }
    return limit;
}

} // namespace xutest

#endif

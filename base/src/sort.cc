/*
 * sort.cc - gvSort, the generic in-place quicksort: three-way partitions
 * around a median pivot, insertion for short ranges and for ranges that look
 * ordered, and an explicit stack of pending ranges (the larger part waits, so
 * at most log2(count) ranges are pending).
 */
#include <cstdint>
#include <cstring>

#include "gvbuffer.h"

namespace {

using Compare = int (*)(const void *, const void *);

enum class Swap { Word, Words, Bytes };

/* Insertion below this many elements. */
constexpr size_t kShortRange = 8;
/* Ninther pivot above this many. */
constexpr size_t kMedianOfThree = 40;

struct Sorter {
    Compare compare;
    size_t size;
    Swap mode;

    char *at(char *base, size_t i) const { return base + i * size; }

    void exchange(char *a, char *b) const
    {
        switch (mode) {
        case Swap::Word: {
            uint32_t t, u;
            std::memcpy(&t, a, 4);
            std::memcpy(&u, b, 4);
            std::memcpy(a, &u, 4);
            std::memcpy(b, &t, 4);
            break;
        }
        case Swap::Words:
            for (size_t i = 0; i < size; i += 4) {
                uint32_t t, u;
                std::memcpy(&t, a + i, 4);
                std::memcpy(&u, b + i, 4);
                std::memcpy(a + i, &u, 4);
                std::memcpy(b + i, &t, 4);
            }
            break;
        case Swap::Bytes:
            for (size_t i = 0; i < size; ++i) {
                char t = a[i];
                a[i] = b[i];
                b[i] = t;
            }
            break;
        }
    }

    /* Exchange n elements starting at a with n starting at b. */
    void exchangeRun(char *a, char *b, size_t n) const
    {
        for (size_t i = 0; i < n; ++i)
            exchange(a + i * size, b + i * size);
    }

    /*
     * Insertion: each element moves down past the earlier ones that compare
     * greater, one exchange at a time. false when the exchanges reach budget
     * (0: no budget) before the range is done.
     */
    bool insertion(char *base, size_t n, size_t budget) const
    {
        size_t exchanges = 0;
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = i; j > 0; --j) {
                char *lo = at(base, j - 1), *hi = at(base, j);
                if (compare(lo, hi) <= 0)
                    break;
                exchange(lo, hi);
                if (budget != 0 && ++exchanges >= budget)
                    return false;
            }
        }
        return true;
    }

    char *median(char *a, char *b, char *c) const
    {
        return compare(a, b) < 0 ? (compare(b, c) < 0 ? b : (compare(a, c) < 0 ? c : a))
                                 : (compare(b, c) > 0 ? b : (compare(a, c) < 0 ? a : c));
    }

    char *pivot(char *base, size_t n) const
    {
        char *f = base, *m = at(base, n / 2), *l = at(base, n - 1);
        if (n > kMedianOfThree) {
            size_t d = (n / 8) * size;
            f = median(f, f + d, f + 2 * d);
            m = median(m - d, m, m + d);
            l = median(l - 2 * d, l - d, l);
        }
        return median(f, m, l);
    }

    struct Parts {
        size_t lessCount;
        char *greater;
        size_t greaterCount;
        bool exchanged;
    };

    /* Three-way partition of n >= 2 elements around the pivot, which ends in
     * the first position before the scans. */
    Parts partition(char *base, size_t n) const
    {
        char *p = pivot(base, n);
        if (p != base)
            exchange(base, p);

        char *pa = at(base, 1), *pb = pa;
        char *pc = at(base, n - 1), *pd = pc;
        bool exchanged = false;
        for (;;) {
            int r;
            while (pb <= pc && (r = compare(pb, base)) <= 0) {
                if (r == 0) {
                    if (pa != pb)
                        exchange(pa, pb);
                    pa += size;
                }
                pb += size;
            }
            while (pb <= pc && (r = compare(pc, base)) >= 0) {
                if (r == 0) {
                    if (pc != pd)
                        exchange(pc, pd);
                    pd -= size;
                }
                pc -= size;
            }
            if (pb > pc)
                break;
            exchange(pb, pc);
            exchanged = true;
            pb += size;
            pc -= size;
        }

        /* Equal elements from both ends into the middle. */
        char *end = at(base, n);
        size_t leftEqual = static_cast<size_t>(pa - base) / size;
        size_t less = static_cast<size_t>(pb - pa) / size;
        size_t s = leftEqual < less ? leftEqual : less;
        exchangeRun(base, pb - s * size, s);
        size_t greater = static_cast<size_t>(pd - pc) / size;
        size_t tailEqual = static_cast<size_t>(end - pd) / size - 1;
        size_t t = greater < tailEqual ? greater : tailEqual;
        exchangeRun(pb, end - t * size, t);
        return Parts{less, end - greater * size, greater, exchanged};
    }
};

struct Range {
    char *base;
    size_t count;
    bool tryInsertion; /* an insertion pass first, with a budget of count */
};

} // namespace

extern "C" void gvSort(void *base, size_t count, size_t size, Compare compare)
{
    if (base == nullptr || compare == nullptr || size == 0 || count < 2)
        return;
    auto address = reinterpret_cast<uintptr_t>(base);
    Swap mode = Swap::Bytes;
    if (address % 4 == 0 && size % 4 == 0)
        mode = size == 4 ? Swap::Word : Swap::Words;
    Sorter s{compare, size, mode};
    char *first = static_cast<char *>(base);

    if (count < kShortRange) {
        s.insertion(first, count, 0);
        return;
    }
    /* An ordered array ends here after count - 1 comparisons. */
    if (s.insertion(first, count, 1))
        return;

    Range stack[64];
    size_t pending = 0;
    Range cur{first, count, false};
    for (;;) {
        bool done;
        if (cur.count < kShortRange)
            done = s.insertion(cur.base, cur.count, 0);
        else if (cur.tryInsertion)
            done = s.insertion(cur.base, cur.count, cur.count);
        else
            done = false;

        if (!done) {
            Sorter::Parts parts = s.partition(cur.base, cur.count);
            Range less{cur.base, parts.lessCount, !parts.exchanged};
            Range greater{parts.greater, parts.greaterCount, !parts.exchanged};
            Range &larger = less.count >= greater.count ? less : greater;
            Range &smaller = less.count >= greater.count ? greater : less;
            if (larger.count > 1)
                stack[pending++] = larger;
            if (smaller.count > 1) {
                cur = smaller;
                continue;
            }
        }
        if (pending == 0)
            return;
        cur = stack[--pending];
    }
}

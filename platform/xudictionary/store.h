/*
 * store.h - the key store behind a dictionary: XUChar keys in insertion
 * order with a hash index, every block taken from the dictionary's pool so
 * that destroying the pool frees a dictionary that was never released.
 */
#ifndef XUDICT_STORE_H
#define XUDICT_STORE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xu.h"

namespace xudict {

/* Standard allocator over a kernel pool; throws std::bad_alloc when empty. */
template <class T> struct PoolAlloc {
    using value_type = T;
    XUPoolh pool;
    explicit PoolAlloc(XUPoolh p) : pool(p) {}
    template <class U> PoolAlloc(const PoolAlloc<U> &o) : pool(o.pool) {}
    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void *p = pool->memAlloc(pool, n * sizeof(T), 0);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { pool->memFree(pool, p); }
    template <class U> bool operator==(const PoolAlloc<U> &o) const { return pool == o.pool; }
};

struct Entry {
    std::u16string_view key; /* text in the pool, NUL-terminated */
    void *value;             /* one reference held */
};

using Key = std::u16string_view;

class Store {
public:
    explicit Store(XUPoolh pool);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    Entry *find(Key key) const;
    /* Insert or replace; *old gets the replaced value (NULL when new). The
     * value is stored as given (the caller retained it). Throws bad_alloc,
     * leaving the store unchanged. */
    void put(Key key, void *value, void **old);
    /* Take a key out; its value is handed back (NULL when absent). */
    void *take(Key key);
    /* Empty the store, handing each value to release in insertion order. */
    template <class F> void drain(F release)
    {
        std::vector<Entry *, PoolAlloc<Entry *>> all{PoolAlloc<Entry *>(pool_)};
        all.swap(order_);
        index_.clear();
        for (Entry *e : all) {
            void *v = e->value;
            freeEntry(e);
            release(v);
        }
    }

    size_t size() const { return order_.size(); }
    const Entry *at(size_t i) const { return order_[i]; }

private:
    void freeEntry(Entry *e);

    XUPoolh pool_;
    std::vector<Entry *, PoolAlloc<Entry *>> order_;
    std::unordered_map<Key, Entry *, std::hash<Key>, std::equal_to<Key>,
                       PoolAlloc<std::pair<const Key, Entry *>>>
        index_;
};

} // namespace xudict

#endif

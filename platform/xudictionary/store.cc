/*
 * store.cc - the key store behind a dictionary.
 */
#include "store.h"

#include <algorithm>
#include <cstring>

#include "xum.h"

namespace xudict {

// Keeps each entry in two places: order_ gives insertion order and index_ finds it by key. put and
// take change both together, so the two list the same entries. An entry and its key text share one
// pool block, and values pass through as plain pointers whose references are the caller's
// business.
Store::Store(XUPoolh pool)
    : pool_(pool), order_(PoolAlloc<Entry *>(pool)),
      index_(0, std::hash<Key>(), std::equal_to<Key>(),
             PoolAlloc<std::pair<const Key, Entry *>>(pool))
{
}

Store::~Store()
{
    for (Entry *e : order_)
        freeEntry(e);
}

Entry *Store::find(Key key) const
{
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
}

void Store::put(Key key, void *value, void **old)
{
    *old = nullptr;
    // A replaced key keeps its entry, and with it its place in the order.
    if (Entry *e = find(key)) {
        *old = e->value;
        e->value = value;
        return;
    }
    /* Entry and key text in one block. */
    size_t bytes = sizeof(Entry) + (key.size() + 1) * sizeof(XUChar);
    void *block = xumAlloc(pool_, bytes, 0);
    if (block == nullptr)
        throw std::bad_alloc();
    auto *text = reinterpret_cast<XUChar *>(static_cast<char *>(block) + sizeof(Entry));
    if (!key.empty())
        std::memcpy(text, key.data(), key.size() * sizeof(XUChar));
    text[key.size()] = 0;
    Entry *e = new (block) Entry{Key(text, key.size()), value};
    try {
        order_.push_back(e);
        try {
            // The index key views the entry's own copy of the text, not the caller's.
            index_.emplace(e->key, e);
        } catch (...) {
            // Undoes the first insert so that both containers agree again.
            order_.pop_back();
            throw;
        }
    } catch (...) {
        xumRelease(pool_, block);
        throw;
    }
}

void *Store::take(Key key)
{
    auto it = index_.find(key);
    if (it == index_.end())
        return nullptr;
    Entry *e = it->second;
    index_.erase(it);
    // A linear search, so removal slows down as the store grows.
    order_.erase(std::find(order_.begin(), order_.end(), e));
    void *v = e->value;
    // Comes last, because the index key views text inside this block.
    freeEntry(e);
    return v;
}

void Store::freeEntry(Entry *e)
{
    e->~Entry();
    xumRelease(pool_, e);
}

} // namespace xudict

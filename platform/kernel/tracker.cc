/*
 * tracker.cc - resource trackers: thread-safe stores of values with hold
 * counts, kept in insertion order and optionally indexed by a byte key.
 *
 * Rules:
 * - find and add return the resource held; release ends one hold. A key
 *   given to add or find is used whether or not XU_TRACK_KEYED is set, and
 *   compared byte for byte.
 * - An add of a key that is already present takes the key over: the older
 *   resource leaves the tracker and is disposed when its holds end.
 * - take hands the oldest entry to one caller; the entry leaves the tracker
 *   and the taker must discard it. An entry that is held by a finder is
 *   passed over; the hold an add returns on an unkeyed entry does not stop a
 *   take (no one can find such an entry, and adders of connections never
 *   release it).
 * - discard: XU_TRACK_REMOVE_HELD drops the caller's hold, XU_TRACK_ENTRY_ONLY
 *   leaves the value to the caller; either way the entry leaves the tracker.
 *   The value is disposed, or the record freed, once no hold remains.
 * - purge disposes every resource that no one holds; its flags and argument
 *   have no meaning here.
 * - enumerate pins each entry while it is visited, so visit may call back
 *   into the tracker and nothing is disposed under it.
 * - destroy disposes every resource still in the tracker, held or not, and
 *   every one removed but still waiting for its holders.
 *
 * Disposal routines run outside the tracker's lock.
 */
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel.h"
#include "gvnothrow.hh"

namespace xuk {

namespace {

constexpr uint32_t kEntryMagic = 0x72747278; /* "xrtr" */

enum class Where {
    Tracked, /* in the order list (and the index when keyed) */
    Taken,   /* handed out by take, waiting for its discard */
    Retired, /* removed while held or pinned, waiting for the last hold */
};

struct Tracker;

struct Entry {
    XUResource res; /* first: the resource handed out is the entry */
    uint32_t magic = kEntryMagic;
    Tracker *owner = nullptr;
    std::string key;
    bool keyed = false;
    size_t holds = 0;
    size_t pins = 0;     /* enumerate's own holds */
    Where where = Where::Tracked;
    bool disposeValue = true; /* for Retired: dispose, or free the record only */
    Entry *prev = nullptr;
    Entry *next = nullptr;
};

struct Tracker {
    XUTracker pub; /* first: the handle is the tracker */
    std::mutex lock;
    std::string name;
    XUTrackerDispose dispose = nullptr;
    Entry head; /* circular order list, oldest first after head */
    size_t count = 0;
    std::unordered_map<std::string_view, Entry *> index;
    std::unordered_set<Entry *> outside; /* Taken and Retired entries */
};

/* Live trackers, freed at kernel stop when their owners forgot them. */
std::mutex g_lock;
std::set<Tracker *> g_trackers;

inline Tracker *T(XUTrackerh h) { return reinterpret_cast<Tracker *>(h); }

Entry *entryOf(Tracker *t, XUResource *res)
{
    if (res == nullptr)
        return nullptr;
    Entry *e = reinterpret_cast<Entry *>(res);
    return (e->magic == kEntryMagic && e->owner == t) ? e : nullptr;
}

void append(Tracker *t, Entry *e)
{
    e->prev = t->head.prev;
    e->next = &t->head;
    t->head.prev->next = e;
    t->head.prev = e;
    ++t->count;
    if (e->keyed)
        t->index[e->key] = e;
}

/* Take e out of the order list and the index; the caller says where it goes. */
void unlinkEntry(Tracker *t, Entry *e)
{
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->prev = e->next = nullptr;
    --t->count;
    if (e->keyed) {
        auto it = t->index.find(e->key);
        if (it != t->index.end() && it->second == e)
            t->index.erase(it);
    }
}

void disposeValue(XUTrackerDispose dispose, void *value)
{
    if (dispose == nullptr || value == nullptr)
        return;
    if (dispose == XU_TRACK_DISPOSE_SELF) {
        auto *g = static_cast<XUGeneric *>(value);
        if (g->destroy != nullptr)
            g->destroy(value);
        return;
    }
    dispose(value);
}

/* Entries whose end was decided under the lock, finished after it. */
struct Finish {
    Entry *e;
    bool dispose;
};

void finish(XUTrackerDispose dispose, std::vector<Finish> &done)
{
    for (Finish &f : done) {
        if (f.dispose)
            disposeValue(dispose, f.e->res.value);
        f.e->magic = 0;
        delete f.e;
    }
    done.clear();
}

/* Under the lock: a removed entry ends now when nothing holds it, else it
 * waits in `outside` for its last hold. */
void retire(Tracker *t, Entry *e, bool dispose, std::vector<Finish> &done)
{
    e->disposeValue = dispose;
    if (e->holds == 0 && e->pins == 0) {
        t->outside.erase(e);
        done.push_back({e, dispose});
        return;
    }
    e->where = Where::Retired;
    t->outside.insert(e);
}

/* Under the lock, after a hold or pin ended. */
void settle(Tracker *t, Entry *e, std::vector<Finish> &done)
{
    if (e->where == Where::Retired && e->holds == 0 && e->pins == 0) {
        t->outside.erase(e);
        done.push_back({e, e->disposeValue});
    }
}

/* ---- operations */

XUStatus trSetDisposal(XUTrackerh h, int, XUTrackerDispose dispose)
{
    if (h == nullptr)
        return XU_ARGERROR;
    Tracker *t = T(h);
    std::lock_guard<std::mutex> g(t->lock);
    t->dispose = dispose;
    return XU_OK;
}

XUResource *trFind(XUTrackerh h, uint32_t, int, const void *key, size_t keyBytes)
{
    if (h == nullptr || key == nullptr)
        return nullptr;
    Tracker *t = T(h);
    std::lock_guard<std::mutex> g(t->lock);
    auto it = t->index.find(std::string_view(static_cast<const char *>(key), keyBytes));
    if (it == t->index.end())
        return nullptr;
    ++it->second->holds;
    return &it->second->res;
}

XUResource *trAdd(XUTrackerh h, uint32_t flags, int, void *value, int, const void *key,
                  size_t keyBytes, XUStatus *status)
{
    XUStatus dummy;
    XUStatus &st = status != nullptr ? *status : dummy;
    if (h == nullptr || (key == nullptr && keyBytes != 0) ||
        (key == nullptr && (flags & XU_TRACK_KEYED) != 0)) {
        st = XU_ARGERROR;
        return nullptr;
    }
    auto *e = new (std::nothrow) Entry();
    if (e == nullptr) {
        st = XU_NOMEM;
        return nullptr;
    }
    Tracker *t = T(h);
    e->owner = t;
    e->keyed = key != nullptr;
    if (e->keyed)
        e->key.assign(static_cast<const char *>(key), keyBytes);
    e->res.value = value;
    e->res.key = e->keyed ? e->key.data() : nullptr;
    e->res.keyBytes = e->keyed ? keyBytes : 0;
    e->holds = 1;
    std::vector<Finish> done;
    XUTrackerDispose dispose;
    {
        std::lock_guard<std::mutex> g(t->lock);
        dispose = t->dispose;
        if (e->keyed) {
            auto it = t->index.find(e->key);
            if (it != t->index.end()) {
                Entry *old = it->second;
                unlinkEntry(t, old);
                retire(t, old, true, done);
            }
        }
        append(t, e);
    }
    finish(dispose, done);
    st = XU_OK;
    return &e->res;
}

XUStatus trRelease(XUTrackerh h, XUResource *res)
{
    if (h == nullptr)
        return XU_ARGERROR;
    Tracker *t = T(h);
    std::vector<Finish> done;
    XUTrackerDispose dispose;
    {
        std::lock_guard<std::mutex> g(t->lock);
        Entry *e = entryOf(t, res);
        if (e == nullptr || e->holds == 0)
            return XU_ARGERROR; /* not ours, or not held */
        --e->holds;
        dispose = t->dispose;
        settle(t, e, done);
    }
    finish(dispose, done);
    return XU_OK;
}

XUResource *trTake(XUTrackerh h, int, int, int)
{
    if (h == nullptr)
        return nullptr;
    Tracker *t = T(h);
    std::lock_guard<std::mutex> g(t->lock);
    for (Entry *e = t->head.next; e != &t->head; e = e->next) {
        if (e->pins != 0 || (e->keyed && e->holds != 0))
            continue;
        unlinkEntry(t, e);
        e->holds = 0; /* the taker owns it now */
        e->where = Where::Taken;
        t->outside.insert(e);
        return &e->res;
    }
    return nullptr;
}

XUStatus trDiscard(XUTrackerh h, uint32_t flags, XUResource *res)
{
    if (h == nullptr)
        return XU_ARGERROR;
    Tracker *t = T(h);
    bool dispose = (flags & XU_TRACK_ENTRY_ONLY) == 0;
    std::vector<Finish> done;
    XUTrackerDispose routine;
    {
        std::lock_guard<std::mutex> g(t->lock);
        Entry *e = entryOf(t, res);
        if (e == nullptr)
            return XU_ARGERROR;
        routine = t->dispose;
        if ((flags & XU_TRACK_REMOVE_HELD) != 0 && e->holds != 0)
            --e->holds;
        switch (e->where) {
        case Where::Tracked:
            unlinkEntry(t, e);
            retire(t, e, dispose, done);
            break;
        case Where::Taken:
            retire(t, e, dispose, done);
            break;
        case Where::Retired:
            /* already on its way out: the last holder decides nothing new,
             * but a request to keep the value is honoured */
            e->disposeValue = e->disposeValue && dispose;
            settle(t, e, done);
            break;
        }
    }
    finish(routine, done);
    return XU_OK;
}

size_t trCount(XUTrackerh h)
{
    if (h == nullptr)
        return 0;
    Tracker *t = T(h);
    std::lock_guard<std::mutex> g(t->lock);
    return t->count;
}

XUStatus trPurge(XUTrackerh h, uint32_t, void *)
{
    if (h == nullptr)
        return XU_ARGERROR;
    Tracker *t = T(h);
    std::vector<Finish> done;
    XUTrackerDispose dispose;
    {
        std::lock_guard<std::mutex> g(t->lock);
        dispose = t->dispose;
        for (Entry *e = t->head.next; e != &t->head;) {
            Entry *next = e->next;
            if (e->holds == 0 && e->pins == 0) {
                unlinkEntry(t, e);
                done.push_back({e, true});
            }
            e = next;
        }
    }
    finish(dispose, done);
    return XU_OK;
}

XUStatus trReplace(XUTrackerh h, XUResource *res, void *value, void **old)
{
    if (h == nullptr || old == nullptr)
        return XU_ARGERROR;
    Tracker *t = T(h);
    std::lock_guard<std::mutex> g(t->lock);
    Entry *e = entryOf(t, res);
    if (e == nullptr)
        return XU_ARGERROR;
    *old = e->res.value;
    e->res.value = value;
    return XU_OK;
}

XUStatus trEnumerate(XUTrackerh h, int (*visit)(XUResource *, void *), void *ctx)
{
    if (h == nullptr || visit == nullptr)
        return XU_ARGERROR;
    Tracker *t = T(h);
    std::vector<Entry *> order;
    {
        std::lock_guard<std::mutex> g(t->lock);
        order.reserve(t->count);
        for (Entry *e = t->head.next; e != &t->head; e = e->next) {
            ++e->pins;
            order.push_back(e);
        }
    }
    size_t visited = 0;
    for (; visited < order.size(); ++visited) {
        Entry *e = order[visited];
        bool still;
        {
            std::lock_guard<std::mutex> g(t->lock);
            still = e->where == Where::Tracked;
        }
        if (still && visit(&e->res, ctx) != 0)
            break;
    }
    std::vector<Finish> done;
    XUTrackerDispose dispose;
    {
        std::lock_guard<std::mutex> g(t->lock);
        dispose = t->dispose;
        for (Entry *e : order) {
            --e->pins;
            settle(t, e, done);
        }
    }
    finish(dispose, done);
    return XU_OK;
}

/* Free a tracker; with dispose false the values are left alone (at kernel
 * stop the code of their disposal routines may be gone). */
void freeTracker(Tracker *t, bool dispose)
{
    std::vector<Finish> done;
    for (Entry *e = t->head.next; e != &t->head;) {
        Entry *next = e->next;
        done.push_back({e, dispose});
        e = next;
    }
    for (Entry *e : t->outside)
        done.push_back({e, dispose && e->where == Where::Retired && e->disposeValue});
    t->head.next = t->head.prev = &t->head;
    t->index.clear();
    t->outside.clear();
    t->count = 0;
    finish(t->dispose, done);
    t->pub.generic.oven = 0;
    delete t;
}

XUStatus trDestroy(void *self)
{
    if (self == nullptr)
        return XU_ARGERROR;
    Tracker *t = static_cast<Tracker *>(self);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_trackers.erase(t);
    }
    freeTracker(t, true);
    return XU_OK;
}

/* The creation record's words (kind, counts, flags) change nothing here. */
XUTrackerh trackerCreate(XUHndlp, const XUTrackerParms *, XUJnlh, const char *name)
{
    auto *t = new (std::nothrow) Tracker();
    if (t == nullptr)
        return nullptr;
    if (name != nullptr)
        t->name = name;
    t->head.next = t->head.prev = &t->head;
    XUTracker &p = t->pub;
    std::memset(&p, 0, sizeof p);
    p.generic.oven = XU_GENERIC_TAG;
    p.generic.name = name != nullptr ? t->name.c_str() : nullptr;
    p.generic.destroy = trDestroy;
    p.trackerSetDisposal = trSetDisposal;
    p.trackerFind = trFind;
    p.trackerAdd = trAdd;
    p.trackerRelease = trRelease;
    p.trackerTake = trTake;
    p.trackerDiscard = trDiscard;
    p.trackerCount = trCount;
    p.trackerPurge = trPurge;
    p.trackerReplace = trReplace;
    p.trackerEnumerate = trEnumerate;
    std::lock_guard<std::mutex> g(g_lock);
    g_trackers.insert(t);
    return &t->pub;
}

} // namespace

void trackerInit(Kernel &k) { k.table.xuTrackerCreate = gvNoThrowSlot<trackerCreate>; }

void trackerFini(Kernel &)
{
    std::set<Tracker *> left;
    {
        std::lock_guard<std::mutex> g(g_lock);
        left.swap(g_trackers);
    }
    for (Tracker *t : left)
        freeTracker(t, false);
}

} // namespace xuk

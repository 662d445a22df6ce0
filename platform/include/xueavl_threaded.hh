/*
 * xueavl_threaded.hh - the threaded AVL walk shared by the tree extension
 * and by trees that bring their own key comparison (C++ only).
 *
 * Entries start with two link words. A link is an entry pointer with two
 * flag bits: bit 0 "this side is one level taller", bit 1 "thread" (the
 * pointer is the in-order predecessor (left) or successor (right), 0 at the
 * ends). The key of an entry lies at keyOffset in the same shape as a search
 * key; Cmp(key, entryKey) orders two keys (<0, 0, >0).
 *
 * Recursion depth is the tree height, at most about 1.44 log2(n).
 */
#ifndef XUEAVL_THREADED_HH
#define XUEAVL_THREADED_HH

#include <cstdint>

namespace xueavl_threaded {

constexpr uintptr_t kTall = 1;
constexpr uintptr_t kThread = 2;
constexpr uintptr_t kFlags = 3;

inline uintptr_t *links(void *e) { return static_cast<uintptr_t *>(e); }
inline void *pointer(uintptr_t link) { return reinterpret_cast<void *>(link & ~kFlags); }
/* The child on side d (0 left, 1 right), NULL when that side is a thread. */
inline void *child(void *e, int d)
{
    uintptr_t l = links(e)[d];
    return (l & kThread) ? nullptr : pointer(l);
}
/* -1 left taller, +1 right taller, 0 balanced. */
inline int balance(void *e)
{
    return (links(e)[0] & kTall) ? -1 : (links(e)[1] & kTall) ? 1 : 0;
}
inline void setBalance(void *e, int b)
{
    links(e)[0] = (links(e)[0] & ~kTall) | (b < 0 ? kTall : 0);
    links(e)[1] = (links(e)[1] & ~kTall) | (b > 0 ? kTall : 0);
}
inline void setChild(void *e, int d, void *c)
{
    links(e)[d] = reinterpret_cast<uintptr_t>(c) | (links(e)[d] & kTall);
}
inline void setThread(void *e, int d, void *to)
{
    links(e)[d] = reinterpret_cast<uintptr_t>(to) | kThread;
}
inline void *extreme(void *e, int d)
{
    for (void *c = child(e, d); c != nullptr; c = child(e, d))
        e = c;
    return e;
}
inline void *first(void *root) { return root == nullptr ? nullptr : extreme(root, 0); }
inline void *next(void *e)
{
    uintptr_t r = links(e)[1];
    if (r & kThread)
        return pointer(r);
    return extreme(pointer(r), 0);
}

/* n is two levels taller on side d: rotate; *same tells whether the subtree
 * kept its height (only a removal can leave it so). */
inline void *rotate(void *n, int d, bool *same)
{
    const int s = d == 0 ? -1 : 1;
    void *c = child(n, d);
    int bc = balance(c);
    if (bc == -s) {
        void *g = child(c, 1 - d);
        int bg = balance(g);
        void *gd = child(g, d), *go = child(g, 1 - d);
        if (gd != nullptr)
            setChild(c, 1 - d, gd);
        else
            setThread(c, 1 - d, g);
        if (go != nullptr)
            setChild(n, d, go);
        else
            setThread(n, d, g);
        setChild(g, d, c);
        setChild(g, 1 - d, n);
        setBalance(c, bg == -s ? s : 0);
        setBalance(n, bg == s ? -s : 0);
        setBalance(g, 0);
        *same = false;
        return g;
    }
    void *inner = child(c, 1 - d);
    if (inner != nullptr)
        setChild(n, d, inner);
    else
        setThread(n, d, c);
    setChild(c, 1 - d, n);
    if (bc == 0) {
        setBalance(n, s);
        setBalance(c, -s);
        *same = true;
    } else {
        setBalance(n, 0);
        setBalance(c, 0);
        *same = false;
    }
    return c;
}

template <class Cmp> class Walk {
public:
    Walk(int32_t keyOffset, Cmp cmp) : offset_(keyOffset), cmp_(cmp) {}

    const void *keyOf(const void *e) const { return static_cast<const char *>(e) + offset_; }

    void *find(void *root, const void *key) const
    {
        void *n = root;
        while (n != nullptr) {
            int c = cmp_(key, keyOf(n));
            if (c == 0)
                return n;
            n = child(n, c < 0 ? 0 : 1);
        }
        return nullptr;
    }

    void *findNear(void *root, const void *key, void **pred, void **succ) const
    {
        void *p = nullptr, *s = nullptr, *n = root, *found = nullptr;
        while (n != nullptr) {
            int c = cmp_(key, keyOf(n));
            if (c == 0) {
                found = n;
                break;
            }
            if (c < 0) {
                s = n;
                n = child(n, 0);
            } else {
                p = n;
                n = child(n, 1);
            }
        }
        if (found != nullptr) {
            void *l = child(found, 0), *r = child(found, 1);
            p = l != nullptr ? extreme(l, 1) : pointer(links(found)[0]);
            s = r != nullptr ? extreme(r, 0) : pointer(links(found)[1]);
        }
        if (pred != nullptr)
            *pred = p;
        if (succ != nullptr)
            *succ = s;
        return found;
    }

    /* Links e unless an equal key is there; returns e or the equal entry. */
    void *insert(void *&root, void *e) const
    {
        if (root == nullptr) {
            links(e)[0] = kThread;
            links(e)[1] = kThread;
            root = e;
            return e;
        }
        void *found = nullptr;
        bool grew = false;
        root = insertAt(root, e, &grew, &found);
        return found != nullptr ? found : e;
    }

    /* Unlinks the entry with an equal key; its link words become 0. */
    void *remove(void *&root, const void *key) const
    {
        if (root == nullptr)
            return nullptr;
        void *removed = nullptr;
        bool shrunk = false;
        root = removeAt(root, key, &removed, &shrunk);
        if (removed != nullptr) {
            links(removed)[0] = 0;
            links(removed)[1] = 0;
        }
        return removed;
    }

private:
    void *insertAt(void *n, void *e, bool *grew, void **found) const
    {
        int c = cmp_(keyOf(e), keyOf(n));
        if (c == 0) {
            *found = n;
            *grew = false;
            return n;
        }
        const int d = c < 0 ? 0 : 1;
        void *ch = child(n, d);
        if (ch == nullptr) {
            /* The leaf takes over the parent's thread on its side. */
            links(e)[d] = links(n)[d] & ~kTall;
            setThread(e, 1 - d, n);
            setChild(n, d, e);
            *grew = true;
        } else {
            setChild(n, d, insertAt(ch, e, grew, found));
        }
        if (!*grew)
            return n;
        const int s = d == 0 ? -1 : 1;
        int b = balance(n);
        if (b == 0) {
            setBalance(n, s);
            return n;
        }
        *grew = false;
        if (b == -s) {
            setBalance(n, 0);
            return n;
        }
        bool same;
        return rotate(n, d, &same);
    }

    /* Side d of n lost a level; returns the subtree root. */
    static void *shrink(void *n, int d, bool *shrunk)
    {
        const int s = d == 0 ? -1 : 1;
        int b = balance(n);
        if (b == s) {
            setBalance(n, 0);
            return n;
        }
        if (b == 0) {
            setBalance(n, -s);
            *shrunk = false;
            return n;
        }
        bool same;
        void *r = rotate(n, 1 - d, &same);
        *shrunk = !same;
        return r;
    }

    /* Takes the extreme entry on side e out of the subtree n. */
    static void *popExtreme(void *n, int e, void **out, bool *shrunk)
    {
        void *ch = child(n, e);
        if (ch == nullptr) {
            *out = n;
            *shrunk = true;
            void *inner = child(n, 1 - e);
            if (inner != nullptr)
                links(extreme(inner, e))[e] = links(n)[e];
            return inner;
        }
        void *nc = popExtreme(ch, e, out, shrunk);
        if (nc == nullptr)
            links(n)[e] = links(ch)[e] | (links(n)[e] & kTall);
        else
            setChild(n, e, nc);
        return *shrunk ? shrink(n, e, shrunk) : n;
    }

    void *removeAt(void *n, const void *key, void **removed, bool *shrunk) const
    {
        int c = cmp_(key, keyOf(n));
        if (c != 0) {
            const int d = c < 0 ? 0 : 1;
            void *ch = child(n, d);
            if (ch == nullptr)
                return n;
            void *nc = removeAt(ch, key, removed, shrunk);
            if (nc == nullptr)
                links(n)[d] = links(ch)[d] | (links(n)[d] & kTall);
            else
                setChild(n, d, nc);
            return *shrunk ? shrink(n, d, shrunk) : n;
        }
        *removed = n;
        *shrunk = true;
        void *l = child(n, 0), *r = child(n, 1);
        if (l == nullptr && r == nullptr)
            return nullptr;
        if (r == nullptr) {
            links(extreme(l, 1))[1] = links(n)[1];
            return l;
        }
        if (l == nullptr) {
            links(extreme(r, 0))[0] = links(n)[0];
            return r;
        }
        /* Two children: the neighbour from the taller side takes n's place. */
        const int d = balance(n) > 0 ? 1 : 0;
        void *y = nullptr;
        void *ns = popExtreme(child(n, d), 1 - d, &y, shrunk);
        if (ns == nullptr)
            links(n)[d] = links(y)[d] | (links(n)[d] & kTall);
        else
            setChild(n, d, ns);
        links(y)[0] = links(n)[0];
        links(y)[1] = links(n)[1];
        for (int side = 0; side < 2; ++side) {
            void *sub = child(y, side);
            if (sub != nullptr)
                setThread(extreme(sub, 1 - side), 1 - side, y);
        }
        return *shrunk ? shrink(y, d, shrunk) : y;
    }

    int32_t offset_;
    Cmp cmp_;
};

} // namespace xueavl_threaded

#endif /* XUEAVL_THREADED_HH */

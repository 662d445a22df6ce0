/*
 * sync_lock.cc - shared/exclusive locks.
 *
 * A lock is held either exclusively by one holder or shared by any number of
 * readers. It records no owner, so it may be released from another thread
 * than the one that took it; release gives up whichever mode the lock is held
 * in (one reader's share when shared). Not recursive: taking it again in a
 * conflicting mode from the same thread blocks (or is XU_LOCKBUSY without
 * waiting). Waiting writers hold back new readers, so writers are not
 * starved. The bytes of XULockCreateParms are accepted whatever they hold.
 * Destroying a lock that threads still wait for is the caller's fault.
 */
#include <new>

#include "sync_impl.h"

namespace xuk::sync {

namespace {

struct Lock {
    XULock pub; /* first */
    uint32_t tag = kLockTag;
    std::mutex m;
    std::condition_variable cv;
    size_t readers = 0;
    bool writer = false;
    size_t writersWaiting = 0;
    std::string name;
};

Lock *L(XULockh h)
{
    if (h == nullptr)
        return nullptr;
    Lock *l = reinterpret_cast<Lock *>(h);
    return l->tag == kLockTag ? l : nullptr;
}

XUStatus lockAcquire(XULockh h, int mode, XUBoolean wait)
{
    Lock *l = L(h);
    if (l == nullptr || (mode != XU_LOCK_SHARED && mode != XU_LOCK_EXCLUSIVE))
        return XU_ARGERROR;
    std::unique_lock<std::mutex> g(l->m);
    if (mode == XU_LOCK_SHARED) {
        auto free = [l] { return !l->writer && l->writersWaiting == 0; };
        if (!free()) {
            if (!wait)
                return XU_LOCKBUSY;
            l->cv.wait(g, free);
        }
        ++l->readers;
        return XU_OK;
    }
    auto free = [l] { return !l->writer && l->readers == 0; };
    if (!free()) {
        if (!wait)
            return XU_LOCKBUSY;
        ++l->writersWaiting;
        l->cv.wait(g, free);
        --l->writersWaiting;
    }
    l->writer = true;
    return XU_OK;
}

XUStatus lockRelease(XULockh h)
{
    Lock *l = L(h);
    if (l == nullptr)
        return XU_ARGERROR;
    std::lock_guard<std::mutex> g(l->m);
    if (l->writer)
        l->writer = false;
    else if (l->readers > 0)
        --l->readers;
    else
        return XU_ARGERROR; /* not held */
    l->cv.notify_all();
    return XU_OK;
}

XUStatus lockDestroy(void *self)
{
    Lock *l = L(static_cast<XULockh>(self));
    if (l == nullptr)
        return XU_ARGERROR;
    l->tag = 0;
    delete l;
    return XU_OK;
}

} // namespace

} // namespace xuk::sync

namespace xuk {

XULockh syncLockCreate(XUHndlp h, const XULockCreateParms *, XUJnlh jnl, const char *name)
{
    if (h == nullptr)
        return nullptr;
    auto *l = new (std::nothrow) sync::Lock();
    if (l == nullptr) {
        syncReport(jnl, XU_NOMEM);
        return nullptr;
    }
    try {
        if (name != nullptr)
            l->name = name;
    } catch (const std::bad_alloc &) {
        delete l;
        syncReport(jnl, XU_NOMEM);
        return nullptr;
    }
    l->pub.generic.oven = XU_GENERIC_TAG;
    l->pub.generic.name = l->name.empty() ? "lock" : l->name.c_str();
    l->pub.generic.destroy = sync::lockDestroy;
    l->pub.lockAcquire = sync::lockAcquire;
    l->pub.lockRelease = sync::lockRelease;
    return &l->pub;
}

} // namespace xuk

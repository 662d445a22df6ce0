/*
 * extfactory.cc - the common steps of every extension factory: pool,
 * zero-filled instance, header, dependencies in order, and their undoing.
 */
#include <cstring>

#include "xuext.h"
#include "xum.h"
#include "xuversion.h"

namespace {

/* A factory built on these helpers needs the deliverable's entry exports;
 * this reference makes an extension without XU_VERSION_COMPONENTS fail to
 * link instead of loading without them. */
__attribute__((used)) const XUVersionEntries *const requireEntries = &xuVersionEntries;

size_t unitsOf(const XUChar *text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

XUExtensionh *slotOf(void *ext, size_t offset)
{
    return reinterpret_cast<XUExtensionh *>(static_cast<char *>(ext) + offset);
}

bool descriptorValid(const XUExtDescriptor *d)
{
    if (d == nullptr || d->instanceSize < sizeof(XUExtBase))
        return false;
    if (d->dependencyCount != 0 && d->dependencies == nullptr)
        return false;
    for (size_t i = 0; i < d->dependencyCount; ++i) {
        const XUExtDependency &dep = d->dependencies[i];
        if (dep.name == nullptr || dep.offset < sizeof(XUExtBase) ||
            dep.offset > d->instanceSize - sizeof(XUExtensionh) ||
            dep.offset % alignof(XUExtensionh) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" void *xuExtCreate(XUHndlp handle, XUJnlh journal, const XUExtDescriptor *desc)
{
    if (handle == nullptr || !descriptorValid(desc))
        return nullptr;

    XUPoolCreateParms parms;
    std::memset(&parms, 0, sizeof parms);
    XUPoolh pool = xuPoolCreate(handle, &parms, nullptr, desc->poolName);
    if (pool == nullptr)
        return nullptr;

    void *ext = xumAlloc(pool, desc->instanceSize, XU_MEM_ZERO);
    if (ext == nullptr) {
        xumPoolDestroy(pool);
        return nullptr;
    }
    /* Zero-fill is asked for; do not rely on every pool honouring it. */
    std::memset(ext, 0, desc->instanceSize);

    auto *base = static_cast<XUExtBase *>(ext);
    base->header.generic.oven = XU_GENERIC_TAG;
    base->header.generic.name = nullptr;
    base->header.getReqVersion = xuGetReqVersion;
    base->header.getVersion = desc->getVersion;
    base->header.hndl = handle;
    base->header.realDestroy = desc->realDestroy;
    base->pool = pool;

    /* The factory's own journal, NULL included: a factory called without
     * one reports nothing. */
    for (size_t i = 0; i < desc->dependencyCount; ++i) {
        const XUExtDependency &dep = desc->dependencies[i];
        XUExtensionh loaded = xuExtensionLoad(handle, dep.name, unitsOf(dep.name), journal);
        if (loaded == nullptr) {
            xuExtRelease(ext, desc);
            return nullptr;
        }
        *slotOf(ext, dep.offset) = loaded;
    }
    return ext;
}

extern "C" XUStatus xuExtRelease(void *ext, const XUExtDescriptor *desc)
{
    if (ext == nullptr)
        return XU_OK;
    if (desc != nullptr && desc->dependencies != nullptr) {
        for (size_t i = desc->dependencyCount; i-- > 0;) {
            XUExtensionh *slot = slotOf(ext, desc->dependencies[i].offset);
            XUExtensionh held = *slot;
            *slot = nullptr;
            if (held != nullptr)
                xuObjectDestroy(held);
        }
    }
    XUPoolh pool = static_cast<XUExtBase *>(ext)->pool;
    if (pool != nullptr)
        xumPoolDestroy(pool); /* frees the instance too */
    return XU_OK;
}

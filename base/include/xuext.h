/*
 * xuext.h - building and tearing down an extension instance.
 *
 * Every extension instance begins with the extension header and its pool:
 *
 *     typedef struct MyExt {
 *         XUExtBase base;          (exth, then the pool)
 *         XUExtensionh xustring;   (handles of loaded extensions)
 *         ...own slots and state...
 *     } MyExt;
 *
 * A factory describes its instance once in a static XUExtDescriptor and
 * calls xuExtCreate, which
 *   1. creates the pool (zeroed creation record, no journal, the pool name);
 *   2. allocates the instance zero-filled from it;
 *   3. fills the header: oven, name NULL, getReqVersion (6, 1, 1), the
 *      descriptor's getVersion and realDestroy, hndl; stores the pool;
 *   4. loads the named extensions in order through xuExtensionLoad with the
 *      factory's journal (NULL stays NULL: nothing is reported), storing
 *      each handle at its offset in the instance.
 * If any step fails, what was made is undone (loaded extensions released in
 * reverse order, then the pool destroyed) and NULL is returned.
 *
 * The factory then does its own set-up (logger, slots, state). When that
 * fails, and at the end of its realDestroy, it calls xuExtRelease.
 *
 * Ownership:
 *   - The instance and everything allocated from base.pool belong to the
 *     pool; xuExtRelease destroys the pool, so the instance is gone after it.
 *   - Each stored extension handle is one reference owned by the instance;
 *     xuExtRelease drops it once through the handle's generic.destroy, in
 *     reverse order of the list, and clears the member. A factory may set a
 *     member to NULL itself after taking its reference over.
 *   - generic.destroy of the instance is left to the kernel, which fills it
 *     when it hands the instance out.
 *   - The descriptor and the names it points to must outlive the instance
 *     (use static data).
 * Nothing here posts to the journal; a factory that reports failures does so
 * itself.
 */
#ifndef XUEXT_H
#define XUEXT_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The members every instance starts with. */
typedef struct XUExtBase {
    XUExtHeader header;
    XUPoolh pool; /* the extension's pool: the first own member */
} XUExtBase;
XU_STATIC_ASSERT(offsetof(XUExtBase, pool) == 72, "the pool follows the header");

/* An extension to load and the place of its handle in the instance. */
typedef struct XUExtDependency {
    const XUChar *name; /* NUL-terminated */
    size_t offset;      /* byte offset of an XUExtensionh member */
} XUExtDependency;

typedef struct XUExtDescriptor {
    const char *poolName;
    size_t instanceSize;                 /* at least sizeof(XUExtBase) */
    XUVersionFunc getVersion;            /* the extension's own version */
    XUStatus (*realDestroy)(void *ext);  /* ends with xuExtRelease */
    const XUExtDependency *dependencies; /* in load order; NULL when none */
    size_t dependencyCount;
} XUExtDescriptor;

/* Steps 1 to 4 above. handle is the factory's handle argument. */
void *xuExtCreate(XUHndlp handle, XUJnlh journal, const XUExtDescriptor *desc);

/* Release the loaded extensions in reverse order, then destroy the pool
 * (and the instance with it). NULL ext: nothing. Returns XU_OK. */
XUStatus xuExtRelease(void *ext, const XUExtDescriptor *desc);

/* The body of a getVersion slot: store the three numbers where asked. */
static inline XUStatus xuExtReportVersion(size_t *major, size_t *minor, size_t *delta, size_t m,
                                          size_t n, size_t d)
{
    if (major != NULL)
        *major = m;
    if (minor != NULL)
        *minor = n;
    if (delta != NULL)
        *delta = d;
    return XU_OK;
}

/* The pool of an instance made by xuExtCreate. */
static inline XUPoolh xuExtPool(void *ext) { return ((XUExtBase *)ext)->pool; }

#ifdef __cplusplus
}
#endif

#endif /* XUEXT_H */

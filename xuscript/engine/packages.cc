/*
 * packages.cc - declaring, loading, registering, finding and releasing
 * packages, and bundles.
 *
 * The registered package table lives in the engine data and is shared by
 * every context: writers take the package add lock exclusively, readers in
 * shared mode, and a task that owns the lock (a package extension that
 * declares further packages from inside getDefinition) does not take it
 * again. Extension names built from package or bundle names are checked
 * here, before they reach the kernel.
 */
#include "packages.h"
#include "objects.h"

#include <string>

#include "engine.h"
#include "gvnothrow.hh"
#include "xuarray.h"
#include "xudictionary.h"

namespace {

constexpr size_t kMaxExtensionUnits = 64;
constexpr XUChar kPkgSuffix[] = u"pkg";
constexpr size_t kPartUnits = 4;
constexpr char kBundleTypeName[] = "XUScriptBundleInstance";
constexpr uint32_t kBundleObjectType = 3157;
constexpr size_t kBundleSlotOffset = 88; /* third own member of an extension instance */

/* A loaded bundle: an instance value kept in the bundle dictionary. */
struct Bundle {
    XUInstanceHdr header;
    XUPoolh pool;
    XUString *name;
    XUExtensionh extension;
};

XUHndlp kernelOf(XUScriptHandle scriptHandle) { return scriptHandle->exth.hndl; }

CEngineInfo *engineDataOf(XUScriptContext *context)
{
    return context != nullptr ? context->scriptEngine.engineData : nullptr;
}

/* Extension names are plain identifiers: never a path, never a pattern. */
bool plainIdentifier(const XUChar *text, size_t units)
{
    if (units == 0 || units > kMaxExtensionUnits)
        return false;
    for (size_t i = 0; i < units; ++i) {
        XUChar c = text[i];
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                  (c >= u'0' && c <= u'9') || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

bool equalsName(const XUChar *recordName, const XUChar *text, size_t units)
{
    return recordName != nullptr && gvStrTEq(recordName, gvStrTLen(recordName), text, units);
}

void releaseExtension(XUExtensionh extension)
{
    if (extension != nullptr)
        static_cast<XUExtHeader *>(extension)->generic.destroy(extension);
}

void destroyText(XUString *s)
{
    if (s != nullptr && s->hdr.release != nullptr)
        s->hdr.release(s);
}

XUTaskh currentTask(XUHndlp kernel)
{
    return kernel != nullptr && kernel->xuTaskCurrent != nullptr ? kernel->xuTaskCurrent(kernel)
                                                                 : nullptr;
}

XUTaskh lockOwner(CEngineInfo *info)
{
    return __atomic_load_n(&info->packageAddLockOwner, __ATOMIC_ACQUIRE);
}

/* The engines whose add lock this thread holds. Threads the kernel did not
 * start have no task to record as owner, and the lock is not recursive:
 * this is what tells a nested declaration that it holds the lock already. */
constexpr int kHeldSlots = 4;
thread_local CEngineInfo *tHeld[kHeldSlots] = {};

bool threadHolds(CEngineInfo *info)
{
    for (CEngineInfo *held : tHeld)
        if (held == info)
            return true;
    return false;
}

/* false when the table has no free slot: the caller must not hold the
 * lock unrecorded, or a nested declaration would wait on itself. */
bool markHeld(CEngineInfo *info, bool held)
{
    for (CEngineInfo *&slot : tHeld) {
        if (held ? slot == nullptr : slot == info) {
            slot = held ? info : nullptr;
            return true;
        }
    }
    return !held;
}

bool ownsLock(XUHndlp kernel, CEngineInfo *info)
{
    if (threadHolds(info))
        return true;
    XUTaskh me = currentTask(kernel);
    return me != nullptr && lockOwner(info) == me;
}

/* The add lock, exclusively, for a table change. */
XUStatus lockExclusive(XUHndlp kernel, CEngineInfo *info, XUBoolean *taken)
{
    *taken = FALSE;
    if (ownsLock(kernel, info))
        return XU_OK;
    XUStatus st = xutLockGet(info->packageAddLock, XU_LOCK_EXCLUSIVE, TRUE);
    if (st != XU_OK)
        return st;
    /* One thread holding the locks of more engines than the table keeps
     * is refused rather than left unrecorded. */
    if (!markHeld(info, true)) {
        xutLockRelease(info->packageAddLock);
        return XU_LOCKBUSY;
    }
    __atomic_store_n(&info->packageAddLockOwner, currentTask(kernel), __ATOMIC_RELEASE);
    *taken = TRUE;
    return XU_OK;
}

void unlock(CEngineInfo *info, XUBoolean taken)
{
    if (!taken)
        return;
    markHeld(info, false);
    __atomic_store_n(&info->packageAddLockOwner, static_cast<XUTaskh>(nullptr), __ATOMIC_RELEASE);
    xutLockRelease(info->packageAddLock);
}

/* A table row appended under the lock; *added FALSE when the record was
 * there already. */
XUStatus appendRow(XUScriptHandle scriptHandle, CEngineInfo *info, XUExtensionh extension,
                   XUScriptPackage *package, bool *added)
{
    *added = false;
    for (int32_t i = 0; i < info->packageCount; ++i)
        if (info->packageTable[i].package == package)
            return XU_OK;
    if (info->packageCount >= info->packageCapacity || info->packageTable == nullptr) {
        XUPoolh pool = scriptHandle->extensionPool;
        int32_t capacity = info->packageCapacity + XUSC_PACKAGE_TABLE_STEP;
        auto *rows = static_cast<XUScriptPackageRow *>(pool->memAlloc(
            pool, sizeof(XUScriptPackageRow) * static_cast<size_t>(capacity), XU_MEM_ZERO));
        if (rows == nullptr)
            return XU_NOMEM;
        if (info->packageTable != nullptr) {
            if (info->packageCount > 0)
                gvMemCpy(info->packageTable, rows,
                         sizeof(XUScriptPackageRow) * static_cast<size_t>(info->packageCount));
            pool->memFree(pool, info->packageTable);
        }
        info->packageTable = rows;
        info->packageCapacity = capacity;
    }
    XUScriptPackageRow &row = info->packageTable[info->packageCount];
    row.reserved = nullptr;
    row.extension = extension;
    row.package = package;
    row.statics = nullptr;
    row.reserved2 = nullptr;
    info->packageCount++;
    *added = true;
    return XU_OK;
}

/* The first class of that short name over the registered packages. */
XUScriptClass *findRegisteredClass(CEngineInfo *info, const XUChar *name, size_t units)
{
    for (int32_t i = 0; i < info->packageCount; ++i) {
        XUScriptPackage *package = info->packageTable[i].package;
        if (package == nullptr || package->classes == nullptr)
            continue;
        for (XUScriptClass **c = package->classes; *c != nullptr; ++c)
            if (equalsName((*c)->name, name, units))
                return *c;
    }
    return nullptr;
}

/* Superclass links and statics of one package; FALSE stays in
 * staticsInitialized on failure, so a later pass tries again. */
XUStatus initialisePackage(XUScriptHandle scriptHandle, CEngineInfo *info,
                           XUScriptPackage *package)
{
    for (int32_t i = 0; i < package->superclassDependencyCount; ++i) {
        XUScriptSuperclassDependency &dep = package->superclassDependencies[i];
        if (dep.length <= 0 || dep.theClass == nullptr || dep.superclass == nullptr)
            continue;
        size_t units = static_cast<size_t>(dep.length);
        XUScriptClass *super = findRegisteredClass(info, dep.superclass, units);
        if (super == nullptr) {
            /* Without room for the name the report goes without it. */
            std::u16string wanted;
            (void)gvNoThrow([&] { wanted.assign(dep.superclass, units); });
            engineReportError(scriptHandle->logger,
                              u"Superclass %s for class %s could not be found.", wanted.c_str(),
                              dep.theClass->name != nullptr ? dep.theClass->name : u"");
            return SCRIPT_UNKNOWNCLASS;
        }
        dep.theClass->superClass = super;
    }
    if (package->initStatics != nullptr) {
        XUStatus st = package->initStatics(static_cast<XUExtensionh>(scriptHandle), package);
        if (st != XU_OK) {
            engineReportError(scriptHandle->logger, u"Could initialize statics in package %s",
                              package->name != nullptr ? package->name : u"");
            return st;
        }
    }
    package->staticsInitialized = TRUE;
    return XU_OK;
}

XUStatus registerLocked(XUScriptHandle scriptHandle, XUExtensionh extension,
                        XUScriptPackage *package, bool *added)
{
    CEngineInfo *info = scriptHandle->cEngine.engineData;
    return appendRow(scriptHandle, info, extension, package, added);
}

/* The record of a name, under the lock the caller holds or in shared mode. */
XUScriptPackage *findPackage(XUHndlp kernel, CEngineInfo *info, const XUChar *name, size_t units)
{
    bool shared = false;
    if (!ownsLock(kernel, info)) {
        if (xutLockGet(info->packageAddLock, XU_LOCK_SHARED, TRUE) != XU_OK)
            return nullptr;
        shared = true;
    }
    XUScriptPackage *found = nullptr;
    for (int32_t i = 0; i < info->packageCount && found == nullptr; ++i) {
        XUScriptPackage *package = info->packageTable[i].package;
        if (package != nullptr && equalsName(package->name, name, units))
            found = package;
    }
    if (shared)
        xutLockRelease(info->packageAddLock);
    return found;
}

XUScriptPackageNode *newNode(XUScriptContext *context)
{
    return static_cast<XUScriptPackageNode *>(
        context->pool->memAlloc(context->pool, sizeof(XUScriptPackageNode), XU_MEM_ZERO));
}

void freeNode(XUScriptContext *context, XUScriptPackageNode *node)
{
    destroyText(node->name);
    context->pool->memFree(context->pool, node);
}

/* Declares each name of a dependency array in the context. */
XUStatus declareDependencies(XUScriptContext *context, XUScriptPackage *package)
{
    auto *names = static_cast<XUArray *>(package->dependencies);
    if (names == nullptr)
        return XU_OK;
    for (size_t i = 0; i < names->count; ++i) {
        auto *name = static_cast<XUString *>(names->elements[i]);
        XUStatus st = declarePackage(context, name);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

/* A dependency array of the names of the nodes pushed on the package
 * context since `head`, newest first, other than the requested package. */
XUStatus collectDependencies(XUScriptContext *context, XUScriptPackageNode *head,
                             XUString *requested, XUArray **result)
{
    *result = nullptr;
    XUScriptContext *packageContext = engineDataOf(context)->packageContext;
    size_t count = 0;
    for (XUScriptPackageNode *n = packageContext->packages; n != nullptr && n != head; n = n->next)
        ++count;
    if (count == 0)
        return XU_OK;
    auto *arrays = reinterpret_cast<XUArrayExt *>(context->scriptHandle->xuarray);
    if (arrays == nullptr)
        return XU_ARGERROR;
    XUArray *names = nullptr;
    XUStatus st = arrays->arrayCreate(arrays, packageContext->pool, count, &names);
    if (st != XU_OK)
        return st;
    for (XUScriptPackageNode *n = packageContext->packages; n != nullptr && n != head;
         n = n->next) {
        if (n->name == nullptr ||
            gvStrTEq(n->name->stg, static_cast<size_t>(n->name->len), requested->stg,
                     static_cast<size_t>(requested->len)))
            continue;
        st = names->arrayAppend(names, n->name);
        if (st != XU_OK) {
            names->header.release(names);
            return st;
        }
    }
    *result = names;
    return XU_OK;
}

XUStatus destroyBundle(void *self)
{
    auto *bundle = static_cast<Bundle *>(self);
    releaseExtension(bundle->extension);
    destroyText(bundle->name);
    bundle->pool->memFree(bundle->pool, bundle);
    return XU_OK;
}

} // namespace

/* ----------------------------------------------------------- naming rule */

XUStatus enginePackageShortName(const XUChar *name, XUStrSize length, XUChar *out, size_t *units)
{
    if (name == nullptr || out == nullptr || units == nullptr || length <= 0)
        return XU_NOTFOUND;
    size_t n = static_cast<size_t>(length);
    size_t lastDot = n;
    for (size_t i = n; i-- > 0;)
        if (name[i] == u'.') {
            lastDot = i;
            break;
        }
    size_t used = 0;
    auto take = [&](size_t from, size_t to) {
        for (size_t i = from; i < to && i < from + kPartUnits; ++i)
            out[used++] = name[i];
    };
    if (lastDot == n) {
        take(0, n);
    } else {
        size_t prevDot = lastDot;
        for (size_t i = lastDot; i-- > 0;)
            if (name[i] == u'.') {
                prevDot = i;
                break;
            }
        if (prevDot != lastDot)
            take(prevDot + 1, lastDot);
        take(lastDot + 1, n);
    }
    /* A name that yields no identifier (empty parts, separators, anything
     * a path or pattern is made of) names no extension. */
    if (!plainIdentifier(out, used))
        return XU_NOTFOUND;
    for (size_t i = 0; i < 3; ++i)
        out[used++] = kPkgSuffix[i];
    *units = used;
    return XU_OK;
}

XUStatus packageExtensionName(XUScriptContext *context, XUString *name, XUString **result)
{
    if (context == nullptr || name == nullptr || result == nullptr || context->xustring == nullptr)
        return XU_ARGERROR;
    XUChar units[XUSC_PACKAGE_SHORT_NAME_MAX];
    size_t count = 0;
    XUStatus st = enginePackageShortName(name->stg, name->len, units, &count);
    if (st != XU_OK)
        return st;
    XUString *made = context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring),
                                                     context->pool, units,
                                                     static_cast<XUStrSize>(count), TRUE);
    if (made == nullptr)
        return XU_NOMEM;
    *result = made;
    return XU_OK;
}

/* ------------------------------------------------------------ the lock */

XUStatus enginePackageLockExclusive(CEngineInfo *info, XUBoolean *taken)
{
    if (info == nullptr || taken == nullptr)
        return XU_ARGERROR;
    XUHndlp kernel = info->packageContext != nullptr
                         ? kernelOf(info->packageContext->scriptHandle)
                         : xuKernel;
    return lockExclusive(kernel, info, taken);
}

void enginePackageUnlock(CEngineInfo *info, XUBoolean taken)
{
    if (info != nullptr)
        unlock(info, taken);
}

XUExtensionh engineSharedExtension(XUScriptContext *context, XUExtensionh *slot,
                                   const XUChar *name, size_t units, XUStatus *status)
{
    *status = XU_NOTFOUND;
    CEngineInfo *info = context != nullptr ? context->scriptEngine.engineData : nullptr;
    if (info == nullptr || slot == nullptr)
        return nullptr;
    XUExtensionh handle = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (handle != nullptr) {
        *status = XU_OK;
        return handle;
    }
    XUBoolean taken = FALSE;
    XUStatus locked = enginePackageLockExclusive(info, &taken);
    if (locked != XU_OK) {
        *status = locked;
        return nullptr;
    }
    handle = *slot;
    if (handle == nullptr) {
        XUHndlp kernel = contextKernel(context);
        handle = kernel != nullptr ? xuExtensionLoad(kernel, name, units, nullptr) : nullptr;
        __atomic_store_n(slot, handle, __ATOMIC_RELEASE);
    }
    enginePackageUnlock(info, taken);
    if (handle != nullptr)
        *status = XU_OK;
    return handle;
}

/* ------------------------------------------------------------ packages */

XUStatus declarePackage(XUScriptContext *context, XUString *name)
{
    if (context == nullptr || name == nullptr || name->stg == nullptr || name->len <= 0 ||
        context->xustring == nullptr)
        return XU_ARGERROR;
    size_t units = static_cast<size_t>(name->len);
    for (XUScriptPackageNode *n = context->packages; n != nullptr; n = n->next)
        if (n->name != nullptr &&
            gvStrTEq(n->name->stg, static_cast<size_t>(n->name->len), name->stg, units))
            return XU_OK;

    XUScriptPackageNode *node = newNode(context);
    if (node == nullptr)
        return XU_NOMEM;
    node->name = context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring),
                                                 context->pool, name->stg, name->len, TRUE);
    if (node->name == nullptr) {
        context->pool->memFree(context->pool, node);
        return XU_NOMEM;
    }

    XUStatus result = XU_OK;
    if (context->env != nullptr) {
        /* The dialect records the name as a prefix of class names. */
        result = context->scriptEngine.loadPackage(context, node->name, node);
        if (result != XU_OK) {
            freeNode(context, node);
            return result;
        }
    } else {
        CEngineInfo *info = engineDataOf(context);
        if (info == nullptr) {
            freeNode(context, node);
            return XU_ARGERROR;
        }
        XUScriptPackage *known = engineFindPackage(context, name);
        if (known != nullptr) {
            node->package = known;
            XUStatus st = declareDependencies(context, known);
            if (st != XU_OK) {
                freeNode(context, node);
                return st;
            }
        } else {
            XUBoolean taken = FALSE;
            XUHndlp kernel = kernelOf(context->scriptHandle);
            XUStatus st = lockExclusive(kernel, info, &taken);
            if (st != XU_OK) {
                freeNode(context, node);
                return st;
            }
            st = loadPackage(context, name, node);
            if (st != XU_OK) {
                unlock(info, taken);
                freeNode(context, node);
                return st;
            }
            bool added = false;
            XUStatus registered =
                registerLocked(context->scriptHandle, node->extension, node->package, &added);
            if (node->extension != nullptr && (registered != XU_OK || !added)) {
                /* Either the record was registered through its first load
                 * (the table row holds that reference) or it is not in the
                 * table: this reference is spare. */
                releaseExtension(node->extension);
                if (registered != XU_OK)
                    node->extension = nullptr;
            }
            /* Superclasses and statics of the new package now, not at some
             * later outside registration. A declaration nested in a package
             * extension's getDefinition leaves that to the outermost one,
             * which registers the package that is still being built. */
            XUStatus pass = XU_OK;
            if (registered == XU_OK && taken)
                pass = engineRegistrationPass(context->scriptHandle);
            unlock(info, taken);
            /* Still declared: the package is registered and stays usable as
             * far as it got; the failure is the caller's to report. */
            if (registered != XU_OK)
                result = registered;
            else if (pass != XU_OK && !node->package->staticsInitialized)
                result = pass;
        }
    }
    node->next = context->packages;
    context->packages = node;
    return result;
}

XUStatus loadPackage(XUScriptContext *context, XUString *name, XUScriptPackageNode *node)
{
    if (context == nullptr || name == nullptr || node == nullptr || engineDataOf(context) == nullptr)
        return XU_ARGERROR;
    CEngineInfo *info = engineDataOf(context);
    XUScriptPackageNode *head =
        info->packageContext != nullptr ? info->packageContext->packages : nullptr;
    node->statics = nullptr;

    XUChar units[XUSC_PACKAGE_SHORT_NAME_MAX];
    size_t count = 0;
    XUStatus st = enginePackageShortName(name->stg, name->len, units, &count);
    if (st != XU_OK)
        return st;
    XUHndlp kernel = kernelOf(context->scriptHandle);
    XUExtensionh extension = xuExtensionLoad(kernel, units, count, nullptr);
    if (extension == nullptr)
        return XU_NOTFOUND;
    node->extension = extension;
    auto *packageExtension = static_cast<XUScriptPackageExtension *>(extension);

    if (!packageExtension->definitionLoaded) {
        XUScriptPackage *record = packageExtension->functions.getDefinition != nullptr
                                      ? packageExtension->functions.getDefinition(context->scriptHandle)
                                      : nullptr;
        XUArray *dependencies = nullptr;
        if (record == nullptr) {
            st = XU_NOTFOUND; /* an extension without a package names none */
        } else if (info->packageContext != nullptr) {
            st = collectDependencies(context, head, name, &dependencies);
        }
        if (st != XU_OK) {
            releaseExtension(extension);
            node->extension = nullptr;
            return st;
        }
        record->dependencies = dependencies;
        packageExtension->definition = record;
        packageExtension->definitionLoaded = TRUE;
    } else {
        st = declareDependencies(context, packageExtension->definition);
        if (st != XU_OK) {
            releaseExtension(extension);
            node->extension = nullptr;
            return st;
        }
    }
    node->package = packageExtension->definition;
    return XU_OK;
}

namespace {

/* A row {extension, package, owner} under the add lock, then the
 * registration pass when this call took the lock (*pass its status). */
XUStatus addRowAndSetUp(XUScriptHandle scriptHandle, XUExtensionh extension, XUScriptPackage *package,
                        void *owner, bool *added, XUStatus *pass)
{
    *added = false;
    *pass = XU_OK;
    /* A missing record must never reach the table. */
    if (scriptHandle == nullptr || package == nullptr || scriptHandle->cEngine.engineData == nullptr)
        return XU_ARGERROR;
    CEngineInfo *info = scriptHandle->cEngine.engineData;
    XUBoolean taken = FALSE;
    XUStatus st = lockExclusive(kernelOf(scriptHandle), info, &taken);
    if (st != XU_OK)
        return st;
    st = registerLocked(scriptHandle, extension, package, added);
    if (st == XU_OK && *added) {
        info->packageTable[info->packageCount - 1].statics = owner;
        if (taken)
            *pass = engineRegistrationPass(scriptHandle);
    }
    unlock(info, taken);
    return st;
}

} // namespace

XUStatus registerPackage(XUScriptHandle scriptHandle, XUExtensionh extension,
                         XUScriptPackage *package)
{
    bool added = false;
    XUStatus pass = XU_OK;
    XUStatus st = addRowAndSetUp(scriptHandle, extension, package, nullptr, &added, &pass);
    return st != XU_OK ? st : pass;
}

XUStatus engineAddOwnedPackage(XUScriptHandle scriptHandle, XUScriptPackage *package, void *owner,
                               bool *added)
{
    /* The row stays whatever the pass finds: a class left unset is
     * reported when a script uses it. */
    XUStatus pass = XU_OK;
    return addRowAndSetUp(scriptHandle, nullptr, package, owner, added, &pass);
}

XUStatus engineRegistrationPass(XUScriptHandle scriptHandle)
{
    if (scriptHandle == nullptr || scriptHandle->cEngine.engineData == nullptr)
        return XU_ARGERROR;
    CEngineInfo *info = scriptHandle->cEngine.engineData;
    /* Every package on its own: one whose superclass is missing must not
     * keep the others from being set up. */
    XUStatus first = XU_OK;
    for (int32_t i = 0; i < info->packageCount; ++i) {
        XUScriptPackage *package = info->packageTable[i].package;
        if (package == nullptr || package->staticsInitialized)
            continue;
        XUStatus st = initialisePackage(scriptHandle, info, package);
        if (st != XU_OK && first == XU_OK)
            first = st;
    }
    return first;
}

XUScriptPackage *engineFindPackage(XUScriptContext *context, XUString *name)
{
    CEngineInfo *info = engineDataOf(context);
    if (info == nullptr || name == nullptr || name->stg == nullptr || name->len <= 0)
        return nullptr;
    return findPackage(kernelOf(context->scriptHandle), info, name->stg,
                       static_cast<size_t>(name->len));
}

XUStatus contextAddPackageNode(XUScriptContext *context, XUScriptPackage *package)
{
    if (context == nullptr || package == nullptr || package->name == nullptr ||
        context->xustring == nullptr)
        return XU_ARGERROR;
    XUScriptPackageNode *node = newNode(context);
    if (node == nullptr)
        return XU_NOMEM;
    node->name = context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring),
                                                 context->pool, package->name, -1, FALSE);
    if (node->name == nullptr) {
        context->pool->memFree(context->pool, node);
        return XU_NOMEM;
    }
    node->package = package;
    node->next = context->packages;
    context->packages = node;
    return XU_OK;
}

void releasePackages(XUScriptContext *context, XUBoolean all)
{
    if (context == nullptr)
        return;
    XUScriptPackageNode *stop = all ? nullptr : context->packageMark;
    XUScriptPackageNode *node = context->packages;
    CEngineInfo *info = engineDataOf(context);
    while (node != nullptr && node != stop) {
        XUScriptPackageNode *next = node->next;
        if (node->statics != nullptr) {
            auto *count = static_cast<volatile int64_t *>(node->statics) + 2;
            if (*count == 1 && node->package != nullptr && node->package->releasePackage != nullptr)
                node->package->releasePackage(info != nullptr ? info->packageContext : context,
                                              node->package);
            engineReleaseSharedRecord(node->statics);
        }
        freeNode(context, node);
        node = next;
    }
    if (context->packages != stop)
        xuscClassesChanged(); /* their classes may go with them */
    context->packages = all ? nullptr : stop;
    context->packageMark = nullptr;
}

/* ------------------------------------------------------------- bundles */

XUStatus getBundle(XUScriptHandle scriptHandle, XUString *name, void **bundle)
{
    if (scriptHandle == nullptr || name == nullptr || bundle == nullptr ||
        scriptHandle->cEngine.engineData == nullptr)
        return XU_ARGERROR;
    CEngineInfo *info = scriptHandle->cEngine.engineData;
    auto *dictionaries = reinterpret_cast<XUDictionaryExt *>(info->xudictionary);
    if (dictionaries == nullptr || info->packageAddLock == nullptr)
        return XU_ARGERROR;
    size_t units = name->stg != nullptr && name->len > 0 ? static_cast<size_t>(name->len) : 0;

    /* The dictionary is shared by every context: changed under the add lock. */
    XUBoolean taken = FALSE;
    XUStatus st = lockExclusive(kernelOf(scriptHandle), info, &taken);
    if (st != XU_OK)
        return st;
    auto *dictionary = static_cast<XUDictionary *>(info->bundleDictionary);
    if (dictionary == nullptr) {
        st = dictionaries->xudCreate(dictionaries, scriptHandle->extensionPool, XU_DICT_DEFAULT,
                                     &dictionary);
        if (st != XU_OK) {
            unlock(info, taken);
            return st;
        }
        info->bundleDictionary = dictionary;
    }

    /* The name becomes an extension name: a plain identifier or nothing. */
    if (!plainIdentifier(name->stg, units)) {
        unlock(info, taken);
        return XU_NOTFOUND;
    }
    void *value = nullptr;
    st = dictionary->xudGet(dictionary, name->stg, units, &value);
    if (st != XU_OK && st != XU_NOTFOUND) {
        unlock(info, taken);
        return st;
    }
    auto *found = static_cast<Bundle *>(value);
    if (st == XU_NOTFOUND) {
        XUPoolh pool = scriptHandle->extensionPool;
        auto *made = static_cast<Bundle *>(pool->memAlloc(pool, sizeof(Bundle), XU_MEM_ZERO));
        if (made == nullptr) {
            unlock(info, taken);
            return XU_NOMEM;
        }
        made->header.oven = XU_GENERIC_TAG;
        made->header.typeName = kBundleTypeName;
        made->header.release = dictionary->instanceService->instanceReleaseSlot;
        made->header.isA = dictionary->instanceService->instanceIsASlot;
        made->header.refCount = 1;
        made->header.objectType = kBundleObjectType;
        made->header.realDestroy = destroyBundle;
        made->pool = pool;
        auto *strings = reinterpret_cast<XUStringHandle>(scriptHandle->xustring);
        made->name = strings->stringCreate(static_cast<XUExtensionh>(strings), pool, name->stg,
                                           static_cast<XUStrSize>(units), TRUE);
        if (made->name == nullptr) {
            made->header.release(made);
            unlock(info, taken);
            return XU_NOMEM;
        }
        made->extension = xuExtensionLoad(kernelOf(scriptHandle), name->stg, units, nullptr);
        if (made->extension == nullptr) {
            made->header.release(made);
            unlock(info, taken);
            return XU_NOTFOUND;
        }
        st = dictionary->xudSet(dictionary, name->stg, units, made);
        made->header.release(made); /* the dictionary keeps its own reference */
        if (st != XU_OK) {
            unlock(info, taken);
            return st;
        }
        found = made;
    }
    *bundle = *reinterpret_cast<void **>(static_cast<char *>(found->extension) + kBundleSlotOffset);
    unlock(info, taken);
    return XU_OK;
}

/*
 * instance.cc - the extension instance: the loads of the outside extensions
 * the client uses, teardown, and the helpers every file shares (logging,
 * counted texts).
 */
#include <cstdarg>
#include <cstring>

#include "consul.h"

namespace {

// Any of the three outputs may be null, so a caller can ask for just the part of 1.0.0 it needs.
XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 0;
    if (delta != nullptr)
        *delta = 0;
    return XU_OK;
}

// One row of the factory's load table: units is the length of name without its terminator, and
// offset picks the handle member of ConsulInstance that receives the loaded extension.
struct Load {
    const XUChar *name;
    size_t units;
    size_t offset;
};

/* Load order of the factory; release order is its own list below. */
const Load kLoads[] = {
    {u"xustring", 8, offsetof(ConsulInstance, xustring)},
    {u"xudictionary", 12, offsetof(ConsulInstance, xudictionary)},
    {u"xuinstance", 10, offsetof(ConsulInstance, xuinstance)},
    {u"xuarray", 7, offsetof(ConsulInstance, xuarray)},
    {u"xucjson", 7, offsetof(ConsulInstance, xucjson)},
    {u"xuioe", 5, offsetof(ConsulInstance, xuioe)},
    {u"xuhttpc", 7, offsetof(ConsulInstance, xuhttpc)},
    {u"xuinstjson", 10, offsetof(ConsulInstance, xuinstjson)},
};

// Teardown walks this list, not kLoads, so a newly loaded extension needs a row in both; an offset
// left out here would keep its handle unreleased.
const size_t kReleaseOrder[] = {
    offsetof(ConsulInstance, xuhttpc),      offsetof(ConsulInstance, xuinstjson),
    offsetof(ConsulInstance, xuioe),        offsetof(ConsulInstance, xucjson),
    offsetof(ConsulInstance, xuinstance),   offsetof(ConsulInstance, xuarray),
    offsetof(ConsulInstance, xudictionary), offsetof(ConsulInstance, xustring),
};

// Turns a table offset into a reference to the handle itself, so the loops can both read and store
// through it. The offset must be that of an XUExtensionh member.
XUExtensionh &slot(ConsulInstance *inst, size_t offset)
{
    return *reinterpret_cast<XUExtensionh *>(reinterpret_cast<char *>(inst) + offset);
}

void releaseExtensions(ConsulInstance *inst)
{
    for (size_t offset : kReleaseOrder) {
        XUExtensionh &h = slot(inst, offset);
        // A handle is null when the factory stopped before loading it, which lets this same loop
        // clean up a partly filled instance.
        if (h != nullptr)
            xuObjectDestroy(h);
        h = nullptr;
    }
}

XUStatus consulDestroy(void *self)
{
    auto *inst = static_cast<ConsulInstance *>(self);
    if (inst == nullptr)
        return XU_ARGERROR;
    releaseExtensions(inst);
    // The instance is allocated from this pool, so the handle is copied out before the call that
    // frees both.
    XUPoolh pool = inst->pool;
    return pool->poolDestroy(pool);
}

} // namespace

void consulLogAt(Loggerp logger, int level, const char *module, const char *line,
                 const XUChar *fmt, ...)
{
    // Testing the level first spares the formatting work for messages that would be dropped.
    if (logger == nullptr || !xuLogEnabled(logger, level))
        return;
    va_list args;
    va_start(args, fmt);
    const XUChar *text = logger->logRenderFormat(logger, 0, fmt, 0, args);
    va_end(args);
    if (text != nullptr)
        logger->logEmit(logger, level, 0, 0, nullptr, line, module, 25, text, 0);
}

size_t consulUnits(const XUChar *text, uint64_t length)
{
    if (text == nullptr)
        return 0;
    // Length 0 means "not counted": u"web" with 0 is measured as 3 units, while a nonzero length
    // is taken as given.
    if (length != 0)
        return static_cast<size_t>(length);
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

XUChar *consulCopyText(XUPoolh pool, const XUChar *text, size_t units)
{
    // Keeps (units + 1) * sizeof(XUChar) from wrapping round to a block smaller than the copy.
    if (pool == nullptr || units > (SIZE_MAX / sizeof(XUChar)) - 1)
        return nullptr;
    auto *copy = static_cast<XUChar *>(xumAlloc(pool, (units + 1) * sizeof(XUChar), 0));
    if (copy == nullptr)
        return nullptr;
    if (units > 0)
        std::memcpy(copy, text, units * sizeof(XUChar));
    copy[units] = 0;
    return copy;
}

ConsulInstance *consulInstanceCreate(XUHndlp handle)
{
    if (handle == nullptr || xuKernel == nullptr)
        return nullptr;
    Loggerp logger = logGetLogger(handle->logFacility, u"App.xu.Consul", 13);
    if (logger == nullptr)
        return nullptr;
    XUPoolCreateParms parms;
    std::memset(&parms, 0, sizeof parms);
    XUPoolh pool = xuPoolCreate(xuKernel, &parms, nullptr, "XUConsul Pool");
    if (pool == nullptr)
        return nullptr;
    auto *inst = static_cast<ConsulInstance *>(xumAlloc(pool, sizeof(ConsulInstance), XU_MEM_ZERO));
    if (inst == nullptr) {
        pool->poolDestroy(pool);
        return nullptr;
    }
    // The null handles this leaves are what releaseExtensions relies on if a load below fails.
    std::memset(inst, 0, sizeof *inst);
    inst->exth.generic.oven = XU_GENERIC_TAG;
    inst->exth.getReqVersion = xuGetReqVersion;
    inst->exth.getVersion = getVersion;
    inst->exth.hndl = handle;
    inst->exth.realDestroy = consulDestroy;
    inst->consulCreateContext = consulCreateContext;
    inst->pool = pool;
    inst->logger = logger;
    for (const Load &load : kLoads) {
        XUExtensionh h = xuExtensionLoad(xuKernel, load.name, load.units, nullptr);
        if (h == nullptr) {
            XU_LOG_MSG(logger, XU_LOG_ERROR, XU_EXTLOADMSG, load.name);
            // Extensions loaded before the failing one are released first, because the list of
            // handles disappears with the pool.
            releaseExtensions(inst);
            pool->poolDestroy(pool);
            return nullptr;
        }
        slot(inst, load.offset) = h;
    }
    return inst;
}

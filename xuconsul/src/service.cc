/*
 * service.cc - service objects: one catalog entry of a service whose five
 * properties can be read and changed, re-read from the catalog, and written
 * back to the agent as a registration.
 */
#include <cstdarg>
#include <cstring>

#include "consul.h"

namespace {

// Keeps a catalog entry as a dictionary and gives callers typed access to it through function
// pointers set in consulGetService. Reads check the stored type and hand out copies; writes change
// only the local dictionary, so the agent learns of them when serviceUpdate builds and sends a
// registration. serviceRefresh goes the other way and replaces the whole dictionary, dropping
// local changes not yet sent. The methods reach pools and factories through s->context, so the
// context has to outlive the service. There is no locking here: callers sharing one service
// between threads must serialize their calls.
constexpr const char *kService = "service";
constexpr const char *kContext = "context";

// Maps one property between its two spellings: the agent's catalog answers use one key, the
// registration body another. Units count UTF-16 characters without the terminator, so "ServiceID"
// is 9; a changed name needs its count changed too.
struct Property {
    const XUChar *member;       /* in the catalog entry */
    size_t memberUnits;
    const XUChar *registration; /* in the registration body */
    size_t registrationUnits;
};

// Indexed directly by ConsulServiceProperty, so the rows must stay in the order of that enum. The
// three text properties come first because the code tests for text with prop <=
// CONSUL_SERVICE_ADDRESS.
const Property kProperties[] = {
    {u"ServiceID", 9, u"id", 2},
    {u"ServiceName", 11, u"name", 4},
    {u"ServiceAddress", 14, u"address", 7},
    {u"ServicePort", 11, u"port", 4},
    {u"ServiceTags", 11, u"tags", 4},
};
// Five rows give 5, so the range checks accept 0 to 4.
constexpr int kPropertyCount = sizeof kProperties / sizeof kProperties[0];

XUDictionary *propsOf(ConsulService *s) { return static_cast<XUDictionary *>(s->properties); }

// Returns the value still held by the dictionary, so callers must not release it. The lookup
// status is dropped: a missing entry is meant to come back as null and be turned down by the
// caller's type test.
void *member(ConsulService *s, int prop)
{
    void *value = nullptr;
    XUDictionary *d = propsOf(s);
    d->dictGetByName(d, kProperties[prop].member, kProperties[prop].memberUnits, &value);
    return value;
}

// Both widths count as a port, since an entry may hold either one.
bool isInteger(void *v) { return xuInstanceIsA(v, XU_TYPE_INT32) || xuInstanceIsA(v, XU_TYPE_INT64); }

/* A copy of an array in pool: the caller's from then on. */
XUStatus copyArray(ConsulInstance *inst, XUPoolh pool, XUArray *source, XUArray **copy)
{
    XUStatus st = consulArrays(inst)->arrayCreate(consulArrays(inst), pool, source->count, copy);
    if (st != XU_OK)
        return st;
    st = (*copy)->arrayAppendAll(*copy, source);
    if (st != XU_OK) {
        // The half-filled array is released and the pointer cleared, so after a failure the caller
        // has nothing to release.
        xuInstanceRelease(*copy);
        *copy = nullptr;
    }
    return st;
}

// Takes one output pointer from args, its type set by prop: XUChar ** for id, name and address,
// uint32_t * for the port, XUArray ** for the tags. The output is touched only after the stored
// value has passed its type test, so XU_ARGERROR and XU_NOTFOUND leave it as it was.
XUStatus serviceGet(ConsulService *s, ConsulServiceProperty prop, XUPoolh pool, va_list args)
{
    if (s == nullptr || prop < 0 || prop >= kPropertyCount)
        return XU_ARGERROR;
    // Text is copied into the caller's pool, so one is required; the port needs none.
    if (prop <= CONSUL_SERVICE_ADDRESS && pool == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = s->context->instance;
    void *value = member(s, prop);
    // The type is checked before any cast below, because the entry's content comes from the agent.
    // A ServicePort held as a string, for example, ends in XU_NOTFOUND.
    bool fits = prop <= CONSUL_SERVICE_ADDRESS ? xuInstanceIsA(value, XU_TYPE_STRING)
                : prop == CONSUL_SERVICE_PORT  ? isInteger(value)
                                               : xuInstanceIsA(value, XU_TYPE_ARRAY);
    if (!fits) {
        CONSUL_LOG(s->logger, kService, u"Failed to get %s", kProperties[prop].member);
        return XU_NOTFOUND;
    }
    // The copy belongs to the caller, who releases it to the same pool, as serviceRefresh does
    // with the name.
    if (prop <= CONSUL_SERVICE_ADDRESS) {
        auto *text = static_cast<XUString *>(value);
        XUChar **out = va_arg(args, XUChar **);
        *out = consulCopyText(pool, text->stg, static_cast<size_t>(text->len));
        if (*out == nullptr) {
            CONSUL_LOG(s->logger, kService, u"Failed to duplicate %s", kProperties[prop].member);
            return XU_NOMEM;
        }
        return XU_OK;
    }
    if (prop == CONSUL_SERVICE_PORT) {
        uint32_t *out = va_arg(args, uint32_t *);
        *out = xuInstanceIsA(value, XU_TYPE_INT32)
                   ? static_cast<uint32_t>(static_cast<XUInt32Instance *>(value)->instanceValue)
                   : static_cast<uint32_t>(static_cast<XUInt64Instance *>(value)->instanceValue);
        return XU_OK;
    }
    // The caller gets an array of its own, so appending to it does not add a tag to the service.
    XUArray **out = va_arg(args, XUArray **);
    XUStatus st = copyArray(inst, pool, static_cast<XUArray *>(value), out);
    if (st != XU_OK)
        CONSUL_LOG(s->logger, kService, u"Failed to clone tags array");
    return st;
}

// Variadic front of serviceGet for callers that have no va_list; the argument after pool must have
// exactly the pointer type serviceGet expects for prop.
XUStatus serviceGetArgs(ConsulService *s, ConsulServiceProperty prop, XUPoolh pool, ...)
{
    va_list args;
    va_start(args, pool);
    XUStatus st = serviceGet(s, prop, pool, args);
    va_end(args);
    return st;
}

// Callers release their own reference after this call whether or not it succeeded, which relies on
// the dictionary keeping one for itself.
XUStatus setMember(ConsulService *s, int prop, void *value)
{
    XUDictionary *d = propsOf(s);
    XUStatus st = d->dictSetByName(d, kProperties[prop].member, kProperties[prop].memberUnits, value);
    if (st != XU_OK)
        CONSUL_LOG(s->logger, kService, u"Failed to set dictionary value");
    return st;
}

// Builds the new string first, so a failed allocation leaves the old value in place.
XUStatus setText(ConsulService *s, int prop, const XUChar *text, uint64_t length)
{
    ConsulInstance *inst = s->context->instance;
    if (text == nullptr)
        return XU_ARGERROR;
    XUString *fresh = consulStrings(inst)->stringCreate(inst->xustring, inst->pool, text,
                                                        static_cast<XUStrSize>(consulUnits(text, length)),
                                                        TRUE);
    if (fresh == nullptr) {
        CONSUL_LOG(s->logger, kService, u"Failed to create value string");
        return XU_NOMEM;
    }
    // An existing string object is overwritten in place and stays in the dictionary; the new
    // object is stored only where no string was present, as in a service created empty.
    void *old = member(s, prop);
    XUStatus st = xuInstanceIsA(old, XU_TYPE_STRING)
                      ? consulStrings(inst)->stringCopy(static_cast<XUString *>(old), fresh)
                      : propsOf(s)->dictSetByName(propsOf(s), kProperties[prop].member,
                                                  kProperties[prop].memberUnits, fresh);
    if (st != XU_OK)
        CONSUL_LOG(s->logger, kService, u"Failed to set value for name: %s", kProperties[prop].member);
    // Needed on both branches: after a copy the temporary is no longer used, and after a store the
    // dictionary has its own hold on it.
    xuInstanceRelease(fresh);
    return st;
}

// Reuses the stored integer whatever its width: an entry holding 8080 as a 64-bit value stays
// 64-bit when set to 8500. Only an entry with no integer gets a new instance.
XUStatus setPort(ConsulService *s, uint32_t port)
{
    ConsulInstance *inst = s->context->instance;
    void *old = member(s, CONSUL_SERVICE_PORT);
    if (xuInstanceIsA(old, XU_TYPE_INT32)) {
        static_cast<XUInt32Instance *>(old)->instanceValue = static_cast<int32_t>(port);
        return XU_OK;
    }
    if (xuInstanceIsA(old, XU_TYPE_INT64)) {
        static_cast<XUInt64Instance *>(old)->instanceValue = port;
        return XU_OK;
    }
    XUStatus st = XU_OK;
    void *value = consulValues(inst)->instanceCreateInt(inst->pool, static_cast<int32_t>(port), &st);
    if (value == nullptr) {
        CONSUL_LOG(s->logger, kService, u"Failed to create int instance");
        // A null instance with an XU_OK status is still reported as XU_NOMEM, so the caller cannot
        // take it for success.
        return st != XU_OK ? st : XU_NOMEM;
    }
    st = setMember(s, CONSUL_SERVICE_PORT, value);
    xuInstanceRelease(value);
    return st;
}

// Stores a copy in the instance's pool, so the caller keeps its array and later appends to it do
// not reach the service.
XUStatus setTags(ConsulService *s, XUArray *source)
{
    ConsulInstance *inst = s->context->instance;
    if (!xuInstanceIsA(source, XU_TYPE_ARRAY))
        return XU_ARGERROR;
    XUArray *copy = nullptr;
    XUStatus st = copyArray(inst, inst->pool, source, &copy);
    if (st != XU_OK) {
        CONSUL_LOG(s->logger, kService, u"Failed to copy tags");
        return st;
    }
    st = setMember(s, CONSUL_SERVICE_TAGS, copy);
    xuInstanceRelease(copy);
    return st;
}

// Reads args by prop: text pointer and uint64_t length for the text properties, a uint64_t for the
// port, an XUArray * for the tags. Through the variadic form a port must be passed as a 64-bit
// value, such as uint64_t{8500}, since a plain int does not match what va_arg reads.
XUStatus serviceSet(ConsulService *s, ConsulServiceProperty prop, va_list args)
{
    if (s == nullptr || prop < 0 || prop >= kPropertyCount)
        return XU_ARGERROR;
    if (prop <= CONSUL_SERVICE_ADDRESS) {
        const XUChar *text = va_arg(args, const XUChar *);
        uint64_t length = va_arg(args, uint64_t);
        return setText(s, prop, text, length);
    }
    if (prop == CONSUL_SERVICE_PORT)
        return setPort(s, static_cast<uint32_t>(va_arg(args, uint64_t)));
    return setTags(s, va_arg(args, XUArray *));
}

XUStatus serviceSetArgs(ConsulService *s, ConsulServiceProperty prop, ...)
{
    va_list args;
    va_start(args, prop);
    XUStatus st = serviceSet(s, prop, args);
    va_end(args);
    return st;
}

// Appends to the stored array itself, so the entry needs a tags array already. On a service
// created empty this returns XU_NOTFOUND until CONSUL_SERVICE_TAGS has been set once.
XUStatus serviceAddTag(ConsulService *s, const XUChar *tag, uint64_t length)
{
    if (s == nullptr || tag == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = s->context->instance;
    XUString *text = consulStrings(inst)->stringCreate(
        inst->xustring, inst->pool, tag, static_cast<XUStrSize>(consulUnits(tag, length)), TRUE);
    if (text == nullptr) {
        CONSUL_LOG(s->logger, kService, u"Failed to create tag string");
        return XU_NOMEM;
    }
    void *tags = member(s, CONSUL_SERVICE_TAGS);
    XUStatus st = XU_OK;
    if (!xuInstanceIsA(tags, XU_TYPE_ARRAY)) {
        CONSUL_LOG(s->logger, kService, u"Failed to get tags array");
        st = XU_NOTFOUND;
    } else {
        st = static_cast<XUArray *>(tags)->arrayAppend(static_cast<XUArray *>(tags), text);
        if (st != XU_OK)
            CONSUL_LOG(s->logger, kService, u"Failed to add tag to tags array");
    }
    // Reached with or without an append; it drops only the reference made here.
    xuInstanceRelease(text);
    return st;
}

// Queries by the name currently in the dictionary, so a name changed locally decides which service
// is read. A failed name read or query is only logged, so XU_OK does not tell the caller that the
// entry is new.
XUStatus serviceRefresh(ConsulService *s)
{
    if (s == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = s->context->instance;
    XUChar *name = nullptr;
    if (serviceGetArgs(s, CONSUL_SERVICE_NAME, inst->pool, &name) != XU_OK) {
        CONSUL_LOG(s->logger, kService, u"Failed to get service name");
        return XU_OK;
    }
    void *entry = nullptr;
    XUStatus st = consulGetCatalogService(s->context, name, consulUnits(name, 0), &entry);
    if (st == XU_OK) {
        // The old dictionary is released only once its replacement has arrived, so a failed query
        // leaves the service with usable properties.
        xuInstanceRelease(s->properties);
        s->properties = entry;
    } else {
        CONSUL_LOG(s->logger, kService, u"Failed to list service");
    }
    xumRelease(inst->pool, name);
    return XU_OK;
}

// Works in stages that each run only while st is XU_OK, so every failure after body exists falls
// through to the common cleanup at the end. The returned status is that of the registration; the
// outcome of the optional refresh is not part of it.
XUStatus serviceUpdate(ConsulService *s, XUBoolean refresh)
{
    if (s == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = s->context->instance;
    XUDictionary *body = nullptr;
    XUStatus st = consulDicts(inst)->dictionaryCreate(consulDicts(inst), inst->pool, 1, &body);
    if (st != XU_OK) {
        CONSUL_LOG(s->logger, kService, u"Failed to create body dictionary");
        return st;
    }
    // Copies each property under its registration key, for example ServicePort 8500 as port 8500.
    // All five must be present: one missing entry ends the update before anything is sent.
    for (int prop = 0; prop < kPropertyCount && st == XU_OK; ++prop) {
        void *value = nullptr;
        st = propsOf(s)->dictGetByName(propsOf(s), kProperties[prop].member,
                                       kProperties[prop].memberUnits, &value);
        if (st != XU_OK) {
            CONSUL_LOG(s->logger, kService, u"Failed to get value");
            break;
        }
        st = body->dictSetByName(body, kProperties[prop].registration,
                                 kProperties[prop].registrationUnits, value);
        if (st != XU_OK)
            CONSUL_LOG(s->logger, kService, u"Failed to set value in body");
    }
    XUCJsonDoc *doc = nullptr;
    if (st == XU_OK) {
        XUCJsonCreateParms parms;
        std::memset(&parms, 0, sizeof parms);
        parms.initialDict = body;
        st = consulJsonDocs(inst)->cjsonCreate(consulJsonDocs(inst), &parms, &doc);
        if (st != XU_OK)
            CONSUL_LOG(s->logger, kService, u"Failed to initialize json doc");
    }
    if (st == XU_OK) {
        st = consulPutServiceRegister(s->context, doc);
        if (st != XU_OK)
            CONSUL_LOG(s->logger, kService, u"Failed to update service");
    }
    if (st == XU_OK && refresh)
        serviceRefresh(s);
    // The document was built from body, so it goes first; it is null if an earlier stage failed.
    if (doc != nullptr)
        xuObjectDestroy(doc);
    xuInstanceRelease(body);
    return st;
}

// Releases the dictionary and the structure but not the context, which the service only borrows.
// The pool is kept in the structure, so no access to the context is needed here.
XUStatus serviceDestroy(void *self)
{
    auto *s = static_cast<ConsulService *>(self);
    if (s == nullptr)
        return XU_ARGERROR;
    xuInstanceRelease(s->properties);
    xumRelease(s->pool, s);
    return XU_OK;
}

} // namespace

// On success the caller owns *service; on failure it is null, provided service itself was not.
// With create set, an unknown service yields an object with an empty dictionary. The name is not
// stored in it, so the caller has to set all five properties before an update can succeed.
XUStatus consulGetService(ConsulContext *ctx, const XUChar *name, uint64_t length,
                          XUBoolean create, ConsulService **service)
{
    if (service == nullptr)
        return XU_ARGERROR;
    *service = nullptr;
    if (ctx == nullptr || name == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = ctx->instance;
    void *properties = nullptr;
    XUStatus st = consulGetCatalogService(ctx, name, length, &properties);
    // Only a not-found answer leads to an empty entry; any other failure is returned even with
    // create set, so an unreachable agent is not mistaken for a new service.
    if (create && st == CONSUL_NOT_FOUND) {
        XUDictionary *empty = nullptr;
        st = consulDicts(inst)->dictionaryCreate(consulDicts(inst), inst->pool, 1, &empty);
        properties = empty;
    }
    if (st != XU_OK) {
        CONSUL_LOG(inst->logger, kContext, u"Failed to get service information");
        xuInstanceRelease(properties);
        return st;
    }
    auto *s = static_cast<ConsulService *>(xumAlloc(inst->pool, sizeof(ConsulService), XU_MEM_ZERO));
    if (s == nullptr) {
        CONSUL_LOG(inst->logger, kContext, u"Failed to allocate service structure");
        // No service owns the dictionary yet, so it has to be released here.
        xuInstanceRelease(properties);
        return XU_NOMEM;
    }
    std::memset(s, 0, sizeof *s);
    s->generic.oven = XU_GENERIC_TAG;
    s->generic.destroy = serviceDestroy;
    s->consulServiceGet = serviceGet;
    s->consulServiceGetArgs = serviceGetArgs;
    s->consulServiceSet = serviceSet;
    s->consulServiceSetArgs = serviceSetArgs;
    s->consulServiceAddTag = serviceAddTag;
    s->consulServiceRefresh = serviceRefresh;
    s->consulServiceUpdate = serviceUpdate;
    s->context = ctx;
    s->pool = inst->pool;
    s->logger = inst->logger;
    // From here the service owns the dictionary, and serviceRefresh or serviceDestroy releases it.
    s->properties = properties;
    *service = s;
    return XU_OK;
}

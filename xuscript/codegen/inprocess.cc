/*
 * inprocess.cc - compiled scripts in the host: the exchange with the
 * in-process C compiler (xucg), the CompiledScript record, runCompiled,
 * loadCompiledPackage and the registration of a module's packages.
 *
 * The session gets the module in pieces: the declarations (the public
 * headers' names, then the operator block and the engine macros of the
 * module head), the structure layout table, the five routines of the base
 * library the module calls directly, the stderr line, and the common body
 * as one text. The body is pure ASCII (every other unit is written as a
 * numeric escape), so the narrow encoding of the pieces never loses text.
 *
 * References to a CompiledScript change only through atomic adds; the
 * engine's package table changes only under the package add lock.
 */
#include "codegen.h"
#include "compiled.h"
#include "tables.h"
#include "gvmisc.h"
#include "gvtext.h"

#include <cstring>
#include <new>

static_assert(sizeof(ScriptLayoutRow) == sizeof(XUCgStruct) && sizeof(ScriptLayoutField) == sizeof(XUCgField),
              "the layout table is the compiler's structure table");

extern "C" void compiledScriptRetain(CompiledScript *record)
{
    if (record != nullptr)
        gvAtomicAdd(&record->refCount, 1);
}

extern "C" void compiledScriptRelease(CompiledScript *record)
{
    /* Same words as the engine's counted records: one release path. */
    engineReleaseSharedRecord(record);
}

namespace xucodegen {

namespace {

constexpr NLScei kCompilerEncoding = 62;

/* ------------------------------------------------------------- sink */

int sinkFlush(XUCgSink *) { return 0; }

XUStatus sinkNarrow(XUCgSink *sink, const char *text, int64_t length)
{
    auto *out = static_cast<XUString *>(sink->output);
    return out->extHandle->stringConcatText(out, text, length, kCompilerEncoding);
}

XUStatus sinkWide(XUCgSink *sink, const XUChar *text, int64_t length)
{
    auto *out = static_cast<XUString *>(sink->output);
    return out->extHandle->stringConcatText(out, text, length, NLScei_XUChar);
}

/* ------------------------------------------------------- the session */

struct Session {
    XUCgExt *cg;
    XUCgSession *s;
    ~Session()
    {
        if (s != nullptr)
            cg->destroySession(s);
    }
};

/* Hands a piece of XUChar text to the session in the compiler's encoding. */
XUStatus addText(CodegenState &st, XUCgExt *cg, XUCgSession *session, XUString *text)
{
    XUNarrowString *narrow = nullptr;
    XUStatus status = text->extHandle->stringDecode(text, &narrow, st.context->pool, kCompilerEncoding);
    if (status != XU_OK)
        return status;
    status = cg->addSource(session, XUCG_SOURCE_TEXT, narrow->stg, narrow->len);
    narrow->hdr.release(narrow);
    return status;
}

/* The head of the module for the session: the external head without the
 * standard input-output header (the module declares its own static stderr)
 * and without the lines for other systems. */
std::string inProcessHead()
{
    std::string head = kExternalHead;
    auto drop = [&head](const char *line) {
        size_t at = head.find(line);
        if (at != std::string::npos)
            head.erase(at, std::strlen(line));
    };
    drop("#include <stdio.h>\n");
    drop("#ifdef SSA_OS_MVS\nstatic void *stderr;\n#endif\n\n");
    return head;
}

struct SymbolRow {
    const char *name;
    void *address;
};

XUStatus declare(CodegenState &st, XUCgExt *cg, XUCgSession *session)
{
    const std::string head = inProcessHead();
    XUStatus status = cg->addSource(session, XUCG_SOURCE_TEXT, head.c_str(), -1);
    if (status != XU_OK)
        return status;
    status = cg->declareStructures(session, reinterpret_cast<const XUCgStruct *>(scriptStructLayoutTable), -1);
    if (status != XU_OK)
        return status;
    const SymbolRow symbols[] = {
        {"gvMemCpy", reinterpret_cast<void *>(&gvMemCpy)},
        {"gvMemSet", reinterpret_cast<void *>(&gvMemSet)},
        {"gvMemSCpy", reinterpret_cast<void *>(&gvMemSCpy)},
        {"xuzsndx", reinterpret_cast<void *>(&xuzsndx)},
        {"gvStrTLen", reinterpret_cast<void *>(&gvStrTLen)},
    };
    for (const SymbolRow &row : symbols)
        cg->addSymbol(session, row.name, row.address);
    /* A module-wide name would meet the C library's stderr. */
    cg->addSource(session, XUCG_SOURCE_TEXT, "static void *stderr;\n", -1);
    (void)st;
    return XU_OK;
}

/* ------------------------------------------------------ registration */

XUString *copyText(XUScriptContext *context, XUPoolh pool, V16 text)
{
    return context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring), pool, text.data(),
                                           static_cast<XUStrSize>(text.size()), TRUE);
}

XUScriptPackageNode *newPackageNode(XUScriptContext *context, V16 name, XUScriptPackage *package, void *owner)
{
    auto *node = static_cast<XUScriptPackageNode *>(
        context->pool->memAlloc(context->pool, sizeof(XUScriptPackageNode), XU_MEM_ZERO));
    if (node == nullptr)
        return nullptr;
    node->name = copyText(context, context->pool, name);
    if (node->name == nullptr) {
        context->pool->memFree(context->pool, node);
        return nullptr;
    }
    node->package = package;
    node->statics = owner;
    return node;
}

void freePackageNode(XUScriptContext *context, XUScriptPackageNode *node)
{
    xuscDestroyText(node->name);
    context->pool->memFree(context->pool, node);
}

void pushNode(XUScriptContext *context, XUScriptPackageNode *node)
{
    node->next = context->packages;
    context->packages = node;
}

XUScriptContext *packageContextOf(XUScriptContext *context)
{
    CEngineInfo *info = context->scriptHandle != nullptr ? context->scriptHandle->cEngine.engineData : nullptr;
    return info != nullptr && info->packageContext != nullptr ? info->packageContext : context;
}

void releasePackageRecord(XUScriptContext *context, XUScriptPackage *package)
{
    if (package != nullptr && package->releasePackage != nullptr)
        package->releasePackage(packageContextOf(context), package);
}

/* A package of the module other than the local one: a table row and a
 * context node, each holding a reference to the record. */
XUStatus registerModulePackage(XUScriptContext *context, CompiledScript *record, V16 name,
                               XUScCompiledGetPackage get)
{
    XUStatus status = XU_OK;
    XUScriptPackage *package = get(static_cast<XUExtensionh>(context->scriptHandle), &status);
    if (status != XU_OK)
        return status;
    if (package == nullptr)
        return XU_OK;
    XUScriptPackageNode *node = newPackageNode(context, name, package, record);
    if (node == nullptr) {
        releasePackageRecord(context, package);
        return XU_NOMEM;
    }
    compiledScriptRetain(record); /* for the row, before another thread can see it */
    bool added = false;
    status = engineAddOwnedPackage(context->scriptHandle, package, record, &added);
    if (status != XU_OK || !added) {
        compiledScriptRelease(record);
        releasePackageRecord(context, package);
        freePackageNode(context, node);
        return status;
    }
    compiledScriptRetain(record);
    pushNode(context, node);
    return XU_OK;
}

XUStatus lookupPackages(CodegenState &st, CompiledScript *record)
{
    XUScriptContext *context = st.context;
    for (auto &p : st.packages) {
        if (p->classes.empty())
            continue;
        XUString *name = newString(st, p->name);
        if (name == nullptr)
            return XU_NOMEM;
        bool known = engineFindPackage(context, name) != nullptr;
        xuscDestroyText(name);
        if (known)
            continue;
        std::string symbol = "get_";
        for (XUChar c : p->cName)
            symbol.push_back(static_cast<char>(c)); /* C identifiers are ASCII */
        auto get = reinterpret_cast<XUScCompiledGetPackage>(record->module->lookup(record->module, symbol.c_str()));
        if (get == nullptr)
            continue; /* a module without it loads nothing for it */
        if (p->isLocal) {
            record->getLocalPackage = get;
            record->localPackageName = copyText(context, record->pool, p->name);
            if (record->localPackageName == nullptr)
                return XU_NOMEM;
            continue;
        }
        XUStatus status = registerModulePackage(context, record, p->name, get);
        if (status != XU_OK)
            return status;
    }
    return XU_OK;
}

} // namespace

XUStatus compileInProcess(CodegenState &st, XUString *output, void **result, XUString *module)
{
    XUScriptContext *context = st.context;
    XUScriptHandle handle = context->scriptHandle;
    auto *cg = handle != nullptr ? static_cast<XUCgExt *>(handle->xucg) : nullptr;
    if (cg == nullptr || cg->createSession == nullptr)
        return XU_FAILED;
    Session session{cg, cg->createSession(cg, 0)};
    if (session.s == nullptr)
        return XU_FAILED;
    uint8_t list = 0;
    size_t bytes = 1;
    const XUChar listKey[] = u"xuscript.listSource";
    if (xuOptionGet(contextKernel(context), listKey, 19, XU_OPT_BYTE, &list, &bytes) != XU_OPTUNDEFINED)
        cg->setOption(session.s, XUCG_OPTION_LIST_SOURCE, 1);
    cg->setOption(session.s, XUCG_OPTION_LEVEL, 128);

    XUStatus status = declare(st, cg, session.s);
    if (status != XU_OK)
        return status;
    if ((status = addText(st, cg, session.s, module)) != XU_OK)
        return status;

    XUCgSink sink;
    std::memset(&sink, 0, sizeof sink);
    sink.flush = sinkFlush;
    sink.appendNarrow = sinkNarrow;
    sink.appendWide = sinkWide;
    sink.output = output;
    XUCgModule *compiled = cg->compile(session.s, output != nullptr ? &sink : nullptr, "xuscriptModule");
    if (compiled == nullptr) {
        status = cg->lastError(session.s);
        return status != XU_OK ? status : XU_FAILED;
    }

    XUScriptContext *packageContext = packageContextOf(context);
    auto *record = static_cast<CompiledScript *>(
        packageContext->pool->memAlloc(packageContext->pool, sizeof(CompiledScript), XU_MEM_ZERO));
    if (record == nullptr) {
        xuObjectDestroy(compiled);
        return XU_NOMEM;
    }
    record->pool = packageContext->pool;
    record->module = compiled;
    record->refCount = 1;
    record->objectType = XUSC_COMPILED_OBJECT_TYPE;
    if ((status = lookupPackages(st, record)) != XU_OK) {
        compiledScriptRelease(record);
        return status;
    }
    if (result != nullptr)
        *result = record;
    else
        compiledScriptRelease(record);
    return XU_OK;
}

} // namespace xucodegen

/* ------------------------------------------------ running compiled code */

namespace xucodegen {
namespace {

/* The first node of the context that `same` accepts, moved to the front
 * so that its classes come first again, as a newly pushed node's would;
 * NULL when there is none. A node below the run's mark that moves goes
 * with the run, as a new node would. */
template <class Same>
XUScriptPackageNode *takeEarlierNode(XUScriptContext *context, Same same)
{
    for (XUScriptPackageNode **link = &context->packages; *link != nullptr; link = &(*link)->next) {
        XUScriptPackageNode *node = *link;
        if (node->package == nullptr || node->name == nullptr || !same(node))
            continue;
        if (link != &context->packages) {
            if (context->packageMark == node)
                context->packageMark = node->next;
            *link = node->next;
            pushNode(context, node);
        }
        return node;
    }
    return nullptr;
}

/* The context's node of a record's local package from an earlier run.
 * Runs on one context share it: objects of its classes may outlive a run,
 * so its classes must stay, and a node per run would grow the context
 * without bound. */
XUScriptPackageNode *takeEarlierLocalNode(XUScriptContext *context, CompiledScript *record)
{
    V16 name = view(record->localPackageName);
    return takeEarlierNode(context, [&](XUScriptPackageNode *node) {
        return node->statics == record && view(node->name) == name;
    });
}

/* The local package of a module on the context's package list: get is
 * called with the context's extension handle; owner (counted, or NULL) goes
 * into the node; with inTable the record also gets a table row without an
 * owner. No package from get: nothing is made. A node without an owner
 * that an earlier call made for the same module (the package records share
 * their release routine, which is the module's code) serves again, and the
 * new record is released. */
XUStatus pushLocalPackage(XUScriptContext *context, XUScCompiledGetPackage get, XUString *name,
                          CompiledScript *owner, bool inTable)
{
    XUStatus status = XU_OK;
    XUScriptPackage *package = get(static_cast<XUExtensionh>(context->scriptHandle), &status);
    if (status != XU_OK || package == nullptr)
        return status;
    XUScriptPackageNode *earlier = nullptr;
    if (owner == nullptr && name != nullptr && package->releasePackage != nullptr)
        earlier = takeEarlierNode(context, [&](XUScriptPackageNode *node) {
            return node->statics == nullptr && node->extension == nullptr &&
                   node->package->releasePackage == package->releasePackage && view(node->name) == view(name);
        });
    if (earlier != nullptr) {
        releasePackageRecord(context, package);
        package = earlier->package;
    }
    XUScriptPackageNode *node = earlier;
    if (node == nullptr)
        node = name == nullptr ? nullptr : newPackageNode(context, view(name), package, owner);
    if (node == nullptr) {
        releasePackageRecord(context, package);
        return XU_NOMEM;
    }
    if (inTable) {
        bool added = false;
        status = engineAddOwnedPackage(context->scriptHandle, package, nullptr, &added);
        if (status != XU_OK) {
            if (earlier == nullptr) {
                releasePackageRecord(context, package);
                freePackageNode(context, node);
            }
            return status;
        }
    }
    if (earlier == nullptr) {
        compiledScriptRetain(owner);
        pushNode(context, node);
    }
    return XU_OK;
}

} // namespace
} // namespace xucodegen

extern "C" XUStatus runCompiled(XUScriptContext *context, void *compiled)
{
    auto *record = static_cast<CompiledScript *>(compiled);
    if (context == nullptr || record == nullptr || record->module == nullptr)
        return XU_ARGERROR;
    auto entry = reinterpret_cast<XUScCompiledMain>(record->module->lookup(record->module, "_scriptMain"));
    if (entry == nullptr)
        return XU_ARGERROR;
    if (record->getLocalPackage != nullptr &&
        (record->localPackageName == nullptr || xucodegen::takeEarlierLocalNode(context, record) == nullptr)) {
        XUStatus status =
            xucodegen::pushLocalPackage(context, record->getLocalPackage, record->localPackageName, record, false);
        if (status != XU_OK)
            return status;
    }
    return entry(context, nullptr);
}

extern "C" XUStatus loadCompiledPackage(XUScriptContext *context, void *compiled)
{
    auto *module = static_cast<CompiledModuleRecord *>(compiled);
    if (context == nullptr || module == nullptr || module->scriptMain == nullptr)
        return XU_ARGERROR;
    if (module->getLocalPackage != nullptr) {
        XUStatus status = xucodegen::pushLocalPackage(context, module->getLocalPackage, module->localPackageName,
                                                      nullptr, module->localPackageLoaded == 1);
        if (status != XU_OK)
            return status;
        module->localPackageLoaded = 1;
    }
    return module->scriptMain(context, nullptr);
}

/*
 * neighbours.cc - what the engine needs of the system classes, the Java
 * bridge and the code generator before those exist in full: the Java
 * dialect's table, the operations both tables share, the active process
 * list teardown, the code
 * generator's context slots, the local package name of a module path and the
 * release of the generator's shared counted records.
 */
#include "engine.h"
#include "objects.h"
#include "gvnothrow.hh"

#include <string>
#include <vector>

#include "gvmisc.h"

namespace {

/* ------------------------------------------------------ Java dialect */

/* Java primitive type names; anything else is no type of this table. */
char javaTypeForName(XUString *typeName)
{
    static const struct {
        const XUChar *name;
        char letter;
    } names[] = {
        {u"boolean", 'Z'}, {u"byte", 'B'}, {u"char", 'C'},  {u"short", 'S'},
        {u"int", 'I'},     {u"long", 'J'}, {u"float", 'F'}, {u"double", 'D'},
    };
    if (typeName == nullptr || typeName->stg == nullptr)
        return 0;
    for (const auto &n : names) {
        if (gvStrTEq(typeName->stg, static_cast<size_t>(typeName->len), n.name, gvStrTLen(n.name)))
            return n.letter;
    }
    return 0;
}

/* The calls below need the Java environment, which this system does not
 * bridge yet: they refuse. */
XUStatus javaCallMethod(XUScriptContext *, XUString *, XUString *, int, char, XUString *, cVal *)
{
    return XU_ARGERROR;
}

XUStatus javaStringToObject(XUScriptContext *, XUString *, XUScriptObject **object)
{
    if (object != nullptr)
        *object = nullptr;
    return XU_ARGERROR;
}

XUStatus javaResolveStaticMember(XUScriptContext *, XUString *, XUString *, char *, XUScriptValue *)
{
    return XU_ARGERROR;
}

void javaStoreObjectReference(XUScriptObject **cell, XUScriptObject *object)
{
    if (cell != nullptr)
        *cell = object;
}

XUString *javaObjectToString(XUScriptContext *, XUScriptObject *, XUStatus *status)
{
    if (status != nullptr)
        *status = XU_ARGERROR;
    return nullptr;
}

XUStatus javaParseLiteral(XUScriptContext *, XUString *, cVal *, char *) { return XU_ARGERROR; }

XUScriptObject *javaValueToString(XUScriptContext *, char, cVal, XUStatus *status)
{
    if (status != nullptr)
        *status = XU_ARGERROR;
    return nullptr;
}

XUStatus javaLoadPackage(XUScriptContext *, XUString *, XUScriptPackageNode *)
{
    return XU_ARGERROR;
}

XUStatus javaResolveClassname(void *, XUScriptContext *, XUString *, XUScriptClass **theClass,
                              XUString **)
{
    if (theClass != nullptr)
        *theClass = nullptr;
    return XU_ARGERROR;
}

XUStatus javaCompareValues(char, cVal, char, cVal, double *) { return XU_ARGERROR; }

XUStatus javaObjectsEqual(XUScriptContext *, XUScriptObject *, XUScriptObject *, XUBoolean *equal)
{
    if (equal != nullptr)
        *equal = FALSE;
    return XU_ARGERROR;
}

XUBoolean javaIsArithmeticType(char letter)
{
    switch (letter) {
    case 'B':
    case 'S':
    case 'I':
    case 'J':
    case 'F':
    case 'D':
        return TRUE;
    default:
        return FALSE;
    }
}

XUStatus javaApplyOperator(XUScriptContext *, cVal, char, cVal, char, XUString *, cVal *, char *)
{
    return XU_ARGERROR;
}

XUStatus javaStringValue(XUScriptContext *, XUScriptObject **, XUString **) { return XU_ARGERROR; }

void initConstantString(XUStringHandle xustring, XUString *record, XUPoolh pool,
                        const XUChar *text)
{
    xustring->stringInitStatic(xustring, record, pool, text, static_cast<XUStrSize>(gvStrTLen(text)));
}

} // namespace

/* ------------------------------------------------ shared method bodies */

namespace {

/* The own fields of an instance, after its header, as 8-byte words. */
cVal *ownFields(XUScriptObject *object) { return reinterpret_cast<cVal *>(object + 1); }

} // namespace

extern "C" XUStatus firstFieldGetter(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                     cVal *returnValue)
{
    if (object == nullptr)
        return SCRIPT_CALL_NULLOBJECT;
    if (returnValue != nullptr)
        *returnValue = ownFields(object)[0];
    return XU_OK;
}

extern "C" XUStatus firstFieldRelease(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                                      cVal *)
{
    if (object == nullptr)
        return SCRIPT_CALL_NULLOBJECT;
    XUScriptObject *held = ownFields(object)[0].objectValue;
    if (held != nullptr) {
        ownFields(object)[0].objectValue = nullptr;
        releaseObject(context, held);
    }
    return XU_OK;
}

extern "C" XUStatus thirdFieldGetter(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                     cVal *returnValue)
{
    if (object == nullptr)
        return SCRIPT_CALL_NULLOBJECT;
    if (returnValue != nullptr)
        *returnValue = ownFields(object)[2];
    return XU_OK;
}

/* --------------------------------------------------- engine table pieces */

extern "C" XUStatus engineInitJavaDialect(XUScriptEngine *engine, XUStringHandle xustring,
                                          XUPoolh pool)
{
    engine->typeForName = javaTypeForName;
    engine->callMethod = javaCallMethod;
    engine->stringToObject = javaStringToObject;
    engine->resolveStaticMember = javaResolveStaticMember;
    engine->referenceObject = referenceObject;
    engine->storeObjectReference = javaStoreObjectReference;
    engine->objectToString = javaObjectToString;
    engine->parseLiteral = javaParseLiteral;
    engine->valueToString = javaValueToString;
    engine->clearValue = clearValue;
    engine->loadPackage = javaLoadPackage;
    engine->releaseDialect = engineNoOp;
    engine->resolveClassname = javaResolveClassname;
    engine->compareValues = javaCompareValues;
    engine->setTrueValue = setTrueValue;
    engine->objectsEqual = javaObjectsEqual;
    engine->isArithmeticType = javaIsArithmeticType;
    engine->applyOperator = javaApplyOperator;
    engine->stringValue = javaStringValue;

    engine->objectTypeLetter = 'L';
    engine->voidTypeLetter = 0;
    engine->booleanTypeLetter = 'Z';
    initConstantString(xustring, &engine->stringClassName, pool, u"java/lang/String");
    initConstantString(xustring, &engine->languagePackageName, pool, u"java.lang");
    initConstantString(xustring, &engine->constructorName, pool, u"<init>");
    initConstantString(xustring, &engine->objectClassName, pool, u"java/lang/Object");
    engine->defaultPackageDefinition = nullptr;
    return XU_OK;
}

extern "C" void engineNoOp(XUScriptEngine *, XUPoolh) {}

extern "C" XUStatus unsupportedOperation(void) { return XU_ARGERROR; }

extern "C" XUScriptObject *referenceObject(XUScriptObject *object) { return object; }

extern "C" void clearValue(cVal *cell)
{
    if (cell != nullptr)
        cell->uintValue = 0;
}

extern "C" void setTrueValue(cVal *cell)
{
    if (cell != nullptr)
        cell->boolValue = TRUE;
}

/* ------------------------------------------------ active process list */

namespace {

constexpr XUChar kActiveProcesses[] = u"xuscript.activeProcesses";
constexpr size_t kActiveProcessesUnits = sizeof kActiveProcesses / sizeof kActiveProcesses[0] - 1;
constexpr int kOptionBytes = 5;

} // namespace

extern "C" void systemReleaseActiveProcesses(void)
{
    XUHndlp kernel = xuKernel;
    if (kernel == nullptr)
        return;
    XUScriptProcessList *list = nullptr;
    size_t bytes = sizeof list;
    if (xuOptionGet(kernel, kActiveProcesses, kActiveProcessesUnits, kOptionBytes, &list, &bytes) !=
            XU_OK ||
        list == nullptr)
        return;
    /* Deleted first, so that a late exit callback finds no list. */
    xuOptionDelete(kernel, kActiveProcesses, kActiveProcessesUnits);

    XUScriptContext *context = list->listContext;
    XUPoolh pool = context != nullptr ? context->pool : nullptr;
    if (list->listLock != nullptr)
        xutLockDestroy(list->listLock);
    if (context != nullptr && list->processes != nullptr)
        releaseObject(context, list->processes);
    /* The Processes are gone before the launcher whose handles they held. */
    if (list->launcher != nullptr)
        xuObjectDestroy(list->launcher);
    if (context != nullptr)
        context->destroyContext(context);
    if (pool != nullptr)
        xumRelease(pool, list);
}

/* ------------------------------------------------------ code generator */

extern "C" XUStatus compileScript(XUScriptContext *, XUString *, void **result, XUString *)
{
    if (result != nullptr)
        *result = nullptr;
    return XU_ARGERROR;
}

extern "C" XUStatus runCompiled(XUScriptContext *, void *) { return XU_ARGERROR; }

extern "C" XUStatus loadCompiledPackage(XUScriptContext *, void *) { return XU_ARGERROR; }

namespace {

struct SharedRecord {
    XUPoolh pool;           /* word 0: freed to */
    void *object;           /* word 1: released through its generic header */
    volatile int64_t count; /* word 2 */
    void *reserved[2];      /* words 3, 4 */
    XUString *text;         /* word 5 */
};

} // namespace

extern "C" void engineReleaseSharedRecord(void *record)
{
    auto *shared = static_cast<SharedRecord *>(record);
    if (shared == nullptr)
        return;
    if (gvAtomicAdd(&shared->count, -1) > 0)
        return;
    if (shared->text != nullptr && shared->text->hdr.release != nullptr)
        shared->text->hdr.release(shared->text);
    if (shared->object != nullptr)
        xuObjectDestroy(shared->object);
    if (shared->pool != nullptr)
        xumRelease(shared->pool, shared);
}

namespace {

/* The name localPackageNameForPath gives, built in standard strings: may
 * throw for want of memory. */
std::u16string packageNameOf(const XUString *path, XUChar separator, XUBoolean underscore)
{
    std::vector<std::u16string> parts;
    std::u16string current;
    for (XUStrSize i = 0; i < path->len; ++i) {
        if (path->stg[i] == u'/') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(path->stg[i]);
        }
    }
    parts.push_back(current);
    if (!parts.empty() && !parts.front().empty())
        parts.erase(parts.begin());

    std::u16string result;
    if (!parts.empty()) {
        const std::u16string &file = parts.back();
        size_t dot = file.find(u'.');
        if (dot == std::u16string::npos) {
            result = file;
        } else {
            result = file.substr(dot + 1);
            if (dot != 0) {
                if (!result.empty())
                    result.push_back(separator);
                result += file.substr(0, dot);
            }
        }
        for (size_t i = parts.size() - 1; i-- > 0;) {
            if (parts[i].empty())
                continue;
            result.push_back(separator);
            result += parts[i];
        }
        if (!result.empty()) {
            result.push_back(separator);
            result += u"local";
        }
    }
    if (result.empty())
        result = underscore ? u"root_local" : u"root.local";
    return result;
}

} // namespace

/* The path's folders and file name, read backwards: /opt/app/main.xs gives
 * xs.main.app.opt.local; a relative path loses its first folder; a path that
 * yields no name gives root.local ("_" in place of "." with the flag). */
extern "C" XUStatus localPackageNameForPath(XUScriptHandle scriptHandle, XUString *path,
                                           XUBoolean underscore, XUString **name)
{
    if (scriptHandle == nullptr || path == nullptr || name == nullptr ||
        scriptHandle->xustring == nullptr)
        return XU_ARGERROR;
    const XUChar separator = underscore ? u'_' : u'.';
    std::u16string result;
    XUStatus status = gvNoThrow([&] { result = packageNameOf(path, separator, underscore); });
    if (status != XU_OK)
        return status;

    auto *xustring = static_cast<XUStringHandle>(scriptHandle->xustring);
    XUPoolh pool = path->pool != nullptr ? path->pool : scriptHandle->extensionPool;
    XUString *made = xustring->stringCreate(xustring, pool, result.data(),
                                            static_cast<XUStrSize>(result.size()), TRUE);
    if (made == nullptr)
        return XU_NOMEM;
    *name = made;
    return XU_OK;
}

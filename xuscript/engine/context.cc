/*
 * context.cc - script contexts: creation with their interned variables,
 * autorelease list and language package, destruction, and the context
 * operation slots that are not the interpreter's (variables declared by the
 * host, calls into variables, argument-text arrays, the import file manager,
 * cancellation). The template reader and the interpreter fill the run
 * slots.
 */
#include "engine.h"
#include "context_state.h"
#include "interp.h"
#include "objects.h"
#include "packages.h"
#include "reader.h"

#include <cstddef>
#include <initializer_list>
#include <new>

namespace {

constexpr char kContextPoolNameNarrow[] = "xuscript context pool";
constexpr XUChar kNlsLocaleName[] = u"en_US";
// The unit counts here and for the bridge name are kept by hand and must change together with
// their texts.
constexpr size_t kNlsLocaleUnits = 5;
constexpr XUChar kJniName[] = u"xujni";
constexpr size_t kJniUnits = 5;

// This one test separates the two dialects: it selects the engine table, the type letters and the
// variables a context starts with.
bool isNative(const XUScriptContext *context) { return context->env == nullptr; }

XUStringHandle stringsOf(XUScriptContext *context) { return context->xustring; }

/* A static kernel string over constant text (no copy). */
void viewText(XUScriptContext *context, XUString *record, const XUChar *text, XUStrSize length)
{
    // The record only points at the text, so the text must live as long as the record is used.
    // Callers pass -1 as the length for zero-terminated constants.
    stringsOf(context)->stringInitStatic(stringsOf(context), record, context->pool, text, length);
}

void destroyString(XUString *string)
{
    // A record without a release function is left alone, as is a null pointer, so callers can pass
    // optional strings directly.
    if (string != nullptr && string->hdr.release != nullptr)
        string->hdr.release(string);
}

/* The global variable of that name, or NULL (function locals are not
 * looked at: these slots work on the host's globals). */
VariableInfo *findGlobal(XUScriptContext *context, XUString *name)
{
    return name == nullptr ? nullptr : engineFindGlobal(context, name);
}

void pushVariable(XUScriptContext *context, VariableInfo *variable)
{
    engineLinkGlobal(context, variable);
}

// Both object letters are accepted whatever the dialect, so callers need not ask which kind of
// context a variable belongs to.
bool isObjectLetter(char letter) { return letter == C_OBJECT || letter == 'L'; }

/* Letters a context of each dialect accepts for its variables. */
bool acceptsLetter(const XUScriptContext *context, char letter)
{
    // The comparison is case-sensitive and the two sets share no letter: "i" passes only in a
    // native context and "I" only in a Java one.
    const char *letters = isNative(context) ? "bcdilu" : "BCDFIJLSZ";
    for (const char *p = letters; *p != '\0'; ++p) {
        if (*p == letter)
            return true;
    }
    return false;
}

void fillSlots(XUScriptContext *context)
{
    // The slots must be in place before creation goes on to declare packages and variables, since
    // code reached from there may call through the context.
    context->destroyContext = engineDestroyContext;
    context->compileText = compileText;
    context->unsupportedOperation = unsupportedOperation;
    context->newStringArray = newStringArray;
    context->formatArgumentText = formatArgumentText;
    context->freeStringArray = freeStringArray;
    context->declareVariable = declareVariable;
    context->declareObjectVariable = declareObjectVariable;
    context->removeVariable = removeVariable;
    context->removeVariableNamed = removeVariableNamed;
    context->callIntoVariable = callIntoVariable;
    context->copyVariable = copyVariable;
    context->declarePackage = declarePackage;
    context->getObjectVariable = getObjectVariable;
    context->parseTemplate = engineParseTemplate;
    context->runStatements = engineRunStatements;
    context->freeStatements = engineFreeStatements;
    context->beginRun = engineBeginRun;
    context->endRun = engineEndRun;
    context->releaseVariables = releaseVariables;
    context->releasePackages = releasePackages;
    context->setFileManagerClassName = setFileManagerClassName;
    context->setFileManager = setFileManager;
    context->statementText = engineStatementText;

    // Generated code tests this pointer before it writes literal text, so a context without an
    // output function runs and skips that text.
    context->outputVector = nullptr;
    context->compileScript = compileScript;
    context->runCompiled = runCompiled;
    context->loadCompiledPackage = loadCompiledPackage;
    context->runCancelled = runCancelled;
}

/* The native context's node for the language package: its name viewed, not
 * copied (the record outlives every context). */
XUStatus pushLanguagePackage(XUScriptContext *context)
{
    XUScriptPackage *package = context->scriptEngine.defaultPackageDefinition;
    // A native context cannot do without its language package, so a missing definition makes the
    // whole creation fail.
    if (package == nullptr)
        return XU_ARGERROR;
    auto *node = static_cast<XUScriptPackageNode *>(
        xumAlloc(context->pool, sizeof(XUScriptPackageNode), XU_MEM_ZERO));
    if (node == nullptr)
        return XU_NOMEM;
    node->name = stringsOf(context)->stringCreate(stringsOf(context), context->pool, package->name,
                                                  -1, FALSE);
    if (node->name == nullptr) {
        // The node is not linked into the context yet, so giving back its memory is all the
        // undoing needed.
        xumRelease(context->pool, node);
        return XU_NOMEM;
    }
    node->package = package;
    // The node goes in at the head of the list, ahead of packages already there.
    node->next = context->packages;
    context->packages = node;
    return XU_OK;
}

/* The variables every context starts with, kept by the release after a run. */
XUStatus internVariables(XUScriptContext *context)
{
    const bool native = isNative(context);
    const char truth = native ? C_BOOLEAN : 'Z';
    // Each spelling becomes a variable of its own, so scripts can use either form without any case
    // folding in the lookup.
    static const struct {
        const XUChar *name;
        XUBoolean value;
    } truths[] = {{u"TRUE", TRUE}, {u"true", TRUE}, {u"false", FALSE}, {u"FALSE", FALSE}};

    for (const auto &t : truths) {
        XUString name;
        viewText(context, &name, t.name, -1);
        cVal value;
        // The members of cVal share storage. Clearing the integer first leaves no random bits
        // beside the boolean.
        value.uintValue = 0;
        value.boolValue = t.value;
        XUStatus status = XU_OK;
        VariableInfo *v = engineNewVariable(context, &name, truth, value, TRUE, &status);
        // A null result is a failure even when no status was set; it is then reported as XU_NOMEM.
        // The other variable constructors below are handled the same way.
        if (v == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        pushVariable(context, v);
    }
    // A Java context ends up with the four truth names only; a native one goes on to NULL, null
    // and NaN, seven in all.
    if (!native)
        return XU_OK;

    for (const XUChar *text : {u"NULL", u"null"}) {
        XUString name;
        XUString className;
        viewText(context, &name, text, -1);
        viewText(context, &className, u"Object", -1);
        XUStatus status = XU_OK;
        VariableInfo *v =
            engineNewObjectVariable(context, &name, &className, nullptr, FALSE, TRUE, &status);
        if (v == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        pushVariable(context, v);
    }

    XUString name;
    viewText(context, &name, u"NaN", -1);
    cVal missing;
    // The missing value is stored as a bit pattern through the integer member, although the
    // variable is a double, so no floating-point conversion can alter it.
    missing.uintValue = XU_MISSING_BITS;
    XUStatus status = XU_OK;
    VariableInfo *v = engineNewVariable(context, &name, C_DOUBLE, missing, TRUE, &status);
    if (v == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    pushVariable(context, v);
    return XU_OK;
}

/* Undoes an early creation failure: the context block and, when the context
 * made it, its pool. */
void abandonContext(XUScriptContext *context)
{
    // The pool and the ownership flag are read now because the context itself is about to be
    // released. Variables, packages and the autorelease list are not touched here, so a caller
    // that has already made some must release them first.
    XUPoolh pool = context->allocationPool;
    bool owns = context->ownsPool;
    if (context->nlsLocale != nullptr)
        xuObjectDestroy(context->nlsLocale);
    // The state was built by placement new inside the context's block; releasing the block would
    // not run its destructor.
    if (EngineContextState *state = engineContextState(context))
        state->~EngineContextState();
    xumRelease(pool, context);
    if (owns)
        xumPoolDestroy(pool);
}

} // namespace

/* ------------------------------------------------------------- creation */

extern "C" XUScriptContext *engineCreateContext(XUScriptHandle scriptHandle, void *env, XUPoolh pool)
{
    if (scriptHandle == nullptr)
        return nullptr;
    XUHndlp kernel = scriptHandle->exth.hndl;

    // Native contexts need no bridge. The first Java context on a script handle loads it and later
    // ones find the pointer set; the acquire load makes sure they also see what it points to. The
    // bridge belongs to the handle, so a later failure in this function leaves it loaded.
    if (env != nullptr && __atomic_load_n(&scriptHandle->xujni, __ATOMIC_ACQUIRE) == nullptr) {
        XUExtensionh bridge = xuExtensionLoad(kernel, kJniName, kJniUnits, nullptr);
        if (bridge == nullptr)
            return nullptr;
        /* Two first Java contexts on two threads: one reference is kept. */
        XUExtensionh none = nullptr;
        if (!__atomic_compare_exchange_n(&scriptHandle->xujni, &none, bridge, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            xuObjectDestroy(bridge);
    }

    XUBoolean ownsPool = FALSE;
    // Only a pool made here is marked as owned. A pool passed in by the caller survives both a
    // failed creation and the destruction of the context.
    if (pool == nullptr) {
        XUPoolCreateParms parms{};
        pool = xuPoolCreate(kernel, &parms, nullptr, kContextPoolNameNarrow);
        if (pool == nullptr)
            return nullptr;
        ownsPool = TRUE;
    }

    // One zero-filled block holds the public context and its private state. It is given back
    // through the context's address, so the context has to stay the first member of the block.
    auto *block = static_cast<ContextBlock *>(xumAlloc(pool, sizeof(ContextBlock), XU_MEM_ZERO));
    if (block == nullptr) {
        if (ownsPool)
            xumPoolDestroy(pool);
        return nullptr;
    }
    XUScriptContext *context = &block->context;
    // The constructor must run before the first abandonContext below, which calls the matching
    // destructor.
    context->reserved = new (&block->state) EngineContextState();
    context->allocationPool = pool;
    context->scriptHandle = scriptHandle;
    context->env = env;
    context->pool = pool;
    context->ownsPool = ownsPool;
    context->xustring = static_cast<XUStringHandle>(scriptHandle->xustring);
    context->xuioe = scriptHandle->xuioe;
    context->numberLocale = nullptr;

    XUNls *nls = kernel->nls;
    context->nlsLocale = nls != nullptr ? nls->nlsLocaleByName(nls, kNlsLocaleName, kNlsLocaleUnits)
                                        : nullptr;
    // A kernel without language support and a locale that cannot be found end the same way: no
    // context is returned.
    if (context->nlsLocale == nullptr) {
        abandonContext(context);
        return nullptr;
    }

    /* Zero-filled: variables, packages, the interpreter's lists, the file
     * manager and the thread manager state start empty. */
    context->scriptEngine = isNative(context) ? scriptHandle->cEngine : scriptHandle->javaEngine;

    fillSlots(context);

    if (isNative(context)) {
        context->autoreleaseList = nullptr;
        XUStatus status = XU_OK;
        XUScriptObject *list =
            newObject(context, &autoreleaseListClass, nullptr, 0, u"()v", FALSE, &status);
        // The list pointer is held here only for the failure path below; engineDestroyContext
        // works from context->autoreleaseList.
        if (list == nullptr) {
            abandonContext(context);
            return nullptr;
        }
        if (pushLanguagePackage(context) != XU_OK) {
            // The list must go while the context is still whole. abandonContext does not release
            // it, and a pool supplied by the caller would live on with the object in it.
            releaseObject(context, list);
            abandonContext(context);
            return nullptr;
        }
    } else if (context->scriptEngine.languagePackageName.len > 0) {
        if (declarePackage(context, &context->scriptEngine.languagePackageName) != XU_OK) {
            // abandonContext leaves the packages alone, so whatever the failed declaration may
            // have linked is released first.
            releasePackages(context, TRUE);
            abandonContext(context);
            return nullptr;
        }
    }

    if (internVariables(context) != XU_OK) {
        // Full destruction is needed from here on because some variables may already be linked: a
        // failure at NaN leaves six of them behind.
        engineDestroyContext(context);
        return nullptr;
    }
    // Only native contexts start the thread manager.
    if (!isNative(context))
        return context;

    if (threadManagerStart(context) != XU_OK) {
        engineDestroyContext(context);
        return nullptr;
    }
    context->xueeam = nullptr;
    return context;
}

extern "C" EngineContextState *engineContextState(XUScriptContext *context)
{
    // The null test lets callers fetch and test the state in one step.
    return context != nullptr ? xuscContextState(context) : nullptr;
}

/* ---------------------------------------------------------- destruction */

extern "C" void engineDestroyContext(XUScriptContext *context)
{
    if (context == nullptr)
        return;
    // The thread manager stops before anything else is taken down. This call is also reached for
    // Java contexts and after a failed start, so it must cope with a manager that never ran.
    threadManagerStop(context);

    // The file manager, variables and packages go while the autorelease lists, the private state
    // and the pool still exist, because releasing objects may need all of these.
    if (context->fileManager != nullptr) {
        releaseObject(context, context->fileManager);
        context->fileManager = nullptr;
    }
    releaseVariables(context, TRUE);
    releasePackages(context, TRUE);

    if (isNative(context)) {
        /* Lists a run left open are released too, newest first; each release
         * makes the next older one current. */
        while (context->autoreleaseList != nullptr) {
            XUScriptObject *list = context->autoreleaseList;
            releaseObject(context, list);
            // Without this test, a list that stays current after its release would keep the loop
            // running forever.
            if (context->autoreleaseList == list)
                break; /* still held elsewhere: not ours to force */
        }
    }

    if (context->xueeam != nullptr) {
        xuObjectDestroy(context->xueeam);
        context->xueeam = nullptr;
    }
    XUScriptContextOwn *own = engineContextOwn(context);
    if (own->collator != nullptr)
        own->collator->generic.destroy(own->collator);
    own->collator = nullptr;
    destroyString(context->errorTag);
    context->errorTag = nullptr;
    if (context->nlsLocale != nullptr)
        xuObjectDestroy(context->nlsLocale);
    context->nlsLocale = nullptr;
    destroyString(context->fileManagerClassName);
    context->fileManagerClassName = nullptr;

    if (EngineContextState *state = engineContextState(context)) {
        // The spare parameters and the spare frame are reached through the state, so they must be
        // dropped before its destructor runs.
        xuscDropSpareParameters(context);
        if (state->spareFrame != nullptr)
            xumRelease(context->pool, state->spareFrame);
        state->spareFrame = nullptr;
        state->~EngineContextState();
    }
    context->reserved = nullptr;

    /* The pool the context made goes with it, as the last step. */
    XUPoolh pool = context->allocationPool;
    bool owns = context->ownsPool;
    xumRelease(pool, context);
    if (owns)
        xumPoolDestroy(pool);
}

/* ------------------------------------------------------ compiling text */

extern "C" XUStatus compileText(XUScriptContext *context, const XUChar *text, XUStrSize length)
{
    // A null text is accepted only with length 0, which compiles an empty source.
    if (context == nullptr || (text == nullptr && length != 0))
        return XU_ARGERROR;
    XUString *output =
        stringsOf(context)->stringCreate(stringsOf(context), context->pool, nullptr, 0, TRUE);
    if (output == nullptr)
        return XU_NOMEM;
    XUString source;
    viewText(context, &source, text, length);
    void *result = nullptr;
    // The call goes through the context's slot, so a replaced compiler is used here as well.
    XUStatus status = context->compileScript(context, &source, &result, output);
    /* compileScript only writes into the output string: it stays ours. */
    destroyString(output);
    if (status != XU_OK)
        return status;
    // Only the status interests the caller, so the compiled record is let go at once. The call
    // serves as a test of whether the text compiles.
    engineReleaseSharedRecord(result);
    return XU_OK;
}

/* ------------------------------------------------- argument text arrays */

extern "C" XUString *newStringArray(XUStringHandle xustring, XUPoolh pool, int count)
{
    if (xustring == nullptr || pool == nullptr || count <= 0)
        return nullptr;
    // The memory is not cleared, so each element is initialised before the array is handed out;
    // freeStringArray later reads the pool and the release function from these records.
    auto *array = static_cast<XUString *>(xumAlloc(pool, sizeof(XUString) * static_cast<size_t>(count), 0));
    if (array == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        xustring->stringInitStatic(xustring, &array[i], pool, nullptr, 0);
    return array;
}

extern "C" void freeStringArray(XUString *array, int count)
{
    if (array == nullptr || count <= 0)
        return;
    // The pool is taken from the first element before that element is destroyed. The array must
    // come from newStringArray, and the count must be the one it was made with.
    XUPoolh pool = array[0].pool;
    for (int i = 0; i < count; ++i)
        destroyString(&array[i]);
    xumRelease(pool, array);
}

extern "C" XUStatus formatArgumentText(void *, XUString *array, int index, XUString *text,
                                       XUString *prefix, XUBoolean quote)
{
    // The array carries no length, so only a negative index can be refused here; the caller must
    // keep the index below the count it allocated.
    if (array == nullptr || index < 0)
        return XU_ARGERROR;
    XUString *element = &array[index];
    // The element brings its own string handle, which is why the unnamed first argument is not
    // needed.
    XUStringHandle strings = element->extHandle;
    XUStatus status = XU_OK;
    if (prefix != nullptr) {
        // Copying replaces what the element held, so it can be filled again. With prefix int, text
        // 5 and quote set, the steps build (int) "5".
        status = strings->stringCopyText(element, u"(", 1, NLSCEI_UTF16);
        if (status == XU_OK)
            status = strings->stringConcat(element, prefix);
        if (status == XU_OK)
            status = strings->stringConcatText(element, u") ", 2, NLSCEI_UTF16);
    } else {
        status = strings->stringCopyText(element, u"", 0, NLSCEI_UTF16);
    }
    if (status == XU_OK && quote)
        status = strings->stringConcatText(element, u"\"", 1, NLSCEI_UTF16);
    // A null text adds nothing, so with quote set the result is a pair of empty quotes. Each step
    // runs only if the one before succeeded; after a failure the element holds the part built so
    // far.
    if (status == XU_OK && text != nullptr)
        status = strings->stringConcat(element, text);
    if (status == XU_OK && quote)
        status = strings->stringConcatText(element, u"\"", 1, NLSCEI_UTF16);
    return status;
}

/* ------------------------------------------------------------ variables */

extern "C" XUStatus declareVariable(XUScriptContext *context, XUString *name, char type,
                                    cVal value, XUBoolean retain)
{
    if (context == nullptr || !acceptsLetter(context, type))
        return XU_ARGERROR;
    if (name == nullptr)
        return XU_ARGERROR;
    // A second declaration is refused and does not replace the value; the existing variable has to
    // be removed first.
    if (findGlobal(context, name) != nullptr)
        return SCRIPT_VARIABLEEXISTS;

    XUStatus status = XU_OK;
    VariableInfo *variable = nullptr;
    if (isNative(context) && type == C_OBJECT) {
        XUScriptObject *object = value.objectValue;
        // The record is declared outside the inner block because className may point to it until
        // the call below.
        XUString shortName;
        // A null object, or one without a class definition, is declared under the engine's general
        // object class.
        XUString *className = &context->scriptEngine.objectClassName;
        if (object != nullptr && object->classDefinition != nullptr) {
            viewText(context, &shortName, object->classDefinition->name, -1);
            className = &shortName;
        }
        variable = engineNewObjectVariable(context, name, className, object, FALSE, retain, &status);
    } else {
        // Plain values take this path, and so does a Java object, since the test above asks for a
        // native context.
        variable = engineNewVariable(context, name, type, value, retain, &status);
    }
    if (variable == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    pushVariable(context, variable);
    return status;
}

extern "C" XUStatus declareObjectVariable(XUScriptContext *context, XUString *name,
                                          XUString *className, XUString *arguments, int count,
                                          XUBoolean retain)
{
    if (context == nullptr || name == nullptr || className == nullptr)
        return XU_ARGERROR;
    if (findGlobal(context, name) != nullptr)
        return SCRIPT_VARIABLEEXISTS;
    // The construction below works on a copy of the class name, which is destroyed on both ways
    // out, so the caller's string is only read.
    XUString *copy = stringsOf(context)->stringCreate(stringsOf(context), context->pool,
                                                      className->stg, className->len, TRUE);
    if (copy == nullptr)
        return XU_NOMEM;
    XUStatus status = XU_OK;
    VariableInfo *variable =
        engineNewObjectVariable(context, name, copy, nullptr, FALSE, retain, &status);
    if (variable == nullptr) {
        destroyString(copy);
        return status != XU_OK ? status : XU_NOMEM;
    }
    // The variable starts out holding a null object, and this call builds the real one from the
    // arguments. Its status is what the caller gets back.
    status = engineSetObjectVariable(context, variable, copy, arguments, count);
    /* The variable stays declared even when its construction failed. */
    pushVariable(context, variable);
    destroyString(copy);
    return status;
}

extern "C" XUStatus callIntoVariable(XUScriptContext *context, XUString *method,
                                     XUString *arguments, int count, XUString *variableName)
{
    if (context == nullptr || method == nullptr)
        return XU_ARGERROR;
    XUScriptEngine &engine = context->scriptEngine;
    // Without a target variable the method is called as void and its result is not collected.
    if (variableName == nullptr)
        return engine.callMethod(context, method, arguments, count, engine.voidTypeLetter, nullptr,
                                 nullptr);

    // The target is looked up before the call, so an unknown name returns an error without running
    // the method.
    VariableInfo *variable = findGlobal(context, variableName);
    if (variable == nullptr)
        return SCRIPT_UNKNOWNVARIABLE;
    cVal result;
    result.uintValue = 0;
    // The variable's own type and class name are passed as the expected result type. If the call
    // fails, the variable keeps its old value.
    XUStatus status = engine.callMethod(context, method, arguments, count, variable->type,
                                        &variable->classname, &result);
    if (status != XU_OK)
        return status;
    if (isObjectLetter(variable->type)) {
        XUScriptObject *object = nullptr;
        // The order matters: a reference for the variable is taken first, and only then is the one
        // returned by the method given up, so the object cannot vanish in between.
        engine.storeObjectReference(&object, result.objectValue);
        engineSetVariableObject(context, variable, object, nullptr);
        xuscReleaseReturned(context, result.objectValue);
    } else {
        variable->value.cValue = result;
    }
    return XU_OK;
}

extern "C" XUStatus copyVariable(XUScriptContext *context, XUScriptContext *target, XUString *name,
                                 XUBoolean retain)
{
    if (context == nullptr || target == nullptr || name == nullptr)
        return XU_ARGERROR;
    /* Values of one dialect mean nothing in the other. */
    if (context->scriptEngine.objectTypeLetter != target->scriptEngine.objectTypeLetter)
        return XU_ARGERROR;
    VariableInfo *source = findGlobal(context, name);
    if (source == nullptr)
        return SCRIPT_UNKNOWNVARIABLE;
    // Only the target is tested for a clash; an existing variable of that name there is never
    // overwritten.
    if (findGlobal(target, name) != nullptr)
        return SCRIPT_VARIABLEEXISTS;

    XUStatus status = XU_OK;
    VariableInfo *copy = nullptr;
    if (isObjectLetter(source->type)) {
        XUScriptObject *object = nullptr;
        // The copy takes a reference of its own, so either context can drop its variable
        // independently. Both variables then refer to the same object; its contents are not
        // duplicated.
        target->scriptEngine.storeObjectReference(&object, source->value.cValue.objectValue);
        copy = engineNewObjectVariable(target, &source->name, &source->classname, object, FALSE,
                                       retain, &status);
    } else {
        copy = engineNewVariable(target, &source->name, source->type, source->value.cValue, retain,
                                 &status);
    }
    if (copy == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    pushVariable(target, copy);
    return status;
}

extern "C" XUScriptObject *getObjectVariable(XUScriptContext *context, XUString *name,
                                             XUStatus *status)
{
    XUStatus local = XU_OK;
    // The status pointer is optional; a local stands in for it so that the paths below can write
    // without testing.
    XUStatus *st = status != nullptr ? status : &local;
    if (context == nullptr || name == nullptr) {
        *st = XU_ARGERROR;
        return nullptr;
    }
    VariableInfo *variable = findGlobal(context, name);
    if (variable == nullptr) {
        *st = SCRIPT_UNKNOWNVARIABLE;
        return nullptr;
    }
    /* A number is no object: never hand its bits out as an address. */
    if (!isObjectLetter(variable->type)) {
        *st = SCRIPT_VAR_NOTOBJECT;
        return nullptr;
    }
    *st = XU_OK;
    // No reference is added here: the pointer is good only as long as something still holds the
    // object, so a caller that keeps it must retain it.
    return variable->value.cValue.objectValue;
}

/* ---------------------------------------------- import file manager */

extern "C" XUStatus setFileManagerClassName(XUScriptContext *context, const XUChar *name)
{
    if (context == nullptr || name == nullptr)
        return XU_ARGERROR;
    XUString *copy =
        stringsOf(context)->stringCreate(stringsOf(context), context->pool, name, -1, TRUE);
    if (copy == nullptr)
        return XU_NOMEM;
    // The old name is destroyed only after the copy has succeeded, so running out of memory leaves
    // the previous setting in force.
    destroyString(context->fileManagerClassName);
    context->fileManagerClassName = copy;
    return XU_OK;
}

extern "C" XUStatus setFileManager(XUScriptContext *context, XUScriptObject *manager)
{
    if (context == nullptr)
        return XU_ARGERROR;
    /* Retain first: the old and the new one may be the same object. */
    retainObject(manager);
    if (context->fileManager != nullptr)
        releaseObject(context, context->fileManager);
    // The reference taken above now belongs to the context, and engineDestroyContext gives it
    // back.
    context->fileManager = manager;
    return XU_OK;
}

/* --------------------------------------------------------- cancellation */

extern "C" XUBoolean runCancelled(XUScriptContext *context)
{
    // A context without a cancel event counts as not cancelled, as does a null context.
    if (context == nullptr || context->threadCancel == nullptr)
        return FALSE;
    uint32_t value = 0;
    // The event's value is fetched because the call takes a place for it, but only whether the
    // event is set counts here.
    return xutEventTest(context->threadCancel, &value);
}

extern "C" XUHndlp contextKernel(XUScriptContext *context)
{
    // Each pointer on the way to the kernel is tested, so a null or half-filled context falls back
    // to the global kernel handle.
    if (context != nullptr && context->scriptHandle != nullptr &&
        context->scriptHandle->exth.hndl != nullptr)
        return context->scriptHandle->exth.hndl;
    return xuKernel;
}

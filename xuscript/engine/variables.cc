/*
 * variables.cc - script variables: lookup by scope, creation of intrinsic
 * and object variables, assignment, construction into a variable ("new "),
 * and release and removal of the global list.
 *
 * Scope: while a script function runs, lookups see its frame's locals, then
 * the globals; the callers' locals are invisible. An object variable owns
 * one reference to its object (native) or one global reference (Java).
 * Constant records are never freed here; release and removal only unlink
 * them.
 */
#include "engine.h"
#include "objects.h"
#include "values.h"

namespace {

/* ------------------------------------------------- Java references */

/* The few operations of a Java environment that variables use, by their
 * fixed positions in its function table. */
enum JavaSlot {
    kExceptionDescribe = 16,
    kExceptionClear = 17,
    kNewGlobalRef = 21,
    kDeleteGlobalRef = 22,
    kDeleteLocalRef = 23,
    kExceptionCheck = 228,
};

void **javaTable(void *env)
{
    return *static_cast<void ***>(env);
}

void *javaNewGlobalRef(void *env, void *object)
{
    using Fn = void *(*)(void *, void *);
    return reinterpret_cast<Fn>(javaTable(env)[kNewGlobalRef])(env, object);
}

void javaDeleteGlobalRef(void *env, void *object)
{
    using Fn = void (*)(void *, void *);
    reinterpret_cast<Fn>(javaTable(env)[kDeleteGlobalRef])(env, object);
}

void javaDeleteLocalRef(void *env, void *object)
{
    using Fn = void (*)(void *, void *);
    reinterpret_cast<Fn>(javaTable(env)[kDeleteLocalRef])(env, object);
}

/* A pending exception is described and cleared; true when there was one. */
bool javaTakeException(void *env)
{
    using Check = uint8_t (*)(void *);
    using Act = void (*)(void *);
    void **table = javaTable(env);
    if (reinterpret_cast<Check>(table[kExceptionCheck])(env) == 0)
        return false;
    reinterpret_cast<Act>(table[kExceptionDescribe])(env);
    reinterpret_cast<Act>(table[kExceptionClear])(env);
    return true;
}

/* ------------------------------------------------------------ helpers */

bool isJava(XUScriptContext *context)
{
    return context->env != nullptr;
}

bool sameName(const XUString &a, const XUString *b)
{
    if (a.len != b->len)
        return false;
    for (XUStrSize i = 0; i < a.len; ++i)
        if (a.stg[i] != b->stg[i])
            return false;
    return true;
}

VariableInfo *findIn(VariableInfo *list, XUString *name)
{
    for (VariableInfo *v = list; v != nullptr; v = v->next)
        if (sameName(v->name, name))
            return v;
    return nullptr;
}

XUStringHandle stringsOf(XUScriptContext *context)
{
    return context->xustring;
}

/* Empties a string held in a record. */
void emptyString(XUString *string)
{
    if (string->extHandle != nullptr && string->len > 0)
        string->extHandle->stringCopyText(string, u"", 0, NLSCEI_UTF16);
}

void destroyString(XUString *string)
{
    if (string->extHandle != nullptr)
        string->extHandle->stringDestroy(string);
}

/* A zero-filled record from the context's pool with a copy of the name and
 * an empty class name. */
VariableInfo *newRecord(XUScriptContext *context, XUString *name, XUStatus *status)
{
    if (name == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    auto *variable =
        static_cast<VariableInfo *>(xumAlloc(context->pool, sizeof(VariableInfo), XU_MEM_ZERO));
    if (variable == nullptr) {
        *status = XU_NOMEM;
        return nullptr;
    }
    XUStringHandle ext = stringsOf(context);
    ext->stringInitStatic(static_cast<XUExtensionh>(ext), &variable->name, context->pool, nullptr,
                          0);
    ext->stringInitStatic(static_cast<XUExtensionh>(ext), &variable->classname, context->pool,
                          nullptr, 0);
    *status = ext->stringCopyText(&variable->name, name->stg, name->len, NLSCEI_UTF16);
    if (*status != XU_OK) {
        destroyString(&variable->name);
        xumRelease(context->pool, variable);
        return nullptr;
    }
    return variable;
}

void dropRecord(XUScriptContext *context, VariableInfo *variable)
{
    destroyString(&variable->name);
    destroyString(&variable->classname);
    xumRelease(context->pool, variable);
}

/* Gives up what the variable's value holds (object or Java reference). */
void releaseValue(XUScriptContext *context, VariableInfo *variable)
{
    XUScriptObject *object = variable->value.cValue.objectValue;
    if (object == nullptr)
        return;
    if (variable->type == C_OBJECT)
        releaseObject(context, object);
    else if (variable->type == 'L' && isJava(context))
        javaDeleteGlobalRef(context->env, object);
}

XUStatus copyClassName(VariableInfo *variable, XUString *className)
{
    return variable->classname.extHandle->stringCopyText(&variable->classname, className->stg,
                                                         className->len, NLSCEI_UTF16);
}

/* Unlinks the record from the global list; false when it is not there. */
bool unlinkGlobal(XUScriptContext *context, VariableInfo *variable)
{
    for (VariableInfo **link = &context->variables; *link != nullptr; link = &(*link)->next)
        if (*link == variable) {
            *link = variable->next;
            variable->next = nullptr;
            return true;
        }
    return false;
}

} // namespace

/* -------------------------------------------------------------- lookup */

extern "C" VariableInfo *engineFindVariable(XUScriptContext *context, XUString *name)
{
    if (context == nullptr || name == nullptr)
        return nullptr;
    if (context->functionFrames != nullptr) {
        VariableInfo *local = findIn(context->functionFrames->locals, name);
        if (local != nullptr)
            return local;
    }
    return findIn(context->variables, name);
}

extern "C" VariableInfo *engineFindScopeVariable(XUScriptContext *context, XUString *name)
{
    if (context == nullptr || name == nullptr)
        return nullptr;
    if (context->functionFrames != nullptr)
        return findIn(context->functionFrames->locals, name);
    return findIn(context->variables, name);
}

/* ------------------------------------------------------------ creation */

extern "C" VariableInfo *engineNewVariable(XUScriptContext *context, XUString *name, char type,
                                           cVal value, XUBoolean retain, XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (context == nullptr || type == C_OBJECT || type == 'L') {
        *status = XU_ARGERROR;
        return nullptr;
    }
    VariableInfo *variable = newRecord(context, name, status);
    if (variable == nullptr)
        return nullptr;
    variable->type = type;
    variable->value.cValue = value;
    variable->retain = retain;
    variable->isConstant = FALSE;
    *status = XU_OK;
    return variable;
}

extern "C" VariableInfo *engineNewObjectVariable(XUScriptContext *context, XUString *name,
                                                 XUString *className, XUScriptObject *object,
                                                 XUBoolean isGlobalReference, XUBoolean retain,
                                                 XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (context == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    VariableInfo *variable = newRecord(context, name, status);
    if (variable == nullptr)
        return nullptr;

    XUScriptClass *theClass = nullptr;
    XUString *fullName = &variable->classname;
    if (!isJava(context)) {
        *status = resolveClassname(nullptr, context, className, &theClass, &fullName);
        if (*status != XU_OK) {
            dropRecord(context, variable);
            return nullptr;
        }
        retainObject(object);
        variable->value.cValue.objectValue = object;
        variable->type = C_OBJECT;
    } else {
        *status = context->scriptEngine.resolveClassname(context->env, context, className,
                                                         &theClass, &fullName);
        if (*status != XU_OK) {
            dropRecord(context, variable);
            return nullptr;
        }
        if (theClass != nullptr)
            javaDeleteLocalRef(context->env, theClass);
        void *reference = object;
        if (object != nullptr && !isGlobalReference) {
            reference = javaNewGlobalRef(context->env, object);
            if (javaTakeException(context->env)) {
                dropRecord(context, variable);
                *status = SCRIPT_JAVAEXCEPTION;
                return nullptr;
            }
        }
        variable->value.cValue.objectValue = static_cast<XUScriptObject *>(reference);
        variable->type = 'L';
    }
    variable->retain = retain;
    variable->isConstant = FALSE;
    *status = XU_OK;
    return variable;
}

/* ---------------------------------------------------------- assignment */

extern "C" void engineSetVariableValue(XUScriptContext *context, VariableInfo *variable,
                                       cVal value, char type)
{
    if (context == nullptr || variable == nullptr)
        return;
    if (variable->type == 'L') {
        if (variable->value.cValue.objectValue != nullptr && isJava(context)) {
            javaDeleteGlobalRef(context->env, variable->value.cValue.objectValue);
            emptyString(&variable->classname);
        }
    } else if (variable->type == C_OBJECT && variable->value.cValue.objectValue != nullptr) {
        releaseObject(context, variable->value.cValue.objectValue);
        emptyString(&variable->classname);
    }
    variable->type = type;
    variable->value.cValue = value;
}

extern "C" void engineSetVariableObject(XUScriptContext *context, VariableInfo *variable,
                                        XUScriptObject *object, XUString *className)
{
    if (context == nullptr || variable == nullptr)
        return;
    if (!isJava(context)) {
        XUScriptObject *current =
            variable->type == C_OBJECT ? variable->value.cValue.objectValue : nullptr;
        if (object != current || variable->type != C_OBJECT) {
            releaseObject(context, current);
            variable->value.cValue.objectValue = object;
            retainObject(object);
            /* An intrinsic variable that takes an object becomes an object
             * variable, so that its reference is given back later. */
            variable->type = C_OBJECT;
        }
    } else {
        if (variable->type == 'L' && variable->value.cValue.objectValue != nullptr)
            javaDeleteGlobalRef(context->env, variable->value.cValue.objectValue);
        variable->value.cValue.objectValue = nullptr;
        void *reference = object != nullptr ? javaNewGlobalRef(context->env, object) : nullptr;
        if (javaTakeException(context->env))
            return;
        variable->value.cValue.objectValue = static_cast<XUScriptObject *>(reference);
        variable->type = 'L';
    }
    if (className != nullptr)
        copyClassName(variable, className);
}

extern "C" XUStatus engineSetObjectVariable(XUScriptContext *context, VariableInfo *variable,
                                            XUString *className, XUString *arguments, int count)
{
    if (context == nullptr || variable == nullptr || className == nullptr)
        return XU_ARGERROR;
    /* Only an object variable takes a constructed object. */
    if (variable->type != context->scriptEngine.objectTypeLetter)
        return SCRIPT_TYPE_MISMATCH;

    XUString *qualified = nullptr;
    XUScriptClass *theClass = nullptr;
    XUStatus resolved = context->scriptEngine.resolveClassname(context->env, context, className,
                                                               &theClass, &qualified);
    if (resolved != XU_OK)
        return resolved;
    if (isJava(context) && theClass != nullptr)
        javaDeleteLocalRef(context->env, theClass);

    auto call = context->scriptEngine.callMethod != nullptr ? context->scriptEngine.callMethod
                                                            : callMethod;
    XUString constructorName = context->scriptEngine.constructorName;
    if (constructorName.stg == nullptr)
        stringsOf(context)->stringInitStatic(static_cast<XUExtensionh>(stringsOf(context)),
                                             &constructorName, context->pool,
                                             XUScriptConstructorName, XUScriptConstructorNameLen);
    cVal cell{};
    XUStatus status = call(context, &constructorName, arguments, count,
                           context->scriptEngine.objectTypeLetter, qualified, &cell);
    if (status == XU_OK) {
        XUScriptObject *made = cell.objectValue;
        if (!isJava(context)) {
            if (made != variable->value.cValue.objectValue) {
                releaseObject(context, variable->value.cValue.objectValue);
                variable->value.cValue.objectValue = made;
                retainObject(made);
            }
            copyClassName(variable, qualified);
            /* The variable holds the only reference unless it is shared. */
            releaseObject(context, made);
        } else {
            /* A constructor's result is a global reference: the variable
             * takes it over. */
            if (variable->value.cValue.objectValue != nullptr)
                javaDeleteGlobalRef(context->env, variable->value.cValue.objectValue);
            variable->value.cValue.objectValue = made;
            variable->type = 'L';
            copyClassName(variable, qualified);
        }
    }
    if (qualified != nullptr)
        qualified->extHandle->stringDestroy(qualified);
    return status;
}

/* ------------------------------------------------------------- release */

extern "C" void engineFreeVariable(XUScriptContext *context, XUPoolh pool,
                                   VariableInfo *variable)
{
    if (context == nullptr || variable == nullptr || variable->isConstant)
        return;
    releaseValue(context, variable);
    destroyString(&variable->name);
    destroyString(&variable->classname);
    xumRelease(pool != nullptr ? pool : context->pool, variable);
}

extern "C" void releaseVariables(XUScriptContext *context, XUBoolean all)
{
    if (context == nullptr)
        return;
    VariableInfo *kept = nullptr;
    VariableInfo *variable = context->variables;
    context->variables = nullptr;
    while (variable != nullptr) {
        VariableInfo *next = variable->next;
        if (!all && variable->retain) {
            /* Kept ones come out in reverse order. */
            variable->next = kept;
            kept = variable;
        } else {
            variable->next = nullptr;
            engineFreeVariable(context, context->pool, variable);
        }
        variable = next;
    }
    context->variables = kept;
}

extern "C" void removeVariable(XUScriptContext *context, VariableInfo *variable)
{
    if (context == nullptr || variable == nullptr)
        return;
    if (unlinkGlobal(context, variable))
        engineFreeVariable(context, context->pool, variable);
}

extern "C" void removeVariableNamed(XUScriptContext *context, XUString *name)
{
    if (context == nullptr || name == nullptr)
        return;
    VariableInfo *variable = findIn(context->variables, name);
    if (variable != nullptr)
        removeVariable(context, variable);
}

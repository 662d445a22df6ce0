/*
 * variables.cc - script variables: lookup by scope, creation of intrinsic
 * and object variables, assignment, construction into a variable ("new "),
 * and release and removal of the global list.
 *
 * Scope: while a script function runs, lookups see its frame's locals, then
 * the globals; the callers' locals are invisible. An object variable owns
 * one reference to its object (native) or one global reference (Java).
 * Constant records are never freed here; release and removal only unlink
 * them. The global list is found through the context's index
 * (context_state.h); statements keep where they found a variable
 * (VariableMemo), which the counts of freed records here keep honest.
 */
#include "engine.h"
#include "context_state.h"
#include "objects.h"
#include "textbuild.h"
#include "values.h"

#include <atomic>
#include <cstring>
#include <new>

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

/* Names are short: a loop beats a call. */
inline bool sameName(const XUString &a, const XUString *b)
{
    if (a.len != b->len)
        return false;
    for (XUStrSize i = 0; i < a.len; ++i)
        if (a.stg[i] != b->stg[i])
            return false;
    return true;
}

VariableInfo *findIn(VariableInfo *list, const XUString *name)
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

/* A zero-filled record from the context's pool holding copies of the name
 * and the class name (empty: none) in its own block, behind the record: the
 * record's strings borrow them, and a change of either moves it to a block
 * of its own. */
VariableInfo *newRecord(XUScriptContext *context, XUString *name, const XUChar *className,
                        size_t classUnits, XUStatus *status)
{
    if (name == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    const size_t nameUnits = name->len > 0 ? static_cast<size_t>(name->len) : 0;
    const size_t bytes = sizeof(VariableInfo) + (nameUnits + classUnits + 2) * sizeof(XUChar);
    auto *variable = static_cast<VariableInfo *>(xumAlloc(context->pool, bytes, XU_MEM_ZERO));
    if (variable == nullptr) {
        *status = XU_NOMEM;
        return nullptr;
    }
    auto *texts = reinterpret_cast<XUChar *>(variable + 1);
    if (nameUnits > 0)
        std::memcpy(texts, name->stg, nameUnits * sizeof(XUChar));
    XUChar *classText = texts + nameUnits + 1;
    if (classUnits > 0)
        std::memcpy(classText, className, classUnits * sizeof(XUChar));
    XUStringHandle ext = stringsOf(context);
    ext->stringInitStatic(static_cast<XUExtensionh>(ext), &variable->name, context->pool,
                          nameUnits > 0 ? texts : nullptr, static_cast<XUStrSize>(nameUnits));
    ext->stringInitStatic(static_cast<XUExtensionh>(ext), &variable->classname, context->pool,
                          classUnits > 0 ? classText : nullptr, static_cast<XUStrSize>(classUnits));
    *status = XU_OK;
    return variable;
}

void recordFreed();
void globalFreed();

void dropRecord(XUScriptContext *context, VariableInfo *variable)
{
    recordFreed();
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
    /* A variable given an object of the class it holds keeps its text:
     * a copy would move the name out of the record's own block. */
    const XUString &held = variable->classname;
    if (held.len == className->len &&
        (held.len <= 0 ||
         std::memcmp(held.stg, className->stg, static_cast<size_t>(held.len) * sizeof(XUChar)) == 0))
        return XU_OK;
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
            if (EngineContextState *state = engineContextState(context))
                state->globals.unlinked(variable, context->variables);
            return true;
        }
    return false;
}

uint64_t hashOf(const XUString *name)
{
    uint64_t h = 14695981039346656037ULL;
    for (XUStrSize i = 0; i < name->len; ++i) {
        h ^= name->stg[i];
        h *= 1099511628211ULL;
    }
    return h;
}

void recordFreed() { xuscVariableEpoch.fetch_add(1, std::memory_order_relaxed); }
void globalFreed() { xuscGlobalEpoch.fetch_add(1, std::memory_order_relaxed); }

} // namespace

/* Variable records freed so far, in any context, and global ones among
 * them: a VariableMemo made at the top level is good while no global
 * record has gone, one made in a function while no record has gone. */
std::atomic<uint64_t> xuscVariableEpoch{1};
std::atomic<uint64_t> xuscGlobalEpoch{1};

/* ------------------------------------------------------ the global index */

VariableInfo *VariableIndex::find(VariableInfo *head, const XUString *name)
{
    if (!valid_ || head != head_)
        rebuild(head);
    if (slots_.empty())
        return findIn(head, name);
    Slot &slot = slots_[slotOf(hashOf(name), name)];
    return slot.variable;
}

size_t VariableIndex::slotOf(uint64_t hash, const XUString *name) const
{
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot &slot = slots_[at];
        if (slot.variable == nullptr ||
            (slot.hash == hash && sameName(slot.variable->name, name)))
            return at;
    }
}

bool VariableIndex::insert(uint64_t hash, VariableInfo *variable)
{
    if ((entries_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old;
        old.swap(slots_);
        try {
            slots_.assign(old.empty() ? 2 * kIndexFrom : old.size() * 2, Slot{0, nullptr});
        } catch (...) {
            slots_.clear();
            return false;
        }
        entries_ = 0;
        for (const Slot &s : old)
            if (s.variable != nullptr) {
                slots_[slotOf(s.hash, &s.variable->name)] = s;
                ++entries_;
            }
    }
    Slot &slot = slots_[slotOf(hash, &variable->name)];
    if (slot.variable == nullptr)
        ++entries_;
    slot = Slot{hash, variable};
    return true;
}

/* Removes slot at, moving later slots of its run back so that every probe
 * still finds them. */
void VariableIndex::erase(size_t at)
{
    const size_t mask = slots_.size() - 1;
    slots_[at].variable = nullptr;
    --entries_;
    for (size_t next = (at + 1) & mask; slots_[next].variable != nullptr; next = (next + 1) & mask) {
        size_t home = slots_[next].hash & mask;
        /* The slot may move to `at` when `at` lies cyclically in [home, next). */
        bool movable = at <= next ? (home <= at || home > next) : (home <= at && home > next);
        if (movable) {
            slots_[at] = slots_[next];
            slots_[next].variable = nullptr;
            at = next;
        }
    }
}

void VariableIndex::rebuild(VariableInfo *head)
{
    valid_ = true;
    head_ = head;
    duplicates_ = false;
    entries_ = 0;
    length_ = 0;
    for (VariableInfo *v = head; v != nullptr; v = v->next)
        ++length_;
    slots_.clear();
    if (length_ < kIndexFrom)
        return;
    /* Newest first: an older variable of a name already seen is shadowed. */
    for (VariableInfo *v = head; v != nullptr; v = v->next) {
        uint64_t hash = hashOf(&v->name);
        if (!slots_.empty() && slots_[slotOf(hash, &v->name)].variable != nullptr) {
            duplicates_ = true;
            continue;
        }
        if (!insert(hash, v)) {
            slots_.clear(); /* walk instead */
            return;
        }
    }
}

void VariableIndex::linked(VariableInfo *head)
{
    if (!valid_ || head == nullptr || head->next != head_) {
        valid_ = false;
        return;
    }
    head_ = head;
    ++length_;
    if (slots_.empty()) {
        if (length_ >= kIndexFrom)
            valid_ = false; /* long enough now: built at the next lookup */
        return;
    }
    uint64_t hash = hashOf(&head->name);
    if (slots_[slotOf(hash, &head->name)].variable != nullptr)
        duplicates_ = true;
    if (!insert(hash, head))
        valid_ = false;
}

void VariableIndex::unlinked(VariableInfo *variable, VariableInfo *head)
{
    if (!valid_)
        return;
    if (duplicates_) {
        valid_ = false; /* an older one of the name may show again */
        return;
    }
    head_ = head;
    --length_;
    if (slots_.empty())
        return;
    size_t at = slotOf(hashOf(&variable->name), &variable->name);
    if (slots_[at].variable == variable)
        erase(at);
}

extern "C" void engineLinkGlobal(XUScriptContext *context, VariableInfo *variable)
{
    variable->next = context->variables;
    context->variables = variable;
    if (EngineContextState *state = engineContextState(context))
        state->globals.linked(variable);
}

/* -------------------------------------------------------------- lookup */

/* The global list's lookup goes through the index when the engine made the
 * context. */
extern "C" VariableInfo *engineFindGlobal(XUScriptContext *context, XUString *name)
{
    if (context == nullptr || name == nullptr)
        return nullptr;
    EngineContextState *state = engineContextState(context);
    if (state == nullptr)
        return findIn(context->variables, name);
    return state->globals.find(context->variables, name);
}

extern "C" VariableInfo *engineFindVariable(XUScriptContext *context, XUString *name)
{
    if (context == nullptr || name == nullptr)
        return nullptr;
    if (context->functionFrames != nullptr) {
        VariableInfo *local = findIn(context->functionFrames->locals, name);
        if (local != nullptr)
            return local;
    }
    return engineFindGlobal(context, name);
}

VariableInfo *xuscFindVariableAgain(XUScriptContext *context, VariableMemo *memo, XUString *name)
{
    if (memo == nullptr)
        return engineFindVariable(context, name);
    FunctionFrame *frame = context->functionFrames;
    VariableInfo *locals = frame != nullptr ? frame->locals : nullptr;
    uint64_t epoch = (frame != nullptr ? xuscVariableEpoch : xuscGlobalEpoch).load(std::memory_order_relaxed);
    VariableInfo *found = engineFindVariable(context, name);
    *memo = VariableMemo{found, epoch, context->variables, frame, locals};
    return found;
}

extern "C" VariableInfo *engineFindScopeVariable(XUScriptContext *context, XUString *name)
{
    if (context == nullptr || name == nullptr)
        return nullptr;
    if (context->functionFrames != nullptr)
        return findIn(context->functionFrames->locals, name);
    return engineFindGlobal(context, name);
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
    VariableInfo *variable = newRecord(context, name, nullptr, 0, status);
    if (variable == nullptr)
        return nullptr;
    variable->type = type;
    variable->value.cValue = value;
    variable->retain = retain;
    variable->isConstant = FALSE;
    *status = XU_OK;
    return variable;
}

VariableInfo *xuscNewObjectVariableNamed(XUScriptContext *context, XUString *name,
                                         const XUChar *fullName, size_t units, XUStatus *status)
{
    VariableInfo *variable = newRecord(context, name, fullName, units, status);
    if (variable == nullptr)
        return nullptr;
    variable->value.cValue.objectValue = nullptr;
    variable->type = C_OBJECT;
    variable->retain = FALSE;
    variable->isConstant = FALSE;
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
    if (!isJava(context)) {
        /* The full class name first: the record holds it in its own block. */
        if (name == nullptr) {
            *status = XU_ARGERROR;
            return nullptr;
        }
        XUScriptClass *theClass = nullptr;
        TextBuilder fullName;
        *status = xuscResolveFullName(context, className, &theClass, fullName);
        if (*status != XU_OK)
            return nullptr;
        VariableInfo *variable =
            newRecord(context, name, fullName.text(), fullName.length(), status);
        if (variable == nullptr)
            return nullptr;
        retainObject(object);
        variable->value.cValue.objectValue = object;
        variable->type = C_OBJECT;
        variable->retain = retain;
        variable->isConstant = FALSE;
        return variable;
    }

    VariableInfo *variable = newRecord(context, name, nullptr, 0, status);
    if (variable == nullptr)
        return nullptr;
    /* Java: the environment resolves the name into the record's string. */
    XUScriptClass *theClass = nullptr;
    XUString *fullName = &variable->classname;
    *status = context->scriptEngine.resolveClassname(context->env, context, className, &theClass,
                                                     &fullName);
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

namespace {

/* The variable takes a new object of the native dialect in place of the
 * constructor's reference. */
void takeConstructed(XUScriptContext *context, VariableInfo *variable, XUScriptObject *made,
                     XUString *qualified)
{
    if (made != variable->value.cValue.objectValue) {
        releaseObject(context, variable->value.cValue.objectValue);
        variable->value.cValue.objectValue = made;
        retainObject(made);
    }
    copyClassName(variable, qualified);
    /* The variable holds the only reference unless it is shared. */
    releaseObject(context, made);
}

} // namespace

XUStatus xuscConstructInto(XUScriptContext *context, VariableInfo *variable,
                           XUScriptClass *theClass, XUScriptClass *holder, XUScriptFunction *row,
                           XUString *qualified)
{
    XUStatus status = XU_OK;
    XUScriptObject *made = allocObject(context, theClass, &status);
    if (made == nullptr)
        return status;
    status = xuscRunConstructor(context, made, holder, row, nullptr, 0);
    if (status != XU_OK) {
        releaseObject(context, made);
        return status;
    }
    takeConstructed(context, variable, made, qualified);
    return XU_OK;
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
            takeConstructed(context, variable, made, qualified);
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

namespace {

/* The record and what it holds; the caller has counted it freed. */
void releaseRecord(XUScriptContext *context, XUPoolh pool, VariableInfo *variable)
{
    releaseValue(context, variable);
    destroyString(&variable->name);
    destroyString(&variable->classname);
    xumRelease(pool != nullptr ? pool : context->pool, variable);
}

void freeRecord(XUScriptContext *context, XUPoolh pool, VariableInfo *variable)
{
    recordFreed();
    releaseRecord(context, pool, variable);
}

} // namespace

/* Any record may have been a global one. */
extern "C" void engineFreeVariable(XUScriptContext *context, XUPoolh pool,
                                   VariableInfo *variable)
{
    if (context == nullptr || variable == nullptr || variable->isConstant)
        return;
    globalFreed();
    freeRecord(context, pool, variable);
}

void xuscFreeLocals(XUScriptContext *context, VariableInfo *locals)
{
    if (context == nullptr || locals == nullptr)
        return;
    /* Counted once for the list: no lookup can reach it while it goes. */
    recordFreed();
    while (locals != nullptr) {
        VariableInfo *next = locals->next;
        locals->next = nullptr;
        if (!locals->isConstant)
            releaseRecord(context, context->pool, locals);
        locals = next;
    }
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
    if (EngineContextState *state = engineContextState(context))
        state->globals.forget();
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
    VariableInfo *variable = engineFindGlobal(context, name);
    if (variable != nullptr)
        removeVariable(context, variable);
}

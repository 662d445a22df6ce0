/*
 * functions.cc - script functions in the interpreter: registration of
 * "function" statements, calls chosen by signature, the binding of
 * arguments to parameter names, "return" and the end of a body.
 *
 * A call never recurses into the interpreter: it pushes a FunctionFrame
 * and continues with the body's first statement; return and the end of the
 * body pop the frame and continue after the call statement. Functions are
 * overloaded by their whole signature, the expected result included.
 *
 * What repeats from call to call is kept: a call statement keeps the
 * function it found with the kinds and types of the arguments it was found
 * for, and the context keeps the frame and the parameter records of the
 * call that returned last (with the String a quoted argument made, while
 * nothing else holds it) for the same function's next call, with the
 * records of the body's own variables: a declaration takes its record
 * again only where the list it joins is the very one it stood on, so the
 * variable memos of the body's statements hold from call to call. Any
 * record that goes is freed, which voids every memo of a function body.
 */
#include "context_state.h"
#include "interp.h"
#include "objects.h"
#include "prepared.h"
#include "textbuild.h"
#include "values.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

/* Deepest chain of script-function calls. Each call takes a frame and its
 * locals from the pool; a script that recurses without end gets a status
 * instead of eating the host's memory. */
constexpr int kMaxCallDepth = 10000;

XUScriptEngine &engineOf(XUScriptContext *context) { return context->scriptEngine; }

bool sameString(XUString *a, XUString *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    return a->len == b->len && (a->len == 0 || gvStrTEq(a->stg, static_cast<size_t>(a->len),
                                                        b->stg, static_cast<size_t>(b->len)));
}

/* A record's name is the parameter's: names are short, a loop beats a
 * call. */
bool isNamed(const VariableInfo *record, const XUString *name)
{
    if (name == nullptr || record->name.len != name->len)
        return false;
    for (XUStrSize i = 0; i < name->len; ++i)
        if (record->name.stg[i] != name->stg[i])
            return false;
    return true;
}

XUStatus appendText(XUString *string, const XUChar *text, XUStrSize length)
{
    return string->extHandle->stringConcatText(string, text, length, NLScei_XUChar);
}

/* The first registered function of that name and signature. */
FunctionDefinition *findFunction(ScriptFunctionNode *list, XUString *name,
                                 const TextBuilder &signature)
{
    XUString wanted =
        xuscTextView(signature.text(), static_cast<XUStrSize>(signature.length()));
    for (ScriptFunctionNode *node = list; node != nullptr; node = node->next)
        if (sameString(node->definition->name, name) &&
            sameString(node->definition->signature, &wanted))
            return node->definition;
    return nullptr;
}

/* The call signature with a result part appended, searched; the signature
 * is cut back to its argument part afterwards. */
FunctionDefinition *findWithResult(XUScriptContext *context, ScriptFunctionNode *list,
                                   XUString *name, TextBuilder &signature, char letter,
                                   XUString *className, XUStatus *status)
{
    const size_t argumentPart = signature.length();
    *status = signature.appendLetter(letter);
    if (*status == XU_OK && letter == engineOf(context).objectTypeLetter) {
        if (className != nullptr && className->len > 0)
            *status = signature.append(className->stg, static_cast<size_t>(className->len));
        if (*status == XU_OK)
            *status = signature.append(u";", 1);
    }
    FunctionDefinition *found = *status == XU_OK ? findFunction(list, name, signature) : nullptr;
    signature.cut(argumentPart);
    return found;
}

/* One signature type: the letter, and for an object the (cast or given)
 * qualified class name and ";". */
XUStatus appendSignatureType(XUScriptContext *context, TextBuilder &signature, char letter,
                             XUString *className, CallArgument *argument)
{
    XUScriptEngine &engine = engineOf(context);
    bool hasCast = argument != nullptr && argument->castClass != nullptr &&
                   argument->castClass->len > 0;
    if (hasCast && letter != engine.objectTypeLetter)
        return SCRIPT_CALL_ILLEGALCAST;
    XUStatus status = signature.appendLetter(letter);
    if (status != XU_OK || letter != engine.objectTypeLetter)
        return status;
    if (hasCast) {
        XUScriptClass *theClass = nullptr;
        XUString *qualified = nullptr;
        status = engine.resolveClassname(context->env, context, argument->castClass, &theClass,
                                         &qualified);
        if (status != XU_OK)
            return status;
        status = signature.append(qualified->stg, static_cast<size_t>(qualified->len));
        xuscDestroyText(qualified);
    } else if (className != nullptr && className->len > 0) {
        status = signature.append(className->stg, static_cast<size_t>(className->len));
    }
    if (status == XU_OK)
        status = signature.append(u";", 1);
    return status;
}

/* Registrations and releases of function lists in any context: a call
 * statement uses the definition it found only while none happened since. */
std::atomic<uint64_t> functionListChanges{1};

/* One argument as its signature type came from: its kind, and for a
 * variable or a literal the type letter (and an object variable's class).
 * Arguments with a cast or of a static member are never kept so: their
 * signature types depend on more than this. */
struct KeptArgument {
    int32_t kind = 0;
    char letter = 0;
    std::u16string className;
    const XUChar *quoted = nullptr; /* a quoted argument's inner text, in the statement */
    XUStrSize quotedUnits = 0;
};

/* What a call statement keeps (PreparedStatement::call): the definition
 * its last search found, and what the search was for. */
struct FunctionCallMemo {
    uint64_t changes = 0; /* 0: nothing kept */
    ScriptFunctionNode *list = nullptr;
    std::u16string signature; /* the argument part */
    bool forOutput = false;
    bool hasResult = false;
    char resultLetter = 0;
    std::u16string resultClass;
    FunctionDefinition *definition = nullptr;
    /* The arguments the signature was made of; valid only while shaped. */
    bool shaped = false;
    std::vector<KeptArgument> arguments;

    static void release(void *memo) { delete static_cast<FunctionCallMemo *>(memo); }

    bool holds(ScriptFunctionNode *functionList, const TextBuilder &argumentPart, bool output,
               VariableInfo *result) const
    {
        return sameSearch(functionList, output, result) &&
               sameUnits(signature, argumentPart.text(), argumentPart.length());
    }

    /* The same search as the kept one for arguments of the same kinds and
     * types, without making their signature. */
    bool holdsArguments(ScriptFunctionNode *functionList, const CallArgument *records,
                        int32_t count, bool output, VariableInfo *result, char objectLetter) const
    {
        if (!shaped || static_cast<size_t>(count) != arguments.size() ||
            !sameSearch(functionList, output, result))
            return false;
        for (int32_t i = 0; i < count; ++i) {
            const CallArgument &a = records[i];
            const KeptArgument &k = arguments[static_cast<size_t>(i)];
            if (a.kind != k.kind || a.castClass != nullptr || a.memberClass != nullptr)
                return false;
            if (a.kind == XUSC_ARGUMENT_VALUE && a.type != k.letter)
                return false;
            if (a.kind == XUSC_ARGUMENT_VARIABLE) {
                const VariableInfo *v = a.variable;
                if (v->type != k.letter)
                    return false;
                if (v->type == objectLetter &&
                    !sameUnits(k.className, v->classname.stg,
                               v->classname.len > 0 ? static_cast<size_t>(v->classname.len) : 0))
                    return false;
            }
        }
        return true;
    }

    bool sameSearch(ScriptFunctionNode *functionList, bool output, VariableInfo *result) const
    {
        if (changes != functionListChanges.load(std::memory_order_acquire) ||
            list != functionList || forOutput != output || hasResult != (result != nullptr))
            return false;
        if (output || result == nullptr)
            return true;
        return resultLetter == result->type &&
               sameUnits(resultClass, result->classname.stg,
                         result->classname.len > 0 ? static_cast<size_t>(result->classname.len) : 0);
    }

    static bool sameUnits(const std::u16string &kept, const XUChar *text, size_t units)
    {
        return kept.size() == units &&
               (units == 0 || std::memcmp(kept.data(), text, units * sizeof(XUChar)) == 0);
    }
};

/* The statement's memo, made on first use; NULL without one (no prepared
 * form, or one kept for something else). */
FunctionCallMemo *functionMemoOf(PreparedStatement *prepared)
{
    if (prepared == nullptr)
        return nullptr;
    if (prepared->call != nullptr)
        return prepared->freeCall == FunctionCallMemo::release
                   ? static_cast<FunctionCallMemo *>(prepared->call)
                   : nullptr;
    auto *memo = new (std::nothrow) FunctionCallMemo();
    if (memo == nullptr)
        return nullptr;
    prepared->call = memo;
    prepared->freeCall = FunctionCallMemo::release;
    return memo;
}

/* The argument shapes of a call whose arguments are all plain (no cast,
 * no static member); false when one is not, or they cannot be kept. */
bool keepArguments(std::vector<KeptArgument> &kept, const CallArgument *records, int32_t count,
                   char objectLetter)
{
    kept.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const CallArgument &a = records[i];
        KeptArgument &k = kept[static_cast<size_t>(i)];
        if (a.castClass != nullptr || a.memberClass != nullptr)
            return false;
        k.kind = a.kind;
        k.quoted = a.quoted;
        k.quotedUnits = a.quotedUnits;
        k.letter = a.kind == XUSC_ARGUMENT_VARIABLE ? a.variable->type
                   : a.kind == XUSC_ARGUMENT_VALUE  ? a.type
                                                    : 0;
        if (a.kind == XUSC_ARGUMENT_VARIABLE && k.letter == objectLetter)
            k.className.assign(a.variable->classname.stg,
                               a.variable->classname.len > 0
                                   ? static_cast<size_t>(a.variable->classname.len)
                                   : 0);
        else
            k.className.clear();
    }
    return true;
}

/* Keeps the definition a search found; a memo that cannot take it keeps
 * nothing. */
void keepDefinition(FunctionCallMemo *memo, uint64_t changes, ScriptFunctionNode *list,
                    const TextBuilder &argumentPart, bool forOutput, VariableInfo *result,
                    FunctionDefinition *definition, const CallArgument *records, int32_t count,
                    char objectLetter)
{
    memo->changes = 0;
    memo->shaped = false;
    try {
        memo->signature.assign(argumentPart.text(), argumentPart.length());
        if (!forOutput && result != nullptr)
            memo->resultClass.assign(result->classname.stg,
                                     result->classname.len > 0
                                         ? static_cast<size_t>(result->classname.len)
                                         : 0);
        else
            memo->resultClass.clear();
        memo->shaped = keepArguments(memo->arguments, records, count, objectLetter);
    } catch (...) {
        memo->shaped = false;
        return;
    }
    memo->list = list;
    memo->forOutput = forOutput;
    memo->hasResult = result != nullptr;
    memo->resultLetter = result != nullptr ? result->type : 0;
    memo->definition = definition;
    memo->changes = changes;
}

/* Gives back what the argument records hold (not the records). */
void releaseArgumentTexts(CallArgument *arguments, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        if (arguments[i].castClass != nullptr)
            xuscDestroyText(arguments[i].castClass);
        if (arguments[i].memberClass != nullptr)
            xuscDestroyText(arguments[i].memberClass);
    }
}

int callDepth(XUScriptContext *context)
{
    int depth = 0;
    for (FunctionFrame *f = context->functionFrames; f != nullptr; f = f->previous)
        ++depth;
    return depth;
}

/* Reads one argument text into its record; memo (or NULL) keeps where
 * its variable was found, literalSlot (or NULL) a number's value. */
XUStatus readArgument(XUScriptContext *context, XUString *text, CallArgument *argument,
                      VariableMemo *memo, PreparedLiteral *literalSlot)
{
    const XUChar *units = text->stg;
    XUStrSize length = text->len;
    XUStrSize start = 0;

    if (length > 0 && units[0] == u'(') {
        argument->castClass = xuscNewText(context, nullptr, 0);
        if (argument->castClass == nullptr)
            return XU_NOMEM;
        XUStrSize close = 1;
        while (close < length && units[close] != u')')
            ++close;
        if (close >= length || close == 1)
            return SCRIPT_CALL_BADCAST;
        XUStatus status = argument->castClass->extHandle->stringCopyText(
            argument->castClass, units + 1, close - 1, NLScei_XUChar);
        if (status != XU_OK)
            return status;
        start = close + 1;
        while (start < length && gvIsSpaceT(units[start]))
            ++start;
        if (start >= length)
            return SCRIPT_CALL_BADCAST;
    }
    bool hasCast = argument->castClass != nullptr && argument->castClass->len > 0;
    /* Read in place; only the literal parser, which may be a host's, gets
     * a string the string service made. */
    XUString operand = xuscTextView(units + start, length - start);

    if (xuscIsQuoted(&operand)) {
        argument->kind = XUSC_ARGUMENT_STRING;
        XUString inner = xuscInnerText(context, &operand);
        argument->quoted = inner.stg;
        argument->quotedUnits = inner.len;
        return XU_OK;
    }
    if (operand.len > 0 && (operand.stg[0] == u'-' || xuscIsDigit(operand.stg[0]))) {
        if (hasCast)
            return SCRIPT_CALL_BADCAST;
        argument->kind = XUSC_ARGUMENT_VALUE;
        XUString literal = xuscView(context, operand.stg, operand.len);
        return xuscLiteral(context, literalSlot, &literal, &argument->value, &argument->type);
    }
    if (xuscLastDot(&operand) < 0) {
        argument->kind = XUSC_ARGUMENT_VARIABLE;
        argument->variable = xuscFindVariable(context, memo, &operand);
        return argument->variable != nullptr ? XU_OK : SCRIPT_CALL_UNKNOWNPARAMETER;
    }
    argument->kind = XUSC_ARGUMENT_VALUE;
    return engineResolveMemberArgument(context, &operand, &argument->type, &argument->value,
                                       &argument->memberClass);
}

/* The arguments read as the statement's memo knows them: what kind each
 * text is depends on the text alone, and a plain call's memo keeps the
 * kinds. false when any is not so known (a literal not parsed yet, a
 * variable not found): readArgument then reads them all. */
bool readKnownArguments(XUScriptContext *context, const FunctionCallMemo *memo,
                        PreparedStatement *prepared, XUString *texts, CallArgument *records,
                        int32_t count)
{
    if (memo == nullptr || !memo->shaped || static_cast<size_t>(count) != memo->arguments.size())
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const KeptArgument &k = memo->arguments[static_cast<size_t>(i)];
        CallArgument &a = records[i];
        switch (k.kind) {
        case XUSC_ARGUMENT_STRING:
            a.kind = XUSC_ARGUMENT_STRING;
            a.quoted = k.quoted;
            a.quotedUnits = k.quotedUnits;
            break;
        case XUSC_ARGUMENT_VARIABLE:
            a.kind = XUSC_ARGUMENT_VARIABLE;
            a.variable = xuscFindVariable(context, xuscVariableSlot(prepared, i), &texts[i]);
            if (a.variable == nullptr)
                return false;
            break;
        default: {
            PreparedLiteral *slot = xuscLiteralSlot(prepared, i);
            if (slot == nullptr || !slot->known)
                return false;
            a.kind = XUSC_ARGUMENT_VALUE;
            a.value = slot->value;
            a.type = slot->letter;
            break;
        }
        }
    }
    return true;
}

/* Most parameters whose records a function keeps for its next call. */
constexpr int32_t kMaxKeptParameters = 8;

/* Frees one kept record that a call could not use. */
void dropKept(XUScriptContext *context, VariableInfo *kept)
{
    if (kept == nullptr)
        return;
    kept->next = nullptr;
    xuscFreeLocals(context, kept);
}

/* An intrinsic local: the kept record (or NULL) when it held no object,
 * else a new one. */
VariableInfo *intrinsicLocal(XUScriptContext *context, XUString *name, char type, cVal value,
                             VariableInfo *kept, XUStatus *status)
{
    if (kept != nullptr) {
        if (type != C_OBJECT && type != 'L' && kept->type != C_OBJECT && kept->type != 'L' &&
            kept->classname.len <= 0) {
            kept->type = type;
            kept->value.cValue = value;
            kept->retain = FALSE;
            *status = XU_OK;
            return kept;
        }
        dropKept(context, kept);
    }
    return engineNewVariable(context, name, type, value, FALSE, status);
}

/* xuscResolveFullName of a parameter's class name, through the one the
 * context resolved last while its answer holds. The text is fullName's or
 * the context's copy (good until the next resolution). */
XUStatus parameterClassName(XUScriptContext *context, XUString *className, TextBuilder &fullName,
                            const XUChar **text, size_t *units)
{
    EngineContextState *state = xuscContextState(context);
    const size_t fromUnits =
        className != nullptr && className->len > 0 ? static_cast<size_t>(className->len) : 0;
    if (state != nullptr && fromUnits > 0 &&
        state->parameterClassGeneration == xuscClassGeneration() &&
        state->parameterClassPackages == context->packages &&
        FunctionCallMemo::sameUnits(state->parameterClassFrom, className->stg, fromUnits)) {
        *text = state->parameterClassFull.data();
        *units = state->parameterClassFull.size();
        return XU_OK;
    }
    const uint64_t generation = xuscClassGeneration();
    XUScriptClass *theClass = nullptr;
    XUStatus status = xuscResolveFullName(context, className, &theClass, fullName);
    if (status != XU_OK)
        return status;
    *text = fullName.text();
    *units = fullName.length();
    if (state != nullptr && fromUnits > 0) {
        state->parameterClassGeneration = 0;
        try {
            state->parameterClassFrom.assign(className->stg, fromUnits);
            state->parameterClassFull.assign(fullName.text(), fullName.length());
            state->parameterClassGeneration = generation;
            state->parameterClassPackages = context->packages;
        } catch (...) {
        }
    }
    return XU_OK;
}

/* The record holds an object of that full class name. */
bool holdsClass(const VariableInfo *record, const XUChar *text, size_t units)
{
    const XUString &held = record->classname;
    return record->type == C_OBJECT && static_cast<size_t>(held.len > 0 ? held.len : 0) == units &&
           (units == 0 || std::memcmp(held.stg, text, units * sizeof(XUChar)) == 0);
}

/* An object local of the class: the kept record (or NULL) when it is of
 * the same full class name, else a new one; as engineNewObjectVariable. */
VariableInfo *objectLocal(XUScriptContext *context, XUString *name, XUString *className,
                          XUScriptObject *object, VariableInfo *kept, XUStatus *status)
{
    if (kept == nullptr)
        return engineNewObjectVariable(context, name, className, object, FALSE, FALSE, status);
    if (name == nullptr || context->env != nullptr) {
        dropKept(context, kept);
        return engineNewObjectVariable(context, name, className, object, FALSE, FALSE, status);
    }
    TextBuilder fullName;
    const XUChar *full = nullptr;
    size_t units = 0;
    *status = parameterClassName(context, className, fullName, &full, &units);
    if (*status != XU_OK) {
        dropKept(context, kept);
        return nullptr;
    }
    if (kept->value.cValue.objectValue == nullptr && holdsClass(kept, full, units)) {
        retainObject(object);
        kept->value.cValue.objectValue = object;
        kept->retain = FALSE;
        return kept;
    }
    dropKept(context, kept);
    VariableInfo *variable = xuscNewObjectVariableNamed(context, name, full, units, status);
    if (variable == nullptr)
        return nullptr;
    retainObject(object);
    variable->value.cValue.objectValue = object;
    return variable;
}

/* A String of the context's own making that only the record holds: kept
 * with it for the parameter's next quoted argument, or the declaration's
 * text, which it then takes as its text, as a new String would have it. */
bool keepsString(XUScriptContext *context, XUScriptObject *object)
{
    auto *lang = reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
    return context->env == nullptr && context->scriptEngine.stringToObject == stringToObject &&
           lang != nullptr && lang->package.classes != nullptr &&
           object->classDefinition == lang->package.classes[XUSC_CLASS_STRING] &&
           object->objectType == XUSC_OBJECT_ALIVE &&
           __atomic_load_n(&object->retainCount, __ATOMIC_ACQUIRE) == 1 &&
           !xuscOnAutoreleaseList(context, object);
}

/* A kept String takes the text; mostly the call before left it so, and
 * nothing is copied. false when the text cannot be copied. */
bool refill(XUScriptObject *string, const XUChar *text, XUStrSize units)
{
    XUString *s = &reinterpret_cast<XUScriptString *>(string)->string;
    if (s->len == units && s->stg != nullptr &&
        (units == 0 || std::memcmp(s->stg, text, static_cast<size_t>(units) * sizeof(XUChar)) == 0))
        return true;
    return s->extHandle->stringCopyText(s, text, units, NLScei_XUChar) == XU_OK;
}

/* A quoted argument into the String the kept record held from the last
 * call: the record, or NULL with the String released when it cannot be. */
VariableInfo *keptStringLocal(XUScriptContext *context, CallArgument *argument,
                              VariableInfo *kept, XUStatus *status)
{
    XUScriptObject *held = kept->value.cValue.objectValue;
    XUScriptEngine &engine = engineOf(context);
    TextBuilder fullName;
    const XUChar *full = nullptr;
    size_t units = 0;
    if (argument->quoted != nullptr && argument->quotedUnits >= 0 &&
        parameterClassName(context, &engine.stringClassName, fullName, &full, &units) == XU_OK &&
        holdsClass(kept, full, units)) {
        if (refill(held, argument->quoted, argument->quotedUnits)) {
            kept->retain = FALSE;
            *status = XU_OK;
            return kept;
        }
    }
    kept->value.cValue.objectValue = nullptr;
    releaseObject(context, held);
    return nullptr;
}

/* The local variable of one parameter, bound to its argument; kept (or
 * NULL) is the record the parameter had in the function's last call,
 * which this takes over or frees. */
VariableInfo *bindArgument(XUScriptContext *context, XUString *name, CallArgument *argument,
                           VariableInfo *kept, XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    char objectLetter = engine.objectTypeLetter;
    if (kept != nullptr && argument->kind != XUSC_ARGUMENT_STRING && kept->type == C_OBJECT &&
        kept->value.cValue.objectValue != nullptr) {
        /* The String kept for a quoted argument goes now, as it would
         * have gone when the last call returned. */
        XUScriptObject *held = kept->value.cValue.objectValue;
        kept->value.cValue.objectValue = nullptr;
        releaseObject(context, held);
    }
    switch (argument->kind) {
    case XUSC_ARGUMENT_VARIABLE: {
        VariableInfo *source = argument->variable;
        if (source->type == objectLetter)
            return objectLocal(context, name, &source->classname,
                               source->value.cValue.objectValue, kept, status);
        return intrinsicLocal(context, name, source->type, source->value.cValue, kept, status);
    }
    case XUSC_ARGUMENT_VALUE:
        if (argument->type == objectLetter) {
            /* An object constant: the class its cast or its owner names. */
            XUString *className = argument->castClass != nullptr && argument->castClass->len > 0
                                      ? argument->castClass
                                      : argument->memberClass;
            return objectLocal(context, name, className, argument->value.objectValue, kept,
                               status);
        }
        return intrinsicLocal(context, name, argument->type, argument->value, kept, status);
    default: {
        if (kept != nullptr && kept->type == C_OBJECT &&
            kept->value.cValue.objectValue != nullptr) {
            VariableInfo *reused = keptStringLocal(context, argument, kept, status);
            if (reused != nullptr)
                return reused;
        }
        XUScriptObject *string = nullptr;
        XUString text = xuscTextView(argument->quoted, argument->quotedUnits);
        *status = engine.stringToObject(context, &text, &string);
        if (*status != XU_OK) {
            dropKept(context, kept);
            return nullptr;
        }
        VariableInfo *local =
            objectLocal(context, name, &engine.stringClassName, string, kept, status);
        xuscReleaseTemporary(context, string);
        return local;
    }
    }
}

/* Frees the records the last returning call left. */
void dropSpareSet(XUScriptContext *context, EngineContextState *state)
{
    VariableInfo *records = state->spareParameters;
    state->spareParameters = nullptr;
    state->spareParametersOf = nullptr;
    state->spareLocalCount = 0;
    xuscFreeLocals(context, records);
}

/* Frees the body records a call took and its declarations did not take
 * again. */
void dropKeptLocals(XUScriptContext *context, EngineContextState *state)
{
    VariableInfo *left = nullptr;
    for (int32_t i = state->keptLocalNext; i < state->keptLocalCount; ++i) {
        state->keptLocals[i]->next = left;
        left = state->keptLocals[i];
    }
    state->keptLocalCount = 0;
    state->keptLocalNext = 0;
    state->localsFrame = nullptr;
    xuscFreeLocals(context, left);
}

/* The records the function's last call kept, by parameter, into kept
 * (left NULL when there are none for it); the context keeps no more. The
 * records were checked against the definition when they were kept, and
 * go at the beginning and end of every run: the definition is still the
 * one they were kept for. The body's records wait for the declarations
 * of frame, in their order. */
void takeKeptParameters(XUScriptContext *context, FunctionDefinition *definition, int32_t count,
                        VariableInfo **kept, FunctionFrame *frame)
{
    EngineContextState *state = xuscContextState(context);
    if (state == nullptr || state->spareParameters == nullptr ||
        state->spareParametersOf != definition || count != definition->parameterCount ||
        count > kMaxKeptParameters)
        return;
    VariableInfo *v = state->spareParameters;
    const int32_t body = state->spareLocalCount;
    state->spareParameters = nullptr;
    state->spareParametersOf = nullptr;
    state->spareLocalCount = 0;
    if (body > 0) {
        if (state->keptLocalCount > 0 || state->localsFrame != nullptr)
            dropKeptLocals(context, state);
        /* Their links stay as they were: a declaration takes one only
         * where the list it joins is the one it stood on. */
        for (int32_t i = body - 1; i >= 0 && v != nullptr; --i) {
            state->keptLocals[i] = v;
            v = v->next;
        }
        state->keptLocalCount = body;
        state->localsFrame = frame;
    }
    for (int32_t k = count - 1; k >= 0 && v != nullptr; --k) {
        VariableInfo *next = v->next;
        v->next = nullptr;
        kept[k] = v;
        v = next;
    }
    if (v != nullptr)
        xuscFreeLocals(context, v);
}

/* Pushes the frame's locals out of reach and keeps their records, their
 * values given back, for the function's next call: the parameters' and
 * (up to kKeptLocals of them) the body's own. A record no call could take
 * again is freed. Values are given back in the order the records stand, as
 * when all are freed. */
void releaseFrameLocals(XUScriptContext *context, FunctionFrame *frame)
{
    VariableInfo *locals = frame->locals;
    frame->locals = nullptr;
    EngineContextState *state = xuscContextState(context);
    if (state != nullptr && state->localsFrame == frame)
        dropKeptLocals(context, state);
    FunctionDefinition *definition = frame->definition;
    const int32_t n = definition != nullptr ? definition->parameterCount : 0;
    if (state == nullptr || context->env != nullptr || n <= 0 || n > kMaxKeptParameters ||
        definition->parameters == nullptr) {
        xuscFreeLocals(context, locals);
        return;
    }
    /* The parameters' records are the last n, the last parameter's first;
     * the body's own stand before them. */
    int32_t length = 0;
    for (VariableInfo *v = locals; v != nullptr; v = v->next)
        ++length;
    VariableInfo **cut = &locals;
    for (int32_t i = 0; i < length - n; ++i)
        cut = &(*cut)->next;
    bool fits = length >= n;
    int32_t k = n - 1;
    for (VariableInfo *v = fits ? *cut : nullptr; v != nullptr; v = v->next, --k)
        if (v->isConstant || !isNamed(v, definition->parameters[k].name))
            fits = false;
    if (!fits) {
        xuscFreeLocals(context, locals);
        return;
    }
    int32_t body = length - n;
    bool keepBody = body <= EngineContextState::kKeptLocals;
    for (VariableInfo *v = locals; keepBody && v != *cut; v = v->next)
        keepBody = !v->isConstant;
    if (!keepBody) {
        VariableInfo *parameters = *cut;
        *cut = nullptr;
        xuscFreeLocals(context, locals);
        locals = parameters;
        body = 0;
    }
    for (VariableInfo *v = locals; v != nullptr; v = v->next)
        if (v->type == C_OBJECT && v->value.cValue.objectValue != nullptr &&
            !keepsString(context, v->value.cValue.objectValue)) {
            XUScriptObject *object = v->value.cValue.objectValue;
            v->value.cValue.objectValue = nullptr;
            releaseObject(context, object);
        }
    dropSpareSet(context, state);
    state->spareParameters = locals;
    state->spareParametersOf = definition;
    state->spareLocalCount = body;
}

} // namespace

/* --------------------------------------------------------- registration */

extern "C" XUStatus engineRegisterFunction(XUScriptContext *context,
                                           FunctionDefinition *definition)
{
    if (context->tryTop != -1 || context->loopTop != -1 || context->blockLevel != 0)
        return SCRIPT_NESTED_FUNCTION;
    if (definition == nullptr)
        return XU_ARGERROR;
    auto *node = static_cast<ScriptFunctionNode *>(
        xumAlloc(context->pool, sizeof(ScriptFunctionNode), XU_MEM_ZERO));
    if (node == nullptr)
        return XU_NOMEM;
    node->definition = definition;

    ScriptFunctionNode **tail = &context->functionList;
    for (; *tail != nullptr; tail = &(*tail)->next) {
        FunctionDefinition *other = (*tail)->definition;
        if (sameString(other->name, definition->name) &&
            sameString(other->signature, definition->signature)) {
            xumRelease(context->pool, node);
            return SCRIPT_FUNCTION_DUPLICATE;
        }
    }
    *tail = node;
    functionListChanges.fetch_add(1, std::memory_order_acq_rel);
    return XU_OK;
}

/* ----------------------------------------------------------------- calls */

extern "C" XUStatus engineResolveMemberArgument(XUScriptContext *context, XUString *text,
                                                char *letter, cVal *value,
                                                XUString **memberClass)
{
    int64_t dot = xuscLastDot(text);
    if (dot < 0)
        return SCRIPT_CALL_UNKNOWNPARAMETER;
    XUString *owner = xuscNewText(context, text->stg, dot);
    if (owner == nullptr)
        return XU_NOMEM;
    XUString memberName = xuscView(context, text->stg + dot + 1, text->len - dot - 1);
    XUScriptValue result{};
    XUStatus status = engineOf(context).resolveStaticMember(context, owner, &memberName, letter,
                                                             &result);
    if (status != XU_OK) {
        xuscDestroyText(owner);
        return status == XU_NOMEM ? XU_NOMEM : SCRIPT_CALL_UNKNOWNPARAMETER;
    }
    *value = result.cValue;
    *memberClass = owner;
    return XU_OK;
}

extern "C" XUStatus engineAppendSignatureType(XUScriptContext *context, XUString *signature,
                                              char letter, XUString *className,
                                              CallArgument *argument)
{
    TextBuilder part;
    XUStatus status = appendSignatureType(context, part, letter, className, argument);
    if (status != XU_OK)
        return status;
    return appendText(signature, part.text(), static_cast<XUStrSize>(part.length()));
}

extern "C" void engineFreeCallArguments(XUScriptContext *context, CallArgument *arguments,
                                        int32_t count)
{
    if (arguments == nullptr)
        return;
    releaseArgumentTexts(arguments, count);
    xumRelease(context->pool, arguments);
}

namespace {

/* A zeroed frame: the one the last returning call left, else a new one of
 * the pool. */
FunctionFrame *takeFrame(XUScriptContext *context)
{
    EngineContextState *state = xuscContextState(context);
    if (state != nullptr && state->spareFrame != nullptr) {
        FunctionFrame *frame = state->spareFrame;
        state->spareFrame = nullptr;
        std::memset(frame, 0, sizeof *frame);
        return frame;
    }
    return static_cast<FunctionFrame *>(xumAlloc(context->pool, sizeof(FunctionFrame), XU_MEM_ZERO));
}

/* The function of the call: its signature made of the arguments' types,
 * then the one kept for the same signature and expected result, else a
 * search by the expected result (an object result variable also takes a
 * function that returns Object), whose answer the memo (or NULL) keeps. */
XUStatus findDefinition(XUScriptContext *context, ScriptFunctionNode *functionList,
                        XUString *name, CallArgument *records, int32_t count,
                        XUBoolean forOutput, VariableInfo *resultVariable, FunctionCallMemo *memo,
                        uint64_t changes, FunctionDefinition **found)
{
    XUScriptEngine &engine = engineOf(context);
    TextBuilder signature;
    FunctionDefinition *definition = nullptr;
    XUStatus status = signature.append(u"(", 1);
    for (int32_t i = 0; status == XU_OK && i < count; ++i) {
        CallArgument *a = &records[i];
        switch (a->kind) {
        case XUSC_ARGUMENT_VARIABLE:
            status = appendSignatureType(context, signature, a->variable->type,
                                         &a->variable->classname, a);
            break;
        case XUSC_ARGUMENT_VALUE:
            status = appendSignatureType(context, signature, a->type, a->memberClass, a);
            break;
        default:
            status = appendSignatureType(context, signature, engine.objectTypeLetter,
                                         &engine.stringClassName, a);
            break;
        }
    }
    if (status == XU_OK)
        status = signature.append(u")", 1);
    if (status != XU_OK)
        return status;

    if (memo != nullptr && memo->holds(functionList, signature, forOutput != FALSE, resultVariable)) {
        *found = memo->definition;
        return XU_OK;
    }
    if (forOutput) {
        definition = findWithResult(context, functionList, name, signature,
                                    engine.objectTypeLetter, &engine.stringClassName, &status);
    } else if (resultVariable != nullptr) {
        definition = findWithResult(context, functionList, name, signature, resultVariable->type,
                                    &resultVariable->classname, &status);
        if (status == XU_OK && definition == nullptr &&
            resultVariable->type == engine.objectTypeLetter)
            definition = findWithResult(context, functionList, name, signature,
                                        engine.objectTypeLetter, &engine.objectClassName,
                                        &status);
    } else {
        definition = findWithResult(context, functionList, name, signature, engine.voidTypeLetter,
                                    nullptr, &status);
    }
    if (status == XU_OK && definition != nullptr && memo != nullptr)
        keepDefinition(memo, changes, functionList, signature, forOutput != FALSE, resultVariable,
                       definition, records, count, engine.objectTypeLetter);
    *found = definition;
    return status;
}

void giveFrame(XUScriptContext *context, FunctionFrame *frame)
{
    EngineContextState *state = xuscContextState(context);
    if (state != nullptr && state->spareFrame == nullptr) {
        state->spareFrame = frame;
        return;
    }
    xumRelease(context->pool, frame);
}

void pushFrame(XUScriptContext *context, FunctionFrame *frame, FunctionDefinition *definition,
               ScriptStatement *callStatement, XUBoolean forOutput, VariableInfo *resultVariable,
               VariableInfo *locals)
{
    frame->definition = definition;
    frame->callStatement = callStatement;
    frame->forOutput = forOutput;
    frame->resultVariable = resultVariable;
    frame->locals = locals;
    frame->savedTryTop = context->tryTop;
    frame->savedBlockLevel = context->blockLevel;
    frame->savedLoopTop = context->loopTop;
    frame->previous = context->functionFrames;
    context->functionFrames = frame;
}

/* The record kept for a parameter takes a value of another intrinsic type
 * as it is (intrinsicLocal). */
bool takesIntrinsic(const VariableInfo *record)
{
    return record->type != C_OBJECT && record->type != 'L' && record->classname.len <= 0;
}

/* A call whose statement found its function before, for arguments of the
 * kinds and types they have now, while the function's last call left its
 * parameter records, each fit for its argument as it is: the arguments go
 * straight into those records, as bindArgument would put them. Quoted
 * arguments go into the Strings their records kept; other arguments are
 * intrinsic values. false with nothing done but the kept Strings' texts
 * (the full call does the rest, failures included). */
bool callWithKeptRecords(XUScriptContext *context, const FunctionCallMemo *memo,
                         PreparedStatement *prepared, ScriptFunctionNode *functionList,
                         XUString *texts, int32_t count, bool forOutput,
                         VariableInfo *resultVariable, ScriptStatement *callStatement,
                         ScriptStatement **continuation)
{
    EngineContextState *state = xuscContextState(context);
    FunctionDefinition *definition = memo->definition;
    if (state == nullptr || context->env != nullptr || !memo->shaped || count <= 0 ||
        count > kMaxKeptParameters || memo->arguments.size() != static_cast<size_t>(count) ||
        state->spareParameters == nullptr || state->spareParametersOf != definition ||
        definition->parameterCount != count || definition->parameters == nullptr ||
        !memo->sameSearch(functionList, forOutput, resultVariable))
        return false;
    /* The parameters' records end the kept list, after the body's. */
    VariableInfo *records[kMaxKeptParameters];
    VariableInfo *v = state->spareParameters;
    for (int32_t i = 0; i < state->spareLocalCount && v != nullptr; ++i)
        v = v->next;
    for (int32_t k = count - 1; k >= 0; --k) {
        if (v == nullptr)
            return false;
        records[k] = v;
        v = v->next;
    }
    if (v != nullptr)
        return false;

    const char objectLetter = engineOf(context).objectTypeLetter;
    cVal values[kMaxKeptParameters];
    char letters[kMaxKeptParameters];
    bool strings = false;
    for (int32_t i = 0; i < count; ++i) {
        const KeptArgument &k = memo->arguments[static_cast<size_t>(i)];
        VariableInfo *record = records[i];
        if (k.kind == XUSC_ARGUMENT_STRING) {
            if (record->type != C_OBJECT || record->value.cValue.objectValue == nullptr ||
                k.quoted == nullptr || k.quotedUnits < 0)
                return false;
            strings = true;
            continue;
        }
        if (k.letter == objectLetter || k.letter == C_OBJECT || k.letter == 'L' ||
            !takesIntrinsic(record))
            return false;
        if (k.kind == XUSC_ARGUMENT_VARIABLE) {
            VariableInfo *source =
                xuscFindVariable(context, xuscVariableSlot(prepared, i), &texts[i]);
            if (source == nullptr || source->type != k.letter)
                return false;
            values[i] = source->value.cValue;
        } else {
            PreparedLiteral *slot = xuscLiteralSlot(prepared, i);
            if (slot == nullptr || !slot->known || slot->letter != k.letter)
                return false;
            values[i] = slot->value;
        }
        letters[i] = k.letter;
    }
    if (callDepth(context) >= kMaxCallDepth)
        return false;
    if (strings) {
        TextBuilder fullName;
        const XUChar *full = nullptr;
        size_t units = 0;
        if (state->stringClassGeneration != 0 &&
            state->stringClassGeneration == xuscClassGeneration() &&
            state->stringClassPackages == context->packages) {
            full = state->stringClassFull.data();
            units = state->stringClassFull.size();
        } else {
            const uint64_t generation = xuscClassGeneration();
            if (parameterClassName(context, &engineOf(context).stringClassName, fullName, &full,
                                   &units) != XU_OK)
                return false;
            state->stringClassGeneration = 0;
            try {
                state->stringClassFull.assign(full, units);
                state->stringClassGeneration = generation;
                state->stringClassPackages = context->packages;
            } catch (...) {
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            const KeptArgument &k = memo->arguments[static_cast<size_t>(i)];
            if (k.kind != XUSC_ARGUMENT_STRING)
                continue;
            if (!holdsClass(records[i], full, units))
                return false;
            /* Only the record holds the String: its text may change now. */
            if (!refill(records[i]->value.cValue.objectValue, k.quoted, k.quotedUnits))
                return false;
        }
    }
    FunctionFrame *frame = takeFrame(context);
    if (frame == nullptr)
        return false;
    VariableInfo *kept[kMaxKeptParameters] = {};
    takeKeptParameters(context, definition, count, kept, frame);
    VariableInfo *locals = nullptr;
    for (int32_t j = 0; j < count; ++j) {
        VariableInfo *record = kept[j];
        if (memo->arguments[static_cast<size_t>(j)].kind != XUSC_ARGUMENT_STRING) {
            record->type = letters[j];
            record->value.cValue = values[j];
        }
        record->retain = FALSE;
        record->next = locals;
        locals = record;
    }
    pushFrame(context, frame, definition, callStatement, forOutput ? TRUE : FALSE,
              resultVariable, locals);
    *continuation = definition->body;
    return true;
}

} // namespace

extern "C" XUStatus engineCallFunction(XUScriptContext *context,
                                       ScriptFunctionNode *functionList, XUString *name,
                                       XUString *resultName, XUString *arguments, int32_t count,
                                       ScriptStatement *callStatement, XUBoolean forOutput,
                                       ScriptStatement **continuation)
{
    XUScriptEngine &engine = engineOf(context);
    *continuation = nullptr;
    if (functionList == nullptr)
        return SCRIPT_CALL_UNKNOWNMETHOD;

    PreparedStatement *prepared =
        callStatement != nullptr ? xuscPrepared(context, callStatement) : nullptr;
    VariableInfo *resultVariable = nullptr;
    if (!forOutput && resultName != nullptr && resultName->len > 0) {
        resultVariable = xuscFindVariable(context, xuscTargetSlot(prepared), resultName);
        if (resultVariable == nullptr)
            return SCRIPT_UNKNOWNVARIABLE;
    }
    if (count < 0)
        count = 0;
    if (count > 0 && arguments == nullptr)
        return XU_ARGERROR;

    FunctionCallMemo *memo = functionMemoOf(prepared);
    if (memo != nullptr && memo->changes != 0 &&
        callWithKeptRecords(context, memo, prepared, functionList, arguments, count,
                            forOutput != FALSE, resultVariable, callStatement, continuation))
        return XU_OK;

    /* Short argument lists live on the stack; only the records used are
     * cleared. */
    constexpr int32_t kOnStack = 8;
    CallArgument onStack[kOnStack];
    std::unique_ptr<CallArgument[]> onHeap;
    CallArgument *records = onStack;
    if (count > kOnStack) {
        onHeap.reset(new (std::nothrow) CallArgument[static_cast<size_t>(count)]());
        if (onHeap == nullptr)
            return XU_NOMEM;
        records = onHeap.get();
    } else {
        for (int32_t i = 0; i < count; ++i)
            records[i] = CallArgument{};
    }
    VariableInfo *locals = nullptr;
    FunctionDefinition *definition = nullptr;
    XUStatus status = XU_OK;

    if (!readKnownArguments(context, memo, prepared, arguments, records, count)) {
        for (int32_t i = 0; i < count; ++i)
            records[i] = CallArgument{};
        for (int32_t i = 0; status == XU_OK && i < count; ++i)
            status = readArgument(context, &arguments[i], &records[i],
                                  xuscVariableSlot(prepared, i), xuscLiteralSlot(prepared, i));
    }
    if (status != XU_OK)
        memo = nullptr;
    const uint64_t changes = functionListChanges.load(std::memory_order_acquire);
    if (status == XU_OK && memo != nullptr &&
        memo->holdsArguments(functionList, records, count, forOutput != FALSE, resultVariable,
                             engine.objectTypeLetter))
        definition = memo->definition;
    else if (status == XU_OK)
        status = findDefinition(context, functionList, name, records, count, forOutput,
                                resultVariable, memo, changes, &definition);
    if (status == XU_OK) {
        /* Equal signatures mean equal counts; a definition that says
         * otherwise is not called. */
        if (definition == nullptr || definition->parameterCount != count ||
            (count > 0 && definition->parameters == nullptr))
            status = SCRIPT_CALL_UNKNOWNMETHOD;
    }

    if (status == XU_OK && callDepth(context) >= kMaxCallDepth)
        status = XU_NOMEM;

    FunctionFrame *frame = nullptr;
    if (status == XU_OK) {
        frame = takeFrame(context);
        if (frame == nullptr)
            status = XU_NOMEM;
    }
    VariableInfo *kept[kMaxKeptParameters] = {};
    if (status == XU_OK && context->env == nullptr)
        takeKeptParameters(context, definition, count, kept, frame);
    for (int32_t j = 0; status == XU_OK && j < count; ++j) {
        VariableInfo *keptOne = j < kMaxKeptParameters ? kept[j] : nullptr;
        if (j < kMaxKeptParameters)
            kept[j] = nullptr;
        VariableInfo *local =
            bindArgument(context, definition->parameters[j].name, &records[j], keptOne, &status);
        if (local == nullptr) {
            if (status == XU_OK)
                status = XU_NOMEM;
            break;
        }
        local->next = locals;
        locals = local;
    }

    releaseArgumentTexts(records, count);
    if (status != XU_OK) {
        for (VariableInfo *left : kept)
            dropKept(context, left);
        xuscFreeLocals(context, locals);
        if (frame != nullptr) {
            EngineContextState *state = xuscContextState(context);
            if (state != nullptr && state->localsFrame == frame)
                dropKeptLocals(context, state);
            giveFrame(context, frame);
        }
        return status;
    }

    pushFrame(context, frame, definition, callStatement, forOutput, resultVariable, locals);
    *continuation = definition->body;
    return XU_OK;
}

/* ---------------------------------------------------- leaving a function */

extern "C" void engineDiscardTryFrames(XUScriptContext *context, int32_t top)
{
    for (int32_t i = context->tryTop; i > top && i >= 0; --i) {
        if (i >= XUSC_MAX_TRIES)
            continue;
        xuscDestroyText(context->tryFrames[i].errorVariableName);
        context->tryFrames[i].errorVariableName = nullptr;
    }
}

extern "C" ScriptStatement *enginePopFunctionFrame(XUScriptContext *context)
{
    FunctionFrame *frame = context->functionFrames;
    if (frame == nullptr)
        return nullptr;
    context->functionFrames = frame->previous;
    engineDiscardTryFrames(context, frame->savedTryTop);
    context->tryTop = frame->savedTryTop;
    context->blockLevel = frame->savedBlockLevel;
    context->loopTop = frame->savedLoopTop;
    releaseFrameLocals(context, frame);
    ScriptStatement *after = frame->callStatement != nullptr ? frame->callStatement->next : nullptr;
    giveFrame(context, frame);
    return after;
}

namespace {

/* The String the result variable holds, taken out of it, when returning
 * a local's object would free it (nothing else holds it): the local takes
 * it after the assignment (handReplacedString), so that the call's next
 * declaration fills it instead of making a String while this one goes.
 * NULL (nothing taken) otherwise. */
XUScriptObject *takeReplacedString(XUScriptContext *context, FunctionFrame *frame,
                                   XUString *value, PreparedStatement *prepared,
                                   VariableInfo **local)
{
    VariableInfo *result = frame->resultVariable;
    if (prepared == nullptr || result->type != C_OBJECT ||
        result->value.cValue.objectValue == nullptr)
        return nullptr;
    /* Whether the value names a variable depends on its text alone. */
    if (prepared->firstShape == kShapeUnknown)
        prepared->firstShape = value->len > 0 && !xuscIsQuoted(value) && value->stg[0] != u'-' &&
                                       !xuscIsDigit(value->stg[0]) && xuscLastDot(value) < 0
                                   ? kShapeName
                                   : kShapeOther;
    if (prepared->firstShape != kShapeName)
        return nullptr;
    VariableInfo *source = xuscFindVariable(context, xuscTargetSlot(prepared), value);
    if (source == nullptr || source == result || source->type != C_OBJECT ||
        source->value.cValue.objectValue == nullptr ||
        source->value.cValue.objectValue == result->value.cValue.objectValue)
        return nullptr;
    VariableInfo *v = frame->locals;
    while (v != nullptr && v != source)
        v = v->next;
    XUScriptObject *held = result->value.cValue.objectValue;
    if (v == nullptr || !keepsString(context, held))
        return nullptr;
    result->value.cValue.objectValue = nullptr;
    *local = source;
    return held;
}

/* After the assignment: the local gives up its object (which the result
 * variable now holds too) for the taken String; a failed assignment puts
 * the String back. */
void handReplacedString(XUScriptContext *context, VariableInfo *result, VariableInfo *local,
                        XUScriptObject *replaced, XUStatus status)
{
    if (status != XU_OK) {
        if (result->value.cValue.objectValue == nullptr)
            result->value.cValue.objectValue = replaced;
        else
            releaseObject(context, replaced);
        return;
    }
    XUScriptObject *given = local->value.cValue.objectValue;
    local->value.cValue.objectValue = replaced;
    local->type = C_OBJECT;
    releaseObject(context, given);
}

} // namespace

extern "C" XUStatus engineReturnStatement(XUScriptContext *context, ScriptStatement *statement,
                                          XUString **text, ScriptStatement **continuation)
{
    *text = nullptr;
    *continuation = nullptr;
    FunctionFrame *frame = context->functionFrames;
    if (frame == nullptr)
        return SCRIPT_RETURN_NOFN;
    XUString *value = statement->payload.text;
    bool empty = value == nullptr || value->len <= 0;

    if (frame->forOutput) {
        if (empty)
            return SCRIPT_FN_NORETURNVALUE;
        XUStatus status = XU_OK;
        XUString *out = engineReturnOutputText(context, value, xuscLastDot(value) >= 0 ? TRUE : FALSE,
                                               &status);
        if (out == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        *text = out;
    } else if (frame->resultVariable == nullptr) {
        if (!empty)
            return SCRIPT_RETURN_VALUEFORVOID;
    } else {
        if (empty)
            return SCRIPT_FN_NORETURNVALUE;
        /* Through the statement's memo: the body's records outlive the call. */
        PreparedStatement *prepared = xuscPrepared(context, statement);
        VariableInfo *local = nullptr;
        XUScriptObject *replaced = takeReplacedString(context, frame, value, prepared, &local);
        XUStatus status = xuscAssignOperand(context, frame->resultVariable, value, FALSE,
                                            xuscLiteralSlot(prepared, 0), xuscTargetSlot(prepared));
        if (replaced != nullptr)
            handReplacedString(context, frame->resultVariable, local, replaced, status);
        if (status != XU_OK)
            return status;
    }
    *continuation = enginePopFunctionFrame(context);
    return XU_OK;
}

extern "C" XUStatus engineEndOfBody(XUScriptContext *context, XUBoolean lastActive,
                                    ScriptStatement **continuation)
{
    *continuation = nullptr;
    FunctionFrame *frame = context->functionFrames;
    if (frame == nullptr)
        return XU_OK;
    if (lastActive && frame->resultVariable != nullptr)
        return SCRIPT_FN_NORETURNVALUE;
    if (context->loopTop != frame->savedLoopTop)
        return SCRIPT_OPENLOOP;
    if (context->tryTop != frame->savedTryTop)
        return SCRIPT_OPENTRY;
    if (context->blockLevel != frame->savedBlockLevel)
        return SCRIPT_OPENIF;
    *continuation = enginePopFunctionFrame(context);
    return XU_OK;
}

extern "C" void engineReleaseFunctionState(XUScriptContext *context)
{
    functionListChanges.fetch_add(1, std::memory_order_acq_rel);
    ScriptFunctionNode *node = context->functionList;
    context->functionList = nullptr;
    while (node != nullptr) {
        ScriptFunctionNode *next = node->next;
        xumRelease(context->pool, node);
        node = next;
    }
    while (context->functionFrames != nullptr)
        enginePopFunctionFrame(context);
    xuscDropSpareParameters(context);
    if (EngineContextState *state = xuscContextState(context)) {
        if (state->spareFrame != nullptr)
            xumRelease(context->pool, state->spareFrame);
        state->spareFrame = nullptr;
    }
}

void xuscDropSpareParameters(XUScriptContext *context)
{
    EngineContextState *state = xuscContextState(context);
    if (state == nullptr)
        return;
    if (state->spareParameters != nullptr)
        dropSpareSet(context, state);
    if (state->keptLocalCount > 0 || state->localsFrame != nullptr)
        dropKeptLocals(context, state);
}

VariableInfo *xuscKeptLocal(XUScriptContext *context, XUString *name, char letter,
                            const XUChar *fullName, size_t units, bool text)
{
    EngineContextState *state = xuscContextState(context);
    FunctionFrame *frame = context->functionFrames;
    if (state == nullptr || frame == nullptr || state->localsFrame != frame)
        return nullptr;
    VariableInfo *record = state->keptLocalNext < state->keptLocalCount
                               ? state->keptLocals[state->keptLocalNext]
                               : nullptr;
    bool fits = record != nullptr && record->next == frame->locals && isNamed(record, name);
    if (fits && letter == C_OBJECT)
        fits = holdsClass(record, fullName, units);
    else if (fits)
        fits = record->type == letter && record->type != 'L' && record->classname.len <= 0;
    if (!fits) {
        /* The body went another way: what follows would not fit either. */
        dropKeptLocals(context, state);
        return nullptr;
    }
    ++state->keptLocalNext;
    record->retain = FALSE;
    XUScriptObject *held = letter == C_OBJECT ? record->value.cValue.objectValue : nullptr;
    record->value.cValue = cVal{};
    if (held != nullptr) {
        /* The String the record kept waits for the declaration's text;
         * without one it goes, as it would have gone with the call. */
        if (text)
            record->value.cValue.objectValue = held;
        else
            releaseObject(context, held);
    }
    return record;
}

XUStatus xuscDeclaredString(XUScriptContext *context, VariableInfo *variable, XUString *text,
                            XUScriptObject **string)
{
    XUScriptObject *kept = variable->value.cValue.objectValue;
    if (kept != nullptr && variable->type == C_OBJECT) {
        variable->value.cValue.objectValue = nullptr;
        if (context->scriptEngine.stringToObject == stringToObject &&
            refill(kept, text->stg, text->len)) {
            *string = kept;
            return XU_OK;
        }
        releaseObject(context, kept);
    }
    return context->scriptEngine.stringToObject(context, text, string);
}

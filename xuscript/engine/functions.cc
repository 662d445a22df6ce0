/*
 * functions.cc - script functions in the interpreter: registration of
 * "function" statements, calls chosen by signature, the binding of
 * arguments to parameter names, "return" and the end of a body.
 *
 * A call never recurses into the interpreter: it pushes a FunctionFrame
 * and continues with the body's first statement; return and the end of the
 * body pop the frame and continue after the call statement. Functions are
 * overloaded by their whole signature, the expected result included.
 */
#include "context_state.h"
#include "interp.h"
#include "objects.h"
#include "prepared.h"
#include "textbuild.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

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

    static void release(void *memo) { delete static_cast<FunctionCallMemo *>(memo); }

    bool holds(ScriptFunctionNode *functionList, const TextBuilder &argumentPart, bool output,
               VariableInfo *result) const
    {
        if (changes != functionListChanges.load(std::memory_order_acquire) ||
            list != functionList || forOutput != output || hasResult != (result != nullptr) ||
            !sameUnits(signature, argumentPart.text(), argumentPart.length()))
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

/* Keeps the definition a search found; a memo that cannot take it keeps
 * nothing. */
void keepDefinition(FunctionCallMemo *memo, uint64_t changes, ScriptFunctionNode *list,
                    const TextBuilder &argumentPart, bool forOutput, VariableInfo *result,
                    FunctionDefinition *definition)
{
    memo->changes = 0;
    try {
        memo->signature.assign(argumentPart.text(), argumentPart.length());
        if (!forOutput && result != nullptr)
            memo->resultClass.assign(result->classname.stg,
                                     result->classname.len > 0
                                         ? static_cast<size_t>(result->classname.len)
                                         : 0);
        else
            memo->resultClass.clear();
    } catch (...) {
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
        xuscDestroyText(arguments[i].castClass);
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
 * its variable was found. */
XUStatus readArgument(XUScriptContext *context, XUString *text, CallArgument *argument,
                      VariableMemo *memo)
{
    XUScriptEngine &engine = engineOf(context);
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
        return engine.parseLiteral(context, &literal, &argument->value, &argument->type);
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

/* The local variable of one parameter, bound to its argument. */
VariableInfo *bindArgument(XUScriptContext *context, XUString *name, CallArgument *argument,
                           XUStatus *status)
{
    XUScriptEngine &engine = engineOf(context);
    char objectLetter = engine.objectTypeLetter;
    switch (argument->kind) {
    case XUSC_ARGUMENT_VARIABLE: {
        VariableInfo *source = argument->variable;
        if (source->type == objectLetter)
            return engineNewObjectVariable(context, name, &source->classname,
                                           source->value.cValue.objectValue, FALSE, FALSE,
                                           status);
        return engineNewVariable(context, name, source->type, source->value.cValue, FALSE,
                                 status);
    }
    case XUSC_ARGUMENT_VALUE:
        if (argument->type == objectLetter) {
            /* An object constant: the class its cast or its owner names. */
            XUString *className = argument->castClass != nullptr && argument->castClass->len > 0
                                      ? argument->castClass
                                      : argument->memberClass;
            return engineNewObjectVariable(context, name, className, argument->value.objectValue,
                                           FALSE, FALSE, status);
        }
        return engineNewVariable(context, name, argument->type, argument->value, FALSE, status);
    default: {
        XUScriptObject *string = nullptr;
        XUString text = xuscTextView(argument->quoted, argument->quotedUnits);
        *status = engine.stringToObject(context, &text, &string);
        if (*status != XU_OK)
            return nullptr;
        VariableInfo *local = engineNewObjectVariable(context, name, &engine.stringClassName,
                                                      string, FALSE, FALSE, status);
        xuscReleaseTemporary(context, string);
        return local;
    }
    }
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
    EngineContextState *state = engineContextState(context);
    if (state != nullptr && state->spareFrame != nullptr) {
        FunctionFrame *frame = state->spareFrame;
        state->spareFrame = nullptr;
        std::memset(frame, 0, sizeof *frame);
        return frame;
    }
    return static_cast<FunctionFrame *>(xumAlloc(context->pool, sizeof(FunctionFrame), XU_MEM_ZERO));
}

void giveFrame(XUScriptContext *context, FunctionFrame *frame)
{
    EngineContextState *state = engineContextState(context);
    if (state != nullptr && state->spareFrame == nullptr) {
        state->spareFrame = frame;
        return;
    }
    xumRelease(context->pool, frame);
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
    TextBuilder signature;
    VariableInfo *locals = nullptr;
    FunctionDefinition *definition = nullptr;
    XUStatus status = XU_OK;

    for (int32_t i = 0; status == XU_OK && i < count; ++i)
        status = readArgument(context, &arguments[i], &records[i], xuscVariableSlot(prepared, i));

    if (status == XU_OK)
        status = signature.append(u"(", 1);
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

    FunctionCallMemo *memo = status == XU_OK ? functionMemoOf(prepared) : nullptr;
    const uint64_t changes = functionListChanges.load(std::memory_order_acquire);
    if (status == XU_OK && memo != nullptr &&
        memo->holds(functionList, signature, forOutput != FALSE, resultVariable)) {
        definition = memo->definition;
    } else if (status == XU_OK) {
        if (forOutput) {
            definition = findWithResult(context, functionList, name, signature,
                                        engine.objectTypeLetter, &engine.stringClassName,
                                        &status);
        } else if (resultVariable != nullptr) {
            definition = findWithResult(context, functionList, name, signature,
                                        resultVariable->type, &resultVariable->classname,
                                        &status);
            if (status == XU_OK && definition == nullptr &&
                resultVariable->type == engine.objectTypeLetter)
                definition = findWithResult(context, functionList, name, signature,
                                            engine.objectTypeLetter, &engine.objectClassName,
                                            &status);
        } else {
            definition = findWithResult(context, functionList, name, signature,
                                        engine.voidTypeLetter, nullptr, &status);
        }
        if (status == XU_OK && definition != nullptr && memo != nullptr)
            keepDefinition(memo, changes, functionList, signature, forOutput != FALSE,
                           resultVariable, definition);
    }
    if (status == XU_OK) {
        /* Equal signatures mean equal counts; a definition that says
         * otherwise is not called. */
        if (status == XU_OK &&
            (definition == nullptr || definition->parameterCount != count ||
             (count > 0 && definition->parameters == nullptr)))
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
    for (int32_t j = 0; status == XU_OK && j < count; ++j) {
        VariableInfo *local =
            bindArgument(context, definition->parameters[j].name, &records[j], &status);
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
        xuscFreeLocals(context, locals);
        if (frame != nullptr)
            giveFrame(context, frame);
        return status;
    }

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
    xuscFreeLocals(context, frame->locals);
    ScriptStatement *after = frame->callStatement != nullptr ? frame->callStatement->next : nullptr;
    giveFrame(context, frame);
    return after;
}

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
        XUStatus status = engineAssignOperand(context, frame->resultVariable, value, FALSE);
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
    if (EngineContextState *state = engineContextState(context)) {
        if (state->spareFrame != nullptr)
            xumRelease(context->pool, state->spareFrame);
        state->spareFrame = nullptr;
    }
}

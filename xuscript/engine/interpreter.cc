/*
 * interpreter.cc - the statement interpreter: the runStatements loop, the
 * run-time effect of each statement kind (declarations, construction,
 * calls, output, blocks, loops, try blocks and exceptions), the end of a
 * run and the text of a statement for error reports.
 *
 * Blocks are not skipped by searching for their end: a false branch is
 * walked statement by statement with its level's active flag cleared, and
 * only the statements that open and close levels act while inactive. Every
 * closing statement checks that the innermost level is of its own kind and
 * belongs to the running function, so no script can drive the level,
 * loop or try counters outside their arrays.
 */
#include "engine.h"
#include "interp.h"
#include "objects.h"
#include "packages.h"
#include "prepared.h"
#include "textbuild.h"
#include "values.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

XUScriptEngine &engineOf(XUScriptContext *context) { return context->scriptEngine; }

bool isJava(const XUScriptContext *context) { return context->env != nullptr; }

/* What one statement did. */
struct Step {
    XUStatus status = XU_OK;
    XUString *text = nullptr;            /* output of the step */
    bool hasContinuation = false;        /* the statement chose its successor */
    ScriptStatement *continuation = nullptr;
    bool keepTag = false;                /* errorTag stays as it is */
    bool aborted = false;                /* an active "abort" ran */
};

/* The truth of a condition statement's condition. */
XUBoolean condition(XUScriptContext *context, ScriptStatement *statement, XUStatus *status)
{
    return xuscEvaluateCondition(context, &statement->payload.condition,
                                 xuscPrepared(context, statement), status);
}

/* ------------------------------------------------------ level ownership */

/* The first block level, loop frame and try frame that belong to the
 * running function: the caller's levels and frames are out of its reach. */
int32_t levelFloor(XUScriptContext *context)
{
    return context->functionFrames != nullptr ? context->functionFrames->savedBlockLevel : 0;
}

int32_t loopFloor(XUScriptContext *context)
{
    return context->functionFrames != nullptr ? context->functionFrames->savedLoopTop : -1;
}

int32_t tryFloor(XUScriptContext *context)
{
    return context->functionFrames != nullptr ? context->functionFrames->savedTryTop : -1;
}

bool hasLoop(XUScriptContext *context) { return context->loopTop > loopFloor(context); }
bool hasTry(XUScriptContext *context) { return context->tryTop > tryFloor(context); }

/* The innermost level was opened by an "if" of the running function. */
bool atIfLevel(XUScriptContext *context)
{
    int32_t level = context->blockLevel;
    if (level <= levelFloor(context))
        return false;
    if (context->loopTop >= 0 && context->loopFrames[context->loopTop].level == level)
        return false;
    if (context->tryTop >= 0 && context->tryFrames[context->tryTop].level == level)
        return false;
    return true;
}

XUStatus openLevel(XUScriptContext *context)
{
    if (context->blockLevel + 1 >= XUSC_MAX_BLOCK_LEVELS)
        return SCRIPT_IF_TOO_DEEP;
    ++context->blockLevel;
    return XU_OK;
}

void deactivate(XUScriptContext *context, int32_t from)
{
    for (int32_t level = from; level <= context->blockLevel; ++level)
        if (level >= 0 && level < XUSC_MAX_BLOCK_LEVELS)
            context->activeFlags[level] = FALSE;
}

/* An exception: the innermost try block not yet in its catch part takes
 * it; its levels go inactive until its catch statement. */
bool catchException(XUScriptContext *context)
{
    for (int32_t i = context->tryTop; i >= 0; --i) {
        TryFrame &frame = context->tryFrames[i];
        if (frame.inCatch)
            continue;
        deactivate(context, frame.level);
        frame.caught = TRUE;
        return true;
    }
    return false;
}

/* ---------------------------------------------------------- statements */

void pushVariable(XUScriptContext *context, VariableInfo *variable)
{
    if (context->functionFrames == nullptr) {
        engineLinkGlobal(context, variable);
        return;
    }
    variable->next = context->functionFrames->locals;
    context->functionFrames->locals = variable;
}

/* The full name a class name resolved to, kept in a statement's prepared
 * form while no package has gone and the context's packages are those it
 * was found with. */
struct KeptFullName {
    uint64_t generation = 0; /* 0: nothing kept */
    XUScriptPackageNode *packages = nullptr;
    XUChar *fullName = nullptr; /* malloc'd */
    size_t fullUnits = 0;

    KeptFullName() = default;
    KeptFullName(const KeptFullName &) = delete;
    KeptFullName &operator=(const KeptFullName &) = delete;
    ~KeptFullName() { std::free(fullName); }

    bool current(XUScriptContext *context) const
    {
        return generation != 0 && generation == xuscClassGeneration() &&
               packages == context->packages;
    }
    /* Keeps the name, found at that generation; false (nothing kept) when
     * it cannot be copied. */
    bool keep(XUScriptContext *context, uint64_t found, const XUChar *text, size_t units)
    {
        generation = 0;
        auto *copy = static_cast<XUChar *>(std::realloc(fullName, (units + 1) * sizeof(XUChar)));
        if (copy == nullptr)
            return false;
        if (units > 0)
            std::memcpy(copy, text, units * sizeof(XUChar));
        fullName = copy;
        fullUnits = units;
        packages = context->packages;
        generation = found;
        return true;
    }
};

/* What a declaration of an object variable keeps: the full name, and the
 * class that full name resolves to. */
struct DeclarationMemo : KeptFullName {
    XUScriptClass *fullClass = nullptr; /* NULL: not known yet */
};

template <class Memo> void freeMemo(void *memo) { delete static_cast<Memo *>(memo); }

/* The Memo a statement's prepared form keeps, made on first use; NULL when
 * it keeps something else there or none can be made. */
template <class Memo> Memo *memoIn(PreparedStatement *prepared)
{
    if (prepared->call == nullptr) {
        auto *memo = new (std::nothrow) Memo();
        if (memo == nullptr)
            return nullptr;
        prepared->call = memo;
        prepared->freeCall = freeMemo<Memo>;
        return memo;
    }
    return prepared->freeCall == freeMemo<Memo> ? static_cast<Memo *>(prepared->call) : nullptr;
}

/* The memo of a declaration of the native dialect, made on first use; NULL
 * without a prepared form. */
DeclarationMemo *declarationMemo(XUScriptContext *context, ScriptStatement *statement)
{
    if (isJava(context) || context->scriptEngine.resolveClassname != resolveClassname)
        return nullptr;
    PreparedStatement *prepared = xuscPrepared(context, statement);
    return prepared != nullptr ? memoIn<DeclarationMemo>(prepared) : nullptr;
}

/* The record of a new object variable: from the kept full name when it is
 * current, else as engineNewObjectVariable makes it (and kept). */
VariableInfo *newObjectVariable(XUScriptContext *context, DeclarationPayload *d,
                                DeclarationMemo *memo, XUStatus *status)
{
    if (memo != nullptr && memo->current(context)) {
        if (VariableInfo *kept =
                xuscKeptLocal(context, d->name, C_OBJECT, memo->fullName, memo->fullUnits,
                              d->value->len > 0 && d->argumentCount < 0))
            return kept;
        return xuscNewObjectVariableNamed(context, d->name, memo->fullName, memo->fullUnits,
                                          status);
    }
    uint64_t generation = xuscClassGeneration();
    VariableInfo *variable =
        engineNewObjectVariable(context, d->name, d->className, nullptr, FALSE, FALSE, status);
    if (variable == nullptr || memo == nullptr)
        return variable;
    memo->fullClass = nullptr;
    const size_t units = variable->classname.len > 0 ? static_cast<size_t>(variable->classname.len) : 0;
    memo->keep(context, generation, variable->classname.stg, units);
    return variable;
}

XUStatus declare(XUScriptContext *context, ScriptStatement *statement)
{
    DeclarationPayload *d = &statement->payload.declaration;
    XUScriptEngine &engine = engineOf(context);
    if (engineFindScopeVariable(context, d->name) != nullptr)
        return SCRIPT_VARIABLEEXISTS;
    char letter = engine.typeForName(d->className);
    XUStatus status = XU_OK;

    if (letter != 0) {
        cVal value{};
        if (d->value->len > 0) {
            if (d->argumentCount < 0) {
                char literal = 0;
                status = engine.parseLiteral(context, d->value, &value, &literal);
                if (status != XU_OK)
                    return status;
                if (literal != letter)
                    return SCRIPT_PARSE_BADTAG;
            } else {
                status = engine.callMethod(context, d->value, d->arguments, d->argumentCount,
                                           letter, nullptr, &value);
                if (status != XU_OK)
                    return status;
            }
        }
        VariableInfo *variable = xuscKeptLocal(context, d->name, letter, nullptr, 0, false);
        if (variable != nullptr)
            variable->value.cValue = value;
        else
            variable = engineNewVariable(context, d->name, letter, value, FALSE, &status);
        if (variable == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        pushVariable(context, variable);
        return XU_OK;
    }

    DeclarationMemo *memo = declarationMemo(context, statement);
    VariableInfo *variable = newObjectVariable(context, d, memo, &status);
    if (variable == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    if (d->value->len > 0) {
        if (d->argumentCount < 0) {
            /* Text: one quote off each end. */
            XUStrSize start = 0, length = d->value->len;
            if (length > 0 && d->value->stg[0] == u'"') {
                ++start;
                --length;
            }
            if (length > 0 && d->value->stg[start + length - 1] == u'"')
                --length;
            XUString text = xuscView(context, d->value->stg + start, length);
            XUScriptObject *string = nullptr;
            status = xuscDeclaredString(context, variable, &text, &string);
            if (status == XU_OK && !isJava(context)) {
                /* Text makes a String: a variable of another class may not
                 * hold it under its own class name. */
                XUScriptClass *theClass = nullptr;
                if (memo != nullptr && memo->current(context) && memo->fullClass != nullptr) {
                    theClass = memo->fullClass;
                } else if (engine.resolveClassname(nullptr, context, &variable->classname,
                                                   &theClass, nullptr) != XU_OK) {
                    theClass = nullptr;
                } else if (memo != nullptr && memo->current(context)) {
                    memo->fullClass = theClass;
                }
                if (theClass == nullptr ||
                    (theClass != &objectClass && !instanceOf(string, theClass)))
                    status = SCRIPT_TYPE_MISMATCH;
            }
            if (status == XU_OK)
                engineSetVariableObject(context, variable, string, nullptr);
            xuscReleaseTemporary(context, string);
        } else {
            cVal result{};
            status = engine.callMethod(context, d->value, d->arguments, d->argumentCount,
                                       engine.objectTypeLetter, &variable->classname, &result);
            if (status == XU_OK) {
                engineSetVariableObject(context, variable, result.objectValue, nullptr);
                xuscReleaseReturned(context, result.objectValue);
            }
        }
    }
    if (status != XU_OK) {
        engineFreeVariable(context, context->pool, variable);
        return status;
    }
    pushVariable(context, variable);
    return XU_OK;
}

/* What a "new" statement without arguments keeps: where its variable
 * was, and with the full name the class it names and its "()v"
 * constructor row. */
struct ConstructionMemo : KeptFullName {
    VariableMemo target{};
    XUScriptClass *theClass = nullptr;
    XUScriptClass *holder = nullptr;
    XUScriptFunction *row = nullptr;
};

/* The memo of a "new" statement without arguments of the native dialect
 * whose class resolution and calls are the engine's own, made on first use;
 * NULL otherwise. */
ConstructionMemo *constructionMemo(XUScriptContext *context, PreparedStatement *prepared,
                                   const NewPayload *n)
{
    if (prepared == nullptr || n->argumentCount != 0 || isJava(context) ||
        context->scriptEngine.resolveClassname != resolveClassname ||
        (context->scriptEngine.callMethod != callMethod &&
         context->scriptEngine.callMethod != nullptr))
        return nullptr;
    return memoIn<ConstructionMemo>(prepared);
}

/* Resolves the class name and finds the constructor row as the call of
 * engineSetObjectVariable does; the memo keeps them when both are found. */
void keepConstruction(XUScriptContext *context, ConstructionMemo *memo, XUString *className)
{
    memo->generation = 0;
    uint64_t generation = xuscClassGeneration();
    XUScriptClass *theClass = nullptr;
    TextBuilder full;
    if (xuscResolveFullName(context, className, &theClass, full) != XU_OK)
        return;
    /* The call resolves the full name again: its class is the one made. */
    XUString fullView = xuscTextView(full.text(), static_cast<XUStrSize>(full.length()));
    if (resolveClassname(context->env, context, &fullView, &theClass, nullptr) != XU_OK ||
        theClass == nullptr)
        return;
    XUScriptClass *holder = nullptr;
    XUScriptFunction *row = xuscFindRow(theClass, XUScriptConstructorName,
                                        XUScriptConstructorNameLen, u"()v", 3, false, true, &holder);
    if (row == nullptr)
        return;
    memo->theClass = theClass;
    memo->holder = holder;
    memo->row = row;
    memo->keep(context, generation, full.text(), full.length());
}

/* Out of line: the statement loop's hot steps compile better without it. */
[[gnu::noinline]] XUStatus construct(XUScriptContext *context, ScriptStatement *statement)
{
    NewPayload *n = &statement->payload.construction;
    ConstructionMemo *memo = constructionMemo(context, xuscPrepared(context, statement), n);
    VariableInfo *variable = xuscFindVariable(context, memo != nullptr ? &memo->target : nullptr,
                                              n->name);
    if (variable == nullptr)
        return SCRIPT_UNKNOWNVARIABLE;
    if (memo != nullptr && variable->type == C_OBJECT) {
        if (!memo->current(context))
            keepConstruction(context, memo, n->className);
        if (memo->current(context)) {
            XUString qualified =
                xuscTextView(memo->fullName, static_cast<XUStrSize>(memo->fullUnits));
            return xuscConstructInto(context, variable, memo->theClass, memo->holder, memo->row,
                                     &qualified);
        }
    }
    /* Resolution of the class, the constructor call and the reference
     * handling are the variable's; a variable that holds no object is
     * refused there. */
    return engineSetObjectVariable(context, variable, n->className, n->arguments,
                                   n->argumentCount);
}

void call(XUScriptContext *context, ScriptStatement *statement, PreparedStatement *prepared,
          Step &step)
{
    XUScriptEngine &engine = engineOf(context);
    CallPayload *c = &statement->payload.call;
    if (xuscNamesFunction(prepared, c->target, false)) {
        step.status = engineCallFunction(context, context->functionList, c->target,
                                         c->resultName, c->arguments, c->argumentCount,
                                         statement, FALSE, &step.continuation);
        step.hasContinuation = step.status == XU_OK;
        return;
    }

    VariableInfo *result = nullptr;
    char letter = engine.voidTypeLetter;
    XUString *className = nullptr;
    if (c->resultName != nullptr && c->resultName->len > 0) {
        result = engineFindVariable(context, c->resultName);
        if (result == nullptr) {
            step.status = SCRIPT_UNKNOWNVARIABLE;
            return;
        }
        letter = result->type;
        className = &result->classname;
    }
    cVal value{};
    step.status = xuscCall(context, prepared, c->target, c->arguments,
                           c->argumentCount, letter, className, &value);
    if (step.status == SCRIPT_THROW) {
        if (catchException(context))
            step.status = XU_OK;
        step.keepTag = true;
        return;
    }
    if (step.status != XU_OK || result == nullptr)
        return;
    if (letter == engine.objectTypeLetter) {
        engineSetVariableObject(context, result, value.objectValue, nullptr);
        xuscReleaseReturned(context, value.objectValue);
    } else {
        engineSetVariableValue(context, result, value, result->type);
    }
}

void output(XUScriptContext *context, ScriptStatement *statement, PreparedStatement *prepared,
            Step &step)
{
    OperandPayload *o = &statement->payload.operand;
    if (o->argumentCount >= 0 && xuscNamesFunction(prepared, o->operand, true)) {
        step.status = engineCallFunction(context, context->functionList, o->operand, nullptr,
                                         o->arguments, o->argumentCount, statement, TRUE,
                                         &step.continuation);
        step.hasContinuation = step.status == XU_OK;
        return;
    }
    step.text = xuscOutputText(context, o, prepared, &step.status);
    if (step.text == nullptr && step.status == XU_OK)
        step.status = XU_NOMEM;
}

void abortStatement(XUScriptContext *context, ScriptStatement *statement, Step &step)
{
    XUString *text = engineOutputText(context, &statement->payload.operand, &step.status);
    if (text == nullptr) {
        if (step.status == XU_OK)
            step.status = XU_NOMEM;
        return;
    }
    xuscDestroyText(context->errorTag);
    context->errorTag = text;
    step.aborted = true;
    step.keepTag = true;
    step.status = catchException(context) ? XU_OK : SCRIPT_ABORT;
}

XUStatus declarePackageStatement(XUScriptContext *context, XUString *name)
{
    if (!isJava(context))
        return context->declarePackage(context, name);
    XUString *slashed = xuscNewText(context, name->stg, name->len);
    if (slashed == nullptr)
        return XU_NOMEM;
    for (XUStrSize i = 0; i < slashed->len; ++i)
        if (slashed->stg[i] == u'.')
            slashed->stg[i] = u'/';
    XUStatus status = context->declarePackage(context, slashed);
    xuscDestroyText(slashed);
    return status;
}

/* ------------------------------------------------------- block kinds */

void ifStatement(XUScriptContext *context, ScriptStatement *statement, bool active, Step &step)
{
    step.status = openLevel(context);
    if (step.status != XU_OK)
        return;
    int32_t level = context->blockLevel;
    context->activeFlags[level] = FALSE;
    if (!active)
        return;
    XUBoolean c = condition(context, statement, &step.status);
    if (step.status != XU_OK)
        return;
    context->activeFlags[level] = c;
    context->takenFlags[level] = c;
}

void elseifStatement(XUScriptContext *context, ScriptStatement *statement, Step &step)
{
    if (!atIfLevel(context)) {
        step.status = SCRIPT_ELSE_WITHOUT_IF;
        return;
    }
    int32_t level = context->blockLevel;
    if (context->activeFlags[level - 1] && !context->takenFlags[level]) {
        XUBoolean c = condition(context, statement, &step.status);
        if (step.status != XU_OK)
            return;
        context->activeFlags[level] = c;
        if (c)
            context->takenFlags[level] = TRUE;
    } else {
        context->activeFlags[level] = FALSE;
    }
}

void elseStatement(XUScriptContext *context, Step &step)
{
    if (!atIfLevel(context)) {
        step.status = SCRIPT_ELSE_WITHOUT_IF;
        return;
    }
    int32_t level = context->blockLevel;
    if (context->activeFlags[level - 1])
        context->activeFlags[level] = context->takenFlags[level] ? FALSE : TRUE;
}

void endifStatement(XUScriptContext *context, Step &step)
{
    if (!atIfLevel(context)) {
        step.status = SCRIPT_ENDIF_WITHOUT_IF;
        return;
    }
    --context->blockLevel;
}

void openLoop(XUScriptContext *context, ScriptStatement *statement)
{
    ++context->loopTop;
    ++context->blockLevel;
    LoopFrame &frame = context->loopFrames[context->loopTop];
    frame.statement = statement;
    frame.level = context->blockLevel;
    frame.tryTop = context->tryTop;
    frame.breakRequested = FALSE;
    frame.continueRequested = FALSE;
}

void closeLoop(XUScriptContext *context)
{
    --context->loopTop;
    --context->blockLevel;
}

void doStatement(XUScriptContext *context, ScriptStatement *statement, bool active, Step &step)
{
    if (context->loopTop + 1 >= XUSC_MAX_LOOPS) {
        step.status = SCRIPT_DO_TOO_DEEP;
        return;
    }
    if (statement->next == nullptr) {
        step.status = SCRIPT_DO_EMPTY;
        step.keepTag = true;
        return;
    }
    if (context->blockLevel + 1 >= XUSC_MAX_BLOCK_LEVELS) {
        step.status = SCRIPT_IF_TOO_DEEP;
        return;
    }
    openLoop(context, statement);
    context->activeFlags[context->blockLevel] = active ? TRUE : FALSE;
}

void doWhileStatement(XUScriptContext *context, ScriptStatement *statement, bool active,
                      Step &step)
{
    if (context->loopTop + 1 >= XUSC_MAX_LOOPS) {
        step.status = SCRIPT_DO_TOO_DEEP;
        return;
    }
    if (context->blockLevel + 1 >= XUSC_MAX_BLOCK_LEVELS) {
        step.status = SCRIPT_IF_TOO_DEEP;
        return;
    }
    openLoop(context, statement);
    int32_t level = context->blockLevel;
    context->activeFlags[level] = FALSE;
    if (!active)
        return;
    XUBoolean c = condition(context, statement, &step.status);
    if (step.status == XU_OK)
        context->activeFlags[level] = c;
}

void untilStatement(XUScriptContext *context, ScriptStatement *statement, bool active,
                    Step &step)
{
    if (!hasLoop(context)) {
        step.status = SCRIPT_UNTIL_WITHOUT_DO;
        return;
    }
    LoopFrame &frame = context->loopFrames[context->loopTop];
    if (context->blockLevel != frame.level) {
        step.status = SCRIPT_UNTIL_IN_IF;
        return;
    }
    if (frame.continueRequested) {
        frame.continueRequested = FALSE;
        active = true;
    }
    if (active) {
        context->activeFlags[context->blockLevel] = TRUE;
        if (!frame.breakRequested) {
            XUBoolean c = condition(context, statement, &step.status);
            if (step.status != XU_OK)
                return;
            if (!c) {
                step.hasContinuation = true;
                step.continuation = frame.statement->next;
                return;
            }
        }
    }
    closeLoop(context);
}

/* Inlined: it runs once per pass of nearly every loop. */
[[gnu::always_inline]] inline void doneStatement(XUScriptContext *context, bool active,
                                               Step &step)
{
    if (context->blockLevel <= levelFloor(context)) {
        step.status = SCRIPT_PARSE_BADTAG;
        return;
    }
    if (!hasLoop(context)) {
        step.status = SCRIPT_DONE_WITHOUT_DO;
        return;
    }
    LoopFrame &frame = context->loopFrames[context->loopTop];
    if (frame.statement->kind == StmtDo) {
        step.status = SCRIPT_DO_MISMATCH;
        step.keepTag = true;
        return;
    }
    if (context->blockLevel != frame.level) {
        step.status = SCRIPT_UNTIL_IN_IF;
        return;
    }
    if (frame.continueRequested) {
        frame.continueRequested = FALSE;
        active = true;
    }
    if (active && !frame.breakRequested) {
        context->activeFlags[context->blockLevel] = TRUE;
        XUBoolean c = condition(context, frame.statement, &step.status);
        if (step.status != XU_OK) {
            /* The condition is the opening statement's: it is named. */
            XUString *text = engineStatementText(context, context->functionFrames, frame.statement);
            xuscDestroyText(context->errorTag);
            context->errorTag = text;
            step.keepTag = true;
            return;
        }
        if (c) {
            step.hasContinuation = true;
            step.continuation = frame.statement->next;
            return;
        }
    }
    closeLoop(context);
}

void breakStatement(XUScriptContext *context, bool active, bool isContinue, Step &step)
{
    if (!hasLoop(context)) {
        step.status = isContinue ? SCRIPT_CONTINUE_OUTSIDELOOP : SCRIPT_BREAK_NO_LOOP;
        return;
    }
    if (!active)
        return;
    LoopFrame &frame = context->loopFrames[context->loopTop];
    if (isContinue)
        frame.continueRequested = TRUE;
    else
        frame.breakRequested = TRUE;
    deactivate(context, frame.level);
}

void tryStatement(XUScriptContext *context, bool active, Step &step)
{
    if (context->tryTop + 1 >= XUSC_MAX_TRIES) {
        step.status = SCRIPT_TRY_TOO_DEEP;
        return;
    }
    step.status = openLevel(context);
    if (step.status != XU_OK)
        return;
    ++context->tryTop;
    TryFrame &frame = context->tryFrames[context->tryTop];
    frame.level = context->blockLevel;
    frame.caught = FALSE;
    frame.errorVariableName = nullptr;
    frame.declaredErrorVariable = FALSE;
    frame.inCatch = FALSE;
    context->activeFlags[context->blockLevel] = active ? TRUE : FALSE;
}

void catchStatement(XUScriptContext *context, ScriptStatement *statement, Step &step)
{
    XUScriptEngine &engine = engineOf(context);
    if (!hasTry(context) || context->blockLevel != context->tryFrames[context->tryTop].level) {
        step.status = SCRIPT_MALFORMED_CATCH;
        return;
    }
    TryFrame &frame = context->tryFrames[context->tryTop];
    int32_t level = context->blockLevel;
    XUString *name = statement->payload.text;
    frame.inCatch = TRUE;
    xuscDestroyText(frame.errorVariableName);
    frame.errorVariableName = xuscNewText(context, name->stg, name->len);
    if (frame.errorVariableName == nullptr) {
        step.status = XU_NOMEM;
        step.keepTag = true;
        return;
    }
    if (!context->activeFlags[level - 1] || !frame.caught) {
        context->activeFlags[level] = FALSE;
        return;
    }
    context->activeFlags[level] = TRUE;
    VariableInfo *variable = engineFindVariable(context, name);
    if (variable == nullptr) {
        variable = engineNewObjectVariable(context, name, &engine.stringClassName, nullptr, FALSE,
                                           FALSE, &step.status);
        if (variable == nullptr) {
            if (step.status == XU_OK)
                step.status = XU_NOMEM;
            return;
        }
        /* On the context's variables even inside a function. */
        engineLinkGlobal(context, variable);
        frame.declaredErrorVariable = TRUE;
    }
    XUString empty = xuscView(context, nullptr, 0);
    XUString *tag = context->errorTag != nullptr ? context->errorTag : &empty;
    XUScriptObject *string = nullptr;
    step.status = engine.stringToObject(context, tag, &string);
    if (step.status != XU_OK)
        return;
    engineSetVariableObject(context, variable, string, &engine.stringClassName);
    xuscReleaseTemporary(context, string);
}

void endtryStatement(XUScriptContext *context, Step &step)
{
    if (!hasTry(context) || context->blockLevel != context->tryFrames[context->tryTop].level) {
        step.status = SCRIPT_UNMATCHED_ENDTRY;
        return;
    }
    TryFrame &frame = context->tryFrames[context->tryTop];
    if (frame.declaredErrorVariable && frame.errorVariableName != nullptr)
        context->removeVariableNamed(context, frame.errorVariableName);
    xuscDestroyText(frame.errorVariableName);
    frame.errorVariableName = nullptr;
    frame.declaredErrorVariable = FALSE;
    --context->blockLevel;
    --context->tryTop;
}

/* One statement; prepared is its prepared form when it is active and of a
 * kind that reads one (output, call, while). */
void execute(XUScriptContext *context, ScriptStatement *statement, PreparedStatement *prepared,
             bool active, Step &step)
{
    switch (statement->kind) {
    case StmtPackage:
        if (active)
            step.status = declarePackageStatement(context, statement->payload.text);
        break;
    case StmtDeclare:
    case StmtString:
    case StmtInt:
    case StmtUint:
    case StmtDouble:
    case StmtBoolean:
        if (active)
            step.status = declare(context, statement);
        break;
    case StmtNew:
        if (active)
            step.status = construct(context, statement);
        break;
    case StmtOutput:
        if (active)
            output(context, statement, prepared, step);
        break;
    case StmtCall:
    case StmtNone:
        if (active)
            call(context, statement, prepared, step);
        break;
    case StmtWhile:
        if (active) {
            XUBoolean pending = FALSE;
            step.text = xuscRepeatOutput(context, &statement->payload.repeat, prepared,
                                         &pending, &step.status);
            if (step.status == XU_OK && step.text != nullptr)
                context->repeatPending = TRUE;
        }
        break;
    case StmtSet:
        if (active)
            step.status = xuscSetStatement(context, &statement->payload.set, prepared);
        break;
    case StmtIf:
        ifStatement(context, statement, active, step);
        break;
    case StmtElse:
        elseStatement(context, step);
        break;
    case StmtEndif:
        endifStatement(context, step);
        break;
    case StmtElseif:
        elseifStatement(context, statement, step);
        break;
    case StmtDo:
        doStatement(context, statement, active, step);
        break;
    case StmtUntil:
        untilStatement(context, statement, active, step);
        break;
    case StmtDoWhile:
        doWhileStatement(context, statement, active, step);
        break;
    case StmtDone:
        doneStatement(context, active, step);
        break;
    case StmtBreak:
        breakStatement(context, active, false, step);
        break;
    case StmtContinue:
        breakStatement(context, active, true, step);
        break;
    case StmtAbort:
        if (active)
            abortStatement(context, statement, step);
        break;
    case StmtExit:
        if (active) {
            step.status = SCRIPT_EXIT;
            step.keepTag = true;
        }
        break;
    case StmtTry:
        tryStatement(context, active, step);
        break;
    case StmtCatch:
        catchStatement(context, statement, step);
        break;
    case StmtEndtry:
        endtryStatement(context, step);
        break;
    case StmtFunction:
        step.status = engineRegisterFunction(context, statement->payload.definition);
        break;
    case StmtReturn:
        if (active) {
            step.status = engineReturnStatement(context, statement, &step.text,
                                                &step.continuation);
            step.hasContinuation = step.status == XU_OK;
        }
        break;
    default:
        /* Comments, imports (read while parsing), "char" and the statements
         * of the code generator do nothing here. */
        break;
    }
}

void setErrorTag(XUScriptContext *context, XUString *text)
{
    xuscDestroyText(context->errorTag);
    context->errorTag = text;
}

#ifdef XUSC_STATEMENT_BUDGET
/* The statement budget of the fuzz build: the statements left for the runs
 * of one context on this thread. Other builds have no budget at all. */
struct StatementBudget {
    XUScriptContext *context = nullptr;
    uint64_t left = 0;
};
thread_local StatementBudget tBudget;

bool spendBudget(XUScriptContext *context)
{
    if (tBudget.context != context)
        return true;
    if (tBudget.left == 0)
        return false;
    --tBudget.left;
    return true;
}

/* Whether the budget lets n more statements run. */
bool budgetAllows(XUScriptContext *context, uint64_t n)
{
    return tBudget.context != context || tBudget.left >= n;
}
#else
inline bool spendBudget(XUScriptContext *) { return true; }
inline bool budgetAllows(XUScriptContext *, uint64_t) { return true; }
#endif

/* The successor when the list of a body is exhausted: each ended body pops
 * its frame; lastActive tells whether the body's last statement ran active
 * (and did not abort). A failure names the body's last statement, or the
 * call of an empty body. */
XUStatus leaveBodies(XUScriptContext *context, bool lastActive, ScriptStatement **successor)
{
    while (*successor == nullptr && context->functionFrames != nullptr) {
        FunctionFrame *frame = context->functionFrames;
        XUStatus status = engineEndOfBody(context, lastActive ? TRUE : FALSE, successor);
        if (status != XU_OK) {
            ScriptStatement *last = frame->definition != nullptr ? frame->definition->body : nullptr;
            while (last != nullptr && last->next != nullptr)
                last = last->next;
            if (last != nullptr)
                setErrorTag(context, engineStatementText(context, frame, last));
            else
                setErrorTag(context, engineStatementText(context, frame->previous,
                                                         frame->callStatement));
            return status;
        }
        /* The call statement ended the enclosing body, if anything does. */
        int32_t level = context->blockLevel;
        lastActive = level >= 0 && level < XUSC_MAX_BLOCK_LEVELS && context->activeFlags[level];
    }
    return XU_OK;
}

/* The output text of an output statement whose operand is known to be
 * quoted text, or NULL (anything else, or no text could be made: the
 * statement then runs as any other). */
XUString *literalOutput(XUScriptContext *context, ScriptStatement *statement,
                        PreparedStatement *prepared)
{
    if (prepared == nullptr || prepared->outputShape != kShapeQuoted)
        return nullptr;
    /* Between the quotes, as xuscInnerText reads it. */
    const XUString *quoted = statement->payload.operand.operand;
    if (quoted->len < 2)
        return xuscOutputString(context, nullptr, 0);
    return xuscOutputString(context, quoted->stg + 1, static_cast<size_t>(quoted->len - 2));
}

/* A run at its successor; it is finished when nothing follows and no body
 * is left to end. */
void finishRun(XUScriptContext *context, ScriptStatement *successor)
{
    context->currentStatement = successor;
    if (successor == nullptr && context->functionFrames == nullptr)
        context->runFinished = TRUE;
}

/* What an active statement of the native dialect autoreleased goes at once
 * (the list is read first: it is nearly always empty). */
inline void drainReleased(XUScriptContext *context)
{
    if (xuscAutoreleasePending(context->autoreleaseList) && !isJava(context))
        releaseAutoList(context, context->autoreleaseList);
}

/* A failed statement ends the call: errorTag names it unless the step kept
 * the tag (or aborted or threw), and a later call finds the run stopped
 * after it. */
__attribute__((noinline, cold)) XUStatus failStatement(XUScriptContext *context,
                                                       ScriptStatement *statement,
                                                       XUStatus status, bool keepTag,
                                                       ScriptStatement *successor)
{
    if (!keepTag && status != SCRIPT_ABORT && status != SCRIPT_THROW)
        setErrorTag(context, engineStatementText(context, context->functionFrames, statement));
    finishRun(context, successor);
    return status;
}

/* A walk loop's pass from its done to the text its body's first statement
 * writes, in one step: taken only where the done, the loop's condition and
 * that statement would run plainly (xuscWalkPassText), and ending where
 * they would have ended; false with nothing done otherwise. */
bool walkPass(XUScriptContext *context, XUString **text)
{
    int32_t level = context->blockLevel;
    if (!context->activeFlags[level] || context->threadCancel != nullptr ||
        level <= levelFloor(context) || !hasLoop(context) ||
        xuscAutoreleasePending(context->autoreleaseList) || !budgetAllows(context, 2))
        return false;
    LoopFrame &frame = context->loopFrames[context->loopTop];
    ScriptStatement *loop = frame.statement;
    if (frame.level != level || frame.continueRequested || frame.breakRequested)
        return false;
    PreparedStatement *prepared = xuscPrepared(context, loop);
    if (prepared == nullptr)
        return false;
    /* A pass proved at this loop names its first statement; a loop that
     * has none proved is looked at first. */
    ScriptStatement *first = prepared->pass.firstStatement;
    if (first == nullptr) {
        first = loop->next;
        if (loop->kind != StmtDoWhile || first == nullptr || first->kind != StmtOutput)
            return false;
        PreparedStatement *firstPrepared = xuscPrepared(context, first);
        if (firstPrepared == nullptr ||
            !xuscProvePass(context, loop, prepared, first, firstPrepared))
            return false;
    }
    XUString *out = xuscWalkPassText(context, loop, prepared);
    if (out == nullptr)
        return false;
    spendBudget(context);
    spendBudget(context);
    finishRun(context, first->next);
    *text = out;
    return true;
}

/* An active output statement whose text goes back at once, the run left
 * at its successor (at the statement itself while it repeats): how it
 * ended. *handled is false, with nothing done, for a script function's
 * output, which the general step runs. */
[[gnu::always_inline]] inline XUStatus outputAtOnce(XUScriptContext *context,
                                                    ScriptStatement *statement,
                                                    PreparedStatement *prepared,
                                                    XUString **text, bool *handled)
{
    *handled = true;
    XUString *out = literalOutput(context, statement, prepared);
    if (out != nullptr) {
        drainReleased(context);
        finishRun(context, statement->next);
        *text = out;
        return XU_OK;
    }
    OperandPayload *o = &statement->payload.operand;
    if (o->argumentCount >= 0 && xuscNamesFunction(prepared, o->operand, true)) {
        *handled = false;
        return XU_OK;
    }
    XUStatus status = XU_OK;
    out = xuscOutputText(context, o, prepared, &status);
    if (out == nullptr && status == XU_OK)
        status = XU_NOMEM;
    if (status != XU_OK)
        return failStatement(context, statement, status, false, statement->next);
    drainReleased(context);
    if (context->repeatPending)
        context->currentStatement = statement;
    else
        finishRun(context, statement->next);
    *text = out;
    return XU_OK;
}

/* The levels and frames of a begun run are within their tables. */
inline bool levelsInRange(XUScriptContext *context)
{
    return context->blockLevel >= 0 && context->blockLevel < XUSC_MAX_BLOCK_LEVELS &&
           context->loopTop < XUSC_MAX_LOOPS && context->tryTop < XUSC_MAX_TRIES;
}

} // namespace

/* ---------------------------------------------------------------- budget */

#ifdef XUSC_STATEMENT_BUDGET
extern "C" void engineSetStatementBudget(XUScriptContext *context, uint64_t statements)
{
    if (context == nullptr)
        return;
    tBudget.context = statements != 0 ? context : nullptr;
    tBudget.left = statements;
}
#endif

/* ------------------------------------------------------------- the run */

namespace {

XUStatus runStatements(XUScriptContext *context, XUString **text)
{
    if (text != nullptr)
        *text = nullptr;
    if (context == nullptr || text == nullptr)
        return XU_ARGERROR;
    if (context->runFinished)
        return XU_OK;
    if (!levelsInRange(context))
        return XU_ARGERROR; /* no run was begun */

    ScriptStatement *successor = context->currentStatement;
    if (context->repeatPending) {
        ScriptStatement *statement = context->currentStatement;
        if (statement == nullptr || statement->kind != StmtWhile) {
            context->repeatPending = FALSE;
        } else {
            if (context->threadCancel != nullptr && context->runCancelled != nullptr &&
                context->runCancelled(context))
                return SCRIPT_CANCELLED;
            XUBoolean pending = FALSE;
            XUStatus status = XU_OK;
            XUString *out = xuscRepeatOutput(context, &statement->payload.repeat,
                                             xuscPrepared(context, statement), &pending, &status);
            if (status != XU_OK)
                return status;
            if (out != nullptr) {
                *text = out;
                return XU_OK;
            }
            context->repeatPending = FALSE;
            successor = statement->next;
            XUStatus left = leaveBodies(context, true, &successor);
            if (left != XU_OK) {
                finishRun(context, successor);
                return left;
            }
        }
    }

    for (;;) {
        if (successor == nullptr && context->functionFrames != nullptr) {
            /* The body's last statement gave the previous call its text. */
            XUStatus status = leaveBodies(context, true, &successor);
            if (status != XU_OK) {
                finishRun(context, successor);
                return status;
            }
        }
        ScriptStatement *statement = successor;
        context->currentStatement = statement;
        if (statement == nullptr) {
            context->runFinished = TRUE;
            return XU_OK;
        }
        if (!spendBudget(context))
            return SCRIPT_CANCELLED;
        /* A cancelled Thread's run stops between statements, loops included. */
        if (context->threadCancel != nullptr && context->runCancelled != nullptr &&
            context->runCancelled(context))
            return SCRIPT_CANCELLED;
        int32_t level = context->blockLevel;
        bool active = context->activeFlags[level] != FALSE;

        /* The hottest kinds run here and end their step at once, as the
         * general steps below would end it; the others run through
         * execute. */
        PreparedStatement *prepared = nullptr;
        if (active) {
            switch (statement->kind) {
            case StmtOutput: {
                prepared = xuscPrepared(context, statement);
                bool handled = true;
                XUStatus status = outputAtOnce(context, statement, prepared, text, &handled);
                if (handled)
                    return status;
                break; /* a script function's output */
            }
            case StmtSet: {
                XUStatus status = xuscSetStatement(context, &statement->payload.set,
                                                   xuscPrepared(context, statement));
                if (status != XU_OK)
                    return failStatement(context, statement, status, false, statement->next);
                drainReleased(context);
                if (context->repeatPending) {
                    context->currentStatement = statement;
                    return XU_OK;
                }
                /* A body that runs out here is left at the loop's head. */
                successor = statement->next;
                continue;
            }
            case StmtCall:
            case StmtNone:
            case StmtWhile:
                prepared = xuscPrepared(context, statement);
                break;
            default:
                break;
            }
        }

        Step step;
        if (statement->kind == StmtDone)
            doneStatement(context, active, step); /* a loop's end: without a call */
        else
            execute(context, statement, prepared, active, step);

        if (step.status != XU_OK)
            return failStatement(context, statement, step.status, step.keepTag,
                                 step.hasContinuation ? step.continuation : statement->next);
        if (active)
            drainReleased(context);

        if (context->repeatPending) {
            context->currentStatement = statement;
            *text = step.text;
            return XU_OK;
        }

        successor = step.hasContinuation ? step.continuation : statement->next;
        if (step.text != nullptr) {
            /* A body that ends here is ended by the next call. */
            finishRun(context, successor);
            *text = step.text;
            return XU_OK;
        }
        if (successor == nullptr && context->functionFrames != nullptr) {
            /* A body ran out: its own last statement, or a call that left or
             * entered a body with nothing after it. */
            bool lastActive = step.hasContinuation
                                  ? context->activeFlags[context->blockLevel] != FALSE
                                  : active && !step.aborted;
            XUStatus status = leaveBodies(context, lastActive, &successor);
            if (status != XU_OK) {
                finishRun(context, successor);
                return status;
            }
        }
    }
}

} // namespace

namespace {

/* The whole way. The caller writes what it is given next: System output
 * held back so far goes out first. */
[[gnu::noinline]] XUStatus runAndSync(XUScriptContext *context, XUString **text)
{
    XUStatus status = runStatements(context, text);
    xuscSyncOwnOutput();
    return status;
}

/* A run that runStatements would go on with at its current statement. */
inline bool runsOn(XUScriptContext *context)
{
    return !context->runFinished && !context->repeatPending && levelsInRange(context);
}

/* A walk loop's pass from its done, else the whole way. */
[[gnu::noinline]] XUStatus walkStep(XUScriptContext *context, XUString **text)
{
    *text = nullptr;
    if (!runsOn(context) || !walkPass(context, text))
        return runAndSync(context, text);
    xuscSyncOwnOutput();
    return XU_OK;
}

/* An output statement, as runStatements runs it when it is the first of
 * a call (a script function's output goes the whole way). */
[[gnu::noinline]] XUStatus outputStep(XUScriptContext *context, XUString **text,
                                      ScriptStatement *statement)
{
    *text = nullptr;
    if (!runsOn(context) || context->threadCancel != nullptr ||
        !context->activeFlags[context->blockLevel] || !budgetAllows(context, 1))
        return runAndSync(context, text);
    bool handled = true;
    XUStatus status =
        outputAtOnce(context, statement, xuscPrepared(context, statement), text, &handled);
    if (!handled)
        return runAndSync(context, text);
    /* Allowed above: no output spends statements of its own. */
    spendBudget(context);
    xuscSyncOwnOutput();
    return status;
}

} // namespace

/* The steps a call most often starts with go their own short ways,
 * without runStatements and its frame: a walk loop's pass from its done,
 * and an output statement. */
extern "C" XUStatus engineRunStatements(XUScriptContext *context, XUString **text)
{
    ScriptStatement *statement = nullptr;
    if (context != nullptr && text != nullptr &&
        (statement = context->currentStatement) != nullptr) {
        if (statement->kind == StmtDone)
            return walkStep(context, text);
        if (statement->kind == StmtOutput)
            return outputStep(context, text, statement);
    }
    return runAndSync(context, text);
}

/* ----------------------------------------------------------- end of run */

extern "C" void engineEndRun(XUScriptContext *context)
{
    if (context == nullptr)
        return;
    engineReleaseFunctionState(context);
    engineDiscardTryFrames(context, -1);
    context->tryTop = -1;
    context->loopTop = -1;
    context->blockLevel = 0;
    context->repeatPending = FALSE;
#ifdef XUSC_STATEMENT_BUDGET
    if (tBudget.context == context)
        engineSetStatementBudget(context, 0);
#endif
    context->releaseVariables(context, FALSE);
    context->releasePackages(context, FALSE);
}

/* ------------------------------------------------------- statement text */

namespace {

XUStatus append(XUString *out, const XUString *text)
{
    if (text == nullptr || text->len <= 0)
        return XU_OK;
    return out->extHandle->stringConcatText(out, text->stg, text->len, NLScei_XUChar);
}

XUStatus appendText(XUString *out, const XUChar *text)
{
    return out->extHandle->stringConcatText(out, text, -1, NLScei_XUChar);
}

const XUChar *keywordOf(StatementKind kind)
{
    if (kind == StmtNone)
        return u"";
    for (int i = 0; i < XUSC_KEYWORD_ROWS; ++i)
        if (scriptKeywordTable[i].kind == kind && scriptKeywordTable[i].keyword != nullptr)
            return scriptKeywordTable[i].keyword;
    return u"";
}

XUStatus describe(XUString *out, ScriptStatement *s)
{
    XUStatus status = appendText(out, keywordOf(s->kind));
    if (status != XU_OK)
        return status;
    switch (s->kind) {
    case StmtDeclare:
        status = append(out, s->payload.declaration.className);
        if (status == XU_OK)
            status = appendText(out, u" ");
        if (status == XU_OK)
            status = append(out, s->payload.declaration.name);
        return status;
    case StmtString:
    case StmtInt:
    case StmtUint:
    case StmtDouble:
    case StmtBoolean:
        return append(out, s->payload.declaration.name);
    case StmtPackage:
    case StmtCatch:
    case StmtReturn:
        return append(out, s->payload.text);
    case StmtOutput:
    case StmtAbort:
        return append(out, s->payload.operand.operand);
    case StmtWhile:
        return append(out, s->payload.repeat.target);
    case StmtNew:
        status = append(out, s->payload.construction.name);
        if (status == XU_OK)
            status = appendText(out, u" = ");
        if (status == XU_OK)
            status = append(out, s->payload.construction.className);
        return status;
    case StmtCall:
    case StmtNone: {
        CallPayload *c = &s->payload.call;
        if (c->resultName != nullptr && c->resultName->len > 0) {
            status = append(out, c->resultName);
            if (status == XU_OK)
                status = appendText(out, u" = ");
        }
        if (status == XU_OK)
            status = append(out, c->target);
        if (status == XU_OK)
            status = appendText(out, u"( ");
        for (int32_t i = 0; status == XU_OK && c->arguments != nullptr && i < c->argumentCount;
             ++i) {
            if (i > 0)
                status = appendText(out, u",");
            if (status == XU_OK)
                status = append(out, &c->arguments[i]);
        }
        if (status == XU_OK)
            status = appendText(out, u" )");
        return status;
    }
    case StmtSet:
        status = append(out, s->payload.set.target);
        if (status == XU_OK)
            status = appendText(out, u" = ");
        if (status == XU_OK)
            status = append(out, s->payload.set.expression);
        return status;
    case StmtIf:
    case StmtElseif:
    case StmtUntil:
    case StmtDoWhile: {
        ConditionPayload *c = &s->payload.condition;
        status = append(out, c->left);
        if (status == XU_OK)
            status = appendText(out, u" ");
        if (status == XU_OK)
            status = append(out, c->operatorText);
        if (status == XU_OK)
            status = appendText(out, u" ");
        if (status == XU_OK)
            status = append(out, c->right);
        return status;
    }
    case StmtFunction:
        if (s->payload.definition != nullptr)
            return append(out, s->payload.definition->name);
        return XU_OK;
    default:
        return XU_OK;
    }
}

} // namespace

extern "C" XUString *engineStatementText(XUScriptContext *context, FunctionFrame *frame,
                                         ScriptStatement *statement)
{
    if (context == nullptr || statement == nullptr)
        return nullptr;
    XUString *out = xuscNewText(context, nullptr, 0);
    if (out == nullptr)
        return nullptr;
    XUStatus status = XU_OK;
    if (frame != nullptr && frame->definition != nullptr) {
        status = appendText(out, u"In function ");
        if (status == XU_OK)
            status = append(out, frame->definition->name);
        if (status == XU_OK)
            status = appendText(out, u": ");
    }
    if (status == XU_OK)
        status = describe(out, statement);
    if (status != XU_OK) {
        xuscDestroyText(out);
        return nullptr;
    }
    return out;
}

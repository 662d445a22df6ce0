/*
 * prepared.h - what the interpreter works out once for a statement and keeps
 * behind its record: the values of its literal operands, and for a method
 * call the row its last call found.
 *
 * engineNewStatement allocates every record with one pointer after it; that
 * pointer holds the statement's PreparedStatement, made on its first run
 * (malloc'd, so a list may run in any context) for the context that runs
 * it first, and freed with the record.
 * A statement that cannot get one runs as before, working everything out on
 * each pass. Nothing here changes what a statement does: a literal whose
 * parse fails is parsed again (and fails again) on every pass, and a cached
 * row is used only for the class and call signature it was found for.
 *
 * C++ only, for the interpreter's files.
 */
#ifndef XUSC_PREPARED_H
#define XUSC_PREPARED_H

#include "interp.h"
#include "objects.h"
#include "reader.h"

#include "engine.h"
#include "values.h"

#include "../classes/collections/collections.h"
#include "../classes/lang/lang_classes_ext.h"

#include <cstdint>

/* A literal operand: known once a parse succeeded. */
struct PreparedLiteral {
    bool known;
    char letter;
    cVal value;
};

/* Shapes of an operand text, as the statement kinds read them. */
constexpr uint8_t kShapeUnknown = 0;
constexpr uint8_t kShapeQuoted = 1;   /* "text" */
constexpr uint8_t kShapeName = 2;     /* a variable's name: no dot, no number, no quote */
constexpr uint8_t kShapeOther = 3;    /* a number, a member, a call */

/* Operand places of a condition statement. */
constexpr int32_t kLeftLiteral = 0;
constexpr int32_t kRightLiteral = 1;

/* A built-in enumeration row (hasMoreItems, a next* row) that a call
 * without arguments of the statement reaches on its receiver variable,
 * found so by the kept call and asked for the same way since: the
 * enumeration is read in place with only the checks that can change from
 * pass to pass. Set and dropped by dispatch.cc together with the call's
 * memo; generation 0: nothing kept. */
struct PreparedWalk {
    uint64_t generation;
    XUScriptPackageNode *packages;
    const VariableMemo *receiver;      /* in the call's memo */
    XUScriptClass *enumerationClass;
    const XUScriptFunction *row;
    XUScriptFunctionCall method;       /* the row's method when it was kept */
    const XUChar *methodText;
    XUStrSize methodUnits;
    const XUString *askedClass;        /* NULL, or the engine's String class name */
    const XUChar *askedClassText;
    XUStrSize askedClassUnits;
    XUScriptClass *itemClass;          /* an item of exactly this class fits */
    char askedType;
    bool next;                         /* a next* row, else hasMoreItems */
    bool checkItem;                    /* the row answers Object and a class with a
                                        * name is asked for: items are checked */
    uint64_t stamp;                    /* moves on every change of the record */
};

/* What a walk loop's pass (xuscWalkPassText) was proved on: the loop's
 * first statement (a list's links and forms never change), and the loop's
 * walk and that statement's walk with the stamps they had, so that a pass
 * repeats only the checks that can change from pass to pass. */
struct PreparedPass {
    ScriptStatement *firstStatement; /* NULL: nothing proved */
    struct PreparedStatement *first; /* its form */
    uint64_t loopStamp;
    uint64_t firstStamp;
    bool oneReceiver;                /* both name their receiver with the same text */
};

struct PreparedStatement {
    XUScriptContext *owner;       /* the context that made it, the only one that uses it */
    const void *parser;           /* the parseLiteral the literals came from */
    int32_t literalCount;
    void *call;                   /* what a method call keeps (dispatch.cc), or NULL */
    void (*freeCall)(void *call);
    VariableMemo target;          /* the set statement's variable; the output operand's */
    /* What the statement's operand texts are, worked out on first use (the
     * texts never change): 0 not yet known, then a kShape value. */
    uint8_t outputShape;          /* an output statement's operand */
    uint8_t firstShape;           /* a condition's left operand, a set's first term, a
                                   * return's value */
    uint8_t targetShape;          /* a call's or output's target: kShapeName names a
                                   * script function, kShapeOther a method */
    uint8_t firstIsTarget;        /* a set's first term is its target's name: 0 not
                                   * yet known, 1 yes, 2 no */
    PreparedWalk walk;            /* the call's built-in enumeration row, if any */
    PreparedPass pass;            /* a walk loop's pass, proved at its do while */
    /* literalCount PreparedLiteral places, then as many VariableMemo places
     * (one literal or variable per operand), follow in the same block */
    PreparedLiteral *literals() { return reinterpret_cast<PreparedLiteral *>(this + 1); }
    VariableMemo *variables()
    {
        return reinterpret_cast<VariableMemo *>(literals() + literalCount);
    }
};
static_assert(sizeof(PreparedStatement) % alignof(PreparedLiteral) == 0, "literals stay aligned");
static_assert(sizeof(PreparedLiteral) % alignof(VariableMemo) == 0, "variables stay aligned");

/* Whether a call statement's target (no dot) or an output statement's
 * operand with an argument list (no dot, no quote: quoteMatters) names a
 * script function: worked out once for a statement with a prepared form. */
inline bool xuscNamesFunction(PreparedStatement *prepared, const XUString *target,
                              bool quoteMatters)
{
    if (prepared != nullptr && prepared->targetShape != kShapeUnknown)
        return prepared->targetShape == kShapeName;
    bool function = !(quoteMatters && xuscIsQuoted(target)) && xuscLastDot(target) < 0;
    if (prepared != nullptr)
        prepared->targetShape = function ? kShapeName : kShapeOther;
    return function;
}

/* The statement's prepared form, made on first use with room for the
 * operands its kind has; NULL when it cannot be made, or when another
 * context made it (run unprepared: lists may be shared between threads).
 * Literals made by another dialect's parser are forgotten first. */
PreparedStatement *xuscPrepareStatement(XUScriptContext *context, ScriptStatement *statement);

inline PreparedStatement *xuscPrepared(XUScriptContext *context, ScriptStatement *statement)
{
    /* Made before, by this context, with this context's parser: at once. */
    PreparedStatement *prepared = __atomic_load_n(
        reinterpret_cast<PreparedStatement **>(xuscStatementTail(statement)), __ATOMIC_ACQUIRE);
    if (prepared != nullptr && prepared->owner == context &&
        prepared->parser == reinterpret_cast<const void *>(context->scriptEngine.parseLiteral))
        return prepared;
    return xuscPrepareStatement(context, statement);
}

/* Frees the prepared form behind a record made by engineNewStatement. */
void xuscFreePrepared(ScriptStatement *statement);

/* The value of a literal operand text: from the slot when known, else
 * parsed (parseLiteral of the context's engine) and kept in the slot. A
 * NULL slot parses every time. */
XUStatus xuscLiteral(XUScriptContext *context, PreparedLiteral *slot, XUString *text,
                     cVal *value, char *letter);

/* The slot of literal index i of a prepared statement, or NULL: a
 * condition's left and right operands; the operands of a set expression in
 * their order (its operators take none); a call statement's arguments. */
inline PreparedLiteral *xuscLiteralSlot(PreparedStatement *prepared, int32_t i)
{
    return prepared != nullptr && i >= 0 && i < prepared->literalCount ? &prepared->literals()[i]
                                                                      : nullptr;
}

/* The variable place of operand i (as for literals), or NULL. */
inline VariableMemo *xuscVariableSlot(PreparedStatement *prepared, int32_t i)
{
    return prepared != nullptr && i >= 0 && i < prepared->literalCount
               ? &prepared->variables()[i]
               : nullptr;
}

/* The variable place of a statement's single name (set target, output
 * operand, a script function call's result), or NULL. */
inline VariableMemo *xuscTargetSlot(PreparedStatement *prepared)
{
    return prepared != nullptr ? &prepared->target : nullptr;
}

/* callMethod for a statement: the row it finds is kept in the statement's
 * prepared form (NULL: none) and found again without a search while the
 * class and the call signature stay the same. */
XUStatus xuscCallMethodAt(XUScriptContext *context, PreparedStatement *site, XUString *method,
                          XUString *arguments, int count, char resultType, XUString *resultClass,
                          cVal *result);

/* A call without arguments on a variable's object that the statement
 * made before, through the row it kept: true with *status set when it was
 * made so, false with nothing done otherwise. */
bool xuscKeptCall(XUScriptContext *context, PreparedStatement *site, XUString *method,
                  char resultType, XUString *resultClass, cVal *result, XUStatus *status);

/* The same for a call with arguments whose texts, read as before, give
 * the parts of the signature it kept. */
bool xuscKeptArgumentsCall(XUScriptContext *context, PreparedStatement *site, XUString *method,
                           XUString *arguments, int count, char resultType,
                           XUString *resultClass, cVal *result, XUStatus *status);

/* Whether an item a walk's next row gave fits the class asked for, as
 * the full path decides it; the class found is kept in the walk. */
bool xuscWalkItemFits(XUScriptContext *context, PreparedStatement *site, XUString *resultClass,
                      XUScriptObject *item);

/* The enumeration a kept walk reaches now: the classes and packages are
 * those it was kept with, its receiver variable still holds an enumeration
 * of the built-in class and the row is still the built-in one; else NULL.
 * The checks that can change from pass to pass. */
[[gnu::always_inline]] inline XUScriptEnumeration *xuscWalkTarget(XUScriptContext *context,
                                                                const PreparedWalk &w)
{
    if (w.generation != xuscClassGeneration() || w.packages != context->packages)
        return nullptr;
    VariableInfo *variable = xuscKeptVariable(context, w.receiver);
    if (variable == nullptr || variable->type != C_OBJECT)
        return nullptr;
    XUScriptObject *object = variable->value.cValue.objectValue;
    if (object == nullptr || object->classDefinition != w.enumerationClass ||
        w.row->method != w.method)
        return nullptr;
    return reinterpret_cast<XUScriptEnumeration *>(object);
}

/* The enumeration the statement's kept built-in enumeration row would run
 * on now: it is asked for as when it was kept, and xuscWalkTarget finds
 * it; else NULL. */
[[gnu::always_inline]] inline XUScriptEnumeration *
xuscWalkReceiver(XUScriptContext *context, const PreparedStatement *site, const XUString *method,
                 char resultType, const XUString *resultClass)
{
    const PreparedWalk &w = site->walk;
    if (resultType != C_OBJECT)
        resultClass = nullptr;
    if (w.generation == 0 || resultType != w.askedType || resultClass != w.askedClass ||
        method->stg != w.methodText || method->len != w.methodUnits)
        return nullptr;
    /* The engine's class name text is constant while it is the same text. */
    if (resultClass != nullptr &&
        (resultClass->stg != w.askedClassText || resultClass->len != w.askedClassUnits))
        return nullptr;
    return xuscWalkTarget(context, w);
}

/* The statement's kept built-in enumeration row run in place when
 * xuscWalkReceiver finds its enumeration: true with *status set; false
 * with nothing done otherwise. */
[[gnu::always_inline]] inline bool xuscWalkCall(XUScriptContext *context, PreparedStatement *site,
                                               const XUString *method, char resultType,
                                               XUString *resultClass, cVal *result,
                                               XUStatus *status)
{
    XUScriptEnumeration *e = xuscWalkReceiver(context, site, method, resultType, resultClass);
    if (e == nullptr)
        return false;
    const PreparedWalk &w = site->walk;
    if (resultType != C_OBJECT)
        resultClass = nullptr;
    if (!w.next) {
        result->uintValue = 0;
        result->boolValue = collectionsHasMoreOf(e);
        *status = XU_OK;
        return true;
    }
    XUStatus st = collectionsNextOf(e, result);
    /* A row that answers Object: its item must be of the class asked for. */
    if (st == XU_OK && w.checkItem && result->objectValue != nullptr &&
        !(w.itemClass != nullptr && result->objectValue->classDefinition == w.itemClass) &&
        !xuscWalkItemFits(context, site, resultClass, result->objectValue)) {
        result->objectValue = nullptr;
        st = SCRIPT_TYPE_MISMATCH;
    }
    *status = st;
    return true;
}

/* xuscCall once no kept row answered: xuscCallMethodAt when the context's
 * callMethod is the engine's own, else that callMethod. */
XUStatus xuscCallUnkept(XUScriptContext *context, PreparedStatement *site, XUString *method,
                        XUString *arguments, int count, char resultType, XUString *resultClass,
                        cVal *result);

/* The context's callMethod for a statement: a call made before goes
 * through the row it kept (inline: without a call in
 * between), any other through xuscCallUnkept. */
inline XUStatus xuscCall(XUScriptContext *context, PreparedStatement *site, XUString *method,
                         XUString *arguments, int count, char resultType,
                         XUString *resultClass, cVal *result)
{
    XUStatus status = XU_OK;
    if (site != nullptr && context->scriptEngine.callMethod == callMethod &&
        (count == 0 ? xuscKeptCall(context, site, method, resultType, resultClass, result, &status)
                    : xuscKeptArgumentsCall(context, site, method, arguments, count, resultType,
                                            resultClass, result, &status)))
        return status;
    return xuscCallUnkept(context, site, method, arguments, count, resultType, resultClass,
                          result);
}

/* The operand routines of interp.h with the statement's prepared form
 * (NULL: none). */
XUString *xuscOutputText(XUScriptContext *context, OperandPayload *operand,
                         PreparedStatement *prepared, XUStatus *status);
XUString *xuscRepeatOutput(XUScriptContext *context, RepeatPayload *call,
                           PreparedStatement *prepared, XUBoolean *pending, XUStatus *status);
XUBoolean xuscEvaluateCondition(XUScriptContext *context, ConditionPayload *condition,
                                PreparedStatement *prepared, XUStatus *status);

/* xuscWalkItemText once the context is known to be of the native dialect
 * with the engine's own objectToString. */
[[gnu::always_inline]] inline XUString *xuscStringItemText(XUScriptContext *context,
                                                           XUScriptObject *item)
{
    auto *lang =
        reinterpret_cast<XUScriptLanguagePackage *>(context->scriptEngine.defaultPackageDefinition);
    if (lang == nullptr || item->classDefinition == nullptr ||
        item->classDefinition != lang->package.classes[XUSC_CLASS_STRING])
        return nullptr;
    const XUString *text = &reinterpret_cast<XUScriptString *>(item)->string;
    if (text->extHandle == nullptr)
        return nullptr;
    return xuscOutputString(context, text->stg, static_cast<size_t>(text->len > 0 ? text->len : 0));
}

/* The output text of an item a walk gave when it is a String of the
 * language's own class, as objectToString gives it; NULL for anything else
 * (the whole way then decides). The item is the enumeration's: nothing to
 * give back. */
[[gnu::always_inline]] inline XUString *xuscWalkItemText(XUScriptContext *context,
                                                         XUScriptObject *item)
{
    if (item == nullptr || context->env != nullptr ||
        context->scriptEngine.objectToString != objectToString)
        return nullptr;
    return xuscStringItemText(context, item);
}

/* Whether a do while loop and its first statement (loopStatement->next, an
 * output statement: the caller has seen both) ask for their walks as
 * xuscWalkPassText needs, on the same kind of receiver: kept in the loop's
 * form with the walks' stamps; false (and nothing kept) otherwise. */
bool xuscProvePass(XUScriptContext *context, ScriptStatement *loopStatement,
                   PreparedStatement *loop, ScriptStatement *firstStatement,
                   PreparedStatement *first);

/* One pass of a walk loop from its done, once its pass was proved: the
 * loop's condition is its kept built-in hasMoreItems row alone and holds,
 * and the body's first statement writes the next item of the same
 * enumeration through its kept next row, the item a String of the
 * language's own class. The text that statement writes, the enumeration
 * advanced; NULL with nothing done for any other pass (the statements then
 * run one by one). */
[[gnu::always_inline]] inline XUString *xuscWalkPassText(XUScriptContext *context,
                                                         ScriptStatement *loopStatement,
                                                         PreparedStatement *loop)
{
    PreparedStatement *first = loop->pass.first;
    const PreparedWalk &l = loop->walk;
    const PreparedWalk &f = first->walk;
    if ((loop->pass.loopStamp != l.stamp || loop->pass.firstStamp != f.stamp) &&
        !xuscProvePass(context, loopStatement, loop, loop->pass.firstStatement, first))
        return nullptr;

    /* The engine's own routines answer, as both statements need. */
    XUScriptEngine &engine = context->scriptEngine;
    if (context->env != nullptr || engine.callMethod != callMethod ||
        engine.objectToString != objectToString || engine.setTrueValue != setTrueValue ||
        engine.compareValues != compareValues ||
        engine.booleanTypeLetter != C_BOOLEAN || engine.objectTypeLetter != f.askedType ||
        engine.objectTypeLetter == C_BOOLEAN || engine.stringClassName.stg != f.askedClassText ||
        engine.stringClassName.len != f.askedClassUnits)
        return nullptr;

    /* Both walks still reach the built-in enumeration, the same one. The
     * output's classes and packages were proved the loop's; with one
     * receiver text, what the loop's memo finds the output's would. */
    XUScriptEnumeration *e = xuscWalkTarget(context, l);
    if (e == nullptr ||
        (loop->pass.oneReceiver ? f.row->method != f.method : xuscWalkTarget(context, f) != e))
        return nullptr;

    /* There is a next item, and it is written as a String. */
    if (e->position >= e->count || e->items == nullptr)
        return nullptr;
    cVal item{};
    item.uintValue = static_cast<XUScriptUnsigned *>(e->items)[e->position];
    if (item.objectValue == nullptr ||
        (f.checkItem && !(f.itemClass != nullptr && item.objectValue->classDefinition == f.itemClass)))
        return nullptr;
    /* Made before the walk moves on: a text that cannot be made leaves the
     * pass to the statements. */
    XUString *out = xuscStringItemText(context, item.objectValue);
    if (out != nullptr)
        ++e->position;
    return out;
}
XUStatus xuscEvaluateExpression(XUScriptContext *context, XUString *items, int32_t count,
                                PreparedStatement *prepared, cVal *value, char *letter);
XUStatus xuscAssignOperand(XUScriptContext *context, VariableInfo *variable, XUString *operand,
                           XUBoolean convert, PreparedLiteral *literal, VariableMemo *memo);
XUStatus xuscSetStatement(XUScriptContext *context, SetPayload *set, PreparedStatement *prepared);

#endif /* XUSC_PREPARED_H */

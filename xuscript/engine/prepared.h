/*
 * prepared.h - what the interpreter works out once for a statement and keeps
 * behind its record: the values of its literal operands, and for a method
 * call the row its last call found.
 *
 * engineNewStatement allocates every record with one pointer after it; that
 * pointer holds the statement's PreparedStatement, made on its first run
 * (malloc'd, so a list may run in any context) and freed with the record.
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

#include <cstdint>

/* A literal operand: known once a parse succeeded. */
struct PreparedLiteral {
    bool known;
    char letter;
    cVal value;
};

/* Literal slots of a condition statement. */
constexpr int32_t kLeftLiteral = 0;
constexpr int32_t kRightLiteral = 1;

/* The last method a call statement reached: the class it was looked up
 * in, the call signature (argument and result parts, without allocation
 * when short), and the row with the class that holds it. */
struct PreparedCall {
    XUScriptClass *lookupClass;
    XUChar *signature;       /* malloc'd, signatureUnits long; NULL: none yet */
    size_t signatureUnits;
    XUScriptFunction *row;
    XUScriptClass *holder;
    bool objectFallback;     /* the row answers Object for the wanted class */
    XUScriptClass *resultClass; /* the wanted class of an object result, or NULL */
};

struct PreparedStatement {
    const void *parser;           /* the parseLiteral the literals came from */
    int32_t literalCount;
    PreparedCall *call;           /* made when a call statement first finds its row */
    /* literalCount PreparedLiteral places follow in the same block */
    PreparedLiteral *literals() { return reinterpret_cast<PreparedLiteral *>(this + 1); }
};
static_assert(sizeof(PreparedStatement) % alignof(PreparedLiteral) == 0, "literals stay aligned");

/* The statement's prepared form, made on first use with room for the
 * literals its kind has; NULL when it cannot be made (run unprepared).
 * Literals made by another dialect's parser are forgotten first. */
PreparedStatement *xuscPrepared(XUScriptContext *context, ScriptStatement *statement);

/* Frees the prepared form behind a record made by engineNewStatement. */
void xuscFreePrepared(ScriptStatement *statement);

/* The value of a literal operand text: from the slot when known, else
 * parsed (parseLiteral of the context's engine) and kept in the slot. A
 * NULL slot parses every time. */
XUStatus xuscLiteral(XUScriptContext *context, PreparedLiteral *slot, XUString *text,
                     cVal *value, char *letter);

/* The slot of literal index i of a prepared statement, or NULL: a
 * condition's left and right operands; the operands of a set expression in
 * their order (its operators take none). */
inline PreparedLiteral *xuscLiteralSlot(PreparedStatement *prepared, int32_t i)
{
    return prepared != nullptr && i >= 0 && i < prepared->literalCount ? &prepared->literals()[i]
                                                                      : nullptr;
}

/* The operand routines of interp.h with the statement's prepared form
 * (NULL: none). */
XUBoolean xuscEvaluateCondition(XUScriptContext *context, ConditionPayload *condition,
                                PreparedStatement *prepared, XUStatus *status);
XUStatus xuscEvaluateExpression(XUScriptContext *context, XUString *items, int32_t count,
                                PreparedStatement *prepared, cVal *value, char *letter);
XUStatus xuscAssignOperand(XUScriptContext *context, VariableInfo *variable, XUString *operand,
                           XUBoolean convert, PreparedLiteral *literal);
XUStatus xuscSetStatement(XUScriptContext *context, SetPayload *set, PreparedStatement *prepared);

#endif /* XUSC_PREPARED_H */

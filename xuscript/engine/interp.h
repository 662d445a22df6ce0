/*
 * interp.h - the statement interpreter: runs a statement list of the
 * template reader inside one script context, in steps that the host drives.
 *
 * runStatements executes statements until one yields an output text, one
 * fails or the list ends; control flow lives in the context's flat stacks
 * (block levels, loop frames, try frames, function frames) and the
 * interpreter never recurses. Operands (output texts, conditions, set
 * expressions, assignments, return values) are evaluated by operands.cc;
 * script functions (registration, calls, return, end of body) by
 * functions.cc; the statement loop and the block statements by
 * interpreter.cc.
 *
 * Ownership: every output text handed back is a new kernel string of the
 * context's pool that the caller writes and destroys. The statement list
 * stays the caller's; endRun frees only what the run made (registered
 * function nodes, function frames and their locals, the run's variables
 * and packages).
 */
#ifndef XUSC_INTERP_H
#define XUSC_INTERP_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------- context slots */

/* Runs statements from the current one: XU_OK with *text set (output, call
 * again), XU_OK with *text NULL (the run is finished), or the failing
 * statement's status (errorTag names it; the run cannot be resumed).
 * SCRIPT_EXIT for an executed "exit". */
XUStatus engineRunStatements(XUScriptContext *context, XUString **text);

/* Ends a run: frees the registered function nodes and every function frame
 * with its locals, then the non-retained variables and the packages
 * declared since beginRun. The statement list is left alone. */
void engineEndRun(XUScriptContext *context);

/* The statement as source text for error reports, prefixed with
 * "In function NAME: " when a frame is given; a new kernel string, NULL
 * when it cannot be made. */
XUString *engineStatementText(XUScriptContext *context, FunctionFrame *frame,
                              ScriptStatement *statement);

/* --------------------------------------------------------- operands */

/* The text of an output or abort operand: a quoted string's inner text, a
 * method result, a variable's or static member's value as text. NULL with
 * the status on failure. */
XUString *engineOutputText(XUScriptContext *context, OperandPayload *operand,
                           XUStatus *status);

/* One call of a repeat-output ("while") method: the text of the String it
 * returned, with *pending TRUE; NULL with *pending FALSE when it returned
 * NULL or failed (the status tells). */
XUString *engineRepeatOutput(XUScriptContext *context, RepeatPayload *call, XUBoolean *pending,
                             XUStatus *status);

/* The truth of a condition ("if", "elseif", "until", "do while"). */
XUBoolean engineEvaluateCondition(XUScriptContext *context, ConditionPayload *condition,
                                  XUStatus *status);

/* Set expression items (operand, operator, operand ...) from left to right,
 * without precedence. */
XUStatus engineEvaluateExpression(XUScriptContext *context, XUString *items, int32_t count,
                                  cVal *value, char *letter);

/* One operand assigned to a variable: with convert, a numeric literal takes
 * the variable's arithmetic type. */
XUStatus engineAssignOperand(XUScriptContext *context, VariableInfo *variable, XUString *operand,
                             XUBoolean convert);

/* A "set" statement: the variable takes the value of its expression. */
XUStatus engineSetStatement(XUScriptContext *context, SetPayload *set);

/* The output text of a return value in a function called for output. */
XUString *engineReturnOutputText(XUScriptContext *context, XUString *value, XUBoolean hasDot,
                                 XUStatus *status);

/* --------------------------------------------------- script functions */

/* One argument of a script-function call, alive during the call only. */
typedef struct CallArgument {
    XUString *castClass;   /* cast class name; empty without cast */
    int32_t kind;          /* 1 variable, 2 literal or static member, 3 quoted string */
    VariableInfo *variable;
    cVal value;
    char type;
    XUString *memberClass; /* class part of a static member, or NULL */
    const XUChar *quoted;  /* inner text of a quoted string, in the statement's argument */
    XUStrSize quotedUnits;
} CallArgument;

enum {
    XUSC_ARGUMENT_VARIABLE = 1,
    XUSC_ARGUMENT_VALUE = 2,
    XUSC_ARGUMENT_STRING = 3
};

/* A "function" statement: the definition joins the run's functionList
 * (top level only; SCRIPT_FUNCTION_DUPLICATE for a second one of the same
 * name and signature). */
XUStatus engineRegisterFunction(XUScriptContext *context, FunctionDefinition *definition);

/* Calls a script function: builds the call signature from the evaluated
 * arguments and the expected result, finds the function, pushes its frame
 * with the arguments bound to the parameter names, and gives the body's
 * first statement as the continuation. */
XUStatus engineCallFunction(XUScriptContext *context, ScriptFunctionNode *functionList,
                            XUString *name, XUString *resultName, XUString *arguments,
                            int32_t count, ScriptStatement *callStatement, XUBoolean forOutput,
                            ScriptStatement **continuation);

/* Appends one signature type: the letter, and for an object the (cast or
 * given) qualified class name and ";". */
XUStatus engineAppendSignatureType(XUScriptContext *context, XUString *signature, char letter,
                                   XUString *className, CallArgument *argument);

/* A static member argument ("Class.member"): its letter, value and class
 * part (a new string the caller destroys). */
XUStatus engineResolveMemberArgument(XUScriptContext *context, XUString *text, char *letter,
                                     cVal *value, XUString **memberClass);

/* Destroys the argument strings and frees the array. */
void engineFreeCallArguments(XUScriptContext *context, CallArgument *arguments, int32_t count);

/* Pops the innermost frame (restoring the caller's loop, block and try
 * state and freeing the locals) and gives the statement after its call
 * statement. */
ScriptStatement *enginePopFunctionFrame(XUScriptContext *context);

/* An active "return": an output text for a function called for output
 * (*text), the value into the result variable otherwise; pops the frame
 * and gives the statement after the call as the continuation. */
XUStatus engineReturnStatement(XUScriptContext *context, ScriptStatement *statement,
                               XUString **text, ScriptStatement **continuation);

/* The end of a body while a frame is open: checks the frame's state
 * (lastActive: the body's last statement ran active and did not abort) and
 * pops it; the continuation is the statement after the call. */
XUStatus engineEndOfBody(XUScriptContext *context, XUBoolean lastActive,
                         ScriptStatement **continuation);

/* Frees the run's function nodes and pops every frame (end of run). */
void engineReleaseFunctionState(XUScriptContext *context);

/* Destroys the catch names of the try frames above top (frames a popped
 * function frame or the end of a run leaves behind). */
void engineDiscardTryFrames(XUScriptContext *context, int32_t top);


#ifdef XUSC_STATEMENT_BUDGET
/* Fuzz builds only: the runs of the context on this thread get a budget of
 * statements (0: none); a run that spends it fails with SCRIPT_CANCELLED,
 * so the fuzz target's endless loops end. The budget is kept by the engine,
 * never in the context record. */
void engineSetStatementBudget(XUScriptContext *context, uint64_t statements);
#endif

#ifdef __cplusplus
}

/* ---------------------------------------- helpers shared by the files here */

/* A static kernel string over text of the caller (no copy, nothing to
 * destroy). */
XUString xuscView(XUScriptContext *context, const XUChar *text, XUStrSize length);
/* A new kernel string of the context's pool holding a copy; NULL when it
 * cannot be made. */
XUString *xuscNewText(XUScriptContext *context, const XUChar *text, XUStrSize length);
/* Destroys a kernel string made by the string extension; NULL is ignored. */
void xuscDestroyText(XUString *string);
/* Index of the last "." of a string, -1 when none. */
int64_t xuscLastDot(const XUString *string);
/* The string begins with a double quote. */
bool xuscIsQuoted(const XUString *string);
/* The inner text of a quoted string (without its first and last unit), as a
 * view to read (xuscTextView). */
XUString xuscInnerText(XUScriptContext *context, const XUString *quoted);
/* Gives back a temporary object the interpreter made (a String of a quoted
 * operand): releaseObject in the native dialect, the local-reference
 * release in the Java dialect. */
void xuscReleaseTemporary(XUScriptContext *context, XUScriptObject *object);
/* Gives back a reference a method call returned that the interpreter
 * converted: nothing in the native dialect (the method autoreleased it),
 * the global-reference release in the Java dialect. */
void xuscReleaseReturned(XUScriptContext *context, XUScriptObject *object);
/* A record of the body's own variables that the innermost function's
 * last call declared at this place, for a declaration of that name and
 * type (letter; an object's full class name): its value cleared, not yet
 * linked. NULL when there is none or it does not fit (a new record is
 * made then). For a declaration with text, the record may still hold the
 * String it kept, for xuscDeclaredString. */
VariableInfo *xuscKeptLocal(XUScriptContext *context, XUString *name, char letter,
                            const XUChar *fullName, size_t units, bool text);
/* The String of a declaration's text, as stringToObject makes it: the
 * String the declared record kept (taken out of it) when it has one. */
XUStatus xuscDeclaredString(XUScriptContext *context, VariableInfo *variable, XUString *text,
                            XUScriptObject **string);
/* The member's value of a "Class.member" text. */
XUStatus xuscResolveMember(XUScriptContext *context, const XUString *text, char *letter,
                           cVal *value);

#endif

#endif /* XUSC_INTERP_H */

/*
 * reader.h - the template reader: statement records and their tables, the
 * reader that cuts template text into a statement list, and the parse
 * routines that fill each record from its statement's argument text.
 *
 * Template text is literal output with statements between "<%" and "%>";
 * "%;" separates statements of one code block. Each statement is classified
 * by its leading keyword (scriptKeywordTable, whose row order decides ties)
 * and gets one record of its kind; the kind's parse routine cuts names,
 * quoted strings, operators and argument lists out of the text without
 * evaluating anything.
 *
 * Ownership: every record, string, argument array and function definition
 * of a list comes from the context's pool and belongs to the caller of
 * engineParseTemplate, who frees the list once with engineFreeStatements
 * (the context's freeStatements slot) after the last run that uses it.
 * Function bodies hang from their definition, not from the main list.
 */
#ifndef XUSC_READER_H
#define XUSC_READER_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deepest nesting of "import " statements: 32 files may import one another
 * in a chain; the import that would read a 33rd level (a file that imports
 * itself, directly or not) fails with SCRIPT_IMPORT_NOTREAD. */
#define XUSC_MAX_IMPORT_DEPTH 32

/* ------------------------------------------------------- records, tables */

/* The keyword row of a stripped statement text: the first row whose first
 * `length` units begin the text, or whose first length-1 units are the whole
 * text; the StmtNone row (length 0) when none matches. Never NULL. */
const ScriptKeyword *engineFindStatementKind(const XUChar *text, XUStrSize length);

/* The comparison row whose text equals the operator text, or NULL. */
const ScriptCompareEntry *engineFindCompareOperator(const XUChar *text, XUStrSize length);

/* A new zero-filled record of the kind from the context's pool, its strings
 * made empty and its parse routine and target chosen. "global" makes a
 * StmtDeclare record. XU_NOMEM (nothing left over) when an allocation
 * fails; SCRIPT_PARSE_UNKNOWNTAG for StmtImport, StmtEndfunction,
 * StmtPrototype and the kinds StmtDefinePackage to StmtStatic, which have no
 * record. */
XUStatus engineNewStatement(XUScriptContext *context, StatementKind kind,
                            ScriptStatement **statement);

/* The pointer after a record made by engineNewStatement: it belongs to the
 * interpreter, which keeps the statement's prepared form there (NULL until
 * its first run). Records come only from engineNewStatement. */
void **engineStatementTail(ScriptStatement *statement);

/* Frees one record and everything it owns (a function's definition and its
 * body included); NULL is ignored. Answers the pool's status. */
XUStatus engineFreeStatement(XUScriptContext *context, ScriptStatement *statement);

/* Frees the statement and every one after it in its list (the context's
 * freeStatements slot). */
void engineFreeStatements(XUScriptContext *context, ScriptStatement *first);

/* Frees a function definition, its strings, parameters and body statements,
 * and the record itself. NULL is ignored. */
void engineReleaseFunction(XUScriptContext *context, FunctionDefinition *definition);

/* Destroys count strings of a contiguous array and frees the array to the
 * pool (count <= 0 or a NULL array: nothing). */
void engineFreeStrings(XUPoolh pool, XUString *strings, int32_t count);

/* Binds a list to a run (the context's beginRun slot): the interpreter's
 * run state starts over at the list's first statement and the package list
 * is marked. Always XU_OK; the list stays the caller's. */
XUStatus engineBeginRun(XUScriptContext *context, ScriptStatement *list);

/* ----------------------------------------------------------------- reader */

/* The context's parseTemplate slot: the statement list of the source, in
 * source order (NULL for a source without statements). On failure *list is
 * NULL, nothing read is left, and the context's errorTag names the failing
 * statement where one is known (an imported file's failure is prefixed with
 * the import's path and ": "). */
XUStatus engineParseTemplate(XUScriptContext *context, XUString *source,
                             ScriptStatement **list);

/* The text of an imported file as a new String (not autoreleased): the
 * context's file manager (or the default manager of its file manager class)
 * opens the path and reads it as UTF-8. SCRIPT_IMPORT_NOTFOUND when the file
 * is missing or does not open, SCRIPT_IMPORT_NOTREAD when it cannot be
 * read; the objects of the calls go with a list of their own. */
XUStatus engineReadImportedText(XUScriptContext *context, const XUChar *path, XUStrSize length,
                                XUScriptObject **source);

/* ---------------------------------------------------------- parse routines */

/* Every routine is a ScriptParseFunction: (parse target, pool, first unit,
 * last unit), both units included; first > last is an empty text. The
 * string extension is reached through the target's own strings. */
XUStatus engineParsePackageName(void *target, XUPoolh pool, const XUChar *first,
                                const XUChar *last);
XUStatus engineParseCatchName(void *target, XUPoolh pool, const XUChar *first,
                              const XUChar *last);
XUStatus engineParseReturnValue(void *target, XUPoolh pool, const XUChar *first,
                                const XUChar *last);
XUStatus engineParseDeclare(void *target, XUPoolh pool, const XUChar *first,
                            const XUChar *last);
XUStatus engineParseAssignment(void *target, XUPoolh pool, const XUChar *first,
                               const XUChar *last);
XUStatus engineParseNew(void *target, XUPoolh pool, const XUChar *first, const XUChar *last);
XUStatus engineParseOperand(void *target, XUPoolh pool, const XUChar *first,
                            const XUChar *last);
XUStatus engineParseCall(void *target, XUPoolh pool, const XUChar *first, const XUChar *last);
XUStatus engineParseRepeat(void *target, XUPoolh pool, const XUChar *first,
                           const XUChar *last);
XUStatus engineParseSet(void *target, XUPoolh pool, const XUChar *first, const XUChar *last);
XUStatus engineParseCondition(void *target, XUPoolh pool, const XUChar *first,
                              const XUChar *last);
XUStatus engineParseNoArguments(void *target, XUPoolh pool, const XUChar *first,
                                const XUChar *last);

/* Resolves the escapes of a quoted string in place: the first and last unit
 * are the quotes and stay; between them a backslash is removed and the unit
 * after it kept, n/N becoming a line feed and t/T a tab. A string of at most
 * 3 units is left alone. SCRIPT_BADSTRING for a backslash directly before
 * the closing quote. */
XUStatus engineUnescapeString(XUString *string);

/* An argument list from its "(" (open) to its ")" (last): *array gets a
 * string array of the pool (NULL when there are no arguments) and *count the
 * number of arguments. Quoted arguments keep their quotes and are
 * unescaped; parentheses inside an argument are not matched.
 * SCRIPT_PARSE_BADARGUMENTS for a list without its parentheses, an
 * unterminated quote or a copy that fails; the array is then NULL and the
 * count 0. */
XUStatus engineParseArguments(XUPoolh pool, XUStringHandle xustring, const XUChar *open,
                              const XUChar *last, XUString **array, int32_t *count);

/* The code generator's class lookup for function headers: the qualified
 * name (not copied, not owned by the caller) of a class of the packages
 * being compiled, or NULL. */
typedef struct EngineClassLookup {
    void *state;
    XUString *(*findClass)(void *state, XUString *name);
} EngineClassLookup;

/* A "function" header (return type, name, typed parameters) to a new
 * definition of the context's pool with its signature. Class names are
 * asked of the lookup first when one is given, else resolved among the
 * context's declared packages. *definition is NULL on failure. */
XUStatus engineParseFunctionDeclaration(XUScriptContext *context,
                                        const EngineClassLookup *lookup,
                                        FunctionDefinition **definition, const XUChar *first,
                                        const XUChar *last);

#ifdef __cplusplus
}

/* The block engineNewStatement allocates: the record, then the pointer
 * engineStatementTail gives. */
struct StatementBlock {
    ScriptStatement statement;
    void *prepared;
};

/* engineStatementTail without a call, for the interpreter's hot paths. */
inline void **xuscStatementTail(ScriptStatement *statement)
{
    return &reinterpret_cast<StatementBlock *>(statement)->prepared;
}
#endif

#endif /* XUSC_READER_H */

/*
 * values.h - typed values of the native dialect and the engine operations
 * over them: type names, literals, the text of values and objects,
 * comparisons, object equality and arithmetic.
 *
 * Values are cVal cells with a type letter beside them ('b', 'c', 'i', 'u',
 * 'd', 'l', 'v'). These are the native engine table's operations from
 * typeForName to stringValue; engine start stores them in the table and
 * everyone else calls them through a context's copy of it.
 *
 * Ownership: objects handed out are new (String objects from
 * stringToObject, one reference for the caller) or come from the method that
 * made them (valueToString: the Number or Boolean toString row's result,
 * autoreleased by it); kernel strings handed out are new strings of the
 * context's pool that the caller destroys.
 */
#ifndef XUSC_VALUES_H
#define XUSC_VALUES_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Letter of a type name of declarations and casts ("int", "boolean", ...),
 * or 0 for any other text. */
char typeForName(XUString *typeName);

/* A new String object (one reference) with the string's text. */
XUStatus stringToObject(XUScriptContext *context, XUString *text, XUScriptObject **object);

/* *cell = object; no reference is taken. */
void storeObjectReference(XUScriptObject **cell, XUScriptObject *object);

/* The text of an object as a new kernel string of the context's pool: empty
 * for NULL, a String's own text, else the object's "toString". NULL with the
 * status on failure. */
XUString *objectToString(XUScriptContext *context, XUScriptObject *object, XUStatus *status);

/* A literal ("true", "false", 12, -3L, 10U, 0x1F, 2.5, 2.5F, 7D) to its value
 * and letter, read with the context's locale. SCRIPT_BADVALUE for text that
 * is no literal; the cells are unchanged then. */
XUStatus parseLiteral(XUScriptContext *context, XUString *text, cVal *value, char *letter);

/* A String object of an 'i', 'u', 'd' or 'b' value through the static
 * "toString" of Number or Boolean; XU_ARGERROR for other letters. */
XUScriptObject *valueToString(XUScriptContext *context, char letter, cVal value,
                              XUStatus *status);

/* a minus b for values of comparable letters (truth values: 0 or -1). */
XUStatus compareValues(char letterA, cVal a, char letterB, cVal b, double *difference);

/* NULL equals only NULL; otherwise a's "equals" with b. */
XUStatus objectsEqual(XUScriptContext *context, XUScriptObject *a, XUScriptObject *b,
                      XUBoolean *equal);

/* FALSE for 'c', 'l' and 'v'. */
XUBoolean isArithmeticType(char letter);

/* a op b for the one-unit operators "+", "-", "*", "/", "%". */
XUStatus applyOperator(XUScriptContext *context, cVal a, char letterA, cVal b, char letterB,
                       XUString *op, cVal *result, char *resultLetter);

/* The short class name of an object: copied into *text when it is set,
 * else a new string of the context's pool stored there. */
XUStatus stringValue(XUScriptContext *context, XUScriptObject **object, XUString **text);

#ifdef __cplusplus
}

/* A kernel string for runStatements to hand back with a copy of the text:
 * an ordinary string to its holder, made without the pool for short texts
 * (output_texts.cc). NULL when it cannot be made. */
XUString *xuscOutputString(XUScriptContext *context, const XUChar *text, size_t units);

/* The output text of a signed ('i') or unsigned ('u') integer: its decimal
 * digits, after a "-" when it is negative, as the Number class writes it. */
XUString *xuscOutputInteger(XUScriptContext *context, char letter, cVal value);
/* Those units (at most 21) written to end at end: the first one. */
XUChar *xuscIntegerUnits(char letter, cVal value, XUChar *end);

/* objectToString for an output text: the same text, as xuscOutputString
 * makes it. */
XUString *xuscObjectOutputText(XUScriptContext *context, XUScriptObject *object,
                               XUStatus *status);
#endif

#endif /* XUSC_VALUES_H */

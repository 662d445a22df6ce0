/*
 * scstring.h - the String class of xuscript.lang: its class record, its
 * constructors and static constants, and the runtime functions through
 * which the engine, the classes, generated modules and package modules
 * make String objects.
 *
 * A String object (XUScriptString) is the object header and one embedded
 * kernel string of XUChar text bound to the object's pool. The instance
 * rows (string_methods.cc) and the encoding names (encnames.c) are held
 * apart; this file's code builds the record around them.
 *
 * Ownership: the runtime functions hand out new Strings with one reference,
 * on no autorelease list; stringObjectCopy hands out a kernel string the
 * caller destroys.
 */
#ifndef XUSC_SCSTRING_H
#define XUSC_SCSTRING_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Static constants: "newline", one per encoding name, then "U_SYSTEM_CE",
 * "NLScei_Compiler" and "NLScei_XUChar". */
#define XUSC_STRING_CONSTANT_NEWLINE 0

/* ------------------------------------------------------ class set-up */

/* The String class record and its constant table, from the pool; NULL when
 * either cannot be made. */
XUScriptClass *stringClassCreate(XUPoolh pool);
/* Frees the constant table, then the record. */
void stringClassRelease(XUPoolh pool, XUScriptClass *theClass);
/* Makes the "newline" constant (a String of one LF, on the context's
 * autorelease list, which keeps it). */
XUStatus stringInitStatics(XUScriptContext *context, XUScriptClass *theClass);
/* Stores stringAddEntities, stringTrimWhitespace and the Collator class's
 * collatorNew in the language package's runtime slots. */
void stringSetPackageHooks(XUScriptLanguagePackage *package);

/* ------------------------------------------------ runtime functions */

/* New Strings of the language package's String class, one reference, not
 * autoreleased; NULL with the status on failure. */
XUScriptObject *stringFromText(XUScriptContext *context, const XUChar *text, XUStrSize length,
                               XUStatus *status);
XUScriptObject *createString(XUScriptContext *context, XUString *string, XUStatus *status);
/* An empty String with room for capacity units. */
XUScriptObject *stringWithLength(XUScriptContext *context, XUScriptUnsigned capacity,
                                 XUStatus *status);
XUScriptObject *stringFromUTF8(XUScriptContext *context, const char *bytes, XUStrSize length,
                               XUStatus *status);

/* A copy of a String's text in the pool; NULL on failure. */
XUString *stringObjectCopy(XUScriptObject *string, XUPoolh pool);

/* Raises a script exception: errorTag becomes the name (a new string of the
 * context's pool) and the answer is SCRIPT_THROW, or XU_NOMEM when the name
 * cannot be stored. */
XUStatus scriptThrow(XUScriptContext *context, const XUChar *name);

/* ---------------------------------------------- rows kept apart */

/* Instance rows, in class-record order (the destructor first), and the
 * class rows that follow the five constructors (string_methods.cc). */
extern XUScriptFunction *const stringMethodRows;
extern const int32_t stringMethodRowCount;
extern const XUScriptFunction *const stringClassMethodRows;
extern const int32_t stringClassMethodRowCount;

/* The destructor row's body: gives the embedded record's text back. */
XUStatus stringDestructor(XUScriptContext *context, XUScriptObject *string, cVal *args,
                          int numargs, cVal *returnValue);

/* Bodies of the instance methods addEntities "()v" and trimWhitespace "()v"
 * that the language package hands out as runtime slots. */
XUStatus stringAddEntities(XUScriptContext *context, XUScriptObject *string, cVal *args,
                           int numargs, cVal *returnValue);
XUStatus stringTrimWhitespace(XUScriptContext *context, XUScriptObject *string, cVal *args,
                              int numargs, cVal *returnValue);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_SCSTRING_H */

/*
 * objects.h - the engine's object model, method dispatch and variables.
 *
 * Objects: creation with constructors, destruction with the destructor
 * chain up to Object, reference counts (locked atomic adds) and the
 * autorelease lists of a context. Dispatch: class name resolution among a
 * context's declared packages, method rows along the class chain, the
 * calls that find and invoke them, and static constants. Variables: the
 * VariableInfo records of a context's global list and of function frames.
 * Also the static class records of Object, Class and AutoreleaseList.
 *
 * Ownership: new objects carry one reference; accessors hand out what they
 * hold without taking one. Variables own one reference to their object.
 * Every routine here is engine-internal; classes and modules reach the
 * object operations through the language package's runtime slots and the
 * dispatch operations through the engine table.
 */
#ifndef XUSC_OBJECTS_H
#define XUSC_OBJECTS_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------ class instance layouts */

/* A Class object: wraps a class record it does not own. */
typedef struct XUScriptClassClass {
    XUScriptObject object;
    XUScriptClass *theClass;
} XUScriptClassClass;

/* An AutoreleaseList: the head of its objects, chained through their
 * autoreleaseNext. The lists of one context form a stack through their own
 * autoreleaseNext; the context's autoreleaseList is the newest. */
typedef struct XUScriptAutoreleaseList {
    XUScriptObject object;
    XUScriptObject *head;
    XUScriptObject *tail;    /* the last object: on the list though its link is NULL */
} XUScriptAutoreleaseList;

/* Static class records of xuscript.lang (language class indices 0, 23, 16). */
extern XUScriptClass objectClass;
extern XUScriptClass classClass;
extern XUScriptClass autoreleaseListClass;

#ifdef __cplusplus
/* The list holds objects to release: the interpreter drains it after each
 * statement, and most statements leave it empty. */
inline bool xuscAutoreleasePending(XUScriptObject *list)
{
    return list != nullptr && list->classDefinition == &autoreleaseListClass &&
           reinterpret_cast<XUScriptAutoreleaseList *>(list)->head != nullptr;
}
#endif

/* ------------------------------------------------------- object life */

/* Zero-filled instance of the class's instanceSize from the context's pool,
 * count 1, alive; no constructor runs. NULL and XU_NOMEM on failure. */
XUScriptObject *allocObject(XUScriptContext *context, XUScriptClass *theClass,
                            XUStatus *status);
/* Allocates and runs the first "{create}" row with the signature found on
 * the class or a superclass; "()v" without such a row gives a zeroed
 * instance. Unknown constructor: the half-made object is destroyed (its
 * destructors run), NULL and SCRIPT_UNKNOWN_CONSTRUCTOR. */
XUScriptObject *newObject(XUScriptContext *context, XUScriptClass *theClass, cVal *params,
                          int numParams, const XUChar *signature, XUBoolean autorelease,
                          XUStatus *status);
/* The same with a row already found (NULL: no constructor runs). */
XUScriptObject *newObjectWithConstructor(XUScriptContext *context, XUScriptClass *theClass,
                                         XUScriptFunction *constructor, cVal *params,
                                         int numParams, XUBoolean autorelease,
                                         XUStatus *status);
/* Runs a superclass constructor from inside a constructor. */
XUStatus constructSuperclass(XUScriptContext *context, XUScriptObject *object,
                             const XUChar *signature, cVal *params, int numParams);
/* First "{create}" row with the signature on the class or a superclass
 * (Object is not searched); NULL when none. */
XUScriptFunction *getConstructor(XUScriptClass *theClass, const XUChar *signature);
/* One reference more; NULL is ignored. */
void retainObject(XUScriptObject *object);
/* One reference less; at 0 the destructors run from the object's class up
 * to Object (once), its members are released and its memory freed. NULL is
 * ignored. */
void releaseObject(XUScriptContext *context, XUScriptObject *object);
/* Frees at once, no destructors. */
void freeObject(XUScriptContext *context, XUScriptObject *object);
/* Defers one release to the drain of the context's current list; nothing for
 * an AutoreleaseList or an object already on a list. */
void autorelObject(XUScriptContext *context, XUScriptObject *object);
/* TRUE when the class is the object's class or above it; FALSE for NULL. */
XUBoolean instanceOf(XUScriptObject *object, XUScriptClass *theClass);
/* Public member variable of the object by name; none exist in this system. */
VariableInfo *findObjectMember(XUScriptObject *object, XUString *name);
int classMemberCount(XUScriptClass *theClass, int flags);

/* Runs the first "{destroy}" row of the class and of each class above it,
 * Object's last and once. */
void engineDestroySuperclasses(XUScriptContext *context, XUScriptObject *object,
                               XUScriptClass *theClass);
/* Releases count member variables (their objects and strings) and frees the
 * array to pool. */
void engineReleaseMembers(XUScriptContext *context, XUPoolh pool, VariableInfo *members,
                          int count);

/* A new AutoreleaseList, made current; not autoreleased. */
XUScriptObject *newAutorelease(XUScriptContext *context, XUStatus *status);
/* Releases every object on the list once; the list stays current. */
void releaseAutoList(XUScriptContext *context, XUScriptObject *list);

/* ------------------------------------------------------------ dispatch */

XUScriptFunction *findMethod(XUScriptObject *object, XUScriptClass *theClass, XUString *name,
                             XUString *signature);
XUScriptFunction *findInstanceMethod(XUScriptClass *theClass, XUString *name,
                                     XUString *signature);
XUStatus invokeMethod(XUScriptFunction *method, XUScriptContext *context,
                      XUScriptObject *theObject, cVal *args, int numargs, cVal *returnValue);
XUStatus invokeStaticMethod(XUScriptFunction *method, XUScriptContext *context,
                            XUScriptClass *theClass, cVal *args, int numargs,
                            cVal *returnValue);
XUStatus findAndCall(XUScriptContext *context, const XUChar *method, const XUChar *signature,
                     const XUChar *className, XUScriptObject *object, cVal *args, int numargs,
                     cVal *returnValue);
XUStatus callSuperclass(XUScriptContext *context, const XUChar *method,
                        const XUChar *signature, XUScriptObject *object, cVal *args,
                        int numargs, cVal *returnValue);
/* The interpreter's call from argument texts (see the engine table). */
XUStatus callMethod(XUScriptContext *context, XUString *method, XUString *arguments, int count,
                    char resultType, XUString *resultClass, cVal *result);
/* Short or qualified class name among the context's declared packages.
 * fullName: NULL, or *fullName NULL for a new string in the name's pool, or
 * a string to overwrite. */
XUStatus resolveClassname(void *env, XUScriptContext *context, XUString *name,
                          XUScriptClass **theClass, XUString **fullName);
XUStatus resolveStaticMember(XUScriptContext *context, XUString *classname,
                             XUString *membername, char *type, XUScriptValue *result);
XUScriptClassMember *getStaticMember(XUScriptClass *theClass, XUString *name);

/* ----------------------------------------------------------- variables */

/* Lookups by name: function locals first, then the globals; the current
 * scope only; the globals only. */
VariableInfo *engineFindVariable(XUScriptContext *context, XUString *name);
VariableInfo *engineFindScopeVariable(XUScriptContext *context, XUString *name);
VariableInfo *engineFindGlobal(XUScriptContext *context, XUString *name);
/* A new intrinsic variable, linked nowhere; 'l' and 'L' give XU_ARGERROR. */
VariableInfo *engineNewVariable(XUScriptContext *context, XUString *name, char type,
                                cVal value, XUBoolean retain, XUStatus *status);
/* A new object variable, linked nowhere; the object (or NULL) is retained
 * (Java: a global reference is made unless isGlobalReference). */
VariableInfo *engineNewObjectVariable(XUScriptContext *context, XUString *name,
                                      XUString *className, XUScriptObject *object,
                                      XUBoolean isGlobalReference, XUBoolean retain,
                                      XUStatus *status);
void engineSetVariableValue(XUScriptContext *context, VariableInfo *variable, cVal value,
                            char type);
void engineSetVariableObject(XUScriptContext *context, VariableInfo *variable,
                             XUScriptObject *object, XUString *className);
/* Constructs a new object from argument texts ("new "); on failure the
 * variable is unchanged. */
XUStatus engineSetObjectVariable(XUScriptContext *context, VariableInfo *variable,
                                 XUString *className, XUString *arguments, int count);
/* engineSetObjectVariable of the native dialect without arguments, for a
 * class, its "()v" constructor row and its full name found before; the
 * variable holds an object. */
XUStatus xuscConstructInto(XUScriptContext *context, VariableInfo *variable,
                           XUScriptClass *theClass, XUScriptClass *holder, XUScriptFunction *row,
                           XUString *qualified);
/* Frees an unlinked record to pool; constants are left alone. */
void engineFreeVariable(XUScriptContext *context, XUPoolh pool, VariableInfo *variable);
/* Context slots. */
void releaseVariables(XUScriptContext *context, XUBoolean all);
void removeVariable(XUScriptContext *context, VariableInfo *variable);
void removeVariableNamed(XUScriptContext *context, XUString *name);

#ifdef __cplusplus
}

#include <atomic>
#include <cstring>

/* ------------------------------------- helpers shared by the files here */

/* Where a statement found a variable last time. The answer holds while no
 * variable record has been freed since (engineFreeVariable and
 * xuscFreeLocals count them; in a memo made at the top level, no record
 * that may have been global) and
 * the global list, the innermost frame and its locals start where they
 * did: variables are only ever linked in at a head and unlinked to be
 * freed, so the lists then hold the same records. */
struct VariableMemo {
    VariableInfo *variable;   /* NULL: nothing kept */
    uint64_t epoch;
    VariableInfo *globals;
    FunctionFrame *frame;
    VariableInfo *locals;
};

/* Counts of variable records freed (variables.cc): all, and those that may
 * have been global. */
extern std::atomic<uint64_t> xuscVariableEpoch;
extern std::atomic<uint64_t> xuscGlobalEpoch;

/* The lookup of xuscFindVariable when the memo does not hold: the answer
 * is kept in it. */
VariableInfo *xuscFindVariableAgain(XUScriptContext *context, VariableMemo *memo, XUString *name);

/* The variable a memo holds while its answer holds, else NULL (look it up
 * again). */
[[gnu::always_inline]] inline VariableInfo *xuscKeptVariable(XUScriptContext *context,
                                                             const VariableMemo *memo)
{
    if (memo->variable == nullptr)
        return nullptr;
    FunctionFrame *frame = context->functionFrames;
    VariableInfo *locals = frame != nullptr ? frame->locals : nullptr;
    /* In a function the locals may have been freed and made again at
     * the same places: any freed record voids the memo there. */
    uint64_t epoch = (frame != nullptr ? xuscVariableEpoch : xuscGlobalEpoch)
                         .load(std::memory_order_relaxed);
    if (memo->epoch == epoch && memo->globals == context->variables && memo->frame == frame &&
        memo->locals == locals)
        return memo->variable;
    return nullptr;
}

/* engineFindVariable through a memo (NULL: none); a name that is not found
 * is looked up again next time. */
inline VariableInfo *xuscFindVariable(XUScriptContext *context, VariableMemo *memo,
                                      XUString *name)
{
    if (memo != nullptr) {
        if (VariableInfo *kept = xuscKeptVariable(context, memo))
            return kept;
    }
    return xuscFindVariableAgain(context, memo, name);
}
/* engineFreeVariable for each record of a function frame's locals, which
 * were never on the global list, once no lookup can reach them (a popped
 * frame, or a call that failed to start). */
void xuscFreeLocals(XUScriptContext *context, VariableInfo *locals);

/* engineNewObjectVariable of the native dialect for a class name already
 * resolved to its full name: a record holding no object, not retained. */
VariableInfo *xuscNewObjectVariableNamed(XUScriptContext *context, XUString *name,
                                         const XUChar *fullName, size_t units,
                                         XUStatus *status);

/* A record over the caller's text for code that reads only its stg and
 * len (variable lookups, literal and String making): no kernel string, so
 * it costs no call to make. */
inline XUString xuscTextView(const XUChar *text, XUStrSize length)
{
    /* Field by field: a zeroed record of this size is made with a string
     * instruction that costs more than the lookup it serves. */
    XUString view;
    view.hdr.oven = 0;
    view.hdr.reserved = 0;
    view.hdr.typeName = nullptr;
    view.hdr.release = nullptr;
    view.hdr.isA = nullptr;
    view.hdr.refCount = 0;
    view.hdr.objectType = 0;
    view.hdr.reserved2 = 0;
    view.hdr.realDestroy = nullptr;
    view.extHandle = nullptr;
    view.isStatic = 0;
    std::memset(view.reserved1, 0, sizeof view.reserved1);
    view.stg = const_cast<XUChar *>(text);
    view.len = length;
    view.pool = nullptr;
    view.needsFree = 0;
    std::memset(view.reserved2, 0, sizeof view.reserved2);
    view.allocSize = 0;
    view.encoding = NLSCEI_UTF16;
    view.reserved3 = 0;
    return view;
}

/* A decimal digit: ASCII answered here, the rest by the character
 * service. */
inline bool xuscIsDigit(XUChar c)
{
    return c < 0x80 ? (c >= u'0' && c <= u'9') : gvIsDigitT(c) != FALSE;
}

/* Class chains longer than this are taken as broken (a cycle). */
#define XUSC_MAX_CLASS_DEPTH 256

/* The object is on one of the context's autorelease lists. */
bool xuscOnAutoreleaseList(XUScriptContext *context, XUScriptObject *object);
/* A row's NUL-terminated name equals the length units of name. */
bool xuscRowNameIs(const XUScriptFunction *row, const XUChar *name, size_t length);
/* A NUL-terminated text equals the length units of wanted. */
bool xuscTextEquals(const XUChar *text, const XUChar *wanted, size_t length);
/* The class the chain goes on to: the superclass, Object after a class
 * without one, NULL after Object. */
XUScriptClass *xuscClassAbove(XUScriptClass *theClass);
/* First "{create}" row with the signature on the class and its superclasses
 * (not Object); the class holding it in *holder. */
XUScriptFunction *xuscFindConstructorRow(XUScriptClass *theClass, const XUChar *signature,
                                         size_t signatureLength, XUScriptClass **holder);
/* Runs a constructor row on a new object (SCRIPT_VIRTUALCALL for a virtual
 * row), recording which class's constructor runs. */
XUStatus xuscRunConstructor(XUScriptContext *context, XUScriptObject *object,
                            XUScriptClass *holder, XUScriptFunction *row, cVal *params,
                            int numParams);
/* resolveClassname with the full name built in full instead of a string. */
class TextBuilder;
XUStatus xuscResolveFullName(XUScriptContext *context, const XUString *name,
                             XUScriptClass **theClass, TextBuilder &full);
/* newObject without arguments and not autoreleased, with extra zeroed
 * bytes after the class's instance for the object's own use (a String
 * keeps short text there); they go with the object. */
XUScriptObject *xuscNewObjectWithRoom(XUScriptContext *context, XUScriptClass *theClass,
                                      size_t extra, const XUChar *signature, XUStatus *status);
/* The same object before any constructor ran: for a class whose
 * constructor the caller runs itself, knowing that it needs none of the
 * engine's help (it calls no superclass constructor). */
XUScriptObject *xuscAllocObjectWithRoom(XUScriptContext *context, XUScriptClass *theClass,
                                        size_t extra, XUStatus *status);
/* Class records may have gone (a package was released): rows and classes
 * a statement kept are looked up again. */
void xuscClassesChanged(void);
/* The generation of class records, raised by xuscClassesChanged; never 0. */
extern std::atomic<uint64_t> xuscClassGenerationCount;
inline uint64_t xuscClassGeneration()
{
    return xuscClassGenerationCount.load(std::memory_order_acquire);
}
/* First row of the name and signature from the class up: instance rows or
 * class rows; with objectFallback Object follows a class without superclass.
 * The class holding it in *holder when given. */
XUScriptFunction *xuscFindRow(XUScriptClass *theClass, const XUChar *name, size_t nameLength,
                              const XUChar *signature, size_t signatureLength,
                              bool instanceRows, bool objectFallback, XUScriptClass **holder);
#endif

#endif /* XUSC_OBJECTS_H */

/*
 * layout_check.c - the public headers as a compiled package module sees
 * them: the include order and prelude of a module, every fixed size and
 * offset those modules read, and the module macros run against stub tables.
 * Compiled as C.
 */
#include <stdio.h>
#include "xu.h"
#include "xum.h"
#include "log4qel.h"
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"
#include "xuscsysio.h" /* a host's view of the System writer; its offsets are asserted there */

/* What a module writes after its includes; none of it may clash. */
typedef enum { Add,Subtract,Multiply,Divide,Power,Modulus } MathOperator;

/* These letters are defined after the includes, as a module does it. Where a header already
   defines one of the names, C accepts the second definition only if its tokens are the same. The
   checks on members and natives below compare against these letters too. */
#define C_OBJECT 'l'
#define C_CHAR 'c'
#define C_INTEGER 'i'
#define C_DOUBLE 'd'
#define C_VOID 'v'
#define C_BOOLEAN 'b'
#define C_UINTEGER 'u'

/* Defined after the includes so that the headers themselves are read without them. The two void
   casts at the end of the test function expand both. */
#define true TRUE 
#define false FALSE 
/* Only the name is replaced; the preprocessor then rescans the result, so retainCObject with its
   arguments goes on through whatever retainObject expands to. */
#define releaseCObject releaseObject
#define retainCObject retainObject
/* A macro is not expanded again inside its own body, so the inner releaseAutoList stays a plain
   slot name for LANG_PKG_METHOD. The list is handed on without a cast, and the caller must supply
   the right pointer type. */
#define releaseAutoList( context_,list_ ) LANG_PKG_METHOD( context_,releaseAutoList )( context_,list_ )
/* The context argument appears twice in the expansion, so it should be an expression without side
   effects. */
#define xuscriptDeclarePackage( context_,name_ ) (context_)->declarePackage( context_,name_ )

/* Field at an offset with a width. */
#define FIELD(tag_, field_, off_, width_)                                                    \
    _Static_assert(offsetof(struct tag_, field_) == (off_), #tag_ "." #field_ " offset"); \
    _Static_assert(sizeof(((struct tag_ *)0)->field_) == (width_), #tag_ "." #field_ " width")
/* The tag is pasted after the keyword struct, so this takes struct tags and not typedef names. A
   wrong number stops the build instead of failing at run time. The figures below assume 8-byte
   pointers. */
#define SIZE(tag_, size_) _Static_assert(sizeof(struct tag_) == (size_), #tag_ " size")

SIZE(XU_POOL_S, 120);
FIELD(XU_POOL_S, memAlloc, 24, 8);
FIELD(XU_POOL_S, memFree, 32, 8);

/* The asserted slots from stringDecode at 152 to stringStartsWithText at 232 lie 8 bytes apart
   without a gap. Adding or removing a slot ahead of them moves every later one, and a compiled
   module would then call the wrong function. */
SIZE(xustring_ext_S, 640);
FIELD(xustring_ext_S, stringCreate, 88, 8);
FIELD(xustring_ext_S, stringCreateSized, 96, 8);
FIELD(xustring_ext_S, stringDecode, 152, 8);
FIELD(xustring_ext_S, stringDestroy, 160, 8);
FIELD(xustring_ext_S, stringConcatText, 168, 8);
FIELD(xustring_ext_S, stringConcat, 176, 8);
FIELD(xustring_ext_S, stringCopyText, 184, 8);
FIELD(xustring_ext_S, stringCopy, 192, 8);
FIELD(xustring_ext_S, stringEqual, 200, 8);
FIELD(xustring_ext_S, stringEqualText, 208, 8);
FIELD(xustring_ext_S, stringCaseEqualText, 216, 8);
FIELD(xustring_ext_S, stringStartsWith, 224, 8);
FIELD(xustring_ext_S, stringStartsWithText, 232, 8);
FIELD(xustring_ext_S, stringInitStatic, 288, 8);
FIELD(xustring_ext_S, stringInsertText, 296, 8);

/* The single-byte flags are each followed by seven bytes of padding: isStatic at 64 puts stg at
   72, and needsFree at 96 puts allocSize at 104. The 4-byte encoding ends at 116, which is rounded
   up to 120. */
SIZE(_XUString, 120);
FIELD(_XUString, extHandle, 56, 8);
FIELD(_XUString, isStatic, 64, 1);
FIELD(_XUString, stg, 72, 8);
FIELD(_XUString, len, 80, 8);
FIELD(_XUString, pool, 88, 8);
FIELD(_XUString, needsFree, 96, 1);
FIELD(_XUString, allocSize, 104, 8);
FIELD(_XUString, encoding, 112, 4);

/* The name and classname are whole strings held inside the structure, not pointers. Their width of
   120 is the size of _XUString, so a change there moves everything after name: 128 + 120 gives
   value at 248. */
SIZE(_VariableInfo, 272);
FIELD(_VariableInfo, name, 0, 120);
FIELD(_VariableInfo, type, 120, 1);
FIELD(_VariableInfo, classname, 128, 120);
FIELD(_VariableInfo, value, 248, 8);
FIELD(_VariableInfo, isConstant, 256, 1);
FIELD(_VariableInfo, retain, 257, 1);
FIELD(_VariableInfo, next, 264, 8);

/* Modules lay these out as arrays, so the size is also the step from one row to the next, and a
   larger row would break every row after the first. */
SIZE(XUScriptFunction_S, 24);
FIELD(XUScriptFunction_S, name, 0, 8);
FIELD(XUScriptFunction_S, signature, 8, 8);
FIELD(XUScriptFunction_S, method, 16, 8);

SIZE(XUScriptClassMember_S, 32);
FIELD(XUScriptClassMember_S, name, 0, 8);
FIELD(XUScriptClassMember_S, className, 8, 8);
FIELD(XUScriptClassMember_S, type, 16, 1);
FIELD(XUScriptClassMember_S, isConstant, 17, 1);
FIELD(XUScriptClassMember_S, value, 24, 8);

/* This row has the same size as XUScriptClassMember_S but a different order: type text comes first
   and name second, while the member row starts with name. The two cannot stand in for each other. */
SIZE(XUScriptClassNativeMember_S, 32);
FIELD(XUScriptClassNativeMember_S, type, 0, 8);
FIELD(XUScriptClassNativeMember_S, name, 8, 8);
FIELD(XUScriptClassNativeMember_S, xuscriptType, 16, 1);
FIELD(XUScriptClassNativeMember_S, classname, 24, 8);

/* Each 4-byte count before a pointer leaves four bytes of padding, as with publicMemberCount at 24
   and methods at 32. The exception is staticConstantCount at 72, where instanceSize fills the gap
   at 76. */
SIZE(XUScriptClass_S, 96);
FIELD(XUScriptClass_S, name, 0, 8);
FIELD(XUScriptClass_S, superClass, 8, 8);
FIELD(XUScriptClass_S, publicMembers, 16, 8);
FIELD(XUScriptClass_S, publicMemberCount, 24, 4);
FIELD(XUScriptClass_S, methods, 32, 8);
FIELD(XUScriptClass_S, methodCount, 40, 4);
FIELD(XUScriptClass_S, staticFunctions, 48, 8);
FIELD(XUScriptClass_S, staticFunctionCount, 56, 4);
FIELD(XUScriptClass_S, staticConstants, 64, 8);
FIELD(XUScriptClass_S, staticConstantCount, 72, 4);
FIELD(XUScriptClass_S, instanceSize, 76, 4);
FIELD(XUScriptClass_S, instanceStructureName, 80, 8);
FIELD(XUScriptClass_S, instanceMemberDeclarations, 88, 8);

/* Object structures embed this header, so its 56 bytes decide where their own fields begin;
   XUScriptObjectArray_S below has its size field at exactly 56. */
SIZE(_XUScriptObject, 56);
FIELD(_XUScriptObject, publicMembers, 8, 8);
FIELD(_XUScriptObject, numPublic, 16, 4);
FIELD(_XUScriptObject, classDefinition, 24, 8);

SIZE(XUScriptPackage_S, 64);
FIELD(XUScriptPackage_S, name, 0, 8);
FIELD(XUScriptPackage_S, classes, 8, 8);
FIELD(XUScriptPackage_S, releasePackage, 16, 8);
FIELD(XUScriptPackage_S, initStatics, 24, 8);
FIELD(XUScriptPackage_S, staticsInitialized, 32, 1);
FIELD(XUScriptPackage_S, superclassDependencies, 40, 8);
FIELD(XUScriptPackage_S, superclassDependencyCount, 48, 4);

/* The rows are not in offset order: newObjArray at 64 comes after newAutorelease at 304. Look up
   the offset, not the position in this list, when adding a slot. */
SIZE(XUScriptLanguagePackage_S, 560);
FIELD(XUScriptLanguagePackage_S, stringFromText, 184, 8);
FIELD(XUScriptLanguagePackage_S, createString, 192, 8);
FIELD(XUScriptLanguagePackage_S, stringWithLength, 200, 8);
FIELD(XUScriptLanguagePackage_S, retainObject, 224, 8);
FIELD(XUScriptLanguagePackage_S, releaseObject, 232, 8);
FIELD(XUScriptLanguagePackage_S, autorelObject, 248, 8);
FIELD(XUScriptLanguagePackage_S, getConstructor, 296, 8);
FIELD(XUScriptLanguagePackage_S, newAutorelease, 304, 8);
FIELD(XUScriptLanguagePackage_S, newObjArray, 64, 8);
FIELD(XUScriptLanguagePackage_S, arrayAddObj, 80, 8);
FIELD(XUScriptLanguagePackage_S, constructSuperclass, 216, 8);
FIELD(XUScriptLanguagePackage_S, newObject, 272, 8);
FIELD(XUScriptLanguagePackage_S, releaseAutoList, 472, 8);
FIELD(XUScriptLanguagePackage_S, instanceOf, 312, 8);

SIZE(CEngineInfo_S, 128);
FIELD(CEngineInfo_S, packageContext, 0, 8);
FIELD(CEngineInfo_S, verboseMethodErrors, 72, 1);

/* This structure is embedded by value in both the context and the extension, so a change of its
   size also moves the fields behind it in those two. */
SIZE(_XUScriptEngine, 728);
FIELD(_XUScriptEngine, findAndCall, 168, 8);
FIELD(_XUScriptEngine, defaultPackageDefinition, 448, 8);
FIELD(_XUScriptEngine, findMethod, 192, 8);
FIELD(_XUScriptEngine, engineData, 576, 8);
FIELD(_XUScriptEngine, invokeMethod, 152, 8);
FIELD(_XUScriptEngine, invokeStaticMethod, 160, 8);
FIELD(_XUScriptEngine, resolveStaticMember, 24, 8);
FIELD(_XUScriptEngine, resolveClassname, 96, 8);
FIELD(_XUScriptEngine, getStaticMember, 176, 8);

/* The engine table starts at 72 and takes 728 bytes, which puts errorTag at 800. Growing the
   engine by one pointer would shift errorTag and everything after it. */
SIZE(XUScriptContext_S, 3840);
FIELD(XUScriptContext_S, scriptHandle, 0, 8);
FIELD(XUScriptContext_S, xustring, 40, 8);
FIELD(XUScriptContext_S, pool, 16, 8);
FIELD(XUScriptContext_S, scriptEngine, 72, 728);
FIELD(XUScriptContext_S, autoreleaseList, 824, 8);
FIELD(XUScriptContext_S, errorTag, 800, 8);
FIELD(XUScriptContext_S, declarePackage, 3632, 8);
FIELD(XUScriptContext_S, variables, 832, 8);
FIELD(XUScriptContext_S, outputInfo, 3520, 8);
FIELD(XUScriptContext_S, outputVector, 3728, 8);
FIELD(XUScriptContext_S, env, 8, 8);
FIELD(XUScriptContext_S, globals, 3528, 8);
FIELD(XUScriptContext_S, threadCancel, 3808, 8);
FIELD(XUScriptContext_S, runCancelled, 3824, 8);

/* The embedded engine ends at 840 + 728 = 1568, so eight bytes lie between it and addPackage at
   1576. */
SIZE(XUScriptExtension_s, 1616);
FIELD(XUScriptExtension_s, cEngine, 840, 728);
FIELD(XUScriptExtension_s, addPackage, 1576, 8);

/* The one-byte isObjectArray at 72 and the 4-byte itemSize at 76 share one 8-byte step, which lets
   theArray follow at 80. */
SIZE(XUScriptObjectArray_S, 88);
FIELD(XUScriptObjectArray_S, object, 0, 56);
FIELD(XUScriptObjectArray_S, size, 56, 8);
FIELD(XUScriptObjectArray_S, count, 64, 8);
FIELD(XUScriptObjectArray_S, isObjectArray, 72, 1);
FIELD(XUScriptObjectArray_S, itemSize, 76, 4);
FIELD(XUScriptObjectArray_S, theArray, 80, 8);

/* The package extension a module's factory fills. */
_Static_assert(offsetof(XUScriptPackageExtension, exth.generic.oven) == 0, "oven first");
_Static_assert(offsetof(XUScriptPackageExtension, extPool) == 72, "extPool at 72");
_Static_assert(offsetof(XUScriptPackageExtension, functions.getDefinition) == 80,
               "getDefinition at 80");

/* Values whose numbers other Parts of the engine quote. */
_Static_assert(SCRIPT_PARSE_BADTAG == (XUStatus)0x81ffc001, "first script status");
/* The numbers are pinned at intervals between the first and last status. If a code is inserted or
   dropped and the later ones shift, the next pinned value no longer matches and the build stops. */
_Static_assert(SCRIPT_UNKNOWNMEMBER == (XUStatus)0x81ffc010, "UNKNOWNMEMBER");
_Static_assert(SCRIPT_ABORT == (XUStatus)0x81ffc015, "ABORT");
_Static_assert(SCRIPT_DO_EMPTY == (XUStatus)0x81ffc020, "DO_EMPTY");
_Static_assert(SCRIPT_TYPE_MISMATCH == (XUStatus)0x81ffc025, "TYPE_MISMATCH");
_Static_assert(SCRIPT_FN_BADPARMS == (XUStatus)0x81ffc029, "FN_BADPARMS");
_Static_assert(SCRIPT_IMPORT_NOTFOUND == (XUStatus)0x81ffc030, "IMPORT_NOTFOUND");
_Static_assert(SCRIPT_UNKNOWN_CONSTRUCTOR == (XUStatus)0x81ffc034, "UNKNOWN_CONSTRUCTOR");
_Static_assert(SCRIPT_THROW == (XUStatus)0x81ffc036, "THROW");
_Static_assert(SCRIPT_BADSTRING == (XUStatus)0x81ffc039, "BADSTRING");
_Static_assert(SCRIPT_OPENIF == (XUStatus)0x81ffc03c, "OPENIF");
_Static_assert(SCRIPT_RETURN_TYPEMISMATCH == (XUStatus)0x81ffc040, "RETURN_TYPEMISMATCH");
_Static_assert(SCRIPT_CLOSE_PAREN_MISSING == (XUStatus)0x81ffc048, "CLOSE_PAREN_MISSING");
_Static_assert(SCRIPT_PARSE_BADCAST == (XUStatus)0x81ffc04b, "PARSE_BADCAST");
_Static_assert(SCRIPT_THIS_IN_STATIC == (XUStatus)0x81ffc04e, "last script status");

/* ------------------------------------------------------------------------
 * The module macros against stub tables. Each stub records what it got. */

static struct {
    /* Untyped pointers let stubs with different parameter types share one record. The meaning of n
       depends on the stub: mostly a number that tells which one ran, sometimes a value built from
       its arguments. */
    const void *a, *b, *c;
    long n;
    int calls;
} seen;

/* Each call overwrites the last one's arguments, so a check must read them before the next macro
   runs. Only calls accumulates, until the test resets it. */
static void note(const void *a, const void *b, const void *c, long n)
{
    seen.a = a;
    seen.b = b;
    seen.c = c;
    seen.n = n;
    seen.calls++;
}

/* The retain slot takes no context, so the object lands in a here, while release, autorelease and
   drain put the context in a and the object in b. */
static void stubRetain(XUScriptObject *o) { note(o, NULL, NULL, 1); }
static void stubRelease(XUScriptContext *c, XUScriptObject *o) { note(c, o, NULL, 2); }
static void stubAutorel(XUScriptContext *c, XUScriptObject *o) { note(c, o, NULL, 3); }
static void stubDrain(XUScriptContext *c, XUScriptObject *l) { note(c, l, NULL, 4); }
/* The count and the autorelease flag are packed into one number: two parameters with FALSE give
   20, with TRUE 21. Returning the parameter array as the object shows the caller that both that
   argument and the result passed through the macro. */
static XUScriptObject *stubNewObject(XUScriptContext *c, XUScriptClass *k, cVal *p, int n,
                                     const XUChar *s, XUBoolean a, XUStatus *st)
{
    note(c, k, s, n * 10 + a);
    *st = XU_OK;
    return (XUScriptObject *)p;
}
/* The answer is taken from the class it was given, so the test sees its own rows only if the right
   class arrived. */
static XUScriptFunction *stubGetConstructor(XUScriptClass *k, const XUChar *s)
{
    note(k, s, NULL, 5);
    return k->staticFunctions;
}
static XUScriptObject *stubFromText(XUScriptContext *c, const XUChar *t, XUStrSize n,
                                    XUStatus *st)
{
    note(c, t, st, (long)n);
    return NULL;
}
/* The number is 6 only when a signature arrives, so a macro that dropped the last argument would
   be noticed. */
static XUScriptFunction *stubFindMethod(XUScriptObject *o, XUScriptClass *k, XUString *n,
                                        XUString *s)
{
    note(o, k, n, s != NULL ? 6 : 0);
    return NULL;
}
/* Here 7 stands for a null last argument. The failing status lets the test see that the macro
   hands back the slot's own result. */
static XUStatus stubResolve(void *env, XUScriptContext *c, XUString *n, XUScriptClass **k,
                            XUString **f)
{
    note(env, c, n, f == NULL ? 7 : 0);
    return SCRIPT_UNKNOWNCLASS;
}
static XUScriptClassMember *stubGetMember(XUScriptClass *k, XUString *n)
{
    note(k, n, NULL, 8);
    return k->staticConstants;
}
static XUStatus stubDeclare(XUScriptContext *c, XUString *n)
{
    note(c, n, NULL, 9);
    return XU_OK;
}
/* The TRUE answer differs from the FALSE expected while no cancel event is set, so the two paths
   can be told apart. */
static XUBoolean stubCancelled(XUScriptContext *c)
{
    note(c, NULL, NULL, 10);
    return TRUE;
}
static XUStatus stubAddPackage(XUScriptHandle h, XUScriptPackage *p)
{
    note(h, p, NULL, 11);
    return XU_OK;
}

/* These macros declare what is written out in full below. C rejects conflicting declarations of
   one function, so the expansions must agree with those parameter lists. */
METHOD_PROTOTYPE(methodBody, XUScriptString);
STATIC_METHOD_PROTOTYPE(staticBody);

static XUStatus methodBody(XUScriptContext *context, XUScriptString *this, cVal *args,
                           int numParams, cVal *returnValue)
{
    /* Both the object and the parameter count enter the result: a length of 4 with 3 parameters
       gives 7. */
    returnValue->intValue = (XUScriptInteger)this->string.len + numParams;
    return XU_OK;
}
static XUStatus staticBody(XUScriptContext *context, XUScriptClass *thisClass, cVal *args,
                           int numParams, cVal *returnValue)
{
    /* For a static function the second argument is the class itself. Handing it back along with a
       distinctive status lets the test check both paths out of the function. */
    returnValue->objectValue = (XUScriptObject *)thisClass;
    return SCRIPT_THROW;
}

/* The order matters, since later checks use the indexes: 1 is the constructor, 2 the destructor
   and 3 the virtual method, whose method pointer must be NULL. The constructor and destructor
   macros supply the row's name themselves. */
static XUScriptFunction rows[] = {
    SCRIPT_METHOD(XUTEXT("length"), XUTEXT("()i"), methodBody),
    SCRIPT_CONSTRUCTOR(XUTEXT("(u)v"), staticBody),
    SCRIPT_DESTRUCTOR(NULL),
    SCRIPT_VIRTUAL_METHOD(XUTEXT("abstract"), XUTEXT("()v")),
};
/* This table must stay writable: xuScriptSetConstantMember later turns the second entry into a
   constant. */
static XUScriptClassMember members[] = {
    SCRIPT_MEMBER(XUTEXT("count"), C_INTEGER),
    SCRIPT_OBJECT_MEMBER(XUTEXT("label"), XUTEXT("xuscript.lang.String")),
};
/* The last entry has neither type nor name and marks the end of the list, so no count goes with
   it. */
static XUScriptClassNativeMember natives[] = {
    C_NATIVE_VAR(XUTEXT("XUString"), XUTEXT("string")),
    C_OBJECT_VAR(XUTEXT("owner"), XUTEXT("xuscript.lang.Object")),
    C_UINTEGER_VAR(XUTEXT("size")),
    C_LAST_VARIABLE,
};

/* A shorter a stops the loop at its terminator, which differs from b's next character, so nothing
   past its end is read; the final test rejects a longer a. NULL is handled only inside the loop,
   so a must not be NULL when b is empty. */
static int unitsEqual(const XUChar *a, const char *b)
{
    size_t i = 0;
    for (; b[i] != 0; i++)
        if (a == NULL || a[i] != (XUChar)b[i])
            return 0;
    return a[i] == 0;
}

/* 0 when every macro reaches the slot it names with the arguments in the
 * slot's order; otherwise the number of the first failed check. */
int xuscTestModuleMacros(void)
{
    /* Static storage starts out zeroed, so every slot and pointer not set below is NULL. The
       checks on threadCancel and on a class without a superclass depend on that. */
    static XUScriptLanguagePackage lang;
    static XUScriptContext context;
    static XUScriptExtension instance;
    static CEngineInfo data;
    static XUScriptClass objectClass, stringClass, childClass;
    static XUScriptClass *classList[XUSC_LANG_CLASS_COUNT + 1];
    static XUScriptString str;
    /* Starting from a failure means that the XU_OK found after newObject must have been written
       through the status pointer. */
    XUStatus status = XU_FAILED;
    cVal params[2], result;

    lang.retainObject = stubRetain;
    lang.releaseObject = stubRelease;
    lang.autorelObject = stubAutorel;
    lang.releaseAutoList = stubDrain;
    lang.newObject = stubNewObject;
    lang.getConstructor = stubGetConstructor;
    lang.stringFromText = stubFromText;
    lang.package.classes = classList;
    classList[XUSC_CLASS_OBJECT] = &objectClass;
    classList[XUSC_CLASS_STRING] = &stringClass;
    childClass.superClass = &stringClass;
    childClass.staticFunctions = rows;
    childClass.staticConstants = members;

    /* This pointer is the only link from the context to the language table, so the macros that
       reach the lang stubs have to come through it. */
    context.scriptEngine.defaultPackageDefinition = &lang.package;
    context.scriptEngine.findMethod = stubFindMethod;
    context.scriptEngine.resolveClassname = stubResolve;
    context.scriptEngine.getStaticMember = stubGetMember;
    context.declarePackage = stubDeclare;
    context.runCancelled = stubCancelled;
    context.env = &data;
    context.scriptHandle = &instance;
    instance.cEngine.engineData = &data;
    instance.addPackage = stubAddPackage;
    /* Together with engineData this gives the path that check 14 follows: from the extension to
       its engine data and on to the package context. */
    data.packageContext = &context;
    str.object.classDefinition = &childClass;
    str.string.len = 4;

    /* The macros are given a string object without a cast, as a module would do with its own
       instance types. */
    retainCObject(&context, &str);
    if (seen.a != &str || seen.n != 1)
        return 1;
    releaseCObject(&context, &str);
    if (seen.a != &context || seen.b != &str || seen.n != 2)
        return 2;
    autoreleaseObject(&context, &str);
    if (seen.n != 3)
        return 3;
    releaseAutoList(&context, (XUScriptObject *)&str);
    if (seen.n != 4 || seen.b != &str)
        return 4;
    /* The call stands in the first operand, and || evaluates from left to right, so status and
       seen are read only after the stub has filled them. */
    if (newObject(&context, &childClass, params, 2, XUTEXT("(ii)v"), FALSE, &status) !=
            (XUScriptObject *)params ||
        status != XU_OK || seen.b != &childClass || seen.n != 20)
        return 5;
    if (getConstructor(&context, &childClass, XUTEXT("(u)v")) != rows || seen.a != &childClass)
        return 6;
    /* A length of -1 has to reach the slot unchanged; the macro must not measure the text itself. */
    stringFromText(&context, XUTEXT("abc"), -1, &status);
    if (seen.a != &context || seen.n != -1)
        return 7;
    engineFindMethod(&context, &str, NULL, &str.string, &str.string);
    if (seen.a != &str || seen.b != NULL || seen.n != 6)
        return 8;
    if (engineResolveClassname(&context, &str.string, &childClass.superClass, NULL) !=
            SCRIPT_UNKNOWNCLASS ||
        seen.a != &data || seen.b != &context || seen.n != 7)
        return 9;
    if (engineGetClassMember(&context, &childClass, &str.string) != members || seen.n != 8)
        return 10;
    if (xuscriptDeclarePackage(&context, &str.string) != XU_OK || seen.n != 9)
        return 11;

    /* No cancel event is set yet, so the answer must be FALSE without the slot being called at
       all; the zeroed counter proves that. */
    seen.calls = 0;
    if (xuScriptContextRunCancelled(&context) != FALSE || seen.calls != 0)
        return 12;
    /* Any non-null address will do as the event, because the stub never looks at it. With it set,
       the answer must come from the slot. */
    context.threadCancel = (XUEventh)&data;
    if (xuScriptContextRunCancelled(&context) != TRUE || seen.n != 10)
        return 13;

    if (xuScriptGetPackageContext(&instance) != &context)
        return 14;
    if (xuScriptAddPackage(&instance, &lang.package) != XU_OK || seen.a != &instance ||
        seen.b != &lang.package)
        return 15;
    if (xuScriptGetStringClass(&context) != &stringClass ||
        xuScriptGetObjectClass(&context) != &objectClass)
        return 16;
    if (xuScriptSuperclass(&context, &str) != &stringClass)
        return 17;
    /* stringClass never gets a superclass, so its pointer is NULL, and the macro must then answer
       with the package's Object class instead of NULL. */
    str.object.classDefinition = &stringClass;
    if (xuScriptSuperclass(&context, &str) != &objectClass)
        return 18;
    if (xuStringOfString(&str) != &str.string || STGLEN(xuStringOfString(&str)) != 4)
        return 19;

    /* Rows built by the class macros. */
    if (!unitsEqual(rows[1].name, "{create}") || !unitsEqual(rows[2].name, "{destroy}") ||
        !unitsEqual(rows[2].signature, "()v") || rows[3].method != NULL ||
        SCRIPT_METHOD_COUNT(rows) != 4)
        return 20;
    /* The row holds a function written for XUScriptString but is called with a plain object
       pointer, the way the engine sees it; 4 + 3 gives the 7 expected. */
    if (rows[0].method(&context, (XUScriptObject *)&str, params, 3, &result) != XU_OK ||
        result.intValue != 7)
        return 21;
    if (rows[1].method(&context, (XUScriptObject *)&childClass, NULL, 0, &result) != SCRIPT_THROW ||
        result.objectValue != (XUScriptObject *)&childClass)
        return 22;
    /* The second member must not be constant at this point, since check 25 later shows that
       setting it as a constant changes the flag. */
    if (members[0].type != C_INTEGER || members[1].type != C_OBJECT || members[1].isConstant)
        return 23;
    if (natives[0].xuscriptType != C_NATIVE || natives[1].xuscriptType != C_OBJECT ||
        !unitsEqual(natives[2].type, "XUScriptUnsigned") || natives[3].type != NULL ||
        natives[3].name != NULL)
        return 24;

    xuScriptClassSetName(&childClass, XUTEXT("Child"));
    xuScriptClassSetMethods(&childClass, rows, SCRIPT_METHOD_COUNT(rows));
    xuScriptClassSetStaticConstants(&childClass, members, 2);
    /* This replaces the "label" entry at index 1 in place, giving it a value and setting
       isConstant. */
    xuScriptSetConstantMember(members, 1, XUTEXT("ME"), XUTEXT(""), C_OBJECT,
                              (XUScriptObject *)&str);
    /* The size is kept, but the field for the member declarations is expected to be NULL
       afterwards even though a text is passed here. */
    xuScriptClassDefineInstance(&childClass, sizeof(XUScriptString), XUTEXT("Child"),
                                XUTEXT("XUString string;\n"));
    if (!unitsEqual(childClass.name, "Child") || childClass.methodCount != 4 ||
        childClass.staticConstantCount != 2 || !members[1].isConstant ||
        xuScriptMemberValue(members, 1).objectValue != (XUScriptObject *)&str ||
        childClass.instanceSize != (int32_t)sizeof(XUScriptString) ||
        childClass.instanceMemberDeclarations != NULL)
        return 25;

    {
        /* The package starts zeroed and takes a list whose single entry is NULL. The setter must
           store the pointer to that list as it stands. */
        XUScriptPackage pkg = {0};
        XUScriptClass *none[1] = {NULL};
        xuScriptSetPackage(&pkg, XUTEXT("a.b"), none, NULL);
        xuScriptSetPackageStaticInit(&pkg, NULL);
        if (pkg.classes != none || !unitsEqual(pkg.name, "a.b"))
            return 26;
    }

    /* The missing value and the helpers. */
    {
        /* The missing value is compared byte by byte because it is not equal even to itself, as
           check 28 requires. The bytes are taken in memory order, so the expected pattern holds
           for one byte order only. */
        double missing = VQMACMISSING;
        unsigned char bytes[8], copy[8];
        static const unsigned char want[8] = {0, 0, 0, 0, 0, 0xD1, 0xff, 0xff};
        XU_MB(&missing, bytes, 8);
        XU_ZB(copy, 8);
        /* The source comes first and the destination second, the reverse of memcpy. Clearing copy
           beforehand makes sure that its bytes come from this call. */
        XU_NB(bytes, copy, 8);
        for (int i = 0; i < 8; i++)
            if (copy[i] != want[i])
                return 27;
        if (missing == missing || XU_SLENT(XUTEXT("abcd")) != 4)
            return 28;
    }
    (void)true;
    (void)false;
    return 0;
}

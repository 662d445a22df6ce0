/*
 * xuscript.h - the script engine's object model, values and contexts.
 *
 * Holds the SCRIPT_ status family, the type letters and the value cell cVal,
 * the object header XUScriptObject, class records with their method, member
 * and native-member rows, the String and ObjectArray instance layouts,
 * variables (VariableInfo), the statement records of the template reader with
 * StatementKind and the keyword, compare and type-name table rows, function
 * definitions, the interpreter's frames, and XUScriptContext with its
 * operation slots. The engine table, engine data, language package and the
 * extension instance are in xuscengine.h; package records and the package
 * extension in xuscpkg.h. This header pulls both in at the point the
 * context needs them, so any one of the three is enough to include.
 *
 * Plain C: compiled package modules include "xu.h", "xum.h", "log4qel.h",
 * "xuscript.h", "xuscengine.h" and "xuscpkg.h" in that order and reach these
 * records by offset. Every layout those modules rely on is checked below.
 *
 * The function-like macros of generated code (string helpers, class
 * building, LANG_PKG_METHOD and the calls through it) reuse the names of
 * engine slots and routines. The engine's own sources define
 * XUSC_NO_MODULE_MACROS before including this header so that those names
 * stay ordinary identifiers there.
 */
#ifndef XUSCRIPT_H
#define XUSCRIPT_H

#include "xu.h"
#include "xum.h"
#include "log4qel.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "gvalias.h" /* xuzseqn of xuStringCaseEqual */
#include "xustring.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------- status codes */

#define SCRIPT_PARSE_BADTAG ((XUStatus)0x81ffc001)
#define SCRIPT_PARSE_BADARGUMENTS ((XUStatus)0x81ffc002)
#define SCRIPT_PARSE_NOTAGEND ((XUStatus)0x81ffc003)
#define SCRIPT_PARSE_UNKNOWNTAG ((XUStatus)0x81ffc004)
#define SCRIPT_CALL_JAVAEXCEPTION ((XUStatus)0x81ffc005)
#define SCRIPT_CALL_UNKNOWNOBJECT ((XUStatus)0x81ffc006)
#define SCRIPT_CALL_NULLOBJECT ((XUStatus)0x81ffc007)
#define SCRIPT_CALL_UNKNOWNPARAMETER ((XUStatus)0x81ffc008)
#define SCRIPT_CALL_UNKNOWNMETHOD ((XUStatus)0x81ffc009)
#define SCRIPT_CALL_BADCAST ((XUStatus)0x81ffc00a)
#define SCRIPT_CALL_ILLEGALCAST ((XUStatus)0x81ffc00b)
#define SCRIPT_JAVAEXCEPTION ((XUStatus)0x81ffc00c)
#define SCRIPT_UNKNOWNVARIABLE ((XUStatus)0x81ffc00d)
#define SCRIPT_VARIABLEEXISTS ((XUStatus)0x81ffc00e)
#define SCRIPT_UNKNOWNCLASS ((XUStatus)0x81ffc00f)
#define SCRIPT_UNKNOWNMEMBER ((XUStatus)0x81ffc010)
#define SCRIPT_BADVALUE ((XUStatus)0x81ffc011)
#define SCRIPT_VIRTUALCALL ((XUStatus)0x81ffc012)
#define SCRIPT_NOSUPERCLASS ((XUStatus)0x81ffc013)
#define SCRIPT_EXIT ((XUStatus)0x81ffc014)
#define SCRIPT_ABORT ((XUStatus)0x81ffc015)
#define SCRIPT_UNKNOWN_OPERATOR ((XUStatus)0x81ffc016)
#define SCRIPT_INVALID_COMPARISON ((XUStatus)0x81ffc017)
#define SCRIPT_IF_TOO_DEEP ((XUStatus)0x81ffc018)
#define SCRIPT_ELSE_WITHOUT_IF ((XUStatus)0x81ffc019)
#define SCRIPT_ENDIF_WITHOUT_IF ((XUStatus)0x81ffc01a)
#define SCRIPT_DO_TOO_DEEP ((XUStatus)0x81ffc01b)
#define SCRIPT_UNTIL_IN_IF ((XUStatus)0x81ffc01c)
#define SCRIPT_TRY_TOO_DEEP ((XUStatus)0x81ffc01d)
#define SCRIPT_MALFORMED_CATCH ((XUStatus)0x81ffc01e)
#define SCRIPT_UNMATCHED_ENDTRY ((XUStatus)0x81ffc01f)
#define SCRIPT_DO_EMPTY ((XUStatus)0x81ffc020)
#define SCRIPT_ABORT_NO_IDENTIFIER ((XUStatus)0x81ffc021)
#define SCRIPT_DONE_WITHOUT_DO ((XUStatus)0x81ffc022)
#define SCRIPT_UNTIL_WITHOUT_DO ((XUStatus)0x81ffc023)
#define SCRIPT_BREAK_NO_LOOP ((XUStatus)0x81ffc024)
#define SCRIPT_TYPE_MISMATCH ((XUStatus)0x81ffc025)
#define SCRIPT_DO_MISMATCH ((XUStatus)0x81ffc026)
#define SCRIPT_FN_NOPAREN ((XUStatus)0x81ffc027)
#define SCRIPT_FN_MISSINGTYPE ((XUStatus)0x81ffc028)
#define SCRIPT_FN_BADPARMS ((XUStatus)0x81ffc029)
#define SCRIPT_NESTED_FUNCTION ((XUStatus)0x81ffc02a)
#define SCRIPT_UNMATCHED_ENDFN ((XUStatus)0x81ffc02b)
#define SCRIPT_FN_NOEND ((XUStatus)0x81ffc02c)
#define SCRIPT_FUNCTION_DUPLICATE ((XUStatus)0x81ffc02d)
#define SCRIPT_FN_NORETURNVALUE ((XUStatus)0x81ffc02e)
#define SCRIPT_FN_BADRETURNTYPE ((XUStatus)0x81ffc02f)
#define SCRIPT_IMPORT_NOTFOUND ((XUStatus)0x81ffc030)
#define SCRIPT_IMPORT_NOTREAD ((XUStatus)0x81ffc031)
#define SCRIPT_RETURN_NOFN ((XUStatus)0x81ffc032)
#define SCRIPT_RETURN_VALUEFORVOID ((XUStatus)0x81ffc033)
#define SCRIPT_UNKNOWN_CONSTRUCTOR ((XUStatus)0x81ffc034)
#define SCRIPT_CONTINUE_OUTSIDELOOP ((XUStatus)0x81ffc035)
#define SCRIPT_THROW ((XUStatus)0x81ffc036)
#define SCRIPT_UNKNOWN_COMPARISON ((XUStatus)0x81ffc037)
#define SCRIPT_BADCOMPARISON ((XUStatus)0x81ffc038)
#define SCRIPT_BADSTRING ((XUStatus)0x81ffc039)
#define SCRIPT_OPENLOOP ((XUStatus)0x81ffc03a)
#define SCRIPT_OPENTRY ((XUStatus)0x81ffc03b)
#define SCRIPT_OPENIF ((XUStatus)0x81ffc03c)
#define SCRIPT_CALL_NOTOBJECT ((XUStatus)0x81ffc03d)
#define SCRIPT_ELSE_REPEATED ((XUStatus)0x81ffc03e)
#define SCRIPT_ELSEIF_AFTER_ELSE ((XUStatus)0x81ffc03f)
#define SCRIPT_RETURN_TYPEMISMATCH ((XUStatus)0x81ffc040)
#define SCRIPT_VAR_NOTOBJECT ((XUStatus)0x81ffc041)
#define SCRIPT_SET_MALFORMED ((XUStatus)0x81ffc042)
#define SCRIPT_BADSET ((XUStatus)0x81ffc043)
#define SCRIPT_VALUE_READONLY ((XUStatus)0x81ffc044)
#define SCRIPT_VALUE_NULL ((XUStatus)0x81ffc045)
#define SCRIPT_COMP_NOPKG ((XUStatus)0x81ffc046)
#define SCRIPT_COMP_MULTPKG ((XUStatus)0x81ffc047)
#define SCRIPT_CLOSE_PAREN_MISSING ((XUStatus)0x81ffc048)
#define SCRIPT_QUOTE_MISSING ((XUStatus)0x81ffc049)
#define SCRIPT_SINGLE_QUOTE_MISSING ((XUStatus)0x81ffc04a)
#define SCRIPT_PARSE_BADCAST ((XUStatus)0x81ffc04b)
#define SCRIPT_CAST_UNKNOWN_TYPE ((XUStatus)0x81ffc04c)
#define SCRIPT_CANCELLED ((XUStatus)0x81ffc04d)
#define SCRIPT_THIS_IN_STATIC ((XUStatus)0x81ffc04e)

/* ------------------------------------------------------- record names */

typedef struct _XUScriptObject XUScriptObject;
typedef struct XUScriptClass_S XUScriptClass;
typedef struct XUScriptFunction_S XUScriptFunction;
typedef struct XUScriptClassMember_S XUScriptClassMember;
typedef struct XUScriptClassNativeMember_S XUScriptClassNativeMember;
typedef struct _VariableInfo VariableInfo;
typedef struct XUScriptContext_S XUScriptContext;
typedef struct XUScriptPackage_S XUScriptPackage;
typedef struct XUScriptPackageNode_S XUScriptPackageNode;
typedef struct XUScriptLanguagePackage_S XUScriptLanguagePackage;
typedef struct _XUScriptEngine XUScriptEngine;
typedef struct CEngineInfo_S CEngineInfo;
typedef struct XUScriptExtension_s XUScriptExtension;
typedef XUScriptExtension *XUScriptHandle;
typedef struct CVariable_S CVariable; /* the code generator's; opaque here */
typedef struct XUScriptObjectArray_S XUScriptObjectArray;
typedef struct ScriptStatement_S ScriptStatement;
typedef struct FunctionDefinition_S FunctionDefinition;
typedef struct FunctionParameter_S FunctionParameter;
typedef struct FunctionFrame_S FunctionFrame;
typedef struct ScriptFunctionNode_S ScriptFunctionNode;
typedef struct XUScriptAutoreleaseList XUScriptAutoreleaseList; /* the engine's */

/* ------------------------------------------------------ values and types */

typedef double XUScriptDouble;
typedef long XUScriptInteger;           /* 64-bit: generated code takes long as 8 bytes */
typedef unsigned long XUScriptUnsigned;
XU_STATIC_ASSERT(sizeof(XUScriptInteger) == 8, "XUScriptInteger is 64-bit");
XU_STATIC_ASSERT(sizeof(XUScriptUnsigned) == 8, "XUScriptUnsigned is 64-bit");

/* Type letters of the native dialect; the value travels beside the cell. */
#define C_OBJECT 'l'
#define C_CHAR 'c'
#define C_INTEGER 'i'
#define C_DOUBLE 'd'
#define C_VOID 'v'
#define C_BOOLEAN 'b'
#define C_UINTEGER 'u'
#define C_NATIVE 'N' /* native C member of an instance structure (member rows only) */

typedef union cVal {
    double doubleValue;
    XUBoolean boolValue;
    XUScriptInteger intValue;
    XUChar charValue;
    XUScriptUnsigned uintValue;
    XUScriptObject *objectValue;
} cVal;
XU_STATIC_ASSERT(sizeof(cVal) == 8, "cVal is 8 bytes");

/* The value member of variables and static constants. Generated code reads
 * it as a whole cell (cValue) and by its typed members alike. */
typedef union XUScriptValue {
    cVal cValue;
    double doubleValue;
    XUBoolean boolValue;
    XUScriptInteger intValue;
    XUChar charValue;
    XUScriptUnsigned uintValue;
    XUScriptObject *objectValue;
} XUScriptValue;
XU_STATIC_ASSERT(sizeof(XUScriptValue) == 8, "XUScriptValue is 8 bytes");

/* Comparison codes shared by the condition parser and generated code. */
typedef enum CompareOperator {
    LessThan = 0,
    LessOrEqual = 1,
    Equal = 2,
    GreaterThan = 3,
    GreaterOrEqual = 4,
    NotEqual = 5
} CompareOperator;

/* Encodings generated code names. The compiler encoding is UTF-8 on this
 * platform (the String class's "NLScei_Compiler" constant is a separate,
 * table-driven value). */
enum {
    NLScei_XUChar = 25,
    U_UTF8_CE = 20,
    U_ASCII_CE = 28,
    NLScei_Compiler = 20,
    U_SYSTEM_CE = 266
};

/* The missing value: the NaN whose bytes are 00 00 00 00 00 D1 FF FF. */
static inline double xuscMissingValue(void)
{
    uint64_t bits = XU_MISSING_BITS;
    double value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}
#define VQMACMISSING (xuscMissingValue())
#define XUMACMISSING VQMACMISSING

/* Byte and length helpers of generated code. */
#define XU_MB(s, d, l) gvMemCpy(s, d, l)
#define XU_NB(s, d, l) gvMemSCpy(s, d, l)
#define XU_ZB(p, l) gvMemSet(p, 0, l)
#define XU_SLENT(t) gvStrTLen(t)

/* 16-bit literals. */
#ifndef XUTEXT
#define XUTEXT(s) u##s
#endif
#ifndef XUCHAR
#define XUCHAR(c) u##c
#endif

/* -------------------------------------------------- objects and classes */

#define XUSC_OBJECT_ALIVE 3157 /* objectType while an object lives; 0 once freed */

/* Head of every script object; the class's own fields follow it. */
struct _XUScriptObject {
    XUPoolh pool;                      /* 0: allocated from and freed to */
    VariableInfo *publicMembers;       /* 8: NULL in this system */
    int32_t numPublic;                 /* 16 */
    XUScriptClass *classDefinition;    /* 24 */
    volatile int64_t retainCount;      /* 32: changed by locked atomic adds only */
    int64_t objectType;                /* 40: XUSC_OBJECT_ALIVE, 0 once freed */
    XUScriptObject *autoreleaseNext;   /* 48: link of the autorelease list; NULL when on none */
};

/* A method or class function; class rows receive the class in the object's
 * place. */
typedef XUStatus (*XUScriptFunctionCall)(XUScriptContext *context, XUScriptObject *object,
                                         cVal *args, int numargs, cVal *returnValue);

/* Method row. Texts are static; a NULL method is a virtual row. */
struct XUScriptFunction_S {
    const XUChar *name;
    const XUChar *signature;
    XUScriptFunctionCall method;
};

/* Public member or static constant. The value is an XUScriptValue (generated
 * code reads value.cValue) of the same 8 bytes as a cVal. */
struct XUScriptClassMember_S {
    const XUChar *name;
    const XUChar *className;  /* class of an object value; empty for intrinsics */
    char type;                /* type letter */
    XUBoolean isConstant;
    XUScriptValue value;
};

/* Member declaration of an instance structure, for generated code. A list
 * ends with a row whose type and name are both NULL (C_LAST_VARIABLE), so
 * readers testing either field stop at it. */
struct XUScriptClassNativeMember_S {
    const XUChar *type;        /* C type text */
    const XUChar *name;
    char xuscriptType;         /* type letter, C_NATIVE for a native member */
    const XUChar *classname;
};

struct XUScriptClass_S {
    const XUChar *name;                        /* 0: short name */
    XUScriptClass *superClass;                 /* 8: NULL: below Object */
    XUScriptClassMember *publicMembers;        /* 16 */
    int32_t publicMemberCount;                 /* 24 */
    XUScriptFunction *methods;                 /* 32: instance rows */
    int32_t methodCount;                       /* 40 */
    XUScriptFunction *staticFunctions;         /* 48: class rows and constructors */
    int32_t staticFunctionCount;               /* 56 */
    XUScriptClassMember *staticConstants;      /* 64 */
    int32_t staticConstantCount;               /* 72 */
    int32_t instanceSize;                      /* 76: bytes of a whole instance */
    const XUChar *instanceStructureName;       /* 80 */
    XUScriptClassNativeMember *instanceMemberDeclarations; /* 88 */
};

/* Constructor and destructor rows. */
#define XUScriptConstructorName XUTEXT("{create}")
#define XUScriptConstructorNameLen 8
#define XUScriptDestructorName XUTEXT("{destroy}")
#define XUScriptDestructorNameLen 9

/* ---------------------------------------------------------- variables */

/* A script variable. Compiled modules declare this record themselves, so
 * field order, types and layout are fixed. */
struct _VariableInfo {
    XUString name;            /* 0: the record's own copy */
    char type;                /* 120: type letter; 'L' a Java reference */
    XUString classname;       /* 128: qualified class of an object; empty otherwise */
    XUScriptValue value;      /* 248 */
    XUBoolean isConstant;     /* 256: never freed by release or removal */
    XUBoolean retain;         /* 257: kept by the release after a run */
    VariableInfo *next;       /* 264 */
};

/* ------------------------------------------- class instance layouts */

/* String instance: the object header and its embedded kernel string. */
typedef struct XUScriptString_S {
    XUScriptObject object;
    XUString string;
} XUScriptString;

/* Array instance (Array, ValueArray and ObjectArray share it). */
struct XUScriptObjectArray_S {
    XUScriptObject object;          /* 0 */
    XUScriptUnsigned size;          /* 56: capacity in items, never 0 */
    XUScriptUnsigned count;         /* 64 */
    XUBoolean isObjectArray;        /* 72 */
    int32_t itemSize;               /* 76: 8, or 0 for a plain Array */
    void *theArray;                 /* 80: the items */
};
typedef XUScriptObjectArray XUScriptArray;
typedef XUScriptObjectArray XUScriptValueArray;

/* -------------------------------------------------- statement records */

typedef int32_t StatementKind;
enum {
    StmtPackage = 0,
    StmtDeclare = 1,
    StmtNew = 2,
    StmtString = 3,
    StmtOutput = 4,
    StmtCall = 5,
    StmtWhile = 6,
    StmtComment = 7,
    StmtSet = 8,
    StmtIf = 9,
    StmtElse = 10,
    StmtEndif = 11,
    StmtDo = 12,
    StmtUntil = 13,
    StmtAbort = 14,
    StmtExit = 15,
    StmtTry = 16,
    StmtCatch = 17,
    StmtEndtry = 18,
    StmtDoWhile = 19,
    StmtDone = 20,
    StmtBreak = 21,
    StmtElseif = 22,
    StmtImport = 23,
    StmtFunction = 24,
    StmtEndfunction = 25,
    StmtReturn = 26,
    StmtContinue = 27,
    StmtPrototype = 28,
    StmtGlobal = 29,
    StmtInt = 30,
    StmtUint = 31,
    StmtDouble = 32,
    StmtBoolean = 33,
    StmtChar = 34,
    StmtDefinePackage = 35,
    StmtEndpackage = 36,
    StmtClass = 37,
    StmtEndclass = 38,
    StmtImplement = 39,
    StmtEndimplement = 40,
    StmtStaticFunction = 41,
    StmtStaticPrototype = 42,
    StmtStatic = 43,
    StmtNone = 44
};

/* Keyword table row: a statement whose text begins with the first `length`
 * units of `keyword` has `kind`. The table has 45 keyword rows and the
 * StmtNone end row (46 rows); order decides ties. */
typedef struct ScriptKeyword {
    StatementKind kind;
    const XUChar *keyword;   /* NUL-terminated, ending in a blank */
    int64_t length;          /* units compared */
} ScriptKeyword;
#define XUSC_KEYWORD_ROWS 46
extern const ScriptKeyword scriptKeywordTable[XUSC_KEYWORD_ROWS];

/* Comparison operators, ended by a row without text. */
typedef struct ScriptCompareEntry {
    CompareOperator code;
    const XUChar *text;
    int64_t length;          /* -1: the text's own length */
} ScriptCompareEntry;
extern const ScriptCompareEntry scriptCompareTable[];

/* Type names of declarations and casts, ended by a row whose letter is 0. */
typedef struct ScriptTypeName {
    const XUChar *name;
    int64_t length;          /* -1: the name's own length */
    char letter;
} ScriptTypeName;
extern const ScriptTypeName scriptTypeNameTable[];

/* A parse routine: fills its target from the argument text, first and last
 * unit both included (empty when first > last). */
typedef XUStatus (*ScriptParseFunction)(void *parseTarget, XUPoolh pool, const XUChar *first,
                                        const XUChar *last);

/* Argument lists are contiguous arrays of kernel string records with a
 * count: -1 no list, 0 "()" (no array), n the first n strings. */

/* "declare", "global", "string", "int", "uint"/"unsigned", "double",
 * "boolean", "char". */
typedef struct DeclarationPayload {
    XUString *name;
    XUString *className;
    XUString *value;
    XUString *arguments;
    int32_t argumentCount;
} DeclarationPayload;

/* "new". */
typedef struct NewPayload {
    XUString *name;
    XUString *className;
    XUString *arguments;
    int32_t argumentCount;
} NewPayload;

/* "=" and "abort"; literal template text arrives here with count -1. */
typedef struct OperandPayload {
    XUString *operand;
    XUBoolean hasDot;
    XUString *arguments;
    int32_t argumentCount;
} OperandPayload;

/* "call" and statements without keyword. */
typedef struct CallPayload {
    XUString *resultName;
    XUString *target;
    XUString *arguments;
    int32_t argumentCount;
} CallPayload;

/* "while" (repeat output). */
typedef struct RepeatPayload {
    XUString *target;
    XUString *arguments;
    int32_t argumentCount;
} RepeatPayload;

/* "set": terms are static strings viewing expression's text, operands and
 * one-unit operators alternately. */
typedef struct SetPayload {
    XUString *target;
    XUString *expression;
    XUString *terms;
    int32_t termCapacity;    /* starts at 10, grows by 10 */
    int32_t termCount;
} SetPayload;

/* "if", "until", "do while", "elseif". */
typedef struct ConditionPayload {
    XUString *left;
    XUString *arguments;     /* of left when left is a call */
    int32_t argumentCount;
    XUString *operatorText;
    uint32_t compareCode;    /* a CompareOperator; Equal for one operand */
    XUString *right;
    XUString *leftCast;
    XUString *rightCast;
} ConditionPayload;

/* One statement of a list. The kind's payload follows the four common
 * fields; a record is allocated for its kind's payload only. */
struct ScriptStatement_S {
    StatementKind kind;
    ScriptParseFunction parse;     /* NULL when the kind has none */
    void *parseTarget;             /* the payload, or the one string of one-string kinds */
    ScriptStatement *next;
    union {
        XUString *text;            /* "package", "catch", "return" */
        DeclarationPayload declaration;
        NewPayload construction;
        OperandPayload operand;
        CallPayload call;
        RepeatPayload repeat;
        SetPayload set;
        ConditionPayload condition;
        FunctionDefinition *definition; /* "function" */
    } payload;
};

/* ---------------------------------------------------------- functions */

struct FunctionParameter_S {
    XUString *name;
    char type;               /* type letter; 0 for an object */
    XUString *className;     /* qualified, or NULL */
    int32_t index;           /* position from 0 */
    XUBoolean isParameter;   /* TRUE */
    XUBoolean reservedFlag;  /* FALSE */
};

/* A parsed "function" header with its body. */
struct FunctionDefinition_S {
    XUString *name;
    XUString *nameCopy;
    char returnType;              /* type letter; 0 when the function returns an object */
    XUString *returnClass;        /* qualified, or NULL */
    FunctionParameter *parameters;
    int32_t parameterCount;
    XUString *signature;
    ScriptStatement *body;
    ScriptStatement *bodyTail;
    /* Three flags, cleared by the parser. The code generator keeps its
     * overload number and destructor flag in its own records. */
    XUBoolean isPrototype;
    XUBoolean isStatic;
    XUBoolean isConstructor;
};

/* -------------------------------------------------- interpreter state */

#define XUSC_MAX_BLOCK_LEVELS 100
#define XUSC_MAX_LOOPS 50
#define XUSC_MAX_TRIES 50

typedef struct LoopFrame {
    ScriptStatement *statement;   /* the opening "do" or "do while" */
    int32_t level;
    int32_t tryTop;
    XUBoolean breakRequested;
    XUBoolean continueRequested;
} LoopFrame;

typedef struct TryFrame {
    int32_t level;
    XUBoolean caught;
    XUString *errorVariableName;
    XUBoolean declaredErrorVariable;
    XUBoolean inCatch;
} TryFrame;

struct FunctionFrame_S {
    FunctionDefinition *definition;
    ScriptStatement *callStatement;
    XUBoolean forOutput;
    VariableInfo *resultVariable;
    VariableInfo *locals;
    int32_t savedTryTop;
    int32_t savedBlockLevel;
    int32_t savedLoopTop;
    FunctionFrame *previous;
};

/* Registered script function of a run. */
struct ScriptFunctionNode_S {
    FunctionDefinition *definition;
    ScriptFunctionNode *next;
};

/* Declared package of a context (newest first). */
struct XUScriptPackageNode_S {
    XUString *name;
    XUExtensionh extension;        /* NULL for packages that need no extension */
    XUScriptPackage *package;
    void *statics;                 /* shared record of a compiled package, or NULL */
    XUScriptPackageNode *next;
};

#ifdef __cplusplus
}
#endif

/* The context embeds the engine table, which needs the package record. */
#include "xuscpkg.h"
#include "xuscengine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ context */

/* Host output for template text. */
typedef XUStatus (*XUScriptOutputFunc)(XUScriptContext *context, XUChar *text, XUStrSize length,
                                       void *info);

/* One running script. Compiled modules reach members by position: order,
 * widths and natural alignment are fixed. */
struct XUScriptContext_S {
    XUScriptHandle scriptHandle;                /* 0: modules may declare it XUExtensionh */
    void *env;                                  /* 8: Java environment; NULL when native */
    XUPoolh pool;                               /* 16 */
    XUPoolh allocationPool;                     /* 24 */
    XUBoolean ownsPool;                         /* 32 */
    XUStringHandle xustring;                    /* 40 */
    XUExtensionh xuioe;                         /* 48 */
    XUNlsLocale *numberLocale;                  /* 56 */
    XUNlsLocale *nlsLocale;                     /* 64: "en_US", reads literals */
    XUScriptEngine scriptEngine;                /* 72: copy of the dialect's table */
    XUString *errorTag;                         /* 800 */
    XUString *fileManagerClassName;             /* 808 */
    XUScriptObject *fileManager;                /* 816 */
    XUScriptObject *autoreleaseList;            /* 824 */
    VariableInfo *variables;                    /* 832 */
    XUScriptPackageNode *packages;              /* 840 */
    XUScriptPackageNode *packageMark;           /* 848 */

    /* run state of the interpreter */
    ScriptStatement *currentStatement;          /* 856 */
    XUBoolean runFinished;
    XUBoolean repeatPending;
    XUBoolean activeFlags[XUSC_MAX_BLOCK_LEVELS];
    XUBoolean takenFlags[XUSC_MAX_BLOCK_LEVELS];
    int32_t blockLevel;
    LoopFrame loopFrames[XUSC_MAX_LOOPS];
    int32_t loopTop;
    TryFrame tryFrames[XUSC_MAX_TRIES];
    int32_t tryTop;
    ScriptFunctionNode *functionList;
    FunctionFrame *functionFrames;              /* innermost frame; NULL when none */
    void *runReserved[2];                       /* keeps outputInfo at 3520 */

    void *outputInfo;                           /* 3520 */
    void *globals;                              /* 3528 */

    /* operation slots */
    void (*destroyContext)(XUScriptContext *context);                        /* 3536 */
    XUStatus (*compileText)(XUScriptContext *context, const XUChar *text, XUStrSize length);
    XUStatus (*unsupportedOperation)(void);
    XUString *(*newStringArray)(XUStringHandle xustring, XUPoolh pool, int count);
    XUStatus (*formatArgumentText)(void *ignored, XUString *array, int index, XUString *text,
                                   XUString *prefix, XUBoolean quote);
    void (*freeStringArray)(XUString *array, int count);
    XUStatus (*declareVariable)(XUScriptContext *context, XUString *name, char type, cVal value,
                                XUBoolean retain);
    XUStatus (*declareObjectVariable)(XUScriptContext *context, XUString *name,
                                      XUString *className, XUString *arguments, int count,
                                      XUBoolean retain);
    void (*removeVariable)(XUScriptContext *context, VariableInfo *variable);
    void (*removeVariableNamed)(XUScriptContext *context, XUString *name);
    XUStatus (*callIntoVariable)(XUScriptContext *context, XUString *method, XUString *arguments,
                                 int count, XUString *variableName);
    XUStatus (*copyVariable)(XUScriptContext *context, XUScriptContext *target, XUString *name,
                             XUBoolean retain);
    XUStatus (*declarePackage)(XUScriptContext *context, XUString *name);      /* 3632 */
    XUScriptObject *(*getObjectVariable)(XUScriptContext *context, XUString *name,
                                         XUStatus *status);
    XUStatus (*parseTemplate)(XUScriptContext *context, XUString *source, ScriptStatement **list);
    XUStatus (*runStatements)(XUScriptContext *context, XUString **text);
    void (*freeStatements)(XUScriptContext *context, ScriptStatement *first);
    XUStatus (*beginRun)(XUScriptContext *context, ScriptStatement *list);
    void (*endRun)(XUScriptContext *context);
    void (*releaseVariables)(XUScriptContext *context, XUBoolean all);
    void (*releasePackages)(XUScriptContext *context, XUBoolean all);
    XUStatus (*setFileManagerClassName)(XUScriptContext *context, const XUChar *name);
    XUStatus (*setFileManager)(XUScriptContext *context, XUScriptObject *manager);
    XUString *(*statementText)(XUScriptContext *context, FunctionFrame *frame,
                               ScriptStatement *statement);

    XUScriptOutputFunc outputVector;            /* 3728 */
    XUStatus (*compileScript)(XUScriptContext *context, XUString *source, void **result,
                              XUString *output);
    XUStatus (*runCompiled)(XUScriptContext *context, void *compiled);
    void *threadManager[6];                     /* thread list, its lock and events */
    XUStatus (*loadCompiledPackage)(XUScriptContext *context, void *compiled);
    XUEventh threadCancel;                      /* 3808: NULL: the run cannot be cancelled */
    void *reserved;                             /* 3816 */
    XUBoolean (*runCancelled)(XUScriptContext *context); /* 3824 */
    XUExtensionh xueeam;                        /* 3832 */
};

#define XUSC_CONTEXT_AT(field_, off_) \
    XU_STATIC_ASSERT(offsetof(XUScriptContext, field_) == (off_), "context " #field_ " at " #off_)
XU_STATIC_ASSERT(sizeof(XUScriptContext) == 3840, "XUScriptContext is 3840 bytes");
XUSC_CONTEXT_AT(env, 8);
XUSC_CONTEXT_AT(pool, 16);
XUSC_CONTEXT_AT(xustring, 40);
XUSC_CONTEXT_AT(scriptEngine, 72);
XUSC_CONTEXT_AT(errorTag, 800);
XUSC_CONTEXT_AT(autoreleaseList, 824);
XUSC_CONTEXT_AT(variables, 832);
XUSC_CONTEXT_AT(currentStatement, 856);
XUSC_CONTEXT_AT(outputInfo, 3520);
XUSC_CONTEXT_AT(globals, 3528);
XUSC_CONTEXT_AT(destroyContext, 3536);
XUSC_CONTEXT_AT(declarePackage, 3632);
XUSC_CONTEXT_AT(statementText, 3720);
XUSC_CONTEXT_AT(outputVector, 3728);
XUSC_CONTEXT_AT(threadCancel, 3808);
XUSC_CONTEXT_AT(runCancelled, 3824);
XUSC_CONTEXT_AT(xueeam, 3832);

/* ---------------------------------------------------- fixed layouts */

XU_STATIC_ASSERT(sizeof(XUScriptObject) == 56, "_XUScriptObject is 56 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptObject, publicMembers) == 8, "publicMembers at 8");
XU_STATIC_ASSERT(offsetof(XUScriptObject, numPublic) == 16, "numPublic at 16");
XU_STATIC_ASSERT(offsetof(XUScriptObject, classDefinition) == 24, "classDefinition at 24");
XU_STATIC_ASSERT(offsetof(XUScriptObject, retainCount) == 32, "retainCount at 32");
XU_STATIC_ASSERT(offsetof(XUScriptObject, autoreleaseNext) == 48, "autoreleaseNext at 48");

XU_STATIC_ASSERT(sizeof(XUScriptFunction) == 24, "method row is 24 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptFunction, method) == 16, "method at 16");

XU_STATIC_ASSERT(sizeof(XUScriptClassMember) == 32, "member row is 32 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptClassMember, className) == 8, "member className at 8");
XU_STATIC_ASSERT(offsetof(XUScriptClassMember, type) == 16, "member type at 16");
XU_STATIC_ASSERT(offsetof(XUScriptClassMember, isConstant) == 17, "member isConstant at 17");
XU_STATIC_ASSERT(offsetof(XUScriptClassMember, value) == 24, "member value at 24");

XU_STATIC_ASSERT(sizeof(XUScriptClassNativeMember) == 32, "native member row is 32 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptClassNativeMember, xuscriptType) == 16, "xuscriptType at 16");
XU_STATIC_ASSERT(offsetof(XUScriptClassNativeMember, classname) == 24, "classname at 24");

XU_STATIC_ASSERT(sizeof(XUScriptClass) == 96, "XUScriptClass_S is 96 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptClass, publicMemberCount) == 24, "publicMemberCount at 24");
XU_STATIC_ASSERT(offsetof(XUScriptClass, methodCount) == 40, "methodCount at 40");
XU_STATIC_ASSERT(offsetof(XUScriptClass, staticFunctions) == 48, "staticFunctions at 48");
XU_STATIC_ASSERT(offsetof(XUScriptClass, staticConstantCount) == 72, "staticConstantCount at 72");
XU_STATIC_ASSERT(offsetof(XUScriptClass, instanceSize) == 76, "instanceSize at 76");
XU_STATIC_ASSERT(offsetof(XUScriptClass, instanceMemberDeclarations) == 88,
                 "instanceMemberDeclarations at 88");

XU_STATIC_ASSERT(sizeof(VariableInfo) == 272, "_VariableInfo is 272 bytes");
XU_STATIC_ASSERT(offsetof(VariableInfo, type) == 120, "type at 120");
XU_STATIC_ASSERT(offsetof(VariableInfo, classname) == 128, "classname at 128");
XU_STATIC_ASSERT(offsetof(VariableInfo, value) == 248, "value at 248");
XU_STATIC_ASSERT(offsetof(VariableInfo, isConstant) == 256, "isConstant at 256");
XU_STATIC_ASSERT(offsetof(VariableInfo, retain) == 257, "retain at 257");
XU_STATIC_ASSERT(offsetof(VariableInfo, next) == 264, "next at 264");

XU_STATIC_ASSERT(sizeof(XUScriptString) == 176, "String instance is header and record");
XU_STATIC_ASSERT(offsetof(XUScriptString, string) == 56, "string follows the header");

XU_STATIC_ASSERT(sizeof(XUScriptObjectArray) == 88, "XUScriptObjectArray_S is 88 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptObjectArray, size) == 56, "size at 56");
XU_STATIC_ASSERT(offsetof(XUScriptObjectArray, count) == 64, "count at 64");
XU_STATIC_ASSERT(offsetof(XUScriptObjectArray, isObjectArray) == 72, "isObjectArray at 72");
XU_STATIC_ASSERT(offsetof(XUScriptObjectArray, itemSize) == 76, "itemSize at 76");
XU_STATIC_ASSERT(offsetof(XUScriptObjectArray, theArray) == 80, "theArray at 80");

XU_STATIC_ASSERT(sizeof(StatementKind) == 4, "StatementKind is 32-bit");
XU_STATIC_ASSERT(sizeof(ScriptKeyword) == 24, "keyword row is 24 bytes");
XU_STATIC_ASSERT(offsetof(ScriptKeyword, length) == 16, "keyword length at 16");
XU_STATIC_ASSERT(sizeof(ScriptCompareEntry) == 24, "compare row is 24 bytes");
XU_STATIC_ASSERT(sizeof(ScriptTypeName) == 24, "type-name row is 24 bytes");
XU_STATIC_ASSERT(offsetof(ScriptTypeName, letter) == 16, "type letter at 16");

/* ---------------------------------------- macros of generated code */

#ifndef XUSC_NO_MODULE_MACROS

/* Status names of generated code. */
#define ParseOK XU_OK
#define ParseNoMemory XU_NOMEM
#define ParseBadTag SCRIPT_PARSE_BADTAG
#define ParseBadArguments SCRIPT_PARSE_BADARGUMENTS
#define ParseNoTagEnd SCRIPT_PARSE_NOTAGEND
#define ParseUnknownTag SCRIPT_PARSE_UNKNOWNTAG
#define CallJavaException SCRIPT_CALL_JAVAEXCEPTION
#define CallUnknownObjectReference SCRIPT_CALL_UNKNOWNOBJECT
#define CallNullObjectReference SCRIPT_CALL_NULLOBJECT
#define CallUnknownParameter SCRIPT_CALL_UNKNOWNPARAMETER
#define CallUnknownMethod SCRIPT_CALL_UNKNOWNMETHOD
#define CallBadCast SCRIPT_CALL_BADCAST
#define CallIllegalCast SCRIPT_CALL_ILLEGALCAST
#define JavaException SCRIPT_JAVAEXCEPTION
#define UnknownVariable SCRIPT_UNKNOWNVARIABLE
#define VariableExists SCRIPT_VARIABLEEXISTS
#define UnknownClass SCRIPT_UNKNOWNCLASS
#define UnknownMember SCRIPT_UNKNOWNMEMBER
#define BadValue SCRIPT_BADVALUE
#define VirtualMethod SCRIPT_VIRTUALCALL

/* Kernel string fields. */
#define STGLEN(s_) ((s_)->len)
#define STGTEXT(s_) ((s_)->stg)
#define STGENCODING(s_) ((s_)->encoding)
#define STGALLOC(s_) ((s_)->allocSize)
#define STGPOOL(s_) ((s_)->pool)
#define STGEXT(s_) ((s_)->extHandle)
#define STGCHAR(s_, i_) ((s_)->stg[(i_)])
#define STGEND(s_) (&(s_)->stg[(s_)->len - 1])

/* String extension calls, through the given extension or the string's own. */
#define xuStringCreate(ext_, pool_, text_, len_, copy_) \
    ((ext_)->stringCreate((XUExtensionh)(ext_), (pool_), (text_), (len_), (copy_)))
#define xuStringCreateSized(ext_, pool_, text_, len_, size_) \
    ((ext_)->stringCreateSized((XUExtensionh)(ext_), (pool_), (text_), (len_), (size_)))
#define xuStringInitStatic(ext_, str_, pool_, text_, len_) \
    ((ext_)->stringInitStatic((XUExtensionh)(ext_), (str_), (pool_), (text_), (len_)))
#define xuStringClone(pool_, str_)                                                     \
    ((str_)->extHandle->stringCreate((XUExtensionh)(str_)->extHandle, (pool_), (str_)->stg, \
                                     (str_)->len, TRUE))
#define xuStringSubstring(pool_, str_, index_)                                              \
    ((str_)->extHandle->stringCreate((XUExtensionh)(str_)->extHandle, (pool_),               \
                                     (str_)->stg + (index_), (str_)->len - (index_), TRUE))
#define xuStringDecode(str_, out_, pool_, enc_) \
    ((str_)->extHandle->stringDecode((str_), (out_), (pool_), (enc_)))
#define xuStringDestroy(str_) ((str_)->extHandle->stringDestroy(str_))
#define xuStringConcatText(str_, text_, len_, enc_) \
    ((str_)->extHandle->stringConcatText((str_), (text_), (len_), (enc_)))
#define xuStringConcat(str_, other_) ((str_)->extHandle->stringConcat((str_), (other_)))
#define xuStringCopyText(str_, text_, len_, enc_) \
    ((str_)->extHandle->stringCopyText((str_), (text_), (len_), (enc_)))
#define xuStringCopy(str_, other_) ((str_)->extHandle->stringCopy((str_), (other_)))
#define xuStringEqual(str_, other_) ((str_)->extHandle->stringEqual((str_), (other_)))
#define xuStringEqualText(str_, text_, len_, enc_, status_) \
    ((str_)->extHandle->stringEqualText((str_), (text_), (len_), (enc_), (status_)))
#define xuStringCaseEqual(str_, other_) \
    xuzseqn((str_)->stg, (size_t)(str_)->len, (other_)->stg, (size_t)(other_)->len)
#define xuStringCaseEqualText(str_, text_, len_, enc_, status_) \
    ((str_)->extHandle->stringCaseEqualText((str_), (text_), (len_), (enc_), (status_)))
#define xuStringStartsWith(str_, other_) ((str_)->extHandle->stringStartsWith((str_), (other_)))
#define xuStringStartsWithText(str_, text_, len_, enc_, status_) \
    ((str_)->extHandle->stringStartsWithText((str_), (text_), (len_), (enc_), (status_)))
#define xuStringIndex(str_, other_) xuzsndx((str_)->stg, (str_)->len, (other_)->stg, (other_)->len)
#define xuStringInsertText(str_, index_, text_, len_, enc_) \
    ((str_)->extHandle->stringInsertText((str_), (index_), (text_), (len_), (enc_)))
#define xuStringInsert(str_, index_, other_)                                           \
    ((str_)->extHandle->stringInsertText((str_), (index_), (other_)->stg, (other_)->len, \
                                         NLScei_XUChar))

/* The kernel string inside a String object. */
#define xuStringOfString(obj_) (&((XUScriptString *)(obj_))->string)

/* Class building. */
#define METHOD_PROTOTYPE(fn_, cName_)                                                \
    static XUStatus fn_(XUScriptContext *context, cName_ *this, cVal *args, int numParams, \
                        cVal *returnValue)
#define STATIC_METHOD_PROTOTYPE(fn_)                                                       \
    static XUStatus fn_(XUScriptContext *context, XUScriptClass *thisClass, cVal *args,    \
                        int numParams, cVal *returnValue)
#define SCRIPT_METHOD(name_, signature_, fn_) \
    { (name_), (signature_), (XUScriptFunctionCall)(fn_) }
#define SCRIPT_CONSTRUCTOR(signature_, fn_) \
    { XUScriptConstructorName, (signature_), (XUScriptFunctionCall)(fn_) }
#define SCRIPT_DESTRUCTOR(fn_) \
    { XUScriptDestructorName, XUTEXT("()v"), (XUScriptFunctionCall)(fn_) }
#define SCRIPT_VIRTUAL_METHOD(name_, signature_) { (name_), (signature_), NULL }
#define SCRIPT_MEMBER(name_, type_) { (name_), XUTEXT(""), (type_), FALSE, { { 0 } } }
#define SCRIPT_OBJECT_MEMBER(name_, className_) \
    { (name_), (className_), C_OBJECT, FALSE, { { 0 } } }
#define SCRIPT_METHOD_COUNT(rows_) ((int)(sizeof(rows_) / sizeof((rows_)[0])))

#define xuScriptSetMember(members_, index_, name_, className_, type_, object_) \
    do {                                                                      \
        (members_)[(index_)].name = (name_);                                  \
        (members_)[(index_)].className = (className_);                        \
        (members_)[(index_)].type = (type_);                                  \
        (members_)[(index_)].isConstant = FALSE;                              \
        (members_)[(index_)].value.cValue.objectValue = (object_);            \
    } while (0)
#define xuScriptSetConstantMember(members_, index_, name_, className_, type_, object_) \
    do {                                                                              \
        (members_)[(index_)].name = (name_);                                          \
        (members_)[(index_)].className = (className_);                                \
        (members_)[(index_)].type = (type_);                                          \
        (members_)[(index_)].isConstant = TRUE;                                       \
        (members_)[(index_)].value.cValue.objectValue = (object_);                    \
    } while (0)
#define xuScriptMemberValue(members_, index_) ((members_)[(index_)].value.cValue)

#define xuScriptClassSetName(class_, name_) ((class_)->name = (name_))
#define xuScriptClassSetSuperClass(class_, super_) ((class_)->superClass = (super_))
#define xuScriptClassSetMembers(class_, rows_, count_) \
    ((class_)->publicMembers = (rows_), (class_)->publicMemberCount = (count_))
#define xuScriptClassSetMethods(class_, rows_, count_) \
    ((class_)->methods = (rows_), (class_)->methodCount = (count_))
#define xuScriptClassSetStaticMethods(class_, rows_, count_) \
    ((class_)->staticFunctions = (rows_), (class_)->staticFunctionCount = (count_))
#define xuScriptClassSetStaticConstants(class_, rows_, count_) \
    ((class_)->staticConstants = (rows_), (class_)->staticConstantCount = (count_))
/* Generated code passes its member declarations as C text; the record
 * field holds rows, so a compiled class records none. */
#define xuScriptClassDefineInstance(class_, size_, structName_, memberText_)              \
    ((class_)->instanceSize = (int32_t)(size_), (class_)->instanceStructureName = (structName_), \
     (void)(memberText_), (class_)->instanceMemberDeclarations = NULL)

/* Member declaration rows. */
#define C_VARIABLE(type_, name_, letter_, className_) { (type_), (name_), (letter_), (className_) }
#define C_NATIVE_VAR(type_, name_) C_VARIABLE(type_, name_, C_NATIVE, NULL)
#define C_OBJECT_VAR(name_, className_) \
    C_VARIABLE(XUTEXT("XUScriptObject *"), name_, C_OBJECT, className_)
#define C_CHAR_VAR(name_) C_VARIABLE(XUTEXT("XUChar"), name_, C_CHAR, NULL)
#define C_INTEGER_VAR(name_) C_VARIABLE(XUTEXT("XUScriptInteger"), name_, C_INTEGER, NULL)
#define C_DOUBLE_VAR(name_) C_VARIABLE(XUTEXT("XUScriptDouble"), name_, C_DOUBLE, NULL)
#define C_BOOLEAN_VAR(name_) C_VARIABLE(XUTEXT("XUBoolean"), name_, C_BOOLEAN, NULL)
#define C_UINTEGER_VAR(name_) C_VARIABLE(XUTEXT("XUScriptUnsigned"), name_, C_UINTEGER, NULL)
#define C_LAST_VARIABLE { NULL, NULL, 0, NULL }

/* Context helpers. The module text itself defines xuscriptDeclarePackage,
 * releaseAutoList, retainCObject and releaseCObject after these headers, so
 * they are left to it. */
#define xuScriptContextRunCancelled(context_) \
    ((context_)->threadCancel == NULL ? FALSE : (context_)->runCancelled(context_))
#define xuScriptContextGetLogger(context_) ((context_)->scriptHandle->logger)

#endif /* XUSC_NO_MODULE_MACROS */

#ifdef __cplusplus
}
#endif

#endif /* XUSCRIPT_H */

/*
 * tables.cc - the two data tables of generated modules: the status defines
 * ("#define NAME 0x%x", formatted with the row's code) and the layout of
 * the kernel and engine structures that compiled code reads directly.
 *
 * An in-process compile declares these to its compiler instead of the
 * public headers; an external module takes the same names and offsets
 * from the headers, which carry static asserts on every offset listed here.
 */
#include "tables.h"

#include "xuscript.h"

// One name gives the value, the text and the length. The cast through uint32_t keeps a negative
// status from being sign-extended to 64 bits. The length comes from the narrow literal, which has
// as many characters as the UTF-16 text has units because the names are ASCII: for XU_NOMEM 8 + 8
// + 6 = 22, the terminator taken off by the - 1.
#define XUSC_STATUS_ROW(name_) {(int64_t)(uint32_t)name_, u"#define " #name_ " 0x%x\n", sizeof("#define " #name_ " 0x%x\n") - 1}

extern "C" {

const ScriptStatusRow scriptStatusTable[] = {
    XUSC_STATUS_ROW(XU_NOMEM),
    XUSC_STATUS_ROW(XU_ARGERROR),
    XUSC_STATUS_ROW(SCRIPT_PARSE_BADTAG),
    XUSC_STATUS_ROW(SCRIPT_PARSE_BADARGUMENTS),
    XUSC_STATUS_ROW(SCRIPT_PARSE_NOTAGEND),
    XUSC_STATUS_ROW(SCRIPT_PARSE_UNKNOWNTAG),
    XUSC_STATUS_ROW(SCRIPT_CALL_JAVAEXCEPTION),
    XUSC_STATUS_ROW(SCRIPT_CALL_UNKNOWNOBJECT),
    XUSC_STATUS_ROW(SCRIPT_CALL_NULLOBJECT),
    XUSC_STATUS_ROW(SCRIPT_CALL_UNKNOWNPARAMETER),
    XUSC_STATUS_ROW(SCRIPT_CALL_UNKNOWNMETHOD),
    XUSC_STATUS_ROW(SCRIPT_CALL_BADCAST),
    XUSC_STATUS_ROW(SCRIPT_CALL_ILLEGALCAST),
    XUSC_STATUS_ROW(SCRIPT_JAVAEXCEPTION),
    XUSC_STATUS_ROW(SCRIPT_UNKNOWNVARIABLE),
    XUSC_STATUS_ROW(SCRIPT_VARIABLEEXISTS),
    XUSC_STATUS_ROW(SCRIPT_UNKNOWNCLASS),
    XUSC_STATUS_ROW(SCRIPT_UNKNOWNMEMBER),
    XUSC_STATUS_ROW(SCRIPT_BADVALUE),
    XUSC_STATUS_ROW(SCRIPT_VIRTUALCALL),
    XUSC_STATUS_ROW(SCRIPT_NOSUPERCLASS),
    XUSC_STATUS_ROW(SCRIPT_EXIT),
    XUSC_STATUS_ROW(SCRIPT_ABORT),
    XUSC_STATUS_ROW(SCRIPT_UNKNOWN_OPERATOR),
    XUSC_STATUS_ROW(SCRIPT_INVALID_COMPARISON),
    XUSC_STATUS_ROW(SCRIPT_IF_TOO_DEEP),
    XUSC_STATUS_ROW(SCRIPT_ELSE_WITHOUT_IF),
    XUSC_STATUS_ROW(SCRIPT_ENDIF_WITHOUT_IF),
    XUSC_STATUS_ROW(SCRIPT_DO_TOO_DEEP),
    XUSC_STATUS_ROW(SCRIPT_UNTIL_IN_IF),
    XUSC_STATUS_ROW(SCRIPT_TRY_TOO_DEEP),
    XUSC_STATUS_ROW(SCRIPT_MALFORMED_CATCH),
    XUSC_STATUS_ROW(SCRIPT_UNMATCHED_ENDTRY),
    XUSC_STATUS_ROW(SCRIPT_DO_EMPTY),
    XUSC_STATUS_ROW(SCRIPT_ABORT_NO_IDENTIFIER),
    XUSC_STATUS_ROW(SCRIPT_DONE_WITHOUT_DO),
    XUSC_STATUS_ROW(SCRIPT_UNTIL_WITHOUT_DO),
    XUSC_STATUS_ROW(SCRIPT_BREAK_NO_LOOP),
    XUSC_STATUS_ROW(SCRIPT_TYPE_MISMATCH),
    XUSC_STATUS_ROW(SCRIPT_DO_MISMATCH),
    XUSC_STATUS_ROW(SCRIPT_FN_NOPAREN),
    XUSC_STATUS_ROW(SCRIPT_FN_MISSINGTYPE),
    XUSC_STATUS_ROW(SCRIPT_FN_BADPARMS),
    XUSC_STATUS_ROW(SCRIPT_NESTED_FUNCTION),
    XUSC_STATUS_ROW(SCRIPT_UNMATCHED_ENDFN),
    XUSC_STATUS_ROW(SCRIPT_FN_NOEND),
    XUSC_STATUS_ROW(SCRIPT_FUNCTION_DUPLICATE),
    XUSC_STATUS_ROW(SCRIPT_FN_NORETURNVALUE),
    XUSC_STATUS_ROW(SCRIPT_FN_BADRETURNTYPE),
    XUSC_STATUS_ROW(SCRIPT_IMPORT_NOTFOUND),
    XUSC_STATUS_ROW(SCRIPT_IMPORT_NOTREAD),
    XUSC_STATUS_ROW(SCRIPT_RETURN_NOFN),
    XUSC_STATUS_ROW(SCRIPT_RETURN_VALUEFORVOID),
    XUSC_STATUS_ROW(SCRIPT_UNKNOWN_CONSTRUCTOR),
    XUSC_STATUS_ROW(SCRIPT_CONTINUE_OUTSIDELOOP),
    XUSC_STATUS_ROW(SCRIPT_THROW),
    XUSC_STATUS_ROW(SCRIPT_UNKNOWN_COMPARISON),
    XUSC_STATUS_ROW(SCRIPT_BADCOMPARISON),
    XUSC_STATUS_ROW(SCRIPT_BADSTRING),
    XUSC_STATUS_ROW(SCRIPT_OPENLOOP),
    XUSC_STATUS_ROW(SCRIPT_OPENTRY),
    XUSC_STATUS_ROW(SCRIPT_OPENIF),
    XUSC_STATUS_ROW(SCRIPT_CALL_NOTOBJECT),
    XUSC_STATUS_ROW(SCRIPT_ELSE_REPEATED),
    XUSC_STATUS_ROW(SCRIPT_ELSEIF_AFTER_ELSE),
    XUSC_STATUS_ROW(SCRIPT_RETURN_TYPEMISMATCH),
    XUSC_STATUS_ROW(SCRIPT_VAR_NOTOBJECT),
    XUSC_STATUS_ROW(SCRIPT_SET_MALFORMED),
    XUSC_STATUS_ROW(SCRIPT_BADSET),
    XUSC_STATUS_ROW(SCRIPT_VALUE_READONLY),
    XUSC_STATUS_ROW(SCRIPT_VALUE_NULL),
    XUSC_STATUS_ROW(SCRIPT_COMP_NOPKG),
    XUSC_STATUS_ROW(SCRIPT_COMP_MULTPKG),
    /* The one define with two blanks before its value. */
    {(int64_t)(uint32_t)SCRIPT_CLOSE_PAREN_MISSING, u"#define SCRIPT_CLOSE_PAREN_MISSING  0x%x\n", 41},
    XUSC_STATUS_ROW(SCRIPT_QUOTE_MISSING),
    XUSC_STATUS_ROW(SCRIPT_SINGLE_QUOTE_MISSING),
    XUSC_STATUS_ROW(SCRIPT_PARSE_BADCAST),
    XUSC_STATUS_ROW(SCRIPT_CAST_UNKNOWN_TYPE),
    XUSC_STATUS_ROW(SCRIPT_CANCELLED),
    XUSC_STATUS_ROW(SCRIPT_THIS_IN_STATIC),
    {0, nullptr, 0},
};

} // extern "C"

namespace {

// Width comes before offset, as in ScriptLayoutField. Both are uint32_t, so exchanged numbers
// would still compile. The width has to be the size of the declared type, in bytes.
#define FIELD(name_, width_, offset_, decl_) {name_, width_, offset_, decl_}
// A reader of a list has no count to go by and stops at the NULL name, so each list must end with
// this row.
#define FIELDS_END {nullptr, 0, 0, nullptr}

// Offsets are absolute, and bytes that compiled code does not read have no row: here 0 to 23 and
// 40 to 119 of the 120. The pointers are 8 bytes wide, so memAlloc at 24 ends where memFree
// starts.
const ScriptLayoutField kPool[] = {
    FIELD("memAlloc", 8, 24, "XUMemPtr (*%s)( XUPoolh,XUMemSize,XUFlags )"),
    FIELD("memFree", 8, 32, "XUStatus (*%s)( XUPoolh,XUMemPtr )"),
    FIELDS_END,
};

const ScriptLayoutField kStringExtension[] = {
    FIELD("stringCreate", 8, 88, "XUString * (*%s)( XUExtensionh,XUPoolh,XUChar *,XUStrSize,XUBoolean )"),
    FIELD("stringCreateSized", 8, 96, "XUString * (*%s)( XUExtensionh,XUPoolh,XUChar *,XUStrSize,XUStrSize )"),
    FIELD("stringDecode", 8, 152, "XUStatus (*%s)( XUString *,XUNarrowString **,XUPoolh,NLScei )"),
    FIELD("stringDestroy", 8, 160, "XUStatus (*%s)( XUString * )"),
    FIELD("stringConcatText", 8, 168, "XUStatus (*%s)( XUString *,XUMemPtr,XUStrSize,NLScei )"),
    FIELD("stringConcat", 8, 176, "XUStatus (*%s)( XUString *,XUString * )"),
    FIELD("stringCopyText", 8, 184, "XUStatus (*%s)( XUString *,XUMemPtr,XUStrSize,NLScei )"),
    FIELD("stringCopy", 8, 192, "XUStatus (*%s)( XUString *,XUString * )"),
    FIELD("stringEqual", 8, 200, "XUBoolean (*%s)( XUString *,XUString * )"),
    FIELD("stringEqualText", 8, 208, "XUBoolean (*%s)( XUString *,XUMemPtr,XUStrSize,NLScei,XUStatus * )"),
    FIELD("stringCaseEqualText", 8, 216, "XUBoolean (*%s)( XUString *,XUMemPtr,XUStrSize,NLScei,XUStatus * )"),
    FIELD("stringStartsWith", 8, 224, "XUBoolean (*%s)( XUString *,XUString * )"),
    FIELD("stringStartsWithText", 8, 232, "XUBoolean (*%s)( XUString *,XUMemPtr,XUStrSize,NLScei,XUStatus * )"),
    FIELD("stringInitStatic", 8, 288, "void (*%s)( XUExtensionh,XUString *,XUPoolh,XUChar *,XUStrSize )"),
    FIELD("stringInsertText", 8, 296, "XUStatus (*%s)( XUString *,XUStrSize,XUMemPtr,XUStrSize,NLScei )"),
    FIELDS_END,
};

// The one-byte flags at 64 and 96 are followed by padding up to the next multiple of 8. allocSize
// is declared long with a width of 8, which fits platforms whose long has 64 bits. encoding ends
// at 116, and the structure is padded to 120.
const ScriptLayoutField kString[] = {
    FIELD("extHandle", 8, 56, "struct xustring_ext_S * %s"),
    FIELD("isStatic", 1, 64, "uint8_t %s"),
    FIELD("stg", 8, 72, "XUChar *%s"),
    FIELD("len", 8, 80, "XUStrSize %s"),
    FIELD("pool", 8, 88, "void *%s"),
    FIELD("needsFree", 1, 96, "uint8_t %s"),
    FIELD("allocSize", 8, 104, "long %s"),
    FIELD("encoding", 4, 112, "int %s"),
    FIELDS_END,
};

// The two strings are embedded, not pointed to, so their width is the total size of _XUString,
// 120. The rest follows from it: type at 120, classname at 128 after padding, value at 128 + 120 =
// 248, and next at 264 ends the structure at 272. A change in the size of _XUString moves these
// offsets and the total.
const ScriptLayoutField kVariableInfo[] = {
    FIELD("name", 120, 0, "struct _XUString %s"),
    FIELD("type", 1, 120, "char %s"),
    FIELD("classname", 120, 128, "struct _XUString %s"),
    FIELD("value", 8, 248, "XUScriptValue %s"),
    FIELD("isConstant", 1, 256, "uint8_t %s"),
    FIELD("retain", 1, 257, "uint8_t %s"),
    FIELD("next", 8, 264, "VariableInfo *%s"),
    FIELDS_END,
};

// Three pointers fill the 24 bytes without a gap. A class points to arrays of this structure
// through methods and staticFunctions, so the total size is also the step from one element to the
// next.
const ScriptLayoutField kFunction[] = {
    FIELD("name", 8, 0, "XUChar *%s"),
    FIELD("signature", 8, 8, "XUChar *%s"),
    FIELD("method", 8, 16, "XUScriptFunctionCall %s"),
    FIELDS_END,
};

// type and isConstant share the bytes at 16 and 17; padding brings the 8-byte cVal to 24.
// publicMembers and staticConstants of a class point to arrays of these, each element 32 bytes.
const ScriptLayoutField kClassMember[] = {
    FIELD("name", 8, 0, "XUChar *%s"),
    FIELD("className", 8, 8, "XUChar *%s"),
    FIELD("type", 1, 16, "char %s"),
    FIELD("isConstant", 1, 17, "uint8_t %s"),
    FIELD("value", 8, 24, "cVal %s"),
    FIELDS_END,
};

// Easily confused with the member above: here type is a text and comes first, name is second, and
// the one-letter type is xuscriptType at 16.
const ScriptLayoutField kNativeMember[] = {
    FIELD("type", 8, 0, "XUChar *%s"),
    FIELD("name", 8, 8, "XUChar *%s"),
    FIELD("xuscriptType", 1, 16, "char %s"),
    FIELD("classname", 8, 24, "XUChar *%s"),
    FIELDS_END,
};

// Each array pointer has an int count beside it. Most counts are followed by 4 bytes of padding
// before the next pointer, but staticConstantCount at 72 and instanceSize at 76 share one 8-byte
// slot. The last pointer ends at 96, the size of the structure.
const ScriptLayoutField kClass[] = {
    FIELD("name", 8, 0, "XUChar *%s"),
    FIELD("superClass", 8, 8, "XUScriptClass *%s"),
    FIELD("publicMembers", 8, 16, "XUScriptClassMember *%s"),
    FIELD("publicMemberCount", 4, 24, "int %s"),
    FIELD("methods", 8, 32, "XUScriptFunction *%s"),
    FIELD("methodCount", 4, 40, "int %s"),
    FIELD("staticFunctions", 8, 48, "XUScriptFunction *%s"),
    FIELD("staticFunctionCount", 4, 56, "int %s"),
    FIELD("staticConstants", 8, 64, "XUScriptClassMember *%s"),
    FIELD("staticConstantCount", 4, 72, "int %s"),
    FIELD("instanceSize", 4, 76, "int %s"),
    FIELD("instanceStructureName", 8, 80, "XUChar *%s"),
    FIELD("instanceMemberDeclarations", 8, 88, "XUScriptClassNativeMember *%s"),
    FIELDS_END,
};

// Starts at 8: the first 8 bytes and those from 32 to 55 have no row but still count in the size
// of 56, which kObjectArray relies on.
const ScriptLayoutField kObject[] = {
    FIELD("publicMembers", 8, 8, "VariableInfo *%s"),
    FIELD("numPublic", 4, 16, "int %s"),
    FIELD("classDefinition", 8, 24, "XUScriptClass *%s"),
    FIELDS_END,
};

// classes points to a list of class pointers, not to an array of classes. The rows end at 52 while
// the structure has 64 bytes.
const ScriptLayoutField kPackage[] = {
    FIELD("name", 8, 0, "XUChar *%s"),
    FIELD("classes", 8, 8, "XUScriptClass ** %s"),
    FIELD("releasePackage", 8, 16, "void (*%s)( XUScriptContext *packageContext,XUScriptPackage *package )"),
    FIELD("initStatics", 8, 24, "XUStatus (*%s)( XUExtensionh scriptHandle,XUScriptPackage *package )"),
    /* One byte: a pointer declared here would cover the padding after it. */
    FIELD("staticsInitialized", 1, 32, "XUBoolean %s"),
    FIELD("superclassDependencies", 8, 40, "void *%s"),
    FIELD("superclassDependencyCount", 4, 48, "int %s"),
    FIELDS_END,
};

// The rows are not sorted by offset: newObjArray at 64 stands after newAutorelease at 304, and
// releaseAutoList at 472 before instanceOf at 312. Code that reads the list must sort it or place
// each field by its own offset. Entries declared with empty parentheses give a C compiler before
// C23 no parameter types to check, so the emitted arguments must already have the right types. The
// parameter names this and class make the declarations C, not C++.
const ScriptLayoutField kLanguagePackage[] = {
    FIELD("stringFromText", 8, 184, "XUScriptObject * (*%s)()"),
    FIELD("createString", 8, 192, "XUScriptObject * (*%s)()"),
    FIELD("stringWithLength", 8, 200, "XUScriptObject * (*%s)()"),
    FIELD("retainObject", 8, 224, "void (*%s)( XUScriptObject *this )"),
    FIELD("releaseObject", 8, 232, "void (*%s)( XUScriptContext *context,XUScriptObject *this )"),
    FIELD("autorelObject", 8, 248, "void (*%s)( XUScriptContext *context,XUScriptObject *this )"),
    FIELD("getConstructor", 8, 296, "XUScriptFunction * (*%s)()"),
    FIELD("newAutorelease", 8, 304, "XUScriptObject * (*%s)()"),
    FIELD("newObjArray", 8, 64, "XUScriptObject * (*%s)()"),
    FIELD("arrayAddObj", 8, 80, "XUStatus (*%s)()"),
    FIELD("constructSuperclass", 8, 216,
          "XUStatus (*%s)( XUScriptContext *context,XUScriptObject *this,XUChar *signature,cVal *parms,int numparms );"),
    FIELD("newObject", 8, 272,
          "XUScriptObject *(*%s)( XUScriptContext *context,XUScriptClass *class,cVal *parameters,int numParams,XUChar *signature,XUBoolean autorelease,XUStatus *result );"),
    FIELD("releaseAutoList", 8, 472, "void (*%s)( XUScriptContext *context,XUScriptObject *list )"),
    FIELD("instanceOf", 8, 312, "XUBoolean (*%s)()"),
    FIELDS_END,
};

// Reached through engineData of the engine, which is a pointer, so the size of this structure does
// not affect the layout of the engine.
const ScriptLayoutField kEngineInfo[] = {
    FIELD("packageContext", 8, 0, "XUScriptContext *packageContext"),
    FIELD("verboseMethodErrors", 1, 72, "uint8_t %s"),
    FIELDS_END,
};

// Also unsorted. The engine is embedded by value in the context and in the extension, where its
// 728 bytes appear as a field width. invokeStaticMethod takes the method before the context, while
// the engineInvokeStaticMethod call emitted by statics.cc names the context first; the two
// argument orders must not be mixed up.
const ScriptLayoutField kEngine[] = {
    FIELD("findAndCall", 8, 168, "XUStatus (*%s)()"),
    FIELD("defaultPackageDefinition", 8, 448, "XUScriptPackage * %s"),
    FIELD("findMethod", 8, 192,
          "XUScriptFunction *(*%s)( XUScriptObject *object,XUScriptClass *class,XUString *name,XUString *signature )"),
    FIELD("engineData", 8, 576, "CEngineInfo * %s"),
    FIELD("invokeMethod", 8, 152,
          "XUStatus (*%s)( XUScriptFunction *method,XUScriptContext *context,XUScriptObject *theObject,cVal *args,int numargs,cVal *returnValue )"),
    FIELD("invokeStaticMethod", 8, 160,
          "XUStatus (*%s)( XUScriptFunction *method,XUScriptContext *context,XUScriptClass *theClass,cVal *args,int numargs,cVal *returnValue )"),
    FIELD("resolveStaticMember", 8, 24,
          "XUStatus (*%s)( XUScriptContext *context,XUString *classname,XUString *membername,char *type,XUScriptValue *result )"),
    FIELD("resolveClassname", 8, 96,
          "XUStatus (*%s)( void *,XUScriptContext *,XUString *,XUScriptClass **,XUString ** )"),
    FIELD("getStaticMember", 8, 176, "XUScriptClassMember * (*%s)( XUScriptClass *,XUString * )"),
    FIELDS_END,
};

// The embedded engine covers 72 to 799, so errorTag follows at 72 + 728 = 800. An engine function
// is found by adding both offsets: findMethod lies at 72 + 192 = 264 of the context. If the engine
// grows, the fields behind it move and their rows have to change with it.
const ScriptLayoutField kContext[] = {
    FIELD("scriptHandle", 8, 0, "XUExtensionh %s"),
    FIELD("xustring", 8, 40, "struct xustring_ext_S * %s"),
    FIELD("pool", 8, 16, "XUPoolh %s"),
    FIELD("scriptEngine", 728, 72, "struct _XUScriptEngine %s"),
    FIELD("autoreleaseList", 8, 824, "XUScriptObject *%s"),
    FIELD("errorTag", 8, 800, "struct _XUString * %s"),
    FIELD("declarePackage", 8, 3632, "XUStatus (*%s)()"),
    FIELD("variables", 8, 832, "VariableInfo *%s"),
    FIELD("outputInfo", 8, 3520, "void *%s"),
    FIELD("outputVector", 8, 3728,
          "XUStatus (*%s)( XUScriptContext *context,XUChar *text,XUStrSize len,void *info )"),
    FIELD("env", 8, 8, "void *%s"),
    FIELD("globals", 8, 3528, "void *%s"),
    FIELD("threadCancel", 8, 3808, "void *%s"),
    FIELD("runCancelled", 8, 3824, "XUBoolean (*%s)( XUScriptContext *context )"),
    FIELDS_END,
};

// cEngine covers 840 to 1567; the 8 bytes after it have no row, and addPackage follows at 1576.
const ScriptLayoutField kExtension[] = {
    FIELD("cEngine", 728, 840, "XUScriptEngine %s"),
    FIELD("addPackage", 8, 1576,
          "XUStatus (*%s)( XUScriptHandle scriptHandle,XUScriptPackage *package )"),
    FIELDS_END,
};

// The object is the first member, at offset 0, so a pointer to the array is also a valid pointer
// to its object. Its width must equal the size of _XUScriptObject, 56, which is where size begins.
const ScriptLayoutField kObjectArray[] = {
    FIELD("object", 56, 0, "XUScriptObject %s"),
    FIELD("size", 8, 56, "XUScriptUnsigned %s"),
    FIELD("count", 8, 64, "XUScriptUnsigned %s"),
    FIELD("isObjectArray", 1, 72, "XUBoolean %s"),
    FIELD("itemSize", 4, 76, "int %s"),
    FIELD("theArray", 8, 80, "void *%s"),
    FIELDS_END,
};

} // namespace

// The names are the struct tags that the declarations above use. A structure embedded by value
// stands before the one that holds it: _XUString before _VariableInfo, _XUScriptObject before
// XUScriptObjectArray_S, and _XUScriptEngine before the context and the extension. C needs the
// complete type first, so this order matters when the rows are declared in turn. The size includes
// bytes without a row.
extern "C" const ScriptLayoutRow scriptStructLayoutTable[] = {
    {"XU_POOL_S", 120, kPool},
    {"xustring_ext_S", 640, kStringExtension},
    {"_XUString", 120, kString},
    {"_VariableInfo", 272, kVariableInfo},
    {"XUScriptFunction_S", 24, kFunction},
    {"XUScriptClassMember_S", 32, kClassMember},
    {"XUScriptClassNativeMember_S", 32, kNativeMember},
    {"XUScriptClass_S", 96, kClass},
    {"_XUScriptObject", 56, kObject},
    {"XUScriptPackage_S", 64, kPackage},
    {"XUScriptLanguagePackage_S", 560, kLanguagePackage},
    {"CEngineInfo_S", 128, kEngineInfo},
    {"_XUScriptEngine", 728, kEngine},
    {"XUScriptContext_S", 3840, kContext},
    {"XUScriptExtension_s", 1616, kExtension},
    {"XUScriptObjectArray_S", 88, kObjectArray},
    {nullptr, 0, nullptr},
};

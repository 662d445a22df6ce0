/*
 * codegen.h - the script-to-C code generator: its state and the writers and
 * emitters every statement file shares.
 *
 * compileScript (driver.cc) runs one pass over a template script. Each
 * statement is classified by its keyword and handed at once to its emitter,
 * which appends C text to the scope being written: _scriptMain or the script
 * function that is open. Afterwards the driver assembles the module: the
 * prelude, the class and package code, the prototypes, the helpers, the
 * functions and _scriptMain, then the tail of the compile type.
 *
 * Text. Generated C is built as XUChar text in std::u16string buffers of the
 * state; the caller's output string receives the finished module. Every
 * script text that reaches the C goes through one of three writers:
 *   - writeTextLiteral: XUTEXT("...") literals, C escapes, every other unit
 *     outside printable ASCII as a numeric escape, a new piece every 81 units;
 *   - writeCommentText: comment bodies that cannot close their comment;
 *   - checked names (isCIdentifier), refused with SCRIPT_PARSE_BADTAG.
 * Characters become numeric XUChar codes.
 *
 * Status. Writers keep the first failure in their Out record and ignore
 * what follows it (sticky status); emitters return Out::status. Memory
 * failures of the standard containers are caught once, in compileScript,
 * and reported as XU_NOMEM.
 *
 * Ownership: the state and everything it holds live for one compileScript
 * call; parse records of the engine are released by guards on every path.
 */
#ifndef XUSC_CODEGEN_H
#define XUSC_CODEGEN_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "engine.h"
#include "interp.h"
#include "objects.h"
#include "packages.h"
#include "reader.h"
#include "xuarray.h"
#include "xudictionary.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xucodegen {

using U16 = std::u16string;
using V16 = std::u16string_view;

/* Depths 1 to 99 of the block stacks; index 0 stays unused. */
constexpr int kStackSize = 100;
/* Units of the one scratch line every formatted line is made in. */
constexpr size_t kFormatUnits = 4096;
/* Longest script function name, member or variable name written into C. */
constexpr size_t kMaxNameUnits = 255;
/* Imports nested deeper than this fail as unreadable (a file importing itself). */
constexpr int kMaxImportDepth = XUSC_MAX_IMPORT_DEPTH;

/* Needs flags: the standard locals a scope declares. */
enum Need {
    needOperand1,
    needOperand2,
    needCompareResult,
    needName,
    needOperandType,
    needCallArgs,
    needResultVariable,
    needCallClass,
    needCallMethod,
    needCallObject,
    needMethodName,
    needSignature,
    needCallVariableName,
    needCallVariable,
    needCallReturnValue,
    needStaticClass,
    needStaticMember,
    needStaticType,
    needStaticValue,
    needGlobalVariable,
    needStaticMemberValue,
    needStaticMarker,
    needPackageContext,
    needCount
};

/* ------------------------------------------------------------- records */

/* A declared variable, class member, static constant or parameter. */
struct VariableNode {
    U16 name;
    char type = 0;          /* l i u d b c */
    U16 className;          /* of an object; empty otherwise */
    int32_t index = 0;      /* position in its list */
    bool isParameter = false;
    bool isGlobal = false;
    bool isMember = false;
    bool isStatic = false;
};

/* Nodes in declaration order, with stable addresses. */
struct VariableList {
    std::vector<std::unique_ptr<VariableNode>> nodes;

    VariableNode *add(V16 name, char type, V16 className);
    VariableNode *find(V16 name) const;
    bool empty() const { return nodes.empty(); }
};

/* A script function or method: the engine's parsed definition and what the
 * generator adds to it. */
struct FunctionNode {
    FunctionDefinition *definition = nullptr; /* owned: released with the state */
    int32_t overload = 0;                     /* 0: the first of its name */
    bool isPrototype = false;                 /* no body yet: a virtual row */
    bool isStatic = false;
    bool isConstructor = false;
    bool isDestructor = false;
    U16 cName;                                /* C function name without overload */
};

struct PackageNode;

struct ClassNode {
    U16 name;
    U16 qualifiedName;
    U16 cName;
    bool hasSuperclass = false;
    U16 superclassName;
    U16 staticInitText;
    int32_t staticInitMaxArgs = 0;
    std::vector<std::unique_ptr<FunctionNode>> methods; /* declaration order */
    int32_t instanceMethodCount = 0;
    int32_t staticMethodCount = 0;
    VariableList members;
    VariableList staticConstants;
    bool hasDestructor = false;
    bool hasObjectMembers = false;
    bool objectDestructorWritten = false;
    PackageNode *package = nullptr;
    XUString *qualifiedString = nullptr; /* made for the function header parser */
};

struct PackageNode {
    U16 name;
    U16 cName;
    bool isLocal = false;
    std::vector<std::unique_ptr<ClassNode>> classes;
};

/* One scope: _scriptMain or the function being written. */
struct Scope {
    U16 text;
    size_t insertPos = 0;
    int32_t maxCallArgs = 0;
    VariableList locals;
    bool needs[needCount] = {};

    int32_t ifDepth = 0;
    int32_t ifLabels[kStackSize] = {};
    int32_t ifBranches[kStackSize] = {};
    U16 ifTexts[kStackSize];

    int32_t tryDepth = 0;
    int32_t tryLabels[kStackSize] = {};
    bool tryCatchSeen[kStackSize] = {};
    int32_t tryCounter = 0;

    int32_t loopDepth = 0;
    uint8_t loopKinds[kStackSize] = {};
    int32_t loopLabels[kStackSize] = {};
    int32_t loopCounter = 0;
};

struct CodegenState {
    XUScriptContext *context = nullptr;
    XUStringHandle strings = nullptr;

    Scope main;
    Scope func;
    bool inFunction = false;
    FunctionNode *function = nullptr;       /* the function being written */
    VariableList parameters;                /* of that function */
    bool funcReturnSeen = false;

    U16 functionsText;
    U16 mainPrologueText;
    U16 prototypeText;
    int32_t ifCounter = 0;                  /* module-wide */

    std::vector<std::unique_ptr<FunctionNode>> functionDefinitions;
    VariableList globals;

    std::vector<std::unique_ptr<PackageNode>> packages;
    PackageNode *currentPackage = nullptr;
    ClassNode *currentClass = nullptr;
    PackageNode *localPackage = nullptr;
    bool implementingClass = false;

    bool externalCompiler = false;
    bool hasLocalPackageOption = false;
    U16 localPackageOption;
    bool hasEntryPointOption = false;
    U16 entryPointOption;
    int32_t compileType = 1;

    XUDictionaryExt *dictionaries = nullptr;
    XUArrayExt *arrays = nullptr;
    XUDictionary *memberCache = nullptr;     /* qualified name -> class of the engine */
    XUArray *declaredPackages = nullptr;     /* names of package statements */
    int importDepth = 0;

    Scope &scope() { return inFunction ? func : main; }
    U16 &text() { return scope().text; }
    void need(Need n) { scope().needs[n] = true; }
    /* A static function that is not a constructor: no "this". */
    bool inStaticFunction() const
    {
        return inFunction && function != nullptr && function->isStatic && !function->isConstructor;
    }
};

/* ---------------------------------------------------------- text helpers */

V16 view(const XUString *s);
V16 view(const XUString &s);
U16 copyOf(const XUString *s);
U16 toU16(const char *ascii);
bool isWhite(XUChar c);
V16 trim(V16 s);
U16 decimal(int64_t value);

/* letter or "_", then letters, digits and "_"; ASCII; no C keyword. */
bool isCIdentifier(V16 name);

/* C identifiers derived from script names carry a prefix of their kind, so
 * that no script name meets a name of the module, the C library or another
 * package: "lv_" locals, "g_" script globals, "m_" instance members, "fn_"
 * script functions, "pkg_" packages, "cls_" classes. Names that take a
 * suffix are first encoded so that the mapping stays one to one: "_" becomes
 * "_u" and "." "_d"; every suffix the generator appends to an encoded name
 * begins with "_" and another letter or a digit. */
U16 encodedName(V16 name);
/* The C name of a declared local, global or instance member. */
U16 variableCName(const VariableNode &node);
/* A script function's C name without its overload number. */
U16 functionCName(V16 name);

/* A kernel string over the units, no copy (xuscView). */
XUString staticString(CodegenState &st, V16 text);
/* A new kernel string of the context's pool (NULL when it cannot be made);
 * the caller destroys it with xuscDestroyText. */
XUString *newString(CodegenState &st, V16 text);

/* Destroys a kernel string at the end of a scope. */
struct StringGuard {
    XUString *s;
    explicit StringGuard(XUString *string) : s(string) {}
    ~StringGuard() { xuscDestroyText(s); }
    StringGuard(const StringGuard &) = delete;
    StringGuard &operator=(const StringGuard &) = delete;
};

/* Appending writer with a sticky status. */
struct Out {
    U16 &t;
    XUStatus status = XU_OK;
    explicit Out(U16 &text) : t(text) {}

    Out &operator<<(V16 s)
    {
        if (status == XU_OK)
            t.append(s);
        return *this;
    }
    Out &operator<<(const char16_t *s) { return *this << V16(s); }
    Out &operator<<(const U16 &s) { return *this << V16(s); }
    Out &operator<<(int64_t n);
    Out &operator<<(int32_t n) { return *this << static_cast<int64_t>(n); }
    Out &fail(XUStatus s)
    {
        if (status == XU_OK)
            status = s;
        return *this;
    }
    bool ok() const { return status == XU_OK; }
};

/* One formatted line: "%s" takes a text, "%d" a number. A line longer than
 * the scratch line fails with XU_BUFTOOSMALL, as the formatter does. */
struct FormatArg {
    bool isNumber;
    V16 text;
    int64_t number;
    FormatArg(V16 s) : isNumber(false), text(s), number(0) {}
    FormatArg(const U16 &s) : isNumber(false), text(s), number(0) {}
    FormatArg(const char16_t *s) : isNumber(false), text(s), number(0) {}
    FormatArg(int32_t n) : isNumber(true), number(n) {}
    FormatArg(int64_t n) : isNumber(true), number(n) {}
};
void format(Out &o, V16 pattern, std::initializer_list<FormatArg> args);

/* ------------------------------------------------------------- writers */

/* XUTEXT literal of the text (quoteFlag: a backslash before a double quote
 * stands for the quote); withLength appends ",%d" with the units written. */
void writeTextLiteral(Out &o, V16 text, bool quoteFlag = false, bool withLength = false);
/* The body of a C comment that cannot end it. */
void writeCommentText(Out &o, V16 text);
/* A character as a numeric XUChar: "((XUChar)0x61)". */
void writeCharCode(Out &o, XUChar code);
/* The code of a character literal 'x' or '\x' (validated by isCharLiteral). */
XUChar charLiteralCode(V16 literal);
/* 'x' (x no backslash) or '\x'. */
bool isCharLiteral(V16 text);

/* The statement's header: "tag=" and its text as the interpreter names a
 * failing statement of that kind (the engine's own description of the
 * parsed statement), so that a module and the interpreter leave the same
 * error tag; the keyword and the statement text as written when the kind
 * has no parse record. */
void emitStatementHeader(CodegenState &st, Out &o, StatementKind kind, V16 keyword, V16 statement);
void emitStaticString(Out &o, V16 text, V16 local);
void emitScopeLabelPrefix(CodegenState &st, Out &o);
void emitTryLabel(CodegenState &st, Out &o, int kind, bool colon);
void emitLoopLabel(CodegenState &st, Out &o, int which, bool colon);
void emitAbortJump(CodegenState &st, Out &o);
XUStatus pushLoop(CodegenState &st, uint8_t kind);
XUStatus checkOpenBlocks(CodegenState &st);
void emitErrorExit(CodegenState &st, Out &o, const U16 *cleanup);
void emitCheck(CodegenState &st, Out &o, V16 condition, V16 status, const U16 *extra);
void emitCancelTest(CodegenState &st, Out &o);
/* staticMemberValue of the named static member of the class being written
 * (through thisClass in a static function); a missing member leaves the
 * scope with SCRIPT_UNKNOWNMEMBER after the clean-up text. */
void emitClassMemberLookup(CodegenState &st, Out &o, V16 name, const U16 *cleanup);
/* resultVariable: the context variable of that name; a missing one leaves
 * the scope with SCRIPT_UNKNOWNVARIABLE. */
void emitContextVariableLookup(CodegenState &st, Out &o, V16 name);
/* Drops operand1's reference, if any, and clears the cell. */
void emitReleaseOperand1(Out &o);
/* Units of the output piece at `at`: at most 80, and never ending inside a
 * surrogate pair. */
size_t outputPiece(V16 text, size_t at);
void emitLiteralOutput(CodegenState &st, Out &o, V16 literal);

/* ------------------------------------------------------ variables, types */

const char16_t *cellMemberName(char type, bool pointerForm);
const char16_t *typeMacroName(char type);
const char16_t *typeCName(char type);
/* Cast text before a source value of type source for a target of type
 * target ("" when equal); SCRIPT_TYPE_MISMATCH when refused. */
XUStatus conversionCast(char target, char source, const char16_t **cast);

/* What a name denotes at compile time. */
struct Found {
    VariableNode *parameter = nullptr;
    VariableNode *node = nullptr;
    VariableInfo *contextVariable = nullptr;
    bool any() const { return parameter != nullptr || node != nullptr || contextVariable != nullptr; }
};
XUStatus findCompileVariable(CodegenState &st, V16 name, Found &found);
VariableInfo *findContextVariable(CodegenState &st, V16 name);
void emitStoreCallResult(CodegenState &st, Out &o, const VariableNode &node, bool owned);
XUStatus emitDeclaration(CodegenState &st, V16 text, StatementKind kind, bool global);
void addClassMember(ClassNode &cls, VariableNode *node, bool isStatic);

/* ------------------------------------------------------------ operands */

enum OperandKind {
    operandParameter = 0,
    operandContextMember = 1,
    operandDeclared = 2,
    operandContextVariable = 3,
    operandStaticMember = 4,
    operandUnknown = 5,
    operandString = 6,
    operandLiteral = 7,
    operandChar = 8,
    operandMember = 9
};

struct Operand {
    OperandKind kind = operandUnknown;
    char type = 0;
    cVal value{};
    VariableNode *parameter = nullptr;
    VariableNode *node = nullptr;
    VariableInfo *contextMember = nullptr;
    VariableInfo *contextVariable = nullptr;
    U16 className;      /* of an object static member */
    bool keyword = false; /* TRUE, false, NULL, NaN ... */
    /* the declared, member or parameter node */
    VariableNode *declared() const { return parameter != nullptr ? parameter : node; }
};
XUStatus classifyOperand(CodegenState &st, V16 text, Operand &op);
void emitStringLiteral(Out &o, V16 units, bool keepEscapedQuote);
void emitLiteralValue(Out &o, char type, cVal value);
/* The reference of a declared node: plain (the cVal) or value form. */
XUStatus formatVariableRef(CodegenState &st, const VariableNode &node, bool valueForm, U16 &out);

/* --------------------------------------------------------------- calls */

XUStatus emitCallStatement(CodegenState &st, V16 text, StatementKind kind);
struct CallRequest {
    U16 *out = nullptr;           /* NULL: the current text */
    V16 storeTarget;              /* lvalue for storeResult */
    bool contextTarget = false;
    bool typedTarget = false;
    bool staticInit = false;
    char resultType = 'v';
    V16 resultClass;
    V16 target;
    XUString *arguments = nullptr;
    int32_t count = 0;
    bool storeResult = false;
};
XUStatus emitMethodCall(CodegenState &st, const CallRequest &call);
/* A call whose result is a String, stored in operand1. */
XUStatus emitStringCall(CodegenState &st, V16 target, XUString *arguments, int32_t count);
XUStatus emitCallArguments(CodegenState &st, Out &o, XUString *arguments, int32_t count,
                           U16 &signature, U16 &cleanup, bool &hasCleanup);
XUStatus qualifiedClassName(CodegenState &st, V16 name, U16 &qualified);
/* The engine's class of that name (a short name among the packages of the
 * compiling context) and its qualified name; the engine's status when it
 * has none. */
XUStatus resolveEngineClass(CodegenState &st, V16 name, XUScriptClass **theClass, U16 *qualified);
/* An argument with an optional cast "(type) value": the cast's type letter
 * ('l' for a class), its name and the value; SCRIPT_CALL_BADCAST for a cast
 * without ")" or without a value. */
struct CastArgument {
    bool cast = false;
    char letter = 0;
    V16 castName;
    V16 value;
};
XUStatus splitCast(CodegenState &st, V16 argument, CastArgument &out);
bool findStaticMemberType(CodegenState &st, V16 className, V16 member, char *type,
                          U16 *classOfValue);
XUStatus findInheritedMember(CodegenState &st, ClassNode &cls, V16 member, bool staticOnly,
                             VariableNode **found);
/* SCRIPT_VARIABLEEXISTS when a member or static constant of the class, its
 * own or inherited, has the name; else XU_OK or the lookup's failure. */
XUStatus checkMemberNameFree(CodegenState &st, ClassNode &cls, V16 name);

/* ------------------------------------------------------------ statements */

XUStatus codegenStatementLoop(CodegenState &st, XUString *source);
XUStatus emitFunctionHeader(CodegenState &st, V16 text, bool prototype, bool isStatic);
XUStatus emitReturn(CodegenState &st, V16 text);
XUStatus emitEndFunction(CodegenState &st);
void emitStandardLocals(U16 &text, const bool needs[needCount], size_t position);
XUStatus emitIf(CodegenState &st, V16 text);
XUStatus emitElseIf(CodegenState &st, V16 text);
XUStatus emitElse(CodegenState &st);
XUStatus emitEndif(CodegenState &st);
XUStatus emitDoWhile(CodegenState &st, V16 text);
XUStatus emitUntil(CodegenState &st, V16 text);
XUStatus emitDone(CodegenState &st);
XUStatus emitCatch(CodegenState &st, V16 text);
XUStatus emitWhileOutput(CodegenState &st, V16 text);
XUStatus emitCondition(CodegenState &st, Out &o, ConditionPayload &condition);
XUStatus emitSet(CodegenState &st, V16 text);
XUStatus emitOutput(CodegenState &st, V16 text);
XUStatus emitNew(CodegenState &st, V16 text);
XUStatus codegenAbortStatement(CodegenState &st, V16 text);

/* ------------------------------------------------- packages and classes */

XUStatus codegenDefinePackage(CodegenState &st, V16 name, bool isLocal, PackageNode **node);
XUStatus codegenClassStatement(CodegenState &st, V16 text);
XUStatus codegenClassCode(CodegenState &st, U16 &module);
void codegenObjectDestructor(CodegenState &st, ClassNode &cls);
XUStatus codegenStaticMember(CodegenState &st, V16 text);
ClassNode *codegenFindClass(CodegenState &st, V16 name);
/* A package's or class's C identifier: the prefix and the encoded name;
 * a name that does not begin with a letter or holds other units than
 * letters, digits, "_" and "." is refused. */
XUStatus codegenMakeCIdentifier(V16 prefix, V16 name, U16 &out);
/* The statement kinds that are allowed where the state stands. */
bool statementAllowed(CodegenState &st, StatementKind kind);

/* ------------------------------------------------------------ module */

/* The fixed texts of the module (prelude.cc). */
extern const char kExternalHead[];
extern const char kHelperPrototypes[];
extern const char kHelperDefinitions[];
extern const char kExternalHelpers[];
/* Appends ASCII text. */
void appendAscii(U16 &text, const char *ascii);
void releaseState(CodegenState &st);
/* Compiles the module text in process (inprocess.cc): a CompiledScript
 * through result on success; compiler messages into output when given. */
XUStatus compileInProcess(CodegenState &st, XUString *output, void **result, XUString *module);

/* Parse records hand their text as a (first, last) range. */
inline const XUChar *firstOf(V16 s) { return s.empty() ? nullptr : s.data(); }
inline const XUChar *lastOf(V16 s) { return s.empty() ? nullptr : s.data() + s.size() - 1; }

/* The parse record of one statement: a record of the engine's reader for the
 * kind, with its strings made empty; parse fills it from the statement's
 * text with the kind's parse routine. The record and all it holds go with
 * the object. */
class ParseRecord {
public:
    ParseRecord(CodegenState &st, StatementKind kind) : context_(st.context)
    {
        status_ = engineNewStatement(context_, kind, &record_);
    }
    ~ParseRecord()
    {
        if (record_ != nullptr)
            engineFreeStatement(context_, record_);
    }
    ParseRecord(const ParseRecord &) = delete;
    ParseRecord &operator=(const ParseRecord &) = delete;

    XUStatus parse(V16 text)
    {
        if (status_ != XU_OK)
            return status_;
        return record_->parse(record_->parseTarget, context_->pool, firstOf(text), lastOf(text));
    }
    DeclarationPayload &declaration() { return record_->payload.declaration; }
    NewPayload &construction() { return record_->payload.construction; }
    OperandPayload &operand() { return record_->payload.operand; }
    CallPayload &call() { return record_->payload.call; }
    RepeatPayload &repeat() { return record_->payload.repeat; }
    SetPayload &set() { return record_->payload.set; }
    ConditionPayload &condition() { return record_->payload.condition; }

private:
    XUScriptContext *context_;
    ScriptStatement *record_ = nullptr;
    XUStatus status_;
};


} // namespace xucodegen

#endif /* XUSC_CODEGEN_H */

/*
 * functions.cc - script functions and methods: the function and prototype
 * statements, return, endfunction, and the standard locals of a scope.
 *
 * function:  ["static"] "function" type name "(" [type name {"," type name}] ")"
 * Each function becomes one static C function: outside classes
 *   static XUStatus name( XUScriptContext *context,cVal *args,cVal *returnValue )
 * and in a class the method form with "this" (or "thisClass" for a static
 * method). A second function of the same name gets "_1", "_2" ... after its
 * name; its labels carry the same suffix.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

// Turns function and method declarations, return statements and function ends into C text.
// emitFunctionHeader parses a declaration, records it as a FunctionNode in the class or module
// and, for a definition, starts a fresh scope in st.func. emitReturn appends to that scope;
// emitEndFunction inserts the declarations the body turned out to need, writes the cleanup label
// and moves the text to st.functionsText. Between header and end, st.function, st.inFunction,
// st.parameters and st.funcReturnSeen describe the one open function, so the calls must come in
// that order.
struct StandardLocal {
    int need; /* -1: always */
    const char16_t *text;
};

// Rows with need -1 go into every scope, the others only when their flag in the scope's needs is
// set. The rows must stay independent of each other, since they reach the C text in reverse order.
const StandardLocal kStandardLocals[] = {
    {-1, u"    XUStatus result;\n"},
    {-1, u"    XUChar *tag=XUTEXT(\"start function\");\n"},
    {needOperand1, u"    cVal operand1={0};\n"},
    {needOperand2, u"    cVal operand2={0};\n"},
    {needCompareResult, u"    cVal compareResult={0};\n"},
    {needName, u"    XUString name;\n"},
    {needOperandType, u"    char operandType;\n"},
    {needResultVariable, u"    VariableInfo *resultVariable;\n"},
    {needCallClass, u"    XUScriptClass *callClass=NULL;\n"},
    {needCallMethod, u"    XUScriptFunction *callMethod;\n"},
    {needCallObject, u"    XUScriptObject *callObject=NULL;\n"},
    {needMethodName, u"    XUString methodName;\n"},
    {needSignature, u"    XUString signature;\n"},
    {needCallVariableName, u"    XUString callVariableName;\n"},
    {needCallVariable, u"    VariableInfo *callVariable;\n\n"},
    {needCallReturnValue, u"    cVal callReturnValue;\n"},
    {needStaticClass, u"    XUString staticClass;\n"},
    {needStaticMember, u"    XUString staticMember;\n"},
    {needStaticType, u"    char staticType;\n"},
    {needStaticValue, u"    XUScriptValue staticValue;\n"},
    {needGlobalVariable, u"    VariableInfo *globalVariable;\n"},
    {needStaticMemberValue, u"    XUScriptClassMember *staticMemberValue;\n"},
    {needPackageContext,
     u"\n    XUScriptContext *packageContext=xuScriptGetPackageContext( context->scriptHandle );\n"},
};

/* The engine parser asks the module's classes first. */
XUString *findModuleClass(void *state, XUString *name)
{
    auto *st = static_cast<CodegenState *>(state);
    ClassNode *cls = codegenFindClass(*st, view(name));
    // A null answer tells the parser that the name is no class of this module.
    if (cls == nullptr)
        return nullptr;
    // The string is made on the first lookup and kept in the class node, so later lookups return
    // the same one.
    if (cls->qualifiedString == nullptr)
        cls->qualifiedString = newString(*st, cls->qualifiedName);
    return cls->qualifiedString;
}

/* Parameters of the definition as the function's parameter nodes. */
void bindParameters(CodegenState &st, FunctionDefinition *d)
{
    st.parameters = VariableList{};
    for (int32_t i = 0; i < d->parameterCount; ++i) {
        FunctionParameter &p = d->parameters[i];
        VariableNode *node = st.parameters.add(view(p.name), p.type, view(p.className));
        // The index is the position the generated code uses, as in args[2] or arg2_shouldRelease.
        node->index = p.index;
        node->isParameter = true;
    }
}

// True while an if, try or loop of the main text is still open; emitFunctionHeader refuses a
// function there.
bool isMainBlockOpen(CodegenState &st)
{
    return st.main.ifDepth > 0 || st.main.tryDepth > 0 || st.main.loopDepth > 0;
}

} // namespace

// Inserts the needed rows at one fixed position, so each row pushes the earlier ones down and
// "result" ends up last. The position must lie among the declarations of the C function, before
// its first statement.
void emitStandardLocals(U16 &text, const bool needs[needCount], size_t position)
{
    for (const StandardLocal &row : kStandardLocals) {
        if (row.need < 0 || needs[row.need])
            text.insert(position, row.text);
    }
}

// Handles both prototypes and definitions. A prototype is only recorded, plus a C declaration when
// outside a class; a definition also opens st.func and writes the C header up to the parameter
// copy. The checks on name, return type and duplicates run before the node joins the list, so a
// rejected declaration leaves no entry there.
XUStatus emitFunctionHeader(CodegenState &st, V16 text, bool prototype, bool isStatic)
{
    if (isMainBlockOpen(st))
        return SCRIPT_NESTED_FUNCTION;
    ClassNode *cls = st.currentClass;
    // Outside a class, "static" has no meaning, and a package other than the local one takes no
    // plain functions.
    if (cls == nullptr &&
        ((st.currentPackage != nullptr && !st.currentPackage->isLocal) || isStatic))
        return SCRIPT_PARSE_BADTAG;

    EngineClassLookup lookup{&st, findModuleClass};
    FunctionDefinition *d = nullptr;
    XUStatus status = engineParseFunctionDeclaration(st.context, &lookup, &d, firstOf(text),
                                                     lastOf(text));
    if (status != XU_OK)
        return status;
    auto node = std::make_unique<FunctionNode>();
    node->definition = d;
    // Frees the parsed definition on every exit where node still owns it. Once node has been moved
    // into the list it is null and nothing is released. When a definition completes a prototype,
    // node stays here, so the spare definition is released at the end. It is declared after node
    // so that it runs while node still exists.
    struct Release {
        CodegenState &st;
        std::unique_ptr<FunctionNode> &node;
        ~Release()
        {
            if (node != nullptr && node->definition != nullptr)
                engineReleaseFunction(st.context, node->definition);
        }
    } release{st, node};

    const V16 name = view(d->name);
    if (!isCIdentifier(name))
        return SCRIPT_PARSE_BADTAG;
    d->isPrototype = FALSE;
    if (d->returnType == 0)
        d->returnType = 'l';
    // Untyped parameters become 'l', the object type, like an untyped return above; later code
    // relies on a type being set.
    for (int32_t i = 0; i < d->parameterCount; ++i) {
        if (d->parameters[i].type == 0)
            d->parameters[i].type = 'l';
    }

    auto &list = cls != nullptr ? cls->methods : st.functionDefinitions;
    FunctionNode *existing = nullptr;
    // Counts functions of this name whatever their signature; the count becomes the overload
    // number. With two already in the list, the third gets 2 and thus the suffix "_2". Only an
    // equal signature makes a function "existing".
    int32_t sameName = 0;
    for (auto &f : list) {
        if (view(f->definition->name) != name)
            continue;
        ++sameName;
        if (view(f->definition->signature) == view(d->signature))
            existing = f.get();
    }
    bool staticFlag = isStatic;
    if (!prototype && existing != nullptr && existing->isPrototype)
        staticFlag = staticFlag || existing->isStatic;

    node->cName = cls != nullptr ? cls->cName + u"_f" + encodedName(name) : functionCName(name);
    if (cls != nullptr) {
        // A constructor must return void. It is marked static although its C function takes
        // "this", which is why the header code below tests isConstructor as well.
        if (name == u"create") {
            if (d->returnType != 'v')
                return SCRIPT_FN_BADRETURNTYPE;
            staticFlag = true;
            node->isConstructor = true;
        } else if (name == u"destroy" && d->parameterCount == 0 && !isStatic) {
            // Only a non-static "destroy" without parameters is the destructor; with parameters it
            // is an ordinary method.
            if (d->returnType != 'v')
                return SCRIPT_FN_BADRETURNTYPE;
            staticFlag = false;
            node->isDestructor = true;
            cls->hasDestructor = true;
        }
    }
    node->isStatic = staticFlag;

    FunctionNode *function;
    if (existing != nullptr) {
        // The one permitted repeat is a definition after its prototype. A second prototype, a
        // second definition or a prototype after the definition is a duplicate.
        if (!(existing->isPrototype && !prototype))
            return SCRIPT_FUNCTION_DUPLICATE;
        // The body must see the parameter names of the definition, which may differ from those of
        // the prototype. Swapping hands the prototype's old parameters to d, which Release then
        // frees. The node, with its C name and overload number, stays the one already recorded.
        std::swap(existing->definition->parameters, d->parameters);
        std::swap(existing->definition->parameterCount, d->parameterCount);
        function = existing;
    } else {
        node->overload = sameName;
        node->isPrototype = prototype;
        // Counted only for a new node, so a prototype and its definition count as one method.
        if (cls != nullptr)
            ++(node->isStatic ? cls->staticMethodCount : cls->instanceMethodCount);
        list.push_back(std::move(node));
        function = list.back().get();
    }

    const FunctionDefinition *def = function->definition;
    if (prototype) {
        function->isPrototype = true;
        // For a method, recording the node is enough here; no C declaration goes into
        // prototypeText.
        if (cls != nullptr)
            return XU_OK;
        Out o(st.prototypeText);
        o << u"\n/* Signature: ";
        writeCommentText(o, view(def->signature));
        o << u" */\n" << u"static XUStatus " << function->cName;
        if (function->overload != 0)
            format(o, u"_%d", {function->overload});
        o << u"( XUScriptContext *context,cVal *args,cVal *returnValue );\n\n";
        return o.status;
    }

    function->isPrototype = false;
    // A fresh scope drops the text, needs and locals of any earlier function.
    st.func = Scope{};
    st.function = function;
    st.inFunction = true;
    st.funcReturnSeen = false;
    bindParameters(st, function->definition);
    Out o(st.func.text);
    o << u"/* Signature: ";
    writeCommentText(o, view(def->signature));
    o << u" */\n" << u"static XUStatus " << function->cName;
    if (function->overload != 0)
        format(o, u"_%d", {function->overload});
    if (cls == nullptr) {
        o << u"( XUScriptContext *context,cVal *args,cVal *returnValue )\n{\n";
    } else {
        o << u"( XUScriptContext *context,";
        // A constructor is flagged static but works on an object, so it gets "this" like an
        // instance method.
        if (function->isStatic && !function->isConstructor)
            o << u"XUScriptClass *thisClass,";
        else
            o << cls->cName << u" *this,";
        o << u"cVal *args,int numParams,cVal *returnValue )\n{\n";
    }
    for (const auto &p : st.parameters.nodes) {
        if (p->type == 'l')
            format(o, u"XUBoolean arg%d_shouldRelease=FALSE;\n", {p->index});
    }
    const int32_t count = static_cast<int32_t>(st.parameters.nodes.size());
    // Skipped without parameters, because C has no arrays of length zero.
    if (count != 0)
        format(o, u"cVal parameterCells[%d]={0};\n", {count});
    // Marks the end of the declarations known so far. The body decides which further locals are
    // needed, and emitEndFunction inserts them here, ahead of the copy loop below, so declarations
    // stay before statements.
    st.func.insertPos = st.func.text.size();
    // Methods are told how many arguments were passed, and the loop stops there: with three
    // parameters and two arguments, the third cell stays zero. Plain functions get no count and
    // copy all declared cells.
    if (count != 0) {
        /* The parameters are the function's own cells: a parameter set in
         * the body leaves the caller's argument cells (which the caller
         * releases) as they were. */
        format(o, cls == nullptr ? u"{ int cell_; for ( cell_=0; cell_<%d; cell_++ ) parameterCells[cell_]=args[cell_]; }\n"
                                 : u"{ int cell_; for ( cell_=0; cell_<%d && cell_<numParams; cell_++ ) parameterCells[cell_]=args[cell_]; }\n",
               {count});
        // From here on, generated text that reads args[n] reaches the copy.
        o << u"args=parameterCells;\n";
    }
    return o.status;
}

/* ---------------------------------------------------------------- return */

namespace {

char returnTypeOf(CodegenState &st) { return st.function->definition->returnType; }

// First filter for a return: equal types pass, and 'i', 'd' and 'u' results let any source through
// to conversionCast, which decides. An object result thus needs an object source.
bool returnTypeAccepts(char result, char source)
{
    return result == source || result == 'i' || result == 'd' || result == 'u';
}

// Writes the transfer of a declared variable into *returnValue. With equal types the whole cell is
// copied where the source is a cell; otherwise one member is assigned through the cast.
XUStatus returnDeclared(CodegenState &st, Out &o, const VariableNode &node)
{
    const char result = returnTypeOf(st);
    if (!returnTypeAccepts(result, node.type))
        return SCRIPT_RETURN_TYPEMISMATCH;
    const char16_t *cast = u"";
    if (result != node.type && conversionCast(result, node.type, &cast) != XU_OK)
        return SCRIPT_RETURN_TYPEMISMATCH;
    const char16_t *resultMember = cellMemberName(result, true);
    const char16_t *sourceMember = cellMemberName(node.type, false);
    const bool same = result == node.type;
    const U16 cName = variableCName(node);
    if (node.isParameter) {
        if (same)
            format(o, u"*returnValue=args[%d];\n", {node.index});
        else
            format(o, u"returnValue%s=%s args[%d]%s;\n", {resultMember, cast, node.index, sourceMember});
        // If the function owns the object, ownership passes to autorelease. Clearing the flag
        // gives it up exactly once, before the cleanup code at the end of the function runs.
        if (node.type == 'l')
            format(o,
                   u"if ( arg%d_shouldRelease==TRUE ) { \n    autoreleaseObject( context,returnValue->objectValue );    arg%d_shouldRelease=FALSE;\n}\n",
                   {node.index, node.index});
    } else if (node.isMember && node.isStatic) {
        emitClassMemberLookup(st, o, node.name, nullptr);
        format(o, u"returnValue%s=%s staticMemberValue->value%s;\n",
               {resultMember, cast, sourceMember});
    } else if (node.isMember) {
        // Instance members are direct fields of the C structure, not cells, so no cell member is
        // appended to the source.
        format(o, u"returnValue%s=%s this->%s;\n", {resultMember, cast, cName});
    } else if (node.isGlobal) {
        if (same)
            format(o, u"*returnValue=((ScriptGlobals *) context->globals)->%s;\n", {cName});
        else
            format(o, u"returnValue%s=%s ((ScriptGlobals *) context->globals)->%s%s;\n",
                   {resultMember, cast, cName, sourceMember});
    } else {
        if (same)
            format(o, u"*returnValue=%s_V;\n", {cName});
        else
            format(o, u"returnValue%s=%s %s_V%s;\n", {resultMember, cast, cName, sourceMember});
        // Same handover as for parameters, but a local may be unset, hence the NULL test.
        if (node.type == 'l')
            format(o,
                   u"if ( %s_shouldRelease==TRUE && %s_V.objectValue!=NULL ) {\n    autoreleaseObject( context,%s_V.objectValue );\n    %s_shouldRelease=FALSE;\n}\n",
                   {cName, cName, cName, cName});
    }
    return o.status;
}

// Writes the code that fills *returnValue from a parsed operand. An argumentCount of -1 means
// there is no call, and the operand is classified instead.
XUStatus returnValue(CodegenState &st, Out &o, const OperandPayload &p)
{
    const char result = returnTypeOf(st);
    const FunctionDefinition *d = st.function->definition;
    if (p.argumentCount != -1) {
        st.need(needCompareResult);
        // compareResult is shared with other statements of the function, so a leftover object must
        // not reach the NULL test below.
        o << u"compareResult.objectValue=NULL;\n";
        CallRequest call;
        call.out = &o.t;
        call.resultType = result;
        call.resultClass = view(d->returnClass);
        call.target = view(p.operand);
        call.arguments = p.arguments;
        call.count = p.argumentCount;
        call.storeResult = true;
        call.storeTarget = u"compareResult";
        XUStatus status = emitMethodCall(st, call);
        if (status != XU_OK)
            return status;
        o << u"*returnValue=compareResult;\n";
        if (result == 'l')
            o << u"if ( compareResult.objectValue!=NULL ) autoreleaseObject( context,compareResult.objectValue );\n";
        return o.status;
    }

    V16 text = view(p.operand);
    Operand op;
    XUStatus status = classifyOperand(st, text, op);
    if (status != XU_OK)
        return status;
    switch (op.kind) {
    case operandUnknown:
        return SCRIPT_UNKNOWNVARIABLE;
    case operandContextMember:
    case operandContextVariable:
    case operandStaticMember:
        // These names are resolved at run time: processReturn gets the operand's text and the
        // wanted type, and its result is checked at once.
        o << u"result=processReturn( context,returnValue,";
        writeTextLiteral(o, text);
        o << u"," << typeMacroName(result) << u" );\n";
        emitErrorExit(st, o, nullptr);
        return o.status;
    case operandParameter:
    case operandDeclared:
    case operandMember:
        return returnDeclared(st, o, *op.declared());
    case operandString: {
        if (result != 'l')
            return SCRIPT_RETURN_TYPEMISMATCH;
        // Cuts the enclosing quotes: a five-character operand "abc" gives the three characters
        // abc. Anything shorter than two characters gives empty text.
        V16 inner = text.size() >= 2 ? text.substr(1, text.size() - 2) : V16();
        o << u"returnValue->objectValue=(XUScriptObject *) stringFromText( context,";
        writeTextLiteral(o, inner);
        o << u",-1,&result );\n" << u"autoreleaseObject( context,returnValue->objectValue );\n";
        return o.status;
    }
    case operandLiteral:
    case operandChar: {
        const char16_t *cast;
        if ((status = conversionCast(result, op.type, &cast)) != XU_OK)
            return status;
        format(o, u"returnValue%s=%s ", {cellMemberName(result, true), cast});
        if (op.kind == operandChar)
            writeCharCode(o, charLiteralCode(text));
        else
            emitLiteralValue(o, op.type, op.value);
        o << u";\n";
        return o.status;
    }
    }
    return XU_OK;
}

} // namespace

// Every return sets the result and jumps to the cleanup label instead of leaving directly, so
// object locals and parameters are reset on this path too.
XUStatus emitReturn(CodegenState &st, V16 text)
{
    if (!st.inFunction)
        return SCRIPT_RETURN_NOFN;
    Out o(st.func.text);
    const char result = returnTypeOf(st);
    if (text.empty()) {
        emitStatementHeader(st, o, StmtReturn, u"return", V16());
        if (result != 'v')
            return SCRIPT_FN_NORETURNVALUE;
    } else {
        emitStatementHeader(st, o, StmtReturn, u"return ", text);
        // Records that some return carried a value; it does not show that every path has one.
        st.funcReturnSeen = true;
        if (result == 'v')
            return SCRIPT_RETURN_VALUEFORVOID;
        ParseRecord record(st, StmtOutput);
        XUStatus status = record.parse(text);
        if (status == XU_OK)
            status = returnValue(st, o, record.operand());
        if (status != XU_OK)
            return status;
    }
    o << u"result=XU_OK;\ngoto ";
    emitScopeLabelPrefix(st, o);
    o << u"_releaseVariables;\n";
    return o.status;
}

// Completes the open function; st.function must be set. Only after all checks and writes succeed
// does the text move to functionsText and the state go back to "no function".
XUStatus emitEndFunction(CodegenState &st)
{
    const FunctionDefinition *d = st.function->definition;
    if (d->returnType != 'v' && !st.funcReturnSeen)
        return SCRIPT_FN_NORETURNVALUE;
    XUStatus status = checkOpenBlocks(st);
    if (status != XU_OK)
        return status;

    // All insertions use the same position, so the last inserted comes first: callArgs, then the
    // script's locals, then the standard locals, then the parameter copy and the body.
    Scope &s = st.func;
    const size_t at = s.insertPos;
    emitStandardLocals(s.text, s.needs, at);
    for (const auto &local : s.locals.nodes) {
        U16 line;
        Out l(line);
        // Only object locals need a flag telling whether the function owns the value.
        if (local->type == 'l')
            format(l, u"cVal %s_V={0};\nXUBoolean %s_shouldRelease=FALSE;\n", {variableCName(*local), variableCName(*local)});
        else
            format(l, u"cVal %s_V={0};\n", {variableCName(*local)});
        if (!l.ok())
            return l.status;
        s.text.insert(at, line);
    }
    // The array is sized for the largest call in the body, but at least 1: calls without arguments
    // still give callArgs[1].
    if (s.needs[needCallArgs])
        s.text.insert(at, u"cVal callArgs[" + decimal(std::max(s.maxCallArgs, 1)) + u"];\n");

    Out o(s.text);
    // Reached by falling off the end of the body. Error exits jump to the label after it and so
    // keep their own result.
    o << u"result=XU_OK;\n";
    emitScopeLabelPrefix(st, o);
    // The tag is set only when none is present, so the place that failed first stays recorded as
    // an error passes up through callers.
    o << u"_releaseVariables:\n" << u"if ( result!=XU_OK && context->errorTag==NULL )\n"
      << u"    setErrorTag( context,";
    writeTextLiteral(o, view(d->name));
    o << u",tag );\n";
    // Runs on success and failure alike. Returned objects had their flags cleared by the return
    // code before the jump here.
    for (const auto &local : s.locals.nodes) {
        if (local->type == 'l')
            format(o, u"xuscResetVariable( context,%s );\n", {variableCName(*local)});
    }
    for (const auto &p : st.parameters.nodes) {
        if (p->type == 'l')
            format(o, u"xuscResetParameter( context,%d );\n", {p->index});
    }
    o << u"return result;\n}\n\n";
    if (!o.ok())
        return o.status;

    st.functionsText += s.text;
    st.func = Scope{};
    st.inFunction = false;
    st.function = nullptr;
    st.parameters = VariableList{};
    return XU_OK;
}

} // namespace xucodegen

/*
 * output.cc - the output statement ("=" operand) and the new statement.
 *
 * output: "=" [operand]   (no operand: a line feed)
 * new:    "new" variable "=" Class "(" [arguments] ")"
 * Output goes only through the context's output vector, and only when the
 * context has one: strings as they are, objects through their text or
 * toString, other values through Number's toString.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

/* Writes a value of a type known only at run time. */
void outputByType(Out &o, V16 type, V16 cell)
{
    // The generated test picks the helper at run time, and both branches leave their status in
    // result, so the caller has to follow this with emitErrorExit. The cell text is pasted before
    // ".objectValue" and also behind "&", so it must be a C expression that names storage, such as
    // staticValue.cValue, and not a computed value. The type text is pasted twice and should have
    // no side effects.
    o << u"if ( " << type << u"==C_OBJECT ) \n" << u"    result=outputObject( context," << cell
      << u".objectValue );\n" << u"else" << u"   result=outputIntrinsicValue( context,&(" << cell
      << u")," << type << u" );\n";
}

} // namespace

// Turns the operand text into C statements appended to st.text(), and chooses their form from what
// classifyOperand finds at compile time. A missing operand writes a line feed, a call goes through
// emitStringCall, and a plain operand goes through the switch, where each accepted kind ends with
// its status checked in the generated code. The text is written as the work goes on, so a return
// with an error status can leave the block opened by the output vector test unclosed.
XUStatus emitOutput(CodegenState &st, V16 text)
{
    // The writer keeps its own status, which is why the paths that run to their end return
    // o.status rather than XU_OK.
    Out o(st.text());
    // This case is settled before the parse, so the parser is not given an empty text. The
    // statement header receives a pair of quotes in place of the operand.
    if (text.empty()) {
        emitStatementHeader(st, o, StmtOutput, u"output ", u"\"\"");
        o << u"if ( context->outputVector!=NULL ) {\n"
          << u"result=(*(context->outputVector))( context,XUTEXT(\"\\n\"),1,context->outputInfo );\n"
          << u"}\n";
        return o.status;
    }
    emitStatementHeader(st, o, StmtOutput, u"output ", text);
    // The record is declared at function level so that it outlives p and the operand view taken
    // from p below.
    ParseRecord record(st, StmtOutput);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    const OperandPayload &p = record.operand();

    // The operand's own code goes inside this block too. When the context has no output vector, a
    // call written as the operand is therefore not made at all, and its side effects do not
    // happen.
    o << u"if ( context->outputVector!=NULL ) {\n";
    // A count of -1 marks a plain operand. Zero is a real call with an empty argument list, so the
    // test must not become a test for a positive count.
    if (p.argumentCount != -1) {
        // The called method's result is expected in operand1.objectValue, which the next generated
        // line passes to outputObject.
        if ((status = emitStringCall(st, view(p.operand), p.arguments, p.argumentCount)) != XU_OK)
            return status;
        o << u"result=outputObject( context,operand1.objectValue );\n";
        // The object in operand1 has to be released whether the output works or fails. This text
        // is the cleanup for the failing path, run before the error exit, while
        // emitReleaseOperand1 serves the path that carries on.
        const U16 release = u"releaseCObject( context,operand1.objectValue );\noperand1.objectValue=NULL;";
        emitErrorExit(st, o, &release);
        emitReleaseOperand1(o);
        // A call closes the block itself and returns here, so the classification below sees plain
        // operands only.
        o << u"}\n\n";
        return o.status;
    }

    V16 operand = view(p.operand);
    Operand op;
    // An unknown name is not an error of classifyOperand: it returns XU_OK and leaves the kind
    // unknown, which the switch turns into SCRIPT_UNKNOWNVARIABLE. A failure here is of another
    // sort, such as a malformed character literal or a dotted name whose variable does not hold an
    // object.
    if ((status = classifyOperand(st, operand, op)) != XU_OK)
        return status;
    switch (op.kind) {
    case operandParameter:
    case operandDeclared:
    case operandMember: {
        // For a parameter classifyOperand fills op.parameter, for the other two kinds op.node.
        // Reading through declared() lets the code below treat all three alike.
        const VariableNode &n = *op.declared();
        U16 ref;
        // Asked for without the value form, the reference names the whole cell. A parameter with
        // index 2 gives args[2], and the branches below then write args[2].objectValue for an
        // object or &args[2] for another type.
        formatVariableRef(st, n, false, ref);
        // The static test has to come before the other member tests, because those write
        // this->name, and a static member lives in the class's staticConstants table and not in
        // the instance. Its type is read from the looked-up entry at run time instead of from
        // n.type.
        if (n.isMember && n.isStatic) {
            emitClassMemberLookup(st, o, n.name, nullptr);
            outputByType(o, u"staticMemberValue->type", u"staticMemberValue->value.cValue");
        } else if (n.isMember && n.type == 'l') {
            /* A native field: the object itself, whatever its class. */
            o << u"result=outputObject( context,this->" << variableCName(n) << u" );\n";
        } else if (n.isMember) {
            // An instance field has its native C type, as the casts in setMemberValue show,
            // whereas outputIntrinsicValue reads a cVal. The value is therefore copied into the
            // matching member of operand1 first, and needOperand1 records that the generated
            // function uses that variable.
            st.need(needOperand1);
            format(o, u"operand1%s=this->%s;\n", {cellMemberName(n.type, false), variableCName(n)});
            o << u"result=outputIntrinsicValue( context,&operand1," << typeMacroName(n.type) << u" );\n";
        } else if (n.type == 'l') {
            // Parameters, locals and globals are cVal cells, so the object pointer is taken from
            // the cell's objectValue member. An instance field, handled above, holds the pointer
            // directly.
            o << u"result=outputObject( context," << ref << u".objectValue );\n";
        } else {
            // The cell is already a cVal, so its address can be passed without the copy that
            // instance fields need.
            o << u"result=outputIntrinsicValue( context,&" << ref << u"," << typeMacroName(n.type)
              << u" );\n";
        }
        // One check serves the five branches above, since each leaves its status in result. There
        // is no cleanup text because none of them takes a reference of its own.
        emitErrorExit(st, o, nullptr);
        break;
    }
    case operandContextVariable:
        // The variable found at compile time only selects this case. The generated code looks the
        // name up again in the context it runs in and branches on the type found there, so op.type
        // is not built into the module.
        emitContextVariableLookup(st, o, operand);
        o << u"if ( resultVariable->type==C_OBJECT ) \n"
          << u"    result=outputObject( context,resultVariable->value.cValue.objectValue );\n"
          << u"else" << u"   result=outputIntrinsicValue( context,&(resultVariable->value.cValue),resultVariable->type );\n";
        emitErrorExit(st, o, nullptr);
        break;
    case operandStaticMember:
    case operandContextMember: {
        // The split is at the last dot, as in classifyDotted: "a.b.C.NAME" gives the class "a.b.C"
        // and the member "NAME". A dot is certain to be there, because these two kinds come only
        // from classifyDotted, which is reached only for a text with a dot.
        size_t dot = operand.rfind(u'.');
        st.need(needStaticClass);
        st.need(needStaticMember);
        st.need(needStaticValue);
        emitStaticString(o, operand.substr(0, dot), u"staticClass");
        emitStaticString(o, operand.substr(dot + 1), u"staticMember");
        if (op.kind == operandStaticMember) {
            st.need(needStaticType);
            o << u"result=engineResolveStaticMember( context,&staticClass,&staticMember,&staticType,&staticValue );\n";
            // The status must be checked before staticType and staticValue are read, since they
            // are results of the lookup.
            emitErrorExit(st, o, nullptr);
            outputByType(o, u"staticType", u"staticValue.cValue");
        } else {
            st.need(needGlobalVariable);
            o << u"result=findVariableMember( context,&staticClass,&staticMember,&globalVariable );\n";
            emitErrorExit(st, o, nullptr);
            // The status check alone is not enough: findVariableMember returns XU_OK with a NULL
            // result when the variable or its member does not exist. This test has to stand before
            // the next generated line, which reads through globalVariable.
            emitCheck(st, o, u"globalVariable==NULL", u"SCRIPT_UNKNOWNVARIABLE", nullptr);
            o << u"staticValue=globalVariable->value;\n";
            outputByType(o, u"globalVariable->type", u"staticValue.cValue");
        }
        // Both branches end in outputByType, which does not check result itself, so the status of
        // the output is tested here for either of them.
        emitErrorExit(st, o, nullptr);
        break;
    }
    case operandString: {
        // The two quotes are cut off: a text of five units such as "abc" keeps the three from
        // position 1. An empty string literal has two units and leaves no content, so the loop
        // below writes no output call.
        V16 content = operand.substr(1, operand.size() - 2);
        // A long text is divided into pieces, each with its own output call and error exit, so a
        // failure in one piece keeps the later ones from being written. The loop advances by what
        // outputPiece returns, which must therefore be greater than zero.
        for (size_t at = 0, n = 0; at < content.size(); at += n) {
            n = outputPiece(content, at);
            o << u"result=(*(context->outputVector))( context,";
            // The output vector takes a text and its length before outputInfo, so this one call
            // has to supply both arguments.
            writeTextLiteral(o, content.substr(at, n), true, true);
            o << u",context->outputInfo );\n";
            emitErrorExit(st, o, nullptr);
        }
        break;
    }
    case operandUnknown:
        return SCRIPT_UNKNOWNVARIABLE;
    // Numbers, keyword literals and character literals are classified without trouble but are not
    // accepted as operands here, so "= 5" ends the compilation of the statement with
    // SCRIPT_TYPE_MISMATCH.
    case operandLiteral:
    case operandChar:
        return SCRIPT_TYPE_MISMATCH;
    }
    // Closes the output vector test for the kinds that leave the switch by break.
    o << u"}\n\n";
    return o.status;
}

// Builds the statement as a call of the special target "{create}" whose result is an object of the
// named class, then stores that result. The kind of target decides who stores it: for a context
// variable or a static member emitMethodCall is told of the target and nothing is added here,
// while for a parameter, local, global or instance member emitStoreCallResult follows the call.
XUStatus emitNew(CodegenState &st, V16 text)
{
    Out o(st.text());
    emitStatementHeader(st, o, StmtNew, u"new ", text);
    // The names and the argument list used below come from this record, so it has to stay in scope
    // until emitMethodCall has returned.
    ParseRecord record(st, StmtNew);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    const NewPayload &n = record.construction();
    V16 variable = trim(view(n.name));
    V16 className = trim(view(n.className));

    // The class name from the statement serves as the result class, and the parsed arguments are
    // handed on as they are. The flags set further down differ with the target.
    CallRequest call;
    call.target = u"{create}";
    call.resultType = 'l';
    call.resultClass = className;
    call.arguments = n.arguments;
    call.count = n.argumentCount;

    VariableNode *node = nullptr;
    // The prefix has five units, so "this.name" is looked up as "name" in the current class's own
    // member table. Outside a class or in a static function there is no instance, and the name is
    // refused as unknown.
    if (variable.substr(0, 5) == u"this.") {
        if (st.currentClass == nullptr || st.inStaticFunction() ||
            (node = st.currentClass->members.find(variable.substr(5))) == nullptr)
            return SCRIPT_UNKNOWNVARIABLE;
    } else {
        Found found;
        if ((status = findCompileVariable(st, variable, found)) != XU_OK)
            return status;
        // The order of these tests matches classifyOperand, so a name denotes the same variable in
        // a new statement as it does in an operand.
        if (found.parameter != nullptr) {
            node = found.parameter;
        } else if (found.node != nullptr) {
            node = found.node;
        } else if (found.contextVariable != nullptr) {
            // A context variable has no VariableNode, so this path must return before the type
            // check and the reference below, both of which read node.
            call.contextTarget = true;
            return emitMethodCall(st, call);
        } else {
            return SCRIPT_UNKNOWNVARIABLE;
        }
    }
    // Each path that found no node has returned by now, so node can be read. Only an object
    // variable can hold the created object.
    if (node->type != 'l')
        return SCRIPT_TYPE_MISMATCH;

    U16 ref;
    formatVariableRef(st, *node, false, ref);
    if (node->isMember && node->isStatic) {
        // The reference ends in value.cValue, for example
        // this->object.classDefinition->staticConstants[3].value.cValue, or starts with thisClass
        // in a static function. It is given to emitMethodCall as the place for the result, so no
        // store is written after the call.
        call.staticInit = true;
        call.storeResult = true;
        call.storeTarget = ref;
        return emitMethodCall(st, call);
    }
    // This is set for instance members only, since the static ones have returned above. Such a
    // member is a native field and not a cVal cell like a parameter, local or global.
    call.typedTarget = node->isMember;
    if ((status = emitMethodCall(st, call)) != XU_OK)
        return status;
    // Text is appended in the order in which it will run, so the store can only be written once
    // the call that produces the object has been written without error.
    emitStoreCallResult(st, o, *node, true);
    return o.status;
}

} // namespace xucodegen

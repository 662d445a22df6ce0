/*
 * abort.cc - the abort statement: ends the script or the function with
 * SCRIPT_ABORT and a message in the context's error tag.
 *
 * abort: "abort" ( "text" | variable | Class.member | call )
 * The message is a String; control goes to the catch part of the innermost
 * open try block whose catch has not begun, else to the release label.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

void emitValueNullExit(CodegenState &st, Out &o, V16 condition)
{
    o << u"if ( " << condition << u"==NULL ) {\n    result=SCRIPT_VALUE_NULL;\n    goto ";
    emitScopeLabelPrefix(st, o);
    o << u"_releaseVariables;\n}\n";
}

/* The message object must be a String: only its text is taken. */
void emitStringTest(CodegenState &st, Out &o, V16 object)
{
    U16 condition = u"objectIsString( context," + U16(object) + u" )==FALSE";
    emitCheck(st, o, condition, u"SCRIPT_TYPE_MISMATCH", nullptr);
}

void emitCloneTag(Out &o, V16 object)
{
    o << u"context->errorTag=xuStringClone( context->pool,xuStringOfString( " << object << u") );\n";
}

} // namespace

XUStatus codegenAbortStatement(CodegenState &st, V16 text)
{
    if (text.empty())
        return SCRIPT_ABORT_NO_IDENTIFIER;
    ParseRecord record(st, StmtAbort);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    const OperandPayload &p = record.operand();

    Out o(st.text());
    emitStatementHeader(st, o, StmtAbort, u"abort ", text);
    /* The destroyed tag must not be read again by a later exit. */
    o << u"if ( context->errorTag!=NULL ) \n    xuStringDestroy( context->errorTag );\n"
      << u"context->errorTag=NULL;\n";

    bool tagSet = true;
    V16 operand = view(p.operand);
    if (p.argumentCount != -1) {
        if ((status = emitStringCall(st, operand, p.arguments, p.argumentCount)) != XU_OK)
            return status;
        emitValueNullExit(st, o, u"operand1.objectValue");
        emitStringTest(st, o, u"operand1.objectValue");
        emitCloneTag(o, u"operand1.objectValue");
        emitCheck(st, o, u"context->errorTag==NULL", u"XU_NOMEM", nullptr);
        emitReleaseOperand1(o);
        tagSet = false;
    } else {
        Operand op;
        if ((status = classifyOperand(st, operand, op)) != XU_OK)
            return status;
        switch (op.kind) {
        case operandParameter:
        case operandDeclared:
        case operandMember: {
            const VariableNode &n = *op.declared();
            if (n.type != 'l')
                return SCRIPT_TYPE_MISMATCH;
            U16 ref;
            formatVariableRef(st, n, false, ref);
            const bool field = n.isMember && !n.isStatic;
            U16 object = field ? ref : ref + u".objectValue";
            if (field) {
                o << u"if ( " << ref << u"==NULL ) {\n    result=SCRIPT_VALUE_NULL;\n   goto ";
                emitScopeLabelPrefix(st, o);
                o << u"_releaseVariables;\n}\n";
            } else {
                emitValueNullExit(st, o, object);
            }
            emitStringTest(st, o, object);
            emitCloneTag(o, object);
            break;
        }
        case operandContextVariable:
            emitContextVariableLookup(st, o, operand);
            emitCheck(st, o, u"resultVariable->type!=C_OBJECT", u"SCRIPT_TYPE_MISMATCH", nullptr);
            emitCheck(st, o, u"resultVariable->value.cValue.objectValue==NULL", u"SCRIPT_VALUE_NULL",
                      nullptr);
            emitStringTest(st, o, u"resultVariable->value.cValue.objectValue");
            emitCloneTag(o, u"resultVariable->value.cValue.objectValue");
            break;
        case operandStaticMember:
            /* Found by class and member, as a static member is. */
            st.need(needName);
            st.need(needOperandType);
            st.need(needOperand2);
            emitStaticString(o, operand, u"name");
            o << u"result=genResolveStatic( context,&name,&operandType,&operand2,NULL );\n";
            emitErrorExit(st, o, nullptr);
            emitCheck(st, o, u"operandType!=C_OBJECT", u"SCRIPT_TYPE_MISMATCH", nullptr);
            emitCheck(st, o, u"operand2.objectValue==NULL", u"SCRIPT_VALUE_NULL", nullptr);
            emitStringTest(st, o, u"operand2.objectValue");
            emitCloneTag(o, u"operand2.objectValue");
            break;
        case operandString:
            o << u"context->errorTag=xuStringCreate( context->xustring,context->pool,";
            writeTextLiteral(o, operand.substr(1, operand.size() - 2), true);
            o << u",-1,TRUE );\n";
            break;
        case operandUnknown:
            return SCRIPT_UNKNOWNVARIABLE;
        case operandLiteral:
        case operandChar:
            return SCRIPT_TYPE_MISMATCH;
        default:
            tagSet = false;
            break;
        }
    }
    if (tagSet)
        emitCheck(st, o, u"context->errorTag==NULL", u"XU_NOMEM", nullptr);
    o << u"result=SCRIPT_ABORT;\n";
    emitAbortJump(st, o);
    return o.status;
}

} // namespace xucodegen

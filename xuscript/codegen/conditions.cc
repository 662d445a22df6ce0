/*
 * conditions.cc - the condition of if, elseif, do while and until: loads
 * its operands into operand1 and operand2 and leaves its truth in
 * compareResult.boolValue.
 *
 * condition: [(cast)] left [operator [(cast)] right]   (left alone: == TRUE)
 * Three forms are written, chosen at compile time: an inline comparison of
 * two typed values (the left operand's type decides, the right one is cast
 * to it); String's equals when a string literal takes part (only == and
 * != are meaningful there); processComparison when an operand is known only
 * at run time.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

// Writes the C text that loads two operands and leaves the outcome of their comparison in
// compareResult.boolValue. emitCondition is the entry: it calls loadRight first, because the right
// side's type and class decide what a call on the left must return and which left literals are
// allowed, and then loadLeftCall or loadLeft. Each side ends up as a Side, from which the form of
// the comparison is chosen. The cleanup text travels through these steps: it collects the releases
// of String objects made for literals, goes into the error exits and is written once more after
// the comparison.
const char16_t *const kCompareNames[] = {u"LessThan",    u"LessOrEqual",    u"Equal",
                                         u"GreaterThan", u"GreaterOrEqual", u"NotEqual"};
// Same order as kCompareNames, since emitCondition indexes both tables with one compare code.
const char16_t *const kCompareTexts[] = {u"<", u"<=", u"==", u">", u">=", u"!="};

// An operand of one of these kinds sends the whole condition to processComparison, even when the
// other side is fully typed.
bool runtimeKind(OperandKind k)
{
    return k == operandContextMember || k == operandContextVariable || k == operandStaticMember;
}

/* One side of a comparison as it is known at compile time. */
struct Side {
    Operand op;
    bool isCall = false;
    bool stringLiteral = false;
    char type = 0;
    U16 className;
};

/* Loads a member, parameter or declared variable into the operand cell. */
void loadNode(CodegenState &st, Out &o, V16 cell, const VariableNode &node, const U16 &cleanup)
{
    // A static member is looked up when the script runs; cleanup is passed along so that a failed
    // lookup still releases a literal's String made before it.
    if (node.isMember && node.isStatic) {
        emitClassMemberLookup(st, o, node.name, &cleanup);
        o << cell << u"=staticMemberValue->value.cValue;\n";
        return;
    }
    // An instance member's reference is a plain typed field, so the cell needs the member name of
    // its type; parameters and variables are cells themselves and are copied whole. For type 'l'
    // that is operand1.objectValue=ref against operand1=ref.
    U16 ref;
    formatVariableRef(st, node, false, ref);
    if (node.isMember)
        o << cell << cellMemberName(node.type, false) << u"=";
    else
        o << cell << u"=";
    o << ref << u";\n";
}

/* Operand 2 (step 2). */
XUStatus loadRight(CodegenState &st, Out &o, V16 right, Side &s, U16 &cleanup)
{
    // With no right side the condition tests for TRUE. Type 'b' also makes a call on the left
    // return a boolean and makes loadLeft refuse a lone literal.
    if (right.empty()) {
        o << u"operand2.boolValue=TRUE;\n";
        s.op.kind = operandLiteral;
        s.type = 'b';
        return o.status;
    }
    XUStatus status = classifyOperand(st, right, s.op);
    if (status != XU_OK)
        return status;
    s.type = s.op.type;
    switch (s.op.kind) {
    case operandStaticMember: {
        // The split is at the last dot because class names may contain dots: a.b.C.count gives
        // class a.b.C and member count.
        size_t dot = right.rfind(u'.');
        st.need(needStaticClass);
        st.need(needStaticMember);
        st.need(needStaticType);
        st.need(needStaticValue);
        emitStaticString(o, right.substr(0, dot), u"staticClass");
        emitStaticString(o, right.substr(dot + 1), u"staticMember");
        o << u"result=engineResolveStaticMember( context,&staticClass,&staticMember,&staticType,&staticValue );\n";
        emitErrorExit(st, o, &cleanup);
        o << u"operand2=staticValue.cValue;\n";
        s.className = U16(right.substr(0, dot));
        break;
    }
    case operandUnknown:
        return SCRIPT_UNKNOWNVARIABLE;
    case operandString:
        o << u"operand2.objectValue=(XUScriptObject *) stringFromText( context,";
        emitStringLiteral(o, right.substr(1, right.size() - 2), false);
        o << u",-1,&result );\n";
        // The release joins cleanup before this error exit is written, so this exit and the later
        // ones that receive cleanup carry it.
        cleanup += u"releaseCObject( context,operand2.objectValue );\n";
        emitErrorExit(st, o, &cleanup);
        s.className = u"String";
        s.stringLiteral = true;
        break;
    case operandLiteral:
        format(o, u"operand2%s=", {cellMemberName(s.type, false)});
        emitLiteralValue(o, s.type, s.op.value);
        o << u";\n";
        // The class name matters only to a call on the left, which is asked for a result of this
        // class.
        if (s.type == 'l')
            s.className = u"Object";
        break;
    case operandChar:
        o << u"operand2.charValue=";
        writeCharCode(o, charLiteralCode(right));
        o << u";\n";
        break;
    // Nothing is loaded for the two context kinds; processComparison receives their source text
    // instead.
    case operandContextMember:
        s.className = copyOf(&s.op.contextMember->classname);
        break;
    case operandContextVariable:
        s.className = copyOf(&s.op.contextVariable->classname);
        break;
    case operandParameter:
    case operandDeclared:
    case operandMember:
        loadNode(st, o, u"operand2", *s.op.declared(), cleanup);
        s.className = s.op.declared()->className;
        break;
    }
    return o.status;
}

/* Operand 1 as a call (step 3a). */
XUStatus loadLeftCall(CodegenState &st, Out &o, ConditionPayload &c, const Side &right, Side &s,
                      const U16 &cleanup)
{
    // A cast before the right operand overrides the type asked of the left call. A name that
    // typeForName does not know (0) is tried as a class, which makes the type 'l'.
    V16 cast = view(c.rightCast);
    char type = right.type;
    U16 className = right.className;
    if (!cast.empty()) {
        XUString castText = staticString(st, cast);
        type = st.context->scriptEngine.typeForName(&castText);
        className.clear();
        if (type == 0) {
            XUStatus status = resolveEngineClass(st, cast, nullptr, &className);
            // Running out of memory is reported as such and not as an unknown cast type.
            if (status == XU_NOMEM)
                return status;
            if (status != XU_OK)
                return SCRIPT_CAST_UNKNOWN_TYPE;
            type = 'l';
        }
    }
    CallRequest call;
    call.out = &o.t;
    call.resultType = type == 0 ? 'v' : type;
    call.resultClass = className;
    call.target = view(c.left);
    call.arguments = c.arguments;
    call.count = c.argumentCount;
    call.storeResult = true;
    call.storeTarget = u"operand1";
    XUStatus status = emitMethodCall(st, call);
    if (status != XU_OK)
        return status;
    // The exit needs cleanup because operand 2 was loaded before this call and may hold a String.
    emitErrorExit(st, o, &cleanup);
    s.isCall = true;
    s.op.kind = operandLiteral;
    s.type = call.resultType;
    s.className = className;
    return o.status;
}

/* Operand 1 otherwise (step 3b). */
XUStatus loadLeft(CodegenState &st, Out &o, V16 left, const Side &right, Side &s, U16 &cleanup,
                  uint32_t code)
{
    XUStatus status = classifyOperand(st, left, s.op);
    if (status != XU_OK)
        return status;
    s.type = s.op.type;
    switch (s.op.kind) {
    case operandUnknown:
        return SCRIPT_UNKNOWNVARIABLE;
    case operandString:
        // A string literal on the left needs an object on the right that is not itself a literal,
        // and only == or !=; "a"=="b" is refused here.
        if (right.type != 'l' || right.stringLiteral || (code != Equal && code != NotEqual))
            return SCRIPT_BADCOMPARISON;
        o << u"operand1.objectValue=(XUScriptObject *) stringFromText( context,";
        emitStringLiteral(o, left.substr(1, left.size() - 2), false);
        o << u",-1,&result );\n";
        cleanup += u"releaseCObject( context,operand1.objectValue );\n";
        emitErrorExit(st, o, &cleanup);
        s.stringLiteral = true;
        s.className = u"String";
        break;
    case operandLiteral:
        // A missing right side has type 'b', so a literal standing alone, as in if 5, is refused
        // here, while 5 < n with a numeric n goes on.
        if (right.type == 'b' || right.type == 'l')
            return SCRIPT_BADCOMPARISON;
        format(o, u"operand1%s=", {cellMemberName(s.type, false)});
        emitLiteralValue(o, s.type, s.op.value);
        o << u";\n";
        break;
    case operandChar:
        if (right.stringLiteral)
            return SCRIPT_BADCOMPARISON;
        o << u"operand1.charValue=";
        writeCharCode(o, charLiteralCode(left));
        o << u";\n";
        break;
    case operandParameter:
    case operandDeclared:
    case operandMember:
        loadNode(st, o, u"operand1", *s.op.declared(), cleanup);
        s.className = s.op.declared()->className;
        break;
    // Unlike loadRight, this loads nothing for a static member either: all three kinds reach
    // processComparison as text.
    case operandContextMember:
    case operandContextVariable:
    case operandStaticMember:
        break;
    }
    return o.status;
}

// Writes three arguments for one side: the type, whether it is a string literal, and the source
// text. The text is NULL when the cell already holds the value.
void writeOperandArguments(Out &o, const Side &s, V16 text, bool runtime)
{
    format(o, u"%s,%s,", {typeMacroName(s.type), s.stringLiteral ? u"TRUE" : u"FALSE"});
    if (runtime)
        writeTextLiteral(o, text);
    else
        o << u"NULL";
}

// Finds the variable behind a side, so that equals can be called on the variable itself; a call, a
// literal or a run-time operand has none and gives nullptr.
const VariableNode *nodeOf(const Side &s)
{
    if (s.isCall)
        return nullptr;
    if (s.op.kind == operandParameter || s.op.kind == operandDeclared || s.op.kind == operandMember)
        return s.op.declared();
    return nullptr;
}

} // namespace

XUStatus emitCondition(CodegenState &st, Out &o, ConditionPayload &c)
{
    U16 cleanup;
    st.need(needOperand1);
    st.need(needOperand2);
    st.need(needCompareResult);
    // A code beyond NotEqual becomes Equal, which keeps the index into both name tables in range.
    const uint32_t code = c.compareCode <= static_cast<uint32_t>(NotEqual) ? c.compareCode
                                                                            : static_cast<uint32_t>(Equal);
    V16 left = view(c.left);
    V16 right = view(c.right);

    Side r, l;
    XUStatus status = loadRight(st, o, right, r, cleanup);
    if (status != XU_OK)
        return status;
    // An argument count of -1 marks a left side that is no call; 0 is a call without arguments.
    status = c.argumentCount != -1 ? loadLeftCall(st, o, c, r, l, cleanup)
                                   : loadLeft(st, o, left, r, l, cleanup, code);
    if (status != XU_OK)
        return status;

    const bool leftRuntime = !l.isCall && runtimeKind(l.op.kind);
    const bool rightRuntime = !right.empty() && runtimeKind(r.op.kind);
    if (leftRuntime || rightRuntime) {
        o << u"compareResult.boolValue=processComparison( context,&operand1,";
        writeOperandArguments(o, l, left, leftRuntime);
        o << u",&operand2,";
        writeOperandArguments(o, r, right, rightRuntime);
        o << u"," << kCompareNames[code] << u",&result );\n";
        emitErrorExit(st, o, &cleanup);
    } else if (l.stringLiteral || r.stringLiteral) {
        if (code != Equal && code != NotEqual)
            return SCRIPT_BADCOMPARISON;
        // The variable is the receiver and the literal the argument, whichever side they stand on:
        // name=="x" passes operand2, "x"==name passes operand1. Without a variable, as with a call
        // on the left, operand1 is the receiver.
        o << u"result=engineFindAndCall( context,XUTEXT(\"equals\"),\n"
          << u"                          XUTEXT(\"(lxuscript.lang.String;)b\"),\n"
          << u"                          NULL,";
        const VariableNode *leftNode = nodeOf(l);
        const VariableNode *rightNode = nodeOf(r);
        if (l.stringLiteral && rightNode != nullptr) {
            if (rightNode->type != 'l')
                return SCRIPT_BADCOMPARISON;
            U16 ref;
            formatVariableRef(st, *rightNode, true, ref);
            o << ref << u",\n&operand1,1,&compareResult );\n";
        } else if (r.stringLiteral && leftNode != nullptr) {
            if (leftNode->type != 'l')
                return SCRIPT_BADCOMPARISON;
            U16 ref;
            formatVariableRef(st, *leftNode, true, ref);
            o << ref << u",\n&operand2,1,&compareResult );\n";
        } else {
            o << u"operand1.objectValue,\n&operand2,1,&compareResult );\n";
        }
        // A null receiver counts as not equal and not as an error. The inversion for != comes
        // after this, so a null name makes name!="x" TRUE.
        o << u"if ( result==SCRIPT_CALL_NULLOBJECT ) {\n    compareResult.boolValue=FALSE;\n    result=XU_OK;\n}\n";
        emitErrorExit(st, o, &cleanup);
        if (code == NotEqual)
            o << u"compareResult.boolValue=(compareResult.boolValue==TRUE ? FALSE : TRUE);\n";
    } else {
        // The cast goes on operand 2, so the comparison is made in the left type; a pair that
        // conversionCast rejects ends the condition. Objects that get this far are compared by
        // pointer, not by equals.
        const char16_t *cast;
        if ((status = conversionCast(l.type, r.type, &cast)) != XU_OK)
            return status;
        format(o, u"compareResult.boolValue=(operand1%s %s %soperand2%s ? TRUE:FALSE);\n",
               {cellMemberName(l.type, false), kCompareTexts[code], cast,
                cellMemberName(r.type, false)});
    }
    // The cells are cleared after the release because code written later, such as the output
    // loop's, releases operand1.objectValue when it is not NULL.
    o << cleanup << u"operand1.objectValue=NULL;\n" << u"operand2.objectValue=NULL;\n";
    return o.status;
}

} // namespace xucodegen

/*
 * set.cc - the set statement: assignment and left-to-right arithmetic.
 *
 * set: target "=" operand {operator operand}   operator: + - * / %
 * There is no precedence: 1 + 2 * 3 is 9. A target the script declared is
 * written directly; operands known at compile time become C expressions in
 * the target's type, operands known only at run time go through setValue
 * and calculate. A target that exists only in the running context is found
 * at run time and every operand goes through setValue or calculate.
 *
 * "^" is refused as the interpreter refuses it. Integer division and
 * remainder test their divisor first: 0 fails with SCRIPT_BADVALUE, the
 * smallest integer divided by -1 gives itself and its remainder 0.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

// True for the kinds whose type is found only when the generated C runs. arithmetic sends these
// through lookupLines and setValue or calculate, and writes an inline C expression for the rest.
bool runtimeKind(OperandKind k)
{
    return k == operandContextMember || k == operandContextVariable || k == operandStaticMember;
}

// The result is pasted into a generated calculate call as its last argument. "^" would take the
// default branch, but emitSet runs validate first and that turns "^" away.
const char16_t *mathOperatorName(XUChar op)
{
    switch (op) {
    case u'+':
        return u"Add";
    case u'-':
        return u"Subtract";
    case u'*':
        return u"Multiply";
    case u'/':
        return u"Divide";
    case u'%':
        return u"Modulus";
    default:
        return u"Power";
    }
}

/* The items of a parsed set statement: operands and one-unit operators
 * alternately. */
struct SetItems {
    // Held by reference, so the parsed record must outlive this view; emitSet keeps both for its
    // whole body.
    const SetPayload &s;

    // Counts operands and operators together: 1 + 2 * 3 has five items, with operands at 0, 2 and
    // 4.
    int32_t count() const { return s.termCount; }
    V16 term(int32_t i) const { return view(s.terms[i]); }
    /* The operator between operand i and the next (checked by validate). */
    XUChar operatorAfter(int32_t i) const { return s.terms[i + 1].stg[0]; }

    /* An operand last; "^" is no operator. */
    XUStatus validate() const
    {
        // An even count means an operator has no operand after it. An odd count also guarantees
        // that operatorAfter(i) stays inside the array whenever i + 1 is below the count.
        if (s.termCount == 0 || s.termCount % 2 == 0)
            return SCRIPT_SET_MALFORMED;
        for (int32_t i = 1; i < s.termCount; i += 2) {
            V16 op = term(i);
            // Exactly one unit is required, which is what lets the next test and operatorAfter
            // read unit 0 without looking at the length.
            if (op.size() != 1)
                return SCRIPT_PARSE_BADTAG;
            if (op[0] == u'^')
                return SCRIPT_UNKNOWN_OPERATOR;
        }
        return XU_OK;
    }
};

/* What is being assigned to. */
struct Destination {
    Operand op;
    // Filled in by emitSet for declared targets only; it stays null for a target found in the
    // running context, which goes to runtimeTarget instead.
    const VariableNode *node = nullptr;
    U16 ref;               /* plain reference */
    // One-letter type code of the target: 'l' is an object, 'i' an integer, 'c' a character.
    // Objects are the ones that need retain and release lines.
    char type = 0;
    // When true, ref already names the C value, so no cell member may be appended to it, and no
    // _shouldRelease flag goes with it.
    bool field = false;    /* an instance member: a native field, not a cVal */
};

// Writes the C lines of one set statement. Each public method handles one shape: a single operand
// to a declared target, several operands to a declared target, or any number to a target looked up
// at run time. A failing status can come back after some lines have already been appended.
class SetWriter {
public:
    SetWriter(CodegenState &st, Out &o) : st_(st), o_(o) {}

    XUStatus assign(Destination &d, V16 operand);
    XUStatus arithmetic(Destination &d, const SetItems &p);
    XUStatus runtimeTarget(V16 targetText, const SetItems &p);

private:
    void staticMemberLines(const VariableNode &m) { emitClassMemberLookup(st_, o_, m.name, nullptr); }

    /* Name and lookup lines of a run-time operand. */
    void lookupLines(const Operand &op, V16 text, bool declaredTarget, bool arithmetic)
    {
        st_.need(needName);
        emitStaticString(o_, text, u"name");
        // Two outcomes, and the caller must pick the matching one when it names the source: this
        // branch leaves the operand in callVariable, the code after it leaves the value in
        // operand2 and its type in operandType. A context member takes this branch only when the
        // target is a run-time one.
        if (op.kind == operandContextVariable || (op.kind == operandContextMember && !declaredTarget)) {
            st_.need(needCallVariable);
            if (op.kind == operandContextVariable) {
                o_ << u"callVariable=findVariable( context,&name );\n";
            } else {
                // findMember reports through result as well as the pointer, so it gets an error
                // exit of its own; findVariable has just the NULL test below.
                o_ << u"result=findMember( context,&name,&callVariable );";
                emitErrorExit(st_, o_, nullptr);
            }
            emitCheck(st_, o_, u"callVariable==NULL", u"SCRIPT_UNKNOWNVARIABLE", nullptr);
            // Objects and booleans may be assigned but not calculated with, so a plain assignment
            // skips this test.
            if (arithmetic)
                emitCheck(st_, o_, u"callVariable->type==C_OBJECT || callVariable->type==C_BOOLEAN",
                          u"SCRIPT_TYPE_MISMATCH", nullptr);
            return;
        }
        st_.need(needOperandType);
        st_.need(needOperand2);
        o_ << u"result=genResolveStatic( context,&name,&operandType,&operand2,NULL );\n";
        emitErrorExit(st_, o_, nullptr);
    }

    /* The target owns the reference setValue took. */
    void ownTaken(const Destination &d)
    {
        const VariableNode &n = *d.node;
        // Only object cells carry a release flag. Parameters are flagged by index and locals by
        // name; static members and globals get no line here.
        if (d.type != 'l' || d.field)
            return;
        if (n.isParameter)
            format(o_, u"arg%d_shouldRelease=TRUE;\n", {n.index});
        else if (!n.isMember && !n.isGlobal)
            format(o_, u"%s_shouldRelease=TRUE;\n", {variableCName(n)});
    }

    /* Divides or takes the remainder of operand1 by the value, its divisor
     * tested first. */
    void checkedDivision(char t, XUChar op, const U16 &value)
    {
        // The divisor is copied to operand2 in the target's type, and the test and the division
        // both use that copy. A divisor of 0.5 held in a variable becomes 0 for an integer target
        // and so fails the test.
        st_.need(needOperand2);
        const char16_t *m = cellMemberName(t, false);
        format(o_, u"operand2%s=%s;\n", {m, value});
        U16 condition = u"operand2" + U16(m) + u"==0";
        emitCheck(st_, o_, condition, u"SCRIPT_BADVALUE", nullptr);
        // In C, dividing the smallest integer by -1 overflows, which is undefined, and % has the
        // same problem. Negating through unsigned wraps instead: 7 / -1 gives -7, and the smallest
        // integer gives itself. Any remainder by -1 is 0, so that needs no division.
        if (t == 'i') {
            if (op == u'/')
                o_ << u"operand1.intValue=(operand2.intValue==-1 ? (XUScriptInteger) (0-(XUScriptUnsigned) operand1.intValue) : operand1.intValue / operand2.intValue);\n";
            else
                o_ << u"operand1.intValue=(operand2.intValue==-1 ? 0 : operand1.intValue % operand2.intValue);\n";
        } else {
            format(o_, op == u'/' ? u"operand1%s=operand1%s / operand2%s;\n"
                                  : u"operand1%s=operand1%s % operand2%s;\n",
                   {m, m, m});
        }
    }

    CodegenState &st_;
    Out &o_;
};

// The generated steps have a fixed order: take the source object if it is declared, let go of the
// target's old object, then store the new value as the operand's kind requires.
XUStatus SetWriter::assign(Destination &d, V16 operand)
{
    const VariableNode &n = *d.node;
    const char t = d.type;
    Operand op;
    XUStatus status = classifyOperand(st_, operand, op);
    if (status != XU_OK)
        return status;
    if (op.kind == operandUnknown)
        return SCRIPT_UNKNOWNVARIABLE;

    const bool declaredSource =
        op.kind == operandParameter || op.kind == operandDeclared || op.kind == operandMember;
    if (t == 'l' && declaredSource) {
        /* The new object is held before the old one goes: "set s = s"
         * keeps its object. */
        const VariableNode &s = *op.declared();
        // Tested before any line is written; the general conversionCast test further down comes
        // after the release lines.
        if (s.type != 'l')
            return SCRIPT_TYPE_MISMATCH;
        st_.need(needOperand2);
        if (s.isMember && s.isStatic) {
            staticMemberLines(s);
            o_ << u"operand2.objectValue=staticMemberValue->value.cValue.objectValue;\n";
        } else {
            U16 sourceRef;
            formatVariableRef(st_, s, true, sourceRef);
            format(o_, u"operand2.objectValue=(XUScriptObject *) %s;\n", {sourceRef});
        }
        // This extra reference is the one the target ends up owning. For "set s = s" with one
        // reference held, the count goes to 2 here, back to 1 when the old value is released, and
        // the same object is stored again.
        o_ << u"if ( operand2.objectValue!=NULL ) retainCObject( context,operand2.objectValue );\n";
    }
    if (t == 'l') {
        // The field test must come first, because an instance field is also a member; the isMember
        // branch below therefore sees static members only. Fields and static members are set to
        // NULL after the release, so an error exit in a later line finds no stale pointer there.
        if (d.field)
            format(o_, u"if ( %s!=NULL ) {\n    releaseCObject( context,%s );\n    %s=NULL;\n}\n",
                   {d.ref, d.ref, d.ref});
        else if (n.isParameter)
            format(o_, u"xuscResetParameter( context, %d );\n", {n.index});
        else if (n.isGlobal)
            format(o_, u"xuscResetGlobal( context,%s );\n", {variableCName(n)});
        else if (n.isMember)
            format(o_, u"if ( %s.objectValue!=NULL ) {\n    releaseCObject( context,%s.objectValue );\n    %s.objectValue=NULL;\n}\n",
                   {d.ref, d.ref, d.ref});
        else
            format(o_, u"xuscResetVariable( context,%s );\n", {variableCName(n)});
    }

    const char16_t *cast = u"";
    // A field is a bare C value, so nothing is appended; any other target is a cell and needs the
    // member for its type.
    const char16_t *member = d.field ? u"" : cellMemberName(t, false);
    switch (op.kind) {
    case operandString: {
        if (t != 'l')
            return SCRIPT_TYPE_MISMATCH;
        o_ << d.ref << (d.field ? u"=" : u".objectValue=") << u"(XUScriptObject *) stringFromText( context,";
        // Drops the quotes at both ends: a five-unit operand "abc" yields substr(1, 3), which is
        // abc.
        emitStringLiteral(o_, operand.substr(1, operand.size() - 2), false);
        o_ << u",-1,&result );\n";
        emitErrorExit(st_, o_, nullptr);
        // Comes after the error exit, so ownership is flagged only once the string has been
        // created.
        if (!d.field)
            ownTaken(d);
        return o_.status;
    }
    case operandChar:
    case operandLiteral:
        if ((status = conversionCast(t, op.type, &cast)) != XU_OK)
            return status;
        o_ << d.ref << member << u"=" << cast;
        if (op.kind == operandChar)
            writeCharCode(o_, charLiteralCode(operand));
        else
            emitLiteralValue(o_, op.type, op.value);
        o_ << u";\n";
        return o_.status;
    case operandParameter:
    case operandDeclared:
    case operandMember: {
        const VariableNode &s = *op.declared();
        // An empty cast means the value can be copied unchanged; the branches below use that to
        // choose between copying a whole cell and copying one member.
        if ((status = conversionCast(t, s.type, &cast)) != XU_OK)
            return status;
        if (t == 'l') {
            /* The reference taken above goes to the target. */
            if (d.field)
                format(o_, u"%s=(void *) operand2.objectValue;\n", {d.ref});
            else
                format(o_, u"%s.objectValue=operand2.objectValue;\n", {d.ref});
            ownTaken(d);
            return o_.status;
        }
        if (s.isMember && s.isStatic) {
            staticMemberLines(s);
            if (*cast == 0)
                o_ << d.ref << u"=" << u"staticMemberValue->value.cValue" << (d.field ? cellMemberName(t, false) : u"")
                   << u";\n";
            else
                o_ << d.ref << member << u"=" << cast << u"staticMemberValue->value"
                   << cellMemberName(s.type, false) << u";\n";
        } else {
            U16 sourceRef;
            formatVariableRef(st_, s, false, sourceRef);
            // Static members were handled above, so a member here is an instance field: a native
            // value with no cell member to append.
            const bool sourceField = s.isMember;
            if (d.field)
                format(o_, u"%s=%s %s%s;\n",
                       {d.ref, cast, sourceRef, sourceField ? u"" : cellMemberName(s.type, false)});
            else if (*cast != 0 || sourceField)
                format(o_, u"%s%s=%s %s%s;\n",
                       {d.ref, member, cast, sourceRef, sourceField ? u"" : cellMemberName(s.type, false)});
            else
                format(o_, u"%s=%s;\n", {d.ref, sourceRef});
        }
        return o_.status;
    }
    case operandContextVariable:
    case operandContextMember:
    case operandStaticMember: {
        lookupLines(op, operand, true, false);
        // lookupLines was told the target is declared, so a context member was resolved into
        // operand2 just like a static member; only a context variable is left in callVariable.
        const char16_t *source = op.kind == operandContextVariable
                                     ? u"&(callVariable->value),callVariable->type"
                                     : u"&operand2,operandType";
        /* The old object went above: nothing more to release here. */
        format(o_, d.field ? u"result=setMemberValue( context,&(%s),%s,%s,FALSE );"
                           : u"result=setValue( context,&(%s),%s,%s,FALSE );",
               {d.ref, typeMacroName(t), source});
        emitErrorExit(st_, o_, nullptr);
        ownTaken(d);
        return o_.status;
    }
    default:
        return SCRIPT_PARSE_BADTAG;
    }
}

// Builds the result in operand1, a cell of the target's type, and writes the target once at the
// end. The target can therefore appear among its own operands: with x at 3, "set x = 1 + 2 * x"
// goes 1, 3, 9 and then stores 9. A run-time error on the way leaves x as it was.
XUStatus SetWriter::arithmetic(Destination &d, const SetItems &p)
{
    const char t = d.type;
    if (t == 'l')
        return SCRIPT_BADSET;
    st_.need(needOperand1);
    const U16 a = u"operand1" + U16(cellMemberName(t, false));
    o_ << u"operand1.objectValue=NULL;\n";
    // Holds the operator that stands before the current operand; 0 on the first pass, so the first
    // operand never counts as a divisor.
    XUChar op = 0;
    for (int32_t i = 0; i < p.count(); i += 2) {
        V16 text = p.term(i);
        Operand operand;
        XUStatus status = classifyOperand(st_, text, operand);
        if (status != XU_OK)
            return status;
        if (operand.kind == operandUnknown)
            return SCRIPT_UNKNOWNVARIABLE;
        if (operand.kind == operandString)
            return SCRIPT_TYPE_MISMATCH;
        const bool divides = op == u'/' || op == u'%';
        if (runtimeKind(operand.kind)) {
            // Unlike runtimeTarget, this asks for the object and boolean test on the first operand
            // too.
            lookupLines(operand, text, true, true);
            o_ << (i == 0 ? u"result=setValue( context,&(operand1)," : u"result=calculate( context,&(operand1),")
               << typeMacroName(t)
               << (operand.kind == operandContextVariable ? u",&(callVariable->value),callVariable->type,"
                                                           : u",&operand2,operandType,")
               << (i == 0 ? u"TRUE" : mathOperatorName(op)) << u" );\n";
            emitErrorExit(st_, o_, nullptr);
        } else {
            const char16_t *cast;
            // Called for variables as well, though their cast is not written out: here it serves
            // to refuse types that cannot be converted.
            if ((status = conversionCast(t, operand.type, &cast)) != XU_OK)
                return status;
            U16 value;
            Out v(value);
            bool knownDivisor = false;
            /* A literal is cast to the target's type; a variable keeps its own. */
            char sourceType = t;
            if (operand.kind == operandLiteral) {
                v << cast;
                emitLiteralValue(v, operand.type, operand.value);
                /* Only a divisor of the target's own type is known not to fail. */
                knownDivisor = operand.type == t && operand.value.intValue != 0 &&
                               (t != 'i' || operand.value.intValue != -1);
            } else if (operand.kind == operandChar) {
                v << cast;
                writeCharCode(v, charLiteralCode(text));
                knownDivisor = t == 'c' && charLiteralCode(text) != 0;
            } else {
                const VariableNode &s = *operand.declared();
                sourceType = s.type;
                if (s.isMember && s.isStatic) {
                    staticMemberLines(s);
                    value = u"staticMemberValue->value" + U16(cellMemberName(s.type, false));
                } else {
                    formatVariableRef(st_, s, true, value);
                }
            }
            // v collects into value with a status of its own, so a failure there would not show in
            // o_.
            if (!v.ok())
                return v.status;
            // The order of these tests matters: the first operand is just stored, then divisions
            // that might fail are taken out, then the wrapping operators, and the plain expression
            // gets what is left.
            if (i == 0)
                format(o_, u"%s=%s;\n", {a, value});
            else if (divides && t != 'd' && !knownDivisor)
                checkedDivision(t, op, value);
            else if ((t == 'i' || t == 'c') && sourceType != 'd' && op != u'/' && op != u'%')
                /* Sums, differences and products wrap as the interpreter's
                 * do: computed unsigned, never as signed overflow (a
                 * character is promoted to int first). */
                format(o_, u"%s=(%s) ((XUScriptUnsigned) %s%s(XUScriptUnsigned) (%s));\n",
                       {a, typeCName(t), a, V16(&op, 1), value});
            else
                o_ << a << u"=" << a << V16(&op, 1) << value << u";\n";
        }
        if (i + 1 < p.count()) {
            op = p.operatorAfter(i);
            // C defines % for integers only, so such a target is refused before the next operand
            // is read.
            if (op == u'%' && t == 'd')
                return SCRIPT_TYPE_MISMATCH;
        }
    }
    o_ << d.ref << (d.field ? u"=operand1" + U16(cellMemberName(t, false)) : U16(u"=operand1"))
       << u";\n";
    return o_.status;
}

// The target's type is unknown while generating, so each call passes resultVariable->type. The
// target's own cell is the accumulator: setValue stores the first operand in it and calculate then
// works on it in place.
XUStatus SetWriter::runtimeTarget(V16 targetText, const SetItems &p)
{
    const bool arithmetic = p.count() > 1;
    emitContextVariableLookup(st_, o_, targetText);
    if (arithmetic)
        emitCheck(st_, o_, u"resultVariable->type==C_OBJECT || resultVariable->type==C_BOOLEAN",
                  u"SCRIPT_TYPE_MISMATCH", nullptr);
    XUChar op = 0;
    for (int32_t i = 0; i < p.count(); i += 2) {
        V16 text = p.term(i);
        Operand operand;
        XUStatus status = classifyOperand(st_, text, operand);
        if (status != XU_OK)
            return status;
        if (operand.kind == operandUnknown)
            return SCRIPT_UNKNOWNVARIABLE;
        // The first operand is exempt because it is assigned, not calculated with.
        if (i > 0 && (operand.kind == operandString ||
                      (operand.kind == operandLiteral && operand.type == 'b')))
            return SCRIPT_TYPE_MISMATCH;
        // The value pointer and type arguments for the shared call after the switch, with a
        // trailing comma; every case that breaks out must fill it in.
        U16 cell;
        switch (operand.kind) {
        case operandString:
            st_.need(needOperand2);
            st_.need(needOperandType);
            o_ << u"operand2.objectValue=(XUScriptObject *) stringFromText( context,";
            emitStringLiteral(o_, text.substr(1, text.size() - 2), false);
            o_ << u",-1,&result );\n";
            emitErrorExit(st_, o_, nullptr);
            o_ << u"operandType=C_OBJECT;\n";
            cell = u"&operand2,operandType,";
            break;
        case operandChar:
            st_.need(needOperand2);
            o_ << u"operand2.charValue=";
            writeCharCode(o_, charLiteralCode(text));
            o_ << u";\n";
            cell = u"&operand2,C_CHAR,";
            break;
        case operandLiteral:
            st_.need(needOperand2);
            // setValue and calculate take the address of a cell, so a literal has to be put in one
            // first.
            format(o_, u"operand2%s=", {cellMemberName(operand.type, false)});
            emitLiteralValue(o_, operand.type, operand.value);
            o_ << u";\n";
            cell = u"&operand2," + U16(typeMacroName(operand.type)) + u",";
            break;
        case operandMember:
            st_.need(needOperand2);
            // A static member already lives in a cell and is copied whole; an instance field is a
            // native value and goes into the member for its type.
            if (operand.node->isStatic) {
                staticMemberLines(*operand.node);
                o_ << u"operand2=staticMemberValue->value.cValue;\n";
            } else {
                format(o_, u"operand2%s=this->%s;\n",
                       {cellMemberName(operand.type, false), variableCName(*operand.node)});
            }
            cell = u"&operand2," + U16(typeMacroName(operand.type)) + u",";
            break;
        case operandContextVariable:
        case operandContextMember:
            // The false makes a context member go through findMember, so that it ends up in
            // callVariable like a context variable and both can share one argument text.
            lookupLines(operand, text, false, i > 0);
            cell = u"&(callVariable->value),callVariable->type,";
            break;
        case operandStaticMember:
            lookupLines(operand, text, false, i > 0);
            cell = u"&operand2,operandType,";
            break;
        case operandParameter:
        case operandDeclared: {
            U16 ref;
            formatVariableRef(st_, *operand.declared(), false, ref);
            // Already a cell of known type, so its address is passed directly, without a copy in
            // operand2.
            cell = u"&(" + ref + u")," + typeMacroName(operand.type) + u",";
            break;
        }
        default:
            return SCRIPT_PARSE_BADTAG;
        }
        o_ << (i == 0 ? u"result=setValue( context,&(resultVariable->value),resultVariable->type,"
                      : u"result=calculate( context,&(resultVariable->value),resultVariable->type,")
           << cell << (i == 0 ? u"TRUE" : mathOperatorName(op)) << u" );\n";
        // Gives up the reference from creating the string. It stands before the error exit so that
        // the string is released even when setValue fails. Strings occur only as the first
        // operand.
        if (operand.kind == operandString)
            o_ << u"releaseCObject( context,operand2.objectValue );\n";
        emitErrorExit(st_, o_, nullptr);
        if (i + 1 < p.count())
            op = p.operatorAfter(i);
    }
    return o_.status;
}

} // namespace

// Entry point for the set statement: parses it, classifies the target, checks the items, and hands
// over to the SetWriter method that fits the target and the number of items.
XUStatus emitSet(CodegenState &st, V16 text)
{
    ParseRecord record(st, StmtSet);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    const SetItems p{record.set()};

    Destination d;
    V16 targetText = view(p.s.target);
    if ((status = classifyOperand(st, targetText, d.op)) != XU_OK)
        return status;
    // Literals cannot be assigned to. These cases return before the statement header is written;
    // the read-only and malformed cases below return after it.
    switch (d.op.kind) {
    case operandString:
    case operandLiteral:
    case operandChar:
        return SCRIPT_PARSE_BADTAG;
    case operandUnknown:
        return SCRIPT_UNKNOWNVARIABLE;
    default:
        break;
    }
    d.type = d.op.type;

    Out o(st.text());
    emitStatementHeader(st, o, StmtSet, u"set ", text);
    if (d.op.kind == operandStaticMember)
        return SCRIPT_VALUE_READONLY;
    // Must run before any SetWriter method, since they index operands and operators without
    // checking again.
    if ((status = p.validate()) != XU_OK)
        return status;

    SetWriter w(st, o);
    if (d.op.kind == operandContextVariable || d.op.kind == operandContextMember) {
        status = w.runtimeTarget(targetText, p);
    } else {
        // Run-time kinds, literals and unknown names have been dealt with, so the target has a
        // declaration to point to.
        d.node = d.op.declared();
        d.field = d.node->isMember && !d.node->isStatic;
        formatVariableRef(st, *d.node, false, d.ref);
        status = p.count() == 1 ? w.assign(d, p.term(0)) : w.arithmetic(d, p);
    }
    if (status != XU_OK)
        return status;
    // Written only if the scope uses the cell. After an object assignment the reference in
    // operand2 belongs to the target, and after a string operand it has been released, so the
    // working cells must not keep pointing at the object.
    if (st.scope().needs[needOperand1])
        o << u"operand1.objectValue=NULL;\n";
    if (st.scope().needs[needOperand2])
        o << u"operand2.objectValue=NULL;\n";
    return o.status;
}

} // namespace xucodegen

/*
 * statics.cc - static constants of a class: the static statement and the C
 * that initialises them, written into the class's init_ function.
 *
 * static: "static" type name ["=" value]
 * value:  literal | 'c' | "text" | Class.member | Class(arguments) (a
 *         constructor of the constant's own class) | Class.method(arguments)
 *         (a static method returning the constant's type)
 * A call builds its signature at run time with appendSignature, so that
 * object arguments carry the full names the engine resolves; Strings made
 * for the call are released on every exit.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

/* The exit of a failed step of a static call. */
void callErrorExit(Out &o, int32_t count, const std::vector<OperandKind> &kinds, bool signature)
{
    // The generated test sits after one step, so it must release what exists by then: the String
    // cells below count, and the signature if it has been created. kinds may be shorter than
    // count, hence the second bound. With count 2 and kinds {operandString, operandLiteral}, just
    // args[0] gets a release line.
    o << u"if ( result!=XU_OK ) {\n";
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(kinds.size()); ++i) {
        if (kinds[i] == operandString)
            format(o, u"    releaseCObject( context,args[%d].objectValue );\n", {i});
    }
    // The flag is needed because an exit emitted after the signature's own destroy would free it a
    // second time.
    if (signature)
        o << u"    xuStringDestroy( signature );\n";
    o << u"    setErrorTag( context,NULL,tag );\n" << u"    return result;\n}\n";
}

void releaseLiteralArgs(Out &o, const std::vector<OperandKind> &kinds)
{
    // Emitted without a test of result, for points where the argument list is complete;
    // callErrorExit is the form for a list still being built.
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == operandString)
            format(o, u"releaseCObject( context,args[%d].objectValue );\n", {static_cast<int32_t>(i)});
    }
}

// The lookups of the generated code share one string called name, so it has to be set right before
// the lookup that reads it; a later initName overwrites it.
void initName(Out &o, V16 text) { emitStaticString(o, text, u"name"); }

/* The cast's class, by the engine's full name, appended to the signature. */
void appendCastClass(Out &o, V16 castName, int32_t count, const std::vector<OperandKind> &kinds)
{
    initName(o, castName);
    // fullClassname is cleared first because the generated code tests it against NULL after the
    // append, and an earlier argument may have left an old pointer in it.
    o << u"fullClassname=NULL;\n"
      << u"result=engineResolveClassname( context,&name,&callClass,&fullClassname );\n";
    callErrorExit(o, count, kinds, true);
    // The string is destroyed before result is looked at, so a failed append releases it as well.
    // The append's result is left for the caller, whose next callErrorExit tests it.
    o << u"result=appendSignature( signature,C_OBJECT,fullClassname );\n"
      << u"if ( fullClassname!=NULL ) xuStringDestroy( fullClassname );\n";
}

/* The argument cells of a static call and its signature up to ")". */
XUStatus staticCallArgs(CodegenState &st, Out &o, XUString *arguments, int32_t count,
                        std::vector<OperandKind> &kinds)
{
    // The signature grows in step with the cells: opened here, one type per argument, then the
    // closing parenthesis. For the arguments "a" and null the text becomes
    // (lxuscript.lang.String;lxuscript.lang.Object;) and staticCall then adds the return type.
    o << u"signature=xuStringCreate( context->xustring,context->pool,XUTEXT(\"(\"),1,TRUE );\n"
      << u"if ( signature==NULL ) return XU_NOMEM;\n";
    for (int32_t i = 0; i < count; ++i) {
        CastArgument parts;
        // The cast is split off first, so that classifyOperand sees the bare value and the cases
        // below can compare the cast with the kind found.
        XUStatus status = splitCast(st, view(arguments[i]), parts);
        if (status != XU_OK)
            return status;
        const bool cast = parts.cast;
        const char castLetter = parts.letter;
        const V16 castName = parts.castName;
        const V16 value = parts.value;
        Operand op;
        status = classifyOperand(st, value, op);
        if (status != XU_OK)
            return status;
        // The kind is recorded before code for the cell is written: the exits below pass i + 1,
        // and callErrorExit has to find this argument's kind to release its String.
        kinds.push_back(op.kind);
        switch (op.kind) {
        case operandStaticMember:
            initName(o, value);
            // The type of a static member is known when the generated code runs, not here, so the
            // cast rules for this kind are emitted as C tests on staticType instead of being
            // decided by the generator.
            o << u"result=genResolveStatic( context,&name,&staticType,&(staticValue.cValue),&staticClassname );\n";
            callErrorExit(o, i + 1, kinds, true);
            if (!cast) {
                format(o, u"args[%d]=staticValue.cValue;\n", {i});
                // Without a cast the signature takes the type and class found at run time. The
                // class name is a string made for this lookup and is destroyed once appended.
                o << u"result=appendSignature( signature,staticType,staticClassname );\n"
                  << u"if ( staticType==C_OBJECT && staticClassname!=NULL ) xuStringDestroy( staticClassname );\n";
            } else if (castLetter == 'l') {
                // A cast to a class needs an object. The member's own class name is dropped,
                // because the signature is to carry the cast's class, resolved by appendCastClass.
                o << u"if ( staticType!=C_OBJECT ) return SCRIPT_CALL_BADCAST;\n"
                  << u"if ( staticClassname!=NULL ) xuStringDestroy( staticClassname );\n";
                format(o, u"args[%d].objectValue=staticValue.cValue.objectValue;\n", {i});
                appendCastClass(o, castName, i + 1, kinds);
            } else {
                o << u"if ( staticType==C_OBJECT ) { if ( staticClassname!=NULL ) xuStringDestroy( staticClassname ); return SCRIPT_CALL_BADCAST; }\n";
                // setValue converts from the run-time staticType into the cell of the cast's type,
                // and the signature then names the cast's type, so cell and signature agree.
                format(o, u"result=setValue( context,&(args[%d]),%s,&(staticValue.cValue),staticType,FALSE );\n",
                       {i, typeMacroName(castLetter)});
                callErrorExit(o, i + 1, kinds, true);
                format(o, u"result=appendSignature( signature,%s,NULL );\n", {typeMacroName(castLetter)});
            }
            break;
        case operandUnknown:
            return SCRIPT_CALL_UNKNOWNPARAMETER;
        case operandString:
            // A text can be cast to Object alone, in its short or full spelling; another class or
            // a value type ends the generation. An accepted cast leaves the signature at String.
            if (cast && castName != u"Object" && castName != u"xuscript.lang.Object")
                return SCRIPT_CALL_BADCAST;
            format(o, u"args[%d].objectValue=(XUScriptObject *) stringFromText( context,", {i});
            // The surrounding quotes are cut off: "abc" has size 5, so substr(1,3) leaves abc.
            writeTextLiteral(o, value.substr(1, value.size() - 2), true);
            o << u",-1,&result );\n";
            callErrorExit(o, i + 1, kinds, true);
            o << u"result=xuStringConcatText( signature,XUTEXT(\"lxuscript.lang.String;\"),-1,NLScei_XUChar );\n";
            break;
        case operandLiteral:
            // The literal type 'l' is null. It has no class of its own, so it counts as Object in
            // the signature unless a cast names a class; a cast to a value type is refused.
            if (op.type == 'l') {
                if (cast && castLetter != 'l')
                    return SCRIPT_CALL_BADCAST;
                format(o, u"args[%d].objectValue=NULL;\n", {i});
                if (!cast) {
                    o << u"result=xuStringConcatText( signature,XUTEXT(\"lxuscript.lang.Object;\"),-1,NLScei_XUChar );\n";
                } else {
                    appendCastClass(o, castName, i + 1, kinds);
                }
            } else {
                // Cell member and signature follow the cast if there is one, otherwise the
                // literal. For (double) 5 as first argument, conversionCast returns "(double) ",
                // the value goes into args[0].doubleValue and the signature gets C_DOUBLE. A pair
                // such as boolean to int fails in conversionCast and becomes a bad cast.
                char type = cast ? castLetter : op.type;
                const char16_t *castText = u"";
                if (cast && conversionCast(castLetter, op.type, &castText) != XU_OK)
                    return SCRIPT_CALL_BADCAST;
                format(o, u"args[%d]%s=%s", {i, cellMemberName(type, false), castText});
                emitLiteralValue(o, op.type, op.value);
                o << u";\n";
                format(o, u"result=appendSignature( signature,%s,NULL );\n", {typeMacroName(type)});
            }
            break;
        case operandChar:
            // A character is not an object, so a class cast fails here; other casts write the
            // character code behind a C cast, for int as args[0].intValue=(XUScriptInteger) and
            // the code.
            if (cast && castLetter == 'l')
                return SCRIPT_CALL_BADCAST;
            if (!cast) {
                format(o, u"args[%d].charValue=", {i});
                writeCharCode(o, charLiteralCode(value));
                o << u";\n"
                  << u"result=xuStringConcatText( signature,XUTEXT(\"c\"),1,NLScei_XUChar );\n";
            } else {
                format(o, u"args[%d]%s=(%s) ", {i, cellMemberName(castLetter, false), typeCName(castLetter)});
                writeCharCode(o, charLiteralCode(value));
                o << u";\n";
                format(o, u"result=appendSignature( signature,%s,NULL );\n", {typeMacroName(castLetter)});
            }
            break;
        default:
            return SCRIPT_PARSE_BADTAG;
        }
        // The cases that reach this point end with an append whose result is still untested; this
        // one exit covers them. A new case must leave its last status in result too.
        callErrorExit(o, i + 1, kinds, true);
    }
    o << u"result=xuStringConcatText( signature,XUTEXT(\")\"),-1,NLScei_XUChar );\n";
    callErrorExit(o, count, kinds, true);
    // Write errors collect in o.status, so the emitting lines above need no checks of their own.
    return o.status;
}

/* The names of two classes denote one class. */
XUStatus sameClass(CodegenState &st, V16 a, V16 b, bool &same)
{
    // Comparing the qualified names makes a short and a full spelling of one class equal. If
    // either name can't be qualified, same is false and the status says why.
    U16 qa, qb;
    XUStatus status = qualifiedClassName(st, a, qa);
    if (status == XU_OK)
        status = qualifiedClassName(st, b, qb);
    same = status == XU_OK && qa == qb;
    return status;
}

XUStatus staticCall(CodegenState &st, ClassNode &cls, Out &o, const VariableNode &c,
                    const DeclarationPayload &d)
{
    // An argument with no text is refused before code is written.
    for (int32_t i = 0; i < d.argumentCount; ++i) {
        if (d.arguments[i].len <= 0)
            return SCRIPT_PARSE_BADARGUMENTS;
    }
    // Keeps the largest argument count among the class's static calls, since they fill the same
    // args cells: calls with 3 and then 1 arguments leave 3.
    cls.staticInitMaxArgs = std::max(cls.staticInitMaxArgs, d.argumentCount);
    std::vector<OperandKind> kinds;
    XUStatus status;
    if (d.argumentCount > 0) {
        if ((status = staticCallArgs(st, o, d.arguments, d.argumentCount, kinds)) != XU_OK)
            return status;
    } else {
        o << u"signature=xuStringCreate( context->xustring,context->pool,XUTEXT(\"()\"),2,TRUE );\n"
          << u"if ( signature==NULL ) { setErrorTag( context,NULL,tag ); return XU_NOMEM; }\n";
    }
    const int32_t count = d.argumentCount;
    V16 target = view(d.value);
    // For an object constant the whole target is read as a class name and must be the constant's
    // own class. Constants of value types take the Class.method branch.
    if (c.type == 'l') {
        bool same = false;
        if ((status = sameClass(st, target, c.className, same)) != XU_OK)
            return status;
        if (!same)
            return SCRIPT_TYPE_MISMATCH;
        initName(o, target);
        o << u"fullClassname=NULL;\n"
          << u"result=engineResolveClassname( context,&name,&callClass,&fullClassname );\n";
        callErrorExit(o, count, kinds, true);
        // A constructor is looked up with a void return type, so C_VOID closes its signature.
        o << u"result=appendSignature( signature,C_VOID,NULL );\n"
          << u"if ( fullClassname!=NULL ) xuStringDestroy( fullClassname );\n";
        callErrorExit(o, count, kinds, true);
        // The sixth argument is autorelease (see newObject in tables.cc); FALSE leaves the
        // reference with the constant. A failure shows in result, which is tested after the
        // cleanup at the end.
        format(o, u"staticMembers[%d].value.objectValue=newObject( context,callClass,args,%d,STGTEXT(signature),FALSE,&result );\n",
               {c.index, count});
    } else {
        // The last dot separates the method, since class names may contain dots: pkg.Util.make
        // gives class pkg.Util and method make.
        size_t dot = target.rfind(u'.');
        if (dot == V16::npos)
            return SCRIPT_PARSE_BADTAG;
        V16 className = target.substr(0, dot);
        V16 method = target.substr(dot + 1);
        // The return type belongs to the signature, so a method of the same name and arguments but
        // another return type is not found.
        format(o, u"result=appendSignature( signature,%s,NULL );\n", {typeMacroName(c.type)});
        callErrorExit(o, count, kinds, true);
        initName(o, className);
        o << u"result=engineResolveClassname( context,&name,&callClass,NULL );\n";
        callErrorExit(o, count, kinds, true);
        // The class must be resolved before this line, because name now changes from the class to
        // the method.
        initName(o, method);
        o << u"method=engineFindMethod( context,NULL,callClass,&name,signature );\n"
          << u"if ( method==NULL ) {\n";
        if (st.externalCompiler) {
            o << u"LogError( xuScriptContextGetLogger( context ),0,";
            writeTextLiteral(o, u"genrate static: Unknown method for class %s: %s %s");
            o << u",callClass->name,";
            writeTextLiteral(o, method);
            o << u",STGTEXT(signature) );\n";
        }
        // The log line above reads the signature's text, so the signature may be destroyed only
        // after it.
        releaseLiteralArgs(o, kinds);
        o << u"    setErrorTag( context,NULL,tag );\n"
          << u"    xuStringDestroy( signature );\n    return SCRIPT_CALL_UNKNOWNMETHOD;\n}\n";
        format(o, u"result=engineInvokeStaticMethod( context,method,callClass,args,%d,&(staticMembers[%d].value) );\n",
               {count, c.index});
    }
    // Signature and Strings go before result is tested, which serves success and failure alike.
    // The exit below is therefore written out plainly; callErrorExit would release the arguments
    // again.
    o << u"xuStringDestroy( signature );\n";
    releaseLiteralArgs(o, kinds);
    o << u"if ( result!=XU_OK ) { setErrorTag( context,NULL,tag ); return result; }\n";
    return o.status;
}

XUStatus staticValue(CodegenState &st, Out &o, const VariableNode &c, V16 value)
{
    Operand op;
    XUStatus status = classifyOperand(st, value, op);
    if (status != XU_OK)
        return status;
    switch (op.kind) {
    case operandStaticMember:
        initName(o, value);
        // No signature is built for a plain value, so the class name is not asked for and NULL is
        // passed in its place.
        o << u"result=genResolveStatic( context,&name,&staticType,&(staticValue.cValue),NULL );\n"
          << u"if ( result!=XU_OK ) {" << u" setErrorTag( context,NULL,tag ); return result; }\n";
        /* setValue takes the constant's reference to an object. */
        format(o, u"result=setValue( context,&(staticMembers[%d].value),%s,&staticValue,staticType,FALSE );\n",
               {c.index, typeMacroName(c.type)});
        o << u"if ( result!=XU_OK ) {" << u" setErrorTag( context,NULL,tag ); return result; }\n";
        return o.status;
    case operandUnknown:
        return SCRIPT_UNKNOWNVARIABLE;
    case operandString:
        // A constant of a value type has an empty className and fails this test as well.
        if (c.className != u"String")
            return SCRIPT_TYPE_MISMATCH;
        format(o, u"staticMembers[%d].value.objectValue=stringFromText( context,", {c.index});
        writeTextLiteral(o, value.substr(1, value.size() - 2), true);
        o << u",-1,&result );\n" << u"if ( result!=XU_OK ) { setErrorTag( context,NULL,tag ); return XU_NOMEM; }\n";
        return o.status;
    case operandLiteral: {
        // Null and object constants go together: an object takes no literal but null, and null
        // fits no value type.
        if (op.type == 'l' || c.type == 'l') {
            if (op.type != 'l' || c.type != 'l')
                return SCRIPT_TYPE_MISMATCH;
            format(o, u"staticMembers[%d].value.objectValue=NULL;\n", {c.index});
            return o.status;
        }
        if ((op.type == 'b') != (c.type == 'b'))
            return SCRIPT_TYPE_MISMATCH;
        const char16_t *cast;
        if ((status = conversionCast(c.type, op.type, &cast)) != XU_OK)
            return status;
        // The cell is named by the constant's type, the literal is written in its own. For a
        // double constant with index 0 and the value 5 the line starts
        // staticMembers[0].value.doubleValue=(double) and the literal follows.
        format(o, *cast == 0 ? u"staticMembers[%d].value%s=" : u"staticMembers[%d].value%s=%s ",
               {c.index, cellMemberName(c.type, false), cast});
        emitLiteralValue(o, op.type, op.value);
        o << u";\n";
        return o.status;
    }
    case operandChar:
        // Stricter than a cast argument: a character initialises a char constant alone, with no
        // conversion to a number.
        if (c.type != 'c')
            return SCRIPT_TYPE_MISMATCH;
        format(o, u"staticMembers[%d].value.charValue=", {c.index});
        writeCharCode(o, charLiteralCode(value));
        o << u";\n";
        return o.status;
    default:
        return SCRIPT_PARSE_BADTAG;
    }
}

} // namespace

XUStatus codegenStaticMember(CodegenState &st, V16 text)
{
    // Needs an open class; currentClass is dereferenced without a test.
    ClassNode &cls = *st.currentClass;
    ParseRecord record(st, StmtDeclare);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    const DeclarationPayload &d = record.declaration();
    U16 name(view(d.name));
    // Checked before the constant is added, so a name already taken leaves the class as it was.
    if ((status = checkMemberNameFree(st, cls, name)) != XU_OK)
        return status;

    // Zero means that the name is no value type; it is then kept as a class name and the type
    // becomes 'l'.
    char type = st.context->scriptEngine.typeForName(d.className);
    U16 className;
    if (type == 0) {
        type = 'l';
        className = copyOf(d.className);
    }
    // The node is added before its value is generated because the emitted code addresses the cell
    // by c->index.
    VariableNode *c = cls.staticConstants.add(name, type, className);
    addClassMember(cls, c, true);

    Out o(cls.staticInitText);
    // argumentCount is -1 when there are no parentheses and 0 for an empty pair, so Name() is
    // still a call. Without value and call the whole cVal is zeroed, whatever its type.
    if (d.value->len == 0 && d.argumentCount == -1) {
        format(o, u"XU_ZB( &(staticMembers[%d].value),sizeof(cVal) );\n", {c->index});
        return o.status;
    }
    emitStatementHeader(st, o, StmtStatic, u"static ", text);
    if (d.argumentCount != -1)
        status = staticCall(st, cls, o, *c, d);
    else
        status = staticValue(st, o, *c, view(d.value));
    // An error of the generator goes before a write error.
    return status != XU_OK ? status : o.status;
}

} // namespace xucodegen

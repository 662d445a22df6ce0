/*
 * prelude.cc - the fixed texts of a generated module: the head of an
 * external module, the helper prototypes and variable macros, the helper
 * functions that statement code calls, and the tails of the compile types.
 *
 * The helpers are the module's own run-time library. Their behaviour is
 * part of the module format: setValue/setMemberValue store a typed value
 * into a cell (an object cell retains its new object), calculate combines
 * two values in the left one's type (no "^"; integer division and
 * remainder test their divisor), processComparison compares in the left
 * operand's type, and the output helpers write through the context's output
 * vector. Values are converted with C casts; doubles out of an integer's
 * range saturate, so no conversion is undefined.
 */
#include "codegen.h"

namespace xucodegen {

// The includes come first so that the true and false macros cannot alter the headers. The C_
// letters equal the type letters the generator keeps in its variable nodes, such as 'l' for an
// object, and the helper texts use them by name, so this head must precede those texts. Inside its
// own expansion the releaseAutoList macro is not expanded again, which lets it pass that same name
// to LANG_PKG_METHOD. The findVariableMember prototype appears again in kHelperPrototypes, which C
// permits while the two agree.
const char kExternalHead[] =
    "#include <stdio.h>\n"
    "#include \"xu.h\"\n"
    "#include \"xum.h\"\n"
    "#include \"log4qel.h\"\n"
    "#include \"xuscript.h\"\n"
    "#include \"xuscengine.h\"\n"
    "#include \"xuscpkg.h\"\n"
    "typedef enum { Add,Subtract,Multiply,Divide,Power,Modulus } MathOperator;\n"
    "\n"
    "#define C_OBJECT 'l'\n"
    "#define C_CHAR 'c'\n"
    "#define C_INTEGER 'i'\n"
    "#define C_DOUBLE 'd'\n"
    "#define C_VOID 'v'\n"
    "#define C_BOOLEAN 'b'\n"
    "#define C_UINTEGER 'u'\n"
    "\n"
    "#define true TRUE \n"
    "#define false FALSE \n"
    "#ifdef SSA_OS_MVS\nstatic void *stderr;\n#endif\n\n"
    "#define releaseCObject releaseObject\n"
    "#define retainCObject retainObject\n"
    "#define releaseAutoList( context_,list_ ) LANG_PKG_METHOD( context_,releaseAutoList )( context_,(XUScriptObject *) (list_) )\n"
    "#define xuscriptDeclarePackage( context_,name_ ) (context_)->declarePackage( context_,name_ )\n"
    "static XUStatus findVariableMember( XUScriptContext *context,XUString *name,XUString *member,VariableInfo **foundMember );\n";

// A signature changed here must change in kHelperDefinitions too. The macros build on names
// written elsewhere: VAROBJVALUE(x) gives x_V.objectValue, the form formatVariableRef writes for a
// local, and xuscResetParameter(context,2) works on args[2].objectValue and arg2_shouldRelease.
// Locals and parameters are released only while their flag is TRUE, so a borrowed object is left
// alone. xuscResetVariable then clears the pointer in either case, but xuscResetParameter clears
// it only after a release. Globals and members have no flag and are released whenever they are not
// NULL. The do-while form keeps each macro a single statement.
const char kHelperPrototypes[] =
    "static XUStatus setValue( XUScriptContext *context,void *theValue,char type,void *newValue,char newType,XUBoolean releaseOldObject );\n"
    "static XUStatus setMemberValue( XUScriptContext *context,void *member,char type,void *newValue,char newType,XUBoolean releaseOldObject );\n"
    "static VariableInfo *findVariable( XUScriptContext *context,XUString *name );\n"
    "static VariableInfo *textFindVariable( XUScriptContext *context,const XUChar *name );\n"
    "static XUStatus genResolveStatic( XUScriptContext *context,XUString *identifier,char *type,void *value,XUString **valueClassname );\n"
    "static XUBoolean objectIsString( XUScriptContext *context,XUScriptObject *object );\n"
    "static XUBoolean processComparison( XUScriptContext *context,cVal *op1,char op1Type,XUBoolean op1IsStringLiteral,const XUChar *op1Name,cVal *op2,char op2Type,XUBoolean op2IsStringLiteral,const XUChar *op2Name,CompareOperator compareOperator,XUStatus *errorCode );\n"
    "static XUStatus processReturn( XUScriptContext *context,cVal *returnValue,const XUChar *identifier,char returnType );\n"
    "static XUStatus calculate( XUScriptContext *context,void *operand1,char op1Type,void *operand2,char op2Type,MathOperator mathOperator );\n"
    "static XUStatus setException( XUScriptContext *context,const XUChar *identifier );\n"
    "static XUStatus setErrorTag( XUScriptContext *context,const XUChar *functionName,const XUChar *tag );\n"
    "static XUStatus resolveSuperclass( XUScriptContext *context,const XUChar *classname,const XUChar *superclassName );\n"
    "static XUStatus appendSignature( XUString *signature,char type,XUString *classname );\n"
    "static XUStatus findVariableMember( XUScriptContext *context,XUString *name,XUString *member,VariableInfo **foundMember );\n"
    "static XUStatus findMember( XUScriptContext *context,XUString *identifier,VariableInfo **foundMember );\n"
    "static XUStatus outputObject( XUScriptContext *context,XUScriptObject *object );\n"
    "static XUStatus outputIntrinsicValue( XUScriptContext *context,cVal *value,char valueType );\n"
    "\n"
    "#define VAROBJVALUE(_NAME_) _NAME_##_V.objectValue\n"
    "#define VAROBJRELFLAG(_NAME_) _NAME_##_shouldRelease\n"
    "#define xuscResetVariable(_CONTEXT_,_NAME_) do { if ( VAROBJVALUE(_NAME_)!=NULL && VAROBJRELFLAG(_NAME_)==TRUE ) releaseCObject( _CONTEXT_,VAROBJVALUE(_NAME_) ); VAROBJVALUE(_NAME_)=NULL; VAROBJRELFLAG(_NAME_)=FALSE; } while ( 0 )\n"
    "#define PARMOBJVALUE(_INDEX_) args[_INDEX_].objectValue\n"
    "#define PARMOBJRELFLAG(_INDEX_) arg##_INDEX_##_shouldRelease\n"
    "#define xuscResetParameter(_CONTEXT_,_INDEX_) do { if ( PARMOBJVALUE(_INDEX_)!=NULL && PARMOBJRELFLAG(_INDEX_)==TRUE ) { releaseCObject( _CONTEXT_,PARMOBJVALUE(_INDEX_) ); PARMOBJVALUE(_INDEX_)=NULL; PARMOBJRELFLAG(_INDEX_)=FALSE; } } while ( 0 )\n"
    "#define xuscSetVarRelease(_NAME_,_REL_) (VAROBJRELFLAG(_NAME_)=(_REL_))\n"
    "#define xuscSetParmRelease(_INDEX_,_REL_) (PARMOBJRELFLAG(_INDEX_)=(_REL_))\n"
    "#define GLOBALVALUE(_CONTEXT_,_NAME_) (((ScriptGlobals *) (_CONTEXT_)->globals)->_NAME_)\n"
    "#define GLOBALOBJVALUE(_CONTEXT_,_NAME_) (GLOBALVALUE(_CONTEXT_,_NAME_).objectValue)\n"
    "#define xuscResetGlobal(_CONTEXT_,_NAME_) do { if ( GLOBALOBJVALUE(_CONTEXT_,_NAME_)!=NULL ) { releaseCObject( _CONTEXT_,GLOBALOBJVALUE(_CONTEXT_,_NAME_) ); GLOBALOBJVALUE(_CONTEXT_,_NAME_)=NULL; } } while ( 0 )\n"
    "#define xuscRetainGlobal(_CONTEXT_,_NAME_) do { if ( GLOBALOBJVALUE(_CONTEXT_,_NAME_)!=NULL ) retainCObject( _CONTEXT_,GLOBALOBJVALUE(_CONTEXT_,_NAME_) ); } while ( 0 )\n"
    "#define xuscResetMember(_CONTEXT_,_NAME_) do { if ( this->_NAME_!=NULL ) releaseCObject( _CONTEXT_,this->_NAME_ ); } while ( 0 )\n"
    "#define xuscRetainMember(_CONTEXT_,_NAME_) do { if ( this->_NAME_!=NULL ) retainCObject( _CONTEXT_,this->_NAME_ ); } while ( 0 )\n"
    "\n";

// Helpers without a prototype, such as genFindMemberUnits, must stay above their first use.
// setValue and setMemberValue retain the new object before releasing the old one, so storing an
// object over itself cannot destroy it. genNumericValue converts the right operand to the left
// one's type: integer 7 divided by double 2.5 becomes 7/2 and gives 3. Integer sums are formed
// unsigned, so overflow wraps. genFindMemberUnits reports a missing variable or member as XU_OK
// with NULL, which callers must test. setErrorTag keeps a tag that is already set, so the first
// error's text survives.
const char kHelperDefinitions[] = R"HELPERS(
static XUBoolean genSameUnits( const XUChar *a,XUStrSize aLength,const XUChar *b,XUStrSize bLength )
{
    XUStrSize i;
    if ( aLength!=bLength ) return FALSE;
    for ( i=0; i<aLength; i++ )
        if ( a[i]!=b[i] ) return FALSE;
    return TRUE;
}

static XUStrSize genLastDot( const XUChar *text,XUStrSize length )
{
    XUStrSize i;
    for ( i=length-1; i>=0; i-- )
        if ( text[i]=='.' ) return i;
    return -1;
}

static XUScriptInteger genDoubleToInteger( double d )
{
    if ( d!=d ) return 0;
    if ( d>=9223372036854775808.0 ) return 0x7fffffffffffffffL;
    if ( d<-9223372036854775808.0 ) return -0x7fffffffffffffffL-1L;
    return (XUScriptInteger) d;
}

static XUScriptUnsigned genDoubleToUnsigned( double d )
{
    if ( d!=d ) return 0;
    if ( d<0 ) return (XUScriptUnsigned) genDoubleToInteger( d );
    if ( d>=18446744073709551616.0 ) return 0xffffffffffffffffUL;
    return (XUScriptUnsigned) d;
}

/* A number or character value in another of these types; FALSE for any
 * other source type. */
static XUBoolean genNumericValue( cVal *out,char type,const cVal *in,char inType )
{
    XUScriptInteger i;
    XUScriptUnsigned u;
    double d;
    XUChar c;
    switch ( inType ) {
    case C_INTEGER: i=in->intValue; u=(XUScriptUnsigned) i; d=(double) i; c=(XUChar) i; break;
    case C_UINTEGER: u=in->uintValue; i=(XUScriptInteger) u; d=(double) u; c=(XUChar) u; break;
    case C_DOUBLE: d=in->doubleValue; i=genDoubleToInteger( d ); u=genDoubleToUnsigned( d ); c=(XUChar) i; break;
    case C_CHAR: c=in->charValue; i=c; u=c; d=c; break;
    default: return FALSE;
    }
    out->uintValue=0;
    switch ( type ) {
    case C_INTEGER: out->intValue=i; return TRUE;
    case C_UINTEGER: out->uintValue=u; return TRUE;
    case C_DOUBLE: out->doubleValue=d; return TRUE;
    case C_CHAR: out->charValue=c; return TRUE;
    default: return FALSE;
    }
}

static XUStatus setValue( XUScriptContext *context,void *theCell,char type,void *newCell,char newType,XUBoolean releaseOldObject )
{
    cVal *theValue=(cVal *) theCell;
    cVal *newValue=(cVal *) newCell;
    cVal converted;
    switch ( type ) {
    case C_OBJECT: {
        XUScriptObject *old=theValue->objectValue;
        if ( newType!=C_OBJECT ) return SCRIPT_TYPE_MISMATCH;
        if ( newValue->objectValue!=NULL ) retainCObject( context,newValue->objectValue );
        theValue->objectValue=newValue->objectValue;
        if ( releaseOldObject==TRUE && old!=NULL ) releaseCObject( context,old );
        return XU_OK;
    }
    case C_BOOLEAN:
        if ( newType!=C_BOOLEAN ) return SCRIPT_TYPE_MISMATCH;
        theValue->boolValue=newValue->boolValue;
        return XU_OK;
    case C_INTEGER:
    case C_UINTEGER:
    case C_DOUBLE:
    case C_CHAR:
        if ( newType==C_OBJECT || newType==C_BOOLEAN ) return SCRIPT_TYPE_MISMATCH;
        if ( genNumericValue( &converted,type,newValue,newType )==TRUE ) *theValue=converted;
        return XU_OK;
    default:
        return XU_OK;
    }
}

static XUStatus setMemberValue( XUScriptContext *context,void *member,char type,void *newCell,char newType,XUBoolean releaseOldObject )
{
    cVal *newValue=(cVal *) newCell;
    cVal converted;
    switch ( type ) {
    case C_OBJECT: {
        XUScriptObject **cell=(XUScriptObject **) member;
        XUScriptObject *old=*cell;
        if ( newType!=C_OBJECT ) return SCRIPT_TYPE_MISMATCH;
        if ( newValue->objectValue!=NULL ) retainCObject( context,newValue->objectValue );
        *cell=newValue->objectValue;
        if ( releaseOldObject==TRUE && old!=NULL ) releaseCObject( context,old );
        return XU_OK;
    }
    case C_BOOLEAN:
        if ( newType!=C_BOOLEAN ) return SCRIPT_TYPE_MISMATCH;
        *(XUBoolean *) member=newValue->boolValue;
        return XU_OK;
    case C_INTEGER:
    case C_UINTEGER:
    case C_DOUBLE:
    case C_CHAR:
        if ( newType==C_OBJECT || newType==C_BOOLEAN ) return SCRIPT_TYPE_MISMATCH;
        if ( genNumericValue( &converted,type,newValue,newType )==FALSE ) return XU_OK;
        switch ( type ) {
        case C_INTEGER: *(XUScriptInteger *) member=converted.intValue; break;
        case C_UINTEGER: *(XUScriptUnsigned *) member=converted.uintValue; break;
        case C_DOUBLE: *(XUScriptDouble *) member=converted.doubleValue; break;
        default: *(XUChar *) member=converted.charValue; break;
        }
        return XU_OK;
    default:
        return XU_OK;
    }
}

static VariableInfo *findVariable( XUScriptContext *context,XUString *name )
{
    VariableInfo *v;
    for ( v=context->variables; v!=NULL; v=v->next )
        if ( genSameUnits( v->name.stg,v->name.len,name->stg,name->len )==TRUE ) return v;
    return NULL;
}

static VariableInfo *textFindVariable( XUScriptContext *context,const XUChar *name )
{
    XUString text;
    xuStringInitStatic( context->xustring,&text,context->pool,(XUChar *) name,-1 );
    return findVariable( context,&text );
}

/* The public member of the object held by the variable; NULL when either
 * is missing. */
static XUStatus genFindMemberUnits( XUScriptContext *context,const XUChar *name,XUStrSize nameLength,const XUChar *member,XUStrSize memberLength,VariableInfo **foundMember )
{
    VariableInfo *v;
    XUScriptObject *object;
    int i;
    *foundMember=NULL;
    for ( v=context->variables; v!=NULL; v=v->next )
        if ( genSameUnits( v->name.stg,v->name.len,name,nameLength )==TRUE ) break;
    if ( v==NULL ) return XU_OK;
    if ( v->type!=C_OBJECT ) return SCRIPT_VAR_NOTOBJECT;
    object=v->value.cValue.objectValue;
    if ( object==NULL || object->publicMembers==NULL ) return XU_OK;
    for ( i=0; i<object->numPublic; i++ ) {
        VariableInfo *candidate=&object->publicMembers[i];
        if ( genSameUnits( candidate->name.stg,candidate->name.len,member,memberLength )==TRUE ) {
            *foundMember=candidate;
            break;
        }
    }
    return XU_OK;
}

static XUStatus textFindVariableMember( XUScriptContext *context,const XUChar *name,const XUChar *member,VariableInfo **foundMember )
{
    return genFindMemberUnits( context,name,XU_SLENT( name ),member,XU_SLENT( member ),foundMember );
}

static XUStatus findMember( XUScriptContext *context,XUString *identifier,VariableInfo **foundMember )
{
    XUStrSize dot=genLastDot( identifier->stg,identifier->len );
    *foundMember=NULL;
    if ( dot<0 ) return ParseBadTag;
    return genFindMemberUnits( context,identifier->stg,dot,identifier->stg+dot+1,identifier->len-dot-1,foundMember );
}

static XUStatus findVariableMember( XUScriptContext *context,XUString *name,XUString *member,VariableInfo **foundMember )
{
    return genFindMemberUnits( context,name->stg,name->len,member->stg,member->len,foundMember );
}

static XUStatus genResolveStatic( XUScriptContext *context,XUString *identifier,char *type,void *valueCell,XUString **valueClassname )
{
    cVal *value=(cVal *) valueCell;
    XUStrSize dot=genLastDot( identifier->stg,identifier->len );
    VariableInfo *member=NULL;
    XUString className;
    XUString memberName;
    XUScriptValue result;
    XUScriptClass *theClass=NULL;
    XUStatus status;
    if ( valueClassname!=NULL ) *valueClassname=NULL;
    if ( dot<0 ) return ParseBadTag;
    status=genFindMemberUnits( context,identifier->stg,dot,identifier->stg+dot+1,identifier->len-dot-1,&member );
    if ( status==XU_OK && member!=NULL ) {
        *type=member->type;
        *value=member->value.cValue;
        if ( member->type==C_OBJECT && valueClassname!=NULL && member->classname.len>0 )
            return engineResolveClassname( context,&(member->classname),&theClass,valueClassname );
        return XU_OK;
    }
    xuStringInitStatic( context->xustring,&className,context->pool,identifier->stg,dot );
    xuStringInitStatic( context->xustring,&memberName,context->pool,identifier->stg+dot+1,identifier->len-dot-1 );
    status=engineResolveStaticMember( context,&className,&memberName,type,&result );
    if ( status!=XU_OK ) return status;
    *value=result.cValue;
    if ( *type==C_OBJECT && value->objectValue!=NULL && valueClassname!=NULL &&
         value->objectValue->classDefinition!=NULL ) {
        XUString shortName;
        xuStringInitStatic( context->xustring,&shortName,context->pool,(XUChar *) value->objectValue->classDefinition->name,-1 );
        status=engineResolveClassname( context,&shortName,&theClass,valueClassname );
    }
    return status;
}

/* A plain name is a variable of the running context, a dotted one a member
 * or a static constant. */
static XUStatus genResolveNamed( XUScriptContext *context,const XUChar *name,char *type,cVal *value )
{
    XUString text;
    VariableInfo *v;
    xuStringInitStatic( context->xustring,&text,context->pool,(XUChar *) name,-1 );
    if ( genLastDot( text.stg,text.len )>=0 ) return genResolveStatic( context,&text,type,value,NULL );
    v=findVariable( context,&text );
    if ( v==NULL ) return SCRIPT_UNKNOWNVARIABLE;
    *type=v->type;
    *value=v->value.cValue;
    return XU_OK;
}

static XUBoolean objectIsString( XUScriptContext *context,XUScriptObject *object )
{
    const XUChar *name;
    if ( object==NULL || object->classDefinition==NULL || object->classDefinition->name==NULL ) return FALSE;
    name=object->classDefinition->name;
    return genSameUnits( name,XU_SLENT( name ),XUTEXT("String"),6 );
}

static XUStatus genCallEquals( XUScriptContext *context,XUScriptObject *receiver,XUScriptObject *argument,XUBoolean *equal )
{
    cVal args[1];
    cVal result;
    XUStatus status;
    args[0].objectValue=argument;
    result.uintValue=0;
    status=engineFindAndCall( context,XUTEXT("equals"),XUTEXT("(lxuscript.lang.String;)b"),NULL,receiver,args,1,&result );
    *equal=result.boolValue==TRUE ? TRUE : FALSE;
    return status;
}

static XUBoolean processComparison( XUScriptContext *context,cVal *op1,char op1Type,XUBoolean op1IsStringLiteral,const XUChar *op1Name,cVal *op2,char op2Type,XUBoolean op2IsStringLiteral,const XUChar *op2Name,CompareOperator compareOperator,XUStatus *errorCode )
{
    cVal a=*op1;
    cVal b=*op2;
    cVal converted;
    char aType=op1Type;
    char bType=op2Type;
    XUBoolean equal=FALSE;
    *errorCode=XU_OK;
    if ( ( op1Name!=NULL && genResolveNamed( context,op1Name,&aType,&a )!=XU_OK ) ||
         ( op2Name!=NULL && genResolveNamed( context,op2Name,&bType,&b )!=XU_OK ) ) {
        *errorCode=SCRIPT_UNKNOWNVARIABLE;
        return FALSE;
    }
    if ( aType==C_OBJECT ) {
        if ( bType!=C_OBJECT || ( compareOperator!=Equal && compareOperator!=NotEqual ) ) {
            *errorCode=SCRIPT_BADCOMPARISON;
            return FALSE;
        }
        if ( op1IsStringLiteral==TRUE || op2IsStringLiteral==TRUE ) {
            if ( b.objectValue==NULL ) equal=a.objectValue==NULL ? TRUE : FALSE;
            else *errorCode=genCallEquals( context,b.objectValue,a.objectValue,&equal );
        } else if ( b.objectValue!=NULL && objectIsString( context,a.objectValue )==TRUE ) {
            *errorCode=genCallEquals( context,a.objectValue,b.objectValue,&equal );
        } else {
            equal=a.objectValue==b.objectValue ? TRUE : FALSE;
        }
        if ( *errorCode!=XU_OK ) return FALSE;
        return compareOperator==NotEqual ? !equal : equal;
    }
    if ( aType==C_BOOLEAN ) {
        if ( bType!=C_BOOLEAN ) {
            *errorCode=SCRIPT_BADCOMPARISON;
            return FALSE;
        }
        switch ( compareOperator ) {
        case LessThan: return a.boolValue<b.boolValue;
        case LessOrEqual: return a.boolValue<=b.boolValue;
        case Equal: return a.boolValue==b.boolValue;
        case GreaterThan: return a.boolValue>b.boolValue;
        case GreaterOrEqual: return a.boolValue>=b.boolValue;
        default: return a.boolValue!=b.boolValue;
        }
    }
    if ( bType==C_OBJECT || bType==C_BOOLEAN || genNumericValue( &converted,aType,&b,bType )==FALSE ) {
        *errorCode=SCRIPT_BADCOMPARISON;
        return FALSE;
    }
#define GEN_COMPARE( member_ ) \
    switch ( compareOperator ) { \
    case LessThan: return a.member_<converted.member_; \
    case LessOrEqual: return a.member_<=converted.member_; \
    case Equal: return a.member_==converted.member_; \
    case GreaterThan: return a.member_>converted.member_; \
    case GreaterOrEqual: return a.member_>=converted.member_; \
    default: return a.member_!=converted.member_; \
    }
    switch ( aType ) {
    case C_INTEGER: GEN_COMPARE( intValue )
    case C_UINTEGER: GEN_COMPARE( uintValue )
    case C_DOUBLE: GEN_COMPARE( doubleValue )
    default: GEN_COMPARE( charValue )
    }
#undef GEN_COMPARE
}

static XUStatus processReturn( XUScriptContext *context,cVal *returnValue,const XUChar *identifier,char returnType )
{
    cVal value;
    char type=0;
    XUStatus status=genResolveNamed( context,identifier,&type,&value );
    if ( status!=XU_OK ) return status;
    status=setValue( context,returnValue,returnType,&value,type,FALSE );
    /* The caller takes its own reference of a returned object. */
    if ( status==XU_OK && returnType==C_OBJECT && returnValue->objectValue!=NULL )
        autoreleaseObject( context,returnValue->objectValue );
    return status;
}

static XUStatus calculate( XUScriptContext *context,void *operand1,char op1Type,void *operand2,char op2Type,MathOperator mathOperator )
{
    cVal *a=(cVal *) operand1;
    cVal b;
    if ( mathOperator==Power ) return SCRIPT_UNKNOWN_OPERATOR;
    if ( op1Type!=C_INTEGER && op1Type!=C_UINTEGER && op1Type!=C_DOUBLE && op1Type!=C_CHAR ) return SCRIPT_TYPE_MISMATCH;
    if ( op1Type==op2Type ) b=*(cVal *) operand2;
    else if ( op2Type==C_OBJECT || op2Type==C_BOOLEAN || genNumericValue( &b,op1Type,(cVal *) operand2,op2Type )==FALSE ) return SCRIPT_TYPE_MISMATCH;
    if ( op1Type==C_DOUBLE ) {
        switch ( mathOperator ) {
        case Add: a->doubleValue=a->doubleValue+b.doubleValue; return XU_OK;
        case Subtract: a->doubleValue=a->doubleValue-b.doubleValue; return XU_OK;
        case Multiply: a->doubleValue=a->doubleValue*b.doubleValue; return XU_OK;
        case Divide: a->doubleValue=a->doubleValue/b.doubleValue; return XU_OK;
        default: return SCRIPT_TYPE_MISMATCH;
        }
    }
    if ( op1Type==C_INTEGER ) {
        XUScriptUnsigned x=(XUScriptUnsigned) a->intValue;
        XUScriptUnsigned y=(XUScriptUnsigned) b.intValue;
        switch ( mathOperator ) {
        case Add: a->intValue=(XUScriptInteger) ( x+y ); return XU_OK;
        case Subtract: a->intValue=(XUScriptInteger) ( x-y ); return XU_OK;
        case Multiply: a->intValue=(XUScriptInteger) ( x*y ); return XU_OK;
        default:
            if ( b.intValue==0 ) return SCRIPT_BADVALUE;
            /* The smallest value divided by -1 has no quotient of its own. */
            if ( b.intValue==-1 ) a->intValue=mathOperator==Divide ? (XUScriptInteger) ( 0-x ) : 0;
            else a->intValue=mathOperator==Divide ? a->intValue/b.intValue : a->intValue%b.intValue;
            return XU_OK;
        }
    }
    {
        XUScriptUnsigned x=op1Type==C_CHAR ? a->charValue : a->uintValue;
        XUScriptUnsigned y=op1Type==C_CHAR ? b.charValue : b.uintValue;
        XUScriptUnsigned r;
        switch ( mathOperator ) {
        case Add: r=x+y; break;
        case Subtract: r=x-y; break;
        case Multiply: r=x*y; break;
        default:
            if ( y==0 ) return SCRIPT_BADVALUE;
            r=mathOperator==Divide ? x/y : x%y;
            break;
        }
        a->uintValue=r;
        return XU_OK;
    }
}

static XUStatus setException( XUScriptContext *context,const XUChar *identifier )
{
    VariableInfo *v=textFindVariable( context,identifier );
    XUScriptObject *text;
    cVal value;
    XUStatus status=XU_OK;
    if ( v==NULL ) return SCRIPT_UNKNOWNVARIABLE;
    if ( context->errorTag!=NULL ) text=createString( context,context->errorTag,&status );
    else text=stringFromText( context,XUTEXT(""),0,&status );
    if ( text==NULL ) return status!=XU_OK ? status : XU_NOMEM;
    value.objectValue=text;
    status=setValue( context,&(v->value),v->type,&value,C_OBJECT,TRUE );
    releaseCObject( context,text );
    return status;
}

static XUStatus setErrorTag( XUScriptContext *context,const XUChar *functionName,const XUChar *tag )
{
    XUString *made;
    XUStatus status=XU_OK;
    if ( context->errorTag!=NULL ) return XU_OK;
    if ( tag==NULL ) tag=XUTEXT("");
    if ( functionName==NULL ) {
        made=xuStringCreate( context->xustring,context->pool,tag,-1,TRUE );
        if ( made==NULL ) return XU_NOMEM;
    } else {
        made=xuStringCreate( context->xustring,context->pool,XUTEXT("In function "),-1,TRUE );
        if ( made==NULL ) return XU_NOMEM;
        status=xuStringConcatText( made,functionName,-1,NLScei_XUChar );
        if ( status==XU_OK ) status=xuStringConcatText( made,XUTEXT(": "),2,NLScei_XUChar );
        if ( status==XU_OK ) status=xuStringConcatText( made,tag,-1,NLScei_XUChar );
        if ( status!=XU_OK ) {
            xuStringDestroy( made );
            return status;
        }
    }
    context->errorTag=made;
    return XU_OK;
}

static XUStatus resolveSuperclass( XUScriptContext *context,const XUChar *classname,const XUChar *superclassName )
{
    XUString name;
    XUString superName;
    XUScriptClass *theClass=NULL;
    XUScriptClass *superClass=NULL;
    XUStatus status;
    xuStringInitStatic( context->xustring,&name,context->pool,(XUChar *) classname,-1 );
    xuStringInitStatic( context->xustring,&superName,context->pool,(XUChar *) superclassName,-1 );
    status=engineResolveClassname( context,&name,&theClass,NULL );
    if ( status==XU_OK ) status=engineResolveClassname( context,&superName,&superClass,NULL );
    if ( status==XU_OK ) xuScriptClassSetSuperClass( theClass,superClass );
    return status;
}

static XUStatus appendSignature( XUString *signature,char type,XUString *classname )
{
    XUChar letter[2];
    XUStatus status;
    switch ( type ) {
    case C_OBJECT: case C_CHAR: case C_INTEGER: case C_DOUBLE: case C_BOOLEAN: case C_UINTEGER: case C_VOID: break;
    default: return XU_OK;
    }
    letter[0]=(XUChar) type;
    letter[1]=0;
    status=xuStringConcatText( signature,letter,1,NLScei_XUChar );
    if ( status!=XU_OK || type!=C_OBJECT ) return status;
    if ( classname!=NULL ) status=xuStringConcat( signature,classname );
    else status=xuStringConcatText( signature,XUTEXT("xuscript.lang.Object"),-1,NLScei_XUChar );
    if ( status==XU_OK ) status=xuStringConcatText( signature,XUTEXT(";"),1,NLScei_XUChar );
    return status;
}

static XUStatus genOutputText( XUScriptContext *context,const XUChar *text,XUStrSize length )
{
    if ( context->outputVector==NULL ) return XU_OK;
    return (*(context->outputVector))( context,(XUChar *) text,length,context->outputInfo );
}

static XUStatus outputObject( XUScriptContext *context,XUScriptObject *object )
{
    cVal result;
    XUStatus status;
    if ( object==NULL ) return genOutputText( context,XUTEXT(""),0 );
    if ( objectInstanceOf( context,object,xuScriptGetStringClass( context ) )==TRUE )
        return genOutputText( context,STGTEXT(xuStringOfString( object )),STGLEN(xuStringOfString( object )) );
    result.objectValue=NULL;
    status=engineFindAndCall( context,XUTEXT("toString"),XUTEXT("()lxuscript.lang.String;"),NULL,object,NULL,0,&result );
    if ( status!=XU_OK ) return status;
    if ( result.objectValue==NULL ) return genOutputText( context,XUTEXT(""),0 );
    return genOutputText( context,STGTEXT(xuStringOfString( result.objectValue )),STGLEN(xuStringOfString( result.objectValue )) );
}

/* An integer's text as Number's toString writes it: its decimal digits,
 * after a minus sign when it is below zero. */
static XUStatus genOutputDigits( XUScriptContext *context,XUScriptUnsigned magnitude,XUBoolean negative )
{
    XUChar text[24];
    int first=24;
    do {
        text[--first]=(XUChar) ('0'+(int) (magnitude%10));
        magnitude/=10;
    } while ( magnitude!=0 );
    if ( negative==TRUE ) text[--first]='-';
    return genOutputText( context,text+first,24-first );
}

/* Number's toString for doubles, found once for the module. The row is
 * used only while it is one of the class's own rows, so a class of another
 * engine is looked up again. */
#if defined(__GNUC__)
#define GEN_LOAD_ROW(row_) __atomic_load_n( &(row_),__ATOMIC_RELAXED )
#define GEN_STORE_ROW(row_,value_) __atomic_store_n( &(row_),(value_),__ATOMIC_RELAXED )
#else
#define GEN_LOAD_ROW(row_) (row_)
#define GEN_STORE_ROW(row_,value_) ((row_)=(value_))
#endif
static XUScriptFunction *genDoubleToString=NULL;

static XUScriptFunction *genFindDoubleToString( XUScriptContext *context,XUScriptClass *numberClass )
{
    XUScriptFunction *method=GEN_LOAD_ROW( genDoubleToString );
    XUString name;
    XUString signature;
    if ( method!=NULL && numberClass->staticFunctions!=NULL && method>=numberClass->staticFunctions &&
         method<numberClass->staticFunctions+numberClass->staticFunctionCount )
        return method;
    xuStringInitStatic( context->xustring,&name,context->pool,XUTEXT("toString"),8 );
    xuStringInitStatic( context->xustring,&signature,context->pool,XUTEXT("(d)lxuscript.lang.String;"),25 );
    method=engineFindMethod( context,NULL,numberClass,&name,&signature );
    if ( method!=NULL ) GEN_STORE_ROW( genDoubleToString,method );
    return method;
}

static XUStatus outputIntrinsicValue( XUScriptContext *context,cVal *value,char valueType )
{
    XUScriptClass *numberClass;
    XUScriptFunction *method;
    cVal result;
    XUStatus status;
    switch ( valueType ) {
    case C_CHAR: return genOutputText( context,&(value->charValue),1 );
    case C_BOOLEAN:
        return value->boolValue ? genOutputText( context,XUTEXT("TRUE"),4 ) : genOutputText( context,XUTEXT("FALSE"),5 );
    case C_INTEGER:
        if ( value->intValue<0 ) return genOutputDigits( context,0-value->uintValue,TRUE );
        return genOutputDigits( context,value->uintValue,FALSE );
    case C_UINTEGER: return genOutputDigits( context,value->uintValue,FALSE );
    case C_DOUBLE: break;
    default: return XU_ARGERROR;
    }
    numberClass=xuScriptGetNumberClass( context );
    method=genFindDoubleToString( context,numberClass );
    if ( method==NULL ) return CallUnknownMethod;
    result.objectValue=NULL;
    status=engineInvokeStaticMethod( context,method,numberClass,value,1,&result );
    if ( status!=XU_OK ) return status;
    if ( result.objectValue==NULL ) return genOutputText( context,XUTEXT(""),0 );
    status=genOutputText( context,STGTEXT(xuStringOfString( result.objectValue )),STGLEN(xuStringOfString( result.objectValue )) );
    /* The text was autoreleased by toString. */
    releaseAutoList( context,context->autoreleaseList );
    return status;
}
)HELPERS";

// This text depends on declarations from the headers in kExternalHead, so it belongs with that
// head. The trace is a char buffer while the log format is XUChar text, hence "%.*hs", and the
// length in written bounds what is printed, so the buffer needs no terminator. Because written
// starts at zero, a trace that stores no length logs an empty text. The 9 is the length of the
// separator, a line feed and eight spaces, and must change with it. Any isTrace value other than
// TRUE logs at error level.
const char kExternalHelpers[] = R"HELPERS(
static void logTraceback( Loggerp logger,XUBoolean isTrace )
{
    char buffer[2500];
    size_t written=0;
    xutraceback( 20,0,buffer,sizeof( buffer ),&written,"\n        ",9 );
    if ( isTrace==TRUE ) LogTrace( logger,0,XUTEXT("        %.*hs"),(int) written,buffer );
    else LogError( logger,0,XUTEXT("        %.*hs"),(int) written,buffer );
}
)HELPERS";

} // namespace xucodegen

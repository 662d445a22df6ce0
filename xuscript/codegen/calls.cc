/*
 * calls.cc - call statements and the method call every statement that
 * calls something goes through.
 *
 * call:   ["call"] [result "="] target "(" [argument {"," argument}] ")"
 * target: "{create}" (a constructor of the result class) | name (a function
 *         of the script, or inside a class a method of the class) |
 *         object "." method, the object being "this", "super", a variable
 *         (parameter, local, global, member, variable of the running
 *         context) or else a class name (a static call).
 *
 * Nothing is resolved for good at compile time: the generated C finds the
 * class and the method through the engine table of the context each time
 * the statement runs, fills the argument cells, invokes, checks the status
 * and hands the result over (the caller owns one reference of an object).
 */
#include "codegen.h"

namespace xucodegen {

namespace {

// How the callee is reached, settled by analyseTarget. Function is provisional: emitMethodCall
// keeps it for a direct call of a script function and for calls inside a constructor, and
// otherwise turns it into Static or This.
enum class TargetKind { Function, Static, Constructor, Object, ContextObject, This, Super,
                        SuperConstructor };

// The analysed callee. Which fields are filled depends on kind: className for Static and
// Constructor, variable for Object, thisMember for This and Super when a member is named.
struct Target {
    TargetKind kind = TargetKind::Function;
    U16 method;
    U16 className;          /* qualified, for static calls and constructors */
    // The text before the last dot. It is a view into call.target, so the request's text must
    // outlive the Target; ContextObject uses it as the variable name to look up at run time.
    V16 objectPart;
    VariableNode *variable = nullptr; /* parameter or declared node holding the object */
    U16 thisMember;          /* "this.member": the member holding the object */
};

/* The package-context form of constructors: static members of a class of a
 * defined package are initialised through the engine's package context. */
bool packageContextForm(CodegenState &st, const CallRequest &call)
{
    return call.staticInit && st.currentClass != nullptr && st.currentPackage != nullptr &&
           !st.currentPackage->isLocal;
}

// Splits the target text and picks its kind without writing any C. Names are tried in a fixed
// order: constructor, plain function, this/super, parameter, variable of the running context,
// declared variable, and last a class name, so a variable hides a class of the same name.
XUStatus analyseTarget(CodegenState &st, const CallRequest &call, Target &t)
{
    V16 target = call.target;
    if (target == u"{create}") {
        t.kind = TargetKind::Constructor;
        t.method = u"{create}";
        return qualifiedClassName(st, call.resultClass, t.className);
    }
    // The last dot separates the method, so the object part may hold dots itself:
    // "web.report.Account.open" gives object "web.report.Account" and method "open".
    size_t dot = target.rfind(u'.');
    if (dot == V16::npos) {
        t.kind = TargetKind::Function;
        t.method = U16(target);
        return XU_OK;
    }
    t.objectPart = target.substr(0, dot);
    t.method = U16(target.substr(dot + 1));
    V16 object = t.objectPart;
    if (st.currentClass != nullptr) {
        // The prefix test includes the dot, so an object named "supervisor" is not taken for
        // "super": its first six characters are "superv".
        bool isSuper = object == u"super" || object.substr(0, 6) == u"super.";
        bool isThis = object == u"this" || object.substr(0, 5) == u"this.";
        if (isSuper || isThis) {
            if (isThis && st.inStaticFunction())
                return SCRIPT_THIS_IN_STATIC;
            // A dot left in the object part names a member: for "this.owner.print" the object is
            // "this.owner" and the member "owner". The class's own members are searched before the
            // inherited ones.
            size_t point = object.find(u'.');
            if (point != V16::npos) {
                V16 member = object.substr(point + 1);
                VariableNode *node = st.currentClass->members.find(member);
                if (node == nullptr) {
                    XUStatus status = findInheritedMember(st, *st.currentClass, member, false, &node);
                    if (status != XU_OK)
                        return status;
                }
                // The member name is later pasted behind "this->m_" in the generated C, so it has
                // to be a C identifier and name an instance member of object type 'l'.
                if (member.empty() || node == nullptr || node->isStatic || node->type != 'l' ||
                    !isCIdentifier(member))
                    return SCRIPT_CALL_UNKNOWNOBJECT;
                t.thisMember = U16(member);
            }
            if (isSuper) {
                t.kind = TargetKind::Super;
                // "super.create" is the script's spelling of the superclass constructor. It gets
                // the internal name "{create}" and its own kind, because it is looked up by
                // signature and may be absent without an error.
                if (t.method == u"create") {
                    t.method = u"{create}";
                    t.kind = TargetKind::SuperConstructor;
                }
            } else {
                t.kind = TargetKind::This;
            }
            return XU_OK;
        }
    }
    Found found;
    XUStatus status = findCompileVariable(st, object, found);
    if (status != XU_OK)
        return status;
    VariableNode *node = found.parameter != nullptr ? found.parameter : found.node;
    // A parameter hides a context variable, and a context variable hides a declared node. The type
    // known now is checked here; the generated code checks it again, since it finds the variable
    // by name on each run.
    if (found.parameter == nullptr && found.contextVariable != nullptr) {
        if (found.contextVariable->type != 'l')
            return SCRIPT_CALL_NOTOBJECT;
        t.kind = TargetKind::ContextObject;
        return XU_OK;
    }
    if (node != nullptr) {
        if (node->type != 'l')
            return SCRIPT_CALL_NOTOBJECT;
        t.kind = TargetKind::Object;
        t.variable = node;
        return XU_OK;
    }
    // Nothing declared has this name, so it is read as a class. A name that does not qualify is
    // reported as an unknown object, whatever status qualifiedClassName gave.
    t.kind = TargetKind::Static;
    if (qualifiedClassName(st, object, t.className) != XU_OK)
        return SCRIPT_CALL_UNKNOWNOBJECT;
    return XU_OK;
}

/* A script function outside classes with that name and signature. */
FunctionNode *findScriptFunction(CodegenState &st, V16 name, V16 signature)
{
    for (auto &f : st.functionDefinitions) {
        if (view(f->definition->name) == name && view(f->definition->signature) == signature)
            return f.get();
    }
    return nullptr;
}

/* External modules log a method they cannot find, with its class's name. */
void emitUnknownMethodLog(CodegenState &st, Out &o, V16 className, V16 method, V16 signature)
{
    // The text is written inside the "callMethod==NULL" block the caller has opened. Without an
    // external compiler the block holds just the cleanup, the status and the jump.
    if (!st.externalCompiler)
        return;
    o << u"LogError( xuScriptContextGetLogger( context ),0,";
    writeTextLiteral(o, u"callMethod: Unknown method for class %s: %s %s");
    o << u"," << className << u",";
    writeTextLiteral(o, method);
    o << u",";
    writeTextLiteral(o, signature);
    o << u" );\n";
}

/* The rest of the exit for a method that was not found. */
void emitUnknownMethodTail(CodegenState &st, Out &o, const U16 *cleanup)
{
    if (cleanup != nullptr)
        o << *cleanup;
    // The closing brace ends a block opened elsewhere, by emitUnknownMethodExit or by the inner
    // test of the two-way call. The goto leads to the scope's own release label, so variables are
    // still released.
    o << u"result=SCRIPT_CALL_UNKNOWNMETHOD;\ngoto ";
    emitScopeLabelPrefix(st, o);
    o << u"_releaseVariables" << u";\n}\n";
}

// The log reads the class name through callClass in the static form and through callObject
// otherwise, so staticForm must agree with the pointer the generated code has filled.
void emitUnknownMethodExit(CodegenState &st, Out &o, bool staticForm, const Target &t,
                           V16 signature, const U16 *cleanup)
{
    o << u"if ( callMethod==NULL ) { \n";
    emitUnknownMethodLog(st, o, staticForm ? u"callClass->name" : u"callObject->classDefinition->name",
                         t.method, signature);
    emitUnknownMethodTail(st, o, cleanup);
}

// Expects methodName and signature to be set already in the generated code. For super the search
// starts at the superclass of the object, which passes over an override in the object's own class.
void emitFindLine(CodegenState &st, Out &o, bool super)
{
    st.need(needCallMethod);
    st.need(needCallObject);
    st.need(needCallClass);
    if (super)
        o << u"callMethod=engineFindMethod( context,callObject,xuScriptSuperclass(context,callObject),&methodName,&signature );\n";
    else
        o << u"callMethod=engineFindMethod( context,callObject,callClass,&methodName,&signature );\n";
}

// Leaves the class record in callClass, which newObject, engineFindMethod and
// engineInvokeStaticMethod then use. The cleanup text runs if the name cannot be resolved.
void emitResolveClass(CodegenState &st, Out &o, V16 className, const U16 *cleanup)
{
    st.need(needName);
    st.need(needCallClass);
    emitStaticString(o, className, u"name");
    o << u"result=engineResolveClassname( context,&name,&callClass,NULL );\n";
    emitErrorExit(st, o, cleanup);
}

} // namespace

// Writes the whole call: argument cells, lookup, invocation, status checks, result and cleanup.
// The steps must stay in this order, as each relies on C variables set by the one before. The
// generated variables are requested through st.need(). On a failing status the text may already
// hold part of the call.
XUStatus emitMethodCall(CodegenState &st, const CallRequest &call)
{
    U16 &text = call.out != nullptr ? *call.out : st.text();
    Out o(text);
    Scope &scope = st.scope();

    // An argument without text is refused before anything is written.
    for (int32_t i = 0; i < call.count; ++i) {
        if (call.arguments[i].len <= 0)
            return SCRIPT_PARSE_BADARGUMENTS;
    }
    // A result for a variable of the running context is refused here unless the type is 'v'.
    if (call.contextTarget && call.resultType != 'v')
        return SCRIPT_CALL_UNKNOWNOBJECT;

    U16 resultClass;
    if (call.resultType == 'l') {
        XUStatus status = qualifiedClassName(st, call.resultClass, resultClass);
        if (status != XU_OK)
            return status;
    }
    Target t;
    XUStatus status = analyseTarget(st, call, t);
    if (status != XU_OK)
        return status;
    // Keeps the largest argument count seen in the scope, since its calls share one callArgs:
    // calls with 2, 5 and 3 arguments leave 5.
    scope.maxCallArgs = std::max(scope.maxCallArgs, call.count);

    U16 argSignature, cleanupText;
    bool hasCleanup = false;
    status = emitCallArguments(st, o, call.arguments, call.count, argSignature, cleanupText,
                               hasCleanup);
    if (status != XU_OK)
        return status;
    // The cleanup text has to run on each way out of the call, so it is handed to every check
    // below and written once more on the success path.
    const U16 *cleanup = hasCleanup ? &cleanupText : nullptr;
    // The place behind the argument code, remembered because whether callObject and callClass need
    // a reset is known only once the rest has been written.
    const size_t insertAt = text.size();

    const bool constructor =
        t.kind == TargetKind::Constructor || t.kind == TargetKind::SuperConstructor;
    U16 signature = argSignature;
    U16 fallback;
    // The result type closes the signature. With an empty argument signature and the result class
    // web.report.Account it becomes "lweb.report.Account;" and the fallback
    // "lxuscript.lang.Object;". Constructors count as 'v' although their caller gets an object.
    if (constructor || call.resultType == 'v') {
        signature += u"v";
    } else {
        signature.push_back(static_cast<char16_t>(call.resultType));
        if (call.resultType == 'l') {
            fallback = signature + u"xuscript.lang.Object;";
            signature += resultClass + u";";
        }
    }
    const bool returns = !constructor && call.resultType != 'v';
    // The end of an invocation, including the semicolon and line end. The two-way form relies on
    // this, as it writes "else" straight after it.
    const V16 tail = returns ? V16(u",&callReturnValue );\n") : V16(u",NULL );\n");
    if (returns)
        st.need(needCallReturnValue);
    st.need(needCallArgs);

    bool invoked = false;      /* the direct call of a script function is written */
    bool twoWay = false;
    bool staticForm = t.kind == TargetKind::Static || t.kind == TargetKind::Constructor;
    if (t.kind == TargetKind::Function) {
        // A function of the script is called directly as C, with no engine lookup. Overload 0 has
        // the bare name, overload 2 ends in "_2".
        if (FunctionNode *f = findScriptFunction(st, t.method, signature)) {
            o << u"result=" << f->cName;
            if (f->overload != 0)
                format(o, u"_%d", {f->overload});
            o << u"( context,callArgs" << tail;
            invoked = true;
        } else if (st.currentClass == nullptr) {
            // Outside a class there is no method to fall back on, so an unmatched name is already
            // an error at compile time.
            return SCRIPT_CALL_UNKNOWNMETHOD;
        } else if (st.inFunction && st.function != nullptr && st.function->isConstructor) {
            // In a constructor the name may mean an instance method or a static one, which is left
            // to run time. The test precedes inStaticFunction() so that a constructor gets both
            // forms in either case.
            twoWay = true;
        } else if (st.inStaticFunction()) {
            // From here on the call is treated like "Class.method". staticForm was computed from
            // the old kind and has to be set along with it.
            t.kind = TargetKind::Static;
            t.className = st.currentClass->qualifiedName;
            staticForm = true;
        } else {
            t.kind = TargetKind::This;
        }
    }

    if (!invoked) {
        if (twoWay) {
            st.need(needCallObject);
            st.need(needCallMethod);
            st.need(needCallClass);
            st.need(needMethodName);
            st.need(needSignature);
            st.need(needName);
            // The instance method is tried first. When it is missing, callObject is set to NULL
            // and the class is searched; the invocation further down tests callObject to know
            // which search succeeded.
            o << u"callObject=(XUScriptObject *) this;\n";
            emitStaticString(o, t.method, u"methodName");
            emitStaticString(o, signature, u"signature");
            o << u"callMethod=engineFindMethod( context,callObject,NULL,&methodName,&signature );\n"
              << u"if ( callMethod==NULL ) { \n" << u"callObject=NULL;\n";
            emitStaticString(o, st.currentClass->qualifiedName, u"name");
            o << u"result=engineResolveClassname( context,&name,&callClass,NULL );\n";
            emitErrorExit(st, o, cleanup);
            o << u"callMethod=engineFindMethod( context,NULL,callClass,&methodName,&signature );\n"
              << u"if ( callMethod == NULL ) {\n";
            emitUnknownMethodLog(st, o, u"callClass->name", t.method, signature);
            emitUnknownMethodTail(st, o, cleanup);
            o << u"}\n";
        } else {
            switch (t.kind) {
            case TargetKind::Static:
            case TargetKind::Constructor:
                emitResolveClass(st, o, t.className, cleanup);
                break;
            case TargetKind::Object: {
                st.need(needCallObject);
                U16 ref;
                formatVariableRef(st, *t.variable, true, ref);
                // The NULL check follows the assignment at once, because the method search and the
                // invocation both work on callObject.
                o << u"callObject=" << ref << u";\n";
                emitCheck(st, o, u"callObject==NULL", u"SCRIPT_CALL_NULLOBJECT", cleanup);
                break;
            }
            case TargetKind::This:
            case TargetKind::Super:
            case TargetKind::SuperConstructor:
                st.need(needCallObject);
                if (t.thisMember.empty())
                    o << u"callObject=" << u"(XUScriptObject *) this" << u";\n";
                else
                    o << u"callObject=" << u"(XUScriptObject *) this->m_" << t.thisMember << u";\n";
                emitCheck(st, o, u"callObject==NULL", u"SCRIPT_CALL_NULLOBJECT", cleanup);
                break;
            case TargetKind::ContextObject:
                st.need(needCallObject);
                st.need(needCallVariableName);
                st.need(needCallVariable);
                emitStaticString(o, t.objectPart, u"callVariableName");
                o << u"callVariable=findVariable( context,&callVariableName );\n";
                // The order matters: the variable must exist before its type is read, and be an
                // object before objectValue is.
                emitCheck(st, o, u"callVariable==NULL", u"CallUnknownObjectReference", cleanup);
                emitCheck(st, o, u"callVariable->type!=C_OBJECT", u"SCRIPT_CALL_NOTOBJECT", cleanup);
                emitCheck(st, o, u"callVariable->value.cValue.objectValue==NULL",
                          u"CallNullObjectReference", cleanup);
                o << u"callObject=callVariable->value.cValue.objectValue;\n";
                break;
            case TargetKind::Function:
                break;
            }
            // Constructors need the signature too, as newObject and getConstructor take its text,
            // but they skip the engineFindMethod search below.
            st.need(needMethodName);
            st.need(needSignature);
            emitStaticString(o, t.method, u"methodName");
            emitStaticString(o, signature, u"signature");
            if (!constructor) {
                const bool super = t.kind == TargetKind::Super;
                emitFindLine(st, o, super);
                // A method declared to return the general Object also serves a caller that names a
                // class. The second search overwrites the signature variable, while the log still
                // shows the signature first asked for.
                if (call.resultType == 'l') {
                    o << u"if ( callMethod==NULL ) {\n";
                    emitStaticString(o, fallback, u"signature");
                    emitFindLine(st, o, super);
                    o << u"}\n";
                }
                emitUnknownMethodExit(st, o, staticForm, t, signature, cleanup);
            }
        }
    }

    const bool pkgForm = packageContextForm(st, call);
    if (pkgForm)
        st.need(needPackageContext);
    // Just the two constructor forms below use this context; a static initialiser that calls an
    // ordinary method still runs it in "context".
    const V16 invokeContext = pkgForm ? V16(u"packageContext") : V16(u"context");
    if (t.kind == TargetKind::Constructor) {
        st.need(needCallReturnValue);
        // newObject reports its status through &result, so the common checks further down cover it
        // like the other invocations.
        o << u"callReturnValue.objectValue=newObject( " << invokeContext << u",callClass,callArgs,"
          << call.count << u",STGTEXT(&signature),FALSE,&result );\n";
    } else if (t.kind == TargetKind::SuperConstructor) {
        st.need(needCallMethod);
        // A class without a superclass has nothing to construct, and the call succeeds.
        o << u"if ( xuScriptSuperclass( context,callObject )!=NULL ) {\n"
          << u"callMethod=getConstructor( context,xuScriptSuperclass( context,callObject ),STGTEXT(&signature) );\n"
          << u"if ( callMethod!=NULL ) \n"
          << u"    result=engineInvokeMethod( " << invokeContext << u",callMethod,callObject,callArgs,"
          << call.count << u",NULL ) ;\n"
          << u"else {\n";
        // A missing superclass constructor is accepted for "super.create()" with no arguments, but
        // is an unknown method when there are some, which would otherwise be dropped silently.
        if (call.count == 0) {
            o << u"result=XU_OK;\n";
        } else {
            emitUnknownMethodLog(st, o, u"xuScriptSuperclass( context,callObject )->name", t.method,
                                 signature);
            o << u"result=SCRIPT_CALL_UNKNOWNMETHOD;\n";
        }
        o << u"}\n" << u"}\nelse\n    result=XU_OK;\n";
    } else if (!invoked) {
        st.need(needCallMethod);
        st.need(needCallObject);
        if (twoWay) {
            o << u"if ( callObject!=NULL )\n"
              << u"    result=engineInvokeMethod( context,callMethod,callObject,callArgs,"
              << call.count << tail << u"else\n"
              << u"    result=engineInvokeStaticMethod( context,callMethod,callClass,callArgs,"
              << call.count << tail;
        } else if (staticForm) {
            o << u"result=engineInvokeStaticMethod( context,callMethod,callClass,callArgs,"
              << call.count << tail;
        } else {
            o << u"result=engineInvokeMethod( context,callMethod,callObject,callArgs," << call.count
              << tail;
        }
    }
    // The error tag is moved, not shared: the old tag of context is destroyed and the package
    // context's pointer cleared, so that one context owns the string.
    if (pkgForm && constructor) {
        o << u"if ( packageContext->errorTag!=NULL ) {\n"
          << u"if ( context->errorTag!=NULL ) xuStringDestroy( context->errorTag );\n"
          << u"    context->errorTag=packageContext->errorTag;\n"
          << u"    packageContext->errorTag=NULL;\n"
          << u"}\n";
    }

    // Inside a try block an abort or a throw goes to the handler instead of the error exit. This
    // test has to come first, since emitErrorExit would catch these results as well. Other
    // failures fall through to it.
    if (scope.tryDepth > 0) {
        o << u"if ( result==SCRIPT_ABORT || result==SCRIPT_THROW ) {\n";
        if (cleanup != nullptr)
            o << *cleanup;
        emitAbortJump(st, o);
        o << u"}\n";
    }
    emitErrorExit(st, o, cleanup);

    if (t.kind == TargetKind::Constructor || returns) {
        // The extra reference is taken before the autorelease list is released below, which could
        // otherwise drop the object. An object from a constructor gets none here.
        if (returns && call.resultType == 'l')
            o << u"retainCObject( context,callReturnValue.objectValue );\n";
        if (call.storeResult) {
            // The old object is released after the new one was retained. For "x = x.self()"
            // returning the same object with one reference, the count goes 1, 2, 1 and the object
            // survives; the other order would free it.
            if (call.resultType == 'l') {
                if (call.typedTarget)
                    format(o, u"if ( %s!=NULL ) \n    releaseCObject( context,%s );\n",
                           {call.storeTarget, call.storeTarget});
                else
                    format(o,
                           u"if ( %s.objectValue!=NULL ) \n    releaseCObject( context,%s.objectValue );\n",
                           {call.storeTarget, call.storeTarget});
            }
            // An untyped target is a whole cell, as in "operand1=callReturnValue;". A typed target
            // is a plain C field, so the matching member of the cell is appended.
            o << call.storeTarget << u"=callReturnValue";
            if (call.typedTarget)
                o << cellMemberName(call.resultType, false);
            o << u";\n";
        }
    }
    // The success path cleans up after the result has been stored, the error paths having done so
    // before their jumps.
    if (cleanup != nullptr)
        o << *cleanup;
    const V16 listContext = pkgForm && constructor ? V16(u"packageContext") : V16(u"context");
    if (st.externalCompiler)
        o << u"releaseAutoList( " << listContext
          << u",(XUScriptAutoreleaseList *) context->autoreleaseList );\n";
    else
        o << u"releaseAutoList( " << listContext << u",context->autoreleaseList );\n";

    // Both lines go in at the same place, ahead of the lookup, so that no pointer from an earlier
    // call in the scope is left over. needs covers the whole scope, so a direct call may get them
    // too.
    if (o.ok()) {
        if (scope.needs[needCallObject])
            text.insert(insertAt, u"callObject=NULL;\n");
        if (scope.needs[needCallClass])
            text.insert(insertAt, u"callClass=NULL;\n");
    }
    return o.status;
}

XUStatus emitStringCall(CodegenState &st, V16 target, XUString *arguments, int32_t count)
{
    // The result replaces operand1, and the object held there before is released. The cell must
    // therefore hold NULL or a reference it owns when the generated code gets here.
    st.need(needOperand1);
    CallRequest call;
    call.resultType = 'l';
    call.resultClass = u"String";
    call.target = target;
    call.arguments = arguments;
    call.count = count;
    call.storeResult = true;
    call.storeTarget = u"operand1";
    return emitMethodCall(st, call);
}

/* ------------------------------------------------------- call statement */

XUStatus emitCallStatement(CodegenState &st, V16 text, StatementKind kind)
{
    // The request below takes its target and arguments from this record, so the record must live
    // until the call has been written.
    ParseRecord record(st, StmtCall);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    const CallPayload &c = record.call();

    // This and emitMethodCall append to the same text, as the request sets no "out" of its own;
    // whatever is written here after the call therefore follows it in the C.
    Out o(st.text());
    emitStatementHeader(st, o, kind, u"", text);
    if (!o.ok())
        return o.status;

    CallRequest call;
    call.target = view(c.target);
    call.arguments = c.arguments;
    call.count = c.argumentCount;
    V16 resultName = view(c.resultName);
    if (resultName.empty()) {
        call.resultType = 'v';
        call.storeResult = true;
        return emitMethodCall(st, call);
    }

    VariableNode *node = nullptr;
    // The "this." prefix is five characters long, so "this.total" looks up "total" among the
    // members of the class itself.
    if (st.currentClass != nullptr && resultName.substr(0, 5) == u"this.") {
        if (st.inStaticFunction())
            return SCRIPT_UNKNOWNVARIABLE;
        node = st.currentClass->members.find(resultName.substr(5));
        if (node == nullptr)
            return SCRIPT_UNKNOWNVARIABLE;
    } else {
        Found found;
        if ((status = findCompileVariable(st, resultName, found)) != XU_OK)
            return status;
        if (found.parameter != nullptr) {
            const VariableNode &p = *found.parameter;
            call.resultType = p.type;
            call.resultClass = p.className;
            // The result waits in callReturnValue until the call has succeeded. Resetting the
            // parameter earlier would break "p = f(p)", where its old value is still an argument.
            status = emitMethodCall(st, call);
            if (status != XU_OK)
                return status;
            st.need(needCallReturnValue);
            if (p.type == 'l')
                format(o, u"xuscResetParameter( context,%d );\n", {p.index});
            format(o, u"args[%d]=callReturnValue;\n", {p.index});
            // The parameter cell now owns the object it received, so its release flag is set; a
            // parameter of another type needs none.
            if (p.type == 'l')
                format(o, u"arg%d_shouldRelease=TRUE;\n", {p.index});
            return o.status;
        }
        // A context variable takes the result from a global of the same name, but not from a local
        // or a member.
        if (found.contextVariable != nullptr && (found.node == nullptr || found.node->isGlobal)) {
            call.contextTarget = true;
            call.resultType = found.contextVariable->type;
            return emitMethodCall(st, call);
        }
        node = found.node;
        if (node == nullptr)
            return SCRIPT_UNKNOWNVARIABLE;
    }
    call.resultType = node->type;
    call.resultClass = node->className;
    // Instance members are typed fields of the structure, other variables are cells. staticInit
    // lets a constructor call for a static member run in the package context.
    call.typedTarget = node->isMember && !node->isStatic;
    call.staticInit = node->isStatic;
    status = emitMethodCall(st, call);
    if (status != XU_OK)
        return status;
    // storeResult stays unset on this path, so emitMethodCall leaves the value in callReturnValue
    // and the node's own store code picks it up.
    emitStoreCallResult(st, o, *node, true);
    return o.status;
}

} // namespace xucodegen

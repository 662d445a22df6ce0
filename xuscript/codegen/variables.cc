/*
 * variables.cc - declarations and the generator's view of variables: the
 * name lookup every emitter uses, the store of a call result, the value
 * members of cVal, type macros and C types, and the casts between value
 * types.
 *
 * Storage: a local of a scope is the cVal "lv_<name>_V" with its release flag
 * "lv_<name>_shouldRelease" (object locals), a script global a member of
 * ScriptGlobals, a class member a field of the instance structure, a
 * parameter a cell of args. Object cells own one reference when their
 * release flag is set; globals own theirs always.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

/* The value types: the cVal member, the type macro and the C type of each
 * letter. */
struct TypeNames {
    char letter;
    const char16_t *member;        /* ".boolValue" */
    const char16_t *pointerMember; /* "->boolValue" */
    const char16_t *macro;
    // For 'l' the name includes the asterisk, so it can be put between parentheses as a cast just
    // as it is.
    const char16_t *cName;
};

// Void has no row: code that needs C_VOID writes the macro itself, as statics.cc does for
// constructors.
constexpr TypeNames kTypeNames[] = {
    {'b', u".boolValue", u"->boolValue", u"C_BOOLEAN", u"XUBoolean"},
    {'c', u".charValue", u"->charValue", u"C_CHAR", u"XUChar"},
    {'d', u".doubleValue", u"->doubleValue", u"C_DOUBLE", u"XUScriptDouble"},
    {'i', u".intValue", u"->intValue", u"C_INTEGER", u"XUScriptInteger"},
    {'l', u".objectValue", u"->objectValue", u"C_OBJECT", u"XUScriptObject *"},
    {'u', u".uintValue", u"->uintValue", u"C_UINTEGER", u"XUScriptUnsigned"},
};

/* The row of a type letter; an unknown letter gives empty names. */
const TypeNames &typeNames(char type)
{
    // Static because the function returns a reference, which would dangle with an ordinary local.
    static constexpr TypeNames kNone = {0, u"", u"", u"", u""};
    for (const TypeNames &row : kTypeNames) {
        if (row.letter == type)
            return row;
    }
    return kNone;
}

} // namespace

const char16_t *cellMemberName(char type, bool pointerForm)
{
    // The pointer form is for an expression that is a cVal pointer: type 'i' gives ->intValue
    // there and .intValue for a cVal itself.
    const TypeNames &row = typeNames(type);
    return pointerForm ? row.pointerMember : row.member;
}

const char16_t *typeMacroName(char type) { return typeNames(type).macro; }

const char16_t *typeCName(char type) { return typeNames(type).cName; }

// Decides whether a source type may go into a target type and returns the C cast to write before
// the value, with its trailing blank, or an empty text. Target 'i' with source 'd' gives
// "(XUScriptInteger) ". The text is set on failure too, so the caller may read it either way.
XUStatus conversionCast(char target, char source, const char16_t **cast)
{
    *cast = u"";
    // Characters count as numbers; booleans do not.
    auto numeric = [](char t) { return t == 'c' || t == 'd' || t == 'i' || t == 'u'; };
    switch (target) {
    case 'b':
    case 'l':
        // Booleans and objects convert to nothing else. Two objects pass whatever their classes,
        // since just the letters are compared.
        return source == target ? XU_OK : SCRIPT_TYPE_MISMATCH;
    case 'c':
    case 'd':
    case 'i':
    case 'u':
        if (!numeric(source))
            return SCRIPT_TYPE_MISMATCH;
        if (source != target) {
            *cast = target == 'c'   ? u"(XUChar) "
                    : target == 'd' ? u"(double) "
                    : target == 'i' ? u"(XUScriptInteger) "
                                    : u"(XUScriptUnsigned) ";
        }
        return XU_OK;
    default:
        return XU_OK;
    }
}

/* ---------------------------------------------------------- name lookup */

VariableInfo *findContextVariable(CodegenState &st, V16 name)
{
    for (VariableInfo *v = st.context->variables; v != nullptr; v = v->next) {
        if (view(v->name) == name)
            return v;
    }
    return nullptr;
}

// Searches from the inside out and stops at the first hit: parameter, local, class member or
// constant, then script global and context variable. XU_OK does not mean that the name exists; a
// caller has to look at the fields of found.
XUStatus findCompileVariable(CodegenState &st, V16 name, Found &found)
{
    found = Found{};
    if (st.inFunction) {
        if ((found.parameter = st.parameters.find(name)) != nullptr)
            return XU_OK;
    }
    if ((found.node = st.scope().locals.find(name)) != nullptr)
        return XU_OK;
    if (ClassNode *cls = st.currentClass) {
        // A static function has no instance, so instance members are left out here and in the
        // inherited search.
        if (st.inStaticFunction()) {
            found.node = cls->staticConstants.find(name);
            if (found.node == nullptr) {
                XUStatus status = findInheritedMember(st, *cls, name, true, &found.node);
                if (status != XU_OK)
                    return status;
            }
        } else {
            // The class's own members and constants come before inherited ones and hide them.
            found.node = cls->members.find(name);
            if (found.node == nullptr)
                found.node = cls->staticConstants.find(name);
            if (found.node == nullptr) {
                XUStatus status = findInheritedMember(st, *cls, name, false, &found.node);
                if (status != XU_OK)
                    return status;
            }
        }
        if (found.node != nullptr)
            return XU_OK;
    }
    // Both are filled in when both exist, and the caller chooses. A name found further in returns
    // earlier, with contextVariable still null.
    found.node = st.globals.find(name);
    found.contextVariable = findContextVariable(st, name);
    return XU_OK;
}

void addClassMember(ClassNode &cls, VariableNode *node, bool isStatic)
{
    node->isMember = true;
    node->isStatic = isStatic;
    // Static constants are left out: the flag is about objects held in instance fields.
    if (!isStatic && node->type == 'l')
        cls.hasObjectMembers = true;
}

/* ------------------------------------------------------ call results */

void emitStoreCallResult(CodegenState &st, Out &o, const VariableNode &node, bool owned)
{
    // Emits the move of callReturnValue into a variable. An object cell first gives up its old
    // content. owned says that the result comes with a reference for the variable; otherwise
    // members, constants and globals retain the object, while parameters and locals record FALSE
    // in their release flag.
    st.need(needCallReturnValue);
    const bool object = node.type == 'l';
    const U16 name = variableCName(node);
    if (node.isParameter) {
        if (object)
            format(o, u"xuscResetParameter( context,%d );\n", {node.index});
        format(o, u"args[%d]=callReturnValue;\n", {node.index});
        if (object)
            format(o, owned ? u"arg%d_shouldRelease=TRUE;\n" : u"arg%d_shouldRelease=FALSE;\n",
                   {node.index});
    } else if (node.isMember && node.isStatic) {
        U16 ref;
        formatVariableRef(st, node, false, ref);
        if (object)
            format(o, u"if ( %s.objectValue!=NULL ) releaseCObject( context,%s.objectValue );\n",
                   {ref, ref});
        format(o, u"%s=callReturnValue;\n", {ref});
        if (object && !owned)
            format(o, u"retainCObject( context,%s.objectValue );\n", {ref});
    } else if (node.isMember) {
        if (object) {
            // An instance field holds the plain C value, not a cVal, so the matching member of
            // callReturnValue is copied; the other kinds of variable take the whole cVal.
            format(o, u"xuscResetMember( context,%s );\n", {name});
            format(o, u"this->%s=callReturnValue.objectValue;\n", {name});
            if (!owned)
                format(o, u"xuscRetainMember( context,%s );\n", {name});
        } else {
            format(o, u"this->%s=callReturnValue%s;\n", {name, cellMemberName(node.type, false)});
        }
    } else if (node.isGlobal) {
        // A global has no release flag, so it must own its object: one that came without a
        // reference is retained after the store.
        if (object)
            format(o, u"xuscResetGlobal( context,%s );\n", {name});
        format(o, u"GLOBALVALUE( context,%s )=callReturnValue;\n", {name});
        if (object && !owned)
            format(o, u"xuscRetainGlobal( context,%s );\n", {name});
    } else {
        if (object)
            format(o, u"xuscResetVariable( context,%s );\n", {name});
        format(o, u"%s_V=callReturnValue;\n", {name});
        if (object)
            format(o, owned ? u"%s_shouldRelease=TRUE;\n" : u"%s_shouldRelease=FALSE;\n", {name});
    }
}

/* --------------------------------------------------------- declarations */

namespace {

// Supplies the keyword for the statement header. The string statement has no entry either;
// emitDeclaration sets its class itself.
const char16_t *presetType(StatementKind kind)
{
    switch (kind) {
    case StmtInt:
        return u"int";
    case StmtUint:
        return u"uint";
    case StmtDouble:
        return u"double";
    case StmtBoolean:
        return u"boolean";
    case StmtChar:
        return u"char";
    default:
        return nullptr;
    }
}

/* The initialisation of a declared node from the declaration's value. */
XUStatus initialise(CodegenState &st, Out &o, VariableNode &node, DeclarationPayload &d)
{
    U16 cell;
    formatVariableRef(st, node, false, cell);
    // Among the variables initialised here, locals carry a release flag; globals do not, so the
    // flag lines below are written for locals alone.
    const bool local = !node.isMember && !node.isGlobal;
    V16 value = view(d.value);

    // The forms are tried in a fixed order: call, text, character, name, literal. A name goes
    // before the literal because parseLiteral is the last resort and its error ends the
    // declaration.
    if (d.argumentCount != -1) {
        CallRequest call;
        call.out = &o.t;
        call.resultType = node.type;
        call.resultClass = node.className;
        call.target = value;
        call.arguments = d.arguments;
        call.count = d.argumentCount;
        XUStatus status = emitMethodCall(st, call);
        if (status != XU_OK)
            return status;
        emitStoreCallResult(st, o, node, true);
        return o.status;
    }
    if (!value.empty() && value.front() == u'"') {
        if (node.type != 'l' || node.className != u"String")
            return SCRIPT_TYPE_MISMATCH;
        V16 inner = value.size() >= 2 ? value.substr(1, value.size() - 2) : V16();
        o << cell << u".objectValue=(XUScriptObject *) stringFromText( context,";
        writeTextLiteral(o, inner);
        o << u",-1,&result );\n";
        // The exit comes before the release flag is set, so a String that could not be made is not
        // marked for release.
        emitErrorExit(st, o, nullptr);
        if (local)
            format(o, u"xuscSetVarRelease( %s,TRUE );\n", {variableCName(node)});
        return o.status;
    }
    if (!value.empty() && value.front() == u'\'') {
        if (node.type != 'c')
            return SCRIPT_TYPE_MISMATCH;
        // Checked before charLiteralCode takes the text apart.
        if (!isCharLiteral(value))
            return SCRIPT_BADVALUE;
        o << cell << u".charValue=";
        writeCharCode(o, charLiteralCode(value));
        o << u";\n";
        return o.status;
    }

    Found found;
    XUStatus status = findCompileVariable(st, value, found);
    if (status != XU_OK)
        return status;
    VariableNode *source = found.parameter != nullptr ? found.parameter : found.node;
    // The node is already in its table at this point, so a declaration like int x = x would
    // otherwise copy the cell into itself.
    if (source == &node)
        source = nullptr; /* its own name: the declaration does not see itself */
    if (source != nullptr) {
        const char16_t *cast;
        // The source's type is known here, so a mismatch is reported now and the cast is fixed
        // text: a double d set from an int gets the cast (double) in front of the reference.
        status = conversionCast(node.type, source->type, &cast);
        if (status != XU_OK)
            return status;
        U16 sourceRef;
        formatVariableRef(st, *source, true, sourceRef);
        o << cell << cellMemberName(node.type, false) << u"=";
        if (*cast != 0)
            o << cast;
        o << sourceRef << u";\n";
        if (node.type == 'l') {
            /* The new variable takes a reference of its own. */
            if (node.isGlobal)
                format(o, u"xuscRetainGlobal( context,%s );\n", {variableCName(node)});
            else if (local)
                format(o, u"retainCObject( context,%s_V.objectValue );\n%s_shouldRelease=TRUE;\n",
                       {variableCName(node), variableCName(node)});
        }
        return o.status;
    }
    if (found.contextVariable != nullptr) {
        const char16_t *cast;
        status = conversionCast(node.type, found.contextVariable->type, &cast);
        if (status != XU_OK)
            return status;
        // The variable found now serves to check the types. The generated code looks it up again
        // by name and passes the type it then has to setValue, so the conversion follows the
        // run-time value.
        emitContextVariableLookup(st, o, value);
        o << u"result=setValue( context,&(" << cell << u")," << typeMacroName(node.type)
          << u",&(resultVariable->value.cValue),resultVariable->type,FALSE );\n";
        emitErrorExit(st, o, nullptr);
        /* setValue took the reference the variable owns. */
        if (node.type == 'l' && local)
            format(o, u"xuscSetVarRelease( %s,TRUE );\n", {variableCName(node)});
        return o.status;
    }

    // What is left must be a literal. The engine parses it during generation, so an unknown name
    // ends here with the status of parseLiteral.
    XUString literal = staticString(st, value);
    cVal parsed{};
    char letter = 0;
    status = st.context->scriptEngine.parseLiteral(st.context, &literal, &parsed, &letter);
    if (status != XU_OK)
        return status;
    const char16_t *cast;
    status = conversionCast(node.type, letter, &cast);
    if (status != XU_OK)
        return status;
    o << cell << cellMemberName(node.type, false) << u"=";
    if (*cast != 0)
        o << cast;
    // Written in the literal's own type; the cast before it carries it over to the type of the
    // variable.
    emitLiteralValue(o, letter, parsed);
    o << u";\n";
    return o.status;
}

} // namespace

XUStatus emitDeclaration(CodegenState &st, V16 text, StatementKind kind, bool global)
{
    /* A global is initialised at the start of _scriptMain, wherever it is
     * declared: its code is main's (labels, locals, lookups). */
    struct MainScope {
        CodegenState &st;
        // Holds the real state for the length of the function. The destructor puts it back on each
        // return path, so the early returns below need no cleanup.
        bool saved;
        MainScope(CodegenState &s, bool global) : st(s), saved(s.inFunction)
        {
            // With the flag cleared, findCompileVariable skips the parameters of the function that
            // encloses the statement.
            if (global)
                st.inFunction = false;
        }
        ~MainScope() { st.inFunction = saved; }
    } mainScope(st, global);
    U16 &target = global ? st.mainPrologueText : st.text();
    Out o(target);

    /* string, int, uint, double, boolean and char start with their type
     * name; declare and global read it from the text. */
    const char16_t *preset = presetType(kind);
    ParseRecord record(st, global ? StmtDeclare : kind);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    DeclarationPayload &d = record.declaration();
    U16 name(view(d.name));
    // The name becomes part of C names such as lv_<name>_V, so it has to be a C identifier.
    if (!isCIdentifier(name))
        return SCRIPT_PARSE_BADTAG;

    /* A global stated inside a method is the script's, not a member. */
    const bool classBody = st.currentClass != nullptr && !mainScope.saved;
    if (global && !classBody && st.compileType == 3)
        return SCRIPT_PARSE_BADTAG; /* a package module has no script to hold it */
    if (classBody) {
        if ((status = checkMemberNameFree(st, *st.currentClass, name)) != XU_OK)
            return status;
        // A member is declared without a value or a call; there is no initialising code for it,
        // and the function returns before the header is written.
        if (d.value->len > 0 || d.argumentCount != -1)
            return SCRIPT_BADVALUE;
    } else {
        Found found;
        if ((status = findCompileVariable(st, name, found)) != XU_OK)
            return status;
        // A class member may be hidden by a new variable. A parameter, local, script global or
        // context variable of that name makes the declaration fail.
        if (found.parameter != nullptr || (found.node != nullptr && !found.node->isMember) ||
            found.contextVariable != nullptr)
            return SCRIPT_VARIABLEEXISTS;
    }

    char type = 0;
    U16 className;
    if (kind == StmtString) {
        className = u"String";
    } else {
        type = st.context->scriptEngine.typeForName(d.className);
        if (type == 0)
            className = copyOf(d.className);
    }
    if (type == 0)
        type = 'l';

    // Added before the value is generated, since initialise needs the node to name its cell. A
    // failing value leaves the variable declared.
    VariableNode *node;
    if (classBody) {
        node = st.currentClass->members.add(name, type, className);
        addClassMember(*st.currentClass, node, false);
    } else if (global) {
        node = st.globals.add(name, type, className);
        node->isGlobal = true;
    } else {
        node = st.scope().locals.add(name, type, className);
    }

    // Without a value no code is written here, not even the statement header.
    if (d.value->len == 0 && d.argumentCount == -1)
        return XU_OK;

    const char16_t *keyword = global ? u"global " : preset != nullptr ? preset : u"declare ";
    emitStatementHeader(st, o, global ? StmtGlobal : kind, keyword, text);
    if (!o.ok())
        return o.status;
    status = initialise(st, o, *node, d);
    return status != XU_OK ? status : o.status;
}

} // namespace xucodegen

/*
 * arguments.cc - the argument cells of a call, the argument part of its
 * signature, and the compile-time lookups of classes and members that the
 * emitters share.
 *
 * argument: ["(" type ")"] value
 * value:    "text" | 'c' | number | this | this.member | name |
 *           Class.member
 * Each argument becomes cell i of the scope's callArgs; quoted texts become
 * String objects that the call releases afterwards and on every exit (the
 * clean-up text).
 *
 * Loaded classes that module classes inherit from are converted once per
 * compile into class nodes of their own, kept in the memberCache dictionary
 * under their qualified name.
 */
#include "codegen.h"

namespace xucodegen {

/* ------------------------------------------------------ class lookups */

XUStatus resolveEngineClass(CodegenState &st, V16 name, XUScriptClass **theClass, U16 *qualified)
{
    if (name.empty())
        return SCRIPT_UNKNOWNCLASS;
    XUString *text = newString(st, name);
    if (text == nullptr)
        return XU_NOMEM;
    StringGuard guard(text);
    XUScriptClass *found = nullptr;
    XUString *fullName = nullptr;
    XUStatus status = st.context->scriptEngine.resolveClassname(st.context->env, st.context, text,
                                                                &found, &fullName);
    // Guarded before the status is looked at, so that a name handed back together with an error is
    // let go as well.
    StringGuard fullGuard(fullName);
    if (status != XU_OK)
        return status;
    // A success without a class or without a name counts as an unknown class, so callers can rely
    // on both after XU_OK.
    if (found == nullptr || fullName == nullptr)
        return SCRIPT_UNKNOWNCLASS;
    // Either output may be null when the caller has no use for it; qualifiedClassName asks for the
    // name alone. The name is copied because the engine's string goes with its guard.
    if (theClass != nullptr)
        *theClass = found;
    if (qualified != nullptr)
        *qualified = copyOf(fullName);
    return XU_OK;
}

// Classes of the module being compiled come first and hide a loaded class of the same name; the
// engine is asked only when the module has none.
XUStatus qualifiedClassName(CodegenState &st, V16 name, U16 &qualified)
{
    if (ClassNode *cls = codegenFindClass(st, name)) {
        qualified = cls->qualifiedName;
        return XU_OK;
    }
    return resolveEngineClass(st, name, nullptr, &qualified);
}

// Splits "(T) x" into the cast name and the value: the bracket closes at index 2, so the name is
// the one character from index 1, and the trimmed rest from index 3 is "x". Text without a leading
// bracket comes back whole with cast false. A missing ")" or nothing after it is
// SCRIPT_CALL_BADCAST.
XUStatus splitCast(CodegenState &st, V16 argument, CastArgument &out)
{
    out = CastArgument{};
    out.value = argument;
    if (argument.empty() || argument[0] != u'(')
        return XU_OK;
    size_t close = argument.find(u')');
    if (close == V16::npos)
        return SCRIPT_CALL_BADCAST;
    out.castName = trim(argument.substr(1, close - 1));
    out.value = trim(argument.substr(close + 1));
    if (out.value.empty())
        return SCRIPT_CALL_BADCAST;
    XUString typeText = staticString(st, out.castName);
    out.letter = st.context->scriptEngine.typeForName(&typeText);
    // A name the engine knows as no type is taken for a class name. Whether such a class exists is
    // not tested here; argument() finds out when it writes the signature.
    if (out.letter == 0)
        out.letter = 'l';
    out.cast = true;
    return XU_OK;
}

// Finds the type of Class.member at compile time. Module classes are searched up their superclass
// chain; the first name that is not a module class is handed to the engine. False means the member
// was not found, and the outputs are then not to be used.
bool findStaticMemberType(CodegenState &st, V16 className, V16 member, char *type,
                          U16 *classOfValue)
{
    U16 name(className);
    // The limit keeps a chain of classes that inherit from each other from looping forever.
    for (int depth = 0; depth < XUSC_MAX_CLASS_DEPTH; ++depth) {
        ClassNode *cls = codegenFindClass(st, name);
        if (cls == nullptr)
            break;
        if (VariableNode *node = cls->staticConstants.find(member)) {
            *type = node->type;
            if (classOfValue != nullptr)
                *classOfValue = node->className;
            return true;
        }
        // The chain ended inside the module, so there is no loaded class left to ask.
        if (!cls->hasSuperclass)
            return false;
        name = cls->superclassName;
    }
    XUString classText = staticString(st, name);
    XUString memberText = staticString(st, member);
    XUScriptValue value{};
    char letter = 0;
    if (st.context->scriptEngine.resolveStaticMember(st.context, &classText, &memberText, &letter,
                                                     &value) != XU_OK)
        return false;
    *type = letter;
    // The engine reports a type letter but no declared class, so the class is read from the object
    // the member holds now. A null object leaves the name empty, which objectPart turns into
    // xuscript.lang.Object.
    if (classOfValue != nullptr) {
        classOfValue->clear();
        XUScriptObject *object = value.cValue.objectValue;
        if (letter == 'l' && object != nullptr && object->classDefinition != nullptr &&
            object->classDefinition->name != nullptr)
            *classOfValue = U16(object->classDefinition->name);
    }
    return true;
}

/* --------------------------------------------------------- member cache */

namespace {

/* A class of the engine as a class node: an instance value, so that the
 * dictionary holds and releases it. */
struct CachedClass {
    // The header stands first, so that the address of an entry is also the address of its header;
    // the callbacks below cast the same pointer back to CachedClass.
    XUInstanceHdr header;
    ClassNode node;
};

// Deleting the entry takes its ClassNode along, so a node pointer given out by
// makeMemberCacheClass is good only while the dictionary holds the entry.
XUStatus releaseCachedClass(void *self)
{
    delete static_cast<CachedClass *>(self);
    return XU_OK;
}

XUBoolean cachedClassIsA(void *self, const char *typeName)
{
    (void)self;
    return typeName != nullptr && std::string_view(typeName) == "XUScriptClass" ? TRUE : FALSE;
}

// Gives up one reference and deletes the entry with the last one. The count is changed atomically,
// so exactly one caller sees it reach zero.
XUStatus dropReference(void *self)
{
    auto *c = static_cast<CachedClass *>(self);
    if (__atomic_sub_fetch(&c->header.refCount, 1, __ATOMIC_ACQ_REL) > 0)
        return XU_OK;
    return releaseCachedClass(self);
}

U16 textOf(const XUChar *t) { return t != nullptr ? U16(t) : U16(); }

/* The cached node of a loaded class, made and stored when absent. */
XUStatus makeMemberCacheClass(CodegenState &st, XUScriptClass *theClass, V16 qualifiedName,
                              ClassNode **out)
{
    // One node per qualified name: a second request returns the stored node, and VariableNode
    // pointers found in it earlier stay the ones in use.
    void *value = nullptr;
    if (st.memberCache->xudGet(st.memberCache, qualifiedName.data(), qualifiedName.size(), &value) ==
            XU_OK &&
        value != nullptr) {
        *out = &static_cast<CachedClass *>(value)->node;
        return XU_OK;
    }
    auto *entry = new CachedClass();
    entry->header.oven = XU_GENERIC_TAG;
    entry->header.typeName = "XUScriptClass";
    entry->header.release = dropReference;
    entry->header.isA = cachedClassIsA;
    // This first reference belongs to this function and is given up after the entry has been
    // offered to the dictionary.
    entry->header.refCount = 1;
    entry->header.objectType = XUSC_OBJECT_ALIVE;
    entry->header.realDestroy = releaseCachedClass;
    ClassNode &node = entry->node;
    node.name = textOf(theClass->name);
    node.qualifiedName = U16(qualifiedName);
    // This table has no count; it ends at the first row whose name or type is null.
    if (XUScriptClassNativeMember *rows = theClass->instanceMemberDeclarations) {
        for (; rows->name != nullptr && rows->type != nullptr; ++rows) {
            VariableNode *m = node.members.add(U16(rows->name), rows->xuscriptType,
                                               textOf(rows->classname));
            m->isMember = true;
        }
    }
    for (int32_t i = 0; i < theClass->staticConstantCount && theClass->staticConstants != nullptr;
         ++i) {
        const XUScriptClassMember &row = theClass->staticConstants[i];
        VariableNode *m =
            node.staticConstants.add(textOf(row.name), row.type, textOf(row.className));
        // Both flags are needed: isMember sends argument() to member(), and isStatic makes that
        // emit a lookup instead of a field access on this.
        m->isMember = true;
        m->isStatic = true;
    }
    XUStatus status =
        st.memberCache->xudSet(st.memberCache, qualifiedName.data(), qualifiedName.size(), entry);
    // Dropped before the status is tested, so both outcomes are covered: after a successful set
    // the count falls from 2 to 1, after a failed one from 1 to 0, which deletes the entry. The
    // node must therefore not be touched on the error path.
    dropReference(entry); /* the dictionary keeps its own reference, or nothing is left */
    if (status != XU_OK)
        return status;
    *out = &node;
    return XU_OK;
}

/* A member of a loaded class, up its superclass chain. */
XUStatus findLoadedMember(CodegenState &st, V16 className, V16 member, bool staticOnly,
                          VariableNode **found)
{
    XUScriptClass *theClass = nullptr;
    U16 qualified;
    XUStatus status = resolveEngineClass(st, className, &theClass, &qualified);
    if (status != XU_OK)
        return status;
    // The raw tables of each class are searched first, and only the class that declares the member
    // is converted and cached. Classes passed on the way up leave no node behind.
    for (int depth = 0; theClass != nullptr && depth < XUSC_MAX_CLASS_DEPTH;
         ++depth, theClass = theClass->superClass) {
        bool present = false;
        if (!staticOnly && theClass->instanceMemberDeclarations != nullptr) {
            for (XUScriptClassNativeMember *r = theClass->instanceMemberDeclarations;
                 r->name != nullptr && r->type != nullptr && !present; ++r)
                present = member == r->name;
        }
        for (int32_t i = 0; i < theClass->staticConstantCount && !present; ++i)
            present = theClass->staticConstants[i].name != nullptr &&
                      member == theClass->staticConstants[i].name;
        if (!present)
            continue;
        // The name from resolveEngineClass fits only the class asked for. Further up, the class's
        // own name becomes the cache key; with the old key the superclass would be stored under
        // the name of its subclass.
        if (depth > 0)
            qualified = textOf(theClass->name);
        ClassNode *node = nullptr;
        if ((status = makeMemberCacheClass(st, theClass, qualified, &node)) != XU_OK)
            return status;
        *found = staticOnly ? nullptr : node->members.find(member);
        // Instance members win over static constants of the same name within one class; with
        // staticOnly the constants alone are looked at.
        if (*found == nullptr)
            *found = node->staticConstants.find(member);
        return XU_OK;
    }
    // Not finding the member is no error: the status is XU_OK and *found keeps the null set by
    // findInheritedMember.
    return XU_OK;
}

} // namespace

// Searches the superclasses of cls but not cls itself, so callers look there first. XU_OK with a
// null *found means that no superclass has the member; an error means that the search could not be
// carried out.
XUStatus findInheritedMember(CodegenState &st, ClassNode &cls, V16 member, bool staticOnly,
                             VariableNode **found)
{
    *found = nullptr;
    if (!cls.hasSuperclass)
        return XU_OK;
    U16 name = cls.superclassName;
    for (int depth = 0; depth < XUSC_MAX_CLASS_DEPTH; ++depth) {
        ClassNode *super = codegenFindClass(st, name);
        // The chain leaves the module here. The rest of it is followed through the loaded classes,
        // and their answer is final.
        if (super == nullptr)
            return findLoadedMember(st, name, member, staticOnly, found);
        if (!staticOnly && (*found = super->members.find(member)) != nullptr)
            return XU_OK;
        if ((*found = super->staticConstants.find(member)) != nullptr)
            return XU_OK;
        if (!super->hasSuperclass)
            return XU_OK;
        name = super->superclassName;
    }
    return XU_OK;
}

// A name is free only if neither the class nor a superclass uses it, for an instance member or a
// static constant alike. A failed search is returned as its own error and not taken for a free
// name.
XUStatus checkMemberNameFree(CodegenState &st, ClassNode &cls, V16 name)
{
    if (cls.members.find(name) != nullptr || cls.staticConstants.find(name) != nullptr)
        return SCRIPT_VARIABLEEXISTS;
    VariableNode *inherited = nullptr;
    XUStatus status = findInheritedMember(st, cls, name, false, &inherited);
    if (status != XU_OK)
        return status;
    return inherited != nullptr ? SCRIPT_VARIABLEEXISTS : XU_OK;
}

/* ------------------------------------------------------------ arguments */

namespace {

// Writes one argument at a time. The references point at the outputs of emitCallArguments, so
// signature and clean-up text grow from argument to argument, which must be handled in order.
struct ArgumentWriter {
    CodegenState &st;
    Out &o;
    U16 &signature;
    U16 &cleanup;
    bool &hasCleanup;

    // Null until the first quoted text has been written. Passed to each error exit, it makes the
    // exit release the String objects that earlier arguments created, and no later ones.
    const U16 *cleanupSoFar() const { return hasCleanup ? &cleanup : nullptr; }

    /* "l" + the qualified class + ";" */
    XUStatus objectPart(V16 className)
    {
        // An object whose class is not known at compile time is passed as a plain Object.
        if (className.empty()) {
            signature += u"lxuscript.lang.Object;";
            return XU_OK;
        }
        U16 qualified;
        XUStatus status = qualifiedClassName(st, className, qualified);
        if (status != XU_OK)
            return status;
        signature += u"l" + qualified + u";";
        return XU_OK;
    }

    XUStatus typePart(char type, V16 className)
    {
        if (type == 'l')
            return objectPart(className);
        signature.push_back(static_cast<char16_t>(type));
        return XU_OK;
    }

    XUStatus quoted(int32_t i, V16 value, bool cast)
    {
        V16 inner = value.size() >= 2 ? value.substr(1, value.size() - 2) : V16();
        format(o, u"callArgs[%d].objectValue=(XUScriptObject *) stringFromText( context,", {i});
        emitStringLiteral(o, inner, false);
        o << u",-1,&result );\n";
        // Emitted before this cell joins the clean-up text, so the exit releases only earlier
        // texts. If arguments 0 and 2 are quoted, a failure at 2 releases callArgs[0], and the
        // exits of argument 3 release both.
        emitErrorExit(st, o, cleanupSoFar());
        // With a cast, argument() writes the type from the cast name; adding one here too would
        // give the signature one parameter too many.
        if (!cast)
            signature += u"lxuscript.lang.String;";
        Out c(cleanup);
        format(c, u"if ( callArgs[%d].objectValue!=NULL ) releaseObject( context,callArgs[%d].objectValue );\n",
               {i, i});
        hasCleanup = true;
        return c.status != XU_OK ? c.status : o.status;
    }

    // The spelling decides the type: "12" is 'i', "12U" is 'u', "1.5" and "1.5F" are 'd'. A text
    // with a point that ends in anything but a digit or F, such as "1.5x", is
    // SCRIPT_PARSE_BADARGUMENTS.
    XUStatus number(int32_t i, V16 value, bool cast, char castLetter)
    {
        char type = 'i';
        if (value.find(u'.') == V16::npos) {
            if (value.back() == u'U')
                type = 'u';
        } else {
            XUChar last = value.back();
            if (!((last >= u'0' && last <= u'9') || last == u'F'))
                return SCRIPT_PARSE_BADARGUMENTS;
            type = 'd';
        }
        XUString literal = staticString(st, value);
        cVal parsed{};
        char letter = 0;
        XUStatus status = st.context->scriptEngine.parseLiteral(st.context, &literal, &parsed, &letter);
        if (status != XU_OK)
            return status;
        // The engine's parser picks a letter of its own, which may differ from the type chosen
        // above. The value is brought to the chosen type, so that emitLiteralValue reads the cell
        // member that was really set.
        cVal v{};
        if (type == 'd')
            v.doubleValue = letter == 'd' ? parsed.doubleValue
                            : letter == 'u' ? static_cast<double>(parsed.uintValue)
                                            : static_cast<double>(parsed.intValue);
        else if (letter == 'd')
            v.intValue = static_cast<int64_t>(parsed.doubleValue);
        else
            v = parsed;
        const char16_t *castText = u"";
        if (cast) {
            if (conversionCast(type, castLetter, &castText) != XU_OK)
                return SCRIPT_CALL_BADCAST;
        }
        if (*castText == 0)
            format(o, u"callArgs[%d]%s=", {i, cellMemberName(type, false)});
        else
            format(o, u"callArgs[%d]%s=%s ", {i, cellMemberName(castLetter, false), castText});
        emitLiteralValue(o, type, v);
        o << u";\n";
        if (!cast)
            signature.push_back(static_cast<char16_t>(type));
        return o.status;
    }

    // The value of a static constant is not fixed into the generated code: a lookup is emitted,
    // and the whole cell is copied when the script runs.
    XUStatus staticMemberOfClass(int32_t i, const VariableNode &node)
    {
        emitClassMemberLookup(st, o, node.name, cleanupSoFar());
        format(o, u"callArgs[%d]=staticMemberValue->value.cValue;\n", {i});
        return o.status;
    }

    /* A member of this: instance field or static constant. */
    XUStatus member(int32_t i, const VariableNode &node, bool cast, char castLetter)
    {
        if (node.isStatic)
            return staticMemberOfClass(i, node);
        // An instance field is a plain C field of this and not a cell, so it is stored through the
        // cell member that matches its type. An empty cast text means that no conversion has to be
        // written.
        const char16_t *castText = u"";
        if (cast && conversionCast(castLetter, node.type, &castText) != XU_OK)
            return SCRIPT_TYPE_MISMATCH;
        if (*castText == 0)
            format(o, u"callArgs[%d]%s=this->%s;\n", {i, cellMemberName(node.type, false), variableCName(node)});
        else
            format(o, u"callArgs[%d]%s=%s this->%s;\n",
                   {i, cellMemberName(castLetter, false), castText, node.name});
        return o.status;
    }

    // Emits the code that fills cell i and appends the argument's type to the signature. The
    // argument must hold at least one character, since the first character of the value picks the
    // branch.
    XUStatus argument(int32_t i, V16 argument)
    {
        CastArgument parts;
        XUStatus status = splitCast(st, argument, parts);
        if (status != XU_OK)
            return status;
        const bool cast = parts.cast;
        const char castLetter = parts.letter;
        const V16 castName = parts.castName;
        const V16 value = parts.value;

        XUChar first = value[0];
        // In a static function or outside a class there is no object, so "this" is then looked up
        // like any other name.
        bool inInstanceScope = st.currentClass != nullptr && !st.inStaticFunction();
        // Stays 0 when the branch has written its signature part itself, as quoted texts,
        // characters and numbers do; the others leave type and class here for the common end.
        char typeForSignature = 0;
        U16 classForSignature;
        if (first == u'"') {
            status = quoted(i, value, cast);
        } else if (first == u'\'') {
            if (!isCharLiteral(value))
                return SCRIPT_BADVALUE;
            if (cast)
                return SCRIPT_CALL_BADCAST;
            format(o, u"callArgs[%d].charValue=", {i});
            writeCharCode(o, charLiteralCode(value));
            o << u";\n";
            signature += u"c";
        } else if (first == u'-' || gvIsDigitT(first)) {
            status = number(i, value, cast, castLetter);
        } else if (value == u"this" && inInstanceScope) {
            format(o, u"callArgs[%d].objectValue=(XUScriptObject *) this;\n", {i});
            typeForSignature = 'l';
            classForSignature = st.currentClass->qualifiedName;
        } else if (value.substr(0, 5) == u"this." && inInstanceScope) {
            V16 name = value.substr(5);
            VariableNode *node = st.currentClass->members.find(name);
            // The superclasses are searched only when the class itself has no such member;
            // otherwise status still holds the XU_OK of splitCast.
            if (node == nullptr && (status = findInheritedMember(st, *st.currentClass, name, false,
                                                                 &node)) != XU_OK)
                return status;
            if (node == nullptr)
                return SCRIPT_CALL_UNKNOWNPARAMETER;
            status = member(i, *node, cast, castLetter);
            typeForSignature = node->type;
            classForSignature = node->className;
        } else {
            Found found;
            if ((status = findCompileVariable(st, value, found)) != XU_OK)
                return status;
            // A parameter takes precedence over any other variable that was found.
            VariableNode *node = found.parameter != nullptr ? found.parameter : found.node;
            if (node != nullptr && node->isMember) {
                status = member(i, *node, cast, castLetter);
            } else if (node != nullptr) {
                U16 cell;
                // Parameters and declared variables are cells themselves, so without a cast the
                // whole cell is copied, whatever its type; a conversion has to go through the
                // members of both types.
                formatVariableRef(st, *node, false, cell);
                const char16_t *castText = u"";
                if (cast && (status = conversionCast(castLetter, node->type, &castText)) != XU_OK)
                    return status;
                if (*castText == 0)
                    format(o, u"callArgs[%d]=%s;\n", {i, cell});
                else
                    format(o, u"callArgs[%d]%s=%s %s%s;\n",
                           {i, cellMemberName(castLetter, false), castText, cell,
                            cellMemberName(node->type, false)});
            } else if (found.contextVariable != nullptr) {
                // The variable is known now, but the generated code finds it again by name at run
                // time and leaves through the error exit if it has gone. The signature is settled
                // from the type it has at compile time.
                st.need(needName);
                st.need(needGlobalVariable);
                emitStaticString(o, value, u"name");
                o << u"globalVariable=findVariable( context,&name );\n";
                emitCheck(st, o, u"globalVariable==NULL", u"CallUnknownParameter", cleanupSoFar());
                if (!cast) {
                    format(o, u"callArgs[%d]=globalVariable->value.cValue;\n", {i});
                } else {
                    // The conversion is left to setValue at run time, which gets the type the
                    // variable has at that moment.
                    format(o,
                           u"result=setValue( context,&(callArgs[%d]),%s,&(globalVariable->value.cValue),globalVariable->type,FALSE );\n",
                           {i, typeMacroName(castLetter)});
                    emitErrorExit(st, o, cleanupSoFar());
                }
                typeForSignature = found.contextVariable->type;
                classForSignature = copyOf(&found.contextVariable->classname);
            } else {
                // The last dot separates the member, because class names may contain dots
                // themselves: "a.b.C.x" is member "x" of class "a.b.C".
                size_t dot = value.rfind(u'.');
                if (dot == V16::npos)
                    return SCRIPT_CALL_UNKNOWNPARAMETER;
                V16 className = value.substr(0, dot);
                V16 memberName = value.substr(dot + 1);
                char type = 0;
                U16 classOfValue;
                if (!findStaticMemberType(st, className, memberName, &type, &classOfValue))
                    return SCRIPT_CALL_UNKNOWNPARAMETER;
                // The cell is copied below without any conversion, so a static member that is not
                // an object cannot be cast.
                if (cast && type != 'l')
                    return SCRIPT_CALL_BADCAST;
                // The emitted lines use these four variables of the generated scope, so each has
                // to be requested.
                st.need(needStaticClass);
                st.need(needStaticMember);
                st.need(needStaticType);
                st.need(needStaticValue);
                emitStaticString(o, className, u"staticClass");
                emitStaticString(o, memberName, u"staticMember");
                o << u"result=engineResolveStaticMember( context,&staticClass,&staticMember,&staticType,&staticValue );\n";
                // The lookup at compile time only settled the type. The generated code resolves
                // the member again and tests the result before the value is copied.
                emitCheck(st, o, u"result!=XU_OK", u"CallUnknownParameter", cleanupSoFar());
                format(o, u"callArgs[%d]=staticValue.cValue;\n", {i});
                typeForSignature = type;
                classForSignature = classOfValue;
            }
            // Covers variables and members found by plain name; context variables and static
            // members have set their type above and have no node.
            if (node != nullptr) {
                typeForSignature = node->type;
                classForSignature = node->className;
            }
        }
        if (status != XU_OK)
            return status;
        // With a cast the signature carries the type cast to, not that of the value, so the called
        // method is chosen by the cast. A class that cannot be resolved is reported as
        // SCRIPT_CALL_BADCAST, whatever the lookup returned.
        if (cast) {
            if (castLetter == 'l') {
                U16 qualified;
                if (qualifiedClassName(st, castName, qualified) != XU_OK)
                    return SCRIPT_CALL_BADCAST;
                signature += u"l" + qualified + u";";
            } else {
                signature.push_back(static_cast<char16_t>(castLetter));
            }
        } else if (typeForSignature != 0) {
            status = typePart(typeForSignature, classForSignature);
        }
        return status != XU_OK ? status : o.status;
    }
};

} // namespace

// Fills callArgs from 0 to count - 1 and builds the bracketed part of the signature, without a
// return type. The arguments "a", 'b' and 5U give "(lxuscript.lang.String;cu)", and a count of 0
// gives "()". The caller must emit the clean-up text after the call when hasCleanup is set.
XUStatus emitCallArguments(CodegenState &st, Out &o, XUString *arguments, int32_t count,
                           U16 &signature, U16 &cleanup, bool &hasCleanup)
{
    signature = u"(";
    cleanup.clear();
    hasCleanup = false;
    ArgumentWriter w{st, o, signature, cleanup, hasCleanup};
    for (int32_t i = 0; i < count; ++i) {
        XUStatus status = w.argument(i, view(arguments[i]));
        if (status != XU_OK) {
            // A signature cut off halfway could be taken for one with fewer parameters, so none is
            // left behind on failure.
            signature.clear();
            return status;
        }
    }
    signature += u")";
    return o.status;
}

} // namespace xucodegen

/*
 * classes.cc - packages and classes of a module: their compile-time nodes,
 * the class statement, and the C that builds the engine's class and package
 * records at run time.
 *
 * class: "class" name [":" superclass]
 * Per class the module gets an instance structure (<name>_class), method
 * tables, and functions that make (alloc_), initialise (init_) and free
 * (release_) its record; per package a release function and get_<package>
 * that hands out the package record. A package name "web.report" has the C
 * identifier pkg_web_dreport, its class "Account" cls_web_dreport_cAccount.
 */
#include "codegen.h"

namespace xucodegen {

/* ------------------------------------------------------------- lookups */

ClassNode *codegenFindClass(CodegenState &st, V16 name)
{
    // The last dot divides package and class, as a package name may have dots:
    // "web.report.Account" is class "Account" of package "web.report".
    size_t dot = name.rfind(u'.');
    if (dot != V16::npos) {
        V16 packageName = name.substr(0, dot);
        V16 className = name.substr(dot + 1);
        for (auto &p : st.packages) {
            if (p->name != packageName)
                continue;
            for (auto &c : p->classes) {
                if (c->name == className)
                    return c.get();
            }
            // codegenDefinePackage refuses a second package of the same name, so there is no other
            // one to search.
            return nullptr;
        }
        return nullptr;
    }
    // An unqualified name means the current package first, then the others in the order they were
    // defined. The result thus depends on st.currentPackage, which codegenClassCode sets before it
    // generates anything.
    if (st.currentPackage != nullptr) {
        for (auto &c : st.currentPackage->classes) {
            if (c->name == name)
                return c.get();
        }
    }
    for (auto &p : st.packages) {
        if (p.get() == st.currentPackage)
            continue;
        for (auto &c : p->classes) {
            if (c->name == name)
                return c.get();
        }
    }
    return nullptr;
}

// Checks a script name and turns it into a C name. out is written once the characters have passed,
// but it is also filled when the length check then fails, so use it only after XU_OK.
XUStatus codegenMakeCIdentifier(V16 prefix, V16 name, U16 &out)
{
    if (name.empty() || !gvIsAlphaT(name[0]))
        return SCRIPT_PARSE_BADTAG;
    // The first character is tested again here, so a letter outside a-z and A-Z is refused even if
    // gvIsAlphaT accepts it.
    for (XUChar c : name) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
              c == u'_' || c == u'.'))
            return SCRIPT_BADVALUE;
    }
    out = U16(prefix) + encodedName(name);
    // The length is measured after encoding, because a dot takes two characters: "a.b" has 3 and
    // "pkg_a_db" has 8.
    if (out.size() > kMaxNameUnits)
        return SCRIPT_BADVALUE;
    return XU_OK;
}

/* ----------------------------------------------------------- statements */

XUStatus codegenDefinePackage(CodegenState &st, V16 name, bool isLocal, PackageNode **node)
{
    auto package = std::make_unique<PackageNode>();
    package->name = U16(name);
    package->isLocal = isLocal;
    // The name must be new to the engine as well as to this module. Both tests precede the push,
    // so a refused package leaves st.packages unchanged.
    XUString text = staticString(st, name);
    if (engineFindPackage(st.context, &text) != nullptr)
        return SCRIPT_PARSE_BADTAG;
    for (auto &p : st.packages) {
        if (p->name == name)
            return SCRIPT_PARSE_BADTAG;
    }
    XUStatus status = codegenMakeCIdentifier(u"pkg_", name, package->cName);
    if (status != XU_OK)
        return status;
    // The list holds unique pointers, so the address handed out through node stays valid when
    // later packages make the vector grow.
    st.packages.push_back(std::move(package));
    *node = st.packages.back().get();
    return XU_OK;
}

// Opens a class: on success the node is in its package and st.currentClass points to it. The
// superclass is kept as a name and looked up when the code is generated, so it may be defined
// further down in the script.
XUStatus codegenClassStatement(CodegenState &st, V16 text)
{
    // A class cannot start inside a function. An unclosed block of the function is reported in
    // preference to the general error, an open "if" before "try" and "try" before a loop.
    if (st.inFunction) {
        Scope &s = st.func;
        return s.ifDepth > 0     ? SCRIPT_OPENIF
               : s.tryDepth > 0  ? SCRIPT_OPENTRY
               : s.loopDepth > 0 ? SCRIPT_OPENLOOP
                                 : SCRIPT_PARSE_BADTAG;
    }
    XUStatus status = checkOpenBlocks(st);
    if (status != XU_OK)
        return status;
    // Classes do not nest: the previous one must have been closed, which clears currentClass.
    if (st.currentClass != nullptr || text.empty())
        return SCRIPT_PARSE_BADTAG;
    // A class written outside a package statement belongs to the local package.
    PackageNode *package = st.currentPackage != nullptr ? st.currentPackage : st.localPackage;

    auto cls = std::make_unique<ClassNode>();
    size_t colon = text.find(u':');
    if (colon == V16::npos) {
        cls->name = U16(trim(text));
    } else {
        cls->name = U16(trim(text.substr(0, colon)));
        V16 super = trim(text.substr(colon + 1));
        // "class Account :" with nothing behind the colon is an error, not a class without a
        // superclass.
        if (super.empty())
            return SCRIPT_PARSE_BADTAG;
        cls->hasSuperclass = true;
        cls->superclassName = U16(super);
    }
    cls->qualifiedName = package->name + u"." + cls->name;
    /* The package is part of the class's C name: two packages may each
     * have a class of one name. */
    if ((status = codegenMakeCIdentifier(u"cls_", cls->name, cls->cName)) != XU_OK)
        return status;
    // Both prefixes are four characters long and are cut off before joining: "pkg_web_dreport" and
    // "cls_Account" give "cls_web_dreport_cAccount".
    cls->cName = u"cls_" + package->cName.substr(4) + u"_c" + cls->cName.substr(4);
    // Names have to be unique within the package; another package may use the same one.
    for (auto &c : package->classes) {
        if (c->name == cls->name)
            return SCRIPT_PARSE_BADTAG;
    }
    cls->package = package;
    package->classes.push_back(std::move(cls));
    // cls was moved into the list and is empty now, so the node is taken from there.
    st.currentClass = package->classes.back().get();
    return XU_OK;
}

// Writes the destructor of a class with object members. The script's own destructor is called
// first, because it may still use the members that are released after it.
void codegenObjectDestructor(CodegenState &st, ClassNode &cls)
{
    Out o(st.functionsText);
    format(o,
           u"static XUStatus %s_objectDestructor( XUScriptContext *context,%s *this,cVal *parms,int parmCount,cVal *retVal ) {\n",
           {cls.cName, cls.cName});
    for (const auto &m : cls.methods) {
        // A prototype has no C body to call. The loop ends at the first destructor that has one.
        if (!m->isDestructor || m->isPrototype)
            continue;
        o << u"    XUStatus result;\n" << u"    result=" << m->cName;
        if (m->overload != 0)
            format(o, u"_%d", {m->overload});
        o << u"( context,this,NULL,0,NULL );\n" << u"if ( result!=XU_OK ) return result;\n";
        break;
    }
    for (const auto &member : cls.members.nodes) {
        // Members of type 'l' hold references; the others are plain values in the structure and
        // need no release.
        if (member->type == 'l')
            format(o, u"    if ( this->%s != NULL ) releaseCObject( context,this->%s );\n",
                   {variableCName(*member), variableCName(*member)});
    }
    o << u"    return XU_OK;\n}\n\n";
}

/* ----------------------------------------------------------- class code */

namespace {

/* The C function name of a method, with its overload number. */
U16 methodFunction(const FunctionNode &m)
{
    // Must give the name under which the function was written: overload 0 has no suffix, overload
    // 3 of cls_x gives "cls_x_3".
    U16 name = m.cName;
    if (m.overload != 0)
        name += u"_" + decimal(m.overload);
    return name;
}

/* A member of a module class as a field of the instance structure. */
XUStatus memberField(CodegenState &st, const VariableNode &m, U16 &out)
{
    if (m.type != 'l') {
        out += typeCName(m.type);
    } else if (ClassNode *cls = codegenFindClass(st, m.className)) {
        // An object of a class of this module becomes a pointer to that class's structure, so the
        // generated C can reach its fields.
        out += cls->cName + u" *";
    } else {
        // For other classes the qualified name itself is not used. The call just makes sure that
        // the class is known, and the field becomes a general object pointer.
        U16 qualified;
        if (qualifiedClassName(st, m.className, qualified) != XU_OK)
            return SCRIPT_UNKNOWNCLASS;
        out += u"XUScriptObject *";
    }
    out += u" " + variableCName(m) + u";\n";
    return XU_OK;
}

/* The rows of an engine class and of its engine superclasses, root first. */
XUStatus engineClassFields(CodegenState &st, V16 className, U16 &fields, U16 &declarations)
{
    XUScriptClass *theClass = nullptr;
    XUStatus status = resolveEngineClass(st, className, &theClass, nullptr);
    if (status != XU_OK)
        return status;
    // Climbs from the class to its root. The depth limit ends the walk even if the superclass
    // chain were to loop.
    for (int depth = 0; theClass != nullptr && depth < XUSC_MAX_CLASS_DEPTH;
         ++depth, theClass = theClass->superClass) {
        const XUScriptClassNativeMember *rows = theClass->instanceMemberDeclarations;
        // Without declared rows the layout of the superclass is unknown, and a structure built
        // without them would put its own fields in the wrong place.
        if (rows == nullptr)
            return SCRIPT_PARSE_BADTAG;
        U16 block, declared;
        // The table ends at the first row whose name or type is NULL. Line breaks go between rows,
        // hence the separate first case.
        for (bool first = true; rows->name != nullptr && rows->type != nullptr; ++rows, first = false) {
            V16 type(rows->type);
            block += first ? u"    " : u"\n    ";
            block += type;
            if (type.empty() || type.back() != u'*')
                block += u" ";
            block += rows->name;
            block += u";";
            if (!declared.empty())
                declared += u" ";
            declared += U16(type) + u" " + rows->name + u";";
        }
        // Each superclass is put in front of what is already there. With B derived from A, the
        // walk meets B first and A second, and the text ends up as A's fields, then B's.
        fields = block + u"\n" + fields;
        declarations = declared.empty() ? declarations
                                         : declared + (declarations.empty() ? U16() : u" " + declarations);
    }
    return XU_OK;
}

/* The instance structure of a class and its member declaration text. */
XUStatus instanceStructure(CodegenState &st, ClassNode &cls, U16 &module, U16 &declarations)
{
    // Writes the structure as the object header, the inherited fields from the root down, then the
    // class's own. A superclass's structure is thus the beginning of the subclass's, so inherited
    // code finds its fields at the same offsets.
    U16 inherited, engineDeclarations, moduleDeclarations;
    if (cls.hasSuperclass) {
        U16 name = cls.superclassName;
        // Follows superclass names through this module. The limit also ends the walk for two
        // classes that name each other as superclass.
        for (int depth = 0; depth < XUSC_MAX_CLASS_DEPTH; ++depth) {
            ClassNode *super = codegenFindClass(st, name);
            // The first class not defined in the module must be an engine class. engineClassFields
            // covers it and its own superclasses, so the walk ends here.
            if (super == nullptr) {
                XUStatus status = engineClassFields(st, name, inherited, engineDeclarations);
                if (status != XU_OK)
                    return status;
                break;
            }
            U16 block;
            for (const auto &m : super->members.nodes) {
                XUStatus status = memberField(st, *m, block);
                if (status != XU_OK)
                    return status;
                moduleDeclarations += U16(m->type == 'l' ? u"XUScriptObject *" : typeCName(m->type)) +
                                      u" " + variableCName(*m) + u";\n";
            }
            // Put in front for the same reason as in engineClassFields: the walk goes upwards, but
            // the root's fields must come first.
            inherited = block + inherited;
            if (!super->hasSuperclass)
                break;
            name = super->superclassName;
        }
    }
    U16 own;
    U16 ownDeclarations;
    for (const auto &m : cls.members.nodes) {
        XUStatus status = memberField(st, *m, own);
        if (status != XU_OK)
            return status;
        // The declaration text is more general than the structure: a member of a module class
        // appears as XUScriptObject *, while strings keep their own type. Both spellings of the
        // class name count as a string.
        const bool isString = m->className == u"xuscript.lang.String" || m->className == u"String";
        ownDeclarations += U16(m->type != 'l'     ? typeCName(m->type)
                               : isString         ? u"XUScriptString *"
                                                  : u"XUScriptObject *") +
                           u" " + variableCName(*m) + u";\n";
    }
    Out o(module);
    o << u"typedef struct {\nXUScriptObject object;\n" << inherited << own;
    format(o, u"} %s;\n\n", {cls.cName});
    if (!cls.members.empty()) {
        declarations = engineDeclarations;
        declarations += moduleDeclarations;
        declarations += ownDeclarations;
    }
    return o.status;
}

void methodPrototypes(ClassNode &cls, Out &o)
{
    for (const auto &m : cls.methods) {
        if (m->isPrototype)
            continue;
        // Constructors are listed with the static methods but work on an instance, so they need
        // the prototype that takes the structure type.
        if (m->isStatic && !m->isConstructor)
            format(o, u"STATIC_METHOD_PROTOTYPE(%s);\n", {methodFunction(*m)});
        else
            format(o, u"METHOD_PROTOTYPE(%s,%s);\n", {methodFunction(*m), cls.cName});
    }
    if (cls.hasObjectMembers)
        format(o, u"METHOD_PROTOTYPE(%s_objectDestructor,%s);\n", {cls.cName, cls.cName});
}

void methodRow(Out &o, const FunctionNode &m)
{
    o << u"    SCRIPT_METHOD(";
    writeTextLiteral(o, view(m.definition->name));
    o << u",";
    writeTextLiteral(o, view(m.definition->signature));
    // A method that was declared but has no body still gets its row, with NULL for the function.
    o << u"," << (m.isPrototype ? U16(u"NULL") : methodFunction(m)) << u"),\n";
}

/* The instance and class method tables; the row counts go to alloc_. */
void methodTables(ClassNode &cls, Out &o, int32_t &instanceRows)
{
    // Counts the rows actually written. This cannot be taken from instanceMethodCount, because a
    // destructor row may be added that no method of the script stands for.
    instanceRows = 0;
    const U16 objectDestructor = cls.cName + u"_objectDestructor";
    if (cls.instanceMethodCount != 0 || cls.hasObjectMembers) {
        format(o, u"static XUScriptFunction %s_methods[] = {\n", {cls.cName});
        // Object members have to be released even if the script defines no destructor, so a row
        // for the generated one is added. Two instance methods without a destructor then make 3
        // rows.
        if (cls.hasObjectMembers && (cls.instanceMethodCount == 0 || !cls.hasDestructor)) {
            format(o, u"    SCRIPT_DESTRUCTOR(%s),\n", {objectDestructor});
            ++instanceRows;
        }
        for (const auto &m : cls.methods) {
            if (m->isStatic)
                continue;
            if (m->isDestructor) {
                // With object members the row names the generated destructor, which calls the
                // script's own. Entering the script's function here would leave the members
                // unreleased.
                U16 fn = m->isPrototype ? U16(u"NULL")
                         : cls.hasObjectMembers ? objectDestructor
                                                : methodFunction(*m);
                format(o, u"    SCRIPT_DESTRUCTOR(%s),\n", {fn});
            } else {
                methodRow(o, *m);
            }
            ++instanceRows;
        }
        o << u"};\n";
    }
    // One row is written per static method, constructors included. allocFunction passes
    // staticMethodCount as the table's length, so the count must match these rows.
    if (cls.staticMethodCount != 0) {
        format(o, u"static XUScriptFunction %s_staticMethods[] = {\n", {cls.cName});
        for (const auto &m : cls.methods) {
            if (!m->isStatic)
                continue;
            if (m->isConstructor) {
                o << u"    SCRIPT_CONSTRUCTOR(";
                writeTextLiteral(o, view(m->definition->signature));
                o << u"," << (m->isPrototype ? U16(u"NULL") : methodFunction(*m)) << u"),\n";
            } else {
                methodRow(o, *m);
            }
        }
        o << u"};\n";
    }
}

// Tells whether the superclass is in the same package and, if index is given, its position there.
// The position is also the slot in packageClasses. A name with a dot is compared with the
// qualified name.
bool superInSamePackage(CodegenState &st, ClassNode &cls, int32_t *index)
{
    if (!cls.hasSuperclass)
        return false;
    V16 super = cls.superclassName;
    PackageNode &p = *cls.package;
    size_t dot = super.rfind(u'.');
    for (size_t i = 0; i < p.classes.size(); ++i) {
        const ClassNode &c = *p.classes[i];
        bool match = dot == V16::npos ? c.name == super : c.qualifiedName == super;
        if (match) {
            if (index != nullptr)
                *index = static_cast<int32_t>(i);
            return true;
        }
    }
    (void)st;
    return false;
}

void classInitFunction(ClassNode &cls, Out &o)
{
    format(o, u"static XUStatus init_%s( XUScriptContext *context )\n{\n", {cls.cName});
    // These variables are declared for staticInitText, which was collected while the static
    // members were compiled and is pasted into this function.
    o << u"XUStatus result;\nXUScriptClassMember *staticMembers;\nXUString name;\nchar staticType;\n"
         u"XUScriptValue staticValue;\nXUString *staticClassname=NULL;\nXUString *signature=NULL;\n"
         u"XUScriptClass *callClass=NULL;\nXUString *fullClassname=NULL;\nXUScriptFunction *method=NULL;\n"
         u"XUChar *tag;\n";
    // Left out when no initialiser passes arguments, as C has no arrays of length zero.
    if (cls.staticInitMaxArgs != 0)
        format(o, u"cVal args[%d];\n", {cls.staticInitMaxArgs});
    U16 tag = u"class " + cls.name;
    if (cls.hasSuperclass)
        tag += u" : " + cls.superclassName;
    o << u"    tag=";
    writeTextLiteral(o, tag);
    o << u";\n";
    emitStaticString(o, cls.qualifiedName, u"name");
    // The class is found by its qualified name, so its package must be known to the engine before
    // this function runs. staticMembers has to be set ahead of the pasted text, and on failure the
    // tag names the class statement.
    o << u"result=engineResolveClassname( context,&name,&callClass,NULL );\n"
      << u"if ( result!=XU_OK ) { setErrorTag( context,NULL,tag ); return result; }\n"
      << u"staticMembers=callClass->staticConstants;\n" << cls.staticInitText << u"return XU_OK;\n}\n";
}

// Writes alloc_, which makes a class record from the package context's pool. On failure it frees
// what it has allocated, sets *result and returns NULL, so its caller has nothing to clean up for
// this class.
void allocFunction(CodegenState &st, ClassNode &cls, Out &o, int32_t instanceRows,
                   const U16 &declarations)
{
    const bool statics = !cls.staticConstants.empty();
    format(o, u"\nstatic XUScriptClass *alloc_%s( XUScriptContext *packageContext,XUStatus *result )\n{\n",
           {cls.cName});
    if (statics)
        o << u"XUScriptClassMember *staticMembers;\n";
    o << u"XUScriptClass *theClass;\nXUString name;\n"
      << u"theClass=xumAlloc( packageContext->pool,sizeof(XUScriptClass),XUM_ZERO );\n"
      << u"if ( theClass==NULL ) { *result=XU_NOMEM; return NULL; }\n";
    if (statics) {
        format(o, u"staticMembers=xumAlloc( packageContext->pool,sizeof(XUScriptClassMember)*%d,XUM_ZERO );\n",
               {static_cast<int32_t>(cls.staticConstants.nodes.size())});
        o << u"if ( staticMembers==NULL ) { xumRelease( packageContext->pool,theClass ); *result=XU_NOMEM; return NULL; }\n";
    }
    o << u"xuScriptClassSetName( theClass,";
    writeTextLiteral(o, cls.name);
    o << u" );\n";
    // Three cases: a superclass outside the package is resolved here; one in the same package gets
    // no line, as its record may not exist yet and get_ links it later; in the remaining cases the
    // superclass starts as NULL.
    if (st.compileType == 3 && cls.hasSuperclass && !superInSamePackage(st, cls, nullptr)) {
        o << u"xuStringInitStatic( packageContext->xustring,&name,packageContext->pool,";
        writeTextLiteral(o, cls.superclassName);
        o << u",-1 );\n"
          << u"{\n    XUScriptClass *superClass=NULL;\n"
          << u"    *result=engineResolveClassname( packageContext,&name,&superClass,NULL );\n"
          << u"    if ( *result!=XU_OK ) {\n";
        // Both blocks are still owned by this function alone, so a superclass that cannot be
        // resolved must release them before the return.
        if (statics)
            o << u"        xumRelease( packageContext->pool,staticMembers );\n";
        o << u"        xumRelease( packageContext->pool,theClass );\n        return NULL;\n    }\n"
          << u"    xuScriptClassSetSuperClass( theClass,superClass );\n}\n";
    } else if (!(st.compileType == 3 && cls.hasSuperclass)) {
        o << u"xuScriptClassSetSuperClass( theClass,NULL );\n";
    }
    if (instanceRows != 0)
        format(o, u"xuScriptClassSetMethods( theClass,%s_methods,%d );\n", {cls.cName, instanceRows});
    else
        o << u"xuScriptClassSetMethods( theClass,NULL,0 );\n";
    if (cls.staticMethodCount != 0)
        format(o, u"xuScriptClassSetStaticMethods( theClass,%s_staticMethods,%d );\n",
               {cls.cName, cls.staticMethodCount});
    else
        o << u"xuScriptClassSetStaticMethods( theClass,NULL,0 );\n";
    if (statics) {
        format(o, u"xuScriptClassSetStaticConstants( theClass,staticMembers,%d );\n",
               {static_cast<int32_t>(cls.staticConstants.nodes.size())});
        // c->index is the slot in staticMembers and has to stay below the number of nodes
        // allocated above. release_ uses the same index to find the objects again.
        for (const auto &c : cls.staticConstants.nodes) {
            format(o, u"xuScriptSetConstantMember( staticMembers,%d,", {c->index});
            writeTextLiteral(o, c->name);
            o << u",";
            writeTextLiteral(o, c->type == 'l' ? V16(c->className) : V16());
            o << u"," << typeMacroName(c->type) << u",NULL );\n";
        }
    } else {
        o << u"xuScriptClassSetStaticConstants( theClass,NULL,0 );\n";
    }
    o << u"xuScriptClassSetMembers( theClass,NULL,0 );\n";
    // The engine learns the instance size from sizeof of the generated structure, so it follows
    // the C compiler's own padding and alignment.
    format(o, u"xuScriptClassDefineInstance( theClass,sizeof(%s),", {cls.cName});
    writeTextLiteral(o, cls.cName);
    o << u",";
    writeTextLiteral(o, declarations);
    o << u" );\n" << u"*result=XU_OK;\nreturn theClass;\n}\n\n";
}

// Undoes alloc_ from the inside out: objects in static members, their array, then the record. The
// method tables are static arrays of the module and are not released.
void releaseClassFunction(ClassNode &cls, Out &o)
{
    format(o, u"static void release_%s( XUScriptContext *packageContext,XUScriptClass *theClass )\n{\n",
           {cls.cName});
    for (const auto &c : cls.staticConstants.nodes) {
        if (c->type == 'l')
            format(o,
                   u"if ( theClass->staticConstants[%d].value.cValue.objectValue!=NULL ) releaseCObject( packageContext,theClass->staticConstants[%d].value.cValue.objectValue );\n",
                   {c->index, c->index});
    }
    if (!cls.staticConstants.empty())
        o << u"xumRelease( packageContext->pool,theClass->staticConstants );\n";
    o << u"xumRelease( packageContext->pool,theClass );\n}\n\n";
}

// Writes the functions of one package. They call init_, alloc_ and release_ of its classes, so
// those must stand earlier in the module.
void packageFunctions(CodegenState &st, PackageNode &p, Out &o)
{
    bool anyStatics = false;
    for (auto &c : p.classes)
        anyStatics = anyStatics || !c->staticConstants.empty();
    if (anyStatics) {
        format(o, u"\nstatic XUStatus init_static_%s( XUExtensionh xuscript,XUScriptPackage *package )\n{\n",
               {p.cName});
        o << u"XUStatus result;\n" << u"XUScriptContext *packageContext=xuScriptGetPackageContext( xuscript );\n\n";
        for (auto &c : p.classes) {
            if (c->staticConstants.empty())
                continue;
            // Classes are initialised in the order they were defined, and the first failure ends
            // the run with its status.
            format(o, u"    result=init_%s( packageContext );\n", {c->cName});
            o << u"    if ( result!=XU_OK ) return result;\n\n";
        }
        o << u"    return XU_OK;\n}\n\n";
    }
    format(o, u"static void release_%s( XUScriptContext *packageContext,XUScriptPackage *package )\n",
           {p.cName});
    o << u"{\nXUPoolh pool=packageContext->pool;\n";
    for (size_t i = 0; i < p.classes.size(); ++i)
        format(o, u"release_%s( packageContext,package->classes[%d] );\n",
               {p.classes[i]->cName, static_cast<int32_t>(i)});
    // The class records go first, since they are read through package->classes; then the array,
    // and the package last. The pool was saved at the top of the function.
    o << u"xumRelease( pool,package->classes );\nxumRelease( pool,package );\n}\n\n";

    const int32_t count = static_cast<int32_t>(p.classes.size());
    /* In process the compiler's module is searched for it by name. */
    format(o, u"%sXUScriptPackage *get_%s( XUExtensionh xuscript,XUStatus *result ) {\n",
           {st.externalCompiler ? u"static " : u"", p.cName});
    o << u"XUScriptPackage *thePackage;\n"
      << u"XUScriptContext *packageContext=xuScriptGetPackageContext( xuscript );\n"
      << u"XUScriptClass **packageClasses;\n";
    // One slot more than there are classes, for the closing NULL. The zeroed memory matters to
    // ERROR_CLEANUP: if the second of three classes fails, slots 1 and 2 are NULL and just slot 0
    // is released.
    format(o, u"packageClasses=xumAlloc( packageContext->pool,sizeof(XUScriptClass*)*(%d+1),XUM_ZERO );\n",
           {count});
    o << u"if ( packageClasses==NULL ) { *result=XU_NOMEM; return NULL; }\n";
    for (int32_t i = 0; i < count; ++i) {
        format(o, u"packageClasses[%d]=alloc_%s( packageContext,result );\n", {i, p.classes[i]->cName});
        /* alloc_ has set the status: out of memory or the superclass's. */
        format(o, u"if ( packageClasses[%d]==NULL ) goto ERROR_CLEANUP;\n", {i});
    }
    format(o, u"packageClasses[%d]=NULL;\n", {count});
    // A second pass, because a class may stand before its superclass in the script and both
    // records must exist before they can be linked.
    for (int32_t i = 0; i < count; ++i) {
        int32_t super = 0;
        if (superInSamePackage(st, *p.classes[i], &super))
            format(o, u"xuScriptClassSetSuperClass( packageClasses[%d],packageClasses[%d] );\n", {i, super});
    }
    o << u"thePackage=xumAlloc( packageContext->pool,sizeof(XUScriptPackage),XUM_ZERO );\n"
      << u"if ( thePackage==NULL ) { *result=XU_NOMEM; goto ERROR_CLEANUP; }\n"
      << u"xuScriptSetPackage( thePackage,";
    writeTextLiteral(o, p.name);
    format(o, u",packageClasses,release_%s );\n", {p.cName});
    // The initialiser is handed over and not called here: it looks up its classes by name, and the
    // package has not yet been returned to the engine.
    if (anyStatics)
        format(o, u"xuScriptSetPackageStaticInit( thePackage,init_static_%s );\n", {p.cName});
    o << u"*result=XU_OK;\nreturn thePackage;\n" << u"ERROR_CLEANUP:\n";
    // Reached by the gotos above, after *result has been set. The array is released last, as the
    // loop still reads it.
    for (int32_t i = 0; i < count; ++i)
        format(o, u"if ( packageClasses[%d]!=NULL ) release_%s( packageContext,packageClasses[%d] );\n",
               {i, p.classes[i]->cName, i});
    o << u"xumRelease( packageContext->pool,packageClasses );\n" << u"return NULL;" << u"\n}\n";
}

} // namespace

// Generates the C for the classes in two passes over the packages. The first writes structures,
// prototypes and method tables, the second the functions that use them, so the C compiler meets
// each name before its use.
XUStatus codegenClassCode(CodegenState &st, U16 &module)
{
    Out o(module);
    // What the first pass finds out for the second, one entry per class in the order of the walk.
    // Both passes must visit packages and classes in the same order.
    std::vector<int32_t> instanceRows;
    std::vector<U16> declarations;
    PackageNode *saved = st.currentPackage;
    for (auto &p : st.packages) {
        st.currentPackage = p.get();
        for (auto &c : p->classes) {
            U16 text;
            XUStatus status = instanceStructure(st, *c, module, text);
            if (status != XU_OK) {
                // The current package was changed for the name lookups and has to be put back on
                // this early return as well as at the end.
                st.currentPackage = saved;
                return status;
            }
            methodPrototypes(*c, o);
            int32_t rows = 0;
            methodTables(*c, o, rows);
            instanceRows.push_back(rows);
            declarations.push_back(text);
            // The flag keeps the destructor from being written twice, which would be a duplicate
            // definition in C. Its text goes to st.functionsText, not to module; here the module
            // gets its prototype.
            if (c->hasObjectMembers && !c->objectDestructorWritten) {
                c->objectDestructorWritten = true;
                codegenObjectDestructor(st, *c);
            }
        }
    }
    size_t k = 0;
    for (auto &p : st.packages) {
        st.currentPackage = p.get();
        if (p->classes.empty()) {
            // The local package exists even when the script has no class of its own, so its get_
            // function is still written and reports success with no package. Other empty packages
            // get no function.
            if (p->isLocal)
                format(o,
                       u"%sXUScriptPackage *get_%s( XUExtensionh xuscript,XUStatus *result )\n{\n    *result=XU_OK;return NULL;\n}\n",
                       {st.externalCompiler ? u"static " : u"", p->cName});
            // k stays as it is, since a package without classes added no entries in the first
            // pass.
            continue;
        }
        for (auto &c : p->classes) {
            // packageFunctions calls init_ under the same condition, so the two tests must agree
            // or the generated C would call a function that does not exist.
            if (!c->staticConstants.empty())
                classInitFunction(*c, o);
            allocFunction(st, *c, o, instanceRows[k], declarations[k]);
            releaseClassFunction(*c, o);
            ++k;
        }
        packageFunctions(st, *p, o);
    }
    st.currentPackage = saved;
    return o.status;
}

} // namespace xucodegen

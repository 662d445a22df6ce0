/*
 * driver.cc - compileScript: options, the generator state, the statement
 * loop, the end of _scriptMain, the module text and its tail.
 *
 * Options (kernel option service):
 *   xuscript.externalCompiler  byte, 1: external mode (C text for an outside
 *                              compiler); otherwise in-process mode
 *   xuscript.localPackageName  XUString address: the local package's name
 *   xuscript.entryPoint        XUString address: compile type 0's entry name
 *   xuscript.compileType       8 bytes, low 32 bits: 0 plain entry point,
 *                              1 script module, 2 refused, 3 package module
 *   xuscript.moduleName        XUString address: the factory's name
 * The names that become C identifiers (module, entry point) are checked.
 *
 * External mode appends the whole module to the caller's output string,
 * which keeps what was written when a later step fails. In-process mode
 * compiles the module in the host (inprocess.cc) and hands back a
 * CompiledScript through result; the compiler's messages go to output
 * when it is given.
 */
#include "codegen.h"

#include <new>

namespace xucodegen {

namespace {

// Runs one compilation from the C entry point to finished module text or loaded code.
// compileScript creates a CodegenState, and compile fills it in a fixed order: extensions,
// options, the head of _scriptMain, the local package, the statements, the check for open blocks,
// and finishMain. Then writeBody joins the collected pieces through a ModuleWriter, for
// assembleExternal, which adds a tail by compile type, or for assembleInProcess, which hands the
// text to compileInProcess. releaseState runs after success and failure alike, so the steps return
// early without tidying up.
constexpr XUChar kExternalCompiler[] = u"xuscript.externalCompiler";
constexpr XUChar kLocalPackageName[] = u"xuscript.localPackageName";
constexpr XUChar kEntryPoint[] = u"xuscript.entryPoint";
constexpr XUChar kCompileType[] = u"xuscript.compileType";
constexpr XUChar kModuleName[] = u"xuscript.moduleName";

// Takes the length from the array type, less the closing zero: an array of 4 units gives 3.
template <size_t N> size_t unitsOf(const XUChar (&)[N]) { return N - 1; }

/* A type-5 option holding the address of an XUString: its text. */
template <size_t N> XUStatus readStringOption(XUHndlp kernel, const XUChar (&key)[N], U16 &out)
{
    // The option's bytes are the address itself, so their count must equal the size of a pointer;
    // any other size, or a null address, is an argument error.
    XUString *string = nullptr;
    size_t bytes = sizeof string;
    XUStatus status = xuOptionGet(kernel, key, unitsOf(key), XU_OPT_BYTES, &string, &bytes);
    if (status != XU_OK)
        return status;
    if (bytes != sizeof string || string == nullptr)
        return XU_ARGERROR;
    out = copyOf(string);
    return XU_OK;
}

XUStatus readOptions(CodegenState &st, XUHndlp kernel)
{
    uint8_t external = 0;
    size_t bytes = 1;
    // When this option cannot be read the others are not looked at, and the state keeps its
    // defaults for in-process mode.
    if (xuOptionGet(kernel, kExternalCompiler, unitsOf(kExternalCompiler), XU_OPT_BYTE, &external,
                    &bytes) != XU_OK)
        return XU_OK;
    st.externalCompiler = external == 1;
    // A name that cannot be read is no error: the flag stays false and a default is used later.
    st.hasLocalPackageOption = readStringOption(kernel, kLocalPackageName, st.localPackageOption) == XU_OK;
    st.hasEntryPointOption = readStringOption(kernel, kEntryPoint, st.entryPointOption) == XU_OK;
    if (!st.externalCompiler)
        return XU_OK;
    uint64_t type = 1;
    bytes = sizeof type;
    XUStatus status = xuOptionGet(kernel, kCompileType, unitsOf(kCompileType), XU_OPT_BYTES, &type, &bytes);
    // An undefined compile type leaves the state's own default; any other failure ends the
    // compilation.
    if (status == XU_OPTUNDEFINED)
        return XU_OK;
    if (status != XU_OK)
        return status;
    // Only the low 32 bits count, so 0x100000003 is type 3.
    st.compileType = static_cast<int32_t>(static_cast<uint32_t>(type));
    return XU_OK;
}

/* ------------------------------------------------------ end of main */

XUStatus finishMain(CodegenState &st)
{
    Scope &m = st.main;
    // Collects the resolveSuperclass calls, which are put in front of the statements further down.
    // Each sets tag first, for example to class B : A, so that the exit of main can name the class
    // that failed.
    Out prologue(st.mainPrologueText);
    for (auto &p : st.packages) {
        for (auto &c : p->classes) {
            if (!c->hasSuperclass)
                continue;
            prologue << u"    tag=";
            writeTextLiteral(prologue, u"class " + c->name + u" : " + c->superclassName);
            prologue << u";\n" << u"    result=resolveSuperclass( context,";
            writeTextLiteral(prologue, p->name + u"." + c->name);
            prologue << u",";
            writeTextLiteral(prologue, c->superclassName);
            prologue << u" );\n    if ( result!=XU_OK ) goto main_releaseVariables;\n";
        }
    }
    if (!prologue.ok())
        return prologue.status;

    // The init calls go in at a moving position, so they keep the order of packages and classes,
    // while insertPos stays at the start of the body. What is inserted there afterwards therefore
    // lands in front of them.
    size_t at = m.insertPos;
    for (auto &p : st.packages) {
        for (auto &c : p->classes) {
            if (c->staticConstants.empty())
                continue;
            U16 call;
            Out o(call);
            // Classes of the local package are set up in the script's own context, the others in
            // packageContext.
            format(o, p->isLocal ? u"    result=init_%s( context );\n" : u"    result=init_%s( packageContext );\n",
                   {c->cName});
            // The error text is moved from packageContext to context, because the end of main
            // looks only at the latter.
            o << u"    if ( result!=XU_OK ) {\n        if ( packageContext->errorTag!=NULL ) {\n"
                 u"            setErrorTag( context,NULL,STGTEXT(packageContext->errorTag) );\n"
                 u"            xuStringDestroy( packageContext->errorTag );\n"
                 u"            packageContext->errorTag=NULL;\n        }\n"
                 u"        goto main_releaseVariables;\n    }\n";
            if (!o.ok())
                return o.status;
            // The failure code just written names packageContext even for a local class. The need
            // must be set before emitStandardLocals reads the needs.
            m.needs[needPackageContext] = true;
            m.text.insert(at, call);
            at += call.size();
        }
    }
    // Placed before the init calls, so superclasses are resolved before static constants are set.
    m.text.insert(m.insertPos, st.mainPrologueText);
    if (!st.globals.empty()) {
        // Both inserts use the same position, so they are made in reverse: the allocation goes in
        // last and ends up ahead of its NULL check.
        m.text.insert(m.insertPos,
                      u"if (context->globals==NULL ) { \n    result=XU_NOMEM;\n    goto main_releaseVariables;\n}\n"
                      u"XU_ZB( context->globals,sizeof( ScriptGlobals ) );\n\n");
        m.text.insert(m.insertPos,
                      u"context->globals=xumAlloc( context->pool,sizeof( ScriptGlobals ),XUM_ZERO );\n");
    }
    // From here insertPos moves past each insert, so the declarations stay in order and stand
    // before the code that uses them. The growth of the text tells how much emitStandardLocals
    // wrote.
    const size_t before = m.text.size();
    emitStandardLocals(m.text, m.needs, m.insertPos);
    m.insertPos += m.text.size() - before;
    for (const auto &local : m.locals.nodes) {
        U16 line;
        Out o(line);
        // Locals start zeroed, with the release flag off, because the exit resets the object ones
        // even when the script failed before assigning them.
        if (local->type == 'l')
            format(o, u"cVal %s_V={0};\nXUBoolean %s_shouldRelease=FALSE;\n", {variableCName(*local), variableCName(*local)});
        else
            format(o, u"cVal %s_V={0};\n", {variableCName(*local)});
        if (!o.ok())
            return o.status;
        m.text.insert(m.insertPos, line);
        m.insertPos += line.size();
    }
    // Sized for the largest call in main, with at least one element since standard C has no empty
    // arrays.
    U16 callArgs = u"cVal callArgs[" + decimal(m.maxCallArgs == 0 ? 1 : m.maxCallArgs) + u"];\n";
    m.text.insert(m.insertPos, callArgs);
    m.insertPos += callArgs.size();

    Out o(m.text);
    // A normal end sets XU_OK just before the label, while a jump to the label keeps its failing
    // result. tag is used only when no more exact error text has been set.
    o << u"    result=XU_OK;\nmain_releaseVariables:\n" << u"if ( result!=XU_OK && context->errorTag==NULL )\n"
      << u"    setErrorTag( context,NULL,tag );\n";
    for (const auto &local : m.locals.nodes) {
        if (local->type == 'l')
            format(o, u"xuscResetVariable( context,%s );\n", {variableCName(*local)});
    }
    if (!st.globals.empty()) {
        // The test is needed because a failed allocation of the globals also jumps to this exit.
        o << u"if ( context->globals!=NULL )\n{\n";
        // Objects held by globals are released before the block that contains them.
        for (const auto &g : st.globals.nodes) {
            if (g->type == 'l')
                format(o,
                       u"    if ( ((ScriptGlobals *) context->globals)->%s.objectValue!=NULL )\n"
                       u"        releaseCObject( context,((ScriptGlobals *) context->globals)->%s.objectValue );\n",
                       {variableCName(*g), variableCName(*g)});
        }
        o << u"    xumRelease( context->pool,context->globals );\n" << u"}\n";
    }
    o << u"return result;\n}\n";
    return o.status;
}

/* ------------------------------------------------------------- module */

/* Appends text to the caller's string as it is made, so that a failure
 * leaves what was written. */
struct ModuleWriter {
    XUString *output;
    // The first failure sticks and turns later calls of add into no-ops, so a caller can write
    // several pieces and check once.
    XUStatus status = XU_OK;

    void add(V16 text)
    {
        if (status == XU_OK && !text.empty())
            status = output->extHandle->stringConcatText(output, text.data(),
                                                         static_cast<XUStrSize>(text.size()), NLScei_XUChar);
    }
    void ascii(const char *text)
    {
        U16 t;
        appendAscii(t, text);
        add(t);
    }
    // Read just before _scriptMain is added, to remember where its head starts.
    XUStrSize length() const { return output->len; }
};

// Functions that the factory body stores in the module record, so this block has to precede the
// factory. packageDestroy frees the pool that the record itself was allocated from, and with it
// the record.
const char kVersionBlock[] =
    "static XUStatus getReqVersion( void *ext,size_t *major,size_t *minor,size_t *delta )\n"
    "{\n"
    "    if ( major!=NULL ) *major=XU_BASE_MAJOR;\n"
    "    if ( minor!=NULL ) *minor=XU_BASE_MINOR;\n"
    "    if ( delta!=NULL ) *delta=XU_BASE_DELTA;\n"
    "    return XU_OK;\n"
    "}\n\n"
    "static XUStatus getVersion( void *ext,size_t *major,size_t *minor,size_t *delta )\n"
    "{\n"
    "    if ( major!=NULL ) *major=1;\n"
    "    if ( minor!=NULL ) *minor=0;\n"
    "    if ( delta!=NULL ) *delta=0;\n"
    "    return XU_OK;\n"
    "}\n\n"
    "static XUStatus packageDestroy( void *ext )\n"
    "{\n"
    "    xumPoolDestroy( ((XUScriptPackageExtension *) ext)->extPool );\n"
    "    return XU_OK;\n"
    "}\n\n";

// Shared by both kinds of module. Their getDefinition functions differ in signature, one filling
// three pointers and one returning a package, so the body casts whichever precedes it to one type.
// The pool is destroyed again when the record cannot be allocated.
const char kFactoryBody[] =
    "{\n"
    "    XUPoolCreateParms parms;\n"
    "    XUPoolh pool;\n"
    "    XUScriptPackageExtension *module;\n"
    "    XU_ZB( &parms,sizeof( parms ) );\n"
    "    pool=xuPoolCreate( handle,&parms,NULL,\"xuscript module\" );\n"
    "    if ( pool==NULL ) return NULL;\n"
    "    module=xumAlloc( pool,sizeof( XUScriptPackageExtension ),XUM_ZERO );\n"
    "    if ( module==NULL ) {\n"
    "        xumPoolDestroy( pool );\n"
    "        return NULL;\n"
    "    }\n"
    "    module->exth.getReqVersion=getReqVersion;\n"
    "    module->exth.getVersion=getVersion;\n"
    "    module->exth.realDestroy=packageDestroy;\n"
    "    module->exth.generic.oven=XU_GENERIC_TAG;\n"
    "    module->exth.generic.name=NULL;\n"
    "    module->exth.hndl=handle;\n"
    "    module->extPool=pool;\n"
    "    module->functions.getDefinition=(XUScriptPackage *(*)( XUScriptHandle )) getDefinition;\n"
    "    return module;\n"
    "}\n";

// The name becomes the C function that creates the module, so the caller must pass a valid
// identifier.
void factory(ModuleWriter &w, V16 name)
{
    w.add(u"XUExtensionh ");
    w.add(name);
    w.add(u"( XUHndlp handle,XUJnlh journal )\n");
    w.ascii(kFactoryBody);
}

XUStatus scriptModuleTail(CodegenState &st, ModuleWriter &w, V16 moduleName)
{
    w.ascii(kVersionBlock);
    U16 text;
    Out o(text);
    // Hands out the script's entry, and the get_ function and name of the local package, through
    // three out pointers.
    o << u"static void getDefinition( void **scriptMain,void **getLocalPackage,XUChar **localPackageName )\n{\n"
      << u"*scriptMain=_scriptMain;\n";
    PackageNode *local = nullptr;
    for (auto &p : st.packages) {
        if (p->isLocal) {
            local = p.get();
            break;
        }
    }
    // A local package without classes counts as none: both pointers are set to NULL.
    if (local != nullptr && !local->classes.empty()) {
        format(o, u"*getLocalPackage=get_%s;\n", {local->cName});
        o << u"*localPackageName=";
        writeTextLiteral(o, local->name);
        o << u";\n";
    } else {
        o << u"*getLocalPackage=NULL; *localPackageName=NULL;\n";
    }
    o << u"}\n\n";
    if (!o.ok())
        return o.status;
    w.add(text);
    factory(w, moduleName);
    return w.status;
}

XUStatus packageModuleTail(CodegenState &st, ModuleWriter &w)
{
    PackageNode *package = nullptr;
    for (auto &p : st.packages) {
        // compile defines a local package for each script, so it does not count; exactly one other
        // package must remain. Two give SCRIPT_COMP_MULTPKG, none gives SCRIPT_COMP_NOPKG.
        if (p->isLocal)
            continue;
        if (package != nullptr)
            return SCRIPT_COMP_MULTPKG;
        package = p.get();
    }
    if (package == nullptr)
        return SCRIPT_COMP_NOPKG;
    // The factory of a package module is named after the package's short name and not after the
    // module name option.
    XUChar shortName[XUSC_PACKAGE_SHORT_NAME_MAX];
    size_t units = 0;
    XUStatus status = enginePackageShortName(package->name.data(),
                                             static_cast<XUStrSize>(package->name.size()), shortName, &units);
    if (status != XU_OK)
        return SCRIPT_BADVALUE;

    w.ascii(kVersionBlock);
    U16 text;
    Out o(text);
    o << u"static XUScriptPackage *getDefinition( XUScriptExtension *scriptHandle )\n{\n"
      << u"    XUStatus result;\n    XUScriptPackage *package;\n";
    // The packages the script declared are declared again when the module is loaded, in their
    // first order and before the get_ call. If one fails, getDefinition returns NULL.
    const size_t declared = st.declaredPackages->arrayCount(st.declaredPackages);
    if (declared != 0) {
        o << u"    XUString name;\n"
          << u"    XUScriptContext *packageContext=xuScriptGetPackageContext( scriptHandle );\n\n";
        for (size_t i = 0; i < declared; ++i) {
            void *value = nullptr;
            st.declaredPackages->arrayGet(st.declaredPackages, i, &value);
            V16 name = view(static_cast<XUString *>(value));
            o << u"xuStringInitStatic( packageContext->xustring,&name,packageContext->pool,";
            writeTextLiteral(o, name, false, true);
            o << u" );\n" << u"if ( xuscriptDeclarePackage( packageContext,&name )!=XU_OK ) return NULL;\n";
        }
    }
    // The status stays inside the written function: a failed get_ call reaches the loader as a
    // NULL package.
    format(o, u"    package=get_%s( (XUExtensionh) scriptHandle,&result );\n", {package->cName});
    o << u"    return result==XU_OK ? package : NULL;\n}\n\n";
    if (!o.ok())
        return o.status;
    w.add(text);
    factory(w, V16(shortName, units));
    return w.status;
}

/* Compile type 0: the head of _scriptMain takes the entry point's name. */
XUStatus renameEntryPoint(CodegenState &st, ModuleWriter &w, XUStrSize mainAt, V16 moduleName)
{
    // Without an entry point option the module name serves as the entry's name.
    V16 entry = st.hasEntryPointOption ? V16(st.entryPointOption) : moduleName;
    if (!isCIdentifier(entry))
        return SCRIPT_PARSE_BADTAG;
    XUString *out = w.output;
    // With mainAt 100 the name occupies units 109 to 119: 9 units of return type and space, then
    // the 11 of _scriptMain.
    const XUStrSize at = mainAt + 9; /* after "XUStatus " */
    // Guards the fixed offsets. If the head written by compile changes, this fails instead of
    // overwriting other text; it also catches the -1 that stands for no main.
    if (mainAt < 0 || at + 11 > out->len || V16(out->stg + at, 11) != u"_scriptMain")
        return XU_FAILED;
    // The old name is blanked in place and the new one inserted before the blanks, so run becomes
    // run, 11 spaces and the parameter list, which is the same to C.
    for (XUStrSize i = 0; i < 11; ++i)
        out->stg[at + i] = u' ';
    return out->extHandle->stringInsertText(out, at, entry.data(), static_cast<XUStrSize>(entry.size()),
                                            NLScei_XUChar);
}

/* The common body: helpers, classes, prototypes, globals, functions and,
 * unless compile type 3, _scriptMain (its head at *mainAt). */
XUStatus writeBody(CodegenState &st, ModuleWriter &w, XUStrSize *mainAt)
{
    // The order follows C's need to see a name before its use: prototypes, classes, the globals
    // type, helper bodies, the script's functions, and main last.
    w.ascii(kHelperPrototypes);
    if (w.status != XU_OK)
        return w.status;
    U16 classes;
    XUStatus status = codegenClassCode(st, classes);
    if (status != XU_OK)
        return status;
    w.add(classes);
    w.add(st.prototypeText);
    // The struct must come before the functions and main, which cast context->globals to it. A
    // package module has no main to allocate it, so it gets none.
    if (st.compileType != 3 && !st.globals.empty()) {
        U16 globals;
        Out o(globals);
        o << u"typedef struct {\n";
        for (const auto &g : st.globals.nodes)
            format(o, u"    cVal %s;\n", {variableCName(*g)});
        o << u"} ScriptGlobals;\n\n";
        if (!o.ok())
            return o.status;
        w.add(globals);
    }
    w.ascii(kHelperDefinitions);
    if (st.externalCompiler)
        w.ascii(kExternalHelpers);
    w.add(st.functionsText);
    *mainAt = -1;
    // -1 tells that no main was written; otherwise the position is taken before the text is added.
    if (st.compileType != 3) {
        *mainAt = w.length();
        w.add(st.main.text);
    }
    return w.status;
}

XUStatus assembleExternal(CodegenState &st, XUString *output, XUHndlp kernel)
{
    ModuleWriter w{output};
    w.ascii(kExternalHead);
    XUStrSize mainAt = -1;
    XUStatus status = writeBody(st, w, &mainAt);
    if (status != XU_OK)
        return status;

    U16 moduleName;
    // The module name is required for each compile type, even where it goes unused. It is read
    // after the body is written, so without it the call fails with the body already in output.
    if ((status = readStringOption(kernel, kModuleName, moduleName)) != XU_OK)
        return status;
    switch (st.compileType) {
    case 1:
        if (!isCIdentifier(moduleName))
            return SCRIPT_PARSE_BADTAG;
        return scriptModuleTail(st, w, moduleName);
    case 3:
        return packageModuleTail(st, w);
    case 0:
        return renameEntryPoint(st, w, mainAt, moduleName);
    // Refused only at this point, after the body has been added to output.
    case 2:
        return XU_ARGERROR;
    // Other types get the body alone, with _scriptMain under its own name.
    default:
        return XU_OK;
    }
}

/* The body in a module text of the context's pool, handed to the compiler
 * session with the declarations before it. */
XUStatus assembleInProcess(CodegenState &st, XUString *output, void **result)
{
    // The text is built in a string of its own, as output is meant for the compiler's messages
    // here. The guard lives until compileInProcess has returned, so the text stays valid during
    // the call.
    XUString *module = st.strings->stringCreateSized(st.strings, st.context->pool, u"", 0, 32000);
    if (module == nullptr)
        return XU_NOMEM;
    StringGuard guard(module);
    ModuleWriter w{module};
    XUStrSize mainAt = -1;
    XUStatus status = writeBody(st, w, &mainAt);
    if (status != XU_OK)
        return status;
    return compileInProcess(st, output, result, module);
}

XUStatus openExtensions(CodegenState &st, XUHndlp kernel)
{
    // Each extension is stored in the state as soon as it is loaded, so releaseState can let it go
    // when a later step fails.
    st.dictionaries = static_cast<XUDictionaryExt *>(xuExtensionLoad(kernel, u"xudictionary", 12, nullptr));
    if (st.dictionaries == nullptr)
        return XU_NOTFOUND;
    st.arrays = static_cast<XUArrayExt *>(xuExtensionLoad(kernel, u"xuarray", 7, nullptr));
    if (st.arrays == nullptr)
        return XU_NOTFOUND;
    XUStatus status = st.dictionaries->xudCreate(st.dictionaries, st.context->pool, XU_DICT_DEFAULT,
                                                 &st.memberCache);
    // The second container is made only when the first succeeded, so the first error is the one
    // returned.
    if (status == XU_OK)
        status = st.arrays->arrayCreate(st.arrays, st.context->pool, 0, &st.declaredPackages);
    return status;
}

XUStatus compile(CodegenState &st, XUString *source, XUString *output, void **result)
{
    XUHndlp kernel = contextKernel(st.context);
    XUStatus status = openExtensions(st, kernel);
    if (status != XU_OK)
        return status;
    if ((status = readOptions(st, kernel)) != XU_OK)
        return status;

    // renameEntryPoint relies on this exact beginning. insertPos is set right after the opening
    // brace, where finishMain later puts the declarations and the setup code.
    st.main.text = u"XUStatus _scriptMain( XUScriptContext *context,void *stderrHandle )\n{\n";
    st.main.insertPos = st.main.text.size();
    PackageNode *local = nullptr;
    // The default name applies when the option is absent, which includes each in-process compile
    // that did not read the options.
    V16 localName = st.hasLocalPackageOption ? V16(st.localPackageOption) : V16(u"xuscript.local");
    if ((status = codegenDefinePackage(st, localName, true, &local)) != XU_OK)
        return status;
    st.localPackage = local;

    if ((status = codegenStatementLoop(st, source)) != XU_OK)
        return status;
    // Blocks still open would leave jumps to labels that were never defined, so this check comes
    // before the text is put together.
    if ((status = checkOpenBlocks(st)) != XU_OK)
        return status;
    // writeBody leaves main out for type 3, so there is nothing to finish.
    if (st.compileType != 3 && (status = finishMain(st)) != XU_OK)
        return status;
    if (!st.externalCompiler)
        return assembleInProcess(st, output, result);
    // Only external mode needs an output string, and this is found out after the whole source has
    // been translated.
    if (output == nullptr)
        return XU_ARGERROR;
    return assembleExternal(st, output, kernel);
}

} // namespace

// Copes with a half-filled state, since compile may stop at any step. The function records are
// released through the context, and the two containers go before the extensions that made them.
void releaseState(CodegenState &st)
{
    for (auto &f : st.functionDefinitions)
        engineReleaseFunction(st.context, f->definition);
    for (auto &p : st.packages) {
        for (auto &c : p->classes) {
            for (auto &m : c->methods)
                engineReleaseFunction(st.context, m->definition);
            xuscDestroyText(c->qualifiedString);
        }
    }
    if (st.memberCache != nullptr)
        st.memberCache->header.release(st.memberCache);
    if (st.declaredPackages != nullptr)
        st.declaredPackages->header.release(st.declaredPackages);
    if (st.arrays != nullptr)
        xuObjectDestroy(st.arrays);
    if (st.dictionaries != nullptr)
        xuObjectDestroy(st.dictionaries);
}

} // namespace xucodegen

extern "C" XUStatus compileScript(XUScriptContext *context, XUString *source, void **result,
                                  XUString *output)
{
    // Cleared before the arguments are checked, so the caller finds NULL after a failure of any
    // kind.
    if (result != nullptr)
        *result = nullptr; /* set only by a successful in-process compile */
    if (context == nullptr || source == nullptr || context->xustring == nullptr)
        return XU_ARGERROR;
    // Uses the form of new that returns null, because this line stands outside the try block.
    auto *st = new (std::nothrow) xucodegen::CodegenState();
    if (st == nullptr)
        return XU_NOMEM;
    st->context = context;
    st->strings = context->xustring;
    XUStatus status;
    try {
        status = xucodegen::compile(*st, source, output, result);
    } catch (const std::bad_alloc &) {
        // The generator's strings and lists report lack of memory by throwing; it becomes a status
        // here so that the exception does not pass through the C interface.
        status = XU_NOMEM;
    }
    // Reached after a caught exception too; it needs the state's lists, so the delete comes last.
    xucodegen::releaseState(*st);
    delete st;
    return status;
}

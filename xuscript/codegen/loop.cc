/*
 * loop.cc - the statement loop: walks a template once, writes the output of
 * literal text, classifies each statement by its keyword and hands it to its
 * emitter; translates the few statements that need no emitter of their own
 * (comment, do, exit, try, endtry, break, continue, package, import, the
 * package and class brackets) and tags the first failing statement.
 *
 * template:  literal { "<%" statement { "%;" statement } "%>" literal }
 * A statement ends at the first "%;" or "%>" after its start, also inside a
 * quoted string. Line ends are counted in literal text and in each statement
 * up to its last unit, so a failure is reported with its line.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

/* What the loop keeps while it walks one source text. */
struct Walk {
    // View into the caller's string, not a copy, so that string must stay alive until the walk
    // ends.
    V16 source;
    // Index of the first unit not yet consumed; it is moved past each delimiter as soon as that
    // delimiter is found.
    size_t position = 0;
    bool inCode = false;
    int64_t lineCount = 0;
};

// Counts only the line feed: a CR LF pair counts once and a lone CR not at all.
int64_t lineEnds(V16 text)
{
    int64_t n = 0;
    for (XUChar c : text)
        n += c == u'\n';
    return n;
}

/* The earliest "%;" (0) or "%>" (1) at or after from; -1 when none. */
int nextDelimiter(V16 s, size_t from, size_t &at)
{
    // The bound is written i + 1 < size so that an empty text does not wrap around, as size - 1
    // would. The step is one unit, so in "%%>" the pair at index 0 fails and the one at index 1
    // matches.
    for (size_t i = from; i + 1 < s.size(); ++i) {
        if (s[i] == u'%' && (s[i + 1] == u';' || s[i + 1] == u'>')) {
            at = i;
            return s[i + 1] == u';' ? 0 : 1;
        }
    }
    return -1;
}

// The old tag is destroyed before the new one is made, so text must not be a view into the current
// errorTag. Callers that extend the old tag first build their own U16.
void replaceErrorTag(CodegenState &st, V16 text)
{
    XUScriptContext *context = st.context;
    xuscDestroyText(context->errorTag);
    context->errorTag = newString(st, text);
}

/* The failing statement's tag: scope, base text and line. */
void tagFailure(CodegenState &st, V16 base, int64_t lineCount)
{
    U16 tag;
    if (st.inFunction || st.currentClass != nullptr) {
        tag = u"In";
        if (st.currentClass != nullptr) {
            tag += st.implementingClass ? u" implement class " : u" declare class ";
            tag += st.currentClass->name;
        }
        if (st.inFunction && st.function != nullptr) {
            tag += u" function ";
            tag += view(st.function->definition->name);
            tag += u" ";
            tag += view(st.function->definition->signature);
        }
        tag += u" : ";
    }
    tag += base;
    tag += u" (Line ";
    tag += decimal(lineCount);
    tag += u")";
    replaceErrorTag(st, tag);
}

bool classBlockOpen(CodegenState &st)
{
    return st.currentPackage != nullptr || st.currentClass != nullptr || st.inFunction;
}

/* --------------------------------------------------- simple statements */

XUStatus packageStatement(CodegenState &st, V16 operand)
{
    // The local string is given up on both paths, whether or not the append worked.
    XUString *copy = newString(st, operand);
    if (copy == nullptr)
        return XU_NOMEM;
    XUStatus status = st.declaredPackages->arrayAppend(st.declaredPackages, copy);
    xuscDestroyText(copy);
    if (status != XU_OK)
        return status;
    // The flag is set on main, not on the current scope, because the declaration goes into main's
    // prologue even when the statement stands inside a function.
    st.main.needs[needName] = true;
    Out o(st.mainPrologueText);
    emitStaticString(o, operand, u"name");
    o << u"result=xuscriptDeclarePackage( context,&name );\nif ( result!=XU_OK ) return result;\n";
    if (!o.ok())
        return o.status;
    // The package is also declared in the translating context right away; the emitted call above
    // does the same when the generated code runs.
    XUString name = staticString(st, operand);
    return st.context->declarePackage(st.context, &name);
}

XUStatus doStatement(CodegenState &st)
{
    // The loop is pushed before its label is emitted, so the label belongs to this loop and not to
    // an enclosing one.
    XUStatus status = pushLoop(st, StmtDo);
    if (status != XU_OK)
        return status;
    Out o(st.text());
    emitStatementHeader(st, o, StmtDo, u"do", V16());
    // Loop labels: 0 is placed here, continue jumps to 1 and break to 2. The last argument is true
    // where a label is placed and false where it is the target of a goto.
    emitLoopLabel(st, o, 0, true);
    o << u"\n";
    return o.status;
}

XUStatus exitStatement(CodegenState &st)
{
    Out o(st.text());
    emitStatementHeader(st, o, StmtExit, u"exit", V16());
    // Generated code leaves through the scope's release label instead of returning directly, so
    // whatever follows that label still runs on exit.
    o << u"result=SCRIPT_EXIT;\n goto ";
    emitScopeLabelPrefix(st, o);
    o << u"_releaseVariables;\n";
    return o.status;
}

XUStatus tryStatement(CodegenState &st)
{
    Scope &s = st.scope();
    // Depth 0 means that no try is open, so slot 0 is not used for a try and the deepest usable
    // slot is kStackSize - 1.
    if (s.tryDepth >= kStackSize - 1)
        return SCRIPT_TRY_TOO_DEEP;
    ++s.tryDepth;
    // The counter is not lowered at endtry, so two tries at the same depth get different labels.
    // With the counter at 4, an outer try takes 5, a nested one 6, and the next try after both
    // have ended takes 7, again at the outer depth.
    ++s.tryCounter;
    s.tryLabels[s.tryDepth] = s.tryCounter;
    s.tryCatchSeen[s.tryDepth] = false;
    Out o(s.text);
    emitStatementHeader(st, o, StmtTry, u"try ", V16());
    return o.status;
}

XUStatus endtryStatement(CodegenState &st)
{
    Scope &s = st.scope();
    if (s.tryDepth == 0)
        return SCRIPT_UNMATCHED_ENDTRY;
    Out o(s.text);
    // Label 1 marks the catch. Without a catch statement it is placed here, so that a goto to it
    // still has a target; label 2 marks the end of the whole try.
    if (!s.tryCatchSeen[s.tryDepth]) {
        emitTryLabel(st, o, 1, true);
        o << u"\n";
    }
    emitTryLabel(st, o, 2, true);
    o << u"\n";
    // Lowered only after the labels are out, since they belong to the try that is still on top.
    --s.tryDepth;
    return o.status;
}

XUStatus loopJump(CodegenState &st, bool isBreak)
{
    Scope &s = st.scope();
    if (s.loopDepth == 0)
        return isBreak ? SCRIPT_BREAK_NO_LOOP : SCRIPT_CONTINUE_OUTSIDELOOP;
    // The jump refers to the innermost open loop of the current scope. A loop opened outside the
    // function does not count, as each scope keeps its own depth.
    Out o(s.text);
    emitStatementHeader(st, o, isBreak ? StmtBreak : StmtContinue, isBreak ? u"break" : u"continue", V16());
    o << u"goto ";
    emitLoopLabel(st, o, isBreak ? 2 : 1, false);
    o << u";\n";
    return o.status;
}

XUStatus openBlocksOfScope(CodegenState &st) { return checkOpenBlocks(st); }

XUStatus definePackageStatement(CodegenState &st, V16 operand)
{
    XUStatus status = openBlocksOfScope(st);
    if (status != XU_OK)
        return status;
    if (classBlockOpen(st))
        return SCRIPT_PARSE_BADTAG;
    PackageNode *node = nullptr;
    status = codegenDefinePackage(st, operand, false, &node);
    // Set only on success, so a failed definition leaves no package open.
    if (status == XU_OK)
        st.currentPackage = node;
    return status;
}

XUStatus endpackageStatement(CodegenState &st)
{
    if (st.currentPackage == nullptr || st.currentClass != nullptr || st.inFunction)
        return SCRIPT_PARSE_BADTAG;
    XUStatus status = checkOpenBlocks(st);
    // Closing only clears the pointer; the node stays in st.packages, where implementStatement
    // looks it up later.
    if (status == XU_OK)
        st.currentPackage = nullptr;
    return status;
}

XUStatus endclassStatement(CodegenState &st)
{
    XUStatus status = checkOpenBlocks(st);
    if (status != XU_OK)
        return status;
    if (st.currentClass == nullptr)
        return SCRIPT_PARSE_BADTAG;
    if (st.inFunction)
        return SCRIPT_FN_NOEND;
    // currentPackage stays set, so more classes may follow until endpackage.
    st.currentClass = nullptr;
    return XU_OK;
}

XUStatus implementStatement(CodegenState &st, V16 operand)
{
    XUStatus status = openBlocksOfScope(st);
    if (status != XU_OK)
        return status;
    // A leading or trailing dot is refused here, so the split below yields neither an empty
    // package name nor an empty class name.
    if (st.currentClass != nullptr || st.inFunction || operand.empty() || operand.front() == u'.' ||
        operand.back() == u'.')
        return SCRIPT_PARSE_BADTAG;
    PackageNode *package = nullptr;
    V16 className = operand;
    // Splits at the last dot, as package names may contain dots themselves: "a.b.C" is class C in
    // package "a.b". A plain "C" is looked up in the first package marked local.
    size_t dot = operand.rfind(u'.');
    if (dot != V16::npos) {
        V16 packageName = operand.substr(0, dot);
        className = operand.substr(dot + 1);
        for (auto &p : st.packages) {
            if (p->name == packageName) {
                package = p.get();
                break;
            }
        }
    } else {
        for (auto &p : st.packages) {
            if (p->isLocal) {
                package = p.get();
                break;
            }
        }
    }
    if (package == nullptr)
        return SCRIPT_PARSE_BADARGUMENTS;
    for (auto &cls : package->classes) {
        if (cls->name == className) {
            st.currentClass = cls.get();
            // The package is set together with the class; endimplementStatement clears both along
            // with implementingClass, and the three must change together.
            st.currentPackage = package;
            st.implementingClass = true;
            return XU_OK;
        }
    }
    return SCRIPT_UNKNOWNCLASS;
}

XUStatus endimplementStatement(CodegenState &st)
{
    XUStatus status = checkOpenBlocks(st);
    if (status != XU_OK)
        return status;
    if (st.currentClass == nullptr)
        return SCRIPT_PARSE_BADTAG;
    if (st.inFunction)
        return SCRIPT_FN_NOEND;
    ClassNode &cls = *st.currentClass;
    // A class may be implemented in several blocks; the flag makes sure its object destructor is
    // generated once, at the end of the first block. This is done while currentClass still points
    // to the class.
    if (cls.hasObjectMembers && !cls.objectDestructorWritten) {
        cls.objectDestructorWritten = true;
        codegenObjectDestructor(st, cls);
    }
    st.currentClass = nullptr;
    st.currentPackage = nullptr;
    st.implementingClass = false;
    return XU_OK;
}

XUStatus staticStatement(CodegenState &st, V16 operand)
{
    XUStatus status = checkOpenBlocks(st);
    if (status != XU_OK)
        return status;
    if (st.currentClass == nullptr)
        return SCRIPT_PARSE_BADTAG;
    if (st.inFunction)
        return SCRIPT_FN_NOEND;
    // Static members belong to the class declaration, so they are refused inside an implement
    // block.
    if (st.implementingClass || operand.empty())
        return SCRIPT_PARSE_BADTAG;
    return codegenStaticMember(st, operand);
}

/* import path | import "path"; the tag is set here (taggedHere). */
XUStatus importStatement(CodegenState &st, V16 operand, bool &taggedHere)
{
    // Set before anything can fail: each failure below writes its own tag, and the loop would
    // otherwise replace it with the bare statement.
    taggedHere = true;
    V16 path = operand;
    // The size test keeps a single quote character from being taken as both ends, which would make
    // size - 2 wrap around. An operand of just two quotes becomes an empty path and is reported as
    // not found.
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
        path = path.substr(1, path.size() - 2);
    XUStatus status = XU_OK;
    // Also stops a text that imports itself. With a limit of 4, imports are accepted at depths 0,
    // 1 and 2 and refused at depth 3.
    if (st.importDepth + 1 >= kMaxImportDepth)
        status = SCRIPT_IMPORT_NOTREAD;
    else if (path.empty())
        status = SCRIPT_IMPORT_NOTFOUND;
    XUScriptObject *text = nullptr;
    if (status == XU_OK)
        status = engineReadImportedText(st.context, path.data(), static_cast<XUStrSize>(path.size()),
                                        &text);
    if (status != XU_OK) {
        replaceErrorTag(st, operand);
        return status;
    }
    ++st.importDepth;
    // Runs the same loop on the same state, so the imported text writes into the current scope and
    // may open or close blocks of the importing one.
    status = codegenStatementLoop(st, &reinterpret_cast<XUScriptString *>(text)->string);
    --st.importDepth;
    auto *lang = reinterpret_cast<XUScriptLanguagePackage *>(
        st.context->scriptEngine.defaultPackageDefinition);
    // Released on success and on failure. The imported text ends here, so nothing may keep a view
    // into it beyond the nested loop.
    lang->releaseObject(st.context, text);
    if (status != XU_OK) {
        U16 tag(operand);
        tag += u": ";
        tag += view(st.context->errorTag);
        replaceErrorTag(st, tag);
    }
    return status;
}

/* ------------------------------------------------------------- dispatch */

XUStatus functionStatement(CodegenState &st, V16 operand, bool prototype, bool isStatic)
{
    // Applies to prototypes as well, since they share this path.
    if (st.inFunction)
        return SCRIPT_NESTED_FUNCTION;
    return emitFunctionHeader(st, operand, prototype, isStatic);
}

XUStatus translate(CodegenState &st, StatementKind kind, V16 statement, V16 operand,
                   bool &taggedHere)
{
    switch (kind) {
    case StmtPackage:
        return packageStatement(st, operand);
    case StmtDeclare:
    case StmtString:
    case StmtInt:
    case StmtUint:
    case StmtDouble:
    case StmtBoolean:
    case StmtChar:
        return emitDeclaration(st, operand, kind, false);
    case StmtGlobal:
        return emitDeclaration(st, operand, StmtDeclare, true);
    case StmtNew:
        return emitNew(st, operand);
    case StmtOutput:
        return emitOutput(st, operand);
    case StmtCall:
        return emitCallStatement(st, operand, StmtCall);
    // No keyword was recognized, so there is nothing to strip and the whole statement is
    // translated as a call.
    case StmtNone:
        return emitCallStatement(st, statement, StmtNone);
    case StmtWhile:
        return emitWhileOutput(st, operand);
    case StmtComment: {
        Out o(st.text());
        o << u"/* ";
        writeCommentText(o, operand);
        o << u" */\n";
        return o.status;
    }
    case StmtSet:
        return emitSet(st, operand);
    case StmtIf:
        return emitIf(st, operand);
    case StmtElse:
        return emitElse(st);
    case StmtEndif:
        return emitEndif(st);
    case StmtDo:
        return doStatement(st);
    case StmtUntil:
        return emitUntil(st, operand);
    case StmtAbort:
        return codegenAbortStatement(st, operand);
    case StmtExit:
        return exitStatement(st);
    case StmtTry:
        return tryStatement(st);
    case StmtCatch:
        return emitCatch(st, operand);
    case StmtEndtry:
        return endtryStatement(st);
    case StmtDoWhile:
        return emitDoWhile(st, operand);
    case StmtDone:
        return emitDone(st);
    case StmtBreak:
        return loopJump(st, true);
    case StmtContinue:
        return loopJump(st, false);
    case StmtElseif:
        return emitElseIf(st, operand);
    case StmtImport:
        return importStatement(st, operand, taggedHere);
    case StmtFunction:
        return functionStatement(st, operand, false, false);
    case StmtStaticFunction:
        return functionStatement(st, operand, false, true);
    case StmtPrototype:
        return functionStatement(st, operand, true, false);
    case StmtStaticPrototype:
        return functionStatement(st, operand, true, true);
    case StmtEndfunction:
        // Checked here so that emitEndFunction is entered only with a function open.
        return st.inFunction ? emitEndFunction(st) : SCRIPT_UNMATCHED_ENDFN;
    case StmtReturn:
        return emitReturn(st, operand);
    case StmtDefinePackage:
        return definePackageStatement(st, operand);
    case StmtEndpackage:
        return endpackageStatement(st);
    case StmtClass:
        return codegenClassStatement(st, operand);
    case StmtEndclass:
        return endclassStatement(st);
    case StmtImplement:
        return implementStatement(st, operand);
    case StmtEndimplement:
        return endimplementStatement(st);
    case StmtStatic:
        return staticStatement(st, operand);
    default:
        return SCRIPT_PARSE_BADTAG;
    }
}

// After these kinds the loop appends a cancel test to the generated code, but only when the
// translation succeeded. StmtNone is listed beside StmtCall because a statement without keyword is
// a call too.
bool followedByCancelTest(StatementKind kind)
{
    return kind == StmtNew || kind == StmtCall || kind == StmtEndif || kind == StmtDone ||
           kind == StmtNone;
}

} // namespace

// Decides by the open brackets alone; the emitters still check their own conditions. Outside
// package and class every kind passes. A "set" between two classes of a package is refused, and
// the loop reports it as SCRIPT_PARSE_BADTAG.
bool statementAllowed(CodegenState &st, StatementKind kind)
{
    if (kind == StmtComment)
        return true;
    if (st.currentClass == nullptr)
        return st.currentPackage == nullptr || kind == StmtClass || kind == StmtImport ||
               kind == StmtEndpackage;
    // Between the functions of an implement block only these few kinds may stand; inside a
    // function body every kind goes on to its emitter.
    if (st.implementingClass) {
        return st.inFunction || kind == StmtEndimplement || kind == StmtImport ||
               kind == StmtFunction || kind == StmtStaticFunction;
    }
    switch (kind) {
    case StmtEndclass:
    case StmtImport:
    case StmtPrototype:
    case StmtStaticPrototype:
    case StmtStatic:
    case StmtEndimplement:
    case StmtDeclare:
    case StmtString:
    case StmtInt:
    case StmtUint:
    case StmtDouble:
    case StmtBoolean:
    case StmtChar:
        return true;
    default:
        return false;
    }
}

// Stops at the first failing statement and returns its status. The position and line count live in
// the local Walk, so importStatement can call this again for a nested text without disturbing the
// outer walk; everything else is shared through st.
XUStatus codegenStatementLoop(CodegenState &st, XUString *source)
{
    Walk w;
    w.source = view(source);
    const V16 src = w.source;

    for (;;) {
        if (!w.inCode) {
            size_t open = src.find(u"<%", w.position);
            if (open == V16::npos)
                break;
            V16 literal = src.substr(w.position, open - w.position);
            w.lineCount += lineEnds(literal);
            if (!literal.empty()) {
                Out o(st.text());
                emitLiteralOutput(st, o, literal);
                if (!o.ok())
                    return o.status;
            }
            w.position = open + 2;
            w.inCode = true;
        }

        size_t at = 0;
        int which = nextDelimiter(src, w.position, at);
        if (which < 0) {
            // The statement never ends, so the tag shows only its beginning: leading white space
            // is skipped, and a rest of 45 units is cut to 40 plus " ...".
            size_t start = w.position;
            while (start < src.size() && isWhite(src[start]))
                ++start;
            V16 rest = src.substr(start);
            U16 base(rest.substr(0, 40));
            if (rest.size() > 40)
                base += u" ...";
            tagFailure(st, base, w.lineCount);
            return SCRIPT_PARSE_NOTAGEND;
        }
        V16 raw = src.substr(w.position, at - w.position);
        w.position = at + 2;
        // After "%;" the next statement starts at once; after "%>" literal text follows. In "a<% x
        // %; y %>b" the position goes from 3 to 8 with inCode still true, then to 13 with inCode
        // false, and "b" is left for the end.
        w.inCode = which == 0;

        V16 statement = trim(raw);
        if (statement.empty())
            continue;
        // Works because trim returns a view into raw, so the pointer difference is the number of
        // white units in front.
        size_t lead = static_cast<size_t>(statement.data() - raw.data());
        // Counted before the statement is translated, so a failure carries the line of the
        // statement's last unit: "\n set a\n =1" adds 2.
        w.lineCount += lineEnds(raw.substr(0, lead + statement.size()));

        // The lookup must yield a row for every statement, also for one without a keyword, whose
        // kind is then StmtNone.
        const ScriptKeyword *row =
            engineFindStatementKind(statement.data(), static_cast<XUStrSize>(statement.size()));
        const StatementKind kind = row->kind;
        V16 operand = statement;
        if (kind != StmtNone) {
            // For "set  a=1" with a keyword length of 3, start moves from 3 to 5 and the operand
            // is "a=1". For a bare "else" start equals the size and the operand is empty.
            size_t start = std::min(static_cast<size_t>(row->length), statement.size());
            while (start < statement.size() && isWhite(statement[start]))
                ++start;
            operand = statement.substr(start);
        }

        // This value stands when statementAllowed refuses the kind, so a misplaced statement needs
        // no branch of its own.
        XUStatus status = SCRIPT_PARSE_BADTAG;
        bool taggedHere = false;
        if (statementAllowed(st, kind))
            status = translate(st, kind, statement, operand, taggedHere);
        if (status == XU_OK && followedByCancelTest(kind)) {
            Out o(st.text());
            emitCancelTest(st, o);
            status = o.status;
        }
        if (status != XU_OK) {
            if (!taggedHere) {
                Scope &s = st.scope();
                // For a repeated else the tag quotes the innermost open if rather than the bare
                // "else", which would not tell which block is meant; the line is still that of the
                // else.
                V16 base = status == SCRIPT_ELSE_REPEATED && s.ifDepth > 0
                               ? V16(s.ifTexts[s.ifDepth])
                               : statement;
                tagFailure(st, base, w.lineCount);
            }
            return status;
        }
    }

    // Checked only at the end of the outermost text, so an imported one may leave a class or
    // function open for its importer to close. The function is tested first because it can lie
    // within a class.
    if (st.importDepth == 0) {
        XUStatus status = XU_OK;
        if (st.inFunction)
            status = SCRIPT_FN_NOEND;
        else if (st.currentPackage != nullptr || st.currentClass != nullptr)
            status = SCRIPT_PARSE_NOTAGEND;
        if (status != XU_OK) {
            tagFailure(st, V16(), w.lineCount);
            return status;
        }
    }
    // Reached only outside a statement, so this is the literal text after the last "%>", or the
    // whole template when it holds no statement.
    V16 rest = src.substr(std::min(w.position, src.size()));
    w.lineCount += lineEnds(rest);
    if (!rest.empty()) {
        Out o(st.text());
        emitLiteralOutput(st, o, rest);
        return o.status;
    }
    return XU_OK;
}

} // namespace xucodegen

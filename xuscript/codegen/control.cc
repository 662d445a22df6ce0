/*
 * control.cc - the block statements as labels and jumps inside the C
 * function being written: if, elseif, else, endif, do while, done, until,
 * catch, and the output loop "while".
 *
 * Labels: _IF_n_1 ends if block n, _IF_n_k starts its k-th branch (k >= 2);
 * _LOOP_m, _LOOPCOND_m and _LOOPEND_m are the top, the condition and the end
 * of loop m; <scope>_catch_t and <scope>_endtry_t belong to try block t. If
 * numbers count through the whole module, loop and try numbers through one
 * scope.
 */
#include "codegen.h"

namespace xucodegen {

namespace {

// Translates nested block statements into flat C labels and gotos, with the open blocks kept on
// stacks in the current Scope. An opening statement pushes an entry, and the closing one checks
// its kind, writes the labels still owed and pops it. if, elseif, do while and until let
// emitCondition write the test and then add a jump taken when compareResult is FALSE. emitCatch
// joins the normal and the failing path of a try block and stores the error text in a variable.
// emitWhileOutput stands apart: it writes a real C do loop and uses no stack.
void falseTest(CodegenState &st, Out &o)
{
    st.need(needCompareResult);
    // The text stops after goto; the caller has to add the label and the semicolon.
    o << u"if ( compareResult.boolValue==FALSE ) goto ";
}

// With colon the label is defined, without it the name serves as a jump target: label 3, branch 2
// gives _IF_3_2.
void ifLabel(Out &o, int32_t label, int32_t branch, bool colon)
{
    format(o, u"_IF_%d_%d", {label, branch});
    if (colon)
        o << u":\n";
}

} // namespace

XUStatus emitIf(CodegenState &st, V16 text)
{
    ParseRecord p(st, StmtIf);
    // Parsing comes before the push, so a statement that does not parse leaves the stack as it
    // was.
    XUStatus status = p.parse(text);
    if (status != XU_OK)
        return status;
    Scope &s = st.scope();
    // The depth is raised before use, so entry 0 stays unused and depth 0 means that no if is
    // open; at most kStackSize-1 can nest.
    if (++s.ifDepth >= kStackSize)
        return SCRIPT_IF_TOO_DEEP;
    const int32_t label = ++st.ifCounter;
    s.ifLabels[s.ifDepth] = label;
    // Holds the branch label that the last false test jumps to and that is not defined yet. It
    // starts at 2 because 1 is the end of the block.
    s.ifBranches[s.ifDepth] = 2;
    s.ifTexts[s.ifDepth] = U16(text.substr(0, 255));

    Out o(s.text);
    emitStatementHeader(st, o, StmtIf, u"if ", text);
    if ((status = emitCondition(st, o, p.condition())) != XU_OK)
        return status;
    falseTest(st, o);
    ifLabel(o, label, 2, false);
    o << u";\n";
    return o.status;
}

XUStatus emitElseIf(CodegenState &st, V16 text)
{
    Scope &s = st.scope();
    if (s.ifDepth == 0)
        return SCRIPT_ELSE_WITHOUT_IF;
    // A negative value means that else has been seen, after which no further branch may follow.
    const int32_t branch = s.ifBranches[s.ifDepth];
    if (branch < 0)
        return SCRIPT_ELSEIF_AFTER_ELSE;
    ParseRecord p(st, StmtIf);
    XUStatus status = p.parse(text);
    if (status != XU_OK)
        return status;
    const int32_t label = s.ifLabels[s.ifDepth];
    Out o(s.text);
    // The goto ends the branch before this one. For block 5 the first elseif writes goto _IF_5_1,
    // defines _IF_5_2, tests, and jumps to _IF_5_3 when false; 3 is then stored as the label owed.
    o << u"/* elseif */\n" << u"goto ";
    ifLabel(o, label, 1, false);
    o << u";\n";
    ifLabel(o, label, branch, true);
    emitStatementHeader(st, o, StmtElseif, u"elseif ", text);
    if ((status = emitCondition(st, o, p.condition())) != XU_OK)
        return status;
    falseTest(st, o);
    ifLabel(o, label, branch + 1, false);
    o << u";\n";
    s.ifBranches[s.ifDepth] = branch + 1;
    return o.status;
}

XUStatus emitElse(CodegenState &st)
{
    Scope &s = st.scope();
    if (s.ifDepth == 0)
        return SCRIPT_ELSE_WITHOUT_IF;
    const int32_t branch = s.ifBranches[s.ifDepth];
    if (branch < 0)
        return SCRIPT_ELSE_REPEATED;
    const int32_t label = s.ifLabels[s.ifDepth];
    Out o(s.text);
    o << u"/* else */\n" << u"goto ";
    ifLabel(o, label, 1, false);
    o << u";\n";
    ifLabel(o, label, branch, true);
    // The sign marks the else while keeping the number. Branches start at 2, so the negated value
    // is never 0, and emitEndif can tell that this label is already defined.
    s.ifBranches[s.ifDepth] = -branch;
    return o.status;
}

XUStatus emitEndif(CodegenState &st)
{
    Scope &s = st.scope();
    if (s.ifDepth == 0)
        return SCRIPT_ENDIF_WITHOUT_IF;
    const int32_t branch = s.ifBranches[s.ifDepth];
    const int32_t label = s.ifLabels[s.ifDepth];
    Out o(s.text);
    o << u"/* endif */\n";
    // Without an else the last false test still points at an undefined label, so a plain if gets
    // both _IF_n_2 and _IF_n_1 here.
    if (branch >= 0)
        ifLabel(o, label, branch, true);
    ifLabel(o, label, 1, true);
    --s.ifDepth;
    return o.status;
}

/* ----------------------------------------------------------------- loops */

XUStatus emitDoWhile(CodegenState &st, V16 text)
{
    XUStatus status = pushLoop(st, StmtDoWhile);
    if (status != XU_OK)
        return status;
    Out o(st.text());
    emitStatementHeader(st, o, StmtDoWhile, u"do while ", text);
    // The top and the condition coincide in this loop, as the test comes before the body; emitDone
    // jumps back to the condition label.
    emitLoopLabel(st, o, 0, true);
    o << u"\n";
    emitLoopLabel(st, o, 1, true);
    o << u"\n";
    ParseRecord p(st, StmtIf);
    if ((status = p.parse(text)) != XU_OK)
        return status;
    if ((status = emitCondition(st, o, p.condition())) != XU_OK)
        return status;
    falseTest(st, o);
    emitLoopLabel(st, o, 2, false);
    o << u";\n";
    return o.status;
}

XUStatus emitDone(CodegenState &st)
{
    Scope &s = st.scope();
    // No open loop and an open loop of another kind give different errors.
    if (s.loopDepth == 0)
        return SCRIPT_PARSE_BADTAG;
    if (s.loopKinds[s.loopDepth] != StmtDoWhile)
        return SCRIPT_DO_MISMATCH;
    Out o(s.text);
    o << u"/* done */\n" << u"goto ";
    emitLoopLabel(st, o, 1, false);
    o << u";\n";
    // The end label is the target of the false test in emitDoWhile. It is written before the pop
    // because emitLoopLabel is given no loop number and has to find the loop through the state.
    emitLoopLabel(st, o, 2, true);
    o << u"\n";
    --s.loopDepth;
    return o.status;
}

XUStatus emitUntil(CodegenState &st, V16 text)
{
    Scope &s = st.scope();
    if (s.loopDepth == 0 || s.loopKinds[s.loopDepth] != StmtDo)
        return SCRIPT_UNTIL_WITHOUT_DO;
    Out o(s.text);
    emitStatementHeader(st, o, StmtUntil, u"until ", text);
    // The condition label stands after the body here, so the body runs once before the first test.
    emitLoopLabel(st, o, 1, true);
    o << u"\n";
    ParseRecord p(st, StmtIf);
    XUStatus status = p.parse(text);
    if (status != XU_OK)
        return status;
    if ((status = emitCondition(st, o, p.condition())) != XU_OK)
        return status;
    // A FALSE condition jumps back to the top; a TRUE one falls through to the end label.
    falseTest(st, o);
    emitLoopLabel(st, o, 0, false);
    o << u";\n";
    emitLoopLabel(st, o, 2, true);
    o << u"\n";
    --s.loopDepth;
    return o.status;
}

/* ----------------------------------------------------------------- catch */

XUStatus emitCatch(CodegenState &st, V16 text)
{
    Scope &s = st.scope();
    if (s.tryDepth == 0)
        return SCRIPT_MALFORMED_CATCH;
    s.tryCatchSeen[s.tryDepth] = true;
    Out o(s.text);
    emitStatementHeader(st, o, StmtCatch, u"catch ", text);
    // The try body that ends normally jumps over the handler; the catch label behind the goto is
    // reached by failures only.
    o << u"goto ";
    emitTryLabel(st, o, 2, false);
    o << u";\n";
    emitTryLabel(st, o, 1, true);
    o << u"\n";

    VariableNode *node = nullptr;
    if (text.substr(0, 5) == u"this.") {
        V16 name = text.substr(5);
        // this. needs an instance, so it is refused outside a class and in static functions.
        if (st.currentClass == nullptr || st.inStaticFunction() ||
            (node = st.currentClass->members.find(name)) == nullptr)
            return SCRIPT_UNKNOWNVARIABLE;
    } else {
        Found found;
        XUStatus status = findCompileVariable(st, text, found);
        if (status != XU_OK)
            return status;
        node = found.parameter != nullptr ? found.parameter : found.node;
        // A context variable is known by name only, so setException stores the error at run time
        // and none of the storage code below applies.
        if (node == nullptr && found.contextVariable != nullptr) {
            o << u"result=setException( context,";
            writeTextLiteral(o, text);
            o << u");\n";
            emitErrorExit(st, o, nullptr);
            o << u"if ( context->errorTag!=NULL ) {\n    xuStringDestroy( context->errorTag );\n"
              << u"    context->errorTag=NULL;\n}\n";
            return o.status;
        }
        // A name not found anywhere becomes a new String local, provided it can serve as a C
        // identifier.
        if (node == nullptr) {
            if (!isCIdentifier(text))
                return SCRIPT_PARSE_BADTAG;
            node = s.locals.add(text, 'l', u"xuscript.lang.String");
        }
    }
    if (node->type != 'l')
        return SCRIPT_TYPE_MISMATCH;

    U16 ref;
    formatVariableRef(st, *node, false, ref);
    // An instance field is itself the object pointer, while the other kinds are cells whose
    // objectValue holds it.
    const bool field = node->isMember && !node->isStatic;
    // The old value is let go before the new one is stored, or its reference would be lost; each
    // kind of storage has its own way.
    if (node->isParameter)
        format(o, u"xuscResetParameter( context,%d );\n", {node->index});
    else if (node->isGlobal)
        format(o, u"xuscResetGlobal( context,%s );\n", {variableCName(*node)});
    else if (field)
        format(o, u"if ( %s!=NULL ) {\n    releaseCObject( context,%s );\n    %s=NULL;\n}\n",
               {ref, ref, ref});
    else if (node->isMember)
        format(o,
               u"if ( %s.objectValue!=NULL ) {\n    releaseCObject( context,%s.objectValue );\n    %s.objectValue=NULL;\n}\n",
               {ref, ref, ref});
    else
        format(o, u"xuscResetVariable( context,%s );\n", {variableCName(*node)});
    // The string is made from errorTag, so the tag may be destroyed only after this step.
    format(o,
           field ? u"%s=(XUScriptObject *) createString( context,context->errorTag,&result );"
                 : u"%s.objectValue=(XUScriptObject *) createString( context,context->errorTag,&result );",
           {ref});
    emitErrorExit(st, o, nullptr);
    /* The failure is handled: a later one names itself (and its function). */
    o << u"if ( context->errorTag!=NULL ) {\n    xuStringDestroy( context->errorTag );\n"
      << u"    context->errorTag=NULL;\n}\n";
    // Parameters and locals carry a release flag, which must be set now that they own the new
    // string; members and globals have none.
    if (node->isParameter)
        format(o, u"xuscSetParmRelease( %d,TRUE );\n", {node->index});
    else if (!node->isMember && !node->isGlobal)
        format(o, u"xuscSetVarRelease( %s,TRUE );\n", {variableCName(*node)});
    return o.status;
}

/* ---------------------------------------------------------- output loop */

XUStatus emitWhileOutput(CodegenState &st, V16 text)
{
    st.need(needOperand1);
    Out o(st.text());
    emitStatementHeader(st, o, StmtWhile, u"while ", text);
    ParseRecord record(st, StmtWhile);
    XUStatus status = record.parse(text);
    if (status != XU_OK)
        return status;
    const RepeatPayload &repeat = record.repeat();
    // Lets go of an object left in operand1 before the loop takes the cell over; it is cleared at
    // the start of each pass, so a call that stores nothing ends the loop.
    o << u"if ( operand1.objectValue!=NULL )\n" << u"    releaseCObject( context,operand1.objectValue );\n"
      << u"do {\n" << u"operand1.objectValue=NULL;\n";
    if ((status = emitStringCall(st, trim(view(repeat.target)), repeat.arguments,
                                 repeat.argumentCount)) != XU_OK)
        return status;
    // The string is released before the error exit, so a failing output function does not leak it.
    // Without an output function the strings are dropped and the loop still runs to its end.
    o << u"if ( context->outputVector!=NULL && operand1.objectValue!=NULL )\n"
      << u"    result=(*(context->outputVector))( context,STGTEXT(xuStringOfString(operand1.objectValue)),STGLEN(xuStringOfString(operand1.objectValue)),context->outputInfo );\n"
      << u"if ( operand1.objectValue!=NULL )\n" << u"    releaseCObject( context,operand1.objectValue );\n";
    emitErrorExit(st, o, nullptr);
    // The pointer only serves as a flag here: the object is already released, and non-NULL means
    // that the call returned one and another pass follows.
    o << u"} while ( operand1.objectValue!=NULL );\n" << u"operand1.objectValue=NULL;\n";
    return o.status;
}

} // namespace xucodegen

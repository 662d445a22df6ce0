/*
 * statements.cc - statement records of the template reader: the keyword and
 * comparison tables, classification of a statement text, making and
 * freeing records (function definitions included), and binding a list to a
 * run.
 *
 * The keyword table is part of the language: its order decides ties (the
 * longer "do while " before "do ", "static function " before "static ") and
 * each length is the number of units compared, the trailing blank included,
 * except for "done ", which compares 4.
 */
#include "reader.h"
#include "context_state.h"
#include "engine.h"
#include "prepared.h"

#include <initializer_list>

namespace {

/* A record and the interpreter's pointer after it. */
static_assert(offsetof(StatementBlock, statement) == 0, "the record starts the block");


XUStringHandle stringsOf(XUScriptContext *context) { return context->xustring; }

// Accepts NULL so that the release code can run over records and definitions that were only partly
// filled. The string is freed through the release hook in its own header, so no context or pool is
// needed here.
void destroyString(XUString *string)
{
    if (string != nullptr && string->hdr.release != nullptr)
        string->hdr.release(string);
}

/* An empty owned string. It takes room for its text when the parse
 * routine gives it one, of that text's size: a list keeps its records for
 * as long as it runs, and most of their strings stay short or empty. */
XUString *newString(XUScriptContext *context)
{
    return stringsOf(context)->stringCreate(stringsOf(context), context->pool, nullptr, 0, TRUE);
}

/* Makes each listed string of a record; on failure destroys those made and
 * answers false. */
bool makeStrings(XUScriptContext *context, std::initializer_list<XUString **> cells)
{
    // The cells are filled in list order, so everything before the failing cell is made and
    // everything after it is untouched. If the third of five strings fails, the first two are
    // destroyed and set to NULL, and the third already holds the NULL that newString returned.
    for (XUString **cell : cells) {
        *cell = newString(context);
        if (*cell == nullptr) {
            for (XUString **made : cells) {
                // Compares the addresses of the cells, not the strings in them. The loop stops at
                // the cell that failed, because nothing from there on owns a string.
                if (made == cell)
                    break;
                destroyString(*made);
                *made = nullptr;
            }
            return false;
        }
    }
    return true;
}

/* The type name a typed declaration starts out with (NULL: none). */
const XUChar *presetClassName(StatementKind kind, XUStrSize *length)
{
    // The lengths count the units of the name alone, without the trailing blank that the keyword
    // rows include: "int" is 3 here and 4 in the table. Each length has to stay in step with its
    // literal, since the caller copies exactly that many units.
    switch (kind) {
    case StmtInt:
        *length = 3;
        return u"int";
    case StmtUint:
        *length = 4;
        return u"uint";
    case StmtDouble:
        *length = 6;
        return u"double";
    case StmtBoolean:
        *length = 7;
        return u"boolean";
    case StmtChar:
        *length = 4;
        return u"char";
    // StmtString ends up here as well. Its class name is not a fixed word but comes from the
    // context's engine settings, which prepare copies when it gets NULL.
    default:
        *length = 0;
        return nullptr;
    }
}

/* Fills the record of a kind; false when a string could not be made. */
bool prepare(XUScriptContext *context, ScriptStatement *s)
{
    // Relies on the zero-filled block from engineNewStatement: a field that no case sets stays
    // NULL or 0. A case that returns false must leave no string alive, because the caller then
    // frees only the block and does not go through engineFreeStatement.
    switch (s->kind) {
    case StmtPackage:
    case StmtCatch:
    case StmtReturn:
        s->parse = s->kind == StmtPackage ? engineParsePackageName
                   : s->kind == StmtCatch ? engineParseCatchName
                                          : engineParseReturnValue;
        if (!makeStrings(context, {&s->payload.text}))
            return false;
        // For these three kinds the parse target is the string object itself, so it can be set
        // only after the string exists. The other kinds that have a target use the address of a
        // payload inside the record, which ties the record to its place in memory: a byte copy
        // would still parse into the old one.
        s->parseTarget = s->payload.text;
        return true;

    case StmtDeclare:
        s->parse = engineParseDeclare;
        s->parseTarget = &s->payload.declaration;
        // Starts at -1, which differs from the 0 that engineParseArguments gives for a list
        // without arguments. The array pointer beside it is still NULL from the zero-filled block.
        s->payload.declaration.argumentCount = -1;
        return makeStrings(context, {&s->payload.declaration.name,
                                     &s->payload.declaration.className,
                                     &s->payload.declaration.value});

    case StmtString:
    case StmtInt:
    case StmtUint:
    case StmtDouble:
    case StmtBoolean:
    case StmtChar: {
        DeclarationPayload *d = &s->payload.declaration;
        s->parse = engineParseAssignment;
        s->parseTarget = d;
        d->argumentCount = -1;
        // These kinds need the strings before the switch case is done, because the class name is
        // filled in right below from the statement's kind.
        if (!makeStrings(context, {&d->name, &d->className, &d->value}))
            return false;
        XUStrSize length = 0;
        const XUChar *preset = presetClassName(s->kind, &length);
        XUStatus status;
        if (preset != nullptr) {
            status = d->className->extHandle->stringCopyText(d->className, preset, length,
                                                             NLScei_XUChar);
        } else {
            // Only StmtString reaches this branch, since the other five kinds have a preset name.
            // The text is copied, so the record owns its class name and can free it like any other
            // string.
            status = d->className->extHandle->stringCopy(
                d->className, &context->scriptEngine.stringClassName);
        }
        // The three strings exist by now, so makeStrings no longer cleans up after a failure. They
        // are destroyed here because engineNewStatement releases just the block when this function
        // answers false.
        if (status != XU_OK) {
            destroyString(d->name);
            destroyString(d->className);
            destroyString(d->value);
            return false;
        }
        return true;
    }

    case StmtNew:
        s->parse = engineParseNew;
        s->parseTarget = &s->payload.construction;
        s->payload.construction.argumentCount = -1;
        return makeStrings(context,
                           {&s->payload.construction.name, &s->payload.construction.className});

    // A text that matches no keyword row is StmtNone and is set up exactly like an explicit "call
    // ", with the same payload and parse routine. engineFreeStatement groups the two kinds in the
    // same way.
    case StmtCall:
    case StmtNone:
        s->parse = engineParseCall;
        s->parseTarget = &s->payload.call;
        s->payload.call.argumentCount = -1;
        return makeStrings(context, {&s->payload.call.resultName, &s->payload.call.target});

    case StmtOutput:
    case StmtAbort:
        s->parse = engineParseOperand;
        s->parseTarget = &s->payload.operand;
        s->payload.operand.argumentCount = -1;
        return makeStrings(context, {&s->payload.operand.operand});

    case StmtWhile:
        s->parse = engineParseRepeat;
        s->parseTarget = &s->payload.repeat;
        s->payload.repeat.argumentCount = -1;
        return makeStrings(context, {&s->payload.repeat.target});

    case StmtSet:
        s->parse = engineParseSet;
        s->parseTarget = &s->payload.set;
        return makeStrings(context, {&s->payload.set.target, &s->payload.set.expression});

    case StmtIf:
    case StmtUntil:
    case StmtDoWhile:
    case StmtElseif: {
        ConditionPayload *c = &s->payload.condition;
        s->parse = engineParseCondition;
        s->parseTarget = c;
        c->argumentCount = -1;
        // Gives the comparison a definite code before any operator has been parsed, so the field
        // does not depend on which code the zero fill would stand for.
        c->compareCode = Equal;
        return makeStrings(context,
                           {&c->left, &c->operatorText, &c->right, &c->leftCast, &c->rightCast});
    }

    // No strings, parse routine or target are set for these two. For a function the definition
    // pointer stays NULL until one is attached, and engineReleaseFunction ignores NULL, so a
    // record without a definition can still be freed.
    case StmtFunction:
    case StmtComment:
        return true;

    // These records carry no payload, so nothing beyond the routine is set and the parse target
    // stays NULL.
    default: /* the keyword-only kinds */
        s->parse = engineParseNoArguments;
        return true;
    }
}

// Depends on the numeric order of StatementKind. A new kind has to be placed with these range
// tests in mind, or it gains or loses its record without any error at compile time.
bool hasRecord(StatementKind kind)
{
    if (kind < StmtPackage || kind > StmtNone)
        return false;
    if (kind == StmtImport || kind == StmtEndfunction || kind == StmtPrototype)
        return false;
    // Everything from StmtDefinePackage up is refused except StmtNone, which lies above that range
    // but needs a record because it is parsed as a call.
    return kind < StmtDefinePackage || kind == StmtNone;
}

} // namespace

/* ----------------------------------------------------------------- tables */

extern "C" const ScriptKeyword scriptKeywordTable[XUSC_KEYWORD_ROWS] = {
    {StmtOutput, u"= ", 2},
    {StmtPackage, u"package ", 8},
    {StmtComment, u"comment ", 8},
    {StmtDeclare, u"declare ", 8},
    {StmtNew, u"new ", 4},
    {StmtString, u"string ", 7},
    {StmtCall, u"call ", 5},
    {StmtWhile, u"while ", 6},
    {StmtSet, u"set ", 4},
    {StmtIf, u"if ", 3},
    {StmtElse, u"else ", 5},
    {StmtEndif, u"endif ", 6},
    {StmtDoWhile, u"do while ", 9},
    {StmtDone, u"done ", 4},
    {StmtDo, u"do ", 3},
    {StmtUntil, u"until ", 6},
    {StmtExit, u"exit ", 5},
    {StmtAbort, u"abort ", 6},
    {StmtTry, u"try ", 4},
    {StmtCatch, u"catch ", 6},
    {StmtEndtry, u"endtry ", 7},
    {StmtBreak, u"break ", 6},
    {StmtElseif, u"elseif ", 7},
    {StmtFunction, u"function ", 9},
    {StmtEndfunction, u"endfunction ", 12},
    {StmtReturn, u"return ", 7},
    {StmtImport, u"import ", 7},
    {StmtContinue, u"continue ", 9},
    {StmtPrototype, u"prototype ", 10},
    {StmtGlobal, u"global ", 7},
    {StmtInt, u"int ", 4},
    {StmtUint, u"uint ", 5},
    {StmtUint, u"unsigned ", 9},
    {StmtDouble, u"double ", 7},
    {StmtBoolean, u"boolean ", 8},
    {StmtChar, u"char ", 5},
    {StmtDefinePackage, u"define package ", 15},
    {StmtEndpackage, u"endpackage ", 11},
    {StmtClass, u"class ", 6},
    {StmtEndclass, u"endclass ", 9},
    {StmtImplement, u"implement ", 10},
    {StmtEndimplement, u"endimplement ", 13},
    {StmtStaticFunction, u"static function ", 16},
    {StmtStaticPrototype, u"static prototype ", 17},
    {StmtStatic, u"static ", 7},
    {StmtNone, u"", 0},
};

// The row with the NULL text ends the search. Its Equal code is never handed out, because
// engineFindCompareOperator answers NULL when it gets that far.
extern "C" const ScriptCompareEntry scriptCompareTable[] = {
    {LessThan, u"<", 1},
    {LessOrEqual, u"<=", 2},
    {Equal, u"==", 2},
    {GreaterThan, u">", 1},
    {GreaterOrEqual, u">=", 2},
    {NotEqual, u"!=", 2},
    {Equal, nullptr, 0},
};

/* ---------------------------------------------------------- classification */

extern "C" const ScriptKeyword *engineFindStatementKind(const XUChar *text, XUStrSize length)
{
    // The first matching row wins, so a longer keyword must come before a shorter one that begins
    // it. The StmtNone row stops the loop and is also the answer for no match, so it has to stay
    // last: a row after it would never be reached.
    const ScriptKeyword *row = scriptKeywordTable;
    for (; row->kind != StmtNone; ++row) {
        // Each keyword row in the table gives a positive length, which is used as it stands even
        // where it is shorter than the keyword's text. Measuring the text serves only a row that
        // gives no length.
        const XUStrSize compared = row->length > 0
                                       ? static_cast<XUStrSize>(row->length)
                                       : static_cast<XUStrSize>(gvStrTLen(row->keyword));
        const size_t units = static_cast<size_t>(compared);
        // The length test comes first so that the comparison never reads past the end of a short
        // text. For "if x" (4 units) the row "if " compares 3 units and matches, while "iffy"
        // fails on its third unit. A bare "endif" has 5 units, one less than its row's 6, and is
        // caught by the second test.
        if (length >= compared && gvStrTEq(text, units, row->keyword, units))
            return row;
        /* The keyword alone, without its blank. */
        if (length == compared - 1 &&
            gvStrTEq(text, static_cast<size_t>(length), row->keyword, static_cast<size_t>(length)))
            return row;
    }
    return row;
}

extern "C" const ScriptCompareEntry *engineFindCompareOperator(const XUChar *text,
                                                               XUStrSize length)
{
    // Both length and text must agree, so the order of the rows does not matter here: "<=" has
    // length 2 and passes over the "<" row of length 1 instead of matching its first unit.
    for (const ScriptCompareEntry *row = scriptCompareTable; row->text != nullptr; ++row) {
        const XUStrSize own = row->length >= 0 ? static_cast<XUStrSize>(row->length)
                                               : static_cast<XUStrSize>(gvStrTLen(row->text));
        if (own == length &&
            gvStrTEq(text, static_cast<size_t>(length), row->text, static_cast<size_t>(own)))
            return row;
    }
    return nullptr;
}

/* ---------------------------------------------------------------- records */

extern "C" XUStatus engineNewStatement(XUScriptContext *context, StatementKind kind,
                                       ScriptStatement **statement)
{
    // The result cell is checked and cleared before anything else can fail, so a caller that
    // passed a valid cell finds NULL in it after every error.
    if (statement == nullptr)
        return XU_ARGERROR;
    *statement = nullptr;
    if (context == nullptr)
        return XU_ARGERROR;
    if (!hasRecord(kind))
        return SCRIPT_PARSE_UNKNOWNTAG;
    // The zero fill is needed, not just tidy: it gives the prepared pointer its NULL start and
    // leaves argument arrays, set terms and function definitions NULL for the freeing code.
    auto *block =
        static_cast<StatementBlock *>(xumAlloc(context->pool, sizeof(StatementBlock), XU_MEM_ZERO));
    if (block == nullptr)
        return XU_NOMEM;
    ScriptStatement *s = &block->statement;
    // No record ever carries StmtGlobal, which is why neither prepare nor engineFreeStatement has
    // a case for it. The kind has to be settled before prepare runs, since prepare switches on it.
    s->kind = kind == StmtGlobal ? StmtDeclare : kind;
    s->next = nullptr;
    if (!prepare(context, s)) {
        // Releasing the record's address frees the whole block, because the record lies at offset
        // 0 of StatementBlock, as asserted at the top. prepare has already destroyed any strings
        // it made.
        xumRelease(context->pool, s);
        return XU_NOMEM;
    }
    *statement = s;
    return XU_OK;
}

extern "C" void **engineStatementTail(ScriptStatement *statement)
{
    // The cast is valid only for a record that starts a StatementBlock. For a ScriptStatement made
    // in any other way, the address would lie outside the object.
    return &reinterpret_cast<StatementBlock *>(statement)->prepared;
}

extern "C" void engineFreeStrings(XUPoolh pool, XUString *strings, int32_t count)
{
    if (pool == nullptr || strings == nullptr || count <= 0)
        return;
    // The strings are elements of the array and not separate blocks, so each one is destroyed in
    // place while the array still exists, and the array is released once afterwards.
    for (int32_t i = 0; i < count; ++i)
        destroyString(&strings[i]);
    xumRelease(pool, strings);
}

extern "C" void engineReleaseFunction(XUScriptContext *context, FunctionDefinition *definition)
{
    if (context == nullptr || definition == nullptr)
        return;
    // The parameter strings are reached through the array, so they go before it. parameterCount
    // must not exceed the entries that are filled or still zero, because every name and class name
    // up to it is passed to destroyString.
    if (definition->parameters != nullptr) {
        for (int32_t i = 0; i < definition->parameterCount; ++i) {
            destroyString(definition->parameters[i].name);
            destroyString(definition->parameters[i].className);
        }
        xumRelease(context->pool, definition->parameters);
    }
    destroyString(definition->name);
    destroyString(definition->nameCopy);
    destroyString(definition->returnClass);
    destroyString(definition->signature);
    // This recurses: a function statement inside the body leads back here through
    // engineFreeStatement, so the depth follows the nesting of definitions. The definition itself
    // is released last because its fields are read until then.
    engineFreeStatements(context, definition->body);
    xumRelease(context->pool, definition);
}

extern "C" XUStatus engineFreeStatement(XUScriptContext *context, ScriptStatement *s)
{
    if (context == nullptr || s == nullptr)
        return XU_OK;
    // The kind decides which payload member is freed, so it must still be the one that prepare set
    // up. The case groups mirror those in prepare, and a kind that gains owned data there needs
    // its release here too.
    switch (s->kind) {
    case StmtPackage:
    case StmtCatch:
    case StmtReturn:
        destroyString(s->payload.text);
        break;
    case StmtDeclare:
    case StmtString:
    case StmtInt:
    case StmtUint:
    case StmtDouble:
    case StmtBoolean:
    case StmtChar: {
        DeclarationPayload *d = &s->payload.declaration;
        destroyString(d->name);
        destroyString(d->className);
        destroyString(d->value);
        freeStringArray(d->arguments, d->argumentCount);
        break;
    }
    case StmtNew:
        destroyString(s->payload.construction.name);
        destroyString(s->payload.construction.className);
        freeStringArray(s->payload.construction.arguments, s->payload.construction.argumentCount);
        break;
    case StmtCall:
    case StmtNone:
        destroyString(s->payload.call.resultName);
        destroyString(s->payload.call.target);
        freeStringArray(s->payload.call.arguments, s->payload.call.argumentCount);
        break;
    case StmtOutput:
    case StmtAbort:
        destroyString(s->payload.operand.operand);
        freeStringArray(s->payload.operand.arguments, s->payload.operand.argumentCount);
        break;
    case StmtWhile:
        destroyString(s->payload.repeat.target);
        freeStringArray(s->payload.repeat.arguments, s->payload.repeat.argumentCount);
        break;
    case StmtSet: {
        SetPayload *set = &s->payload.set;
        destroyString(set->target);
        destroyString(set->expression);
        // The term array is released whenever it exists, even with a termCount of 0. Each term is
        // an element of the array, so only its contents are destroyed before the array goes.
        if (set->terms != nullptr) {
            for (int32_t i = 0; i < set->termCount; ++i)
                destroyString(&set->terms[i]);
            xumRelease(context->pool, set->terms);
        }
        break;
    }
    case StmtIf:
    case StmtUntil:
    case StmtDoWhile:
    case StmtElseif: {
        ConditionPayload *c = &s->payload.condition;
        destroyString(c->left);
        destroyString(c->operatorText);
        destroyString(c->right);
        destroyString(c->leftCast);
        destroyString(c->rightCast);
        freeStringArray(c->arguments, c->argumentCount);
        break;
    }
    case StmtFunction:
        engineReleaseFunction(context, s->payload.definition);
        break;
    default:
        break;
    }
    // Has to run before the release below, because the pointer to the prepared form lies in the
    // same block as the record.
    xuscFreePrepared(s);
    return xumRelease(context->pool, s);
}

extern "C" void engineFreeStatements(XUScriptContext *context, ScriptStatement *first)
{
    while (first != nullptr) {
        // The link is read before the statement is freed, since it is part of the memory that goes
        // away.
        ScriptStatement *next = first->next;
        engineFreeStatement(context, first);
        first = next;
    }
}

/* -------------------------------------------------------------------- run */

extern "C" XUStatus engineBeginRun(XUScriptContext *context, ScriptStatement *list)
{
    if (context == nullptr)
        return XU_ARGERROR;
    // The list is stored without a check, so NULL, the result for a source without statements, is
    // accepted as well.
    context->currentStatement = list;
    context->runFinished = FALSE;
    context->repeatPending = FALSE;
    // Block level 0 is the template's outermost level. Its flag is set by hand because no
    // statement opens that level.
    context->activeFlags[0] = TRUE;
    context->blockLevel = 0;
    // Both tops are indexes, and -1 means that no loop or try block is open; 0 would already name
    // a first entry.
    context->loopTop = -1;
    context->tryTop = -1;
    context->functionFrames = nullptr;
    xuscDropSpareParameters(context);
    context->outputVector = nullptr;
    context->outputInfo = nullptr;
    // Remembers the head of the package list as it stands at the start of the run, so that
    // packages added later can be told from those that were there before.
    context->packageMark = context->packages;
    return XU_OK;
}

/*
 * action_stmt.cc - compiling actions: the action statement (the action
 * name, its options and its parameters), param and submit, which add to
 * an open action, and loadactionset.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

namespace {

// False for a NULL token and for a quoted string with the same letters, since only TK_NAME counts.
// Lengths must agree before the names are compared, so "r" does not match "result".
bool wordIs(const TevlToken *t, const char *word)
{
    const size_t n = strlen(word);
    return t != NULL && t->kind == TK_NAME && t->text != NULL && t->textLength == n &&
           tevl_name_equal(t->text, word, n);
}

// Common exit for compile errors: marks the token, which may be NULL when the statement ran out,
// posts the error and frees the token list. It hands `status` back so that callers can return it
// in one expression.
XUStatus fails(TevlContext *ctx, const TevlToken *t, XUStatus status)
{
    tevl_error_mark_compile(ctx, t, -1);
    tevl_post(ctx, XU_SEV_ERROR, status);
    tevl_token_list_free(ctx, NULL);
    return status;
}

/* "]]" (one token, or two "]") at the head of the list: dropped. */
bool closesExpression(TevlContext *ctx, TevlList *list)
{
    // A lone "]" is left in the list and gives false; both halves must be there before either is
    // dropped.
    TevlToken *t = list->head;
    if (t != NULL && t->kind == TK_RBB) {
        tevl_token_drop(ctx, list);
        return true;
    }
    if (t != NULL && t->kind == TK_RBRACKET && t->next != NULL && t->next->kind == TK_RBRACKET) {
        tevl_token_drop(ctx, list);
        tevl_token_drop(ctx, list);
        return true;
    }
    return false;
}

/* After a parse that stopped at "]]": the parser took its first "]". */
bool parseClosed(TevlContext *ctx, TevlList *list)
{
    // stopCode describes the latest parse, so this has to be called straight after one. When the
    // flag is absent the list is left untouched.
    if (!(ctx->currentStream->stopCode & TP_RBB))
        return false;
    if (list->head != NULL && list->head->kind == TK_RBRACKET)
        tevl_token_drop(ctx, list);
    return true;
}

// Tells whether the options are over after a parsed value: the parser reported a "/", a "/" is
// still at the head and is dropped here, or no tokens remain.
bool slashOrEnd(TevlContext *ctx, TevlList *list)
{
    if (ctx->currentStream->stopCode & TP_SLASH)
        return true;
    if (list->head != NULL && list->head->kind == TK_SLASH) {
        tevl_token_drop(ctx, list);
        return true;
    }
    return list->head == NULL;
}

/* Options up to the first other token; true when the options ended at "/"
 * or the statement's end. */
XUStatus readOptions(TevlContext *ctx, TevlList *list, TevlActionStmt *a, bool *closed)
{
    // The result is only a status. `closed` is set when "]]" was met; the other ends, namely "/",
    // the end of the list or a token that is no option, return XU_OK with `closed` unchanged.
    while (TevlToken *t = list->head) {
        if (t->kind == TK_SLASH) {
            tevl_token_drop(ctx, list);
            return XU_OK;
        }
        if (closesExpression(ctx, list)) {
            *closed = true;
            return XU_OK;
        }
        // These two are plain switches without a value, so they are taken before the test for "="
        // below.
        if (wordIs(t, "submit") || wordIs(t, "verbose")) {
            (wordIs(t, "submit") ? a->submit : a->verbose) = 1;
            tevl_token_drop(ctx, list);
            continue;
        }
        // At most one of `expr` and `path` is set, and that picks the parser used below. The flags
        // differ between options only in bit 0x2: 0x80023 by default, 0x80021 for datacb, path,
        // status and metadata.
        TevlExpr **expr = NULL;
        TevlPathStep **path = NULL;
        uint32_t flags = 0x80023;
        if (wordIs(t, "session"))
            expr = &a->sessionExpr;
        else if (wordIs(t, "tag"))
            expr = &a->tagExpr;
        else if (wordIs(t, "async"))
            expr = &a->asyncExpr;
        else if (wordIs(t, "datacb"))
            expr = &a->datacb, flags = 0x80021;
        else if (wordIs(t, "path") && a->upload)
            expr = &a->pathExpr, flags = 0x80021;
        else if (wordIs(t, "result") || wordIs(t, "r"))
            path = &a->resultPath;
        else if (wordIs(t, "job"))
            path = &a->jobPath;
        else if (wordIs(t, "status"))
            path = &a->statusPath, flags = 0x80021;
        else if (wordIs(t, "metadata"))
            path = &a->metadataPath, flags = 0x80021;
        else
            return XU_OK;
        // An option word counts as an option only with "=" after it. In "session x" the word stays
        // in the list for readParams to take as a parameter; "session" as the very last token is
        // an error.
        if (t->next == NULL || t->next->kind != TK_EQ) {
            /* a word that is no option: the parameters begin here */
            if (t->next != NULL && t->next->kind != TK_EQ)
                return XU_OK;
            return fails(ctx, t, TEVL_E_NO_EQUALS);
        }
        tevl_token_drop(ctx, list);
        tevl_token_drop(ctx, list);
        // Cleared so that parseClosed and slashOrEnd below see only what this parse reports.
        ctx->currentStream->stopCode = 0;
        // A failed parse must not come back as XU_OK, so TEVL_E_EXPR stands in when lastStatus
        // holds no error. An option given twice keeps the later value.
        if (expr != NULL && (*expr = tevl_parse_expression(list, ctx, flags)) == NULL)
            return ctx->lastStatus != XU_OK ? ctx->lastStatus : TEVL_E_EXPR;
        if (path != NULL && (*path = tevl_parse_statement_expr(list, ctx, flags)) == NULL)
            return ctx->lastStatus != XU_OK ? ctx->lastStatus : TEVL_E_EXPR;
        // Tested before slashOrEnd: once "]]" is passed, a following "/" belongs to the
        // surrounding expression and must not be dropped as the end of the options.
        if (parseClosed(ctx, list)) {
            *closed = true;
            return XU_OK;
        }
        if (slashOrEnd(ctx, list))
            return XU_OK;
    }
    return XU_OK;
}

/* The parameters of an action or param statement. */
XUStatus readParams(TevlContext *ctx, TevlList *list, TevlActionStmt *a, bool *closed)
{
    TevlCodeStream *s = ctx->currentStream;
    while (TevlToken *t = list->head) {
        // `closed` may already be true on entry, when readOptions met "]]", or become true after a
        // value. Either way the remaining tokens are not this action's and stay in the list.
        if (*closed)
            break;
        if (closesExpression(ctx, list)) {
            *closed = true;
            break;
        }
        if (t->kind == TK_COMMA) {
            tevl_token_drop(ctx, list);
            continue;
        }
        // Both forms, name=value and a bare value, must start with a name; a leading literal is
        // refused.
        if (t->kind != TK_NAME)
            return fails(ctx, t, TEVL_E_TOKEN);
        auto *p = static_cast<TevlActionParam *>(tevl_arena_alloc(s, sizeof(TevlActionParam)));
        if (p == NULL)
            return XU_NOMEM;
        if (t->next != NULL && t->next->kind == TK_EQ) {
            // For an upload, path= fills pathExpr here as well as among the options. It is not
            // linked as a parameter and adds nothing to paramCount or paramSlots.
            if (a->upload && wordIs(t, "path")) {
                tevl_token_drop(ctx, list);
                tevl_token_drop(ctx, list);
                if ((a->pathExpr = tevl_parse_expression(list, ctx, 0x80025)) == NULL)
                    return fails(ctx, t, TEVL_E_INCOMPLETE);
                *closed = parseClosed(ctx, list);
                continue;
            }
            p->name = static_cast<char *>(tevl_arena_alloc(s, t->textLength + 1));
            if (p->name == NULL)
                return XU_NOMEM;
            memcpy(p->name, t->text, t->textLength);
            tevl_token_drop(ctx, list);
            tevl_token_drop(ctx, list);
            if (list->head == NULL)
                return fails(ctx, t, TEVL_E_EXPR);
            p->value = tevl_parse_expression(list, ctx, 0x80025);
            if (p->value == NULL)
                return fails(ctx, t, TEVL_E_INCOMPLETE);
            *closed = parseClosed(ctx, list);
            // A named parameter adds 1 slot and a bare one adds 5, on top of the 2 that an upload
            // starts with. An upload with one of each ends with 2 + 1 + 5 = 8 slots but a
            // paramCount of 2.
            a->paramSlots += 1;
        } else {
            p->value = tevl_parse_expression(list, ctx, 0x80021);
            if (p->value == NULL)
                return fails(ctx, t, TEVL_E_INCOMPLETE);
            *closed = parseClosed(ctx, list);
            a->paramSlots += 5;
        }
        (a->last != NULL ? a->last->next : a->first) = p;
        // Appending at the tail keeps source order, also when later param statements add to the
        // same action.
        a->last = p;
        ++a->paramCount;
    }
    return XU_OK;
}

// "addtable" is treated as an upload too.
bool isUploadName(const char *name, size_t n)
{
    return (n == 6 && tevl_name_equal(name, "upload", 6)) ||
           (n == 8 && tevl_name_equal(name, "addtable", 8));
}

} // namespace

// Ends the open action, so a later param or submit reports TEVL_E_NO_ACTION_OPEN.
// blockClosePending is raised only if an action was open, which makes a second call harmless.
XUStatus tevl_compile_pending_close(TevlContext *ctx)
{
    TevlSessionState *state = static_cast<TevlSessionState *>(ctx->sessions);
    if (state != NULL && state->openAction != NULL) {
        state->openAction = NULL;
        ctx->blockClosePending = 1;
    }
    return XU_OK;
}

// Drops the open action without raising blockClosePending, unlike tevl_compile_pending_close.
void tevl_compile_action_forget(TevlContext *ctx)
{
    auto *state = static_cast<TevlSessionState *>(ctx->sessions);
    if (state != NULL)
        state->openAction = NULL;
}

namespace {

/* The name, options and parameters of an action, from the list. */
TevlActionStmt *compileAction(TevlContext *ctx, TevlList *list, bool *closed, XUStatus *status)
{
    // Counts, flags and list pointers of the new action are read later without being set here, so
    // this relies on zero-filled memory from the arena.
    TevlCodeStream *s = ctx->currentStream;
    auto *a = static_cast<TevlActionStmt *>(tevl_arena_alloc(s, sizeof(TevlActionStmt)));
    if (a == NULL) {
        *status = fails(ctx, list->head, TEVL_E_ACTION_MEMORY);
        return NULL;
    }
    TevlToken *t = list->head;
    if (t == NULL || t->kind != TK_NAME) {
        *status = fails(ctx, t, t == NULL ? TEVL_E_INCOMPLETE : TEVL_E_TOKEN);
        return NULL;
    }
    // Popped instead of dropped, because the token's text is still read until the name is copied
    // below.
    tevl_list_pop(list);
    const char *first = t->text;
    size_t firstLength = t->textLength;
    const char *second = NULL;
    size_t secondLength = 0;
    if (list->head != NULL && list->head->kind == TK_DOT) {
        tevl_token_drop(ctx, list);
        TevlToken *n = list->head;
        if (n == NULL || n->kind != TK_NAME) {
            *status = fails(ctx, n != NULL ? n : t, n == NULL ? TEVL_E_INCOMPLETE : TEVL_E_TOKEN);
            return NULL;
        }
        tevl_list_pop(list);
        second = n->text;
        secondLength = n->textLength;
    }
    // With a dotted name only the part after the dot decides, and for an upload the prefix is
    // discarded: "x.upload" is stored as "upload".
    a->upload = second != NULL ? isUploadName(second, secondLength) : isUploadName(first, firstLength);
    if (a->upload) {
        // Points at a string literal, so the name of an action must not be written to afterwards.
        a->name = const_cast<char *>("upload");
        a->nameLength = 6;
        a->paramSlots += 2;
    } else {
        // For "table.fetch" the length is 5 + 1 + 5 = 11 and 12 bytes are allocated; the dot goes
        // to index 5 and the second part starts at index 6.
        a->nameLength = firstLength + (second != NULL ? 1 + secondLength : 0);
        a->name = static_cast<char *>(tevl_arena_alloc(s, a->nameLength + 1));
        if (a->name == NULL) {
            *status = XU_NOMEM;
            return NULL;
        }
        memcpy(a->name, first, firstLength);
        if (second != NULL) {
            a->name[firstLength] = '.';
            memcpy(a->name + firstLength + 1, second, secondLength);
        }
    }
    // Options come first, or readParams would take session= and the like as parameters. Both need
    // a->upload already set to recognise path=.
    if ((*status = readOptions(ctx, list, a, closed)) != XU_OK ||
        (*status = readParams(ctx, list, a, closed)) != XU_OK)
        return NULL;
    return a;
}

} // namespace

// The entry is emitted only after the whole statement has parsed, so a failed parse adds no code
// and leaves the previously open action as it was.
XUStatus tevl_stmt_action_compile(TevlContext *ctx)
{
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL)
        return XU_NOMEM;
    bool closed = false;
    XUStatus st = XU_OK;
    TevlActionStmt *a = compileAction(ctx, tevl_stmt_tokens(ctx), &closed, &st);
    if (a == NULL)
        return st;
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_ACTION);
    if (e == NULL)
        return XU_NOMEM;
    // The entry shares the action object, so what param and submit add later is seen through this
    // pointer.
    e->payload = a;
    e->text = a->name;
    e->textLength = a->nameLength;
    tevl_code_count_advance(ctx);
    state->openAction = a;
    // With submit among the options the action is closed at once and takes no param statements.
    if (a->submit)
        tevl_compile_pending_close(ctx);
    return XU_OK;
}

// Action inside an expression: "]]" is required, and it never becomes the open action. On failure
// the result is NULL and lastStatus holds an error.
TevlActionStmt *tevl_compile_action_expr(TevlContext *ctx, TevlList *list)
{
    bool closed = false;
    XUStatus st = XU_OK;
    TevlActionStmt *a = compileAction(ctx, list, &closed, &st);
    if (a != NULL && !closed) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_INCOMPLETE);
        st = TEVL_E_INCOMPLETE;
        a = NULL;
    }
    if (a == NULL)
        ctx->lastStatus = st != XU_OK ? st : TEVL_E_EXPR;
    return a;
}

// Goes straight to readParams, so option words are ordinary names here: "param session=x" adds a
// parameter called session.
XUStatus tevl_stmt_param_compile(TevlContext *ctx)
{
    TevlSessionState *state = tevl_session_state(ctx);
    TevlList *list = tevl_stmt_tokens(ctx);
    if (state == NULL || state->openAction == NULL)
        return fails(ctx, list->head, TEVL_E_NO_ACTION_OPEN);
    bool closed = false;
    return readParams(ctx, list, state->openAction, &closed);
}

XUStatus tevl_stmt_submit_compile(TevlContext *ctx)
{
    TevlSessionState *state = tevl_session_state(ctx);
    TevlList *list = tevl_stmt_tokens(ctx);
    if (state == NULL || state->openAction == NULL)
        return fails(ctx, list->head, TEVL_E_NO_ACTION_OPEN);
    state->openAction->submit = 1;
    bool closed = false;
    // Must run before the close, which clears openAction. The close then happens even if the
    // options failed, and their status is returned.
    XUStatus st = readOptions(ctx, list, state->openAction, &closed);
    tevl_compile_pending_close(ctx);
    return st;
}

XUStatus tevl_stmt_loadactionset_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *t = tevl_list_pop(list);
    if (t == NULL || t->kind != TK_STRING || t->text == NULL) {
        tevl_error_mark_compile(ctx, t, -1);
        tevl_token_list_free(ctx, NULL);
        return XU_NOMEM;
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_LOADACTIONSET);
    if (e == NULL)
        return XU_NOMEM;
    // The entry gets its own copy, since it is read at run time, after the statement's tokens are
    // gone.
    e->text = static_cast<char *>(tevl_arena_alloc(ctx->currentStream, t->textLength + 1));
    if (e->text == NULL)
        return XU_NOMEM;
    memcpy(e->text, t->text, t->textLength);
    e->textLength = t->textLength;
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

// Sends the loadactionset action with the compiled name as its single parameter, held in a
// temporary value.
XUStatus tevl_stmt_loadactionset_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    TevlValue *p = tevl_value_new_named(ctx, TEVL_STORE_TEMP, "actionset");
    if (p == NULL || tevl_set_text(ctx, p, entry->text, entry->textLength) != XU_OK)
        return XU_NOMEM;
    TevlValue *params[1] = {p};
    // The status is kept across the releases, so the caller gets the result of the send.
    XUStatus st = tevl_action_send_simple(ctx, "loadactionset", params, 1, 0);
    tevl_value_release(ctx, p, 1);
    tevl_value_release(ctx, p, 0);
    return st;
}

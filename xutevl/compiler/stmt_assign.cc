/*
 * stmt_assign.cc - compile handlers of the assignment and variable
 * statements: assignments and expression statements, call, set and setup,
 * unset, global, import, expunge, insert, source, show, resume and server;
 * and of exit and nop, which every program needs at its end.
 *
 * A handler finds the keyword gone and the statement's other tokens in the
 * current stream's token list; it consumes them, emits its entries and
 * sets the pending-close flag.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {


/* Emit an entry whose expression is all the remaining tokens. */
XUStatus expressionEntry(TevlContext *ctx, uint32_t code, XUStatus failure)
{
    // The parse comes before the emit, so an expression that fails leaves no half-filled entry in
    // the stream. On failure the status given back is ctx->lastStatus, not the failure code that
    // was posted.
    TevlExpr *expr = tevl_parse_expression(tevl_stmt_tokens(ctx), ctx, TP_END);
    if (expr == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, failure);
        tevl_token_list_free(ctx, NULL);
        return ctx->lastStatus;
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, code);
    if (e == NULL)
        return XU_NOMEM;
    e->expr = expr;
    return tevl_stmt_done(ctx);
}

/* An entry whose text is the name that the statement takes. */
XUStatus nameEntry(TevlContext *ctx, uint32_t code, XUStatus failure, bool mark)
{
    // An empty list and a token of another kind fail alike, with the caller's failure code. The
    // mark argument decides whether the error position is recorded too: global asks for it, import
    // and expunge do not.
    TevlToken *t = tevl_list_pop(tevl_stmt_tokens(ctx));
    if (t == NULL || t->kind != TK_NAME) {
        if (mark)
            tevl_error_mark_compile(ctx, t, -1);
        tevl_post(ctx, XU_SEV_ERROR, failure);
        tevl_token_list_free(ctx, NULL);
        return failure;
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, code);
    if (e == NULL)
        return XU_NOMEM;
    // The entry takes the token's own text pointer, not a copy, so that text has to live as long
    // as the entry does. Tokens after the name are dropped without a check.
    e->text = t->text;
    e->textLength = t->textLength;
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

/* set / unset words: logs, disposition, and for set also disp. */
uint32_t optionBits(TevlContext *ctx, bool allowDisp)
{
    // The loop drains the list, so the callers have no tokens left to free. Other names and tokens
    // are passed over, and a repeated word changes nothing because the bits are combined by OR:
    // "set logs disp" gives 0x3000, "unset disp" gives 0, and so does an empty list.
    uint32_t bits = 0;
    while (TevlToken *t = tevl_list_pop(tevl_stmt_tokens(ctx))) {
        if (t->kind != TK_NAME)
            continue;
        if (tevl_token_is_keyword(t, KW_LOGS))
            bits |= 0x2000;
        else if (tevl_token_is_keyword(t, KW_DISPOSITION))
            bits |= 0x1000;
        else if (allowDisp && t->textLength == 4 && tevl_name_equal(t->text, "disp", 4))
            bits |= 0x1000;
    }
    return bits;
}

} // namespace

// Unlike nop, this emits no entry and does not call tevl_stmt_done, so the block state stays as it
// was.
XUStatus tevl_noop_compile(TevlContext *ctx)
{
    tevl_token_list_free(ctx, NULL);
    return XU_OK;
}

// Tells an assignment from an expression statement by looking for an equals sign outside all
// brackets. "x = f(1)" has one at depth 0 and becomes TS_ASSIGN; in "f(a = 1)" it stands at depth
// 1, so the whole statement goes to expressionEntry as a TS_CALL.
XUStatus tevl_stmt_assign_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    bool found = false;
    // The scan only looks at the tokens and removes none, so either path below still parses the
    // list from its head.
    if (ctx->currentStream->equalsSeen) {
        int depth = 0;
        for (TevlToken *t = list->head; t != NULL; t = t->next) {
            if (t->kind == TK_LPAREN || t->kind == TK_LBRACE || t->kind == TK_LBRACKET)
                ++depth;
            else if (t->kind == TK_RPAREN || t->kind == TK_RBRACE || t->kind == TK_RBRACKET)
                --depth;
            else if (t->kind == TK_EQ && depth == 0) {
                found = true;
                break;
            }
        }
    }
    if (!found)
        return expressionEntry(ctx, TS_CALL, TEVL_E_EXPR);
    // This parse ends at the first equals sign, and what follows belongs to the value: in "a = b =
    // c" the target is a and the value is "b = c".
    TevlPathStep *target = tevl_parse_statement_expr(list, ctx, TP_EQUALS);
    if (target == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ASSIGN_TARGET);
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_ASSIGN_TARGET;
    }
    // The gap is read between the two parses because it describes the stop at the equals sign; the
    // stream's stop fields are about the last parse made.
    const int64_t gap = ctx->currentStream->stopBlanks;
    TevlExpr *value = tevl_parse_expression(list, ctx, TP_END);
    if (value == NULL)
        return ctx->lastStatus;
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_ASSIGN);
    if (e == NULL)
        return XU_NOMEM;
    // The right side goes into expr and the left side into second, the field that source and show
    // use for their targets as well.
    e->expr = value;
    e->second = target;
    e->gap = gap;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_call_compile(TevlContext *ctx)
{
    return expressionEntry(ctx, TS_CALL, TEVL_E_EXPR);
}

XUStatus tevl_stmt_set_compile(TevlContext *ctx)
{
    uint32_t bits = optionBits(ctx, true);
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_SET);
    if (e == NULL)
        return XU_NOMEM;
    e->flags = bits;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_unset_compile(TevlContext *ctx)
{
    uint32_t bits = optionBits(ctx, false);
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_UNSET);
    if (e == NULL)
        return XU_NOMEM;
    e->flags = bits;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_global_compile(TevlContext *ctx)
{
    return nameEntry(ctx, TS_GLOBAL, TEVL_E_TOKEN, true);
}

XUStatus tevl_stmt_import_compile(TevlContext *ctx)
{
    return nameEntry(ctx, TS_IMPORT, TEVL_E_NEEDS_NAME, false);
}

XUStatus tevl_stmt_expunge_compile(TevlContext *ctx)
{
    return nameEntry(ctx, TS_EXPUNGE, TEVL_E_NEEDS_NAME, false);
}

// Checks that a name follows and then discards it. With no entry to finish, the handler does not
// go through tevl_stmt_done and sets the pending-close flag itself.
XUStatus tevl_stmt_insert_compile(TevlContext *ctx)
{
    TevlToken *t = tevl_list_pop(tevl_stmt_tokens(ctx));
    tevl_token_list_free(ctx, NULL);
    if (t == NULL || t->kind != TK_NAME) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NEEDS_NAME);
        return TEVL_E_NEEDS_NAME;
    }
    ctx->blockClosePending = 1;
    return XU_OK; /* accepted: it compiles to nothing */
}

// Opens a raw block instead of finishing a statement: it returns without tevl_stmt_done, and the
// entry waits for its text.
XUStatus tevl_stmt_source_compile(TevlContext *ctx)
{
    TevlPathStep *target = tevl_parse_statement_expr(tevl_stmt_tokens(ctx), ctx, TP_EQUALS);
    if (target == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ASSIGN_TARGET);
        return ctx->lastStatus;
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_SOURCE);
    if (e == NULL)
        return XU_NOMEM;
    e->second = target;
    /* The lines up to endsource fill the entry (tevl_raw_block_line). */
    ctx->rawText = tevl_strbuf_create(ctx, 8192);
    if (ctx->rawText == NULL)
        return XU_NOMEM;
    // Raw mode is switched on last, after the buffer exists; set earlier, a failed allocation
    // would leave the compiler collecting lines with nowhere to put them.
    ctx->rawBlock = 1;
    return XU_OK;
}

XUStatus tevl_stmt_show_compile(TevlContext *ctx)
{
    TevlPathStep *target = tevl_parse_statement_expr(tevl_stmt_tokens(ctx), ctx, TP_END);
    if (target == NULL)
        return ctx->lastStatus;
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_SHOW);
    if (e == NULL)
        return XU_NOMEM;
    e->second = target;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_resume_compile(TevlContext *ctx)
{
    // The name is required but not kept: the TS_RESUME entry carries no text. A missing word and a
    // word of the wrong kind are reported with different codes.
    TevlToken *t = tevl_list_pop(tevl_stmt_tokens(ctx));
    tevl_token_list_free(ctx, NULL);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_INCOMPLETE);
        return TEVL_E_INCOMPLETE;
    }
    if (t->kind != TK_NAME) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TOKEN);
        return TEVL_E_TOKEN;
    }
    if (tevl_code_emit(ctx, TS_RESUME) == NULL)
        return XU_NOMEM;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_exit_compile(TevlContext *ctx)
{
    TevlExpr *expr = NULL;
    // The head is tested first because a NULL from the parser means failure. A bare "exit" is
    // valid and leaves expr NULL in the entry.
    if (tevl_stmt_tokens(ctx)->head != NULL &&
        (expr = tevl_parse_expression(tevl_stmt_tokens(ctx), ctx, TP_END)) == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_EXPR);
        return TEVL_E_EXPR;
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_EXIT);
    if (e == NULL)
        return XU_NOMEM;
    e->expr = expr;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_nop_compile(TevlContext *ctx)
{
    tevl_token_list_free(ctx, NULL);
    if (tevl_code_emit(ctx, TS_NOP) == NULL)
        return XU_NOMEM;
    return tevl_stmt_done(ctx);
}

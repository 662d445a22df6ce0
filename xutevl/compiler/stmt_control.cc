/*
 * stmt_control.cc - compile handlers of the statements that steer the
 * order of execution: if and else, do in its five forms, end, select, when
 * and otherwise, goto and labels, leave and continue, return and clear.
 *
 * A handler emits the entries that open a construct and pushes a block;
 * the block closer (statements.cc) emits what ends it and points the jumps
 * that lead past it. Jumps whose targets are not known yet keep a jump
 * record with target 0 until a closer or a label fills it.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

// The common way out of a refused statement. The error position is marked before the tokens are
// freed, since the token to mark may be one of the list. With post false the status is returned
// without a message from here, which is how goto uses it.
XUStatus fails(TevlContext *ctx, XUStatus status, const TevlToken *at, bool post = true)
{
    tevl_error_mark_compile(ctx, at, at != NULL ? 0 : -1);
    if (post)
        tevl_post(ctx, XU_SEV_ERROR, status);
    tevl_token_list_free(ctx, NULL);
    return status;
}

/* An entry with a jump record; the count is not advanced. */
TevlCodeEntry *emitWithJump(TevlContext *ctx, uint32_t code)
{
    // NULL stands for either failure, of the entry or of its jump record. Until
    // tevl_code_count_advance is called, s->count is still the index of this entry; goto depends
    // on that for its label chain.
    TevlCodeEntry *e = tevl_code_emit(ctx, code);
    if (e == NULL)
        return NULL;
    e->jump = tevl_code_rec_alloc(ctx);
    return e->jump != NULL ? e : NULL;
}

// The list holds defined labels as well as names that so far only a goto has mentioned; the caller
// tells them apart by the pending field.
TevlJumpRecord *findLabel(TevlCodeStream *s, const char *name, size_t length)
{
    for (TevlJumpRecord *l = s->labels; l != NULL; l = l->next)
        if (l->labelLength == length && tevl_name_equal(l->labelName, name, length))
            return l;
    return NULL;
}

char *arenaText(TevlCodeStream *s, const char *text, size_t length)
{
    // Only length bytes are written. The extra byte is room for a terminator, and the code counts
    // on the arena to hand it out as zero.
    auto *copy = static_cast<char *>(tevl_arena_alloc(s, length + 1));
    if (copy != NULL)
        memcpy(copy, text, length);
    return copy;
}

/* The number of select blocks open in the current stream: the depth of the
 * running frame's select stack inside them. */
int64_t selectDepth(const TevlCodeStream *s)
{
    int64_t n = 0;
    // Only state 12, the select itself, is counted; the when blocks inside it have states 13 and
    // 16 and add nothing.
    for (const TevlBlock *b = s->openBlock; b != NULL; b = b->link)
        n += b->state == 12;
    return n;
}

bool loopOpen(const TevlCodeStream *s)
{
    // Leave and continue blocks belong to group 3 and if blocks to group 1, so neither is taken
    // for a loop. The walk covers one stream, so a loop around a definition in the main stream
    // does not count inside the body.
    for (const TevlBlock *b = s->openBlock; b != NULL; b = b->link)
        if (b->group == 2 && b->state != 0) /* a plain "do;" group is no loop */
            return true;
    return false;
}

/* The do-loop forms that keep a record. */
XUStatus doWithRecord(TevlContext *ctx, TevlList *list)
{
    TevlCodeStream *s = ctx->currentStream;
    auto *rec = static_cast<TevlDoRecord *>(tevl_arena_alloc(s, sizeof(TevlDoRecord)));
    if (rec == NULL)
        return fails(ctx, XU_NOMEM, NULL);
    // The stop code of this parse selects the form. In "do k, v over x" it stops at the comma, k
    // becomes the key variable and v is parsed next; in "do v over x" it stops at over; in "do i =
    // 1 to 9" it stops at the equals sign.
    rec->variable = tevl_parse_statement_expr(list, ctx, TP_OVER | TP_EQUALS | TP_COMMA);
    if (rec->variable == NULL)
        return XU_OK; /* posted; the record is not used */
    if (s->stopCode & TP_COMMA) {
        rec->keyVariable = rec->variable;
        rec->variable = tevl_parse_statement_expr(list, ctx, TP_OVER);
        if (rec->variable == NULL)
            return XU_OK;
    }
    // After a comma form this tests the stop of the second parse, since each parse replaces
    // stopCode.
    if (s->stopCode & TP_OVER) {
        if ((rec->start = tevl_parse_expression(list, ctx, TP_END)) == NULL)
            return XU_OK;
        TevlCodeEntry *init = tevl_code_emit(ctx, TS_DOOVERINIT);
        if (init == NULL)
            return XU_NOMEM;
        init->flags |= TEVL_EF_LOOP_CLEANUP;
        init->payload = rec;
        // The count must move on before the next emit, because an entry is placed at the index
        // s->count names. DOOVERINIT and DOOVER therefore stand one after the other, and both
        // point to the same record.
        tevl_code_count_advance(ctx);
        TevlCodeEntry *over = emitWithJump(ctx, TS_DOOVER);
        if (over == NULL)
            return XU_NOMEM;
        over->payload = rec;
        // The loop takes the present depth as its slot and then deepens it: two nested loops at
        // the outer level of a body get slots 0 and 1, and loopSlotMax becomes 2.
        // tevl_definition_finish copies that maximum into the function record as the number of
        // slots.
        rec->slot = static_cast<int32_t>(s->loopDepth++);
        if (s->loopDepth > s->loopSlotMax)
            s->loopSlotMax = s->loopDepth;
        if (tevl_block_push(ctx, 2, 2) != XU_OK)
            return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
        return tevl_code_count_advance(ctx);
    }
    if (!(s->stopCode & TP_EQUALS)) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_EQUALS);
        tevl_token_list_free(ctx, NULL);
        return XU_OK;
    }
    // Both bounds are required. The stop bound may end at by, while or until, or at the end of the
    // tokens, and the code below branches on which one it was.
    if ((rec->start = tevl_parse_expression(list, ctx, TP_TO)) == NULL ||
        (rec->stop = tevl_parse_expression(list, ctx, TP_BY | TP_WHILE | TP_UNTIL | TP_END)) == NULL)
        return XU_OK;
    // For "do i = 1 to 10 by 2 while x" the bound 10 stops at by, the step 2 stops at while, and x
    // becomes whileExpr. The local copy is renewed after the step because the earlier stop no
    // longer says what comes next.
    uint64_t stop = s->stopCode;
    if (stop & TP_BY) {
        if ((rec->step = tevl_parse_expression(list, ctx, TP_WHILE | TP_UNTIL | TP_END)) == NULL)
            return XU_OK;
        // The flag is set only when a step was written; without by the step is the constant one
        // and the flag stays clear.
        rec->flags |= 0x800000;
        stop = s->stopCode;
    } else if ((rec->step = tevl_expr_constant_one(ctx, s)) == NULL) {
        return XU_NOMEM;
    }
    // While and until exclude each other: either condition is parsed to the end of the tokens, so
    // one loop cannot carry both.
    if (stop & TP_WHILE) {
        if ((rec->whileExpr = tevl_parse_expression(list, ctx, TP_END)) == NULL)
            return XU_OK;
    } else if (stop & TP_UNTIL) {
        if ((rec->untilExpr = tevl_parse_expression(list, ctx, TP_END)) == NULL)
            return XU_OK;
    }
    // The counted loop is laid out as init, increment, loop test. If the init is entry 5, the
    // increment is 6 and the test is 7.
    TevlCodeEntry *init = emitWithJump(ctx, TS_DOINIT);
    if (init == NULL)
        return XU_NOMEM;
    init->flags |= TEVL_EF_LOOP_CLEANUP;
    init->payload = rec;
    tevl_code_count_advance(ctx);
    TevlCodeEntry *inc = tevl_code_emit(ctx, TS_DOINCREMENT);
    if (inc == NULL)
        return XU_NOMEM;
    inc->payload = rec;
    rec->slot = static_cast<int32_t>(s->loopDepth++);
    if (s->loopDepth > s->loopSlotMax)
        s->loopSlotMax = s->loopDepth;
    // Two blocks are pushed for one loop, this one at the increment and a second at the test. The
    // test's block ends up innermost and so is closed first. Each push comes before the count
    // moves past its entry.
    if (tevl_block_push(ctx, 7, 2) != XU_OK)
        return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
    tevl_code_count_advance(ctx);
    // The count now names the test, so the first pass jumps from the init over the increment: from
    // entry 5 to entry 7 in the layout above. Without this jump the variable would be stepped
    // before the first pass.
    init->jump->target = static_cast<int64_t>(s->count);
    TevlCodeEntry *loop = emitWithJump(ctx, TS_DOLOOP);
    if (loop == NULL)
        return XU_NOMEM;
    loop->payload = rec;
    if (tevl_block_push(ctx, 1, 2) != XU_OK)
        return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
    return tevl_code_count_advance(ctx);
}

} // namespace

/* ----------------------------------------------------------- if, else */

XUStatus tevl_stmt_if_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    // Parsing stops at then and leaves the rest of the tokens in the list, where the then-part is
    // compiled as a statement of its own.
    TevlExpr *expr = tevl_parse_expression(list, ctx, TP_THEN);
    if (expr == NULL) {
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_EXPR;
    }
    TevlCodeEntry *e = emitWithJump(ctx, TS_IF);
    if (e == NULL)
        return fails(ctx, TEVL_E_JUMP_RECORD, NULL);
    e->expr = expr;
    // The entry's jump keeps target 0 here; where a false condition leads is known only when the
    // then-part has ended.
    if (tevl_block_push(ctx, 4, 1) != XU_OK)
        return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
    /* Nothing after "then": the then-part is an empty statement. */
    if (list->head == NULL) {
        TevlToken *nop = tevl_token_new(ctx, TK_NAME, "nop");
        if (nop == NULL)
            return XU_NOMEM;
        tevl_list_push(list, nop);
    }
    tevl_code_count_advance(ctx);
    // The if is not finished yet, so tevl_stmt_done is not called and the flag is cleared. Left
    // set, it would ask for the block to be closed before its then-part was compiled.
    ctx->blockClosePending = 0;
    return XU_OK;
}

XUStatus tevl_stmt_else_compile(TevlContext *ctx)
{
    // An else is accepted only while the innermost block is in state 6. The state 4 that
    // tevl_stmt_if_compile pushes is not enough, and an outer block in state 6 is not searched
    // for.
    TevlBlock *b = ctx->currentStream->openBlock;
    if (b == NULL || b->state != 6) {
        tevl_error_mark_compile(ctx, NULL, 1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ELSE);
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_ELSE;
    }
    // The remaining tokens are kept on this path, as they are the statement of the else-part.
    return tevl_block_else_mark(ctx);
}

/* ----------------------------------------------------------------- do */

XUStatus tevl_stmt_do_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *first = list->head;
    // While and until may also be variable names. In "do while = 1 to 3" the equals sign makes it
    // an ordinary counted loop; "do while (x)" is followed by a parenthesis, which is not in the
    // list of exceptions, and is a while loop.
    const bool plainWord = first != NULL && first->kind == TK_NAME &&
                           (first->next == NULL || (first->next->kind != TK_LBRACKET &&
                                                    first->next->kind != TK_EQ &&
                                                    first->next->kind != TK_DOT));
    if (first == NULL) {
        // A bare "do" groups statements only. It gets state 0, which loopOpen skips, so a leave
        // inside it applies to a loop further out.
        if (tevl_block_push(ctx, 0, 2) != XU_OK)
            return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
        if (tevl_code_emit(ctx, TS_DO) == NULL)
            return XU_NOMEM;
        return tevl_code_count_advance(ctx);
    }
    if (plainWord && tevl_token_is_keyword(first, KW_WHILE)) {
        // The keyword is dropped first, so the parser sees the condition alone.
        tevl_token_drop(ctx, list);
        TevlExpr *cond = tevl_parse_expression(list, ctx, TP_END);
        if (cond == NULL) {
            tevl_token_list_free(ctx, NULL);
            return TEVL_E_EXPR;
        }
        // The test stands at the head of the loop. Its jump, which leads out when the condition
        // fails, stays at target 0 until the block is closed.
        TevlCodeEntry *e = emitWithJump(ctx, TS_DOWHILE);
        if (e == NULL)
            return XU_NOMEM;
        e->expr = cond;
        if (tevl_block_push(ctx, 3, 2) != XU_OK)
            return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
        return tevl_code_count_advance(ctx);
    }
    if (plainWord && tevl_token_is_keyword(first, KW_UNTIL)) {
        tevl_token_drop(ctx, list);
        TevlExpr *cond = tevl_parse_expression(list, ctx, TP_END);
        if (cond == NULL) {
            tevl_token_list_free(ctx, NULL);
            return ctx->lastStatus;
        }
        /* The first pass skips the test. */
        TevlCodeEntry *skip = emitWithJump(ctx, TS_GOTO);
        if (skip == NULL)
            return XU_NOMEM;
        // This goto has no label name and no counterpart in the source text; the flag sets it
        // apart from the entries that tevl_stmt_goto_compile makes.
        skip->flags |= TEVL_EF_COMPILER;
        tevl_code_count_advance(ctx);
        TevlCodeEntry *test = emitWithJump(ctx, TS_DOUNTIL);
        if (test == NULL)
            return XU_NOMEM;
        test->expr = cond;
        if (tevl_block_push(ctx, 9, 2) != XU_OK)
            return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
        tevl_code_count_advance(ctx);
        // With the goto at entry 5 and the test at 6, the count is now 7, the first entry of the
        // body, and that becomes the target. The entry pointer skip is still in use after another
        // emit, so entries must not move when the stream grows.
        skip->jump->target = static_cast<int64_t>(ctx->currentStream->count);
        return XU_OK;
    }
    return doWithRecord(ctx, list);
}

// A name after end is accepted and dropped without being compared with the loop it ends; a token
// of another kind is refused.
XUStatus tevl_stmt_end_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    if (list->head != NULL && list->head->kind != TK_NAME)
        return fails(ctx, TEVL_E_TOKEN, list->head);
    tevl_token_list_free(ctx, NULL);
    ctx->blockClosePending = 1;
    // tevl_compile_close_block removes blocks until it meets one it will not close. The flag is
    // set before each try, because the closer works on a pending close.
    while (tevl_compile_close_block(ctx) == XU_OK)
        ctx->blockClosePending = 1;
    XUStatus st = XU_OK;
    // The block left on top is the one this end stands for, and it is closed explicitly. With no
    // open block the handler returns XU_OK.
    if (ctx->currentStream->openBlock != NULL)
        st = tevl_block_close(ctx);
    // The flag is raised once more because the group just ended may itself be the single statement
    // of an enclosing construct, such as a then-part, which can now end too.
    ctx->blockClosePending = 1;
    return st;
}

/* ---------------------------------------------- select, when, otherwise */

XUStatus tevl_stmt_select_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlExpr *expr = NULL;
    if (list->head != NULL && (expr = tevl_parse_expression(list, ctx, TP_END)) == NULL) {
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_EXPR;
    }
    // The depth is taken before the push and so does not count this select: the outermost gets 0,
    // one nested in it gets 1. A when entry is made inside the block and records 1 for the
    // outermost.
    const int64_t depth = selectDepth(ctx->currentStream);
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_SELECT);
    if (e == NULL)
        return XU_NOMEM;
    e->expr = expr;
    e->selectDepth = depth;
    if (tevl_block_push(ctx, 12, 4) != XU_OK)
        return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
    // Tells tevl_stmt_when_compile that the next when is the first of its select.
    ctx->selectState = 1;
    return tevl_code_count_advance(ctx);
}

XUStatus tevl_stmt_when_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *call = tevl_token_new(ctx, TK_NAME, "@whenEval");
    if (call == NULL)
        return XU_NOMEM;
    // The name goes to the front of the list, so "when (1, 2)" is parsed as the call @whenEval(1,
    // 2) and the comparison is left to that function at run time.
    tevl_list_push(list, call);
    // The extra stops end the parse where the call is complete and another operand begins. In
    // "when (1) x = 2" the call takes "(1)", and "x = 2" stays in the list as the statement of the
    // clause.
    TevlExpr *expr = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND | TP_BLANK_PAREN);
    if (expr == NULL) {
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_EXPR;
    }
    const uint64_t stop = ctx->currentStream->stopCode;
    TevlCodeEntry *e = emitWithJump(ctx, TS_WHEN);
    if (e == NULL)
        return XU_NOMEM;
    e->expr = expr;
    e->selectDepth = selectDepth(ctx->currentStream);
    // The first when opens state 13 and later ones 16. A nested select sets selectState to 1 and
    // its own first when returns it to 0, so the next when of the outer select still gets 16.
    if (tevl_block_push(ctx, ctx->selectState == 1 ? 13 : 16, 4) != XU_OK)
        return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
    ctx->selectState = 0;
    tevl_code_count_advance(ctx);
    /* The list ran to the end: the clause's statement is empty. */
    ctx->blockClosePending = (stop & TP_END) != 0;
    return XU_OK;
}

// Emits no entry and pushes no block; its statement is whatever remains in the list. With nothing
// there, the flag is set at once, as no statement will follow to set it.
XUStatus tevl_stmt_otherwise_compile(TevlContext *ctx)
{
    ctx->selectState = 0;
    if (tevl_stmt_tokens(ctx)->head == NULL)
        ctx->blockClosePending = 1;
    return XU_OK;
}

/* -------------------------------------------------------- goto, labels */

XUStatus tevl_label_define(TevlContext *ctx, const char *name, size_t length)
{
    // A label is the index of the next entry to be emitted. Three cases arise: the name is new and
    // is recorded; gotos wait for it and are filled in; or it is already defined and the second
    // definition is refused.
    TevlCodeStream *s = ctx->currentStream;
    TevlJumpRecord *label = findLabel(s, name, length);
    const int64_t here = static_cast<int64_t>(s->count);
    if (label == NULL) {
        label = tevl_code_rec_alloc(ctx);
        char *copy = label != NULL ? arenaText(s, name, length) : NULL;
        if (copy == NULL)
            return XU_NOMEM;
        label->labelName = copy;
        label->labelLength = length;
        label->target = here;
        label->next = s->labels;
        s->labels = label;
        return XU_OK;
    }
    // A record with nothing pending has its target, so this is a repeated definition. Zero means
    // no goto waits, which is why entry index 0 cannot serve as a link in the chain.
    if (label->pending == 0) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_W_LABEL_TWICE, label->labelName);
        return TEVL_E_LABEL_DEFINED;
    }
    /* Every goto that waited for this label learns where it is. */
    label->target = here;
    // The chain runs from the latest goto back to the first. With gotos at entries 4 and 9, the
    // label holds 9, entry 9 holds 4 and entry 4 holds 0; a label defined at 12 gives both the
    // target 12. Clearing the label's pending field marks it as defined.
    int64_t waiting = label->pending;
    label->pending = 0;
    while (waiting != 0) {
        TevlCodeEntry *e = tevl_entry(s, waiting);
        if (e->jump == NULL) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_LABEL_CHAIN, label->labelName);
            return TEVL_E_LABEL_BROKEN;
        }
        e->jump->target = here;
        waiting = e->jump->pending;
        e->jump->pending = 0;
    }
    return XU_OK;
}

XUStatus tevl_stmt_goto_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *name = list->head;
    // Exactly one name must follow. The error position is the token after the name, if there is
    // one, and the message is not posted from here.
    if (name == NULL || name->kind != TK_NAME || name->next != NULL)
        return fails(ctx, TEVL_E_GOTO, name != NULL ? name->next : NULL, false);
    TevlCodeStream *s = ctx->currentStream;
    TevlCodeEntry *e = emitWithJump(ctx, TS_GOTO);
    // The name is copied to the arena because the tokens are freed at the end. The entry, its jump
    // record and a new label record all share this one copy.
    char *text = e != NULL ? arenaText(s, name->text, name->textLength) : NULL;
    if (text == NULL)
        return XU_NOMEM;
    e->text = text;
    e->textLength = name->textLength;
    // The count has not been advanced, so this is the index of the goto itself, the number that
    // tevl_label_define later uses to find the entry.
    const int64_t here = static_cast<int64_t>(s->count);
    TevlJumpRecord *label = findLabel(s, name->text, name->textLength);
    // If other gotos already wait, this one is put at the head of the chain. If the label is
    // defined, a jump backwards, the target is known at once. Otherwise a label record is made
    // with this goto as its only waiter.
    if (label != NULL && label->pending != 0) {
        e->jump->pending = label->pending;
        label->pending = here;
    } else if (label != NULL) {
        e->jump->target = label->target;
    } else {
        label = tevl_code_rec_alloc(ctx);
        if (label == NULL)
            return XU_NOMEM;
        label->labelName = text;
        label->labelLength = name->textLength;
        label->pending = here;
        label->next = s->labels;
        s->labels = label;
    }
    /* A label never defined in this stream: the goto leaves by its name. */
    e->jump->labelName = text;
    e->jump->labelLength = name->textLength;
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

/* ------------------------------------------------------ leave, continue */

static XUStatus loopExit(TevlContext *ctx, uint32_t code, uint32_t state)
{
    // Shared by leave and continue, which differ only in entry code and block state.
    tevl_token_list_free(ctx, NULL);
    /* Outside every loop there is nowhere to go. */
    if (!loopOpen(ctx->currentStream)) {
        tevl_error_mark_compile(ctx, NULL, 1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_LOOP);
        return TEVL_E_NO_LOOP;
    }
    if (emitWithJump(ctx, code) == NULL)
        return fails(ctx, XU_NOMEM, NULL);
    // The jump's target is not known here. The pushed block of group 3 keeps the jump on the block
    // stack, so that it can be resolved when blocks are closed.
    if (tevl_block_push(ctx, state, 3) != XU_OK)
        return fails(ctx, TEVL_E_BLOCK_STACK, NULL);
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_leave_compile(TevlContext *ctx) { return loopExit(ctx, TS_LEAVE, 10); }
XUStatus tevl_stmt_continue_compile(TevlContext *ctx) { return loopExit(ctx, TS_CONTINUE, 11); }

/* ------------------------------------------------------- return, clear */

XUStatus tevl_stmt_return_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlExpr *expr = NULL;
    // A bare "return" is valid and leaves expr NULL. An expression that fails to parse is refused
    // before an entry is emitted.
    if (list->head != NULL && (expr = tevl_parse_expression(list, ctx, TP_END)) == NULL) {
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_EXPR;
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_RETURN);
    if (e == NULL)
        return XU_NOMEM;
    e->expr = expr;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_clear_compile(TevlContext *ctx)
{
    tevl_token_list_free(ctx, NULL);
    if (tevl_code_emit(ctx, TS_CLEAR) == NULL)
        return XU_NOMEM;
    return tevl_stmt_done(ctx);
}

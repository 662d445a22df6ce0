/*
 * stmt_output.cc - compile handlers of the output statements: print, plst
 * and printlst, put, describe, format (of variables), output, file,
 * fileloc and dirloc, and the parse of an output target.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {


// The list starts out empty only because tevl_arena_alloc is relied on to hand back zeroed memory:
// appendItem reads last before anything here has set it. The memory belongs to the arena of the
// stream being compiled, so no caller frees it.
TevlItemList *newItemList(TevlContext *ctx)
{
    return static_cast<TevlItemList *>(tevl_arena_alloc(ctx->currentStream, sizeof(TevlItemList)));
}

// Links a new item at the tail, so the list keeps source order. For the first item last is NULL
// and first is set; after that the old tail's next is set. NULL means there was no memory, and the
// list is then unchanged.
TevlItem *appendItem(TevlContext *ctx, TevlItemList *list)
{
    auto *it = static_cast<TevlItem *>(tevl_arena_alloc(ctx->currentStream, sizeof(TevlItem)));
    if (it == NULL)
        return NULL;
    if (list->last != NULL)
        list->last->next = it;
    else
        list->first = it;
    list->last = it;
    return it;
}

/* An entry whose payload lists one expression per item. */
XUStatus itemsEntry(TevlContext *ctx, uint32_t code, uint32_t flags)
{
    // The entry is emitted before its expressions are parsed, so when one of them fails the entry
    // is already in the code with the items read so far.
    TevlCodeEntry *e = tevl_code_emit(ctx, code);
    TevlItemList *list = e != NULL ? newItemList(ctx) : NULL;
    if (list == NULL)
        return XU_NOMEM;
    e->payload = list;
    // Each pass has to consume tokens, or the loop would not end. A statement without operands
    // leaves an empty list as the payload, not a NULL one.
    while (tevl_stmt_tokens(ctx)->head != NULL) {
        TevlExpr *expr = tevl_parse_expression(tevl_stmt_tokens(ctx), ctx, flags);
        if (expr == NULL)
            return TEVL_E_EXPR;
        TevlItem *it = appendItem(ctx, list);
        if (it == NULL)
            return XU_NOMEM;
        it->item = expr;
    }
    return tevl_stmt_done(ctx);
}

/* name [value]: the entry's text and, when tokens follow, its expression. */
XUStatus nameAndValue(TevlContext *ctx, uint32_t code, bool failWithoutName)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlCodeEntry *e = tevl_code_emit(ctx, code);
    if (e == NULL)
        return XU_NOMEM;
    // With no tokens at all, file and fileloc keep an entry without text. dirloc passes true and
    // so falls through to the token error below.
    if (list->head == NULL && !failWithoutName)
        return tevl_stmt_done(ctx);
    TevlToken *name = list->head;
    if (name == NULL || name->kind != TK_NAME) {
        tevl_error_mark_compile(ctx, name, -1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TOKEN);
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_TOKEN;
    }
    tevl_list_pop(list);
    e->text = name->text;
    e->textLength = name->textLength;
    if (list->head != NULL) {
        e->expr = tevl_parse_expression(list, ctx, TP_END);
        if (e->expr == NULL) {
            // Takes the name back, because the entry is already in the code and would otherwise
            // carry a name without the expression that was written after it.
            e->text = NULL;
            return ctx->lastStatus;
        }
    }
    return tevl_stmt_done(ctx);
}

} // namespace

XUStatus tevl_stmt_print_compile(TevlContext *ctx)
{
    return itemsEntry(ctx, TS_PRINT, TP_END | TP_OPERAND | TP_233);
}

XUStatus tevl_stmt_plst_compile(TevlContext *ctx)
{
    return itemsEntry(ctx, TS_PRINTLST, TP_END | TP_OPERAND | TP_233);
}

XUStatus tevl_stmt_put_compile(TevlContext *ctx)
{
    return itemsEntry(ctx, TS_PUT, TP_END | TP_OPERAND);
}

XUStatus tevl_stmt_describe_compile(TevlContext *ctx)
{
    return itemsEntry(ctx, TS_DESCRIBE, TP_END | TP_OPERAND);
}

/* format { target... format-name }... */
XUStatus tevl_stmt_format_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_FORMAT);
    TevlItemList *items = e != NULL ? newItemList(ctx) : NULL;
    if (items == NULL)
        return XU_NOMEM;
    e->payload = items;
    // The items stay flat and in source order: two targets and a format name give three items,
    // namely target, target, formatToken. Only the order ties targets to the format name after
    // them, so items must not be sorted or merged.
    while (list->head != NULL) {
        TevlItem *it = appendItem(ctx, items);
        if (it == NULL)
            return XU_NOMEM;
        if (list->head->kind == TK_FORMAT) {
            it->formatToken = tevl_list_pop(list);
            continue;
        }
        it->target = tevl_parse_statement_expr(list, ctx, TP_FORMAT | TP_OPERAND | TP_END);
        if (it->target == NULL) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_EXPR);
            return TEVL_E_EXPR;
        }
    }
    return tevl_stmt_done(ctx);
}

// On entry kind is a mask of the accepted forms, and several branches overwrite it with the form
// they found, so the mask is saved first. An empty list succeeds and leaves target as it was,
// except under 0x10, where an expression is required.
XUStatus tevl_output_target_parse(TevlContext *ctx, TevlList *list, TevlOutputTarget *target)
{
    const uint32_t allowed = target->kind;
    TevlToken *t = list->head;
    if (allowed & 0x10) {
        target->kind = 0x10;
        target->nameExpr = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND);
        return target->nameExpr != NULL ? XU_OK : TEVL_E_EXPR;
    }
    if (t == NULL)
        return XU_OK;
    if (t->kind == TK_NAME) {
        tevl_list_pop(list);
        // Tested before the dot, so under mask 0x9 the input a.b takes only a as the name and
        // leaves the dot and b in the list. Bit 0x1 wins over 0x8, which makes kind 0x1 here.
        if (allowed & (0x8 | 0x1)) {
            target->kind = allowed & 0x1 ? 0x1 : 0x8;
            target->name = t->text;
            return XU_OK;
        }
        if (list->head != NULL && list->head->kind == TK_DOT) {
            tevl_token_drop(ctx, list);
            target->library = t->text;
            TevlToken *next = list->head;
            if (next != NULL && next->kind == TK_LPAREN && (allowed & 0x20)) {
                target->kind = 4;
                target->nameExpr = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND);
                return target->nameExpr != NULL ? XU_OK : TEVL_E_EXPR;
            }
            if (next != NULL && next->kind == TK_NAME) {
                tevl_list_pop(list);
                target->member = next->text;
                return XU_OK;
            }
            tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff091);
            return (XUStatus)0x8afff091;
        }
        // A name without a dot is a member of work. The library then points at a string literal,
        // so nobody may write to it or free it.
        if (allowed & 0x4) {
            target->library = const_cast<char *>("work");
            target->member = t->text;
            return XU_OK;
        }
        tevl_error_mark_compile(ctx, t, -1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TOKEN);
        return TEVL_E_TOKEN;
    }
    if (t->kind == TK_STRING && (allowed & (0x8 | 0x80))) {
        tevl_list_pop(list);
        // Under mask 0x9 a quoted target gives kind 0x8 and its text goes to member, whereas a
        // bare name goes to name.
        target->kind = allowed & 0x8 ? 0x8 : 0x80;
        target->member = t->text;
        return XU_OK;
    }
    if (t->kind == TK_LPAREN && (allowed & 0x20)) {
        target->kind = 8;
        target->nameExpr = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND);
        return target->nameExpr != NULL ? XU_OK : TEVL_E_EXPR;
    }
    tevl_error_mark_compile(ctx, t, -1);
    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TOKEN);
    return TEVL_E_TOKEN;
}

XUStatus tevl_stmt_output_compile(TevlContext *ctx)
{
    auto *target = static_cast<TevlOutputTarget *>(
        tevl_arena_alloc(ctx->currentStream, sizeof(TevlOutputTarget)));
    if (target == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    // Accepts a bare name or a string. Without an operand the parser leaves 0x9 in place, so the
    // stored record still has both bits set.
    target->kind = 0x9;
    XUStatus st = tevl_output_target_parse(ctx, tevl_stmt_tokens(ctx), target);
    if (st != XU_OK)
        return st;
    // Emitted only once the target has parsed, so a bad target leaves no output entry in the code.
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_OUTPUT);
    if (e == NULL)
        return XU_NOMEM;
    e->payload = target;
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

/* file [name [close | expression]] */
XUStatus tevl_stmt_file_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *second = list->head != NULL ? list->head->next : NULL;
    // The close form needs exactly two name tokens, the second being close. It is caught before
    // nameAndValue, which would parse the word as an expression. A lone "file close" has no second
    // token and is taken as a file named close.
    if (second != NULL && second->next == NULL && second->kind == TK_NAME &&
        second->textLength == 5 && tevl_name_equal(second->text, "close", 5) &&
        list->head->kind == TK_NAME) {
        TevlCodeEntry *e = tevl_code_emit(ctx, TS_FILE);
        if (e == NULL)
            return XU_NOMEM;
        e->text = list->head->text;
        e->textLength = list->head->textLength;
        e->flags |= TEVL_EF_FILE_CLOSE;
        tevl_token_list_free(ctx, NULL);
        return tevl_stmt_done(ctx);
    }
    return nameAndValue(ctx, TS_FILE, false);
}

XUStatus tevl_stmt_fileloc_compile(TevlContext *ctx)
{
    return nameAndValue(ctx, TS_FILELOC, false);
}

XUStatus tevl_stmt_dirloc_compile(TevlContext *ctx)
{
    return nameAndValue(ctx, TS_DIRLOC, true);
}

/*
 * exec_assign.cc - exec handlers of the assignment and variable
 * statements (assign, call, set, unset, global, import, expunge, source),
 * of exit, and the no-op that do, end, nop, show, resume and server run.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

XUStatus tevl_noop(TevlCodeEntry *entry, TevlContext *ctx)
{
    (void)entry;
    (void)ctx;
    return XU_OK;
}

/* exit [expression]: the program ends at its recovery point. */
XUStatus tevl_stmt_exit_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    if (entry->expr != NULL) {
        TevlValue *v = tevl_evaluate(ctx, entry->expr, NULL, NULL);
        /* The code keeps its 64 bits; anything but an integer is a failure. */
        const bool integer = v != NULL && v->type == TEVL_INT64;
        const int64_t code = integer ? v->payload.i64
                                     : static_cast<int64_t>(static_cast<int32_t>(TEVL_E_EXPR));
        tevl_value_release(ctx, v, 0);
        ctx->exitCode = code;
        ctx->exitSeverity = code != 0 ? 2 : 0;
        ctx->exitReason = code != 0 ? 6 : 0;
        ctx->exitStatus = integer ? tevl_exit_word(code) : static_cast<int32_t>(TEVL_E_EXPR);
        if (ctx->exitCodeValue != NULL) {
            ctx->exitCodeValue->type = TEVL_INT64;
            ctx->exitCodeValue->payload.i64 = code;
        }
        tevl_status_set(ctx, ctx->exitSeverity, ctx->exitReason, code, NULL);
    }
    if (!ctx->recoveryArmed)
        return TEVL_E_RETURN; /* a run without a program around it just ends */
    tevl_program_exit(ctx);
}

XUStatus tevl_stmt_assign_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    /* Plain numbers into a plain name: no call to find the name, no cell. */
    if (tevl_expr_numbers(entry->expr) == TEVL_NUMBERS &&
        tevl_assign_number(ctx, entry->expr, static_cast<TevlPathStep *>(entry->second)))
        return XU_OK;
    TevlValue *cell = tevl_assign(ctx, static_cast<TevlPathStep *>(entry->second));
    if (cell == NULL)
        return ctx->lastStatus;
    auto *positions = static_cast<TevlPositionSet *>(ctx->pendingSelection);
    ctx->pendingSelection = NULL;
    /* Plain numbers into a number: no cell for the result. */
    if (positions == NULL && tevl_expr_numbers(entry->expr) == TEVL_NUMBERS &&
        tevl_number_target(cell) && tevl_evaluate_into_number(ctx, entry->expr, cell))
        return XU_OK;
    /* A variable holding a plain number into a number: what the copy of its
     * evaluated copy writes. */
    if (positions == NULL && tevl_expr_one_step(entry->expr) && tevl_number_target(cell)) {
        TevlValue *from = tevl_evaluate_lone_name(ctx, entry->expr);
        if (from != NULL && (from->type == TEVL_INT64 || from->type == TEVL_DOUBLE) &&
            from->pending == 0 && from->useCount > 0 && !from->staticFlag) {
            tevl_number_copy(cell, from);
            return XU_OK;
        }
    }
    /* The target is held while the value is evaluated: the expression may
     * delete or replace what holds it (the cell then only loses its value). */
    tevl_target_hold(ctx, cell);
    TevlValue *v = tevl_evaluate(ctx, entry->expr, NULL, NULL);
    if (v == NULL) {
        tevl_target_unhold(ctx, cell);
        tevl_position_set_free(positions);
        return ctx->lastStatus;
    }
    XUStatus st;
    if (positions != NULL) {
        ctx->assignCursor = 0;
        st = tevl_assign_positions(ctx, positions, cell, v);
        tevl_position_set_free(positions);
        tevl_value_release(ctx, v, 0);
    } else {
        st = tevl_value_copy(ctx, cell, v, TEVL_COPY_MOVE);
    }
    tevl_target_unhold(ctx, cell);
    return st;
}

XUStatus tevl_stmt_call_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    TevlValue *v = tevl_evaluate(ctx, entry->expr, NULL, NULL);
    if (v == NULL)
        return ctx->lastStatus;
    tevl_value_release(ctx, v, 0);
    return XU_OK;
}

XUStatus tevl_stmt_set_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    ctx->frame->frameFlags |= entry->flags;
    return XU_OK;
}

XUStatus tevl_stmt_unset_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    ctx->frame->frameFlags &= ~entry->flags;
    return XU_OK;
}

XUStatus tevl_stmt_global_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    return tevl_global_declare(ctx, entry->text) != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_stmt_import_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    return tevl_import_extension(ctx, entry->text);
}

XUStatus tevl_stmt_expunge_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    for (TevlImport *node = ctx->importRing.next; node != &ctx->importRing; node = node->next)
        if (node->nameLength == entry->textLength &&
            tevl_name_equal(node->name, entry->text, entry->textLength)) {
            tevl_import_close(node);
            break;
        }
    return XU_OK;
}

XUStatus tevl_stmt_source_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    TevlValue *cell = tevl_assign(ctx, static_cast<TevlPathStep *>(entry->second));
    if (cell == NULL)
        return ctx->lastStatus;
    char *text = tevl_text_dup(ctx, entry->text != NULL ? entry->text : "", entry->textLength);
    if (text == NULL)
        return XU_NOMEM;
    tevl_value_release(ctx, cell, 1);
    cell->type = TEVL_STRING;
    cell->payload.text = text;
    cell->length = static_cast<int64_t>(entry->textLength);
    return XU_OK;
}

/*
 * exec_control.cc - exec handlers of the control statements (if, the do
 * loops, select, when and endSelect, goto, leave and continue, return,
 * clear), of the definitions that run (class, on, raise), of delete, and
 * the builtin "@whenEval" that when clauses call.
 *
 * Loop states and select records belong to the running frame. A select
 * knows how many selects enclose it, so that a select, a when or an
 * endSelect first drops the records that a goto, leave or return left
 * behind: a when always tests the value of its own select.
 */
#include <string.h>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "debugger/debugger.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

TevlValue *evaluate(TevlContext *ctx, TevlExpr *expr)
{
    return tevl_evaluate(ctx, expr, NULL, NULL);
}

XUStatus jumpWhen(TevlContext *ctx, TevlCodeEntry *e, bool jump)
{
    if (jump)
        tevl_jump(ctx, e->jump);
    return XU_OK;
}

/* Evaluate the entry's condition and jump when its truth is the one given. */
XUStatus jumpOnTruth(TevlContext *ctx, TevlCodeEntry *e, bool jumpWhenTrue)
{
    int plain = 0;
    if (tevl_expr_numbers(e->expr) == TEVL_NUMBERS_COMPARED &&
        tevl_evaluate_truth(ctx, e->expr, &plain))
        return jumpWhen(ctx, e, (plain != 0) == jumpWhenTrue);
    TevlValue *v = evaluate(ctx, e->expr);
    if (v == NULL)
        return ctx->lastStatus;
    const bool truth = tevl_value_is_true(v);
    tevl_value_release(ctx, v, 0);
    return jumpWhen(ctx, e, truth == jumpWhenTrue);
}

/* The frame's loop state of a slot, made or reused. */
TevlLoopState *slotState(TevlContext *ctx, int32_t slot)
{
    TevlCallFrame *f = ctx->frame;
    if (slot >= f->loopSlotCapacity) {
        int64_t room = f->loopSlotCapacity > 0 ? f->loopSlotCapacity * 2 : 4;
        while (room <= slot)
            room *= 2;
        auto **grown = static_cast<void **>(tevl_alloc(ctx->generalPool, static_cast<size_t>(room) * sizeof(void *)));
        if (grown == NULL)
            return NULL;
        if (f->loopSlotCapacity > 0)
            memcpy(grown, f->loopSlots, static_cast<size_t>(f->loopSlotCapacity) * sizeof(void *));
        if (f->loopSlots != f->loopSlotRoom)
            tevl_free(f->loopSlots);
        /* the states moved: the frame's own room holds none of them now */
        f->loopSlotRoom[0] = f->loopSlotRoom[1] = NULL;
        f->loopSlots = grown;
        f->loopSlotCapacity = room;
    }
    /* A loop left by a jump left its state: it goes now. */
    if (f->loopSlots[slot] != NULL)
        tevl_loop_state_put(ctx, static_cast<TevlLoopState *>(f->loopSlots[slot]));
    TevlLoopState *s = tevl_loop_state_get(ctx);
    f->loopSlots[slot] = s;
    return s;
}

TevlLoopState *stateOf(TevlContext *ctx, const TevlDoRecord *rec)
{
    TevlCallFrame *f = ctx->frame;
    return rec->slot < f->loopSlotCapacity ? static_cast<TevlLoopState *>(f->loopSlots[rec->slot])
                                           : NULL;
}

XUStatus posted(TevlContext *ctx, XUStatus status)
{
    tevl_error_mark_run(ctx, NULL, 1);
    tevl_post(ctx, XU_SEV_ERROR, status);
    return status;
}

bool numeric(const TevlValue *v, double *d, int64_t *i, bool *isInt)
{
    if (v == NULL)
        return false;
    if (v->type == TEVL_INT64 || v->type == TEVL_INT32) {
        *i = v->type == TEVL_INT64 ? v->payload.i64 : v->payload.i32;
        *d = static_cast<double>(*i);
        *isInt = true;
        return true;
    }
    if (v->type == TEVL_DOUBLE) {
        *d = v->payload.d;
        *isInt = false;
        return true;
    }
    return false;
}

bool isNan(const TevlValue *v)
{
    return v->type == TEVL_DOUBLE && v->payload.d != v->payload.d &&
           !tevl_double_missing(v->payload.d);
}

/* The loop variable is past the stop in the loop's direction. */
bool pastEnd(const TevlLoopState *s)
{
    if (s->variable != NULL && s->stop != NULL && s->variable->type == TEVL_INT64 &&
        s->stop->type == TEVL_INT64)
        return s->direction ? s->variable->payload.i64 > s->stop->payload.i64
                            : s->variable->payload.i64 < s->stop->payload.i64;
    double vd, sd;
    int64_t vi, si;
    bool vInt, sInt;
    if (!numeric(s->variable, &vd, &vi, &vInt) || !numeric(s->stop, &sd, &si, &sInt))
        return true;
    if (!vInt && tevl_double_missing(vd))
        return !s->direction;
    if (vInt && sInt)
        return s->direction ? vi > si : vi < si;
    return s->direction ? vd > sd : vd < sd;
}

/* Add the step to the variable; false when the sum leaves a number where
 * it was (a double so large that the step is lost in it, or a NaN): the
 * loop could never reach its stop. */
bool stepVariable(TevlLoopState *s)
{
    TevlValue *v = s->variable, *step = s->step;
    if (v->type == TEVL_INT64 && step->type == TEVL_INT64) {
        /* a step past the integers' end ends the loop: the stop lies between */
        int64_t next;
        if (__builtin_add_overflow(v->payload.i64, step->payload.i64, &next))
            s->done = 1;
        else
            v->payload.i64 = next;
        return true;
    }
    double vd, sd;
    int64_t vi, si;
    bool vInt, sInt;
    if (!numeric(v, &vd, &vi, &vInt) || !numeric(step, &sd, &si, &sInt))
        return true;
    if ((!vInt && tevl_double_missing(vd)) || (!sInt && tevl_double_missing(sd)))
        return true;
    const double next = vd + sd;
    v->type = TEVL_DOUBLE;
    v->payload.d = next;
    return next != vd && next == next;
}

} // namespace

/* ----------------------------------------------------------- loop states */

TevlLoopState *tevl_loop_state_get(TevlContext *ctx)
{
    TevlLoopState *s = ctx->freeLoopStates;
    if (s != NULL)
        ctx->freeLoopStates = s->next;
    else if ((s = static_cast<TevlLoopState *>(tevl_alloc(ctx->valuePool, sizeof *s))) == NULL)
        return NULL;
    memset(s, 0, sizeof *s);
    return s;
}

void tevl_loop_state_put(TevlContext *ctx, TevlLoopState *s)
{
    if (s == NULL)
        return;
    tevl_value_drop(ctx, s->stop);
    tevl_value_drop(ctx, s->step);
    tevl_value_drop(ctx, s->collection);
    tevl_value_drop(ctx, s->variable);
    tevl_value_drop(ctx, s->keyVariable);
    s->next = ctx->freeLoopStates;
    ctx->freeLoopStates = s;
}

void tevl_loop_states_free(TevlContext *ctx)
{
    while (ctx->freeLoopStates != NULL) {
        TevlLoopState *s = ctx->freeLoopStates;
        ctx->freeLoopStates = s->next;
        tevl_free(s);
    }
}

/* ------------------------------------------------------------- selects */

void tevl_select_truncate(TevlContext *ctx, TevlCallFrame *f, int64_t depth)
{
    int64_t n = 0;
    for (TevlSelectRecord *r = f->selectStack; r != NULL; r = r->next)
        ++n;
    while (n > depth && f->selectStack != NULL) {
        TevlSelectRecord *r = f->selectStack;
        f->selectStack = r->next;
        tevl_value_drop(ctx, r->value);
        tevl_free(r);
        --n;
    }
}

/* ------------------------------------------------------------ handlers */

XUStatus tevl_stmt_if_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    return jumpOnTruth(ctx, e, false);
}

XUStatus tevl_stmt_dowhile_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    return jumpOnTruth(ctx, e, false);
}

XUStatus tevl_stmt_do_until_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    return jumpOnTruth(ctx, e, true);
}

XUStatus tevl_stmt_doinit_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    auto *rec = static_cast<TevlDoRecord *>(e->payload);
    TevlLoopState *s = slotState(ctx, rec->slot);
    if (s == NULL)
        return XU_NOMEM;
    TevlValue *variable = tevl_assign(ctx, rec->variable);
    if (variable == NULL)
        return ctx->lastStatus;
    ++variable->useCount;
    s->variable = variable;
    TevlValue *start = evaluate(ctx, rec->start);
    if (start == NULL)
        return ctx->lastStatus;
    if (tevl_is_missing(start)) {
        tevl_value_release(ctx, start, 0);
        return posted(ctx, TEVL_E_DO_START);
    }
    tevl_value_copy(ctx, variable, start, TEVL_COPY_MOVE);
    if ((s->stop = evaluate(ctx, rec->stop)) == NULL)
        return ctx->lastStatus;
    ++s->stop->useCount;
    if (tevl_is_missing(s->stop))
        return posted(ctx, TEVL_E_DO_STOP);
    s->untilExpr = NULL;
    s->done = 0;
    if ((s->step = evaluate(ctx, rec->step)) == NULL)
        return ctx->lastStatus;
    ++s->step->useCount;
    if (tevl_is_missing(s->step))
        return posted(ctx, TEVL_E_DO_STEP);
    /* a NaN bound or step has no order: the loop could never end */
    if (isNan(variable) || isNan(s->stop) || isNan(s->step))
        return posted(ctx, TEVL_E_STEP_TYPE);
    const TevlValue *step = s->step;
    if ((step->type == TEVL_INT64 && step->payload.i64 == 0) ||
        (step->type == TEVL_DOUBLE && step->payload.d == 0.0))
        return posted(ctx, TEVL_E_ZERO_STEP);
    if (step->type != TEVL_INT64 && step->type != TEVL_DOUBLE)
        return posted(ctx, TEVL_E_STEP_TYPE);
    s->direction = step->type == TEVL_INT64 ? step->payload.i64 > 0 : step->payload.d > 0;
    rec->direction = s->direction;
    return jumpWhen(ctx, e, true);
}

XUStatus tevl_stmt_doincrement_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    TevlLoopState *s = stateOf(ctx, static_cast<TevlDoRecord *>(e->payload));
    if (s == NULL || s->variable == NULL || s->stop == NULL || s->step == NULL)
        return XU_OK;
    if (s->untilExpr != NULL) {
        TevlValue *v = evaluate(ctx, s->untilExpr);
        if (v == NULL)
            return ctx->lastStatus;
        s->done = tevl_value_is_true(v) ? 1 : 0;
        tevl_value_release(ctx, v, 0);
    }
    if (!s->done && !stepVariable(s) && !pastEnd(s))
        return posted(ctx, TEVL_E_LOOP_STUCK);
    return XU_OK;
}

XUStatus tevl_stmt_doloop_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    auto *rec = static_cast<TevlDoRecord *>(e->payload);
    TevlLoopState *s = stateOf(ctx, rec);
    if (s == NULL || s->variable == NULL || s->done || pastEnd(s))
        return jumpWhen(ctx, e, true);
    if (rec->whileExpr != NULL) {
        TevlValue *v = evaluate(ctx, rec->whileExpr);
        if (v == NULL)
            return ctx->lastStatus;
        const bool truth = tevl_value_is_true(v);
        tevl_value_release(ctx, v, 0);
        if (!truth)
            return jumpWhen(ctx, e, true);
    }
    s->untilExpr = rec->untilExpr;
    return XU_OK;
}

/* Names written alike (letter case aside). */
static bool sameName(const TevlToken *a, const TevlToken *b)
{
    return a != NULL && b != NULL && a->textLength == b->textLength &&
           tevl_name_equal(a->text, b->text, a->textLength);
}

/* Numbers alone: no call that could change a variable. */
static bool plainNumbers(const TevlExpr *expr)
{
    const int64_t path = tevl_expr_numbers(expr);
    return path == TEVL_NUMBERS || path == TEVL_NUMBERS_COMPARED;
}

/* Whether the body of an over loop can change no variable but the plain
 * names it assigns: no calls, no indexes, nothing but number expressions,
 * jumps inside the loop, and no handler or debugger that could run code
 * in between. Such a body leaves the collection as it was, so the loop may
 * walk the collection variable's own list instead of a copy of it. */
static bool bodyLeaves(TevlContext *ctx, const TevlDoRecord *rec, const TevlToken *collection)
{
    if ((tevl_flags(ctx) & TEVL_DBG_GATE) || ctx->stepHook != NULL ||
        ctx->frame->nameBuffer != NULL)
        return false;
    for (TevlCallFrame *f = ctx->frame; f != NULL; f = f == &ctx->baseFrame ? NULL : f->next)
        for (int c = 0; c < TEVL_CONDITIONS; ++c)
            if (f->on[c].action != 0)
                return false;
    if (sameName(rec->variable->name, collection) ||
        (rec->keyVariable != NULL && sameName(rec->keyVariable->name, collection)))
        return false;
    const int64_t over = ctx->pc + 1;
    TevlCodeEntry *head = tevl_code_entry_at_pc(ctx, over);
    if (head == NULL || head->payload != rec || head->jump == NULL)
        return false;
    const int64_t exit = head->jump->target;
    if (exit <= over || static_cast<uint64_t>(exit) > ctx->currentStream->count)
        return false;
    for (int64_t at = over + 1; at < exit; ++at) {
        TevlCodeEntry *e = tevl_entry(ctx->currentStream, at);
        const TevlExecFn exec = tevl_statement_table[e->code].exec;
        if (e->breakpoint != NULL)
            return false;
        if (exec == tevl_noop)
            continue;
        if (exec == tevl_stmt_goto_exec || exec == tevl_stmt_continue_exec ||
            exec == tevl_stmt_if_exec) {
            if (e->jump == NULL || e->jump->target < over || e->jump->target > exit)
                return false;
            if (exec == tevl_stmt_if_exec && !plainNumbers(e->expr))
                return false;
            continue;
        }
        if (exec != tevl_stmt_assign_exec || !plainNumbers(e->expr))
            return false;
        const auto *target = static_cast<const TevlPathStep *>(e->second);
        if (target == NULL || target->next != NULL || target->index != NULL ||
            target->name == NULL || target->name->kind != TK_NAME ||
            sameName(target->name, collection))
            return false;
    }
    return true;
}

/* The collection of an over loop: a list variable whose loop cannot change
 * it is walked in place (held, as the loop variable is), anything else is
 * evaluated into a copy. */
static TevlValue *overCollection(TevlContext *ctx, const TevlDoRecord *rec, bool *shared)
{
    *shared = false;
    const TevlToken *only = rec->start != NULL ? rec->start->nodes : NULL;
    if (only != NULL && only->next == NULL && only->nodeKind == TN_VARIABLE &&
        only->kind == TK_NAME && ctx->listDepth + 1 < TEVL_LIST_NESTING) {
        TevlBinding *b = tevl_variable_find(ctx, only->text, only->textLength, NULL, 0);
        TevlValue *list = b != NULL ? b->value : NULL;
        if (list != NULL && list->type == TEVL_LIST && list->storage == TEVL_STORE_VAR &&
            list->useCount > 0 && list->pending == 0 && !list->staticFlag &&
            bodyLeaves(ctx, rec, only)) {
            /* what the evaluation of the name leaves behind */
            list->sequence = only->sequence;
            ctx->lastStatus = XU_OK;
            ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
            *shared = true;
            return list;
        }
    }
    return evaluate(ctx, rec->start);
}

XUStatus tevl_stmt_dooverinit_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    auto *rec = static_cast<TevlDoRecord *>(e->payload);
    TevlLoopState *s = slotState(ctx, rec->slot);
    if (s == NULL)
        return XU_NOMEM;
    TevlValue *variable = tevl_assign(ctx, rec->variable);
    if (variable == NULL)
        return ctx->lastStatus;
    ++variable->useCount;
    s->variable = variable;
    if (rec->keyVariable != NULL) {
        TevlValue *key = tevl_assign(ctx, rec->keyVariable);
        if (key == NULL)
            return ctx->lastStatus;
        ++key->useCount;
        s->keyVariable = key;
    }
    bool shared = false;
    if ((s->collection = overCollection(ctx, rec, &shared)) == NULL)
        return ctx->lastStatus;
    s->shared = shared ? 1 : 0;
    ++s->collection->useCount;
    if (s->collection->type == TEVL_LIST) {
        s->position = 0;
        tevl_list_subkind(s->collection);
    } else if (s->collection->type == TEVL_TABLE) {
        TevlTableCompanion *c = tevl_table_object_get(ctx, s->collection);
        if (c == NULL)
            return XU_NOMEM;
        s->rowCount = c->table->rowCount;
        s->position = 1;
    } else {
        s->position = -1; /* a single value, once */
    }
    return XU_OK;
}

/* A loop over its variable's own list meets an element that is more than
 * a number or a text: from here it walks a copy, taken as the evaluation of
 * the collection takes one. */
static XUStatus overUnshare(TevlContext *ctx, TevlLoopState *s)
{
    TevlValue *copy = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (copy == NULL)
        return XU_NOMEM;
    XUStatus st = tevl_value_copy(ctx, copy, s->collection, TEVL_COPY_MOVE);
    if (st != XU_OK) {
        tevl_value_release(ctx, copy, 0);
        return st;
    }
    ++copy->useCount;
    tevl_value_drop(ctx, s->collection);
    s->collection = copy;
    s->shared = 0;
    return XU_OK;
}

/* Over a table: the variable is the dictionary of the next row, the key
 * variable its row number. */
static XUStatus overRow(TevlContext *ctx, TevlCodeEntry *e, TevlLoopState *s)
{
    if (s->position > s->rowCount || tevl_table_object_get(ctx, s->collection) == NULL)
        return jumpWhen(ctx, e, true);
    const int64_t row = s->position++;
    if (s->keyVariable != NULL) {
        tevl_value_release(ctx, s->keyVariable, 1);
        s->keyVariable->type = TEVL_INT64;
        s->keyVariable->payload.i64 = row;
    }
    TevlValue *v = s->variable;
    tevl_value_release(ctx, v, 1);
    v->type = TEVL_T_TABLE_ROW;
    v->payload.i64 = row;
    v->tableObject = tevl_table_object_share(s->collection);
    return tevl_table_row_to_dict(ctx, v);
}

bool tevl_over_number_step(TevlCodeEntry *e, TevlContext *ctx)
{
    TevlLoopState *s = stateOf(ctx, static_cast<TevlDoRecord *>(e->payload));
    if (s == NULL || s->variable == NULL || s->collection == NULL || s->given || s->position < 0 ||
        s->keyVariable != NULL || s->collection->type != TEVL_LIST)
        return false;
    const TevlValue *list = s->collection;
    if (s->position >= list->length) {
        jumpWhen(ctx, e, true);
        return true;
    }
    return tevl_over_number_next(s);
}

XUStatus tevl_stmt_doover_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    TevlLoopState *s = stateOf(ctx, static_cast<TevlDoRecord *>(e->payload));
    /* a state whose start failed half way has nothing to go over */
    if (s == NULL || s->variable == NULL || s->collection == NULL || s->given)
        return jumpWhen(ctx, e, true);
    if (s->position == -1) {
        s->given = 1;
        return tevl_value_copy(ctx, s->variable, s->collection, 0);
    }
    if (s->collection->type == TEVL_TABLE)
        return overRow(ctx, e, s);
    TevlValue *list = s->collection;
    while (s->position < list->length && list->payload.slots[s->position] == NULL)
        ++s->position;
    if (s->position >= list->length)
        return jumpWhen(ctx, e, true);
    TevlValue *element = list->payload.slots[s->position];
    if (s->shared && element->type != TEVL_INT64 && element->type != TEVL_DOUBLE &&
        element->type != TEVL_STRING && element->type != TEVL_BOOLEAN) {
        /* copying such an element may do more than read it: the loop goes
         * on over a copy of the list, as if it had taken one at the start */
        XUStatus st = overUnshare(ctx, s);
        if (st != XU_OK)
            return st;
        list = s->collection;
        element = list->payload.slots[s->position];
    }
    if (s->keyVariable != NULL) {
        tevl_value_release(ctx, s->keyVariable, 1);
        if (element->name != NULL) {
            s->keyVariable->payload.text = tevl_text_dup(ctx, element->name, strlen(element->name));
            if (s->keyVariable->payload.text == NULL)
                return XU_NOMEM;
            s->keyVariable->type = TEVL_STRING;
            s->keyVariable->length = static_cast<int64_t>(strlen(element->name));
        } else {
            s->keyVariable->type = TEVL_INT64;
            s->keyVariable->payload.i64 = s->position + 1;
        }
    }
    ++s->position;
    TevlValue *v = s->variable;
    if ((element->type == TEVL_INT64 || element->type == TEVL_DOUBLE) && tevl_number_target(v) &&
        v != element) {
        tevl_number_copy(v, element); /* what the copy below writes */
        return XU_OK;
    }
    /* the variable keeps its own name (a member stays that member) */
    return tevl_value_copy(ctx, v, element, 0);
}

XUStatus tevl_stmt_doclean_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    auto *rec = static_cast<TevlDoRecord *>(e->payload);
    TevlCallFrame *f = ctx->frame;
    if (rec != NULL && rec->slot < f->loopSlotCapacity && f->loopSlots[rec->slot] != NULL) {
        tevl_loop_state_put(ctx, static_cast<TevlLoopState *>(f->loopSlots[rec->slot]));
        f->loopSlots[rec->slot] = NULL;
    }
    return XU_OK;
}

XUStatus tevl_stmt_select_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    TevlCallFrame *f = ctx->frame;
    tevl_select_truncate(ctx, f, e->selectDepth);
    TevlValue *v = NULL;
    if (e->expr != NULL && (v = evaluate(ctx, e->expr)) == NULL)
        return ctx->lastStatus;
    auto *r = static_cast<TevlSelectRecord *>(tevl_alloc(ctx->generalPool, sizeof(TevlSelectRecord)));
    TevlValue *held = r != NULL && v != NULL ? tevl_value_new(ctx, TEVL_STORE_VAR) : NULL;
    if (r == NULL || (v != NULL && held == NULL)) {
        tevl_free(r);
        tevl_value_release(ctx, v, 0);
        return XU_NOMEM;
    }
    if (v != NULL)
        tevl_value_copy(ctx, held, v, TEVL_COPY_MOVE);
    r->value = held;
    r->next = f->selectStack;
    f->selectStack = r;
    return XU_OK;
}

XUStatus tevl_stmt_when_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    tevl_select_truncate(ctx, ctx->frame, e->selectDepth);
    return jumpOnTruth(ctx, e, false);
}

XUStatus tevl_stmt_endselect_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    tevl_select_truncate(ctx, ctx->frame, e->selectDepth);
    return XU_OK;
}

XUStatus tevl_stmt_goto_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    if (e->jump != NULL && e->jump->target != 0)
        return jumpWhen(ctx, e, true);
    /* The label is not in this stream: the run of the stream ends and the
     * caller finds the name. A name too long for the buffer is cut. */
    const size_t n = e->jump != NULL && e->jump->labelLength < sizeof ctx->gotoLabel
                         ? e->jump->labelLength
                         : sizeof ctx->gotoLabel - 1;
    if (e->jump != NULL && e->jump->labelName != NULL)
        memcpy(ctx->gotoLabel, e->jump->labelName, n);
    ctx->gotoLabel[e->jump != NULL && e->jump->labelName != NULL ? n : 0] = 0;
    return TEVL_E_GOTO_OUT;
}

XUStatus tevl_stmt_continue_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    return jumpWhen(ctx, e, true);
}

XUStatus tevl_stmt_return_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    TevlValue *v = ctx->defaultReturnValue;
    /* A name's number: the copy its evaluation makes is the value kept, as
     * the copy of that copy below would be. */
    if (tevl_expr_one_step(e->expr) && (v = tevl_evaluate_name_copy(ctx, e->expr)) != NULL) {
        tevl_value_release(ctx, ctx->returnValue, 0);
        ctx->returnValue = v;
        return TEVL_E_RETURN;
    }
    v = ctx->defaultReturnValue;
    if (e->expr != NULL && (v = evaluate(ctx, e->expr)) == NULL)
        return ctx->lastStatus;
    /* An evaluation gives a temporary of its own: it is the value returned. */
    if (v != ctx->defaultReturnValue && v->storage == TEVL_STORE_TEMP && v->useCount == 0 &&
        !v->staticFlag) {
        tevl_value_release(ctx, ctx->returnValue, 0);
        ctx->returnValue = v;
        return TEVL_E_RETURN;
    }
    TevlValue *r = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (r == NULL) {
        if (v != ctx->defaultReturnValue)
            tevl_value_release(ctx, v, 0);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RETURN_VALUE);
        return XU_NOMEM;
    }
    tevl_value_copy(ctx, r, v, v != ctx->defaultReturnValue ? TEVL_COPY_MOVE : 0);
    tevl_value_release(ctx, ctx->returnValue, 0);
    ctx->returnValue = r;
    return TEVL_E_RETURN;
}

XUStatus tevl_stmt_clear_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    (void)e;
    ctx->interruptPending = 1;
    longjmp(ctx->baseFrame.jumpBuffer, 1);
}

/* --------------------------------------------------- class, on, raise */

XUStatus tevl_stmt_class_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    auto *rec = static_cast<TevlClassRecord *>(e->payload);
    if (tevl_variable_find(ctx, e->text, e->textLength, NULL, 0) != NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_CLASS_EXISTS, e->text);
        return XU_OK;
    }
    TevlBinding *b = tevl_variable_find(ctx, e->text, e->textLength, NULL, 1);
    if (b == NULL || b->value == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_CLASS_NOT_MADE, e->text);
        return XU_OK;
    }
    TevlValue *cls = b->value;
    const int64_t members = rec->constructor != NULL ? 2 : 1;
    if (tevl_value_make_list(cls, members, ctx, TEVL_LIST_DICT) != XU_OK)
        return XU_NOMEM;
    cls->objectMarker = 1;
    TevlValue *methods = cls->payload.slots[0];
    methods->name = tevl_text_dup(ctx, "__methods", 9);
    if (methods->name == NULL ||
        tevl_value_make_list(methods, rec->methodCount, ctx, TEVL_LIST_DICT) != XU_OK)
        return XU_NOMEM;
    int64_t i = 0;
    for (TevlFunction *m = rec->methods; m != NULL && i < rec->methodCount; m = m->next, ++i) {
        TevlValue *cell = methods->payload.slots[i];
        tevl_function_value(ctx, cell, m);
        if ((cell->name = tevl_text_dup(ctx, m->name, m->nameLength)) == NULL)
            return XU_NOMEM;
    }
    if (rec->constructor != NULL) {
        TevlValue *cell = cls->payload.slots[1];
        tevl_function_value(ctx, cell, rec->constructor);
        if ((cell->name = tevl_text_dup(ctx, e->text, e->textLength)) == NULL)
            return XU_NOMEM;
    }
    return XU_OK;
}

XUStatus tevl_stmt_on_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    auto *rec = static_cast<TevlOnRecord *>(e->payload);
    if (rec->condition < 0 || rec->condition >= TEVL_CONDITIONS)
        return XU_OK;
    TevlOnSlot &slot = ctx->frame->on[rec->condition];
    ctx->frame->onSet = 1;
    slot.expr = rec->handlerExpr;
    slot.target = rec->target;
    slot.action = rec->action;
    return XU_OK;
}

XUStatus tevl_stmt_raise_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    const auto condition = static_cast<int32_t>(reinterpret_cast<intptr_t>(e->payload));
    const TevlOnSlot *slot = condition >= 0 && condition < TEVL_CONDITIONS
                                 ? &ctx->frame->on[condition]
                                 : NULL;
    if (slot == NULL || slot->expr == NULL)
        return TEVL_E_EXPR;
    TevlValue *v = tevl_on_handler_run(ctx, slot);
    if (v == NULL)
        return TEVL_E_EXPR;
    tevl_value_release(ctx, v, 0);
    return XU_OK;
}

/* -------------------------------------------------------------- delete */

XUStatus tevl_stmt_delete_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    for (auto *t = static_cast<TevlTargetItem *>(e->payload); t != NULL; t = t->next)
        tevl_value_delete_element(ctx, t->target);
    return XU_OK;
}

/* ---------------------------------------------------------- @whenEval */

XUStatus tevl_builtin_when_eval(TevlContext *ctx, TevlBuiltinArgs *args)
{
    const TevlSelectRecord *r = ctx->frame->selectStack;
    const TevlValue *selector = r != NULL ? r->value : NULL;
    int match = 0;
    for (int64_t i = 0; i < args->count && !match; ++i) {
        const TevlValue *a = args->args[i];
        if (a == NULL)
            continue;
        match = selector != NULL ? tevl_values_equal(selector, a) : tevl_value_is_true(a);
    }
    args->result->type = TEVL_BOOLEAN;
    args->result->payload.b = match ? 1 : 0;
    return XU_OK;
}

int tevl_values_equal(const TevlValue *a, const TevlValue *b)
{
    if (a->type == TEVL_INT64 && b->type == TEVL_INT64)
        return a->payload.i64 == b->payload.i64;
    if (a->type == TEVL_DOUBLE && b->type == TEVL_DOUBLE)
        return !tevl_is_missing(a) && !tevl_is_missing(b) && a->payload.d == b->payload.d;
    if ((a->type == TEVL_INT64 && b->type == TEVL_DOUBLE) ||
        (a->type == TEVL_DOUBLE && b->type == TEVL_INT64)) {
        const TevlValue *i = a->type == TEVL_INT64 ? a : b, *d = a->type == TEVL_DOUBLE ? a : b;
        if (tevl_is_missing(d))
            return 0;
        const double t = __builtin_trunc(d->payload.d);
        return t >= -9.2233720368547758e18 && t < 9.2233720368547758e18 &&
               static_cast<int64_t>(t) == i->payload.i64;
    }
    if (a->type == TEVL_STRING && b->type == TEVL_STRING) {
        const char *x = a->payload.text != NULL ? a->payload.text : "";
        const char *y = b->payload.text != NULL ? b->payload.text : "";
        const size_t nx = strlen(x), ny = strlen(y);
        return nx == ny && memcmp(x, y, nx) == 0;
    }
    return 0;
}

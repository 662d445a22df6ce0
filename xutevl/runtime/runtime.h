/*
 * runtime.h - the runtime's cross-file functions: code streams and the
 * runner, value cells and lists, variables, the evaluator and its
 * operators, calls, numbers, copies, and the statement exec handlers.
 */
#ifndef TEVL_RUNTIME_H
#define TEVL_RUNTIME_H

#include <pthread.h>

#include "debugger/debugger.h"
#include "tevl.h"

/* ------------------------------------------------ streams (streams.cc) */

XUStatus tevl_code_stream_create(TevlContext *ctx, uint64_t number);
XUStatus tevl_code_stream_destroy(TevlCodeStream *stream);
XUStatus tevl_code_stream_clear(TevlContext *ctx, TevlCodeStream *stream);
XUStatus tevl_code_stream_reset(TevlContext *ctx);
/* What the main stream held before a source was compiled; a source that
 * fails to compile or finish is dropped back to it (NULL: everything). */
typedef struct TevlCompileMark {
    uint64_t count;
    TevlJumpRecord *labels;
    uint64_t lineIndex;
    TevlBlock *openBlock;
} TevlCompileMark;
void tevl_compile_mark(TevlContext *ctx, TevlCompileMark *mark);
void tevl_compile_drop(TevlContext *ctx, const TevlCompileMark *mark);
/* Room for entry index i (segments are added as the count grows). */
XUStatus tevl_code_stream_reserve(TevlCodeStream *stream, uint64_t index);
static inline TevlCodeEntry *tevl_entry(TevlCodeStream *s, int64_t i)
{
    return &s->segments[i >> TEVL_SEGMENT_SHIFT][i & (TEVL_SEGMENT_SIZE - 1)];
}
TevlCodeEntry *tevl_code_entry_at_pc(TevlContext *ctx, int64_t index);
TevlCodeEntry *tevl_code_entry_at(TevlContext *ctx, int64_t index, int64_t stream);
/* The compile-time arena of a stream (cleared with it): zero-filled blocks. */
void *tevl_arena_alloc(TevlCodeStream *stream, size_t size);
/* The same not zeroed, for what is written before it is read. */
void *tevl_arena_text(TevlCodeStream *stream, size_t size);
/* The large pieces that cleared and destroyed streams left waiting for the
 * next compile go back to the system. */
void tevl_huge_pieces_release(void);
XUStatus tevl_run_program(TevlContext *ctx);
/* Held by the entries that run code for the host: a destroy from another
 * thread waits until the last one is gone (the outermost names its thread). */
struct TevlRunMark {
    explicit TevlRunMark(TevlContext *c) : ctx(c)
    {
        if (__atomic_fetch_add(&ctx->runsActive, 1, __ATOMIC_ACQ_REL) == 0)
            __atomic_store_n(&ctx->runThread, static_cast<uint64_t>(pthread_self()),
                             __ATOMIC_RELEASE);
    }
    ~TevlRunMark()
    {
        if (__atomic_load_n(&ctx->runsActive, __ATOMIC_ACQUIRE) == 1)
            __atomic_store_n(&ctx->runThread, 0, __ATOMIC_RELEASE);
        /* the run's last touch of the context: a waiting destroy frees it from here */
        __atomic_fetch_sub(&ctx->runsActive, 1, __ATOMIC_RELEASE);
    }
    TevlRunMark(const TevlRunMark &) = delete;
    TevlRunMark &operator=(const TevlRunMark &) = delete;
    TevlContext *ctx;
};
XUStatus tevl_run(TevlContext *ctx, int64_t pc);
XUStatus tevl_program_finish_and_run(TevlContext *ctx);
XUStatus tevl_finish_and_run(TevlContext *ctx);
XUStatus tevl_jump(TevlContext *ctx, const TevlJumpRecord *jump);
/* Leave the run in progress at the program recovery point. */
void tevl_program_exit(TevlContext *ctx) __attribute__((noreturn));
/* A failure that ends the program: leaves by the recovery point with st
 * when one is set, else returns. */
void tevl_program_stop(TevlContext *ctx, XUStatus st);
/* Hold an assignment's target while its value is evaluated, and let go. A
 * jump lets go of the targets held since mark. */
void tevl_target_hold(TevlContext *ctx, TevlValue *cell);
void tevl_target_unhold(TevlContext *ctx, TevlValue *cell);
void tevl_targets_release(TevlContext *ctx, int32_t mark);
TevlEvalStack *tevl_eval_stack_get(TevlContext *ctx);
XUStatus tevl_eval_stack_put(TevlContext *ctx, TevlEvalStack *record);
void tevl_eval_stacks_free(TevlContext *ctx);

/* The context's flag word as the program thread reads it: other threads
 * change its bits atomically. */
static inline uint64_t tevl_flags(const TevlContext *ctx)
{
    return __atomic_load_n(&ctx->flagWord, __ATOMIC_RELAXED);
}

/* ------------------------------------------------- values (values.cc) */

extern const char *tevl_type_names[117];
TevlValue *tevl_value_new(TevlContext *ctx, uint32_t storage);
TevlValue *tevl_value_new_named(TevlContext *ctx, uint32_t storage, const char *name);
TevlValue *tevl_value_new_pinned(TevlContext *ctx, uint32_t storage, TevlCodeStream *stream);
/* A cell kept aside for reuse by its one holder leaves the ring as a freed
 * cell does; only a plain number cell that a drop would free can be (else
 * drop it). take_back makes it what tevl_value_new gives; give_up frees it. */
static inline int tevl_value_can_set_aside(const TevlValue *v)
{
    /* a number cell that a drop would free, owning nothing */
    return v != NULL && !v->staticFlag && v->useCount <= 1 && v->storage == TEVL_STORE_VAR &&
           (v->type == TEVL_INT64 || v->type == TEVL_DOUBLE) && v->name == NULL &&
           v->tableObject == NULL && v->next != NULL;
}
void tevl_value_set_aside(TevlValue *v);
void tevl_value_take_back(TevlContext *ctx, TevlValue *v, uint32_t storage);
/* take_back as a variable, then the number (INT64 or DOUBLE) copied in. */
void tevl_value_take_back_number(TevlContext *ctx, TevlValue *v, const TevlValue *number);
void tevl_value_give_up(TevlContext *ctx, TevlValue *v);
TevlValue *tevl_dict_value_new(TevlContext *ctx, int64_t count, TevlValue **elements,
                               const char *name);
XUStatus tevl_value_release_cell(TevlContext *ctx, TevlValue *v, int force);
/* Release a cell that nothing holds (force: empty it, the cell stays). A
 * held cell is the common case: it costs no call. */
static inline XUStatus tevl_value_release(TevlContext *ctx, TevlValue *v, int force)
{
    if (v == NULL || v->staticFlag || (!force && v->useCount != 0))
        return XU_OK;
    return tevl_value_release_cell(ctx, v, force);
}
XUStatus tevl_value_release_temp(TevlContext *ctx, TevlValue *v);
/* Drop one holder: use count down, then a release that frees at 0. */
static inline void tevl_value_drop(TevlContext *ctx, TevlValue *v)
{
    if (v != NULL) {
        if (v->useCount > 0)
            --v->useCount;
        tevl_value_release(ctx, v, 0);
    }
}
/* A number in a temporary cell that nothing holds: it can take a result. */
static inline int tevl_value_reusable(const TevlValue *v)
{
    return v->storage == TEVL_STORE_TEMP && v->useCount == 0 && !v->staticFlag &&
           v->name == NULL && v->pending == 0 &&
           (v->type == TEVL_INT64 || v->type == TEVL_DOUBLE);
}
/* The host's 32-bit exit word of a 64-bit exit code: the code when it fits,
 * else a word outside 0..255 of the same sign (the code stays in exitCode). */
static inline int32_t tevl_exit_word(int64_t code)
{
    return code < 0 ? INT32_MIN : code > INT32_MAX ? INT32_MAX : static_cast<int32_t>(code);
}
void tevl_values_free_all(TevlContext *ctx);
/* Payload memory of values: the current stream's pool, freed by address. */
void *tevl_payload_alloc(TevlContext *ctx, size_t size);
char *tevl_text_dup(TevlContext *ctx, const char *text, size_t length);

/* Positions a program may write: the bound of ranges. Lists hold at most
 * TEVL_LIST_MAX_SLOTS slots, so no size computation of slots overflows. */
#define TEVL_MAX_POSITION ((int64_t)1 << 26)
#define TEVL_LIST_MAX_SLOTS ((int64_t)1 << 28)
/* The bytes of n slots; false for a count out of bounds. */
static inline int tevl_slot_bytes(int64_t n, size_t *bytes)
{
    if (n < 0 || n > TEVL_LIST_MAX_SLOTS)
        return 0;
    *bytes = (size_t)n * sizeof(TevlValue *);
    return 1;
}
XUStatus tevl_list_reserve(TevlValue *cell, int64_t n, TevlContext *ctx);
XUStatus tevl_list_resize(TevlValue *cell, int64_t n, TevlContext *ctx);
XUStatus tevl_value_make_list_empty(TevlValue *cell, int64_t n, TevlContext *ctx, uint32_t kind);
XUStatus tevl_value_make_list(TevlValue *cell, int64_t n, TevlContext *ctx, uint32_t kind);
XUStatus tevl_value_make_list_sized(TevlValue *cell, int64_t m, int64_t n, TevlContext *ctx,
                                    uint32_t kind);
uint32_t tevl_list_subkind(TevlValue *cell);
XUStatus tevl_list_set_subkind(TevlContext *ctx, TevlValue *cell, uint32_t kind);
TevlValue *tevl_list_member(TevlContext *ctx, TevlValue *cell, const char *name);
TevlValue *tevl_list_slot(TevlContext *ctx, TevlValue *cell, int64_t position);
TevlValue *tevl_assign(TevlContext *ctx, TevlPathStep *path);

void tevl_missing_values_init(TevlContext *ctx);
double tevl_missing_value_lookup(TevlContext *ctx, const char *name);
static inline int tevl_is_missing(const TevlValue *v)
{
    return v != NULL && v->type == TEVL_DOUBLE && ((uint64_t)v->payload.i64 >> 48) == 0xffff;
}
static inline int tevl_double_missing(double d)
{
    uint64_t bits;
    __builtin_memcpy(&bits, &d, sizeof bits);
    return (bits >> 48) == 0xffff;
}
TevlValue *tevl_missing_new(TevlContext *ctx);
/* A double truncated toward zero into an integer: NaN gives 0, and what
 * lies beyond the integers gives the nearest end. */
static inline int64_t tevl_double_to_int(double d)
{
    if (!(d == d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return INT64_MAX;
    if (d <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}
XUStatus tevl_dump_values(TevlContext *ctx, int selector);
XUStatus tevl_print_banner(TevlContext *ctx);
TevlValue *tevl_int_value(TevlContext *ctx, int64_t n); /* a new temporary INT64 */
/* An INT64 cell for a list's slot: held by the list as every element is. */
TevlValue *tevl_int_element(TevlContext *ctx, int64_t n);
TevlValue *tevl_double_value(TevlContext *ctx, double d); /* a new temporary DOUBLE */
TevlValue *tevl_bool_value(TevlContext *ctx, int truth); /* a new temporary BOOLEAN */

/* --------------------------------------------- variables (variables.cc) */

TevlBinding *tevl_variable_find(TevlContext *ctx, const char *name, size_t length,
                                TevlEvalStack *eval, int create);
int tevl_name_equal(const char *a, const char *b, size_t n);
/* tevl_variable_find for a name whose node keeps a cache. At top level,
 * without a scope or inline frames, a name is a global one: what it found
 * last time holds while no global binding went. */
TevlBinding *tevl_variable_find_caching(TevlContext *ctx, const char *name, size_t length,
                                        TevlEvalStack *eval, int create, TevlNameCache *cache);
static inline TevlBinding *tevl_variable_find_cached(TevlContext *ctx, const char *name,
                                                     size_t length, TevlEvalStack *eval,
                                                     int create, TevlNameCache *cache)
{
    if ((eval == NULL || eval->scope == NULL) && ctx->inlineFrames.prev == &ctx->inlineFrames) {
        if (ctx->frame == &ctx->baseFrame) {
            if (cache->binding != NULL && cache->epoch == ctx->globalEpoch)
                return cache->binding;
            /* the binding found last, as tevl_variable_find_caching tries it */
            TevlBinding *last = ctx->lastGlobal;
            if (last != NULL && ctx->lastGlobalEpoch == ctx->globalEpoch &&
                last->nameLength == length && tevl_name_equal(last->name, name, length)) {
                cache->binding = last;
                cache->epoch = ctx->globalEpoch;
                return last;
            }
        } else {
            /* In a function body most names are its parameters, which come
             * first in the search (in their order, in any letter case): a
             * name written as the parameter was is found without a call. */
            for (TevlBinding *b = ctx->frame->params; b != NULL; b = b->next) {
                if (b->nameLength != length)
                    continue;
                size_t i = 0;
                while (i < length && b->name[i] == name[i])
                    ++i;
                if (i == length || tevl_name_equal(b->name + i, name + i, length - i))
                    return b;
            }
        }
    }
    return tevl_variable_find_caching(ctx, name, length, eval, create, cache);
}
TevlBinding *tevl_global_declare(TevlContext *ctx, const char *name);
/* The global binding of a name, visible or not. */
TevlBinding *tevl_global_find(TevlContext *ctx, const char *name, size_t length);
/* A parameter or local variable of the frame by name. */
TevlBinding *tevl_frame_find(const TevlCallFrame *frame, const char *name, size_t length);
XUStatus tevl_variable_delete(TevlContext *ctx, const char *name);
TevlBinding *tevl_binding_new(TevlContext *ctx, const char *name, size_t length);
void tevl_binding_free(TevlContext *ctx, TevlBinding *b);
/* The binding record goes, its value is left alone. */
void tevl_binding_discard(TevlContext *ctx, TevlBinding *b);
/* A global binding leaves the index of global names. */
void tevl_global_forget(TevlContext *ctx, TevlBinding *b);
int tevl_strcasecmp(const char *a, const char *b);
TevlFunction *tevl_function_find(TevlContext *ctx, const char *name, size_t length);

/* --------------------------------------------- evaluation (evaluator.cc) */

TevlValue *tevl_evaluate(TevlContext *ctx, TevlExpr *expr, TevlBinding *scope, void *rowContext);
/* Work out once, after parsing, in which order the nodes of an expression
 * apply (when the order depends on nothing but the nodes): evaluation then
 * follows that order instead of applying precedence again. */
void tevl_expr_prepare(TevlContext *ctx, TevlExpr *expr);
TevlValue *tevl_evaluate_arg(TevlContext *ctx, TevlExpr *expr, TevlValue *list);
/* Every prepared expression starts with this head (its steps follow, in
 * evaluator.cc): statements ask which number path takes it without a call. */
typedef struct TevlProgramHead {
    int32_t count;   /* steps */
    int32_t numbers; /* 0, TEVL_NUMBERS or TEVL_NUMBERS_COMPARED */
    int32_t names;   /* name caches after the steps */
    int32_t words;   /* words of the compact number code after them */
} TevlProgramHead;
#define TEVL_NUMBERS 1          /* names, constants and plain arithmetic */
#define TEVL_NUMBERS_COMPARED 2 /* such operands of one comparison */
#define TEVL_NUMBERS_CALLS 3    /* plain arithmetic around calls of user functions */
#define TEVL_NUMBERS_CALLS_COMPARED 4
static inline int64_t tevl_expr_numbers(const TevlExpr *expr)
{
    return expr != NULL && expr->program != NULL
               ? reinterpret_cast<const TevlProgramHead *>(expr->program)->numbers
               : 0;
}
/* A number cell that an assignment may overwrite in place, as the copy of a
 * number into it would. */
static inline int tevl_number_target(const TevlValue *v)
{
    return (v->type == TEVL_INT64 || v->type == TEVL_DOUBLE || v->type == TEVL_NIL) &&
           !v->staticFlag && v->storage != TEVL_STORE_CONST;
}
/* A number copied over such a target, as tevl_value_copy copies it: the
 * target owns nothing to release and keeps its name and holders. */
static inline void tevl_number_copy(TevlValue *target, const TevlValue *source)
{
    target->subKind = 0;
    target->storage = TEVL_STORE_VAR;
    target->capacity = 0;
    target->length = 0;
    target->pending = 0;
    target->keyed = source->keyed;
    target->flags = source->flags & ~static_cast<uint32_t>(0x10);
    target->objectMarker = source->objectMarker;
    target->type = source->type;
    target->payload = source->payload;
    target->format = source->format;
}
/* An expression of plain numbers evaluated straight into such a target, as
 * evaluating it and copying the result there would: 1 done, 0 when it must
 * be evaluated the ordinary way (nothing was changed then). */
int tevl_evaluate_into_number(TevlContext *ctx, TevlExpr *expr, TevlValue *target);
/* The variable cell an expression of one name evaluates from, found as
 * the evaluation finds it (what that leaves behind included); NULL when
 * the expression is not one name or the name needs the evaluation. */
TevlValue *tevl_evaluate_lone_name(TevlContext *ctx, TevlExpr *expr);
/* The name cache and node through which tevl_evaluate_lone_name finds the
 * name of a prepared expression of one name; NULL for another one. */
TevlNameCache *tevl_lone_name_cache(TevlExpr *expr, const TevlToken **node);
/* An expression of one name holding a number: the new cell with the copy
 * its evaluation gives, found and left as the evaluation does; NULL when
 * it must be evaluated the ordinary way (nothing was changed then). */
TevlValue *tevl_evaluate_name_copy(TevlContext *ctx, TevlExpr *expr);
/* A prepared expression of one step (a name or a constant): what a caller
 * asks before tevl_evaluate_lone_name, without a call. */
static inline int tevl_expr_one_step(const TevlExpr *expr)
{
    return expr != NULL && expr->program != NULL &&
           reinterpret_cast<const TevlProgramHead *>(expr->program)->count == 1;
}
/* The assignment of such an expression to a plain name at top level whose
 * cache holds, as tevl_assign and tevl_evaluate_into_number do it: 1 done,
 * 0 when it must be done the ordinary way (nothing was changed then). */
int tevl_assign_number(TevlContext *ctx, TevlExpr *expr, const TevlPathStep *path);
/* What tevl_assign_number asks of the run: top level, no selection pending. */
/* What tevl_assign_number_top may take: TEVL_NUMBERS or TEVL_NUMBERS_CALLS. */
static inline bool tevl_expr_assigns_number(const TevlExpr *expr)
{
    static_assert(TEVL_NUMBERS == 1 && TEVL_NUMBERS_COMPARED == 2 && TEVL_NUMBERS_CALLS == 3 &&
                      TEVL_NUMBERS_CALLS_COMPARED == 4,
                  "one test takes both: 1 | 2 and 3 | 2 are 3, 2 | 2 and 4 | 2 are not");
    return (tevl_expr_numbers(expr) | 2) == 3;
}
static inline int tevl_assign_at_top(const TevlContext *ctx)
{
    return ctx->pendingSelection == NULL && ctx->frame == &ctx->baseFrame &&
           ctx->inlineFrames.prev == &ctx->inlineFrames;
}
/* tevl_assign_number for a caller that knows the expression takes that
 * path (TEVL_NUMBERS) and tevl_assign_at_top holds; it also takes code
 * around calls (TEVL_NUMBERS_CALLS) when every call in it runs frameless. */
int tevl_assign_number_top(TevlContext *ctx, TevlExpr *expr, const TevlPathStep *path);
/* Nothing watches the statements one by one (a debugger that could stop
 * the program, the host's step hook), no cancel is asked and no collection
 * waits: a statement that runs
 * no code of the program's may take a short way, which leaves what the
 * general one leaves. */
static inline bool tevl_unwatched(const TevlContext *ctx)
{
    return !(tevl_flags(ctx) & (TEVL_FLAG_CANCEL | TEVL_DBG_GATE)) && ctx->stepHook == NULL &&
           !ctx->collectPending;
}
/* A loop at top level whose body is one plain number assignment (with at
 * most an entry that does nothing) before the jump back: its turns run in
 * one call while nothing watches, each the assignment and then the loop's
 * step, leaving at every way out what the runner would have left. */
typedef struct TevlTurns {
    TevlCodeStream *stream;
    TevlCodeEntry *body; /* the assignment, current when the turns start */
    TevlCodeEntry *step; /* a counting loop's test, or the over statement */
    TevlLoopState *state;
    int64_t bodyAt, stepAt;
} TevlTurns;
enum {
    TEVL_TURNS_NONE,     /* nothing done: the runner goes on as it would */
    TEVL_TURNS_DECLINED, /* the body's assignment needs the general way */
    TEVL_TURNS_WATCHED,  /* something watches since the last assignment */
    TEVL_TURNS_STEP,     /* the loop's step needs the general way */
    TEVL_TURNS_ENDED     /* the step ended the loop: nextPc is where it goes */
};
/* The counting loop's step: its integer variable, stop and step; the test
 * entry as step. */
int tevl_count_turns(TevlContext *ctx, const TevlTurns *t);
/* The same with a body of one append of a number variable at a list's end
 * (tevl_assign_append_name); -1 when an append failed as its handler
 * fails. */
int tevl_append_turns(TevlContext *ctx, const TevlTurns *t);
/* A counting loop's step as the runner's short way takes it: NONE
 * stepped, else how the turns end (the state of its test left when it
 * ended the loop). */
static inline int tevl_count_step(TevlContext *ctx, const TevlTurns *t)
{
    const TevlLoopState *s = t->state;
    TevlValue *v = s->variable;
    int64_t i;
    if (v->type != TEVL_INT64 || __builtin_add_overflow(v->payload.i64, s->step->payload.i64, &i))
        return TEVL_TURNS_STEP;
    v->payload.i64 = i;
    if ((s->direction ? i > s->stop->payload.i64 : i < s->stop->payload.i64) &&
        t->step->jump != NULL) {
        ctx->pc = t->stepAt;
        ctx->nextPc = t->step->jump->target;
        t->stream->currentEntry = t->step;
        return TEVL_TURNS_ENDED;
    }
    return TEVL_TURNS_NONE;
}
/* The over loop through a list of numbers whose step ran just before. */
int tevl_over_turns(TevlContext *ctx, const TevlTurns *t);
/* name[dim(name) + 1] = a variable holding a number: the append, as the
 * assignment's handler does it, by ways that can neither fail nor run code
 * of the program's. 1 done, 0 when the handler must do it (what was changed
 * then is what the handler changes anew), -1 failed with its status in
 * ctx->lastStatus, as the handler's. */
int tevl_assign_append_name(TevlContext *ctx, TevlExpr *expr, TevlPathStep *path);
/* The step of an over loop through a list of numbers without a key
 * variable, or its end: true done, false when the statement must run
 * (nothing was changed then). */
bool tevl_over_number_step(TevlCodeEntry *e, TevlContext *ctx);
/* That step's next element, before the list's end, into the variable when
 * both are plain numbers: false when the statement must take it (nothing
 * was changed then). */
static inline bool tevl_over_number_next(TevlLoopState *s)
{
    const TevlValue *element = s->collection->payload.slots[s->position];
    TevlValue *v = s->variable;
    if (element == NULL || (element->type != TEVL_INT64 && element->type != TEVL_DOUBLE) ||
        !tevl_number_target(v) || v == element)
        return false;
    ++s->position;
    tevl_number_copy(v, element);
    return true;
}
/* A comparison of plain numbers evaluated to its truth without a cell: 1
 * done, 0 when it must be evaluated the ordinary way (nothing changed). */
int tevl_evaluate_truth(TevlContext *ctx, TevlExpr *expr, int *truth);
TevlValue *tevl_list_value_new(TevlContext *ctx);

/* ------------------------------------------- operators (arith.cc, lists.cc) */

XUStatus tevl_op_invalid(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_pass(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_arith(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_concat(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_max(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_min(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_logic(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_not(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_tilde(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_negate(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_deref(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_unique(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_increment(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_decrement(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_setkey(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_col(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_cast(TevlOpArgs *a, TevlContext *ctx);
void tevl_value_apply_pending(TevlValue *v);
XUStatus tevl_op_list_sep(TevlOpArgs *a, TevlContext *ctx);
int tevl_value_is_true(const TevlValue *v);
XUStatus tevl_list_copy(TevlContext *ctx, TevlValue *target, TevlValue *source, uint32_t flags);

/* ------------------------------------------------------- calls (calls.cc) */

XUStatus tevl_op_call(TevlOpArgs *a, TevlContext *ctx);
/* The builtin row a called name written in the program found last time,
 * while the function tables are unchanged; NULL when the call operator
 * must search. */
const TevlBuiltinRow *tevl_builtin_known(const TevlValue *callee);
/* A builtin's handler called on count argument cells, as the call
 * operator calls it: 0 with *result, TEVL_E_DECLINED, or a status. */
XUStatus tevl_builtin_invoke(TevlContext *ctx, const TevlBuiltinRow *row, TevlValue **args,
                             int64_t count, TevlEvalStack *eval, TevlValue **result);
/* The user function a called name written in the program found last time,
 * when the call operator would call it again without a search; NULL when
 * the call operator must decide. */
TevlFunction *tevl_call_known_function(TevlContext *ctx, TevlValue *callee);
/* That function called on an argument list, as the call operator calls it:
 * the list and the callee go as the operator lets them go, and eval holds
 * them for a jump out meanwhile. The result, or NULL (ctx->lastStatus). */
TevlValue *tevl_call_known(TevlContext *ctx, TevlFunction *fn, TevlValue *callee,
                           TevlValue *args, TevlEvalStack *eval);
/* tevl_call_known_function's answer for a call made inside a function
 * whose own names cannot answer the callee's name, no inline frame open. */
TevlFunction *tevl_call_pure_callee(TevlContext *ctx, TevlValue *callee);
/* Counts the rows added to the host function table (calls.cc). */
extern uint64_t tevl_tables_generation;
/* What a name's cell holds beside the function it remembers while the
 * tables are as they were. */
static inline uint64_t tevl_call_known_tag(void) { return tevl_tables_generation * 4 + 1; }
/* A new argument list (flag 0x10): the one the last call let go of, if kept. */
TevlValue *tevl_args_list_new(TevlContext *ctx);
XUStatus tevl_register_functions(TevlContext *ctx, const TevlHostFunction *rows);
/* The rows the hosts registered (for the help listing). */
const TevlHostFunction *tevl_host_functions(void);
XUStatus tevl_import_extension(TevlContext *ctx, const char *name);
void tevl_import_close(TevlImport *node);

/* ------------------------------------------------- numbers (numeric.cc) */

int tevl_parse_numeric_literal(TevlContext *ctx, const char *text, double *d, int64_t *i,
                               int64_t *zeros);
int tevl_text_to_double(TevlContext *ctx, const char *text, double *d, int64_t *i);
int tevl_parse_binary_digits(TevlContext *ctx, const char *text, double *d, int64_t *i);
int tevl_parse_hex_digits(TevlContext *ctx, const char *text, uint64_t *u);
XUStatus tevl_numeric_promote(TevlContext *ctx, TevlOpArgs *a);
int tevl_operand_convert(TevlContext *ctx, TevlOpArgs *a, int side);
int tevl_operand_truth(TevlContext *ctx, const TevlValue *v);
int tevl_value_ge(TevlContext *ctx, const TevlValue *left, const TevlValue *right);
int tevl_missing_arith(TevlContext *ctx, TevlOpArgs *a);
TevlValue *tevl_value_to_zero(TevlContext *ctx, TevlValue *v);
char *tevl_pool_strdup(XUPoolh pool, const char *text);
char *tevl_pool_strndup(XUPoolh pool, const char *text, size_t n);
char *tevl_pool_strndup_room(XUPoolh pool, const char *text, size_t n, size_t extra);
void *tevl_pool_memdup(XUPoolh pool, const void *bytes, size_t n);
size_t tevl_rtrim_len(const char *text, size_t length);
double tevl_bits_double(uint64_t bits);
uint64_t tevl_double_bits(double d);

/* --------------------------------------------------- copies (copy.cc) */

/* Lists nest at most this deep: copies, comparisons and prints of lists
 * recurse once a level. */
#define TEVL_LIST_NESTING 1000
/* One level deeper into a list walk: false, with the error posted, past
 * the bound; a true answer is paired with --ctx->listDepth. */
int tevl_list_walk_enter(TevlContext *ctx);

#define TEVL_COPY_NAME 1u
#define TEVL_COPY_MOVE 2u
XUStatus tevl_value_copy(TevlContext *ctx, TevlValue *target, TevlValue *source, uint32_t flags);
XUStatus tevl_text_pad_blanks(TevlContext *ctx, TevlValue *v, int64_t width);
XUStatus tevl_output_write(TevlContext *ctx, TevlOutputDest *dest, const char *text);

/* ------------------------------------------- exec handlers (exec_*.cc) */

XUStatus tevl_noop(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_exit_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_assign_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_call_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_set_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_unset_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_global_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_import_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_expunge_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_source_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_print_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_plst_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_put_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_describe_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_format_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_output_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_file_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_fileloc_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_dirloc_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_value_print(TevlContext *ctx, TevlValue *v);

/* Control flow, definitions that run, delete (exec_control.cc). */
XUStatus tevl_stmt_if_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_dowhile_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_do_until_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_doinit_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_doincrement_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_doloop_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_dooverinit_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_doover_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_doclean_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_select_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_when_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_endselect_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_goto_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_continue_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_return_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_clear_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_class_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_on_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_raise_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_delete_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_beginplot_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_builtin_when_eval(TevlContext *ctx, TevlBuiltinArgs *args);
/* The equality of when clauses: numbers by value (a double truncated
 * against an integer), texts by their bytes; missing values never. */
int tevl_values_equal(const TevlValue *a, const TevlValue *b);
TevlLoopState *tevl_loop_state_get(TevlContext *ctx);
void tevl_loop_state_put(TevlContext *ctx, TevlLoopState *state);
void tevl_loop_states_free(TevlContext *ctx);
/* Drop the select records of a frame above depth. */
void tevl_select_truncate(TevlContext *ctx, TevlCallFrame *frame, int64_t depth);

/* ------------------------------------------- user calls (frames.cc) */

TevlCallFrame *tevl_frame_alloc(TevlContext *ctx);
/* The loop states and select records a frame still holds go. */
void tevl_frame_states_release(TevlContext *ctx, TevlCallFrame *frame);
void tevl_frames_free(TevlContext *ctx);
/* How many calls may still nest from here before the depth limit refuses
 * one (0 while refused calls unwind). */
int64_t tevl_call_depth_left(TevlContext *ctx);
/* A level more of nesting (an execute call), counted as calls count: true
 * when the limit refuses it (posted once, the program stopped, lastStatus
 * set); else the depth it runs at in *newDepth. */
bool tevl_nesting_refused(TevlContext *ctx, int64_t *newDepth);
/* The frameless forms of user functions the context keeps (evaluator.cc). */
void tevl_pure_forms_free(TevlContext *ctx);
/* Frames above keep go, and the inline calls newer than keepInline (NULL:
 * every one). */
void tevl_frames_unwind(TevlContext *ctx, TevlCallFrame *keep, TevlCallFrame *keepInline = NULL);
/* The number of the innermost inline call in progress; 0 outside any. */
uint64_t tevl_inline_call(TevlContext *ctx);
TevlBinding *tevl_frame_name_create(TevlContext *ctx, const char *name, size_t length);
void tevl_frame_name_free(TevlContext *ctx, TevlBinding *b);
TevlBinding *tevl_call_args_bind(TevlContext *ctx, char **names, int64_t count, TevlValue *args,
                                 TevlValue *self);
TevlValue *tevl_call_frame_push(TevlContext *ctx, TevlFunction *fn, TevlBinding *params);
/* A user function called with an argument list (NULL: none) and self. */
TevlValue *tevl_call_function(TevlContext *ctx, TevlFunction *fn, TevlValue *args, TevlValue *self,
                              int inlineCall);
TevlValue *tevl_class_call(TevlContext *ctx, TevlValue *cls, TevlValue *args, int inlineCall);
/* A cell made a function value of fn. */
XUStatus tevl_function_value(TevlContext *ctx, TevlValue *cell, TevlFunction *fn);

/* ---------------------------------------- external functions (efnc.cc) */

XUStatus tevl_efnc_load(TevlContext *ctx);
void *tevl_efnc_handle_get(TevlContext *ctx, const char *name, size_t length);
void tevl_efnc_handles_release(TevlContext *ctx);
/* A library function's object, its prototype printed to the journal; the
 * caller releases it (xuefncFunctionRelease). NULL for an unknown name. */
void *tevl_efnc_lookup(TevlContext *ctx, const char *name);
XUStatus tevl_efnc_call(TevlContext *ctx, void *handle, TevlValue *argList, TevlValue *result);
XUStatus tevl_efnc_invoke(TevlContext *ctx, void *handle, TevlBuiltinArgs *args, TevlValue *result);
TevlBuiltinArgs *tevl_flatten_args(TevlContext *ctx, TevlBuiltinArgs *args);

/* ----------------------------------- comparisons (compare.cc) */

XUStatus tevl_op_compare(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_compare_trim(TevlOpArgs *a, TevlContext *ctx);
int tevl_dict_equal(TevlContext *ctx, TevlValue *l, TevlValue *r);
int tevl_values_equal_op(TevlContext *ctx, TevlValue *l, TevlValue *r);

/* --------------------------------------- list operators (listops.cc) */

XUStatus tevl_list_append_cell(TevlContext *ctx, TevlValue *list, TevlValue *cell);
XUStatus tevl_list_append(TevlContext *ctx, TevlOpArgs *a);
XUStatus tevl_list_union(TevlContext *ctx, TevlOpArgs *a);
XUStatus tevl_list_difference(TevlContext *ctx, TevlOpArgs *a);
XUStatus tevl_list_intersect(TevlContext *ctx, TevlOpArgs *a, TevlValue *right);
XUStatus tevl_list_unique(TevlContext *ctx, TevlOpArgs *a);
TevlValue *tevl_list_where(TevlContext *ctx, TevlValue *list, TevlExpr *filter);
XUStatus tevl_op_make_list(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_between_test(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_in(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_contains(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_like(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_op_between(TevlOpArgs *a, TevlContext *ctx);

/* --------------------------------- members and indexes (member.cc, index.cc) */

XUStatus tevl_op_member(TevlOpArgs *a, TevlContext *ctx);
TevlValue *tevl_list_select(TevlContext *ctx, TevlValue *list, TevlValue *index);
TevlValue *tevl_list_exclude(TevlContext *ctx, TevlValue *list, TevlValue *index);
TevlValue *tevl_text_pick_chars(TevlContext *ctx, const char *text, size_t bytes, TevlValue *index);
TevlValue *tevl_text_remove_chars(TevlContext *ctx, const char *text, size_t bytes, TevlValue *index);
int64_t tevl_value_to_int(TevlContext *ctx, const TevlValue *v, int64_t minimum, int64_t maximum);
TevlPositionSet *tevl_position_list(TevlContext *ctx, TevlValue *target, TevlValue *index,
                                    int noRangeCheck);
void tevl_position_set_free(TevlPositionSet *set);
XUStatus tevl_assign_positions(TevlContext *ctx, const TevlPositionSet *set, TevlValue *target,
                               TevlValue *source);
XUStatus tevl_assign_positions_list(TevlContext *ctx, const TevlPositionSet *set,
                                    TevlValue *target, TevlValue **values, int64_t count);
XUStatus tevl_assign_text_positions(TevlContext *ctx, const TevlPositionSet *set, TevlValue *target,
                                    const char *source);
XUStatus tevl_value_delete_element(TevlContext *ctx, TevlPathStep *path);
XUStatus tevl_dict_remove_member(TevlContext *ctx, TevlValue *dict, const char *name);

#endif /* TEVL_RUNTIME_H */

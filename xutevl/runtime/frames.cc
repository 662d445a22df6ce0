/*
 * frames.cc - calls of user functions: call frames and their bindings, the
 * binding of arguments to parameters (scalars by copy unless the parameter
 * is in_out, texts, lists, tables and blobs shared), inline calls that
 * create their names in the caller's frame, and class calls that make
 * objects (methods reach their object through the function value's self).
 *
 * A frame lives exactly as long as its call. Frames are kept on a free list
 * of the context with their name buffers, so that a call in a loop costs no
 * allocation beyond its bindings. Each frame owns its do-loop states and
 * its select stack; a call that is left by any way gives them back.
 */
#include <stddef.h>
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

/* Calls deeper than this are refused: every level costs native stack. */
constexpr int64_t kMaxDepth = TEVL_CALL_DEPTH_MAX;

void freeLoopStates(TevlContext *ctx, TevlCallFrame *f)
{
    for (int64_t i = 0; i < f->loopSlotCapacity; ++i)
        if (f->loopSlots[i] != NULL) {
            tevl_loop_state_put(ctx, static_cast<TevlLoopState *>(f->loopSlots[i]));
            f->loopSlots[i] = NULL;
        }
    if (f->loopSlots != f->loopSlotRoom)
        tevl_free(f->loopSlots);
    f->loopSlotRoom[0] = f->loopSlotRoom[1] = NULL;
    f->loopSlots = f->loopSlotRoom;
    f->loopSlotCapacity = 2;
}

void freeBindings(TevlContext *ctx, TevlBinding *b)
{
    while (b != NULL) {
        TevlBinding *next = b->next;
        tevl_binding_free(ctx, b);
        b = next;
    }
}

/* The parameters an idle frame kept go: cells freed, bindings given back. */
void dropKept(TevlContext *ctx, TevlCallFrame *f)
{
    TevlBinding *b = f->keptParams;
    f->keptParams = NULL;
    f->keptFunction = NULL;
    while (b != NULL) {
        TevlBinding *next = b->next;
        tevl_value_give_up(ctx, b->value);
        tevl_binding_discard(ctx, b);
        b = next;
    }
}

/* At the end of a call, the parameters stay with the frame for the next
 * call of the function when they are as the binding made them (none
 * deleted) and each holds a number cell nothing else holds: otherwise
 * they go as usual. */
void keepOrFreeParams(TevlContext *ctx, TevlCallFrame *f)
{
    TevlBinding *params = f->params;
    f->params = NULL;
    const TevlFunction *fn = f->function;
    int64_t n = 0;
    bool keep = params != NULL && fn != NULL;
    for (TevlBinding *b = params; keep && b != NULL; b = b->next, ++n)
        keep = n < fn->paramCount && b->row == NULL && b->column == NULL && b->textRoom == 0 &&
               !b->globalFlag && b->hashNext == NULL && tevl_value_can_set_aside(b->value);
    if (!keep || n != fn->paramCount) {
        freeBindings(ctx, params);
        return;
    }
    for (TevlBinding *b = params; b != NULL; b = b->next)
        tevl_value_set_aside(b->value);
    f->keptFunction = f->function;
    f->keptParams = params;
}

[[gnu::always_inline]] inline TevlCallFrame *frameGet(TevlContext *ctx)
{
    TevlCallFrame *f = ctx->freeFrames;
    TevlStrbuf *names = NULL;
    if (f != NULL) {
        ctx->freeFrames = f->next;
        if (f->keptParams != NULL)
            dropKept(ctx, f);
        names = f->nameBuffer;
        /* Field by field: a call in a loop comes here each time, and a
         * memset of this size becomes a string instruction whose start-up
         * costs more than the stores. Most frames never set an on-condition,
         * so its slots are cleared only when one was set. The jump buffer is
         * written by the run before any use. */
        static_assert(offsetof(TevlCallFrame, jumpBuffer) == 464,
                      "every field before the jump buffer is cleared below");
        f->next = f->prev = NULL;
        f->function = NULL;
        f->locals = f->params = NULL;
        f->savedStream = NULL;
        f->reserved = 0;
        f->savedNextPc = 0;
        f->selectStack = NULL;
        if (f->onSet)
            memset(f->on, 0, sizeof f->on);
        f->depth = f->nesting = 0;
        f->frameFlags = 0;
        f->onSet = 0;
        f->loopSlotRoom[0] = f->loopSlotRoom[1] = NULL;
        f->savedPc = 0;
        f->evalStack = NULL;
        f->resumeStream = NULL;
        f->resumePc = 0;
        f->runs = 0;
        f->setjmps = NULL;
    } else if ((f = static_cast<TevlCallFrame *>(tevl_alloc(ctx->generalPool, sizeof *f))) == NULL) {
        return NULL;
    }
    if (names != NULL) {
        /* emptied as tevl_strbuf_clear does, without the call */
        names->length = 0;
        names->text[0] = 0;
    } else if ((names = tevl_strbuf_create(ctx, 8192)) == NULL) {
        tevl_free(f);
        return NULL;
    }
    f->nameBuffer = names;
    f->loopSlots = f->loopSlotRoom;
    f->loopSlotCapacity = 2;
    return f;
}

[[gnu::always_inline]] inline void framePut(TevlContext *ctx, TevlCallFrame *f)
{
    if (f->setjmps != NULL)
        tevl_setjmp_records_free(ctx, f);
    /* most calls run no loop: their slots are as a new frame's */
    if (f->loopSlots != f->loopSlotRoom || f->loopSlotCapacity != 2 ||
        f->loopSlotRoom[0] != NULL || f->loopSlotRoom[1] != NULL)
        freeLoopStates(ctx, f);
    if (f->selectStack != NULL)
        tevl_select_truncate(ctx, f, 0);
    f->next = ctx->freeFrames;
    ctx->freeFrames = f;
}

/* A program literal or a constant of the context: never bound as it is. */
bool literal(const TevlValue *v)
{
    return v->storage == TEVL_STORE_PINNED || v->storage == TEVL_STORE_CONST;
}

/* The missing value, or a copy of what a function returns by default. */
TevlValue *defaultResult(TevlContext *ctx)
{
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (v != NULL)
        tevl_value_copy(ctx, v, ctx->defaultReturnValue, 0);
    return v;
}

/* The end of a call: the caller's stream and next entry come back, the
 * parameters and the frame go, and the result is what return left (the
 * default after a run that failed). */
[[gnu::always_inline]] inline TevlValue *leaveFrame(TevlContext *ctx, TevlCallFrame *f, XUStatus st,
                                                    bool keepParams = false)
{
    ctx->currentStream = f->savedStream;
    ctx->nextPc = f->savedNextPc;
    if (keepParams) {
        keepOrFreeParams(ctx, f);
    } else {
        freeBindings(ctx, f->params);
        f->params = NULL;
    }
    framePut(ctx, f);
    TevlValue *r = ctx->returnValue;
    ctx->returnValue = NULL;
    if (st == XU_OK && r != NULL)
        return r;
    tevl_value_release(ctx, r, 0);
    return defaultResult(ctx);
}

/* How deep calls of both kinds nest now: the newest frame or inline frame. */
int64_t frameDepth(TevlContext *ctx)
{
    const TevlCallFrame *newest = ctx->inlineFrames.prev;
    const int64_t inlineDepth = newest != &ctx->inlineFrames ? newest->depth : 0;
    return ctx->frame->depth > inlineDepth ? ctx->frame->depth : inlineDepth;
}

/* How deep calls and execute calls nest together: the newest frame, inline
 * frame or execute. */
int64_t callDepth(TevlContext *ctx)
{
    const TevlCallFrame *newest = ctx->inlineFrames.prev;
    int64_t depth = newest != &ctx->inlineFrames ? newest->nesting : 0;
    if (ctx->frame->nesting > depth)
        depth = ctx->frame->nesting;
    return ctx->executeDepth > depth ? ctx->executeDepth : depth;
}

/* Past the limit the program ends: were the call only to fail, each level
 * would go on and call again, and a function that calls itself twice would
 * take time exponential in the limit. Without a program around to end,
 * every call fails until the outermost one is back. */
bool depthRefused(TevlContext *ctx, TevlBinding *params, int64_t *newDepth)
{
    const int64_t depth = callDepth(ctx);
    *newDepth = depth + 1;
    if (__builtin_expect(depth < kMaxDepth && !ctx->callLimitPassed, 1))
        return false;
    if (depth == 0) {
        ctx->callLimitPassed = 0;
        return false;
    }
    freeBindings(ctx, params);
    ctx->lastStatus = TEVL_E_CALL_DEPTH;
    if (ctx->callLimitPassed)
        return true;
    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_CALL_DEPTH, static_cast<long long>(kMaxDepth));
    tevl_program_stop(ctx, TEVL_E_CALL_DEPTH);
    ctx->callLimitPassed = 1;
    return true;
}

TevlValue *callInline(TevlContext *ctx, TevlFunction *fn, TevlBinding *params)
{
    /* An inline call runs on the native stack as a call does. */
    int64_t nesting;
    if (depthRefused(ctx, params, &nesting))
        return NULL;
    const int64_t depth = frameDepth(ctx) + 1;
    TevlCallFrame *f = frameGet(ctx);
    if (f == NULL) {
        freeBindings(ctx, params);
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    TevlCallFrame *newest = ctx->inlineFrames.prev;
    static uint64_t serial = 0; /* one number per inline call, never reused */
    f->reserved = ++serial;
    f->function = fn;
    f->params = params;
    f->savedStream = ctx->currentStream;
    f->savedNextPc = ctx->nextPc;
    f->frameFlags = newest != &ctx->inlineFrames ? newest->frameFlags : 0;
    f->depth = depth;
    f->nesting = nesting;
    f->prev = newest;
    f->next = &ctx->inlineFrames;
    newest->next = f;
    ctx->inlineFrames.prev = f;
    /* The caller's loops and selects stay untouched by the inline body. */
    TevlCallFrame *host = ctx->frame;
    void **slots = host->loopSlots;
    int64_t capacity = host->loopSlotCapacity;
    void *room[2] = {host->loopSlotRoom[0], host->loopSlotRoom[1]};
    TevlSelectRecord *selects = host->selectStack;
    host->loopSlots = host->loopSlotRoom;
    host->loopSlotRoom[0] = host->loopSlotRoom[1] = NULL;
    host->loopSlotCapacity = 2;
    host->selectStack = NULL;
    ctx->returnValue = NULL;
    ctx->currentStream = fn->stream;
    XUStatus st = tevl_run(ctx, fn->startIndex);
    freeLoopStates(ctx, host);
    tevl_select_truncate(ctx, host, 0);
    host->loopSlotRoom[0] = room[0];
    host->loopSlotRoom[1] = room[1];
    host->loopSlots = slots == host->loopSlotRoom ? host->loopSlotRoom : slots;
    host->loopSlotCapacity = capacity;
    host->selectStack = selects;
    f->prev->next = f->next;
    f->next->prev = f->prev;
    return leaveFrame(ctx, f, st);
}

/* The parameters the newest idle frame kept from a call of fn take the
 * arguments, when each is a number bound by copy: what tevl_call_args_bind
 * would make, in the same bindings and cells. NULL when they cannot. */
TevlBinding *rebindKept(TevlContext *ctx, TevlFunction *fn, TevlValue *args)
{
    TevlCallFrame *f = ctx->freeFrames;
    if (f == NULL || f->keptFunction != fn || args == NULL || args->type != TEVL_LIST ||
        args->length < fn->paramCount)
        return NULL;
    /* A definition of the name again may have changed the parameters. */
    const auto *byRef = reinterpret_cast<const uint8_t *>(fn->paramNames + fn->paramCount);
    int64_t i = 0;
    for (const TevlBinding *b = f->keptParams; b != NULL; b = b->next, ++i) {
        const TevlValue *a = i < fn->paramCount ? args->payload.slots[i] : NULL;
        if (a == NULL || byRef[i] || (a->type != TEVL_INT64 && a->type != TEVL_DOUBLE))
            return NULL;
        const char *x = b->name, *y = fn->paramNames[i];
        while (*x != 0 && *x == *y)
            ++x, ++y;
        if (*x != *y)
            return NULL;
    }
    if (i != fn->paramCount)
        return NULL;
    TevlBinding *params = f->keptParams;
    f->keptParams = NULL;
    f->keptFunction = NULL;
    TevlValue **given = args->payload.slots;
    for (TevlBinding *b = params; b != NULL; b = b->next, ++given)
        tevl_value_take_back_number(ctx, b->value, *given);
    return params;
}

/* A user function with its parameters bound anew: inline, or in a new frame. */
[[gnu::noinline]] TevlValue *callBound(TevlContext *ctx, TevlFunction *fn, TevlValue *args,
                                       TevlValue *self, bool inlineCall)
{
    TevlBinding *params = NULL;
    if ((args != NULL && args->length > 0) || self != NULL || fn->paramCount > 0) {
        params = tevl_call_args_bind(ctx, fn->paramNames, fn->paramCount, args, self);
        if (params == NULL && fn->paramCount > 0)
            return NULL;
    }
    if (fn->native != NULL) {
        freeBindings(ctx, params);
        TevlBuiltinArgs b;
        memset(&b, 0, sizeof b);
        b.count = args != NULL ? args->length : 0;
        b.args = args != NULL ? args->payload.slots : NULL;
        b.result = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (b.result == NULL) {
            ctx->lastStatus = XU_NOMEM;
            return NULL;
        }
        XUStatus st = fn->native(ctx, &b);
        if (st != XU_OK) {
            tevl_value_release(ctx, b.result, 0);
            ctx->lastStatus = st;
            return NULL;
        }
        return b.result;
    }
    return inlineCall ? callInline(ctx, fn, params) : tevl_call_frame_push(ctx, fn, params);
}

/* A user function called: in the parameters an idle frame kept when it can. */
TevlValue *callUser(TevlContext *ctx, TevlFunction *fn, TevlValue *args, TevlValue *self,
                    bool inlineCall)
{
    if (!inlineCall && self == NULL && fn->native == NULL && fn->paramCount > 0)
        if (TevlBinding *params = rebindKept(ctx, fn, args))
            return tevl_call_frame_push(ctx, fn, params);
    return callBound(ctx, fn, args, self, inlineCall);
}

} // namespace

/* ------------------------------------------------------------- frames */

TevlCallFrame *tevl_frame_alloc(TevlContext *ctx) { return frameGet(ctx); }

void tevl_frame_states_release(TevlContext *ctx, TevlCallFrame *frame)
{
    freeLoopStates(ctx, frame);
    tevl_select_truncate(ctx, frame, 0);
}

bool tevl_nesting_refused(TevlContext *ctx, int64_t *newDepth)
{
    return depthRefused(ctx, NULL, newDepth);
}

int64_t tevl_call_depth_left(TevlContext *ctx)
{
    const int64_t depth = callDepth(ctx);
    return ctx->callLimitPassed || depth >= kMaxDepth ? 0 : kMaxDepth - depth;
}

void tevl_frames_free(TevlContext *ctx)
{
    tevl_pure_forms_free(ctx);
    while (ctx->freeFrames != NULL) {
        TevlCallFrame *f = ctx->freeFrames;
        ctx->freeFrames = f->next;
        dropKept(ctx, f);
        tevl_strbuf_free(ctx, f->nameBuffer);
        tevl_free(f);
    }
}

uint64_t tevl_inline_call(TevlContext *ctx)
{
    TevlCallFrame *f = ctx->inlineFrames.prev;
    return f != &ctx->inlineFrames ? f->reserved : 0;
}

void tevl_frames_unwind(TevlContext *ctx, TevlCallFrame *keep, TevlCallFrame *keepInline)
{
    if (keepInline == NULL)
        keepInline = &ctx->inlineFrames;
    while (ctx->inlineFrames.prev != &ctx->inlineFrames && ctx->inlineFrames.prev != keepInline) {
        TevlCallFrame *f = ctx->inlineFrames.prev;
        f->prev->next = f->next;
        f->next->prev = f->prev;
        freeBindings(ctx, f->params);
        f->params = NULL;
        framePut(ctx, f);
    }
    while (ctx->frame != keep && ctx->frame != &ctx->baseFrame) {
        TevlCallFrame *f = ctx->frame;
        while (f->evalStack != NULL)
            tevl_eval_stack_put(ctx, f->evalStack);
        ctx->frame = f->next;
        ctx->currentStream = f->savedStream;
        freeBindings(ctx, f->locals);
        freeBindings(ctx, f->params);
        f->locals = f->params = NULL;
        framePut(ctx, f);
    }
    if (ctx->returnValue != NULL) {
        tevl_value_release(ctx, ctx->returnValue, 0);
        ctx->returnValue = NULL;
    }
}

TevlBinding *tevl_frame_name_create(TevlContext *ctx, const char *name, size_t length)
{
    return tevl_binding_new(ctx, name, length);
}

void tevl_frame_name_free(TevlContext *ctx, TevlBinding *b) { tevl_binding_free(ctx, b); }

TevlBinding *tevl_call_args_bind(TevlContext *ctx, char **names, int64_t count, TevlValue *args,
                                 TevlValue *self)
{
    if (args != NULL && args->type != TEVL_LIST) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_LIST);
        ctx->lastStatus = TEVL_E_NOT_LIST;
        return NULL;
    }
    const auto *byRef = reinterpret_cast<const uint8_t *>(names + count);
    TevlBinding *head = NULL, **tail = &head;
    const int64_t given = args != NULL ? args->length : 0;
    for (int64_t i = 0; i < count; ++i) {
        TevlBinding *b = tevl_frame_name_create(ctx, names[i], strlen(names[i]));
        if (b == NULL)
            goto nomem;
        *tail = b;
        tail = &b->next;
        TevlValue *a;
        if (self != NULL && i == 0) {
            a = self;
        } else {
            const int64_t k = self != NULL ? i - 1 : i;
            a = k < given ? args->payload.slots[k] : NULL;
            if (a == NULL) {
                if ((b->value = tevl_value_new(ctx, TEVL_STORE_VAR)) == NULL)
                    goto nomem;
                tevl_value_copy(ctx, b->value, ctx->defaultReturnValue, 0);
                continue;
            }
        }
        switch (a->type) {
        case TEVL_INT32:
        case TEVL_INT64:
        case TEVL_DOUBLE:
        case TEVL_BOOLEAN:
        case TEVL_DATES:
        case TEVL_TIME:
        case TEVL_DATETIME:
            if ((byRef[i] || a == self) && !(a != self && literal(a)))
                break;
            if ((b->value = tevl_value_new(ctx, TEVL_STORE_VAR)) == NULL)
                goto nomem;
            tevl_value_copy(ctx, b->value, a, 0);
            tevl_free(b->value->name);
            b->value->name = NULL;
            continue;
        case TEVL_STRING:
        case TEVL_TABLE:
        case TEVL_ITEMS:
        case TEVL_LIST:
        case TEVL_BLOB:
            if (a != self && literal(a)) {
                /* a program literal is never bound: the body may rewrite it */
                if ((b->value = tevl_value_new(ctx, TEVL_STORE_VAR)) == NULL)
                    goto nomem;
                tevl_value_copy(ctx, b->value, a, 0);
                continue;
            }
            break;
        default:
            continue; /* no value */
        }
        ++a->useCount;
        b->value = a;
    }
    return head;
nomem:
    for (TevlBinding *b = head; b != NULL;) {
        TevlBinding *next = b->next;
        tevl_frame_name_free(ctx, b);
        b = next;
    }
    tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
    ctx->lastStatus = XU_NOMEM;
    return NULL;
}

TevlValue *tevl_call_frame_push(TevlContext *ctx, TevlFunction *fn, TevlBinding *params)
{
    TevlCallFrame *outer = ctx->frame;
    int64_t nesting;
    if (depthRefused(ctx, params, &nesting))
        return NULL;
    const int64_t depth = frameDepth(ctx) + 1;
    TevlCallFrame *f = frameGet(ctx);
    if (f == NULL) {
        freeBindings(ctx, params);
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    f->function = fn;
    f->params = params;
    f->savedStream = ctx->currentStream;
    f->savedNextPc = ctx->nextPc;
    f->savedPc = ctx->pc;
    f->frameFlags = outer->frameFlags & ~static_cast<uint32_t>(0x1fff);
    f->depth = depth;
    f->nesting = nesting;
    f->next = outer;
    outer->prev = f;
    ctx->frame = f;
    ctx->currentStream = fn->stream;
    ctx->returnValue = NULL;
    XUStatus st = tevl_run(ctx, fn->startIndex);
    ctx->frame = outer;
    outer->prev = NULL;
    freeBindings(ctx, f->locals);
    f->locals = NULL;
    ctx->pc = f->savedPc;
    return leaveFrame(ctx, f, st, true);
}

TevlValue *tevl_call_function(TevlContext *ctx, TevlFunction *fn, TevlValue *args, TevlValue *self,
                              int inlineCall)
{
    return callUser(ctx, fn, args, self, inlineCall != 0);
}

/* A class value called: a new object, then its constructor with the object
 * as self. */
TevlValue *tevl_class_call(TevlContext *ctx, TevlValue *cls, TevlValue *args, int inlineCall)
{
    TevlValue *object = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (object == NULL) {
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    object->objectMarker = 1;
    TevlValue *methods = NULL;
    if (tevl_value_make_list(object, 1, ctx, TEVL_LIST_DICT) == XU_OK) {
        methods = object->payload.slots[0];
        methods->name = tevl_text_dup(ctx, "__methods", 9);
        TevlValue *from = cls->length > 0 ? cls->payload.slots[0] : NULL;
        if (methods->name == NULL ||
            (from != NULL && from->type == TEVL_LIST && tevl_list_copy(ctx, methods, from, 0) != XU_OK))
            ctx->lastStatus = XU_NOMEM;
    } else {
        ctx->lastStatus = XU_NOMEM;
    }
    TevlValue *ctor = cls->length > 1 ? cls->payload.slots[1] : NULL;
    if (ctor != NULL && ctor->type == TEVL_BLOB && ctor->subKind == 11) {
        /* The object outlives the constructor's frame, which holds it too. */
        ++object->useCount;
        TevlValue *r = callUser(ctx, static_cast<TevlFunction *>(ctor->payload.ptr), args, object,
                                inlineCall != 0);
        --object->useCount;
        if (r == NULL) {
            tevl_value_release(ctx, object, 0);
            return NULL;
        }
        tevl_value_release(ctx, r, 0);
    }
    return object;
}

XUStatus tevl_function_value(TevlContext *ctx, TevlValue *cell, TevlFunction *fn)
{
    tevl_value_release(ctx, cell, 1);
    cell->type = TEVL_BLOB;
    cell->subKind = 11;
    cell->payload.ptr = fn;
    cell->length = 8;
    cell->boundSelf = NULL;
    return XU_OK;
}

/*
 * collect.cc - the collection that clear asks for.
 *
 * Use counts alone cannot tell what is free: a statement's evaluation, a
 * frame's bindings and loops and the slots of lists hold cells in ways the
 * counts do not all show. So the collection marks every cell reachable
 * from what the context holds (bindings of every frame, evaluation stacks,
 * loop and select records, the context's own values, the cells that are
 * constants or pinned) and frees only temporaries and variables that no
 * mark reached. It runs only where no evaluation is in flight: between two
 * statements of the outermost run of the main program, or when that run
 * ends. Marking and the sweep walk their own stacks, never the native one,
 * so lists nested to any depth cost no recursion.
 */
#include <string.h>

#include <algorithm>

#include "builtins/builtins.h"
#include "runtime/runtime.h"

namespace {

/* Cells whose use count reaches this are kept (pinned and predefined ones). */
constexpr int64_t kKeptUse = 100000;

/* A growable array of cells in the context's general pool. */
struct CellStack {
    TevlValue **items;
    size_t count;
    size_t room;
    bool failed;
};

bool push(TevlContext *ctx, CellStack &s, TevlValue *v)
{
    if (s.count == s.room) {
        const size_t room = s.room != 0 ? s.room * 2 : 1024;
        void *grown = s.items != NULL
                          ? xuMemRealloc(s.items, room * sizeof(TevlValue *), 0)
                          : tevl_alloc(ctx->generalPool, room * sizeof(TevlValue *));
        if (grown == NULL) {
            s.failed = true;
            return false;
        }
        s.items = static_cast<TevlValue **>(grown);
        s.room = room;
    }
    s.items[s.count++] = v;
    return true;
}

bool sweepable(const TevlValue *v)
{
    return !v->staticFlag && v->useCount < kKeptUse &&
           (v->storage == TEVL_STORE_TEMP || v->storage == TEVL_STORE_VAR);
}

struct Marker {
    TevlContext *ctx;
    CellStack stack;
    uint32_t live;

    void reach(TevlValue *v)
    {
        if (v == NULL || v->reserved1 == live)
            return;
        v->reserved1 = live;
        push(ctx, stack, v);
    }

    void bindings(const TevlBinding *b)
    {
        for (; b != NULL; b = b->next)
            reach(b->value);
    }

    void frame(TevlCallFrame *f)
    {
        bindings(f->locals);
        bindings(f->params);
        for (TevlEvalStack *r = f->evalStack; r != NULL; r = r->next) {
            for (int64_t i = 1; i <= r->valueCount && i < TEVL_EVAL_DEPTH; ++i)
                reach(r->values[i]);
            for (TevlValue *held : r->calling)
                reach(held);
            bindings(r->scope);
        }
        for (int64_t i = 0; i < f->loopSlotCapacity; ++i) {
            auto *l = static_cast<TevlLoopState *>(f->loopSlots[i]);
            if (l != NULL) {
                reach(l->variable);
                reach(l->stop);
                reach(l->step);
                reach(l->collection);
                reach(l->keyVariable);
            }
        }
        for (TevlSelectRecord *s = f->selectStack; s != NULL; s = s->next)
            reach(s->value);
    }

    /* Everything a reached cell holds is reached too. */
    void drain()
    {
        while (stack.count > 0) {
            TevlValue *v = stack.items[--stack.count];
            reach(v->format);
            reach(v->boundSelf);
            if (v->type == TEVL_LIST && v->payload.slots != NULL)
                for (int64_t i = 0; i < v->length; ++i)
                    reach(v->payload.slots[i]);
            else if (v->type == TEVL_T_QM)
                reach(static_cast<TevlValue *>(v->payload.ptr));
        }
    }
};

/* Global bindings of the program go (the predefined ones are kept). */
void dropGlobals(TevlContext *ctx)
{
    TevlBinding **link = &ctx->baseFrame.locals;
    while (*link != NULL) {
        TevlBinding *b = *link;
        if (b->value != NULL && sweepable(b->value) && b != ctx->jobBinding) {
            *link = b->next;
            tevl_global_forget(ctx, b);
            if (b->value->useCount > 0)
                --b->value->useCount;
            tevl_binding_discard(ctx, b);
            continue;
        }
        link = &b->next;
    }
}

void markRoots(TevlContext *ctx, Marker &m)
{
    /* Cells that are constants, pinned or predefined, and what they hold. */
    for (TevlValue *v = ctx->valueRing.next; v != &ctx->valueRing; v = v->next)
        if (!sweepable(v))
            m.reach(v);
    for (TevlCallFrame *f = ctx->frame; f != NULL; f = f == &ctx->baseFrame ? NULL : f->next)
        m.frame(f);
    for (TevlCallFrame *f = ctx->inlineFrames.next; f != NULL && f != &ctx->inlineFrames;
         f = f->next)
        m.frame(f);
    TevlValue *const kept[] = {
        ctx->zeroValue, ctx->trueValue, ctx->falseValue, ctx->returnValue,
        ctx->defaultReturnValue, ctx->exitCodeValue, ctx->bestHolder, ctx->statusValue,
        ctx->cstatusValue, ctx->canceledValue, ctx->timedoutValue, ctx->importOptions,
        ctx->tevoutDict, ctx->emptyDict, ctx->defaultCodestore,
        ctx->jobBinding != NULL ? ctx->jobBinding->value : NULL,
    };
    for (TevlValue *v : kept)
        m.reach(v);
    for (TevlValue *v : ctx->smallInts)
        m.reach(v);
    for (TevlValue *v : ctx->holders)
        m.reach(v);
    for (TevlValue *v : ctx->statusMembers)
        m.reach(v);
    for (TevlValue *v : ctx->perfMembers)
        m.reach(v);
    /* A user format keeps the list it hands its body. */
    for (TevlFunction *lists[] = {ctx->userFunctions, ctx->userFormats}; TevlFunction *fn : lists)
        for (; fn != NULL; fn = fn->next)
            if (fn->formatInfo != NULL)
                m.reach(reinterpret_cast<TevlValue *>(fn->formatInfo[6]));
}

} // namespace

int tevl_collect_safe(const TevlContext *ctx, int32_t runs)
{
    return ctx->frame == &ctx->baseFrame && ctx->baseFrame.runs == runs &&
           ctx->baseFrame.evalStack == NULL && ctx->inlineFrames.prev == &ctx->inlineFrames;
}

XUStatus tevl_values_collect(TevlContext *ctx)
{
    ctx->collectPending = 0;
    dropGlobals(ctx);
    ctx->collectEpoch += 2;
    const uint32_t live = ctx->collectEpoch, doomed = live + 1;
    Marker m = {ctx, {NULL, 0, 0, false}, live};
    markRoots(ctx, m);
    m.drain();
    CellStack condemned = {NULL, 0, 0, false};
    /* Every cell of the ring, sorted: a slot of a condemned list may still
     * point at a cell that is no longer ours (a literal of a program whose
     * code is gone, held by a list a jump left behind: a call's argument
     * list goes with the jump, but a list that only a handler's own
     * variable held does not), and such a cell must not be read. */
    CellStack ring = {NULL, 0, 0, false};
    if (!m.stack.failed)
        for (TevlValue *v = ctx->valueRing.next; v != &ctx->valueRing; v = v->next) {
            if (!push(ctx, ring, v))
                break;
            if (v->reserved1 != live && sweepable(v)) {
                v->reserved1 = doomed;
                if (!push(ctx, condemned, v))
                    break;
            }
        }
    tevl_free(m.stack.items);
    /* Without the room to know every cell, nothing is freed. */
    if (m.stack.failed || condemned.failed || ring.failed) {
        for (size_t i = 0; i < condemned.count; ++i)
            condemned.items[i]->reserved1 = 0;
        tevl_free(condemned.items);
        tevl_free(ring.items);
        return XU_OK;
    }
    std::sort(ring.items, ring.items + ring.count);
    auto ours = [&](const TevlValue *held) {
        return std::binary_search(ring.items, ring.items + ring.count, held);
    };
    /* First every condemned cell lets go of what it holds, so that no
     * release below reaches a cell freed before it; a held cell that lives
     * on only loses the count. */
    auto letGo = [&](TevlValue *held) {
        if (held != NULL && ours(held) && held->reserved1 != doomed && held->useCount > 0 &&
            held->useCount < kKeptUse)
            --held->useCount;
    };
    for (size_t i = 0; i < condemned.count; ++i) {
        TevlValue *v = condemned.items[i];
        if (v->type == TEVL_LIST && v->payload.slots != NULL) {
            for (int64_t k = 0; k < v->length; ++k) {
                letGo(v->payload.slots[k]);
                v->payload.slots[k] = NULL;
            }
        } else if (v->type == TEVL_T_QM) {
            letGo(static_cast<TevlValue *>(v->payload.ptr));
            v->payload.ptr = NULL;
        }
    }
    for (size_t i = 0; i < condemned.count; ++i) {
        TevlValue *v = condemned.items[i];
        v->useCount = 0;
        v->reserved1 = 0;
        tevl_value_release_cell(ctx, v, 0);
    }
    tevl_free(condemned.items);
    tevl_free(ring.items);
    return XU_OK;
}

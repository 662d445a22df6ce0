/*
 * variables.cc - name resolution: bindings searched in a fixed order (the
 * evaluation's own bindings, inline frames, the current frame, the global
 * variables), creation of missing variables, global declaration and
 * deletion, and the case-blind name tests every lookup uses.
 */
#include <string.h>

#include "runtime/runtime.h"

// Adds 32 to A-Z alone, so 'K' (75) gives 'k' (107). Bytes from 128 up pass unchanged, so letters
// outside ASCII match only byte for byte.
static inline unsigned char lowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// Reads exactly n bytes and does not stop at a zero byte, so both texts must be at least n long.
// The lookups here make sure of that by comparing nameLength first. NULL equals nothing, not even
// NULL, while n = 0 gives 1.
int tevl_name_equal(const char *a, const char *b, size_t n)
{
    if (a == NULL || b == NULL)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && lowerAscii(x) != lowerAscii(y))
            return 0;
    }
    return 1;
}

// Orders by the first differing folded byte: "abc" against "ABD" gives 99 - 100 = -1. A NULL first
// text gives -10 even when the second is NULL too, so two NULLs do not count as equal.
int tevl_strcasecmp(const char *a, const char *b)
{
    if (a == NULL)
        return -10;
    if (b == NULL)
        return 1;
    for (;; ++a, ++b) {
        int x = lowerAscii(static_cast<unsigned char>(*a));
        int y = lowerAscii(static_cast<unsigned char>(*b));
        // A shorter text ends the loop through its zero byte, which differs from the other side's
        // byte, so neither pointer runs past its end.
        if (x != y || x == 0)
            return x - y;
    }
}

/* The global bindings are also found through a hash of their names in
 * small letters, as names match in any letter case. */
static unsigned nameHash(const char *name, size_t length)
{
    // "ab" and "AB" both give 97 * 31 + 98 = 3105 before the modulo. The folding must stay the
    // same as in tevl_name_equal, or equal names would land in different buckets and not be found.
    unsigned h = 0;
    for (size_t i = 0; i < length; ++i)
        h = h * 31 + lowerAscii(static_cast<unsigned char>(name[i]));
    return h % TEVL_GLOBAL_BUCKETS;
}

static TevlBinding *globalFind(TevlContext *ctx, const char *name, size_t length)
{
    for (TevlBinding *b = ctx->globalIndex[nameHash(name, length)]; b != NULL; b = b->hashNext)
        if (b->nameLength == length && tevl_name_equal(b->name, name, length))
            return b;
    return NULL;
}

TevlBinding *tevl_global_find(TevlContext *ctx, const char *name, size_t length)
{
    return globalFind(ctx, name, length);
}

// The caller links the binding into the base frame's list; only the bucket chain is done here.
// globalNames goes up on adding and on forgetting alike, so it counts changes to the set of names,
// not live variables.
static void globalAdd(TevlContext *ctx, TevlBinding *b)
{
    TevlBinding **bucket = &ctx->globalIndex[nameHash(b->name, b->nameLength)];
    ++ctx->globalNames;
    b->hashNext = *bucket;
    *bucket = b;
}

// Raising globalEpoch makes tevl_variable_find_caching distrust ctx->lastGlobal, which may point
// at this binding. The name must still be intact here, as it selects the bucket.
void tevl_global_forget(TevlContext *ctx, TevlBinding *b)
{
    ++ctx->globalEpoch;
    ++ctx->globalNames;
    for (TevlBinding **link = &ctx->globalIndex[nameHash(b->name, b->nameLength)]; *link != NULL;
         link = &(*link)->hashNext)
        if (*link == b) {
            *link = b->hashNext;
            return;
        }
}

static TevlBinding *searchList(TevlBinding *b, const char *name, size_t length)
{
    for (; b != NULL; b = b->next)
        if (b->nameLength == length && tevl_name_equal(b->name, name, length))
            return b;
    return NULL;
}

/* A binding and its name share one block; blocks with room for short names
 * are kept for the next call's parameters. */
constexpr uint32_t kBindingName = 32;

// The result has a copied name, a NULL value and no list. A 31-byte name with its zero still fits
// the 32-byte room and may reuse a kept block; a 32-byte name gets a block of its own with room
// for 33.
TevlBinding *tevl_binding_new(TevlContext *ctx, const char *name, size_t length)
{
    TevlBinding *b = NULL;
    if (length < kBindingName && ctx->freeBindings != NULL) {
        b = ctx->freeBindings;
        ctx->freeBindings = b->next;
    } else {
        const size_t room = length < kBindingName ? kBindingName : length + 1;
        b = static_cast<TevlBinding *>(
            ctx->generalPool->memAlloc(ctx->generalPool, sizeof(TevlBinding) + room, 0));
        if (b == NULL)
            return NULL;
        b->nameRoom = static_cast<uint32_t>(room);
    }
    // nameRoom lies inside the struct being cleared, so it is carried across the memset.
    // tevl_binding_discard later decides by it where the block goes.
    const uint32_t room = b->nameRoom;
    memset(b, 0, sizeof *b);
    b->nameRoom = room;
    b->name = reinterpret_cast<char *>(b + 1);
    memcpy(b->name, name, length);
    b->name[length] = 0;
    b->nameLength = length;
    return b;
}

// Leaves b->value alone, so the caller must have dealt with the cell. Longer names have a room of
// at least 33, so only blocks of the common size reach the free list.
void tevl_binding_discard(TevlContext *ctx, TevlBinding *b)
{
    if (b == NULL)
        return;
    if (b->nameRoom == kBindingName) {
        b->next = ctx->freeBindings;
        ctx->freeBindings = b;
        return;
    }
    tevl_free(b);
}

void tevl_binding_free(TevlContext *ctx, TevlBinding *b)
{
    if (b == NULL)
        return;
    tevl_value_drop(ctx, b->value);
    tevl_binding_discard(ctx, b);
}

/* A new binding with a new variable cell, at the head of a list. */
static TevlBinding *makeVariable(TevlContext *ctx, const char *name, size_t length,
                                 TevlBinding **list, int global)
{
    TevlBinding *b = tevl_binding_new(ctx, name, length);
    if (b == NULL)
        return NULL;
    // The cell is made before the binding is linked, so a failure leaves the list and the hash
    // index as they were.
    b->value = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (b->value == NULL) {
        tevl_binding_discard(ctx, b);
        return NULL;
    }
    b->globalFlag = global ? 1 : 0;
    b->next = *list;
    *list = b;
    // The list's address tells whether this is a global; lists of other frames must stay out of
    // the index.
    if (list == &ctx->baseFrame.locals)
        globalAdd(ctx, b);
    return b;
}

// Parameters are searched first, so a parameter hides a local variable of the same name.
TevlBinding *tevl_frame_find(const TevlCallFrame *frame, const char *name, size_t length)
{
    TevlBinding *b = searchList(frame->params, name, length);
    return b != NULL ? b : searchList(frame->locals, name, length);
}

TevlBinding *tevl_variable_find(TevlContext *ctx, const char *name, size_t length,
                                TevlEvalStack *eval, int create)
{
    TevlBinding *b;
    if (eval != NULL && eval->scope != NULL && (b = searchList(eval->scope, name, length)) != NULL)
        return b;
    /* Columns of a table row come with the result tables. */
    for (TevlCallFrame *f = ctx->inlineFrames.prev; f != NULL && f != &ctx->inlineFrames;
         f = f->prev)
        if ((b = searchList(f->params, name, length)) != NULL)
            return b;
    TevlCallFrame *frame = ctx->frame;
    if (frame != &ctx->baseFrame) {
        if ((b = tevl_frame_find(frame, name, length)) != NULL)
            return b;
        // Inside a called frame a global is visible only with globalFlag set; without it the
        // search goes on as if the name were missing, and create makes a local.
        if ((b = globalFind(ctx, name, length)) != NULL && b->globalFlag)
            return b;
    } else if ((b = globalFind(ctx, name, length)) != NULL) {
        return b;
    }
    if (!create)
        return NULL;
    if (frame == &ctx->baseFrame)
        return makeVariable(ctx, name, length, &ctx->baseFrame.locals, 1);
    return makeVariable(ctx, name, length, &frame->locals, 0);
}

TevlBinding *tevl_variable_find_caching(TevlContext *ctx, const char *name, size_t length,
                                        TevlEvalStack *eval, int create, TevlNameCache *cache)
{
    // The shortcut holds only where a name can mean nothing but a global: base frame, no
    // evaluation scope, no inline frames. Otherwise the cache is left untouched.
    if (ctx->frame != &ctx->baseFrame || (eval != NULL && eval->scope != NULL) ||
        ctx->inlineFrames.prev != &ctx->inlineFrames)
        return tevl_variable_find(ctx, name, length, eval, create);
    TevlBinding *b = ctx->lastGlobal;
    // The epoch is compared before b is read, because after a deletion lastGlobal may point at a
    // discarded block.
    if (b == NULL || ctx->lastGlobalEpoch != ctx->globalEpoch || b->nameLength != length ||
        !tevl_name_equal(b->name, name, length)) {
        b = tevl_variable_find(ctx, name, length, eval, create);
        if (b != NULL) {
            ctx->lastGlobal = b;
            ctx->lastGlobalEpoch = ctx->globalEpoch;
        }
    }
    // A missing name is stored as NULL. Creating a global raises globalNames but not the epoch, so
    // the epoch alone does not show that the name has appeared since.
    cache->binding = b;
    cache->epoch = ctx->globalEpoch;
    return b;
}

// Works on the base frame whichever frame is running. A variable that exists already keeps its
// value.
TevlBinding *tevl_global_declare(TevlContext *ctx, const char *name)
{
    size_t length = strlen(name);
    TevlBinding *b = globalFind(ctx, name, length);
    if (b != NULL) {
        b->globalFlag = 1;
        return b;
    }
    return makeVariable(ctx, name, length, &ctx->baseFrame.locals, 1);
}

static int unlinkFrom(TevlContext *ctx, TevlBinding **list, const char *name, size_t length)
{
    // Walking the address of each link lets the head and later elements be removed the same way.
    // Only the first match goes.
    for (TevlBinding **link = list; *link != NULL; link = &(*link)->next) {
        TevlBinding *b = *link;
        if (b->nameLength == length && tevl_name_equal(b->name, name, length)) {
            *link = b->next;
            // The index must let go of the binding before the discard below can hand its block to
            // another name.
            if (list == &ctx->baseFrame.locals)
                tevl_global_forget(ctx, b);
            /* Freed only when nothing else holds the cell. */
            tevl_value_release(ctx, b->value, 0);
            tevl_binding_discard(ctx, b);
            return 1;
        }
    }
    return 0;
}

// Removes one binding at most, so deleting a parameter uncovers a global of the same name. A name
// that is not found still gives XU_OK.
XUStatus tevl_variable_delete(TevlContext *ctx, const char *name)
{
    /* The binding the name finds goes: a parameter before a global. */
    size_t length = strlen(name);
    for (TevlCallFrame *f = ctx->inlineFrames.prev; f != NULL && f != &ctx->inlineFrames;
         f = f->prev)
        if (unlinkFrom(ctx, &f->params, name, length))
            return XU_OK;
    TevlCallFrame *frame = ctx->frame;
    if (frame != &ctx->baseFrame && (unlinkFrom(ctx, &frame->params, name, length) ||
                                     unlinkFrom(ctx, &frame->locals, name, length)))
        return XU_OK;
    unlinkFrom(ctx, &ctx->baseFrame.locals, name, length);
    return XU_OK;
}

// Entries flagged TEVL_FN_CLASS are passed over, so such an entry does not hide a function of the
// same name further down the list.
TevlFunction *tevl_function_find(TevlContext *ctx, const char *name, size_t length)
{
    for (TevlFunction *f = ctx->userFunctions; f != NULL; f = f->next)
        if (f->nameLength == length && !(f->flags & TEVL_FN_CLASS) &&
            tevl_name_equal(f->name, name, length))
            return f;
    return NULL;
}

/*
 * values.cc - value cells and value memory: creation and release with use
 * counts, the list representation shared by arrays and dictionaries,
 * member and slot access, assignment targets, missing values and the value
 * dumps of the context's method table.
 *
 * Cells come from the context's value pool; released cells wait on a free
 * list of the context for reuse, so that temporaries cost no allocation in
 * steady state. Payloads (texts, slot arrays) come from the current code
 * stream's pool and are freed by address.
 */
#include <emmintrin.h>
#include <string.h>
#include <sys/mman.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

/* Type names: 0..16 fixed; 100..116 written by context creation. */
const char *tevl_type_names[117] = {
    "NIL",  "INT32", "INT64", "DOUBLE", "STRING", "BOOLEAN", "NIL",   "TABLE",   "NIL",
    "ITEMS", "NIL",  "LIST",  "NIL",    "BLOB",   "DATES",   "TIME",  "DATETIME",
};

namespace {

constexpr int64_t kPinnedUse = 0xfffffff;
constexpr int64_t kConstantUse = 0xffffff;

int64_t initialUse(TevlContext *ctx, uint32_t storage)
{
    switch (storage) {
    case TEVL_STORE_VAR:
        return ctx->scopeLevel;
    case TEVL_STORE_CONST:
    case TEVL_STORE_PINNED:
        return kConstantUse;
    default:
        return 0;
    }
}

void ringLink(TevlContext *ctx, TevlValue *v)
{
    TevlValue *head = &ctx->valueRing;
    v->next = head->next;
    v->prev = head;
    head->next->prev = v;
    head->next = v;
}

void ringUnlink(TevlValue *v)
{
    if (v->next != NULL) {
        v->next->prev = v->prev;
        v->prev->next = v->next;
        v->next = v->prev = NULL;
    }
}

/* Slot arrays of this many slots (the room of a new list, argument lists
 * among them) are kept for the next list. */
constexpr int64_t kKeptSlots = 10;

/* Release what a cell owns; the cell stays. */
void releasePayload(TevlContext *ctx, TevlValue *v)
{
    switch (v->type) {
    case TEVL_LIST:
        if (v->payload.slots != NULL) {
            for (int64_t i = 0; i < v->length; ++i)
                tevl_value_drop(ctx, v->payload.slots[i]);
            if (v->capacity == kKeptSlots) {
                *reinterpret_cast<void **>(v->payload.slots) = ctx->freeSlotArrays;
                ctx->freeSlotArrays = v->payload.slots;
            } else {
                tevl_free(v->payload.slots);
            }
        }
        break;
    case TEVL_STRING:
        tevl_free(v->payload.text);
        if (v->tableObject != NULL)
            tevl_format_object_drop(v);
        break;
    case TEVL_TABLE:
        if (v->tableObject != NULL) {
            auto *obj = static_cast<TevlObjectHead *>(v->tableObject);
            obj->destroy(obj);
            v->tableObject = NULL;
        }
        tevl_free(v->payload.bytes);
        break;
    case TEVL_BLOB:
        if (v->subKind != 11)
            tevl_free(v->payload.bytes);
        break;
    case TEVL_ITEMS:
        tevl_free(v->payload.bytes);
        break;
    case TEVL_T_QM:
        tevl_value_drop(ctx, static_cast<TevlValue *>(v->payload.ptr));
        break;
    case TEVL_T_TABLE_LIST:
        tevl_free(v->payload.ptr);
        [[fallthrough]];
    case TEVL_T_TABLE_ROW:
        if (v->tableObject != NULL) {
            auto *obj = static_cast<TevlObjectHead *>(v->tableObject);
            v->tableObject = NULL;
            obj->destroy(obj);
        }
        break;
    default:
        break;
    }
    v->payload.i64 = 0;
}

/* A reused cell is cleared with ten plain stores: a memset of this size
 * becomes a string instruction whose start-up costs more than the stores. */
static_assert(sizeof(TevlValue) == 160, "a cell is ten 16-byte words");
inline void clearCell(TevlValue *v)
{
    const __m128i zero = _mm_setzero_si128();
    auto *p = reinterpret_cast<__m128i *>(v);
    _mm_storeu_si128(p + 0, zero);
    _mm_storeu_si128(p + 1, zero);
    _mm_storeu_si128(p + 2, zero);
    _mm_storeu_si128(p + 3, zero);
    _mm_storeu_si128(p + 4, zero);
    _mm_storeu_si128(p + 5, zero);
    _mm_storeu_si128(p + 6, zero);
    _mm_storeu_si128(p + 7, zero);
    _mm_storeu_si128(p + 8, zero);
    _mm_storeu_si128(p + 9, zero);
}

} // namespace

void *tevl_payload_alloc(TevlContext *ctx, size_t size)
{
    XUPoolh pool = ctx->currentStream != NULL ? ctx->currentStream->poolP : ctx->generalPool;
    return pool->memAlloc(pool, size, 0);
}

char *tevl_text_dup(TevlContext *ctx, const char *text, size_t length)
{
    auto *copy = static_cast<char *>(tevl_payload_alloc(ctx, length + 1));
    if (copy != NULL) {
        if (length > 0)
            memcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

/* Cells come from the value pool in blocks, unzeroed, and are handed out
 * from the newest block one after another, each cleared then; released
 * cells wait on the free list. Cells never go back to the pool one by one,
 * only with it. A context that has made many cells takes them in big
 * blocks, which the kernel may back with huge pages: millions of cells
 * then cost far fewer page faults. A big block is asked for with a huge
 * page to spare, and its cells start at the first huge page boundary in
 * it: the kernel backs only whole aligned huge pages, and a block where
 * the allocator put it would leave a quarter of it to small pages. The
 * spare head and tail are never touched, so they cost no memory; nor do
 * untouched cells of a block. */
constexpr size_t kCellBlock = 24; /* a block of the pool's small sizes */
constexpr uint64_t kCellsBeforeBig = 16384;
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kBigCellBytes = 4 * kHugePage;
constexpr size_t kBigCellBlock = kBigCellBytes / sizeof(TevlValue);

/* The whole huge pages of a block are offered to the kernel for them. */
static void adviseHuge(void *block, size_t bytes)
{
    const auto from = reinterpret_cast<uintptr_t>(block);
    const uintptr_t start = (from + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (from + bytes) & ~(kHugePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

static TevlValue *cellsTake(TevlContext *ctx)
{
    if (ctx->cellsTaken >= kCellsBeforeBig) {
        if (void *raw = ctx->valuePool->memAlloc(ctx->valuePool, kBigCellBytes + kHugePage, 0)) {
            const uintptr_t start =
                (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1);
            auto *block = reinterpret_cast<TevlValue *>(start);
            adviseHuge(block, kBigCellBytes);
            ctx->cellsTaken += kBigCellBlock;
            ctx->cellsNext = block + 1;
            ctx->cellsEnd = block + kBigCellBlock;
            return block;
        }
    }
    auto *block = static_cast<TevlValue *>(
        ctx->valuePool->memAlloc(ctx->valuePool, kCellBlock * sizeof(TevlValue), 0));
    if (block == NULL) /* near the pool's limit: one cell may still fit */
        return static_cast<TevlValue *>(tevl_alloc(ctx->valuePool, sizeof(TevlValue)));
    ctx->cellsTaken += kCellBlock;
    ctx->cellsNext = block + 1;
    ctx->cellsEnd = block + kCellBlock;
    return block;
}

TevlValue *tevl_value_new(TevlContext *ctx, uint32_t storage)
{
    TevlValue *v = ctx->freeCells;
    if (v != NULL) {
        ctx->freeCells = v->next;
    } else if (ctx->cellsNext != ctx->cellsEnd) {
        v = ctx->cellsNext++;
    } else if ((v = cellsTake(ctx)) == NULL) {
        return NULL;
    }
    tevl_value_take_back(ctx, v, storage);
    return v;
}

void tevl_value_set_aside(TevlValue *v)
{
    v->useCount = 0;
    ringUnlink(v);
}

void tevl_value_take_back(TevlContext *ctx, TevlValue *v, uint32_t storage)
{
    clearCell(v);
    ringLink(ctx, v);
    v->storage = storage;
    v->useCount = initialUse(ctx, storage);
}

void tevl_value_take_back_number(TevlContext *ctx, TevlValue *v, const TevlValue *number)
{
    /* what take_back then tevl_value_copy of the number would leave,
     * without the copy's tests of what it is given */
    clearCell(v);
    ringLink(ctx, v);
    v->useCount = ctx->scopeLevel;
    tevl_number_copy(v, number);
}

void tevl_value_give_up(TevlContext *ctx, TevlValue *v)
{
    v->next = ctx->freeCells;
    ctx->freeCells = v;
}

TevlValue *tevl_value_new_named(TevlContext *ctx, uint32_t storage, const char *name)
{
    char *copy = name != NULL ? tevl_text_dup(ctx, name, strlen(name)) : NULL;
    if (name != NULL && copy == NULL)
        return NULL;
    TevlValue *v = tevl_value_new(ctx, storage);
    if (v == NULL) {
        tevl_free(copy);
        return NULL;
    }
    v->name = copy;
    return v;
}

TevlValue *tevl_value_new_pinned(TevlContext *ctx, uint32_t storage, TevlCodeStream *stream)
{
    auto *v = static_cast<TevlValue *>(stream != NULL ? tevl_arena_alloc(stream, sizeof(TevlValue))
                                                      : tevl_alloc(ctx->valuePool,
                                                                   sizeof(TevlValue)));
    if (v == NULL)
        return NULL;
    v->storage = storage;
    v->staticFlag = 1;
    v->useCount = kPinnedUse;
    return v;
}

TevlValue *tevl_dict_value_new(TevlContext *ctx, int64_t count, TevlValue **elements,
                               const char *name)
{
    TevlValue *v = tevl_value_new_named(ctx, TEVL_STORE_VAR, name);
    if (v == NULL)
        return NULL;
    v->type = TEVL_LIST;
    v->subKind = TEVL_LIST_DICT;
    v->payload.slots = elements;
    v->length = count;
    v->capacity = count + 1;
    return v;
}

XUStatus tevl_value_release_cell(TevlContext *ctx, TevlValue *v, int force)
{
    if (v == NULL || v->staticFlag || (!force && v->useCount != 0))
        return XU_OK;
    releasePayload(ctx, v);
    if (force) {
        v->type = TEVL_NIL;
        v->subKind = 0;
        v->storage = TEVL_STORE_VAR;
        v->capacity = 0;
        v->length = 0;
        v->format = NULL;
        v->pending = 0;
        v->staticFlag = 0;
        return XU_OK;
    }
    tevl_free(v->name);
    v->name = NULL;
    ringUnlink(v);
    v->next = ctx->freeCells;
    ctx->freeCells = v;
    return XU_OK;
}

XUStatus tevl_value_release_temp(TevlContext *ctx, TevlValue *v)
{
    if (v == NULL)
        return XU_OK;
    v->storage = TEVL_STORE_TEMP;
    return tevl_value_release(ctx, v, 0);
}

TevlValue *tevl_double_value(TevlContext *ctx, double d)
{
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (v != NULL) {
        v->type = TEVL_DOUBLE;
        v->payload.d = d;
    }
    return v;
}

TevlValue *tevl_int_element(TevlContext *ctx, int64_t n)
{
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (v != NULL) {
        v->type = TEVL_INT64;
        v->payload.i64 = n;
    }
    return v;
}

TevlValue *tevl_int_value(TevlContext *ctx, int64_t n)
{
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (v != NULL) {
        v->type = TEVL_INT64;
        v->payload.i64 = n;
    }
    return v;
}

TevlValue *tevl_bool_value(TevlContext *ctx, int truth)
{
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (v != NULL) {
        v->type = TEVL_BOOLEAN;
        v->payload.b = truth ? 1 : 0;
    }
    return v;
}

/* -------------------------------------------------------------- lists */

static TevlValue **newSlots(TevlContext *ctx, int64_t n)
{
    size_t bytes = 0;
    if (!tevl_slot_bytes(n, &bytes))
        return NULL;
    if (n == kKeptSlots && ctx->freeSlotArrays != NULL) {
        auto **slots = static_cast<TevlValue **>(ctx->freeSlotArrays);
        ctx->freeSlotArrays = *reinterpret_cast<void **>(slots);
        memset(slots, 0, kKeptSlots * sizeof(TevlValue *));
        return slots;
    }
    return static_cast<TevlValue **>(
        tevl_alloc(ctx->currentStream != NULL ? ctx->currentStream->poolP : ctx->generalPool,
                   bytes));
}

/* A list's slots grown to the given bytes, the new ones empty. A big
 * array moves to a new block whose huge pages are advised before anything
 * is written there: the copy and the emptied rest then fault a few huge
 * pages, not thousands of small ones. Slots past the length are empty, so
 * only those up to it are copied. */
constexpr size_t kBigSlotBytes = 2 * kHugePage;

static TevlValue **growSlots(TevlContext *ctx, TevlValue *cell, size_t bytes)
{
    if (bytes < kBigSlotBytes)
        return static_cast<TevlValue **>(xuMemRealloc(cell->payload.slots, bytes, XU_MEM_ZERO));
    auto **slots =
        static_cast<TevlValue **>(ctx->generalPool->memAlloc(ctx->generalPool, bytes, 0));
    if (slots == NULL)
        return NULL;
    adviseHuge(slots, bytes);
    size_t kept = static_cast<size_t>(cell->length > 0 ? cell->length : 0) * sizeof(TevlValue *);
    kept = kept < bytes ? kept : bytes;
    memcpy(slots, cell->payload.slots, kept);
    memset(reinterpret_cast<char *>(slots) + kept, 0, bytes - kept);
    tevl_free(cell->payload.slots);
    return slots;
}

XUStatus tevl_list_reserve(TevlValue *cell, int64_t n, TevlContext *ctx)
{
    size_t bytes = 0;
    if (!tevl_slot_bytes(n, &bytes) || !tevl_slot_bytes(n + 1, &bytes))
        return XU_NOMEM;
    if (cell->type == TEVL_LIST && n > 0) {
        if (cell->capacity >= n)
            return XU_OK;
        tevl_slot_bytes(n, &bytes);
        void *grown = cell->payload.slots != NULL ? growSlots(ctx, cell, bytes)
                                                  : tevl_alloc(ctx->generalPool, bytes);
        if (grown == NULL)
            return XU_NOMEM;
        cell->payload.slots = static_cast<TevlValue **>(grown);
        cell->capacity = n;
        return XU_OK;
    }
    if (cell->type == TEVL_LIST) {
        for (int64_t i = 0; i < cell->length; ++i)
            tevl_value_drop(ctx, cell->payload.slots[i]);
        tevl_free(cell->payload.slots);
        cell->payload.slots = newSlots(ctx, 1);
        cell->length = 0;
        cell->capacity = cell->payload.slots != NULL ? 1 : 0;
        cell->subKind = 0;
        return cell->payload.slots != NULL ? XU_OK : XU_NOMEM;
    }
    tevl_value_release(ctx, cell, 1);
    cell->payload.slots = newSlots(ctx, n + 1);
    if (cell->payload.slots == NULL)
        return XU_NOMEM;
    cell->type = TEVL_LIST;
    cell->length = 0;
    cell->capacity = n + 1;
    cell->subKind = 0;
    return XU_OK;
}

XUStatus tevl_list_resize(TevlValue *cell, int64_t n, TevlContext *ctx)
{
    size_t bytes = 0;
    if (!tevl_slot_bytes(n, &bytes))
        return XU_NOMEM;
    if (n == cell->capacity && cell->type == TEVL_LIST)
        return XU_OK;
    if (n == 0) {
        if (cell->type != TEVL_LIST)
            tevl_value_release(ctx, cell, 1);
        cell->type = TEVL_LIST;
        return tevl_list_reserve(cell, 0, ctx);
    }
    if (cell->type != TEVL_LIST) {
        tevl_value_release(ctx, cell, 1);
        cell->payload.slots = NULL;
        cell->length = 0;
    }
    for (int64_t i = n; i < cell->length; ++i)
        tevl_value_drop(ctx, cell->payload.slots[i]);
    void *grown = cell->payload.slots != NULL
                      ? xuMemRealloc(cell->payload.slots, bytes, XU_MEM_ZERO)
                      : tevl_alloc(ctx->generalPool, bytes);
    if (grown == NULL)
        return XU_NOMEM;
    cell->payload.slots = static_cast<TevlValue **>(grown);
    cell->capacity = n;
    cell->type = TEVL_LIST;
    if (cell->length > n)
        cell->length = n;
    for (int64_t i = 0; i < n; ++i)
        if (cell->payload.slots[i] == NULL &&
            (cell->payload.slots[i] = tevl_value_new(ctx, TEVL_STORE_VAR)) == NULL)
            return XU_NOMEM;
    return XU_OK;
}

XUStatus tevl_value_make_list_empty(TevlValue *cell, int64_t n, TevlContext *ctx, uint32_t kind)
{
    TevlValue **slots = newSlots(ctx, n + 1);
    if (slots == NULL)
        return XU_NOMEM;
    cell->type = TEVL_LIST;
    cell->payload.slots = slots;
    cell->length = 0;
    cell->capacity = n + 1;
    cell->subKind = kind;
    return XU_OK;
}

XUStatus tevl_value_make_list_sized(TevlValue *cell, int64_t m, int64_t n, TevlContext *ctx,
                                    uint32_t kind)
{
    TevlValue **slots = newSlots(ctx, n > 0 ? n : 1);
    if (slots == NULL)
        return XU_NOMEM;
    for (int64_t i = 0; i < m && i < n; ++i)
        if ((slots[i] = tevl_value_new(ctx, TEVL_STORE_VAR)) == NULL) {
            for (int64_t j = 0; j < i; ++j)
                tevl_value_drop(ctx, slots[j]);
            tevl_free(slots);
            return XU_NOMEM;
        }
    cell->type = TEVL_LIST;
    cell->payload.slots = slots;
    cell->length = n;
    cell->capacity = n;
    cell->subKind = kind;
    return XU_OK;
}

XUStatus tevl_value_make_list(TevlValue *cell, int64_t n, TevlContext *ctx, uint32_t kind)
{
    return tevl_value_make_list_sized(cell, n, n, ctx, kind);
}

uint32_t tevl_list_subkind(TevlValue *cell)
{
    if (cell->subKind != 0)
        return cell->subKind;
    if (cell->length == 0 || cell->payload.slots == NULL)
        return TEVL_LIST_ARRAY;
    TevlValue *first = cell->payload.slots[0];
    cell->subKind = first != NULL && first->name != NULL ? TEVL_LIST_DICT : TEVL_LIST_ARRAY;
    return cell->subKind;
}

XUStatus tevl_list_set_subkind(TevlContext *ctx, TevlValue *cell, uint32_t kind)
{
    if (cell->subKind == kind)
        return XU_OK;
    if (cell->subKind == 0 && cell->length > 0) {
        cell->subKind = cell->name != NULL ? TEVL_LIST_DICT : TEVL_LIST_ARRAY;
        return XU_OK;
    }
    tevl_list_reserve(cell, 0, ctx);
    cell->subKind = kind;
    return XU_OK;
}

TevlValue *tevl_list_member(TevlContext *ctx, TevlValue *cell, const char *name)
{
    if (cell->type == TEVL_LIST) {
        if (cell->subKind == 0 && cell->length > 0 && cell->name != NULL) {
            cell->subKind = TEVL_LIST_DICT;
        } else if (cell->subKind != TEVL_LIST_DICT) {
            if (tevl_list_reserve(cell, 0, ctx) != XU_OK)
                return NULL;
            cell->subKind = TEVL_LIST_DICT;
        }
    } else {
        tevl_value_release(ctx, cell, 1);
        if (tevl_value_make_list_empty(cell, 6, ctx, TEVL_LIST_DICT) != XU_OK)
            return NULL;
    }
    for (int64_t i = 0; i < cell->length; ++i) {
        TevlValue *m = cell->payload.slots[i];
        if (m != NULL && tevl_strcasecmp(m->name, name) == 0) {
            ctx->lastTargetSlot = &cell->payload.slots[i];
            return m;
        }
    }
    if (cell->length >= cell->capacity &&
        tevl_list_reserve(cell, cell->length > 0 ? 2 * cell->length : 2, ctx) != XU_OK)
        return NULL;
    TevlValue *m = tevl_value_new_named(ctx, TEVL_STORE_VAR, name);
    if (m == NULL)
        return NULL;
    cell->payload.slots[cell->length] = m;
    ctx->lastTargetSlot = &cell->payload.slots[cell->length];
    ++cell->length;
    return m;
}

TevlValue *tevl_list_slot(TevlContext *ctx, TevlValue *cell, int64_t p)
{
    if (p < 1)
        return NULL;
    if (p > TEVL_MAX_POSITION) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_POSITION_RANGE, static_cast<long long>(p));
        return NULL;
    }
    if (cell->type == TEVL_STRING)
        return NULL; /* positions of a text: the item selection of the index operators */
    if (cell->type != TEVL_LIST && cell->type != 6 && cell->type != 8 && cell->type != 10 &&
        cell->type != 12) {
        tevl_value_release(ctx, cell, 1);
        if (tevl_value_make_list_empty(cell, p + 1, ctx, TEVL_LIST_ARRAY) != XU_OK)
            return NULL;
    }
    if (p >= cell->capacity) {
        /* A list written at its end one position after another grows by
         * doubling, as appends do, so that the slots are not copied anew
         * each time. */
        int64_t room = p + 1;
        if (p <= cell->capacity && cell->type == TEVL_LIST && cell->capacity > 0 &&
            cell->capacity < TEVL_LIST_MAX_SLOTS / 2 && 2 * cell->capacity > room)
            room = 2 * cell->capacity;
        if (tevl_list_reserve(cell, room, ctx) != XU_OK)
            return NULL;
    }
    if (cell->length < p)
        cell->length = p;
    TevlValue **slot = &cell->payload.slots[p - 1];
    if (*slot == NULL && (*slot = tevl_value_new(ctx, TEVL_STORE_VAR)) == NULL)
        return NULL;
    ctx->lastTargetSlot = slot;
    return *slot;
}

/* ---------------------------------------------------- assignment target */

static TevlValue *assignFails(TevlContext *ctx, XUStatus status, const TevlToken *token)
{
    if (token != NULL)
        tevl_error_mark_compile(ctx, token, -1);
    else
        tevl_error_mark_compile(ctx, NULL, 1);
    tevl_post(ctx, XU_SEV_ERROR, status);
    ctx->lastStatus = TEVL_E_TARGET;
    return NULL;
}

/* t[rows, columns] = ...: the rows of this index and the columns of the
 * next are the positions the assignment writes (t[, c]: every row). */
static TevlValue *tableCells(TevlContext *ctx, TevlValue *table, TevlPathStep *step, TevlValue *index)
{
    const bool every = index->type == TEVL_INT64 && index->payload.i64 == -1;
    TevlPositionSet *rows = tevl_position_list(ctx, table, index, 1);
    tevl_value_release(ctx, index, 0);
    TevlPathStep *cols = step->next;
    if (rows == NULL || cols == NULL || (cols->index == NULL && cols->name == NULL) || cols->next != NULL) {
        tevl_position_set_free(rows);
        return assignFails(ctx, TEVL_E_EXPR, NULL);
    }
    if (every)
        rows->count = 0;
    TevlValue *columns;
    if (cols->index != NULL) {
        columns = tevl_evaluate(ctx, cols->index, NULL, NULL);
    } else if ((columns = tevl_value_new(ctx, TEVL_STORE_TEMP)) != NULL) {
        /* t[rows].column */
        columns->type = TEVL_STRING;
        columns->payload.text = tevl_text_dup(ctx, cols->name->text, cols->name->textLength);
        columns->length = static_cast<int64_t>(cols->name->textLength);
    }
    rows->next = columns != NULL ? tevl_position_list(ctx, table, columns, 1) : NULL;
    tevl_value_release(ctx, columns, 0);
    if (rows->next == NULL || (!every && rows->count == 0)) {
        tevl_position_set_free(rows);
        return assignFails(ctx, TEVL_E_POSITION, NULL);
    }
    ctx->pendingSelection = rows;
    return table;
}

/* The builtin row a call of dim reaches: the builtin table is searched
 * first, so no other function of that name can answer it. */
static bool dimIsBuiltin()
{
    static const bool builtin = [] {
        for (const TevlBuiltinRow *r = tevl_builtin_table; r->name != NULL; ++r)
            if (r->nameLength == 3 && tevl_name_equal(r->name, "dim", 3))
                return r->handler == tevl_builtin_dim &&
                       (r->flags & (TEVL_ROW_SERVER_ONLY | TEVL_ROW_NOT_SERVER)) == 0;
        return false;
    }();
    return builtin;
}

/* Whether an index is dim(name) + 1 written with the target's own name,
 * by its nodes alone: a call of dim (the builtin) on that one name, plus a
 * constant. */
[[gnu::noinline]] static bool endShape(const TevlToken *name, const TevlExpr *index)
{
    const TevlToken *callee = index->nodes;
    const TevlToken *call = callee != NULL ? callee->next : NULL;
    const TevlToken *open = call != NULL ? call->next : NULL;
    const TevlToken *arg = open != NULL ? open->next : NULL;
    const TevlToken *close = arg != NULL ? arg->next : NULL;
    const TevlToken *plus = close != NULL ? close->next : NULL;
    const TevlToken *one = plus != NULL ? plus->next : NULL;
    if (one == NULL || one->next != NULL || callee->nodeKind != TN_CONSTANT ||
        call->nodeKind != TN_BINARY || tevl_operator_table[call->nodeOperator].binary != tevl_op_call ||
        open->nodeKind != TN_ARGS_OPEN || arg->nodeKind != TN_VARIABLE ||
        close->nodeKind != TN_LIST_END || one->nodeKind != TN_CONSTANT ||
        (plus->nodeKind != TN_OPERATOR && plus->nodeKind != TN_OPERATOR2 &&
         plus->nodeKind != TN_BINARY))
        return false;
    const TevlValue *fn = callee->literal;
    const TevlOperatorRow &op = tevl_operator_table[plus->nodeOperator];
    const char *called = fn != NULL && fn->type == TEVL_STRING ? fn->payload.text : NULL;
    return called != NULL && fn->staticFlag && (called[0] | 0x20) == 'd' &&
           (called[1] | 0x20) == 'i' && (called[2] | 0x20) == 'm' && called[3] == 0 &&
           op.code == 0x01 && op.binary == tevl_op_arith && arg->textLength == name->textLength &&
           (memcmp(arg->text, name->text, name->textLength) == 0 ||
            tevl_name_equal(arg->text, name->text, name->textLength)) &&
           dimIsBuiltin();
}

/* An index step has no name of its own to cache: its cache's epoch keeps
 * what endShape found, which the step's nodes alone decide for the life of
 * the step. */
enum : uint64_t { kShapeUnknown = 0, kShapeEnd = 1, kShapeOther = 2 };

/* The constant 1 of such an index, as the evaluation would take it. */
static inline bool appendOne(const TevlToken *one)
{
    const TevlValue *constant = one->literal;
    return constant != NULL && constant->type == TEVL_INT64 && constant->payload.i64 == 1 &&
           constant->pending == 0;
}

/* What the evaluation of such an index leaves behind. */
static inline void appendIndexLeaves(TevlContext *ctx, const TevlToken *callee,
                                     const TevlToken *arg, const TevlToken *one, TevlValue *list)
{
    callee->literal->sequence = callee->sequence;
    callee->literal->flags &= ~1u;
    one->literal->sequence = one->sequence;
    list->sequence = arg->sequence;
    ctx->lastStatus = XU_OK;
    ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
}

/* list[dim(list) + 1], the position one past the end of the list the
 * target's name holds: its length + 1 without an evaluation, which would
 * find the same binding and the same length. False (nothing changed) for
 * any other index. */
[[gnu::always_inline]] static inline bool appendPosition(TevlContext *ctx,
                                                        const TevlToken *name,
                                                        TevlPathStep *step, TevlValue *list,
                                                        int64_t *position)
{
    if (list->type != TEVL_LIST || ctx->frame->nameBuffer != NULL ||
        step->cache.epoch == kShapeOther)
        return false;
    const TevlExpr *index = step->index;
    if (step->cache.epoch != kShapeEnd) {
        step->cache.epoch = endShape(name, index) ? kShapeEnd : kShapeOther;
        if (step->cache.epoch != kShapeEnd)
            return false;
    }
    const TevlToken *callee = index->nodes;
    const TevlToken *arg = callee->next->next->next;
    const TevlToken *one = arg->next->next->next;
    if (!appendOne(one))
        return false;
    appendIndexLeaves(ctx, callee, arg, one, list);
    *position = list->length + 1;
    return true;
}

int tevl_assign_append_name(TevlContext *ctx, TevlExpr *expr, TevlPathStep *path)
{
    TevlPathStep *step = path != NULL ? path->next : NULL;
    if (step == NULL || step->next != NULL || step->index == NULL || step->cache.epoch != kShapeEnd ||
        path->name == NULL || path->name->kind != TK_NAME || ctx->pendingSelection != NULL ||
        tevl_expr_numbers(expr) == TEVL_NUMBERS || !tevl_expr_one_step(expr))
        return 0;
    TevlBinding *b = tevl_variable_find_cached(ctx, path->name->text, path->name->textLength, NULL,
                                               1, &path->cache);
    TevlValue *list = b != NULL ? b->value : NULL;
    if (list == NULL || list->type != TEVL_LIST || list->length >= TEVL_MAX_POSITION)
        return 0;
    /* a cell left past the end is written in place: only a number target */
    const TevlValue *left = list->length < list->capacity ? list->payload.slots[list->length] : NULL;
    if (left != NULL && !tevl_number_target(left))
        return 0;
    /* The name is read before the list grows rather than after: a number
     * variable is no cell of the list, and the reading leaves the same. */
    const TevlValue *from = tevl_evaluate_lone_name(ctx, expr);
    if (from == NULL || (from->type != TEVL_INT64 && from->type != TEVL_DOUBLE) ||
        from->pending != 0 || from->useCount <= 0 || from->staticFlag)
        return 0;
    ctx->lastTargetSlot = &b->value;
    int64_t end = 0;
    if (!appendPosition(ctx, path->name, step, list, &end))
        return 0;
    TevlValue *cell = tevl_list_slot(ctx, list, end);
    if (cell == NULL) {
        assignFails(ctx, TEVL_E_POSITION, NULL);
        return -1;
    }
    tevl_number_copy(cell, from);
    return 1;
}

/* A later turn's append once the first one proved the shapes of the target
 * and its index and the turns run at top level: what
 * tevl_assign_append_name does and leaves, with the caches of the names
 * read straight. 0 when it must take the append (nothing was changed). */
[[gnu::always_inline]] static inline int appendAgain(TevlContext *ctx, TevlPathStep *path,
                                                    const TevlNameCache *fromCache,
                                                    const TevlToken *fromNode,
                                                    const TevlToken *callee, const TevlToken *arg,
                                                    const TevlToken *one)
{
    TevlBinding *b = path->cache.binding, *fb = fromCache->binding;
    if (b == NULL || path->cache.epoch != ctx->globalEpoch || fb == NULL ||
        fromCache->epoch != ctx->globalEpoch || path->next->cache.epoch != kShapeEnd)
        return 0;
    TevlValue *list = b->value, *from = fb->value;
    if (list == NULL || list->type != TEVL_LIST || list->length >= TEVL_MAX_POSITION)
        return 0;
    const TevlValue *left = list->length < list->capacity ? list->payload.slots[list->length] : NULL;
    if (left != NULL && !tevl_number_target(left))
        return 0;
    if (from == NULL || (from->type != TEVL_INT64 && from->type != TEVL_DOUBLE) ||
        from->pending != 0 || from->useCount <= 0 || from->staticFlag)
        return 0;
    if (!appendOne(one))
        return 0;
    from->sequence = fromNode->sequence;
    ctx->lastTargetSlot = &b->value;
    appendIndexLeaves(ctx, callee, arg, one, list);
    TevlValue *cell = tevl_list_slot(ctx, list, list->length + 1);
    if (cell == NULL) {
        assignFails(ctx, TEVL_E_POSITION, NULL);
        return -1;
    }
    tevl_number_copy(cell, from);
    return 1;
}

int tevl_append_turns(TevlContext *ctx, const TevlTurns *t)
{
    TevlCodeEntry *e = t->body;
    auto *path = static_cast<TevlPathStep *>(e->second);
    int done = tevl_assign_append_name(ctx, e->expr, path);
    if (done <= 0)
        return done < 0 ? -1 : TEVL_TURNS_DECLINED;
    /* what the first turn proved, which nothing but the turns could change */
    const TevlToken *fromNode = NULL;
    const TevlNameCache *fromCache = tevl_lone_name_cache(e->expr, &fromNode);
    const bool again = fromCache != NULL && tevl_assign_at_top(ctx) && ctx->frame->nameBuffer == NULL;
    const TevlToken *callee = path->next->index->nodes;
    const TevlToken *arg = callee->next->next->next;
    const TevlToken *one = arg->next->next->next;
    for (;;) {
        if (!tevl_unwatched(ctx))
            return TEVL_TURNS_WATCHED;
        if (const int end = tevl_count_step(ctx, t))
            return end;
        done = again ? appendAgain(ctx, path, fromCache, fromNode, callee, arg, one) : 0;
        if (done == 0)
            done = tevl_assign_append_name(ctx, e->expr, path);
        if (done <= 0)
            return done < 0 ? -1 : TEVL_TURNS_DECLINED;
    }
}

TevlValue *tevl_assign(TevlContext *ctx, TevlPathStep *path)
{
    if (path == NULL || path->name == NULL || path->name->kind != TK_NAME)
        return assignFails(ctx, TEVL_E_TARGET_NAME, path != NULL ? path->name : NULL);
    TevlBinding *b = tevl_variable_find_cached(ctx, path->name->text, path->name->textLength, NULL,
                                               1, &path->cache);
    if (b == NULL || b->value == NULL)
        return assignFails(ctx, TEVL_E_TARGET, path->name);
    ctx->lastTargetSlot = &b->value;
    if (ctx->pendingSelection != NULL) {
        tevl_position_set_free(static_cast<TevlPositionSet *>(ctx->pendingSelection));
        ctx->pendingSelection = NULL;
    }
    TevlValue *c = b->value;
    for (TevlPathStep *step = path->next; step != NULL; step = step->next) {
        if (step->index != NULL) {
            int64_t end = 0;
            if (step == path->next && appendPosition(ctx, path->name, step, c, &end)) {
                if ((c = tevl_list_slot(ctx, c, end)) == NULL)
                    return assignFails(ctx, TEVL_E_POSITION, NULL);
                continue;
            }
            TevlValue *index = tevl_evaluate_arg(ctx, step->index, c);
            if (index == NULL)
                return assignFails(ctx, TEVL_E_EXPR, NULL);
            TevlValue *next = NULL;
            XUStatus failure = TEVL_E_EXPR;
            if (c->type == TEVL_TABLE)
                return tableCells(ctx, c, step, index);
            if (index->type == TEVL_INT64 && c->type != TEVL_TABLE && c->type != TEVL_STRING) {
                next = tevl_list_slot(ctx, c, index->payload.i64);
                failure = TEVL_E_POSITION;
            } else if (index->type == TEVL_STRING && c->type != TEVL_TABLE) {
                next = tevl_list_member(ctx, c, index->payload.text);
                failure = TEVL_E_MEMBER;
            } else if (step->next == NULL && c->type != TEVL_TABLE &&
                       (index->type == TEVL_LIST ||
                        (c->type == TEVL_STRING && index->type == TEVL_INT64))) {
                /* Several positions, or characters of a text: the assignment
                 * writes them (tevl_assign_positions). */
                ctx->pendingSelection = tevl_position_list(ctx, c, index, 0);
                tevl_value_release(ctx, index, 0);
                if (ctx->pendingSelection == NULL)
                    return assignFails(ctx, TEVL_E_POSITION, NULL);
                return c;
            }
            tevl_value_release(ctx, index, 0);
            if (next == NULL)
                return assignFails(ctx, failure, NULL);
            c = next;
        } else {
            if (step->name == NULL)
                return assignFails(ctx, TEVL_E_EXPR, NULL);
            if (c->type == TEVL_TABLE) {
                if (step->name->textLength == 6 && tevl_name_equal(step->name->text, "_title", 6))
                    c->type = TEVL_T_TABLE_RESULT;
                continue;
            }
            TevlValue *m = tevl_list_member(ctx, c, step->name->text);
            if (m == NULL)
                return assignFails(ctx, TEVL_E_MEMBER, step->name);
            c = m;
        }
    }
    return c;
}

/* ------------------------------------------------------ missing values */

namespace {

struct MissingRow {
    const char *name;
    uint64_t length;
    uint64_t bits;
    double value;
};

MissingRow g_missing[29] = {
    {"._", 2, 0xffffd20000000000ull, 0},
    {".", 1, 0xffffd10000000000ull, 0},
#define TEVL_MISSING_LETTER(c, code) {"." c, 2, 0xffff000000000000ull | (uint64_t(code) << 40), 0}
    TEVL_MISSING_LETTER("a", 0xbe), TEVL_MISSING_LETTER("b", 0xbd), TEVL_MISSING_LETTER("c", 0xbc),
    TEVL_MISSING_LETTER("d", 0xbb), TEVL_MISSING_LETTER("e", 0xba), TEVL_MISSING_LETTER("f", 0xb9),
    TEVL_MISSING_LETTER("g", 0xb8), TEVL_MISSING_LETTER("h", 0xb7), TEVL_MISSING_LETTER("i", 0xb6),
    TEVL_MISSING_LETTER("j", 0xb5), TEVL_MISSING_LETTER("k", 0xb4), TEVL_MISSING_LETTER("l", 0xb3),
    TEVL_MISSING_LETTER("m", 0xb2), TEVL_MISSING_LETTER("n", 0xb1), TEVL_MISSING_LETTER("o", 0xb0),
    TEVL_MISSING_LETTER("p", 0xaf), TEVL_MISSING_LETTER("q", 0xae), TEVL_MISSING_LETTER("r", 0xad),
    TEVL_MISSING_LETTER("s", 0xac), TEVL_MISSING_LETTER("t", 0xab), TEVL_MISSING_LETTER("u", 0xaa),
    TEVL_MISSING_LETTER("v", 0xa9), TEVL_MISSING_LETTER("w", 0xa8), TEVL_MISSING_LETTER("x", 0xa7),
    TEVL_MISSING_LETTER("y", 0xa6), TEVL_MISSING_LETTER("z", 0xa5),
#undef TEVL_MISSING_LETTER
    {NULL, 0, 0, 0},
};

} // namespace

void tevl_missing_values_init(TevlContext *ctx)
{
    for (MissingRow *r = g_missing; r->name != NULL; ++r)
        r->value = tevl_bits_double(r->bits);
    ctx->missingDot = g_missing[1].value;
}

double tevl_missing_value_lookup(TevlContext *ctx, const char *name)
{
    (void)ctx;
    size_t n = strlen(name);
    for (const MissingRow *r = g_missing; r->name != NULL; ++r)
        if (r->length == n && tevl_name_equal(r->name, name, n))
            return tevl_bits_double(r->bits);
    return 0.0;
}

TevlValue *tevl_missing_new(TevlContext *ctx)
{
    TevlValue *v = tevl_double_value(ctx, ctx->missingDot);
    if (v == NULL)
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
    return v;
}

/* --------------------------------------------------------------- dumps */

static const char *storageLabel(uint32_t storage)
{
    switch (storage) {
    case TEVL_STORE_VAR:
        return "[variable]  ";
    case TEVL_STORE_CONST:
        return "[constant]  ";
    case TEVL_STORE_FUNCTION:
        return "[function]  ";
    case TEVL_STORE_INTERNAL:
        return "[internal]  ";
    default:
        return "[unknown ]  ";
    }
}

XUStatus tevl_dump_values(TevlContext *ctx, int selector)
{
    if (selector >= 9 && selector <= 11) {
        TevlBinding *list = selector == 9    ? ctx->frame->locals
                            : selector == 10 ? ctx->baseFrame.locals
                                             : ctx->frame->params;
        auto *text = static_cast<char *>(tevl_alloc(ctx->generalPool, 8192));
        if (text == NULL)
            return ctx->lastStatus = XU_NOMEM;
        int position = 1;
        for (TevlBinding *b = list; b != NULL; b = b->next, ++position) {
            char dump[1024];
            tevl_value_dump(ctx, dump, b->name, b->value);
            tevl_format_message_buf(ctx, text, 8192, "[%3d] [%3lld] %Us", position,
                                    static_cast<long long>(b->value != NULL ? b->value->useCount : 0),
                                    dump);
            tevl_output_line(ctx, text, 0);
        }
        tevl_free(text);
        return XU_OK;
    }
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    for (TevlValue *v = ctx->valueRing.next; v != &ctx->valueRing; v = v->next) {
        if (selector != 6 && v->storage != static_cast<uint32_t>(selector))
            continue;
        tevl_strbuf_append_text(ctx, buf, storageLabel(v->storage));
        tevl_value_format(ctx, v, NULL, buf, 0);
        tevl_strbuf_append_text(ctx, buf, "\n");
    }
    tevl_output_line(ctx, buf->text, 0);
    tevl_strbuf_free(ctx, buf);
    return XU_OK;
}

XUStatus tevl_print_banner(TevlContext *ctx)
{
    XU_PROCUSAGE_S usage;
    xuSysQuery(XU_SQ_PROCUSAGE, &usage, XU_SQ_PROCUSAGE_FLAGS);
    return tevl_output_line(ctx, "", 0);
}

void tevl_values_free_all(TevlContext *ctx)
{
    ctx->valueRing.next = ctx->valueRing.prev = &ctx->valueRing;
    ctx->freeCells = NULL;
    ctx->cellsNext = ctx->cellsEnd = NULL;
}

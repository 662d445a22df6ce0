/*
 * lists.cc - building lists: the element separator of list literals and
 * argument lists, list copies, and the truth test every condition uses.
 */
#include <string.h>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "runtime/runtime.h"

/* "," : the left operand is the list being built; the right operand joins
 * it. A keyed element goes into a dictionary, any other element into an
 * array as an unnamed copy; an argument list takes the values themselves. */
XUStatus tevl_op_list_sep(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *list = a->left, *v = a->right;
    if (list->type != TEVL_LIST) {
        tevl_value_release(ctx, v, 0);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_LIST);
        return TEVL_E_NOT_LIST;
    }
    const bool args = (list->flags & 0x10) != 0;
    if (!args) {
        uint32_t want = v->keyed ? TEVL_LIST_DICT : TEVL_LIST_ARRAY;
        if (list->subKind == 0)
            list->subKind = want;
        else if (list->subKind != want) {
            tevl_value_release(ctx, v, 0);
            tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff042);
            return (XUStatus)0x8afff042;
        }
    }
    if (list->length >= list->capacity &&
        tevl_list_reserve(list, list->capacity > 0 ? 2 * list->capacity : 4, ctx) != XU_OK) {
        tevl_value_release(ctx, v, 0);
        return XU_NOMEM;
    }
    TevlValue *element = v;
    if (args) {
        /* an argument is a row's dictionary or a selection's table */
        if (v->type == TEVL_T_TABLE_ROW || v->type == TEVL_T_TABLE_LIST) {
            XUStatus st = tevl_table_ref_complete(ctx, v);
            if (st != XU_OK) {
                tevl_value_release(ctx, v, 0);
                return st;
            }
        }
        ++v->useCount;
    } else {
        element = tevl_value_new(ctx, TEVL_STORE_VAR);
        if (element == NULL) {
            tevl_value_release(ctx, v, 0);
            return XU_NOMEM;
        }
        const uint32_t how = v->keyed ? (TEVL_COPY_NAME | TEVL_COPY_MOVE) : TEVL_COPY_MOVE;
        XUStatus st = tevl_value_copy(ctx, element, v, how);
        if (st != XU_OK) {
            tevl_value_release(ctx, element, 0);
            return st;
        }
    }
    list->payload.slots[list->length++] = element;
    a->result = list;
    return XU_OK;
}

int tevl_value_is_true(const TevlValue *v)
{
    if (v == NULL)
        return 0;
    switch (v->type) {
    case TEVL_INT32:
        return v->payload.i32 != 0;
    case TEVL_INT64:
        return v->payload.i64 != 0;
    case TEVL_STRING:
        return v->payload.text != NULL;
    case TEVL_DOUBLE:
        return v->payload.d != 0.0 || tevl_is_missing(v);
    case TEVL_BOOLEAN:
        return v->payload.b != 0;
    case TEVL_TABLE:
        return 1;
    case TEVL_LIST:
        return v->length > 0;
    default:
        return 0;
    }
}

XUStatus tevl_list_copy(TevlContext *ctx, TevlValue *target, TevlValue *source, uint32_t flags)
{
    if ((flags & TEVL_COPY_MOVE) && source->useCount == 0 && !source->staticFlag) {
        target->type = TEVL_LIST;
        target->payload.slots = source->payload.slots;
        target->length = source->length;
        target->capacity = source->capacity;
        target->subKind = source->subKind;
        source->payload.slots = NULL;
        source->length = 0;
        source->capacity = 0;
        source->type = TEVL_NIL;
        return XU_OK;
    }
    if (source->subKind == 0)
        tevl_list_subkind(source);
    /* Every copy of a list walks its nesting: past the bound the copy is
     * refused, so no list grows deeper than the walks can go. */
    if (!tevl_list_walk_enter(ctx))
        return TEVL_E_LIST_NESTING;
    int64_t n = source->length;
    auto *slots = static_cast<TevlValue **>(
        tevl_alloc(ctx->currentStream->poolP, static_cast<size_t>(n > 0 ? n : 1) * sizeof(TevlValue *)));
    if (slots == NULL) {
        --ctx->listDepth;
        return XU_NOMEM;
    }
    for (int64_t i = 0; i < n; ++i) {
        TevlValue *from = source->payload.slots[i];
        if (from == NULL)
            continue;
        TevlValue *c = tevl_value_new(ctx, TEVL_STORE_VAR);
        XUStatus st = c != NULL ? tevl_value_copy(ctx, c, from, TEVL_COPY_NAME) : XU_NOMEM;
        if (st != XU_OK) {
            tevl_value_release(ctx, c, 0);
            for (int64_t j = 0; j < i; ++j)
                tevl_value_drop(ctx, slots[j]);
            tevl_free(slots);
            --ctx->listDepth;
            return st;
        }
        slots[i] = c;
    }
    --ctx->listDepth;
    target->type = TEVL_LIST;
    target->storage = TEVL_STORE_VAR;
    target->payload.slots = slots;
    target->length = n;
    target->capacity = n > 0 ? n : 1;
    target->subKind = source->subKind;
    return XU_OK;
}

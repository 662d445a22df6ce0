/*
 * member.cc - the member operator "." and the index brackets: a character
 * of a text, an element of an array, a member of a dictionary (by name, in
 * any letter case), a method of an object, several elements at once (a
 * list of positions or names, all but some of them, or where a filter
 * holds). The element cell itself is the result, never a copy, so that an
 * assignment through it changes the element.
 *
 * Reading what is not there is a warning with the missing value as the
 * result: the expression goes on.
 */
#include <string.h>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

namespace {

// Gives up both operands and returns XU_OK with a missing value, so the expression continues.
// Callers post their warning first, because its text may point into an operand released here.
XUStatus missingResult(TevlContext *ctx, TevlOpArgs *a)
{
    if (a->right != a->left)
        tevl_value_release(ctx, a->right, 0);
    tevl_value_release(ctx, a->left, 0);
    a->result = tevl_missing_new(ctx);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

/* The element takes the container's place: it is kept alive while the
 * container is released. */
XUStatus elementResult(TevlContext *ctx, TevlOpArgs *a, TevlValue *element)
{
    TevlValue *container = a->left;
    // A pending increment moves from the index to the element; clearing it on the index keeps it
    // from counting twice.
    element->pending += a->right->pending;
    a->right->pending = 0;
    // The bit that tevl_op_member sets for "inline" travels with the result: it leaves the
    // container and settles on the element, so it is handed on at each step of a chain of members.
    if (container->flags & 1) {
        container->flags &= ~1u;
        element->flags |= 1u;
    }
    if (container->objectMarker)
        element->boundSelf = container;
    // Releasing the container may release its cells too. The extra use carries the element through
    // that, and the plain decrement afterwards restores its count without freeing it.
    ++element->useCount;
    tevl_value_release(ctx, a->right, 0);
    tevl_value_release(ctx, container, 0);
    --element->useCount;
    a->result = element;
    return XU_OK;
}

// For results that are new values and not cells of the container. The operands go in either case,
// so selected has to be complete without them. NULL means failure and is reported as lastStatus,
// or as XU_NOMEM if that holds no error.
XUStatus listResult(TevlContext *ctx, TevlOpArgs *a, TevlValue *selected)
{
    tevl_value_release(ctx, a->right, 0);
    tevl_value_release(ctx, a->left, 0);
    if (selected == NULL)
        return ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
    a->result = selected;
    return XU_OK;
}

/* Position of a number member (pending increment applied), or -2. */
int64_t positionOf(TevlContext *ctx, TevlValue *m)
{
    tevl_value_apply_pending(m);
    if (m->type == TEVL_INT64)
        return m->payload.i64;
    if (m->type == TEVL_INT32)
        return m->payload.i32;
    if (tevl_is_missing(m))
        return -2;
    double d = m->payload.d;
    // The limits lie just inside the 64-bit range (about 9.22e18), so the cast is defined; a NaN
    // fails both tests and gives -2. Fractions are cut off: 2.9 selects position 2, and 0.5
    // becomes 0, which onList rejects.
    return d >= -9.2e18 && d <= 9.2e18 ? static_cast<int64_t>(d) : -2;
    (void)ctx;
}

// A number picks one character, a list picks or removes several; any other member kind gets a
// warning and the missing value.
XUStatus onText(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *text = a->left, *m = a->right;
    if (m->type == TEVL_INT64 || m->type == TEVL_INT32) {
        const int64_t n = positionOf(ctx, m);
        const char *t = text->payload.text;
        if (t == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_EMPTY_SLOT, static_cast<long long>(n));
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_MISSING_RESULT);
            return missingResult(ctx, a);
        }
        const auto *p = reinterpret_cast<const uint8_t *>(t);
        size_t at = 0;
        // Positions count characters, not bytes, so the text is walked from its start. In "aéb"
        // position 3 steps over 1 byte and then 2, and arrives at byte 3, the b. A sequence length
        // of 0 still advances by one byte, so the loop ends.
        for (int64_t c = 1; p[at] != 0 && c < n; ++c) {
            size_t k = gvUtf8SeqLen(p + at);
            at += k > 0 ? k : 1;
        }
        // Below 1 the loop doesn't run and would leave the first character selected, hence the
        // separate test. Standing on the closing zero means the text is too short.
        if (n < 1 || p[at] == 0) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_POSITION, static_cast<long long>(n));
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_MISSING_RESULT);
            return missingResult(ctx, a);
        }
        size_t k = gvUtf8SeqLen(p + at);
        k = k > 0 ? k : 1;
        TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
        char *copy = out != NULL ? tevl_text_dup(ctx, t + at, k) : NULL;
        if (copy == NULL) {
            tevl_value_release(ctx, out, 0);
            return XU_NOMEM;
        }
        out->type = TEVL_STRING;
        out->payload.text = copy;
        // Length is in bytes: 2 for the é above, though it is one character.
        out->length = static_cast<int64_t>(k);
        return listResult(ctx, a, out);
    }
    if (m->type == TEVL_LIST) {
        const char *t = text->payload.text != NULL ? text->payload.text : "";
        // Bit 2 on the index list turns the selection round: the listed characters are left out
        // instead of picked. onList reads the same bit for elements.
        TevlValue *r = (m->flags & 2) ? tevl_text_remove_chars(ctx, t, strlen(t), m)
                                      : tevl_text_pick_chars(ctx, t, strlen(t), m);
        if (r == NULL && ctx->lastStatus != XU_OK)
            tevl_post(ctx, XU_SEV_ERROR, ctx->lastStatus);
        return listResult(ctx, a, r);
    }
    tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NOT_CONTAINER, tevl_type_name(ctx, text));
    return missingResult(ctx, a);
}

/* A method of an object's "__methods", by name. */
TevlValue *findMethod(TevlValue *object, const char *name)
{
    // Methods are looked for in the first slot alone, so "__methods" has to be the first member of
    // an object.
    TevlValue *methods = object->length > 0 ? object->payload.slots[0] : NULL;
    if (methods == NULL || methods->type != TEVL_LIST || methods->name == NULL ||
        tevl_strcasecmp(methods->name, "__methods") != 0)
        return NULL;
    for (int64_t i = 0; i < methods->length; ++i) {
        TevlValue *m = methods->payload.slots[i];
        if (m != NULL && m->name != NULL && tevl_strcasecmp(m->name, name) == 0)
            return m;
    }
    return NULL;
}

// The order of the lookups decides what a name means: code store function, then a method if the
// list is an object, then a member, and last the "!name" form. An array has no names and is turned
// away before the search.
XUStatus byName(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *list = a->left;
    // This points into the right operand, so each use of name, the warnings included, has to come
    // before the operands are released.
    const char *name = a->right->payload.text != NULL ? a->right->payload.text : "";
    /* A member of a code store value is a function of that store. */
    if (list->subKind == TEVL_LIST_CODESTORE && !list->objectMarker) {
        TevlFunction *fn = tevl_codestore_load(ctx, list, name);
        if (fn == NULL) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_UNKNOWN_FUNCTION, name);
            return missingResult(ctx, a);
        }
        TevlValue *r = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (r == NULL)
            return listResult(ctx, a, NULL);
        tevl_function_value(ctx, r, fn);
        return listResult(ctx, a, r);
    }
    if (list->subKind == TEVL_LIST_ARRAY) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NAME_ON_ARRAY, name);
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_MISSING_RESULT);
        return missingResult(ctx, a);
    }
    // Methods are tried first, so a method hides a member of the same name.
    if (list->objectMarker) {
        TevlValue *method = findMethod(list, name);
        if (method != NULL)
            return elementResult(ctx, a, method);
    }
    for (int64_t i = 0; i < list->length; ++i) {
        TevlValue *e = list->payload.slots[i];
        if (e != NULL && e->name != NULL && tevl_strcasecmp(e->name, name) == 0) {
            // Records the name as the expression wrote it, which may differ in letter case from
            // the member's own. It must happen before elementResult releases the operand that
            // holds the text.
            if (ctx->frame->nameBuffer != NULL)
                tevl_strbuf_append_text(ctx, ctx->frame->nameBuffer, name);
            return elementResult(ctx, a, e);
        }
    }
    /* "!name": every member but that one. */
    if (name[0] == '!' && tevl_list_subkind(list) == TEVL_LIST_DICT) {
        TevlValue *index = tevl_list_value_new(ctx);
        TevlValue *key = index != NULL ? tevl_value_new(ctx, TEVL_STORE_VAR) : NULL;
        // The key keeps its "!" and goes as a one-element list to tevl_list_select, which does the
        // leaving out.
        if (key == NULL || tevl_value_copy(ctx, key, a->right, 0) != XU_OK ||
            tevl_list_append_cell(ctx, index, key) != XU_OK) {
            tevl_value_release(ctx, key, 0);
            tevl_value_release(ctx, index, 0);
            return XU_NOMEM;
        }
        TevlValue *r = tevl_list_select(ctx, list, index);
        // The index owns the key by now, so one release covers both.
        tevl_value_release(ctx, index, 0);
        return listResult(ctx, a, r);
    }
    tevl_post(ctx, XU_SEV_WARNING, TEVL_W_UNSET, name);
    return missingResult(ctx, a);
}

// A list without a kind gets one before the lookup. If it is empty, the member decides: a string
// makes it a dictionary, anything else an array. Without this step a name on a new empty list
// could not be told from a name on an array.
XUStatus onList(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *list = a->left, *m = a->right;
    if (list->subKind == 0 && list->length == 0)
        list->subKind = m->type == TEVL_STRING ? TEVL_LIST_DICT : TEVL_LIST_ARRAY;
    else if (list->subKind == 0)
        tevl_list_subkind(list);
    switch (m->type) {
    case TEVL_INT32:
    case TEVL_INT64:
    case TEVL_DOUBLE: {
        const int64_t p = positionOf(ctx, m);
        if (p == -2) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_BAD_POSITION);
            return missingResult(ctx, a);
        }
        // Positions run from 1 to length and the slots from 0, so in a list of three, position 3
        // reads slot 2 while 0 and 4 give the missing value.
        if (p < 1 || p > list->length) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_POSITION, static_cast<long long>(p));
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_MISSING_RESULT);
            return missingResult(ctx, a);
        }
        TevlValue *e = list->payload.slots[p - 1];
        if (e == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_EMPTY_SLOT, static_cast<long long>(p));
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_MISSING_RESULT);
            return missingResult(ctx, a);
        }
        return elementResult(ctx, a, e);
    }
    case TEVL_STRING:
        return byName(ctx, a);
    case TEVL_LIST:
        return listResult(ctx, a, (m->flags & 2) ? tevl_list_exclude(ctx, list, m)
                                                 : tevl_list_select(ctx, list, m));
    case TEVL_T_WHERE: {
        TevlValue *positions = tevl_list_where(ctx, list, static_cast<TevlExpr *>(m->payload.ptr));
        if (positions == NULL)
            return listResult(ctx, a, NULL);
        // No match leads straight to a new empty list, and tevl_list_select is not asked to work
        // with an empty selection.
        TevlValue *r = positions->length > 0 ? tevl_list_select(ctx, list, positions)
                                             : tevl_list_value_new(ctx);
        tevl_value_release(ctx, positions, 0);
        return listResult(ctx, a, r);
    }
    // A member of an unsuitable type is an error that stops here without a result, unlike a
    // position or name that is merely absent.
    default:
        tevl_value_release(ctx, a->right, 0);
        tevl_value_release(ctx, a->left, 0);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_MEMBER_KIND);
        return TEVL_E_MEMBER_KIND;
    }
}

} // namespace

// The order of these tests matters: tables come before the compute forms because those apply to
// tables, and a missing left side is caught before the switch would report it as no container. The
// function called for each container type has to set a->result and deal with both operands.
XUStatus tevl_op_member(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *l = a->left, *r = a->right;
    if (l->type == TEVL_STRING && l->payload.text != NULL && strlen(l->payload.text) == 6 &&
        tevl_name_equal(l->payload.text, "inline", 6)) {
        // The right operand itself is the result, marked with the bit that elementResult passes
        // on, so just the left one is released.
        r->flags |= 1u;
        tevl_value_release(ctx, l, 0);
        a->result = r;
        return XU_OK;
    }
    if (l->type == TEVL_TABLE)
        return tevl_table_member(ctx, a);
    if (r->type == TEVL_T_COMPUTE) {
        /* compute forms run over the rows of a table only */
        tevl_post(ctx, XU_SEV_ERROR, TEVL_W_UNSET, l->name != NULL ? l->name : "");
        return missingResult(ctx, a);
    }
    if (r->type == TEVL_T_COMPUTE_ARRAY) {
        TevlValue *zero = tevl_value_new(ctx, TEVL_STORE_TEMP);
        // The status is ignored because the NULL test below covers the failure. a->result already
        // points at this cell, so filling it in afterwards fills in the result.
        listResult(ctx, a, zero);
        if (zero == NULL)
            return XU_NOMEM;
        zero->type = TEVL_INT64;
        zero->payload.i64 = 0;
        return XU_OK;
    }
    if (tevl_is_missing(l)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_MISSING_MEMBERS);
        return missingResult(ctx, a);
    }
    switch (l->type) {
    case TEVL_STRING:
        return onText(ctx, a);
    case TEVL_LIST:
        return onList(ctx, a);
    case TEVL_T_TABLE_ROW:
        return tevl_table_row_member(ctx, a);
    case TEVL_T_TABLE_LIST:
        return tevl_table_list_member(ctx, a);
    default:
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NOT_CONTAINER, tevl_type_name(ctx, l));
        return missingResult(ctx, a);
    }
}

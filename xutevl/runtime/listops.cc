/*
 * listops.cc - operators that build and combine lists: the ":" range and
 * the conditional "?" ":" pair, append, difference, union, intersection and
 * unique on lists, membership (in), the pattern operators (contains, like),
 * between ... and, and the where filter over a list.
 *
 * Elements joining a list follow one rule: a keyed (named) element goes into
 * a dictionary, any other element into an array as an unnamed copy; an
 * element of the wrong kind is refused with 0x8afff042.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xunls.h"

namespace {

// Handlers call this on their way out, after success and after failure alike, so whatever they
// need from the operands (range bounds, text, the outcome of a comparison) has to be read before
// the call.
void releaseBoth(TevlContext *ctx, TevlOpArgs *a)
{
    tevl_value_release(ctx, a->left, 0);
    // One cell can stand on both sides of an operator; it is released once, because a second
    // release would count it down twice.
    if (a->right != a->left)
        tevl_value_release(ctx, a->right, 0);
}

/* A copy of a value as a new element cell. */
TevlValue *elementCopy(TevlContext *ctx, TevlValue *v, bool keepName)
{
    TevlValue *c = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (c == NULL)
        return NULL;
    // TEVL_COPY_MOVE is left out: with it tevl_list_copy may empty an unused source list, while v
    // here often still sits in another list that goes on using it.
    if (tevl_value_copy(ctx, c, v, keepName ? TEVL_COPY_NAME : 0) != XU_OK) {
        tevl_value_drop(ctx, c);
        return NULL;
    }
    // Name and keyed flag change together. tevl_op_list_sep picks dictionary or array by keyed,
    // and members are looked up by name, so an array element loses both and a dictionary element
    // is marked keyed.
    if (!keepName) {
        tevl_free(c->name);
        c->name = NULL;
        c->keyed = 0;
    } else {
        c->keyed = 1;
    }
    return c;
}

/* A scalar operand as a new one-element array; a list stays itself. */
TevlValue *asList(TevlContext *ctx, TevlValue *v)
{
    // Returning v itself lets the caller release the result the same way whether it was wrapped or
    // not.
    if (v->type == TEVL_LIST)
        return v;
    TevlValue *list = tevl_list_value_new(ctx);
    TevlValue *c = list != NULL ? elementCopy(ctx, v, false) : NULL;
    if (c == NULL || tevl_list_append_cell(ctx, list, c) != XU_OK) {
        tevl_value_release(ctx, list, 0);
        return NULL;
    }
    list->subKind = TEVL_LIST_ARRAY;
    // The new list stands in for v from here on, so the caller must go on with the returned
    // pointer and leave its old one alone. The scalar 5 becomes the array [5], and the cell that
    // held 5 is given up.
    tevl_value_release(ctx, v, 0);
    return list;
}

/* A new list holding copies of a list's elements (names kept). */
TevlValue *listCopy(TevlContext *ctx, TevlValue *source)
{
    TevlValue *copy = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (copy == NULL)
        return NULL;
    // With TEVL_COPY_MOVE a source that has use count 0 and is not static hands over its slots and
    // turns into an empty TEVL_NIL value; any other source is copied cell by cell. Callers must
    // therefore not read the source's elements after this call, though they still have to release
    // it.
    if (tevl_list_copy(ctx, copy, source, TEVL_COPY_MOVE) != XU_OK) {
        tevl_value_release(ctx, copy, 0);
        return NULL;
    }
    // The copying path of tevl_list_copy marks its target TEVL_STORE_VAR. Setting it back to a
    // temporary with no users lets the next operator in the expression take the slots over instead
    // of copying them again.
    copy->storage = TEVL_STORE_TEMP;
    copy->useCount = 0;
    // The moving path passes on a kind of 0 as it is, so the kind is worked out here from the
    // copy.
    if (copy->subKind == 0)
        tevl_list_subkind(copy);
    return copy;
}

/* Slots emptied by the set operators close ranks, keeping their order. */
void compact(TevlValue *list)
{
    // n is the next slot to fill and can't overtake i, so no cell is overwritten before it has
    // been read. [A, empty, C] becomes [A, C, empty] with length 2; the capacity stays as it was.
    int64_t n = 0;
    for (int64_t i = 0; i < list->length; ++i)
        if (list->payload.slots[i] != NULL)
            list->payload.slots[n++] = list->payload.slots[i];
    // The tail still points at cells that have moved forward; clearing it leaves one pointer to
    // each.
    for (int64_t i = n; i < list->length; ++i)
        list->payload.slots[i] = NULL;
    list->length = n;
}

// Takes over l and r. An ordinary l is copied or moved into a temporary, so a variable used as the
// left operand keeps its value, while an argument list grows in place. A named element meeting a
// non-empty array is reported and left out, and the remaining elements still join, with XU_OK
// returned.
XUStatus appendLists(TevlContext *ctx, TevlOpArgs *a, TevlValue *l, TevlValue *r)
{
    TevlValue *out;
    if (l->flags & 0x10) {
        out = l; /* an argument list: the values join it themselves */
    } else if ((out = listCopy(ctx, l)) == NULL) {
        tevl_value_release(ctx, r, 0);
        return XU_NOMEM;
    }
    // A left side without a kind takes the kind of the right one, so an empty list plus a
    // dictionary gives a dictionary. With nothing on the right either, the result counts as an
    // array.
    if (out->subKind == 0)
        out->subKind = r->length > 0 ? tevl_list_subkind(r) : static_cast<uint32_t>(TEVL_LIST_ARRAY);
    for (int64_t i = 0; i < r->length; ++i) {
        TevlValue *e = r->payload.slots[i];
        if (e == NULL)
            continue;
        TevlValue *c;
        // An argument list shares the cell instead of copying it. The extra use keeps the cell
        // alive when r, which also holds it, is released below.
        if (out->flags & 0x10) {
            c = e;
            ++e->useCount;
        } else if (e->name != NULL && out->subKind == TEVL_LIST_ARRAY && out->length > 0) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ELEMENT_KIND);
            continue;
        } else if ((c = elementCopy(ctx, e, e->name != NULL)) == NULL) {
            tevl_value_release(ctx, r, 0);
            return XU_NOMEM;
        }
        // After a failed append the cell still belongs to this function: the drop undoes either
        // the new copy or the use count just added.
        if (tevl_list_append_cell(ctx, out, c) != XU_OK) {
            tevl_value_drop(ctx, c);
            tevl_value_release(ctx, r, 0);
            return XU_NOMEM;
        }
    }
    if (out != l)
        tevl_value_release(ctx, l, 0);
    tevl_value_release(ctx, r, 0);
    a->result = out;
    return XU_OK;
}

/* Every later element equal to an earlier one goes. */
void uniqueInPlace(TevlContext *ctx, TevlValue *list)
{
    // Each surviving element is compared with all that follow it, so the work grows with the
    // square of the length. The first occurrence stays: [1, 2, 1, 3, 2] becomes [1, 2, 3].
    for (int64_t i = 0; i < list->length; ++i) {
        TevlValue *e = list->payload.slots[i];
        if (e == NULL)
            continue;
        for (int64_t k = i + 1; k < list->length; ++k) {
            TevlValue *o = list->payload.slots[k];
            if (o != NULL && tevl_values_equal_op(ctx, e, o)) {
                tevl_value_drop(ctx, o);
                // The slot is emptied rather than closed up, so the positions both loops stand on
                // remain valid; compact removes the gaps afterwards.
                list->payload.slots[k] = NULL;
            }
        }
    }
    compact(list);
}

// Dates and times count as integers because they are stored as such. A boolean does not, so within
// answers false for it.
bool isInteger(uint32_t t)
{
    return t == TEVL_INT32 || t == TEVL_INT64 || t == TEVL_DATES || t == TEVL_TIME ||
           t == TEVL_DATETIME;
}

// Valid just for types that isInteger accepts: INT32 and DATES keep their number in the 32-bit
// field, the others in the 64-bit one, and reading the wrong field of the payload gives a wrong
// number.
int64_t integerOf(const TevlValue *v)
{
    return v->type == TEVL_INT32 || v->type == TEVL_DATES ? v->payload.i32 : v->payload.i64;
}

/* lower <= value <= upper for numbers; false for anything else. */
bool within(const TevlValue *v, const TevlValue *lo, const TevlValue *hi)
{
    const bool vi = isInteger(v->type), li = isInteger(lo->type), hi_ = isInteger(hi->type);
    if ((!vi && v->type != TEVL_DOUBLE) || (!li && lo->type != TEVL_DOUBLE) ||
        (!hi_ && hi->type != TEVL_DOUBLE))
        return false;
    // Three integers are compared as integers, because a double can't hold every 64-bit value:
    // 9007199254740993 would turn into 9007199254740992 and pass as equal to it.
    if (vi && li && hi_)
        return integerOf(lo) <= integerOf(v) && integerOf(v) <= integerOf(hi);
    auto d = [](const TevlValue *x) {
        return isInteger(x->type) ? static_cast<double>(integerOf(x)) : x->payload.d;
    };
    // Both ends are included. Bounds given in reverse order match nothing: for 3 between 5 and 1
    // the test 5 <= 3 already fails.
    return d(lo) <= d(v) && d(v) <= d(hi);
}

} // namespace

/* ------------------------------------------------------ list helpers */

XUStatus tevl_list_append_cell(TevlContext *ctx, TevlValue *list, TevlValue *cell)
{
    // Capacity doubles from 4 (4, 8, 16 and so on), which keeps repeated appends cheap. The list
    // stores the pointer itself, so the cell belongs to it after XU_OK; on XU_NOMEM nothing was
    // stored and the caller still has to dispose of the cell.
    if (list->length >= list->capacity &&
        tevl_list_reserve(list, list->capacity > 0 ? 2 * list->capacity : 4, ctx) != XU_OK)
        return XU_NOMEM;
    list->payload.slots[list->length++] = cell;
    return XU_OK;
}

// Either side may be a scalar: 1 appended with [2, 3] gives [1, 2, 3]. Once both are lists,
// appendLists takes them over and releases them.
XUStatus tevl_list_append(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *l = asList(ctx, a->left), *r = asList(ctx, a->right);
    if (l == NULL || r == NULL) {
        if (l != NULL)
            tevl_value_release(ctx, l, 0);
        if (r != NULL)
            tevl_value_release(ctx, r, 0);
        return XU_NOMEM;
    }
    return appendLists(ctx, a, l, r);
}

// An append followed by a removal of duplicates, so repeats within one operand disappear too: [1,
// 1] with [2, 1] gives [1, 2].
XUStatus tevl_list_union(TevlContext *ctx, TevlOpArgs *a)
{
    XUStatus st = tevl_list_append(ctx, a);
    if (st == XU_OK)
        uniqueInPlace(ctx, a->result);
    return st;
}

XUStatus tevl_list_difference(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *l = asList(ctx, a->left), *r = asList(ctx, a->right);
    // The copy is made after both operands are known to be lists. It may take over the slots of l,
    // so the loops below read out and r and leave l alone.
    TevlValue *out = l != NULL && r != NULL ? listCopy(ctx, l) : NULL;
    if (out == NULL) {
        if (l != NULL)
            tevl_value_release(ctx, l, 0);
        if (r != NULL)
            tevl_value_release(ctx, r, 0);
        return XU_NOMEM;
    }
    for (int64_t i = 0; i < r->length; ++i) {
        TevlValue *e = r->payload.slots[i];
        for (int64_t k = 0; e != NULL && k < out->length; ++k) {
            TevlValue *o = out->payload.slots[k];
            if (o != NULL && tevl_values_equal_op(ctx, o, e)) {
                tevl_value_drop(ctx, o);
                out->payload.slots[k] = NULL;
                // One element on the right removes at most one on the left: [1, 1, 2] minus [1]
                // leaves [1, 2], and minus [1, 1] leaves [2].
                break;
            }
        }
    }
    compact(out);
    if (out != l)
        tevl_value_release(ctx, l, 0);
    tevl_value_release(ctx, r, 0);
    a->result = out;
    return XU_OK;
}

// Unlike its neighbours this one releases neither a->left nor r; both stay with the caller. Both
// must already be lists, since their slots are read without a type check.
XUStatus tevl_list_intersect(TevlContext *ctx, TevlOpArgs *a, TevlValue *r)
{
    TevlValue *l = a->left;
    TevlValue *out = tevl_list_value_new(ctx);
    if (out == NULL)
        return XU_NOMEM;
    if (l->length > 0 && r->length > 0) {
        const uint32_t kl = tevl_list_subkind(l), kr = tevl_list_subkind(r);
        // An array and a dictionary have nothing in common by definition here: the loop condition
        // then fails at once and the result is an empty array.
        out->subKind = kl == kr ? kl : static_cast<uint32_t>(TEVL_LIST_ARRAY);
        for (int64_t i = 0; kl == kr && i < r->length; ++i) {
            TevlValue *e = r->payload.slots[i];
            for (int64_t k = 0; e != NULL && k < l->length; ++k) {
                TevlValue *o = l->payload.slots[k];
                if (o == NULL || !tevl_values_equal_op(ctx, o, e))
                    continue;
                // Order follows the right list, but the cells copied are those of the left: [1, 2,
                // 3] with [3, 1] gives [3, 1]. Names are kept when both sides are dictionaries.
                TevlValue *c = elementCopy(ctx, o, kl == TEVL_LIST_DICT);
                if (c == NULL || tevl_list_append_cell(ctx, out, c) != XU_OK) {
                    tevl_value_drop(ctx, c);
                    tevl_value_release(ctx, out, 0);
                    return XU_NOMEM;
                }
                break;
            }
        }
    }
    a->result = out;
    return XU_OK;
}

// The left operand has to be a list. If a variable still uses it, listCopy duplicates the cells
// and the variable keeps its repeated elements.
XUStatus tevl_list_unique(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *out = listCopy(ctx, a->left);
    if (out == NULL)
        return XU_NOMEM;
    uniqueInPlace(ctx, out);
    if (out != a->left)
        tevl_value_release(ctx, a->left, 0);
    a->result = out;
    return XU_OK;
}

// Returns the 1-based positions where the filter holds, not the elements, so that onList can pass
// them to tevl_list_select. For [5, 9, 7] and a filter true above 6 the result is [2, 3]; no match
// gives an empty list, and NULL means memory ran out.
TevlValue *tevl_list_where(TevlContext *ctx, TevlValue *list, TevlExpr *filter)
{
    TevlValue *out = tevl_list_value_new(ctx);
    if (out == NULL)
        return NULL;
    out->subKind = TEVL_LIST_ARRAY;
    // A single binding, named _x, serves the whole loop; it points at the cell itself, and just
    // its value changes from one element to the next.
    TevlBinding element;
    memset(&element, 0, sizeof element);
    element.name = const_cast<char *>("_x");
    element.nameLength = 2;
    for (int64_t i = 0; i < list->length; ++i) {
        element.value = list->payload.slots[i];
        // Empty slots are skipped but still counted, so the positions returned fit the original
        // list.
        if (element.value == NULL)
            continue;
        TevlValue *r = tevl_evaluate(ctx, filter, &element, NULL);
        if (r == NULL)
            continue;
        if (!tevl_value_is_true(r)) {
            tevl_value_release(ctx, r, 0);
            continue;
        }
        /* the filter's value may be a literal or a variable: a position
         * is always a new cell */
        tevl_value_release(ctx, r, 0);
        r = tevl_int_element(ctx, i + 1);
        if (r == NULL || tevl_list_append_cell(ctx, out, r) != XU_OK) {
            tevl_value_drop(ctx, r);
            tevl_value_release(ctx, out, 0);
            return NULL;
        }
    }
    return out;
}

/* ------------------------------------------------------------ handlers */

/* ":" : a range of integers, or the second half of "c ? a : b". */
XUStatus tevl_op_make_list(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *l = a->left, *r = a->right;
    if (l->type == TEVL_T_QM) {
        // The marker comes from tevl_op_between_test and holds the value of a when the condition
        // was true, otherwise NULL. 1 ? a : b therefore releases b and returns a, while 0 ? a : b
        // returns b.
        auto *chosen = static_cast<TevlValue *>(l->payload.ptr);
        l->payload.ptr = NULL;
        if (chosen != NULL) {
            tevl_value_release(ctx, r, 0);
            // Takes back the use that the marker had added. It is a plain decrement because a
            // release could free the value that is about to be the result.
            --chosen->useCount;
            a->result = chosen;
        } else {
            a->result = r;
        }
        tevl_value_release(ctx, l, 0);
        return XU_OK;
    }
    // Nothing is converted: both ends must be INT64. Otherwise the error is left in lastStatus and
    // a fresh value is returned with XU_OK.
    if (l->type != TEVL_INT64 || r->type != TEVL_INT64) {
        ctx->lastStatus = TEVL_E_INDEX_TYPE;
        releaseBoth(ctx, a);
        a->result = tevl_value_new(ctx, TEVL_STORE_TEMP);
        return a->result != NULL ? XU_OK : XU_NOMEM;
    }
    const int64_t from = l->payload.i64, to = r->payload.i64;
    // The distance is taken in unsigned arithmetic because the signed difference of two far ends,
    // such as the smallest and largest 64-bit integers, would overflow.
    const uint64_t span = from <= to ? static_cast<uint64_t>(to) - static_cast<uint64_t>(from)
                                     : static_cast<uint64_t>(from) - static_cast<uint64_t>(to);
    releaseBoth(ctx, a);
    /* A range is built in memory: refuse what no memory holds. */
    if (span >= (1u << 26)) {
        ctx->lastStatus = XU_NOMEM;
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    // Both ends belong to the range, hence the extra one. 5:2 has span 3, so n is 4 and step is
    // -1, which gives 5, 4, 3, 2. The limit above keeps the cast and the sum far from overflow.
    const int64_t n = static_cast<int64_t>(span) + 1;
    TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (out == NULL || tevl_value_make_list_sized(out, 0, n, ctx, TEVL_LIST_ARRAY) != XU_OK) {
        tevl_value_release(ctx, out, 0);
        return XU_NOMEM;
    }
    const int64_t step = from <= to ? 1 : -1;
    for (int64_t i = 0; i < n; ++i) {
        TevlValue *e = tevl_value_new(ctx, TEVL_STORE_VAR);
        if (e == NULL) {
            // Cutting the length to the cells made so far keeps the release from walking slots
            // that were not filled.
            out->length = i;
            tevl_value_release(ctx, out, 0);
            return XU_NOMEM;
        }
        e->type = TEVL_INT64;
        e->payload.i64 = from + step * i;
        out->payload.slots[i] = e;
    }
    a->result = out;
    return XU_OK;
}

/* "?" : a marker holding the right operand when the left is true. */
XUStatus tevl_op_between_test(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *marker = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (marker == NULL) {
        releaseBoth(ctx, a);
        return XU_NOMEM;
    }
    marker->type = TEVL_T_QM;
    if (tevl_value_is_true(a->left)) {
        // The added use keeps the value alive inside the marker until ":" picks it up.
        ++a->right->useCount;
        marker->payload.ptr = a->right;
    } else {
        tevl_value_release(ctx, a->right, 0);
    }
    tevl_value_release(ctx, a->left, 0);
    a->result = marker;
    return XU_OK;
}

// The search stops at the first equal element and passes over empty slots; an empty list gives
// false. A right side that is not a list is an error, not false.
XUStatus tevl_op_in(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *v = a->left, *list = a->right;
    if (list->type != TEVL_LIST) {
        releaseBoth(ctx, a);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_LIST);
        return TEVL_E_NOT_LIST;
    }
    int found = 0;
    for (int64_t i = 0; i < list->length && !found; ++i)
        found = list->payload.slots[i] != NULL &&
                tevl_values_equal_op(ctx, list->payload.slots[i], v);
    releaseBoth(ctx, a);
    a->result = tevl_bool_value(ctx, found);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

// Shared by contains and like, which differ in one step: contains puts the text between two
// percent signs and then matches it as like would. Both operands must be strings, and one without
// text counts as empty.
static XUStatus pattern(TevlOpArgs *a, TevlContext *ctx, bool contains)
{
    TevlValue *l = a->left, *r = a->right;
    if (l->type != TEVL_STRING || r->type != TEVL_STRING) {
        releaseBoth(ctx, a);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
        return TEVL_E_ARGTYPE;
    }
    const char *text = l->payload.text != NULL ? l->payload.text : "";
    const char *p = r->payload.text != NULL ? r->payload.text : "";
    char *built = NULL;
    if (contains) {
        // Three extra bytes hold the two percent signs and the closing zero: "ab" needs 5 bytes
        // for "%ab%".
        size_t n = strlen(p);
        built = static_cast<char *>(tevl_alloc(ctx->generalPool, n + 3));
        if (built == NULL) {
            releaseBoth(ctx, a);
            return XU_NOMEM;
        }
        built[0] = '%';
        memcpy(built + 1, p, n);
        built[n + 1] = '%';
        built[n + 2] = 0;
        p = built;
    }
    XUBoolean match = 0;
    // With no NLS service, or when the match call fails, the answer is false and no error is
    // raised.
    XUNls *nls = xuKernel->nls;
    if (nls == NULL ||
        nls->nlsLikeMatch(nls, text, strlen(text), p, strlen(p), 0, 0, &match) != XU_OK)
        match = 0;
    tevl_free(built);
    // text, and p in the like case, point into the operands, so these are released after the
    // match.
    releaseBoth(ctx, a);
    a->result = tevl_bool_value(ctx, match != 0);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_op_contains(TevlOpArgs *a, TevlContext *ctx) { return pattern(a, ctx, true); }
XUStatus tevl_op_like(TevlOpArgs *a, TevlContext *ctx) { return pattern(a, ctx, false); }

XUStatus tevl_op_between(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *v = a->left, *pair = a->right;
    if (pair->type != TEVL_T_BETWEEN || pair->payload.ptr == NULL) {
        releaseBoth(ctx, a);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_LIST);
        return TEVL_E_NOT_LIST;
    }
    // The right operand carries expressions, not values: the lower bound, with the upper one
    // linked to it. They are evaluated here, the upper after the lower has succeeded.
    auto *low = static_cast<TevlExpr *>(pair->payload.ptr);
    TevlValue *lo = tevl_evaluate(ctx, low, NULL, NULL);
    TevlValue *hi = lo != NULL && low->linked != NULL ? tevl_evaluate(ctx, low->linked, NULL, NULL)
                                                       : NULL;
    if (lo == NULL || hi == NULL) {
        tevl_value_release(ctx, lo, 0);
        releaseBoth(ctx, a);
        return ctx->lastStatus != XU_OK ? ctx->lastStatus : TEVL_E_EXPR;
    }
    const bool inside = within(v, lo, hi);
    tevl_value_release(ctx, lo, 0);
    tevl_value_release(ctx, hi, 0);
    releaseBoth(ctx, a);
    a->result = tevl_bool_value(ctx, inside);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

/*
 * compare.cc - the comparison operators: numbers, missing values (below
 * every number, ordered among themselves by their code), texts (a longer
 * text that only adds blanks equals the shorter one under "=" and "=="),
 * byte strings, lists and dictionaries, a list against a single value
 * element by element (the positions where the comparison holds), and the
 * colon forms that compare two texts over the shorter one's characters.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

// These numbers arrive in the code of TevlOpArgs. The colon forms use another range, 0x29 to 0x2e,
// which tevl_op_compare_trim maps onto these before it calls compare.
enum { kGT = 11, kGE = 12, kLT = 13, kLE = 14, kNE = 15, kEQEQ = 21, kEQ = 22 };

// Two operands of these types are compared as wholes by order(). With one such operand, compare()
// either walks a list or turns to numeric promotion.
bool structured(uint32_t t)
{
    return t == TEVL_STRING || t == TEVL_TABLE || t == TEVL_ITEMS || t == TEVL_LIST || t == TEVL_BLOB;
}

/* An order (-1, 0, 1) tested with a comparison code; -2: unknown code. */
int test(int code, int order)
{
    // The answer for an unknown code is -2, so it cannot be mistaken for the truths 0 and 1;
    // compare() turns it into TEVL_E_BAD_OPERATOR.
    switch (code) {
    case kGT:
        return order > 0;
    case kGE:
        return order >= 0;
    case kLT:
        return order < 0;
    case kLE:
        return order <= 0;
    case kNE:
        return order != 0;
    case kEQEQ:
    case kEQ:
        return order == 0;
    default:
        return -2;
    }
}

/* The rank of a missing value: ._ lowest, then ., .a ... .z. */
int missingRank(double d)
{
    // The rank comes from bits 40 to 47 of the double. Subtracting from 0x100 reverses their
    // order: a byte of 0xff ranks 1, a byte of 0x01 ranks 255.
    return 0x100 - static_cast<int>((tevl_double_bits(d) >> 40) & 0xff);
}

/* Missing values below every number; -2 when neither is missing. */
int missingOrder(double l, double r)
{
    const bool ml = tevl_double_missing(l), mr = tevl_double_missing(r);
    if (!ml && !mr)
        return -2;
    if (ml && mr) {
        const int a = missingRank(l), b = missingRank(r);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    return ml ? -1 : 1;
}

// The common bytes decide first, and the lengths matter just when those agree. "ab" against "ab  "
// gives 0 with padEqual and -1 without it; "ab" against "ab c" gives -1 either way, since the rest
// is not all blanks.
int textOrder(const char *a, size_t na, const char *b, size_t nb, bool padEqual)
{
    const size_t n = na < nb ? na : nb;
    const int c = n > 0 ? memcmp(a, b, n) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (na == nb)
        return 0;
    const char *rest = na > nb ? a + n : b + n;
    const size_t restLength = (na > nb ? na : nb) - n;
    if (padEqual) {
        size_t i = 0;
        while (i < restLength && rest[i] == ' ')
            ++i;
        if (i == restLength)
            return 0;
    }
    return na > nb ? 1 : -1;
}

// A text is measured up to its terminator, not by its length field. For the other types a negative
// length counts as zero, which keeps the cast to size_t from giving a huge size.
size_t byteLength(const TevlValue *v)
{
    if (v->type == TEVL_STRING)
        return v->payload.text != NULL ? strlen(v->payload.text) : 0;
    return v->length > 0 ? static_cast<size_t>(v->length) : 0;
}

/* Compare two values; 0, or a status. *truth receives the answer, or a
 * list of positions goes to *list. */
XUStatus compare(TevlContext *ctx, int code, TevlValue *l, TevlValue *r, int *truth,
                 TevlValue **list);

int order(TevlContext *ctx, int code, TevlValue *l, TevlValue *r);

int listOrderAt(TevlContext *ctx, TevlValue *l, TevlValue *r);

/* Lists past the nesting bound compare unequal (the error is posted). */
int listOrder(TevlContext *ctx, TevlValue *l, TevlValue *r)
{
    // A refused entry has not raised listDepth, so this return must not lower it. A granted one is
    // paired with the decrement below.
    if (!tevl_list_walk_enter(ctx))
        return 1;
    const int result = listOrderAt(ctx, l, r);
    --ctx->listDepth;
    return result;
}

// The sign reflects emptiness, kind, length and empty slots. Two elements that differ give 1
// whichever is greater: [1,2] against [1,3] and [1,3] against [1,2] both return 1.
int listOrderAt(TevlContext *ctx, TevlValue *l, TevlValue *r)
{
    if (l->length == 0)
        return r->length == 0 ? 0 : -1;
    if (r->length == 0)
        return 1;
    const uint32_t kl = tevl_list_subkind(l), kr = tevl_list_subkind(r);
    // Dictionaries are matched by member name, and empty slots are skipped there. Two of them can
    // therefore be equal with different lengths, which is why this comes before the length test.
    if (kl == TEVL_LIST_DICT && kr == TEVL_LIST_DICT)
        return tevl_dict_equal(ctx, l, r);
    if (kl == TEVL_LIST_DICT)
        return 1;
    if (kr == TEVL_LIST_DICT)
        return -1;
    // Past this point both lists have the same length, so one index serves both slot arrays in the
    // loop.
    if (l->length != r->length)
        return l->length > r->length ? 1 : -1;
    // Two empty slots match; an empty slot against a filled one puts its list lower.
    for (int64_t i = 0; i < l->length; ++i) {
        TevlValue *a = l->payload.slots[i], *b = r->payload.slots[i];
        if (a == NULL && b == NULL)
            continue;
        if (a == NULL)
            return -1;
        if (b == NULL)
            return 1;
        // This goes back through compare() with kEQ, so trailing blanks in text elements are
        // ignored. A nested pair of lists enters listOrder again and raises listDepth by one more.
        if (!tevl_values_equal_op(ctx, a, b))
            return 1;
    }
    return 0;
}

// The code matters here just for two texts, where it decides whether trailing blanks count. Other
// pairs get the same order under every operator.
int order(TevlContext *ctx, int code, TevlValue *l, TevlValue *r)
{
    if (l->type == TEVL_STRING && r->type == TEVL_STRING) {
        const char *a = l->payload.text != NULL ? l->payload.text : "";
        const char *b = r->payload.text != NULL ? r->payload.text : "";
        return textOrder(a, strlen(a), b, strlen(b), code == kEQ || code == kEQEQ);
    }
    if (l->type == TEVL_LIST && r->type == TEVL_LIST)
        return listOrder(ctx, l, r);
    // A list ranks below a text, table, items or blob, whichever side it stands on.
    if (l->type == TEVL_LIST)
        return -1;
    if (r->type == TEVL_LIST)
        return 1;
    /* Any other pair: their stored bytes. */
    const void *a = l->type == TEVL_STRING ? l->payload.text : l->payload.bytes;
    const void *b = r->type == TEVL_STRING ? r->payload.text : r->payload.bytes;
    if (a == NULL)
        return b == NULL ? 0 : -1;
    if (b == NULL)
        return 1;
    const size_t na = byteLength(l), nb = byteLength(r);
    // Length decides before content: three bytes of 0xff rank below four bytes of 0x00. It also
    // means memcmp reads the same number of bytes from both sides.
    if (na != nb)
        return na < nb ? -1 : 1;
    const int c = na > 0 ? memcmp(a, b, na) : 0;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

/* A NaN that is no missing value: it has no order at all. */
bool realNan(const TevlValue *v)
{
    return v->type == TEVL_DOUBLE && v->payload.d != v->payload.d &&
           !tevl_double_missing(v->payload.d);
}

// The cases are tried in a fixed order: NaN, missing values, two structured values, a list against
// one value, and last numeric promotion. Each later case relies on the earlier ones having
// returned. With a null list pointer the caller gets a single truth in every case.
XUStatus compare(TevlContext *ctx, int code, TevlValue *l, TevlValue *r, int *truth,
                 TevlValue **list)
{
    if (realNan(l) || realNan(r)) {
        /* unordered: only "not equal" holds */
        *truth = test(code, 0) == -2 ? -2 : code == kNE;
        if (*truth == -2)
            return TEVL_E_BAD_OPERATOR;
        // The truth is already set for numbers and for a text against a NaN. A list falls through
        // to the element walk, where each filled element meets the NaN in turn.
        if (!(structured(l->type) || structured(r->type)))
            return XU_OK;
        if (l->type != TEVL_LIST && r->type != TEVL_LIST)
            return XU_OK;
    }
    const bool lm = tevl_is_missing(l), rm = tevl_is_missing(r);
    // The side that is not missing is passed as 0.0, which merely stands for "not missing". So a
    // missing value ranks below texts and lists too, and against a list it gives one truth instead
    // of positions.
    if (lm || rm) {
        *truth = test(code, missingOrder(lm ? l->payload.d : 0.0, rm ? r->payload.d : 0.0));
        return *truth == -2 ? TEVL_E_BAD_OPERATOR : XU_OK;
    }
    const bool sl = structured(l->type), sr = structured(r->type);
    if (sl && sr) {
        *truth = test(code, order(ctx, code, l, r));
        return *truth == -2 ? TEVL_E_BAD_OPERATOR : XU_OK;
    }
    const bool internal = l->type >= 64 || r->type >= 64;
    // A text against a number is left out here and goes on to numeric promotion, as do pairs with
    // a type of 64 or above.
    if (!internal && (sl || sr) && !(l->type == TEVL_STRING || r->type == TEVL_STRING)) {
        /* A list (or table, items, blob) against one value. */
        TevlValue *many = sl ? l : r, *one = sl ? r : l;
        if (many->type != TEVL_LIST) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_BAD_OPERATOR);
            return TEVL_E_BAD_OPERATOR;
        }
        TevlValue *out = tevl_list_value_new(ctx);
        if (out == NULL)
            return XU_NOMEM;
        out->subKind = TEVL_LIST_ARRAY;
        // Positions count from 1: {5, 7, 5} = 5 yields {1, 3}. When nothing matches, the result is
        // an empty list, not a false value.
        for (int64_t i = 0; i < many->length; ++i) {
            TevlValue *e = many->payload.slots[i];
            int holds = 0;
            // Operands keep their sides, so 3 < list tests 3 < e and not e < 3. The null list
            // pointer makes a nested list answer 0 instead of building its own positions, and an
            // element whose comparison fails is skipped.
            if (e == NULL || compare(ctx, code, sl ? e : one, sl ? one : e, &holds, NULL) != XU_OK ||
                holds != 1)
                continue;
            TevlValue *at = tevl_int_element(ctx, i + 1);
            if (at == NULL || tevl_list_append_cell(ctx, out, at) != XU_OK) {
                tevl_value_drop(ctx, at);
                tevl_value_release(ctx, out, 0);
                return XU_NOMEM;
            }
        }
        if (list == NULL) {
            /* Where one truth is wanted, a list of positions is no equality. */
            tevl_value_release(ctx, out, 0);
            *truth = 0;
            return XU_OK;
        }
        *list = out;
        return XU_OK;
    }
    TevlOpArgs n;
    memset(&n, 0, sizeof n);
    n.left = l;
    n.right = r;
    n.mask = 6;
    XUStatus st = tevl_numeric_promote(ctx, &n);
    if (st != XU_OK)
        return st;
    int o;
    // Class 2 pairs are compared as integers. As doubles, 9007199254740993 and 9007199254740992
    // would look equal.
    if (n.numClass == 2) {
        o = n.ileft < n.iright ? -1 : n.ileft > n.iright ? 1 : 0;
    } else if ((n.dleft != n.dleft && !tevl_double_missing(n.dleft)) ||
               (n.dright != n.dright && !tevl_double_missing(n.dright))) {
        *truth = code == kNE; /* a NaN reached through a text or a cast */
        return test(code, 0) == -2 ? TEVL_E_BAD_OPERATOR : XU_OK;
    } else {
        // Missing values are tested again because promotion can yield one from an operand that was
        // not missing itself. An ordinary comparison would treat it as a NaN without order.
        o = missingOrder(n.dleft, n.dright);
        if (o == -2)
            o = n.dleft < n.dright ? -1 : n.dleft > n.dright ? 1 : 0;
    }
    *truth = test(code, o);
    return *truth == -2 ? TEVL_E_BAD_OPERATOR : XU_OK;
}

// Both operators end here, on success and on failure, and the operands are given up in either
// case. The caller must not use them afterwards.
XUStatus finish(TevlContext *ctx, TevlOpArgs *a, XUStatus st, int truth, TevlValue *list)
{
    // Pending work on the operands comes before their release, since a release may end the cell.
    tevl_value_apply_pending(a->left);
    tevl_value_apply_pending(a->right);
    tevl_value_release(ctx, a->left, 0);
    // With the same cell on both sides, a second release would hit a cell already given up.
    if (a->right != a->left)
        tevl_value_release(ctx, a->right, 0);
    if (st != XU_OK) {
        if (st == TEVL_E_BAD_OPERATOR)
            tevl_post_status(ctx, XU_SEV_ERROR, st);
        return st;
    }
    // A list of positions takes the place of the truth value; truth is ignored then.
    a->result = list != NULL ? list : tevl_bool_value(ctx, truth);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

/* The first n characters of a text, in a new zero-filled block. */
char *firstChars(TevlContext *ctx, const char *text, size_t chars)
{
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    size_t bytes = 0;
    // The walk stops at the terminator, so asking for more characters than the text has yields the
    // whole text. A sequence length of 0 still advances one byte, or the loop would stand still on
    // malformed UTF-8.
    for (size_t c = 0; c < chars && p[bytes] != 0; ++c) {
        size_t n = gvUtf8SeqLen(p + bytes);
        bytes += n > 0 ? n : 1;
    }
    return tevl_text_dup(ctx, text, bytes);
}

} // namespace

XUStatus tevl_op_compare(TevlOpArgs *a, TevlContext *ctx)
{
    int truth = 0;
    TevlValue *list = NULL;
    XUStatus st = compare(ctx, a->code, a->left, a->right, &truth, &list);
    return finish(ctx, a, st, truth, list);
}

XUStatus tevl_op_compare_trim(TevlOpArgs *a, TevlContext *ctx)
{
    static const int kPlain[] = {kGT, kGE, kLT, kLE, kNE, kEQ};
    // The table follows the order of the codes: 0x29 becomes kGT, 0x2b kLT and 0x2e kEQ. A code
    // outside the range is passed on unchanged.
    const int code = a->code >= 0x29 && a->code <= 0x2e ? kPlain[a->code - 0x29] : a->code;
    TevlValue *l = a->left, *r = a->right, *cut = NULL;
    if (l->type == TEVL_STRING && r->type == TEVL_STRING) {
        const char *x = l->payload.text != NULL ? l->payload.text : "";
        const char *y = r->payload.text != NULL ? r->payload.text : "";
        const size_t cx = gvUtf8CharCount(reinterpret_cast<const uint8_t *>(x));
        const size_t cy = gvUtf8CharCount(reinterpret_cast<const uint8_t *>(y));
        // Characters are counted, not bytes, so the cut cannot split a UTF-8 sequence. For "apple"
        // and "app" the counts are 5 and 3, and the cut is "app". Texts of equal count are
        // compared as they stand.
        if (cx != cy) {
            cut = tevl_value_new(ctx, TEVL_STORE_TEMP);
            char *text = cut != NULL ? firstChars(ctx, cx > cy ? x : y, cx < cy ? cx : cy) : NULL;
            if (text == NULL) {
                tevl_value_release(ctx, cut, 0);
                return finish(ctx, a, XU_NOMEM, 0, NULL);
            }
            cut->type = TEVL_STRING;
            cut->payload.text = text;
            cut->length = static_cast<int64_t>(strlen(text));
        }
    }
    int truth = 0;
    TevlValue *list = NULL;
    // The cut has as many characters as the shorter text. If the left operand has more, the cut
    // replaces it; otherwise it replaces the right one. For "app" against "apple", 3 is not more
    // than 3, so the right side is replaced.
    XUStatus st = compare(ctx, code, cut != NULL && l->type == TEVL_STRING &&
                                             gvUtf8CharCount(reinterpret_cast<const uint8_t *>(l->payload.text != NULL ? l->payload.text : "")) >
                                                 static_cast<size_t>(gvUtf8CharCount(reinterpret_cast<const uint8_t *>(cut->payload.text)))
                                         ? cut
                                         : l,
                          cut != NULL && l->type == TEVL_STRING &&
                                  !(gvUtf8CharCount(reinterpret_cast<const uint8_t *>(l->payload.text != NULL ? l->payload.text : "")) >
                                    static_cast<size_t>(gvUtf8CharCount(reinterpret_cast<const uint8_t *>(cut->payload.text))))
                              ? cut
                              : r,
                          &truth, &list);
    // The cut exists just for this comparison: two texts give a plain truth, so no result refers
    // to it. The operands themselves are released by finish.
    tevl_value_release(ctx, cut, 0);
    return finish(ctx, a, st, truth, list);
}

// Returns 0 for equal, 1 when a left member has no equal partner or memory runs out, and -1 when
// the right side has members left over. The order of members does not matter.
int tevl_dict_equal(TevlContext *ctx, TevlValue *l, TevlValue *r)
{
    const int64_t n = r->length;
    // The search reads these flags before it sets them, so the block has to come zeroed. At least
    // one byte is requested, so an empty right side does not ask for a block of size 0.
    auto *matched = static_cast<uint8_t *>(tevl_alloc(ctx->generalPool, static_cast<size_t>(n > 0 ? n : 1)));
    if (matched == NULL)
        return 1;
    int result = 0;
    for (int64_t i = 0; i < l->length && result == 0; ++i) {
        TevlValue *m = l->payload.slots[i];
        if (m == NULL)
            continue;
        const size_t len = m->name != NULL ? strlen(m->name) : 0;
        bool found = false;
        for (int64_t k = 0; k < n && !found; ++k) {
            TevlValue *o = r->payload.slots[k];
            // A right member already paired is passed over, so repeated names pair off one by one.
            // Lengths are compared first because tevl_name_equal gets a single length for both
            // names. A null name matches an empty one.
            if (matched[k] || o == NULL || (o->name != NULL ? strlen(o->name) : 0) != len ||
                (len > 0 && !tevl_name_equal(m->name, o->name, len)))
                continue;
            // The first free member with the same name decides. If its value differs, the
            // dictionaries are unequal and no later member of that name is tried.
            if (!tevl_values_equal_op(ctx, m, o)) {
                result = 1;
                break;
            }
            matched[k] = 1;
            found = true;
        }
        if (!found && result == 0)
            result = 1;
    }
    // {a: 1} against {a: 1, b: 2} ends here with -1, because b was not matched. An empty right
    // slot is not a leftover.
    for (int64_t k = 0; k < n && result == 0; ++k)
        if (!matched[k] && r->payload.slots[k] != NULL)
            result = -1;
    tevl_free(matched);
    return result;
}

int tevl_values_equal_op(TevlContext *ctx, TevlValue *l, TevlValue *r)
{
    // The operands are held during the comparison, and the counts are put back without a release.
    // If both pointers name one cell, it goes up by two and down by two.
    ++l->useCount;
    ++r->useCount;
    int truth = 0;
    XUStatus st = compare(ctx, kEQ, l, r, &truth, NULL);
    --l->useCount;
    --r->useCount;
    // A failed comparison counts as unequal; the status is not passed on.
    return st == XU_OK && truth == 1;
}

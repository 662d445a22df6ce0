/*
 * arith.cc - the arithmetic, concatenation, maximum and minimum, logical,
 * prefix, increment, naming and cast operators. Each handler takes the
 * operator record, leaves its result there and releases the operands it
 * consumed.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

// Carries out expression operators on a TevlOpArgs record: the operands come in left and right,
// code tells apart operators that share a handler, and the outcome goes to result beside the
// returned status. List operands are mostly turned over to the tevl_list functions, while other
// arithmetic is promoted to a pair of integers or doubles first. Increment and decrement only mark
// their operand with a pending step, which tevl_value_apply_pending adds when a later handler has
// finished with it. An operand handed on as the result keeps its ownership there and must not be
// released as well.
void releaseBoth(TevlContext *ctx, TevlOpArgs *a)
{
    tevl_value_release(ctx, a->left, 0);
    // An expression such as x + x can put one value on both sides, and it must be released only
    // once.
    if (a->right != a->left)
        tevl_value_release(ctx, a->right, 0);
}

} // namespace

XUStatus tevl_op_invalid(TevlOpArgs *a, TevlContext *ctx)
{
    releaseBoth(ctx, a);
    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_BAD_OPERATOR);
    return TEVL_E_BAD_OPERATOR;
}

XUStatus tevl_op_pass(TevlOpArgs *a, TevlContext *ctx)
{
    (void)ctx;
    // The operand itself becomes the result, so it is not released here.
    a->result = a->left;
    return XU_OK;
}

// Adds the step left by an increment or decrement to the value itself. Whole numbers, dates, times
// and datetimes all end as INT64: a DATES value of 7 with a pending 1 becomes the INT64 8.
void tevl_value_apply_pending(TevlValue *v)
{
    if (v == NULL || v->pending == 0)
        return;
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        // Widening before the addition keeps 2147483647 + 1 from overflowing; it becomes
        // 2147483648.
        v->payload.i64 = static_cast<int64_t>(v->payload.i32) + v->pending;
        v->type = TEVL_INT64;
        break;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        v->payload.i64 += v->pending;
        v->type = TEVL_INT64;
        break;
    case TEVL_DOUBLE:
        v->payload.d = tevl_is_missing(v) ? 1.0 : v->payload.d + static_cast<double>(v->pending);
        break;
    default:
        break;
    }
    // Cleared for types that take no step too, so a mark is used up by the first call and never
    // added twice.
    v->pending = 0;
}

/* "+" "-" "*" "/" "**" */
XUStatus tevl_op_arith(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *l = a->left, *r = a->right;
    // Lists must be caught before the numeric path. "+" appends, "-" takes the difference and "/"
    // makes the union; with other codes a list goes on to the checks below.
    if (l->type == TEVL_LIST || r->type == TEVL_LIST) {
        if (a->code == 0x01)
            return tevl_list_append(ctx, a);
        if (a->code == 0x02)
            return tevl_list_difference(ctx, a);
        if (a->code == 0x04)
            return tevl_list_union(ctx, a);
    }
    // A true return means the missing-value rules have settled the operation and a->result holds
    // the outcome, NULL when it could not be allocated.
    if (tevl_missing_arith(ctx, a)) {
        releaseBoth(ctx, a);
        return a->result != NULL ? XU_OK : XU_NOMEM;
    }
    // A table on the left has operators of its own: "/" or "**" with a text, and "*" with a list.
    // They must leave before promotion, which is for numbers.
    if (l->type == TEVL_TABLE &&
        (r->type == TEVL_STRING ? a->code == 0x04 || a->code == 0x19 : a->code == 0x03 && r->type == TEVL_LIST))
        return tevl_op_table_arith(a, ctx);
    // This mask goes with the integer and double pairs read below, picked by numClass; "||" passes
    // 8 and reads the text pair instead.
    a->mask = 6;
    XUStatus st = tevl_numeric_promote(ctx, a);
    if (st != XU_OK) {
        releaseBoth(ctx, a);
        return st;
    }
    /* A temporary operand that nothing else holds takes the result. */
    TevlValue *v = tevl_value_reusable(l)   ? l
                   : tevl_value_reusable(r) ? r
                                            : tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (v == NULL) {
        releaseBoth(ctx, a);
        return XU_NOMEM;
    }
    if (a->numClass == 2) {
        // Unsigned arithmetic wraps where signed overflow would be undefined: 9223372036854775807
        // + 1 comes out as the smallest INT64. The numbers come from the record, so writing the
        // result into a reused operand cannot disturb them.
        const uint64_t x = static_cast<uint64_t>(a->ileft), y = static_cast<uint64_t>(a->iright);
        v->type = TEVL_INT64;
        switch (a->code) {
        case 0x01:
            v->payload.i64 = static_cast<int64_t>(x + y);
            break;
        case 0x02:
            v->payload.i64 = static_cast<int64_t>(x - y);
            break;
        case 0x03:
            v->payload.i64 = static_cast<int64_t>(x * y);
            break;
        case 0x04:
            // Division of two integers gives a double, so 7 / 2 is 3.5 and not 3.
            v->type = TEVL_DOUBLE;
            // A zero divisor is no failure: it posts a warning, the result is the context's
            // missing value and the status stays XU_OK.
            if (a->iright == 0) {
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DIVIDE_ZERO);
                v->payload.d = ctx->missingDot;
            } else {
                v->payload.d = static_cast<double>(a->ileft) / static_cast<double>(a->iright);
            }
            break;
        // The range test comes before the cast because casting a double too large for an integer
        // is undefined. 2 ** 62 fits and is stored as an integer; 2 ** 63 equals the upper bound,
        // which is excluded, and stays a double.
        case 0x19: {
            double p = pow(static_cast<double>(a->ileft), static_cast<double>(a->iright));
            /* Out of the range of an integer the power stays a double. */
            if (p >= -9.2233720368547758e18 && p < 9.2233720368547758e18)
                v->payload.i64 = static_cast<int64_t>(p);
            else
                v->type = TEVL_DOUBLE, v->payload.d = p;
            break;
        }
        default:
            // A value made just for the result is released by itself; a reused operand is left to
            // releaseBoth, which would otherwise release it a second time.
            if (v != l && v != r)
                tevl_value_release(ctx, v, 0);
            releaseBoth(ctx, a);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_BAD_OPERATOR);
            return TEVL_E_BAD_OPERATOR;
        }
    } else {
        const double x = a->dleft, y = a->dright;
        v->type = TEVL_DOUBLE;
        switch (a->code) {
        case 0x01:
            v->payload.d = x + y;
            break;
        case 0x02:
            v->payload.d = x - y;
            break;
        case 0x03:
            v->payload.d = x * y;
            break;
        case 0x04:
            // The comparison also catches a divisor of -0.0.
            if (y == 0.0) {
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DIVIDE_ZERO);
                v->payload.d = ctx->missingDot;
            } else {
                v->payload.d = x / y;
            }
            break;
        case 0x19:
            v->payload.d = pow(x, y);
            break;
        default:
            if (v != l && v != r)
                tevl_value_release(ctx, v, 0);
            releaseBoth(ctx, a);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_BAD_OPERATOR);
            return TEVL_E_BAD_OPERATOR;
        }
    }
    // The steps are added only after the result is worked out, so a marked operand moves on after
    // this use of it.
    tevl_value_apply_pending(l);
    tevl_value_apply_pending(r);
    // The operand that carries the result is kept. The r != l test below covers one value used on
    // both sides, which the first release has already dealt with.
    if (v != l)
        tevl_value_release(ctx, l, 0);
    if (v != r && r != l)
        tevl_value_release(ctx, r, 0);
    // A reused operand may bring along a format of its own, which does not belong to the new
    // number.
    v->format = NULL;
    a->result = v;
    return XU_OK;
}

namespace {

/* The text of a text or number operand of "||" without the general
 * promotion: integers in decimal, doubles as "%g". NULL for other types. */
const char *concatText(const TevlValue *v, char *room, size_t size, size_t *length)
{
    // The returned pointer may lead into the value's own text or into the caller's room, so it can
    // be used only while both still exist.
    switch (v->type) {
    case TEVL_STRING: {
        const char *text = v->payload.text != NULL ? v->payload.text : "";
        *length = strlen(text);
        return text;
    }
    case TEVL_INT64: {
        // The magnitude is formed in unsigned arithmetic, since the smallest INT64 has no positive
        // counterpart: it gives 9223372036854775808 without overflow.
        uint64_t u = v->payload.i64 < 0 ? 0 - static_cast<uint64_t>(v->payload.i64)
                                        : static_cast<uint64_t>(v->payload.i64);
        /* Two digits a step. */
        static const char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
        // Digits are written backwards from the end of the room, so the text starts at p and not
        // at room. The longest, -9223372036854775808, takes 20 characters and the closing zero,
        // well within the callers' 32 bytes.
        char *p = room + size;
        *--p = 0;
        while (u >= 100) {
            // For 12345 the first pair is 45, found at index 90 of the table, and the next is 23
            // at index 46; the remaining 1 is written alone below.
            const unsigned pair = static_cast<unsigned>(u % 100) * 2;
            u /= 100;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        }
        // What is left is under 100. The test keeps a single digit from getting a leading zero,
        // and also writes the one 0 of the number zero.
        if (u >= 10) {
            *--p = kPairs[u * 2 + 1];
            *--p = kPairs[u * 2];
        } else {
            *--p = static_cast<char>('0' + u);
        }
        if (v->payload.i64 < 0)
            *--p = '-';
        *length = static_cast<size_t>(room + size - 1 - p);
        return p;
    }
    case TEVL_DOUBLE:
        // This keeps six significant digits, so 1234567.0 is joined as 1.23457e+06.
        snprintf(room, size, "%g", v->payload.d);
        *length = strlen(room);
        return room;
    default:
        return NULL;
    }
}

} // namespace

/* "||" */
XUStatus tevl_op_concat(TevlOpArgs *a, TevlContext *ctx)
{
    if (a->left->type == TEVL_LIST || a->right->type == TEVL_LIST)
        return tevl_list_append(ctx, a);
    char leftRoom[32], rightRoom[32];
    size_t nx = 0, ny = 0;
    const char *lt = concatText(a->left, leftRoom, sizeof leftRoom, &nx);
    const char *rt = concatText(a->right, rightRoom, sizeof rightRoom, &ny);
    // Both sides must have a direct text; one operand of another type sends the pair through the
    // general promotion below.
    if (lt != NULL && rt != NULL) {
        TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
        char *text = v != NULL ? static_cast<char *>(tevl_payload_alloc(ctx, nx + ny + 1)) : NULL;
        if (text == NULL) {
            tevl_value_release(ctx, v, 0);
            releaseBoth(ctx, a);
            return XU_NOMEM;
        }
        // The copies must be made before releaseBoth, because lt and rt may point into the
        // operands' own texts.
        memcpy(text, lt, nx);
        memcpy(text + nx, rt, ny);
        text[nx + ny] = 0;
        v->type = TEVL_STRING;
        v->payload.text = text;
        // The length leaves out the closing zero: "ab" || 12 gives "ab12" with length 4 in a block
        // of 5 bytes.
        v->length = static_cast<int64_t>(nx + ny);
        releaseBoth(ctx, a);
        a->result = v;
        return XU_OK;
    }
    a->mask = 8;
    XUStatus st = tevl_numeric_promote(ctx, a);
    if (st != XU_OK) {
        releaseBoth(ctx, a);
        return st;
    }
    // A promoted text of NULL is joined as an empty one.
    const char *x = a->tleft != NULL ? a->tleft : "";
    const char *y = a->tright != NULL ? a->tright : "";
    nx = strlen(x);
    ny = strlen(y);
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
    char *text = v != NULL ? static_cast<char *>(tevl_payload_alloc(ctx, nx + ny + 1)) : NULL;
    if (text != NULL) {
        memcpy(text, x, nx);
        memcpy(text + nx, y, ny);
        text[nx + ny] = 0;
        v->type = TEVL_STRING;
        v->payload.text = text;
        v->length = static_cast<int64_t>(nx + ny);
    }
    // Only the text made for an operand that was not a STRING is freed here; a STRING's text goes
    // with its value. The types must be read before releaseBoth lets go of the operands.
    if (a->left->type != TEVL_STRING)
        tevl_free(a->tleft);
    if (a->right->type != TEVL_STRING)
        tevl_free(a->tright);
    releaseBoth(ctx, a);
    // Tested only now, so that the promoted texts and both operands are let go on failure as well.
    if (text == NULL) {
        tevl_value_release(ctx, v, 0);
        return XU_NOMEM;
    }
    a->result = v;
    return XU_OK;
}

/* "<>" and "><": the greater (left when equal) or the smaller (right when
 * equal) operand by the min-max order. */
static XUStatus pick(TevlOpArgs *a, TevlContext *ctx, int greater)
{
    // The order is 0 when the two cannot be ranked, 1 when left is greater or equal and 2 when
    // left is smaller. For 5 and 3 it is 1: "<>" keeps the left 5, and "><", which takes left only
    // on 2, keeps the right 3.
    int order = tevl_value_ge(ctx, a->left, a->right);
    if (order == 0) {
        releaseBoth(ctx, a);
        a->result = tevl_double_value(ctx, ctx->missingDot);
        return a->result != NULL ? XU_OK : XU_NOMEM;
    }
    int takeLeft = greater ? order == 1 : order == 2;
    TevlValue *keep = takeLeft ? a->left : a->right;
    TevlValue *other = takeLeft ? a->right : a->left;
    // The operand not chosen is finished with here, so its step is added before it is released.
    // The chosen one goes out as the result and is not released.
    tevl_value_apply_pending(other);
    if (other != keep)
        tevl_value_release(ctx, other, 0);
    a->result = keep;
    return XU_OK;
}

XUStatus tevl_op_max(TevlOpArgs *a, TevlContext *ctx) { return pick(a, ctx, 1); }
XUStatus tevl_op_min(TevlOpArgs *a, TevlContext *ctx) { return pick(a, ctx, 0); }

/* The right side of "|" and "&", evaluated on demand. */
static TevlValue *rightSide(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *r = a->right;
    // A deferred operand holds an expression instead of a value. Evaluating it gives a new value,
    // or NULL on failure, and a caller that gets something other than a->right must release it
    // separately.
    if (r->type != TEVL_T_DEFERRED)
        return r;
    auto *sub = static_cast<TevlExpr *>(r->payload.ptr);
    return tevl_evaluate(ctx, sub, a->eval != NULL ? a->eval->scope : NULL,
                         a->eval != NULL ? a->eval->rowContext : NULL);
}

XUStatus tevl_op_logic(TevlOpArgs *a, TevlContext *ctx)
{
    // Any other code that reaches this handler is treated as "|".
    const bool isAnd = a->code == 0x12;
    if (a->left->type == TEVL_LIST) {
        // With a list on the left the right side is evaluated even for "|", because only its type
        // tells whether this is a list operation or a plain truth test.
        TevlValue *r = rightSide(a, ctx);
        if (r == NULL)
            r = tevl_missing_new(ctx);
        if (r == NULL) {
            releaseBoth(ctx, a);
            return XU_NOMEM;
        }
        if (r->type == TEVL_LIST) {
            if (r != a->right)
                tevl_value_release(ctx, a->right, 0);
            // The evaluated list takes the place of the deferred operand, so that the list
            // functions find it in the record.
            a->right = r;
            if (!isAnd)
                return tevl_list_append(ctx, a);
            XUStatus st = tevl_list_intersect(ctx, a, r);
            // r now stands in a->right as well, so these two releases cover both operands.
            tevl_value_release(ctx, r, 0);
            tevl_value_release(ctx, a->left, 0);
            return st;
        }
        /* A list is true: "|" is TRUE, "&" the truth of the right side. */
        const int result = isAnd ? tevl_operand_truth(ctx, r) : 1;
        if (r != a->right)
            tevl_value_release(ctx, r, 0);
        releaseBoth(ctx, a);
        a->result = tevl_bool_value(ctx, result);
        return a->result != NULL ? XU_OK : XU_NOMEM;
    }
    int truth = tevl_operand_truth(ctx, a->left);
    int result = truth;
    // The right side is evaluated only when the left has not decided the result. For 0 & x the
    // truth is 0, so x never runs and 0 is the answer; for 1 | x the answer is 1 in the same way.
    if (isAnd ? truth : !truth) {
        TevlValue *r = rightSide(a, ctx);
        if (r != NULL) {
            result = tevl_operand_truth(ctx, r);
            if (r != a->right)
                tevl_value_release(ctx, r, 0);
        } else {
            result = 1; /* a failed right side leaves "&" true and makes "|" true */
        }
    }
    // This also releases a deferred right operand that was never evaluated.
    releaseBoth(ctx, a);
    a->result = tevl_bool_value(ctx, result);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_op_not(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *v = a->left;
    int zero;
    switch (v->type) {
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        zero = v->payload.i64 == 0;
        break;
    case TEVL_DATES:
        zero = v->payload.i32 == 0;
        break;
    case TEVL_DOUBLE:
        // A missing number does not count as zero, so its negation is FALSE, in line with the
        // boolean cast, which makes it TRUE.
        zero = !tevl_is_missing(v) && v->payload.d == 0.0;
        break;
    case TEVL_BOOLEAN:
        zero = v->payload.b == 0;
        break;
    case TEVL_LIST: {
        /* All but these: a copy marked as negated, read by the index. */
        TevlValue *copy = tevl_value_new(ctx, TEVL_STORE_TEMP);
        // The mark goes on a copy because the operand may be a variable's list, which must not
        // become negated itself.
        if (copy == NULL || tevl_list_copy(ctx, copy, v, 0) != XU_OK) {
            tevl_value_release(ctx, copy, 0);
            tevl_value_release(ctx, v, 0);
            return XU_NOMEM;
        }
        copy->storage = TEVL_STORE_TEMP;
        copy->flags |= 2u;
        tevl_value_release(ctx, v, 0);
        a->result = copy;
        return XU_OK;
    }
    default:
        // Types without a case of their own come back as they are, with any pending step added,
        // and so are not released.
        tevl_value_apply_pending(v);
        a->result = v;
        return XU_OK;
    }
    tevl_value_apply_pending(v);
    tevl_value_release(ctx, v, 0);
    a->result = tevl_bool_value(ctx, zero);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_op_tilde(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *v = a->left;
    int truth;
    if (v->type == TEVL_STRING || v->type == TEVL_TABLE || v->type == TEVL_ITEMS ||
        v->type == TEVL_BLOB) {
        // These types are never converted; the answer is FALSE whatever they hold.
        truth = 0;
    } else {
        // The conversion gets a record of its own, zeroed first, so that it does not write into
        // the caller's. A return of 0 means it failed, with the reason in n.status.
        TevlOpArgs n;
        memset(&n, 0, sizeof n);
        n.left = v;
        if (tevl_operand_convert(ctx, &n, 0) == 0) {
            tevl_value_release(ctx, v, 0);
            return n.status;
        }
        // The converted integer is tested, so the result is TRUE exactly when it is 0.
        truth = n.ileft == 0;
    }
    tevl_value_release(ctx, v, 0);
    a->result = tevl_bool_value(ctx, truth);
    return a->result != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_op_negate(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *v = a->left;
    TevlValue *out;
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        out = tevl_value_new(ctx, TEVL_STORE_TEMP);
        // The sign is changed in 64 bits and then narrowed, which avoids overflow at the smallest
        // INT32. That pattern, 0x80000000, is what the cast below reads as a missing date, and it
        // comes out unchanged, so a missing date stays missing.
        if (out != NULL)
            out->type = v->type, out->payload.i32 = static_cast<int32_t>(-static_cast<int64_t>(v->payload.i32));
        break;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        out = tevl_value_new(ctx, TEVL_STORE_TEMP);
        // Unsigned negation leaves 0x8000000000000000 as it is, which keeps a missing time or
        // datetime missing.
        if (out != NULL)
            out->type = v->type, out->payload.i64 = static_cast<int64_t>(0 - static_cast<uint64_t>(v->payload.i64));
        break;
    case TEVL_BOOLEAN:
        // A boolean turns into an integer here: TRUE gives -1 and FALSE gives 0.
        out = tevl_int_value(ctx, v->payload.b ? -1 : 0);
        break;
    case TEVL_DOUBLE:
        out = tevl_double_value(ctx, tevl_is_missing(v) ? ctx->missingDot : -v->payload.d);
        break;
    // Other types are handed on untouched, so the release below must be skipped for them.
    default:
        a->result = v;
        return XU_OK;
    }
    tevl_value_release(ctx, v, 0);
    a->result = out;
    return out != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_op_deref(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *v = a->left;
    a->result = v;
    if (v->type == TEVL_STRING && v->payload.text != NULL) {
        // The text is looked up as a variable name. If no variable with a value is found, the text
        // itself remains the result.
        TevlBinding *b = tevl_variable_find(ctx, v->payload.text, strlen(v->payload.text), a->eval,
                                            0);
        if (b != NULL && b->value != NULL) {
            // Released only after the lookup, which reads the name from it. The result is then the
            // variable's own value and not a copy, so changing it would change the variable.
            tevl_value_release(ctx, v, 0);
            a->result = b->value;
        }
    }
    return XU_OK;
}

XUStatus tevl_op_unique(TevlOpArgs *a, TevlContext *ctx)
{
    // Only a list can hold duplicates; another value is passed on as it is.
    if (a->left->type == TEVL_LIST)
        return tevl_list_unique(ctx, a);
    a->result = a->left;
    return XU_OK;
}

XUStatus tevl_op_increment(TevlOpArgs *a, TevlContext *ctx)
{
    (void)ctx;
    // Only the mark is set and the value stays as it was. tevl_op_not on a marked 0, for instance,
    // first finds it zero and answers TRUE, and then steps it to 1. Being an assignment, a second
    // mark replaces the first and does not add to it.
    a->left->pending = 1;
    a->result = a->left;
    return XU_OK;
}

XUStatus tevl_op_decrement(TevlOpArgs *a, TevlContext *ctx)
{
    (void)ctx;
    a->left->pending = -1;
    a->result = a->left;
    return XU_OK;
}

static XUStatus nameRight(TevlOpArgs *a, TevlContext *ctx, int keyed)
{
    // The left side supplies the name and has to be a text, since its characters are copied below.
    if (a->left->type != TEVL_STRING) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff041);
        releaseBoth(ctx, a);
        return (XUStatus)0x8afff041;
    }
    TevlValue *r = a->right;
    // The name is written into the value itself, so a value that others can see must be copied
    // first. With a key that means a constant, a static value or one in use; for a column name it
    // means whatever is not a temporary.
    int copy = keyed ? (r->storage == TEVL_STORE_CONST || r->staticFlag || r->useCount > 0)
                     : r->storage != TEVL_STORE_TEMP;
    if (copy) {
        TevlValue *c = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (c == NULL) {
            releaseBoth(ctx, a);
            return XU_NOMEM;
        }
        tevl_value_copy(ctx, c, r, 0);
        r = c;
    }
    tevl_free(r->name);
    // The name is duplicated because the left operand, which owns the text, is released a few
    // lines down.
    r->name = tevl_text_dup(ctx, a->left->payload.text, strlen(a->left->payload.text));
    if (keyed)
        r->keyed = 1;
    tevl_value_release(ctx, a->left, 0);
    // When a copy was named the original is still to be released; otherwise the right operand is
    // itself the result.
    if (r != a->right)
        tevl_value_release(ctx, a->right, 0);
    a->result = r;
    return XU_OK;
}

XUStatus tevl_op_setkey(TevlOpArgs *a, TevlContext *ctx) { return nameRight(a, ctx, 1); }
XUStatus tevl_op_col(TevlOpArgs *a, TevlContext *ctx) { return nameRight(a, ctx, 0); }

/* ---------------------------------------------------------------- casts */

namespace {

/* The numeric content of an operand for the casts. */
struct Numeric {
    bool isDouble;
    int64_t i;
    double d;
};

// Reads up to eight bytes as a number, in the byte order of the machine; on a little-endian one
// the bytes 01 02 give 513. True is returned only for a full eight bytes that do not start with
// the 0xffff pattern taken as missing. The integer is filled in either way, while the double is 0
// when the return is false.
bool readBytes(const TevlValue *v, Numeric *n)
{
    int64_t len = v->length < 8 ? v->length : 8;
    uint64_t bits = 0;
    if (v->payload.bytes != NULL && len > 0)
        memcpy(&bits, v->payload.bytes, static_cast<size_t>(len));
    n->i = static_cast<int64_t>(bits);
    n->d = len == 8 && (bits >> 48) != 0xffff ? tevl_bits_double(bits) : 0;
    return len == 8 && (bits >> 48) != 0xffff;
}

} // namespace

// The code names the target: 0x20 integer, 0x21 double, 0x22 text, 0x23 boolean, 0x24 date, 0x25
// time, 0x26 datetime, 0x27 and 0x28 blob. Text is made first and returns early. For the others
// the operand is read into i, d, missing and truth, from which the target is built.
XUStatus tevl_op_cast(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *v = a->left;
    const int code = a->code;
    TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (out == NULL) {
        tevl_value_release(ctx, v, 0);
        return XU_NOMEM;
    }
    if (code == 0x22) {
        if (v->type == TEVL_BLOB) {
            // The bytes of a blob become the text unchanged, while another value is written out
            // through the buffer below.
            char *text = tevl_text_dup(ctx, static_cast<const char *>(v->payload.bytes),
                                       static_cast<size_t>(v->length));
            out->type = TEVL_STRING;
            out->payload.text = text;
            out->length = v->length;
        } else {
            TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
            if (buf != NULL) {
                tevl_value_scalar_text(ctx, v, buf, 0);
                out->type = TEVL_STRING;
                out->payload.text = tevl_text_dup(ctx, buf->text, buf->length);
                out->length = static_cast<int64_t>(buf->length);
                tevl_strbuf_free(ctx, buf);
            }
        }
        tevl_value_release(ctx, v, 0);
        a->result = out;
        return out->payload.text != NULL ? XU_OK : XU_NOMEM;
    }
    /* Read the operand. */
    int64_t i = 0;
    double d = 0;
    // A type that sets no truth of its own below, such as a text or a blob, keeps this default and
    // casts to TRUE.
    bool missing = false, truth = true;
    const uint32_t t = v->type;
    switch (t) {
    case TEVL_INT32:
    case TEVL_DATES:
        i = v->payload.i32;
        d = static_cast<double>(i);
        missing = t == TEVL_DATES && static_cast<uint32_t>(v->payload.i32) == 0x80000000u;
        truth = i != 0;
        break;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        i = v->payload.i64;
        missing = t != TEVL_INT64 && static_cast<uint64_t>(i) == 0x8000000000000000ull;
        // Times and datetimes count microseconds, and as a double they become seconds: 1500000
        // gives 1.5. The integer i keeps the microseconds.
        d = t == TEVL_INT64 ? static_cast<double>(i) : static_cast<double>(i) / 1e6;
        truth = i != 0;
        break;
    case TEVL_DOUBLE:
        d = v->payload.d;
        missing = tevl_is_missing(v);
        // A missing number is kept away from the integer conversion and reads as 0.
        i = missing ? 0 : tevl_double_to_int(d);
        truth = d != 0 || missing;
        break;
    case TEVL_STRING: {
        const char *text = v->payload.text != NULL ? v->payload.text : "";
        // 0 means an integer was read into i and 1 a double into d; the other form is then derived
        // from it. Any other return marks the text as missing, and only the integer and double
        // casts warn about it.
        int rc = tevl_parse_numeric_literal(ctx, text, &d, &i, NULL);
        if (rc == 0) {
            d = static_cast<double>(i);
        } else if (rc == 1) {
            i = tevl_double_to_int(d);
        } else {
            missing = true;
            if (code == 0x20)
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_CAST_MISSING, text);
            else if (code == 0x21)
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NOT_NUMBER, text);
            i = 0;
        }
        break;
    }
    case TEVL_BOOLEAN:
        i = v->payload.b;
        d = static_cast<double>(i);
        truth = i != 0;
        break;
    case TEVL_ITEMS:
    case TEVL_BLOB: {
        Numeric n = {};
        missing = !readBytes(v, &n);
        i = n.i;
        d = n.d;
        break;
    }
    default:
        missing = true;
        break;
    }
    switch (code) {
    case 0x20:
        out->type = TEVL_INT64;
        // An integer has no missing value here, so a missing double or text becomes 0. The
        // comparison with TEVL_DATETIME depends on how the types are numbered: one added above it
        // would cast to 0 as well.
        out->payload.i64 = (missing && (t == TEVL_DOUBLE || t == TEVL_STRING)) || t == TEVL_TABLE ||
                                   t == TEVL_NIL || t > TEVL_DATETIME
                               ? 0
                               : i;
        break;
    case 0x21:
        out->type = TEVL_DOUBLE;
        out->payload.d = missing ? ctx->missingDot : d;
        break;
    case 0x23:
        out->type = TEVL_BOOLEAN;
        out->payload.b = truth ? 1 : 0;
        break;
    case 0x24:
    case 0x25:
    case 0x26: {
        out->type = code == 0x24 ? TEVL_DATES : code == 0x25 ? TEVL_TIME : TEVL_DATETIME;
        // A double is converted to the server's units by the helpers, whereas an integer further
        // down is taken to be in those units already.
        if (t == TEVL_DOUBLE) {
            if (code == 0x24)
                out->payload.i32 = missing ? 0 : tevl_date_to_server(d);
            else
                out->payload.i64 = missing ? 0
                                   : code == 0x25 ? tevl_time_to_server(d)
                                                  : tevl_datetime_to_server(d);
        } else if (t == TEVL_STRING || t == TEVL_TABLE || t > TEVL_DATETIME) {
            // Setting the eight-byte member clears the whole number, so this serves the date as
            // well, which is read from i32.
            out->payload.i64 = 0;
        } else if (code == 0x24) {
            out->payload.i32 = static_cast<int32_t>(i);
        } else {
            /* only a time or datetime keeps its microseconds as they are; a
             * blob gives the number its bytes hold, a list or table none */
            out->payload.i64 = t == TEVL_INT64 || t == TEVL_TIME || t == TEVL_DATETIME
                                   ? v->payload.i64
                                   : i;
        }
        break;
    }
    case 0x27:
    case 0x28: {
        out->type = TEVL_BLOB;
        const void *src = NULL;
        size_t n = 0;
        uint8_t zero = 0;
        // The blob gets the raw bytes of the payload in the machine's own order: 4 for an INT32 or
        // date, 8 for the wider types. A text gives its characters without the closing zero, so
        // "abc" makes 3 bytes.
        if (t == TEVL_INT32 || t == TEVL_DATES)
            src = &v->payload.i32, n = 4;
        else if (t == TEVL_INT64 || t == TEVL_TIME || t == TEVL_DATETIME || t == TEVL_DOUBLE ||
                 t == TEVL_BOOLEAN)
            src = &v->payload, n = 8;
        else if (t == TEVL_STRING)
            src = v->payload.text, n = v->payload.text != NULL ? strlen(v->payload.text) : 0;
        else if (t == TEVL_ITEMS || t == TEVL_BLOB || t == TEVL_TABLE)
            src = v->payload.bytes, n = static_cast<size_t>(v->length);
        else
            src = &zero, n = 1;
        // At least one byte is asked for, so an empty text still gets a block of its own while the
        // length stays 0.
        void *bytes = tevl_payload_alloc(ctx, n > 0 ? n : 1);
        if (bytes == NULL) {
            tevl_value_release(ctx, out, 0);
            tevl_value_release(ctx, v, 0);
            return XU_NOMEM;
        }
        if (n > 0 && src != NULL)
            memcpy(bytes, src, n);
        out->payload.bytes = bytes;
        out->length = static_cast<int64_t>(n);
        break;
    }
    // An unknown cast code is not reported; it gives the integer 0.
    default:
        out->type = TEVL_INT64;
        out->payload.i64 = 0;
        break;
    }
    // Released last, because src and the readings above may point into the operand.
    tevl_value_release(ctx, v, 0);
    a->result = out;
    return XU_OK;
}

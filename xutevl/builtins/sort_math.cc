/*
 * sort_math.cc - sort and sort_rev of lists, the list methods min, max,
 * sqrt, lgamma, exp and log, traceback, the random builtins that are not
 * offered, the order missing values take among numbers, and the
 * interpreter's own log-gamma.
 *
 * Sorting is a total order, so that any sort gives a well-defined result:
 * missing values first (by their code), then numbers and the values that
 * count as 1e308 (texts against numbers, tables, lists), then NaN. Values
 * with the same number keep one fixed rank among themselves: numbers, then
 * texts by their bytes, then the rest. sort_rev is the exact reverse.
 */
#include <math.h>
#include <string.h>

#include <algorithm>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

constexpr XUStatus kNotSortable = (XUStatus)0x8afff00e;
constexpr XUStatus kTableNoColumn = (XUStatus)0x8afff0e2;
constexpr XUStatus kNegativeRoot = (XUStatus)0x8afff155;
constexpr XUStatus kNoXrand = (XUStatus)0x8afff14a;
constexpr XUStatus kNoRandperm = (XUStatus)0x8afff176;
constexpr XUStatus kNoRandperk = (XUStatus)0x8afff177;
constexpr XUStatus kNoAllper = (XUStatus)0x8afff178;

constexpr double kOtherKey = 1e308;

/* Where a value stands: class 0 missing, 1 a number or a value that
 * counts as 1e308 (number, then rank), 2 NaN, 3 no value. */
struct SortKey {
    double number;
    uint32_t cls;
    uint32_t rank; /* class 1: 0 number, 1 text, 2 other; class 0: missingRank */
    const char *text;
    TevlValue *value;
};

int missingCode(double d) { return static_cast<int>((tevl_double_bits(d) >> 40) & 0xff); }

/* Missing values in their usual order: "._", ".", then ".A" to ".Z",
 * whose codes fall from 0xd2. */
uint32_t missingRank(double d) { return static_cast<uint32_t>(0xff - missingCode(d)); }

SortKey keyOf(TevlValue *v)
{
    SortKey k = {0, 1, 0, NULL, v};
    if (v == NULL) {
        k.cls = 3;
        return k;
    }
    double d;
    switch (v->type) {
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        d = static_cast<double>(v->payload.i64);
        break;
    case TEVL_DATES:
        d = static_cast<double>(v->payload.i32);
        break;
    case TEVL_BOOLEAN:
        d = v->payload.b ? 1.0 : 0.0;
        break;
    case TEVL_DOUBLE:
        d = v->payload.d;
        if (tevl_double_missing(d)) {
            k.cls = 0;
            k.rank = missingRank(d);
            return k;
        }
        if (isnan(d)) {
            k.cls = 2;
            return k;
        }
        break;
    case TEVL_STRING:
        k.number = kOtherKey;
        k.rank = 1;
        k.text = v->payload.text != NULL ? v->payload.text : "";
        return k;
    default:
        k.number = kOtherKey;
        k.rank = 2;
        return k;
    }
    k.number = d;
    return k;
}

/* Ascending order; -1, 0 or 1. */
int compareKeys(const SortKey &a, const SortKey &b)
{
    if (a.cls != b.cls)
        return a.cls < b.cls ? -1 : 1;
    switch (a.cls) {
    case 0:
        return a.rank == b.rank ? 0 : a.rank < b.rank ? -1 : 1;
    case 1:
        if (a.number != b.number)
            return a.number < b.number ? -1 : 1;
        if (a.rank != b.rank)
            return a.rank < b.rank ? -1 : 1;
        if (a.rank == 1) {
            int c = strcmp(a.text, b.text);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        return 0;
    default:
        return 0;
    }
}

/* The numbers-only case: one double per element. */
struct NumberKey {
    double number;
    TevlValue *value;
};

/* The list is copied in its own order first (the source is read from
 * front to back), then the copies are sorted by their keys. */
XUStatus sortList(TevlContext *ctx, TevlValue *source, TevlValue *result, bool ascending)
{
    const int64_t n = source->length;
    if (source->subKind == 0)
        tevl_list_subkind(source);
    XUPoolh pool = ctx->generalPool;
    auto *keys = static_cast<SortKey *>(
        pool->memAlloc(pool, static_cast<size_t>(n > 0 ? n : 1) * sizeof(SortKey), 0));
    auto **slots = static_cast<TevlValue **>(
        tevl_alloc(ctx->currentStream->poolP, static_cast<size_t>(n > 0 ? n : 1) * sizeof(TevlValue *)));
    if (keys == NULL || slots == NULL) {
        tevl_free(keys);
        tevl_free(slots);
        return XU_NOMEM;
    }
    bool plain = true; /* only numbers: sort on the number alone */
    for (int64_t i = 0; i < n; ++i) {
        TevlValue *from = source->payload.slots[i];
        TevlValue *c = NULL;
        if (from != NULL) {
            c = tevl_value_new(ctx, TEVL_STORE_VAR);
            if (c == NULL) {
                for (int64_t j = 0; j < i; ++j)
                    tevl_value_drop(ctx, keys[j].value);
                tevl_free(keys);
                tevl_free(slots);
                return XU_NOMEM;
            }
            tevl_value_copy(ctx, c, from, TEVL_COPY_NAME);
        }
        keys[i] = keyOf(c);
        plain = plain && keys[i].cls == 1 && keys[i].rank == 0;
    }
    if (plain) {
        /* The keys' storage holds the smaller records too: entry i of them
         * ends before entry i of the keys begins. */
        auto *numbers = reinterpret_cast<NumberKey *>(keys);
        for (int64_t i = 0; i < n; ++i)
            numbers[i] = {keys[i].number, keys[i].value};
        if (ascending)
            std::sort(numbers, numbers + n,
                      [](const NumberKey &a, const NumberKey &b) { return a.number < b.number; });
        else
            std::sort(numbers, numbers + n,
                      [](const NumberKey &a, const NumberKey &b) { return a.number > b.number; });
        for (int64_t i = 0; i < n; ++i)
            slots[i] = numbers[i].value;
    } else {
        if (ascending)
            std::sort(keys, keys + n,
                      [](const SortKey &a, const SortKey &b) { return compareKeys(a, b) < 0; });
        else
            std::sort(keys, keys + n,
                      [](const SortKey &a, const SortKey &b) { return compareKeys(a, b) > 0; });
        for (int64_t i = 0; i < n; ++i)
            slots[i] = keys[i].value;
    }
    tevl_free(keys);
    tevl_value_release(ctx, result, 1);
    result->type = TEVL_LIST;
    result->payload.slots = slots;
    result->length = n;
    result->capacity = n > 0 ? n : 1;
    result->subKind = source->subKind;
    return XU_OK;
}

/* The one argument of a math method as a double: false when it is not a
 * number (then *d is untouched). */
bool numberArg(const TevlValue *v, double *d)
{
    if (v == NULL)
        return false;
    if (v->type == TEVL_INT64) {
        *d = static_cast<double>(v->payload.i64);
        return true;
    }
    if (v->type == TEVL_DOUBLE) {
        *d = v->payload.d;
        return true;
    }
    return false;
}

void setMissing(TevlContext *ctx, TevlValue *r) { tevl_set_double(r, tevl_missing_value_lookup(ctx, ".")); }

/* lgamma, exp, log: one argument; a missing one is the result as it is. */
XUStatus unaryMath(TevlContext *ctx, TevlBuiltinArgs *a, double (*f)(TevlContext *, double))
{
    TevlValue *r = a->result;
    if (a->count != 1) {
        tevl_set_double(r, 0.0);
        return XU_OK;
    }
    double x = 0.0;
    const TevlValue *v = a->args[0];
    if (v != NULL && v->type == TEVL_DOUBLE && tevl_is_missing(v)) {
        tevl_set_double(r, v->payload.d);
        return XU_OK;
    }
    if (!numberArg(v, &x))
        x = 0.0;
    tevl_set_double(r, f(ctx, x));
    return XU_OK;
}

double lgammaOf(TevlContext *ctx, double x)
{
    return x <= 0 ? tevl_missing_value_lookup(ctx, ".") : tevl_lgamma(x);
}

double expOf(TevlContext *ctx, double x)
{
    return x >= 710 ? tevl_missing_value_lookup(ctx, ".") : exp(x);
}

double logOf(TevlContext *ctx, double x)
{
    return x <= 0 ? tevl_missing_value_lookup(ctx, ".") : log(x);
}

/* min and max over the arguments, lists giving their elements. */
XUStatus extreme(TevlContext *ctx, TevlBuiltinArgs *a, bool wantMax)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 0);
    (void)ctx;
    for (int64_t i = 0; i < a->count; ++i) {
        const TevlValue *v = a->args[i];
        if (v != NULL && (v->type == TEVL_TABLE || v->type == TEVL_ITEMS || v->type == TEVL_BLOB))
            return XU_OK; /* nothing to flatten them into */
    }
    /* The extreme argument itself: integers compare exactly, also against
     * doubles (both fit a long double), and the answer keeps its type. */
    TevlValue zero;
    memset(&zero, 0, sizeof zero);
    zero.type = TEVL_INT64; /* what a value that is no number leaves */
    const TevlValue *best = NULL;
    bool set = false;
    auto wide = [](const TevlValue *v) {
        return v->type == TEVL_INT64 ? static_cast<long double>(v->payload.i64)
                                     : static_cast<long double>(v->payload.d);
    };
    auto visit = [&](const TevlValue *v) {
        if (v == NULL)
            return;
        if (v->type == TEVL_INT64 || v->type == TEVL_DOUBLE) {
            const bool missing = v->type == TEVL_DOUBLE && tevl_double_missing(v->payload.d);
            bool better = !set;
            const TevlValue *cur = best != NULL ? best : &zero;
            if (!better && !missing) {
                if (v->type == TEVL_INT64 && cur->type == TEVL_INT64)
                    better = wantMax ? v->payload.i64 > cur->payload.i64
                                     : v->payload.i64 < cur->payload.i64;
                else
                    better = wantMax ? wide(v) > wide(cur) : wide(v) < wide(cur);
            }
            if (better)
                best = v;
        }
        set = true;
    };
    for (int64_t i = 0; i < a->count; ++i) {
        const TevlValue *v = a->args[i];
        if (v != NULL && v->type == TEVL_LIST) {
            for (int64_t j = 0; j < v->length; ++j)
                visit(v->payload.slots[j]);
        } else {
            visit(v);
        }
    }
    if (best != NULL && best->type == TEVL_DOUBLE)
        tevl_set_double(r, best->payload.d);
    else
        tevl_set_int(r, best != NULL ? best->payload.i64 : 0);
    return XU_OK;
}

XUStatus notOffered(TevlContext *ctx, TevlBuiltinArgs *a, XUStatus message)
{
    tevl_post(ctx, XU_SEV_WARNING, message);
    tevl_set_int(a->result, 1);
    return XU_OK;
}

} // namespace

int tevl_missing_compare(TevlContext *ctx, double a, double b)
{
    (void)ctx;
    const bool ma = tevl_double_missing(a), mb = tevl_double_missing(b);
    if (ma || mb) {
        if (ma && mb) {
            const uint32_t ra = missingRank(a), rb = missingRank(b);
            return ra == rb ? 0 : ra < rb ? -1 : 1;
        }
        return ma ? -1 : 1;
    }
    const bool na = isnan(a), nb = isnan(b);
    if (na || nb)
        return na && nb ? 0 : na ? 1 : -1; /* NaN after every number */
    return a == b ? 0 : a < b ? -1 : 1;
}

double tevl_lgamma(double x)
{
    const double eps = 1.110223024625157e-16;
    /* For the tiniest x, lgamma(x) is -ln x to within the last bit. */
    if (x <= 2.225073858507202e-308)
        return -log(x);
    if (fabs(x - 1) < eps || fabs(x - 2) < eps)
        return 0;
    if (x >= 15) {
        const double y = 1 / (x * x);
        return (x - 0.5) * log(x) - x + 0.9189385332046728 +
               (1 / x) * (0.08333333333333333 +
                          y * (-0.002777777777777778 +
                               y * (0.0007936507936507937 +
                                    y * (-0.0005952380952380953 +
                                         y * (0.0008417508417508417 + y * -0.0019175269175269176)))));
    }
    double a = 1, b = x;
    while (b < 1) {
        a /= b;
        b += 1;
    }
    while (b > 2) {
        b -= 1;
        a *= b;
    }
    if (fabs(x - 0.5 - trunc(x)) < eps)
        return log(a) - 0.12078223763524522;
    double r;
    if (b < 1.5) {
        const double c = b - 1;
        const double p =
            -0.5772156649015329 +
            c * (-0.8017986934675778 +
                 c * (0.2079812846119617 +
                      c * (0.7494577256954738 +
                           c * (0.36252537533106266 + c * (0.05692342633165193 + c * 0.002126546376940967)))));
        const double q =
            1 + c * (2.8139668163177345 +
                     c * (2.9550965510668346 +
                          c * (1.4276752135116328 +
                               c * (0.31469269123782706 +
                                    c * (0.026724016735058816 + c * 0.0005124543681927987)))));
        r = c * p / q;
    } else {
        const double d = b - 2;
        const double p =
            0.42278433509846713 +
            d * (0.9712118746069075 +
                 d * (0.8058203645027399 +
                      d * (0.3098673634213962 +
                           d * (0.05678875296955259 + d * (0.004410493669232917 + d * 9.627912858833401e-05)))));
        const double q =
            1 + d * (1.5344580849517535 +
                     d * (0.8949255863507323 +
                          d * (0.24611091348667924 +
                               d * (0.03194668377437606 +
                                    d * (0.0016767266689027731 + d * 2.1326962979603636e-05)))));
        r = d * p / q;
    }
    return log(a) + r;
}

XUStatus tevl_builtin_sort(TevlContext *ctx, TevlBuiltinArgs *a)
{
    const bool ascending = (a->rowFlags & 1u) != 0;
    TevlValue *r = a->result;
    tevl_set_int(r, 1);
    TevlValue *first = tevl_arg(a, 0);
    if (first == NULL)
        return XU_OK;
    if (first->type == TEVL_LIST)
        return sortList(ctx, first, r, ascending);
    if (first->type == TEVL_TABLE) {
        if (a->count < 2) {
            tevl_post(ctx, XU_SEV_NOTE, kTableNoColumn, ascending ? 1 : 0);
            return XU_OK;
        }
        return tevl_table_sort(ctx, a, ascending);
    }
    tevl_post(ctx, XU_SEV_NOTE, kNotSortable, ascending ? 1 : 0);
    return XU_OK;
}

XUStatus tevl_builtin_min(TevlContext *ctx, TevlBuiltinArgs *a) { return extreme(ctx, a, false); }
XUStatus tevl_builtin_max(TevlContext *ctx, TevlBuiltinArgs *a) { return extreme(ctx, a, true); }

XUStatus tevl_builtin_sqrt(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    double x;
    if (a->count != 1 || !numberArg(a->args[0], &x)) {
        setMissing(ctx, r);
        return XU_OK;
    }
    if (tevl_double_missing(x)) {
        tevl_set_double(r, x);
        return XU_OK;
    }
    if (x < 0) {
        tevl_post(ctx, XU_SEV_WARNING, kNegativeRoot);
        setMissing(ctx, r);
        return XU_OK;
    }
    tevl_set_double(r, sqrt(x));
    return XU_OK;
}

XUStatus tevl_builtin_lgamma(TevlContext *ctx, TevlBuiltinArgs *a) { return unaryMath(ctx, a, lgammaOf); }
XUStatus tevl_builtin_exp(TevlContext *ctx, TevlBuiltinArgs *a) { return unaryMath(ctx, a, expOf); }
XUStatus tevl_builtin_log(TevlContext *ctx, TevlBuiltinArgs *a) { return unaryMath(ctx, a, logOf); }

XUStatus tevl_builtin_traceback(TevlContext *ctx, TevlBuiltinArgs *a)
{
    char *text = tevl_traceback_text(ctx);
    if (text == NULL)
        return ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
    XUStatus st = tevl_set_text(ctx, a->result, text, strlen(text));
    tevl_free(text);
    return st;
}

XUStatus tevl_builtin_allper(TevlContext *ctx, TevlBuiltinArgs *a) { return notOffered(ctx, a, kNoAllper); }
XUStatus tevl_builtin_randperk(TevlContext *ctx, TevlBuiltinArgs *a) { return notOffered(ctx, a, kNoRandperk); }
XUStatus tevl_builtin_randperm(TevlContext *ctx, TevlBuiltinArgs *a) { return notOffered(ctx, a, kNoRandperm); }
XUStatus tevl_builtin_xrand(TevlContext *ctx, TevlBuiltinArgs *a) { return notOffered(ctx, a, kNoXrand); }

XUStatus tevl_set_text(TevlContext *ctx, TevlValue *r, const char *text, size_t n)
{
    char *copy = tevl_text_dup(ctx, text, n);
    if (copy == NULL)
        return XU_NOMEM;
    tevl_value_release(ctx, r, 1);
    r->type = TEVL_STRING;
    r->payload.text = copy;
    r->length = static_cast<int64_t>(n);
    return XU_OK;
}

/*
 * table_sort.cc - a result table's rows ordered by one column, returned as
 * a new table. The comparisons are a strict weak order whatever the cells
 * hold (missing values, NaN, texts of any length), so the sort can trust
 * them; rows that compare equal keep their order.
 */
#include <string.h>

#include <algorithm>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "runtime/runtime.h"

namespace {

constexpr XUStatus kNoColumnName = (XUStatus)0x8afff0d6;
constexpr XUStatus kNoColumnNumber = (XUStatus)0x8afff0d7;
constexpr XUStatus kSortFailed = (XUStatus)0x8afff0e2;

/* Ascending rank of a double: missing values first (among themselves by
 * their code), then NaN, then the numbers. */
int compareDouble(double a, double b)
{
    bool ma = tevl_double_missing(a), mb = tevl_double_missing(b);
    if (ma || mb) {
        if (ma != mb)
            return ma ? -1 : 1;
        uint64_t x, y;
        memcpy(&x, &a, 8);
        memcpy(&y, &b, 8);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    bool na = a != a, nb = b != b;
    if (na || nb)
        return na == nb ? 0 : na ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

int compareBytes(const char *a, uint64_t an, const char *b, uint64_t bn)
{
    uint64_t n = an < bn ? an : bn;
    int c = n != 0 ? memcmp(a, b, n) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

int compareCells(const TevlResultColumn *c, const char *a, const char *b)
{
    a += c->rowOffset;
    b += c->rowOffset;
    switch (c->type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE: {
        int32_t x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case TEVL_CT_INT64:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME: {
        int64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case TEVL_CT_DOUBLE: {
        double x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        return compareDouble(x, y);
    }
    case TEVL_CT_CHAR:
        return compareBytes(a, c->width, b, c->width);
    case TEVL_CT_VARCHAR: {
        TevlVarCell x, y;
        memcpy(&x, a, sizeof x);
        memcpy(&y, b, sizeof y);
        return compareBytes(x.data, x.data ? x.length : 0, y.data, y.data ? y.length : 0);
    }
    default:
        return 0;
    }
}

} // namespace

/* Descending order puts missing values last: the ascending order reversed. */
XUStatus tevl_table_sort(TevlContext *ctx, TevlBuiltinArgs *a, bool ascending)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 1);
    if (a->count < 1 || a->args[0]->type != TEVL_TABLE)
        return XU_OK;
    tevl_set_int(r, 0);
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_NOTE, kSortFailed);
        return XU_OK;
    }
    const TevlValue *sel = tevl_arg(a, 1);
    int64_t n = 1;
    if (sel != NULL && sel->type == TEVL_STRING && sel->payload.text != NULL && sel->payload.text[0] != 0) {
        n = tevl_table_column_pos(ctx, t, sel->payload.text, strlen(sel->payload.text));
        if (n < 0) {
            tevl_post(ctx, XU_SEV_WARNING, kNoColumnName, sel->payload.text);
            tevl_table_drop(ctx, t);
            return XU_OK;
        }
    } else if (sel != NULL && sel->type == TEVL_INT64 && sel->payload.i64 > 1) {
        n = sel->payload.i64;
    }
    const TevlResultColumn *key = tevl_table_column_at(t, n);
    if (key == NULL) {
        if (n > t->columnCount)
            tevl_post(ctx, XU_SEV_WARNING, kNoColumnNumber, static_cast<long long>(n));
        tevl_table_drop(ctx, t);
        return XU_OK;
    }
    std::vector<const char *> rows;
    std::vector<const TevlResultColumn *> cols;
    TevlResultTable *out = NULL;
    try {
        rows.reserve(size_t(t->rowCount));
        for (const TevlResultRow *row = t->firstRow; row != NULL; row = row->next)
            rows.push_back(row->data);
        if (ascending)
            std::stable_sort(rows.begin(), rows.end(),
                             [key](const char *x, const char *y) { return compareCells(key, x, y) < 0; });
        else
            std::stable_sort(rows.begin(), rows.end(),
                             [key](const char *x, const char *y) { return compareCells(key, y, x) < 0; });
        for (const TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next)
            cols.push_back(c);
    } catch (...) {
        tevl_post(ctx, XU_SEV_NOTE, kSortFailed);
        tevl_table_drop(ctx, t);
        return XU_OK;
    }
    /* An empty copy with the source's columns, then the rows in order. */
    TevlResultTable *shape = tevl_table_subset_shape(ctx, t);
    out = shape;
    for (size_t i = 0; out != NULL && i < rows.size(); ++i) {
        TevlResultColumn *to = out->firstColumn;
        for (size_t k = 0; k < cols.size() && to != NULL; ++k, to = to->next)
            if (tevl_table_copy_cell(to, cols[k], rows[i]) != XU_OK)
                break;
        if (out->ops->table_add_row(out) == NULL) {
            tevl_table_drop(ctx, out);
            out = NULL;
        }
    }
    tevl_table_drop(ctx, t);
    if (out == NULL) {
        tevl_post(ctx, XU_SEV_NOTE, kSortFailed);
        return XU_OK;
    }
    return tevl_table_return(ctx, r, out);
}

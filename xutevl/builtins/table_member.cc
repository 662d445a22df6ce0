/*
 * table_member.cc - the member operator on tables: t.nrows and the other
 * describing members, t[n] (a row reference), t[{rows}] (a row selection),
 * a row's cells by column number or name, columns of every row by t[, c],
 * and the forms that run an expression once per row with the row's columns
 * in scope: t[where(cond)], t[compute(desc, expr)] and t[compute(expr)].
 * Also the table operands of "*", "/" and "**", and column formats.
 *
 * Expressions evaluated here may leave through a recovery point: nothing on
 * this stack owns a destructor, and what is allocated per form is pool
 * memory that a jump merely leaks into the pool.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuctb.h"

namespace {

// Evaluates member access on table values and carries out table operators, format changes and cell
// assignment. A member either runs a form at once and yields a table or list, or makes a light
// reference that shares the table object and keeps only row numbers; a second member, or
// completion of the reference, then reads the cells. Forms bind the columns an expression names to
// variable cells, refill those cells for each source row and evaluate. Operator entry points give
// up both operands on every exit, through finish once a result exists or through fails.
constexpr XUStatus kNoAttribute = TEVL_E_MEMBER_REFUSED; /* 0x8afff03f */
constexpr XUStatus kMemberKind = TEVL_E_MEMBER_KIND;     /* 0x8afff040 */
constexpr XUStatus kBadDescription = (XUStatus)0x803fc009;
constexpr XUStatus kNoTableObject = (XUStatus)0x8afff0d9;
constexpr XUStatus kColumnRefused = (XUStatus)0x8afff0a1;
constexpr XUStatus kNoBoundRow = (XUStatus)0x8afff11b;
constexpr XUStatus kNoSuchColumn = (XUStatus)0x8afff156;

/* The rows a row selection kept, 1-based, in the order given. */
struct RowSelection {
    int64_t count;
    // Open-ended array: rowsOf allocates the struct with room for count entries, so index only
    // below count and never copy the struct by value.
    int64_t rows[1];
};


void releaseOperands(TevlContext *ctx, TevlOpArgs *a)
{
    // Both operands can be the same value, as in x op x; it is then released once, not twice.
    if (a->right != a->left)
        tevl_value_release(ctx, a->right, 0);
    tevl_value_release(ctx, a->left, 0);
}

/* The operator's result: a new temporary, operands released. */
XUStatus finish(TevlContext *ctx, TevlOpArgs *a, TevlValue *out, XUStatus st)
{
    // Operands go on failure as well as on success, so a caller must not touch them after this.
    // Anything the result needs from them has to be copied or shared beforehand.
    releaseOperands(ctx, a);
    // A failing status also gives up the half-made result and leaves a->result as it was. Nothing
    // is posted here, so a caller that wants a message posts it first.
    if (st != XU_OK) {
        tevl_value_release(ctx, out, 0);
        return st;
    }
    a->result = out;
    return XU_OK;
}

// Exit for operators that have no result to hand over: posts the status and releases the operands.
// A result cell already allocated is not known here and must be released by the caller first.
XUStatus fails(TevlContext *ctx, TevlOpArgs *a, XUStatus st, int severity = XU_SEV_ERROR)
{
    tevl_post(ctx, severity, st);
    releaseOperands(ctx, a);
    return st;
}

int64_t integerOf(TevlValue *v)
{
    // Pending work on the value is applied before its type and payload are read, since the number
    // is taken straight from the payload.
    tevl_value_apply_pending(v);
    return v->type == TEVL_INT32 ? v->payload.i32 : v->payload.i64;
}

/* A table the operator hands back as a TABLE value, or INT64 0 without. */
XUStatus tableResult(TevlContext *ctx, TevlValue *out, TevlResultTable *t)
{
    // A form that failed hands in NULL, and the operator still succeeds with 0 as its value; the
    // form has dealt with its own partial table by then.
    if (t == NULL) {
        tevl_set_int(out, 0);
        return XU_OK;
    }
    return tevl_table_return(ctx, out, t);
}

/* ------------------------------------------------------------ row scope */

/* The columns an expression names, each bound to a variable cell that
 * takes the cell of the row in scope. */
struct RowScope {
    TevlBinding *bindings; /* room for every column */
    // Links the used entries of bindings, newest first. It stays NULL when the expression names no
    // column, and the evaluation then gets no row bindings.
    TevlBinding *chain;
    int64_t used;
};

// Walks the expression's nodes, their nested expressions and the linked expression, and adds one
// binding per distinct column found. For price * qty + price it makes two bindings, the second
// price finding its column already in the chain. Names that match no column are passed over. The
// recursion stops below depth 256, so columns named only deeper than that are not bound.
void nameColumns(TevlResultTable *t, RowScope &s, const TevlExpr *e, int depth)
{
    if (e == NULL || depth > 256)
        return;
    for (const TevlToken *n = e->nodes; n != NULL; n = n->next) {
        if (n->nodeKind == TN_VARIABLE && n->text != NULL) {
            TevlResultColumn *c = t->firstColumn;
            for (; c != NULL; c = c->next)
                if (c->nameLength == n->textLength && tevl_name_equal(c->name, n->text, n->textLength))
                    break;
            // Starting as true for a name that is no column skips both the duplicate search and
            // the insertion, so c is not NULL wherever it is dereferenced below.
            bool bound = c == NULL;
            for (TevlBinding *b = s.chain; b != NULL && !bound; b = b->next)
                bound = b->column == c;
            if (!bound && s.used < t->columnCount) {
                TevlBinding *b = &s.bindings[s.used++];
                // The name is borrowed from the column, not copied, so the source table must
                // outlive the scope.
                b->name = const_cast<char *>(c->name);
                b->nameLength = c->nameLength;
                b->column = c;
                b->next = s.chain;
                s.chain = b;
            }
        }
        nameColumns(t, s, n->expr, depth + 1);
    }
    nameColumns(t, s, e->linked, depth + 1);
}

// Prepares the bindings and one variable cell for each, but loads no row; scopeRow does that. On
// false the scope may be half built, and the caller still has to call scopeClose.
bool scopeOpen(TevlContext *ctx, TevlResultTable *t, RowScope &s, const TevlExpr *e)
{
    s.chain = NULL;
    s.used = 0;
    s.bindings = NULL;
    // Without columns there is nothing to bind: the scope is valid and empty, and bindings stays
    // NULL.
    if (t->columnCount <= 0)
        return true;
    s.bindings = static_cast<TevlBinding *>(tevl_alloc(ctx->generalPool, sizeof(TevlBinding) * size_t(t->columnCount)));
    if (s.bindings == NULL)
        return false;
    // Zeroing leaves every value pointer NULL until its cell is made, so scopeClose can tell
    // nothing was stored if creating a later cell fails.
    memset(s.bindings, 0, sizeof(TevlBinding) * size_t(t->columnCount));
    nameColumns(t, s, e, 0);
    for (TevlBinding *b = s.chain; b != NULL; b = b->next) {
        b->value = tevl_value_new(ctx, TEVL_STORE_VAR);
        if (b->value == NULL)
            return false;
        // This use belongs to the scope. The same cell serves every row, so it has to outlast each
        // single evaluation; scopeClose gives it up.
        ++b->value->useCount;
    }
    return true;
}

// Loads one row into the cells of the scope, overwriting the row before. On failure some cells
// already hold the new row and others the old one, so the callers do not evaluate after an error.
XUStatus scopeRow(TevlContext *ctx, RowScope &s, const TevlResultRow *r)
{
    for (TevlBinding *b = s.chain; b != NULL; b = b->next) {
        XUStatus st = tevl_table_cell_value(ctx, static_cast<TevlResultColumn *>(b->column), r->data, b->value);
        if (st != XU_OK)
            return st;
        b->row = r->data;
    }
    return XU_OK;
}

void scopeClose(TevlContext *ctx, RowScope &s)
{
    // Cells are dropped before the array is freed, because the chain runs through that array.
    for (TevlBinding *b = s.chain; b != NULL; b = b->next)
        tevl_value_drop(ctx, b->value);
    tevl_free(s.bindings);
    s.bindings = NULL;
    s.chain = NULL;
}

/* One source row into the next row of a table of the same columns first. */
bool copyRow(TevlResultTable *to, const TevlResultTable *from, const TevlResultRow *r, bool addRow = true)
{
    // Columns are paired by position, not by name, so the target must start with the source's
    // columns in the same order. Further target columns are left alone: computeForm passes addRow
    // as false, fills its extra column and adds the row itself.
    TevlResultColumn *c = to->firstColumn;
    for (const TevlResultColumn *f = from->firstColumn; f != NULL && c != NULL; f = f->next, c = c->next)
        if (tevl_table_copy_cell(c, f, r->data) != XU_OK)
            return false;
    return !addRow || to->ops->table_add_row(to) != NULL;
}

// Common failure exit of the forms: reports the condition both as a message and in lastStatus,
// drops the partial table, if there is one, and returns NULL so that a caller can return the call
// directly.
TevlResultTable *noMemory(TevlContext *ctx, TevlResultTable *t)
{
    tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
    ctx->lastStatus = XU_NOMEM;
    tevl_table_drop(ctx, t);
    return NULL;
}

/* ------------------------------------------------------------ the forms */

TevlResultTable *whereForm(TevlContext *ctx, TevlTableCompanion *c, TevlExpr *cond)
{
    TevlResultTable *src = c->table;
    TevlResultTable *out = tevl_table_subset_shape(ctx, src);
    if (out == NULL)
        return noMemory(ctx, NULL);
    RowScope s;
    if (!scopeOpen(ctx, src, s, cond)) {
        scopeClose(ctx, s);
        return noMemory(ctx, out);
    }
    for (const TevlResultRow *r = src->firstRow; r != NULL; r = r->next) {
        TevlValue *v = scopeRow(ctx, s, r) == XU_OK ? tevl_evaluate(ctx, cond, s.chain, c) : NULL;
        // One row that cannot be loaded or evaluated ends the whole form; the rows kept so far are
        // discarded rather than returned as a short result.
        if (v == NULL) {
            scopeClose(ctx, s);
            tevl_table_drop(ctx, out);
            return NULL;
        }
        // The truth is read before the release, since the value may not exist afterwards.
        const bool keep = tevl_value_is_true(v);
        tevl_value_release(ctx, v, 0);
        if (keep && !copyRow(out, src, r)) {
            scopeClose(ctx, s);
            return noMemory(ctx, out);
        }
    }
    scopeClose(ctx, s);
    return out;
}

// Picks the type of a computed column. A sample value of a known type decides first, then the type
// word, and INT64 is the fallback: the word double gives DOUBLE, while an unrecognized word such
// as char gives INT64. Booleans, dates and times are stored as integers.
uint32_t columnType(const char *word, const TevlValue *v)
{
    if (v != NULL) {
        switch (v->type) {
        case TEVL_INT32: case TEVL_INT64: case TEVL_BOOLEAN: case TEVL_DATES: case TEVL_TIME: case TEVL_DATETIME:
            return TEVL_CT_INT64;
        case TEVL_DOUBLE:
            return TEVL_CT_DOUBLE;
        case TEVL_STRING:
            return TEVL_CT_VARCHAR;
        default:
            break;
        }
    }
    if (word != NULL && strlen(word) == 7 && tevl_name_equal(word, "varchar", 7))
        return TEVL_CT_VARCHAR;
    if (word != NULL && strlen(word) == 6 && tevl_name_equal(word, "double", 6))
        return TEVL_CT_DOUBLE;
    return TEVL_CT_INT64;
}

/* The computed cell of one row: the value cast to the column's type (a
 * text that is no number gives the missing value, or 0 in an integer
 * column; a value no cast takes gives the empty text, missing or 0). */
XUStatus setComputed(TevlContext *ctx, TevlResultColumn *c, TevlValue *v)
{
    TevlValue *cast = NULL;
    switch (v->type) {
    case TEVL_INT32: case TEVL_INT64: case TEVL_DOUBLE: case TEVL_STRING: case TEVL_BOOLEAN:
    case TEVL_DATES: case TEVL_TIME: case TEVL_DATETIME: {
        TevlOpArgs a;
        memset(&a, 0, sizeof a);
        a.left = v;
        // The cast code follows the column, not the value: 0x22 yields text, 0x21 a double and
        // 0x20 an integer. A failed cast leaves cast NULL, which the branches below turn into the
        // column's default.
        a.code = c->type == TEVL_CT_VARCHAR ? 0x22 : c->type == TEVL_CT_DOUBLE ? 0x21 : 0x20;
        ++v->useCount; /* the cast releases its operand: the value stays */
        if (tevl_op_cast(&a, ctx) == XU_OK)
            cast = a.result;
        --v->useCount;
        break;
    }
    default:
        break;
    }
    XUStatus st;
    if (c->type == TEVL_CT_VARCHAR) {
        const char *text = cast != NULL && cast->type == TEVL_STRING && cast->payload.text != NULL ? cast->payload.text : "";
        st = c->ops->column_set_bytes(c, text, strlen(text));
    } else if (c->type == TEVL_CT_DOUBLE) {
        const double d = cast != NULL && cast->type == TEVL_DOUBLE ? cast->payload.d : ctx->missingDot;
        st = c->ops->column_set_value(c, &d, 1);
    } else {
        const int64_t i = cast != NULL && cast->type == TEVL_INT64 ? cast->payload.i64 : 0;
        st = c->ops->column_set_value(c, &i, 1);
    }
    // Released only now because the text passed to column_set_bytes lies inside the cast value.
    tevl_value_release(ctx, cast, 0);
    return st;
}

struct ComputedColumn {
    const char *name, *label, *type, *format;
};

/* name, or {name [, label or format [, type or format [, type or format]]]} */
bool readDescription(TevlValue *d, ComputedColumn &cc)
{
    memset(&cc, 0, sizeof cc);
    if (d->type == TEVL_STRING) {
        cc.name = d->payload.text;
        return cc.name != NULL;
    }
    if (d->type != TEVL_LIST || d->length < 1 || d->length > 4)
        return false;
    TevlValue *const *e = d->payload.slots;
    if (e[0] == NULL || e[0]->type != TEVL_STRING || e[0]->payload.text == NULL)
        return false;
    cc.name = e[0]->payload.text;
    // Going backwards lets the earlier element win when two fill the same field. With {'total',
    // 'Sum', 'double', f}, f being a bound format, k = 3 sets the format, k = 2 the type and k = 1
    // the label. A bound format is recognized at any place after the name, so {'total', f} has a
    // format and no label.
    for (int64_t k = d->length - 1; k >= 1; --k) {
        TevlValue *v = e[k];
        if (v == NULL)
            continue;
        const char *text = v->type == TEVL_STRING ? v->payload.text : NULL;
        if (tevl_is_bound_format(v))
            cc.format = text;
        else if (k >= 2)
            cc.type = text;
        else
            cc.label = text;
    }
    return true;
}

// Copies the source and appends one computed column. The source must have at least one row, since
// without a type word the first row is evaluated to find the type; tevl_table_member answers an
// empty table before coming here.
TevlResultTable *computeForm(TevlContext *ctx, TevlTableCompanion *c, TevlExpr *expr, const ComputedColumn &cc)
{
    TevlResultTable *src = c->table;
    RowScope s;
    if (!scopeOpen(ctx, src, s, expr)) {
        scopeClose(ctx, s);
        return noMemory(ctx, NULL);
    }
    TevlValue *first = NULL;
    if (cc.type == NULL) {
        // Row one is evaluated ahead of the loop because the column's type must be known before
        // the output column can be added.
        first = scopeRow(ctx, s, src->firstRow) == XU_OK ? tevl_evaluate(ctx, expr, s.chain, c) : NULL;
        if (first == NULL) {
            scopeClose(ctx, s);
            return NULL;
        }
    }
    TevlResultTable *out = tevl_table_subset_shape(ctx, src);
    TevlColumnDesc d;
    memset(&d, 0, sizeof d);
    d.name = cc.name;
    d.nameLength = strlen(cc.name);
    d.label = cc.label;
    d.labelLength = cc.label != NULL ? strlen(cc.label) : 0;
    d.type = columnType(cc.type, first);
    d.formatName = cc.format;
    d.formatLength = cc.format != NULL ? strlen(cc.format) : 0;
    if (out == NULL || !out->ops->table_add_column(out, &d, 0)) {
        tevl_value_release(ctx, first, 0);
        scopeClose(ctx, s);
        return noMemory(ctx, out);
    }
    // The new column was added after the source's own, so it is the last in the chain.
    TevlResultColumn *computed = out->firstColumn;
    while (computed->next != NULL)
        computed = computed->next;
    for (const TevlResultRow *r = src->firstRow; r != NULL; r = r->next) {
        // The value computed ahead for the type serves as row one's value, so the expression runs
        // once per row even then, which matters if it has side effects. Clearing first leaves v as
        // the only owner.
        TevlValue *v = first;
        first = NULL;
        if (v == NULL)
            v = scopeRow(ctx, s, r) == XU_OK ? tevl_evaluate(ctx, expr, s.chain, c) : NULL;
        if (v == NULL) {
            scopeClose(ctx, s);
            tevl_table_drop(ctx, out);
            return NULL;
        }
        // The order matters: source cells, then the computed cell, then the row is added. Adding
        // the row earlier would separate the computed value from the row it belongs to.
        const bool ok = copyRow(out, src, r, false) && setComputed(ctx, computed, v) == XU_OK &&
                        out->ops->table_add_row(out) != NULL;
        tevl_value_release(ctx, v, 0);
        if (!ok) {
            scopeClose(ctx, s);
            return noMemory(ctx, out);
        }
    }
    scopeClose(ctx, s);
    return out;
}

// Gives a list with one element per row. Unlike the table forms, a row that fails does not end the
// work: its element stays NIL and the next row is tried, so positions still match row numbers.
// Failure to make the list or the scope gives 0 with a good status.
XUStatus listForm(TevlContext *ctx, TevlTableCompanion *c, TevlExpr *expr, TevlValue *out)
{
    TevlResultTable *src = c->table;
    if (tevl_value_make_list(out, src->rowCount, ctx, TEVL_LIST_ARRAY) != XU_OK) {
        tevl_set_int(out, 0);
        return XU_OK;
    }
    RowScope s;
    if (!scopeOpen(ctx, src, s, expr)) {
        scopeClose(ctx, s);
        tevl_set_int(out, 0);
        return XU_OK;
    }
    int64_t k = 0;
    // The second bound keeps k inside the list made from the row count read earlier, even if the
    // chain of rows is longer.
    for (const TevlResultRow *r = src->firstRow; r != NULL && k < out->length; r = r->next, ++k) {
        TevlValue *v = scopeRow(ctx, s, r) == XU_OK ? tevl_evaluate(ctx, expr, s.chain, c) : NULL;
        if (v == NULL)
            continue; /* the element stays NIL */
        tevl_value_copy(ctx, out->payload.slots[k], v, TEVL_COPY_MOVE);
    }
    scopeClose(ctx, s);
    return XU_OK;
}

/* ------------------------------------------------------ row selections */

/* The selected columns of the kept rows (every row without a selection)
 * into a new table; NULL with the result cell set when nothing is made. */
XUStatus addRows(TevlContext *ctx, TevlValue *out, TevlResultTable *src, const RowSelection *rows,
                 TevlValue *const *sel, int64_t count)
{
    const int64_t n = count > 0 ? count : src->columnCount;
    // At least one element is requested, so a table without columns does not ask for zero bytes.
    auto *numbers = static_cast<int64_t *>(tevl_alloc(ctx->generalPool, sizeof(int64_t) * size_t(n > 0 ? n : 1)));
    if (numbers == NULL)
        return XU_NOMEM;
    int64_t k = 0;
    // Without selectors the columns are simply numbered from 1, and those past the first 1000 are
    // left out.
    if (sel == NULL)
        for (; k < n && k < 1000; ++k)
            numbers[k] = k + 1;
    else
        k = tevl_table_selector_numbers(ctx, src, sel, n, numbers);
    // A negative count reports selectors that could not be resolved; the operator then succeeds
    // with the value 0.
    if (k < 0) {
        tevl_free(numbers);
        tevl_set_int(out, 0);
        return XU_OK;
    }
    TevlResultTable *t = tevl_table_create_empty(ctx, src);
    bool ok = t != NULL;
    const TevlResultColumn *cols[1000];
    for (int64_t i = 0; ok && i < k; ++i) {
        // The source columns are looked up once and kept, so the row loop need not search by
        // number again for each cell.
        cols[i] = tevl_table_column_at(src, numbers[i]);
        const TevlColumnDesc d = tevl_column_desc_of(cols[i]);
        ok = t->ops->table_add_column(t, &d, 0);
    }
    tevl_free(numbers);
    const int64_t total = rows != NULL ? rows->count : src->rowCount;
    const TevlResultRow *next = src->firstRow;
    for (int64_t i = 0; ok && i < total; ++i) {
        const TevlResultRow *r = next;
        if (rows != NULL) {
            // Kept rows are fetched by number, so order and repeats survive: {3, 1, 3} gives three
            // rows, the first and last alike. A number with no row posts a warning and is skipped,
            // so the result can have fewer rows than the selection.
            r = tevl_table_row_at(src->firstRow, rows->rows[i]);
            if (r == NULL) {
                tevl_post(ctx, XU_SEV_WARNING, kNoBoundRow, static_cast<long long>(rows->rows[i]));
                continue;
            }
        } else {
            next = next->next;
        }
        TevlResultColumn *to = t->firstColumn;
        for (int64_t j = 0; ok && j < k; ++j, to = to->next)
            ok = tevl_table_copy_cell(to, cols[j], r->data) == XU_OK;
        ok = ok && t->ops->table_add_row(t) != NULL;
    }
    if (!ok) {
        tevl_post(ctx, XU_SEV_NOTE, kColumnRefused, static_cast<long long>(k));
        tevl_table_drop(ctx, t);
        tevl_set_int(out, 0);
        return XU_OK;
    }
    return tevl_table_return(ctx, out, t);
}

/* The selectors a member gives: one name or number, or a list of them. */
bool selectorsOf(TevlValue *m, TevlValue **one, TevlValue *const **sel, int64_t *n)
{
    if (m->type == TEVL_LIST) {
        *sel = m->payload.slots;
        *n = m->length;
        return true;
    }
    // The number is widened in place, so later code sees only INT64. It is read out before the
    // type and payload are rewritten, and m itself stays changed after the call.
    if (m->type == TEVL_INT32) {
        tevl_value_apply_pending(m);
        const int64_t v = m->payload.i32;
        m->type = TEVL_INT64;
        m->payload.i64 = v;
    }
    if (m->type == TEVL_INT64 || m->type == TEVL_STRING) {
        tevl_value_apply_pending(m);
        one[0] = m;
        *sel = one;
        *n = 1;
        return true;
    }
    return false;
}

// Turns the list into row numbers without checking them against the table; addRows does that when
// it reads the rows. An empty element, a missing double or a value of a type that is no number
// stands for row 1.
RowSelection *rowsOf(TevlContext *ctx, const TevlValue *list)
{
    const int64_t n = list->length;
    auto *s = static_cast<RowSelection *>(
        tevl_alloc(ctx->generalPool, sizeof(RowSelection) + sizeof(int64_t) * size_t(n > 0 ? n : 0)));
    if (s == NULL)
        return NULL;
    s->count = n;
    for (int64_t i = 0; i < n; ++i) {
        const TevlValue *v = list->payload.slots[i];
        s->rows[i] = v == NULL                                            ? 1
                     : v->type == TEVL_INT64                              ? v->payload.i64
                     : v->type == TEVL_INT32                              ? v->payload.i32
                     : v->type == TEVL_DOUBLE && !tevl_is_missing(v)       ? tevl_double_to_int(v->payload.d)
                                                                          : 1;
    }
    return s;
}

/* A new reference of the given kind to the table of a value. */
TevlValue *reference(TevlContext *ctx, TevlValue *table, uint32_t type)
{
    TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (out == NULL)
        return NULL;
    out->type = type;
    // The reference takes its own share of the table object, so it stays usable after the operand
    // it came from is released.
    out->tableObject = tevl_table_object_share(table);
    return out;
}

/* ------------------------------------------------------- table operands */

/* A copy of a table whose columns take new labels and formats: text k of
 * labels (while there are labels) and format k of formats (with its
 * length) replace column k's own. */
TevlResultTable *rebuilt(TevlContext *ctx, const TevlResultTable *src, TevlValue *const *labels, int64_t nLabels,
                         const char *const *formats, const uint64_t *formatLengths)
{
    // Columns come first, then rows, then the table's attributes; a failure at any step drops the
    // copy and returns NULL. The source is only read.
    TevlResultTable *t = tevl_table_create_empty(ctx, src);
    if (t == NULL)
        return NULL;
    int64_t i = 0;
    for (const TevlResultColumn *col = src->firstColumn; col != NULL; col = col->next, ++i) {
        TevlColumnDesc d = tevl_column_desc_of(col);
        // Labels beyond the last column are ignored, and columns beyond the last label keep
        // theirs. The elements are dereferenced unchecked, so the caller must have made sure each
        // one is a text value.
        if (i < nLabels && labels[i]->payload.text != NULL) {
            d.label = labels[i]->payload.text;
            d.labelLength = strlen(d.label);
        }
        // When given, the arrays need an entry for every column, and a NULL entry removes that
        // column's format.
        if (formats != NULL) {
            d.formatName = formats[i];
            d.formatLength = formatLengths[i];
        }
        if (!t->ops->table_add_column(t, &d, 0)) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
    }
    for (const TevlResultRow *row = src->firstRow; row != NULL; row = row->next)
        if (!copyRow(t, src, row)) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
    TevlTableAttr *first = src->ops->table_attr_find(const_cast<TevlResultTable *>(src), NULL, 0);
    if (first != NULL && t->ops->table_attrs_copy(t, first) != XU_OK) {
        tevl_table_drop(ctx, t);
        return NULL;
    }
    return t;
}

} // namespace

// Dispatches on the member's type. The expression forms do their work here and return a finished
// value, a text member is answered at once, and a number or list only makes a reference whose rows
// are read later.
XUStatus tevl_table_member(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *l = a->left, *m = a->right;
    TevlTableCompanion *c = tevl_table_object_get(ctx, l);
    if (c == NULL || c->table == NULL)
        return fails(ctx, a, XU_NOMEM);
    TevlValue *out = NULL;
    XUStatus st = XU_OK;
    switch (m->type) {
    case TEVL_T_WHERE:
    case TEVL_T_COMPUTE:
    case TEVL_T_COMPUTE_ARRAY: {
        auto *expr = static_cast<TevlExpr *>(m->payload.ptr);
        out = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (out == NULL)
            return fails(ctx, a, XU_NOMEM);
        /* the forms run expressions that may release or change the table:
         * the operand and its object stay until the form is done */
        ++l->useCount;
        TevlTableObj *held = tevl_table_object_share(l);
        if (m->type == TEVL_T_WHERE) {
            st = tableResult(ctx, out, whereForm(ctx, c, expr));
        } else if (c->table->rowCount == 0) {
            tevl_set_int(out, 0);
        } else if (m->type == TEVL_T_COMPUTE_ARRAY) {
            st = listForm(ctx, c, expr, out);
        } else {
            // The description comes from the first expression and is evaluated without row
            // bindings; the column's own expression is linked behind it.
            TevlValue *d = tevl_evaluate(ctx, expr, NULL, NULL);
            ComputedColumn cc;
            if (d == NULL) {
                tevl_set_int(out, 0);
            } else if (!readDescription(d, cc)) {
                tevl_post(ctx, XU_SEV_ERROR, kBadDescription);
                st = kBadDescription;
            } else {
                st = tableResult(ctx, out, computeForm(ctx, c, expr->linked, cc));
            }
            // The description is released only after computeForm has run, because cc points at its
            // texts.
            tevl_value_release(ctx, d, 0);
        }
        // Gives back the share taken before the form ran. The operand's extra use goes next, and
        // only then may finish release the operands.
        held->head.destroy(held);
        --l->useCount;
        return finish(ctx, a, out, st);
    }
    case TEVL_STRING:
        out = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (out == NULL)
            return fails(ctx, a, XU_NOMEM);
        st = tevl_table_describe_member(ctx, c, m->payload.text != NULL ? m->payload.text : "", out);
        if (st == kNoAttribute)
            tevl_post(ctx, XU_SEV_ERROR, kNoAttribute, m->payload.text != NULL ? m->payload.text : "");
        return finish(ctx, a, out, st);
    case TEVL_INT32:
    case TEVL_INT64: {
        const int64_t row = integerOf(m);
        // The row number is not checked here: the reference just records it, and a row that does
        // not exist comes to light when its cells are read.
        if ((out = reference(ctx, l, TEVL_T_TABLE_ROW)) == NULL)
            return fails(ctx, a, XU_NOMEM);
        out->payload.i64 = row;
        return finish(ctx, a, out, XU_OK);
    }
    case TEVL_LIST: {
        RowSelection *rows = rowsOf(ctx, m);
        if (rows == NULL || (out = reference(ctx, l, TEVL_T_TABLE_LIST)) == NULL) {
            // The selection is not owned by any value yet if making the reference fails, so it is
            // freed by hand; otherwise it travels in the reference's payload.
            tevl_free(rows);
            return fails(ctx, a, XU_NOMEM);
        }
        out->payload.ptr = rows;
        return finish(ctx, a, out, XU_OK);
    }
    default:
        return fails(ctx, a, kMemberKind);
    }
}

// Second step of t[row][col]: reads cells through a row reference. A reference without a table
// gives a missing value and a warning instead of an error.
XUStatus tevl_table_row_member(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *ref = a->left, *m = a->right;
    TevlTableCompanion *c = tevl_table_companion_of(ref);
    TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (out == NULL)
        return fails(ctx, a, XU_NOMEM);
    if (c == NULL || c->table == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kNoTableObject);
        return finish(ctx, a, out, tevl_set_missing(ctx, out));
    }
    const int64_t row = ref->payload.i64;
    TevlValue *const *sel = NULL;
    TevlValue *one[1];
    int64_t n = 0;
    XUStatus st;
    if (row == -1) {
        /* t[, columns]: those columns of every row */
        if (!selectorsOf(m, one, &sel, &n)) {
            // The fails helper releases only the operands, so the unused result has to go first.
            tevl_value_release(ctx, out, 0);
            return fails(ctx, a, kMemberKind);
        }
        st = tevl_table_columns_select_table(ctx, out, c->table, sel, n);
    } else if (m->type == TEVL_LIST) {
        st = tevl_table_row_cells(ctx, c, row, m->payload.slots, m->length, out);
    } else if (m->type == TEVL_INT64 || m->type == TEVL_INT32 || m->type == TEVL_STRING) {
        // Called only for its side effect of widening m to INT64, so the cell lookup gets one
        // integer type; sel and n are not used on this path.
        if (m->type == TEVL_INT32)
            selectorsOf(m, one, &sel, &n);
        tevl_value_apply_pending(m);
        st = tevl_table_cell_get(ctx, c, row, m, out);
    } else {
        tevl_value_release(ctx, out, 0);
        return fails(ctx, a, kMemberKind);
    }
    return finish(ctx, a, out, st);
}

// Second step of t[{rows}][cols]: combines the rows stored in the reference with the columns named
// now, and makes a new table of them.
XUStatus tevl_table_list_member(TevlContext *ctx, TevlOpArgs *a)
{
    TevlValue *ref = a->left, *m = a->right;
    TevlTableCompanion *c = tevl_table_companion_of(ref);
    TevlValue *const *sel = NULL;
    TevlValue *one[1];
    int64_t n = 0;
    if (!selectorsOf(m, one, &sel, &n))
        return fails(ctx, a, kMemberKind);
    TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (out == NULL || c == NULL || c->table == NULL) {
        tevl_value_release(ctx, out, 0);
        return fails(ctx, a, XU_NOMEM);
    }
    XUStatus st = addRows(ctx, out, c->table, static_cast<const RowSelection *>(ref->payload.ptr), sel, n);
    return finish(ctx, a, out, st);
}

// Turns a pending reference into a real value in place: a single row becomes a dictionary, a row
// selection a table with the source's columns. Values of other types pass unchanged.
XUStatus tevl_table_ref_complete(TevlContext *ctx, TevlValue *v)
{
    if (v->type == TEVL_T_TABLE_ROW)
        return tevl_table_row_to_dict(ctx, v);
    if (v->type != TEVL_T_TABLE_LIST)
        return XU_OK;
    TevlTableCompanion *c = tevl_table_companion_of(v);
    TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (out == NULL)
        return XU_NOMEM;
    // The result is built in a separate cell because the row numbers still lie in v's payload; v
    // is overwritten only when the table is complete, and on failure keeps its reference.
    XUStatus st = c != NULL && c->table != NULL
                      ? addRows(ctx, out, c->table, static_cast<const RowSelection *>(v->payload.ptr), NULL, 0)
                      : tevl_set_missing(ctx, out);
    if (st == XU_OK)
        st = tevl_value_copy(ctx, v, out, TEVL_COPY_MOVE);
    else
        tevl_value_release(ctx, out, 0);
    return st;
}

// Form of the completion for callers that pass a value along: v comes back completed, or it is
// released and NULL returned with the status left in lastStatus. After NULL the caller must not
// use v.
TevlValue *tevl_table_ref_result(TevlContext *ctx, TevlValue *v)
{
    XUStatus st = tevl_table_ref_complete(ctx, v);
    if (st == XU_OK)
        return v;
    tevl_value_release(ctx, v, 0);
    ctx->lastStatus = st;
    return NULL;
}

/* t * {texts}: the texts label the first columns; t / 'name' names the
 * table; t ** text is t. */
XUStatus tevl_op_table_arith(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *l = a->left, *r = a->right;
    TevlValue *out = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (out == NULL)
        return fails(ctx, a, XU_NOMEM);
    // A text operand first gives a copy of the left value, and only code 0x04 then sets the name,
    // on the result. Past this branch the right operand is read as a list, so callers must pass a
    // text or a list.
    if (r->type == TEVL_STRING) {
        XUStatus st = tevl_value_copy(ctx, out, l, 0);
        if (st == XU_OK && a->code == 0x04) {
            const char *name = r->payload.text != NULL ? r->payload.text : "";
            st = tevl_table_name_set(ctx, out, name, strlen(name));
        }
        return finish(ctx, a, out, st);
    }
    // All elements are checked before anything is built, since rebuilt reads each label's text
    // without a test. One element that is no text makes the whole result 0, with a warning.
    for (int64_t i = 0; i < r->length; ++i) {
        const TevlValue *e = r->payload.slots[i];
        if (e == NULL || e->type != TEVL_STRING) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
            tevl_set_int(out, 0);
            return finish(ctx, a, out, XU_OK);
        }
    }
    TevlTableCompanion *c = tevl_table_object_get(ctx, l);
    if (c == NULL || c->table == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, XU_NOMEM);
        tevl_set_int(out, 0);
        return finish(ctx, a, out, XU_OK);
    }
    TevlResultTable *t = rebuilt(ctx, c->table, r->payload.slots, r->length, NULL, NULL);
    if (t == NULL) {
        tevl_value_release(ctx, out, 0);
        return fails(ctx, a, XU_NOMEM);
    }
    return finish(ctx, a, out, tevl_table_return(ctx, out, t));
}

/* format t a b fmt.: the columns named take the format (none: lose it);
 * the object's table is replaced by the new one. */
XUStatus tevl_table_set_labels(TevlContext *ctx, TevlTableCompanion *c, TevlValue *format,
                               char *const *names, int64_t count)
{
    TevlResultTable *t = c->table;
    const char *text = format != NULL && format->type == TEVL_STRING ? format->payload.text : NULL;
    // Never zero, so both arrays are real allocations even for a table without columns.
    const int64_t n = t->columnCount > 0 ? t->columnCount : 1;
    auto **formats = static_cast<const char **>(tevl_alloc(ctx->generalPool, sizeof(char *) * size_t(n)));
    auto *lengths = static_cast<uint64_t *>(tevl_alloc(ctx->generalPool, sizeof(uint64_t) * size_t(n)));
    if (formats == NULL || lengths == NULL) {
        tevl_free(formats);
        tevl_free(lengths);
        return XU_NOMEM;
    }
    int64_t k = 0;
    // Starts from the present formats, so that columns not named keep theirs. Only pointers are
    // gathered; the texts still belong to the old table, which must live until the copy is made.
    for (const TevlResultColumn *col = t->firstColumn; col != NULL && k < n; col = col->next, ++k) {
        formats[k] = col->formatName;
        lengths[k] = col->formatLength;
    }
    for (int64_t i = 0; i < count; ++i) {
        const size_t len = strlen(names[i]);
        k = 0;
        const TevlResultColumn *col = t->firstColumn;
        // Walks the columns with k as the matching array index and stops at the first of that
        // name. An unknown name posts a note and the other names are still handled.
        for (; col != NULL && !(col->nameLength == len && tevl_name_equal(col->name, names[i], len)); col = col->next)
            ++k;
        if (col == NULL) {
            tevl_post(ctx, XU_SEV_NOTE, kNoSuchColumn, names[i]);
            continue;
        }
        formats[k] = text;
        lengths[k] = text != NULL ? strlen(text) : 0;
    }
    TevlResultTable *next = rebuilt(ctx, t, NULL, 0, formats, lengths);
    tevl_free(formats);
    tevl_free(lengths);
    // On failure the companion still holds its old table unchanged.
    if (next == NULL)
        return XU_NOMEM;
    tevl_table_drop(ctx, t);
    c->table = next;
    // The remembered row belonged to the table just dropped, so it must be forgotten along with
    // its number, or a later lookup would start from freed memory.
    c->lastRow = NULL;
    c->lastNumber = 0;
    return XU_OK;
}

/* ------------------------------------------------------ cell assignment */

namespace {

/* One value into one cell, converted to the column's type; false when the
 * column takes no value (the cell is left). */
bool storeCell(TevlContext *ctx, TevlResultColumn *col, char *data, TevlValue *v)
{
    if (col->elementCount > 1)
        return false;
    // The column's type selects the cast: 0x21 for doubles, 0x22 for text, 0x27 for binary and
    // 0x20 for everything kept as an integer, dates and times included.
    int32_t code;
    switch (col->type) {
    case TEVL_CT_DOUBLE:
        code = 0x21;
        break;
    case TEVL_CT_CHAR:
    case TEVL_CT_VARCHAR:
        code = 0x22;
        break;
    case TEVL_CT_BINARY:
    case TEVL_CT_VARBINARY:
        code = 0x27;
        break;
    case TEVL_CT_INT32:
    case TEVL_CT_INT64:
    case TEVL_CT_DATE:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME:
        code = 0x20;
        break;
    default:
        tevl_post(ctx, XU_SEV_WARNING, kBadDescription);
        return false;
    }
    // Types no cast is tried for, such as lists, are turned away without a message, and the cell
    // keeps its old content.
    switch (v->type) {
    case TEVL_INT32: case TEVL_INT64: case TEVL_DOUBLE: case TEVL_STRING: case TEVL_BOOLEAN:
    case TEVL_BLOB: case TEVL_DATES: case TEVL_TIME: case TEVL_DATETIME:
        break;
    default:
        return false;
    }
    TevlOpArgs a;
    memset(&a, 0, sizeof a);
    a.left = v;
    a.code = code;
    ++v->useCount; /* the cast releases its operand: the value stays */
    XUStatus st = tevl_op_cast(&a, ctx);
    --v->useCount;
    if (st != XU_OK || a.result == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, st != XU_OK ? st : XU_NOMEM);
        return false;
    }
    TevlValue *c = a.result;
    // The row buffer is written directly at the column's offset. The copies go through memcpy, so
    // the offset need not be aligned for the type.
    char *cell = data + col->rowOffset;
    switch (col->type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE: {
        const int32_t n = static_cast<int32_t>(c->payload.i64);
        memcpy(cell, &n, 4);
        break;
    }
    case TEVL_CT_CHAR:
    case TEVL_CT_BINARY: {
        const char *bytes = c->type == TEVL_STRING ? c->payload.text : static_cast<const char *>(c->payload.bytes);
        size_t n = bytes == NULL ? 0 : c->type == TEVL_STRING ? strlen(bytes) : static_cast<size_t>(c->length);
        // Fixed-width cells are cut or filled to the column's width. In a CHAR column of width 5,
        // 'abc' is stored with two blanks behind it and 'abcdefg' as 'abcde'; BINARY fills with
        // zero bytes instead.
        n = n < col->width ? n : col->width;
        if (n > 0)
            memcpy(cell, bytes, n);
        memset(cell + n, col->type == TEVL_CT_CHAR ? ' ' : 0, col->width - n);
        break;
    }
    case TEVL_CT_VARCHAR:
    case TEVL_CT_VARBINARY: {
        const char *bytes = c->type == TEVL_STRING ? c->payload.text : static_cast<const char *>(c->payload.bytes);
        const size_t n = bytes == NULL ? 0 : c->type == TEVL_STRING ? strlen(bytes) : static_cast<size_t>(c->length);
        TevlVarCell vc;
        memcpy(&vc, cell, sizeof vc);
        // Variable-length cells go through the column's own operation instead of being written
        // here. Absent bytes are stored as a value of length 0.
        col->ops->column_set_cell(col, reinterpret_cast<TevlVarCell *>(cell), bytes != NULL ? bytes : "", n);
        break;
    }
    default:
        // The remaining types are eight bytes wide, and the payload is copied as it is, for
        // doubles as well as 64-bit integers.
        memcpy(cell, &c->payload.i64, 8);
        break;
    }
    tevl_value_release(ctx, c, 0);
    return true;
}

} // namespace

// Assigns values to the cells where the chosen rows and columns meet, row by row. The column
// positions hang behind the row positions, and without them the call is refused.
XUStatus tevl_table_columns_index(TevlContext *ctx, const TevlPositionSet *rows, TevlValue *table,
                                  TevlValue *const *values, int64_t count)
{
    const TevlPositionSet *cols = rows->next;
    if (cols == NULL)
        return kBadDescription;
    TevlTableCompanion *c = tevl_table_object_get(ctx, table);
    if (c == NULL || c->table == NULL)
        return XU_NOMEM;
    TevlResultTable *t = c->table;
    // Also keeps the modulo by count below from dividing by zero.
    if (count <= 0)
        return XU_OK;
    /* the columns: numbers as given, then the names that name one */
    const int64_t room = cols->count + cols->nameCount;
    auto **targets = static_cast<TevlResultColumn **>(tevl_alloc(ctx->generalPool, sizeof(void *) * size_t(room > 0 ? room : 1)));
    if (targets == NULL)
        return XU_NOMEM;
    int64_t k = 0;
    // Column numbers that name no column are dropped, so k may end up smaller than room.
    for (int64_t i = 0; i < cols->count; ++i)
        if (TevlResultColumn *col = tevl_table_column_at(t, cols->positions[i]))
            targets[k++] = col;
    for (int64_t i = 0; i < cols->nameCount; ++i) {
        const int64_t p = tevl_table_column_pos(ctx, t, cols->names[i], strlen(cols->names[i]));
        if (p > 0)
            targets[k++] = tevl_table_column_at(t, p);
    }
    // No row positions at all means every row. The chain is then followed directly, rather than
    // searching from the first row for each number.
    const bool allRows = rows->count == 0 && rows->nameCount == 0;
    const int64_t rowTotal = allRows ? t->rowCount : rows->count;
    TevlResultRow *r = t->firstRow;
    for (int64_t i = 0; i < rowTotal; ++i) {
        TevlResultRow *row = allRows ? r : tevl_table_row_at(t->firstRow, rows->positions[i]);
        if (allRows)
            r = r->next;
        // A row number that does not exist is passed over without using up any values.
        if (row == NULL)
            continue;
        for (int64_t j = 0; j < k; ++j) {
            // The values repeat when there are fewer than cells: with three values, a cursor at 0
            // and a 2 by 2 target, row one takes values 0 and 1, row two values 2 and 0. The
            // cursor lives in the context and is not reset here, so a following call goes on where
            // this one stopped.
            TevlValue *v = values[ctx->assignCursor % count];
            ++ctx->assignCursor;
            // An empty value leaves its cell alone but has still moved the cursor on, and so does
            // a value that storeCell turns away.
            if (v != NULL)
                storeCell(ctx, targets[j], row->data, v);
        }
    }
    tevl_free(targets);
    return tevl_table_materialize(ctx, table);
}

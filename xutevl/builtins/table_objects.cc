/*
 * table_objects.cc - the live table behind a TABLE value. A value keeps its
 * image; the first read that needs rows opens the image once into a table
 * object that the value, and the row references and row selections made
 * from it, share by count. Whatever changes a table stores a new image and
 * lets the old object go, so an object never disagrees with its image.
 *
 * Cells become values here: one converter for cells, rows and arrays.
 */
#include <stdio.h>
#include <string.h>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuctb.h"

namespace {

// Opens a table's image when rows are first needed, keeps the opened table with its value, and
// turns cells, rows and attributes into values. tevl_table_object_get attaches the object; the
// readers then borrow its companion, which remembers the row last found so that reads in row order
// don't walk from the start. Each holder of the object owns one count, and the last one to let go
// drops the table. A change made to the live table reaches the value's bytes only through
// tevl_table_materialize. A row or column that isn't there reads as missing or NIL with status
// XU_OK, not as a failure.
constexpr XUStatus kNoColumnName = (XUStatus)0x8afff0d6;
constexpr XUStatus kNoColumnNumber = (XUStatus)0x8afff0d7;
constexpr XUStatus kNoRow = (XUStatus)0x8afff0d8;
constexpr XUStatus kNoTableObject = (XUStatus)0x8afff0d9;

// The context keeps the facility as an untyped pointer. It may be NULL, so both users here test it
// before calling through it.
XUCtbFacility *facilityOf(TevlContext *ctx) { return static_cast<XUCtbFacility *>(ctx->tableFacility); }

// Gives back one count and frees the object only when none is left. With two holders the first
// call takes useCount from 2 to 1 and returns; the second reaches 0 and goes on to the table, the
// text and the object itself.
XUStatus objectRelease(void *self)
{
    auto *obj = static_cast<TevlTableObj *>(self);
    if (obj == NULL || --obj->head.useCount > 0)
        return XU_OK;
    if (obj->head.kind == TEVL_OBJECT_TABLE) {
        TevlResultTable *t = obj->companion.table;
        XUCtbFacility *f = obj->ctx != NULL ? facilityOf(obj->ctx) : NULL;
        if (f != NULL && t != NULL)
            f->ctb_table_drop(f, NULL, NULL, &t);
    }
    tevl_free(obj->ownedText);
    tevl_free(obj);
    return XU_OK;
}

// Borrows the value's object without adding a count, so the pointer is good only while some holder
// keeps its own. An object of another kind gives NULL, which keeps callers from reading a
// companion that isn't there.
TevlTableObj *objectOf(const TevlValue *v)
{
    auto *obj = static_cast<TevlTableObj *>(v != NULL ? v->tableObject : NULL);
    return obj != NULL && obj->head.kind == TEVL_OBJECT_TABLE ? obj : NULL;
}

/* A copy of bytes that may hold no NUL, as a STRING. */
XUStatus setBytesText(TevlContext *ctx, TevlValue *out, const char *data, size_t n)
{
    // NULL data becomes the empty string whatever n says, so a cell without bytes is never read
    // through.
    return tevl_set_text(ctx, out, data != NULL ? data : "", data != NULL ? n : 0);
}

XUStatus setBlob(TevlContext *ctx, TevlValue *out, const void *data, size_t n)
{
    // An empty blob still gets one byte of its own, so payload.bytes is not NULL while length
    // stays 0. The copy comes before the release, so a failed allocation leaves out as it was.
    void *copy = tevl_pool_memdup(ctx->valuePool, n > 0 && data != NULL ? data : "", n > 0 ? n : 1);
    if (copy == NULL)
        return XU_NOMEM;
    tevl_value_release(ctx, out, 1);
    out->type = TEVL_BLOB;
    out->payload.bytes = copy;
    out->length = static_cast<int64_t>(n);
    return XU_OK;
}

/* Element k of a cell as a value; arrays' char, binary and descext give NIL. */
XUStatus elementValue(TevlContext *ctx, const TevlResultColumn *c, const char *cell, uint32_t k,
                      bool array, TevlValue *out)
{
    // Releasing first also sets the result for the cases below that store nothing: they leave out
    // as NIL.
    tevl_value_release(ctx, out, 1);
    switch (c->type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE: {
        int32_t n;
        // Row data is raw bytes, so numbers are copied out and not read through a cast pointer.
        // Element k starts at 4 * k: the third element (k = 2) takes bytes 8 to 11. A date stays
        // 32 bits wide, a plain integer is widened to 64.
        memcpy(&n, cell + 4 * k, 4);
        out->type = c->type == TEVL_CT_DATE ? TEVL_DATES : TEVL_INT64;
        if (out->type == TEVL_DATES)
            out->payload.i32 = n;
        else
            out->payload.i64 = n;
        return XU_OK;
    }
    case TEVL_CT_INT64:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME:
        memcpy(&out->payload.i64, cell + 8 * k, 8);
        out->type = c->type == TEVL_CT_INT64 ? TEVL_INT64 : c->type == TEVL_CT_TIME ? TEVL_TIME : TEVL_DATETIME;
        return XU_OK;
    case TEVL_CT_DOUBLE:
        memcpy(&out->payload.d, cell + 8 * k, 8);
        out->type = TEVL_DOUBLE;
        return XU_OK;
    case TEVL_CT_CHAR:
        // The whole width is taken, padding included, since a fixed cell carries no length of its
        // own.
        return array ? XU_OK : setBytesText(ctx, out, cell, c->width);
    case TEVL_CT_BINARY:
        return array ? XU_OK : setBlob(ctx, out, cell, c->width);
    case TEVL_CT_VARCHAR:
    case TEVL_CT_VARBINARY: {
        // The cell holds only a pointer and a length; the text lies elsewhere and is copied into
        // the value, so the value doesn't depend on the row.
        TevlVarCell v;
        memcpy(&v, cell + sizeof v * k, sizeof v);
        if (c->type == TEVL_CT_VARCHAR)
            return setBytesText(ctx, out, v.data, static_cast<size_t>(v.length));
        return setBlob(ctx, out, v.data, static_cast<size_t>(v.length));
    }
    default:
        return XU_OK; /* NIL */
    }
}

} // namespace

// Returns the companion, opening the table if the value has none yet. The pointer is borrowed: the
// value holds the count, and the caller must not release it. NULL means either that v is no TABLE
// or that opening failed; only a failure sets lastStatus.
TevlTableCompanion *tevl_table_object_get(TevlContext *ctx, TevlValue *v)
{
    if (TevlTableObj *obj = objectOf(v))
        return &obj->companion;
    if (v == NULL || v->type != TEVL_TABLE)
        return NULL;
    TevlResultTable *t = tevl_table_open_value(ctx, v);
    if (t == NULL) {
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    TevlTableObj *obj = tevl_table_wrap(ctx, t);
    if (obj == NULL) {
        // A failed wrap leaves t with the caller, so it has to be dropped here.
        tevl_table_drop(ctx, t);
        return NULL;
    }
    // What is still attached here is an object of another kind, as objectOf would have returned a
    // table. Its own destroy lets it go before the pointer is overwritten.
    if (v->tableObject != NULL) {
        auto *old = static_cast<TevlObjectHead *>(v->tableObject);
        old->destroy(old);
    }
    v->tableObject = obj;
    return &obj->companion;
}

// On success the object owns t and the caller owns the single count it starts with. On failure t
// still belongs to the caller.
TevlTableObj *tevl_table_wrap(TevlContext *ctx, TevlResultTable *t)
{
    auto *obj = static_cast<TevlTableObj *>(tevl_alloc(ctx->valuePool, sizeof(TevlTableObj)));
    if (obj == NULL) {
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    memset(obj, 0, sizeof *obj);
    obj->head.oven = XU_GENERIC_TAG;
    obj->head.name = "Table";
    obj->head.destroy = objectRelease;
    obj->head.kind = TEVL_OBJECT_TABLE;
    obj->head.useCount = 1;
    obj->companion.table = t;
    // The release function gets only the object, so the context needed to reach the facility is
    // kept here.
    obj->ctx = ctx;
    return obj;
}

// The caller gets a count of its own and must give it back, usually by storing the object in a
// value that is later dropped. NULL adds nothing.
TevlTableObj *tevl_table_object_share(const TevlValue *v)
{
    TevlTableObj *obj = objectOf(v);
    if (obj != NULL)
        ++obj->head.useCount;
    return obj;
}

void tevl_table_object_drop(TevlValue *v)
{
    auto *obj = static_cast<TevlObjectHead *>(v->tableObject);
    // The pointer is cleared before the count is given back, so the value never points at an
    // object that may just have been freed.
    v->tableObject = NULL;
    if (obj != NULL)
        obj->destroy(obj);
}

// Walks the ring of values, whose head is the context's own valueRing, and takes one count from
// each value holding a table object. An object shared by three values goes with the third. The
// values stay linked, so v->next remains good after the drop.
void tevl_table_objects_release(TevlContext *ctx)
{
    for (TevlValue *v = ctx->valueRing.next; v != NULL && v != &ctx->valueRing; v = v->next)
        if ((v->type == TEVL_TABLE || v->type == TEVL_T_TABLE_ROW || v->type == TEVL_T_TABLE_LIST) && objectOf(v) != NULL)
            tevl_table_object_drop(v);
}

// Unlike tevl_table_object_get this never opens anything: a value whose rows haven't been needed
// yet gives NULL.
TevlTableCompanion *tevl_table_companion_of(const TevlValue *v)
{
    TevlTableObj *obj = objectOf(v);
    return obj != NULL ? &obj->companion : NULL;
}

XUStatus tevl_table_cell_value(TevlContext *ctx, const TevlResultColumn *c, const char *row, TevlValue *out)
{
    // Counts of 0 and 1 both mean a single cell, read as element 0.
    if (c->elementCount > 1)
        return tevl_table_cell_array(ctx, c, row, out);
    return elementValue(ctx, c, row + c->rowOffset, 0, false, out);
}

XUStatus tevl_table_cell_array(TevlContext *ctx, const TevlResultColumn *c, const char *row, TevlValue *out)
{
    const int64_t n = c->elementCount;
    tevl_value_release(ctx, out, 1);
    // Checked before the list is made, so that such a column gives one NIL and not a list of NILs.
    if (c->type == TEVL_CT_CHAR || c->type == TEVL_CT_BINARY || c->type == TEVL_CT_DESCEXT)
        return XU_OK; /* NIL */
    XUStatus st = tevl_value_make_list(out, n, ctx, TEVL_LIST_ARRAY);
    if (st != XU_OK)
        return st;
    // The first failure ends the loop and leaves the list partly filled; the status tells the
    // caller not to use it.
    for (int64_t k = 0; k < n && st == XU_OK; ++k)
        st = elementValue(ctx, c, row + c->rowOffset, static_cast<uint32_t>(k), true, out->payload.slots[k]);
    return st;
}

// Rows count from 1, so row n is n - 1 links from first. A number below 1 or past the end gives
// NULL.
TevlResultRow *tevl_table_row_at(TevlResultRow *first, int64_t n)
{
    if (n < 1)
        return NULL;
    TevlResultRow *r = first;
    for (int64_t i = 1; r != NULL && i < n; ++i)
        r = r->next;
    return r;
}

TevlResultRow *tevl_table_row_find(TevlTableCompanion *c, int64_t n)
{
    if (n < 1 || c->table == NULL)
        return NULL;
    TevlResultRow *r = c->table->firstRow;
    int64_t at = 1;
    // The remembered row serves only when it isn't past the one wanted, as the links run forward.
    // With row 100 remembered, row 103 costs three links, while row 50 starts again at the first
    // row and costs 49.
    if (c->lastRow != NULL && c->lastNumber <= n) {
        r = c->lastRow;
        at = c->lastNumber;
    }
    for (; r != NULL && at < n; ++at)
        r = r->next;
    // Number and row change together and only on success, so a request past the end leaves the
    // last good position in place.
    if (r != NULL) {
        c->lastNumber = n;
        c->lastRow = r;
    }
    return r;
}

// Reads one cell, with a warning and a missing value when the column or row isn't there. column
// must not be out itself: it is read again for the warning after out has been released.
XUStatus tevl_table_cell_get(TevlContext *ctx, TevlTableCompanion *c, int64_t row, const TevlValue *column,
                             TevlValue *out)
{
    TevlResultTable *t = c->table;
    TevlResultColumn *col = tevl_table_column_find(ctx, t, column);
    tevl_value_release(ctx, out, 1);
    if (col == NULL) {
        if (column->type == TEVL_STRING)
            tevl_post(ctx, XU_SEV_WARNING, kNoColumnName, column->payload.text != NULL ? column->payload.text : "");
        else
            tevl_post(ctx, XU_SEV_WARNING, kNoColumnNumber,
                      static_cast<long long>(column->type == TEVL_INT64 ? column->payload.i64 : 0));
        return tevl_set_missing(ctx, out);
    }
    TevlResultRow *r = tevl_table_row_find(c, row);
    if (r == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kNoRow, static_cast<long long>(row));
        return tevl_set_missing(ctx, out);
    }
    XUStatus st = tevl_table_cell_value(ctx, col, r->data, out);
    // A format is bound only to a single cell, because an array's result is a list.
    if (st == XU_OK && col->elementCount <= 1 && col->formatLength != 0 && col->formatName != NULL)
        out->format = tevl_format_bind(ctx, col->formatName, col->formatLength);
    return st;
}

XUStatus tevl_set_missing(TevlContext *ctx, TevlValue *out)
{
    tevl_value_release(ctx, out, 1);
    out->type = TEVL_DOUBLE;
    out->payload.d = ctx->missingDot;
    return XU_OK;
}

// Replaces a row reference, in place, by a dictionary of its cells keyed by column name.
XUStatus tevl_table_row_to_dict(TevlContext *ctx, TevlValue *ref)
{
    TevlTableCompanion *c = tevl_table_companion_of(ref);
    // Read now, because the dictionary is built in the same value and overwrites the payload.
    const int64_t row = ref->payload.i64;
    /* A row that is not there is no value at all (NIL), unlike a cell of
     * it, which reads as missing. */
    if (c == NULL || c->table == NULL) {
        tevl_table_object_drop(ref);
        tevl_post(ctx, XU_SEV_WARNING, kNoTableObject);
        tevl_value_release(ctx, ref, 1);
        ref->type = TEVL_NIL;
        return XU_OK;
    }
    /* the object stays alive while the row is read */
    TevlTableObj *obj = objectOf(ref);
    // The reference's count passes to obj, so writing the list into ref cannot free the table
    // being read. From here every path must reach the release at the end.
    ref->tableObject = NULL;
    ref->type = TEVL_NIL;
    TevlResultTable *t = c->table;
    TevlResultRow *r = tevl_table_row_find(c, row);
    XUStatus st = XU_OK;
    if (r == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kNoRow, static_cast<long long>(row));
    } else if ((st = tevl_value_make_list(ref, t->columnCount, ctx, TEVL_LIST_DICT)) == XU_OK) {
        int64_t k = 0;
        // Bounded by the columns and by the slots, so a column count that disagrees with the
        // column list cannot run past the dictionary.
        for (TevlResultColumn *col = t->firstColumn; col != NULL && k < ref->length && st == XU_OK;
             col = col->next, ++k) {
            TevlValue *m = ref->payload.slots[k];
            // A column without a name is called "unk"; two of them give two members of that name.
            m->name = col->nameLength != 0 ? tevl_text_dup(ctx, col->name, col->nameLength)
                                           : tevl_text_dup(ctx, "unk", 3);
            st = m->name == NULL ? XU_NOMEM : tevl_table_cell_value(ctx, col, r->data, m);
        }
    }
    objectRelease(obj);
    return st;
}

// Reads the selected columns of one row into an array, in the order of sel. If the row isn't
// there, out is a single missing value and no array.
XUStatus tevl_table_row_cells(TevlContext *ctx, TevlTableCompanion *c, int64_t row, TevlValue *const *sel,
                              int64_t n, TevlValue *out)
{
    TevlResultTable *t = c->table;
    TevlResultRow *r = tevl_table_row_find(c, row);
    if (r == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kNoRow, static_cast<long long>(row));
        return tevl_set_missing(ctx, out);
    }
    tevl_value_release(ctx, out, 1);
    XUStatus st = tevl_value_make_list(out, n, ctx, TEVL_LIST_ARRAY);
    for (int64_t j = 0; j < n && st == XU_OK; ++j) {
        TevlResultColumn *col = tevl_table_column_find(ctx, t, sel[j]);
        // An unknown column fills its own slot with a missing value and posts no warning, unlike
        // tevl_table_cell_get, so the other slots keep their positions.
        st = col == NULL ? tevl_set_missing(ctx, out->payload.slots[j])
                         : tevl_table_cell_value(ctx, col, r->data, out->payload.slots[j]);
    }
    return st;
}

/* The describing members: nrows, ncols, attrs, name and title. */
XUStatus tevl_table_describe_member(TevlContext *ctx, TevlTableCompanion *c, const char *name, TevlValue *out)
{
    TevlResultTable *t = c->table;
    const size_t n = strlen(name);
    tevl_value_release(ctx, out, 1);
    // The length is compared first, so a longer name that merely begins with "nrows" doesn't
    // match.
    if (n == 5 && tevl_name_equal(name, "nrows", 5)) {
        out->type = TEVL_INT64;
        out->payload.i64 = t->rowCount;
        return XU_OK;
    }
    if (n == 5 && tevl_name_equal(name, "ncols", 5)) {
        out->type = TEVL_INT64;
        out->payload.i64 = t->columnCount;
        return XU_OK;
    }
    if (n == 4 && tevl_name_equal(name, "name", 4))
        return t->nameLength != 0 ? setBytesText(ctx, out, t->name, t->nameLength) : XU_OK;
    if (n == 5 && tevl_name_equal(name, "title", 5))
        return t->labelLength != 0 ? setBytesText(ctx, out, t->label, t->labelLength) : XU_OK;
    if (!((n == 5 && tevl_name_equal(name, "attrs", 5)) || (n == 4 && tevl_name_equal(name, "attr", 4))))
        return TEVL_E_MEMBER_REFUSED;
    // The first pass counts the named attributes to size the list. The second must skip by the
    // same test, or k would run past the slots.
    int64_t count = 0;
    for (TevlTableAttr *a = t->ops->table_attr_find(t, NULL, 0); a != NULL; a = a->next)
        count += a->nameLength != 0;
    XUStatus st = tevl_value_make_list(out, count, ctx, TEVL_LIST_DICT);
    int64_t k = 0;
    for (TevlTableAttr *a = t->ops->table_attr_find(t, NULL, 0); a != NULL && st == XU_OK; a = a->next) {
        if (a->nameLength == 0)
            continue;
        TevlValue *m = out->payload.slots[k++];
        if ((m->name = tevl_text_dup(ctx, a->name, a->nameLength)) == NULL)
            return XU_NOMEM;
        switch (a->type) {
        case TEVL_CT_INT32: {
            int32_t v = 0;
            // A value shorter than its type copies nothing and reads as 0, so bytes past its end
            // are not touched.
            memcpy(&v, a->value, a->valueLength >= 4 ? 4 : 0);
            m->type = TEVL_INT64;
            m->payload.i64 = v;
            break;
        }
        case TEVL_CT_INT64:
        case TEVL_CT_TIME:
        case TEVL_CT_DATETIME:
            m->payload.i64 = 0;
            memcpy(&m->payload.i64, a->value, a->valueLength >= 8 ? 8 : 0);
            m->type = a->type == TEVL_CT_INT64 ? TEVL_INT64 : a->type == TEVL_CT_TIME ? TEVL_TIME : TEVL_DATETIME;
            break;
        case TEVL_CT_DOUBLE:
            m->payload.d = 0;
            memcpy(&m->payload.d, a->value, a->valueLength >= 8 ? 8 : 0);
            m->type = TEVL_DOUBLE;
            break;
        case TEVL_CT_DATE:
            m->payload.i32 = 0;
            memcpy(&m->payload.i32, a->value, a->valueLength >= 4 ? 4 : 0);
            m->type = TEVL_DATES;
            break;
        case TEVL_CT_CHAR:
        case TEVL_CT_VARCHAR:
            st = setBytesText(ctx, m, static_cast<const char *>(a->value), static_cast<size_t>(a->valueLength));
            break;
        default:
            break; /* NIL */
        }
    }
    return st;
}

// Without a live object the table is opened just for the count and dropped again, not attached, so
// each such call pays for an opening.
int64_t tevl_table_row_count(TevlContext *ctx, TevlValue *v)
{
    if (TevlTableCompanion *c = tevl_table_companion_of(v))
        return c->table != NULL ? c->table->rowCount : 0;
    TevlResultTable *t = tevl_table_open_value(ctx, v);
    if (t == NULL)
        return 0;
    const int64_t n = t->rowCount;
    tevl_table_drop(ctx, t);
    return n;
}

XUStatus tevl_table_materialize(TevlContext *ctx, TevlValue *v)
{
    TevlTableObj *obj = objectOf(v);
    if (obj == NULL || obj->companion.table == NULL || v->type != TEVL_TABLE)
        return XU_OK;
    // The new image is made before the old bytes are freed, so the value always has one to hold.
    void *image = obj->companion.table->ops->table_image(obj->companion.table);
    if (image == NULL)
        return XU_OK;
    XUCtbFacility *f = facilityOf(ctx);
    tevl_free(v->payload.bytes);
    v->payload.bytes = image;
    v->length = f != NULL ? f->ctb_image_size(f, image) : 0;
    return XU_OK;
}

XUStatus tevl_table_name_set(TevlContext *ctx, TevlValue *v, const char *name, size_t n)
{
    TevlTableCompanion *c = tevl_table_object_get(ctx, v);
    if (c == NULL)
        return XU_NOMEM;
    TevlResultTable *t = c->table;
    XUStatus st = t->ops->table_attr_set(t, "RESULTNAME", 10, name, n, TEVL_CT_VARCHAR);
    // The attribute was set only in the live table; the image has to be rewritten for the name to
    // be in the value's bytes.
    return st == XU_OK ? tevl_table_materialize(ctx, v) : st;
}

/* ------------------------------------------------------------ BY groups */

TevlByGroups *tevl_table_by_vars(TevlContext *ctx, TevlResultTable *t)
{
    if (t == NULL)
        return NULL;
    // ByVars holds the number of variables, and each has a pair of attributes. A count of 2 calls
    // for ByVar1, ByVar1Value, ByVar2 and ByVar2Value.
    TevlTableAttr *vars = t->ops->table_attr_find(t, "ByVars", 6);
    if (vars == NULL || vars->type != TEVL_CT_INT64 || vars->valueLength < 8)
        return NULL;
    int64_t count;
    memcpy(&count, vars->value, 8);
    // Only 1 to 999 is accepted, which bounds the allocations below.
    if (count <= 0 || count >= 1000)
        return NULL;
    auto *g = static_cast<TevlByGroups *>(tevl_alloc(ctx->generalPool, sizeof(TevlByGroups)));
    auto **names = static_cast<TevlTableAttr **>(tevl_alloc(ctx->generalPool, sizeof(void *) * size_t(count)));
    auto **values = static_cast<TevlTableAttr **>(tevl_alloc(ctx->generalPool, sizeof(void *) * size_t(count)));
    bool ok = g != NULL && names != NULL && values != NULL;
    for (int64_t i = 1; ok && i <= count; ++i) {
        char key[32];
        int k = snprintf(key, sizeof key, "ByVar%lld", static_cast<long long>(i));
        TevlTableAttr *nameAttr = t->ops->table_attr_find(t, key, uint64_t(k));
        k = snprintf(key, sizeof key, "ByVar%lldValue", static_cast<long long>(i));
        TevlTableAttr *valueAttr = t->ops->table_attr_find(t, key, uint64_t(k));
        // All or nothing: one absent attribute, or a name that isn't VARCHAR, makes the whole
        // result NULL. The value may have any type.
        ok = nameAttr != NULL && nameAttr->type == TEVL_CT_VARCHAR && valueAttr != NULL;
        if (ok) {
            names[i - 1] = nameAttr;
            values[i - 1] = valueAttr;
        }
    }
    if (!ok) {
        tevl_free(g);
        tevl_free(names);
        tevl_free(values);
        return NULL;
    }
    // The arrays point at attributes that t owns, so the groups must not be used after t is
    // dropped.
    g->count = count;
    g->names = names;
    g->values = values;
    return g;
}

// Frees the arrays and the record but not the attributes, which belong to the table.
void tevl_table_by_free(TevlByGroups *g)
{
    if (g != NULL) {
        tevl_free(g->names);
        tevl_free(g->values);
        tevl_free(g);
    }
}

/*
 * result_tables.cc - the builtins that build, search, subset and describe
 * result tables. A TABLE value holds an image of its table; each call opens
 * the image (checked against the value's own length), works on the table
 * and hands back a new image.
 */
#include <string.h>

#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "runtime/runtime.h"
#include "xuctb.h"

namespace {

constexpr XUStatus kTableMade = (XUStatus)0x8afff13c;
constexpr XUStatus kColumnRenamed = (XUStatus)0x8afff147;
constexpr XUStatus kNoColumnName = (XUStatus)0x8afff0d6;
constexpr XUStatus kNoColumnNumber = (XUStatus)0x8afff0d7;
constexpr XUStatus kNotTable = (XUStatus)0x8afff0d1;
constexpr XUStatus kTooFewArgs = (XUStatus)0x8afff0c5;
constexpr XUStatus kTooManyArgs = (XUStatus)0x8afff0c4;
constexpr XUStatus kNoTables = (XUStatus)0x8afff113;
constexpr XUStatus kNoTypeMatch = (XUStatus)0x8afff184;
constexpr XUStatus kSubsetFailed = (XUStatus)0x8afff0a1;

// The context keeps the facility as an untyped pointer, and it may be NULL. Code that opens or
// creates a table has to test for that before it calls through the result.
XUCtbFacility *facilityOf(TevlContext *ctx) { return static_cast<XUCtbFacility *>(ctx->tableFacility); }

} // namespace

// NULL covers every refusal: no facility, a value that is not a TABLE, a TABLE without an image,
// or an image the facility does not accept. On success the caller holds the table and must hand it
// to tevl_table_drop on each path out.
TevlResultTable *tevl_table_open_value(TevlContext *ctx, const TevlValue *v)
{
    XUCtbFacility *f = facilityOf(ctx);
    if (f == NULL || v == NULL || v->type != TEVL_TABLE || v->payload.bytes == NULL)
        return NULL;
    return f->ctb_table_open_sized(f, v->payload.bytes, v->length);
}

// A NULL table or a missing facility is ignored, so error paths can call this without testing
// first. The address passed on is that of the local parameter, so the caller's own pointer is not
// cleared. Code that goes on after a drop has to set it to NULL itself, as the loops in
// tevl_builtin_combine_tables do.
void tevl_table_drop(TevlContext *ctx, TevlResultTable *table)
{
    XUCtbFacility *f = facilityOf(ctx);
    if (f != NULL && table != NULL)
        f->ctb_table_drop(f, NULL, NULL, &table);
}

/* The value takes the table's new image (its old image and object go); the
 * table stays with the caller. */
XUStatus tevl_table_store_image(TevlContext *ctx, TevlValue *v, TevlResultTable *table)
{
    XUCtbFacility *f = facilityOf(ctx);
    // The new image is made before anything of the old value is given up, so running out of memory
    // here leaves the value as it was.
    void *image = table->ops->table_image(table);
    if (image == NULL)
        return XU_NOMEM;
    if (v->type == TEVL_TABLE) {
        // The object attached to the value belongs to the image about to be freed, so it is
        // destroyed first, while that image still exists.
        if (v->tableObject != NULL) {
            auto *obj = static_cast<TevlObjectHead *>(v->tableObject);
            obj->destroy(obj);
        }
        tevl_free(v->payload.bytes);
    } else if (v->type != TEVL_NIL && v->type != TEVL_INT64 && v->type != TEVL_DOUBLE &&
               v->type != TEVL_BOOLEAN) {
        // Nil, int64, double and boolean values keep their payload in the cell itself and need no
        // release. Other types may own memory, which would be lost once the payload is overwritten
        // below.
        tevl_value_release(ctx, v, 1);
    }
    v->type = TEVL_TABLE;
    v->payload.bytes = image;
    // tevl_table_open_value passes this length along with the image when it opens the value again,
    // so the two must be set together and must agree.
    v->length = f->ctb_image_size(f, image);
    // Cleared because the old object is gone; a stale pointer would be destroyed a second time by
    // the next store into this value.
    v->tableObject = NULL;
    return XU_OK;
}

/* The result cell takes the table's image, and the table is dropped. */
XUStatus tevl_table_return(TevlContext *ctx, TevlValue *r, TevlResultTable *table)
{
    // The table is dropped whether or not the store worked, so a caller must not use or drop it
    // after this call. When the store fails, the result cell keeps its earlier content and only
    // the status tells of it.
    XUStatus st = tevl_table_store_image(ctx, r, table);
    tevl_table_drop(ctx, table);
    return st;
}

// Columns are numbered from 1 and found by walking the chain: n = 3 takes two steps from the first
// column. A number past the end runs into NULL. For n below 1 the loop does not move at all, which
// is why the return tests n again.
TevlResultColumn *tevl_table_column_at(TevlResultTable *t, int64_t n)
{
    TevlResultColumn *c = t->firstColumn;
    for (int64_t i = 1; c != NULL && i < n; ++i)
        c = c->next;
    return n >= 1 ? c : NULL;
}

// Gives the 1-based number of the first column with this name, or -1, so the result can go
// straight to tevl_table_column_at. The lengths are compared first because tevl_name_equal looks
// at n bytes only, and a longer column name would otherwise match by its beginning.
int64_t tevl_table_column_pos(TevlContext *, TevlResultTable *t, const char *name, size_t n)
{
    int64_t i = 1;
    for (TevlResultColumn *c = t->firstColumn; c != NULL && i <= t->columnCount; c = c->next, ++i)
        if (c->nameLength == n && tevl_name_equal(c->name, name, n))
            return i;
    return -1;
}

// A string selects by name and an int64 by its 1-based number. Any other type gives NULL, a double
// with a whole value included, and no message is posted here, so reporting is up to the caller.
TevlResultColumn *tevl_table_column_find(TevlContext *ctx, TevlResultTable *t, const TevlValue *sel)
{
    if (sel == NULL || t->firstColumn == NULL)
        return NULL;
    if (sel->type == TEVL_STRING && sel->payload.text != NULL) {
        int64_t n = tevl_table_column_pos(ctx, t, sel->payload.text, strlen(sel->payload.text));
        return n > 0 ? tevl_table_column_at(t, n) : NULL;
    }
    return sel->type == TEVL_INT64 ? tevl_table_column_at(t, sel->payload.i64) : NULL;
}

/* Cell size of a column as a new table declares it: the width for char and
 * binary, else the type's own size. */
static uint32_t widthOf(const TevlResultColumn *c)
{
    return c->type == TEVL_CT_CHAR || c->type == TEVL_CT_BINARY ? c->width : 0;
}

// The descriptor borrows the name, label and format pointers of the source column and owns
// nothing, so it is good only as long as the source table stays open. Callers change single
// fields, such as type and cellSize, before they add the column.
TevlColumnDesc tevl_column_desc_of(const TevlResultColumn *c)
{
    TevlColumnDesc d;
    memset(&d, 0, sizeof d);
    d.name = c->name;
    d.nameLength = c->nameLength;
    d.label = c->label;
    d.labelLength = c->labelLength;
    d.type = c->type;
    d.cellSize = widthOf(c);
    d.formatName = c->formatName;
    d.formatLength = c->formatLength;
    d.elementCount = c->elementCount;
    return d;
}

// Takes over the name, label and description only. Columns, attributes and rows are left to the
// caller, which must add the columns before the first row.
static TevlResultTable *createLike(TevlContext *ctx, const TevlResultTable *src)
{
    XUCtbFacility *f = facilityOf(ctx);
    if (f == NULL)
        return NULL;
    TevlTableDesc d;
    memset(&d, 0, sizeof d);
    d.name = src->name;
    d.nameLength = src->nameLength;
    d.label = src->label;
    d.labelLength = src->labelLength;
    d.description = src->description;
    d.descriptionLength = src->descriptionLength;
    return f->ctb_table_create(f, &d, 0);
}

/* One source cell into the next row of the target column. A char target of
 * a varchar source gets the text cut or blank-padded to its width. */
XUStatus tevl_table_copy_cell(TevlResultColumn *to, const TevlResultColumn *from, const char *data)
{
    const char *cell = data + from->rowOffset;
    // Array cells and cells of equal type go over in their stored form. An array takes this branch
    // even if the types differ, so its elements are never converted.
    if (from->elementCount > 1 || to->type == from->type) {
        // A cell of this type is passed over and still counts as copied, so that one such column
        // does not make the whole row fail.
        if (from->type == TEVL_CT_DESCEXT)
            return XU_OK;
        // Fixed-width cells hold no length of their own, so the source column's width is given as
        // the byte count, with any padding blanks included.
        if (from->elementCount <= 1 && (from->type == TEVL_CT_CHAR || from->type == TEVL_CT_BINARY))
            return to->ops->column_set_bytes(to, cell, from->width);
        return to->ops->column_set_value(to, cell, 1);
    }
    if (from->type == TEVL_CT_VARCHAR || from->type == TEVL_CT_VARBINARY) {
        TevlVarCell v;
        // The cell of a varying column is a small record with a pointer and a length, not the text
        // itself. It is copied out of the row first, so the row data need not be aligned for the
        // record.
        memcpy(&v, cell, sizeof v);
        return to->ops->column_set_bytes(to, v.data, v.length);
    }
    // The cell is handed over as it is, without a conversion here. The table builders in this code
    // change a type only from varchar to char, and that case has been dealt with above.
    return to->ops->column_set_value(to, cell, 1);
}

/* The rows of src into dst, the given source columns in order. */
static bool copyRows(TevlResultTable *dst, const TevlResultTable *src,
                     const TevlResultColumn *const *cols, int64_t n)
{
    // Column i of the target receives the source column cols[i], so the target's columns must have
    // been added in exactly the order of cols. Values are set column by column and become a row
    // only with table_add_row. After a false return the target is incomplete and the caller drops
    // it.
    for (const TevlResultRow *r = src->firstRow; r != NULL; r = r->next) {
        TevlResultColumn *to = dst->firstColumn;
        for (int64_t i = 0; i < n && to != NULL; ++i, to = to->next)
            if (tevl_table_copy_cell(to, cols[i], r->data) != XU_OK)
                return false;
        if (dst->ops->table_add_row(dst) == NULL)
            return false;
    }
    return true;
}

/* Longest stored text of a varchar column: the width its char copy gets. */
static uint32_t longestText(const TevlResultTable *t, const TevlResultColumn *c)
{
    // Starting at 1 keeps the width from being zero when the table has no rows or only empty
    // texts. Lengths 3, 0 and 12 give 12. The result is capped at 1 << 20, that is 1048576 bytes,
    // so one huge text cannot make every row of the copy that wide.
    uint64_t most = 1;
    for (const TevlResultRow *r = t->firstRow; r != NULL; r = r->next) {
        TevlVarCell v;
        memcpy(&v, r->data + c->rowOffset, sizeof v);
        most = v.length > most ? v.length : most;
    }
    return most > (1u << 20) ? 1u << 20 : uint32_t(most);
}

/* Bytes of the well-formed UTF-8 character at p (at most n bytes there), or
 * 0 for a malformed byte. */
static size_t utf8CharBytes(const unsigned char *p, size_t n)
{
    // The lead byte alone fixes the length. Continuation bytes, 0xc0, 0xc1 and anything above 0xf4
    // cannot start a character and give 0. The bytes C3 A9 give 2, while C3 as the last byte gives
    // 0, because k would exceed n.
    const unsigned char lead = p[0];
    size_t k = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    if (k == 0 || k > n)
        return 0;
    for (size_t i = 1; i < k; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return k;
}

/* Letters and "_" stay (digits too after the first character); a first
 * character that does not becomes one "_" per byte, a later one a single
 * "_", and a malformed byte one "_". */
int tevl_column_identifier(TevlColumnDesc *out, const TevlResultColumn *c, char *buffer)
{
    // With the closing NUL the buffer needs 64 bytes, which is what tevl_table_create provides.
    // Both loops test o against this limit, so a run of underscores cannot write past it either.
    constexpr size_t kMost = 63;
    const auto *name = reinterpret_cast<const unsigned char *>(c->name != NULL ? c->name : "");
    const size_t n = c->name != NULL ? c->nameLength : 0;
    size_t o = 0;
    int changed = 0;
    for (size_t i = 0; i < n && o < kMost;) {
        const unsigned char ch = name[i];
        const size_t k = utf8CharBytes(name + i, n - i);
        // Only single-byte characters can stay, so an accented letter is replaced even though it
        // is a letter. The test on i keeps a digit out of the first place: "2nd" becomes "_nd",
        // but "n2" stays as it is.
        const bool keep = k == 1 && (ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                     (i > 0 && ch >= '0' && ch <= '9'));
        if (keep) {
            buffer[o++] = static_cast<char>(ch);
        } else {
            changed = 1;
            // The count depends on the position. A two-byte character at the start gives two
            // underscores, the same character after an "a" gives one, and "a b" becomes "a_b".
            for (size_t u = i == 0 && k > 1 ? k : 1; u > 0 && o < kMost; --u)
                buffer[o++] = '_';
        }
        // A malformed byte has k = 0; stepping by 1 there keeps the loop from standing still.
        i += k != 0 ? k : 1;
    }
    buffer[o] = 0;
    // The descriptor now points into the caller's buffer, so the buffer must stay unchanged until
    // the column has been added. The return value is 1 only if a character was replaced.
    out->name = buffer;
    out->nameLength = o;
    return changed;
}

/* A copy whose varchar columns are char columns as wide as their longest
 * text; names become identifiers. */
TevlResultTable *tevl_table_create(TevlContext *ctx, const TevlResultTable *src)
{
    TevlResultTable *t = createLike(ctx, src);
    if (t == NULL)
        return NULL;
    std::vector<const TevlResultColumn *> cols;
    char names[64];
    for (const TevlResultColumn *c = src->firstColumn; c != NULL; c = c->next) {
        TevlColumnDesc d = tevl_column_desc_of(c);
        // Array columns of varchar keep their type, because tevl_table_copy_cell passes arrays on
        // without looking at single elements.
        if (c->type == TEVL_CT_VARCHAR && c->elementCount <= 1) {
            d.type = TEVL_CT_CHAR;
            d.cellSize = longestText(src, c);
        }
        // This call sets the descriptor's name even when nothing had to change, so the column is
        // added under the name in the buffer either way. The old name is known by its length, and
        // the string built here gives the message a terminated text.
        if (tevl_column_identifier(&d, c, names))
            tevl_post(ctx, XU_SEV_WARNING, kColumnRenamed, std::string(c->name, c->nameLength).c_str(),
                      names);
        if (!t->ops->table_add_column(t, &d, 0)) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
        cols.push_back(c);
    }
    // The rows come last because the char widths had to be found from all source rows first, and
    // each row needs the complete set of columns. Attributes of the source are not carried over by
    // this function.
    if (!copyRows(t, src, cols.data(), int64_t(cols.size()))) {
        tevl_table_drop(ctx, t);
        return NULL;
    }
    return t;
}

// The result has neither rows nor columns. Callers that want the source's columns declared as well
// use tevl_table_subset_shape.
TevlResultTable *tevl_table_create_empty(TevlContext *ctx, const TevlResultTable *src)
{
    return createLike(ctx, src);
}

// Unlike tevl_table_create this keeps varchar columns and names as they are, and it copies the
// attributes but no rows. It suits a caller that fills in chosen rows of the same layout.
TevlResultTable *tevl_table_subset_shape(TevlContext *ctx, const TevlResultTable *src)
{
    TevlResultTable *t = createLike(ctx, src);
    for (const TevlResultColumn *c = src->firstColumn; t != NULL && c != NULL; c = c->next) {
        TevlColumnDesc d = tevl_column_desc_of(c);
        if (!t->ops->table_add_column(t, &d, 0)) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
    }
    // Looking up a NULL name yields the start of the attribute chain, and table_attrs_copy takes
    // it from there. The cast is needed because the operation is declared for a table that is not
    // const.
    TevlTableAttr *first = src->ops->table_attr_find(const_cast<TevlResultTable *>(src), NULL, 0);
    if (t != NULL && first != NULL && t->ops->table_attrs_copy(t, first) != XU_OK) {
        tevl_table_drop(ctx, t);
        return NULL;
    }
    return t;
}

TevlResultTable *tevl_table_subset(TevlContext *ctx, const TevlResultTable *src, const int64_t *numbers,
                                   int64_t k)
{
    // All numbers are resolved before the new table exists, so a bad number can return at once
    // with nothing to drop. The order of the numbers becomes the column order, and a number given
    // twice is requested twice.
    std::vector<const TevlResultColumn *> cols;
    for (int64_t i = 0; i < k; ++i) {
        const TevlResultColumn *c = tevl_table_column_at(const_cast<TevlResultTable *>(src), numbers[i]);
        if (c == NULL) {
            tevl_post(ctx, XU_SEV_NOTE, kSubsetFailed, static_cast<long long>(numbers[i]));
            return NULL;
        }
        cols.push_back(c);
    }
    TevlResultTable *t = createLike(ctx, src);
    if (t == NULL)
        return NULL;
    for (const TevlResultColumn *c : cols) {
        TevlColumnDesc d = tevl_column_desc_of(c);
        if (!t->ops->table_add_column(t, &d, 0)) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
    }
    if (!copyRows(t, src, cols.data(), k)) {
        tevl_table_drop(ctx, t);
        return NULL;
    }
    if (src->ops->table_attr_find(const_cast<TevlResultTable *>(src), NULL, 0) != NULL)
        t->ops->table_attrs_copy(t, src->ops->table_attr_find(const_cast<TevlResultTable *>(src), NULL, 0));
    return t;
}

/* One list into the next row: elements in column order, defaults for the
 * columns the list does not reach. */
XUStatus tevl_table_add_list_row(TevlContext *ctx, TevlResultTable *t, const TevlValue *list)
{
    // A list may keep its first slot empty; the elements then start at slot 1. For the slots
    // (NULL, a, b) column 1 gets a and column 2 gets b.
    int64_t at = list->length > 0 && list->payload.slots[0] == NULL ? 1 : 0;
    for (TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next, ++at) {
        const TevlValue *e = at < list->length ? list->payload.slots[at] : NULL;
        uint32_t et = e != NULL ? e->type : uint32_t(TEVL_NIL);
        // The loop header still advances the slot index on this path, so an array column uses up
        // one list element and the later columns stay in step.
        if (c->elementCount > 1)
            continue; /* array cells stay zero */
        switch (c->type) {
        case TEVL_CT_DOUBLE: {
            // A slot that is NULL or past the end of the list gives the missing value, while an
            // element that is present but not numeric gives 0.0. A row list that is too short
            // therefore leaves missing values and not zeros in double columns.
            double d = et == TEVL_DOUBLE                     ? e->payload.d
                       : et == TEVL_INT64                    ? static_cast<double>(e->payload.i64)
                       : e == NULL                           ? ctx->missingDot
                                                             : 0.0;
            c->ops->column_set_value(c, &d, 1);
            break;
        }
        case TEVL_CT_BINARY:
        case TEVL_CT_VARBINARY:
            if (et == TEVL_BLOB)
                c->ops->column_set_bytes(c, e->payload.bytes, uint64_t(e->length > 0 ? e->length : 0));
            else
                c->ops->column_set_bytes(c, "", 1);
            // Without a blob the cell has been given one byte, the NUL of the empty literal,
            // whereas the text columns below get a length of zero.
            break;
        case TEVL_CT_CHAR:
        case TEVL_CT_VARCHAR:
            if (et == TEVL_STRING && e->payload.text != NULL)
                c->ops->column_set_bytes(c, e->payload.text, strlen(e->payload.text));
            else
                c->ops->column_set_bytes(c, "", 0);
            break;
        case TEVL_CT_INT32:
        case TEVL_CT_DATE: {
            // The value's type decides which payload member may be read: 64-bit for int64, time
            // and datetime, 32-bit for dates and int32. A missing double becomes 0, since an
            // integer cell has no missing value here. The result is then narrowed to the cell's
            // four bytes.
            int64_t n = et == TEVL_INT64 || et == TEVL_TIME || et == TEVL_DATETIME ? e->payload.i64
                        : et == TEVL_DOUBLE && !tevl_is_missing(e)                ? tevl_double_to_int(e->payload.d)
                        : et == TEVL_DATES || et == TEVL_INT32                    ? e->payload.i32
                                                                                  : 0;
            int32_t v = static_cast<int32_t>(n);
            c->ops->column_set_value(c, &v, 1);
            break;
        }
        case TEVL_CT_DESCEXT:
            break;
        default: {
            // The same choice as for the 32-bit columns, but the full 64 bits are stored. Int64,
            // time and datetime columns end up here.
            int64_t n = et == TEVL_INT64 || et == TEVL_TIME || et == TEVL_DATETIME ? e->payload.i64
                        : et == TEVL_DOUBLE && !tevl_is_missing(e)                ? tevl_double_to_int(e->payload.d)
                        : et == TEVL_DATES || et == TEVL_INT32                    ? e->payload.i32
                                                                                  : 0;
            c->ops->column_set_value(c, &n, 1);
            break;
        }
        }
    }
    return t->ops->table_add_row(t) != NULL ? XU_OK : XU_NOMEM;
}

/* ------------------------------------------------------------ builtins */

namespace {

// The words a script may use for a column type. The width is read only for TEVL_CT_CHAR, so
// "string" makes cells of 64 bytes; for the other types tevl_builtin_newtable passes a cell size
// of 0.
struct TypeWord {
    const char *word;
    uint32_t type;
    uint32_t width;
};

const TypeWord kTypeWords[] = {
    {"int32", TEVL_CT_INT32, 4},      {"integer", TEVL_CT_INT32, 4},    {"int64", TEVL_CT_INT64, 8},
    {"double", TEVL_CT_DOUBLE, 8},    {"string", TEVL_CT_CHAR, 64},     {"varchar", TEVL_CT_VARCHAR, 16},
    {"varbinary", TEVL_CT_VARBINARY, 16}, {"date", TEVL_CT_DATE, 4},    {"time", TEVL_CT_TIME, 8},
    {"datetime", TEVL_CT_DATETIME, 8},
};

// The lengths must agree before the bytes are compared, because tevl_name_equal sees only the
// first n bytes; "int32x" would otherwise pass for "int32".
bool wordIs(const char *text, const char *word)
{
    size_t n = strlen(word);
    return strlen(text) == n && tevl_name_equal(text, word, n);
}

// The column type is the index, so the order of the words must follow the numbers of the TEVL_CT_
// constants. Types past the end of the array, here 11 and up, give "unknown".
const char *typeWord(uint32_t type)
{
    static const char *const kWords[] = {"integer", "int64",     "double", "string", "varchar",  "unknown",
                                         "unknown", "varbinary", "date",   "time",   "datetime"};
    return type < 11 ? kWords[type] : "unknown";
}

bool isList(const TevlValue *v) { return v != NULL && v->type == TEVL_LIST; }

} // namespace

XUStatus tevl_builtin_newtable(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    if (a->count < 2) {
        tevl_set_int(r, -1);
        return XU_OK;
    }
    int64_t i = 0;
    const char *name = "nodeList", *desc = "Node List";
    // The leading texts are optional, and i counts how many were used. With one text it serves as
    // name and description. With two, i becomes 2, the column and type lists are arguments 2 and
    // 3, and the rows start at argument 4.
    if (tevl_arg_text(a, 0) != NULL) {
        name = desc = tevl_arg_text(a, i++);
        if (tevl_arg_text(a, 1) != NULL)
            desc = tevl_arg_text(a, i++);
    }
    // The count is tested first, so the two list arguments are read only when they exist. Nothing
    // has been created yet, which is why this path can return without a drop.
    if (a->count - i < 2 || !isList(a->args[i]) || !isList(a->args[i + 1]))
        return TEVL_E_NOT_LIST;
    const TevlValue *cols = a->args[i], *types = a->args[i + 1];
    XUCtbFacility *f = facilityOf(ctx);
    TevlTableDesc d;
    memset(&d, 0, sizeof d);
    d.name = name;
    d.nameLength = strlen(name);
    d.description = desc;
    d.descriptionLength = strlen(desc);
    TevlResultTable *t = f != NULL ? f->ctb_table_create(f, &d, 0) : NULL;
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    for (int64_t k = 0; k < cols->length; ++k) {
        const TevlValue *m = cols->payload.slots[k];
        // The type list may be shorter than the column list. Columns without a type word become
        // "integer", and a word not in the table also leaves the int32 set before the search.
        const TevlValue *tw = k < types->length ? types->payload.slots[k] : NULL;
        if (m == NULL || m->type != TEVL_STRING || (tw != NULL && tw->type != TEVL_STRING)) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
            tevl_table_drop(ctx, t);
            return TEVL_E_ARGTYPE;
        }
        const char *word = tw != NULL && tw->payload.text != NULL ? tw->payload.text : "integer";
        TevlColumnDesc cd;
        memset(&cd, 0, sizeof cd);
        cd.type = TEVL_CT_INT32;
        for (const TypeWord &w : kTypeWords)
            if (wordIs(word, w.word)) {
                cd.type = w.type;
                cd.cellSize = w.type == TEVL_CT_CHAR ? w.width : 0;
            }
        const char *label = m->payload.text != NULL ? m->payload.text : "";
        // In a list such as (a="First") the member's name becomes the column name and its text the
        // label. An unnamed member gives its text to both.
        cd.name = m->name != NULL ? m->name : label;
        cd.nameLength = strlen(cd.name);
        cd.label = label;
        cd.labelLength = strlen(label);
        if (!t->ops->table_add_column(t, &cd, 0)) {
            tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
            tevl_table_drop(ctx, t);
            return XU_NOMEM;
        }
    }
    // An argument that is not a list throws away the whole table here, including the rows already
    // added. tevl_builtin_addrow behaves differently and keeps the rows that came before.
    for (int64_t k = i + 2; k < a->count; ++k) {
        if (!isList(a->args[k])) {
            tevl_table_drop(ctx, t);
            return TEVL_E_NOT_LIST;
        }
        tevl_table_add_list_row(ctx, t, a->args[k]);
    }
    XUStatus st = tevl_table_return(ctx, r, t);
    // The note is posted only once the table is in the result cell, so it never announces a table
    // the script did not get.
    if (st == XU_OK)
        tevl_post(ctx, XU_SEV_NOTE, kTableMade, name);
    return st;
}

// Works on its first argument in place: the rows are added to a table opened from it, the new
// image is stored back into that argument, and the result is a copy of it.
XUStatus tevl_builtin_addrow(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count < 2) {
        tevl_set_int(a->result, -1);
        return XU_OK;
    }
    TevlValue *target = a->args[0];
    TevlResultTable *t = tevl_table_open_value(ctx, target);
    if (t == NULL)
        return XU_NOMEM;
    XUStatus st = XU_OK;
    // The loop stops at the first argument that is not a list, but the store below still takes
    // place. For (table, row1, 5, row2) the table keeps row1, row2 is not reached, and the call
    // returns the error.
    for (int64_t k = 1; k < a->count && st == XU_OK; ++k) {
        if (!isList(a->args[k]))
            st = TEVL_E_NOT_LIST;
        else
            tevl_table_add_list_row(ctx, t, a->args[k]);
    }
    XUStatus stored = tevl_table_store_image(ctx, target, t);
    tevl_table_drop(ctx, t);
    if (stored != XU_OK)
        return stored;
    // The copy is taken after the store, so it shows the new rows. On an error the result cell is
    // not touched.
    if (st == XU_OK)
        st = tevl_value_copy(ctx, a->result, target, 0);
    return st;
}

/* The 1-based row whose cell in column n equals the value; -1 when none,
 * 0 when there is no such column. */
int64_t tevl_table_find_row(TevlContext *ctx, TevlResultTable *t, int64_t n, const TevlValue *v)
{
    // The value is sorted into one of three kinds before the search, so the row loop needs to tell
    // only integer, double and text keys apart. This check comes before the column lookup, so a
    // value of an unsuitable type gives -1 even if the column does not exist.
    enum { kInt, kDouble, kText } kind;
    int64_t ikey = 0;
    double dkey = 0;
    const char *tkey = NULL;
    size_t tlen = 0;
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        kind = kInt, ikey = v->payload.i32;
        break;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        kind = kInt, ikey = v->payload.i64;
        break;
    case TEVL_BOOLEAN:
        kind = kInt, ikey = v->payload.b;
        break;
    case TEVL_DOUBLE:
        kind = kDouble, dkey = v->payload.d;
        break;
    case TEVL_STRING:
        if (v->payload.text == NULL)
            return -1;
        kind = kText, tkey = v->payload.text, tlen = strlen(tkey);
        break;
    default:
        return -1;
    }
    TevlResultColumn *c = tevl_table_column_at(t, n);
    if (c == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kNoColumnNumber, static_cast<long long>(n));
        return 0;
    }
    int64_t row = 1;
    // The first matching row wins. A column whose type cannot be compared with the key ends the
    // search at the first row, as later rows would be no different.
    for (TevlResultRow *r = t->firstRow; r != NULL; r = r->next, ++row) {
        const char *cell = r->data + c->rowOffset;
        int32_t i32;
        int64_t i64;
        double d;
        memcpy(&i32, cell, 4);
        memcpy(&i64, cell, c->cellSize >= 8 ? 8 : 4);
        if (c->type == TEVL_CT_DOUBLE)
            memcpy(&d, cell, 8);
        if (kind == kInt) {
            if (c->type == TEVL_CT_INT32 ? i32 == ikey
                : c->type == TEVL_CT_INT64 ? i64 == ikey
                : c->type == TEVL_CT_DOUBLE ? tevl_double_to_int(d) == ikey
                                             : false)
                return row;
            // Integer keys are compared with int32, int64 and double columns only. Date, time and
            // datetime columns give -1 here, although values of those types are accepted as keys.
            if (c->type != TEVL_CT_INT32 && c->type != TEVL_CT_INT64 && c->type != TEVL_CT_DOUBLE)
                return -1;
        } else if (kind == kDouble) {
            // Doubles are compared exactly, without a tolerance, so the sum 0.1 + 0.2 does not
            // find a cell holding 0.3. Integer cells are widened to double for the test.
            if (c->type == TEVL_CT_DOUBLE ? d == dkey
                : c->type == TEVL_CT_INT32 ? double(i32) == dkey
                : c->type == TEVL_CT_INT64 ? double(i64) == dkey
                                            : false)
                return row;
            if (c->type != TEVL_CT_INT32 && c->type != TEVL_CT_INT64 && c->type != TEVL_CT_DOUBLE)
                return -1;
        } else if (c->type == TEVL_CT_CHAR) {
            // The key has to be as long as the column is wide. In a column of width 5 the key "ab"
            // finds nothing, but "ab" followed by three blanks can match.
            if (tlen == c->width && tevl_name_equal(cell, tkey, tlen))
                return row;
        } else if (c->type == TEVL_CT_VARCHAR) {
            TevlVarCell vc;
            memcpy(&vc, cell, sizeof vc);
            // The key may match the stored text either in full or without its trailing blanks. A
            // cell with "ab" and two blanks is found by "ab" and by the full four characters, but
            // not by "ab" with one blank. An empty key skips the byte comparison, so the data
            // pointer is not used for it.
            if ((vc.length == tlen || tevl_rtrim_len(vc.data, vc.length) == tlen) &&
                (tlen == 0 || tevl_name_equal(vc.data, tkey, tlen)))
                return row;
        } else {
            return -1;
        }
    }
    return -1;
}

XUStatus tevl_builtin_loc(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    // The result starts as 0, and each early return below relies on that. A script thus sees 0
    // when the call could not be carried out, -1 when no row matched and otherwise the row number.
    tevl_set_int(r, 0);
    if (a->count != 3) {
        tevl_post(ctx, XU_SEV_WARNING, static_cast<XUStatus>(a->count < 3 ? kTooFewArgs : kTooManyArgs));
        return XU_OK;
    }
    if (a->args[0]->type != TEVL_TABLE)
        return XU_OK;
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, XU_NOMEM);
        return XU_OK;
    }
    const TevlValue *col = a->args[1];
    // A selector that is neither text nor int64 leaves n at 0, which no column has.
    int64_t n = 0;
    if (col->type == TEVL_STRING && col->payload.text != NULL) {
        n = tevl_table_column_pos(ctx, t, col->payload.text, strlen(col->payload.text));
        if (n < 0) {
            tevl_post(ctx, XU_SEV_WARNING, kNoColumnName, col->payload.text);
            tevl_table_drop(ctx, t);
            return XU_OK;
        }
    } else if (col->type == TEVL_INT64) {
        n = col->payload.i64;
    }
    // Numbers that are too high are reported here. Zero and negative ones go on to
    // tevl_table_find_row, whose own column lookup reports them.
    if (n > t->columnCount)
        tevl_post(ctx, XU_SEV_WARNING, kNoColumnNumber, static_cast<long long>(n));
    else
        tevl_set_int(r, tevl_table_find_row(ctx, t, n, a->args[2]));
    tevl_table_drop(ctx, t);
    return XU_OK;
}

XUStatus tevl_builtin_findtable(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_bool(r, 0);
    if (a->count < 1 || a->count > 3 || !isList(a->args[0]))
        return XU_OK;
    const char *name = NULL;
    if (a->count >= 2) {
        name = tevl_arg_text(a, 1);
        if (name == NULL)
            return XU_OK;
        // An empty name is passed on as NULL, exactly as if the argument had been left out. A
        // second argument that is not text has already returned with the result false.
        if (*name == 0)
            name = NULL;
    }
    TevlValue *m = tevl_list_find_member(ctx, a->args[0], TEVL_TABLE, name, name ? strlen(name) : 0);
    return m != NULL ? tevl_value_copy(ctx, r, m, 0) : XU_OK;
}

// Serves two builtins. With types set, each member carries the column's name and its type word.
// Otherwise one argument gives members named by column with the label as text, and a second
// argument of any kind gives unnamed members holding just the names.
static XUStatus describeColumns(TevlContext *ctx, TevlBuiltinArgs *a, bool types)
{
    TevlValue *r = a->result;
    bool namesOnly = !types && a->count == 2;
    if ((types ? a->count != 1 : a->count < 1 || a->count > 2) || a->args[0]->type != TEVL_TABLE) {
        tevl_post(ctx, XU_SEV_ERROR, kNotTable);
        tevl_set_int(r, 0);
        return XU_OK;
    }
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    if (t == NULL)
        return XU_NOMEM;
    // The list gets one slot per column up front, and the loop fills slot k while it walks the
    // column chain.
    XUStatus st = tevl_value_make_list(r, t->columnCount, ctx, TEVL_LIST_DICT);
    int64_t k = 0;
    for (TevlResultColumn *c = t->firstColumn; st == XU_OK && c != NULL; c = c->next, ++k) {
        TevlValue *m = r->payload.slots[k];
        size_t nl = c->nameLength > 255 ? 255 : c->nameLength;
        size_t ll = c->labelLength > 255 ? 255 : c->labelLength;
        // An empty name falls back to the label only when types are asked for, and after that to
        // "unknown", whose length is the 7 in the next line. Name and length must take the same
        // branch, so the two conditions have to be changed together.
        const char *name = nl != 0 ? c->name : types && ll != 0 ? c->label : "unknown";
        size_t nameLen = nl != 0 ? nl : types && ll != 0 ? ll : 7;
        if (!namesOnly) {
            m->name = tevl_text_dup(ctx, name, nameLen);
            if (m->name == NULL)
                st = XU_NOMEM;
        }
        if (st != XU_OK)
            break;
        // A column named "x" with the label "Height" gives x="Height" from tabcolumns, or just "x"
        // with the second argument. Without a label the name stands in for it.
        if (types)
            st = tevl_set_text(ctx, m, typeWord(c->type), strlen(typeWord(c->type)));
        else if (namesOnly || ll == 0)
            st = tevl_set_text(ctx, m, name, nameLen);
        else
            st = tevl_set_text(ctx, m, c->label, ll);
    }
    tevl_table_drop(ctx, t);
    return st;
}

XUStatus tevl_builtin_tabcolumns(TevlContext *ctx, TevlBuiltinArgs *a) { return describeColumns(ctx, a, false); }

XUStatus tevl_builtin_tabtypes(TevlContext *ctx, TevlBuiltinArgs *a) { return describeColumns(ctx, a, true); }

XUStatus tevl_builtin_result_by_type(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 0);
    if (a->count < 2 || a->args[0]->type != TEVL_TABLE)
        return XU_OK;
    // Each mask has the bit of a column type set, bit number equal to type number. "integer" is 3,
    // the bits of int32 and int64; "number" is 7, which adds double.
    struct Sel {
        const char *word;
        uint32_t mask;
    };
    static const Sel kSel[] = {
        {"int32", 1u << 0},   {"int64", 1u << 1},           {"integer", 3u},       {"double", 1u << 2},
        {"number", 7u},       {"char", 1u << 3},            {"varchar", 1u << 4},  {"string", (1u << 3) | (1u << 4)},
        {"binary", 1u << 6},  {"date", 1u << 8},            {"time", 1u << 9},     {"datetime", 1u << 10},
    };
    uint32_t mask = 0;
    const char *last = NULL;
    for (int64_t k = 1; k < a->count; ++k) {
        const char *w = tevl_arg_text(a, k);
        if (w == NULL)
            return XU_OK;
        size_t n = strlen(w);
        // The length limits enclose the words in the table, from "char" to "datetime", and
        // "varbinary" is turned away by name. Such a word ends the call, while an unknown word of
        // 4 to 9 letters only adds nothing to the mask.
        if (n < 4 || n > 9 || wordIs(w, "varbinary")) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_REJECTED, static_cast<long long>(k));
            return XU_OK;
        }
        for (const Sel &s : kSel)
            if (wordIs(w, s.word))
                mask |= s.mask;
        last = w;
    }
    if (mask == 0) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_REJECTED, 2LL);
        return XU_OK;
    }
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    if (t == NULL)
        return XU_NOMEM;
    std::vector<int64_t> numbers;
    int64_t i = 1;
    // Testing the type against 32 comes first because shifting a 32-bit value by 32 or more is
    // undefined. At most 1000 columns are taken; the matches after that are left out.
    for (TevlResultColumn *c = t->firstColumn; c != NULL && numbers.size() < 1000; c = c->next, ++i)
        if (c->type < 32 && (mask & (1u << c->type)) != 0)
            numbers.push_back(i);
    if (numbers.empty()) {
        // Just the last type word is named in the message, even if several were given.
        tevl_post(ctx, XU_SEV_WARNING, kNoTypeMatch, last);
        tevl_table_drop(ctx, t);
        return XU_OK;
    }
    TevlResultTable *sub = tevl_table_subset(ctx, t, numbers.data(), int64_t(numbers.size()));
    tevl_table_drop(ctx, t);
    if (sub == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_REJECTED, 2LL);
        tevl_post(ctx, XU_SEV_WARNING, XU_NOMEM);
        return XU_OK;
    }
    return tevl_table_return(ctx, r, sub);
}

XUStatus tevl_builtin_vc2string(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 0);
    if (a->count != 1 || a->args[0]->type != TEVL_TABLE)
        return XU_OK;
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    if (t == NULL)
        return XU_NOMEM;
    // The conversion itself is done by tevl_table_create, so the result also has its column names
    // turned into identifiers. If the copy cannot be made, the result stays 0 and the call still
    // returns XU_OK.
    TevlResultTable *copy = tevl_table_create(ctx, t);
    tevl_table_drop(ctx, t);
    return copy != NULL ? tevl_table_return(ctx, r, copy) : XU_OK;
}

/* The BY variables of a group record as leading columns of a table being
 * made: named by the variables, typed by their values (varchar as char, as
 * wide as the value, or 64 wide). */
static bool addByColumns(TevlResultTable *t, const TevlByGroups *g, bool wide)
{
    for (int64_t i = 0; i < g->count; ++i) {
        const TevlTableAttr *name = g->names[i], *value = g->values[i];
        TevlColumnDesc d;
        memset(&d, 0, sizeof d);
        d.name = static_cast<const char *>(name->value);
        d.nameLength = name->valueLength;
        d.type = value->type == TEVL_CT_VARCHAR ? TEVL_CT_CHAR : value->type;
        // The wide form is for combining tables, where later groups may have longer texts than the
        // first one, whose record declares the columns. Otherwise the width follows the value: a
        // five-byte text gives 5, and an empty one or one of 1 << 20 bytes or more gives 1.
        if (d.type == TEVL_CT_CHAR || d.type == TEVL_CT_BINARY)
            d.cellSize = wide ? 64
                              : value->valueLength > 0 && value->valueLength < (1u << 20) ? uint32_t(value->valueLength)
                                                                                          : 1;
        // A type above TEVL_CT_DATETIME is refused before the column is added. The caller then has
        // a table with only some of its BY columns and must drop it.
        if (d.type > TEVL_CT_DATETIME || !t->ops->table_add_column(t, &d, 0))
            return false;
    }
    return true;
}

/* A group's BY values into the next row's leading columns; the column
 * after them, or NULL when one is refused. */
static TevlResultColumn *setByValues(TevlResultColumn *to, const TevlByGroups *g)
{
    for (int64_t i = 0; to != NULL && i < g->count; ++i, to = to->next) {
        const TevlTableAttr *value = g->values[i];
        // The attribute's value is copied into eight zeroed bytes, so a 4-byte value is followed
        // by zeros and not by whatever lies behind it. Text and binary columns ignore this buffer
        // and take the value with its own length.
        char bytes[8] = {0};
        memcpy(bytes, value->value, value->valueLength < 8 ? size_t(value->valueLength) : 8);
        XUStatus st = XU_OK;
        switch (to->type) {
        case TEVL_CT_CHAR:
        case TEVL_CT_BINARY:
        case TEVL_CT_VARBINARY:
            st = to->ops->column_set_bytes(to, value->value, value->valueLength);
            break;
        case TEVL_CT_DESCEXT:
            break;
        default:
            st = to->ops->column_set_value(to, bytes, 1);
            break;
        }
        if (st != XU_OK)
            return NULL;
    }
    // This is NULL also when the BY columns are the last ones of the table. Callers therefore test
    // whether the source has columns before they take NULL for a failure.
    return to;
}

/* The BY variables of a group as leading columns, then the source's
 * columns; every row carries the group's values. */
TevlResultTable *tevl_table_create_like(TevlContext *ctx, const TevlResultTable *src, const TevlByGroups *g)
{
    TevlResultTable *t = createLike(ctx, src);
    if (t != NULL && !addByColumns(t, g, false)) {
        tevl_table_drop(ctx, t);
        return NULL;
    }
    for (const TevlResultColumn *c = src->firstColumn; t != NULL && c != NULL; c = c->next) {
        TevlColumnDesc d = tevl_column_desc_of(c);
        // Varchar columns become char columns here too, but unlike in tevl_table_create the names
        // are taken over unchanged.
        if (c->type == TEVL_CT_VARCHAR && c->elementCount <= 1) {
            d.type = TEVL_CT_CHAR;
            d.cellSize = longestText(src, c);
        }
        if (!t->ops->table_add_column(t, &d, 0)) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
    }
    for (const TevlResultRow *r = src->firstRow; t != NULL && r != NULL; r = r->next) {
        // The BY values are set anew for every row, since each table_add_row starts another one.
        // The pointer returned is where the source's own columns begin, so with two BY variables
        // source column 1 goes to target column 3.
        TevlResultColumn *to = setByValues(t->firstColumn, g);
        bool ok = to != NULL || src->firstColumn == NULL;
        for (const TevlResultColumn *from = src->firstColumn; ok && from != NULL && to != NULL;
             from = from->next, to = to->next)
            ok = tevl_table_copy_cell(to, from, r->data) == XU_OK;
        if (!ok || t->ops->table_add_row(t) == NULL) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
    }
    // The attribute marks the table as already carrying its BY variables as columns. 7 is the
    // length of the name and 8 the size of the int64.
    int64_t one = 1;
    if (t != NULL && t->ops->table_attr_set(t, "BYADDED", 7, &one, 8, TEVL_CT_INT64) != XU_OK) {
        tevl_table_drop(ctx, t);
        return NULL;
    }
    return t;
}

XUStatus tevl_builtin_addbygroup(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 0);
    if (a->count != 1 || a->args[0]->type != TEVL_TABLE)
        return XU_OK;
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    TevlByGroups *g = tevl_table_by_vars(ctx, t);
    // A table without a BY record gives no output, and the builtin then returns 0 with XU_OK. The
    // record is needed only while the new table is built, so it is freed right after.
    TevlResultTable *out = g != NULL ? tevl_table_create_like(ctx, t, g) : NULL;
    tevl_table_by_free(g);
    // The source's attributes are copied while it is still open, and therefore before the drop
    // below.
    TevlTableAttr *first = out != NULL ? t->ops->table_attr_find(t, NULL, 0) : NULL;
    if (first != NULL && out->ops->table_attrs_copy(out, first) != XU_OK)
        tevl_table_drop(ctx, out), out = NULL;
    tevl_table_drop(ctx, t);
    if (out == NULL)
        return XU_OK;
    XUStatus st = tevl_table_return(ctx, r, out);
    r->flags |= 0x100; /* the BY variables are columns now */
    return st;
}

// Each table is compared with the first, column by column in order, by type and name. Labels and
// widths are not looked at. A single table passes without any comparison.
static bool sameColumns(TevlResultTable *const *tables, size_t n)
{
    for (size_t i = 1; i < n; ++i) {
        if (tables[i]->columnCount != tables[0]->columnCount)
            return false;
        for (TevlResultColumn *a = tables[0]->firstColumn, *b = tables[i]->firstColumn; a != NULL && b != NULL;
             a = a->next, b = b->next)
            if (a->type != b->type || a->nameLength != b->nameLength || !tevl_name_equal(a->name, b->name, a->nameLength))
                return false;
    }
    return true;
}

XUStatus tevl_builtin_combine_tables(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    // The result is a table on success and a number otherwise: 0 for unsuitable arguments or no
    // table to combine, 2 when the column counts differ, and 3 when names or types differ or the
    // new table could not be built.
    tevl_set_int(r, 0);
    if (a->count < 1 || a->count > 2)
        return XU_OK;
    const char *pattern = NULL;
    if (a->count == 2) {
        pattern = tevl_arg_text(a, 1);
        if (pattern == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
            return XU_OK;
        }
    }
    if (!isList(a->args[0])) {
        tevl_post(ctx, XU_SEV_WARNING, (XUStatus)0x8afff00e);
        return XU_OK;
    }
    std::vector<TevlResultTable *> tables;
    // Taken by reference, so it drops whatever has been opened up to the moment it is called.
    // Every return after the first open has to go through it.
    auto dropAll = [&]() {
        for (TevlResultTable *t : tables)
            tevl_table_drop(ctx, t);
    };
    const TevlValue *list = a->args[0];
    for (int64_t k = 0; k < list->length; ++k) {
        const TevlValue *m = list->payload.slots[k];
        if (m == NULL || m->type != TEVL_TABLE)
            continue;
        // The pattern is applied to named members only, so an unnamed table is taken whatever the
        // pattern says. Members whose name contains "ByGroupInfo" are left out even without a
        // pattern.
        if (m->name != NULL && ((pattern != NULL && !tevl_name_contains(m->name, pattern, strlen(pattern))) ||
                                tevl_name_contains(m->name, "ByGroupInfo", 11)))
            continue;
        TevlResultTable *t = tevl_table_open_value(ctx, m);
        if (t == NULL) {
            dropAll();
            return XU_OK;
        }
        // The table is stored before its columns are counted, so that dropAll covers it too when
        // the counts differ. The first table is compared with itself and passes.
        tables.push_back(t);
        if (t->columnCount != tables[0]->columnCount) {
            dropAll();
            tevl_set_int(r, 2);
            return XU_OK;
        }
    }
    if (tables.empty()) {
        tevl_post(ctx, XU_SEV_WARNING, kNoTables);
        return XU_OK;
    }
    TevlResultTable *first = tables[0];
    TevlResultTable *out = NULL;
    if (sameColumns(tables.data(), tables.size())) {
        TevlTableDesc d;
        memset(&d, 0, sizeof d);
        d.name = d.label = first->name;
        d.nameLength = d.labelLength = first->nameLength;
        d.description = first->description;
        d.descriptionLength = first->descriptionLength;
        XUCtbFacility *f = facilityOf(ctx);
        out = f->ctb_table_create(f, &d, 0);
        /* with BY groups, each table's rows carry its own group's values
         * (a table without a record keeps the one before it) */
        TevlByGroups *groups = tevl_table_by_vars(ctx, first);
        // The BY columns must come before the table's own columns, because setByValues starts at
        // the first column. From here on a NULL in out stands for failure, and the later loops
        // test it so that the clean-up below is still reached.
        if (out != NULL && groups != NULL && !addByColumns(out, groups, true))
            tevl_table_drop(ctx, out), out = NULL;
        for (TevlResultColumn *c = first->firstColumn; out != NULL && c != NULL; c = c->next) {
            TevlColumnDesc cd = tevl_column_desc_of(c);
            if (!out->ops->table_add_column(out, &cd, 0))
                tevl_table_drop(ctx, out), out = NULL;
        }
        // The record in use is either the first table's or one read from a later table. The first
        // one is kept to the end because its count is compared each time; any other is freed when
        // it is replaced.
        TevlByGroups *current = groups;
        for (TevlResultTable *t : tables) {
            if (out == NULL)
                break;
            TevlByGroups *own = groups != NULL && t != first ? tevl_table_by_vars(ctx, t) : NULL;
            // The number of BY columns was fixed by the first record, so a record with another
            // count could not fill them. It is freed below, and the rows keep the values of the
            // record before.
            if (own != NULL && own->count == groups->count) {
                if (current != groups)
                    tevl_table_by_free(current);
                current = own;
            } else {
                tevl_table_by_free(own);
            }
            for (const TevlResultRow *row = t->firstRow; out != NULL && row != NULL; row = row->next) {
                // Without BY groups the rows start at the first column. With them the row first
                // gets the group's values and the table's own cells follow.
                TevlResultColumn *to = current != NULL ? setByValues(out->firstColumn, current) : out->firstColumn;
                bool ok = to != NULL || t->firstColumn == NULL;
                for (const TevlResultColumn *from = t->firstColumn; ok && from != NULL && to != NULL;
                     from = from->next, to = to->next)
                    ok = tevl_table_copy_cell(to, from, row->data) == XU_OK;
                if (!ok || out->ops->table_add_row(out) == NULL)
                    tevl_table_drop(ctx, out), out = NULL;
            }
        }
        if (current != groups)
            tevl_table_by_free(current);
        tevl_table_by_free(groups);
        int64_t one = 1;
        if (out != NULL) {
            // The attributes come from the first table alone; those of the other tables are not
            // merged in.
            out->ops->table_attrs_copy(out, first->ops->table_attr_find(first, NULL, 0));
            out->ops->table_attr_set(out, "BYADDED", 7, &one, 8, TEVL_CT_INT64);
        }
    }
    // The inputs stay open until here because the rows, attributes and descriptors above were read
    // from them.
    dropAll();
    if (out == NULL) {
        tevl_set_int(r, 3);
        return XU_OK;
    }
    return tevl_table_return(ctx, r, out);
}

XUStatus tevl_builtin_add_table_attr(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    if (a->count < 1) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    if (a->args[0]->type != TEVL_TABLE) {
        tevl_set_int(r, 1);
        return XU_OK;
    }
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    if (t == NULL) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    bool bad = false;
    for (int64_t k = 1; k < a->count && !bad; ++k) {
        const TevlValue *d = a->args[k];
        if (!isList(d)) {
            // A wrong argument stops the loop but does not undo anything: attributes from the
            // lists before it are still written back to the table argument, and the result is 1.
            bad = true;
            break;
        }
        for (int64_t i = 0; i < d->length; ++i) {
            const TevlValue *m = d->payload.slots[i];
            // An empty or unnamed member ends its list, so members after it are not looked at. The
            // next list argument is still processed.
            if (m == NULL || m->name == NULL)
                break;
            int64_t n = m->type == TEVL_BOOLEAN ? m->payload.b : m->payload.i64;
            // Booleans are widened and stored as int64, so a true value reads back as the number
            // 1. Members of a type not handled in this chain are passed over without a message.
            if (m->type == TEVL_INT64 || m->type == TEVL_BOOLEAN)
                t->ops->table_attr_set(t, m->name, strlen(m->name), &n, 8, TEVL_CT_INT64);
            else if (m->type == TEVL_DOUBLE)
                t->ops->table_attr_set(t, m->name, strlen(m->name), &m->payload.d, 8, TEVL_CT_DOUBLE);
            else if (m->type == TEVL_STRING && m->payload.text != NULL)
                t->ops->table_attr_set(t, m->name, strlen(m->name), m->payload.text,
                                       strlen(m->payload.text), TEVL_CT_VARCHAR);
        }
    }
    // The attributes were set on the opened table only; storing the image is what makes them
    // visible in the script's variable.
    XUStatus st = tevl_table_store_image(ctx, a->args[0], t);
    tevl_table_drop(ctx, t);
    if (bad)
        tevl_set_int(r, 1);
    return st;
}

// The caller provides room for count numbers, and the return value says how many were filled, or
// -1 if a selector is neither text nor int64. For columns a, b, c the selectors "c", 9 and 0 give
// 3 and 1: the 9 is dropped and the 0 becomes 1. An unknown name is dropped with a note. Selectors
// after the first 1000 are ignored.
int64_t tevl_table_selector_numbers(TevlContext *ctx, TevlResultTable *t, TevlValue *const *selectors,
                                    int64_t count, int64_t *numbers)
{
    int64_t k = 0;
    for (int64_t i = 0; i < count && i < 1000; ++i) {
        const TevlValue *s = selectors[i];
        if (s != NULL && s->type == TEVL_STRING && s->payload.text != NULL) {
            const int64_t n = tevl_table_column_pos(ctx, t, s->payload.text, strlen(s->payload.text));
            if (n < 0)
                tevl_post(ctx, XU_SEV_NOTE, (XUStatus)0x8afff156, s->payload.text);
            else
                numbers[k++] = n;
        } else if (s != NULL && s->type == TEVL_INT64) {
            if (s->payload.i64 <= t->columnCount)
                numbers[k++] = s->payload.i64 < 1 ? 1 : s->payload.i64;
        } else {
            return -1;
        }
    }
    return k;
}

/* Columns of a table by name or number, in the order asked, into a new
 * table in the result cell. */
XUStatus tevl_table_columns_select_table(TevlContext *ctx, TevlValue *r, TevlResultTable *t,
                                         TevlValue *const *selectors, int64_t count)
{
    // Testing the count first also keeps a zero or negative one out of the size computed below.
    if (count <= 0)
        return (XUStatus)0x8afff15a;
    auto *numbers = static_cast<int64_t *>(tevl_alloc(ctx->generalPool, sizeof(int64_t) * size_t(count)));
    if (numbers == NULL)
        return XU_NOMEM;
    const int64_t k = tevl_table_selector_numbers(ctx, t, selectors, count, numbers);
    // A selector of the wrong type gives the script the number 0 with XU_OK. When all selectors
    // were valid in type but none named a column, the call fails with a status instead.
    if (k < 0) {
        tevl_free(numbers);
        tevl_set_int(r, 0);
        return XU_OK;
    }
    if (k == 0) {
        tevl_free(numbers);
        return (XUStatus)0x8afff15a;
    }
    // The subset works on the numbers while it runs, so the array is freed only after it returns.
    TevlResultTable *sub = tevl_table_subset(ctx, t, numbers, k);
    tevl_free(numbers);
    if (sub == NULL) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    return tevl_table_return(ctx, r, sub);
}

XUStatus tevl_table_columns_select(TevlContext *ctx, TevlValue *r, const TevlValue *table,
                                   TevlValue *const *selectors, int64_t count)
{
    // The table comes from the object attached to the value and is not opened from the image, so
    // it stays with that object and must not be dropped here.
    TevlTableCompanion *c = tevl_table_object_get(ctx, const_cast<TevlValue *>(table));
    if (c == NULL)
        return XU_NOMEM;
    return tevl_table_columns_select_table(ctx, r, c->table, selectors, count);
}

XUStatus tevl_builtin_result_by_col(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count < 2 || a->args[0]->type != TEVL_TABLE) {
        tevl_set_int(a->result, 0);
        return XU_OK;
    }
    // The table is argument 0, so the selectors start one further on and there is one fewer of
    // them.
    return tevl_table_columns_select(ctx, a->result, a->args[0], a->args + 1, a->count - 1);
}

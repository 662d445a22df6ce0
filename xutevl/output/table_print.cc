/*
 * table_print.cc - a result table as text lines: blocks of four columns,
 * a header line of labels (or names), one line per row and an empty line
 * after each block. Cells are 18 characters wide and two blanks apart;
 * longer texts are written whole.
 */
#include <string.h>

#include <string>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

// Turns a result table into text lines, either its cells or a description of its columns. For
// printing, the column list is cut into blocks, and the full row list is walked again for each
// block. Each cell becomes a string, is aligned by pad and joins the current line, which emit
// sends out through the caller's buffer. Numbers are formatted in a second buffer, so that
// formatting does not disturb the line buffer. Both entry points open the table from the value and
// must drop it on each way out after that.
constexpr int kCell = 18;
constexpr uint64_t kTextLimit = 16383;
constexpr int64_t kBlock = 4;

void pad(std::string &line, const std::string &text, bool left)
{
    // The test comes before the subtraction because the sizes are unsigned and a longer text would
    // wrap round to a huge fill. "abc" gets 15 blanks plus the gap, 20 bytes in all; a text of 18
    // bytes or more gets the gap alone. Sizes count bytes, not characters.
    size_t fill = text.size() < size_t(kCell) ? kCell - text.size() : 0;
    if (!left)
        line.append(fill, ' ');
    line += text;
    if (left)
        line.append(fill, ' ');
    line += "  ";
}

/* A number or a date as the print statement shows it: in the column's
 * format when it has one that binds, else in the default of its type. */
std::string scalarText(TevlContext *ctx, TevlStrbuf *work, const TevlResultColumn *c, uint32_t type, int64_t i,
                       double d)
{
    TevlValue v;
    // Zeroed first, because only the type, the flag and one payload member are set below.
    memset(&v, 0, sizeof v);
    v.type = type;
    v.staticFlag = 1;
    if (type == TEVL_DOUBLE)
        v.payload.d = d;
    else if (type == TEVL_DATES)
        v.payload.i32 = static_cast<int32_t>(i);
    else
        v.payload.i64 = i;
    TevlValue *format = c->formatLength != 0 && c->formatName != NULL
                            ? tevl_format_bind(ctx, c->formatName, c->formatLength)
                            : NULL;
    // The work buffer is shared by all cells, so the previous number must go first. The result is
    // returned as a copy and survives the next call.
    tevl_strbuf_clear(ctx, work);
    tevl_value_format(ctx, &v, format, work, 0);
    return std::string(work->text != NULL ? work->text : "", work->length);
}

uint32_t valueType(uint32_t columnType)
{
    switch (columnType) {
    case TEVL_CT_DOUBLE:
        return TEVL_DOUBLE;
    case TEVL_CT_DATE:
        return TEVL_DATES;
    case TEVL_CT_TIME:
        return TEVL_TIME;
    case TEVL_CT_DATETIME:
        return TEVL_DATETIME;
    // Both integer widths end here; elementText has already widened a 32-bit value to 64 bits.
    default:
        return TEVL_INT64;
    }
}

// Picks the types whose cells elementText can read as fixed 4-byte or 8-byte elements. cellText
// handles the others itself.
bool numeric(uint32_t t)
{
    return t == TEVL_CT_INT32 || t == TEVL_CT_INT64 || t == TEVL_CT_DOUBLE || t == TEVL_CT_DATE ||
           t == TEVL_CT_TIME || t == TEVL_CT_DATETIME;
}

/* Element k of a numeric cell. */
std::string elementText(TevlContext *ctx, TevlStrbuf *work, const TevlResultColumn *c, const char *cell,
                        uint32_t k)
{
    // These two types take 4 bytes per element and the rest take 8, so element 2 starts at offset
    // 8 here and at offset 16 below. memcpy avoids relying on the cell's alignment.
    if (c->type == TEVL_CT_INT32 || c->type == TEVL_CT_DATE) {
        int32_t n;
        memcpy(&n, cell + 4 * k, 4);
        return scalarText(ctx, work, c, valueType(c->type), n, 0);
    }
    int64_t n;
    double d;
    // The same eight bytes are read both as an integer and as a double; scalarText uses the one
    // that fits the type.
    memcpy(&n, cell + 8 * k, 8);
    memcpy(&d, cell + 8 * k, 8);
    return scalarText(ctx, work, c, valueType(c->type), n, d);
}

void cellText(TevlContext *ctx, TevlStrbuf *work, const TevlResultColumn *c, const char *data,
              std::string &line)
{
    const char *cell = data + c->rowOffset;
    if (numeric(c->type)) {
        // A count of 0 is treated like 1, as a plain single value.
        if (c->elementCount <= 1) {
            pad(line, elementText(ctx, work, c, cell, 0), false);
            return;
        }
        // An array is joined into one text such as {1,2,3} and aligned as a single cell, so it may
        // run past the cell width and push the following cells to the right.
        std::string text = "{";
        for (uint32_t k = 0; k < c->elementCount; ++k)
            text += (k ? "," : "") + elementText(ctx, work, c, cell, k);
        pad(line, text + "}", false);
        return;
    }
    switch (c->type) {
    case TEVL_CT_CHAR:
    case TEVL_CT_BINARY: {
        // Fixed-width cells are taken at full width, trailing blanks included, up to the limit: a
        // width of 20000 gives 16383 bytes. Character data is aligned left and binary data right.
        uint64_t n = c->width < kTextLimit ? c->width : kTextLimit;
        pad(line, std::string(cell, n), c->type == TEVL_CT_CHAR);
        return;
    }
    case TEVL_CT_VARCHAR:
    case TEVL_CT_VARBINARY: {
        TevlVarCell v;
        // The row holds a descriptor with a pointer and a length, not the text itself. A NULL
        // pointer gives an empty text, which pad still fills to a whole cell so that later columns
        // stay in line.
        memcpy(&v, cell, sizeof v);
        uint64_t n = v.length < kTextLimit ? v.length : kTextLimit;
        pad(line, std::string(v.data != NULL ? v.data : "", v.data != NULL ? n : 0),
            c->type == TEVL_CT_VARCHAR);
        return;
    }
    default:
        line += "Unknown column type   ";
    }
}

// Replaces whatever out holds, so pending text must be sent before the first call. An empty line
// skips the append but is still sent, which makes the blank line after a block.
XUStatus emit(TevlContext *ctx, TevlStrbuf *out, const std::string &line)
{
    tevl_strbuf_clear(ctx, out);
    if (!line.empty())
        tevl_strbuf_append_bytes(ctx, out, line.data(), line.size());
    return tevl_output_strbuf(ctx, out);
}

} // namespace

XUStatus tevl_table_print(TevlContext *ctx, const TevlValue *v, TevlStrbuf *out, uint32_t)
{
    TevlResultTable *t = tevl_table_open_value(ctx, v);
    // A value that cannot be opened is reported as a message, and the caller still gets XU_OK.
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_OK;
    }
    // A table without rows prints nothing, not even its header, and text waiting in out stays
    // there.
    if (t->rowCount == 0) {
        tevl_table_drop(ctx, t);
        return XU_OK;
    }
    TevlStrbuf *work = tevl_strbuf_create(ctx, 1024);
    if (work == NULL) {
        tevl_table_drop(ctx, t);
        return ctx->lastStatus;
    }
    /* What the statement wrote before the table goes out on its own line. */
    if (out->length > 0)
        tevl_output_strbuf(ctx, out);
    // The loop has no step of its own; first moves on at the bottom of the body. Six columns give
    // one block of four and one of two, each with its own header and all the rows.
    for (TevlResultColumn *first = t->firstColumn; first != NULL;) {
        std::string line;
        TevlResultColumn *c = first;
        for (int64_t i = 0; i < kBlock && c != NULL; ++i, c = c->next) {
            std::string head = c->labelLength != 0 ? std::string(c->label, c->labelLength)
                                                   : std::string(c->name, c->nameLength);
            // Uses the same alignment as cellText, so a heading sits over its values: character
            // columns to the left, the others to the right.
            pad(line, head, c->type == TEVL_CT_CHAR || c->type == TEVL_CT_VARCHAR);
        }
        emit(ctx, out, line);
        for (TevlResultRow *r = t->firstRow; r != NULL; r = r->next) {
            line.clear();
            // Each row starts again at the block's first column.
            c = first;
            for (int64_t i = 0; i < kBlock && c != NULL; ++i, c = c->next)
                cellText(ctx, work, c, r->data, line);
            emit(ctx, out, line);
        }
        emit(ctx, out, std::string());
        // Both the header loop and the row loop leave c at the first column after the block, or
        // NULL after the last one, which ends the printing.
        first = c;
    }
    tevl_strbuf_free(ctx, work);
    tevl_table_drop(ctx, t);
    return XU_OK;
}

namespace {

/* A text left-aligned in 16 characters; a longer one is kept whole. */
std::string padded(const char *text, uint64_t n)
{
    std::string s(text != NULL ? text : "", text != NULL ? n : 0);
    if (s.size() < 16)
        s.append(16 - s.size(), ' ');
    return s;
}

const char *columnWord(uint32_t type)
{
    // Indexed directly by the column type number, so the order of the words must match the
    // numbering of the types.
    static const char *const kWords[] = {"int32",  "int64",     "double", "char", "varchar", "descext",
                                         "binary", "varbinary", "date",   "time", "datetime"};
    return type < 11 ? kWords[type] : "Unknown column type ";
}

} // namespace

// Writes one summary line, a heading and then one line per column. An element of an array is shown
// by its index, anything else by the member name or, without one, by the table's own name.
XUStatus tevl_table_describe(TevlContext *ctx, const TevlValue *v, const char *prefix, const char *member,
                             int64_t index)
{
    TevlResultTable *t = tevl_table_open_value(ctx, v);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_OK;
    }
    int64_t rows = 0, cols = 0;
    // The counts in the summary come from walking the lists, not from a stored total.
    for (const TevlResultRow *r = t->firstRow; r != NULL; r = r->next)
        ++rows;
    for (const TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next)
        ++cols;
    const std::string name(t->name != NULL ? t->name : "", t->name != NULL ? (t->nameLength < 63 ? t->nameLength : 63) : 0);
    char line[4096];
    if (member == NULL && index >= 0) {
        // The index counts from 0 but is shown from 1, so index 0 appears as [1].
        tevl_format_message_buf(ctx, line, sizeof line, "%Us[%lld] Table[%Us]  ( [%lld] Rows [%lld] columns", prefix,
                                static_cast<long long>(index + 1), name.c_str(), static_cast<long long>(rows),
                                static_cast<long long>(cols));
    } else {
        const char *shown = member != NULL ? member : name.c_str();
        // The table's own name is added only when it is not empty and differs from the member
        // name. A different length already counts as different, before tevl_name_equal is asked.
        const bool differs = member != NULL && !name.empty() &&
                             !(strlen(member) == name.size() && tevl_name_equal(member, name.data(), name.size()));
        if (differs)
            tevl_format_message_buf(ctx, line, sizeof line, "%Us[%Us] Table[%Us] ( [%lld] Rows [%lld] columns",
                                    prefix, shown, name.c_str(), static_cast<long long>(rows),
                                    static_cast<long long>(cols));
        else
            tevl_format_message_buf(ctx, line, sizeof line, "%Us[%Us] Table ( [%lld] Rows [%lld] columns", prefix,
                                    shown, static_cast<long long>(rows), static_cast<long long>(cols));
    }
    tevl_output_line(ctx, line, 0);
    tevl_output_line(ctx, "Column Names:", 0);
    int64_t d = 1;
    for (const TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next, ++d) {
        std::string label(c->label != NULL ? c->label : "", c->label != NULL ? c->labelLength : 0);
        // An array's element count is joined to the label before padding, so a column of three
        // elements without a label shows [3] there.
        if (c->elementCount > 1)
            label += "[" + std::to_string(c->elementCount) + "]";
        std::string text = std::string(prefix) + "[" + std::to_string(d) + "] " + padded(c->name, c->nameLength) +
                           " [" + padded(label.data(), label.size()) + "] (" +
                           (c->elementCount > 1 ? "array of " : "") + columnWord(c->type) + ")";
        if (c->formatLength != 0 && c->formatName != NULL)
            text += " [" + std::string(c->formatName, c->formatLength) + "] ";
        tevl_output_line(ctx, text.c_str(), 0);
    }
    tevl_table_drop(ctx, t);
    return XU_OK;
}

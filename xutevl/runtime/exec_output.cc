/*
 * exec_output.cc - exec handlers of the output statements: print, printlst,
 * put, describe, format (of variables), output, file, fileloc and dirloc.
 */
#include <string.h>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

/* The formatter flag the current destination asks for. */
uint32_t typeFlag(TevlContext *ctx)
{
    // Gives 1 or 0, and 0 also when no destination is current, so a caller can add other flag bits
    // to it without a clash.
    return ctx->currentDest != NULL && (ctx->currentDest->flags & TEVL_DEST_TYPES) ? 1u : 0u;
}

/* Format each item into one buffer; sep: a blank between items unless the
 * last value asked for none. */
XUStatus formatItems(TevlContext *ctx, TevlCodeEntry *entry, TevlStrbuf *buf, uint32_t flags,
                     bool sep)
{
    // A missing payload counts as an empty list: the loop does not run, the buffer stays empty and
    // the status is XU_OK.
    auto *list = static_cast<TevlItemList *>(entry->payload);
    for (TevlItem *it = list != NULL ? list->first : NULL; it != NULL; it = it->next) {
        // An item without an expression adds no text but still takes part in the spacing below, so
        // a, nothing, b comes out with two blanks between a and b.
        if (it->item != NULL) {
            TevlValue *v = tevl_evaluate(ctx, it->item, NULL, NULL);
            // Text already formatted stays in the buffer here; callers must look at the status
            // before they use it.
            if (v == NULL)
                return ctx->lastStatus;
            tevl_value_format(ctx, v, NULL, buf, flags);
            tevl_value_release(ctx, v, 0);
        }
        // The test comes after the value is formatted, because formatting may have set
        // noSeparator. Three items get at most two blanks, and none follows the last.
        if (sep && it->next != NULL && !buf->noSeparator)
            tevl_strbuf_append(ctx, buf, " ", flags);
    }
    return XU_OK;
}

XUStatus printLike(TevlCodeEntry *entry, TevlContext *ctx, bool sep)
{
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    /* A table writes its own lines; the statement's own line follows them,
     * however the table was given. */
    XUStatus st = formatItems(ctx, entry, buf, typeFlag(ctx), sep);
    // The line is written only when every item could be evaluated, so a failure at the third item
    // does not print the first two as half a line. The buffer is freed either way.
    if (st == XU_OK)
        tevl_output_line(ctx, buf->text, 0);
    tevl_strbuf_free(ctx, buf);
    return st;
}

/* A program inside the server may not name files or directories. */
bool refusedInServer(TevlContext *ctx, const char *statement)
{
    if (!(ctx->runMode & TEVL_RUN_SERVER))
        return false;
    // The post names the statement; callers then return TEVL_E_RUNMODE themselves, before they
    // evaluate the path expression.
    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RUNMODE, statement);
    return true;
}

} // namespace

XUStatus tevl_stmt_print_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    return printLike(entry, ctx, true);
}

XUStatus tevl_stmt_put_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    // Items that format as a and b come out as ab here, where print gives a b.
    return printLike(entry, ctx, false);
}

XUStatus tevl_stmt_plst_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    // The formatter gets 16 or 17, depending on the type flag, and no blanks are put between
    // items. The finished text goes out through tevl_output_message, not as an output line.
    XUStatus st = formatItems(ctx, entry, buf, typeFlag(ctx) + 16, false);
    if (st == XU_OK)
        tevl_output_message(ctx, buf->text, 0);
    tevl_strbuf_free(ctx, buf);
    return st;
}

XUStatus tevl_stmt_describe_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    auto *list = static_cast<TevlItemList *>(entry->payload);
    XUStatus st = XU_OK;
    for (TevlItem *it = list != NULL ? list->first : NULL; it != NULL && st == XU_OK; it = it->next) {
        TevlValue *v = tevl_evaluate(ctx, it->item, NULL, NULL);
        if (v == NULL) {
            // Leaving by break rather than return lets the buffer be freed below.
            st = ctx->lastStatus;
            break;
        }
        tevl_value_describe(ctx, v, buf, NULL, 0, -1);
        tevl_value_release(ctx, v, 0);
    }
    tevl_strbuf_free(ctx, buf);
    return st;
}

/* format var... fmt. ...: attach formats to variables; variables named
 * without a following format lose theirs. format t col... fmt. gives the
 * named columns of table t the format. */
XUStatus tevl_stmt_format_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    // One walk over the list: an item with a target names something, an item without one is a
    // format that applies to the names gathered before it. In format a b f. c the cells a and b
    // are pending when f. arrives and take it; c is still pending at the end and loses its format.
    auto *list = static_cast<TevlItemList *>(entry->payload);
    /* The pending variables live in a growable array of the general pool. */
    TevlValue **pending = NULL;
    size_t count = 0, room = 0;
    XUStatus st = XU_OK;
    TevlValue *table = NULL;
    // These point at the text of the name tokens and are not copies; entries from columnCount on
    // are unset.
    char *columns[256];
    int64_t columnCount = 0;
    for (TevlItem *it = list != NULL ? list->first : NULL; it != NULL; it = it->next) {
        // While a table is open its following names are columns, not variables, so this test must
        // come before tevl_assign sees them. The next format closes the table, and names after it
        // are variables again.
        if (it->target != NULL && table != NULL) {
            const TevlToken *name = it->target->name;
            if (name != NULL && name->kind == TK_NAME && columnCount < 256)
                columns[columnCount++] = name->text;
            continue;
        }
        if (it->target != NULL) {
            TevlValue *cell = tevl_assign(ctx, it->target);
            if (cell == NULL)
                continue;
            if (cell->type == TEVL_TABLE) {
                // A table never joins the pending cells, so naming one without a following format
                // leaves its formats as they are.
                if (tevl_table_object_get(ctx, cell) != NULL)
                    table = cell;
                continue;
            }
            if (count == room) {
                // Room grows 16, 32, 64 and so on. The result goes to p first, so that pending
                // still holds the old block if growing fails.
                size_t grown = room != 0 ? room * 2 : 16;
                void *p = pending != NULL ? xuMemRealloc(pending, grown * sizeof *pending, 0)
                                          : tevl_alloc(ctx->generalPool, grown * sizeof *pending);
                if (p == NULL) {
                    st = XU_NOMEM;
                    break;
                }
                pending = static_cast<TevlValue **>(p);
                room = grown;
            }
            pending[count++] = cell;
            continue;
        }
        TevlValue *format = tevl_literal_value(ctx, it->formatToken, NULL);
        if (format == NULL || !tevl_is_bound_format(format)) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_FORMAT_UNKNOWN, it->formatToken->text);
            // Emptying the list keeps the loop at the end from stripping the formats of variables
            // named before the unknown one.
            count = 0;
            break;
        }
        if (table != NULL) {
            TevlTableCompanion *c = tevl_table_object_get(ctx, table);
            st = c != NULL ? tevl_table_set_labels(ctx, c, format, columns, columnCount) : XU_NOMEM;
            // The table is materialized only once the labels are set; a failure of either step
            // ends the statement with its status.
            if (st == XU_OK)
                st = tevl_table_materialize(ctx, table);
            table = NULL;
            columnCount = 0;
            if (st != XU_OK)
                break;
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            TevlValue *cell = pending[i];
            // Cells of other types are passed over without a message.
            switch (cell->type) {
            case TEVL_INT32:
            case TEVL_INT64:
            case TEVL_DOUBLE:
            case TEVL_STRING:
            case TEVL_BOOLEAN:
            case TEVL_DATES:
            case TEVL_TIME:
            case TEVL_DATETIME:
                cell->format = format;
                ++static_cast<TevlObjectHead *>(format->tableObject)->useCount;
                break;
            default:
                break;
            }
        }
        // These cells have been dealt with; left in the list, they would lose the format again at
        // the end.
        count = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        TevlValue *cell = pending[i];
        if (cell->format != NULL) {
            // Gives back the use counted when the format was attached, which needs the pointer
            // before it is cleared.
            --static_cast<TevlObjectHead *>(cell->format->tableObject)->useCount;
            cell->format = NULL;
        }
    }
    tevl_free(pending);
    return st;
}

XUStatus tevl_stmt_output_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    auto *target = static_cast<TevlOutputTarget *>(entry->payload);
    if (target != NULL && target->name != NULL)
        return tevl_output_select(ctx, target->name, 0);
    return tevl_output_list(ctx, NULL);
}

XUStatus tevl_stmt_file_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    if (entry->text == NULL)
        return tevl_output_list(ctx, NULL);
    if (entry->flags & TEVL_EF_FILE_CLOSE) {
        // The name is deleted first and the default destination selected after it; only the status
        // of the selection is returned.
        tevl_output_delete(ctx, entry->text);
        return tevl_output_select(ctx, TEVL_DEFAULT_DEST, 0);
    }
    if (entry->expr == NULL)
        return tevl_output_select(ctx, entry->text, 0);
    // The check stands after the forms that give no path, so a program in the server can still
    // list, close and select by name.
    if (refusedInServer(ctx, "file"))
        return TEVL_E_RUNMODE;
    TevlValue *v = tevl_evaluate(ctx, entry->expr, NULL, NULL);
    if (v == NULL)
        return ctx->lastStatus;
    XUStatus st = XU_OK;
    // A text with content is opened and then selected, the latter only if the open succeeded. A
    // null or empty text closes the name, just as the close flag does.
    if (v->type == TEVL_STRING && v->payload.text != NULL && *v->payload.text != 0) {
        st = tevl_output_open_file(ctx, entry->text, NULL, v->payload.text);
        if (st == XU_OK)
            st = tevl_output_select(ctx, entry->text, 0);
    } else if (v->type == TEVL_STRING) {
        tevl_output_delete(ctx, entry->text);
        st = tevl_output_select(ctx, TEVL_DEFAULT_DEST, 0);
    } else {
        // A value that is not a string yields a note and a marked run, but the status returned
        // remains XU_OK.
        tevl_post(ctx, XU_SEV_NOTE, TEVL_E_ARGTYPE);
        tevl_error_mark_run(ctx, NULL, -1);
    }
    // The path passed to the open is the value's own text, so the release has to wait until here.
    tevl_value_release(ctx, v, 0);
    return st;
}

static XUStatus defineWithText(TevlCodeEntry *entry, TevlContext *ctx, bool location)
{
    if (entry->text == NULL || entry->expr == NULL)
        return XU_OK;
    // Refusing before the evaluation means the expression has no effects in a server run.
    if (refusedInServer(ctx, location ? "dirloc" : "fileloc"))
        return TEVL_E_RUNMODE;
    TevlValue *v = tevl_evaluate(ctx, entry->expr, NULL, NULL);
    if (v == NULL)
        return ctx->lastStatus;
    XUStatus st = XU_OK;
    // Unlike in the file statement, an empty text has no meaning of its own here and is passed on
    // as the definition.
    if (v->type == TEVL_STRING && v->payload.text != NULL) {
        st = location ? tevl_location_define(ctx, entry->text, v->payload.text)
                      : tevl_output_define(ctx, entry->text, v->payload.text, 0);
    } else {
        tevl_post(ctx, XU_SEV_NOTE, TEVL_E_ARGTYPE);
        tevl_error_mark_run(ctx, NULL, -1);
    }
    tevl_value_release(ctx, v, 0);
    return st;
}

XUStatus tevl_stmt_fileloc_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    return defineWithText(entry, ctx, false);
}

XUStatus tevl_stmt_dirloc_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    return defineWithText(entry, ctx, true);
}

XUStatus tevl_value_print(TevlContext *ctx, TevlValue *v)
{
    // A current frame is required, though its name buffer may be absent.
    if (ctx->frame->nameBuffer != NULL && ctx->frame->nameBuffer->length > 0)
        tevl_strbuf_clear(ctx, ctx->frame->nameBuffer);
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    // The value stays the caller's: it is formatted here but not released.
    tevl_value_format(ctx, v, NULL, buf, typeFlag(ctx));
    tevl_output_line(ctx, buf->text, 0);
    tevl_strbuf_free(ctx, buf);
    return XU_OK;
}

/*
 * print.cc - value cells as text: the formatted text of print, put and
 * printlst, the bare text of the string cast, describe lines, type words
 * and the debugging dumps of single cells.
 */
#include <stdio.h>
#include <string.h>

#include "builtins/result_tables.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

/* The default format of a type (the format attached to its holder). */
TevlValue *defaultFormat(TevlContext *ctx, uint32_t type)
{
    // A type beyond the holder array, or one without a holder, gives NULL, which both callers take
    // as having no default format.
    if (type >= TEVL_HOLDERS || ctx->holders[type] == NULL)
        return NULL;
    return ctx->holders[type]->format;
}

// Joins name prefix and text so that the flags apply to one append. The result is cut at 2047
// characters: a prefix of at most 1023 and a number of at most 63 fit, but string values of any
// length must not come through here.
void piece(TevlContext *ctx, TevlStrbuf *buf, const char *prefix, const char *text,
           uint32_t flags)
{
    char local[2048];
    snprintf(local, sizeof local, "%s%s", prefix, text);
    tevl_strbuf_append(ctx, buf, local, flags);
}

} // namespace

// Tries a formatted text first and falls back to a plain text by type when there is no format or
// the formatter fails. Tables skip the format step, and lists call back into this function for
// each element. Most append results are dropped, so XU_OK does not prove that every piece was
// stored.
XUStatus tevl_value_format(TevlContext *ctx, TevlValue *v, TevlValue *format, TevlStrbuf *buf,
                           uint32_t flags)
{
    if (v == NULL)
        return XU_OK;
    uint32_t pf = flags; /* flags of each piece of the value text */
    if (flags & TEVL_VF_TYPE) {
        tevl_strbuf_append(ctx, buf, "(", 0);
        tevl_strbuf_append(ctx, buf, tevl_type_name(ctx, v), 0);
        tevl_strbuf_append(ctx, buf, ") ", 0);
        // The type word and the flush flag exclude each other in pf. The caller's flags stay
        // unchanged, because list elements and tables are given those and work out their own.
        pf &= ~TEVL_SB_FLUSH;
    } else {
        pf |= TEVL_SB_FLUSH;
    }
    // The string and date cases below set this to 1, so each value starts again from 0 whatever
    // was printed before it.
    buf->noSeparator = 0;
    char prefix[1024] = "";
    if (v->name != NULL && v->type != TEVL_NIL && v->type != TEVL_TABLE)
        snprintf(prefix, sizeof prefix, "%s=", v->name);
    if (v->type != TEVL_TABLE) {
        // Order of choice: the caller's format if it is a bound one, then the format on the value,
        // then the default of the type. A format argument that is not bound is passed over without
        // an error, and TEVL_VF_DEFAULT_FORMAT skips straight to the default.
        TevlValue *fmt = NULL;
        int trim = 0;
        if (!(flags & TEVL_VF_DEFAULT_FORMAT)) {
            if (format != NULL && tevl_is_bound_format(format))
                fmt = format;
            else
                fmt = v->format;
        }
        if (fmt == NULL && v->type >= 1 && v->type <= 16) {
            fmt = defaultFormat(ctx, v->type);
            // Only texts made with the type's default format are trimmed; a format chosen by the
            // caller or attached to the value keeps trim at 0.
            trim = 1;
        }
        // Success ends the work here. A failure is not reported but leads on to the plain text
        // below.
        if (fmt != NULL && tevl_strbuf_append_formatted(ctx, v, fmt, buf, trim,
                                                         v->name != NULL ? v->name : NULL,
                                                         pf) == XU_OK)
            return XU_OK;
    }
    char number[64];
    switch (v->type) {
    case TEVL_INT32:
        snprintf(number, sizeof number, "%d", v->payload.i32);
        piece(ctx, buf, prefix, number, pf);
        break;
    case TEVL_INT64:
        snprintf(number, sizeof number, "%lld", static_cast<long long>(v->payload.i64));
        piece(ctx, buf, prefix, number, pf);
        break;
    case TEVL_DOUBLE:
        // Six significant digits at most: 1234567.0 comes out as 1.23457e+06.
        snprintf(number, sizeof number, "%g", v->payload.d);
        piece(ctx, buf, prefix, number, pf);
        break;
    case TEVL_STRING:
        buf->noSeparator = 1;
        // Prefix and text are appended separately because the text may be longer than the local
        // buffer of piece. The prefix gets no flags, so those in pf take effect only once the
        // whole value is there.
        tevl_strbuf_append(ctx, buf, prefix, 0);
        tevl_strbuf_append(ctx, buf, v->payload.text != NULL ? v->payload.text : "<null>", pf);
        break;
    case TEVL_BOOLEAN:
        piece(ctx, buf, prefix, v->payload.b ? "TRUE" : "FALSE", pf);
        break;
    case TEVL_TABLE:
        return tevl_table_print(ctx, v, buf, flags);
    case TEVL_LIST: {
        // An empty list adds nothing, neither its name nor a pair of braces.
        if (v->length == 0)
            break;
        // A NULL slot counts as not being a table, so a single gap sends the list down the braced
        // path.
        bool allTables = true;
        for (int64_t i = 0; i < v->length; ++i)
            if (v->payload.slots[i] == NULL || v->payload.slots[i]->type != TEVL_TABLE)
                allTables = false;
        if (allTables) {
            // A list of nothing but tables prints them one after another, without braces, commas
            // or the list's name, and stops at the first failure.
            XUStatus st = XU_OK;
            for (int64_t i = 0; i < v->length && st == XU_OK; ++i)
                st = tevl_value_format(ctx, v->payload.slots[i], format, buf, flags);
            return st;
        }
        // Limits the recursion for deeply nested lists. Each successful enter must be paired with
        // the decrement of listDepth below, on the error path too.
        if (!tevl_list_walk_enter(ctx))
            return TEVL_E_LIST_NESTING;
        piece(ctx, buf, prefix, "{", pf);
        XUStatus st = XU_OK;
        // Only a nesting error ends the walk; after other failures the next elements are still
        // printed. A NULL slot keeps its comma, so its place in the list stays visible.
        for (int64_t i = 0; i < v->length && st != TEVL_E_LIST_NESTING; ++i) {
            if (i > 0)
                tevl_strbuf_append(ctx, buf, ",", pf);
            if (v->payload.slots[i] != NULL)
                st = tevl_value_format(ctx, v->payload.slots[i], format, buf, flags);
        }
        --ctx->listDepth;
        // The opening brace and the elements written so far remain in the buffer; the caller
        // learns of the cut from the status.
        if (st == TEVL_E_LIST_NESTING)
            return st;
        tevl_strbuf_append(ctx, buf, "}", pf);
        break;
    }
    case TEVL_BLOB:
        // The same subKind that tevl_type_name reports as "function"; the bytes of such a blob are
        // not printed.
        if (v->subKind == 11) {
            piece(ctx, buf, prefix, "Function ", pf);
        } else {
            snprintf(number, sizeof number, "[%lld] ", static_cast<long long>(v->length));
            tevl_strbuf_append(ctx, buf, prefix, 0);
            tevl_strbuf_append(ctx, buf, number, 0);
            // A nonzero blobCallLimit takes the place of the general valueLimit. The length
            // printed before the hex digits is the full one, whatever the limit.
            tevl_strbuf_append_hex(ctx, buf, ctx->blobCallLimit != 0 ? ctx->blobCallLimit : ctx->valueLimit,
                                   v->payload.bytes, static_cast<size_t>(v->length), pf);
            tevl_strbuf_append(ctx, buf, "", pf);
        }
        break;
    case TEVL_DATES: {
        buf->noSeparator = 1;
        char date[64];
        // Reached only without a usable format, or after the formatter failed. The day count is
        // then written at width 8, with a fixed marker when that fails as well.
        if (tevl_date_text(ctx, static_cast<double>(v->payload.i32), date, 8) != XU_OK)
            snprintf(date, sizeof date, "<bad date>");
        piece(ctx, buf, prefix, date, pf);
        break;
    }
    default:
        // Types without a plain text add just their name prefix. For a nil that prefix is empty,
        // but the append still carries the flags.
        tevl_strbuf_append(ctx, buf, prefix, pf);
        break;
    }
    return XU_OK;
}

// Writes the bare value: no name, no type word, and no format attached to the value. Nil, tables,
// lists and other types not handled here add nothing and still return XU_OK.
XUStatus tevl_value_scalar_text(TevlContext *ctx, TevlValue *v, TevlStrbuf *buf, uint32_t flags)
{
    if (v == NULL)
        return XU_OK;
    char number[64];
    switch (v->type) {
    case TEVL_INT32:
        snprintf(number, sizeof number, "%d", v->payload.i32);
        return tevl_strbuf_append(ctx, buf, number, flags);
    case TEVL_INT64:
        snprintf(number, sizeof number, "%lld", static_cast<long long>(v->payload.i64));
        return tevl_strbuf_append(ctx, buf, number, flags);
    case TEVL_DOUBLE:
        snprintf(number, sizeof number, "%g", v->payload.d);
        return tevl_strbuf_append(ctx, buf, number, flags);
    case TEVL_STRING:
        return tevl_strbuf_append(ctx, buf, v->payload.text != NULL ? v->payload.text : "<null>",
                                  flags);
    case TEVL_BOOLEAN:
        return tevl_strbuf_append(ctx, buf, v->payload.b ? "TRUE" : "FALSE", flags);
    case TEVL_BLOB:
        snprintf(number, sizeof number, "[%lld] ", static_cast<long long>(v->length));
        tevl_strbuf_append(ctx, buf, number, flags);
        return tevl_strbuf_append_hex(ctx, buf, ctx->valueLimit, v->payload.bytes,
                                      static_cast<size_t>(v->length), flags);
    case TEVL_DATES:
    case TEVL_TIME:
    case TEVL_DATETIME: {
        // The formatter is given a double in a zeroed temporary, so it sees no name or attached
        // format, and the caller's value is left alone.
        TevlValue tmp;
        memset(&tmp, 0, sizeof tmp);
        tmp.type = TEVL_DOUBLE;
        if (v->type == TEVL_DATES)
            tmp.payload.d = static_cast<uint32_t>(v->payload.i32) == 0x80000000u
                                ? ctx->missingDot
                                : static_cast<double>(v->payload.i32);
        else
            tmp.payload.d = static_cast<uint64_t>(v->payload.i64) == 0x8000000000000000ull
                                ? ctx->missingDot
                                : static_cast<double>(v->payload.i64) / 1e6;
        // Looked up by the original type, since the temporary is a double and would lead to the
        // number format.
        TevlValue *fmt = defaultFormat(ctx, v->type);
        if (fmt == NULL)
            return XU_OK;
        XUStatus st = tevl_strbuf_append_formatted(ctx, &tmp, fmt, buf, 0, NULL, 0);
        // A formatting failure is only journaled as a warning; the caller still gets XU_OK.
        if (st != XU_OK)
            xuJnlMessage(ctx->errorJournal, XU_SEV_WARNING, st);
        return XU_OK;
    }
    default:
        return XU_OK;
    }
}

// Returns constant strings that the caller must not free. The value must not be NULL. For lists
// the call can also change the value, as it may fill in subKind.
const char *tevl_type_name(TevlContext *ctx, TevlValue *v)
{
    (void)ctx;
    switch (v->type) {
    case TEVL_NIL:
        return "nil";
    case TEVL_INT32:
        return "int32_t";
    case TEVL_INT64:
        return "int64_t";
    case TEVL_DOUBLE:
        return "double";
    case TEVL_STRING:
        return tevl_is_bound_format(v) ? "format" : "string";
    case TEVL_BOOLEAN:
        return "boolean";
    case TEVL_TABLE:
        return "table";
    case TEVL_ITEMS:
        return "item store";
    case TEVL_LIST:
        if (v->objectMarker)
            return "Class Object";
        // An undecided list is classified by its first slot: a named element makes it a
        // dictionary, a nameless or NULL one an array. The answer is stored, so later changes to
        // that slot do not alter it. An empty list stays undecided until it has a slot to judge
        // by.
        if (v->subKind == 0 && v->length > 0)
            v->subKind = v->payload.slots[0] != NULL && v->payload.slots[0]->name != NULL
                             ? TEVL_LIST_DICT
                             : TEVL_LIST_ARRAY;
        switch (v->subKind) {
        case TEVL_LIST_ARRAY:
            return "array";
        case TEVL_LIST_CODESTORE:
            return "codestore";
        case TEVL_LIST_DICT:
            return "dictionary";
        default:
            return "list";
        }
    case TEVL_BLOB:
        return v->subKind == 11 ? "function" : "varbinary";
    case TEVL_DATES:
        return "date";
    case TEVL_TIME:
        return "time";
    case TEVL_DATETIME:
        return "datetime";
    default:
        return "<unknown>";
    }
}

// Prints one line per value and descends into lists. Outside callers pass a NULL prefix; nested
// calls share the buffer of the outermost one, with depth as the position of its terminator. A
// negative index means the value has no position to show.
XUStatus tevl_value_describe(TevlContext *ctx, TevlValue *v, TevlStrbuf *buf, char *prefix,
                             int64_t depth, int64_t index)
{
    if (v == NULL)
        return XU_OK;
    char own[2000];
    if (prefix == NULL) {
        own[0] = 0;
        prefix = own;
        depth = 0;
    }
    char line[4096];
    if (v->type == TEVL_TABLE)
        return tevl_table_describe(ctx, v, prefix, v->name, index);
    if (v->type == TEVL_LIST) {
        const char *word = v->objectMarker ? "Class Object" : tevl_type_name(ctx, v);
        int64_t used = 0;
        // NULL slots count as entries but not as used: a list of 1, NULL, 3 shows 3 entries, 2
        // used.
        for (int64_t i = 0; i < v->length; ++i)
            used += v->payload.slots[i] != NULL;
        // A name takes precedence over the position. Positions are shown counted from one, so
        // index 0 prints as [ 1].
        if (v->name != NULL)
            tevl_format_message_buf(ctx, line, sizeof line, "%Us[%Us] %Us ( %lld entries, %lld used);",
                                    prefix, v->name, word, static_cast<long long>(v->length),
                                    static_cast<long long>(used));
        else if (index < 0)
            tevl_format_message_buf(ctx, line, sizeof line, "%Us%Us ( %lld entries, %lld used);",
                                    prefix, word, static_cast<long long>(v->length),
                                    static_cast<long long>(used));
        else
            tevl_format_message_buf(ctx, line, sizeof line, "%Us[%2ld] %Us ( %lld entries, %lld used);",
                                    prefix, static_cast<long>(index + 1), word,
                                    static_cast<long long>(v->length), static_cast<long long>(used));
        tevl_output_line(ctx, line, 0);
        /* The prefix grows by one blank per level, within its room. */
        if (depth + 1 < static_cast<int64_t>(sizeof own) && tevl_list_walk_enter(ctx)) {
            prefix[depth] = ' ';
            prefix[depth + 1] = 0;
            // NULL slots print no line but still use up an index, so the elements after them show
            // their true positions.
            for (int64_t i = 0; i < v->length; ++i)
                tevl_value_describe(ctx, v->payload.slots[i], buf, prefix, depth + 1, i);
            // Cuts the shared prefix back to this level, so that the next sibling is not indented
            // like the children just printed.
            prefix[depth] = 0;
            --ctx->listDepth;
        }
        return XU_OK;
    }
    const char *word = tevl_type_name(ctx, v);
    if (v->name != NULL)
        tevl_format_message_buf(ctx, line, sizeof line, "%Us[%Us] %Us;", prefix, v->name, word);
    else if (index < 0)
        tevl_format_message_buf(ctx, line, sizeof line, "%Us%Us;", prefix, word);
    else
        tevl_format_message_buf(ctx, line, sizeof line, "%Us[%2ld] %Us;", prefix,
                                static_cast<long>(index + 1), word);
    tevl_output_line(ctx, line, 0);
    return XU_OK;
}

// Writes label=value from the raw payload, without formats, into out, which must have room for
// 1024 bytes. Dates and times therefore appear as their stored integers.
XUStatus tevl_value_text_named(TevlContext *ctx, char *out, const char *label, TevlValue *v)
{
    // Set first because a NULL value and the types without a case below write nothing more.
    out[0] = 0;
    if (v == NULL)
        return XU_OK;
    label = label != NULL ? label : "";
    switch (v->type) {
    case TEVL_NIL:
        tevl_format_message_buf(ctx, out, 1024, "%Us=%Us", label, "NIL");
        break;
    case TEVL_INT32:
    case TEVL_DATES:
        tevl_format_message_buf(ctx, out, 1024, "%Us=%d ", label, v->payload.i32);
        break;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        tevl_format_message_buf(ctx, out, 1024, "%Us=%lld ", label,
                                static_cast<long long>(v->payload.i64));
        break;
    case TEVL_DOUBLE:
        tevl_format_message_buf(ctx, out, 1024, "%Us=%g ", label, v->payload.d);
        break;
    case TEVL_STRING:
        tevl_format_message_buf(ctx, out, 1024, "%Us=%Us", label,
                                v->payload.text != NULL ? v->payload.text : "<null>");
        break;
    case TEVL_BOOLEAN:
        tevl_format_message_buf(ctx, out, 1024, "%Us=%Us ", label, v->payload.b ? "TRUE" : "FALSE");
        break;
    case TEVL_TABLE:
        // Tables and lists get a marker only; their contents are not walked.
        tevl_format_message_buf(ctx, out, 1024, "%Us=%Us", label, "{Table}");
        break;
    case TEVL_LIST:
        tevl_format_message_buf(ctx, out, 1024, "%Us=%Us", label, "{List}");
        break;
    default:
        break;
    }
    return XU_OK;
}

XUStatus tevl_value_dump(TevlContext *ctx, char *out, const char *label, TevlValue *v)
{
    char text[1024];
    tevl_value_text_named(ctx, text, label, v);
    // The address and use count come before the text, all within 1024 bytes, so a very long text
    // loses its end. A NULL value shows a count of 0 and an empty text.
    tevl_format_message_buf(ctx, out, 1024, "[%p][%3lld] %Us", static_cast<void *>(v),
                            static_cast<long long>(v != NULL ? v->useCount : 0), text);
    return XU_OK;
}

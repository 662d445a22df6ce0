/*
 * output.h - the output side's cross-file functions: text buffers and the
 * output path, destinations, locations and files, value printing, formats,
 * the code listing and statement source text, raw blocks, error marks and
 * on-conditions, and the table facility.
 */
#ifndef TEVL_OUTPUT_H
#define TEVL_OUTPUT_H

#include "tevl.h"

/* --------------------------------------------------- buffers (strbuf.cc) */

TevlStrbuf *tevl_strbuf_create(TevlContext *ctx, size_t capacity);
XUStatus tevl_strbuf_clear(TevlContext *ctx, TevlStrbuf *buf);
char *tevl_strbuf_detach(TevlContext *ctx, TevlStrbuf *buf);
XUStatus tevl_strbuf_free(TevlContext *ctx, TevlStrbuf *buf);
XUStatus tevl_strbuf_append(TevlContext *ctx, TevlStrbuf *buf, const char *text, uint32_t flags);
XUStatus tevl_strbuf_append_text(TevlContext *ctx, TevlStrbuf *buf, const char *text);
XUStatus tevl_strbuf_append_bytes(TevlContext *ctx, TevlStrbuf *buf, const void *bytes,
                                  size_t count);
XUStatus tevl_strbuf_append_terminator(TevlContext *ctx, TevlStrbuf *buf, int64_t blanks);
XUStatus tevl_strbuf_append_hex(TevlContext *ctx, TevlStrbuf *buf, int64_t maxBytes,
                                const void *data, size_t count, uint32_t flags);
void *tevl_memdup_in_pool(TevlContext *ctx, const void *data, size_t n, XUPoolh pool);
XUStatus tevl_output_line(TevlContext *ctx, const char *line, uint32_t lineClass);
XUStatus tevl_output_strbuf(TevlContext *ctx, TevlStrbuf *buf);
XUStatus tevl_output_message(TevlContext *ctx, const char *text, uint64_t reserved);
XUStatus tevl_set_print_handler(TevlContext *ctx, TevlPrintHandler handler);
XUStatus tevl_set_message_handler(TevlContext *ctx, TevlMessageHandler handler);
XUStatus tevl_capture_begin(TevlContext *ctx);
char *tevl_capture_end(TevlContext *ctx, TevlStrbuf *pending);

/* ---------------------------------------- destinations (destinations.cc) */

XUStatus tevl_output_define(TevlContext *ctx, const char *name, const char *target,
                            uint32_t flags);
XUStatus tevl_output_select(TevlContext *ctx, const char *name, uint32_t flags);
XUStatus tevl_output_list(TevlContext *ctx, const char *name);
XUStatus tevl_output_delete(TevlContext *ctx, const char *name);
XUStatus tevl_output_open_file(TevlContext *ctx, const char *destName, const char *location,
                               const char *file);
XUStatus tevl_outputs_close(TevlContext *ctx);
void tevl_outputs_free(TevlContext *ctx);
XUStatus tevl_location_define(TevlContext *ctx, const char *name, const char *path);
XUStatus tevl_location_read(TevlContext *ctx, const char *name, char *buffer, size_t *size);
XUStatus tevl_path_lookup(TevlContext *ctx, const char *name, char *buffer, size_t *size);
/* The default destination. */
#define TEVL_DEFAULT_DEST "rpt"

/* ------------------------------------------------------ files (files.cc) */

XUStatus tevl_ioe_bind(TevlContext *ctx);
/* A UTF-8 path as XUChar text in a general-pool block (freed by the caller). */
XUChar *tevl_path_to_utf16(TevlContext *ctx, const char *path, size_t *units);
XUStatus tevl_file_read_whole(TevlContext *ctx, const char *path, int hidden, char **text,
                              size_t *length);
XUStatus tevl_compile_file(TevlContext *ctx, const char *path);
XUStatus tevl_run_file(TevlContext *ctx, const char *path);

/* The line of the program's file that a stream line (a token's or an
 * entry's, counted from the stream's base) stands on. */
static inline int64_t tevl_file_line(const TevlCodeStream *s, int64_t line)
{
    return line + s->lineBase + 1;
}
char *tevl_file_text_in(TevlContext *ctx, char *text, size_t *length);

/* ---------------------------------------------------- printing (print.cc) */

XUStatus tevl_value_format(TevlContext *ctx, TevlValue *v, TevlValue *format, TevlStrbuf *buf,
                           uint32_t flags);
XUStatus tevl_value_scalar_text(TevlContext *ctx, TevlValue *v, TevlStrbuf *buf, uint32_t flags);
XUStatus tevl_value_describe(TevlContext *ctx, TevlValue *v, TevlStrbuf *buf, char *prefix,
                             int64_t depth, int64_t index);
const char *tevl_type_name(TevlContext *ctx, TevlValue *v);
XUStatus tevl_value_dump(TevlContext *ctx, char *out, const char *label, TevlValue *v);
XUStatus tevl_value_text_named(TevlContext *ctx, char *out, const char *label, TevlValue *v);

/* ---------------------------------------------------- formats (formats.cc) */

TevlValue *tevl_format_bind(TevlContext *ctx, const char *spec, size_t length);
int tevl_is_bound_format(const TevlValue *v);
XUStatus tevl_strbuf_append_formatted(TevlContext *ctx, TevlValue *v, TevlValue *format,
                                      TevlStrbuf *buf, int trim, const char *name,
                                      uint32_t flags);
XUStatus tevl_formats_init(TevlContext *ctx);
XUStatus tevl_formats_release(TevlContext *ctx);
XUStatus tevl_parse_any_date(TevlContext *ctx, const char *text, int64_t *out);
XUStatus tevl_date_text(TevlContext *ctx, double days, char *out, int width);
XUStatus tevl_builtin_put(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_fmtvar(TevlContext *ctx, const char *name, int64_t width, int64_t decimals,
                     TevlValue *result);
XUStatus tevl_timestamp(TevlContext *ctx, TevlValue *format, TevlValue *result);
/* Messages: a narrow text of the kernel's directives and its arguments as
 * UTF-8, new in the general pool (NULL on failure) or in a buffer of size
 * bytes (1024 and 256 for the fixed forms). */
char *tevl_format_message(TevlContext *ctx, const char *format, ...);
XUStatus tevl_format_message_buf(TevlContext *ctx, char *out, size_t size, const char *format,
                                 ...);
XUStatus tevl_format_message_1k(TevlContext *ctx, char *out, size_t ignored, const char *format,
                                ...);
XUStatus tevl_format_message_256(TevlContext *ctx, char *out, size_t ignored, const char *format,
                                 ...);
/* A format object shared by a text and its copies: one holder fewer. */
void tevl_format_object_drop(TevlValue *v);

/* ---------------------------------------------- listing (lister.cc) */

XUStatus tevl_code_list(TevlContext *ctx, int64_t first, int64_t count, int64_t stream,
                        const char *function);
XUStatus tevl_code_text_init(TevlCodeStream *stream);
XUStatus tevl_code_text_append(TevlContext *ctx, TevlToken *token, const char *text);
XUStatus tevl_code_text_append_len(TevlContext *ctx, TevlToken *token, const char *text, size_t n);
XUStatus tevl_code_text_newline(TevlContext *ctx);
/* The statement's last token took the next character(s) into itself ("|"
 * then "|" is "||"): its kept text grows by them. Nothing when the token is
 * not the last text of the statement. */
XUStatus tevl_code_text_extend(TevlContext *ctx, TevlToken *token, const char *more, size_t n);
XUStatus tevl_raw_block_line(TevlContext *ctx, const char *line, int64_t length, int64_t blanks,
                             int endMark);
char *tevl_expr_node_text(TevlContext *ctx, const TevlToken *node, char *out, size_t size);
XUStatus tevl_tokens_text(TevlContext *ctx, const TevlToken *nodes, TevlStrbuf *out);
XUStatus tevl_path_text(TevlContext *ctx, const TevlPathStep *path, TevlStrbuf *out);
XUStatus tevl_expr_to_source(TevlContext *ctx, const TevlToken *node, TevlStrbuf *out);
XUStatus tevl_expr_list_code(TevlContext *ctx, const TevlExpr *expr, TevlStrbuf *out);
const char *tevl_condition_name(int condition);

/* --------------------------------------------------- errors (errors.cc) */

XUStatus tevl_error_mark_compile(TevlContext *ctx, const TevlToken *token, int64_t column);
XUStatus tevl_error_mark_run(TevlContext *ctx, const TevlToken *token, int64_t column);
char *tevl_traceback_text(TevlContext *ctx);
/* An on-handler's expression evaluated (and assigned when it names a
 * target): a new temporary, or NULL. */
TevlValue *tevl_on_handler_run(TevlContext *ctx, const TevlOnSlot *slot);
XUStatus tevl_on_condition(TevlContext *ctx, int condition, TevlValue **value, const char *name,
                           void *rowContext);

/* --------------------------------------------------- tables (tables.cc) */

XUStatus tevl_table_facility_make(TevlContext *ctx, XUJnlh journal);
void tevl_table_facility_release(TevlContext *ctx);

#endif /* TEVL_OUTPUT_H */

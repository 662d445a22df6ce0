/*
 * compiler.h - the compiler's cross-file functions: the context and its
 * small methods, the scanner and token collector, statement compilation and
 * blocks, the expression parser, the host-facing compile and run entries,
 * and the statement compile handlers.
 */
#ifndef TEVL_COMPILER_H
#define TEVL_COMPILER_H

#include <string.h>

#include "tevl.h"

/* Copy n bytes; token texts are a few bytes, too few for a library call. */
static inline void tevl_copy_short(char *to, const char *from, size_t n)
{
    if (n > 16) {
        memcpy(to, from, n);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        to[i] = from[i];
}

/* A token's form and the blank after it at the end of the statement's
 * text, in a text block with room for them (n + 4 bytes); token may be
 * NULL. */
static inline void tevl_code_text_put(TevlCodeStream *s, TevlToken *token, const char *text, size_t n)
{
    if (token != NULL)
        token->textOffset = (uint32_t)s->statementLength;
    tevl_copy_short(s->textCursor, text, n);
    s->textCursor[n] = ' ';
    s->textCursor[n + 1] = 0;
    s->statementLength += n + 1;
    s->textCursor += n + 1;
    s->textRoom -= n + 1;
}

/* A cleared record of type T from the stream's arena (NULL when out of
 * memory): the clearing of a size known here takes no call. */
void *tevl_arena_text(TevlCodeStream *stream, size_t size);
template <typename T>
static inline T *tevl_arena_record(TevlCodeStream *s)
{
    void *p = tevl_arena_text(s, sizeof(T));
    if (p != NULL)
        memset(p, 0, (sizeof(T) + 7) & ~static_cast<size_t>(7));
    return static_cast<T *>(p);
}

/* ---------------------------------------------- instance (instance.cc) */

TevlInstance *tevl_instance_create(XUHndlp handle, XUJnlh journal);
TevlContext *tevl_context_create(TevlInstance *instance, const char *name,
                                 TevlCreateParms *parms, XUJnlh journal);
XUStatus tevl_context_destroy(TevlContext *ctx);
/* Post a message id with its arguments to the error journal. */
#define tevl_post(ctx, severity, id, ...) xuJnlMessage((ctx)->errorJournal, (severity), (id), ##__VA_ARGS__)
/* Post a status a callee gave back: its text may name arguments, which the
 * callee had when it posted it. A status that names a fixed limit names it
 * again; any other repeat gets blank texts, never stray registers. */
void tevl_post_status(TevlContext *ctx, int severity, XUStatus st);

/* --------------------------------------------------- tokens (tokens.cc) */

XUStatus tevl_scan_token(TevlContext *ctx, TevlScanToken *tok);
/* A token the scanner takes without its general rules (an ASCII name, an
 * integer of digits alone, a punctuation character), its text left in the
 * source. */
typedef struct TevlPlainToken {
    const char *text;
    size_t length;
    uint32_t kind;
    int64_t blanks;
} TevlPlainToken;
/* The next token when it is such a one (the cursor moves past it), else
 * false and nothing changed; room bounds the text as a scan record's does. */
bool tevl_scan_plain(TevlContext *ctx, TevlPlainToken *out, size_t room);
/* A plain token into a scan record, as tevl_scan_next would leave it. */
void tevl_scan_plain_record(const TevlPlainToken *plain, TevlScanToken *tok);
/* A scan record with room bytes of text (general pool); NULL after
 * XU_NOMEM is posted. */
TevlScanToken *tevl_scan_record_new(TevlContext *ctx, size_t room);
/* The next token into a record made ready for it. */
XUStatus tevl_scan_next(TevlContext *ctx, TevlScanToken *tok);
XUStatus tevl_token_add(TevlContext *ctx, int kind, const char *text, int64_t blanks);
/* The same with the text's length known (a NULL text has length 0). */
XUStatus tevl_token_add_text(TevlContext *ctx, int kind, const char *text, size_t length,
                             int64_t blanks);
/* The plain tokens from the scan cursor on (an ASCII name that is no
 * constant, an integer of digits alone, an operator character, each after
 * blanks or first in the statement), added as tevl_token_add_text adds
 * them, up to the first that is not such a one (left at the cursor) or a
 * ";" (taken, *semicolon set); room bounds a text as a scan record's
 * does. */
XUStatus tevl_token_collect_plain(TevlContext *ctx, size_t room, bool *semicolon);
XUStatus tevl_token_add_dotted(TevlContext *ctx, int kind, const char *text, int64_t blanks);
XUStatus tevl_dotted_name_add(TevlContext *ctx, const char *text, int64_t blanks);
XUStatus tevl_set_statement_kind(TevlContext *ctx, uint32_t code);
int64_t tevl_token_count(TevlContext *ctx);
TevlToken *tevl_token_new(TevlContext *ctx, uint32_t kind, const char *text);
TevlToken *tevl_token_new_text(TevlContext *ctx, uint32_t kind, const char *text, size_t length);
TevlToken *tevl_token_new_len(TevlContext *ctx, uint32_t kind, const char *text, size_t length);
void tevl_token_free(TevlContext *ctx, TevlToken *token);
/* A token of the current stream that nothing refers to any more: its block
 * serves the next token made. */
void tevl_token_recycle(TevlContext *ctx, TevlToken *token);
void tevl_token_list_free(TevlContext *ctx, TevlList *list);
void tevl_expr_free_tokens(TevlContext *ctx, TevlExpr *expr);
void tevl_list_push(TevlList *list, TevlToken *token);
static inline TevlToken *tevl_list_pop(TevlList *list)
{
    TevlToken *t = list->head;
    if (t == NULL)
        return NULL;
    list->head = t->next;
    if (list->head == NULL)
        list->tail = NULL;
    t->next = NULL;
    --list->count;
    return t;
}
void tevl_token_drop(TevlContext *ctx, TevlList *list);
static inline uint32_t tevl_list_head_kind(const TevlList *list)
{
    return list->head != NULL ? list->head->kind : 0;
}
int tevl_token_is_keyword(const TevlToken *token, uint32_t code);
uint32_t tevl_keyword_code(const char *name);
TevlValue *tevl_literal_value(TevlContext *ctx, TevlToken *token, TevlCodeStream *stream);
char *tevl_hex_string_decode(TevlContext *ctx, const char *digits, size_t count, size_t *length);
int tevl_word_operator(const char *text, size_t length);
int tevl_type_keyword(const char *text, size_t length);

/* Keyword codes of the keyword table (0x51 "action" ...). */
enum {
    KW_ACTION = 0x51, KW_AND = 0x53, KW_BY = 0x58, KW_CM = 0x5f, KW_DISPOSITION = 0x6c,
    KW_IN = 0x84, KW_INCH = 0x85, KW_IN_OUT = 0x88, KW_LOGS = 0x90, KW_MM = 0x93, KW_OVER = 0x99,
    KW_THEN = 0xb8, KW_TO = 0xb9, KW_UNTIL = 0xbb, KW_WHILE = 0xc0
};

/* ------------------------------------------- statements (statements.cc) */

XUStatus tevl_compile_statement(TevlContext *ctx);
XUStatus tevl_compile_finish(TevlContext *ctx);
XUStatus tevl_code_line_reset(TevlContext *ctx);
TevlCodeEntry *tevl_code_emit(TevlContext *ctx, uint32_t code);
XUStatus tevl_code_count_advance(TevlContext *ctx);

/* For compile handlers: the statement's tokens, and the end of a handler
 * that made one entry (the count advances, a single-statement block may
 * close). */
static inline TevlList *tevl_stmt_tokens(TevlContext *ctx) { return &ctx->currentStream->tokens; }
static inline XUStatus tevl_stmt_done(TevlContext *ctx)
{
    tevl_code_count_advance(ctx);
    ctx->blockClosePending = 1;
    return XU_OK;
}
XUStatus tevl_block_push(TevlContext *ctx, uint32_t state, uint32_t group);
XUStatus tevl_block_close(TevlContext *ctx);
XUStatus tevl_compile_close_block(TevlContext *ctx);
XUStatus tevl_block_else_mark(TevlContext *ctx);
TevlPathStep *tevl_parse_statement_expr(TevlList *list, TevlContext *ctx, uint32_t flags);
void tevl_path_free(TevlContext *ctx, TevlPathStep *path);
void tevl_code_entry_free(TevlContext *ctx, TevlCodeEntry *entry);
TevlJumpRecord *tevl_code_rec_alloc(TevlContext *ctx);

/* ----------------------------------------------- the parser (parser.cc) */

TevlExpr *tevl_parse_expression(TevlList *list, TevlContext *ctx, uint32_t flags);
/* The stop bit of flags that the token meets (0: none); operandComplete
 * tells whether the expression so far ends with an operand. */
uint32_t tevl_parse_stop(TevlContext *ctx, const TevlToken *token, uint32_t flags,
                         bool operandComplete);
/* The stop flags each token kind below 256 may meet: a token whose kind
 * meets none of those asked for stops nothing. */
extern const uint32_t *const tevl_stop_flags_by_kind;
static inline uint32_t tevl_parse_stop_quick(TevlContext *ctx, const TevlToken *token,
                                             uint32_t flags, bool operandComplete)
{
    if (token->kind < 256 && (tevl_stop_flags_by_kind[token->kind] & flags) == 0)
        return 0;
    return tevl_parse_stop(ctx, token, flags, operandComplete);
}
TevlExpr *tevl_expr_alloc(TevlContext *ctx);
TevlExpr *tevl_expr_constant_one(TevlContext *ctx, TevlCodeStream *stream);

/* ------------------------------------------ host entries (entries.cc) */

XUStatus tevl_compile_source(TevlContext *ctx, const char *source);
/* Compile into the main stream while it may be running: a failure leaves
 * the entries made so far for the caller to undo; the scan state is kept. */
XUStatus tevl_compile_source_nested(TevlContext *ctx, const char *source);
/* Compile a text of definitions while a program may run: the functions
 * it defines stay, any statement outside a definition goes again. */
XUStatus tevl_compile_definitions(TevlContext *ctx, const char *source);
XUStatus tevl_run_source(TevlContext *ctx, const char *source);

/* What an upload to a code store holds: one item per function defined,
 * with the text of its definition. Blocks of the general pool. */
typedef struct TevlCodeStoreItem {
    char *name;
    char *text; /* NUL-terminated */
    uint64_t length;
    int64_t paramCount;
    int64_t opCount; /* code entries of the compiled body */
    int64_t created;
} TevlCodeStoreItem;

typedef struct TevlCodeStore {
    char *tableName; /* NULL: none */
    TevlCodeStoreItem **items;
    uint64_t count;
    uint64_t capacity;
} TevlCodeStore;

/* Compile source into record (NULL: a new one); the functions are not
 * defined in the context. NULL on failure, lastStatus telling why; a
 * record passed in stays the caller's. */
TevlCodeStore *tevl_codestore_upload(TevlContext *ctx, const char *source, TevlCodeStore *record);
void tevl_codestore_record_free(TevlCodeStore *record);
XUStatus tevl_tokenize_text(TevlContext *ctx, const char *text);
XUStatus tevl_set_variable(TevlContext *ctx, const char *name, const TevlValue *cell);
XUStatus tevl_get_variable(TevlContext *ctx, const char *name, TevlValue **out, XUPoolh pool);
XUStatus tevl_adopt_variables(TevlContext *ctx, TevlValue *list);
XUStatus tevl_set_macros(TevlContext *ctx, TevlValue *list); /* builtins/macros.cc */
XUStatus tevl_print_value(TevlContext *ctx, TevlValue *v, uint32_t flags);
XUStatus tevl_print_log_lines(TevlContext *ctx, const void *record);

/* -------------------------------------------- compile handlers (stmt_*.cc) */

XUStatus tevl_noop_compile(TevlContext *ctx);
XUStatus tevl_stmt_exit_compile(TevlContext *ctx);
XUStatus tevl_stmt_nop_compile(TevlContext *ctx);
XUStatus tevl_stmt_assign_compile(TevlContext *ctx);
XUStatus tevl_stmt_call_compile(TevlContext *ctx);
XUStatus tevl_stmt_set_compile(TevlContext *ctx);
XUStatus tevl_stmt_unset_compile(TevlContext *ctx);
XUStatus tevl_stmt_global_compile(TevlContext *ctx);
XUStatus tevl_stmt_import_compile(TevlContext *ctx);
XUStatus tevl_stmt_expunge_compile(TevlContext *ctx);
XUStatus tevl_stmt_insert_compile(TevlContext *ctx);
XUStatus tevl_stmt_source_compile(TevlContext *ctx);
XUStatus tevl_stmt_show_compile(TevlContext *ctx);
XUStatus tevl_stmt_resume_compile(TevlContext *ctx);
XUStatus tevl_stmt_print_compile(TevlContext *ctx);
XUStatus tevl_stmt_plst_compile(TevlContext *ctx);
XUStatus tevl_stmt_put_compile(TevlContext *ctx);
XUStatus tevl_stmt_describe_compile(TevlContext *ctx);
XUStatus tevl_stmt_format_compile(TevlContext *ctx);
XUStatus tevl_stmt_output_compile(TevlContext *ctx);
XUStatus tevl_stmt_file_compile(TevlContext *ctx);
XUStatus tevl_stmt_fileloc_compile(TevlContext *ctx);
XUStatus tevl_stmt_dirloc_compile(TevlContext *ctx);
XUStatus tevl_stmt_delete_compile(TevlContext *ctx);

/* Control flow (stmt_control.cc). */
XUStatus tevl_stmt_if_compile(TevlContext *ctx);
XUStatus tevl_stmt_else_compile(TevlContext *ctx);
XUStatus tevl_stmt_do_compile(TevlContext *ctx);
XUStatus tevl_stmt_end_compile(TevlContext *ctx);
XUStatus tevl_stmt_select_compile(TevlContext *ctx);
XUStatus tevl_stmt_when_compile(TevlContext *ctx);
XUStatus tevl_stmt_otherwise_compile(TevlContext *ctx);
XUStatus tevl_stmt_goto_compile(TevlContext *ctx);
XUStatus tevl_stmt_leave_compile(TevlContext *ctx);
XUStatus tevl_stmt_continue_compile(TevlContext *ctx);
XUStatus tevl_stmt_return_compile(TevlContext *ctx);
XUStatus tevl_stmt_clear_compile(TevlContext *ctx);
XUStatus tevl_label_define(TevlContext *ctx, const char *name, size_t length);

/* Definitions (stmt_define.cc). */
XUStatus tevl_stmt_function_compile(TevlContext *ctx);
XUStatus tevl_stmt_functions_compile(TevlContext *ctx);
XUStatus tevl_stmt_userformat_compile(TevlContext *ctx);
XUStatus tevl_stmt_functiondesc_compile(TevlContext *ctx);
XUStatus tevl_stmt_class_compile(TevlContext *ctx);
XUStatus tevl_stmt_endclass_compile(TevlContext *ctx);
XUStatus tevl_stmt_on_compile(TevlContext *ctx);
XUStatus tevl_stmt_raise_compile(TevlContext *ctx);
/* The block closer's end of a definition: the record is filed. */
XUStatus tevl_definition_finish(TevlContext *ctx, TevlBlock *block);
/* A definition left open by a failed compile goes, with its entries. */
void tevl_definition_abandon(TevlContext *ctx);
/* A function record the definition closer did not file. */
void tevl_function_record_free(TevlFunction *f);

/* beginplot and launch (stmt_plot.cc). */
XUStatus tevl_stmt_beginplot_compile(TevlContext *ctx);
XUStatus tevl_stmt_launch_compile(TevlContext *ctx);

/* Payloads of the output statements. */
typedef struct TevlItem {
    struct TevlItem *next;
    TevlExpr *item;
    TevlPathStep *target;    /* format: a variable */
    TevlToken *formatToken;  /* format: a format name */
} TevlItem;

typedef struct TevlItemList {
    TevlItem *first;
    TevlItem *last;
} TevlItemList;

typedef struct TevlOutputTarget {
    uint32_t kind; /* allowed forms on entry, the form found on exit */
    uint32_t reserved;
    char *name;
    char *library;
    char *member;
    TevlExpr *nameExpr;
} TevlOutputTarget;

XUStatus tevl_output_target_parse(TevlContext *ctx, TevlList *list, TevlOutputTarget *target);

#endif /* TEVL_COMPILER_H */

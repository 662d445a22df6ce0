/*
 * help.h - the help listings of the fnc, fmt and flist statements: the
 * help tables (help_tables.cc), the listings (help.cc) and the statements'
 * compile and exec handlers.
 */
#ifndef TEVL_HELP_H
#define TEVL_HELP_H

#include "tevl.h"

typedef struct TevlFncHelpRow {
    const char *name;
    uint64_t nameLength;
    const char *category;
    uint64_t categoryLength;
    const char *description;
} TevlFncHelpRow;

typedef struct TevlFmtHelpRow {
    const char *name;
    uint64_t nameLength;
    const char *category;
    const char *defaultWidth; /* four characters: "  12", or "19,0" with decimals */
    const char *widthRange;   /* eleven characters: "   1-32767 ", "19-26,0-6  " */
    const char *description;
} TevlFmtHelpRow;

extern const TevlFncHelpRow tevl_fnc_help_table[];
extern const char *const tevl_fnc_help_categories[];
extern const TevlFmtHelpRow tevl_fmt_help_table[];
extern const char *const tevl_fmt_help_categories[];

/* Help flags of a statement's entry. */
#define TEVL_HELP_TEXT 0x2u       /* search the descriptions for the text */
#define TEVL_HELP_CATEGORY 0x4u   /* fnc, fmt: the category listing */
#define TEVL_HELP_NAMED 0x8u      /* flist: a name after the list word */
#define TEVL_HELP_USER 0x10u
#define TEVL_HELP_BUILTIN 0x20u
#define TEVL_HELP_FNC 0x40u
#define TEVL_HELP_CODE 0x80u
#define TEVL_HELP_USERFMT 0x200u
#define TEVL_HELP_ALL_NAMED 0x3f8u
#define TEVL_HELP_ALL_TEXT 0x3f2u

/* True when pattern (n bytes) occurs in text at a character boundary,
 * letter case ignored. */
int tevl_text_contains(const char *text, const char *pattern, size_t n);
/* 0 when a row was printed, else XU_FAILED. */
XUStatus tevl_help_builtin(TevlContext *ctx, const TevlBuiltinRow *table, const char *text,
                           uint32_t flags);
XUStatus tevl_help_host_tables(TevlContext *ctx);
XUStatus tevl_help_table_rows(TevlContext *ctx, const TevlHostFunction *rows, XUStatus header,
                              const char *argument);
XUStatus tevl_help_function_usage(TevlContext *ctx, const char *text, uint32_t flags);
XUStatus tevl_help_session(TevlContext *ctx, const char *text, uint32_t flags);
XUStatus tevl_help_format(TevlContext *ctx, const char *text, uint32_t flags);
XUStatus tevl_help_functions(TevlContext *ctx, const char *text, uint32_t flags);
XUStatus tevl_help_formats_list(TevlContext *ctx, const char *text, uint32_t flags);

XUStatus tevl_stmt_fnc_compile(TevlContext *ctx);
XUStatus tevl_stmt_fmt_compile(TevlContext *ctx);
XUStatus tevl_stmt_flist_compile(TevlContext *ctx);
XUStatus tevl_stmt_fnc_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_fmt_exec(TevlCodeEntry *entry, TevlContext *ctx);
XUStatus tevl_stmt_flist_exec(TevlCodeEntry *entry, TevlContext *ctx);

#endif /* TEVL_HELP_H */

/*
 * result_tables.h - result-table builtins and the table routines that
 * printing, export and the member operator share.
 */
#ifndef TEVL_RESULT_TABLES_H
#define TEVL_RESULT_TABLES_H

#include <vector>

#include "tevl.h"
#include "xuctb.h"

/* The table of a TABLE value's image, opened for the caller, who drops it;
 * NULL when the value holds no well-formed image. */
TevlResultTable *tevl_table_open_value(TevlContext *ctx, const TevlValue *v);
void tevl_table_drop(TevlContext *ctx, TevlResultTable *table);
XUStatus tevl_table_store_image(TevlContext *ctx, TevlValue *v, TevlResultTable *table);
XUStatus tevl_table_return(TevlContext *ctx, TevlValue *r, TevlResultTable *table);
TevlResultColumn *tevl_table_column_at(TevlResultTable *t, int64_t n);
int64_t tevl_table_column_pos(TevlContext *ctx, TevlResultTable *t, const char *name, size_t n);
TevlResultColumn *tevl_table_column_find(TevlContext *ctx, TevlResultTable *t, const TevlValue *sel);
int64_t tevl_table_find_row(TevlContext *ctx, TevlResultTable *t, int64_t n, const TevlValue *v);
XUStatus tevl_table_add_list_row(TevlContext *ctx, TevlResultTable *t, const TevlValue *list);
TevlResultTable *tevl_table_create(TevlContext *ctx, const TevlResultTable *src);
TevlResultTable *tevl_table_subset(TevlContext *ctx, const TevlResultTable *src, const int64_t *numbers,
                                   int64_t k);
/* The BY variables of a table: the attribute "ByVars" (int64, 1 to 999) and
 * for each i the attributes "ByVar<i>" (its name, varchar) and
 * "ByVar<i>Value"; false when any is missing. */
struct TevlByGroups {
    std::vector<const TevlTableAttr *> names, values;
};
bool tevl_table_by_vars(TevlResultTable *t, TevlByGroups *out);
/* A copy with the BY variables as leading columns (their values in every
 * row), varchar columns as char, and the attribute "BYADDED". */
TevlResultTable *tevl_table_create_like(TevlContext *ctx, const TevlResultTable *src, const TevlByGroups *by);
/* An empty table with the source's name, columns and attributes. */
TevlResultTable *tevl_table_subset_shape(TevlContext *ctx, const TevlResultTable *src);
/* One source cell into the next row of a column of the same type. */
XUStatus tevl_table_copy_cell(TevlResultColumn *to, const TevlResultColumn *from, const char *data);
XUStatus tevl_table_sort(TevlContext *ctx, TevlBuiltinArgs *args, bool ascending);
int tevl_column_identifier(TevlColumnDesc *out, const TevlResultColumn *c, char *buffer);

XUStatus tevl_builtin_newtable(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_addrow(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_loc(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_findtable(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_tabcolumns(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_tabtypes(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_result_by_type(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_vc2string(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_table_columns_select(TevlContext *ctx, TevlValue *r, const TevlValue *table,
                                   TevlValue *const *selectors, int64_t count);
XUStatus tevl_builtin_result_by_col(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_combine_tables(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_add_table_attr(TevlContext *ctx, TevlBuiltinArgs *args);

/* The lines of a table as the print statement writes them. */
XUStatus tevl_table_print(TevlContext *ctx, const TevlValue *v, struct TevlStrbuf *buf, uint32_t flags);

/* CSV text of a table (flag 0x200: no files for binary cells), and the
 * image itself. */
XUStatus tevl_table_export(TevlContext *ctx, TevlValue *v, const char *path, uint32_t flags);
XUStatus tevl_table_export_bin(TevlContext *ctx, TevlValue *v, const char *path, uint32_t flags);

/* The saveresult and savetable statements. */
XUStatus tevl_stmt_saveresult_compile(TevlContext *ctx);
XUStatus tevl_stmt_saveresult_exec(TevlCodeEntry *entry, TevlContext *ctx);

#endif

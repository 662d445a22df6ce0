/*
 * result_tables.h - result-table builtins and the table routines that
 * printing, export and the member operator share.
 */
#ifndef TEVL_RESULT_TABLES_H
#define TEVL_RESULT_TABLES_H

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
/* An empty table with the source's name, label and description. */
TevlResultTable *tevl_table_create_empty(TevlContext *ctx, const TevlResultTable *src);
/* An empty table with the source's name, columns and attributes. */
TevlResultTable *tevl_table_subset_shape(TevlContext *ctx, const TevlResultTable *src);
/* The description a new table's column takes from a source column. */
TevlColumnDesc tevl_column_desc_of(const TevlResultColumn *c);
/* Column numbers of selectors (names, numbers; below 1 is 1, past the last
 * is left out, an unknown name is noted and left out), at most 1000; -1
 * for a selector of another type. */
int64_t tevl_table_selector_numbers(TevlContext *ctx, TevlResultTable *t, TevlValue *const *selectors,
                                    int64_t count, int64_t *numbers);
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

/* The describe statement's lines for a table: a head line with the row and
 * column counts, then one line per column. */
XUStatus tevl_table_describe(TevlContext *ctx, const TevlValue *v, const char *prefix, const char *member,
                             int64_t index);

/* CSV text of a table (flag 0x200: no files for binary cells), and the
 * image itself. */
XUStatus tevl_table_export(TevlContext *ctx, TevlValue *v, const char *path, uint32_t flags);
XUStatus tevl_table_export_bin(TevlContext *ctx, TevlValue *v, const char *path, uint32_t flags);

/* The saveresult and savetable statements. */
XUStatus tevl_stmt_saveresult_compile(TevlContext *ctx);
XUStatus tevl_stmt_saveresult_exec(TevlCodeEntry *entry, TevlContext *ctx);

/* ------------------------------------------------------ table objects */

#define TEVL_OBJECT_TABLE 1

/* What a table object keeps: the open table, and the row last found so
 * that reading rows in order does not walk the list from its start. */
typedef struct TevlTableCompanion {
    TevlResultTable *table;
    int64_t lastNumber;
    TevlResultRow *lastRow;
} TevlTableCompanion;

typedef struct TevlTableObj {
    TevlObjectHead head; /* kind TEVL_OBJECT_TABLE; destroy drops one user */
    char *ownedText;
    TevlTableCompanion companion;
    TevlContext *ctx;
} TevlTableObj;

typedef struct TevlByGroups {
    int64_t count;
    TevlTableAttr **names;  /* "ByVar<i>": the variable's name */
    TevlTableAttr **values; /* "ByVar<i>Value": its value in this group */
} TevlByGroups;

/* The companion of a value's object, made from the image when missing;
 * NULL when the image opens to no table. */
TevlTableCompanion *tevl_table_object_get(TevlContext *ctx, TevlValue *v);
/* A new object (one user) that owns the table. */
TevlTableObj *tevl_table_wrap(TevlContext *ctx, TevlResultTable *t);
/* One more user of a value's object (NULL when it has none). */
TevlTableObj *tevl_table_object_share(const TevlValue *v);
void tevl_table_object_drop(TevlValue *v);
/* Every value of the context lets its table go (the context ends). */
void tevl_table_objects_release(TevlContext *ctx);
TevlTableCompanion *tevl_table_companion_of(const TevlValue *v);
XUStatus tevl_table_cell_value(TevlContext *ctx, const TevlResultColumn *c, const char *row, TevlValue *out);
XUStatus tevl_table_cell_array(TevlContext *ctx, const TevlResultColumn *c, const char *row, TevlValue *out);
TevlResultRow *tevl_table_row_at(TevlResultRow *first, int64_t n);
/* Row n (1-based) of an object's table, or NULL. */
TevlResultRow *tevl_table_row_find(TevlTableCompanion *c, int64_t n);
XUStatus tevl_table_cell_get(TevlContext *ctx, TevlTableCompanion *c, int64_t row, const TevlValue *column,
                             TevlValue *out);
XUStatus tevl_set_missing(TevlContext *ctx, TevlValue *out);
/* A row reference becomes the dictionary of its row, in place. */
XUStatus tevl_table_row_to_dict(TevlContext *ctx, TevlValue *ref);
XUStatus tevl_table_row_cells(TevlContext *ctx, TevlTableCompanion *c, int64_t row, TevlValue *const *sel,
                              int64_t n, TevlValue *out);
/* nrows, ncols, attrs (or attr), name, title; TEVL_E_MEMBER_REFUSED else. */
XUStatus tevl_table_describe_member(TevlContext *ctx, TevlTableCompanion *c, const char *name, TevlValue *out);
int64_t tevl_table_row_count(TevlContext *ctx, TevlValue *v);
/* The value's image again from its object's table. */
XUStatus tevl_table_materialize(TevlContext *ctx, TevlValue *v);
XUStatus tevl_table_name_set(TevlContext *ctx, TevlValue *v, const char *name, size_t n);
TevlByGroups *tevl_table_by_vars(TevlContext *ctx, TevlResultTable *t);
void tevl_table_by_free(TevlByGroups *g);

/* ------------------------------------------------------ member access */

/* The member operator with a table, a row reference or a row selection on
 * its left. */
XUStatus tevl_table_member(TevlContext *ctx, TevlOpArgs *a);
XUStatus tevl_table_row_member(TevlContext *ctx, TevlOpArgs *a);
XUStatus tevl_table_list_member(TevlContext *ctx, TevlOpArgs *a);
/* A row reference becomes its row's dictionary, a row selection its
 * table, in place. */
XUStatus tevl_table_ref_complete(TevlContext *ctx, TevlValue *v);
/* The same for an evaluation's result: NULL with lastStatus on failure. */
TevlValue *tevl_table_ref_result(TevlContext *ctx, TevlValue *v);
/* table * list of texts: new labels. */
XUStatus tevl_op_table_arith(TevlOpArgs *a, TevlContext *ctx);
XUStatus tevl_table_set_labels(TevlContext *ctx, TevlTableCompanion *c, TevlValue *format,
                               char *const *names, int64_t count);
/* t[rows, columns] = values: the values in turn (again from the first
 * when they run out) into the cells, converted to the columns' types; no
 * rows given means every row. */
XUStatus tevl_table_columns_index(TevlContext *ctx, const TevlPositionSet *rows, TevlValue *table,
                                  TevlValue *const *values, int64_t count);
TevlResultTable *tevl_table_create_like(TevlContext *ctx, const TevlResultTable *src, const TevlByGroups *g);
XUStatus tevl_builtin_addbygroup(TevlContext *ctx, TevlBuiltinArgs *args);
/* Columns of an open table by the selectors, in their order, into a new
 * table in r (every row). */
XUStatus tevl_table_columns_select_table(TevlContext *ctx, TevlValue *r, TevlResultTable *t,
                                         TevlValue *const *selectors, int64_t count);

#endif

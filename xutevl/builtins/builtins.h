/*
 * builtins.h - the handlers of the builtin and list-method tables
 * (table.cc holds the tables) and the routines other builtins share.
 */
#ifndef TEVL_BUILTINS_H
#define TEVL_BUILTINS_H

#include "tevl.h"

/* Type, list and dictionary builtins (types.cc). */
XUStatus tevl_builtin_noop(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_is_type(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_isarray(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_isdictionary(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_ifmn(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_dim(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_clear(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_dictionary(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_exists(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_unique(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_addunique(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_transpose(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_values_collect(TevlContext *ctx);
TevlValue *tevl_list_find_member(TevlContext *ctx, TevlValue *list, uint32_t type,
                                 const char *name, size_t length);
int tevl_name_contains(const char *text, const char *pattern, size_t length);
int64_t tevl_value_int_or_one(const TevlValue *v);

/* Files read whole (files.cc). */
XUStatus tevl_builtin_readfile(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_readpath(TevlContext *ctx, TevlBuiltinArgs *args);

/* Server forms of dates, times and datetimes (dates.cc). */
int32_t tevl_date_to_server(double x);
int64_t tevl_time_to_server(double x);
int64_t tevl_datetime_to_server(double x);
int64_t tevl_clock_to_server(void);

#endif /* TEVL_BUILTINS_H */

/*
 * builtins.h - the handlers of the builtin and list-method tables
 * (table.cc holds the tables) and the routines other builtins share.
 */
#ifndef TEVL_BUILTINS_H
#define TEVL_BUILTINS_H

#include "tevl.h"

/* The result and argument helpers every handler uses. */
static inline void tevl_set_int(TevlValue *r, int64_t n)
{
    r->type = TEVL_INT64;
    r->payload.i64 = n;
}
static inline void tevl_set_bool(TevlValue *r, int truth)
{
    r->type = TEVL_BOOLEAN;
    r->payload.i64 = 0;
    r->payload.b = truth ? 1 : 0;
}
static inline void tevl_set_double(TevlValue *r, double d)
{
    r->type = TEVL_DOUBLE;
    r->payload.d = d;
}
static inline TevlValue *tevl_arg(const TevlBuiltinArgs *a, int64_t i)
{
    return i >= 0 && i < a->count ? a->args[i] : NULL;
}
static inline int tevl_arg_is(const TevlBuiltinArgs *a, int64_t i, uint32_t type)
{
    const TevlValue *v = tevl_arg(a, i);
    return v != NULL && v->type == type;
}
/* The text of a STRING argument, or NULL. */
static inline const char *tevl_arg_text(const TevlBuiltinArgs *a, int64_t i)
{
    const TevlValue *v = tevl_arg(a, i);
    return v != NULL && v->type == TEVL_STRING ? v->payload.text : NULL;
}
/* Make r a STRING holding a copy of n bytes of text; XU_NOMEM when the copy
 * cannot be had (r is then left alone). */
XUStatus tevl_set_text(TevlContext *ctx, TevlValue *r, const char *text, size_t n);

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
/* Free the cells nothing reachable holds; call it only where
 * tevl_collect_safe says no evaluation is in flight. */
XUStatus tevl_values_collect(TevlContext *ctx);
/* True when the outermost run of the main program (runs deep) is between
 * statements. */
int tevl_collect_safe(const TevlContext *ctx, int32_t runs);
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

/* Control and system (sys_control.cc, sys_info.cc). */
XUStatus tevl_builtin_exit(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_setjmp(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_longjmp(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_execute(TevlContext *ctx, TevlBuiltinArgs *args);
/* The setjmp records of a frame go (its code ends, or the frame does). */
void tevl_setjmp_records_free(TevlContext *ctx, TevlCallFrame *frame);
XUStatus tevl_status_set(TevlContext *ctx, int64_t severity, int64_t reason, int64_t code,
                         const char *message);
XUStatus tevl_builtin_getautos(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_getglobals(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_descval(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_vcount(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_memorystats(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_debugstate(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_poolinfo(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_sleep(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_getenv(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_libname(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_runmode(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_fmtvar(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_timestamp(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_descval_line(TevlContext *ctx, TevlValue *v, TevlStrbuf *buf);

/* Macro variables and host symbols (macros.cc). */
XUStatus tevl_builtin_symput(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_symget(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_symdel(TevlContext *ctx, TevlBuiltinArgs *args);
char *tevl_macro_get(TevlContext *ctx, TevlValue *name);
int tevl_macro_put(TevlContext *ctx, const char *name, size_t nameLength, const char *value,
                   size_t valueLength);
XUStatus tevl_symbol_define(TevlContext *ctx, TevlSymbolRecord *record);
TevlSymbolRecord *tevl_symbol_lookup(TevlContext *ctx, const char *name, size_t length);
/* "&name" while tokens are collected: 1 when the macro's tokens replaced
 * the "&" token at the tail, 0 when the name is to be added as it is, or a
 * negative value when memory failed. */
int tevl_macro_substitute(TevlContext *ctx, const char *name, int64_t blanks);

/* Encryption, status and action state (crypt.cc). */
XUStatus tevl_builtin_encrypt(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_decrypt(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_codetostatus(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_actionstate(TevlContext *ctx, TevlBuiltinArgs *args);
typedef struct TevlBytes {
    void *data;
    size_t length;
} TevlBytes;
XUStatus tevl_encrypt(TevlContext *ctx, TevlValue *text, TevlValue *out);
XUStatus tevl_decrypt(TevlContext *ctx, const TevlBytes *in, TevlBytes *out);
void tevl_encryption_release(TevlContext *ctx);
/* True when the host set a key of its own in "tevl.codeKey" (not the
 * built-in words, which are public). */
int tevl_code_key_own(TevlContext *ctx);

/* Sorting, math and random (sort_math.cc). */
XUStatus tevl_builtin_sort(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_min(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_max(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_sqrt(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_lgamma(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_exp(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_log(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_traceback(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_allper(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_randperk(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_randperm(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_xrand(TevlContext *ctx, TevlBuiltinArgs *args);
int tevl_missing_compare(TevlContext *ctx, double a, double b);
double tevl_lgamma(double x);

/* JSON to TEVL (json.cc). */
XUStatus tevl_builtin_json2tevl(TevlContext *ctx, TevlBuiltinArgs *args);
XUStatus tevl_builtin_json2tevlsrc(TevlContext *ctx, TevlBuiltinArgs *args);
/* The TEVL source of a JSON object text, new in the general pool; NULL with
 * the status in ctx->lastStatus. */
char *tevl_json_to_source(TevlContext *ctx, const char *json);
/* The value of a JSON object text into result; 0, or the status of the
 * refusal (0x8afff1c7 and its kin, XU_NOMEM). */
XUStatus tevl_json_to_value(TevlContext *ctx, const char *json, size_t length, TevlValue *result);

#endif /* TEVL_BUILTINS_H */

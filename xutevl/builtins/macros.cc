/*
 * macros.cc - macro variables (symput, symputx, symget, symdel, the
 * "&name" references of source text and the host's list of macros) and
 * the host symbol table.
 *
 * With the host's macro handlers installed every operation goes to the
 * host; otherwise the context keeps the variables in its tracker "tevl",
 * keyed by the name's bytes, each value a NUL-terminated text the tracker's
 * entry owns (freed by address when it is replaced or deleted). A value is
 * replaced by storing the new text first and freeing the old one after, so
 * a failure leaves the old value in place.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "gvunicode.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

constexpr XUStatus kTooMany = (XUStatus)0x8afff0c4;
constexpr XUStatus kTooFew = (XUStatus)0x8afff0c5;
constexpr XUStatus kConverted = (XUStatus)0x8afff140;
constexpr XUStatus kBadFirst = (XUStatus)0x8afff1dd;
constexpr XUStatus kBadLater = (XUStatus)0x8afff1de;
constexpr XUStatus kSymbolDefined = (XUStatus)0x8afff1d5;

/* Nested "&name" substitutions stop here: a macro that names itself. */
constexpr uint8_t kMacroDepth = 16;

/* Result codes of symput and symputx. */
enum {
    kStored = 1, kArgCountHigh = 2, kArgCountLow = 3, kEmptyName = 7, kNotFormatted = 9,
    kScopeType = 10, kNoBuffer = 13, kBadName = -2, kNoCopy = -3, kNoReplace = -5
};

void trimBlanks(const char **text, size_t *n, bool leading, bool trailing)
{
    if (leading)
        while (*n > 0 && **text == ' ')
            ++*text, --*n;
    if (trailing)
        while (*n > 0 && (*text)[*n - 1] == ' ')
            --*n;
}

/* Letters, digits and "_" only; the first bad character is reported. The
 * name is NUL-terminated at n for the message. */
bool nameValid(TevlContext *ctx, const char *name, size_t n)
{
    for (size_t i = 0; i < n;) {
        const auto *p = reinterpret_cast<const uint8_t *>(name + i);
        size_t step = gvUtf8SeqLen(p);
        if (step == 0 || i + step > n)
            step = 1;
        const bool ok = *p == '_' || (step <= n - i && gvUtf8ClassApply(p, gvIsAlnumT));
        if (!ok) {
            char shown[256];
            const size_t m = n < sizeof shown - 1 ? n : sizeof shown - 1;
            memcpy(shown, name, m);
            shown[m] = 0;
            tevl_post(ctx, XU_SEV_ERROR, i == 0 ? kBadFirst : kBadLater, shown);
            return false;
        }
        i += step;
    }
    return true;
}

/* A NUL-terminated copy that the macro table owns. */
char *valueCopy(TevlContext *ctx, const char *value, size_t n)
{
    return tevl_pool_strndup(ctx->valuePool, value, n);
}

XUTrackerh table(TevlContext *ctx) { return ctx->macroSymbols; }

/* Store a value under a valid name; the codes of symput. */
int store(TevlContext *ctx, const char *name, size_t nameLength, const char *value, size_t valueLength)
{
    if (!nameValid(ctx, name, nameLength))
        return kBadName;
    char *copy = valueCopy(ctx, value, valueLength);
    if (copy == NULL)
        return kNoCopy;
    XUTrackerh t = table(ctx);
    XUResource *res = t->trackerFind(t, 0, 0, name, nameLength);
    if (res != NULL) {
        void *old = NULL;
        XUStatus st = t->trackerReplace(t, res, copy, &old);
        t->trackerRelease(t, res);
        if (st != XU_OK) {
            tevl_free(copy);
            return kNoReplace;
        }
        tevl_free(old);
        return kStored;
    }
    XUStatus st = XU_OK;
    res = t->trackerAdd(t, XU_TRACK_KEYED, 0, copy, 0, name, nameLength, &st);
    if (res == NULL) {
        tevl_free(copy);
        return kNoCopy;
    }
    t->trackerRelease(t, res);
    return kStored;
}

/* The value of a name in the context's table as a value-pool text, or NULL. */
char *lookup(TevlContext *ctx, const char *name, size_t n)
{
    XUTrackerh t = table(ctx);
    XUResource *res = t->trackerFind(t, 0, 0, name, n);
    if (res == NULL)
        return NULL;
    const char *value = static_cast<const char *>(res->value);
    char *copy = value != NULL ? tevl_text_dup(ctx, value, strlen(value)) : NULL;
    t->trackerRelease(t, res);
    return copy;
}

/* The name a symget, symdel or "&name" gives: leading blanks skipped,
 * trailing ones not part of it; false for a text of blanks only. */
bool nameOf(const TevlValue *v, const char **name, size_t *n, bool trimTrailing)
{
    if (v == NULL || v->type != TEVL_STRING || v->payload.text == NULL)
        return false;
    *name = v->payload.text;
    *n = strlen(v->payload.text);
    trimBlanks(name, n, true, trimTrailing);
    return *n > 0;
}

/* Drop the "&" token at the tail of the statement's tokens: the token
 * before it is known from its append, so a long statement costs no walk. */
void dropTail(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *tail = list->tail;
    if (tail == NULL)
        return;
    TevlToken *before = list->tailPrev;
    if (list->head == tail)
        before = NULL;
    else if (before == NULL || before->next != tail)
        for (TevlToken *t = list->head; t != tail; t = t->next)
            before = t;
    list->tailPrev = NULL;
    if (before == NULL)
        list->head = NULL;
    else
        before->next = NULL;
    list->tail = before;
    --list->count;
    tevl_token_free(ctx, tail);
}

/* Tokens a statement may reach while macros are substituted into it. */
constexpr int64_t kStatementTokens = TEVL_STATEMENT_TOKENS_MAX;

/* Add the tokens of a macro's text up to its end or a ";". */
XUStatus addTokens(TevlContext *ctx, const char *text, int64_t blanks)
{
    TevlScanToken *tok = tevl_scan_record_new(ctx, strlen(text) + 16);
    if (tok == NULL)
        return XU_NOMEM;
    const char *cursor = ctx->scanCursor;
    const uint8_t newline = ctx->newlineSeen, atStart = ctx->atStatementStart;
    const int64_t line = ctx->externalLine;
    ctx->scanCursor = text;
    ctx->newlineSeen = 0;
    ctx->atStatementStart = 0;
    XUStatus st = XU_OK;
    bool first = true;
    for (;;) {
        st = tevl_scan_next(ctx, tok);
        if (st != XU_OK || tok->kind == TK_SEMI)
            break;
        const int64_t b = first ? blanks : tok->blanks;
        first = false;
        if (tevl_stmt_tokens(ctx)->count >= kStatementTokens) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_STATEMENT_TOKENS,
                      static_cast<long long>(kStatementTokens));
            st = TEVL_E_STATEMENT_TOKENS;
            break;
        }
        /* A long substitution still stops when the run is cancelled. */
        if (tevl_flags(ctx) & TEVL_FLAG_CANCEL) {
            st = TEVL_RUN_CANCELLED;
            break;
        }
        st = tok->dotted ? tevl_dotted_name_add(ctx, tok->text, b)
                         : ctx->tevl_token_add(ctx, static_cast<int>(tok->kind), tok->text, b);
        if (st != XU_OK)
            break;
    }
    ctx->scanCursor = cursor;
    ctx->newlineSeen = newline;
    ctx->atStatementStart = atStart;
    ctx->externalLine = line;
    tevl_free(tok);
    return st == XU_ENDOFDATA ? XU_OK : st;
}

} // namespace

/* ----------------------------------------------------------- the table */

int tevl_macro_put(TevlContext *ctx, const char *name, size_t nameLength, const char *value,
                   size_t valueLength)
{
    if (name == NULL || value == NULL)
        return kBadName;
    return store(ctx, name, nameLength, value, valueLength);
}

char *tevl_macro_get(TevlContext *ctx, TevlValue *nameValue)
{
    const char *name;
    size_t n;
    if (!nameOf(nameValue, &name, &n, true)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        return NULL;
    }
    if (ctx->macroGetHandler != NULL) {
        const char *answer = ctx->macroGetHandler(ctx, name, n, NULL);
        return answer != NULL ? tevl_text_dup(ctx, answer, strlen(answer)) : NULL;
    }
    if (!nameValid(ctx, name, n))
        return NULL;
    return lookup(ctx, name, n);
}

XUStatus tevl_set_macros(TevlContext *ctx, TevlValue *list)
{
    if (list == NULL || list->type != TEVL_LIST ||
        (list->length > 0 && (list->payload.slots == NULL || list->payload.slots[0] == NULL)))
        return TEVL_E_NOT_LIST;
    XUStatus result = XU_OK;
    for (int64_t i = 0; i < list->length; ++i) {
        const TevlValue *v = list->payload.slots[i];
        if (v == NULL || v->name == NULL)
            continue;
        /* A value that is no text ends the list: what came before it stays set. */
        if (v->type != TEVL_STRING) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
            return TEVL_E_ARGTYPE;
        }
        const char *text = v->payload.text != NULL ? v->payload.text : "";
        const int code = tevl_macro_put(ctx, v->name, strlen(v->name), text, strlen(text));
        if (code != kStored && result == XU_OK)
            result = code == kBadName ? TEVL_E_ARGTYPE : XU_NOMEM;
    }
    return result;
}

int tevl_macro_substitute(TevlContext *ctx, const char *name, int64_t blanks)
{
    /* A macro that names itself, directly or through others, would grow
     * the statement without end. */
    for (uint8_t i = 0; i < ctx->macroDepth && i < kMacroDepth; ++i)
        if (tevl_strcasecmp(ctx->macroNames[i], name) == 0) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_MACRO_RECURSES, name);
            ctx->lastStatus = TEVL_E_MACRO_RECURSES;
            return -1;
        }
    if (ctx->macroDepth >= kMacroDepth) {
        tevl_post(ctx, XU_SEV_NOTE, TEVL_N_MACRO_UNKNOWN, name);
        return 0;
    }
    TevlValue probe;
    memset(&probe, 0, sizeof probe);
    probe.type = TEVL_STRING;
    probe.payload.text = const_cast<char *>(name);
    char *text = tevl_macro_get(ctx, &probe);
    if (text == NULL) {
        TevlList *list = tevl_stmt_tokens(ctx);
        tevl_post(ctx, XU_SEV_NOTE, TEVL_N_MACRO_UNKNOWN, name);
        tevl_error_mark_compile(ctx, list->tail, 0);
        return 0;
    }
    /* The "&" token goes; the macro's tokens take its place, the first one
     * after the blanks that stood before the "&". */
    const int64_t before = tevl_stmt_tokens(ctx)->tail != NULL ? tevl_stmt_tokens(ctx)->tail->blanks : blanks;
    dropTail(ctx);
    ctx->macroNames[ctx->macroDepth++] = name;
    XUStatus st = addTokens(ctx, text, before);
    --ctx->macroDepth;
    tevl_free(text);
    if (st != XU_OK)
        ctx->lastStatus = st; /* what failed in the macro's text: the caller's status */
    return st == XU_OK ? 1 : -1;
}

/* ------------------------------------------------------------ builtins */

XUStatus tevl_builtin_symput(TevlContext *ctx, TevlBuiltinArgs *a)
{
    const bool plain = (a->rowFlags & 1u) != 0; /* symput; symputx trims */
    TevlValue *r = a->result;
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 1024);
    if (buf == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, XU_NOMEM);
        tevl_set_int(r, kNoBuffer);
        return XU_OK;
    }
    int code = 0;
    char scope = 'G';
    const char *name = NULL, *value = NULL;
    size_t nameLength = 0, valueLength = 0;
    if (a->count < 2) {
        tevl_post(ctx, XU_SEV_WARNING, kTooFew);
        code = kArgCountLow;
    } else if (a->count > 3 || (plain && a->count == 3)) {
        tevl_post(ctx, XU_SEV_WARNING, kTooMany);
        code = kArgCountHigh;
    } else if (a->count == 3 && !tevl_arg_is(a, 2, TEVL_STRING)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        code = kScopeType;
    } else if (!tevl_arg_is(a, 0, TEVL_STRING)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        code = kStored;
    }
    if (code == 0) {
        if (a->count == 3) {
            const char *s = tevl_arg_text(a, 2);
            scope = s != NULL && s[0] != 0 ? s[0] : 0;
        }
        name = a->args[0]->payload.text != NULL ? a->args[0]->payload.text : "";
        nameLength = strlen(name);
        if (!plain)
            trimBlanks(&name, &nameLength, true, true);
        if (nameLength == 0) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
            code = kEmptyName;
        }
    }
    if (code == 0) {
        TevlValue *v = a->args[1];
        if (v != NULL && v->type == TEVL_STRING) {
            value = v->payload.text != NULL ? v->payload.text : "";
            valueLength = strlen(value);
        } else {
            TevlValue *best = ctx->bestHolder != NULL ? ctx->bestHolder->format : NULL;
            XUStatus st = best != NULL && v != NULL
                              ? tevl_strbuf_append_formatted(ctx, v, best, buf, 1, NULL, 0)
                              : TEVL_E_NOT_FORMATTABLE;
            if (st != XU_OK) {
                tevl_post_status(ctx, XU_SEV_WARNING, st);
                code = kNotFormatted;
            } else {
                if (plain)
                    tevl_post(ctx, XU_SEV_WARNING, kConverted);
                value = buf->text;
                valueLength = buf->length;
            }
        }
        if (code == 0 && !plain)
            trimBlanks(&value, &valueLength, true, true);
    }
    if (code == 0) {
        if (ctx->macroPutHandler != NULL)
            code = ctx->macroPutHandler(ctx, name, nameLength, value, valueLength, scope);
        else
            code = store(ctx, name, nameLength, value, valueLength);
    }
    tevl_strbuf_free(ctx, buf);
    tevl_set_int(r, code);
    return XU_OK;
}

XUStatus tevl_builtin_symget(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    if (a->count != 1) {
        tevl_post(ctx, XU_SEV_WARNING, kTooMany);
        tevl_set_int(r, kArgCountHigh);
        return XU_OK;
    }
    const char *name;
    size_t n;
    if (!nameOf(a->args[0], &name, &n, true)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        tevl_set_double(r, tevl_missing_value_lookup(ctx, "."));
        return XU_OK;
    }
    char *value = NULL;
    if (ctx->macroGetHandler != NULL) {
        const char *answer = ctx->macroGetHandler(ctx, name, n, NULL);
        value = answer != NULL ? tevl_text_dup(ctx, answer, strlen(answer)) : NULL;
    } else if (nameValid(ctx, name, n)) {
        value = lookup(ctx, name, n);
    }
    if (value == NULL) {
        tevl_set_double(r, tevl_missing_value_lookup(ctx, "."));
        return XU_OK;
    }
    r->type = TEVL_STRING;
    r->payload.text = value;
    r->length = static_cast<int64_t>(strlen(value));
    return XU_OK;
}

XUStatus tevl_builtin_symdel(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    if (a->count != 1) {
        tevl_post(ctx, XU_SEV_WARNING, kTooMany);
        tevl_set_int(r, kArgCountHigh);
        return XU_OK;
    }
    if (!tevl_arg_is(a, 0, TEVL_STRING)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        tevl_set_int(r, 1);
        return XU_OK;
    }
    const char *name;
    size_t n;
    if (!nameOf(a->args[0], &name, &n, true)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        tevl_set_int(r, kEmptyName);
        return 1;
    }
    if (ctx->macroDelHandler != NULL) {
        tevl_set_bool(r, ctx->macroDelHandler(ctx, name, n) != 0);
        return XU_OK;
    }
    XUTrackerh t = table(ctx);
    XUResource *res = t->trackerFind(t, 0, 0, name, n);
    if (res == NULL) {
        tevl_set_bool(r, 0);
        return XU_OK;
    }
    void *value = res->value;
    t->trackerDiscard(t, XU_TRACK_REMOVE_HELD | XU_TRACK_ENTRY_ONLY, res);
    tevl_free(value);
    tevl_set_bool(r, 1);
    return XU_OK;
}

/* ------------------------------------------------------- host symbols */

XUStatus tevl_symbol_define(TevlContext *ctx, TevlSymbolRecord *record)
{
    if (record == NULL || record->name == NULL)
        return XU_ARGERROR;
    XUTrackerh t = ctx->hostSymbols;
    XUResource *res = t->trackerFind(t, 0, 0, record->name, record->nameLength);
    if (res != NULL) {
        t->trackerRelease(t, res);
        return kSymbolDefined;
    }
    XUStatus st = XU_OK;
    res = t->trackerAdd(t, XU_TRACK_KEYED, 0, record, 0, record->name, record->nameLength, &st);
    if (res == NULL)
        return XU_NOMEM;
    t->trackerRelease(t, res);
    return XU_OK;
}

TevlSymbolRecord *tevl_symbol_lookup(TevlContext *ctx, const char *name, size_t length)
{
    if (name == NULL)
        return NULL;
    XUTrackerh t = ctx->hostSymbols;
    XUResource *res = t->trackerFind(t, 0, 0, name, length);
    if (res == NULL)
        return NULL;
    auto *record = static_cast<TevlSymbolRecord *>(res->value);
    t->trackerRelease(t, res);
    return record;
}

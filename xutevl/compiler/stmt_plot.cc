/*
 * stmt_plot.cc - beginplot and launch, both sides, and the compile side of
 * delete.
 *
 * beginplot describes a plot: its tables (name = expression pairs, or one
 * expression named "__TABLE__"), attribute maps, switches and the raw lines
 * up to endplot. At run time its expressions are evaluated, tables are
 * looked up in the table facility, and the record goes to the host's plot
 * handler, which draws. Every table handle is given back afterwards.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuctb.h"

namespace {

// Each code ties a word of kOptions to its case in the compile switch. They count up from 202, so
// kAspect is 203 and kYScaleGroup 228, with kDescription set apart at 243. None may be 0, because
// the pctlevel and uniform cases use 0 for a word that was not found.
enum Option {
    kAll = 202, kAspect, kBy, kBottom, kCycle, kDataMap, kGraph, kGroup, kLeft, kNoLegend,
    kNoBorder, kNoCycle, kNoOpaque, kNoWall, kPctLevel, kPctDec, kPercent, kRangeMap, kRight,
    kScale, kTable, kTop, kUniform, kXScale, kXScaleGroup, kYScale, kYScaleGroup,
    kDescription = 243
};

// takesValue makes the compile loop demand an equals sign and drop it before the option's case
// runs; the case then reads the value from the head of the list.
struct OptionRow {
    const char *word;
    int code;
    bool takesValue;
};

// Options and the words used as their values share this table, so all, by, graph and scale are
// found here too; written as options they end in the switch's default error. The bound must match
// the number of rows, since a spare row would have a NULL word and option() calls strlen on it.
const OptionRow kOptions[29] = {
    {"all", kAll, false},           {"aspect", kAspect, true},        {"by", kBy, false},
    {"bottom", kBottom, false},     {"cycleattrs", kCycle, false},    {"dattrmap", kDataMap, true},
    {"des", kDescription, true},    {"description", kDescription, true},
    {"graph", kGraph, false},       {"group", kGroup, false},         {"left", kLeft, false},
    {"noautolegend", kNoLegend, false}, {"noborder", kNoBorder, false},
    {"nocycleattrs", kNoCycle, false}, {"noopaque", kNoOpaque, false}, {"nowall", kNoWall, false},
    {"pctlevel", kPctLevel, true},  {"pctndec", kPctDec, true},       {"percent", kPercent, false},
    {"rattrmap", kRangeMap, true},  {"right", kRight, false},         {"scale", kScale, false},
    {"table", kTable, true},        {"top", kTop, false},             {"DISABLEuniform", kUniform, true},
    {"xscale", kXScale, false},     {"xscalegroup", kXScaleGroup, false},
    {"yscale", kYScale, false},     {"yscalegroup", kYScaleGroup, false},
};

// Gives NULL for a missing token, another kind of token or an unknown word, so callers may pass
// list->head unchecked. Comparing lengths first keeps a prefix from matching: by does not match a
// longer word that begins with it.
const OptionRow *option(const TevlToken *t)
{
    if (t == NULL || t->kind != TK_NAME)
        return NULL;
    for (const OptionRow &row : kOptions)
        if (strlen(row.word) == t->textLength && tevl_name_equal(row.word, t->text, t->textLength))
            return &row;
    return NULL;
}

// Posts the specific status and then TEVL_E_PLOT, drops the tokens and hands the specific status
// back, so a caller can return the result directly. Without a token to point at, the mark is made
// with -1 instead of 0.
XUStatus plotFails(TevlContext *ctx, XUStatus status, const TevlToken *at)
{
    tevl_error_mark_compile(ctx, at, at != NULL ? 0 : -1);
    tevl_post(ctx, XU_SEV_ERROR, status);
    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_PLOT);
    tevl_token_list_free(ctx, NULL);
    return status;
}

/* One expression of an option, or NULL after the failure was posted. */
TevlExpr *optionExpr(TevlContext *ctx, TevlList *list, uint32_t flags)
{
    // An option with nothing after its equals sign gives NULL without a call to the parser; the
    // caller turns NULL into that option's own status.
    return list->head != NULL ? tevl_parse_expression(list, ctx, flags) : NULL;
}

// Fills two parallel arrays, so one index in pairNames and pairExprs belongs to one table.
// TEVL_PLOT_PAIRS limits both and is tested before either is written.
XUStatus addPair(TevlContext *ctx, TevlPlotRecord *r, const char *name, size_t length, TevlExpr *e)
{
    if (r->pairCount == TEVL_PLOT_PAIRS)
        return TEVL_E_PLOT_TABLES;
    // The source has a length and need not be terminated. The extra byte is not written here, so
    // the copy's terminator relies on the arena memory being zeroed.
    char *copy = static_cast<char *>(tevl_arena_alloc(ctx->currentStream, length + 1));
    if (copy == NULL)
        return XU_NOMEM;
    memcpy(copy, name, length);
    r->pairNames[r->pairCount] = copy;
    r->pairExprs[r->pairCount++] = e;
    return XU_OK;
}

// Returns a status that the compile loop hands to plotFails. A second table option adds to the
// pairs already in the record.
XUStatus tableList(TevlContext *ctx, TevlList *list, TevlPlotRecord *r)
{
    if (list->head == NULL)
        return TEVL_E_NO_STOP;
    if (list->head->kind != TK_LPAREN) {
        TevlExpr *e = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND);
        if (e == NULL)
            return TEVL_E_PLOT_TABLE_EXPR;
        return addPair(ctx, r, "__TABLE__", 9, e);
    }
    tevl_token_drop(ctx, list);
    for (;;) {
        TevlToken *name = list->head;
        if (name == NULL)
            return TEVL_E_NO_STOP;
        if (name->kind != TK_NAME)
            return TEVL_E_PLOT_TABLE_NAME;
        // Popped rather than dropped, because addPair still reads the name after the expression
        // has been parsed.
        tevl_list_pop(list);
        if (list->head == NULL)
            return TEVL_E_NO_STOP;
        if (list->head->kind != TK_EQ)
            return TEVL_E_NO_EQUALS;
        tevl_token_drop(ctx, list);
        TevlExpr *e = tevl_parse_expression(list, ctx, TP_RPAREN | TP_OPERAND);
        if (e == NULL)
            return TEVL_E_PLOT_TABLE_EXPR;
        XUStatus st = addPair(ctx, r, name->text, name->textLength, e);
        if (st != XU_OK)
            return st;
        // The expression may stop at the closing parenthesis, and stopCode tells whether it did.
        // Nothing here drops that parenthesis, so the parser must have taken it. With two pairs
        // the first pass finds another name and goes round; the second stops at the parenthesis
        // and returns.
        if (ctx->currentStream->stopCode & TP_RPAREN || list->head == NULL)
            return XU_OK;
    }
}

char *streamText(TevlContext *ctx, const char *text, size_t length)
{
    return tevl_text_dup(ctx, text, length);
}

} // namespace

XUStatus tevl_stmt_beginplot_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    if (list->head == NULL)
        return plotFails(ctx, TEVL_E_NO_STOP, NULL);
    if (list->head->kind != TK_NAME)
        return plotFails(ctx, TEVL_E_TOKEN, list->head);
    // Nothing below sets the switches, expressions or pairCount to a starting value, so the record
    // depends on zeroed arena memory; a zero or NULL field means the option was not written.
    auto *r = static_cast<TevlPlotRecord *>(tevl_arena_alloc(ctx->currentStream, sizeof(TevlPlotRecord)));
    if (r == NULL)
        return plotFails(ctx, XU_NOMEM, NULL);
    // Options may come in any order. The token t is still used after it is popped, to mark the
    // place of a failure in its value.
    while (TevlToken *t = list->head) {
        const OptionRow *row = option(t);
        if (row == NULL)
            return plotFails(ctx, TEVL_E_PLOT_OPTION, t);
        tevl_list_pop(list);
        if (row->takesValue) {
            if (list->head == NULL)
                return plotFails(ctx, TEVL_E_NO_STOP, t);
            if (list->head->kind != TK_EQ) {
                tevl_error_mark_compile(ctx, list->head, 0);
                tevl_post(ctx, XU_SEV_ERROR, TEVL_E_PLOT);
                tevl_token_list_free(ctx, NULL);
                return TEVL_E_PLOT_EQUALS;
            }
            tevl_token_drop(ctx, list);
        }
        XUStatus st = XU_OK;
        switch (row->code) {
        case kCycle: r->cycleattrs = 1; break;
        case kNoCycle: r->nocycleattrs = 1; break;
        case kNoLegend: r->noautolegend = 1; break;
        case kNoBorder: r->noborder = 1; break;
        case kNoWall: r->nowall = 1; break;
        case kNoOpaque: r->noopaque = 1; break;
        case kAspect:
            if ((r->aspectExpr = optionExpr(ctx, list, TP_END | TP_OPERAND)) == NULL)
                st = TEVL_E_PLOT_ASPECT;
            break;
        case kPctDec:
            if ((r->pctExpr = optionExpr(ctx, list, TP_END | TP_OPERAND)) == NULL)
                st = TEVL_E_PLOT_PCTDEC;
            break;
        case kDescription:
            if ((r->descriptionExpr = optionExpr(ctx, list, TP_END | TP_OPERAND)) == NULL)
                st = TEVL_E_PLOT_DESCRIPTION;
            break;
        case kDataMap:
            // The slot's name is set at compile time because a run resets only its handle and
            // text.
            r->dataMap.name = "___DATTRMAP___";
            if ((r->dataMapExpr = optionExpr(ctx, list, TP_END | TP_OPERAND)) == NULL)
                st = TEVL_E_PLOT_DATAMAP;
            break;
        case kRangeMap:
            r->rangeMap.name = "___RATTRMAP___";
            if ((r->rangeMapExpr = optionExpr(ctx, list, TP_END | TP_OPERAND)) == NULL)
                st = TEVL_E_PLOT_RANGEMAP;
            break;
        // The value is a bare word found through the same table, not an expression: graph gives 1,
        // by 2 and group 3. A word such as scale, or no token at all, gives 0 and fails.
        case kPctLevel: {
            const OptionRow *v = option(list->head);
            const int code = v != NULL ? v->code : 0;
            r->pctLevel = code == kGraph ? 1 : code == kBy ? 2 : code == kGroup ? 3 : 0;
            if (r->pctLevel == 0)
                st = TEVL_E_PLOT_PCTLEVEL;
            else
                tevl_token_drop(ctx, list);
            break;
        }
        case kUniform: {
            const OptionRow *v = option(list->head);
            const int code = v != NULL ? v->code : 0;
            static const struct {
                int code;
                uint32_t value;
            } kUniformWords[] = {{kAll, 7},    {kGroup, 1},       {kScale, 2},  {kXScale, 3},
                                 {kXScaleGroup, 4}, {kYScale, 5}, {kYScaleGroup, 6}};
            // Translates the word's code into the stored number: scale has code 221 and stores 2,
            // xscalegroup has 226 and stores 4.
            for (const auto &w : kUniformWords)
                if (w.code == code)
                    r->uniform = w.value;
            if (r->uniform == 0)
                st = TEVL_E_PLOT_UNIFORM;
            else
                tevl_token_drop(ctx, list);
            break;
        }
        case kTable:
            st = tableList(ctx, list, r);
            break;
        // Reached by words that are in the table but have no case of their own, such as left,
        // percent or xscale.
        default:
            st = TEVL_E_PLOT_OPTION;
            break;
        }
        if (st != XU_OK)
            return plotFails(ctx, st, t);
    }
    // One slot per pair, in the same order, lets the run fill tables[i] from pairExprs[i]. The
    // slots share the name copies made by addPair. Without pairs no array is allocated, and
    // tableCount 0 keeps the run's loops away from it.
    r->tableCount = r->pairCount;
    if (r->pairCount > 0) {
        r->tables = static_cast<TevlPlotTable *>(
            tevl_arena_alloc(ctx->currentStream, r->pairCount * sizeof(TevlPlotTable)));
        if (r->tables == NULL)
            return plotFails(ctx, XU_NOMEM, NULL);
        for (uint64_t i = 0; i < r->pairCount; ++i)
            r->tables[i].name = r->pairNames[i];
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_BEGINPLOT);
    if (e == NULL)
        return plotFails(ctx, XU_NOMEM, NULL);
    e->payload = r;
    /* The lines up to endplot become the entry's text (tevl_raw_block_line). */
    ctx->rawText = tevl_strbuf_create(ctx, 8192);
    if (ctx->rawText == NULL)
        return XU_NOMEM;
    // Switched on last, when the entry and its text buffer both exist, so that no raw line is
    // collected without a place to go.
    ctx->rawBlock = 1;
    return XU_OK;
}

// Resets the record, evaluates the expressions, calls the plot handler and cleans up. The record
// belongs to the code entry and is used again by every run of it, so results of one run must not
// stay in it. The first failure in st skips the remaining evaluations and the handler, but not the
// cleanup.
XUStatus tevl_stmt_beginplot_exec(TevlCodeEntry *e, TevlContext *ctx)
{
    auto *r = static_cast<TevlPlotRecord *>(e->payload);
    auto *facility = static_cast<XUCtbFacility *>(ctx->tableFacility);
    XUStatus st = XU_OK;
    for (uint64_t i = 0; i < r->tableCount; ++i)
        r->tables[i].handle = NULL, r->tables[i].text = NULL;
    r->dataMap.handle = r->rangeMap.handle = NULL;
    r->dataMap.text = r->rangeMap.text = NULL;
    r->description = NULL;
    // Here -1 means not given: number() leaves its output alone when the option has no expression.
    r->aspect = -1;
    r->pctDecimals = -1;
    /* A table operand: its text, or its facility handle. */
    auto fill = [&](TevlExpr *expr, TevlPlotTable *slot) -> XUStatus {
        if (expr == NULL)
            return XU_OK;
        TevlValue *v = tevl_evaluate(ctx, expr, NULL, NULL);
        // A NULL value has to end as a failure. If lastStatus is still XU_OK, XU_NOMEM takes its
        // place, or the plot would go on with the operand missing.
        if (v == NULL)
            return ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
        XUStatus s = XU_OK;
        if (v->type == TEVL_STRING) {
            const char *text = v->payload.text != NULL ? v->payload.text : "";
            // Copied because the value is released below, while the handler reads the text later.
            // A NULL text becomes an empty string, which keeps it distinct from a slot that was
            // not filled.
            if ((slot->text = streamText(ctx, text, strlen(text))) == NULL)
                s = XU_NOMEM;
        } else if (v->type == TEVL_TABLE) {
            // The table value's bytes and length are the lookup key. No facility, no lookup
            // function and a failed lookup all end in a NULL handle and the same status.
            slot->handle = facility != NULL && facility->lookup != NULL
                               ? facility->lookup(facility, v->payload.bytes, v->length)
                               : NULL;
            if (slot->handle == NULL)
                s = XU_NOMEM;
        } else {
            s = TEVL_E_PLOT_TYPE;
        }
        tevl_value_release(ctx, v, 0);
        return s;
    };
    auto number = [&](TevlExpr *expr, double *out) -> XUStatus {
        if (expr == NULL)
            return XU_OK;
        TevlValue *v = tevl_evaluate(ctx, expr, NULL, NULL);
        if (v == NULL)
            return ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
        XUStatus s = XU_OK;
        // An integer is widened to double; a string or any other type is refused, not converted.
        if (v->type == TEVL_INT64)
            *out = static_cast<double>(v->payload.i64);
        else if (v->type == TEVL_DOUBLE)
            *out = v->payload.d;
        else
            s = TEVL_E_PLOT_NUMBER;
        tevl_value_release(ctx, v, 0);
        return s;
    };
    if (r->descriptionExpr != NULL) {
        TevlValue *v = tevl_evaluate(ctx, static_cast<TevlExpr *>(r->descriptionExpr), NULL, NULL);
        if (v == NULL) {
            st = ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
        } else {
            if (v->type == TEVL_STRING) {
                /* A copy: a literal's text is not a block of ours to take. */
                const char *text = v->payload.text != NULL ? v->payload.text : "";
                if ((r->description = streamText(ctx, text, strlen(text))) == NULL)
                    st = XU_NOMEM;
            } else {
                st = TEVL_E_PLOT_DESCRIPTION_TYPE;
            }
            tevl_value_release(ctx, v, 0);
        }
    }
    for (uint64_t i = 0; i < r->tableCount && st == XU_OK; ++i)
        st = fill(static_cast<TevlExpr *>(r->pairExprs[i]), &r->tables[i]);
    if (st == XU_OK)
        st = fill(static_cast<TevlExpr *>(r->dataMapExpr), &r->dataMap);
    if (st == XU_OK)
        st = fill(static_cast<TevlExpr *>(r->rangeMapExpr), &r->rangeMap);
    if (st == XU_OK)
        st = number(static_cast<TevlExpr *>(r->aspectExpr), &r->aspect);
    double decimals = -1;
    // The cast cuts off the fraction, so 2.9 gives 2. The range test comes first because
    // converting a double that does not fit an int32_t is undefined; 2e6 or a NaN fails it and
    // gives -1, the same as an option that was not written.
    if (st == XU_OK && (st = number(static_cast<TevlExpr *>(r->pctExpr), &decimals)) == XU_OK)
        r->pctDecimals = decimals >= -1 && decimals <= 1e6 ? static_cast<int32_t>(decimals) : -1;
    // Borrowed from the code entry, so unlike the description it is not freed below.
    r->plotText = e->text;
    r->plotTextLength = e->textLength;
    // The handler must finish with the handles and copied texts before it returns, since they are
    // given back right after this call.
    if (st == XU_OK)
        st = ctx->plotHandler != NULL ? ctx->plotHandler(ctx, r, NULL) : TEVL_E_NO_PLOT_HANDLER;
    /* Always: every handle back, every copied text freed. */
    auto clear = [&](TevlPlotTable *slot) {
        if (slot->handle != NULL && facility != NULL && facility->releaseTable != NULL)
            facility->releaseTable(facility, static_cast<XUCtbTable *>(slot->handle));
        // Cleared so that the record, which outlives this run, does not keep a handle that has
        // been given back.
        slot->handle = NULL;
        tevl_free(slot->text);
        slot->text = NULL;
    };
    for (uint64_t i = 0; i < r->tableCount; ++i)
        clear(&r->tables[i]);
    clear(&r->dataMap);
    clear(&r->rangeMap);
    tevl_free(r->description);
    r->description = NULL;
    // One place reports the status of whichever step failed, after the cleanup is done.
    if (st != XU_OK)
        tevl_post_status(ctx, XU_SEV_ERROR, st);
    return st;
}

// Takes one or more pairs of host = value, the value being a name or a string. The only successful
// way out is a complete pair that ends the list; an empty statement, another word or a list that
// ends inside a pair breaks out to the error at the bottom.
XUStatus tevl_stmt_launch_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_LAUNCH);
    if (e == NULL) {
        tevl_error_mark_compile(ctx, NULL, 1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_LAUNCH_RECORD);
        tevl_token_list_free(ctx, NULL);
        return XU_NOMEM;
    }
    bool any = false;
    while (TevlToken *word = tevl_list_pop(list)) {
        if (word->kind != TK_NAME || word->textLength != 4 || !tevl_name_equal(word->text, "host", 4))
            break;
        TevlToken *eq = tevl_list_pop(list);
        if (eq == NULL)
            break;
        if (eq->kind != TK_EQ) {
            tevl_error_mark_compile(ctx, eq, 0);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_EQUALS);
            tevl_token_list_free(ctx, NULL);
            return TEVL_E_INCOMPLETE;
        }
        TevlToken *host = tevl_list_pop(list);
        if (host == NULL)
            break;
        if (host->kind != TK_NAME && host->kind != TK_STRING) {
            tevl_error_mark_compile(ctx, host, 0);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TOKEN);
            tevl_token_list_free(ctx, NULL);
            return TEVL_E_TOKEN;
        }
        // A repeated host overwrites the earlier one, so the last pair counts.
        e->text = host->text;
        e->textLength = host->textLength;
        any = true;
        if (list->head == NULL)
            return tevl_stmt_done(ctx);
    }
    (void)any;
    tevl_error_mark_compile(ctx, NULL, -1);
    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_EQUALS);
    tevl_token_list_free(ctx, NULL);
    return TEVL_E_INCOMPLETE;
}

/* ------------------------------------------------------------- delete */

XUStatus tevl_stmt_delete_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    // tail points at the link to fill next, at first the variable first itself and then the newest
    // item's next, so targets keep their source order without a special case for the first one.
    TevlTargetItem *first = NULL, **tail = &first;
    while (list->head != NULL) {
        TevlPathStep *target = tevl_parse_statement_expr(list, ctx, TP_END | TP_OPERAND);
        if (target == NULL) {
            tevl_token_list_free(ctx, NULL);
            return TEVL_E_EXPR;
        }
        auto *item = static_cast<TevlTargetItem *>(tevl_arena_alloc(ctx->currentStream, sizeof(TevlTargetItem)));
        if (item == NULL)
            return XU_NOMEM;
        item->target = target;
        *tail = item;
        tail = &item->next;
    }
    // Emitted after all targets have parsed, so a bad one leaves no delete entry in the code. A
    // delete without targets is accepted and gets a NULL payload.
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_DELETE);
    if (e == NULL)
        return XU_NOMEM;
    e->payload = first;
    return tevl_stmt_done(ctx);
}

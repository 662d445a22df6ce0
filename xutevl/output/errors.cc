/*
 * errors.cc - where a statement failed: the statement's source text with a
 * caret under the failing token (at compile time and at run time), the
 * traceback of the user functions in progress, and the on-conditions that
 * decide what a raised condition does.
 *
 * Every line goes to the error journal: source and caret lines at severity
 * 4, "Traceback:" at 2, the traceback itself at 0. A statement read from a
 * program file is preceded by "FILE:LINE:", also at severity 4.
 */
#include <stdio.h>
#include <string.h>

#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"

// Reports failing statements to the error journal and decides the outcome of raised conditions.
// The compile-time marker works from the statement text in the current code stream, the run-time
// marker from the stream's line table, and both share the helpers that print the place and the
// caret. The run-time marker then adds a traceback built by walking the call frames. Condition
// handling walks the same frames to find a handler, and evaluates its expression when it has a
// value to deliver.
const char tevl_blank_argument[16] = {};

namespace {

const XUChar kLine[] = {'%', 'U', 's', 0};

// The text is passed as an argument to a fixed format, so percent signs in a source line are
// printed as they are.
void journalLine(TevlContext *ctx, int severity, const char *text)
{
    xuJnlPrint(ctx->errorJournal, severity, kLine, 0, text);
}

/* A caret line: blanks then "^", within its 2048-byte room. */
void caretLine(TevlContext *ctx, int64_t blanks)
{
    char line[2048];
    if (blanks < 0)
        blanks = 0;
    // Leaves two bytes for the caret and the terminator: at most 2046 blanks, the caret at index
    // 2046 and the zero at 2047.
    if (blanks > static_cast<int64_t>(sizeof line) - 2)
        blanks = sizeof line - 2;
    memset(line, ' ', static_cast<size_t>(blanks));
    line[blanks] = '^';
    line[blanks + 1] = 0;
    journalLine(ctx, XU_SEV_ERROR, line);
}

/* "FILE:LINE:" of a statement read from the program file; nothing for
 * statements of texts. */
void placeLine(TevlContext *ctx, int64_t line)
{
    if (ctx->sourceName == NULL || line <= 0)
        return;
    char text[4200];
    snprintf(text, sizeof text, "%s:%lld:", ctx->sourceName, static_cast<long long>(line));
    journalLine(ctx, XU_SEV_ERROR, text);
}

// A token's offset wins over the column; without a token, -1 stands for length - 1, so a text of
// 20 bytes gives 19. The result is capped at length. Both callers print one blank less than this
// value.
int64_t columnOf(const TevlToken *token, int64_t column, int64_t length)
{
    int64_t c = token != NULL ? static_cast<int64_t>(token->textOffset)
                : column == -1 ? length - 1
                               : column;
    return c > length ? length : c;
}

} // namespace

XUStatus tevl_error_mark_compile(TevlContext *ctx, const TevlToken *token, int64_t column)
{
    TevlCodeStream *s = ctx->currentStream;
    if (s == NULL || s->statementText == NULL || s->statementLength == 0)
        return XU_OK;
    const char *text = s->statementText;
    const int64_t length = static_cast<int64_t>(s->statementLength);
    if (ctx->compilingFile) {
        // The place is that of the statement's first token, not of the failing one; the failing
        // token and then the stream's statement line serve only when the token list is empty.
        const TevlToken *first = s->tokens.head != NULL ? s->tokens.head : token;
        placeLine(ctx, tevl_file_line(s, first != NULL ? first->line
                                                       : static_cast<int64_t>(s->statementLine)));
    }
    int64_t c = columnOf(token, column, length);
    int64_t caret = 0;
    int64_t offset = 0;
    /* Pieces of at most about 60 bytes, cut at character boundaries, up to
     * and including the one that holds the column. */
    char piece[80];
    // c counts down to the column within the current piece. With 150 ASCII bytes and c = 100, the
    // first piece takes 61 bytes and leaves c = 39; the second sets caret to 39, is printed, and
    // makes c negative, which ends the loop. The caret line then follows directly under that
    // piece, with 38 blanks.
    while (c > 0 && offset < length) {
        int64_t left = length - offset;
        int64_t take = left;
        if (left > 60) {
            take = 0;
            while (take <= 60) {
                size_t n = gvUtf8SeqLen(reinterpret_cast<const uint8_t *>(text + offset + take));
                // Steps over whole characters, and by one byte when no length is known, since a
                // step of 0 would loop forever.
                take += static_cast<int64_t>(n > 0 ? n : 1);
            }
            // A character cut short at the end of the text can carry take past it; this keeps the
            // copy inside the statement.
            if (take > left)
                take = left;
        }
        if (c < 60)
            caret = c;
        memcpy(piece, text + offset, static_cast<size_t>(take));
        piece[take] = 0;
        journalLine(ctx, XU_SEV_ERROR, piece);
        c -= take;
        offset += take;
    }
    caretLine(ctx, caret - 1);
    return XU_OK;
}

XUStatus tevl_error_mark_run(TevlContext *ctx, const TevlToken *token, int64_t column)
{
    TevlCodeStream *s = ctx->currentStream;
    const TevlCodeEntry *e = s != NULL ? s->currentEntry : NULL;
    // textLine counts from 1, with 0 meaning no source text. Without a usable line the source and
    // caret are skipped, but the traceback is still written.
    if (e != NULL && e->textLine > 0 && e->textLine <= s->lineIndex &&
        s->lineTable[e->textLine] != NULL) {
        const char *text = s->lineTable[e->textLine];
        placeLine(ctx, s->lineNumbers != NULL ? s->lineNumbers[e->textLine] : 0);
        journalLine(ctx, XU_SEV_ERROR, text);
        caretLine(ctx, columnOf(token, column, static_cast<int64_t>(strlen(text))) - 1);
    }
    char *trace = tevl_traceback_text(ctx);
    if (trace != NULL) {
        if (*trace != 0) {
            journalLine(ctx, XU_SEV_NOTE, "Traceback:");
            journalLine(ctx, 0, trace);
        }
        tevl_free(trace);
    }
    return XU_OK;
}

// Lists calls from the innermost outward, stopping before the base frame, in lines like "[  2]
// name(...)  5". The caller frees the returned text with tevl_free; it is NULL if no buffer could
// be made.
char *tevl_traceback_text(TevlContext *ctx)
{
    TevlStrbuf *out = tevl_strbuf_create(ctx, 1024);
    if (out == NULL)
        return NULL;
    TevlCodeStream *s = ctx->currentStream;
    int64_t line = s != NULL && s->currentEntry != NULL ? s->currentEntry->line : 0;
    for (TevlCallFrame *f = ctx->frame; f != NULL && f != &ctx->baseFrame; f = f->next) {
        char text[1200];
        // Functions with this flag show neither their name nor their parameters.
        const bool hidden = f->function != NULL && (f->function->flags & 0x2000);
        const char *name = f->function == NULL ? "" : hidden ? "<encrypted>" : f->function->name;
        tevl_format_message_buf(ctx, text, sizeof text, "[%3ld]  %Us(", static_cast<long>(f->depth),
                                name);
        tevl_strbuf_append_text(ctx, out, text);
        if (!hidden)
            for (TevlBinding *b = f->params; b != NULL; b = b->next) {
                tevl_value_text_named(ctx, text, b->name, b->value);
                tevl_strbuf_append_text(ctx, out, text);
                if (b->next != NULL)
                    tevl_strbuf_append_text(ctx, out, ",");
            }
        // Stored lines count from 0, so 4 is printed as 5.
        tevl_format_message_buf(ctx, text, sizeof text, ")  %ld\n", static_cast<long>(line + 1));
        tevl_strbuf_append_text(ctx, out, text);
        // A frame saves where its caller stood, so this becomes the line shown for the next frame
        // outward. It must follow the printing of the current frame.
        if (f->savedStream != NULL && f->savedPc > 0)
            line = tevl_entry(f->savedStream, f->savedPc)->line;
    }
    return tevl_strbuf_detach(ctx, out);
}

TevlValue *tevl_on_handler_run(TevlContext *ctx, const TevlOnSlot *slot)
{
    TevlValue *v = tevl_evaluate(ctx, slot->expr, NULL, NULL);
    if (v == NULL || slot->target == NULL)
        return v;
    // The target receives a copy, and the value itself still goes back to the caller. If the
    // target cannot be assigned, the value is released here and NULL returned.
    TevlValue *cell = tevl_assign(ctx, slot->target);
    if (cell == NULL) {
        tevl_value_release(ctx, v, 0);
        return NULL;
    }
    // The cell counts as in use just while the copy fills it.
    ++cell->useCount;
    tevl_value_copy(ctx, cell, v, 0);
    --cell->useCount;
    return v;
}

XUStatus tevl_on_condition(TevlContext *ctx, int condition, TevlValue **value, const char *name,
                           void *rowContext)
{
    (void)name;
    (void)rowContext;
    if (value != NULL)
        *value = NULL;
    // The range is checked first because condition indexes each frame's on array below.
    if (condition < 0 || condition >= TEVL_CONDITIONS)
        return TEVL_ON_NONE;
    const TevlOnSlot *slot = NULL;
    // The innermost frame with a nonzero action wins. The base frame is searched last and its next
    // pointer is not followed.
    for (TevlCallFrame *f = ctx->frame; f != NULL; f = f == &ctx->baseFrame ? NULL : f->next)
        if (f->on[condition].action != 0) {
            slot = &f->on[condition];
            break;
        }
    const int action = slot != NULL ? slot->action : 0;
    switch (action) {
    case 1: /* replace */
    case 5: /* return */
        // *value stays NULL when the handler has no expression or its evaluation fails, so callers
        // must expect REPLACE or RETURN without a value.
        if (value != NULL && slot->expr != NULL)
            *value = tevl_on_handler_run(ctx, slot);
        return action == 1 ? TEVL_ON_REPLACE : TEVL_ON_RETURN;
    case 0:
    // 6 gives the same answer as no handler but, being nonzero, it ends the search: set in an
    // inner frame, it hides a handler of an outer one.
    case 6:
        return TEVL_ON_NONE;
    case 2:
        return TEVL_ON_OTHER;
    case 3:
        return TEVL_ON_CANCEL;
    case 4:
        return TEVL_ON_IGNORE;
    default:
        return TEVL_ON_OTHER;
    }
}

/*
 * entries.cc - the host-facing compile and run entries: compiling a source
 * text statement by statement, compiling and running it, tokenizing a text,
 * setting and getting variables from host value cells, adopting a list of
 * named values as variables, and printing values
 * and server log lines.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

constexpr size_t kScanRoom = 1u << 20;

/* The word that ends a raw block when a line starts with it (after
 * blanks), followed by blanks, a ";" or the line's end: its length, else 0. */
size_t rawEndWord(const char *p, const char *end)
{
    static const char *const kEnds[] = {"endsource", "endplot", "enddesc"};
    for (const char *w : kEnds) {
        const size_t n = strlen(w);
        if (static_cast<size_t>(end - p) < n || !tevl_name_equal(p, w, n))
            continue;
        const char *q = p + n;
        while (q < end && (*q == ' ' || *q == '\t' || *q == '\r'))
            ++q;
        if (q == end || *q == ';')
            return n;
    }
    return 0;
}

/* The lines of a raw block (source, beginplot, functiondesc) come straight
 * from the text to tevl_raw_block_line, not through the scanner: "*", "#"
 * and comment marks in them are text. The lines are joined by their line
 * ends; the rest of the opening statement's line counts only when it is not
 * blank. */
XUStatus rawLines(TevlContext *ctx)
{
    const char *p = ctx->scanCursor;
    bool first = true, any = false;
    while (ctx->rawBlock) {
        const char *end = p;
        while (*end != 0 && *end != '\n')
            ++end;
        const char *word = p;
        while (word < end && (*word == ' ' || *word == '\t'))
            ++word;
        const size_t n = rawEndWord(word, end);
        if (n != 0) {
            XUStatus st = ctx->tevl_raw_block_line(ctx, word, static_cast<int64_t>(n), 0, 0);
            p = word + n;
            while (*p == ' ' || *p == '\t' || *p == '\r')
                ++p;
            if (*p == ';')
                ++p;
            ctx->scanCursor = p;
            ctx->atStatementStart = 1;
            return st;
        }
        if (*end == 0 && first && word == end) {
            p = end;
            break;
        }
        if (!(first && word == end)) {
            size_t len = static_cast<size_t>(end - p);
            if (len > 0 && p[len - 1] == '\r')
                --len;
            /* a later line comes with the line end before it */
            XUStatus st = any ? ctx->tevl_raw_block_line(ctx, p - 1, static_cast<int64_t>(len + 1), 0, 0)
                              : ctx->tevl_raw_block_line(ctx, p, static_cast<int64_t>(len), 0, 0);
            if (st != XU_OK)
                return st;
            any = true;
        }
        first = false;
        if (*end == 0) {
            p = end;
            break;
        }
        ++ctx->externalLine;
        p = end + 1;
    }
    ctx->scanCursor = p;
    return XU_OK;
}

/* What an upload to a code store follows while it compiles: the open
 * definition and where its statement began. */
struct Capture {
    TevlCodeStore *record;
    TevlFunction *function;
    const char *start;
};

XUStatus captureItem(TevlContext *ctx, Capture *cap)
{
    TevlCodeStore *r = cap->record;
    TevlFunction *f = cap->function;
    cap->function = NULL;
    const char *start = cap->start;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')
        ++start;
    const size_t length = static_cast<size_t>(ctx->scanCursor - start);
    XUStatus st = XU_NOMEM;
    if (r->count == r->capacity) {
        void *grown = xuMemRealloc(r->items, 2 * r->capacity * sizeof *r->items, XU_MEM_ZERO);
        if (grown != NULL) {
            r->items = static_cast<TevlCodeStoreItem **>(grown);
            r->capacity *= 2;
        }
    }
    auto *item = r->count < r->capacity
                     ? static_cast<TevlCodeStoreItem *>(tevl_alloc(ctx->generalPool, sizeof(TevlCodeStoreItem)))
                     : NULL;
    if (item != NULL) {
        item->name = tevl_pool_strndup(ctx->generalPool, f->name, f->nameLength);
        item->text = tevl_pool_strndup(ctx->generalPool, start, length);
        item->length = length;
        item->paramCount = f->paramCount;
        item->opCount = f->entryCount;
        if (item->name != NULL && item->text != NULL) {
            r->items[r->count++] = item;
            st = XU_OK;
        } else {
            tevl_free(item->name);
            tevl_free(item->text);
            tevl_free(item);
        }
    }
    tevl_function_record_free(f);
    return st;
}

/* The loop every compile entry runs; 0 at the end of the text. */
XUStatus compileLoop(TevlContext *ctx, const char *source, TevlScanToken *tok, Capture *cap = NULL)
{
    const char *statementStart = ctx->scanCursor;
    bool atStart = true;
    for (;;) {
        if (ctx->rawBlock && ctx->rawText != NULL) {
            const char *before = ctx->scanCursor;
            XUStatus st = rawLines(ctx);
            if (st != XU_OK)
                return st;
            if (ctx->rawBlock && *ctx->scanCursor == 0 && ctx->scanCursor == before)
                return XU_OK; /* the text ends inside the block */
            if (ctx->rawBlock)
                continue;
            /* the block's end word was its statement: the closer runs */
            if (ctx->blockClosePending)
                tevl_compile_close_block(ctx);
            tevl_code_line_reset(ctx);
            continue;
        }
        if (atStart) {
            statementStart = ctx->scanCursor;
            atStart = false;
        }
        XUStatus st = XU_OK;
        /* most tokens go straight from the text into the statement */
        bool semicolon = false;
        if (ctx->tevl_token_add == tevl_token_add &&
            (st = tevl_token_collect_plain(ctx, tok->room, &semicolon)) != XU_OK)
            return st;
        TevlPlainToken plain;
        if (semicolon) {
            tok->kind = TK_SEMI;
        } else if (tevl_scan_plain(ctx, &plain, tok->room)) {
            /* a ";", or a token the collector leaves to the general rules */
            tevl_scan_plain_record(&plain, tok);
        } else if ((st = tevl_scan_next(ctx, tok)) == XU_ENDOFDATA) {
            return XU_OK;
        } else if (st != XU_OK) {
            return st;
        }
        if (tok->kind == TK_SEMI) {
            st = ctx->tevl_compile_statement(ctx);
            if (st != XU_OK)
                return st;
            tevl_code_line_reset(ctx);
            atStart = true;
            if (cap != NULL && cap->function == NULL && ctx->currentFunction != NULL) {
                cap->function = ctx->currentFunction;
                cap->start = statementStart;
            } else if (cap != NULL && cap->function != NULL && ctx->currentFunction == NULL &&
                       (st = captureItem(ctx, cap)) != XU_OK) {
                return st;
            }
            continue;
        }
        if (tok->dotted)
            st = tevl_dotted_name_add(ctx, tok->text, tok->blanks);
        else if (ctx->tevl_token_add == tevl_token_add) /* the scanner knows the length */
            st = tevl_token_add_text(ctx, static_cast<int>(tok->kind), tok->text, tok->length,
                                     tok->blanks);
        else
            st = ctx->tevl_token_add(ctx, static_cast<int>(tok->kind), tok->text, tok->blanks);
        if (st != XU_OK)
            return st;
    }
    (void)source;
}

/* Compile a source text into the main stream. A failure resets the
 * stream, unless the caller keeps what came before (a text compiled while
 * the main stream runs) and undoes the rest itself. */
XUStatus compileText(TevlContext *ctx, const char *source, bool resetOnFailure = true,
                     TevlCompileMark *before = NULL)
{
    /* A token is never longer than the text it comes from. */
    const size_t length = strlen(source);
    TevlScanToken *tok = tevl_scan_record_new(ctx, length + 64 < kScanRoom ? length + 64 : kScanRoom);
    if (tok == NULL)
        return XU_NOMEM;
    TevlCompileMark mark;
    tevl_compile_mark(ctx, &mark);
    if (before != NULL)
        *before = mark;
    TevlCodeStream *remembered = ctx->currentStream;
    ctx->currentStream = ctx->streams[0];
    ctx->compileOnly = 0;
    ctx->runMode |= TEVL_RUN_COMPILE_ONLY;
    ctx->scanCursor = source;
    ctx->newlineSeen = 1;
    ctx->externalLine = 1;
    tevl_code_line_reset(ctx);
    XUStatus st = compileLoop(ctx, source, tok);
    tevl_free(tok);
    if (st != XU_OK) {
        if (resetOnFailure) {
            /* the context is left as it was before the source */
            tevl_compile_drop(ctx, &mark);
        } else {
            tevl_token_list_free(ctx, &ctx->currentStream->tokens);
            /* a definition the text left open goes with it */
            if (ctx->currentFunction != NULL)
                tevl_definition_abandon(ctx);
            ctx->currentStream = remembered;
        }
        /* A failed source leaves no open raw block behind. */
        if (ctx->rawBlock) {
            ctx->rawBlock = 0;
            tevl_strbuf_free(ctx, ctx->rawText);
            ctx->rawText = NULL;
        }
        return st;
    }
    tevl_code_line_reset(ctx);
    ctx->currentStream = remembered;
    return XU_OK;
}

/* A host cell's contents into a value (recursively for lists). */
XUStatus fromCell(TevlContext *ctx, TevlValue *v, const TevlValue *cell)
{
    if (cell->name != NULL) {
        tevl_free(v->name);
        v->name = tevl_text_dup(ctx, cell->name, strlen(cell->name));
    }
    switch (cell->type) {
    case TEVL_INT32:
        tevl_value_release(ctx, v, 1);
        v->type = TEVL_INT64;
        v->payload.i64 = cell->payload.i32;
        return XU_OK;
    case TEVL_INT64:
    case TEVL_DOUBLE:
    case TEVL_BOOLEAN:
    case TEVL_DATES:
    case TEVL_TIME:
    case TEVL_DATETIME:
        tevl_value_release(ctx, v, 1);
        v->type = cell->type;
        v->payload = cell->payload;
        return XU_OK;
    case TEVL_STRING: {
        const char *text = cell->payload.text != NULL ? cell->payload.text : "";
        char *copy = tevl_text_dup(ctx, text, strlen(text));
        if (copy == NULL)
            return XU_NOMEM;
        tevl_value_release(ctx, v, 1);
        v->type = TEVL_STRING;
        v->payload.text = copy;
        v->length = static_cast<int64_t>(strlen(text));
        return XU_OK;
    }
    case TEVL_TABLE:
    case TEVL_ITEMS:
    case TEVL_BLOB: {
        size_t n = cell->length > 0 ? static_cast<size_t>(cell->length) : 0;
        void *copy = tevl_pool_memdup(ctx->currentStream->poolP, cell->payload.bytes, n);
        if (copy == NULL)
            return XU_NOMEM;
        tevl_value_release(ctx, v, 1);
        v->type = cell->type;
        v->payload.bytes = copy;
        v->length = cell->length;
        return XU_OK;
    }
    case TEVL_LIST: {
        tevl_value_release(ctx, v, 1);
        int64_t n = cell->length;
        size_t bytes = 0;
        if (!tevl_slot_bytes(n > 0 ? n : 1, &bytes) || (n > 0 && cell->payload.slots == NULL))
            return XU_ARGERROR;
        auto *slots = static_cast<TevlValue **>(tevl_alloc(ctx->currentStream->poolP, bytes));
        if (slots == NULL)
            return XU_NOMEM;
        v->type = TEVL_LIST;
        v->payload.slots = slots;
        v->capacity = n > 0 ? n : 1;
        for (int64_t i = 0; i < n; ++i) {
            const TevlValue *from = cell->payload.slots[i];
            if (from == NULL)
                continue;
            TevlValue *element = tevl_value_new(ctx, TEVL_STORE_VAR);
            if (element == NULL)
                return XU_NOMEM;
            slots[i] = element;
            v->length = i + 1;
            XUStatus st = fromCell(ctx, element, from);
            if (st != XU_OK)
                return st;
        }
        v->length = n;
        return XU_OK;
    }
    default:
        return XU_OK;
    }
}

/* A value into a host cell of the host's pool. */
XUStatus toCell(TevlContext *ctx, const TevlValue *v, TevlValue *cell, XUPoolh pool)
{
    if (v->name != NULL)
        cell->name = tevl_pool_strdup(pool, v->name);
    switch (v->type) {
    case TEVL_INT32:
        cell->type = TEVL_INT64;
        cell->payload.i64 = v->payload.i32;
        return XU_OK;
    case TEVL_INT64:
    case TEVL_DOUBLE:
    case TEVL_BOOLEAN:
    case TEVL_DATES:
    case TEVL_TIME:
    case TEVL_DATETIME:
        cell->type = v->type;
        cell->payload = v->payload;
        return XU_OK;
    case TEVL_STRING:
        cell->type = TEVL_STRING;
        cell->payload.text = tevl_pool_strdup(pool, v->payload.text != NULL ? v->payload.text : "");
        cell->length = v->length;
        return cell->payload.text != NULL ? XU_OK : XU_NOMEM;
    case TEVL_TABLE:
    case TEVL_ITEMS:
    case TEVL_BLOB:
        cell->type = v->type;
        cell->length = v->length;
        cell->payload.bytes = tevl_pool_memdup(pool, v->payload.bytes,
                                               static_cast<size_t>(v->length > 0 ? v->length : 0));
        return cell->payload.bytes != NULL ? XU_OK : XU_NOMEM;
    case TEVL_LIST: {
        /* Elements become value cells of the context, as the list's own. */
        TevlValue *copy = tevl_value_new(ctx, TEVL_STORE_VAR);
        if (copy == NULL)
            return XU_NOMEM;
        XUStatus st = fromCell(ctx, copy, v);
        cell->type = TEVL_LIST;
        cell->payload.slots = copy->payload.slots;
        cell->length = copy->length;
        cell->capacity = copy->capacity;
        copy->payload.slots = NULL;
        copy->length = 0;
        copy->type = TEVL_NIL;
        /* The emptied cell goes too: nothing else holds it. */
        copy->useCount = 0;
        tevl_value_release_temp(ctx, copy);
        return st;
    }
    default:
        cell->type = TEVL_NIL;
        return XU_OK;
    }
}

} // namespace

TevlScanToken *tevl_scan_record_new(TevlContext *ctx, size_t room)
{
    auto *tok = static_cast<TevlScanToken *>(
        ctx->generalPool->memAlloc(ctx->generalPool, sizeof(TevlScanToken) + room, 0));
    if (tok == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return NULL;
    }
    tok->room = room;
    tok->text = reinterpret_cast<char *>(tok + 1);
    return tok;
}

XUStatus tevl_scan_next(TevlContext *ctx, TevlScanToken *tok)
{
    tok->kind = 0;
    tok->blanks = 0;
    tok->radix = 0;
    tok->dotted = 0;
    if (tok->room >= 8)
        memset(tok->text, 0, 8);
    else
        memset(tok->text, 0, tok->room);
    return tevl_scan_token(ctx, tok);
}

XUStatus tevl_compile_source(TevlContext *ctx, const char *source)
{
    return compileText(ctx, source);
}

XUStatus tevl_compile_source_nested(TevlContext *ctx, const char *source)
{
    /* The scan state of a compile in progress (a statement run as soon as
     * it is compiled) is the caller's. */
    const char *cursor = ctx->scanCursor;
    const uint8_t newline = ctx->newlineSeen, atStart = ctx->atStatementStart;
    const int64_t line = ctx->externalLine;
    /* The text's lines count from its own first line. */
    const int64_t lineBase = ctx->streams[0]->lineBase;
    const uint8_t basePending = ctx->lineBasePending, fromFile = ctx->compilingFile;
    ctx->lineBasePending = 1;
    ctx->compilingFile = 0; /* the text is no part of the program's file */
    XUStatus st = compileText(ctx, source, false);
    ctx->streams[0]->lineBase = lineBase;
    ctx->lineBasePending = basePending;
    ctx->compilingFile = fromFile;
    ctx->scanCursor = cursor;
    ctx->newlineSeen = newline;
    ctx->atStatementStart = atStart;
    ctx->externalLine = line;
    return st;
}

namespace {

/* The main stream as a compile that runs beside a program found it: what
 * the compile adds to it goes again when the state is put back. */
struct MainStreamState {
    TevlCodeStream *remembered, *stream;
    uint64_t count, lineIndex;
    TevlBlock *openBlock;
    TevlJumpRecord *labels;
    int64_t pc, nextPc, compileOnly;

    explicit MainStreamState(TevlContext *ctx)
        : remembered(ctx->currentStream), stream(ctx->streams[0]), count(stream->count),
          lineIndex(stream->lineIndex), openBlock(stream->openBlock), labels(stream->labels),
          pc(ctx->pc), nextPc(ctx->nextPc), compileOnly(ctx->compileOnly)
    {
    }
    void restore(TevlContext *ctx) const
    {
        for (uint64_t i = count; i < stream->count; ++i)
            tevl_code_entry_free(ctx, tevl_entry(stream, static_cast<int64_t>(i)));
        stream->count = count;
        stream->openBlock = openBlock;
        stream->labels = labels;
        stream->lineIndex = lineIndex;
        ctx->pc = pc;
        ctx->nextPc = nextPc;
        ctx->compileOnly = compileOnly;
        ctx->currentStream = remembered;
    }
};

} // namespace

XUStatus tevl_compile_definitions(TevlContext *ctx, const char *source)
{
    const MainStreamState state(ctx);
    XUStatus st = tevl_compile_source_nested(ctx, source);
    state.restore(ctx);
    return st;
}

void tevl_codestore_record_free(TevlCodeStore *record)
{
    if (record == NULL)
        return;
    for (uint64_t i = 0; i < record->count; ++i) {
        tevl_free(record->items[i]->name);
        tevl_free(record->items[i]->text);
        tevl_free(record->items[i]);
    }
    tevl_free(record->items);
    tevl_free(record->tableName);
    tevl_free(record);
}

TevlCodeStore *tevl_codestore_upload(TevlContext *ctx, const char *source, TevlCodeStore *record)
{
    TevlCodeStore *made = NULL;
    if (record == NULL) {
        made = static_cast<TevlCodeStore *>(tevl_alloc(ctx->generalPool, sizeof(TevlCodeStore)));
        if (made != NULL) {
            made->capacity = 25;
            made->items = static_cast<TevlCodeStoreItem **>(
                tevl_alloc(ctx->generalPool, made->capacity * sizeof(TevlCodeStoreItem *)));
        }
        if (made == NULL || made->items == NULL) {
            tevl_free(made);
            ctx->lastStatus = XU_NOMEM;
            return NULL;
        }
        record = made;
    }
    const uint64_t before = record->count;
    const size_t length = strlen(source);
    TevlScanToken *tok = tevl_scan_record_new(ctx, length + 64 < kScanRoom ? length + 64 : kScanRoom);
    if (tok == NULL) {
        tevl_codestore_record_free(made);
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    /* Nothing of the text stays in the context: the main stream is put back
     * as it was, and the closer of each definition drops its entries. */
    const MainStreamState state(ctx);
    const char *const cursor = ctx->scanCursor;
    const uint8_t newline = ctx->newlineSeen, atStart = ctx->atStatementStart;
    const int64_t line = ctx->externalLine;
    const uint8_t fromFile = ctx->compilingFile;
    ctx->compilingFile = 0; /* stored code is no part of the program's file */
    ctx->runMode |= TEVL_RUN_COMPILE_ONLY;
    ctx->currentStream = ctx->streams[0];
    ctx->compileOnly = 0;
    ctx->scanCursor = source;
    ctx->newlineSeen = 1;
    ctx->externalLine = 1;
    ctx->codeStoreCapture = 1;
    tevl_code_line_reset(ctx);
    Capture cap = {record, NULL, source};
    XUStatus st = compileLoop(ctx, source, tok, &cap);
    /* A definition the text leaves open is an unfinished one. */
    if (st == XU_OK && (ctx->currentFunction != NULL || ctx->rawBlock))
        st = TEVL_E_NOT_COMPLETE;
    tevl_free(tok);
    if (st != XU_OK) {
        tevl_token_list_free(ctx, &ctx->currentStream->tokens);
        if (ctx->currentFunction != NULL)
            tevl_definition_abandon(ctx);
        if (ctx->rawBlock) {
            ctx->rawBlock = 0;
            tevl_strbuf_free(ctx, ctx->rawText);
            ctx->rawText = NULL;
        }
    }
    tevl_code_line_reset(ctx);
    ctx->codeStoreCapture = 0;
    state.restore(ctx);
    ctx->scanCursor = cursor;
    ctx->newlineSeen = newline;
    ctx->atStatementStart = atStart;
    ctx->externalLine = line;
    ctx->compilingFile = fromFile;
    if (st != XU_OK) {
        /* the items of this text go; those of earlier texts stay */
        while (record->count > before) {
            TevlCodeStoreItem *item = record->items[--record->count];
            tevl_free(item->name);
            tevl_free(item->text);
            tevl_free(item);
        }
        tevl_codestore_record_free(made);
        ctx->lastStatus = st;
        return NULL;
    }
    return record;
}

XUStatus tevl_run_source(TevlContext *ctx, const char *source)
{
    TevlRunMark mark(ctx);
    TevlCompileMark before;
    XUStatus st = compileText(ctx, source, true, &before);
    if (st != XU_OK)
        return st;
    st = ctx->tevl_compile_finish(ctx);
    if (st != XU_OK) {
        tevl_compile_drop(ctx, &before);
        return st;
    }
    st = ctx->tevl_run_program(ctx);
    tevl_code_stream_reset(ctx);
    return st;
}

XUStatus tevl_tokenize_text(TevlContext *ctx, const char *text)
{
    TevlScanToken *tok = tevl_scan_record_new(ctx, (256u << 10) + 32);
    if (tok == NULL)
        return XU_NOMEM;
    ctx->scanCursor = text;
    ctx->newlineSeen = 1;
    XUStatus st;
    for (;;) {
        st = tevl_scan_next(ctx, tok);
        if (st != XU_OK)
            break;
        st = tevl_token_add(ctx, static_cast<int>(tok->kind), tok->text, tok->blanks);
        if (st != XU_OK)
            break;
    }
    tevl_free(tok);
    return st == XU_ENDOFDATA ? XU_OK : st;
}

XUStatus tevl_set_variable(TevlContext *ctx, const char *name, const TevlValue *cell)
{
    if (name == NULL || cell == NULL)
        return XU_ARGERROR;
    TevlBinding *b = tevl_variable_find(ctx, name, strlen(name), NULL, 1);
    if (b == NULL || b->value == NULL)
        return XU_NOMEM;
    return fromCell(ctx, b->value, cell);
}

XUStatus tevl_get_variable(TevlContext *ctx, const char *name, TevlValue **out, XUPoolh pool)
{
    if (name == NULL || out == NULL || pool == NULL)
        return XU_ARGERROR;
    TevlBinding *b = tevl_variable_find(ctx, name, strlen(name), NULL, 0);
    if (b == NULL || b->value == NULL)
        return XU_FAILED;
    auto *cell = static_cast<TevlValue *>(pool->memAlloc(pool, sizeof(TevlValue), XU_MEM_ZERO));
    if (cell == NULL)
        return XU_NOMEM;
    XUStatus st = toCell(ctx, b->value, cell, pool);
    *out = cell;
    return st;
}

static void markUsed(TevlValue *v)
{
    ++v->useCount;
    if (v->type == TEVL_LIST)
        for (int64_t i = 0; i < v->length; ++i)
            if (v->payload.slots[i] != NULL)
                markUsed(v->payload.slots[i]);
}

XUStatus tevl_adopt_variables(TevlContext *ctx, TevlValue *list)
{
    if (list == NULL || list->type != TEVL_LIST ||
        (list->length > 0 && list->payload.slots[0] == NULL))
        return TEVL_E_NOT_LIST;
    for (int64_t i = 0; i < list->length; ++i) {
        TevlValue *element = list->payload.slots[i];
        if (element == NULL || element->name == NULL)
            continue;
        TevlBinding *b = tevl_variable_find(ctx, element->name, strlen(element->name), NULL, 1);
        if (b == NULL)
            return XU_NOMEM;
        tevl_value_drop(ctx, b->value);
        tevl_free(element->name);
        element->name = NULL;
        b->value = element;
        markUsed(element);
    }
    return XU_OK;
}

XUStatus tevl_print_value(TevlContext *ctx, TevlValue *v, uint32_t flags)
{
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    /* The host's flag 1 is the type word, which 0x1000 turns off; the
     * formatter has its own bit for it. */
    const uint32_t own = ((flags & 1u) || !(flags & 0x1000u) ? TEVL_VF_TYPE : 0u) |
                         (flags & TEVL_SB_MESSAGE);
    tevl_value_format(ctx, v, NULL, buf, own);
    tevl_output_line(ctx, buf->text, 0);
    tevl_strbuf_free(ctx, buf);
    return XU_OK;
}

XUStatus tevl_print_log_lines(TevlContext *ctx, const void *record)
{
    /* A response's log lines: {u32 level, text} pairs after a count. */
    struct Line {
        uint32_t level;
        const char *text;
    };
    struct Record {
        uint64_t count;
        const Line *lines;
    };
    const auto *r = static_cast<const Record *>(record);
    if (r == NULL)
        return XU_OK;
    for (uint64_t i = 0; i < r->count; ++i) {
        uint32_t level = r->lines[i].level;
        uint32_t cls = level <= 1 ? 0 : level == 2 ? 1 : level == 3 ? 2 : level == 5 || level == 6 ? 4 : 3;
        tevl_output_line(ctx, r->lines[i].text, cls);
    }
    return XU_OK;
}

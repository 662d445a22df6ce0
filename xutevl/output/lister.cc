/*
 * lister.cc - the code listing of a stream (one annotated line per entry),
 * the source form of tokens, expressions and targets, the statement source
 * text that each stream keeps for error marks, and raw blocks (the lines
 * between source and endsource).
 */
#include <stdio.h>
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

// Turns tokens and code entries back into readable text, and keeps the source text of statements
// and raw blocks while a stream is compiled. tevl_expr_node_text spells one token; the path,
// expression and entry listings string such pieces together, and tevl_code_list prints one line
// for an entry that has text. Statement text lies in blocks of this size from the stream's arena:
// tevl_code_text_init has to run first, the append and extend calls add to the current statement,
// and tevl_code_text_newline closes it and records where it starts. tevl_raw_block_line gathers
// lines until an end word and then hands the text to a function or a code entry.
constexpr uint64_t kTextBlock = 0x4000;

// Drops the status, so an append that fails shows as missing text in the listing and does not stop
// it.
void appendText(TevlContext *ctx, TevlStrbuf *out, const char *text)
{
    tevl_strbuf_append_text(ctx, out, text);
}

} // namespace

/* ------------------------------------------------------ token texts */

namespace {

/* pre, then at most midMax bytes of mid, then post, cut to the room of out
 * (a NUL always ends it). Token texts are listed for every statement, so
 * this stays clear of the printf machinery. */
char *joinInto(char *out, size_t size, const char *pre, const char *mid, size_t midMax,
               const char *post)
{
    // at counts the bytes written and stays below size, which leaves a place for the NUL. size has
    // to be at least 1, as the NUL is written in every case; tevl_expr_node_text returns early on
    // 0.
    size_t at = 0;
    auto put = [&](const char *text, size_t max) {
        for (size_t i = 0; i < max && text[i] != 0 && at + 1 < size; ++i)
            out[at++] = text[i];
    };
    put(pre, SIZE_MAX);
    put(mid, midMax);
    put(post, SIZE_MAX);
    out[at] = 0;
    return out;
}

} // namespace

// Writes the spelling of one token into the caller's buffer and returns that buffer, so the call
// can stand as an argument. Kinds that have no spelling here give an empty string.
char *tevl_expr_node_text(TevlContext *ctx, const TevlToken *node, char *out, size_t size)
{
    (void)ctx;
    if (size == 0)
        return out;
    out[0] = 0;
    const uint32_t code = node->kind;
    const char *text = node->text != NULL ? node->text : "";
    // Kinds below 61 are operators and serve directly as index into tevl_operator_table, so the
    // table's order and the kind values belong together.
    if (code < 61) {
        const char *spelling = tevl_operator_table[code].token;
        return joinInto(out, size, "", spelling != NULL ? spelling : "", SIZE_MAX, "");
    }
    switch (code) {
    case TK_STRING:
        // Three bytes are held back for the two quotes and the NUL, so the closing quote survives
        // a cut: a buffer of 10 takes 7 bytes of text. A buffer too small for both quotes stays
        // empty.
        if (size > 2)
            joinInto(out, size, "'", text, size - 3, "'");
        break;
    case TK_DECIMAL:
    case TK_INTEGER:
        // The base suffix is kept apart from the digits and put back here: text 0101 with suffix
        // code 2 gives 0101B, and code 16 gives an X.
        joinInto(out, size, "", text, SIZE_MAX,
                 node->suffixCode == 2 ? "B" : node->suffixCode == 16 ? "X" : "");
        break;
    case TK_DOLLAR:
        joinInto(out, size, "$", "", 0, "");
        break;
    case TK_TRUE:
        joinInto(out, size, "TRUE", "", 0, "");
        break;
    case TK_FALSE:
        joinInto(out, size, "FALSE", "", 0, "");
        break;
    case TK_LABEL:
        joinInto(out, size, "LABEL:", "", 0, "");
        break;
    case TK_COMPUTE2:
    case TK_COMPUTE1:
        joinInto(out, size, "COMPUTE()", "", 0, "");
        break;
    case TK_WHERE:
        // Eight bytes are "where(", the closing parenthesis and the NUL, so a long condition is
        // cut inside the parentheses.
        if (size > 8)
            joinInto(out, size, "where(", text, size - 8, ")");
        break;
    default:
        // The middle test takes a whole range of kinds, so a kind added between TK_FORMAT and
        // TK_TRUE3 is printed by its text as well.
        if (code == TK_NAME || (code >= TK_FORMAT && code <= TK_TRUE3) || code == TK_DOTNAME)
            joinInto(out, size, "", text, SIZE_MAX, "");
        break;
    }
    return out;
}

// Joins the tokens without blanks, so a, + and b give "a+b"; tevl_expr_to_source is the form with
// spaced operators. A token longer than the buffer is cut to 1023 bytes.
XUStatus tevl_tokens_text(TevlContext *ctx, const TevlToken *nodes, TevlStrbuf *out)
{
    char piece[1024];
    for (const TevlToken *n = nodes; n != NULL; n = n->next)
        appendText(ctx, out, tevl_expr_node_text(ctx, n, piece, sizeof piece));
    return XU_OK;
}

// Writes a target such as a.b[i] from its steps. A step may have a name, an index or both, and the
// index is an expression of its own, written by tevl_tokens_text.
XUStatus tevl_path_text(TevlContext *ctx, const TevlPathStep *path, TevlStrbuf *out)
{
    bool first = true;
    for (const TevlPathStep *s = path; s != NULL; s = s->next) {
        if (s->name != NULL) {
            // The dot belongs in front of a name that is not the first step; an index follows its
            // name without one.
            if (!first)
                appendText(ctx, out, ".");
            appendText(ctx, out, s->name->text);
        }
        if (s->index != NULL) {
            appendText(ctx, out, "[");
            tevl_tokens_text(ctx, s->index->nodes, out);
            appendText(ctx, out, "]");
        }
        first = false;
    }
    return XU_OK;
}

// Appends one token in source form, with blanks round operators and quotes round strings. An
// operator without a spelling shows as <?> and a string without text as <null>, so gaps in the
// code stay visible.
XUStatus tevl_expr_to_source(TevlContext *ctx, const TevlToken *node, TevlStrbuf *out)
{
    char piece[1024];
    if (node->kind < 61) {
        const char *spelling = tevl_operator_table[node->kind].token;
        snprintf(piece, sizeof piece, " %s ", spelling != NULL && *spelling ? spelling : "<?>");
        return tevl_strbuf_append_text(ctx, out, piece);
    }
    if (node->kind == TK_STRING) {
        snprintf(piece, sizeof piece, "'%s'", node->text != NULL ? node->text : "<null>");
        return tevl_strbuf_append_text(ctx, out, piece);
    }
    return tevl_strbuf_append_text(ctx, out, tevl_expr_node_text(ctx, node, piece, sizeof piece));
}

XUStatus tevl_expr_list_code(TevlContext *ctx, const TevlExpr *expr, TevlStrbuf *out)
{
    // A NULL expression appends nothing and still counts as success.
    for (const TevlToken *n = expr != NULL ? expr->nodes : NULL; n != NULL; n = n->next)
        tevl_expr_to_source(ctx, n, out);
    return XU_OK;
}

/* ------------------------------------------------------- the listing */

const char *tevl_condition_name(int condition)
{
    // The names are string constants, so the result is not to be freed. Numbers outside the list
    // get a name as well, which lets callers print the result without a NULL test.
    switch (condition) {
    case 0:
        return "Tevl_Raise_Void";
    case 1:
        return "Tevl_Raise_FPE";
    case 2:
        return "Tevl_Raise_Access";
    case 3:
        return "Tevl_Raise_Interrupt";
    case 4:
        return "Tevl_Raise_Abort";
    case 10:
        return "Tevl_Raise_User1";
    case 11:
        return "Tevl_Raise_User2";
    default:
        return "<Raise Unknown>";
    }
}

/* The line of one entry; empty for entries that list nothing. */
static void entryLine(TevlContext *ctx, const TevlCodeEntry *e, TevlStrbuf *line)
{
    // Scratch buffers for the entry's expression and target, filled before the switch so that the
    // cases can simply use them. They are released at the end, so a case has to leave by break,
    // not by return.
    TevlStrbuf *expr = tevl_strbuf_create(ctx, 256);
    TevlStrbuf *path = tevl_strbuf_create(ctx, 256);
    // line stays empty on this path, and tevl_code_list then skips the entry.
    if (expr == NULL || path == NULL) {
        tevl_strbuf_free(ctx, expr);
        tevl_strbuf_free(ctx, path);
        return;
    }
    if (e->expr != NULL)
        tevl_tokens_text(ctx, e->expr->nodes, expr);
    // second is read as a path for these two codes only; for others it is left alone.
    const bool hasPath = e->code == TS_ASSIGN || e->code == TS_SOURCE;
    if (hasPath)
        tevl_path_text(ctx, static_cast<const TevlPathStep *>(e->second), path);
    // Where the entry jumps to, shown as exit, else or pc below. It is 0 when no jump is attached.
    const long long x = e->jump != NULL ? static_cast<long long>(e->jump->target) : 0;
    char text[4096];
    // Has to be empty at the start: a code that neither the switch nor the word table knows leaves
    // it so, and the entry lists nothing.
    text[0] = 0;
    const char *word = NULL;
    switch (e->code) {
    case TS_CALL:
        tevl_format_message_buf(ctx, text, sizeof text, "%Us;", expr->text);
        break;
    case TS_CONTINUE:
        tevl_format_message_buf(ctx, text, sizeof text, "continue (exit = %lld)", x);
        break;
    case TS_GOTO:
        tevl_format_message_buf(ctx, text, sizeof text, "goto %Us (pc = %lld)",
                                e->text != NULL ? e->text : "", x);
        break;
    case TS_IF:
        tevl_format_message_buf(ctx, text, sizeof text, "if ( %Us ) then (else=%lld)", expr->text, x);
        break;
    case TS_LEAVE:
        tevl_format_message_buf(ctx, text, sizeof text, "leave; (exit = %lld)", x);
        break;
    case TS_PRINT:
    case TS_PUT: {
        // The item list has no fixed length, so it is built in a growing buffer and cut to the
        // size of text at the end. Both print and put are listed as "print".
        TevlStrbuf *items = tevl_strbuf_create(ctx, 256);
        if (items == NULL)
            break;
        appendText(ctx, items, "print ");
        auto *list = static_cast<const TevlItemList *>(e->payload);
        for (const TevlItem *it = list != NULL ? list->first : NULL; it != NULL; it = it->next) {
            if (it->item != NULL)
                tevl_tokens_text(ctx, it->item->nodes, items);
            if (it->next != NULL)
                appendText(ctx, items, " ");
        }
        appendText(ctx, items, ";");
        snprintf(text, sizeof text, "%s", items->text);
        tevl_strbuf_free(ctx, items);
        break;
    }
    case TS_RETURN:
        tevl_format_message_buf(ctx, text, sizeof text, "return (%Us); ", expr->text);
        break;
    case TS_SELECT:
        tevl_format_message_buf(ctx, text, sizeof text, "select ( %Us )", expr->text);
        break;
    case TS_SOURCE:
        tevl_format_message_buf(ctx, text, sizeof text, "source %Us;\n %Us; endsource;", path->text,
                                e->text != NULL ? e->text : "");
        break;
    case TS_ASSIGN:
        tevl_format_message_buf(ctx, text, sizeof text, "%Us  = %Us;", path->text, expr->text);
        break;
    case TS_LABEL:
        tevl_format_message_buf(ctx, text, sizeof text, "%Us: ", e->text != NULL ? e->text : "");
        break;
    case TS_CLASS:
        tevl_format_message_buf(ctx, text, sizeof text, "Class  %Us; ", e->text != NULL ? e->text : "");
        break;
    case TS_ON: {
        auto *on = static_cast<const TevlOnRecord *>(e->payload);
        TevlStrbuf *handler = tevl_strbuf_create(ctx, 256);
        if (on != NULL && handler != NULL) {
            // A record without a handler expression lists the condition alone.
            if (on->handlerExpr != NULL)
                tevl_tokens_text(ctx, on->handlerExpr->nodes, handler);
            tevl_format_message_buf(ctx, text, sizeof text, "On %Us %Us",
                                    tevl_condition_name(on->condition), handler->text);
        }
        tevl_strbuf_free(ctx, handler);
        break;
    }
    case TS_RAISE:
        // The payload is the condition number itself stored in the pointer, not an address, so it
        // must not be followed.
        tevl_format_message_buf(ctx, text, sizeof text, "Raise %Us",
                                tevl_condition_name(static_cast<int>(reinterpret_cast<intptr_t>(e->payload))));
        break;
    case TS_WHEN:
        /* the expression without its "@whenEval(" */
        tevl_format_message_buf(ctx, text, sizeof text, "when (%Us (exit = %lld)",
                                expr->length > 11 ? expr->text + 11 : "", x);
        break;
    case TS_DOWHILE:
        tevl_format_message_buf(ctx, text, sizeof text, "do while ( %Us ); (exit = %lld)", expr->text, x);
        break;
    case TS_DOUNTIL:
        tevl_format_message_buf(ctx, text, sizeof text, "od Until ( %Us );  (exit = %lld)", expr->text, x);
        break;
    case TS_DOLOOP:
    case TS_DOINIT:
    case TS_DOINCREMENT:
    case TS_DOOVER: {
        // The parts of a do loop share one kind of record, and each code reads its own fields: the
        // loop test uses stop and the until or while condition, the initialization variable and
        // start, the increment step, and do over variable and start.
        auto *rec = static_cast<const TevlDoRecord *>(e->payload);
        TevlStrbuf *a = tevl_strbuf_create(ctx, 256), *b = tevl_strbuf_create(ctx, 256);
        if (rec != NULL && a != NULL && b != NULL) {
            if (e->code == TS_DOLOOP) {
                if (rec->stop != NULL)
                    tevl_tokens_text(ctx, rec->stop->nodes, a);
                // An until condition is preferred if both are set; the format below is chosen by
                // the same test, so word and condition agree.
                const TevlExpr *cond = rec->untilExpr != NULL ? rec->untilExpr : rec->whileExpr;
                if (cond != NULL) {
                    tevl_tokens_text(ctx, cond->nodes, b);
                    tevl_format_message_buf(ctx, text, sizeof text,
                                            rec->untilExpr != NULL ? "Do TO %Us until( %Us ), (exit = %lld)"
                                                                   : "Do TO %Us while( %Us ), (exit = %lld)",
                                            a->text, b->text, x);
                } else {
                    tevl_format_message_buf(ctx, text, sizeof text, "Do TO %Us (exit = %lld)", a->text, x);
                }
            } else if (e->code == TS_DOINIT) {
                tevl_path_text(ctx, rec->variable, a);
                if (rec->start != NULL)
                    tevl_tokens_text(ctx, rec->start->nodes, b);
                tevl_format_message_buf(ctx, text, sizeof text, "Do initialize %Us = %Us", a->text, b->text);
            } else if (e->code == TS_DOINCREMENT) {
                if (rec->step != NULL)
                    tevl_tokens_text(ctx, rec->step->nodes, a);
                tevl_format_message_buf(ctx, text, sizeof text, "Do Increment %Us ", a->text);
            } else {
                tevl_path_text(ctx, rec->variable, a);
                // For do over, start holds what the loop runs over.
                if (rec->start != NULL)
                    tevl_tokens_text(ctx, rec->start->nodes, b);
                tevl_format_message_buf(ctx, text, sizeof text, "Do %Us over %Us;", a->text, b->text);
            }
        }
        tevl_strbuf_free(ctx, a);
        tevl_strbuf_free(ctx, b);
        break;
    }
    case TS_ENDSELECT:
        word = "End select";
        break;
    case TS_DOCLEAN:
        word = "Cleanup Loop;";
        break;
    case TS_DOOVERINIT:
        word = "Do Over Initialization;";
        break;
    default: {
        /* Statements listed by a fixed word. */
        static const struct {
            uint32_t code;
            const char *word;
        } kWords[] = {
            {TS_CLEAR, "clear"},         {TS_DEFAULT, "default"},   {TS_DELETE, "delete"},
            {TS_DESCRIBE, "describe"},   {TS_DIRLOC, "dirloc"},     {TS_DO, "do;"},
            {TS_ELSE, "Else "},          {TS_END, "end;"},          {TS_ENDCLASS, "class"},
            {TS_EXIT, "exit"},           {TS_FILE, "file"},         {TS_FILELOC, "fileloc"},
            {TS_FLIST, "flist"},         {TS_FMT, "fmt"},           {TS_FNC, "fnc"},
            {TS_FORMAT, "format"},       {TS_FUNCTION, "function "}, {TS_FUNCTIONLIST, "functionlist"},
            {TS_FUNCTIONDESC, "functiondesc"}, {TS_GLOBAL, "global"}, {TS_IMPORT, "Import "},
            {TS_NOP, "nop;"},            {TS_OTHERWISE, "otherwise"}, {TS_OUTPUT, "output"},
            {TS_PARAM, "param"},         {TS_PLST, "plst"},         {TS_PRINTLST, "printlst"},
            {TS_RESUME, "Resume"},       {TS_SAVERESULT, "saveresult"}, {TS_SERVER, "server"},
            {TS_SET, "set"},             {TS_SETUP, "setup"},       {TS_SUBMIT, "submit"},
            {TS_UNSET, "unset"},         {TS_USERFORMAT, "userformat"},
        };
        // A plain search by code. A code that is not in the table leaves word NULL, so the line
        // stays empty.
        for (const auto &w : kWords)
            if (w.code == e->code)
                word = w.word;
        break;
    }
    }
    // A fixed word, where one was found, becomes the line.
    if (word != NULL)
        snprintf(text, sizeof text, "%s", word);
    appendText(ctx, line, text);
    tevl_strbuf_free(ctx, expr);
    tevl_strbuf_free(ctx, path);
}

// Lists count entries from first, or the code of one function when a name is given for the
// function stream. The heading is printed before the range is checked, so a bad first still leaves
// a heading in the output ahead of XU_FAILED.
XUStatus tevl_code_list(TevlContext *ctx, int64_t first, int64_t count, int64_t stream,
                        const char *function)
{
    char header[1024];
    // A stream number other than 0 means the function stream; 0 is the temporary one.
    TevlCodeStream *s = ctx->streams[stream != 0 ? 1 : 0];
    // The function's own start and length replace the first and count passed in. For the temporary
    // stream the name is ignored.
    if (function != NULL && stream != 0) {
        TevlFunction *f = tevl_function_find(ctx, function, strlen(function));
        if (f == NULL)
            return XU_FAILED;
        first = f->startIndex;
        count = f->entryCount;
        TevlStrbuf *h = tevl_strbuf_create(ctx, 256);
        if (h == NULL)
            return XU_NOMEM;
        tevl_format_message_buf(ctx, header, sizeof header, "[%5ld] Function %Us(",
                                static_cast<long>(first), f->name);
        // The heading is built in a growing buffer, as the parameter list may outgrow the fixed
        // one. Function f at entry 12 with parameters a and b gives "[   12] Function f(a,b);".
        appendText(ctx, h, header);
        for (int64_t i = 0; i < f->paramCount; ++i) {
            if (i > 0)
                appendText(ctx, h, ",");
            appendText(ctx, h, f->paramNames[i]);
        }
        appendText(ctx, h, ");");
        tevl_output_line(ctx, h->text, 0);
        tevl_strbuf_free(ctx, h);
    } else {
        tevl_format_message_buf(ctx, header, sizeof header,
                                stream != 0 ? "[ Function Code stream: %lld:(%lld)]"
                                            : "[ TEMP Code stream: %lld:(%lld)]",
                                static_cast<long long>(first), static_cast<long long>(count));
        tevl_output_line(ctx, header, 0);
    }
    // The sign is tested first because the cast would turn a negative index into a very large one.
    // An empty stream fails here too, even for first 0.
    if (first < 0 || static_cast<uint64_t>(first) >= s->count)
        return XU_FAILED;
    // The end is cut to the entries that exist: first 8 and count 10 in a stream of 12 stop at 12.
    // A count of 0 lists no entries but still prints the closing lines.
    int64_t end = first + count < static_cast<int64_t>(s->count) ? first + count
                                                                 : static_cast<int64_t>(s->count);
    TevlStrbuf *line = tevl_strbuf_create(ctx, 1024);
    if (line == NULL)
        return XU_NOMEM;
    for (int64_t i = first; i < end; ++i) {
        const TevlCodeEntry *e = tevl_entry(s, i);
        // One buffer serves the whole loop, so the last entry's text has to go before the next is
        // written.
        tevl_strbuf_clear(ctx, line);
        entryLine(ctx, e, line);
        // An entry that lists nothing is skipped but keeps its index, so the numbers in the
        // listing may have gaps.
        if (line->length == 0)
            continue;
        // entryLine gives at most 4095 bytes. The two numbers with brackets and blank add at most
        // 45, so the line fits with its NUL.
        char out[4200];
        tevl_format_message_buf(ctx, out, sizeof out, "[%5ld][%5ld] %Us", static_cast<long>(i),
                                static_cast<long>(e->line), line->text);
        tevl_output_line(ctx, out, 0);
    }
    tevl_strbuf_free(ctx, line);
    tevl_output_line(ctx, "", 0);
    tevl_output_line(ctx, "[ Code stream Complete]", 0);
    return XU_OK;
}

/* ------------------------------------------------ statement source text */

XUStatus tevl_code_text_init(TevlCodeStream *s)
{
    // On failure the stream's text fields are left as they were, since nothing is set before this
    // test.
    auto *block = static_cast<char *>(tevl_arena_text(s, kTextBlock));
    if (block == NULL)
        return XU_NOMEM;
    // The block starts as one empty statement: statementText marks where the current statement
    // begins, textCursor where the next byte goes, and textRoom the bytes from the cursor to the
    // end of the block. Code that moves the cursor has to adjust textRoom with it.
    block[0] = 0;
    s->textBlock = block;
    s->textCursor = block;
    s->textRoom = kTextBlock;
    s->textCapacity = kTextBlock;
    s->statementText = block;
    s->statementLength = 0;
    /* The arena the tokens and their texts came from is new too. */
    s->tokenText = NULL;
    s->tokenTextLeft = 0;
    s->tokenBlock = NULL;
    s->tokenBlockLeft = 0;
    return XU_OK;
}

/* Room for n more bytes of the current statement's text, in a new block
 * when this one is full (earlier statements stay where the line table
 * points). */
static XUStatus textRoom(TevlCodeStream *s, size_t n)
{
    // Asks for more than 4 bytes beyond n, so the cursor never comes right up to the end of the
    // block.
    if (n + 4 < s->textRoom)
        return XU_OK;
    // A statement over half a block gets a new block with a full 16384 bytes to spare, which
    // avoids copying it again soon: 10000 bytes and 100 more give 26484. A short one moves to a
    // block of the usual size.
    uint64_t size = s->statementLength > kTextBlock / 2 ? s->statementLength + n + kTextBlock
                                                        : kTextBlock;
    // A short statement may still receive a very long piece. With 100 bytes so far and 20000 more,
    // 16384 is below 20108, so the size becomes 36484.
    if (size < s->statementLength + n + 8)
        size = s->statementLength + n + kTextBlock;
    auto *block = static_cast<char *>(tevl_arena_text(s, size));
    if (block == NULL)
        return XU_NOMEM;
    // The statement so far moves along, because its text has to lie in one piece from
    // statementText on. Token offsets count from the start of the statement and so stay right
    // after the move.
    memcpy(block, s->statementText, s->statementLength);
    s->textBlock = block;
    s->statementText = block;
    s->textCursor = block + s->statementLength;
    s->textRoom = size - s->statementLength;
    s->textCapacity = size;
    return XU_OK;
}

// For text that ends in a NUL; the other form takes a length and so a part of a longer string.
XUStatus tevl_code_text_append(TevlContext *ctx, TevlToken *token, const char *text)
{
    return tevl_code_text_append_len(ctx, token, text, strlen(text));
}

XUStatus tevl_code_text_append_len(TevlContext *ctx, TevlToken *token, const char *text, size_t n)
{
    TevlCodeStream *s = ctx->currentStream;
    // Room is made first, since this may move the statement to another block and change the cursor
    // that the put works with.
    if (textRoom(s, n) != XU_OK)
        return XU_NOMEM;
    tevl_code_text_put(s, token, text, n);
    return XU_OK;
}

// Lengthens the last piece of the statement, for characters that turn out to belong to it. After
// "a = ab " the addition "c" gives "a = abc ".
XUStatus tevl_code_text_extend(TevlContext *ctx, TevlToken *token, const char *more, size_t n)
{
    TevlCodeStream *s = ctx->currentStream;
    // Nothing is done, and no error given, without a token or characters, when the token's offset
    // lies outside the current statement, or when the text does not end in a blank. The offset
    // test also catches an empty statement, so the byte before its start is not read.
    if (token == NULL || n == 0 || token->textOffset >= s->statementLength ||
        s->statementText[s->statementLength - 1] != ' ')
        return XU_OK;
    /* Its text and blank end the statement's text: the blank goes, the
     * characters and a new blank follow. */
    s->statementLength -= 1;
    // Length, cursor and room go back together by the one blank.
    s->textCursor -= 1;
    s->textRoom += 1;
    // NULL stands in for the token, whose offset still marks the start of the longer text.
    return tevl_code_text_append_len(ctx, NULL, more, n);
}

// Ends the current statement with a semicolon and a NUL and enters it in the line table.
// statementText and statementLength are not reset here, so starting the next statement is left to
// the caller.
XUStatus tevl_code_text_newline(TevlContext *ctx)
{
    TevlCodeStream *s = ctx->currentStream;
    if (textRoom(s, 2) != XU_OK)
        return XU_NOMEM;
    s->textCursor[0] = ';';
    s->textCursor[1] = 0;
    // The length counts the semicolon but not the NUL, while the cursor passes both. What is
    // written next thus cannot run into the finished string.
    s->statementLength += 1;
    s->textCursor += 2;
    s->textRoom -= 2;
    // Grows before the next index would reach the capacity: with a capacity of 8 and lineIndex 7,
    // slot 8 is needed and both tables go to 16. Doubling takes for granted that the capacity is
    // above 0.
    if (s->lineIndex + 1 >= s->lineCapacity) {
        void *grown = xuMemRealloc(s->lineTable, 2 * s->lineCapacity * sizeof(char *), XU_MEM_ZERO);
        if (grown == NULL)
            return XU_NOMEM;
        // The new address is kept at once, because the old table is gone even if the second
        // allocation fails. The capacity is raised after both have succeeded, so it holds for both
        // tables.
        s->lineTable = static_cast<char **>(grown);
        grown = xuMemRealloc(s->lineNumbers, 2 * s->lineCapacity * sizeof(int64_t), XU_MEM_ZERO);
        if (grown == NULL)
            return XU_NOMEM;
        s->lineNumbers = static_cast<int64_t *>(grown);
        s->lineCapacity *= 2;
    }
    // The start is taken from statementText, which textRoom has updated if the statement moved; an
    // address saved earlier could point at an old, partial copy.
    s->lineTable[++s->lineIndex] = s->statementText;
    s->lineNumbers[s->lineIndex] =
        ctx->compilingFile ? tevl_file_line(s, static_cast<int64_t>(s->statementLine)) : 0;
    return XU_OK;
}

/* -------------------------------------------------------- raw blocks */

static bool wordIs(const char *line, int64_t length, const char *word)
{
    // The whole line has to be the word, so "endsource" inside a longer line is ordinary text. A
    // negative length turns into a very large number and matches nothing.
    size_t n = strlen(word);
    return line != NULL && static_cast<size_t>(length) == n && tevl_name_equal(line, word, n);
}

// Takes one line of a raw block. An end word closes the block and stores the text gathered so far;
// other lines are added to it. Leading blanks come as a count, apart from the line, so an indented
// end word is still recognized.
XUStatus tevl_raw_block_line(TevlContext *ctx, const char *line, int64_t length, int64_t blanks,
                             int endMark)
{
    // Outside a block the line is refused. Closing the block clears both fields, so a line that
    // comes after the end word fails here.
    if (!ctx->rawBlock || ctx->rawText == NULL)
        return XU_FAILED;
    TevlStrbuf *raw = ctx->rawText;
    // Any of the three words ends the block, whichever statement opened it. The word itself does
    // not become part of the text.
    if (wordIs(line, length, "endsource") || wordIs(line, length, "endplot") ||
        wordIs(line, length, "enddesc")) {
        if (wordIs(line, length, "enddesc")) {
            /* functiondesc: the lines describe the function being defined */
            TevlFunction *f = ctx->describeFunction;
            if (f != NULL) {
                // A second description replaces the first, so the old text is released before its
                // pointer is overwritten. The new one comes from the pool of the function stream,
                // not from the current stream. Without a function to describe the text is dropped.
                tevl_free(f->longDescription);
                f->longDescription = tevl_pool_strndup(ctx->streams[1]->poolP, raw->text, raw->length);
                f->longDescriptionLength = f->longDescription != NULL ? raw->length : 0;
            }
            // Cleared so that a later block cannot write to the same function by mistake.
            ctx->describeFunction = NULL;
        } else {
            TevlCodeStream *s = ctx->currentStream;
            if (tevl_code_stream_reserve(s, s->count) == XU_OK) {
                // The text goes into the slot just behind the last counted entry, which becomes
                // part of the stream with the increment below. No other field of the entry than
                // the text and its length is set here.
                TevlCodeEntry *e = tevl_entry(s, static_cast<int64_t>(s->count));
                e->textLength = raw->length;
                // The entry gets its own copy with the NUL, as the raw buffer is freed a few lines
                // further on.
                e->text = static_cast<char *>(tevl_arena_alloc(s, raw->length + 1));
                if (e->text != NULL)
                    memcpy(e->text, raw->text, raw->length + 1);
                ++s->count;
            }
        }
        /* A describe record takes the text of enddesc (with the definitions). */
        ctx->blockClosePending = 1;
        // The flag and the pointer are cleared together with the buffer, since the test at the top
        // relies on both.
        ctx->rawBlock = 0;
        tevl_strbuf_free(ctx, raw);
        ctx->rawText = NULL;
        return XU_OK;
    }
    // An empty line with an end mark has no characters to add, so the terminator alone is
    // appended, together with the count of blanks.
    if (endMark && (line == NULL || length == 0)) {
        tevl_strbuf_append_terminator(ctx, raw, blanks);
        return XU_OK;
    }
    // Puts back the leading blanks before the text: a count of 4 gives four, and one over 80 is
    // held to the 80 that pad has. For -1 and 0 nothing is added.
    if (blanks != -1 && blanks != 0) {
        static const char pad[81] = "                                                                                ";
        tevl_strbuf_append_bytes(ctx, raw, pad, static_cast<size_t>(blanks < 80 ? blanks : 80));
    }
    return tevl_strbuf_append_bytes(ctx, raw, line, static_cast<size_t>(length));
}

/*
 * help.cc - the help listings: builtins, host function tables, user
 * functions and formats, functions loaded from code stores, the external
 * function library and the formats, and the fnc, fmt and flist statements
 * that print them.
 *
 * Every line goes to the error journal: entries at severity 2 (0 where the
 * listing says so), separators at 1, headers as catalogue messages at 2.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/help.h"
#include "sessions/sessions.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuefnc.h"

namespace {

// Compiles the optional word or quoted text after fnc, fmt or flist into flags and a search text,
// and prints the matching help rows when the statement runs. The compile handlers store both in a
// code entry through emitHelp; the exec handlers read them back with entryText and entryFlags and
// hand them to the listings. A NULL text means that no argument was given, which is not the same
// as an empty one. The static help tables end at a row whose name is NULL, while user functions
// and formats are linked lists in the context. Long descriptions are wrapped at blanks by
// functionRow and formatRow, each with its own rule.
constexpr XUStatus kHostTableHeader = (XUStatus)0x8afff0e0;
constexpr XUStatus kBuiltinHeader = (XUStatus)0x8afff183;
constexpr XUStatus kFlistToken = (XUStatus)0x8afff185;
constexpr XUStatus kUserHeader = (XUStatus)0x8afff186;
constexpr XUStatus kFormatHeader = (XUStatus)0x8afff189;
constexpr XUStatus kCodeHeader = (XUStatus)0x8afff18a;
constexpr XUStatus kCodeStoreName = (XUStatus)0x8afff17f;

/* Descriptions longer than this wrap. */
constexpr size_t kLineRoom = 60;
// Width of the name field in a format row. It is also the indent of the lines that continue the
// row, so both have to change together with the blank prefix in formatRow.
constexpr size_t kFormatIndent = 14;

// The text goes in as an argument of a fixed format, so percent signs in a description are printed
// and not read as conversions.
void line(TevlContext *ctx, int severity, const char *text)
{
    xuJnlPrint(ctx->errorJournal, severity, u"%Us", 0, text);
}

void emptyLine(TevlContext *ctx) { line(ctx, XU_SEV_OUTPUT, ""); }

// A row with neither flag shows in both run modes. A row that carries both flags shows in neither,
// since one of the two tests fails whichever mode is on.
bool allowed(const TevlContext *ctx, uint64_t rowFlags)
{
    const bool server = (ctx->runMode & TEVL_RUN_SERVER) != 0;
    return !((rowFlags & TEVL_ROW_NOT_SERVER) && server) &&
           !((rowFlags & TEVL_ROW_SERVER_ONLY) && !server);
}

// The length test comes first because tevl_name_equal is given n bytes: without it "sum" would
// also match a row named "summary".
bool sameName(const char *name, const char *text)
{
    const size_t n = strlen(text);
    return strlen(name) == n && tevl_name_equal(name, text, n);
}

// Prefix match. The test on the length of name keeps the comparison inside name when text is the
// longer of the two.
bool beginsWith(const char *name, const char *text)
{
    const size_t n = strlen(text);
    return strlen(name) >= n && tevl_name_equal(name, text, n);
}

// A row without a description cannot match a text search, whatever the text is.
bool describes(const char *description, const char *text)
{
    return description != NULL && tevl_text_contains(description, text, strlen(text));
}

/* "name( a, b);" (no parameters: "name( );"), within a 1024-byte line. */
void parameterLine(TevlContext *ctx, const TevlFunction *fn, char *out, size_t room)
{
    // The name may itself be cut to room, so the space used is measured afterwards with strlen.
    // For a function f with parameters a and b the line grows from "f( " to "f( a, " and then "f(
    // a, b);".
    tevl_format_message_buf(ctx, out, room, "%Us( ", fn->name);
    size_t used = strlen(out);
    if (fn->paramCount <= 0) {
        // Three bytes are the two characters and the NUL. If they do not fit, the line stays as it
        // is, still terminated.
        if (used + 3 <= room)
            memcpy(out + used, ");", 3);
        return;
    }
    for (int64_t i = 0; i < fn->paramCount; ++i) {
        // Each parameter is built apart with its comma or closing mark, so one that doesn't fit is
        // left out whole. A name too long for this buffer is cut, and its comma may go with it.
        char piece[300];
        const bool last = i + 1 == fn->paramCount;
        tevl_format_message_buf(ctx, piece, sizeof piece, last ? "%Us);" : "%Us, ",
                                fn->paramNames[i] != NULL ? fn->paramNames[i] : "");
        const size_t n = strlen(piece);
        if (used + n + 1 > room)
            break; /* the line is full */
        // n + 1 takes the NUL along, so the line is a valid string after each step and the loop
        // may stop at any parameter.
        memcpy(out + used, piece, n + 1);
        used += n;
    }
}

/* The end of the words of text that fit in room bytes from start (a word
 * ends with its blank); at least one word. */
size_t wordsWithin(const char *text, size_t start, size_t length, size_t room)
{
    // The blank after a word counts towards room. With "aa bbb cc" and room 6, the first word ends
    // at 3, the second would end at 7, so the result is 3. As long as start is below length the
    // result is above start, which is what lets functionRow's loop advance.
    size_t end = start;
    while (end < length) {
        const char *blank = static_cast<const char *>(memchr(text + end, ' ', length - end));
        // Without a further blank the last word runs to the end of the text.
        const size_t next = blank != NULL ? static_cast<size_t>(blank - text) + 1 : length;
        if (next - start > room && end > start)
            break;
        end = next;
        if (next - start > room)
            break; /* a word longer than the line stands alone */
    }
    return end;
}

/* The end of the words of text from start until at least room bytes. */
size_t wordsReaching(const char *text, size_t start, size_t length, size_t room)
{
    // Unlike wordsWithin this runs past room to finish a word. With "aa bbb cc" and room 6 it goes
    // from 3 to 7 and stops there, since 7 bytes reach the 6 asked for.
    size_t end = start;
    while (end < length && end - start < room) {
        const char *blank = static_cast<const char *>(memchr(text + end, ' ', length - end));
        end = blank != NULL ? static_cast<size_t>(blank - text) + 1 : length;
    }
    return end;
}

void functionRow(TevlContext *ctx, const TevlFncHelpRow *row)
{
    char category[64];
    tevl_format_message_buf(ctx, category, sizeof category, "(%hs)", row->category);
    const char *d = row->description;
    const size_t length = strlen(d);
    // Up to 60 bytes fit on one line. An empty description also ends here, so the row's name and
    // category are printed even when there is nothing to wrap.
    if (length < kLineRoom + 1) {
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"%-14hs%-12hs %Us", 0, row->name, category, d);
        return;
    }
    char piece[1024];
    // first is 1 for the opening line only, which carries the name and category. Later lines start
    // with blanks in place of those two fields.
    for (size_t start = 0, first = 1; start < length; first = 0) {
        const size_t end = wordsWithin(d, start, length, kLineRoom);
        // A single word longer than the buffer is cut for printing, while start still moves to the
        // end of the whole word.
        const size_t n = end - start < sizeof piece ? end - start : sizeof piece - 1;
        memcpy(piece, d + start, n);
        piece[n] = 0;
        if (first)
            xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"%-14hs%-12hs %Us", 0, row->name, category, piece);
        else
            xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"                           %Us", 0, piece);
        start = end;
    }
}

void formatRow(TevlContext *ctx, const TevlFmtHelpRow *row)
{
    // The name is laid over a field of 14 blanks, which pads a short name and cuts a long one. The
    // copy goes by nameLength, so the table's length has to agree with its name.
    char field[kFormatIndent + 1];
    memset(field, ' ', kFormatIndent);
    field[kFormatIndent] = 0;
    const size_t n = row->nameLength < kFormatIndent ? row->nameLength : kFormatIndent;
    memcpy(field, row->name, n);
    char work[2048];
    // The row is put together as one string first and wrapped as a whole, so the name, category
    // and width columns count towards the room of the first line.
    tevl_format_message_buf(ctx, work, sizeof work, "%Us%Us %Us %Us %Us", field, row->category,
                            row->defaultWidth, row->widthRange, row->description);
    const size_t length = strlen(work);
    const char *prefix = "";
    size_t indent = 0;
    char piece[2048];
    size_t start = 0;
    // The first line has room for 60 bytes and later ones for 46, because 14 go to the indent.
    // start cannot pass length, as wordsReaching stops there, so the unsigned subtraction doesn't
    // wrap round.
    while (length - start > kLineRoom - indent) {
        // The break falls after the word that reaches the room, so a printed line may be somewhat
        // longer than 60, unlike in functionRow.
        const size_t end = wordsReaching(work, start, length, kLineRoom - indent);
        // piece is as large as work, so a part of work fits with its NUL.
        memcpy(piece, work + start, end - start);
        piece[end - start] = 0;
        xuJnlPrint(ctx->errorJournal, 0, u"%Us%Us", 0, prefix, piece);
        start = end;
        prefix = "              ";
        indent = kFormatIndent;
    }
    // Prints what is left after the last break. When the loop used up the text exactly, start
    // equals length and no empty continuation line follows; the test for 0 still gives a wholly
    // empty text its line.
    if (start < length || start == 0)
        xuJnlPrint(ctx->errorJournal, 0, u"%Us%Us", 0, prefix, work + start);
    line(ctx, 0, " ");
}

/* The help flags and text of a statement's entry. */
struct HelpEntry {
    // TEVL_HELP_ bits. The record is the payload of the entry and comes from the stream's arena,
    // so it is not freed on its own.
    uint32_t flags;
};

// Reads the payload as a HelpEntry and so may be used only on entries made by emitHelp. An entry
// without a payload counts as flags 0, which flist takes as the plain listing.
uint32_t entryFlags(const TevlCodeEntry *e)
{
    return e->payload != NULL ? static_cast<const HelpEntry *>(e->payload)->flags : 0;
}

// Adds the entry first and its payload second. A NULL result therefore can mean that an entry
// without a payload is already in the stream; the callers turn it into XU_NOMEM.
TevlCodeEntry *emitHelp(TevlContext *ctx, uint32_t code, uint32_t flags, const TevlToken *text)
{
    TevlCodeEntry *e = tevl_code_emit(ctx, code);
    if (e == NULL)
        return NULL;
    auto *h = static_cast<HelpEntry *>(tevl_arena_alloc(ctx->currentStream, sizeof(HelpEntry)));
    if (h == NULL)
        return NULL;
    h->flags = flags;
    e->payload = h;
    if (text != NULL) {
        // The entry takes over the token's pointer, no copy is made. The text has to outlive the
        // token list, which the compile handlers release before the statement runs.
        e->text = text->text;
        e->textLength = text->textLength;
    }
    return e;
}

/* fnc and fmt: [name | "text"]. */
XUStatus helpCompile(TevlContext *ctx, uint32_t code)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    const TevlToken *t = list->head;
    uint32_t flags = 0;
    if (t != NULL && t->kind == TK_NAME) {
        // Four letters are enough, so "cate" and "category" both ask for the categories. The word
        // also stays the entry's text, and fnc still uses it to filter its rows.
        if (t->textLength >= 4 && tevl_name_equal(t->text, "cate", 4))
            flags = TEVL_HELP_CATEGORY;
    } else if (t != NULL && t->kind == TK_STRING) {
        flags = TEVL_HELP_TEXT;
    } else if (t != NULL) {
        // A token that is neither a name nor a string draws a warning and is dropped, so the
        // statement compiles as if it had no argument.
        tevl_post(ctx, XU_SEV_WARNING, kFlistToken);
        t = NULL;
    }
    // Further tokens are reported, but the first one still counts.
    if (t != NULL && t->next != NULL)
        tevl_post(ctx, XU_SEV_WARNING, kFlistToken);
    if (emitHelp(ctx, code, flags, t) == NULL)
        return XU_NOMEM;
    // Comes after emitHelp, which still reads the token.
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

const char *entryText(const TevlCodeEntry *e) { return e->textLength > 0 || e->text != NULL ? e->text : NULL; }

} // namespace

// Slides the pattern along the text one character at a time and compares n bytes at each stop. A
// NULL argument gives 0, and an empty pattern is found in any text that is not NULL, even an empty
// one.
int tevl_text_contains(const char *text, const char *pattern, size_t n)
{
    if (text == NULL || pattern == NULL)
        return 0;
    if (n == 0)
        return 1;
    const size_t length = strlen(text);
    // The bound keeps the n bytes compared inside the text; a pattern longer than the text ends
    // the loop at once.
    for (size_t at = 0; at + n <= length;) {
        if (tevl_name_equal(text + at, pattern, n))
            return 1;
        // Stepping by the length of the UTF-8 sequence keeps a match from starting in the middle
        // of a character. A length of 0 is taken as 1, since the loop would otherwise stand still.
        size_t step = gvUtf8SeqLen(reinterpret_cast<const uint8_t *>(text + at));
        at += step > 0 ? step : 1;
    }
    return 0;
}

XUStatus tevl_help_builtin(TevlContext *ctx, const TevlBuiltinRow *table, const char *text,
                           uint32_t flags)
{
    // A lookup by name adds the usage line; a search through descriptions or the full listing
    // gives one line a row.
    const bool detail = text != NULL && !(flags & TEVL_HELP_TEXT);
    if (text == NULL)
        tevl_post(ctx, XU_SEV_NOTE, kBuiltinHeader);
    bool printed = false;
    for (const TevlBuiltinRow *r = table; r->name != NULL; ++r) {
        // Rows without description2 stay out even when they are asked for by name, and so do rows
        // barred in this run mode.
        if (r->description2 == NULL || !allowed(ctx, r->flags))
            continue;
        // The name has to match in full, while the text flag also lets in rows that have the text
        // in their description.
        if (text != NULL && !sameName(r->name, text) &&
            !((flags & TEVL_HELP_TEXT) && describes(r->description, text)))
            continue;
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"%-15hs : %Us", 0, r->name,
                   r->description != NULL ? r->description : "");
        if (detail)
            xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"                :     %Us", 0,
                       r->usage != NULL ? r->usage : "");
        printed = true;
    }
    return printed ? XU_OK : XU_FAILED;
}

// Prints one table under its heading; a header of 0 leaves the heading out. rows may be NULL, and
// the closing empty line is printed even when no row is.
XUStatus tevl_help_table_rows(TevlContext *ctx, const TevlHostFunction *rows, XUStatus header,
                              const char *argument)
{
    if (header != 0)
        tevl_post(ctx, XU_SEV_NOTE, header, argument != NULL ? argument : "");
    int number = 0;
    for (const TevlHostFunction *r = rows; r != NULL && r->name != NULL; ++r) {
        if (r->description == NULL)
            continue; /* not listed */
        // With rows a, b, c and d, where b has no description and c is hidden here, a is printed
        // as 1 and d as 3: b takes no number, c takes 2 unseen. A function so keeps its number in
        // both run modes.
        ++number;
        if (!allowed(ctx, r->flags))
            continue; /* hidden in this run mode, numbered all the same */
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"[%3d] %-15hs : %Us ", 0, number, r->name,
                   r->description);
    }
    emptyLine(ctx);
    return XU_OK;
}

XUStatus tevl_help_host_tables(TevlContext *ctx)
{
    const TevlHostFunction *host = tevl_host_functions();
    // An absent or empty host table gets no heading, whereas an import below gets its heading even
    // if its table is empty.
    if (host != NULL && host->name != NULL)
        tevl_help_table_rows(ctx, host, kHostTableHeader, "host");
    // The imports form a ring whose head, inside the context, is no import itself, so the walk
    // ends on coming back to it. The NULL test covers a head that has no ring linked yet.
    for (TevlImport *node = ctx->importRing.next; node != NULL && node != &ctx->importRing; node = node->next)
        tevl_help_table_rows(ctx, node->functions, kHostTableHeader, node->name);
    return XU_OK;
}

// Lists user functions in one of three ways: the whole list when text is NULL, those whose name
// begins with text, or, with the text flag, also those whose short or long description contains
// it. Finding nothing is no error; the result is XU_OK.
XUStatus tevl_help_function_usage(TevlContext *ctx, const char *text, uint32_t flags)
{
    if (text == NULL) {
        tevl_post(ctx, XU_SEV_NOTE, kUserHeader, static_cast<unsigned>(flags));
        if (ctx->userFunctions == NULL) {
            emptyLine(ctx);
            return XU_OK;
        }
    }
    for (const TevlFunction *fn = ctx->userFunctions; fn != NULL; fn = fn->next) {
        if (fn->name == NULL)
            continue;
        if (text != NULL && !beginsWith(fn->name, text) &&
            !((flags & TEVL_HELP_TEXT) && (describes(fn->description, text) ||
                                           describes(fn->longDescription, text))))
            continue;
        const bool hasShort = fn->description != NULL && fn->description[0] != 0;
        char head[1024];
        // The parameters are shown for a lookup by name, and also for a function without a short
        // description, which would otherwise show nothing but its name.
        if ((text != NULL && !(flags & TEVL_HELP_TEXT)) || !hasShort)
            parameterLine(ctx, fn, head, sizeof head);
        else
            tevl_format_message_buf(ctx, head, sizeof head, "%Us ", fn->name);
        // The 9 bytes are the eight of " (class)" and the NUL: a head of 1015 bytes still takes
        // the mark, one of 1016 goes without it.
        if ((fn->flags & TEVL_FN_CLASS) && strlen(head) + 9 <= sizeof head)
            strcat(head, " (class)");
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"%Us %Us", 0, head, hasShort ? fn->description : "");
        // The long description is kept for the lookup by name. A text search that matched in it
        // still prints the short line alone.
        if (text != NULL && !(flags & TEVL_HELP_TEXT) && fn->longDescription != NULL &&
            fn->longDescription[0] != 0)
            line(ctx, XU_SEV_NOTE, fn->longDescription);
    }
    if (text == NULL)
        emptyLine(ctx);
    return XU_OK;
}

// Prints the user formats, or the one whose whole name is text, with its long description and
// limits. flags goes into the heading and has no say in which formats are chosen.
XUStatus tevl_help_format(TevlContext *ctx, const char *text, uint32_t flags)
{
    if (text == NULL) {
        tevl_post(ctx, XU_SEV_NOTE, kFormatHeader, static_cast<unsigned>(flags));
        line(ctx, XU_SEV_OUTPUT, " ");
    }
    for (const TevlFunction *fn = ctx->userFormats; fn != NULL; fn = fn->next) {
        if (fn->name == NULL || (text != NULL && !sameName(fn->name, text)))
            continue;
        char head[1024];
        parameterLine(ctx, fn, head, sizeof head);
        line(ctx, XU_SEV_NOTE, head);
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"   %Us", 0,
                   fn->description != NULL ? fn->description : "");
        if (text == NULL)
            continue;
        if (fn->longDescription != NULL && fn->longDescription[0] != 0) {
            line(ctx, XU_SEV_OUTPUT, " ");
            xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"   %Us", 0, fn->longDescription);
        }
        // Six numbers in a fixed order: minimum, maximum and default width, then the same three
        // for decimals. A format without them is printed with zeros.
        const int64_t *b = fn->formatInfo;
        const int64_t zero[6] = {0, 0, 0, 0, 0, 0};
        if (b == NULL)
            b = zero;
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE,
                   u"    Minimum Width  : %lld Maximum Width  : %lld Default Width  : %lld", 0,
                   static_cast<long long>(b[0]), static_cast<long long>(b[1]), static_cast<long long>(b[2]));
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE,
                   u"    Minimum Decimal: %lld Maximum Decimal: %lld Default Decimal: %lld ", 0,
                   static_cast<long long>(b[3]), static_cast<long long>(b[4]), static_cast<long long>(b[5]));
    }
    if (text == NULL)
        emptyLine(ctx);
    return XU_OK;
}

namespace {

/* The running number (data) of the functions of every store goes 1, 3,
 * 5 and on. */
void listStore(TevlContext *ctx, const char *store, const TevlFunction *functions, void *data)
{
    // The counter belongs to tevl_help_session, so it runs on from one store to the next: a store
    // with two functions shows 1 and 3, and the next one starts at 5.
    int &number = *static_cast<int *>(data);
    tevl_post(ctx, XU_SEV_NOTE, kCodeStoreName, store);
    emptyLine(ctx);
    for (const TevlFunction *fn = functions; fn != NULL; fn = fn->next) {
        char head[1024];
        parameterLine(ctx, fn, head, sizeof head);
        xuJnlPrint(ctx->errorJournal, 0, u"[%3d]  %Us", 0, number, head);
        number += 2;
    }
    emptyLine(ctx);
}

} // namespace

// text decides whether the heading is printed; the functions of the stores are listed without a
// filter.
XUStatus tevl_help_session(TevlContext *ctx, const char *text, uint32_t flags)
{
    if (text == NULL)
        tevl_post(ctx, XU_SEV_NOTE, kCodeHeader, static_cast<unsigned>(flags));
    int number = 1;
    tevl_codestore_each(ctx, listStore, &number);
    emptyLine(ctx);
    return XU_OK;
}

XUStatus tevl_help_functions(TevlContext *ctx, const char *text, uint32_t flags)
{
    for (const TevlFncHelpRow *r = tevl_fnc_help_table; r->name != NULL; ++r) {
        // The text may be the start of a function's name or of its category, so one word can bring
        // up a whole group. The text flag adds matches inside descriptions.
        if (text != NULL && !beginsWith(r->name, text) && !beginsWith(r->category, text) &&
            !((flags & TEVL_HELP_TEXT) && describes(r->description, text)))
            continue;
        functionRow(ctx, r);
        /* The library's prototype follows, or its word that it does not
         * know the function; the handle goes at once. */
        if (text != NULL && !(flags & TEVL_HELP_TEXT))
            if (void *fn = tevl_efnc_lookup(ctx, r->name))
                xuefncFunctionRelease(static_cast<XUEfncFunction *>(fn));
    }
    // The category names follow the rows rather than replace them, unlike in
    // tevl_help_formats_list.
    if (flags & TEVL_HELP_CATEGORY)
        for (const char *const *c = tevl_fnc_help_categories; *c != NULL; ++c)
            line(ctx, 0, *c);
    return XU_OK;
}

XUStatus tevl_help_formats_list(TevlContext *ctx, const char *text, uint32_t flags)
{
    // The category flag comes before the text, since for "fmt category" the text is that very word
    // and would be searched for otherwise.
    if (flags & TEVL_HELP_CATEGORY) {
        for (const char *const *c = tevl_fmt_help_categories; *c != NULL; ++c)
            line(ctx, 0, *c);
        return XU_OK;
    }
    // Without an argument no rows are printed.
    if (text == NULL)
        return XU_OK;
    const size_t n = strlen(text);
    if (flags & TEVL_HELP_TEXT) {
        for (const TevlFmtHelpRow *r = tevl_fmt_help_table; r->name != NULL; ++r)
            if (describes(r->description, text))
                formatRow(ctx, r);
        return XU_OK;
    }
    // The first pass goes by category and the second by name, so category matches come first and a
    // row that matches both ways can appear in both.
    for (const TevlFmtHelpRow *r = tevl_fmt_help_table; r->name != NULL; ++r)
        if (r->nameLength >= n && beginsWith(r->category, text))
            formatRow(ctx, r);
    for (const TevlFmtHelpRow *r = tevl_fmt_help_table; r->name != NULL; ++r)
        if (beginsWith(r->name, text))
            formatRow(ctx, r);
    return XU_OK;
}

/* ------------------------------------------------------ the statements */

XUStatus tevl_stmt_fnc_compile(TevlContext *ctx) { return helpCompile(ctx, TS_FNC); }
XUStatus tevl_stmt_fmt_compile(TevlContext *ctx) { return helpCompile(ctx, TS_FMT); }

// Takes a list word, a name or a string, and after a list word one more name or string to look
// for. "flist user" gives 0x10, "flist user abc" 0x18, "flist user 'abc'" 0x12, and "flist abc"
// 0x3f8, which looks for abc in several lists.
XUStatus tevl_stmt_flist_compile(TevlContext *ctx)
{
    struct Word {
        const char *word;
        uint32_t flags;
    };
    static const Word kWords[] = {{"user", TEVL_HELP_USER},    {"bi", TEVL_HELP_BUILTIN},
                                  {"tevl", TEVL_HELP_BUILTIN}, {"fnc", TEVL_HELP_FNC},
                                  {"code", TEVL_HELP_CODE},    {"userfmt", TEVL_HELP_USERFMT}};
    TevlList *list = tevl_stmt_tokens(ctx);
    const TevlToken *t = list->head;
    const TevlToken *text = NULL;
    uint32_t flags = 0;
    if (t != NULL && t->kind == TK_NAME) {
        // The lengths have to agree, which keeps "user" and "userfmt" apart. "bi" and "tevl" stand
        // for the same list.
        for (const Word &w : kWords)
            if (t->textLength == strlen(w.word) && tevl_name_equal(t->text, w.word, t->textLength))
                flags = w.flags;
        if (flags == 0) {
            // A word that names no list is itself the thing to look for.
            flags = TEVL_HELP_ALL_NAMED;
            text = t;
        }
    } else if (t != NULL && t->kind == TK_STRING) {
        flags = TEVL_HELP_ALL_TEXT;
        text = t;
    } else if (t != NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kFlistToken);
        t = NULL;
    }
    // The second token matters only after a list word. Once text is set by the first token, what
    // follows is not looked at.
    const TevlToken *second = t != NULL ? t->next : NULL;
    if (text == NULL && second != NULL) {
        if (second->kind == TK_NAME) {
            flags = flags != 0 ? flags | TEVL_HELP_NAMED : TEVL_HELP_ALL_NAMED;
            text = second;
        } else if (second->kind == TK_STRING) {
            flags = flags != 0 ? flags | TEVL_HELP_TEXT : TEVL_HELP_ALL_TEXT;
            text = second;
        } else {
            // The list word still holds; the statement then lists it without a search text.
            tevl_post(ctx, XU_SEV_WARNING, kFlistToken);
        }
    }
    if (emitHelp(ctx, TS_FUNCTIONLIST, flags, text) == NULL)
        return XU_NOMEM;
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_fnc_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    // The listing's status is dropped, so a help statement that finds nothing does not fail the
    // program.
    tevl_help_functions(ctx, entryText(entry), entryFlags(entry));
    return XU_OK;
}

XUStatus tevl_stmt_fmt_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    tevl_help_formats_list(ctx, entryText(entry), entryFlags(entry));
    return XU_OK;
}

// Runs the listings whose bits are set, one after the other in the order below. A search over
// several lists therefore prints its matches grouped by list.
XUStatus tevl_stmt_flist_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    const uint32_t flags = entryFlags(entry);
    const char *text = entryText(entry);
    // No flags at all is a plain flist, which shows the builtins and then the host tables. With a
    // search text the host tables are left out.
    if (flags == 0 || (flags & TEVL_HELP_BUILTIN)) {
        tevl_help_builtin(ctx, tevl_builtin_table, text, flags);
        if (text == NULL)
            tevl_help_host_tables(ctx);
    }
    if (flags & TEVL_HELP_USER)
        tevl_help_function_usage(ctx, text, flags);
    if (flags & TEVL_HELP_FNC)
        tevl_help_functions(ctx, text, flags);
    if (flags & TEVL_HELP_CODE)
        tevl_help_session(ctx, text, flags);
    if (flags & TEVL_HELP_USERFMT)
        tevl_help_format(ctx, text, flags);
    return XU_OK;
}

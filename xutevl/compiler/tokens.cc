/*
 * tokens.cc - the token collector: scanned tokens become token nodes of
 * the current stream's statement, merged with the token before them where
 * two scanned pieces form one operator, a label, a suffixed number, a cast
 * or a format name. Also the word-operator, type-keyword and keyword
 * tables, and the constant values of literal tokens.
 *
 * Token nodes come from the stream's arena with their text in the same
 * block; they go when the stream is cleared.
 */
#include <stdio.h>
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "compiler/plain_scan.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

// The length is stored beside the name so that a lookup can turn down a row on its length before
// comparing any letters. The code is what ends up in a token's operatorCode.
struct WordOperator {
    const char *name;
    size_t length;
    uint32_t code;
};

// tevl_word_operator rejects by length and first letter before it looks here. A new row therefore
// needs its first letter in kFirstLetters and a length from 2 to 8, or the row is not reached.
const WordOperator kWordOperators[] = {
    {"eq", 2, 0x16},  {"lt", 2, 0x0d},  {"gt", 2, 0x0b},      {"le", 2, 0x0e},
    {"or", 2, 0x11},  {"ge", 2, 0x0c},  {"and", 3, 0x12},     {"gtc", 3, 0x29},
    {"gec", 3, 0x2a}, {"ltc", 3, 0x2b}, {"lec", 3, 0x2c},     {"nec", 3, 0x2d},
    {"eqc", 3, 0x2e}, {"in", 2, 0x35},  {"contains", 8, 0x34}, {"between", 7, 0x36},
    {"like", 4, 0x37}, {"ne", 2, 0x0f}, {"max", 3, 0x2f},     {"min", 3, 0x30},
};

// cast is itself a token kind: addGeneral writes it over the kind of a name that stands alone
// between parentheses. The type is 0 for the rows that name no value type here.
struct TypeKeyword {
    const char *name;
    size_t length;
    uint32_t cast;
    uint32_t type;
};

// "blob" and "varbinary" share the type TEVL_BLOB but have separate casts, 0x27 and 0x28, so the
// spelling the program used can still be told from the token kind.
const TypeKeyword kTypeKeywords[] = {
    {"int64", 5, 0x20, TEVL_INT64},    {"double", 6, 0x21, TEVL_DOUBLE},
    {"string", 6, 0x22, TEVL_STRING},  {"boolean", 7, 0x23, TEVL_BOOLEAN},
    {"date", 4, 0x24, TEVL_DATES},     {"time", 4, 0x25, TEVL_TIME},
    {"datetime", 8, 0x26, TEVL_DATETIME}, {"bchar", 5, 0x3b, 0},
    {"func", 4, 0x3c, 0},              {"blob", 4, 0x27, TEVL_BLOB},
    {"varbinary", 9, 0x28, TEVL_BLOB},
};

/* The keyword tokens, codes 0x51 upwards in this order. "flist " keeps its
 * trailing blank and "--" its stored length 3, as the table has them. */
struct Keyword {
    const char *name;
    size_t length;
};

// A keyword's code is its position plus 0x51: "action" is 0x51, "all" 0x52, and "job", at index
// 120, is 0xc9. New rows belong at the end, since one put in the middle shifts the codes of all
// rows after it.
const Keyword kKeywords[] = {
    {"action", 6},      {"all", 3},        {"and", 3},         {"async", 5},
    {"beginplot", 9},   {"between", 7},    {"blob", 4},        {"by", 2},
    {"call", 4},        {"cancel", 6},     {"tevlib", 6},      {"tevout", 6},
    {"class", 5},       {"clear", 5},      {"cm", 2},          {"contains", 8},
    {"context", 7},     {"continue", 8},   {"csv", 3},         {"datacb", 6},
    {"dataout", 7},     {"dataset", 7},    {"default", 7},     {"del", 3},
    {"deport", 6},      {"describe", 8},   {"dirloc", 6},      {"disposition", 11},
    {"do", 2},          {"drop", 4},       {"else", 4},        {"end", 3},
    {"endclass", 8},    {"endplot", 7},    {"endsource", 9},   {"execute", 7},
    {"file", 4},        {"fileloc", 7},    {"flist ", 5},      {"fmt", 3},
    {"fnc", 3},         {"function", 8},   {"functions", 9},   {"functionlist", 12},
    {"global", 6},      {"goto", 4},       {"handler", 7},     {"host", 4},
    {"if", 2},          {"ignore", 6},     {"import", 6},      {"in", 2},
    {"inch", 4},        {"insert", 6},     {"Install", 7},     {"in_out", 6},
    {"key", 3},         {"labels", 6},     {"launch", 6},      {"leave", 5},
    {"lib", 3},         {"like", 4},       {"logcfgloc", 9},   {"logs", 4},
    {"maxlen", 6},      {"metadata", 8},   {"mm", 2},          {"nolabels", 8},
    {"noreplace", 9},   {"on", 2},         {"otherwise", 9},   {"output", 6},
    {"over", 4},        {"param", 5},      {"path", 4},        {"percent", 7},
    {"perline", 7},     {"perm", 4},       {"plst", 4},        {"port", 4},
    {"pp", 2},          {"print", 5},      {"printlst", 8},    {"propagate", 9},
    {"put", 3},         {"r", 1},          {"raise", 5},       {"replace", 7},
    {"response", 8},    {"result", 6},     {"return", 6},      {"saveresult", 10},
    {"savetable", 9},   {"select", 6},     {"session", 7},     {"set", 3},
    {"setup", 5},       {"source", 6},     {"status", 6},      {"submit", 6},
    {"sync", 4},        {"table", 5},      {"tag", 3},         {"then", 4},
    {"to", 2},          {"unset", 5},      {"until", 5},       {"value", 5},
    {"varbinary", 9},   {"verbose", 7},    {"when", 4},        {"while", 5},
    {"wincpr", 6},      {"user", 4},       {"store", 5},       {"bin", 3},
    {"where", 5},       {"inline", 6},     {"nobin", 5},       {"--", 3},
    {"job", 3},
};
// The number 121 is also written out in the range check of tevl_token_is_keyword and the loop of
// tevl_keyword_code. When a row is added, all three places have to change together.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 121, "121 keyword rows");
constexpr uint32_t kFirstKeyword = 0x51;

// The stream is looked up anew at each call, so tokens, texts and counts go to whichever stream is
// current at that moment. There must be one, since callers dereference the result unchecked.
TevlCodeStream *stream(TevlContext *ctx) { return ctx->currentStream; }

} // namespace

// Returns the operator code of a word such as "eq" (0x16), or -1 when the text is no word
// operator. The result is signed for that reason, and callers store it only when it is 0 or more.
int tevl_word_operator(const char *text, size_t length)
{
    // 2 and 8 are the lengths of the shortest and longest names in the table ("eq", "contains").
    // The lower bound also guarantees that text[0] below can be read.
    if (text == NULL || length < 2 || length > 8)
        return -1;
    /* Every token is tested: let the first letter turn most away. */
    constexpr uint32_t kFirstLetters = 1u << ('a' - 'a') | 1u << ('b' - 'a') | 1u << ('c' - 'a') |
                                       1u << ('e' - 'a') | 1u << ('g' - 'a') | 1u << ('i' - 'a') |
                                       1u << ('l' - 'a') | 1u << ('m' - 'a') | 1u << ('n' - 'a') |
                                       1u << ('o' - 'a');
    // Setting bit 0x20 folds capitals: 'E' and 'e' both give 4, whose bit is set in the mask. A
    // character below 'a', such as a digit, goes negative and wraps to a large unsigned number, so
    // the test for 26 catches it and also keeps the shift within the width of the mask.
    const unsigned first = static_cast<unsigned char>(text[0] | 0x20) - 'a';
    if (first >= 26 || !(kFirstLetters >> first & 1))
        return -1;
    for (const WordOperator &w : kWordOperators)
        if (w.length == length && tevl_name_equal(w.name, text, length))
            return static_cast<int>(w.code);
    return -1;
}

// Returns a token kind, not a value type: "int64" gives 0x20, the kind that addGeneral then gives
// the name in "(int64)". Anything else gives -1.
int tevl_type_keyword(const char *text, size_t length)
{
    if (text == NULL)
        return -1;
    for (const TypeKeyword &t : kTypeKeywords)
        if (t.length == length && tevl_name_equal(t.name, text, length))
            return static_cast<int>(t.cast);
    return -1;
}

int tevl_token_is_keyword(const TevlToken *token, uint32_t code)
{
    // Valid codes run from 81 to 201. Both ends are checked before the subtraction below, because
    // the result indexes kKeywords directly. A token without text, such as a "." added by a split,
    // matches no keyword.
    if (token == NULL || code <= 80 || code >= kFirstKeyword + 121 || token->text == NULL)
        return 0;
    const Keyword &k = kKeywords[code - kFirstKeyword];
    return token->textLength == k.length && tevl_name_equal(token->text, k.name, k.length);
}

// The inverse of the table order: "and", at index 2, gives 0x53, and "flist" without the blank
// gives 0x77, since that row's stored length is 5. 0 can mean "no keyword" because codes start at
// 0x51. The name must not be NULL.
uint32_t tevl_keyword_code(const char *name)
{
    size_t n = strlen(name);
    for (uint32_t i = 0; i < 121; ++i)
        if (kKeywords[i].length == n && tevl_name_equal(kKeywords[i].name, name, n))
            return kFirstKeyword + i;
    return 0;
}

/* -------------------------------------------------------------- nodes */

namespace {

constexpr size_t kTextPiece = 4096;
constexpr size_t kTokenPiece = 64;

/* Room for a token's text: texts lie end to end in pieces of the arena
 * (most are a few bytes; arena blocks are rounded to 16), a long one gets
 * a block of its own. */
char *tokenTextRoom(TevlCodeStream *s, size_t n)
{
    // n counts the closing NUL. With 10 bytes left and 20 wanted, a new piece of 4096 is opened
    // and 4076 stay free in it; the 10 old bytes are given up.
    if (n > s->tokenTextLeft) {
        // Texts over 512 bytes that do not fit go to their own block and leave the current piece
        // in use. So a change of piece wastes at most 511 bytes, because a larger remainder would
        // have held any text that gets past this test.
        if (n > kTextPiece / 8)
            return static_cast<char *>(tevl_arena_text(s, n));
        char *piece = static_cast<char *>(tevl_arena_text(s, kTextPiece));
        if (piece == NULL)
            return NULL;
        // The stream's fields change only once the new piece exists, so after a failed allocation
        // the old piece and its remaining room still agree.
        s->tokenText = piece;
        s->tokenTextLeft = kTextPiece;
    }
    char *at = s->tokenText;
    s->tokenText += n;
    s->tokenTextLeft -= n;
    return at;
}

/* A zeroed token: tokens are handed out of pieces of the arena, since a
 * statement makes several, each zeroed as it goes out. */
TevlToken *newToken(TevlCodeStream *s)
{
    // Arena memory is taken for 64 tokens at a time. The block as a whole is not cleared, so a
    // token must pass through the memset below, or have its fields all written as in
    // addPlainQuick, before it is used.
    if (s->tokenBlockLeft == 0) {
        auto *piece = static_cast<TevlToken *>(tevl_arena_text(s, kTokenPiece * sizeof(TevlToken)));
        if (piece == NULL)
            return NULL;
        s->tokenBlock = piece;
        s->tokenBlockLeft = kTokenPiece;
    }
    --s->tokenBlockLeft;
    TevlToken *t = s->tokenBlock++;
    memset(t, 0, sizeof *t);
    return t;
}

/* A zeroed token: one recycled, else a new one. */
TevlToken *zeroedToken(TevlCodeStream *s)
{
    // Recycled tokens form a chain through their next fields, with the head in freeTokens[0]. The
    // head has to move to t->next before the memset, which wipes that link.
    auto *t = static_cast<TevlToken *>(s->freeTokens[0]);
    if (t == NULL)
        return newToken(s);
    s->freeTokens[0] = t->next;
    memset(t, 0, sizeof *t);
    return t;
}

} // namespace

// Makes a token with its own copy of the text, which need not be NUL-terminated and may contain
// NUL bytes, since textLength is what counts. The token is not yet part of the statement:
// appendNode gives it a sequence and line and links it. NULL means no memory.
TevlToken *tevl_token_new_len(TevlContext *ctx, uint32_t kind, const char *text, size_t length)
{
    TevlCodeStream *s = stream(ctx);
    TevlToken *t = zeroedToken(s);
    if (t == NULL) {
        return NULL;
    }
    t->kind = kind;
    t->operatorCode = TEVL_NO_OPERATOR;
    if (text != NULL) {
        t->text = tokenTextRoom(s, length + 1);
        if (t->text == NULL)
            return NULL;
        tevl_copy_short(t->text, text, length);
        t->text[length] = 0;
        t->textLength = length;
        t->flags |= TEVL_TF_INLINE_TEXT;
    }
    return t;
}

/* Keep a text of a token that outgrows its own block (merges). */
static bool setText(TevlContext *ctx, TevlToken *t, const char *text, size_t length)
{
    // The token is changed only after the copy has succeeded, so on failure it keeps its old text.
    // That old text is not freed; it stays in the arena until the stream is cleared.
    char *copy = static_cast<char *>(tevl_arena_alloc(stream(ctx), length + 1));
    if (copy == NULL)
        return false;
    memcpy(copy, text, length);
    copy[length] = 0;
    t->text = copy;
    t->textLength = length;
    return true;
}

// Joins more to the token's text, taking a token without text as empty. Results of up to 256 bytes
// with the NUL are built on the stack and then copied by setText at their exact size; longer ones
// are built in the arena at once and need no second copy. The old text is read before t->text
// changes.
static bool appendText(TevlContext *ctx, TevlToken *t, const char *more)
{
    size_t a = t->text != NULL ? t->textLength : 0, b = strlen(more);
    char small[256];
    char *joined = a + b + 1 <= sizeof small
                       ? small
                       : static_cast<char *>(tevl_arena_alloc(stream(ctx), a + b + 1));
    if (joined == NULL)
        return false;
    if (a > 0)
        memcpy(joined, t->text, a);
    memcpy(joined + a, more, b);
    joined[a + b] = 0;
    if (joined != small) {
        t->text = joined;
        t->textLength = a + b;
        return true;
    }
    return setText(ctx, t, joined, a + b);
}

/* The text a token keeps: quotes gone, doubled quotes single, hexadecimal
 * strings decoded, TRUE and FALSE made constants. NULL text: no text. */
TevlToken *tevl_token_new(TevlContext *ctx, uint32_t kind, const char *text)
{
    return tevl_token_new_text(ctx, kind, text, text != NULL ? strlen(text) : 0);
}

// Turns scanned source text into the text a token keeps. Only the text and kind are settled here;
// merging with neighbours and linking happen in addGeneral and appendNode. NULL is returned for
// lack of memory and also for a bad hexadecimal string, which the caller tells apart by
// lastStatus.
TevlToken *tevl_token_new_text(TevlContext *ctx, uint32_t kind, const char *text, size_t n)
{
    if (text == NULL)
        return tevl_token_new_len(ctx, kind, NULL, 0);
    // "0FFx" is kept as "0FF" with suffix code 16, which tevl_literal_value later reads as base
    // 16. The test n > 1 keeps a lone "x" from turning into an empty number.
    if (kind == TK_INTEGER && n > 1 && (text[n - 1] == 'x' || text[n - 1] == 'X')) {
        TevlToken *t = tevl_token_new_len(ctx, kind, text, n - 1);
        if (t != NULL)
            t->suffixCode = 16;
        return t;
    }
    // The constants become kinds of their own without text, so tevl_literal_value can answer them
    // with the context's shared values. plainAdd and tevl_token_collect_plain turn these two words
    // away so that they arrive here.
    if (kind == TK_NAME && n == 4 && tevl_name_equal(text, "TRUE", 4))
        return tevl_token_new_len(ctx, TK_TRUE, NULL, 0);
    if (kind == TK_NAME && n == 5 && tevl_name_equal(text, "FALSE", 5))
        return tevl_token_new_len(ctx, TK_FALSE, NULL, 0);
    if (kind != TK_STRING || n < 2)
        return tevl_token_new_len(ctx, kind, text, n);
    const char quote = text[0];
    /* A name literal: the quoted text followed by n. */
    if (n >= 3 && (text[n - 1] == 'n' || text[n - 1] == 'N') && text[n - 2] == quote)
        --n;
    // '4142'x has n = 7; less two quotes and the x, n - 3 = 4 digits go to the decoder and give
    // the two bytes "AB". The token stays a TK_STRING like a quoted one.
    if (n >= 3 && (text[n - 1] == 'x' || text[n - 1] == 'X') && text[n - 2] == quote) {
        size_t length = 0;
        // Cleared first so that TEVL_W_LITERAL found after a NULL result surely comes from this
        // decoding. With any other status the failure was lack of memory, and no message is
        // posted.
        ctx->lastStatus = XU_OK;
        char *bytes = tevl_hex_string_decode(ctx, text + 1, n - 3, &length);
        if (bytes == NULL) {
            if (ctx->lastStatus == TEVL_W_LITERAL) {
                char shown[256];
                // The message shows at most 255 characters of the literal, leaving a place for the
                // NUL.
                const size_t m = n < sizeof shown ? n : sizeof shown - 1;
                memcpy(shown, text, m);
                shown[m] = 0;
                tevl_post(ctx, XU_SEV_ERROR, TEVL_W_LITERAL, shown);
            }
            return NULL;
        }
        // The token gets its own copy in the arena, so the decoder's block, which comes from the
        // value pool, must be freed here. The length comes from the decoder because the bytes may
        // contain zeros.
        TevlToken *t = tevl_token_new_len(ctx, kind, bytes, length);
        tevl_free(bytes);
        return t;
    }
    /* Drop the quotes; a doubled quote stands for one. */
    TevlToken *t = tevl_token_new_len(ctx, kind, text + 1, n >= 2 && text[n - 1] == quote ? n - 2 : n - 1);
    if (t == NULL)
        return NULL;
    // The text is closed up in place. w cannot overtake r, so characters still to be read are
    // intact: it''s, five characters, becomes it's with w = 4. The check on r + 1 stops a quote at
    // the very end from being paired with the NUL after it.
    size_t w = 0;
    for (size_t r = 0; r < t->textLength; ++r) {
        t->text[w++] = t->text[r];
        if (t->text[r] == quote && r + 1 < t->textLength && t->text[r + 1] == quote)
            ++r;
    }
    t->text[w] = 0;
    t->textLength = w;
    return t;
}

void tevl_token_free(TevlContext *ctx, TevlToken *token)
{
    (void)ctx;
    (void)token; /* arena memory: it goes with the stream's clear */
}

// Makes a token available to the next zeroedToken or addPlainQuick. It must already be out of its
// list, since its next field is reused for the chain. Its other fields keep their old values until
// it is handed out again.
void tevl_token_recycle(TevlContext *ctx, TevlToken *token)
{
    TevlCodeStream *s = stream(ctx);
    token->next = static_cast<TevlToken *>(s->freeTokens[0]);
    s->freeTokens[0] = token;
}

// Adds at the head, so the token pushed last comes first; the collector itself adds at the other
// end with linkTail. In an empty list the token becomes the tail as well.
void tevl_list_push(TevlList *list, TevlToken *token)
{
    token->next = list->head;
    list->head = token;
    if (list->tail == NULL)
        list->tail = token;
    ++list->count;
}

void tevl_token_drop(TevlContext *ctx, TevlList *list)
{
    tevl_token_free(ctx, tevl_list_pop(list));
}

void tevl_token_list_free(TevlContext *ctx, TevlList *list)
{
    // NULL stands for the token list of the current stream. The loop ends because each drop takes
    // one token off the head.
    if (list == NULL)
        list = &stream(ctx)->tokens;
    while (list->head != NULL)
        tevl_token_drop(ctx, list);
}

void tevl_expr_free_tokens(TevlContext *ctx, TevlExpr *expr)
{
    (void)ctx;
    (void)expr; /* expressions and their nodes live in the stream's arena */
}

/* ----------------------------------------------------------- collector */

static int hexDigit(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// The result is allocated from the value pool and belongs to the caller, who releases it with
// tevl_free. No digits give an empty text of length 0. On failure *length is not written.
char *tevl_hex_string_decode(TevlContext *ctx, const char *digits, size_t count, size_t *length)
{
    /* The decoded bytes get a block of their own, however long the text. */
    auto *out = static_cast<char *>(ctx->valuePool->memAlloc(ctx->valuePool, count / 2 + 1, 0));
    if (out == NULL)
        return NULL;
    // All digits are checked before the first byte is decoded, including an odd last one that gets
    // dropped later. The caller needs the status set here to report a bad literal instead of a
    // memory failure.
    for (size_t i = 0; i < count; ++i)
        if (hexDigit(digits[i]) < 0) {
            tevl_free(out);
            ctx->lastStatus = TEVL_W_LITERAL; /* not a lack of memory */
            return NULL;
        }
    size_t n = 0;
    // Each pair makes one byte: "41F" gives 0x41 only, because i + 1 < count fails for the F. The
    // count / 2 + 1 bytes allocated therefore hold the result and its NUL.
    for (size_t i = 0; i + 1 < count; i += 2) /* an odd last digit is dropped */
        out[n++] = static_cast<char>(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1]));
    out[n] = 0;
    *length = n;
    return out;
}

XUStatus tevl_set_statement_kind(TevlContext *ctx, uint32_t code)
{
    stream(ctx)->statementKind = code;
    return XU_OK;
}

// This is the next sequence number, not the list's count. placeNode raises it once for each node,
// while a merge that changes the tail in place leaves it as it was.
int64_t tevl_token_count(TevlContext *ctx) { return stream(ctx)->tokens.sequenceNext; }

namespace {

/* A node's listed form without the render copy (what tevl_expr_node_text
 * gives): its operator's spelling or its own text as it stands. NULL when
 * it must be rendered. */
const char *ownForm(const TevlToken *t, size_t room, size_t *length)
{
    // Kinds below 61 index the operator table, and the table's spelling wins over any text the
    // token carries. An operator without a spelling is listed as empty.
    if (t->kind < 61) {
        const char *op = tevl_operator_table[t->kind].token;
        op = op != NULL ? op : "";
        *length = strlen(op);
        return op;
    }
    // Names and numbers without a suffix can be shown as they stand. A suffixed number or another
    // kind returns NULL, which makes appendNode render the node through tevl_expr_node_text.
    if (t->kind != TK_NAME && !((t->kind == TK_INTEGER || t->kind == TK_DECIMAL) && t->suffixCode == 0))
        return NULL;
    if (t->text == NULL) {
        *length = 0;
        return "";
    }
    /* The rendered form stops at the room of its buffer (names and numbers
     * come from texts and hold no NUL). */
    if (t->textLength + 1 >= room)
        return NULL;
    *length = t->textLength;
    return t->text;
}

/* A new node's place in the statement: its blanks, sequence and line. */
inline void placeNode(TevlContext *ctx, TevlCodeStream *s, TevlToken *t, int64_t blanks)
{
    t->blanks = static_cast<int32_t>(blanks);
    // The last "(" is remembered so that addGeneral can recognise a type name directly after it
    // when the ")" arrives.
    if (t->kind == TK_LPAREN)
        s->lastParen = t;
    t->sequence = static_cast<int32_t>(s->tokens.sequenceNext++);
    if (ctx->lineBasePending) {
        s->lineBase = ctx->externalLine - 1;
        ctx->lineBasePending = 0;
    }
    t->line = static_cast<int32_t>(ctx->externalLine - s->lineBase);
}

/* A placed node at the tail of the statement. */
inline void linkTail(TevlCodeStream *s, TevlToken *t)
{
    TevlList *list = &s->tokens;
    if (t->kind == TK_EQ)
        s->equalsSeen = 1;
    // Must be taken before tail moves on: the links run forward only, so the token before the tail
    // could otherwise be found only by walking the list.
    list->tailPrev = list->tail;
    if (list->tail != NULL)
        list->tail->next = t;
    else
        list->head = t;
    list->tail = t;
    ++list->count;
}

/* Append a made node at the tail of the statement. */
XUStatus appendNode(TevlContext *ctx, TevlToken *t, int64_t blanks, const char *sourceText)
{
    // The order here is place, list the text, find the word operator, link. The text is written
    // before the node is linked, so when it fails the statement's list does not contain the node.
    TevlCodeStream *s = stream(ctx);
    placeNode(ctx, s, t, blanks);
    char rendered[1024];
    const char *form = sourceText;
    size_t formLength = 0;
    // The shown form is the caller's source text if given, else the node's own form, and only as a
    // last resort the rendered one, which costs a call and a copy.
    if (form != NULL) {
        formLength = strlen(form);
    } else if ((form = ownForm(t, sizeof rendered, &formLength)) == NULL) {
        form = tevl_expr_node_text(ctx, t, rendered, sizeof rendered);
        formLength = strlen(form);
    }
    if (tevl_code_text_append_len(ctx, t, form, formLength) != XU_OK)
        return XU_NOMEM;
    int op = tevl_word_operator(t->text, t->textLength);
    if (op >= 0)
        t->operatorCode = static_cast<uint32_t>(op);
    t->next = NULL;
    linkTail(s, t);
    return XU_OK;
}

XUStatus addNew(TevlContext *ctx, uint32_t kind, const char *text, int64_t blanks)
{
    TevlToken *t = tevl_token_new(ctx, kind, text);
    if (t == NULL)
        return XU_NOMEM;
    return appendNode(ctx, t, blanks, NULL);
}

/* ".x" split into "." and a name of what follows the dot. */
XUStatus splitDotName(TevlContext *ctx, const char *text)
{
    // addNew appends directly and does not go through merge, so the two nodes cannot be joined
    // again. A lone "." yields just the dot node.
    XUStatus st = addNew(ctx, TK_DOT, NULL, 0);
    if (st == XU_OK && text[1] != 0)
        st = addNew(ctx, TK_NAME, text + 1, 1);
    return st;
}

// Tests for exactly one character, whatever it is; the callers compare it with the letters they
// accept.
bool isOneLetter(int kind, const char *text) { return kind == TK_NAME && text != NULL && text[0] != 0 && text[1] == 0; }

/* Merge a joined token into the tail; 1 when merged, 0 when not, -1 on
 * failure. */
int merge(TevlContext *ctx, TevlToken *tail, int kind, const char *text, int64_t blanks)
{
    TevlList *list = &stream(ctx)->tokens;
    const uint32_t tk = tail->kind;
    // merge runs only when a tail exists and the new token touches it, or when the new token is a
    // TK_SUFFIX. A result of 0 sends addGeneral on to make an ordinary token, and a case may rely
    // on this after it has already changed the tail.
    switch (kind) {
    // The two arrays are read in parallel, so their order must match. "=:" and "==:" both end as
    // TK_EQ_TRIM.
    case TK_COLON: {
        static const uint32_t from[] = {TK_GT, TK_GE, TK_LT, TK_LE, TK_NE, TK_EQ, TK_EQEQ};
        static const uint32_t to[] = {TK_GT_TRIM, TK_GE_TRIM, TK_LT_TRIM, TK_LE_TRIM,
                                      TK_NE_TRIM, TK_EQ_TRIM, TK_EQ_TRIM};
        for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i)
            if (tk == from[i]) {
                tail->kind = to[i];
                return 1;
            }
        // A name followed by ":" is a label only as the first token of the statement; elsewhere
        // the colon becomes a token of its own.
        if (tk == TK_NAME && list->head == tail) {
            tail->kind = TK_LABEL;
            return 1;
        }
        return 0;
    }
    case TK_EQ:
        if (tk == TK_EQ || tk == TK_LT || tk == TK_GT || tk == TK_BANG) {
            tail->kind = tk == TK_EQ ? TK_EQEQ : tk == TK_LT ? TK_LE : tk == TK_GT ? TK_GE : TK_NE;
            return 1;
        }
        return 0;
    case TK_STAR:
        if (tk == TK_STAR) {
            tail->kind = TK_POW;
            return 1;
        }
        return 0;
    case TK_LBRACKET:
        if (tk == TK_LBRACKET) {
            tail->kind = TK_LBB;
            return 1;
        }
        // A third "[" regroups the brackets: the first two had merged into "[[", so the tail goes
        // back to "[" and a new "[[" follows it. "[[[" thus reads as "[" and then "[[".
        if (tk == TK_LBB) {
            tail->kind = TK_LBRACKET;
            return addNew(ctx, TK_LBB, NULL, 0) == XU_OK ? 1 : -1;
        }
        return 0;
    // The two angle brackets mean different things by order: "><" becomes the minimum operator
    // here and "<>" the maximum operator in the next case.
    case TK_LT:
        if (tk == TK_GT) {
            tail->kind = TK_MINOP;
            return 1;
        }
        return 0;
    case TK_GT:
        if (tk == TK_LT) {
            tail->kind = TK_MAXOP;
            return 1;
        }
        return 0;
    case TK_BAR:
        if (tk == TK_BAR) {
            tail->kind = TK_CONCAT;
            return 1;
        }
        return 0;
    // After a closing bracket or a name, ".x" is taken apart into a dot and a name. After anything
    // else it stays one TK_DOTNAME, which tevl_literal_value looks up as a missing value.
    case TK_DOTNAME:
        if (tk == TK_RPAREN || tk == TK_RBRACE || tk == TK_RBRACKET || tk == TK_NAME)
            return splitDotName(ctx, text) == XU_OK ? 1 : -1;
        return 0;
    case TK_SUFFIX:
        // For TK_SUFFIX the blanks argument carries the suffix code, not a number of blanks. This
        // is why addGeneral lets this kind in even when blanks is not 0.
        if (tk == TK_INTEGER) {
            tail->suffixCode = static_cast<uint32_t>(blanks);
            return 1;
        }
        return 0;
    default:
        break;
    }
    if (tk == TK_NAME && text != NULL) {
        if (kind == TK_NAME || kind == TK_DOLLAR)
            return appendText(ctx, tail, text) ? 1 : -1;
        // A decimal directly after a name makes a format name: "best" and "12.2" become
        // "best12.2". An integer, as in "abc" and "1", extends the name and leaves its kind alone.
        if (kind == TK_DECIMAL) {
            tail->kind = TK_FORMAT;
            return appendText(ctx, tail, text) ? 1 : -1;
        }
        if (kind == TK_INTEGER)
            return appendText(ctx, tail, text) ? 1 : -1;
    }
    // The n after a quoted string is swallowed: the string token stays as it is and no token is
    // added for the letter.
    if (tk == TK_STRING && isOneLetter(kind, text) && (text[0] == 'n' || text[0] == 'N'))
        return 1;
    // "1.5k" keeps the text "1.5" and gets suffix code 32, which scaleOf turns into 1024. Any
    // other single letter returns 0 and becomes a name of its own.
    if (tk == TK_DECIMAL && isOneLetter(kind, text)) {
        const char l = static_cast<char>(text[0] | 0x20);
        if (l == 'k' || l == 'm' || l == 'g') {
            tail->suffixCode = l == 'k' ? 32 : l == 'm' ? 33 : 34;
            return 1;
        }
        return 0;
    }
    if (tk == TK_INTEGER && isOneLetter(kind, text)) {
        const char l = static_cast<char>(text[0] | 0x20);
        // Letters and codes go by position: b is base 2, x base 16, k, m and g the scales 32 to
        // 34, and l gives 0, the same as no suffix. "10k" is therefore stored as "10" with code 32
        // and later valued at 10240.
        static const char letters[] = {'b', 'g', 'k', 'l', 'm', 'x'};
        static const uint32_t codes[] = {2, 34, 32, 0, 33, 16};
        for (size_t i = 0; i < sizeof letters; ++i)
            if (l == letters[i]) {
                tail->suffixCode = codes[i];
                return 1;
            }
        return 0;
    }
    // A "$" joins what follows into one text: with a name it becomes a name, with a decimal or a
    // format a format, such as "$8.2".
    if (tk == TK_DOLLAR && text != NULL) {
        if (kind == TK_NAME || kind == TK_DECIMAL || kind == TK_FORMAT) {
            tail->kind = kind == TK_NAME ? TK_NAME : TK_FORMAT;
            return appendText(ctx, tail, text) ? 1 : -1;
        }
        return 0;
    }
    // A format ending in "." before "(" or a string was really a name and a dot: "pkg1." followed
    // by "(" becomes "pkg1", "." and "(". The first two are settled here; the 0 returned below
    // makes addGeneral add the third.
    if (tk == TK_FORMAT && (kind == TK_LPAREN || kind == TK_STRING) && tail->textLength > 0 &&
        tail->text[tail->textLength - 1] == '.') {
        tail->text[--tail->textLength] = 0;
        tail->kind = TK_NAME;
        if (addNew(ctx, TK_DOT, NULL, 1) != XU_OK)
            return -1;
        return 0; /* the new token is added after the "." */
    }
    // ".a" followed directly by "b1" becomes "." and the name "ab1". The new name is built from
    // tail->text + 1, past the dot, and this has to happen before the tail is stripped to a bare
    // dot below.
    if (tk == TK_DOTNAME && (kind == TK_NAME || kind == TK_INTEGER) && text != NULL) {
        char joined[TEVL_JOINED_NAME_MAX + 1];
        /* A name that does not fit is refused, never cut to another name. */
        if (snprintf(joined, sizeof joined, "%s%s", tail->text + 1, text) >=
            static_cast<int>(sizeof joined)) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NAME_LENGTH,
                      static_cast<long long>(sizeof joined - 1));
            // addGeneral passes this status on; without it the -1 would be reported as a lack of
            // memory.
            ctx->lastStatus = TEVL_E_NAME_LENGTH;
            return -1;
        }
        tail->kind = TK_DOT;
        tail->text = NULL;
        tail->textLength = 0;
        return addNew(ctx, TK_NAME, joined, 0) == XU_OK ? 1 : -1;
    }
    return 0;
}

} // namespace

XUStatus tevl_token_add(TevlContext *ctx, int kind, const char *text, int64_t blanks)
{
    return tevl_token_add_text(ctx, kind, text, text != NULL ? strlen(text) : 0, blanks);
}

namespace {

/* Whether a token is one that addPlain takes: a name that is no constant,
 * an integer without the hexadecimal "x" or a single-character operator,
 * after blanks or first in the statement, with a short text. */
bool plainAdd(const TevlToken *tail, int kind, const char *text, size_t length, int64_t blanks)
{
    // The tokens accepted here must be those for which addGeneral would do no more than create and
    // append. A token touching its predecessor might merge, so it is refused unless the statement
    // is still empty.
    if ((tail != NULL && blanks == 0) || text == NULL || length == 0 || length > 256)
        return false;
    if (kind == TK_NAME)
        return !(length == 4 && tevl_name_equal(text, "TRUE", 4)) &&
               !(length == 5 && tevl_name_equal(text, "FALSE", 5));
    if (kind == TK_INTEGER)
        return text[length - 1] != 'x' && text[length - 1] != 'X';
    // Kind 0 is left out because addGeneral adds nothing for it, and ")" because it may turn the
    // name before it into a cast.
    return kind > 0 && kind < TEVL_OPERATOR_ROWS && kind != TK_RPAREN && length == 1;
}

/* The lengths of the operators' spellings, which the statement's text
 * shows for them. */
struct SpellingLengths {
    // Computed once from the operator table so that adding an operator needs no strlen. A missing
    // spelling counts as 0, in step with the empty form used for it.
    uint8_t length[TEVL_OPERATOR_ROWS];
    SpellingLengths()
    {
        for (size_t k = 0; k < TEVL_OPERATOR_ROWS; ++k) {
            const char *token = tevl_operator_table[k].token;
            length[k] = static_cast<uint8_t>(token != NULL ? strlen(token) : 0);
        }
    }
};
const SpellingLengths kSpellingLengths;

/* What tevl_token_new_len and appendNode do for such a token, in one step:
 * most tokens of a program are of these kinds. */
[[gnu::always_inline]] inline XUStatus addPlain(TevlContext *ctx, uint32_t kind, const char *text, size_t length,
                                                int64_t blanks)
{
    // Any change to how appendNode or tevl_token_new_len fills a token has to be repeated here and
    // in addPlainQuick, or equal tokens would differ by the path they took.
    TevlCodeStream *s = stream(ctx);
    TevlToken *t = zeroedToken(s);
    if (t == NULL) {
        return XU_NOMEM;
    }
    char *copy = tokenTextRoom(s, length + 1);
    if (copy == NULL)
        return XU_NOMEM;
    tevl_copy_short(copy, text, length);
    copy[length] = 0;
    t->text = copy;
    t->textLength = static_cast<uint32_t>(length);
    t->flags = TEVL_TF_INLINE_TEXT;
    t->kind = static_cast<uint16_t>(kind);
    t->operatorCode = TEVL_NO_OPERATOR;
    placeNode(ctx, s, t, blanks);
    const char *form = copy;
    size_t formLength = length;
    // Operators are listed with the table's spelling, names and integers with their own text, as
    // ownForm would choose.
    if (kind < TEVL_OPERATOR_ROWS) {
        form = tevl_operator_table[kind].token != NULL ? tevl_operator_table[kind].token : "";
        formLength = kSpellingLengths.length[kind];
    }
    if (formLength + 4 < s->textRoom) /* the text block has room: no call */
        tevl_code_text_put(s, t, form, formLength);
    else if (tevl_code_text_append_len(ctx, t, form, formLength) != XU_OK) {
        return XU_NOMEM;
    }
    // Only names are looked up: the other kinds that get here are integers and one-character
    // operators, which cannot spell a word operator.
    if (kind == TK_NAME) {
        const int op = tevl_word_operator(copy, length);
        if (op >= 0)
            t->operatorCode = static_cast<uint16_t>(op);
    }
    linkTail(s, t);
    return XU_OK;
}

/* Copy a token's few bytes (at least one). */
[[gnu::always_inline]] inline void copyFew(char *to, const char *from, size_t n)
{
    // The first byte is copied without a test, so n must not be 0. addPlainQuick turns away an
    // empty form for this reason.
    to[0] = from[0];
    for (size_t i = 1; i < n; ++i)
        to[i] = from[i];
}

/* addPlain while every piece it writes has room and no line base waits:
 * what it reads of the stream is read before the bytes are written, which
 * would otherwise make the compiler read it all again. False when not so
 * (nothing done). */
[[gnu::always_inline]] inline bool addPlainQuick(TevlContext *ctx, TevlCodeStream *s, uint32_t kind,
                                                 const char *text, size_t length, int64_t blanks)
{
    const char *form = text;
    size_t formLength = length;
    if (kind < TEVL_OPERATOR_ROWS) {
        form = tevl_operator_table[kind].token != NULL ? tevl_operator_table[kind].token : "";
        formLength = kSpellingLengths.length[kind];
    }
    auto *reused = static_cast<TevlToken *>(s->freeTokens[0]);
    const size_t blockLeft = s->tokenBlockLeft, textLeft = s->tokenTextLeft;
    const uint64_t textRoom = s->textRoom;
    // All conditions are tested before anything is changed, so on false the caller can pass the
    // same token to addPlain. A waiting line base is left to placeNode, which sets it. The margin
    // of 4 covers the blank and the NUL written after the form.
    if ((reused == NULL && blockLeft == 0) || length + 1 > textLeft || formLength + 4 >= textRoom ||
        formLength == 0 || ctx->lineBasePending)
        return false;
    TevlToken *t;
    if (reused != NULL) {
        t = reused;
        s->freeTokens[0] = reused->next;
    } else {
        t = s->tokenBlock;
        s->tokenBlock = t + 1;
        s->tokenBlockLeft = blockLeft - 1;
    }
    char *copy = s->tokenText;
    s->tokenText = copy + length + 1;
    s->tokenTextLeft = textLeft - (length + 1);
    // The cursor moves past the form and its blank but not past the NUL, which the next form
    // overwrites. A one-character form at offset 10 writes three bytes and leaves statementLength
    // at 12.
    char *cursor = s->textCursor;
    const uint64_t offset = s->statementLength;
    s->textCursor = cursor + formLength + 1;
    s->textRoom = textRoom - (formLength + 1);
    s->statementLength = offset + formLength + 1;
    TevlList *list = &s->tokens;
    const int64_t sequence = list->sequenceNext++;
    TevlToken *tail = list->tail;
    list->tailPrev = tail;
    if (tail != NULL)
        tail->next = t;
    else
        list->head = t;
    list->tail = t;
    ++list->count;
    if (kind == TK_LPAREN)
        s->lastParen = t;
    else if (kind == TK_EQ)
        s->equalsSeen = 1;
    int op = -1;
    if (kind == TK_NAME)
        op = tevl_word_operator(text, length);
    /* every field written: no clearing first */
    t->next = NULL;
    // A token from the free list still holds its old values and a fresh one was not cleared, so a
    // field added to TevlToken needs an assignment here too.
    t->text = copy;
    t->literal = NULL;
    t->expr = NULL;
    t->kind = static_cast<uint16_t>(kind);
    t->operatorCode = op >= 0 ? static_cast<uint16_t>(op) : TEVL_NO_OPERATOR;
    t->nodeOperator = 0;
    t->nodeKind = 0;
    t->suffixCode = 0;
    t->flags = TEVL_TF_INLINE_TEXT;
    t->textLength = static_cast<uint32_t>(length);
    t->blanks = static_cast<int32_t>(blanks);
    t->sequence = static_cast<int32_t>(sequence);
    t->line = static_cast<int32_t>(ctx->externalLine - s->lineBase);
    // Where this token's form begins in the statement text: the length as it was before the form
    // was added.
    t->textOffset = static_cast<uint32_t>(offset);
    copyFew(copy, text, length);
    copy[length] = 0;
    copyFew(cursor, form, formLength);
    cursor[formLength] = ' ';
    cursor[formLength + 1] = 0;
    return true;
}

} // namespace

static XUStatus addGeneral(TevlContext *ctx, int kind, const char *text, size_t length, int64_t blanks);

// The entry for one scanned token. Common tokens standing apart go straight to addPlain; those
// that might merge, form a cast, call a macro or need their text converted go to addGeneral.
XUStatus tevl_token_add_text(TevlContext *ctx, int kind, const char *text, size_t length,
                             int64_t blanks)
{
    ctx->atStatementStart = 0;
    TevlCodeStream *s = stream(ctx);
    TevlToken *tail = s->tokens.tail;
    if (plainAdd(tail, kind, text, length, blanks)) {
        ctx->lastStatus = XU_OK;
        return addPlain(ctx, static_cast<uint32_t>(kind), text, length, blanks);
    }
    return addGeneral(ctx, kind, text, length, blanks);
}

// Collects tokens from the scan cursor for as long as they are simple. XU_OK without *semicolon
// set means that the token at the cursor is still to be scanned by the caller in the general way.
// *semicolon is set to true but not to false, so the caller must clear it first.
XUStatus tevl_token_collect_plain(TevlContext *ctx, size_t room, bool *semicolon)
{
    const char *p = ctx->scanCursor;
    for (;;) {
        TevlPlainToken plain;
        int64_t lines = 0;
        const char *next = tevl_plain::scan(p, ctx->atStatementStart, room, &plain, &lines);
        // The ";" is consumed, with its lines counted and the cursor moved past it, but no token
        // is made for it.
        if (next != NULL && plain.kind == TK_SEMI) {
            ctx->externalLine += lines;
            if (*next == '\n')
                ctx->newlineSeen = 1;
            ctx->scanCursor = next;
            *semicolon = true;
            return XU_OK;
        }
        /* what plainAdd takes, of what the plain scanner gives: its texts
         * are never empty, its integers digits alone and its other tokens
         * one character */
        if (next == NULL || (plain.blanks == 0 && stream(ctx)->tokens.tail != NULL) ||
            plain.length > 256)
            return XU_OK;
        // TRUE and FALSE need the conversion in tevl_token_new_text, so the loop stops before them
        // with the cursor unmoved.
        if (plain.kind == TK_NAME) {
            if ((plain.length == 4 && tevl_name_equal(plain.text, "TRUE", 4)) ||
                (plain.length == 5 && tevl_name_equal(plain.text, "FALSE", 5)))
                return XU_OK;
        } else if (plain.kind != TK_INTEGER &&
                   (plain.kind >= TEVL_OPERATOR_ROWS || plain.kind == TK_RPAREN)) {
            return XU_OK;
        }
        // Context state moves on only now that the token is accepted; a refused one leaves lines
        // and cursor as they were, so its lines are not counted twice. The line count must come
        // before the add, which derives the token's line from it.
        ctx->externalLine += lines;
        if (*next == '\n')
            ctx->newlineSeen = 1;
        ctx->scanCursor = next;
        ctx->atStatementStart = 0;
        ctx->lastStatus = XU_OK;
        // The quick path declines when a piece is full or a line base waits. addPlain then opens
        // new pieces or sets the base, and later tokens can take the quick path again.
        if (!addPlainQuick(ctx, stream(ctx), plain.kind, plain.text, plain.length, plain.blanks)) {
            XUStatus st = addPlain(ctx, plain.kind, plain.text, plain.length, plain.blanks);
            if (st != XU_OK)
                return st;
        }
        p = next;
    }
}

// Tries in turn a macro call, a merge with the tail and a cast, and makes a new token if none of
// these used the text up. The order matters: a token that merges must not also be appended.
static XUStatus addGeneral(TevlContext *ctx, int kind, const char *text, size_t length, int64_t blanks)
{
    TevlCodeStream *s = stream(ctx);
    TevlToken *tail = s->tokens.tail;
    if (kind == 0)
        return XU_OK;
    if (tail != NULL && blanks == 0 && kind == TK_NAME && tail->kind == TK_AMP && text != NULL &&
        (ctx->runMode & TEVL_RUN_MACROS)) {
        /* "&name": the macro's tokens replace the "&" (macros.cc). */
        ctx->lastStatus = XU_OK;
        // A positive result means the macro's tokens are in place, a negative one a failure. With
        // 0 the name is handled as an ordinary token after the "&".
        int substituted = tevl_macro_substitute(ctx, text, blanks);
        if (substituted != 0)
            return substituted > 0 ? XU_OK : ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
    }
    if (tail != NULL && (blanks == 0 || kind == TK_SUFFIX)) {
        ctx->lastStatus = XU_OK;
        // Kept to see afterwards whether the merge changed the tail's kind. Only then, and if the
        // tail is still the same node, is the operator's second character added to the statement
        // text; a merge that split into new nodes has already listed them.
        const uint32_t was = tail->kind;
        int merged = merge(ctx, tail, kind, text, blanks);
        if (merged < 0)
            return ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
        if (merged > 0) {
            /* "|" "|" became "||": the kept text shows the operator written */
            if (tail->kind != was && s->tokens.tail == tail && kind < TEVL_OPERATOR_ROWS &&
                kSpellingLengths.length[kind] == 1)
                return tevl_code_text_extend(ctx, tail, tevl_operator_table[kind].token, 1);
            return XU_OK;
        }
    }
    /* (type) : the name between the parentheses becomes a cast. */
    if (kind == TK_RPAREN && tail != NULL && tail->kind == TK_NAME && s->lastParen != NULL &&
        s->lastParen->next == tail) {
        // lastParen->next == tail means that exactly one token, a name, stands between the
        // parentheses. For "(int64)" that name gets kind 0x20; the ")" is still added below as a
        // token of its own.
        int cast = tevl_type_keyword(tail->text, tail->textLength);
        if (cast >= 0) {
            tail->kind = static_cast<uint32_t>(cast);
            s->lastParen = NULL;
        }
    }
    // Reset so that a TEVL_W_LITERAL left by an earlier token cannot be mistaken for a failure of
    // this one.
    ctx->lastStatus = XU_OK;
    TevlToken *t = tevl_token_new_text(ctx, static_cast<uint32_t>(kind), text, length);
    if (t == NULL)
        return ctx->lastStatus == TEVL_W_LITERAL ? TEVL_W_LITERAL : XU_NOMEM;
    return appendNode(ctx, t, blanks, NULL);
}

// Splits "a.b" into a, "." and b. The first part keeps the caller's blanks; the others get 1,
// because with 0 addGeneral would try to merge them back together. Empty parts are skipped but
// their dots are kept, so "a..b" gives a, two dots and b.
XUStatus tevl_token_add_dotted(TevlContext *ctx, int kind, const char *text, int64_t blanks)
{
    const char *p = text;
    bool first = true;
    while (*p != 0) {
        const char *dot = strchr(p, '.');
        size_t n = dot != NULL ? static_cast<size_t>(dot - p) : strlen(p);
        if (n > 0) {
            char *part = static_cast<char *>(tevl_arena_alloc(stream(ctx), n + 1));
            if (part == NULL)
                return XU_NOMEM;
            // No NUL is written here, yet tevl_token_add measures the part with strlen: byte n has
            // to be 0 already as it comes from tevl_arena_alloc.
            memcpy(part, p, n);
            XUStatus st = tevl_token_add(ctx, kind, part, first ? blanks : 1);
            if (st != XU_OK)
                return st;
            first = false;
        }
        if (dot == NULL)
            break;
        XUStatus st = tevl_token_add(ctx, TK_DOT, NULL, 1);
        if (st != XU_OK)
            return st;
        p = dot + 1;
    }
    return XU_OK;
}

XUStatus tevl_dotted_name_add(TevlContext *ctx, const char *text, int64_t blanks)
{
    /* Each part gets a buffer of its own size: no part is too long. */
    size_t n = strlen(text);
    // One buffer as long as the whole text serves all parts in turn. It can be reused because each
    // token takes its own copy of the text.
    char *part = static_cast<char *>(tevl_arena_alloc(stream(ctx), n + 1));
    if (part == NULL)
        return XU_NOMEM;
    bool first = true;
    const char *p = text;
    while (true) {
        size_t len = 0;
        // Within quotes a dot belongs to the name and a backslash takes the next character as it
        // is. 'a.b'n.c gives the name a.b, a dot and the name c; the n after the closing quote is
        // dropped.
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            while (*p != 0 && *p != quote) {
                if (*p == '\\' && p[1] != 0)
                    ++p;
                part[len++] = *p++;
            }
            if (*p == quote)
                ++p;
            if (*p == 'n' || *p == 'N')
                ++p;
        }
        while (*p != 0 && *p != '.')
            part[len++] = *p++;
        part[len] = 0;
        if (*p == '.') {
            if (len > 0) {
                XUStatus st = tevl_token_add(ctx, TK_NAME, part, first ? blanks : 1);
                if (st != XU_OK)
                    return st;
                first = false;
            }
            if (tevl_token_add(ctx, TK_DOT, NULL, 1) != XU_OK)
                return XU_OK;
            ++p;
            continue;
        }
        return tevl_token_add(ctx, TK_NAME, part, first ? blanks : 1);
    }
}

/* ----------------------------------------------------------- literals */

static TevlValue *pinnedInt(TevlContext *ctx, int64_t n, TevlCodeStream *s)
{
    // Integers from 0 to 1000 are created once per context and shared by all literals with that
    // number, so smallInts needs 1001 places and a caller must not alter the value it gets. Other
    // numbers get a new value pinned to the stream s.
    if (n >= 0 && n <= 1000) {
        TevlValue *&shared = ctx->smallInts[n];
        if (shared == NULL) {
            shared = tevl_value_new(ctx, TEVL_STORE_CONST);
            if (shared == NULL)
                return NULL;
            shared->type = TEVL_INT64;
            shared->payload.i64 = n;
        }
        return shared;
    }
    TevlValue *v = tevl_value_new_pinned(ctx, TEVL_STORE_PINNED, s);
    if (v != NULL) {
        v->type = TEVL_INT64;
        v->payload.i64 = n;
    }
    return v;
}

static TevlValue *pinnedDouble(TevlContext *ctx, double d, TevlCodeStream *s)
{
    TevlValue *v = tevl_value_new_pinned(ctx, TEVL_STORE_PINNED, s);
    if (v != NULL) {
        v->type = TEVL_DOUBLE;
        v->payload.d = d;
    }
    return v;
}

static double scaleOf(uint32_t suffix)
{
    // Codes 32, 33 and 34 are k, m and g, as powers of 1024. Any other code, including 0, leaves
    // the number unscaled.
    return suffix == 32 ? 1024.0 : suffix == 33 ? 1048576.0 : suffix == 34 ? 1073741824.0 : 1.0;
}

// Gives a literal token its constant value. NULL means either no memory or a kind that is not a
// literal. Some results are shared with other tokens (small integers, TRUE and FALSE), others are
// new and pinned to s, which defaults to the current stream.
TevlValue *tevl_literal_value(TevlContext *ctx, TevlToken *token, TevlCodeStream *s)
{
    if (s == NULL)
        s = stream(ctx);
    const char *text = token->text != NULL ? token->text : "";
    switch (token->kind) {
    case TK_NAME:
    case TK_STRING: {
        TevlValue *v = tevl_value_new_pinned(ctx, TEVL_STORE_PINNED, s);
        // The copy is made in the arena of s, which may be another stream than the one that owns
        // the token, so the value does not depend on the token's own text.
        char *copy = v != NULL ? static_cast<char *>(tevl_arena_alloc(s, token->textLength + 1)) : NULL;
        if (copy == NULL)
            return NULL;
        memcpy(copy, text, token->textLength);
        v->type = TEVL_STRING;
        v->payload.text = copy;
        v->length = static_cast<int64_t>(token->textLength);
        return v;
    }
    case TK_DECIMAL: {
        double d = 0;
        int64_t i = 0;
        // Code 0 means the number is in i, code 1 that it is in d. Any other code posts a warning,
        // and d is used without its suffix scale.
        int code = tevl_parse_numeric_literal(ctx, text, &d, &i, NULL);
        if (code == 0)
            return pinnedInt(ctx, i, s);
        if (code != 1)
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_LITERAL, text);
        return pinnedDouble(ctx, code == 1 ? d * scaleOf(token->suffixCode) : d, s);
    }
    case TK_INTEGER: {
        double d = 0;
        int64_t i = 0;
        /* Most integers are a few plain digits: their value directly. */
        if (token->suffixCode == 0 && token->textLength > 0 && token->textLength <= 15) {
            // Fifteen digits stay below 10^15, far inside an int64_t, so the loop needs no
            // overflow check. If a character other than a digit stops it, i is reset and the
            // general parser below starts afresh.
            uint32_t at = 0;
            for (; at < token->textLength && text[at] >= '0' && text[at] <= '9'; ++at)
                i = i * 10 + (text[at] - '0');
            if (at == token->textLength)
                return pinnedInt(ctx, i, s);
            i = 0;
        }
        // "101b" is stored as "101" with code 2 and gives 5. Code 1 from the parser means the
        // value is in d as a double; other failures give the missing value.
        if (token->suffixCode == 2) {
            int code = tevl_parse_binary_digits(ctx, text, &d, &i);
            if (code == 0)
                return pinnedInt(ctx, i, s);
            return pinnedDouble(ctx, code == 1 ? d : ctx->missingDot, s);
        }
        if (token->suffixCode == 16) {
            uint64_t u = 0;
            if (tevl_parse_hex_digits(ctx, text, &u) != 0)
                return pinnedDouble(ctx, ctx->missingDot, s);
            // The 64 bits are taken over unchanged, so a number with its top bit set comes out
            // negative.
            return pinnedInt(ctx, static_cast<int64_t>(u), s);
        }
        int code = tevl_parse_numeric_literal(ctx, text, &d, &i, NULL);
        if (code == 0) {
            int64_t scaled = 0;
            // "10k" gives 10 * 1024 = 10240 as an integer. 10000000000g is about 1.07e19 and
            // exceeds an int64_t, so the product is computed as a double instead.
            if (__builtin_mul_overflow(i, static_cast<int64_t>(scaleOf(token->suffixCode)), &scaled))
                return pinnedDouble(ctx, static_cast<double>(i) * scaleOf(token->suffixCode), s);
            return pinnedInt(ctx, scaled, s);
        }
        if (code != 1)
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_LITERAL, text);
        return pinnedDouble(ctx, code == 1 ? d * scaleOf(token->suffixCode) : d, s);
    }
    case TK_TRUE:
    case TK_TRUE2:
    case TK_TRUE3:
        return ctx->trueValue;
    case TK_FALSE:
        return ctx->falseValue;
    case TK_FORMAT:
        return tevl_format_bind(ctx, text, token->textLength);
    case TK_DATE: {
        int64_t days = 0;
        tevl_parse_any_date(ctx, text, &days);
        TevlValue *v = tevl_value_new_pinned(ctx, TEVL_STORE_PINNED, s);
        if (v != NULL) {
            v->type = TEVL_DATES;
            v->payload.i32 = static_cast<int32_t>(days);
        }
        return v;
    }
    case TK_DOTNAME: {
        double d = tevl_missing_value_lookup(ctx, text);
        // The lookup must yield a missing value. If it does not, the name is reported as an error
        // and the ordinary missing value takes its place, so the caller still gets a usable
        // constant.
        if (!tevl_double_missing(d)) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_MISSING_NAME, text);
            d = ctx->missingDot;
        }
        TevlValue *v = tevl_value_new_pinned(ctx, TEVL_STORE_CONST, s);
        if (v != NULL) {
            v->type = TEVL_DOUBLE;
            v->payload.d = d;
        }
        return v;
    }
    case TK_COMPUTE2:
    case TK_COMPUTE1:
    case TK_WHERE:
    case TK_BETWEEN_PAIR: {
        TevlValue *v = tevl_value_new_pinned(ctx, TEVL_STORE_PINNED, s);
        if (v != NULL) {
            // The four kinds share one layout, and the type alone tells them apart. The payload
            // points at the token's own expression and is not a copy, so the expression must live
            // as long as the value.
            v->type = token->kind == TK_COMPUTE2   ? TEVL_T_COMPUTE
                      : token->kind == TK_COMPUTE1 ? TEVL_T_COMPUTE_ARRAY
                      : token->kind == TK_WHERE    ? TEVL_T_WHERE
                                                   : TEVL_T_BETWEEN;
            v->payload.ptr = token->expr;
        }
        return v;
    }
    case TK_ALLROW: {
        TevlValue *v = tevl_value_new_pinned(ctx, TEVL_STORE_PINNED, s);
        if (v != NULL)
            v->type = TEVL_T_ALL_ROW;
        return v;
    }
    default:
        return NULL;
    }
}

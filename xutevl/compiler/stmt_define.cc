/*
 * stmt_define.cc - compile handlers of the definition statements: function,
 * functions and userformat (compiled into the function stream until their
 * end), functiondesc, class and endclass, on and raise; and the finish of a
 * definition, which files the function record when its block closes.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

/* Room for the parameter names of one definition. */
constexpr int kMaxParams = 100;

// One row of the word tables below. The raisable field matters to raise only; the action rows
// leave it false and nothing reads it there.
struct Word {
    const char *name;
    int32_t code;
    bool raisable;
};

// The codes go into TS_ON records and TS_RAISE entries. "int" and "interrupt" share code 3, but
// only the short word is raisable: the flag belongs to the word and not to the code, so "raise
// interrupt" is refused while "on interrupt" is accepted.
const Word kConditions[] = {
    {"fpe", 1, true},       {"access", 2, true}, {"int", 3, true},    {"interrupt", 3, false},
    {"abort", 4, true},     {"reduce", 5, false}, {"unknown", 6, false}, {"illop", 7, false},
    {"mixed", 8, false},    {"func", 9, false},  {"user1", 10, true}, {"user2", 11, true},
};

const Word kActions[] = {
    {"replace", 1, false}, {"propagate", 2, false}, {"cancel", 3, false},
    {"ignore", 4, false},  {"return", 5, false},    {"flush", 6, false},
};

// The array's size comes from its type, so a row added to a table needs no count changed. The
// lengths must be equal, which keeps "int" from matching the first letters of "interrupt".
template <size_t N> const Word *findWord(const Word (&words)[N], const TevlToken *t)
{
    if (t == NULL || t->kind != TK_NAME)
        return NULL;
    for (const Word &w : words)
        if (strlen(w.name) == t->textLength && tevl_name_equal(w.name, t->text, t->textLength))
            return &w;
    return NULL;
}

// Marks the position before freeing the tokens, as the marked token may still be in the list, and
// returns the status so that a caller can refuse in one statement.
XUStatus refuse(TevlContext *ctx, XUStatus status, const TevlToken *at)
{
    tevl_error_mark_compile(ctx, at, at != NULL ? 0 : -1);
    tevl_post(ctx, XU_SEV_ERROR, status);
    tevl_token_list_free(ctx, NULL);
    return status;
}

char *poolText(XUPoolh pool, const char *text, size_t length)
{
    return tevl_pool_strndup(pool, text, length);
}

void freeRecord(TevlFunction *f)
{
    if (f == NULL)
        return;
    // paramCount must not exceed the names really stored. The mark bytes need no release of their
    // own, since they lie in the same block as the pointers.
    if (f->paramNames != NULL)
        for (int64_t i = 0; i < f->paramCount; ++i)
            tevl_free(f->paramNames[i]);
    tevl_free(f->paramNames);
    tevl_free(f->name);
    tevl_free(f);
}

/* The parameter list after "(": names separated by ",", up to ")". */
XUStatus parameters(TevlContext *ctx, TevlList *list, bool inOut, bool self, char **names,
                    uint8_t *marks, int *count, TevlToken **close)
{
    XUPoolh pool = ctx->streams[1]->poolP;
    int n = 0;
    // A method gets "self" as its first parameter without its being written. With parameters a and
    // b, the names become self, a, b and the count 3.
    if (self) {
        names[n] = poolText(pool, "self", 4);
        marks[n++] = 0;
    }
    // Two flags are needed because a name is also awaited at the start: "()" is valid, while in
    // "(a,)" afterComma is still set at the parenthesis and the list is refused. "(,a)" fails at
    // the comma and "(a b)" at the second name.
    bool expectName = true, afterComma = false;
    for (;;) {
        TevlToken *t = tevl_list_pop(list);
        if (t == NULL)
            return TEVL_E_INCOMPLETE;
        if (t->kind == TK_RPAREN) {
            if (afterComma)
                return tevl_error_mark_compile(ctx, t, 0), TEVL_E_PARAMETERS;
            *close = t;
            break;
        }
        if (t->kind == TK_COMMA) {
            if (expectName)
                return tevl_error_mark_compile(ctx, t, 0), TEVL_E_TOKEN;
            expectName = afterComma = true;
            continue;
        }
        if (t->kind != TK_NAME)
            return tevl_error_mark_compile(ctx, t, 0), TEVL_E_TOKEN;
        uint8_t mark = 0;
        // The in-out word is a marker only if another name follows it; before a comma or the
        // closing parenthesis it is itself the name of a parameter. The marker is left out of the
        // count.
        if (inOut && tevl_token_is_keyword(t, KW_IN_OUT) && list->head != NULL &&
            list->head->kind == TK_NAME) {
            mark = 1;
            t = tevl_list_pop(list);
        }
        if (!expectName)
            return tevl_error_mark_compile(ctx, t, 0), TEVL_E_PARAMETERS;
        // The limit includes "self", so a method can name 99 parameters of its own and other
        // functions 100.
        if (n == kMaxParams)
            return tevl_error_mark_compile(ctx, t, 0), TEVL_E_PARAMETERS;
        names[n] = poolText(pool, t->text, t->textLength);
        if (names[n] == NULL)
            return XU_NOMEM;
        marks[n++] = mark;
        expectName = afterComma = false;
    }
    *count = n;
    return XU_OK;
}

/* function, functions and userformat. */
XUStatus define(TevlContext *ctx, bool full)
{
    // The tokens are read before currentStream changes, so this list remains the main stream's for
    // the whole of the handler.
    TevlList *list = tevl_stmt_tokens(ctx); /* the main stream's tokens */
    TevlCodeStream *fs = ctx->streams[1];
    // The flag is taken and cleared before the first check, so a userformat that is refused cannot
    // turn the next function into a format.
    const bool format = ctx->formatFunctionPending != 0;
    ctx->formatFunctionPending = 0;
    if (ctx->currentFunction != NULL)
        return refuse(ctx, TEVL_E_DEFINITION_OPEN, list->head);
    TevlToken *name = tevl_list_pop(list);
    if (name == NULL)
        return refuse(ctx, TEVL_E_INCOMPLETE, NULL);
    if (name->kind != TK_NAME)
        return refuse(ctx, TEVL_E_TOKEN, name);
    TevlToken *open = tevl_list_pop(list);
    if (open == NULL)
        return refuse(ctx, TEVL_E_INCOMPLETE, NULL);
    if (open->kind != TK_LPAREN)
        return refuse(ctx, TEVL_E_PAREN_MISSING, open);
    char *names[kMaxParams + 1];
    uint8_t marks[kMaxParams + 1];
    int count = 0;
    TevlToken *close = NULL;
    // Only the full forms know in-out marks and "self"; functions, which passes full as false,
    // takes plain names even while a class is open.
    const bool self = full && ctx->classEntry != NULL;
    XUStatus st = parameters(ctx, list, full, self, names, marks, &count, &close);
    if (st == XU_OK && list->head != NULL)
        st = (tevl_error_mark_compile(ctx, list->head, 0), TEVL_E_PARAMETERS);
    // A format function must have exactly three parameters. A "self" added inside a class counts
    // as one of them.
    if (st == XU_OK && format && count != 3)
        st = TEVL_E_PARAMETERS;
    auto *f = st == XU_OK ? static_cast<TevlFunction *>(tevl_alloc(fs->poolP, sizeof(TevlFunction)))
                          : NULL;
    if (st == XU_OK && f == NULL)
        st = XU_NOMEM;
    if (f != NULL) {
        f->name = poolText(fs->poolP, name->text, name->textLength);
        // One block holds the name pointers followed by one mark byte per parameter, and a spare
        // byte so that the size is not zero without parameters. With 8-byte pointers, three
        // parameters take 3 * 9 + 1 = 28 bytes, and the marks begin at byte 24.
        f->paramNames = static_cast<char **>(
            tevl_alloc(fs->poolP, static_cast<size_t>(count) * (sizeof(char *) + 1) + 1));
        if (f->name == NULL || f->paramNames == NULL)
            st = XU_NOMEM;
    }
    if (st != XU_OK) {
        // The names have not been moved into the record yet, and its paramCount is set further
        // down, so freeRecord does not reach them a second time.
        for (int i = 0; i < count; ++i)
            tevl_free(names[i]);
        freeRecord(f);
        if (st != TEVL_E_INCOMPLETE && st != XU_NOMEM && st != TEVL_E_TOKEN &&
            st != TEVL_E_PARAMETERS)
            st = TEVL_E_FUNCTION;
        tevl_post_status(ctx, XU_SEV_ERROR, st);
        tevl_token_list_free(ctx, NULL);
        return st;
    }
    f->nameLength = name->textLength;
    f->paramCount = count;
    // Finds the mark bytes just behind the last pointer, as the allocation above laid them out.
    auto *inOutMarks = reinterpret_cast<uint8_t *>(f->paramNames + count);
    for (int i = 0; i < count; ++i) {
        f->paramNames[i] = names[i];
        inOutMarks[i] = marks[i];
    }
    f->stream = fs;
    // The function stream is shared by the definitions, so a body is known by its first index and,
    // once finished, by its number of entries.
    f->startIndex = static_cast<int64_t>(fs->count);
    if (format) {
        // Slots 0 to 5 take the numbers that functiondesc reads, in the order of its kKeys table,
        // and slot 6 holds the frame value's address as an integer.
        auto *info = static_cast<int64_t *>(tevl_alloc(fs->poolP, 7 * sizeof(int64_t)));
        TevlValue *frame = info != NULL ? tevl_value_new(ctx, TEVL_STORE_VAR) : NULL;
        if (frame == NULL || tevl_value_make_list_sized(frame, 2, 3, ctx, TEVL_LIST_ARRAY) != XU_OK) {
            freeRecord(f);
            tevl_free(info);
            return refuse(ctx, XU_NOMEM, NULL);
        }
        info[6] = reinterpret_cast<int64_t>(frame);
        f->formatInfo = info;
        f->flags |= TEVL_FN_FORMAT;
    }
    /* Entries carry the lines of the definition, counted from its head. */
    if (full)
        fs->lineBase = ctx->streams[0]->lineBase - 1 + close->line;
    // From here on the following statements are compiled into the function stream.
    // tevl_definition_finish switches back to the main stream when the block closes.
    ctx->currentStream = fs;
    ctx->compileOnly = 1;
    /* Each body has its own labels: two functions may both use "top:". */
    fs->labels = NULL;
    // The push must follow the switch, so that the block opens on the function stream. If it
    // fails, the stream and compileOnly are put back before the refusal.
    if (tevl_block_push(ctx, 8, 5) != XU_OK) {
        ctx->currentStream = ctx->streams[0];
        ctx->compileOnly = 0;
        freeRecord(f);
        return refuse(ctx, TEVL_E_BLOCK_STACK, NULL);
    }
    // Set last, when nothing can fail any more; a refused definition therefore leaves
    // currentFunction NULL and does not block the next one.
    ctx->currentFunction = f;
    // The first method that bears the class's name becomes the constructor. Clearing
    // constructorPending makes a later one of that name an ordinary method.
    if (full && ctx->constructorPending && ctx->classNameLength == f->nameLength &&
        tevl_name_equal(ctx->className, f->name, f->nameLength)) {
        ctx->classConstructor = f;
        ctx->constructorPending = 0;
    }
    return XU_OK;
}

/* A list of functions ordered by name, ignoring case. */
void fileFunction(TevlContext *ctx, TevlFunction **list, TevlFunction *f)
{
    // The walk keeps the address of the link and not of the record, so insertion at the head, in
    // the middle or at the end is the same step.
    TevlFunction **at = list;
    while (*at != NULL && tevl_strcasecmp((*at)->name, f->name) < 0)
        at = &(*at)->next;
    if (*at != NULL && tevl_strcasecmp((*at)->name, f->name) == 0) {
        /* The old record keeps its place, and so every value that names it
         * calls the new body. */
        TevlFunction *old = *at;
        tevl_post(ctx, XU_SEV_NOTE, TEVL_N_REDEFINED, f->name);
        TevlFunction *next = old->next;
        char *oldName = old->name;
        *old = *f;
        // The copied struct brought the new record's link with it; the old one has to be restored
        // or the rest of the list would be lost.
        old->next = next;
        tevl_free(oldName);
        // Only the new record's shell is freed, since what it pointed to now belongs to the old
        // one. After this call the caller must not use f.
        tevl_free(f);
        return;
    }
    f->next = *at;
    *at = f;
}

/* A class is listed among the functions (flist), by a record no call finds;
 * a class defined again keeps its one record. */
void fileClass(TevlContext *ctx, const char *name, size_t length)
{
    XUPoolh pool = ctx->streams[1]->poolP;
    TevlFunction **at = &ctx->userFunctions;
    // A function of the same name is no match here; only a record with the class flag counts as
    // the class.
    while (*at != NULL && !((*at)->flags & TEVL_FN_CLASS &&
                            (*at)->nameLength == length && tevl_name_equal((*at)->name, name, length)))
        at = &(*at)->next;
    if (*at != NULL)
        return;
    auto *f = static_cast<TevlFunction *>(tevl_alloc(pool, sizeof(TevlFunction)));
    char *copy = f != NULL ? poolText(pool, name, length) : NULL;
    if (copy == NULL) {
        tevl_free(f);
        return; /* only the listing misses it */
    }
    f->name = copy;
    f->nameLength = length;
    f->flags = TEVL_FN_CLASS;
    at = &ctx->userFunctions;
    // The test is "<=" where fileFunction has "<", so the class record goes behind a function of
    // the same name, and a search from the front meets the function first.
    while (*at != NULL && tevl_strcasecmp((*at)->name, f->name) <= 0)
        at = &(*at)->next;
    f->next = *at;
    *at = f;
}

} // namespace

XUStatus tevl_stmt_function_compile(TevlContext *ctx) { return define(ctx, true); }
XUStatus tevl_stmt_functions_compile(TevlContext *ctx) { return define(ctx, false); }

XUStatus tevl_stmt_userformat_compile(TevlContext *ctx)
{
    // Has to be set before the call, as define reads the flag once and clears it.
    ctx->formatFunctionPending = 1;
    return define(ctx, true);
}

XUStatus tevl_definition_finish(TevlContext *ctx, TevlBlock *block)
{
    (void)block;
    TevlCodeStream *fs = ctx->currentStream;
    TevlFunction *f = ctx->currentFunction;
    XUStatus st = XU_OK;
    /* A goto never leaves its body: every label it names is in the body. A
     * label at the body's end lands on the body's own closing return. */
    bool labelAtEnd = false;
    for (TevlJumpRecord *l = fs->labels; l != NULL; l = l->next) {
        // A label still pending was named by a goto but not defined in this body. The check comes
        // before currentFunction is cleared, so tevl_definition_abandon can still find the record.
        if (l->pending != 0) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_W_LABEL_MISSING, l->labelName);
            return TEVL_E_NOT_COMPLETE; /* the compile's failure abandons the body */
        }
        // The target equals the count when no entry follows the label. A jump there would run past
        // the body, so a return is added even if the last entry is one already.
        labelAtEnd |= l->target == static_cast<int64_t>(fs->count);
    }
    fs->labels = NULL;
    // The last test is for an empty body: with startIndex and count both 8, entry 7 is the closing
    // return of the definition before and must not be taken for this one's.
    if (labelAtEnd || fs->count <= 1 ||
        tevl_entry(fs, static_cast<int64_t>(fs->count) - 1)->code != TS_RETURN ||
        static_cast<int64_t>(fs->count) <= f->startIndex) {
        if (tevl_code_emit(ctx, TS_RETURN) == NULL)
            st = XU_NOMEM;
        else
            tevl_code_count_advance(ctx);
    }
    // The added return is included: a body that starts at 8 and leaves the count at 12 has the
    // four entries 8 to 11.
    f->entryCount = static_cast<int64_t>(fs->count) - f->startIndex;
    f->loopSlotCount = static_cast<int32_t>(fs->loopSlotMax);
    // The next definition shares this stream, so its slots have to be counted from zero again.
    fs->loopSlotMax = 0;
    fs->loopDepth = 0;
    fs->complete = 1;
    ctx->currentFunction = NULL;
    ctx->currentStream = ctx->streams[0];
    ctx->lineBasePending = 1;
    ctx->compileOnly = 0;
    if (ctx->codeStoreCapture && ctx->classEntry == NULL) {
        /* Compiled for a code store: only the text and the counts are
         * wanted; the record goes to the uploader, which frees it. */
        for (int64_t i = f->startIndex; i < static_cast<int64_t>(fs->count); ++i)
            tevl_code_entry_free(ctx, tevl_entry(fs, i));
        // Taking the count back to the start lets the next definition use the same indexes; the
        // entries were freed just before for that reason.
        fs->count = static_cast<uint64_t>(f->startIndex);
        return st;
    }
    if (ctx->classEntry != NULL) {
        // The constructor is kept apart, neither linked nor counted. The other methods are put at
        // the head of the list, so it holds them in reverse order of definition.
        if (f != ctx->classConstructor) {
            f->next = ctx->classMethods;
            ctx->classMethods = f;
            ++ctx->classMethodCount;
        }
        return st;
    }
    /* The name is taken first: a definition of a known name goes into the
     * old record, and the new one is freed. */
    char name[1024];
    // The copy serves the listing only and is cut at 1023 bytes; the record is filed under its
    // full name.
    size_t n = f->nameLength < sizeof name - 1 ? f->nameLength : sizeof name - 1;
    memcpy(name, f->name, n);
    name[n] = 0;
    fileFunction(ctx, (f->flags & TEVL_FN_FORMAT) ? &ctx->userFormats : &ctx->userFunctions, f);
    if (ctx->optionWord & TEVL_OPT_LIST)
        tevl_code_list(ctx, 0, 0, 1, name);
    return st;
}

void tevl_function_record_free(TevlFunction *f) { freeRecord(f); }

void tevl_definition_abandon(TevlContext *ctx)
{
    TevlFunction *f = ctx->currentFunction;
    TevlCodeStream *fs = ctx->streams[1];
    if (f != NULL) {
        /* The entries of an unfinished body go; the record was never filed. */
        fs->count = static_cast<uint64_t>(f->startIndex);
        ctx->currentFunction = NULL;
        // A constructor is not freed here, because ctx->classConstructor still points to it.
        if (f != ctx->classConstructor)
            freeRecord(f);
    }
    // Blocks, labels, tokens and loop counters are what an unfinished body leaves behind on the
    // shared stream; whatever stayed would be taken as part of the next definition.
    fs->openBlock = NULL;
    fs->labels = NULL;
    fs->tokens.head = fs->tokens.tail = NULL;
    fs->tokens.count = 0;
    fs->loopDepth = 0;
    fs->loopSlotMax = 0;
    ctx->compileOnly = 0;
    ctx->formatFunctionPending = 0;
    ctx->selectState = 0;
}

/* ------------------------------------------------------ functiondesc */

XUStatus tevl_stmt_functiondesc_compile(TevlContext *ctx)
{
    TevlFunction *f = ctx->currentFunction;
    // The description belongs to the definition being compiled, so the statement is valid only
    // inside a body.
    if (f == NULL)
        return refuse(ctx, TEVL_E_DESC_OUTSIDE, NULL);
    TevlList *list = tevl_stmt_tokens(ctx);
    XUPoolh pool = ctx->streams[1]->poolP;
    static const char *const kKeys[6] = {"minw", "maxw", "defw", "mind", "maxd", "defd"};
    while (TevlToken *t = tevl_list_pop(list)) {
        // If several strings are given the last one wins, and the one before it is freed.
        if (t->kind == TK_STRING) {
            tevl_free(f->description);
            f->description = poolText(pool, t->text != NULL ? t->text : "", t->textLength);
            f->descriptionLength = t->textLength;
            continue;
        }
        // A key counts only for a format function, which alone has formatInfo, and only with an
        // equals sign and a further token behind it. That last test is why the pop of the number
        // below cannot come back empty. Other tokens are passed over.
        if (t->kind != TK_NAME || t->textLength != 4 || f->formatInfo == NULL ||
            list->head == NULL || list->head->kind != TK_EQ || list->head->next == NULL)
            continue;
        int key = -1;
        // The position in kKeys is the slot in formatInfo: "minw=5" sets slot 0 and "defd=2" sets
        // slot 5.
        for (int k = 0; k < 6; ++k)
            if (tevl_name_equal(kKeys[k], t->text, 4))
                key = k;
        if (key < 0)
            continue;
        tevl_token_drop(ctx, list);
        TevlToken *number = tevl_list_pop(list);
        double d = 0;
        int64_t i = 0;
        int rc = tevl_text_to_double(ctx, number->text != NULL ? number->text : "", &d, &i);
        /* A value that is no number in range counts as 0. */
        const bool inRange = d > -9.2e18 && d < 9.2e18;
        f->formatInfo[key] = rc == 0 ? i : inRange ? static_cast<int64_t>(d) : 0;
    }
    ctx->rawText = tevl_strbuf_create(ctx, 8192);
    if (ctx->rawText == NULL)
        return XU_NOMEM;
    ctx->rawBlock = 1;
    // Tells the code that collects the raw lines which function the text describes.
    ctx->describeFunction = f;
    return XU_OK;
}

/* ---------------------------------------------------- class, endclass */

XUStatus tevl_stmt_class_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *name = list->head;
    // Classes do not nest: a second class before endclass is refused.
    if (name == NULL || name->kind != TK_NAME || ctx->classEntry != NULL)
        return refuse(ctx, TEVL_E_TOKEN, name);
    TevlCodeStream *s = ctx->currentStream;
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_CLASS);
    // Each step runs only if the one before it succeeded, so the single test of text covers all
    // three allocations.
    auto *rec = e != NULL ? static_cast<TevlClassRecord *>(tevl_arena_alloc(s, sizeof(TevlClassRecord)))
                          : NULL;
    char *text = rec != NULL ? static_cast<char *>(tevl_arena_alloc(s, name->textLength + 1)) : NULL;
    if (text == NULL)
        return XU_NOMEM;
    memcpy(text, name->text, name->textLength);
    e->text = text;
    e->textLength = name->textLength;
    // The record is still empty at this point. ctx->classEntry keeps the entry until endclass
    // fills the record in, so the entry has to stay where it is for as long.
    e->payload = rec;
    ctx->classEntry = e;
    ctx->className = text;
    ctx->classNameLength = name->textLength;
    ctx->constructorPending = 1;
    ctx->classConstructor = NULL;
    // From here tevl_definition_finish hands each finished function to the class instead of filing
    // it among the user functions.
    ctx->classMethods = NULL;
    ctx->classMethodCount = 0;
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_endclass_compile(TevlContext *ctx)
{
    tevl_token_list_free(ctx, NULL);
    auto *e = static_cast<TevlCodeEntry *>(ctx->classEntry);
    // An endclass without an open class is not refused; it only resets the fields, which are empty
    // already.
    if (e != NULL) {
        auto *rec = static_cast<TevlClassRecord *>(e->payload);
        // The method list passes to the class record as it stands; the context's own pointers are
        // cleared below, so the next class starts a list of its own.
        rec->methods = ctx->classMethods;
        rec->methodCount = ctx->classMethodCount;
        rec->constructor = ctx->classConstructor;
        fileClass(ctx, e->text, e->textLength);
    }
    ctx->classEntry = NULL;
    ctx->className = NULL;
    ctx->classNameLength = 0;
    ctx->constructorPending = 0;
    ctx->classConstructor = NULL;
    ctx->classMethods = NULL;
    ctx->classMethodCount = 0;
    // No entry is emitted for endclass, so the flag is set here and not through tevl_stmt_done.
    ctx->blockClosePending = 1;
    return XU_OK;
}

/* ---------------------------------------------------------- on, raise */

XUStatus tevl_stmt_on_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    // The parts are optional but come in a fixed order: condition, action, handler. A part left
    // out keeps the value the arena gave the record. "on int ignore" stores condition 3 and action
    // 4.
    auto *rec = static_cast<TevlOnRecord *>(tevl_arena_alloc(ctx->currentStream, sizeof(TevlOnRecord)));
    if (rec == NULL)
        return XU_NOMEM;
    if (list->head != NULL) {
        const Word *cond = findWord(kConditions, list->head);
        if (cond == NULL)
            return refuse(ctx, TEVL_E_CONDITION, list->head);
        rec->condition = cond->code;
        tevl_token_drop(ctx, list);
    }
    if (list->head != NULL) {
        const Word *action = findWord(kActions, list->head);
        // A handler can follow only an action word: in "on fpe x = 1" the x is looked up as an
        // action, not found, and the statement is refused.
        if (action == NULL)
            return refuse(ctx, TEVL_E_CONDITION, list->head);
        rec->action = action->code;
        tevl_token_drop(ctx, list);
    }
    if (list->head != NULL) {
        /* "name = expression" assigns, as the statement of that form does. */
        int depth = 0;
        bool assigns = false;
        // The scan stops at the first equals sign outside brackets. "on fpe cancel x = 1" gets
        // target x and handler expression 1, while in "on fpe cancel f(a = 1)" the sign is at
        // depth 1, so the target stays unset and the whole call is the handler.
        for (const TevlToken *t = list->head; t != NULL && !assigns; t = t->next) {
            if (t->kind == TK_LPAREN || t->kind == TK_LBRACE || t->kind == TK_LBRACKET)
                ++depth;
            else if (t->kind == TK_RPAREN || t->kind == TK_RBRACE || t->kind == TK_RBRACKET)
                --depth;
            else
                assigns = t->kind == TK_EQ && depth == 0;
        }
        if (assigns && (rec->target = tevl_parse_statement_expr(list, ctx, TP_EQUALS)) == NULL)
            return refuse(ctx, TEVL_E_CONDITION, NULL);
        if ((rec->handlerExpr = tevl_parse_expression(list, ctx, TP_END)) == NULL)
            return refuse(ctx, TEVL_E_CONDITION, NULL);
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_ON);
    if (e == NULL)
        return XU_NOMEM;
    e->payload = rec;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_raise_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlToken *t = list->head;
    if (t == NULL)
        return refuse(ctx, TEVL_E_INCOMPLETE, NULL);
    if (t->kind != TK_NAME)
        return refuse(ctx, TEVL_E_TOKEN, t);
    const Word *cond = findWord(kConditions, t);
    // A known condition is not enough; "raise func" finds code 9 and is still refused, because its
    // row is not raisable.
    if (cond == NULL || !cond->raisable)
        return refuse(ctx, TEVL_E_CONDITION, t);
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_RAISE);
    if (e == NULL)
        return XU_NOMEM;
    // The payload holds the code itself and not an address: for "raise user2" it is the number 11.
    // It must not be followed or freed as a pointer, unlike the payload of an on or class entry.
    e->payload = reinterpret_cast<void *>(static_cast<intptr_t>(cond->code));
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

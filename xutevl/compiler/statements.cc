/*
 * statements.cc - statement compilation: the statement table (one row per
 * statement code: name, compile handler, exec handler), the recognizer that
 * finds a statement's row from its first tokens, the block stack, code
 * entries, the target paths of assignments, and the finish of a program.
 *
 * A row without a compile handler is a statement whose handler arrives
 * with its part of the language (sessions, actions, help listings, result
 * tables); compiling it reports 0x8afff018.
 */
#include <string.h>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/help.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

/* ------------------------------------------------------- the table */

#define ROW(code, name, compile, exec) {code, compile, exec, sizeof(name) - 1, name, 0}
// The length is given by hand here, where ROW takes it from the literal. The recognizer goes by
// this number, both to choose a bucket and to decide how many characters to compare.
#define ROW_LEN(code, name, length, compile, exec) {code, compile, exec, length, name, 0}

// compileOne indexes this table with the statement code, so a row's position must equal its code.
// Where two rows share a name, as 0x01 and 0x48 do with "action", the recognizer finds the earlier
// one. A NULL compile handler means the code can't be compiled from source text; several such
// codes, like TS_ENDSELECT and TS_DOCLEAN, are emitted by the block closing below. The NULL name
// in the end row stops the loops over the table.
const TevlStatementRow tevl_statement_table[] = {
    ROW(0x00, " NULL", tevl_noop_compile, tevl_noop),
    ROW(0x01, "action", tevl_stmt_action_compile, tevl_action_run),
    ROW(0x02, "beginplot", tevl_stmt_beginplot_compile, tevl_stmt_beginplot_exec),
    ROW(0x03, "call", tevl_stmt_call_compile, tevl_stmt_call_exec),
    ROW(0x04, "class", tevl_stmt_class_compile, tevl_stmt_class_exec),
    ROW(0x05, "clear", tevl_stmt_clear_compile, tevl_stmt_clear_exec),
    ROW(0x06, "continue", tevl_stmt_continue_compile, tevl_stmt_continue_exec),
    ROW(0x07, "default", tevl_stmt_default_compile, tevl_stmt_default_exec),
    ROW(0x08, "delete", tevl_stmt_delete_compile, tevl_stmt_delete_exec),
    ROW(0x09, "expunge", tevl_stmt_expunge_compile, tevl_stmt_expunge_exec),
    ROW(0x0a, "describe", tevl_stmt_describe_compile, tevl_stmt_describe_exec),
    ROW(0x0b, "dirloc", tevl_stmt_dirloc_compile, tevl_stmt_dirloc_exec),
    ROW(0x0c, "do", tevl_stmt_do_compile, tevl_noop),
    ROW(0x0d, "else", tevl_stmt_else_compile, NULL),
    ROW(0x0e, "end", tevl_stmt_end_compile, tevl_noop),
    ROW(0x0f, "endclass", tevl_stmt_endclass_compile, NULL),
    ROW(0x10, "exit", tevl_stmt_exit_compile, tevl_stmt_exit_exec),
    ROW(0x11, "file", tevl_stmt_file_compile, tevl_stmt_file_exec),
    ROW(0x12, "fileloc", tevl_stmt_fileloc_compile, tevl_stmt_fileloc_exec),
    ROW(0x13, "flist", tevl_stmt_flist_compile, tevl_stmt_flist_exec),
    ROW(0x14, "fmt", tevl_stmt_fmt_compile, tevl_stmt_fmt_exec),
    ROW(0x15, "fnc", tevl_stmt_fnc_compile, tevl_stmt_fnc_exec),
    ROW(0x16, "format", tevl_stmt_format_compile, tevl_stmt_format_exec),
    ROW(0x17, "function", tevl_stmt_function_compile, NULL),
    ROW(0x18, "functions", tevl_stmt_functions_compile, NULL),
    ROW(0x19, "functionlist", tevl_stmt_flist_compile, tevl_stmt_flist_exec),
    ROW(0x1a, "functiondesc", tevl_stmt_functiondesc_compile, NULL),
    ROW(0x1b, "global", tevl_stmt_global_compile, tevl_stmt_global_exec),
    ROW(0x1c, "goto", tevl_stmt_goto_compile, tevl_stmt_goto_exec),
    ROW(0x1d, "if", tevl_stmt_if_compile, tevl_stmt_if_exec),
    ROW(0x1e, "import", tevl_stmt_import_compile, tevl_stmt_import_exec),
    ROW(0x1f, "insert", tevl_stmt_insert_compile, NULL),
    ROW(0x20, "launch", tevl_stmt_launch_compile, tevl_noop),
    ROW(0x21, "leave", tevl_stmt_leave_compile, tevl_stmt_continue_exec),
    ROW(0x22, "loadactionset", tevl_stmt_loadactionset_compile, tevl_stmt_loadactionset_exec),
    ROW(0x23, "nop", tevl_stmt_nop_compile, tevl_noop),
    ROW(0x24, "on", tevl_stmt_on_compile, tevl_stmt_on_exec),
    ROW(0x25, "otherwise", tevl_stmt_otherwise_compile, tevl_noop),
    ROW(0x26, "output", tevl_stmt_output_compile, tevl_stmt_output_exec),
    ROW(0x27, "param", tevl_stmt_param_compile, NULL),
    ROW(0x28, "plst", tevl_stmt_plst_compile, tevl_stmt_plst_exec),
    ROW(0x29, "print", tevl_stmt_print_compile, tevl_stmt_print_exec),
    ROW(0x2a, "printlst", tevl_stmt_plst_compile, tevl_stmt_plst_exec),
    ROW(0x2b, "put", tevl_stmt_put_compile, tevl_stmt_put_exec),
    ROW(0x2c, "raise", tevl_stmt_raise_compile, tevl_stmt_raise_exec),
    ROW(0x2d, "resume", tevl_stmt_resume_compile, tevl_noop),
    ROW(0x2e, "return", tevl_stmt_return_compile, tevl_stmt_return_exec),
    ROW(0x2f, "saveresult", tevl_stmt_saveresult_compile, tevl_stmt_saveresult_exec),
    ROW(0x30, "savetable", tevl_stmt_saveresult_compile, tevl_stmt_saveresult_exec),
    ROW(0x31, "select", tevl_stmt_select_compile, tevl_stmt_select_exec),
    ROW(0x32, "server", tevl_stmt_resume_compile, tevl_noop),
    ROW(0x33, "session", tevl_stmt_session_compile, tevl_stmt_session_exec),
    ROW(0x34, "set", tevl_stmt_set_compile, tevl_stmt_set_exec),
    ROW(0x35, "setup", tevl_stmt_set_compile, tevl_stmt_set_exec),
    ROW(0x36, "source", tevl_stmt_source_compile, tevl_stmt_source_exec),
    ROW(0x37, "submit", tevl_stmt_submit_compile, NULL),
    ROW(0x38, "unset", tevl_stmt_unset_compile, tevl_stmt_unset_exec),
    ROW(0x39, "userformat", tevl_stmt_userformat_compile, NULL),
    ROW(0x3a, "when", tevl_stmt_when_compile, tevl_stmt_when_exec),
    ROW(0x3b, "", NULL, NULL),
    ROW(0x3c, "assign", tevl_stmt_assign_compile, tevl_stmt_assign_exec),
    ROW(0x3d, "show", tevl_stmt_show_compile, tevl_noop),
    ROW(0x3e, "doWhile", NULL, tevl_stmt_dowhile_exec),
    ROW_LEN(0x3f, "doLoop", 7, NULL, tevl_stmt_doloop_exec),
    ROW_LEN(0x40, "doOverInit", 6, NULL, tevl_stmt_dooverinit_exec),
    ROW(0x41, "doOver", NULL, tevl_stmt_doover_exec),
    ROW(0x42, "endsource", NULL, NULL),
    ROW(0x43, "label", NULL, tevl_noop),
    ROW(0x44, "doInit", NULL, tevl_stmt_doinit_exec),
    ROW(0x45, "doIncrement", NULL, tevl_stmt_doincrement_exec),
    ROW(0x46, "do Until", NULL, tevl_stmt_do_until_exec),
    ROW(0x47, "endSelect", NULL, tevl_stmt_endselect_exec),
    ROW(0x48, "action", tevl_stmt_action_compile, tevl_action_run),
    ROW(0x49, "selectClean", NULL, tevl_noop),
    ROW(0x4a, "doClean", NULL, tevl_stmt_doclean_exec),
    {0x4b, NULL, NULL, 0, NULL, 0},
};
// 0x4c counts codes 0x00 to 0x4b, the last being the end row. A new row also changes the size of
// RowsByLength::rows and the bound of 75 in compileOne.
static_assert(sizeof tevl_statement_table / sizeof tevl_statement_table[0] == 0x4c,
              "76 statement rows and the end row");

#undef ROW
#undef ROW_LEN

namespace {

/* States closed with their single statement: 4, 5, 6, 13, 15, 16, 18. */
constexpr uint32_t kSingleStatementMask = 0x5a070;

// An empty block stack gives false, which is what ends the closing loops that call this. The test
// against 32 keeps the shift within the width of the mask.
bool singleStatement(const TevlBlock *b)
{
    return b != NULL && b->state < 32 && ((kSingleStatementMask >> b->state) & 1u);
}

/* ------------------------------------------------------------ blocks */

TevlCodeEntry *entryAt(TevlContext *ctx, int64_t i) { return tevl_entry(ctx->currentStream, i); }

// Index of the next entry to be written. tevl_code_emit does not advance the count, so between an
// emit and its advance this is the index of the entry just emitted, and after the advance it is
// the one behind it.
int64_t here(TevlContext *ctx) { return static_cast<int64_t>(ctx->currentStream->count); }

/* An entry that jumps to target (0: filled later); the count advances. */
TevlCodeEntry *emitJump(TevlContext *ctx, uint32_t code, int64_t target, uint32_t flags)
{
    // If the jump record can't be had, the count has not moved yet, so the half-built entry stays
    // outside the stream and the next emit writes over it.
    TevlCodeEntry *e = tevl_code_emit(ctx, code);
    if (e == NULL || (e->jump = tevl_code_rec_alloc(ctx)) == NULL)
        return NULL;
    e->jump->target = target;
    e->flags |= flags;
    tevl_code_count_advance(ctx);
    return e;
}

/* A loop's cleanup entry, sharing the head's record. */
XUStatus emitCleanup(TevlContext *ctx, TevlCodeEntry *head)
{
    // The payload is shared by pointer, not copied. That works because payload records belong to
    // the stream's arena and tevl_code_entry_free does not release them one by one.
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_DOCLEAN);
    if (e == NULL)
        return XU_NOMEM;
    e->flags |= TEVL_EF_LOOP_CLEANUP | TEVL_EF_COMPILER;
    e->payload = head->payload;
    return tevl_code_count_advance(ctx);
}

// Declared ahead because closeBelow and closeOne call each other: a block such as a leave or a
// loop test closes the block beneath it as part of its own closing.
XUStatus closeOne(TevlContext *ctx, TevlBlock *b);

/* Pop the innermost block and close it, without the cascade. */
XUStatus closeBelow(TevlContext *ctx)
{
    TevlCodeStream *s = ctx->currentStream;
    TevlBlock *b = s->openBlock;
    if (b == NULL)
        return XU_OK;
    // The block is unlinked before it is closed, so that closeOne sees the surrounding block as
    // the innermost one and can push a successor or close further down. It joins the free list
    // only afterwards, since closeOne still reads its start and a push in between must not reuse
    // it.
    s->openBlock = b->link;
    XUStatus st = closeOne(ctx, b);
    b->link = s->freeBlocks;
    s->freeBlocks = b;
    return st;
}

// Emits what the end of a block needs and fills in the jump of the entry that opened it. On entry
// b is already off the stack, so s->openBlock is the block around it.
XUStatus closeOne(TevlContext *ctx, TevlBlock *b)
{
    TevlCodeStream *s = ctx->currentStream;
    // head is used again after further emits, so the code relies on entries keeping their address
    // while the stream grows.
    TevlCodeEntry *head = entryAt(ctx, b->start);
    switch (b->state) {
    case 0: /* do; ... end; */
        if (tevl_code_emit(ctx, TS_END) == NULL)
            return XU_NOMEM;
        tevl_code_count_advance(ctx);
        s->loopExit = here(ctx);
        return XU_OK;
    // The stack holds the test (state 1) directly above the increment (state 7). Closing the
    // increment first emits its END and the jump back, so the exit comes to lie behind them. A
    // failed test and a leave then both land on the cleanup entry emitted last.
    case 1: { /* the test of an iterative loop, over its increment block */
        XUStatus st = closeBelow(ctx);
        if (st != XU_OK)
            return st;
        head->flags |= TEVL_EF_LOOP_BACK;
        head->jump->target = here(ctx);
        s->loopExit = here(ctx);
        return emitCleanup(ctx, head);
    }
    // With the head at entry 5 and the body in 6 and 7, the jump back becomes entry 8 and both the
    // head's target and loopExit are 9, which is the cleanup entry.
    case 2: /* over */
        if (emitJump(ctx, TS_GOTO, b->start, TEVL_EF_LOOP_BACK) == NULL)
            return XU_NOMEM;
        head->jump->target = here(ctx);
        s->loopExit = here(ctx);
        --s->loopDepth;
        return emitCleanup(ctx, head);
    case 3: /* do while */
    case 9: /* do until */
        // Same layout as the over loop but without a cleanup entry: for a head at 5 and a body in
        // 6 and 7, entry 8 jumps to 5 and the head leaves to 9, whatever is compiled next.
        if (emitJump(ctx, TS_GOTO, b->start, TEVL_EF_LOOP_BACK) == NULL)
            return XU_NOMEM;
        head->jump->target = here(ctx);
        s->loopExit = here(ctx);
        return XU_OK;
    case 4: { /* the then-part is done: a jump over a possible else */
        // Suppose the if is entry 3 and its then-part entry 4. The skip jump becomes entry 5 and
        // the if's false target is 6, the first entry of a possible else. The target of the skip
        // jump stays open until the state 6 block is settled.
        TevlCodeEntry *skip = tevl_code_emit(ctx, TS_GOTO);
        if (skip == NULL || (skip->jump = tevl_code_rec_alloc(ctx)) == NULL)
            return XU_NOMEM;
        // The push must come before the count advances: a block's start is the current count, and
        // the new block has to start at the skip jump, because closing it later patches that
        // entry.
        if (tevl_block_push(ctx, 6, 1) != XU_OK)
            return XU_NOMEM;
        tevl_code_count_advance(ctx);
        head->jump->target = here(ctx);
        return XU_OK;
    }
    // Here head is the skip jump emitted at the end of the then-part, and the else part has just
    // been compiled, so the jump now leads past it.
    case 5: /* else taken */
        head->jump->target = here(ctx);
        head->flags |= TEVL_EF_ELSE_END;
        return XU_OK;
    case 18: /* no else came: outer ifs whose then-part this was end here too */
        // In "if a then if b then x;" followed by something other than else, the outer if is still
        // in state 4 beneath the inner one. Its false target is set right here and it is popped
        // without a skip jump of its own, since no else can reach it any more.
        while (s->openBlock != NULL && s->openBlock->state == 4) {
            TevlBlock *outer = s->openBlock;
            s->openBlock = outer->link;
            entryAt(ctx, outer->start)->jump->target = here(ctx);
            outer->link = s->freeBlocks;
            s->freeBlocks = outer;
        }
        [[fallthrough]];
    case 6:
        // The skip jump is turned into a NOP in place rather than removed, because the if's target
        // and other indexes already count it.
        head->code = TS_NOP;
        head->flags |= TEVL_EF_COMPILER;
        return XU_OK;
    case 7: /* the increment of an iterative loop */
        if (tevl_code_emit(ctx, TS_END) == NULL)
            return XU_NOMEM;
        tevl_code_count_advance(ctx);
        if (emitJump(ctx, TS_GOTO, b->start, TEVL_EF_COMPILER) == NULL)
            return XU_NOMEM;
        // The loop depth is lowered here and not in state 1, which closes this block as part of
        // its own closing; doing it in both places would count one loop twice.
        --s->loopDepth;
        return XU_OK;
    case 8:
        return tevl_definition_finish(ctx, b);
    // The block of a leave lies directly above its loop or above another leave or continue of that
    // loop. Closing what is beneath first runs down to the loop, which sets loopExit, and only
    // then is the target known.
    case 10: { /* leave: to the exit of its loop */
        XUStatus st = closeBelow(ctx);
        head->jump->target = s->loopExit;
        return st;
    }
    // The reverse order of a leave: the target is taken before the loop closes, so it is the first
    // entry the closing emits. For an iterative loop that is the END ahead of the jump to the
    // increment, for a while loop the jump back to the test.
    case 11: /* continue: to what the loop's closing emits first */
        head->jump->target = here(ctx);
        return closeBelow(ctx);
    case 12: {
        TevlCodeEntry *e = tevl_code_emit(ctx, TS_ENDSELECT);
        if (e == NULL)
            return XU_NOMEM;
        // This select is already off the stack, so the count covers the selects around it: 0 for
        // an outermost one, 1 for one nested directly in another.
        int64_t depth = 0;
        for (const TevlBlock *o = s->openBlock; o != NULL; o = o->link)
            depth += o->state == 12;
        e->selectDepth = depth;
        // Taken before the advance, so selectEnd is the index of the ENDSELECT entry itself and
        // matched clauses run through it on their way out.
        s->selectEnd = here(ctx);
        tevl_code_count_advance(ctx);
        ctx->selectState = 0;
        return XU_OK;
    }
    // The when's false target becomes the entry after the new jump, which is where the next clause
    // begins. The jump itself waits in a state 14 block, pushed before the advance so that it
    // starts at the jump. selectState 1 makes compileOne accept nothing but when, otherwise or end
    // next.
    case 13: { /* a matched clause leaves the select */
        TevlCodeEntry *out = tevl_code_emit(ctx, TS_GOTO);
        if (out == NULL || (out->jump = tevl_code_rec_alloc(ctx)) == NULL)
            return XU_NOMEM;
        out->flags |= TEVL_EF_COMPILER;
        if (tevl_block_push(ctx, 14, 4) != XU_OK)
            return XU_NOMEM;
        tevl_code_count_advance(ctx);
        head->jump->target = here(ctx);
        ctx->selectState = 1;
        return XU_OK;
    }
    // Each matched clause leaves one of these blocks above the select. With two clauses, closing
    // the upper one closes the lower one, which closes the select; selectEnd is then set and both
    // jumps are filled as the calls return.
    case 14: {
        XUStatus st = closeBelow(ctx);
        head->jump->target = s->selectEnd;
        return st;
    }
    case 16:
        head->jump->target = here(ctx);
        return XU_OK;
    // States without a jump to fill, such as 15, end here; closeBelow has popped them already.
    default:
        return XU_OK;
    }
}

/* Which keyword rows keep their code for the token that follows. */
enum Follow { FollowAny, FollowNotGroup, FollowNameString, FollowNotIndex, FollowParen,
              // Each value names a test on the second token of a statement. keepsCode applies it
              // to tell a keyword from a variable or action of the same name.
              FollowSession, FollowName, FollowAction };

// Maps a statement code to its test. Codes not listed fall under FollowName, so a newly added
// keyword is recognized only before a name unless it is given a case here.
Follow followRule(uint32_t code)
{
    switch (code) {
    case TS_ACTION:
        return FollowAction;
    case TS_BEGINPLOT: case TS_CLEAR: case TS_DEFAULT: case TS_DELETE: case TS_EXPUNGE:
    case TS_DESCRIBE: case TS_DIRLOC: case TS_ENDCLASS: case TS_FLIST: case TS_FUNCTIONDESC:
    case TS_INSERT: case TS_LAUNCH: case TS_NOP: case TS_RESUME: case TS_SAVETABLE: case TS_SETUP:
        // These keep their code whatever follows, so "clear = 1" is still compiled as a clear
        // statement and not as an assignment.
        return FollowAny;
    case TS_CLASS: case TS_CONTINUE: case TS_DO: case TS_ELSE: case TS_END: case TS_EXIT:
    case TS_FORMAT: case TS_LEAVE: case TS_OTHERWISE: case TS_OUTPUT:
        return FollowNotGroup;
    case TS_FMT: case TS_FNC: case TS_FUNCTIONS: case TS_FUNCTIONLIST: case TS_LOADACTIONSET:
        return FollowNameString;
    case TS_IF: case TS_PLST: case TS_PRINT: case TS_PRINTLST: case TS_PUT: case TS_RETURN:
        return FollowNotIndex;
    case TS_SELECT: case TS_WHEN:
        return FollowParen;
    case TS_SESSION:
        return FollowSession;
    default:
        return FollowName;
    }
}

// False leaves the word to be the target of an assignment: "print = 3" and "do[1] = 2" assign,
// while "print x" and "do;" are statements. The second token must exist; recognize handles a
// keyword standing alone before calling this.
bool keepsCode(uint32_t code, const TevlToken *second)
{
    const uint32_t k = second->kind;
    switch (followRule(code)) {
    case FollowAction:
        return k == TK_NAME || k == TK_SLASH;
    case FollowAny:
        return true;
    case FollowNotGroup:
        return k != TK_LPAREN && k != TK_LBRACKET && k != TK_EQ && k != TK_DOT;
    case FollowNameString:
        return k == TK_NAME || k == TK_STRING;
    case FollowNotIndex:
        // Unlike the group test above, an opening parenthesis is allowed, because "if (a)" and
        // "return (x)" are ordinary uses of these keywords.
        return k != TK_LBRACKET && k != TK_EQ && k != TK_DOT;
    case FollowParen:
        return k == TK_LPAREN;
    case FollowSession:
        return k == TK_NAME || k == TK_STRING || k == TK_LPAREN;
    default:
        return k == TK_NAME;
    }
}

/* The statement rows by the length of their names (longer names share the
 * last bucket), each bucket's rows in table order, so that a statement's
 * first word is compared with the few rows that can match it. */
struct RowsByLength {
    // Lengths 0 to 16 have a bucket each and 17 upwards share the last one. bucket() maps table
    // names and source words alike, so a long word can't index past start.
    static constexpr uint64_t kBuckets = 18;
    uint8_t start[kBuckets + 1] = {};
    uint8_t rows[0x4b] = {};
    static uint64_t bucket(uint64_t length) { return length < kBuckets ? length : kBuckets - 1; }
    // A counting sort. Sizes are first counted one slot too high, so that the running sum turns
    // start[b] into the first position of bucket b and start[b + 1] into its end. The empty name
    // takes position 0 and no name has length 1, so length 2 runs from 1 up to 4: do, if, on.
    RowsByLength()
    {
        for (const TevlStatementRow *row = tevl_statement_table; row->name != NULL; ++row)
            ++start[bucket(row->nameLength) + 1];
        for (uint64_t n = 1; n <= kBuckets; ++n)
            start[n] += start[n - 1];
        uint8_t fill[kBuckets];
        memcpy(fill, start, sizeof fill);
        // Walking the table in order again keeps equal lengths in table order, which is what makes
        // the earlier of two rows with the same name win. Row numbers stay below 0x4b and fit a
        // byte.
        for (const TevlStatementRow *row = tevl_statement_table; row->name != NULL; ++row)
            rows[fill[bucket(row->nameLength)]++] = static_cast<uint8_t>(row - tevl_statement_table);
    }
};

// Sets statementKind from the first tokens. A recognized keyword is dropped from the list so its
// handler starts at the operands; for an assignment or action the first word stays, as it is part
// of the target or call.
XUStatus recognize(TevlContext *ctx, TevlList *list)
{
    // Built once, on the first call, and read-only after that.
    static const RowsByLength kByLength;
    TevlCodeStream *s = ctx->currentStream;
    TevlToken *first = list->head;
    s->statementLine = static_cast<uint32_t>(first->line);
    if (first->kind == TK_INCREMENT || first->kind == TK_DECREMENT) {
        s->statementKind = TS_ASSIGN;
        return XU_OK;
    }
    if (first->kind != TK_NAME) {
        tevl_error_mark_compile(ctx, first, -1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_STMT_START);
        return TEVL_E_STMT_START;
    }
    // Handed to the next tevl_code_emit, which stores it and resets it to 0, so only the first
    // entry of a statement carries the indent.
    ctx->statementIndent = first->blanks;
    TevlToken *second = first->next;
    /* name.name, alone or before "/" or a name: an action call */
    if (second != NULL && second->kind == TK_DOT && second->next != NULL &&
        second->next->kind == TK_NAME &&
        (second->next->next == NULL || second->next->next->kind == TK_SLASH ||
         second->next->next->kind == TK_NAME)) {
        s->statementKind = TS_ACTION;
        return XU_OK;
    }
    // The fallback if no keyword matches, or if one matches but the token after it fails the test.
    s->statementKind = TS_ASSIGN;
    const uint64_t b = RowsByLength::bucket(first->textLength);
    for (uint8_t i = kByLength.start[b]; i < kByLength.start[b + 1]; ++i) {
        const TevlStatementRow *row = &tevl_statement_table[kByLength.rows[i]];
        if (row->nameLength != first->textLength ||
            !tevl_name_equal(row->name, first->text, first->textLength))
            continue;
        if (second == NULL) {
            /* A keyword alone: the keyword is no operand of its own. */
            s->statementKind = row->code;
            tevl_token_drop(ctx, list);
            return XU_OK;
        }
        // Leaves the loop instead of returning, so the test below still applies: "loadactionset x"
        // becomes an action call, not an assignment.
        if (row->code == TS_LOADACTIONSET && second->kind != TK_STRING)
            break;
        if (keepsCode(row->code, second)) {
            s->statementKind = row->code;
            tevl_token_drop(ctx, list);
        }
        // Returns even when the code was not kept, so a keyword that failed its test stays an
        // assignment and is not tried as an action.
        return XU_OK;
    }
    // An unknown word alone, before a name or before a slash is an action call; before anything
    // else, such as "=" or "[", it begins an assignment.
    if (second == NULL || second->kind == TK_NAME || second->kind == TK_SLASH)
        s->statementKind = TS_ACTION;
    return XU_OK;
}

// Compiles the statement in the token list, and goes round again while a handler leaves tokens
// behind, as when another statement follows in the same list. The first failure ends the loop with
// the remaining tokens still in the list.
XUStatus compileOne(TevlContext *ctx)
{
    TevlCodeStream *s = ctx->currentStream;
    TevlList *list = &s->tokens;
    for (;;) {
        // An empty list is accepted as a null statement only while the kind is still the
        // assignment set by the reset.
        if (list->head == NULL)
            return s->statementKind == TS_ASSIGN ? XU_OK : TEVL_E_EMPTY_STMT;
        if (list->head->kind == TK_LABEL) {
            TevlToken *label = tevl_list_pop(list);
            XUStatus st = tevl_label_define(ctx, label->text, label->textLength);
            if (st != XU_OK)
                return st;
            if (list->head == NULL)
                return TEVL_E_EMPTY_STMT;
        }
        // In server mode a lone "run" is swallowed without an entry. It is tested before
        // recognize, which would take the single word for an action call.
        if ((ctx->runMode & TEVL_RUN_SERVER) && list->count == 1 &&
            list->head->kind == TK_NAME && list->head->textLength == 3 &&
            tevl_name_equal(list->head->text, "run", 3)) {
            tevl_token_list_free(ctx, list);
            return XU_OK;
        }
        XUStatus st = recognize(ctx, list);
        if (st != XU_OK)
            return st;
        const uint32_t kind = s->statementKind;
        // Bounds the table index below. Kind 75 passes, but it is the end row, whose NULL handler
        // is caught further down.
        if (kind > 75) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_HANDLER);
            return TEVL_E_NO_HANDLER;
        }
        TevlBlock *inner = s->openBlock;
        // A block in state 6 waits for an else, and any other statement settles that none is
        // coming. State 18 selects the closing that also ends the outer ifs. The flag has to be
        // raised first, as tevl_compile_close_block does nothing without it. This happens before
        // the handler runs, so the new entry lies outside the if.
        if (inner != NULL && inner->state == 6 && kind != TS_ELSE) {
            inner->state = 18;
            ctx->blockClosePending = 1;
            tevl_compile_close_block(ctx);
        }
        // Must follow the closing above: in "when (a) if b then x; when (c)" it is that closing
        // which ends the first when and sets selectState to 1.
        if (ctx->selectState == 1 && kind != TS_END && kind != TS_OTHERWISE && kind != TS_WHEN) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SELECT_STMT);
            return TEVL_E_SELECT_STMT;
        }
        if (kind != TS_PARAM && kind != TS_SUBMIT)
            tevl_compile_pending_close(ctx);
        TevlCompileFn compile = tevl_statement_table[kind].compile;
        if (compile == NULL) {
            tevl_error_mark_compile(ctx, NULL, 1);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_HANDLER);
            return TEVL_E_NO_HANDLER;
        }
        st = compile(ctx);
        if (st != XU_OK)
            return st;
        // With the flag set, the statement just compiled also completes the then, else or when
        // part it stood in, and the blocks around it are closed in turn.
        if (ctx->blockClosePending)
            tevl_compile_close_block(ctx);
        if (list->head == NULL)
            return XU_OK;
        // The next turn starts fresh; a flag left standing could close a block that the next
        // statement has only just opened.
        s->statementKind = TS_ASSIGN;
        ctx->blockClosePending = 0;
    }
}

} // namespace

// Compiles one statement and, under TEVL_OPT_RUN_EACH, runs the program so far once nothing is
// open. An if whose then-part is done still holds its state 6 block, so it waits for the next
// statement, which may be its else.
XUStatus tevl_compile_statement(TevlContext *ctx)
{
    tevl_code_text_newline(ctx);
    XUStatus st = compileOne(ctx);
    if ((ctx->optionWord & TEVL_OPT_RUN_EACH) && !ctx->rawBlock &&
        ctx->currentStream->openBlock == NULL && ctx->currentStream == ctx->streams[0]) {
        // A label with pending jumps has not been defined yet; running now would follow jumps
        // without a target, so entries collect until it appears.
        bool waiting = false;
        for (TevlJumpRecord *l = ctx->currentStream->labels; l != NULL; l = l->next)
            waiting |= l->pending != 0;
        if (!waiting && st == XU_OK)
            return tevl_program_finish_and_run(ctx);
    }
    return st;
}

/* ----------------------------------------------------------- entries */

TevlCodeEntry *tevl_code_emit(TevlContext *ctx, uint32_t code)
{
    // Prepares the entry at the current count but leaves the count alone: the caller fills it in
    // and then calls tevl_code_count_advance. A second emit without an advance overwrites the
    // first. NULL means the stream could not grow.
    TevlCodeStream *s = ctx->currentStream;
    if ((s->count >> TEVL_SEGMENT_SHIFT) >= s->segmentCount &&
        tevl_code_stream_reserve(s, s->count) != XU_OK)
        return NULL;
    TevlCodeEntry *e = tevl_entry(s, static_cast<int64_t>(s->count));
    // The slot may hold an entry that was abandoned before its advance, so it is cleared; jump and
    // payload start out NULL.
    memset(e, 0, sizeof *e);
    e->code = code;
    e->textLine = s->lineIndex;
    e->line = s->statementLine;
    e->indent = static_cast<uint32_t>(ctx->statementIndent);
    ctx->statementIndent = 0;
    return e;
}

XUStatus tevl_code_count_advance(TevlContext *ctx)
{
    // This is the step that makes the emitted entry part of the stream. Anything that can fail for
    // the entry, or needs its index from the count, belongs before it.
    ++ctx->currentStream->count;
    return XU_OK;
}

TevlJumpRecord *tevl_code_rec_alloc(TevlContext *ctx)
{
    return static_cast<TevlJumpRecord *>(tevl_arena_alloc(ctx->currentStream, sizeof(TevlJumpRecord)));
}

void tevl_code_entry_free(TevlContext *ctx, TevlCodeEntry *entry)
{
    /* Expressions, texts and payload records live in the stream's arena. */
    (void)ctx;
    memset(entry, 0, sizeof *entry);
}

/* ------------------------------------------------------------ blocks */

XUStatus tevl_block_push(TevlContext *ctx, uint32_t state, uint32_t group)
{
    // The new block starts at the current count, so it has to be pushed while its opening entry is
    // the next to be counted, before tevl_code_count_advance. closeOne finds the entry to patch
    // from that start.
    TevlCodeStream *s = ctx->currentStream;
    // An if still waiting for its else is closed first, its skip jump becoming a NOP; otherwise
    // the new block would bury it.
    if (s->openBlock != NULL && s->openBlock->state == 6)
        tevl_block_close(ctx);
    TevlBlock *b = s->freeBlocks;
    if (b != NULL)
        s->freeBlocks = b->link;
    else if ((b = static_cast<TevlBlock *>(tevl_alloc(s->poolP, sizeof(TevlBlock)))) == NULL)
        return XU_NOMEM;
    b->state = state;
    b->group = group;
    b->start = static_cast<int64_t>(s->count);
    /* A plain "do;" group (state 0) is no loop: leave and continue pass it. */
    auto isLoop = [](const TevlBlock *l) { return l->group == 2 && l->state != 0; };
    // If the innermost block is itself the loop, the normal push below already puts the leave or
    // continue in the right place.
    if (group == 3 && s->openBlock != NULL && !isLoop(s->openBlock)) {
        /* leave and continue close with their loop: above the nearest loop */
        TevlBlock *above = s->openBlock;
        // For a leave in an if in a while loop the stack becomes if, leave, loop from the top. The
        // if can close on its own, and the leave closes together with the loop. Without any loop
        // the search stops at the outermost block and the new one goes beneath it.
        while (above->link != NULL && !isLoop(above->link))
            above = above->link;
        b->link = above->link;
        above->link = b;
        return XU_OK;
    }
    b->link = s->openBlock;
    s->openBlock = b;
    return XU_OK;
}

XUStatus tevl_block_close(TevlContext *ctx)
{
    if (ctx->currentStream->openBlock == NULL)
        return TEVL_E_NO_BLOCK;
    return closeBelow(ctx);
}

/* Closing a single-statement block finishes the statement of the block
 * around it too, unless that is an if waiting for its else. */
XUStatus tevl_compile_close_block(TevlContext *ctx)
{
    TevlCodeStream *s = ctx->currentStream;
    // Both conditions matter: the flag says a statement has ended, and the state says the
    // innermost block holds just one. A group or loop is left open until its own end.
    if (!ctx->blockClosePending || !singleStatement(s->openBlock))
        return TEVL_E_NOTHING_TO_CLOSE;
    ctx->blockClosePending = 0;
    XUStatus st = closeBelow(ctx);
    // In "if a then if b then x; else y;" the inner else part closes, then the outer if, whose
    // closing pushes a state 6 block. The loop stops there, so a second else can still belong to
    // the outer if.
    while (st == XU_OK && singleStatement(ctx->currentStream->openBlock) &&
           ctx->currentStream->openBlock->state != 6)
        st = closeBelow(ctx);
    return st;
}

XUStatus tevl_block_else_mark(TevlContext *ctx)
{
    TevlBlock *b = ctx->currentStream->openBlock;
    if (b == NULL) {
        tevl_error_mark_compile(ctx, NULL, 1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ELSE);
        return XU_OK;
    }
    // State 6 becomes 5, so that closing points the skip jump past the else part instead of
    // turning it into a NOP. Other states are left as they are.
    if (b->state == 6)
        b->state = 5;
    return XU_OK;
}

XUStatus tevl_code_line_reset(TevlContext *ctx)
{
    // Outside compile-only mode the pending statement is kept and the call just succeeds.
    if (!(ctx->runMode & TEVL_RUN_COMPILE_ONLY))
        return XU_OK;
    TevlCodeStream *s = ctx->currentStream;
    s->statementKind = TS_ASSIGN;
    s->tokens.head = s->tokens.tail = NULL;
    s->tokens.count = 0;
    s->tokens.sequenceNext = 0;
    s->equalsSeen = 0;
    s->lastParen = NULL;
    // The next statement's text begins at the cursor, and the terminator written there makes it an
    // empty string until characters arrive.
    s->statementText = s->textCursor;
    s->statementLength = 0;
    if (s->textCursor != NULL)
        *s->textCursor = 0;
    ctx->atStatementStart = 1;
    ctx->blockClosePending = 0;
    return XU_OK;
}

XUStatus tevl_compile_finish(TevlContext *ctx)
{
    TevlCodeStream *s = ctx->currentStream;
    tevl_compile_action_forget(ctx);
    ctx->blockClosePending = 1;
    // tevl_compile_close_block clears the flag, so it is raised again for every round. The loop
    // ends when the innermost block is no single-statement block or the stack is empty. A trailing
    // "if a then x;" is settled here, its skip jump becoming a NOP.
    while (tevl_compile_close_block(ctx) == XU_OK)
        ctx->blockClosePending = 1;
    ctx->blockClosePending = 0;
    // What remains is a group, loop, select or definition without its end. No exit entry has been
    // added yet at this or the following returns, so the stream can still take further statements.
    if (s->openBlock != NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_NOT_COMPLETE);
        return TEVL_E_NOT_COMPLETE;
    }
    for (TevlJumpRecord *l = s->labels; l != NULL; l = l->next)
        if (l->pending != 0) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_LABEL_MISSING, l->labelName);
            return TEVL_E_NOT_COMPLETE;
        }
    if (ctx->rawBlock) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_OPEN_RAW);
        return TEVL_E_NOT_COMPLETE;
    }
    if (ctx->classEntry != NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_OPEN_CLASS);
        return TEVL_E_NOT_COMPLETE;
    }
    // Besides ending the program, this entry gives jumps that lead past the last statement a place
    // to land: an if at the very end has its target on this index.
    if (tevl_code_emit(ctx, TS_EXIT) == NULL)
        return XU_NOMEM;
    return tevl_code_count_advance(ctx);
}

/* ------------------------------------------------------ target paths */

static TevlPathStep *pathFails(TevlContext *ctx, XUStatus st, const TevlToken *token)
{
    // The specific cause st is posted, but lastStatus is set afterwards and ends up as
    // TEVL_E_TARGET for every cause. The NULL result lets callers return this call directly.
    tevl_error_mark_compile(ctx, token, token != NULL ? 0 : -1);
    tevl_post_status(ctx, XU_SEV_ERROR, st);
    ctx->lastStatus = TEVL_E_TARGET;
    return NULL;
}

TevlPathStep *tevl_parse_statement_expr(TevlList *list, TevlContext *ctx, uint32_t flags)
{
    // Turns the tokens of a target into a chain of steps: a.b[1, 2] yields a, b, index 1 and index
    // 2. stopCode tells the caller what ended the path and stays 0 if the tokens simply ran out.
    TevlCodeStream *s = ctx->currentStream;
    s->stopCode = 0;
    if (list->head == NULL)
        return pathFails(ctx, TEVL_E_NO_EQUALS, NULL);
    /* In the body of a class, before its constructor, targets are members
     * of the class. */
    if (ctx->classEntry != NULL && ctx->constructorPending && s == ctx->streams[0]) {
        TevlToken *name = tevl_token_new_len(ctx, TK_NAME, ctx->className, ctx->classNameLength);
        TevlToken *dot = name != NULL ? tevl_token_new(ctx, TK_DOT, NULL) : NULL;
        if (dot == NULL)
            return pathFails(ctx, XU_NOMEM, NULL);
        // The tokens are pushed at the front, so the dot goes first and the name second: in the
        // body of class c, "x = 1" is read as c.x = 1.
        tevl_list_push(list, dot);
        tevl_list_push(list, name);
    }
    TevlPathStep *head = NULL, *tail = NULL;
    bool expectName = true;
    while (list->head != NULL) {
        TevlToken *t = list->head;
        // The last argument tells whether a step has just been completed. The token is still at
        // the head of the list while it is tested, so one that belongs to the next item can stay
        // there.
        uint32_t stop = tevl_parse_stop_quick(ctx, t, flags, !expectName);
        if (stop != 0) {
            s->stopCode = stop;
            s->stopBlanks = t->blanks;
            /* An assignment's "=" is done with: its block serves again. */
            if (stop == TP_EQUALS)
                tevl_token_recycle(ctx, tevl_list_pop(list));
            else if (!(stop & (TP_FORMAT | TP_OPERAND))) /* those are the next item's */
                tevl_token_drop(ctx, list);
            break;
        }
        tevl_list_pop(list);
        if (t->kind == TK_NAME || t->kind == TK_STRING) {
            if (!expectName)
                return pathFails(ctx, (XUStatus)0x8afff01e, t);
            auto *step = tevl_arena_record<TevlPathStep>(s);
            if (step == NULL)
                return pathFails(ctx, XU_NOMEM, t);
            // A quoted step is treated as a name from here on, so a.'b' and a.b give the same kind
            // of step.
            t->kind = TK_NAME;
            step->name = t;
            // The flag marks names after the first step, that is members reached through a dot;
            // the leading name has none.
            step->flags = head != NULL ? 0x400000 : 0;
            (tail != NULL ? tail->next : head) = step;
            tail = step;
            expectName = false;
        } else if (t->kind == TK_LBRACKET) {
            // A bracket must follow a name or another index, so "[1]" at the start or after a dot
            // fails. This also guarantees that tail is set when the index steps are appended
            // below.
            if (expectName)
                return pathFails(ctx, (XUStatus)0x8afff026, t);
            if (list->head != NULL && list->head->kind == TK_COMMA) {
                /* [, j]: the omitted first index is -1, as in expressions */
                TevlToken *one = tevl_token_new(ctx, TK_INTEGER, "1");
                TevlToken *minus = tevl_token_new(ctx, TK_MINUS, "-");
                if (one == NULL || minus == NULL)
                    return pathFails(ctx, XU_NOMEM, t);
                tevl_list_push(list, one);
                tevl_list_push(list, minus);
            }
            for (;;) {
                // One index step per turn; the parser reports through stopCode whether it ended at
                // a comma, meaning another index follows, or at the closing bracket. For [, 2] the
                // two pushed tokens make the first index -1 and the next turn reads 2.
                TevlExpr *index = tevl_parse_expression(list, ctx, TP_RBRACKET | TP_COMMA);
                if (index == NULL)
                    return pathFails(ctx, TEVL_E_EXPR, t);
                auto *step = static_cast<TevlPathStep *>(tevl_arena_alloc(s, sizeof(TevlPathStep)));
                if (step == NULL)
                    return pathFails(ctx, XU_NOMEM, t);
                step->index = index;
                step->flags = 0x80000 | 0x100000;
                tail->next = step;
                tail = step;
                if (!(s->stopCode & TP_COMMA))
                    break;
            }
            // Clears the bracket's stop code, which would otherwise reach the caller as the end of
            // the whole path if no tokens follow.
            s->stopCode = 0;
        } else if (t->kind == TK_DOT) {
            expectName = true;
        } else {
            return pathFails(ctx, (XUStatus)0x8afff01e, t);
        }
    }
    // Reached when the very first token already stops the path, as in "= 5", which has nothing to
    // assign to.
    if (head == NULL)
        return pathFails(ctx, TEVL_E_NO_EQUALS, NULL);
    return head;
}

void tevl_path_free(TevlContext *ctx, TevlPathStep *path)
{
    (void)ctx;
    (void)path; /* arena memory */
}

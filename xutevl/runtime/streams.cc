/*
 * streams.cc - code streams and the runner.
 *
 * A stream keeps its entries in segments of TEVL_SEGMENT_SIZE that never
 * move (handlers hold entry pointers while they emit), so a program may
 * have any number of statements. Compile-time records (tokens, literals,
 * expressions, jump and target records) come from an arena in the stream's
 * T pool and go when the stream is cleared after a run of the main program.
 *
 * The runner executes the entries of the current stream through the exec
 * column of the statement table. Runs leave through two recovery points:
 * the program's (exit, cancel, a stop by the host's hook) and the current
 * frame's (clear, longjmp); nothing between them owns a destructor.
 */
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <mutex>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "debugger/debugger.h"
#include "gvmisc.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

namespace {

XUPoolh streamPool(TevlContext *ctx, const char *name)
{
    XUPoolCreateParms parms = {0x20000, 0, 0x100000, 0x42000};
    (void)ctx;
    return xuPoolCreate(xuKernel, &parms, NULL, name);
}

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLargestPlainChunk = 1024 * 1024;
constexpr uint64_t kLineRoom = 1024; /* the table grows with the lines */

/* A long program touches fresh memory with every statement, and where a
 * fault per 4 KiB page is dear (virtual machines) it costs more than the
 * compile itself. Past a few MiB, the arena and the entry segments take
 * pieces laid in huge pages where the system grants them, and pieces of
 * cleared and destroyed streams wait for the next compile in the process,
 * which then writes memory that is already there. Waiting pieces are given
 * back lazily (the system takes them when it runs short), and only so many
 * wait. */
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kHugePiece = 4 * kHugePage;
constexpr uint64_t kPlainSegments = 8; /* before segments come in groups */
constexpr uint64_t kSegmentGroup = kHugePiece / (TEVL_SEGMENT_SIZE * sizeof(TevlCodeEntry));
constexpr size_t kWaitingPieces = 32;
std::mutex waitingLock;
void *waitingPieces[kWaitingPieces];
size_t waitingCount;

/* A piece of kHugePiece bytes at a huge-page boundary; zeroed when asked
 * (a new one is). */
void *hugePiece(bool zeroed)
{
    {
        std::lock_guard<std::mutex> g(waitingLock);
        if (waitingCount > 0) {
            void *piece = waitingPieces[--waitingCount];
            if (zeroed)
                memset(piece, 0, kHugePiece);
            return piece;
        }
    }
    void *raw = mmap(NULL, kHugePiece + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return NULL;
    auto *base = static_cast<char *>(raw);
    const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
    char *piece = base + (at - reinterpret_cast<uintptr_t>(base));
    /* the slack before and after the aligned piece goes back at once */
    if (piece > base)
        munmap(base, static_cast<size_t>(piece - base));
    if (piece + kHugePiece < base + kHugePiece + kHugePage)
        munmap(piece + kHugePiece, static_cast<size_t>(base + kHugePiece + kHugePage - (piece + kHugePiece)));
    (void)madvise(piece, kHugePiece, MADV_HUGEPAGE); /* advice: small pages serve too */
    return piece;
}

void hugePieceGive(void *piece)
{
    {
        std::lock_guard<std::mutex> g(waitingLock);
        if (waitingCount < kWaitingPieces) {
            (void)madvise(piece, kHugePiece, MADV_FREE);
            waitingPieces[waitingCount++] = piece;
            return;
        }
    }
    munmap(piece, kHugePiece);
}

} // namespace

void tevl_huge_pieces_release(void)
{
    std::lock_guard<std::mutex> g(waitingLock);
    while (waitingCount > 0)
        munmap(waitingPieces[--waitingCount], kHugePiece);
}

namespace {

/* A chunk on a piece of its own says so with the low bit of its size
 * (sizes are multiples of 8, so the bit changes no fit test). */
constexpr size_t kPieceBit = 1;

/* The stream's arena pieces go to the waiting ones before its pool goes. */
void giveArenaPieces(TevlCodeStream *s)
{
    for (TevlChunk *c = s->chunks, *next; c != NULL; c = next) {
        next = c->next;
        if (c->size & kPieceBit)
            hugePieceGive(c);
    }
    s->chunks = NULL;
}

} // namespace

/* ------------------------------------------------------------ streams */

XUStatus tevl_code_stream_reserve(TevlCodeStream *s, uint64_t index)
{
    uint64_t seg = index >> TEVL_SEGMENT_SHIFT;
    if (seg < s->segmentCount)
        return XU_OK;
    /* the segments there will be: after the plain ones, whole groups */
    const uint64_t needed = seg < kPlainSegments ? seg + 1
                                                 : kPlainSegments + (seg - kPlainSegments + kSegmentGroup) /
                                                                        kSegmentGroup * kSegmentGroup;
    if (needed > s->segmentRoom) {
        uint64_t room = s->segmentRoom != 0 ? s->segmentRoom * 2 : 8;
        while (room < needed)
            room *= 2;
        void *grown = s->segments != NULL
                          ? xuMemRealloc(s->segments, room * sizeof(TevlCodeEntry *), XU_MEM_ZERO)
                          : tevl_alloc(s->poolP, room * sizeof(TevlCodeEntry *));
        if (grown == NULL)
            return XU_NOMEM;
        s->segments = static_cast<TevlCodeEntry **>(grown);
        s->segmentRoom = room;
    }
    while (s->segmentCount <= seg) {
        if (s->segmentCount >= kPlainSegments) {
            /* each entry is cleared as it is emitted: a piece that waited
             * is not cleared whole, which would write it all once more */
            auto *group = static_cast<TevlCodeEntry *>(hugePiece(false));
            if (group == NULL)
                return XU_NOMEM;
            for (uint64_t i = 0; i < kSegmentGroup; ++i)
                s->segments[s->segmentCount++] = group + i * TEVL_SEGMENT_SIZE;
            continue;
        }
        auto *block = static_cast<TevlCodeEntry *>(
            tevl_alloc(s->poolP, TEVL_SEGMENT_SIZE * sizeof(TevlCodeEntry)));
        if (block == NULL)
            return XU_NOMEM;
        s->segments[s->segmentCount++] = block;
    }
    return XU_OK;
}

XUStatus tevl_code_stream_create(TevlContext *ctx, uint64_t number)
{
    XUPoolh p = streamPool(ctx, "StreamP Pool");
    if (p == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    XUPoolh t = streamPool(ctx, "StreamT Pool");
    XUPoolh r = t != NULL ? streamPool(ctx, "StreamR Pool") : NULL;
    if (r == NULL) {
        if (t != NULL)
            xumPoolDestroy(t);
        xumPoolDestroy(p);
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    auto *s = static_cast<TevlCodeStream *>(tevl_alloc(p, sizeof(TevlCodeStream)));
    if (s == NULL) {
        xumPoolDestroy(r);
        xumPoolDestroy(t);
        xumPoolDestroy(p);
        return XU_NOMEM;
    }
    s->poolP = p;
    s->poolT = t;
    s->poolR = r;
    s->number = number;
    s->count = 1;
    s->statementKind = TS_ASSIGN;
    XUStatus st = tevl_code_stream_reserve(s, 1);
    if (st == XU_OK)
        st = tevl_code_text_init(s);
    if (st == XU_OK) {
        s->lineTable = static_cast<char **>(tevl_alloc(p, kLineRoom * sizeof(char *)));
        s->lineNumbers = static_cast<int64_t *>(tevl_alloc(p, kLineRoom * sizeof(int64_t)));
        if (s->lineTable == NULL || s->lineNumbers == NULL)
            st = XU_NOMEM;
    }
    if (st != XU_OK) {
        tevl_code_stream_destroy(s);
        return st;
    }
    s->lineCapacity = kLineRoom;
    s->lineIndex = 1;
    ctx->streams[number] = s;
    ++ctx->streamCount;
    return XU_OK;
}

XUStatus tevl_code_stream_destroy(TevlCodeStream *s)
{
    if (s == NULL)
        return XU_OK;
    XUPoolh p = s->poolP;
    giveArenaPieces(s);
    for (uint64_t i = kPlainSegments; i < s->segmentCount; i += kSegmentGroup)
        hugePieceGive(s->segments[i]);
    xumPoolDestroy(s->poolR);
    xumPoolDestroy(s->poolT);
    xumPoolDestroy(p); /* the stream record itself */
    return XU_OK;
}

/* Open block records go back to the free list: they live in the P pool,
 * which a clear does not reset. */
static void recycleOpenBlocks(TevlCodeStream *s)
{
    while (s->openBlock != NULL) {
        TevlBlock *b = s->openBlock;
        s->openBlock = b->link;
        b->link = s->freeBlocks;
        s->freeBlocks = b;
    }
}

XUStatus tevl_code_stream_clear(TevlContext *ctx, TevlCodeStream *s)
{
    /* No setjmp or on-condition of the program outlives its code. */
    if (s == ctx->streams[0]) {
        tevl_setjmp_records_free(ctx, &ctx->baseFrame);
        memset(ctx->baseFrame.on, 0, sizeof ctx->baseFrame.on);
    }
    giveArenaPieces(s);
    s->poolT->poolReset(s->poolT);
    memset(s->freeTokens, 0, sizeof s->freeTokens);
    s->lineIndex = 1;
    s->count = 1;
    ctx->lineBasePending = 1;
    s->labels = NULL;
    s->equalsSeen = 0;
    s->tokens.head = s->tokens.tail = NULL;
    s->tokens.count = 0;
    s->tokens.sequenceNext = 0;
    s->lastParen = NULL;
    s->stopCode = 0;
    recycleOpenBlocks(s);
    s->currentEntry = NULL;
    return tevl_code_text_init(s);
}

XUStatus tevl_code_stream_reset(TevlContext *ctx)
{
    if (ctx->currentFunction != NULL)
        tevl_definition_abandon(ctx);
    ctx->classEntry = NULL;
    ctx->constructorPending = 0;
    ctx->selectState = 0;
    TevlCodeStream *s = ctx->streams[0];
    ctx->currentStream = s;
    ctx->compileOnly = 0;
    recycleOpenBlocks(s);
    s->tokens.head = s->tokens.tail = NULL;
    s->tokens.count = 0;
    s->stopCode = 0;
    s->count = 1;
    tevl_code_line_reset(ctx);
    return XU_OK;
}

/* ---------------------------------------------- dropping a failed source */

void tevl_compile_mark(TevlContext *ctx, TevlCompileMark *mark)
{
    TevlCodeStream *s = ctx->streams[0];
    mark->count = s->count;
    mark->labels = s->labels;
    mark->lineIndex = s->lineIndex;
    mark->openBlock = s->openBlock;
}

void tevl_compile_drop(TevlContext *ctx, const TevlCompileMark *mark)
{
    TevlCodeStream *s = ctx->streams[0];
    tevl_compile_action_forget(ctx);
    /* With blocks left open by the sources before, what the failed one
     * closed cannot be told apart: the stream starts over. */
    const bool whole = mark == NULL || mark->openBlock != NULL || mark->count > s->count;
    const uint64_t keep = whole ? 1 : mark->count;
    /* Gotos of the kept sources waiting for a label forget the dropped ones;
     * a label the dropped source defined for them is awaited again. */
    if (!whole)
        for (TevlJumpRecord *l = mark->labels; l != NULL; l = l->next) {
            while (l->pending != 0 && static_cast<uint64_t>(l->pending) >= keep) {
                const TevlCodeEntry *g = tevl_entry(s, l->pending);
                l->pending = g->jump != NULL ? g->jump->pending : 0;
            }
            if (l->pending != 0 || static_cast<uint64_t>(l->target) < keep)
                continue;
            l->target = 0;
            for (uint64_t i = 1; i < keep; ++i) {
                TevlCodeEntry *g = tevl_entry(s, static_cast<int64_t>(i));
                if (g->code != TS_GOTO || g->jump == NULL || g->jump->labelName == NULL ||
                    static_cast<uint64_t>(g->jump->target) < keep ||
                    g->jump->labelLength != l->labelLength ||
                    !tevl_name_equal(g->jump->labelName, l->labelName, l->labelLength))
                    continue;
                g->jump->target = 0;
                g->jump->pending = l->pending;
                l->pending = static_cast<int64_t>(i);
            }
        }
    for (uint64_t i = keep; i < s->count; ++i)
        tevl_code_entry_free(ctx, tevl_entry(s, static_cast<int64_t>(i)));
    tevl_code_stream_reset(ctx);
    if (whole) {
        tevl_code_stream_clear(ctx, s);
        return;
    }
    s->count = keep;
    s->labels = mark->labels;
    s->lineIndex = mark->lineIndex;
}

TevlCodeEntry *tevl_code_entry_at_pc(TevlContext *ctx, int64_t index)
{
    TevlCodeStream *s = ctx->currentStream;
    if (index < 0 || static_cast<uint64_t>(index) >= (s->segmentCount << TEVL_SEGMENT_SHIFT))
        return NULL;
    return tevl_entry(s, index);
}

TevlCodeEntry *tevl_code_entry_at(TevlContext *ctx, int64_t index, int64_t stream)
{
    if (stream < 0 || stream > 1 || ctx->streams[stream] == NULL)
        return NULL;
    TevlCodeStream *s = ctx->streams[stream];
    if (index < 0 || static_cast<uint64_t>(index) >= (s->segmentCount << TEVL_SEGMENT_SHIFT))
        return NULL;
    return tevl_entry(s, index);
}

void *tevl_arena_alloc(TevlCodeStream *s, size_t size)
{
    void *p = tevl_arena_text(s, size);
    if (p != NULL)
        memset(p, 0, (size + 7) & ~static_cast<size_t>(7));
    return p;
}

void *tevl_arena_text(TevlCodeStream *s, size_t size)
{
    /* Records hold nothing aligned wider than a pointer: 8-byte steps keep
     * the odd-sized ones (expressions, target steps, texts) from growing. */
    size = (size + 7) & ~static_cast<size_t>(7);
    const size_t head = (sizeof(TevlChunk) + 15) & ~static_cast<size_t>(15);
    TevlChunk *c = s->chunks;
    if (c == NULL || c->used + size > c->size) {
        /* Chunks grow with the arena; a block larger than a chunk gets a
         * chunk of its own size. */
        const size_t last = c != NULL ? c->size & ~kPieceBit : 0;
        size_t room = c == NULL ? kChunk : last < kLargestPlainChunk ? 2 * last : kHugePiece;
        if (size + head > room)
            room = size + head;
        const bool piece = room == kHugePiece;
        c = static_cast<TevlChunk *>(piece ? hugePiece(false) : s->poolT->memAlloc(s->poolT, room, 0));
        if (c == NULL)
            return NULL;
        c->next = s->chunks;
        c->used = head;
        c->size = piece ? room | kPieceBit : room;
        s->chunks = c;
    }
    void *p = reinterpret_cast<char *>(c) + c->used;
    c->used += size;
    return p;
}

/* --------------------------------------------------------- the runner */

XUStatus tevl_jump(TevlContext *ctx, const TevlJumpRecord *jump)
{
    if (jump != NULL)
        ctx->nextPc = jump->target;
    return XU_OK;
}

void tevl_program_exit(TevlContext *ctx)
{
    longjmp(ctx->recoveryPoint, 1);
}

void tevl_program_stop(TevlContext *ctx, XUStatus st)
{
    if (!ctx->recoveryArmed)
        return;
    ctx->stopStatus = st;
    longjmp(ctx->recoveryPoint, 1);
}

/* Give back the evaluation records a jump left in use, down to (not
 * including) keep: a nested run keeps those of the statement around it. */
static void releaseEvaluations(TevlContext *ctx, TevlCallFrame *frame, TevlEvalStack *keep = NULL)
{
    while (frame->evalStack != NULL && frame->evalStack != keep)
        tevl_eval_stack_put(ctx, frame->evalStack);
}

static inline bool unwatched(const TevlContext *ctx)
{
    return tevl_unwatched(ctx);
}

/* Entries whose statement does nothing. */
static inline bool isNoop(uint32_t code)
{
    return code == TS_END || code == TS_NOP || code == TS_DO || code == TS_LABEL;
}

/* Whether the entry after an assignment at at does nothing and is skipped
 * with it. */
static inline bool bodyNoop(const TevlCodeStream *s, int64_t at, const TevlCodeEntry *e)
{
    return ((at + 1) & (TEVL_SEGMENT_SIZE - 1)) != 0 && static_cast<uint64_t>(at) + 2 < s->count &&
           isNoop(e[1].code);
}

/* The loop state of a do statement's record, NULL when it has none. */
static inline TevlLoopState *loopState(const TevlContext *ctx, const TevlCodeEntry *e)
{
    auto *rec = static_cast<const TevlDoRecord *>(e->payload);
    const TevlCallFrame *f = ctx->frame;
    return rec->slot < f->loopSlotCapacity ? static_cast<TevlLoopState *>(f->loopSlots[rec->slot]) : NULL;
}

/* The body of the over statement e at at when it is one plain number
 * assignment, with at most an entry that does nothing before the jump back
 * to it; NULL otherwise. */
[[gnu::noinline]] static TevlCodeEntry *overBody(TevlCodeStream *s, TevlCodeEntry *e, int64_t at)
{
    const int64_t bodyAt = at + 1;
    if ((bodyAt & (TEVL_SEGMENT_SIZE - 1)) == 0 || static_cast<uint64_t>(bodyAt) >= s->count)
        return NULL;
    TevlCodeEntry *body = e + 1;
    if (body->code != TS_ASSIGN || tevl_expr_numbers(body->expr) != TEVL_NUMBERS)
        return NULL;
    const int64_t jumpAt = bodyAt + 1 + bodyNoop(s, bodyAt, body);
    if (static_cast<uint64_t>(jumpAt) >= s->count)
        return NULL;
    const TevlCodeEntry *jump = tevl_entry(s, jumpAt);
    return jump->code == TS_GOTO && jump->jump != NULL && jump->jump->target == at ? body : NULL;
}

/* A counting loop whose increment at at and test after it may run as one
 * step: integer stop and step, no while or until, nothing done. Only
 * statements of the general way change what makes it so. */
struct PlainLoop {
    const TevlCodeEntry *inc = NULL;
    TevlCodeEntry *test;
    TevlLoopState *state;
    int64_t at;
};

/* (Out of line, so that the record stays in memory rather than taking the
 * runner's registers.) */
[[gnu::noinline]] static bool plainLoop(TevlContext *ctx, TevlCodeStream *stream, TevlCodeEntry *inc,
                                        int64_t at, PlainLoop &p)
{
    auto *rec = static_cast<TevlDoRecord *>(inc->payload);
    const TevlCallFrame *f = ctx->frame;
    if (rec->slot >= f->loopSlotCapacity || rec->whileExpr != NULL)
        return false;
    auto *s = static_cast<TevlLoopState *>(f->loopSlots[rec->slot]);
    if (s == NULL || s->untilExpr != NULL || s->done || s->variable == NULL || s->stop == NULL ||
        s->step == NULL || s->stop->type != TEVL_INT64 || s->step->type != TEVL_INT64)
        return false;
    if (static_cast<uint64_t>(at) + 1 >= stream->count)
        return false;
    /* the test follows its increment, in the same segment but at its end */
    TevlCodeEntry *test = ((at + 1) & (TEVL_SEGMENT_SIZE - 1)) != 0 ? inc + 1 : tevl_entry(stream, at + 1);
    if (test->code != TS_DOLOOP || test->payload != rec)
        return false;
    p.inc = inc;
    p.test = test;
    p.state = s;
    p.at = at;
    return true;
}

/* The increment of such a loop and its test, in one, for an integer
 * variable: true with the entry to run next in nextPc, false when the two
 * statements must run (nothing was changed then). */
[[gnu::always_inline]] static inline bool loopStep(TevlContext *ctx, TevlCodeStream *stream,
                                                   const PlainLoop &p)
{
    const TevlLoopState *s = p.state;
    TevlValue *v = s->variable;
    int64_t i;
    if (v->type != TEVL_INT64 || __builtin_add_overflow(v->payload.i64, s->step->payload.i64, &i))
        return false; /* an overflow ends the loop: the statements say how */
    v->payload.i64 = i;
    /* What running the loop's test as the next statement leaves. */
    ctx->pc = p.at + 1;
    ctx->nextPc = p.at + 2;
    stream->currentEntry = p.test;
    if ((s->direction ? i > s->stop->payload.i64 : i < s->stop->payload.i64) && p.test->jump != NULL)
        ctx->nextPc = p.test->jump->target;
    return true;
}

/* Run entries from at until one ends the run: its status. A cancel or a
 * stop by the host's hook sets *stop when the run must leave by the
 * recovery point. Apart from tevl_run's setjmp, the loop keeps its values
 * in registers. */
[[gnu::noinline]] static XUStatus runEntries(TevlContext *ctx, int64_t at, bool *stop)
{
    for (;;) {
        TevlCodeStream *const s = ctx->currentStream;
        TevlCodeEntry *e;
        /* what this chain proved of a loop, and its closing jump */
        PlainLoop loop;
        const TevlCodeEntry *loopJump = NULL;
        int64_t loopJumpAt = 0;
        /* (no statement of the short way changes the frame or selection) */
        const bool top = tevl_assign_at_top(ctx);
        /* Statements that take the short way follow one another here; the
         * look before each one also sees a cancel asked during the one
         * before, as the general way's look after it would. */
        for (;;) {
            if (at <= 0 || static_cast<uint64_t>(at) >= s->count) {
                /* a jump into entries that are gone: stop, never run past the end */
                tevl_post(ctx, XU_SEV_ERROR, TEVL_E_LABEL_BROKEN);
                return TEVL_E_LABEL_BROKEN;
            }
            e = tevl_entry(s, at);
        entered:
            ctx->pc = at;
            ctx->nextPc = at + 1;
            s->currentEntry = e;
            /* (each short way looks first: the other statements look later) */
            switch (e->code) {
            case TS_ASSIGN:
                /* plain numbers into a plain name: the handler's first way */
                if (tevl_expr_assigns_number(e->expr) && unwatched(ctx)) {
                looked:
                    if (!(top ? tevl_assign_number_top(ctx, e->expr, static_cast<TevlPathStep *>(e->second))
                              : tevl_assign_number(ctx, e->expr, static_cast<TevlPathStep *>(e->second))))
                        goto notNumber;
                assigned:
                    ++at;
                    /* An entry that does nothing after it (a block's end)
                     * costs no turn of the loop: the next one sets what it
                     * would leave, and one follows it. */
                    const bool noop = bodyNoop(s, at - 1, e);
                    if (noop || at == loopJumpAt) {
                        if (!unwatched(ctx))
                            continue;
                        at += noop;
                        /* The loop's closing jump shares that look (nothing
                         * runs in between): its step sets what it would leave. */
                        if (at == loopJumpAt && loopStep(ctx, s, loop)) {
                            at = ctx->nextPc;
                            /* The loop goes on with the entry after its test;
                             * an assignment there shares the look too. */
                            if (at == loop.at + 2 && (at & (TEVL_SEGMENT_SIZE - 1)) != 0 &&
                                static_cast<uint64_t>(at) < s->count) {
                                e = loop.test + 1;
                                if (e->code != TS_ASSIGN)
                                    goto entered;
                                const bool appends = !tevl_expr_assigns_number(e->expr);
                                if (appends && (e->second == NULL ||
                                                static_cast<TevlPathStep *>(e->second)->next == NULL))
                                    goto entered;
                                ctx->pc = at;
                                ctx->nextPc = at + 1;
                                s->currentEntry = e;
                                if (appends) {
                                    /* a body of this one append turns in one call */
                                    if (at + 1 + bodyNoop(s, at, e) != loopJumpAt)
                                        goto append;
                                    const TevlTurns turns = {s, e, loop.test, loop.state, at, loop.at + 1};
                                    switch (tevl_append_turns(ctx, &turns)) {
                                    case TEVL_TURNS_WATCHED: ++at; continue;
                                    case TEVL_TURNS_STEP: at = loopJumpAt; continue;
                                    case TEVL_TURNS_ENDED: at = ctx->nextPc; continue;
                                    case TEVL_TURNS_DECLINED: break;
                                    default: goto failed;
                                    }
                                    break;
                                }
                                /* A body of this one assignment runs its turns
                                 * with the step, in one call. */
                                if (top && tevl_expr_numbers(e->expr) == TEVL_NUMBERS &&
                                    at + 1 + bodyNoop(s, at, e) == loopJumpAt) {
                                    const TevlTurns turns = {s, e, loop.test, loop.state, at, loop.at + 1};
                                    switch (tevl_count_turns(ctx, &turns)) {
                                    case TEVL_TURNS_DECLINED: goto notNumber;
                                    case TEVL_TURNS_WATCHED: ++at; continue;
                                    case TEVL_TURNS_STEP: at = loopJumpAt; continue;
                                    case TEVL_TURNS_ENDED: at = ctx->nextPc; continue;
                                    default: break;
                                    }
                                }
                                goto looked;
                            }
                        }
                    }
                    continue;
                }
            notNumber:
                /* a number variable appended to a list */
                if (e->second != NULL && static_cast<TevlPathStep *>(e->second)->next != NULL &&
                    unwatched(ctx)) {
                append:
                    const int done = tevl_assign_append_name(ctx, e->expr, static_cast<TevlPathStep *>(e->second));
                    if (done > 0)
                        goto assigned; /* what follows it is taken as after a number's */
                    if (done < 0)
                        goto failed;
                }
                break;
            case TS_DOOVER:
                if (unwatched(ctx) && tevl_over_number_step(e, ctx)) {
                    /* A body of one number assignment runs its turns with
                     * the next steps, in one call. */
                    TevlCodeEntry *body;
                    if (top && ctx->nextPc == at + 1 && (body = overBody(s, e, at)) != NULL) {
                        const TevlTurns turns = {s, body, e, loopState(ctx, e), at + 1, at};
                        switch (tevl_over_turns(ctx, &turns)) {
                        case TEVL_TURNS_DECLINED: e = body; ++at; goto notNumber;
                        case TEVL_TURNS_WATCHED: at += 2; continue;
                        case TEVL_TURNS_STEP: continue;
                        case TEVL_TURNS_ENDED: at = ctx->nextPc; continue;
                        default: break;
                        }
                    }
                    at = ctx->nextPc;
                    continue;
                }
                break;
            case TS_GOTO: {
                if (!unwatched(ctx))
                    break;
                if (e == loopJump && loopStep(ctx, s, loop)) {
                    at = ctx->nextPc;
                    continue;
                }
                const int64_t to = e->jump != NULL ? e->jump->target : 0;
                if (to == 0)
                    break;
                ctx->nextPc = to;
                /* A loop's closing jump goes on with the increment and test
                 * it jumps to: nothing ran in between that could ask for a
                 * watch, so the three share this statement's look. */
                if (to > 0 && static_cast<uint64_t>(to) < s->count) {
                    TevlCodeEntry *inc = tevl_entry(s, to);
                    if (inc->code == TS_DOINCREMENT && plainLoop(ctx, s, inc, to, loop) &&
                        loopStep(ctx, s, loop)) {
                        loopJump = e;
                        loopJumpAt = at;
                        at = ctx->nextPc;
                        continue;
                    }
                }
                at = to;
                continue;
            }
            case TS_DOINCREMENT:
                /* A counting loop's increment runs its test with it. */
                if (!unwatched(ctx))
                    break;
                if (e != loop.inc) {
                    if (!plainLoop(ctx, s, e, at, loop))
                        break;
                    /* the jump proved before closes another loop */
                    loopJump = NULL;
                    loopJumpAt = 0;
                }
                if (loopStep(ctx, s, loop)) {
                    at = ctx->nextPc;
                    continue;
                }
                break;
            case TS_END:
            case TS_NOP:
            case TS_DO:
            case TS_LABEL:
                if (!unwatched(ctx))
                    break;
                ++at;
                continue;
            default:
                break;
            }
            break;
        }
        {
            TevlExecFn exec = tevl_statement_table[e->code].exec;
            if (exec == NULL)
                return XU_ARGERROR;
            if (tevl_flags(ctx) & (TEVL_FLAG_CANCEL | TEVL_DBG_GATE)) {
                const uint64_t fw = tevl_flags(ctx);
                if ((fw & TEVL_DBG_ACTIVE) && (e->breakpoint != NULL || (fw & TEVL_DBG_HOOK_BITS)))
                    tevl_debug_before_statement(ctx, e);
                if (tevl_flags(ctx) & TEVL_FLAG_CANCEL)
                    goto cancel;
            }
            /* The entries that do nothing or only jump cost no call. */
            XUStatus st = XU_OK;
            if (exec == tevl_stmt_goto_exec && e->jump != NULL && e->jump->target != 0)
                ctx->nextPc = e->jump->target;
            else if (exec != tevl_noop)
                st = exec(e, ctx);
            if (tevl_flags(ctx) & TEVL_FLAG_CANCEL)
                goto cancel;
            if (st != XU_OK)
                return (st == TEVL_E_GOTO_OUT || st == TEVL_E_RETURN) ? XU_OK : st;
        }
        if (__builtin_expect(ctx->collectPending, 0) && tevl_collect_safe(ctx, 1))
            tevl_values_collect(ctx);
        if (ctx->stepHook != NULL && ctx->stepHook(ctx) != 0) {
            ctx->exitStatus = TEVL_RUN_CANCELLED;
            goto stop;
        }
        at = ctx->nextPc;
        continue;
    failed:
        /* a short way failed as its statement's handler would */
        if (tevl_flags(ctx) & TEVL_FLAG_CANCEL)
            goto cancel;
        return ctx->lastStatus;
    cancel:
        gvAtomicAnd(&ctx->flagWord, ~static_cast<uint64_t>(0x200));
        ctx->exitStatus = TEVL_RUN_CANCELLED;
    stop:
        if (!ctx->recoveryArmed)
            return TEVL_RUN_CANCELLED;
        *stop = true;
        return XU_OK;
    }
}

XUStatus tevl_run(TevlContext *ctx, int64_t pc)
{
    if (ctx->currentStream->count <= 1)
        return XU_OK;
    ctx->blockClosePending = 1;
    /* only an open block can be closed: a call's run has none */
    if (ctx->currentStream->openBlock != NULL)
        tevl_compile_close_block(ctx);
    if (ctx->currentStream->openBlock != NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_NOT_COMPLETE);
        return TEVL_E_NOT_COMPLETE;
    }
    TevlCallFrame *frame = ctx->frame;
    /* A nested run (an inline call) shares the frame: its buffer comes back
     * on every way out. A frame's first run has nothing to keep. */
    const int32_t outerRuns = frame->runs++;
    jmp_buf saved;
    if (outerRuns > 0)
        memcpy(saved, frame->jumpBuffer, sizeof saved);
    TevlEvalStack *const around = frame->evalStack;
    /* The inline calls around this run end with their own calls (a jump
     * back into this run keeps this one and those around it); list walks
     * that a jump leaves are over. */
    TevlCallFrame *const inlineAround = ctx->inlineFrames.prev;
    const int32_t walkAround = ctx->listDepth;
    const int32_t heldAround = ctx->heldCount;
    volatile int64_t vpc = pc;
    volatile XUStatus result = XU_OK;
    if (setjmp(frame->jumpBuffer) != 0) {
        frame->runs = outerRuns + 1;
        tevl_frames_unwind(ctx, frame, inlineAround);
        releaseEvaluations(ctx, frame, around);
        tevl_targets_release(ctx, heldAround);
        ctx->listDepth = walkAround;
        if (ctx->interruptPending) {
            /* Inside an evaluation of an outer run the collection waits. */
            if (tevl_collect_safe(ctx, 1))
                tevl_values_collect(ctx);
            else
                ctx->collectPending = 1;
            tevl_post(ctx, XU_SEV_NOTE, TEVL_N_INTERRUPTED);
            ctx->interruptPending = 0;
            result = TEVL_N_INTERRUPTED;
            goto out;
        }
        if (frame->resumeStream == NULL) {
            result = TEVL_E_NO_RESUME;
            goto out;
        }
        ctx->currentStream = frame->resumeStream;
        vpc = frame->resumePc;
        frame->resumeStream = NULL;
    }
    {
        bool stop = false;
        result = runEntries(ctx, vpc, &stop);
        if (stop) {
            if (outerRuns > 0)
                memcpy(frame->jumpBuffer, saved, sizeof saved);
            frame->runs = outerRuns;
            longjmp(ctx->recoveryPoint, 1);
        }
    }
out:
    if (outerRuns > 0)
        memcpy(frame->jumpBuffer, saved, sizeof saved);
    frame->runs = outerRuns;
    return result;
}

static XUStatus runProgram(TevlContext *ctx)
{
    jmp_buf saved;
    memcpy(saved, ctx->recoveryPoint, sizeof saved);
    const uint8_t wasArmed = ctx->recoveryArmed;
    TevlCodeStream *const stream = ctx->currentStream;
    const int32_t baseRuns = ctx->baseFrame.runs;
    const int32_t walkAround = ctx->listDepth;
    const int32_t heldAround = ctx->heldCount;
    volatile XUStatus st = XU_OK;
    if (setjmp(ctx->recoveryPoint) == 0) {
        ctx->recoveryArmed = 1;
        st = tevl_run(ctx, 1);
    } else {
        /* exit, cancel, a stop by the host's hook or by a failure that ends
         * the program: from any depth of calls */
        tevl_frames_unwind(ctx, &ctx->baseFrame);
        ctx->baseFrame.runs = baseRuns;
        releaseEvaluations(ctx, ctx->frame);
        tevl_targets_release(ctx, heldAround);
        ctx->listDepth = walkAround;
        ctx->currentStream = stream;
        st = ctx->stopStatus;
        ctx->stopStatus = XU_OK;
    }
    memcpy(ctx->recoveryPoint, saved, sizeof saved);
    ctx->recoveryArmed = wasArmed;
    /* Loops and selects the program left by a jump end with it. */
    if (ctx->frame == &ctx->baseFrame)
        tevl_frame_states_release(ctx, &ctx->baseFrame);
    if (ctx->collectPending && tevl_collect_safe(ctx, 0))
        tevl_values_collect(ctx);
    if (ctx->currentStream == ctx->streams[0])
        tevl_code_stream_clear(ctx, ctx->streams[0]);
    if (ctx->debugger != NULL)
        tevl_debug_run_ended(ctx);
    /* Ended by a destroy from another thread: never reported as done. */
    if (st == XU_OK && __atomic_load_n(&ctx->destroyPending, __ATOMIC_ACQUIRE))
        st = TEVL_RUN_CANCELLED;
    return st;
}

XUStatus tevl_run_program(TevlContext *ctx)
{
    TevlRunMark mark(ctx);
    return runProgram(ctx);
}

/* Finish compilation, list the main stream when asked, run it, reset. A
 * program that cannot be finished goes: the next one starts clean. */
static XUStatus finishAndRun(TevlContext *ctx, int postFailure)
{
    TevlRunMark mark(ctx);
    XUStatus st = tevl_compile_finish(ctx);
    if (st != XU_OK) {
        tevl_compile_drop(ctx, NULL);
        return st;
    }
    if (ctx->optionWord & TEVL_OPT_LIST)
        tevl_code_list(ctx, 1, 1000000, 0, NULL);
    st = ctx->tevl_run_program(ctx);
    if (st != XU_OK && postFailure)
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RUN_FAILED);
    tevl_code_stream_reset(ctx);
    return st;
}

XUStatus tevl_program_finish_and_run(TevlContext *ctx)
{
    if (ctx->currentStream->openBlock != NULL)
        return TEVL_E_FINISH_OPEN;
    return finishAndRun(ctx, 1);
}

XUStatus tevl_finish_and_run(TevlContext *ctx) { return finishAndRun(ctx, 0); }

/* ------------------------------------------------- evaluation records */

void tevl_target_hold(TevlContext *ctx, TevlValue *cell)
{
    ++cell->useCount;
    if (ctx->heldCount == ctx->heldRoom) {
        /* Without room the hold is only not known to a jump. */
        const int32_t room = ctx->heldRoom != 0 ? ctx->heldRoom * 2 : 32;
        void *grown = ctx->heldTargets != NULL
                          ? xuMemRealloc(ctx->heldTargets, static_cast<size_t>(room) * sizeof(TevlValue *), 0)
                          : tevl_alloc(ctx->generalPool, static_cast<size_t>(room) * sizeof(TevlValue *));
        if (grown == NULL)
            return;
        ctx->heldTargets = static_cast<TevlValue **>(grown);
        ctx->heldRoom = room;
    }
    ctx->heldTargets[ctx->heldCount++] = cell;
}

void tevl_target_unhold(TevlContext *ctx, TevlValue *cell)
{
    if (ctx->heldCount > 0 && ctx->heldTargets[ctx->heldCount - 1] == cell)
        --ctx->heldCount;
    --cell->useCount;
}

void tevl_targets_release(TevlContext *ctx, int32_t mark)
{
    while (ctx->heldCount > mark)
        tevl_value_drop(ctx, ctx->heldTargets[--ctx->heldCount]);
}

TevlEvalStack *tevl_eval_stack_get(TevlContext *ctx)
{
    TevlEvalStack *r = ctx->evalFree;
    if (r != NULL) {
        ctx->evalFree = r->next;
    } else {
        r = static_cast<TevlEvalStack *>(ctx->valuePool->memAlloc(ctx->valuePool,
                                                                   sizeof(TevlEvalStack), 0));
        if (r == NULL)
            return NULL;
        ++ctx->evalMade;
    }
    r->opTop = 0;
    r->valueCount = 0;
    r->rowContext = NULL;
    r->scope = NULL;
    r->calling[0] = r->calling[1] = r->calling[2] = NULL;
    r->next = ctx->frame->evalStack;
    ctx->frame->evalStack = r;
    return r;
}

XUStatus tevl_eval_stack_put(TevlContext *ctx, TevlEvalStack *r)
{
    /* Unlink it from the frame that holds it (the newest one, normally). */
    if (ctx->frame->evalStack == r)
        ctx->frame->evalStack = r->next;
    else
        for (TevlCallFrame *f = ctx->frame; f != NULL; f = f == &ctx->baseFrame ? NULL : f->next) {
            TevlEvalStack **link = &f->evalStack;
            while (*link != NULL && *link != r)
                link = &(*link)->next;
            if (*link == r) {
                *link = r->next;
                break;
            }
        }
    while (r->valueCount > 0)
        tevl_value_drop(ctx, r->values[r->valueCount--]);
    /* A call a jump left: its operands go as the call would have let them. */
    if (r->calling[0] != NULL || r->calling[1] != NULL) {
        tevl_value_release(ctx, r->calling[2], 0);
        tevl_value_release(ctx, r->calling[1], 0);
        tevl_value_release(ctx, r->calling[0], 0);
        r->calling[0] = r->calling[1] = r->calling[2] = NULL;
    }
    if (ctx->evalMade > 25) {
        --ctx->evalMade;
        tevl_free(r);
        return XU_OK;
    }
    r->next = ctx->evalFree;
    ctx->evalFree = r;
    return XU_OK;
}

void tevl_eval_stacks_free(TevlContext *ctx)
{
    tevl_free(ctx->heldTargets);
    ctx->heldTargets = NULL;
    ctx->heldCount = ctx->heldRoom = 0;
    while (ctx->evalFree != NULL) {
        TevlEvalStack *r = ctx->evalFree;
        ctx->evalFree = r->next;
        tevl_free(r);
    }
}

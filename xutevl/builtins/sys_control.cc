/*
 * sys_control.cc - the builtins that steer a run: exit (with the status
 * it leaves in "_status"), setjmp and longjmp, and execute.
 *
 * exit and longjmp leave through recovery points and do not return.
 * execute compiles its texts onto the end of the main stream, runs them
 * under a recovery point of its own (the final exit of what it compiled
 * ends there; any other exit goes on to the program's), and takes the
 * entries away again. Nothing here keeps an object with a destructor on
 * the stack.
 */
#include <stdlib.h>
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

/* A point a longjmp can return to: the statement after a setjmp call. */
struct TevlSetjmpRecord {
    TevlSetjmpRecord *next;
    char name[32];
    TevlCodeStream *stream;
    int64_t nextPc;
    uint64_t inlineCall; /* the inline call it was made in (0: none) */
};

namespace {

TevlCallFrame *outer(TevlContext *ctx, TevlCallFrame *f)
{
    return f == &ctx->baseFrame ? NULL : f->next;
}

/* exit's number of a member or argument: integers as they are, a double
 * truncated (0 when missing), 0 for anything else. */
int64_t numberOf(const TevlValue *v)
{
    if (v == NULL)
        return 0;
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        return v->payload.i32;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        return v->payload.i64;
    case TEVL_DOUBLE:
        return tevl_is_missing(v) || !(v->payload.d == v->payload.d) ? 0
               : v->payload.d >= 9.2e18                              ? INT64_MAX
               : v->payload.d <= -9.2e18                             ? INT64_MIN
                                                                     : static_cast<int64_t>(v->payload.d);
    default:
        return 0;
    }
}

/* exit's message of a member: a copy in the value pool, or NULL. */
char *messageOf(TevlContext *ctx, const TevlValue *v)
{
    char number[256];
    const char *text = NULL;
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
    case TEVL_DOUBLE:
        tevl_format_message_256(ctx, number, sizeof number, "%lld",
                                static_cast<long long>(numberOf(v)));
        text = number;
        break;
    case TEVL_STRING:
        text = v->payload.text;
        break;
    case TEVL_TABLE:
        text = "<table>";
        break;
    case TEVL_ITEMS:
        text = "<ITEMS>";
        break;
    case TEVL_LIST:
        text = "<list>";
        break;
    case TEVL_BLOB:
        text = "<BLOB>";
        break;
    default:
        break;
    }
    return text != NULL ? tevl_pool_strdup(ctx->valuePool, text) : NULL;
}

void setMessage(TevlContext *ctx, char *message)
{
    tevl_free(ctx->exitMessage);
    ctx->exitMessage = message;
}

bool named(const TevlValue *m, const char *word)
{
    const size_t n = strlen(word);
    return strlen(m->name) == n && tevl_name_equal(m->name, word, n);
}

void exitFromDictionary(TevlContext *ctx, const TevlValue *dict)
{
    for (int64_t i = 0; i < dict->length; ++i) {
        const TevlValue *m = dict->payload.slots[i];
        if (m == NULL || m->name == NULL)
            continue;
        if (named(m, "sev") || named(m, "severity"))
            ctx->exitSeverity = numberOf(m);
        else if (named(m, "reason"))
            ctx->exitReason = numberOf(m);
        else if (named(m, "statuscode") || named(m, "status_code"))
            ctx->exitCode = numberOf(m);
        else if (named(m, "status") || named(m, "formatted"))
            setMessage(ctx, messageOf(ctx, m));
    }
}

void exitFromArguments(TevlContext *ctx, const TevlBuiltinArgs *a)
{
    const TevlValue *v = tevl_arg(a, 0);
    if (v != NULL && v->type == TEVL_INT64)
        ctx->exitCode = v->payload.i64 == INT64_MIN ? INT64_MAX : llabs(v->payload.i64);
    else if (v != NULL && v->type == TEVL_DOUBLE && !tevl_is_missing(v))
        ctx->exitCode = numberOf(v);
    if ((v = tevl_arg(a, 1)) != NULL) {
        if (v->type == TEVL_DOUBLE)
            ctx->exitSeverity = numberOf(v);
        else if (v->type == TEVL_INT64)
            ctx->exitSeverity = v->payload.i64;
        else
            ctx->exitSeverity = 2;
    }
    if ((v = tevl_arg(a, 2)) != NULL) {
        if ((v->type == TEVL_DOUBLE && !tevl_is_missing(v)) || v->type == TEVL_INT64)
            ctx->exitReason = numberOf(v);
        else if (v->type == TEVL_STRING)
            setMessage(ctx, messageOf(ctx, v));
    }
    if ((v = tevl_arg(a, 3)) != NULL && v->type == TEVL_STRING)
        setMessage(ctx, messageOf(ctx, v));
}

/* A member of "_status" made an INT64. */
void statusInt(TevlContext *ctx, const char *member, int64_t n)
{
    TevlValue *m = tevl_list_member(ctx, ctx->statusValue, member);
    if (m != NULL) {
        tevl_value_release(ctx, m, 1);
        tevl_set_int(m, n);
    }
}

/* The records of a frame at or after entry n of a stream are gone with
 * their entries. */
void forgetFrom(TevlContext *ctx, TevlCodeStream *s, int64_t n)
{
    for (TevlCallFrame *f = ctx->frame; f != NULL; f = outer(ctx, f)) {
        TevlSetjmpRecord **link = &f->setjmps;
        while (*link != NULL) {
            TevlSetjmpRecord *r = *link;
            if (r->stream == s && r->nextPc >= n) {
                *link = r->next;
                tevl_free(r);
            } else {
                link = &r->next;
            }
        }
    }
}

constexpr XUStatus kLongjmpUnknown = XU_FAILED;

XUStatus fails(TevlContext *ctx, XUStatus st)
{
    tevl_post_status(ctx, XU_SEV_ERROR, st);
    return st;
}

/* Resume after a setjmp of a frame. From inside an execute, a point in its
 * frame outside the executed code is reached after the execute ends: the
 * execute's own recovery point comes first and jumps on from there. */
/* A frame the running code reaches without leaving the innermost execute:
 * one newer than the execute's frame (none open: every frame). */
bool insideExecute(TevlContext *ctx, TevlCallFrame *target)
{
    if (ctx->executeFrame == NULL)
        return true;
    for (TevlCallFrame *f = ctx->frame; f != NULL && f != ctx->executeFrame; f = outer(ctx, f))
        if (f == target)
            return true;
    return false;
}

__attribute__((noreturn)) void jumpTo(TevlContext *ctx, TevlCallFrame *f, TevlSetjmpRecord *r)
{
    /* A point outside the executed code, in the execute's frame or one
     * around it, is reached once the execute has taken its code away: its
     * recovery point comes first and the jump goes on from there. */
    if ((f == ctx->executeFrame &&
         !(r->stream == ctx->streams[0] && r->nextPc >= ctx->executeStart)) ||
        (f != ctx->executeFrame && !insideExecute(ctx, f))) {
        ctx->executeJump = r;
        longjmp(ctx->recoveryPoint, 1);
    }
    f->resumeStream = r->stream;
    f->resumePc = r->nextPc;
    longjmp(f->jumpBuffer, static_cast<int>(TEVL_E_LONGJMP));
}

} // namespace

XUStatus tevl_status_set(TevlContext *ctx, int64_t severity, int64_t reason, int64_t code,
                         const char *message)
{
    if (ctx->statusValue == NULL)
        return XU_OK;
    statusInt(ctx, "severity", severity);
    statusInt(ctx, "reason", reason);
    statusInt(ctx, "statusCode", code);
    TevlValue *m = tevl_list_member(ctx, ctx->statusValue, "status");
    if (m == NULL)
        return XU_OK;
    tevl_value_release(ctx, m, 1);
    m->type = TEVL_NIL;
    if (message == NULL)
        return XU_OK;
    /* At most 1023 bytes, never a character cut in two. */
    size_t n = strlen(message);
    if (n > sizeof ctx->statusMessage - 1) {
        n = sizeof ctx->statusMessage - 1;
        while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xc0) == 0x80)
            --n;
    }
    memcpy(ctx->statusMessage, message, n);
    ctx->statusMessage[n] = 0;
    tevl_set_text(ctx, m, ctx->statusMessage, n);
    return XU_OK;
}

XUStatus tevl_builtin_exit(TevlContext *ctx, TevlBuiltinArgs *a)
{
    ctx->exitCode = ctx->exitSeverity = ctx->exitReason = 0;
    setMessage(ctx, NULL);
    if (a->count == 1 && a->args[0] != NULL && a->args[0]->type == TEVL_LIST)
        exitFromDictionary(ctx, a->args[0]);
    else if (a->count >= 1)
        exitFromArguments(ctx, a);
    tevl_status_set(ctx, ctx->exitSeverity, ctx->exitReason, ctx->exitCode, ctx->exitMessage);
    /* The host sees the code as the run's exit status. */
    ctx->exitStatus = tevl_exit_word(ctx->exitCode);
    if (ctx->exitCodeValue != NULL) {
        ctx->exitCodeValue->type = TEVL_INT64;
        ctx->exitCodeValue->payload.i64 = ctx->exitCode;
    }
    if (!ctx->recoveryArmed)
        return TEVL_E_RETURN;
    tevl_program_exit(ctx);
}

XUStatus tevl_builtin_setjmp(TevlContext *ctx, TevlBuiltinArgs *a)
{
    const char *name = a->count == 1 ? tevl_arg_text(a, 0) : NULL;
    /* The name and its NUL fit the record's 32 bytes, or it is refused. */
    if (name == NULL || strlen(name) >= sizeof(TevlSetjmpRecord::name))
        return fails(ctx, XU_ARGERROR);
    TevlCallFrame *frame = ctx->frame;
    /* A name set again in the same frame moves its one record: a setjmp in
     * a loop does not pile records up. */
    TevlSetjmpRecord *r = frame->setjmps;
    while (r != NULL && strcmp(r->name, name) != 0)
        r = r->next;
    if (r == NULL) {
        r = static_cast<TevlSetjmpRecord *>(tevl_alloc(ctx->generalPool, sizeof(TevlSetjmpRecord)));
        if (r == NULL)
            return fails(ctx, XU_FAILED);
        strcpy(r->name, name);
        r->next = frame->setjmps;
        frame->setjmps = r;
    } else if (r != frame->setjmps) {
        /* the newest record of a name comes first */
        TevlSetjmpRecord **link = &frame->setjmps;
        while (*link != r)
            link = &(*link)->next;
        *link = r->next;
        r->next = frame->setjmps;
        frame->setjmps = r;
    }
    r->stream = ctx->currentStream;
    r->nextPc = ctx->nextPc;
    r->inlineCall = tevl_inline_call(ctx);
    tevl_set_int(a->result, 0);
    return XU_OK;
}

XUStatus tevl_builtin_longjmp(TevlContext *ctx, TevlBuiltinArgs *a)
{
    const char *name = a->count == 1 ? tevl_arg_text(a, 0) : NULL;
    if (name == NULL)
        return fails(ctx, XU_ARGERROR);
    /* Every frame's points are in reach; one outside an execute is reached
     * through it (jumpTo), so the executed code goes first. */
    /* An inline call runs in its caller's frame: only the points made in the
     * innermost inline call (or, outside any, outside all) are in reach, so a
     * jump never leaves an inline call nor lands in one that has ended. */
    const uint64_t here = tevl_inline_call(ctx);
    for (TevlCallFrame *f = ctx->frame; f != NULL; f = outer(ctx, f))
        for (TevlSetjmpRecord *r = f->setjmps; r != NULL; r = r->next)
            if (tevl_strcasecmp(r->name, name) == 0 && r->inlineCall == here)
                jumpTo(ctx, f, r);
    return fails(ctx, kLongjmpUnknown);
}

void tevl_setjmp_records_free(TevlContext *ctx, TevlCallFrame *frame)
{
    (void)ctx;
    while (frame->setjmps != NULL) {
        TevlSetjmpRecord *r = frame->setjmps;
        frame->setjmps = r->next;
        tevl_free(r);
    }
}

XUStatus tevl_builtin_execute(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 1);
    if (a->count == 0)
        return XU_OK;
    /* Each level runs on the native stack as a call does, and counts
     * against the same limit: a text that executes itself ends there. */
    int64_t depth = 0;
    if (tevl_nesting_refused(ctx, &depth))
        return ctx->lastStatus;
    TevlCodeStream *const remembered = ctx->currentStream;
    TevlCodeStream *const s = ctx->streams[0];
    const int64_t n = static_cast<int64_t>(s->count);
    TevlBlock *const openBlock = s->openBlock;
    TevlJumpRecord *const labels = s->labels;
    const uint64_t lineIndex = s->lineIndex;
    const int64_t pc = ctx->pc, nextPc = ctx->nextPc, compileOnly = ctx->compileOnly;
    /* The executed loops take slots of the running frame that no loop in
     * progress holds: past every slot it has. */
    const uint64_t loopDepth = s->loopDepth, loopSlotMax = s->loopSlotMax;
    s->loopDepth = static_cast<uint64_t>(ctx->frame->loopSlotCapacity);
    /* the texts start with no action open to their param statements, and
     * what they leave open goes with them */
    auto *sessions = static_cast<TevlSessionState *>(ctx->sessions);
    TevlActionStmt *const openAction = sessions != NULL ? sessions->openAction : NULL;
    tevl_compile_action_forget(ctx);
    XUStatus st = XU_OK;
    for (int64_t i = 0; i < a->count && st == XU_OK; ++i) {
        const TevlValue *v = a->args[i];
        if (v == NULL || v->type != TEVL_STRING) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
            continue;
        }
        st = tevl_compile_source_nested(ctx, v->payload.text != NULL ? v->payload.text : "");
        if (st != XU_OK)
            tevl_post_status(ctx, XU_SEV_WARNING, st);
    }
    ctx->currentStream = s;
    s->loopDepth = loopDepth;
    s->loopSlotMax = loopSlotMax;
    if (st == XU_OK)
        st = tevl_compile_finish(ctx);
    const int64_t end = static_cast<int64_t>(s->count) - 1; /* the final exit */
    volatile bool propagate = false;
    TevlSetjmpRecord *volatile jump = NULL;
    TevlCallFrame *volatile jumpFrame = NULL;
    if (st == XU_OK) {
        /* The final exit of the compiled texts comes back here; every other
         * way out of the program goes on past this call. */
        jmp_buf savedProgram, savedFrame;
        TevlCallFrame *const frame = ctx->frame;
        TevlEvalStack *const evaluation = frame->evalStack;
        TevlCallFrame *const inlineAround = ctx->inlineFrames.prev;
        const int32_t heldAround = ctx->heldCount;
        const uint8_t armed = ctx->recoveryArmed;
        const int32_t runs = frame->runs;
        memcpy(savedProgram, ctx->recoveryPoint, sizeof savedProgram);
        memcpy(savedFrame, frame->jumpBuffer, sizeof savedFrame);
        TevlCallFrame *const executeFrame = ctx->executeFrame;
        const int64_t executeStart = ctx->executeStart;
        const int64_t executeDepth = ctx->executeDepth;
        ctx->executeFrame = frame;
        ctx->executeStart = n;
        ctx->executeDepth = depth;
        ctx->executeJump = NULL;
        ctx->compileOnly = 0;
        if (setjmp(ctx->recoveryPoint) == 0) {
            ctx->recoveryArmed = 1;
            tevl_run(ctx, n);
        } else {
            /* A failure that ends the program goes on out, as does any way
             * out but the final exit; the calls the texts made are over. */
            propagate = ctx->stopStatus != XU_OK || !(ctx->currentStream == s && ctx->pc == end);
            tevl_frames_unwind(ctx, frame, inlineAround);
            while (frame->evalStack != NULL && frame->evalStack != evaluation)
                tevl_eval_stack_put(ctx, frame->evalStack);
            tevl_targets_release(ctx, heldAround);
            if (ctx->executeJump != NULL) {
                propagate = false;
                jump = ctx->executeJump;
                /* the frame that holds the point: this one or one around it */
                jumpFrame = frame;
                for (TevlCallFrame *f = frame; f != NULL; f = outer(ctx, f))
                    for (TevlSetjmpRecord *p = f->setjmps; p != NULL; p = p->next)
                        if (p == jump && jumpFrame == frame && f != frame)
                            jumpFrame = f;
                ctx->executeJump = NULL;
            }
        }
        memcpy(ctx->recoveryPoint, savedProgram, sizeof savedProgram);
        memcpy(frame->jumpBuffer, savedFrame, sizeof savedFrame);
        frame->runs = runs;
        ctx->recoveryArmed = armed;
        ctx->executeFrame = executeFrame;
        ctx->executeStart = executeStart;
        ctx->executeDepth = executeDepth;
        tevl_set_int(r, 0);
    }
    /* What was compiled goes again, and with it the jump records into it. */
    for (int64_t i = n; i < static_cast<int64_t>(s->count); ++i)
        tevl_code_entry_free(ctx, tevl_entry(s, i));
    s->count = static_cast<uint64_t>(n);
    s->openBlock = openBlock;
    s->labels = labels;
    s->lineIndex = lineIndex;
    forgetFrom(ctx, s, n);
    if ((sessions = static_cast<TevlSessionState *>(ctx->sessions)) != NULL)
        sessions->openAction = openAction;
    ctx->pc = pc;
    ctx->nextPc = nextPc;
    ctx->compileOnly = compileOnly;
    ctx->currentStream = remembered;
    if (propagate && ctx->recoveryArmed)
        tevl_program_exit(ctx);
    if (ctx->stopStatus != XU_OK) {
        /* no program around to end: the failure is this call's */
        st = ctx->stopStatus;
        ctx->stopStatus = XU_OK;
        return st;
    }
    if (jump != NULL)
        jumpTo(ctx, jumpFrame, jump);
    return XU_OK;
}

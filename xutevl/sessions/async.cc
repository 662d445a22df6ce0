/*
 * async.cc - asynchronous jobs and parallel sessions: waiting for job
 * results (a filter of job names goes to the server, which hands out only
 * a matching job, so a job waited for by name never takes another's
 * result), cancelling, the
 * server's queue and action status, and the sessions a server-mode
 * interpreter opens itself through its embedding.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"
#include "xutevl_embed.h"

namespace {

/* The job names a wait is for (none: any job), every name of the list
 * kept, NULL-terminated for the connection. */
struct Filter {
    // The filter keeps the context only to reach its pool; no memory is taken until reserve, and
    // the destructor frees the array but not the names in it.
    explicit Filter(TevlContext *c) : ctx(c) {}
    ~Filter() { tevl_free(tags); }
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    /* room for n names; false when there is no memory for them */
    bool reserve(int64_t n)
    {
        // One slot more than n is taken for the end mark, so a list of 3 names gets 4 slots and an
        // empty list still gets 1. Call this once per filter, since a second call would lose the
        // first array.
        tags = static_cast<const char **>(
            tevl_alloc(ctx->generalPool, (static_cast<size_t>(n) + 1) * sizeof(const char *)));
        return tags != NULL;
    }
    // Anything that is not a text is passed over, so count may end below the number reserved.
    // There is no bounds check: reserve must have succeeded for at least as many calls. The names
    // are borrowed from the argument values, not copied.
    void add(const TevlValue *v)
    {
        if (v != NULL && v->type == TEVL_STRING && v->payload.text != NULL)
            tags[count++] = v->payload.text;
    }
    // NULL tells the server that any job will do. A filter that was given but holds no names
    // yields NULL as well, so the caller has to sort out that case before asking.
    const char *const *list() const { return count != 0 ? tags : NULL; }

    TevlContext *ctx;
    const char **tags = NULL;
    size_t count = 0;
};

// Takes over v and gives up the old result cell; a pointer to the old a->result must not be used
// afterwards.
void setResult(TevlContext *ctx, TevlBuiltinArgs *a, TevlValue *v)
{
    tevl_value_release(ctx, a->result, 0);
    a->result = v;
}

// Answers NULL unless the interpreter runs in server mode and has an embedding, which is how the
// parallel session functions and send_response tell that they cannot work here.
TevlController *controllerOf(TevlContext *ctx)
{
    TevlSessionState *state = static_cast<TevlSessionState *>(ctx->sessions);
    auto *e = state != NULL ? static_cast<TevlEmbedded *>(state->embedded) : NULL;
    return (ctx->runMode & TEVL_RUN_SERVER) && e != NULL ? e->controller : NULL;
}

// The order matters: the server is told to end the session while the connection is still open,
// then it is closed and given up. A failing end request does not stop the other two steps, and c
// must not be used afterwards.
void endServerSession(TevlConnection *c)
{
    c->ops->conn_control(c, CONN_CONTROL_END, 0, 0, 0, 0, NULL, NULL, NULL);
    c->ops->conn_close(c);
    c->ops->conn_release(c);
}

} // namespace

// Asks one session for a finished job and answers 0 with the result in *out, which the caller then
// owns, 1 when a job is still running, or 2 when nothing is to be had or the request failed. *out
// is written only with answer 0, the exact status goes to lastStatus, and s must have a
// connection.
XUStatus tevl_action_next_result(TevlContext *ctx, TevlSession *s, const char *const *tags,
                                 TevlValue **out)
{
    TevlConnection *c = s->connection;
    c->cellSize = sizeof(TevlValue);
    // No request is sent through this action; it only gives the response a place to be read into.
    TevlAction *a = tevl_action_create(ctx, s, NULL, NULL, NULL, NULL);
    if (a == NULL) {
        ctx->lastStatus = XU_NOMEM;
        return 2;
    }
    XUStatus st = c->ops->conn_control(c, CONN_CONTROL_NEXT_RESULT, 0, 0, 0,
                                       reinterpret_cast<uint64_t>(tags), NULL, NULL, ctx->errorJournal);
    if (st == XU_OK) {
        a->deferred = 1;
        st = tevl_action_response_read(ctx, a);
    }
    XUStatus answer = 2;
    // Not ready may come from the control call or from reading the response; both mean that asking
    // again later makes sense.
    if (st == TEVL_E_NOT_READY) {
        answer = 1;
    } else if (st == XU_OK) {
        *out = a->response;
        // The response is detached first so that freeing the action does not take the value the
        // caller now holds.
        a->response = NULL;
        answer = 0;
    }
    tevl_action_free(ctx, a);
    ctx->lastStatus = st;
    return answer;
}

// Asks the sessions in rounds until one delivers a job, none has a job outstanding, or the wait is
// cancelled. A first argument that is neither a text nor a list sets no filter. Every way out but
// a delivered job leaves the result 0, and only a lack of memory is returned as an error.
XUStatus tevl_builtin_wait_for_next_action(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count > 2)
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_WAIT_ARGS, static_cast<int>(a->count));
    tevl_set_int(a->result, 0);
    Filter filter(ctx);
    const TevlValue *first = tevl_arg(a, 0);
    // Kept apart from the count, because a count of 0 alone cannot tell "no filter given" from "a
    // filter without usable names", and the first would accept any job.
    bool filtered = false;
    if (first != NULL && first->type == TEVL_STRING) {
        filtered = true;
        if (!filter.reserve(1))
            return XU_NOMEM;
        filter.add(first);
    } else if (first != NULL && first->type == TEVL_LIST) {
        filtered = true;
        if (!filter.reserve(first->length))
            return XU_NOMEM;
        for (int64_t i = 0; i < first->length; ++i)
            filter.add(first->payload.slots[i]);
    }
    /* a filter without any name matches no job */
    if (filtered && filter.count == 0)
        return XU_OK;
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL)
        return XU_OK;
    // The marks of an earlier wait are cleared; within this wait a marked session has answered 2
    // and is not asked again.
    for (TevlSession *s = state->head.next; s != &state->head; s = s->next)
        s->polled = 0;
    for (;;) {
        // 2 means that no session has work outstanding, 1 that at least one has. With A answering
        // 2 and B answering 1, the wait goes on and the next round asks only B; once B also
        // answers 2, pause stays 2 and the wait ends.
        int pause = 2;
        for (TevlSession *s = state->head.next; s != &state->head; s = s->next) {
            // Sessions passed over here never lower pause, so they cannot keep the wait alive.
            if (s->polled || s->connection == NULL || (s->connection->modeFlags & CONN_SYNC_ONLY))
                continue;
            TevlValue *response = NULL;
            const XUStatus answer = tevl_action_next_result(ctx, s, filter.list(), &response);
            if (answer == 0) {
                setResult(ctx, a, response);
                return XU_OK;
            }
            if (answer == 2)
                s->polled = 1;
            else
                pause = 1;
        }
        // Cancelling is looked at after the round, so a job that is already finished is still
        // handed over.
        if (pause == 2 || (tevl_flags(ctx) & TEVL_FLAG_CANCEL))
            return XU_OK;
        // The timeout counts as an ordinary wake-up, so the sessions are asked again even when
        // nothing posts the event.
        XUEventh events[1] = {ctx->waitPop};
        XUStatus st = xuWaitForEvents(xuTaskCurrent(xuKernel), 1, events, NULL, 0, 1000);
        // Cleared before the next round rather than after it: a post that arrives while the
        // sessions are being asked then stays set and ends the following wait at once.
        xutEventClear(ctx->waitPop);
        if (st != XU_OK && st != XU_TIMEOUT)
            return XU_OK;
    }
}

// Cancels jobs of one session, named by a text or by a list with the members session, connid,
// seqid and tag. The result is true only when the connection accepted the cancel.
XUStatus tevl_builtin_cancelaction(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_bool(a->result, 0);
    TevlSession *s = NULL;
    // -1 stands for "not given" and reaches the connection as a word with all bits set.
    int64_t connid = -1, seqid = -1;
    const char *tag = NULL;
    // Any other number of arguments is treated like none, which leads to the default session.
    const TevlValue *only = a->count == 1 ? a->args[0] : NULL;
    /* A name that is no session cancels nothing: never the default's jobs. */
    if (only != NULL && only->type == TEVL_STRING) {
        if ((s = tevl_session_get(ctx, only->payload.text)) == NULL)
            return XU_OK;
    } else if (only != NULL && only->type == TEVL_LIST) {
        for (int64_t i = 0; i < only->length; ++i) {
            const TevlValue *m = only->payload.slots[i];
            // An unnamed member ends the scan: what came before it counts, what follows is
            // ignored.
            if (m == NULL || m->name == NULL)
                break;
            // The length is compared first because the name comparison covers only the given
            // number of characters; "tags" would otherwise pass for "tag".
            const size_t n = strlen(m->name);
            if (n == 7 && tevl_name_equal(m->name, "session", 7) && m->type == TEVL_STRING) {
                if ((s = tevl_session_get(ctx, m->payload.text)) == NULL)
                    return XU_OK;
            } else if (n == 6 && tevl_name_equal(m->name, "connid", 6) && m->type == TEVL_INT64) {
                connid = m->payload.i64;
            } else if (n == 5 && tevl_name_equal(m->name, "seqid", 5) && m->type == TEVL_INT64) {
                seqid = static_cast<int32_t>(m->payload.i64);
            } else if (n == 3 && tevl_name_equal(m->name, "tag", 3) && m->type == TEVL_STRING) {
                tag = m->payload.text;
            }
        }
    }
    // Reached without a session only when none was named, since an unknown name has already
    // returned.
    if (s == NULL)
        s = tevl_session_get(ctx, NULL);
    if (s == NULL || s->connection == NULL)
        return XU_OK;
    TevlConnection *c = s->connection;
    XUStatus st;
    // Only a connection with tagged jobs can pick out a single job. The plain cancel takes no job
    // identity, so connid, seqid and tag have no effect there.
    if (c->featureFlags & CONN_TAGGED_JOBS)
        st = c->ops->conn_control(c, CONN_CONTROL_CANCEL, static_cast<uint64_t>(connid),
                                  static_cast<uint64_t>(seqid), reinterpret_cast<uint64_t>(tag), 0,
                                  NULL, NULL, ctx->errorJournal);
    else
        st = c->ops->conn_cancel(c, ctx->errorJournal);
    tevl_set_bool(a->result, st == XU_OK);
    return XU_OK;
}

// Works in two passes, first sizing the list and reporting arguments of a wrong type, then
// collecting the connections, so that all of them are cancelled in one call.
XUStatus tevl_builtin_cancelactions(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_bool(a->result, 0);
    if (a->count == 0)
        return XU_OK;
    // An upper bound: "a" and a list of two names give 3, hence 4 slots with the end mark. Unknown
    // sessions leave the tail unused.
    int64_t needed = 0;
    for (int64_t i = 0; i < a->count; ++i) {
        const TevlValue *v = a->args[i];
        if (v != NULL && v->type == TEVL_STRING)
            ++needed;
        else if (v != NULL && v->type == TEVL_LIST)
            needed += v->length;
        else
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
    }
    auto **list = static_cast<TevlConnection **>(
        tevl_alloc(ctx->generalPool, static_cast<size_t>(needed + 1) * sizeof(TevlConnection *)));
    if (list == NULL)
        return XU_NOMEM;
    int64_t found = 0;
    // Adds the connection of one named session. A bad name is reported and passed over, and the
    // others are still cancelled.
    auto one = [&](const TevlValue *v) {
        if (v == NULL || v->type != TEVL_STRING) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
            return;
        }
        TevlSession *s = tevl_session_get(ctx, v->payload.text);
        if (s != NULL && s->connection != NULL && found < needed)
            list[found++] = s->connection;
        else
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_NOSESSION, v->payload.text);
    };
    for (int64_t i = 0; i < a->count; ++i) {
        const TevlValue *v = a->args[i];
        if (v != NULL && v->type == TEVL_STRING)
            one(v);
        else if (v != NULL && v->type == TEVL_LIST)
            for (int64_t j = 0; j < v->length; ++j)
                one(v->payload.slots[j]);
    }
    // The list is handed over without a count, so the NULL has to mark its end.
    list[found] = NULL;
    /* nothing to cancel is no success */
    if (found > 0)
        tevl_set_bool(a->result, list[0]->ops->conn_cancel_list(list[0], list, ctx->errorJournal) == XU_OK);
    tevl_free(list);
    return XU_OK;
}

// On success the result becomes the queue as a table. A failed request gives 1 with the status in
// lastStatus, while a first argument that is no text, or a missing default session, gives false.
XUStatus tevl_builtin_actionq(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count > 0 && !tevl_arg_is(a, 0, TEVL_STRING)) {
        tevl_set_bool(a->result, 0);
        return XU_OK;
    }
    TevlSession *s = tevl_session_get(ctx, NULL);
    if (s == NULL) {
        tevl_set_bool(a->result, 0);
        return XU_OK;
    }
    int64_t sw = 0;
    if (a->count == 2) {
        const char *t = tevl_arg_text(a, 1);
        // Only a second argument of "no", in any letter case, gives 0; "yes", another text or a
        // value that is no text gives 1. Without a second argument the switch stays 0.
        sw = t != NULL && strlen(t) == 2 && tevl_name_equal(t, "no", 2) ? 0 : 1;
    }
    TevlConnection *c = s->connection;
    XUStatus st;
    if (c == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOSESSION, "<unknown>");
        st = TEVL_E_SESSION_UNUSABLE;
    } else if (c->ops->conn_state(c) == 0) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_CONNECTED);
        st = TEVL_E_NOT_CONNECTED;
    } else {
        // The reply lives in this pool, so whatever is to outlast the request must be copied
        // before the pool is put back below.
        XUPoolh scratch = xuKernel->xuScratchPoolGet(xuKernel);
        if (scratch == NULL)
            return XU_NOMEM;
        // A connection with tagged jobs is asked directly; any other first supplies a separate
        // session for the question.
        TevlConnection *session = c;
        st = (c->featureFlags & CONN_TAGGED_JOBS) ? XU_OK
                                                  : c->ops->conn_get_session(c, &session, ctx->errorJournal);
        TevlServerReply *reply = NULL;
        if (st == XU_OK)
            st = session->ops->conn_control(session, CONN_CONTROL_QUEUE, 0, static_cast<uint64_t>(sw),
                                            0, 0, scratch, &reply, ctx->errorJournal);
        // A control call that went through is not enough: the reply must also carry a status, and
        // that status must be zero.
        if (st == XU_OK && (reply == NULL || reply->status == NULL || *reply->status != 0))
            st = XU_FAILED;
        if (st == XU_OK && reply->partCount == 1 && reply->parts[0] != NULL &&
            reply->parts[0]->type == TEVL_TABLE) {
            /* the queue as a table value over a copy of its image */
            TevlValue *v = tevl_value_from_wire(ctx, reply->parts[0], 0);
            if (v == NULL)
                st = XU_NOMEM;
            else if (v->type != TEVL_TABLE)
                st = TEVL_E_DECODE, tevl_value_release(ctx, v, 0);
            else
                setResult(ctx, a, v);
        }
        // Only the extra session is closed. c belongs to the default session and has to stay open.
        if (session != c && session != NULL) {
            session->ops->conn_close(session);
            session->ops->conn_release(session);
        }
        xuKernel->xuScratchPoolPut(xuKernel, scratch);
    }
    if (st != XU_OK) {
        tevl_set_int(a->result, 1);
        tevl_post_status(ctx, XU_SEV_ERROR, st);
    }
    ctx->lastStatus = st;
    return XU_OK;
}

// Asks the server whether the session has the status "ActionStatus" set. The answer is false
// whenever the question cannot be asked or answered. Without exactly one argument the default
// session is asked.
XUStatus tevl_builtin_actionstatus(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_bool(a->result, 0);
    const char *name = a->count == 1 ? tevl_arg_text(a, 0) : NULL;
    TevlSession *s = tevl_session_get(ctx, name);
    if (s == NULL || s->connection == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_NOSESSION, name != NULL ? name : "<none>");
        return XU_OK;
    }
    TevlConnection *c = s->connection;
    // In this state the answer is false without a request to the server.
    if (c->ops->conn_state(c) == 4)
        return XU_OK;
    XUPoolh scratch = xuKernel->xuScratchPoolGet(xuKernel);
    if (scratch == NULL)
        return XU_OK;
    TevlServerReply *reply = NULL;
    if (c->ops->conn_control(c, CONN_CONTROL_STATUS, 0, 0, 0, 0, scratch, &reply, NULL) == XU_OK &&
        reply != NULL && reply->partCount > 0 && reply->parts[0] != NULL) {
        const TevlValue *p = reply->parts[0];
        // Only the first part of the reply is looked at, and only under exactly this name; the
        // answer is read before the pool that holds it goes back.
        if (p->name != NULL && strlen(p->name) == 12 && tevl_name_equal(p->name, "ActionStatus", 12))
            tevl_set_bool(a->result, p->payload.b != 0);
    }
    xuKernel->xuScratchPoolPut(xuKernel, scratch);
    return XU_OK;
}

// Opens a server session through the embedding's factory and enters it as a session of this
// context. The result is its name, or false when a step fails.
XUStatus tevl_builtin_create_parallel_session(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlController *controller = controllerOf(ctx);
    if (a->count > 2 || controller == NULL || controller->sessionFactory == NULL)
        return XU_FAILED;
    if (controller->responderStatus != NULL && controller->responderStatus(controller) == 2)
        return XU_OK;
    // Arguments are told apart by type, not by position, so (4, "a") and ("a", 4) mean the same.
    // Of two with the same meaning the later one counts, and a missing number gives 0 workers.
    int32_t workers = 0;
    const char *name = NULL;
    for (int64_t i = 0; i < a->count; ++i) {
        const TevlValue *v = a->args[i];
        if (v != NULL && v->type == TEVL_INT64)
            workers = static_cast<int32_t>(v->payload.i64);
        else if (v != NULL && v->type == TEVL_DOUBLE)
            workers = tevl_is_missing(v) ? 0 : static_cast<int32_t>(tevl_double_to_int(v->payload.d));
        else if (v != NULL && v->type == TEVL_STRING)
            name = v->payload.text;
        else {
            tevl_set_bool(a->result, 0);
            return XU_OK;
        }
    }
    TevlSessionState *state = tevl_session_state(ctx);
    // Must live as long as name is used. "session_" with the longest 64-bit number and the end
    // mark takes 29 bytes, so 40 are enough. The counter moves on even if the session is not
    // created, so a number is not used twice.
    char generated[40];
    if (name == NULL) {
        tevl_format_message_buf(ctx, generated, sizeof generated, "session_%lld",
                                static_cast<long long>(state->parallelCounter++));
        name = generated;
    }
    tevl_set_bool(a->result, 0);
    static const uint8_t kParms[24] = {};
    TevlConnection *c = controller->sessionFactory(controller, "xutevl parallel", kParms, ctx->errorJournal);
    if (c == NULL)
        return XU_OK;
    uint64_t words[15] = {};
    words[8] = static_cast<uint64_t>(workers);
    if (c->ops->conn_open(c, words, ctx->errorJournal) != XU_OK) {
        c->ops->conn_close(c);
        c->ops->conn_release(c);
        return XU_OK;
    }
    // On success the session holds the connection; on failure it is still ours to end and release.
    TevlSession *s = tevl_session_create(ctx, name, strlen(name), workers, c, 1);
    if (s == NULL) {
        /* the server session made for nothing is ended again */
        TevlRequest end = {};
        end.name = "session.endSession";
        end.typeWord = 3157;
        c->ops->conn_send_action(c, &end);
        c->ops->conn_close(c);
        c->ops->conn_release(c);
        return XU_OK;
    }
    tevl_set_text(ctx, a->result, s->name, s->nameLength);
    return XU_OK;
}

// Ends the named sessions and answers how many server sessions were ended. Names that are unknown
// or no text are passed over without a message.
XUStatus tevl_builtin_term_parallel_session(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlController *controller = controllerOf(ctx);
    if (controller == NULL)
        return XU_FAILED;
    if (controller->responderStatus != NULL && controller->responderStatus(controller) == 2)
        return XU_OK;
    int64_t ended = 0;
    for (int64_t i = 0; i < a->count; ++i) {
        const char *name = tevl_arg_text(a, i);
        TevlSession *s = name != NULL ? tevl_session_find(ctx, name, strlen(name)) : NULL;
        if (s == NULL)
            continue;
        // A session not marked as server-side is neither closed nor counted; only its request
        // count goes back to 0.
        if (!s->serverSide) {
            if (s->connection != NULL)
                s->connection->requestCount = 0;
            continue;
        }
        if (s->connection != NULL)
            endServerSession(s->connection);
        // The session has to leave the ring before it is freed, or the next walk over the sessions
        // would follow a freed pointer.
        tevl_session_unlink(ctx, s);
        tevl_session_free(ctx, s);
        ++ended;
    }
    tevl_set_int(a->result, ended);
    return XU_OK;
}

XUStatus tevl_builtin_list_parallel_sessions(TevlContext *ctx, TevlBuiltinArgs *)
{
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL)
        return XU_OK;
    int position = 1;
    // The sessions form a ring around state->head, which is no session itself; in an empty ring
    // head.next is the head and nothing is printed.
    for (TevlSession *s = state->head.next; s != &state->head; s = s->next, ++position)
        xuJnlPrint(ctx->errorJournal, 0, u"[%3d] %hs  nodes: %3d", 0, position, s->name,
                   static_cast<int>(s->nodes));
    return XU_OK;
}

// Sends each argument, a list of values, to the embedding's responder. The result is true only
// when all were accepted.
XUStatus tevl_builtin_send_response(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlController *controller = controllerOf(ctx);
    if (controller == NULL)
        return XU_FAILED;
    if (a->count == 0) {
        tevl_set_bool(a->result, 0);
        return XU_OK;
    }
    // All arguments are checked before the first is sent, so a wrong third argument does not leave
    // two lists already delivered.
    for (int64_t i = 0; i < a->count; ++i)
        if (!tevl_arg_is(a, i, TEVL_LIST)) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_RESPONSE_ARG);
            return XU_OK;
        }
    // Sending stops at the first failure; lists sent before it are not taken back.
    for (int64_t i = 0; i < a->count; ++i) {
        const TevlValue *v = a->args[i];
        if (controller->responderSend == NULL ||
            controller->responderSend(controller, v->payload.slots, v->length) != XU_OK) {
            tevl_set_bool(a->result, 0);
            return XU_OK;
        }
    }
    tevl_set_bool(a->result, 1);
    return XU_OK;
}

/*
 * action_run.cc - running actions: the action record and its response
 * dictionary, sending under the session lock, reading the responses into
 * results, log lines, "_status" and the performance values, resending
 * while the server is busy, the simple path other statements use, the
 * action operators, getresult, and the abandon and complete methods.
 *
 * A busy server is asked again a bounded number of times (the option
 * "tevl.busyRetries", 100 when not set), with a pause that doubles from
 * 10 ms up to one second; a cancel of the run ends the waiting.
 */
#include <string.h>

#include <string>
#include <unordered_map>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "builtins/result_tables.h"
#include "sessions/sessions.h"

namespace {

// Held while a request is sent or deferred log lines are printed. sendAndRead lets go of it before
// reading the answer, so the lock is not kept while the server works.
void lockSessions(TevlContext *ctx)
{
    ctx->sessionLock->lockAcquire(ctx->sessionLock, XU_LOCK_EXCLUSIVE, 1);
}

void unlockSessions(TevlContext *ctx) { ctx->sessionLock->lockRelease(ctx->sessionLock); }

// Checks neither type nor bounds: dict must be a list with more than i slots. The indexes used
// come from the enum below or from loops over a list just made.
TevlValue *member(TevlValue *dict, int64_t i) { return dict->payload.slots[i]; }

/* A dictionary of named NIL members (a new cell of the given storage). */
TevlValue *namedDict(TevlContext *ctx, uint32_t storage, const char *const *names, int64_t n)
{
    TevlValue *v = tevl_value_new(ctx, storage);
    if (v == NULL || tevl_value_make_list(v, n, ctx, TEVL_LIST_DICT) != XU_OK) {
        tevl_value_release(ctx, v, 0);
        return NULL;
    }
    // A failed name copy gives up the whole dictionary, so callers never get one with some members
    // unnamed.
    for (int64_t i = 0; i < n; ++i) {
        TevlValue *m = member(v, i);
        m->name = tevl_text_dup(ctx, names[i], strlen(names[i]));
        if (m->name == NULL) {
            tevl_value_release(ctx, v, 0);
            return NULL;
        }
    }
    return v;
}

// These are slot numbers in the response dictionary, so their order must match kNames in
// tevl_action_create. RCount, 8, is its length.
enum { RSession, RJob, RStatus, RResult, RLogs, RLevels, RTimedout, RCanceled, RCount };

// An option that is unset, unreadable or negative gives 100. Zero is kept and means one send with
// no resend.
int64_t busyRetries()
{
    static const XUChar kOption[] = u"tevl.busyRetries";
    int64_t n = 0;
    size_t bytes = sizeof n;
    // The length passed leaves out the terminating zero: the array has 17 units, the name 16.
    if (xuOptionGet(xuKernel, kOption, sizeof kOption / sizeof(XUChar) - 1, XU_OPT_INT, &n,
                    &bytes) != XU_OK || n < 0)
        return 100;
    return n;
}

/* The pause before resend n (from 0): false when the run was cancelled. */
bool busyPause(TevlContext *ctx, int64_t n)
{
    // n = 0 waits 10 ms, n = 3 waits 80 ms, n = 6 waits 640 ms; n = 7 reaches 1280 and is cut to
    // 1000. Stopping the doubling at 1000 also keeps ms from overflowing for a large n.
    uint32_t ms = 10;
    for (int64_t i = 0; i < n && ms < 1000; ++i)
        ms *= 2;
    ms = ms > 1000 ? 1000 : ms;
    // Waiting in slices of at most 50 ms lets a cancel be noticed soon: 80 ms becomes 50 and then
    // 30, with the flag tested before each.
    for (uint32_t left = ms; left > 0;) {
        if (tevl_flags(ctx) & TEVL_FLAG_CANCEL)
            return false;
        const uint32_t step = left < 50 ? left : 50;
        xuWaitForEvents(xuTaskCurrent(xuKernel), 0, NULL, NULL, 0, step);
        left -= step;
    }
    // Tested once more, since a cancel may have come during the last slice.
    return (tevl_flags(ctx) & TEVL_FLAG_CANCEL) == 0;
}

/* Make the status members of the response dictionary and "_status". */
XUStatus storeDisposition(TevlContext *ctx, TevlAction *a, const TevlDisposition *d,
                          XUStatus status)
{
    // Done before the response is looked at, so the context's status is set even for an action
    // whose response has been taken away.
    tevl_status_set(ctx, d->severity, d->reason, status, d->message);
    if (a->response == NULL)
        return XU_OK;
    static const char *const kNames[] = {"severity", "reason", "status", "statusCode"};
    TevlValue *dict = member(a->response, RStatus);
    // Empties the cell but keeps it, as the same member is filled again at once.
    tevl_value_release(ctx, dict, 1);
    if (tevl_value_make_list(dict, 4, ctx, TEVL_LIST_DICT) != XU_OK)
        return TEVL_E_RESPONSE_READ;
    // The third number is only a placeholder: member 2, "status", takes the message text instead,
    // and stays without a value when there is no message.
    const int64_t numbers[] = {d->severity, d->reason, 0, status};
    for (int i = 0; i < 4; ++i) {
        TevlValue *m = member(dict, i);
        m->name = tevl_text_dup(ctx, kNames[i], strlen(kNames[i]));
        if (m->name == NULL)
            return TEVL_E_RESPONSE_READ;
        if (i == 2) {
            if (d->message != NULL && tevl_set_text(ctx, m, d->message, strlen(d->message)) != XU_OK)
                return TEVL_E_RESPONSE_READ;
            continue;
        }
        tevl_set_int(m, numbers[i]);
    }
    // The status target is written last, so a failure above leaves it as it was and it does not
    // receive a half-filled dictionary.
    if (a->status != NULL)
        tevl_value_copy(ctx, a->status, dict, 0);
    return XU_OK;
}

void setPerformance(TevlContext *ctx, const TevlPerformance *p)
{
    // Slots 0 to 3 take the four times; slots 4 to 9 take counts[0] to counts[5]. A slot with no
    // member is skipped.
    for (int i = 0; i < 10; ++i) {
        TevlValue *m = ctx->perfMembers[i];
        if (m == NULL)
            continue;
        if (i < 4)
            tevl_set_double(m, p->times[i]);
        else
            tevl_set_int(m, p->counts[i - 4]);
    }
}

/* The members of a result value by name, letter case aside, so that
 * merging stays linear however many results come. */
class NameIndex {
public:
    // Must follow whenever the result list is emptied or rebuilt, because the stored positions
    // would then name slots that hold something else or nothing.
    void clear()
    {
        at_.clear();
        built_ = false;
    }
    /* The first member of that name; -1 when there is none. */
    int64_t find(const TevlValue *r, const char *name)
    {
        // Filled on the first lookup, with the members already in r. Afterwards r is not scanned
        // again, so one index serves one result value and each appended name has to go through
        // put. As emplace keeps an existing entry, the first of two equal names wins.
        if (!built_) {
            for (int64_t j = 0; j < r->length; ++j) {
                const TevlValue *m = r->payload.slots[j];
                if (m != NULL && m->name != NULL)
                    at_.emplace(key(m->name), j);
            }
            built_ = true;
        }
        const auto it = at_.find(key(name));
        return it != at_.end() ? it->second : -1;
    }
    void put(const char *name, int64_t j) { at_.emplace(key(name), j); }

private:
    // Folds A-Z only, the same rule as tevl_name_equal, so the map and the other lookups agree on
    // which names are equal. The string may throw when memory runs out; tevl_action_response_read
    // catches that.
    static std::string key(const char *name)
    {
        std::string k(name);
        for (char &c : k)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return k;
    }
    std::unordered_map<std::string, int64_t> at_;
    bool built_ = false;
};

/* Merge the results of one response into the action's result value. */
XUStatus mergeResults(TevlContext *ctx, TevlAction *a, TevlValue **results, uint64_t count,
                      NameIndex &index)
{
    TevlValue *r = a->result;
    // Only the first response finds something other than a list here. Later ones add to the list
    // already built, which is how results spread over several responses end up in one value.
    if (r->type != TEVL_LIST) {
        tevl_value_release(ctx, r, 1);
        index.clear();
        if (tevl_value_make_list_empty(r, static_cast<int64_t>(count), ctx, TEVL_LIST_DICT) != XU_OK)
            return XU_NOMEM;
    }
    TevlSessionState *state = tevl_session_state(ctx);
    for (uint64_t i = 0; i < count; ++i) {
        const TevlValue *w = results[i];
        // Empty slots and results whose name begins with '$' are left out of the action's result.
        if (w == NULL || (w->name != NULL && w->name[0] == '$'))
            continue;
        // The value is rebuilt in cells of its own, because the message it came from lives in a
        // pool that is reset before the next message.
        TevlValue *v = tevl_value_from_wire(ctx, w, 0);
        if (v == NULL)
            return XU_NOMEM;
        // Unnamed results are called u0, u1 and so on. The counter belongs to the session state,
        // so it runs on from one action to the next. They skip the duplicate test below.
        if (v->name == NULL) {
            char name[32];
            tevl_format_message_buf(ctx, name, sizeof name, "u%d",
                                    static_cast<int>(state != NULL ? state->resultCounter++ : 0));
            v->name = tevl_text_dup(ctx, name, strlen(name));
        } else {
            const int64_t j = index.find(r, v->name);
            // The newer value takes over the slot of the older one, so order, length and indexed
            // positions stay valid: "A" in slot 0 followed by "a" leaves one member, the second
            // value, in slot 0.
            if (j >= 0) {
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_RESULT_TWICE, v->name);
                tevl_value_drop(ctx, r->payload.slots[j]);
                r->payload.slots[j] = v;
                continue;
            }
        }
        // Once appended, the cell belongs to the list; until then it is still ours to release.
        if (tevl_list_append_cell(ctx, r, v) != XU_OK) {
            tevl_value_release(ctx, v, 0);
            return XU_NOMEM;
        }
        // The name can still be NULL when copying a generated name failed; such a member stays in
        // the list but is not indexed.
        if (v->name != NULL)
            index.put(v->name, r->length - 1);
    }
    return XU_OK;
}

// Texts and levels are two parallel lists: element i of one belongs to element i of the other, so
// both must grow together. A line without text is stored as an empty string. logCount goes up only
// after both appends.
XUStatus appendLog(TevlContext *ctx, TevlAction *a, const TevlLogLine &line)
{
    if (a->logs == NULL || a->loglevels == NULL)
        return XU_OK;
    TevlValue *text = tevl_value_new(ctx, TEVL_STORE_VAR);
    TevlValue *level = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (text == NULL || level == NULL ||
        tevl_set_text(ctx, text, line.text != NULL ? line.text : "",
                      line.text != NULL ? strlen(line.text) : 0) != XU_OK) {
        tevl_value_release(ctx, text, 0);
        tevl_value_release(ctx, level, 0);
        return XU_NOMEM;
    }
    tevl_set_int(level, line.level);
    if (tevl_list_append_cell(ctx, a->logs, text) != XU_OK ||
        tevl_list_append_cell(ctx, a->loglevels, level) != XU_OK)
        return XU_NOMEM;
    ++a->logCount;
    return XU_OK;
}

void printLog(TevlContext *ctx, uint32_t level, const char *text, bool prefix = true)
{
    if (text == NULL)
        return;
    // Levels 0 and 1 print as kind 0, 2 as 1, 3 as 2, 5 and 6 as 4; level 4 and everything above 6
    // print as kind 3.
    uint32_t kind = level <= 1 ? 0 : level == 2 ? 1 : level == 3 ? 2 : (level == 5 || level == 6) ? 4 : 3;
    // A kind 4 line with no colon gets one in front, so "failed" prints as ":failed". If there is
    // no memory for the new text, the line is printed as it came.
    if (prefix && kind == 4 && strchr(text, ':') == NULL) {
        char *copy = tevl_format_message(ctx, ":%hs", text);
        tevl_output_line(ctx, copy != NULL ? copy : text, kind);
        tevl_free(copy);
        return;
    }
    tevl_output_line(ctx, text, kind);
}

/* The request words a send needs. */
void prepare(TevlContext *ctx, TevlAction *a, const char *name, TevlValue **params, int64_t count)
{
    // Name and parameter array are borrowed, not copied, so both must outlive the send and any
    // resend. a->params is left alone here: an array lent by a caller is therefore not freed by
    // tevl_action_free.
    a->request.name = name;
    a->request.count = count;
    a->request.params = params;
    a->request.extension = ctx->calBinding;
    // Points into the action itself, so the action must stay alive as long as the request is in
    // use.
    a->request.stateWord = &a->stateWord;
    a->request.typeWord = 3157;
    a->connection->cellSize = sizeof(TevlValue);
}

/* Send and read with the resends of a busy server. */
XUStatus sendAndRead(TevlContext *ctx, TevlAction *a, bool pending)
{
    TevlConnection *c = a->connection;
    const int64_t retries = busyRetries();
    // The attempt number starts at 0, so with 100 retries a server that stays busy is sent the
    // request 101 times. Each turn sends the same request words, which prepare must have set.
    for (int64_t attempt = 0;; ++attempt) {
        lockSessions(ctx);
        XUStatus st = c->ops->conn_send_action(c, &a->request);
        // A failed send is not tried again; only a busy answer leads to another turn.
        if (st != XU_OK) {
            unlockSessions(ctx);
            ctx->pendingAction = NULL;
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SEND, a->request.name);
            return st;
        }
        ++c->requestCount;
        // Registered while the lock is still held, so that once it is released tevl_action_abandon
        // and tevl_action_complete can find the running action. The caller clears it after the
        // read.
        if (pending)
            ctx->pendingAction = a;
        unlockSessions(ctx);
        tevl_session_state(ctx)->currentAction = a;
        st = tevl_action_response_read(ctx, a);
        if (st != XUCAL_BUSY)
            return st;
        // The count is tested first, so there is no pause after the last attempt. A cancel during
        // the pause ends the loop the same way, and the busy status is returned.
        if (attempt >= retries || !busyPause(ctx, attempt)) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SEND, a->request.name);
            return st;
        }
        // Results that came with the refused attempt are dropped, or the next answer would be
        // merged into them.
        tevl_value_release(ctx, a->result, 1);
        a->logCount = 0;
    }
}

/* Evaluate the parameters of an action statement into the request. */
XUStatus evaluateParams(TevlContext *ctx, TevlAction *a, TevlActionStmt *stmt)
{
    // At least one slot is asked for even without parameters. The number is only a starting size,
    // as tevl_action_param_add enlarges the array when an expansion needs more.
    uint64_t room = stmt->paramSlots > 0 ? stmt->paramSlots : 1;
    a->params = static_cast<TevlValue **>(tevl_alloc(ctx->generalPool, room * sizeof(TevlValue *)));
    if (a->params == NULL)
        return XU_NOMEM;
    a->paramCapacity = room;
    auto add = [&](TevlValue *source, const char *name) -> XUStatus {
        return tevl_action_param_add(ctx, a, source, name);
    };
    a->request.params = a->params;
    for (TevlActionParam *p = stmt->first; p != NULL; p = p->next) {
        TevlValue *v = tevl_evaluate(ctx, p->value, NULL, NULL);
        if (v == NULL) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_PARAM_EVAL, stmt->name);
            // Falls back to a fixed error when the evaluation failed without leaving a status, so
            // that this path cannot report XU_OK.
            return ctx->lastStatus != XU_OK ? ctx->lastStatus : TEVL_E_PARAM_EVAL;
        }
        XUStatus st = XU_OK;
        // A named parameter is sent as one value, even when it is a list. An unnamed one must be a
        // list and is spread out: a list with members a and b adds two parameters called a and b.
        if (p->name != NULL) {
            st = add(v, p->name);
        } else if (v->type != TEVL_LIST) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_PARAM_TYPE, stmt->name);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_LIST);
            st = TEVL_E_NOT_LIST;
        } else {
            for (int64_t i = 0; i < v->length && st == XU_OK; ++i) {
                TevlValue *m = v->payload.slots[i];
                if (m == NULL)
                    continue;
                if (m->name == NULL) {
                    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_MEMBER_UNNAMED);
                    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_PARAM_EXPAND, stmt->name);
                    st = TEVL_E_MEMBER_UNNAMED;
                    break;
                }
                st = add(m, m->name);
            }
        }
        // The request holds its own cells, so the evaluated value is released here for good and
        // bad outcomes alike, before the status is looked at.
        tevl_value_release(ctx, v, 0);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

// The target loses its old value before the action runs, so a failing action does not leave an
// earlier result behind. NULL means that the path could not be assigned.
TevlValue *targetCell(TevlContext *ctx, TevlPathStep *path)
{
    TevlValue *cell = tevl_assign(ctx, path);
    if (cell != NULL)
        tevl_value_release(ctx, cell, 1);
    return cell;
}

/* A session for an action: by expression or the default one. */
TevlSession *actionSession(TevlContext *ctx, TevlActionStmt *stmt, XUStatus *status)
{
    // The tests build on each other: first a session, then its connection, then the connection's
    // state, as each step reads through the one before. NULL always comes with *status set.
    TevlSession *s = NULL;
    if (stmt->sessionExpr != NULL) {
        TevlValue *v = tevl_evaluate(ctx, stmt->sessionExpr, NULL, NULL);
        if (v == NULL || v->type != TEVL_STRING) {
            tevl_value_release(ctx, v, 0);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SESSION_UNUSABLE, "<unknown>");
            *status = TEVL_E_SESSION_UNUSABLE;
            return NULL;
        }
        // The name text belongs to v, so v is released only after the lookup and the error message
        // have used it.
        s = tevl_session_get(ctx, v->payload.text);
        if (s == NULL) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOSESSION, v->payload.text);
            *status = TEVL_E_SESSION_UNUSABLE;
        }
        tevl_value_release(ctx, v, 0);
        if (s == NULL)
            return NULL;
    } else if ((s = tevl_session_get(ctx, NULL)) == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ACTION_SESSION, stmt->name);
        *status = TEVL_E_NO_DEFAULT_SESSION;
        return NULL;
    }
    if (s->connection == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOSESSION, "<unknown>");
        *status = TEVL_E_SESSION_UNUSABLE;
        return NULL;
    }
    // A state of 0 counts as not connected; any other state is accepted.
    if (s->connection->ops->conn_state(s->connection) == 0) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ACTION_SESSION, stmt->name);
        *status = TEVL_E_NOT_CONNECTED;
        return NULL;
    }
    return s;
}

/* A text value of an option expression; NULL with *status on failure. */
TevlValue *optionText(TevlContext *ctx, TevlExpr *expr, XUStatus *status)
{
    // No expression gives NULL with *status untouched, while a failure gives NULL and XU_FAILED.
    // Callers must therefore look at the status, not the pointer, to tell an absent option from a
    // bad one.
    if (expr == NULL)
        return NULL;
    TevlValue *v = tevl_evaluate(ctx, expr, NULL, NULL);
    if (v == NULL || v->type != TEVL_STRING) {
        tevl_value_release(ctx, v, 0);
        *status = XU_FAILED;
        return NULL;
    }
    return v;
}

} // namespace

XUStatus tevl_action_param_add(TevlContext *ctx, TevlAction *a, TevlValue *source, const char *name)
{
    const uint64_t n = static_cast<uint64_t>(a->request.count);
    // request.count is also the next free index. A full array grows by five: with capacity 5 and n
    // = 5 it becomes 10, and an action without an array starts with 5.
    if (n == a->paramCapacity) {
        void *grown = a->params == NULL
                          ? tevl_alloc(ctx->generalPool, 5 * sizeof(TevlValue *))
                          : xuMemRealloc(a->params, (a->paramCapacity + 5) * sizeof(TevlValue *), XU_MEM_ZERO);
        // Tested before a->params is overwritten, so after a failure the action still has its
        // array pointer and count.
        if (grown == NULL)
            return XU_NOMEM;
        a->params = static_cast<TevlValue **>(grown);
        a->paramCapacity += 5;
    }
    TevlValue *p = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (p == NULL)
        return XU_NOMEM;
    tevl_value_copy(ctx, p, source, 0);
    // Whatever name the cell has after the copy gives way to the parameter's own name.
    tevl_free(p->name);
    p->name = tevl_text_dup(ctx, name, strlen(name));
    ++p->useCount; /* the request holds it */
    a->params[n] = p;
    // The cell is counted even when copying its name failed, so that tevl_action_free finds and
    // drops it. The array pointer is renewed as well, because growing may have moved the block.
    a->request.count = static_cast<int64_t>(n + 1);
    a->request.params = a->params;
    return p->name != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_action_log_append(TevlContext *ctx, TevlAction *a, const TevlLogLine *line)
{
    return appendLog(ctx, a, *line);
}

void tevl_action_log_print(TevlContext *ctx, uint32_t level, const char *text, int prefix)
{
    printLog(ctx, level, text, prefix != 0);
}

// Takes an explicit length, so text need not end at a zero byte. Gives a temporary cell, or NULL
// when either the cell or its text could not be made.
TevlValue *tevl_string_value(TevlContext *ctx, const char *text, size_t length)
{
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (v != NULL && tevl_set_text(ctx, v, text, length) != XU_OK) {
        tevl_value_release(ctx, v, 0);
        return NULL;
    }
    return v;
}

// Builds an independent value by recursion. The top value has depth 0, so 65 levels are accepted.
// A deeper element gives NULL, which fails every list around it, and mergeResults then reports
// XU_NOMEM for the whole response.
TevlValue *tevl_value_from_wire(TevlContext *ctx, const TevlValue *w, int depth)
{
    if (w == NULL || depth > 64)
        return NULL;
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (v == NULL)
        return NULL;
    if (w->name != NULL && (v->name = tevl_text_dup(ctx, w->name, strlen(w->name))) == NULL)
        return tevl_value_release(ctx, v, 0), nullptr;
    switch (w->type) {
    // These types are taken over by copying the payload as a whole; strings, bytes and lists below
    // need storage of their own.
    case TEVL_INT32: case TEVL_INT64: case TEVL_DOUBLE: case TEVL_BOOLEAN: case TEVL_DATES:
    case TEVL_TIME: case TEVL_DATETIME:
        v->type = w->type;
        v->payload = w->payload;
        break;
    case TEVL_STRING:
        if (tevl_set_text(ctx, v, w->payload.text != NULL ? w->payload.text : "",
                          static_cast<size_t>(w->length)) != XU_OK)
            return tevl_value_release(ctx, v, 0), nullptr;
        break;
    case TEVL_BLOB: case TEVL_TABLE: {
        /* a table is kept when its bytes are a table image; other bytes stay bytes */
        void *bytes = tevl_payload_alloc(ctx, static_cast<size_t>(w->length) + 1);
        if (bytes == NULL)
            return tevl_value_release(ctx, v, 0), nullptr;
        if (w->length > 0)
            memcpy(bytes, w->payload.bytes, static_cast<size_t>(w->length));
        v->type = TEVL_BLOB;
        if (w->type == TEVL_TABLE) {
            // The probe is a copy of the cell, so opening it works on that and not on the const
            // wire value. The table is dropped at once; only the fact that it opened decides
            // between TEVL_TABLE and TEVL_BLOB.
            TevlValue probe = *w;
            if (TevlResultTable *t = tevl_table_open_value(ctx, &probe)) {
                tevl_table_drop(ctx, t);
                v->type = TEVL_TABLE;
            }
        }
        v->payload.bytes = bytes;
        v->length = w->length;
        break;
    }
    case TEVL_LIST: {
        if (tevl_value_make_list_empty(v, w->length, ctx,
                                       w->subKind == TEVL_LIST_ARRAY ? TEVL_LIST_ARRAY : TEVL_LIST_DICT) != XU_OK)
            return tevl_value_release(ctx, v, 0), nullptr;
        // A list of any other kind is built as a dictionary and then has its kind set to 0.
        if (w->subKind != TEVL_LIST_ARRAY && w->subKind != TEVL_LIST_DICT)
            v->subKind = 0;
        for (int64_t i = 0; i < w->length; ++i) {
            // An empty slot becomes a new cell rather than being skipped, so each element keeps
            // its position.
            TevlValue *e = w->payload.slots[i] != NULL ? tevl_value_from_wire(ctx, w->payload.slots[i], depth + 1)
                                                       : tevl_value_new(ctx, TEVL_STORE_VAR);
            if (e == NULL || tevl_list_append_cell(ctx, v, e) != XU_OK)
                return tevl_value_release(ctx, v, 0), nullptr;
        }
        break;
    }
    // A type not listed above becomes NIL but keeps its name, so the member is still there for a
    // lookup.
    default:
        v->type = TEVL_NIL;
        break;
    }
    return v;
}

TevlAction *tevl_action_create(TevlContext *ctx, TevlSession *session, const char *job,
                               TevlActionStmt *stmt, TevlValue *result, TevlValue *status)
{
    auto *a = static_cast<TevlAction *>(tevl_alloc(ctx->generalPool, sizeof(TevlAction)));
    if (a == NULL)
        return NULL;
    static const char *const kNames[RCount] = {"session", "job",       "status",   "result",
                                               "logs",    "loglevels", "timedout", "canceled"};
    // Made first, because the log, job, timedout and canceled pointers set further down point at
    // its members. They are borrowed and last only as long as the response does.
    a->response = namedDict(ctx, TEVL_STORE_TEMP, kNames, RCount);
    if (a->response == NULL) {
        tevl_free(a);
        return NULL;
    }
    a->session = session;
    a->connection = session != NULL ? session->connection : NULL;
    a->statement = stmt;
    a->result = result;
    // Without a cell from the caller the action makes one and marks it as its own.
    // tevl_action_free releases the result only under that mark, so a caller's cell outlives the
    // action.
    if (a->result == NULL) {
        a->result = tevl_value_new(ctx, TEVL_STORE_VAR);
        a->flags |= 0x80000000u; /* the action owns its result cell */
    }
    a->status = status;
    a->state = 1;
    const char *jobText = job != NULL ? job : "tevl";
    a->jobName = tevl_pool_strdup(ctx->generalPool, jobText);
    a->jobNameLength = strlen(jobText);
    a->logs = member(a->response, RLogs);
    a->loglevels = member(a->response, RLevels);
    a->timedout = member(a->response, RTimedout);
    a->canceled = member(a->response, RCanceled);
    a->job = member(a->response, RJob);
    const char *sessionName = session != NULL ? session->name : "";
    // The first failing step stops the chain, and tevl_action_free then takes the half-built
    // action apart. That is why it tests the result before releasing it.
    if (a->result == NULL || a->jobName == NULL ||
        tevl_set_text(ctx, member(a->response, RSession), sessionName, strlen(sessionName)) != XU_OK ||
        tevl_set_text(ctx, a->job, jobText, strlen(jobText)) != XU_OK ||
        tevl_value_make_list_empty(a->logs, 5, ctx, TEVL_LIST_ARRAY) != XU_OK ||
        tevl_value_make_list_empty(a->loglevels, 5, ctx, TEVL_LIST_ARRAY) != XU_OK ||
        tevl_value_make_list_empty(member(a->response, RResult), 0, ctx, TEVL_LIST_DICT) != XU_OK) {
        tevl_action_free(ctx, a);
        return NULL;
    }
    a->logCapacity = 5;
    return a;
}

void tevl_action_free(TevlContext *ctx, TevlAction *a)
{
    if (a == NULL)
        return;
    // Only parameters gathered by tevl_action_param_add are dropped. An array lent through prepare
    // alone leaves a->params NULL and stays with its owner.
    if (a->params != NULL) {
        for (int64_t i = 0; i < a->request.count; ++i)
            tevl_value_drop(ctx, a->params[i]);
        tevl_free(a->params);
    }
    if ((a->flags & 0x80000000u) && a->result != NULL)
        tevl_value_release(ctx, a->result, 0);
    // Code that hands the response on must set this pointer to NULL first, or the new holder would
    // lose it here.
    if (a->response != NULL)
        tevl_value_release(ctx, a->response, 0);
    tevl_free(a->jobName);
    // Both shared pointers are cleared when they name this action, so that a later abandon or
    // complete does not reach freed memory.
    if (ctx->pendingAction == a)
        ctx->pendingAction = NULL;
    TevlSessionState *state = static_cast<TevlSessionState *>(ctx->sessions);
    if (state != NULL && state->currentAction == a)
        state->currentAction = NULL;
    tevl_free(a);
}

XUStatus tevl_action_response_read(TevlContext *ctx, TevlAction *a)
{
    TevlConnection *c = a->connection;
    if (c == NULL)
        return TEVL_E_SESSION_UNUSABLE;
    // The hook runs before anything is read, and its failure ends the call with the answer still
    // unread.
    if (a->preRead != NULL) {
        /* a hook that must run once clears itself */
        XUStatus hook = a->preRead(ctx, a);
        if (hook != XU_OK)
            return hook;
    }
    XUPoolh scratch = xuKernel->xuScratchPoolGet(xuKernel);
    if (scratch == NULL)
        return XU_NOMEM;
    XUStatus st = XU_OK;
    NameIndex index;
    // Reads until a response carries a disposition, which marks the end of the answer, or until
    // something fails. The loop is left by break and not by return, so the scratch pool is handed
    // back below in each case.
    for (bool last = false; !last;) {
        /* what a message left in the pool was copied out of it */
        scratch->poolReset(scratch);
        TevlServerMessage m = {};
        m.flags |= 4;
        st = c->ops->conn_next_message(c, scratch, &m);
        if (st != XU_OK) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RESPONSE_READ);
            break;
        }
        // A message with neither kind nor sub-kind set is treated as a response.
        if (m.kind == 0 && m.subKind == 0)
            m.kind = 3, m.subKind = 2;
        TevlServerResponse *r = NULL;
        /* only a response can be part of the answer: after anything else
         * the stream is no longer where this action's answer goes on */
        st = m.kind == 3 ? c->ops->conn_read_response(c, scratch, ctx->valuePool, m.data, m.length, &r)
                         : (c->ops->conn_close(c), XU_BADINPUT);
        if (st != XU_OK) {
            /* the connection ends itself: nothing after this message is read */
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_DECODE);
            // Running out of memory is reported as such; other failures, including a message of
            // the wrong kind, become TEVL_E_DECODE.
            if (st != XU_NOMEM)
                st = TEVL_E_DECODE;
            break;
        }
        // Of the message's own flags only these three count; they are joined with the flags of the
        // response inside it.
        const uint64_t flags = r->flags | (m.flags & (CONN_RESULTS_RESET | CONN_TIMED_OUT | CONN_CANCELED));
        // Drops what earlier responses brought, and the index with it. The results of this same
        // response are merged afterwards and so are kept.
        if (flags & CONN_RESULTS_RESET) {
            tevl_value_release(ctx, a->result, 1);
            index.clear();
            a->responseFlags = 0;
        }
        // A lone result called "__actiontag__" (13 characters) without a disposition is the job's
        // tag. It goes into the response's job member and not among the results, and reading goes
        // on.
        if (r->resultCount == 1 && r->disposition == NULL && r->results[0] != NULL &&
            r->results[0]->name != NULL && strlen(r->results[0]->name) == 13 &&
            tevl_name_equal(r->results[0]->name, "__actiontag__", 13)) {
            const TevlValue *t = r->results[0];
            if (a->job != NULL && t->type == TEVL_STRING)
                tevl_set_text(ctx, a->job, t->payload.text, static_cast<size_t>(t->length));
            continue;
        }
        // The index uses standard containers, which throw when memory runs out. The exception must
        // stop here, or the scratch pool would not be handed back.
        try {
            st = mergeResults(ctx, a, r->results, r->resultCount, index);
        } catch (...) {
            st = XU_NOMEM;
        }
        if (st != XU_OK)
            break;
        a->responseFlags |= flags;
        // These two marks are only ever set to true here; a later response without the flag does
        // not take them back.
        if ((flags & CONN_TIMED_OUT) && a->timedout != NULL)
            tevl_set_bool(a->timedout, 1);
        if ((flags & CONN_CANCELED) && a->canceled != NULL)
            tevl_set_bool(a->canceled, 1);
        if (r->performance != NULL)
            setPerformance(ctx, r->performance);
        if (r->disposition != NULL) {
            const TevlDisposition *d = r->disposition;
            last = true;
            // Reasons 15 and 16 become return codes and store no status. tevl_getresult relies on
            // TEVL_E_NOT_READY to tell a job that is still running from one that failed.
            if (d->severity == 1 && d->reason == 15) {
                st = TEVL_E_CANCELLED_ACTION;
            } else if (d->severity == 1 && d->reason == 16) {
                st = TEVL_E_NOT_READY;
            } else {
                const XUStatus status = xucal_status_of(d->statusNumber);
                // Nothing is stored for a busy server, since sendAndRead may send again and only
                // the final answer should reach the status values.
                if (status == XUCAL_BUSY) {
                    st = status;
                } else {
                    // The server's verdict goes into the status values, not into st. An action
                    // that ran and failed on the server therefore still returns XU_OK from here,
                    // unless storing the status itself fails.
                    st = storeDisposition(ctx, a, d, status);
                    a->state = 3;
                    if (a->result->type != TEVL_LIST)
                        tevl_value_make_list_empty(a->result, 0, ctx, TEVL_LIST_DICT);
                    // Severity 0 prints as kind 0 and the others one higher, so severity 1 prints
                    // as kind 2.
                    if ((ctx->frame->frameFlags & TEVL_FRAME_PRINT_DISPOSITION) && d->message != NULL)
                        tevl_output_line(ctx, d->message, d->severity == 0 ? 0 : d->severity + 1);
                }
            }
        }
        // Comes before the status test, so the log lines that arrive with a busy or cancelled
        // answer are still handled. Deferred lines are collected in the response; the others are
        // printed at once or, without printLogLines, dropped.
        for (uint64_t i = 0; i < r->logCount; ++i) {
            if (a->deferred)
                appendLog(ctx, a, r->logs[i]);
            else if (a->printLogLines)
                printLog(ctx, r->logs[i].level, r->logs[i].text);
        }
        if (st != XU_OK)
            break;
    }
    xuKernel->xuScratchPoolPut(xuKernel, scratch);
    // Copied once, after the last message, so the response's result member stays an empty
    // dictionary when reading failed.
    if (st == XU_OK && a->response != NULL)
        tevl_value_copy(ctx, member(a->response, RResult), a->result, 0);
    return st;
}

XUStatus tevl_action_run(TevlCodeEntry *entry, TevlContext *ctx)
{
    auto *stmt = static_cast<TevlActionStmt *>(entry->payload);
    TevlSessionState *state = tevl_session_state(ctx);
    if (stmt == NULL || state == NULL)
        return XU_NOMEM;
    if (stmt->verbose)
        xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"Action Starting : %hs :", 0, stmt->name);
    XUStatus st = XU_OK;
    // The session is settled first, so without a usable one no option is evaluated and no target
    // variable is emptied.
    TevlSession *s = actionSession(ctx, stmt, &st);
    if (s == NULL)
        return st;
    TevlConnection *c = s->connection;
    TevlValue *asyncText = optionText(ctx, stmt->asyncExpr, &st);
    // The tag is evaluated only when the async option went well. As NULL can also mean that the
    // option is absent, st is what decides.
    TevlValue *tagText = st == XU_OK ? optionText(ctx, stmt->tagExpr, &st) : NULL;
    if (st != XU_OK) {
        tevl_value_release(ctx, asyncText, 0);
        return st;
    }
    bool async = asyncText != NULL;
    // Where the session or connection allows only synchronous work, the action still runs, in the
    // foreground and with a warning.
    if (async && ((s->flags & 1) || (c->modeFlags & CONN_SYNC_ONLY))) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_SYNC_ONLY, stmt->name);
        async = false;
    }
    // An explicit tag goes before the async text, which serves as tag only while the run is still
    // asynchronous. The pointer leads into one of these two values, so both are released only
    // after the send.
    const char *tag = tagText != NULL ? tagText->payload.text : async ? asyncText->payload.text : NULL;
    TevlValue *jobCell = stmt->jobPath != NULL ? targetCell(ctx, stmt->jobPath) : NULL;
    // The result goes to the preset cell of the unary operator, then to the statement's own
    // target, then to the session's default. The first one present wins.
    TevlValue *result = stmt->presetResult;
    if (result == NULL && stmt->resultPath != NULL)
        result = targetCell(ctx, stmt->resultPath);
    if (result == NULL && state->defaultResult != NULL) {
        result = state->defaultResult;
        tevl_value_release(ctx, result, 1);
    }
    // Remembered now because the action makes its own cell when there is no target, and later
    // a->result no longer shows the difference.
    const bool target = result != NULL;
    TevlValue *statusCell = NULL;
    // A status target that cannot be assigned brings only a note; the action goes on with the
    // default status cell.
    if (stmt->statusPath != NULL && (statusCell = targetCell(ctx, stmt->statusPath)) == NULL)
        tevl_post(ctx, XU_SEV_NOTE, TEVL_W_STATUS_TARGET);
    if (statusCell == NULL)
        statusCell = state->defaultStatus;
    TevlAction *a = tevl_action_create(ctx, s, NULL, stmt, result, statusCell);
    if (a == NULL) {
        tevl_value_release(ctx, asyncText, 0);
        tevl_value_release(ctx, tagText, 0);
        return XU_NOMEM;
    }
    // With a job variable the log lines are collected in the response, which is moved into that
    // variable at the end, instead of being printed.
    a->deferred = jobCell != NULL;
    a->printLogLines = (ctx->frame->frameFlags & TEVL_FRAME_PRINT_LOGS) && !(a->flags & TEVL_ACTION_QUIET);
    // From here on a failure skips the later steps through st and falls through to the common
    // release at the end.
    st = evaluateParams(ctx, a, stmt);
    if (st == XU_OK && stmt->verbose) {
        xuJnlPrint(ctx->errorJournal, 0, u"Action: %hs :", 0, stmt->name);
        TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
        // Without a buffer the parameter listing is left out and the action runs all the same.
        for (int64_t i = 0; buf != NULL && i < a->request.count; ++i) {
            tevl_strbuf_clear(ctx, buf);
            tevl_value_format(ctx, a->params[i], NULL, buf, 0);
            xuJnlPrint(ctx->errorJournal, 0, u"[%3d] %hs", 0, static_cast<int>(i), buf->text);
        }
        if (buf != NULL)
            tevl_strbuf_free(ctx, buf);
    }
    if (st == XU_OK && stmt->upload && ((s->flags & 1) || (c->modeFlags & CONN_SYNC_ONLY))) {
        st = TEVL_E_SYNC_UPLOAD;
        tevl_post_status(ctx, XU_SEV_ERROR, st);
    }
    if (st == XU_OK) {
        prepare(ctx, a, stmt->name, a->params, a->request.count);
        if (async && !stmt->upload) {
            lockSessions(ctx);
            // The tag is set and cleared under the lock, so no other request sent under that lock
            // picks it up.
            if (c->featureFlags & CONN_TAGGED_JOBS)
                c->actionTag = tag;
            // No answer is read on this path: after the send the action is freed like any other.
            st = c->ops->conn_send_async(c, &a->request, 2, 0x10);
            c->actionTag = NULL;
            unlockSessions(ctx);
            if (st != XU_OK)
                tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SEND, stmt->name);
        } else {
            if (stmt->upload) {
                /* a file goes up once, in the foreground */
                st = tevl_upload_file(ctx, a);
            } else {
                c->actionTag = (tag != NULL && (c->featureFlags & CONN_TAGGED_JOBS)) ? tag : NULL;
                // Registered as pending only when the result has no target, the case in which
                // tevl_action_complete would have to print it.
                st = sendAndRead(ctx, a, !target);
                c->actionTag = NULL;
            }
            state->currentAction = NULL;
            ctx->pendingAction = NULL;
            // Printing comes before the response is moved away, and only for a successful run with
            // neither a target nor a job variable to receive the result.
            if (jobCell == NULL && !target && a->result->type == TEVL_LIST && st == XU_OK) {
                tevl_value_print(ctx, a->result);
            }
            // The statement's job variable goes before the context's job binding. As the response
            // is moved, the action's pointer to it is cleared afterwards, so that tevl_action_free
            // leaves it alone.
            if (jobCell != NULL)
                tevl_value_copy(ctx, jobCell, a->response, TEVL_COPY_MOVE);
            else if (ctx->jobBinding != NULL && ctx->jobBinding->value != NULL)
                tevl_value_copy(ctx, ctx->jobBinding->value, a->response, TEVL_COPY_MOVE);
            a->response = NULL;
        }
    }
    tevl_value_release(ctx, asyncText, 0);
    tevl_value_release(ctx, tagText, 0);
    tevl_action_free(ctx, a);
    return st;
}

// Expects the request words to have been filled by prepare or its equal. The action is not
// registered as pending, so abandon and complete do not see it.
XUStatus tevl_action_send(TevlContext *ctx, TevlAction *a)
{
    if (a->connection == NULL)
        return TEVL_E_SESSION_UNUSABLE;
    a->connection->cellSize = sizeof(TevlValue);
    return sendAndRead(ctx, a, false);
}

// The caller gets only the status back: the result cell is the action's own and goes with it. The
// parameters stay the caller's.
XUStatus tevl_action_send_simple(TevlContext *ctx, const char *name, TevlValue **params,
                                 int64_t count, uint32_t flags)
{
    TevlSession *s = tevl_session_get(ctx, NULL);
    if (s == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ACTION_SESSION, name);
        return TEVL_E_NO_DEFAULT_SESSION;
    }
    if (s->connection == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ACTION_SESSION, name);
        return TEVL_E_SESSION_UNUSABLE;
    }
    if (s->connection->ops->conn_state(s->connection) == 0) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_CONNECTED);
        return TEVL_E_NOT_CONNECTED;
    }
    const size_t n = strlen(name);
    // The length is compared first, so that a longer name which merely begins with "upload" is not
    // taken for one.
    const bool upload =
        (n == 6 && tevl_name_equal(name, "upload", 6)) || (n == 8 && tevl_name_equal(name, "addtable", 8));
    TevlAction *a = tevl_action_create(ctx, s, NULL, NULL, NULL, NULL);
    if (a == NULL)
        return XU_NOMEM;
    a->flags |= flags;
    a->printLogLines = (ctx->frame->frameFlags & TEVL_FRAME_PRINT_LOGS) && !(flags & TEVL_ACTION_QUIET);
    prepare(ctx, a, name, params, count);
    /* an upload without a statement has no file: the upload says so */
    XUStatus st = upload ? tevl_upload_file(ctx, a) : sendAndRead(ctx, a, false);
    ctx->pendingAction = NULL;
    tevl_action_free(ctx, a);
    return st;
}

XUStatus tevl_op_action(TevlOpArgs *o, TevlContext *ctx)
{
    TevlValue *left = o->left, *right = o->right;
    // Every way out must go through this, as the operator uses up both operands. A cell standing
    // on both sides is released once.
    auto done = [&](XUStatus st) {
        tevl_value_release(ctx, left, 0);
        if (right != left)
            tevl_value_release(ctx, right, 0);
        return st;
    };
    if (right == NULL || right->type != TEVL_LIST)
        return done(TEVL_E_NOT_LIST);
    if (left == NULL || left->type != TEVL_STRING)
        return done(TEVL_E_ARGTYPE);
    TevlSession *s = tevl_session_get(ctx, NULL);
    if (s == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ACTION_SESSION, left->payload.text);
        return done(TEVL_E_NO_DEFAULT_SESSION);
    }
    if (s->connection == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOSESSION, "<unknown>");
        return done(TEVL_E_SESSION_UNUSABLE);
    }
    if (s->connection->ops->conn_state(s->connection) == 0) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_CONNECTED);
        return done(TEVL_E_NOT_CONNECTED);
    }
    TevlValue *cell = tevl_value_new(ctx, TEVL_STORE_TEMP);
    // Passing the cell in keeps it out of the action's ownership, so it survives tevl_action_free
    // and can become the operator's result.
    TevlAction *a = cell != NULL ? tevl_action_create(ctx, s, NULL, NULL, cell, NULL) : NULL;
    if (a == NULL) {
        tevl_value_release(ctx, cell, 0);
        return done(XU_NOMEM);
    }
    a->printLogLines = (ctx->frame->frameFlags & TEVL_FRAME_PRINT_LOGS) != 0;
    // The request borrows the action's name and the parameter slots straight from the operands, so
    // these may be released only after the send is over.
    prepare(ctx, a, left->payload.text, right->payload.slots, right->length);
    XUStatus st = tevl_action_send(ctx, a);
    tevl_action_free(ctx, a);
    if (st != XU_OK) {
        tevl_value_release(ctx, cell, 0);
        return done(st);
    }
    done(XU_OK);
    o->result = cell;
    return XU_OK;
}

XUStatus tevl_op_action_unary(TevlOpArgs *o, TevlContext *ctx)
{
    TevlValue *cell = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (cell == NULL)
        return XU_NOMEM;
    auto *stmt = static_cast<TevlActionStmt *>(o->left != NULL ? o->left->payload.ptr : NULL);
    XUStatus st = TEVL_E_EXPR;
    if (stmt != NULL) {
        TevlCodeEntry entry = {};
        // Lends the cell to the statement for this one run. It is taken back afterwards, or the
        // next run of the same statement would write into a cell that belongs to an earlier
        // evaluation.
        stmt->presetResult = cell;
        entry.payload = stmt;
        st = tevl_action_run(&entry, ctx);
        stmt->presetResult = NULL;
    }
    // Set whatever the status is, so the cell passes to the operator's arguments after a failed
    // run too.
    o->result = cell;
    return st;
}

// Gives the response dictionary when the job's answer was read, the integer 1 when it is not ready
// and 0 when fetching failed. NULL means that there was no connection or no action to work with.
TevlValue *tevl_getresult(TevlContext *ctx, TevlConnection *connection, int64_t job,
                          const char *, const char *sessionName)
{
    TevlConnection *c = connection;
    // Without tagged jobs the answer is fetched over a connection obtained for this call, which is
    // closed and released at the end. When c is still the caller's connection, it is left open.
    if (!(connection->featureFlags & CONN_TAGGED_JOBS) &&
        connection->ops->conn_get_session(connection, &c, ctx->errorJournal) != XU_OK)
        return NULL;
    const char *name = sessionName != NULL ? sessionName : "";
    TevlSession *s = tevl_session_create_detached(ctx, name, strlen(name), 1, c, 0);
    TevlAction *a = s != NULL ? tevl_action_create(ctx, s, NULL, NULL, NULL, NULL) : NULL;
    TevlValue *out = NULL;
    XUStatus st = XU_NOMEM;
    if (a != NULL) {
        c->cellSize = sizeof(TevlValue);
        st = c->ops->conn_control(c, CONN_CONTROL_NEXT_RESULT, 0, 0, static_cast<uint64_t>(job), 0,
                                  NULL, NULL, ctx->errorJournal);
        if (st == XU_OK) {
            // Log lines are kept in the response, since that is what the caller receives.
            a->deferred = 1;
            st = tevl_action_response_read(ctx, a);
        }
        if (st == TEVL_E_NOT_READY) {
            out = tevl_int_value(ctx, 1);
        } else if (st != XU_OK) {
            out = tevl_int_value(ctx, 0);
        } else {
            out = a->response;
            a->response = NULL;
        }
    }
    // The action goes before the session it points to, and both before a connection obtained for
    // this call is released.
    tevl_action_free(ctx, a);
    tevl_session_free(ctx, s);
    if (c != connection) {
        c->ops->conn_close(c);
        c->ops->conn_release(c);
    }
    ctx->lastStatus = st;
    return out;
}

XUStatus tevl_builtin_getresult(TevlContext *ctx, TevlBuiltinArgs *args)
{
    TevlSession *s = NULL;
    // A first argument that is missing, not a string or not the name of a session falls back to
    // the default session.
    if (args->count >= 1 && tevl_arg_is(args, 0, TEVL_STRING))
        s = tevl_session_get(ctx, tevl_arg_text(args, 0));
    if (s == NULL)
        s = tevl_session_get(ctx, NULL);
    if (s == NULL || s->connection == NULL) {
        tevl_set_bool(args->result, 0);
        return XU_OK;
    }
    // Only an integer second argument sets the job number; otherwise it stays 0.
    int64_t id = 0;
    const char *tag = NULL;
    if (args->count >= 2) {
        if (tevl_arg_is(args, 1, TEVL_STRING))
            tag = tevl_arg_text(args, 1);
        else if (tevl_arg_is(args, 1, TEVL_INT64))
            id = args->args[1]->payload.i64;
    }
    TevlValue *v = tevl_getresult(ctx, s->connection, id, tag, s->name);
    // Failures show as a false result; the function itself returns XU_OK in either case.
    if (v == NULL) {
        tevl_set_bool(args->result, 0);
        return XU_OK;
    }
    // The value is a whole cell, so it replaces the prepared result cell instead of being copied
    // into it.
    tevl_value_release(ctx, args->result, 0);
    args->result = v;
    return XU_OK;
}

XUStatus tevl_action_print_deferred_logs(TevlContext *ctx, TevlAction *a)
{
    if (a->logs == NULL || a->loglevels == NULL || a->logs->payload.slots == NULL ||
        a->loglevels->payload.slots == NULL)
        return XU_OK;
    lockSessions(ctx);
    // Bounded by the count and by both list lengths, since text and level are read at the same
    // index.
    for (uint64_t i = 0; i < a->logCount && static_cast<int64_t>(i) < a->logs->length &&
                         static_cast<int64_t>(i) < a->loglevels->length; ++i) {
        TevlValue *t = a->logs->payload.slots[i], *l = a->loglevels->payload.slots[i];
        if (t == NULL || l == NULL || t->type != TEVL_STRING)
            continue;
        printLog(ctx, static_cast<uint32_t>(l->payload.i64), t->payload.text);
        /* printed once: the element is emptied so a later print skips it */
        tevl_value_release(ctx, t, 1);
        a->logs->payload.slots[i] = NULL;
    }
    a->logCount = 0;
    unlockSessions(ctx);
    return XU_OK;
}

XUStatus tevl_action_abandon(TevlContext *ctx, uint32_t flags)
{
    auto *a = static_cast<TevlAction *>(ctx->pendingAction);
    if (a != NULL && a->connection != NULL) {
        TevlConnection *c = a->connection;
        XUStatus st = c->ops->conn_cancel(c, ctx->errorJournal);
        // With flag 0x1000 the rest of the answer is read after the cancel, which leaves the
        // connection ready for more. If the cancel or that read fails, the position in the stream
        // is unknown, so the connection is closed.
        if (st != XU_OK || ((flags & 0x1000) && tevl_action_response_read(ctx, a) != XU_OK)) {
            c->ops->conn_close(c);
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_CONNECTION_CLOSED);
        }
    }
    // Cleared in each case, so a second abandon finds nothing to do.
    ctx->pendingAction = NULL;
    return XU_OK;
}

XUStatus tevl_action_complete(TevlContext *ctx)
{
    auto *a = static_cast<TevlAction *>(ctx->pendingAction);
    // When the read fails, the action stays pending and nothing is printed; the code streams below
    // are reset regardless.
    if (a != NULL && tevl_action_response_read(ctx, a) == XU_OK) {
        ctx->pendingAction = NULL;
        /* lines held back while the run was interrupted */
        if (a->deferred && a->printLogLines)
            tevl_action_print_deferred_logs(ctx, a);
        if (a->result != NULL && a->result->type == TEVL_LIST && a->result->length > 0) {
            // The name is taken off for the printing only, so the list prints without it, and is
            // put back because the cell still owns that text.
            char *name = a->result->name;
            a->result->name = NULL;
            tevl_value_print(ctx, a->result);
            a->result->name = name;
            // Told only after a result with at least one member has been printed.
            if (ctx->asyncHandler != NULL)
                ctx->asyncHandler(ctx, 0x4000);
        }
    }
    if (ctx->currentStream == ctx->streams[0])
        tevl_code_stream_clear(ctx, ctx->streams[0]);
    // The status returned is that of the stream reset; a failed read does not show in it.
    return tevl_code_stream_reset(ctx);
}

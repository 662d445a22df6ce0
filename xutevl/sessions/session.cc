/*
 * session.cc - sessions: the context's session list and default session,
 * how a name becomes a connection (the host's session provider, or the
 * list itself in server mode), the session and default statements, and the
 * builtins list_sessions, closeconn, reconnect, uuid and batchmode.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

namespace {

constexpr size_t kNameRoom = 296; /* a session name and its NUL */
constexpr size_t kLibraryRoom = 40;

struct SessionStmt {
    char name[kNameRoom];
    char tevlib[kLibraryRoom];
    int64_t timeout;
    TevlExpr *nameExpr;
};

struct DefaultRecord {
    TevlPathStep *result, *status, *metadata, *perline;
};

TevlValue *namedInt(TevlContext *ctx, const char *name, int64_t n)
{
    TevlValue *v = tevl_value_new_named(ctx, TEVL_STORE_TEMP, name);
    if (v != NULL) {
        v->type = TEVL_INT64;
        v->payload.i64 = n;
    }
    return v;
}

TevlValue *namedText(TevlContext *ctx, const char *name, const char *text)
{
    TevlValue *v = tevl_value_new_named(ctx, TEVL_STORE_TEMP, name);
    if (v != NULL && tevl_set_text(ctx, v, text, strlen(text)) != XU_OK) {
        tevl_value_release(ctx, v, 1);
        return NULL;
    }
    return v;
}

/* Run a one-parameter action on the default session. */
XUStatus sendOne(TevlContext *ctx, const char *action, TevlValue *param)
{
    if (param == NULL)
        return XU_NOMEM;
    TevlValue *params[1] = {param};
    XUStatus st = tevl_action_send_simple(ctx, action, params, 1, 0);
    tevl_value_release(ctx, param, 1);
    tevl_value_release(ctx, param, 0);
    return st;
}

void becomeDefault(TevlContext *ctx, TevlSession *s, bool note)
{
    TevlSessionState *state = tevl_session_state(ctx);
    ctx->defaultSession = s;
    tevl_free(state->defaultName);
    state->defaultName = tevl_pool_strndup(ctx->generalPool, s->name, s->nameLength);
    if (note)
        tevl_post(ctx, XU_SEV_NOTE, TEVL_N_SESSION_DEFAULT, s->name);
}

} // namespace

TevlSessionState *tevl_session_state(TevlContext *ctx)
{
    auto *state = static_cast<TevlSessionState *>(ctx->sessions);
    if (state == NULL) {
        state = static_cast<TevlSessionState *>(tevl_alloc(ctx->generalPool, sizeof *state));
        if (state == NULL)
            return NULL;
        state->head.next = state->head.prev = &state->head;
        ctx->sessions = state;
    }
    return state;
}

TevlConnection *tevl_session_resolve(TevlContext *ctx, char *name)
{
    char empty[kNameRoom] = {};
    if (name == NULL)
        name = empty;
    if ((ctx->runMode & TEVL_RUN_SERVER) && name[0] != 0) {
        TevlSession *s = tevl_session_find(ctx, name, strlen(name));
        if (s != NULL)
            return s->connection;
    }
    if (ctx->sessionProvider == NULL)
        return NULL;
    void *connection = NULL;
    if (ctx->sessionProvider(ctx, name, &connection) != XU_OK)
        return NULL;
    name[kNameRoom - 1] = 0;
    return static_cast<TevlConnection *>(connection);
}

TevlSession *tevl_session_find(TevlContext *ctx, const char *name, uint64_t length)
{
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL || name == NULL)
        return NULL;
    for (TevlSession *s = state->head.next; s != &state->head; s = s->next)
        if (s->nameLength == length && tevl_name_equal(s->name, name, length))
            return s;
    return NULL;
}

TevlSession *tevl_session_create_detached(TevlContext *ctx, const char *name, uint64_t length,
                                          int32_t nodes, TevlConnection *connection,
                                          uint8_t serverSide)
{
    auto *s = static_cast<TevlSession *>(tevl_alloc(ctx->generalPool, sizeof(TevlSession)));
    if (s == NULL)
        return NULL;
    if (name == NULL || length == 0) {
        name = "tevl";
        length = 4;
    }
    s->name = tevl_pool_strndup(ctx->generalPool, name, length);
    if (s->name == NULL) {
        tevl_free(s);
        return NULL;
    }
    s->nameLength = length;
    s->connection = connection;
    if (connection != NULL) {
        connection->requestCount = 0;
        if (connection->modeFlags & CONN_SYNC_ONLY)
            s->flags |= 1;
    }
    s->nodes = nodes;
    s->serverSide = serverSide;
    return s;
}

TevlSession *tevl_session_create(TevlContext *ctx, const char *name, uint64_t length,
                                 int32_t nodes, TevlConnection *connection, uint8_t serverSide)
{
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL)
        return NULL;
    if (name == NULL || length == 0) {
        name = "tevl";
        length = 4;
    }
    if (tevl_session_find(ctx, name, length) != NULL)
        return NULL;
    TevlSession *s = tevl_session_create_detached(ctx, name, length, nodes, connection, serverSide);
    if (s == NULL)
        return NULL;
    s->prev = state->head.prev;
    s->next = &state->head;
    state->head.prev->next = s;
    state->head.prev = s;
    return s;
}

void tevl_session_unlink(TevlContext *ctx, TevlSession *s)
{
    if (s->next != NULL) {
        s->prev->next = s->next;
        s->next->prev = s->prev;
        s->next = s->prev = NULL;
    }
    if (ctx->defaultSession == s)
        ctx->defaultSession = NULL;
}

void tevl_session_free(TevlContext *ctx, TevlSession *s)
{
    if (s == NULL)
        return;
    tevl_free(s->name);
    tevl_free(s);
}

TevlSession *tevl_session_get(TevlContext *ctx, const char *name)
{
    char buffer[kNameRoom] = {};
    TevlConnection *resolved = NULL;
    if (name == NULL) {
        if (ctx->defaultSession != NULL)
            return static_cast<TevlSession *>(ctx->defaultSession);
        resolved = tevl_session_resolve(ctx, buffer);
        if (resolved == NULL)
            return NULL;
    } else {
        const size_t n = strlen(name);
        if (n >= kNameRoom)
            return NULL;
        memcpy(buffer, name, n);
    }
    const size_t length = strlen(buffer);
    TevlSession *s = tevl_session_find(ctx, length != 0 ? buffer : "tevl", length != 0 ? length : 4);
    if (s != NULL)
        return s;
    if (resolved == NULL && (resolved = tevl_session_resolve(ctx, buffer)) == NULL)
        return NULL;
    s = tevl_session_create(ctx, buffer, strlen(buffer), 0, resolved, 0);
    if (s == NULL || ctx->defaultSession != NULL)
        return s;
    becomeDefault(ctx, s, true);
    if (ctx->sessionChangedHandler != NULL)
        ctx->sessionChangedHandler(ctx, s->connection);
    return s;
}

void tevl_sessions_close(TevlContext *ctx)
{
    TevlSessionState *state = static_cast<TevlSessionState *>(ctx->sessions);
    if (state == NULL)
        return;
    while (state->head.next != &state->head) {
        TevlSession *s = state->head.next;
        TevlConnection *c = s->connection;
        if (s->serverSide && c != NULL) {
            c->ops->conn_control(c, CONN_CONTROL_END, 0, 0, 0, 0, NULL, NULL, NULL);
            c->ops->conn_close(c);
            c->ops->conn_release(c);
        }
        tevl_session_unlink(ctx, s);
        tevl_session_free(ctx, s);
    }
    tevl_free(state->defaultName);
    ctx->sessions = NULL;
    ctx->defaultSession = NULL;
    tevl_free(state);
}

void *tevl_default_connection(TevlContext *ctx)
{
    TevlSession *s = tevl_session_get(ctx, NULL);
    return s != NULL ? s->connection : NULL;
}

/* ---------------------------------------------------- session statement */

XUStatus tevl_stmt_session_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlCodeStream *stream = ctx->currentStream;
    auto *rec = static_cast<SessionStmt *>(tevl_arena_alloc(stream, sizeof(SessionStmt)));
    if (rec == NULL)
        return XU_NOMEM;
    rec->timeout = -1;
    /* an unexpected token, or a name that does not fit its field */
    auto refuse = [ctx](const TevlToken *t) {
        tevl_error_mark_compile(ctx, t, -1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TOKEN);
        tevl_token_list_free(ctx, NULL);
        return TEVL_E_TOKEN;
    };
    while (TevlToken *t = tevl_list_pop(list)) {
        if (t->kind == TK_LPAREN) {
            tevl_list_push(list, t);
            rec->nameExpr = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND | 0x80000);
            if (rec->nameExpr == NULL)
                return ctx->lastStatus;
            continue;
        }
        if (t->kind == TK_NAME && list->head != NULL && list->head->kind == TK_EQ) {
            tevl_token_drop(ctx, list);
            const bool library = t->textLength == 6 && tevl_name_equal(t->text, "tevlib", 6);
            const bool timeout = t->textLength == 7 && tevl_name_equal(t->text, "timeout", 7);
            if (!library && !timeout)
                continue;
            TevlToken *value = tevl_list_pop(list);
            if (value == NULL) {
                tevl_error_mark_compile(ctx, t, -1);
                tevl_post(ctx, XU_SEV_ERROR, TEVL_E_INCOMPLETE);
                return TEVL_E_INCOMPLETE;
            }
            if (library) {
                if (value->textLength >= kLibraryRoom)
                    return refuse(value);
                memcpy(rec->tevlib, value->text, value->textLength);
                rec->tevlib[value->textLength] = 0;
            } else {
                double d = 0;
                int64_t i = 0;
                if (value->text != NULL && tevl_text_to_double(ctx, value->text, &d, &i) == 0)
                    rec->timeout = d != 0 ? tevl_double_to_int(d) : i;
            }
            continue;
        }
        if ((t->kind == TK_NAME || t->kind == TK_STRING) && t->text != NULL) {
            /* a name must fit the record: it is refused, never cut */
            if (t->textLength >= kNameRoom)
                return refuse(t);
            memcpy(rec->name, t->text, t->textLength);
            rec->name[t->textLength] = 0;
            continue;
        }
        return refuse(t);
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_SESSION);
    if (e == NULL)
        return XU_NOMEM;
    e->payload = rec;
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_session_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    auto *rec = static_cast<SessionStmt *>(entry->payload);
    char name[kNameRoom];
    memcpy(name, rec->name, sizeof name);
    if (rec->nameExpr != NULL) {
        TevlValue *v = tevl_evaluate(ctx, rec->nameExpr, NULL, NULL);
        if (v == NULL)
            return ctx->lastStatus;
        if (v->type == TEVL_STRING) {
            /* a computed name that does not fit is refused */
            if (v->length < 0 || static_cast<uint64_t>(v->length) >= kNameRoom) {
                tevl_value_release(ctx, v, 0);
                tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SESSION_UNAVAILABLE, "(a name longer than 295 bytes)");
                return TEVL_E_SESSION_UNAVAILABLE;
            }
            memcpy(name, v->payload.text, static_cast<size_t>(v->length));
            name[v->length] = 0;
        }
        tevl_value_release(ctx, v, 0);
    }
    if (name[0] != 0) {
        const size_t length = strlen(name);
        TevlSession *s = tevl_session_find(ctx, name, length);
        if (s == NULL) {
            TevlConnection *c = tevl_session_resolve(ctx, name);
            if (c != NULL)
                s = tevl_session_create(ctx, name, strlen(name), 0, c, 0);
            if (s != NULL && ctx->defaultSession == NULL)
                becomeDefault(ctx, s, true);
        }
        if (s == NULL || s->connection == NULL) {
            tevl_error_mark_run(ctx, NULL, -1);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SESSION_UNAVAILABLE, name);
            return TEVL_E_SESSION_UNAVAILABLE;
        }
        if (ctx->sessionChangedHandler != NULL)
            ctx->sessionChangedHandler(ctx, s->connection);
        TevlBinding *b = tevl_variable_find(ctx, s->name, s->nameLength, NULL, 1);
        if (b != NULL && b->value != NULL) {
            tevl_value_release(ctx, b->value, 1);
            b->value->type = TEVL_T_SESSION;
            b->value->payload.ptr = s->connection;
        }
        if (ctx->defaultSession != s)
            becomeDefault(ctx, s, true);
    } else if (ctx->defaultSession == NULL) {
        TevlConnection *c = tevl_session_resolve(ctx, name);
        if (c != NULL && tevl_session_find(ctx, name[0] ? name : "tevl", name[0] ? strlen(name) : 4) == NULL) {
            TevlSession *s = tevl_session_create(ctx, name, strlen(name), 0, c, 0);
            if (s != NULL)
                becomeDefault(ctx, s, true);
        }
    }
    if (rec->timeout >= 0) {
        XUStatus st = sendOne(ctx, "timeout", namedInt(ctx, "time", rec->timeout));
        if (st != XU_OK) {
            tevl_error_mark_run(ctx, NULL, -1);
            return st;
        }
    }
    if (rec->tevlib[0] != 0) {
        XUStatus st = sendOne(ctx, "xucstate.setsessopt", namedText(ctx, "tevlib", rec->tevlib));
        if (st != XU_OK) {
            tevl_error_mark_run(ctx, NULL, -1);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SESSION_LIBRARY);
            return TEVL_E_SESSION_LIBRARY;
        }
        tevl_post(ctx, XU_SEV_NOTE, TEVL_N_SESSION_LIBRARY, rec->tevlib);
    }
    return XU_OK;
}

/* ---------------------------------------------------- default statement */

XUStatus tevl_stmt_default_compile(TevlContext *ctx)
{
    TevlList *list = tevl_stmt_tokens(ctx);
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_DEFAULT);
    if (e == NULL)
        return XU_NOMEM;
    TevlToken *first = list->head;
    const bool clear = first != NULL && first->kind == TK_NAME && first->textLength == 5 &&
                       tevl_name_equal(first->text, "clear", 5);
    const bool print = first != NULL && first->kind == TK_NAME && first->textLength == 5 &&
                       tevl_name_equal(first->text, "print", 5);
    if (clear || print) {
        tevl_token_drop(ctx, list);
        while (TevlToken *t = tevl_list_pop(list)) {
            const char *w = t->text;
            const uint64_t n = t->textLength;
            if (clear && w != NULL && ((n == 6 && tevl_name_equal(w, "result", 6)) ||
                                       (n == 1 && tevl_name_equal(w, "r", 1))))
                e->flags |= 0x2000000;
            else if (clear && w != NULL && n == 6 && tevl_name_equal(w, "status", 6))
                e->flags |= 0x4000000;
            else if (t->kind == TK_NAME && tevl_token_is_keyword(t, KW_DISPOSITION))
                e->flags |= TEVL_FRAME_PRINT_DISPOSITION;
            else if (t->kind == TK_NAME && tevl_token_is_keyword(t, KW_LOGS))
                e->flags |= TEVL_FRAME_PRINT_LOGS;
            else if (w != NULL)
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DEFAULT_WORD, w);
            else
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DEFAULT_TOKEN);
        }
        return tevl_stmt_done(ctx);
    }
    auto *rec = static_cast<DefaultRecord *>(tevl_arena_alloc(ctx->currentStream, sizeof(DefaultRecord)));
    if (rec == NULL)
        return XU_NOMEM;
    e->payload = rec;
    while (TevlToken *t = tevl_list_pop(list)) {
        TevlPathStep **slot = NULL;
        const char *w = t->text;
        const uint64_t n = t->textLength;
        if (w != NULL && t->kind == TK_NAME) {
            if ((n == 6 && tevl_name_equal(w, "result", 6)) || (n == 1 && tevl_name_equal(w, "r", 1)))
                slot = &rec->result;
            else if (n == 6 && tevl_name_equal(w, "status", 6))
                slot = &rec->status;
            else if (n == 8 && tevl_name_equal(w, "metadata", 8))
                slot = &rec->metadata;
            else if (n == 7 && tevl_name_equal(w, "perline", 7))
                slot = &rec->perline;
        }
        if (slot == NULL) {
            if (w != NULL)
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DEFAULT_WORD, w);
            else
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DEFAULT_TOKEN);
            continue;
        }
        if (list->head == NULL || list->head->kind != TK_EQ) {
            tevl_error_mark_compile(ctx, t, -1);
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_EQUALS);
            tevl_token_list_free(ctx, NULL);
            return TEVL_E_NO_EQUALS;
        }
        tevl_token_drop(ctx, list);
        *slot = tevl_parse_statement_expr(list, ctx, TP_END | TP_OPERAND);
        if (*slot == NULL)
            return ctx->lastStatus;
    }
    return tevl_stmt_done(ctx);
}

XUStatus tevl_stmt_default_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL)
        return XU_NOMEM;
    ctx->frame->frameFlags |= entry->flags & (TEVL_FRAME_PRINT_DISPOSITION | TEVL_FRAME_PRINT_LOGS);
    auto *rec = static_cast<DefaultRecord *>(entry->payload);
    if (rec != NULL) {
        struct {
            TevlPathStep *path;
            TevlValue **var;
        } targets[] = {{rec->result, &state->defaultResult},
                       {rec->status, &state->defaultStatus},
                       {rec->metadata, &state->defaultMetadata}};
        for (auto &t : targets) {
            if (t.path == NULL)
                continue;
            TevlValue *cell = tevl_assign(ctx, t.path);
            if (cell == NULL)
                return ctx->lastStatus;
            *t.var = cell;
        }
        return XU_OK;
    }
    if ((entry->flags & 0x2000000) && state->defaultResult != NULL) {
        tevl_value_release(ctx, state->defaultResult, 1);
        state->defaultResult = NULL;
    }
    if ((entry->flags & 0x4000000) && state->defaultStatus != NULL) {
        tevl_value_release(ctx, state->defaultStatus, 1);
        state->defaultStatus = NULL;
    }
    return XU_OK;
}

/* ------------------------------------------------------------ builtins */

/* UTF-16 units of a UTF-8 name: the columns the formatter's "%-20hs"
 * fills (a character past U+FFFF takes two). */
static size_t nameUnits(const char *name, size_t bytes)
{
    size_t units = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        units += (c & 0xc0) != 0x80;
        units += c >= 0xf0;
    }
    return units;
}

XUStatus tevl_builtin_list_sessions(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_int(a->result, 0);
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL || state->head.next == &state->head)
        return XU_OK;
    /* The name goes in whole, whatever its length: only the short rest of
     * the line passes the formatter, whose room is bounded. */
    TevlStrbuf *line = tevl_strbuf_create(ctx, 256);
    if (line == NULL)
        return XU_NOMEM;
    for (TevlSession *s = state->head.next; s != &state->head; s = s->next) {
        char rest[64];
        tevl_format_message_buf(ctx, rest, sizeof rest, " %d Nodes %hs ", static_cast<int>(s->nodes),
                                s->serverSide ? "ServerSide" : "");
        const size_t units = nameUnits(s->name, s->nameLength);
        XUStatus st = tevl_strbuf_append_bytes(ctx, line, s->name, s->nameLength);
        static const char kPad[21] = "                    ";
        if (st == XU_OK && units < 20)
            st = tevl_strbuf_append_bytes(ctx, line, kPad, 20 - units);
        if (st == XU_OK)
            st = tevl_strbuf_append_text(ctx, line, rest);
        if (st != XU_OK) {
            tevl_strbuf_free(ctx, line);
            return st;
        }
        tevl_output_strbuf(ctx, line);
    }
    tevl_strbuf_free(ctx, line);
    return XU_OK;
}

XUStatus tevl_builtin_closeconn(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count == 1 && tevl_arg_is(a, 0, TEVL_STRING)) {
        const char *name = tevl_arg_text(a, 0);
        TevlSession *s = tevl_session_get(ctx, name != NULL && *name ? name : NULL);
        if (s == NULL)
            return XU_OK;
        if (s->connection != NULL) {
            TevlTransport *t = s->connection->ops->conn_transport(s->connection);
            const int number = t != NULL ? t->number(t, 0) : 0;
            s->connection->ops->conn_close(s->connection);
            xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"Cal [%d] has been closed", 0, number);
        }
    }
    tevl_set_int(a->result, 0);
    return XU_OK;
}

XUStatus tevl_builtin_reconnect(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlSession *s = tevl_session_get(ctx, NULL);
    if (s != NULL && s->connection != NULL) {
        static const uint64_t kZero[15] = {};
        s->connection->ops->conn_close(s->connection);
        if (s->connection->ops->conn_connect(s->connection, kZero) != XU_OK)
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RECONNECT);
    }
    tevl_value_release(ctx, a->result, 1);
    a->result->type = TEVL_NIL;
    return XU_OK;
}

XUStatus tevl_builtin_uuid(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_bool(a->result, 1);
    const char *name = NULL;
    if (a->count > 1) {
        tevl_post(ctx, XU_SEV_WARNING, (XUStatus)0x8afff0c4);
        return XU_OK;
    }
    if (a->count == 1)
        name = tevl_arg_text(a, 0);
    TevlSession *s = tevl_session_get(ctx, name);
    if (s == NULL || s->connection == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_NOSESSION, name != NULL ? name : "<none>");
        return XU_OK;
    }
    const char *uuid = s->connection->ops->conn_session_uuid(s->connection);
    if (uuid == NULL || strlen(uuid) < 36)
        return XU_OK;
    tevl_set_text(ctx, a->result, uuid, 36);
    return XU_OK;
}

XUStatus tevl_builtin_batchmode(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_int(a->result, 0);
    TevlSession *s = tevl_session_get(ctx, NULL);
    if (s == NULL)
        return XU_OK;
    TevlConnection *c = s->connection;
    ctx->sessionLock->lockAcquire(ctx->sessionLock, XU_LOCK_EXCLUSIVE, 1);
    tevl_session_unlink(ctx, s);
    ctx->sessionLock->lockRelease(ctx->sessionLock);
    xutEventPost(ctx->selectPop, 1);
    auto *ext = static_cast<XUCalExt *>(ctx->calBinding);
    if (c != NULL) {
        if (ext != NULL && ext->cal_batch_attach != NULL)
            ext->cal_batch_attach(c);
        if (c->ops->conn_batch_start(c, ctx->errorJournal) == 0)
            tevl_post(ctx, XU_SEV_NOTE, (XUStatus)0x8afff0d3);
        static const uint64_t kZero[15] = {};
        c->ops->conn_close(c);
        XUStatus st = c->ops->conn_connect(c, kZero);
        if (st != XU_OK)
            tevl_post_status(ctx, XU_SEV_WARNING, st);
    }
    /* the record left the list: it goes now, its connection stays the host's */
    tevl_session_free(ctx, s);
    return XU_OK;
}

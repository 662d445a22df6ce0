/*
 * embed.cc - the embedded interpreter: an object a server makes to run
 * TEVL source for a client (its context's output, session lookup and step
 * hook go through the embedding) or, as a worker, to serve the requests
 * its controller sends over a channel.
 *
 * The channel reader never takes a message longer than the cap, and never
 * leaves the bytes of a message it does not use in the channel: they are
 * read and dropped, so the next header is read where it begins.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"
#include "xutevl_embed.h"

namespace {

constexpr char kFile[] = "tevl_embed";

// Finds the embedded object through the session state that tevl_embed_create links to the context.
// The result is NULL for a context without session state or without that link, and callers treat
// that as "not embedded".
TevlEmbedded *embeddedOf(TevlContext *ctx)
{
    auto *state = static_cast<TevlSessionState *>(ctx->sessions);
    return state != NULL ? static_cast<TevlEmbedded *>(state->embedded) : NULL;
}

// Reports a status on the controller's channel, with the file name and the caller's fixed line
// number. It does nothing when there is no controller, channel or recordStatus entry, so callers
// need no checks of their own.
void record(TevlEmbedded *e, XUStatus st, int line)
{
    if (e->controller != NULL && e->controller->channel != NULL &&
        e->controller->channel->recordStatus != NULL)
        e->controller->channel->recordStatus(e->controller->channel, st, kFile, line);
}

/* Read and drop n bytes of the channel. */
XUStatus drain(TevlChannel *ch, uint64_t n)
{
    char buffer[4096];
    while (n > 0) {
        // Reads at most one buffer per turn: for n = 10000 the steps are 4096, 4096 and 1808. With
        // n = 0 nothing is read and XU_OK comes back. A failed read returns at once with the rest
        // still in the channel.
        const uint64_t step = n < sizeof buffer ? n : sizeof buffer;
        XUStatus st = ch->read(ch, buffer, step);
        if (st != XU_OK)
            return st;
        n -= step;
    }
    return XU_OK;
}

// The lengths are compared before the bytes, so name need not end in a zero byte and "VARS" does
// not match "VARS2". Case counts. Empty slots and unnamed members are passed over, and the first
// of two equal names wins.
TevlValue *varMember(TevlValue *vars, const char *name, size_t length)
{
    if (vars == NULL || vars->type != TEVL_LIST)
        return NULL;
    for (int64_t i = 0; i < vars->length; ++i) {
        TevlValue *m = vars->payload.slots[i];
        if (m != NULL && m->name != NULL && strlen(m->name) == length &&
            memcmp(m->name, name, length) == 0)
            return m;
    }
    return NULL;
}

// Declared early because failCreate, defined before it, tears down a half-built object with it.
XUStatus embedDestroy(TevlEmbedded *e);

// NULL has two meanings here, and parms->status tells them apart: XU_OK means the variable is
// absent or there is no context, XU_NOMEM that it was found but could not be converted. The caller
// releases a value it gets.
TevlValue *embedFetchVar(TevlEmbedded *e, TevlEmbedParms *parms, const char *name, size_t length)
{
    parms->status = XU_OK;
    TevlValue *m = varMember(parms->vars, name, length);
    if (m == NULL || e->context == NULL)
        return NULL;
    TevlValue *v = tevl_value_from_wire(e->context, m, 0);
    if (v == NULL)
        parms->status = XU_NOMEM;
    return v;
}

// With a controller in mode 0 the object is a worker: the source and list arguments are ignored
// and requests are served from the channel. In the other cases the source is compiled and run, and
// its status is sent if there is a channel.
XUStatus embedRun(TevlEmbedded *e, const char *source, int list, void *)
{
    TevlController *c = e->controller;
    if (c != NULL && c->mode == 0)
        return tevl_embed_serve(e);
    TevlContext *ctx = e->context;
    if (ctx == NULL || source == NULL)
        return XU_ARGERROR;
    if (list)
        ctx->optionWord |= TEVL_OPT_LIST;
    XUStatus st = tevl_compile_source(ctx, source);
    if (st == XU_OK && list)
        tevl_code_list(ctx, 1, 100000, 0, NULL);
    // A program that failed to compile is not run, but control still reaches the send below, so
    // the other end gets its final message and does not wait for it.
    if (st != XU_OK)
        xuJnlMessage(e->journal, XU_SEV_ERROR, TEVL_E_EMBED_COMPILE);
    else
        st = tevl_finish_and_run(ctx);
    if (c == NULL || c->channel == NULL)
        return st;
    /* the end of the exchange carries the run's status */
    unsigned char message[sizeof(TevlChannelHeader) + 4];
    // Type 3 with length 4 is what tevl_embed_serve takes as the end of an exchange that carries a
    // status.
    TevlChannelHeader h = {3, 0, 4};
    memcpy(message, &h, sizeof h);
    memcpy(message + sizeof h, &st, 4);
    XUStatus sent = c->channel->write(c->channel, message, sizeof message);
    record(e, XU_OK, 1374);
    record(e, st, 1375);
    // The run's status comes first; a failed write is returned just when the run itself succeeded.
    return sent != XU_OK && st == XU_OK ? sent : st;
}

int embedPrint(TevlContext *ctx, const char *text, uint32_t level)
{
    return tevl_embed_print(ctx, text, static_cast<int>(level));
}

// The shared way out for failures in tevl_embed_create. The status goes to the journal, the
// channel and parms. e is NULL when nothing was allocated yet; otherwise record has to come before
// embedDestroy, which frees the object that record reads.
XUStatus failCreate(TevlEmbedParms *p, XUJnlh journal, TevlEmbedded *e, XUStatus st)
{
    if (journal != NULL)
        xuJnlMessage(journal, XU_SEV_ERROR, st);
    if (e != NULL) {
        record(e, st, 0);
        embedDestroy(e);
    }
    p->status = st;
    return st;
}

// Also called on objects whose creation stopped halfway, so each part is checked before it is
// given back. The context goes before the worker, because the context's session lookup reads
// e->worker. The object itself goes last.
XUStatus embedDestroy(TevlEmbedded *e)
{
    if (e == NULL)
        return XU_OK;
    if (e->context != NULL)
        e->context->tevl_context_destroy(e->context);
    if (e->scratchPool != NULL)
        xuKernel->xuScratchPoolPut(xuKernel, e->scratchPool);
    TevlController *c = e->controller;
    // A registration of 0 means that the registry was not given this object, so there is nothing
    // to remove.
    if (c != NULL && c->registry != NULL && e->registration != 0 && c->registry->remove != NULL)
        c->registry->remove(c, e->registration);
    // The 0x1000 flag marks a worker that tevl_embed_create made. One passed in through
    // parms->worker lacks it and stays with its owner. The registry lets go of the worker before
    // it is destroyed.
    if ((e->flags & 0x1000) && e->worker != NULL) {
        if (c != NULL && c->registry != NULL && c->registry->detach != NULL)
            c->registry->detach(c, e->worker);
        if (e->worker->destroy != NULL)
            e->worker->destroy(e->worker);
    }
    tevl_free(e);
    return XU_OK;
}

} // namespace

// Used when the object has no print callback. The text is passed as an argument and not as the
// format, so a percent sign in program output is printed as it is.
void tevl_embed_default_print(const TevlEmbedRecord *r)
{
    auto *e = static_cast<TevlEmbedded *>(r->owner);
    if (e != NULL && e->journal != NULL)
        xuJnlPrint(e->journal, r->level, u"%hs", 0, r->text);
}

XUStatus tevl_embed_print(TevlContext *ctx, const char *text, int level)
{
    TevlEmbedded *e = embeddedOf(ctx);
    if (e == NULL || e->journal == NULL || text == NULL)
        return XU_OK;
    // For levels 2 to 4 the text up to the first colon, and one space after it, is cut: "NOTE: a:
    // b" becomes "a: b". Text without a colon is left whole. The pointer just moves forward within
    // the caller's string.
    if (level >= 2 && level <= 4 && text[0] != 0) {
        const char *colon = strchr(text, ':');
        if (colon != NULL) {
            text = colon + 1;
            if (*text == ' ')
                ++text;
        }
    }
    // Built after the cut, so the length matches the text that is passed on. The record lives on
    // the stack and its text belongs to the caller, so both can be relied on just during the
    // callback.
    TevlEmbedRecord r = {text, strlen(text), level, e};
    (e->printCallback != NULL ? e->printCallback : tevl_embed_default_print)(&r);
    return XU_OK;
}

// Looks up a session by name. An unknown name, or "server" without a worker, is no error: XU_OK
// comes back with *connection set to NULL, so the caller has to test the connection.
XUStatus tevl_embed_session(TevlContext *ctx, char *name, void **connection)
{
    TevlEmbedded *e = embeddedOf(ctx);
    if (connection != NULL)
        *connection = NULL;
    if (e == NULL || name == NULL || connection == NULL)
        return XU_OK;
    // An empty name stands for "server" and is rewritten in the caller's buffer, which needs room
    // for 7 bytes with the terminator.
    if (name[0] == 0)
        memcpy(name, "server", 7);
    if (strcmp(name, "server") == 0 && e->worker != NULL)
        *connection = e->worker->connection;
    return XU_OK;
}

// Step hook of the context: a nonzero result reports a stop asked for by the controller's stop
// word or by its registry's poll. The poll is not called once the stop word is set. Without a
// controller the result is 0.
int tevl_embed_step(TevlContext *ctx)
{
    TevlEmbedded *e = embeddedOf(ctx);
    TevlController *c = e != NULL ? e->controller : NULL;
    if (c == NULL)
        return 0;
    if ((c->stopWord != NULL && *c->stopWord != 0) ||
        (c->registry != NULL && c->registry->poll != NULL && c->registry->poll(c) != 0))
        return static_cast<int>(XU_FAILED);
    return 0;
}

// Builds the worker's own parameter object from a list of values, calling itself for nested lists.
// *out is cleared first and filled at the very end, so it stays NULL on failure.
XUStatus tevl_embed_params(TevlWorker *w, XUPoolh pool, TevlValue **params, int64_t count,
                           void **out)
{
    if (out != NULL)
        *out = NULL;
    if (w == NULL || out == NULL || w->paramsCreate == NULL || w->paramsAdd == NULL ||
        (count > 0 && params == NULL))
        return XU_ARGERROR;
    // The first value alone decides whether the object is created as named. An empty list, or a
    // NULL first value, gives an unnamed one.
    const bool named = count > 0 && params[0] != NULL && params[0]->name != NULL;
    void *object = w->paramsCreate(w, pool, named ? 1 : 0);
    if (object == NULL)
        return XU_NOMEM;
    for (int64_t i = 0; i < count; ++i) {
        const TevlValue *v = params[i];
        // A NULL value is skipped without a placeholder, so the values after it move up one
        // position.
        if (v == NULL)
            continue;
        TevlEmbedParam p = {};
        p.type = v->type;
        // The name, like text and blob data below, is a pointer into the value and not a copy, so
        // the values must outlive the paramsAdd call.
        p.name = v->name;
        switch (v->type) {
        case TEVL_INT32:
            p.value.i32 = v->payload.i32;
            break;
        case TEVL_INT64:
            p.value.i64 = v->payload.i64;
            break;
        case TEVL_DOUBLE:
            p.value.d = v->payload.d;
            break;
        case TEVL_STRING:
            p.value.text = v->payload.text != NULL ? v->payload.text : "";
            break;
        case TEVL_BOOLEAN:
            p.value.i64 = v->payload.b != 0;
            break;
        // These kinds pass two plain words, the 64-bit payload and the length.
        case TEVL_TABLE:
        case TEVL_ITEMS:
            p.value.words[0] = static_cast<uint64_t>(v->payload.i64);
            p.value.words[1] = static_cast<uint64_t>(v->length);
            break;
        case TEVL_BLOB:
            p.value.bytes.data = v->payload.bytes;
            p.value.bytes.length = static_cast<uint64_t>(v->length);
            break;
        // A nested list becomes an object in the same pool. An empty one gives an object with
        // count 0, and a failure at any depth ends the whole build.
        case TEVL_LIST: {
            XUStatus st = tevl_embed_params(w, pool, v->payload.slots, v->length, &p.value.list.object);
            if (st != XU_OK)
                return st;
            p.value.list.count = v->length;
            break;
        }
        default:
            /* a kind no parameter object holds */
            return XU_BADINPUT;
        }
        XUStatus st = w->paramsAdd(w, object, &p);
        if (st != XU_OK)
            return st;
    }
    *out = object;
    return XU_OK;
}

// Serves requests until the end message, a channel error or a message over the cap. After a first
// failure it goes on reading but runs no more requests, so the channel is still emptied up to the
// end message.
XUStatus tevl_embed_serve(TevlEmbedded *e)
{
    TevlController *c = e->controller;
    TevlChannel *ch = c != NULL ? c->channel : NULL;
    if (ch == NULL || ch->read == NULL)
        return XU_ARGERROR;
    if (ch->nextMessageId != NULL)
        ch->nextMessageId(ch);
    // failure keeps the first error met on this side; received holds the status that the
    // controller's end message carries.
    XUStatus failure = XU_OK, received = XU_OK;
    for (;;) {
        TevlChannelHeader h;
        XUStatus st = ch->read(ch, &h, sizeof h);
        if (st != XU_OK) {
            if (failure == XU_OK)
                failure = st;
            break;
        }
        /* a length past the cap cannot be skipped safely: the exchange ends */
        if (h.length > TEVL_EMBED_MAX_MESSAGE) {
            if (failure == XU_OK)
                failure = XU_BADINPUT;
            record(e, XU_BADINPUT, 551);
            break;
        }
        if (h.type == 3) {
            // A 4-byte body is the controller's status. A body of another length is dropped and
            // leaves received at XU_OK.
            if (h.length == 4) {
                int32_t status = 0;
                st = ch->read(ch, &status, 4);
                received = st == XU_OK ? static_cast<XUStatus>(status) : st;
            } else {
                st = drain(ch, h.length);
            }
            record(e, st, 551);
            break;
        }
        // A message of an unknown type is stepped over: for type 7 with length 100, 100 bytes are
        // dropped and the next header is read.
        if (h.type != 1) {
            st = drain(ch, h.length);
            record(e, st, 551);
            if (st != XU_OK) {
                if (failure == XU_OK)
                    failure = st;
                break;
            }
            continue;
        }
        // An empty request gives NULL without being an error and is passed over below. When memory
        // runs out, bytes is NULL too, but the failure is kept and the body is still dropped.
        void *bytes = h.length != 0 ? e->scratchPool->memAlloc(e->scratchPool, h.length, 0) : NULL;
        if (h.length != 0 && bytes == NULL) {
            st = XU_NOMEM;
            if (failure == XU_OK)
                failure = st;
        }
        if (bytes == NULL || failure != XU_OK) {
            /* the message is not used: its bytes go */
            XUStatus d = drain(ch, h.length);
            record(e, failure != XU_OK ? failure : d, 551);
            if (d != XU_OK)
                break;
            continue;
        }
        st = ch->read(ch, bytes, h.length);
        // After a broken read it is not known where the next header starts, so the loop ends here.
        if (st != XU_OK) {
            failure = st;
            break;
        }
        TevlRequest *req = NULL;
        if (e->worker == NULL || e->worker->decode == NULL)
            st = XU_NOTSUPPORTED;
        else
            st = e->worker->decode(e->worker, e->scratchPool, bytes, h.length, &req);
        record(e, st, 521);
        if (st == XU_OK && req != NULL && req->name != NULL) {
            // The name is copied because the split below writes a zero byte over the dot.
            char *name = static_cast<char *>(e->scratchPool->memAlloc(e->scratchPool, strlen(req->name) + 1, 0));
            if (name == NULL) {
                st = XU_NOMEM;
            } else {
                strcpy(name, req->name);
                // Splits at the first dot: "table.fetch" gives set "table" and action "fetch",
                // "a.b.c" gives "a" and "b.c", and "echo" gives a NULL set and action "echo".
                char *dot = strchr(name, '.');
                const char *set = NULL, *action = name;
                if (dot != NULL) {
                    *dot = 0;
                    set = name;
                    action = dot + 1;
                }
                TevlWorker *w = e->worker;
                // A worker with both parameter entries gets a built object; one without them gets
                // the raw values through action.
                if (w->paramsCreate != NULL && w->runParams != NULL) {
                    void *object = NULL;
                    st = tevl_embed_params(w, e->scratchPool, req->params, req->count, &object);
                    if (st == XU_OK)
                        st = w->runParams(w, set, action, object, e->scratchPool);
                } else {
                    st = w->action != NULL
                             ? w->action(w, set, action, req->params, req->count, e->scratchPool)
                             : XU_NOTSUPPORTED;
                }
            }
        }
        if (st != XU_OK && failure == XU_OK)
            failure = st;
        // The message bytes, the name copy and the parameters of this request all come from this
        // pool, so a worker must not keep pointers to them past its call.
        e->scratchPool->poolReset(e->scratchPool);
        record(e, st, 551);
    }
    // An error on this side hides the status the controller sent.
    const XUStatus result = failure != XU_OK ? failure : received;
    record(e, result, 564);
    return result;
}

/* ------------------------------------------------- the controller object */

namespace {

/* Append an item (its data copied into the object's pool) and post the
 * queue's event. */
XUStatus enqueue(TevlControllerObject *o, const void *data, uint64_t length, uint32_t kind,
                 uint32_t subKind)
{
    auto *item = static_cast<TevlQueueItem *>(tevl_alloc(o->pool, sizeof(TevlQueueItem)));
    // The extra byte keeps the requested size above zero for an empty item, so a NULL here means
    // that memory ran out.
    void *copy = item != NULL ? o->pool->memAlloc(o->pool, length + 1, 0) : NULL;
    if (copy == NULL) {
        tevl_free(item);
        return XU_NOMEM;
    }
    if (length != 0)
        memcpy(copy, data, length);
    item->data = copy;
    item->length = length;
    item->kind = kind;
    item->subKind = subKind;
    // Linking the item and moving the tail happen under one lock, so a reader sees both or
    // neither. The event is posted after the release, when the item can already be taken.
    o->lock->lockAcquire(o->lock, XU_LOCK_EXCLUSIVE, 1);
    (o->tail != NULL ? o->tail->next : o->head) = item;
    o->tail = item;
    o->lock->lockRelease(o->lock);
    xutEventPost(o->event, 1);
    return XU_OK;
}

/* A status as the server's message number. */
uint32_t messageNumber(XUStatus st)
{
    const uint32_t u = static_cast<uint32_t>(st);
    // Bits 22 to 29 and 11 to 13 form the part above 10000, the low 11 bits the rest; the severity
    // bits are dropped. For 0x80400805 these are 1, 1 and 5, so the result is (1 * 8 + 1) * 10000
    // + 5 = 90005.
    return (((u >> 22) & 0xff) * 8 + ((u >> 11) & 7)) * 10000 + (u & 0x7ff);
}

} // namespace

// Takes the oldest item, waiting for one if the queue is empty. After 25 rounds without an item it
// returns XU_FAILED. The item is copied to out and freed, but its data stays in the object's pool.
XUStatus tevl_embed_queue_pop(TevlControllerObject *o, void *, TevlQueueItem *out)
{
    if (o == NULL || out == NULL)
        return XU_ARGERROR;
    for (int round = 0; round < 25; ++round) {
        o->lock->lockAcquire(o->lock, XU_LOCK_EXCLUSIVE, 1);
        TevlQueueItem *item = o->head;
        if (item != NULL) {
            o->head = item->next;
            // With the last item gone the tail must be cleared as well, or the next enqueue would
            // link its item to freed memory.
            if (o->head == NULL)
                o->tail = NULL;
            *out = *item;
            out->next = NULL;
            tevl_free(item);
            o->lock->lockRelease(o->lock);
            return XU_OK;
        }
        o->lock->lockRelease(o->lock);
        xutEventClear(o->event);
        XUEventh events[1] = {o->event};
        // The wait has a time limit, and the queue is looked at again whether the event or the
        // limit ended it.
        xuWaitForEvents(xuTaskCurrent(xuKernel), 1, events, NULL, 0, 2000);
    }
    return XU_FAILED;
}

XUStatus tevl_embed_send_status(TevlControllerObject *o, XUPoolh, uint32_t kind, XUStatus status)
{
    // A status is sent for kind 4 and needs a channel; the message has the same form as the one
    // embedRun sends, so it ends the loop in tevl_embed_serve.
    if (kind != 4 || o == NULL || o->channel == NULL)
        return XU_FAILED;
    unsigned char message[sizeof(TevlChannelHeader) + 4];
    const TevlChannelHeader h = {3, 0, 4};
    memcpy(message, &h, sizeof h);
    memcpy(message + sizeof h, &status, 4);
    return o->channel->write(o->channel, message, sizeof message);
}

// Encodes a request, then either queues the bytes (kind 4) or sends them on the channel, runs the
// action on the object's own worker and queues the resulting number. The return value covers
// encoding, sending and queueing, not the outcome of the action.
XUStatus tevl_embed_request(TevlControllerObject *o, TevlRequest *request, uint32_t kind, void *)
{
    if (o == NULL || request == NULL || request->name == NULL || o->encode == NULL)
        return XU_ARGERROR;
    XUPoolh scratch = xuKernel->xuScratchPoolGet(xuKernel);
    if (scratch == NULL)
        return XU_NOMEM;
    void *bytes = NULL;
    uint64_t length = 0;
    XUStatus st = o->encode(o, scratch, request, &bytes, &length);
    /* the channel's reader refuses a longer message: it never goes out */
    if (st == XU_OK && length > TEVL_EMBED_MAX_MESSAGE)
        st = CONN_TOO_LARGE;
    if (st != XU_OK) {
        if (o->channel != NULL && o->channel->recordStatus != NULL)
            o->channel->recordStatus(o->channel, st, kFile, 1062);
    } else if (kind == 4) {
        // enqueue copies the bytes into the object's pool, so the scratch pool can be given back
        // below.
        st = enqueue(o, bytes, length, 2, 4);
    } else {
        /* forwarded: the worker sees the request on the channel and runs it */
        const TevlChannelHeader h = {1, 0, length};
        // The header goes first, with the exact body length that the reader uses to find the next
        // header. Without a channel nothing is sent, and the action still runs.
        if (o->channel != NULL && (st = o->channel->write(o->channel, &h, sizeof h)) == XU_OK)
            st = o->channel->write(o->channel, bytes, length);
        char *name = tevl_pool_strdup(scratch, request->name);
        if (st == XU_OK && name == NULL)
            st = XU_NOMEM;
        if (st == XU_OK) {
            char *dot = strchr(name, '.');
            const char *set = NULL, *action = name;
            if (dot != NULL) {
                *dot = 0;
                set = name;
                action = dot + 1;
            }
            xutEventPost(o->secondEvent, 1);
            // The 0x4000 flag is set for just the time of the run and is cleared whatever the
            // outcome.
            o->worker.flags |= 0x4000;
            // Kept apart from st: a failed action is an answer for the queue, not a failure of
            // this call. It stays XU_NOTSUPPORTED if the worker has no entry to run it.
            XUStatus ran = XU_NOTSUPPORTED;
            TevlWorker *w = &o->worker;
            if (w->paramsCreate != NULL && w->runParams != NULL) {
                void *object = NULL;
                ran = tevl_embed_params(w, scratch, request->params, request->count, &object);
                if (ran == XU_OK)
                    ran = w->runParams(w, set, action, object, scratch);
            } else if (w->action != NULL) {
                ran = w->action(w, set, action, request->params, request->count, scratch);
            }
            o->worker.flags &= ~0x4000u;
            /* the final status, as the server's message number */
            const uint32_t number = messageNumber(ran);
            st = enqueue(o, &number, sizeof number, 3, 2);
        }
        if (o->channel != NULL && o->channel->recordStatus != NULL)
            o->channel->recordStatus(o->channel, st, kFile, 1062);
    }
    xuKernel->xuScratchPoolPut(xuKernel, scratch);
    return st;
}

// Creates the embedded object, as a worker (controller mode 0, no context) or as an interpreter
// with a context. On failure it returns NULL with the reason in parms->status, except when p
// itself is NULL.
void *tevl_embed_create(TevlInstance *instance, void *p, XUJnlh journal)
{
    auto *parms = static_cast<TevlEmbedParms *>(p);
    if (parms == NULL)
        return NULL;
    TevlController *c = parms->controller;
    // One of the two has to be given: further down c->createParms is read without a check when
    // parms has none.
    if (parms->createParms == NULL && c == NULL) {
        failCreate(parms, journal, NULL, TEVL_E_EMBED_PARMS);
        return NULL;
    }
    auto *e = static_cast<TevlEmbedded *>(tevl_alloc(instance->instancePool, sizeof(TevlEmbedded)));
    if (e == NULL) {
        failCreate(parms, journal, NULL, XU_NOMEM);
        return NULL;
    }
    const char *name = parms->name != NULL ? parms->name : "Embedded TEVL";
    size_t n = strlen(name);
    // A longer name is cut to leave the last byte of inlineName for the terminator. The copy
    // brings no terminator, so the object's memory has to start out zeroed.
    n = n < sizeof e->inlineName - 1 ? n : sizeof e->inlineName - 1;
    memcpy(e->inlineName, name, n);
    e->oven = XU_GENERIC_TAG;
    e->name = e->inlineName;
    e->destroy = embedDestroy;
    e->run = embedRun;
    e->fetchVar = embedFetchVar;
    e->instance = instance;
    e->calBinding = instance->calBinding;
    e->controller = c;
    // The caller's own journal comes first, then the controller's, then the one passed as an
    // argument.
    e->journal = parms->journal != NULL ? parms->journal : c != NULL ? c->journal : journal;
    e->createParms = parms->createParms != NULL ? parms->createParms : c->createParms;
    e->printCallback = parms->printCallback;
    e->worker = parms->worker;
    e->scratchPool = xuKernel->xuScratchPoolGet(xuKernel);
    if (e->scratchPool == NULL) {
        failCreate(parms, e->journal, e, XU_NOMEM);
        return NULL;
    }
    auto *cal = static_cast<XUCalExt *>(e->calBinding);
    if (c != NULL && c->mode == 0) {
        // A worker supplied by the caller is used as it is, neither flagged nor attached to the
        // registry here.
        if (e->worker == NULL) {
            e->worker = cal != NULL && cal->cal_worker_create != NULL
                            ? static_cast<TevlWorker *>(cal->cal_worker_create(cal, parms, e->journal, "tev worker"))
                            : NULL;
            if (e->worker == NULL) {
                failCreate(parms, e->journal, e, TEVL_E_EMBED_WORKER);
                return NULL;
            }
            // Flagged as soon as it exists, so that embedDestroy detaches and destroys it.
            e->flags |= 0x1000;
            if (c->registry != NULL && c->registry->attach != NULL)
                c->registry->attach(c, e->worker);
        }
        record(e, XU_OK, 196);
        parms->status = XU_OK;
        return e;
    }
    // Here a missing cal binding or factory is no error, unlike in mode 0: creation goes on
    // without a worker, and the "server" session then has no connection.
    if (c != NULL && e->worker == NULL && cal != NULL && cal->cal_controller_create != NULL) {
        auto *object = static_cast<TevlControllerObject *>(
            cal->cal_controller_create(cal, parms, e->journal, "tevl Controller"));
        if (object == NULL) {
            failCreate(parms, e->journal, e, TEVL_E_EMBED_WORKER);
            return NULL;
        }
        object->sendStatus = tevl_embed_send_status;
        object->request = tevl_embed_request;
        object->queuePop = tevl_embed_queue_pop;
        object->flags |= 0xa000 | 0x1;
        // The worker is a member of the controller object, so it has no lifetime of its own and is
        // destroyed through its own destroy entry.
        e->worker = &object->worker;
        e->flags |= 0x1000;
        if (c->registry != NULL && c->registry->attach != NULL)
            c->registry->attach(c, e->worker);
    }
    e->context = instance->contextFactory(instance, "tevlem_", e->createParms, e->journal);
    if (e->context == NULL) {
        failCreate(parms, e->journal, e, TEVL_E_EMBED_CONTEXT);
        return NULL;
    }
    TevlContext *ctx = e->context;
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL) {
        failCreate(parms, e->journal, e, XU_NOMEM);
        return NULL;
    }
    // This link is what embeddedOf follows. Without it the print, session and step hooks set below
    // would find no object and do nothing.
    state->embedded = e;
    if (parms->vars != NULL) {
        static const struct {
            const char *name;
            XUStatus failure;
        } kVars[] = {{"VARS", TEVL_E_EMBED_VARS}, {"MACVARS", TEVL_E_EMBED_MACVARS}};
        for (const auto &v : kVars) {
            TevlValue *value = embedFetchVar(e, parms, v.name, strlen(v.name));
            // NULL with status XU_OK means that the variable was not sent, and it is skipped;
            // another status ends the creation with the code of that variable.
            if (value == NULL && parms->status != XU_OK) {
                failCreate(parms, e->journal, e, v.failure);
                return NULL;
            }
            if (value == NULL)
                continue;
            // The failure code also tells which of the two entries is being handled.
            if (v.failure == TEVL_E_EMBED_VARS)
                ctx->tevl_adopt_variables(ctx, value);
            else
                ctx->tevl_set_macros(ctx, value);
            tevl_value_release(ctx, value, 0);
        }
    }
    ctx->tevl_set_print_handler(ctx, embedPrint);
    ctx->tevl_set_session_provider(ctx, tevl_embed_session);
    ctx->tevl_set_step_hook(ctx, tevl_embed_step);
    ctx->runEnvironment = parms->runEnvironment;
    // Registered after the last step that can fail, so the registry is given a complete object and
    // no failure path has to take it back.
    if (c != NULL) {
        ctx->runMode |= TEVL_RUN_SERVER;
        if (c->registry != NULL && c->registry->add != NULL)
            e->registration = c->registry->add(c, e);
    }
    parms->status = XU_OK;
    return e;
}

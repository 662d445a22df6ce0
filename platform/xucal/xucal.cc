/*
 * xucal.cc - the "xucal" extension: connections of TEVL sessions to an
 * action server over TCP, and the instance that makes them.
 *
 * A connection is one socket (xucal_link.h). The interpreter uses it from
 * one thread, but a cancel or close may come from another while responses
 * are read or a request is written. The connection counts the synchronous
 * actions whose final response was not read yet; a request or control
 * exchange first drops what earlier ones left unread, so that it reads only
 * its own answer.
 */
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>
#include <string>

#include "xucal.h"
#include "xucal_link.h"
#include "xucal_wire.h"
#include "xutevl_embed.h"
#include "xum.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xucal");

namespace {

using namespace xucalwire;

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// Declared ahead because kDescriptor holds its address while its body needs the address of
// kDescriptor.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xucal pool", sizeof(XUCalExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

struct Conn {
    // Must stay the first member: of() turns a TevlConnection pointer into a Conn pointer by a
    // plain cast.
    TevlConnection pub;
    // Handed out by connTransport; transportNumber finds the Conn again from this member's offset,
    // so it must stay embedded here and not become a pointer.
    TevlTransport transport;
    xucallink::Link link;
    std::string host;
    uint16_t port = 0;
    // The first field of the hello. makeConnection puts "tevl" here when the caller gives no
    // session.
    std::string session;
    std::string attach; /* the UUID of the session this one shares */
    // Sent with each hello. Only connOpen sets it, so connConnect sends whatever value is already
    // here.
    int64_t nodes = 0;
    // 36 characters and a terminator, filled from the hello's answer. A first byte of 0 means that
    // no hello has filled it yet.
    char uuid[37] = {};
    int number = 0;
    /* synchronous actions whose final response was not read yet */
    std::atomic<int> inFlight{0};
    /* a message put back for the next read (reader's thread only) */
    bool peeked = false;
    // This and peekPayload mean something only while peeked is true.
    Header peekHeader{};
    std::string peekPayload;
};

Conn *of(TevlConnection *c) { return reinterpret_cast<Conn *>(c); }

// Gets from the embedded transport back to its connection by subtracting the member's offset. It
// works only for a transport that lies inside a Conn.
int transportNumber(TevlTransport *t, int)
{
    Conn *c = reinterpret_cast<Conn *>(reinterpret_cast<char *>(t) - offsetof(Conn, transport));
    return c->number;
}

XUStatus sendMessage(Conn *c, uint32_t kind, uint32_t subKind, uint32_t flags,
                     const std::string &payload)
{
    return c->link.write(kind, subKind, flags, payload);
}

/* The socket goes at once; what was read ahead with it goes too. */
void closeSocket(Conn *c)
{
    c->link.close();
    c->inFlight = 0;
}

/* The next message: the one put back, or one from the socket. bounded:
 * the answer to a hello or a control request. */
XUStatus readMessage(Conn *c, Header &h, std::string &payload, bool bounded = false)
{
    // A message put back is returned before the socket is touched, so bounded has no effect on it.
    // The swap moves the payload without a copy and leaves the caller's old text in peekPayload,
    // which nobody reads once peeked is false.
    if (c->peeked) {
        c->peeked = false;
        h = c->peekHeader;
        payload.swap(c->peekPayload);
        return XU_OK;
    }
    XUStatus st = c->link.read(h, payload, bounded);
    // After a failed read no more answers are awaited. A count left above 0 would make the next
    // request drain first.
    if (st != XU_OK)
        c->inFlight = 0;
    return st;
}

/* A message of this connection that cannot be decoded: the stream can no
 * longer be trusted to be where the next request's answer begins. */
XUStatus lostPlace(Conn *c, XUStatus st)
{
    // Lack of memory and a bad argument are local failures: the message was still read whole, so
    // the next one starts where it should and the socket stays. XU_OK also passes through, so
    // callers can wrap a decoder's result without testing it first.
    if (st != XU_OK && st != XU_NOMEM && st != XU_ARGERROR) {
        c->peeked = false;
        closeSocket(c);
    }
    return st;
}

/* An action's answer has been read to its end. */
void actionEnded(Conn *c)
{
    // The test for 0 lets a final response arrive that was never counted, such as that of an
    // asynchronous job. Going from 2 to 1 keeps the link's cancel state; going from 1 to 0 clears
    // it, so that it does not reach the next action.
    if (c->inFlight > 0 && --c->inFlight == 0)
        c->link.clearCancel();
}

// Connects and introduces the session, then takes the server's UUID and number from the answer. It
// first forgets any message put back and any counted action, because those belong to an earlier
// socket; this lets a closed connection be opened again.
XUStatus hello(Conn *c)
{
    c->peeked = false;
    c->inFlight = 0;
    XUStatus st = c->link.connect(c->host, c->port);
    if (st != XU_OK)
        return st;
    try {
        std::string p;
        // The order is the wire format: session text, node count as 64 bits, then the UUID of the
        // session to share, which is empty for a connection of its own.
        putText(p, c->session.data(), c->session.size());
        putU64(p, static_cast<uint64_t>(c->nodes));
        putText(p, c->attach.data(), c->attach.size());
        st = sendMessage(c, KindHello, 0, 0, p);
        if (st != XU_OK)
            return closeSocket(c), st;
        Header h;
        std::string answer;
        // Bounded, so a server that accepts the connection but does not answer cannot hold the
        // caller for good.
        st = readMessage(c, h, answer, true);
        if (st != XU_OK)
            return st;
        Reader r{reinterpret_cast<const unsigned char *>(answer.data()), answer.size()};
        const uint64_t n = r.u64();
        // The answer starts with the length of the UUID, which must be exactly 36 because the
        // characters go straight into the 37-byte array. A length of 35, or another kind of
        // message, closes the socket and gives XU_BADINPUT.
        if (h.kind != KindHello || n != 36 || !r.take(c->uuid, 36))
            return closeSocket(c), XU_BADINPUT;
        c->uuid[36] = 0;
        c->number = static_cast<int>(r.u64());
        // Reading the number reports no failure itself, so an answer that ends too early shows
        // only in r.ok.
        return r.ok ? XU_OK : (closeSocket(c), XU_BADINPUT);
    } catch (...) {
        closeSocket(c);
        return XU_NOMEM;
    }
}

/* ------------------------------------------------------ the operations */

XUStatus connRelease(TevlConnection *pc)
{
    // Ends the life of the Conn: the pointer may not be used afterwards. connClose is the call
    // that drops only the socket.
    Conn *c = of(pc);
    closeSocket(c);
    /* the upload event lives as long as its connection */
    if (c->pub.uploadEvent != NULL)
        xutEventDestroy(static_cast<XUEventh>(c->pub.uploadEvent));
    delete c;
    return XU_OK;
}

XUStatus connConnect(TevlConnection *pc, const uint64_t *)
{
    return hello(of(pc));
}

XUStatus connOpen(TevlConnection *pc, const uint64_t *words, XUJnlh)
{
    Conn *c = of(pc);
    // Without words the count goes back to 0, so a value from an earlier open is not sent again.
    c->nodes = words != NULL ? static_cast<int64_t>(words[8]) : 0;
    return hello(c);
}

bool isDataRequest(const Header &h) { return h.kind == KindAction && h.subKind == kSubDataRequest; }

/* A response with a disposition; kind 0 sub-kind 0 is read as a response. */
bool isFinal(const Header &h, const std::string &payload)
{
    // The first payload byte tells whether a disposition is present. An empty payload or a first
    // byte of 0 is a partial response, and more will follow for the same action.
    const bool response = h.kind == KindResponse || (h.kind == 0 && h.subKind == 0);
    return response && !payload.empty() && payload[0] != 0;
}

/* Answers of earlier actions that nobody read to their end (an action
 * given up after a cancel) go first, so that a request reads only its own;
 * they must come within the reply deadline. */
XUStatus drainEarlier(Conn *c)
{
    // One deadline covers the whole drain. Each read has its own limit, but a peer that keeps
    // sending partial responses would never reach it, so the time is also checked after each
    // message.
    const int64_t until = xucallink::nowMs() + c->link.replyWaitMs();
    // Each final response lowers the count by one, so with two unread actions the loop runs until
    // it has seen two final responses. A message put back is taken first and counts like the
    // others.
    while (c->inFlight > 0) {
        Header h;
        std::string payload;
        XUStatus st = readMessage(c, h, payload, true);
        if (st != XU_OK)
            return st;
        // Tested before the final response is looked at, so even a final response closes the
        // socket if it comes after the deadline.
        if (isDataRequest(h) || xucallink::nowMs() > until) {
            /* an upload nobody pumps, or a peer that never finishes */
            closeSocket(c);
            return XU_FAILED;
        }
        if (isFinal(h, payload))
            actionEnded(c);
    }
    return XU_OK;
}

// Shared by both ways of sending. A synchronous action drains older answers and is counted before
// it is written; an asynchronous one does neither, as its results are fetched later through
// connControl.
XUStatus sendRequest(Conn *c, TevlRequest *req, uint32_t flags)
{
    if (req == NULL || req->name == NULL)
        return XU_ARGERROR;
    // The size is worked out before encoding, so a request that is too large costs no buffer and
    // nothing of it reaches the socket.
    if (actionSize(c->pub.actionTag, req->name, req->count, req->params) > kMaxLength)
        return CONN_TOO_LARGE;
    try {
        std::string p;
        if (!actionEncode(p, c->pub.actionTag, req->name, req->count, req->params))
            return XU_ARGERROR;
        const bool async = (flags & kFlagAsync) != 0;
        XUStatus st = XU_OK;
        if (!async) {
            if (c->inFlight > 0 && (st = drainEarlier(c)) != XU_OK)
                return st;
            // A cancel meant for an earlier action must not stop this one, so it is cleared before
            // the new action is counted.
            c->link.clearCancel();
            // Counted before the write, because connCancel may run in another thread and wakes the
            // reader only if the count is above 0.
            ++c->inFlight;
        }
        // Only the asynchronous flag goes on the wire; other bits from the caller are masked out.
        st = sendMessage(c, KindAction, 0, flags & kFlagAsync, p);
        // The drain had brought the count to 0, so this action is the only one to take back, and
        // no answer to it will come.
        if (st != XU_OK && !async)
            c->inFlight = 0;
        /* a waiting upload pump may start reading now */
        if (st == XU_OK && c->pub.uploadEvent != NULL)
            xutEventPost(static_cast<XUEventh>(c->pub.uploadEvent), 1);
        return st;
    } catch (...) {
        return XU_NOMEM;
    }
}

XUStatus connSendAction(TevlConnection *pc, TevlRequest *req) { return sendRequest(of(pc), req, 0); }

// The flags decide, not the name: without kFlagAsync in them the request takes the synchronous
// path and is drained for and counted.
XUStatus connSendAsync(TevlConnection *pc, TevlRequest *req, uint32_t, uint32_t flags)
{
    return sendRequest(of(pc), req, flags);
}

// Decodes into memory of the pool, so the response lives as long as the pool does. *out is written
// only on success; what a failed decode allocated stays in the pool until that goes.
XUStatus decodeResponse(XUPoolh pool, const void *data, uint64_t length, TevlServerResponse **out)
{
    if (pool == NULL || out == NULL)
        return XU_ARGERROR;
    Allocator a{poolAlloc, pool};
    auto *resp = static_cast<TevlServerResponse *>(poolAlloc(pool, sizeof(TevlServerResponse)));
    if (resp == NULL)
        return XU_NOMEM;
    Reader r{static_cast<const unsigned char *>(data), static_cast<size_t>(length)};
    if (!responseDecode(r, a, resp))
        return XU_BADINPUT;
    *out = resp;
    return XU_OK;
}

/* The decoders take messages this connection read: one that does not
 * decode ends the connection. */
XUStatus connDecodeResponse(TevlConnection *pc, XUPoolh pool, const void *data, uint64_t length,
                            TevlServerResponse **out)
{
    return lostPlace(of(pc), decodeResponse(pool, data, length, out));
}

XUStatus connReadResponse(TevlConnection *pc, XUPoolh pool, XUPoolh, const void *data,
                          uint64_t length, TevlServerResponse **out)
{
    return lostPlace(of(pc), decodeResponse(pool, data, length, out));
}

// The request's cells come from the pool. As with responses, a message that does not decode closes
// the socket through lostPlace.
XUStatus connDecodeRequest(TevlConnection *pc, XUPoolh pool, const void *data, uint64_t length,
                           TevlRequest **out)
{
    return lostPlace(of(pc), requestDecode(pool, data, length, out));
}

TevlTransport *connTransport(TevlConnection *pc) { return &of(pc)->transport; }

/* Puts a message back: the next read gets it again. */
void pushBack(Conn *c, const Header &h, std::string &payload)
{
    // There is room for one message. Callers put back only the message they have just read, and
    // that read left the slot free. The swap takes the payload away, so the caller must not use it
    // afterwards.
    c->peeked = true;
    c->peekHeader = h;
    c->peekPayload.swap(payload);
}

/* A data request whose "status" is not 0: the server gave up the action. */
bool givesUp(const TevlRequest *req)
{
    // The first parameter named "status", in any letter case, decides. An INT32 of 5 gives up; a
    // text "5" or an INT64 of 0 does not. A NULL request gives false.
    for (int64_t i = 0; req != NULL && i < req->count; ++i) {
        const TevlValue *p = req->params[i];
        if (p != NULL && p->name != NULL && strcasecmp(p->name, "status") == 0)
            return (p->type == TEVL_INT64 && p->payload.i64 != 0) || (p->type == TEVL_INT32 && p->payload.i32 != 0);
    }
    return false;
}

/* Whether the message ends the action in progress: a final response, or a
 * data request that gives up. */
bool endsAction(XUPoolh pool, const Header &h, const std::string &payload)
{
    if (isFinal(h, payload))
        return true;
    // The request is decoded here only to look at its status, and its cells stay in the pool. One
    // that does not decode does not count as an end.
    TevlRequest *req = NULL;
    return isDataRequest(h) && requestDecode(pool, payload.data(), payload.size(), &req) == XU_OK && givesUp(req);
}

/* The next message, for a caller that gave its pool and out-parameter. */
XUStatus readAny(Conn *c, XUPoolh pool, const void *out, Header &h, std::string &payload)
{
    // out is only tested for NULL and never written, which is why callers with different result
    // types can pass theirs.
    if (pool == NULL || out == NULL)
        return XU_ARGERROR;
    try {
        return readMessage(c, h, payload);
    } catch (...) {
        return XU_NOMEM;
    }
}

/* A copy of the message in the pool (flag 4 of out is kept). */
XUStatus toMessage(XUPoolh pool, const Header &h, const std::string &payload, TevlServerMessage *out)
{
    // The extra byte keeps the allocation above zero bytes for an empty payload. It is not counted
    // in length.
    void *data = pool->memAlloc(pool, payload.size() + 1, 0);
    if (data == NULL)
        return XU_NOMEM;
    memcpy(data, payload.data(), payload.size());
    out->data = data;
    out->length = payload.size();
    out->kind = h.kind;
    out->subKind = h.subKind;
    // Reads the caller's flags, so they must be set before the call. With 6 in out and 1 in the
    // header the result is (6 & 4) | 1 = 5.
    out->flags = (out->flags & 4) | h.flags;
    return XU_OK;
}

XUStatus connNextMessage(TevlConnection *pc, XUPoolh pool, TevlServerMessage *out)
{
    // Partial responses leave the count alone, so a caller has to keep reading until the
    // disposition arrives. The message is examined for that only while an action is counted;
    // otherwise a data request would be decoded for nothing.
    Conn *c = of(pc);
    Header h;
    std::string payload;
    XUStatus st = readAny(c, pool, out, h, payload);
    if (st != XU_OK || (st = toMessage(pool, h, payload, out)) != XU_OK)
        return st;
    /* a disposition ends the action in progress */
    if (c->inFlight > 0 && endsAction(pool, h, payload))
        actionEnded(c);
    return XU_OK;
}

// Makes a named cell for a control request. The name is not copied and must outlive the cell;
// callers pass literals, or NULL for list elements. The value fields are left to the caller.
TevlValue *cell(XUPoolh pool, uint32_t type, const char *name)
{
    auto *v = static_cast<TevlValue *>(poolAlloc(pool, sizeof(TevlValue)));
    if (v != NULL) {
        v->type = type;
        v->name = const_cast<char *>(name);
    }
    return v;
}

// Turns the arguments into cells, sends them and reads the one answer. What a1 to a4 mean depends
// on the code: a cancel uses a1, a2 and a3, the next result a3 and a4, the queue request a2; other
// codes send no cells.
XUStatus connControl(TevlConnection *pc, uint32_t code, uint64_t a1, uint64_t a2, uint64_t a3,
                     uint64_t a4, XUPoolh pool, TevlServerReply **reply, XUJnlh)
{
    Conn *c = of(pc);
    if (!c->link.open())
        return XU_FAILED;
    XUPoolh scratch = NULL;
    // A caller without a pool gets a scratch pool for the cells and the decoded answer; it also
    // means that no reply can be handed back.
    if (pool == NULL) {
        scratch = xuKernel->xuScratchPoolGet(xuKernel);
        if (scratch == NULL)
            return XU_NOMEM;
        pool = scratch;
    }
    // Returns the scratch pool on every way out, including the early returns for lack of memory.
    // With the caller's own pool p is NULL and nothing happens.
    struct Done {
        XUPoolh p;
        ~Done()
        {
            if (p != NULL)
                xuKernel->xuScratchPoolPut(xuKernel, p);
        }
    } done{scratch};
    TevlValue *args[4] = {};
    uint32_t count = 0;
    if (code == CONN_CONTROL_CANCEL) {
        TevlValue *v = cell(pool, TEVL_INT64, const_cast<char *>("connid"));
        TevlValue *s = cell(pool, TEVL_INT64, const_cast<char *>("seqid"));
        if (v == NULL || s == NULL)
            return XU_NOMEM;
        v->payload.i64 = static_cast<int64_t>(a1);
        // Cut to 32 bits with its sign, then widened: a2 = 0xFFFFFFFF is sent as -1, not as
        // 4294967295.
        s->payload.i64 = static_cast<int32_t>(a2);
        args[count++] = v;
        args[count++] = s;
        // a3 holds the address of a zero-terminated text, or 0 for no tag. The cell points at the
        // caller's text, which must stay valid until the request is encoded below.
        if (a3 != 0) {
            TevlValue *t = cell(pool, TEVL_STRING, const_cast<char *>("tag"));
            if (t == NULL)
                return XU_NOMEM;
            t->payload.text = reinterpret_cast<char *>(a3);
            t->length = static_cast<int64_t>(strlen(t->payload.text));
            args[count++] = t;
        }
    } else if (code == CONN_CONTROL_NEXT_RESULT || code == CONN_CONTROL_QUEUE) {
        // The two codes share one layout. The next result (18) sends a3 as "job", the queue
        // request sends a2 as "switch".
        TevlValue *v = cell(pool, TEVL_INT64, const_cast<char *>(code == 18 ? "job" : "switch"));
        if (v == NULL)
            return XU_NOMEM;
        v->payload.i64 = static_cast<int64_t>(code == 18 ? a3 : a2);
        args[count++] = v;
        /* next result: a4 may name the jobs wanted (NULL-terminated texts) */
        auto *tags = reinterpret_cast<const char *const *>(code == 18 ? a4 : 0);
        if (tags != NULL) {
            // For {"a", "b", NULL} n becomes 2 and three slots are allocated. The spare slot keeps
            // the allocation above zero bytes when the list is empty; length still says 2.
            size_t n = 0;
            while (tags[n] != NULL)
                ++n;
            TevlValue *list = cell(pool, TEVL_LIST, const_cast<char *>("tags"));
            auto **slots = static_cast<TevlValue **>(poolAlloc(pool, (n + 1) * sizeof(TevlValue *)));
            if (list == NULL || slots == NULL)
                return XU_NOMEM;
            for (size_t i = 0; i < n; ++i) {
                if ((slots[i] = cell(pool, TEVL_STRING, NULL)) == NULL)
                    return XU_NOMEM;
                slots[i]->payload.text = const_cast<char *>(tags[i]);
                slots[i]->length = static_cast<int64_t>(strlen(tags[i]));
            }
            list->subKind = TEVL_LIST_ARRAY;
            list->payload.slots = slots;
            list->length = static_cast<int64_t>(n);
            args[count++] = list;
        }
    }
    try {
        std::string p;
        // Wire layout: the code, the number of cells, then the cells in the order they were added.
        // Encoding comes before any drain or write, so running out of memory here leaves the
        // stream as it was.
        putU32(p, code);
        putU32(p, count);
        for (uint32_t i = 0; i < count; ++i)
            putCell(p, args[i]);
        /* the answer is the next message: nothing older may be before it */
        XUStatus st = c->inFlight > 0 ? drainEarlier(c) : XU_OK;
        if (st == XU_OK)
            st = sendMessage(c, KindControl, 0, 0, p);
        if (st != XU_OK)
            return st;
        Header h;
        std::string answer;
        st = readMessage(c, h, answer, true);
        if (st != XU_OK)
            return st;
        // Older answers are gone by now, so anything but a response means that the stream is not
        // where it should be, and the socket is closed.
        if (h.kind != KindResponse)
            return lostPlace(c, XU_BADINPUT);
        // Handled before the decoder because this answer belongs to the job and not to the control
        // request. connNextMessage or connSendFile gets it from the slot; inFlight is not raised
        // for it.
        if (code == CONN_CONTROL_NEXT_RESULT) {
            if (h.flags & kFlagNoJobs)
                return CONN_NO_JOBS;
            /* the job's first response: the caller reads it as a message */
            pushBack(c, h, answer);
            return XU_OK;
        }
        // The answer is already in memory, so the socket can go before it is decoded.
        if (code == CONN_CONTROL_END)
            closeSocket(c);
        TevlServerResponse *resp = NULL;
        st = lostPlace(c, decodeResponse(pool, answer.data(), answer.size(), &resp));
        if (st != XU_OK)
            return st;
        // An answer without a disposition counts as severity 0, which is success.
        const int32_t severity = resp->disposition != NULL ? resp->disposition->severity : 0;
        // The reply points into the pool. One made in the scratch pool would be gone on return, so
        // it is built only in the caller's pool.
        if (reply != NULL && scratch == NULL) {
            auto *r = static_cast<TevlServerReply *>(poolAlloc(pool, sizeof(TevlServerReply)));
            auto *s = static_cast<int32_t *>(poolAlloc(pool, sizeof(int32_t)));
            if (r == NULL || s == NULL)
                return XU_NOMEM;
            *s = severity;
            r->status = s;
            r->partCount = resp->resultCount;
            r->parts = resp->results;
            *reply = r;
        }
        // The reply has been stored by now, so a caller that gets XU_FAILED for severity 2 can
        // still read the status and the parts.
        return severity == 2 ? XU_FAILED : XU_OK;
    } catch (...) {
        return XU_NOMEM;
    }
}

XUStatus connClose(TevlConnection *pc)
{
    // The Conn itself stays, with its host, session and UUID, so it can be opened again or
    // released later.
    closeSocket(of(pc));
    return XU_OK;
}

const char *connSessionUuid(TevlConnection *pc)
{
    Conn *c = of(pc);
    return c->uuid[0] != 0 ? c->uuid : NULL;
}

// Answers a data request within the action in progress, so it neither drains nor changes the
// count. A reply without a status is sent with 0. Apart from the size limit, every failure is
// reported as CONN_REPLY_FAILED.
XUStatus connSendReply(TevlConnection *pc, TevlServerReply *reply, uint32_t, uint32_t)
{
    if (reply == NULL)
        return CONN_REPLY_FAILED;
    if (replySize(reply->partCount, reply->parts) > kMaxLength)
        return CONN_TOO_LARGE;
    try {
        std::string p;
        if (!replyEncode(p, reply->status != NULL ? *reply->status : 0, reply->partCount, reply->parts))
            return CONN_REPLY_FAILED;
        return sendMessage(of(pc), KindReply, 0, 0, p) == XU_OK ? XU_OK : CONN_REPLY_FAILED;
    } catch (...) {
        return CONN_REPLY_FAILED;
    }
}

/* The first answer to an upload: a response, or an empty one when the
 * server asks for data at once (the request stays for conn_upload). */
XUStatus connSendFile(TevlConnection *pc, XUPoolh pool, TevlServerResponse **out, uint32_t, uint32_t)
{
    Conn *c = of(pc);
    Header h;
    std::string payload;
    XUStatus st = readAny(c, pool, out, h, payload);
    if (st != XU_OK)
        return st;
    if (isDataRequest(h)) {
        // connUpload reads this request first, ahead of anything from the socket.
        pushBack(c, h, payload);
        auto *r = static_cast<TevlServerResponse *>(poolAlloc(pool, sizeof(TevlServerResponse)));
        if (r == NULL)
            return XU_NOMEM;
        *out = r;
        return XU_OK;
    }
    if (h.kind != KindResponse)
        return lostPlace(c, XU_BADINPUT);
    // Counted as ended before decoding, because the answer has been read to its end whether or not
    // it decodes.
    if (isFinal(h, payload))
        actionEnded(c);
    return lostPlace(c, decodeResponse(pool, payload.data(), payload.size(), out));
}

// 0 is closed, 1 is open and idle, 4 is open with a synchronous action whose final response is
// still unread.
int connState(TevlConnection *pc)
{
    Conn *c = of(pc);
    if (!c->link.open())
        return 0;
    return c->inFlight > 0 ? 4 : 1;
}

int connBatchStart(TevlConnection *pc, XUJnlh) { return of(pc)->link.open() ? 1 : 0; }

// Declared ahead because connGetSession calls it, while its body needs kOps, which in turn lists
// connGetSession.
XUStatus makeConnection(const std::string &host, uint16_t port, const std::string &session,
                        Conn **out);

// Opens a second socket to the same host, port and session name, and joins this session by sending
// its UUID. On success the caller owns the new connection and must release it; on failure *out is
// not touched.
XUStatus connGetSession(TevlConnection *pc, TevlConnection **out, XUJnlh)
{
    Conn *c = of(pc);
    if (out == NULL)
        return XU_ARGERROR;
    Conn *s = NULL;
    XUStatus st = makeConnection(c->host, c->port, c->session, &s);
    if (st != XU_OK)
        return st;
    try {
        // Has to be set before hello, which sends it.
        s->attach = c->uuid;
    } catch (...) {
        connRelease(&s->pub);
        return XU_NOMEM;
    }
    st = hello(s);
    if (st != XU_OK) {
        connRelease(&s->pub);
        return st;
    }
    *out = &s->pub;
    return XU_OK;
}

// Reads until the caller has something to do: a data request returns XU_OK with the request in
// *parameters, a final response returns CONN_UPLOAD_DONE. Partial responses go to the callback and
// the loop goes on. After sending its data the caller calls again for the next request.
XUStatus connUpload(TevlConnection *pc, XUPoolh pool, void **parameters, uint32_t, uint32_t,
                    void *callback, void *context)
{
    Conn *c = of(pc);
    auto notify = reinterpret_cast<TevlUploadMessageFunc>(callback);
    for (;;) {
        Header h;
        std::string payload;
        XUStatus st = readAny(c, pool, parameters, h, payload);
        if (st != XU_OK)
            return st;
        if (isDataRequest(h)) {
            TevlRequest *req = NULL;
            st = lostPlace(c, requestDecode(pool, payload.data(), payload.size(), &req));
            if (st == XU_OK)
                *parameters = req;
            // A request that gives up is still returned with XU_OK, so the caller must look at its
            // status. No final response is expected after it, so the action ends here.
            if (st == XU_OK && givesUp(req))
                actionEnded(c);
            return st;
        }
        if (h.kind != KindResponse)
            return lostPlace(c, XU_BADINPUT);
        // The count is not lowered here: whoever reads the message from the slot does that, and
        // doing it twice would end another action.
        if (isFinal(h, payload)) {
            /* the server ended the upload: the reader takes this one */
            pushBack(c, h, payload);
            return CONN_UPLOAD_DONE;
        }
        // Without a callback, partial responses are dropped.
        if (notify == NULL)
            continue;
        // Cleared first because toMessage keeps bit 4 of the flags it finds. A status other than
        // XU_OK from the callback stops the loop and is returned.
        TevlServerMessage m = {};
        if ((st = toMessage(pool, h, payload, &m)) != XU_OK || (st = notify(context, &m)) != XU_OK)
            return st;
    }
}

/* A cancel without a tag ends every action of the connection; no reply. */
XUStatus connCancel(TevlConnection *pc, XUJnlh)
{
    Conn *c = of(pc);
    try {
        std::string p;
        // The same layout as in connControl: the code, then a count of 0 cells.
        putU32(p, CONN_CONTROL_CANCEL);
        putU32(p, 0);
        /* from any thread: never behind a blocked writer, and the reader
         * waits for the answer only so long */
        XUStatus st = c->link.writeNow(KindControl, 1, 0, p);
        // The reader is woken even if the write failed, so it does not go on waiting for an answer
        // to a cancel that was not sent. With no action counted there is nobody to wake.
        if (c->inFlight > 0)
            c->link.wakeForCancel();
        return st;
    } catch (...) {
        // The cancel could not be built, so the link is closed to end the action that way.
        c->link.close();
        return XU_NOMEM;
    }
}

// The list ends with NULL. A failure does not stop the loop, so the other connections are still
// cancelled; the first failure is returned. Results of OK, FAILED, NOMEM give FAILED.
XUStatus connCancelList(TevlConnection *, TevlConnection **list, XUJnlh jnl)
{
    if (list == NULL)
        return XU_ARGERROR;
    XUStatus first = XU_OK;
    for (TevlConnection **p = list; *p != NULL; ++p) {
        XUStatus st = connCancel(*p, jnl);
        if (first == XU_OK)
            first = st;
    }
    return first;
}

// Filled by position, so the order must match the members of TevlConnectionOps exactly. Two
// functions with the same signature would change places without a word from the compiler.
const TevlConnectionOps kOps = {
    connRelease, connConnect, connSendAction, connDecodeRequest, connDecodeResponse,
    connTransport, connControl, connClose, connSessionUuid, connNextMessage, connSendAsync,
    connSendReply, connSendFile, connState, connBatchStart, connGetSession, connUpload,
    connCancel, connReadResponse, connOpen, connCancelList,
};

// Builds the object without touching the network; hello opens it later. The texts are copied, so
// the caller's may go. The result must be freed with connRelease.
XUStatus makeConnection(const std::string &host, uint16_t port, const std::string &session,
                        Conn **out)
{
    Conn *c = new (std::nothrow) Conn();
    if (c == NULL)
        return XU_NOMEM;
    try {
        c->host = host;
        c->session = session.empty() ? "tevl" : session;
    } catch (...) {
        delete c;
        return XU_NOMEM;
    }
    c->port = port;
    c->pub.ops = &kOps;
    c->pub.cellSize = sizeof(TevlValue);
    c->transport.number = transportNumber;
    *out = c;
    return XU_OK;
}

// With open set to 0 the connection is returned without a socket, and conn_connect or conn_open
// makes it later. On failure *out is NULL and nothing is left to release.
XUStatus calConnect(XUCalExt *, const char *host, uint16_t port, const char *session, int open,
                    XUJnlh, TevlConnection **out)
{
    if (out == NULL)
        return XU_ARGERROR;
    *out = NULL;
    Conn *c = NULL;
    XUStatus st;
    try {
        // Turning the C texts into strings can throw before makeConnection's own handler is
        // reached, hence the try here. A NULL or empty host means the local machine.
        st = makeConnection(host != NULL && *host ? host : "127.0.0.1", port,
                            session != NULL ? session : "", &c);
    } catch (...) {
        st = XU_NOMEM;
    }
    if (st != XU_OK)
        return st;
    if (open && (st = hello(c)) != XU_OK) {
        connRelease(&c->pub);
        return st;
    }
    *out = &c->pub;
    return XU_OK;
}

XUStatus calBatchAttach(void *connection) { return connection != NULL ? XU_OK : XU_ARGERROR; }

/* ------------------------------------------------- the controller object */

XUStatus controllerEncode(TevlControllerObject *, XUPoolh pool, const TevlRequest *request,
                          void **data, uint64_t *length)
{
    // Encodes the action as sendRequest does but with no action tag. The request is read without a
    // test, so it must not be NULL.
    if (actionSize(NULL, request->name, request->count, request->params) > kMaxLength)
        return CONN_TOO_LARGE;
    try {
        std::string bytes;
        if (!actionEncode(bytes, NULL, request->name, request->count, request->params))
            return XU_ARGERROR;
        void *copy = pool->memAlloc(pool, bytes.size() + 1, 0);
        if (copy == NULL)
            return XU_NOMEM;
        memcpy(copy, bytes.data(), bytes.size());
        *data = copy;
        *length = bytes.size();
        return XU_OK;
    } catch (...) {
        return XU_NOMEM;
    }
}

// Also cleans up after a calControllerCreate that failed halfway, so it skips objects that are
// NULL. The cast needs worker to be the first member of TevlControllerObject.
void controllerDestroy(TevlWorker *w)
{
    auto *o = reinterpret_cast<TevlControllerObject *>(w);
    void *objects[] = {o->lock, o->event, o->secondEvent};
    for (void *p : objects)
        if (p != NULL)
            xuObjectDestroy(p);
    // The object lives in this pool, so the pointer is taken out before the object is freed.
    XUPoolh pool = o->pool;
    xuMemFree(o);
    if (pool != NULL)
        xumPoolDestroy(pool);
}

void *calControllerCreate(XUCalExt *, const void *parms, XUJnlh jnl, const char *name)
{
    XUPoolCreateParms pp = {};
    XUPoolh pool = xuPoolCreate(xuKernel, &pp, jnl, name != NULL ? name : "tevl Controller");
    if (pool == NULL)
        return NULL;
    auto *o = static_cast<TevlControllerObject *>(poolAlloc(pool, sizeof(TevlControllerObject)));
    if (o == NULL) {
        xumPoolDestroy(pool);
        return NULL;
    }
    o->pool = pool;
    o->worker.destroy = controllerDestroy;
    o->encode = controllerEncode;
    auto *p = static_cast<const TevlEmbedParms *>(parms);
    // Borrowed from the embedding's controller and not released by controllerDestroy; NULL if
    // there is no controller.
    o->channel = p != NULL && p->controller != NULL ? p->controller->channel : NULL;
    XULockCreateParms lp = {};
    XUEventCreateParms ep = {};
    o->lock = xuLockCreate(xuKernel, &lp, jnl, "tevl Controller");
    o->event = xuEventCreate(xuKernel, &ep, jnl, "ip ready Client ");
    o->secondEvent = xuEventCreate(xuKernel, &ep, jnl, "ip ready Worker ");
    // One test after all three creations is enough, since controllerDestroy frees those that
    // succeeded.
    if (o->lock == NULL || o->event == NULL || o->secondEvent == NULL) {
        controllerDestroy(&o->worker);
        return NULL;
    }
    return o;
}

/* ------------------------------------------------------ the worker object */

/* A worker made for an embedding in worker mode: it decodes the action
 * wire and runs each action on the session the controller gives it. */
struct CalWorker {
    // Must stay first, because workerDestroy casts the TevlWorker pointer to CalWorker.
    TevlWorker pub;
    // Holds the worker itself, so destroying it ends the object.
    XUPoolh pool;
};

/* A parameter object: the request's cells again, in the call's pool. */
struct ParamList {
    XUPoolh pool;
    // Read when this list becomes a value in another: nonzero makes it a dictionary, 0 an array.
    int named;
    // count never exceeds capacity; both start at 0 with no array allocated.
    int64_t count, capacity;
    TevlValue **cells;
};

XUStatus workerDecode(TevlWorker *, XUPoolh pool, const void *data, uint64_t length,
                      TevlRequest **out)
{
    return requestDecode(pool, data, length, out);
}

void *workerParamsCreate(TevlWorker *, XUPoolh pool, int named)
{
    // Only pool and named are set, so count, capacity and cells rely on poolAlloc returning zeroed
    // memory.
    auto *l = static_cast<ParamList *>(poolAlloc(pool, sizeof(ParamList)));
    if (l != NULL) {
        l->pool = pool;
        l->named = named;
    }
    return l;
}

// The terminator relies on zeroed memory from poolAlloc. With n = 0 text is not read and the
// result is an empty text, so NULL always means lack of memory.
char *poolText(XUPoolh pool, const char *text, size_t n)
{
    auto *copy = static_cast<char *>(poolAlloc(pool, n + 1));
    if (copy != NULL && n != 0)
        memcpy(copy, text, n);
    return copy;
}

// Appends a deep copy of names, texts and blobs, so the caller's buffers may go after the call.
// The count rises only at the end, so a failure leaves the list with the cells it had.
XUStatus workerParamsAdd(TevlWorker *, void *object, const TevlEmbedParam *p)
{
    auto *l = static_cast<ParamList *>(object);
    if (l == NULL || p == NULL)
        return XU_ARGERROR;
    XUPoolh pool = l->pool;
    // The array starts at 8 slots and doubles: the ninth parameter moves it to 16. The old array
    // stays in the pool until the pool goes.
    if (l->count == l->capacity) {
        const int64_t capacity = l->capacity != 0 ? l->capacity * 2 : 8;
        auto *cells = static_cast<TevlValue **>(poolAlloc(pool, sizeof(TevlValue *) * capacity));
        if (cells == NULL)
            return XU_NOMEM;
        if (l->count != 0)
            memcpy(cells, l->cells, sizeof(TevlValue *) * l->count);
        l->cells = cells;
        l->capacity = capacity;
    }
    auto *v = static_cast<TevlValue *>(poolAlloc(pool, sizeof(TevlValue)));
    if (v == NULL)
        return XU_NOMEM;
    v->type = p->type;
    if (p->name != NULL && (v->name = poolText(pool, p->name, strlen(p->name))) == NULL)
        return XU_NOMEM;
    switch (p->type) {
    case TEVL_INT32:
        v->payload.i32 = p->value.i32;
        break;
    case TEVL_INT64:
        v->payload.i64 = p->value.i64;
        break;
    case TEVL_DOUBLE:
        v->payload.d = p->value.d;
        break;
    case TEVL_BOOLEAN:
        // Booleans arrive in the 64-bit member; any value but 0 becomes true.
        v->payload.b = p->value.i64 != 0;
        break;
    case TEVL_STRING: {
        const char *t = p->value.text != NULL ? p->value.text : "";
        v->length = static_cast<int64_t>(strlen(t));
        if ((v->payload.text = poolText(pool, t, strlen(t))) == NULL)
            return XU_NOMEM;
        break;
    }
    case TEVL_BLOB:
        v->length = static_cast<int64_t>(p->value.bytes.length);
        if ((v->payload.bytes = poolText(pool, static_cast<const char *>(p->value.bytes.data),
                                         p->value.bytes.length)) == NULL)
            return XU_NOMEM;
        break;
    // The nested list is shared, not copied: its array and count are taken as they are now. It
    // must be complete before it is added, since later additions would not show in length. A NULL
    // object becomes an empty array.
    case TEVL_LIST: {
        auto *inner = static_cast<ParamList *>(p->value.list.object);
        v->subKind = inner != NULL && inner->named ? TEVL_LIST_DICT : TEVL_LIST_ARRAY;
        v->payload.slots = inner != NULL ? inner->cells : NULL;
        v->length = inner != NULL ? inner->count : 0;
        break;
    }
    default:
        /* the action wire carries no other kind */
        return XU_BADINPUT;
    }
    l->cells[l->count++] = v;
    return XU_OK;
}

/* Send one action on the worker's session and read up to its disposition;
 * an error disposition is the action's status. */
XUStatus workerSend(TevlWorker *w, const char *set, const char *action, TevlValue **params,
                    int64_t count, XUPoolh pool)
{
    // Goes through the operations table, because the session comes from the controller and need
    // not be a connection of this file.
    TevlConnection *c = w->connection;
    if (c == NULL)
        return XU_NOTSUPPORTED;
    std::string name;
    try {
        // A set "table" and an action "fetch" give "table.fetch"; without a set the action name
        // stands alone. The string must outlive the send, as the request only points at it.
        name = set != NULL ? std::string(set) + "." + action : std::string(action);
    } catch (...) {
        return XU_NOMEM;
    }
    TevlRequest request = {};
    request.name = name.c_str();
    request.count = count;
    request.params = params;
    request.typeWord = 3157;
    XUStatus st = c->ops->conn_send_action(c, &request);
    while (st == XU_OK) {
        TevlServerMessage m = {};
        if ((st = c->ops->conn_next_message(c, pool, &m)) != XU_OK)
            break;
        if (m.kind != KindResponse)
            continue;
        TevlServerResponse *r = NULL;
        if ((st = decodeResponse(pool, m.data, m.length, &r)) != XU_OK)
            break;
        // A partial response: its results are dropped, since only the status goes back to the
        // caller, and reading goes on until the disposition.
        if (r->disposition == NULL)
            continue;
        // Severity 0 or 1 leaves XU_OK. From 2 on the server's status number is translated, and a
        // number of 0 becomes XU_FAILED so that an error is not reported as success.
        if (r->disposition->severity >= 2)
            st = r->disposition->statusNumber != 0 ? xucal_status_of(r->disposition->statusNumber)
                                                   : XU_FAILED;
        break;
    }
    return st;
}

XUStatus workerAction(TevlWorker *w, const char *set, const char *action, TevlValue **params,
                      int64_t count, XUPoolh pool)
{
    return workerSend(w, set, action, params, count, pool);
}

XUStatus workerRunParams(TevlWorker *w, const char *set, const char *action, void *params,
                         XUPoolh pool)
{
    // A NULL parameter object runs the action without parameters.
    auto *l = static_cast<ParamList *>(params);
    return workerSend(w, set, action, l != NULL ? l->cells : NULL, l != NULL ? l->count : 0, pool);
}

void workerDestroy(TevlWorker *w)
{
    // The connection is released before the pool, because the pointer to it lies in the worker and
    // the worker lies in the pool.
    auto *cw = reinterpret_cast<CalWorker *>(w);
    if (w->connection != NULL)
        w->connection->ops->conn_release(w->connection);
    XUPoolh pool = cw->pool;
    if (pool != NULL)
        xumPoolDestroy(pool);
}

/* The worker's session is the one the controller makes for it; without a
 * controller that makes sessions no worker can run an action. */
void *calWorkerCreate(XUCalExt *, const void *parms, XUJnlh jnl, const char *name)
{
    auto *p = static_cast<const TevlEmbedParms *>(parms);
    TevlController *controller = p != NULL ? p->controller : NULL;
    if (controller == NULL || controller->sessionFactory == NULL)
        return NULL;
    XUPoolCreateParms pp = {};
    XUPoolh pool = xuPoolCreate(xuKernel, &pp, jnl, name != NULL ? name : "tev worker");
    if (pool == NULL)
        return NULL;
    auto *cw = static_cast<CalWorker *>(poolAlloc(pool, sizeof(CalWorker)));
    if (cw == NULL) {
        xumPoolDestroy(pool);
        return NULL;
    }
    cw->pool = pool;
    cw->pub.decode = workerDecode;
    cw->pub.action = workerAction;
    cw->pub.paramsCreate = workerParamsCreate;
    cw->pub.paramsAdd = workerParamsAdd;
    cw->pub.runParams = workerRunParams;
    cw->pub.destroy = workerDestroy;
    static const uint8_t kParms[24] = {};
    // From here on the session belongs to the worker: it is released below on failure, or later by
    // workerDestroy.
    TevlConnection *c = controller->sessionFactory(controller, name != NULL ? name : "tev worker",
                                                   kParms, jnl);
    // All zero; connOpen, for one, reads a node count of 0 from words[8].
    uint64_t words[15] = {};
    if (c == NULL || c->ops->conn_open(c, words, jnl) != XU_OK) {
        if (c != NULL)
            c->ops->conn_release(c);
        xumPoolDestroy(pool);
        return NULL;
    }
    // Stored only once the session is open, so a worker that is handed out has a connection to run
    // actions on.
    cw->pub.connection = c;
    return &cw->pub;
}

} // namespace

// The entry point of the extension, exported with C linkage so that it can be found by its plain
// name. It fills in the four operations of the instance, or returns NULL when none could be
// created.
extern "C" __attribute__((visibility("default"))) XUExtensionh xucal(XUHndlp handle,
                                                                     XUJnlh journal)
{
    auto *ext = static_cast<XUCalExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext != NULL) {
        ext->cal_batch_attach = calBatchAttach;
        ext->cal_connect = calConnect;
        ext->cal_controller_create = calControllerCreate;
        ext->cal_worker_create = calWorkerCreate;
    }
    return ext;
}
